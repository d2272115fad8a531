"""The synthetic world for script tests: one image a test class shares, in a
folder of its own that goes when the class is done."""
import os
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))


def make_synthetic_image(path):
    """Builds the synthetic image at path; returns path."""
    subprocess.run([sys.executable, os.path.join(SOURCE_DIR, "tools", "make_image.py"), path], check=True,
                   capture_output=True)
    return path


class SyntheticImageCase(unittest.TestCase):
    """cls.tmp: the class's folder; cls.image: the synthetic image in it."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.image = make_synthetic_image(os.path.join(cls.tmp.name, "synthetic.z64"))

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()
