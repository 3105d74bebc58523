#!/usr/bin/python3
"""Measures the shell against a bare WebKitGTK window (bench/baseline) on the same pages.

The shell runs its web processes in the engine's sandbox. The bare window runs twice: with the
engine's default (no sandbox), the figure the shell has always been held to, and with the sandbox
turned on, the fair floor for a sandboxed shell. The difference between the two is what the
sandbox itself costs.

Run by scripts/bench, which builds both first:

    /usr/bin/python3 bench/bench.py --shell build-bench/tarn-desktop-dev \
        --baseline build-bench/tarn-bench-baseline --out build [--quick]

Everything runs in a private Xvfb + openbox session with its own session bus. The bench pages
(bench/pages) are served on the development flavour's origin; they report what they measure to
this server with wall-clock times, which are compared with the moment the process was spawned.
Start-up rounds interleave the shell and both baselines. Prints a Markdown table and writes
bench.md and bench.svg into the output folder.
"""

from __future__ import annotations

import argparse
import json
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path
from typing import Callable, Optional
from urllib.parse import urlsplit

ROOT = Path(__file__).resolve().parents[1]
PAGES = ROOT / "bench" / "pages"
sys.path.insert(0, str(ROOT / "scripts" / "lib"))
from xsession import ProcessSet, XSession, descendants  # noqa: E402

PORT = 3000  # the development flavour's origin: http://localhost:3000
ORIGIN = f"http://localhost:{PORT}"
APP_ID = "example.tarn.desktop.dev"
TIMEOUT = 30.0
IDLE_SECONDS = 10.0
EVENT_SAMPLE_SECONDS = 5  # the web process's PSS is sampled this often during sustained events


class BenchError(RuntimeError):
    pass


def now_ms() -> float:
    return time.time() * 1000.0


def say(text: str) -> None:
    print(f"bench: {text}", file=sys.stderr, flush=True)


# --------------------------------------------------------------------------
# the bench server: pages with this launch's settings, and what they report
# --------------------------------------------------------------------------

class PageServer:
    def __init__(self, port: int):
        self.config: dict = {}
        self.reports: list[dict] = []
        self.lock = threading.Condition()
        server = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def send(self, status: int, body: bytes, ctype: str) -> None:
                self.send_response(status)
                self.send_header("Content-Type", ctype)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                path = urlsplit(self.path).path
                with server.lock:
                    main_page = server.config.get("main_page", "index.html")
                # The launch's main page is served where the shell's main window looks for it.
                name = main_page if path in ("/", "/index.html") else path.lstrip("/")
                file = (PAGES / name).resolve()
                if not file.is_relative_to(PAGES.resolve()) or not file.is_file():
                    self.send(404, b"not found", "text/plain")
                    return
                body = file.read_bytes()
                if file.suffix == ".html":
                    with server.lock:
                        settings = json.dumps(server.config)
                    body = body.replace(b"<!--BENCH-->",
                                        f"<script>window.BENCH = {settings};</script>".encode())
                ctype = {".html": "text/html; charset=utf-8", ".css": "text/css; charset=utf-8",
                         ".js": "text/javascript; charset=utf-8",
                         ".json": "application/json"}.get(file.suffix, "application/octet-stream")
                self.send(200, body, ctype)

            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                data = json.loads(self.rfile.read(length) or b"null")
                with server.lock:
                    server.reports.append(data)
                    server.lock.notify_all()
                self.send_response(204)
                self.end_headers()

        class Server(ThreadingHTTPServer):
            allow_reuse_address = True
            daemon_threads = True

            def handle_error(self, request, client_address):
                pass  # a page whose process was just ended drops its connection

        try:
            self.httpd = Server(("127.0.0.1", port), Handler)
        except OSError as err:
            raise BenchError(f"cannot serve the bench pages on port {port} ({err}); "
                             "is scripts/run or another bench running?")
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def reset(self, **config) -> None:
        with self.lock:
            self.config = config
            self.reports.clear()

    def wait(self, pick: Callable[[dict], bool], what: str, timeout: float = TIMEOUT,
             alive: Optional[subprocess.Popen] = None) -> dict:
        deadline = time.monotonic() + timeout
        with self.lock:
            while True:
                for report in self.reports:
                    if pick(report):
                        return report
                if alive is not None and alive.poll() is not None:
                    raise BenchError(f"{what}: the process exited with {alive.returncode}")
                left = deadline - time.monotonic()
                if left <= 0:
                    raise BenchError(f"timed out waiting for {what}")
                self.lock.wait(min(left, 0.2))

    def matching(self, pick: Callable[[dict], bool]) -> list[dict]:
        with self.lock:
            return [r for r in self.reports if pick(r)]


