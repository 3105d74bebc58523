#!/usr/bin/python3
"""A private, headless X session: Xvfb, openbox, a session bus and the
accessibility bus.

Used in two ways:

* as a module by the end-to-end test harness (tests/e2e/harness.py), which
  keeps one session for a whole pytest run;
* as a command by scripts/run when there is no display:

      /usr/bin/python3 scripts/lib/xsession.py [--keep-log DIR] -- CMD ARGS...

  starts the session, runs CMD with DISPLAY / DBUS_SESSION_BUS_ADDRESS set,
  tears everything down when CMD ends (or on Ctrl-C / SIGTERM) and exits with
  CMD's status.

Every process started here is ended again: each runs in its own process group
and is told to die with its parent (PR_SET_PDEATHSIG), this process becomes a
child subreaper so daemons that double-fork (D-Bus activation, WebKit's
helpers) are re-parented to it, and stop() sweeps whatever is left.
"""

from __future__ import annotations

import ctypes
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from typing import Callable, Iterable, Optional

PR_SET_PDEATHSIG = 1
PR_SET_CHILD_SUBREAPER = 36

AT_SPI_BUS_LAUNCHER_CANDIDATES = (
    "/usr/libexec/at-spi-bus-launcher",
    "/usr/lib/at-spi2-core/at-spi-bus-launcher",
)

_libc = ctypes.CDLL(None, use_errno=True)


class SessionError(RuntimeError):
    pass


# --------------------------------------------------------------------------
# process bookkeeping
# --------------------------------------------------------------------------

def become_subreaper() -> None:
    """Orphaned descendants get re-parented to us instead of to init, so a
    sweep of our descendants finds them."""
    _libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)


def _child_setup() -> None:
    # Own process group, so a whole group can be signalled at once, and die
    # with the parent even if the parent is SIGKILLed.
    os.setsid()
    _libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)


def _proc_children() -> dict[int, list[int]]:
    children: dict[int, list[int]] = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as f:
                stat = f.read().decode("utf-8", "replace")
        except OSError:
            continue
        # The command name is in parentheses and may hold spaces.
        rest = stat[stat.rfind(")") + 2:].split()
        if len(rest) < 2:
            continue
        children.setdefault(int(rest[1]), []).append(int(entry))
    return children


def descendants(pid: int) -> list[int]:
    """All live descendants of pid (depth first, parents before children)."""
    tree = _proc_children()
    out: list[int] = []
    stack = list(tree.get(pid, []))
    while stack:
        p = stack.pop()
        out.append(p)
        stack.extend(tree.get(p, []))
    return out


def _proc_state(pid: int) -> Optional[str]:
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            stat = f.read().decode("utf-8", "replace")
    except OSError:
        return None
    return stat[stat.rfind(")") + 2:].split()[0]


def _signal_pid(pid: int, sig: int) -> None:
    try:
        os.kill(pid, sig)
    except (ProcessLookupError, PermissionError):
        pass


def _signal_group(pgid: int, sig: int) -> None:
    try:
        os.killpg(pgid, sig)
    except (ProcessLookupError, PermissionError):
        pass


def reap_zombies(exclude: Iterable[int] = ()) -> None:
    """Collect zombie children that no Popen object owns (orphans that were
    re-parented to us)."""
    excluded = set(exclude)
    for pid in _proc_children().get(os.getpid(), []):
        if pid in excluded:
            continue
        if _proc_state(pid) == "Z":
            try:
                os.waitpid(pid, os.WNOHANG)
            except ChildProcessError:
                pass


