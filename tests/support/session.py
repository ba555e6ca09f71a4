"""What the X11 and the Wayland session harnesses share: a display of the test's own, started on
entry and stopped on exit (also when it fails to start), and programs run on it in process
groups of their own, stopped with the session unless they end first. Everything is stopped by
process id.

A session names its display's set-up and tear-down (`_start`, `_stop_display`), the environment
its programs get (`env`) and how they start (`spawn`, through `_launch`)."""

import os
import subprocess
import time

from processes import stop, stop_group


def load_factor():
    """How much longer than on a quiet machine things take now: the run queue per core over the
    last minute, at least 1 and at most 4. A margin that holds on a quiet machine is scaled by
    it, so a test on a saturated one waits longer instead of failing; what it waits for is the
    same."""
    try:
        load = os.getloadavg()[0]
    except OSError:
        return 1.0
    return min(4.0, max(1.0, load / (os.cpu_count() or 1)))


def wait_until(predicate, timeout=20.0, interval=0.05, what="condition"):
    """Polls `predicate` until it returns a truthy value, which is returned; fails after
    `timeout` seconds, scaled by the machine's load."""
    timeout *= load_factor()
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError(f"timed out after {timeout:.0f}s waiting for {what}")
        time.sleep(interval)


class Session:
    def __init__(self, screen):
        self.screen = screen
        self.display = None  # what the session's programs connect to, once started
        self._spawned = []
        self._adopted = []

    def __enter__(self):
        try:
            self._start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def _start(self):
        raise NotImplementedError

    def _stop_display(self):
        raise NotImplementedError

    def env(self, extra=None):
        raise NotImplementedError

    def close(self):
        """Stops the programs (the last started first), then the display."""
        for proc in reversed(self._spawned):
            stop(proc)
        self._spawned.clear()
        for pid in self._adopted:
            stop_group(pid)
        self._adopted.clear()
        self._stop_display()

    def _launch(self, argv, env=None, **kwargs):
        """Starts `argv` with the session's environment, as the leader of a process group."""
        proc = subprocess.Popen(list(argv), env=self.env(env), start_new_session=True, **kwargs)
        self._spawned.append(proc)
        return proc

    def stop(self, proc):
        return stop(proc)

    def adopt(self, pid):
        """A process group that a program started (its leader's pid), to stop with the session."""
        self._adopted.append(pid)
