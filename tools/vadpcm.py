#!/usr/bin/env python3
"""A VADPCM encoder written from the decoding rule, for the synthetic
image's sample data and the tests.

Decoding (what the encoder aims at): a 9-byte frame holds a header
(scale << 4 | predictor) and 16 signed nibbles x; with the predictor's two
halves c1, c2 (8 coefficients each, Q11) and the previous frame's last two
samples l1, l2, output i of each half of 8 is
    clamp((x[i] << scale << 11 + c1[i] l1 + c2[i] l2 + sum_{j<i} c2[i-1-j] x[j] << scale) >> 11);
the second half starts from the first half's samples 6 and 7.

The book: each predictor is an order-2 linear predictor y[n] = a1 y[n-1] +
a2 y[n-2]; c2 is its response to a unit sample at y[-1], c1 to one at y[-2]
(a VADPCM book lists the older sample's half first). Predictor 0 comes
from the signal's autocorrelation, predictor 1 from its second difference.
Scale and predictor are chosen frame by frame, closed loop: every pair is
tried through the decoder and the one with the least squared error kept.

    python3 tools/vadpcm.py   (prints a self-check)
"""
import math
import struct


def clamp16(v):
    return -32768 if v < -32768 else 32767 if v > 32767 else v


def lpc2(signal):
    """Order-2 predictor coefficients (a1, a2) from the autocorrelation."""
    r = [sum(signal[i] * signal[i - k] for i in range(k, len(signal))) for k in range(3)]
    det = r[0] * r[0] - r[1] * r[1]
    if det == 0:
        return 0.0, 0.0
    a1 = (r[1] * r[0] - r[1] * r[2]) / det
    a2 = (r[0] * r[2] - r[1] * r[1]) / det
    return a1, a2


def predictor_halves(a1, a2):
    """(c1, c2) in Q11: the predictor's 8-sample responses to y[-2] and y[-1]."""
    def response(prev2, prev1):
        out, p2, p1 = [], prev2, prev1
        for _ in range(8):
            y = a1 * p1 + a2 * p2
            out.append(y)
            p2, p1 = p1, y
        return [max(-32768, min(32767, int(round(v * 2048)))) for v in out]
    return response(1.0, 0.0), response(0.0, 1.0)


def make_book(signal):
    """(order, predictors, coefficients) for the signal: two predictors."""
    a1, a2 = lpc2(signal)
    p0 = predictor_halves(a1, a2)
    p1 = predictor_halves(2.0, -1.0) if abs(a1) > 0.5 else predictor_halves(0.0, 0.0)
    coefficients = p0[0] + p0[1] + p1[0] + p1[1]
    return 2, 2, coefficients


def decode_half(xs, c1, c2, l1, l2):
    out = []
    for i in range(8):
        acc = (xs[i] << 11) + c1[i] * l1 + c2[i] * l2 + sum(c2[i - 1 - j] * xs[j] for j in range(i))
        out.append(clamp16(acc >> 11))
    return out


def encode_frame(target, book, last):
    """Best (bytes, decoded) for 16 target samples after last (16 samples)."""
    best = None
    coefficients = book[2]
    for p in range(book[1]):
        c1 = coefficients[16 * p:16 * p + 8]
        c2 = coefficients[16 * p + 8:16 * p + 16]
        for scale in range(13):
            nibbles, decoded = [], []
            l1, l2 = last[14], last[15]
            for half in range(2):
                xs = []
                for i in range(8):
                    pred = c1[i] * l1 + c2[i] * l2 + sum(c2[i - 1 - j] * xs[j] for j in range(i))
                    want = target[8 * half + i] * 2048 - pred
                    n = int(round(want / 2048.0 / (1 << scale)))
                    n = max(-8, min(7, n))
                    # Check the neighbour too: the decoder's shift rounds down.
                    best_n, best_e = n, None
                    for cand in (n - 1, n, n + 1):
                        if -8 <= cand <= 7:
                            y = clamp16(((cand << scale << 11) + pred) >> 11)
                            e = abs(y - target[8 * half + i])
                            if best_e is None or e < best_e:
                                best_n, best_e = cand, e
                    xs.append(best_n << scale)
                    nibbles.append(best_n & 15)
                ys = decode_half(xs, c1, c2, l1, l2)
                decoded += ys
                l1, l2 = ys[6], ys[7]
            err = sum((a - b) ** 2 for a, b in zip(decoded, target))
            if best is None or err < best[0]:
                data = bytes([(scale << 4) | p] + [(nibbles[2 * k] << 4) | nibbles[2 * k + 1] for k in range(8)])
                best = (err, data, decoded)
    return best[1], best[2]


def encode(signal, book=None):
    """(book, data, decoded) for a signal; its length is padded to 16."""
    book = book or make_book(signal)
    padded = list(signal) + [0] * (-len(signal) % 16)
    last = [0] * 16
    data, decoded = bytearray(), []
    for f in range(0, len(padded), 16):
        frame, last = encode_frame(padded[f:f + 16], book, last)
        data += frame
        decoded += last
    return book, bytes(data), decoded


def sine(n, hz, rate=22050, amplitude=20000):
    return [int(round(amplitude * math.sin(2 * math.pi * hz * i / rate))) for i in range(n)]


def snr(reference, decoded):
    noise = sum((a - b) ** 2 for a, b in zip(reference, decoded))
    power = sum(a * a for a in reference)
    return float("inf") if noise == 0 else 10 * math.log10(power / noise)


if __name__ == "__main__":
    signal = sine(1600, 440)
    book, data, decoded = encode(signal)
    print("book", book[:2], "frames", len(data) // 9, "snr %.1f dB" % snr(signal, decoded[:len(signal)]))
    print(struct.pack("<4h", *book[2][:4]).hex())
