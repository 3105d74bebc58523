"""Deep links (tarn://...) reaching the shell: at start, from a second
launch, from xdg-open, over the session bus; and the single-instance socket
standing up to other users, malformed messages and a killed primary."""

from __future__ import annotations

import collections
import os
import re
import shutil
import signal
import struct
import subprocess
import tempfile
from pathlib import Path
from typing import Optional

import pytest

from harness import (MAIN, SPLASH, TEST_IDENTIFIER, WINDOW_TIMEOUT, HarnessError, Shell,
                     make_home, wait_for)

MAIN_PAGE = "/index.html"
OBJECT_PATH = "/" + TEST_IDENTIFIER.replace(".", "/")
# Second launches that hand off end well within this (they give up after
# about 5 s of not being answered).
PROMPT_S = 10.0

COLD_START = "get_current (cold start)"
BUS = "on_open_url"
SECOND_LAUNCH = "single-instance"
ROUTE_RE = re.compile(r"Deep link via (?P<route>.+): (?P<count>\d+) url\(s\)")


# --------------------------------------------------------------------------
# helpers
# --------------------------------------------------------------------------

def route_counts(shell: Shell, route: str) -> list[int]:
    """The N of every `Deep link via <route>: N url(s)` record, in order."""
    counts = []
    for record in shell.log_records():
        m = ROUTE_RE.fullmatch(record.message)
        if m and m["route"] == route:
            assert record.level == "INFO", record.first_line
            counts.append(int(m["count"]))
    return counts


def deep_link_events(pages, page: Optional[str] = MAIN_PAGE) -> list:
    events = [r for r in pages.reports("event", page=page) if r.get("event") == "deep-link"]
    return [r.get("payload") for r in sorted(events, key=lambda r: r.get("seq", 0))]


def wait_for_event(pages, url: str) -> None:
    pages.wait_for_report("event", page=MAIN_PAGE,
                          where=lambda r: r.get("event") == "deep-link"
                          and r.get("payload") == url)


def single_instance_drops(shell: Shell) -> list[str]:
    return [r.message for r in shell.log_records()
            if r.target == "single_instance" and r.level == "WARN"
            and r.message.startswith("dropped")]


def instance_folder(shell: Shell) -> Path:
    return Path(shell.env["XDG_RUNTIME_DIR"]) / TEST_IDENTIFIER


def socket_path(shell: Shell) -> Path:
    return instance_folder(shell) / "instance.sock"


def start_primary(launch, pages, args=()) -> tuple[Shell, int]:
    """A shell showing the main page, with the page listening for events."""
    shell = launch(page="index.html", args=list(args))
    main = shell.wait_for_window(MAIN, mapped=True)
    shell.wait_window_gone(SPLASH)
    pages.wait_for_report("loaded", page=MAIN_PAGE)
    assert socket_path(shell).is_socket(), "the primary should serve its socket"
    return shell, main


def hide_main(shell: Shell, pages, main: int) -> None:
    result = pages.invoke("window_close")
    assert result["ok"] is True, result
    shell.wait_unmapped(main)


def launch_in(launch, home_env: dict[str, str], *args: str) -> Shell:
    """A launch that uses the given home and runtime folder (and so their
    log file) instead of fresh ones."""
    shell = launch(args=list(args), env=dict(home_env))
    shell.home_env = dict(home_env)  # where its log goes
    return shell


def launch_again(launch, primary: Shell, *args: str) -> Shell:
    """Another launch by the same user as `primary`."""
    return launch_in(launch, primary.home_env, *args)


def assert_handed_off(second: Shell) -> None:
    status = second.wait_exit(timeout=PROMPT_S)
    assert status == 0, f"second launch exited {status}; stderr:\n{second.stderr_text()}"


def assert_shown_and_focused(shell: Shell, main: int) -> None:
    wait_for(lambda: shell.is_mapped(main), WINDOW_TIMEOUT, "main to be shown again")
    wait_for(lambda: shell.active_window() == main, WINDOW_TIMEOUT, "main to get the focus")


