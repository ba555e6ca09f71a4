"""The window's own chrome under headless sway, where it differs from X11: the main menu's
popover is a Wayland popup that takes the keyboard, and the keyboard shortcuts and About windows
are toplevels of their own, above the window. Keys come through a virtual keyboard (wtype)."""

import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from test_wayland import APP_ID, QUIET, TIMEOUT, WaylandTest  # noqa: E402
from waylandsession import unavailable  # noqa: E402
from xsession import wait_until  # noqa: E402


class Chrome(WaylandTest):
    def titled(self, name):
        return [v for v in self.w.views() if v.get("name") == name]

    def test_shortcuts_window_and_the_menu_by_keyboard(self):
        proc, _ = self.start()
        # wtype's keymap has "?" on a key of its own, so Ctrl alone makes Ctrl+?.
        for keys, modifiers in ((("F1",), ()), (("question",), ("ctrl",))):
            with self.subTest(keys=keys):
                self.w.focus(APP_ID)
                self.w.press(*keys, modifiers=modifiers)
                shortcuts = wait_until(lambda: self.titled("Keyboard Shortcuts"),
                                       what="the keyboard shortcuts window")
                self.assertEqual(len(shortcuts), 1)
                self.assertEqual(shortcuts[0]["shell"], "xdg_shell")
                self.w.press("Escape")
                wait_until(lambda: not self.titled("Keyboard Shortcuts"),
                           what="the shortcuts window to close")

        # F10 opens the main menu; its last item, one step up from the first, is Quit.
        self.w.focus(APP_ID)
        self.w.press("F10")
        time.sleep(QUIET)  # the popup maps and takes the keyboard
        self.assertIsNone(proc.poll())
        self.w.press("Up", "Return")
        self.assertEqual(proc.wait(timeout=TIMEOUT), 0)
        self.assertIsNone(self.w.view(APP_ID))


if __name__ == "__main__":
    reason = unavailable()
    if reason:
        print(reason)
        sys.exit(77)
    unittest.main()
