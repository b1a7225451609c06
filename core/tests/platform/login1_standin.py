"""A stand-in for logind's Manager on a private bus, for the keep-awake test.

Usage: login1_standin.py STATUS_FILE MODE, where MODE is "grant" (Inhibit
answers a pipe's write end) or "silent" (Inhibit never answers). It appends
one line to STATUS_FILE for each event: "ready", "inhibit WHAT WHO MODE" and
"released" once the caller closed the descriptor it was given.
"""
import os
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

STATUS, MODE = sys.argv[1], sys.argv[2]


def note(line):
    with open(STATUS, "a") as f:
        f.write(line + "\n")


class Manager(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/login1")
        self.held = []
        self.waiting = []

    @dbus.service.method("org.freedesktop.login1.Manager", in_signature="ssss", out_signature="h",
                         async_callbacks=("reply", "error"))
    def Inhibit(self, what, who, why, mode, reply, error):
        note(f"inhibit {what} {who} {mode}")
        if MODE == "silent":
            self.waiting.append((reply, error))
            return
        r, w = os.pipe()
        self.held.append(r)
        GLib.io_add_watch(r, GLib.IO_HUP | GLib.IO_ERR, self.closed)
        reply(dbus.types.UnixFd(w))
        os.close(w)

    def closed(self, fd, condition):
        note("released")
        os.close(fd)
        return False


DBusGMainLoop(set_as_default=True)
bus = dbus.SystemBus()
name = dbus.service.BusName("org.freedesktop.login1", bus)
manager = Manager(bus)
note("ready")
GLib.MainLoop().run()
