"""A stand-in for PackageKit's daemon on the bus of DBUS_SESSION_BUS_ADDRESS.

Owns org.freedesktop.PackageKit, serves CreateTransaction and, on each transaction, SetHints
and InstallFiles. Every InstallFiles call is appended to the log file given as the first
argument, one JSON object a line: {"flags", "files", "sha256" (of each file as it was when
the call arrived), "hints"}; the transaction then finishes with success. Prints "ready" once
the name is owned.

  /usr/bin/python3 packagekit_standin.py LOG
"""

from __future__ import annotations

import hashlib
import json
import sys

from gi.repository import Gio, GLib

NAME = "org.freedesktop.PackageKit"
XML = """
<node>
  <interface name="org.freedesktop.PackageKit">
    <method name="CreateTransaction"><arg type="o" direction="out"/></method>
  </interface>
  <interface name="org.freedesktop.PackageKit.Transaction">
    <method name="SetHints"><arg type="as" direction="in"/></method>
    <method name="InstallFiles">
      <arg type="t" direction="in"/><arg type="as" direction="in"/>
    </method>
    <signal name="ErrorCode"><arg type="u"/><arg type="s"/></signal>
    <signal name="Finished"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>
"""
EXIT_SUCCESS = 1


def sha256(path: str) -> str | None:
    try:
        with open(path, "rb") as f:
            return hashlib.sha256(f.read()).hexdigest()
    except OSError:
        return None


def main() -> None:
    log_path = sys.argv[1]
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    loop = GLib.MainLoop()
    transactions: dict[str, dict] = {}
    counter = [0]

    def on_transaction_call(connection, sender, path, interface, method, params, invocation):
        state = transactions[path]
        if method == "SetHints":
            state["hints"] = list(params.unpack()[0])
            invocation.return_value(None)
            return
        flags, files = params.unpack()
        record = {"flags": flags, "files": list(files), "sha256": [sha256(f) for f in files],
                  "hints": state.get("hints", [])}
        with open(log_path, "a", encoding="utf-8") as log:
            log.write(json.dumps(record) + "\n")
        invocation.return_value(None)
        connection.emit_signal(None, path, interface, "Finished",
                               GLib.Variant("(uu)", (EXIT_SUCCESS, 10)))

    def on_daemon_call(connection, sender, path, interface, method, params, invocation):
        counter[0] += 1
        transaction = f"/{counter[0]}_tarn"
        transactions[transaction] = {}
        connection.register_object(transaction, node.interfaces[1], on_transaction_call)
        invocation.return_value(GLib.Variant("(o)", (transaction,)))

    def on_bus(connection, _name):
        connection.register_object("/org/freedesktop/PackageKit", node.interfaces[0],
                                   on_daemon_call)

    def on_name(_connection, _name):
        print("ready", flush=True)

    Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE, on_bus, on_name,
                     lambda *_: loop.quit())
    loop.run()


if __name__ == "__main__":
    main()
