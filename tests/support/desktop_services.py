"""Stand-ins for the desktop's D-Bus services, for window tests: a notification service
(org.freedesktop.Notifications), the Settings portal (org.freedesktop.portal.Desktop, its
org.freedesktop.appearance color-scheme) and a file manager (org.freedesktop.FileManager1).

Run it as the first program under a test's own dbus-run-session; once its names are owned it
starts the program under test as its child, on the same private bus, and ends with the child's
status:

    dbus-run-session -- python3 desktop_services.py --record calls.jsonl --control ctl.fifo \
        [--color-scheme N] [--portal-version 1|2] [--no-portal] [--no-file-manager] -- program...

Every method call it receives is appended to the record file as one JSON object. Lines written
to the control FIFO act as the desktop would:
    action ID KEY [TOKEN]   the user chose action KEY of notification ID (with an activation
                            token first, when given)
    close ID                the user dismissed notification ID
    color-scheme N          the desktop's preference changed to N
"""

import argparse
import json
import os
import subprocess
import sys

from gi.repository import Gio, GLib

NOTIFICATIONS_XML = """
<node><interface name="org.freedesktop.Notifications">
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
  <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  <signal name="ActivationToken"><arg type="u"/><arg type="s"/></signal>
</interface></node>"""

SETTINGS_XML = """
<node><interface name="org.freedesktop.portal.Settings">
  <method name="Read">
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/>
  </method>
  {read_one}
  <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
  <property name="version" type="u" access="read"/>
</interface></node>"""
READ_ONE_XML = """<method name="ReadOne">
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/>
  </method>"""

FILE_MANAGER_XML = """
<node><interface name="org.freedesktop.FileManager1">
  <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  <method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
</interface></node>"""


class Services:
    def __init__(self, args):
        self.args = args
        self.record_file = open(args.record, "a", buffering=1)
        self.color_scheme = args.color_scheme
        self.next_id = 1
        self.control_buffer = b""
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION)
        self.pending_names = 0
        self.child = None
        self.status = 1
        self.loop = GLib.MainLoop()

    def record(self, **entry):
        self.record_file.write(json.dumps(entry) + "\n")

    def export(self, xml, path, name, handler, properties=None):
        info = Gio.DBusNodeInfo.new_for_xml(xml).interfaces[0]

        def get_property(_conn, _sender, _path, _iface, prop):
            return properties(prop)

        self.bus.register_object(path, info, handler, get_property if properties else None, None)
        self.pending_names += 1
        Gio.bus_own_name_on_connection(self.bus, name, Gio.BusNameOwnerFlags.NONE,
                                       self.name_acquired, self.name_lost)

    def name_acquired(self, _conn, _name):
        self.pending_names -= 1
        if self.pending_names == 0:
            self.start_child()

    def name_lost(self, _conn, name):
        print(f"desktop_services: could not own {name}", file=sys.stderr)
        self.loop.quit()

    # Services --------------------------------------------------------------------------------
    def notifications(self, _conn, sender, _path, _iface, method, params, invocation):
        values = params.unpack()
        if method == "Notify":
            app_name, replaces, icon, summary, body, actions, hints, timeout = values
            nid = self.next_id
            self.next_id += 1
            self.record(call="Notify", id=nid, app_name=app_name, replaces_id=replaces,
                        icon=icon, summary=summary, body=body, actions=list(actions),
                        hints={k: str(v) for k, v in hints.items()}, timeout=timeout)
            invocation.return_value(GLib.Variant("(u)", (nid,)))
        elif method == "CloseNotification":
            self.record(call="CloseNotification", id=values[0])
            invocation.return_value(None)
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["actions", "body"],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("stand-in", "test", "1", "1.2")))

    def settings(self, _conn, _sender, _path, _iface, method, params, invocation):
        namespace, key = params.unpack()
        self.record(call=method, namespace=namespace, key=key)
        if (namespace, key) != ("org.freedesktop.appearance", "color-scheme"):
            invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound",
                                         "Requested setting not found")
            return
        value = GLib.Variant("u", self.color_scheme)
        if method == "Read":  # the first version's reply wraps the value once more
            value = GLib.Variant("v", value)
        invocation.return_value(GLib.Variant("(v)", (value,)))

    def file_manager(self, _conn, _sender, _path, _iface, method, params, invocation):
        uris, startup_id = params.unpack()
        self.record(call=method, uris=list(uris), startup_id=startup_id)
        invocation.return_value(None)

    def emit(self, path, iface, signal, signature, values):
        self.bus.emit_signal(None, path, iface, signal, GLib.Variant(signature, values))

    # Control ---------------------------------------------------------------------------------
    def control(self, fd, _condition):
        self.control_buffer += os.read(fd, 4096)
        while b"\n" in self.control_buffer:
            line, self.control_buffer = self.control_buffer.split(b"\n", 1)
            self.command(line.decode().split())
        return True

    def command(self, words):
        if words[:1] == ["action"]:
            nid = int(words[1])
            if len(words) > 3:
                self.emit("/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                          "ActivationToken", "(us)", (nid, words[3]))
            self.emit("/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                      "ActionInvoked", "(us)", (nid, words[2]))
        elif words[:1] == ["close"]:
            self.emit("/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                      "NotificationClosed", "(uu)", (int(words[1]), 2))
        elif words[:1] == ["color-scheme"]:
            self.color_scheme = int(words[1])
            self.emit("/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
                      "SettingChanged", "(ssv)", ("org.freedesktop.appearance", "color-scheme",
                                                  GLib.Variant("u", self.color_scheme)))
        self.bus.flush_sync(None)

    def start_child(self):
        self.child = subprocess.Popen(self.args.command)
        GLib.child_watch_add(GLib.PRIORITY_DEFAULT, self.child.pid, self.child_ended)

    def child_ended(self, _pid, status):
        self.status = os.waitstatus_to_exitcode(status)
        self.child.returncode = self.status
        self.loop.quit()

    def run(self):
        self.export(NOTIFICATIONS_XML, "/org/freedesktop/Notifications",
                    "org.freedesktop.Notifications", self.notifications)
        if not self.args.no_portal:
            read_one = READ_ONE_XML if self.args.portal_version >= 2 else ""
            self.export(SETTINGS_XML.format(read_one=read_one), "/org/freedesktop/portal/desktop",
                        "org.freedesktop.portal.Desktop", self.settings,
                        lambda prop: GLib.Variant("u", self.args.portal_version))
        if not self.args.no_file_manager:
            self.export(FILE_MANAGER_XML, "/org/freedesktop/FileManager1",
                        "org.freedesktop.FileManager1", self.file_manager)
        if self.args.control:
            # Read and write: the FIFO never reports an end when the test closes its side.
            fd = os.open(self.args.control, os.O_RDWR | os.O_NONBLOCK)
            GLib.unix_fd_add_full(GLib.PRIORITY_DEFAULT, fd, GLib.IOCondition.IN, self.control)
        self.loop.run()
        return self.status


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--record", required=True)
    parser.add_argument("--control")
    parser.add_argument("--color-scheme", type=int, default=0)
    parser.add_argument("--portal-version", type=int, default=2)
    parser.add_argument("--no-portal", action="store_true")
    parser.add_argument("--no-file-manager", action="store_true")
    parser.add_argument("command", nargs="+")
    return Services(parser.parse_args()).run()


if __name__ == "__main__":
    sys.exit(main())
