"""What the tests' loopback servers share: a handler that keeps quiet and answers with a whole
body, fixture pages served from a folder, a server started on its own thread, a raw listener's
accept loop, and a TLS listener's hand-shake with a client that will not trust it."""

import http.server
import ssl
import threading

HTML = "text/html; charset=utf-8"


class QuietHandler(http.server.BaseHTTPRequestHandler):
    """A request handler that logs nothing and sends whole bodies with their length."""

    def send_body(self, body, kind=HTML, status=200, headers=()):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def send_page(self, folder, path, headers=()):
        """The .html file at `path` below `folder`, or 404."""
        file = folder / path.lstrip("/")
        if not path.endswith(".html") or not file.is_file():
            self.send_error(404)
            return
        self.send_body(file.read_bytes(), headers=headers)

    def log_message(self, *args):
        pass


def serve(handler, address=("127.0.0.1", 0)):
    """A threading HTTP server for `handler` (its request threads are daemons, so a request held
    open does not keep the test up), serving on a thread of its own; returns it and its
    origin."""
    httpd = http.server.ThreadingHTTPServer(address, handler)
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    return httpd, f"http://{address[0]}:{httpd.server_address[1]}"


def accept_each(sock, handle):
    """Hands each connection the listening `sock` accepts to `handle`, on a thread of its own,
    until the socket is closed."""

    def loop():
        while True:
            try:
                conn, _ = sock.accept()
            except OSError:
                return
            handle(conn)

    threading.Thread(target=loop, daemon=True).start()


def offer_certificate(context, conn):
    """Offers the server's certificate on an accepted connection and waits for the client to
    give up on it."""
    try:
        with context.wrap_socket(conn, server_side=True) as tls:
            tls.recv(1)
    except (OSError, ssl.SSLError):
        pass
