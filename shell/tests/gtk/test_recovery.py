"""Window tests of how the GTK platform recovers: the window probe on a private X display, against
loopback servers of the tests' own that are down, silent, untrusted or fine; keys and mouse
buttons pressed through xdotool, the engine's processes killed with SIGKILL, and a network that
comes back in a network namespace of the probe's own."""

import ctypes
import http.server
import json
import os
import signal
import socket
import ssl
import subprocess
import tempfile
import threading
import time
import unittest
from pathlib import Path

from loopback import QuietHandler, accept_each, offer_certificate
from test_window import PROBE, START_TIMEOUT, Probe, ProbeTest
from processes import descendants, process_table
from xsession import wait_until


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class StepServer:
    """Answers every GET with a small page titled after its path; records the paths."""

    def __init__(self, port=0, listening=None):
        self.paths = []
        server = self

        class Handler(QuietHandler):
            def do_GET(self):
                server.paths.append(self.path)
                extra, status = "", 200
                if self.path.startswith("/framed/"):  # /framed/PORT: a frame from a closed port
                    port = self.path.rsplit("/", 1)[1]
                    extra = f'<iframe src="http://127.0.0.1:{port}/frame"></iframe>'
                elif self.path.startswith("/status/"):  # /status/CODE: the server's own page
                    status = int(self.path.rsplit("/", 1)[1])
                body = (f"<!doctype html><html><head><meta charset=utf-8><title>page {self.path}"
                        f"</title></head><body>page {self.path}{extra}</body></html>").encode()
                self.send_body(body, status=status)

        if listening is None:
            self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        else:  # a socket made elsewhere (in another network namespace)
            self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler,
                                                         bind_and_activate=False)
            self.httpd.socket.close()
            self.httpd.socket = listening
        self.origin = f"http://127.0.0.1:{self.httpd.server_address[1]}"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class Listener:
    """A TCP server that accepts connections and never answers, or (with a TLS context) offers
    its certificate to each; counts the connections."""

    def __init__(self, tls_context=None):
        self.accepted = 0
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.held = []
        self.tls = tls_context
        accept_each(self.sock, self._take)

    def _take(self, conn):
        self.accepted += 1
        if self.tls is None:
            self.held.append(conn)  # open and silent
        else:
            offer_certificate(self.tls, conn)

    def close(self):
        self.sock.close()
        for conn in self.held:
            conn.close()


def documents(probe):
    """The documents the probe reported, in order (--report-documents)."""
    return [json.loads(line[len("log document "):]) for line in probe.matching(r"^log document ")]


def dark_pixels(x, wid):
    """How many of the window's pixels are dark (text or a spinner, not a blank page)."""
    return x.image(wid).count(lambda r, g, b: r < 100 and g < 100 and b < 100)


def engine_processes(root, name="WebKitWebProces"):
    """Process ids of the WebKit processes below `root` whose name starts with `name` (the web
    processes unless told)."""
    table = process_table()
    return [pid for pid in descendants(root, table) if table[pid][1].startswith(name)]


CLONE_NEWNET = 0x40000000


class InNamespace:
    """Spawns as the display does, but in a network namespace of its own with only loopback up
    (a computer with no network, whose route to the world the test adds), and with the session
    bus inside it, since its socket is an abstract one."""

    def __init__(self, x):
        self.x = x

    def spawn(self, argv, env=None, bus=True, **kwargs):
        script = 'ip link set lo up && exec dbus-run-session -- "$@"'
        return self.x.spawn(["unshare", "--net", "--", "sh", "-c", script, "sh", *argv],
                            env=env, bus=False, **kwargs)

    def __getattr__(self, name):
        return getattr(self.x, name)


class NamespacedProbe(Probe):
    """The probe in a network namespace of its own (see InNamespace)."""

    def __init__(self, x, xdg, *args, **kwargs):
        super().__init__(InNamespace(x), xdg, *args, **kwargs)

    def namespace(self):
        return f"/proc/{self.proc.pid}/ns/net"

    def serve(self, port):
        """A StepServer on the namespace's loopback."""
        made = {}

        def listen():  # setns moves this thread only
            fd = os.open(self.namespace(), os.O_RDONLY)
            try:
                if ctypes.CDLL(None, use_errno=True).setns(fd, CLONE_NEWNET) != 0:
                    raise OSError(ctypes.get_errno(), "setns")
                made["socket"] = socket.create_server(("127.0.0.1", port))
            finally:
                os.close(fd)

        thread = threading.Thread(target=listen)
        thread.start()
        thread.join()
        return StepServer(listening=made["socket"])

    def network_up(self):
        subprocess.run(["nsenter", f"--net={self.namespace()}", "ip", "route", "add", "default",
                        "dev", "lo"], check=True, timeout=20)


