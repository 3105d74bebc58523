"""The tray icon as a desktop panel sees it: a StatusNotifierItem that
registers with the watcher (one that was there first, one that appears later
and one that restarts), its properties, its menu over com.canonical.dbusmenu,
and what Activate and the menu's entries do. A stand-in watcher
(sni_watcher.py) takes the panel's place; the menu is driven the way a panel
drives it, with GetLayout and Event."""

from __future__ import annotations

import subprocess
import sys
from pathlib import Path

import pytest
from gi.repository import Gio, GLib

from harness import (MAIN, WINDOW_TIMEOUT, HarnessError, ProcessSet, type_into_form, wait_for,
                     wait_for_focused_main, wait_for_leave_dialog)

ITEM_PATH = "/StatusNotifierItem"
ITEM_INTERFACE = "org.kde.StatusNotifierItem"
MENU_INTERFACE = "com.canonical.dbusmenu"
WATCHER_SCRIPT = Path(__file__).resolve().parent / "sni_watcher.py"

TOOLTIP = "Tarn \u2014 Field service, handled"
SEPARATOR = "---"
MENU = ["Open Tarn", SEPARATOR, "New Job", "Today's Schedule", SEPARATOR,
        "Check for Updates\u2026", SEPARATOR, "Quit Tarn"]


class Watcher:
    """One run of the stand-in watcher; what it printed is in `lines()`."""

    def __init__(self, processes: ProcessSet, env: dict[str, str], out: Path):
        self.processes, self.out = processes, out
        self.proc = processes.start([sys.executable, str(WATCHER_SCRIPT)], env=env,
                                    stdout=open(out, "wb"), stderr=subprocess.STDOUT)
        wait_for(lambda: "ready" in self.lines() or self.proc.poll() is not None,
                 WINDOW_TIMEOUT, "the watcher to own its name")
        if "ready" not in self.lines():
            raise HarnessError(f"the stand-in watcher did not start: {self.out.read_text()}")

    def lines(self) -> list[str]:
        return self.out.read_text().splitlines()

    def registrations(self) -> list[str]:
        return [line.split()[1] for line in self.lines() if line.startswith("registered ")]

    def wait_for_item(self, pid: int) -> str:
        """The service name the shell `pid` registered with."""
        wanted = f"org.kde.StatusNotifierItem-{pid}-1"
        wait_for(lambda: wanted in self.registrations(), WINDOW_TIMEOUT,
                 f"{wanted} to register; the watcher saw {self.lines()}")
        return wanted

    def stop(self) -> None:
        self.processes.stop(self.proc)


