#!/usr/bin/env python3
"""The Debian package as a user meets it.

Builds the package against the local demo service, checks what it holds and what lintian says of
it, installs it with apt,
makes its desktop entry the handler of vantrel: links (in temporary XDG folders), starts the
installed program under Xvfb, starts a sign-in from the dashboard, delivers the return link with
xdg-open and waits for the running instance to finish the sign-in. Then it purges the package and
checks that nothing of it is left.

Exits 77 (skipped) where the machine cannot install packages: not root and no passwordless sudo.
"""

import argparse
import configparser
import glob
import html
import json
import os
import re
import shutil
import subprocess
import sys
import unittest

SKIP = 77
PACKAGE = "vantrel-desktop"
MIMEINFO_CACHE = "/usr/share/applications/mimeinfo.cache"
ICON_CACHE = "/usr/share/icons/hicolor/icon-theme.cache"
ONE_MIB = 1 << 20

class Failure(Exception):
    pass


def log(message):
    print(f"[deb] {message}", flush=True)


def run(argv, check=True, **kwargs):
    done = subprocess.run(argv, capture_output=True, text=True, **kwargs)
    if check and done.returncode != 0:
        raise Failure(f"{' '.join(argv)} failed ({done.returncode}):\n{done.stdout}{done.stderr}")
    return done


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


# -- building and inspecting the package --------------------------------------------------------

