"""Finding and stopping the processes a test or a benchmark started, by process id: one copy of
the stop-and-wait that the sessions, the window tests and the benchmarks all need.

- stop(proc): a child started as the leader of its own process group, and what it left behind;
- stop_group(pid): a process group whose leader is not our child;
- stop_all(pids): processes that are in no group of their own (a list, or a function that gives
  the ones to stop at each round, for a tree that may still grow);
- process_table() and descendants(root): who is below whom, from /proc.
"""

import os
import signal
import subprocess
import time

POLL = 0.05


def _signal_group(pid, sig):
    try:
        os.killpg(pid, sig)
        return True
    except ProcessLookupError:
        return False


def stop(proc, grace=5.0):
    """Ends `proc` (a Popen started with start_new_session) and the rest of its process group:
    SIGTERM, then SIGKILL after `grace` seconds; helpers that outlive the leader get SIGKILL.
    Returns its exit status (None if it could not be reaped)."""
    if proc.poll() is None:
        for sig in (signal.SIGTERM, signal.SIGKILL):
            if not _signal_group(proc.pid, sig):
                break
            try:
                proc.wait(timeout=grace)
                break
            except subprocess.TimeoutExpired:
                continue
    _signal_group(proc.pid, signal.SIGKILL)  # helpers it left behind
    return proc.poll()


def stop_group(pid, grace=5.0):
    """Ends the process group led by `pid`, which is not our child (so it cannot be waited for:
    the group is polled until it is empty)."""
    for sig in (signal.SIGTERM, signal.SIGKILL):
        if not _signal_group(pid, sig):
            return
        deadline = time.monotonic() + grace
        while time.monotonic() < deadline:
            if not _signal_group(pid, 0):
                return
            time.sleep(POLL)


def reap():
    """Collects every ended child: ours, or adopted while we are a child subreaper."""
    while True:
        try:
            if os.waitpid(-1, os.WNOHANG)[0] == 0:
                return
        except ChildProcessError:
            return


def _running(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


def stop_all(pids, grace=5.0, kill_grace=5.0):
    """Ends each of `pids`: SIGTERM, then SIGKILL to those left after `grace` seconds. `pids` is
    a list, or a function giving the processes still to stop, asked again while waiting. True
    once none is left."""
    if callable(pids):
        left = pids
    else:
        fixed = list(pids)

        def left():
            return [pid for pid in fixed if _running(pid)]
    for sig, wait in ((signal.SIGTERM, grace), (signal.SIGKILL, kill_grace)):
        for pid in left():
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass
        deadline = time.monotonic() + wait
        while time.monotonic() < deadline:
            reap()
            if not left():
                return True
            time.sleep(POLL)
    reap()
    return not left()


def process_table():
    """pid -> (parent pid, name) of every process, from /proc."""
    table = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                text = stat.read()
            head, _, rest = text.rpartition(")")
            table[int(entry)] = (int(rest.split()[1]), head.partition("(")[2])
        except (OSError, IndexError, ValueError):
            continue
    return table


def descendants(root, table=None):
    """Process ids below `root`, children before grandchildren of the same branch."""
    table = table if table is not None else process_table()
    children = {}
    for pid, (parent, _) in table.items():
        children.setdefault(parent, []).append(pid)
    found, todo = [], [root]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found
