"""The built program as a user meets it: a private X display with openbox, the demo service on
its fixed loopback port, and a URL recorder as the default browser, mail and phone program, all
in temporary XDG folders. Links are clicked with xdotool where the dashboard's load beacon says
they are; a second launch carries the sign-in return link."""

import json
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request
from pathlib import Path

from session import load_factor
from xsession import XSession, wait_until

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]
DEMO = ROOT / "tools" / "demo" / "demo_service.py"
RECORDER = HERE / "url-recorder"
PROGRAM = os.environ.get("VANTREL_PROGRAM", "vantrel-desktop-e2e")
BAD_PROGRAM = os.environ.get("VANTREL_BAD_PROGRAM", "vantrel-desktop-bad-origin")
PORT = int(os.environ.get("VANTREL_E2E_PORT", "47613"))
ORIGIN = f"http://127.0.0.1:{PORT}"
START_TIMEOUT = 60  # WebKit's first start on a machine can take a while
TIMEOUT = 20
QUIET = 1.5  # how long "nothing more happens" is watched for
# What a launch that only hands its arguments over has no use for: loading any of these would
# cost it more than the whole hand-off.
NOT_FOR_FORWARDING = re.compile(r"file=(\S*(?:libgtk-4|libwebkitgtk|libicuuc|libcrypto)\S*)")


