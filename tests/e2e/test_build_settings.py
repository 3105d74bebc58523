"""What a production build refuses or warns about when it is configured."""

from __future__ import annotations

import subprocess

import pytest

from harness import REPO_ROOT

CASES = [
    # (extra settings, configures, words expected in the output)
    (["-DTARN_WEB_APP_ORIGIN=http://app.example.com"], False, "is plain http"),
    (["-DTARN_WEB_APP_ORIGIN=http://app.example.com", "-DTARN_ALLOW_PLAIN_HTTP=ON"], True,
     "is plain http"),
    (["-DTARN_UPDATE_PUBKEY="], True, "never installs updates"),
]


@pytest.mark.parametrize("settings,configures,words", CASES)
def test_production_settings_that_need_a_word(tmp_path, settings, configures, words):
    done = subprocess.run(["cmake", "-S", str(REPO_ROOT), "-B", str(tmp_path / "build"),
                           "-G", "Ninja", "-DTARN_BUILD_TESTS=OFF", *settings],
                          capture_output=True, text=True, timeout=300)
    output = " ".join((done.stdout + done.stderr).split())
    assert (done.returncode == 0) == configures, output
    assert words in output, output
