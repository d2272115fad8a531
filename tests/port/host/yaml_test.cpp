/*
 * Checks the YAML parser through its C interface: yaml_parse() returns a tree of nodes or, on
 * failure, null with a message that names the line. The tests feed it short documents and look at
 * the tree with yaml_get(), yaml_is_null() and yaml_get_int(). Tables of malformed input and of
 * integer forms fix the exact messages and bounds. A small owner type parses on construction and
 * frees on destruction, so most tests never free a tree themselves.
 */
#include "port/host/yaml.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Owns one parse result. An object must not be copied, since both copies would free the same tree.
// The source may be a temporary that is gone after construction, as in several tests, so the nodes
// can't point into it.
struct Document {
    YamlNode *root = nullptr;
    // Starts as "unset" so that a failed parse that writes no message shows up as a mismatch.
    char error[256] = "unset";
    // The length is passed on its own, so a NUL byte inside the text reaches the parser and
    // doesn't end the input.
    explicit Document(const std::string &text) { root = yaml_parse(text.data(), text.size(), error, sizeof error); }
    ~Document() { yaml_free(root); }
};

struct ErrorCase {
    const char *text;
    const char *message;
};

const ErrorCase kErrorCases[] = {
    {"a: 1\nb: 2\na: 3\n", "line 3: the key 'a' twice"},
    {"a: 1\na:\n\n  x\n", "line 4: the key 'a' twice"},
    {"a: 1\n\tb: 2\n", "line 2: a tab in the indentation"},
    {"a:\n  - x\n \t- y\n", "line 3: a tab in the indentation"},
    {"a: 1\n---\nb: 2\n", "line 2: unexpected text (a second document, or bad indentation)"},
    {"- a\n---\n- b\n", "line 2: unexpected text (a second document, or bad indentation)"},
    {"top\nsecond\n", "line 2: unexpected text (a second document, or bad indentation)"},
    {"a: &anchor 1\n", "line 1: anchors, aliases and tags aren't supported"},
    {"a: 1\nb: *anchor\n", "line 2: anchors, aliases and tags aren't supported"},
    {"- !tag x\n", "line 1: anchors, aliases and tags aren't supported"},
    {"a: [1, !!str 2]\n", "line 1: anchors, aliases and tags aren't supported"},
    {"a: - b\n", "line 1: a block sequence can't start on its key's line"},
    {"a: [1] x\n", "line 1: unexpected text after a value"},
    {"a: 'q' x\n", "line 1: unexpected text after a value"},
    {"- a\n  - b\n", "line 2: this line is indented more than the sequence's items"},
    {"a: 1\nb\n", "line 2: expected 'key: value'"},
    {"a: 1\n'b' c: 2\n", "line 2: expected 'key: value'"},
    {"a: 1\n  b: 2\n", "line 2: this line is indented more than the mapping's keys"},
    {"a: |x\n  text\n", "line 1: unexpected text after a block scalar's indicator"},
    {"a: >-+\n  text\n", "line 1: unexpected text after a block scalar's indicator"},
    {"a: [1,\n  2\n", "line 1: a '[' that isn't closed"},
    {"a: 1\nb: {c: [d]\n", "line 2: a '{' that isn't closed"},
    {"a: [\"x\" y]\n", "line 1: expected ',' or ']'"},
    {"a: {b: [1]\n  c: 2}\n", "line 2: expected ',' or '}'"},
    {"a: \"abc\n", "line 1: a quoted string doesn't end on its line"},
    {"a: 1\nb: 'it''s\n", "line 2: a quoted string doesn't end on its line"},
    {"a: \"\\x4\"\n", "line 1: a bad \\x escape"},
    {"a: \"\\xZZ\"\n", "line 1: a bad \\x escape"},
    {"a: \"abc\\", "line 1: a backslash at the end of a quoted string"},
    {"a: \"\\q\"\n", "line 1: the escape \\q isn't supported"},
    {"a: \"\\u00e9\"\n", "line 1: the escape \\u isn't supported"},
};

TEST(YamlErrors, EachMalformedDocumentGivesItsMessageAndLine)
{
    for (const ErrorCase &c : kErrorCases) {
        Document doc(c.text);
        // A failed parse gives no partial tree; root is null and only the message is left.
        EXPECT_EQ(doc.root, nullptr) << c.text;
        EXPECT_STREQ(doc.error, c.message) << c.text;
    }
}

