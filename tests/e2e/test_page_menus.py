"""Menus and tray items the page builds, as a user, an assistive technology
and a desktop panel meet them: a context menu and its items, a menu bar in
place of the shell's (which comes back with its item states), a further
status item beside the shell's own, and all of it gone with the page."""

from __future__ import annotations

import pytest
from gi.repository import GLib

from harness import WINDOW_TIMEOUT, accessible_find, click, is_sensitive, menu_items, wait_for, \
    wait_for_focused_main
from test_tray import (MENU, bus, call, item_properties, menu_entries, start_watcher,  # noqa: F401
                       MENU_INTERFACE)

pytestmark = pytest.mark.filterwarnings("ignore::DeprecationWarning")  # pyatspi's own calls

JOB_MENU = {"items": [{"id": "open-job", "text": "Open Job"},
                      {"id": "call-customer", "text": "Call Customer"},
                      {"item": "Separator"},
                      {"id": "pinned", "text": "Pinned", "checked": False},
                      {"id": "archive", "text": "Archive", "enabled": False}]}


def ok(pages, command: str, args: dict | None = None):
    reply = pages.invoke(command, args)
    assert reply["ok"] is True, (command, reply)
    return reply["value"]


def new_menu(pages, options: dict) -> int:
    rid, _id = ok(pages, "plugin:menu|new", {"kind": "Menu", "options": options})
    return rid


# Two by two, every pixel its own: a dropped or garbled icon shows.
ICON = bytes([255, 0, 0, 255, 0, 255, 0, 128,
              0, 0, 255, 255, 255, 255, 255, 0])


def new_icon(pages) -> int:
    return ok(pages, "plugin:image|new", {"rgba": list(ICON), "width": 2, "height": 2})


def png_pixels(data) -> tuple[int, int, bytes]:
    """(width, height, RGBA) of a PNG file."""
    import gi
    gi.require_version("GdkPixbuf", "2.0")
    from gi.repository import GdkPixbuf
    loader = GdkPixbuf.PixbufLoader.new_with_type("png")
    loader.write(bytes(data))
    loader.close()
    image = loader.get_pixbuf()
    assert image.get_has_alpha() and image.get_n_channels() == 4
    rows = image.read_pixel_bytes().get_data()
    stride, width = image.get_rowstride(), image.get_width()
    return width, image.get_height(), b"".join(
        rows[y * stride:y * stride + width * 4] for y in range(image.get_height()))


def page_items(pages) -> list:
    events = [r for r in pages.reports("event", page="/index.html")
              if r.get("event") == "menu:page-item"]
    return [r["payload"] for r in sorted(events, key=lambda r: r.get("seq", 0))]


def tray_events(pages) -> list:
    return [r["payload"] for r in pages.reports("event", page="/index.html")
            if r.get("event") == "tray:page-event"]


def shell_actions(pages) -> list:
    return [r["payload"] for r in pages.reports("event") if r.get("event") == "menu:action"]


def showing(node) -> bool:
    import pyatspi
    return node.getState().contains(pyatspi.STATE_SHOWING)


def children(node) -> list:
    return [node.getChildAtIndex(i) for i in range(node.childCount)]


def entry_names(menu) -> list[str]:
    return ["---" if c.getRoleName() == "separator" else c.name for c in children(menu)]


def shown_menu_bars(app) -> list:
    return [bar for bar in accessible_find(app, "menu bar") if showing(bar)]


def start(launch, pages):
    shell = launch(page="index.html")
    wait_for_focused_main(shell)
    pages.wait_for_report("loaded", page="/index.html")
    return shell