def launch_frame(arguments: list[str], working_directory: str) -> bytes:
    """A launch message as a second launch sends it (big-endian sizes)."""
    def text(value: str) -> bytes:
        raw = value.encode()
        return struct.pack(">I", len(raw)) + raw
    payload = (bytes([1]) + struct.pack(">I", len(arguments))
               + b"".join(text(a) for a in arguments) + text(working_directory))
    return struct.pack(">I", len(payload)) + payload


# Connects to the socket, sends the bytes of its standard input, optionally
# ends its side, then prints its uid and what came back: "ack", "closed" (no
# answer) or "reset".
RAW_CLIENT = r"""
import os, socket, sys
path, half_close = sys.argv[1], sys.argv[2] == "1"
data = sys.stdin.buffer.read()
print(os.getuid())
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.settimeout(20)
s.connect(path)
try:
    s.sendall(data)
    if half_close:
        s.shutdown(socket.SHUT_WR)
    answer = s.recv(1)
except (BrokenPipeError, ConnectionResetError):
    print("reset")
    sys.exit(0)
print({b"\x06": "ack", b"": "closed"}.get(answer, "other:" + answer.hex()))
"""


def raw_client(path: Path, data: bytes, half_close: bool = False,
               as_uid: Optional[int] = None) -> tuple[int, str]:
    """Runs RAW_CLIENT; returns (its uid, its outcome)."""
    argv = ["/usr/bin/python3", "-c", RAW_CLIENT, str(path), "1" if half_close else "0"]
    if as_uid is not None:
        # The client drops to `as_uid` keeping only CAP_DAC_OVERRIDE: it
        # passes the private 0700 folder (as it could if that protection were
        # lost) while the primary still sees `as_uid` in the peer credentials
        # taken at connect time, so only the primary's own uid check stands
        # between it and the instance.
        argv = ["setpriv", f"--reuid={as_uid}", f"--regid={as_uid}", "--clear-groups",
                "--inh-caps=+dac_override", "--ambient-caps=+dac_override", *argv]
    r = subprocess.run(argv, input=data, capture_output=True, timeout=60)
    out = r.stdout.decode(errors="replace").split()
    assert r.returncode == 0 and len(out) == 2, \
        f"client failed ({r.returncode}): {out} {r.stderr.decode(errors='replace')}"
    return int(out[0]), out[1]


def bus_open(env: dict, uris: list[str]) -> None:
    listing = "[" + ", ".join(f"'{u}'" for u in uris) + "]"
    r = subprocess.run(["gdbus", "call", "--session", "--dest", TEST_IDENTIFIER,
                        "--object-path", OBJECT_PATH,
                        "--method", "org.freedesktop.Application.Open", listing, "{}"],
                       env=env, capture_output=True, text=True, timeout=30,
                       stdin=subprocess.DEVNULL)
    assert r.returncode == 0, f"gdbus Open {listing} failed: {r.stderr}"


def wait_for_bus_name(env: dict) -> None:
    def owned():
        r = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                            "--object-path", "/org/freedesktop/DBus",
                            "--method", "org.freedesktop.DBus.NameHasOwner", TEST_IDENTIFIER],
                           env=env, capture_output=True, text=True, timeout=30)
        return r.returncode == 0 and "true" in r.stdout
    wait_for(owned, WINDOW_TIMEOUT, f"{TEST_IDENTIFIER} on the session bus", interval=0.25)


# --------------------------------------------------------------------------
# cold start
# --------------------------------------------------------------------------

@pytest.mark.parametrize("args, logged, parked", [
    (["tarn://jobs/42"], 1, "tarn://jobs/42"),
    (["tarn://jobs/1", "https://example.com/jobs/2", "tarn://jobs/3"], 2, "tarn://jobs/3"),
    (["https://example.com/jobs/42"], None, None),
], ids=["one-link", "two-links-and-https", "https-only"])
def test_cold_start_link_is_parked_for_the_page(launch, pages, args, logged, parked):
    shell, _ = start_primary(launch, pages, args=args)

    first = pages.invoke("get_pending_deep_link")
    second = pages.invoke("get_pending_deep_link")
    assert first["ok"] is True and first["value"] == parked, first
    # Taking empties the slot.
    assert second["ok"] is True and second["value"] is None, second

    assert route_counts(shell, COLD_START) == ([logged] if logged else [])
    # Events reach only a page that listened in time (most likely none
    # did); whatever arrived is one event per link of the scheme.
    links = [a for a in args if a.startswith("tarn://")]
    for page in (MAIN_PAGE, "/splashscreen.html"):
        events = deep_link_events(pages, page)
        assert events in ([], links), (page, events)


