"""The command line answers by itself: --version and --help without a display
or a session bus, and neither handed to a running instance; an unknown option
is named in one line and the launch goes on."""

from __future__ import annotations

import os
import re
import shutil
import subprocess
import tempfile
from pathlib import Path

import pytest

from harness import (REPO_ROOT, TEST_IDENTIFIER, WINDOW_TIMEOUT, binary_path, make_home,
                     wait_for_focused_main)

SECOND_LAUNCH = "Deep link via single-instance: 1 url(s)"


def _project_version() -> str:
    text = (REPO_ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    return re.search(r"project\(\s*\w+\s+VERSION\s+(\S+?)\s", text).group(1)


@pytest.fixture
def bare_env(tmp_path):
    """A user's environment with no display and no session bus: none named, none at the
    runtime folder's default address ($XDG_RUNTIME_DIR/bus), and a home of its own."""
    runtime = Path(tempfile.mkdtemp(prefix="tarn-e2e-", dir="/tmp"))
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XAUTHORITY",
                        "AT_SPI_BUS_ADDRESS")}
    env.update(make_home(tmp_path, runtime))
    try:
        yield env
    finally:
        shutil.rmtree(runtime, ignore_errors=True)


def _run(argv: list[str], env: dict[str, str], cwd: Path) -> subprocess.CompletedProcess:
    return subprocess.run([str(binary_path()), *argv], env=env, cwd=cwd, capture_output=True,
                          text=True, timeout=60, stdin=subprocess.DEVNULL)


def _kept_files(env: dict[str, str]) -> list[Path]:
    """What a start would have made under the user's folders."""
    return [p for var in ("XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME")
            for p in Path(env[var]).rglob("*")]


@pytest.mark.parametrize("argv, first_line", [
    (["--version"], "Tarn {version}"),
    (["-V"], "Tarn {version}"),
    (["--help"], "Usage: {program} [OPTION...] [URL...]"),
    (["-h"], "Usage: {program} [OPTION...] [URL...]"),
    (["tarn://jobs/42", "--version"], "Tarn {version}"),
], ids=["version", "V", "help", "h", "after-a-link"])
def test_version_and_help_answer_without_display_or_session_bus(bare_env, tmp_path, argv,
                                                                first_line):
    r = _run(argv, bare_env, tmp_path)
    expected = first_line.format(version=_project_version(), program=binary_path().name)
    assert (r.returncode, r.stdout.splitlines()[:1]) == (0, [expected]), r
    assert r.stderr == "", r.stderr
    assert _kept_files(bare_env) == [], "the shell started"


def test_help_lists_the_options(bare_env, tmp_path):
    r = _run(["--help"], bare_env, tmp_path)
    assert r.returncode == 0, r
    options = re.findall(r"^  (-[\w-]+(?:, -[\w-]+)?)", r.stdout, re.MULTILINE)
    assert options == ["-h, --help", "-V, --version", "--gapplication-service"], r.stdout
    assert f"/{TEST_IDENTIFIER}/logs/Tarn.log" in r.stdout, r.stdout


def unknown_option_line(option: str) -> str:
    program = binary_path().name
    return f"{program}: unknown option '{option}' ignored; see '{program} --help'"


@pytest.mark.parametrize("option", ["--frobnicate", "-x", "--help=all"])
def test_a_first_launch_with_an_unknown_option_starts_as_usual(launch, pages, option):
    shell = launch(page="index.html", args=[option, "tarn://jobs/42"])
    wait_for_focused_main(shell)
    assert pages.invoke("get_pending_deep_link")["value"] == "tarn://jobs/42"
    named = [line for line in shell.stderr_text().splitlines() if "unknown option" in line]
    assert named == [unknown_option_line(option)], shell.stderr_text()
    assert shell.alive()


def test_nothing_of_it_reaches_a_running_instance(launch, pages):
    primary = launch(page="index.html")
    main = wait_for_focused_main(primary)
    # Hidden, so that a launch handed to it would show it again.
    assert pages.invoke("window_close")["ok"] is True
    primary.wait_unmapped(main)

    def later(*argv: str):
        shell = launch(args=list(argv), env=dict(primary.home_env))
        return shell.wait_exit(), shell

    status, shell = later("--version", "tarn://jobs/7")
    assert (status, shell.stdout_text().splitlines()) == (0, [f"Tarn {_project_version()}"])
    status, shell = later("--help", "tarn://jobs/7")
    assert status == 0 and shell.stdout_text().startswith("Usage: "), shell.stdout_text()
    assert not primary.is_mapped(main)
    assert SECOND_LAUNCH not in primary.log_text()

    # The same launch without an option is handed over: what the checks above look for shows.
    status, shell = later("tarn://jobs/7")
    assert status == 0, shell.stderr_text()
    primary.wait_for_log(SECOND_LAUNCH)
    primary.wait_for_window("main", mapped=True, timeout=WINDOW_TIMEOUT)
    assert primary.log_text().count(SECOND_LAUNCH) == 1
