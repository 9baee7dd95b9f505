#!/usr/bin/python3
"""A stand-in of NetworkManager's D-Bus interface, for the tests and for
trying the client's network protection by hand on a private bus.

    network_manager_standin.py BUS_ADDRESS

It owns the name org.freedesktop.NetworkManager on BUS_ADDRESS and serves
what the client reads: the manager's PrimaryConnection and
PrimaryConnectionType, each active connection's Id, Type and SpecificObject,
and an access point's Ssid, with PropertiesChanged when the primary
connection changes. It prints "ready" once it owns the name, then reads one
command a line from its standard input and answers "ok" when the change is
announced:

    wifi SSID [NAME]   join a Wi-Fi network (connection name NAME, else SSID)
    wired NAME         join a wired network
    offline            no network
    vpn NAME           a WireGuard connection becomes primary (our own tunnel
                       adopted by NetworkManager); "vpn-down" takes it away
    noise              announcements that are no change of network
    quit               leave the bus
"""
import sys

import dbus
import dbus.bus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NM = "org.freedesktop.NetworkManager"
NM_PATH = "/org/freedesktop/NetworkManager"
ACTIVE = NM + ".Connection.Active"
ACCESS_POINT = NM + ".AccessPoint"
PROPS = "org.freedesktop.DBus.Properties"


class Properties(dbus.service.Object):
    def __init__(self, bus, path, interface, values):
        super().__init__(bus, path)
        self.interface = interface
        self.values = values

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if interface != self.interface or name not in self.values:
            raise dbus.exceptions.DBusException(name, name="org.freedesktop.DBus.Error.UnknownProperty")
        return self.values[name]

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return dbus.Dictionary(self.values if interface == self.interface else {}, signature="sv")

    @dbus.service.signal(PROPS, signature="sa{sv}as")
    def PropertiesChanged(self, interface, changed, invalidated):
        pass

    def change(self, **values):
        self.values.update(values)
        self.PropertiesChanged(self.interface, dbus.Dictionary(values, signature="sv"), dbus.Array([], signature="s"))


class StandIn:
    def __init__(self, bus):
        self.bus = bus
        self.count = 0
        self.before_vpn = None
        self.manager = Properties(bus, NM_PATH, NM, {
            "PrimaryConnection": dbus.ObjectPath("/"),
            "PrimaryConnectionType": dbus.String(""),
            "Connectivity": dbus.UInt32(1),
        })

    def active(self, name, kind, specific="/"):
        self.count += 1
        path = "%s/ActiveConnection/%d" % (NM_PATH, self.count)
        Properties(self.bus, path, ACTIVE, {
            "Id": dbus.String(name),
            "Type": dbus.String(kind),
            "SpecificObject": dbus.ObjectPath(specific),
        })
        return path, kind

    def primary(self, path, kind):
        self.manager.change(PrimaryConnection=dbus.ObjectPath(path), PrimaryConnectionType=dbus.String(kind))

    def run(self, words):
        cmd, args = words[0], words[1:]
        if cmd == "wifi":
            self.count += 1
            ap = "%s/AccessPoint/%d" % (NM_PATH, self.count)
            ssid = args[0].encode()
            Properties(self.bus, ap, ACCESS_POINT, {"Ssid": dbus.ByteArray(ssid)})
            self.primary(*self.active(" ".join(args[1:]) or args[0], "802-11-wireless", ap))
        elif cmd == "wired":
            self.primary(*self.active(" ".join(args), "802-3-ethernet"))
        elif cmd == "offline":
            self.primary("/", "")
        elif cmd == "vpn":
            self.before_vpn = (str(self.manager.values["PrimaryConnection"]),
                               str(self.manager.values["PrimaryConnectionType"]))
            self.primary(*self.active(" ".join(args), "wireguard"))
        elif cmd == "vpn-down":
            self.primary(*self.before_vpn)
        elif cmd == "noise":
            self.manager.change(Connectivity=dbus.UInt32(4))
            self.manager.change(PrimaryConnection=self.manager.values["PrimaryConnection"])
        elif cmd == "quit":
            GLib.idle_add(loop.quit)
        else:
            return "unknown command " + cmd
        return "ok"


def on_input(source, _condition):
    line = source.readline()
    if not line:
        loop.quit()
        return False
    words = line.split()
    if words:
        print(standin.run(words), flush=True)
    return True


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    connection = dbus.bus.BusConnection(sys.argv[1])
    name = dbus.service.BusName(NM, connection)
    standin = StandIn(connection)
    loop = GLib.MainLoop()
    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_input)
    print("ready", flush=True)
    loop.run()
