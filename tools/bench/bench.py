#!/usr/bin/env python3
"""App-level benchmarks of the desktop program against reference browsers.

Every figure comes from the operating system: start-up is the monotonic clock from just before
the exec to the arrival of the beacon that the dashboard sends on its load event, memory is
PSS and RSS from /proc/PID/smaps_rollup summed over the whole process tree, idle CPU is
utime+stime from /proc/PID/stat over the same tree, hand-off is the wall time of a second launch
from exec to exit. Comparisons are interleaved (A B C A B C ...) in one run.

Runs under a session bus (tools/bench/run starts it); starts its own Xvfb and openbox on a free
display, and stops everything it started, by process id.
"""

import argparse
import ctypes
import http.server
import importlib.util
import io
import json
import os
import select
import shutil
import stat
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                                "support"))
import processes  # noqa: E402
from xsession import XSession  # noqa: E402

XSESSION = None  # the display, once started
CLK_TCK = os.sysconf("SC_CLK_TCK")
PR_SET_CHILD_SUBREAPER = 36
MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkitgtk-6.0/MiniBrowser"
LOAD_TIMEOUT = 60.0
MEMORY_AFTER_LOAD = 3.0
# WebKit fades its overlay scrollbars a few seconds after load; idle is measured after that.
IDLE_AFTER_LOAD = 6.0
IDLE_WINDOW = 5.0
MIB = 1024 * 1024

class Failure(Exception):
    pass


# ---------------------------------------------------------------- the page and its beacon


class Beacons:
    """Arrival times of the load beacon, on the monotonic clock of this process."""

    def __init__(self):
        self._cond = threading.Condition()
        self._arrivals = []

    def record(self):
        now = time.monotonic()
        with self._cond:
            self._arrivals.append(now)
            self._cond.notify_all()

    def mark(self):
        with self._cond:
            return len(self._arrivals)

    def wait_after(self, mark, timeout):
        deadline = time.monotonic() + timeout
        with self._cond:
            while len(self._arrivals) <= mark:
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self._cond.wait(left)
            return self._arrivals[mark]


# Sent two animation frames after the load event: by then the loaded page's first frame has been
# painted and handed to the window. Added to every page the bench serves.
PAINTED = """
<script>
addEventListener("load", () => requestAnimationFrame(() => requestAnimationFrame(() =>
  navigator.sendBeacon("/painted", ""))));
</script>
"""


class Timeline:
    """The server's side of a start: the first request for the start page, its load beacon and
    its painted beacon, on this process's monotonic clock (the first of each since reset)."""

    def __init__(self):
        self._lock = threading.Condition()
        self.reset()

    def reset(self):
        with self._lock:
            self.marks = {}

    def record(self, name):
        now = time.monotonic()
        with self._lock:
            self.marks.setdefault(name, now)
            self._lock.notify_all()

    def wait_for(self, name, timeout):
        deadline = time.monotonic() + timeout
        with self._lock:
            while name not in self.marks:
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self._lock.wait(left)
            return dict(self.marks)


