#!/usr/bin/python3
"""Debian's screen reader, Orca, over a whole update: Orca runs headless (speech
and braille off) on the same desktop and session bus as Tollwick and logs every
utterance to its debug file; the update is driven through the accessibility bus
as in atspi_test.py, and the test reads what Orca said.

    /usr/bin/python3 orca_test.py --app PATH --preload PATH --resources DIR

Orca missing or not starting fails the test, saying so: it is never skipped.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import pyatspi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from atspi_test import DONE, PART1, TITLE, Tollwick, children, on_a_bus_of_its_own, wait_for  # noqa: E402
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

    def __init__(self, desktop, workdir):
        orca = shutil.which("orca")
        check(orca is not None, "Orca is not installed (Debian's package orca)")
        self.log_path = os.path.join(workdir, "orca-debug.txt")
        prefs = os.path.join(workdir, "orca-prefs")
        os.makedirs(prefs)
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
# logs which command ran but not what it would say.
COMMANDS = [
    (["KP_Enter"], "where am I", re.compile(r"Handler is .*where am I", re.I)),
    (["Insert", "KP_Enter"], "the title", re.compile(r"Handler is Speak the title bar")),
    (["KP_Up"], "the flat review's line", re.compile(r"Handler is Speak the current flat review line")),
]


def commands(app, orca, desktop):
    window = wait_for(lambda: desktop.window_of(app.process.pid, TITLE), 10, "the main window")
    desktop.out("xdotool", "windowactivate", "--sync", str(window))
    app.see("welcome")
    for keys, what, handler in COMMANDS:
        before = len(orca.log())
        for key in keys:
            desktop.out("xdotool", "keydown", key)
        try:
            wait_for(lambda: handler.search(orca.log()[before:]), 20,
                     lambda: f"Orca to run {what} for {'+'.join(keys)}; it logged {re.findall(r'Handler is .*', orca.log()[before:])}")
        finally:
            for key in reversed(keys):
                desktop.out("xdotool", "keyup", key)
    check(app.mismatch("welcome") is None, f"Orca's commands reached Tollwick: {app.mismatch('welcome')}")


def whole_update(app, orca):
    """The update, driven through the bus; Orca listens all along. As a person
    would, EXIT waits until the last page has been heard."""
    for page in ("welcome", "changelog", "connect"):
        app.press(page)
    wait_for(lambda: app.page() and app.page().name == DONE, 240, "the last page")
    wait_for(lambda: any(DONE in said for said in orca.spoken()), 60,
             lambda: f"Orca to say the last page; it said {orca.spoken()[-5:]}")
    app.press("done")
    app.check_ended_cleanly("EXIT")


# What Orca must have said, in this order, read once the update is over.
HEARD = [
    ("the window", re.compile(re.escape(TITLE) + r" frame")),
    ("the focused button with its role", re.compile(r"^(START|NEXT|CONTINUE|UPDATE PART 1) push button")),
    ("part 1's page as it comes", re.compile(re.escape(PART1))),
    ("part 1 programming", re.compile(r"Programming\.\.\.")),
    ("the part's verification", re.compile(r"Verification passed successfully")),
    ("the last page", re.compile(re.escape(DONE))),
]


def check_heard(spoken):
    position = 0
    for what, pattern in HEARD:
        found = next((i for i in range(position, len(spoken)) if pattern.search(spoken[i])), None)
        check(found is not None, f"Orca did not say {what} (/{pattern.pattern}/) after '{spoken[position - 1] if position else ''}'")
        position = found + 1


def main():
    status = on_a_bus_of_its_own()
    if status is not None:
        return status

    parser = argparse.ArgumentParser()
    for option in ("--app", "--preload", "--resources"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()

    begun = time.monotonic()
    try:
        with tempfile.TemporaryDirectory() as workdir, Desktop() as desktop:
            orca = Orca(desktop, workdir)
            try:
                app = Tollwick(desktop, args, workdir, reenumeration_ms=100, erase_ms=500)
                try:
                    commands(app, orca, desktop)
                    whole_update(app, orca)
                finally:
                    app.stop()
            finally:
                orca.stop()
            spoken = orca.spoken()
            print("Orca said:\n  " + "\n  ".join(spoken))
            try:
                check_heard(spoken)
            except Failure:
                kept = os.path.abspath("orca-debug-FAILED.txt")
                shutil.copy(orca.log_path, kept)
                print(f"Orca's log is kept as {kept}", file=sys.stderr)
                raise
    except Failure as failure:
        print(f"FAILED orca: {failure}", file=sys.stderr)
        return 1
    print(f"passed orca in {time.monotonic() - begun:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
