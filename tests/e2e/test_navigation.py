"""The page trust boundary from outside: top-level navigation stays on the
application's origin, a page of another origin never gets the bridge, and
page events keep arriving after loads that commit no new document."""

from __future__ import annotations

import time
from http import HTTPStatus
from pathlib import Path

import pytest

from harness import (FOREIGN_ORIGIN, FRONTEND_ORIGIN, MAIN, SPLASH, WINDOW_TIMEOUT, click,
                     menu_bar, menu_items, wait_for)
from test_policy import install_stand_in_browser, opened_urls

pytestmark = pytest.mark.filterwarnings("ignore::DeprecationWarning")  # pyatspi's own calls

FOREIGN_PAGE = "/foreign.html"
FOREIGN_URL = FOREIGN_ORIGIN + FOREIGN_PAGE
HOME = FRONTEND_ORIGIN + "/index.html"
SETTLE_S = 2.0

# How the application's page tries to leave for FOREIGN_URL.
NAVIGATIONS = {
    "location": f"location.href = {FOREIGN_URL!r};",
    "location-replace": f"location.replace({FOREIGN_URL!r});",
    "window-open-self": f"window.open({FOREIGN_URL!r}, '_self');",
    "link-click": f"var a = document.createElement('a'); a.href = {FOREIGN_URL!r};"
                  "document.body.appendChild(a); a.click();",
    "form-submit": f"var f = document.createElement('form'); f.method = 'get';"
                   f"f.action = {FOREIGN_URL!r}; document.body.appendChild(f); f.submit();",
    "server-redirect": "location.href = '/leave';",
}


def start(launch, pages, env=None, args=()):
    pages.serve(FOREIGN_PAGE, "silent.html")
    shell = launch(page="index.html", env=env or {}, args=list(args))
    main = shell.wait_for_window(MAIN, mapped=True)
    shell.wait_window_gone(SPLASH)
    pages.wait_for_report("loaded", page="/index.html")
    return shell, main


def still_home(pages) -> None:
    """The application's page is still the one in the window, and answers."""
    here = pages.run_script("return location.href;")
    assert here["ok"] is True and here["value"] == HOME, here


@pytest.mark.parametrize("how", list(NAVIGATIONS))
def test_top_level_navigation_stays_on_the_application(launch, pages, tmp_path, how):
    pages.answer("/leave", HTTPStatus.FOUND, {"Location": FOREIGN_URL})
    env, opened = install_stand_in_browser(tmp_path / "browser")
    shell, _ = start(launch, pages, env=env)

    pages.run_script(f"setTimeout(function () {{ {NAVIGATIONS[how]} }}, 20); return true;")

    # The foreign web page goes to the browser instead.
    # (A form adds its empty query.)
    wait_for(lambda: [u for u in opened_urls(opened) if u.rstrip("?") == FOREIGN_URL],
             WINDOW_TIMEOUT, "the stand-in browser to get the foreign page")
    time.sleep(SETTLE_S)
    still_home(pages)
    # The foreign document never loaded: not one request for it reached its server.
    assert pages.reports(page=FOREIGN_PAGE) == []
    assert ("GET", FOREIGN_PAGE) not in pages.requests
    assert shell.alive()


@pytest.mark.parametrize("url", ["file:///etc/hostname", "tarn-asset://localhost/index.html",
                                 "data:text/html,<p>x</p>"])
def test_other_schemes_are_dropped(launch, pages, tmp_path, url):
    env, opened = install_stand_in_browser(tmp_path / "browser")
    start(launch, pages, env=env)
    pages.run_script(f"setTimeout(function () {{ location.href = {url!r}; }}, 20); return true;")
    time.sleep(SETTLE_S)
    still_home(pages)
    assert opened_urls(opened) == []


# Where a widget of another origin tries to send the whole window, with no click.
WIDGET_TARGETS = {"browser": FOREIGN_URL, "application": FRONTEND_ORIGIN + "/sign-out"}