def start_page_server(port, beacons, timeline=None):
    """The demo service's own pages, with the arrival of each load beacon timed here. The start
    page is the dashboard, or the flat page when `Handler.start_page` says so, at one address, so
    that every program opens the page under test the same way."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "demo", "demo_service.py")
    spec = importlib.util.spec_from_file_location("demo_service", path)
    demo = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(demo)

    class Handler(demo.Handler):
        state = demo.State(None)
        quiet = True

        start_page = "dashboard"

        def do_GET(self):
            if self.path == "/dashboard":
                if timeline:
                    timeline.record("request")
                if Handler.start_page == "flat":
                    return self.flat()
            super().do_GET()

        def send_html(self, status, text, headers=()):
            super().send_html(status, text.replace("</body>", PAINTED + "</body>"), headers)

        def do_POST(self):
            if self.path == "/painted":
                if timeline:
                    timeline.record("painted")
                self.rfile.read(int(self.headers.get("Content-Length") or 0))
                self.send_response(204)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if self.path == "/loaded":
                beacons.record()
                if timeline:
                    timeline.record("load")
            super().do_POST()

    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


# ---------------------------------------------------------------- processes and /proc


def read_stat(pid):
    with open(f"/proc/{pid}/stat") as f:
        text = f.read()
    # comm may hold spaces and parentheses: split after the last ")".
    head, _, rest = text.rpartition(")")
    fields = rest.split()
    return {
        "comm": head.partition("(")[2],
        "ppid": int(fields[1]),
        "cpu_ticks": int(fields[11]) + int(fields[12]),
    }


def all_processes():
    procs = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                procs[int(name)] = read_stat(int(name))
            except (FileNotFoundError, ProcessLookupError, IndexError, ValueError):
                pass
    return procs


def descendants(root, procs=None):
    procs = procs if procs is not None else all_processes()
    return processes.descendants(
        root, {pid: (info["ppid"], info["comm"]) for pid, info in procs.items()})


class Tree:
    """The processes of the program under test: every descendant of this process except the
    display infrastructure. This process is a child subreaper, so processes that detach from
    their parent (WebKit's helpers through bubblewrap, Chromium's crash handler) stay counted."""

    def __init__(self, excluded):
        self.excluded = set(excluded)

    def pids(self):
        procs = all_processes()
        out = []
        for pid in descendants(os.getpid(), procs):
            if pid in self.excluded or procs[pid]["ppid"] in self.excluded:
                continue
            out.append(pid)
        return out, procs

    def memory(self):
        """PSS, RSS, USS (the pages no other process maps: Private_Clean + Private_Dirty) and
        PSS by process name, summed over the tree."""
        pss = rss = uss = 0
        parts = {}
        pids, procs = self.pids()
        for pid in pids:
            try:
                with open(f"/proc/{pid}/smaps_rollup") as f:
                    values = {}
                    for line in f:
                        key, _, rest = line.partition(":")
                        if key in ("Pss", "Rss", "Private_Clean", "Private_Dirty"):
                            values[key] = int(rest.split()[0]) * 1024
            except (FileNotFoundError, ProcessLookupError, PermissionError):
                continue
            pss += values.get("Pss", 0)
            rss += values.get("Rss", 0)
            uss += values.get("Private_Clean", 0) + values.get("Private_Dirty", 0)
            name = procs[pid]["comm"]
            parts[name] = parts.get(name, 0) + values.get("Pss", 0)
        return pss, rss, uss, parts

    def cpu_ticks(self):
        pids, procs = self.pids()
        return {pid: procs[pid]["cpu_ticks"] for pid in pids}

    def stop(self, grace=3.0):
        if not processes.stop_all(lambda: self.pids()[0], grace=grace):
            raise Failure("processes of the program under test did not stop")


# ---------------------------------------------------------------- the programs


class Program:
    def __init__(self, name, argv_for, env_for=None):
        self.name = name
        self.argv_for = argv_for
        self.env_for = env_for or (lambda home: {})


def fresh_env(home, extra):
    # The display's environment, on this run's one session bus, with data folders of its own and
    # a runtime folder of its own, as a desktop session gives: the program's instance socket is
    # then this run's, and no other run's instance on the machine takes its launches.
    env = XSESSION.env({"DBUS_SESSION_BUS_ADDRESS": os.environ["DBUS_SESSION_BUS_ADDRESS"]})
    runtime = os.path.join(home, "runtime")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    os.chmod(runtime, 0o700)
    env.update({
        "XDG_RUNTIME_DIR": runtime,
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, "config"),
        "XDG_DATA_HOME": os.path.join(home, "data"),
        "XDG_CACHE_HOME": os.path.join(home, "cache"),
        "XDG_STATE_HOME": os.path.join(home, "state"),
    })
    env.update(extra)
    return env


def programs(args, url):
    chromium_flags = ["--no-first-run", "--disable-background-networking",
                      "--disable-component-update", "--disable-sync", "--password-store=basic"]
    if os.geteuid() == 0:
        chromium_flags.append("--no-sandbox")
    found = [Program("vantrel", lambda home: [args.program])]
    # Another build of the program (before a change, say), for a paired measure of the change.
    if args.baseline:
        found.append(Program("vantrel baseline", lambda home: [args.baseline]))
    # Variants of the program under other environments, to find where time or memory goes:
    # --variant "cairo:GSK_RENDERER=cairo".
    for variant in args.variant:
        name, _, assignments = variant.partition(":")
        extra = dict(a.split("=", 1) for a in assignments.split(",") if a)
        found.append(Program(f"vantrel {name}", lambda home: [args.program],
                             lambda home, extra=extra: extra))
    # The least WebKitGTK program that shows the page: what the engine alone takes here.
    if args.floor:
        found.append(Program(FLOOR, lambda home: [args.floor, url]))
    if args.only_program:
        return found
    if os.access(MINIBROWSER, os.X_OK):
        found.append(Program("MiniBrowser", lambda home: [MINIBROWSER, url]))
    if shutil.which("surf"):
        found.append(Program("surf", lambda home: ["surf", url]))
    if shutil.which("chromium"):
        found.append(Program("chromium", lambda home: ["chromium", f"--app={url}",
                                                       f"--user-data-dir={home}/chromium"]
                             + chromium_flags))
    return found


# ---------------------------------------------------------------- measurements


def start_and_load(program, beacons, tree, home, log):
    os.makedirs(home, exist_ok=True)
    env = fresh_env(home, program.env_for(home))
    mark = beacons.mark()
    started = time.monotonic()
    proc = subprocess.Popen(program.argv_for(home), env=env, stdin=subprocess.DEVNULL,
                            stdout=log, stderr=log, start_new_session=True)
    loaded = beacons.wait_after(mark, LOAD_TIMEOUT)
    if loaded is None:
        status = proc.poll()
        tree.stop()
        raise Failure(f"{program.name}: no load beacon within {LOAD_TIMEOUT:.0f} s"
                      + (f" (exited with {status})" if status is not None else ""))
    return proc, started, loaded


def sleep_until(moment):
    left = moment - time.monotonic()
    if left > 0:
        time.sleep(left)


def measure_start(program, beacons, tree, log):
    home = tempfile.mkdtemp(prefix=f"bench-{program.name}-")
    try:
        proc, started, loaded = start_and_load(program, beacons, tree, home, log)
        sleep_until(loaded + MEMORY_AFTER_LOAD)
        pss, rss, uss, parts = tree.memory()
        sleep_until(loaded + IDLE_AFTER_LOAD)
        before = tree.cpu_ticks()
        time.sleep(IDLE_WINDOW)
        after = tree.cpu_ticks()
        alive = proc.poll() is None
        tree.stop()
        if not alive:
            raise Failure(f"{program.name}: exited during the measurement")
        # Processes that ended inside the window count with what they had at its start.
        ticks = sum(after.get(pid, before.get(pid, 0)) - before.get(pid, 0) for pid in after)
        return {
            "load_ms": (loaded - started) * 1000,
            "pss": pss,
            "rss": rss,
            "uss": uss,
            "parts": parts,
            "idle_cpu_ms": ticks * 1000 / CLK_TCK,
        }
    finally:
        shutil.rmtree(home, ignore_errors=True)


def timed_launch(argv, env, timeout=20.0):
    started = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    # Not Popen.wait(timeout): it polls with doubling sleeps, which rounds a launch of a few
    # milliseconds up to the next poll (3.6 ms read as 7.5). The process's pidfd turns readable
    # the moment it ends.
    pidfd = os.pidfd_open(proc.pid)
    try:
        ended, _, _ = select.select([pidfd], [], [], timeout)
    finally:
        os.close(pidfd)
    elapsed = (time.monotonic() - started) * 1000
    if not ended:
        proc.kill()
        proc.wait()
        raise Failure(f"{argv[0]}: second launch did not exit within {timeout:.0f} s")
    status = proc.wait()
    if status != 0:
        raise Failure(f"{argv[0]}: second launch exited with {status}")
    return elapsed


def measure_handoff(args, program, beacons, tree, log, rounds):
    home = tempfile.mkdtemp(prefix="bench-handoff-")
    try:
        start_and_load(program, beacons, tree, os.path.join(home, "vantrel"), log)
        env = fresh_env(os.path.join(home, "vantrel"), {})
        ref_env = fresh_env(os.path.join(home, "reference"), {})
        os.makedirs(os.path.join(home, "reference"), exist_ok=True)
        subprocess.Popen([args.reference], env=ref_env, stdin=subprocess.DEVNULL, stdout=log,
                         stderr=log, start_new_session=True)
        XSESSION.wait_for_window(name="Hand-off reference")
        variants = [
            ("vantrel", [args.program], env),
            ("vantrel + link", [args.program, "vantrel://auth?code=bench"], env),
            ("GtkApplication", [args.reference], ref_env),
            # What starting any process costs from here: the floor under the figures above.
            ("exec floor (/bin/true)", ["/bin/true"], env),
        ]
        for _, argv, e in variants:  # warm-up
            timed_launch(argv, e)
        results = {name: [] for name, _, _ in variants}
        for _ in range(rounds):
            for name, argv, e in variants:
                results[name].append(timed_launch(argv, e))
        return results
    finally:
        tree.stop()
        shutil.rmtree(home, ignore_errors=True)


# ---------------------------------------------------------------- the first frame

# The pages of the first-frame rows: the dashboard, and the flat page (the same content with no
# shadow, radius or gradient), whose first frame is cheap to paint in software.
FRAME_PAGES = ("dashboard", "flat")
# The least WebKitGTK program that shows the page (tools/bench/reference/webkit_floor.c).
FLOOR = "webkit floor"
# The program's own marks: its debug lines "start-up: WHAT", timestamped by GLib's writer.
PROGRAM_MARKS = ("module loaded", "web view built", "load requested")
SERVER_MARKS = (("request", "first request"), ("load", "load event"), ("painted", "first frame"))


def program_marks(output, wall_started):
    """The program's start-up marks in milliseconds from the exec, from GLib's debug lines
    ("vantrel-DEBUG: 12:34:56.789: start-up: module loaded"), whose clock is the wall clock's
    local time to the millisecond."""
    marks = {}
    day = time.localtime(wall_started)
    midnight = time.mktime((day.tm_year, day.tm_mon, day.tm_mday, 0, 0, 0, 0, 0, -1))
    for line in output.decode("utf-8", "replace").splitlines():
        _, found, rest = line.partition("vantrel-DEBUG: ")
        stamp, _, message = rest.partition(": start-up: ")
        if not found or not message:
            continue
        try:
            hours, minutes, seconds = stamp.split(":")
            wall = midnight + int(hours) * 3600 + int(minutes) * 60 + float(seconds)
        except ValueError:
            continue
        marks.setdefault(message.strip(), (wall - wall_started) * 1000)
    return marks


def measure_first_frame(program, page, timeline, tree):
    """One start on `page`: exec to the first request, the load event and the first frame, and
    the program's own marks; the program is stopped once it has painted."""
    home = tempfile.mkdtemp(prefix=f"bench-frame-{program.name}-")
    output = tempfile.TemporaryFile()
    try:
        logs_marks = program.name.startswith("vantrel") or program.name == FLOOR
        extra = dict(program.env_for(home))
        if logs_marks:
            extra["G_MESSAGES_DEBUG"] = "vantrel"
        env = fresh_env(home, extra)
        timeline.reset()
        wall_started, started = time.time(), time.monotonic()
        proc = subprocess.Popen(program.argv_for(home), env=env, stdin=subprocess.DEVNULL,
                                stdout=output, stderr=subprocess.STDOUT, start_new_session=True)
        marks = timeline.wait_for("painted", LOAD_TIMEOUT)
        status = proc.poll()
        tree.stop()
        if marks is None:
            raise Failure(f"{program.name} on {page}: no painted beacon within "
                          f"{LOAD_TIMEOUT:.0f} s" + (f" (exited with {status})"
                                                     if status is not None else ""))
        result = {name: (marks[name] - started) * 1000 for name, _ in SERVER_MARKS
                  if name in marks}
        output.seek(0)
        result.update(program_marks(output.read(), wall_started))
        return result
    finally:
        output.close()
        shutil.rmtree(home, ignore_errors=True)


