// Fuzz target: a small pack whose pack.yaml, layout.yaml, level file, PNG
// or sequences list is replaced by the input (its first byte chooses which),
// built into a ROM image. A refusal comes back through the build's test
// hook and the failed build is freed; anything else is a fault.
#include "port/host/pack_build.h"
#include "port/host/pack_texture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Writes a pack to a temporary folder, with the input's bytes after the first in place of one
// file, and builds it. kMembers ties file names to default contents, and the texts here refer to
// those files, so the names must agree. fuzz_setup makes the folder and installs the hook once;
// each run then rewrites the files, arms fuzz_jump and builds. A refusal jumps back to the setjmp,
// while a finished build must give an image of one fixed size.
const char kPackYaml[] =
    "format: 1\n"
    "version: us.v11\n"
    "rom:\n"
    "  - {name: boot, fill: 0x1A5}\n"
    "modules:\n"
    "  - {name: hd_front_end, base: 0x1000, size: 0x40, text: 0x10}\n"
    "data:\n"
    "  - {module: hd_front_end, offset: 0x10, file: m.bin}\n"
    "code: no\n";
// m.bin serves two segments here and the module data in pack.yaml, so a change to its bytes
// reaches all three.
const char kLayoutYaml[] =
    "version: us.v11\n"
    "segments:\n"
    "  - {name: sequences, kind: sequences, dir: s}\n"
    "  - {name: level_00, kind: level, file: lv/level.yaml, gzname: level_00, mtime: 0}\n"
    "  - {name: level_00_dl, kind: raw, file: m.bin, align: 16, pad: 0102}\n"
    "  - {name: picture_05, kind: lzss_image, bits: 13, width: 4, height: 2, file: p.png}\n"
    "  - {name: static_data, kind: lzss, bits: 10, file: m.bin}\n";
// d.bin is named without a folder; kMembers puts it in lv, beside this file.
const char kLevelYaml[] =
    "display: d.bin\n"
    "header:\n"
    "  unk0: [1, 2]\n"
    "  unk4: [0, 0]\n"
    "  unk8: [0, 0]\n"
    "  unkC: [0, 0]\n"
    "  unk10: [0, 0]\n"
    "  unk14: [0, 65535]\n"
    "  gravity: -1\n"
    "  unk1C: 0\n"
    "  unkC4: 7\n"
    "  displayLists: [5, 0, 0, 0, 0, 0, 0, 0, 0, 0]\n"
    "sections:\n"
    "  ammoBoxes: {records: [[1, 2, 3, 4]], tail: 00ff}\n"
    "  collisionFixes: {hex: ~}\n"
    "  commPoint: {hex: 0102}\n"
    "  animTextures: {hex: \"\"}\n"
    "  terrain: {groups: [[[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]], []]}\n"
    "  rdus: {hex: ~}\n"
    "  tntCrates: {hex: ~}\n"
    "  blocks: {hex: ~}\n"
    "  bounds40: {hex: ~}\n"
    "  bounds44: {hex: ~}\n"
    "  unk48: {hex: ~}\n"
    "  levelBounds: {hex: ~}\n"
    "  vehicles: {hex: ~}\n"
    "  carrier: {hex: ~}\n"
    "  unk58: {hex: ~}\n"
    "  buildings: {hex: ~}\n"
    "  unk60: {hex: ~}\n"
    "  unk64: {hex: ~}\n"
    "  trainStops: {hex: ~}\n"
    "  collisionXZ: {groups: [[[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]]]}\n"
    "  playerCollisionXZ: {hex: ~}\n"
    "  unk74: {hex: ~}\n"
    "  unkA0_0: {hex: ~}\n"
    "  unkA0_1: {hex: ~}\n"
    "  unkA0_2: {hex: ~}\n"
    "  unkA0_3: {hex: ~}\n"
    "  unkA0_4: {hex: ~}\n"
    "  unkA0_5: {hex: ~}\n"
    "  unkA0_6: {hex: ~}\n"
    "  unkA0_7: {hex: ~}\n"
    "  unkA0_8: {hex: ~}\n";
const char kSequencesYaml[] =
    "- {file: a.bin, pad: 0909}\n"
    "- {file: a.bin}\n";
