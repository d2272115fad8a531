"""Every front-end screen draws what it should, through the real program on
the synthetic image (strict display lists throughout): a picture of each
screen, in the regions its drawing names, holds pixels that neither a
plain clear (black) nor the screen's backdrop can give.

- Fresh loop (PORT_AUTOSTART=3, level 1): the title's pictures; the name
  entry's wheel (grey characters round the middle) and the name box's frame
  quads in the window frame's colours (the builder's vertex colours (32, k,
  128), 5 bits a channel: (33, 0, 132)); the world map's globe and the
  white top of its name band from y 18; the results' player strip (white
  characters on y 199-219; no backdrop has white).
- The name entry: the mode's picture 0 (the builder's red and white
  checks) at half strength from (42, 16) under the wheel.
- Story (the attract cycle, no presses): the portrait over (80, 32)-(240,
  152) and the crew text's white characters on the strip.
- Vehicle select (a saved game choosing level 6): its backdrop over the
  whole screen.
- Level 1's map after its results: globe texels in the face colours round
  the middle, the name band's white top from y 18, the kind-5 vehicle icon
  (the builder's picture colour) at (174, 192); with --model-icons, below
  the globe (y 185 on) only that icon's rectangle changes (the marker, drawn
  as its model too, lies above).
- Promotion (a save with 10 units): "CONGRATULATIONS" at y 20 in the
  gradient's full red (255, 255 - g, 0) over x 60-240, where backdrop 0's
  red stays below 200.
- The promotion's model (the builder's block 0, a box shaded from its
  colour) in the middle while its scale is up; level 9's collectable model
  (the builder's small box of model 150) right of the medal banners within
  (13, 110)-(300, 160), and never on level 1's results (no collectables).
- Level 9 (two collectables found): the results count "2" with its black
  shadow from (280, 140) and its colour from (282, 142): pixels away from
  backdrop 1's ramp (r = x / 10, g = y * 32 / 240, b = 31 - r, 5 bits)
  round there, shown 14 retraces in 20: some pictures hold them, some not;
  its map then draws the found routes 9 -> 51 and 9 -> 31.
"""
import concurrent.futures
import csv
import os
import subprocess
import sys
import unittest

SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "src", "frontend"))
from synthetic_image import SyntheticImageCase  # noqa: E402
from globe_run_test import read_bmp  # noqa: E402
import make_image  # noqa: E402

BINARY_DIR = os.environ.get("MQ_BINARY_DIR", "build")
PROGRAM = os.path.join(BINARY_DIR, "marrowquist")
TOOL = os.path.join(SOURCE_DIR, "tools", "save_tool.py")

TITLE = (0x10, 0x20)
NAME_ENTRY, WORLD_MAP, RESULTS, PROMOTION = 0x40000, 0x4000, 0x8000000, 0x40000000
STORY, VEHICLE_SELECT = 0x1000000000000, 0x20000000


def widen(v):
    return v << 3 | v >> 2


def frame_colour():
    """The name box's quads: the pop-up frame's first vertex colour, 5 bits
    a channel."""
    _x, _y, _z, _f, _s, _t, colour = make_image.vertex(32, 0)
    return tuple(widen(c >> 3) for c in colour[:3])


def near(colour, tolerance):
    return lambda p: max(abs(a - b) for a, b in zip(p, colour)) <= tolerance


def bright(p):
    return min(p) > 200


def grey(p):
    return 180 <= min(p) and max(p) - min(p) <= 24


def lit(p):
    return max(p) > 48


def full_red(p):
    return p[0] > 230 and p[2] < 40


def face_rgb(colour):
    return ((colour >> 11) & 31, (colour >> 6) & 31, (colour >> 1) & 31)


def hue_of(pixel, colours):
    """Whether a lit pixel has the channels on and off of one of colours."""
    if max(pixel) <= 48:
        return False
    on = tuple(c > 48 for c in pixel)
    return any(on == tuple(c > 64 for c in colour) for colour in colours)


def ramp(x, y):
    r, g = x // 10, y * 32 // 240
    return (widen(r), widen(g), widen(31 - r))


def off_ramp(p, x, y):
    return max(abs(a - b) for a, b in zip(p, ramp(x, y))) > 40


