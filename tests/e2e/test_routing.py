"""Where the built program sends top-level navigations that must leave the window: the trusted
outside hosts under plain http, and *.localhost, which is loopback (where any local user may
listen), on any port. Each reaches the URL recorder byte for byte, without being fetched, and the
window stays on its page. The demo service's test page holds the links; they are clicked with
xdotool."""

import subprocess
import sys
import time
import unittest

from test_program import DEMO, PORT, PROGRAM, QUIET, START_TIMEOUT, DemoService, ProgramTest
from xsession import wait_until

# Each is written as our parser serializes it, so what the recorder gets is comparable byte for
# byte. The machine has no outside network, and the app.localhost links would reach the demo
# service itself: a fetch of any of them would show.
LEAVING = [
    "http://checkout.stripe.com/x",
    "http://challenges.cloudflare.com/y",
    f"http://app.localhost:{PORT}/dashboard",
    "https://app.localhost/dashboard",
]
# The window hands the system 3 URLs at once, then 1 a second: a person's pace stays within it.
CLICK_INTERVAL = 1.1


class LinksDemo(DemoService):
    """The demo service with its page of test links, to which /dashboard sends the window."""

    def __init__(self, folder, links):
        folder.mkdir()
        self.events_path = folder / "events.jsonl"
        ready = folder / "demo.port"
        self.proc = subprocess.Popen(
            [sys.executable, str(DEMO), "--port", str(PORT), "--events", str(self.events_path),
             "--ready-file", str(ready), "--quiet"] +
            [argument for link in links for argument in ("--test-link", link)],
            start_new_session=True)
        wait_until(lambda: ready.exists() or self.proc.poll() is not None,
                   what="the demo service to listen")
        if self.proc.poll() is not None:
            raise RuntimeError(f"the demo service could not listen on port {PORT}")


class Routing(ProgramTest):
    def setUp(self):
        super().setUp()
        # The same port, so the service is the program's origin: the plain service makes way.
        self.demo.close()
        self.demo = LinksDemo(self.home / "links", LEAVING)
        self.addCleanup(self.demo.close)

    def test_http_trusted_hosts_and_localhost_go_out_unfetched(self):
        log = open(self.home / "program.log", "ab")
        self.addCleanup(log.close)
        proc = self.x.spawn([PROGRAM], env=self.xdg, stdout=log, stderr=log)
        wid = self.x.wait_for_window(name="^Vantrel$", timeout=START_TIMEOUT)
        page = self.demo.wait_for("loaded", timeout=START_TIMEOUT)
        self.assertEqual(page["page"]["path"], "/test/links")

        events = len(self.demo.events())
        for index, url in enumerate(LEAVING):
            if index:
                time.sleep(CLICK_INTERVAL)
            self.click(wid, page, f"link-{index}")
            self.assertEqual(self.wait_recorded(index, what=f"{url} at the recorder"), [url])
        time.sleep(QUIET)
        self.assertEqual(self.recorded(), LEAVING)
        # Nothing reached the service (app.localhost is loopback) and no other window opened.
        self.assertEqual(self.demo.events()[events:], [])
        self.assertEqual(self.x.windows(name="^Vantrel$"), [wid])

        # Still on the page: its own link is where it was, and it opens in the window.
        time.sleep(CLICK_INTERVAL)
        self.click(wid, page, "own-page")
        self.demo.wait_for("loaded", after=1,
                           predicate=lambda e: e["page"]["path"] == "/settings")
        self.assertEqual(self.recorded(), LEAVING)

        self.close_window(proc, wid)


if __name__ == "__main__":
    unittest.main()
