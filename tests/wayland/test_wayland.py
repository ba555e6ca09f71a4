"""The built program as a native Wayland client of headless sway: its window, its keys, and
activation. On Wayland a window comes forward only with an activation token from a user's
action, so the second launch is started the way a browser starts it, by a stand-in browser
window of ours that takes a token from the compositor for a key press.

sway is told to float the program's window (so that sizes are its own) and never to focus it
when it appears, so the focus it gets comes from an activation request alone.

Run as `test_wayland.py CLASS`; exits 77 with the reason when no sway session can be had here.
"""

import os
import re
import sys
import tempfile
import time
import unittest
import urllib.request
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[0] / "e2e"))

from test_program import DemoService  # noqa: E402  (the stand-in web app, shared with e2e)
import test_program  # noqa: E402
from processes import descendants  # noqa: E402
from waylandsession import WaylandSession, unavailable  # noqa: E402
from xsession import wait_until  # noqa: E402

RECORDER = HERE.parents[0] / "e2e" / "url-recorder"
PROGRAM = os.environ.get("VANTREL_PROGRAM", "vantrel-desktop-wayland")
MODULE_DIR = os.environ.get("VANTREL_MODULE_DIR")  # the GTK platform module's folder
BROWSER = os.environ.get("STAND_IN_BROWSER", "stand-in-browser")
PORT = int(os.environ.get("VANTREL_WAYLAND_PORT", "47614"))
ORIGIN = f"http://127.0.0.1:{PORT}"
# The desktop entry's name is the app_id the window must carry, so that docks find its icon.
DESKTOP_ENTRY = Path(os.environ.get("VANTREL_DESKTOP_ENTRY", "com.vantrel.desktop.desktop"))
APP_ID = DESKTOP_ENTRY.name.removesuffix(".desktop")
BROWSER_ID = "test.stand_in_browser"
TOKEN_VARIABLES = ("XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID")
START_TIMEOUT = 60
TIMEOUT = 20
QUIET = 1.5  # how long "nothing more happens" is watched for

test_program.PORT = PORT  # DemoService listens on the module's port


