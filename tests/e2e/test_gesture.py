"""What leaves the window follows the user. Frames whose sources are another site, mail, a share,
the program's own link or a local file hand out nothing, and the other site gets no request; the
same links clicked in frames hand out what the user clicked, but never the program's own link
nor a file; a top page that sends itself to another site by script still reaches the browser,
whole, and stays on its page; a clicked service link that redirects away opens the browser; a
flood of frames, pop-ups and synthetic clicks hands out nothing at all. The service origin's
pages come from a fixture server of the test's own on the program's port; the other site is a
second server on another loopback address."""

import html
import http.server
import json
import socket
import ssl
import subprocess
import threading
import time
import unittest
import urllib.parse
from pathlib import Path

from test_program import ORIGIN, PORT, PROGRAM, QUIET, START_TIMEOUT, TIMEOUT, ProgramTest
from loopback import accept_each, offer_certificate
from xsession import wait_until

FIXTURES = Path(__file__).resolve().parent / "gesture"
# A person's pace: the window hands the system 3 URLs at once, then 1 a second.
CLICK_INTERVAL = 1.1


class Recording(http.server.ThreadingHTTPServer):
    """A loopback server that notes every request it gets."""
    daemon_threads = True

    def __init__(self, address, handler):
        super().__init__(address, handler)
        self.requests = []
        self.events = []
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self.serve_forever, daemon=True)
        self.thread.start()

    def note(self, method, path):
        with self.lock:
            self.requests.append((method, path))

    def close(self):
        self.shutdown()
        self.server_close()


class OtherSite(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.server.note("GET", self.path)
        body = b"<!doctype html><title>Elsewhere</title><p>another site"
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class Service(http.server.BaseHTTPRequestHandler):
    """The web app's origin: /dashboard is the fixture page the test chose."""

    def send_text(self, status, body, kind="text/html; charset=utf-8", headers=()):
        data = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-store")
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        self.server.note("GET", self.path)
        path, _, query = self.path.partition("?")
        if path == "/dashboard":
            page = (FIXTURES / self.server.page).read_text(encoding="utf-8")
            for name, value in self.server.fill.items():
                page = page.replace("{{" + name + "}}", value)
            self.send_text(200, page)
        elif path == "/gesture/report.js":
            self.send_text(200, (FIXTURES / "report.js").read_text(encoding="utf-8"),
                           kind="text/javascript")
        elif path == "/link":
            href = urllib.parse.parse_qs(query)["href"][0]
            self.send_text(200, '<!doctype html><body style="margin:0"><a href="' +
                           html.escape(href) + '" style="display:block;width:100vw;'
                           'height:100vh">link</a>')
        elif path == "/redirect":
            self.send_text(302, "", headers=[("Location", self.server.fill["FOREIGN"] +
                                              "/redirected?r=1")])
        else:
            self.send_text(404, "not here")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length).decode("utf-8", "replace")
        self.server.note("POST", self.path)
        with self.server.lock:
            self.server.events.append((self.path, body))
        self.send_text(204, "")

    def log_message(self, *args):
        pass


class BadCertificate:
    """A TLS listener on the other site's address with a certificate no one vouches for."""

    def __init__(self, folder):
        key, cert = folder / "key.pem", folder / "cert.pem"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                        "-subj", "/CN=127.0.0.2", "-addext", "subjectAltName=IP:127.0.0.2",
                        "-keyout", str(key), "-out", str(cert)], check=True,
                       capture_output=True, timeout=60)
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(cert, key)
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.2", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        accept_each(self.sock, lambda conn: offer_certificate(self.context, conn))

    def close(self):
        self.sock.close()


def closed_port(host):
    """A port on `host` where nothing listens."""
    with socket.socket() as s:
        s.bind((host, 0))
        return s.getsockname()[1]


