"""The shell under a locale with a decimal comma: GTK sets the process locale
from the environment, and what a page sends through the shell must still come
back exactly as sent."""

from __future__ import annotations

import json
import locale

import pytest

LOCALE = "de_DE.UTF-8"

# The page emits an event to itself through the shell and returns what its
# listener received, as JSON text (the page's own JSON, in the page's key order).
EMIT_AND_RECEIVE = r"""
var bridge = window.__TARN_BRIDGE__;
return new Promise(function (resolve, reject) {
  bridge.listen("locale-check", function (payload) { resolve(JSON.stringify(payload)); });
  bridge.invoke("plugin:event|emit", {
    event: "locale-check",
    payload: { half: 0.25, list: [1.5, 2, -0.5], big: 9007199254740991, text: "Z\u00fcrich \u2713" },
  }).catch(reject);
});
"""
SENT = {"half": 0.25, "list": [1.5, 2, -0.5], "big": 9007199254740991, "text": "Zürich ✓"}


def require_locale(name: str) -> None:
    """Fail, not pass unnoticed, when the locale is missing: without it the
    shell would run in the C locale and prove nothing."""
    saved = locale.setlocale(locale.LC_ALL)
    try:
        locale.setlocale(locale.LC_ALL, name)
    except locale.Error:
        pytest.fail(f"locale {name} is not installed; scripts/setup generates it")
    finally:
        locale.setlocale(locale.LC_ALL, saved)


def test_page_payload_comes_back_exactly_under_a_decimal_comma_locale(launch, pages):
    require_locale(LOCALE)
    launch(page="index.html", env={"LC_ALL": LOCALE, "LANG": LOCALE})

    reply = pages.run_script(EMIT_AND_RECEIVE)

    assert reply["ok"] is True, reply
    assert json.loads(reply["value"]) == SENT
    assert reply["value"] == json.dumps(SENT, ensure_ascii=False, separators=(",", ":"))