def three_tries(measure, failed):
    """measure(), tried again up to twice when it fails (a reference's web process crashing,
    say); each failure goes to failed(attempt, error). None when all three failed."""
    for attempt in range(1, 4):
        try:
            return measure()
        except (Failure, TimeoutError) as e:
            failed(attempt, e)
    return None


def measure_first_frames(progs, handler, timeline, tree, rounds):
    """Paired rounds: in each, every program on the dashboard and then on the flat page, the
    order of the programs reversed every other round so that a drift of the machine's load
    weighs on none of them more."""
    samples = {(p.name, page): [] for p in progs for page in FRAME_PAGES}
    failures = []
    for round_ in range(rounds + 1):
        order = progs if round_ % 2 == 0 else list(reversed(progs))
        for page in FRAME_PAGES:
            handler.start_page = page
            for p in order:
                s = three_tries(
                    lambda: measure_first_frame(p, page, timeline, tree),
                    lambda attempt, e: failures.append(
                        f"first frame, round {round_}, attempt {attempt}: {e}"))
                if s is not None and round_ > 0:
                    samples[(p.name, page)].append(s)
        progress("first frame: warm-up round done" if round_ == 0 else
                 f"first frame: round {round_}/{rounds}")
    handler.start_page = "dashboard"
    return samples, failures


