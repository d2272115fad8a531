"""The software renderer end to end: mq_gfx_sw_scene runs the real start-up
and main loop headless and deterministic, a game thread hands a display list
to osSpTaskStartGo (the interpreter and the software renderer draw it), the
VI shows the picture and --screenshot writes it. ImageMagick reads the BMP;
the expected pixels are worked out here from the pipeline's rules."""
import math
import os
import subprocess
import tempfile
import unittest

BINARY_DIR = os.environ.get("MQ_BINARY_DIR", os.getcwd())
SCENE = os.path.join(BINARY_DIR, "mq_gfx_sw_scene")
CONVERT = "/usr/bin/convert"
W, H = 320, 240


def expand(c5):
    """The window's 5-to-8-bit expansion."""
    return tuple((c << 3) | (c >> 2) for c in c5)


def written(rgb):
    """A colour through the 16-bit pixel write: channels truncated, top 5
    bits kept, then shown."""
    return expand(tuple(max(0, min(255, int(c))) >> 3 for c in rgb))


def texel5551(v):
    """A 16-bit RGBA5551 texel as the texel fetch expands it."""
    return tuple(((v >> s) & 31) * 2156535 >> 18 for s in (11, 6, 1)) + ((255 if v & 1 else 0),)


def texture_a(n):
    """Texel n of the scenes' patterned texture (5-bit channels, alpha bit)."""
    return ((n * 7) & 31) << 11 | ((n * 13) & 31) << 6 | ((n * 3) & 31) << 1 | (1 if n % 5 != 4 else 0)


class Picture:
    def __init__(self, path):
        self.path = path
        self.data = subprocess.run([CONVERT, path, "-depth", "8", "rgb:-"], check=True,
                                   capture_output=True).stdout
        assert len(self.data) == W * H * 3, len(self.data)

    def __call__(self, x, y):
        i = 3 * (y * W + x)
        return tuple(self.data[i:i + 3])


