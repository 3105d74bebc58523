"""Files and bytes a page hands to the image commands: only regular files are
read, an image that declares too many pixels is refused before it is decoded,
and neither reading nor decoding holds up the page's other commands."""

from __future__ import annotations

import json
import os
import struct
import zlib

from harness import wait_for_focused_main

# Runs every call at once in main's page and reports each outcome in order.
ALL_AT_ONCE = """
var invoke = window.tarnTest.invoke;
function settle(call) {
  return call.then(function (value) { return {ok: true, value: value}; },
                   function (error) { return {ok: false, error: String(error)}; });
}
var calls = %s.map(function (c) { return settle(invoke(c[0], c[1])); });
return Promise.all(calls);
"""

FIFOS = 6  # more than the shell has workers for commands and for files together


def test_from_path_refuses_devices_fifos_and_folders_without_blocking(launch, pages, tmp_path):
    fifos = []
    for i in range(FIFOS):
        fifo = tmp_path / f"fifo{i}"
        os.mkfifo(fifo)
        fifos.append(str(fifo))
    folder = tmp_path / "folder"
    folder.mkdir()
    refused = ["/dev/zero", str(folder)] + fifos

    shell = launch(page="index.html")
    wait_for_focused_main(shell)
    calls = [["plugin:image|from_path", {"path": path}] for path in refused]
    calls.append(["plugin:app|version", {}])
    try:
        reply = pages.run_script(ALL_AT_ONCE % json.dumps(calls))
    finally:
        # A reader stuck waiting for a writer is let go, so a failure ends.
        for fifo in fifos:
            try:
                os.close(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))
            except OSError:
                pass

    assert reply["ok"] is True, reply
    outcomes = reply["value"]
    assert outcomes[:-1] == [{"ok": False, "error": f"not a regular file: {path}"}
                             for path in refused]
    assert outcomes[-1] == {"ok": True, "value": "1.0.2"}
    after = pages.invoke("plugin:app|version")
    assert after["ok"] is True and after["value"] == "1.0.2", after
    assert shell.alive()


def png_chunk(kind: bytes, data: bytes) -> bytes:
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(width: int, height: int, color_type: int, idat: bytes, depth: int = 8) -> bytes:
    header = struct.pack(">IIBBBBB", width, height, depth, color_type, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) + png_chunk(b"IDAT", idat)
            + png_chunk(b"IEND", b""))


# A valid header and a deflate stream that ends at once: decoding it would first allocate the
# declared size, then fail for want of pixels.
EMPTY_IDAT = b"\x78\x9c\x03\x00"


def test_images_declaring_too_many_pixels_are_refused_and_the_shell_keeps_answering(
        launch, pages, tmp_path):
    declared_50000 = tmp_path / "declared-50000.png"
    declared_50000.write_bytes(png(50000, 50000, 6, EMPTY_IDAT))
    # A complete, valid 16000 x 16000 black-and-white image (compresses to some 30 KB).
    row = b"\0" + bytes(16000 // 8)
    valid_16000 = tmp_path / "valid-16000.png"
    valid_16000.write_bytes(png(16000, 16000, 0, zlib.compress(row * 16000, 9), depth=1))
    declared_23000 = list(png(23000, 23000, 6, EMPTY_IDAT))

    shell = launch(page="index.html")
    wait_for_focused_main(shell)
    calls = [
        ["plugin:image|from_path", {"path": str(declared_50000)}],
        ["plugin:image|from_bytes", {"bytes": declared_23000}],
        ["plugin:image|from_path", {"path": str(valid_16000)}],
        ["plugin:window|is_visible", {}],  # answered by the main thread
        ["plugin:app|version", {}],
    ]
    reply = pages.run_script(ALL_AT_ONCE % json.dumps(calls))

    assert reply["ok"] is True, reply
    assert reply["value"] == [{"ok": False, "error": "image too large"}] * 3 + [
        {"ok": True, "value": True}, {"ok": True, "value": "1.0.2"}]
    # Nothing was left behind: the shell goes on answering, images included.
    after = pages.invoke("plugin:window|is_visible")
    assert after["ok"] is True and after["value"] is True, after
    assert shell.alive()


def test_a_small_image_decodes_into_packed_rgba_rows(launch, pages, tmp_path):
    # Three RGB pixels a row: the platform pads such rows; the page gets them packed, with alpha.
    rows = [bytes([255, 0, 0, 0, 255, 0, 0, 0, 255]), bytes([255, 255, 255, 0, 0, 255, 255, 0, 0])]
    image = png(3, 2, 2, zlib.compress(b"".join(b"\0" + r for r in rows)))
    path = tmp_path / "six.png"
    path.write_bytes(image)
    expected = [255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255,
                255, 255, 255, 255, 0, 0, 255, 255, 255, 0, 0, 255]

    shell = launch(page="index.html")
    wait_for_focused_main(shell)
    for command, args in [("plugin:image|from_bytes", {"bytes": list(image)}),
                          ("plugin:image|from_path", {"path": str(path)})]:
        rid = pages.invoke(command, args)
        assert rid["ok"] is True, (command, rid)
        size = pages.invoke("plugin:image|size", {"rid": rid["value"]})
        assert size["ok"] is True and size["value"] == {"width": 3, "height": 2}, (command, size)
        rgba = pages.invoke("plugin:image|rgba", {"rid": rid["value"]})
        assert rgba["ok"] is True and rgba["value"] == expected, (command, rgba)
    assert shell.alive()
