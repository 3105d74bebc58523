"""Printing the page: window.print() and Ctrl+P show GTK's print dialog, and
a page waiting for that dialog is not taken for a stuck page."""

from __future__ import annotations

import time

import pytest

from harness import WINDOW_TIMEOUT, Shell, wait_for, wait_for_focused_main

pytestmark = pytest.mark.filterwarnings("ignore::DeprecationWarning")

# A page not answering for a second would be prompted about.
QUICK_PINGS = {"TARN_TEST_PING_INTERVAL_MS": "500", "TARN_TEST_PING_GRACE_MS": "1000"}
NOT_RESPONDING = "Tarn is not responding"


def visible_windows_named(shell: Shell, pattern: str) -> list[int]:
    r = shell.x11.run("xdotool", "search", "--all", "--onlyvisible", "--pid", str(shell.pid),
                      "--name", pattern, check=False)
    return [int(w) for w in r.stdout.split()]


def print_dialogs(shell: Shell) -> list[int]:
    return visible_windows_named(shell, "^Print$")


def wait_for_print_dialog(shell: Shell) -> int:
    return wait_for(lambda: (print_dialogs(shell) or [None])[0], WINDOW_TIMEOUT,
                    "the print dialog", interval=0.25)


def close_print_dialog(shell: Shell, dialog: int) -> None:
    shell.send_keys("Escape", window=dialog)
    wait_for(lambda: not print_dialogs(shell), WINDOW_TIMEOUT, "the print dialog to close")


def recovery_warnings(shell: Shell) -> list[str]:
    return [r.message for r in shell.log_records()
            if r.target == "recovery" and r.level in ("WARN", "ERROR")]


def test_window_print_waits_for_its_dialog_without_the_not_responding_prompt(launch, pages):
    shell = launch(page="index.html", env=QUICK_PINGS)
    wait_for_focused_main(shell)
    # From a page with no request in flight: the engine defers a print asked for while the
    # document loads anything, and print() then returns at once (see the README).
    started = pages.run_script("window.tarnTest.whenIdle(function () { window.print();"
                               " window.tarnTest.report('print-returned'); });"
                               " return true;")
    assert started["ok"] is True, started
    dialog = wait_for_print_dialog(shell)

    # Twenty grace periods with the page held by the dialog: no prompt over it.
    time.sleep(20)
    assert dialog in print_dialogs(shell)
    assert not visible_windows_named(shell, NOT_RESPONDING)
    assert not recovery_warnings(shell), recovery_warnings(shell)
    assert not pages.reports("print-returned")

    # Escape cancels it and the page goes on: window.print() returns, and it answers again.
    close_print_dialog(shell, dialog)
    pages.wait_for_report("print-returned")
    assert pages.run_script("return 6 * 7;")["value"] == 42
    time.sleep(3)  # a few more grace periods: watched again, and answering
    assert not visible_windows_named(shell, NOT_RESPONDING)
    assert not recovery_warnings(shell), recovery_warnings(shell)


def test_ctrl_p_prints_a_page_that_leaves_the_key_alone(launch, pages):
    shell = launch(page="index.html", env=QUICK_PINGS)
    main = wait_for_focused_main(shell)
    # The page sees the key first.
    seen = pages.run_script("window.addEventListener('keydown', function (event) {"
                            "  if (event.ctrlKey && event.key === 'p')"
                            "    window.tarnTest.report('page-saw-ctrl-p'); });"
                            "return true;")
    assert seen["ok"] is True, seen
    shell.send_keys("ctrl+p", window=main)
    pages.wait_for_report("page-saw-ctrl-p")
    dialog = wait_for_print_dialog(shell)
    close_print_dialog(shell, dialog)
    assert pages.run_script("return 6 * 7;")["value"] == 42
    assert not recovery_warnings(shell), recovery_warnings(shell)


def test_a_page_that_prevents_ctrl_p_keeps_it(launch, pages):
    shell = launch(page="index.html", env=QUICK_PINGS)
    main = wait_for_focused_main(shell)
    taken = pages.run_script(
        "window.addEventListener('keydown', function (event) {"
        "  if (event.ctrlKey && event.key === 'p') {"
        "    event.preventDefault(); window.tarnTest.report('page-took-ctrl-p'); } });"
        "return true;")
    assert taken["ok"] is True, taken
    shell.send_keys("ctrl+p", window=main)
    pages.wait_for_report("page-took-ctrl-p")
    time.sleep(2)  # the key comes back to the shell within a frame when the page leaves it
    assert not print_dialogs(shell)
