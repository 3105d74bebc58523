"""What a user sees of a page: a WebGL canvas drawn once shows without any
input, and a page without a background is drawn on white, not on the
window's dark colour."""

from __future__ import annotations

import subprocess
import time
from pathlib import Path

from harness import MAIN, SPLASH, WINDOW_TIMEOUT, wait_for

WHITE = (255, 255, 255)


def pixel(png: Path, x: int, y: int) -> tuple[int, int, int]:
    out = subprocess.run(["convert", str(png), "-crop", f"1x1+{x}+{y}", "-depth", "8",
                          "-format", "%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]",
                          "info:-"], check=True, capture_output=True, text=True).stdout
    r, g, b = (int(v) for v in out.split(","))
    return r, g, b


def test_a_webgl_canvas_and_a_page_without_background_show_at_once(launch, pages, tmp_path):
    shell = launch(page="webgl.html")
    drawn = pages.wait_for_report("drawn", page="/index.html")
    assert drawn["webgl"] is True, drawn
    main = shell.wait_for_window(MAIN, mapped=True)
    shell.wait_window_gone(SPLASH)
    size = shell.geometry(main)
    time.sleep(1.0)  # no input at all: the first frame must reach the screen by itself

    def shot() -> Path:
        return shell.screenshot(tmp_path / "main.png", main)

    # Below the canvas the page has no background of its own.
    wait_for(lambda: pixel(shot(), size.width // 2, size.height - 20) == WHITE, WINDOW_TIMEOUT,
             "the page's empty area to be white")
    # The canvas is the page's top-left corner, under the window's bars: green is
    # somewhere down the left edge of the upper part.
    image = shot()
    column = [pixel(image, 40, y) for y in range(0, min(size.height, 400), 8)]
    assert any(g > 150 and r < 60 and b < 60 for r, g, b in column), column
