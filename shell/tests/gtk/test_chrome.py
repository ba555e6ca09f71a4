"""Window tests of the window's own chrome: the header bar and its menu, the keyboard shortcuts
window, what lies over the page (the hovered link's address, the zoom level, the progress bar),
the link context menu, the error page's "Try again", Print to File's suggested name, and the
program's exit without a display. The window probe on a private X display with openbox, driven
with xdotool."""

import json
import os
import re
import socket
import subprocess
import tempfile
import threading
import time
import unittest
from pathlib import Path

from loopback import QuietHandler, serve
from test_window import PAGES, START_TIMEOUT, ProbeTest
from xsession import wait_until

PROGRAM = os.environ.get("VANTREL_DESKTOP", "vantrel-desktop")
ERROR_PAGE = Path(__file__).resolve().parents[2] / "src" / "gtk" / "page" / "error-page.html"
SLOW = 1.5  # seconds the slow server holds a page back: well past the progress bar's delay

# Where the menu's items are in its popover, from the popover's top left corner (GTK's default
# theme under Xvfb; the popover is 221 x 349). The zoom row is three buttons side by side.
MENU_ITEMS = {
    "Find": (60, 33),
    "Zoom out": (20, 81), "Zoom reset": (104, 81), "Zoom in": (172, 81),
    "Print": (60, 129), "Reload": (60, 159), "Copy Page Address": (60, 189),
    "Open Page in Browser": (60, 219),
    "Keyboard Shortcuts": (60, 262), "About": (60, 292), "Quit": (60, 322),
}


class SlowServer:
    """Serves the fixture pages on 127.0.0.1, each after SLOW seconds."""

    def __init__(self):
        class Handler(QuietHandler):
            def do_GET(self):
                time.sleep(SLOW)
                self.send_body((PAGES / "chrome.html").read_bytes())

        self.httpd, self.origin = serve(Handler)

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def dark_pixels(image, left, top, width, height):
    """How many pixels of a window's image in a rectangle are darker than a light grey: text, or
    GTK's on-screen-display grey over the white page."""
    return image.count(lambda r, g, b: r < 160 and g < 160 and b < 160, left, top, width, height)


class ChromeTest(ProbeTest):
    def chrome_probe(self, *args, **kwargs):
        probe = self.probe("--url", self.server.origin + "/chrome.html", "--chrome", "header-bar",
                           *args, **kwargs)
        wid = probe.window()
        probe.wait_line(r"^log chrome inner ")
        return probe, wid

    def shot(self, wid):
        return self.x.image(wid)

    def popups(self):
        """The override-redirect windows on the screen (popovers, menus), as {id: (x, y)}."""
        found = {}
        tree = self.x.run(["xwininfo", "-root", "-children"])
        for wid in re.findall(r"^\s+(0x[0-9a-f]+) ", tree, re.M):
            info = self.x.run(["xwininfo", "-id", wid], check=False)
            if "Override Redirect State: yes" in info and "IsViewable" in info:
                x = int(re.search(r"Absolute upper-left X:\s+(-?\d+)", info).group(1))
                y = int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", info).group(1))
                found[wid] = (x, y)
        return found

    def new_popup(self, before, what):
        return wait_until(lambda: next((at for wid, at in self.popups().items()
                                        if wid not in before), None), what=what)

    def menu_button(self, wid):
        width, _ = self.geometry(wid)
        # Left of the window's three buttons, in the header bar.
        return width - 155, 27

    def choose(self, wid, item):
        """Clicks the menu button, then the item in the popover, as a user does."""
        before = self.popups()
        self.x.run(["xdotool", "windowactivate", "--sync", str(wid)], check=False)
        x, y = self.menu_button(wid)
        self.click(wid, x, y)
        left, top = self.new_popup(before, "the menu's popover")
        time.sleep(0.3)  # its first frame
        dx, dy = MENU_ITEMS[item]
        self.x.run(["xdotool", "mousemove", str(left + dx), str(top + dy), "click", "1"])
        wait_until(lambda: all(wid in before for wid in self.popups()),
                   what=f"the popover to close after {item}")

    def wait_window(self, name):
        return self.x.wait_for_window(name=f"^{re.escape(name)}$", timeout=30)

    def close_dialog(self, dialog, name):
        self.x.run(["xdotool", "windowactivate", "--sync", str(dialog)], check=False)
        self.x.run(["xdotool", "key", "Escape"])
        wait_until(lambda: not self.x.windows(name=f"^{re.escape(name)}$"),
                   what=f"{name} to close")


