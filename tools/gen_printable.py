#!/usr/bin/env python3
"""Writes utils/quote/printable_table.inc, the sorted ranges of printable code points
(general categories L, M, N, P, S, and U+0020) that quote.cpp searches."""

import argparse
import pathlib
import re
import sys

DEFAULT_DATA = "/usr/share/unicode/UnicodeData.txt"
PRINTABLE_CATEGORY_CLASSES = ("L", "M", "N", "P", "S")
ASCII_BLANK = 0x20
PAIRS_PER_LINE = 4


def read_printable_code_points(data_path):
    """Returns the sorted printable code points listed in UnicodeData.txt.

    Code points absent from the file are unassigned (Cn) and so not printable.
    A "<..., First>" line and the "<..., Last>" line after it stand for every
    code point between them, all of the category they share."""
    points = [ASCII_BLANK]
    range_start = None
    with open(data_path, encoding="utf-8") as data:
        for line in data:
            fields = line.rstrip("\n").split(";")
            if len(fields) < 3:
                continue
            code, name, category = int(fields[0], 16), fields[1], fields[2]
            if name.endswith(", First>"):
                range_start = code
                continue
            first = code
            if name.endswith(", Last>"):
                if range_start is None:
                    sys.exit(f"{data_path}: range end {code:04X} without a start")
                first, range_start = range_start, None
            if category.startswith(PRINTABLE_CATEGORY_CLASSES):
                points.extend(range(first, code + 1))
    return sorted(set(points))


def merge_into_ranges(points):
    """Returns the sorted points as a list of inclusive [first, last] runs."""
    ranges = []
    for point in points:
        if ranges and ranges[-1][1] + 1 == point:
            ranges[-1][1] = point
        else:
            ranges.append([point, point])
    return ranges


def find_unicode_version(data_path):
    """Returns the version named in DerivedAge.txt beside the data file, or None."""
    age_file = pathlib.Path(data_path).with_name("DerivedAge.txt")
    try:
        with open(age_file, encoding="utf-8") as age:
            match = re.match(r"# DerivedAge-(\d+\.\d+\.\d+)\.txt", age.readline())
    except OSError:
        return None
    return match.group(1) if match else None


def render(ranges, version, data_path):
    """Returns the C++ text of the table."""
    lines = [
        "// Printable code points: Unicode general categories L, M, N, P and S, and U+0020.",
        f"// Generated from UnicodeData.txt of Unicode {version}; do not edit. Regenerate with",
        f"//   python3 tools/gen_printable.py {data_path} > utils/quote/printable_table.inc",
        "// (the data file comes with Debian's unicode-data package).",
        "",
        "struct CodePointRange {",
        "  char32_t first;",
        "  char32_t last;",
        "};",
        "",
        "// Sorted, disjoint and not adjacent; both ends inclusive.",
        "// clang-format off",
        "constexpr CodePointRange kPrintableRanges[] = {",
    ]
    cells = [f"{{0x{first:05x}, 0x{last:05x}}}," for first, last in ranges]
    for start in range(0, len(cells), PAIRS_PER_LINE):
        lines.append("    " + " ".join(cells[start:start + PAIRS_PER_LINE]))
    lines += ["};", "// clang-format on", ""]
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("data", nargs="?", default=DEFAULT_DATA,
                        help=f"path of UnicodeData.txt (default {DEFAULT_DATA})")
    parser.add_argument("--unicode-version",
                        help="version to name in the header (default: read from DerivedAge.txt)")
    options = parser.parse_args()
    version = options.unicode_version or find_unicode_version(options.data)
    if version is None:
        sys.exit("cannot tell the Unicode version; pass --unicode-version")
    ranges = merge_into_ranges(read_printable_code_points(options.data))
    sys.stdout.write(render(ranges, version, options.data))


if __name__ == "__main__":
    main()
