#!/usr/bin/env python3
"""The Debian package as a user meets it.

Builds the package against the local demo service, checks what it holds, installs it with apt,
makes its desktop entry the handler of vantrel: links (in temporary XDG folders), starts the
installed program under Xvfb, starts a sign-in from the dashboard, delivers the return link with
xdg-open and waits for the running instance to finish the sign-in. Then it purges the package and
checks that nothing of it is left.

Exits 77 (skipped) where the machine cannot install packages: not root and no passwordless sudo.
"""

import argparse
import configparser
import contextlib
import glob
import html
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

SKIP = 77
PACKAGE = "vantrel-desktop"
INSTANCE_SOCKET = "/tmp/com_vantrel_desktop_si.sock"
MIMEINFO_CACHE = "/usr/share/applications/mimeinfo.cache"
ICON_CACHE = "/usr/share/icons/hicolor/icon-theme.cache"
ONE_MIB = 1 << 20

HERE = os.path.dirname(os.path.abspath(__file__))


class Failure(Exception):
    pass


def log(message):
    print(f"[deb] {message}", flush=True)


def run(argv, check=True, **kwargs):
    done = subprocess.run(argv, capture_output=True, text=True, **kwargs)
    if check and done.returncode != 0:
        raise Failure(f"{' '.join(argv)} failed ({done.returncode}):\n{done.stdout}{done.stderr}")
    return done


def wait_until(predicate, what, timeout=30.0, interval=0.1):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"timed out after {timeout:.0f}s waiting for {what}")
        time.sleep(interval)


def can_install():
    if os.geteuid() == 0:
        return []
    if shutil.which("sudo") and subprocess.run(["sudo", "-n", "true"],
                                               capture_output=True).returncode == 0:
        return ["sudo", "-n"]
    return None


def installed(package):
    done = run(["dpkg-query", "-W", "-f=${Status}", package], check=False)
    return done.returncode == 0 and "install ok installed" in done.stdout


def instance_running():
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        try:
            s.connect(INSTANCE_SOCKET)
            return True
        except OSError:
            return False


# -- the demo service ---------------------------------------------------------------------------

