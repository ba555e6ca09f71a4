"""Window tests of the GTK platform: the window probe on a private X display with openbox, pages
served by a loopback HTTP server in this process, acted on with xdotool and observed with xprop,
xwininfo and the probe's report lines."""

import json
import os
import queue
import re
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[3] / "tests" / "support"))
from loopback import QuietHandler, serve  # noqa: E402
from xsession import XSession, wait_until  # noqa: E402

PROBE = os.environ.get("WINDOW_PROBE", "window_probe")
PAGES = Path(__file__).resolve().parent / "pages"
SERVICES = Path(__file__).resolve().parents[3] / "tests" / "support" / "desktop_services.py"
# Debian's own interpreter, which has python3-gi, whatever runs the tests.
SERVICES_PYTHON = os.environ.get("DESKTOP_SERVICES_PYTHON", "/usr/bin/python3")
DOWNLOAD_BYTES = b"%PDF-1.4 second download\n" * 40
START_TIMEOUT = 60  # WebKit's first start on a machine can take a while
QUIET = 2  # how long "nothing happens" is watched for


class PageServer:
    """Serves pages/ on 127.0.0.1 and records every request path and its Cookie header."""

    def __init__(self):
        self.requests = []
        server = self

        class Handler(QuietHandler):
            def download(self, path):
                if path == "/download/file.pdf":
                    self.send_response(200)
                    self.send_header("Content-Type", "application/pdf")
                    self.send_header("Content-Disposition", 'attachment; filename="file.pdf"')
                    self.send_header("Content-Length", str(len(DOWNLOAD_BYTES)))
                    self.end_headers()
                    self.wfile.write(DOWNLOAD_BYTES)
                else:  # promises more than it sends, then hangs up: a failed download
                    self.send_response(200)
                    self.send_header("Content-Type", "application/octet-stream")
                    self.send_header("Content-Disposition", 'attachment; filename="broken.bin"')
                    self.send_header("Content-Length", "1000000")
                    self.end_headers()
                    self.wfile.write(b"x" * 1000)
                    self.wfile.flush()
                    self.close_connection = True

            def do_GET(self):
                server.requests.append((self.path, self.headers.get("Cookie")))
                path = self.path.split("?", 1)[0]
                if path.startswith("/download/"):
                    self.download(path)
                    return
                extra = []
                if path == "/set-cookie":
                    extra.append(("Set-Cookie", "probe=kept; Max-Age=86400; Path=/"))
                    path = "/cookie.html"
                elif path == "/show-cookie":
                    path = "/cookie.html"
                self.send_page(PAGES, path, headers=extra)

        self.httpd, self.origin = serve(Handler)

    def paths(self):
        return [path for path, _ in self.requests]

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class Probe:
    """One run of the window probe; its report lines are collected as they come."""

    def __init__(self, x, xdg, *args, title="Window Probe", services=None, env=None,
                 cwd=None):
        self.x = x
        self.title = title
        self.lines = []
        self.debug = []  # the platform's debug messages (G_MESSAGES_DEBUG=vantrel)
        self._new = queue.Queue()
        command = [PROBE, "--title", title, *args]
        if services is not None:  # the stand-ins first, on the probe's bus, the probe their child
            command = [SERVICES_PYTHON, str(SERVICES), *services, "--", *command]
        env = {**xdg, "G_MESSAGES_DEBUG": "vantrel", **(env or {})}
        self.proc = x.spawn(command, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, bufsize=1, cwd=cwd)
        self._readers = [threading.Thread(target=self._read, args=(pipe,), daemon=True)
                         for pipe in (self.proc.stdout, self.proc.stderr)]
        for reader in self._readers:
            reader.start()

    def _read(self, pipe):
        # GLib writes debug messages to standard output, between the report lines.
        try:
            for line in pipe:
                line = line.rstrip("\n")
                (self.debug if "-DEBUG: " in line or pipe is self.proc.stderr
                 else self.lines).append(line)
        except (OSError, ValueError):  # closed by close()
            pass

    def wait_debug(self, pattern, after=0, timeout=30):
        """The first debug message beyond the first `after` that matches `pattern`."""
        regex = re.compile(pattern)
        try:
            return wait_until(lambda: next((m for m in self.debug[after:] if regex.search(m)),
                                           None), timeout=timeout, what=f"debug /{pattern}/")
        except TimeoutError as error:
            raise AssertionError(f"{error}; debug messages: {self.debug}") from None

    def wait_line(self, pattern, timeout=30):
        """The first report line matching `pattern` (a regular expression)."""
        regex = re.compile(pattern)

        def found():
            line = next((line for line in self.lines if regex.search(line)), None)
            if line is None and self.proc.poll() is not None:
                raise AssertionError(f"the probe ended ({self.proc.returncode}) without "
                                     f"/{pattern}/; it reported {self.lines}")
            return line

        try:
            return wait_until(found, timeout=timeout, what=f"report line /{pattern}/")
        except TimeoutError as error:
            raise AssertionError(f"{error}; the probe reported {self.lines}; "
                                 f"its standard error ended {self.debug[-20:]}") from None

    def wait_last(self, line, timeout=30):
        try:
            wait_until(lambda: self.lines and self.lines[-1] == line, timeout=timeout,
                       what=f"last report line {line!r}")
        except TimeoutError as error:
            raise AssertionError(f"{error}; the probe reported {self.lines}") from None

    def matching(self, pattern):
        regex = re.compile(pattern)
        return [line for line in self.lines if regex.search(line)]

    def send(self, request):
        self.proc.stdin.write(request + "\n")
        self.proc.stdin.flush()

    def window(self):
        self.wait_line(r"^ready$", timeout=START_TIMEOUT)
        return self.x.wait_for_window(name=f"^{re.escape(self.title)}$", timeout=START_TIMEOUT)

    def wait_exit(self, timeout=30):
        status = self.proc.wait(timeout=timeout)
        # What it wrote before it ended is read to the end of its pipes, not only as far as the
        # readers had got when it ended (its engine's processes may hold them a moment longer).
        for reader in self._readers:
            reader.join(timeout=10)
        return status

    def close(self):
        self.x.stop(self.proc)
        for pipe in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            try:
                pipe.close()
            except OSError:
                pass


