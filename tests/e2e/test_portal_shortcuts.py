"""System-wide shortcuts through the desktop portal, as a Wayland desktop
(KDE Plasma 6, GNOME 48 and later) offers them: a stand-in portal
(shortcuts_portal.py) owns org.freedesktop.portal.Desktop on the test
session's bus, records the session and the shortcuts the shell binds, and
emits Activated on demand. The X session is the other tests' one: where the
portal is offered it is preferred to X11 key grabs."""

from __future__ import annotations

import json
import subprocess
import sys
from pathlib import Path

import pytest

from harness import (MAIN, WINDOW_TIMEOUT, HarnessError, ProcessSet, wait_for,
                     wait_for_focused_main)

PORTAL_SCRIPT = Path(__file__).resolve().parent / "shortcuts_portal.py"
# The shell's two show shortcuts, Super+Shift+O and Ctrl+Shift+O, as the
# freedesktop shortcuts syntax writes them.
SHOW_TRIGGERS = {"SHIFT+LOGO+o", "CTRL+SHIFT+o"}
WARNING_PREFIX = "system-wide shortcuts are not available: "


class Portal:
    """One run of the stand-in portal; what it printed is in `lines()`."""

    def __init__(self, processes: ProcessSet, env: dict[str, str], out: Path,
                 args: list[str]):
        self.processes, self.out = processes, out
        self.proc = processes.start([sys.executable, str(PORTAL_SCRIPT), *args], env=env,
                                    stdin=subprocess.PIPE, stdout=open(out, "wb"),
                                    stderr=subprocess.STDOUT)
        wait_for(lambda: "ready" in self.lines() or self.proc.poll() is not None,
                 WINDOW_TIMEOUT, "the portal to own its name")
        if "ready" not in self.lines():
            raise HarnessError(f"the stand-in portal did not start: {self.out.read_text()}")

    def lines(self) -> list[str]:
        return self.out.read_text().splitlines()

    def events(self, kind: str) -> list[list[str]]:
        return [line.split(" ", 2)[1:] for line in self.lines() if line.startswith(kind + " ")]

    def sessions(self) -> list[str]:
        return [path for path, _sender in self.events("session")]

    def bind_calls(self) -> list[tuple[str, dict]]:
        return [(session, json.loads(shortcuts)) for session, shortcuts in self.events("bound")]

    def send(self, command: str) -> None:
        self.proc.stdin.write((command + "\n").encode())
        self.proc.stdin.flush()
        wait_for(lambda: f"sent {'Activated' if command.startswith('activate') else 'Deactivated'}"
                 f" {command.split()[1]}" in self.lines(), WINDOW_TIMEOUT,
                 f"the portal to send {command}; it printed {self.lines()}")


@pytest.fixture
def start_portal(xsession, tmp_path):
    """Starts the stand-in with the given arguments; it leaves the bus when
    the test ends, so that no other test's shell finds a portal."""
    processes = ProcessSet()

    def start(*args: str) -> Portal:
        return Portal(processes, xsession.client_env(), tmp_path / "portal.txt", list(args))

    try:
        yield start
    finally:
        processes.stop_all()


def wait_for_binding(portal: Portal) -> tuple[str, dict]:
    wait_for(lambda: portal.bind_calls(), WINDOW_TIMEOUT,
             f"the shell to bind its shortcuts; the portal saw {portal.lines()}")
    return portal.bind_calls()[0]


def shortcut_warnings(shell) -> list[str]:
    return [r.first_line for r in shell.log_records()
            if r.level == "WARN" and WARNING_PREFIX in r.first_line]


def test_both_shortcuts_are_bound_in_one_request_with_their_triggers(launch, start_portal):
    portal = start_portal()
    shell = launch(page="index.html")
    wait_for_focused_main(shell)
    session, shortcuts = wait_for_binding(portal)

    # One session, and one BindShortcuts with both: the desktop asks the user once.
    assert portal.sessions() == [session]
    assert len(portal.bind_calls()) == 1, portal.lines()
    assert {props.get("preferred_trigger") for props in shortcuts.values()} == SHOW_TRIGGERS
    assert len(shortcuts) == 2
    for shortcut_id, props in shortcuts.items():
        assert props.get("description"), (shortcut_id, props)
    shell.wait_for_log("the desktop portal bound the system-wide shortcuts")
    # Nothing went wrong on the way, not even in GIO (its messages are log records too).
    assert [r.first_line for r in shell.log_records() if r.level in ("WARN", "ERROR")] == [], \
        shell.log_text()

    # Quitting closes the portal's session.
    shell.send_keys("ctrl+q", window=shell.window(MAIN))
    assert shell.wait_exit() == 0
    wait_for(lambda: portal.events("closed") == [[session]], WINDOW_TIMEOUT,
             f"the session to be closed; the portal saw {portal.lines()}")


@pytest.mark.parametrize("trigger", sorted(SHOW_TRIGGERS))
def test_activated_shows_and_focuses_main(launch, pages, start_portal, trigger):
    portal = start_portal()
    shell = launch(page="index.html")
    main = wait_for_focused_main(shell)
    _session, shortcuts = wait_for_binding(portal)
    [shortcut_id] = [i for i, props in shortcuts.items()
                     if props.get("preferred_trigger") == trigger]

    reply = pages.invoke("window_close")
    assert reply["ok"] is True and reply["value"] is None, reply
    shell.wait_unmapped(main)

    portal.send(f"activate {shortcut_id}")
    wait_for(lambda: shell.is_mapped(main), WINDOW_TIMEOUT, f"{shortcut_id} to show main")
    wait_for(lambda: shell.active_window() == main, WINDOW_TIMEOUT, f"{shortcut_id} to focus main")
    portal.send(f"deactivate {shortcut_id}")
    assert shell.window(MAIN) == main
    # The same page all along: hidden and shown, never reloaded.
    assert len(pages.reports("loaded", page="/index.html")) == 1
    assert shell.alive()


@pytest.mark.parametrize("args, what", [
    (["--refuse", "bind"], "the desktop portal's BindShortcuts ended with response 2"),
    (["--refuse", "bind", "--response", "1"],
     "the desktop portal's BindShortcuts was cancelled by the user"),
    (["--refuse", "create"], "the desktop portal's CreateSession ended with response 2"),
    (["--fail", "create"], "the desktop portal's CreateSession failed: the stand-in fails "
     "create (org.freedesktop.portal.Error.Failed)"),
    (["--fail", "bind"], "the desktop portal's BindShortcuts failed: the stand-in fails bind "
     "(org.freedesktop.portal.Error.Failed)"),
])
def test_a_portal_that_refuses_gives_one_warning(launch, start_portal, args, what):
    portal = start_portal(*args)
    shell = launch(page="index.html")
    main = wait_for_focused_main(shell)
    shell.wait_for_log(WARNING_PREFIX + what)

    # The shell runs on and the menu bar's keys still work: Ctrl+Q quits.
    # By then every answer of the portal has come in, and it said so once.
    assert shell.alive()
    assert len(shortcut_warnings(shell)) == 1, shell.log_text()
    assert "the desktop portal bound" not in shell.log_text()
    shell.send_keys("ctrl+q", window=main)
    assert shell.wait_exit() == 0
    assert len(shortcut_warnings(shell)) == 1, shell.log_text()
    if "create" not in args:
        assert len(portal.bind_calls()) == 1, portal.lines()
