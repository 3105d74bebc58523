"""Frames inside the application's page are hostile: a widget of another
origin and a sandboxed note must never reach the shell's bridge, not when
they load, and not when a back-forward restore shows them before their
parent. The application's own page keeps its bridge throughout."""

from __future__ import annotations

import pytest

from harness import WINDOW_TIMEOUT, wait_for

LINK = "tarn://secret/sign-in-token"
FRAMES = {"widget": "http://127.0.0.1:47313", "note": "null"}


def frame_reports(pages, when: str) -> dict:
    return {r["frame"]: r for r in pages.reports("frame") if r["when"] == when}


def assert_nothing_reached(report: dict) -> None:
    assert report["origin"] == FRAMES[report["frame"]], report
    assert report["seen"] == {"tarn": False, "tarnReady": False}, report
    assert report["top"] in ("blocked", "undefined"), report
    assert report["answers"] == ["unreachable"] * 5, report


# Who takes the window back to the application's page: the user's Back (the
# top document's history), or a sandboxed note on the next page.
@pytest.mark.parametrize("goes_back", ["page", "note"])
def test_frames_get_nothing_after_a_back_forward_restore(launch, pages, widget_origin, goes_back):
    pages.serve("/frames/attack.html", "frames/attack.html")
    pages.serve("/frames/next.html", "frames/next.html")
    launch(page="frames/app.html", args=[LINK])
    wait_for(lambda: len(frame_reports(pages, "loaded")) == 2, WINDOW_TIMEOUT,
             "both frames to load")

    pages.run_script("setTimeout(function () { location.href = '/frames/next.html'; }, 20);"
                     "return true;")
    pages.wait_for_report("loaded", page="/frames/next.html")
    back = ("history.back();" if goes_back == "page" else
            "document.querySelector('iframe').contentWindow.postMessage('back', '*');")
    pages.run_script(f"setTimeout(function () {{ {back} }}, 20); return true;",
                     page="/frames/next.html")

    # The page came back from the cache, frames and all.
    pages.wait_for_report("pageshow", page="/index.html", where=lambda r: r["persisted"])
    wait_for(lambda: len(frame_reports(pages, "restored")) == 2, WINDOW_TIMEOUT,
             "both frames to be shown again")
    for report in pages.reports("frame"):
        assert_nothing_reached(report)

    # The application's own bridge still answers, and the link is still its own.
    taken = pages.invoke("get_pending_deep_link")
    assert taken["ok"] is True and taken["value"] == LINK, taken
    ready = pages.invoke("frontend_ready")
    assert ready["ok"] is True, ready


def test_an_oversized_call_is_refused_before_it_leaves_the_page(launch, pages):
    launch(page="index.html")
    pages.wait_for_report("loaded", page="/index.html")
    # 64 MiB of text: refused by its length, and the next call still answers.
    answer = pages.run_script(
        "return window.__TARN_BRIDGE__.invoke('get_pending_deep_link', "
        "{ text: 'x'.repeat(64 << 20) }).then(function () { return 'answered'; }, String);")
    assert answer["ok"] is True and answer["value"] == "bridge message too large", answer
    taken = pages.invoke("get_pending_deep_link")
    assert taken["ok"] is True and taken["value"] is None, taken