@pytest.mark.parametrize("target", list(WIDGET_TARGETS))
def test_a_frame_of_another_origin_cannot_move_the_window_unasked(launch, pages, tmp_path,
                                                                  widget_origin, target):
    """A widget sets top.location on a timer, ten times: it reaches neither
    the user's browser nor the application's own URLs (a sign-out, say)."""
    pages.answer("/sign-out", HTTPStatus.OK, {"Content-Type": "text/html"}, b"signed out")
    env, opened = install_stand_in_browser(tmp_path / "browser")
    shell, main = start(launch, pages, env=env)
    to = WIDGET_TARGETS[target]

    added = pages.run_script(
        "window.addEventListener('message', function (e) {"
        "  window.tarnTest.report('message', { from: e.origin, data: e.data }); });"
        "var f = document.createElement('iframe');"
        f"f.src = 'http://127.0.0.1:47313/moving-frame.html?to=' + encodeURIComponent({to!r});"
        "document.body.appendChild(f); return true;")
    assert added["ok"] is True, added
    done = pages.wait_for_report("message", page="/index.html")
    assert done["data"] == {"frameMoved": to, "tries": 10}, done

    time.sleep(SETTLE_S)
    assert widget_origin.requested("/moving-frame.html")
    assert opened_urls(opened) == []
    assert ("GET", "/sign-out") not in pages.requests
    assert ("GET", FOREIGN_PAGE) not in pages.requests
    still_home(pages)
    assert shell.is_mapped(main)


# A page without the bridge tries to speak straight to the message handlers:
# it announces a token of its own and calls with it. The handlers live in a
# script world of the shell's own, so the page's world does not even see them.
FORGED_CALL = """
var h = (window.webkit && window.webkit.messageHandlers) || {};
try { h.tarnReady.postMessage('forged'); } catch (e) {}
function call(token, command) {
  try {
    return h.tarn.postMessage(token + '\\n' + JSON.stringify({command: command, args: {}}))
      .then(function (v) { return 'answered ' + v; },
            function (e) { return String(e && e.message || e); });
  } catch (e) {
    return 'unreachable';
  }
}
return Promise.all([call('forged', 'get_pending_deep_link'), call('wrong', 'window_close'),
                    call('forged', 'plugin:window|minimize'), call('forged', 'window_close'),
                    call('forged', 'frontend_ready'), call('forged', 'set_menu_state')]);
"""


def test_an_allowed_origin_loads_without_the_bridge(launch, pages):
    shell, main = start(launch, pages, env={"TARN_TEST_EXTRA_NAVIGATION_ORIGIN": FOREIGN_ORIGIN},
                        args=["tarn://secret/sign-in-token"])
    pages.run_script(f"setTimeout(function () {{ location.href = {FOREIGN_URL!r}; }}, 20);"
                     "return true;")
    loaded = pages.wait_for_report("loaded", page=FOREIGN_PAGE)
    assert loaded["origin"] == FOREIGN_ORIGIN, loaded
    assert loaded["bridge"] == "undefined", loaded

    forged = pages.run_script(FORGED_CALL, page=FOREIGN_PAGE)
    assert forged["ok"] is True and forged["value"] == ["unreachable"] * 6, forged
    assert shell.is_mapped(main)


RACE = """
var h = (window.webkit && window.webkit.messageHandlers) || {};
try { h.tarnReady.postMessage('forged'); } catch (e) {}
location.href = '/back-home';
var calls = [];
for (var i = 0; i < 20; i++) {
  try {
    calls.push(h.tarn.postMessage('forged\\n' + JSON.stringify(
        {command: 'get_pending_deep_link', args: {}})).then(
        function (v) { return 'answered ' + v; }, function (e) { return String(e.message || e); }));
  } catch (e) {
    calls.push('unreachable');
  }
}
Promise.all(calls).then(function (answers) {
  var x = new XMLHttpRequest();
  x.open('POST', '/report', false);
  x.send(JSON.stringify({kind: 'race', page: location.pathname, answers: answers}));
});
return true;
"""


def test_racing_a_redirect_back_to_the_application_gets_nothing(launch, pages):
    """The foreign page sends itself back to the application through a
    redirect of its own server and calls while that load is in flight."""
    pages.answer("/back-home", HTTPStatus.FOUND, {"Location": HOME})
    start(launch, pages, env={"TARN_TEST_EXTRA_NAVIGATION_ORIGIN": FOREIGN_ORIGIN},
          args=["tarn://secret/sign-in-token"])
    pages.run_script(f"setTimeout(function () {{ location.href = {FOREIGN_URL!r}; }}, 20);"
                     "return true;")
    pages.wait_for_report("loaded", page=FOREIGN_PAGE)
    pages.run_script(RACE, page=FOREIGN_PAGE)

    # The application's page comes back, and the link was never handed out.
    wait_for(lambda: len(pages.reports("loaded", page="/index.html")) >= 2, WINDOW_TIMEOUT,
             "the application's page to load again")
    time.sleep(SETTLE_S)
    for report in pages.reports("race"):
        assert all("secret" not in a for a in report["answers"]), report
    taken = pages.invoke("get_pending_deep_link")
    assert taken["ok"] is True and taken["value"] == "tarn://secret/sign-in-token", taken


