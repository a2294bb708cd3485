#!/usr/bin/env python3
"""Writes the stroke-count table of the people-name collation from the Unicode Han database.

Usage: gen_stroke_counts.py UNIHAN_SOURCE OUTPUT.inc

UNIHAN_SOURCE is the file holding kTotalStrokes (Unihan_IRGSources.txt), plain, bz2-compressed
or inside the Unihan zip. The output is one byte per code point from U+3400 to U+33479: the total
stroke count, 0 where the database has none. Where a character has two counts, the second (the
Traditional Chinese one) is kept, since the console sorts Traditional Chinese names.
"""
import bz2
import io
import sys
import zipfile

FIRST = 0x3400
LAST = 0x33479


def open_text(path):
    if path.endswith(".bz2"):
        return io.TextIOWrapper(bz2.open(path, "rb"), encoding="utf-8")
    if path.endswith(".zip"):
        archive = zipfile.ZipFile(path)
        name = next(n for n in archive.namelist() if n.endswith("Unihan_IRGSources.txt"))
        return io.TextIOWrapper(archive.open(name), encoding="utf-8")
    return open(path, encoding="utf-8")


def main():
    source, output = sys.argv[1], sys.argv[2]
    counts = bytearray(LAST - FIRST + 1)
    found = 0
    with open_text(source) as lines:
        for line in lines:
            if line.startswith("#"):
                continue
            fields = line.rstrip("\n").split("\t")
            if len(fields) < 3 or fields[1] != "kTotalStrokes":
                continue
            cp = int(fields[0][2:], 16)
            value = int(fields[2].split()[-1])
            if FIRST <= cp <= LAST and 1 <= value <= 255:
                counts[cp - FIRST] = value
                found += 1
    if found == 0:
        sys.exit(f"no kTotalStrokes entries in {source}")
    out = io.StringIO()
    out.write("// Generated from the Unicode Han database (kTotalStrokes); do not edit.\n")
    out.write(f"inline constexpr char32_t kStrokeFirst = 0x{FIRST:X};\n")
    out.write(f"inline constexpr char32_t kStrokeLast = 0x{LAST:X};\n")
    out.write("inline constexpr unsigned char kStrokeCounts[] = {\n")
    for start in range(0, len(counts), 40):
        out.write(",".join(str(b) for b in counts[start:start + 40]))
        out.write(",\n")
    out.write("};\n")
    with open(output, "w", encoding="utf-8") as f:
        f.write(out.getvalue())


if __name__ == "__main__":
    main()
