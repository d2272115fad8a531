/*
 * Parses a subset of YAML from a memory buffer into a tree of nodes, and answers key, null and
 * integer questions about that tree. yaml_parse first cuts the text into a table of lines, then
 * descends recursively: parse_node picks the kind of node by its first characters, and block
 * collections call back into it for their children. One YamlParser carries the cursor, the first
 * error, the stacks of unfinished children and the arena through the descent. After a block-style
 * value the cursor stands on the next content line, whose indentation tells the caller whether to
 * go on or return. Nodes and texts live in the arena, which the root owns, so yaml_free on the
 * root releases the whole tree.
 */
#include "port/host/yaml.h"

#include "port/host/port.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

// Arena block: a header, then the payload. Nodes and strings are bumped out of
// the current block; a request larger than a block's payload gets its own.
struct YamlBlock {
    YamlBlock *next;
    // Payload bytes handed out so far; neither this nor the capacity counts the header.
    size_t used;
    size_t capacity;
};

namespace {

constexpr size_t kBlockPayload = 64 * 1024;
// Rounded up so that the payload starts at a multiple of 16 from the block's start: a header of 24
// bytes takes 32.
constexpr size_t kBlockHeader = (sizeof(YamlBlock) + 15) & ~size_t(15);
// Bytes reserved for a node. new_node clears sizeof(YamlNode) bytes of them, so this must not be
// smaller than the struct.
constexpr size_t kNodeSize = 64;
// Starting size of the line table. add_line doubles it when it is full, so it must not be 0.
constexpr int kFirstLines = 1024;
// Nesting is bounded so that a hostile document cannot exhaust the stack.
constexpr int kMaxDepth = 1000;
// Lines and columns are 32-bit; a larger document is refused.
constexpr size_t kMaxDocument = 0x7FFFFFFF;
// Mappings with more keys than this check repeats through a hash set.
constexpr int32_t kLinearKeyCheck = 32;

// Set once by add_line and used by next_content. Block scalars and flow collections look at the
// characters instead: in the first a '#' line is text, in the second a leading tab is a plain
// blank.
enum YamlLineKind : int8_t {
    LINE_CONTENT = 0,
    LINE_BLANK = 1,     // only spaces and tabs, or a comment
    LINE_TABBED = 2,    // content after a tab in the indentation
};

struct YamlLine {
    uint32_t start;     // documents are below 2 GB
    // Without the line feed or a carriage return before it.
    int32_t length;
    int32_t indent;     // leading spaces
    int8_t kind;
};

// The state of one yaml_parse call; lines and columns count from 0. Nested collections share the
// two stacks: each remembers the height at its start and takes what lies above it as its own.
struct YamlParser {
    const char *text;
    YamlLine *lines;
    int32_t line_count;
    int32_t line_capacity;
    int32_t ln;         // current line (line_count when past the end)
    int32_t col;        // current column on it
    int depth;
    // Set by the first fail. The null results then travel up to yaml_parse; depth and the stacks
    // are left as they are, since parsing does not resume.
    bool failed;
    char *error;
    size_t error_capacity;
    YamlBlock *blocks;
    std::vector<YamlNode *> node_stack;
    std::vector<char *> key_stack;
    // Holds a quoted or block scalar while it is decoded. Its contents must be copied to the arena
    // before the next such scalar is read.
    std::string scratch;
};

// ---------------------------------------------------------------- arena

void *arena_alloc(YamlParser &p, size_t size)
{
    // Multiples of 16 keep later pointers in the block aligned like the first.
    size = (size + 15) & ~size_t(15);
    YamlBlock *block = p.blocks;
    if (!block || block->capacity - block->used < size) {
        size_t capacity = size > kBlockPayload ? size : kBlockPayload;
        block = static_cast<YamlBlock *>(malloc(kBlockHeader + capacity));
        if (!block) port_fatal("yaml: out of memory (%zu bytes)", kBlockHeader + capacity);
        block->used = 0;
        block->capacity = capacity;
        if (capacity > kBlockPayload && p.blocks) {
            // Keep the partly used block current for the small requests.
            block->next = p.blocks->next;
            p.blocks->next = block;
        } else {
            // The new block becomes the current one. An oversized first block also lands here,
            // having nothing to go behind; it is full at once, so the next request opens a normal
            // block.
            block->next = p.blocks;
            p.blocks = block;
        }
    }
    char *out = reinterpret_cast<char *>(block) + kBlockHeader + block->used;
    block->used += size;
    return out;
}

void arena_release(YamlBlock *block)
{
    while (block) {
        // Read before the free, because the link lies inside the block being freed.
        YamlBlock *next = block->next;
        free(block);
        block = next;
    }
}

// Copies the bytes and ends them with a NUL. Rounding down and adding 16 leaves room for the NUL
// at any length: 15 bytes take 16, 16 take 32.
char *arena_string(YamlParser &p, const char *bytes, size_t length)
{
    char *out = static_cast<char *>(arena_alloc(p, (length & ~size_t(15)) + 16));
    memcpy(out, bytes, length);
    out[length] = 0;
    return out;
}

YamlNode *new_node(YamlParser &p, int32_t kind, int32_t line)
{
    YamlNode *node = static_cast<YamlNode *>(arena_alloc(p, kNodeSize));
    // Gives count 0 and null pointers, which empty collections and nodes below the root keep.
    memset(node, 0, sizeof *node);
    node->kind = kind;
    node->line = line;
    return node;
}

// ---------------------------------------------------------------- errors

__attribute__((format(printf, 3, 4))) YamlNode *fail(YamlParser &p, int32_t line, const char *format, ...)
{
    // The first error stands; a later one can't overwrite it.
    if (p.failed) return nullptr;
    p.failed = true;
    if (p.error_capacity == 0) return nullptr;
    int head = snprintf(p.error, p.error_capacity, "line %d: ", line + 1);
    if (head >= 0 && size_t(head) < p.error_capacity) {
        va_list args;
        va_start(args, format);
        vsnprintf(p.error + head, p.error_capacity - size_t(head), format, args);
        va_end(args);
    }
    // Null on every path, so a node parser can report and give up in one return statement.
    return nullptr;
}

// ---------------------------------------------------------------- lines

bool is_blank(int c) { return c == ' ' || c == '\t'; }

// The character at `col` of line `ln`, or -1 past its end.
int ch(const YamlParser &p, int32_t ln, int32_t col)
{
    const YamlLine &line = p.lines[ln];
    return col < line.length ? static_cast<unsigned char>(p.text[line.start + size_t(col)]) : -1;
}

const char *line_text(const YamlParser &p, int32_t ln) { return p.text + p.lines[ln].start; }

void add_line(YamlParser &p, size_t start, size_t length)
{
    if (p.line_count == p.line_capacity) {
        p.line_capacity *= 2;
        p.lines = static_cast<YamlLine *>(realloc(p.lines, sizeof(YamlLine) * size_t(p.line_capacity)));
        if (!p.lines) port_fatal("yaml: out of memory (%d lines)", p.line_capacity);
    }
    // With CR LF line ends the carriage return would otherwise become part of the value.
    if (length && p.text[start + length - 1] == '\r') length--;
    const char *s = p.text + start;
    size_t indent = 0;
    while (indent < length && s[indent] == ' ') indent++;
    // The indentation counts spaces alone; this second scan also passes tabs to find where the
    // content starts. Two spaces, a tab and a word give indent 2 and LINE_TABBED.
    size_t i = indent;
    bool tab = false;
    while (i < length && is_blank(s[i])) tab |= s[i++] == '\t';
    int8_t kind = LINE_CONTENT;
    // Tested before the tab, so a tab on an empty or comment line is no error.
    if (i == length || s[i] == '#') kind = LINE_BLANK;
    else if (tab) kind = LINE_TABBED;
    p.lines[p.line_count++] = {uint32_t(start), int32_t(length), int32_t(indent), kind};
}

void split_lines(YamlParser &p, size_t length)
{
    size_t pos = 0;
    // A UTF-8 byte order mark would otherwise count as content of the first line.
    if (length >= 3 && memcmp(p.text, "\xEF\xBB\xBF", 3) == 0) pos = 3;
    while (pos < length) {
        const void *nl = memchr(p.text + pos, '\n', length - pos);
        size_t end = nl ? size_t(static_cast<const char *>(nl) - p.text) : length;
        add_line(p, pos, end - pos);
        // Steps over the line feed. A text that ends with one gives no extra empty line, as pos
        // then equals length.
        pos = end + 1;
    }
}

// Moves to the first content line at or after `from`; the column becomes its
// indentation. Returns false on a tab in that line's indentation.
bool next_content(YamlParser &p, int32_t from)
{
    int32_t ln = from;
    while (ln < p.line_count && p.lines[ln].kind == LINE_BLANK) ln++;
    // May equal line_count, where there is no line to read: callers ask at_end before they look at
    // p.lines[p.ln].
    p.ln = ln;
    p.col = ln < p.line_count ? p.lines[ln].indent : 0;
    if (ln < p.line_count && p.lines[ln].kind == LINE_TABBED) {
        fail(p, ln, "a tab in the indentation");
        return false;
    }
    return true;
}

bool at_end(const YamlParser &p) { return p.ln >= p.line_count; }

int32_t skip_blanks(const YamlParser &p, int32_t ln, int32_t col)
{
    while (is_blank(ch(p, ln, col))) col++;
    return col;
}

bool rest_is_blank(const YamlParser &p, int32_t ln, int32_t col)
{
    int c = ch(p, ln, skip_blanks(p, ln, col));
    return c < 0 || c == '#';
}

// A '-' at `col` followed by a space, a tab or the line's end.
bool is_dash(const YamlParser &p, int32_t ln, int32_t col)
{
    if (ch(p, ln, col) != '-') return false;
    int next = ch(p, ln, col + 1);
    return next < 0 || is_blank(next);
}

// A "---" or "..." document marker line.
bool is_marker(const YamlParser &p, int32_t ln)
{
    const YamlLine &line = p.lines[ln];
    if (line.indent != 0 || line.length < 3) return false;
    const char *s = line_text(p, ln);
    if (memcmp(s, "---", 3) != 0 && memcmp(s, "...", 3) != 0) return false;
    return line.length == 3 || is_blank(s[3]);
}

// Column after the quoted scalar starting at `col`, or -1 when it does not
// end on the line.
int32_t quoted_end(const YamlParser &p, int32_t ln, int32_t col)
{
    int quote = ch(p, ln, col);
    for (int32_t i = col + 1;; i++) {
        int c = ch(p, ln, i);
        if (c < 0) return -1;
        if (quote == '"' && c == '\\') {
            // The character after a backslash can't end the string. Whether the escape is valid is
            // left to parse_quoted.
            i++;
        } else if (c == quote) {
            // Two single quotes in a row stand for one quote inside the string.
            if (quote == '\'' && ch(p, ln, i + 1) == '\'') i++;
            else return i + 1;
        }
    }
}

// Column of the first ':' that is followed by a blank or the line's end,
// before any comment; -1 when there is none.
int32_t key_colon(const YamlParser &p, int32_t ln, int32_t col)
{
    const YamlLine &line = p.lines[ln];
    const char *s = line_text(p, ln);
    for (int32_t i = col; i < line.length; i++) {
        if (s[i] == '#' && i > col && is_blank(s[i - 1])) return -1;
        // A colon inside a word doesn't count: for "a:b: c" from column 0 the result is 3.
        if (s[i] == ':' && (i + 1 == line.length || is_blank(s[i + 1]))) return i;
    }
    return -1;
}

// Column of the ':' after a quoted key starting at `col`, or -1.
int32_t quoted_key_colon(const YamlParser &p, int32_t ln, int32_t col)
{
    int32_t end = quoted_end(p, ln, col);
    if (end < 0) return -1;
    end = skip_blanks(p, ln, end);
    if (ch(p, ln, end) != ':') return -1;
    int next = ch(p, ln, end + 1);
    return next < 0 || is_blank(next) ? end : -1;
}

// Tells whether the line opens a block mapping. A quoted start has its own test, since a colon
// inside the quotes is not the key's.
bool line_has_key(const YamlParser &p, int32_t ln, int32_t col)
{
    int c = ch(p, ln, col);
    if (c == '"' || c == '\'') return quoted_key_colon(p, ln, col) >= 0;
    return key_colon(p, ln, col) >= 0;
}

// ---------------------------------------------------------------- scalars

int hex_value(int c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes the quoted scalar at the current column into the arena and moves
// the column past its closing quote.
char *parse_quoted(YamlParser &p)
{
    int32_t ln = p.ln;
    int quote = ch(p, ln, p.col);
    std::string &out = p.scratch;
    out.clear();
    int32_t i = p.col + 1;
    for (;;) {
        int c = ch(p, ln, i);
        if (c < 0) {
            fail(p, ln, "a quoted string doesn't end on its line");
            return nullptr;
        }
        if (c == quote) {
            if (quote == '\'' && ch(p, ln, i + 1) == '\'') {
                out += '\'';
                i += 2;
                continue;
            }
            i++;
            break;
        }
        if (quote == '"' && c == '\\') {
            int e = ch(p, ln, i + 1);
            i += 2;
            switch (e) {
            case -1:
                fail(p, ln, "a backslash at the end of a quoted string");
                return nullptr;
            case '"': case '\\': case '/': case ' ':
                out += char(e);
                break;
            case '0':
                fail(p, ln, "the escape \\0: a text can't hold a NUL byte");
                return nullptr;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'x': {
                // Past the line's end ch gives -1 and so does hex_value, so a cut-off escape is
                // refused. \x41 gives 4 * 16 + 1 = 65, an 'A'.
                int hi = hex_value(ch(p, ln, i)), lo = hex_value(ch(p, ln, i + 1));
                if (hi < 0 || lo < 0) {
                    fail(p, ln, "a bad \\x escape");
                    return nullptr;
                }
                if (hi == 0 && lo == 0) {
                    fail(p, ln, "the escape \\x00: a text can't hold a NUL byte");
                    return nullptr;
                }
                out += char(hi * 16 + lo);
                i += 2;
                break;
            }
            default:
                fail(p, ln, "the escape \\%c isn't supported", e);
                return nullptr;
            }
            continue;
        }
        out += char(c);
        i++;
    }
    p.col = i;
    return arena_string(p, out.data(), out.size());
}

YamlNode *quoted_node(YamlParser &p)
{
    int32_t line = p.ln;
    char *text = parse_quoted(p);
    if (!text) return nullptr;
    YamlNode *node = new_node(p, YAML_SCALAR, line);
    // Marks the text as a string: yaml_is_null and yaml_get_int leave it alone, so "null" and "12"
    // in quotes stay text.
    node->quoted = 1;
    node->text = text;
    return node;
}

bool flow_stop(const YamlParser &p, int32_t col);

// Plain scalar: the rest of the line up to a comment (a '#' after a blank)
// or, in a flow collection, up to a flow indicator; trailing blanks removed.
YamlNode *plain_node(YamlParser &p, bool in_flow)
{
    const YamlLine &line = p.lines[p.ln];
    const char *s = line_text(p, p.ln);
    int32_t end = p.col;
    while (end < line.length && !(in_flow && flow_stop(p, end)) && !(s[end] == '#' && end > p.col && is_blank(s[end - 1])))
        end++;
    int32_t stop = end;
    while (stop > p.col && is_blank(s[stop - 1])) stop--;
    YamlNode *node = new_node(p, YAML_SCALAR, p.ln);
    node->text = arena_string(p, s + p.col, size_t(stop - p.col));
    // Left at the comment or flow indicator that ended the scalar, for the caller to check.
    p.col = end;
    return node;
}

// Reads a '|' or '>' text: the header, the text's indentation, then its lines, each with a newline
// added; chomping and folding work on the collected result. parent_indent is the column of the
// enclosing collection, or -1 at the root.
YamlNode *block_scalar(YamlParser &p, int32_t parent_indent)
{
    int32_t header = p.ln;
    bool folded = ch(p, header, p.col) == '>';
    int chomp = 0;   // 0 clip, '-' strip, '+' keep
    int digit = 0;
    int32_t i = p.col + 1;
    // The chomping sign and the digit may come in either order, each once at most: |2- and |-2
    // mean the same.
    for (int n = 0; n < 2; n++) {
        int c = ch(p, header, i);
        if ((c == '-' || c == '+') && !chomp) chomp = c;
        else if (c >= '1' && c <= '9' && !digit) digit = c - '0';
        else break;
        i++;
    }
    if (!rest_is_blank(p, header, i)) return fail(p, header, "unexpected text after a block scalar's indicator");

    int32_t indent = -1;
    int32_t ln = header + 1;
    if (digit) {
        // With the parent's keys in column 2, |2 puts the text at column 4.
        indent = parent_indent + digit;
    } else {
        int32_t first = ln;
        while (first < p.line_count) {
            // Looks at the characters, not at the line's kind, which would pass over a '#' line
            // that is text here.
            const YamlLine &line = p.lines[first];
            if (skip_blanks(p, first, 0) < line.length) break;
            first++;
        }
        // A first line no deeper than the parent is not part of the scalar; indent then stays -1
        // and the text is empty.
        if (first < p.line_count && p.lines[first].indent > parent_indent) indent = p.lines[first].indent;
    }

    std::string &out = p.scratch;
    out.clear();
    if (indent >= 0) {
        for (; ln < p.line_count; ln++) {
            const YamlLine &line = p.lines[ln];
            bool blank = skip_blanks(p, ln, 0) == line.length;
            // Blank lines belong to the text at any indentation. No line is indented less than
            // text at column 0, so there a document marker has to end it.
            if (!blank && (line.indent < indent || (indent == 0 && is_marker(p, ln)))) break;
            // Spaces beyond the indentation are kept. A blank line no longer than the indentation
            // gives just its newline.
            if (line.length > indent) out.append(line_text(p, ln) + indent, size_t(line.length - indent));
            out += '\n';
        }
    }

    if (chomp != '+') {
        size_t keep = out.size();
        while (keep > 0 && out[keep - 1] == '\n') keep--;
        // For "a\n\n" keep is 1 here: clip raises it to 2 and leaves "a\n", strip leaves "a". A
        // text of newlines alone becomes empty with both.
        if (chomp == 0 && keep > 0) keep++;
        out.resize(keep);
    }
    if (folded) {
        size_t n = out.size();
        for (size_t k = 0; k < n; k++) {
            if (out[k] != '\n') continue;
            // A single newline between two pieces of text becomes a space. The last one has
            // nothing to its right and stays: "a\nb\n" gives "a b\n".
            bool right = k + 1 < n && out[k + 1] != '\n';
            bool left = k == 0 || out[k - 1] != '\n';
            if (left && right) out[k] = ' ';
        }
    }

    YamlNode *node = new_node(p, YAML_SCALAR, header);
    node->quoted = 1;
    node->text = arena_string(p, out.data(), out.size());
    if (!next_content(p, ln)) return nullptr;
    return node;
}

// ---------------------------------------------------------------- collections

YamlNode *parse_node(YamlParser &p, int32_t parent_indent, bool on_key_line);

// Moves the node stack's top (from `base`) and, for a mapping, the key
// stack's top (from `key_base`) into a collection node.
void take_children(YamlParser &p, YamlNode *node, size_t base, size_t key_base)
{
    // Nested collections have already taken their entries off, so what lies above base belongs to
    // this node.
    size_t count = p.node_stack.size() - base;
    node->count = int32_t(count);
    if (count) {
        node->items = static_cast<YamlNode **>(arena_alloc(p, count * sizeof(YamlNode *)));
        memcpy(node->items, p.node_stack.data() + base, count * sizeof(YamlNode *));
        if (node->kind == YAML_MAPPING) {
            // A mapping pushes one key for each value, so the same count serves both arrays and
            // keys[i] goes with items[i].
            node->keys = static_cast<char **>(arena_alloc(p, count * sizeof(char *)));
            memcpy(node->keys, p.key_stack.data() + key_base, count * sizeof(char *));
        }
    }
    p.node_stack.resize(base);
    if (node->kind == YAML_MAPPING) p.key_stack.resize(key_base);
}

// Reads items for as long as a content line has its '-' exactly in this column.
YamlNode *block_sequence(YamlParser &p, int32_t column)
{
    YamlNode *seq = new_node(p, YAML_SEQUENCE, p.ln);
    size_t base = p.node_stack.size();
    for (;;) {
        int32_t dash_line = p.ln;
        int32_t col = skip_blanks(p, p.ln, column + 1);
        int c = ch(p, p.ln, col);
        YamlNode *item;
        if (c >= 0 && c != '#') {
            p.col = col;
            // The item is parsed at its own column: in "- a: 1" the key stands at column 2, so a
            // next line indented by 2 continues that mapping.
            item = parse_node(p, column, false);
        } else {
            if (!next_content(p, p.ln + 1)) return nullptr;
            // With nothing after the dash, a deeper next line is the item; otherwise the item is
            // null.
            if (!at_end(p) && p.lines[p.ln].indent > column) item = parse_node(p, column, false);
            else item = new_node(p, YAML_NULL, dash_line);
        }
        if (!item) return nullptr;
        p.node_stack.push_back(item);
        if (at_end(p)) break;
        int32_t indent = p.lines[p.ln].indent;
        if (indent > column) return fail(p, p.ln, "this line is indented more than the sequence's items");
        // Such a line ends the sequence without an error; the caller decides whether it fits
        // there.
        if (indent < column || !is_dash(p, p.ln, column)) break;
        p.col = column;
    }
    take_children(p, seq, base, 0);
    return seq;
}

// Reads pairs whose keys start in this column. The first key may follow a dash on the same line,
// so column need not be that line's indentation.
YamlNode *block_mapping(YamlParser &p, int32_t column)
{
    YamlNode *map = new_node(p, YAML_MAPPING, p.ln);
    size_t base = p.node_stack.size(), key_base = p.key_stack.size();
    std::unordered_set<std::string_view> seen;
    for (;;) {
        int32_t key_line = p.ln;
        char *key;
        int32_t colon;
        int c = ch(p, key_line, p.col);
        if (c == '"' || c == '\'') {
            colon = quoted_key_colon(p, key_line, p.col);
            // A string that doesn't end on the line is let through, so that parse_quoted reports
            // the missing quote instead.
            if (quoted_end(p, key_line, p.col) >= 0 && colon < 0) return fail(p, key_line, "expected 'key: value'");
            key = parse_quoted(p);
            if (!key) return nullptr;
        } else {
            colon = key_colon(p, key_line, p.col);
            if (colon < 0) return fail(p, key_line, "expected 'key: value'");
            int32_t stop = colon;
            while (stop > p.col && is_blank(ch(p, key_line, stop - 1))) stop--;
            key = arena_string(p, line_text(p, key_line) + p.col, size_t(stop - p.col));
        }

        YamlNode *value;
        int32_t col = skip_blanks(p, key_line, colon + 1);
        int v = ch(p, key_line, col);
        if (v >= 0 && v != '#') {
            p.col = col;
            // on_key_line keeps a block collection from starting here: in "a: b: c" the value is
            // the text "b: c".
            value = parse_node(p, column, true);
        } else {
            // Nothing follows the colon, so the next content line decides. If deeper, it starts
            // the value; a '-' may also stand in the key's own column; anything else means null.
            if (!next_content(p, key_line + 1)) return nullptr;
            if (at_end(p)) value = new_node(p, YAML_NULL, key_line);
            else if (p.lines[p.ln].indent > column) value = parse_node(p, column, false);
            else if (p.lines[p.ln].indent == column && is_dash(p, p.ln, column)) value = block_sequence(p, column);
            else value = new_node(p, YAML_NULL, key_line);
        }
        if (!value) return nullptr;

        int32_t count = int32_t(p.node_stack.size() - base);
        bool repeated = false;
        if (count < kLinearKeyCheck) {
            for (size_t k = key_base; k < p.key_stack.size() && !repeated; k++) repeated = strcmp(p.key_stack[k], key) == 0;
        } else {
            // Filled when the 33rd key arrives, from the 32 on the stack; from then on insert both
            // tests and adds. The views stay valid because arena strings don't move.
            if (seen.empty())
                for (size_t k = key_base; k < p.key_stack.size(); k++) seen.insert(p.key_stack[k]);
            repeated = !seen.insert(key).second;
        }
        if (repeated) return fail(p, value->line, "the key '%s' twice", key);
        p.key_stack.push_back(key);
        p.node_stack.push_back(value);

        if (at_end(p)) break;
        int32_t indent = p.lines[p.ln].indent;
        if (indent > column) return fail(p, p.ln, "this line is indented more than the mapping's keys");
        // A "---" or "..." at column 0 has the indentation of a root key and would be read as one;
        // parse_document deals with it.
        if (indent < column || is_dash(p, p.ln, column) || is_marker(p, p.ln)) break;
        p.col = column;
    }
    take_children(p, map, base, key_base);
    return map;
}

// Skips blanks, line ends and comments inside a flow collection; false at
// the end of the text.
bool flow_skip(YamlParser &p)
{
    while (p.ln < p.line_count) {
        p.col = skip_blanks(p, p.ln, p.col);
        int c = ch(p, p.ln, p.col);
        if (c >= 0 && c != '#') return true;
        p.ln++;
        // Later lines are read from their first column, as indentation has no meaning inside
        // brackets.
        p.col = 0;
    }
    return false;
}

// A colon within a word doesn't stop a scalar: "{a:1}" holds the key "a:1" with a null value.
bool flow_stop(const YamlParser &p, int32_t col)
{
    int c = ch(p, p.ln, col);
    switch (c) {
    case ',': case '[': case ']': case '{': case '}':
        return true;
    case ':': {
        int next = ch(p, p.ln, col + 1);
        return next < 0 || next == ' ' || next == ',' || next == ']' || next == '}';
    }
    default:
        return false;
    }
}

YamlNode *flow_scalar(YamlParser &p)
{
    int c = ch(p, p.ln, p.col);
    if (c == '!' || c == '&' || c == '*') return fail(p, p.ln, "anchors, aliases and tags aren't supported");
    if (c == '"' || c == '\'') return quoted_node(p);
    // The text is empty when a stop character comes first, as between the commas of "[a,,b]".
    return plain_node(p, true);
}

YamlNode *flow_collection(YamlParser &p);

YamlNode *flow_value(YamlParser &p)
{
    int c = ch(p, p.ln, p.col);
    return c == '[' || c == '{' ? flow_collection(p) : flow_scalar(p);
}

// Reads from the opening bracket to just past its closer, across lines if need be. The cursor
// stays there, since an outer flow collection may go on in the same line; parse_node moves on
// after the outermost one.
YamlNode *flow_collection(YamlParser &p)
{
    // Counts on top of parse_node's level: at the root that one is 1, so brackets can nest 999
    // deep.
    if (++p.depth > kMaxDepth) return fail(p, p.ln, "nested deeper than %d levels", kMaxDepth);
    int32_t open_line = p.ln;
    int opener = ch(p, p.ln, p.col);
    int closer = opener == '[' ? ']' : '}';
    bool mapping = opener == '{';
    YamlNode *node = new_node(p, mapping ? YAML_MAPPING : YAML_SEQUENCE, p.ln);
    size_t base = p.node_stack.size(), key_base = p.key_stack.size();
    p.col++;
    for (;;) {
        if (!flow_skip(p)) return fail(p, open_line, "a '%c' that isn't closed", opener);
        // Catches the empty collection and a comma before the closer: "[a,]" has one item.
        if (ch(p, p.ln, p.col) == closer) break;
        YamlNode *item;
        if (mapping) {
            // Keys are scalars. A bracket here yields an empty key without moving the cursor, and
            // the test for ',' below then fails.
            YamlNode *key = flow_scalar(p);
            if (!key) return nullptr;
            if (!flow_skip(p)) return fail(p, open_line, "a '%c' that isn't closed", opener);
            int32_t key_line = p.ln;
            if (ch(p, p.ln, p.col) == ':') {
                p.col++;
                if (!flow_skip(p)) return fail(p, open_line, "a '%c' that isn't closed", opener);
                int c = ch(p, p.ln, p.col);
                // A colon with no value, as in "{a: , b: 1}", gives null just like a key without a
                // colon.
                item = c == ',' || c == '}' ? new_node(p, YAML_NULL, key_line) : flow_value(p);
            } else {
                item = new_node(p, YAML_NULL, key_line);
            }
            if (!item) return nullptr;
            p.key_stack.push_back(key->text);
        } else {
            item = flow_value(p);
            if (!item) return nullptr;
        }
        p.node_stack.push_back(item);
        if (!flow_skip(p)) return fail(p, open_line, "a '%c' that isn't closed", opener);
        int c = ch(p, p.ln, p.col);
        if (c == closer) break;
        if (c != ',') return fail(p, p.ln, "expected ',' or '%c'", closer);
        p.col++;
    }
    p.col++;
    take_children(p, node, base, key_base);
    p.depth--;
    return node;
}

// ---------------------------------------------------------------- nodes

YamlNode *parse_node(YamlParser &p, int32_t parent_indent, bool on_key_line)
{
    // On entry the cursor is on the node's first character; on success it is on the next content
    // line or at the end. parent_indent matters to block scalars alone.
    if (++p.depth > kMaxDepth) return fail(p, p.ln, "nested deeper than %d levels", kMaxDepth);
    YamlNode *node;
    int c = ch(p, p.ln, p.col);
    if (c == '!' || c == '&' || c == '*') return fail(p, p.ln, "anchors, aliases and tags aren't supported");
    if (is_dash(p, p.ln, p.col)) {
        if (on_key_line) return fail(p, p.ln, "a block sequence can't start on its key's line");
        node = block_sequence(p, p.col);
    } else if (c == '|' || c == '>') {
        node = block_scalar(p, parent_indent);
    } else if (!on_key_line && c != '[' && c != '{' && line_has_key(p, p.ln, p.col)) {
        node = block_mapping(p, p.col);
    } else {
        // The key test above leaves brackets out: "{a: 1}" contains a colon and a space, and would
        // become a block mapping with the key "{a".
        if (c == '[' || c == '{') node = flow_collection(p);
        else if (c == '"' || c == '\'') node = quoted_node(p);
        else node = plain_node(p, false);
        if (!node) return nullptr;
        // Catches text after a closing quote or bracket; a plain scalar has already run to the
        // comment or the line's end.
        if (!rest_is_blank(p, p.ln, p.col)) return fail(p, p.ln, "unexpected text after a value");
        if (!next_content(p, p.ln + 1)) return nullptr;
    }
    if (node) p.depth--;
    return node;
}

YamlNode *parse_document(YamlParser &p)
{
    if (!next_content(p, 0)) return nullptr;
    // An empty text, or one of comments alone, is a null document and no error.
    if (at_end(p)) return new_node(p, YAML_NULL, 0);
    const YamlLine &first = p.lines[p.ln];
    const char *s = line_text(p, p.ln);
    if (first.indent == 0 && s[0] == '%')
        return fail(p, p.ln, "directives (%%YAML, %%TAG) aren't supported");
    if (first.indent == 0 && first.length >= 3 && memcmp(s, "---", 3) == 0 && (first.length == 3 || s[3] == ' ')) {
        p.col = skip_blanks(p, p.ln, 3);
        // In "--- 5" the value follows on the marker's line, and the cursor stays at its column.
        if (rest_is_blank(p, p.ln, p.col)) {
            int32_t marker = p.ln;
            if (!next_content(p, p.ln + 1)) return nullptr;
            if (at_end(p)) return new_node(p, YAML_NULL, marker);
        }
    }
    // With the parent at -1, a block scalar at the root may have its text in column 0.
    YamlNode *root = parse_node(p, -1, false);
    if (!root) return nullptr;
    if (!at_end(p)) {
        const YamlLine &line = p.lines[p.ln];
        // Content is left over. A "..." ends the document, and what follows it is not parsed.
        if (line.length - line.indent < 3 || memcmp(line_text(p, p.ln) + line.indent, "...", 3) != 0)
            return fail(p, p.ln, "unexpected text (a second document, or bad indentation)");
    }
    return root;
}

}  // namespace

// Returns the root, or null with the reason in error if error_capacity is not 0. A failed
// allocation in the arena or the line table goes to port_fatal instead.
YamlNode *yaml_parse(const char *text, size_t length, char *error, size_t error_capacity)
{
    YamlParser p{};
    p.text = text;
    p.error = error;
    p.error_capacity = error_capacity;
    if (error_capacity) error[0] = 0;
    if (length > kMaxDocument) {
        fail(p, 0, "the document is larger than 2 GB");
        return nullptr;
    }
    p.line_capacity = kFirstLines;
    p.lines = static_cast<YamlLine *>(malloc(sizeof(YamlLine) * size_t(p.line_capacity)));
    if (!p.lines) port_fatal("yaml: out of memory (%d lines)", p.line_capacity);
    split_lines(p, length);
    // Texts end at a NUL byte: one in the document would cut a value short.
    const char *nul = static_cast<const char *>(memchr(text, '\0', length));
    YamlNode *root = nul ? fail(p, int32_t(std::count(text, nul, '\n')), "a NUL byte") : parse_document(p);
    // Nodes keep line numbers and arena copies, so the table can go whatever the result.
    free(p.lines);
    if (!root) {
        arena_release(p.blocks);
        return nullptr;
    }
    root->arena = p.blocks;
    return root;
}

// Takes the root, the one node that holds the block list. It lies in the arena itself, so it goes
// with the rest; null is allowed.
void yaml_free(YamlNode *root)
{
    if (root) arena_release(root->arena);
}

// Compares the keys in order. A null node or one that is no mapping gives null, so lookups can be
// nested without a test in between.
YamlNode *yaml_get(const YamlNode *node, const char *key)
{
    if (!node || node->kind != YAML_MAPPING) return nullptr;
    for (int32_t i = 0; i < node->count; i++)
        if (strcmp(node->keys[i], key) == 0) return node->items[i];
    return nullptr;
}

// A missing node, a null node and an unquoted null word count alike; collections and quoted texts
// don't.
int yaml_is_null(const YamlNode *node)
{
    if (!node || node->kind == YAML_NULL) return 1;
    if (node->kind != YAML_SCALAR || node->quoted) return 0;
    static const char *const kNullWords[] = {"", "~", "null", "Null", "NULL"};
    for (const char *word : kNullWords)
        if (strcmp(node->text, word) == 0) return 1;
    return 0;
}

// Reads an unquoted whole number with an optional sign and base prefix. On 0 *value is untouched.
int yaml_get_int(const YamlNode *node, int64_t *value)
{
    if (!node || node->kind != YAML_SCALAR || node->quoted) return 0;
    const char *s = node->text;
    bool negative = false;
    if (*s == '+' || *s == '-') negative = *s++ == '-';
    unsigned base = 10;
    if (s[0] == '0' && (s[1] == 'b' || s[1] == 'B')) base = 2, s += 2;
    else if (s[0] == '0' && (s[1] == 'o' || s[1] == 'O')) base = 8, s += 2;
    else if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) base = 16, s += 2;
    const uint64_t limit = uint64_t(1) << 62;
    uint64_t magnitude = 0;
    int digits = 0;
    // A leading zero means octal: 017 gives 15 and 08 is refused. The zero itself counts as a
    // digit; a lone 0 stays decimal.
    if (base == 10 && s[0] == '0' && s[1]) base = 8, s += 1, digits = 1;
    for (; *s; s++) {
        if (*s == '_') continue;
        unsigned d;
        if (*s >= '0' && *s <= '9') d = unsigned(*s - '0');
        else if (*s >= 'a' && *s <= 'z') d = unsigned(*s - 'a') + 10;
        else if (*s >= 'A' && *s <= 'Z') d = unsigned(*s - 'A') + 10;
        else return 0;
        // Tested before multiplying, so the product can't overflow. The magnitude stays at or
        // below 2^62, which fits int64_t with either sign.
        if (d >= base || magnitude > (limit - d) / base) return 0;
        magnitude = magnitude * base + d;
        digits++;
    }
    // Refuses a bare sign, or a prefix with nothing after it such as "0x".
    if (digits == 0) return 0;
    *value = negative ? -int64_t(magnitude) : int64_t(magnitude);
    return 1;
}