class Gesture(ProgramTest):
    def setUp(self):
        super().setUp()
        self.demo.close()  # the fixture server takes the program's port
        self.other = Recording(("127.0.0.2", 0), OtherSite)
        self.addCleanup(self.other.close)
        self.foreign = f"http://127.0.0.2:{self.other.server_address[1]}"
        self.local_file = self.home / "notes.txt"
        self.local_file.write_text("a local file\n")
        file_url = self.local_file.as_uri()
        self.service = Recording(("127.0.0.1", PORT), Service)
        self.addCleanup(self.service.close)
        self.service.fill = {
            "FOREIGN": self.foreign,
            "FOREIGN_Q": urllib.parse.quote(self.foreign, safe=""),
            "FILE": file_url,
            "FILE_Q": urllib.parse.quote(file_url, safe=""),
        }

    def install_recorder(self):
        # Every scheme a page might hand out, and local text files: whatever leaks shows.
        types = [f"x-scheme-handler/{s}" for s in
                 ("http", "https", "mailto", "tel", "smb", "ssh", "vantrel", "x-rt")]
        types.append("text/plain")
        self.install_recorder_for(types)

    # Helpers -----------------------------------------------------------------------------------
    def events(self, path):
        with self.service.lock:
            return [body for at, body in self.service.events if at == path]

    def open_on(self, page, **fill):
        self.service.page = page
        self.service.fill.update(fill)
        log = open(self.home / "program.log", "ab")
        self.addCleanup(log.close)
        proc = self.x.spawn([PROGRAM], env={**self.xdg, "G_MESSAGES_DEBUG": "vantrel"},
                            stdout=log, stderr=log)
        wid = self.x.wait_for_window(name="^Vantrel$", timeout=START_TIMEOUT)
        loaded = wait_until(lambda: self.events("/loaded"), timeout=START_TIMEOUT,
                            what="the fixture page to load")
        page = json.loads(loaded[0])
        self.offset = self.page_offset(wid, {"page": page})
        return proc, wid, page

    def click_at(self, wid, place):
        left, top, width, height = place
        dx, dy = self.offset  # below the header bar
        self.x.run(["xdotool", "mousemove", "--window", str(wid),
                    str(int(dx + left + width / 2)), str(int(dy + top + height / 2)), "click",
                    "1"])

    def other_site_requests(self):
        with self.other.lock:
            return list(self.other.requests)

    def assert_stayed(self):
        wait_until(lambda: self.events("/still-here"), timeout=TIMEOUT,
                   what="the page to be still there")
        self.assertEqual(len(self.events("/loaded")), 1, "the window loaded another page")

    def frames_hand_out_nothing(self):
        """Opens the frames page and sees it stay, with nothing handed out and no request to
        the other site; returns the program's log once its window is closed."""
        proc, wid, _ = self.open_on("frames.html")
        self.assert_stayed()
        time.sleep(QUIET)
        self.assertEqual(self.recorded(), [])
        self.assertEqual(self.other_site_requests(), [])
        self.close_window(proc, wid)
        return (self.home / "program.log").read_text(encoding="utf-8", errors="replace")

    # Cases -------------------------------------------------------------------------------------
    def test_frames_hand_out_nothing_by_themselves(self):
        log = self.frames_hand_out_nothing()
        # One line for each refusal, with scheme and host only.
        for where in ("vantrel://auth", "mailto:", "smb://host", "http://127.0.0.2"):
            self.assertRegex(log, f"navigation to {where} (not handed out|without a user action)")
        self.assertNotIn("FORGED", log)
        self.assertNotIn("framed", log)

    def test_frames_stay_in_when_the_frame_rule_cannot_be_kept(self):
        # A file where the rule's store would go: the rule never comes into force, so another
        # site's page without a click is cancelled outright, in a frame and at the top alike.
        cache = Path(self.xdg["XDG_CACHE_HOME"]) / "com.vantrel.desktop"
        cache.mkdir()
        (cache / "frame-rules").write_text("not a folder\n")
        log = self.frames_hand_out_nothing()
        self.assertIn("frame rule not compiled", log)

    def test_links_clicked_in_frames_hand_out_what_the_user_clicked(self):
        proc, wid, page = self.open_on("clicks.html")
        places = page["places"]
        expected = [f"{self.foreign}/clicked?y=2#f", "mailto:x@y.example", "smb://host/share"]
        for index, target in enumerate(["foreign", "mailto", "smb", "vantrel", "file"]):
            if index:
                time.sleep(CLICK_INTERVAL)
            self.click_at(wid, places[target])
            if index < len(expected):
                self.assertEqual(self.wait_recorded(index, what=f"the {target} click"),
                                 [expected[index]])
        time.sleep(QUIET)
        # Never the program's own link nor a local file, clicked or not.
        self.assertEqual(self.recorded(), expected)
        # The other site was never fetched by the window: it went to the browser first.
        self.assertEqual(self.other_site_requests(), [])
        self.assertEqual(len(self.events("/loaded")), 1, "the window loaded another page")
        self.close_window(proc, wid)

    def test_a_clicked_service_link_that_redirects_away_opens_the_browser(self):
        proc, wid, page = self.open_on("clicks.html")
        self.click_at(wid, page["places"]["redirect"])
        self.assertEqual(self.wait_recorded(0, what="the redirect's target"),
                         [f"{self.foreign}/redirected?r=1"])
        self.assert_stayed()
        time.sleep(QUIET)
        self.assertEqual(self.recorded(), [f"{self.foreign}/redirected?r=1"])
        self.assertIn(("GET", "/redirect"), self.service.requests)
        self.assertEqual(self.other_site_requests(), [])
        self.close_window(proc, wid)

    def test_a_scripted_top_level_visit_reaches_the_browser_whole(self):
        untrusted = BadCertificate(self.home)
        self.addCleanup(untrusted.close)
        # Failing before any response (refused, a bad certificate), and answering.
        refused = f"https://127.0.0.2:{closed_port('127.0.0.2')}/scripted?q=1#frag"
        insecure = f"https://127.0.0.2:{untrusted.port}/scripted?q=3#frag"
        answered = f"{self.foreign}/scripted?q=2#frag"
        sign_in = f"{ORIGIN}/api/auth/oauth/google/start"
        proc, wid, _ = self.open_on("scripted.html",
                                    TARGETS=json.dumps([refused, insecure, answered, sign_in]))
        self.assertEqual(self.wait_recorded(0, what="the refused site"), [refused])
        self.assertEqual(self.wait_recorded(1, what="the untrusted site"), [insecure])
        self.assertEqual(self.wait_recorded(2, what="the answering site"), [answered])
        # The sign-in start is the web app's own path, and needs no click.
        start = self.wait_recorded(3, what="the sign-in start")[0]
        self.assertRegex(start, "^" + ORIGIN + "/api/auth/oauth/google/start\\?desktop=")
        # No error page of ours took the page's place.
        self.assert_stayed()
        time.sleep(QUIET)
        self.assertEqual(len(self.recorded()), 4)
        # The answering site saw the one request that told the window it was the top page's.
        self.assertLessEqual(len(self.other_site_requests()), 1)
        self.assertNotIn(("GET", "/api/auth/oauth/google/start"), self.service.requests)
        self.close_window(proc, wid)

    def test_a_flood_without_a_click_hands_out_nothing(self):
        proc, wid, _ = self.open_on("flood.html")
        wait_until(lambda: self.events("/flooded"), timeout=TIMEOUT, what="the flood to end")
        self.assert_stayed()
        time.sleep(QUIET)
        self.assertEqual(self.recorded(), [])
        self.assertEqual(self.other_site_requests(), [])
        self.close_window(proc, wid)


if __name__ == "__main__":
    unittest.main()