class SceneCase(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.env = dict(os.environ)
        for name in ("PORT_SHOT_EVERY", "PORT_SHOT_FROM", "PORT_GFX_STRICT"):
            self.env.pop(name, None)
        self.env["ASAN_OPTIONS"] = "detect_leaks=0"
        self.env["PORT_GFX_STRICT"] = "1"

    def tearDown(self):
        self.folder.cleanup()

    def shoot(self, scene, *options, tag="a"):
        prefix = os.path.join(self.folder.name, "%s-%s-" % (scene, tag))
        result = subprocess.run([SCENE, scene, "--headless", "--deterministic", "--frames", "3",
                                 "--screenshot", prefix, *options],
                                env=self.env, capture_output=True, text=True, timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr)
        return prefix + "00003.bmp"

    def picture(self, scene, *options):
        return Picture(self.shoot(scene, *options))


BLACK = (0, 0, 0)


class Orientation(SceneCase):
    def test_each_corner_marker_lands_in_its_corner(self):
        p = self.picture("corners")
        markers = {
            (0, 0): (255, 0, 0), (W - 10, 0): (0, 255, 0),
            (0, H - 10): (0, 0, 255), (W - 10, H - 10): (255, 255, 0),
        }
        for (x0, y0), colour in markers.items():
            with self.subTest(corner=(x0, y0)):
                for x, y in ((x0, y0), (x0 + 9, y0), (x0, y0 + 9), (x0 + 9, y0 + 9)):
                    self.assertEqual(p(x, y), colour, (x, y))
        self.assertEqual(p(10, 10), BLACK)
        self.assertEqual(p(W - 11, H - 11), BLACK)
        self.assertEqual(p(W // 2, H // 2), BLACK)


def imagemagick_polygon(points):
    """ImageMagick's -draw polygon fills the pixels whose point (x, y) lies
    within half a pixel of the polygon; the renderer fills those whose centre
    (x + 0.5, y + 0.5) lies inside it. The same pixels come from ImageMagick
    for the polygon moved half a pixel up and left and inset by half a pixel
    (each edge moved inward along its normal)."""
    n = len(points)
    twice_area = sum(points[i][0] * points[(i + 1) % n][1] - points[(i + 1) % n][0] * points[i][1]
                     for i in range(n))
    lines = []
    for i in range(n):
        (x0, y0), (x1, y1) = points[i], points[(i + 1) % n]
        dx, dy = x1 - x0, y1 - y0
        length = math.hypot(dx, dy)
        nx, ny = (-dy / length, dx / length) if twice_area > 0 else (dy / length, -dx / length)
        lines.append(((x0 + nx * 0.5 - 0.5, y0 + ny * 0.5 - 0.5), (dx, dy)))
    corners = []
    for i in range(n):
        (p, u), (q, v) = lines[i - 1], lines[i]
        det = -u[0] * v[1] + u[1] * v[0]
        k = (-(q[0] - p[0]) * v[1] + (q[1] - p[1]) * v[0]) / det
        corners.append("%.4f,%.4f" % (p[0] + k * u[0], p[1] + k * u[1]))
    return "polygon " + " ".join(corners)


class Edges(SceneCase):
    def test_flat_triangle_matches_imagemagick_but_for_one_pixel_an_edge_row(self):
        p = self.picture("triangle")
        reference = os.path.join(self.folder.name, "reference.bmp")
        triangle = [(40, 30), (280, 60), (120, 220)]
        subprocess.run([CONVERT, "-size", "%dx%d" % (W, H), "xc:black", "+antialias", "-fill", "white",
                        "-draw", imagemagick_polygon(triangle), "-type", "TrueColor", reference], check=True)
        r = Picture(reference)
        differing = 0
        for y in range(H):
            ours = [p(x, y) for x in range(W)]
            theirs = [r(x, y) == (255, 255, 255) for x in range(W)]
            for x in range(W):
                self.assertIn(ours[x], ((255, 255, 255), BLACK), (x, y))
            differ = [x for x in range(W) if (ours[x] == (255, 255, 255)) != theirs[x]]
            differing += len(differ)
            span = [x for x in range(W) if theirs[x]]
            if not span:
                self.assertLessEqual(len(differ), 1, "row %d differs at %s" % (y, differ))
                continue
            left, right = span[0], span[-1]
            # At most one pixel at each edge: just inside or just outside it.
            self.assertLessEqual(len([x for x in differ if abs(x - left) <= 1]), 1, (y, differ))
            self.assertLessEqual(len([x for x in differ if abs(x - right) <= 1]), 1, (y, differ))
            for x in differ:
                self.assertTrue(abs(x - left) <= 1 or abs(x - right) <= 1,
                                "row %d: pixel %d is off the edges %d, %d" % (y, x, left, right))
        self.assertLess(differing, 2 * (220 - 30))


class Depth(SceneCase):
    def test_nearer_surfaces_win_and_equal_depths_pass(self):
        p = self.picture("depth")
        points = {
            (60, 60): (255, 0, 0),     # red only
            (120, 120): (255, 0, 0),   # red, nearer than green
            (190, 190): (0, 255, 0),   # green only
            (150, 60): (0, 0, 255),    # blue at red's depth, drawn later
            (180, 30): (0, 0, 255),    # blue only
            (10, 10): BLACK,
        }
        for (x, y), colour in points.items():
            self.assertEqual(p(x, y), colour, (x, y))


def sample(filter_name, s, t, fetch):
    """One filtered texel by the sampler's rules on a clamped 4 x 4 tile."""
    def clamp(i):
        return 0 if i < 0 else 3 if i > 3 else i
    i0, j0 = math.floor(s), math.floor(t)
    if filter_name == "point":
        return fetch(clamp(i0), clamp(j0))
    fs = math.floor((s - i0) * 32) / 32
    ft = math.floor((t - j0) * 32) / 32
    t00, t10 = fetch(clamp(i0), clamp(j0)), fetch(clamp(i0 + 1), clamp(j0))
    t01, t11 = fetch(clamp(i0), clamp(j0 + 1)), fetch(clamp(i0 + 1), clamp(j0 + 1))
    out = []
    for k in range(4):
        if filter_name == "bilinear":
            v = (t00[k] * (1 - fs) + t10[k] * fs) * (1 - ft) + (t01[k] * (1 - fs) + t11[k] * fs) * ft
        elif fs + ft < 1:
            v = t00[k] + (t10[k] - t00[k]) * fs + (t01[k] - t00[k]) * ft
        else:
            v = t11[k] + (t01[k] - t11[k]) * (1 - fs) + (t10[k] - t11[k]) * (1 - ft)
        out.append(0 if v < 0 else 255 if v > 255 else int(v + 0.5))
    return tuple(out)


class Filtering(SceneCase):
    def check(self, p, filter_name):
        fetch = lambda i, j: texel5551(texture_a(4 * j + i))
        for y in range(21, 83, 3):
            for x in range(21, 83, 3):
                # The quad maps screen 20..84 to texels 1/64 .. 4 + 1/64.
                s = (x + 0.5 - 20) / 16 + 1 / 64
                t = (y + 0.5 - 20) / 16 + 1 / 64
                expected = written(sample(filter_name, s, t, fetch)[:3])
                self.assertEqual(p(x, y), expected, "%s at (%d, %d)" % (filter_name, x, y))

    def test_point_sampling(self):
        self.check(self.picture("filter-point"), "point")

    def test_three_point_filtering_by_default(self):
        self.check(self.picture("filter-smooth"), "three-point")

    def test_bilinear_filtering_with_the_option(self):
        self.check(self.picture("filter-smooth", "--filter", "bilinear"), "bilinear")

    def test_point_option_samples_point(self):
        self.check(self.picture("filter-smooth", "--filter", "point"), "point")


class Combine(SceneCase):
    def test_two_cycles_mix_the_levels_by_the_lod_fraction(self):
        p = self.picture("lod")
        a = texel5551(25 << 11 | 5 << 6 | 0 << 1 | 1)
        b = texel5551(0 << 11 | 25 << 6 | 10 << 1 | 1)
        lod = 1.501953125  # texels a pixel along x
        level = math.floor(math.log2(lod))
        fraction = math.floor((lod / 2 ** level - 1) * 256) / 256
        lod_fraction = fraction * 255
        prim = (255, 128, 255)
        cycle1 = [(b[k] - a[k]) * lod_fraction / 255 + a[k] for k in range(3)]
        cycle2 = [max(0, min(255, cycle1[k] * prim[k] / 255)) for k in range(3)]
        for x, y in ((5, 5), (40, 10), (10, 40), (50, 50), (60, 3)):
            self.assertEqual(p(x, y), written(cycle2), (x, y))

    def test_translucent_quad_blends_with_memory(self):
        p = self.picture("blend")
        alpha = 128
        def over(memory):
            return [(red * alpha + m * (255 - alpha)) / 255 for red, m in zip((255, 0, 0), memory)]
        self.assertEqual(p(30, 50), written(over((0, 0, 255))))
        self.assertEqual(p(80, 50), written(over((0, 255, 0))))
        self.assertEqual(p(10, 10), expand((0, 0, 31)))
        self.assertEqual(p(110, 50), expand((0, 31, 0)))

    def test_copy_mode_rectangle_copies_texels_one_to_one(self):
        p = self.picture("copy")
        for j in range(8):
            for i in range(8):
                v = texture_a(8 * j + i)
                expected = expand(((v >> 11) & 31, (v >> 6) & 31, (v >> 1) & 31)) if v & 1 else BLACK
                self.assertEqual(p(100 + i, 100 + j), expected, (i, j))
        self.assertEqual(p(108, 100), BLACK)
        self.assertEqual(p(100, 108), BLACK)


class Noise(SceneCase):
    def test_noise_starts_from_its_seed_and_advances_once_a_pixel(self):
        p = self.picture("noise")
        state, values = 0x12345678, []
        for _ in range(3):
            state ^= (state << 13) & 0xFFFFFFFF
            state ^= state >> 17
            state ^= (state << 5) & 0xFFFFFFFF
            values.append(state >> 24)
        for x, v in zip((10, 11, 12), values):
            self.assertEqual(p(x, 10), written((v, v, v)), x)
        self.assertEqual(p(13, 10), BLACK)
        self.assertEqual(p(10, 11), BLACK)


class Determinism(SceneCase):
    def test_two_runs_of_every_scene_give_identical_pictures(self):
        for scene in ("corners", "triangle", "depth", "filter-point", "filter-smooth", "lod", "blend", "copy", "noise"):
            with self.subTest(scene=scene):
                first = self.shoot(scene, tag="one")
                second = self.shoot(scene, tag="two")
                with open(first, "rb") as f, open(second, "rb") as g:
                    self.assertEqual(f.read(), g.read())


if __name__ == "__main__":
    unittest.main()
