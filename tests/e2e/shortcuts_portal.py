#!/usr/bin/python3
"""A stand-in desktop portal offering org.freedesktop.portal.GlobalShortcuts
for the end-to-end tests, in place of xdg-desktop-portal and the desktop's
own backend. It owns org.freedesktop.portal.Desktop on the session bus and
answers as the portal does: each method returns the Request's object path
(made from the caller's unique name and its handle_token) and the outcome
follows as that Request's Response signal.

    shortcuts_portal.py [--refuse create|bind] [--fail create|bind]
                        [--response N]

--refuse answers the step's Response with N (default 2: ended otherwise;
1 is the user's cancel); --fail answers the step's method call with a D-Bus
error instead. One line per event on standard output:

    ready                               the name is ours
    session PATH SENDER                 CreateSession made a session
    bound PATH JSON                     BindShortcuts: {id: {description,
                                        preferred_trigger}} in the call's order,
                                        also when it is then refused
    closed PATH                         Session.Close
    sent SIGNAL ID                      a signal asked for on standard input

Standard input takes one command a line: "activate ID" and "deactivate ID"
emit Activated or Deactivated for the last session's shortcut ID.

Run with Debian's /usr/bin/python3 (it has gi)."""

import argparse
import json
import sys

from gi.repository import Gio, GLib

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
INTERFACE = "org.freedesktop.portal.GlobalShortcuts"
XML = """<node>
<interface name="org.freedesktop.portal.GlobalShortcuts">
  <method name="CreateSession">
    <arg name="options" type="a{sv}" direction="in"/>
    <arg name="handle" type="o" direction="out"/>
  </method>
  <method name="BindShortcuts">
    <arg name="session_handle" type="o" direction="in"/>
    <arg name="shortcuts" type="a(sa{sv})" direction="in"/>
    <arg name="parent_window" type="s" direction="in"/>
    <arg name="options" type="a{sv}" direction="in"/>
    <arg name="request_handle" type="o" direction="out"/>
  </method>
  <method name="ListShortcuts">
    <arg name="session_handle" type="o" direction="in"/>
    <arg name="options" type="a{sv}" direction="in"/>
    <arg name="request_handle" type="o" direction="out"/>
  </method>
  <signal name="Activated">
    <arg name="session_handle" type="o"/><arg name="shortcut_id" type="s"/>
    <arg name="timestamp" type="t"/><arg name="options" type="a{sv}"/>
  </signal>
  <signal name="Deactivated">
    <arg name="session_handle" type="o"/><arg name="shortcut_id" type="s"/>
    <arg name="timestamp" type="t"/><arg name="options" type="a{sv}"/>
  </signal>
  <signal name="ShortcutsChanged">
    <arg name="session_handle" type="o"/><arg name="shortcuts" type="a(sa{sv})"/>
  </signal>
  <property name="version" type="u" access="read"/>
</interface>
</node>"""
SESSION_XML = """<node><interface name="org.freedesktop.portal.Session">
  <method name="Close"/>
  <signal name="Closed"><arg name="details" type="a{sv}"/></signal>
  <property name="version" type="u" access="read"/>
</interface></node>"""


def say(line: str) -> None:
    print(line, flush=True)


def sender_element(sender: str) -> str:
    return sender.lstrip(":").replace(".", "_")