# --------------------------------------------------------------------------
# while running
# --------------------------------------------------------------------------

def test_second_launch_hands_its_link_to_the_running_shell(launch, pages):
    primary, main = start_primary(launch, pages)
    hide_main(primary, pages, main)

    second = launch_again(launch, primary, "tarn://a")
    assert_handed_off(second)

    assert_shown_and_focused(primary, main)
    wait_for_event(pages, "tarn://a")
    primary.wait_for_log("Deep link via single-instance:")
    assert route_counts(primary, SECOND_LAUNCH) == [1]
    assert deep_link_events(pages) == ["tarn://a"]
    taken = pages.invoke("get_pending_deep_link")
    assert taken["value"] == "tarn://a", taken
    assert primary.alive()


def test_xdg_open_reaches_the_running_shell(launch, pages):
    if shutil.which("xdg-open") is None:
        pytest.fail("xdg-open is missing (Debian package xdg-utils)")
    primary, main = start_primary(launch, pages)
    hide_main(primary, pages, main)

    # The packaged desktop entry, pointed at the test binary and without
    # D-Bus activation (the test flavour has no activatable service).
    template = Path(__file__).resolve().parents[2] / "packaging" / "desktop-entry.in"
    entry = (template.read_text()
             .replace("@TARN_INSTALL_BIN@", str(primary.binary))
             .replace("@TARN_IDENTIFIER@", TEST_IDENTIFIER))
    entry = "".join(line for line in entry.splitlines(keepends=True)
                    if not line.startswith("DBusActivatable="))
    assert "MimeType=x-scheme-handler/tarn;" in entry
    applications = Path(primary.home_env["XDG_DATA_HOME"]) / "applications"
    applications.mkdir(parents=True, exist_ok=True)
    (applications / "tarn-test.desktop").write_text(entry)
    (Path(primary.home_env["XDG_CONFIG_HOME"]) / "mimeapps.list").write_text(
        "[Default Applications]\nx-scheme-handler/tarn=tarn-test.desktop;\n")

    env = dict(primary.env)
    for var in ("XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                "GNOME_DESKTOP_SESSION_ID", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS"):
        env.pop(var, None)
    env["BROWSER"] = "false"  # nothing but the handler may take the link
    query = subprocess.run(["xdg-mime", "query", "default", "x-scheme-handler/tarn"],
                           env=env, capture_output=True, text=True, timeout=30)
    assert query.stdout.strip() == "tarn-test.desktop", query

    proc = subprocess.Popen(["xdg-open", "tarn://x"], env=env, cwd=str(primary.workdir),
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, start_new_session=True)
    try:
        out, err = proc.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.communicate()
        raise HarnessError("xdg-open did not end within 30 s")
    assert proc.returncode == 0, f"xdg-open exited {proc.returncode}: {out}{err}"

    assert_shown_and_focused(primary, main)
    wait_for_event(pages, "tarn://x")
    assert route_counts(primary, SECOND_LAUNCH) == [1]
    assert deep_link_events(pages) == ["tarn://x"]


@pytest.mark.parametrize("uris, delivered", [
    (["tarn://b"], ["tarn://b"]),
    (["https://example.com/b"], []),
    (["https://example.com/c", "tarn://c"], ["tarn://c"]),
], ids=["tarn", "https-only", "https-and-tarn"])
def test_bus_open_delivers_links_of_the_scheme(launch, pages, uris, delivered):
    primary, main = start_primary(launch, pages)
    hide_main(primary, pages, main)
    wait_for_bus_name(primary.env)

    bus_open(primary.env, uris)
    if delivered:
        assert_shown_and_focused(primary, main)
        for url in delivered:
            wait_for_event(pages, url)
    # Calls are served in order: once a later link arrives, anything the
    # first call was going to deliver has arrived too.
    bus_open(primary.env, ["tarn://later"])
    wait_for_event(pages, "tarn://later")
    primary.wait_for_log("Deep link via on_open_url: 1 url(s)")

    assert deep_link_events(pages) == delivered + ["tarn://later"]
    assert route_counts(primary, BUS) == ([len(delivered)] if delivered else []) + [1]