def kind(name: str, page: Optional[str] = None, **fields) -> Callable[[dict], bool]:
    def pick(r: dict) -> bool:
        return r.get("kind") == name and (page is None or r.get("page") == page) and \
            all(r.get(k) == v for k, v in fields.items())
    return pick


# --------------------------------------------------------------------------
# processes and memory
# --------------------------------------------------------------------------

def tree(pid: int) -> list[int]:
    return [pid] + descendants(pid)


def pss_kb(pid: int, field: str = "Pss:") -> int:
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith(field):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def process_name(pid: int) -> str:
    try:
        return Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return "?"


def tree_pss_mb(pid: int) -> tuple[float, float, dict[str, float]]:
    """PSS of the process and all its descendants; its anonymous part (heaps, stacks, the
    engine's caches), which does not move with how many other processes map the same
    libraries; and the PSS per process name."""
    parts: dict[str, float] = {}
    anonymous = 0.0
    for p in tree(pid):
        name = process_name(p)
        parts[name] = parts.get(name, 0.0) + pss_kb(p) / 1024.0
        anonymous += pss_kb(p, "Pss_Anon:") / 1024.0
    return sum(parts.values()), anonymous, parts


def web_process_pss_mb(pid: int) -> float:
    return sum(pss_kb(p) for p in tree(pid) if process_name(p).startswith("WebKitWebProces")) / 1024


