#!/usr/bin/python3
"""A stand-in for the desktop portal's file chooser and the notification service on a test's
private session bus.

Owns org.freedesktop.portal.Desktop and serves FileChooser.OpenFile: each call is appended to
CALLS as one JSON line (parent window, title, options), then answered through the request
object's Response signal, after the delay, with what ANSWER (a JSON file the test writes)
says: {"response": 0, "uris": ["file:///..."], "delay_ms": 0}. Request.Close is recorded as
{"closed": "<request path>"} and ends that request without an answer. Usage: fake_portal.py
ANSWER CALLS; prints "ready" on standard error once both names are owned.

Also owns org.freedesktop.Notifications: each Notify is recorded as {"notify": {"app_name",
"summary", "body"}}.
"""
import json
import sys

from gi.repository import Gio, GLib

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
CHOOSER_XML = """<node><interface name="org.freedesktop.portal.FileChooser">
  <method name="OpenFile">
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
    <arg type="o" direction="out"/>
  </method>
</interface></node>"""
REQUEST_XML = """<node><interface name="org.freedesktop.portal.Request">
  <method name="Close"/>
  <signal name="Response"><arg type="u"/><arg type="a{sv}"/></signal>
</interface></node>"""

NOTIFY_NAME = "org.freedesktop.Notifications"
NOTIFY_PATH = "/org/freedesktop/Notifications"
NOTIFY_XML = """<node><interface name="org.freedesktop.Notifications">
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
    <arg type="u" direction="out"/>
  </method>
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="GetServerInformation">
    <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/>
  </method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
  <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
</interface></node>"""

answer_file, calls_file = sys.argv[1], sys.argv[2]
notifications = Gio.DBusNodeInfo.new_for_xml(NOTIFY_XML).interfaces[0]
chooser = Gio.DBusNodeInfo.new_for_xml(CHOOSER_XML).interfaces[0]
request_iface = Gio.DBusNodeInfo.new_for_xml(REQUEST_XML).interfaces[0]
open_requests = {}  # path -> registration id


def record(entry):
    with open(calls_file, "a") as f:
        f.write(json.dumps(entry) + "\n")


def finish(conn, path, response, uris):
    if path not in open_requests:
        return GLib.SOURCE_REMOVE
    conn.unregister_object(open_requests.pop(path))
    results = {"uris": GLib.Variant("as", uris)} if uris else {}
    conn.emit_signal(None, path, "org.freedesktop.portal.Request", "Response",
                     GLib.Variant("(ua{sv})", (response, results)))
    return GLib.SOURCE_REMOVE


def on_request_call(conn, sender, path, iface, method, params, invocation):
    if path in open_requests:
        conn.unregister_object(open_requests.pop(path))
    record({"closed": path})
    invocation.return_value(None)


def on_chooser_call(conn, sender, path, iface, method, params, invocation):
    parent, title, options = params.unpack()
    record({"parent": parent, "title": title, "options": options})
    token = options.get("handle_token", "t")
    request = "%s/request/%s/%s" % (PATH, sender[1:].replace(".", "_"), token)
    open_requests[request] = conn.register_object(request, request_iface, on_request_call, None, None)
    invocation.return_value(GLib.Variant("(o)", (request,)))
    with open(answer_file) as f:
        answer = json.load(f)
    GLib.timeout_add(answer.get("delay_ms", 0), finish, conn, request, answer.get("response", 0),
                     answer.get("uris", []))


def on_notifications_call(conn, sender, path, iface, method, params, invocation):
    if method == "Notify":
        app_name, _, _, summary, body = params.unpack()[:5]
        record({"notify": {"app_name": app_name, "summary": summary, "body": body}})
        invocation.return_value(GLib.Variant("(u)", (1,)))
    elif method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (["body"],)))
    elif method == "GetServerInformation":
        invocation.return_value(GLib.Variant("(ssss)", ("fake", "korval-tests", "1", "1.2")))
    else:
        invocation.return_value(None)


def on_bus(conn, name):
    conn.register_object(PATH, chooser, on_chooser_call, None, None)
    conn.register_object(NOTIFY_PATH, notifications, on_notifications_call, None, None)


owned = set()


def on_name(conn, name):
    owned.add(name)
    if len(owned) == 2:
        print("ready", file=sys.stderr, flush=True)


for bus_name in (NAME, NOTIFY_NAME):
    Gio.bus_own_name(Gio.BusType.SESSION, bus_name, Gio.BusNameOwnerFlags.NONE,
                     on_bus if bus_name == NAME else None, on_name, lambda *a: sys.exit(1))
GLib.MainLoop().run()
