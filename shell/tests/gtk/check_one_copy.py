#!/usr/bin/env python3
"""The GTK platform module must use the program's one copy of the shell and url libraries, never
carry its own: no function or object that those libraries define may be defined in the module
as well, and the module names both libraries as its dependencies.

usage: check_one_copy.py MODULE LIBRARY...
"""

import re
import subprocess
import sys

# Names of the two layers; the module's own code lives in shell::gtk.
LAYERS = re.compile(r"^(?:guard variable for |vtable for |typeinfo for )?(?:url|shell)::")
OWN = re.compile(r"^(?:guard variable for |vtable for |typeinfo for )?shell::gtk::")


def symbols(path, dynamic):
    """(type, demangled name) of every symbol the file defines."""
    args = ["nm", "--demangle", "--defined-only"] + (["--dynamic"] if dynamic else []) + [path]
    done = subprocess.run(args, capture_output=True, text=True, check=True)
    found = []
    for line in done.stdout.splitlines():
        parts = line.split(" ", 2)
        if len(parts) == 3:
            found.append((parts[1], parts[2]))
    return found


def needed(path):
    done = subprocess.run(["readelf", "--dynamic", path], capture_output=True, text=True,
                          check=True)
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", done.stdout)


def main(module, libraries):
    failures = []
    # Strong definitions only: inline and template code ("W", "V") may be emitted anywhere.
    shared = {name for library in libraries for kind, name in symbols(library, dynamic=True)
              if kind in "TDBR"}
    if not shared:
        failures.append("the shared libraries define nothing: wrong files?")
    dependencies = needed(module)
    for library in libraries:
        soname = library.rsplit("/", 1)[-1]
        if soname not in dependencies:
            failures.append(f"the module does not link {soname} (it needs {dependencies})")
    for kind, name in symbols(module, dynamic=False):
        if not LAYERS.match(name) or OWN.match(name):
            continue
        if name in shared:
            failures.append(f"the module defines its own {name} ({kind})")
        elif kind in "bBdDuU":
            # State of the layers, even one the libraries do not export, must not live here.
            failures.append(f"the module holds state of its own: {name} ({kind})")
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1], sys.argv[2:]))
