#!/usr/bin/env python3
"""Tollwick for Windows from end to end, under Wine on an X server and openbox of
its own, driven and read back exactly as the Linux end-to-end test drives the
Linux executable: the same pages, screenshots, clicks and checks of the virtual
unit's record. Windows preloads nothing, so the cases that need a unit run the
rehearsal executable, which links the virtual unit in place of hidapi's backend;
the shipped executable runs against hidapi's backend, where no unit is found.

    wine_e2e_test.py CASE --app PATH --wine-run PATH --resources DIR --screenshots DIR
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time

# The pages, readings, record and cases of the Linux end-to-end test; its X
# server and openbox come from tests/desktop.py.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import e2e_test as e2e  # noqa: E402
from e2e_test import check  # noqa: E402


def windows_path(path):
    """Wine's drive Z: is the Unix root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class WineTollwick(e2e.Tollwick):
    """One copy of a Windows executable under Wine, with its own virtual unit and record."""

    def __init__(self, desktop, args, workdir, shots, pages, **unit):
        unit = e2e.paced(unit)
        self.desktop, self.shots, self.pages = desktop, shots, pages
        self.log_path = os.path.join(workdir, "tollwick.log")
        self.log = open(self.log_path, "w")
        record = os.path.join(workdir, "unit.record")
        env = dict(desktop.env,
                   VIRTUAL_UNIT_RECORD=windows_path(record),
                   VIRTUAL_UNIT_IMAGE_1=windows_path(os.path.join(args.resources, "VT_OST2_A_044.hex")),
                   VIRTUAL_UNIT_IMAGE_2=windows_path(os.path.join(args.resources, "VT_OST2_B_044.hex")))
        env.update({"VIRTUAL_UNIT_" + key.upper(): windows_path(value) if key.endswith("plug_file") else str(value)
                    for key, value in unit.items()})
        self.record = e2e.Record(record)
        self.started = time.monotonic()
        # wine-run ends in exec, so the process is the one that owns the window.
        self.wine_run, self.app, self.env = args.wine_run, args.app, env
        self.process = subprocess.Popen([args.wine_run, args.app], env=env, stdout=self.log, stderr=subprocess.STDOUT)
        self.pid = self.process.pid
        self.window = None

    def windows_command(self, *command):
        """A Windows program of the same Wine session, such as taskkill, run to its end."""
        self.desktop.out(self.wine_run, *command)

    def wait_for_window(self):
        # A cold Wine takes its time to bring up the first window, more so beside another case.
        e2e.wait_for(lambda: self.desktop.window_of(self.pid, e2e.TITLE), 90, "the main window under Wine")
        super().wait_for_window()

    def click(self, window, x, y):
        """As on Linux, but with the hand resting a moment on the spot before it presses:
        Wine hands the pointer's arrival to the window through its own queue, and a press
        that overtakes it can go to no button at all on a busy machine."""
        self.desktop.out("xdotool", "mousemove", "--window", str(window), str(x), str(y - 20), "sleep", "0.1",
                         "mousemove", "--window", str(window), str(x), str(y), "sleep", "0.3", "click", "1")

    def click_button(self):
        before = self.panel_pixels()
        x, y, w, h = e2e.BUTTON
        return self.click_until(self.window, x + w // 2, y + h // 2,
                                lambda: self.process.poll() is not None or self.panel_pixels() != before,
                                "the page to answer the click")

    def click_until(self, window, x, y, answered, what):
        """As on Linux; but now and then, on a busy machine, Wine lets a click reach no
        button at all, and nothing answers it. A person then clicks again, and so does
        this, once nothing has come of the click for 15 s. Returns when the answered click was made."""
        for attempt in range(3):
            self.click(window, x, y)
            clicked = time.monotonic()
            try:
                e2e.wait_for(answered, 15, what)
                return clicked
            except e2e.Failure:
                if attempt == 2:
                    raise
                print(f"the click brought no answer ({what}); clicking again")

    def panel_pixels(self):
        """The panel's pixels as raw bytes: the button's own change under the pointer is left
        out. None while the window cannot be read, as when it is closing."""
        try:
            return subprocess.run(["import", "-window", str(self.window), "-crop", e2e.crop(e2e.PANEL), "rgb:-"],
                                  env=self.desktop.env, capture_output=True, timeout=10).stdout
        except subprocess.TimeoutExpired:
            return None

    @staticmethod
    def box_words(image):
        """Read from the green channel, a little brightened: Windows draws the box's warning
        sign in a translucent red right behind the question, which the grey threshold of the
        Linux reading merges into the words."""
        green = image + ".green.png"
        subprocess.run(["convert", image, "-channel", "G", "-separate", "-evaluate", "multiply", "1.25", green],
                       check=True)
        try:
            return e2e.Tollwick.box_words(green)
        finally:
            os.remove(green)


