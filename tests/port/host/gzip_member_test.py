"""pack_gzip_member writes members that gzip and Python's zlib read back:
the exact header, then the deflate data and trailer; gzip -t passes. A level
outside 1 to 9 stops with the member's name."""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.dirname(__file__))
import deflate_corpus as corpus


def member(path, name, mtime, level, out):
    subprocess.run([corpus.tool("mq_deflate"), "--member", name, str(mtime), "-%d" % level, path, out],
                   check=True)
    with open(out, "rb") as f:
        return f.read()


def params(index):
    return "seg_%d.bin" % index, (0x5F3759DF * (index + 1)) & 0xFFFFFFFF, (1, 6, 9)[index % 3]


def check_batch(args):
    """Writes the members of a batch in one mq_deflate run, then checks each."""
    batch, tmp = args
    listing = os.path.join(tmp, "list_%d.txt" % batch[0][0])
    with open(listing, "w") as f:
        for index, path in batch:
            name, mtime, level = params(index)
            f.write("--member %s %d -%d %s %s\n" % (name, mtime, level, path, os.path.join(tmp, "%d.gz" % index)))
    r = subprocess.run([corpus.tool("mq_deflate"), "--list", listing], capture_output=True, text=True)
    if r.stdout.count("== 0") != len(batch):
        return [("batch", 0, ["mq_deflate --list: %s %s" % (r.stdout[-200:], r.stderr[-200:])])]
    return [check(index, path, tmp) for index, path in batch]


def check(index, path, tmp):
    problems = []
    name, mtime, level = params(index)
    out = os.path.join(tmp, "%d.gz" % index)
    data = open(path, "rb").read()
    raw = open(out, "rb").read()
    header = b"\x1f\x8b\x08\x08" + struct.pack("<I", mtime) + b"\x00\x03" + name.encode() + b"\x00"
    if not raw.startswith(header):
        problems.append("header %s" % raw[:len(header)].hex())
    body = raw[len(header):]
    if body[-8:] != struct.pack("<II", zlib.crc32(data), len(data) & 0xFFFFFFFF):
        problems.append("trailer")
    if zlib.decompress(raw, wbits=31) != data:
        problems.append("Python zlib reads back other bytes")
    if subprocess.run(["gzip", "-dc", out], capture_output=True).stdout != data:
        problems.append("gzip -dc reads back other bytes")
    if subprocess.run(["gzip", "-t", out], capture_output=True).returncode != 0:
        problems.append("gzip -t fails")
    listing = subprocess.run(["gzip", "-l", "-N", "-v", out], capture_output=True, text=True).stdout
    if name not in listing:
        problems.append("gzip -lN does not show the name")
    os.unlink(out)
    return os.path.basename(path), level, problems


def main():
    if not shutil.which("gzip"):
        print("SKIP: gzip is not installed; install the Debian package gzip")
        return 0
    paths = corpus.test_inputs()
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        indexed = list(enumerate(paths))
        batches = [(indexed[i::16], tmp) for i in range(16)]
        results = [r for rs in corpus.run_parallel(check_batch, batches) for r in rs]
        for name, level, problems in results:
            for p in problems:
                print("FAIL %s (level %d): %s" % (name, level, p))
                failures += 1
        # Two members back to back decode as one stream.
        a, b = paths[60], paths[-10]
        both = member(a, "a", 1, 6, os.path.join(tmp, "a.gz")) + member(b, "b", 2, 9, os.path.join(tmp, "b.gz"))
        joined = os.path.join(tmp, "ab.gz")
        with open(joined, "wb") as f:
            f.write(both)
        expect = open(a, "rb").read() + open(b, "rb").read()
        if subprocess.run(["gzip", "-dc", joined], capture_output=True).stdout != expect:
            print("FAIL: two members back to back")
            failures += 1
        for level in (0, 10):
            r = subprocess.run([corpus.tool("mq_deflate"), "--member", "bad_member", "0", "-%d" % level, a,
                                os.path.join(tmp, "bad.gz")], capture_output=True, text=True)
            if r.returncode != 1 or "fatal: pack: bad_member: deflate failed" not in r.stderr:
                print("FAIL: level %d: exit %d, %r" % (level, r.returncode, r.stderr))
                failures += 1
    print("%d members written and read back, %d problems" % (len(paths), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
