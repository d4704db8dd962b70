#!/usr/bin/env python3
"""Tollwick against a real Linux kernel: the shipped executable, unchanged and with
Debian's hidapi (hidraw backend), in a guest running Debian's kernel (guest.py),
where the virtual unit stands behind /dev/uhid (virtualunit_uhid) and so behind
the kernel's own HID and hidraw drivers. Driven by the action button under Xvfb
in the guest as the end-to-end cases drive it, each row is judged by what the
unit's two memories hold and what the page says.

    guest_test.py ROW --app PATH --bridge PATH --resources DIR --source DIR --results DIR --work DIR

On the host it boots a guest that runs the same script with --inside and prints
one line when the row passes; when it fails, the row's output and the guest's
console, both kept in the results folder. Under emulation everything runs
several times slower: every wait is for what is expected, with a generous
deadline. Reading a page (tesseract) takes the better part of a minute there,
so the pages on the way to part 1 are told apart by their pixels, and only the
pages that judge a row are read.
"""

import argparse
import ctypes
import glob
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.path.insert(0, os.path.join(HERE, ".."))
from desktop import Desktop, Failure, check, wait_for  # noqa: E402
from e2e_test import PANEL, Screenshots, Tollwick, page_table, read_page, writes_of_an_update  # noqa: E402
from performance import Pixels  # noqa: E402
from guest import Guest, GuestFailure  # noqa: E402

# The unit's USB ids as the kernel names its HID devices: bus, vendor, product.
HID_ID = "0003:000004D8:0000F071"

# Under emulation a part takes several times as long as on the host; these only bound a hang.
PAGE_SECONDS = 600
STALL_SECONDS = 120


# ---------------------------------------------------------------------------------------------
def unit_nodes():
    """The hidraw nodes of the unit's boot loader now in the kernel."""
    nodes = []
    for uevent in glob.glob("/sys/class/hidraw/hidraw*/device/uevent"):
        try:
            with open(uevent) as f:
                if f"HID_ID={HID_ID}" in f.read().split():
                    nodes.append("/dev/" + uevent.split("/")[4])
        except OSError:
            pass   # a node that went while it was listed: gone, or no such device when read
    return nodes


class Unit:
    """The virtual unit behind /dev/uhid, with its record and its log of OUT reports."""

    def __init__(self, args, workdir, linger_ms, **config):
        self.reports = os.path.join(workdir, "out-reports")
        self.record = os.path.join(workdir, "unit.record")
        self.env = dict(os.environ,
                        VIRTUAL_UNIT_RECORD=self.record,
                        VIRTUAL_UNIT_IMAGE_1=os.path.join(args.resources, "VT_OST2_A_044.hex"),
                        VIRTUAL_UNIT_IMAGE_2=os.path.join(args.resources, "VT_OST2_B_044.hex"))
        self.env.update({"VIRTUAL_UNIT_" + key.upper(): str(value) for key, value in config.items()})
        self.log = open(os.path.join(workdir, "unit.log"), "w")
        self.process = subprocess.Popen([args.bridge, self.reports, str(linger_ms)], env=self.env,
                                        stdout=self.log, stderr=subprocess.STDOUT)

    def wait_on_bus(self):
        return wait_for(lambda: self.process.poll() is None and unit_nodes(), 60, "the unit's hidraw node")

    def stop(self):
        self.process.terminate()
        self.process.wait(30)
        self.log.close()
        check(self.process.returncode == 0, f"the unit's program ended with status {self.process.returncode}")

    def out_reports(self):
        """Every OUT report the unit's endpoint took: (length, bytes)."""
        with open(self.reports) as f:
            return [(int(length), bytes.fromhex(data)) for length, data in (line.split(" ") for line in f.read().split("\n") if line)]


def frame_end(report):
    """Where the frame in an OUT report ends: just after its EOT (an escaped 0x04 is data)."""
    at = 1
    while at < len(report) and report[at] != 0x04:
        at += 2 if report[at] == 0x10 else 1
    return at + 1


