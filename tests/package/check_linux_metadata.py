#!/usr/bin/env python3
"""The generated desktop entry and AppStream metainfo: both validators pass without a warning,
the values come from the app configuration (the summary from its Linux section, not the macOS
bundle's description), and the two files agree with each other (the launchable names the entry,
the provided media types are the entry's MimeType).

usage: check_linux_metadata.py APP_JSON DESKTOP_ENTRY METAINFO
"""

import configparser
import json
import os
import re
import subprocess
import xml.etree.ElementTree as ET

from checks import check, run


def run_validator(argv):
    done = subprocess.run(argv, capture_output=True, text=True)
    output = (done.stdout + done.stderr).strip()
    check(done.returncode == 0, f"{argv[0]} failed ({done.returncode}):\n{output}")
    # desktop-file-validate says "error:"/"warning:", appstreamcli starts lines with "E:"/"W:".
    noisy = [line for line in output.splitlines()
             if re.match(r"\s*[EW]: ", line) or re.search(r"\b(error|warning):", line)]
    check(not noisy, f"{argv[0]} reported:\n" + "\n".join(noisy))


def read_desktop_entry(path):
    parser = configparser.ConfigParser(interpolation=None, strict=True)
    parser.optionxform = str  # keys are case-sensitive
    with open(path, encoding="utf-8") as f:
        parser.read_file(f)
    return parser["Desktop Entry"]


def main(app_json, desktop_path, metainfo_path):
    with open(app_json, encoding="utf-8") as f:
        config = json.load(f)
    identity = config["identity"]
    app_id = identity["identifier"]
    schemes = config["bundle"]["url_schemes"]
    # The identity's description speaks of the macOS and Windows bundles; what a Linux user reads
    # is the Linux summary, and it names no other system.
    summary = config["bundle"]["linux"]["summary"]
    check(not re.search(r"\b(Mac|macOS|Windows)\b", summary),
          f"the Linux summary names another system: {summary!r}")

    run_validator(["desktop-file-validate", desktop_path])
    run_validator(["appstreamcli", "validate", "--no-net", "--no-color", metainfo_path])

    check(os.path.basename(desktop_path) == f"{app_id}.desktop",
          f"desktop entry is named {os.path.basename(desktop_path)}")
    check(os.path.basename(metainfo_path) == f"{app_id}.metainfo.xml",
          f"metainfo is named {os.path.basename(metainfo_path)}")

    entry = read_desktop_entry(desktop_path)
    expected = {
        "Type": "Application",
        "Name": identity["product_name"],
        "Comment": summary,
        "Exec": f"{identity['package_name']} %u",
        "Icon": app_id,
        "MimeType": "".join(f"x-scheme-handler/{s};" for s in schemes),
        # GTK names the window class after the program name, which the program sets to its id.
        "StartupWMClass": app_id,
        "Categories": "Network;",
        "StartupNotify": "true",
        "Terminal": "false",
    }
    for key, value in expected.items():
        check(entry.get(key) == value, f"desktop entry {key}={entry.get(key)!r}, want {value!r}")
    check(entry.get("MimeType") == "x-scheme-handler/vantrel;", "the vantrel scheme is not handled")

    component = ET.parse(metainfo_path).getroot()

    def text(tag):
        node = component.find(tag)
        return None if node is None else (node.text or "").strip()

    check(component.tag == "component" and component.get("type") == "desktop-application",
          "metainfo is not a desktop-application component")
    check(text("id") == app_id, f"metainfo id {text('id')!r}")
    check(text("name") == identity["product_name"], f"metainfo name {text('name')!r}")
    check(text("summary") == summary, f"metainfo summary {text('summary')!r}")
    check(text("metadata_license") == "CC0-1.0", "metadata_license")
    check(bool(text("project_license")), "no project_license")
    paragraphs = component.findall("description/p")
    check(len(paragraphs) == 1 and len((paragraphs[0].text or "").split()) > 10,
          "description needs one paragraph of text")
    launchable = component.find("launchable")
    check(launchable is not None and launchable.get("type") == "desktop-id"
          and launchable.text == os.path.basename(desktop_path),
          "launchable does not name the desktop entry")
    binaries = [b.text for b in component.findall("provides/binary")]
    check(binaries == [entry.get("Exec", "").split()[0]],
          f"provided binaries {binaries} differ from the entry's Exec")
    media = [m.text + ";" for m in component.findall("provides/mediatype")]
    check("".join(media) == entry.get("MimeType"),
          f"provided media types {media} differ from the entry's MimeType")


if __name__ == "__main__":
    run(main, __doc__)
