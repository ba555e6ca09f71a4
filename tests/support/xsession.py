"""A private X display for window tests: Xvfb on a free display, openbox on it, and programs run
under their own `dbus-run-session`. Everything started here is stopped here, by process id.

As a module:
    with XSession() as x:
        app = x.spawn(["./program"], env={...})
        wid = x.wait_for_window(pid=app.pid)
As a command (for shell-driven tests):
    python3 xsession.py -- program args...   # exits with the program's status
"""

import os
import select
import struct
import subprocess
import sys
import tempfile
import time

from processes import stop as _stop  # noqa: F401  (the name the tests knew)
from session import Session, wait_until  # noqa: F401  (wait_until: the tests import it here)


class XSession(Session):
    def __init__(self, screen="1920x1200x24", window_manager=True):
        super().__init__(screen)
        self.window_manager = window_manager
        self._xvfb = None
        self._wm = None
        self._home = None

    # Set-up and tear-down ------------------------------------------------------------------
    def _start(self):
        read_end, write_end = os.pipe()
        # -displayfd: Xvfb picks the first free display itself, so parallel tests never collide.
        self._xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", self.screen, "-nolisten",
             "tcp", "-noreset"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 20
        while not number.endswith(b"\n"):
            remaining = deadline - time.monotonic()
            if remaining <= 0 or not select.select([read_end], [], [], remaining)[0]:
                raise TimeoutError("Xvfb did not report a display")
            chunk = os.read(read_end, 16)
            if not chunk:
                raise RuntimeError("Xvfb ended before reporting a display")
            number += chunk
        os.close(read_end)
        self.display = ":" + number.decode().strip()
        # A home of its own keeps openbox's and GTK's settings out of the user's.
        self._home = tempfile.TemporaryDirectory(prefix="xsession-")
        if self.window_manager:
            self._wm = subprocess.Popen(
                ["openbox", "--sm-disable"], env=self.env(), stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL, start_new_session=True)
            wait_until(self._wm_running, what="openbox to manage the screen")

    def _wm_running(self):
        out = self.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check=False)
        return "window id" in out

    def _stop_display(self):
        if self._wm:
            _stop(self._wm)
            self._wm = None
        if self._xvfb:
            _stop(self._xvfb)
            self._xvfb = None
        if self._home:
            self._home.cleanup()
            self._home = None

    # Programs ---------------------------------------------------------------------------------
    def env(self, extra=None):
        env = dict(os.environ)
        for name in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XAUTHORITY"):
            env.pop(name, None)
        env["DISPLAY"] = self.display
        env["GDK_BACKEND"] = "x11"
        env["HOME"] = self._home.name
        env["NO_AT_BRIDGE"] = "1"
        if extra:
            env.update(extra)
        return env

    def spawn(self, argv, env=None, bus=True, **kwargs):
        """Starts `argv` on this display (under its own session bus unless bus=False); the
        process is stopped with the session unless it ends first."""
        command = ["dbus-run-session", "--"] + list(argv) if bus else list(argv)
        return self._launch(command, env, **kwargs)

    def run(self, argv, check=True, timeout=20):
        """Runs an X utility on this display and returns its standard output."""
        done = subprocess.run(argv, env=self.env(), capture_output=True, text=True,
                              timeout=timeout)
        if check and done.returncode != 0:
            raise RuntimeError(f"{argv[0]} failed: {done.stderr.strip()}")
        return done.stdout

    # Windows ----------------------------------------------------------------------------------
    def windows(self, pid=None, name=None):
        """Ids of mapped top-level client windows, optionally of one process or with a name."""
        argv = ["xdotool", "search", "--onlyvisible"]
        if pid is not None:
            argv += ["--pid", str(pid)]
        argv += ["--name", name if name is not None else "."]
        out = self.run(argv, check=False)
        return [int(line) for line in out.split()]

    def wait_for_window(self, pid=None, name=None, timeout=30):
        found = wait_until(lambda: self.windows(pid=pid, name=name), timeout=timeout,
                           what=f"a window (pid={pid}, name={name})")
        return found[0]

    def active_window(self):
        out = self.run(["xprop", "-root", "_NET_ACTIVE_WINDOW"], check=False)
        try:
            return int(out.rsplit(" ", 1)[-1], 16)
        except ValueError:
            return None

    def prop(self, wid, name):
        return self.run(["xprop", "-id", str(wid), name], check=False)

    def image(self, wid):
        """What the window shows now, as xwd dumps it."""
        return WindowImage(subprocess.run(["xwd", "-id", str(wid), "-silent"], env=self.env(),
                                          capture_output=True, check=True, timeout=20).stdout)


class WindowImage:
    """A window's pixels from an xwd dump: Xvfb's 24-bit TrueColor, 32 bits a pixel."""

    def __init__(self, dump):
        fields = struct.unpack(">25I", dump[:100])
        size, self.width, self.height = fields[0], fields[4], fields[5]
        byte_order, bits, self.line, colours = fields[7], fields[11], fields[12], fields[19]
        if bits != 32:
            raise AssertionError(f"unexpected xwd format ({bits} bits a pixel)")
        self.pixels = dump[size + colours * 12:]
        self.least_significant_first = byte_order == 0

    def rgb(self, x, y):
        at = y * self.line + x * 4
        if self.least_significant_first:
            b, g, r = self.pixels[at:at + 3]
        else:
            r, g, b = self.pixels[at + 1:at + 4]
        return r, g, b

    def count(self, test, left=0, top=0, width=None, height=None):
        """How many pixels of the rectangle (the whole image unless told, cut to the image) pass
        test(r, g, b)."""
        right = self.width if width is None else min(left + width, self.width)
        bottom = self.height if height is None else min(top + height, self.height)
        return sum(1 for y in range(max(0, top), bottom) for x in range(max(0, left), right)
                   if test(*self.rgb(x, y)))

    def bytes(self, left, top, width, height):
        """The raw pixels of a rectangle inside the image, row after row."""
        return b"".join(self.pixels[y * self.line + left * 4:y * self.line + (left + width) * 4]
                        for y in range(top, top + height))


def main(argv):
    if "--" not in argv:
        print(__doc__, file=sys.stderr)
        return 2
    command = argv[argv.index("--") + 1:]
    with XSession() as x:
        proc = x.spawn(command)
        try:
            return proc.wait()
        except KeyboardInterrupt:
            return x.stop(proc)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
