#!/usr/bin/python3
"""Tollwick through the desktop's accessibility bus alone, as a screen reader
sees it: the real executable with the virtual unit preloaded, on an X server and
openbox of its own, found on the bus (AT-SPI) and driven by its buttons'
actions, with no mouse and no key.

    /usr/bin/python3 atspi_test.py CASE --app PATH --preload PATH --resources DIR

Debian's python3 is the interpreter that imports pyatspi. The script runs itself
again on a session bus of its own. Every wait reads the bus again until it sees
what it expects or its deadline passes.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time

import pyatspi
from gi.repository import GLib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from desktop import Desktop, Failure, check  # noqa: E402

TITLE = "Veltrane Ostralon 2.0 firmware updater - version 0.44"
BOX_TITLE = "The update process has not been finished."
BOX_QUESTION = "Are you sure you want to leave?"
HEADING = "OSTRALON FIRMWARE UPDATER"
PART1 = "FIRMWARE UPDATE PART 1 of 2."
PART2 = "FIRMWARE UPDATE PART 2 of 2."
DONE = "FIRMWARE UPDATE PART 2 of 2 COMPLETED."

# Each page a person passes: its title, lines its text holds, and its button (None: none).
PAGES = {
    "welcome": (HEADING, ["Welcome to Veltrane Ostralon firmware updater."], "START"),
    "changelog": (HEADING, [], "NEXT"),
    "connect": (HEADING, ["1. Connect the Ostralon to your PC/MAC with the USB cable."], "CONTINUE"),
    "part1-ready": (PART1, ["Firmware update should start automatically."], "UPDATE PART 1"),
    "part1-running": (PART1, [], None),
    "done": (DONE, ["Congratulations! Your Ostralon has been updated with recent firmware."], "EXIT"),
}


def wait_for(condition, seconds, what):
    """Polls the condition, letting the bus's events in between, until it holds or the deadline passes."""
    deadline = time.monotonic() + seconds
    context = GLib.MainContext.default()
    while True:
        while context.iteration(False):
            pass
        try:
            result = condition()
        except GLib.Error:
            result = None   # an object that went away while it was read
        if result:
            return result
        if time.monotonic() > deadline:
            raise Failure(f"gave up after {seconds} s waiting for {what() if callable(what) else what}")
        time.sleep(0.02)


def children(accessible):
    return [accessible.getChildAtIndex(i) for i in range(accessible.childCount)]


def child_with(accessible, role, name=None):
    return next((c for c in children(accessible) if c is not None and c.getRole() == role
                 and (name is None or c.name == name)), None)


def states(accessible):
    return set(accessible.getState().getStates())


class Record:
    """The virtual unit's record: key=value lines it rewrites as it changes."""

    def __init__(self, path):
        self.path = path

    def values(self):
        try:
            with open(self.path) as f:
                return dict(line.split("=", 1) for line in f.read().splitlines() if "=" in line)
        except FileNotFoundError:
            return {}

    def writes(self):
        return int(self.values().get("writes", 0))


