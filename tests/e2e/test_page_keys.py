"""The page's keys are its own: the menu bar's accelerators (Undo, Redo, Cut,
Copy, Paste, Select All and the rest) act only on a key the page leaves alone,
as in a browser. A rich-text editor from npm (Quill) undoes and redoes its own
typing with Ctrl+Z and Ctrl+Shift+Z, and a key the page leaves alone acts
exactly once."""

from __future__ import annotations

import time

import pytest

from harness import WINDOW_TIMEOUT, wait_for, wait_for_focused_main

pytestmark = pytest.mark.filterwarnings("ignore::DeprecationWarning")

NOTES = "editing/notes.html"


def value(pages, expression: str):
    answer = pages.run_script(f"return {expression};")
    assert answer["ok"] is True, answer
    return answer["value"]


def focus_field(pages, expression: str) -> None:
    """Puts the caret in a field (the keys themselves are the user's)."""
    value(pages, f"({expression}).focus(), true")


def wait_value(pages, expression: str, expected, what: str):
    return wait_for(lambda: value(pages, expression) == expected, WINDOW_TIMEOUT, what)


def test_undo_and_redo_belong_to_the_pages_own_editor(launch, pages):
    shell = launch(page=NOTES)
    main = wait_for_focused_main(shell)
    # Typing elsewhere first: the engine's own undo would take this back instead.
    focus_field(pages, "document.getElementById('customer')")
    shell.x11.type_text("ACME")
    wait_value(pages, "document.getElementById('customer').value", "ACME", "the customer")
    focus_field(pages, "notes")
    shell.x11.type_text("fix leak")
    wait_value(pages, "notes.getText()", "fix leak\n", "the editor's text")
    time.sleep(1.2)  # the editor's history groups what is typed within a second

    shell.send_keys("ctrl+z", window=main)
    wait_value(pages, "notes.getText()", "\n", "the editor to undo its typing")
    shell.send_keys("ctrl+shift+z", window=main)
    wait_value(pages, "notes.getText()", "fix leak\n", "the editor to redo it")

    assert value(pages, "document.getElementById('customer').value") == "ACME"
    assert value(pages, "!!document.activeElement.closest('.ql-editor')") is True
    seen = value(pages, "keysSeen")
    assert "z" in seen and "shift+z" in seen, seen


def test_clipboard_keys_reach_the_page_and_act_once(launch, pages):
    shell = launch(page=NOTES)
    main = wait_for_focused_main(shell)
    focus_field(pages, "document.getElementById('plain')")
    shell.x11.type_text("abc")
    plain = "document.getElementById('plain').value"
    wait_value(pages, plain, "abc", "the typed text")

    shell.send_keys("ctrl+a", "ctrl+c", "End", "ctrl+v", window=main)
    wait_value(pages, plain, "abcabc", "one paste")
    shell.send_keys("ctrl+a", "ctrl+x", window=main)
    wait_value(pages, plain, "", "the cut")
    shell.send_keys("ctrl+v", window=main)
    wait_value(pages, plain, "abcabc", "the paste of what was cut")
    time.sleep(1)  # a second paste would have landed by now
    assert value(pages, plain) == "abcabc"
    seen = value(pages, "keysSeen")
    for key in ("a", "c", "v", "x"):
        assert key in seen, seen
