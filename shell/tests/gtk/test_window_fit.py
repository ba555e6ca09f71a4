"""The first window on a screen smaller than it: it opens within the work area (at scale 1 and at
GDK_SCALE=2), keeps its minimum where that fits, and the size it was fitted to is not remembered
as the user's."""

import os
import re
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[3] / "tests" / "support"))
from xsession import XSession, wait_until  # noqa: E402
from test_window import PageServer, Probe  # noqa: E402

ARGS = ("--remember", "size", "--size", "1360x860", "--min", "900x600")
MEANT = "[window]\nwidth=1360\nheight=860\nmaximized=false\n"


class FirstWindowFit(unittest.TestCase):
    def start(self, screen, env):
        home = tempfile.TemporaryDirectory(prefix="window-fit-", ignore_cleanup_errors=True)
        self.addCleanup(home.cleanup)
        server = PageServer()
        self.addCleanup(server.close)
        x = XSession(screen=screen)
        x.__enter__()
        self.addCleanup(x.close)
        xdg = {name: os.path.join(home.name, name.lower()) for name in (
            "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
            "XDG_RUNTIME_DIR")}
        for folder in xdg.values():
            os.makedirs(folder, mode=0o700)
        state = Path(xdg["XDG_STATE_HOME"]) / "com.vantrel.windowprobe" / "window-state"

        def run():
            probe = Probe(x, xdg, "--url", server.origin + "/keys.html", *ARGS, env=env)
            self.addCleanup(probe.close)
            wid = probe.window()
            probe.wait_line(r"^log keys loaded$")
            return probe, wid
        return x, state, run

    def frame(self, x, wid):
        """The window with the window manager's frame, in device pixels: left, top, right,
        bottom edges."""
        info = x.run(["xwininfo", "-id", str(wid)])
        left, top, width, height = (int(re.search(rf"{key}:\s+(-?\d+)", info).group(1)) for key
                                    in ("Absolute upper-left X", "Absolute upper-left Y",
                                        "Width", "Height"))
        extents = [int(v) for v in re.findall(r"\d+", x.prop(wid, "_NET_FRAME_EXTENTS"))]
        fl, fr, ft, fb = extents if len(extents) == 4 else (0, 0, 0, 0)
        return left - fl, top - ft, left + width + fr, top + height + fb, (width, height)

    def close(self, x, probe, wid):
        x.run(["xdotool", "windowactivate", "--sync", str(wid)], check=False)
        x.run(["xdotool", "key", "--clearmodifiers", "alt+F4"])
        self.assertEqual(probe.wait_exit(), 0)

    def test_opens_within_a_small_screen_and_remembers_the_size_meant(self):
        cases = [
            # screen, environment, the minimum asked for and a resize, in device pixels
            ("1280x800x24", {}, (900, 600), (1000, 650)),
            # 960 x 540 logical: the minimum's width fits, its height does not.
            ("1920x1080x24", {"GDK_SCALE": "2"}, (1800, 952), (1840, 960)),
        ]
        for screen, env, minimum, resize in cases:
            with self.subTest(screen=screen, **env):
                x, state, run = self.start(screen, env)
                screen_width, screen_height = (int(v) for v in screen.split("x")[:2])
                probe, wid = run()

                def placed():
                    left, top, right, bottom, size = self.frame(x, wid)
                    return (left >= 0 and top >= 0 and right <= screen_width
                            and bottom <= screen_height and size)
                size = wait_until(placed, what=f"the window within {screen}: it is at "
                                  f"{self.frame(x, wid)}")
                hints = x.prop(wid, "WM_NORMAL_HINTS")
                self.assertIn(f"minimum size: {minimum[0]} by {minimum[1]}", hints)
                self.assertTrue(minimum[0] <= size[0] and minimum[1] <= size[1], size)
                # Not resized: what is kept is the size meant, not the one this screen allowed.
                self.close(x, probe, wid)
                self.assertEqual(state.read_text(), MEANT)

                # Opened again there: fitted again; a resize by the user is the user's size.
                probe, wid = run()
                wait_until(placed, what=f"the window within {screen} again")
                x.run(["xdotool", "windowsize", str(wid), *map(str, resize)])
                wait_until(lambda: self.frame(x, wid)[4] == resize, what="the resize")
                probe.wait_debug(r"window state saved: ")
                self.close(x, probe, wid)
                scale = int(env.get("GDK_SCALE", "1"))
                self.assertEqual(state.read_text(), f"[window]\nwidth={resize[0] // scale}\n"
                                 f"height={resize[1] // scale}\nmaximized=false\n")


if __name__ == "__main__":
    unittest.main()
