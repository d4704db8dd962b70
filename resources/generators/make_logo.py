#!/usr/bin/env python3
"""Draws the Veltrane logo and writes it to wizard/MakerLogo.h as a path table.

The logo is a round emblem, a ring crossed by one period of a sine wave, followed by the
name in wide geometric capitals, centred on the emblem. Only the emblem reaches the
logo's lower edge, at the left, so the heading that the wizard draws just under the logo
does not run into it.

The table is in JUCE's serialised path format, the one juce::Path::loadPathFromStream
reads: one-byte markers, each followed by 32-bit little-endian floats. Only 'n' (non-zero
winding), 'm', 'l', 'b' (cubic), 'c' (close) and 'e' (end) are used.

Units: the capitals are 100 high, y grows downwards. Every shape is drawn clockwise, so
shapes that overlap simply join under non-zero winding; holes run the other way.
"""

import math
import os
import struct

CAP = 100.0
STEM = 17.0        # vertical stems and diagonals, measured across the stroke
BAR = 14.5         # horizontal arms, a little thinner so they look as heavy as the stems
MIDDLE = 0.5 * (CAP - BAR) - 1.5   # top of the middle arms, sitting just above centre

EMBLEM = 258.0             # the ring's outer diameter, which is the logo's height
RING = 21.0                # the ring's stroke, a little heavier than the letters' stems
WAVE = STEM
WAVE_AMPLITUDE = 42.0
WAVE_SPANS = 12            # cubics along each edge of the wave
EMBLEM_GAP = 62.0          # from the ring to the first letter


class PathWriter:
    """Collects sub-paths and serialises them the way juce::Path::writePathToStream does."""

    def __init__(self):
        self.data = bytearray(b"n")
        self.subPaths = 0
        self.lines = 0
        self.curves = 0
        self.points = []
        self.current = None
        self.origin = (0.0, 0.0)   # added to every point, to place a group of shapes

    def _emit(self, marker, *coordinates):
        self.data += marker
        placed = [value + self.origin[i % 2] for i, value in enumerate(coordinates)]
        for value in placed:
            self.data += struct.pack("<f", round(value, 3))
        self.points += list(zip(placed[0::2], placed[1::2]))
        self.current = coordinates[-2:]

    def start(self, x, y):
        self._emit(b"m", x, y)
        self.subPaths += 1

    def line(self, x, y):
        if math.dist(self.current, (x, y)) < 1e-6:
            return
        self._emit(b"l", x, y)
        self.lines += 1

    def cubic(self, x1, y1, x2, y2, x3, y3):
        self._emit(b"b", x1, y1, x2, y2, x3, y3)
        self.curves += 1

    def close(self):
        self.data += b"c"

    def finish(self):
        self.data += b"e"

    def bounds(self):
        """The bounds JUCE reports: they include the control points."""
        xs = [p[0] for p in self.points]
        ys = [p[1] for p in self.points]
        return min(xs), min(ys), max(xs) - min(xs), max(ys) - min(ys)


def signedArea(points):
    return 0.5 * sum(a[0] * b[1] - b[0] * a[1] for a, b in zip(points, points[1:] + points[:1]))


def intersect(p1, p2, p3, p4):
    """Where the line through p1, p2 crosses the line through p3, p4."""
    d1 = (p2[0] - p1[0], p2[1] - p1[1])
    d2 = (p4[0] - p3[0], p4[1] - p3[1])
    t = ((p3[0] - p1[0]) * d2[1] - (p3[1] - p1[1]) * d2[0]) / (d1[0] * d2[1] - d1[1] * d2[0])
    return p1[0] + t * d1[0], p1[1] + t * d1[1]


def polygon(path, points, radii=None, clockwise=True):
    """A closed polygon whose corners may be rounded; a corner's radius 0 keeps it sharp.

    Each rounded corner is one cubic, with handles of 4/3 tan(turn / 4) times the radius,
    the usual circular-arc fit for an arc of any angle.
    """
    radii = list(radii or [0.0] * len(points))
    # Screen coordinates: a positive shoelace area is clockwise on screen.
    if (signedArea(points) > 0) != clockwise:
        points = points[::-1]
        radii = radii[::-1]

    n = len(points)
    corners = []
    for i in range(n):
        p0, p1, p2 = points[i - 1], points[i], points[(i + 1) % n]
        r = radii[i]
        if r <= 0:
            corners.append((p1, p1, None))
            continue
        d1 = _unit(p1[0] - p0[0], p1[1] - p0[1])
        d2 = _unit(p2[0] - p1[0], p2[1] - p1[1])
        turn = math.acos(max(-1.0, min(1.0, d1[0] * d2[0] + d1[1] * d2[1])))
        cut = r * math.tan(turn / 2)
        handle = 4.0 / 3.0 * math.tan(turn / 4) * r
        a = (p1[0] - d1[0] * cut, p1[1] - d1[1] * cut)
        b = (p1[0] + d2[0] * cut, p1[1] + d2[1] * cut)
        controls = (a[0] + d1[0] * handle, a[1] + d1[1] * handle,
                    b[0] - d2[0] * handle, b[1] - d2[1] * handle)
        corners.append((a, b, controls))

    # Start where the first corner ends so the sub-path closes on that corner's curve.
    path.start(*corners[0][1])
    for a, b, controls in corners[1:]:
        path.line(*a)
        if controls is not None:
            path.cubic(*controls, *b)
    a, b, controls = corners[0]
    if controls is not None:
        path.line(*a)
        path.cubic(*controls, *b)
    path.close()