class RecoveryTest(ProbeTest):
    def recovery_probe(self, url, *args):
        probe = self.probe("--url", url, "--report-documents", "yes", *args)
        wid = probe.window()
        return probe, wid

    def wait_document(self, probe, predicate, after=0, timeout=30, what="a document"):
        try:
            return wait_until(lambda: next((d for d in documents(probe)[after:] if predicate(d)),
                                           None), timeout=timeout, what=what)
        except TimeoutError as error:
            raise AssertionError(f"{error}; the probe reported {probe.lines}") from None


class Unreachable(RecoveryTest):
    def test_service_down_at_start_shows_its_page_then_loads_by_itself(self):
        port = free_port()
        url = f"http://127.0.0.1:{port}/dashboard"
        probe, _ = self.recovery_probe(url)
        page = self.wait_document(probe, lambda d: d["title"] == "Can't connect",
                                  timeout=START_TIMEOUT)
        self.assertRegex(page["text"], r"^Probe can't connect to 127\.0\.0\.1 right now\. Probe "
                         r"will try again automatically\. Trying again in [12] seconds?\. Could "
                         r"not connect to 127\.0\.0\.1: Connection refused Try again$")
        self.assertEqual(page["retry"], url)

        server = StepServer(port)
        self.addCleanup(server.close)
        # Within the backoff (2 s, then 4 s ...), with no click.
        self.wait_document(probe, lambda d: d["title"] == "page /dashboard", timeout=15,
                           what="the page once the service is up")
        self.assertEqual(server.paths, ["/dashboard"])
        # Every attempt, the first and each retry, went through the navigation hook, and nothing
        # else did: the window's own page is no navigation.
        asked = probe.matching(r"^navigation ")
        self.assertGreaterEqual(len(asked), 2)
        self.assertEqual(set(asked), {f"navigation allow {url}"})

    def test_error_statuses_and_failed_frames_leave_the_page_alone(self):
        server = StepServer()
        self.addCleanup(server.close)
        probe, _ = self.recovery_probe(f"{server.origin}/framed/{free_port()}")
        self.wait_document(probe, lambda d: d["title"].startswith("page /framed/"),
                           timeout=START_TIMEOUT)
        probe.send(f"navigate {server.origin}/status/503")
        self.wait_document(probe, lambda d: d["title"] == "page /status/503")
        time.sleep(3)  # a retry would have come by now
        self.assertEqual([d["title"] for d in documents(probe)],
                         [f"page {path}" for path in server.paths])

    def test_silent_server_shows_the_loading_state_then_times_out(self):
        silent = Listener()
        self.addCleanup(silent.close)
        url = f"http://127.0.0.1:{silent.port}/dashboard"
        probe, wid = self.recovery_probe(url, "--load-timeout", "5")
        # A blank web view is white; the loading state draws the product's name and a spinner.
        wait_until(lambda: dark_pixels(self.x, wid) > 50, timeout=4, what="the loading state")
        self.assertEqual(documents(probe), [])
        page = self.wait_document(probe, lambda d: d["title"] == "Not responding", timeout=20)
        self.assertRegex(page["text"], r"^127\.0\.0\.1 is taking too long to respond\. Probe will "
                         r"try again automatically\. Trying again in [12] seconds?\. No response "
                         r"within 5 seconds\. Try again$")
        self.assertEqual(page["retry"], url)


@unittest.skipUnless(os.geteuid() == 0, "a network namespace of its own needs root")
class NetworkReturns(RecoveryTest):
    def test_retries_at_once_when_the_network_comes_back(self):
        probe = NamespacedProbe(self.x, self.xdg, "--url", "http://127.0.0.1:8080/dashboard",
                                "--report-documents", "yes")
        self.addCleanup(probe.close)
        probe.window()
        # Refused three times (at start, after 2 s and after 4 more): the next retry is 8 s away.
        self.wait_document(probe, lambda d: d["title"] == "Can't connect", after=2,
                           timeout=START_TIMEOUT)
        server = probe.serve(8080)
        self.addCleanup(server.close)
        probe.network_up()
        self.wait_document(probe, lambda d: d["title"] == "page /dashboard", after=3, timeout=5,
                           what="the page as soon as the network is back")


class Insecure(RecoveryTest):
    def test_self_signed_certificate_fails_closed(self):
        folder = Path(tempfile.mkdtemp(prefix="tls-", dir=self.home))
        key, cert = folder / "key.pem", folder / "cert.pem"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                        "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                        "-keyout", str(key), "-out", str(cert)], check=True,
                       capture_output=True, timeout=60)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        server = Listener(context)
        self.addCleanup(server.close)
        url = f"https://127.0.0.1:{server.port}/dashboard"
        probe, wid = self.recovery_probe(url)
        page = self.wait_document(probe, lambda d: d["title"] == "Connection not secure",
                                  timeout=START_TIMEOUT)
        self.assertEqual(page["text"], "Probe can't connect securely to 127.0.0.1. To protect "
                         "your information, Probe won't open this page. The certificate is not "
                         "issued by a trusted authority (it may be self-signed). Try again")
        self.assertEqual(page["retry"], url)
        # No way past it and no retry by itself (the first would come after 2 s).
        connections = server.accepted
        time.sleep(5)
        self.assertEqual(server.accepted, connections)
        self.assertEqual(len(documents(probe)), 1)
        # "Try again" is a plain link: a navigation the hook is asked about, refused again.
        self.click(wid, *(int(v) for v in page["button"]))
        self.wait_document(probe, lambda d: d["title"] == "Connection not secure", after=1)
        self.assertGreater(server.accepted, connections)
        self.assertEqual(probe.matching(r"^navigation "), [f"navigation allow {url}"] * 2)


