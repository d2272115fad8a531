"""The member tool runs once per member of a pack, so it carries only its
codecs and the fatal path: none of the program's libraries is loaded at its
start-up and none of the program's modules is linked in."""
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from build_tree import BINARY_DIR, SANITIZED  # noqa: E402

TOOL = os.path.join(BINARY_DIR, "mq_deflate")
# The C library's own pieces; anything else came in with the program.
ALLOWED = re.compile(r"^(libc|libm|libmvec|ld-linux-x86-64)\.so\.\d+$")


class DeflateLinks(unittest.TestCase):
    @unittest.skipIf(SANITIZED, "the sanitizer build links its runtime into every program")
    def test_loads_no_library_of_the_program(self):
        dynamic = subprocess.run(["readelf", "-d", TOOL], capture_output=True, text=True, check=True).stdout
        needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic)
        self.assertTrue(needed, dynamic)
        self.assertEqual([n for n in needed if not ALLOWED.match(n)], [], needed)

    def test_links_none_of_the_programs_modules(self):
        symbols = subprocess.run(["nm", "-C", TOOL], capture_output=True, text=True).stdout
        if not symbols:
            self.skipTest("the tool has no symbol table")
        names = set(line.split(None, 2)[-1] for line in symbols.splitlines() if line.strip())
        for name in ("port_main(int, char**)", "audio_close()", "pack_build_rom(char const*, unsigned int*, int*)",
                     "thread_dump()", "rom_error_box(char const*)"):
            self.assertNotIn(name, names)
        self.assertIn("port_fatal(char const*, ...)", names)


if __name__ == "__main__":
    unittest.main()
