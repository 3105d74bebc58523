"""What the shell writes to its log, to stdout and to stderr, and how it
ends when something goes wrong."""

from __future__ import annotations

import datetime as dt
import re
import signal
from pathlib import Path

import pytest

from harness import REPO_ROOT, TEST_IDENTIFIER, WINDOW_TIMEOUT, parse_records, wait_for

VERSION = "1.0.1"
START_LINE_RE = re.compile(
    r"^\[(?P<date>\d{4}-\d{2}-\d{2})\]\[(?P<time>\d{2}:\d{2}:\d{2})\]"
    r"\[tarn_desktop_lib\]\[INFO\] Tarn desktop started \u2014 version "
    + re.escape(VERSION) + r"$", re.MULTILINE)

# Local time far from UTC (POSIX TZ: 14 hours east), so a record stamped in
# local time instead of UTC shows up as a wrong time of day, mostly a wrong date.
FAR_FROM_UTC = "TARN-14"


@pytest.mark.parametrize("source", ["log-file", "stdout"])
def test_start_line_layout_and_utc_stamp(launch, source):
    shell = launch(page="index.html", env={"TZ": FAR_FROM_UTC})
    read = shell.log_text if source == "log-file" else shell.stdout_text
    wait_for(lambda: START_LINE_RE.search(read()), WINDOW_TIMEOUT,
             f"the start line in {source}")
    seen_utc = dt.datetime.now(dt.timezone.utc)
    text = read()

    starts = list(START_LINE_RE.finditer(text))
    assert len(starts) == 1, text
    stamp = dt.datetime.strptime(f"{starts[0]['date']} {starts[0]['time']}",
                                 "%Y-%m-%d %H:%M:%S").replace(tzinfo=dt.timezone.utc)
    launched = shell.started_utc.replace(microsecond=0)
    assert launched - dt.timedelta(seconds=1) <= stamp <= seen_utc, (
        f"start line stamped {stamp:%Y-%m-%d %H:%M:%S}, but the shell ran between "
        f"{launched:%H:%M:%S} and {seen_utc:%H:%M:%S} UTC")
    assert stamp.date() in {launched.date(), seen_utc.date()}

    if source == "log-file":
        # The file holds nothing but records.
        records, stray = parse_records(text)
        assert stray == [], stray
        assert starts[0].group(0) in [r.first_line for r in records]


def test_panic_is_logged_once_and_aborts(launch):
    shell = launch(page="silent.html", env={"TARN_TEST_PANIC": "1"})
    status = shell.wait_exit()
    assert status == -signal.SIGABRT, f"exit status {status}"

    records = shell.log_records()
    panics = [r for r in records if r.target == "panic"]
    assert len(panics) == 1, shell.log_text()
    record = panics[0]
    assert record.level == "ERROR"
    assert [r for r in records if r.level == "ERROR"] == [record], shell.log_text()

    # Two lines: where it panicked, then the panic message.
    m = re.fullmatch(r"Application panic: panicked at (?P<file>[^\n]+):(?P<line>\d+):(?P<col>\d+):"
                     r"\ntest panic requested", record.message)
    assert m, record.message
    source = Path(m["file"])
    if not source.is_absolute():
        source = REPO_ROOT / source
    assert source.is_file(), f"panic location names {m['file']}, which is not a source file"
    assert 1 <= int(m["line"]) <= len(source.read_text(errors="replace").splitlines())
    assert int(m["col"]) >= 1


def test_without_display_exits_with_one_line(launch):
    shell = launch(display=False, env={"WAYLAND_DISPLAY": None})
    status = shell.wait_exit()
    assert status > 0, f"exit status {status} (negative: killed by that signal)"
    lines = [line for line in shell.stderr_text().splitlines() if line.strip()]
    assert len(lines) == 1, shell.stderr_text()


def test_a_link_in_place_of_the_log_file_is_never_written_through(launch, tmp_path):
    """The log file's name holds a symbolic link to another file of the user:
    the shell writes its own log file instead and leaves that file alone."""
    state = tmp_path / "state"
    logs = state / TEST_IDENTIFIER / "logs"
    logs.mkdir(parents=True)
    precious = tmp_path / "precious.txt"
    precious.write_text("precious\n")
    (logs / "Tarn.log").symlink_to(precious)

    shell = launch(page="index.html", env={"XDG_STATE_HOME": str(state)})
    log = logs / "Tarn.log"

    def log_text() -> str:
        return log.read_text(errors="replace") if log.is_file() else ""

    wait_for(lambda: START_LINE_RE.search(log_text()), WINDOW_TIMEOUT, "the start line")
    assert not log.is_symlink() and log.is_file()
    assert precious.read_text() == "precious\n"
    assert START_LINE_RE.search(shell.stdout_text())


def test_an_oversize_page_record_is_cut_and_keeps_the_start_line(launch, pages):
    """A 3 MB record from the page is cut to fit a quarter of the 40000-byte
    file; the start line before it stays. Standard output gets it whole."""
    shell = launch(page="index.html")
    wait_for(lambda: START_LINE_RE.search(shell.log_text()), WINDOW_TIMEOUT, "the start line")
    pages.wait_for_report("loaded", page="/index.html")
    message = "x" * 3_000_000
    reply = pages.invoke("plugin:log|log", {"level": "info", "message": message})
    assert reply["ok"] is True, reply
    after = pages.invoke("plugin:log|log", {"level": "info", "message": "after the big one"})
    assert after["ok"] is True, after

    wait_for(lambda: "after the big one" in shell.log_text(), WINDOW_TIMEOUT, "the next record")
    text = shell.log_text()
    assert len(text.encode()) <= 40000
    assert len(START_LINE_RE.findall(text)) == 1, "the start line was wiped"
    records, stray = parse_records(text)
    assert stray == [], stray
    cut = [r for r in records if r.target == "webview" and r.message.startswith("xxx")]
    assert len(cut) == 1, [r.first_line[:80] for r in records]
    m = re.fullmatch(r"(x+) \[\u2026cut from (\d+) bytes\]", cut[0].message)
    assert m, cut[0].message[-80:]
    whole = len(cut[0].first_line) - len(cut[0].message) + len(message) + 1
    assert int(m[2]) == whole
    assert len(cut[0].first_line.encode()) + 1 <= 10000
    assert message in shell.stdout_text()
