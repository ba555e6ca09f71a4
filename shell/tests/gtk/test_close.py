"""Window tests of how the window closes and what it asks: the page's question before it is
left, a download running when the user closes or quits, device prompts, and the page's own
dialogs. The window probe on a private X display with openbox, acted on with xdotool."""

import os
import re
import sys
import threading
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[3] / "tests" / "support"))
from loopback import QuietHandler, serve  # noqa: E402
from xsession import wait_until  # noqa: E402
from test_window import PAGES, QUIET, DesktopTest, ProbeTest  # noqa: E402

PRODUCT = "Probe"  # the probe's product name, which every dialog of the window bears
SLOW_START = b"x" * 65536


class SlowServer:
    """Serves pages/ on 127.0.0.1, and /download/slow.bin: its first bytes, then nothing more
    until the test ends, so that the download stays in progress."""

    def __init__(self):
        self.requests = []
        self.release = threading.Event()
        server = self

        class Handler(QuietHandler):
            def do_GET(self):
                server.requests.append(self.path)
                path = self.path.split("?", 1)[0]
                if path == "/download/slow.bin":
                    self.send_response(200)
                    self.send_header("Content-Type", "application/octet-stream")
                    self.send_header("Content-Disposition", 'attachment; filename="slow.bin"')
                    self.send_header("Content-Length", str(len(SLOW_START) * 100))
                    self.end_headers()
                    self.wfile.write(SLOW_START)
                    self.wfile.flush()
                    server.release.wait(120)
                    self.close_connection = True
                    return
                self.send_page(PAGES, path)

        self.httpd, self.origin = serve(Handler)

    def paths(self):
        return list(self.requests)

    def close(self):
        self.release.set()
        self.httpd.shutdown()
        self.httpd.server_close()


class DialogMixin:
    """The window's own dialogs: titled with the product's name, transient for the window, with
    their answers in one row of equal buttons along the bottom."""

    product = PRODUCT

    def dialogs(self, wid):
        return [w for w in self.x.windows(name=f"^{re.escape(self.product)}$")
                if f"window id # {wid:#x}" in self.x.prop(w, "WM_TRANSIENT_FOR")]

    def dialog(self, wid, what):
        return wait_until(lambda: self.dialogs(wid), timeout=30, what=f"a dialog ({what})")[0]

    def answer(self, dialog, index, count):
        """Clicks answer `index` of `count`, as the user would."""
        width, height = self.geometry(dialog)
        self.x.run(["xdotool", "windowactivate", "--sync", str(dialog)], check=False)
        x = width * (2 * index + 1) // (2 * count)
        self.click(dialog, x, height - 30)

    def no_dialog_for_a_while(self, wid):
        deadline = time.monotonic() + QUIET
        while time.monotonic() < deadline:
            self.assertEqual(self.dialogs(wid), [], "a dialog came up")
            time.sleep(0.1)

    def gone(self, wid):
        wait_until(lambda: not self.dialogs(wid), what="the dialog to go")


class Close(DialogMixin, ProbeTest):
    def typed_into_unload(self, text):
        """The probe on the page that asks before it is left, with `text` typed into its field;
        returns the probe and its window."""
        probe = self.probe("--url", self.server.origin + "/unload.html")
        wid = probe.window()
        probe.wait_line(r"^log unload loaded$")
        self.click(wid, 100, 25)
        self.x.run(["xdotool", "type", "--delay", "20", text])
        probe.wait_line(rf"^log unload value={text}$")
        return probe, wid

    def test_stay_keeps_the_page_and_leave_closes_with_status_zero(self):
        probe, wid = self.typed_into_unload("abc")

        # Ctrl+W, Ctrl+Q and the window manager's close (the close button): each asks the page,
        # and "Stay" keeps the window with the page and its text as they were.
        typed = "abc"
        for how, letter in (("ctrl+w", "d"), ("ctrl+q", "e"), ("alt+F4", "f")):
            self.keys(wid, how)
            dialog = self.dialog(wid, how)
            self.assertIn("_NET_WM_WINDOW_TYPE_DIALOG", self.x.prop(dialog, "_NET_WM_WINDOW_TYPE"))
            self.answer(dialog, 0, 2)  # Stay
            self.gone(wid)
            self.assertIsNone(probe.proc.poll(), f"the program ended after Stay ({how})")
            self.click(wid, 400, 25)
            self.x.run(["xdotool", "key", "End", letter])
            typed += letter
            probe.wait_line(rf"^log unload value={typed}$")
        self.assertEqual(self.server.paths().count("/unload.html"), 1, "the page was reloaded")

        self.keys(wid, "ctrl+q")
        self.answer(self.dialog(wid, "the last Ctrl+Q"), 1, 2)  # Leave
        self.assertEqual(probe.wait_exit(), 0)
        self.assertIn("exit 0", probe.lines)

    def test_leave_on_the_close_button(self):
        probe, wid = self.typed_into_unload("x")
        self.keys(wid, "alt+F4")
        self.answer(self.dialog(wid, "the close button"), 1, 2)
        self.assertEqual(probe.wait_exit(), 0)


