#!/usr/bin/env python3
"""Measures the figures of the README's performance table on the shipped executable
with the virtual unit preloaded. A tool, not a test: the figures follow the
machine's load, so run it when the machine is quiet.

    performance.py --app PATH --preload PATH --resources DIR --memory-bench PATH [--runs N]

- start to first painted page: from the exec to the moment the window shows the
  welcome page (the logo white, the product picture dark), its pixels read every
  millisecond; and the window's part of it, from the first sight of the window
  (polled with xdotool) to that moment
- peak resident memory and CPU time (user + system) over a whole update:
  /usr/bin/time -v around the executable, from the start to the exit; once with the
  unit as it rehearses (its record on, both images loaded to compare with), once lean
  (record off: the unit holds only its two boot loaders' flashes)
- Tollwick's own peak: the lean peak less what the unit still adds there, its
  library's resident pages (from /proc/PID/smaps once the update is done) and the heap
  of its two flashes (half of what virtualunit_memory_bench, --memory-bench, prints
  for four)
- the executable's size, as built and stripped
- the part-1 and part-2 transfer times, from the unit's Erase to its ReadCrc (part 1)
  or Launch (part 2), as the changes of the virtual unit's record show them, with the
  zero-latency unit and with the full-speed USB model
"""

import argparse
import ctypes
import os
import re
import statistics
import subprocess
import tempfile
import time

from e2e_test import TITLE, Desktop, Screenshots, Tollwick, check, go_to_part1, packets, page_table, wait_for

# Pixels of the welcome page, (x, y) in the window: the logo white, the picture's corners near black.
PAINTED = [((105, 75), True), ((25, 390), False), ((580, 390), False)]


class Pixels:
    """Single pixels of a window, read straight from the X server through libX11: a
    screenshot with import takes about 0.1 s, this well under a millisecond."""

    def __init__(self, display):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XGetImage.restype = ctypes.c_void_p
        self.x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                       ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x11.XGetPixel.restype = ctypes.c_ulong
        self.x11.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
        self.x11.XDestroyImage.argtypes = [ctypes.c_void_p]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        # A window that is not viewable yet answers with an error, which Xlib's own
        # handler would turn into an exit: ignore it, the next poll asks again.
        self.handler = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda display, error: 0)
        self.x11.XSetErrorHandler(self.handler)
        self.display = self.x11.XOpenDisplay(display.encode())

    def close(self):
        self.x11.XCloseDisplay(self.display)

    def rgb(self, window, x, y):
        image = self.x11.XGetImage(self.display, window, x, y, 1, 1, 2**64 - 1, 2)   # all planes, ZPixmap
        if not image:
            return None
        pixel = self.x11.XGetPixel(image, 0, 0)
        self.x11.XDestroyImage(image)
        return (pixel >> 16 & 0xFF, pixel >> 8 & 0xFF, pixel & 0xFF)


