"""Deep links (tarn://...) reaching the shell: at start, from a second
launch, from xdg-open, over the session bus and by D-Bus activation; and the
one running instance that the application identifier names on the bus."""

from __future__ import annotations

import collections
import os
import re
import shutil
import signal
import subprocess
import tempfile
from pathlib import Path
from typing import Optional

import pytest

from harness import (MAIN, SPLASH, TEST_IDENTIFIER, WINDOW_TIMEOUT, HarnessError, Shell,
                     make_home, shell_proper, wait_for)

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


def start_primary(launch, pages, args=()) -> tuple[Shell, int]:
    """A shell showing the main page, with the page listening for events."""
    shell = launch(page="index.html", args=list(args))
    main = shell.wait_for_window(MAIN, mapped=True)
    shell.wait_window_gone(SPLASH)
    pages.wait_for_report("loaded", page=MAIN_PAGE)
    wait_for_bus_name(shell.env)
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

@pytest.mark.wayland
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
    # did, or it began listening between two of them): whatever arrived is
    # the last links of the scheme, each once, in order.
    links = [a for a in args if a.startswith("tarn://")]
    for page in (MAIN_PAGE, "/splashscreen.html"):
        events = deep_link_events(pages, page)
        assert events == links[len(links) - len(events):], (page, events)


# --------------------------------------------------------------------------
# while running
# --------------------------------------------------------------------------

@pytest.mark.wayland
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


def test_a_second_launch_with_an_option_word_hands_over_its_one_link(launch, pages):
    """Beside the link: a word the shell does not know, the same kind of link with the scheme
    in capitals, and a web address. The option is named and the launch still handed over; the
    running instance keeps only what begins with the bytes "tarn://"."""
    primary, main = start_primary(launch, pages)
    hide_main(primary, pages, main)

    second = launch_again(launch, primary, "--new-window", "tarn://jobs/7", "TARN://jobs/8",
                          "https://example.com/jobs/9")
    assert_handed_off(second)
    program = second.binary.name
    assert second.stderr_text() == \
        f"{program}: unknown option '--new-window' ignored; see '{program} --help'\n"

    assert_shown_and_focused(primary, main)
    wait_for_event(pages, "tarn://jobs/7")
    assert route_counts(primary, SECOND_LAUNCH) == [1]
    assert deep_link_events(pages) == ["tarn://jobs/7"]
    assert pages.invoke("get_pending_deep_link")["value"] == "tarn://jobs/7"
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


@pytest.mark.wayland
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
# the launcher: what a launch runs first
# --------------------------------------------------------------------------

def lone_launcher(binary: Path, folder: Path) -> Path:
    """A copy of the launcher with no shell proper beside it: whatever it
    gets done, it did without the web engine."""
    folder.mkdir(parents=True, exist_ok=True)
    copy = folder / binary.name
    shutil.copy2(binary, copy)
    return copy


def test_the_launcher_hands_links_over_by_itself(launch, pages, tmp_path):
    primary, main = start_primary(launch, pages)
    hide_main(primary, pages, main)
    alone = lone_launcher(primary.binary, tmp_path / "alone")
    links = ["tarn://l/1", "tarn://l/2", "tarn://l/3"]

    second = launch(binary=alone, args=links, env=dict(primary.home_env))
    assert_handed_off(second)
    assert second.stderr_text() == ""
    assert_shown_and_focused(primary, main)
    wait_for_event(pages, links[-1])
    assert deep_link_events(pages) == links
    assert route_counts(primary, SECOND_LAUNCH) == [3]
    assert pages.invoke("get_pending_deep_link")["value"] == links[-1]

    # Options are never the launcher's to hand over: it looks for the shell
    # proper to answer them, and this copy has none.
    option = launch(binary=alone, args=["--version", "tarn://l/4"], env=dict(primary.home_env))
    assert option.wait_exit(timeout=PROMPT_S) == 1
    assert option.stderr_text() == (f"{alone.name}: cannot start {shell_proper(alone)}: "
                                    "No such file or directory\n")
    # Nor does it hand anything to an instance that is gone.
    primary.stop()
    orphan = launch(binary=alone, args=["tarn://l/5"], env=dict(primary.home_env))
    assert orphan.wait_exit(timeout=PROMPT_S) == 1
    assert "cannot start" in orphan.stderr_text(), orphan.stderr_text()
    assert route_counts(primary, SECOND_LAUNCH) == [3]
    assert deep_link_events(pages) == links


