"""Checks and merges the count files (.gcda) of a coverage build's runs.

A count file cut short (a run under a file-size limit, a run killed while it
wrote its counts) makes every later run of the program refuse to merge into
it ("Merge mismatch"), so whatever they reach is lost. A file is whole when
its records, read one by one, end with the end word at its end and its shape (the
order of its function and counter records and each counter record's size) is
that of the same object's file from a reference run.

  coverage_counts.py check REF TREE
      Lists every count file of TREE that is not whole; status 1 if any.
  coverage_counts.py merge REF TREE RUNS
      Merges the whole count files of each folder of RUNS (one run each)
      into TREE with gcov-tool; the others are named and left out.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

MAGIC = 0x67636461          # "gcda"
HEADER_BYTES = 16           # magic, version, stamp, checksum
TAG_FUNCTION = 0x01000000
TAG_OBJECT_SUMMARY = 0xA1000000
TAG_COUNTERS_FIRST = 0x01A10000
TAG_COUNTERS_LAST = 0x01AF0000
GCOV_TOOL_NAMES = ("gcov-tool-12", "gcov-tool")


def shape(path):
    """The file's records as (tag, size) in order, or None when the file is
    not a count file read to its exact end. A counter record of all zeros
    has a negative size and no payload."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < HEADER_BYTES or struct.unpack_from("<I", data, 0)[0] != MAGIC:
        return None
    rows, at = [], HEADER_BYTES
    while at < len(data):
        # A whole file ends with a zero word.
        if at + 4 == len(data) and struct.unpack_from("<I", data, at)[0] == 0:
            return rows
        if at + 8 > len(data):
            return None
        tag, size = struct.unpack_from("<Ii", data, at)
        at += 8
        if tag == TAG_FUNCTION:
            if size not in (0, 12):
                return None
        elif tag == TAG_OBJECT_SUMMARY:
            if size != 8:
                return None
        elif TAG_COUNTERS_FIRST <= tag <= TAG_COUNTERS_LAST and (tag & 0xFFFF) == 0:
            if size % 8 != 0:
                return None
        else:
            return None
        payload = max(size, 0)
        if at + payload > len(data):
            return None
        at += payload
        rows.append((tag, abs(size)))
    return None


def count_files(tree):
    for folder, _dirs, files in os.walk(tree):
        for name in files:
            if name.endswith(".gcda"):
                path = os.path.join(folder, name)
                yield os.path.relpath(path, tree)


def whole(ref, tree, rel):
    """1 when TREE's file rel is whole against REF's file of that name."""
    got = shape(os.path.join(tree, rel))
    if got is None:
        return 0
    ref_path = os.path.join(ref, rel)
    if not os.path.exists(ref_path):
        return 0
    # Every run is of the one program: a whole file has the reference's
    # records, only its counts differ.
    return int(shape(ref_path) == got)


def check(ref, tree):
    bad = sorted(rel for rel in count_files(tree) if not whole(ref, tree, rel))
    for rel in bad:
        print("count file not whole: %s" % os.path.join(tree, rel))
    return 1 if bad else 0


def gcov_tool():
    for name in GCOV_TOOL_NAMES:
        found = shutil.which(name)
        if found:
            return found
    sys.exit("coverage_counts.py: gcov-tool not found")


def merge(ref, tree, runs):
    tool = gcov_tool()
    left_out = 0
    merged = 0
    for run in sorted(os.listdir(runs)):
        run_tree = os.path.join(runs, run)
        with tempfile.TemporaryDirectory(dir=os.path.dirname(os.path.abspath(tree))) as stage:
            kept = os.path.join(stage, "kept")
            for rel in count_files(run_tree):
                if whole(ref, run_tree, rel):
                    os.makedirs(os.path.dirname(os.path.join(kept, rel)), exist_ok=True)
                    shutil.copy2(os.path.join(run_tree, rel), os.path.join(kept, rel))
                else:
                    left_out += 1
                    print("left out (not whole): %s" % os.path.join(run_tree, rel))
            if not os.path.isdir(kept):
                continue
            out = os.path.join(stage, "out")
            done = subprocess.run([tool, "merge", "-o", out, tree, kept], capture_output=True, text=True)
            if done.returncode != 0 or done.stderr.strip():
                sys.exit("coverage_counts.py: gcov-tool merge of %s failed: %s" % (run_tree, done.stderr.strip()))
            shutil.rmtree(tree)
            shutil.move(out, tree)
            merged += 1
    print("%d runs under a file-size limit merged, %d count files left out" % (merged, left_out))
    return 0


def main(argv):
    if len(argv) == 4 and argv[1] == "check":
        return check(argv[2], argv[3])
    if len(argv) == 5 and argv[1] == "merge":
        return merge(argv[2], argv[3], argv[4])
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
