"""The page bridge as the web application uses it: the handover to "main",
the window commands, the show shortcuts and who may call the shell at all."""

from __future__ import annotations

import re
import subprocess
import time

import pytest

from harness import (FRONTEND_PORT, MAIN, SPLASH, WINDOW_TIMEOUT, Shell, click,
                     menu_bar, menu_items, wait_for)

pytestmark = pytest.mark.filterwarnings("ignore::DeprecationWarning")  # pyatspi's own calls

FALLBACK_MESSAGE = ("Splash \u2192 main swap fell back to timeout "
                    "(frontend did not invoke frontend_ready within 4s)")
FALLBACK_LINE_RE = re.compile(
    r"^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[tarn_desktop_lib\]\[WARN\] "
    + re.escape(FALLBACK_MESSAGE) + "$")
START_MESSAGE = "Tarn desktop started \u2014 version 1.0.1"
# The fallback out of the way: whatever hands over is the page's frontend_ready.
NO_FALLBACK = {"TARN_TEST_SPLASH_FALLBACK_MS": "600000"}
# Quiet time in which something must not happen.
SETTLE_S = 2.0


def handed_over_to_main(shell: Shell) -> int:
    """Wait for the end state of the handover: the splash destroyed, main
    mapped and focused, and nothing else of the shell on screen."""
    main = shell.wait_for_window(MAIN, mapped=True)
    shell.wait_window_gone(SPLASH)
    wait_for(lambda: shell.active_window() == main, WINDOW_TIMEOUT, "main to get the focus")
    assert shell.shown_roles() == [MAIN]
    return main


# What GTK and GDK print on standard error when something of the shell's misuses them.
TOOLKIT_COMPLAINT = re.compile(r"\b(Gtk|Gdk|GLib|GLib-GObject|Atk|WebKit)-(WARNING|CRITICAL)\b")
# The one warning a session without X11 and without the desktop portal gives at every start.
NO_SHORTCUTS = "system-wide shortcuts are not available: this session has no X11 display"
# Under Wayland the sandboxed web process's GDK reads its settings from the desktop portal, as
# any sandboxed application does; this session has no portal. The shell's own settings (theme,
# fonts, scale) reach the web process through the engine all the same.
NO_PORTAL_SETTINGS = re.compile(r".*Gdk-WARNING \*\*: .*Failed to read portal settings: .*\n?")


def start_lines(shell: Shell) -> list:
    return [r for r in shell.log_records() if r.message == START_MESSAGE]


@pytest.mark.wayland
def test_frontend_ready_hands_over_at_once(launch, pages, session_kind):
    shell = launch(page="index.html", env=NO_FALLBACK)
    ready = pages.wait_for_report("result", page="/index.html",
                                  where=lambda r: r.get("command") == "frontend_ready")
    assert ready["ok"] is True and ready["value"] is None, ready
    main = handed_over_to_main(shell)

    # A while later: no warning, and the handover was not done a second time
    # (main is the same, still shown and focused).
    time.sleep(SETTLE_S)
    records = shell.log_records()
    expected = [("WARN", NO_SHORTCUTS)] if session_kind == "wayland" else []
    assert [(r.level, r.message) for r in records if r.level in ("WARN", "ERROR")] == expected, \
        shell.log_text()
    stderr = shell.stderr_text()
    if session_kind == "wayland":
        stderr = NO_PORTAL_SETTINGS.sub("", stderr)
    assert not TOOLKIT_COMPLAINT.search(stderr), stderr
    assert FALLBACK_MESSAGE not in shell.log_text()
    assert shell.window(MAIN) == main and shell.is_mapped(main)
    assert shell.window(SPLASH) is None
    assert shell.active_window() == main
    assert len(start_lines(shell)) == 1, shell.log_text()
    # The page was loaded once: showing main did not reload it.
    assert len(pages.reports("loaded", page="/index.html")) == 1