def check_full_length_reports(unit):
    """Every OUT report is the whole 64 bytes, zeros after the frame, as on Windows."""
    reports = unit.out_reports()
    lengths = sorted({length for length, _ in reports})
    print(f"{len(reports)} OUT reports, lengths {lengths[0]}-{lengths[-1]}" if reports else "no OUT report")
    check(reports, "the unit took no OUT report")
    short = [length for length, _ in reports if length != 64]
    check(not short, f"{len(short)} of {len(reports)} OUT reports are not 64 bytes long: lengths {lengths}")
    dirty = [index for index, (_, data) in enumerate(reports) if any(data[frame_end(data):])]
    check(not dirty, f"{len(dirty)} OUT reports carry other bytes than zeros after the frame, the first: "
                     f"{reports[dirty[0]][1].hex() if dirty else ''}")


# ---------------------------------------------------------------------------------------------
class GuestTollwick(Tollwick):
    """The shipped executable as a person starts it: nothing preloaded, the unit is the kernel's."""

    def panel(self):
        """The panel's pixels, straight from the X server: under emulation a screenshot with
        import takes seconds, this a few milliseconds."""
        if not hasattr(self, "pixels"):
            self.pixels = Pixels(self.desktop.env["DISPLAY"])
        x11, (x, y, w, h) = self.pixels.x11, PANEL
        image = x11.XGetImage(self.pixels.display, self.window, x, y, w, h, 2**64 - 1, 2)   # all planes, ZPixmap
        if not image:
            return b""
        # XImage begins with width, height, xoffset and format (ints), then its data; bytes_per_line is at 44.
        data = ctypes.c_void_p.from_address(image + 16).value
        raw = ctypes.string_at(data, ctypes.c_int.from_address(image + 44).value * h)
        x11.XDestroyImage(image)
        return raw

    def settled_panel(self):
        """The panel once it is painted (not of one colour) and stands still."""
        seen = [None]

        def settled():
            seen.append(self.panel())
            return seen[-1] == seen[-2] and seen[-1].count(seen[-1][:4]) * 4 != len(seen[-1])

        wait_for(settled, PAGE_SECONDS, "the page to be painted")
        return seen[-1]

    def press_and_wait_for_turn(self):
        """Presses the action button once the page is painted and stands still, and waits
        until the panel shows something else."""
        before = self.settled_panel()
        self.click_button()
        wait_for(lambda: self.panel() != before, PAGE_SECONDS, "the page to turn after a press of its button")

    def see(self, name, seconds):
        """Waits until the window shows the page `name` and keeps that screenshot. A reading
        takes the better part of a minute under emulation, so the page is read once its panel
        stands still, and read again only once the panel has changed. At the deadline the last
        screenshot is kept as NN-name-WRONG.png and the row fails, naming it."""
        deadline = time.monotonic() + seconds
        while True:
            panel = self.settled_panel()
            taken = self.shots.scratch()
            self.capture(taken)
            reading = read_page(taken)
            why = self.pages[name].mismatch(reading)
            if why is None:
                self.shots.keep(taken, name)
                return reading
            if time.monotonic() > deadline or self.process.poll() is not None:
                kept = self.shots.keep(taken, name + "-WRONG")
                raise Failure(f"{kept} is not the {name} page: {why}\n  read {reading}")
            wait_for(lambda: self.panel() != panel or time.monotonic() > deadline, seconds,
                     f"the window to change from {reading}")

    def stop(self):
        if hasattr(self, "pixels"):
            self.pixels.close()
            del self.pixels
        return super().stop()


def say(app, what):
    """A line of the row's output: what happened, in seconds since Tollwick started."""
    print(f"{time.monotonic() - app.started:6.1f} s  {what}", flush=True)


