"""The menu bar of "main" as assistive technologies see it: its layout,
which items the signed-in user's permissions enable, and what activating
items does."""

from __future__ import annotations

import time

import pytest

from harness import (SEPARATOR, WINDOW_TIMEOUT, click, is_sensitive, menu_bar, menu_items,
                     menu_tree, wait_for, wait_for_focused_main)

pytestmark = pytest.mark.filterwarnings("ignore::DeprecationWarning")  # pyatspi's own calls

MENUS = [
    ("Tarn", ["About Tarn", "Check for Updates\u2026", "Preferences\u2026", "Hide Tarn",
              "Quit Tarn"]),
    ("File", ["New Job", "New Customer", "New Estimate", "New Invoice", "Close Window"]),
    ("Edit", ["Undo", "Redo", "Cut", "Copy", "Paste", "Select All", "Find",
              "Command Palette\u2026"]),
    ("View", ["Reload", "Force Reload", "Zoom In", "Zoom Out", "Actual Size", "Toggle Sidebar",
              "Toggle Full Screen"]),
    ("Go", ["Back", "Forward", "Home", "Dashboard", "Jobs", "Scheduling", "Customers",
            "Invoices"]),
    ("Window", ["Minimize", "Zoom"]),
    ("Help", ["Tarn Help", "Keyboard Shortcuts", "Release Notes", "Contact Support"]),
]
ALL_ITEMS = {(menu, item) for menu, items in MENUS for item in items}

# Items whose state follows the session; the permission an item needs, or
# None when being signed in is enough.
GATED = {
    ("Tarn", "Preferences\u2026"): None,
    ("File", "New Job"): "jobs.create",
    ("File", "New Customer"): "customers.create",
    ("File", "New Estimate"): "estimates.create",
    ("File", "New Invoice"): "invoices.create",
    ("Edit", "Find"): None,
    ("Edit", "Command Palette\u2026"): None,
    ("View", "Toggle Sidebar"): None,
    ("Go", "Dashboard"): None,
    ("Go", "Jobs"): "jobs.read",
    ("Go", "Scheduling"): "scheduling.read",
    ("Go", "Customers"): "customers.read",
    ("Go", "Invoices"): "invoices.read",
}
SIGNED_IN_ONLY = {key for key, needed in GATED.items() if needed is None}
EVERY_PERMISSION = sorted(p for p in GATED.values() if p)

SETTLE_S = 2.0



def sensitive_items(items: dict) -> set:
    return {key for key, node in items.items() if is_sensitive(node)}


def wait_for_sensitive(items: dict, expected: set) -> None:
    """The sensitive items become exactly `expected` (the accessibility
    bus reports state changes a little later)."""
    try:
        wait_for(lambda: sensitive_items(items) == expected, 10.0, "the menu states")
    except AssertionError:
        got = sensitive_items(items)
        pytest.fail(f"enabled but should not be: {sorted(got - expected)}; "
                    f"disabled but should not be: {sorted(expected - got)}")


def set_menu_state(pages, logged_in: bool, permissions: list[str]) -> None:
    reply = pages.invoke("set_menu_state",
                         {"payload": {"logged_in": logged_in, "permissions": permissions}})
    assert reply["ok"] is True and reply["value"] is None, reply


@pytest.mark.wayland
def test_menu_bar_layout_and_state_at_launch(launch):
    shell = launch(page="index.html")
    wait_for_focused_main(shell)
    bar = menu_bar(shell.accessible())
    tree = menu_tree(bar)
    assert [(menu, [e for e in entries if e != SEPARATOR]) for menu, entries in tree] == MENUS

    # Separators only between groups: never first, last or doubled.
    for menu, entries in tree:
        marks = "".join("s" if e == SEPARATOR else "i" for e in entries)
        assert not (marks.startswith("s") or marks.endswith("s") or "ss" in marks), (menu, entries)
    assert any(SEPARATOR in entries for _, entries in tree)

    items = menu_items(bar)
    assert set(items) == ALL_ITEMS
    assert sensitive_items(items) == ALL_ITEMS - set(GATED)