class ProbeTest(unittest.TestCase):
    """Each test gets its own display, page server and XDG folders."""

    def setUp(self):
        # Clean-ups run last first: the programs stop before their folders go.
        home = tempfile.TemporaryDirectory(prefix="window-test-", ignore_cleanup_errors=True)
        self.addCleanup(home.cleanup)
        self.home = Path(home.name)
        self.server = PageServer()
        self.addCleanup(self.server.close)
        self.x = XSession()
        self.x.__enter__()
        self.addCleanup(self.x.close)
        self.xdg = {name: str(self.home / folder) for name, folder in (
            ("XDG_DATA_HOME", "data"), ("XDG_CONFIG_HOME", "config"), ("XDG_CACHE_HOME", "cache"),
            ("XDG_STATE_HOME", "state"), ("XDG_RUNTIME_DIR", "runtime"))}
        for folder in self.xdg.values():
            os.makedirs(folder, mode=0o700)
        self.assertFalse(os.path.exists("/.flatpak-info"), "WebKit would start in portal mode")

    def probe(self, *args, **kwargs):
        probe = Probe(self.x, self.xdg, *args, **kwargs)
        self.addCleanup(probe.close)  # runs before the session's clean-up stops it
        return probe

    def geometry(self, wid):
        info = self.x.run(["xwininfo", "-id", str(wid)])
        width = int(re.search(r"Width: (\d+)", info).group(1))
        height = int(re.search(r"Height: (\d+)", info).group(1))
        return width, height

    def click(self, wid, x, y):
        self.x.run(["xdotool", "mousemove", "--window", str(wid), str(x), str(y), "click", "1"])

    def keys(self, wid, *keys):
        self.x.run(["xdotool", "windowactivate", "--sync", str(wid)], check=False)
        self.x.run(["xdotool", "key", "--clearmodifiers", *keys])

    def print_to_file(self, probe, pdf):
        """In the open print dialog, chooses "Print to File" and prints; waits until `pdf` is
        whole. Unpainted under Xvfb, the dialog still takes keys: the printer list, "Print to
        File", Print."""
        for key in ("Tab", "Down", "alt+p"):
            self.x.run(["xdotool", "key", key])
            time.sleep(0.5)
        probe.wait_debug(r"print: printing$")
        wait_until(lambda: pdf.is_file() and b"%%EOF" in pdf.read_bytes()[-64:],
                   what="the printed file")

    def topmost(self):
        out = self.x.run(["xprop", "-root", "_NET_CLIENT_LIST_STACKING"], check=False)
        ids = re.findall(r"0x[0-9a-f]+", out)
        return int(ids[-1], 16) if ids else None

    def window_state(self, wid):
        return self.x.prop(wid, "_NET_WM_STATE")


class Window(ProbeTest):
    def test_title_sizes_icon_and_class(self):
        probe = self.probe("--url", self.server.origin + "/cookie.html", "--size", "1000x700",
                           "--min", "900x600", "--id", "com.vantrel.probe-a", title="Probe Ünïcode")
        wid = probe.window()
        self.assertIn('"Probe Ünïcode"', self.x.prop(wid, "_NET_WM_NAME"))
        wait_until(lambda: self.geometry(wid) == (1000, 700), what="the inner size")
        hints = self.x.prop(wid, "WM_NORMAL_HINTS")
        self.assertIn("program specified minimum size: 900 by 600", hints)
        self.assertIn('"com.vantrel.probe-a"', self.x.prop(wid, "WM_CLASS"))

        # The WM honours the minimum; growing stays possible.
        self.x.run(["xdotool", "windowsize", str(wid), "300", "200"])
        self.x.run(["xdotool", "windowsize", str(wid), "1300", "900"])
        wait_until(lambda: self.geometry(wid) == (1300, 900), what="the window to grow")
        self.x.run(["xdotool", "windowsize", str(wid), "300", "200"])
        wait_until(lambda: self.geometry(wid) != (1300, 900), what="a resize")
        width, height = self.geometry(wid)
        self.assertGreaterEqual(width, 900)
        self.assertGreaterEqual(height, 600)

        # _NET_WM_ICON: width, height, then ARGB pixels; the probe's icon is red with a blue
        # top-left quarter.
        icon = self.x.run(["xprop", "-id", str(wid), "-f", "_NET_WM_ICON", "32c", " = $0+",
                           "_NET_WM_ICON"])
        numbers = [int(n) for n in re.findall(r"\d+", icon.split("=", 1)[1])]
        self.assertEqual(numbers[:2], [32, 32])
        pixels = numbers[2:2 + 32 * 32]
        self.assertEqual(len(pixels), 32 * 32)
        self.assertEqual(pixels[0], 0xFF0000FF)
        self.assertEqual(pixels[31], 0xFFFF0000)
        self.assertEqual(pixels[32 * 31 + 31], 0xFFFF0000)

        # Web data lives under the identifier, cookies on disk among it.
        wait_until(lambda: (self.home / "data/com.vantrel.probe-a").is_dir(), what="data folder")

    def test_closing_the_window_ends_with_status_zero(self):
        probe = self.probe("--url", self.server.origin + "/cookie.html")
        wid = probe.window()
        probe.wait_line(r"^log cookie page")
        # The window manager's close, as a user's click on the close button.
        self.x.run(["xdotool", "windowactivate", "--sync", str(wid)], check=False)
        self.x.run(["xdotool", "key", "--clearmodifiers", "alt+F4"])
        self.assertEqual(probe.wait_exit(), 0)
        self.assertIn("exit 0", probe.lines)

    def test_close_request_from_a_worker_thread(self):
        probe = self.probe("--url", self.server.origin + "/cookie.html")
        probe.window()
        probe.send("close")
        self.assertEqual(probe.wait_exit(), 0)


