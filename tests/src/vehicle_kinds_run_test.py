"""Levels 19-22, 27 and 28 of the synthetic image through the program: on
each the driver stands on one vehicle's spot (kinds 1, 3, 5, 13, 14, 15)
and enters it at once; A (the throttle, control method 0) is held in script
frames 5-200, with L as well in frames 80-130, then nothing.

A trace line holds the state its frame's read found, so frame f's update
shows on line f + 1; its sounds carry frame f.
- Speed: every line from entering to frame 260 equals this file's model of
  the kind's five speed bands with the throttle full (traction 4 on the
  ground; a speed above the top band's max is left as it is; the clamp at
  one and a half times the outer bands; friction 1), and z advances by the
  speed along heading 0 (x, y and the headings stay).
- Kind 3's boost, run before the speed step: with L held and fuel above 3
  the fuel drops by 4 and the speed rises by 40 (to at most 400); otherwise
  a speed above 275 drops by 25, one above 250 becomes 250, and the fuel
  refills by 1 up to 100 (it starts at 100). Sound 141 starts on each
  frame a boost follows a frame without one.
- Kind 3's boost flame (effect row 16) is drawn from its 32-bit frames of
  type 5 through the 256-byte palette 1962: entry 100, (31, 20, 3) in 5-bit
  channels at alpha 15 of 16, so over the black beyond the ground the
  pictures of its boosting frames hold that colour less at most one step a
  channel, and the pictures before the first boost hold none of it.
- The engine loop of each kind starts on the frame it is entered (54, 140,
  5, 206, 123, 206); the extra loops of kinds 13, 14 and 15 (13, 84, 118)
  start on the first frame L is held.
- Kind 1: its ammunition box 50 units behind is collected at once (sound
  112, ammunition 10); the first frame with L swings the arm (sound 55) and
  takes one.
- Kind 16 (level 41, its control-method bit set: the stick's y is the
  throttle) with the stick at y 80 from frame 5 and L from frame 25: it
  walks by its bands ((-100, 0, 4), four of (0, 160, 4); traction 4, no
  clamp, friction 3); the first frame with L and a speed above 149 starts
  the charge (byte 161 1, then 2, sound 81), which holds 280 (277 after
  friction); when the run's animation ends the charge stops at 60 and
  walking resumes; the next charge meets model 12 (toughness 1): speed
  halved, its part at 100, 800 points once, byte 161 3, 4, then 0.
- Kind 6 (level 26) stays where it stands at speed 0: A raises the boom
  (loop 111 from the first A frame), the D-pad's left swings (110), L
  strikes (109) and sets byte 161 until the strike ends; Z while it is set
  is refused with sound 43, and once it is clear lets the driver out.
- A ground trigger of owner 6 with its triangle (angle 2048) through kind
  6's spot and a range 1000-3000 that heading 0 lies outside: on level 26,
  whose ground triangle holds the spot, the trigger switches the triangle
  off every frame kind 6 is driven, so its window stays open (0, 4095); on
  level 57, whose ground triangle does not, the triangle stands and every
  frame's window is the wall's half turn, (1024, 3072) or (3072, 1024).
- A wall kind of key 5 across the way: on level 21 it is a wall to kind 5,
  which never passes z 2900 and rebounds from it; on level 22 kind 13 coasts
  across it at z 3500 as if it were not there (the speed model holds to
  frame 330, past the crossing).
- No run is won, lost or ends badly.
"""
import os
import struct
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BINARY_DIR = os.environ.get("MQ_BINARY_DIR", "build")
PROGRAM = os.path.join(BINARY_DIR, "marrowquist")
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))
from synthetic_image import make_synthetic_image  # noqa: E402
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "src"))
from explosives_run_test import digest_frames  # noqa: E402

