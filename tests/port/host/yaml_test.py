"""The YAML reader against PyYAML's BaseLoader.

Every file of yaml_corpus/ is parsed by mq_yaml_dump and by PyYAML's composer
(BaseLoader): both must give the same tree, the same scalar texts, the same
quoted/plain style and the same starting lines. Plain scalars that PyYAML's
SafeLoader resolves to integers or nulls must read the same through
yaml_get_int and yaml_is_null.

DIFFERENCES lists where this reader parts from full YAML on purpose; each case
checks this reader's own result and that PyYAML's differs.
"""
import json
import os
import subprocess
import sys
import tempfile
import unittest

import yaml

SOURCE = os.environ.get("MQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", ".."))
BINARY = os.environ.get("MQ_BINARY_DIR", os.path.join(SOURCE, "build"))
DUMP = os.path.join(BINARY, "mq_yaml_dump")
CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "yaml_corpus")

INT_TAG = "tag:yaml.org,2002:int"
NULL_TAG = "tag:yaml.org,2002:null"
LIMIT = 1 << 62


def run_dump(path):
    out = subprocess.run([DUMP, path], capture_output=True, check=False)
    text = out.stdout.decode("utf-8", "surrogateescape")
    if out.returncode == 1 and text.startswith("error: "):
        return None, text[len("error: "):].strip()
    if out.returncode != 0:
        raise AssertionError("mq_yaml_dump %s: status %d\n%s" % (path, out.returncode, out.stderr.decode()))
    return json.loads(text), None


def dump_text(text):
    with tempfile.NamedTemporaryFile(suffix=".yaml", delete=False) as f:
        f.write(text.encode("utf-8") if isinstance(text, str) else text)
        path = f.name
    try:
        return run_dump(path)
    finally:
        os.unlink(path)


def ours_shape(node):
    """Our dump as (kind, ...) tuples; a null node is a plain empty scalar."""
    if "null" in node:
        return ("S", 0, "")
    if "s" in node:
        return ("S", node["q"], node["s"])
    if "seq" in node:
        return ("Q", [ours_shape(i) for i in node["seq"]])
    return ("M", [(k, ours_shape(v)) for k, v in node["map"]])


def pyyaml_shape(node):
    if node is None:
        return ("S", 0, "")
    if isinstance(node, yaml.ScalarNode):
        return ("S", 0 if node.style is None else 1, node.value)
    if isinstance(node, yaml.SequenceNode):
        return ("Q", [pyyaml_shape(i) for i in node.value])
    return ("M", [(k.value, pyyaml_shape(v)) for k, v in node.value])


def pyyaml_compose(text):
    return yaml.compose(text, Loader=yaml.BaseLoader)


def pairs(ours, theirs, path="root"):
    """Yields (path, our node, PyYAML node) for every node of both trees."""
    yield path, ours, theirs
    if "seq" in ours:
        for i, (a, b) in enumerate(zip(ours["seq"], theirs.value)):
            yield from pairs(a, b, "%s[%d]" % (path, i))
    elif "map" in ours:
        for (k, a), (_, b) in zip(ours["map"], theirs.value):
            yield from pairs(a, b, "%s.%s" % (path, k))


def safe_int(value):
    """SafeLoader's reading of a plain scalar: an int, None for null, or a str."""
    tag = yaml.SafeLoader.resolve(yaml.SafeLoader, yaml.ScalarNode, value, (True, False))
    if tag == NULL_TAG:
        return None
    if tag == INT_TAG:
        return yaml.SafeLoader.construct_yaml_int(yaml.SafeLoader.__new__(yaml.SafeLoader), yaml.ScalarNode(tag, value))
    return value