# --------------------------------------------------------------------------
# many launches at once
# --------------------------------------------------------------------------

LAUNCHES = 20


@pytest.fixture
def shared_home(tmp_path):
    runtime = Path(tempfile.mkdtemp(prefix="tarn-e2e-", dir="/tmp"))
    try:
        yield make_home(tmp_path / "shared", runtime)
    finally:
        shutil.rmtree(runtime, ignore_errors=True)


def test_simultaneous_launches_elect_one_primary(launch, pages, shared_home):
    pages.serve_index("index.html")
    urls = [f"tarn://n/{i}" for i in range(LAUNCHES)]
    shells = [launch_in(launch, shared_home, url) for url in urls]

    wait_for(lambda: sum(not s.alive() for s in shells) >= LAUNCHES - 1, 120,
             f"{LAUNCHES - 1} of the launches to end", interval=0.25)
    running = [s for s in shells if s.alive()]
    assert len(running) == 1, f"{len(running)} launches still running"
    primary = running[0]
    for shell in shells:
        if shell is not primary:
            assert shell.proc.returncode == 0, (
                f"{shell.args} exited {shell.proc.returncode}: {shell.stderr_text()}")

    # It keeps running and shows its window.
    primary.wait_for_window(MAIN, mapped=True)
    pages.wait_for_report("loaded", page=MAIN_PAGE)

    # Every other launch arrives once, one link each; then one more after
    # them all, so that a duplicate would have shown by the time it arrives.
    wait_for(lambda: len(route_counts(primary, SECOND_LAUNCH)) >= LAUNCHES - 1,
             WINDOW_TIMEOUT, f"{LAUNCHES - 1} second launches in the log")
    last = launch_in(launch, shared_home, "tarn://n/last")
    assert_handed_off(last)
    wait_for_event(pages, "tarn://n/last")
    wait_for(lambda: len(route_counts(primary, SECOND_LAUNCH)) >= LAUNCHES, WINDOW_TIMEOUT,
             "the last launch in the log")

    assert route_counts(primary, SECOND_LAUNCH) == [1] * LAUNCHES
    assert route_counts(primary, COLD_START) == [1]
    # Launches handed over while it was starting were held until it could
    # take them: its own link comes first.
    matches = (ROUTE_RE.fullmatch(r.message) for r in primary.log_records())
    routes = [m["route"] for m in matches if m]
    assert routes[0] == COLD_START, routes
    starts = [r for r in primary.log_records() if r.message.startswith("Tarn desktop started")]
    assert len(starts) == 1, "more than one launch went on to run the shell"

    # Links handed over after the page was listening reached it once each
    # (earlier ones went out before it loaded).
    events = deep_link_events(pages)
    assert events[-1] == "tarn://n/last"
    repeated = [url for url, n in collections.Counter(events).items() if n > 1]
    assert repeated == [], events
    assert set(events) <= set(urls) | {"tarn://n/last"}, events


# --------------------------------------------------------------------------
# the socket: other users, malformed messages, a killed primary
# --------------------------------------------------------------------------

@pytest.mark.parametrize("uid, outcome, refusal", [
    (None, "ack", None),
    (65534, "closed", "dropped a connection from uid 65534: not this user"),
], ids=["same-user", "other-user"])
def test_only_the_same_user_is_served(launch, pages, uid, outcome, refusal):
    if uid is not None and os.geteuid() != 0:
        pytest.skip("running a client as another uid needs root")
    primary, _ = start_primary(launch, pages)
    url = f"tarn://from-uid/{uid if uid is not None else os.geteuid()}"

    client_uid, answer = raw_client(
        socket_path(primary), launch_frame([str(primary.binary), url], "/"), as_uid=uid)
    assert client_uid == (uid if uid is not None else os.geteuid())
    assert answer in ((outcome,) if outcome == "ack" else ("closed", "reset")), answer

    # The instance goes on serving its own user.
    after = launch_again(launch, primary, "tarn://after")
    assert_handed_off(after)
    wait_for_event(pages, "tarn://after")
    assert primary.alive()

    if refusal is None:
        assert deep_link_events(pages) == [url, "tarn://after"]
        assert route_counts(primary, SECOND_LAUNCH) == [1, 1]
        assert single_instance_drops(primary) == []
    else:
        assert deep_link_events(pages) == ["tarn://after"]
        assert route_counts(primary, SECOND_LAUNCH) == [1]
        assert single_instance_drops(primary) == [refusal]