RETRACES = 2100
A_HELD, L_HELD, CHECKED_TO = (5, 200), (80, 130), 260
CROSSING_LEVEL, CROSSING_CHECKED_TO, CROSSED_Z = 22, 330, 3500 * 32
WALLED_LEVEL, WALL_Z = 21, 2900 * 32
A, L = 0x8000, 0x0020
SCRIPT = "%d %d %x 0 0\n%d %d %x 0 0\n%d %d %x 0 0\n" % (
    A_HELD[0], L_HELD[0] - 1, A, L_HELD[0], L_HELD[1], A | L, L_HELD[1] + 1, A_HELD[1], A)
START = (2048 * 32, 0, 1000 * 32)

# level -> (kind, gear rows, engine loop, extra loop on L or None)
VEHICLES = {
    19: (1, [(-180, 0, 5), (0, 60, 5), (60, 100, 4), (100, 180, 3), (180, 220, 2)], 54, None),
    20: (3, [(-180, 5, 2), (0, 120, 4), (120, 160, 5), (160, 220, 2), (220, 250, 2)], 140, None),
    21: (5, [(-120, 0, 2), (0, 80, 6), (80, 100, 4), (100, 140, 2), (140, 220, 2)], 5, None),
    22: (13, [(-180, 0, 2), (0, 80, 1), (80, 160, 2), (160, 180, 3), (180, 340, 2)], 206, 13),
    27: (14, [(-180, 0, 8), (0, 80, 8), (80, 160, 8), (160, 250, 8), (250, 330, 4)], 123, 84),
    28: (15, [(-180, 0, 2), (0, 280, 4), (280, 300, 5), (300, 310, 3), (310, 320, 2)], 206, 118),
}
BOOST_SOUND, PICKUP_SOUND, SWING_SOUND = 141, 112, 55
BOOST_LEVEL, SHOTS_FROM, SHOT_EVERY = 20, 1300, 2
FLAME_5BIT = (31, 20, 3)

RUNNER_LEVEL, RUNNER_METHOD_BYTE = 41, 241  # byte 241 of record word 240: bit 16
STICK_FROM, RUNNER_L_FROM = 5, 25
RUNNER_SCRIPT = "%d %d 0 0 80\n%d 100000 %x 0 80\n" % (STICK_FROM, RUNNER_L_FROM - 1, RUNNER_L_FROM, L)
RUNNER_ROWS = [(-100, 0, 4)] + [(0, 160, 4)] * 4
RUNNER_FRICTION, RUNNER_HELD, RUNNER_AFTER, BOX_POINTS = 3, 280, 60, 800
CHARGE_SOUND = 81

WRECKER_LEVEL = 26
D_LEFT, Z_BUTTON = 0x0200, 0x2000
BOOM_FROM, SWING_FROM, STRIKE_AT, Z_EARLY, Z_LATE = 5, 41, 61, 100, 420
WRECKER_SCRIPT = "%d %d %x 0 0\n%d %d %x 0 0\n%d %d %x 0 0\n%d %d %x 0 0\n%d %d %x 0 0\n" % (
    BOOM_FROM, SWING_FROM - 1, A, SWING_FROM, STRIKE_AT - 1, D_LEFT, STRIKE_AT, STRIKE_AT, L,
    Z_EARLY, Z_EARLY, Z_BUTTON, Z_LATE, Z_LATE, Z_BUTTON)
BOOM_SOUND, SWING_LOOP, STRIKE_SOUND, REFUSED_SOUND = 111, 110, 109, 43
STANDING_TRIGGER_LEVEL = 57
OPEN_WINDOW, WALL_WINDOWS = (0, 4095), {(1024, 3072), (3072, 1024)}

# Trace columns.
FRAME, KIND, X, Y, Z, HEADING, TRAVEL, SPEED = 0, 1, 3, 4, 5, 6, 7, 8
WINDOW = slice(12, 14)
POINTS, WON, BYTE161, LOST = 14, 16, 19, 20
DESTROYED, DAMAGE = 21, 22