class CorpusMatchesPyYaml(unittest.TestCase):
    def test_every_corpus_file(self):
        files = sorted(f for f in os.listdir(CORPUS) if f.endswith(".yaml"))
        self.assertGreater(len(files), 5)
        for name in files:
            path = os.path.join(CORPUS, name)
            with self.subTest(file=name):
                with open(path, "rb") as f:
                    raw = f.read()
                ours, error = run_dump(path)
                self.assertIsNone(error, "%s: %s" % (name, error))
                theirs = pyyaml_compose(raw)
                self.assertEqual(ours_shape(ours), pyyaml_shape(theirs))
                if theirs is None:
                    continue
                for where, a, b in pairs(ours, theirs):
                    if "null" in a or ("s" in a and a["s"] == "" and a["q"] == 0):
                        continue  # PyYAML marks an absent value where the next token begins
                    self.assertEqual(a["l"], b.start_mark.line, "%s: line of %s" % (name, where))
                    if "s" not in a or a["q"]:
                        continue
                    expected = safe_int(a["s"])
                    if isinstance(expected, int) and abs(expected) <= LIMIT:
                        self.assertEqual(a.get("i"), str(expected), "%s: %s = %r" % (name, where, a["s"]))
                    elif isinstance(expected, int):
                        self.assertNotIn("i", a, "%s: %s beyond 2^62" % (name, where))
                    else:
                        self.assertNotIn("i", a, "%s: %s = %r" % (name, where, a["s"]))
                    self.assertEqual("n" in a, expected is None, "%s: null-ness of %s" % (name, where))


# (name, document, this reader's tree as ours_shape gives it, reason)
DIFFERENCES = [
    ("folded scalar with blank lines", "a: >\n\n  x\n  y\n\n  z\n",
     ("M", [("a", ("S", 1, " x y\n\nz\n"))]),
     "folding is one pass over the chomped text: a leading line break before text becomes a space, "
     "and a break next to an empty line stays (YAML drops one break of each run)"),
    ("folded scalar with a more-indented line", "a: >\n  x\n   y\n",
     ("M", [("a", ("S", 1, "x  y\n"))]),
     "the same single folding pass joins more-indented lines too"),
    ("0o17 is an integer", "a: 0o17\n", ("M", [("a", ("S", 0, "0o17"))]),
     "the tree agrees; yaml_get_int reads the YAML 1.2 prefix 0o (15), which YAML 1.1 leaves a string"),
    ("1:20 is a plain string", "a: 1:20\n", ("M", [("a", ("S", 0, "1:20"))]),
     "the tree agrees; YAML 1.1 reads 1:20 as the base-60 integer 80, yaml_get_int refuses it"),
    ("a: b: c", "a: b: c\n", ("M", [("a", ("S", 0, "b: c"))]),
     "a plain scalar takes the rest of its key's line, colons included; YAML refuses a mapping there"),
    ("text after ...", "a: 1\n...\nanything: [at all\n",
     ("M", [("a", ("S", 0, "1"))]),
     "the document ends at '...' and the rest of the text is ignored; YAML reads the next document"),
    ("tab before a comment", "a: 1\n\t# comment\nb: 2\n",
     ("M", [("a", ("S", 0, "1")), ("b", ("S", 0, "2"))]),
     "tabs before a comment are allowed in the indentation; YAML refuses a tab there"),
    ("\\x escape above 0x7F", 'a: "\\xE9"\n', ("M", [("a", ("S", 1, "\udce9"))]),
     "\\x gives that one byte (0xE9, not UTF-8 on its own); YAML gives the code point U+00E9"),
    ("plain scalar on two lines", "a: b\n  c\n", None,
     "plain scalars never continue on the next line (an error here); YAML joins them to 'b c'"),
    ("integer beyond 2^62", "a: 4611686018427387905\n", ("M", [("a", ("S", 0, "4611686018427387905"))]),
     "the tree agrees; yaml_get_int refuses magnitudes above 2^62"),
    ("CR-only line ends", "a: 1\rb: 2\r", ("M", [("a", ("S", 0, "1\rb: 2"))]),
     "only LF ends a line (a CR before it is dropped); a lone CR is text here, a line end in YAML"),
    ("a final block scalar without a line end", "a: |\n  x", ("M", [("a", ("S", 1, "x\n"))]),
     "a block scalar's last line ends with a line break even at the end of the file; YAML adds none there"),
    ("|+ over blank lines only", "a: |+\n\n\n", ("M", [("a", ("S", 1, ""))]),
     "keep chomping keeps the breaks after the last text line; with no text line the value is empty here, "
     "YAML keeps the blank lines' breaks"),
    ("a bare ...", "...\n", ("S", 0, "..."),
     "'...' before any content is a plain scalar here; YAML ends an empty document there"),
    ("? : 5", "? : 5\n", ("M", [("?", ("S", 0, "5"))]),
     "complex keys are not supported: '?' is an ordinary plain key; YAML starts an explicit key"),
    (": v", ": v\n", ("M", [("", ("S", 0, "v"))]),
     "a colon opening the line gives the empty key; YAML refuses a value without a key there"),
    ("empty flow items", "a: [1, , 2]\n", ("M", [("a", ("Q", [("S", 0, "1"), ("S", 0, ""), ("S", 0, "2")]))]),
     "an empty flow item is a null here; YAML refuses it"),
    ("a %YAML directive", "%YAML 1.1\n---\na: 1\n", None,
     "directives are not supported and are refused with their own message; YAML reads them"),
    ("a tab after a sequence's dash", "-\tx\n", ("Q", [("S", 0, "x")]),
     "a tab separates an item's dash from its value as a space does; PyYAML refuses a tab there"),
    ("a tab after a key's colon", "a:\t1\n", ("M", [("a", ("S", 0, "1"))]),
     "a tab separates a key's colon from its value as a space does; PyYAML refuses a tab there"),
    ("invalid UTF-8", b"a: \xff\xfe\n", ("M", [("a", ("S", 0, "\udcff\udcfe"))]),
     "bytes are taken as they stand, never checked as UTF-8; YAML refuses an invalid sequence"),
    ("the \\0 escape", 'a: "x\\0y"\n', None,
     "refused (line 1): a node's text ends at a NUL byte, so the value would be cut; YAML gives U+0000"),
    ("the \\x00 escape", 'a: "x\\x00y"\n', None,
     "refused like \\0; YAML gives U+0000"),
]


