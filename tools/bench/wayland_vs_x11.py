#!/usr/bin/env python3
"""The program's start-up and memory under headless sway against the same under Xvfb with
openbox, interleaved (X11, Wayland, X11, ...) in one run, to check that the rendering choices
made on X11 (no GL in the window process, no GPU compositing in the web view) suit Wayland too.

Start-up is the time from just before the exec to the demo service's record of the dashboard's
load beacon; memory is PSS from /proc/PID/smaps_rollup summed over the program's processes
(WebKit's helpers included: this process is their subreaper) a few seconds after the load, and
the display server's PSS growth beside it: X11 keeps a window's pixels in the server (in shared
memory, so the split moves between them), Wayland in the client. On a shared machine PSS also
moves with other programs mapping the same libraries: compare the rows of one run, and RSS
(which counts shared pages whole) beside it.

    wayland_vs_x11.py --program BUILD/tests/wayland/vantrel-desktop-wayland --port 47614 \
        [--variant "gl:GSK_RENDERER=ngl,GDK_DEBUG=,WEBKIT_DISABLE_DMABUF_RENDERER=0"]

The program must be built for http://127.0.0.1:PORT; the demo service is started there.
"""

import argparse
import ctypes
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path.insert(0, str(ROOT / "tests" / "support"))
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

import test_program  # noqa: E402  (its DemoService)
from waylandsession import WaylandSession, unavailable  # noqa: E402
from processes import descendants as below, process_table as processes, stop_all  # noqa: E402
from xsession import XSession, wait_until  # noqa: E402

PR_SET_CHILD_SUBREAPER = 36
MEMORY_AFTER_LOAD = 3.0
LOAD_TIMEOUT = 60.0
MIB = 1024 * 1024


def program_processes(infrastructure):
    """Our descendants that are not the display's (server, window manager, their buses)."""
    table = processes()
    excluded = set(infrastructure)
    for pid in infrastructure:
        excluded.update(below(pid, table))
    return [pid for pid in below(os.getpid(), table) if pid not in excluded]


def pss(pids, field="Pss"):
    """PSS (or another field of smaps_rollup) by process name, in bytes."""
    table = processes()
    parts = {}
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as rollup:
                for line in rollup:
                    if line.startswith(field + ":"):
                        name = table.get(pid, (0, "?"))[1]
                        parts[name] = parts.get(name, 0) + int(line.split()[1]) * 1024
        except OSError:
            continue
    return parts


class X11:
    name = "X11 (Xvfb, openbox)"

    def __enter__(self):
        self.session = XSession().__enter__()
        # One session bus for every run, as the Wayland session has: its daemon is not counted.
        self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address"],
                                    stdout=subprocess.PIPE, text=True, start_new_session=True)
        self.address = self.bus.stdout.readline().strip()
        return self

    def __exit__(self, *exc):
        self.bus.terminate()
        self.bus.wait()
        self.session.close()

    def infrastructure(self):
        return [p.pid for p in (self.session._xvfb, self.session._wm, self.bus) if p]

    def server(self):
        return self.session._xvfb.pid

    def spawn(self, argv, home, log, extra):
        env = self.session.env({**extra,
            "DBUS_SESSION_BUS_ADDRESS": self.address,
            "HOME": home, "XDG_RUNTIME_DIR": os.path.join(home, "runtime"),
            "XDG_DATA_HOME": os.path.join(home, "data"),
            "XDG_CACHE_HOME": os.path.join(home, "cache"),
            "XDG_CONFIG_HOME": os.path.join(home, "config")})
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
        return subprocess.Popen(argv, env=env, stdout=log, stderr=log, start_new_session=True)


class Wayland:
    name = "Wayland (sway)"

    def __enter__(self):
        self.session = WaylandSession().__enter__()
        return self

    def __exit__(self, *exc):
        self.session.close()

    def infrastructure(self):
        return [self.session._sway.pid]

    def server(self):
        table = processes()
        return next(pid for pid in below(self.session._sway.pid, table) if table[pid][1] == "sway")

    def spawn(self, argv, home, log, extra):
        # The session's own folders; a fresh data folder for each run.
        for name in ("XDG_DATA_HOME", "XDG_CACHE_HOME"):
            path = os.path.join(self.session.xdg()[name], "com.vantrel.desktop")
            subprocess.run(["rm", "-rf", path], check=False)
        return self.session.spawn(argv, env=extra, stdout=log, stderr=log)