class QuitDuringDownload(DialogMixin, DesktopTest):
    def setUp(self):
        super().setUp()
        self.server.close()
        self.server = SlowServer()
        self.addCleanup(self.server.close)

    def test_keep_open_then_quit_and_cancel_leaves_no_file(self):
        folder = self.home / "Downloads here"
        (Path(self.xdg["XDG_CONFIG_HOME"]) / "user-dirs.dirs").write_text(
            f'XDG_DOWNLOAD_DIR="{folder}"\n')
        folder.mkdir()
        (folder / "mine.txt").write_bytes(b"the user's own file")
        probe = self.probe_with_services("--url", self.server.origin + "/slow-download.html")
        wid = probe.window()
        probe.wait_line(r"^log slow-download loaded$")
        self.click(wid, 30, 30)
        wait_until(lambda: len(list(folder.iterdir())) > 1, what="the download to start")

        # Closing asks; keeping Vantrel open keeps the window and the download.
        self.keys(wid, "ctrl+w")
        self.answer(self.dialog(wid, "Ctrl+W during a download"), 0, 2)
        self.gone(wid)
        self.assertIsNone(probe.proc.poll(), "the program ended after Keep open")
        deadline = time.monotonic() + QUIET
        while time.monotonic() < deadline:
            self.assertGreater(len(list(folder.iterdir())), 1, "the download went")
            time.sleep(0.1)

        # Quitting asks the same; cancelling ends with status 0 and leaves nothing of it.
        self.keys(wid, "ctrl+q")
        self.answer(self.dialog(wid, "Ctrl+Q during a download"), 1, 2)
        self.assertEqual(probe.wait_exit(), 0)
        self.assertEqual(sorted(p.name for p in folder.iterdir()), ["mine.txt"])
        self.assertEqual((folder / "mine.txt").read_bytes(), b"the user's own file")
        self.assertEqual(self.calls("Notify"), [], "a cancelled download is not a failure")


