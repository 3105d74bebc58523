"""What the shell's own menu items do inside main's page: zoom kept in the
page's storage, going home, reloading."""

from __future__ import annotations

import time

import pytest

from harness import (FRONTEND_ORIGIN, WINDOW_TIMEOUT, Shell, click, menu_bar, menu_items,
                     wait_for, wait_for_focused_main)

pytestmark = pytest.mark.filterwarnings("ignore::DeprecationWarning")  # pyatspi's own calls

ZOOM_IN, ZOOM_OUT, ACTUAL_SIZE = "ctrl+equal", "ctrl+minus", "ctrl+0"
ZOOM_PROBE = ("return [localStorage.getItem('tarn:zoom'), "
              "document.documentElement.style.zoom];")
NO_ZOOM = [None, ""]
SETTLE_S = 2.0



def zoom(pages, page: str = "/index.html") -> list:
    reply = pages.run_script(ZOOM_PROBE, page=page)
    assert reply["ok"] is True, reply
    return reply["value"]


def wait_for_zoom(pages, factor: str | None) -> None:
    """Stored factor and the zoom applied to the document both become
    `factor` (None: nothing stored, nothing applied)."""
    expected = NO_ZOOM if factor is None else [factor, factor]
    seen = []

    def check():
        seen.append(zoom(pages))
        return seen[-1] == expected
    try:
        wait_for(check, 10.0, f"zoom {factor!r}", interval=0.05)
    except AssertionError:
        pytest.fail(f"zoom stayed {seen[-1]!r}, expected {expected!r}")


def press(shell: Shell, *keys: str) -> None:
    """Keys to the focused window (main; activated once by the test)."""
    shell.x11.run("xdotool", "key", "--clearmodifiers", "--delay", "60", *keys)


ZOOM_IN_STEPS = ["1.1", "1.2", "1.3", "1.4", "1.5", "1.6", "1.7", "1.8", "1.9", "2"]
ZOOM_OUT_STEPS = ["1.8", "1.7", "1.6", "1.5", "1.4", "1.3", "1.2", "1.1", "1", "0.9", "0.8",
                  "0.7", "0.6", "0.5"]


def test_zoom_steps_bounds_and_reset(launch, pages):
    shell = launch(page="index.html")
    main = wait_for_focused_main(shell)
    assert zoom(pages) == NO_ZOOM
    shell.x11.activate(main)

    for factor in ZOOM_IN_STEPS:
        press(shell, ZOOM_IN)
        wait_for_zoom(pages, factor)
    # At the top further steps change nothing: one step down from there is 1.9.
    press(shell, ZOOM_IN, ZOOM_IN, ZOOM_IN, ZOOM_OUT)
    wait_for_zoom(pages, "1.9")

    for factor in ZOOM_OUT_STEPS:
        press(shell, ZOOM_OUT)
        wait_for_zoom(pages, factor)
    press(shell, ZOOM_OUT, ZOOM_OUT, ZOOM_OUT, ZOOM_IN)
    wait_for_zoom(pages, "0.6")

    press(shell, ACTUAL_SIZE)
    wait_for_zoom(pages, None)
    reply = pages.run_script("return Object.keys(localStorage);")
    assert reply["ok"] is True and "tarn:zoom" not in reply["value"], reply


def test_the_keys_of_a_browser_zoom_and_reload_too(launch, pages):
    """Beside the keys the menu shows: "+" (Ctrl+Shift+= on a US layout, a
    key of its own elsewhere), the keypad's plus, minus and 0, and F5."""
    shell = launch(page="index.html")
    main = wait_for_focused_main(shell)
    shell.x11.activate(main)
    for keys, factor in [(["ctrl+KP_Add"], "1.1"), (["ctrl+plus"], "1.2"),
                         (["ctrl+KP_Subtract"], "1.1"), (["ctrl+KP_0"], None)]:
        press(shell, *keys)
        wait_for_zoom(pages, factor)

    pages.run_script("window.reloadMarker = 'before'; return true;")
    press(shell, "F5")
    wait_for(lambda: len(pages.reports("loaded", page="/index.html")) == 2, WINDOW_TIMEOUT,
             "F5 to load the page again")
    reply = pages.run_script("return typeof window.reloadMarker;")
    assert reply["ok"] is True and reply["value"] == "undefined", reply


# (stored factor, key, expected factor): a factor that is no number, or
# zero, counts as 1.
ODD_STORED_FACTORS = [
    ("abc", ZOOM_IN, "1.1"),
    ("0", ZOOM_IN, "1.1"),
    ("abc", ZOOM_OUT, "0.9"),
    ("0", ZOOM_OUT, "0.9"),
    ("1.5", ZOOM_IN, "1.6"),    # a stored factor is taken up where it is
    ("0.7", ZOOM_OUT, "0.6"),
]


