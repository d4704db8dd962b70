#!/usr/bin/env python3
"""Measures the figures of the README's performance table on the shipped executable
with the virtual unit preloaded. A tool, not a test: the figures follow the
machine's load, so run it when the machine is quiet.

    performance.py --app PATH --preload PATH --resources DIR [--runs N]

- start to first painted page: from the exec to the first screenshot that shows the
  welcome page (the logo white, the product picture dark), polled without pause
- peak resident memory over a whole update: /usr/bin/time -v around the executable
- the executable's size, as built and stripped
- the part-1 and part-2 transfer times, from the unit's Erase to its ReadCrc (part 1)
  or Launch (part 2), as the changes of the virtual unit's record show them, with the
  zero-latency unit and with the full-speed USB model
"""

import argparse
import os
import re
import statistics
import subprocess
import tempfile
import time

from e2e_test import CLIENT, TITLE, Desktop, Screenshots, Tollwick, go_to_part1, packets, page_table, wait_for

# Pixels of the welcome page, (x, y) in the window: the logo white, the picture's corners near black.
PAINTED = [((105, 75), True), ((25, 390), False), ((580, 390), False)]


def first_page_seconds(desktop, args):
    """From the exec to the first screenshot of the window that shows the page."""
    begun = time.monotonic()
    process = subprocess.Popen([args.app], env=dict(desktop.env, LD_PRELOAD=args.preload),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        window = wait_for(lambda: desktop.window_of(process.pid, TITLE), 20, "the main window")

        def painted():
            rgb = subprocess.run(["import", "-window", str(window), "-depth", "8", "rgb:-"], env=desktop.env,
                                 capture_output=True).stdout
            if len(rgb) != CLIENT[0] * CLIENT[1] * 3:
                return False
            pixel = lambda x, y: rgb[(y * CLIENT[0] + x) * 3:(y * CLIENT[0] + x) * 3 + 3]
            return all(min(pixel(x, y)) > 240 if white else max(pixel(x, y)) < 40 for (x, y), white in PAINTED)

        wait_for(painted, 20, "the welcome page")
        return time.monotonic() - begun
    finally:
        process.terminate()
        process.wait()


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


def whole_update(desktop, args, pages, workdir, wrapper=(), **unit):
    workdir = tempfile.mkdtemp(dir=workdir)   # a record of its own
    shots = Screenshots(os.path.join(workdir, "shots"))
    app = Tollwick(desktop, args, workdir, shots, pages, wrapper=wrapper, reenumeration_ms=100, **unit)
    try:
        app.wait_for_window()
        go_to_part1(app)
        figures = transfer_seconds(app, args.resources)
        app.see("done", 10)
        app.click_button()
        wait_for(lambda: app.process.poll() is not None, 20, "Tollwick to quit")
        return figures
    finally:
        app.stop()


def main():
    parser = argparse.ArgumentParser()
    for option in ("--app", "--preload", "--resources"):
        parser.add_argument(option, required=True)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    with open(os.path.join(args.resources, "VT_ost2_firmware_changelog.txt"), encoding="utf-8") as f:
        pages = page_table(f.readline().strip())

    with tempfile.TemporaryDirectory() as workdir, Desktop() as desktop:
        starts = [first_page_seconds(desktop, args) for _ in range(args.runs)]
        print(f"start to first painted page: median {statistics.median(starts) * 1000:.0f} ms "
              f"of {[round(s * 1000) for s in starts]}")

        timing = os.path.join(workdir, "time.txt")
        zero = whole_update(desktop, args, pages, workdir, wrapper=("/usr/bin/time", "-v", "-o", timing))
        with open(timing) as f:
            peak = re.search(r"Maximum resident set size \(kbytes\): (\d+)", f.read()).group(1)
        print(f"peak resident memory over a whole update: {int(peak) / 1024:.1f} MiB")
        zero = [zero] + [whole_update(desktop, args, pages, workdir) for _ in range(args.runs - 1)]
        usb = [whole_update(desktop, args, pages, workdir, usb_frames=1) for _ in range(args.runs)]

        stripped = os.path.join(workdir, "stripped")
        subprocess.run(["strip", "-o", stripped, args.app], check=True)
        print(f"executable: {os.path.getsize(args.app) / 2**20:.1f} MiB as built, "
              f"{os.path.getsize(stripped) / 2**20:.1f} MiB stripped")

    for name, runs in (("zero latency", zero), ("full-speed USB model", usb)):
        for part in (0, 1):
            seconds = [run[part] for run in runs]
            print(f"part {part + 1}, {name}: median {statistics.median(seconds) * 1000:.0f} ms "
                  f"of {[round(s * 1000) for s in seconds]}")


if __name__ == "__main__":
    main()
