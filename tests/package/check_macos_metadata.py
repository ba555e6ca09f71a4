#!/usr/bin/env python3
"""The macOS bundle metadata made from the app configuration: the generated Info.plist holds
exactly the bundle's keys with their values and none of the settings the bundle leaves unset, the
icon family and the Windows icon hold the sizes they should, and the disk-image layout is recorded
in the configuration for the macOS packaging step.

usage: check_macos_metadata.py APP_JSON INFO_PLIST
"""

import json
import os
import plistlib
import re
import subprocess
import sys

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


EXPECTED_PLIST = {
    "CFBundleDevelopmentRegion": "en",
    "CFBundleDisplayName": "Vantrel",
    "CFBundleExecutable": "vantrel-desktop",
    "CFBundleIconFile": "icon.icns",
    "CFBundleIdentifier": "com.vantrel.desktop",
    "CFBundleInfoDictionaryVersion": "6.0",
    "CFBundleName": "Vantrel",
    "CFBundlePackageType": "APPL",
    "CFBundleShortVersionString": "0.1.2",
    "CFBundleVersion": "0.1.2",
    "CFBundleURLTypes": [
        {"CFBundleURLName": "com.vantrel.desktop", "CFBundleURLSchemes": ["vantrel"]},
    ],
    "LSMinimumSystemVersion": "10.13",
    "NSHighResolutionCapable": True,
}

# What the bundle deliberately leaves unset, by the keys a bundle would carry it in.
UNSET_KEYS = {
    "NSHumanReadableCopyright": "copyright",
    "LSApplicationCategoryType": "category",
    "CFBundleGetInfoString": "long description",
    "CFBundleSignature": "publisher signature",
    "NSAppTransportSecurity": "exception domain",
    "CFBundleDocumentTypes": "file associations",
    "UTExportedTypeDeclarations": "file associations",
    "UTImportedTypeDeclarations": "file associations",
    "NSPrincipalClass": "custom property list",
    "LSEnvironment": "custom property list",
    "NSAppleEventsUsageDescription": "entitlements",
    "NSCameraUsageDescription": "entitlements",
    "NSMicrophoneUsageDescription": "entitlements",
}

# The disk image: the window, then where the application and the Applications link sit.
EXPECTED_DMG = {
    "window_size": {"width": 660, "height": 400},
    "app_position": {"x": 180, "y": 170},
    "applications_folder_position": {"x": 480, "y": 170},
}


def icns_sizes(path):
    # icns2png -l lists each element as "'ic08' 256x256 32-bit icon ..."; masks are not icons.
    out = subprocess.run(["icns2png", "-l", path], capture_output=True, text=True, check=True)
    return {int(m.group(1)) for m in re.finditer(r"'\S{4}' (\d+)x\1 32-bit icon", out.stdout)}


def ico_sizes(path):
    out = subprocess.run(["icotool", "-l", path], capture_output=True, text=True, check=True)
    sizes = set()
    for line in out.stdout.splitlines():
        width = re.search(r"--width=(\d+)", line)
        height = re.search(r"--height=(\d+)", line)
        if "--icon" in line and width and height and width.group(1) == height.group(1):
            sizes.add(int(width.group(1)))
    return sizes


def png_size(path):
    with open(path, "rb") as f:
        header = f.read(24)
    if header[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    return int.from_bytes(header[16:20], "big"), int.from_bytes(header[20:24], "big")


def main(app_json, plist_path):
    with open(app_json, encoding="utf-8") as f:
        config = json.load(f)
    config_dir = os.path.dirname(os.path.abspath(app_json))
    with open(plist_path, "rb") as f:
        plist = plistlib.load(f)

    for key, value in EXPECTED_PLIST.items():
        check(plist.get(key) == value, f"Info.plist {key} = {plist.get(key)!r}, want {value!r}")
    for key in sorted(set(plist) - set(EXPECTED_PLIST)):
        reason = UNSET_KEYS.get(key, "not a key of this bundle")
        check(False, f"Info.plist sets {key} ({reason})")
    # The plist follows the configuration rather than its own copy of the values.
    identity = config["identity"]
    check(plist.get("CFBundleIdentifier") == identity["identifier"], "identifier differs")
    check(plist.get("CFBundleShortVersionString") == identity["version"], "version differs")
    check(plist.get("LSMinimumSystemVersion")
          == config["bundle"]["macos"]["minimum_system_version"], "minimum system differs")

    icons = config["icons"]
    by_name = {os.path.basename(p): os.path.join(config_dir, p) for p in icons}
    check(plist.get("CFBundleIconFile") in by_name, "CFBundleIconFile is not a configured icon")
    # Sizes of the PNG icon set: the icns must carry each, the ico the Windows shell sizes.
    png_sizes = set()
    for path in by_name.values():
        if path.endswith(".png"):
            size = png_size(path)
            check(size is not None and size[0] == size[1], f"{path} is not a square PNG")
            if size:
                png_sizes.add(size[0])
    check(png_sizes == {32, 128, 256}, f"PNG icon set has sizes {sorted(png_sizes)}")
    if "icon.icns" in by_name:
        have = icns_sizes(by_name["icon.icns"])
        check(png_sizes <= have, f"icon.icns has {sorted(have)}, lacks {sorted(png_sizes - have)}")
    else:
        check(False, "no icon.icns among the icons")
    if "icon.ico" in by_name:
        have = ico_sizes(by_name["icon.ico"])
        want = {16, 32, 48, 256}
        check(want <= have, f"icon.ico has {sorted(have)}, lacks {sorted(want - have)}")
    else:
        check(False, "no icon.ico among the icons")

    dmg = config.get("bundle", {}).get("macos", {}).get("dmg")
    check(dmg == EXPECTED_DMG, f"disk-image layout in the configuration is {dmg!r}")

    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(*sys.argv[1:]))