@pytest.fixture
def bus(xsession):
    connection = Gio.DBusConnection.new_for_address_sync(
        xsession.env["DBUS_SESSION_BUS_ADDRESS"],
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
        | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
    yield connection
    connection.close_sync(None)


@pytest.fixture
def start_watcher(xsession, tmp_path):
    processes = ProcessSet()
    runs: list[Watcher] = []

    def start() -> Watcher:
        watcher = Watcher(processes, xsession.client_env(),
                          tmp_path / f"watcher{len(runs)}.txt")
        runs.append(watcher)
        return watcher

    try:
        yield start
    finally:
        processes.stop_all()


def call(bus, service: str, path: str, interface: str, method: str,
         args: GLib.Variant | None = None):
    reply = bus.call_sync(service, path, interface, method, args, None,
                          Gio.DBusCallFlags.NONE, 10000, None)
    return reply.unpack() if reply is not None else None


def item_properties(bus, service: str) -> dict:
    return call(bus, service, ITEM_PATH, "org.freedesktop.DBus.Properties", "GetAll",
                GLib.Variant("(s)", (ITEM_INTERFACE,)))[0]


def menu_path(bus, service: str) -> str:
    return item_properties(bus, service)["Menu"]


def menu_entries(bus, service: str) -> list[tuple[int, str, dict]]:
    """(id, label or SEPARATOR, properties) of every top-level entry."""
    _revision, (root, _props, children) = call(
        bus, service, menu_path(bus, service), MENU_INTERFACE, "GetLayout",
        GLib.Variant("(iias)", (0, -1, [])))
    assert root == 0
    return [(child_id, SEPARATOR if props.get("type") == "separator" else props.get("label"),
             props)
            for child_id, props, _grandchildren in children]


def click_entry(bus, service: str, label: str) -> None:
    ids = [entry_id for entry_id, text, _ in menu_entries(bus, service) if text == label]
    assert len(ids) == 1, (label, menu_entries(bus, service))
    call(bus, service, menu_path(bus, service), MENU_INTERFACE, "Event",
         GLib.Variant("(isvu)", (ids[0], "clicked", GLib.Variant("s", ""), 0)))


def activate(bus, service: str) -> None:
    call(bus, service, ITEM_PATH, ITEM_INTERFACE, "Activate", GLib.Variant("(ii)", (0, 0)))


def menu_actions(pages) -> list:
    events = [r for r in pages.reports("event", page="/index.html")
              if r.get("event") == "menu:action"]
    return [r["payload"] for r in sorted(events, key=lambda r: r.get("seq", 0))]


def start_shell(launch, watcher: Watcher):
    shell = launch(page="index.html")
    main = wait_for_focused_main(shell)
    return shell, main, watcher.wait_for_item(shell.pid)


def test_the_item_registers_with_its_tooltip_and_monochrome_icon(launch, bus, start_watcher):
    shell, _main, service = start_shell(launch, start_watcher())
    props = item_properties(bus, service)
    assert props["Id"] == "main-tray"
    assert props["Status"] == "Active"
    assert props["ToolTip"][2] == TOOLTIP
    assert props["ItemIsMenu"] is False  # a left click goes to the shell, not to the menu

    pixmaps = props["IconPixmap"]
    assert [(w, h) for w, h, _ in pixmaps] == [(32, 32)]
    argb = bytes(pixmaps[0][2])
    assert len(argb) == 32 * 32 * 4

    def alpha(x, y):
        return argb[(y * 32 + x) * 4]

    # The compiled-in ring: clear corner and centre, solid on the ring.
    assert (alpha(0, 0), alpha(16, 16), alpha(3, 16), alpha(16, 28)) == (0, 0, 255, 255)
    colours = {argb[i + 1:i + 4] for i in range(0, len(argb), 4) if argb[i] > 0}
    assert len(colours) == 1, f"a monochrome icon has one colour, not {colours}"
    assert shell.alive()


def test_the_menu_as_a_panel_reads_it(launch, bus, start_watcher):
    _shell, _main, service = start_shell(launch, start_watcher())
    entries = menu_entries(bus, service)
    assert [label for _, label, _ in entries] == MENU
    for _, label, props in entries:
        if label != SEPARATOR:
            assert props.get("enabled", True) is True, (label, props)
    assert len({entry_id for entry_id, _, _ in entries}) == len(entries)


def test_activate_toggles_main(launch, bus, start_watcher):
    shell, main, service = start_shell(launch, start_watcher())
    activate(bus, service)
    shell.wait_unmapped(main)
    activate(bus, service)
    wait_for(lambda: shell.is_mapped(main), WINDOW_TIMEOUT, "main to be shown again")
    wait_for(lambda: shell.active_window() == main, WINDOW_TIMEOUT, "main to get the focus")


def test_todays_schedule_shows_main_and_tells_the_page_twice(launch, bus, pages, start_watcher):
    shell, main, service = start_shell(launch, start_watcher())
    pages.wait_for_report("loaded", page="/index.html")
    activate(bus, service)
    shell.wait_unmapped(main)

    click_entry(bus, service, "Today's Schedule")
    wait_for(lambda: shell.is_mapped(main), WINDOW_TIMEOUT, "main to be shown")
    wait_for(lambda: shell.active_window() == main, WINDOW_TIMEOUT, "main to get the focus")
    wait_for(lambda: len(menu_actions(pages)) >= 2, WINDOW_TIMEOUT, "two menu actions")
    assert menu_actions(pages) == ["tray_schedule", "go_scheduling"]


def test_quit_ends_the_process_without_a_menu_action(launch, bus, pages, start_watcher):
    shell, _main, service = start_shell(launch, start_watcher())
    pages.wait_for_report("loaded", page="/index.html")
    click_entry(bus, service, "Quit Tarn")
    assert shell.wait_exit() == 0
    assert menu_actions(pages) == []


def test_quit_asks_a_hidden_main_windows_dirty_form_first(launch, bus, pages, start_watcher,
                                                           tmp_path):
    shell = launch(page="leaving/estimate.html")
    main = wait_for_focused_main(shell)
    service = start_watcher().wait_for_item(shell.pid)
    type_into_form(shell, pages, main, "Gutter clean")
    shell.close_request(main)  # "main" only hides, to the tray
    shell.wait_unmapped(main)

    # The dialog comes forward with its window, or nobody could answer it.
    click_entry(bus, service, "Quit Tarn")
    wait_for(lambda: shell.is_mapped(main), WINDOW_TIMEOUT, "main to come forward")
    wait_for_leave_dialog(shell, main, tmp_path)
    shell.send_keys("Escape", window=main)  # "Stay on Page"
    wait_for_leave_dialog(shell, main, tmp_path, shown=False)
    assert shell.alive()
    assert menu_actions(pages) == []

    click_entry(bus, service, "Quit Tarn")
    wait_for_leave_dialog(shell, main, tmp_path)
    shell.send_keys("Return", window=main)  # "Leave Page"
    assert shell.wait_exit() == 0


def test_without_a_watcher_the_shell_runs_and_registers_when_one_appears(
        launch, bus, start_watcher):
    shell = launch(page="index.html")
    main = wait_for_focused_main(shell)
    service = f"org.kde.StatusNotifierItem-{shell.pid}-1"
    # The item is there, waiting for a panel.
    wait_for(lambda: call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                          "org.freedesktop.DBus", "NameHasOwner",
                          GLib.Variant("(s)", (service,)))[0],
             WINDOW_TIMEOUT, f"{service} on the bus")
    assert shell.alive()

    first = start_watcher()
    assert first.wait_for_item(shell.pid) == service
    first.stop()

    # A panel that restarts gets the item again, and the item still works.
    second = start_watcher()
    assert second.wait_for_item(shell.pid) == service
    activate(bus, service)
    shell.wait_unmapped(main)
    assert shell.alive()
