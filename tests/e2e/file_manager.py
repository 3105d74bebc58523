#!/usr/bin/python3
"""A stand-in file manager for the end-to-end tests.

Owns org.freedesktop.FileManager1 on the session bus it is started on and
writes each ShowItems, ShowFolders and ShowItemProperties call as one JSON line
to standard output ({"method": ..., "uris": [...], "startup_id": ...}). It
prints {"ready": true} once it owns the name, and stops when standard input
closes.
"""

import json
import sys
import threading

from gi.repository import Gio, GLib

NAME = "org.freedesktop.FileManager1"
PATH = "/org/freedesktop/FileManager1"
XML = """
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowItemProperties">
      <arg type="as" direction="in"/><arg type="s" direction="in"/>
    </method>
  </interface>
</node>
"""

loop = GLib.MainLoop()


def emit(record):
    sys.stdout.write(json.dumps(record) + "\n")
    sys.stdout.flush()


def on_call(_bus, _sender, _path, _iface, method, params, invocation):
    uris, startup_id = params.unpack()
    emit({"method": method, "uris": uris, "startup_id": startup_id})
    invocation.return_value(None)


def on_bus(bus, _name):
    info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
    bus.register_object(PATH, info, on_call, None, None)


def wait_for_stdin_to_close():
    for _ in sys.stdin:
        pass
    GLib.idle_add(loop.quit)


Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE, on_bus,
                 lambda _bus, _name: emit({"ready": True}),
                 lambda _bus, _name: (emit({"ready": False}), loop.quit()))
threading.Thread(target=wait_for_stdin_to_close, daemon=True).start()
loop.run()