class Tollwick:
    """One copy of the executable with its own virtual unit, found on the bus."""

    def __init__(self, desktop, args, workdir, **unit):
        self.desktop = desktop
        self.record = Record(os.path.join(workdir, "unit.record"))
        self.log = open(os.path.join(workdir, "tollwick.log"), "w+")
        env = dict(desktop.env, LD_PRELOAD=args.preload, VIRTUAL_UNIT_RECORD=self.record.path,
                   VIRTUAL_UNIT_IMAGE_1=os.path.join(args.resources, "VT_OST2_A_044.hex"),
                   VIRTUAL_UNIT_IMAGE_2=os.path.join(args.resources, "VT_OST2_B_044.hex"))
        env.update({"VIRTUAL_UNIT_" + key.upper(): str(value) for key, value in unit.items()})
        self.process = subprocess.Popen([args.app], env=env, stdout=self.log, stderr=subprocess.STDOUT)
        self.app = wait_for(self.on_bus, 30, "Tollwick on the accessibility bus")
        self.frame = wait_for(lambda: child_with(self.app, pyatspi.ROLE_FRAME, TITLE), 20, "the frame titled as the window")

    def on_bus(self):
        desktop = pyatspi.Registry.getDesktop(0)
        for app in children(desktop):
            if app is not None and app.name == "Tollwick" and app.get_process_id() == self.process.pid:
                return app
        return None

    def stop(self):
        """Its output, and how it ended should it have ended before it was stopped."""
        ended = self.process.poll()
        if ended is None:
            self.process.kill()
            self.process.wait()
        self.log.seek(0)
        return self.log.read() + ("" if ended is None else f"Tollwick had ended by itself, with status {ended}\n")

    # --- what a screen reader finds ---
    def page(self):
        return child_with(self.frame, pyatspi.ROLE_PANEL)

    def button(self):
        return child_with(self.frame, pyatspi.ROLE_PUSH_BUTTON)

    def mismatch(self, name):
        """Why the page on the bus is not the page `name`, or None."""
        title, texts, label = PAGES[name]
        page = self.page()
        if page is None:
            return "no page on the bus"
        lines = page.description.split("\n")
        if page.name != title or lines[0] != title:
            return f"the page is '{page.name}', reading '{page.description}'"
        missing = [t for t in texts if not any(line.startswith(t) for line in lines)]
        if missing:
            return f"the page lacks {missing}: '{page.description}'"
        button = self.button()
        if label is None:
            return f"a button '{button.name}' shows" if button is not None else None
        if button is None or button.name != label or lines[-1] != label:
            return f"the button is {button.name if button else None}, the text ends '{lines[-1]}', not '{label}'"
        return None

    def see(self, name, seconds=20):
        wait_for(lambda: self.mismatch(name) is None, seconds, lambda: f"the {name} page; {self.mismatch(name)}")
        return self.page()

    def press(self, name):
        """The page's button, pressed by its action once the page `name` is there."""
        self.see(name)
        button = self.button()
        check({pyatspi.STATE_FOCUSABLE, pyatspi.STATE_SHOWING, pyatspi.STATE_ENABLED} <= states(button),
              f"the {button.name} button's states: {[pyatspi.stateToString(s) for s in states(button)]}")
        action = button.queryAction()
        check(action.nActions >= 1 and action.getName(0) == "click", f"the {button.name} button has no click action")
        check(action.doAction(0), f"the {button.name} button's click was refused")

    def box(self):
        return child_with(self.app, pyatspi.ROLE_DIALOG, BOX_TITLE)

    def ask_to_close(self):
        # What the title bar's close button does: the window manager sends WM_DELETE_WINDOW.
        window = wait_for(lambda: self.desktop.window_of(self.process.pid, TITLE), 10, "the main window")
        self.desktop.out("wmctrl", "-i", "-c", hex(window))

    def answer_box(self, answer):
        box = wait_for(self.box, 20, "the box that asks before leaving")
        # The box's text is read from its label, once.
        label = wait_for(lambda: child_with(box, pyatspi.ROLE_LABEL), 10, "the box's text")
        check(BOX_QUESTION in label.name and BOX_QUESTION not in box.description,
              f"the box reads '{box.description}', its label '{label.name}'")
        button = wait_for(lambda: child_with(box, pyatspi.ROLE_PUSH_BUTTON, answer), 10, f"the box's {answer} button")
        button.queryAction().doAction(0)

    def check_ended_cleanly(self, button, seconds=20):
        """After the button that ends Tollwick: it quits, with status 0."""
        wait_for(lambda: self.process.poll() is not None, seconds, "Tollwick to quit")
        check(self.process.returncode == 0, f"{button} did not end Tollwick cleanly: it ended with {self.process.returncode}")


class Events:
    """What the bus tells of the page and the announcements, in order."""

    TYPES = ["object:property-change:accessible-description", "object:announcement", "object:state-changed:showing"]

    def __init__(self, app):
        self.pid = app.get_process_id()
        self.seen = []
        for kind in self.TYPES:
            pyatspi.Registry.registerEventListener(self.heard, kind)

    def heard(self, event):
        try:
            if event.source.get_process_id() != self.pid:
                return
            role = event.source.getRole()
            if event.type.startswith("object:property-change") and role == pyatspi.ROLE_PANEL:
                self.seen.append(("page", event.any_data))   # the page may have changed again since
            elif event.type == "object:announcement":
                self.seen.append(("announcement", event.any_data))
            elif role == pyatspi.ROLE_NOTIFICATION and event.detail1:
                self.seen.append(("notification", event.source.name))
        except GLib.Error:
            pass

    def of(self, kind):
        return [text for k, text in self.seen if k == kind]

    def stop(self):
        for kind in self.TYPES:
            pyatspi.Registry.deregisterEventListener(self.heard, kind)