def test_silent_page_gets_the_fallback_handover(launch, pages):
    shell = launch(page="silent.html")
    splash = shell.wait_for_window(SPLASH, mapped=True)

    # Watch closely for the start line and for main coming up.
    started_at = handover_at = None
    deadline = time.monotonic() + WINDOW_TIMEOUT
    while handover_at is None:
        assert time.monotonic() < deadline, (
            f"no handover within {WINDOW_TIMEOUT:.0f}s; log:\n{shell.log_text()}")
        now = time.monotonic()
        if started_at is None and START_MESSAGE in shell.log_text():
            started_at = now
        main = shell.window(MAIN)
        if main is not None and shell.is_mapped(main):
            handover_at = now
        time.sleep(0.05)
    assert started_at is not None, "main came up before the start line was logged"
    assert 3.0 <= handover_at - started_at <= 9.0, (
        f"handover {handover_at - started_at:.1f}s after the start line, expected about 4s")

    main = handed_over_to_main(shell)
    assert not shell.x11.exists(splash)
    lines = [line for line in shell.log_text().splitlines() if FALLBACK_MESSAGE in line]
    assert len(lines) == 1, shell.log_text()
    assert FALLBACK_LINE_RE.match(lines[0]), lines[0]
    # The page never asked for anything; it is the one shown.
    assert pages.reports("result") == []
    assert pages.wait_for_report("loaded", page="/index.html")["bridge"] == "object"
    assert len(start_lines(shell)) == 1, shell.log_text()


# (command, args, expected report fields)
FRESH_SHELL_REPLIES = [
    ("get_pending_deep_link", None, {"ok": True, "value": None, "valueType": "object"}),
    ("window_is_maximized", None, {"ok": True, "value": False}),
    ("x", None, {"ok": False, "error": "Command x not found"}),
    ("window_maximise", None, {"ok": False, "error": "Command window_maximise not found"}),
    ("set_menu_state", {"payload": {"logged_in": "yes"}},
     {"ok": False, "error": "invalid args `payload` for command `set_menu_state`: "
                            "invalid type: string \"yes\", expected a boolean"}),
]


@pytest.mark.wayland
def test_replies_of_a_fresh_shell(launch, pages):
    shell = launch(page="index.html")
    handed_over_to_main(shell)
    mismatches = []
    for command, args, expected in FRESH_SHELL_REPLIES:
        reply = pages.invoke(command, args)
        got = {key: reply.get(key) for key in expected}
        if got != expected:
            mismatches.append((command, got, expected))
    assert mismatches == []


MAXIMIZED = {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}


def test_toggle_maximize_maximizes_then_restores(launch, pages):
    shell = launch(page="index.html")
    main = handed_over_to_main(shell)
    screen_w, screen_h = shell.x11.screen_size()
    normal = shell.geometry(main)
    assert not MAXIMIZED & shell.net_wm_state(main)
    assert normal.width < screen_w, "main should not start as wide as the screen"

    reply = pages.invoke("window_toggle_maximize")
    assert reply["ok"] is True and reply["value"] is True, reply
    wait_for(lambda: MAXIMIZED <= shell.net_wm_state(main), WINDOW_TIMEOUT,
             "main to be maximized")
    wait_for(lambda: shell.geometry(main).width >= screen_w - 20, WINDOW_TIMEOUT,
             "main to span the screen")
    wait_for(lambda: pages.invoke("window_is_maximized").get("value") is True,
             WINDOW_TIMEOUT, "window_is_maximized to say true")

    reply = pages.invoke("window_toggle_maximize")
    assert reply["ok"] is True and reply["value"] is False, reply
    wait_for(lambda: not MAXIMIZED & shell.net_wm_state(main), WINDOW_TIMEOUT,
             "main to be restored")
    wait_for(lambda: (shell.geometry(main).width, shell.geometry(main).height)
             == (normal.width, normal.height), WINDOW_TIMEOUT,
             f"main back at its size {normal.width}x{normal.height}")
    reply = pages.invoke("window_is_maximized")
    assert reply["ok"] is True and reply["value"] is False, reply