# (case, logged_in, permissions, items enabled beyond the signed-in ones)
MENU_STATES = [
    ("signed-out", False, EVERY_PERMISSION, None),
    ("signed-in-without-permissions", True, [], set()),
    ("signed-in-some-qualified", True,
     ["jobs.create", "customers.read:own", "invoices.read", "invoices.read",
      "scheduling.readonly", "estimates"],
     {("File", "New Job"), ("Go", "Customers"), ("Go", "Invoices")}),
]


@pytest.mark.parametrize("logged_in, permissions, extra", [c[1:] for c in MENU_STATES],
                         ids=[c[0] for c in MENU_STATES])
def test_menu_state_follows_the_session(launch, pages, logged_in, permissions, extra):
    shell = launch(page="index.html")
    wait_for_focused_main(shell)
    items = menu_items(menu_bar(shell.accessible()))
    ungated = ALL_ITEMS - set(GATED)

    # First everything on, so the case also has to turn items off again.
    set_menu_state(pages, True, EVERY_PERMISSION)
    wait_for_sensitive(items, ALL_ITEMS)

    set_menu_state(pages, logged_in, permissions)
    expected = ungated if not logged_in else ungated | SIGNED_IN_ONLY | extra
    wait_for_sensitive(items, expected)
    # And it stays so.
    time.sleep(0.5)
    assert sensitive_items(items) == expected


def menu_actions(pages) -> list:
    return [r["payload"] for r in pages.reports("event") if r.get("event") == "menu:action"]


@pytest.mark.wayland
def test_accelerator_of_an_item_follows_its_state(launch, pages):
    shell = launch(page="index.html")
    main = wait_for_focused_main(shell)
    items = menu_items(menu_bar(shell.accessible()))
    new_job = items[("File", "New Job")]
    assert not is_sensitive(new_job)

    shell.send_keys("ctrl+n", window=main)
    time.sleep(SETTLE_S)
    assert menu_actions(pages) == [], "Control+N with New Job disabled"

    set_menu_state(pages, True, ["jobs.create"])
    wait_for(lambda: is_sensitive(new_job), 10.0, "New Job to be enabled")
    shell.send_keys("ctrl+n", window=main)
    event = pages.wait_for_report("event", page="/index.html")
    assert (event["event"], event["payload"]) == ("menu:action", "new_job"), event
    time.sleep(SETTLE_S)
    # Exactly one action, to the one page, for the one enabled press.
    assert menu_actions(pages) == ["new_job"]

    # Signed out again: the accelerator is dead once more.
    set_menu_state(pages, False, ["jobs.create"])
    wait_for(lambda: not is_sensitive(new_job), 10.0, "New Job to be disabled")
    shell.send_keys("ctrl+n", window=main)
    time.sleep(SETTLE_S)
    assert menu_actions(pages) == ["new_job"]


@pytest.mark.wayland
@pytest.mark.parametrize("item", ["Reload", "Force Reload"])
def test_reload_items_reload_the_page(launch, pages, item):
    shell = launch(page="index.html")
    wait_for_focused_main(shell)
    pages.wait_for_report("loaded", page="/index.html")
    # Something only the current document knows.
    reply = pages.run_script("window.reloadMarker = 'before'; return typeof window.reloadMarker;")
    assert reply["ok"] is True and reply["value"] == "string", reply
    requests_before = pages.requests.count(("GET", "/index.html"))

    click(menu_items(menu_bar(shell.accessible()))[("View", item)])
    wait_for(lambda: len(pages.reports("loaded", page="/index.html")) == 2, WINDOW_TIMEOUT,
             "the page to load again")
    assert pages.requests.count(("GET", "/index.html")) == requests_before + 1
    reply = pages.run_script("return [typeof window.reloadMarker, location.pathname];")
    assert reply["ok"] is True and reply["value"] == ["undefined", "/index.html"], reply
    # No action event: the reload is the shell's own.
    assert menu_actions(pages) == []