def open_tollwick(desktop, args, workdir, shots, pages, unit):
    args.preload = ""
    # Its record watcher reads the unit's own record, which the unit's program writes.
    return GuestTollwick(desktop, args, workdir, shots, pages)


def to_part1(app):
    """START, NEXT and CONTINUE; part 1 starts by itself."""
    say(app, "the window is up")
    for _ in range(3):
        app.press_and_wait_for_turn()
    wait_for(lambda: app.record.writes() > 0, PAGE_SECONDS, "part 1 to start by itself")
    say(app, "part 1 started by itself")


def whole_update(app):
    """From part 1 running to the last page, both parts by themselves."""
    app.wait_while_writing(lambda: app.record.values().get("state") == "application",
                           lambda: f"the update to end; the record has {app.record.values()}", STALL_SECONDS)
    say(app, "the unit runs its application")
    app.see("done", PAGE_SECONDS)
    say(app, "the last page is read")


def exits(app):
    app.click_button()
    check(app.exit_code_without_box(PAGE_SECONDS) == 0, "EXIT did not quit cleanly")
    app.check_device_released()


def row_whole_update(app, unit, args, retries=0):
    """The whole update through the kernel: both memories exact, every OUT report full length."""
    to_part1(app)
    whole_update(app)
    exits(app)
    app.check_record(flash1="match", flash2="match", violations=0, state="application",
                     writes=writes_of_an_update(args.resources) + retries)
    check(len(unit.out_reports()) == app.record.writes(), "the unit's record and its OUT reports disagree")
    check_full_length_reports(unit)


def row_lost_replies(app, unit, args):
    """A reply lost at a packet that moves the address, in each part: each retry puts the
    address back first, through the kernel as on the host."""
    row_whole_update(app, unit, args, retries=4)


def row_unit_pulled(app, unit, args, desktop, workdir, shots, pages):
    """The unit pulled once part 1 has programmed 300 packets: the page says so and Tollwick
    still answers; with the unit back, the next attempt makes the whole update."""
    to_part1(app)
    app.wait_while_writing(lambda: app.record.writes() > 300, "part 1 to program 300 packets", STALL_SECONDS)
    os.remove(args.plug_files[0])
    wait_for(lambda: app.record.values().get("state") == "absent", 60, "the unit to leave")
    wait_for(lambda: not unit_nodes(), 60, "the unit's node to go")
    say(app, "the unit is pulled")
    app.see("part1-no-response", PAGE_SECONDS)
    say(app, "the page says there was no response")
    app.check_record(flash1="mismatch")

    # Not hung: closing asks first, and Enter answers OK.
    app.ask_to_close()
    box = wait_for(app.box, PAGE_SECONDS, "the box that asks before leaving")
    app.desktop.out("xdotool", "windowfocus", "--sync", str(box), "key", "Return")
    check(app.exit_code_without_box(PAGE_SECONDS) == 0, "OK did not quit cleanly")
    app.check_device_released()
    app.stop()
    say(app, "Tollwick has quit")

    with open(args.plug_files[0], "w"):
        pass
    unit.wait_on_bus()
    again = open_tollwick(desktop, args, workdir, shots, pages, unit)
    try:
        again.wait_for_window(PAGE_SECONDS)
        to_part1(again)
        whole_update(again)
        exits(again)
        again.check_record(flash1="match", flash2="match", violations=0, state="application")
    finally:
        again.stop()


class HidDeviceInfo(ctypes.Structure):
    pass


HidDeviceInfo._fields_ = [("path", ctypes.c_char_p), ("vendor_id", ctypes.c_ushort), ("product_id", ctypes.c_ushort),
                          ("serial_number", ctypes.c_wchar_p), ("release_number", ctypes.c_ushort),
                          ("manufacturer_string", ctypes.c_wchar_p), ("product_string", ctypes.c_wchar_p),
                          ("usage_page", ctypes.c_ushort), ("usage", ctypes.c_ushort), ("interface_number", ctypes.c_int),
                          ("next", ctypes.POINTER(HidDeviceInfo)), ("bus_type", ctypes.c_int)]


