"""Windows the application's page opens, as a user meets them: a link with
target=_blank or window.open on the application's own origin opens a window
of the shell that is signed in (it shares the web data) and holds no grant;
a sign-in provider's popup on an extra navigation origin keeps
window.opener; anything else still goes to the browser; a frame of another
origin (a sandboxed one included) never gets a window of the shell; one click
opens one window at most; closing such a window never quits the shell."""

from __future__ import annotations

import threading
import time
from http import HTTPStatus

import pytest

from harness import (FOREIGN_ORIGIN, FRONTEND_ORIGIN, MAIN, PAGES_DIR, SPLASH, WINDOW_TIMEOUT,
                     wait_for)
from test_policy import install_stand_in_browser, opened_urls

APP = "windows/app.html"
POPUP = "/windows/popup.html"
SIGN_IN = "/windows/signin.html"
FIRST, SECOND = "popup-1", "popup-2"
COOKIE = "session=e2e-signed-in"
EXTERNAL = "https://example.invalid/help"
SETTLE_S = 2.0


def start(launch, pages, tmp_path, env=None):
    browser, opened = install_stand_in_browser(tmp_path / "browser")
    shell = launch(page=APP, env={**browser, **(env or {})})
    main = shell.wait_for_window(MAIN, mapped=True)
    shell.wait_window_gone(SPLASH)
    pages.wait_for_report("loaded", page="/index.html")
    return shell, main, opened


