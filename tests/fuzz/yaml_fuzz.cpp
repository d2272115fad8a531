// Fuzz target: any bytes through the YAML reader, then every query on the tree.
#include "port/host/yaml.h"

#include <cstdint>
#include <cstring>

namespace {

// Walks the tree depth first, so the recursion goes as deep as the parsed nesting.
void visit(const YamlNode *node)
{
    int64_t value;
    yaml_is_null(node);
    yaml_get_int(node, &value);
    // A scalar without text traps, so an empty one needs a non-null string too.
    if (node->kind == YAML_SCALAR && !node->text) __builtin_trap();
    for (int32_t i = 0; i < node->count; i++) {
        // Each key must be found again by lookup; among duplicate keys the value of either one
        // passes.
        if (node->kind == YAML_MAPPING && yaml_get(node, node->keys[i]) == nullptr) __builtin_trap();
        visit(node->items[i]);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    char error[64];
    YamlNode *root = yaml_parse(reinterpret_cast<const char *>(data), size, error, sizeof error);
    if (root) {
        visit(root);
        yaml_free(root);
    } else if (strncmp(error, "line ", 5) != 0) {
        __builtin_trap();
    }
    return 0;
}