class HeaderBar(ChromeTest):
    def test_the_page_keeps_its_size_below_the_header_bar(self):
        probe, wid = self.chrome_probe("--size", "1000x700", "--min", "900x600")
        self.assertIn("log chrome inner 1000x700", probe.lines)
        self.assertIn('"Window Probe"', self.x.prop(wid, "_NET_WM_NAME"))
        width, height = self.geometry(wid)
        frame = (width - 1000, height - 700)
        self.assertGreater(frame[1], 30, "a header bar above the page")
        # The minimum is the page's too: the window's is larger by the same frame.
        hints = self.x.prop(wid, "WM_NORMAL_HINTS")
        minimum = re.search(r"minimum size: (\d+) by (\d+)", hints)
        self.assertEqual((int(minimum.group(1)) - frame[0], int(minimum.group(2)) - frame[1]),
                         (900, 600))
        # The header bar's title is the window's, drawn at its middle: dark text on its light
        # grey, none where the page is white.
        self.assertGreater(dark_pixels(self.shot(wid), width // 2 - 60, 10, 120, 30), 20)

    def test_no_menu_is_made_before_it_opens(self):
        probe, wid = self.chrome_probe()
        self.keys(wid, "ctrl+plus")  # a window key, which needs no menu
        probe.wait_debug(r"zoom: 110 %$")
        time.sleep(0.5)
        self.assertFalse([m for m in probe.debug if "primary menu: made" in m])
        self.choose(wid, "Zoom reset")
        probe.wait_debug(r"primary menu: made$")
        probe.wait_debug(r"zoom: 100 %$")


    def zoom_row_pixels(self, wid):
        """The zoom row's middle button as the menu shows it, as raw pixels."""
        before = self.popups()
        self.x.run(["xdotool", "windowactivate", "--sync", str(wid)], check=False)
        self.click(wid, *self.menu_button(wid))
        self.new_popup(before, "the menu's popover")
        popup = next(w for w in self.popups() if w not in before)
        time.sleep(1)  # its first frames
        image = self.x.image(popup)
        self.x.run(["xdotool", "key", "Escape"])
        wait_until(lambda: all(w in before for w in self.popups()), what="the popover to close")
        x, y = MENU_ITEMS["Zoom reset"]
        return image.bytes(x - 30, y - 10, 60, 20)

    def test_the_zoom_row_shows_the_level(self):
        probe, wid = self.chrome_probe()
        at_100 = self.zoom_row_pixels(wid)
        self.keys(wid, "ctrl+plus")
        probe.wait_debug(r"zoom: 110 %$")
        at_110 = self.zoom_row_pixels(wid)
        self.assertNotEqual(at_110, at_100, "the level in the row did not change")
        self.keys(wid, "ctrl+0")
        probe.wait_debug(r"zoom: 100 %$")
        self.assertEqual(self.zoom_row_pixels(wid), at_100)


class Menu(ChromeTest):
    def test_each_item_does_what_it_says(self):
        probe, wid = self.chrome_probe()
        page = self.server.origin + "/chrome.html"

        self.choose(wid, "Zoom in")
        probe.wait_debug(r"zoom: 110 %$")
        self.choose(wid, "Zoom in")
        probe.wait_debug(r"zoom: 125 %$")
        self.choose(wid, "Zoom out")
        seen = len(probe.debug)
        probe.wait_debug(r"zoom: 110 %$", after=seen - 1)
        self.choose(wid, "Zoom reset")
        probe.wait_debug(r"zoom: 100 %$")

        # Find opens the bar with the focus in it: typing searches the page.
        self.choose(wid, "Find")
        time.sleep(0.3)
        self.x.run(["xdotool", "type", "--delay", "50", "link with"])
        probe.wait_debug(r"find bar: 1 match$")
        self.x.run(["xdotool", "key", "Escape"])
        probe.wait_debug(r"find bar: closed$")

        loads = self.server.paths().count("/chrome.html")
        self.choose(wid, "Reload")
        wait_until(lambda: self.server.paths().count("/chrome.html") == loads + 1,
                   what="the page to be asked for again")

        self.choose(wid, "Copy Page Address")
        wait_until(lambda: self.x.run(["xclip", "-o", "-selection", "clipboard"],
                                      check=False) == page, what="the address on the clipboard")

        # Through the new-window handler, where every link to another program goes.
        self.choose(wid, "Open Page in Browser")
        probe.wait_line(r"^new-window " + re.escape(page) + "$")

        self.choose(wid, "Keyboard Shortcuts")
        self.close_dialog(self.wait_window("Keyboard Shortcuts"), "Keyboard Shortcuts")

        self.choose(wid, "About")
        about = self.wait_window("About Probe")
        self.assertIn(f"window id # {wid:#x}", self.x.prop(about, "WM_TRANSIENT_FOR"))
        self.close_dialog(about, "About Probe")

        self.choose(wid, "Print")
        wait_until(lambda: self.x.windows(name="^Print$"), what="the print dialog")
        self.x.run(["xdotool", "key", "Escape"])
        probe.wait_debug(r"print: cancelled$")

        self.choose(wid, "Quit")
        self.assertEqual(probe.wait_exit(), 0)


class Shortcuts(ChromeTest):
    def test_ctrl_question_and_f1_open_the_list_with_or_without_a_header_bar(self):
        for chrome in (["--chrome", "header-bar"], []):
            with self.subTest(chrome=chrome or "none"):
                probe = self.probe("--url", self.server.origin + "/chrome.html", *chrome)
                wid = probe.window()
                probe.wait_line(r"^log chrome inner ")
                for keys in ("ctrl+question", "F1"):
                    self.keys(wid, keys)
                    shortcuts = self.wait_window("Keyboard Shortcuts")
                    self.assertIn(f"window id # {wid:#x}",
                                  self.x.prop(shortcuts, "WM_TRANSIENT_FOR"))
                    # Asked again while open: still one.
                    self.keys(wid, keys)
                    time.sleep(0.5)
                    self.assertEqual(len(self.x.windows(name="^Keyboard Shortcuts$")), 1)
                    self.close_dialog(shortcuts, "Keyboard Shortcuts")
                probe.close()


class Overlays(ChromeTest):
    def test_hovering_a_link_shows_its_address_bottom_left(self):
        probe, wid = self.chrome_probe("--size", "1000x700")
        width, height = self.geometry(wid)
        corner = (0, height - 40, 500, 40)  # where the address shows, over the white page
        blank = dark_pixels(self.shot(wid), *corner)

        def move(x, y):
            self.x.run(["xdotool", "mousemove", "--window", str(wid), str(x), str(y)])

        move(100, 110)  # the link with an address (40 px below the header bar's 46)
        probe.wait_debug(r"page: link address shown$")
        wait_until(lambda: dark_pixels(self.shot(wid), *corner) > blank + 500,
                   what="the address at the bottom left")

        move(100, 210)  # an anchor with no address
        probe.wait_debug(r"page: link address hidden$")
        wait_until(lambda: dark_pixels(self.shot(wid), *corner) <= blank, what="the address to go")
        shown = len([m for m in probe.debug if "address shown" in m])
        move(100, 310)  # plain text
        move(120, 215)  # back over the bare anchor
        time.sleep(0.5)
        self.assertEqual(len([m for m in probe.debug if "address shown" in m]), shown)
        self.assertLessEqual(dark_pixels(self.shot(wid), *corner), blank)

    def test_the_zoom_level_shows_over_the_page_for_a_moment(self):
        probe, wid = self.chrome_probe("--size", "1000x700")
        width, height = self.geometry(wid)
        middle = (width // 2 - 60, height // 2, 120, 60)
        blank = dark_pixels(self.shot(wid), *middle)
        self.keys(wid, "ctrl+plus")
        probe.wait_debug(r"zoom: 110 %$")
        wait_until(lambda: dark_pixels(self.shot(wid), *middle) > blank + 500,
                   what="the zoom level")
        wait_until(lambda: dark_pixels(self.shot(wid), *middle) <= blank, timeout=10,
                   what="the zoom level to go")

    def test_a_progress_bar_for_slow_loads_after_the_first_only(self):
        slow = SlowServer()
        self.addCleanup(slow.close)
        probe, wid = self.chrome_probe()
        # Fast reloads show none.
        for _ in range(3):
            loads = self.server.paths().count("/chrome.html")
            self.keys(wid, "F5")
            wait_until(lambda: self.server.paths().count("/chrome.html") > loads,
                       what="a reload")
            probe.wait_line(r"^log chrome loaded ")
        time.sleep(0.5)
        self.assertFalse([m for m in probe.debug if "progress shown" in m])

        probe.send(f"navigate {slow.origin}/chrome.html?slow")
        shown = probe.wait_debug(r"page: loading, progress shown$", timeout=SLOW * 10)
        probe.wait_line(r"^log chrome loaded \?slow$")
        hidden = probe.wait_debug(r"page: loaded, progress hidden$")
        self.assertLess(probe.debug.index(shown), probe.debug.index(hidden))


class LinkMenu(ChromeTest):
    def test_open_link_in_browser_goes_to_the_new_window_handler(self):
        probe, wid = self.chrome_probe()
        before = self.popups()
        self.x.run(["xdotool", "mousemove", "--window", str(wid), "100", "110", "click", "3"])
        left, top = self.new_popup(before, "the link's context menu")
        time.sleep(0.3)
        # Its first item, where WebKit put "Open Link in New Window".
        self.x.run(["xdotool", "mousemove", str(left + 40), str(top + 20), "click", "1"])
        probe.wait_debug(r"context menu: link to the browser$")
        probe.wait_line(r"^new-window " + re.escape(self.server.origin) + r"/chrome\.html\?linked$")
        time.sleep(0.5)
        self.assertNotIn("/chrome.html?linked", self.server.paths(), "nothing loaded in the window")
        self.assertEqual(len(self.x.windows(name=".")), 1)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class ErrorPage(ChromeTest):
    def test_try_again_says_it_is_trying_and_when_the_next_try_comes(self):
        port = free_port()
        probe = self.probe("--url", f"http://127.0.0.1:{port}/", "--report-documents", "yes",
                           "--watch-try-state", "yes", "--load-timeout", "3")
        wid = probe.window()
        probe.wait_line(r"^log try-state Try again\|Trying again in 2 seconds\.$",
                        timeout=START_TIMEOUT)
        # It counts down, tries by itself, fails again and waits longer.
        probe.wait_line(r"^log try-state Try again\|Trying again in 1 second\.$")
        probe.wait_line(r"^log try-state Trying…\|$")
        probe.wait_line(r"^log try-state Try again\|Trying again in 4 seconds\.$")

        # A server that takes the connection and never answers: "Try again" stays busy until
        # the load gives up.
        silent = socket.create_server(("127.0.0.1", port))
        self.addCleanup(silent.close)
        held = []
        threading.Thread(target=lambda: held.append(silent.accept()), daemon=True).start()
        shown = json.loads(probe.matching(r"^log document ")[-1][len("log document "):])
        tried = len(probe.matching(r"^log try-state Trying…"))
        self.click(wid, int(shown["button"][0]), int(shown["button"][1]))
        wait_until(lambda: len(probe.matching(r"^log try-state Trying…")) > tried,
                   what="Trying… after the click")
        wait_until(lambda: held, what="the connection")
        page = probe.wait_line(r'^log document .*"title":"Not responding"', timeout=15)
        self.assertRegex(page, r"Trying again in \d+ seconds?\.")
        for conn, _ in held:
            conn.close()

    def test_the_button_meets_wcag_aa_in_both_colour_schemes(self):
        css = ERROR_PAGE.read_text()
        light = dict(re.findall(r"--([a-z-]+): (#[0-9a-f]{6})", css.split("@media")[0]))
        dark = {**light, **dict(re.findall(r"--([a-z-]+): (#[0-9a-f]{6})",
                                           css.split("@media")[1].split("}")[0]))}
        self.assertNotEqual(light["accent"], dark["accent"])

        def luminance(colour):
            def channel(c):
                c /= 255
                return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
            r, g, b = (int(colour[i:i + 2], 16) for i in (1, 3, 5))
            return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b)

        def ratio(a, b):
            high, low = sorted((luminance(a), luminance(b)), reverse=True)
            return (high + 0.05) / (low + 0.05)

        for scheme, colours in (("light", light), ("dark", dark)):
            with self.subTest(scheme=scheme):
                self.assertGreaterEqual(ratio(colours["on-accent"], colours["accent"]), 4.5)
                self.assertGreaterEqual(ratio(colours["muted"], colours["paper"]), 4.5)
                self.assertGreaterEqual(ratio(colours["ink"], colours["paper"]), 4.5)
        # The ratios the page's comment states.
        self.assertEqual(round(ratio(light["on-accent"], light["accent"]), 2), 6.24)
        self.assertEqual(round(ratio(dark["on-accent"], dark["accent"]), 2), 7.10)


class PrintToFile(ChromeTest):
    def test_the_menus_print_suggests_the_title_in_the_documents_folder(self):
        documents = self.home / "Documents here"
        documents.mkdir()
        (Path(self.xdg["XDG_CONFIG_HOME"]) / "user-dirs.dirs").write_text(
            f'XDG_DOCUMENTS_DIR="{documents}"\n')
        work = self.home / "work"
        work.mkdir()
        probe, wid = self.chrome_probe(cwd=work)
        self.choose(wid, "Print")
        dialog = wait_until(lambda: self.x.windows(name="^Print$"), what="the print dialog")[0]
        self.x.run(["xdotool", "windowactivate", "--sync", str(dialog)], check=False)
        time.sleep(1)  # the printer list fills in
        pdf = documents / "Quarterly report draft 2 3.pdf"
        self.print_to_file(probe, pdf)
        self.assertEqual(sorted(p.name for p in work.iterdir()), [])


class NoDisplay(unittest.TestCase):
    def test_one_line_and_status_one_without_a_display(self):
        with tempfile.TemporaryDirectory(prefix="no-display-") as home:
            runtime = Path(home) / "runtime"
            runtime.mkdir(mode=0o700)
            base = {"HOME": home, "XDG_RUNTIME_DIR": str(runtime), "PATH": "/usr/bin:/bin",
                    "XDG_CONFIG_HOME": home + "/config", "XDG_DATA_HOME": home + "/data",
                    "XDG_STATE_HOME": home + "/state", "XDG_CACHE_HOME": home + "/cache"}
            cases = [
                ({}, r"^Vantrel: no display to open \(neither DISPLAY nor WAYLAND_DISPLAY is "
                     r"set\)\n$"),
                ({"DISPLAY": ":97"}, r"^Vantrel: cannot open the display \(DISPLAY=:97\)\n$"),
                ({"WAYLAND_DISPLAY": "wayland-nowhere"},
                 r"^Vantrel: cannot open the display \(WAYLAND_DISPLAY=wayland-nowhere\)\n$"),
                ({"WAYLAND_DISPLAY": "wayland-nowhere", "DISPLAY": ":97"},
                 r"^Vantrel: cannot open the display \(WAYLAND_DISPLAY=wayland-nowhere, "
                 r"DISPLAY=:97\)\n$"),
            ]
            for extra, expected in cases:
                with self.subTest(env=extra):
                    run = subprocess.run([PROGRAM], env={**base, **extra}, capture_output=True,
                                         text=True, timeout=60)
                    self.assertEqual(run.returncode, 1, run.stderr)  # not an abort's -6
                    self.assertRegex(run.stderr, expected)
                    self.assertEqual(run.stdout, "")
                    # The instance socket went with the run.
                    self.assertEqual(list(runtime.iterdir()), [])


if __name__ == "__main__":
    unittest.main()