def build_package(args, origin):
    build = os.path.join(args.work, "build")
    configure = [args.cmake, "-S", args.source, "-B", build, "-G", args.generator,
                 "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DVANTREL_BENCH=OFF",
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


def lintian(deb):
    """Debian's package checker: no error and no warning (its informational notes may stay)."""
    done = run(["lintian", "--no-tag-display-limit", deb], check=False)
    tags = [line for line in done.stdout.splitlines() if re.match(r"[EW]: ", line)]
    if done.returncode not in (0, 1) or tags:
        raise Failure(f"lintian ({done.returncode}):\n  " + "\n  ".join(tags or [done.stderr]))


def inspect_package(deb, config, work):
    """Checks the control fields and contents before anything is installed."""
    identity = config["identity"]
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
    if fields["Description"].splitlines()[0] != config["bundle"]["linux"]["summary"]:
        problems.append(f"Description: {fields['Description'].splitlines()[0]!r}")
    # Computed from the binary: the program links GTK 4 and WebKitGTK, so both must be named;
    # ICU and libcrypto are loaded when first needed and named by the build.
    for library in (r"libgtk-4-1", r"libwebkitgtk-6\.0-4", r"libicu\d+", r"libssl\d+"):
        if not re.search(rf"(^|, ){library}( |,|$)", fields["Depends"]):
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
    lintian(deb)
    size = os.path.getsize(deb)
    log(f"{os.path.basename(deb)}: {size / ONE_MIB:.2f} MiB (goal <= 1 MiB), "
        f"depends on {fields['Depends']}")


# -- the installed program, as the end-to-end tests drive theirs ------------------------------

def desktop_entry(path):
    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str
    with open(path, encoding="utf-8") as f:
        parser.read_file(f)
    return parser["Desktop Entry"]


def window_class(text):
    # WM_CLASS(STRING) = "instance", "class"
    names = re.findall(r'"([^"]*)"', text)
    return names[1] if len(names) == 2 else None


def sign_in_with_installed_program(e2e, entry_path, program):
    """Runs one test on the end-to-end harness (X display, demo service, URL recorder in
    temporary XDG folders) with the installed program in place of the test build."""
    entry = desktop_entry(entry_path)
    # The program the entry launches, found on PATH as the desktop would find it.
    e2e.PROGRAM = entry["Exec"].split()[0]
    if shutil.which(e2e.PROGRAM) != program:
        raise Failure(f"Exec {e2e.PROGRAM!r} finds {shutil.which(e2e.PROGRAM)}, not {program}")

    class InstalledProgram(e2e.ProgramTest):
        def test_sign_in_completed_through_xdg_open(self):
            # No desktop environment: xdg-open and xdg-mime read the freedesktop files.
            self.xdg.update(XDG_CURRENT_DESKTOP="", DESKTOP_SESSION="",
                            XDG_DATA_DIRS="/usr/local/share:/usr/share")
            env = self.x.env(self.xdg)
            entry_id = os.path.basename(entry_path)
            subprocess.run(["xdg-mime", "default", entry_id, "x-scheme-handler/vantrel"],
                           env=env, check=True)
            handler = subprocess.run(["xdg-mime", "query", "default", "x-scheme-handler/vantrel"],
                                     env=env, capture_output=True, text=True).stdout.strip()
            self.assertEqual(handler, entry_id)

            proc, wid, page = self.start()
            self.assertFalse(page["signed_in"])
            self.assertEqual(window_class(self.x.prop(wid, "WM_CLASS")), entry["StartupWMClass"])
            link = html.unescape(self.sign_in_in_browser(wid, page))

            exchanges = len(self.demo.events("exchange"))
            loads = len(self.demo.events("loaded"))
            opened = subprocess.run(["xdg-open", link], env=env, capture_output=True, text=True,
                                    timeout=60)
            self.assertEqual(opened.returncode, 0, opened.stderr)
            exchange = self.demo.wait_for("exchange", after=exchanges, timeout=60)
            self.assertTrue(exchange["accepted"], exchange)
            signed_in = self.demo.wait_for("loaded", after=loads, timeout=60)
            self.assertTrue(signed_in["signed_in"])
            self.assertEqual(signed_in["page"]["path"], "/dashboard")
            # The link reached the running instance: still one process, one window.
            self.assertIsNone(proc.poll())
            self.assertEqual(self.x.windows(name="^Vantrel$"), [wid])
            self.close_window(proc, wid)

    suite = unittest.defaultTestLoader.loadTestsFromTestCase(InstalledProgram)
    result = unittest.TextTestRunner(stream=sys.stdout, verbosity=2).run(suite)
    if not result.wasSuccessful():
        raise Failure("the installed program did not complete the sign-in")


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
    # Through env(1), so the setting survives sudo's cleaned environment. Other work on the
    # machine may hold the dpkg lock for a while: wait for it rather than fail.
    return run(sudo + ["env", "DEBIAN_FRONTEND=noninteractive", "apt-get", "-y", "-q",
                       "-o", "DPkg::Lock::Timeout=900", *argv], cwd=cwd)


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

    # The end-to-end harness: its demo service listens on its port, so the package names it.
    for folder in ("tests/support", "tests/e2e"):
        sys.path.insert(0, os.path.join(args.source, folder))
    import test_program as e2e  # noqa: E402

    with open(os.path.join(args.source, "desktop", "app.json"), encoding="utf-8") as f:
        config = json.load(f)
    identity = config["identity"]
    os.makedirs(args.work, exist_ok=True)
    deb = build_package(args, e2e.ORIGIN)
    inspect_package(deb, config, args.work)

    files = []
    try:
        log("apt-get install")
        apt(sudo, "install", "--no-install-recommends", f"./{os.path.basename(deb)}",
            cwd=os.path.dirname(deb))
        files = [line for line in run(["dpkg-query", "-L", PACKAGE]).stdout.splitlines()
                 if line and line != "/."]
        check_registered(identity)
        entry_path = f"/usr/share/applications/{identity['identifier']}.desktop"
        program = f"/usr/bin/{identity['package_name']}"
        docs = f"/usr/share/doc/{PACKAGE}"
        for path in (entry_path, program, f"{docs}/copyright", f"{docs}/changelog.gz"):
            if path not in files:
                raise Failure(f"{path} is not in the package")
        # The manual page as a user asks for it.
        page = run(["man", "-w", PACKAGE], check=False).stdout.strip()
        if page != f"/usr/share/man/man1/{PACKAGE}.1.gz":
            raise Failure(f"man -w {PACKAGE} finds {page!r}")
        sign_in_with_installed_program(e2e, entry_path, program)
        log("signed in through the installed program")
    finally:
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
