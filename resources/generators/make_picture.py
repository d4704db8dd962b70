#!/usr/bin/env python3
"""Renders the development product picture, resources/ostr_2.jpg.

The picture stands in for the maker's photograph until it is supplied: a dark
2U rack processor on a dark background, so that the wizard's white logo,
heading and text stay readable on top of it. It keeps the photograph's format:
600 x 400 pixels, progressive JPEG with three components, an Exif block, and
exactly 128,263 bytes (a comment segment takes up what the encoder leaves).

Needs ImageMagick's convert; the byte-level work is done here.
"""

import math
import pathlib
import struct
import subprocess
import sys
import tempfile

WIDTH, HEIGHT = 600, 400
FILE_SIZE = 128_263
SEED = 2017

RESOURCES = pathlib.Path(__file__).resolve().parent.parent
FONT = RESOURCES / "LatoRegular.ttf"

# The front panel is drawn flat at twice its final size (a 2U, 19-inch panel),
# then scaled onto the scene.
PANEL_W, PANEL_H = 1100, 204
EAR = 58
KNOBS = [(600, "INPUT"), (700, "MIX"), (800, "TIME"), (900, "OUTPUT")]


def convert(*args):
    subprocess.run(["convert", *map(str, args)], check=True)


def knob(x, y, lit):
    """Drawing primitives for one knob with its ring of eleven LEDs."""
    prims = []
    for i in range(11):
        angle = math.radians(135 + 27 * i)
        lx, ly = x + 46 * math.cos(angle), y + 46 * math.sin(angle)
        colour = "#ff9a3a" if i < lit else "#2c2119"
        prims.append(f"fill {colour} circle {lx:.1f},{ly:.1f} {lx + 2.6:.1f},{ly:.1f}")
    prims += [
        f"fill #070708 circle {x},{y + 3} {x + 36},{y + 3}",
        f"fill #1b1c1f circle {x},{y} {x + 34},{y}",
        f"fill #26282c circle {x},{y} {x + 27},{y}",
        f"fill none stroke #4a4d53 stroke-width 2 arc {x - 27},{y - 27} {x + 27},{y + 27} 200,290",
        "stroke none",
    ]
    pointer = math.radians(135 + 27 * (lit - 1))
    px, py = x + 24 * math.cos(pointer), y + 24 * math.sin(pointer)
    qx, qy = x + 11 * math.cos(pointer), y + 11 * math.sin(pointer)
    prims.append(f"stroke #c8c8c8 stroke-width 3 line {qx:.1f},{qy:.1f} {px:.1f},{py:.1f} stroke none")
    return prims