def first_page_seconds(desktop, args, **env):
    """From the exec to the first sight of the window (polled with xdotool), and to the
    first moment the window shows the page (its pixels polled every millisecond)."""
    pixels = Pixels(desktop.env["DISPLAY"])
    begun = time.monotonic()
    process = subprocess.Popen([args.app], env=dict(desktop.env, LD_PRELOAD=args.preload, **env),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        window = wait_for(lambda: desktop.window_of(process.pid, TITLE), 20, "the main window")
        seen = time.monotonic() - begun

        def painted(position, white):
            rgb = pixels.rgb(window, *position)
            return rgb is not None and (min(rgb) > 240 if white else max(rgb) < 40)

        while not all(painted(position, white) for position, white in PAINTED):
            check(time.monotonic() - begun < 20, "gave up after 20 s waiting for the welcome page")
            time.sleep(0.001)
        return seen, time.monotonic() - begun
    finally:
        process.terminate()
        process.wait()
        pixels.close()


def transfer_seconds(app, resources):
    """Part 1 from its Erase to boot loader 1 leaving the bus after ReadCrc; part 2 from its
    Erase to the unit running its application after Launch."""
    record = app.record
    part1_writes = 3 + packets(resources, "VT_OST2_A_044.hex")
    wait_for(lambda: record.values().get("state") == "application", 180, "the whole update")
    erase1, _ = record.first(lambda v: v.get("state") == "bootloader1" and int(v.get("writes", 0)) >= 2)
    left, _ = record.first(lambda v: v.get("state") == "reenumerating")
    erase2, _ = record.first(lambda v: int(v.get("writes", 0)) >= part1_writes + 2)
    launched, _ = record.first(lambda v: v.get("state") == "application")
    return left - erase1, launched - erase2


def library_resident_mib(pid, library):
    """The resident pages of the process's mappings of the library."""
    kib, current = 0, None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            fields = line.split()
            if "-" in fields[0] and ":" not in fields[0]:   # a mapping's first line
                current = fields[5] if len(fields) > 5 else None
            elif fields[0] == "Rss:" and current == library:
                kib += int(fields[1])
    return kib / 1024


def whole_update(desktop, args, pages, workdir, recorded=True, **unit):
    """One update from the start to the exit under /usr/bin/time: the peak resident
    memory, the CPU time, the unit library's resident pages and, when the unit keeps
    its record, the part-1 and part-2 transfer times."""
    workdir = tempfile.mkdtemp(dir=workdir)   # a record of its own
    shots = Screenshots(os.path.join(workdir, "shots"))
    timing = os.path.join(workdir, "time.txt")
    if not recorded:
        unit["record"] = ""
    app = Tollwick(desktop, args, workdir, shots, pages, wrapper=("/usr/bin/time", "-v", "-o", timing),
                   reenumeration_ms=100, **unit)
    figures = {}
    try:
        app.wait_for_window()
        go_to_part1(app)
        if recorded:
            figures["part 1"], figures["part 2"] = transfer_seconds(app, args.resources)
        app.see("done", 10 if recorded else 180)
        figures["library"] = library_resident_mib(app.pid, os.path.realpath(args.preload))
        app.click_button()
        wait_for(lambda: app.process.poll() is not None, 20, "Tollwick to quit")
    finally:
        app.stop()
    with open(timing) as f:
        report = f.read()
    value = lambda name: float(re.search(re.escape(name) + r": ([\d.]+)", report).group(1))
    figures["peak"] = value("Maximum resident set size (kbytes)") / 1024
    figures["cpu"] = value("User time (seconds)") + value("System time (seconds)")
    return figures


def median(runs, key, scale=1.0, digits=1):
    """The median of one figure over the runs, with every run's figure."""
    values = [run[key] * scale for run in runs]
    return f"median {statistics.median(values):.{digits}f} of {[round(v, digits) for v in values]}"


def flash_heap_mib(bench):
    output = subprocess.run([bench], check=True, capture_output=True, text=True).stdout
    return float(re.search(r"heap of the four flashes: ([\d.]+) MiB", output).group(1))


def main():
    parser = argparse.ArgumentParser()
    for option in ("--app", "--preload", "--resources", "--memory-bench"):
        parser.add_argument(option, required=True)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    with open(os.path.join(args.resources, "VT_ost2_firmware_changelog.txt"), encoding="utf-8") as f:
        pages = page_table(f.readline().strip())

    with tempfile.TemporaryDirectory() as workdir, Desktop() as desktop:
        starts = [dict(zip(("window", "painted"), first_page_seconds(desktop, args))) for _ in range(args.runs)]
        for start in starts:
            start["window to painted"] = start["painted"] - start["window"]
        zero = [whole_update(desktop, args, pages, workdir) for _ in range(args.runs)]
        lean = [whole_update(desktop, args, pages, workdir, recorded=False) for _ in range(args.runs)]
        usb = [whole_update(desktop, args, pages, workdir, usb_frames=1) for _ in range(args.runs)]

        stripped = os.path.join(workdir, "stripped")
        subprocess.run(["strip", "-o", stripped, args.app], check=True)
        print(f"executable: {os.path.getsize(args.app) / 2**20:.1f} MiB as built, "
              f"{os.path.getsize(stripped) / 2**20:.1f} MiB stripped")

    print(f"start to first painted page, ms: {median(starts, 'painted', 1000, 0)}")
    print(f"  start to the window's first sight, ms: {median(starts, 'window', 1000, 0)}")
    print(f"  the window's first sight to the painted page, ms: {median(starts, 'window to painted', 1000, 0)}")
    print(f"CPU time (user + system) over a whole update, s: lean {median(lean, 'cpu', digits=2)}, "
          f"recorded {median(zero, 'cpu', digits=2)}")
    print(f"peak resident memory over a whole update, MiB: recorded {median(zero, 'peak')}, "
          f"lean {median(lean, 'peak')}")
    flashes = flash_heap_mib(args.memory_bench) / 2
    for run in lean:
        run["own"] = run["peak"] - run["library"] - flashes
    print(f"  the unit's library, resident, MiB: {median(lean, 'library', digits=2)}")
    print(f"  the heap of the unit's two flashes, MiB: {flashes:.2f}")
    print(f"  Tollwick's own, the lean peak less both, MiB: {median(lean, 'own')}")
    for name, runs in (("zero latency", zero), ("full-speed USB model", usb)):
        for part in ("part 1", "part 2"):
            print(f"{part}, {name}, ms: {median(runs, part, 1000, 0)}")


if __name__ == "__main__":
    main()
