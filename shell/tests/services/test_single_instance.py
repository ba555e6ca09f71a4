"""Single-instance forwarding between real processes: the services probe as first instance and
as later launches, raw clients on the instance socket, squatters of the shared /tmp, and a second
user's instance beside ours (as root).

Each test runs its probes in a runtime folder of its own, so it meets no Vantrel that is open
and no other test. Run as a program, a test that had to be skipped ends with status 77."""

import json
import os
import pwd
import re
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time
import unittest
import uuid
from pathlib import Path

from xsession import wait_until

PROBE = os.environ.get("SERVICES_PROBE", "services_probe")
SLOW_SENDER = os.environ.get("SLOW_SENDER", "")
FFFD = "\ufffd"
PEER = "vantrel-peer"  # the second user, made when the tests run as root
NO_ANSWER = "Services Probe is running but does not answer\n"
NOT_TAKEN = "Services Probe is running but did not take this launch\n"
SUN_PATH = 108  # sizeof(sockaddr_un::sun_path)
ANSWER_DEADLINE = 3.0  # the launch's, in seconds


def mangled(identifier):
    return identifier.replace(".", "_").replace("-", "_") + "_si"


def fallback_names(identifier, uid):
    """The socket and lock of a user whose cache folder's path is too long for a socket."""
    return [f"/tmp/{mangled(identifier)}-{uid}.sock", f"/tmp/{mangled(identifier)}-{uid}.lock"]


def own_folder_names(identifier, home):
    """The socket and lock of a user without a usable runtime folder: in the cache's own."""
    folder = os.path.join(home, ".cache", identifier)
    return [os.path.join(folder, mangled(identifier) + ".sock"),
            os.path.join(folder, mangled(identifier) + ".lock")]


def peer_user():
    """The second user, made on first use (and left for later runs)."""
    try:
        return pwd.getpwnam(PEER)
    except KeyError:
        done = subprocess.run(["useradd", "--system", "--no-create-home", "--user-group",
                               "--shell", "/usr/sbin/nologin", PEER], capture_output=True)
        if done.returncode not in (0, 9):  # 9: made meanwhile by another run
            raise RuntimeError(f"useradd {PEER}: {done.stderr.decode().strip()}")
        return pwd.getpwnam(PEER)


def as_user(user):
    if user is None:
        return {}
    entry = pwd.getpwnam(user)
    return {"user": entry.pw_uid, "group": entry.pw_gid, "extra_groups": []}


class Instance:
    """One run of the probe whose report lines go to a file; stopped by process id."""

    def __init__(self, test, env, args=(), user=None, cwd="/"):
        self.log = Path(test.tmp.name) / f"log-{uuid.uuid4().hex}"
        self.err = Path(test.tmp.name) / f"err-{uuid.uuid4().hex}"
        self._out = open(self.log, "wb")
        self._err = open(self.err, "wb")
        self.proc = subprocess.Popen([PROBE, *args], env=env, cwd=cwd, stdout=self._out,
                                     stderr=self._err, **as_user(user))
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

    def stderr(self):
        return self.err.read_text(errors="replace")

    def stop(self, sig=signal.SIGTERM):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self._out.close()
        self._err.close()
        return self.proc.returncode


def launch(env, args=(), cwd="/", user=None, timeout=20):
    """A later launch; returns (exit status, its own report lines, its standard error)."""
    done = subprocess.run([PROBE, *args], env=env, cwd=cwd, capture_output=True, timeout=timeout,
                          **as_user(user))
    return done.returncode, done.stdout.decode(errors="replace"), done.stderr.decode(errors="replace")


def raw_send(path, data):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as client:
        client.connect(path)
        client.sendall(data)


