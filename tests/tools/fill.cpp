// Drives the boot fill for the script tests until start-up runs it.
//   mq_fill [-v] IMAGE [--dump FILE]
// Loads IMAGE as start-up does (PORT_ROM_ANY applies), runs port_fill and
// overlay_save_initial. With --dump, writes each asset row's game array in
// row order: its address (u64), its native length (u32), then its bytes, all
// in native order.
#include <cstdio>
#include <cstring>

#include "port/host/overlay.h"
#include "port/host/port.h"
#include "port/host/port_fill.h"
#include "port/host/rom.h"

int main(int argc, char **argv)
{
    const char *image = nullptr;
    const char *dump = nullptr;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "-v") == 0)
            port_log_level++;
        else if (strcmp(argv[i], "--dump") == 0 && i + 1 < argc)
            dump = argv[++i];
        else if (!image)
            image = argv[i];
        else
            image = nullptr, i = argc;
    }
    if (!image) {
        fprintf(stderr, "usage: mq_fill [-v] IMAGE [--dump FILE]\n");
        return 2;
    }

    rom_load(image);
    port_fill();
    overlay_save_initial();

    if (dump) {
        FILE *out = fopen(dump, "wb");
        if (!out)
            port_fatal("can't write %s", dump);
        uint32_t length = 0;
        for (uint32_t row = 0; const void *array = port_fill_destination(row, &length); row++) {
            uint64_t address = reinterpret_cast<uintptr_t>(array);
            fwrite(&address, sizeof address, 1, out);
            fwrite(&length, sizeof length, 1, out);
            fwrite(array, 1, length, out);
        }
        if (fclose(out) != 0)
            port_fatal("can't write %s", dump);
    }
    return 0;
}
