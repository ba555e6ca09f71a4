#!/usr/bin/env python3
"""The macOS bundle metadata made from the app configuration: the generated Info.plist holds the
configuration's values and no key the configuration does not give, the icon family and the
Windows icon hold the sizes they should, and the disk-image layout puts both icons in its window.

usage: check_macos_metadata.py APP_JSON INFO_PLIST
"""

import json
import os
import plistlib
import re
import subprocess

from checks import check, run, png_size


def expected_plist(config):
    """The Info.plist values the configuration gives."""
    identity, bundle = config["identity"], config["bundle"]
    icns = [os.path.basename(p) for p in config["icons"] if p.endswith(".icns")]
    return {
        "CFBundleDisplayName": identity["product_name"],
        "CFBundleName": identity["product_name"],
        "CFBundleExecutable": identity["package_name"],
        "CFBundleIdentifier": identity["identifier"],
        "CFBundleShortVersionString": identity["version"],
        "CFBundleVersion": identity["version"],
        "CFBundleIconFile": icns[0] if icns else None,
        "CFBundleURLTypes": [{"CFBundleURLName": identity["identifier"],
                              "CFBundleURLSchemes": bundle["url_schemes"]}],
        "LSMinimumSystemVersion": bundle["macos"]["minimum_system_version"],
    }


# Keys every application bundle carries, whatever its configuration. Any other key would be a
# setting the configuration never asked for (a copyright, entitlements, file types, ...).
STRUCTURAL_KEYS = {"CFBundleDevelopmentRegion", "CFBundleInfoDictionaryVersion",
                   "CFBundlePackageType", "NSHighResolutionCapable"}


def check_disk_image(dmg):
    """The disk image's two icons (128 points, centred on their positions) lie inside its window,
    side by side without overlapping, as a user dragging one onto the other needs them."""
    icon = 128
    try:
        width, height = dmg["window_size"]["width"], dmg["window_size"]["height"]
        places = [(dmg[k]["x"], dmg[k]["y"]) for k in ("app_position",
                                                         "applications_folder_position")]
    except (KeyError, TypeError):
        check(False, f"disk-image layout is incomplete: {dmg!r}")
        return
    for x, y in places:
        check(icon / 2 <= x <= width - icon / 2 and icon / 2 <= y <= height - icon / 2,
              f"disk-image icon at {x},{y} leaves its {width}x{height} window")
    (ax, ay), (bx, by) = places
    check(abs(ax - bx) >= icon or abs(ay - by) >= icon, "disk-image icons overlap")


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


def main(app_json, plist_path):
    with open(app_json, encoding="utf-8") as f:
        config = json.load(f)
    config_dir = os.path.dirname(os.path.abspath(app_json))
    with open(plist_path, "rb") as f:
        plist = plistlib.load(f)

    expected = expected_plist(config)
    for key, value in expected.items():
        check(plist.get(key) == value, f"Info.plist {key} = {plist.get(key)!r}, want {value!r}")
    check(plist.get("CFBundlePackageType") == "APPL", "the bundle is not an application")
    for key in sorted(set(plist) - set(expected) - STRUCTURAL_KEYS):
        check(False, f"Info.plist sets {key}, which the configuration does not give")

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

    check_disk_image(config.get("bundle", {}).get("macos", {}).get("dmg"))


if __name__ == "__main__":
    run(main, __doc__)