def panel(path):
    """The flat front panel: brushed charcoal, ears, display, meters, knobs."""
    prims = [
        # rack ears with their slots and a seam to the panel
        f"fill #141517 rectangle 0,0 {EAR},{PANEL_H}",
        f"fill #141517 rectangle {PANEL_W - EAR},0 {PANEL_W},{PANEL_H}",
        f"fill #0a0a0b rectangle {EAR},0 {EAR + 2},{PANEL_H}",
        f"fill #0a0a0b rectangle {PANEL_W - EAR - 2},0 {PANEL_W - EAR},{PANEL_H}",
    ]
    for x in (EAR // 2, PANEL_W - EAR // 2):
        for y in (38, PANEL_H - 38):
            prims.append(f"fill #030303 roundrectangle {x - 15},{y - 6} {x + 15},{y + 6} 6,6")
            prims.append(f"fill #3a3b3f circle {x - 4},{y} {x + 3},{y}")
    prims += [
        # top bevel
        f"fill #4a4c51 rectangle {EAR + 2},0 {PANEL_W - EAR - 2},1",
        # power switch and its LED
        "fill #0c0c0d roundrectangle 92,70 132,126 5,5",
        "fill #232427 roundrectangle 96,74 128,104 4,4",
        "fill #d83a2a circle 112,148 116,148",
        # input and output meters: two columns of LEDs
    ]
    for column, lit in ((172, 6), (186, 5)):
        for row in range(8):
            y = 130 - 10 * row
            on = "#3fd46a" if row < 5 else "#f2c13a" if row < 7 else "#f0463a"
            off = "#16251a" if row < 5 else "#2a2414" if row < 7 else "#2b1613"
            prims.append(f"fill {on if row < lit else off} rectangle {column},{y} {column + 9},{y + 5}")
    prims += [
        # display with its bezel
        "fill #050506 roundrectangle 236,44 506,134 6,6",
        "fill #0d1a22 rectangle 246,52 496,126",
        "fill #0f2330 rectangle 246,52 496,64",
    ]
    for x in range(260, 480, 70):
        # four buttons under the display, each with a small LED above it
        prims.append(f"fill #0b0b0c roundrectangle {x},150 {x + 44},170 4,4")
        prims.append(f"fill #2a2b2f roundrectangle {x + 2},152 {x + 42},166 3,3")
        prims.append(f"fill {'#5ab0ff' if x == 330 else '#18222c'} circle {x + 22},143 {x + 24},143")
    for (x, _), lit in zip(KNOBS, (7, 5, 4, 8)):
        prims += knob(x, 96, lit)
    prims += [
        # headphone socket and USB port
        "fill #050505 circle 990,96 1006,96",
        "fill #2e3034 circle 990,96 998,96",
        "fill #050505 roundrectangle 974,140 1006,154 2,2",
        "fill #30323a rectangle 980,144 1000,148",
    ]
    texts = [(x, 168, name) for x, name in KNOBS] + [(112, 182, "POWER"), (179, 182, "LEVEL"),
                                                     (990, 130, "PHONES"), (990, 174, "USB")]
    args = ["-size", f"{PANEL_W}x{PANEL_H}", "gradient:#2b2c30-#18191c",
            "(", "-size", f"{PANEL_W}x{PANEL_H}", "xc:gray50", "-seed", SEED, "-attenuate", "2",
            "+noise", "Gaussian", "-motion-blur", "0x14+0", "-colorspace", "gray", ")",
            "-compose", "softlight", "-composite", "-compose", "over",
            "-draw", " ".join(prims),
            "-font", FONT, "-pointsize", "15", "-fill", "#8d9096", "-gravity", "northwest"]
    for x, y, label in texts:
        args += ["-draw", f"text {x - 4.1 * len(label):.0f},{y} '{label}'"]
    # what the display shows: a preset number and name, in dim cyan
    args += ["-fill", "#5fc8e8", "-pointsize", "30", "-draw", "text 258,74 'P12'",
             "-pointsize", "22", "-draw", "text 330,80 'PLATE HALL'",
             "-fill", "#3a7d92", "-pointsize", "15", "-draw", "text 258,104 'MIX 48%   TIME 2.4 s'"]
    convert(*args, path)


def scene(panel_path, path):
    """Puts the panel in perspective on a dark background with a lid and a reflection."""
    left, right, top, bottom = 22, 578, 214, 318
    lid = 30
    convert(
        "-size", f"{WIDTH}x{HEIGHT}", "radial-gradient:#202126-#050506",
        "(", "-size", f"{WIDTH}x{HEIGHT}", "gradient:#000000-#ffffff", "-level", "0%,70%", ")",
        "-compose", "multiply", "-composite", "-compose", "over",
        # soft shadow under the unit
        "(", "-size", f"{WIDTH}x{HEIGHT}", "xc:none", "-fill", "#000000c0",
        "-draw", f"ellipse 300,{bottom + 4} 300,14 0,360", "-blur", "0x12", ")", "-composite",
        # the lid, seen from slightly above
        "-fill", "#111215", "-draw",
        f"polygon {left},{top} {right},{top} {right - 28},{top - lid} {left + 28},{top - lid}",
        "-fill", "#3b3d42", "-draw", f"line {left},{top} {right},{top}",
        # the panel, then its faint reflection on the shelf below
        "(", panel_path, "-resize", f"{right - left}x{bottom - top}!", ")",
        "-geometry", f"+{left}+{top}", "-composite",
        "(", panel_path, "-resize", f"{right - left}x{bottom - top}!", "-flip",
        "-crop", f"{right - left}x44+0+0", "+repage",
        "(", "-size", f"{right - left}x44", "gradient:#262626-#000000", ")",
        "-alpha", "off", "-compose", "copyopacity", "-composite", ")",
        "-compose", "over", "-geometry", f"+{left}+{bottom + 2}", "-composite",
        "-seed", SEED, "-attenuate", "0.35", "+noise", "Gaussian",
        "-type", "TrueColor", path)


def exif_block():
    """APP1 with a minimal big-endian TIFF: orientation, resolution 72 dpi."""
    entries = [
        (0x0112, 3, 1, struct.pack(">HH", 1, 0)),            # Orientation: top left
        (0x011A, 5, 1, None),                                 # XResolution
        (0x011B, 5, 1, None),                                 # YResolution
        (0x0128, 3, 1, struct.pack(">HH", 2, 0)),             # ResolutionUnit: inch
        (0x0213, 3, 1, struct.pack(">HH", 1, 0)),             # YCbCrPositioning: centred
    ]
    rational_at = 8 + 2 + 12 * len(entries) + 4
    ifd = struct.pack(">H", len(entries))
    for tag, kind, count, value in entries:
        if value is None:
            value = struct.pack(">I", rational_at)
        ifd += struct.pack(">HHI", tag, kind, count) + value
    tiff = b"MM\x00\x2a" + struct.pack(">I", 8) + ifd + struct.pack(">I", 0) + struct.pack(">II", 72, 1)
    body = b"Exif\x00\x00" + tiff
    return b"\xff\xe1" + struct.pack(">H", len(body) + 2) + body


def segments(jpeg):
    """Splits a JPEG at its header segments: (marker, whole segment) up to the first SOF."""
    at, found = 2, []
    while True:
        marker = jpeg[at + 1]
        length = struct.unpack(">H", jpeg[at + 2:at + 4])[0]
        found.append((marker, jpeg[at:at + 2 + length]))
        at += 2 + length
        if marker in (0xC0, 0xC1, 0xC2, 0xDA):
            return found, jpeg[at:]


def finish(encoded):
    """Drops the JFIF header, puts the Exif block first and pads to the exact size."""
    header, rest = segments(encoded)
    kept = b"".join(seg for marker, seg in header if marker != 0xE0)
    head = b"\xff\xd8" + exif_block()
    spare = FILE_SIZE - len(head) - len(kept) - len(rest)
    padding = b""
    while spare:
        if spare < 4:
            raise ValueError("too little room left for a comment segment")
        take = min(spare, 0xFFFF + 2)
        if spare - take and spare - take < 4:
            take -= 4
        padding += b"\xff\xfe" + struct.pack(">H", take - 2) + b"\x00" * (take - 4)
        spare -= take
    return head + padding + kept + rest


def main():
    with tempfile.TemporaryDirectory() as temp:
        panel_path = pathlib.Path(temp) / "panel.png"
        scene_path = pathlib.Path(temp) / "scene.png"
        panel(panel_path)
        scene(panel_path, scene_path)
        # the best quality that still leaves room for the Exif block
        for quality in range(100, 40, -1):
            jpeg_path = pathlib.Path(temp) / "picture.jpg"
            convert(scene_path, "-strip", "-interlace", "JPEG", "-sampling-factor", "2x2,1x1,1x1",
                    "-quality", quality, jpeg_path)
            encoded = jpeg_path.read_bytes()
            if len(encoded) + 200 <= FILE_SIZE:
                break
        picture = finish(encoded)

    out = RESOURCES / "ostr_2.jpg"
    out.write_bytes(picture)
    check(out)


def check(path):
    data = path.read_bytes()
    header, _ = segments(data)
    markers = [marker for marker, _ in header]
    sof = dict(header)[0xC2]
    height, width, components = struct.unpack(">HHB", sof[5:10])
    problems = [what for what, ok in (
        ("size", len(data) == FILE_SIZE),
        ("Exif first", markers[0] == 0xE1 and header[0][1][4:10] == b"Exif\x00\x00"),
        ("progressive", 0xC2 in markers),
        ("600 x 400", (width, height) == (WIDTH, HEIGHT)),
        ("three components", components == 3),
        ("ends with EOI", data.endswith(b"\xff\xd9")),
    ) if not ok]
    identified = subprocess.run(["identify", "-format", "%wx%h %[colorspace] %[interlace]", str(path)],
                                capture_output=True, text=True)
    if identified.returncode or identified.stderr:
        problems.append("decoding: " + identified.stderr.strip())
    if problems:
        sys.exit(f"{path.name}: " + ", ".join(problems))
    print(f"{path.name}: {len(data)} bytes, {identified.stdout}")


if __name__ == "__main__":
    main()