def test_a_first_launch_becomes_the_shell_proper(launch, pages):
    """With no instance running, the launcher execs the shell proper: the
    same process, command line, working directory and environment, so the
    window is classed by the name the user started (the desktop entry's
    StartupWMClass)."""
    shell = launch(page="index.html", args=["tarn://first"], env={"TARN_E2E_MARK": "kept"})
    main = shell.wait_for_window(MAIN, mapped=True)
    pages.wait_for_report("loaded", page=MAIN_PAGE)

    proc = Path(f"/proc/{shell.pid}")
    assert (proc / "exe").resolve() == shell_proper(shell.binary).resolve()
    assert (proc / "cmdline").read_bytes().split(b"\0")[:-1] == [
        str(shell.binary).encode(), b"tarn://first"]
    assert (proc / "cwd").resolve() == shell.workdir.resolve()
    assert b"TARN_E2E_MARK=kept" in (proc / "environ").read_bytes().split(b"\0")
    assert shell.x11.wm_class(main)[0] == shell.binary.name
    assert route_counts(shell, COLD_START) == [1]
    assert pages.invoke("get_pending_deep_link")["value"] == "tarn://first"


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


def test_launch_after_a_killed_primary_becomes_primary(launch, pages):
    first, _ = start_primary(launch, pages)
    os.kill(first.pid, signal.SIGKILL)
    assert first.wait_exit() == -signal.SIGKILL
    # The bus lets go of the name of a process that is gone.
    pages.reset()
    pages.serve_index("index.html")
    successor = launch_again(launch, first)
    main = successor.wait_for_window(MAIN, mapped=True)
    pages.wait_for_report("loaded", page=MAIN_PAGE)
    assert successor.alive()
    assert "could not be handed" not in successor.stderr_text()

    # It is the running instance in turn.
    third = launch_again(launch, first, "tarn://after-kill")
    assert_handed_off(third)
    wait_for_event(pages, "tarn://after-kill")
    assert_shown_and_focused(successor, main)
    assert route_counts(successor, SECOND_LAUNCH) == [1]


def test_a_second_service_launch_exits_with_a_clear_message(launch, pages):
    """The bus name is taken by the running instance: a launch as the bus's
    service cannot serve and says so, instead of running on as if there were
    no session bus."""
    primary, main = start_primary(launch, pages)
    second = launch_again(launch, primary, "--gapplication-service")
    status = second.wait_exit(timeout=PROMPT_S)
    assert status == 1, f"exit status {status}; stderr:\n{second.stderr_text()}"
    assert (f"tarn-desktop: another instance already runs as {TEST_IDENTIFIER} on the session "
            "bus; this service launch exits") in second.stderr_text().splitlines()
    assert "no session bus" not in second.stderr_text() + second.stdout_text()

    # The running instance is untouched and still takes links.
    assert primary.alive()
    bus_open(primary.env, ["tarn://after-service-launch"])
    wait_for_event(pages, "tarn://after-service-launch")


# --------------------------------------------------------------------------
# links over the bound
# --------------------------------------------------------------------------

LONGEST_LINK = "tarn://jobs/" + "x" * (64 * 1024 - len("tarn://jobs/"))


