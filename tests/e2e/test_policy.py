"""What pages in the shell's web views may load, frame, call and open.

The test flavour has every origin on loopback; the origins other than the web
application's are played by small servers (origins.py). The page
pages/policy/probe.html runs probes the test queues for it (policy.js) and
reports what loaded, what ran and which `securitypolicyviolation` events the
content policy raised. A refused load never reaches its server, so the
servers' request logs tell a refusal by the policy from any other failure.
"""

from __future__ import annotations

import os
import shlex
import subprocess
import threading
import time
from pathlib import Path
from typing import Any, Callable, Optional

import pytest

from harness import FRONTEND_ORIGIN, MAIN, SPLASH, WINDOW_TIMEOUT, wait_for
from origins import TILE_SIZE, Origin, Origins
from test_windows import FALLBACK_LOG, NO_FALLBACK, handed_over

ACTIONS = "/policy/actions"
PROBE_PAGE = "policy/probe.html"


# --------------------------------------------------------------------------
# helpers
# --------------------------------------------------------------------------

@pytest.fixture(scope="module")
def origins():
    """The flavour's other loopback origins (the web application's is the
    page server)."""
    servers = Origins([
        Origin("api", "http://127.0.0.1:47311"),
        Origin("cdn", "http://127.0.0.1:47312"),
        Origin("challenge", "http://127.0.0.1:47313"),
        Origin("dev3001", "http://localhost:3001"),
        *(Origin(f"tile{i}", f"http://127.0.0.1:{47315 + i}") for i in range(4)),
    ]).start()
    try:
        yield servers
    finally:
        servers.stop()


@pytest.fixture
def stand_ins(origins):
    origins.clear()
    yield origins
    origins.clear()


def url_on(origins: Origins, name: str, path: str) -> str:
    """`path` on the origin `name`; the web application serves the shared
    resources under /policy/."""
    if name == "web":
        return FRONTEND_ORIGIN + "/policy" + path
    return origins[name].url(path)


def requested(pages, origins: Origins, name: str, path: str) -> bool:
    if name == "web":
        return any(p == "/policy" + path for _, p in pages.requests)
    return origins[name].requested(path)


def act(pages, action: str, **args: Any) -> Any:
    """Run one probe of policy.js in the main page; returns its value."""
    result = pages.invoke(action, args, page=ACTIONS)
    assert result["ok"] is True, result
    return result["value"]


def directives(value: dict) -> list[str]:
    return [v["directive"] for v in value["violations"]]


# --------------------------------------------------------------------------
# the content policy
# --------------------------------------------------------------------------

# Which origins' scripts run: the web application's own and the challenge
# provider's; an origin the page may otherwise load from (API, CDN, the
# second dev server, a map-tile server) serves it no script.
SCRIPT_ORIGINS = {
    "web": True,
    "challenge": True,
    "api": False,
    "cdn": False,
    "dev3001": False,
    "tile0": False,
}


def test_scripts_run_only_from_the_allowed_origins(launch, pages, stand_ins):
    launch(page=PROBE_PAGE)
    seen = {}
    for name in SCRIPT_ORIGINS:
        url = url_on(stand_ins, name, "/probe.js")
        value = act(pages, "script", url=url, probe=name)
        seen[name] = value
        if not SCRIPT_ORIGINS[name]:
            # The same server answers the page: an image from it loads (all
            # these origins may serve images), so a refused script is the
            # policy's doing.
            image = act(pages, "image", url=url_on(stand_ins, name, "/tile.png"))
            assert image["event"] == "load", (name, image)

    ran = {name: v["ran"] for name, v in seen.items()}
    assert ran == SCRIPT_ORIGINS, seen
    for name, allowed in SCRIPT_ORIGINS.items():
        value = seen[name]
        assert value["event"] == ("load" if allowed else "error"), (name, value)
        # Refused before any request was made, with the script directive named.
        assert requested(pages, stand_ins, name, "/probe.js") == allowed, name
        if allowed:
            assert value["violations"] == [], (name, value)
        else:
            assert directives(value) and all(d.startswith("script-src") for d in directives(value)), \
                (name, value)


TILES = [f"tile{i}" for i in range(4)]


