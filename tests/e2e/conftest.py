"""pytest wiring for the end-to-end tests.

Fixtures:
  xsession  one headless X session (Xvfb, openbox, buses) for the whole run
  wayland_session
            Weston on the same buses, started for the first test under Wayland
  session_kind
            "x11", or "wayland" for the second run of a test marked
            `@pytest.mark.wayland`: such a test runs under both sessions
            (ids `[x11]` and `[wayland]`); `-m wayland` picks them
  pages     the frontend origin of the test flavour, reset for every test
  launch    launch(page="silent.html", env={...}, display=False, ...) -> Shell;
            every shell started is ended after the test, and on failure a
            screenshot, the shell's log and its output are kept under
            build/e2e-artifacts/ (or $TARN_E2E_ARTIFACTS).
"""

from __future__ import annotations

import os
import re
import shutil
import signal
from pathlib import Path

import pytest

import harness
from harness import PageServer, ProcessSet, Shell, WaylandSession, XSession, sweep_strays
from origins import Origin


def _raise_interrupt(signum, _frame):
    # Turn SIGTERM / SIGHUP into the path Ctrl-C takes, so every fixture's
    # teardown runs and no Xvfb or shell is left behind.
    raise KeyboardInterrupt(f"signal {signum}")


def pytest_configure(config):
    signal.signal(signal.SIGTERM, _raise_interrupt)
    signal.signal(signal.SIGHUP, _raise_interrupt)
    config.addinivalue_line(
        "markers", "wayland: runs under Wayland (Weston) as well as under X11")


def pytest_generate_tests(metafunc):
    if metafunc.definition.get_closest_marker("wayland") and \
            "session_kind" in metafunc.fixturenames:
        metafunc.parametrize("session_kind", ["x11", "wayland"], indirect=True)


# The sessions running now: a sweep after a test leaves their processes alone.
_sessions: list[XSession] = []


def _session_pids() -> list[int]:
    return [pid for session in _sessions for pid in session.processes.pids]


@pytest.hookimpl(hookwrapper=True, tryfirst=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    setattr(item, f"rep_{report.when}", report)


@pytest.fixture(scope="session")
def xsession():
    session = XSession()
    saved = {k: os.environ.get(k) for k in
             ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS", "NO_AT_BRIDGE")}
    try:
        session.start()
        _sessions.append(session)
        # pyatspi in this process talks to the session's buses.
        os.environ.pop("AT_SPI_BUS_ADDRESS", None)
        os.environ.pop("NO_AT_BRIDGE", None)
        os.environ.update(session.env)
        yield session
    finally:
        if session in _sessions:
            _sessions.remove(session)
        session.stop()
        for key, value in saved.items():
            if value is None:
                os.environ.pop(key, None)
            else:
                os.environ[key] = value


@pytest.fixture(scope="session")
def wayland_session(xsession):
    """Weston with its desktop shell, on the X session's buses: AT-SPI in this process reaches
    clients of both sessions on the one accessibility bus."""
    session = WaylandSession(buses=xsession)
    try:
        session.start()
        _sessions.append(session)
        yield session
    finally:
        if session in _sessions:
            _sessions.remove(session)
        session.stop(keep=xsession.processes.pids)


@pytest.fixture
def session_kind(request) -> str:
    return getattr(request, "param", "x11")


@pytest.fixture
def display_session(request, session_kind, xsession) -> XSession:
    """The session the test's shells run in."""
    return xsession if session_kind == "x11" else request.getfixturevalue("wayland_session")


@pytest.fixture(scope="session")
def _page_server():
    server = PageServer().start()
    try:
        yield server
    finally:
        server.stop()


@pytest.fixture
def widget_origin():
    """The challenge origin, standing in for a widget of another origin framed by the page."""
    origin = Origin("challenge", "http://127.0.0.1:47313").start()
    try:
        yield origin
    finally:
        origin.stop()


@pytest.fixture
def pages(_page_server):
    _page_server.reset()
    yield _page_server
    _page_server.reset()


def _artifact_dir(item) -> Path:
    base = Path(os.environ.get("TARN_E2E_ARTIFACTS")
                or harness.REPO_ROOT / "build" / "e2e-artifacts")
    return base / re.sub(r"[^A-Za-z0-9_.-]+", "_", item.nodeid)


def _tail(text: str, lines: int = 40) -> str:
    return "\n".join(text.splitlines()[-lines:])


@pytest.fixture
def launch(request, display_session, pages, tmp_path):
    """Start the shell binary; see Shell for the parameters."""
    processes = ProcessSet()
    shells: list[Shell] = []

    def start(page: str | None = None, **kwargs) -> Shell:
        if page is not None:
            pages.serve_index(page)
        shell = Shell(processes, display_session.env, tmp_path / f"run{len(shells)}",
                      session=display_session, **kwargs)
        shells.append(shell)
        return shell.start()

    try:
        yield start
    finally:
        failed = any(getattr(request.node, f"rep_{when}", None) is not None
                     and getattr(request.node, f"rep_{when}").failed
                     for when in ("setup", "call"))
        if failed:
            _keep_artifacts(request.node, shells, display_session)
        for shell in shells:
            shell.stop()
        processes.stop_all()
        sweep_strays(keep=_session_pids())


def _keep_artifacts(item, shells: list[Shell], session: XSession) -> None:
    target = _artifact_dir(item)
    shutil.rmtree(target, ignore_errors=True)
    target.mkdir(parents=True, exist_ok=True)
    try:
        if isinstance(session, WaylandSession):
            session.screenshot(target / "screen.png")
        else:
            harness.X11(session.client_env()).screenshot(target / "screen.png")
    except Exception as err:  # keep going: the logs matter more
        print(f"e2e: screenshot failed: {err}")
    for i, shell in enumerate(shells):
        for src, name in ((shell.stdout_path, "stdout.txt"),
                          (shell.stderr_path, "stderr.txt"),
                          (shell.log_path, "Tarn.log")):
            if src.exists():
                shutil.copy(src, target / f"run{i}-{name}")
        print(f"--- shell run {i}: {shell.binary} (status {shell.proc.returncode if shell.proc else None})")
        print("--- stderr (tail):\n" + _tail(shell.stderr_text()))
        print("--- log (tail):\n" + _tail(shell.log_text()))
    print(f"e2e: artifacts kept in {target}")
