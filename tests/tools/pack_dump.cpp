// Opens a pack and reads the named members, for the script tests:
//   mq_pack_dump PATH [NAME...]
// Prints "pack: %d" (pack_is_pack), then "error: <message>" (status 1) when
// the open fails, else one line a name: "NAME has=%d size=%zu crc=%08x hex=..."
// for a member read, or "NAME has=%d: NAME is missing (or the zip is damaged
// there)" when pack_read gives nothing, as the pack build says it.
#include "port/host/pack.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: mq_pack_dump PATH [NAME...]\n");
        return 2;
    }
    printf("pack: %d\n", pack_is_pack(argv[1]));
    char message[512];
    Pack *pack = pack_open(argv[1], message, sizeof message);
    if (!pack) {
        printf("error: %s\n", message);
        return 1;
    }
    for (int i = 2; i < argc; i++) {
        int has = pack_has(pack, argv[i]);
        size_t size = 0;
        uint8_t *bytes = pack_read(pack, argv[i], &size);
        if (!bytes) {
            printf("%s has=%d: %s is missing (or the zip is damaged there)\n", argv[i], has, argv[i]);
            continue;
        }
        printf("%s has=%d size=%zu crc=%08x nul=%d hex=", argv[i], has, size, pack_crc32(bytes, size), bytes[size] == 0);
        for (size_t k = 0; k < size; k++) printf("%02x", bytes[k]);
        putchar('\n');
        free(bytes);
    }
    pack_close(pack);
    return 0;
}