def test_map_tiles_load_as_images_but_not_through_fetch(launch, pages, stand_ins):
    launch(page=PROBE_PAGE)
    # fetch itself works (and the stand-ins allow any reader) where the page
    # may connect: the API answers.
    api = act(pages, "fetch", url=stand_ins["api"].url("/data.json"))
    assert api["ok"] is True and api["status"] == 200 and api["body"] == '{"served": true}', api
    assert api["violations"] == []

    outcomes = {}
    for tile in TILES:
        image = act(pages, "image", url=stand_ins[tile].url("/tile.png"))
        fetched = act(pages, "fetch", url=stand_ins[tile].url("/data.json"))
        outcomes[tile] = (image, fetched)
    for tile, (image, fetched) in outcomes.items():
        assert image["event"] == "load", (tile, image)
        assert (image["width"], image["height"]) == TILE_SIZE, (tile, image)
        assert image["violations"] == [], (tile, image)
        assert fetched["ok"] is False, (tile, fetched)
        assert directives(fetched) and set(directives(fetched)) == {"connect-src"}, (tile, fetched)
        assert stand_ins[tile].requested("/tile.png"), tile
        assert not stand_ins[tile].requested("/data.json"), \
            f"the fetch to {tile} reached its server: {stand_ins[tile].requests}"


# Which origins a page may frame: the challenge provider's, and its own.
FRAME_ORIGINS = {
    "challenge": True,
    "web": True,
    "api": False,
    "cdn": False,
    "dev3001": False,
}


def test_only_the_challenge_origin_may_be_framed(launch, pages, stand_ins):
    launch(page=PROBE_PAGE)
    seen = {name: act(pages, "frame", url=url_on(stand_ins, name, "/frame.html"))
            for name in FRAME_ORIGINS}

    framed = {name: v["framed"] is not None for name, v in seen.items()}
    assert framed == FRAME_ORIGINS, seen
    for name, allowed in FRAME_ORIGINS.items():
        value = seen[name]
        assert requested(pages, stand_ins, name, "/frame.html") == allowed, name
        if allowed:
            # The framed document ran in its own origin.
            expected_origin = FRONTEND_ORIGIN if name == "web" else stand_ins[name].origin
            assert value["framed"] == expected_origin, (name, value)
            assert value["violations"] == [], (name, value)
        else:
            assert set(directives(value)) == {"frame-src"}, (name, value)


# --------------------------------------------------------------------------
# framework commands and their grants
# --------------------------------------------------------------------------

def refused(command: str) -> str:
    return f"Command {command} not allowed by ACL"


# In the order they run: minimize last, it takes the window off screen.
MAIN_COMMANDS = [
    ("plugin:window|is_maximized", {}, None),
    ("plugin:window|set_size", {"value": {"Logical": {"width": 931, "height": 677}}},
     refused("plugin:window|set_size")),
    ("plugin:window|maximize", {}, refused("plugin:window|maximize")),
    ("plugin:window|start_dragging", {}, refused("plugin:window|start_dragging")),
    ("plugin:window|minimize", {}, None),
]

MAXIMIZED = {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}


def test_main_window_commands_follow_the_grants(launch, pages):
    shell = launch(page="index.html")
    main = shell.wait_for_window(MAIN, mapped=True)
    shell.wait_window_gone(SPLASH)
    before = shell.geometry(main)
    maximized_before = bool(MAXIMIZED & shell.net_wm_state(main))

    outcomes = {}
    for command, args, _ in MAIN_COMMANDS:
        if command == "plugin:window|minimize":
            # Nothing refused before it changed the window (given the window
            # manager a moment to show a change).
            time.sleep(0.5)
            assert shell.geometry(main) == before
            assert bool(MAXIMIZED & shell.net_wm_state(main)) == maximized_before
        outcomes[command] = pages.invoke(command, args)

    got = {c: (None if r["ok"] else r["error"]) for c, r in outcomes.items()}
    assert got == {c: e for c, _, e in MAIN_COMMANDS}, outcomes

    answer = outcomes["plugin:window|is_maximized"]
    assert answer["valueType"] == "boolean" and answer["value"] == maximized_before, answer
    wait_for(lambda: "_NET_WM_STATE_HIDDEN" in shell.net_wm_state(main), WINDOW_TIMEOUT,
             "main to be minimized")


def call_in_background(pages, command: str, page: str) -> Callable[[float], Optional[dict]]:
    """Queue `command` for `page` without waiting; the returned function
    waits up to its argument in seconds for the page's answer (None if none
    came: a page torn down by the command itself may never send it)."""
    answer: list = []

    def run():
        try:
            answer.append(pages.invoke(command, None, page=page))
        except AssertionError:
            pass
    thread = threading.Thread(target=run, daemon=True)
    thread.start()

    def wait(timeout: float) -> Optional[dict]:
        thread.join(timeout)
        return answer[0] if answer else None
    return wait