@pytest.mark.parametrize("keys", ["super+shift+o", "ctrl+shift+o"])
def test_show_shortcut_shows_and_focuses_main(launch, pages, keys):
    shell = launch(page="index.html")
    main = handed_over_to_main(shell)

    # Hidden by the page: the shortcut shows it again.
    reply = pages.invoke("window_close")
    assert reply["ok"] is True and reply["value"] is None, reply
    shell.wait_unmapped(main)
    assert shell.x11.exists(main), "window_close should hide main, not destroy it"
    time.sleep(0.5)
    assert not shell.is_mapped(main)

    # Sent to whatever has the focus; the shell grabs the combination.
    shell.x11.run("xdotool", "key", "--clearmodifiers", keys)
    wait_for(lambda: shell.is_mapped(main), WINDOW_TIMEOUT, f"{keys} to show main")
    wait_for(lambda: shell.active_window() == main, WINDOW_TIMEOUT, f"{keys} to focus main")
    assert shell.window(MAIN) == main
    # The same page, alive all along: hidden and shown, never reloaded.
    assert len(pages.reports("loaded", page="/index.html")) == 1

    # Shown but behind another application's window: the shortcut brings
    # main to the front and gives it the focus.
    other = subprocess.Popen(["xmessage", "-name", "tarn-e2e-other", "-center",
                              "another application"], env=shell.x11.env,
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    try:
        wait_for(lambda: shell.active_window() not in (None, main), WINDOW_TIMEOUT,
                 "the other window to take the focus")
        assert shell.is_mapped(main)
        shell.x11.run("xdotool", "key", "--clearmodifiers", keys)
        wait_for(lambda: shell.active_window() == main, WINDOW_TIMEOUT,
                 f"{keys} to focus main again")
    finally:
        other.terminate()
        other.wait(timeout=10)


def test_show_shortcuts_on_punctuation_keys_are_grabbed(launch, pages):
    """Every key the accelerator grammar names is a key the shell can grab
    for the whole desktop: "," and "=" are taken at their word, not
    refused when grabbed because X calls them "comma" and "equal"."""
    shell = launch(page="index.html",
                   env={"TARN_TEST_SHOW_SHORTCUTS": "Ctrl+Alt+, Ctrl+Alt+="})
    main = handed_over_to_main(shell)
    for keys in ("ctrl+alt+comma", "ctrl+alt+equal"):
        reply = pages.invoke("window_close")
        assert reply["ok"] is True and reply["value"] is None, reply
        shell.wait_unmapped(main)
        shell.x11.run("xdotool", "key", "--clearmodifiers", keys)
        wait_for(lambda: shell.is_mapped(main), WINDOW_TIMEOUT, f"{keys} to show main")
        wait_for(lambda: shell.active_window() == main, WINDOW_TIMEOUT, f"{keys} to focus main")
    assert "cannot register the shortcut" not in shell.log_text()


FOREIGN_ORIGIN = f"http://localhost:{FRONTEND_PORT}"
FOREIGN_PAGE = "/foreign.html"

def test_page_of_another_origin_is_refused(launch, pages):
    """http://localhost:47310 serves the very same files as the frontend
    origin http://127.0.0.1:47310, but is another origin: even where the
    build lets windows go there, its documents get no bridge and no events."""
    pages.serve(FOREIGN_PAGE, "silent.html")
    shell = launch(page="index.html", env={"TARN_TEST_EXTRA_NAVIGATION_ORIGIN": FOREIGN_ORIGIN})
    main = handed_over_to_main(shell)
    help_item = menu_items(menu_bar(shell.accessible()))[("Help", "Keyboard Shortcuts")]

    # On the frontend origin the menu action reaches the page.
    click(help_item)
    event = pages.wait_for_report("event", page="/index.html")
    assert (event["event"], event["payload"]) == ("menu:action", "help_keyboard"), event

    pages.run_script(f"setTimeout(function () {{ location.href = "
                     f"'{FOREIGN_ORIGIN}{FOREIGN_PAGE}'; }}, 50); return true;")
    loaded = pages.wait_for_report("loaded", page=FOREIGN_PAGE)
    assert loaded["origin"] == FOREIGN_ORIGIN, loaded
    assert loaded["bridge"] == "undefined", "a document of another origin got the bridge"
    assert shell.is_mapped(main)

    # Events are not delivered to it.
    click(help_item)
    time.sleep(SETTLE_S)
    assert pages.reports("event", page=FOREIGN_PAGE) == []
    assert len(pages.reports("event")) == 1
