#!/usr/bin/env python3
"""Runs one of the generators in resources/generators/ in a scratch copy of the
repository's layout and checks that every file it writes is byte for byte the
committed one.

    generators_test.py --source REPOSITORY GENERATOR
"""

import argparse
import pathlib
import shutil
import subprocess
import sys
import tempfile

# What each generator writes, relative to the repository.
OUTPUTS = {
    "make_images.py": ["resources/VT_OST2_A_044.hex", "resources/VT_OST2_B_044.hex"],
    "make_picture.py": ["resources/ostr_2.jpg"],
    "make_icon.py": ["resources/icon-256.png"] + [f"packaging/icons/icon-{size}.png" for size in (16, 32, 48, 128)],
    "make_logo.py": ["wizard/MakerLogo.h"],
}

# What a generator reads besides itself.
INPUTS = ["resources/LatoRegular.ttf"]


def first_difference(a, b):
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return f"first difference at byte {i}"
    return f"{len(a)} bytes written, {len(b)} committed"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True, type=pathlib.Path)
    parser.add_argument("generator", choices=sorted(OUTPUTS))
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as temp:
        scratch = pathlib.Path(temp)
        # Only the generators and their inputs: a generator that writes nothing must fail.
        shutil.copytree(args.source / "resources" / "generators", scratch / "resources" / "generators")
        for name in INPUTS:
            shutil.copy(args.source / name, scratch / name)
        for name in OUTPUTS[args.generator]:
            (scratch / name).parent.mkdir(parents=True, exist_ok=True)

        subprocess.run([sys.executable, scratch / "resources" / "generators" / args.generator], check=True,
                       cwd=temp, stdout=subprocess.DEVNULL)

        problems = []
        for name in OUTPUTS[args.generator]:
            written = scratch / name
            if not written.exists():
                problems.append(f"{name}: not written")
                continue
            made, committed = written.read_bytes(), (args.source / name).read_bytes()
            if made != committed:
                problems.append(f"{name}: differs from the committed file, {first_difference(made, committed)}")

    if problems:
        sys.exit("\n".join(problems))
    print(f"{args.generator}: as committed: " + ", ".join(OUTPUTS[args.generator]))


if __name__ == "__main__":
    main()