def throttle(speed, rows):
    """The speed step with the stick's y at 80, traction 4."""
    if speed < 0:
        return speed + 20
    if speed > rows[4][1]:
        return speed
    step = next((row[2] for row in rows if row[0] <= speed <= row[1]), 0)
    return speed + 4 * step if step else speed - 6


def boost(speed, fuel, held):
    """Kind 3's boost step: (speed, fuel, boosting)."""
    if held and fuel > 3:
        return (speed + 40 if speed < 400 else 400), fuel - 4, True
    if speed > 275:
        speed -= 25
    elif speed > 250:
        speed = 250
    return speed, min(fuel + 1, 100), False


def model(kind, rows, frames):
    """(frame, speed, z) after each update of frames, and kind 3's boost
    starts."""
    speed, fuel, z, boosting = 0, 100, START[2], False
    low, high = rows[0][0] + (rows[0][0] >> 1), rows[4][1] + (rows[4][1] >> 1)
    out, starts = [], []
    for f in frames:
        if kind == 3:
            speed, fuel, now = boost(speed, fuel, L_HELD[0] <= f <= L_HELD[1])
            if now and not boosting:
                starts.append(f)
            boosting = now
        if A_HELD[0] <= f <= A_HELD[1]:
            speed = throttle(speed, rows)
        speed = max(low, min(high, speed))
        speed = max(speed - 1, 0) if speed >= 0 else min(speed + 1, 0)
        z += speed
        out.append((f, speed, z))
    return out, starts


def widened(v):
    return v << 3 | v >> 2


# The flame's colour as the pictures may show it (BGR), a step less or not.
FLAME_SHOWN = {bytes([widened(b), widened(g), widened(r)])
               for r in (FLAME_5BIT[0] - 1, FLAME_5BIT[0]) for g in (FLAME_5BIT[1] - 1, FLAME_5BIT[1])
               for b in (FLAME_5BIT[2] - 1, FLAME_5BIT[2])}


def flame_pixels(path):
    with open(path, "rb") as f:
        data = f.read()
    pixels = data[struct.unpack_from("<I", data, 10)[0]:]
    return sum(1 for i in range(0, len(pixels) - 2, 3) if pixels[i:i + 3] in FLAME_SHOWN)


def run(folder, level, image, text=SCRIPT, settings=()):
    script = os.path.join(folder, "v%d.script" % level)
    with open(script, "w") as f:
        f.write(text)
    save = os.path.join(folder, "v%d.eep" % level)
    subprocess.run([sys.executable, os.path.join(SOURCE_DIR, "tools", "save_tool.py"), "make", save] +
                   [a for k in settings for a in ("--set", k)], check=True, capture_output=True)
    files = {"PORT_LEVEL_TRACE": "v%d.trace" % level, "PORT_SOUND_TRACE": "v%d.sounds" % level,
             "PORT_DIGEST": "v%d.digest" % level}
    env = dict(os.environ, PORT_ROM_ANY="1", PORT_AUTOSTART="2", PORT_LEVEL=str(level), PORT_LEVEL_SCRIPT=script,
               **{k: os.path.join(folder, v) for k, v in files.items()})
    shots = []
    if level == BOOST_LEVEL:
        env.update(PORT_SHOT_EVERY=str(SHOT_EVERY), PORT_SHOT_FROM=str(SHOTS_FROM),
                   PORT_PACE=os.path.join(folder, "v%d.pace" % level))
        os.makedirs(os.path.join(folder, "p"), exist_ok=True)
        shots = ["--screenshot", os.path.join(folder, "p", "p")]
    done = subprocess.run([os.path.abspath(PROGRAM), "--headless", "--deterministic", "--frames", str(RETRACES),
                           "--save", save] + shots + [image], capture_output=True, text=True, env=env, cwd=folder,
                          timeout=900)
    out = {"result": done}
    for key, path in files.items():
        with open(os.path.join(folder, path)) as f:
            out[key] = f.read()
    out["rows"] = [tuple(int(v) for v in line.split(",")) for line in out["PORT_LEVEL_TRACE"].splitlines()]
    sounds = [tuple(int(v) for v in line.split(",")) for line in out["PORT_SOUND_TRACE"].splitlines()]
    # The level's own sounds: those after the last turn of the frame count.
    start = max([k for k in range(1, len(sounds)) if sounds[k][0] < sounds[k - 1][0]], default=0)
    out["sounds"] = sounds[start:]
    return out