class Navigation(ProbeTest):
    def test_top_level_and_frame_navigations_reach_the_hook(self):
        probe = self.probe("--url", self.server.origin + "/nav.html", "--deny", "blocked")
        probe.window()
        probe.wait_line(r"^navigation allow .*/nav\.html$")
        probe.wait_line(r"^navigation deny .*/blocked-frame$")
        probe.wait_line(r"^navigation deny .*/blocked-top$")
        # Cancelled means not loaded: the page stays, the server never saw either request.
        probe.wait_line(r"^log nav still /nav\.html$")
        self.assertFalse([p for p in self.server.paths() if "blocked" in p])

    def test_navigate_request_goes_through_the_hook(self):
        probe = self.probe("--url", self.server.origin + "/cookie.html", "--deny", "blocked")
        probe.wait_line(r"^log cookie page")
        probe.send(f"navigate {self.server.origin}/blocked.html")
        probe.send(f"navigate {self.server.origin}/nav.html?second")
        probe.wait_line(r"^navigation deny .*/blocked\.html$")
        probe.wait_line(r"^navigation allow .*/nav\.html\?second$")
        wait_until(lambda: "/nav.html?second" in self.server.paths(), what="the allowed load")
        self.assertNotIn("/blocked.html", self.server.paths())


class NewWindow(ProbeTest):
    def test_blank_target_and_window_open_make_no_window(self):
        probe = self.probe("--url", self.server.origin + "/newwin.html", "--size", "800x600")
        wid = probe.window()
        probe.wait_line(r"^log newwin loaded$")
        self.click(wid, 30, 30)  # the target=_blank link, top left
        probe.wait_line(r"^new-window .*/popup-link$")
        self.click(wid, 430, 30)  # the button that calls window.open, top of the right half
        line = probe.wait_line(r"^new-window .*/popup-open")
        self.assertTrue(line.endswith("/popup-open?q=a%20b"), line)
        self.assertEqual(len(self.x.windows(name=".")), 1, "only the probe's window exists")
        self.assertFalse([p for p in self.server.paths() if "popup" in p])
        self.assertFalse(probe.matching(r"^navigation .*popup"), "no navigation was asked")


class ContentScheme(ProbeTest):
    def test_local_pages_are_served_without_a_policy(self):
        probe = self.probe("--url", "app://localhost/anything/deep?x=1")
        probe.wait_line(r"^log local inline-script app://localhost/anything/deep\?x=1$")
        probe.wait_line(r"^log local fetch status=200 type=text/html csp=null same=true$")
        probe.wait_line(r"^log local other-host failed$")

    def test_a_configured_policy_is_sent(self):
        # The control for csp=null above: a policy that leaves script and fetch alone shows up.
        probe = self.probe("--url", "app://localhost/", "--csp", "img-src 'none'")
        probe.wait_line(r"^log local fetch status=200 type=text/html csp=img-src 'none' same=true$",
                        timeout=START_TIMEOUT)


class Bridge(ProbeTest):
    REMOTE = {
        "open_url": "error Command opener.open_url not allowed by ACL",
        "foo": "error Command foo not allowed by ACL",
        "not_object": "error Bridge message is not an object",
        "no_command": "error Bridge message has no command name",
        "command_not_string": "error Bridge message has no command name",
        "args_not_object": "error Bridge arguments are not an object",
        "circular": "error Bridge message is not an object",  # no JSON form at all
    }

    def answers(self, probe):
        answers = {}
        for line in probe.matching(r"^log bridge "):
            name, _, result = line[len("log bridge "):].partition(" ")
            answers[name] = result
        return answers

    def test_remote_page(self):
        probe = self.probe("--url", self.server.origin + "/bridge.html")
        probe.wait_line(r"^log bridge done ", timeout=START_TIMEOUT)
        answers = self.answers(probe)
        for name, expected in self.REMOTE.items():
            self.assertEqual(answers.get(name), expected, name)
        # A granted command's result comes back as the value it was, not as text.
        self.assertTrue(answers["echo"].startswith("ok "), answers["echo"])
        self.assertEqual(json.loads(answers["echo"][3:]), {"text": "héllo", "n": [1, 2.5, None, True]})
        # Neither the page nor its frames have a bridge or the page scripts of their own.
        self.assertIn("log page bridge=undefined", probe.lines)
        probe.wait_line(r"^log frame bridge=undefined injected=undefined$")

    def test_local_page(self):
        probe = self.probe("--url", "app://localhost/")
        probe.wait_line(r"^log bridge done app://localhost/$", timeout=START_TIMEOUT)
        answers = self.answers(probe)
        self.assertEqual(answers["open_url"], "error Command opener.open_url not allowed by ACL")
        self.assertEqual(answers["foo"], "error Command foo not found")


class Activation(ProbeTest):
    def test_focus_brings_the_window_forward_with_the_startup_id(self):
        probe = self.probe("--url", self.server.origin + "/cookie.html")
        wid = probe.window()
        probe.wait_line(r"^log cookie page")
        wait_until(lambda: self.x.active_window() == wid, what="the probe to be active")

        other = self.x.spawn(["xmessage", "-name", "other", "-title", "Other Client", "other"],
                             bus=False)
        other_wid = self.x.wait_for_window(name="^Other Client$")
        self.x.run(["xdotool", "windowactivate", "--sync", str(other_wid)], check=False)
        wait_until(lambda: self.x.active_window() == other_wid, what="the other client active")

        probe.send("focus")
        wait_until(lambda: self.x.active_window() == wid, what="focus to activate the probe")
        wait_until(lambda: self.topmost() == wid, what="the probe on top")

        # A launch's startup id goes with the next focus: the window takes its time and id.
        self.x.run(["xdotool", "windowactivate", "--sync", str(other_wid)], check=False)
        wait_until(lambda: self.x.active_window() == other_wid, what="the other client active")
        self.assertNotIn("vantrel-test", self.x.prop(wid, "_NET_STARTUP_ID"))
        probe.send("token vantrel-test-1_TIME4242")
        probe.send("focus")
        wait_until(lambda: self.x.active_window() == wid, what="focus with a startup id")
        self.assertIn('= "vantrel-test-1_TIME4242"', self.x.prop(wid, "_NET_STARTUP_ID"))
        self.assertIn("= 4242", self.x.prop(wid, "_NET_WM_USER_TIME"))

        # Minimised and hidden windows, restore then focus, and the token's single use: the
        # platform contract tests (shell/tests/contract), on this platform and the recording one.
        self.x.stop(other)


