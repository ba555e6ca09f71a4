"""The link-click script and the external opener in a real web view: the services probe on the
GTK platform under Xvfb with openbox, test pages on a loopback HTTP server, real clicks from
xdotool, and a recorder registered as the default application for web, mail and phone links."""

import http.server
import json
import math
import os
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import uuid
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[3] / "tests" / "support"))
from xsession import XSession, wait_until  # noqa: E402

PROBE = os.environ.get("SERVICES_PROBE_GTK", "services_probe_gtk")
PAGES = Path(__file__).resolve().parent / "pages"
START_TIMEOUT = 60


class PageServer:
    """Serves pages/ on a loopback address (127.0.0.1 unless told); records the paths it is asked
    for and the pages' reports."""

    def __init__(self, host="127.0.0.1"):
        self.paths, self.reports = [], []
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                server.paths.append(self.path)
                file = PAGES / self.path.split("?", 1)[0].lstrip("/")
                if not file.is_file():
                    self.send_error(404)
                    return
                body = file.read_bytes()
                self.send_response(200)
                kind = "text/javascript" if file.suffix == ".js" else "text/html; charset=utf-8"
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
                if self.path == "/log":
                    server.reports.append(json.loads(body))
                self.send_response(204)
                self.end_headers()

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer((host, 0), Handler)
        self.origin = f"http://{host}:{self.httpd.server_address[1]}"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def wait_report(self, timeout=20, **fields):
        def found():
            return next((r for r in self.reports
                         if all(r.get(k) == v for k, v in fields.items())), None)
        return wait_until(found, timeout=timeout, what=f"a page report {fields}; "
                                                       f"have {self.reports}")

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


RECORDER = """#!/usr/bin/python3
import json, sys, uuid
with open(sys.argv[1] + "/" + uuid.uuid4().hex, "w") as out:
    json.dump(sys.argv[2:], out)
"""


class Recorder:
    """Temporary XDG folders in which a script is the default handler for http, https, mailto
    and tel; every hand-off leaves one file with the arguments it received."""

    SCHEMES = ("http", "https", "mailto", "tel")

    def __init__(self, root):
        root = Path(root)
        self.received = root / "received"
        self.received.mkdir()
        script = root / "recorder"
        script.write_text(RECORDER)
        script.chmod(0o755)
        config, data = root / "config", root / "data"
        (data / "applications").mkdir(parents=True)
        config.mkdir()
        (config / "mimeapps.list").write_text("[Default Applications]\n" + "".join(
            f"x-scheme-handler/{s}=test-recorder.desktop\n" for s in self.SCHEMES))
        (data / "applications" / "test-recorder.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=URL Recorder (test)\n"
            f"Exec={script} {self.received} %u\nNoDisplay=true\nMimeType="
            + "".join(f"x-scheme-handler/{s};" for s in self.SCHEMES) + "\n")
        self.env = {"XDG_CONFIG_HOME": str(config), "XDG_DATA_HOME": str(data),
                    "XDG_CACHE_HOME": str(root / "cache")}

    def calls(self):
        return sorted(json.loads(f.read_text()) for f in self.received.iterdir()
                      if f.stat().st_size > 0)


class Probe:
    def __init__(self, test, x, page, grant, stay=None):
        self.log = Path(test.tmp.name) / f"probe-{uuid.uuid4().hex}.log"
        self.identifier = f"test.links-{os.getpid()}-{uuid.uuid4().hex[:8]}"
        # The instance socket goes in a runtime folder of the test's own.
        runtime = tempfile.mkdtemp(prefix="runtime-", dir=test.tmp.name)  # 0700
        self.env = {"PROBE_ID": self.identifier, "PROBE_PLATFORM": "gtk", "PROBE_PAGE": page,
                    "PROBE_GRANT": grant, "XDG_RUNTIME_DIR": runtime, **test.recorder.env}
        if stay is not None:  # route as the program does; the debug log shows dropped opens
            self.env.update(PROBE_STAY=" ".join(stay), G_MESSAGES_DEBUG="vantrel")
        self._out = open(self.log, "wb")
        self.proc = x.spawn([PROBE], env=self.env, stdout=self._out,
                            stderr=self._out if stay is not None else None)
        test.addCleanup(self._out.close)

    def dropped(self):
        return [line for line in self.log.read_text(errors="replace").splitlines()
                if "too many URLs for the system" in line]

    def events(self, kind):
        # Helpers under the probe's session bus may write here too: only our lines are JSON.
        lines = self.log.read_text(errors="replace").splitlines()
        ours = [json.loads(line) for line in lines if line.startswith('{"')]
        return [e for e in ours if e["event"] == kind]


