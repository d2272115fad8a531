// Drives the ROM choice and load as start-up does, for the script tests.
//   mq_rom_check [--expect-sha1 HEX] [--choose] [--interactive] PATH
//   mq_rom_check [--portable] --sha1 FILE...  (prints the SHA-1 of each file's bytes, a
//                                              line each; --portable: without the SHA
//                                              instructions)
#include "port/host/rom.h"
#include "port/host/sha1.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <vector>

static int print_file_sha1(const char *path)
{
    FILE *stream = fopen(path, "rb");
    if (stream == nullptr)
        return 2;
    long size = fseek(stream, 0, SEEK_END) == 0 ? ftell(stream) : -1;
    if (size < 0 || fseek(stream, 0, SEEK_SET) != 0) {
        fclose(stream);
        return 2;
    }
    // Whole huge pages, as the program holds a ROM image: touching fresh
    // memory a small page at a time would cost more than the hash.
    const size_t huge = 2 * 1024 * 1024;
    size_t rounded = ((size_t)size + huge) / huge * huge;
    unsigned char *bytes = static_cast<unsigned char *>(aligned_alloc(huge, rounded));
    if (bytes == nullptr) {
        fclose(stream);
        return 2;
    }
    madvise(bytes, rounded, MADV_HUGEPAGE);
    size_t got = fread(bytes, 1, (size_t)size, stream);
    fclose(stream);
    char digest[41];
    if (got == (size_t)size)
        sha1_hex(bytes, (size_t)size, digest);
    free(bytes);
    if (got != (size_t)size)
        return 2;
    printf("%s\n", digest);
    return 0;
}

int main(int argc, char **argv)
{
    bool choose = false;
    int interactive = 0;
    const char *path = nullptr;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--sha1") == 0 && i + 1 < argc) {
            for (int k = i + 1; k < argc; k++) {
                if (print_file_sha1(argv[k]) != 0)
                    return 2;
            }
            return 0;
        }
        if (strcmp(argv[i], "--portable") == 0)
            sha1_use_shani(0);
        else if (strcmp(argv[i], "--expect-sha1") == 0 && i + 1 < argc)
            rom_set_release_sha1(argv[++i]);
        else if (strcmp(argv[i], "--choose") == 0)
            choose = true;
        else if (strcmp(argv[i], "--interactive") == 0)
            interactive = 1;
        else
            path = argv[i];
    }
    if (path == nullptr) {
        fprintf(stderr, "usage: %s [--expect-sha1 HEX] [--choose] [--interactive] PATH\n", argv[0]);
        return 2;
    }
    std::string chosen = path;
    if (choose) {
        std::string save_path;
        chosen = rom_choose(path, interactive, &save_path);
        printf("chosen %s\n", chosen.c_str());
        if (!save_path.empty())
            printf("save %s\n", save_path.c_str());
        fflush(stdout);
    }
    rom_load(chosen.c_str());
    printf("loaded %u bytes\n", rom_image_size());
    return 0;
}