def paired_ratio(samples, ours, reference, page, key):
    """The median of the rounds' ratios (each round's pair ran side by side) and the ratio of
    the medians."""
    a = [s.get(key) for s in samples.get((ours, page), [])]
    b = [s.get(key) for s in samples.get((reference, page), [])]
    pairs = [x / y for x, y in zip(a, b) if x is not None and y]
    if not pairs:
        return None, None
    return statistics.median(pairs), (statistics.median(x for x in a if x is not None) /
                                      statistics.median(y for y in b if y is not None))


def report_first_frames(table, samples, names, load_before, load_after, rounds):
    for page in FRAME_PAGES:
        for name in names:
            runs = samples.get((name, page), [])
            if not runs:
                table.row(page, name, "failed")
                continue
            cells = []
            for key in [k for k, _ in SERVER_MARKS] + list(PROGRAM_MARKS):
                values = [s[key] for s in runs if key in s]
                cells.append(f"{statistics.median(values):.0f}" if values else "")
            table.row(page, name, *cells, len(runs))
    table.print(f"first frame: {rounds} paired rounds, ms from exec (medians); load average "
                f"{load_before[0]:.1f} before, {load_after[0]:.1f} after",
                ["page", "program"] + [label for _, label in SERVER_MARKS] +
                list(PROGRAM_MARKS) + ["runs"])