class Keys(ProbeTest):
    def test_window_shortcuts(self):
        probe = self.probe("--url", self.server.origin + "/keys.html")
        wid = probe.window()
        probe.wait_line(r"^log keys loaded$")
        self.keys(wid, "F11")
        wait_until(lambda: "FULLSCREEN" in self.window_state(wid), what="full screen")
        self.keys(wid, "F11")
        wait_until(lambda: "FULLSCREEN" not in self.window_state(wid), what="full screen left")
        self.keys(wid, "ctrl+m")
        wait_until(lambda: "_NET_WM_STATE_HIDDEN" in self.window_state(wid), what="minimised")

    def test_editing_keys_reach_the_page(self):
        probe = self.probe("--url", self.server.origin + "/keys.html")
        wid = probe.window()
        probe.wait_line(r"^log keys loaded$")
        self.click(wid, 100, 25)
        self.x.run(["xdotool", "type", "--delay", "20", "abc"])
        probe.wait_line(r"^log keys value=abc$")
        self.keys(wid, "ctrl+a", "ctrl+c", "End", "ctrl+v")
        probe.wait_line(r"^log keys value=abcabc$")
        self.keys(wid, "ctrl+z")
        probe.wait_last("log keys value=abc")  # undo takes the paste back
        self.keys(wid, "ctrl+shift+z")
        probe.wait_last("log keys value=abcabc")

    def test_quit_shortcut_ends_with_status_zero(self):
        probe = self.probe("--url", self.server.origin + "/keys.html")
        wid = probe.window()
        probe.wait_line(r"^log keys loaded$")
        self.keys(wid, "ctrl+q")
        self.assertEqual(probe.wait_exit(), 0)

    def test_close_shortcut_ends_with_status_zero(self):
        probe = self.probe("--url", self.server.origin + "/keys.html")
        wid = probe.window()
        probe.wait_line(r"^log keys loaded$")
        self.keys(wid, "ctrl+w")
        self.assertEqual(probe.wait_exit(), 0)


class OpenUri(ProbeTest):
    def test_hands_urls_to_the_default_application(self):
        # A recorder as the default handler for web and mail links records each URL it gets.
        log = self.home / "opened.jsonl"
        recorder = self.home / "recorder.py"
        # It also notes the rendering settings the platform makes for itself, which must not
        # reach the programs it opens.
        own = [name for name in ("GSK_RENDERER", "GDK_DEBUG", "WEBKIT_DISABLE_DMABUF_RENDERER")
               if name not in os.environ]
        recorder.write_text("import json, os, sys\n"
                            f"env = {{name: os.environ.get(name) for name in {own!r}}}\n"
                            f"with open({str(log)!r}, 'a') as f: "
                            "f.write(json.dumps([sys.argv[1:], env]) + '\\n')\n")
        apps = Path(self.xdg["XDG_DATA_HOME"]) / "applications"
        apps.mkdir(parents=True)
        (apps / "test-recorder.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=Recorder\nNoDisplay=true\n"
            f"Exec={sys.executable} {recorder} %u\n"
            "MimeType=x-scheme-handler/https;x-scheme-handler/mailto;\n")
        (Path(self.xdg["XDG_CONFIG_HOME"]) / "mimeapps.list").write_text(
            "[Default Applications]\nx-scheme-handler/https=test-recorder.desktop\n"
            "x-scheme-handler/mailto=test-recorder.desktop\n")

        probe = self.probe("--url", "about:blank")
        probe.wait_line(r"^ready$", timeout=START_TIMEOUT)
        # Shell syntax in a URL is only text: one argument, byte for byte, nothing run.
        urls = ["https://example.com/$(touch${IFS}pwned);x%20y?q=%C3%BC#f",
                "mailto:someone@example.com?subject=hi"]
        for url in urls:
            probe.send("open " + url)
            probe.wait_line(r"^opened " + re.escape(url) + "$")
        probe.send("open nosuchscheme:thing")
        probe.wait_line(r"^open-failed .+")

        wait_until(lambda: log.is_file() and len(log.read_text().splitlines()) == 2,
                   what="both URLs recorded")
        entries = [json.loads(line) for line in log.read_text().splitlines()]
        self.assertEqual(sorted(argv[0] for argv, _ in entries), sorted(urls))
        for _, env in entries:
            self.assertEqual(env, {name: None for name in own})
        self.assertFalse(list(self.home.rglob("pwned")))


class Cookies(ProbeTest):
    def test_cookies_survive_a_restart(self):
        first = self.probe("--url", self.server.origin + "/set-cookie")
        first.wait_line(r"^log cookie page probe=kept$", timeout=START_TIMEOUT)
        first.send("exit 0")
        self.assertEqual(first.wait_exit(), 0)
        # Under the application's own data folder, named by its identifier.
        self.assertTrue((self.home / "data/com.vantrel.windowprobe/cookies.sqlite").is_file())

        second = self.probe("--url", self.server.origin + "/show-cookie")
        second.wait_line(r"^log cookie page probe=kept$", timeout=START_TIMEOUT)
        self.assertIn(("/show-cookie", "probe=kept"), self.server.requests)
        second.send("exit 0")
        self.assertEqual(second.wait_exit(), 0)