def test_a_context_menu_is_read_and_chosen_through_accessibility(launch, pages):
    shell = start(launch, pages)
    # An icon puts a box in its item: the item is named by its text all the same.
    first, *rest = JOB_MENU["items"]
    menu = new_menu(pages, {"items": [dict(first, icon=new_icon(pages)), *rest]})
    # Twice: the second replaces the first.
    ok(pages, "plugin:menu|popup", {"rid": menu})
    ok(pages, "plugin:menu|popup", {"rid": menu, "at": {"x": 40, "y": 40}})

    app = shell.accessible()

    def popup():
        menus = [m for m in accessible_find(app, "menu")
                 if showing(m) and "Call Customer" in entry_names(m)]
        return menus[0] if menus else None
    shown = wait_for(popup, WINDOW_TIMEOUT, "the context menu on the accessibility bus",
                     interval=0.25)
    assert entry_names(shown) == ["Open Job", "Call Customer", "---", "Pinned", "Archive"]
    entries = {c.name: c for c in children(shown)}
    assert entries["Pinned"].getRoleName() == "check menu item"
    assert not is_sensitive(entries["Archive"])
    assert is_sensitive(entries["Call Customer"])

    click(entries["Call Customer"])
    wait_for(lambda: page_items(pages), WINDOW_TIMEOUT, "the page to hear of its item")
    assert page_items(pages) == ["call-customer"]
    assert shell_actions(pages) == []  # the shell's own menu listeners never hear of it
    # A popup asked for from a script still gets what it needs to open cleanly.
    assert "no trigger event" not in shell.log_text()

    # A menu open when its page goes away goes with it: its items would answer nothing.
    ok(pages, "plugin:menu|popup", {"rid": menu})
    wait_for(popup, WINDOW_TIMEOUT, "the context menu to open again", interval=0.25)
    reloading = pages.run_script("setTimeout(function () { location.reload(); }, 100);")
    assert reloading["ok"] is True, reloading
    wait_for(lambda: len(pages.reports("loaded", page="/index.html")) >= 2, WINDOW_TIMEOUT,
             "the page to load again")
    wait_for(lambda: popup() is None, WINDOW_TIMEOUT, "the context menu to close with its page",
             interval=0.25)


def test_a_page_menu_bar_replaces_the_shells_and_gives_it_back(launch, pages):
    shell = start(launch, pages)
    app = shell.accessible()
    shell_bar = wait_for(lambda: next(iter(shown_menu_bars(app)), None), WINDOW_TIMEOUT,
                         "the shell's menu bar")
    items = menu_items(shell_bar)
    reply = pages.invoke("set_menu_state", {"payload": {"logged_in": True,
                                                        "permissions": ["jobs.create"]}})
    assert reply["ok"] is True, reply
    wait_for(lambda: is_sensitive(items[("File", "New Job")]), 10.0, "New Job to be enabled")

    menu = new_menu(pages, {"items": [{"kind": "Submenu", "text": "Dispatch", "items": [
        {"id": "assign", "text": "Assign Technician"}, {"id": "route", "text": "Plan Route"}]}]})
    assert ok(pages, "plugin:menu|set_as_window_menu", {"rid": menu}) is None

    def page_bar():
        bars = shown_menu_bars(app)
        return bars[0] if len(bars) == 1 and entry_names(bars[0]) == ["Dispatch"] else None
    bar = wait_for(page_bar, WINDOW_TIMEOUT, "the page's menu bar alone")
    dispatch = children(bar)[0]
    assert entry_names(dispatch) == ["Assign Technician", "Plan Route"]
    click(children(dispatch)[1])
    wait_for(lambda: page_items(pages), WINDOW_TIMEOUT, "the page to hear of its item")
    assert page_items(pages) == ["route"]

    # The shell's bar keeps following the session while it is hidden.
    reply = pages.invoke("set_menu_state", {"payload": {"logged_in": True,
                                                        "permissions": ["customers.create"]}})
    assert reply["ok"] is True, reply

    assert ok(pages, "plugin:menu|set_as_window_menu", {"rid": None}) == menu
    wait_for(lambda: [entry_names(b)[0] for b in shown_menu_bars(app)] == ["Tarn"],
             WINDOW_TIMEOUT, "the shell's menu bar alone")
    items = menu_items(shown_menu_bars(app)[0])
    wait_for(lambda: is_sensitive(items[("File", "New Customer")]), 10.0,
             "New Customer to be enabled")
    assert not is_sensitive(items[("File", "New Job")])
    assert is_sensitive(items[("Edit", "Copy")])


