#!/usr/bin/env python3
"""Tollwick from end to end: the shipped executable, unchanged, with the virtual
unit preloaded, on an X server and openbox of its own (openbox gives the window
its native title bar and turns wmctrl's close request into what a click on the
title bar's close button does). Driven with xdotool as a person would, each page
it passes is saved as a PNG and recognised by reading its text back with
tesseract: the panel and the action button.

    e2e_test.py CASE --app PATH --preload PATH --resources DIR --screenshots DIR

A page that is not the one expected fails the case, naming the screenshot that
shows it. Every wait polls a condition against a deadline. Python standard
library only; the tools are Xvfb, openbox, xdotool, wmctrl, xwininfo,
ImageMagick and tesseract.
"""

import argparse
import math
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

# The X server, openbox and the waiting helpers are shared with the other end-to-end script.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from desktop import Desktop, Failure, check, wait_for  # noqa: E402

TITLE = "Veltrane Ostralon 2.0 firmware updater - version 0.44"
BOX_TITLE = "The update process has not been finished."
CLIENT = (600, 400)
PANEL = (50, 150, 500, 205)     # x, y, w, h in the window: the panel above the action button
BUTTON = (200, 358, 200, 30)    # the action button
BAR = (60, 280, 481, 25)        # the progress bar, its percentage in white over grey 128 filled, 85 empty
SCALE = 3                       # tesseract reads 20-pixel text best a few times larger

PART1_TITLE = "FIRMWARE UPDATE PART 1 of 2."
PART2_TITLE = "FIRMWARE UPDATE PART 2 of 2."
STARTS_BY_ITSELF = "Firmware update should start automatically."


def normalised(text):
    """Lower case, words only: what OCR reliably gives back of punctuation and line breaks."""
    return " ".join(re.sub(r"[^a-z0-9%]+", " ", text.lower()).split())


# ---------------------------------------------------------------------------------------------
class Page:
    """A page as a person tells it: the texts in the panel and the action button's text
    (None: no button). `percent` asks for a progress bar showing a percentage."""

    def __init__(self, button, texts, percent=False):
        self.button, self.texts, self.percent = button, texts, percent

    def mismatch(self, reading):
        """Why the reading is not this page, or None."""
        if self.button is None:
            if re.search(r"[a-z]{2}", reading.button):
                return f"a button reads '{reading.button}' where none should be"
        elif reading.button != normalised(self.button):
            return f"the button reads '{reading.button}', not '{self.button}'"
        missing = [text for text in self.texts if normalised(text) not in reading.panel]
        if missing:
            return f"the panel lacks {missing}"
        if self.percent and reading.percent is None:
            return "the progress bar shows no percentage"
        return None


def page_table(changelog_first_line):
    return {
        "welcome": Page("START", ["Welcome to Veltrane Ostralon firmware updater."]),
        "changelog": Page("NEXT", [changelog_first_line]),
        "connect": Page("CONTINUE", ["1. Connect the Ostralon to your PC/MAC", "3. Click the button below."]),
        "part1-ready": Page("UPDATE PART 1", [PART1_TITLE, "1. On hardware display please go to menu", STARTS_BY_ITSELF]),
        "part1-unable-to-connect": Page("RETRY PART 1", [PART1_TITLE, "Unable to connect to the unit. Please try again."]),
        "part1-wrong-boot-loader": Page("RETRY PART 1", [PART1_TITLE, "Wrong bootloader has been opened. Please try again."]),
        "part1-wrong-device": Page("RETRY PART 1", [PART1_TITLE, "Wrong device has been connected. Please try again."]),
        "part1-several-units": Page("RETRY PART 1", [PART1_TITLE, "More than one Ostralon is in update mode.",
                                                     "Disconnect all but the one to update,"]),
        "part1-erasing": Page(None, [PART1_TITLE, "Erasing..."]),
        "part1-programming": Page(None, [PART1_TITLE, "Programming..."], percent=True),
        "part1-no-response": Page(None, [PART1_TITLE, "There was no response from device"]),
        "part1-bad-crc": Page(None, [PART1_TITLE, "CRC: -1.18"]),
        "part2-ready": Page("UPDATE PART 2", [PART2_TITLE, STARTS_BY_ITSELF]),
        "part2-erasing": Page(None, [PART2_TITLE, "Erasing..."]),
        # Part 2's error lines are red, which the reading leaves out with the dark ground: the body tells the page.
        "part2-unsettled-unit": Page("UPDATE PART 2", [PART2_TITLE, "Leave only the Ostralon being updated connected,",
                                                       "then click the button below."]),
        "done": Page("EXIT", ["FIRMWARE UPDATE PART 2 of 2 COMPLETED.", "Congratulations!",
                              "Please exit this application."]),
    }