class DeliberateDifferences(unittest.TestCase):
    def test_each_difference_gives_this_readers_result(self):
        for name, text, expected, reason in DIFFERENCES:
            with self.subTest(case=name, reason=reason):
                ours, error = dump_text(text)
                if expected is None:
                    self.assertIsNotNone(error)
                    continue
                self.assertIsNone(error)
                shape = ours_shape(ours)
                self.assertEqual(shape, expected)

    def test_pyyaml_parts_from_each_tree_difference(self):
        for name, text, expected, reason in DIFFERENCES:
            if "the tree agrees" in reason:
                continue
            with self.subTest(case=name):
                try:
                    theirs = pyyaml_shape(pyyaml_compose(text))
                except yaml.YAMLError:
                    continue
                self.assertNotEqual(theirs, expected)

    def test_refusals_name_their_line(self):
        cases = [
            ("a raw NUL byte", b"a: 1\nb: x\0y\n", "line 2: a NUL byte"),
            ("a NUL byte in a comment", b"a: 1\n\n# \0\n", "line 3: a NUL byte"),
            ("the \\0 escape", b'a: 1\nb: "x\\0y"\n', "line 2: the escape \\0: a text can't hold a NUL byte"),
            ("the \\x00 escape", b'b: "x\\x00y"\n', "line 1: the escape \\x00: a text can't hold a NUL byte"),
            ("a %YAML directive", b"# c\n%YAML 1.1\n---\na: 1\n", "line 2: directives (%YAML, %TAG) aren't supported"),
        ]
        for name, text, message in cases:
            with self.subTest(case=name):
                ours, error = dump_text(text)
                self.assertIsNone(ours)
                self.assertEqual(error, message)

    def test_integer_readings_differ_from_yaml_1_1(self):
        # 0o and the capital prefixes 0X, 0B, 0O are read here; YAML 1.1 leaves them strings.
        ours, _ = dump_text("a: 0o17\nb: 1:20\nc: 4611686018427387905\nd: 0X1f\ne: -0B11\nf: 0O17\n")
        values = {k: v.get("i") for k, v in ours["map"]}
        self.assertEqual(values, {"a": "15", "b": None, "c": None, "d": "31", "e": "-3", "f": "15"})
        for word in ("0o17", "0X1f", "-0B11", "0O17"):
            self.assertEqual(safe_int(word), word)
        self.assertEqual(safe_int("1:20"), 80)
        self.assertEqual(safe_int("4611686018427387905"), LIMIT + 1)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
