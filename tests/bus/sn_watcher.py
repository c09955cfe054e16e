#!/usr/bin/python3
"""A status notifier watcher for the tests: records each item registered (the
service given, then the sender) as a line in LOG. Its method is there before
its name, so an item that sees the name appear can register at once.
With a second argument "nohost" it says (IsStatusNotifierHostRegistered)
that no host shows its items, until SIGUSR1 brings one
(StatusNotifierHostRegistered)."""
import signal
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = 'org.kde.StatusNotifierWatcher'
NO_HOST = len(sys.argv) > 2 and sys.argv[2] == 'nohost'


class Watcher(dbus.service.Object):
    host = not NO_HOST

    @dbus.service.method(NAME, in_signature='s', out_signature='', sender_keyword='sender')
    def RegisterStatusNotifierItem(self, service, sender=None):
        with open(sys.argv[1], 'a') as f:
            f.write('%s %s\n' % (service, sender))

    if NO_HOST:
        @dbus.service.method('org.freedesktop.DBus.Properties', in_signature='ss', out_signature='v')
        def Get(self, interface, prop):
            if prop != 'IsStatusNotifierHostRegistered':
                raise dbus.exceptions.DBusException('no property ' + prop,
                                                    name='org.freedesktop.DBus.Error.UnknownProperty')
            return dbus.Boolean(self.host)

    @dbus.service.signal(NAME, signature='')
    def StatusNotifierHostRegistered(self):
        pass

    def host_comes(self):
        self.host = True
        self.StatusNotifierHostRegistered()
        return True


DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
watcher = Watcher(bus, '/StatusNotifierWatcher')
bus.request_name(NAME)
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, watcher.host_comes)
GLib.MainLoop().run()