TEST(YamlErrors, DeepNestingIsRefusedInsteadOfExhaustingTheStack)
{
    // Nesting is limited by depth, not by input size, in flow and block form alike. Each "- " on
    // the one line opens a further sequence inside the last, so 5000 of them pass the limit of
    // 1000 and 900 stay below it.
    Document flow(std::string(100000, '['));
    EXPECT_EQ(flow.root, nullptr);
    EXPECT_STREQ(flow.error, "line 1: nested deeper than 1000 levels");
    std::string dashes;
    for (int i = 0; i < 5000; i++) dashes += "- ";
    Document block(dashes + "x\n");
    EXPECT_EQ(block.root, nullptr);
    EXPECT_STREQ(block.error, "line 1: nested deeper than 1000 levels");
    std::string ok;
    for (int i = 0; i < 900; i++) ok += "- ";
    Document fine(ok + "x\n");
    ASSERT_NE(fine.root, nullptr) << fine.error;
}

TEST(YamlErrors, MessageIsCutToTheCapacityAndZeroCapacityWritesNothing)
{
    const std::string text = "a: 1\na: 2\n";
    char small[10];
    EXPECT_EQ(yaml_parse(text.data(), text.size(), small, sizeof small), nullptr);
    EXPECT_STREQ(small, "line 2: t");
    char untouched[4] = {'x', 'y', 'z', 0};
    // With a capacity of 0 not even the terminator may be written; the buffer must keep its "xyz".
    EXPECT_EQ(yaml_parse(text.data(), text.size(), untouched, 0), nullptr);
    EXPECT_STREQ(untouched, "xyz");
}

TEST(YamlParse, EmptyAndCommentOnlyDocumentsGiveANullRoot)
{
    for (const char *text : {"", "\n\n", "# only\n  # comments\n", "---\n", "--- # c\n\n"}) {
        Document doc(text);
        // An empty document is a success: root is a real node of kind YAML_NULL, unlike the null
        // pointer that stands for a failed parse.
        ASSERT_NE(doc.root, nullptr) << text;
        EXPECT_EQ(doc.root->kind, YAML_NULL) << text;
        EXPECT_TRUE(yaml_is_null(doc.root));
    }
}

TEST(YamlParse, DocumentMarkers)
{
    Document scalar("--- value\n");
    ASSERT_NE(scalar.root, nullptr);
    EXPECT_EQ(scalar.root->kind, YAML_SCALAR);
    EXPECT_STREQ(scalar.root->text, "value");

    // Reading stops at the "..." line. The text after it holds an unclosed bracket and would fail
    // the parse if it were looked at.
    Document ended("a: 1\n...\nnot: [yaml\n");
    ASSERT_NE(ended.root, nullptr) << ended.error;
    EXPECT_EQ(ended.root->count, 1);
}

TEST(YamlParse, KeyWithoutValueTakesTheIndentedBlockOrTheSequenceBelow)
{
    // "- a" stands in the same column as "seq:" and still belongs to it. A mapping key in that
    // column doesn't: "none:" is followed by "last:" and so has a null value.
    Document doc("block:\n  x: 1\nseq:\n- a\n- b\nnone:\nlast: 2\n");
    ASSERT_NE(doc.root, nullptr) << doc.error;
    EXPECT_EQ(yaml_get(doc.root, "block")->kind, YAML_MAPPING);
    const YamlNode *seq = yaml_get(doc.root, "seq");
    ASSERT_EQ(seq->kind, YAML_SEQUENCE);
    EXPECT_EQ(seq->count, 2);
    EXPECT_EQ(yaml_get(doc.root, "none")->kind, YAML_NULL);
    EXPECT_STREQ(yaml_get(doc.root, "last")->text, "2");
}