class Reading:
    """What tesseract reads of a screenshot: the panel and the button, normalised, and the
    percentage the progress bar shows, if any."""

    def __init__(self, panel_raw, button_raw, bar_raw):
        self.panel = normalised(panel_raw)
        self.button = normalised(button_raw)
        found = re.search(r"(\d{1,3}) ?%", bar_raw)
        self.percent = int(found.group(1)) if found else None

    def __str__(self):
        return f"panel '{self.panel}', button '{self.button}'"


def crop(area):
    x, y, w, h = area
    return f"{w}x{h}+{x}+{y}"


def read_text(image, areas):
    """OCR of several areas of a PNG in one tesseract run: the areas, each with the grey
    level that parts its light text from its darker ground, are cut out, enlarged, made
    black on white and stacked with gaps; each word goes to the area it lies in."""
    width = max(w for (_, _, w, _), _ in areas) * SCALE
    command = ["convert", image, "-colorspace", "Gray"]
    for area, threshold in areas:
        command += ["(", "-clone", "0", "-crop", crop(area), "+repage", "-resize", f"{SCALE * 100}%",
                    "-threshold", threshold, "-negate", "-background", "white", "-extent", f"{width}x{area[3] * SCALE + 60}", ")"]
    command += ["-delete", "0", "-append", "png:-"]
    stacked = subprocess.run(command, capture_output=True, check=True).stdout
    tsv = subprocess.run(["tesseract", "stdin", "stdout", "--psm", "6", "tsv"], input=stacked,
                         capture_output=True, check=True, env=dict(os.environ, OMP_THREAD_LIMIT="1")).stdout.decode()

    tops, top = [], 0
    for area, _ in areas:
        tops.append(top)
        top += area[3] * SCALE + 60
    lines = [dict() for _ in areas]
    for row in tsv.splitlines()[1:]:
        fields = row.split("\t")
        if len(fields) == 12 and fields[11].strip() and float(fields[10]) >= 0:
            middle = int(fields[7]) + int(fields[9]) // 2  # a word cut by its area's edge can begin above it
            index = max(i for i, t in enumerate(tops) if middle >= t)
            key = (fields[2], fields[3], fields[4])
            lines[index].setdefault(key, []).append(fields[11])
    return ["\n".join(" ".join(words) for words in found.values()) for found in lines]


def read_page(image):
    # The bar's filled grey (0.50) would go white with the panel's threshold, taking the
    # white percentage with it wherever the fill has reached it.
    panel, button, bar = read_text(image, [(PANEL, "50%"), (BUTTON, "50%"), (BAR, "70%")])
    return Reading(panel, button, bar)


# ---------------------------------------------------------------------------------------------
class Record:
    """The virtual unit's record, watched from a thread of its own so that each change is
    seen with its time, also while the case is busy reading a screenshot."""

    def __init__(self, path):
        self.path = path
        self.changes = []      # (monotonic seconds, values), one per change seen
        self.lock = threading.Lock()
        self.running = True
        self.thread = threading.Thread(target=self.watch, daemon=True)
        self.thread.start()

    def watch(self):
        text = None
        while self.running:
            try:
                with open(self.path) as f:
                    current = f.read()
            except FileNotFoundError:
                current = None
            if current and current != text:
                text = current
                values = dict(line.split("=", 1) for line in current.splitlines() if "=" in line)
                with self.lock:
                    self.changes.append((time.monotonic(), values))
            time.sleep(0.005)

    def stop(self):
        self.running = False
        self.thread.join()

    def values(self):
        with self.lock:
            return dict(self.changes[-1][1]) if self.changes else {}

    def writes(self):
        return int(self.values().get("writes", 0))

    def first(self, condition, since=0.0):
        """The first change, at or after `since`, that meets the condition: (time, values), or None."""
        with self.lock:
            return next(((t, dict(values)) for t, values in self.changes if t >= since and condition(values)), None)


class Screenshots:
    """The case's screenshots, numbered in the order taken: NN-page.png."""

    def __init__(self, folder):
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        self.folder = folder
        self.count = 0

    def keep(self, taken, name):
        self.count += 1
        path = os.path.join(self.folder, f"{self.count:02d}-{name}.png")
        os.replace(taken, path)
        return path

    def scratch(self):
        return os.path.join(self.folder, "taking.png")


