"""End-to-end harness for the Tarn desktop shell.

Pieces:

* `XSession` (scripts/lib/xsession.py): Xvfb + openbox + session bus +
  accessibility bus, one per pytest run; `WaylandSession` beside it: Weston
  on the same buses, started for the first test that runs under Wayland.
* `PageServer`: the web application the test flavour points at
  (http://127.0.0.1:47310), serving tests/e2e/pages/. A test picks which page
  is served as /index.html, reads what pages report (POST /report) and can
  make a page run bridge commands (`invoke`).
* `Shell`: one run of the shell binary with a private home, plus the window
  queries the tests need and its log / stdout / exit status. Under X11 a
  window is its X id, found by WM_WINDOW_ROLE (geometry, state, close
  requests, keys, screenshots through X tools); under Wayland, where no
  client may look at another's windows, a window is its label, found as the
  frame of that accessible id on the accessibility bus (shown, focused,
  title), with keys pressed on the compositor's seat and screenshots from
  Weston's screenshooter. What only X11 can tell raises HarnessError there.
"""

from __future__ import annotations

import datetime as _dt
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import dataclass
from http import HTTPStatus
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path
from typing import Any, Callable, Iterable, Optional
from urllib.parse import parse_qs, urlsplit

REPO_ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO_ROOT / "scripts" / "lib"))

# The X session and process bookkeeping are shared with scripts/run.
from xsession import (ProcessSet, SessionError, WaylandSession, XSession,  # noqa: E402,F401
                      sweep_strays)

PAGES_DIR = Path(__file__).resolve().parent / "pages"

# What the test flavour is built with.
FRONTEND_HOST = "127.0.0.1"
FRONTEND_PORT = 47310
FRONTEND_ORIGIN = f"http://{FRONTEND_HOST}:{FRONTEND_PORT}"
# The same pages on another port of the same host: another origin, for the trust boundary.
FOREIGN_PORT = FRONTEND_PORT + 20
FOREIGN_ORIGIN = f"http://{FRONTEND_HOST}:{FOREIGN_PORT}"
TEST_IDENTIFIER = "example.tarn.desktop.test"
DEFAULT_BINARY = REPO_ROOT / "build" / "tarn-desktop-test"

SPLASH = "splashscreen"
MAIN = "main"

# Generous: WebKit's first start on a busy two-core machine is slow.
WINDOW_TIMEOUT = 30.0
EXIT_TIMEOUT = 30.0


class HarnessError(AssertionError):
    """Raised when something the test waits for does not happen."""


def wait_for(predicate: Callable[[], Any], timeout: float, what: str,
             interval: float = 0.1) -> Any:
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise HarnessError(f"timed out after {timeout:.0f}s waiting for {what}")
        time.sleep(interval)


def binary_path() -> Path:
    """The program a launch runs: the launcher."""
    return Path(os.environ.get("TARN_E2E_BINARY") or DEFAULT_BINARY).resolve()


def shell_proper(launcher: Path) -> Path:
    """The program the launcher becomes when no instance takes the launch."""
    return launcher.with_name(launcher.name + "-shell")


# --------------------------------------------------------------------------
# log records
# --------------------------------------------------------------------------

RECORD_RE = re.compile(
    r"^\[(?P<date>\d{4}-\d{2}-\d{2})\]\[(?P<time>\d{2}:\d{2}:\d{2})\]"
    r"\[(?P<target>[^\]\n]+)\]\[(?P<level>TRACE|DEBUG|INFO|WARN|ERROR)\] "
    r"(?P<message>.*)$")


@dataclass
class Record:
    date: str
    time: str
    target: str
    level: str
    message: str          # continuation lines joined with "\n"
    first_line: str       # the record's first line exactly as written

    @property
    def timestamp(self) -> _dt.datetime:
        return _dt.datetime.strptime(f"{self.date} {self.time}", "%Y-%m-%d %H:%M:%S") \
            .replace(tzinfo=_dt.timezone.utc)


def parse_records(text: str) -> tuple[list[Record], list[str]]:
    """Split log text into records. A line that does not start a record
    continues the previous one; such lines before the first record are
    returned as `stray`."""
    records: list[Record] = []
    stray: list[str] = []
    for line in text.splitlines():
        m = RECORD_RE.match(line)
        if m:
            records.append(Record(m["date"], m["time"], m["target"], m["level"],
                                  m["message"], line))
        elif records:
            records[-1].message += "\n" + line
        else:
            stray.append(line)
    return records, stray


# --------------------------------------------------------------------------
# the web application stand-in
# --------------------------------------------------------------------------

class QuietRequestHandler(BaseHTTPRequestHandler):
    """The base of the test servers' request handlers: keep-alive HTTP/1.1, no log lines
    in pytest's output, and `_send` for a whole answer that is never cached."""
    protocol_version = "HTTP/1.1"
    # Sent with every `_send` answer besides the content headers.
    extra_headers: dict[str, str] = {}

    def log_message(self, fmt, *args):  # keep pytest output clean
        pass

    def _send(self, status: int, body: bytes = b"",
              content_type: str = "text/plain; charset=utf-8") -> None:
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        for name, value in self.extra_headers.items():
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)