def go_to_part1(app):
    app.press("welcome")
    app.press("changelog")
    app.press("connect")


# ---------------------------------------------------------------------------------------------
def case_whole_update(app, args):
    """A whole update made and followed on the bus alone; what comes by itself arrives as events."""
    check(app.app.get_toolkit_name() == "JUCE" and app.app.get_toolkit_version().startswith("7."),
          f"toolkit {app.app.get_toolkit_name()} {app.app.get_toolkit_version()}")
    events = Events(app.app)

    app.press("welcome")
    app.see("changelog")
    changelog = wait_for(lambda: child_with(app.frame, pyatspi.ROLE_TEXT, "Changelog"), 10, "the changelog")
    check({pyatspi.STATE_READ_ONLY, pyatspi.STATE_MULTI_LINE} <= states(changelog), "the changelog is not read-only multi-line text")
    text = changelog.queryText()
    with open(os.path.join(args.resources, "VT_ost2_firmware_changelog.txt"), encoding="utf-8") as f:
        expected = f.read()
    check(text.getText(0, -1) == expected.rstrip("\n") or text.getText(0, -1) == expected, "the changelog's text differs from the file")
    first_line = expected.split("\n")[0]
    line, start, end = text.getTextAtOffset(0, pyatspi.TEXT_BOUNDARY_LINE_START)
    check(line.rstrip("\n") == first_line and start == 0, f"the first line reads '{line}'")
    word, start, end = text.getTextAtOffset(len(first_line) + 3, pyatspi.TEXT_BOUNDARY_WORD_START)
    check(word.strip() == expected[len(first_line) + 3:].split()[0], f"the word at the second line reads '{word}'")
    _, start, end = text.getAttributeRun(0) if hasattr(text, "getAttributeRun") else ({}, 0, text.characterCount)
    check((start, end) == (0, text.characterCount), f"the changelog's attribute run is {start}..{end}")

    app.press("changelog")
    app.press("connect")
    app.see("part1-running", 30)   # starts by itself

    def bar_value():
        bar = child_with(app.frame, pyatspi.ROLE_PROGRESS_BAR)
        value = bar.queryValue() if bar is not None else None
        return value if value is not None and 0 < value.currentValue < 1 else None

    value = wait_for(bar_value, 60, "the progress bar to show part 1 under way")
    check((value.minimumValue, value.maximumValue) == (0, 1), f"the bar runs {value.minimumValue}..{value.maximumValue}")
    wait_for(lambda: app.page() and app.page().name == DONE, 240, "the last page")
    app.press("done")
    app.check_ended_cleanly("EXIT")
    values = app.record.values()
    check(values.get("flash1") == "match" and values.get("flash2") == "match", f"the unit's record: {values}")

    wait_for(lambda: len(events.of("notification")) == len(events.of("announcement")), 5, "each notification")
    events.stop()
    announced = events.of("announcement")
    check(events.of("notification") == announced, f"notifications {events.of('notification')} differ from announcements {announced}")
    firsts = [a.split("\n")[0] + (" / " + a.split("\n")[-1] if "\n" in a else "") for a in announced]
    expected_order = [HEADING + " / NEXT", HEADING + " / CONTINUE", PART1 + " / UPDATE PART 1",
                      PART1 + " / Checking device...", "Erasing...", "Programming...",
                      PART2 + " / UPDATE PART 2", PART2 + " / Checking device...", "Erasing...", "Programming...",
                      DONE + " / EXIT"]
    told = [f for f in firsts if f != "Verification passed successfully"]
    check(told == expected_order, f"announced {firsts}")

    # The page's text changes reach the bus once each, each running status in its turn.
    pages = events.of("page")
    repeated = [a for a, b in zip(pages, pages[1:]) if a == b]
    check(not repeated, f"the page's text was told twice in a row: {repeated}")
    statuses = [p.split("\n")[-1] for p in pages if p.split("\n")[0] in (PART1, PART2) and "\n" in p]
    for part in (PART1, PART2):
        running = [p.split("\n")[-1] for p in pages if p.startswith(part + "\n") and p.count("\n") == 1]
        check(running[:3] == ["Checking device...", "Erasing...", "Programming..."],
              f"{part} told its statuses as {running}")
    print(f"{len(announced)} announcements, {len(pages)} page changes, {len(statuses)} statuses on the bus")


