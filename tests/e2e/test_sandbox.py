"""The web content runs contained: every web process of the shell runs in the
engine's sandbox (its own mount namespace under bubblewrap, the user's home
out of sight, the session bus only through the engine's proxy), a crash of a
sandboxed web process is recovered without leaving helpers behind, a photo
the user picks reaches the page and its form post, and where
the sandbox cannot start the shell starts without it and says why."""

from __future__ import annotations

import hashlib
import os
import re
import signal
import struct
import zlib
from pathlib import Path

import pytest

from harness import (WINDOW_TIMEOUT, Shell, accessible_find, ancestors, click, descendants,
                     process_name, wait_for, wait_for_focused_main, web_processes)

pytestmark = pytest.mark.filterwarnings("ignore::DeprecationWarning")

MAIN_PAGE = "/index.html"
FAST = {"TARN_TEST_RETRY_FIRST_MS": "500", "TARN_TEST_RETRY_MAX_MS": "1000"}
CRASHED = re.compile(r"The web process of window `main` crashed")
HELPERS = ("bwrap", "xdg-dbus-proxy")


def helpers(shell: Shell) -> dict[int, str]:
    return {pid: name for pid, name in descendants(shell.pid).items() if name in HELPERS}


def mount_namespace(pid: int) -> str:
    return os.readlink(f"/proc/{pid}/ns/mnt")


def environment(pid: int) -> dict[str, str]:
    pairs = Path(f"/proc/{pid}/environ").read_bytes().split(b"\0")
    return dict(p.decode(errors="replace").split("=", 1) for p in pairs if b"=" in p)


def wait_until_ready(pages) -> None:
    result = pages.wait_for_report(
        "result", page=MAIN_PAGE, where=lambda r: r.get("command") == "frontend_ready")
    assert result["ok"] is True, result


def sandbox_records(shell: Shell) -> list[tuple[str, str]]:
    return [(r.level, r.message) for r in shell.log_records() if r.target == "sandbox"]


def test_every_web_process_runs_contained(launch, pages):
    shell = launch(page="index.html")
    wait_for_focused_main(shell)
    wait_until_ready(pages)
    home = Path(shell.home_env["HOME"])
    marker = home / "sandbox-marker.txt"
    marker.write_text("the user's own file")
    shell_bus = shell.env["DBUS_SESSION_BUS_ADDRESS"]

    pids = wait_for(lambda: web_processes(shell), WINDOW_TIMEOUT, "the web processes")
    proxies = [pid for pid, name in helpers(shell).items() if name == "xdg-dbus-proxy"]
    assert proxies, f"no D-Bus proxy among the shell's processes: {descendants(shell.pid)}"
    # The shell itself sees the marker through the same kind of look.
    assert Path(f"/proc/{shell.pid}/root{marker}").is_file()
    for pid in pids:
        assert mount_namespace(pid) != mount_namespace(shell.pid), pid
        assert any(process_name(up) == "bwrap" for up in ancestors(pid)), (pid, ancestors(pid))
        assert not Path(f"/proc/{pid}/root{marker}").exists(), pid
        bus = environment(pid).get("DBUS_SESSION_BUS_ADDRESS")
        assert bus and bus != shell_bus, (pid, bus)
    assert sandbox_records(shell) == []


def small_png(width: int, height: int, rgb: tuple[int, int, int]) -> bytes:
    def chunk(kind: bytes, data: bytes) -> bytes:
        return struct.pack(">I", len(data)) + kind + data + \
            struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    rows = b"".join(b"\0" + bytes(rgb) * width for _ in range(height))
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows))
            + chunk(b"IEND", b""))