def hidapi_listing():
    """What Debian's hidapi (hidraw backend) lists for the unit's ids, as Tollwick sees it:
    (path, serial number) for each entry, and how long the enumeration took."""
    hidapi = ctypes.CDLL("libhidapi-hidraw.so.0")
    hidapi.hid_enumerate.restype = ctypes.POINTER(HidDeviceInfo)
    hidapi.hid_enumerate.argtypes = [ctypes.c_ushort, ctypes.c_ushort]
    hidapi.hid_free_enumeration.argtypes = [ctypes.POINTER(HidDeviceInfo)]
    begun = time.monotonic()
    first = hidapi.hid_enumerate(0x04D8, 0xF071)
    took = time.monotonic() - begun
    entries, entry = [], first
    while entry:
        entries.append((entry.contents.path.decode(), entry.contents.serial_number))
        entry = entry.contents.next
    hidapi.hid_free_enumeration(first)
    hidapi.hid_exit()
    return entries, took


def row_two_units(app, unit, args):
    """Two units in update mode behind the kernel, each with its USB serial number: hidapi
    lists both, Tollwick writes to neither and says why; with one unplugged, the whole update
    goes to the other by itself, its serial number settling part 2, and the first is untouched."""
    entries, took = hidapi_listing()
    for path, serial in entries:
        print(f"hidapi lists {path} with serial number {serial!r}")
    print(f"the enumeration took {took * 1000:.1f} ms")
    check(sorted(serial for _, serial in entries) == ["A1", "B2"] and len({path for path, _ in entries}) == 2,
          f"hidapi does not list the two units apart: {entries}")

    say(app, "the window is up")
    for _ in range(3):
        app.press_and_wait_for_turn()
    app.see("part1-several-units", PAGE_SECONDS)
    say(app, "the page says that more than one unit is in update mode")
    # The unit's program holds a handle of its own on each: only the writes tell.
    app.check_record(writes=0, unit2_writes=0)

    os.remove(args.plug_files[0])
    wait_for(lambda: len(unit_nodes()) == 1, 60, "the first unit's node to go")
    say(app, "the first unit is unplugged")
    wait_for(lambda: app.record.values().get("unit2_writes", "0") != "0", PAGE_SECONDS, "part 1 to start by itself")
    say(app, "part 1 started by itself on the second unit")
    app.wait_while_writing(lambda: app.record.values().get("unit2_state") == "application",
                           lambda: f"the update to end; the record has {app.record.values()}", STALL_SECONDS)
    say(app, "the second unit runs its application")
    app.see("done", PAGE_SECONDS)
    app.click_button()
    check(app.exit_code_without_box(PAGE_SECONDS) == 0, "EXIT did not quit cleanly")
    values = app.record.values()
    check(int(values.get("unit2_opens", 0)) >= 1 and values.get("unit2_opens") == values.get("unit2_closes"),
          f"the device was left open: {values}")
    app.check_record(unit2_flash1="match", unit2_flash2="match", unit2_violations=0,
                     unit2_writes=writes_of_an_update(args.resources),
                     flash1="empty", flash2="empty", writes=0, state="absent")


SEAT_USER, OTHER_USER = ("seat-user", 4001), ("other-user", 4002)


def add_users(users):
    """Two ordinary users, in copies of the account files laid over the read-only ones."""
    lines = {"passwd": "{0}:x:{1}:{1}::/tmp:/bin/sh", "group": "{0}:x:{1}:", "shadow": "{0}:*:19000:0:99999:7:::"}
    os.makedirs("/run/accounts", exist_ok=True)
    for name, line in lines.items():
        with open(f"/etc/{name}") as f:
            text = f.read()
        with open(f"/run/accounts/{name}", "w") as f:
            f.write(text + "".join(line.format(*user) + "\n" for user in users))
        subprocess.run(["mount", "--bind", f"/run/accounts/{name}", f"/etc/{name}"], check=True)