# ---------------------------------------------------------------- soak

# The dashboard's links to pages of the web app itself, taken in turn; every other page goes back.
SOAK_LINKS = ("own-page", "link-google")
SOAK_SETTLE = 3.0  # after the last navigation before memory is read, as after a start


SOAK_KEYS = ("Pss", "Pss_Anon", "Pss_Shmem", "Rss")


def soak_memory(tree):
    """The tree's PSS, its anonymous and shared-memory part, and RSS: each the median of three
    readings a second apart (the engine frees memory in bursts). The rest of PSS, the share of
    file pages (libraries) that other processes map too, moves with whatever else runs on the
    machine, by tens of MiB on a shared one; the own part moves only with the program."""
    readings = []
    for i in range(3):
        if i:
            time.sleep(1.0)
        totals = dict.fromkeys(SOAK_KEYS, 0)
        for pid in tree.pids()[0]:
            try:
                with open(f"/proc/{pid}/smaps_rollup") as f:
                    for line in f:
                        key, _, rest = line.partition(":")
                        if key in totals:
                            totals[key] += int(rest.split()[0]) * 1024
            except (FileNotFoundError, ProcessLookupError, PermissionError):
                continue
        readings.append(totals)
    median = {k: statistics.median(r[k] for r in readings) for k in SOAK_KEYS}
    return {"pss": median["Pss"], "own": median["Pss_Anon"] + median["Pss_Shmem"],
            "rss": median["Rss"]}


def soak_growth(soak):
    """Growth of tree PSS from the first reading to the last, with the file pages' share held at
    its first value: what the program itself added, as a part of all it used."""
    return (soak["last"]["own"] - soak["first"]["own"]) / soak["first"]["pss"] * 100


