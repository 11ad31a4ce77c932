#!/usr/bin/env python3
"""Converts X11 bitmap fonts (PCF, optionally gzipped) into the glyph tables of the software text.

Usage: tools/glyphtables.py OUT.cpp NAME:CELLxROWS:TOP:FONT.pcf.gz [NAME:...]

Each table gets byte values 32 to 255 from the font's glyphs of the same code (Latin-1; codes the
font lacks, and 0 to 31, are empty). A glyph is placed with its baseline at TOP + the font's ascent
rows from the cell's top and cut to the cell. Identical glyph records are stored once. Pixels of the
bitmap become line-word level 3; the fonts have no grey levels.

The committed src/viewer/GlyphTables.cpp was made from Debian's xfonts-base with
  tools/glyphtables.py src/viewer/GlyphTables.cpp \
    characters_8x16:8x16:1:/usr/share/fonts/X11/misc/8x13-ISO8859-1.pcf.gz \
    characters_6x13:6x13:0:/usr/share/fonts/X11/misc/6x13-ISO8859-1.pcf.gz
"""

import gzip
import struct
import sys

PCF_ACCELERATORS = 1 << 1
PCF_METRICS = 1 << 2
PCF_BITMAPS = 1 << 3
PCF_BDF_ENCODINGS = 1 << 5
PCF_BDF_ACCELERATORS = 1 << 8
PCF_COMPRESSED_METRICS = 0x100


class Reader:
    def __init__(self, data, offset, fmt):
        self.data = data
        self.pos = offset
        self.big = bool(fmt & (1 << 2))

    def int(self, size, signed=True):
        code = {1: "b", 2: "h", 4: "i"}[size]
        if not signed:
            code = code.upper()
        value = struct.unpack_from((">" if self.big else "<") + code, self.data, self.pos)[0]
        self.pos += size
        return value


def read_pcf(path):
    data = open(path, "rb").read()
    if data[:2] == b"\x1f\x8b":
        data = gzip.decompress(data)
    if data[:4] != b"\x01fcp":
        raise SystemExit(f"{path}: not a PCF font")
    count = struct.unpack_from("<i", data, 4)[0]
    tables = {}
    for i in range(count):
        kind, fmt, size, offset = struct.unpack_from("<iiii", data, 8 + 16 * i)
        tables[kind] = (fmt, offset)

    def table(kind):
        fmt, offset = tables[kind]
        stored = struct.unpack_from("<i", data, offset)[0]
        return stored, Reader(data, offset + 4, stored)

    fmt, r = table(PCF_METRICS)
    metrics = []
    if fmt & PCF_COMPRESSED_METRICS:
        for _ in range(r.int(2)):
            lsb, rsb, width, ascent, descent = (r.int(1, False) - 0x80 for _ in range(5))
            metrics.append((lsb, rsb, ascent, descent))
    else:
        for _ in range(r.int(4)):
            lsb, rsb, width, ascent, descent = (r.int(2) for _ in range(5))
            r.int(2, False)
            metrics.append((lsb, rsb, ascent, descent))

    fmt, r = table(PCF_BITMAPS)
    glyph_count = r.int(4)
    offsets = [r.int(4) for _ in range(glyph_count)]
    sizes = [r.int(4) for _ in range(4)]
    bits_start = r.pos
    pad = 1 << (fmt & 3)
    unit = 1 << ((fmt >> 4) & 3)
    msb_bit = bool(fmt & (1 << 3))
    msb_byte = bool(fmt & (1 << 2))

    def glyph_rows(index):
        lsb, rsb, ascent, descent = metrics[index]
        width = rsb - lsb
        stride = ((width + 7) // 8 + pad - 1) // pad * pad
        rows = []
        at = bits_start + offsets[index]
        for y in range(ascent + descent):
            line = bytearray(data[at + y * stride:at + (y + 1) * stride])
            if unit > 1 and msb_bit != msb_byte:
                for k in range(0, len(line), unit):
                    line[k:k + unit] = line[k:k + unit][::-1]
            pixels = []
            for x in range(width):
                byte = line[x // 8]
                bit = (byte >> (7 - x % 8)) & 1 if msb_bit else (byte >> (x % 8)) & 1
                pixels.append(bit)
            rows.append(pixels)
        return lsb, ascent, rows

    fmt, r = table(PCF_BDF_ENCODINGS)
    min2, max2, min1, max1, default = (r.int(2) for _ in range(5))
    columns = max2 - min2 + 1
    encoding = [r.int(2, False) for _ in range(columns * (max1 - min1 + 1))]

    kind = PCF_BDF_ACCELERATORS if PCF_BDF_ACCELERATORS in tables else PCF_ACCELERATORS
    fmt, r = table(kind)
    r.pos += 8
    font_ascent = r.int(4)

    glyphs = {}
    for code in range(32, 256):
        if min1 > 0 or not (min2 <= code <= max2):
            continue
        index = encoding[code - min2]
        if index != 0xFFFF:
            glyphs[code] = glyph_rows(index)
    return font_ascent, glyphs


def make_table(table_arg):
    name, cell, top, path = table_arg.split(":", 3)
    cw, ch = (int(v) for v in cell.split("x"))
    top = int(top)
    font_ascent, glyphs = read_pcf(path)
    records = {}
    words = [0] * 256
    body = []

    def record_for(rows_of_cell):
        mask = 0
        lines = []
        for r, row in enumerate(rows_of_cell):
            word = 0
            for k, on in enumerate(row):
                if on:
                    word |= 3 << (2 * k)
            if word:
                mask |= 1 << r
                lines.append(word)
        return tuple([mask] + lines)

    for code in range(256):
        cell_rows = [[0] * cw for _ in range(ch)]
        if code in glyphs:
            lsb, ascent, rows = glyphs[code]
            for y, row in enumerate(rows):
                cy = top + font_ascent - ascent + y
                for x, on in enumerate(row):
                    cx = lsb + x
                    if on and 0 <= cx < cw and 0 <= cy < ch:
                        cell_rows[cy][cx] = 1
        record = record_for(cell_rows)
        if record not in records:
            records[record] = 256 + len(body)
            body.extend(record)
        words[code] = records[record]
    if 256 + len(body) > 0xFFFF:
        raise SystemExit(f"{name}: table too large for 16-bit offsets")
    return name, cw, ch, path, words + body


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    out = [
        "// Generated by tools/glyphtables.py; do not edit. Glyphs from Debian's xfonts-base, the",
        "// misc-fixed fonts (\"Public domain font.  Share and enjoy.\"); see GlyphTables.h for the",
        "// format. Made with tools/glyphtables.py src/viewer/GlyphTables.cpp and the arguments",
    ]
    out += [f"//   {table_arg}" for table_arg in sys.argv[2:]]
    out += [
        '#include "viewer/GlyphTables.h"',
        "",
        "namespace uic {",
    ]
    for table_arg in sys.argv[2:]:
        name, cw, ch, path, words = make_table(table_arg)
        data = b"".join(struct.pack("<H", w) for w in words)
        out.append("")
        out.append(f"// {cw} x {ch} cells from {path.rsplit('/', 1)[-1]}.")
        out.append(f"const unsigned char {name}[] = {{")
        for i in range(0, len(data), 16):
            out.append("    " + ", ".join(f"0x{b:02x}" for b in data[i:i + 16]) + ",")
        out.append("};")
        out.append(f"const unsigned long {name}_size = sizeof({name});")
    out.append("")
    out.append("}  // namespace uic")
    with open(sys.argv[1], "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
