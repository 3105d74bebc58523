"""Files a page names to the image commands: only regular files are read,
and reading them never holds up the page's other commands."""

from __future__ import annotations

import json
import os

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
