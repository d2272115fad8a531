"""The pack container against archives made by zip and by Python's zipfile.

A fixture folder is zipped in several ways; every member read through
mq_pack_dump must equal the folder's file. Damaged and refused archives are
made by zip, by zipfile, or by patching fields of the published zip format.
"""
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile
import zlib

SOURCE = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", ".."))
BINARY = os.environ.get("MQ_BINARY_DIR", os.path.join(SOURCE, "build"))
DUMP = os.path.join(BINARY, "mq_pack_dump")
MISSING = "is missing (or the zip is damaged there)"

FIXTURE = {
    "pack.yaml": b"format: 1\nversion: us.v11\n",
    "layout.yaml": b"segments:\n- name: a\n",
    "textures/1A2.png": bytes(random.Random(1).randrange(256) for _ in range(3000)),
    "textures/textures.yaml": b"textures: []\n",
    "levels/level 01.yaml": b"# a name with a space\n" * 40,
    "big.bin": b"".join(b"row %06d of a compressible member\n" % i for i in range(6000)),
    "empty.txt": b"",
    "extra/pack.yaml": b"nested: pack\n",
}


def run(args, **kw):
    return subprocess.run(args, capture_output=True, check=False, **kw)


def dump(path, names=()):
    """(pack_is_pack, open error or None, {name: bytes or the missing line})."""
    out = run([DUMP, path, *names])
    lines = out.stdout.decode("utf-8", "surrogateescape").splitlines()
    is_pack = int(lines[0].split(": ")[1])
    if out.returncode == 1:
        return is_pack, lines[1][len("error: "):], {}
    assert out.returncode == 0, out.stderr
    members = {}
    for name, line in zip(names, lines[1:]):
        rest = line[len(name) + 1:]
        if ": " in rest:
            members[name] = rest.split(": ", 1)[1]
            continue
        fields = dict(f.split("=", 1) for f in rest.split(" "))
        data = bytes.fromhex(fields["hex"])
        assert int(fields["size"]) == len(data) and fields["nul"] == "1" and fields["has"] == "1", line
        assert int(fields["crc"], 16) == zlib.crc32(data), line
        members[name] = data
    return is_pack, None, members


def infolist(path):
    with zipfile.ZipFile(path) as z:
        return z.infolist()


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


def patch(path, offset, fmt, *values):
    with open(path, "r+b") as f:
        f.seek(offset)
        f.write(struct.pack(fmt, *values))


def central_records(path):
    """Offsets of each central directory record, with its member name."""
    data = read_file(path)
    end = data.rfind(b"PK\x05\x06")
    count, = struct.unpack_from("<H", data, end + 10)
    at, = struct.unpack_from("<I", data, end + 16)
    out = []
    for _ in range(count):
        n, e, c = struct.unpack_from("<HHH", data, at + 28)
        out.append((at, data[at + 46:at + 46 + n].decode()))
        at += 46 + n + e + c
    return out


class PackTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="mq_pack_")
        self.folder = os.path.join(self.tmp, "mypack")
        for name, data in FIXTURE.items():
            path = os.path.join(self.folder, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        os.makedirs(os.path.join(self.tmp, "other"))
        with open(os.path.join(self.tmp, "other", "readme.txt"), "wb") as f:
            f.write(b"outside the pack\n")

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def path(self, name):
        return os.path.join(self.tmp, name)

    def zip_with(self, name, *args, stdin=None):
        out = run(["zip", *args], cwd=self.tmp, input=stdin)
        self.assertEqual(out.returncode, 0, out.stderr)
        return self.path(name)

    def write(self, name, data):
        path = self.path(name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def python_zip(self, name, members, method=zipfile.ZIP_DEFLATED):
        path = self.path(name)
        with zipfile.ZipFile(path, "w", method) as z:
            for member, data in members:
                z.writestr(member, data)
        return path

    def assert_reads_like_the_folder(self, path):
        names = list(FIXTURE) + ["other/readme.txt", "mypack/pack.yaml", "absent"]
        is_pack, error, members = dump(path, names)
        self.assertEqual((is_pack, error), (1, None))
        for name, data in FIXTURE.items():
            self.assertEqual(members[name], data, name)
        for name in ("other/readme.txt", "mypack/pack.yaml", "absent"):
            self.assertEqual(members[name], "%s %s" % (name, MISSING))

    def test_folder_pack_reads_its_files(self):
        self.assert_reads_like_the_folder(self.folder)
        self.assert_reads_like_the_folder(self.folder + "/")

    def test_zip_archives_read_back_the_folder(self):
        archives = {
            "deflated": self.zip_with("deflated.zip", "-qr", "deflated.zip", "mypack", "other"),
            "stored": self.zip_with("stored.zip", "-0qr", "stored.zip", "mypack", "other"),
            "commented": self.zip_with("commented.zip", "-qr", "-z", "commented.zip", "mypack", "other",
                                       stdin=b"an archive comment\nPK\x05\x06 in it\n"),
        }
        streamed = self.path("streamed.zip")
        with open(streamed, "wb") as f:
            with subprocess.Popen(["zip", "-qr", "-", "mypack", "other"], cwd=self.tmp,
                                  stdout=subprocess.PIPE) as zipper:
                shutil.copyfileobj(zipper.stdout, f)
            self.assertEqual(zipper.returncode, 0)
        archives["streamed"] = streamed
        flags = [i.flag_bits for i in infolist(streamed) if not i.is_dir()]
        self.assertTrue(all(f & 8 for f in flags), "zip - writes data descriptors")
        self.assertTrue(all(i.compress_type == 0 for i in infolist(archives["stored"])))
        for kind, path in archives.items():
            with self.subTest(kind=kind):
                self.assert_reads_like_the_folder(path)

    def test_archive_comment_of_65535_bytes_opens_and_a_longer_one_does_not(self):
        base = self.zip_with("c.zip", "-qr", "c.zip", "mypack")
        data = read_file(base)
        end = data.rfind(b"PK\x05\x06")
        head = data[:end + 20] + struct.pack("<H", 65535)
        for extra, opens in ((65535, True), (65536, True), (65537, False)):
            with self.subTest(comment=extra):
                path = self.write("c%d.zip" % extra, head + b"x" * extra)
                _, error, members = dump(path, ["layout.yaml"])
                if opens:
                    self.assertIsNone(error)
                    self.assertEqual(members["layout.yaml"], FIXTURE["layout.yaml"])
                else:
                    self.assertEqual(error, "%s isn't a zip file" % path)

    def test_refused_archives_give_their_messages(self):
        encrypted = self.zip_with("enc.zip", "-qr", "-e", "-P", "x", "enc.zip", "mypack")
        first = next(i.filename for i in infolist(encrypted) if not i.is_dir())
        zip64 = self.zip_with("z64.zip", "-qr", "-fz", "z64.zip", "mypack")
        climbing = self.python_zip("climb.zip", [("mypack/pack.yaml", b"a: 1\n"), ("mypack/../evil.txt", b"x")])
        absolute = self.python_zip("abs.zip", [("mypack/pack.yaml", b"a: 1\n"), ("/etc/evil.txt", b"x")])
        no_root = self.python_zip("noroot.zip", [("mypack/layout.yaml", b"a: 1\n"), ("mypack/pack.yml", b"")])
        empty = self.python_zip("empty.zip", [])
        broken = self.python_zip("broken.zip", [("pack.yaml", b"a: 1\n")])
        data = read_file(broken)
        patch(broken, data.rfind(b"PK\x05\x06") + 16, "<I", 3)
        junk = self.write("junk.zip", b"PK\x03\x04" + b"\0" * 100)
        tiny = self.write("tiny.zip", b"PK\x03\x04")
        cases = [
            (encrypted, "%s: %s is encrypted" % (encrypted, first)),
            (zip64, "%s: zip64 isn't supported" % zip64),
            (climbing, "%s: the member name mypack/../evil.txt leaves the archive's folder" % climbing),
            (absolute, "%s: the member name /etc/evil.txt leaves the archive's folder" % absolute),
            (no_root, "%s has no pack.yaml" % no_root),
            (empty, "%s has no pack.yaml" % empty),
            (broken, "%s: a broken central directory" % broken),
            (junk, "%s isn't a zip file" % junk),
            (tiny, "%s isn't a zip file" % tiny),
            (self.path("nothing.zip"), "can't read %s" % self.path("nothing.zip")),
            (self.path("other"), "can't read %s" % self.path("other")),
        ]
        for path, message in cases:
            with self.subTest(path=os.path.basename(path)):
                is_pack, error, _ = dump(path)
                self.assertEqual(error, message)
                self.assertEqual(is_pack, 0 if os.path.basename(path) in ("nothing.zip", "other") else 1)

    def test_stated_sizes_beyond_the_cap_or_zip64_markers_are_refused(self):
        for size, message in ((64 << 20, None), ((64 << 20) + 1, "%s: big.bin is larger than 64 MB"),
                              (0xFFFFFFFF, "%s: zip64 isn't supported")):
            with self.subTest(size=size):
                path = self.python_zip("size.zip", [("pack.yaml", b"a: 1\n"), ("big.bin", b"0123456789")],
                                       zipfile.ZIP_STORED)
                at = [a for a, n in central_records(path) if n == "big.bin"][0]
                patch(path, at + 24, "<I", size)
                _, error, members = dump(path, ["big.bin", "pack.yaml"])
                self.assertEqual(error, message % path if message else None)
                if message is None:
                    self.assertEqual(members["big.bin"], "big.bin " + MISSING)
                    self.assertEqual(members["pack.yaml"], b"a: 1\n")

    def test_zip64_markers_in_the_end_record_are_refused(self):
        # The end record without a comment: its total entry count at 10, the
        # central directory's offset at 16.
        for field, form, value in ((10, "<H", 0xFFFF), (16, "<I", 0xFFFFFFFF)):
            with self.subTest(field=field):
                path = self.python_zip("end.zip", [("pack.yaml", b"a: 1\n")], zipfile.ZIP_STORED)
                patch(path, os.path.getsize(path) - 22 + field, form, value)
                _, error, _ = dump(path)
                self.assertEqual(error, "%s: zip64 isn't supported" % path)

    def test_damaged_members_read_as_missing_and_the_rest_stays_readable(self):
        path = self.python_zip("bad.zip", [("pack.yaml", b"a: 1\n"), ("crc.bin", b"checked bytes"),
                                           ("sizes.bin", b"stored bytes"), ("data.bin", b"flipped bytes"),
                                           ("deflated.bin", b"deflated " * 100)], zipfile.ZIP_STORED)
        with zipfile.ZipFile(path, "a", zipfile.ZIP_DEFLATED) as z:
            z.writestr("later.bin", b"still fine")
        records = dict((n, a) for a, n in central_records(path))
        patch(path, records["crc.bin"] + 16, "<I", zlib.crc32(b"checked bytes") ^ 1)
        patch(path, records["sizes.bin"] + 24, "<I", len(b"stored bytes") - 1)
        with zipfile.ZipFile(path) as z:
            info = z.getinfo("data.bin")
        patch(path, info.header_offset + 30 + len("data.bin") + 3, "<B", ord("X"))
        patch(path, records["deflated.bin"] + 10, "<H", 8)
        names = ["crc.bin", "sizes.bin", "data.bin", "deflated.bin", "later.bin", "pack.yaml"]
        _, error, members = dump(path, names)
        self.assertIsNone(error)
        for name in names[:4]:
            self.assertEqual(members[name], "%s %s" % (name, MISSING))
        self.assertEqual(members["later.bin"], b"still fine")
        self.assertEqual(members["pack.yaml"], b"a: 1\n")

    def test_python_archives_with_bzip2_and_backslash_names(self):
        path = self.path("py.zip")
        with zipfile.ZipFile(path, "w") as z:
            z.writestr("pack\\pack.yaml", b"a: 1\n", zipfile.ZIP_STORED)
            z.writestr("pack\\textures\\1A2.png", FIXTURE["textures/1A2.png"], zipfile.ZIP_DEFLATED)
            z.writestr("pack/bz.bin", b"bzip2 member " * 50, zipfile.ZIP_BZIP2)
        self.assertEqual([i.compress_type for i in infolist(path)], [0, 8, 12])
        _, error, members = dump(path, ["pack.yaml", "textures/1A2.png", "bz.bin"])
        self.assertIsNone(error)
        self.assertEqual(members["pack.yaml"], b"a: 1\n")
        self.assertEqual(members["textures/1A2.png"], FIXTURE["textures/1A2.png"])
        self.assertEqual(members["bz.bin"], "bz.bin " + MISSING)
        out = run([DUMP, path, "bz.bin"]).stdout.decode()
        self.assertIn("bz.bin has=1:", out)

    def test_python_force_zip64_member_reads_from_its_plain_central_directory(self):
        path = self.path("f64.zip")
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
            with z.open("pack.yaml", "w", force_zip64=True) as f:
                f.write(b"a: 1\n" * 10)
        _, error, members = dump(path, ["pack.yaml"])
        self.assertIsNone(error)
        self.assertEqual(members["pack.yaml"], b"a: 1\n" * 10)

    def test_root_is_the_shortest_folder_holding_pack_yaml(self):
        path = self.python_zip("roots.zip", [("b/deep/pack.yaml", b"deep\n"), ("b/x.txt", b"bx\n"),
                                             ("a/pack.yaml", b"a\n"), ("c/pack.yaml", b"c\n"),
                                             ("a/x.txt", b"ax\n"), ("ab/pack.yaml", b"ab\n")])
        _, error, members = dump(path, ["pack.yaml", "x.txt", "c/pack.yaml"])
        self.assertIsNone(error)
        self.assertEqual(members["pack.yaml"], b"a\n")
        self.assertEqual(members["x.txt"], b"ax\n")
        self.assertEqual(members["c/pack.yaml"], "c/pack.yaml " + MISSING)

    def test_a_name_running_past_the_end_stops_the_listing(self):
        path = self.python_zip("cut.zip", [("pack.yaml", b"a: 1\n"), ("last.bin", b"x")])
        at = [a for a, n in central_records(path) if n == "last.bin"][0]
        patch(path, at + 28, "<H", 0xFFFF)
        _, error, members = dump(path, ["pack.yaml", "last.bin"])
        self.assertIsNone(error)
        self.assertEqual(members["pack.yaml"], b"a: 1\n")
        self.assertEqual(members["last.bin"], "last.bin " + MISSING)

    def test_folder_member_names_cannot_leave_the_folder(self):
        secret = self.path("other/readme.txt")
        out = run([DUMP, self.folder, "../other/readme.txt", secret, "textures/../pack.yaml", "textures"])
        lines = out.stdout.decode().splitlines()
        self.assertEqual(lines[1:], ["../other/readme.txt has=0: ../other/readme.txt " + MISSING,
                                     "%s has=0: %s %s" % (secret, secret, MISSING),
                                     "textures/../pack.yaml has=0: textures/../pack.yaml " + MISSING,
                                     "textures has=0: textures " + MISSING])
        log = out.stderr.decode()
        for name in ("../other/readme.txt", secret, "textures/../pack.yaml"):
            self.assertIn("pack: the member name %s leaves the pack's folder\n" % name, log)

    def test_folder_members_have_the_zip_limit(self):
        # Sparse files: the limit is checked before a byte is read (the
        # largest member taken is read in the unit tests).
        for size, refused in (((64 << 20) + 1, True), (2000 << 20, True), (4096, False)):
            with self.subTest(size=size):
                folder = self.path("sparse")
                shutil.rmtree(folder, ignore_errors=True)
                os.makedirs(folder)
                with open(os.path.join(folder, "pack.yaml"), "wb") as f:
                    f.write(b"a: 1\n")
                with open(os.path.join(folder, "level.bin"), "wb") as f:
                    f.truncate(size)
                out = run([DUMP, folder, "level.bin", "pack.yaml"], timeout=60)
                lines = out.stdout.decode().splitlines()
                log = out.stderr.decode()
                if refused:
                    self.assertEqual(lines[1], "level.bin has=1: level.bin " + MISSING)
                    self.assertIn("pack: level.bin is larger than 64 MB: refused\n", log)
                else:
                    self.assertTrue(lines[1].startswith("level.bin has=1 size=%d " % size), lines[1][:80])
                    self.assertNotIn("larger than", log)
                self.assertTrue(lines[2].startswith("pack.yaml has=1 size=5 "), lines[2][:80])

    def test_pack_is_pack(self):
        os.makedirs(self.path("plain"))
        rom = self.write("rom.z64", b"\x80\x37\x12\x40" + b"\0" * 60)
        pk5 = self.write("pk5.zip", b"PK\x05\x06" + b"\0" * 18)
        pk1 = self.write("pk1.zip", b"PK\x01\x02")
        for path, expected in ((self.folder, 1), (self.folder + "/", 1), (self.path("plain"), 0), (rom, 0),
                               (pk5, 1), (pk1, 0), (self.path("absent"), 0)):
            with self.subTest(path=os.path.basename(path)):
                self.assertEqual(dump(path)[0], expected)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
