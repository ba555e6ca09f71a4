#!/usr/bin/env python3
"""Stress and fault tests of single-instance forwarding, with real processes and the real socket.

The program under test is instance_host: the shell with its single-instance service, whose
handler records every message it gets. Each test uses a runtime folder (and so a socket) of its
own and stops every process it started, by process id.

    instance_stress_test.py --host PATH [--window] [unittest arguments]

--window runs the first instance on the GTK platform with a window, under a private X display.
"""

import argparse
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from xsession import XSession, wait_until  # noqa: E402

HOST = None
WINDOW = False
NOT_TAKEN = "Instance host is running but did not take this launch\n"
NO_ANSWER = "Instance host is running but does not answer\n"
XS = None  # the X session in --window mode


class InstanceTest(unittest.TestCase):
    counter = 0

    def setUp(self):
        InstanceTest.counter += 1
        self.identifier = f"com.vantrel.hardening-{os.getpid()}-{InstanceTest.counter}"
        self.dir = tempfile.TemporaryDirectory(prefix="instance-")
        self.runtime = os.path.join(self.dir.name, "runtime")
        os.mkdir(self.runtime, 0o700)
        self.socket = os.path.join(
            self.runtime, self.identifier.replace(".", "_").replace("-", "_") + "_si.sock")
        self.record = os.path.join(self.dir.name, "record.jsonl")
        self.procs = []

    def tearDown(self):
        for proc in self.procs:
            if proc.poll() is None:
                try:
                    os.killpg(proc.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                proc.wait(10)
        self.dir.cleanup()

    # -- processes -------------------------------------------------------------------------------

    def env(self, window=False):
        extra = {"HARDENING_INSTANCE_ID": self.identifier, "HARDENING_RECORD": self.record,
                 "XDG_RUNTIME_DIR": self.runtime}
        if window:
            extra["HARDENING_WINDOW"] = "1"
            return XS.env(extra)
        env = dict(os.environ)
        env.pop("HARDENING_WINDOW", None)
        env.update(extra)
        return env

    def launch(self, *args, gate=None, **kwargs):
        """A launch; with `gate` (a FIFO) it starts only once the gate opens (see open_gate)."""
        argv = [HOST, *args]
        if gate:
            argv = ["sh", "-c", ': < "$0"; exec "$@"', gate, *argv]
        proc = subprocess.Popen(argv, env=self.env(), stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, start_new_session=True, **kwargs)
        self.procs.append(proc)
        return proc

    def gate(self):
        path = os.path.join(self.dir.name, f"gate-{len(self.procs)}")
        os.mkfifo(path)
        return path

    @staticmethod
    def open_gate(path):
        """Lets every launch waiting on the gate go at the same moment (each is blocked opening
        the FIFO for reading until a writer opens it), and any late one while it stays open.
        Returns the writer's descriptor, for the caller to close."""
        time.sleep(1.0)  # room for the launches to reach the gate
        return os.open(path, os.O_WRONLY)

    def start_first(self):
        """Starts an instance that claims the socket and waits until it has set up."""
        if WINDOW:
            proc = XS.spawn([HOST], env={k: v for k, v in self.env(window=True).items()
                                         if k.startswith("HARDENING_") or k == "XDG_RUNTIME_DIR"})
            self.procs.append(proc)
        else:
            proc = self.launch()
        ready = self.wait_for(lambda lines: [l for l in lines if l["event"] == "ready"],
                              what="the first instance to set up")
        return proc, ready[-1]["pid"]

    # -- the record ------------------------------------------------------------------------------

    def lines(self):
        try:
            with open(self.record, encoding="utf-8") as f:
                return [json.loads(line) for line in f if line.endswith("\n")]
        except FileNotFoundError:
            return []

    def messages(self, pid=None):
        return [l for l in self.lines()
                if l["event"] == "message" and (pid is None or l["pid"] == pid)]

    def wait_for(self, predicate, timeout=30, what="the record"):
        return wait_until(lambda: predicate(self.lines()), timeout=timeout, what=what)

    def ping(self, pid):
        """A later launch reaches `pid`, and its main loop still carries out a request."""
        before = len([l for l in self.lines() if l["event"] == "pong" and l["pid"] == pid])
        self.assertEqual(self.launch("--ping").wait(60), 0)
        self.wait_for(lambda lines: len([l for l in lines if l["event"] == "pong"
                                         and l["pid"] == pid and l["main_thread"]]) > before,
                      what=f"instance {pid} to answer on its main thread")

    def quit(self, proc, pid):
        """Ends the first instance through the normal exit path: it exits 0 and removes its
        socket (under the sanitizers, a leak or error would change the status)."""
        self.assertEqual(self.launch("--quit").wait(60), 0)
        self.assertEqual(proc.wait(60), 0)
        self.assertFalse(os.path.exists(self.socket))

    def launch_until_taken(self, names, rounds=10):
        """Launches one process per name at once, then again those whose launch said it was
        not taken, as a user would, until every one is. A busy machine may make the instance
        miss a launch's deadline; what must hold whatever the load is that each launch's status
        tells the truth: 0 only for a message that arrives, 1 with its one line otherwise (a
        refused one never arrives, one that heard no answer may still arrive later).
        Returns {name: (launches that may have arrived, launches that ended 0)}."""
        counts = {name: [0, 0] for name in names}
        pending = list(names)
        for _ in range(rounds):
            launches = [(name, self.launch(name, stderr=subprocess.PIPE)) for name in pending]
            pending = []
            for name, proc in launches:
                status = proc.wait(120)
                said = proc.stderr.read().decode(errors="replace")
                proc.stderr.close()
                if status == 0:
                    self.assertEqual(said, "")
                    counts[name][0] += 1
                    counts[name][1] += 1
                    continue
                self.assertEqual(status, 1, said)
                self.assertIn(said, (NOT_TAKEN, NO_ANSWER))
                if said == NO_ANSWER:
                    counts[name][0] += 1
                pending.append(name)
            if not pending:
                break
        self.assertEqual(pending, [], "launches still not taken after several rounds")
        return counts

    def assert_arrived(self, counts, pid):
        """Every name arrived at `pid`, as often as its launches allow."""
        wanted = sum(ended_0 for _, ended_0 in counts.values())
        got = self.wait_for(lambda lines: [l for l in lines if l["event"] == "message"]
                            if len([l for l in lines if l["event"] == "message"]) >= wanted
                            else None, what=f"{wanted} messages")
        arrived = {}
        for m in got:
            self.assertEqual(m["pid"], pid)
            self.assertEqual(len(m["arguments"]), 2)
            arrived[m["arguments"][1]] = arrived.get(m["arguments"][1], 0) + 1
        self.assertEqual(set(arrived), set(counts))
        for name, (may, ended_0) in counts.items():
            self.assertGreaterEqual(arrived[name], ended_0, name)
            self.assertLessEqual(arrived[name], may, name)
        return got

    def raw_client(self):
        client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        client.connect(self.socket)
        return client


class Storm(InstanceTest):
    def test_200_simultaneous_launches_all_arrive(self):
        first, pid = self.start_first()
        window = XS.wait_for_window(name="Instance host") if WINDOW else None
        counts = self.launch_until_taken([f"launch-{i}" for i in range(200)])
        got = self.assert_arrived(counts, pid)
        for m in got:
            self.assertEqual(m["working_directory"], os.getcwd())
            self.assertFalse(m["main_thread"], "handler ran on the main thread")
        self.ping(pid)
        if WINDOW:
            self.assertIn(window, XS.windows(name="Instance host"))
        self.quit(first, pid)

    def test_simultaneous_first_launches_make_exactly_one_instance(self):
        gate = self.gate()
        launches = [self.launch(f"first-{i}", gate=gate, stderr=subprocess.PIPE)
                    for i in range(50)]
        writer = self.open_gate(gate)
        try:
            wait_until(lambda: sum(p.poll() is not None for p in launches) >= 49, timeout=120,
                       what="all launches but one to end")
        finally:
            os.close(writer)
        # Room for a second instance, which there must not be, to show: the lock decides at
        # once, so a launch still running now is one that claimed.
        time.sleep(0.5)
        running = [p for p in launches if p.poll() is None]
        self.assertEqual(len(running), 1, "not exactly one instance")
        [winner] = running
        ready = [l for l in self.lines() if l["event"] == "ready"]
        self.assertEqual([l["pid"] for l in ready], [winner.pid])
        # Each of the others handed over (0) or said in one line that it could not (1).
        counts = {}
        for i, p in enumerate(launches):
            if p is winner:
                continue
            said = p.stderr.read().decode(errors="replace")
            p.stderr.close()
            self.assertIn((p.returncode, said), ((0, ""), (1, NOT_TAKEN), (1, NO_ANSWER)))
            counts[f"first-{i}"] = (int(said != NOT_TAKEN), int(p.returncode == 0))
        ended_0 = [name for name, (_, ok) in counts.items() if ok]
        self.assertGreater(len(ended_0), 0, "no launch handed over")
        got = self.wait_for(lambda lines: [l for l in lines if l["event"] == "message"]
                            if len([l for l in lines if l["event"] == "message"]) >= len(ended_0)
                            else None, what=f"{len(ended_0)} messages")
        self.assertEqual({m["pid"] for m in got}, {winner.pid})
        arrived = sorted(m["arguments"][1] for m in got)
        self.assertTrue(set(ended_0) <= set(arrived), arrived)
        self.assertTrue(set(arrived) <= {name for name, (may, _) in counts.items() if may})
        self.assertEqual(len(arrived), len(set(arrived)), "a launch arrived twice")
        self.quit(winner, winner.pid)


class Faults(InstanceTest):
    def test_instance_killed_is_replaced_by_the_next_launch(self):
        first, pid = self.start_first()
        self.ping(pid)
        first.send_signal(signal.SIGKILL)
        first.wait(10)
        self.assertTrue(os.path.exists(self.socket), "a killed instance leaves its socket")
        claimer = self.launch()
        second = self.wait_for(lambda lines: [l for l in lines if l["event"] == "ready"
                                              and l["pid"] != pid], what="a new first instance")
        self.assertIsNone(claimer.poll())
        new_pid = second[-1]["pid"]
        self.assertEqual(self.launch("after").wait(20), 0)
        self.wait_for(lambda lines: [l for l in lines if l["event"] == "message"
                                     and l["pid"] == new_pid and "after" in l["arguments"]],
                      what="the launch after recovery to arrive")
        self.quit(claimer, new_pid)

    def test_instance_killed_while_launches_keep_coming(self):
        first, pid = self.start_first()
        results = []  # (argument, process)
        lock = threading.Lock()

        def stream(n):
            for i in range(25):
                proc = self.launch(f"s{n}-{i}")
                with lock:
                    results.append(proc)
                # A launch that claimed keeps running; the stream does not wait for it.
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    pass

        streams = [threading.Thread(target=stream, args=(n,)) for n in range(4)]
        for t in streams:
            t.start()
        wait_until(lambda: len(results) >= 30, what="launches before the kill")
        first.send_signal(signal.SIGKILL)
        for t in streams:
            t.join(120)
        self.assertEqual(len(results), 100)

        # Every launch either forwarded and exited 0, or claimed and is still an instance; of
        # all the launches racing after the kill, exactly one claimed.
        claimers = [p for p in results if p.poll() is None]
        for p in results:
            self.assertIn(p.returncode, (0, None))
        self.assertEqual(len(claimers), 1, "not exactly one took over after the kill")
        [claimer] = claimers
        self.wait_for(lambda lines: [l for l in lines if l["event"] == "ready"
                                     and l["pid"] == claimer.pid], what="the claimer to set up")
        for i in range(10):
            self.assertEqual(self.launch(f"later-{i}").wait(20), 0)
        later = self.wait_for(lambda lines: [l for l in lines if l["event"] == "message"
                                             and l["arguments"][1:2] == ["later-9"]],
                              what="the launches after recovery")
        self.assertEqual(later[0]["pid"], claimer.pid)
        self.assertEqual(sorted(m["arguments"][1] for m in self.messages(claimer.pid)
                                if m["arguments"][1].startswith("later-")),
                         sorted(f"later-{i}" for i in range(10)))
        self.ping(claimer.pid)
        self.quit(claimer, claimer.pid)

    def test_slow_sender_is_served_and_holds_nobody_up(self):
        first, pid = self.start_first()
        message = b"/slow\0\0" + HOST.encode() + b"\0slow-sender\0\xc3\xa9t\xc3\xa9"
        client = self.raw_client()
        sent = threading.Event()

        def trickle():
            # About a second in all: slow, but inside the listener's deadline.
            for byte in message:
                client.send(bytes([byte]))
                time.sleep(1.0 / len(message))
            client.shutdown(socket.SHUT_WR)
            sent.set()

        sender = threading.Thread(target=trickle)
        sender.start()
        # Later launches are served beside the slow one, not behind it.
        for i in range(5):
            self.assertEqual(self.launch(f"behind-{i}").wait(20), 0)
        self.assertFalse(sent.is_set(), "the sender was not slow enough to test anything")
        sender.join(30)
        self.assertEqual(client.recv(1), b"\x06", "the slow sender got no answer")
        client.close()
        got = self.wait_for(lambda lines: [l for l in lines if l["event"] == "message"]
                            if len([l for l in lines if l["event"] == "message"]) >= 6 else None,
                            what="all six messages")
        self.assertEqual([m["arguments"][1] for m in got[:5]], [f"behind-{i}" for i in range(5)])
        self.assertEqual(got[5]["working_directory"], "/slow")
        self.assertEqual(got[5]["arguments"], [HOST, "slow-sender", "\u00e9t\u00e9"])
        self.quit(first, pid)

    def test_sender_dying_mid_message(self):
        first, pid = self.start_first()
        # The message ends where the connection ends: a cut between characters arrives as it
        # stands; a cut inside a character leaves bytes that are not UTF-8, which are dropped.
        for payload in (b"/half\0\0prog\0cut-her", b"/half\0\0prog\0cut-\xc3"):
            child = subprocess.Popen(
                [sys.executable, "-c",
                 "import os, signal, socket, sys\n"
                 "s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)\n"
                 "s.connect(sys.argv[1])\n"
                 "s.sendall(bytes.fromhex(sys.argv[2]))\n"
                 "os.kill(os.getpid(), signal.SIGKILL)\n",
                 self.socket, payload.hex()])
            self.assertEqual(child.wait(20), -signal.SIGKILL)
        self.assertEqual(self.launch("next").wait(20), 0)
        self.wait_for(lambda lines: [l for l in lines if l["event"] == "message"
                                     and l["arguments"][1:] == ["next"]],
                      what="the launch after the dead senders")
        self.assertEqual([m["arguments"] for m in self.messages()],
                         [["prog", "cut-her"], [HOST, "next"]])
        self.quit(first, pid)

    def test_stalled_sender_is_dropped_at_its_deadline_and_holds_nobody_up(self):
        first, pid = self.start_first()
        client = self.raw_client()
        client.send(b"/stalled\0\0prog\0never-finished")
        # A launch made while the stalled connection is open is served beside it, while the
        # stalled one is still open.
        self.assertEqual(self.launch("waiting").wait(20), 0)
        self.wait_for(lambda lines: [l for l in lines if l["event"] == "message"
                                     and l["arguments"][1:] == ["waiting"]],
                      what="the launch beside the stalled sender")
        client.setblocking(False)
        with self.assertRaises(BlockingIOError, msg="the stalled one went first"):
            client.recv(1)
        client.setblocking(True)
        # The listener cuts the stalled one at its deadline, unread, and says it did not take it.
        client.settimeout(30)
        self.assertEqual(client.recv(1), b"\x15")
        self.assertEqual(client.recv(1), b"")
        client.close()
        self.ping(pid)
        self.assertNotIn("never-finished", json.dumps(self.lines()))
        self.quit(first, pid)

    def test_garbage_connections_leave_the_listener_serving(self):
        first, pid = self.start_first()
        junk = [b"", b"\xff\xfe", b"\0", b"no separator", b"\0\0", b"\xed\xa0\x80\0\0x",
                os.urandom(4096), b"\0\0" * 1000]
        for data in junk:
            client = self.raw_client()
            client.sendall(data)
            client.close()
        self.assertEqual(self.launch("after-junk").wait(20), 0)
        self.wait_for(lambda lines: [l for l in lines if l["event"] == "message"
                                     and l["arguments"][1:] == ["after-junk"]],
                      what="the launch after the junk")
        # UTF-8 ones arrive as the protocol reads them (no separator: one empty argument); the
        # rest are dropped unread by the handler.
        self.assertEqual([m["arguments"] for m in self.messages()],
                         [[""]] * 4 + [[""] * 1999, [HOST, "after-junk"]])
        self.quit(first, pid)

    def test_ten_thousand_urls_in_one_launch(self):
        first, pid = self.start_first()
        urls = [f"https://example.com/page/{i}?q={i}#f" for i in range(10000)]
        self.assertEqual(self.launch(*urls).wait(60), 0)
        got = self.wait_for(lambda lines: [l for l in lines if l["event"] == "message"],
                            what="the long message")
        self.assertEqual(got[0]["arguments"], [HOST] + urls)
        self.quit(first, pid)


def main():
    global HOST, WINDOW, XS
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--window", action="store_true")
    args, rest = parser.parse_known_args()
    HOST, WINDOW = os.path.abspath(args.host), args.window
    if WINDOW:
        with XSession() as XS:
            program = unittest.main(argv=[sys.argv[0]] + rest, exit=False)
    else:
        program = unittest.main(argv=[sys.argv[0]] + rest, exit=False)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