def page_tray_service(pid: int) -> str:
    return f"org.kde.StatusNotifierItem-{pid}-2"


def has_owner(bus, name: str) -> bool:
    return call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "NameHasOwner", GLib.Variant("(s)", (name,)))[0]


def test_a_page_tray_item_stands_beside_the_shells_and_goes_with_the_page(
        launch, pages, bus, start_watcher):  # noqa: F811
    watcher = start_watcher()
    shell = start(launch, pages)
    own = watcher.wait_for_item(shell.pid)
    menu = new_menu(pages, {"items": [{"id": "next-visit", "text": "Next Visit",
                                       "icon": new_icon(pages)},
                                      {"item": "Separator"},
                                      {"id": "on-call", "text": "On Call", "checked": True}]})
    rid, tray_id = ok(pages, "plugin:tray|new", {"options": {
        "id": "dispatch", "tooltip": "Dispatch board", "menu": menu}})
    assert tray_id == "dispatch"

    service = page_tray_service(shell.pid)
    wait_for(lambda: service in watcher.registrations(), WINDOW_TIMEOUT,
             f"{service} to register; the watcher saw {watcher.lines()}")
    props = item_properties(bus, service)
    assert props["Id"] == "dispatch"
    assert props["ToolTip"][2] == "Dispatch board"
    entries = menu_entries(bus, service)
    assert [label for _, label, _ in entries] == ["Next Visit", "---", "On Call"]
    assert entries[2][2].get("toggle-type") == "checkmark"
    assert entries[2][2].get("toggle-state") == 1
    assert png_pixels(entries[0][2]["icon-data"]) == (2, 2, ICON)
    assert "icon-data" not in entries[2][2]

    call(bus, service, props["Menu"], MENU_INTERFACE, "Event",
         GLib.Variant("(isvu)", (entries[0][0], "clicked", GLib.Variant("s", ""), 0)))
    wait_for(lambda: page_items(pages), WINDOW_TIMEOUT, "the page to hear of its tray item")
    assert page_items(pages) == ["next-visit"]
    assert shell_actions(pages) == []

    # A click on the icon reaches the page as its tray item's event.
    call(bus, service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
         GLib.Variant("(ii)", (0, 0)))
    wait_for(lambda: tray_events(pages), WINDOW_TIMEOUT, "the page to hear of its tray item's click")
    assert tray_events(pages) == [{"id": "dispatch", "type": "Click", "button": "Left",
                                   "buttonState": "Up"}]

    # A change shows at once; the shell's own item is as it was.
    ok(pages, "plugin:tray|set_tooltip", {"rid": rid, "tooltip": "Dispatch: 3 open"})
    assert item_properties(bus, service)["ToolTip"][2] == "Dispatch: 3 open"
    assert [label for _, label, _ in menu_entries(bus, own)] == MENU
    assert item_properties(bus, own)["Id"] == "main-tray"

    # A link answered with 204 commits no document: the page keeps its menus and its item.
    pages.answer("/nothing", 204)
    pages.run_script("window.stillHere = true;"
                     "setTimeout(function () { location.href = '/nothing'; }, 20); return true;")
    pages.wait_for_request("/nothing")
    assert pages.run_script("return window.stillHere === true;")["value"] is True
    assert ok(pages, "plugin:menu|items", {"rid": menu})
    assert has_owner(bus, service)

    # A reload frees the page's menus and its tray item.
    reloading = pages.run_script("setTimeout(function () { location.reload(); }, 100);")
    assert reloading["ok"] is True, reloading
    wait_for(lambda: not has_owner(bus, service), WINDOW_TIMEOUT, "the page's item to go")
    wait_for(lambda: len(pages.reports("loaded", page="/index.html")) >= 2, WINDOW_TIMEOUT,
             "the page to load again")
    for command, args in (("plugin:menu|items", {"rid": menu}),
                          ("plugin:resources|close", {"rid": rid})):
        reply = pages.invoke(command, args)
        assert reply["ok"] is False and reply["error"] == "resource not found", (command, reply)
    assert has_owner(bus, own)
    assert ok(pages, "plugin:tray|get_by_id", {"id": "dispatch"}) is None
