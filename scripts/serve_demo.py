#!/usr/bin/env python3
"""Static server for the Tarn demo web application.

Serves demo/webapp/ at / and clients/js/ at /clients/js/, both relative to the repository root
(found from this script's location), with caching disabled so edits show up on reload.

    /usr/bin/python3 scripts/serve_demo.py [--port 3000] [--host 127.0.0.1] [--verbose]

Only the standard library is used. Stops cleanly on SIGTERM and SIGINT.
"""

import argparse
import errno
import ipaddress
import os
import signal
import socket
import socketserver
import sys
import threading
from http import HTTPStatus
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import quote, unquote, urlsplit

REPO_ROOT = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))

# URL prefix -> directory. The longest matching prefix wins.
MOUNTS = (
    ("/clients/js/", os.path.join(REPO_ROOT, "clients", "js")),
    ("/", os.path.join(REPO_ROOT, "demo", "webapp")),
)

MIME_TYPES = {
    ".html": "text/html; charset=utf-8",
    ".htm": "text/html; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".mjs": "text/javascript; charset=utf-8",
    ".css": "text/css; charset=utf-8",
    ".json": "application/json",
    ".map": "application/json",
    ".ts": "text/plain; charset=utf-8",
    ".md": "text/markdown; charset=utf-8",
    ".txt": "text/plain; charset=utf-8",
    ".svg": "image/svg+xml",
    ".png": "image/png",
    ".jpg": "image/jpeg",
    ".jpeg": "image/jpeg",
    ".gif": "image/gif",
    ".webp": "image/webp",
    ".ico": "image/vnd.microsoft.icon",
    ".woff": "font/woff",
    ".woff2": "font/woff2",
    ".wasm": "application/wasm",
}
DEFAULT_MIME = "application/octet-stream"


class Refused(Exception):
    """A request path that must not be served; carries the HTTP status to answer with."""

    def __init__(self, status):
        super().__init__(status.phrase)
        self.status = status


class Redirect(Exception):
    def __init__(self, location):
        super().__init__(location)
        self.location = location


def mime_type(path):
    return MIME_TYPES.get(os.path.splitext(path)[1].lower(), DEFAULT_MIME)


def resolve(raw_path):
    """Maps a request target to a file on disk, or raises Refused / Redirect."""
    path = urlsplit(raw_path).path
    if not path.startswith("/"):
        raise Refused(HTTPStatus.BAD_REQUEST)
    try:
        decoded = unquote(path, errors="strict")
    except UnicodeDecodeError:
        raise Refused(HTTPStatus.BAD_REQUEST) from None
    if "\x00" in decoded or "\\" in decoded:
        raise Refused(HTTPStatus.BAD_REQUEST)

    for prefix, root in MOUNTS:
        if decoded + "/" == prefix:
            raise Redirect(prefix)
        if decoded.startswith(prefix):
            relative = decoded[len(prefix):]
            break
    else:  # pragma: no cover - "/" always matches
        raise Refused(HTTPStatus.NOT_FOUND)

    segments = [s for s in relative.split("/") if s not in ("", ".")]
    if any(s == ".." for s in segments):
        raise Refused(HTTPStatus.FORBIDDEN)
    if any(s.startswith(".") for s in segments):
        raise Refused(HTTPStatus.NOT_FOUND)

    real_root = os.path.realpath(root)
    target = os.path.realpath(os.path.join(real_root, *segments))
    # Catches symlinks that lead out of the served tree.
    if os.path.commonpath([real_root, target]) != real_root:
        raise Refused(HTTPStatus.FORBIDDEN)

    if os.path.isdir(target):
        if not decoded.endswith("/"):
            raise Redirect(quote(decoded + "/"))
        target = os.path.join(target, "index.html")
    if not os.path.isfile(target):
        raise Refused(HTTPStatus.NOT_FOUND)
    return target


class DemoRequestHandler(BaseHTTPRequestHandler):
    server_version = "TarnDemo/1.0"
    sys_version = ""
    protocol_version = "HTTP/1.1"
    # Idle keep-alive connections are dropped after this many seconds.
    timeout = 30

    def version_string(self):
        return self.server_version

    def do_GET(self):
        self._serve(send_body=True)

    def do_HEAD(self):
        self._serve(send_body=False)

    def _not_allowed(self):
        self._send_plain(HTTPStatus.METHOD_NOT_ALLOWED, extra={"Allow": "GET, HEAD"})

    do_POST = do_PUT = do_DELETE = do_PATCH = do_OPTIONS = _not_allowed

    def _serve(self, send_body):
        try:
            file_path = resolve(self.path)
            with open(file_path, "rb") as f:
                body = f.read()
        except Refused as refused:
            self._send_plain(refused.status, send_body=send_body)
            return
        except Redirect as redirect:
            self._send_plain(HTTPStatus.MOVED_PERMANENTLY, extra={"Location": redirect.location},
                             send_body=send_body)
            return
        except OSError:
            self._send_plain(HTTPStatus.NOT_FOUND, send_body=send_body)
            return

        self.send_response(HTTPStatus.OK)
        self.send_header("Content-Type", mime_type(file_path))
        self.send_header("Content-Length", str(len(body)))
        self._common_headers()
        self.end_headers()
        if send_body:
            self.wfile.write(body)

    def _send_plain(self, status, extra=None, send_body=True):
        body = f"{status.value} {status.phrase}\n".encode()
        self.send_response(status)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        for name, value in (extra or {}).items():
            self.send_header(name, value)
        self._common_headers()
        self.end_headers()
        if send_body:
            self.wfile.write(body)

    def _common_headers(self):
        self.send_header("Cache-Control", "no-store")
        self.send_header("X-Content-Type-Options", "nosniff")

    def log_message(self, format, *args):
        if self.server.verbose:
            sys.stderr.write(f"{self.address_string()} - {format % args}\n")