def bus_open_in_process(env: dict, uris: list[str]) -> None:
    """Open over the session bus from this process: a command line cannot
    carry an argument of megabytes."""
    from gi.repository import Gio, GLib
    bus = Gio.DBusConnection.new_for_address_sync(
        env["DBUS_SESSION_BUS_ADDRESS"],
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
        | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
    try:
        bus.call_sync(TEST_IDENTIFIER, OBJECT_PATH, "org.freedesktop.Application", "Open",
                      GLib.Variant("(asa{sv})", (uris, {})), None,
                      Gio.DBusCallFlags.NONE, 30000, None)
    finally:
        bus.close_sync(None)


def test_a_link_over_64_kib_is_refused_and_logged(launch, pages):
    primary, _ = start_primary(launch, pages)
    eight_mib = "tarn://jobs/" + "x" * (8 * 1024 * 1024)
    bus_open_in_process(primary.env, [eight_mib, "tarn://ok/1", LONGEST_LINK + "x"])
    wait_for_event(pages, "tarn://ok/1")
    refusals = [f"deep link refused: {len(eight_mib)} bytes, more than 65536",
                "deep link refused: 65537 bytes, more than 65536"]

    # A second launch's link over the bound is refused the same way; one at it is taken.
    second = launch_again(launch, primary, LONGEST_LINK + "x", LONGEST_LINK)
    assert_handed_off(second)
    wait_for_event(pages, LONGEST_LINK)
    refusals.append("deep link refused: 65537 bytes, more than 65536")

    logged = [(r.level, r.message) for r in primary.log_records() if r.target == "deep_link"]
    assert logged == [("WARN", m) for m in refusals], logged
    assert deep_link_events(pages) == ["tarn://ok/1", LONGEST_LINK]
    assert route_counts(primary, BUS) == [1]
    assert route_counts(primary, SECOND_LAUNCH) == [1]
    assert pages.invoke("get_pending_deep_link")["value"] == LONGEST_LINK
    assert primary.alive()


# --------------------------------------------------------------------------
# a second launch while the first is still starting
# --------------------------------------------------------------------------

def test_link_handed_over_while_starting_is_the_one_parked(launch, pages):
    """A second launch that arrives while the first is still starting (its
    name is on the bus, its page is not) comes later than the first's own link,
    so it is the one the page takes."""
    first = launch(page="index.html", args=["tarn://first"])
    wait_for_bus_name(first.env)
    second = launch_again(launch, first, "tarn://second")
    assert_handed_off(second)
    first.wait_for_window(MAIN, mapped=True)
    pages.wait_for_report("loaded", page=MAIN_PAGE)

    assert route_counts(first, COLD_START) == [1]
    assert route_counts(first, SECOND_LAUNCH) == [1]
    taken = pages.invoke("get_pending_deep_link")
    assert taken["value"] == "tarn://second", (
        taken, [r.message for r in first.log_records()])


# --------------------------------------------------------------------------
# launchers: Activate, a launch without links, D-Bus activation
# --------------------------------------------------------------------------

def bus_activate(env: dict, address: Optional[str] = None) -> None:
    bus = ["--address", address] if address else ["--session"]
    r = subprocess.run(["gdbus", "call", *bus, "--dest", TEST_IDENTIFIER,
                        "--object-path", OBJECT_PATH,
                        "--method", "org.freedesktop.Application.Activate", "{}"],
                       env=env, capture_output=True, text=True, timeout=30,
                       stdin=subprocess.DEVNULL)
    assert r.returncode == 0, f"gdbus Activate failed: {r.stderr}"


@pytest.mark.wayland
@pytest.mark.parametrize("how", ["bus-activate", "launch-without-arguments"])
def test_launcher_brings_a_hidden_main_window_back(launch, pages, how):
    primary, main = start_primary(launch, pages)
    hide_main(primary, pages, main)

    if how == "bus-activate":
        bus_activate(primary.env)
    else:
        assert_handed_off(launch_again(launch, primary))

    assert_shown_and_focused(primary, main)
    assert route_counts(primary, SECOND_LAUNCH) == []
    assert primary.alive()


BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir={folder}</listen>
  <servicedir>{services}</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def test_open_by_dbus_activation_is_a_cold_start(launch, pages, tmp_path):
    """A private session bus that knows the shell only by its D-Bus service
    file starts it to open a link: the link takes the cold-start route, logged
    before the start line, and a later Open takes the running route."""
    pages.serve_index("index.html")
    services = tmp_path / "services"
    services.mkdir()
    binary = Path(os.environ["TARN_E2E_BINARY"]).resolve()
    (services / f"{TEST_IDENTIFIER}.service").write_text(
        f"[D-BUS Service]\nName={TEST_IDENTIFIER}\nExec={binary} --gapplication-service\n")
    config = tmp_path / "bus.conf"
    config.write_text(BUS_CONFIG.format(folder=tmp_path, services=services))

    runtime = Path(tempfile.mkdtemp(prefix="tarn-e2e-", dir="/tmp"))
    home_env = make_home(tmp_path / "home", runtime)
    env = {k: v for k, v in os.environ.items()}
    env.update(home_env)
    bus = subprocess.Popen(["dbus-daemon", f"--config-file={config}", "--nofork",
                            "--print-address"], env=env, stdout=subprocess.PIPE, text=True,
                           stdin=subprocess.DEVNULL, start_new_session=True)
    shell_pid = None
    try:
        address = bus.stdout.readline().strip()
        assert address, "the private bus did not start"
        r = subprocess.run(["gdbus", "call", "--address", address, "--dest", TEST_IDENTIFIER,
                            "--object-path", OBJECT_PATH,
                            "--method", "org.freedesktop.Application.Open",
                            "['tarn://cold/1']", "{}"],
                           env=env, capture_output=True, text=True, timeout=60)
        assert r.returncode == 0, f"activation failed: {r.stderr}"
        pid = subprocess.run(["gdbus", "call", "--address", address,
                              "--dest", "org.freedesktop.DBus",
                              "--object-path", "/org/freedesktop/DBus",
                              "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID",
                              TEST_IDENTIFIER], env=env, capture_output=True, text=True,
                             timeout=30)
        shell_pid = int(re.search(r"uint32 (\d+)", pid.stdout)[1])
        # The service file runs the launcher, which became the shell proper.
        assert Path(f"/proc/{shell_pid}/exe").resolve() == shell_proper(binary).resolve()
        assert Path(f"/proc/{shell_pid}/cmdline").read_bytes().split(b"\0")[:-1] == [
            str(binary).encode(), b"--gapplication-service"]

        log = Path(home_env["XDG_STATE_HOME"]) / TEST_IDENTIFIER / "logs" / "Tarn.log"

        def messages() -> list[str]:
            text = log.read_text(errors="replace") if log.exists() else ""
            return [line.split("] ", 1)[-1] for line in text.splitlines()]

        wait_for(lambda: any(m.startswith("Tarn desktop started") for m in messages()),
                 WINDOW_TIMEOUT, "the activated shell's start line")
        started = messages()
        cold = [i for i, m in enumerate(started)
                if m == "Deep link via get_current (cold start): 1 url(s)"]
        start = [i for i, m in enumerate(started) if m.startswith("Tarn desktop started")]
        assert cold and cold[0] < start[0], started
        assert not any(m.startswith("Deep link via on_open_url") for m in started), started

        r = subprocess.run(["gdbus", "call", "--address", address, "--dest", TEST_IDENTIFIER,
                            "--object-path", OBJECT_PATH,
                            "--method", "org.freedesktop.Application.Open",
                            "['tarn://warm/2']", "{}"],
                           env=env, capture_output=True, text=True, timeout=30)
        assert r.returncode == 0, r.stderr
        wait_for(lambda: "Deep link via on_open_url: 1 url(s)" in messages(), WINDOW_TIMEOUT,
                 "the running route's line")
    finally:
        if shell_pid:
            os.kill(shell_pid, signal.SIGTERM)
        os.killpg(bus.pid, signal.SIGTERM)
        bus.wait(timeout=10)
        shutil.rmtree(runtime, ignore_errors=True)
