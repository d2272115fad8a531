"""Deterministic corpus for the compressor and LZSS tests and the benchmark.

Inputs from 0 bytes to 2 MB of text, binary records, runs, random bytes,
repeats at far distances and mixtures, with sizes packed around multiples of
32768 and in the band where the window's end is searched (65276 to 65534).

    python3 deflate_corpus.py OUTDIR     writes the corpus (if not there yet)
"""
import os
import random
import struct
import sys
import tempfile

VERSION = 1

WORDS = ("the of and to in is was that for on with as by at from his her it an were are which this be "
         "or has had but not have one new first they been their also after two its who into more other "
         "time would over she can only years most world when some made where many between state during "
         "while under city three being there both these digger crane bulldozer rubble quarry level "
         "demolition tower wall bridge loader truck engine fuel timer bonus score").split()


def gen_text(rng, size):
    out = bytearray()
    while len(out) < size:
        line = []
        for _ in range(rng.randint(3, 14)):
            w = rng.choice(WORDS)
            if rng.random() < 0.1:
                w = w.capitalize()
            line.append(w)
        text = " ".join(line) + rng.choice([".", ",", ";", "", "!"]) + "\n"
        if rng.random() < 0.05:
            text += "\n"
        out += text.encode()
    return bytes(out[:size])


def gen_binary(rng, size):
    out = bytearray()
    x = y = z = 0
    while len(out) < size:
        kind = rng.randrange(4)
        if kind == 0:
            x += rng.randint(-40, 40)
            y += rng.randint(-40, 40)
            z += rng.randint(-8, 8)
            out += struct.pack(">hhhhBBBB", x, y, z, 0, rng.randrange(256), rng.randrange(64), 0x80, 0xFF)
        elif kind == 1:
            out += struct.pack("<IIf", 0x80000000 + rng.randrange(0x40000) * 8, rng.randrange(16),
                               rng.uniform(-100, 100))
        elif kind == 2:
            out += struct.pack(">I", 0xE7000000) + bytes(4) + struct.pack(">II", 0x06000000, rng.randrange(1 << 20) * 8)
        else:
            out += bytes(rng.randrange(256) for _ in range(rng.randint(1, 12)))
    return bytes(out[:size])


def gen_runs(rng, size):
    out = bytearray()
    while len(out) < size:
        n = rng.choice([rng.randint(1, 4), rng.randint(3, 40), rng.randint(100, 400), rng.randint(1, 2000)])
        out += bytes([rng.randrange(256) if rng.random() < 0.7 else 0]) * n
    return bytes(out[:size])


def gen_random(rng, size):
    return rng.randbytes(size)


def gen_zeros(rng, size):
    return bytes(size)


def gen_repeat(rng, size):
    # A random block repeated, with a few bytes changed in each copy: matches
    # at a distance of the block's length, some near the farthest allowed.
    period = rng.choice([1, 2, 3, 7, 255, 258, 259, 4095, 4096, 4097, 32506, 32507, 32500, 20000])
    block = bytearray(rng.randbytes(min(period, max(size, 1))))
    out = bytearray()
    while len(out) < size:
        out += block
        for _ in range(rng.randint(0, 3)):
            block[rng.randrange(len(block))] = rng.randrange(256)
    return bytes(out[:size])


def gen_mixed(rng, size):
    out = bytearray()
    gens = [gen_text, gen_binary, gen_runs, gen_random, gen_repeat]
    while len(out) < size:
        out += rng.choice(gens)(rng, rng.randint(1, 40000))
    return bytes(out[:size])


KINDS = {
    "text": gen_text,
    "binary": gen_binary,
    "runs": gen_runs,
    "random": gen_random,
    "zeros": gen_zeros,
    "repeat": gen_repeat,
    "mixed": gen_mixed,
}
KIND_NAMES = sorted(KINDS)


def plan():
    """(name, kind, size) for every input, in a fixed order."""
    items = []

    def add(kind, size):
        items.append(("%s_%d" % (kind, size), kind, size))

    for size in range(0, 41):
        add(KIND_NAMES[size % len(KIND_NAMES)], size)
        add("text" if size % 2 else "binary", size)
    for size in (50, 64, 100, 257, 258, 259, 300, 1000, 4095, 4096, 4097, 12345):
        add(KIND_NAMES[size % len(KIND_NAMES)], size)
        add("text", size) if KIND_NAMES[size % len(KIND_NAMES)] != "text" else add("binary", size)
    # Around multiples of 32768 (window slides, block and buffer edges).
    rotate = 0
    for k in range(1, 9):
        for d in (-263, -262, -1, 0, 1, 262):
            kinds = ("text", "binary", "mixed", "repeat", "runs", "random")
            add(kinds[rotate % len(kinds)], k * 32768 + d)
            if k <= 2:
                add(kinds[(rotate + 2) % len(kinds)], k * 32768 + d)
            rotate += 1
    # The band where the search reaches the window's end.
    for i, size in enumerate((65276, 65277, 65300, 65350, 65400, 65450, 65500, 65520, 65530, 65533, 65534, 65535)):
        for kind in ("text", "binary", "runs", "repeat", "mixed", "zeros", "random")[i % 3::3]:
            add(kind, size)
    # Later windows that end in the same band.
    for k in range(2, 6):
        for r in (32508, 32600, 32700, 32766):
            kinds = ("text", "binary", "mixed", "repeat")
            add(kinds[(k + r) % len(kinds)], k * 32768 + r)
    for size, kind in ((100000, "text"), (150001, "runs"), (250000, "binary"), (500001, "mixed"),
                       (1000000, "text"), (1500000, "binary"), (2 * 1024 * 1024, "mixed")):
        add(kind, size)
    seen = set()
    unique = []
    for item in items:
        if item[0] not in seen:
            seen.add(item[0])
            unique.append(item)
    return unique


