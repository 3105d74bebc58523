"""Quitting keeps what the user typed: Ctrl+Q and the menu's Quit give every
page its leave check first (the web's beforeunload). A page with unsaved work
gets the engine's leave-page dialog over it: "Stay on Page" (Escape) keeps the
process and the text, "Leave Page" (Return, its default) quits. A page with
nothing to lose quits at once. Closing a window the page opened asks the same
way. (The tray's Quit: test_tray.py.)"""

from __future__ import annotations

import time

import pytest

from harness import (WINDOW_TIMEOUT, click, menu_bar, menu_items,
                     type_into_form, wait_for, wait_for_focused_main, wait_for_leave_dialog)

pytestmark = pytest.mark.filterwarnings("ignore::DeprecationWarning")

ESTIMATE = "leaving/estimate.html"
APP = "windows/app.html"
POPUP_FORM = "/leaving/popup-form.html"
TEXT = "Roof repair 3 days"
SETTLE_S = 2.0


def quit_by(shell, how: str, window: int) -> None:
    if how == "ctrl+q":
        shell.send_keys("ctrl+q", window=window)
    else:
        click(menu_items(menu_bar(shell.accessible()))[("Tarn", "Quit Tarn")])


@pytest.mark.parametrize("how", ["ctrl+q", "menu"])
def test_quit_with_unsaved_text_asks_and_stay_keeps_it(launch, pages, tmp_path, how):
    shell = launch(page=ESTIMATE)
    main = wait_for_focused_main(shell)
    type_into_form(shell, pages, main, TEXT)
    wait_for_leave_dialog(shell, main, tmp_path, shown=False)  # the form as its user sees it

    quit_by(shell, how, main)
    wait_for_leave_dialog(shell, main, tmp_path)
    assert pages.wait_for_report("beforeunload")["dirty"] is True
    time.sleep(SETTLE_S)
    assert shell.alive()

    shell.send_keys("Escape", window=main)  # "Stay on Page"
    wait_for_leave_dialog(shell, main, tmp_path, shown=False)
    time.sleep(SETTLE_S)
    assert shell.alive() and shell.is_mapped(main)
    kept = pages.run_script("return document.getElementById('notes').value;")
    assert kept["ok"] is True and kept["value"] == TEXT, kept

    quit_by(shell, how, main)
    wait_for_leave_dialog(shell, main, tmp_path)
    shell.send_keys("Return", window=main)  # "Leave Page"
    assert shell.wait_exit() == 0


def test_a_page_without_unsaved_work_quits_at_once(launch, pages):
    shell = launch(page=ESTIMATE)
    main = wait_for_focused_main(shell)
    shell.send_keys("ctrl+q", window=main)
    assert shell.wait_exit() == 0
    assert pages.wait_for_report("beforeunload")["dirty"] is False


def open_popup_form(shell, pages, main) -> int:
    """Opens the form in a window of its own from a click, as the application does."""
    armed = pages.run_script(f"return arm('open', {POPUP_FORM!r});")
    assert armed["ok"] is True, armed
    g = shell.geometry(main)
    shell.x11.run("xdotool", "mousemove", "--window", str(main), str(g.width // 2),
                  str(g.height // 2), "click", "1")
    popup = shell.wait_for_window("popup-1", mapped=True)
    wait_for(lambda: shell.active_window() == popup, WINDOW_TIMEOUT, "the form's window to focus")
    return popup


def test_closing_a_pages_window_with_unsaved_text_asks(launch, pages, tmp_path):
    shell = launch(page=APP)
    main = wait_for_focused_main(shell)
    popup = open_popup_form(shell, pages, main)
    type_into_form(shell, pages, popup, TEXT, page=POPUP_FORM)

    shell.close_request(popup)
    wait_for_leave_dialog(shell, popup, tmp_path)
    shell.send_keys("Escape", window=popup)  # "Stay on Page"
    wait_for_leave_dialog(shell, popup, tmp_path, shown=False)
    time.sleep(SETTLE_S)
    assert shell.is_mapped(popup)
    kept = pages.run_script("return document.getElementById('notes').value;", page=POPUP_FORM)
    assert kept["ok"] is True and kept["value"] == TEXT, kept

    shell.close_request(popup)
    wait_for_leave_dialog(shell, popup, tmp_path)
    shell.send_keys("Return", window=popup)  # "Leave Page"
    shell.wait_window_gone("popup-1")
    time.sleep(SETTLE_S)
    assert shell.alive() and shell.is_mapped(main)


def test_quit_from_a_pages_window_asks_its_dirty_form(launch, pages, tmp_path):
    shell = launch(page=APP)
    main = wait_for_focused_main(shell)
    popup = open_popup_form(shell, pages, main)
    type_into_form(shell, pages, popup, TEXT, page=POPUP_FORM)

    shell.send_keys("ctrl+q", window=popup)
    wait_for_leave_dialog(shell, popup, tmp_path)
    shell.send_keys("Escape", window=popup)
    wait_for_leave_dialog(shell, popup, tmp_path, shown=False)
    time.sleep(SETTLE_S)
    assert shell.alive() and shell.is_mapped(popup) and shell.is_mapped(main)

    shell.send_keys("ctrl+q", window=popup)
    wait_for_leave_dialog(shell, popup, tmp_path)
    shell.send_keys("Return", window=popup)
    assert shell.wait_exit() == 0


def test_quit_while_a_pages_window_asks_already_waits_for_that_answer(launch, pages, tmp_path):
    # The form's window shares main's web process, which its dialog holds: the hang watch, which
    # pauses only for the window showing the dialog, is kept out of this test.
    shell = launch(page=APP, env={"TARN_TEST_PING_GRACE_MS": "120000"})
    main = wait_for_focused_main(shell)
    popup = open_popup_form(shell, pages, main)
    type_into_form(shell, pages, popup, TEXT, page=POPUP_FORM)
    shell.close_request(popup)
    wait_for_leave_dialog(shell, popup, tmp_path)

    # Quit from main while the form's dialog is up: its user's answer is the quit's too, for
    # however long the user takes.
    shell.send_keys("ctrl+q", window=main)
    time.sleep(7)  # longer than a page that neither answers nor asks is waited for
    assert shell.alive()
    assert shell.is_mapped(popup) and shell.is_mapped(main)
    wait_for_leave_dialog(shell, popup, tmp_path)
