#!/usr/bin/python3
"""Worked values of one burst of each emitter kind from a known random state.

Each particle draws, in order: the speed jitter (-j..j), the tilt from
straight up (0..spread), the heading (0..359) and the lifetime jitter. Its
velocity is (0, (speed + jitter) / 32, 0) turned about x by the tilt and then
about y by the heading, times 32 and cut toward zero; its lifetime is the
kind's lifetime + the lifetime jitter. Prints one table row per particle:
kind, velocity x, y, z, lifetime.
"""
import math
import struct
import sys


def f32(x):
    return struct.unpack('<f', struct.pack('<f', x))[0]


class Random:
    def __init__(self, state):
        self.state = state

    def range(self, a, b):
        self.state = (self.state * 1103515245 + 12345) & 0xFFFFFFFF
        f = f32(f32(float(self.state & 0x7FFFFFFF)) * f32(2.0 ** -31))
        span = (b - a) & 0xFFFFFFFF
        if span >= 1 << 31:
            span -= 1 << 32
        v = f32(f32(float(a)) + f32(f32(float(span)) * f))
        return math.trunc(v + 0.5)


def burst(seed, count, speed=500, jitter=60, spread=160, lifetime=50, life_jitter=20):
    r = Random(seed)
    rows = []
    for _ in range(count):
        s = (speed + r.range(-jitter, jitter)) / 32.0
        tilt = math.radians(r.range(0, spread))
        heading = math.radians(r.range(0, 359))
        vx = s * math.sin(tilt) * math.sin(heading) * 32
        vy = s * math.cos(tilt) * 32
        vz = s * math.sin(tilt) * math.cos(heading) * 32
        life = lifetime + r.range(-life_jitter, life_jitter)
        rows.append((vx, vy, vz, life))
    return rows


# Speed, speed jitter, spread, lifetime, lifetime jitter by kind. Kinds 1-4
# take the speed jitter 60 and kinds 2-4 the spread 160 of kind 0.
KINDS = [(500, 60, 160, 50, 20), (550, 60, 180, 30, 20), (400, 60, 160, 30, 20), (500, 60, 160, 30, 20),
         (500, 60, 160, 30, 20)]

if __name__ == '__main__':
    seed = int(sys.argv[1], 0) if len(sys.argv) > 1 else 0x2468ACE
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 6
    for kind, (speed, jitter, spread, lifetime, life_jitter) in enumerate(KINDS):
        for row in burst(seed, count, speed, jitter, spread, lifetime, life_jitter):
            # A velocity within 0.01 of a whole number other than 0 could cut
            # either way in single precision: such a row is no fit for a table.
            if any(round(v) != 0 and abs(v - round(v)) < 0.01 for v in row[:3]):
                print('near a whole number:', kind, row, file=sys.stderr)
            print('{%d, %d, %d, %d, %d},' % (kind, math.trunc(row[0]), math.trunc(row[1]), math.trunc(row[2]), row[3]))