def count(picture, region, predicate):
    x0, y0, x1, y1 = region
    _w, _h, rows = picture
    return sum(1 for y in range(y0, y1) for x in range(x0, x1) if predicate(rows[y][x]))


def count_at(picture, region, predicate):
    x0, y0, x1, y1 = region
    _w, _h, rows = picture
    return sum(1 for y in range(y0, y1) for x in range(x0, x1) if predicate(rows[y][x], x, y))


def run(image, folder, tag, frames, env_extra, save=None, args=()):
    """The program on image; returns (process, [(retrace, mode)], {retrace: picture path})."""
    shots = os.path.join(folder, tag)
    os.makedirs(shots, exist_ok=True)
    pace = os.path.join(folder, tag + ".csv")
    env = dict(os.environ, PORT_ROM_ANY="1", PORT_GFX_STRICT="1", PORT_PACE=pace, **env_extra)
    done = subprocess.run([PROGRAM, "--headless", "--deterministic", "--renderer", "sw", "--frames", str(frames),
                           "--save", save or os.path.join(folder, tag + ".eep"), "--screenshot",
                           os.path.join(shots, "s"), image, *args], capture_output=True, text=True, env=env,
                          timeout=600)
    rows = []
    if os.path.exists(pace):
        with open(pace, newline="") as f:
            rows = [(int(r["retraces"]), int(r["mode"], 16)) for r in csv.DictReader(f)]
    pictures = {int(n[1:6]): os.path.join(shots, n) for n in os.listdir(shots)}
    return done, rows, pictures


def in_mode(rows, pictures, modes, skip=0):
    """The pictures taken while one of modes lasted, from `skip` retraces in."""
    spans = []
    for k, (retrace, mode) in enumerate(rows):
        if mode in modes and (k == 0 or rows[k - 1][1] not in modes):
            spans.append([retrace, retrace])
        if mode in modes:
            spans[-1][1] = retrace
    return sorted(n for n in pictures for a, b in spans if a + skip <= n <= b)