// Chomping: strip drops every trailing break, keep keeps them all, clip
// keeps one, and none when the content is only line breaks (an indentation
// digit lets blank lines be content).
TEST(YamlParse, BlockScalarChompingOnTextAndOnLineBreaksOnly)
{
    // The digit gives the content's indentation and may stand before or after the + or - sign. In
    // "|2+" with two blank lines the value is both breaks, "\n\n"; with "|2" or "|2-" it is empty.
    // In the last row a line of three spaces loses two to the indentation, which leaves one space,
    // and clipping keeps one break after it.
    const struct {
        const char *text;
        const char *value;
    } cases[] = {
        {"a: |2\n\n\nb: 1\n", ""},       {"a: |2+\n\n\nb: 1\n", "\n\n"}, {"a: |2-\n\n\nb: 1\n", ""},
        {"a: |+2\n\n\n\n", "\n\n\n"},     {"a: |1\n \n\n", ""},           {"a: >2+\n\n\nb: 1\n", "\n\n"},
        {"a: |\n  x\n\n\nb: 1\n", "x\n"}, {"a: |+\n  x\n\n\nb: 1\n", "x\n\n\n"},
        {"a: |-\n  x\n\n\nb: 1\n", "x"},   {"a: >\n  x\n\n\nb: 1\n", "x\n"},
        {"a: |2\n   \n\nb: 1\n", " \n"},   // a blank line's bytes past the column are content
    };
    for (const auto &c : cases) {
        Document doc(c.text);
        ASSERT_NE(doc.root, nullptr) << c.text << ": " << doc.error;
        const YamlNode *a = yaml_get(doc.root, "a");
        ASSERT_NE(a, nullptr) << c.text;
        ASSERT_EQ(a->kind, YAML_SCALAR) << c.text;
        EXPECT_EQ(std::string(a->text), c.value) << c.text;
        // Block scalars carry the quoted mark, like text in quotation marks, even when they are
        // empty.
        EXPECT_EQ(a->quoted, 1) << c.text;
    }
}

TEST(YamlParse, TabBeforeACommentIsAllowed)
{
    // Tabs before real content are an error, as the error table shows; a line that holds just a
    // comment has no indentation that matters.
    Document doc("a: 1\n\t# note\n  \t  # note\nb: 2\n");
    ASSERT_NE(doc.root, nullptr) << doc.error;
    EXPECT_EQ(doc.root->count, 2);
}

TEST(YamlParse, NulBytesAreRefusedAndCrlfLinesMatchLfLines)
{
    // A node's text ends at a NUL byte: "x\0y" would silently read as "x".
    const ErrorCase nul_cases[] = {
        {"a: \"x\\0y\"\n", "line 1: the escape \\0: a text can't hold a NUL byte"},
        {"a: 1\nb: \"x\\x00y\"\n", "line 2: the escape \\x00: a text can't hold a NUL byte"},
    };
    for (const ErrorCase &c : nul_cases) {
        Document nul(c.text);
        EXPECT_EQ(nul.root, nullptr) << c.text;
        EXPECT_STREQ(nul.error, c.message);
    }
    Document raw(std::string("a: 1\n\nb: x\0y\n", 14));
    EXPECT_EQ(raw.root, nullptr);
    EXPECT_STREQ(raw.error, "line 3: a NUL byte");

    Document crlf("a: |\r\n  one\r\n  two\r\nb: 'q'\r\n");
    ASSERT_NE(crlf.root, nullptr) << crlf.error;
    // The carriage returns belong to the line ends and must not be left in the text, neither in a
    // block scalar nor after a quoted one.
    EXPECT_STREQ(yaml_get(crlf.root, "a")->text, "one\ntwo\n");
    EXPECT_STREQ(yaml_get(crlf.root, "b")->text, "q");
}

TEST(YamlParse, ScalarsLargerThanAnArenaBlockKeepEveryByte)
{
    std::string big(200000, 'z');
    // The small values on both sides show that storing the large one neither damages what came
    // before nor hinders what follows.
    Document doc("small: 1\nbig: " + big + "\nafter: [x]\n");
    ASSERT_NE(doc.root, nullptr) << doc.error;
    EXPECT_EQ(std::string(yaml_get(doc.root, "big")->text), big);
    EXPECT_STREQ(yaml_get(doc.root, "small")->text, "1");
    EXPECT_STREQ(yaml_get(doc.root, "after")->items[0]->text, "x");
}

TEST(YamlGet, FirstMatchExactCaseAndNullForOtherNodes)
{
    Document doc("{a: 1, a: 2, A: 3}");
    ASSERT_NE(doc.root, nullptr) << doc.error;
    // Flow mappings accept a repeated key, which block mappings refuse, so a lookup can meet two
    // matches; the first one wins.
    EXPECT_STREQ(yaml_get(doc.root, "a")->text, "1");
    EXPECT_STREQ(yaml_get(doc.root, "A")->text, "3");
    EXPECT_EQ(yaml_get(doc.root, "b"), nullptr);
    // A null node or one that isn't a mapping gives null instead of a crash, so lookups can be
    // chained without a check at each step.
    EXPECT_EQ(yaml_get(nullptr, "a"), nullptr);
    EXPECT_EQ(yaml_get(yaml_get(doc.root, "a"), "a"), nullptr);
    yaml_free(nullptr);
}