def test_zoom_from_a_stored_factor(launch, pages):
    shell = launch(page="index.html")
    main = wait_for_focused_main(shell)
    shell.x11.activate(main)
    wrong = []
    for stored, key, expected in ODD_STORED_FACTORS:
        reply = pages.run_script(f"localStorage.setItem('tarn:zoom', {stored!r}); "
                                 "return localStorage.getItem('tarn:zoom');")
        assert reply["ok"] is True and reply["value"] == stored, reply
        press(shell, key)
        try:
            wait_for_zoom(pages, expected)
        except pytest.fail.Exception:
            wrong.append((stored, key, zoom(pages), expected))
    assert wrong == [], "(stored, key, got, expected)"


def navigate(pages, current_page: str, target: str) -> dict:
    """Make the page at `current_page` go to `target`; returns the new
    page's load report."""
    before = len(pages.reports("loaded"))
    reply = pages.run_script(f"setTimeout(function () {{ location.href = {target!r}; }}, 50); "
                             "return true;", page=current_page)
    assert reply["ok"] is True, reply
    wait_for(lambda: len(pages.reports("loaded")) > before, WINDOW_TIMEOUT,
             f"the page {target} to load")
    loaded = pages.reports("loaded")[-1]
    assert loaded["href"] == FRONTEND_ORIGIN + target, loaded
    return loaded


# (where main is, where Home takes it or None to stay)
HOME_CASES = [
    ("/dashboard", None),
    ("/dashboard?x=1", None),
    ("/dashboard/", "/dashboard"),
    ("/jobs", "/dashboard"),
]


def test_home_goes_to_the_dashboard_unless_there(launch, pages):
    for path in ("/dashboard", "/dashboard/", "/jobs"):
        pages.serve(path, "silent.html")
    shell = launch(page="index.html")
    wait_for_focused_main(shell)
    home = menu_items(menu_bar(shell.accessible()))[("Go", "Home")]

    page = "/index.html"
    for start, destination in HOME_CASES:
        loaded = navigate(pages, page, start)
        page = loaded["page"]
        marker = f"marker {start}"
        assert pages.run_script(f"window.homeMarker = {marker!r}; return true;",
                                page=page)["ok"] is True
        loads_before = len(pages.reports("loaded"))

        click(home)
        if destination is None:
            time.sleep(SETTLE_S)
            assert len(pages.reports("loaded")) == loads_before, f"Home on {start} navigated"
            reply = pages.run_script("return [location.href, window.homeMarker];", page=page)
            assert reply["value"] == [FRONTEND_ORIGIN + start, marker], (start, reply)
        else:
            wait_for(lambda: len(pages.reports("loaded")) > loads_before, WINDOW_TIMEOUT,
                     f"Home on {start} to navigate")
            arrived = pages.reports("loaded")[-1]
            assert arrived["href"] == FRONTEND_ORIGIN + destination, (start, arrived)
            page = arrived["page"]
            reply = pages.run_script("return typeof window.homeMarker;", page=page)
            assert reply["value"] == "undefined", (start, reply)


def wait_for_document(pages, path: str) -> list:
    """Wait until main shows the document at `path`; returns its
    [location.href, history.length]."""
    reply = pages.run_script("return [location.href, history.length];", page=path)
    assert reply["ok"] is True, reply
    assert reply["value"][0] == FRONTEND_ORIGIN + path, reply
    return reply["value"]


def test_alt_arrows_walk_the_history_and_alt_home_goes_home(launch, pages):
    for path in ("/jobs", "/customers", "/dashboard"):
        pages.serve(path, "silent.html")
    shell = launch(page="index.html")
    main = wait_for_focused_main(shell)
    navigate(pages, "/index.html", "/jobs")
    navigate(pages, "/jobs", "/customers")
    _, entries = wait_for_document(pages, "/customers")
    shell.x11.activate(main)

    # Back and forward move within the history: its length stays, and the
    # entry left behind is still there to come back to.
    press(shell, "alt+Left")
    assert wait_for_document(pages, "/jobs") == [FRONTEND_ORIGIN + "/jobs", entries]
    press(shell, "alt+Right")
    assert wait_for_document(pages, "/customers") == [FRONTEND_ORIGIN + "/customers", entries]

    # Home is a new entry after the current one.
    press(shell, "alt+Home")
    assert wait_for_document(pages, "/dashboard") == [FRONTEND_ORIGIN + "/dashboard", entries + 1]
    press(shell, "alt+Left")
    assert wait_for_document(pages, "/customers") == [FRONTEND_ORIGIN + "/customers", entries + 1]