class FrontEndScreens(SyntheticImageCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        d = cls.tmp.name
        cls.promotion_save = os.path.join(d, "P.eep")
        subprocess.run(["/usr/bin/python3", TOOL, "make", cls.promotion_save, "--name", "AB", "--level", "1:8:0:0",
                        "--set", "11=10", "--set", "17=1", "--set", "18=6", "--set", "19=62"], check=True,
                       capture_output=True)
        cls.vehicle_save = os.path.join(d, "V.eep")
        subprocess.run(["/usr/bin/python3", TOOL, "make", cls.vehicle_save, "--name", "ANNA"], check=True,
                       capture_output=True)
        script = os.path.join(d, "script")
        with open(script, "w") as f:
            f.write("5 100000 0 0 80\n")
        # The runs are independent: each has its own folder, pace file and save.
        runs = {
            "loop": (2900, dict(PORT_AUTOSTART="3", PORT_LEVEL="1", PORT_SHOT_EVERY="5"), None),
            "promotion": (2700, dict(PORT_AUTOSTART="3", PORT_LEVEL="1", PORT_SHOT_EVERY="5", PORT_SHOT_FROM="1500"),
                          cls.promotion_save),
            "icons": (2900, dict(PORT_AUTOSTART="3", PORT_LEVEL="1", PORT_SHOT_EVERY="5", PORT_SHOT_FROM="2840",
                                 PORT_MODEL_ICONS="1"), None),
            "story": (2200, dict(PORT_SHOT_EVERY="5", PORT_SHOT_FROM="1900"), None),
            "vehicle": (1100, dict(PORT_AUTOSTART="2", PORT_LEVEL="6", PORT_SHOT_EVERY="5", PORT_SHOT_FROM="900"),
                        cls.vehicle_save),
            "level9": (5000, dict(PORT_AUTOSTART="3", PORT_LEVEL="9", PORT_LEVEL_SCRIPT=script, PORT_SHOT_EVERY="1",
                                  PORT_SHOT_FROM="1500"), None),
            "level9map": (2800, dict(PORT_AUTOSTART="3", PORT_LEVEL="9", PORT_LEVEL_SCRIPT=script,
                                     PORT_SHOT_EVERY="10", PORT_SHOT_FROM="2800"), None),
        }
        verbose = {"level9map": ("-v", "-v")}
        with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
            futures = {tag: pool.submit(run, cls.image, d, tag, frames, env, save, verbose.get(tag, ()))
                       for tag, (frames, env, save) in runs.items()}
        for tag, future in futures.items():
            setattr(cls, tag, future.result())

    def test_the_runs_end_cleanly(self):
        for name, (done, rows, _p) in [("loop", self.loop), ("promotion", self.promotion), ("level 9", self.level9),
                                        ("level 9's map", self.level9map),
                                        ("story", self.story), ("vehicle", self.vehicle), ("icons", self.icons)]:
            self.assertEqual(done.returncode, 0, f"{name}: {done.stderr[-2000:]}")
            self.assertTrue(rows, name)

    def test_each_screen_draws_in_its_regions(self):
        rows = [
            # name, run, modes, retraces in, region (x0, y0, x1, y1), predicate, least pixels
            ("title pictures", "loop", TITLE, 10, (0, 0, 320, 240), lit, 1000),
            ("name wheel", "loop", (NAME_ENTRY,), 20, (20, 10, 300, 230), grey, 200),
            ("name box frame", "loop", (NAME_ENTRY,), 20, (60, 140, 260, 200), near(frame_colour(), 10), 40),
            ("map globe", "loop", (WORLD_MAP,), 60, (130, 100, 190, 160), lit, 500),
            ("map name band", "loop", (WORLD_MAP,), 60, (100, 18, 220, 46), bright, 10),
            ("results strip", "loop", (RESULTS,), 40, (0, 199, 320, 220), bright, 40),
            ("promotion title", "promotion", (PROMOTION,), 70, (60, 20, 240, 46), full_red, 40),
            ("story portrait", "story", (STORY,), 90, (80, 32, 240, 152), lit, 2000),
            ("story strip", "story", (STORY,), 90, (0, 199, 320, 220), bright, 40),
            ("vehicle select backdrop", "vehicle", (VEHICLE_SELECT,), 10, (0, 0, 320, 240), lit, 20000),
        ]
        runs = {"loop": self.loop, "promotion": self.promotion, "story": self.story, "vehicle": self.vehicle}
        for name, which, modes, skip, region, predicate, least in rows:
            with self.subTest(name):
                _done, pace, pictures = runs[which]
                shown = in_mode(pace, pictures, modes, skip)
                self.assertTrue(shown, "no picture of the screen")
                best = max(count(read_bmp(pictures[n]), region, predicate) for n in shown[:40])
                self.assertGreaterEqual(best, least)

    def test_the_name_entry_shows_picture_zero_over_its_backdrop(self):
        # Picture 0 (the builder's 8-texel checks, red 0xF801 and white) lies
        # from (42, 16) at alpha 128 once the name window waits: a white
        # check's green stands about 128 above its red neighbour's, where the
        # backdrop alone changes little in 8 pixels.
        _done, pace, pictures = self.loop
        shown = in_mode(pace, pictures, (NAME_ENTRY,), 120)
        self.assertTrue(shown)
        rows = read_bmp(pictures[shown[0]])[2]
        pairs = 0
        for j in range(19):
            for i in range(18):
                y, x = 16 + 8 * j + 4, 42 + 8 * i + 4
                red, white = (rows[y][x], rows[y][x + 8]) if (i + j) % 2 else (rows[y][x + 8], rows[y][x])
                pairs += 100 <= white[1] - red[1] <= 156 and abs(white[0] - red[0]) <= 24
        self.assertGreaterEqual(pairs, 150)

    def test_level_one_map_after_its_results(self):
        _done, pace, pictures = self.loop
        results = max(r for r, m in pace if m == RESULTS)
        shown = [n for n in in_mode(pace, pictures, (WORLD_MAP,), 60) if n > results]
        self.assertTrue(shown)
        kind5 = tuple(widen(c) for c in face_rgb(make_image.map_texture_colour(2 * 5)))
        faces = {tuple(widen(c) for c in face_rgb(colour)) for colour in make_image.GLOBE_FACE_COLOURS}
        pictures_seen = [read_bmp(pictures[n]) for n in shown]
        self.assertTrue(any(count(p, (140, 110, 180, 150), lambda px: hue_of(px, faces)) for p in pictures_seen))
        self.assertTrue(any(count(p, (100, 18, 220, 46), bright) for p in pictures_seen))
        self.assertTrue(any(count(p, (174, 192, 200, 218), near(kind5, 8)) >= 20 for p in pictures_seen))
        _done, _pace, drawn_as_models = self.icons
        changed = []
        for n in shown:
            if n not in drawn_as_models:
                continue
            a, b = read_bmp(pictures[n])[2], read_bmp(drawn_as_models[n])[2]
            changed += [(x, y) for y in range(185, 240) for x in range(320) if a[y][x] != b[y][x]]
        self.assertTrue(changed, "the icon is drawn as its model")
        outside = [(x, y) for x, y in changed if not (166 <= x < 232 and 186 <= y < 226)]
        self.assertEqual(outside, [])

    def test_the_promotion_and_collectable_models_are_drawn(self):
        r, g, b = make_image.FRONT_MODEL_COLOURS[0]

        def promotion_box(p):
            return p[2] <= 24 and p[0] >= 60 and abs(p[1] - p[0] * g / r) <= 25

        _done, pace, pictures = self.promotion
        start = min(n for n, m in pace if m == PROMOTION)
        early = [n for n in in_mode(pace, pictures, (PROMOTION,), 30) if n <= start + 150]
        self.assertTrue(early)
        self.assertGreaterEqual(max(count(read_bmp(pictures[n]), (110, 60, 210, 180), promotion_box) for n in early),
                                2000)
        gold = tuple(widen(c >> 3) for c in make_image.MODEL_BOXES[make_image.COLLECTABLE_MODEL][4][:3])
        region = (230, 130, 280, 160)
        _done, pace, pictures = self.level9
        shown = in_mode(pace, pictures, (RESULTS,), 60)[:40]
        self.assertTrue(any(count(read_bmp(pictures[n]), region, near(gold, 12)) >= 30 for n in shown))
        _done, pace, pictures = self.loop
        shown = in_mode(pace, pictures, (RESULTS,), 60)[:40]
        self.assertTrue(shown)
        self.assertEqual([count(read_bmp(pictures[n]), region, near(gold, 12)) for n in shown], [0] * len(shown))

    def test_level_nine_opens_its_found_routes_on_the_map(self):
        # Both collectables found: the routes 9 -> 51 and 9 -> 31 drawn in the
        # found-route colours (green to yellow) between the sites as the
        # pointer layer last projected them, the camera at rest on site 9.
        done, pace, pictures = self.level9map
        self.assertEqual(done.returncode, 0, done.stderr[-2000:])
        self.assertEqual(pace[-1][1], WORLD_MAP)
        at = {}
        for line in done.stderr.splitlines():
            if line.startswith("ui: map: level "):
                level, _, x, y = line[len("ui: map: level "):].replace(",", "").split()
                at[int(level)] = (float(x), float(y))
        picture = read_bmp(pictures[max(pictures)])

        def route(p):
            return p[0] > 150 and p[1] > 230 and p[2] < 100

        for far in (51, 31):
            with self.subTest(far):
                (x0, y0), (x1, y1) = at[9], at[far]
                for t in (0.3, 0.5, 0.7):
                    x, y = round(x0 + (x1 - x0) * t), round(y0 + (y1 - y0) * t)
                    self.assertTrue(count(picture, (x - 2, y - 2, x + 3, y + 3), route), (t, x, y))

    def test_level_nine_results_blink_the_collectables_count(self):
        _done, pace, pictures = self.level9
        shown = in_mode(pace, pictures, (RESULTS,), 60)
        self.assertTrue(shown)
        counts = [count_at(read_bmp(pictures[n]), (280, 140, 306, 162), off_ramp) for n in shown[:40]]
        self.assertTrue(any(c >= 10 for c in counts), counts)
        self.assertTrue(any(c == 0 for c in counts), counts)


if __name__ == "__main__":
    unittest.main()
