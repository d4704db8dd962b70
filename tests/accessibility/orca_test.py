#!/usr/bin/python3
"""Debian's screen reader, Orca, with Tollwick driven by real keys as a blind
owner drives it: Orca runs headless (speech and braille off) on the same desktop
and session bus as Tollwick and logs every utterance to its debug file, and the
test reads what Orca said.

    /usr/bin/python3 orca_test.py CASE --app PATH --preload PATH --resources DIR

    keyboard  Orca's desktop layout, started before Tollwick: its commands, then a
              whole update with Return on each page and a close request mid-part
              answered with Escape; every page is spoken once, whatever brought it
    laptop    Orca's laptop layout, started after Tollwick: it finds the window, and
              its commands with the Caps Lock key run in it

Orca missing or not starting fails the test, saying so: it is never skipped.
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import pyatspi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from atspi_test import (BOX_QUESTION, BOX_TITLE, DONE, PART1, PART2, TITLE, Tollwick, children,  # noqa: E402
                        on_a_bus_of_its_own, wait_for)
from desktop import Desktop, Failure, check  # noqa: E402


# Orca, with its debug file written line by line: it writes the file in blocks,
# and may end without writing the last one.
LINE_BUFFERED = """
import builtins, runpy, sys
log = sys.argv[sys.argv.index("--debug-file") + 1]
plain_open = builtins.open
def open_log_by_line(file, mode="r", buffering=-1, *rest, **named):
    return plain_open(file, mode, 1 if file == log else buffering, *rest, **named)
