#!/usr/bin/env python3
"""A small stand-in for the hosted Vantrel web app, on loopback only.

It serves what the desktop program meets: the dashboard with one link of every kind the
program's navigation policy sorts, the desktop sign-in start page that the system browser shows
(it remembers a one-time code for the challenge and offers the vantrel:// return link), and the
exchange endpoint that accepts a code only with the verifier whose SHA-256 challenge it was
issued for, once.

For tests, --test-link URL (repeatable) adds /test/links, a page with a link to each URL given,
and sends the window there from /dashboard, so a test can click links the dashboard does not
have. Without it the service has no such page.

Every request of interest is written as one JSON line to the events file (--events), with a
timestamp, so tests and benchmarks can follow what the program did. With --sessions, sign-ins
are kept in that file and outlive a restart of the service, as they do with the web app; without
it they live as long as the process.
"""

import argparse
import base64
import errno
import hashlib
import html
import http.server
import json
import os
import re
import secrets
import sys
import threading
import time
import urllib.parse

SESSION_COOKIE = "vantrel_session"
PROVIDERS = {"google": "Google", "apple": "Apple"}
BASE64URL_43 = re.compile(r"^[A-Za-z0-9_-]{43}$")
# RFC 7636: a verifier is 43 to 128 unreserved characters.
VERIFIER = re.compile(r"^[A-Za-z0-9._~-]{43,128}$")

STYLE = """
  :root { color-scheme: light; --ink: #1d2340; --muted: #5d6486; --line: #e3e6f2;
          --brand: #3d52d5; --ok: #1f8a4c; }
  * { box-sizing: border-box; }
  body { margin: 0; font: 15px/1.4 system-ui, sans-serif; color: var(--ink); background: #f6f7fb; }
  header { height: 72px; padding: 0 32px; display: flex; align-items: center; gap: 16px;
           background: #fff; border-bottom: 1px solid var(--line); }
  header h1 { font-size: 20px; margin: 0; flex: 1; }
  .status { padding: 6px 12px; border-radius: 999px; background: #eef0f8; color: var(--muted); }
  .status.in { background: #e3f5ea; color: var(--ok); }
  main { padding: 24px 32px; }
  h2 { font-size: 13px; text-transform: uppercase; letter-spacing: .06em; color: var(--muted);
       margin: 0 0 12px; }
  .links { display: grid; grid-template-columns: repeat(3, 300px); grid-auto-rows: 56px;
           gap: 12px; margin-bottom: 28px; }
  .links a { display: flex; flex-direction: column; justify-content: center; padding: 0 16px;
             background: #fff; border: 1px solid var(--line); border-radius: 10px;
             color: var(--brand); text-decoration: none; font-weight: 600; }
  .links a:hover { border-color: var(--brand); }
  .links a small { color: var(--muted); font-weight: 400; font-size: 12px; }
  .card { max-width: 560px; margin: 48px auto; padding: 32px; background: #fff;
          border: 1px solid var(--line); border-radius: 14px; }
  .button { display: inline-block; margin-top: 16px; padding: 10px 18px; border-radius: 8px;
            background: var(--brand); color: #fff; text-decoration: none; font-weight: 600; }
  code { background: #eef0f8; padding: 2px 6px; border-radius: 4px; word-break: break-all; }
"""

# Sends where every link sits on the page with the load event, so a test knows where to click.
BEACON = """
<script>
addEventListener("load", () => {
  const links = {};
  for (const a of document.querySelectorAll("a[id]")) {
    const r = a.getBoundingClientRect();
    links[a.id] = [r.left, r.top, r.width, r.height];
  }
  navigator.sendBeacon("/loaded", JSON.stringify({
    path: location.pathname + location.search,
    inner: [innerWidth, innerHeight],
    ratio: devicePixelRatio,
    links,
  }));
});
</script>
"""

