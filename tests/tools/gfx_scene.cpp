// Runs a display list from a file through the graphics task with the
// recording back end and prints what each draw call received.
//
//   mq_gfx_scene FILE [gl]
//
// FILE: u32 command count, u32 data bytes (little-endian), the commands
// (16 bytes each), the data. Segment 1 is the data's address. With "gl" the
// draws go to the OpenGL target entries (whole polygons).
#include "port/host/gfx.h"
#include "port/host/gfx_backend.h"
#include "port/host/pool.h"

#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s FILE [gl]\n", argv[0]);
        return 2;
    }
    FILE *f = fopen(argv[1], "rb");
    if (!f) {
        fprintf(stderr, "%s: cannot open\n", argv[1]);
        return 1;
    }
    uint32_t header[2];
    if (fread(header, sizeof header, 1, f) != 1 || header[0] > (1u << 20) || header[1] > (1u << 24)) {
        fprintf(stderr, "%s: bad header\n", argv[1]);
        return 1;
    }
    std::vector<GfxCommand> list(header[0]);
    std::vector<uint64_t> data(header[1] / 8 + 1);
    if (fread(list.data(), sizeof(GfxCommand), list.size(), f) != list.size() ||
        fread(data.data(), 1, header[1], f) != header[1]) {
        fprintf(stderr, "%s: short file\n", argv[1]);
        return 1;
    }
    fclose(f);
    // The scene's list and data stand for the game's memory.
    pool_add_area(list.data(), list.size() * sizeof(GfxCommand));
    pool_add_area(data.data(), data.size() * sizeof(uint64_t));

    static GfxCommand prefix[3];
    prefix[0] = {0xBC000406, (uint64_t)(uintptr_t)data.data()};
    prefix[1] = {0x06000000, (uint64_t)(uintptr_t)list.data()};
    prefix[2] = {0xB8000000, 0};
    gfx_reset();
    gfx_backend_set(&gfx_record_backend);
    gfx_record_reset(argc > 2 && strcmp(argv[2], "gl") == 0);
    gfx_run_task((uint64_t)(uintptr_t)prefix, (int)sizeof prefix, 0, 1);

    for (const GfxRecord &r : gfx_record_calls()) {
        printf("draw %d %d %d %.9g %.9g %.9g %.9g\n", (int)r.kind, r.count, r.has_flat ? 1 : 0, r.flat[0],
               r.flat[1], r.flat[2], r.flat[3]);
        for (int i = 0; i < r.count; i++) {
            printf("v");
            for (float x : r.v[i])
                printf(" %.9g", x);
            printf("\n");
        }
    }
    for (int op = 0; op < 256; op++) {
        if (gfx.opcode_counts[op])
            printf("op %02X %u\n", op, gfx.opcode_counts[op]);
    }
    printf("tris %llu\n", (unsigned long long)gfx.triangles);
    return 0;
}