class DesktopTest(ProbeTest):
    """The probe with stand-ins for the desktop's services on its bus: what they were asked is
    in self.calls(), and self.desktop(line) acts as the desktop would (desktop_services.py)."""

    def setUp(self):
        super().setUp()
        self.record = self.home / "calls.jsonl"
        self.control = self.home / "control.fifo"
        os.mkfifo(self.control)

    def probe_with_services(self, *args, services=(), **kwargs):
        return self.probe(*args, services=["--record", str(self.record), "--control",
                                           str(self.control), *services], **kwargs)

    def calls(self, name=None):
        if not self.record.exists():
            return []
        entries = [json.loads(line) for line in self.record.read_text().splitlines()]
        return [e for e in entries if name is None or e["call"] == name]

    def wait_calls(self, name, count, what=None):
        try:
            return wait_until(lambda: len(self.calls(name)) >= count and self.calls(name),
                              what=what or f"{count} {name} call(s)")
        except TimeoutError as error:
            raise AssertionError(f"{error}; the stand-ins saw {self.calls()}") from None

    def desktop(self, line):
        fd = os.open(self.control, os.O_WRONLY | os.O_NONBLOCK)
        try:
            os.write(fd, (line + "\n").encode())
        finally:
            os.close(fd)

    def install_recorder(self, *mime_types):
        """A recorder as the default application for `mime_types`; returns its log, one JSON
        argument list per launch."""
        log = self.home / "opened.jsonl"
        recorder = self.home / "recorder.py"
        recorder.write_text("import json, sys\n"
                            f"with open({str(log)!r}, 'a') as f: "
                            "f.write(json.dumps(sys.argv[1:]) + '\\n')\n")
        apps = Path(self.xdg["XDG_DATA_HOME"]) / "applications"
        apps.mkdir(parents=True, exist_ok=True)
        (apps / "test-recorder.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=Recorder\nNoDisplay=true\n"
            f"Exec={sys.executable} {recorder} %u\nMimeType={';'.join(mime_types)};\n")
        (Path(self.xdg["XDG_CONFIG_HOME"]) / "mimeapps.list").write_text(
            "[Default Applications]\n" +
            "".join(f"{t}=test-recorder.desktop\n" for t in mime_types))
        return log


class Downloads(DesktopTest):
    def opened(self, log, count):
        """The paths the default application was launched with (given as paths or file URIs)."""
        wait_until(lambda: log.is_file() and len(log.read_text().splitlines()) >= count,
                   what=f"{count} launch(es) of the default application")
        launches = [json.loads(line) for line in log.read_text().splitlines()]
        return [[Path(urllib.parse.unquote(urllib.parse.urlsplit(a).path)) for a in argv]
                for argv in launches]

    def test_a_second_download_gets_a_new_name_and_the_first_file_stays(self):
        folder = self.home / "Downloads here"
        (Path(self.xdg["XDG_CONFIG_HOME"]) / "user-dirs.dirs").write_text(
            f'XDG_DOWNLOAD_DIR="{folder}"\n')
        folder.mkdir()
        (folder / "file.pdf").write_bytes(b"the user's own file")
        log = self.install_recorder("application/pdf")
        probe = self.probe_with_services("--url", self.server.origin + "/download.html")
        wid = probe.window()
        probe.wait_line(r"^log download loaded$")

        self.click(wid, 30, 30)
        first = self.wait_calls("Notify", 1)[0]
        self.click(wid, 30, 30)
        second = self.wait_calls("Notify", 2)[1]
        self.assertEqual((folder / "file.pdf").read_bytes(), b"the user's own file")
        self.assertEqual((folder / "file (1).pdf").read_bytes(), DOWNLOAD_BYTES)
        self.assertEqual((folder / "file (2).pdf").read_bytes(), DOWNLOAD_BYTES)
        self.assertEqual(sorted(p.name for p in folder.iterdir()),
                         ["file (1).pdf", "file (2).pdf", "file.pdf"])
        for notice, name in ((first, "file (1).pdf"), (second, "file (2).pdf")):
            self.assertEqual((notice["summary"], notice["body"]),
                             ("Download finished", f"{name}\nSaved to Downloads here"))
            self.assertEqual(notice["app_name"], "Probe")
            self.assertEqual(notice["icon"], "com.vantrel.windowprobe")
            self.assertEqual(notice["actions"], ["default", "", "open", "Open",
                                                 "show", "Show in Folder"])
        # The hook decides the link's navigation, once per click, as for any link; what
        # becomes of the response is the download's own business.
        self.assertEqual(len(probe.matching(r"^navigation .*/download/file\.pdf$")), 2)

        self.desktop(f"action {second['id']} show")
        shown = self.wait_calls("ShowItems", 1)[0]
        self.assertEqual([Path(urllib.parse.unquote(urllib.parse.urlsplit(uri).path))
                          for uri in shown["uris"]], [folder / "file (2).pdf"])
        self.desktop(f"action {first['id']} open")
        self.assertEqual(self.opened(log, 1), [[folder / "file (1).pdf"]])

    def test_downloads_folder_made_when_none_is_configured_and_a_failed_download(self):
        # No user-dirs.dirs and no file manager on the bus: ~/Downloads, made for it, and "Show
        # in Folder" opens the folder itself.
        folder = Path(self.x.env()["HOME"]) / "Downloads"
        self.assertFalse(folder.exists())
        log = self.install_recorder("inode/directory")
        probe = self.probe_with_services("--url", self.server.origin + "/download.html",
                                         services=["--no-file-manager"])
        wid = probe.window()
        probe.wait_line(r"^log download loaded$")
        self.click(wid, 30, 30)
        done = self.wait_calls("Notify", 1)[0]
        self.assertEqual(done["body"], "file.pdf\nSaved to Downloads")
        self.assertEqual((folder / "file.pdf").read_bytes(), DOWNLOAD_BYTES)
        self.desktop(f"action {done['id']} show")
        self.assertEqual(self.opened(log, 1), [[folder]])

        self.click(wid, 430, 30)
        failed = self.wait_calls("Notify", 2)[1]
        self.assertEqual(failed["summary"], "Download failed")
        self.assertEqual(failed["body"].split("\n")[0], "broken.bin",
                         [(p.name, p.stat().st_size) for p in folder.iterdir()])
        self.assertEqual(failed["actions"], ["default", ""])
        self.assertEqual(sorted(p.name for p in folder.iterdir()), ["file.pdf"],
                         "a partial file is left behind")


