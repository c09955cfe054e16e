#!/usr/bin/python3
"""A status notifier watcher for the tests: records each item registered (the
service given, then the sender) as a line in LOG. Its method is there before
its name, so an item that sees the name appear can register at once."""
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = 'org.kde.StatusNotifierWatcher'


class Watcher(dbus.service.Object):
    @dbus.service.method(NAME, in_signature='s', out_signature='', sender_keyword='sender')
    def RegisterStatusNotifierItem(self, service, sender=None):
        with open(sys.argv[1], 'a') as f:
            f.write('%s %s\n' % (service, sender))


DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
Watcher(bus, '/StatusNotifierWatcher')
bus.request_name(NAME)
GLib.MainLoop().run()