class BackgroundServer:
    """A threading HTTP server answering on a daemon thread of its own until stopped."""

    def __init__(self, host: str, port: int, handler, name: str, what: str):
        class Server(ThreadingHTTPServer):
            allow_reuse_address = True
            daemon_threads = True
            # Open keep-alive connections, so that a stopped server answers nobody.
            connections: set = set()
            connections_lock = threading.Lock()

            def process_request(self, request, client_address):
                with self.connections_lock:
                    self.connections.add(request)
                super().process_request(request, client_address)

            def shutdown_request(self, request):
                with self.connections_lock:
                    self.connections.discard(request)
                super().shutdown_request(request)

        try:
            self.httpd = Server((host, port), handler)
        except OSError as err:
            raise HarnessError(f"cannot listen on {host}:{port} for {what} ({err})")
        self.thread = threading.Thread(target=self.httpd.serve_forever, name=name, daemon=True)
        self.thread.start()

    def stop(self) -> None:
        self.httpd.shutdown()
        self.httpd.server_close()
        with self.httpd.connections_lock:
            open_connections = list(self.httpd.connections)
        for connection in open_connections:
            try:
                connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        self.thread.join(timeout=5)


class PageServer:
    """Loopback HTTP server for the frontend origin of the test flavour."""

    def __init__(self, host: str = FRONTEND_HOST, port: int = FRONTEND_PORT,
                 root: Path = PAGES_DIR):
        self.host, self.port, self.root = host, port, root
        self._lock = threading.Condition()
        self._routes: dict[str, str] = {}
        self._reports: list[dict] = []
        self._requests: list[tuple[str, str]] = []
        self._cookies: list[tuple[str, Optional[str]]] = []
        self._jobs: dict[str, list[dict]] = {}
        self._uploads: list[bytes] = []
        self._next_id = 0
        self._server: Optional[BackgroundServer] = None
        self._foreign: Optional[BackgroundServer] = None
        self._answers: dict[str, tuple[int, dict[str, str], bytes,
                                       Optional[threading.Event]]] = {}
        self.reset()

    # -- lifecycle --------------------------------------------------------
    def start(self) -> "PageServer":
        server = self

        class Handler(QuietRequestHandler):
            def do_GET(self):
                url = urlsplit(self.path)
                server._record_request("GET", url.path, self.headers.get("Cookie"))
                if url.path == "/control/next":
                    page = parse_qs(url.query).get("page", ["/index.html"])[0]
                    job = server._pop_job(page)
                    if job is None:
                        self._send(HTTPStatus.NO_CONTENT)
                    else:
                        self._send(HTTPStatus.OK, json.dumps(job).encode(),
                                   "application/json")
                    return
                with server._lock:
                    answer = server._answers.get(url.path)
                if answer is not None:
                    status, headers, body, held = answer
                    self.send_response(status)
                    for name, value in headers.items():
                        self.send_header(name, value)
                    self.send_header("Content-Length", str(len(body)))
                    self.send_header("Cache-Control", "no-store")
                    self.end_headers()
                    if self.command != "HEAD" and status not in (204, 304):
                        if held is not None:
                            half = len(body) // 2
                            self.wfile.write(body[:half])
                            self.wfile.flush()
                            held.wait(WINDOW_TIMEOUT * 4)
                            body = body[half:]
                        try:
                            self.wfile.write(body)
                        except OSError:
                            pass  # the client went (a cancelled download)
                    return
                file = server._resolve(url.path)
                if file is None:
                    self._send(HTTPStatus.NOT_FOUND, b"not found")
                    return
                ctype = {".html": "text/html; charset=utf-8",
                         ".js": "text/javascript; charset=utf-8",
                         ".css": "text/css; charset=utf-8",
                         ".json": "application/json",
                         ".geojson": "application/geo+json",
                         ".png": "image/png",
                         ".svg": "image/svg+xml"}.get(file.suffix,
                                                      "application/octet-stream")
                self._send(HTTPStatus.OK, file.read_bytes(), ctype)

            do_HEAD = do_GET

            def do_POST(self):
                url = urlsplit(self.path)
                server._record_request("POST", url.path)
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                if url.path == "/upload":
                    with server._lock:
                        server._uploads.append(body)
                        server._lock.notify_all()
                    self._send(HTTPStatus.OK, b"<!doctype html><title>Uploaded</title>",
                               "text/html; charset=utf-8")
                    return
                if url.path != "/report":
                    self._send(HTTPStatus.NOT_FOUND, b"not found")
                    return
                try:
                    data = json.loads(body.decode("utf-8") or "null")
                except ValueError:
                    data = {"kind": "unparsable", "raw": body.decode("utf-8", "replace")}
                if not isinstance(data, dict):
                    data = {"kind": "unparsable", "raw": data}
                server._add_report(data)
                self._send(HTTPStatus.NO_CONTENT)

        self._server = BackgroundServer(
            self.host, self.port, Handler, "e2e-page-server",
            "the frontend origin of the test flavour; is another test run active?")
        self._foreign = BackgroundServer(
            self.host, FOREIGN_PORT, Handler, "e2e-foreign-server",
            "the same pages on another origin; is another test run active?")
        return self

    def stop(self) -> None:
        for server in (self._server, self._foreign):
            if server is not None:
                server.stop()
        self._server = self._foreign = None

    def reset(self) -> None:
        """Back to the defaults: /index.html announces frontend_ready."""
        with self._lock:
            self._routes = {"/": "index.html"}
            self._reports.clear()
            self._requests.clear()
            self._cookies.clear()
            self._jobs.clear()
            self._uploads.clear()
            self._answers.clear()

    # -- configuration ----------------------------------------------------
    def serve(self, path: str, file_name: str) -> None:
        """Serve pages/<file_name> at `path`."""
        if not (self.root / file_name).is_file():
            raise ValueError(f"no page {file_name} in {self.root}")
        with self._lock:
            self._routes[path] = file_name

    def answer(self, path: str, status: int, headers: Optional[dict[str, str]] = None,
               body: bytes = b"", held: Optional[threading.Event] = None) -> None:
        """Answer GET `path` (on both origins) with this status, headers and body:
        a redirect, a 204, a download. With `held`, the first half of the body is
        sent at once and the rest once the event is set: a transfer in progress."""
        with self._lock:
            self._answers[path] = (status, dict(headers or {}), body, held)

    def serve_index(self, file_name: str) -> None:
        self.serve("/index.html", file_name)
        self.serve("/", file_name)

    def _resolve(self, path: str) -> Optional[Path]:
        with self._lock:
            name = self._routes.get(path)
        if name is None:
            name = path.lstrip("/")
        candidate = (self.root / name).resolve()
        if self.root.resolve() not in candidate.parents or not candidate.is_file():
            return None
        return candidate

    # -- requests and reports ---------------------------------------------
    def _record_request(self, method: str, path: str, cookie: Optional[str] = None) -> None:
        with self._lock:
            self._requests.append((method, path))
            self._cookies.append((path, cookie))
            self._lock.notify_all()

    def _add_report(self, data: dict) -> None:
        with self._lock:
            self._reports.append(data)
            self._lock.notify_all()

    @property
    def requests(self) -> list[tuple[str, str]]:
        with self._lock:
            return list(self._requests)

    @property
    def uploads(self) -> list[bytes]:
        """The bodies posted to /upload (a form's multipart body as sent), in order."""
        with self._lock:
            return list(self._uploads)

    def cookies_sent(self, path: str) -> list[Optional[str]]:
        """The Cookie header of each GET of `path`, in order (None: it sent none)."""
        with self._lock:
            return [cookie for p, cookie in self._cookies if p == path]

    def reports(self, kind: Optional[str] = None, page: Optional[str] = None) -> list[dict]:
        with self._lock:
            return [r for r in self._reports
                    if (kind is None or r.get("kind") == kind)
                    and (page is None or r.get("page") == page)]

    def _wait(self, pick: Callable[[], Any], timeout: float, what: str) -> Any:
        deadline = time.monotonic() + timeout
        with self._lock:
            while True:
                value = pick()
                if value:
                    return value
                left = deadline - time.monotonic()
                if left <= 0:
                    raise HarnessError(
                        f"timed out after {timeout:.0f}s waiting for {what}; "
                        f"reports so far: {self._reports!r}")
                self._lock.wait(min(left, 0.5))

    def wait_for_request(self, path: str, timeout: float = WINDOW_TIMEOUT) -> None:
        self._wait(lambda: any(p == path for _, p in self._requests), timeout,
                   f"a request for {path}")

    def wait_for_report(self, kind: str, page: Optional[str] = None,
                        where: Optional[Callable[[dict], bool]] = None,
                        timeout: float = WINDOW_TIMEOUT) -> dict:
        def pick():
            for r in self._reports:
                if r.get("kind") == kind and (page is None or r.get("page") == page) \
                        and (where is None or where(r)):
                    return r
            return None
        return self._wait(pick, timeout, f"a {kind!r} report from {page or 'any page'}")

    # -- driving a page -----------------------------------------------------
    def _pop_job(self, page: str) -> Optional[dict]:
        with self._lock:
            queue = self._jobs.get(page)
            return queue.pop(0) if queue else None

    def invoke(self, command: str, args: Any = None, page: str = "/index.html",
               timeout: float = WINDOW_TIMEOUT) -> dict:
        """Make `page` call window.__TARN_BRIDGE__.invoke(command, args) and
        return its report: {"ok": True, "value": ...} or {"ok": False,
        "error": "..."}."""
        job: dict = {"command": command}
        if args is not None:
            job["args"] = args
        return self._run_job(job, page, timeout)

    def invoke_later(self, command: str, args: Any = None,
                     page: str = "/index.html") -> Callable[..., dict]:
        """Like `invoke`, for a call that is answered only after something
        else happens (a dialog the test answers): queues the call and returns
        at once; calling the result waits for the call's report."""
        job: dict = {"command": command}
        if args is not None:
            job["args"] = args
        with self._lock:
            self._next_id += 1
            job_id = f"job-{self._next_id}"
            self._jobs.setdefault(page, []).append({"id": job_id, **job})
        return lambda timeout=WINDOW_TIMEOUT: self.wait_for_report(
            "result", page=page, where=lambda r: r.get("id") == job_id, timeout=timeout)

    def run_script(self, source: str, page: str = "/index.html",
                   timeout: float = WINDOW_TIMEOUT) -> dict:
        """Make `page` run `source` as the body of a function (so `return`
        gives the value; a returned promise is awaited) and return its
        report: {"ok": True, "value": ...} or {"ok": False, "error": "..."}.
        Values travel as JSON."""
        return self._run_job({"script": source}, page, timeout)

    def run_script_later(self, source: str,
                         page: str = "/index.html") -> Callable[..., dict]:
        """Like `run_script`, for a script that finishes only after something
        else happens (a prompt the test answers): queues it and returns at
        once; calling the result waits for its report."""
        with self._lock:
            self._next_id += 1
            job_id = f"job-{self._next_id}"
            self._jobs.setdefault(page, []).append({"id": job_id, "script": source})
        return lambda timeout=WINDOW_TIMEOUT: self.wait_for_report(
            "result", page=page, where=lambda r: r.get("id") == job_id, timeout=timeout)

    def _run_job(self, job: dict, page: str, timeout: float) -> dict:
        with self._lock:
            self._next_id += 1
            job_id = f"job-{self._next_id}"
            self._jobs.setdefault(page, []).append({"id": job_id, **job})
        return self.wait_for_report("result", page=page,
                                    where=lambda r: r.get("id") == job_id,
                                    timeout=timeout)


