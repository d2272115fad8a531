"""The synthesizer's voice chain and reverb against the reference model
(tools/audio_model.py): one voice per case, frames of 736 samples built by
the synthesizer, run by the interpreter (mq_audio_synth) and compared bit
for bit with the model's own lists run by its own interpreter."""
import os
import random
import struct
import subprocess
import sys
import unittest

SOURCE = os.environ.get("MQ_SOURCE_DIR", ".")
BINARY = os.path.join(os.environ.get("MQ_BINARY_DIR", "build"), "mq_audio_synth")
sys.path.insert(0, os.path.join(SOURCE, "tools"))
import audio_model as am  # noqa: E402

HEAP, ROM, OUT = 0x10000000, 0x40000000, 0x50000000
RATE = 16000  # 16 samples are exactly 1000 microseconds
US = 1000000 // RATE  # microseconds a sample, times 16 / 16
SETVOL_OP = 9  # the volume command's opcode


def fbits(x):
    return "%08x" % struct.unpack("<I", struct.pack("<f", x))[0]


def ucode_image():
    rnd = random.Random(3)
    rows = [[rnd.randint(-3000, 30000) for _ in range(4)] for _ in range(64)]
    rows[0], rows[1], rows[32] = [3129, 26285, 3398, -33], [2873, 26262, 3679, -40], [-337, 16480, 16970, -330]
    data = bytearray(2048)
    for r, row in enumerate(rows):
        struct.pack_into(">4h", data, 208 + 8 * r, *row)
    return bytes(data)


UCODE = ucode_image()


class Script:
    def __init__(self, rom, fx=0):
        self.rom, self.fx = rom, fx
        self.waves = []  # (type, base, length, loop, book)
        self.events = []

    def wave(self, kind, base, length, loop=None, book=None):
        self.waves.append((kind, base, length, loop, book))
        return len(self.waves) - 1

    def at(self, time, *words):
        self.events.append((time, words))

    def tool_text(self, frames, samples):
        lines = ["rate %d" % RATE, "fx %d" % self.fx, "ucode " + UCODE.hex(), "rom " + self.rom.hex()]
        for kind, base, length, loop, book in self.waves:
            lp = "-" if loop is None else "%d,%d,%d" % loop[:3]
            st = "-" if loop is None or kind == 1 else struct.pack("<16h", *loop[3]).hex()
            bk = "-" if book is None else "%d,%d" % book[:2]
            co = "-" if book is None else struct.pack("<%dh" % len(book[2]), *book[2]).hex()
            lines.append("wave %d %d %d %s %s %s %s" % (kind, base, length, lp, st, bk, co))
        for time, words in sorted(self.events, key=lambda e: e[0]):
            lines.append("event %d %s" % (time, " ".join(fbits(w) if isinstance(w, float) else str(w) for w in words)))
        lines.append("frames %d %d" % (frames, samples))
        return "\n".join(lines) + "\n"

    def model(self, frames, samples):
        memory = am.Memory([(HEAP, 0x100000), (ROM, len(self.rom) + 4096), (OUT, samples * 4 + 64)])
        memory.write(ROM, self.rom)
        heap = am.Heap(memory, HEAP)
        synth = am.Synth(memory, heap, RATE, lambda address, length: ROM + address, fx=bool(self.fx))
        waves = []
        for kind, base, length, loop, book in self.waves:
            w = am.Wave(kind, base, length, loop, book)
            if book is not None:
                w.book_address = heap.alloc(2 * len(book[2]))
                memory.write_s16(w.book_address, book[2])
            waves.append(w)
        voices = [am.Voice() for _ in range(64)]
        events = sorted(self.events, key=lambda e: e[0])
        state = {"next": 0, "results": ""}

        def handler():
            now = synth.param_time
            while state["next"] < len(events) and events[state["next"]][0] <= now:
                words = events[state["next"]][1]
                state["next"] += 1
                v = voices[words[1]]
                if words[0] == "alloc":
                    state["results"] += str(synth.alloc_voice(v, words[2], words[3]))
                elif words[0] == "start":
                    synth.start(v, waves[words[2]])
                elif words[0] == "startp":
                    synth.start_params(v, waves[words[2]], *words[3:])
                elif words[0] == "vol":
                    synth.set_vol(v, *words[2:])
                elif words[0] == "pan":
                    synth.set_pan(v, words[2])
                elif words[0] == "mix":
                    synth.set_mix(v, words[2])
                elif words[0] == "pitch":
                    synth.set_pitch(v, words[2])
                elif words[0] == "stop":
                    synth.stop(v)
                elif words[0] == "free":
                    synth.free_voice(v)
            if state["next"] == len(events):
                return 1000000000
            return (events[state["next"]][0] - now) * 1000000 // RATE

        synth.add_player(handler)
        u = am.Ucode(memory)
        out = []
        for _ in range(frames):
            listing = synth.frame(OUT, samples)
            u.run(listing, UCODE)
            volumes = "".join(
                listing[i:i + 16][::-1][8:].hex() + listing[i:i + 16][::-1][:8].hex()
                for i in range(0, len(listing), 16) if listing[i + 3] == SETVOL_OP)
            out.append((len(listing) // 16, state["results"] or "-", memory.read(OUT, samples * 4).hex(),
                        volumes or "-"))
        return out

    def tool(self, frames, samples):
        r = subprocess.run([BINARY], input=self.tool_text(frames, samples).encode(), capture_output=True)
        if r.returncode != 0:
            raise AssertionError(r.stderr.decode())
        out = []
        for line in r.stdout.decode().splitlines():
            if line.startswith("frame "):
                _, _k, count, results, data, volumes = line.split(" ")
                out.append((int(count), results, data, volumes))
        return out


