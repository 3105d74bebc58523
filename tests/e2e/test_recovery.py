"""The shell when the application's server or the page's engine fails: the
offline page and its retries, web processes that crash, and a page stuck in a
loop. Serial: these tests stop and start the page server."""

from __future__ import annotations

import os
import re
import signal
import time
from contextlib import contextmanager
from pathlib import Path

import pytest

from harness import (MAIN, REPO_ROOT, WINDOW_TIMEOUT, Shell, accessible_find, click,
                     is_sensitive, menu_bar, menu_items, wait_for, wait_for_focused_main,
                     web_processes)

pytestmark = pytest.mark.filterwarnings("ignore::DeprecationWarning")  # pyatspi's own calls

MAIN_PAGE = "/index.html"
# Short waits so that a retry follows within a second; the real schedule is unit-tested.
FAST = {"TARN_TEST_RETRY_FIRST_MS": "500", "TARN_TEST_RETRY_MAX_MS": "1000"}
# A page is taken for stuck after this long without answering.
QUICK_PINGS = {"TARN_TEST_PING_INTERVAL_MS": "500", "TARN_TEST_PING_GRACE_MS": "2000"}
# Once the server answers again, the application is back within this.
BACK_S = 10.0

UNREACHABLE = "The application cannot be reached"
REACHABLE = "The application is reachable again"
CRASHED = re.compile(r"The web process of window `main` crashed")


def artifact(name: str) -> Path:
    base = Path(os.environ.get("TARN_E2E_ARTIFACTS") or REPO_ROOT / "build" / "e2e-artifacts")
    return base / "recovery" / name


@contextmanager
def server_down(pages):
    pages.stop()
    try:
        yield
    finally:
        if pages._server is None:
            pages.start()


def recovery_records(shell: Shell) -> list[tuple[str, str]]:
    return [(r.level, r.message) for r in shell.log_records() if r.target == "recovery"]


def loads(pages) -> int:
    return len(pages.reports("loaded", page=MAIN_PAGE))


def wait_for_loads(pages, count: int, timeout: float = WINDOW_TIMEOUT) -> None:
    wait_for(lambda: loads(pages) >= count, timeout, f"load {count} of the main page")


def page_button(shell: Shell, name: str):
    """A button of the page shown in main, as assistive technologies see it."""
    app = shell.accessible()
    return wait_for(lambda: next(iter(accessible_find(app, "push button", name)), None),
                    WINDOW_TIMEOUT, f"the button {name!r}", interval=0.25)


def kill_web_processes(shell: Shell) -> None:
    pids = wait_for(lambda: web_processes(shell), WINDOW_TIMEOUT, "the web process")
    for pid in pids:
        os.kill(pid, signal.SIGKILL)


def assert_one_episode(shell: Shell) -> None:
    records = recovery_records(shell)
    warns = [m for level, m in records if level == "WARN"]
    infos = [m for level, m in records if level == "INFO"]
    assert len(warns) == 1 and warns[0].startswith(UNREACHABLE), records
    assert len(infos) == 1 and infos[0].startswith(REACHABLE), records


@pytest.mark.wayland
def test_started_while_the_server_is_down(launch, pages):
    with server_down(pages):
        shell = launch(page="index.html", env=FAST)
        shell.wait_for_log(UNREACHABLE)
        # The splash hands over by its fallback: never only a splash.
        main = wait_for_focused_main(shell)
        page_button(shell, "Try again")
        shell.screenshot(artifact("offline-at-start.png"), main)
        assert loads(pages) == 0
    wait_for_loads(pages, 1, timeout=BACK_S)
    shell.wait_for_log(REACHABLE)
    assert shell.is_mapped(main)
    assert_one_episode(shell)


def test_server_gone_mid_session_and_back(launch, pages):
    shell = launch(page="index.html", env=FAST)
    main = wait_for_focused_main(shell)
    wait_for_loads(pages, 1)
    with server_down(pages):
        # The user reloads: nothing answers.
        click(menu_items(menu_bar(shell.accessible()))[("View", "Reload")])
        shell.wait_for_log(UNREACHABLE)
        page_button(shell, "Try again")
        shell.screenshot(artifact("offline-mid-session.png"), main)
    wait_for_loads(pages, 2, timeout=BACK_S)
    shell.wait_for_log(REACHABLE)
    assert_one_episode(shell)


GATED_ITEM = ("File", "New Job")


@pytest.mark.wayland
def test_crashed_web_process_comes_back_with_its_link_and_menu_state(launch, pages):
    shell = launch(page="index.html", env=FAST, args=["tarn://jobs/7"])
    wait_for_focused_main(shell)
    wait_for_loads(pages, 1)
    reply = pages.invoke("set_menu_state",
                         {"payload": {"logged_in": True, "permissions": ["jobs.create"]}})
    assert reply["ok"] is True, reply
    items = menu_items(menu_bar(shell.accessible()))
    wait_for(lambda: is_sensitive(items[GATED_ITEM]), 10.0, "New Job to be enabled")

    kill_web_processes(shell)
    wait_for_loads(pages, 2)
    shell.wait_for_log(CRASHED)
    # The reloaded page finds what a fresh page would: the parked link, the menu as it was.
    taken = pages.invoke("get_pending_deep_link")
    assert taken["ok"] is True and taken["value"] == "tarn://jobs/7", taken
    assert is_sensitive(items[GATED_ITEM])

    # Again within the minute: the offline page, and the application only when asked.
    kill_web_processes(shell)
    reload = page_button(shell, "Reload")
    shell.screenshot(artifact("offline-after-crashes.png"), shell.window(MAIN))
    assert loads(pages) == 2
    click(reload)
    wait_for_loads(pages, 3)
    warns = [m for level, m in recovery_records(shell) if level == "WARN"]
    assert len(warns) == 2 and all(CRASHED.match(m) for m in warns), warns
    assert "again within a minute" in warns[1]