class ProcessSet:
    """Processes started by us, each in its own process group."""

    def __init__(self) -> None:
        self._procs: list[subprocess.Popen] = []

    def start(self, argv: list[str], *, env: Optional[dict] = None,
              cwd: Optional[str] = None, stdin=subprocess.DEVNULL,
              stdout=None, stderr=None,
              extra_setup: Optional[Callable[[], None]] = None,
              pass_fds: tuple = ()) -> subprocess.Popen:
        def setup() -> None:
            _child_setup()
            if extra_setup is not None:
                extra_setup()

        proc = subprocess.Popen(argv, env=env, cwd=cwd, stdin=stdin,
                                stdout=stdout, stderr=stderr,
                                preexec_fn=setup, pass_fds=pass_fds)
        self._procs.append(proc)
        return proc

    @property
    def pids(self) -> list[int]:
        return [p.pid for p in self._procs]

    def owns(self, pid: int) -> bool:
        return any(p.pid == pid for p in self._procs)

    def stop(self, proc: subprocess.Popen, timeout: float = 5.0) -> Optional[int]:
        """SIGTERM the process, its group and its descendants; SIGKILL what
        is still there after `timeout` seconds. Returns the exit status."""
        victims = descendants(proc.pid)
        if proc.poll() is None:
            _signal_pid(proc.pid, signal.SIGTERM)
        _signal_group(proc.pid, signal.SIGTERM)
        for pid in victims:
            _signal_pid(pid, signal.SIGTERM)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if proc.poll() is not None and not any(
                    _proc_state(p) not in (None, "Z") for p in victims):
                break
            time.sleep(0.05)
        victims = list(dict.fromkeys(victims + descendants(proc.pid)))
        _signal_group(proc.pid, signal.SIGKILL)
        for pid in victims:
            _signal_pid(pid, signal.SIGKILL)
        if proc.poll() is None:
            _signal_pid(proc.pid, signal.SIGKILL)
        try:
            proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            pass
        if proc in self._procs:
            self._procs.remove(proc)
        reap_zombies(exclude=self.pids)
        return proc.returncode

    def stop_all(self, timeout: float = 5.0) -> None:
        # Most recently started first: clients before their servers.
        for proc in reversed(list(self._procs)):
            self.stop(proc, timeout)


def sweep_strays(keep: Iterable[int] = (), timeout: float = 3.0) -> list[int]:
    """Kill every descendant of this process that is not in `keep` (or a
    descendant of a pid in `keep`). Returns the pids that were signalled."""
    tree_keep: set[int] = set()
    for pid in keep:
        tree_keep.add(pid)
        tree_keep.update(descendants(pid))
    strays = [p for p in descendants(os.getpid())
              if p not in tree_keep and _proc_state(p) not in (None, "Z")]
    for pid in strays:
        _signal_pid(pid, signal.SIGTERM)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and any(
            _proc_state(p) not in (None, "Z") for p in strays):
        time.sleep(0.05)
    for pid in strays:
        _signal_pid(pid, signal.SIGKILL)
    time.sleep(0.05)
    reap_zombies(exclude=keep)
    return strays


# --------------------------------------------------------------------------
# waiting
# --------------------------------------------------------------------------

def wait_until(predicate: Callable[[], object], timeout: float, what: str,
               interval: float = 0.1, alive: Optional[subprocess.Popen] = None):
    """Poll `predicate` until it returns something truthy; raise
    SessionError naming `what` on time-out (or if `alive` dies)."""
    deadline = time.monotonic() + timeout
    while True:
        result = predicate()
        if result:
            return result
        if alive is not None and alive.poll() is not None:
            raise SessionError(f"{what}: process exited with {alive.returncode}")
        if time.monotonic() >= deadline:
            raise SessionError(f"timed out after {timeout:.0f}s waiting for {what}")
        time.sleep(interval)


