"""Web-standard permissions, as the application's page and a widget of
another origin inside it meet them: notifications granted and shown by the
desktop's notification server, the location prompt asked once and its
answer kept across a restart, and nothing for the widget."""

from __future__ import annotations

import json
from pathlib import Path

import pytest

from harness import MAIN, TEST_IDENTIFIER, WINDOW_TIMEOUT, Shell, accessible_find, wait_for, \
    wait_for_focused_main
from test_page_services import NotificationServer, artifact, click_button, not_blank, \
    quit_shell, transient_for

pytestmark = pytest.mark.filterwarnings("ignore::DeprecationWarning")  # pyatspi's own calls

ANSWERS_FILE = Path(TEST_IDENTIFIER) / "permissions.json"
APP_ORIGIN = "http://127.0.0.1:47310"
WIDGET_ORIGIN = "http://127.0.0.1:47313"

# The page's view of a location request: the error code it ends with. Without a location
# service on the test machine an allowed request ends with POSITION_UNAVAILABLE (2); a refused
# one with PERMISSION_DENIED (1).
LOCATE = """
return new Promise(function (resolve) {
  navigator.geolocation.getCurrentPosition(function () { resolve(0); },
                                           function (e) { resolve(e.code); },
                                           { timeout: 15000 });
});
"""
PERMISSION_DENIED, POSITION_UNAVAILABLE = 1, 2


def prompts(shell: Shell, main: int) -> list[int]:
    """The shell's mapped windows that stand over main: its prompts."""
    return [wid for wid in shell.windows()
            if wid != main and shell.is_mapped(wid) and transient_for(shell, wid) == main]


def wait_for_prompt(shell: Shell, main: int) -> int:
    return wait_for(lambda: next(iter(prompts(shell, main)), None), WINDOW_TIMEOUT,
                    "a prompt over main")


def test_the_applications_notifications_are_granted_and_reach_the_desktop(
        launch, pages, xsession):
    shell = launch(page="index.html")
    main = wait_for_focused_main(shell)
    server = NotificationServer(xsession.env)
    try:
        state = pages.run_script("return Notification.permission;")
        assert state == {**state, "ok": True, "value": "granted"}, state
        # Asked as pages ask, by promise and by the older callback: granted, without a prompt.
        asked = pages.run_script(
            "return Notification.requestPermission().then(function (promised) {"
            "  return new Promise(function (done) {"
            "    Notification.requestPermission(function (called) {"
            "      done([promised, called]); }); }); });", timeout=20)
        assert asked == {**asked, "ok": True, "value": ["granted", "granted"]}, asked

        made = pages.run_script(
            "window.kept = new Notification('Job 7 assigned', {body: 'Kim, 14:00, Elm St 4'});"
            "return true;")
        assert made["ok"] is True, made
        note = server.next_record()
        assert (note["method"], note["summary"], note["body"]) == \
            ("Notify", "Job 7 assigned", "Kim, 14:00, Elm St 4")
        assert note["app_name"] == "Tarn"
        assert note["app_icon"] == TEST_IDENTIFIER
        assert note["hints"]["desktop-entry"] == TEST_IDENTIFIER

        # Its click brings a hidden main back with the focus, as the shell's own do.
        assert pages.invoke("plugin:window|hide")["ok"] is True
        shell.wait_unmapped(main)
        server.click(note["id"])
        shell.wait_for_window(MAIN, mapped=True)
        wait_for(lambda: shell.active_window() == main, WINDOW_TIMEOUT, "main to get the focus")
    finally:
        server.stop()
    assert prompts(shell, main) == []


def test_a_widget_of_another_origin_gets_nothing(launch, pages, xsession, widget_origin):
    server = NotificationServer(xsession.env)
    try:
        shell = launch(page="permissions/app.html")
        main = wait_for_focused_main(shell)
        report = pages.wait_for_report("frame", timeout=30)
        assert report["origin"] == WIDGET_ORIGIN, report
        assert report["requested"] == "denied" and report["after"] != "granted", report
        assert report["geolocation"] == PERMISSION_DENIED, report
        assert prompts(shell, main) == []

        # The application's own page still has its notifications, and only its own reach the
        # desktop.
        state = pages.run_script("return Notification.permission;")
        assert state["value"] == "granted", state
        pages.run_script("new Notification('From the application'); return true;")
        note = server.next_record()
        assert note["summary"] == "From the application", note
        assert server.lines.empty(), server.lines.queue
    finally:
        server.stop()


@pytest.mark.parametrize("button,code", [("Allow", POSITION_UNAVAILABLE),
                                         ("Don't Allow", PERMISSION_DENIED)])
def test_the_location_prompt_is_asked_once_and_remembered_across_a_restart(
        launch, pages, tmp_path, button, code):
    config = tmp_path / "config"
    answers = config / ANSWERS_FILE
    shell = launch(page="index.html", env={"XDG_CONFIG_HOME": str(config)})
    main = wait_for_focused_main(shell)

    located = pages.run_script_later(LOCATE)
    prompt = wait_for_prompt(shell, main)
    shot = shell.screenshot(artifact(f"location-prompt-{code}.png"), prompt)
    assert not_blank(shot)
    question = accessible_find(shell.accessible(), "label", "Tarn wants to use your location")
    assert question, "the prompt names the application and what it wants"
    click_button(shell, button)
    reply = located(timeout=30)
    assert (reply["ok"], reply["value"]) == (True, code), reply
    wait_for(lambda: not prompts(shell, main), WINDOW_TIMEOUT, "the prompt to go")
    assert json.loads(answers.read_text()) == \
        {APP_ORIGIN: {"geolocation": "allow" if button == "Allow" else "deny"}}

    # Asked again, in this run and after a restart: answered without a prompt.
    reply = pages.run_script(LOCATE, timeout=30)
    assert (reply["ok"], reply["value"]) == (True, code), reply
    assert prompts(shell, main) == []
    quit_shell(shell, main)

    shell = launch(page="index.html", env={"XDG_CONFIG_HOME": str(config)})
    main = wait_for_focused_main(shell)
    reply = pages.run_script(LOCATE, timeout=30)
    assert (reply["ok"], reply["value"]) == (True, code), reply
    assert prompts(shell, main) == []
    assert [r.first_line for r in shell.log_records() if r.level in ("WARN", "ERROR")] == []


def test_a_frame_the_page_lets_ask_for_the_location_is_named_in_the_prompt(
        launch, pages, tmp_path, widget_origin):
    """The engine does not say which frame asks; a map widget the page lets use the location
    (allow="geolocation") is named in the prompt, and the answer is the page's."""
    config = tmp_path / "config"
    shell = launch(page="permissions/delegated.html", env={"XDG_CONFIG_HOME": str(config)})
    main = shell.wait_for_window(MAIN, mapped=True)  # the prompt may take the focus first
    wait_for_prompt(shell, main)
    question = accessible_find(shell.accessible(), "label",
                               f"{WIDGET_ORIGIN} in Tarn wants to use your location")
    assert question, "the prompt names the widget's origin before the application"
    click_button(shell, "Don't Allow")
    report = pages.wait_for_report("frame", timeout=30)
    assert (report["origin"], report["code"]) == (WIDGET_ORIGIN, PERMISSION_DENIED), report
    assert json.loads((config / ANSWERS_FILE).read_text()) == \
        {APP_ORIGIN: {"geolocation": "deny"}}