def case_close_box(app, args):
    """Closing mid-part asks; Cancel, pressed on the bus, lets the update go on; OK ends it."""
    go_to_part1(app)
    app.see("part1-running", 30)
    wait_for(lambda: app.record.writes() > 10, 20, "the transfer to run")

    app.ask_to_close()
    app.answer_box("Cancel")
    # Should it stay, X tells whether the box is still on the screen or only on the bus.
    wait_for(lambda: app.box() is None, 10, lambda: "the box to go; X shows it " + (
        "still" if app.desktop.window_of(app.process.pid, BOX_TITLE) else "gone"))
    after = app.record.writes()
    wait_for(lambda: app.record.writes() > after + 20, 20, "the transfer to go on after Cancel")
    check(app.mismatch("part1-running") is None, f"after Cancel: {app.mismatch('part1-running')}")

    app.ask_to_close()
    app.answer_box("OK")
    app.check_ended_cleanly("OK")


CASES = {
    "whole-update": (case_whole_update, {"reenumeration_ms": 100, "erase_ms": 500}),
    "close-box": (case_close_box, {"program_ms_per_record": 2}),
}


ACCESSIBILITY_PROGRAMS = {"at-spi-bus-laun", "at-spi2-registr"}


def started_on(display):
    """The accessibility bus's programs running with this X display in their
    environment: what a program on that display started through a bus of its own."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/comm") as f:
                name = f.read().strip()
            if name in ACCESSIBILITY_PROGRAMS:
                with open(f"/proc/{pid}/environ", "rb") as f:
                    if f"DISPLAY={display}".encode() in f.read().split(b"\0"):
                        found.append(f"{name} ({pid})")
        except OSError:
            pass
    return found


def case_without_session_bus(args):
    """With no session bus, Tollwick starts as it always has: the bus library would
    start a session bus of its own through X, and the accessibility bus with it;
    Tollwick asks for neither, and its window comes."""
    with tempfile.TemporaryDirectory() as workdir, Desktop() as desktop:
        env = {k: v for k, v in desktop.env.items() if k not in ("DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR")}
        env.update(LD_PRELOAD=args.preload, VIRTUAL_UNIT_RECORD=os.path.join(workdir, "unit.record"))
        process = subprocess.Popen([args.app], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            # The accessibility bus would be asked for before the window is made.
            wait_for(lambda: desktop.window_of(process.pid, TITLE), 30, "the main window")
            started = started_on(desktop.env["DISPLAY"])
            check(not started, f"Tollwick started {started}")
        finally:
            process.kill()
            process.wait()


def on_a_bus_of_its_own():
    """Runs this script again under a session bus of its own, and returns its status;
    None inside it. Cases run side by side on one X server here (the desktops they
    drive are their own): the accessibility bus names its socket for that display and
    announces itself on it, so each session keeps its socket in a runtime folder of
    its own and starts without a display, finding its bus through the session bus."""
    if os.environ.get("TOLLWICK_TEST_SESSION"):
        return None
    with tempfile.TemporaryDirectory() as runtime:
        os.chmod(runtime, 0o700)
        env = dict(os.environ, XDG_RUNTIME_DIR=runtime, TOLLWICK_TEST_SESSION="1")
        env.pop("DISPLAY", None)
        return subprocess.call(["dbus-run-session", "--", sys.executable, *sys.argv], env=env)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=sorted(CASES) + ["without-session-bus"])
    for option in ("--app", "--preload", "--resources"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()

    if args.case == "without-session-bus":
        try:
            case_without_session_bus(args)
        except Failure as failure:
            print(f"FAILED {args.case}: {failure}", file=sys.stderr)
            return 1
        print(f"passed {args.case}")
        return 0

    status = on_a_bus_of_its_own()
    if status is not None:
        return status

    run_case, unit = CASES[args.case]
    begun = time.monotonic()
    output = ""
    try:
        with tempfile.TemporaryDirectory() as workdir, Desktop() as desktop:
            app = Tollwick(desktop, args, workdir, **unit)
            try:
                run_case(app, args)
            finally:
                output = app.stop()
    except Failure as failure:
        print(f"FAILED {args.case}: {failure}", file=sys.stderr)
        sys.stderr.write(output)
        return 1
    print(f"passed {args.case} in {time.monotonic() - begun:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