def _run_quiet(argv: list[str], env: dict, timeout: float = 10.0):
    try:
        return subprocess.run(argv, env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None


# --------------------------------------------------------------------------
# the session
# --------------------------------------------------------------------------

class XSession:
    """Xvfb + openbox + session bus + accessibility bus."""

    # The accessibility bus launcher also announces its address on the X root window.
    announces_accessibility_on_root = True

    def __init__(self, width: int = 1920, height: int = 1080, depth: int = 24,
                 accessibility: bool = True, log_dir: Optional[str] = None):
        self.width, self.height, self.depth = width, height, depth
        self.accessibility = accessibility
        self.processes = ProcessSet()
        self._own_dir = log_dir is None
        self.dir = Path(log_dir or tempfile.mkdtemp(prefix="tarn-xsession-"))
        self.dir.mkdir(parents=True, exist_ok=True)
        self.display: Optional[str] = None
        self.bus_address: Optional[str] = None
        self._logs: list = []
        self._started = False

    # The environment every client of this session needs.
    @property
    def env(self) -> dict[str, str]:
        env = {"DISPLAY": self.display or ""}
        if self.bus_address:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        return env

    def client_env(self, base: Optional[dict] = None) -> dict[str, str]:
        env = dict(os.environ if base is None else base)
        for var in ("WAYLAND_DISPLAY", "NO_AT_BRIDGE", "AT_SPI_BUS_ADDRESS",
                    "GTK_MODULES", "XAUTHORITY"):
            env.pop(var, None)
        env.update(self.env)
        # The session bus looks for activatable services in
        # $XDG_DATA_DIRS/dbus-1/services, and clients for desktop entries in
        # $XDG_DATA_DIRS/applications: what packages install under /usr/share
        # must be among them.
        data_dirs = [d for d in env.get("XDG_DATA_DIRS", "").split(":") if d] \
            or ["/usr/local/share", "/usr/share"]
        if not any(d.rstrip("/") == "/usr/share" for d in data_dirs):
            data_dirs.append("/usr/share")
        env["XDG_DATA_DIRS"] = ":".join(data_dirs)
        return env

    def _log(self, name: str):
        f = open(self.dir / f"{name}.log", "wb")
        self._logs.append(f)
        return f

    @property
    def home_env(self) -> dict[str, str]:
        """HOME and the XDG folders of the session's own programs: its
        daemons, and whatever the session bus starts by D-Bus activation."""
        home = self.dir / "home"
        return {"HOME": str(home), "XDG_RUNTIME_DIR": str(self.dir / "runtime"),
                "XDG_CONFIG_HOME": str(home / ".config"),
                "XDG_CACHE_HOME": str(home / ".cache"),
                "XDG_DATA_HOME": str(home / ".local/share"),
                "XDG_STATE_HOME": str(home / ".local/state")}

    def _base_env(self) -> dict[str, str]:
        env = self.client_env()
        # Daemons of the session get a home of their own, so nothing they
        # write (dconf, caches) lands in the developer's home.
        env.update(self.home_env)
        Path(env["HOME"]).mkdir(exist_ok=True)
        runtime = Path(env["XDG_RUNTIME_DIR"])
        runtime.mkdir(mode=0o700, exist_ok=True)
        os.chmod(runtime, 0o700)
        return env

    def start(self, timeout: float = 30.0) -> "XSession":
        if self._started:
            return self
        self._started = True
        become_subreaper()
        try:
            self._start_xvfb(timeout)
            self._start_bus(timeout)
            self._start_openbox(timeout)
            if self.accessibility:
                self._start_accessibility(timeout)
        except BaseException:
            self.stop()
            raise
        return self

    def _start_xvfb(self, timeout: float) -> None:
        for tool in ("Xvfb", "xdpyinfo", "xprop", "openbox", "dbus-daemon"):
            if shutil.which(tool) is None:
                raise SessionError(f"{tool} is not installed")
        read_fd, write_fd = os.pipe()
        try:
            xvfb = self.processes.start(
                ["Xvfb", "-displayfd", str(write_fd), "-screen", "0",
                 f"{self.width}x{self.height}x{self.depth}", "-nolisten", "tcp",
                 "-noreset", "+extension", "RANDR"],
                env=self._base_env_minimal(), stdout=self._log("xvfb"),
                stderr=subprocess.STDOUT, pass_fds=(write_fd,))
        finally:
            os.close(write_fd)
        number = b""
        deadline = time.monotonic() + timeout
        os.set_blocking(read_fd, False)
        try:
            while not number.endswith(b"\n"):
                if xvfb.poll() is not None:
                    raise SessionError(
                        f"Xvfb exited with {xvfb.returncode}; see {self.dir}/xvfb.log")
                if time.monotonic() > deadline:
                    raise SessionError("timed out waiting for Xvfb to pick a display")
                try:
                    chunk = os.read(read_fd, 64)
                except BlockingIOError:
                    time.sleep(0.05)
                    continue
                if not chunk:
                    time.sleep(0.05)
                    continue
                number += chunk
        finally:
            os.close(read_fd)
        self.display = f":{int(number.strip())}"
        env = self._base_env_minimal()
        env["DISPLAY"] = self.display
        wait_until(lambda: (r := _run_quiet(["xdpyinfo"], env)) is not None
                   and r.returncode == 0, timeout, "Xvfb to answer xdpyinfo",
                   alive=xvfb)

    def _base_env_minimal(self) -> dict[str, str]:
        env = dict(os.environ)
        env.pop("WAYLAND_DISPLAY", None)
        return env

    def _start_bus(self, timeout: float) -> None:
        env = self._base_env()
        read_fd, write_fd = os.pipe()
        try:
            bus = self.processes.start(
                ["dbus-daemon", "--session", "--nofork", "--nopidfile",
                 f"--print-address={write_fd}"],
                env=env, stdout=self._log("dbus"), stderr=subprocess.STDOUT,
                pass_fds=(write_fd,))
        finally:
            os.close(write_fd)
        address = b""
        deadline = time.monotonic() + timeout
        os.set_blocking(read_fd, False)
        try:
            while not address.endswith(b"\n"):
                if bus.poll() is not None:
                    raise SessionError(f"dbus-daemon exited with {bus.returncode}")
                if time.monotonic() > deadline:
                    raise SessionError("timed out waiting for the session bus address")
                try:
                    chunk = os.read(read_fd, 1024)
                except BlockingIOError:
                    time.sleep(0.05)
                    continue
                if not chunk:
                    time.sleep(0.05)
                    continue
                address += chunk
        finally:
            os.close(read_fd)
        self.bus_address = address.decode().strip()

    def _root_property(self, name: str) -> Optional[str]:
        r = _run_quiet(["xprop", "-root", name], self.client_env())
        if r is None or r.returncode != 0:
            return None
        out = r.stdout.strip()
        if not out or "not found" in out or "no such atom" in out:
            return None
        return out

    def _start_openbox(self, timeout: float) -> None:
        env = self._base_env()
        wm = self.processes.start(
            ["openbox", "--sm-disable"], env=env, stdout=self._log("openbox"),
            stderr=subprocess.STDOUT)

        def wm_ready() -> bool:
            prop = self._root_property("_NET_SUPPORTING_WM_CHECK")
            return bool(prop) and "window id #" in prop

        wait_until(wm_ready, timeout, "openbox to manage the screen", alive=wm)

    def _start_accessibility(self, timeout: float) -> None:
        launcher = next((p for p in AT_SPI_BUS_LAUNCHER_CANDIDATES
                         if os.access(p, os.X_OK)), None)
        if launcher is None:
            raise SessionError("at-spi-bus-launcher is not installed (at-spi2-core)")
        env = self._base_env()
        proc = self.processes.start(
            [launcher, "--launch-immediately"], env=env,
            stdout=self._log("at-spi"), stderr=subprocess.STDOUT)

        def bus_ready() -> bool:
            if self.announces_accessibility_on_root:
                prop = self._root_property("AT_SPI_BUS")
                if not prop or "unix:" not in prop:
                    return False
            r = _run_quiet(["dbus-send", "--session", "--print-reply",
                            "--dest=org.a11y.Bus", "/org/a11y/bus",
                            "org.a11y.Bus.GetAddress"], env)
            return r is not None and r.returncode == 0 and "unix:" in r.stdout

        wait_until(bus_ready, timeout, "the accessibility bus", alive=proc)

    def stop(self) -> None:
        self.processes.stop_all()
        sweep_strays()
        for f in self._logs:
            try:
                f.close()
            except OSError:
                pass
        self._logs.clear()
        if self._own_dir:
            shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self) -> "XSession":
        return self.start()

    def __exit__(self, *exc) -> None:
        self.stop()


