"""With the test switch, deflate_buffer equals gzip 1.12 (gzip -c -n -LEVEL,
header removed) at every level on every corpus input. The corpus must show
the switch at work: some input whose last window ends in the band that the
classic matcher searches and gzip 1.12 does not gives a different level-6
output without the switch."""
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
import deflate_corpus as corpus

LEVELS = list(range(1, 10))


def gzip_version():
    if not shutil.which("gzip"):
        return None
    out = subprocess.run(["gzip", "--version"], capture_output=True, text=True).stdout
    m = re.match(r"gzip (\d+)\.(\d+)", out)
    return (int(m.group(1)), int(m.group(2))) if m else None


def in_band(size):
    # The last window's end, searched by the classic matcher and not by 1.12.
    return size >= 65276 and 32508 <= size % 32768 <= 32766


def gzip_bodies(paths, level):
    """gzip 1.12's member body for each path (one run per level)."""
    blob = subprocess.run(["gzip", "-c", "-n", "-%d" % level] + paths, capture_output=True, check=True).stdout
    return blob


def check(paths):
    later = corpus.ours_batch(paths, LEVELS, later=True)
    plain = corpus.ours_batch(paths, [6])
    failures = []
    switched = []
    for level in LEVELS:
        blob = gzip_bodies(paths, level)
        bad = corpus.gzip_members(blob, [later[(p, level)] for p in paths])
        if bad is not None:
            # A run over several files keeps state from one file to the next:
            # one run per file decides.
            for p in paths:
                with open(p, "rb") as f:
                    theirs = subprocess.run(["gzip", "-c", "-n", "-%d" % level], stdin=f, capture_output=True,
                                            check=True).stdout[10:]
                if theirs != later[(p, level)]:
                    failures.append("%s: level %d differs with the switch" % (os.path.basename(p), level))
        if level == 6:
            for p in paths:
                if plain[(p, 6)] != later[(p, 6)]:
                    switched.append(p)
    return failures, switched


def main():
    version = gzip_version()
    if version is None:
        print("SKIP: gzip is not installed; install the Debian package gzip")
        return 0
    if version < (1, 12):
        print("SKIP: gzip %d.%d is older than 1.12, whose deflate this test compares with" % version)
        return 0
    paths = corpus.test_inputs()
    results = corpus.run_parallel(check, corpus.batches(paths))
    failures = [f for fs, _ in results for f in fs]
    switched = sorted((p for _, sw in results for p in sw), key=os.path.getsize)
    for line in failures:
        print("FAIL", line)
    print("%d inputs x %d levels; the switch mattered at level 6 for %d: %s" % (
        len(paths), len(LEVELS), len(switched), " ".join(os.path.basename(p) for p in switched)))
    if not any(in_band(os.path.getsize(p)) for p in switched):
        print("FAIL: no input in the band shows gzip 1.12's later changes; the band is not covered")
        failures.append("band")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