class WaylandTest(unittest.TestCase):
    def setUp(self):
        self.assertFalse(os.path.exists("/.flatpak-info"), "WebKit would start in portal mode")
        folder = tempfile.TemporaryDirectory(prefix="vantrel-wayland-")
        self.addCleanup(folder.cleanup)
        self.demo = DemoService(Path(folder.name))
        self.addCleanup(self.demo.close)
        self.w = WaylandSession(rules=[
            f'for_window [app_id="{APP_ID}"] floating enable',
            f'no_focus [app_id="{APP_ID}"]',
        ])
        self.w.__enter__()
        self.addCleanup(self.w.close)
        # Where the build is closed to the session's user, copies of what it runs.
        self.program = self.w.reachable(PROGRAM)
        self.program_env = {}
        if self.program != PROGRAM and MODULE_DIR:
            self.program_env["LD_LIBRARY_PATH"] = self.w.reachable(MODULE_DIR)
        self.browser = self.w.reachable(BROWSER)
        self.recorder = self.w.reachable(str(RECORDER))
        self.logs = Path(self.w.home)
        self.recorded_path = self.logs / "recorded.log"
        self.install_recorder()

    def install_recorder(self):
        types = [f"x-scheme-handler/{s}" for s in ("http", "https", "mailto", "tel")]
        xdg = self.w.xdg()
        applications = Path(xdg["XDG_DATA_HOME"]) / "applications"
        applications.mkdir(parents=True, exist_ok=True)
        (applications / "test-recorder.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=URL Recorder (test)\n"
            f"Exec={self.recorder} {self.recorded_path} %u\nNoDisplay=true\n"
            "MimeType=" + "".join(f"{t};" for t in types) + "\n")
        (Path(xdg["XDG_CONFIG_HOME"]) / "mimeapps.list").write_text(
            "[Default Applications]\n" + "".join(f"{t}=test-recorder.desktop\n" for t in types))
        self.w.own(xdg["XDG_DATA_HOME"])
        self.w.own(xdg["XDG_CONFIG_HOME"])

    def recorded(self):
        if not self.recorded_path.exists():
            return []
        return self.recorded_path.read_text(encoding="utf-8").splitlines()

    # The program ---------------------------------------------------------------------------------
    def log(self, name):
        log = open(self.logs / name, "ab")
        self.addCleanup(log.close)
        return log

    def start(self, env=None):
        """Starts the program directly; returns it with the dashboard's load event."""
        loads = len(self.demo.events("loaded"))
        log = self.log("program.log")
        proc = self.w.spawn([self.program], env={**self.program_env, **(env or {})}, stdout=log,
                            stderr=log)
        self.w.wait_for_view(APP_ID, timeout=START_TIMEOUT)
        page = self.demo.wait_for("loaded", after=loads, timeout=START_TIMEOUT)
        self.assertEqual(page["page"]["path"], "/dashboard")
        return proc, page

    def size(self):
        rect = self.w.view(APP_ID)["window_rect"]
        return rect["width"], rect["height"]

    # The stand-in browser ------------------------------------------------------------------------
    def browse(self, mode, *uris):
        """Opens a stand-in browser window that launches the program with `uris` on a key press,
        with a token as `mode` says (context, variable, none); it takes the focus."""
        out = self.logs / f"browser-{len(list(self.logs.glob('browser-*')))}.log"
        with open(out, "wb") as stdout:
            proc = self.w.spawn([self.browser, mode, self.program, *uris], env=self.program_env,
                                stdout=stdout, stderr=self.log("browser.stderr"))
        self.w.wait_for_view(BROWSER_ID)
        wait_until(lambda: self.w.focused() == BROWSER_ID, what="the stand-in browser focused")
        return proc, out

    def launch_from(self, browser):
        """A key press in the browser, which launches the program; returns the launch's pid and
        the browser's report as soon as it has started."""
        _, out = browser
        self.w.press("Return")
        lines = wait_until(lambda: re.findall(r"(?m)^(\w+) (-?\d+)$", out.read_text()),
                           what="the browser to launch the program")
        self.assertEqual(lines[0][0], "launched")
        pid = int(lines[0][1])
        self.w.adopt(pid)
        return pid, out

    def second_launch_from(self, browser):
        pid, out = self.launch_from(browser)
        exited = wait_until(lambda: re.search(r"(?m)^exited (-?\d+)$", out.read_text()),
                            what="the second launch to exit")
        self.assertEqual(exited.group(1), "0", "the second launch did not exit with status 0")
        return pid

    def close_browser(self, browser):
        self.w.stop(browser[0])
        wait_until(lambda: self.w.view(BROWSER_ID) is None, what="the browser window to close")

    def assert_keeps_focus(self, app_id):
        time.sleep(QUIET)
        self.assertEqual(self.w.focused(), app_id)

    def quit_with_keys(self, proc):
        self.w.focus(APP_ID)
        self.w.press("q", modifiers=["ctrl"])
        self.assertEqual(proc.wait(timeout=TIMEOUT), 0)
        wait_until(lambda: self.w.view(APP_ID) is None, what="the window to go")


class Window(WaylandTest):
    def test_native_window_size_and_keys(self):
        # Each protocol request the program makes is logged, to see what sway has no state for.
        proc, page = self.start(env={"WAYLAND_DEBUG": "client"})
        view = self.w.view(APP_ID)  # found by the desktop entry's name
        self.assertEqual(view["shell"], "xdg_shell")  # a native client, not through Xwayland
        self.assertEqual(view["name"], "Vantrel")
        self.assertIn(f"StartupWMClass={APP_ID}\n", DESKTOP_ENTRY.read_text())
        self.assertEqual(self.size(), (1360, 860))
        self.assertEqual(page["page"]["inner"], [1360, 860])

        # The minimum size holds against the compositor's resize.
        self.w.command(f'[app_id="{APP_ID}"] resize set 400 300')
        wait_until(lambda: self.size() == (900, 600), what="the window at its minimum size")

        self.w.focus(APP_ID)
        self.w.press("F11")
        wait_until(lambda: self.w.view(APP_ID)["fullscreen_mode"] == 1, what="full screen")
        self.w.press("F11")
        wait_until(lambda: self.w.view(APP_ID)["fullscreen_mode"] == 0, what="full screen left")

        # sway keeps no minimised state: Ctrl+M can only be seen as the request it makes.
        log = self.logs / "program.log"
        minimize = re.compile(rb"xdg_toplevel@\d+\.set_minimized\(\)")
        self.assertIsNone(minimize.search(log.read_bytes()))
        self.w.press("m", modifiers=["ctrl"])
        wait_until(lambda: minimize.search(log.read_bytes()), what="the minimise request")

        self.w.press("w", modifiers=["ctrl"])
        self.assertEqual(proc.wait(timeout=TIMEOUT), 0)
        self.assertIsNone(self.w.view(APP_ID))

        proc, _ = self.start()
        self.quit_with_keys(proc)


