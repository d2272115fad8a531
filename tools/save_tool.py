#!/usr/bin/python3
"""Checks and makes save files, independently of the program.

    save_tool.py check FILE
        Prints what the file holds. Exits 0 when the game reads it as a good
        save, 1 when it reads it as damaged (naming the failed check), 2 when
        the file is not 512 bytes, 3 when it cannot be read (one line says
        why).

    save_tool.py make FILE [options]
        Writes a fixture: a record with valid check bytes and the semaphore.
          --name TEXT            the name (up to 8 bytes, no NUL added at 8)
          --level L:STATE:VEHICLE:TIME   a level's state, vehicle and best time
          --semaphore complete|progress|none
          --set OFFSET=BYTE      a record byte before the checks (repeatable)
          --flip OFFSET          a file byte XOR 0xFF after the checks
          --from FILE            start from an existing file's bytes

The constants come from docs/save-format.md.
"""
import argparse
import os
import re
import stat
import sys

import crcmod

SIZE = 512
RECORD = 256
TIMES = 256
SEMAPHORE = 504
CHECKS = 252
NO_TIME_LEVELS = (38, 47, 49)
DOC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "docs", "save-format.md")

crc8 = crcmod.mkCrcFun(0x185, initCrc=0, rev=False, xorOut=0)


def constants():
    table = {}
    with open(DOC, encoding="utf-8") as doc:
        for line in doc:
            match = re.match(r"^\| ([A-Z_]+) \| ((?:[0-9A-F]{2} ?)+) \|$", line.strip())
            if match:
                table[match.group(1)] = bytes.fromhex(match.group(2))
    return table


def record_checks(data):
    """The four check bytes of the record in data (bytes 0-255)."""
    block = bytearray(data[:RECORD])
    block[CHECKS:RECORD] = bytes(4)
    out = []
    for k in range(4):
        total = 0
        for start in range(32 * k, RECORD, 128):
            total += crc8(bytes(block[start:start + 32]))
        out.append(total & 0xFF)
    return bytes(out)


def level_time(data, level):
    at = TIMES + 4 * level
    return int.from_bytes(data[at:at + 2], "big"), int.from_bytes(data[at + 2:at + 4], "big")


def kept_levels(data):
    return [lv for lv in range(60) if 1 <= data[24 + lv] <= 5 and lv not in NO_TIME_LEVELS]


UNREADABLE = 3


def check(path):
    try:
        info = os.stat(path)
        if not stat.S_ISREG(info.st_mode):
            kind = "a folder" if stat.S_ISDIR(info.st_mode) else "no regular file"
            print(f"save_tool: can't read {path}: it is {kind}, not a save file", file=sys.stderr)
            return UNREADABLE
        size = info.st_size
        if size != SIZE:
            print(f"{path}: {size} bytes, not {SIZE}")
            return 2
        with open(path, "rb") as f:
            data = f.read(SIZE + 1)
    except OSError as e:
        print(f"save_tool: can't read {path}: {e.strerror}", file=sys.stderr)
        return UNREADABLE
    if len(data) != SIZE:
        print(f"{path}: {len(data)} bytes, not {SIZE}")
        return 2
    c = constants()
    name = data[0:8].split(b"\0")[0].decode("latin-1")
    print(f"name: {name!r}")
    print(f"last level: {data[8]}, units: {int.from_bytes(data[10:12], 'big')}, stars: {data[12]}, "
          f"game state: {data[145]}, vehicles: 0x{int.from_bytes(data[16:20], 'big'):08X}")
    failed = []
    want = record_checks(data)
    if want != data[CHECKS:RECORD]:
        failed.append(f"record check bytes {data[CHECKS:RECORD].hex(' ')} (expected {want.hex(' ')})")
    semaphore = data[SEMAPHORE:SIZE]
    if semaphore == c["SEMAPHORE_COMPLETE"]:
        print("semaphore: complete")
    elif semaphore == c["SEMAPHORE_IN_PROGRESS"]:
        print("semaphore: in progress")
        failed.append("semaphore in progress (a save was cut short)")
    else:
        print(f"semaphore: {semaphore.hex(' ')}")
        failed.append("semaphore not complete")
    mask = int.from_bytes(c["BEST_TIME_MASK"], "big")
    for level in kept_levels(data):
        time, half = level_time(data, level)
        at = TIMES + 4 * level
        print(f"level {level}: state {data[24 + level]}, vehicle {data[146 + level]}, "
              f"time {time} at offset {at}, check half {half} at offset {at + 2}")
        if time ^ half != mask:
            failed.append(f"level {level}'s best time check half at offset {at + 2}")
    for reason in failed:
        print(f"damaged: {reason}")
    return 1 if failed else 0


def make(args):
    c = constants()
    if args.source:
        with open(args.source, "rb") as f:
            data = bytearray(f.read())
        if len(data) != SIZE:
            sys.exit(f"{args.source}: {len(data)} bytes, not {SIZE}")
    else:
        data = bytearray(SIZE)
        data[16:20] = (0x1063E).to_bytes(4, "big")
    if args.name is not None:
        raw = args.name.encode("latin-1")[:8]
        data[0:8] = raw + bytes(8 - len(raw))
    mask = int.from_bytes(c["BEST_TIME_MASK"], "big")
    for entry in args.level:
        level, state, vehicle, time = (int(v, 0) for v in entry.split(":"))
        data[24 + level] = state
        data[146 + level] = vehicle
        at = TIMES + 4 * level
        data[at:at + 4] = time.to_bytes(2, "big") + (time ^ mask).to_bytes(2, "big")
    for entry in args.set:
        offset, value = (int(v, 0) for v in entry.split("="))
        data[offset] = value
    data[CHECKS:RECORD] = record_checks(data)
    if args.semaphore == "complete":
        data[SEMAPHORE:SIZE] = c["SEMAPHORE_COMPLETE"]
    elif args.semaphore == "progress":
        data[SEMAPHORE:SIZE] = c["SEMAPHORE_IN_PROGRESS"]
    for offset in args.flip:
        data[int(offset, 0)] ^= 0xFF
    with open(args.file, "wb") as f:
        f.write(data)
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    p_check = sub.add_parser("check")
    p_check.add_argument("file")
    p_make = sub.add_parser("make")
    p_make.add_argument("file")
    p_make.add_argument("--from", dest="source")
    p_make.add_argument("--name")
    p_make.add_argument("--level", action="append", default=[])
    p_make.add_argument("--semaphore", choices=("complete", "progress", "none"), default="complete")
    p_make.add_argument("--set", action="append", default=[])
    p_make.add_argument("--flip", action="append", default=[])
    args = parser.parse_args()
    if args.command == "check":
        return check(args.file)
    return make(args)


if __name__ == "__main__":
    sys.exit(main())
