"""deflate_buffer at level 6 equals busybox gzip's body and trailer, byte for
byte, on every corpus input."""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
import deflate_corpus as corpus


def busybox_has_gzip():
    if not shutil.which("busybox"):
        return False
    return subprocess.run(["busybox", "gzip", "--help"], capture_output=True).returncode in (0, 1)


def check(path):
    ours = subprocess.run([corpus.tool("mq_deflate"), "-6", path, "-"], capture_output=True, check=True).stdout
    with open(path, "rb") as f:
        member = subprocess.run(["busybox", "gzip", "-c"], stdin=f, capture_output=True, check=True).stdout
    theirs = member[10:]
    if ours == theirs:
        return None
    at = next((i for i in range(min(len(ours), len(theirs))) if ours[i] != theirs[i]), min(len(ours), len(theirs)))
    return "%s: %d bytes against busybox's %d, first difference at %d" % (
        os.path.basename(path), len(ours), len(theirs), at)


def main():
    if not busybox_has_gzip():
        print("SKIP: busybox (with its gzip applet) is not installed; install the Debian package busybox")
        return 0
    paths = corpus.test_inputs()
    failures = [r for r in corpus.run_parallel(check, paths) if r]
    for line in failures:
        print("FAIL", line)
    print("%d inputs, %d differ from busybox gzip" % (len(paths), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