def test_a_photo_picked_in_the_file_chooser_reaches_the_page_and_its_form_post(
        launch, pages, tmp_path):
    # The photo lies in the user's home, which the web process cannot see: the engine hands the
    # page the file the user picked, and the network process posts it.
    shell = launch(page="uploads/photo.html")
    main = wait_for_focused_main(shell)
    wait_until_ready(pages)
    photo = Path(shell.home_env["HOME"]) / "Pictures" / "site-visit.png"
    photo.parent.mkdir(parents=True, exist_ok=True)
    photo.write_bytes(small_png(64, 48, (200, 120, 40)))

    shell.x11.run("xdotool", "mousemove", "--window", str(main), "200", "200", "click", "1")
    chooser = wait_for(lambda: next((w for w in shell.windows()
                                     if w != main and shell.is_mapped(w)), None),
                       WINDOW_TIMEOUT, "the file chooser")
    shell.x11.activate(chooser)
    # Its location field takes a path (Ctrl+L), then its Open button, once the field holds the
    # whole path (the keys arrive after xdotool returns).
    shell.x11.send_keys("ctrl+l", window=chooser)
    shell.x11.type_text(str(photo))

    def field_holds_the_path() -> bool:
        return any(node.queryText().getText(0, -1) == str(photo)
                   for node in accessible_find(shell.accessible(), "text"))

    wait_for(field_holds_the_path, WINDOW_TIMEOUT, "the chooser's field to hold the path")
    click(wait_for(lambda: next(iter(accessible_find(shell.accessible(), "push button", "Open")),
                                None), WINDOW_TIMEOUT, "the chooser's Open button"))

    read = pages.wait_for_report("photo-read")
    assert read == {**read, "name": photo.name, "size": photo.stat().st_size,
                    "sha256": hashlib.sha256(photo.read_bytes()).hexdigest()}, read
    posted = wait_for(lambda: pages.uploads, WINDOW_TIMEOUT, "the form post")
    assert photo.read_bytes() in posted[0] and b'filename="site-visit.png"' in posted[0]


def test_a_crashed_sandboxed_web_process_is_recovered_without_helpers_left(launch, pages):
    shell = launch(page="index.html", env=FAST)
    wait_for_focused_main(shell)
    wait_until_ready(pages)
    crashed = wait_for(lambda: web_processes(shell), WINDOW_TIMEOUT, "the web processes")
    before = helpers(shell)
    old_bwraps = {pid for pid, name in before.items() if name == "bwrap"}
    assert old_bwraps, before

    # SIGKILL ends the process whatever handlers it installed: a SIGSEGV sent from outside did
    # not end it here.
    for pid in crashed:
        os.kill(pid, signal.SIGKILL)
    shell.wait_for_log(CRASHED)
    wait_for(lambda: len(pages.reports("loaded", page=MAIN_PAGE)) >= 2, WINDOW_TIMEOUT,
             "the page to load again")
    assert pages.run_script("return 6 * 7;")["value"] == 42

    def settled():
        now = helpers(shell)
        live = web_processes(shell)
        if not live or set(live) & set(crashed) or old_bwraps & set(now):
            return None
        # Every bwrap left holds a new web process or the proxy the engine runs for it.
        if any(not any(name in ("WebKitWebProcess", "xdg-dbus-proxy")
                       for name in descendants(pid).values())
               for pid, name in now.items() if name == "bwrap"):
            return None
        return now

    try:
        now = wait_for(settled, WINDOW_TIMEOUT, "the crashed processes' helpers to go")
    except AssertionError as error:
        raise AssertionError(f"{error}: before {before}, crashed {crashed}, now "
                             f"{descendants(shell.pid)}") from None
    for helper in HELPERS:
        assert 0 < list(now.values()).count(helper) <= list(before.values()).count(helper), \
            (before, now)


def test_without_bwrap_the_shell_starts_without_the_sandbox_and_says_why(launch, pages):
    shell = launch(page="index.html", env={"TARN_TEST_SANDBOX_NO_BWRAP": "1"})
    wait_for_focused_main(shell)
    wait_until_ready(pages)
    records = sandbox_records(shell)
    assert len(records) == 1, records
    level, message = records[0]
    assert level == "WARN"
    assert "without its sandbox" in message and "/usr/bin/bwrap" in message, message
    assert "bubblewrap" in message, message
    pids = wait_for(lambda: web_processes(shell), WINDOW_TIMEOUT, "the web processes")
    for pid in pids:
        assert mount_namespace(pid) == mount_namespace(shell.pid), pid
    assert not any(name == "bwrap" for name in helpers(shell).values()), helpers(shell)


@pytest.mark.wayland
def test_the_desktops_dark_theme_and_scale_reach_the_sandboxed_page(launch, pages, session_kind):
    # The web process reads no settings of its own from the desktop: the engine hands it the
    # shell's. GTK 3 takes GDK_SCALE under X11 only; under Wayland the output's scale counts.
    shell = launch(page="index.html", env={"GTK_THEME": "Adwaita:dark", "GDK_SCALE": "2"})
    wait_for_focused_main(shell)
    wait_until_ready(pages)
    seen = pages.run_script("return [window.devicePixelRatio, "
                            "matchMedia('(prefers-color-scheme: dark)').matches];")
    scale = 2 if session_kind == "x11" else 1
    assert seen["ok"] is True and seen["value"] == [scale, True], seen
