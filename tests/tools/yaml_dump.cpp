// Prints a YAML document's tree as JSON for the script tests:
//   mq_yaml_dump FILE
// A scalar is {"s": text, "q": quoted, "l": line} plus "i" (its integer, as a
// string) when yaml_get_int reads one and "n": 1 when yaml_is_null says so; a
// null node is {"null": 1, "l": line}; a sequence {"seq": [...], "l": line};
// a mapping {"map": [[key, value], ...], "l": line}. A parse error prints
// "error: <message>" and exits with status 1.
#include "port/host/yaml.h"

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

void dump_string(const char *s)
{
    putchar('"');
    for (; *s; s++) {
        unsigned char c = static_cast<unsigned char>(*s);
        if (c == '"' || c == '\\') printf("\\%c", c);
        else if (c < 0x20) printf("\\u%04x", c);
        else putchar(c);
    }
    putchar('"');
}

void dump_node(const YamlNode *node)
{
    switch (node->kind) {
    case YAML_NULL:
        printf("{\"null\": 1, \"l\": %d}", node->line);
        break;
    case YAML_SCALAR: {
        printf("{\"s\": ");
        dump_string(node->text);
        printf(", \"q\": %d, \"l\": %d", node->quoted, node->line);
        int64_t value;
        if (yaml_get_int(node, &value)) printf(", \"i\": \"%" PRId64 "\"", value);
        if (yaml_is_null(node)) printf(", \"n\": 1");
        putchar('}');
        break;
    }
    case YAML_SEQUENCE:
        printf("{\"seq\": [");
        for (int32_t i = 0; i < node->count; i++) {
            if (i) printf(", ");
            dump_node(node->items[i]);
        }
        printf("], \"l\": %d}", node->line);
        break;
    default:
        printf("{\"map\": [");
        for (int32_t i = 0; i < node->count; i++) {
            if (i) printf(", ");
            putchar('[');
            dump_string(node->keys[i]);
            printf(", ");
            dump_node(node->items[i]);
            putchar(']');
        }
        printf("], \"l\": %d}", node->line);
        break;
    }
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: mq_yaml_dump FILE\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        fprintf(stderr, "mq_yaml_dump: can't read %s\n", argv[1]);
        return 2;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    char error[256];
    YamlNode *root = yaml_parse(text.data(), text.size(), error, sizeof error);
    if (!root) {
        printf("error: %s\n", error);
        return 1;
    }
    dump_node(root);
    putchar('\n');
    yaml_free(root);
    return 0;
}