class Activation(WaylandTest):
    def test_a_second_launch_comes_forward_only_with_a_token(self):
        proc, _ = self.start()
        # None first and again after a token: no token may linger in the instance.
        for mode, comes_forward in (("none", False), ("context", True), ("none", False),
                                    ("variable", True)):
            with self.subTest(mode=mode):
                browser = self.browse(mode)
                try:
                    self.second_launch_from(browser)
                    if comes_forward:
                        wait_until(lambda: self.w.focused() == APP_ID, what="the window focused")
                    else:
                        self.assert_keeps_focus(BROWSER_ID)
                finally:
                    self.close_browser(browser)
        self.quit_with_keys(proc)

    def test_a_first_launch_comes_forward_with_its_token_and_passes_none_on(self):
        for mode, comes_forward in (("none", False), ("variable", True), ("context", True)):
            with self.subTest(mode=mode):
                browser = self.browse(mode)
                try:
                    pid, _ = self.launch_from(browser)
                    self.w.wait_for_view(APP_ID, timeout=START_TIMEOUT)
                    if comes_forward:
                        wait_until(lambda: self.w.focused() == APP_ID, what="the window focused")
                    else:
                        self.assert_keeps_focus(BROWSER_ID)
                    # The web engine's processes were started after the token was taken out.
                    helpers = wait_until(lambda: descendants(pid),
                                         what="the web engine's processes")
                    for helper in helpers:
                        leaked = [name for name in TOKEN_VARIABLES if name in environment(helper)]
                        self.assertEqual(leaked, [], f"process {helper} inherited the token")
                finally:
                    self.close_browser(browser)
                    if self.w.view(APP_ID):
                        self.w.focus(APP_ID)
                        self.w.press("q", modifiers=["ctrl"])
                        wait_until(lambda: self.w.view(APP_ID) is None, what="the window to go")


class SignIn(WaylandTest):
    def test_a_forwarded_return_link_completes_and_comes_forward(self):
        proc, page = self.start()
        self.assertFalse(page["signed_in"])

        # "Sign in with Google", from the keyboard: Tab through the links to it, then Return.
        self.w.focus(APP_ID)
        # Links take the focus in document order, which is reading order on the dashboard.
        order = sorted(page["page"]["links"], key=lambda k: page["page"]["links"][k][1::-1])
        tabs = order.index("google") + 1
        self.w.press(*["Tab"] * tabs, "Return")
        start = wait_until(self.recorded, what="the sign-in start at the browser")[0]
        self.assertRegex(start, "^" + re.escape(ORIGIN + "/api/auth/oauth/google/start?desktop="))
        with urllib.request.urlopen(start, timeout=TIMEOUT) as answer:
            body = answer.read().decode("utf-8")
        link = re.search(r'href="(vantrel://auth\?code=[^"]+)"', body).group(1)

        # The user follows the link in the browser, which has the focus.
        exchanges = len(self.demo.events("exchange"))
        loads = len(self.demo.events("loaded"))
        browser = self.browse("context", link)
        self.second_launch_from(browser)
        self.assertTrue(self.demo.wait_for("exchange", after=exchanges)["accepted"])
        self.assertTrue(self.demo.wait_for("loaded", after=loads)["signed_in"])
        wait_until(lambda: self.w.focused() == APP_ID, what="the window focused")
        self.close_browser(browser)
        self.quit_with_keys(proc)

        # The session cookie was kept on disk.
        proc, page = self.start()
        self.assertTrue(page["signed_in"])
        self.quit_with_keys(proc)


def environment(pid):
    """Names in a process's initial environment."""
    try:
        with open(f"/proc/{pid}/environ", "rb") as env:
            return {item.split(b"=", 1)[0].decode() for item in env.read().split(b"\0") if item}
    except OSError:
        return set()


if __name__ == "__main__":
    reason = unavailable()
    if reason:
        print(f"skipped: no Wayland session here: {reason}")
        sys.exit(77)
    unittest.main()