def raw_rom(n, seed=1):
    """n big-endian raw samples: a loud sawtooth with noise."""
    rnd = random.Random(seed)
    return struct.pack(">%dh" % n, *[((i * 731) % 40000 - 20000) + rnd.randint(-500, 500) for i in range(n)])


def adpcm_rom(frames, seed=2):
    rnd = random.Random(seed)
    return bytes(rnd.getrandbits(8) & (0x3F if i % 9 == 0 else 0xFF) for i in range(frames * 9))


BOOK = (2, 2, [-1200, -1100, -900, -700, -500, -300, -150, -50,
               3000, 2600, 2100, 1600, 1200, 800, 500, 250,
               -800, -600, -400, -300, -200, -150, -100, -50,
               1800, 1200, 800, 500, 300, 200, 100, 50])
STATE = [(-300 + 37 * i) for i in range(16)]


def cases():
    out = {}
    s = Script(raw_rom(9000))
    w = s.wave(1, 0, 18000)
    s.at(0, "alloc", 0, 5, 1)
    s.at(0, "startp", 0, w, 1.0, 20000, 64, 0, 0)
    out["raw with the unity flag"] = s

    s = Script(raw_rom(3000))
    w = s.wave(1, 6, 4000, (400, 500, -1))
    s.at(0, "alloc", 0, 5, 0)
    s.at(0, "startp", 0, w, 1.5, 25000, 40, 30, 0)
    out["raw at 1.5 with a 100-sample loop"] = s

    s = Script(adpcm_rom(200))
    w = s.wave(0, 0, 200 * 9, (37, 1000, -1, STATE), BOOK)
    s.at(0, "alloc", 0, 5, 0)
    s.at(0, "startp", 0, w, 0.75, 30000, 90, 0, 0)
    out["ADPCM at 0.75 looping for ever"] = s

    s = Script(adpcm_rom(60, 5))
    w = s.wave(0, 0, 60 * 9 + 4, None, BOOK)
    s.at(0, "alloc", 0, 5, 0)
    s.at(0, "startp", 0, w, 1.0, 30000, 64, 0, 0)
    out["ADPCM past its end"] = s

    s = Script(adpcm_rom(70, 6))
    w = s.wave(0, 0, 70 * 9, None, BOOK)
    s.at(0, "alloc", 0, 5, 0)
    s.at(0, "startp", 0, w, 1.3, 30000, 64, 0, 0)
    out["ADPCM past its end mid-frame"] = s

    s = Script(raw_rom(4000, 7))
    w = s.wave(1, 0, 8000, (100, 3900, -1))
    s.at(0, "alloc", 0, 5, 0)
    s.at(0, "startp", 0, w, 1.0, 32000, 20, 10, 1000 * US)
    out["a 1000-sample ramp at pan 20"] = s

    s = Script(raw_rom(4000, 8))
    w = s.wave(1, 0, 8000, (0, 3999, -1))
    s.at(0, "alloc", 0, 5, 0)
    s.at(0, "startp", 0, w, 2.5, 24000, 64, 0, 0)
    out["pitch 2.5"] = s

    # Pitches on each side of the clamp: 1.99993 is cut to 65533 / 32768,
    # 1.99996 itself to 65534 / 32768; 1.99997 and 1.99998 are clamped to
    # 65534 / 32768 (not cut to 65535).
    s = Script(raw_rom(4000, 17))
    w = s.wave(1, 0, 8000, (0, 3999, -1))
    s.at(0, "alloc", 0, 5, 0)
    s.at(0, "startp", 0, w, 1.99993, 24000, 64, 0, 0)
    s.at(736, "pitch", 0, 1.99998)
    s.at(1472, "pitch", 0, 1.99996)
    s.at(2208, "pitch", 0, 1.9999)
    s.at(2944, "pitch", 0, 1.99997)
    out["pitches beside the clamp"] = s

    s = Script(raw_rom(4000, 9))
    w = s.wave(1, 2, 7990, (10, 3000, 3))
    s.at(0, "alloc", 0, 5, 0)
    s.at(0, "startp", 0, w, 1.25, 24000, 64, 0, 0)
    s.at(160, "vol", 0, 9000, 320 * US)
    s.at(160, "pan", 0, 100)
    s.at(480, "pitch", 0, 0.5)
    s.at(640, "mix", 0, 50)
    s.at(2208, "stop", 0)
    s.at(2400, "start", 0, w)
    s.at(4000, "vol", 0, 20000, 0)
    out["updates at a chunk's end, stop and restart"] = s

    s = Script(adpcm_rom(300, 11))
    w = s.wave(0, 9, 290 * 9, (21, 70, 6, STATE), BOOK)
    s.at(0, "alloc", 0, 5, 1)
    s.at(0, "startp", 0, w, 1.0, 30000, 64, 0, 16 * US)
    s.at(736, "pitch", 0, 1.0)
    out["ADPCM with a short loop counted down, unity"] = s
    s = Script(raw_rom(3000, 13) + adpcm_rom(40, 14))
    w = s.wave(1, 0, 6000, (100, 2900, -1))
    bookless = s.wave(0, 6000, 360)
    s.at(0, "alloc", 0, 5, 0)
    s.at(0, "startp", 0, w, -2.0, 20000, 64, 0, 0)
    s.at(1024, "pitch", 0, float("nan"))
    s.at(2048, "pitch", 0, float("inf"))
    s.at(0, "alloc", 1, 5, 0)
    s.at(0, "startp", 1, bookless, 1.0, 20000, 64, 0, 0)
    out["damaged pitches and an ADPCM wave without a book"] = s

    s = Script(raw_rom(4000, 12))
    w = s.wave(1, 0, 8000, (50, 3950, -1))
    for v in range(24):
        s.at(0, "alloc", v, 5, 0)
        s.at(0, "startp", v, w, 0.5 + v / 20.0, 4000 + 500 * v, (v * 5) % 128, v * 3, 0)
    s.at(320, "alloc", 24, 4, 0)
    s.at(320, "alloc", 25, 5, 0)
    s.at(320, "startp", 25, w, 1.7, 30000, 64, 0, 0)
    s.at(1600, "free", 25)
    s.at(1600, "alloc", 26, 5, 0)
    s.at(1600, "startp", 26, w, 0.9, 30000, 10, 0, 0)
    out["24 voices, a refused and a stealing allocation"] = s

    # Ramp 0: the rate is 0x80000000 down and 0x7FFFFFFF up; a fall of the
    # whole range takes several samples, each a full step.
    s = Script(raw_rom(4000, 15))
    w = s.wave(1, 0, 8000, (0, 3999, -1))
    s.at(0, "alloc", 0, 5, 1)
    s.at(0, "startp", 0, w, 1.0, 32767, 0, 0, 0)
    for k, t in enumerate(range(320, 7000, 368)):
        s.at(t, "vol", 0, 32767 if k % 2 else 150 * (k % 5), 0)
    out["zero-ramp falls and rises"] = s

    # Low pitch and an update every 16 samples: pulls of 6 or 7 samples that
    # the current ADPCM frame's rest often holds, so no new frame is read.
    s = Script(adpcm_rom(120, 16))
    w = s.wave(0, 0, 120 * 9, (40, 1500, -1, STATE), BOOK)
    s.at(0, "alloc", 0, 5, 0)
    s.at(0, "startp", 0, w, 0.4, 30000, 64, 0, 0)
    for t in range(16, 2000, 16):
        s.at(t, "pan", 0, 40 + t % 48)
    out["ADPCM at 0.4 split every 16 samples"] = s
    return out


