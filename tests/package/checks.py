"""What every package check shares: a failed condition is collected rather than raised, so one
run reports all of them, each as a "FAIL:" line, and the check's exit status says whether any
was found."""

import sys

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def report():
    """Prints the failures found so far; 1 when there were any, else 0."""
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


def run(main, doc):
    """Runs `main` with the command's arguments (as many as it takes, or the usage and 2) and
    exits with the report's status."""
    wanted = main.__code__.co_argcount
    if len(sys.argv) != wanted + 1:
        print(doc, file=sys.stderr)
        sys.exit(2)
    main(*sys.argv[1:])
    sys.exit(report())


def png_size(path):
    """(width, height) of a PNG file, or None for anything else."""
    with open(path, "rb") as f:
        header = f.read(24)
    if header[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    return int.from_bytes(header[16:20], "big"), int.from_bytes(header[20:24], "big")