class Notifications(DesktopTest):
    def foreign_origin(self):
        # The same server under another host name is another origin.
        return self.server.origin.replace("127.0.0.1", "localhost")

    def test_the_service_origin_notifies_and_a_click_brings_the_window_forward(self):
        probe = self.probe_with_services(
            "--url", f"{self.server.origin}/notify.html?frame={self.foreign_origin()}",
            "--notify-origin", self.server.origin)
        wid = probe.window()
        probe.wait_line(r"^log notify before=granted$")
        probe.wait_line(r"^log notify frame loaded$")
        probe.wait_line(r"^log frame notify before=default$")
        self.click(wid, 400, 100)
        probe.wait_line(r"^log notify requested=granted now=granted$")
        probe.wait_line(r"^log notify shown$")
        notice = self.wait_calls("Notify", 1)[0]
        self.assertEqual(
            {k: notice[k] for k in ("app_name", "icon", "summary", "body", "actions")},
            {"app_name": "Probe", "icon": "com.vantrel.windowprobe", "summary": "Hello",
             "body": "World &lt;b&gt;&amp;amp;&lt;/b&gt; more", "actions": ["default", ""]})
        # A frame of another origin is refused, though the page around it holds the permission
        # (WebKit refuses it without asking the web view).
        self.click(wid, 400, 400)
        probe.wait_line(r"^log frame notify requested=denied now=(default|denied)$")
        probe.wait_line(r"^log frame notify error$")
        self.assertEqual(len(self.calls("Notify")), 1, self.calls("Notify"))

        # Minimised behind another window: the click restores and focuses it, and the page's
        # click handler runs.
        other = self.x.spawn(["xmessage", "-name", "other", "-title", "Other Client", "other"],
                             bus=False)
        other_wid = self.x.wait_for_window(name="^Other Client$")
        self.x.run(["xdotool", "windowactivate", "--sync", str(other_wid)], check=False)
        self.x.run(["xdotool", "windowminimize", "--sync", str(wid)])
        wait_until(lambda: "_NET_WM_STATE_HIDDEN" in self.window_state(wid), what="minimised")
        self.desktop(f"action {notice['id']} default token-of-the-click")
        probe.wait_line(r"^log notify clicked$")
        wait_until(lambda: "_NET_WM_STATE_HIDDEN" not in self.window_state(wid),
                   what="the click to restore the window")
        wait_until(lambda: self.x.active_window() == wid, what="the click to focus the window")

        self.desktop(f"close {notice['id']}")
        probe.wait_line(r"^log notify closed$")
        self.x.stop(other)

    def test_another_origin_is_denied(self):
        probe = self.probe_with_services("--url", f"{self.server.origin}/notify.html",
                                         "--notify-origin", self.foreign_origin())
        wid = probe.window()
        probe.wait_line(r"^log notify before=default$")
        self.click(wid, 400, 100)
        probe.wait_line(r"^log notify requested=denied now=denied$")
        probe.wait_line(r"^log notify error$")
        self.assertEqual(self.calls("Notify"), [])


class ColorScheme(DesktopTest):
    def test_the_page_follows_the_desktop_without_a_restart(self):
        probe = self.probe_with_services("--url", self.server.origin + "/scheme.html",
                                         services=["--color-scheme", "1"])
        probe.wait_line(r"^log scheme dark=true$", timeout=START_TIMEOUT)
        self.desktop("color-scheme 2")
        probe.wait_last("log scheme dark=false")
        self.desktop("color-scheme 1")
        probe.wait_last("log scheme dark=true")
        self.desktop("color-scheme 0")  # no preference: the window's own default, light here
        probe.wait_last("log scheme dark=false")
        self.assertEqual([c["call"] for c in self.calls()], ["ReadOne"])

    def test_first_portal_version_and_no_portal(self):
        for services, dark in ((["--portal-version", "1", "--color-scheme", "1"], "true"),
                               (["--no-portal"], "false")):
            with self.subTest(services=services):
                probe = self.probe_with_services("--url", self.server.origin + "/scheme.html",
                                                 services=services)
                probe.wait_line(r"^log scheme dark=(true|false)$", timeout=START_TIMEOUT)
                # The answer may come after the page's first look.
                probe.wait_last(f"log scheme dark={dark}")
                probe.send("exit 0")
                self.assertEqual(probe.wait_exit(), 0)
        # The first version knows no ReadOne: Read alone reached the stand-in.
        self.assertEqual([c["call"] for c in self.calls()], ["Read"])



class Find(ProbeTest):
    def find_keys(self, wid):
        self.keys(wid, "ctrl+f")
        # A key typed within a few tens of milliseconds of the bar's opening, before its entry
        # has drawn once, can be lost on a loaded machine; a person's next key comes later.
        time.sleep(0.3)

    def test_find_bar_counts_steps_and_closes(self):
        probe = self.probe("--url", self.server.origin + "/find.html")
        wid = probe.window()
        probe.wait_line(r"^log find loaded$")
        self.find_keys(wid)
        self.x.run(["xdotool", "type", "--delay", "30", "apple"])
        probe.wait_debug(r"vantrel-DEBUG.*find bar: 3 matches$")
        probe.wait_line(r"^log find selection one apple$")
        self.assertFalse(probe.matching(r"^log find key"), "the typing went to the bar")

        # Enter goes on, whatever the case, wrapping at the end; Shift+Enter goes back.
        seen = len(probe.lines)
        self.keys(wid, "Return")
        probe.wait_last("log find selection two Apple")
        self.keys(wid, "Return")
        probe.wait_last("log find selection three apple")
        self.keys(wid, "Return")
        probe.wait_last("log find selection one apple")
        self.keys(wid, "shift+Return")
        probe.wait_last("log find selection three apple")
        self.assertFalse(probe.matching(r"^log find key"), probe.lines[seen:])

        marks = len(probe.debug)
        self.keys(wid, "BackSpace", "z")
        probe.wait_debug(r"find bar: No matches$", after=marks)

        # Escape closes the bar and clears the highlight; the page has the keys again.
        marks = len(probe.debug)
        self.keys(wid, "Escape")
        probe.wait_debug(r"find bar: closed$", after=marks)
        self.keys(wid, "k")
        probe.wait_line(r"^log find key k$")

        # Ctrl+F opens it afresh.
        marks = len(probe.debug)
        self.find_keys(wid)
        self.x.run(["xdotool", "type", "--delay", "30", "pear"])
        probe.wait_debug(r"find bar: 1 match$", after=marks)
        self.assertFalse(probe.matching(r"^log find key [pear]$"))


