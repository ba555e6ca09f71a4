"""A private Wayland session for window tests: headless sway under its own `dbus-run-session`,
with its own runtime, home and XDG folders, and programs run as clients of it, on that session's
bus as on a desktop (a program a client launches may outlive it). sway refuses to
run as root, so when the tests run as root the session and every client run as an unprivileged
user made for the purpose (USER below). Everything started here is stopped here, by process id.

    with WaylandSession(rules=['for_window [app_id="x"] floating enable']) as w:
        app = w.spawn(["./program"])
        view = w.wait_for_view("x")
        w.press("a")                 # a key press from a virtual keyboard, to the focused window

`unavailable()` says why no session can be had here (nothing is installed, or sway cannot start),
or None; tests skip only for that reason.
"""

import fcntl
import glob
import json
import os
import pwd
import shutil
import subprocess
import tempfile

from processes import stop as _stop, stop_group  # noqa: F401  (stop_group: as the tests knew it)
from session import Session, wait_until

USER = "vantrel-wl"
TOOLS = ("sway", "swaymsg", "wtype", "dbus-run-session")
SCREEN = (1920, 1200)
# A virtual keyboard is new to the seat each time: clients bind it only once the compositor has
# announced it, so a key pressed at once would be lost. wtype waits this long (ms) first, and
# then between keys: the web view drops keys that come faster than it handles them.
KEYBOARD_SETTLE_MS = 400
KEY_INTERVAL_MS = 100
# Variables of the test's own session that must not reach the compositor or its clients.
FOREIGN = ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "SWAYSOCK",
           "XDG_RUNTIME_DIR", "XDG_SESSION_TYPE", "DESKTOP_STARTUP_ID", "XDG_ACTIVATION_TOKEN",
           "GDK_BACKEND", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME")


class Unavailable(Exception):
    """No Wayland session can be had on this machine; the message says why."""


