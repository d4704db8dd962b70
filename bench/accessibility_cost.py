#!/usr/bin/python3
"""What the accessibility bridge costs Tollwick, on its welcome page, on a session
bus and accessibility bus of its own. A tool, not a test: the figures follow the
machine's load, so run it when the machine is quiet.

    /usr/bin/python3 bench/accessibility_cost.py --app PATH --preload PATH --resources DIR [--runs N]

- idle CPU: user + system time of the process over 10 s on the welcome page, once it
  has settled, without the bridge (NO_AT_BRIDGE=1), with it and nobody listening on
  the bus, and with Orca listening
- start to the first painted page, with the bridge and without, taken in turn
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(here, "..", "tests", folder) for folder in ("", "accessibility", "e2e")]
from atspi_test import TITLE, on_a_bus_of_its_own, wait_for  # noqa: E402
from desktop import Desktop  # noqa: E402
from orca_test import Orca  # noqa: E402
from performance import first_page_seconds  # noqa: E402

IDLE_SECONDS = 10
SETTLE_SECONDS = 3   # the start's own work, and the registry's answer, are over


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def idle_cpu(desktop, args, **env):
    process = subprocess.Popen([args.app], env=dict(desktop.env, LD_PRELOAD=args.preload, VIRTUAL_UNIT_PRESENT="0", **env),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for(lambda: desktop.window_of(process.pid, TITLE), 30, "the main window")
        time.sleep(SETTLE_SECONDS)
        before = cpu_seconds(process.pid)
        time.sleep(IDLE_SECONDS)
        return cpu_seconds(process.pid) - before
    finally:
        process.terminate()
        process.wait()


def spread(values, scale=1.0, digits=2):
    values = sorted(v * scale for v in values)
    return f"median {statistics.median(values):.{digits}f} ({values[0]:.{digits}f}-{values[-1]:.{digits}f})"


def main():
    status = on_a_bus_of_its_own()
    if status is not None:
        return status

    parser = argparse.ArgumentParser()
    for option in ("--app", "--preload", "--resources"):
        parser.add_argument(option, required=True)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()

    idle = {"without the bridge": [], "with it, nobody listening": [], "with Orca listening": []}
    painted = {"with the bridge": [], "without": []}
    with tempfile.TemporaryDirectory() as workdir, Desktop() as desktop:
        for _ in range(args.runs):
            idle["without the bridge"].append(idle_cpu(desktop, args, NO_AT_BRIDGE="1"))
            idle["with it, nobody listening"].append(idle_cpu(desktop, args))
            painted["with the bridge"].append(first_page_seconds(desktop, args)[1])
            painted["without"].append(first_page_seconds(desktop, args, NO_AT_BRIDGE="1")[1])
        orca = Orca(desktop, workdir)
        try:
            for _ in range(args.runs):
                idle["with Orca listening"].append(idle_cpu(desktop, args))
        finally:
            orca.stop()

    for name, runs in idle.items():
        print(f"idle CPU in {IDLE_SECONDS} s, {name}, s: {spread(runs)}")
    for name, runs in painted.items():
        print(f"start to first painted page, {name}, ms: {spread(runs, 1000, 0)}")
    print(f"load average at the end: {os.getloadavg()[0]:.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