def measure(display, program, extra, demo, log, infrastructure):
    """Start-up (ms), the program's PSS by process, and the display server's growth (bytes):
    X11 keeps a window's pixels in the server, Wayland in the client."""
    home = tempfile.mkdtemp(prefix="wl-vs-x11-")
    try:
        loads = len(demo.events("loaded"))
        server_before = sum(pss([display.server()]).values())
        started = time.time()
        proc = display.spawn([program], home, log, extra)
        def loaded_or_gone():
            if proc.poll() is not None:
                raise RuntimeError(f"{display.name}: the program exited with {proc.returncode} "
                                   "before the load (another instance running?)")
            return next(iter(demo.events("loaded")[loads:]), None)
        loaded = wait_until(loaded_or_gone, timeout=LOAD_TIMEOUT, what="the load beacon")
        time.sleep(MEMORY_AFTER_LOAD)
        pids = program_processes(infrastructure)
        memory = pss(pids)
        resident = sum(pss(pids, "Rss").values())
        server_growth = sum(pss([display.server()]).values()) - server_before
        alive = proc.poll() is None
        stop_all(pids)
        if not alive:
            raise RuntimeError(f"{display.name}: the program exited during the measurement")
        return (loaded["time"] - started) * 1000, memory, server_growth, resident
    finally:
        subprocess.run(["rm", "-rf", home], check=False)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--log", default=os.devnull)
    parser.add_argument("--variant", action="append", default=[],
                        help='the program under other settings too, e.g. '
                             '"gl:GSK_RENDERER=ngl,GDK_DEBUG=,WEBKIT_DISABLE_DMABUF_RENDERER=0"')
    args = parser.parse_args()
    args.program = os.path.abspath(args.program)
    reason = unavailable()
    if reason:
        print(f"wayland_vs_x11: skipped, no Wayland session here: {reason}")
        return 0
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)

    variants = [("as built", {})]
    for variant in args.variant:
        name, _, assignments = variant.partition(":")
        variants.append((name, dict(a.split("=", 1) for a in assignments.split(",") if a)))

    test_program.PORT = args.port
    folder = tempfile.TemporaryDirectory(prefix="wl-vs-x11-demo-")
    demo = test_program.DemoService(Path(folder.name))
    results = {}
    try:
        with open(args.log, "ab") as log, X11() as x11, Wayland() as wayland:
            # Both displays' own processes and the service are ours too, never the program's.
            infrastructure = [*x11.infrastructure(), *wayland.infrastructure(), demo.proc.pid]
            for run in range(args.runs):
                for variant, extra in variants:
                    for display in (x11, wayland):
                        results.setdefault((variant, display.name), []).append(
                            measure(display, args.program, extra, demo, log, infrastructure))
    finally:
        demo.close()
        folder.cleanup()

    print(f"start-up to the load event, PSS of the program's processes and the display server's "
          f"growth, median of {args.runs} interleaved runs")
    print(f"{'':34} {'load (ms)':>10} {'PSS (MiB)':>10} {'server +':>9} {'RSS (MiB)':>10}"
          "   PSS by process (MiB)")
    medians = {}
    for key, values in results.items():
        load = statistics.median(v[0] for v in values)
        memory = statistics.median(sum(v[1].values()) for v in values) / MIB
        server = statistics.median(v[2] for v in values) / MIB
        resident = statistics.median(v[3] for v in values) / MIB
        medians[key] = (load, memory, resident)
        names = sorted({part for v in values for part in v[1]})
        parts = ", ".join(
            f"{part} {statistics.median(v[1].get(part, 0) for v in values) / MIB:.1f}"
            for part in names)
        print(f"{key[1] + ', ' + key[0]:34} {load:10.0f} {memory:10.1f} {server:9.1f} "
              f"{resident:10.1f}   {parts}")
    for variant, _ in variants:
        (xl, xm, xr), (wl, wm, wr) = medians[(variant, X11.name)], medians[(variant, Wayland.name)]
        print(f"{'Wayland / X11, ' + variant:34} {wl / xl:9.2f}x {wm / xm:9.2f}x {'':9} "
              f"{wr / xr:9.2f}x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
