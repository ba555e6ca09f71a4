"""How make demo and the benchmarks find a running instance of the built program: by the lock
it holds beside its socket, without a word to it (a connection would be a message, and an empty
message focuses its window)."""

import importlib.util
import os
import subprocess
import sys
import time
import unittest

from test_program import QUIET, ROOT, TIMEOUT, ProgramTest
from xsession import wait_until

PROBE = ROOT / "tools" / "demo" / "running_instance.py"
_spec = importlib.util.spec_from_file_location("running_instance", PROBE)
probe = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(probe)


class RunningInstance(ProgramTest):
    def probe_command(self):
        env = dict(os.environ, XDG_RUNTIME_DIR=self.xdg["XDG_RUNTIME_DIR"])
        return subprocess.run([sys.executable, str(PROBE)], env=env, capture_output=True,
                              text=True, timeout=TIMEOUT)

    def test_found_by_its_lock_and_left_alone(self):
        runtime = self.xdg["XDG_RUNTIME_DIR"]
        lock = os.path.join(runtime, "com_vantrel_desktop_si.lock")
        self.assertEqual(probe.running_instance(runtime), None)

        proc, wid, _ = self.start()
        other = self.x.spawn(["xmessage", "-name", "other", "-title", "Other Client", "other"],
                             bus=False)
        other_wid = self.x.wait_for_window(name="^Other Client$")
        self.x.run(["xdotool", "windowactivate", "--sync", str(other_wid)], check=False)
        wait_until(lambda: self.x.active_window() == other_wid, what="the other client active")

        self.assertEqual(probe.running_instance(runtime), self.socket)
        found = self.probe_command()
        self.assertEqual((found.returncode, found.stdout), (0, self.socket + "\n"), found.stderr)
        # Nothing reached the instance: it would have brought its window forward.
        time.sleep(QUIET)
        self.assertEqual(self.x.active_window(), other_wid)

        self.x.stop(other)
        self.close_window(proc, wid)
        self.assertEqual(probe.running_instance(runtime), None)
        self.assertEqual(self.probe_command().returncode, 1)
        # A lock file that nobody holds (its holder was killed) is no instance either.
        with open(lock, "w"):
            pass
        self.assertEqual(probe.running_instance(runtime), None)


if __name__ == "__main__":
    unittest.main()