def _unit(x, y):
    length = math.hypot(x, y)
    return x / length, y / length


def xAt(line, y):
    """Where the line through the two points of `line` is at height y."""
    (x0, y0), (x1, y1) = line
    return x0 + (x1 - x0) * (y - y0) / (y1 - y0)


def across(run, rise=CAP):
    """How wide a STEM-thick stroke is, measured along a horizontal, when it runs `run`
    sideways over `rise` downwards."""
    return STEM * math.hypot(run, rise) / rise


def diagonal(path, topX, bottomX, width, y0=0.0, y1=CAP):
    """A straight stroke from a horizontal cut at y0 to one at y1, `width` wide along both;
    topX and bottomX are the cuts' left ends."""
    polygon(path, [(topX, y0), (topX + width, y0), (bottomX + width, y1), (bottomX, y1)])


def strokeCut(span, share):
    """The cut width of a stroke whose run sideways is `share` of what `span` leaves
    beside the cut (a half for the V and A, whole for the N), by fixed-point iteration."""
    cut = STEM
    for _ in range(30):
        cut = across(share * (span - cut))
    return cut


# Letters. Each takes the left edge of its box and returns the box's width.

def letterV(path, x):
    width = 108.0
    cut = strokeCut(width, 0.5)
    bottom = x + (width - cut) / 2
    diagonal(path, x, bottom, cut)
    diagonal(path, x + width - cut, bottom, cut)
    return width


def letterA(path, x):
    width = 108.0
    cut = strokeCut(width, 0.5)
    top = x + (width - cut) / 2
    diagonal(path, top, x, cut)
    diagonal(path, top, x + width - cut, cut)
    # The bar runs from the middle of one leg to the middle of the other, so the three
    # pieces join without a seam and nothing sticks out.
    leftLeg = ((top + cut / 2, 0), (x + cut / 2, CAP))
    rightLeg = ((top + cut / 2, 0), (x + width - cut / 2, CAP))
    barTop = CAP - 34.0
    barBottom = barTop + BAR
    polygon(path, [(xAt(leftLeg, barTop), barTop), (xAt(rightLeg, barTop), barTop),
                   (xAt(rightLeg, barBottom), barBottom), (xAt(leftLeg, barBottom), barBottom)])
    return width


def letterE(path, x):
    width = 84.0
    middle = width - 7.0
    polygon(path, [(x, 0), (x + width, 0), (x + width, BAR), (x + STEM, BAR),
                   (x + STEM, MIDDLE), (x + middle, MIDDLE), (x + middle, MIDDLE + BAR),
                   (x + STEM, MIDDLE + BAR), (x + STEM, CAP - BAR), (x + width, CAP - BAR),
                   (x + width, CAP), (x, CAP)])
    return width


def letterL(path, x):
    width = 78.0
    polygon(path, [(x, 0), (x + STEM, 0), (x + STEM, CAP - BAR), (x + width, CAP - BAR),
                   (x + width, CAP), (x, CAP)])
    return width


def letterT(path, x):
    width = 94.0
    stem = x + (width - STEM) / 2
    polygon(path, [(x, 0), (x + width, 0), (x + width, BAR), (stem + STEM, BAR),
                   (stem + STEM, CAP), (stem, CAP), (stem, BAR), (x, BAR)])
    return width


def letterR(path, x):
    width = 92.0
    bowlBottom = MIDDLE + BAR
    outer = 31.0
    inner = outer - STEM
    polygon(path, [(x, 0), (x + width, 0), (x + width, bowlBottom), (x + STEM, bowlBottom),
                   (x + STEM, CAP), (x, CAP)],
            [0, outer, outer, 0, 0, 0])
    polygon(path, [(x + STEM, BAR), (x + width - STEM, BAR), (x + width - STEM, MIDDLE),
                   (x + STEM, MIDDLE)],
            [0, inner, inner, 0], clockwise=False)
    # The leg starts inside the bowl's lower arm and ends flush with the bowl's right side.
    legTop = MIDDLE + 4.0
    run = 0.36 * width
    cut = across(run, CAP - legTop)
    diagonal(path, x + width - cut - run, x + width - cut, cut, legTop, CAP)
    return width


