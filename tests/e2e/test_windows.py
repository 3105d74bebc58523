"""Windows of the shell as the window manager and the user see them."""

from __future__ import annotations

import time

import pytest

from harness import MAIN, SPLASH, WINDOW_TIMEOUT, wait_for

SPLASH_SIZE = (420, 320)
# The shell falls back to showing "main" about 4 s after start when the page
# never calls frontend_ready; tests that need the splash untouched finish
# their look at it well before, and tests that wait past it use this margin.
HANDOVER_FALLBACK_S = 4.0
FALLBACK_LOG = ("Splash → main swap fell back to timeout "
                "(frontend did not invoke frontend_ready within 4s)")


def test_only_the_splash_is_on_screen_at_start(launch, pages):
    shell = launch(page="silent.html")
    splash = shell.wait_for_window(SPLASH, mapped=True)
    x11 = shell.x11

    # Look at everything while the splash is still up (before the fallback).
    geometry = shell.geometry(splash)
    state = shell.net_wm_state(splash)
    extents = shell.frame_extents(splash)
    motif = x11.motif_decorations(splash)
    hints = x11.normal_hints(splash)
    title = x11.string_prop(splash, "_NET_WM_NAME")
    managed = shell.managed_windows()
    main = shell.window(MAIN)
    main_state = x11.map_state(main) if main is not None else None
    seen_within = shell.elapsed()
    assert seen_within < HANDOVER_FALLBACK_S, (
        f"looked at the windows only {seen_within:.1f}s after start, after the "
        "handover could already have happened")

    screen_w, screen_h = x11.screen_size()
    assert (geometry.width, geometry.height) == SPLASH_SIZE
    # Centred on the screen (GTK rounds the half pixel down).
    assert abs(geometry.x - (screen_w - SPLASH_SIZE[0]) // 2) <= 1, geometry
    assert abs(geometry.y - (screen_h - SPLASH_SIZE[1]) // 2) <= 1, geometry
    assert title == "Tarn"

    # No frame from the window manager, and the window asked for none.
    assert extents == (0, 0, 0, 0), f"_NET_FRAME_EXTENTS {extents}"
    assert motif == 0, "_MOTIF_WM_HINTS should ask for no decorations"
    # Not resizable: the size hints pin the size.
    assert hints.get("minimum") == SPLASH_SIZE and hints.get("maximum") == SPLASH_SIZE, hints
    assert {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"} <= state, state

    # Only the splash is on screen; "main" exists but is not mapped.
    assert [x11.role(w) for w in managed] == [SPLASH]
    assert main is not None, "window 'main' should exist (hidden) from the start"
    assert main_state == "IsUnMapped"

    # The splash shows the application's own splash page.
    pages.wait_for_request("/splashscreen.html")


@pytest.mark.parametrize(
    "page, expect_fallback_log",
    [("index.html", False), ("silent.html", True)],
    ids=["frontend-ready", "timeout-fallback"])
def test_handover_from_splash_to_main(launch, pages, page, expect_fallback_log):
    shell = launch(page=page)
    shell.wait_for_window(SPLASH, mapped=True)
    main = shell.wait_for_window(MAIN, mapped=True)
    shell.wait_window_gone(SPLASH)

    wait_for(lambda: shell.active_window() == main, WINDOW_TIMEOUT, "main to get the focus")
    assert [shell.x11.role(w) for w in shell.managed_windows()] == [MAIN]
    assert shell.x11.string_prop(main, "_NET_WM_NAME") == "Tarn"

    loaded = pages.wait_for_report("loaded", page="/index.html")
    assert loaded["bridge"] == "object" and loaded["invoke"] == "function", loaded
    if expect_fallback_log:
        line = shell.wait_for_log(FALLBACK_LOG)
        assert "][WARN] " in line, line
    else:
        result = pages.wait_for_report("result", page="/index.html",
                                       where=lambda r: r.get("command") == "frontend_ready")
        assert result["ok"] is True, result


@pytest.mark.parametrize(
    "role, page, outcome",
    [(MAIN, "index.html", "hidden"),        # after the handover
     (SPLASH, "silent.html", "destroyed")],  # before the fallback
    ids=["main-hides", "splash-closes"])
def test_close_request(launch, role, page, outcome):
    shell = launch(page=page)
    wid = shell.wait_for_window(role, mapped=True)
    if role == MAIN:
        shell.wait_window_gone(SPLASH)
    else:
        assert shell.elapsed() < HANDOVER_FALLBACK_S, \
            "the splash appeared too late to close it before the handover"

    shell.close_request(wid)
    shell.wait_unmapped(wid)

    if outcome == "hidden":
        assert shell.x11.exists(wid), "main should only be hidden, not destroyed"
        assert shell.window(MAIN) == wid
        # Hidden, and it stays hidden.
        time.sleep(1.0)
        assert not shell.is_mapped(wid)
    else:
        shell.wait_window_gone(SPLASH)
        # Past the moment the fallback would have swapped windows, the
        # splash has not come back.
        time.sleep(max(0.0, HANDOVER_FALLBACK_S + 2.0 - shell.elapsed()))
        assert shell.window(SPLASH) is None
        assert SPLASH not in [shell.x11.role(w) for w in shell.managed_windows()]

    assert shell.alive(), f"shell exited with {shell.proc.returncode}"


def test_window_identity(launch):
    """Both windows carry the title, role and class a window manager or a
    dock uses to tell them apart."""
    shell = launch(page="silent.html")
    splash = shell.wait_for_window(SPLASH, mapped=None)
    main = shell.wait_for_window(MAIN, mapped=None)
    expected_class = shell.binary.name
    for role, wid in ((SPLASH, splash), (MAIN, main)):
        assert shell.x11.role(wid) == role
        assert shell.x11.string_prop(wid, "WM_NAME") == "Tarn", role
        wm_class = shell.x11.wm_class(wid)
        assert wm_class is not None, role
        assert wm_class[0] == expected_class, (role, wm_class)