class Zoom(ProbeTest):
    def test_zoom_keys_scroll_and_navigation(self):
        probe = self.probe("--url", self.server.origin + "/zoom.html", "--size", "800x600")
        wid = probe.window()
        line = probe.wait_line(r"^log zoom width=")
        base = int(re.search(r"width=(\d+)", line).group(1))
        self.assertEqual(base, 800)

        def expect(percent, query=""):
            width = round(base * 100 / percent)
            try:
                wait_until(lambda: probe.lines[-1].startswith(f"log zoom width=") and
                           abs(int(re.search(r"width=(\d+)", probe.lines[-1]).group(1)) - width)
                           <= 1 and probe.lines[-1].endswith(" " + query), timeout=10,
                           what=f"{percent} % ({width} CSS pixels wide)")
            except TimeoutError as error:
                raise AssertionError(f"{error}; the probe reported {probe.lines[-5:]}") from None

        self.keys(wid, "ctrl+plus")
        expect(110)
        self.keys(wid, "ctrl+equal")
        expect(125)
        self.keys(wid, "ctrl+KP_Add")
        expect(150)
        self.keys(wid, "ctrl+minus")
        expect(125)
        self.keys(wid, "ctrl+0")
        expect(100)
        self.keys(wid, "ctrl+minus", "ctrl+KP_Subtract")
        expect(80)
        for _ in range(4):
            self.keys(wid, "ctrl+minus")
        expect(30)  # the smallest step holds

        # Ctrl with the wheel: up zooms in, a step a notch; without Ctrl the page scrolls.
        self.keys(wid, "ctrl+0")
        expect(100)
        self.x.run(["xdotool", "mousemove", "--window", str(wid), "400", "300"])
        self.x.run(["xdotool", "keydown", "ctrl", "click", "4", "keyup", "ctrl"])
        expect(110)
        self.x.run(["xdotool", "keydown", "ctrl", "click", "5", "click", "5", "keyup", "ctrl"])
        expect(90)

        # The level stays for the next page in the window.
        self.keys(wid, "ctrl+plus", "ctrl+plus", "ctrl+plus")
        expect(125)
        probe.send(f"navigate {self.server.origin}/zoom.html?next")
        expect(125, "?next")
        # Another site is another web process; the window keeps its level there too.
        other = self.server.origin.replace("127.0.0.1", "localhost")
        probe.send(f"navigate {other}/zoom.html?other-site")
        expect(125, "?other-site")



class Print(ProbeTest):
    # Under Xvfb the dialog that WebKit runs comes up unpainted, yet it takes keys: Tab to the
    # printer list, Down to "Print to File" (the one printer here), Alt+P for Print. The file
    # printer writes into the documents folder, under the page's title.
    def dialogs(self, wid):
        return [w for w in self.x.windows(name="^Print$")
                if f"window id # {wid:#x}" in self.x.prop(w, "WM_TRANSIENT_FOR")]

    def dialog(self, wid, opened_by):
        dialog = wait_until(lambda: self.dialogs(wid), timeout=30,
                            what=f"a print dialog for the window ({opened_by})")[0]
        self.x.run(["xdotool", "windowactivate", "--sync", str(dialog)], check=False)
        time.sleep(1)  # the printer list fills in
        return dialog

    def test_ctrl_p_prints_the_page_to_a_file(self):
        folder = self.home / "work"
        folder.mkdir()
        documents = self.home / "Papers"
        documents.mkdir()
        (Path(self.xdg["XDG_CONFIG_HOME"]) / "user-dirs.dirs").write_text(
            f'XDG_DOCUMENTS_DIR="{documents}"\n')
        probe = self.probe("--url", self.server.origin + "/print.html", cwd=folder)
        wid = probe.window()
        probe.wait_line(r"^log print loaded$")
        self.keys(wid, "ctrl+p")
        self.dialog(wid, "Ctrl+P")
        pdf = documents / "print.pdf"
        self.print_to_file(probe, pdf)
        data = pdf.read_bytes()
        self.assertTrue(data.startswith(b"%PDF-"))
        self.assertIn(b"/Title (print)", data)  # the page's own title
        self.assertFalse(self.dialogs(wid))

    def test_window_print_opens_the_dialog_and_waits_for_it(self):
        probe = self.probe("--url", self.server.origin + "/print.html")
        wid = probe.window()
        probe.wait_line(r"^log print loaded$")
        self.click(wid, 50, 30)  # the page's button calls window.print()
        self.dialog(wid, "window.print()")
        self.assertNotIn("log print returned", probe.lines)
        self.x.run(["xdotool", "key", "Escape"])
        wait_until(lambda: not self.dialogs(wid), what="the dialog to close")
        probe.wait_line(r"^log print returned$")


