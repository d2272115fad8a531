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


def decode(stream, bits, limit, tmp):
    src = os.path.join(tmp, "s.lzss")
    dst = os.path.join(tmp, "d.bin")
    with open(src, "wb") as f:
        f.write(stream)
    r = subprocess.run([os.path.join(BIN, "mq_deflate"), "--unlzss", str(bits), str(limit), src, dst],
                       capture_output=True, text=True)
    if r.returncode != 0:
        return None, r.stderr.strip()
    return open(dst, "rb").read(), int(r.stdout)


def main():
    rng = random.Random(151)
    cases = [b"", b"A", b"AB", bytes(range(256)), b"\xff" * 17, rng.randbytes(1000), rng.randbytes(9001),
             b"the quick brown fox " * 50]
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        for data in cases:
            for bits in (10, 13):
                stream = encode_literals(data, bits)
                end = len(stream) + (len(stream) & 1)
                out, used = decode(stream + b"\xa5\x5a\xa5", bits, len(data), tmp)
                if out != data or used != end:
                    print("FAIL: %d literal bytes, bits %d: %r, %r" % (len(data), bits, used, out and out[:16]))
                    failures += 1
                # One byte less of room is refused, not cut short.
                if data:
                    out, why = decode(stream, bits, len(data) - 1, tmp)
                    if out is not None or "destination's room" not in why:
                        print("FAIL: %d bytes into one less: %r" % (len(data), why))
                        failures += 1
                # The stream cut before its end marker is refused.
                out, why = decode(stream[:len(stream) - 2], bits, len(data), tmp)
                if out is not None or "end of its input" not in why:
                    print("FAIL: %d bytes, stream cut short: %r" % (len(data), why))
                    failures += 1
    print("%d literal streams, %d failures" % (len(cases) * 2, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