class VehicleKindsRun(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        image = make_synthetic_image(os.path.join(cls.tmp.name, "synthetic.z64"))
        cls.runs = {level: run(cls.tmp.name, level, image) for level in VEHICLES}
        cls.runs[RUNNER_LEVEL] = run(cls.tmp.name, RUNNER_LEVEL, image, RUNNER_SCRIPT,
                                     ["%d=1" % RUNNER_METHOD_BYTE])
        cls.runs[WRECKER_LEVEL] = run(cls.tmp.name, WRECKER_LEVEL, image, WRECKER_SCRIPT)
        cls.runs[STANDING_TRIGGER_LEVEL] = run(cls.tmp.name, STANDING_TRIGGER_LEVEL, image, WRECKER_SCRIPT)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def entered(self, level, kind=None):
        rows = self.runs[level]["rows"]
        kind = VEHICLES[level][0] if kind is None else kind
        return next(k for k, r in enumerate(rows) if r[KIND] == kind)

    def test_each_run_ends_well_and_is_neither_won_nor_lost(self):
        for level, out in self.runs.items():
            self.assertEqual(out["result"].returncode, 0, (level, out["result"].stderr[-2000:]))
            self.assertEqual({(r[WON], r[LOST]) for r in out["rows"]}, {(0, 0)}, level)

    def test_the_drive_follows_the_kinds_speed_bands(self):
        for level, (kind, rows, _engine, _extra) in VEHICLES.items():
            trace = self.runs[level]["rows"]
            e = self.entered(level)
            self.assertLess(trace[e][FRAME], A_HELD[0], level)
            self.assertEqual(trace[e][SPEED], 0, level)
            frames = range(trace[e][FRAME], CROSSING_CHECKED_TO if level == CROSSING_LEVEL else CHECKED_TO)
            expected, _starts = model(kind, rows, frames)
            by_frame = {r[FRAME]: r for r in trace[e:]}
            for f, speed, z in expected:
                row = by_frame[f + 1]
                self.assertEqual((row[KIND], row[X], row[Y], row[Z], row[HEADING], row[TRAVEL], row[SPEED]),
                                 (kind, START[0], 0, z, 0, 0, speed), (level, kind, f))
            # The drive reached the top band's maximum (kind 3: past it).
            self.assertGreaterEqual(max(r[SPEED] for r in trace), rows[4][1] - 1, level)

    def test_the_ground_trigger_switches_its_triangle_off_only_where_its_ground_holds_the_spot(self):
        for level, windows in ((WRECKER_LEVEL, {OPEN_WINDOW}), (STANDING_TRIGGER_LEVEL, WALL_WINDOWS)):
            rows = self.runs[level]["rows"]
            e = self.entered(level, 6)
            driven = [r for r in rows[e + 1:Z_EARLY] if r[KIND] == 6]
            self.assertGreater(len(driven), Z_EARLY - 10, level)
            seen = {tuple(r[WINDOW]) for r in driven}
            self.assertEqual(len(seen), 1, (level, seen))
            self.assertLessEqual(seen, windows, level)

    def test_a_wall_kind_stops_only_its_own_keys(self):
        walled = [r for r in self.runs[WALLED_LEVEL]["rows"] if r[KIND] == 5]
        self.assertLess(max(r[Z] for r in walled), WALL_Z)
        self.assertGreater(max(r[Z] for r in walled), WALL_Z - 40 * 32)
        self.assertLess(min(r[SPEED] for r in walled), 0, "it rebounds")
        crossing = [r for r in self.runs[CROSSING_LEVEL]["rows"] if r[KIND] == 13]
        crossed = next(r for r in crossing if r[Z] > CROSSED_Z)
        self.assertLess(crossed[FRAME], CROSSING_CHECKED_TO)
        self.assertGreater(crossed[FRAME], A_HELD[1])

    def test_kind_3_boosts_past_its_top_band_and_falls_back(self):
        trace = self.runs[20]["rows"]
        top = max(r[SPEED] for r in trace)
        self.assertEqual(top, 374)  # 250 + 125 clamps the boost; friction 1
        _expected, starts = model(3, VEHICLES[20][1], range(trace[self.entered(20)][FRAME], CHECKED_TO))
        self.assertEqual(starts[:3], [L_HELD[0], L_HELD[0] + 29, L_HELD[0] + 34])
        heard = [f for f, s in self.runs[20]["sounds"] if s == BOOST_SOUND]
        self.assertEqual(heard, starts)

    def boost_picture(self, line):
        """The picture after level trace line's read."""
        with open(os.path.join(self.tmp.name, "v%d.pace" % BOOST_LEVEL)) as f:
            pace = [r.split(",") for r in f.read().splitlines()[1:]]
        reads = [int(r[1]) for r in pace if int(r[3], 16) == 0x4]
        n = reads[line] + 2
        return os.path.join(self.tmp.name, "p", "p%05d.bmp" % (n + n % SHOT_EVERY))

    def test_kind_3_shows_its_flame_in_the_palettes_colour_while_boosting(self):
        rows = self.runs[BOOST_LEVEL]["rows"]
        line = {r[FRAME]: k for k, r in enumerate(rows)}
        for frame in range(L_HELD[0] - 8, L_HELD[0]):
            self.assertEqual(flame_pixels(self.boost_picture(line[frame])), 0, frame)
        for frame in range(L_HELD[0] + 4, L_HELD[0] + 24, 4):
            self.assertGreater(flame_pixels(self.boost_picture(line[frame])), 300, frame)

    def test_the_engine_and_extra_loops_start_as_the_kind_says(self):
        for level, (kind, _rows, engine, extra) in VEHICLES.items():
            sounds = self.runs[level]["sounds"]
            entered = self.runs[level]["rows"][self.entered(level)][FRAME] - 1
            self.assertIn((entered, engine), sounds, (level, kind, sounds[:10]))
            if extra is not None:
                self.assertEqual([f for f, s in sounds if s == extra][:1], [L_HELD[0]], (level, kind))
            for other in {54, 140, 5, 123, 13, 84, 118} - {engine, extra}:
                self.assertNotIn(other, [s for _f, s in sounds], (level, kind, other))

    def test_kind_1_collects_its_box_and_swings_on_l(self):
        out = self.runs[19]
        ammunition = {f: int(k["ammo"].split(",")[1]) for f, k in digest_frames(out["PORT_DIGEST"], 19).items()
                      if "ammo" in k}
        entered = out["rows"][self.entered(19)][FRAME] - 1
        self.assertIn((entered, PICKUP_SOUND), out["sounds"])
        swings = [f for f, s in out["sounds"] if s == SWING_SOUND]
        self.assertEqual(swings[:1], [L_HELD[0]])
        self.assertEqual({ammunition[f] for f in range(entered + 2, L_HELD[0] + 1)}, {10})
        self.assertEqual(ammunition[L_HELD[0] + 1], 9)

    def test_kind_16_walks_charges_and_breaks_through(self):
        rows = self.runs[RUNNER_LEVEL]["rows"]
        e = self.entered(RUNNER_LEVEL, 16)
        self.assertLess(rows[e][FRAME], STICK_FROM)
        speed, z = 0, START[2]
        charges, strike = [], None
        for k in range(e + 1, len(rows)):
            row, before = rows[k], rows[k - 1]
            self.assertEqual((row[KIND], row[X], row[Y], row[HEADING], row[TRAVEL]), (16, START[0], 0, 0, 0), k)
            if before[BYTE161] == 0:
                # Walking, the frame with L and a speed above 149 starts the charge; no other does.
                starts = row[FRAME] - 1 >= RUNNER_L_FROM and before[SPEED] > 149
                self.assertEqual(row[BYTE161], 1 if starts else 0, row[FRAME])
                if starts:
                    charges.append(row[FRAME] - 1)
            if row[DAMAGE] and not before[DAMAGE]:
                strike = k
                break
            if before[BYTE161] in (1, 2) and row[BYTE161] == 0:
                # A run that meets nothing stops at 60 and walks on.
                speed = RUNNER_AFTER
            elif before[BYTE161] in (1, 2) and row[BYTE161] in (1, 2):
                speed = RUNNER_HELD
            if row[FRAME] - 1 >= STICK_FROM and speed <= RUNNER_ROWS[4][1]:
                step = next((r[2] for r in RUNNER_ROWS if r[0] <= speed <= r[1]), 0)
                speed = speed + 4 * step if step else speed - 6
            speed = max(speed - RUNNER_FRICTION, 0)
            z += speed
            self.assertEqual((row[Z], row[SPEED]), (z, speed), row[FRAME])
        self.assertEqual(len(charges), 2)
        self.assertIn((charges[0] + 1, CHARGE_SOUND), self.runs[RUNNER_LEVEL]["sounds"])
        self.assertIsNotNone(strike)
        row, before = rows[strike], rows[strike - 1]
        self.assertEqual((row[DAMAGE], row[DESTROYED], row[POINTS] - before[POINTS]), (100, 1, BOX_POINTS))
        self.assertEqual(rows[-1][POINTS], BOX_POINTS)
        self.assertEqual(rows[strike + 1][SPEED], ((before[SPEED] >> 1) + 16) - RUNNER_FRICTION)
        seen = []
        for r in rows[strike + 1:]:
            if not seen or seen[-1] != r[BYTE161]:
                seen.append(r[BYTE161])
        self.assertEqual(seen[:3], [3, 4, 0])

    def test_kind_6_works_in_place_and_holds_the_driver_while_it_strikes(self):
        out = self.runs[WRECKER_LEVEL]
        rows, sounds = out["rows"], out["sounds"]
        e = self.entered(WRECKER_LEVEL, 6)
        out_at = next(k for k in range(e, len(rows)) if rows[k][KIND] == 0)
        for row in rows[e:out_at]:
            self.assertEqual((row[KIND], row[X], row[Y], row[Z], row[HEADING], row[SPEED]),
                             (6, START[0], 0, START[2], 0, 0), row[FRAME])
        first = lambda sound: next((f for f, s in sounds if s == sound), None)  # noqa: E731
        self.assertEqual(first(BOOM_SOUND), BOOM_FROM)
        self.assertEqual(first(SWING_LOOP), SWING_FROM)
        self.assertEqual([f for f, s in sounds if s == STRIKE_SOUND], [STRIKE_AT])
        by_frame = {r[FRAME]: r for r in rows}
        self.assertEqual(by_frame[STRIKE_AT][BYTE161], 0)
        self.assertEqual(by_frame[STRIKE_AT + 1][BYTE161], 1)
        # Z while it strikes is refused; once the strike has ended it lets him out.
        self.assertEqual(by_frame[Z_EARLY + 1][BYTE161], 1)
        self.assertIn((Z_EARLY, REFUSED_SOUND), sounds)
        self.assertEqual(by_frame[Z_EARLY + 1][KIND], 6)
        self.assertEqual(by_frame[Z_LATE][BYTE161], 0)
        self.assertEqual(rows[out_at][FRAME], Z_LATE + 1)


if __name__ == "__main__":
    unittest.main()