class WaylandSession(XSession):
    """Weston, the reference Wayland compositor, with its desktop shell, headless on a private
    Xvfb; clients get WAYLAND_DISPLAY and GDK_BACKEND=wayland and no DISPLAY.

    Weston runs on its X11 backend rather than its headless one: Weston 10's headless backend
    has no seat (no keyboard, no pointer), which no desktop session lacks. Without a seat GTK
    logs criticals at every start, no window is ever activated and no key can be pressed. The
    X11 backend gives Weston a seat fed by the Xvfb it draws into, so keys sent there
    (`send_keys`, through xdotool) reach the focused Wayland client as on a desktop. The Xvfb is
    Weston's alone: nothing of the session is an X client.

    The session and accessibility buses are those of `buses` (an XSession) when given, so that
    one process can look at clients of both sessions through AT-SPI (a process talks to one
    accessibility bus); otherwise the session starts its own.
    """

    announces_accessibility_on_root = False

    def __init__(self, width: int = 1920, height: int = 1080, depth: int = 24,
                 accessibility: bool = True, log_dir: Optional[str] = None,
                 buses: Optional[XSession] = None):
        super().__init__(width, height, depth, accessibility, log_dir)
        self.buses = buses
        self.wayland_socket: Optional[str] = None
        self._x_display: Optional[str] = None  # Weston's own

    @property
    def env(self) -> dict[str, str]:
        env = {"WAYLAND_DISPLAY": self.wayland_socket or "", "GDK_BACKEND": "wayland"}
        if self.bus_address:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        return env

    def client_env(self, base: Optional[dict] = None) -> dict[str, str]:
        env = super().client_env(base)
        env.pop("DISPLAY", None)
        env.update(self.env)
        return env

    @property
    def weston_x_env(self) -> dict[str, str]:
        """The environment of X clients of Weston's own display (xdotool)."""
        env = self._base_env_minimal()
        env["DISPLAY"] = self._x_display or ""
        return env

    def start(self, timeout: float = 30.0) -> "WaylandSession":
        if self._started:
            return self
        self._started = True
        become_subreaper()
        try:
            for tool in ("weston", "weston-info", "weston-screenshooter"):
                if shutil.which(tool) is None:
                    raise SessionError(f"{tool} is not installed (Debian package weston)")
            self._start_xvfb(timeout)
            self._x_display, self.display = self.display, None
            if self.buses is not None:
                self.bus_address = self.buses.bus_address
            else:
                self._start_bus(timeout)
            self._start_weston(timeout)
            if self.accessibility and self.buses is None:
                self._start_accessibility(timeout)
        except BaseException:
            self.stop(keep=self.buses.processes.pids if self.buses else ())
            raise
        return self

    def _start_weston(self, timeout: float) -> None:
        env = self._base_env()
        env["DISPLAY"] = self._x_display or ""
        env.pop("WAYLAND_DISPLAY", None)
        socket = Path(env["XDG_RUNTIME_DIR"]) / "wayland-tarn"
        # --debug lets any client take screenshots (weston-screenshooter); --idle-time=0 keeps
        # the screen from blanking in a long run.
        weston = self.processes.start(
            ["weston", "--backend=x11-backend.so", "--use-pixman",
             f"--width={self.width}", f"--height={self.height}", f"--socket={socket.name}",
             "--idle-time=0", "--debug", "--no-config", f"--log={self.dir / 'weston.log'}"],
            env=env, cwd=str(self.dir), stdout=self._log("weston-output"),
            stderr=subprocess.STDOUT)
        self.wayland_socket = str(socket)

        def seated() -> bool:
            if not socket.exists():
                return False
            r = _run_quiet(["weston-info"], {**self.client_env(), "WAYLAND_DISPLAY": str(socket)})
            return r is not None and r.returncode == 0 and "wl_seat" in r.stdout \
                and "keyboard" in r.stdout

        wait_until(seated, timeout, "Weston and its seat", interval=0.2, alive=weston)

    def stop(self, keep: Iterable[int] = ()) -> None:
        """Ends what this session started and strays of this process, but not `keep` (the
        processes of the session whose buses this one uses)."""
        self.processes.stop_all()
        sweep_strays(keep=keep)
        for f in self._logs:
            try:
                f.close()
            except OSError:
                pass
        self._logs.clear()
        if self._own_dir:
            shutil.rmtree(self.dir, ignore_errors=True)

    def screenshot(self, path: os.PathLike | str) -> Path:
        """The whole output, as the compositor draws it (PNG)."""
        path = Path(path)
        path.parent.mkdir(parents=True, exist_ok=True)
        folder = Path(tempfile.mkdtemp(prefix="shot-", dir=self.dir))
        try:
            r = subprocess.run(["weston-screenshooter"], env=self.client_env(), cwd=str(folder),
                               stdin=subprocess.DEVNULL, capture_output=True, text=True,
                               timeout=60)
            shots = sorted(folder.glob("*.png"))
            if r.returncode != 0 or not shots:
                raise SessionError(f"weston-screenshooter failed ({r.returncode}): {r.stderr}")
            shutil.move(str(shots[-1]), path)
        finally:
            shutil.rmtree(folder, ignore_errors=True)
        return path