class Runner:
    def __init__(self, session: XSession, server: PageServer, shell: Path, baseline: Path):
        self.session, self.server = session, server
        self.shell, self.baseline = shell, baseline
        self.processes = ProcessSet()
        self.scratch = Path(tempfile.mkdtemp(prefix="tarn-bench-"))
        self.launches = 0
        self.env: dict[str, str] = {}

    def fresh_env(self) -> dict[str, str]:
        """A new user's home for every launch: no caches, no window state."""
        self.launches += 1
        home = self.scratch / f"home-{self.launches}"
        home.mkdir()
        env = self.session.client_env()
        env.update({"HOME": str(home), "XDG_CONFIG_HOME": str(home / ".config"),
                    "XDG_CACHE_HOME": str(home / ".cache"),
                    "XDG_DATA_HOME": str(home / ".local/share"),
                    "XDG_STATE_HOME": str(home / ".local/state"), "NO_AT_BRIDGE": "1"})
        env.pop("ASAN_OPTIONS", None)
        return env

    def spawn(self, argv: list[str]) -> tuple[subprocess.Popen, float]:
        self.env = self.fresh_env()
        log = open(self.scratch / f"launch-{self.launches}.log", "wb")
        started = now_ms()
        proc = self.processes.start(argv, env=self.env, stdout=log, stderr=subprocess.STDOUT)
        return proc, started

    def launch_shell(self, *links: str) -> tuple[subprocess.Popen, float]:
        return self.spawn([str(self.shell), *links])

    def launch_baseline(self, page: str, size: tuple[int, int] = (1280, 820),
                        sandboxed: bool = False):
        return self.spawn([str(self.baseline), *(["--sandbox"] if sandboxed else []),
                           f"{ORIGIN}{page}", str(size[0]), str(size[1])])

    def launch(self, who: str, page: str, size: tuple[int, int] = (1280, 820)):
        """`who`: "shell", "baseline" (the bare window as the engine defaults) or "sandboxed"
        (the bare window with the engine's sandbox)."""
        if who == "shell":
            return self.launch_shell()
        return self.launch_baseline(page, size, sandboxed=who == "sandboxed")

    def stop(self, proc: subprocess.Popen) -> None:
        self.processes.stop(proc)

    def close(self) -> None:
        self.processes.stop_all()
        shutil.rmtree(self.scratch, ignore_errors=True)

    # -- one launch, one figure ------------------------------------------------
    def paint(self, proc, started: float, page: str) -> float:
        report = self.server.wait(lambda r: kind("paint", page)(r) or kind("map-error")(r),
                                  f"{page} painted", alive=proc)
        if report["kind"] == "map-error":
            raise BenchError(f"the map failed: {report['message']}")
        return report["at"] - started

    def startup(self, who: str, what: str, idle: bool = False,
                trips: Optional[list[float]] = None) -> tuple[float, Optional[tuple]]:
        """Launch to the splash's paint (main page ready late) or to main painted; with `idle`,
        the process tree's PSS IDLE_SECONDS after that; with `trips`, the page's round trips
        after its paint are added to it."""
        splash = what == "splash"
        self.server.reset(late_ready_ms=3000 if splash else 0,
                          task="round-trips" if trips is not None else None)
        if splash:
            proc, started = self.launch(who, "/splashscreen.html", (420, 320))
        else:
            proc, started = self.launch(who, "/index.html")
        try:
            page = "/splashscreen.html" if splash else "/index.html"
            figure = self.paint(proc, started, page)
            memory = None
            if trips is not None:
                trips += self.server.wait(kind("round-trips"), f"{who}'s round trips",
                                          timeout=120, alive=proc)["per_call_ms"]
            if idle:
                time.sleep(IDLE_SECONDS)
                memory = tree_pss_mb(proc.pid)
            return figure, memory
        finally:
            self.stop(proc)

    def map(self, who: str) -> float:
        """Launch to the dispatch map's first frame on screen: the WebGL map has drawn every
        feature and that frame has been presented."""
        self.server.reset(main_page="map.html")
        proc, started = self.launch(who, "/index.html")
        try:
            return self.paint(proc, started, "/index.html")
        finally:
            self.stop(proc)

    def events(self, who: str, seconds: int) -> tuple[list[int], list[float]]:
        """Events the page receives per second, and the web process's PSS every few seconds."""
        self.server.reset(task="events", seconds=seconds)
        proc, _ = self.launch_shell() if who == "shell" else self.launch_baseline("/index.html")
        try:
            self.server.wait(kind("paint", "/index.html"), f"{who} painted", alive=proc)
            memory = [web_process_pss_mb(proc.pid)]
            deadline = time.monotonic() + seconds + 15
            while not self.server.matching(kind("events-done")):
                if time.monotonic() > deadline or proc.poll() is not None:
                    raise BenchError(f"{who}: the sustained events did not finish")
                time.sleep(EVENT_SAMPLE_SECONDS)
                memory.append(web_process_pss_mb(proc.pid))
            counts = [r["count"] for r in sorted(self.server.matching(kind("events")),
                                                 key=lambda r: r["second"])]
            return counts, memory
        finally:
            self.stop(proc)

    # -- hand-offs -------------------------------------------------------------
    def main_window(self, pid: int) -> Optional[str]:
        for _ in range(20):
            r = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                               env=self.env, capture_output=True, text=True)
            if "X Error" not in r.stderr:
                break
        for wid in r.stdout.split():
            role = subprocess.run(["xprop", "-id", wid, "WM_WINDOW_ROLE"], env=self.env,
                                  capture_output=True, text=True).stdout
            if '"main"' in role:
                return wid
        return None

    def hand_offs(self, count: int) -> tuple[list[float], list[float]]:
        """Second launches with a link to the page's "deep-link" event; Activate (with "main"
        closed to the tray) to the page seeing itself visible again."""
        self.server.reset()
        proc, started = self.launch_shell()
        links: list[float] = []
        activates: list[float] = []
        try:
            self.paint(proc, started, "/index.html")
            for i in range(count):
                url = f"tarn://x/{i}"
                spawned = now_ms()
                second = subprocess.Popen([str(self.shell), url], env=self.env,
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                report = self.server.wait(kind("deep-link", url=url), "the second launch's link",
                                          alive=proc)
                links.append(report["at"] - spawned)
                second.wait(timeout=TIMEOUT)
            wid = self.main_window(proc.pid)
            if wid is None:
                raise BenchError("no visible \"main\" window")
            for i in range(count):
                closed = now_ms()
                # A close request hides "main" (the shell keeps running in the tray).
                subprocess.run(["wmctrl", "-i", "-c", wid], env=self.env, check=True)
                self.server.wait(lambda r: r.get("kind") == "visibility" and
                                 r["state"] == "hidden" and r["at"] >= closed, "main hidden",
                                 alive=proc)
                time.sleep(0.2)
                asked = now_ms()
                subprocess.run(["gdbus", "call", "--session", "--dest", APP_ID, "--object-path",
                                "/" + APP_ID.replace(".", "/"), "--method",
                                "org.freedesktop.Application.Activate", "{}"],
                               env=self.env, check=True, capture_output=True)
                report = self.server.wait(
                    lambda r: r.get("kind") == "visibility" and r["state"] == "visible" and
                    r["at"] >= asked, "main shown again", alive=proc)
                activates.append(report["at"] - asked)
            return links, activates
        finally:
            self.stop(proc)

    def cold_link(self, n: int) -> float:
        self.server.reset(pending=True)
        url = f"tarn://cold/{n}"
        proc, started = self.launch_shell(url)
        try:
            report = self.server.wait(kind("deep-link", url=url), "the cold start's link",
                                      alive=proc)
            return report["at"] - started
        finally:
            self.stop(proc)


# --------------------------------------------------------------------------
# figures
# --------------------------------------------------------------------------

def median(values: list[float]) -> float:
    return statistics.median(values) if values else float("nan")


def spread(values: list[float]) -> str:
    """Median with the interquartile range, the figure's noise."""
    if not values:
        return "–"
    if len(values) < 4:
        return f"{median(values):.0f} (n={len(values)})"
    q = statistics.quantiles(values, n=4)
    return f"{median(values):.0f} (IQR {q[0]:.0f}–{q[2]:.0f})"


def percentile(values: list[float], p: float) -> float:
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def stripped_mb(binary: Path) -> float:
    """The size the package installs: the program without its symbols."""
    with tempfile.TemporaryDirectory() as folder:
        out = Path(folder) / binary.name
        subprocess.run(["strip", "-o", str(out), str(binary)], check=True)
        return out.stat().st_size / 1e6


def library_count(binary: Path) -> int:
    out = subprocess.run(["ldd", str(binary)], capture_output=True, text=True).stdout
    return sum(1 for line in out.splitlines() if "=>" in line or line.strip().startswith("/"))


class MachineLoad:
    """How much CPU work other than the bench's own ran while it measured.

    The kernel's busy time over the run, less the CPU time of the bench and everything it
    started (reaped children count into ours; orphans of the shell's web processes are reparented
    to us as a subreaper and reaped at the end), is work the bench did not ask for. Load averages
    before and after are printed beside it; they include the bench's own work."""

    BUSY_CORES = 0.15  # other work above this, on average, marks the run

    def __init__(self):
        # PR_SET_CHILD_SUBREAPER: orphaned descendants become ours, and so does their CPU time.
        try:
            import ctypes
            ctypes.CDLL(None, use_errno=True).prctl(36, 1, 0, 0, 0)
        except (OSError, AttributeError):
            pass
        self.load_before = os.getloadavg()
        self.busy_before = self.busy_seconds()
        self.own_before = self.own_seconds()
        self.wall_before = time.monotonic()
        self.other_cores = 0.0
        self.load_after = self.load_before

    @staticmethod
    def busy_seconds() -> float:
        fields = Path("/proc/stat").read_text().splitlines()[0].split()[1:]
        user, nice, system, _idle, _iowait, irq, softirq, steal = (int(v) for v in fields[:8])
        return (user + nice + system + irq + softirq + steal) / os.sysconf("SC_CLK_TCK")

    @staticmethod
    def own_seconds() -> float:
        t = os.times()
        return t.user + t.system + t.children_user + t.children_system

    def finish(self) -> None:
        while True:  # reap adopted orphans, so that their time is ours
            try:
                pid, _ = os.waitpid(-1, os.WNOHANG)
            except ChildProcessError:
                break
            if pid == 0:
                break
        wall = max(1e-3, time.monotonic() - self.wall_before)
        other = (self.busy_seconds() - self.busy_before) - (self.own_seconds() - self.own_before)
        self.other_cores = max(0.0, other / wall)
        self.load_after = os.getloadavg()

    @property
    def busy(self) -> bool:
        return self.other_cores > self.BUSY_CORES

    def summary(self) -> str:
        state = ("BUSY: other work ran beside the bench, so these figures are not comparable"
                 if self.busy else "quiet")
        return (f"{state} (other work {self.other_cores:.2f} of {os.cpu_count()} cores on average; "
                f"load average {self.load_before[0]:.2f} before, {self.load_after[0]:.2f} after)")


def machine(load: MachineLoad) -> str:
    cpu = "unknown CPU"
    for line in Path("/proc/cpuinfo").read_text().splitlines():
        if line.startswith("model name"):
            cpu = line.split(":", 1)[1].strip()
            break
    memory = 0
    for line in Path("/proc/meminfo").read_text().splitlines():
        if line.startswith("MemTotal:"):
            memory = int(line.split()[1]) // 1024
    webkit = subprocess.run(["pkg-config", "--modversion", "webkit2gtk-4.1"],
                            capture_output=True, text=True).stdout.strip() or "unknown"
    return (f"- CPU: {cpu}, {os.cpu_count()} cores\n- RAM: {memory} MiB\n"
            f"- Kernel: {platform.release()}\n- WebKitGTK: {webkit}\n"
            f"- Machine while measuring: {load.summary()}\n")


COLOURS = {"shell splash": "#1d6b4f", "baseline splash": "#8fc7b1",
           "shell main": "#20324d", "baseline main": "#8fa6cc",
           "shell map": "#a0306a", "baseline map": "#e0a0c0",
           "sandboxed splash": "#5fa98c", "sandboxed main": "#5a76a8",
           "sandboxed map": "#c86a98",
           "shell": "#20324d", "baseline": "#8fa6cc"}


def chart(title: str, series: dict[str, list[float]], x_label: str, x_step: float = 1,
          x_first: float = 1, top_offset: int = 0) -> list[str]:
    """One line chart, `top_offset` pixels down: a line per series, baselines dashed."""
    width, height, left, right, top, bottom = 720, 360, 60, 170, 30, 40
    values = [v for line in series.values() for v in line]
    top_value = max(values) * 1.1 if values else 1
    count = max((len(line) for line in series.values()), default=1)

    def x(i: int) -> float:
        return left + (width - left - right) * (i / max(1, count - 1))

    def y(v: float) -> float:
        return top_offset + top + (height - top - bottom) * (1 - v / top_value)

    parts = [f'<text x="{left}" y="{top_offset + 18}" font-size="13">{title}</text>']
    for k in range(5):
        v = top_value * k / 4
        parts.append(f'<line x1="{left}" x2="{width - right}" y1="{y(v):.1f}" y2="{y(v):.1f}" '
                     f'stroke="#ddd"/><text x="{left - 6}" y="{y(v) + 4:.1f}" '
                     f'text-anchor="end">{v:.0f}</text>')
    label_every = max(1, count // 12)
    for i in range(0, count, label_every):
        parts.append(f'<text x="{x(i):.1f}" y="{top_offset + height - bottom + 16}" '
                     f'text-anchor="middle">{x_first + i * x_step:g}</text>')
    parts.append(f'<text x="{(left + width - right) / 2}" y="{top_offset + height - 6}" '
                 f'text-anchor="middle">{x_label}</text>')
    for n, (name, line) in enumerate(series.items()):
        colour = COLOURS.get(name, "#000")
        points = " ".join(f"{x(i):.1f},{y(v):.1f}" for i, v in enumerate(line))
        dash = {"baseline": ' stroke-dasharray="5,3"', "sandboxed": ' stroke-dasharray="2,2"'}.get(
            name.split()[0], "")
        parts.append(f'<polyline points="{points}" fill="none" stroke="{colour}" '
                     f'stroke-width="2"{dash}/>')
        for i, v in enumerate(line):
            parts.append(f'<circle cx="{x(i):.1f}" cy="{y(v):.1f}" r="2.5" fill="{colour}"/>')
        ly = top_offset + top + 16 * n + 10
        parts.append(f'<line x1="{width - right + 12}" x2="{width - right + 36}" y1="{ly}" '
                     f'y2="{ly}" stroke="{colour}" stroke-width="2"{dash}/>'
                     f'<text x="{width - right + 42}" y="{ly + 4}">{name}</text>')
    return parts


def svg(rounds: dict[str, list[float]], memory: dict[str, list[float]],
        sample_seconds: float, load: MachineLoad) -> str:
    """Round-by-round start-up times, and the web process's memory over the sustained events."""
    width, height = 720, 760
    parts = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
             f'font-family="sans-serif" font-size="11">',
             f'<rect width="{width}" height="{height}" fill="#fff"/>']
    parts += chart("Start-up per round (ms from spawn)", rounds, "round")
    parts += chart("Web process PSS during sustained page events (MB)", memory,
                   "seconds after paint", x_step=sample_seconds, x_first=0, top_offset=370)
    if load.busy:
        parts.append(f'<text x="{width / 2}" y="{height - 4}" text-anchor="middle" '
                     f'fill="#b00">busy machine: not comparable</text>')
    parts.append("</svg>\n")
    return "\n".join(parts)


def verdict(met: Optional[bool]) -> str:
    return "–" if met is None else ("met" if met else "not met")


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--shell", required=True, type=Path)
    parser.add_argument("--baseline", required=True, type=Path)
    parser.add_argument("--out", required=True, type=Path)
    parser.add_argument("--quick", action="store_true", help="3 rounds, 10 s of events")
    args = parser.parse_args(argv)
    rounds = 3 if args.quick else 10
    event_seconds = 10 if args.quick else 60
    hand_offs = 5 if args.quick else 10

    load = MachineLoad()
    say(f"load average before: {load.load_before[0]:.2f} {load.load_before[1]:.2f} "
        f"{load.load_before[2]:.2f}")
    server = PageServer(PORT)
    session = XSession(accessibility=False).start()
    runner = Runner(session, server, args.shell.resolve(), args.baseline.resolve())
    contenders = ("shell", "baseline", "sandboxed")
    series: dict[str, list[float]] = {f"{who} {what}": [] for what in ("splash", "main", "map")
                                      for who in contenders}
    memory: dict[str, list[float]] = {who: [] for who in contenders}
    anonymous: dict[str, list[float]] = {who: [] for who in contenders}
    trips: dict[str, list[float]] = {who: [] for who in contenders}
    parts: dict[str, dict[str, float]] = {}
    try:
        # Warm the file cache once, so round 1 is not the only one paying for the disk.
        for who in contenders:
            runner.startup(who, "main", idle=False)
        for r in range(rounds):
            # Each contender goes first in turn, so that none always follows the same one.
            order = contenders[r % 3:] + contenders[:r % 3]
            line = []
            for what in ("splash", "main"):
                for who in order:
                    # Every other round measures idle memory, the others round trips.
                    idle = what == "main" and r % 2 == 0
                    timed = trips[who] if what == "main" and not idle else None
                    figure, mem = runner.startup(who, what, idle, timed)
                    series[f"{who} {what}"].append(figure)
                    line.append(f"{who} {what} {figure:.0f} ms")
                    if mem:
                        memory[who].append(mem[0])
                        anonymous[who].append(mem[1])
                        parts[who] = mem[2]
                        line.append(f"{who} PSS {mem[0]:.1f} MB")
            for who in order:
                series[f"{who} map"].append(runner.map(who))
                line.append(f"{who} map {series[f'{who} map'][-1]:.0f} ms")
            say(f"round {r + 1}/{rounds}: " + ", ".join(line))

        say("round trips: " + ", ".join(
            f"{who} p50 {median(v) * 1000:.0f} µs p99 {percentile(v, 99) * 1000:.0f} µs"
            for who, v in trips.items()))
        events = {}
        for who in ("shell", "baseline"):
            events[who] = runner.events(who, event_seconds)
            say(f"events ({who}): {median(events[who][0]):.0f}/s, web process "
                f"{events[who][1][0]:.1f} → {events[who][1][-1]:.1f} MB")
        links, activates = runner.hand_offs(hand_offs)
        say(f"hand-off: link {median(links):.0f} ms, Activate {median(activates):.0f} ms")
        cold = []
        for n in range(rounds):
            cold.append(runner.cold_link(n))
            say(f"cold start by a link {n + 1}/{rounds}: {cold[-1]:.0f} ms")
    finally:
        runner.close()
        session.stop()
        server.httpd.shutdown()
        load.finish()
    say(f"load average after: {load.load_after[0]:.2f}; machine while measuring: "
        f"{load.summary()}")

    def ratio(a: list[float], b: list[float]) -> float:
        return median(a) / median(b)

    shell_splash, base_splash = series["shell splash"], series["baseline splash"]
    shell_main, base_main = series["shell main"], series["baseline main"]
    shell_map, base_map = series["shell map"], series["baseline map"]
    p50 = {who: median(v) * 1000 for who, v in trips.items()}
    p99 = {who: percentile(v, 99) * 1000 for who, v in trips.items()}
    pss_diff = median(memory["shell"]) - median(memory["baseline"])
    shell_events, shell_web = events["shell"]
    base_events, base_web = events["baseline"]
    growth = shell_web[-1] - shell_web[1 if len(shell_web) > 2 else 0]
    # What a launch runs first is the launcher; it execs the shell proper beside it.
    shell_proper = args.shell.with_name(args.shell.name + "-shell")
    rows = [
        ("Launch → splash painted (ms)", spread(shell_splash), spread(base_splash),
         f"{ratio(shell_splash, base_splash):.2f}×", "≤ 1.00×",
         verdict(ratio(shell_splash, base_splash) <= 1.00)),
        ("Launch → main painted (ms)", spread(shell_main), spread(base_main),
         f"{ratio(shell_main, base_main):.2f}×", "≤ 1.05×",
         verdict(ratio(shell_main, base_main) <= 1.05)),
        ("Launch → a WebGL map's first frame on screen (ms)", spread(shell_map),
         spread(base_map), f"{ratio(shell_map, base_map):.2f}×", "≤ 1.05×",
         verdict(ratio(shell_map, base_map) <= 1.05)),
        (f"Idle PSS of the process tree, {IDLE_SECONDS:.0f} s after paint (MB)",
         spread(memory["shell"]), spread(memory["baseline"]), f"{pss_diff:+.1f} MB",
         "≤ the baseline", verdict(pss_diff <= 0)),
        ("… of which anonymous memory (MB)", spread(anonymous["shell"]),
         spread(anonymous["baseline"]),
         f"{median(anonymous['shell']) - median(anonymous['baseline']):+.1f} MB", "–", "–"),
        ("Round trip p50 (µs)", f"{p50['shell']:.0f}", f"{p50['baseline']:.0f}",
         f"{p50['shell'] / p50['baseline']:.2f}×", "≤ 1.10×",
         verdict(p50["shell"] / p50["baseline"] <= 1.10)),
        ("Round trip p99 (µs)", f"{p99['shell']:.0f}", f"{p99['baseline']:.0f}",
         f"{p99['shell'] / p99['baseline']:.2f}×", "≤ 1.00×",
         verdict(p99["shell"] / p99["baseline"] <= 1.00)),
        ("Page events received (per s)", f"{median(shell_events):.0f}",
         f"{median(base_events):.0f}",
         f"{median(shell_events) / max(1, median(base_events)):.2f}×", "–", "–"),
        (f"Web process PSS over {event_seconds} s of events (MB)",
         f"{shell_web[0]:.0f} → {shell_web[-1]:.0f}", f"{base_web[0]:.0f} → {base_web[-1]:.0f}",
         f"{growth:+.1f} MB after warm-up", "< 2 MB growth", verdict(growth < 2)),
        ("Second launch → page's \"deep-link\" (ms)", spread(links), "–", "–", "≤ 60 ms",
         verdict(median(links) <= 60)),
        ("Activate → \"main\" visible (ms)", spread(activates), "–", "–", "≤ 100 ms",
         verdict(median(activates) <= 100)),
        ("Cold start by a link → page holds it (ms)", spread(cold), spread(base_main),
         f"{ratio(cold, base_main):.2f}×", "≤ 1.10×", verdict(ratio(cold, base_main) <= 1.10)),
        ("Binary size, stripped (MB)",
         f"{stripped_mb(shell_proper):.2f} (launcher {stripped_mb(args.shell):.2f})",
         f"{stripped_mb(args.baseline):.2f}", "–", "–", "–"),
        ("Shared libraries loaded",
         f"{library_count(shell_proper)} (launcher {library_count(args.shell)})",
         str(library_count(args.baseline)), "–", "–", "–"),
    ]

    # What the sandbox costs by itself: the bare window with it against the bare window without.
    def cost(what: str) -> float:
        return median(series[f"sandboxed {what}"]) - median(series[f"baseline {what}"])

    sandbox_pss = median(memory["sandboxed"]) - median(memory["baseline"])
    sandbox_rows = [
        ("Launch → splash painted (ms)", spread(series["sandboxed splash"]), spread(base_splash),
         f"{cost('splash'):+.0f} ms", "–", "–"),
        ("Launch → main painted (ms)", spread(series["sandboxed main"]), spread(base_main),
         f"{cost('main'):+.0f} ms", "≤ +40 ms", verdict(cost("main") <= 40)),
        ("Launch → a WebGL map's first frame on screen (ms)", spread(series["sandboxed map"]),
         spread(base_map), f"{cost('map'):+.0f} ms", "–", "–"),
        (f"Idle PSS of the process tree, {IDLE_SECONDS:.0f} s after paint (MB)",
         spread(memory["sandboxed"]), spread(memory["baseline"]), f"{sandbox_pss:+.1f} MB",
         "≤ +6 MB", verdict(sandbox_pss <= 6)),
        ("Round trip p50 (µs)", f"{p50['sandboxed']:.0f}", f"{p50['baseline']:.0f}",
         f"{p50['sandboxed'] - p50['baseline']:+.0f} µs", "–", "–"),
    ]

    # The shell against the fair floor: every ratio at or below the one against the bare
    # window without the sandbox.
    def floor_row(name: str, shell: list[float], floor: list[float], base: list[float],
                  figure: Callable[[list[float]], float] = median, unit: str = ""):
        against_floor = figure(shell) / figure(floor)
        against_base = figure(shell) / figure(base)
        return (name, f"{figure(shell):.0f}{unit}", f"{figure(floor):.0f}{unit}",
                f"{against_floor:.2f}×", f"≤ {against_base:.2f}×",
                verdict(against_floor <= against_base))

    pss_against_floor = median(memory["shell"]) - median(memory["sandboxed"])
    floor_rows = [
        floor_row("Launch → splash painted (ms)", shell_splash, series["sandboxed splash"],
                  base_splash),
        floor_row("Launch → main painted (ms)", shell_main, series["sandboxed main"], base_main),
        floor_row("Launch → a WebGL map's first frame on screen (ms)", shell_map,
                  series["sandboxed map"], base_map),
        (f"Idle PSS of the process tree, {IDLE_SECONDS:.0f} s after paint (MB)",
         spread(memory["shell"]), spread(memory["sandboxed"]), f"{pss_against_floor:+.1f} MB",
         f"≤ {pss_diff:+.1f} MB", verdict(pss_against_floor <= pss_diff)),
        floor_row("Round trip p50 (µs)", trips["shell"], trips["sandboxed"], trips["baseline"],
                  lambda v: median(v) * 1000),
        floor_row("Round trip p99 (µs)", trips["shell"], trips["sandboxed"], trips["baseline"],
                  lambda v: percentile(v, 99) * 1000),
    ]

    def markdown(header: str, lines: list[tuple]) -> str:
        return "\n".join([header, "|---|---|---|---|---|---|"] +
                         ["| " + " | ".join(row) + " |" for row in lines])

    table = [markdown("| Metric | Shell | Baseline | Ratio / difference | Target | |", rows),
             "\n### What the engine's sandbox costs by itself\n",
             markdown("| Metric | Bare window, sandboxed | Bare window | Difference | Target | |",
                      sandbox_rows),
             "\n### The shell against the bare window sandboxed (the fair floor)\n",
             markdown("| Metric | Shell | Bare window, sandboxed | Ratio / difference | "
                      "Target: as against the unsandboxed window | |", floor_rows)]
    breakdown = "\n".join(
        f"- {who}: " + ", ".join(f"{name} {mb:.1f} MB" for name, mb in
                                 sorted(parts.get(who, {}).items(), key=lambda kv: -kv[1]))
        for who in contenders)
    title = "Tarn shell against a bare WebKitGTK window"
    if load.busy:
        title += " (BUSY MACHINE: NOT COMPARABLE)"
    report = (f"# {title}\n\n{machine(load)}"
              f"- Rounds: {rounds} interleaved start-up rounds of each"
              f"{' (quick mode)' if args.quick else ''}; times are medians with their "
              f"interquartile range\n\n" + "\n".join(table) +
              f"\n\nIdle PSS by process (last sample):\n\n{breakdown}\n")
    print(report)
    args.out.mkdir(parents=True, exist_ok=True)
    (args.out / "bench.md").write_text(report)
    (args.out / "bench.svg").write_text(
        svg(series, {who: web for who, (_, web) in events.items()}, EVENT_SAMPLE_SECONDS, load))
    say(f"wrote {args.out / 'bench.md'} and {args.out / 'bench.svg'}")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except BenchError as err:
        say(str(err))
        sys.exit(1)