def letterN(path, x):
    width = 96.0
    # The diagonal leaves the left stem at its top corner and meets the right stem at its
    # bottom corner, so both joins are sharp and nothing pokes out past the stems.
    cut = STEM
    for _ in range(30):
        cut = across(width - 2 * STEM + cut)
    run = width - 2 * STEM + cut
    upper = ((x + STEM, 0), (x + STEM + run, CAP))
    lower = ((x + width - STEM - run, 0), (x + width - STEM, CAP))
    rightStem = ((x + width - STEM, 0), (x + width - STEM, CAP))
    leftStem = ((x + STEM, 0), (x + STEM, CAP))
    polygon(path, [(x, 0), (x + STEM, 0), intersect(*upper, *rightStem),
                   (x + width - STEM, 0), (x + width, 0), (x + width, CAP),
                   (x + width - STEM, CAP), intersect(*lower, *leftStem),
                   (x + STEM, CAP), (x, CAP)])
    return width


LETTERS = {"V": letterV, "E": letterE, "L": letterL, "T": letterT,
           "R": letterR, "A": letterA, "N": letterN}

# Space between neighbouring boxes, tightened where a diagonal or a bar leaves air.
TRACKING = 22.0
KERNING = {"VE": -10.0, "LT": -20.0, "TR": -6.0, "RA": -12.0, "AN": -8.0}


def word(path, text):
    x = 0.0
    for i, letter in enumerate(text):
        if i > 0:
            x += TRACKING + KERNING.get(text[i - 1:i + 1], 0.0)
        x += LETTERS[letter](path, x)


def circle(path, cx, cy, r, clockwise=True):
    """A square with every corner rounded by half its side: four quarter-circle cubics."""
    polygon(path, [(cx - r, cy - r), (cx + r, cy - r), (cx + r, cy + r), (cx - r, cy + r)],
            [r] * 4, clockwise)


def emblem(path):
    """A ring crossed by one period of a sine wave whose ends run into the ring's stroke."""
    r = EMBLEM / 2
    circle(path, r, r, r)
    circle(path, r, r, r - RING, clockwise=False)

    reach = r - RING / 2

    def centre(t):
        return r + reach * (2 * t - 1), r - WAVE_AMPLITUDE * math.sin(2 * math.pi * t)

    def edge(t, side):
        """The wave's upper (side -1) or lower (side +1) edge: the centre line offset along
        its normal."""
        (x0, y0), (x1, y1) = centre(t - 1e-4), centre(t + 1e-4)
        nx, ny = _unit(y0 - y1, x1 - x0)
        x, y = centre(t)
        return x + side * nx * WAVE / 2, y + side * ny * WAVE / 2

    def span(t0, t1, side):
        """The cubic with the edge's end points and end tangents between t0 and t1."""
        d = 1e-4
        a, b = edge(t0, side), edge(t1, side)
        da = [(p - q) / (2 * d) for p, q in zip(edge(t0 + d, side), edge(t0 - d, side))]
        db = [(p - q) / (2 * d) for p, q in zip(edge(t1 + d, side), edge(t1 - d, side))]
        k = (t1 - t0) / 3
        path.cubic(a[0] + da[0] * k, a[1] + da[1] * k, b[0] - db[0] * k, b[1] - db[1] * k, *b)

    steps = [i / WAVE_SPANS for i in range(WAVE_SPANS + 1)]
    path.start(*edge(0.0, -1))
    for t0, t1 in zip(steps, steps[1:]):
        span(t0, t1, -1)
    path.line(*edge(1.0, +1))
    for t0, t1 in zip(steps[::-1], steps[::-1][1:]):
        span(t0, t1, +1)
    path.close()


def header(path):
    x, y, w, h = path.bounds()
    rows = []
    for i in range(0, len(path.data), 16):
        rows.append("    " + ", ".join("0x%02x" % b for b in path.data[i:i + 16]) + ",")
    return "\n".join([
        "// The maker's logo: a ring crossed by a sine wave, then \"VELTRANE\". A path table in",
        "// JUCE's serialised path format, read with juce::Path::loadPathFromStream.",
        "// Generated by resources/generators/make_logo.py: change the tool and run it again, not this file.",
        "// Bounds %.3f x %.3f units (%.2f : 1); %d bytes." % (w, h, w / h, len(path.data)),
        "#pragma once",
        "",
        "namespace MakerLogo",
        "{",
        "inline constexpr unsigned char pathData[] = {",
        *rows,
        "};",
        "}",
        "",
    ])


def main():
    path = PathWriter()
    emblem(path)
    path.origin = (EMBLEM + EMBLEM_GAP, (EMBLEM - CAP) / 2)
    word(path, "VELTRANE")
    path.finish()

    target = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, "wizard", "MakerLogo.h")
    with open(target, "w", encoding="ascii", newline="\n") as out:
        out.write(header(path))

    x, y, w, h = path.bounds()
    print("bounds %.3f %.3f %.3f x %.3f (%.3f : 1), %d sub-paths, %d lines, %d curves, %d bytes"
          % (x, y, w, h, w / h, path.subPaths, path.lines, path.curves, len(path.data)))


if __name__ == "__main__":
    main()
