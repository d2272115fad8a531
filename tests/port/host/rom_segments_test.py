#!/usr/bin/env python3
"""The ROM segment table: its shape in data/rom_segments.csv, and the
program's generated table (printed by mq_native_convert) matching the file."""
import os
import re
import subprocess
import sys

SOURCE = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", ".."))
BINARY = os.environ.get("MQ_BINARY_DIR", os.getcwd())
CSV = os.path.join(SOURCE, "data", "rom_segments.csv")
sys.path.insert(0, os.path.join(SOURCE, "tools"))
import rom_segments  # noqa: E402

FIXED = [
    ("header", 0x000000, 0x000040, 0),
    ("boot", 0x000040, 0x001000, 0),
    ("init_us_v11", 0x001000, 0x004CE0, 0),
    ("texture_table", 0x004CE0, 0x00CCE0, 5),
    ("textures", 0x00CCE0, 0x350950, 0),
    ("music_ctl", 0x350950, 0x3539A0, 7),
    ("music_tbl", 0x3539A0, 0x3A1920, 0),
    ("sfx_ctl", 0x3A1920, 0x3A48C0, 7),
    ("sfx_tbl", 0x3A48C0, 0x44F5C0, 0),
    ("sequences", 0x44F5C0, 0x487050, 8),
    ("attract", 0x6A9F10, 0x6AD3F0, 10),
    ("model_table", 0x6EC4C0, 0x6ECCC0, 6),
    ("static_data", 0x787F40, 0x787FD0, 9),
    ("hd_code_text_us_v11", 0x787FD0, 0x7D73B4, 0),
    ("hd_code_data_us_v11", 0x7D73B4, 0x7E3AC7, 0),
    ("_7E3AC7", 0x7E3AC7, 0x7E3AD0, 0),
    ("hd_front_end_text_us_v11", 0x7E3AD0, 0x7F63A1, 0),
    ("hd_front_end_data_us_v11", 0x7F63A1, 0x7F9BDD, 0),
    ("_7F9BDD", 0x7F9BDD, 0x7F9BE0, 0),
    ("trailer", 0x7F9BE0, 0x800000, 0),
]

# Spans of the other rows: (first, end, classes in order, count of rows).
SPANS = [
    (0x487050, 0x48FE90, [0], 5),          # title pictures and logos
    (0x48FE90, 0x4A5660, [2, 1], 42),      # 21 vehicle models
    (0x4A5660, 0x66C900, [4, 1], 120),     # 60 levels
    (0x66C900, 0x6A9F10, [0], 4),          # texture banks
    (0x6AD3F0, 0x6E8980, [0], 3),          # backdrop pictures
    (0x6E8980, 0x6EC4C0, [0, 1], 6),       # three front-end blocks: a plain header, its list
    (0x6ECCC0, 0x787F40, [3, 1], 556),     # building and object models
]

# The vehicle models' known ROM ranges (header and display list together).
VEHICLE_RANGES = [
    (0x491E00, 0x4929D0), (0x4929D0, 0x494390), (0x494390, 0x496AD0), (0x490AC0, 0x491E00),
    (0x496AD0, 0x497AF0), (0x497AF0, 0x4989E0), (0x49AD20, 0x49B630), (0x49B630, 0x49BCE0),
    (0x49BCE0, 0x49C480), (0x49C480, 0x49E8E0), (0x49E8E0, 0x49F7A0), (0x49F7A0, 0x49FF70),
    (0x49FF70, 0x4A0720), (0x4A0720, 0x4A1000), (0x4A1000, 0x4A1690), (0x4A1690, 0x4A4120),
    (0x4903C0, 0x490AC0), (0x48FE90, 0x4903C0), (0x4A4120, 0x4A5660), (0x4989E0, 0x499690),
    (0x499690, 0x49AD20),
]


def normalise(name):
    # Letters and digits stay, anything else becomes '_'; a leading digit gets
    # a '_' in front; at most 127 characters.
    out = re.sub(r"[^A-Za-z0-9]", "_", name)
    if out[:1].isdigit():
        out = "_" + out
    return out[:127]


def main():
    failures = []
    rows = rom_segments.rows(CSV)
    failures += rom_segments.problems(rows)
    if len(rows) != 756:
        failures.append("%d rows" % len(rows))
    cursor = 0
    for start, end, _cls, name in rows:
        if start != cursor:
            failures.append("%s starts at 0x%X after 0x%X" % (name, start, cursor))
        cursor = end
    if cursor != 0x800000:
        failures.append("the table ends at 0x%X" % cursor)
    counts = [sum(1 for r in rows if r[2] == c) for c in range(11)]
    if counts != [28, 362, 21, 278, 60, 1, 1, 2, 1, 1, 1]:
        failures.append("class counts %s" % counts)
    by_name = {r[3]: r for r in rows}
    for name, start, end, cls in FIXED:
        if by_name.get(name) != (start, end, cls, name):
            failures.append("fixed row %s is %s" % (name, by_name.get(name)))
    for start, end, _cls, name in rows:
        if normalise(name) != name or len(name) > 39:
            failures.append("the name %r changes under the lookup's normalisation" % name)
    for first, end, classes, count in SPANS:
        inside = [r for r in rows if first <= r[0] < end]
        if len(inside) != count or inside[-1][1] != end:
            failures.append("span 0x%X-0x%X has %d rows" % (first, end, len(inside)))
        for i, (start, stop, cls, name) in enumerate(inside):
            if cls != classes[i % len(classes)] or start % 8 or stop % 8:
                failures.append("%s: class %d, range 0x%X-0x%X" % (name, cls, start, stop))
            if cls in (2, 3, 4) and inside[i + 1][3] != name + "_dl":
                failures.append("%s is not followed by its _dl row" % name)
    vehicles = [r for r in rows if 0x48FE90 <= r[0] < 0x4A5660]
    pairs = sorted((vehicles[i][0], vehicles[i + 1][1]) for i in range(0, len(vehicles), 2))
    if pairs != sorted(VEHICLE_RANGES):
        failures.append("the vehicle model pairs do not cover the known model ranges")
    # The program's table and level tables are the file's.
    tool = os.path.join(BINARY, "mq_native_convert")
    printed = subprocess.run([tool, "table"], capture_output=True, text=True, check=True).stdout.splitlines()
    want = ["%06X %06X %d %s" % r for r in rows]
    levels = [(r, rows[i + 1]) for i, r in enumerate(rows) if r[2] == 4]
    want += ["level %d %06X %06X" % (n, h[0], d[1] - h[0]) for n, (h, d) in enumerate(levels)]
    if printed != want:
        failures.append("the generated table differs from the file")
    for f in failures:
        print("FAIL " + f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
