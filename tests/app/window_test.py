#!/usr/bin/env python3
"""End-to-end checks of Tollwick's main window: the real executable with the
virtual unit preloaded, on an X server and openbox of its own (so that the
native title bar and close requests exist and cases can run side by side),
driven with xdotool, wmctrl, xprop and xwininfo; the action button is read
with tesseract, as the other end-to-end script reads it.

    window_test.py CASE --app PATH --preload PATH --probe PATH --image1 PATH --image2 PATH

The probe, preloaded ahead of the virtual unit, notes each open, close and exit
of the HID library, so that a case can see the device closed when Tollwick ends.

Every wait polls a condition against a deadline. Python standard library only.
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# The X server, openbox and the waiting helpers are shared with the other end-to-end script,
# and so is its reading of the action button.
tests = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path[:0] = [tests, os.path.join(tests, "e2e")]
from desktop import SCREEN, Desktop, Failure, check, wait_for  # noqa: E402
from e2e_test import BUTTON as BUTTON_AREA, normalised, read_text  # noqa: E402

TITLE = "Veltrane Ostralon 2.0 firmware updater - version 0.44"
BOX_TITLE = "The update process has not been finished."
CLIENT = (600, 400)
BUTTON = (300, 373)  # the middle of the action button, in the wizard's coordinates


def steady(read, what):
    """What `read` gives once two reads in a row agree: a window being drawn, or just mapped
    and not drawn yet, reads differently from one moment to the next."""
    seen = [read()]

    def same():
        seen.append(read())
        return seen[-1] and seen[-1] == seen[-2]

    wait_for(same, 10, what)
    return seen[-1]


def holds(condition, seconds, message):
    """What must not happen has no event to wait for: the condition is checked again and
    again for a while, rather than once after a pause."""
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        check(condition(), message)
        time.sleep(0.02)


class Tollwick:
    """One running copy of the executable, with its own virtual unit and record."""

    def __init__(self, desktop, args, workdir, name, **unit):
        self.desktop, self.args, self.workdir = desktop, args, workdir
        self.photo = os.path.join(workdir, name + ".png")
        self.record = os.path.join(workdir, name + ".record")
        self.probe = os.path.join(workdir, name + ".probe")
        self.log = open(os.path.join(workdir, name + ".log"), "w")
        self.env = dict(desktop.env,
                        LD_PRELOAD=args.probe + ":" + args.preload,
                        HID_PROBE_FILE=self.probe,
                        VIRTUAL_UNIT_RECORD=self.record,
                        VIRTUAL_UNIT_IMAGE_1=args.image1,
                        VIRTUAL_UNIT_IMAGE_2=args.image2,
                        VIRTUAL_UNIT_REENUMERATION_MS="100")
        self.env.update({"VIRTUAL_UNIT_" + key.upper(): str(value).format(workdir=workdir)
                         for key, value in unit.items()})
        self.process = subprocess.Popen([args.app], env=self.env, stdout=self.log, stderr=subprocess.STDOUT)
        self.window = wait_for(lambda: self.desktop.window_of(self.process.pid, TITLE), 20, "the main window")
        self.geometry = self.settled_geometry()

    def settled_geometry(self):
        """The window is mapped, sized and placed in steps, slowly on a busy machine: its
        client area once it has the content's size and stays put."""
        seen = [None]

        def settled():
            seen.append(self.client_geometry())
            return seen[-1][2:] == CLIENT and len(seen) > 3 and seen[-1] == seen[-2] == seen[-3]

        wait_for(settled, 10, lambda: f"a {CLIENT[0]} x {CLIENT[1]} client area that stays put; "
                                      f"last seen (x, y, w, h) = {seen[-1]}")
        return seen[-1]

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.log.close()

    def click_button(self):
        self.desktop.out("xdotool", "mousemove", "--window", str(self.window), str(BUTTON[0]), str(BUTTON[1]),
                         "click", "1")

    def press(self, *keys):
        """Keys as typed on the keyboard, into the window as the one in use."""
        self.desktop.out("xdotool", "windowactivate", "--sync", str(self.window), "key", "--clearmodifiers", *keys)

    def ask_to_close(self):
        """As the title bar's close button does: the window manager sends WM_DELETE_WINDOW.
        Under load a request sent just after the box or a drag of the frame can come to nothing;
        as a person would, it is asked once more if neither a box nor the end follows."""
        for attempt in range(2):
            self.desktop.out("wmctrl", "-i", "-c", hex(self.window))
            try:
                wait_for(lambda: self.box() is not None or self.process.poll() is not None, 5, "the close request")
                return
            except Failure:
                if attempt == 1:
                    raise

    def box(self):
        return self.desktop.window_of(self.process.pid, BOX_TITLE)

    def answer_box(self, key):
        box = wait_for(self.box, 10, "the confirmation box")
        self.desktop.out("xdotool", "windowactivate", "--sync", str(box), "key", "--clearmodifiers", key)
        wait_for(lambda: self.box() is None or self.process.poll() is not None, 10, "the box to close")

    def record_values(self):
        try:
            with open(self.record) as f:
                return dict(line.strip().split("=", 1) for line in f if "=" in line)
        except FileNotFoundError:
            return {}

    def check_device_closed(self):
        """After the end: every device opened was closed, and the HID library released."""
        try:
            with open(self.probe) as f:
                calls = f.read().split()
        except FileNotFoundError:
            calls = []
        opens, closes, exits = (calls.count(c) for c in ("open", "close", "exit"))
        check(opens >= 1 and closes == opens and exits >= 1,
              f"device left open: {opens} opens, {closes} closes, {exits} exits of the HID library")

    def writes(self):
        return int(self.record_values().get("writes", 0))

    def start_part1(self):
        """START, NEXT, CONTINUE; part 1 then starts by itself."""
        for _ in range(3):
            self.click_button()
        wait_for(lambda: self.writes() >= 20, 15, "part 1 to be programming")

    def exit_code_without_box(self, seconds):
        """Waits for the process to end, failing if the confirmation box shows meanwhile."""
        def ended():
            check(self.box() is None, "the confirmation box was shown")
            return self.process.poll() is not None
        wait_for(ended, seconds, "Tollwick to quit")
        return self.process.returncode

    def client_geometry(self):
        info = self.desktop.out("xwininfo", "-id", str(self.window))
        value = lambda key: int(info.split(key + ":")[1].split()[0])
        return (value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"), value("Height"))

    def looks(self, x, y, w, h):
        """The window's pixels in a rectangle, as raw RGB bytes."""
        return subprocess.run(["import", "-window", str(self.window), "-crop", f"{w}x{h}+{x}+{y}", "rgb:-"],
                              env=self.desktop.env, capture_output=True).stdout

    def wait_for_button(self, text, seconds, what):
        """Photographs the window until tesseract reads `text` on the action button; the last
        photograph stays in self.photo."""
        read = [None]

        def reads():
            self.desktop.out("import", "-window", str(self.window), self.photo)
            read[0] = normalised(read_text(self.photo, [(BUTTON_AREA, "50%")])[0])
            return read[0] == normalised(text)

        wait_for(reads, seconds, lambda: f"{what}: the button reads '{read[0]}', not '{text}'")


# ---------------------------------------------------------------------------------------------
def case_window(app):
    """Size, place, title, icon and fixed size; closing on the first page asks."""
    # JUCE centres the client area; the window manager may shift it down by its title bar.
    x, y, w, h = app.geometry
    extents = [int(v) for v in app.desktop.out("xprop", "-id", str(app.window), "_NET_FRAME_EXTENTS")
               .split("=")[1].split(",")]
    dx, dy = x + w // 2 - SCREEN[0] // 2, y + h // 2 - SCREEN[1] // 2
    check(abs(dx) <= 1 and -1 <= dy <= extents[2], f"client area at ({x}, {y}) is not centred")

    name = app.desktop.out("xprop", "-id", str(app.window), "WM_NAME")
    check(name.strip().endswith(f'"{TITLE}"'), f"title {name.strip()}")

    icon = app.desktop.out("xprop", "-id", str(app.window), "-len", "8", "_NET_WM_ICON")   # the size only
    check("Icon (256 x 256)" in icon, f"no 256 x 256 window icon: {icon.strip()}")

    actions = app.desktop.out("xprop", "-id", str(app.window), "_NET_WM_ALLOWED_ACTIONS")
    check("_NET_WM_ACTION_RESIZE" not in actions, "the window manager offers to resize the window")
    check("_NET_WM_ACTION_CLOSE" in actions, "the window manager offers no close")

    # Dragging the frame's bottom-right corner, as a person would, leaves the size alone.
    app.desktop.out("xdotool", "mousemove", str(x + w), str(y + h), "sleep", "0.2", "mousedown", "1", "sleep", "0.2",
                    "mousemove", str(x + w + 50), str(y + h + 50), "sleep", "0.2",
                    "mousemove", str(x + w + 60), str(y + h + 60), "sleep", "0.2", "mouseup", "1")
    holds(lambda: app.client_geometry()[2:] == CLIENT, 1, "the window was resized by dragging")

    # Even before anything has started, leaving asks; Cancel keeps everything.
    app.ask_to_close()
    app.answer_box("Escape")
    check(app.process.poll() is None and app.desktop.window_of(app.process.pid, TITLE), "Cancel ended Tollwick")

    app.ask_to_close()
    app.answer_box("Return")
    check(app.exit_code_without_box(10) == 0, "OK did not quit cleanly")


def case_cancel_then_ok(app):
    """Cancel leaves a transfer running; OK ends it."""
    app.start_part1()

    app.ask_to_close()
    wait_for(app.box, 10, "the confirmation box")
    before = app.writes()
    wait_for(lambda: app.writes() > before + 20, 10, "the transfer to go on behind the box")

    app.answer_box("Escape")
    check(app.desktop.window_of(app.process.pid, TITLE), "the main window went with Cancel")
    after_cancel = app.writes()
    wait_for(lambda: app.writes() > after_cancel + 20, 10, "the transfer to go on after Cancel")

    app.ask_to_close()
    app.answer_box("Return")
    check(app.exit_code_without_box(10) == 0, "OK did not quit cleanly")
    app.check_device_closed()

    record = app.record_values()
    check(record.get("state") == "bootloader1" and record.get("flash1") == "mismatch",
          f"the unit should wait half-written in boot loader 1: {record}")


def run_to_done(app):
    app.start_part1()
    wait_for(lambda: app.record_values().get("state") == "application", 90, "the unit to start its new firmware")
    record = app.record_values()
    check(record.get("flash1") == "match" and record.get("flash2") == "match", f"flashes after the update: {record}")
    app.wait_for_button("EXIT", 10, "the EXIT button")


def case_close_when_done(app):
    """On the last page the window closes without a question."""
    run_to_done(app)
    app.ask_to_close()
    check(app.exit_code_without_box(10) == 0, "closing on the last page did not quit cleanly")
    app.check_device_closed()


def case_exit_button(app):
    """EXIT quits without a question."""
    run_to_done(app)
    app.click_button()
    check(app.exit_code_without_box(10) == 0, "EXIT did not quit cleanly")
    app.check_device_closed()


def case_keyboard(app):
    """A whole update by keyboard alone: Return and space press the page's button, the
    arrow, page and Home/End keys scroll the changelog, Tab goes between the two, and
    focus draws nothing. The unit is plugged in and out through its plug file, so that
    each button is pressed before a part can start by itself."""
    plug = os.path.join(os.path.dirname(app.record), "unit.plug")
    button = lambda: app.looks(BUTTON[0] - 100, BUTTON[1] - 15, 200, 30)
    changelog = lambda: app.looks(60, 160, 480, 190)   # the box down to the button's top
    whole = lambda: app.looks(0, 0, *CLIENT)
    error_line = lambda: app.looks(50, 181, 500, 18)   # the first of its lines, above any body

    def press_and_see(key, region, what):
        before = steady(region, "the window to stand still")
        app.press(key)
        wait_for(lambda: region() != before, 10, what)

    def stays(key, region, what):
        before = steady(region, "the window to stand still")
        app.press(key)
        holds(lambda: region() == before, 1, what)

    def press_and_read(key, text, what, seconds=10):
        app.press(key)
        app.wait_for_button(text, seconds, what)

    app.wait_for_button("START", 20, "the first page")
    press_and_read("Return", "NEXT", "START to lead to the changelog")

    for key in ("Down", "Next", "End"):
        press_and_see(key, changelog, f"{key} to scroll the changelog")
    stays("Down", changelog, "the changelog scrolled on past its end")
    press_and_see("Home", changelog, "Home to scroll the changelog back")
    stays("Up", changelog, "Home did not bring back the changelog's top")

    # Tab moves the focus between the button and the changelog, and neither draws a
    # mark. (The first change of focus repaints the box, whose scroll bar's edge then
    # comes out a shade different, so the comparison starts after it.)
    app.press("Tab")
    stays("Tab", whole, "the page changed when the button took the focus back")
    app.press("Tab")
    stays("space", button, "space pressed NEXT while the changelog had the focus")
    for key in ("Next", "Prior"):
        press_and_see(key, changelog, f"{key} to scroll the focused changelog")
    app.press("Tab")

    press_and_read("space", "CONTINUE", "NEXT to lead to the connection page")
    press_and_read("Return", "UPDATE PART 1", "CONTINUE to lead to part 1")

    # No unit: only a pressed button leads to "Unable to connect", after the engine's time-out.
    press_and_see("space", error_line, "UPDATE PART 1 to end on its retry page")
    app.wait_for_button("RETRY PART 1", 30, "the retry page's button")
    open(plug, "w").close()
    app.press("Return")
    wait_for(lambda: app.writes() >= 20, 15, "RETRY PART 1 to start part 1")

    # The unit is pulled while it changes boot loaders, so part 2 waits for its button.
    wait_for(lambda: app.record_values().get("state") == "reenumerating", 120, "part 1 to end")
    os.remove(plug)
    app.wait_for_button("UPDATE PART 2", 30, "the part-2 page and its button")
    press_and_see("space", error_line, "UPDATE PART 2 to end on its retry page")
    app.wait_for_button("RETRY PART 2", 30, "the retry page's button")
    open(plug, "w").close()
    app.press("Return")
    wait_for(lambda: app.record_values().get("state") == "application", 60, "RETRY PART 2 to take the unit through part 2")
    record = app.record_values()
    check(record.get("flash1") == "match" and record.get("flash2") == "match", f"flashes after the update: {record}")

    app.wait_for_button("EXIT", 10, "the EXIT button")
    app.press("space")
    check(app.exit_code_without_box(10) == 0, "EXIT did not quit cleanly")
    app.check_device_closed()


def quit_on_signal(app, signal_number, box_open=False):
    """The system's quit request ends Tollwick mid-update without the box, through its shutdown."""
    app.start_part1()
    if box_open:
        app.ask_to_close()
        wait_for(app.box, 10, "the confirmation box")

    app.process.send_signal(signal_number)
    if box_open:
        wait_for(lambda: app.process.poll() is not None, 10, "Tollwick to quit")
        code = app.process.returncode
    else:
        code = app.exit_code_without_box(10)
    check(code == 0, f"exit code {code} after {signal.Signals(signal_number).name}: not a clean quit")
    app.check_device_closed()
    record = app.record_values()
    check(record.get("state") == "bootloader1" and record.get("flash1") == "mismatch",
          f"the unit should wait half-written in boot loader 1: {record}")


def case_sigterm(app):
    quit_on_signal(app, signal.SIGTERM)


def case_sigint(app):
    quit_on_signal(app, signal.SIGINT)


def case_sigterm_with_box_open(app):
    """The request also ends the box's wait, as if it were answered Cancel, and then Tollwick."""
    quit_on_signal(app, signal.SIGTERM, box_open=True)


def start_again(app):
    """Starts the executable again as a person would, with the running copy's environment,
    its unit's record and probe included, so that any use of the unit would show there.
    It must end by itself, with status 0 and no window of its own."""
    began = time.monotonic()
    second = subprocess.Popen([app.args.app], env=app.env, stdout=app.log, stderr=subprocess.STDOUT)
    try:
        def ended():
            check(app.desktop.window_of(second.pid, TITLE) is None, "the second start opened a window of its own")
            return second.poll() is not None
        wait_for(ended, 60, "the second start to end")
    finally:
        if second.poll() is None:
            second.kill()
            second.wait()
    print(f"the second start ended after {time.monotonic() - began:.3f} s")
    check(second.returncode == 0, f"the second start ended with status {second.returncode}")


def comes_forward(app, window):
    """The first copy runs on, its window the only Tollwick window and the active one."""
    wait_for(lambda: app.desktop.active_window() == window, 60,
             lambda: f"window {window} to be the active one; it is {app.desktop.active_window()}")
    check(app.process.poll() is None, "the first copy ended")
    check(app.desktop.windows_titled(TITLE) == [app.window], f"Tollwick windows: {app.desktop.windows_titled(TITLE)}")


def case_second_start(app):
    """A second start brings the running window forward, from behind another program's
    window and from the task bar, with the keyboard focus on its page's button, and ends."""
    other, other_window = app.desktop.another_program()
    try:
        app.wait_for_button("START", 20, "the first page")
        hidden = [("behind another program's window", ["windowactivate", "--sync", str(other_window)], "NEXT"),
                  ("minimised", ["windowminimize", "--sync", str(app.window)], "CONTINUE")]
        for how, hide, next_button in hidden:
            app.desktop.out("xdotool", *hide)
            wait_for(lambda: app.desktop.active_window() != app.window, 60, f"the window to be {how}")
            start_again(app)
            comes_forward(app, app.window)
            # Enter goes to the window in use, as typed: it presses the page's button.
            app.desktop.out("xdotool", "key", "--clearmodifiers", "Return")
            app.wait_for_button(next_button, 60, f"Enter to press the button once the window came forward {how}")
    finally:
        other.kill()
        other.wait()


def case_second_start_mid_part(app):
    """In the middle of part 1, with the box that asks before leaving open: a second start
    leaves the box in front and in use, and the update goes on to exact flashes."""
    app.start_part1()
    app.ask_to_close()
    box = wait_for(app.box, 60, "the confirmation box")
    start_again(app)
    comes_forward(app, box)
    before = app.writes()
    wait_for(lambda: app.writes() > before + 20, 60, "the transfer to go on behind the box")
    app.answer_box("Escape")

    wait_for(lambda: app.record_values().get("state") == "application", 120, "the unit to start its new firmware")
    record = app.record_values()
    check(record.get("flash1") == "match" and record.get("flash2") == "match" and record.get("violations") == "0",
          f"the unit after the update: {record}")
    app.wait_for_button("EXIT", 60, "the EXIT button")
    app.click_button()
    check(app.exit_code_without_box(60) == 0, "EXIT did not quit cleanly")
    app.check_device_closed()


def case_second_start_after_kill(app):
    """A copy killed outright leaves nothing behind that keeps the next start from its window."""
    app.process.kill()
    app.process.wait()
    wait_for(lambda: not app.desktop.windows_titled(TITLE), 60, "the killed copy's window to go")
    again = Tollwick(app.desktop, app.args, app.workdir, "again")
    try:
        holds(lambda: again.process.poll() is None, 1, "the new start ended by itself")
    finally:
        again.stop()


def case_two_desktops(app):
    """A copy on another X display is no second start: each desktop has its own Tollwick."""
    with Desktop() as other_desktop:
        other = Tollwick(other_desktop, app.args, app.workdir, "other-desktop")
        try:
            holds(lambda: other.process.poll() is None and app.process.poll() is None, 1, "a copy ended by itself")
            check(app.desktop.windows_titled(TITLE) == [app.window] and other_desktop.windows_titled(TITLE) == [other.window],
                  "each desktop should show its own Tollwick window")
        finally:
            other.stop()


CASES = {
    "window": (case_window, {}),
    "cancel-then-ok": (case_cancel_then_ok, {"program_ms_per_record": 2}),
    "close-when-done": (case_close_when_done, {}),
    "exit-button": (case_exit_button, {}),
    "sigterm": (case_sigterm, {"program_ms_per_record": 2}),
    "sigint": (case_sigint, {"program_ms_per_record": 2}),
    "sigterm-with-box-open": (case_sigterm_with_box_open, {"program_ms_per_record": 2}),
    "second-start": (case_second_start, {}),
    "second-start-mid-part": (case_second_start_mid_part, {"program_ms_per_record": 2}),
    "second-start-after-kill": (case_second_start_after_kill, {}),
    "two-desktops": (case_two_desktops, {}),
    "keyboard": (case_keyboard, {"plug_file": "{workdir}/unit.plug", "reenumeration_ms": 1000}),
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=sorted(CASES))
    for option in ("--app", "--preload", "--probe", "--image1", "--image2"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()

    run_case, unit = CASES[args.case]
    with tempfile.TemporaryDirectory() as workdir, Desktop() as desktop:
        app = Tollwick(desktop, args, workdir, "first", **unit)
        try:
            run_case(app)
        except Failure as failure:
            subprocess.run(["import", "-window", "root", f"tollwick-{args.case}.png"], env=desktop.env)
            if os.path.exists(app.photo):
                shutil.copy(app.photo, f"tollwick-{args.case}-last-read.png")
            print(f"FAILED {args.case}: {failure}", file=sys.stderr)
            with open(app.log.name) as log:
                sys.stderr.write(log.read())
            return 1
        finally:
            app.stop()

    print(f"passed {args.case}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