def case_unable_to_connect(app, args):
    """The shipped executable finds no unit through hidapi's backend and says so, gently."""
    e2e.go_to_part1(app)
    app.see("part1-ready", 10)
    app.click_button()
    app.see("part1-unable-to-connect", 20)
    app.ask_to_close()
    app.see_box("box")
    app.answer_box("OK")
    check(app.exit_code_without_box() == 0, "OK did not quit cleanly")


def case_close_by_taskkill(app, args):
    """A polite close from outside, as `taskkill` without /f sends it to every top-level
    window of the process: the box asks once; after Cancel the update goes on to the end."""
    e2e.go_to_part1(app)
    app.see("part1-programming", 20)
    app.windows_command("taskkill", "/im", os.path.basename(args.app))
    app.see_box("box")
    app.answer_box("Cancel")

    # The update went on behind the box and goes on to its end: messages, timers and
    # repaints still reach the wizard, which shows the last page.
    app.wait_while_writing(lambda: app.record.values().get("state") == "application",
                           lambda: f"the update to end; the record has {app.record.values()}")
    app.see("done", 30)
    check(app.box() is None, "the box came back without being asked for")
    e2e.ends_with_exit(app, args.resources)


def case_end_session(app, args):
    """The session ends (log off, shut down) in the middle of part 1, the owner having chosen
    to end it all the same after Tollwick refused: Tollwick quits without asking, with status 0,
    and lets go of the unit."""
    e2e.go_to_part1(app)
    app.see("part1-programming", 20)
    answers = end_session_anyway(app, args)
    check(" answered 0" in answers and "still running" in answers,
          f"Tollwick did not refuse the end of the session mid-part: {answers}")
    code = app.exit_code_without_box()
    check(code == 0, f"exit status {code} at the end of the session")
    app.check_device_released()
    app.check_record(state="bootloader1", flash1="mismatch", violations=0)


def end_session_anyway(app, args):
    """The end of the session that the owner forces on Windows, from tests/windows/EndSession.cpp."""
    helper = os.path.join(os.path.dirname(os.path.abspath(args.wine_run)), "tests", "windows", "end_session.exe")
    return app.desktop.out(app.wine_run, helper, os.path.basename(args.app))


def wineboot_end_session(app):
    """Wine's own end of the session, which a program may refuse; True when it went ahead."""
    return app.desktop.run(app.wine_run, "wineboot", "--end-session").returncode == 0


def case_end_session_refused(app, args):
    """In the middle of part 1 the end of the session is refused, so that the owner is asked:
    Wine's session end gives up, Tollwick runs on without a box, and the update ends with
    both flashes exact."""
    e2e.go_to_part1(app)
    app.see("part1-programming", 20)
    check(not wineboot_end_session(app), "the session ended in the middle of part 1")
    check(app.process.poll() is None, "Tollwick ended with the refused session end")
    check(app.box() is None, "the refused session end brought up the box")
    app.wait_while_writing(lambda: app.record.values().get("state") == "application",
                           lambda: f"the update to end; the record has {app.record.values()}")
    app.see("done", 30)
    e2e.ends_with_exit(app, args.resources)


def case_end_session_at_welcome(app, args):
    """With no part running the end of the session ends Tollwick at once, with status 0."""
    app.see("welcome", 20)
    check(wineboot_end_session(app), "the session did not end at the welcome page")
    code = app.exit_code_without_box()
    check(code == 0, f"exit status {code} at the end of the session")


def start_again(app):
    """Starts the executable again as a person would, with the running copy's environment
    and its unit's record; it must end by itself, with status 0 and no window of its own."""
    began = time.monotonic()
    second = subprocess.Popen([app.wine_run, app.app], env=app.env, stdout=app.log, stderr=subprocess.STDOUT)
    try:
        def ended():
            check(app.desktop.window_of(second.pid, e2e.TITLE) is None, "the second start opened a window of its own")
            return second.poll() is not None
        e2e.wait_for(ended, 90, "the second start to end")
    finally:
        if second.poll() is None:
            second.kill()
            second.wait()
    print(f"the second start ended after {time.monotonic() - began:.3f} s")
    check(second.returncode == 0, f"the second start ended with status {second.returncode}")


def comes_forward(app, window):
    """The first copy runs on, its window the only Tollwick window and the active one."""
    e2e.wait_for(lambda: app.desktop.active_window() == window, 60,
                 lambda: f"window {window} to be the active one; it is {app.desktop.active_window()}")
    check(app.process.poll() is None, "the first copy ended")
    windows = app.desktop.windows_titled(e2e.TITLE)
    check(windows == [app.window], f"Tollwick windows: {windows}")