class Portal:
    def __init__(self, bus: Gio.DBusConnection, options: argparse.Namespace):
        self.bus, self.options = bus, options
        self.session_info = Gio.DBusNodeInfo.new_for_xml(SESSION_XML).interfaces[0]
        self.sessions: dict[str, tuple[str, int]] = {}  # path -> (owner, registration id)
        self.bindings: dict[str, dict] = {}  # session path -> bound shortcuts
        self.last_session: str | None = None

    def respond(self, sender: str, handle: str, response: int, results: dict) -> None:
        # After the method's reply, as the portal's request outlives the call.
        def emit():
            self.bus.emit_signal(sender, handle, "org.freedesktop.portal.Request", "Response",
                                 GLib.Variant("(ua{sv})", (response, results)))
            return GLib.SOURCE_REMOVE
        GLib.idle_add(emit)

    def refusal(self, step: str, invocation) -> bool:
        """Answers the call as told for `step`; True when it did."""
        if self.options.fail == step:
            invocation.return_dbus_error("org.freedesktop.portal.Error.Failed",
                                         f"the stand-in fails {step}")
            return True
        return False

    def method_call(self, _connection, sender, _path, _interface, method, parameters,
                    invocation):
        args = parameters.unpack()
        if method == "CreateSession":
            options = args[0]
            if self.refusal("create", invocation):
                return
            handle = f"{PATH}/request/{sender_element(sender)}/{options.get('handle_token', 'r')}"
            session = (f"{PATH}/session/{sender_element(sender)}/"
                       f"{options.get('session_handle_token', 's')}")
            invocation.return_value(GLib.Variant("(o)", (handle,)))
            if self.options.refuse == "create":
                self.respond(sender, handle, self.options.response, {})
                return
            registration = self.bus.register_object(session, self.session_info,
                                                    self.session_call, None, None)
            self.sessions[session] = (sender, registration)
            self.last_session = session
            say(f"session {session} {sender}")
            self.respond(sender, handle, 0, {"session_handle": GLib.Variant("s", session)})
        elif method == "BindShortcuts":
            session, shortcuts, _parent, options = args
            handle = f"{PATH}/request/{sender_element(sender)}/{options.get('handle_token', 'r')}"
            if session not in self.sessions or self.sessions[session][0] != sender:
                invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound",
                                             f"no session {session}")
                return
            bound = {shortcut_id: dict(props) for shortcut_id, props in shortcuts}
            say(f"bound {session} {json.dumps(bound)}")
            if self.refusal("bind", invocation):
                return
            invocation.return_value(GLib.Variant("(o)", (handle,)))
            if self.options.refuse == "bind":
                self.respond(sender, handle, self.options.response, {})
                return
            self.bindings[session] = bound
            answer = [(shortcut_id, {
                "description": GLib.Variant("s", props.get("description", "")),
                "trigger_description": GLib.Variant("s", props.get("preferred_trigger", "")),
            }) for shortcut_id, props in bound.items()]
            self.respond(sender, handle, 0, {"shortcuts": GLib.Variant("a(sa{sv})", answer)})
        elif method == "ListShortcuts":
            invocation.return_dbus_error("org.freedesktop.DBus.Error.NotSupported", method)
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def session_call(self, _connection, sender, path, _interface, method, _parameters,
                     invocation):
        owner, registration = self.sessions.get(path, (None, 0))
        if method != "Close" or owner != sender:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.AccessDenied", method)
            return
        self.bus.unregister_object(registration)
        del self.sessions[path]
        self.bindings.pop(path, None)
        say(f"closed {path}")
        invocation.return_value(None)

    def get_property(self, _connection, _sender, _path, _interface, name):
        return GLib.Variant("u", 1) if name == "version" else None

    def command(self, line: str) -> None:
        words = line.split()
        if len(words) != 2 or words[0] not in ("activate", "deactivate"):
            say(f"unknown command {line!r}")
            return
        session = self.last_session
        if session not in self.sessions:
            say("no session")
            return
        signal = "Activated" if words[0] == "activate" else "Deactivated"
        owner = self.sessions[session][0]
        self.bus.emit_signal(owner, PATH, INTERFACE, signal,
                             GLib.Variant("(osta{sv})",
                                          (session, words[1], GLib.get_monotonic_time() // 1000,
                                           {})))
        self.bus.flush_sync(None)
        say(f"sent {signal} {words[1]}")


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--refuse", choices=("create", "bind"))
    parser.add_argument("--fail", choices=("create", "bind"))
    parser.add_argument("--response", type=int, default=2)
    options = parser.parse_args()

    loop = GLib.MainLoop()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    portal = Portal(bus, options)
    interface = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
    bus.register_object(PATH, interface, portal.method_call, portal.get_property, None)

    def on_input(channel, condition):
        if condition & GLib.IO_IN:
            line = channel.readline()
            if line:
                portal.command(line.strip())
                return GLib.SOURCE_CONTINUE
        loop.quit()  # standard input closed: the test is over
        return GLib.SOURCE_REMOVE

    stdin = GLib.IOChannel.unix_new(sys.stdin.fileno())
    GLib.io_add_watch(stdin, GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP, on_input)

    def lost(*_):
        say("lost")
        loop.quit()

    Gio.bus_own_name_on_connection(bus, NAME, Gio.BusNameOwnerFlags.DO_NOT_QUEUE,
                                   lambda *_: say("ready"), lost)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
