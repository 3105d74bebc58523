"""The web view is a browser profile for the application: what the page
stores, cookies included, outlives a restart, and lives under the
application's identifier."""

from __future__ import annotations

import os
import stat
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


def open_to_others(roots: list[Path]) -> list[str]:
    """Everything under `roots` that is not private: folders other than 0700, files other than
    0600 (links are judged by what they point at, which is under the roots too)."""
    found = []
    for root in roots:
        for path in [root, *root.rglob("*")]:
            status = path.lstat()
            if stat.S_ISLNK(status.st_mode):
                continue
            wanted = 0o700 if stat.S_ISDIR(status.st_mode) else 0o600
            if stat.S_IMODE(status.st_mode) != wanted:
                found.append(f"{path}: {oct(stat.S_IMODE(status.st_mode))}")
    return found


def test_the_profile_and_the_log_are_the_users_alone(launch, pages, tmp_path):
    """Under the usual mask of 022, cookies, storage, caches and the log are kept as a browser
    keeps its profile; folders and a log an older version left open are closed as well."""
    previous = os.umask(0o022)
    try:
        first = signed_in_page(launch, pages)
        stored = pages.run_script(
            "document.cookie = 'session=signed-in; Max-Age=86400; path=/';"
            "localStorage.setItem('draft', 'job 7');"
            "return document.cookie;")
        assert stored["ok"] is True and "session=signed-in" in stored["value"], stored
        assert pages.invoke("plugin:log|log", {"level": "info", "message": "a page's record"})["ok"]
        first.send_keys("ctrl+q", window=first.window(MAIN))
        assert first.wait_exit() == 0

        home = first.home_env
        roots = [Path(home[name]) / TEST_IDENTIFIER
                 for name in ("XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME")]
        log = first.log_path
        assert (roots[0] / "cookies.sqlite").is_file() and log.is_file()
        assert open_to_others(roots) == []

        # As an older version left them: open to all.
        for root in roots:
            root.chmod(0o755)
        log.parent.chmod(0o755)
        log.chmod(0o644)
        pages.reset()
        second = signed_in_page(launch, pages, env=dict(home))
        second.send_keys("ctrl+q", window=second.window(MAIN))
        assert second.wait_exit() == 0
        assert open_to_others(roots) == []
    finally:
        os.umask(previous)