def test_a_page_stuck_in_a_loop_gets_the_prompt_and_reload_recovers_it(launch, pages):
    shell = launch(page="index.html", env=QUICK_PINGS)
    wait_for_focused_main(shell)
    wait_for_loads(pages, 1)
    started = pages.run_script("setTimeout(function () { for (;;) {} }, 200); return true;")
    assert started["ok"] is True, started

    app = shell.accessible()

    # The prompt's buttons, looked for in the prompt alone: the stuck page's own accessibility
    # objects live in its web process, which does not answer.
    def prompt_button(name: str):
        for i in range(app.childCount):
            window = app.getChildAtIndex(i)
            if window is not None and window.getRoleName() in ("alert", "dialog"):
                found = accessible_find(window, "push button", name)
                if found:
                    return found[0]
        return None

    reload = wait_for(lambda: prompt_button("Reload"), WINDOW_TIMEOUT,
                      "the not-responding prompt", interval=0.25)
    assert prompt_button("Wait")
    click(reload)
    wait_for_loads(pages, 2)
    # The new page answers again.
    assert pages.run_script("return 6 * 7;")["value"] == 42
    assert any(level == "WARN" and "stopped answering" in m
               for level, m in recovery_records(shell))


def test_a_page_waiting_for_its_user_to_answer_an_alert_is_not_stuck(launch, pages):
    grace_s = 1.0
    shell = launch(page="index.html", env={**QUICK_PINGS, "TARN_TEST_PING_GRACE_MS": "1000"})
    main = wait_for_focused_main(shell)
    wait_for_loads(pages, 1)
    started = pages.run_script("setTimeout(function () { alert('Saved');"
                               " window.tarnTest.report('alert-closed'); }, 200); return true;")
    assert started["ok"] is True, started
    # Several grace periods with the page held by its dialog: no prompt, no record.
    time.sleep(5 * grace_s)
    assert not [m for _, m in recovery_records(shell)], recovery_records(shell)
    shell.send_keys("Return", window=main)
    pages.wait_for_report("alert-closed")
    assert pages.run_script("return 6 * 7;")["value"] == 42
    assert not [m for _, m in recovery_records(shell)], recovery_records(shell)


def test_a_prompt_closes_itself_when_its_page_answers_again(launch, pages):
    shell = launch(page="index.html", env={**QUICK_PINGS, "TARN_TEST_PING_GRACE_MS": "1000"})
    wait_for_focused_main(shell)
    wait_for_loads(pages, 1)
    started = pages.run_script("setTimeout(function () { var end = Date.now() + 6000;"
                               " while (Date.now() < end) {}"
                               " window.tarnTest.report('busy-done'); }, 200); return true;")
    assert started["ok"] is True, started

    def prompts() -> list[str]:
        r = shell.x11.run("xdotool", "search", "--all", "--onlyvisible", "--pid", str(shell.pid),
                          "--name", "^Tarn is not responding$", check=False)
        return r.stdout.split()

    wait_for(prompts, WINDOW_TIMEOUT, "the not-responding prompt", interval=0.25)
    pages.wait_for_report("busy-done")
    # Nobody answers it: it goes by itself, and the page is not reloaded.
    wait_for(lambda: not prompts(), 10.0, "the prompt to close itself", interval=0.25)
    assert pages.run_script("return 6 * 7;")["value"] == 42
    assert loads(pages) == 1
    assert any(level == "INFO" and "answers again; closing the prompt" in m
               for level, m in recovery_records(shell)), recovery_records(shell)


def test_a_server_error_for_the_page_shows_the_offline_page(launch, pages):
    pages.answer(MAIN_PAGE, 503, {"Content-Type": "text/html"}, b"<h1>down for maintenance</h1>")
    shell = launch(page="index.html", env=FAST)
    line = shell.wait_for_log(UNREACHABLE)
    assert "(503)" in line, line
    wait_for_focused_main(shell)
    page_button(shell, "Try again")
    assert loads(pages) == 0
    with pages._lock:
        del pages._answers[MAIN_PAGE]
    wait_for_loads(pages, 1, timeout=BACK_S)
    shell.wait_for_log(REACHABLE)
    assert_one_episode(shell)


def test_a_page_past_its_memory_limit_is_reloaded_with_a_warning(launch, pages):
    # The default ping grace: filling the memory keeps the page busy for a while.
    shell = launch(page="index.html",
                   env={"TARN_TEST_PAGE_MEMORY_LIMIT_MB": "400",
                        "TARN_TEST_MEMORY_CHECK_MS": "500"})
    wait_for_focused_main(shell)
    wait_for_loads(pages, 1)
    leaking = pages.run_script(
        "setTimeout(function () { window.leak = []; for (var i = 0; i < 60; i++) {"
        " var block = new Uint8Array(10 * 1024 * 1024); block.fill(1);"
        " window.leak.push(block); } }, 100); return true;")
    assert leaking["ok"] is True, leaking
    shell.wait_for_log("too much memory")
    wait_for_loads(pages, 2)
    warns = [m for level, m in recovery_records(shell) if level == "WARN"]
    assert len(warns) == 1 and "reloading" in warns[0], warns