const uint8_t kPng[] = {0x89,0x50,0x4E,0x47,0x0D,0x0A,0x1A,0x0A,0x00,0x00,0x00,0x0D,0x49,0x48,0x44,0x52,0x00,0x00,0x00,0x08,0x00,0x00,0x00,0x04,0x08,0x06,0x00,0x00,0x00,0xB3,0xCD,0x7E,0xF0,0x00,0x00,0x00,0x8F,0x49,0x44,0x41,0x54,0x78,0xDA,0x01,0x84,0x00,0x7B,0xFF,0x00,0x00,0x25,0x4A,0x6F,0x94,0xB9,0xDE,0x03,0x28,0x4D,0x72,0x97,0xBC,0xE1,0x06,0x2B,0x50,0x75,0x9A,0xBF,0xE4,0x09,0x2E,0x53,0x78,0x9D,0xC2,0xE7,0x0C,0x31,0x56,0x7B,0x00,0xA0,0xC5,0xEA,0x0F,0x34,0x59,0x7E,0xA3,0xC8,0xED,0x12,0x37,0x5C,0x81,0xA6,0xCB,0xF0,0x15,0x3A,0x5F,0x84,0xA9,0xCE,0xF3,0x18,0x3D,0x62,0x87,0xAC,0xD1,0xF6,0x1B,0x00,0x40,0x65,0x8A,0xAF,0xD4,0xF9,0x1E,0x43,0x68,0x8D,0xB2,0xD7,0xFC,0x21,0x46,0x6B,0x90,0xB5,0xDA,0xFF,0x24,0x49,0x6E,0x93,0xB8,0xDD,0x02,0x27,0x4C,0x71,0x96,0xBB,0x00,0xE0,0x05,0x2A,0x4F,0x74,0x99,0xBE,0xE3,0x08,0x2D,0x52,0x77,0x9C,0xC1,0xE6,0x0B,0x30,0x55,0x7A,0x9F,0xC4,0xE9,0x0E,0x33,0x58,0x7D,0xA2,0xC7,0xEC,0x11,0x36,0x5B,0xB3,0xC5,0x3D,0xC1,0xC4,0x00,0x16,0xF3,0x00,0x00,0x00,0x00,0x49,0x45,0x4E,0x44,0xAE,0x42,0x60,0x82};

struct Member {
    const char *name;
    const void *bytes;
    size_t size;
};

// Order matters: only the first kChoices entries can be replaced, and a first byte of 7 picks 7 %
// 5 = 2, lv/level.yaml. Sizes leave out the texts' closing zero; kPng has none, so its full size
// counts.
const Member kMembers[] = {
    {"pack.yaml", kPackYaml, sizeof kPackYaml - 1},
    {"layout.yaml", kLayoutYaml, sizeof kLayoutYaml - 1},
    {"lv/level.yaml", kLevelYaml, sizeof kLevelYaml - 1},
    {"p.png", kPng, sizeof kPng},
    {"s/sequences.yaml", kSequencesYaml, sizeof kSequencesYaml - 1},
    {"lv/d.bin", "displaydata", 11},
    {"m.bin", "module bytes", 12},
    {"s/a.bin", "seq", 3},
};
constexpr size_t kChoices = 5;

// Empty until fuzz_setup has run, which is how the entry point knows to call it.
std::string fuzz_folder;
std::jmp_buf fuzz_jump;

// MQ_FUZZ_VERBOSE=1 prints each refusal.
void fuzz_refused(const char *message)
{
    if (std::getenv("MQ_FUZZ_VERBOSE")) std::fprintf(stderr, "refused: %s\n", message);
    // Control does not go back into the build. No frame between here and the setjmp may hold an
    // object that needs its destructor run, and the entry point has to call pack_build_abort
    // itself.
    std::longjmp(fuzz_jump, 1);
}

void fuzz_write(const Member &m, const void *bytes, size_t size)
{
    std::string path = fuzz_folder + "/" + m.name;
    // Truncates, so nothing of a longer file from the last run stays.
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size) std::fwrite(bytes, 1, size, f);
    std::fclose(f);
}

void fuzz_setup()
{
    char name[] = "/tmp/mq_pack_fuzz_XXXXXX";
    if (!mkdtemp(name)) std::abort();
    fuzz_folder = name;
    for (const char *dir : {"/lv", "/s"}) mkdir((fuzz_folder + dir).c_str(), 0700);
    // Registered after fuzz_folder was constructed, so it runs before that string is destroyed.
    // abort skips it, so the folder remains after a fault.
    atexit([] { std::system(("rm -rf '" + fuzz_folder + "'").c_str()); });
    pack_set_fail_hook(fuzz_refused);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (fuzz_folder.empty()) fuzz_setup();
    if (size == 0) return 0;
    const size_t choice = data[0] % kChoices;
    // Every file is written again, since the run before may have replaced a different one.
    for (size_t i = 0; i < sizeof kMembers / sizeof kMembers[0]; i++) {
        if (i == choice) {
            fuzz_write(kMembers[i], data + 1, size - 1);
        } else {
            fuzz_write(kMembers[i], kMembers[i].bytes, kMembers[i].size);
        }
    }
    // Armed before the build starts; a refusal makes setjmp return a second time, with 1. This
    // branch must not read a local changed after the setjmp, as its value would be indeterminate.
    if (setjmp(fuzz_jump)) {
        pack_build_abort();
        return 0;
    }
    uint32_t image_size = 0;
    int edited = 0;
    uint8_t *image = pack_build_rom(fuzz_folder.c_str(), &image_size, &edited);
    // 0x800000 is 8388608 bytes, 8 MiB: a build that returns must report exactly this size,
    // whatever the input put in the pack.
    if (!image || image_size != 0x800000) std::abort();
    std::free(image);
    pack_build_abort();
    return 0;
}