class HistoryKeys(RecoveryTest):
    def test_reload_back_and_forward_keys_and_mouse_buttons_ask_the_hook(self):
        server = StepServer()
        self.addCleanup(server.close)
        probe, wid = self.recovery_probe(server.origin + "/a")
        self.wait_document(probe, lambda d: d["title"] == "page /a", timeout=START_TIMEOUT)
        for path in ("/b", "/c"):
            probe.send(f"navigate {server.origin}{path}")
            self.wait_document(probe, lambda d, path=path: d["title"] == f"page {path}")

        def act(action, path):
            asked = len(probe.matching(r"^navigation "))
            action()
            expected = f"navigation allow {server.origin}{path}"
            try:
                wait_until(lambda: probe.matching(r"^navigation ")[asked:] == [expected],
                           timeout=15, what=expected)
            except TimeoutError as error:
                raise AssertionError(f"{error}; the probe reported {probe.lines}") from None

        def button(number):
            self.x.run(["xdotool", "mousemove", "--window", str(wid), "200", "200",
                        "click", str(number)])

        act(lambda: self.keys(wid, "alt+Left"), "/b")
        act(lambda: self.keys(wid, "alt+Left"), "/a")
        act(lambda: self.keys(wid, "alt+Right"), "/b")
        for key in ("F5", "ctrl+r"):
            requests = server.paths.count("/b")
            act(lambda key=key: self.keys(wid, key), "/b")
            wait_until(lambda: server.paths.count("/b") > requests, what=f"{key} to reload")
        act(lambda: button(8), "/a")
        act(lambda: button(9), "/b")


class Crashes(RecoveryTest):
    def kill_web_processes(self, probe):
        pids = wait_until(lambda: engine_processes(probe.proc.pid), what="a web process")
        for pid in pids:
            os.kill(pid, signal.SIGKILL)

    def start(self):
        server = StepServer()
        self.addCleanup(server.close)
        probe, _ = self.recovery_probe(server.origin + "/dashboard")
        self.wait_document(probe, lambda d: d["title"] == "page /dashboard",
                           timeout=START_TIMEOUT)
        return server, probe

    def test_killed_web_process_reloads_the_page(self):
        server, probe = self.start()
        self.kill_web_processes(probe)
        self.wait_document(probe, lambda d: d["title"] == "page /dashboard", after=1,
                           what="the dashboard painted again")
        self.assertEqual(server.paths, ["/dashboard", "/dashboard"])

    def test_third_end_within_a_minute_shows_its_page(self):
        server, probe = self.start()
        for shown in (1, 2):
            self.kill_web_processes(probe)
            self.wait_document(probe, lambda d: d["title"] == "page /dashboard", after=shown,
                               what=f"reload {shown}")
        self.kill_web_processes(probe)
        page = self.wait_document(probe, lambda d: d["title"] == "Page stopped working",
                                  after=3)
        self.assertEqual(page["text"], "This page stopped working. It closed unexpectedly "
                         "several times in a row. The page's web process crashed. Try again")
        self.assertEqual(page["retry"], server.origin + "/dashboard")
        time.sleep(3)  # no loop: the page is not asked for again
        self.assertEqual(server.paths, ["/dashboard"] * 3)

    def test_network_process_ending_under_a_load_is_retried(self):
        silent = Listener()
        self.addCleanup(silent.close)
        probe, _ = self.recovery_probe(f"http://127.0.0.1:{silent.port}/dashboard",
                                       "--load-timeout", "8")
        wait_until(lambda: silent.accepted, timeout=START_TIMEOUT, what="the load to connect")
        time.sleep(1)
        for pid in engine_processes(probe.proc.pid, "WebKitNetworkPr"):
            os.kill(pid, signal.SIGKILL)
        # WebKit fails the load; had the process ended too early for it to notice, the load
        # timeout ends it instead. Either way the window's page retries by itself.
        self.wait_document(probe, lambda d: d["title"] in ("Can't connect", "Not responding"))
        connections = silent.accepted
        # The retry comes through a new network process.
        wait_until(lambda: silent.accepted > connections, timeout=10, what="a retry")


if __name__ == "__main__":
    unittest.main()
