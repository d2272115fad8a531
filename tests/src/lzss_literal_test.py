"""The game's LZSS decoder reads streams from an independent encoder that
writes literals only (flag 1 and the byte, most significant bit first, then
the zero offset), for both ring sizes, and returns the stream's end."""
import os
import random
import subprocess
import sys
import tempfile

BIN = os.environ.get("MQ_BINARY_DIR", ".")


def encode_literals(data, bits):
    out = bytearray()
    acc = 0
    count = 0

    def put(value, width):
        nonlocal acc, count
        for i in range(width - 1, -1, -1):
            acc = (acc << 1) | ((value >> i) & 1)
            count += 1
            if count == 8:
                out.append(acc)
                acc = 0
                count = 0

    for b in data:
        put(1, 1)
        put(b, 8)
    put(0, 1)
    put(0, bits)
    if count:
        put(0, 8 - count)
    return bytes(out)


class Decoder:
    """Queues decodes for one mq_deflate --list run (a sanitizer build starts
    slowly), then gives each result: (bytes, input used) or (None, reason)."""

    def __init__(self, tmp):
        self.tmp = tmp
        self.lines = []
        self.jobs = []

    def add(self, stream, bits, limit):
        i = len(self.jobs)
        src = os.path.join(self.tmp, "%d.lzss" % i)
        dst = os.path.join(self.tmp, "%d.bin" % i)
        with open(src, "wb") as f:
            f.write(stream)
        self.lines.append("--unlzss %d %d %s %s\n" % (bits, limit, src, dst))
        self.jobs.append(dst)
        return i

    def run(self):
        listing = os.path.join(self.tmp, "list.txt")
        with open(listing, "w") as f:
            f.writelines(self.lines)
        r = subprocess.run([os.path.join(BIN, "mq_deflate"), "--list", listing], capture_output=True, text=True,
                           check=True)
        results = []
        printed = []
        for line in r.stdout.splitlines():
            if line.startswith("== "):
                dst = self.jobs[len(results)]
                if line == "== 0":
                    results.append((open(dst, "rb").read(), int(printed[-1])))
                else:
                    results.append((None, printed[-1] if printed else line))
                printed = []
            else:
                printed.append(line)
        assert len(results) == len(self.jobs), r.stdout
        return results


def main():
    rng = random.Random(151)
    cases = [b"", b"A", b"AB", bytes(range(256)), b"\xff" * 17, rng.randbytes(1000), rng.randbytes(9001),
             b"the quick brown fox " * 50]
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        decoder = Decoder(tmp)
        checks = []
        for data in cases:
            for bits in (10, 13):
                stream = encode_literals(data, bits)
                end = len(stream) + (len(stream) & 1)
                checks.append(("whole", data, bits, end, decoder.add(stream + b"\xa5\x5a\xa5", bits, len(data))))
                # One byte less of room is refused, not cut short.
                if data:
                    checks.append(("room", data, bits, 0, decoder.add(stream, bits, len(data) - 1)))
                # The stream cut before its end marker is refused.
                checks.append(("cut", data, bits, 0, decoder.add(stream[:len(stream) - 2], bits, len(data))))
        results = decoder.run()
        for kind, data, bits, end, job in checks:
            out, info = results[job]
            if kind == "whole" and (out != data or info != end):
                print("FAIL: %d literal bytes, bits %d: %r, %r" % (len(data), bits, info, out and out[:16]))
                failures += 1
            if kind == "room" and (out is not None or "destination's room" not in info):
                print("FAIL: %d bytes into one less: %r" % (len(data), info))
                failures += 1
            if kind == "cut" and (out is not None or "end of its input" not in info):
                print("FAIL: %d bytes, stream cut short: %r" % (len(data), info))
                failures += 1
    print("%d literal streams, %d failures" % (len(cases) * 2, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
