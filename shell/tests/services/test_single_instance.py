"""Single-instance forwarding between real processes: the services probe as first instance and
as later launches, raw clients on the instance socket, and other users' processes (as root)."""

import json
import os
import pwd
import signal
import socket
import stat
import subprocess
import tempfile
import unittest
import uuid
from pathlib import Path

from xsession import wait_until

PROBE = os.environ.get("SERVICES_PROBE", "services_probe")
FFFD = "\ufffd"


def socket_path(identifier):
    return "/tmp/" + identifier.replace(".", "_").replace("-", "_") + "_si.sock"


class Instance:
    """One run of the probe whose report lines go to a file; stopped by process id."""

    def __init__(self, test, identifier, args=(), user=None, cwd="/"):
        self.log = Path(test.tmp.name) / f"log-{uuid.uuid4().hex}"
        self._out = open(self.log, "wb")
        kwargs = {"user": user, "group": "nogroup", "extra_groups": []} if user else {}
        self.proc = subprocess.Popen([PROBE, *args], env=probe_env(identifier), cwd=cwd,
                                     stdout=self._out, stderr=subprocess.DEVNULL, **kwargs)
        test.addCleanup(self.stop)

    def events(self, kind=None):
        lines = self.log.read_text(errors="replace").splitlines()
        found = [json.loads(line) for line in lines if line.strip()]
        return [e for e in found if kind is None or e["event"] == kind]

    def wait_event(self, kind, count=1, timeout=20.0):
        def enough():
            if self.proc.poll() is not None and len(self.events(kind)) < count:
                raise AssertionError(f"probe ended ({self.proc.returncode}): {self.events()}")
            return len(self.events(kind)) >= count
        wait_until(enough, timeout, what=f"{count} {kind} event(s); have {self.events()}")
        return self.events(kind)

    def role(self):
        return self.wait_event("role")[0]["role"]

    def stop(self, sig=signal.SIGTERM):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self._out.close()
        return self.proc.returncode


def probe_env(identifier):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env["PROBE_ID"] = identifier
    return env


def launch(identifier, args=(), cwd="/", user=None, timeout=20):
    """A later launch; returns (exit status, its own report lines)."""
    kwargs = {"user": user, "group": "nogroup", "extra_groups": []} if user else {}
    done = subprocess.run([PROBE, *args], env=probe_env(identifier), cwd=cwd,
                          capture_output=True, timeout=timeout, **kwargs)
    return done.returncode, done.stdout.decode(errors="replace")


def raw_send(path, data):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as client:
        client.connect(path)
        client.sendall(data)