# id, address, label, what the program does with it, extra attributes.
DASHBOARD_LINKS = [
    ("own-page", "/settings", "Settings", "a page of the web app: stays", ""),
    ("external", "https://example.com/", "Example site", "another site: the browser", ""),
    ("new-window", "https://example.org/news", "News (new tab)", "target=_blank: the browser",
     ' target="_blank"'),
    ("mailto", "mailto:support@vantrel.example", "Email support", "mailto: the mail program", ""),
    ("tel", "tel:+15555550100", "Call us", "tel: the phone application", ""),
    ("file", "file:///etc/hostname", "A local file", "file: never opens in the window", ""),
    ("checkout", "https://checkout.stripe.com/c/pay/demo", "Stripe checkout",
     "a trusted host: stays", ""),
    ("google", "/api/auth/oauth/google/start", "Sign in with Google", "the system browser", ""),
    ("apple", "/api/auth/oauth/apple/start", "Sign in with Apple", "the system browser", ""),
    ("link-google", "/api/auth/oauth/google/start?link=1", "Link a Google account",
     "start path with link=: stays", ""),
]


# The dashboard drawn flat, for the benchmarks: the same text and boxes with no rounded corner,
# border or tint, so its first frame is about as cheap to paint as a page can be.
FLAT_STYLE = """
  * { box-sizing: border-box; }
  body { margin: 0; font: 15px/1.4 system-ui, sans-serif; color: #1d2340; background: #fff; }
  header { height: 72px; padding: 0 32px; display: flex; align-items: center; gap: 16px; }
  header h1 { font-size: 20px; margin: 0; flex: 1; }
  main { padding: 24px 32px; }
  h2 { font-size: 13px; text-transform: uppercase; color: #5d6486; margin: 0 0 12px; }
  .links { display: grid; grid-template-columns: repeat(3, 300px); grid-auto-rows: 56px;
           gap: 12px; margin-bottom: 28px; }
  .links a { display: flex; flex-direction: column; justify-content: center; padding: 0 16px;
             color: #3d52d5; text-decoration: none; font-weight: 600; }
  .links a small { color: #5d6486; font-weight: 400; font-size: 12px; }
"""


def page(title, body, beacon=True, style=STYLE):
    return (
        "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
        f"<title>{html.escape(title)}</title><style>{style}</style></head>\n"
        f"<body>{body}{BEACON if beacon else ''}</body></html>\n"
    )


def base64url_sha256(text):
    digest = hashlib.sha256(text.encode("ascii")).digest()
    return base64.urlsafe_b64encode(digest).rstrip(b"=").decode("ascii")


def token_key(token):
    # Sessions are kept by the SHA-256 of their token, so the sessions file holds no cookie value
    # that would sign anyone in.
    return hashlib.sha256(token.encode("utf-8")).hexdigest()


class State:
    def __init__(self, events_path, sessions_path=None):
        self.lock = threading.Lock()
        self.codes = {}  # code -> {"challenge", "provider"}
        self.sessions_path = sessions_path
        self.sessions = self.load_sessions()  # token_key(token) -> user name
        self.events = open(events_path, "a", encoding="utf-8") if events_path else None

    def load_sessions(self):
        if not self.sessions_path:
            return {}
        try:
            with open(self.sessions_path, encoding="utf-8") as f:
                stored = json.load(f)
        except FileNotFoundError:
            return {}
        except (OSError, ValueError) as e:
            sys.stderr.write(f"demo: ignoring the sessions in {self.sessions_path}: {e}\n")
            return {}
        if not isinstance(stored, dict):
            return {}
        return {k: v for k, v in stored.items() if isinstance(k, str) and isinstance(v, str)}

    def save_sessions(self):
        """Writes the sessions, owner-only, replacing the file in one step (called with the lock
        held)."""
        if not self.sessions_path:
            return
        temporary = self.sessions_path + ".tmp"
        fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            json.dump(self.sessions, f, sort_keys=True)
        os.replace(temporary, self.sessions_path)

    def add_session(self, token, user):
        with self.lock:
            self.sessions[token_key(token)] = user
            self.save_sessions()

    def end_session(self, token):
        with self.lock:
            if self.sessions.pop(token_key(token), None) is not None:
                self.save_sessions()

    def session_user(self, token):
        with self.lock:
            return self.sessions.get(token_key(token))

    def record(self, **event):
        event["time"] = time.time()
        line = json.dumps(event, sort_keys=True)
        with self.lock:
            if self.events:
                self.events.write(line + "\n")
                self.events.flush()


