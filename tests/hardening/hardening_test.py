"""Checks that a Release tree is built hardened, where a lost flag shows first.

    hardening_test.py compile-commands BUILD_DIR linux|windows
        every file the tree compiles (ours, the JUCE modules, hidapi's Windows
        backend) is compiled with the hardening options, and no later option
        on its command line takes one back
    hardening_test.py package CPACK BUILD_DIR SCRATCH_DIR
        packs the .deb as a release does, runs hardening-check on its
        executable and lintian on the package: no hardening tag, no section
        that Debian strips
"""

import glob
import json
import re
import shlex
import subprocess
import sys

# (what, the options that set or clear it, the ones that leave it on): the last
# option of its family on a command line is the one the compiler obeys.
COMMON_OPTIONS = [
    ("stack protector", r"-f(no-)?stack-protector(-\w+)?", {"-fstack-protector-strong", "-fstack-protector-all"}),
    ("fortified functions", r"-[DU]_FORTIFY_SOURCE(=\d+)?", {"-D_FORTIFY_SOURCE=2", "-D_FORTIFY_SOURCE=3"}),
    ("format warnings", r"-W(no-)?format(=\d)?", {"-Wformat", "-Wformat=1", "-Wformat=2"}),
    ("format-security errors", r"-W(no-)?(error=)?format-security", {"-Werror=format-security"}),
]
LINUX_OPTIONS = COMMON_OPTIONS + [
    ("stack clash protection", r"-f(no-)?stack-clash-protection", {"-fstack-clash-protection"}),
    ("control-flow protection", r"-fcf-protection(=\w+)?", {"-fcf-protection", "-fcf-protection=full"}),
]

# lintian's tags for what this tree must not lose.
FORBIDDEN_TAGS = re.compile(r"hardening-|binary-has-unneeded-section")


def missing_options(arguments, table):
    missing = []
    for what, family, accepted in table:
        last = [a for a in arguments if re.fullmatch(family, a)][-1:]
        if not last or last[0] not in accepted:
            missing.append(f"{what} ({last[0] if last else 'nothing'})")
    return missing


def check_compile_commands(build, platform):
    table = LINUX_OPTIONS if platform == "linux" else COMMON_OPTIONS
    with open(f"{build}/compile_commands.json") as file:
        entries = json.load(file)
    faults = []
    for entry in entries:
        arguments = entry.get("arguments") or shlex.split(entry["command"])
        missing = missing_options(arguments, table)
        if missing:
            faults.append(f"{entry['file']}: no {', '.join(missing)}")
    for fault in faults:
        print("FAIL:", fault)
    print(f"{len(entries)} files compiled, {len(faults)} without the hardening options")
    return 1 if faults or not entries else 0


def check_package(cpack, build, scratch):
    subprocess.run(["rm", "-rf", scratch], check=True)
    subprocess.run([cpack, "-B", scratch], cwd=build, check=True, stdout=subprocess.DEVNULL)
    deb, = glob.glob(f"{scratch}/*.deb")
    subprocess.run(["dpkg-deb", "-x", deb, f"{scratch}/root"], check=True)

    faults = 0
    # Control-flow protection is left out: the linker marks an executable only
    # when every object in it is marked, and Debian 12's C library start files
    # (Scrt1.o, crti.o, crtn.o) are not, so no executable built on it can be.
    # -fcf-protection itself is checked on every compile command instead.
    check = subprocess.run(["hardening-check", "--nocfprotection", f"{scratch}/root/usr/bin/tollwick"],
                           capture_output=True, text=True)
    print(check.stdout, end="")
    if check.returncode != 0:
        print("FAIL: hardening-check finds the packaged executable lacking")
        faults += 1

    # The unneeded-section tag is informational: lintian shows it only with --display-info.
    lintian = subprocess.run(["lintian", "--display-info", "--tag-display-limit", "0", deb], capture_output=True, text=True)
    print(lintian.stdout or "lintian: no tags\n", end="")
    tags = [line for line in lintian.stdout.splitlines() if FORBIDDEN_TAGS.search(line)]
    for tag in tags:
        print("FAIL: lintian:", tag)
    faults += len(tags)
    return 1 if faults else 0


def main():
    if sys.argv[1] == "compile-commands":
        return check_compile_commands(*sys.argv[2:4])
    return check_package(*sys.argv[2:5])


if __name__ == "__main__":
    sys.exit(main())