class VoiceChain(unittest.TestCase):
    def test_voices_equal_the_model(self):
        for name, script in cases().items():
            with self.subTest(name):
                got, want = script.tool(10, 736), script.model(10, 736)
                self.assertEqual(len(got), 10)
                for k, (g, m) in enumerate(zip(got, want)):
                    self.assertEqual(g[:2], m[:2], "%s frame %d" % (name, k))
                    self.assertEqual(g[2], m[2], "%s frame %d samples" % (name, k))
                    self.assertEqual(g[3], m[3], "%s frame %d volume commands" % (name, k))
                self.assertNotEqual(set(g[2] for g in got), {"0" * (736 * 8)}, name)

    def test_reverb_impulse_equals_the_model(self):
        rom = struct.pack(">h", 30000) + bytes(20000)
        s = Script(rom, fx=6)
        w = s.wave(1, 0, 2)
        s.at(0, "alloc", 0, 5, 1)
        s.at(0, "startp", 0, w, 1.0, 32767, 64, 100, 0)
        got, want = s.tool(20, 736), s.model(20, 736)
        for k, (g, m) in enumerate(zip(got, want)):
            self.assertEqual(g, m, "frame %d" % k)
        tail = bytes.fromhex(got[19][2])
        self.assertTrue(any(tail), "the reverb still sounds after 20 frames")


if __name__ == "__main__":
    unittest.main()