class Demo:
    """The stand-in web app on a free loopback port, with its event log."""

    def __init__(self, source, work):
        self.events_path = os.path.join(work, "events.jsonl")
        ready = os.path.join(work, "demo.port")
        for path in (self.events_path, ready):
            with contextlib.suppress(FileNotFoundError):
                os.unlink(path)
        self.proc = subprocess.Popen(
            [sys.executable, os.path.join(source, "tools", "demo", "demo_service.py"), "--port",
             "0", "--events", self.events_path, "--ready-file", ready, "--quiet"],
            start_new_session=True)
        wait_until(lambda: os.path.exists(ready) or self.proc.poll() is not None, "the demo")
        if self.proc.poll() is not None:
            raise Failure("the demo service did not start")
        with open(ready, encoding="utf-8") as f:
            self.port = int(f.read().strip())
        self.origin = f"http://127.0.0.1:{self.port}"

    def events(self):
        try:
            with open(self.events_path, encoding="utf-8") as f:
                return [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def find(self, **match):
        for event in self.events():
            if all(event.get(k) == v for k, v in match.items()):
                return event
        return None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


# -- building and inspecting the package --------------------------------------------------------

def build_package(args, origin):
    build = os.path.join(args.work, "build")
    configure = [args.cmake, "-S", args.source, "-B", build, "-G", args.generator,
                 "-DCMAKE_BUILD_TYPE=Release", "-DVANTREL_BENCH=OFF",
                 "-DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON", f"-DVANTREL_DESKTOP_URL={origin}"]
    for flag, value in (("CMAKE_CXX_COMPILER", args.cxx), ("CMAKE_C_COMPILER", args.c),
                        ("VANTREL_WPT_DIR", args.wpt)):
        if value:
            configure.append(f"-D{flag}={value}")
    log(f"building the package against {origin} in {build}")
    run(configure)
    run([args.cmake, "--build", build, "--target", PACKAGE])
    for old in glob.glob(os.path.join(build, "*.deb")):
        os.unlink(old)
    run([args.cpack, "-G", "DEB"], cwd=build)
    debs = glob.glob(os.path.join(build, "*.deb"))
    if len(debs) != 1:
        raise Failure(f"cpack made {debs}")
    return debs[0]


def inspect_package(deb, identity, work):
    """Checks the control fields and contents before anything is installed."""
    fields = {}
    for name in ("Package", "Version", "Maintainer", "Depends", "Description"):
        fields[name] = run(["dpkg-deb", "-f", deb, name]).stdout.strip()
    problems = []
    if fields["Package"] != identity["package_name"]:
        problems.append(f"Package: {fields['Package']}")
    if fields["Version"] != "0.1.2" or fields["Version"] != identity["version"]:
        problems.append(f"Version: {fields['Version']}")
    if not re.fullmatch(r".+ <[^<>@\s]+@[^<>@\s]+>", fields["Maintainer"]):
        problems.append(f"Maintainer: {fields['Maintainer']!r}")
    if fields["Description"].splitlines()[0] != identity["description"]:
        problems.append(f"Description: {fields['Description'].splitlines()[0]!r}")
    # Computed from the binary: the program links GTK 4 and WebKitGTK, so both must be named.
    for library in ("libgtk-4-1", "libwebkitgtk-6.0-4"):
        if library not in fields["Depends"]:
            problems.append(f"Depends lacks {library}: {fields['Depends']!r}")

    control = os.path.join(work, "control")
    data = os.path.join(work, "data")
    for folder in (control, data):
        shutil.rmtree(folder, ignore_errors=True)
    run(["dpkg-deb", "-e", deb, control])
    scripts = sorted(set(os.listdir(control)) - {"control", "md5sums"})
    if scripts:
        problems.append(f"the package carries maintainer files of its own: {scripts}")
    run(["dpkg-deb", "-x", deb, data])
    binary = os.path.join(data, "usr", "bin", identity["package_name"])
    kind = run(["file", "-b", binary], check=False).stdout
    if "ELF" not in kind or "not stripped" in kind or "with debug_info" in kind:
        problems.append(f"program is not a stripped ELF: {kind.strip()}")
    if problems:
        raise Failure("package contents:\n  " + "\n  ".join(problems))
    size = os.path.getsize(deb)
    log(f"{os.path.basename(deb)}: {size / ONE_MIB:.2f} MiB (goal <= 1 MiB), "
        f"depends on {fields['Depends']}")


# -- the user's desktop ---------------------------------------------------------------------------

def desktop_entry(path):
    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str
    with open(path, encoding="utf-8") as f:
        parser.read_file(f)
    return parser["Desktop Entry"]


def xdg_home(root, recorder_log):
    """Temporary XDG folders: a recorder takes every web link; the installed entry is made the
    vantrel: handler with xdg-mime, as a user's desktop would."""
    env = {
        "XDG_CONFIG_HOME": os.path.join(root, "config"),
        "XDG_DATA_HOME": os.path.join(root, "data"),
        "XDG_CACHE_HOME": os.path.join(root, "cache"),
        "XDG_DATA_DIRS": "/usr/local/share:/usr/share",
        "PATH": "/usr/local/bin:/usr/bin:/bin",
        # No desktop environment: xdg-open and xdg-mime use the freedesktop files themselves.
        "XDG_CURRENT_DESKTOP": "",
        "DESKTOP_SESSION": "",
        # Anything that still falls through to a browser ends up in the recorder, not a browser.
        "BROWSER": os.path.join(root, "recorder"),
    }
    applications = os.path.join(env["XDG_DATA_HOME"], "applications")
    os.makedirs(applications)
    os.makedirs(env["XDG_CONFIG_HOME"])
    os.makedirs(env["XDG_CACHE_HOME"])
    recorder = env["BROWSER"]
    with open(recorder, "w", encoding="utf-8") as f:
        f.write(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{recorder_log}'\n")
    os.chmod(recorder, 0o755)
    with open(os.path.join(applications, "test-recorder.desktop"), "w", encoding="utf-8") as f:
        f.write("[Desktop Entry]\nType=Application\nName=URL Recorder (test)\n"
                f"Exec={recorder} %u\nNoDisplay=true\nMimeType=x-scheme-handler/http;"
                "x-scheme-handler/https;x-scheme-handler/mailto;x-scheme-handler/tel;\n")
    full = dict(os.environ)
    full.update(env)
    for scheme in ("http", "https", "mailto", "tel"):
        run(["xdg-mime", "default", "test-recorder.desktop", f"x-scheme-handler/{scheme}"],
            env=full)
    return env


def recorded(path):
    try:
        with open(path, encoding="utf-8") as f:
            return [line.rstrip("\n") for line in f if line.strip()]
    except FileNotFoundError:
        return []


def window_class(text):
    # WM_CLASS(STRING) = "instance", "class"
    names = re.findall(r'"([^"]*)"', text)
    return names[1] if len(names) == 2 else None


def sign_in(x, demo, env, entry, recorder_log):
    """Starts the installed program, signs in through the system browser and a vantrel: link."""
    program = entry["Exec"].split()[0]
    app = x.spawn([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wid = x.wait_for_window(name="Vantrel", timeout=60)
    wm_class = window_class(x.prop(wid, "WM_CLASS"))
    if wm_class != entry["StartupWMClass"]:
        raise Failure(f"window class {wm_class!r} is not the entry's StartupWMClass "
                      f"{entry['StartupWMClass']!r}")

    def dashboard():
        for event in demo.events():
            page = event.get("page") or {}
            if event.get("event") == "loaded" and page.get("path") == "/dashboard":
                return page
        return None

    page = wait_until(dashboard, "the dashboard to load in the window", timeout=60)
    left, top, width, height = page["links"]["google"]
    start_prefix = f"{demo.origin}/api/auth/oauth/google/start?desktop="

    def start_url():
        return next((u for u in recorded(recorder_log) if u.startswith(start_prefix)), None)

    # A real click, as a user would; the program must hand the start to the system browser.
    # Clicked again only if a click was lost before the page took input.
    for _ in range(3):
        x.run(["xdotool", "mousemove", "--window", str(wid), str(int(left + width / 2)),
               str(int(top + height / 2)), "click", "1"])
        with contextlib.suppress(Failure):
            wait_until(start_url, "the sign-in start in the browser", timeout=10)
            break
    url = wait_until(start_url, "the sign-in start in the browser", timeout=5)

    # The browser's part: the demo shows the return link once the provider has signed in.
    with urllib.request.urlopen(url, timeout=10) as reply:
        body = reply.read().decode("utf-8")
    match = re.search(r'href="(vantrel://auth\?code=[^"]+)"', body)
    if not match:
        raise Failure("the demo's sign-in page carries no return link")
    link = html.unescape(match.group(1))

    log("delivering the return link with xdg-open")
    opened = subprocess.run(["xdg-open", link], env=x.env(env), capture_output=True, text=True,
                            timeout=60)
    if opened.returncode != 0:
        raise Failure(f"xdg-open {link} failed ({opened.returncode}): {opened.stderr}")
    wait_until(lambda: demo.find(event="exchange", accepted=True),
               "the running instance to complete the sign-in", timeout=60)
    wait_until(lambda: any(e.get("event") == "loaded" and e.get("signed_in") and
                           (e.get("page") or {}).get("path") == "/dashboard"
                           for e in demo.events()),
               "the dashboard to show the user signed in", timeout=60)
    refused = [e for e in demo.events() if e.get("event") == "exchange" and not e["accepted"]]
    if refused:
        raise Failure(f"the service refused an exchange: {refused}")
    if app.poll() is not None:
        raise Failure("the first instance ended; the link did not reach the running program")
    if len(x.windows(name="Vantrel")) != 1:
        raise Failure("the return link opened a second window")


# -- install and purge -------------------------------------------------------------------------

def cache_mentions(path, text):
    try:
        with open(path, "rb") as f:
            return text.encode() in f.read()
    except FileNotFoundError:
        return False


def check_registered(identity):
    app_id = identity["identifier"]
    problems = []
    with open(MIMEINFO_CACHE, encoding="utf-8") as f:
        lines = [line.strip() for line in f]
    handlers = [line for line in lines if line.startswith("x-scheme-handler/vantrel=")]
    if not handlers or f"{app_id}.desktop" not in handlers[0]:
        problems.append(f"the desktop database does not list {app_id} for vantrel: links")
    if shutil.which("gtk-update-icon-cache") and not cache_mentions(ICON_CACHE, app_id):
        problems.append("the hicolor icon cache does not hold the icon")
    if problems:
        raise Failure("after install: " + "; ".join(problems))


def check_removed(files, identity):
    leftovers = []
    for path in files:
        if not os.path.lexists(path):
            continue
        if os.path.isdir(path) and not os.path.islink(path):
            # Shared folders stay if another package owns them or they hold other files.
            owned = run(["dpkg-query", "-S", path], check=False).returncode == 0
            if owned or os.listdir(path):
                continue
        leftovers.append(path)
    app_id = identity["identifier"]
    if cache_mentions(MIMEINFO_CACHE, f"{app_id}.desktop"):
        leftovers.append(f"{MIMEINFO_CACHE} entry")
    if shutil.which("gtk-update-icon-cache") and cache_mentions(ICON_CACHE, app_id):
        leftovers.append(f"{ICON_CACHE} entry")
    if installed(PACKAGE):
        leftovers.append("the package itself")
    if leftovers:
        raise Failure("left after purge: " + ", ".join(leftovers))


def apt(sudo, *argv, cwd=None):
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    return run(sudo + ["apt-get", "-y", "-q", *argv], env=env, cwd=cwd)


def main():
    parser = argparse.ArgumentParser()
    for name in ("source", "work", "cmake", "cpack", "generator"):
        parser.add_argument(f"--{name}", required=True)
    for name in ("cxx", "c", "wpt"):
        parser.add_argument(f"--{name}")
    args = parser.parse_args()

    sudo = can_install()
    if sudo is None:
        print("SKIP: this machine cannot install packages (not root, no passwordless sudo)")
        return SKIP
    if installed(PACKAGE):
        raise Failure(f"{PACKAGE} is already installed; this test removes only what it installed")
    if instance_running():
        raise Failure(f"a Vantrel instance already listens on {INSTANCE_SOCKET}")

    sys.path.insert(0, os.path.join(args.source, "tests", "support"))
    from xsession import XSession  # noqa: E402

    with open(os.path.join(args.source, "desktop", "app.json"), encoding="utf-8") as f:
        identity = json.load(f)["identity"]
    os.makedirs(args.work, exist_ok=True)
    demo = Demo(args.source, args.work)
    files = []
    try:
        deb = build_package(args, demo.origin)
        inspect_package(deb, identity, args.work)

        log("apt-get install")
        apt(sudo, "install", "--no-install-recommends", f"./{os.path.basename(deb)}",
            cwd=os.path.dirname(deb))
        files = [line for line in run(["dpkg-query", "-L", PACKAGE]).stdout.splitlines()
                 if line and line != "/."]
        check_registered(identity)
        entry_path = f"/usr/share/applications/{identity['identifier']}.desktop"
        if entry_path not in files:
            raise Failure(f"{entry_path} is not in the package")
        entry = desktop_entry(entry_path)

        with tempfile.TemporaryDirectory(prefix="vantrel-deb-") as home:
            recorder_log = os.path.join(home, "recorded.txt")
            env = xdg_home(home, recorder_log)
            full = dict(os.environ, **env)
            run(["xdg-mime", "default", os.path.basename(entry_path), "x-scheme-handler/vantrel"],
                env=full)
            handler = run(["xdg-mime", "query", "default", "x-scheme-handler/vantrel"],
                          env=full).stdout.strip()
            if handler != os.path.basename(entry_path):
                raise Failure(f"xdg-mime names {handler!r} as the vantrel: handler")
            with XSession() as x:
                sign_in(x, demo, env, entry, recorder_log)
        log("signed in through the installed program")
    finally:
        demo.stop()
        if installed(PACKAGE):
            log("apt-get purge")
            apt(sudo, "purge", PACKAGE)
    check_removed(files, identity)
    log(f"purged; none of its {len(files)} paths is left")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Failure as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        sys.exit(1)
