"""Spell checking in the page's text fields, seen on screen: under an English
locale a misspelt word typed into a text area gets the engine's red underline,
and correctly spelt words beside it get none."""

from __future__ import annotations

import pytest

from harness import WINDOW_TIMEOUT, wait_for, wait_for_focused_main
from test_drawing import Screenshot

pytestmark = pytest.mark.filterwarnings("ignore::DeprecationWarning")

ENGLISH = {"LANG": "en_US.UTF-8", "LC_ALL": "en_US.UTF-8", "LANGUAGE": ""}

# Two text areas side by side, black on white, each within its half of the window.
FIELDS = """
document.body.innerHTML =
  '<textarea id="good" spellcheck="true"></textarea><textarea id="bad" spellcheck="true">' +
  '</textarea>';
document.body.style.background = '#ffffff';
for (const [id, left] of [['good', '3vw'], ['bad', '53vw']]) {
  const field = document.getElementById(id);
  Object.assign(field.style, {position: 'fixed', left: left, top: '20vh', width: '42vw',
                              height: '40vh', font: '28px sans-serif', color: '#000000',
                              background: '#ffffff', border: 'none', outline: 'none',
                              resize: 'none', caretColor: 'transparent'});
}
return true;
"""


def reddish(rgb: tuple[int, int, int]) -> bool:
    r, g, b = rgb
    return r >= 150 and g <= 100 and b <= 100


def red_pixels(shot: Screenshot, x0: int, x1: int) -> int:
    return sum(1 for y in range(shot.height) for x in range(x0, x1)
               if reddish(shot.rgb(x, y)))


def type_into(shell, pages, field: str, text: str) -> None:
    assert pages.run_script(f"document.getElementById({field!r}).focus(); return true;")["ok"]
    shell.x11.type_text(text)
    wait_for(lambda: pages.run_script(
        f"return document.getElementById({field!r}).value;").get("value") == text,
        WINDOW_TIMEOUT, f"the text typed into {field}")


def test_a_misspelt_word_is_underlined_and_a_correct_one_is_not(launch, pages, tmp_path):
    shell = launch(page="index.html", env=ENGLISH)
    main = wait_for_focused_main(shell)
    assert pages.run_script(FIELDS)["ok"] is True

    # Typed as a user types, each word ended by a space: the engine checks a word once it ends.
    type_into(shell, pages, "good", "This sentence is spelled correctly ")
    type_into(shell, pages, "bad", "Thsi sentnce wrod ")

    def underlined() -> Screenshot | None:
        shot = Screenshot(shell.screenshot(tmp_path / "fields.png", main))
        return shot if red_pixels(shot, shot.width // 2, shot.width) >= 20 else None

    shot = wait_for(underlined, WINDOW_TIMEOUT, "a red underline under the misspelt words")
    assert red_pixels(shot, 0, shot.width // 2) == 0, "a correctly spelt word was marked"
