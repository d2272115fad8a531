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

LEVELS = range(1, 10)


def gzip_version():
    if not shutil.which("gzip"):
        return None
    out = subprocess.run(["gzip", "--version"], capture_output=True, text=True).stdout
    m = re.match(r"gzip (\d+)\.(\d+)", out)
    return (int(m.group(1)), int(m.group(2))) if m else None


def gzip_body(path, level):
    with open(path, "rb") as f:
        member = subprocess.run(["gzip", "-c", "-n", "-%d" % level], stdin=f, capture_output=True,
                                check=True).stdout
    return member[10:]


def ours(path, level, later):
    args = [corpus.tool("mq_deflate"), "-%d" % level] + (["--later"] if later else []) + [path, "-"]
    return subprocess.run(args, capture_output=True, check=True).stdout


def in_band(size):
    # The last window's end, searched by the classic matcher and not by 1.12.
    return size >= 65276 and 32508 <= size % 32768 <= 32766


def check(path):
    problems = []
    plain_differs = False
    for level in LEVELS:
        theirs = gzip_body(path, level)
        if ours(path, level, True) != theirs:
            problems.append("level %d differs with the switch" % level)
        if level == 6 and ours(path, level, False) != theirs:
            plain_differs = True
    return os.path.basename(path), problems, plain_differs


def main():
    version = gzip_version()
    if version is None:
        print("SKIP: gzip is not installed; install the Debian package gzip")
        return 0
    if version < (1, 12):
        print("SKIP: gzip %d.%d is older than 1.12, whose deflate this test compares with" % version)
        return 0
    paths = corpus.test_inputs()
    results = corpus.run_parallel(check, paths)
    failures = 0
    for name, problems, _ in results:
        for p in problems:
            print("FAIL %s: %s" % (name, p))
            failures += 1
    switched = [name for name, _, differs in results if differs]
    banded = [p for p, (name, _, differs) in zip(paths, results) if differs and in_band(os.path.getsize(p))]
    print("%d inputs x %d levels; the switch mattered for %d: %s" % (
        len(paths), len(LEVELS), len(switched), " ".join(switched)))
    if not banded:
        print("FAIL: no input shows gzip 1.12's later changes; the band is not covered")
        failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