def case_second_start(app, args):
    """A second start brings the running window forward, from behind another program's
    window and from the task bar, with the keyboard focus on its page's button, and ends."""
    other, other_window = app.desktop.another_program()
    try:
        app.see("welcome", 20)
        hidden = [("behind another program's window", ["windowactivate", "--sync", str(other_window)], "changelog"),
                  ("minimised", ["windowminimize", "--sync", str(app.window)], "connect")]
        for how, hide, next_page in hidden:
            app.desktop.out("xdotool", *hide)
            e2e.wait_for(lambda: app.desktop.active_window() != app.window, 60, f"the window to be {how}")
            start_again(app)
            comes_forward(app, app.window)
            # Enter goes to the window in use, as typed: it presses the page's button.
            app.desktop.out("xdotool", "key", "--clearmodifiers", "Return")
            app.see(next_page, 60)
    finally:
        other.kill()
        other.wait()


def case_second_start_mid_part(app, args):
    """In the middle of part 1, with the box that asks before leaving open: a second start
    leaves the box open, and the update goes on to exact flashes."""
    e2e.go_to_part1(app)
    app.see("part1-programming", 20)
    app.ask_to_close()
    app.see_box("box")
    box = app.box()
    start_again(app)
    # Wine 8 asks the window manager for no window's activation: the window comes forward
    # by being mapped anew, which a box cannot be (see SingleInstanceWindows.cpp). The box
    # stays, over the only Tollwick window, and the update goes on behind it.
    check(app.box() == box and app.process.poll() is None, "the box or the first copy went")
    windows = app.desktop.windows_titled(e2e.TITLE)
    check(windows == [app.window], f"Tollwick windows: {windows}")
    before = app.record.writes()
    e2e.wait_for(lambda: app.record.writes() > before + 20, 60, "the transfer to go on behind the box")
    app.answer_box("Cancel")
    app.wait_while_writing(lambda: app.record.values().get("state") == "application",
                           lambda: f"the update to end; the record has {app.record.values()}")
    app.see("done", 30)
    e2e.ends_with_exit(app, args.resources)


def case_second_start_after_kill(app, args):
    """A copy killed outright (taskkill /f) leaves nothing behind that keeps the next start
    from its window."""
    app.windows_command("taskkill", "/f", "/im", os.path.basename(args.app))
    e2e.wait_for(lambda: app.process.poll() is not None, 60, "the killed copy to end")
    e2e.wait_for(lambda: not app.desktop.windows_titled(e2e.TITLE), 60, "the killed copy's window to go")
    again = WineTollwick(app.desktop, args, os.path.dirname(app.log_path), app.shots, app.pages)
    try:
        again.wait_for_window()
        again.see("welcome", 30)
        check(again.process.poll() is None, "the new start ended by itself")
    finally:
        again.stop()


CASES = {
    "whole-update": e2e.CASES["whole-update"],
    "faulty-replies": e2e.CASES["faulty-replies"],
    "noisy-reads": e2e.CASES["noisy-reads"],
    "slow-unit": e2e.CASES["slow-unit"],
    "crc-reply-lost": e2e.CASES["crc-reply-lost"],
    "bad-crc": e2e.CASES["bad-crc"],
    "lost-replies-moving-the-address": e2e.CASES["lost-replies-moving-the-address"],
    "unit-leaves": e2e.CASES["unit-leaves"],
    "close-box": (e2e.case_close_box, {"program_ms_per_record": 2}),
    "close-by-taskkill": (case_close_by_taskkill, {"erase_ms": 2000}),
    "end-session": (case_end_session, {"program_ms_per_record": 2}),
    "end-session-refused": (case_end_session_refused, {"program_ms_per_record": 2}),
    "end-session-at-welcome": (case_end_session_at_welcome, {}),
    "wrong-boot-loader": (e2e.case_wrong_boot_loader, {"start_boot_loader": 2}),
    "wrong-device": e2e.CASES["wrong-device"],
    "unable-to-connect": (case_unable_to_connect, {}),
    "second-start": (case_second_start, {}),
    "second-start-mid-part": (case_second_start_mid_part, {"program_ms_per_record": 2}),
    "second-start-after-kill": (case_second_start_after_kill, {}),
    "two-units": e2e.CASES["two-units"],
    "late-replies-then-lost-reports": e2e.CASES["late-replies-then-lost-reports"],
    "late-and-double-replies-then-lost-reports": e2e.CASES["late-and-double-replies-then-lost-reports"],
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=sorted(CASES))
    for option in ("--app", "--wine-run", "--resources", "--screenshots"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()

    # Tollwick keeps to one copy per user and desktop, and the programs of one Wine session
    # are one user's on one desktop: each case runs in a session of its own (see wine-run),
    # so that the cases that run side by side do not meet, and taskkill and the end of the
    # session reach the case's own programs alone.
    with tempfile.TemporaryDirectory() as session:
        os.environ["TOLLWICK_WINE_SESSION"] = prefix = os.path.join(session, "wine")
        try:
            return e2e.run_on_desktop(args, CASES, WineTollwick, " under Wine")
        finally:
            for ending in ("-k", "-w"):
                subprocess.run(["wineserver", ending], env=dict(os.environ, WINEPREFIX=prefix),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


if __name__ == "__main__":
    sys.exit(main())
