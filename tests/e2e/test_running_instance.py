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
        # The other client active and staying so for a quiet while, before anything is probed:
        # on a busy machine the program's window may still come forward from its own start.
        for _ in range(5):
            self.x.run(["xdotool", "windowactivate", "--sync", str(other_wid)], check=False)
            wait_until(lambda: self.x.active_window() == other_wid, timeout=TIMEOUT * 3,
                       what="the other client active")
            time.sleep(QUIET)
            if self.x.active_window() == other_wid:
                break
        self.assertEqual(self.x.active_window(), other_wid, "the other client kept losing focus")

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

    def test_without_a_runtime_folder_of_its_own_the_cache_folder_holds_it(self):
        """A runtime folder open to others is not used: the socket is in the cache's folder of
        the user's own (made 0700), where a later launch and the finder meet it too."""
        runtime = self.xdg["XDG_RUNTIME_DIR"]
        os.chmod(runtime, 0o755)
        folder = os.path.join(self.xdg["XDG_CACHE_HOME"], "com.vantrel.desktop")
        socket_path = os.path.join(folder, "com_vantrel_desktop_si.sock")
        proc, wid, _ = self.start()
        wait_until(lambda: os.path.exists(socket_path), what="the socket in the cache's folder")
        self.assertEqual(oct(os.stat(folder).st_mode & 0o7777), oct(0o700))
        self.assertEqual([n for n in os.listdir(runtime) if n.startswith("com_vantrel")], [])
        cache = self.xdg["XDG_CACHE_HOME"]
        self.assertEqual(probe.running_instance(runtime, cache=cache), socket_path)
        self.launch_again()
        self.close_window(proc, wid)
        self.assertFalse(os.path.exists(socket_path))
        self.assertEqual(probe.running_instance(runtime, cache=cache), None)


if __name__ == "__main__":
    unittest.main()