def measure_soak(program, server, beacons, tree, log, navigations, first=50):
    """A long session: the program is navigated between pages of the demo service by clicks on
    their links, `navigations` times; tree PSS after the first `first` and after the last."""
    pages = []
    base = server.RequestHandlerClass

    class Recording(base):
        # The load beacon says where each link is; keep it, and hand it on unread.
        def do_POST(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(min(length, 1 << 16)) if length > 0 else b""
            if self.path == "/loaded":
                try:
                    pages.append(json.loads(body.decode("utf-8") or "{}"))
                except ValueError:
                    pages.append({})
            self.rfile = io.BytesIO(body)
            super().do_POST()

    server.RequestHandlerClass = Recording
    home = tempfile.mkdtemp(prefix="bench-soak-")
    try:
        start_and_load(program, beacons, tree, home, log)
        wid = XSESSION.wait_for_window(name="^Vantrel$")
        results = {}
        started = time.monotonic()
        for n in range(1, navigations + 1):
            page = pages[-1]
            links = page.get("links", {})
            if page.get("path") == "/dashboard":
                target = SOAK_LINKS[(n // 2) % len(SOAK_LINKS)]
            else:
                target = "back"
            if target not in links:
                raise Failure(f"soak: page {page.get('path')} has no link {target}")
            left, top, width, height = links[target]
            mark = beacons.mark()
            XSESSION.run(["xdotool", "mousemove", "--window", str(wid),
                          str(int(left + width / 2)), str(int(top + height / 2)), "click", "1"])
            if beacons.wait_after(mark, LOAD_TIMEOUT) is None:
                raise Failure(f"soak: navigation {n} ({target}) did not load")
            if n == first:
                time.sleep(SOAK_SETTLE)
                results["first"] = soak_memory(tree)
        time.sleep(SOAK_SETTLE)
        results["last"] = soak_memory(tree)
        results["navigations"] = navigations
        results["first_count"] = first
        results["seconds"] = time.monotonic() - started
        return results
    finally:
        server.RequestHandlerClass = base
        tree.stop()
        shutil.rmtree(home, ignore_errors=True)


def stripped_size(path):
    with tempfile.NamedTemporaryFile() as out:
        subprocess.run(["strip", "-o", out.name, path], check=True)
        return os.path.getsize(out.name)


# ---------------------------------------------------------------- report


def spread(values):
    if len(values) < 2:
        return 0.0
    q = statistics.quantiles(values, n=4)
    return q[2] - q[0]


class Table:
    def __init__(self):
        self.rows = []
        self.goals = []

    def row(self, *cells):
        self.rows.append([str(c) for c in cells])

    def goal(self, what, ratio, limit, unit="x"):
        met = ratio is not None and ratio <= limit
        self.goals.append(met)
        shown = "n/a" if ratio is None else f"{ratio:.2f}{unit}"
        self.row(what, shown, f"<= {limit:g}{unit}", "met" if met else "MISSED")

    def print(self, title, header):
        widths = [max(len(r[i]) for r in [header] + self.rows) for i in range(len(header))]
        print(f"\n{title}")
        for r in [header, ["-" * w for w in widths]] + self.rows:
            print("  " + "  ".join(c.ljust(w) for c, w in zip(r, widths)))
        self.rows = []


def ratio(a, b):
    return None if not b else a / b


def progress(text):
    # On standard output, beside the tables: standard error goes to the log.
    print(f"  {text}", flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True, help="the program, built for the loopback origin")
    parser.add_argument("--reference", required=True, help="the GtkApplication hand-off reference")
    parser.add_argument("--port", type=int, required=True, help="the loopback origin's port")
    parser.add_argument("--release-program", help="the program as packaged, for its size")
    parser.add_argument("--release-module", help="the program's GTK platform module, for its size")
    parser.add_argument("--deb", help="the built .deb, for its size")
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--handoff-rounds", type=int, default=40)
    parser.add_argument("--log", default=os.devnull)
    parser.add_argument("--variant", action="append", default=[],
                        help="NAME:VAR=VALUE,...: also measure the program with these variables")
    parser.add_argument("--only-program", action="store_true",
                        help="measure the program and its variants only (no references)")
    parser.add_argument("--skip-handoff", action="store_true")
    parser.add_argument("--baseline", help="another build of the program, measured beside it")
    parser.add_argument("--floor", help="the least WebKitGTK program that shows the page")
    parser.add_argument("--screen", default="1920x1200x24", help="the display's size and depth")
    parser.add_argument("--frame-rounds", type=int, default=8,
                        help="paired rounds of the first-frame rows (0: none)")
    parser.add_argument("--frame-only", action="store_true",
                        help="only the first-frame rows: the program, its variants and chromium")
    parser.add_argument("--soak-navigations", type=int, default=400,
                        help="navigations of the long-session row (0: none)")
    args = parser.parse_args()

    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise Failure("cannot become a child subreaper")
    if os.path.exists("/.flatpak-info"):
        raise Failure("/.flatpak-info exists: WebKit would run in portal mode")

    beacons = Beacons()
    timeline = Timeline()
    server = start_page_server(args.port, beacons, timeline)
    url = f"http://127.0.0.1:{args.port}/dashboard"
    global XSESSION
    XSESSION = XSession(screen=args.screen)
    log = open(args.log, "ab")
    failures, retried = [], []
    tree = None
    try:
        XSESSION.__enter__()
        # What runs below this process now is the display; everything after is under test.
        tree = Tree(descendants(os.getpid()))
        progs = programs(args, url)
        missing = [n for n in ("MiniBrowser", "surf", "chromium") if n not in [p.name for p in progs]]
        print(f"start-up, memory, idle: {args.runs} interleaved runs after a warm-up, on {url}"
              + (f"; not installed: {', '.join(missing)}" if missing else ""))
        samples = {} if args.frame_only else {p.name: [] for p in progs}
        frame_programs = [p for p in progs
                          if p.name.startswith("vantrel") or p.name in (FLOOR, "chromium")]
        frames, load_before = {}, os.getloadavg()
        if args.frame_rounds > 0:
            frames, frame_failures = measure_first_frames(
                frame_programs, server.RequestHandlerClass, timeline, tree, args.frame_rounds)
            retried.extend(frame_failures)
        load_after = os.getloadavg()
        for round_ in range(0 if args.frame_only else args.runs + 1):
            for p in progs:
                # Every failure is reported.
                s = three_tries(lambda: measure_start(p, beacons, tree, log),
                                lambda attempt, e: retried.append(
                                    f"round {round_}, attempt {attempt}: {e}"))
                if s is None:
                    failures.append(f"{p.name}: round {round_} failed three times")
                elif round_ > 0:
                    samples[p.name].append(s)
            progress("warm-up round done" if round_ == 0 else f"round {round_}/{args.runs}")

        handoff = {}
        if not args.skip_handoff and not args.frame_only:
            progress(f"second launches: {args.handoff_rounds} rounds")
            try:
                handoff = measure_handoff(args, progs[0], beacons, tree, log, args.handoff_rounds)
            except (Failure, TimeoutError) as e:
                failures.append(str(e))

        soak = {}
        if args.soak_navigations > 50 and not args.frame_only:
            try:
                soak = measure_soak(progs[0], server, beacons, tree, log, args.soak_navigations)
            except (Failure, TimeoutError) as e:
                failures.append(str(e))
    finally:
        try:
            if tree:
                tree.stop()
        finally:
            XSESSION.close()
            server.shutdown()

    def med(name, key):
        values = [s[key] for s in samples.get(name, [])]
        return (statistics.median(values), spread(values)) if values else (None, None)

    table = Table()
    if frames:
        report_first_frames(table, frames, [p.name for p in frame_programs], load_before,
                            load_after, args.frame_rounds)
        for name in [p.name for p in frame_programs if p.name not in (FLOOR, "chromium")]:
            for page, limit in (("dashboard", 1.0), ("flat", 0.75)):
                paired, of_medians = paired_ratio(frames, name, "chromium", page, "painted")
                table.goal(f"{name}: first frame / chromium, {page}", paired, limit)
                if of_medians is not None:
                    table.row("", f"ratio of the medians {of_medians:.2f}x", "", "")
            paired, _ = paired_ratio(frames, name, "chromium", "dashboard", "load")
            table.goal(f"{name}: load event / chromium, dashboard", paired, 0.8)
        # Where the goals stand against the engine's own start-up: the floor's ratio to chromium
        # is where any program on this engine starts from here, the program's ratio to the floor
        # what it adds.
        for page in FRAME_PAGES if args.floor else ():
            for ours, reference in ((FLOOR, "chromium"), ("vantrel", FLOOR)):
                for key, what in (("request", "first request"), ("load", "load event"),
                                  ("painted", "first frame")):
                    paired, of_medians = paired_ratio(frames, ours, reference, page, key)
                    if paired is not None:
                        table.row(f"{ours}: {what} / {reference}, {page}", f"{paired:.3f}x",
                                  f"medians {of_medians:.3f}x", "")
        if args.baseline:
            for page in FRAME_PAGES:
                for key, what in (("request", "first request"), ("load", "load event"),
                                  ("painted", "first frame")):
                    paired, of_medians = paired_ratio(frames, "vantrel", "vantrel baseline", page,
                                                      key)
                    if paired is not None:
                        table.row(f"{what} / baseline, {page}", f"{paired:.3f}x",
                                  f"medians {of_medians:.3f}x", "")
        table.print("first frame against chromium's app mode (median of the paired rounds' ratios)",
                    ["ratio", "measured", "goal", ""])
        first_frame_goals = table.goals
        table.goals = []
    else:
        first_frame_goals = []
    for name in samples:
        load, load_s = med(name, "load_ms")
        pss, pss_s = med(name, "pss")
        rss, _ = med(name, "rss")
        uss, _ = med(name, "uss")
        idle, idle_s = med(name, "idle_cpu_ms")
        if load is None:
            table.row(name, "failed", "", "", "", "", "")
            continue
        table.row(name, f"{load:.0f} ms ± {load_s:.0f}", f"{pss / MIB:.0f} MiB ± {pss_s / MIB:.0f}",
                  f"{rss / MIB:.0f} MiB", f"{uss / MIB:.0f} MiB", f"{idle:.0f} ms ± {idle_s:.0f}",
                  len(samples[name]))
    table.print("medians (± interquartile range)",
                ["program", "exec to load event", "PSS (tree, +3 s)", "RSS (tree)", "USS (tree)",
                 f"idle CPU / {IDLE_WINDOW:.0f} s", "runs"])

    for name in samples:
        parts = {}
        for s in samples[name]:
            for k, v in s["parts"].items():
                parts.setdefault(k, []).append(v)
        for k, v in sorted(parts.items(), key=lambda kv: -statistics.median(kv[1]))[:6]:
            table.row(name, k, f"{statistics.median(v) / MIB:.1f} MiB")
    table.print("PSS by process (largest six of each program)", ["program", "process", "PSS"])

    if handoff:
        for name, values in handoff.items():
            table.row(name, f"{statistics.median(values):.1f} ms", f"± {spread(values):.1f}",
                      f"{min(values):.1f}", len(values))
        table.print("second launch, exec to exit (medians)",
                    ["launch", "median", "IQR", "min", "runs"])

    if soak:
        columns = ("pss", "own", "rss")
        for key, when in (("first", soak["first_count"]), ("last", soak["navigations"])):
            table.row(f"after {when} navigations",
                      *(f"{soak[key][c] / MIB:.1f} MiB" for c in columns))
        table.row("change", *(f"{(soak['last'][c] - soak['first'][c]) / MIB:+.1f} MiB" for c in
                              columns))
        table.print(f"long session: clicks between the demo service's pages, "
                    f"{soak['seconds']:.0f} s (tree)",
                    ["", "PSS", "PSS anon+shmem", "RSS"])

    ours = lambda key: med("vantrel", key)[0]
    ref = lambda name, key: med(name, key)[0]
    if not args.frame_only and ours("load_ms") is not None:
        table.goal("time to loaded / chromium", ratio(ours("load_ms"), ref("chromium", "load_ms")), 1.0)
        table.goal("time to loaded / MiniBrowser",
                   ratio(ours("load_ms"), ref("MiniBrowser", "load_ms")), 0.8)
        # PSS moves with whatever else maps the same libraries: only a quiet run's ratio counts.
        table.goal("PSS / surf", ratio(ours("pss"), ref("surf", "pss")), 0.75)
        table.goal("PSS / chromium", ratio(ours("pss"), ref("chromium", "pss")), 0.85)
        table.goal("USS / chromium", ratio(ours("uss"), ref("chromium", "uss")), 0.8)
        chromium_idle = ref("chromium", "idle_cpu_ms")
        table.goal("idle CPU / chromium",
                   None if chromium_idle is None else
                   (ours("idle_cpu_ms") + 1e-9) / max(chromium_idle, 1e-9), 1.0)
    if handoff:
        plain = statistics.median(handoff["vantrel"])
        link = statistics.median(handoff["vantrel + link"])
        reference = statistics.median(handoff["GtkApplication"])
        table.goal("hand-off median", plain, 5.0, " ms")
        table.goal("hand-off with link median", link, 5.0, " ms")
        table.row("hand-off / GtkApplication", f"{plain / reference:.2f}x", "about 0.25x", "")
    if soak:
        table.goal(f"soak PSS growth, navigation {soak['first_count']} to {soak['navigations']}",
                   soak_growth(soak), 10.0, " %")
    if args.release_program and os.path.exists(args.release_program):
        executable = stripped_size(args.release_program)
        table.goal("stripped executable", executable / MIB, 1.0, " MiB")
        if args.release_module and os.path.exists(args.release_module):
            module = stripped_size(args.release_module)
            table.row("stripped GTK module (loaded by a first launch)", f"{module / MIB:.2f} MiB",
                      "", "")
            table.row("executable + module", f"{(executable + module) / MIB:.2f} MiB", "", "")
    else:
        table.row("stripped executable", "not built", "<= 1 MiB", "")
    if args.deb and os.path.exists(args.deb):
        table.goal(".deb", os.path.getsize(args.deb) / MIB, 1.0, " MiB")
    else:
        table.row(".deb", "not built (make package)", "<= 1 MiB", "")
    table.print("goals", ["ratio", "measured", "goal", ""])
    table.goals += first_frame_goals
    met = sum(table.goals)
    print(f"\ngoals: {met} met, {len(table.goals) - met} missed")
    for r in retried:
        print(f"retried: {r}")
    for f in failures:
        print(f"measurement failed: {f}")
    return 1 if failures else 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (Failure, TimeoutError) as e:
        print(f"bench: {e}", file=sys.stderr)
        sys.exit(1)
