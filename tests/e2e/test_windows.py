"""Windows of the shell as the window manager and the user see them."""

from __future__ import annotations

import time
from dataclasses import dataclass
from typing import Optional

import pytest
from gi.repository import GLib

import harness
from harness import MAIN, SPLASH, WINDOW_TIMEOUT, Geometry, Shell, wait_for

SPLASH_SIZE = (420, 320)
# Without frontend_ready from the page the shell swaps splash for main about
# 4 s after start, logging this warning first.
HANDOVER_FALLBACK_S = 4.0
FALLBACK_LOG = ("Splash → main swap fell back to timeout "
                "(frontend did not invoke frontend_ready within 4s)")
# Tests that must act before the fallback move it out of their way.
NO_FALLBACK = {"TARN_TEST_SPLASH_FALLBACK_MS": "600000"}


def handed_over(shell: Shell) -> Optional[str]:
    """How the handover shows, if it has happened."""
    if FALLBACK_LOG in shell.log_text():
        return "the fallback was logged"
    main = shell.window(MAIN)
    if main is not None and shell.is_mapped(main):
        return "main is mapped"
    return None


@dataclass
class StartState:
    splash: int
    geometry: Geometry
    title: Optional[str]
    net_wm_state: set
    frame_extents: Optional[tuple]
    motif_decorations: Optional[int]
    size_hints: dict
    managed_roles: list
    main: Optional[int]
    main_map_state: Optional[str]


def look_at_start_state(shell: Shell) -> StartState | str:
    """Everything about the windows while the splash is up, or why that
    could not be seen (the handover came before or during the look)."""
    splash = shell.wait_for_window(SPLASH, mapped=True)
    if reason := handed_over(shell):
        return reason
    x11 = shell.x11
    # Both windows are made one after the other in the same turn of the loop; on a busy machine
    # the splash can reach the screen a moment before "main" exists.
    try:
        main = shell.wait_for_window(MAIN, mapped=None, timeout=5)
    except harness.HarnessError:
        main = None
    state = StartState(
        splash=splash,
        geometry=shell.geometry(splash),
        title=x11.string_prop(splash, "_NET_WM_NAME"),
        net_wm_state=shell.net_wm_state(splash),
        frame_extents=shell.frame_extents(splash),
        motif_decorations=x11.motif_decorations(splash),
        size_hints=x11.normal_hints(splash),
        managed_roles=[x11.role(w) for w in shell.managed_windows()],
        main=main,
        main_map_state=x11.map_state(main) if main is not None else None)
    if reason := handed_over(shell):
        return reason
    if not shell.is_mapped(splash):
        return "the splash went away"
    return state


def test_only_the_splash_is_on_screen_at_start(launch, pages):
    shell = launch(page="silent.html", env=NO_FALLBACK)
    state = look_at_start_state(shell)
    assert isinstance(state, StartState), state

    screen_w, screen_h = shell.x11.screen_size()
    g = state.geometry
    assert (g.width, g.height) == SPLASH_SIZE
    # Centred on the screen (GTK rounds the half pixel down).
    assert abs(g.x - (screen_w - SPLASH_SIZE[0]) // 2) <= 1, g
    assert abs(g.y - (screen_h - SPLASH_SIZE[1]) // 2) <= 1, g
    assert state.title == "Tarn"

    # No frame from the window manager, and the window asked for none.
    assert state.frame_extents == (0, 0, 0, 0), f"_NET_FRAME_EXTENTS {state.frame_extents}"
    assert state.motif_decorations == 0, "_MOTIF_WM_HINTS should ask for no decorations"
    # Not resizable: the size hints pin the size.
    assert state.size_hints.get("minimum") == SPLASH_SIZE, state.size_hints
    assert state.size_hints.get("maximum") == SPLASH_SIZE, state.size_hints
    assert {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"} <= state.net_wm_state, \
        state.net_wm_state

    # Only the splash is on screen; "main" exists but is not mapped.
    assert state.managed_roles == [SPLASH]
    assert state.main is not None, "window 'main' should exist (hidden) from the start"
    assert state.main_map_state == "IsUnMapped"

    # The splash shows the application's own splash page.
    pages.wait_for_request("/splashscreen.html")


@pytest.mark.wayland
@pytest.mark.parametrize(
    "page, expect_fallback_log",
    [("index.html", False), ("silent.html", True)],
    ids=["frontend-ready", "timeout-fallback"])
def test_handover_from_splash_to_main(launch, pages, page, expect_fallback_log):
    shell = launch(page=page)
    if expect_fallback_log:
        # The splash comes first, alone, for the 4 s the page does not announce itself in.
        shell.wait_for_window(SPLASH, mapped=True)
        if handed_over(shell) is None:
            assert MAIN not in shell.shown_roles()
    main = shell.wait_for_window(MAIN, mapped=True)
    shell.wait_window_gone(SPLASH)

    wait_for(lambda: shell.active_window() == main, WINDOW_TIMEOUT, "main to get the focus")
    assert shell.shown_roles() == [MAIN]
    assert shell.title(main) == "Tarn"

    loaded = pages.wait_for_report("loaded", page="/index.html")
    assert loaded["bridge"] == "object" and loaded["invoke"] == "function", loaded
    if expect_fallback_log:
        line = shell.wait_for_log(FALLBACK_LOG)
        assert "][WARN] " in line, line
    else:
        result = pages.wait_for_report("result", page="/index.html",
                                       where=lambda r: r.get("command") == "frontend_ready")
        assert result["ok"] is True, result


def test_close_request_hides_main(launch):
    shell = launch(page="index.html")
    main = shell.wait_for_window(MAIN, mapped=True)
    shell.wait_window_gone(SPLASH)

    shell.close_request(main)
    shell.wait_unmapped(main)

    assert shell.x11.exists(main), "main should only be hidden, not destroyed"
    assert shell.window(MAIN) == main
    # Hidden, and it stays hidden while the process lives on.
    time.sleep(1.0)
    assert not shell.is_mapped(main)
    assert shell.alive(), f"shell exited with {shell.proc.returncode}"


def test_close_request_closes_splash_for_good(launch):
    # A fallback far enough away that the close request surely comes first.
    fallback_s = 8.0
    shell = launch(page="silent.html", env={"TARN_TEST_SPLASH_FALLBACK_MS": str(int(fallback_s * 1000))})
    splash = shell.wait_for_window(SPLASH, mapped=True)
    assert handed_over(shell) is None

    shell.close_request(splash)
    shell.wait_window_gone(SPLASH)
    # Destroyed by the close request, not by the fallback handover tearing
    # down a merely hidden splash.
    assert FALLBACK_LOG not in shell.log_text(), \
        "the splash stayed until the fallback handover destroyed it"

    # Past the moment of the fallback the splash has not come back, and
    # the process lives on.
    time.sleep(max(0.0, fallback_s + 2.0 - shell.elapsed()))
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

    # Screen readers read the title; automation finds each window by its label.
    def named_frames():
        frames = {}
        for frame in harness.accessible_find(shell.accessible(), "frame"):
            try:
                frames[frame.get_accessible_id()] = frame.name
            except GLib.GError:
                # The splash may close between the walk and this read.
                continue
        return frames if MAIN in frames else None
    frames = wait_for(named_frames, WINDOW_TIMEOUT, "main on the accessibility bus")
    assert frames[MAIN] == "Tarn", frames
