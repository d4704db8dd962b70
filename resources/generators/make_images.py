#!/usr/bin/env python3
"""Writes the two development firmware images, VT_OST2_A_044.hex (part 1) and
VT_OST2_B_044.hex (part 2), into resources/.

The images stand in for the real firmware until it is supplied. Their data bytes
are meaningless (drawn from a fixed seed), but everything the updater and its
tests depend on is reproduced exactly: file size, record counts, record lengths,
address layout, upper address halves, configuration words first, and the
longest Program frame the boot loader has to accept. The figures are checked on
the written files, and the script fails if any is off.

Standard library only; the same files come out on every run and every Python.
"""

import pathlib
import sys
from dataclasses import dataclass

SEED = 0x0544_2017

ESCAPED = (0x01, 0x04, 0x10)  # SOH, EOT and DLE are sent behind a DLE
PROGRAM = 0x03
PAGE = 0x10000  # one extended-linear-address page


@dataclass(frozen=True)
class Figures:
    file_name: str
    size: int
    lines: int
    data_records: int
    address_records: int
    program_first: int
    program_last: int
    stretches: int
    config_base: int
    upper_halves: tuple
    crossed_pages: tuple  # page starts that one section runs across
    longest_frame: int


PART1 = Figures("VT_OST2_A_044.hex", 1_197_674, 26_858, 26_541, 316,
                0x1D010180, 0x1D0787C7, 50, 0x1FC02FF0,
                (0x0000, 0x1D01, 0x1D02, 0x1D03, 0x1D04, 0x1D05, 0x1D06, 0x1D07, 0x1FC0),
                (0x1D030000, 0x1D060000), 56)

PART2 = Figures("VT_OST2_B_044.hex", 81_266, 1_982, 1_754, 227,
                0x1D009180, 0x1D010BCF, 48, 0x1FC00BF0,
                (0x0000, 0x1D00, 0x1D01, 0x1FC0),
                (0x1D010000,), 55)