builtins.open = open_log_by_line
sys.argv = sys.argv[1:]
runpy.run_path(sys.argv[0], run_name="__main__")
"""


class Orca:
    """Orca on the desktop, with preferences of its own and settings kept in memory."""

    def __init__(self, desktop, workdir, general=None):
        orca = shutil.which("orca")
        check(orca is not None, "Orca is not installed (Debian's package orca)")
        self.log_path = os.path.join(workdir, "orca-debug.txt")
        prefs = os.path.join(workdir, "orca-prefs")
        os.makedirs(prefs)
        if general:
            with open(os.path.join(prefs, "user-settings.conf"), "w") as f:
                json.dump({"general": general, "pronunciations": {}, "keybindings": {},
                           "profiles": {"default": {"profile": ["Default", "default"],
                                                    "pronunciations": {}, "keybindings": {}}}}, f)
        env = dict(desktop.env, GSETTINGS_BACKEND="memory", HOME=workdir)
        self.output = open(os.path.join(workdir, "orca.out"), "w+")
        self.process = subprocess.Popen(["/usr/bin/python3", "-c", LINE_BUFFERED, orca, "-u", prefs, "-d", "speech",
                                         "-d", "braille", "--debug-file", self.log_path],
                                        env=env, stdout=self.output, stderr=subprocess.STDOUT)
        wait_for(self.listening, 60, lambda: f"Orca to start; it wrote: {self.tail()}")

    def listening(self):
        check(self.process.poll() is None, f"Orca ended with status {self.process.returncode}: {self.tail()}")
        desktop = pyatspi.Registry.getDesktop(0)
        return any(app is not None and app.name == "orca" for app in children(desktop))

    def log(self):
        try:
            with open(self.log_path, errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def spoken(self):
        """Each utterance, whole: the log's entries each begin with a time, and an
        utterance may span lines; the voice it was given follows its closing quote."""
        entries = re.split(r"^\d\d:\d\d:\d\d\.\d+ - ", self.log(), flags=re.M)
        said = (re.match(r"SPEECH OUTPUT: '(.*?)'(?:\{.*\}|\s*\[.*\])?\s*$", entry, re.S) for entry in entries)
        return [m.group(1) for m in said if m]

    def tail(self):
        self.output.seek(0)
        return self.output.read()[-2000:]

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(20)
            except subprocess.TimeoutExpired:
                self.process.kill()


# Orca's own commands, typed in Tollwick's window: each key is held until Orca has
# taken it, as a hand holds it, and each command must run. With speech off, Orca
# logs which command ran, and what it would say.
# No two in a row end with the same key: Orca takes a key pressed again within half
# a second as a double press, another command.
DESKTOP_COMMANDS = [
    (["KP_Enter"], "where am I", re.compile(r"Handler is .*where am I", re.I)),
    (["KP_Up"], "the flat review's line", re.compile(r"Handler is Speak the current flat review line")),
    (["Insert", "KP_Enter"], "the title", re.compile(r"Handler is Speak the title bar")),
]

# The laptop layout's Orca key is Caps Lock, a modifier pressed alone.
LAPTOP = {"keyboardLayout": 2, "orcaModifierKeys": ["Caps_Lock", "Shift_Lock"]}
LAPTOP_COMMANDS = [
    (["Caps_Lock", "Return"], "where am I", re.compile(r"Handler is .*where am I", re.I)),
    (["Caps_Lock", "slash"], "the title", re.compile(r"Handler is Speak the title bar")),
    (["Caps_Lock", "i"], "the flat review's line", re.compile(r"Handler is Speak the current flat review line")),
]

# Each page as the key before it brings it, by words no other page says.
PAGES_BY_KEY = [
    ("welcome", "the changelog", "v0.44"),
    ("changelog", "the connection steps", "Connect the Ostralon to your PC/MAC"),
    ("connect", "part 1's instructions", "On hardware display please go to menu"),
]

# Pages that come by themselves, in this order after the keys' pages, each once.
PAGES_BY_THEMSELVES = [
    ("part 1 running", re.compile("^notification " + re.escape(PART1) + r"\s+Checking device")),
    ("part 2", re.compile("^notification " + re.escape(PART2) + r"\s+Firmware update should start")),
    ("part 2 running", re.compile("^notification " + re.escape(PART2) + r"\s+Checking device")),
    ("the last page", re.compile("^notification " + re.escape(DONE))),
]


def hold(desktop, orca, keys, taken):
    """Presses the keys in turn, holds them until Orca's log shows `taken` (a
    pattern), and lets them go. Returns what the log gained meanwhile."""
    before = len(orca.log())
    for key in keys:
        desktop.out("xdotool", "keydown", key)
    try:
        wait_for(lambda: taken.search(orca.log()[before:]), 30,
                 lambda: f"Orca to take {'+'.join(keys)}; it logged {re.findall(r'Handler is .*', orca.log()[before:])}")
    finally:
        for key in reversed(keys):
            desktop.out("xdotool", "keyup", key)
    return orca.log()[before:]


def key_taken(key):
    return re.compile(r"\^\^\^\^\^ PROCESS ATSPI_KEY_PRESSED_EVENT: '" + re.escape(key) + "'")


def activate(app, desktop):
    window = wait_for(lambda: desktop.window_of(app.process.pid, TITLE), 30, "the main window")
    desktop.out("xdotool", "windowactivate", "--sync", str(window))


def commands(app, orca, desktop, table):
    app.see("welcome")
    for keys, what, handler in table:
        ran = handler.search(hold(desktop, orca, keys, handler)).group(0)
        print(f"{'+'.join(keys)} ({what}): {ran}")
    check(app.mismatch("welcome") is None, f"Orca's commands reached Tollwick: {app.mismatch('welcome')}")


def heard_once(spoken, what, words):
    found = [said for said in spoken if words in said]
    check(len(found) == 1, f"Orca said {what} ('{words}') {len(found)} times: {found}")


def case_keyboard(desktop, workdir, args):
    """The desktop layout's commands, then a whole update by keys; the unit appears
    once part 1's instructions have been heard."""
    orca = Orca(desktop, workdir)
    plug = os.path.join(workdir, "unit.plug")
    app = Tollwick(desktop, args, workdir, plug_file=plug, reenumeration_ms=100, erase_ms=500, program_ms_per_record=1)
    try:
        activate(app, desktop)
        wait_for(lambda: any(said.startswith("START push button") for said in orca.spoken()), 60,
                 lambda: f"Orca to say the welcome page; it said {orca.spoken()}")
        commands(app, orca, desktop, DESKTOP_COMMANDS)

        after_keys = []
        for page, what, words in PAGES_BY_KEY:
            app.see(page)
            before = len(orca.spoken())
            hold(desktop, orca, ["Return"], key_taken("Return"))
            wait_for(lambda: any(words in said for said in orca.spoken()[before:]), 60,
                     lambda: f"Orca to say {what} after Return; it said {orca.spoken()[before:]}")
            after_keys.append((f"Return on {page}", orca.spoken()[before:]))

        open(plug, "w").close()
        app.see("part1-running", 60)
        wait_for(lambda: app.record.writes() > 100, 60, "part 1 to be programmed")

        # A close request mid-part: the box is heard once; Escape answers Cancel.
        before = len(orca.spoken())
        app.ask_to_close()
        wait_for(lambda: any(BOX_TITLE in said for said in orca.spoken()[before:]), 60,
                 lambda: f"Orca to say the box; it said {orca.spoken()[before:]}")
        box_keys = [("the close request", orca.spoken()[before:])]
        before = len(orca.spoken())
        hold(desktop, orca, ["Escape"], key_taken("Escape"))
        wait_for(lambda: app.box() is None, 30, "the box to go after Escape")
        box_keys.append(("Escape in the box", orca.spoken()[before:]))
        writes = app.record.writes()
        wait_for(lambda: app.record.writes() > writes + 50, 60, "the update to go on after Escape")

        wait_for(lambda: any(DONE in said for said in orca.spoken()), 300,
                 lambda: f"Orca to say the last page; it said {orca.spoken()[-5:]}")
        app.see("done")
        hold(desktop, orca, ["Return"], key_taken("Return"))
        app.check_ended_cleanly("Return on EXIT", 60)
        values = app.record.values()
        check(values.get("flash1") == "match" and values.get("flash2") == "match", f"the unit's record: {values}")
    finally:
        app.stop()
        orca.stop()

    spoken = orca.spoken()
    for what, said in after_keys + box_keys:
        print(f"after {what}, Orca said: {said}")

    for page, what, words in PAGES_BY_KEY:
        heard_once(spoken, what, words)
    heard_once(spoken, "the box's question", BOX_QUESTION)
    heard_once(spoken, "the box's title with its role", BOX_TITLE + " dialog")

    position = max(i for i, said in enumerate(spoken) if PAGES_BY_KEY[-1][2] in said)
    for what, pattern in PAGES_BY_THEMSELVES:
        found = [i for i, said in enumerate(spoken) if pattern.search(said)]
        check(len(found) == 1 and found[0] > position, f"Orca said {what} at {found}, after {position}: {spoken}")
        position = found[0]
    return orca