def _account():
    """(uid, gid) that the session runs as: the current user's, or USER's when root, made on
    first use."""
    if os.geteuid() != 0:
        return os.getuid(), os.getgid()
    try:
        entry = pwd.getpwnam(USER)
    except KeyError:
        if shutil.which("useradd") is None:
            raise Unavailable("running as root and useradd is missing to make a user for sway")
        # Parallel tests may try at once: one makes it, the others find it.
        with open("/tmp/.vantrel-wl-useradd.lock", "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            try:
                entry = pwd.getpwnam(USER)
            except KeyError:
                done = subprocess.run(
                    ["useradd", "--system", "--user-group", "--no-create-home",
                     "--home-dir", "/nonexistent", "--shell", "/usr/sbin/nologin", USER],
                    capture_output=True, text=True)
                if done.returncode not in (0, 9):  # 9: the name is taken (by another test)
                    raise Unavailable(f"cannot make the user {USER}: {done.stderr.strip()}")
                entry = pwd.getpwnam(USER)
    return entry.pw_uid, entry.pw_gid


def unavailable():
    """Why no session can be started here, or None."""
    missing = [tool for tool in TOOLS if shutil.which(tool) is None]
    if missing:
        return "not installed: " + ", ".join(missing)
    try:
        with WaylandSession():
            pass
    except Unavailable as reason:
        return str(reason)
    return None


class WaylandSession(Session):
    def __init__(self, rules=(), screen=SCREEN):
        super().__init__(screen)
        self.rules = list(rules)
        self.uid = self.gid = None
        self.folder = self.runtime = self.home = None
        self.ipc = None
        self.bus = None
        self._sway = None
        self._staged = []

    # Set-up and tear-down ------------------------------------------------------------------
    def _start(self):
        self.uid, self.gid = _account()
        self.folder = tempfile.mkdtemp(prefix="waylandsession-")
        self.runtime = os.path.join(self.folder, "runtime")
        self.home = os.path.join(self.folder, "home")
        for path in (self.runtime, self.home, *self.xdg().values()):
            os.makedirs(path, mode=0o700, exist_ok=True)
        config = os.path.join(self.folder, "sway.config")
        with open(config, "w") as out:
            out.write("\n".join([
                "xwayland disable",
                "swaybg_command -",
                "swaynag_command -",
                f"output * mode {self.screen[0]}x{self.screen[1]}",
                "default_border none",
                "default_floating_border none",
                "floating_maximum_size -1 x -1",
                "focus_on_window_activation focus",
                *self.rules, ""]))
        self.own(self.folder)
        os.chmod(self.folder, 0o700)

        env = self._base_env()
        env.update(WLR_BACKENDS="headless", WLR_LIBINPUT_NO_DEVICES="1", WLR_RENDERER="pixman")
        bus_file = os.path.join(self.folder, "bus")
        log = open(os.path.join(self.folder, "sway.log"), "wb")
        self._sway = subprocess.Popen(
            ["dbus-run-session", "--", "sh", "-c",
             'printf %s "$DBUS_SESSION_BUS_ADDRESS" >"$0" && exec sway --config "$1"',
             bus_file, config], env=env, stdout=log,
            stderr=subprocess.STDOUT, start_new_session=True, cwd=self.folder,
            **self._as_user())
        log.close()

        def ready():
            if self._sway.poll() is not None:
                raise Unavailable("sway ended at start: " + self._log_tail())
            sockets = [p for p in glob.glob(os.path.join(self.runtime, "wayland-*"))
                       if not p.endswith(".lock")]
            ipc = glob.glob(os.path.join(self.runtime, "sway-ipc.*.sock"))
            return (sockets[0], ipc[0]) if sockets and ipc else None
        try:
            display, self.ipc = wait_until(ready, timeout=20, what="sway to listen")
        except TimeoutError:
            raise Unavailable("sway did not start: " + self._log_tail())
        self.display = os.path.basename(display)
        with open(bus_file) as address:
            self.bus = address.read()
        wait_until(lambda: any(o.get("active") for o in self.swaymsg("-t", "get_outputs")),
                   what="sway's headless output")

    def _log_tail(self):
        try:
            with open(os.path.join(self.folder, "sway.log"), errors="replace") as log:
                return " | ".join(log.read().strip().splitlines()[-3:])
        except OSError:
            return "(no log)"

    def _stop_display(self):
        if self._sway:
            _stop(self._sway)
            self._sway = None
        if self.folder:
            shutil.rmtree(self.folder, ignore_errors=True)
            self.folder = None

    # Files and users --------------------------------------------------------------------------
    def xdg(self):
        """The session's own XDG folders, as environment variables."""
        return {name: os.path.join(self.folder, sub) for name, sub in (
            ("XDG_DATA_HOME", "data"), ("XDG_CONFIG_HOME", "config"),
            ("XDG_CACHE_HOME", "cache"), ("XDG_STATE_HOME", "state"))}

    def own(self, path):
        """Gives `path` (and what it holds) to the session's user, so its programs may use what
        the test wrote there."""
        if os.geteuid() != 0:
            return
        os.chown(path, self.uid, self.gid)
        for top, dirs, files in os.walk(path):
            for name in dirs + files:
                os.lchown(os.path.join(top, name), self.uid, self.gid)

    def reachable(self, path):
        """`path` where the session's user can use it: itself, or else (a folder above it is
        closed to that user, as root's home is) a copy in the session's folder."""
        if os.geteuid() == 0 and subprocess.run(["test", "-r", path], **self._as_user()).returncode:
            staged = os.path.join(self.folder, "staged", str(len(self._staged)),
                                  os.path.basename(path))
            self._staged.append(staged)
            if os.path.isdir(path):
                shutil.copytree(path, staged)
            else:
                os.makedirs(os.path.dirname(staged))
                shutil.copy2(path, staged)
            self.own(os.path.join(self.folder, "staged"))
            return staged
        return path

    def _as_user(self):
        if os.geteuid() != 0:
            return {}
        return {"user": self.uid, "group": self.gid, "extra_groups": []}

    # Programs ---------------------------------------------------------------------------------
    def _base_env(self):
        env = {k: v for k, v in os.environ.items() if k not in FOREIGN}
        env.update(HOME=self.home, XDG_RUNTIME_DIR=self.runtime, NO_AT_BRIDGE="1",
                   GTK_A11Y="none", LANG=env.get("LANG", "C.UTF-8"))
        env.update(self.xdg())
        if os.geteuid() == 0:
            env.update(USER=USER, LOGNAME=USER)
        return env

    def env(self, extra=None):
        """What a client of the session runs with: the session's display, folders and user."""
        env = self._base_env()
        env.update(WAYLAND_DISPLAY=self.display, SWAYSOCK=self.ipc, GDK_BACKEND="wayland",
                   XDG_SESSION_TYPE="wayland", DBUS_SESSION_BUS_ADDRESS=self.bus)
        if extra:
            env.update(extra)
        return env

    def spawn(self, argv, env=None, **kwargs):
        """Starts `argv` as a client, in a process group of its own; it is stopped with the
        session unless it ends first."""
        kwargs.setdefault("cwd", self.home)
        return self._launch(argv, env, **self._as_user(), **kwargs)

    def run(self, argv, env=None, check=True, timeout=20):
        """Runs a client to its end; returns its standard output."""
        done = subprocess.run(argv, env=self.env(env), capture_output=True, text=True,
                              timeout=timeout, cwd=self.home, **self._as_user())
        if check and done.returncode != 0:
            raise RuntimeError(f"{argv[0]} failed ({done.returncode}): {done.stderr.strip()}")
        return done

    # The compositor ---------------------------------------------------------------------------
    def swaymsg(self, *args):
        """sway's answer to one IPC message, parsed (a refused command answers too)."""
        done = self.run(["swaymsg", "--raw", *args], check=False)
        try:
            return json.loads(done.stdout)
        except ValueError:
            raise RuntimeError(f"swaymsg {args} failed ({done.returncode}): "
                               f"{done.stderr.strip()}") from None

    def command(self, text):
        """Runs sway commands; fails when sway refuses one."""
        results = self.swaymsg(text)
        failed = [r.get("error", "?") for r in results if not r.get("success")]
        if failed:
            raise RuntimeError(f"sway refused {text!r}: {failed}")

    def views(self):
        """Every client window in the tree, tiled or floating."""
        found = []

        def walk(node):
            if node.get("app_id") is not None or node.get("shell"):
                found.append(node)
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)
        walk(self.swaymsg("-t", "get_tree"))
        return found

    def view(self, app_id):
        """The one window with `app_id`, or None."""
        matches = [v for v in self.views() if v.get("app_id") == app_id]
        if len(matches) > 1:
            raise AssertionError(f"{len(matches)} windows with app_id {app_id}")
        return matches[0] if matches else None

    def wait_for_view(self, app_id, timeout=30):
        return wait_until(lambda: self.view(app_id), timeout=timeout,
                          what=f"a window with app_id {app_id}")

    def focused(self):
        """The app_id of the focused window, or None."""
        return next((v.get("app_id") for v in self.views() if v.get("focused")), None)

    def focus(self, app_id):
        self.command(f'[app_id="{app_id}"] focus')
        wait_until(lambda: self.focused() == app_id, what=f"{app_id} to have the focus")

    # Input ------------------------------------------------------------------------------------
    def press(self, *keys, modifiers=()):
        """Presses and releases each of `keys` (xkb key names) with `modifiers` held (ctrl,
        shift, alt, logo), through a virtual keyboard, into the focused window."""
        argv = ["wtype", "-s", str(KEYBOARD_SETTLE_MS), "-d", str(KEY_INTERVAL_MS)]
        for modifier in modifiers:
            argv += ["-M", modifier]
        for key in keys:
            argv += ["-k", key]
        for modifier in modifiers:
            argv += ["-m", modifier]
        self.run(argv)


if __name__ == "__main__":
    import sys
    reason = unavailable()
    print(reason or "a Wayland session can be started here")
    sys.exit(77 if reason else 0)