OVERSIZE = "dropped an oversize launch message: it announces more than 65536 bytes"


@pytest.mark.parametrize("data, half_close, warning", [
    # bytes that are not a launch message at all: the first four read as a
    # size of about 1.2 GB
    (b"GET / HTTP/1.1\r\nHost: x\r\n\r\n", False, OVERSIZE),
    # one byte over 64 KiB announced, and sent
    (struct.pack(">I", 64 * 1024 - 3) + b"x" * (64 * 1024 - 3), False, OVERSIZE),
    # the right size, an unknown version
    (struct.pack(">I", 8) + b"\x7fGARBAGE", False,
     "dropped a malformed launch message of 12 bytes"),
    # an argument count that the bytes cannot hold
    (struct.pack(">I", 13) + b"\x01" + struct.pack(">III", 1000, 0, 0), False,
     "dropped a malformed launch message of 17 bytes"),
    # 10 of 100 announced bytes, then the end
    (struct.pack(">I", 100) + b"y" * 10, True,
     "dropped a malformed launch message: the connection closed after 14 of 104 bytes"),
    # 10 of 100 announced bytes, then nothing
    (struct.pack(">I", 100) + b"y" * 10, False,
     "dropped a launch message that was not complete within 2000 ms"),
], ids=["not-a-launch", "oversize", "unknown-version", "lying-count", "truncated", "stalled"])
def test_bad_message_is_dropped_and_serving_goes_on(launch, pages, data, half_close, warning):
    primary, _ = start_primary(launch, pages)

    _, answer = raw_client(socket_path(primary), data, half_close=half_close)
    assert answer in ("closed", "reset"), answer
    primary.wait_for_log(warning)

    after = launch_again(launch, primary, "tarn://after")
    assert_handed_off(after)
    wait_for_event(pages, "tarn://after")
    assert primary.alive()
    assert single_instance_drops(primary) == [warning]
    assert route_counts(primary, SECOND_LAUNCH) == [1]
    assert deep_link_events(pages) == ["tarn://after"]


def test_launch_after_a_killed_primary_becomes_primary(launch, pages):
    first, _ = start_primary(launch, pages)
    os.kill(first.pid, signal.SIGKILL)
    assert first.wait_exit() == -signal.SIGKILL
    # The killed primary could not clean up after itself.
    assert socket_path(first).is_socket()

    pages.reset()
    pages.serve_index("index.html")
    successor = launch_again(launch, first)
    main = successor.wait_for_window(MAIN, mapped=True)
    pages.wait_for_report("loaded", page=MAIN_PAGE)
    assert successor.alive()
    assert "could not be handed" not in successor.stderr_text()

    # It serves the socket in turn.
    third = launch_again(launch, first, "tarn://after-kill")
    assert_handed_off(third)
    wait_for_event(pages, "tarn://after-kill")
    assert_shown_and_focused(successor, main)
    assert route_counts(successor, SECOND_LAUNCH) == [1]


# --------------------------------------------------------------------------
# a second launch while the first is still starting
# --------------------------------------------------------------------------

def test_link_handed_over_while_starting_is_the_one_parked(launch, pages):
    """A second launch that arrives while the first is still starting (its
    socket is up, its page is not) comes later than the first's own link,
    so it is the one the page takes."""
    first = launch(page="index.html", args=["tarn://first"])
    wait_for(lambda: socket_path(first).is_socket(), WINDOW_TIMEOUT, "the primary's socket")
    second = launch_again(launch, first, "tarn://second")
    assert_handed_off(second)
    first.wait_for_window(MAIN, mapped=True)
    pages.wait_for_report("loaded", page=MAIN_PAGE)

    assert route_counts(first, COLD_START) == [1]
    assert route_counts(first, SECOND_LAUNCH) == [1]
    taken = pages.invoke("get_pending_deep_link")
    assert taken["value"] == "tarn://second", (
        taken, [r.message for r in first.log_records()])