class DemoService:
    """The stand-in web app on the fixed port, with its events file."""

    def __init__(self, folder):
        self.events_path = folder / "events.jsonl"
        ready = folder / "demo.port"
        self.proc = subprocess.Popen(
            [sys.executable, str(DEMO), "--port", str(PORT), "--events", str(self.events_path),
             "--ready-file", str(ready), "--quiet"], start_new_session=True)
        wait_until(lambda: ready.exists() or self.proc.poll() is not None,
                   what="the demo service to listen")
        if self.proc.poll() is not None:
            raise RuntimeError(f"the demo service could not listen on port {PORT}")

    def events(self, kind=None):
        if not self.events_path.exists():
            return []
        lines = self.events_path.read_text(encoding="utf-8").splitlines()
        events = [json.loads(line) for line in lines if line.strip()]
        return [e for e in events if kind is None or e["event"] == kind]

    def wait_for(self, kind, after=0, predicate=lambda e: True, timeout=TIMEOUT):
        """The first event of `kind`, beyond the first `after` of them, that satisfies
        `predicate`."""
        def found():
            return next((e for e in self.events(kind)[after:] if predicate(e)), None)
        return wait_until(found, timeout=timeout, what=f"a {kind} event")

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class ProgramTest(unittest.TestCase):
    def setUp(self):
        self.assertFalse(os.path.exists("/.flatpak-info"), "WebKit would start in portal mode")
        folder = tempfile.TemporaryDirectory(prefix="vantrel-e2e-")
        self.addCleanup(folder.cleanup)
        self.home = Path(folder.name)
        self.xdg = {name: str(self.home / sub) for name, sub in (
            ("XDG_DATA_HOME", "data"), ("XDG_CONFIG_HOME", "config"), ("XDG_CACHE_HOME", "cache"),
            ("XDG_STATE_HOME", "state"), ("XDG_RUNTIME_DIR", "runtime"))}
        for path in self.xdg.values():
            os.makedirs(path, mode=0o700)
        # The runtime folder is the test's own, and so is the instance socket in it: no Vantrel
        # that is open and no other test meets it.
        self.socket = os.path.join(self.xdg["XDG_RUNTIME_DIR"], "com_vantrel_desktop_si.sock")
        self.recorded_path = self.home / "recorded.log"
        self.install_recorder()

        self.demo = DemoService(self.home)
        self.addCleanup(self.demo.close)
        self.x = XSession()
        self.x.__enter__()
        self.addCleanup(self.x.close)

    # Set-up helpers ------------------------------------------------------------------------------
    def install_recorder(self):
        self.install_recorder_for([f"x-scheme-handler/{s}" for s in ("http", "https", "mailto",
                                                                     "tel")])

    def install_recorder_for(self, types):
        """Makes the URL recorder the default application for each of `types`."""
        applications = Path(self.xdg["XDG_DATA_HOME"]) / "applications"
        applications.mkdir(parents=True)
        (applications / "test-recorder.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=URL Recorder (test)\n"
            f"Exec={RECORDER} {self.recorded_path} %u\nNoDisplay=true\n"
            "MimeType=" + "".join(f"{t};" for t in types) + "\n")
        (Path(self.xdg["XDG_CONFIG_HOME"]) / "mimeapps.list").write_text(
            "[Default Applications]\n" +
            "".join(f"{t}=test-recorder.desktop\n" for t in types))

    # The program ---------------------------------------------------------------------------------
    def start(self, env=None):
        """Starts the program; returns it with its window once the dashboard has loaded. Its
        output goes to program.log."""
        loads = len(self.demo.events("loaded"))
        log = open(self.home / "program.log", "ab")
        self.addCleanup(log.close)
        proc = self.x.spawn([PROGRAM], env={**self.xdg, **(env or {})}, stdout=log, stderr=log)
        wid = self.x.wait_for_window(name="^Vantrel$", timeout=START_TIMEOUT)
        page = self.demo.wait_for("loaded", after=loads, timeout=START_TIMEOUT)
        self.assertEqual(page["page"]["path"], "/dashboard")
        return proc, wid, page

    def launch_again(self, *args, env=None):
        """A later launch: it hands its arguments to the running instance and must exit 0,
        having loaded nothing it does not need for that."""
        env = self.x.env({**self.xdg, **(env or {})})
        env["LD_DEBUG"] = "files"  # the dynamic loader lists every object it loads
        done = subprocess.run([PROGRAM, *args], env=env, capture_output=True, text=True,
                              timeout=TIMEOUT)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("file=libc.so.6", done.stderr, "the loader's list is missing")
        self.assertEqual(sorted(set(NOT_FOR_FORWARDING.findall(done.stderr))), [])
        return done

    def close_window(self, proc, wid):
        """Alt+F4 as a user would press it. On a loaded machine the key can reach the display
        before the window is active and go to no one: while the window is still there, it is
        pressed again (closing asks the page first, so a second press changes nothing)."""
        deadline = time.monotonic() + 3 * TIMEOUT * load_factor()
        while True:
            self.x.run(["xdotool", "windowactivate", "--sync", str(wid)], check=False)
            self.x.run(["xdotool", "key", "--clearmodifiers", "alt+F4"])
            try:
                self.assertEqual(proc.wait(timeout=TIMEOUT * load_factor() / 2), 0)
                break
            except subprocess.TimeoutExpired:
                if time.monotonic() > deadline or not self.x.windows(name="^Vantrel$"):
                    raise
        self.assertFalse(self.x.windows(name="^Vantrel$"))

    def page_offset(self, wid, page):
        """Where the page starts in the window: below the header bar, inside GTK's frame (as
        wide at the bottom as at the sides)."""
        width, height = self.geometry(wid)
        inner_width, inner_height = page["page"]["inner"]
        side = (width - inner_width) // 2
        return side, height - inner_height - side

    def click(self, wid, page, link):
        left, top, width, height = page["page"]["links"][link]
        dx, dy = self.page_offset(wid, page)
        x, y = int(dx + left + width / 2), int(dy + top + height / 2)
        self.x.run(["xdotool", "mousemove", "--window", str(wid), str(x), str(y), "click", "1"])

    def recorded(self):
        if not self.recorded_path.exists():
            return []
        return self.recorded_path.read_text(encoding="utf-8").splitlines()

    def wait_recorded(self, count, what="the recorder to receive a URL"):
        return wait_until(lambda: self.recorded()[count:], what=what)

    def window_state(self, wid):
        return self.x.prop(wid, "_NET_WM_STATE")

    def geometry(self, wid):
        info = self.x.run(["xwininfo", "-id", str(wid)])
        return (int(re.search(r"Width: (\d+)", info).group(1)),
                int(re.search(r"Height: (\d+)", info).group(1)))

    def sign_in_in_browser(self, wid, page):
        """Clicks "Sign in with Google"; plays the browser on the start URL it was sent. Returns
        the return link the service offers."""
        seen = len(self.recorded())
        self.click(wid, page, "google")
        start = self.wait_recorded(seen)[0]
        self.assertRegex(start, "^" + re.escape(ORIGIN + "/api/auth/oauth/google/start?desktop=") +
                         "[A-Za-z0-9_-]{43}$")
        with urllib.request.urlopen(start, timeout=TIMEOUT) as answer:
            body = answer.read().decode("utf-8")
        return re.search(r'href="(vantrel://auth\?code=[^"]+)"', body).group(1)