def click(shell, pages, main, how: str, url: str) -> None:
    """Arms the page (a link with a target, or window.open on a click) and
    clicks it as the user does: pages open windows from a user's gesture."""
    armed = pages.run_script(f"return arm({how!r}, {url!r});")
    assert armed["ok"] is True, armed
    g = shell.geometry(main)
    shell.x11.run("xdotool", "mousemove", "--window", str(main),
                  str(g.width // 2), str(g.height // 2), "click", "1")


def popup_roles(shell) -> list[str]:
    return sorted(r for r in (shell.x11.role(w) for w in shell.managed_windows())
                  if r and r.startswith("popup-"))


def test_a_link_of_the_application_opens_a_signed_in_window(launch, pages, tmp_path):
    shell, main, opened = start(launch, pages, tmp_path)

    click(shell, pages, main, "link", FRONTEND_ORIGIN + POPUP)
    popup = shell.wait_for_window(FIRST, mapped=True)
    shown = pages.wait_for_report("popup", page=POPUP)
    # Signed in: the request for the page carried the session cookie, and the page sees it.
    assert any(c and COOKIE in c for c in pages.cookies_sent(POPUP)), pages.cookies_sent(POPUP)
    assert COOKIE in shown["cookie"], shown
    # The window's page holds no grant: a command the main window may call is refused.
    refused = pages.invoke("plugin:app|version", page=POPUP)
    assert refused["ok"] is False, refused
    allowed = pages.invoke("plugin:app|version")
    assert allowed["ok"] is True, allowed

    # A link to another web site still goes to the browser, and opens no window.
    click(shell, pages, main, "link", EXTERNAL)
    wait_for(lambda: EXTERNAL in opened_urls(opened), WINDOW_TIMEOUT,
             "the stand-in browser to get the external link")
    time.sleep(SETTLE_S)
    assert opened_urls(opened) == [EXTERNAL]
    assert popup_roles(shell) == [FIRST]
    assert shell.is_mapped(popup) and shell.is_mapped(main)


def test_window_open_of_the_application_opens_a_window_that_closes_alone(launch, pages,
                                                                         tmp_path):
    shell, main, opened = start(launch, pages, tmp_path)

    click(shell, pages, main, "open", POPUP)
    clicked = pages.wait_for_report("clicked")
    assert clicked["returned"] != "null", clicked
    shell.wait_for_window(FIRST, mapped=True)
    shown = pages.wait_for_report("popup", page=POPUP)
    # window.open keeps the opener (a link with target=_blank cuts it, as the web says).
    assert shown["opener"] == FRONTEND_ORIGIN + "/index.html", shown
    assert COOKIE in shown["cookie"], shown
    # The page closes its window.
    closed = pages.run_script("setTimeout(function () { window.close(); }, 20); return true;",
                              page=POPUP)
    assert closed["ok"] is True, closed
    shell.wait_window_gone(FIRST)

    # The user closes the next one (labels are never used twice).
    click(shell, pages, main, "open", POPUP + "?again")
    second = shell.wait_for_window(SECOND, mapped=True)
    shell.close_request(second)
    shell.wait_window_gone(SECOND)

    time.sleep(SETTLE_S)
    assert shell.alive()
    assert shell.is_mapped(main)
    alive = pages.run_script("return location.href;")
    assert alive["ok"] is True, alive
    assert opened_urls(opened) == []


def test_a_sign_in_popup_keeps_its_opener(launch, pages, tmp_path):
    shell, main, opened = start(launch, pages, tmp_path,
                                env={"TARN_TEST_EXTRA_NAVIGATION_ORIGIN": FOREIGN_ORIGIN})

    click(shell, pages, main, "open", FOREIGN_ORIGIN + SIGN_IN)
    shell.wait_for_window(FIRST, mapped=True)
    signed_in = pages.wait_for_report("signin", page=SIGN_IN)
    assert signed_in["origin"] == FOREIGN_ORIGIN and signed_in["opener"] is True, signed_in
    message = pages.wait_for_report("message", page="/index.html")
    assert message["from"] == FOREIGN_ORIGIN and message["data"] == {"signedIn": "e2e-code"}, \
        message

    pages.run_script("setTimeout(function () { window.close(); }, 20); return true;",
                     page=SIGN_IN)
    shell.wait_window_gone(FIRST)
    time.sleep(SETTLE_S)
    assert shell.alive() and shell.is_mapped(main)
    assert opened_urls(opened) == []


def test_a_frame_of_another_origin_gets_no_window_of_the_shell(launch, pages, tmp_path,
                                                               widget_origin):
    shell, main, opened = start(launch, pages, tmp_path)
    target = FRONTEND_ORIGIN + POPUP + "?from-frame"

    click(shell, pages, main, "frame", target)
    pages.wait_for_report("frame-loaded")
    # The click lands in the widget, which asks for the application's own page.
    g = shell.geometry(main)
    shell.x11.run("xdotool", "mousemove", "--window", str(main),
                  str(g.width // 2), str(g.height // 2), "click", "1")
    message = pages.wait_for_report("message", page="/index.html")
    assert message["data"]["frameOpened"] == target, message

    # It goes where the opener sends other web pages, the browser, and nowhere in the shell.
    wait_for(lambda: target in opened_urls(opened), WINDOW_TIMEOUT,
             "the stand-in browser to get the frame's window")
    time.sleep(SETTLE_S)
    assert popup_roles(shell) == []
    assert pages.reports("popup") == []
    assert ("GET", POPUP) not in pages.requests
    assert shell.is_mapped(main)


def test_one_click_opens_one_window(launch, pages, tmp_path):
    shell, main, opened = start(launch, pages, tmp_path)

    # The click's handler asks for sixty windows: the first opens, the others are dropped.
    click(shell, pages, main, "many", POPUP)
    clicked = pages.wait_for_report("clicked")
    first = shell.wait_for_window(FIRST, mapped=True)
    time.sleep(SETTLE_S)
    assert clicked["opened"] == 1, clicked
    assert popup_roles(shell) == [FIRST]
    assert len(pages.reports("popup", page=POPUP)) == 1
    assert opened_urls(opened) == []

    # The next click is a gesture of its own, and opens a window again.
    shell.close_request(first)
    shell.wait_window_gone(FIRST)
    click(shell, pages, main, "open", POPUP + "?again")
    shell.wait_for_window(SECOND, mapped=True)
    assert opened_urls(opened) == []


def test_a_sandboxed_frame_gets_no_window_of_the_shell(launch, pages, tmp_path):
    """A sandboxed note names the application's page as its referrer, yet its
    origin is opaque: another origin, whose window goes to the browser."""
    shell, main, opened = start(launch, pages, tmp_path)
    target = FRONTEND_ORIGIN + POPUP + "?from-sandbox"

    click(shell, pages, main, "sandboxed", target)
    pages.wait_for_report("message", page="/index.html",
                          where=lambda r: "sandboxLoaded" in r["data"])
    g = shell.geometry(main)
    shell.x11.run("xdotool", "mousemove", "--window", str(main),
                  str(g.width // 2), str(g.height // 2), "click", "1")
    asked = pages.wait_for_report("message", page="/index.html",
                                  where=lambda r: "sandboxOpened" in r["data"])
    assert asked["data"]["sandboxOpened"] == target and asked["data"]["origin"] == "null", asked

    wait_for(lambda: target in opened_urls(opened), WINDOW_TIMEOUT,
             "the stand-in browser to get the sandboxed frame's window")
    time.sleep(SETTLE_S)
    assert popup_roles(shell) == []
    assert pages.reports("popup") == []
    assert ("GET", POPUP) not in pages.requests
    assert shell.is_mapped(main)


# Main's next document arrives in two parts: the first commits it, and only the second holds its
# <html> element, where the scripts of a document start. Until the test sends the rest, main's
# window shows a document that has committed but has no bridge yet.
NEXT = "/next.html"
COMMITTED_BUT_NOT_STARTED = b"<!doctype html>\n<!-- " + b"x" * 8192 + b" -->\n"
NO_BRIDGE = "Tarn desktop bridge is not available"


@pytest.mark.parametrize("how", ["link", "open"])
def test_a_window_the_page_opened_never_speaks_for_main(launch, pages, tmp_path, how):
    """A window the page opened, without an opener (a link with a target cuts it, window.open's
    page drops it), that loads its page again while main's next document is between its commit
    and its bridge: its calls get no answer, and main's document keeps its bridge."""
    page = (PAGES_DIR / "silent.html").read_bytes()
    assert len(page) < len(COMMITTED_BUT_NOT_STARTED) - 64
    rest = threading.Event()
    pages.answer(NEXT, HTTPStatus.OK, {"Content-Type": "text/html; charset=utf-8"},
                 COMMITTED_BUT_NOT_STARTED + page, held=rest)
    shell, main, _opened = start(launch, pages, tmp_path)
    click(shell, pages, main, how, FRONTEND_ORIGIN + POPUP)
    shell.wait_for_window(FIRST, mapped=True)
    pages.wait_for_report("popup", page=POPUP)

    # Main's page leaves as the next document commits: its pagehide runs in the same step of
    # the web process that tells the shell of the commit, which its report therefore follows.
    left = pages.run_script(
        "addEventListener('pagehide', function () {"
        "  navigator.sendBeacon('/report', JSON.stringify({kind: 'left', page: location.pathname}));"
        "});"
        f"setTimeout(function () {{ location.href = {NEXT!r}; }}, 20); return true;")
    assert left["ok"] is True, left
    pages.wait_for_report("left", page="/index.html")

    # Now the window the page opened loads its page again (it shares main's web process, so all
    # it sends comes after that commit) and calls what main may call.
    again = pages.run_script("window.opener = null;"
                             "setTimeout(function () { location.reload(); }, 20); return true;",
                             page=POPUP)
    assert again["ok"] is True, again
    wait_for(lambda: len(pages.reports("loaded", page=POPUP)) >= 2, WINDOW_TIMEOUT,
             "the window's page to load again")
    # Refused in the page itself: nothing reached the shell, under main's name or any other.
    refused = pages.invoke("plugin:window|is_visible", page=POPUP)
    assert refused == {**refused, "ok": False, "error": NO_BRIDGE}, refused

    # Main's document goes on loading, and its bridge is its own.
    rest.set()
    pages.wait_for_report("loaded", page=NEXT)
    answered = pages.invoke("plugin:window|is_visible", page=NEXT)
    assert answered["ok"] is True and answered["value"] is True, answered
    refused = pages.invoke("plugin:window|is_visible", page=POPUP)
    assert refused == {**refused, "ok": False, "error": NO_BRIDGE}, refused


def test_zoom_keys_act_on_the_window_they_are_pressed_in(launch, pages, tmp_path):
    shell, main, _opened = start(launch, pages, tmp_path)
    click(shell, pages, main, "open", POPUP)
    popup = shell.wait_for_window(FIRST, mapped=True)
    pages.wait_for_report("popup", page=POPUP)
    zoom = "return document.documentElement.style.zoom;"

    shell.send_keys("ctrl+equal", window=popup)
    wait_for(lambda: pages.run_script(zoom, page=POPUP).get("value") == "1.1", WINDOW_TIMEOUT,
             "the window's page to zoom in")
    # The factor is kept in the origin's storage, which both pages share: 1.1, 1.0, then 0.9.
    shell.send_keys("ctrl+minus", "ctrl+minus", window=main)
    wait_for(lambda: pages.run_script(zoom).get("value") == "0.9", WINDOW_TIMEOUT,
             "main's page to zoom out")
    time.sleep(SETTLE_S)
    assert pages.run_script(zoom, page=POPUP)["value"] == "1.1"