def case_laptop(desktop, workdir, args):
    """Orca's laptop layout, started after Tollwick: it finds the window in use and
    reads it, and the commands with Caps Lock run in it."""
    app = Tollwick(desktop, args, workdir, present=0)
    orca = None
    try:
        activate(app, desktop)
        app.see("welcome")
        orca = Orca(desktop, workdir, LAPTOP)
        wait_for(lambda: any(said.startswith("START push button") for said in orca.spoken()), 60,
                 lambda: f"Orca, started after Tollwick, to find its window; it said {orca.spoken()}")
        commands(app, orca, desktop, LAPTOP_COMMANDS)
    finally:
        app.stop()
        if orca is not None:
            orca.stop()
    return orca


CASES = {"keyboard": case_keyboard, "laptop": case_laptop}


def main():
    status = on_a_bus_of_its_own()
    if status is not None:
        return status

    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=sorted(CASES))
    for option in ("--app", "--preload", "--resources"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()

    begun = time.monotonic()
    orca = None
    try:
        # No key repeats by itself however long Orca takes to take it: a second
        # Return would press the next page's button.
        with tempfile.TemporaryDirectory() as workdir, Desktop("-r") as desktop:
            try:
                orca = CASES[args.case](desktop, workdir, args)
            except Failure:
                log = os.path.join(workdir, "orca-debug.txt")
                if os.path.exists(log):
                    kept = os.path.abspath(f"orca-debug-{args.case}-FAILED.txt")
                    shutil.copy(log, kept)
                    print(f"Orca's log is kept as {kept}", file=sys.stderr)
                raise
    except Failure as failure:
        print(f"FAILED orca {args.case}: {failure}", file=sys.stderr)
        return 1
    print(f"passed orca {args.case} in {time.monotonic() - begun:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
