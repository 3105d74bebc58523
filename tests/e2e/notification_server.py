#!/usr/bin/python3
"""A stand-in notification server for the end-to-end tests.

Owns org.freedesktop.Notifications on the session bus it is started on,
answers Notify with increasing ids and writes each call as one JSON line to
standard output, with how many times GetCapabilities was asked so far. Its
capabilities are "body" and "actions", or the comma-separated list given as
its one argument ("body,body-markup,actions" for a server that reads markup). A line "click <id>" on standard input makes it emit
ActionInvoked(id, "default"), as a server does when the user clicks that
notification, and "action <id> <key>" emits ActionInvoked(id, key), as when the
user chooses one of its actions. It prints {"ready": true} once it owns the name.
"""

import json
import sys
import threading

from gi.repository import Gio, GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>
"""

CAPABILITIES = sys.argv[1].split(",") if len(sys.argv) > 1 else ["body", "actions"]

loop = GLib.MainLoop()
state = {"next": 1, "bus": None, "capabilities_asked": 0}


def emit(record):
    sys.stdout.write(json.dumps(record, default=str) + "\n")
    sys.stdout.flush()


def on_call(_bus, sender, _path, _iface, method, params, invocation):
    if method == "Notify":
        app, replaces, icon, summary, body, actions, hints, timeout = params.unpack()
        nid = state["next"]
        state["next"] += 1
        emit({"method": "Notify", "id": nid, "sender": sender, "app_name": app,
              "replaces_id": replaces, "app_icon": icon, "summary": summary, "body": body,
              "actions": actions, "hints": hints,
              "expire_timeout": timeout,
              "capabilities_asked": state["capabilities_asked"]})
        invocation.return_value(GLib.Variant("(u)", (nid,)))
    elif method == "CloseNotification":
        invocation.return_value(None)
    elif method == "GetCapabilities":
        state["capabilities_asked"] += 1
        invocation.return_value(GLib.Variant("(as)", (CAPABILITIES,)))
    else:
        invocation.return_value(GLib.Variant("(ssss)", ("stand-in", "tarn-e2e", "1", "1.2")))


def on_bus(bus, _name):
    state["bus"] = bus
    info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
    bus.register_object(PATH, info, on_call, None, None)


def on_name(_bus, _name):
    emit({"ready": True})


def on_lost(_bus, _name):
    emit({"ready": False})
    loop.quit()


def invoke(nid, key):
    state["bus"].emit_signal(None, PATH, NAME, "ActionInvoked",
                             GLib.Variant("(us)", (nid, key)))
    return False


def read_commands():
    for line in sys.stdin:
        words = line.split()
        if len(words) == 2 and words[0] == "click":
            GLib.idle_add(invoke, int(words[1]), "default")
        elif len(words) == 3 and words[0] == "action":
            GLib.idle_add(invoke, int(words[1]), words[2])
    GLib.idle_add(loop.quit)


Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE, on_bus, on_name, on_lost)
threading.Thread(target=read_commands, daemon=True).start()
loop.run()
