#!/usr/bin/env python3
"""`cmake --install` of the program's component into a fresh prefix puts exactly the program,
its GTK platform module, its desktop entry, its metainfo and its hicolor icons in place, each icon in the folder of its
real pixel size, and the installed tree passes AppStream's tree validation.

usage: check_install_tree.py CMAKE BUILD_DIR COMPONENT APP_JSON
"""

import json
import os
import stat
import subprocess
import sys
import tempfile

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def png_size(path):
    with open(path, "rb") as f:
        header = f.read(24)
    if header[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    return int.from_bytes(header[16:20], "big"), int.from_bytes(header[20:24], "big")


def main(cmake, build_dir, component, app_json):
    with open(app_json, encoding="utf-8") as f:
        identity = json.load(f)["identity"]
    app_id = identity["identifier"]
    program = identity["package_name"]
    with tempfile.TemporaryDirectory(prefix="vantrel-install-") as tmp:
        # A prefix nobody would pick, so nothing here leans on /usr.
        prefix = os.path.join(tmp, "some", "prefix")
        done = subprocess.run([cmake, "--install", build_dir, "--prefix", prefix, "--component",
                               component], capture_output=True, text=True)
        check(done.returncode == 0, f"cmake --install failed:\n{done.stdout}{done.stderr}")
        installed = set()
        for root, _, files in os.walk(prefix):
            for name in files:
                installed.add(os.path.relpath(os.path.join(root, name), prefix))
        icons = "share/icons/hicolor"
        expected = {
            f"bin/{program}",
            f"lib/{program}/platform/libshell-gtk.so",
            f"share/applications/{app_id}.desktop",
            f"share/metainfo/{app_id}.metainfo.xml",
            f"{icons}/32x32/apps/{app_id}.png",
            f"{icons}/128x128/apps/{app_id}.png",
            f"{icons}/256x256/apps/{app_id}.png",
            f"{icons}/scalable/apps/{app_id}.svg",
        }
        check(installed == expected,
              f"installed tree differs: missing {sorted(expected - installed)}, "
              f"extra {sorted(installed - expected)}")

        binary = os.path.join(prefix, "bin", program)
        if os.path.exists(binary):
            mode = os.stat(binary).st_mode
            check(bool(mode & stat.S_IXOTH), f"{binary} is not executable for everyone")
            with open(binary, "rb") as f:
                check(f.read(4) == b"\x7fELF", f"{binary} is not an ELF program")
            # The build tree's library paths must not travel with the installed program: its one
            # run path is its own module folder, relative to itself.
            dynamic = subprocess.run(["readelf", "-d", binary], capture_output=True, text=True)
            paths = [line.split("[", 1)[1].rstrip("]") for line in dynamic.stdout.splitlines()
                     if "RPATH" in line or "RUNPATH" in line]
            check(paths == [f"$ORIGIN/../lib/{program}/platform"],
                  f"installed program's run path is {paths}")
        for rel in installed:
            if rel.endswith(".png"):
                size = png_size(os.path.join(prefix, rel))
                folder = rel.split("/")[3]
                check(size is not None and f"{size[0]}x{size[1]}" == folder,
                      f"{rel} holds a {size} image")
            if rel.endswith(".svg"):
                with open(os.path.join(prefix, rel), encoding="utf-8") as f:
                    check("<svg" in f.read(), f"{rel} is not an SVG")

        done = subprocess.run(["appstreamcli", "validate-tree", "--no-net", "--no-color",
                               "--strict", prefix], capture_output=True, text=True)
        check(done.returncode == 0, f"appstreamcli validate-tree:\n{done.stdout}{done.stderr}")

    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 5:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(*sys.argv[1:]))