class Window(ProgramTest):
    def test_dashboard_links_and_close(self):
        proc, wid, page = self.start()
        self.assertIn('"Vantrel"', self.x.prop(wid, "_NET_WM_NAME"))
        # The sizes are the page's, below the header bar.
        self.assertEqual(page["page"]["inner"], [1360, 860])
        width, height = self.geometry(wid)
        frame = (width - 1360, height - 860)
        self.assertGreater(frame[1], 30, "a header bar above the page")
        self.assertIn(f"program specified minimum size: {900 + frame[0]} by {600 + frame[1]}",
                      self.x.run(["xprop", "-id", str(wid), "WM_NORMAL_HINTS"]))
        # The default window icon: 32 x 32 ARGB, the mark's opaque tile with clear corners.
        icon = self.x.run(["xprop", "-id", str(wid), "-f", "_NET_WM_ICON", "32c", " = $0+",
                           "_NET_WM_ICON"])
        numbers = [int(n) for n in re.findall(r"\d+", icon.split("=", 1)[1])]
        self.assertEqual(numbers[:2], [32, 32])
        self.assertEqual(len(numbers), 2 + 32 * 32)
        self.assertEqual(numbers[2 + 16 * 32 + 16] >> 24, 255)
        self.assertEqual(numbers[2] >> 24, 0)

        # Links that leave the web app reach the recorder; the window stays on the dashboard.
        # (WebKit itself refuses a web page's file: link before asking the program.)
        expected = {
            "external": "https://example.com/",
            "new-window": "https://example.org/news",
            "mailto": "mailto:support@vantrel.example",
            "tel": "tel:+15555550100",
        }
        loads = len(self.demo.events("loaded"))
        for link, url in expected.items():
            seen = len(self.recorded())
            # A person's pace: the window hands the system 3 URLs at once, then 1 a second.
            time.sleep(1.05 if seen >= 3 else 0)
            self.click(wid, page, link)
            self.assertEqual(self.wait_recorded(seen, what=f"{link} at the recorder"), [url])
        self.assertEqual(self.x.windows(name="^Vantrel$"), [wid])

        self.assertEqual(len(self.demo.events("loaded")), loads)

        # A start path with "link=" is a page of the web app: it opens in the window.
        self.click(wid, page, "link-google")
        self.demo.wait_for("loaded", after=loads,
                           predicate=lambda e: e["page"]["path"] == "/api/auth/oauth/google/start?link=1")
        self.assertEqual(len(self.recorded()), len(expected))

        self.close_window(proc, wid)


class SignIn(ProgramTest):
    def test_sign_in_through_the_browser_and_a_second_launch(self):
        proc, wid, page = self.start()
        self.assertFalse(page["signed_in"])
        link = self.sign_in_in_browser(wid, page)

        exchanges = len(self.demo.events("exchange"))
        loads = len(self.demo.events("loaded"))
        self.launch_again(link)
        exchange = self.demo.wait_for("exchange", after=exchanges)
        self.assertTrue(exchange["accepted"], exchange)
        signed_in = self.demo.wait_for("loaded", after=loads)
        self.assertTrue(signed_in["signed_in"])
        self.assertEqual(signed_in["page"]["path"], "/dashboard")

        # The same link again finds nothing pending: no request, no reload.
        self.launch_again(link)
        time.sleep(QUIET)
        self.assertEqual(len(self.demo.events("exchange")), exchanges + 1)
        self.assertEqual(len(self.demo.events("loaded")), loads + 1)

        width, height = self.geometry(wid)
        self.close_window(proc, wid)
        self.assertFalse(os.path.exists(self.socket), "the instance socket outlived a normal exit")
        # The state folder keeps the window's size and nothing of the sign-in.
        state = Path(self.xdg["XDG_STATE_HOME"]) / "com.vantrel.desktop"
        self.assertEqual([p.name for p in state.iterdir()], ["window-state"])
        self.assertEqual((state / "window-state").read_text(),
                         f"[window]\nwidth={width}\nheight={height}\nmaximized=false\n")

        # The session cookie was kept on disk.
        proc, wid, page = self.start()
        self.assertTrue(page["signed_in"])
        self.close_window(proc, wid)


class Activation(ProgramTest):
    def test_second_launch_focuses_only_and_completion_restores(self):
        proc, wid, page = self.start()
        wait_until(lambda: self.x.active_window() == wid, what="the window to be active")

        # On screen behind another client's window: a second launch brings it forward.
        other = self.x.spawn(["xmessage", "-name", "other", "-title", "Other Client", "other"],
                             bus=False)
        other_wid = self.x.wait_for_window(name="^Other Client$")
        self.x.run(["xdotool", "windowactivate", "--sync", str(other_wid)], check=False)
        wait_until(lambda: self.x.active_window() == other_wid, what="the other client active")
        self.launch_again()
        wait_until(lambda: self.x.active_window() == wid, what="the second launch to focus")

        link = self.sign_in_in_browser(wid, page)

        # Minimised: a second launch leaves it so.
        self.x.run(["xdotool", "windowactivate", "--sync", str(other_wid)], check=False)
        self.x.run(["xdotool", "windowminimize", "--sync", str(wid)])
        wait_until(lambda: "_NET_WM_STATE_HIDDEN" in self.window_state(wid), what="minimised")
        self.launch_again("not-a-url", "")
        time.sleep(QUIET)
        self.assertIn("_NET_WM_STATE_HIDDEN", self.window_state(wid))
        self.assertNotEqual(self.x.active_window(), wid)

        # A completion restores and focuses it.
        exchanges = len(self.demo.events("exchange"))
        self.launch_again(link)
        self.assertTrue(self.demo.wait_for("exchange", after=exchanges)["accepted"])
        wait_until(lambda: "_NET_WM_STATE_HIDDEN" not in self.window_state(wid), what="restored")
        wait_until(lambda: self.x.active_window() == wid, what="focused after the completion")

        self.x.stop(other)
        self.close_window(proc, wid)


