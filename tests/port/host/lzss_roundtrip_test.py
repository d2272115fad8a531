"""Every corpus input goes through pack_lzss and back through the game's
decoder with rings of 2^10 and 2^13 bytes: the same bytes, an even-length
stream read to its end, and no read of a ring position the stream has not
written (the decoder's ring starts full of garbage and refuses such reads)."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
import deflate_corpus as corpus


def check(paths):
    r = subprocess.run([corpus.tool("mq_deflate"), "--lzss-roundtrip"] + paths, capture_output=True, text=True)
    lines = r.stdout.splitlines()
    if r.returncode not in (0, 1) or len(lines) != len(paths):
        return ["FAIL: mq_deflate exited %d: %s" % (r.returncode, r.stderr.strip())]
    return [line for line in lines if not line.startswith("ok ")]


def main():
    paths = corpus.test_inputs()
    failures = [line for lines in corpus.run_parallel(check, corpus.batches(paths, 16)) for line in lines]
    for line in failures:
        print(line)
    print("%d inputs round-tripped with both ring sizes, %d failures" % (len(paths), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
