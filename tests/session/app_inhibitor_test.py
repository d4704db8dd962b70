#!/usr/bin/env python3
"""The shipped executable with the virtual unit preloaded, on buses of its own:
python3-dbusmock's logind on the system bus and the stand-in for the desktop
portal (portal_mock.py) on the session bus. What the desktop is told while a
part runs, and that nothing is held at any other time.

    app_inhibitor_test.py CASE --app PATH --preload PATH --resources DIR --screenshots DIR
"""

import argparse
import os
import signal
import subprocess
import sys
import tempfile

import dbus

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import e2e_test as e2e  # noqa: E402
from e2e_test import check  # noqa: E402

REASON = "Firmware update in progress: keep the Ostralon connected"
LOGIND_LOCK = ["sleep:idle:shutdown Tollwick " + REASON + " block"]


class Buses:
    """A system bus with logind's stand-in and a session bus with the portal's, named in os.environ."""

    def __init__(self, folder):
        self.children = []
        for kind, mock in (("system", ["--system", "--template", "logind"]), ("session", ["--template", os.path.join(HERE, "portal_mock.py")])):
            address = f"unix:path={folder}/{kind}_bus_socket"
            os.environ[f"DBUS_{kind.upper()}_BUS_ADDRESS"] = address
            self.spawn(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address])
            e2e.wait_for(lambda: self.answers(address, "org.freedesktop.DBus"), 20, f"the {kind} bus")
            self.spawn([sys.executable, "-m", "dbusmock", *mock])
        e2e.wait_for(lambda: self.answers(os.environ["DBUS_SYSTEM_BUS_ADDRESS"], "org.freedesktop.login1"), 20, "logind's stand-in")
        e2e.wait_for(lambda: self.answers(os.environ["DBUS_SESSION_BUS_ADDRESS"], "org.freedesktop.portal.Desktop"), 20, "the portal's stand-in")

    def spawn(self, command):
        self.children.append(subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))

    @staticmethod
    def answers(address, name):
        try:
            return dbus.bus.BusConnection(address).name_has_owner(name)
        except dbus.DBusException:
            return False

    def close(self):
        for child in reversed(self.children):
            child.terminate()
            child.wait()


def logind_locks():
    bus = dbus.bus.BusConnection(os.environ["DBUS_SYSTEM_BUS_ADDRESS"])
    logind = bus.get_object("org.freedesktop.login1", "/org/freedesktop/login1")
    return [" ".join(str(field) for field in lock[:4])
            for lock in logind.ListInhibitors(dbus_interface="org.freedesktop.login1.Manager")]


def portal_inhibitions():
    bus = dbus.bus.BusConnection(os.environ["DBUS_SESSION_BUS_ADDRESS"])
    portal = bus.get_object("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop")
    return [f"{window} {int(flags)} {reason}"
            for window, flags, reason in portal.ListInhibitions(dbus_interface="org.freedesktop.DBus.Mock")]


def nothing_held(what):
    check(logind_locks() == [] and portal_inhibitions() == [],
          f"{what}: logind holds {logind_locks()}, the portal {portal_inhibitions()}")


def held_for(app):
    """logind blocks sleep, idle and shutdown; the portal holds the log-out, user switch,
    suspend and idle (1 | 2 | 4 | 8) for Tollwick's own X window."""
    window = f"x11:{app.window:x}"
    e2e.wait_for(lambda: logind_locks() == LOGIND_LOCK and portal_inhibitions() == [f"{window} 15 {REASON}"], 30,
                 lambda: f"the locks of a running part; logind holds {logind_locks()}, the portal {portal_inhibitions()}")


def let_go(what):
    e2e.wait_for(lambda: logind_locks() == [] and portal_inhibitions() == [], 60,
                 lambda: f"the locks to go {what}; logind holds {logind_locks()}, the portal {portal_inhibitions()}")


def case_update(app, args):
    """Nothing at the welcome page and the pages before part 1; both locks while part 1
    runs; none once the update is over."""
    app.see("welcome", 20)
    nothing_held("at the welcome page")
    e2e.go_to_part1(app)
    app.see("part1-programming", 30)
    held_for(app)
    app.wait_while_writing(lambda: app.record.values().get("state") == "application",
                           lambda: f"the update to end; the record has {app.record.values()}")
    app.see("done", 30)
    let_go("on the last page")
    e2e.ends_with_exit(app, args.resources)


def case_killed(app, args):
    """Killed outright in the middle of part 1, Tollwick says nothing: logind learns from the
    kernel closing its descriptor, the portal from Tollwick leaving the bus."""
    e2e.go_to_part1(app)
    app.see("part1-programming", 30)
    held_for(app)
    os.kill(app.pid, signal.SIGKILL)
    app.process.wait()
    let_go("after the kill")


CASES = {
    "update": (case_update, {}),
    "killed": (case_killed, {"program_ms_per_record": 2}),
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=sorted(CASES))
    for option in ("--app", "--preload", "--resources", "--screenshots"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()

    # The accessibility bridge stays off the private session bus.
    os.environ["NO_AT_BRIDGE"] = "1"
    with tempfile.TemporaryDirectory() as folder:
        buses = Buses(folder)
        try:
            return e2e.run_on_desktop(args, CASES, e2e.Tollwick, " with logind and the portal")
        finally:
            buses.close()


if __name__ == "__main__":
    sys.exit(main())