def test_splash_may_not_close_itself_but_hands_over(launch, pages):
    # The main page stays silent and the fallback is out of the way: only the
    # splash's own frontend_ready can hand over.
    shell = launch(page="silent.html", env=NO_FALLBACK)
    splash = shell.wait_for_window(SPLASH, mapped=True)
    close = pages.invoke("plugin:window|close", {}, page="/splashscreen.html")
    assert handed_over(shell) is None
    assert shell.is_mapped(splash), "the refused close took the splash down"
    ready = call_in_background(pages, "frontend_ready", "/splashscreen.html")
    shell.wait_for_window(MAIN, mapped=True)
    shell.wait_window_gone(SPLASH)
    assert FALLBACK_LOG not in shell.log_text()

    assert close["ok"] is False and close["error"] == refused("plugin:window|close"), close
    # The splash goes away as frontend_ready is answered; if its page still
    # got the answer out, it was a success.
    answer = ready(2.0)
    assert answer is None or answer["ok"] is True, answer
    assert [shell.x11.role(w) for w in shell.managed_windows()] == [MAIN]
    assert shell.alive()


# --------------------------------------------------------------------------
# windows the page opens
# --------------------------------------------------------------------------

STAND_IN = "stand-in-browser.desktop"
# Everything the stand-in takes, so whatever the shell hands to the default
# application reaches it: web pages, a custom scheme and a text file.
STAND_IN_TYPES = ["x-scheme-handler/https", "x-scheme-handler/http",
                  "x-scheme-handler/tarn-e2e", "text/plain"]


def install_stand_in_browser(base: Path) -> tuple[dict[str, str], Path]:
    """A default browser that only writes down the URLs it gets, registered
    in XDG folders made for one shell; returns the shell's environment
    for them and the file the URLs go to."""
    data, config = base / "xdg-data", base / "xdg-config"
    apps = data / "applications"
    apps.mkdir(parents=True)
    config.mkdir(parents=True)
    opened = base / "opened.txt"
    opened.touch()
    script = base / "stand-in-browser"
    script.write_text("#!/bin/sh\n"
                      f'for url in "$@"; do printf "%s\\n" "$url" >> {shlex.quote(str(opened))}; done\n')
    script.chmod(0o755)
    assert " " not in str(script), script
    (apps / STAND_IN).write_text(
        "[Desktop Entry]\nType=Application\nName=Stand-in browser\n"
        f"Exec={script} %u\nNoDisplay=true\nMimeType={';'.join(STAND_IN_TYPES)};\n")
    (config / "mimeapps.list").write_text(
        "[Default Applications]\n" + "".join(f"{t}={STAND_IN}\n" for t in STAND_IN_TYPES))
    subprocess.run(["update-desktop-database", str(apps)], check=True)
    env = {"XDG_DATA_HOME": str(data), "XDG_CONFIG_HOME": str(config)}

    # The registration works for anyone asking GIO, before the shell does.
    probe = subprocess.run(["gio", "mime", "x-scheme-handler/https"], env={**os.environ, **env},
                           capture_output=True, text=True, check=True)
    assert f"Default application for “x-scheme-handler/https”: {STAND_IN}" in probe.stdout \
        or f'Default application for "x-scheme-handler/https": {STAND_IN}' in probe.stdout, probe.stdout
    return env, opened


def opened_urls(opened: Path) -> list[str]:
    return opened.read_text().splitlines()


def test_opened_windows_go_to_the_default_browser(launch, pages, tmp_path):
    env, opened = install_stand_in_browser(tmp_path / "browser")
    note = tmp_path / "note.txt"
    note.write_text("a local file\n")
    # Refused first: once the last allowed one has arrived, anything the
    # shell handed on before it has arrived too.
    cases = [
        ("open", note.as_uri(), False),
        ("link", note.as_uri(), False),
        ("open", "tarn-e2e:probe", False),
        ("open", "https://example.invalid/from-window-open", True),
        ("link", "https://example.invalid/from-link", True),
        ("open", "http://example.invalid/plain-http", True),
    ]

    shell = launch(page=PROBE_PAGE, env=env)
    main = shell.wait_for_window(MAIN, mapped=True)
    shell.wait_window_gone(SPLASH)
    g = shell.geometry(main)
    for how, url, _ in cases:
        act(pages, "arm", url=url, how=how)
        # A real click: pages may open windows from a user's gesture only.
        shell.x11.run("xdotool", "mousemove", "--window", str(main),
                      str(g.width // 2), str(g.height // 2), "click", "1")
        clicked = pages.wait_for_report("clicked", page=ACTIONS, where=lambda r: r["url"] == url)
        if how == "open":
            assert clicked["returned"] == "null", clicked  # no window for the page
    expected = [url for _, url, allowed in cases if allowed]
    wait_for(lambda: expected[-1] in opened_urls(opened), WINDOW_TIMEOUT,
             f"the stand-in browser to get {expected[-1]}")

    assert sorted(opened_urls(opened)) == sorted(expected)
    # Nothing else was opened: no second web view, no new window.
    assert shell.mapped_roles() == [MAIN]
    assert [shell.x11.role(w) for w in shell.managed_windows()] == [MAIN]