class WindowMemory(ProbeTest):
    ARGS = ("--remember", "size", "--size", "1000x700", "--min", "900x600")

    def state_file(self):
        return Path(self.xdg["XDG_STATE_HOME"]) / "com.vantrel.windowprobe" / "window-state"

    def run_window(self, *, saved=None):
        """Starts the probe with `saved` as the state file's text (None: as the last run left
        it); returns the probe and its window."""
        if saved is not None:
            self.state_file().parent.mkdir(parents=True, exist_ok=True)
            self.state_file().write_bytes(saved if isinstance(saved, bytes) else saved.encode())
        probe = self.probe("--url", self.server.origin + "/keys.html", *self.ARGS)
        wid = probe.window()
        probe.wait_line(r"^log keys loaded$")
        return probe, wid

    def close(self, probe, wid):
        self.keys(wid, "alt+F4")
        self.assertEqual(probe.wait_exit(), 0)

    def test_size_and_maximised_state_carry_over(self):
        # First start: the size the program asks for, and a file once it closes.
        probe, wid = self.run_window()
        wait_until(lambda: self.geometry(wid) == (1000, 700), what="the first size")
        self.assertFalse(self.state_file().exists())
        # Written once a resize has settled, not for every step of it.
        for width, height in ((1100, 750), (1150, 770), (1180, 790), (1200, 800)):
            self.x.run(["xdotool", "windowsize", str(wid), str(width), str(height)])
        wait_until(lambda: self.geometry(wid) == (1200, 800), what="the resize")
        probe.wait_debug(r"window state saved: 1200x800$")
        time.sleep(QUIET)
        self.assertEqual(len([m for m in probe.debug if "window state saved" in m]), 1,
                         probe.debug)
        self.close(probe, wid)
        self.assertEqual(self.state_file().read_text(),
                         "[window]\nwidth=1200\nheight=800\nmaximized=false\n")
        self.assertEqual(self.state_file().stat().st_mode & 0o777, 0o600)
        self.assertEqual(sorted(p.name for p in self.state_file().parent.iterdir()),
                         ["window-state"], "nothing else goes there")

        # The next run opens at that size; maximised there, it opens maximised, and keeps the
        # size to come back to.
        probe, wid = self.run_window()
        wait_until(lambda: self.geometry(wid) == (1200, 800), what="the remembered size")
        # As the title bar's button does: a request to the window manager.
        self.x.run(["wmctrl", "-i", "-r", str(wid), "-b", "add,maximized_vert,maximized_horz"])
        wait_until(lambda: "MAXIMIZED_VERT" in self.window_state(wid), what="maximised")
        wait_until(lambda: "maximized=true" in self.state_file().read_text(),
                   what="the settled state written")
        self.close(probe, wid)
        self.assertEqual(self.state_file().read_text(),
                         "[window]\nwidth=1200\nheight=800\nmaximized=true\n")
        probe, wid = self.run_window()
        wait_until(lambda: "MAXIMIZED_VERT" in self.window_state(wid), what="opens maximised")
        self.close(probe, wid)

    def test_saved_sizes_are_clamped_and_bad_files_ignored(self):
        cases = [
            ("below the minimum", "[window]\nwidth=300\nheight=200\nmaximized=false\n",
             lambda size: size == (900, 600)),
            ("beyond the screen", "[window]\nwidth=5000\nheight=4000\nmaximized=false\n",
             lambda size: 900 <= size[0] <= 1920 and 600 <= size[1] <= 1200),
            ("not a state file", b"\x00\xff[window]\nwidth=1200\n" * 50,
             lambda size: size == (1000, 700)),
        ]
        for what, saved, fits in cases:
            with self.subTest(what):
                probe, wid = self.run_window(saved=saved)
                wait_until(lambda: fits(self.geometry(wid)), what=f"a fitting size ({what}); "
                           f"the window is {self.geometry(wid)}")
                self.close(probe, wid)
        # A pipe where the file should be is not read: the window still opens.
        self.state_file().unlink()
        os.mkfifo(self.state_file())
        probe, wid = self.run_window()
        wait_until(lambda: self.geometry(wid) == (1000, 700), what="the default size")
        probe.send("exit 0")
        self.assertEqual(probe.wait_exit(), 0)



def red_pixels(image, left, top, width, height):
    """How many clearly red pixels a window's image has in a rectangle."""
    return image.count(lambda r, g, b: r > 150 and g < 110 and b < 110, left, top, width, height)


class Spelling(ProbeTest):
    TYPED = "Thiss sentense iz rong "

    def marks(self, wid):
        # The text area: 700 x 200 at (20, 20) of the page, below nothing (the find bar is shut).
        return red_pixels(self.x.image(wid), 20, 20, 700, 200)

    def typed(self, env):
        probe = self.probe("--url", self.server.origin + "/spell.html", "--spell", "user",
                           env=env)
        wid = probe.window()
        probe.wait_line(r"^log spell loaded$")
        self.click(wid, 300, 100)
        # Nothing is read for it until the user types.
        self.assertFalse([m for m in probe.debug if "spell checking" in m])
        self.x.run(["xdotool", "type", "--delay", "20", self.TYPED])
        probe.wait_line(r"^log spell value=" + re.escape(self.TYPED) + "$")
        return probe, wid

    def test_misspelled_words_are_marked_in_the_users_language(self):
        probe, wid = self.typed({"LANGUAGE": "", "LC_ALL": "", "LANG": "en_US.UTF-8"})
        probe.wait_debug(r"spell checking in en_US \(\d+ ms\)$")
        wait_until(lambda: self.marks(wid) > 20, what="red marks under the misspelled words")
        probe.close()

        # A language with no dictionary here: nothing is marked.
        probe, wid = self.typed({"LANGUAGE": "", "LC_ALL": "", "LANG": "xx_XX.UTF-8"})
        probe.wait_debug(r"spell checking off: no dictionary")
        time.sleep(QUIET)
        self.assertEqual(self.marks(wid), 0)



class Clipboard(ProbeTest):
    def test_a_copy_button_fills_the_desktop_clipboard(self):
        probe = self.probe("--url", self.server.origin + "/clipboard.html")
        wid = probe.window()
        probe.wait_line(r"^log clipboard loaded$")
        self.assertIn("log clipboard unasked refused NotAllowedError", probe.lines)
        self.click(wid, 50, 30)  # a real click: the page may write only after one
        probe.wait_line(r"^log clipboard (written|refused)")
        self.assertIn("log clipboard written", probe.lines)
        text = self.x.run(["xclip", "-o", "-selection", "clipboard"])
        self.assertEqual(text, "Invite code: VANTREL-42 ✓")


if __name__ == "__main__":
    unittest.main()