class Random:
    """SplitMix64, so that the images never depend on the Python version."""

    def __init__(self, seed):
        self.state = seed

    def next64(self):
        self.state = (self.state + 0x9E3779B97F4A7C15) & 0xFFFFFFFFFFFFFFFF
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & 0xFFFFFFFFFFFFFFFF
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & 0xFFFFFFFFFFFFFFFF
        return z ^ (z >> 31)

    def below(self, n):
        limit = (1 << 64) - (1 << 64) % n
        while True:
            value = self.next64()
            if value < limit:
                return value % n

    def between(self, low, high):
        return low + self.below(high - low + 1)

    def sample(self, population, count):
        pool = list(population)
        for i in range(count):
            j = i + self.below(len(pool) - i)
            pool[i], pool[j] = pool[j], pool[i]
        return sorted(pool[:count])

    def partition(self, total, parts, minimum):
        """Random positive integers >= minimum summing to total, skewed like section sizes."""
        weights = [1 + self.below(1000) ** 2 for _ in range(parts)]
        spare = total - parts * minimum
        shares = [minimum + spare * w // sum(weights) for w in weights]
        for _ in range(total - sum(shares)):
            shares[self.below(parts)] += 1
        return shares


# ---------------------------------------------------------------------------
# Layout: sections (each introduced by an address-record pair) grouped into
# contiguous stretches, with gaps between the stretches.

def lay_out(fig, rng):
    end = fig.program_last + 1
    crossings = len(fig.crossed_pages)
    sections = (fig.address_records - 2 - crossings) // 2
    records = fig.data_records - 4
    data_bytes = (fig.size - 17 * fig.address_records - 13 - 13 * fig.data_records) // 2 - 16
    gap_bytes = end - fig.program_first - data_bytes
    short_bytes = 16 * records - data_bytes  # bytes missing from the last record of each section
    assert (fig.address_records - crossings) % 2 == 0 and gap_bytes % 4 == 0 and short_bytes % 4 == 0

    # Anchors: sections that must start at a given address, with the fewest
    # 16-byte records they need. A section that runs across a page start begins
    # on a 16-byte boundary below it, so that no record straddles the page.
    anchors = [(fig.program_first, 1)]
    for page in range((fig.program_first >> 16) + 1, (fig.program_last >> 16) + 1):
        boundary = page << 16
        if boundary in fig.crossed_pages:
            lead = rng.between(8, 96)
            anchors.append((boundary - 16 * lead, lead + 1))
        else:
            anchors.append((boundary, 1))
    first_section = [0]
    for address, _ in anchors[1:]:
        index = round(sections * (address - fig.program_first) / (end - fig.program_first))
        first_section.append(max(index, first_section[-1] + 1))
    first_section.append(sections)
    bounds = [address for address, _ in anchors] + [end]

    gap_after = set(rng.sample(range(sections - 1), fig.stretches - 1))
    gap_sizes = iter(4 * g for g in rng.partition(gap_bytes // 4, fig.stretches - 1, 1))
    gaps = [next(gap_sizes) if i in gap_after else 0 for i in range(sections)]

    shorts = [4 * rng.below(4) for _ in range(sections)]
    while sum(shorts) != short_bytes:
        i = rng.below(sections)
        step = 4 if sum(shorts) < short_bytes else -4
        if 0 <= shorts[i] + step <= 12:
            shorts[i] += step

    # Each stretch of addresses between anchors must be filled exactly, so the
    # short bytes of each interval are nudged to a multiple of 16; the last
    # interval takes back what the others moved.
    last = range(first_section[-2], first_section[-1])
    for k in range(len(anchors) - 1):
        span = range(first_section[k], first_section[k + 1])
        need = (bounds[k + 1] - bounds[k]) - sum(gaps[i] for i in span) + sum(shorts[i] for i in span)
        fix = -need % 16
        if fix:
            i = span[rng.below(len(span))]
            delta = fix if shorts[i] + fix <= 12 else fix - 16
            shorts[i] += delta
            while delta:
                j = last[rng.below(len(last))]
                step = -4 if delta > 0 else 4
                if 0 <= shorts[j] + step <= 12:
                    shorts[j] += step
                    delta += step

    layout = []
    for k in range(len(anchors)):
        span = range(first_section[k], first_section[k + 1])
        units = ((bounds[k + 1] - bounds[k]) - sum(gaps[i] for i in span) + sum(shorts[i] for i in span))
        assert units % 16 == 0
        counts = rng.partition(units // 16, len(span), 1)
        counts[0] = max(counts[0], anchors[k][1])
        while sum(counts) > units // 16:
            i = span[rng.below(len(span))] - span[0]
            if counts[i] > (anchors[k][1] if i == 0 else 1):
                counts[i] -= 1
        address = bounds[k]
        for i, count in zip(span, counts):
            length = 16 * count - shorts[i]
            layout.append((address, length))
            address += length + gaps[i]
        assert address == bounds[k + 1]
    return layout


# ---------------------------------------------------------------------------
# Records

def address_record(upper):
    return [0x02, 0x00, 0x00, 0x04, upper >> 8, upper & 0xFF]


def data_record(address, length):
    return [length, (address >> 8) & 0xFF, address & 0xFF, 0x00] + [0] * length


def build_records(fig, layout):
    """Records without checksums; data records carry zero data for now."""
    records = [address_record(0x0000), address_record(fig.config_base >> 16)]
    records += [data_record(fig.config_base + 4 * i, 4) for i in range(4)]
    for start, length in layout:
        records += [address_record(0x0000), address_record(start >> 16)]
        upper = start >> 16
        for address in range(start, start + length, 16):
            if address >> 16 != upper:
                upper = address >> 16
                records.append(address_record(upper))
            records.append(data_record(address, min(16, start + length - address)))
    records.append([0x00, 0x00, 0x00, 0x01])
    return records


def checksum(body):
    return -sum(body) & 0xFF


def crc16(data):
    """CRC-16/XMODEM: polynomial 0x1021, initial 0x0000, no reflection, no final XOR."""
    crc = 0
    for byte in data:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) & 0xFFFF if crc & 0x8000 else (crc << 1) & 0xFFFF
    return crc


def frame_length(lines):
    """Bytes of the Program frame for these record lines, report ID included."""
    packet = [PROGRAM] + [b for line in lines for b in line]
    crc = crc16(packet)
    packet += [crc & 0xFF, crc >> 8]
    return 3 + len(packet) + sum(b in ESCAPED for b in packet)


def fill_data(fig, records, rng):
    """Draws the data bytes, two records (one Program packet) at a time, so that
    no frame exceeds the longest frame and exactly one packet reaches it."""
    full_pairs = [p for p in range(0, len(records) - 1, 2)
                  if all(r[3] == 0 and r[0] == 16 for r in records[p:p + 2])]
    longest = full_pairs[rng.below(len(full_pairs))]
    lines = []
    for p in range(0, len(records), 2):
        pair = [list(record) for record in records[p:p + 2]]
        data = [(r, i) for r in range(len(pair)) if pair[r][3] == 0 for i in range(4, 4 + pair[r][0])]
        planted = []
        if p == longest:
            # the header bytes are fixed; plant escaped data bytes for the rest
            header = sum(b in ESCAPED for record in pair for b in record[:4])
            planted = rng.sample(range(len(data)), fig.longest_frame - 48 - header)
        while True:
            for n, (r, i) in enumerate(data):
                pair[r][i] = ESCAPED[rng.below(3)] if n in planted else rng.below(256)
            drawn = [record + [checksum(record)] for record in pair]
            size = frame_length(drawn)
            if size == fig.longest_frame if p == longest else size <= fig.longest_frame:
                break
        lines += drawn
    return lines


def write_image(path, lines):
    text = "".join(":" + bytes(line).hex() + "\r\n" for line in lines)
    path.write_bytes(text.encode("ascii"))


# ---------------------------------------------------------------------------
# Verification of the written file, independent of the construction above

def verify(fig, path):
    raw = path.read_bytes()
    problems = []

    def expect(what, actual, wanted):
        if actual != wanted:
            problems.append(f"{what}: {actual!r}, expected {wanted!r}")

    expect("size", len(raw), fig.size)
    expect("ends with CR LF", raw.endswith(b"\r\n"), True)
    lines = raw.split(b"\r\n")[:-1]
    expect("lines", len(lines), fig.lines)
    expect("bare CR or LF", any(b"\r" in l or b"\n" in l for l in lines), False)
    expect("first line", lines[0], b":020000040000fa")
    expect("last line", lines[-1], b":00000001ff")

    records = []
    for number, line in enumerate(lines, 1):
        digits = line[1:]
        if not line.startswith(b":") or len(digits) % 2 or digits != digits.lower() \
                or any(c not in b"0123456789abcdef" for c in digits):
            problems.append(f"line {number} is not a lower-case record")
            continue
        record = bytes.fromhex(digits.decode())
        if len(record) != record[0] + 5 or sum(record) & 0xFF:
            problems.append(f"line {number}: bad length or checksum")
        records.append(record)

    types = [r[3] for r in records]
    expect("data records", types.count(0), fig.data_records)
    expect("address records", types.count(4), fig.address_records)
    expect("end-of-file records", types.count(1), 1)
    expect("other records", len(records) - types.count(0) - types.count(4) - types.count(1), 0)
    expect("data bytes per record", sorted({r[0] for r in records if r[3] == 0}), [4, 8, 12, 16])

    upper, uppers, stretches, config, pairs = 0, set(), [], [], 0
    for i, r in enumerate(records):
        if r[3] == 4:
            upper = r[4] << 8 | r[5]
            uppers.add(upper)
            if i + 1 < len(records) and upper == 0 and records[i + 1][3] == 4:
                pairs += 1
        elif r[3] == 0:
            address = upper << 16 | r[1] << 8 | r[2]
            if address >> 16 != (address + r[0] - 1) >> 16:
                problems.append(f"record {i + 1} straddles a page")
            if len(config) < 4:
                config.append((address, r[0]))
            elif stretches and stretches[-1][1] == address:
                stretches[-1][1] = address + r[0]
            else:
                stretches.append([address, address + r[0]])
    expect("configuration words", config, [(fig.config_base + 4 * i, 4) for i in range(4)])
    expect("upper halves", sorted(uppers), sorted(fig.upper_halves))
    expect("program data ascending", all(a[1] < b[0] for a, b in zip(stretches, stretches[1:])), True)
    expect("program data from", hex(stretches[0][0]), hex(fig.program_first))
    expect("program data to", hex(stretches[-1][1] - 1), hex(fig.program_last))
    expect("stretches", len(stretches), fig.stretches)
    if pairs < fig.address_records // 3:
        problems.append(f"only {pairs} address-record pairs")

    frames = [frame_length([list(r) for r in records[p:p + 2]]) for p in range(0, len(records), 2)]
    expect("Program packets", len(frames), (fig.lines + 1) // 2)
    expect("longest Program frame", max(frames), fig.longest_frame)

    if problems:
        sys.exit(f"{path.name}:\n  " + "\n  ".join(problems))
    print(f"{path.name}: {len(raw)} bytes, {len(lines)} lines, {types.count(0)} data / "
          f"{types.count(4)} address ({pairs} pairs) / 1 end records, program data "
          f"0x{stretches[0][0]:08X}..0x{stretches[-1][1] - 1:08X} in {len(stretches)} stretches, "
          f"{len(frames)} packets, longest frame {max(frames)} bytes")


def main():
    folder = pathlib.Path(__file__).resolve().parent.parent
    rng = Random(SEED)
    for fig in (PART1, PART2):
        records = build_records(fig, lay_out(fig, rng))
        write_image(folder / fig.file_name, fill_data(fig, records, rng))
        verify(fig, folder / fig.file_name)


if __name__ == "__main__":
    main()