TEST(YamlIsNull, PlainNullWordsOnly)
{
    Document doc("[\"\", '', ~, null, Null, NULL, nUll, \"null\", 'Null', none, [], {}]");
    ASSERT_NE(doc.root, nullptr) << doc.error;
    // One entry for each item above, in order. Quotation marks always make text, so "null" in
    // quotes isn't null; of the unquoted words just these spellings count, so nUll doesn't. Empty
    // collections aren't null either.
    const int expected[] = {0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(doc.root->count, int(std::size(expected)));
    for (int i = 0; i < doc.root->count; i++) EXPECT_EQ(yaml_is_null(doc.root->items[i]), expected[i]) << i;
    Document empty("a:\nb: [x, , y]");
    EXPECT_TRUE(yaml_is_null(yaml_get(empty.root, "a")));
    // A missing node counts as null, so a caller can treat an absent key and a key without a value
    // alike.
    EXPECT_TRUE(yaml_is_null(nullptr));
}

// ok is the expected return value; value matters only when ok is 1.
struct IntCase {
    const char *text;
    int ok;
    int64_t value;
};

// Expected values worked out by hand from the accepted forms.
const IntCase kIntCases[] = {
    {"0", 1, 0},
    {"-0", 1, 0},
    {"00", 1, 0},
    {"0_", 1, 0},
    {"1234", 1, 1234},
    {"+17", 1, 17},
    {"-42", 1, -42},
    {"1_000_000", 1, 1000000},
    {"0x1F", 1, 31},
    {"0X1f", 1, 31},
    {"0x_1F", 1, 31},
    {"017", 1, 15},
    {"0o17", 1, 15},
    {"0O17", 1, 15},
    {"0b101", 1, 5},
    {"-0b101", 1, -5},
    {"0B11", 1, 3},
    {"0xFFFF_FFFF", 1, 0xFFFFFFFFll},
    {"4611686018427387904", 1, 4611686018427387904ll},
    {"-4611686018427387904", 1, -4611686018427387904ll},
    {"0x4000000000000000", 1, 4611686018427387904ll},
    {"0b100000000000000000000000000000000000000000000000000000000000000", 1, 4611686018427387904ll},
    {"4611686018427387905", 0, 0},
    {"0x4000000000000001", 0, 0},
    {"0xFFFFFFFFFFFFFFFFFF", 0, 0},
    {"99999999999999999999999999", 0, 0},
    {"08", 0, 0},
    {"0o8", 0, 0},
    {"0b2", 0, 0},
    {"0xG", 0, 0},
    {"0x", 0, 0},
    {"0x_", 0, 0},
    {"0b", 0, 0},
    {"_", 0, 0},
    {"+", 0, 0},
    {"-", 0, 0},
    {"", 0, 0},
    {"1.5", 0, 0},
    {"12a", 0, 0},
    {"1:20", 0, 0},
    {"--1", 0, 0},
};

TEST(YamlGetInt, AcceptedFormsAndTheBoundAt2To62)
{
    for (const IntCase &c : kIntCases) {
        // In a flow sequence so that "-" stays a scalar.
        std::string text = std::string("v: '") + c.text + "'\nw: [" + c.text + "]\n";
        Document doc(text);
        ASSERT_NE(doc.root, nullptr) << c.text << ": " << doc.error;
        const YamlNode *list = yaml_get(doc.root, "w");
        // The row with empty text makes "w: []", which has no items, so that row checks a null
        // node instead.
        const YamlNode *plain = list->count ? list->items[0] : nullptr;
        // 777 is no row's value, so finding it afterwards proves that a refused text leaves the
        // caller's variable alone.
        int64_t value = 777;
        if (!plain) {
            EXPECT_EQ(c.ok, 0) << c.text;
            EXPECT_EQ(yaml_get_int(plain, &value), 0);
            continue;
        }
        EXPECT_STREQ(plain->text, c.text);
        EXPECT_EQ(yaml_get_int(plain, &value), c.ok) << c.text;
        EXPECT_EQ(value, c.ok ? c.value : 777) << c.text;
        // Quoted text is never an integer, even when the same characters without quotes are one.
        EXPECT_EQ(yaml_get_int(yaml_get(doc.root, "v"), &value), 0) << "quoted " << c.text;
    }
    int64_t value;
    EXPECT_EQ(yaml_get_int(nullptr, &value), 0);
}

}  // namespace