# --------------------------------------------------------------------------
# X11 queries
# --------------------------------------------------------------------------

@dataclass(frozen=True)
class Geometry:
    x: int
    y: int
    width: int
    height: int


class X11:
    """Thin wrappers around xprop / xwininfo / xdotool / wmctrl / import."""

    def __init__(self, env: dict[str, str]):
        self.env = env

    def run(self, *argv: str, check: bool = True, timeout: float = 15.0) -> subprocess.CompletedProcess:
        r = subprocess.run(list(argv), env=self.env, stdin=subprocess.DEVNULL,
                           capture_output=True, text=True, timeout=timeout)
        if check and r.returncode != 0:
            raise HarnessError(f"{' '.join(argv)} failed ({r.returncode}): {r.stderr.strip()}")
        return r

    # windows ---------------------------------------------------------------
    def windows_of_pid(self, pid: int) -> list[int]:
        """All windows carrying _NET_WM_PID == pid (mapped or not)."""
        # xdotool walks the whole window tree and gives up with BadWindow
        # when a window goes away under it (WebKit and GTK create and drop
        # helper windows all the time); only an error-free walk counts.
        for _ in range(20):
            r = self.run("xdotool", "search", "--pid", str(pid), check=False)
            if "X Error" not in r.stderr:
                return [int(w) for w in r.stdout.split()]
            time.sleep(0.05)
        raise HarnessError(f"xdotool search kept failing: {r.stderr.strip()}")

    def exists(self, wid: int) -> bool:
        return self.run("xwininfo", "-id", hex(wid), check=False).returncode == 0

    def prop(self, wid: Optional[int], name: str) -> Optional[str]:
        """The value part of `xprop NAME`, or None if unset / no window."""
        argv = ["xprop", "-root"] if wid is None else ["xprop", "-id", hex(wid)]
        r = self.run(*argv, name, check=False)
        if r.returncode != 0:
            return None
        out = r.stdout.rstrip()
        if out.endswith("not found.") or out.endswith("no such atom on any window."):
            return None
        # NAME(TYPE) = value | NAME(TYPE): value | NAME(TYPE):\n\tmore lines
        m = re.match(r"[^\s(:=]+(?:\([^)]*\))?(?::| =)(.*)\Z", out, re.S)
        return m.group(1).strip() if m else None

    def role(self, wid: int) -> Optional[str]:
        value = self.prop(wid, "WM_WINDOW_ROLE")
        return value.strip('"') if value is not None else None

    def string_prop(self, wid: int, name: str) -> Optional[str]:
        value = self.prop(wid, name)
        if value is None:
            return None
        m = re.fullmatch(r'"(.*)"', value)
        return m.group(1) if m else value

    def wm_class(self, wid: int) -> Optional[tuple[str, str]]:
        value = self.prop(wid, "WM_CLASS")
        if value is None:
            return None
        parts = re.findall(r'"((?:[^"\\]|\\.)*)"', value)
        return (parts[0], parts[1]) if len(parts) == 2 else None

    def cardinals(self, wid: int, name: str) -> Optional[tuple[int, ...]]:
        value = self.prop(wid, name)
        if value is None:
            return None
        return tuple(int(v, 0) for v in re.split(r",\s*", value) if v)

    def atoms(self, wid: int, name: str) -> set[str]:
        value = self.prop(wid, name)
        if not value:
            return set()
        return {a.strip() for a in value.split(",") if a.strip()}

    def net_wm_state(self, wid: int) -> set[str]:
        return self.atoms(wid, "_NET_WM_STATE")

    def frame_extents(self, wid: int) -> Optional[tuple[int, int, int, int]]:
        """_NET_FRAME_EXTENTS set by the window manager: left, right, top,
        bottom. None when the window manager has not set it."""
        value = self.cardinals(wid, "_NET_FRAME_EXTENTS")
        return tuple(value) if value is not None and len(value) == 4 else None  # type: ignore[return-value]

    def motif_decorations(self, wid: int) -> Optional[int]:
        """The decorations field of _MOTIF_WM_HINTS, or None when the hints
        do not speak about decorations."""
        value = self.cardinals(wid, "_MOTIF_WM_HINTS")
        if not value or len(value) < 3 or not (value[0] & 0x2):
            return None
        return value[2]

    def is_decorated(self, wid: int) -> bool:
        """Whether the window manager draws a frame around the window."""
        extents = self.frame_extents(wid)
        if extents is not None:
            return any(extents)
        return self.motif_decorations(wid) != 0

    def normal_hints(self, wid: int) -> dict[str, tuple[int, int]]:
        """Sizes from WM_NORMAL_HINTS, e.g. {"minimum": (w, h), "maximum": (w, h)}."""
        r = self.run("xprop", "-id", hex(wid), "WM_NORMAL_HINTS", check=False)
        hints: dict[str, tuple[int, int]] = {}
        for m in re.finditer(r"program specified (\w+) size: (\d+) by (\d+)", r.stdout):
            hints[m.group(1)] = (int(m.group(2)), int(m.group(3)))
        return hints

    def xwininfo(self, wid: int) -> Optional[dict[str, str]]:
        r = self.run("xwininfo", "-id", hex(wid), check=False)
        if r.returncode != 0:
            return None
        info = {}
        for line in r.stdout.splitlines():
            if ":" in line:
                k, v = line.split(":", 1)
                info[k.strip()] = v.strip()
        return info

    def geometry(self, wid: int) -> Geometry:
        """Position on screen (root coordinates) and size of the window
        itself, without any window-manager frame."""
        info = self.xwininfo(wid)
        if info is None:
            raise HarnessError(f"window {wid:#x} does not exist")
        return Geometry(int(info["Absolute upper-left X"]), int(info["Absolute upper-left Y"]),
                        int(info["Width"]), int(info["Height"]))

    def map_state(self, wid: int) -> Optional[str]:
        """IsViewable / IsUnMapped / IsUnviewable, or None if gone."""
        info = self.xwininfo(wid)
        return info.get("Map State") if info else None

    def is_mapped(self, wid: int) -> bool:
        return self.map_state(wid) == "IsViewable"

    def client_list(self) -> list[int]:
        """Windows the window manager manages (_NET_CLIENT_LIST)."""
        value = self.prop(None, "_NET_CLIENT_LIST")
        if not value:
            return []
        return [int(w, 16) for w in re.findall(r"0x[0-9a-fA-F]+", value)]

    def active_window(self) -> Optional[int]:
        value = self.prop(None, "_NET_ACTIVE_WINDOW")
        if not value:
            return None
        m = re.search(r"0x[0-9a-fA-F]+", value)
        wid = int(m.group(0), 16) if m else 0
        return wid or None

    def screen_size(self) -> tuple[int, int]:
        r = self.run("xdpyinfo")
        m = re.search(r"dimensions:\s+(\d+)x(\d+) pixels", r.stdout)
        if not m:
            raise HarnessError("xdpyinfo did not report the screen size")
        return int(m.group(1)), int(m.group(2))

    # actions -------------------------------------------------------------
    def close_request(self, wid: int) -> None:
        """Ask the window to close the way a window manager does
        (_NET_CLOSE_WINDOW → WM_DELETE_WINDOW)."""
        self.run("wmctrl", "-i", "-c", hex(wid))

    def activate(self, wid: int) -> None:
        self.run("xdotool", "windowactivate", "--sync", str(wid), timeout=30)

    def send_keys(self, *keys: str, window: Optional[int] = None) -> None:
        """Press key combinations (xdotool names, e.g. "ctrl+q", "Escape")
        in the focused window, or in `window` after activating it."""
        if window is not None:
            self.activate(window)
        self.run("xdotool", "key", "--clearmodifiers", "--delay", "60", *keys)

    def type_text(self, text: str) -> None:
        self.run("xdotool", "type", "--delay", "40", text)

    def screenshot(self, path: os.PathLike | str, wid: Optional[int] = None) -> Path:
        path = Path(path)
        path.parent.mkdir(parents=True, exist_ok=True)
        target = "root" if wid is None else hex(wid)
        self.run("import", "-window", target, str(path), timeout=60)
        return path