class CommandLine(ProgramTest):
    def answer(self, *args):
        env = self.x.env(self.xdg)
        env["LD_DEBUG"] = "files"
        done = subprocess.run([PROGRAM, *args], env=env, capture_output=True, text=True,
                              timeout=TIMEOUT)
        self.assertIn("file=libc.so.6", done.stderr, "the loader's list is missing")
        self.assertEqual(sorted(set(NOT_FOR_FORWARDING.findall(done.stderr))), [])
        return done

    def test_version_and_help_answer_before_the_instance_check(self):
        for running in (False, True):
            if running:
                proc, wid, _ = self.start()
            version = self.answer("--version")
            self.assertEqual((version.returncode, version.stdout), (0, "Vantrel 0.1.2\n"))
            help = self.answer("--help")
            self.assertEqual(help.returncode, 0)
            self.assertTrue(help.stdout.startswith("Usage: vantrel-desktop [vantrel://LINK]\n"))
            for part in ("vantrel:// link", "man vantrel-desktop", "G_MESSAGES_DEBUG=vantrel"):
                self.assertIn(part, help.stdout)
            # Neither claims the instance nor opens a window.
            self.assertEqual(os.path.exists(self.socket), running)
            self.assertEqual(len(self.x.windows(name="^Vantrel$")), int(running))
        self.assertEqual(self.demo.events("loaded")[1:], [], "no second page load")
        self.close_window(proc, wid)


class Logging(ProgramTest):
    def test_debug_output_of_a_whole_sign_in_holds_no_secret(self):
        for debug in ("vantrel", "all"):
            with self.subTest(G_MESSAGES_DEBUG=debug):
                self.sign_in_with_debug_output(debug)

    def sign_in_with_debug_output(self, debug):
        env = {"G_MESSAGES_DEBUG": debug}
        log = self.home / "program.log"
        log.unlink(missing_ok=True)
        proc, wid, page = self.start(env=env)
        link = self.sign_in_in_browser(wid, page)
        exchanges = len(self.demo.events("exchange"))
        output = [self.launch_again(link, env=env)]
        exchange = self.demo.wait_for("exchange", after=exchanges)
        self.assertTrue(exchange["accepted"], exchange)
        self.demo.wait_for("loaded", predicate=lambda e: e["signed_in"])
        # The same link again finds nothing pending, which the program notes for whoever asks.
        output.append(self.launch_again(link, env=env))
        wait_until(lambda: "no sign-in is pending" in log.read_text(errors="replace"),
                   what="the debug message of an ignored return link")
        self.close_window(proc, wid)

        text = log.read_text(errors="replace") + "".join(d.stdout + d.stderr for d in output)
        self.assertIn("vantrel-DEBUG", text)
        secrets = {"code": exchange["code"], "verifier": exchange["verifier"],
                   "session cookie": exchange["session"]}
        # assertFalse, not assertNotIn: a failure must not print the secret itself.
        for name, value in secrets.items():
            self.assertFalse(value in text, f"the {name} appears in the program's output")
        self.assertFalse("verifier=" in text, "the exchange URL's query appears in the output")
        # Closing the window left GTK nothing to complain about either.
        self.assertIsNone(re.search(r"\(com\.vantrel\.desktop:\d+\): [\w-]+-CRITICAL", text))


class BadOrigin(ProgramTest):
    def test_an_invalid_origin_stops_before_any_window(self):
        proc = self.x.spawn([BAD_PROGRAM], env=self.xdg, stderr=subprocess.PIPE, text=True)
        _, stderr = proc.communicate(timeout=START_TIMEOUT)
        self.assertEqual(proc.returncode, 128 + 6, stderr)  # aborted
        self.assertRegex(stderr, r"(?m)^valid VANTREL_DESKTOP_URL: \S")
        self.assertEqual(self.x.windows(), [])
        self.assertEqual(self.demo.events(), [])


if __name__ == "__main__":
    unittest.main()