class SingleInstance(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="si-proc-")
        self.addCleanup(self.tmp.cleanup)
        self.identifier = f"test.si-{os.getpid()}-{uuid.uuid4().hex[:8]}"
        self.runtime = self.runtime_folder(os.geteuid())
        self.home = self.home_folder(os.geteuid())
        self.env = self.probe_env(self.runtime)
        self.path = os.path.join(self.runtime, mangled(self.identifier) + ".sock")

    def runtime_folder(self, uid):
        """A runtime folder (0700) of the user's; gone after the test."""
        folder = tempfile.mkdtemp(prefix="si-run-")
        os.chown(folder, uid, -1)
        self.addCleanup(subprocess.run, ["rm", "-rf", folder])
        return folder

    def home_folder(self, uid, long=False):
        """A home folder of the user's; `long`: one whose cache path is too long for a socket
        address (so per-user names under /tmp are used, removed after the test)."""
        home = tempfile.mkdtemp(prefix="si-home-")
        self.addCleanup(subprocess.run, ["rm", "-rf", home])
        if long:
            home = os.path.join(home, "h" * (SUN_PATH - len(home)))
            os.mkdir(home)
        os.chown(home, uid, -1)
        return home

    def probe_env(self, runtime, home=None):
        """The probe's environment: no display, this test's identifier, its own HOME (the
        test's unless given), and `runtime` as the runtime folder (None: none, so the folder of
        the user's own in the cache is used)."""
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME")}
        env["PROBE_ID"] = self.identifier
        env["HOME"] = home or self.home
        if runtime is None:
            for uid in {os.geteuid(), *self.other_uids()}:
                self.addCleanup(subprocess.run, ["rm", "-rf", *fallback_names(self.identifier, uid)])
        else:
            env["XDG_RUNTIME_DIR"] = runtime
        return env

    def other_uids(self):
        try:
            return [pwd.getpwnam(PEER).pw_uid]
        except KeyError:
            return []

    def first(self, args=(), env=None, **kwargs):
        first = Instance(self, env or self.env, args, **kwargs)
        self.assertEqual(first.role(), "first_listening", first.stderr())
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
        status, own_output, errors = launch(self.env, args, cwd=cwd)
        self.assertEqual(status, 0, errors)
        self.assertEqual(own_output + errors, "")  # it left before the application went further
        [got] = first.wait_event("second_instance")
        self.assertEqual(got["cwd"], self.tmp.name + "/caf" + FFFD + " dir")
        self.assertEqual(got["args"], [PROBE, "", "vantrel://auth?code=a%20b", "ünï €",
                                       "bad" + FFFD + FFFD + "end", "", "--flag", ""])
        # A forwarded link is the handler's business, not a second notification.
        self.assertEqual(len(first.events("deep_link")), 1)

        self.assertEqual(first.stop(), 0)
        self.assertEqual(first.events()[-1], {"event": "exit", "status": 0})
        self.assertFalse(os.path.lexists(self.path))
        self.assertEqual(first.stderr(), "")

    def test_raw_clients_reach_the_handler_only_with_utf8(self):
        first = self.first()
        raw_send(self.path, b"/w\x00\x00app\x00\xff\xfe")   # not UTF-8: dropped
        raw_send(self.path, b"\xc3\x00\x00app")             # nor is the directory
        raw_send(self.path, b"no double zero")              # empty directory, one empty argument
        raw_send(self.path, b"/w\x00\x00app\x00\x00")       # empty pieces stay
        status, _, errors = launch(self.env, ["last"])
        self.assertEqual(status, 0, errors)
        # A launch whose working directory has gone sends an empty one.
        gone = os.path.join(self.tmp.name, "gone")
        os.mkdir(gone)
        done = subprocess.run([PROBE, "from nowhere"], env=self.env, cwd=gone,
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
        status, _, errors = launch(self.env, ["to the new one"])
        self.assertEqual(status, 0, errors)
        self.assertEqual(second.wait_event("second_instance")[0]["args"],
                         [PROBE, "to the new one"])

    def test_two_hundred_launches_at_once_all_arrive(self):
        """Every launch's status tells the truth whatever the load: 0 only for a message that
        arrives, 1 with its line otherwise (refused: never arrives; no answer: may arrive
        later). Those that said so are launched again, as a user would, until all are taken."""
        first = self.first()
        names = [f"launch-{i}" for i in range(200)]
        may_arrive = {name: 0 for name in names}
        ended_0 = {name: 0 for name in names}
        pending = list(names)
        for _ in range(10):
            launches = [(name, subprocess.Popen([PROBE, name], env=self.env, cwd="/",
                                                stdout=subprocess.DEVNULL,
                                                stderr=subprocess.PIPE))
                        for name in pending]
            pending = []
            for name, proc in launches:
                _, said = proc.communicate(timeout=120)
                said = said.decode(errors="replace")
                self.assertIn((proc.returncode, said), ((0, ""), (1, NOT_TAKEN), (1, NO_ANSWER)))
                may_arrive[name] += said != NOT_TAKEN
                ended_0[name] += proc.returncode == 0
                if proc.returncode != 0:
                    pending.append(name)
            if not pending:
                break
        self.assertEqual(pending, [], "launches still not taken after ten rounds")
        got = first.wait_event("second_instance", sum(ended_0.values()))
        self.assertTrue(all(len(e["args"]) == 2 for e in got))
        arrived = {name: 0 for name in names}
        for e in got:
            arrived[e["args"][1]] += 1
        for name in names:
            self.assertGreaterEqual(arrived[name], ended_0[name], name)
            self.assertLessEqual(arrived[name], may_arrive[name], name)
        self.assertEqual(first.role(), "first_listening")

    def test_squatted_tmp_paths_do_not_matter(self):
        """Whatever another user leaves in /tmp under the socket's old fixed name or the per-user
        names is not in the way, with a runtime folder or with the cache's folder of the user's
        own; where that path is too long and the per-user names are used, a squat of them is
        refused, in one line."""
        squatter = peer_user() if os.geteuid() == 0 else None
        old = f"/tmp/{mangled(self.identifier)}.sock"

        def stale_socket(path):
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
                s.bind(path)

        def open_file(path):
            with open(path, "w"):
                pass
            os.chmod(path, 0o666)

        squats = {
            "an empty file": open_file,
            "a FIFO": os.mkfifo,
            "a folder": os.mkdir,
            "a stale socket": stale_socket,
            "a symbolic link": lambda p: os.symlink("/etc/passwd", p),
        }

        def squat(paths, make, owner):
            for path in paths:
                make(path)
                if owner:
                    os.chown(path, owner.pw_uid, owner.pw_gid, follow_symlinks=False)
                self.addCleanup(subprocess.run, ["rm", "-rf", path])

        for runtime in (self.runtime, None):
            env = self.probe_env(runtime)
            squatted = [old] + fallback_names(self.identifier, os.geteuid())
            for what, make in squats.items():
                with self.subTest(squat=what, runtime_folder=runtime is not None):
                    squat(squatted, make, squatter)
                    first = self.first(env=env)
                    status, _, errors = launch(env, [what])
                    self.assertEqual(status, 0, errors)
                    self.assertEqual(first.wait_event("second_instance")[0]["args"],
                                     [PROBE, what])
                    self.assertEqual(first.stop(), 0)
                    self.assertEqual(first.stderr(), "")
                    subprocess.run(["rm", "-rf", *squatted])

        if not squatter:
            return
        # The per-user names themselves, taken by another user (here root, against the second
        # user, as sticky /tmp binds every user but root): refused and said in one line.
        env = self.probe_env(None, home=self.home_folder(squatter.pw_uid, long=True))
        sock, lock = fallback_names(self.identifier, pwd.getpwnam(PEER).pw_uid)
        for name, role in ((sock, "first_not_listening"), (lock, "ordinary")):
            for what, make in squats.items():
                with self.subTest(per_user_name=os.path.basename(name), squat=what):
                    squat([name], make, None)
                    theirs = Instance(self, env, user=PEER)
                    self.assertEqual(theirs.role(), role, theirs.stderr())
                    theirs.wait_event("ready")
                    self.assertRegex(theirs.stderr(),
                                     r"\AServices Probe: cannot claim the instance socket: \D*" +
                                     re.escape(name) + r"\W.*; running as a separate instance\n\Z")
                    self.assertEqual(theirs.stop(), 0)
                    subprocess.run(["rm", "-rf", sock, lock])

    def test_two_users_each_get_their_own_instance(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to make a second user and run processes as it")
        peer = peer_user()
        # With runtime folders of their own, and with none: then both meet in /tmp.
        for ours_env, theirs_env in ((self.env, self.probe_env(self.runtime_folder(peer.pw_uid))),
                                     (self.probe_env(None), self.probe_env(
                                         None, home=self.home_folder(peer.pw_uid)))):
            with self.subTest(runtime_folders="XDG_RUNTIME_DIR" in ours_env):
                ours = self.first(env=ours_env)
                theirs = self.first(env=theirs_env, user=PEER)
                for env, user in ((ours_env, None), (theirs_env, PEER)):
                    status, _, errors = launch(env, [f"from {user or 'root'}"], user=user)
                    self.assertEqual(status, 0, errors)
                self.assertEqual([e["args"][1] for e in ours.wait_event("second_instance")],
                                 ["from root"])
                self.assertEqual([e["args"][1] for e in theirs.wait_event("second_instance")],
                                 [f"from {PEER}"])
                self.assertEqual(theirs.stop(), 0)
                self.assertEqual(ours.stop(), 0)
                self.assertEqual(ours.stderr() + theirs.stderr(), "")

    def test_slow_clients_hold_no_launch_up(self):
        """A client dripping a byte every 0.3 s, and one that stalls, for longer than a launch
        waits for its answer: a launch meanwhile is answered all the same, and the dripping
        one is cut at its deadline although it never paused long."""
        first = self.first()
        drip = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        drip.connect(self.path)
        stalled = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        stalled.connect(self.path)
        stalled.sendall(b"/stalled\0\0prog\0never-finished")
        drip.sendall(b"/drip\0\0prog\0")
        started = time.monotonic()
        status, _, errors = launch(self.env, ["meanwhile"])
        self.assertEqual(status, 0, errors)  # past the answer deadline it would have been 1
        cut_after = None
        while time.monotonic() - started < 60:
            try:
                drip.send(b"x")
            except OSError:
                cut_after = time.monotonic() - started
                break
            time.sleep(0.3)
        drip.close()
        stalled.close()
        self.assertIsNotNone(cut_after, "the dripping client was never cut")
        self.assertEqual([e["args"] for e in first.events("second_instance")],
                         [[PROBE, "meanwhile"]])
        status, _, errors = launch(self.env, ["after"])
        self.assertEqual(status, 0, errors)
        self.assertEqual([e["args"][1] for e in first.wait_event("second_instance", 2)],
                         ["meanwhile", "after"])

    def test_launches_that_cannot_hand_over_say_so(self):
        first = self.first()
        # Over the listener's limit (1 MiB): refused before sending, never reported as sent.
        status, out, errors = launch(self.env, ["x" * 4096] * 300)
        self.assertEqual((status, out), (1, ""))
        self.assertRegex(errors, r"\AServices Probe is running, but this launch's arguments are "
                                 r"too long to hand over \(\d+ bytes; at most 1048576\)\n\Z")

        # Stopped: the kernel still takes the connection and the bytes, but nothing answers.
        first.proc.send_signal(signal.SIGSTOP)
        try:
            started = time.monotonic()
            status, out, errors = launch(self.env, ["while stopped"], timeout=120)
            waited = time.monotonic() - started
        finally:
            first.proc.send_signal(signal.SIGCONT)
        self.assertEqual((status, out, errors), (1, "", NO_ANSWER))
        self.assertGreaterEqual(waited, ANSWER_DEADLINE)

        # Resumed, it serves again (once it has caught up, which a busy machine may delay: a raw
        # client waits for its answer as long as it takes); the oversized launch left nothing.
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as client:
            client.connect(self.path)
            client.sendall(b"/w\0\0prog\0caught up")
            client.shutdown(socket.SHUT_WR)
            client.settimeout(120)
            self.assertEqual(client.recv(1), b"\x06")
        status, _, errors = launch(self.env, ["resumed"])
        self.assertEqual(status, 0, errors)
        wait_until(lambda: [PROBE, "resumed"] in [e["args"] for e in first.events("second_instance")],
                   what="the launch after the instance resumed")
        self.assertNotIn("x" * 4096, json.dumps(first.events()))

    def test_a_launch_the_listener_drops_does_not_end_0(self):
        """A launch slowed to a byte every 50 ms outlasts the listener's deadline: the listener
        drops its message and says so, and the launch ends 1 with its one line; nothing of it
        is handled, and the instance serves on."""
        if not SLOW_SENDER:
            self.skipTest("SLOW_SENDER (the preloaded slow sender) is not set")
        first = self.first()
        asan = ":".join(o for o in (os.environ.get("ASAN_OPTIONS"), "verify_asan_link_order=0")
                        if o)
        slow = dict(self.env, LD_PRELOAD=SLOW_SENDER, SLOW_SENDER_PAUSE_MS="50",
                    ASAN_OPTIONS=asan)
        link = "vantrel://auth?code=" + "c" * 200  # some 15 s at that pace
        status, out, errors = launch(slow, [link], timeout=120)
        self.assertEqual((status, out, errors), (1, "", NOT_TAKEN))
        status, _, errors = launch(self.env, ["after"])
        self.assertEqual(status, 0, errors)
        first.wait_event("second_instance")
        self.assertEqual([e["args"] for e in first.events("second_instance")], [[PROBE, "after"]])

    def test_no_runtime_folder_uses_the_users_own(self):
        """Without a runtime folder that is plainly the user's, the socket lives in a folder of
        the user's own in the cache, made 0700; one that is not plainly theirs is refused in one
        line and the launch runs by itself."""
        sock, lock = own_folder_names(self.identifier, self.home)
        folder = os.path.dirname(sock)
        open_runtime = self.runtime_folder(os.geteuid())
        os.chmod(open_runtime, 0o755)
        runtimes = {"none": None, "open to others (0755)": open_runtime}
        if os.geteuid() == 0:
            runtimes["another user's"] = self.runtime_folder(peer_user().pw_uid)
        for what, runtime in runtimes.items():
            with self.subTest(runtime_folder=what):
                env = self.probe_env(runtime)
                first = self.first(env=env)
                st = os.lstat(folder)
                self.assertEqual((stat.S_IMODE(st.st_mode), st.st_uid), (0o700, os.geteuid()))
                self.assertTrue(stat.S_ISSOCK(os.lstat(sock).st_mode))
                self.assertTrue(os.path.exists(lock))
                status, _, errors = launch(env, [what])
                self.assertEqual(status, 0, errors)
                self.assertEqual(first.wait_event("second_instance")[0]["args"], [PROBE, what])
                self.assertEqual(first.stop(), 0)
                self.assertFalse(os.path.lexists(sock))
                if runtime:
                    self.assertEqual(os.listdir(runtime), [])

        # A link in the folder's place: not followed, said in one line, and no instance claimed.
        subprocess.run(["rm", "-rf", folder])
        elsewhere = os.path.join(self.tmp.name, "elsewhere")
        os.mkdir(elsewhere, 0o700)
        os.symlink(elsewhere, folder)
        alone = Instance(self, self.probe_env(None))
        self.assertEqual(alone.role(), "ordinary")
        self.assertEqual(alone.stderr(),
                         f"Services Probe: cannot claim the instance socket: {folder} is a "
                         "symbolic link; running as a separate instance\n")
        self.assertEqual(os.listdir(elsewhere), [])


def main():
    program = unittest.main(exit=False)
    result = program.result
    if result.wasSuccessful() and result.testsRun and len(result.skipped) == result.testsRun:
        sys.exit(77)  # ctest's skip status
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