# --------------------------------------------------------------------------
# one run of the shell
# --------------------------------------------------------------------------

def make_home(base: Path, runtime: Path) -> dict[str, str]:
    """A fresh home with its own XDG folders; returns the environment.
    `runtime` should have a short path, as /run/user/<uid> does: sockets
    made there must fit the 108 bytes of a Unix-domain socket address."""
    home = base / "home"
    dirs = {
        "HOME": home,
        "XDG_CONFIG_HOME": home / ".config",
        "XDG_STATE_HOME": home / ".local" / "state",
        "XDG_DATA_HOME": home / ".local" / "share",
        "XDG_CACHE_HOME": home / ".cache",
        "XDG_RUNTIME_DIR": runtime,
    }
    for path in dirs.values():
        path.mkdir(parents=True, exist_ok=True)
    os.chmod(dirs["XDG_RUNTIME_DIR"], 0o700)
    return {k: str(v) for k, v in dirs.items()}


def _no_core_dumps() -> None:
    import resource
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


class Shell:
    """The shell binary, run once with a private home."""

    def __init__(self, processes: ProcessSet, session_env: dict[str, str],
                 workdir: Path, binary: Optional[Path] = None,
                 identifier: str = TEST_IDENTIFIER, args: Iterable[str] = (),
                 env: Optional[dict[str, Optional[str]]] = None,
                 display: bool = True, session: Optional[XSession] = None):
        self.session = session
        # Under Wayland windows are looked at through the accessibility bus (see the module).
        self.wayland = isinstance(session, WaylandSession)
        self.binary = Path(binary) if binary else binary_path()
        self.identifier = identifier
        self.args = list(args)
        self.workdir = workdir
        self.workdir.mkdir(parents=True, exist_ok=True)
        self.processes = processes
        self.runtime_dir = Path(tempfile.mkdtemp(prefix="tarn-e2e-", dir="/tmp"))
        self.home_env = make_home(workdir, self.runtime_dir)

        base = dict(os.environ)
        for var in ("WAYLAND_DISPLAY", "NO_AT_BRIDGE", "GTK_MODULES",
                    "XAUTHORITY", "DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                    "AT_SPI_BUS_ADDRESS", "TARN_TEST_PANIC"):
            base.pop(var, None)
        base.update(session_env)
        if not display:
            base.pop("DISPLAY", None)
            base.pop("WAYLAND_DISPLAY", None)
        base.update(self.home_env)
        for key, value in (env or {}).items():
            if value is None:
                base.pop(key, None)
            else:
                base[key] = value
        self.env = base
        # X queries always go to the session, even for a run without display.
        self.x11 = X11({**base, **session_env})
        self.proc: Optional[subprocess.Popen] = None
        self.started_at: Optional[float] = None
        self.started_utc: Optional[_dt.datetime] = None
        self.stdout_path = workdir / "stdout.txt"
        self.stderr_path = workdir / "stderr.txt"
        self._files: list = []

    # -- lifecycle --------------------------------------------------------
    def start(self) -> "Shell":
        if not self.binary.is_file() or not os.access(self.binary, os.X_OK):
            raise HarnessError(
                f"shell binary {self.binary} is missing; build it with "
                "`cmake --build build --target tarn-desktop-test` or set TARN_E2E_BINARY")
        out = open(self.stdout_path, "wb")
        err = open(self.stderr_path, "wb")
        self._files += [out, err]
        self.started_utc = _dt.datetime.now(_dt.timezone.utc)
        self.started_at = time.monotonic()
        self.proc = self.processes.start(
            [str(self.binary), *self.args], env=self.env, cwd=str(self.workdir),
            stdout=out, stderr=err, extra_setup=_no_core_dumps)
        return self

    @property
    def pid(self) -> int:
        assert self.proc is not None, "shell not started"
        return self.proc.pid

    def alive(self) -> bool:
        return self.proc is not None and self.proc.poll() is None

    def wait_exit(self, timeout: float = EXIT_TIMEOUT) -> int:
        """Wait for the process to end; returns its status (a negative
        signal number when killed by a signal)."""
        assert self.proc is not None, "shell not started"
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise HarnessError(f"shell still running after {timeout:.0f}s")

    def stop(self) -> Optional[int]:
        """SIGTERM, then SIGKILL; ends WebKit's helpers too."""
        status = None
        if self.proc is not None:
            status = self.processes.stop(self.proc)
        for f in self._files:
            try:
                f.close()
            except OSError:
                pass
        self._files.clear()
        shutil.rmtree(self.runtime_dir, ignore_errors=True)
        return status

    def elapsed(self) -> float:
        assert self.started_at is not None
        return time.monotonic() - self.started_at

    # -- output -----------------------------------------------------------
    @property
    def log_path(self) -> Path:
        return Path(self.home_env["XDG_STATE_HOME"]) / self.identifier / "logs" / "Tarn.log"

    def log_text(self) -> str:
        try:
            return self.log_path.read_text(encoding="utf-8", errors="replace")
        except FileNotFoundError:
            return ""

    def log_records(self) -> list[Record]:
        return parse_records(self.log_text())[0]

    def stdout_text(self) -> str:
        for f in self._files:
            f.flush()
        return self.stdout_path.read_text(encoding="utf-8", errors="replace")

    def stderr_text(self) -> str:
        for f in self._files:
            f.flush()
        return self.stderr_path.read_text(encoding="utf-8", errors="replace")

    def wait_for_log(self, needle: str | re.Pattern, timeout: float = WINDOW_TIMEOUT) -> str:
        """Wait until the log file holds `needle` (substring or compiled
        regex); returns the matching line."""
        def find():
            for line in self.log_text().splitlines():
                if (needle.search(line) if isinstance(needle, re.Pattern) else needle in line):
                    return line
            if not self.alive():
                raise HarnessError(
                    f"shell exited ({self.proc.returncode}) before logging {needle!r}; "
                    f"log:\n{self.log_text()}\nstderr:\n{self.stderr_text()}")
            return None
        return wait_for(find, timeout, f"log line {needle!r}")

    def wait_for_stdout(self, needle: str, timeout: float = WINDOW_TIMEOUT) -> None:
        wait_for(lambda: needle in self.stdout_text(), timeout, f"stdout {needle!r}")

    # -- windows -------------------------------------------------------------
    # A window is an X id under X11 and its label under Wayland (see the module).
    def _x11_only(self, what: str) -> None:
        if self.wayland:
            raise HarnessError(f"{what} is X11 only: a Wayland client cannot see other windows")

    def _frames(self) -> dict[str, Any]:
        """Under Wayland: this shell's shown top-level windows on the accessibility bus, by
        label. GTK lists a window there while it is shown."""
        import pyatspi
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            try:
                if app is None or app.get_process_id() != self.pid:
                    continue
                frames = {}
                for j in range(app.childCount):
                    frame = app.getChildAtIndex(j)
                    if frame is not None and frame.getState().contains(pyatspi.STATE_SHOWING):
                        frames[frame.get_accessible_id()] = frame
                return frames
            except Exception:  # an application or window that went away meanwhile
                continue
        return {}

    def windows(self) -> list[int]:
        self._x11_only("listing windows")
        return self.x11.windows_of_pid(self.pid)

    def windows_with_role(self, role: str) -> list[int]:
        if self.wayland:
            return [role] if role in self._frames() else []  # type: ignore[list-item]
        return [w for w in self.windows() if self.x11.role(w) == role]

    def window(self, role: str) -> Optional[int]:
        found = self.windows_with_role(role)
        if len(found) > 1:
            raise HarnessError(f"{len(found)} windows with role {role!r}: {found}")
        return found[0] if found else None

    def wait_for_window(self, role: str, mapped: Optional[bool] = True,
                        timeout: float = WINDOW_TIMEOUT) -> int:
        """Wait until a window with WM_WINDOW_ROLE `role` exists (and is
        mapped / unmapped if `mapped` is True / False); returns its id.
        Under Wayland only shown windows can be seen: "unmapped" is "not
        shown" and the label is returned."""
        def find():
            if not self.alive():
                raise HarnessError(
                    f"shell exited ({self.proc.returncode}) while waiting for window "
                    f"{role!r}; stderr:\n{self.stderr_text()}")
            if self.wayland:
                return role if (role in self._frames()) != (mapped is False) else None
            wid = self.window(role)
            if wid is None:
                return None
            if mapped is None or self.x11.is_mapped(wid) == mapped:
                return wid
            return None
        state = {True: "mapped", False: "unmapped", None: "present"}[mapped]
        return wait_for(find, timeout, f"window {role!r} {state}")

    def wait_window_gone(self, role: str, timeout: float = WINDOW_TIMEOUT) -> None:
        wait_for(lambda: self.window(role) is None, timeout, f"window {role!r} to be destroyed")

    def wait_unmapped(self, wid: int, timeout: float = WINDOW_TIMEOUT) -> None:
        if self.wayland:
            wait_for(lambda: wid not in self._frames(), timeout, f"window {wid!r} to be hidden")
            return
        wait_for(lambda: self.x11.map_state(wid) in ("IsUnMapped", None), timeout,
                 f"window {wid:#x} to be unmapped")

    def managed_windows(self) -> list[int]:
        """This shell's windows that the window manager manages (mapped
        top-levels)."""
        mine = set(self.windows())
        return [w for w in self.x11.client_list() if w in mine]

    def shown_roles(self) -> list[str]:
        """The labels of this shell's windows on screen: those the window
        manager manages, or the shown frames under Wayland."""
        if self.wayland:
            return sorted(self._frames())
        return sorted(self.x11.role(w) or "" for w in self.managed_windows())

    def mapped_roles(self) -> list[Optional[str]]:
        if self.wayland:
            return self.shown_roles()  # type: ignore[return-value]
        return sorted((self.x11.role(w) or "") for w in self.windows() if self.x11.is_mapped(w))

    def title(self, wid: int) -> Optional[str]:
        """The window's title as the desktop shows it."""
        if self.wayland:
            frame = self._frames().get(wid)  # type: ignore[arg-type]
            return frame.name if frame is not None else None
        return self.x11.string_prop(wid, "_NET_WM_NAME")

    # Shorthands so tests read naturally.
    def geometry(self, wid: int) -> Geometry:
        self._x11_only("a window's geometry")
        return self.x11.geometry(wid)

    def is_mapped(self, wid: int) -> bool:
        if self.wayland:
            return wid in self._frames()
        return self.x11.is_mapped(wid)

    def net_wm_state(self, wid: int) -> set[str]:
        self._x11_only("_NET_WM_STATE")
        return self.x11.net_wm_state(wid)

    def is_decorated(self, wid: int) -> bool:
        self._x11_only("decorations")
        return self.x11.is_decorated(wid)

    def frame_extents(self, wid: int):
        self._x11_only("frame extents")
        return self.x11.frame_extents(wid)

    def active_window(self) -> Optional[int]:
        """The focused window: under X11 the window manager's active window, whoever's it is;
        under Wayland this shell's window that the compositor activated, if any."""
        if self.wayland:
            import pyatspi
            for label, frame in self._frames().items():
                try:
                    if frame.getState().contains(pyatspi.STATE_ACTIVE):
                        return label  # type: ignore[return-value]
                except Exception:
                    continue
            return None
        return self.x11.active_window()

    def send_keys(self, *keys: str, window: Optional[int] = None) -> None:
        """Press key combinations (xdotool names) in `window`, or in the focused window. Under
        Wayland no client may focus a window: `window` must already have the focus, and the
        keys go through the compositor's seat."""
        if self.wayland:
            if window is not None:
                wait_for(lambda: self.active_window() == window, WINDOW_TIMEOUT,
                         f"window {window!r} to have the focus")
            X11(self.session.weston_x_env).run(  # type: ignore[union-attr]
                "xdotool", "key", "--clearmodifiers", "--delay", "60", *keys)
            return
        self.x11.send_keys(*keys, window=window)

    def close_request(self, wid: int) -> None:
        self._x11_only("a close request from outside")
        self.x11.close_request(wid)

    def screenshot(self, path: os.PathLike | str, wid: Optional[int] = None) -> Path:
        """The window `wid`, or the whole screen; under Wayland always the whole output."""
        if self.wayland:
            return self.session.screenshot(path)  # type: ignore[union-attr]
        return self.x11.screenshot(path, wid)

    # -- accessibility -------------------------------------------------------
    def accessible(self, timeout: float = WINDOW_TIMEOUT):
        """This shell's application object on the accessibility bus."""
        import pyatspi  # needs DISPLAY / DBUS_SESSION_BUS_ADDRESS of the session

        def find():
            desktop = pyatspi.Registry.getDesktop(0)
            for i in range(desktop.childCount):
                app = desktop.getChildAtIndex(i)
                try:
                    if app is not None and app.get_process_id() == self.pid:
                        return app
                except Exception:  # an application that went away meanwhile
                    continue
            return None
        return wait_for(find, timeout, "the shell on the accessibility bus", interval=0.25)


def accessible_find(root, role_name: str, name: Optional[str] = None,
                    max_depth: int = 30) -> list:
    """Accessible objects below `root` with the given role name (e.g.
    "menu bar", "menu item") and, if given, accessible name."""
    found = []
    stack = [(root, 0)]
    while stack:
        node, depth = stack.pop()
        try:
            if node.getRoleName() == role_name and (name is None or node.name == name):
                found.append(node)
            if depth < max_depth:
                for i in range(node.childCount - 1, -1, -1):
                    child = node.getChildAtIndex(i)
                    if child is not None:
                        stack.append((child, depth + 1))
        except Exception:
            continue
    return found


# --------------------------------------------------------------------------
# the menu bar through the accessibility bus
# --------------------------------------------------------------------------

SEPARATOR = "---"


def menu_bar(app, timeout: float = WINDOW_TIMEOUT):
    """The one menu bar of the shell's application object."""
    def find():
        bars = accessible_find(app, "menu bar")
        if len(bars) > 1:
            raise HarnessError(f"{len(bars)} menu bars on the accessibility bus")
        return bars[0] if bars else None
    return wait_for(find, timeout, "the menu bar on the accessibility bus", interval=0.25)


def _children(node) -> list:
    return [node.getChildAtIndex(i) for i in range(node.childCount)]


def menu_tree(bar) -> list[tuple[str, list[str]]]:
    """[(menu title, [item names, separators as SEPARATOR])] in bar order."""
    tree = []
    for menu in _children(bar):
        entries = []
        for item in _children(menu):
            entries.append(SEPARATOR if item.getRoleName() == "separator" else item.name)
        tree.append((menu.name, entries))
    return tree


def menu_items(bar) -> dict[tuple[str, str], Any]:
    """Every item that is not a separator, keyed by (menu title, item name)."""
    items = {}
    for menu in _children(bar):
        for item in _children(menu):
            if item.getRoleName() != "separator":
                items[(menu.name, item.name)] = item
    return items


def is_sensitive(node) -> bool:
    import pyatspi
    return node.getState().contains(pyatspi.STATE_SENSITIVE)


def click(node) -> None:
    """Activate an item the way an assistive technology does (its "click"
    action)."""
    action = node.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    for wanted in ("click", "activate", "press"):
        if wanted in names:
            if not action.doAction(names.index(wanted)):
                raise HarnessError(f"{node.name!r}: the {wanted!r} action was refused")
            return
    raise HarnessError(f"{node.name!r} has no click action, only {names}")


def wait_for_focused_main(shell: "Shell") -> int:
    """Wait for the handover: "main" mapped with the focus and the splash gone; its window id."""
    main = shell.wait_for_window(MAIN, mapped=True)
    shell.wait_window_gone(SPLASH)
    wait_for(lambda: shell.active_window() == main, WINDOW_TIMEOUT, "main to get the focus")
    return main


# -- leaving a page with unsaved work (the leave-page dialog) -----------------
def pixel(png: Path, x: int, y: int) -> tuple[int, int, int]:
    out = subprocess.run(["convert", str(png), "-crop", f"1x1+{x}+{y}", "-depth", "8",
                          "-format", "%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]",
                          "info:-"], check=True, capture_output=True, text=True).stdout
    r, g, b = (int(v) for v in out.split(","))
    return r, g, b


def type_into_form(shell: "Shell", pages: PageServer, window: int, text: str,
                   page: str = "/index.html") -> None:
    """Clicks into the form at the top of `window`'s page and types `text` as its user does
    (the engine asks before leaving only a page its user has used); waits for the page's
    "typed" report (leaving/*.html)."""
    g = shell.geometry(window)
    shell.x11.run("xdotool", "mousemove", "--window", str(window), str(g.width // 2), "120",
                  "click", "1")
    shell.x11.type_text(text)
    wait_for(lambda: any(r.get("text") == text for r in pages.reports("typed", page=page)),
             WINDOW_TIMEOUT, "the page to hold the typed text")


def leave_dialog_shown(shell: "Shell", window: int, shots: Path) -> bool:
    """Whether the engine's leave-page dialog is over `window`'s page: it dims the page, and
    the white form at its top turns grey."""
    g = shell.geometry(window)
    shot = shell.screenshot(shots / f"leave-{time.monotonic_ns()}.png", window)
    return max(pixel(shot, g.width // 2, 110)) < 200


def wait_for_leave_dialog(shell: "Shell", window: int, shots: Path, shown: bool = True) -> None:
    wait_for(lambda: leave_dialog_shown(shell, window, shots) == shown, WINDOW_TIMEOUT,
             "the leave-page dialog " + ("over the page" if shown else "to go"), interval=0.5)


# --------------------------------------------------------------------------
# the shell's process tree
# --------------------------------------------------------------------------

def process_name(pid: int) -> str:
    """The name `pid` was started as (argv[0]'s last part); "" when it is gone."""
    try:
        cmdline = Path(f"/proc/{pid}/cmdline").read_bytes()
    except OSError:
        return ""
    return os.path.basename(cmdline.split(b"\0", 1)[0].decode(errors="replace"))


def _parents() -> dict[int, int]:
    parents = {}
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
        except OSError:
            continue
        parents[int(entry.name)] = int(stat.rsplit(")", 1)[1].split()[1])
    return parents


def descendants(root: int) -> dict[int, str]:
    """Every process under `root`, with the name it was started as."""
    parents = _parents()
    found: dict[int, str] = {}
    frontier = [root]
    while frontier:
        pid = frontier.pop()
        for child, parent in parents.items():
            if parent == pid and child not in found:
                found[child] = process_name(child)
                frontier.append(child)
    return {pid: name for pid, name in found.items() if name}


def ancestors(pid: int) -> list[int]:
    parents = _parents()
    chain = []
    while pid in parents and parents[pid] > 1:
        pid = parents[pid]
        chain.append(pid)
    return chain


def web_processes(shell: "Shell") -> list[int]:
    """The shell's web processes themselves: under the sandbox they are not its children but
    run under `bwrap`, whose command line names them too."""
    return [pid for pid, name in descendants(shell.pid).items() if name == "WebKitWebProcess"]
