"""A fixed scene through the graphics task, checked against screen vertices
computed here from the 16.16 matrices and the vertices (numpy, float64):
modelview push and pop, a perspective projection, 16 vertices, a lit vertex
set with two lights, back-face culling, a triangle crossing the near plane and
a 3D line. Also checks the opcode counters against a count of the list."""
import math
import os
import struct
import subprocess
import sys
import tempfile

try:
    import numpy as np
except ImportError:
    # Debian's numpy belongs to Debian's interpreter; another python3 may come first on the PATH.
    if os.path.exists("/usr/bin/python3") and os.path.realpath(sys.executable) != os.path.realpath("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    raise

BIN = os.environ.get("MQ_BINARY_DIR", "build")
TOOL = os.path.join(BIN, "mq_gfx_scene")

G_SHADE, G_SMOOTH, G_CULL_BACK, G_LIGHTING = 0x4, 0x200, 0x1000, 0x20000
VIEWPORT = (160.0, 120.0, 511.5, 160.0, 120.0, 511.5)


class Scene:
    def __init__(self):
        self.cmds = []
        self.data = bytearray()

    def put(self, blob):
        while len(self.data) % 8:
            self.data.append(0)
        offset = len(self.data)
        self.data += blob
        return (1 << 24) | offset | 1  # segment 1, odd mark

    def cmd(self, w0, w1=0):
        self.cmds.append((w0, w1))

    def file_bytes(self):
        out = struct.pack("<II", len(self.cmds), len(self.data))
        for w0, w1 in self.cmds:
            out += struct.pack("<QQ", w0, w1)
        return out + bytes(self.data)


def to_fixed(m):
    """Row-major float matrix -> (16.16 ints, split words)."""
    fx = [[int(round(m[i][j] * 65536)) for j in range(4)] for i in range(4)]
    words = [0] * 16
    for i in range(4):
        for j in range(4):
            v = fx[i][j] & 0xFFFFFFFF
            shift = 16 if j % 2 == 0 else 0
            words[2 * i + j // 2] |= (v >> 16) << shift
            words[8 + 2 * i + j // 2] |= (v & 0xFFFF) << shift
    exact = np.array([[((x + 2**31) % 2**32 - 2**31) / 65536.0 for x in row] for row in fx])
    return exact, struct.pack("<16I", *words)


def rot_y(deg):
    c, s = math.cos(math.radians(deg)), math.sin(math.radians(deg))
    return [[c, 0, -s, 0], [0, 1, 0, 0], [s, 0, c, 0], [0, 0, 0, 1]]


def rot_x(deg):
    c, s = math.cos(math.radians(deg)), math.sin(math.radians(deg))
    return [[1, 0, 0, 0], [0, c, s, 0], [0, -s, c, 0], [0, 0, 0, 1]]


def translate(m, x, y, z):
    m = [row[:] for row in m]
    m[3] = [m[3][0] + x, m[3][1] + y, m[3][2] + z, 1]
    return m


def perspective(fovy, aspect, near, far):
    f = 1 / math.tan(math.radians(fovy) / 2)
    return [[f / aspect, 0, 0, 0], [0, f, 0, 0], [0, 0, (near + far) / (near - far), -1],
            [0, 0, 2 * near * far / (near - far), 0]]


class Model:
    """The expected pipeline, written from the description of the task."""

    def __init__(self):
        self.mv = [np.eye(4)]
        self.proj = np.eye(4)
        self.geometry = 0
        self.scale = (0.0, 0.0)
        self.lights = []  # (colour, direction) directional, then ambient
        self.slots = [None] * 16
        self.draws = []  # (polygon of screen vertices, flat)
        self.triangles = 0

    def vertices(self, first, verts):
        combined = self.mv[-1] @ self.proj
        lit = self.geometry & G_LIGHTING
        if lit:
            m3 = self.mv[-1][:3, :3]
            dirs = []
            for colour, d in self.lights[:-1]:
                v = m3 @ (np.array(d, dtype=float) / 127.0)
                n = np.linalg.norm(v)
                dirs.append((colour, v / n if n > 0 else v))
            ambient = self.lights[-1][0]
        for k, (x, y, z, s, t, c) in enumerate(verts[: 16 - first]):
            clip = np.array([x, y, z, 1.0]) @ combined
            if lit:
                n = np.array([b - 256 if b > 127 else b for b in c[:3]], dtype=float)
                if np.linalg.norm(n) > 0:
                    n = n / np.linalg.norm(n)
                col = np.array(ambient, dtype=float)
                for colour, d in dirs:
                    col += max(0.0, float(n @ d)) * np.array(colour, dtype=float)
                rgb = np.minimum(col, 255.0)
            else:
                rgb = np.array(c[:3], dtype=float)
            st = (s * self.scale[0] / 32, t * self.scale[1] / 32)
            self.slots[first + k] = np.concatenate([clip, st, rgb, [c[3]]])

    def flat(self, slot):
        if (self.geometry & G_SHADE) and (self.geometry & G_SMOOTH):
            return None
        if not self.geometry & G_SHADE:
            return [0, 0, 0, 255]
        return list(self.slots[slot][6:10])

    @staticmethod
    def screen(v):
        x, y, z, w = v[:4]
        sx, sy, _, tx, ty, _ = VIEWPORT
        return np.concatenate([[tx + x / w * sx, ty - y / w * sy, z / w * 0.5 + 0.5, w], v[4:]])

    @staticmethod
    def clip(poly, plane):
        d = (lambda v: v[3] - 0.001) if plane == 0 else (lambda v: v[2] + v[3])
        out = []
        for i, p in enumerate(poly):
            q = poly[(i + 1) % len(poly)]
            b, a = d(p), d(q)
            if b >= 0:
                out.append(p)
            if (b < 0) != (a < 0):
                out.append(p + (b / (b - a)) * (q - p))
        return out

    def cull(self, area):
        if (self.geometry & 0x2000) and area < 0:
            return True
        return bool((self.geometry & G_CULL_BACK) and area > 0)

    def triangle(self, a, b, c, flag):
        self.triangles += 1
        flat = self.flat(b if flag == 1 else c if flag == 2 else a)
        vs = [self.slots[i] for i in (a, b, c)]
        later = False
        if self.geometry & 0x3000:
            if all(v[3] > 0 for v in vs):
                p = [(v[0] / v[3], v[1] / v[3]) for v in vs]
                cross = (p[2][1] - p[0][1]) * (p[1][0] - p[0][0]) - (p[2][0] - p[0][0]) * (p[1][1] - p[0][1])
                if self.cull(cross):
                    return
            else:
                later = True
        if any(v[3] - 0.001 < 0 or v[2] + v[3] < 0 for v in vs):
            poly = self.clip(self.clip(vs, 0), 1)
            if len(poly) < 3:
                return
            if later:
                area = sum(poly[i][0] / poly[i][3] * poly[(i + 1) % len(poly)][1] / poly[(i + 1) % len(poly)][3]
                           - poly[i][1] / poly[i][3] * poly[(i + 1) % len(poly)][0] / poly[(i + 1) % len(poly)][3]
                           for i in range(len(poly)))
                if self.cull(area):
                    return
            vs = poly
        self.draws.append(([self.screen(v) for v in vs], flat))

    def line(self, a, b, width, flag):
        self.triangles += 1
        flat = self.flat(b if (flag & 0x7F) == 1 else a)
        e = [self.slots[a].copy(), self.slots[b].copy()]
        for plane in (0, 1):
            d = [(v[3] - 0.001) if plane == 0 else (v[2] + v[3]) for v in e]
            if d[0] < 0 and d[1] < 0:
                return
            if d[0] < 0:
                e[0] = e[0] + d[0] / (d[0] - d[1]) * (e[1] - e[0])
            elif d[1] < 0:
                e[1] = e[1] + d[1] / (d[1] - d[0]) * (e[0] - e[1])
        p = [self.screen(v) for v in e]
        h = (width * 0.5 + 1.5) * 0.5
        dx, dy = p[1][0] - p[0][0], p[1][1] - p[0][1]
        length = math.hypot(dx, dy)
        n = (-dy / length * h, dx / length * h) if length >= 0.0001 else (h, 0.0)
        quad = []
        for end, sign in ((0, 1), (1, 1), (1, -1), (0, -1)):
            v = p[end].copy()
            v[0] += sign * n[0]
            v[1] += sign * n[1]
            quad.append(v)
        self.draws.append((quad, flat))


def build():
    sc, model = Scene(), Model()
    ops = []

    def cmd(w0, w1=0):
        ops.append(w0 >> 24)
        sc.cmd(w0, w1)

    vp = struct.pack("<8h", *[int(v * 4) for v in VIEWPORT[:3]], 0, *[int(v * 4) for v in VIEWPORT[3:]], 0)
    cmd(0x03800000, sc.put(vp))

    proj, blob = to_fixed(perspective(60, 4 / 3, 10, 1000))
    cmd(0x01030000, sc.put(blob))  # projection, load
    model.proj = proj
    base, blob = to_fixed(translate(rot_y(30), 0, -20, -300))
    cmd(0x01020000, sc.put(blob))  # modelview, load
    model.mv = [base]
    cmd(0xBB000001, 0x80008000)  # texture on, scales 0.5
    model.scale = (0.5, 0.5)
    cmd(0xB7000000, G_SHADE | G_SMOOTH)
    model.geometry = G_SHADE | G_SMOOTH

    child, blob = to_fixed(translate(rot_x(20), 15, 5, 0))
    cmd(0x01040000, sc.put(blob))  # push, multiply
    model.mv.append(child @ model.mv[-1])

    verts = []
    for i in range(16):
        a = i * 2 * math.pi / 16
        x, y, z = int(60 * math.cos(a)), int(40 * math.sin(a)), (i % 5) * 12 - 24
        verts.append((x, y, z, i * 64, 1024 - i * 32, (i * 16, 255 - i * 16, 100, 200)))
    vblob = b"".join(struct.pack("<6h4B", x, y, z, 0, s, t, *c) for x, y, z, s, t, c in verts)
    cmd(0x04F00000, sc.put(vblob))
    model.vertices(0, verts)

    tris = [(0, 1, 2, 0), (2, 3, 4, 0), (5, 9, 13, 0), (15, 7, 3, 0), (6, 8, 10, 0), (11, 12, 14, 0)]
    for a, b, c, flag in tris:
        cmd(0xBF000000, flag << 24 | a * 10 << 16 | b * 10 << 8 | c * 10)
        model.triangle(a, b, c, flag)

    cmd(0xB5000000, 2 << 24 | 1 * 10 << 16 | 9 * 10 << 8 | 6)  # line, flat colour off (smooth)
    model.line(1, 9, 6, 2)

    cmd(0xBD000000)  # pop
    model.mv.pop()

    # Culling: a triangle and its mirror; the flat-shaded one is lit by slot c.
    cmd(0xB6000000, G_SMOOTH)
    cmd(0xB7000000, G_CULL_BACK)
    model.geometry = (model.geometry & ~G_SMOOTH) | G_CULL_BACK
    for a, b, c, flag in [(0, 4, 8, 2), (0, 8, 4, 2), (3, 7, 11, 1)]:
        cmd(0xBF000000, flag << 24 | a * 10 << 16 | b * 10 << 8 | c * 10)
        model.triangle(a, b, c, flag)

    # Lights: two directional and the ambient one, then a lit set at slot 4.
    lights = [((200, 120, 40), (0, 127, 0)), ((30, 90, 220), (90, 0, -90)), ((20, 25, 30), (0, 0, 0))]
    cmd(0xBC000002, 0x80000000 + 32 * 3)
    for i, (colour, d) in enumerate(lights):
        blob = struct.pack("<3Bx3Bx3bx4x", *colour, *colour, *d)
        cmd(0x03000000 | (0x86 + 2 * i) << 16, sc.put(blob))
    model.lights = lights
    cmd(0xB6000000, G_CULL_BACK)
    cmd(0xB7000000, G_LIGHTING | G_SMOOTH)
    model.geometry = (model.geometry & ~G_CULL_BACK) | G_LIGHTING | G_SMOOTH
    lit = []
    for i in range(8):
        a = i * 2 * math.pi / 8
        n = (int(100 * math.cos(a)), int(80 * math.sin(a)), int(-60 + 15 * i))
        lit.append((int(50 * math.cos(a)), 30 - i * 6, int(50 * math.sin(a)), i * 32, i * 16,
                    tuple(v & 0xFF for v in n) + (180,)))
    lit.append((0, 0, 0, 0, 0, (0, 0, 0, 99)))  # zero normal: the ambient colour
    lblob = b"".join(struct.pack("<6h4B", x, y, z, 0, s, t, *c) for x, y, z, s, t, c in lit)
    cmd(0x04840000, sc.put(lblob))  # 9 vertices from slot 4
    model.vertices(4, lit)
    for a, b, c in [(4, 5, 6), (6, 7, 8), (8, 9, 10), (10, 11, 12), (4, 8, 12)]:
        cmd(0xBF000000, a * 10 << 16 | b * 10 << 8 | c * 10)
        model.triangle(a, b, c, 0)

    # A triangle crossing the near plane, in eye space: one vertex behind the eye.
    cmd(0xB6000000, G_LIGHTING)
    model.geometry &= ~G_LIGHTING
    eye, blob = to_fixed(np.eye(4).tolist())
    cmd(0x01020000, sc.put(blob))
    model.mv = [eye]
    near = [(-5, -2, -100, 0, 0, (255, 0, 0, 255)), (5, -2, -100, 512, 0, (0, 255, 0, 255)),
            (0, 3, 50, 256, 512, (0, 0, 255, 128))]
    cmd(0x04200000, sc.put(b"".join(struct.pack("<6h4B", x, y, z, 0, s, t, *c) for x, y, z, s, t, c in near)))
    model.vertices(0, near)
    cmd(0xB7000000, G_CULL_BACK)
    model.geometry |= G_CULL_BACK
    for a, b, c in [(0, 1, 2), (1, 0, 2)]:
        cmd(0xBF000000, a * 10 << 16 | b * 10 << 8 | c * 10)
        model.triangle(a, b, c, 0)
    cmd(0xB5000000, 0 << 24 | 0 << 16 | 2 * 10 << 8 | 10)  # a line crossing it too
    model.line(0, 2, 10, 0)

    cmd(0xE9000000)
    cmd(0xB8000000)
    return sc, model, ops


def run_tool(path, mode):
    out = subprocess.run([TOOL, path] + ([mode] if mode else []), check=True, capture_output=True, text=True).stdout
    draws, ops, tris = [], {}, None
    for line in out.splitlines():
        f = line.split()
        if f[0] == "draw":
            draws.append({"kind": int(f[1]), "flat": [float(x) for x in f[4:8]] if f[3] == "1" else None, "v": []})
        elif f[0] == "v":
            draws[-1]["v"].append([float(x) for x in f[1:]])
        elif f[0] == "op":
            ops[int(f[1], 16)] = int(f[2])
        elif f[0] == "tris":
            tris = int(f[1])
    return draws, ops, tris


def close(got, want, what):
    for g, w in zip(got, want):
        if abs(g - w) > 1e-3 + 1e-6 * abs(w):
            raise AssertionError(f"{what}: got {list(got)}, want {list(map(float, want))}")


def main():
    if not os.path.exists(TOOL):
        print(f"missing {TOOL}")
        return 1
    sc, model, ops = build()
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "scene.bin")
        with open(path, "wb") as f:
            f.write(sc.file_bytes())

        draws, counts, tris = run_tool(path, "gl")
        try:
            assert len(draws) == len(model.draws), f"{len(draws)} draws, want {len(model.draws)}"
            assert any(len(p) == 4 for p, _ in model.draws), "no clipped polygon"
            for i, (d, (poly, flat)) in enumerate(zip(draws, model.draws)):
                assert d["kind"] == 4, f"draw {i}: kind {d['kind']}"
                assert len(d["v"]) == len(poly), f"draw {i}: {len(d['v'])} vertices, want {len(poly)}"
                for k, (g, w) in enumerate(zip(d["v"], poly)):
                    close(g, w, f"draw {i} vertex {k}")
                assert (d["flat"] is None) == (flat is None), f"draw {i}: flat {d['flat']} want {flat}"
                if flat is not None:
                    close(d["flat"], flat, f"draw {i} flat colour")
            expected_ops = {}
            for op in ops + [0xBC, 0x06, 0xB8]:  # the tool's three commands around the list
                expected_ops[op] = expected_ops.get(op, 0) + 1
            assert counts == expected_ops, f"opcode counts {counts}, want {expected_ops}"
            assert tris == model.triangles, f"{tris} triangles, want {model.triangles}"
        except AssertionError as e:
            print(f"FAIL (OpenGL entries): {e}")
            failures += 1

        draws, _, _ = run_tool(path, None)
        try:
            fans = [(poly[0], poly[i], poly[i + 1], flat) for poly, flat in model.draws for i in range(1, len(poly) - 1)]
            assert len(draws) == len(fans), f"{len(draws)} software triangles, want {len(fans)}"
            for i, (d, fan) in enumerate(zip(draws, fans)):
                assert d["kind"] == 0, f"triangle {i}: kind {d['kind']}"
                for k in range(3):
                    v = fan[k]
                    q = 1 / v[3]
                    close(d["v"][k], [v[0], v[1], v[2], q] + [x * q for x in v[4:10]], f"triangle {i} vertex {k}")
        except AssertionError as e:
            print(f"FAIL (software entries): {e}")
            failures += 1
    print(f"{len(model.draws)} polygons checked" if not failures else f"{failures} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
