"""The platform services the page uses through its grants, seen from outside:
notifications on the session bus, URLs handed to the default application,
native dialogs driven with xdotool, and window state across restarts."""

from __future__ import annotations

import json
import os
import queue
import re
import stat
import subprocess
import sys
import threading
from pathlib import Path
from typing import Optional

import pytest

from harness import (MAIN, REPO_ROOT, TEST_IDENTIFIER, WINDOW_TIMEOUT, Geometry, HarnessError,
                     Shell, accessible_find, click, menu_bar, menu_items, wait_for,
                     wait_for_focused_main)

pytestmark = pytest.mark.filterwarnings("ignore::DeprecationWarning")  # pyatspi's own calls

HERE = Path(__file__).resolve().parent
STATE_FILE = Path(TEST_IDENTIFIER) / ".window-state.json"


def artifact(name: str) -> Path:
    base = Path(os.environ.get("TARN_E2E_ARTIFACTS") or REPO_ROOT / "build" / "e2e-artifacts")
    base.mkdir(parents=True, exist_ok=True)
    return base / name


# --------------------------------------------------------------------------
# notifications
# --------------------------------------------------------------------------

class BusStandIn:
    """A stand-in service (a script of tests/e2e) on the session's bus: it prints one JSON
    record a line, {"ready": true} first, and takes commands on its standard input."""

    def __init__(self, script: str, env: dict[str, str], what: str, args: tuple[str, ...] = ()):
        self.what = what
        self.proc = subprocess.Popen(["/usr/bin/python3", str(HERE / script), *args], env=env,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.lines: queue.Queue = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        first = self.next_record()
        if first != {"ready": True}:
            raise HarnessError(f"{what} did not take its name: {first}")

    def _read(self) -> None:
        for line in self.proc.stdout:
            self.lines.put(json.loads(line))

    def next_record(self, timeout: float = WINDOW_TIMEOUT) -> dict:
        try:
            return self.lines.get(timeout=timeout)
        except queue.Empty:
            raise HarnessError(f"{self.what} heard nothing")

    def send(self, command: str) -> None:
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()

    def stop(self) -> None:
        self.proc.stdin.close()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


class NotificationServer(BusStandIn):
    """tests/e2e/notification_server.py on the session's bus."""

    def __init__(self, env: dict[str, str], capabilities: Optional[list[str]] = None):
        super().__init__("notification_server.py", env, "the notification server",
                         (",".join(capabilities),) if capabilities else ())

    def click(self, notification_id: int) -> None:
        self.send(f"click {notification_id}")

    def choose(self, notification_id: int, key: str) -> None:
        """The user chooses the action `key` of a notification."""
        self.send(f"action {notification_id} {key}")


def test_a_notification_reaches_the_server_and_its_click_brings_main_back(launch, pages, xsession):
    shell = launch(page="index.html")
    main = wait_for_focused_main(shell)

    # No notification server on the bus yet: nothing to grant.
    assert pages.invoke("plugin:notification|permission_state")["value"] == "denied"
    refused = pages.invoke("plugin:notification|notify", {"options": {"title": "x"}})
    assert refused["ok"] is False and refused["error"].startswith("the notification was not shown")

    server = NotificationServer(xsession.env)
    try:
        assert pages.invoke("plugin:notification|is_permission_granted")["value"] is True
        assert pages.invoke("plugin:notification|request_permission")["value"] == "granted"
        reply = pages.invoke("plugin:notification|notify",
                             {"options": {"title": "Job 42 finished",
                                          "body": "Ready for invoicing"}})
        assert reply["ok"] is True, reply
        note = server.next_record()
        assert (note["method"], note["summary"], note["body"]) == \
            ("Notify", "Job 42 finished", "Ready for invoicing")
        assert note["app_name"] == "Tarn"
        assert note["app_icon"] == TEST_IDENTIFIER
        assert note["hints"]["desktop-entry"] == TEST_IDENTIFIER
        assert "default" in note["actions"][::2]

        # A click on it while main is hidden brings main back with the focus.
        assert pages.invoke("plugin:window|hide")["ok"] is True
        shell.wait_unmapped(main)
        server.click(note["id"])
        shell.wait_for_window(MAIN, mapped=True)
        wait_for(lambda: shell.active_window() == main, WINDOW_TIMEOUT, "main to get the focus")
    finally:
        server.stop()


MARKUP_BODY = '<a href="https://evil.example/">\u2026</a> <img src="file:///etc/passwd"/>'
ESCAPED_BODY = ("&lt;a href=&quot;https://evil.example/&quot;&gt;\u2026&lt;/a&gt; "
                "&lt;img src=&quot;file:///etc/passwd&quot;/&gt;")
NOT_AN_ICON = "invalid args `icon` for command `notify`: expected an icon name or an image resource"


def notify(pages, **options) -> dict:
    return pages.invoke("plugin:notification|notify", {"options": options})


def test_a_page_s_markup_links_and_files_never_reach_the_desktop(launch, pages, xsession):
    """A server that reads markup gets the page's text escaped, asked for its
    capabilities once; a plain one that takes the name later gets the text as
    it is. Text is bounded; icons are names or the page's own images."""
    shell = launch(page="index.html")
    wait_for_focused_main(shell)

    server = NotificationServer(xsession.env, ["body", "body-markup", "body-hyperlinks",
                                               "body-images", "actions"])
    try:
        for title in ("<b>first</b>", "<b>second</b>"):
            reply = notify(pages, title=title, body=MARKUP_BODY)
            assert reply["ok"] is True, reply
            note = server.next_record()
            # The summary is plain text for every server: it goes as it is.
            assert (note["summary"], note["body"]) == (title, ESCAPED_BODY)
            assert note["capabilities_asked"] == 1, "capabilities are asked once and kept"

        for icon in ("/etc/passwd", "file:///etc/passwd", "../../etc/passwd"):
            refused = notify(pages, title="x", icon=icon)
            assert (refused["ok"], refused["error"]) == (False, NOT_AN_ICON), (icon, refused)

        reply = notify(pages, title="t" * 300, body="\u00e9" * 5000)
        assert reply["ok"] is True, reply
        note = server.next_record()
        assert note["summary"] == "t" * 255 + "\u2026"
        assert note["body"] == "\u00e9" * 4095 + "\u2026"

        pixels = [255, 0, 0, 255, 0, 0, 255, 128]
        made = pages.invoke("plugin:image|new", {"rgba": pixels, "width": 2, "height": 1})
        assert made["ok"] is True, made
        reply = notify(pages, title="with the page's image", icon=made["value"])
        assert reply["ok"] is True, reply
        note = server.next_record()
        assert note["hints"]["image-data"] == [2, 1, 8, True, 8, 4, pixels]
        assert note["app_icon"] == TEST_IDENTIFIER
    finally:
        server.stop()

    plain = NotificationServer(xsession.env)
    try:
        reply = notify(pages, title="plain", body=MARKUP_BODY)
        assert reply["ok"] is True, reply
        note = plain.next_record()
        assert note["body"] == MARKUP_BODY, "a plain-text server shows the text as written"
        assert note["capabilities_asked"] == 1, "the new server's capabilities were asked"
    finally:
        plain.stop()


# --------------------------------------------------------------------------
# the opener
# --------------------------------------------------------------------------

def stand_in_handler(base: Path) -> tuple[dict[str, str], Path]:
    """A default application for web pages and text files that only writes
    down what it was given; returns the XDG folders that make it the default,
    and the file it writes to."""
    data, config = base / "data", base / "config"
    (data / "applications").mkdir(parents=True)
    config.mkdir(parents=True)
    opened = base / "opened.txt"
    script = base / "handler.sh"
    script.write_text(f'#!/bin/sh\nprintf "%s\\n" "$@" >> "{opened}"\n')
    script.chmod(0o755)
    (data / "applications" / "tarn-e2e-handler.desktop").write_text(
        "[Desktop Entry]\nType=Application\nName=Stand-in\n"
        f"Exec={script} %u\n"
        "MimeType=x-scheme-handler/http;x-scheme-handler/https;text/plain;\n")
    (config / "mimeapps.list").write_text(
        "[Default Applications]\n"
        "x-scheme-handler/http=tarn-e2e-handler.desktop\n"
        "x-scheme-handler/https=tarn-e2e-handler.desktop\n"
        "text/plain=tarn-e2e-handler.desktop\n")
    return {"XDG_DATA_HOME": str(data), "XDG_CONFIG_HOME": str(config)}, opened


def test_open_url_hands_web_pages_to_the_default_application_and_refuses_files(
        launch, pages, tmp_path):
    env, opened = stand_in_handler(tmp_path / "desktop")
    shell = launch(page="index.html", env=env)
    wait_for_focused_main(shell)

    for url in ("file:///etc/passwd", "FILE:///etc/passwd", " https://example.com/"):
        reply = pages.invoke("plugin:opener|open_url", {"url": url})
        assert (reply["ok"], reply.get("error")) == \
            (False, "URL not allowed by the opener scope"), url
    url = "https://docs.tarn.example/help?topic=invoices"
    reply = pages.invoke("plugin:opener|open_url", {"url": url})
    assert reply["ok"] is True, reply
    wait_for(lambda: opened.exists() and opened.read_text() == url + "\n", WINDOW_TIMEOUT,
             "the stand-in handler to get the URL")
    # The shell's own "open" follows the same rule.
    reply = pages.invoke("plugin:shell|open", {"path": "/etc/passwd"})
    assert reply["ok"] is False, reply
    assert opened.read_text() == url + "\n"


# --------------------------------------------------------------------------
# dialogs
# --------------------------------------------------------------------------

def window_named(shell: Shell, title: str) -> int:
    def find():
        for wid in shell.windows():
            if shell.x11.string_prop(wid, "_NET_WM_NAME") == title and shell.is_mapped(wid):
                return wid
        return None
    return wait_for(find, WINDOW_TIMEOUT, f"a window titled {title!r}")


def transient_for(shell: Shell, wid: int) -> int | None:
    value = shell.x11.prop(wid, "WM_TRANSIENT_FOR")
    return int(value.split("#")[-1].strip(), 16) if value else None


def click_button(shell: Shell, name: str) -> None:
    """Click the button with the pointer, where accessibility says it is."""
    import pyatspi
    app = shell.accessible()
    button = wait_for(lambda: next(iter(accessible_find(app, "push button", name)), None),
                      WINDOW_TIMEOUT, f"a button {name!r}")
    box = button.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    shell.x11.run("xdotool", "mousemove", "--sync", str(box.x + box.width // 2),
                  str(box.y + box.height // 2), "click", "1")


def not_blank(image: Path) -> bool:
    spread = subprocess.run(["convert", str(image), "-format", "%[fx:standard_deviation]", "info:"],
                            capture_output=True, text=True, check=True).stdout
    return float(spread) > 0.01


def test_a_message_dialog_answers_with_the_button_clicked(launch, pages):
    shell = launch(page="index.html")
    main = wait_for_focused_main(shell)

    answer = pages.invoke_later("plugin:dialog|message",
                                {"message": "Delete job 42? This cannot be undone.",
                                 "title": "Delete job", "kind": "warning", "buttons": "okCancel",
                                 "okLabel": "Delete", "cancelLabel": "Keep the job"})
    dialog = window_named(shell, "Delete job")
    assert transient_for(shell, dialog) == main
    shot = shell.screenshot(artifact("message-dialog.png"), dialog)
    assert not_blank(shot)
    click_button(shell, "Keep the job")
    reply = answer()
    assert (reply["ok"], reply["value"]) == (True, False), reply
    wait_for(lambda: not shell.x11.exists(dialog), WINDOW_TIMEOUT, "the dialog to go")

    answer = pages.invoke_later("plugin:dialog|message",
                                {"message": "Send the invoice now?", "title": "Send invoice",
                                 "buttons": "yesNo"})
    window_named(shell, "Send invoice")
    click_button(shell, "Yes")
    reply = answer()
    assert (reply["ok"], reply["value"]) == (True, True), reply


def test_an_open_dialog_answers_with_the_file_typed(launch, pages, tmp_path):
    chosen = tmp_path / "reports" / "march-jobs.csv"
    chosen.parent.mkdir()
    chosen.write_text("job,total\n42,120.00\n")
    shell = launch(page="index.html")
    wait_for_focused_main(shell)

    answer = pages.invoke_later("plugin:dialog|open",
                                {"options": {"title": "Attach a report",
                                             "defaultPath": str(tmp_path),
                                             "filters": [{"name": "Spreadsheets",
                                                          "extensions": ["csv"]}]}})
    dialog = window_named(shell, "Attach a report")
    shell.x11.activate(dialog)
    shell.send_keys("ctrl+l")
    shell.x11.type_text(str(chosen))
    shell.send_keys("Return")
    reply = answer()
    assert (reply["ok"], reply["value"]) == (True, str(chosen)), reply

    answer = pages.invoke_later("plugin:dialog|save", {"options": {"title": "Export jobs",
                                                                  "defaultPath": "jobs.csv"}})
    dialog = window_named(shell, "Export jobs")
    shell.send_keys("Escape", window=dialog)
    reply = answer()
    assert (reply["ok"], reply["value"]) == (True, None), reply


# --------------------------------------------------------------------------
# window state
# --------------------------------------------------------------------------

def read_state(path: Path) -> dict | None:
    try:
        return json.loads(path.read_text())
    except (OSError, ValueError):
        return None


def quit_shell(shell: Shell, main: int) -> None:
    shell.send_keys("ctrl+q", window=main)
    assert shell.wait_exit() == 0


def test_the_main_windows_size_and_position_survive_a_restart(launch, pages, tmp_path):
    config = tmp_path / "config"
    state = config / STATE_FILE
    shell = launch(page="index.html", env={"XDG_CONFIG_HOME": str(config)})
    main = wait_for_focused_main(shell)
    before = shell.geometry(main)
    # Kept once shown and settled, in the shell's own units (its frame and header bar are its
    # business), so only changes are compared here.
    kept = wait_for(lambda: (read_state(state) or {}).get(MAIN), WINDOW_TIMEOUT,
                    "main in the state file")
    shell.x11.run("xdotool", "windowsize", "--sync", str(main), "1000", "700")
    shell.x11.run("xdotool", "windowmove", "--sync", str(main), "150", "120")
    moved = shell.geometry(main)
    assert (moved.width, moved.height) == (1000, 700) and moved != before
    # Saved again once the window has settled.
    wait_for(lambda: all((read_state(state) or {}).get(MAIN, {}).get(key) != kept[key]
                         for key in ("x", "y", "width", "height")),
             WINDOW_TIMEOUT, "the new size and position in the state file")
    quit_shell(shell, main)

    shell = launch(page="index.html", env={"XDG_CONFIG_HOME": str(config)})
    main = wait_for_focused_main(shell)
    assert shell.geometry(main) == moved
    assert [r.first_line for r in shell.log_records() if r.level in ("WARN", "ERROR")] == []


@pytest.mark.wayland
def test_a_kept_size_and_maximized_state_come_back_and_a_position_stays_as_kept(
        launch, pages, tmp_path):
    """Under Wayland the compositor places windows and tells no client where: a kept position
    (from an X11 session) is neither applied nor overwritten there, while size and maximized
    state are kept as under X11, where the window is put back at its position."""
    config = tmp_path / "config"
    state = config / STATE_FILE
    state.parent.mkdir(parents=True)
    kept = {"x": 150, "y": 120, "width": 1000, "height": 700, "maximized": False,
            "fullscreen": False, "decorated": True, "visible": True}
    state.write_text(json.dumps({MAIN: kept}))
    env = {"XDG_CONFIG_HOME": str(config)}
    shell = launch(page="index.html", env=env)
    wait_for_focused_main(shell)
    pages.wait_for_report("loaded", page="/index.html")
    # The page spans the window's width.
    width = pages.run_script("return window.innerWidth;")
    assert width["ok"] is True and width["value"] == 1000, width

    assert pages.invoke("window_toggle_maximize").get("value") is True
    wait_for(lambda: pages.invoke("window_is_maximized").get("value") is True, WINDOW_TIMEOUT,
             "main to be maximized")
    click(menu_items(menu_bar(shell.accessible()))[("Tarn", "Quit Tarn")])
    assert shell.wait_exit() == 0
    saved = read_state(state)[MAIN]
    assert saved == {**kept, "maximized": True}, saved

    shell = launch(page="index.html", env=env)
    wait_for_focused_main(shell)
    wait_for(lambda: pages.invoke("window_is_maximized").get("value") is True, WINDOW_TIMEOUT,
             "main to come back maximized")
    assert [r.first_line for r in shell.log_records() if r.level == "ERROR"] == []


def work_area(shell: Shell) -> tuple[int, int, int, int]:
    """The first desktop's work area as the window manager publishes it, the whole screen when
    it does not."""
    published = shell.x11.prop(None, "_NET_WORKAREA")
    if published:
        x, y, width, height = (int(n) for n in re.findall(r"\d+", published)[:4])
        return x, y, width, height
    return (0, 0, *shell.x11.screen_size())


def inside(g: Geometry, area: tuple[int, int, int, int]) -> bool:
    x, y, width, height = area
    return x <= g.x and y <= g.y and g.x + g.width <= x + width and g.y + g.height <= y + height


def test_a_kept_window_larger_than_the_screen_comes_back_inside_it(launch, pages, tmp_path):
    """Kept on a larger screen, or before the scale factor doubled: the window comes back
    within the work area, and so does one that the page restores after it grew past the screen
    again (as a monitor that went away leaves it), its header bar and border included."""
    config = tmp_path / "config"
    state = config / STATE_FILE
    state.parent.mkdir(parents=True)
    kept = {"x": 300, "y": 200, "width": 2600, "height": 1500, "maximized": False,
            "fullscreen": False, "decorated": True, "visible": True}
    state.write_text(json.dumps({MAIN: kept}))
    shell = launch(page="index.html", env={"XDG_CONFIG_HOME": str(config)})
    main = wait_for_focused_main(shell)
    area = work_area(shell)
    seen = []
    wait_for(lambda: seen.append(shell.geometry(main)) or inside(seen[-1], area), WINDOW_TIMEOUT,
             f"main inside the work area {area}")

    shell.x11.run("xdotool", "windowsize", "--sync", str(main), "2600", "1500")
    shell.x11.run("xdotool", "windowmove", "--sync", str(main), "300", "200")
    assert not inside(shell.geometry(main), area), "the window manager kept it inside itself"
    wait_for(lambda: (read_state(state) or {}).get(MAIN, {}).get("width", 0) > area[2],
             WINDOW_TIMEOUT, "the oversized window in the state file")
    reply = pages.invoke("plugin:window-state|restore_state", {"label": MAIN, "flags": 1 | 2})
    assert reply["ok"] is True, reply
    wait_for(lambda: seen.append(shell.geometry(main)) or seen[-1] == Geometry(*area),
             WINDOW_TIMEOUT, f"main to fill the work area {area}, no more")
    assert [r.first_line for r in shell.log_records() if r.level in ("WARN", "ERROR")] == []


def test_a_fifo_in_place_of_the_state_file_never_holds_up_start_up(launch, pages, tmp_path):
    """Nobody writes to the FIFO: reading it the plain way would wait for ever."""
    config = tmp_path / "config"
    state = config / STATE_FILE
    state.parent.mkdir(parents=True)
    os.mkfifo(state)
    shell = launch(page="index.html", env={"XDG_CONFIG_HOME": str(config)})
    main = wait_for_focused_main(shell)
    warnings = [r for r in shell.log_records() if r.level in ("WARN", "ERROR")]
    assert [(r.level, r.message) for r in warnings] == \
        [("WARN", f"window state ignored: {state}: not a regular file")], shell.log_text()
    quit_shell(shell, main)
    assert stat.S_ISREG(os.lstat(state).st_mode), "the FIFO is replaced at the next save"
    assert MAIN in read_state(state)


def test_a_corrupt_state_file_leaves_the_shell_starting_normally(launch, pages, tmp_path):
    config = tmp_path / "config"
    state = config / STATE_FILE
    state.parent.mkdir(parents=True)
    state.write_bytes(b'{"main": {"x": 1e999, "width": "wide"\x00\xff')
    shell = launch(page="index.html", env={"XDG_CONFIG_HOME": str(config)})
    main = wait_for_focused_main(shell)
    warnings = [r for r in shell.log_records() if r.level in ("WARN", "ERROR")]
    assert len(warnings) == 1 and warnings[0].level == "WARN", shell.log_text()
    assert warnings[0].message.startswith(f"window state ignored: {state}: ")
    quit_shell(shell, main)
    assert MAIN in read_state(state), state.read_bytes()
