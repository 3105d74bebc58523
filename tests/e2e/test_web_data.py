"""The web view is a browser profile for the application: what the page
stores, cookies included, outlives a restart, and lives under the
application's identifier."""

from __future__ import annotations

from pathlib import Path

from harness import MAIN, SPLASH, TEST_IDENTIFIER


def signed_in_page(launch, pages, env=None):
    shell = launch(page="index.html", env=env or {})
    if env:
        shell.home_env = dict(env)  # where its log goes
    shell.wait_for_window(MAIN, mapped=True)
    shell.wait_window_gone(SPLASH)
    pages.wait_for_report("loaded", page="/index.html")
    return shell


def test_a_session_cookie_outlives_quit_and_start(launch, pages):
    first = signed_in_page(launch, pages)
    stored = pages.run_script("document.cookie = 'session=signed-in; Max-Age=86400; path=/';"
                              "return document.cookie;")
    assert stored["ok"] is True and "session=signed-in" in stored["value"], stored
    first.send_keys("ctrl+q", window=first.window(MAIN))
    assert first.wait_exit() == 0

    home = first.home_env
    data = Path(home["XDG_DATA_HOME"])
    assert (data / TEST_IDENTIFIER / "cookies.sqlite").is_file()
    # Nothing named after the program file.
    program = first.binary.name
    assert not (data / program).exists() and not (Path(home["XDG_CACHE_HOME"]) / program).exists()

    pages.reset()
    second = signed_in_page(launch, pages, env=dict(home))
    cookie = pages.run_script("return document.cookie;")
    assert cookie["ok"] is True and "session=signed-in" in cookie["value"], cookie
    assert second.alive()
