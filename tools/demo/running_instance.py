#!/usr/bin/env python3
"""Whether a Vantrel of this user is running, found without talking to it.

A running instance holds an flock on the lock file beside its socket for its whole life, and
removes the file when it ends. So a shared lock that cannot be taken at once means that one runs;
no file, or a lock that can be taken, means that none does. Connecting to the socket would hand
the instance a message (an empty one focuses its window), and /proc/net/unix shows the path a
socket was bound at, not the name it was renamed to, so neither can tell.

As a command: prints the instance's socket path and exits 0 when one runs, exits 1 otherwise.
"""

import errno
import fcntl
import json
import os
import stat
import sys
from pathlib import Path

APP_JSON = Path(__file__).resolve().parents[2] / "desktop" / "app.json"
SUN_PATH = 108  # sizeof(sockaddr_un::sun_path)


def names():
    with open(APP_JSON, encoding="utf-8") as f:
        identifier = json.load(f)["identity"]["identifier"]
    return identifier.replace(".", "_").replace("-", "_") + "_si"


def own_folder(path):
    try:
        info = os.lstat(path)
    except OSError:
        return False
    return (stat.S_ISDIR(info.st_mode) and info.st_uid == os.geteuid()
            and stat.S_IMODE(info.st_mode) == 0o700)


def cache_home():
    cache = os.environ.get("XDG_CACHE_HOME", "")
    if cache.startswith("/"):
        return cache
    home = os.environ.get("HOME", "")
    return os.path.join(home, ".cache") if home.startswith("/") else ""


def locate(runtime_dir=None, shared_parent="/tmp", cache=None):
    """The socket and lock paths a launch with this environment uses, as the program chooses
    them: the runtime folder when it is the user's own, otherwise the cache's folder of the
    user's own, and per-user names in /tmp only where that path is too long."""
    if runtime_dir is None:
        runtime_dir = os.environ.get("XDG_RUNTIME_DIR", "")
    with open(APP_JSON, encoding="utf-8") as f:
        identifier = json.load(f)["identity"]["identifier"]
    stem = names()
    if runtime_dir.startswith("/"):
        base = os.path.join(runtime_dir, stem)
        if len(os.fsencode(base + ".sock")) < SUN_PATH and own_folder(runtime_dir):
            return base + ".sock", base + ".lock"
    if cache is None:
        cache = cache_home()
    if cache:
        base = os.path.join(cache, identifier, stem)
        if len(os.fsencode(base + ".sock")) < SUN_PATH:
            return base + ".sock", base + ".lock"
    base = f"{shared_parent}/{stem}-{os.geteuid()}"
    return base + ".sock", base + ".lock"


def running_instance(runtime_dir=None, cache=None):
    """The socket path of this user's running instance, or None."""
    socket_path, lock_path = locate(runtime_dir, cache=cache)
    try:
        # Not created, nor followed through a link; a FIFO put there does not block the open.
        fd = os.open(lock_path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError:
        return None
    try:
        info = os.fstat(fd)
        # The program takes no lock on another user's file, nor on anything but a regular file.
        if not stat.S_ISREG(info.st_mode) or info.st_uid != os.geteuid():
            return None
        try:
            fcntl.flock(fd, fcntl.LOCK_SH | fcntl.LOCK_NB)
        except OSError as e:
            if e.errno in (errno.EWOULDBLOCK, errno.EAGAIN):
                return socket_path
            return None
        return None  # taken, and let go again as the file closes
    finally:
        os.close(fd)


if __name__ == "__main__":
    found = running_instance()
    if found:
        print(found)
    sys.exit(0 if found else 1)