class DemoServer(ThreadingHTTPServer):
    daemon_threads = True
    # Do not wait for idle keep-alive connections when stopping.
    block_on_close = False

    def __init__(self, address, family, verbose):
        self.address_family = family
        self.verbose = verbose
        super().__init__(address, DemoRequestHandler)

    def server_bind(self):
        if self.address_family == socket.AF_INET6:
            self.socket.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        # Skip HTTPServer.server_bind: its reverse DNS lookup of the host is not needed here.
        socketserver.TCPServer.server_bind(self)
        host, port = self.server_address[:2]
        self.server_name = host
        self.server_port = port

    def handle_error(self, request, client_address):
        error = sys.exc_info()[1]
        if isinstance(error, (ConnectionError, TimeoutError)):
            return
        if self.verbose:
            super().handle_error(request, client_address)


def bind_all(host, port, verbose):
    """Binds every address `host` resolves to (e.g. both 127.0.0.1 and ::1 for "localhost")."""
    try:
        infos = socket.getaddrinfo(host, port, type=socket.SOCK_STREAM, flags=socket.AI_PASSIVE)
    except socket.gaierror as error:
        raise SystemExit(f"serve_demo: cannot resolve host {host!r}: {error}")

    servers, failures, seen = [], [], set()
    for family, _, _, _, sockaddr in infos:
        if family not in (socket.AF_INET, socket.AF_INET6) or (family, sockaddr[0]) in seen:
            continue
        seen.add((family, sockaddr[0]))
        # With --port 0 every address shares the port picked for the first one.
        bind_port = servers[0].server_port if servers else port
        try:
            servers.append(DemoServer((sockaddr[0], bind_port), family, verbose))
        except OSError as error:
            failures.append((sockaddr[0], error))

    if not servers:
        details = "; ".join(f"{addr}: {err.strerror or err}" for addr, err in failures)
        code = 3 if any(err.errno == errno.EADDRINUSE for _, err in failures) else 1
        print(f"serve_demo: cannot listen on {host}:{port} ({details})", file=sys.stderr)
        raise SystemExit(code)
    for addr, error in failures:
        print(f"serve_demo: skipping {addr}: {error.strerror or error}", file=sys.stderr)
    return servers


def main(argv=None):
    parser = argparse.ArgumentParser(description="Serve the Tarn demo web application.")
    parser.add_argument("--port", type=int, default=3000, help="port to listen on (default 3000)")
    parser.add_argument("--host", default="127.0.0.1",
                        help="address or name to bind (default 127.0.0.1; "
                             "'localhost' binds every loopback address it resolves to)")
    parser.add_argument("--verbose", action="store_true", help="log every request to stderr")
    args = parser.parse_args(argv)

    for _, root in MOUNTS:
        if not os.path.isdir(root):
            print(f"serve_demo: missing directory {root}", file=sys.stderr)
            return 2

    servers = bind_all(args.host, args.port, args.verbose)

    stop = threading.Event()

    def request_stop(signum, frame):
        stop.set()

    signal.signal(signal.SIGTERM, request_stop)
    signal.signal(signal.SIGINT, request_stop)

    threads = []
    for server in servers:
        thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.25},
                                  name=f"serve {server.server_name}", daemon=True)
        thread.start()
        threads.append(thread)

    port = servers[0].server_port
    names = [f"[{s.server_name}]" if ":" in s.server_name else s.server_name for s in servers]
    loopback = all(ipaddress.ip_address(s.server_name).is_loopback for s in servers)
    url_host = "localhost" if loopback else names[0]
    print(f"Serving the Tarn demo at http://{url_host}:{port}/ (listening on {', '.join(names)})",
          flush=True)

    while not stop.wait(1.0):
        pass

    for server in servers:
        server.shutdown()
        server.server_close()
    for thread in threads:
        thread.join(timeout=5)
    return 0


if __name__ == "__main__":
    sys.exit(main())