def opens(user, node):
    """Whether the user can open the node for reading and writing."""
    return subprocess.run(["runuser", "-u", user, "--", "python3", "-c",
                           f"import os; os.close(os.open('{node}', os.O_RDWR))"], capture_output=True).returncode == 0


def row_udev_rule_and_seat(args, workdir):
    """The package's rule under systemd-udevd and logind: udev loads hid-generic by itself
    and tags the unit's node uaccess; logind lets the user at the seat open it, and nobody else."""
    os.makedirs("/run/udev/rules.d", exist_ok=True)
    subprocess.run(["cp", os.path.join(args.source, "packaging", "70-tollwick-ostralon.rules"), "/run/udev/rules.d/"],
                   check=True)
    subprocess.run(["udevadm", "control", "--reload"], check=True)
    check(not os.path.exists("/sys/module/hid_generic"), "hid-generic was loaded before the unit came")

    # A person logged in at the seat's first console.
    add_users([SEAT_USER, OTHER_USER])
    subprocess.run(["systemd-run", "--unit=seat-login", "-p", "PAMName=login", "-p", f"User={SEAT_USER[0]}",
                    "-p", "TTYPath=/dev/tty1", "-p", "StandardInput=tty", "sleep", "infinity"], check=True)
    active = lambda: subprocess.run(["loginctl", "show-seat", "seat0", "-p", "ActiveSession", "--value"],
                                    capture_output=True, text=True).stdout.strip()
    session = wait_for(active, 120, "a session active at the seat")
    owner = subprocess.run(["loginctl", "show-session", session, "-p", "Name", "--value"],
                           capture_output=True, text=True).stdout.strip()
    check(owner == SEAT_USER[0], f"the seat's active session is {owner}'s")

    subprocess.run(["modprobe", "uhid"], check=True)
    unit = Unit(args, workdir, 0)
    try:
        node = unit.wait_on_bus()[0]
        subprocess.run(["udevadm", "settle", "--timeout=120"], check=True)
        check(os.path.exists("/sys/module/hid_generic"), "udev did not load hid-generic")
        info = subprocess.run(["udevadm", "info", "--query=property", node], capture_output=True, text=True,
                              check=True).stdout
        tags = dict(line.split("=", 1) for line in info.splitlines() if "=" in line)
        print(f"{node}: CURRENT_TAGS={tags.get('CURRENT_TAGS')}")
        check(":uaccess:" in tags.get("CURRENT_TAGS", ""), f"{node} is not tagged uaccess: {info}")
        wait_for(lambda: opens(SEAT_USER[0], node), 60, f"{SEAT_USER[0]} to open {node}")
        check(not opens(OTHER_USER[0], node), f"{OTHER_USER[0]} opened {node} as well")
        print(f"{node}: {SEAT_USER[0]} at the seat opens it, {OTHER_USER[0]} cannot")
    finally:
        unit.stop()


# The unit each row meets, and how long its node stays after the unit's last reply when the
# unit leaves (boot loader 1 after ReadCrc). 1 s: Tollwick reads the ReadCrc reply before the
# node vanishes. 0: the node is destroyed right behind the reply, in the same turn of the unit's
# program, and hidraw reports a vanished node to a read that comes after that even with the
# reply queued, so Tollwick almost always finds the node gone instead (the device's side
# cannot see which). The lost replies ride with the second, to keep the stage short.
LOST_REPLIES = "lost-reply:1:105,lost-reply:2:6"   # data, then an address record moving the upper half
ROWS = {
    "whole-update": (row_whole_update, 1000, {}),
    "lost-replies-then-the-crc-reply-gone-with-the-node": (row_lost_replies, 0, {"packet_faults": LOST_REPLIES}),
    "unit-pulled-then-back": (row_unit_pulled, 1000, {"plug_file": None}),
    "udev-rule-and-seat": (None, 0, {}),
    "two-units": (row_two_units, 1000, {"units": 2, "serial_number": "A1", "2_serial_number": "B2",
                                         "plug_file": None, "2_plug_file": None}),
}