def help_item(shell):
    return menu_items(menu_bar(shell.accessible()))[("Help", "Keyboard Shortcuts")]


def menu_action_arrives(shell, pages) -> None:
    before = len(pages.reports("event", page="/index.html"))
    click(help_item(shell))
    pages.wait_for_report("event", page="/index.html",
                          where=lambda r: r.get("seq", 0) and
                          len(pages.reports("event", page="/index.html")) > before)


def test_events_arrive_after_a_204_and_after_history(launch, pages):
    pages.answer("/nothing", HTTPStatus.NO_CONTENT)
    pages.serve("/second.html", "silent.html")
    shell, _ = start(launch, pages)

    # A link answered with 204 commits no document.
    pages.run_script("setTimeout(function () { location.href = '/nothing'; }, 20); return true;")
    time.sleep(SETTLE_S)
    menu_action_arrives(shell, pages)

    # Another page of the application and back through the history.
    pages.run_script("setTimeout(function () { location.href = '/second.html'; }, 20);"
                     "return true;")
    pages.wait_for_report("loaded", page="/second.html")
    pages.run_script("setTimeout(function () { history.back(); }, 20); return true;",
                     page="/second.html")
    wait_for(lambda: pages.run_script("return location.pathname;").get("value") == "/index.html",
             WINDOW_TIMEOUT, "the way back to the application's page")
    menu_action_arrives(shell, pages)


def test_a_download_asks_and_writes_nothing_until_a_file_is_chosen(launch, pages):
    pages.answer("/report.csv", HTTPStatus.OK,
                 {"Content-Type": "application/octet-stream",
                  "Content-Disposition": 'attachment; filename="jobs.csv"'}, b"job,customer\n42,Ada\n")
    shell, main = start(launch, pages)
    downloads = Path(shell.home_env["HOME"])

    pages.run_script("setTimeout(function () { location.href = '/report.csv'; }, 20); return true;")
    dialog = wait_for(lambda: [w for w in shell.managed_windows() if w != main]
                      and [w for w in shell.managed_windows() if w != main][0],
                      WINDOW_TIMEOUT, "the save dialog")
    time.sleep(SETTLE_S)
    assert list(downloads.rglob("jobs.csv")) == [], "written before a file was chosen"

    # Cancelled: nothing is written, and the page goes on taking events.
    shell.x11.run("xdotool", "windowactivate", "--sync", str(dialog), "key", "Escape")
    wait_for(lambda: dialog not in shell.managed_windows(), WINDOW_TIMEOUT, "the dialog to close")
    time.sleep(SETTLE_S)
    assert list(downloads.rglob("jobs.csv")) == []
    still_home(pages)
    menu_action_arrives(shell, pages)


# Ways to replace the application's page with a document that is not the
# application's: none may take the window.
EMPTY_DOCUMENTS = {
    "about-blank": ("location = 'about:blank';", None),
    "about-srcdoc": ("location = 'about:srcdoc';", None),
    "redirect-to-javascript": ("location.href = '/to-javascript';", "javascript:'taken'"),
    "redirect-to-data": ("location.href = '/to-data';", "data:text/html,<p>taken</p>"),
}


@pytest.mark.parametrize("how", list(EMPTY_DOCUMENTS))
def test_the_page_is_never_replaced_by_an_empty_or_local_document(launch, pages, how):
    script, location = EMPTY_DOCUMENTS[how]
    if location:
        pages.answer("/to-" + how.rsplit("-", 1)[1], HTTPStatus.FOUND, {"Location": location})
    shell, main = start(launch, pages)
    marked = pages.run_script("window.tarnMarker = 'still here'; return true;")
    assert marked["ok"] is True, marked

    pages.run_script(f"setTimeout(function () {{ {script} }}, 20); return true;")
    time.sleep(SETTLE_S)

    # The very same document, with its bridge, in a web process that never ended.
    here = pages.run_script("return [location.href, window.tarnMarker];")
    assert here["ok"] is True and here["value"] == [HOME, "still here"], here
    taken = pages.invoke("get_pending_deep_link")
    assert taken["ok"] is True and taken["value"] is None, taken
    assert "crashed" not in shell.log_text() and "ended" not in shell.log_text(), shell.log_text()
    assert shell.is_mapped(main)
