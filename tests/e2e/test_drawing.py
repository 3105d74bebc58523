"""What a user sees of a page: a WebGL canvas drawn once shows without any
input, and a page without a background is drawn on white, not on the
window's dark colour; a map of a real WebGL map library (the dispatch map)
shows its features as soon as it has drawn them."""

from __future__ import annotations

import subprocess
import time
from pathlib import Path
from typing import Optional

from harness import MAIN, PAGES_DIR, SPLASH, WINDOW_TIMEOUT, HarnessError, pixel, wait_for

WHITE = (255, 255, 255)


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


# -- the dispatch map: a real WebGL map library ------------------------------

NODE_MODULES = PAGES_DIR / "node_modules"
MAP_FEATURE = (0xE6, 0x14, 0x8C)  # every feature of pages/map/style.json
MAP_LAND = (0xDD, 0xE8, 0xF0)     # its background layer


class Screenshot:
    """The RGB pixels of a PNG, for counting colours over regions."""

    def __init__(self, png: Path):
        size = subprocess.run(["identify", "-format", "%w %h", str(png)], check=True,
                              capture_output=True, text=True).stdout.split()
        self.png = png
        self.width, self.height = int(size[0]), int(size[1])
        self.data = subprocess.run(["convert", str(png), "-depth", "8", "rgb:-"], check=True,
                                   capture_output=True).stdout
        assert len(self.data) == 3 * self.width * self.height

    def rgb(self, x: int, y: int) -> tuple[int, int, int]:
        i = 3 * (y * self.width + x)
        return self.data[i], self.data[i + 1], self.data[i + 2]

    def bounds_of(self, colour: tuple[int, int, int]) -> Optional[tuple[int, int, int, int]]:
        """The smallest box (x0, y0, x1, y1; ends excluded) holding every pixel of `colour`."""
        # Everything else black, in a black frame so that the trim starts from black.
        box = subprocess.run(["convert", str(self.png), "-fuzz", "2%", "-fill", "black",
                              "+opaque", "#%02x%02x%02x" % colour, "-bordercolor", "black",
                              "-border", "1", "-format", "%@", "info:"],
                             check=True, capture_output=True, text=True).stdout
        size, x, y = box.split("+")
        width, height = (int(v) for v in size.split("x"))
        if width == 0 or height == 0:
            return None
        return int(x) - 1, int(y) - 1, int(x) - 1 + width, int(y) - 1 + height


def near(rgb: tuple[int, int, int], colour: tuple[int, int, int], tolerance: int = 6) -> bool:
    return all(abs(a - b) <= tolerance for a, b in zip(rgb, colour))


Box = tuple[int, int, int, int]  # x0, y0, x1, y1 in the map's pixels, ends excluded


def feature_boxes(feature: dict) -> tuple[Box, Box]:
    """Where `feature` must be painted solid (inside) and what it may touch (outside), from the
    map's own projection of it. Lines are horizontal or vertical, with butt ends."""
    xs = [p[0] for p in feature["points"]]
    ys = [p[1] for p in feature["points"]]
    if feature["type"] == "Polygon":
        x0, y0, x1, y1 = min(xs), min(ys), max(xs), max(ys)
        return ((round(x0) + 2, round(y0) + 2, round(x1) - 2, round(y1) - 2),
                (round(x0) - 3, round(y0) - 3, round(x1) + 3, round(y1) + 3))
    if feature["type"] == "LineString":
        half = feature["lineWidth"] / 2
        if max(ys) - min(ys) < 1:  # horizontal
            inner = (min(xs) + 2, ys[0] - half + 2, max(xs) - 2, ys[0] + half - 2)
        else:
            inner = (xs[0] - half + 2, min(ys) + 2, xs[0] + half - 2, max(ys) - 2)
        return (tuple(round(v) for v in inner),  # type: ignore[return-value]
                (round(min(xs) - half) - 3, round(min(ys) - half) - 3,
                 round(max(xs) + half) + 3, round(max(ys) + half) + 3))
    x, y, r = xs[0], ys[0], feature["radius"]
    inner = r / 2 ** 0.5 - 1
    return ((round(x - inner), round(y - inner), round(x + inner), round(y + inner)),
            (round(x - r) - 3, round(y - r) - 3, round(x + r) + 3, round(y + r) + 3))


def share(image: Screenshot, box: Box, origin: tuple[int, int], colour: tuple[int, int, int],
          skip: tuple[Box, ...] = (), step: int = 1) -> float:
    """The share of pixels of `colour` in `box` (map pixels; the map's corner is at `origin` in
    the image), leaving out any pixel inside one of `skip`; every `step`th row and column."""
    hits = total = 0
    for y in range(box[1], box[3], step):
        for x in range(box[0], box[2], step):
            if any(s[0] <= x < s[2] and s[1] <= y < s[3] for s in skip):
                continue
            total += 1
            hits += near(image.rgb(origin[0] + x, origin[1] + y), colour)
    assert total > 0, f"nothing to look at in {box}"
    return hits / total


def test_a_webgl_map_shows_its_features_without_any_input(launch, pages, tmp_path):
    assert (NODE_MODULES / "maplibre-gl" / "dist" / "maplibre-gl-csp.js").is_file(), \
        f"maplibre-gl is not installed in {NODE_MODULES}: run scripts/setup"
    shell = launch(page="map.html")
    main = shell.wait_for_window(MAIN, mapped=True)
    shell.wait_window_gone(SPLASH)
    wait_for(lambda: pages.reports("map-idle") or pages.reports("map-error"), 60,
             "the map to have drawn its style and data")
    assert not pages.reports("map-error"), pages.reports("map-error")
    idle = pages.reports("map-idle")[0]
    assert idle["webgl2"] is True and idle["pixelRatio"] == 1, idle
    features = idle["features"]
    assert {f["type"] for f in features} == {"Polygon", "LineString", "Point"}, features

    def measure() -> dict:
        """What the window shows now; never any input."""
        image = Screenshot(shell.screenshot(tmp_path / "map.png", main))
        seen: dict = {"land": image.bounds_of(MAP_LAND)}
        land = seen["land"]
        # The land fills the page: the map is as large as the page says it is.
        if (land is None or abs(land[2] - land[0] - idle["width"]) > 2
                or abs(land[3] - land[1] - idle["height"]) > 2):
            return seen
        boxes = [feature_boxes(f) for f in features]
        seen["features"] = {f["name"]: share(image, inner, land[:2], MAP_FEATURE)
                            for f, (inner, _) in zip(features, boxes)}
        seen["elsewhere"] = share(image, (0, 0, idle["width"], idle["height"]), land[:2],
                                  MAP_LAND, skip=tuple(outer for _, outer in boxes), step=3)
        return seen

    def drawn(seen: dict) -> bool:
        return ("features" in seen and all(s >= 0.95 for s in seen["features"].values())
                and seen["elsewhere"] >= 0.99)

    last: dict = {}

    def check() -> bool:
        last.clear()
        last.update(measure())
        return drawn(last)

    try:
        wait_for(check, WINDOW_TIMEOUT, "the map's features on screen")
    except HarnessError:
        pass  # the assertion below says what the screen showed
    assert drawn(last), {"page": idle, "screen": last}