def inside(args):
    """The row, in the guest."""
    run_row, linger, config = ROWS[args.row]
    begun = time.monotonic()
    try:
        with tempfile.TemporaryDirectory() as workdir:
            if run_row is None:
                row_udev_rule_and_seat(args, workdir)
            else:
                subprocess.run(["modprobe", "-a", "uhid", "hid_generic"], check=True)
                # Each unit with a plug file is plugged in at the start.
                args.plug_files = []
                for key in ("plug_file", "2_plug_file"):
                    if key in config:
                        config[key] = os.path.join(workdir, key.replace("_", "-"))
                        args.plug_files.append(config[key])
                        with open(config[key], "w"):
                            pass
                unit = Unit(args, workdir, linger, **config)
                try:
                    unit.wait_on_bus()
                    shots = Screenshots(os.path.join(args.results, "screenshots"))
                    with open(os.path.join(args.resources, "VT_ost2_firmware_changelog.txt"), encoding="utf-8") as f:
                        pages = page_table(f.readline().strip())
                    with Desktop() as desktop:
                        app = open_tollwick(desktop, args, workdir, shots, pages, unit)
                        try:
                            app.wait_for_window(PAGE_SECONDS)
                            if run_row is row_unit_pulled:
                                run_row(app, unit, args, desktop, workdir, shots, pages)
                            else:
                                run_row(app, unit, args)
                        finally:
                            output = app.stop()
                            with open(os.path.join(args.results, "tollwick.log"), "w") as f:
                                f.write(output)
                finally:
                    unit.stop()
    except Failure as failure:
        print(f"FAILED {args.row}: {failure}")
        return 1
    print(f"passed {args.row} in the guest in {time.monotonic() - begun:.1f} s")
    return 0


def on_host(args):
    """Boots a guest to run the row; quiet but for one line when it passes."""
    # The system's Python: /root, where a user's own may live, is empty in the guest.
    # The command runs in the results folder: every path it takes is absolute.
    script = " ".join(["/usr/bin/python3", os.path.abspath(__file__), args.row, "--inside",
                       "--app", os.path.abspath(args.app), "--bridge", os.path.abspath(args.bridge),
                       "--resources", os.path.abspath(args.resources), "--source", os.path.abspath(args.source),
                       "--results", "/run/results"]) + "\n"
    try:
        # The seat's row needs logind, and so systemd as the guest's first process.
        systemd = ROWS[args.row][0] is None
        keep = (args.source, os.path.dirname(os.path.abspath(args.app)), os.path.dirname(os.path.abspath(args.bridge)))
        status, took, accel = Guest(args.work, keep).run(script, args.results, args.seconds, systemd)
    except GuestFailure as failure:
        status, took, accel = None, None, failure
    if status == 0:
        print(f"passed {args.row}: guest ({accel}) {took:.1f} s from boot to power-off")
        return 0
    print(f"FAILED {args.row}: {accel if status is None else f'status {status}'}")
    for name in ("output", "console.log"):
        path = os.path.join(args.results, name)
        if os.path.exists(path):
            with open(path, errors="replace") as f:
                print(f"--- {path}\n{f.read()}")
    return 1


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("row", choices=sorted(ROWS))
    for option in ("--app", "--bridge", "--resources", "--source", "--results"):
        parser.add_argument(option, required=True)
    parser.add_argument("--work", help="on the host: where the kernel image and the verdict on KVM are kept")
    parser.add_argument("--seconds", type=int, default=900, help="the guest's deadline")
    parser.add_argument("--inside", action="store_true")
    args = parser.parse_args()
    if not args.inside and args.work is None:
        parser.error("--work is needed on the host")
    return inside(args) if args.inside else on_host(args)


if __name__ == "__main__":
    sys.exit(main())
