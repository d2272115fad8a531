// Fuzz target: any bytes opened as a zip pack, then every member name found
// in the bytes' central directory records (and each of its folder suffixes)
// looked up and read.
#include "port/host/pack.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char *fuzz_path()
{
    static char path[64];
    if (!path[0]) {
        snprintf(path, sizeof path, "/tmp/mq_zip_fuzz_%d.zip", int(getpid()));
        atexit([] { unlink(path); });
    }
    return path;
}

void try_name(const Pack *pack, std::string name)
{
    for (;;) {
        size_t size = 0;
        uint8_t *bytes = pack_read(pack, name.c_str(), &size);
        if (bytes && bytes[size] != 0) __builtin_trap();
        free(bytes);
        pack_has(pack, name.c_str());
        size_t slash = name.find('/');
        if (slash == std::string::npos) return;
        name.erase(0, slash + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *path = fuzz_path();
    FILE *f = fopen(path, "wb");
    if (!f) return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    char message[128];
    Pack *pack = pack_open(path, message, sizeof message);
    if (!pack) return 0;
    for (size_t at = 0; at + 46 <= size; at++) {
        if (memcmp(data + at, "PK\x01\x02", 4) != 0) continue;
        size_t length = data[at + 28] | data[at + 29] << 8;
        if (at + 46 + length > size) continue;
        std::string name(reinterpret_cast<const char *>(data + at + 46), length);
        for (char &c : name)
            if (c == '\\') c = '/';
        try_name(pack, name);
    }
    try_name(pack, "pack.yaml");
    pack_close(pack);
    return 0;
}