class Handler(http.server.BaseHTTPRequestHandler):
    server_version = "VantrelDemo/1"
    state = None  # set in main
    quiet = False
    test_links = []  # --test-link: the links of /test/links

    # -- plumbing -------------------------------------------------------------------------------

    def log_message(self, fmt, *args):
        if not self.quiet:
            sys.stderr.write("demo: %s %s\n" % (self.address_string(), fmt % args))

    def send_html(self, status, text, headers=()):
        body = text.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def redirect(self, location, headers=()):
        self.send_response(303)
        self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()

    def error_page(self, status, message):
        body = (f'<div class="card"><h1>Something went wrong</h1><p>{html.escape(message)}</p>'
                '<a class="button" href="/dashboard">Back to the dashboard</a></div>')
        self.send_html(status, page("Vantrel: error", body))

    def session_token(self):
        cookies = self.headers.get("Cookie", "")
        for part in cookies.split(";"):
            name, _, value = part.strip().partition("=")
            if name == SESSION_COOKIE:
                return value
        return None

    def user(self):
        token = self.session_token()
        return None if token is None else self.state.session_user(token)

    # -- routes ---------------------------------------------------------------------------------

    def do_GET(self):
        target = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(target.query, keep_blank_values=True)
        path = target.path
        if path == "/":
            return self.redirect("/dashboard")
        if path == "/dashboard":
            if self.test_links:
                return self.redirect("/test/links")
            return self.dashboard()
        if path == "/test/links" and self.test_links:
            return self.test_links_page()
        if path == "/settings":
            return self.settings()
        if path == "/flat":
            return self.flat()
        match = re.fullmatch(r"/api/auth/oauth/([^/]+)/start", path)
        if match:
            return self.sign_in_start(match.group(1), query)
        if path == "/api/auth/desktop/exchange":
            return self.exchange(query)
        if path == "/api/auth/logout":
            return self.logout()
        self.error_page(404, "There is no page at this address.")

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(min(length, 1 << 16)) if length > 0 else b""
        if self.path != "/loaded":
            return self.error_page(404, "There is no page at this address.")
        try:
            data = json.loads(body.decode("utf-8") or "{}")
        except ValueError:
            data = {}
        user = self.user()
        self.state.record(event="loaded", signed_in=user is not None, user=user, page=data)
        self.send_response(204)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def dashboard(self, style=STYLE):
        user = self.user()
        self.state.record(event="dashboard", signed_in=user is not None, user=user)
        status = (f'<span class="status in" id="status">Signed in as {html.escape(user)}</span>'
                  if user else '<span class="status" id="status">Not signed in</span>')
        links = "".join(
            f'<a id="{ident}" href="{html.escape(href)}"{extra}>{html.escape(label)}'
            f"<small>{html.escape(note)}</small></a>"
            for ident, href, label, note, extra in DASHBOARD_LINKS)
        account = ('<a id="sign-out" href="/api/auth/logout">Sign out<small>ends the session'
                   "</small></a>" if user else "")
        body = (f"<header><h1>Vantrel dashboard</h1>{status}</header><main>"
                f'<h2>Links the desktop program sorts</h2><div class="links">{links}</div>'
                f'<h2>Account</h2><div class="links">{account}</div></main>')
        self.send_html(200, page("Vantrel", body, style=style))

    def flat(self):
        self.dashboard(style=FLAT_STYLE)

    def test_links_page(self):
        # The links exactly as given, and one page of the web app to show the window still here.
        links = "".join(
            f'<a id="link-{index}" href="{html.escape(href)}">{html.escape(href)}</a>'
            for index, href in enumerate(self.test_links))
        body = (f'<main><h2>Test links</h2><div class="links">{links}'
                '<a id="own-page" href="/settings">Settings</a></div></main>')
        self.send_html(200, page("Vantrel", body))

    def settings(self):
        body = ('<div class="card"><h1>Settings</h1><p>A page of the web app itself: it opens in '
                'the window.</p><a class="button" id="back" href="/dashboard">Back</a></div>')
        self.send_html(200, page("Vantrel: settings", body))

    def sign_in_start(self, provider, query):
        name = PROVIDERS.get(provider)
        if name is None:
            return self.error_page(404, "Unknown sign-in provider.")
        if "link" in query:
            # The web app's own account-linking page: shown in the window.
            body = (f'<div class="card"><h1>Link your {name} account</h1><p>This is an '
                    'ordinary page of the web app.</p><a class="button" id="back" '
                    'href="/dashboard">Back</a></div>')
            return self.send_html(200, page("Vantrel: link account", body))
        challenge = (query.get("desktop") or [""])[0]
        if not BASE64URL_43.match(challenge):
            self.state.record(event="start", provider=provider, accepted=False)
            return self.error_page(400, "A desktop sign-in needs its challenge.")
        code = secrets.token_urlsafe(24)
        with self.state.lock:
            self.state.codes[code] = {"challenge": challenge, "provider": provider}
        self.state.record(event="start", provider=provider, accepted=True)
        link = "vantrel://auth?" + urllib.parse.urlencode({"code": code})
        body = (f'<div class="card"><h1>Signed in with {name}</h1>'
                "<p>This page stands for the provider's sign-in. Go back to the desktop program "
                "to finish:</p>"
                f'<a class="button" id="return" href="{html.escape(link)}">Open Vantrel</a>'
                f"<p><small>Return link: <code>{html.escape(link)}</code></small></p></div>")
        self.send_html(200, page(f"Vantrel: sign in with {name}", body, beacon=False))

    def exchange(self, query):
        codes = query.get("code") or []
        verifiers = query.get("verifier") or []
        if len(codes) != 1 or len(verifiers) != 1:
            self.state.record(event="exchange", accepted=False, reason="missing")
            return self.error_page(400, "The sign-in could not be completed.")
        code, verifier = codes[0], verifiers[0]
        reason = None
        with self.state.lock:
            pending = self.state.codes.get(code)
            if pending is None:
                reason = "unknown code"
            elif not VERIFIER.match(verifier) or base64url_sha256(verifier) != pending["challenge"]:
                reason = "verifier does not match"
            else:
                del self.state.codes[code]
                token = secrets.token_urlsafe(32)
                user = f"demo user ({PROVIDERS[pending['provider']]})"
        if reason is None:
            self.state.add_session(token, user)
        if reason:
            self.state.record(event="exchange", accepted=False, reason=reason)
            return self.error_page(400, "The sign-in could not be completed.")
        # The secrets too, so that a test can make sure the program's output never shows them.
        self.state.record(event="exchange", accepted=True, user=user, code=code,
                          verifier=verifier, session=token)
        cookie = (f"{SESSION_COOKIE}={token}; Path=/; HttpOnly; SameSite=Lax; "
                  "Max-Age=2592000")
        self.redirect("/dashboard", headers=[("Set-Cookie", cookie)])

    def logout(self):
        token = self.session_token()
        if token is not None:
            self.state.end_session(token)
        cookie = f"{SESSION_COOKIE}=; Path=/; HttpOnly; SameSite=Lax; Max-Age=0"
        self.state.record(event="logout")
        self.redirect("/dashboard", headers=[("Set-Cookie", cookie)])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=8765, help="loopback port (0: any free one)")
    parser.add_argument("--events", help="append one JSON line per event to this file")
    parser.add_argument("--ready-file", help="write the bound port here once listening")
    parser.add_argument("--sessions", help="keep sign-ins in this file across restarts")
    parser.add_argument("--quiet", action="store_true", help="no request log on stderr")
    parser.add_argument("--test-link", action="append", default=[], metavar="URL",
                        help="tests: /dashboard sends the window to a page that links to URL")
    args = parser.parse_args()

    Handler.state = State(args.events, args.sessions)
    Handler.quiet = args.quiet
    Handler.test_links = args.test_link
    try:
        server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    except OSError as e:
        # One line that says what to do, not a traceback.
        hint = " (set DEMO_PORT to another port)" if e.errno == errno.EADDRINUSE else ""
        sys.stderr.write(f"demo: cannot listen on 127.0.0.1:{args.port}: "
                         f"{e.strerror or e}{hint}\n")
        sys.exit(1)
    server.daemon_threads = True
    port = server.server_address[1]
    if args.ready_file:
        with open(args.ready_file + ".tmp", "w", encoding="utf-8") as ready:
            ready.write(f"{port}\n")
        os.replace(args.ready_file + ".tmp", args.ready_file)
    if not args.quiet:
        sys.stderr.write(f"demo: the stand-in web app listens on http://127.0.0.1:{port}\n")
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()


if __name__ == "__main__":
    main()
