#!/usr/bin/env python3
"""`cmake --install` of the program's component into a fresh prefix puts exactly the program,
its GTK platform module, its desktop entry, its metainfo, its hicolor icons (each in the folder of
its real pixel size), its manual page and the package's copyright and changelog in place, and the
installed tree passes AppStream's tree validation. The documents are what Debian's policy asks:
a machine-readable copyright file, a Debian changelog of this version and a manual page that man
reads without a warning, both compressed with gzip -9n.

usage: check_install_tree.py CMAKE BUILD_DIR COMPONENT APP_JSON
"""

import gzip
import json
import os
import re
import stat
import subprocess
import tempfile

from checks import check, run, png_size


def check_gzip_9n(path):
    """gzip -9n: best compression and neither the file's name nor a time stamp in the header,
    as Debian wants for documentation (RFC 1952: FLG, MTIME, XFL)."""
    with open(path, "rb") as f:
        header = f.read(10)
    rel = os.path.basename(path)
    check(header[:3] == b"\x1f\x8b\x08", f"{rel} is not gzip")
    check(len(header) == 10 and header[3] & 0x08 == 0, f"{rel} carries a file name")
    check(header[4:8] == b"\0\0\0\0", f"{rel} carries a time stamp")
    check(len(header) == 10 and header[8] == 2, f"{rel} is not compressed with -9")


def check_changelog(path, version):
    check_gzip_9n(path)
    with tempfile.NamedTemporaryFile("wb", suffix=".changelog") as plain:
        with gzip.open(path) as f:
            plain.write(f.read())
        plain.flush()
        done = subprocess.run(["dpkg-parsechangelog", "-l", plain.name, "-S", "Version"],
                              capture_output=True, text=True)
    check(done.returncode == 0 and done.stdout.strip() == version,
          f"changelog's newest version is {done.stdout.strip()!r}, want {version!r} "
          f"{done.stderr.strip()}")


def check_copyright(path):
    """The machine-readable format: a header paragraph naming it, Files paragraphs with a
    Copyright and a License, and the text of every licence named."""
    with open(path, encoding="utf-8") as f:
        paragraphs = [p for p in re.split(r"\n\s*\n", f.read()) if p.strip()]

    def fields(paragraph):
        out, key = {}, None
        for line in paragraph.splitlines():
            if line[:1] in (" ", "\t") and key:
                out[key] += "\n" + line.strip()
            elif ":" in line:
                key, _, value = line.partition(":")
                out[key] = value.strip()
            else:
                check(False, f"copyright: stray line {line!r}")
        return out

    parsed = [fields(p) for p in paragraphs]
    check(bool(parsed) and parsed[0].get("Format")
          == "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/",
          "copyright does not declare the machine-readable format")
    files = [p for p in parsed[1:] if "Files" in p]
    check(bool(files) and files[0]["Files"] == "*", "copyright has no Files: * paragraph")
    texts = {p["License"].split("\n")[0]: p["License"] for p in parsed[1:]
             if "Files" not in p and "License" in p}
    for p in files:
        check(bool(p.get("Copyright")), f"copyright: Files {p['Files']} has no Copyright")
        name = p.get("License", "").split("\n")[0]
        has_text = "\n" in p.get("License", "") or "\n" in texts.get(name, "")
        check(bool(name) and has_text, f"copyright: licence {name!r} has no text")


def check_manpage(path, program):
    check_gzip_9n(path)
    env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
    done = subprocess.run(["man", "--warnings", "-l", path], capture_output=True, text=True,
                          env=env)
    check(done.returncode == 0 and not done.stderr.strip(),
          f"man --warnings -l {os.path.basename(path)}: {done.returncode} {done.stderr.strip()}")
    text = re.sub(r".\x08", "", done.stdout)
    check(re.search(rf"^NAME\n\s+{re.escape(program)} - \S", text, re.M) is not None,
          "manual page has no NAME line that whatis can read")
    for needed in ("--version", "--help", "vantrel://", "G_MESSAGES_DEBUG=vantrel"):
        check(needed in text, f"manual page does not mention {needed}")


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
            f"lib/{program}/core/libvantrel-url.so",
            f"lib/{program}/core/libvantrel-shell.so",
            f"lib/{program}/platform/libshell-gtk.so",
            f"share/applications/{app_id}.desktop",
            f"share/metainfo/{app_id}.metainfo.xml",
            f"{icons}/32x32/apps/{app_id}.png",
            f"{icons}/128x128/apps/{app_id}.png",
            f"{icons}/256x256/apps/{app_id}.png",
            f"{icons}/scalable/apps/{app_id}.svg",
            f"share/doc/{program}/copyright",
            f"share/doc/{program}/changelog.gz",
            f"share/man/man1/{program}.1.gz",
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
            # run path is its private library and module folders, relative to itself.
            dynamic = subprocess.run(["readelf", "-d", binary], capture_output=True, text=True)
            paths = [line.split("[", 1)[1].rstrip("]") for line in dynamic.stdout.splitlines()
                     if "RPATH" in line or "RUNPATH" in line]
            check(paths == [f"$ORIGIN/../lib/{program}/core:$ORIGIN/../lib/{program}/platform"],
                  f"installed program's run path is {paths}")
        # The module is loaded by name, and dlopen searches the run path of the object that
        # calls it: the library that holds the loader must lead to the module's folder.
        loader = os.path.join(prefix, "lib", program, "core", "libvantrel-url.so")
        if os.path.exists(loader):
            dynamic = subprocess.run(["readelf", "-d", loader], capture_output=True, text=True)
            folders = [path.replace("$ORIGIN", os.path.dirname(loader))
                       for line in dynamic.stdout.splitlines() if "RUNPATH" in line
                       for path in line.split("[", 1)[1].rstrip("]").split(":")]
            check(any(os.path.exists(os.path.join(folder, "libshell-gtk.so")) for folder in folders),
                  f"{loader}'s run path {folders} does not lead to the GTK platform module")
        for rel in installed:
            if rel.endswith(".png"):
                size = png_size(os.path.join(prefix, rel))
                folder = rel.split("/")[3]
                check(size is not None and f"{size[0]}x{size[1]}" == folder,
                      f"{rel} holds a {size} image")
            if rel.endswith(".svg"):
                with open(os.path.join(prefix, rel), encoding="utf-8") as f:
                    check("<svg" in f.read(), f"{rel} is not an SVG")

        docs = os.path.join(prefix, "share", "doc", program)
        if f"share/doc/{program}/copyright" in installed:
            check_copyright(os.path.join(docs, "copyright"))
        if f"share/doc/{program}/changelog.gz" in installed:
            check_changelog(os.path.join(docs, "changelog.gz"), identity["version"])
        if f"share/man/man1/{program}.1.gz" in installed:
            check_manpage(os.path.join(prefix, "share", "man", "man1", f"{program}.1.gz"), program)

        done = subprocess.run(["appstreamcli", "validate-tree", "--no-net", "--no-color",
                               "--strict", prefix], capture_output=True, text=True)
        check(done.returncode == 0, f"appstreamcli validate-tree:\n{done.stdout}{done.stderr}")


if __name__ == "__main__":
    run(main, __doc__)