class Tollwick:
    """One running copy of the executable with its own virtual unit and record."""

    def __init__(self, desktop, args, workdir, shots, pages, wrapper=(), **unit):
        unit = paced(unit)
        self.desktop, self.shots, self.pages = desktop, shots, pages
        self.log_path = os.path.join(workdir, "tollwick.log")
        self.log = open(self.log_path, "w")
        env = dict(desktop.env,
                   LD_PRELOAD=args.preload,
                   VIRTUAL_UNIT_RECORD=os.path.join(workdir, "unit.record"),
                   VIRTUAL_UNIT_IMAGE_1=os.path.join(args.resources, "VT_OST2_A_044.hex"),
                   VIRTUAL_UNIT_IMAGE_2=os.path.join(args.resources, "VT_OST2_B_044.hex"))
        env.update({"VIRTUAL_UNIT_" + key.upper(): str(value) for key, value in unit.items()})
        self.record = Record(env["VIRTUAL_UNIT_RECORD"])
        self.started = time.monotonic()
        self.process = subprocess.Popen([*wrapper, args.app], env=env, stdout=self.log, stderr=subprocess.STDOUT)
        self.pid = self.process.pid if not wrapper else wait_for(self.wrapped_pid, 10, "the wrapped executable")
        self.window = None

    def wrapped_pid(self):
        """The executable started by a wrapper (such as /usr/bin/time): the wrapper's child."""
        with open(f"/proc/{self.process.pid}/task/{self.process.pid}/children") as f:
            children = f.read().split()
        return int(children[0]) if children else None

    def wait_for_window(self, seconds=20):
        """The window is mapped, sized and placed in steps: wait until its client area has
        the content's size and stays put."""
        self.window = wait_for(lambda: self.desktop.window_of(self.pid, TITLE), seconds, "the main window")
        seen = [None]

        def settled():
            seen.append(self.geometry())
            return seen[-1][2:] == CLIENT and seen[-1] == seen[-2] == seen[-3]

        wait_for(settled, seconds, lambda: f"a {CLIENT[0]} x {CLIENT[1]} client area that stays put; last seen {seen[-1]}")

    def geometry(self):
        info = self.desktop.out("xwininfo", "-id", str(self.window))
        value = lambda key: int(info.split(key + ":")[1].split()[0])
        return (value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"), value("Height"))

    def stop(self):
        """Ends the process if the case has not; returns what it wrote."""
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.record.stop()
        self.log.close()
        with open(self.log_path) as log:
            return log.read()

    # --- what a person does ---
    def click(self, window, x, y):
        """As a hand moves the mouse: from just above the spot onto it, then a click."""
        self.desktop.out("xdotool", "mousemove", "--window", str(window), str(x), str(y - 20), "sleep", "0.05",
                         "mousemove", "--window", str(window), str(x), str(y), "sleep", "0.05", "click", "1")

    def click_button(self):
        x, y, w, h = BUTTON
        self.click(self.window, x + w // 2, y + h // 2)
        return time.monotonic()

    def ask_to_close(self):
        # What the title bar's close button does: the window manager sends WM_DELETE_WINDOW.
        self.desktop.out("wmctrl", "-i", "-c", hex(self.window))

    def answer_box(self, answer):
        """Clicks OK or Cancel in the confirmation box, found where tesseract reads the word."""
        box, words = self.read_box("box-" + answer, lambda words: None if any(w == answer for w, _ in words)
                                   else f"no {answer} button in the confirmation box")
        where = [centre for word, centre in words if word == answer]
        self.click_until(box, *where[0], lambda: self.box() is None or self.process.poll() is not None, "the box to close")

    def click_until(self, window, x, y, answered, what):
        """Clicks, and waits for what the click must bring about."""
        self.click(window, x, y)
        wait_for(answered, 10, what)

    @staticmethod
    def box_words(image):
        """The words of the box, each with the centre of where it stands in the box's pixels."""
        enlarged = subprocess.run(["convert", image, "-colorspace", "Gray", "-resize", f"{SCALE * 100}%",
                                   "-threshold", "50%", "png:-"], capture_output=True, check=True).stdout
        tsv = subprocess.run(["tesseract", "stdin", "stdout", "--psm", "11", "tsv"], input=enlarged,
                             capture_output=True, check=True, env=dict(os.environ, OMP_THREAD_LIMIT="1")).stdout.decode()
        words = []
        for row in tsv.splitlines()[1:]:
            fields = row.split("\t")
            if len(fields) == 12 and fields[11].strip():
                left, top, width, height = (int(v) for v in fields[6:10])
                words.append((fields[11].strip(), ((left + width // 2) // SCALE, (top + height // 2) // SCALE)))
        return words

    # --- what a person sees ---
    def box(self):
        return self.desktop.window_of(self.pid, BOX_TITLE)

    def capture(self, path):
        self.desktop.out("import", "-window", str(self.window), path)

    def see(self, name, seconds, also=None):
        """Waits until the window shows the page `name` (and `also(reading)` holds, if given),
        and keeps that screenshot. At the deadline the last screenshot is kept as
        NN-name-WRONG.png and the case fails, naming it."""
        page = self.pages[name.split(":")[0]]
        deadline = time.monotonic() + seconds
        while True:
            taken = self.shots.scratch()
            self.capture(taken)
            reading = read_page(taken)
            why = page.mismatch(reading)
            if why is None and also is not None:
                why = also(reading)
            if why is None:
                self.shots.keep(taken, name.replace(":", "-"))
                return reading
            if time.monotonic() > deadline or self.process.poll() is not None:
                kept = self.shots.keep(taken, name.replace(":", "-") + "-WRONG")
                raise Failure(f"{kept} is not the {name} page: {why}\n  read {reading}")

    def see_in_passing(self, pages, seconds):
        """Pages that show for a few seconds each, one after the other, each over at a
        moment the unit's record tells (`pages`: (name, over) pairs): photographed as fast
        as the camera goes, without reading, until the last is over; then the photographs
        are read in the order taken, each page from where the one before it was seen, and
        the one that shows it is kept. On a busy machine one reading takes longer than such
        a page lasts, so nothing is read until all are over. If none shows a page, the last
        photograph that could is kept as NN-name-WRONG.png and the case fails."""
        photos = []   # each with how many of the pages were over when it was taken
        deadline = time.monotonic() + seconds
        while True:
            over = 0
            while over < len(pages) and pages[over][1]():
                over += 1
            photos.append((os.path.join(self.shots.folder, f"passing-{len(photos):03d}.png"), over))
            self.capture(photos[-1][0])
            if over == len(pages) or time.monotonic() > deadline or self.process.poll() is not None:
                break

        first = 0
        try:
            for index, (name, _) in enumerate(pages):
                check(first < len(photos), f"no photograph was taken after the {pages[index - 1][0]} page")
                for at in range(first, len(photos)):
                    photo, over = photos[at]
                    reading = read_page(photo)
                    why = self.pages[name].mismatch(reading)
                    # The page may still show in the first photograph taken after it was over.
                    if why is None or over > index:
                        break
                if why is not None:
                    kept = self.shots.keep(photo, name + "-WRONG")
                    raise Failure(f"none of {at - first + 1} photographs shows the {name} page; the last, {kept}: "
                                  f"{why}\n  read {reading}")
                self.shots.keep(photo, name)
                first = at + 1
        finally:
            for photo, _ in photos:
                if os.path.exists(photo):
                    os.remove(photo)

    def read_box(self, name, mismatch, seconds=10):
        """Photographs the confirmation box and reads its words until `mismatch(words)` finds
        nothing wrong: X maps the box before it is painted, and until then its pixels are what
        lies under it. Returns the box and its words; at the deadline the last photograph is
        kept as NN-name-WRONG.png and the case fails, naming it."""
        box = wait_for(self.box, seconds, "the confirmation box")
        deadline = time.monotonic() + seconds
        while True:
            taken = self.shots.scratch()
            photographed = self.desktop.run("import", "-window", str(box), taken).returncode == 0
            words = self.box_words(taken) if photographed else []
            why = mismatch(words) if photographed else "the box could not be photographed"
            if why is None:
                os.remove(taken)
                return box, words
            if time.monotonic() > deadline or self.process.poll() is not None:
                kept = self.shots.keep(taken, name + "-WRONG") if os.path.exists(taken) else "no photograph"
                raise Failure(f"{kept}: {why}; it reads '{' '.join(word for word, _ in words)}'")

    def see_box(self, name):
        """The confirmation box over the window: its title and question, kept as a screenshot."""
        def mismatch(words):
            said = normalised(" ".join(word for word, _ in words))
            missing = [text for text in (BOX_TITLE, "Are you sure you want to leave?") if normalised(text) not in said]
            return f"the box lacks {missing}" if missing else None

        self.read_box(name, mismatch)
        # The box is a window of its own over the main one: the screen shows both.
        taken = self.shots.scratch()
        self.desktop.out("import", "-window", "root", "-crop", crop(self.geometry()), "+repage", taken)
        self.shots.keep(taken, name)

    def exit_code_without_box(self, seconds=30):
        """Waits for the process to end, failing if the confirmation box shows meanwhile."""
        def ended():
            check(self.box() is None, "the confirmation box was shown")
            return self.process.poll() is not None
        wait_for(ended, seconds, "Tollwick to quit")
        return self.process.returncode

    def wait_while_writing(self, condition, what, stall=30):
        """Waits for the condition as long as the unit keeps taking packets: how long a part
        takes depends on how busy the machine is; a transfer that stands still for `stall`
        seconds fails the wait."""
        # Of either unit, where there are two.
        writes = lambda: (self.record.writes(), self.record.values().get("unit2_writes"))
        while True:
            before = writes()
            try:
                return wait_for(condition, stall, what)
            except Failure:
                if writes() == before:
                    raise

    def check_record(self, **expected):
        values = self.record.values()
        wrong = {key: values.get(key) for key, value in expected.items() if values.get(key) != str(value)}
        check(not wrong, f"the unit's record has {wrong}, not {expected}: {values}")

    def check_device_released(self):
        values = self.record.values()
        check(int(values.get("opens", 0)) >= 1 and values.get("opens") == values.get("closes"),
              f"the device was left open: {values}")


# ---------------------------------------------------------------------------------------------
def packets(resources, name):
    """Program packets of an image: two lines each."""
    with open(os.path.join(resources, name)) as f:
        return math.ceil(sum(1 for line in f if line.startswith(":")) / 2)


def writes_of_an_update(resources):
    """Every write of a whole update without a retry: Identify, Erase, the Program packets and
    ReadCrc for part 1; Identify, Erase, the packets and Launch for part 2."""
    return 3 + packets(resources, "VT_OST2_A_044.hex") + 3 + packets(resources, "VT_OST2_B_044.hex")


def go_to_part1(app):
    """START, NEXT, CONTINUE, as a person reads each page before clicking; returns the time
    CONTINUE was clicked."""
    app.see("welcome", 20)
    app.click_button()
    app.see("changelog", 10)
    app.click_button()
    app.see("connect", 10)
    return app.click_button()


def starts_part1_by_itself(app, clicked):
    app.see("part1-ready", 10)
    first_write, _ = wait_for(lambda: app.record.first(lambda v: int(v.get("writes", 0)) > 0),
                              max(0.0, clicked + 3 - time.monotonic()),
                              "part 1 to start by itself within about a second")
    print(f"part 1 started {first_write - clicked:.2f} s after CONTINUE")


def runs_both_parts(app, closely):
    """From part 1 running to the final page, part 2 starting by itself once boot loader 2 is
    on the bus. `closely`: the unit erases slowly and re-enumerates at its own pace, so that
    the erase pages and the page between the parts can be seen."""
    # Identify and Erase are the part's first two writes; its first Program ends the erase page.
    if closely:
        app.see_in_passing([("part1-erasing", lambda: app.record.writes() > 2)], 20)
    first = app.see("part1-programming", 20)
    app.see("part1-programming:later", 60, lambda r: None if r.percent > first.percent
            else f"the bar still shows {r.percent}%, as it did at first")

    # Part 1 ends when the unit has answered ReadCrc and leaves the bus for boot loader 2.
    left, values = app.wait_while_writing(lambda: app.record.first(lambda v: v.get("state") == "reenumerating"),
                                          lambda: f"part 1 to end; the record has {app.record.values()}")
    if closely:
        part1_writes = int(values["writes"])
        app.see_in_passing([("part2-ready", lambda: app.record.writes() > part1_writes),
                            ("part2-erasing", lambda: app.record.writes() > part1_writes + 2)], 30)
    started, values = wait_for(lambda: app.record.first(lambda v: v.get("writes") != values.get("writes"), left),
                               10, "part 2 to start by itself")
    check(values.get("state") == "bootloader2", f"part 2 started with the unit in {values.get('state')}")
    app.see("done", 60)
    print(f"part 1 ended at {left - app.started:.1f} s; part 2 started by itself {started - left:.2f} s later")


def ends_with_exit(app, resources, retries=0):
    app.click_button()
    check(app.exit_code_without_box() == 0, "EXIT did not quit cleanly")
    app.check_record(flash1="match", flash2="match", violations=0, state="application",
                     writes=writes_of_an_update(resources) + retries)
    app.check_device_released()


# ---------------------------------------------------------------------------------------------
def case_whole_update(app, args):
    """A person's whole update: both parts start by themselves, both flashes end exact."""
    starts_part1_by_itself(app, go_to_part1(app))
    runs_both_parts(app, closely=True)
    ends_with_exit(app, args.resources)


def case_faulty_replies(app, args):
    """Dropped, corrupted and split replies cost retries of Identify, and nothing else."""
    starts_part1_by_itself(app, go_to_part1(app))
    runs_both_parts(app, closely=False)
    ends_with_exit(app, args.resources, retries=4)   # replies 1 and 2 dropped, 3 and 4 corrupted


def case_exact_update(app, args):
    """However the unit's replies come (after noise, in pieces, or late), the update needs
    no retry and leaves both flashes exact."""
    starts_part1_by_itself(app, go_to_part1(app))
    runs_both_parts(app, closely=False)
    ends_with_exit(app, args.resources)


def case_crc_reply_lost(app, args):
    """Boot loader 1 restarts before its ReadCrc reply is out: part 1 ends all the same, and
    part 2 makes the whole update."""
    starts_part1_by_itself(app, go_to_part1(app))
    runs_both_parts(app, closely=False)
    ends_with_exit(app, args.resources)


def moves_the_address(resources, name, packet):
    """Whether the image's packet is a data record followed by an extended-linear-address
    record that names another upper address half than the one in force."""
    with open(os.path.join(resources, name)) as f:
        lines = [line.strip() for line in f if line.startswith(":")]
    upper = "0000"
    for line in lines[:2 * packet - 2]:
        if line[7:9] == "04":
            upper = line[9:13]
    first, second = lines[2 * packet - 2:2 * packet]
    return first[7:9] == "00" and second[7:9] == "04" and second[9:13].upper() != upper.upper()


def case_lost_replies_moving_the_address(app, args):
    """A reply is lost at a packet of each part that ends by moving the upper address half:
    each retry puts the address back first, and both flashes end exact."""
    for name, packet in LOST_REPLIES_MOVING_THE_ADDRESS:
        check(moves_the_address(args.resources, name, packet),
              f"packet {packet} of {name} does not move the address: the case would prove nothing")
    starts_part1_by_itself(app, go_to_part1(app))
    runs_both_parts(app, closely=False)
    ends_with_exit(app, args.resources, retries=4)   # each lost reply: the address record, then the packet


def case_late_replies_then_lost_reports(app, args):
    """Replies that come late or twice, each followed later in its part by an OUT report that
    never reaches the unit: every reply is taken by the command it answers, so the lost report
    is sent again, and the update ends with both flashes exact, never over a hole."""
    starts_part1_by_itself(app, go_to_part1(app))
    app.wait_while_writing(lambda: app.record.values().get("state") == "application",
                           lambda: f"the update to end; the record has {app.record.values()}")
    app.see("done", 60)
    app.click_button()
    check(app.exit_code_without_box() == 0, "EXIT did not quit cleanly")
    app.check_record(flash1="match", flash2="match", violations=0, state="application")
    app.check_device_released()


def case_bad_crc(app, args):
    """The unit reports a bad CRC: part 1 shows it and stops there, although boot loader 2
    comes on the bus; leaving asks first."""
    go_to_part1(app)
    app.see("part1-bad-crc", 60)
    wait_for(lambda: app.record.values().get("state") == "bootloader2", 10, "boot loader 2 to arrive")
    writes = app.record.writes()

    still = time.monotonic() + 3
    while time.monotonic() < still:
        app.see("part1-bad-crc:still", 1)
    check(app.record.writes() == writes, "something was sent to boot loader 2")
    app.check_record(flash2="empty", violations=0)

    app.ask_to_close()
    app.see_box("box")
    app.answer_box("OK")
    check(app.exit_code_without_box() == 0, "OK did not quit cleanly")
    app.check_device_released()


def case_unit_leaves(app, args):
    """The unit leaves the bus while part 1 is programmed: the page says so, no final page comes,
    and leaving asks first."""
    go_to_part1(app)
    app.see("part1-no-response", 30)
    writes = app.record.writes()
    app.check_record(state="absent", flash1="mismatch")

    # Nothing is left to move the wizard on: it keeps this page while the engine writes no more.
    still = time.monotonic() + 3
    while time.monotonic() < still:
        app.see("part1-no-response:still", 1)
    check(app.record.writes() == writes, "the engine kept writing after giving up")

    app.ask_to_close()
    app.see_box("box")
    app.answer_box("OK")
    check(app.exit_code_without_box() == 0, "OK did not quit cleanly")
    app.check_device_released()


def case_no_unit_then_retry(app, args):
    """UPDATE PART 1 with no unit gives up on connecting; RETRY PART 1 once the unit is there
    makes the whole update."""
    go_to_part1(app)
    app.see("part1-ready", 10)
    app.click_button()
    app.see("part1-unable-to-connect", 10)

    with open(args.plug_files[0], "w"):
        pass
    app.click_button()
    runs_both_parts(app, closely=False)
    ends_with_exit(app, args.resources)


def case_two_units(app, args):
    """Two units in update mode when part 1 would start: the page says so and nothing is
    written; once one is unplugged, part 1 starts by itself on the other. The units report no
    serial number, so part 2 waits for the owner's click; the update ends on that unit alone."""
    for path in args.plug_files:
        with open(path, "w"):
            pass
    go_to_part1(app)
    app.see("part1-several-units", 20)
    untouched = dict(writes="0", opens="0", unit2_writes="0", unit2_opens="0")
    still = time.monotonic() + 3
    while time.monotonic() < still:
        app.see("part1-several-units:still", 1)
    app.check_record(**untouched)

    # Part 2's page finds a lone unit once the first is back as boot loader 2, and cannot
    # tell it from the other: it asks for the click.
    os.remove(args.plug_files[1])
    app.see("part2-unsettled-unit", 60)
    app.check_record(flash1="match", flash2="empty", unit2_writes=0, unit2_flash1="empty")

    app.click_button()
    app.see("done", 60)
    ends_with_exit(app, args.resources)
    app.check_record(unit2_flash1="empty", unit2_flash2="empty", unit2_writes=0, unit2_opens=0, unit2_state="absent")


def wrong_unit(page):
    def case(app, args):
        go_to_part1(app)
        app.see(page, 10)
        app.check_record(flash1="empty", flash2="empty", violations=0)
        app.ask_to_close()
        app.answer_box("OK")
        check(app.exit_code_without_box() == 0, "OK did not quit cleanly")
        app.check_device_released()
    return case


# Boot loader 2 answering where part 1 expects boot loader 1, or another device
# altogether, gets its own page, and nothing is erased.
case_wrong_boot_loader = wrong_unit("part1-wrong-boot-loader")
case_wrong_device = wrong_unit("part1-wrong-device")


def case_close_box(app, args):
    """Closing mid-update asks; Cancel leaves the transfer running, OK ends it."""
    go_to_part1(app)
    app.see("part1-programming", 20)

    app.ask_to_close()
    app.see_box("box")
    before = app.record.writes()
    wait_for(lambda: app.record.writes() > before + 20, 10, "the transfer to go on behind the box")
    app.answer_box("Cancel")

    after_cancel = app.record.writes()
    app.see("part1-programming:after-cancel", 10)
    wait_for(lambda: app.record.writes() > after_cancel + 20, 10, "the transfer to go on after Cancel")

    app.ask_to_close()
    app.see_box("box-again")
    app.answer_box("OK")
    check(app.exit_code_without_box() == 0, "OK did not quit cleanly")
    app.check_device_released()
    app.check_record(state="bootloader1", flash1="mismatch", violations=0)


def case_sigterm(app, args):
    """The system's quit request ends an update cleanly, without asking."""
    go_to_part1(app)
    app.see("part1-programming", 20)
    app.process.send_signal(signal.SIGTERM)
    code = app.exit_code_without_box()
    check(code == 0, f"exit status {code} after SIGTERM")
    app.check_device_released()
    app.check_record(state="bootloader1", flash1="mismatch", violations=0)


# Packets that are a data record, then an address record moving the upper half.
LOST_REPLIES_MOVING_THE_ADDRESS = (("VT_OST2_A_044.hex", 105), ("VT_OST2_B_044.hex", 6))

# The unit answers at full-speed USB's pace, two 1 ms frames a packet, as a unit on a cable
# does, unless a case sets its own: Tollwick takes each packet as soon as its reply is there,
# so a unit that answers at once would be through part 1 in a second or two, before a case
# has read its page twice. At this pace part 1 runs about 27 s. A case that paces the unit
# itself keeps its own pace.
PACE = {"usb_frames": 1}


def paced(unit):
    return unit if {"usb_frames", "program_ms_per_record"} & unit.keys() else {**PACE, **unit}

# The unit each case meets. A slow Program reply keeps a transfer running while a case looks.
# The whole update looks at the pages that come and go with the unit's erase and its change
# of boot loaders: on a busy machine a screenshot and its reading take a few seconds, so the
# unit gives each of those pages 4 s (an erase still well inside Erase's 5 s retry interval).
CASES = {
    "whole-update": (case_whole_update, {"erase_ms": 4000, "reenumeration_ms": 4000}),
    "faulty-replies": (case_faulty_replies, {"reenumeration_ms": 100, "drop_replies": "first:2",
                                             "corrupt_crc": "first:4", "split_replies": "every:1"}),
    "crc-reply-lost": (case_crc_reply_lost, {"reenumeration_ms": 100, "restart_before_crc_reply": 1}),
    "bad-crc": (case_bad_crc, {"reenumeration_ms": 100, "report_bad_crc": 1}),
    "lost-replies-moving-the-address": (case_lost_replies_moving_the_address, {
        "reenumeration_ms": 100,
        "packet_faults": ",".join(f"lost-reply:{part}:{packet}"
                                  for part, (_, packet) in enumerate(LOST_REPLIES_MOVING_THE_ADDRESS, 1))}),
    "unit-leaves": (case_unit_leaves, {"leave_after_programs": 300}),
    "no-unit-then-retry": (case_no_unit_then_retry, {"reenumeration_ms": 100, "plug_file": None}),
    "noisy-reads": (case_exact_update, {"reenumeration_ms": 100, "junk_before_soh": "every:1",
                                        "split_replies": "every:2"}),
    "slow-unit": (case_exact_update, {"usb_frames": 1, "erase_ms": 3000}),
    "wrong-boot-loader": (case_wrong_boot_loader, {"start_boot_loader": 2}),
    "wrong-device": (case_wrong_device, {"device_code": 9}),
    "close-box": (case_close_box, {"program_ms_per_record": 2}),
    "sigterm": (case_sigterm, {"program_ms_per_record": 2}),
    # Late by more than an interval (Identify's 200 ms, Program's 5 s), at packets that move the
    # address, or twice; each then one OUT report lost. Boot loader 2 reports another serial
    # number than boot loader 1, which alone changes nothing. No page is read while the unit
    # works, so no pace.
    "late-replies-then-lost-reports": (case_late_replies_then_lost_reports, {
        "usb_frames": 0, "reenumeration_ms": 100, "serial_number": "OST-0001", "boot_loader_2_serial_number": "OST-0002",
        "packet_faults": "delay-300:1:identify:1,lost-request:1:program:5000,"
                         "delay-6000:2:program:6,lost-request:2:program:500"}),
    "late-and-double-replies-then-lost-reports": (case_late_replies_then_lost_reports, {
        "usb_frames": 0, "reenumeration_ms": 100,
        "packet_faults": "delay-6000:1:program:105,lost-request:1:program:5000,"
                         "delay-300:2:identify:1,double-reply:2:erase:1,lost-request:2:program:500"}),
    # Both units plugged in by their files; the pages wait for what the case does, so no pace.
    "two-units": (case_two_units, {"units": 2, "plug_file": None, "2_plug_file": None, "program_ms_per_record": 0}),
}


def run_on_desktop(args, cases, app_class, where=""):
    """Runs the case named in `args` with a copy of `app_class` on a desktop of its own; keeps
    the screenshots; 0 when the case passes."""
    run_case, unit = cases[args.case]
    shots = Screenshots(args.screenshots)
    with open(os.path.join(args.resources, "VT_ost2_firmware_changelog.txt"), encoding="utf-8") as f:
        pages = page_table(f.readline().strip())

    begun = time.monotonic()
    output = ""
    try:
        with tempfile.TemporaryDirectory() as workdir, Desktop() as desktop:
            # Each unit with a plug file is plugged in only while its file exists; none exists yet.
            args.plug_files = []
            for key in ("plug_file", "2_plug_file"):
                if key in unit:
                    unit[key] = os.path.join(workdir, key.replace("_", "-"))
                    args.plug_files.append(unit[key])
            app = app_class(desktop, args, workdir, shots, pages, **unit)
            try:
                app.wait_for_window()
                run_case(app, args)
            finally:
                output = app.stop()
    except Failure as failure:
        print(f"FAILED {args.case}: {failure}", file=sys.stderr)
        sys.stderr.write(output)
        return 1

    print(f"passed {args.case}{where} in {time.monotonic() - begun:.1f} s; screenshots in {args.screenshots}")
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=sorted(CASES))
    for option in ("--app", "--preload", "--resources", "--screenshots"):
        parser.add_argument(option, required=True)
    return run_on_desktop(parser.parse_args(), CASES, Tollwick)


if __name__ == "__main__":
    sys.exit(main())