class LinkClicks(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="link-click-")
        self.addCleanup(self.tmp.cleanup)
        self.recorder = Recorder(self.tmp.name)
        self.server = PageServer()
        self.addCleanup(self.server.close)
        self.x = XSession()
        self.x.__enter__()
        self.addCleanup(self.x.close)
        origin = self.server.origin
        self.probe = Probe(self, self.x, origin + "/links.html", origin + "/*")
        self.window = self.x.wait_for_window(name="^Services Probe$", timeout=START_TIMEOUT)
        self.server.wait_report(event="load", page="/links.html", frame="top",
                                timeout=START_TIMEOUT)
        self.server.wait_report(event="load", frame="frame")
        # Where page coordinates fall in the window: one click on an empty spot tells.
        self.offset = (0, 0)
        self.last_click = 0.0
        self.click(700, 400)
        spot = self.server.wait_report(event="click", id=None)
        self.offset = (700 - spot["x"], 400 - spot["y"])

    def click(self, x, y, modifier=None):
        # A person's pace: the window hands the system 3 URLs at once, then 1 a second.
        time.sleep(max(0.0, self.last_click + 1.05 - time.monotonic()))
        self.last_click = time.monotonic()
        wx, wy = x + self.offset[0], y + self.offset[1]
        keys_down = ["keydown", modifier] if modifier else []
        keys_up = ["keyup", modifier] if modifier else []
        self.x.run(["xdotool", *keys_down, "mousemove", "--window", str(self.window), str(wx),
                    str(wy), "click", "1", *keys_up])

    def click_link(self, link, x, y, modifier=None, page="/links.html", frame="top"):
        """Clicks the link at page point (x, y); returns whether its default was prevented
        once every listener had run."""
        self.click(x, y, modifier)
        return self.server.wait_report(event="click", id=link, page=page, frame=frame)["prevented"]

    def test_catches_new_window_and_modified_clicks_on_the_four_schemes_only(self):
        caught = {
            "ctrl-http": self.click_link("ctrl-http", 100, 108, "ctrl"),
            "shift-mailto": self.click_link("shift-mailto", 100, 158, "shift"),
            "ctrl-tel": self.click_link("ctrl-tel", 100, 208, "ctrl"),
            "blank-https": self.click_link("blank-https", 100, 258),
            "blank-file": self.click_link("blank-file", 100, 308),
            "blank-ftp": self.click_link("blank-ftp", 100, 358),
            # An iframe's document has no script of ours: its clicks are never caught.
            "in-frame": self.click_link("in-frame", 400, 58, frame="frame",
                                        page="/frame.html"),
            "in-frame-ctrl": self.click_link("in-frame-ctrl", 400, 94, "ctrl", frame="frame",
                                             page="/frame.html"),
        }
        self.assertEqual(caught, {"ctrl-http": True, "shift-mailto": True, "ctrl-tel": True,
                                  "blank-https": True, "blank-file": False, "blank-ftp": False,
                                  "in-frame": False, "in-frame-ctrl": False})
        # The page prevented this one itself; the script must leave it alone (not open it).
        self.assertTrue(self.click_link("prevented", 100, 408))

        # Alt and Meta clicks are never caught: the window manager keeps real Alt clicks for
        # itself, so the page raises these; a Ctrl click raised the same way is caught.
        self.click(100, 638)
        synthetic = self.server.wait_report(event="synthetic")["caught"]
        self.assertEqual(synthetic, {"alt": False, "meta": False, "altCtrl": False, "ctrl": True})

        # A plain click on a link without a target is the page's: it navigates.
        self.assertFalse(self.click_link("plain", 100, 58))
        self.server.wait_report(event="load", page="/links.html?after=plain")

        # Under <base target="_blank">: a link without its own target is caught, "_self" not.
        self.assertFalse(self.click_link("to-base", 100, 458, page="/links.html?after=plain"))
        self.server.wait_report(event="load", page="/base.html")
        self.assertTrue(self.click_link("base-none", 100, 58, page="/base.html"))
        self.assertFalse(self.click_link("base-self", 100, 108, page="/base.html"))
        self.server.wait_report(event="load", page="/base.html?after=self")

        # What reached the default application: exactly the caught links, each as one
        # argument in its serialized form.
        expected = sorted([["https://external.example/ctrl"], ["mailto:someone@example.com"],
                           ["tel:+15550100"],
                           ["https://external.example/a%20b/%C3%BC?q=%C3%A4"],
                           ["https://external.example/synthetic-ctrl"],
                           ["https://external.example/base-none"]])
        wait_until(lambda: len(self.recorder.calls()) >= len(expected), timeout=20,
                   what=f"the recorder; it has {self.recorder.calls()}")
        time.sleep(0.5)  # room for a wrong extra hand-off to show up
        self.assertEqual(self.recorder.calls(), expected)

        self.assertEqual(self.server.wait_report(event="own-bridge", page="/links.html")["type"],
                         "undefined")

    def test_forwarding_launch_needs_no_display(self):
        env = {k: v for k, v in self.x.env(self.probe.env).items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY")}
        done = subprocess.run([PROBE, "vantrel://auth?code=late"], env=env, timeout=30,
                              capture_output=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        got = wait_until(lambda: self.probe.events("second_instance"), timeout=20,
                         what="the forwarded launch")
        self.assertEqual(got[0]["args"], [PROBE, "vantrel://auth?code=late"])


class Hostile(unittest.TestCase):
    """Pages that try to make the window hand things to the system. The service plays on
    127.0.0.1, the foreign site on 127.0.0.2: another site, so that WebKit gives it a web process
    of its own, as it would a real one."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="hostile-")
        self.addCleanup(self.tmp.cleanup)
        self.recorder = Recorder(self.tmp.name)
        self.service = PageServer()
        self.addCleanup(self.service.close)
        self.foreign = PageServer("127.0.0.2")
        self.addCleanup(self.foreign.close)
        self.x = XSession()
        self.x.__enter__()
        self.addCleanup(self.x.close)

    def start(self, page, server, stay=None):
        probe = Probe(self, self.x, page, self.service.origin + "/*", stay=stay)
        self.window = self.x.wait_for_window(name="^Services Probe$", timeout=START_TIMEOUT)
        server.wait_report(event="load", frame="top", timeout=START_TIMEOUT)
        return probe

    def click(self, x, y):
        self.x.run(["xdotool", "mousemove", "--window", str(self.window), str(x), str(y),
                    "click", "1"])

    def settled_calls(self, quiet=1.5):
        """The recorder's calls once no new one has come for `quiet` seconds."""
        calls, since = self.recorder.calls(), time.monotonic()
        while time.monotonic() - since < quiet:
            time.sleep(0.1)
            now = self.recorder.calls()
            if now != calls:
                calls, since = now, time.monotonic()
        return calls

    def test_no_page_script_reaches_a_command_and_caught_clicks_still_open(self):
        self.start(f"{self.service.origin}/hostile.html?foreign={self.foreign.origin}",
                   self.service)
        kinds = ["top", "cross-origin", "sandboxed", "data", "blob", "srcdoc", "about:blank"]
        for kind in kinds:
            self.service.wait_report(event="tried", kind=kind)
        outcomes = {r["kind"]: r["outcome"] for r in self.service.reports
                    if r["event"] == "tried"}
        # Not even the granted page itself has a bridge in its own world.
        self.assertEqual(outcomes, {kind: "no bridge" for kind in kinds})
        self.service.wait_report(event="bent")

        # With the page's built-ins bent, a real click on its target=_blank link is still
        # caught, and opens its URL once.
        offset = self.calibrate()
        self.click(100 + offset[0], 58 + offset[1])
        self.assertTrue(self.service.wait_report(event="click", id="blank")["prevented"])
        self.assertEqual(self.settled_calls(), [["https://external.example/hostile-blank"]])

    def calibrate(self):
        self.click(700, 400)
        spot = self.service.wait_report(event="click", id=None)
        return 700 - spot["x"], 400 - spot["y"]

    def test_a_page_that_is_being_left_borrows_no_grant(self):
        # The foreign page sends the window to the service's origin; the clicks it has the
        # link-click script catch in its pagehide handler reach the bridge while the web view
        # already shows the granted origin.
        self.start(f"{self.foreign.origin}/borrow.html?service={self.service.origin}",
                   self.foreign)
        self.assertEqual(self.foreign.wait_report(event="borrow")["caught"], 50)
        self.service.wait_report(event="load", page="/links.html?landed")
        self.assertEqual(self.settled_calls(), [])

    def test_floods_open_at_most_the_rate_limit(self):
        # A burst of 3, then one a second: what a page gets through is bounded by the time it
        # takes, whatever it tries.
        for surface in ("window.open", "frame"):
            with self.subTest(surface):
                before = len(self.recorder.calls())
                page = "/flood.html?frame" if surface == "frame" else "/flood.html"
                probe = self.start(self.service.origin + page, self.service,
                                   stay=[self.service.origin])
                # The frame's flood starts on load, just before its report came: a second more.
                started = time.monotonic() - (1 if surface == "frame" else 0)
                if surface == "window.open":
                    self.click(170, 58)  # the middle of the button
                self.service.wait_report(event="flooded", page=page)
                opened = len(self.settled_calls()) - before
                elapsed = time.monotonic() - started
                self.assertGreaterEqual(opened, 3)
                self.assertLessEqual(opened, 3 + math.ceil(elapsed))
                self.assertTrue(probe.dropped(), "the flood went past the limit, logged")
                self.x.stop(probe.proc)
                wait_until(lambda: not self.x.windows(name="^Services Probe$"),
                           what="the probe's window to go")
                self.service.reports.clear()


if __name__ == "__main__":
    unittest.main()