class SingleInstance(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="si-proc-")
        self.addCleanup(self.tmp.cleanup)
        self.identifier = f"test.si-{os.getpid()}-{uuid.uuid4().hex[:8]}"
        self.path = socket_path(self.identifier)
        self.addCleanup(lambda: os.path.lexists(self.path) and os.unlink(self.path))

    def first(self, args=(), **kwargs):
        first = Instance(self, self.identifier, args, **kwargs)
        self.assertEqual(first.role(), "first_listening")
        return first

    def test_later_launch_hands_over_exactly_and_exits(self):
        first = self.first(["vantrel://auth?code=first", "https://example.com/"])
        # The first launch's own link of the configured scheme, once its loop runs.
        first.wait_event("ready")
        self.assertEqual([e["payload"] for e in first.wait_event("deep_link")],
                         ['["vantrel://auth?code=first"]'])
        st = os.lstat(self.path)
        self.assertTrue(stat.S_ISSOCK(st.st_mode))
        self.assertEqual(stat.S_IMODE(st.st_mode), 0o600)
        self.assertEqual(st.st_uid, os.geteuid())

        # A working directory whose name is not UTF-8, and arguments of every awkward kind.
        cwd = os.path.join(os.fsencode(self.tmp.name), b"caf\xe9 dir")
        os.mkdir(cwd)
        args = [b"", b"vantrel://auth?code=a%20b", "ünï €".encode(), b"bad\xff\xfeend", b"",
                b"--flag", b""]
        status, own_output = launch(self.identifier, args, cwd=cwd)
        self.assertEqual(status, 0)
        self.assertEqual(own_output, "")  # it left before the application went any further
        [got] = first.wait_event("second_instance")
        self.assertEqual(got["cwd"], self.tmp.name + "/caf" + FFFD + " dir")
        self.assertEqual(got["args"], [PROBE, "", "vantrel://auth?code=a%20b", "ünï €",
                                       "bad" + FFFD + FFFD + "end", "", "--flag", ""])
        # A forwarded link is the handler's business, not a second notification.
        self.assertEqual(len(first.events("deep_link")), 1)

        self.assertEqual(first.stop(), 0)
        self.assertEqual(first.events()[-1], {"event": "exit", "status": 0})
        self.assertFalse(os.path.lexists(self.path))

    def test_raw_clients_reach_the_handler_only_with_utf8(self):
        first = self.first()
        raw_send(self.path, b"/w\x00\x00app\x00\xff\xfe")   # not UTF-8: dropped
        raw_send(self.path, b"\xc3\x00\x00app")             # nor is the directory
        raw_send(self.path, b"no double zero")              # empty directory, one empty argument
        raw_send(self.path, b"/w\x00\x00app\x00\x00")       # empty pieces stay
        status, _ = launch(self.identifier, ["last"])
        self.assertEqual(status, 0)
        # A launch whose working directory has gone sends an empty one.
        gone = os.path.join(self.tmp.name, "gone")
        os.mkdir(gone)
        done = subprocess.run([PROBE, "from nowhere"], env=probe_env(self.identifier), cwd=gone,
                              preexec_fn=lambda: os.rmdir(gone), timeout=20)
        self.assertEqual(done.returncode, 0)
        got = first.wait_event("second_instance", 4)
        self.assertEqual([(e["cwd"], e["args"]) for e in got],
                         [("", [""]), ("/w", ["app", "", ""]), ("/", [PROBE, "last"]),
                          ("", [PROBE, "from nowhere"])])

    def test_next_launch_claims_after_a_kill(self):
        first = self.first()
        first.stop(signal.SIGKILL)
        self.assertTrue(os.path.lexists(self.path))  # left behind: ECONNREFUSED from now on
        second = self.first()
        status, _ = launch(self.identifier, ["to the new one"])
        self.assertEqual(status, 0)
        self.assertEqual(second.wait_event("second_instance")[0]["args"],
                         [PROBE, "to the new one"])

    def test_two_hundred_launches_at_once_all_arrive(self):
        first = self.first()
        launches = [subprocess.Popen([PROBE, f"launch-{i}"], env=probe_env(self.identifier),
                                     cwd="/", stdout=subprocess.DEVNULL)
                    for i in range(200)]
        statuses = [p.wait(timeout=60) for p in launches]
        self.assertEqual(statuses, [0] * 200)
        got = first.wait_event("second_instance", 200)
        self.assertEqual(sorted(e["args"][1] for e in got),
                         sorted(f"launch-{i}" for i in range(200)))
        self.assertTrue(all(len(e["args"]) == 2 for e in got))
        self.assertEqual(first.role(), "first_listening")

    @unittest.skipUnless(os.geteuid() == 0, "needs root to run processes as another user")
    def test_other_users_never_meet(self):
        nobody = pwd.getpwnam("nobody")
        # Another user's launch cannot reach the owner-only socket (EACCES): it forwards
        # nothing, claims nothing and runs on by itself.
        first = self.first()
        theirs = Instance(self, self.identifier, ["from nobody"], user="nobody")
        self.assertEqual(theirs.role(), "ordinary")
        theirs.stop()
        self.assertEqual(first.events("second_instance"), [])
        self.assertEqual(os.lstat(self.path).st_uid, 0)
        first.stop()

        # And a launch that reaches another user's listener (root may connect to any file)
        # neither forwards to it nor takes its path over.
        theirs = Instance(self, self.identifier, user="nobody")
        self.assertEqual(theirs.role(), "first_listening")
        self.assertEqual(os.lstat(self.path).st_uid, nobody.pw_uid)
        ours = Instance(self, self.identifier, ["from root"])
        self.assertEqual(ours.role(), "ordinary")
        ours.wait_event("ready")
        self.assertEqual(os.lstat(self.path).st_uid, nobody.pw_uid)
        self.assertEqual(theirs.events("second_instance"), [])


if __name__ == "__main__":
    unittest.main()
