#!/usr/bin/env python3
"""Draws the application's icon, a rack unit with an arrow rising out of it,
and writes icon-SIZE.png (RGBA) for each size asked for: 256, the window's icon,
into resources/, every other size into packaging/icons/, where the package
takes them from.

    make_icon.py            # every size the project keeps: 16, 32, 48, 128 and 256
    make_icon.py 16 32      # only these

The icon is drawn once at 1024 x 1024 and scaled down. Below 48 pixels a plainer
drawing is used (no screws, no display text), since its details would only blur.
Needs ImageMagick's convert. (Its SVG renderer drops gradients, hence a script.)
"""

import pathlib
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[2]
SIZES = [16, 32, 48, 128, 256]
MASTER = 1024
ARROW = "512,112 784,400 616,400 616,584 408,584 408,400 240,400"


def convert(*args):
    subprocess.run(["convert", *map(str, args)], check=True)


def gradient_shape(top, bottom, shape):
    """A vertical gradient cut to a drawn shape, as one bracketed layer."""
    return ["(", "-size", f"{MASTER}x{MASTER}", f"gradient:{top}-{bottom}",
            "(", "-size", f"{MASTER}x{MASTER}", "xc:black", "-fill", "white", "-draw", shape, ")",
            "-alpha", "off", "-compose", "copyopacity", "-composite", ")",
            "-compose", "over", "-composite"]


def unit(detailed):
    """Drawing primitives for the rack unit across the lower part of the tile."""
    prims = [
        "fill #0d0e10 roundrectangle 80,600 944,856 32,32",
        "fill #373a40 roundrectangle 136,616 888,840 16,16",
        "fill #4b4e55 rectangle 152,616 872,628",
        "fill #0b1820 roundrectangle 184,664 432,792 12,12",
        "fill #111214 circle 600,728 648,728",
        "fill #111214 circle 728,728 776,728",
        "fill #34363c circle 600,728 636,728",
        "fill #34363c circle 728,728 764,728",
        "fill #3fd46a circle 832,688 846,688",
        "fill #ff9a3a circle 832,768 846,768",
    ]
    if detailed:
        prims += ["fill #5fc8e8 rectangle 208,696 344,720", "fill #3a7d92 rectangle 208,744 296,760"]
        prims += [f"fill #5a5d64 circle {x},{y} {x + 14},{y}" for x in (108, 916) for y in (660, 796)]
    else:
        prims += ["fill #5fc8e8 rectangle 208,700 400,748"]
    return " ".join(prims)


def master(path, detailed):
    convert("-size", f"{MASTER}x{MASTER}", "xc:none",
            *gradient_shape("#3a3d44", "#16171a", "roundrectangle 32,32 992,992 176,176"),
            "-draw", unit(detailed),
            "-fill", "#16171a", "-stroke", "#16171a", "-strokewidth", "24", "-draw", f"polygon {ARROW}",
            "-stroke", "none",
            *gradient_shape("#ffb347", "#f07a1a", f"polygon {ARROW}"),
            path)


def main(sizes):
    with tempfile.TemporaryDirectory() as temp:
        masters = {}
        for size in sizes:
            detailed = size >= 48
            if detailed not in masters:
                masters[detailed] = pathlib.Path(temp) / f"master-{detailed}.png"
                master(masters[detailed], detailed)
            out = (ROOT / "resources" if size == 256 else ROOT / "packaging" / "icons") / f"icon-{size}.png"
            convert(masters[detailed], "-filter", "Lanczos", "-resize", f"{size}x{size}",
                    "-strip", "-define", "png:color-type=6", f"PNG32:{out}")
            print(f"{out.relative_to(ROOT)}: {size} x {size} RGBA")


if __name__ == "__main__":
    main([int(size) for size in sys.argv[1:]] or SIZES)