# --------------------------------------------------------------------------
# command line: run a command inside a fresh session
# --------------------------------------------------------------------------

def main(argv: list[str]) -> int:
    import argparse

    parser = argparse.ArgumentParser(
        description="Run a command inside a private headless X session.")
    parser.add_argument("--size", default="1920x1080",
                        help="screen size, WIDTHxHEIGHT (default 1920x1080)")
    parser.add_argument("--no-accessibility", action="store_true",
                        help="do not start the accessibility bus")
    parser.add_argument("command", nargs=argparse.REMAINDER,
                        help="-- CMD ARGS...")
    args = parser.parse_args(argv)
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no command given")
    width, height = (int(v) for v in args.size.lower().split("x"))

    # Ctrl-C reaches the command (same foreground process group); we only
    # make sure to clean up once it has gone.
    stop_requested = []

    def on_signal(signum, _frame):
        stop_requested.append(signum)

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGHUP, on_signal)
    signal.signal(signal.SIGINT, on_signal)

    session = XSession(width, height, accessibility=not args.no_accessibility)
    try:
        session.start()
        if stop_requested:  # interrupted while starting: do not start CMD
            return 128 + stop_requested[0]
        print(f"xsession: display {session.display}", file=sys.stderr, flush=True)
        env = session.client_env()
        env["TARN_XSESSION"] = "1"
        child = subprocess.Popen(command, env=env)
        forwarded = 0
        while child.poll() is None:
            if len(stop_requested) > forwarded:
                sig = stop_requested[forwarded]
                forwarded += 1
                if sig != signal.SIGINT:  # SIGINT already reached it
                    _signal_pid(child.pid, sig)
            time.sleep(0.1)
        status = child.returncode
        return status if status >= 0 else 128 - status
    except SessionError as err:
        print(f"xsession: {err}", file=sys.stderr)
        return 1
    finally:
        session.stop()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
