// Reader for the YAML subset of a resource pack's description files: block
// mappings and sequences, literal and folded block scalars, flow collections,
// plain and quoted scalars, comments, "---" and "...". Multi-line plain or
// quoted scalars, complex keys, anchors, aliases and tags are refused.
#pragma once

#include <cstddef>
#include <cstdint>

enum YamlKind : int32_t {
    YAML_NULL = 0,
    YAML_SCALAR = 1,
    YAML_SEQUENCE = 2,
    YAML_MAPPING = 3,
};

struct YamlBlock;

// One node of a parsed document; every node and string lives in the
// document's arena until yaml_free.
struct YamlNode {
    int32_t kind;       // YamlKind
    int32_t line;       // 0-based line on which the node begins
    int32_t quoted;     // 1 for a quoted or block scalar, 0 for a plain one
    char *text;         // scalar bytes, NUL-terminated (scalars only)
    int32_t count;      // items of a sequence, entries of a mapping
    YamlNode **items;   // a sequence's items, a mapping's values
    char **keys;        // a mapping's keys, in document order
    YamlBlock *arena;   // the arena's block list (the root only)
};

// Parses one document of `length` bytes (no NUL needed). Returns the root (a
// null node for an empty document), or NULL with "line %d: <message>" in
// `error` (cut to `error_capacity`; nothing written when it is 0).
YamlNode *yaml_parse(const char *text, size_t length, char *error, size_t error_capacity);

// The value of `key` in a mapping (exact match, the first one), or NULL when
// the node is NULL, not a mapping, or lacks the key.
YamlNode *yaml_get(const YamlNode *node, const char *key);

// 1 for NULL, a null node, or a plain "", "~", "null", "Null" or "NULL".
int yaml_is_null(const YamlNode *node);

// 1 with the value for a plain scalar that is an integer: optional sign, then
// 0b / 0o / 0x prefixes or a leading 0 for octal, else decimal; '_' between
// digits is ignored; magnitudes above 2^62 fail. Else 0 and `value` untouched.
int yaml_get_int(const YamlNode *node, int64_t *value);

// Frees the whole document (NULL is allowed).
void yaml_free(YamlNode *root);
