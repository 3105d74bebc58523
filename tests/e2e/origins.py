"""Stand-ins for the other loopback origins the test flavour knows about.

The page server (harness.PageServer) plays the web application at
http://127.0.0.1:47310. `Origin` plays any other origin: it serves the same
few test resources as every other stand-in, lets any origin read them
(Access-Control-Allow-Origin: *), and records the requests it got, so a test
can tell a request the web view refused to make from one the server answered.
"""

from __future__ import annotations

import struct
import threading
import zlib
from http import HTTPStatus
from typing import Iterable, Optional
from urllib.parse import urlsplit

from harness import PAGES_DIR, BackgroundServer, QuietRequestHandler


def _png(width: int, height: int, rgb: tuple[int, int, int]) -> bytes:
    def chunk(kind: bytes, data: bytes) -> bytes:
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    raw = b"".join(b"\x00" + bytes(rgb) * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw))
            + chunk(b"IEND", b""))


# A 7x5 image: its size tells the page it decoded this one, not some
# placeholder.
TILE_SIZE = (7, 5)

POLICY_DIR = PAGES_DIR / "policy"


def _resources() -> dict[str, tuple[str, bytes]]:
    return {
        "/probe.js": ("text/javascript; charset=utf-8",
                      (POLICY_DIR / "probe.js").read_bytes()),
        "/frame.html": ("text/html; charset=utf-8",
                        (POLICY_DIR / "frame.html").read_bytes()),
        "/attack.html": ("text/html; charset=utf-8",
                         (PAGES_DIR / "frames" / "attack.html").read_bytes()),
        "/permissions-frame.html": ("text/html; charset=utf-8",
                                    (PAGES_DIR / "permissions" / "frame.html").read_bytes()),
        "/locating-frame.html": ("text/html; charset=utf-8",
                                 (PAGES_DIR / "permissions" / "locating-frame.html").read_bytes()),
        "/windows-frame.html": ("text/html; charset=utf-8",
                                (PAGES_DIR / "windows" / "frame.html").read_bytes()),
        "/moving-frame.html": ("text/html; charset=utf-8",
                               (PAGES_DIR / "windows" / "moving-frame.html").read_bytes()),
        "/tile.png": ("image/png", _png(*TILE_SIZE, (40, 120, 200))),
        "/data.json": ("application/json", b'{"served": true}'),
    }


class Origin:
    """One loopback HTTP origin serving the shared test resources."""

    def __init__(self, name: str, origin: str, bind: str = "127.0.0.1"):
        url = urlsplit(origin)
        self.name = name
        self.origin = origin
        self.port = url.port
        self.bind = bind
        self._lock = threading.Lock()
        self._requests: list[tuple[str, str]] = []
        self._server: Optional[BackgroundServer] = None

    def url(self, path: str) -> str:
        return self.origin + path

    def start(self) -> "Origin":
        resources = _resources()
        me = self

        class Handler(QuietRequestHandler):
            extra_headers = {"Access-Control-Allow-Origin": "*"}

            def do_GET(self):
                path = urlsplit(self.path).path
                me._record(self.command, path)
                found = resources.get(path)
                if found is None:
                    self._send(HTTPStatus.NOT_FOUND, b"not found")
                else:
                    self._send(HTTPStatus.OK, found[1], found[0])

            do_HEAD = do_GET

            def do_OPTIONS(self):
                me._record("OPTIONS", urlsplit(self.path).path)
                self.send_response(HTTPStatus.NO_CONTENT)
                self.send_header("Access-Control-Allow-Origin", "*")
                self.send_header("Access-Control-Allow-Methods", "GET, POST")
                self.send_header("Access-Control-Allow-Headers", "*")
                self.send_header("Content-Length", "0")
                self.end_headers()

        self._server = BackgroundServer(self.bind, self.port, Handler, f"e2e-origin-{self.name}",
                                        f"the {self.name} origin {self.origin}")
        return self

    def stop(self) -> None:
        if self._server is not None:
            self._server.stop()
            self._server = None

    def _record(self, method: str, path: str) -> None:
        with self._lock:
            self._requests.append((method, path))

    def requested(self, path: str) -> bool:
        with self._lock:
            return any(p == path for _, p in self._requests)

    @property
    def requests(self) -> list[tuple[str, str]]:
        with self._lock:
            return list(self._requests)

    def clear(self) -> None:
        with self._lock:
            self._requests.clear()


class Origins:
    """Several stand-ins started and stopped together; `origins["api"]`."""

    def __init__(self, origins: Iterable[Origin]):
        self._by_name = {o.name: o for o in origins}

    def __getitem__(self, name: str) -> Origin:
        return self._by_name[name]

    def start(self) -> "Origins":
        started = []
        try:
            for o in self._by_name.values():
                started.append(o.start())
        except BaseException:
            for o in started:
                o.stop()
            raise
        return self

    def stop(self) -> None:
        for o in self._by_name.values():
            o.stop()

    def clear(self) -> None:
        for o in self._by_name.values():
            o.clear()
