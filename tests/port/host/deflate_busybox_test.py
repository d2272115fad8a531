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


def check(paths):
    ours = corpus.ours_batch(paths, [6])
    failures = []
    # busybox -c writes one member per file, back to back.
    blob = subprocess.run(["busybox", "gzip", "-c"] + paths, capture_output=True, check=True).stdout
    bad = corpus.gzip_members(blob, [ours[(p, 6)] for p in paths])
    if bad is not None:
        # A run over several files keeps its window from one file to the
        # next, which can change the later members: one run per file decides,
        # from the first that differs.
        for p in paths[bad:]:
            with open(p, "rb") as f:
                theirs = subprocess.run(["busybox", "gzip", "-c"], stdin=f, capture_output=True,
                                        check=True).stdout[10:]
            if theirs != ours[(p, 6)]:
                failures.append("%s: %d bytes against busybox's %d" % (
                    os.path.basename(p), len(ours[(p, 6)]), len(theirs)))
    return failures


def main():
    if not busybox_has_gzip():
        print("SKIP: busybox (with its gzip applet) is not installed; install the Debian package busybox")
        return 0
    paths = corpus.test_inputs()
    failures = [f for fs in corpus.run_parallel(check, corpus.batches(paths)) for f in fs]
    for line in failures:
        print("FAIL", line)
    print("%d inputs, %d differ from busybox gzip" % (len(paths), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