class DevicePrompt(DialogMixin, ProbeTest):
    def foreign_origin(self):
        return self.server.origin.replace("127.0.0.1", "localhost")

    def test_allow_holds_for_the_run_and_a_request_meanwhile_waits(self):
        # A frame of the page's own origin asks too, while the prompt for the page is open.
        probe = self.probe("--url", f"{self.server.origin}/geo.html?both=1&frame={self.server.origin}",
                           "--device-origin", self.server.origin)
        wid = probe.window()
        probe.wait_line(r"^log geo loaded$")
        probe.wait_line(r"^log geo frame loaded$")
        self.click(wid, 400, 100)
        self.answer(self.dialog(wid, "the location prompt"), 1, 2)  # Allow
        self.gone(wid)
        # No location service runs here: allowed, the page learns that there is no position,
        # not that it was refused (code 1). The frame's request had the same answer, unasked.
        answers = r"^log (frame )?geo (position|error code=\d)$"
        wait_until(lambda: len(probe.matching(answers)) == 2, what="both answers")
        self.no_dialog_for_a_while(wid)
        self.click(wid, 400, 100)
        wait_until(lambda: len(probe.matching(answers)) == 4, what="the second answers")
        self.assertEqual(probe.matching(r"geo error code=1$"), [])
        self.no_dialog_for_a_while(wid)

    def test_deny_holds_and_other_origins_and_frames_get_no_prompt(self):
        probe = self.probe("--url", f"{self.server.origin}/geo.html?frame={self.foreign_origin()}",
                           "--device-origin", self.server.origin)
        wid = probe.window()
        probe.wait_line(r"^log geo frame loaded$")
        self.click(wid, 400, 400)  # the frame's button
        probe.wait_line(r"^log frame geo error code=1$")
        self.no_dialog_for_a_while(wid)

        self.click(wid, 400, 100)
        self.answer(self.dialog(wid, "the location prompt"), 0, 2)  # Deny
        probe.wait_line(r"^log geo error code=1$")
        self.click(wid, 400, 100)
        wait_until(lambda: len(probe.matching(r"^log geo error code=1$")) == 2,
                   what="the second refusal")
        self.no_dialog_for_a_while(wid)

    def test_a_frame_the_page_delegates_to_and_an_origin_not_named(self):
        # (page, the origin that may ask, where to click, what the page is told)
        cases = ((f"/geo.html?allow=1&frame={self.foreign_origin()}", self.server.origin, 400,
                  "frame geo error code=1"),
                 ("/geo.html", self.foreign_origin(), 100, "geo error code=1"))
        for number, (page, named, y, told) in enumerate(cases):
            with self.subTest(page=page, named=named):
                title = f"Device Case {number}"
                probe = self.probe("--url", self.server.origin + page, "--device-origin", named,
                                   title=title)
                try:
                    wid = probe.window()
                    probe.wait_line(r"^log geo loaded$")
                    if "frame" in page:
                        probe.wait_line(r"^log geo frame loaded$")
                    self.click(wid, 400, y)
                    probe.wait_line(rf"^log {re.escape(told)}$")
                    self.no_dialog_for_a_while(wid)
                finally:
                    probe.close()

    def test_closing_the_window_answers_deny(self):
        probe = self.probe("--url", self.server.origin + "/geo.html",
                           "--device-origin", self.server.origin)
        wid = probe.window()
        probe.wait_line(r"^log geo loaded$")
        self.click(wid, 400, 100)
        self.dialog(wid, "the location prompt")
        probe.send("close")
        self.assertEqual(probe.wait_exit(), 0)


class ScriptDialogs(DialogMixin, ProbeTest):
    product = "Named In The Options"  # rather than the application's

    def test_alert_confirm_and_prompt_bear_the_product_name(self):
        probe = self.probe("--url", self.server.origin + "/dialogs.html", "--size", "900x600",
                           "--product", self.product)
        wid = probe.window()
        probe.wait_line(r"^log dialogs loaded$")
        # (button of the page, answer, answers, typed text, what the page is told)
        cases = (
            (150, 0, 1, None, "alert returned"),
            (450, 1, 2, None, "confirm true"),
            (450, 0, 2, None, "confirm false"),
            (750, 1, 2, "xyz", 'prompt "xyz"'),
            (750, 1, 2, None, 'prompt "abc"'),
            (750, 0, 2, "ignored", "prompt null"),
        )
        for x, answer, count, typed, told in cases:
            with self.subTest(told=told, typed=typed):
                before = len(probe.matching(r"^log dialogs (alert|confirm|prompt) "))
                self.click(wid, x, 50)
                dialog = self.dialog(wid, told)
                self.assertNotIn(f"log dialogs {told}", probe.lines[-1:], "the page did not wait")
                if typed is not None:
                    self.x.run(["xdotool", "windowactivate", "--sync", str(dialog)], check=False)
                    self.x.run(["xdotool", "key", "ctrl+a"])
                    self.x.run(["xdotool", "type", "--delay", "20", typed])
                self.answer(dialog, answer, count)
                self.gone(wid)
                wait_until(lambda: len(probe.matching(r"^log dialogs (alert|confirm|prompt) "))
                           > before, what=told)
                self.assertEqual(probe.lines[-1], f"log dialogs {told}")
        self.assertEqual(self.x.windows(name="^JavaScript"), [])


if __name__ == "__main__":
    unittest.main()