def generate(name, kind, size):
    seed = sum(ord(c) * 31 ** i for i, c in enumerate(name)) & 0xFFFFFFFF
    data = KINDS[kind](random.Random(seed), size)
    assert len(data) == size, name
    return data


def ensure(outdir):
    """Writes the corpus to outdir once; returns the paths in plan order."""
    stamp = os.path.join(outdir, "VERSION")
    entries = plan()
    paths = [os.path.join(outdir, name) for name, _, _ in entries]
    try:
        with open(stamp) as f:
            if f.read().strip() == str(VERSION):
                return paths
        import shutil
        shutil.rmtree(outdir, ignore_errors=True)  # an older corpus
    except OSError:
        pass
    parent = os.path.dirname(os.path.abspath(outdir))
    os.makedirs(parent, exist_ok=True)
    tmp = tempfile.mkdtemp(dir=parent, prefix=".corpus-")
    for name, kind, size in entries:
        with open(os.path.join(tmp, name), "wb") as f:
            f.write(generate(name, kind, size))
    with open(os.path.join(tmp, "VERSION"), "w") as f:
        f.write("%d\n" % VERSION)
    # Another test may have written it meanwhile: keep whichever landed first.
    try:
        os.rename(tmp, outdir)
    except OSError:
        import shutil
        shutil.rmtree(tmp, ignore_errors=True)
        if not os.path.exists(stamp):
            raise
    return paths


def sanitized():
    return os.environ.get("MQ_SANITIZE", "OFF").upper() in ("1", "ON", "TRUE", "YES", "Y")


def test_inputs():
    """The corpus paths the tests use: all of them, or under the sanitizers
    (a slow Debug build) every input up to 300000 bytes, which keeps every
    window-edge and band case and drops the large ones."""
    paths = ensure(corpus_dir())
    if sanitized():
        paths = [p for p in paths if os.path.getsize(p) <= 300000]
    return paths


def run_parallel(fn, items):
    """fn over items on all cores; results in order."""
    from concurrent.futures import ThreadPoolExecutor
    with ThreadPoolExecutor(max_workers=os.cpu_count() or 4) as pool:
        return list(pool.map(fn, items))


def batches(paths, count=32):
    """paths split into about count groups of similar total size."""
    groups = [[] for _ in range(min(count, max(len(paths), 1)))]
    sizes = [0] * len(groups)
    for p in sorted(paths, key=os.path.getsize, reverse=True):
        i = sizes.index(min(sizes))
        groups[i].append(p)
        sizes[i] += os.path.getsize(p) + 4096
    return [g for g in groups if g]


def ours_batch(paths, levels, later=False):
    """deflate_buffer's output for each path at each level, from one run of
    mq_deflate: {(path, level): bytes}."""
    import subprocess
    with tempfile.NamedTemporaryFile(suffix=".out") as out:
        args = [tool("mq_deflate"), "--batch", "".join(str(l) for l in levels)]
        subprocess.run(args + (["--later"] if later else []) + [out.name] + list(paths), check=True)
        blob = out.read()
    result = {}
    pos = 0
    for p in paths:
        for level in levels:
            n = struct.unpack_from("<I", blob, pos)[0]
            result[(p, level)] = blob[pos + 4:pos + 4 + n]
            pos += 4 + n
    return result


def gzip_members(blob, bodies):
    """Walks concatenated gzip members, comparing each one's body (after its
    header) with the expected bodies in order. Returns the index of the first
    that differs, or None."""
    pos = 0
    for i, body in enumerate(bodies):
        if blob[pos:pos + 3] != b"\x1f\x8b\x08":
            return i
        flags = blob[pos + 3]
        pos += 10
        if flags & 4:
            pos += 2 + struct.unpack_from("<H", blob, pos)[0]
        for bit in (8, 16):
            if flags & bit:
                pos = blob.index(b"\0", pos) + 1
        if flags & 2:
            pos += 2
        if blob[pos:pos + len(body)] != body:
            return i
        pos += len(body)
    return None if pos == len(blob) else len(bodies)


def tool(name):
    return os.path.join(os.environ.get("MQ_BINARY_DIR", "."), name)


def corpus_dir():
    return os.path.join(os.environ.get("MQ_BINARY_DIR", "."), "deflate_corpus")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: deflate_corpus.py OUTDIR")
    print(len(ensure(sys.argv[1])))
