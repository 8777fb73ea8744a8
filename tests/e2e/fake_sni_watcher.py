#!/usr/bin/python3
"""A StatusNotifierWatcher for the end-to-end tests: it stands in for a desktop panel.

It owns org.kde.StatusNotifierWatcher on the session bus, accepts item registrations and writes
one line per registration to the record file: "<pid> <bus name> <object path>", so a test can find
the tray icon of the process it started. It exits on SIGTERM or SIGINT.

Usage: fake_sni_watcher.py RECORD_FILE
"""

import os
import signal
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

WATCHER = "org.kde.StatusNotifierWatcher"
INTERFACE_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""


class Watcher:
    def __init__(self, record_path, host_registered=True):
        self.record_path = record_path
        self.host_registered = host_registered
        self.items = []  # "bus name/object path" as hosts list them
        self.bus = None

    def pid_of(self, name):
        reply = self.bus.call_sync(
            "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "GetConnectionUnixProcessID", GLib.Variant("(s)", (name,)), None,
            Gio.DBusCallFlags.NONE, -1, None)
        return reply.unpack()[0]

    def on_call(self, bus, sender, path, iface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            (service,) = params.unpack()
            # The service is a bus name, or an object path on the caller's connection.
            if service.startswith("/"):
                name, object_path = sender, service
            else:
                name, object_path = service, "/StatusNotifierItem"
            pid = self.pid_of(name)
            entry = f"{name}{object_path}"
            if entry not in self.items:
                self.items.append(entry)
                bus.emit_signal(None, "/StatusNotifierWatcher", WATCHER,
                                "StatusNotifierItemRegistered", GLib.Variant("(s)", (entry,)))
            with open(self.record_path, "a", encoding="utf-8") as record:
                record.write(f"{pid} {name} {object_path}\n")
        elif method == "RegisterStatusNotifierHost" and not self.host_registered:
            self.host_registered = True
            bus.emit_signal(None, "/StatusNotifierWatcher", WATCHER, "StatusNotifierHostRegistered",
                            None)
        invocation.return_value(None)

    def on_get_property(self, bus, sender, path, iface, prop):
        if prop == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", self.items)
        if prop == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", self.host_registered)
        if prop == "ProtocolVersion":
            return GLib.Variant("i", 0)
        return None

    def on_bus_acquired(self, bus, name):
        self.bus = bus
        info = Gio.DBusNodeInfo.new_for_xml(INTERFACE_XML)
        bus.register_object("/StatusNotifierWatcher", info.interfaces[0], self.on_call,
                            self.on_get_property, None)


def main():
    args = sys.argv[1:]
    host_registered = "--no-host" not in args
    args = [arg for arg in args if arg != "--no-host"]
    if len(args) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    watcher = Watcher(args[0], host_registered)
    loop = GLib.MainLoop()
    lost = []

    def on_name_lost(bus, name):
        lost.append(name)
        loop.quit()

    Gio.bus_own_name(Gio.BusType.SESSION, WATCHER, Gio.BusNameOwnerFlags.DO_NOT_QUEUE,
                     watcher.on_bus_acquired, None, on_name_lost)
    for signum in (signal.SIGTERM, signal.SIGINT):
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signum, loop.quit)
    loop.run()
    if lost:
        print("fake_sni_watcher: could not own " + WATCHER, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
