/*
 * Builds asset packs in a temporary folder and checks the ROM image, the texture replacements and
 * the level data made from them, or the exact message of a refusal. A case fills a map of member
 * files, and build() writes them out, runs pack_build_rom and keeps the image, the log and the
 * edited flag. A refusal calls the fail hook, which jumps back into build() and becomes its return
 * value. The texture and level fixtures add only their own kinds of members and readers to this
 * path. The hook, the jump buffer and the release's SHA-1 are global, so each test sets and resets
 * them.
 */
#include "port/host/pack_build.h"
#include "support/death_notes.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include "port/host/pack.h"
#include "port/host/pack_layout.h"
#include "port/host/pack_texture.h"
#include "port/host/port.h"
#include "port/host/rom.h"
#include "port/host/sha1.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include <unistd.h>

#include <array>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The size of every image built here, whatever the pack holds; it is also the largest alignment a
// segment may ask for.
constexpr uint32_t kRomSize = 0x800000;

// Rows of the segment table the cases use: start and end.
constexpr uint32_t kBoot = 0x40, kBootEnd = 0x1000;
// An end is exclusive and equals the start of the next row: init_us_v11 has 0x3CE0 bytes, and one
// more would run into the texture table.
constexpr uint32_t kInit = 0x1000, kInitEnd = 0x4CE0;
// The table takes 0x8000 bytes, which is 4096 rows of 8, and the textures follow directly.
constexpr uint32_t kTextureTable = 0x4CE0, kTextures = 0xCCE0;
constexpr uint32_t kSequences = 0x44F5C0;
// A level's row is followed by the row of its display list, which may move up when the level
// grows; the next level's row may not move.
constexpr uint32_t kLevel00 = 0x4A5660, kLevel00Dl = 0x4A9F30, kLevel01 = 0x4ACFC0, kLevel01Dl = 0x4B1890;
// The table takes 0x800 bytes, which is 512 offsets of 4. The rows of model_000, its display list
// and model_001 follow each other behind it.
constexpr uint32_t kModelTable = 0x6EC4C0, kModel000 = 0x6ECCC0, kModel000Dl = 0x6ED050, kModel001 = 0x6ED5A8;
constexpr uint32_t kStaticData = 0x787F40;

// Where pack_test_hook returns to. It is set by setjmp in build() or blob() and holds only while
// that call is running, so the hook must not be reached after the call has returned.
std::jmp_buf pack_test_jump;
std::string pack_test_failure;

// Takes the place of the fatal exit, so that one process can go through many refusals. It doesn't
// return to the code that failed: the message is copied first, and longjmp then makes setjmp
// return 1 in the caller.
void pack_test_hook(const char *message)
{
    pack_test_failure = message;
    std::longjmp(pack_test_jump, 1);
}

// Only the characters are taken, without a terminating zero, so a file's length is the length of
// its text.
Bytes text_bytes(const std::string &text)
{
    return Bytes(text.begin(), text.end());
}

// Two lower-case digits for each byte, high half first, as a pad is written in the yaml: 0x44
// gives "44".
std::string hex_of(const Bytes &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// A pack folder written from a map of members; built with the fail hook, so
// that a refusal comes back as its message.
constexpr char kOtherRelease[] = "0123456789abcdef0123456789abcdef01234567";

// Holds one pack as a map from member name to bytes, and what its last build left behind. Cases
// change `files`, directly or through layout(), and then call build(); members stay in the map
// between builds, so a case that builds several times changes only what differs.
class PackBuild : public testing::Test {
protected:
    void SetUp() override
    {
        folder = TempFolders::make("mq_pack_build_");
        ASSERT_FALSE(folder.empty());
        // The smallest pack.yaml that builds; a case overwrites it when it needs ROM pieces or
        // modules.
        files["pack.yaml"] = text_bytes("format: 1\nversion: us.v11\nrom: []\n");
        // A release no image built here matches, whatever the build was given.
        rom_set_release_sha1(kOtherRelease);
    }
    void TearDown() override
    {
        // The hook goes first, since its jump buffer belongs to a call that has returned. The
        // folder goes last, after the build and the ROM state have been dropped.
        pack_set_fail_hook(nullptr);
        pack_build_abort();
        rom_reset();
        std::filesystem::remove_all(folder);
    }
    void layout(const std::string &segments)
    {
        files["layout.yaml"] = text_bytes("version: us.v11\nsegments:" + (segments.empty() ? " []\n" : "\n" + segments));
    }
    void write()
    {
        // The folder is written anew each time; otherwise a member taken out of the map would
        // still be found from the build before.
        std::filesystem::remove_all(folder);
        for (const auto &[name, bytes] : files) {
            std::filesystem::path path = folder + "/" + name;
            // A member's name may hold folders of its own, such as textures/002.png.
            std::filesystem::create_directories(path.parent_path());
            std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
        }
    }
    // The build's refusal ("" when it built), the image in `image`.
    std::string build()
    {
        write();
        // Cleared before the build, so that the image stays empty after a refusal.
        image.clear();
        pack_set_fail_hook(pack_test_hook);
        testing::internal::CaptureStderr();
        // The first return is 0 and goes on to the build below; the second comes from the hook.
        // Both ways have to fetch the captured stderr, since the next build could not start a
        // capture while this one is open.
        if (setjmp(pack_test_jump)) {
            log = testing::internal::GetCapturedStderr();
            pack_build_abort();
            // The folder's name differs from run to run, so the prefix is checked here and cut
            // off, and the cases compare only what follows.
            std::string prefix = "pack " + folder + ": ";
            EXPECT_EQ(pack_test_failure.rfind(prefix, 0), 0u) << pack_test_failure;
            return pack_test_failure.substr(prefix.size());
        }
        uint32_t size = 0;
        uint8_t *out = pack_build_rom(folder.c_str(), &size, &edited);
        log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(size, kRomSize);
        // The build hands over a buffer that the caller must release with free, so it is copied
        // first.
        image.assign(out, out + size);
        std::free(out);
        return "";
    }
    // The range isn't checked: start + length has to lie inside an image that was built, not one
    // left empty by a refusal.
    Bytes at(uint32_t start, size_t length) const { return Bytes(image.begin() + start, image.begin() + start + length); }
    std::string folder;
    std::map<std::string, Bytes> files;
    Bytes image;
    std::string log;
    int edited = 0;
};

struct Refusal {
    const char *what;
    std::map<std::string, std::string> files;  // over the defaults
    const char *message;
};

// Called with 757, one entry more than the table's 756 rows. The entries are all alike, and it is
// their number that is refused.
std::string many_entries(int count)
{
    std::string out;
    for (int i = 0; i < count; i++) out += "  - {name: trailer, kind: raw, file: e.bin}\n";
    return out;
}

TEST_F(PackBuild, Refusals)
{
    const std::string raw_init = "  - {name: init_us_v11, kind: raw, file: e.bin}\n";
    // Ends exactly at 0x400000, the most that fits: the same module with a size of 0x1001 is
    // refused.
    const std::string modules = "modules:\n  - {name: hd_code, base: 0x3FF000, size: 0x1000, text: 0}\n";
    // Many cases sit one step past a limit. A data offset of 0xFFD with 4 bytes ends at 0x1001 in
    // a module of 0x1000, and an offset of -16 becomes 0xFFFFFFF0, where a 32-bit sum with the
    // length would wrap round and seem to fit. The grown level_00 ends 0x10 past level_01, and its
    // empty display list is carried along to 0x4ACFD0. A bad pad is reported under the segment
    // after it, because the pad is read when the gap in front of that segment is filled.
    const Refusal cases[] = {
        {"no rom", {{"pack.yaml", "format: 1\nversion: us.v11\n"}}, "pack.yaml: rom: a list of {name, file}"},
        {"format 2", {{"pack.yaml", "format: 2\nversion: us.v11\nrom: []\n"}},
         "pack.yaml: format 2; this port reads format 1"},
        {"format text", {{"pack.yaml", "version: us.v11\nformat: one\nrom: []\n"}},
         "pack.yaml format: expected a number (line 2)"},
        {"no format", {{"pack.yaml", "version: us.v11\nrom: []\n"}}, "pack.yaml format: missing (a number is wanted)"},
        {"us.v10", {{"pack.yaml", "format: 1\nversion: us.v10\nrom: []\n"}},
         "made from us.v10's ROM; this port is built for us.v11"},
        {"module one byte over",
         {{"pack.yaml", "format: 1\nversion: us.v11\nrom: []\nmodules:\n"
                        "  - {name: hd_code, base: 0x3FF000, size: 0x1001, text: 0}\ndata: []\n"}},
         "pack.yaml: module hd_code doesn't fit"},
        {"module wraps in 32 bits",
         {{"pack.yaml", "format: 1\nversion: us.v11\nrom: []\nmodules:\n"
                        "  - {name: hd_code, base: 0xFFFFF000, size: 0x2000, text: 0}\ndata: []\n"}},
         "pack.yaml: module hd_code doesn't fit"},
        {"text past size",
         {{"pack.yaml", "format: 1\nversion: us.v11\nrom: []\nmodules:\n"
                        "  - {name: m, base: 0, size: 0x10, text: 0x11}\ndata: []\n"}},
         "pack.yaml: module m doesn't fit"},
        {"five modules",
         {{"pack.yaml", "format: 1\nversion: us.v11\nrom: []\nmodules: [{}, {}, {}, {}, {}]\ndata: []\n"}},
         "pack.yaml: modules: and data: are lists"},
        {"modules without data", {{"pack.yaml", "format: 1\nversion: us.v11\nrom: []\n" + modules}},
         "pack.yaml: modules: and data: are lists"},
        {"negative data offset",
         {{"pack.yaml", "format: 1\nversion: us.v11\nrom: []\n" + modules + "data:\n  - {module: hd_code, offset: -16, file: m.bin}\n"},
          {"m.bin", "abcd"}},
         "m.bin: 0x4 bytes at 0xFFFFFFF0, past hd_code's 0x1000"},
        {"data one byte past",
         {{"pack.yaml", "format: 1\nversion: us.v11\nrom: []\n" + modules + "data:\n  - {module: hd_code, offset: 0xFFD, file: m.bin}\n"},
          {"m.bin", "abcd"}},
         "m.bin: 0x4 bytes at 0xFFD, past hd_code's 0x1000"},
        {"data for no module",
         {{"pack.yaml", "format: 1\nversion: us.v11\nrom: []\n" + modules + "data:\n  - {module: hd_x, offset: 0, file: m.bin}\n"}},
         "pack.yaml: data: no module hd_x"},
        {"rom segment unknown", {{"pack.yaml", "format: 1\nversion: us.v11\nrom:\n  - {name: nope, fill: 0}\n"}},
         "pack.yaml: this port's link has no segment nope"},
        {"code no with a rom file",
         {{"pack.yaml", "format: 1\nversion: us.v11\ncode: no\nrom:\n  - {name: header, file: h.bin}\n"}},
         "pack.yaml says code: no, but rom: lists header"},
        {"rom file too long",
         {{"pack.yaml", "format: 1\nversion: us.v11\nrom:\n  - {name: header, file: h.bin}\n"},
          {"h.bin", std::string(0x41, 'h')}},
         "header: 0x41 bytes, the link has 0x40 for it"},
        {"layout version", {{"layout.yaml", "version: us.v10\nsegments: []\n"}}, "layout.yaml is us.v10's"},
        {"segments not a list", {{"layout.yaml", "version: us.v11\nsegments: 3\n"}}, "layout.yaml: segments: a list"},
        {"757 entries", {{"layout.yaml", "version: us.v11\nsegments:\n" + many_entries(757)}},
         "layout.yaml: more than 756 segments"},
        {"align 0", {{"layout.yaml", "version: us.v11\nsegments:\n  - {name: level_00_dl, kind: raw, file: e.bin, align: 0}\n"}},
         "level_00_dl: align 0, not a power of two up to 0x800000"},
        {"align 3", {{"layout.yaml", "version: us.v11\nsegments:\n  - {name: level_00_dl, kind: raw, file: e.bin, align: 3}\n"}},
         "level_00_dl: align 3, not a power of two up to 0x800000"},
        {"align too large",
         {{"layout.yaml", "version: us.v11\nsegments:\n  - {name: level_00_dl, kind: raw, file: e.bin, align: 0x1000000}\n"}},
         "level_00_dl: align 16777216, not a power of two up to 0x800000"},
        {"unknown kind", {{"layout.yaml", "version: us.v11\nsegments:\n  - {name: init_us_v11, kind: zip}\n"}},
         "layout.yaml: init_us_v11 has an unknown kind zip"},
        {"unknown segment", {{"layout.yaml", "version: us.v11\nsegments:\n  - {name: nope, kind: raw}\n"}},
         "layout.yaml: this port's link has no segment nope"},
        {"name missing", {{"layout.yaml", "version: us.v11\nsegments:\n  - {kind: raw}\n"}},
         "layout.yaml name: expected a string"},
        {"member missing", {{"layout.yaml", "version: us.v11\nsegments:\n  - {name: init_us_v11, kind: raw, file: x.bin}\n"}},
         "x.bin is missing (or the zip is damaged there)"},
        {"a grown segment pushes a fixed row",
         {{"layout.yaml", "version: us.v11\nsegments:\n  - {name: level_00, kind: raw, file: big.bin}\n"
                          "  - {name: level_00_dl, kind: raw, file: e.bin}\n  - {name: level_01, kind: raw, file: e.bin}\n"},
          {"big.bin", std::string(kLevel01 - kLevel00 + 0x10, 'x')}},
         "level_00_dl (and what comes with it) ends at 0x4ACFD0, past level_01 at 0x4ACFC0: an edited asset has to "
         "fit in the room the original had (docs/ASSETS.md, \"The pack\")"},
        {"past the ROM's end", {{"layout.yaml", "version: us.v11\nsegments:\n  - {name: trailer, kind: raw, file: big.bin}\n"},
                                {"big.bin", std::string(0x6421, 'x')}},
         "trailer doesn't fit in the ROM"},
        {"the last segment past its row",
         {{"layout.yaml", "version: us.v11\nsegments:\n  - {name: init_us_v11, kind: raw, file: big.bin}\n"},
          {"big.bin", std::string(kInitEnd - kInit + 1, 'x')}},
         "init_us_v11 ends at 0x4CE1, past the code modules at 0x4CE0"},
        {"a 'g' in a pad",
         {{"layout.yaml", "version: us.v11\nsegments:\n  - {name: init_us_v11, kind: raw, file: e.bin, pad: 0g}\n"
                          "  - {name: texture_table, kind: texture_table}\n"}},
         "texture_table: 'g' in hex"},
        {"an odd pad",
         {{"layout.yaml", "version: us.v11\nsegments:\n  - {name: init_us_v11, kind: raw, file: e.bin, pad: 0 0 0}\n"
                          "  - {name: texture_table, kind: texture_table}\n"}},
         "texture_table: an odd number of hex digits"},
        {"textures before their table", {{"layout.yaml", "version: us.v11\nsegments:\n  - {name: textures, kind: textures}\n"}},
         "layout.yaml: textures before texture_table"},
        {"a table without textures", {{"layout.yaml", "version: us.v11\nsegments:\n  - {name: texture_table, kind: texture_table}\n"}},
         "the texture table came out 0x0 bytes"},
        {"lzss bits", {{"layout.yaml", "version: us.v11\nsegments:\n  - {name: static_data, kind: lzss, bits: 16, file: e.bin}\n"}},
         "static_data (line 3): 16 is out of range (9 to 15)"},
        {"gzip without a name", {{"layout.yaml", "version: us.v11\nsegments:\n  - {name: level_00, kind: gzip, file: e.bin, mtime: 0}\n"}},
         "level_00: expected a string"},
        {"sequences not a list",
         {{"layout.yaml", "version: us.v11\nsegments:\n  - {name: sequences, kind: sequences, dir: s}\n"},
          {"s/sequences.yaml", "a: 1\n"}},
         "s/sequences.yaml: a list"},
        {"model table short",
         {{"layout.yaml", "version: us.v11\nsegments:\n  - {name: model_table, kind: model_table, end_of: model_table, entries: [~]}\n"}},
         "layout.yaml: model_table needs end_of and 512 entries"},
    };
    for (const Refusal &c : cases) {
        // Starts each case from the same small pack, so that a file given by one case can't reach
        // the next. The empty e.bin serves entries that need a file but no bytes.
        files.clear();
        files["pack.yaml"] = text_bytes("format: 1\nversion: us.v11\nrom: []\n");
        files["e.bin"] = {};
        layout("");
        // The case's own files come last and replace the defaults of the same name.
        for (const auto &[name, text] : c.files) files[name] = text_bytes(text);
        std::string got = build();
        EXPECT_EQ(got, c.message) << c.what;
        EXPECT_TRUE(image.empty()) << c.what;
    }
}

TEST_F(PackBuild, CodeFlag)
{
    struct Case {
        const char *code;
        bool yes;
    };
    // The flag counts as no for no, "no", false, an empty value and a list; a missing flag, yes
    // and the number 0 count as yes. Since rom: lists a file, each no ends in a refusal, which is
    // how the case reads the flag.
    const Case cases[] = {
        {"", true}, {"code: yes\n", true}, {"code: \"yes\"\n", true}, {"code: 0\n", true}, {"code: \"no\"\n", false},
        {"code: no\n", false}, {"code: false\n", false}, {"code:\n", false}, {"code: [a]\n", false},
    };
    files["h.bin"] = text_bytes("HEAD");
    layout("");
    for (const Case &c : cases) {
        files["pack.yaml"] = text_bytes(std::string("format: 1\nversion: us.v11\n") + c.code + "rom:\n  - {name: header, file: h.bin}\n");
        std::string got = build();
        EXPECT_EQ(got, c.yes ? "" : "pack.yaml says code: no, but rom: lists header") << c.code;
        if (c.yes) {
            // The header's row has 0x40 bytes and the file only 4, so the fifth byte is still
            // zero.
            EXPECT_EQ(at(0, 5), text_bytes(std::string("HEAD") + char(0))) << c.code;
        }
    }
}

TEST_F(PackBuild, RomPiecesAndModules)
{
    // The entries are applied in order: init_us_v11 is first filled with 7 and then gets its file
    // on top. The modules sit at their limits: a text as long as the module itself, and data at
    // 0xFFC whose 4 bytes end exactly at 0x1000.
    files["pack.yaml"] = text_bytes("format: 1\nversion: us.v11\nrom:\n  - {name: boot, fill: 0x1A5}\n"
                                    "  - {name: init_us_v11, fill: 7}\n  - {name: init_us_v11, file: i.bin}\n"
                                    "modules:\n  - {name: hd_code, base: 0x3FF000, size: 0x1000, text: 0x1000}\n"
                                    "  - {name: hd_front_end_long_name_cut, base: 0x10, size: 4, text: 2}\n"
                                    "data:\n  - {module: hd_code, offset: 0xFFC, file: m.bin}\n"
                                    "  - {module: hd_front_end_long_name_cut, offset: 0, file: m.bin}\n");
    files["i.bin"] = text_bytes("init");
    files["m.bin"] = text_bytes("abcd");
    layout("");
    ASSERT_EQ(build(), "");
    EXPECT_EQ(at(kBoot, kBootEnd - kBoot), Bytes(kBootEnd - kBoot, 0xA5)) << "the fill's low byte";
    EXPECT_EQ(at(kInit, 6), Bytes({'i', 'n', 'i', 't', 7, 7})) << "a shorter file keeps the rest";
    EXPECT_EQ(image[kInitEnd - 1], 7);
    // The fill stops at the end of the row and leaves the byte after it at zero.
    EXPECT_EQ(image[kInitEnd], 0);
    const uint8_t *modules = pack_modules();
    ASSERT_NE(modules, nullptr);
    // The place in the module image is the module's base plus the data's offset: 0x3FF000 + 0xFFC
    // = 0x3FFFFC.
    EXPECT_EQ(0, std::memcmp(modules + 0x3FFFFC, "abcd", 4));
    EXPECT_EQ(0, std::memcmp(modules + 0x10, "abcd", 4));
}

TEST_F(PackBuild, NoModulesNoModuleImage)
{
    layout("");
    ASSERT_EQ(build(), "");
    EXPECT_EQ(pack_modules(), nullptr);
}

TEST_F(PackBuild, PlacementFloatsDisplayListsAndFillsGapsWithExactPads)
{
    // The row has 0x48D0 bytes, so big.bin, 0x10 longer, ends at 0x4A9F40.
    const uint32_t room = kLevel00Dl - kLevel00;
    files["big.bin"] = Bytes(room + 0x10, 0x11);
    files["dl.bin"] = Bytes(0x20, 0x22);
    files["e.bin"] = {};
    // level_00 grew by 0x10: its display list moves up by 0x10, rounded up
    // to its alignment of 0x100.
    const uint32_t dl = 0x4AA000;
    // From the display list's end at 0x4AA020 to level_01 at 0x4ACFC0, which is 0x2FA0 bytes.
    const uint32_t gap = kLevel01 - (dl + 0x20);
    // A pad is used only when it has exactly the gap's length. One byte less or more and the whole
    // gap is zero; the pad is neither cut nor stretched.
    for (uint32_t pad : {gap, gap - 1, gap + 1}) {
        SCOPED_TRACE(pad);
        layout("  - {name: level_00, kind: raw, file: big.bin, pad: 77}\n"
               "  - {name: level_00_dl, kind: raw, file: dl.bin, align: 0x100, pad: " + hex_of(Bytes(pad, 0x44)) + "}\n"
               "  - {name: level_01, kind: raw, file: e.bin}\n");
        ASSERT_EQ(build(), "");
        // level_00 runs on into the row of its display list.
        EXPECT_EQ(at(kLevel00Dl, 0x10), Bytes(0x10, 0x11));
        // The gap in front of the moved display list has 0xC0 bytes and level_00's pad has one, so
        // the 0x77 appears nowhere.
        EXPECT_EQ(at(kLevel00Dl + 0x10, dl - kLevel00Dl - 0x10), Bytes(dl - kLevel00Dl - 0x10, 0))
            << "a pad of another length leaves the gap";
        EXPECT_EQ(at(dl, 0x20), Bytes(0x20, 0x22));
        EXPECT_EQ(at(dl + 0x20, gap), Bytes(gap, pad == gap ? 0x44 : 0));
        // level_01 is empty, so this byte would show a pad that ran past the gap.
        EXPECT_EQ(image[kLevel01], 0);
    }
}

TEST_F(PackBuild, GzipFloatsOnlyBehindTheModelTable)
{
    files["e.bin"] = {};
    files["m.bin"] = text_bytes("model");
    // Entry 0 names a member that lies behind the table; entry 1 names one in front of it, which
    // can't be given as an offset from the table's start. The 510 nulls added below bring the list
    // to the 512 entries that the table must have.
    std::string entries = "    entries:\n      - model_001\n      - level_00\n";
    for (int i = 2; i < 512; i++) entries += "      - ~\n";
    // The entries are copied into the layout's text, so the layout has to be made again after they
    // change.
    auto with_entries = [&] {
        layout("  - {name: level_00, kind: gzip, file: m.bin, gzname: a, mtime: 0}\n"
               "  - {name: level_01, kind: gzip, file: m.bin, gzname: b, mtime: 0}\n"
               "  - name: model_table\n    kind: model_table\n    end_of: model_000_dl\n" + entries +
               "  - {name: model_000, kind: gzip, file: m.bin, gzname: c, mtime: 1}\n"
               "  - {name: model_000_dl, kind: gzip, file: m.bin, gzname: d, mtime: 0}\n"
               "  - {name: model_001, kind: gzip, file: m.bin, gzname: e, mtime: 0}\n");
    };
    with_entries();
    // The entry before the table is refused; without it the offsets are written.
    EXPECT_EQ(build(), "model_table: level_00 lies before the table");
    entries.replace(entries.find("level_00"), 8, "model_000");
    with_entries();
    ASSERT_EQ(build(), "");
    Bytes member;
    // The same text packed with another one-letter name and time has the same length, so n is the
    // size of every member in this layout.
    pack_gzip_member(reinterpret_cast<const uint8_t *>("model"), 5, "a", 0, 6, member);
    const uint32_t n = uint32_t(member.size());  // every member here has as many bytes
    EXPECT_EQ(at(kLevel00, n), member);
    // 0x1F is the first byte of a gzip member. level_00 is far shorter than its row, yet level_01
    // isn't pulled up behind it.
    EXPECT_EQ(image[kLevel01], 0x1F) << "before the table gzip keeps its row";
    // Behind the table each gzip member follows the one before.
    EXPECT_EQ(image[kModel000], 0x1F);
    // A gzip header holds the time from byte 4 on, low byte first, and model_000 was given 1.
    EXPECT_EQ(image[kModel000 + 4], 1) << "mtime";
    EXPECT_EQ(image[kModel000 + n], 0x1F);
    EXPECT_EQ(image[kModel000 + 2 * n], 0x1F);
    // Makes sure that the place of model_001 differs from its row; if they were the same, the
    // checks above could not tell a member that moved from one that stayed.
    EXPECT_NE(kModel000 + 2 * n, kModel001);
    // Entry i of the model table: a big-endian word holding an offset from the start of the table.
    auto word = [&](uint32_t i) {
        const uint8_t *p = image.data() + kModelTable + 4 * i;
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    };
    EXPECT_EQ(word(0), kModel000 + 2 * n - kModelTable);
    EXPECT_EQ(word(1), kModel000 - kModelTable);
    // Three members follow each other, and end_of names the second, so its end is also where
    // model_001 starts. That is why a null entry holds the same offset as entry 0.
    EXPECT_EQ(word(2), kModel000 + 2 * n - kModelTable) << "null: the end of end_of";
    EXPECT_EQ(word(511), kModel000 + 2 * n - kModelTable);
    (void)kModel000Dl;
}

TEST_F(PackBuild, AMemberTooLongAtLevelSixIsWrittenAtNine)
{
    // Text with repeats: find a length whose level-6 member is one byte
    // longer than model_000's row while the level-9 member fits.
    const uint32_t room = kModel000Dl - kModel000;
    std::string text;
    // A fixed seed gives the same text in each run, so the search below ends at the same length.
    uint32_t seed = 1;
    while (text.size() < 8000) {
        seed = seed * 1103515245 + 12345;
        static const char *const words[] = {"tolv ", "rane ", "marrow ", "quist ", "crate ", "tnt ", "ammo "};
        text += words[(seed >> 16) % 7];
        if ((seed >> 8) % 5 == 0) text += char('a' + (seed >> 20) % 26);
    }
    Bytes six, nine;
    size_t length = 0;
    // The row has 912 bytes, so the length wanted packs to exactly 913 at level 6 and to 912 or
    // fewer at level 9. Level 9 is tried only when level 6 gives 913, which saves most of the
    // packing.
    for (length = 100; length < text.size(); length++) {
        six.clear();
        nine.clear();
        pack_gzip_member(reinterpret_cast<const uint8_t *>(text.data()), length, "m", 0, 6, six);
        if (six.size() != room + 1) continue;
        pack_gzip_member(reinterpret_cast<const uint8_t *>(text.data()), length, "m", 0, 9, nine);
        if (nine.size() <= room && nine != six) break;
    }
    // Without a hit the loop runs to the text's end; stopping here keeps the test from passing on
    // a member that fits at level 6 anyway.
    ASSERT_LT(length, text.size()) << "no such length";
    files["m.bin"] = Bytes(text.begin(), text.begin() + long(length));
    layout("  - {name: model_000, kind: gzip, file: m.bin, gzname: m, mtime: 0}\n");
    ASSERT_EQ(build(), "");
    // Comparing the bytes, and not only whether it built, shows that the level-9 member was
    // written.
    EXPECT_EQ(at(kModel000, nine.size()), nine);
}

TEST_F(PackBuild, LzssAndSequences)
{
    files["e.bin"] = {};
    files["s/a.bin"] = text_bytes("12345");
    files["s/b.bin"] = text_bytes("xy");
    files["s/c.bin"] = text_bytes("z");
    files["t/sequences.yaml"] = text_bytes("[]\n");
    files["s/sequences.yaml"] = text_bytes("- {file: a.bin, pad: abcdef}\n- {file: b.bin, pad: 0102}\n- {file: c.bin, pad: 0909}\n");
    // The folder is given with a slash at its end here and without one further down; both must
    // find sequences.yaml.
    layout("  - {name: sequences, kind: sequences, dir: s/}\n");
    ASSERT_EQ(build(), "");
    // "S1", 3, the table, then a.bin at 28 padded by its exact pad to 36,
    // b.bin at 36 padded with zeros (its pad is 2 bytes, the gap 2... exact),
    // c.bin at 40, no padding after the last.
    const Bytes want = {'S', '1', 0, 3, 0, 0, 0, 28, 0, 0, 0, 5, 0, 0, 0, 36, 0, 0, 0, 2, 0, 0, 0, 40, 0, 0, 0, 1,
                        '1', '2', '3', '4', '5', 0xAB, 0xCD, 0xEF, 'x', 'y', 1, 2, 'z', 0};
    EXPECT_EQ(at(kSequences, want.size()), want);
    // a.bin's pad now has 2 bytes for a gap of 3 and isn't used, not even in part.
    files["s/sequences.yaml"] = text_bytes("- {file: a.bin, pad: abcd}\n- {file: b.bin}\n- {file: c.bin}\n");
    ASSERT_EQ(build(), "");
    EXPECT_EQ(at(kSequences + 28, 12), Bytes({'1', '2', '3', '4', '5', 0, 0, 0, 'x', 'y', 0, 0})) << "a short pad: zeros";
    layout("  - {name: sequences, kind: sequences, dir: t}\n  - {name: static_data, kind: lzss, bits: 10, file: e.bin}\n");
    ASSERT_EQ(build(), "");
    // An empty list still gives the mark and a count of 0.
    EXPECT_EQ(at(kSequences, 5), Bytes({'S', '1', 0, 0, 0}));
    // The empty stream is the end marker alone: 1 + 10 zero bits, then even.
    EXPECT_EQ(at(kStaticData, 3), Bytes({0, 0, 0}));
}

TEST_F(PackBuild, EditedOnlyWhenTheImageDiffersOrATextureIsReplaced)
{
    layout("");
    ASSERT_EQ(build(), "");
    // Even an empty pack counts as edited here, because SetUp gave a release SHA-1 that its image
    // doesn't have.
    EXPECT_EQ(edited, 1);
    EXPECT_EQ(log, "pack " + folder + ": edited: 0 textures replaced, the ROM image differs from the ROM\n");
    // 40 hex digits and the terminating zero.
    char digest[41];
    sha1_hex(image.data(), image.size(), digest);
    // Takes the image just built as the release, so the same pack built again has no difference
    // left to report, and the log stays empty.
    rom_set_release_sha1(digest);
    ASSERT_EQ(build(), "");
    EXPECT_EQ(edited, 0);
    EXPECT_EQ(log, "");
    // A build without the release's SHA-1 cannot judge the image.
    rom_set_release_sha1("");
    ASSERT_EQ(build(), "");
    EXPECT_EQ(edited, 0);
    EXPECT_EQ(log, "");
}

TEST_F(PackBuild, ADumpThatCannotBeWrittenStops)
{
    layout("");
    // Writes the pack by hand, because build() would set the fail hook, and this case needs the
    // real exit.
    write();
    std::string target = folder + "/no/such/folder/rom.z64";
    // The statement runs in a child process, so PORT_PACK_DUMP isn't set for the tests that
    // follow. The folders in the target's path were not made, so the file can't be opened.
    EXPECT_EXIT(
        {
            death_note("folder", folder);
            setenv("PORT_PACK_DUMP", target.c_str(), 1);
            uint32_t size;
            int e;
            pack_build_rom(folder.c_str(), &size, &e);
        },
        testing::ExitedWithCode(1), noted_message("fatal: PORT_PACK_DUMP: can't write {folder}/no/such/folder/rom.z64"));
}

// textures.yaml with every entry a table row without data but the given ones.
std::string textures_yaml(const std::map<int, std::string> &entries, int count = 4096)
{
    std::string out;
    for (int i = 0; i < count; i++) {
        auto found = entries.find(i);
        out += found != entries.end() ? "- {i: " + std::to_string(i) + ", " + found->second + "}\n"
                                      : "- {i: " + std::to_string(i) + ", slot: [0, 0]}\n";
    }
    return out;
}

// Makes a PNG file in memory from w x h pixels written as 0xRRGGBBAA, row by row. The shifts take
// the bytes from the top down, so the host's byte order doesn't matter.
Bytes png(int w, int h, const std::vector<uint32_t> &pixels)
{
    Bytes rgba;
    for (uint32_t p : pixels) {
        rgba.push_back(uint8_t(p >> 24));
        rgba.push_back(uint8_t(p >> 16));
        rgba.push_back(uint8_t(p >> 8));
        rgba.push_back(uint8_t(p));
    }
    int length = 0;
    unsigned char *data = stbi_write_png_to_mem(rgba.data(), w * 4, w, h, 4, &length);
    Bytes out(data, data + length);
    // The buffer comes from the image writer, so it goes back through that library's own macro.
    STBIW_FREE(data);
    return out;
}

// Adds the texture list and a reader for the texture table. Cases put the textures' own files into
// `files` and then name the entries through textures().
class PackBuildTextures : public PackBuild {
protected:
    void textures(const std::map<int, std::string> &entries, int count = 4096)
    {
        files["textures/textures.yaml"] = text_bytes(textures_yaml(entries, count));
        // The table has to stand before the textures, although its rows are known only once the
        // textures are placed; the other order is refused.
        layout("  - {name: texture_table, kind: texture_table}\n  - {name: textures, kind: textures}\n");
    }
    // Table row k: offset, length, type.
    std::array<uint32_t, 3> row(int k) const
    {
        // Big-endian. The offset counts from the table's start and not from the first texture, so
        // the first texture has the offset 0x8000.
        const uint8_t *p = image.data() + kTextureTable + 8 * k;
        return {uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3], uint32_t(p[4] << 8 | p[5]),
                uint32_t(p[6] << 8 | p[7])};
    }
};

TEST_F(PackBuildTextures, IA16WithoutItsCompressedBytesIsEncoded)
{
    files["textures/000.bin"] = text_bytes("raw");
    files["textures/002.png"] =
        png(8, 1, {0xFFFFFF80, 0x000000FF, 0x12121234, 0xABABABCD, 0xFFFFFF80, 0x000000FF, 0x12121234, 0xABABABCD});
    // The raw texture's 3 bytes and its pad of 5 end on the eight-byte boundary where the next one
    // starts. Entry 1 is a slot: it states a length and a type but adds no bytes, so entry 2
    // begins at the same offset, base + 8.
    textures({{0, "type: 0, pad: a5a5a5a5a5"}, {1, "slot: [16, 1]"}, {2, "type: 3, png: [[8, 1]]"}});
    ASSERT_EQ(build(), "");
    const uint32_t base = kTextures - kTextureTable;
    EXPECT_EQ(row(0), (std::array<uint32_t, 3>{base, 3, 0}));
    EXPECT_EQ(row(1), (std::array<uint32_t, 3>{base + 8, 16, 1})) << "a slot: the next aligned position";
    EXPECT_EQ(row(2), (std::array<uint32_t, 3>{base + 8, 10, 3}));
    // Entry 2 ends at 18, and the next eight-byte boundary is 24.
    EXPECT_EQ(row(3), (std::array<uint32_t, 3>{base + 24, 0, 0}));
    // After the raw texture and its pad come the four different texels, with intensity and alpha
    // each halved: 0xFF and 0x80 become 0x7F and 0x40. The other four texels repeat these and take
    // only the last two bytes, which makes 10 bytes in all.
    EXPECT_EQ(at(kTextures, 18), Bytes({'r', 'a', 'w', 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0x7F, 0x40, 0x00, 0x7F, 0x09,
                                        0x1A, 0x55, 0x66, 0x81, 0x04}));
    EXPECT_EQ(edited, 1);
    // There are no compressed bytes to compare the picture with, so it is encoded into the ROM and
    // not counted as a replacement.
    EXPECT_EQ(pack_replaced_count(), 0u);
}

TEST_F(PackBuildTextures, ATextureThatDiffersFromItsCompressedBytesIsReplaced)
{
    // 4 x 2 texels of type 1. The release's bytes: texel 0x0001, repeated.
    const Bytes tolv = {0x00, 0x01, 0x80, 2 << 5 | 7};
    const Bytes released = {0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01};
    // k is the picture's size as a multiple of the 4 x 2 that the entry states. Each size must
    // give the same texels for the game, and the larger two must also keep the picture itself.
    for (int k = 1; k <= 3; k++) {
        SCOPED_TRACE(k);
        // Pixels (8, 8, 8, 255): texel 0x0843. The first block's alpha is
        // 127, 127, 128, 128 (k = 2): it rounds to 128, so alpha stays 1.
        std::vector<uint32_t> pixels(size_t(8 * k * k), 0x080808FF);
        if (k == 2) {
            // The picture is 8 pixels wide, so its first block of 2 x 2 holds pixels 0 and 1 of
            // the first row and 8 and 9, which start the second.
            pixels[0] = pixels[1] = 0x0808087F;
            pixels[8] = pixels[9] = 0x08080880;
        }
        files["textures/002.png"] = png(4 * k, 2 * k, pixels);
        files["textures/002.tolv"] = tolv;
        textures({{2, "type: 1, png: [[4, 2]]"}});
        ASSERT_EQ(build(), "");
        EXPECT_EQ(at(kTextures, 4), tolv) << "the ROM keeps the released bytes";
        EXPECT_EQ(row(2), (std::array<uint32_t, 3>{kTextures - kTextureTable, 4, 1}));
        EXPECT_EQ(pack_replaced_count(), 1u);
        EXPECT_EQ(edited, 1);

        Bytes buffer = released;  // as the game decodes the ROM's bytes
        // Called on the decoded buffer, as the ROM keeps the released bytes: the eight texels
        // 0x0001 are overwritten with 0x0843, which is 8 >> 3 = 1 in each colour and the alpha
        // bit.
        pack_replace_texture(2, buffer.data(), uint32_t(buffer.size()));
        Bytes want;
        for (int i = 0; i < 8; i++) want.insert(want.end(), {0x08, 0x43});
        EXPECT_EQ(buffer, want);
        uint32_t scale = 0, id = 0;
        // The larger picture is looked up with the decoded buffer and the texture's own size, and
        // the call also tells the scale and the texture's number.
        const uint8_t *picture = pack_hd_texture(buffer.data(), 4, 2, &scale, &id);
        if (k == 1) {
            EXPECT_EQ(picture, nullptr) << "no picture at the texture's own size";
            continue;
        }
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(scale, uint32_t(k));
        EXPECT_EQ(id, 2u);
        // Only the three colour bytes are compared, because the first pixel's alpha is 0x7F when k
        // is 2.
        EXPECT_EQ(0, std::memcmp(picture, "\x08\x08\x08", 3));
        // Changes one bit of the last texel. The same buffer may be filled with another texture
        // later, and the old picture must not be found for it.
        buffer[15] ^= 1;
        EXPECT_EQ(pack_hd_texture(buffer.data(), 4, 2, &scale, &id), nullptr) << "other texels now";
    }
    // Replaced with the digest of the rebuilt image as the release's: only
    // the count is logged.
    char digest[41];
    // The image holds the released bytes in spite of the replacement, so its digest can stand for
    // the release. The build is still edited, now only because of the texture.
    sha1_hex(image.data(), image.size(), digest);
    rom_set_release_sha1(digest);
    ASSERT_EQ(build(), "");
    EXPECT_EQ(edited, 1);
    EXPECT_EQ(log, "pack " + folder + ": edited: 1 textures replaced\n");
    // The same texels as the released bytes: nothing replaced, nothing logged.
    files["textures/002.png"] = png(4, 2, std::vector<uint32_t>(8, 0x000000FF));
    ASSERT_EQ(build(), "");
    EXPECT_EQ(pack_replaced_count(), 0u);
    EXPECT_EQ(edited, 0);
    EXPECT_EQ(log, "");
}

TEST_F(PackBuildTextures, RestTailsPalettesAndEmptyPictureLists)
{
    // Texture 1: a palette; 2: type 4 through it; 3: type 6 whose texels are
    // its .rest.bin alone, replaced.
    files["textures/001.bin"] = {0x12, 0x34, 0x7F, 0xFF};
    // The first pixel gives the texel 4 << 11 | 17 << 6 | 20 << 1 | 1 = 0x2469. Without its alpha
    // bit that is 0x1234, so it matches entry 0.
    files["textures/002.png"] = png(2, 1, {0x20 << 24 | 0x88 << 16 | 0xA0 << 8 | 0xFF, 0xF8F8F800});
    files["textures/003.rest.bin"] = {0xEE, 0x22};
    files["textures/003.tolv"] = {0x00, 0x00};
    textures({{1, "type: 0"}, {2, "type: 4, lut: 1, png: [[2, 1]]"}, {3, "type: 6, png: []"}});
    ASSERT_EQ(build(), "");
    // Texel 0x2469 is entry 0 (0x1234) with alpha 1; 0xFFFE entry 1 (0x7FFF)
    // with alpha 0: index 0 at bits 14-9, alpha at 8, index 1 at 7-1.
    EXPECT_EQ(at(kTextures + 8, 2), Bytes({0x01, 0x02}));
    // Only texture 3 has compressed bytes to differ from; texture 2 was encoded into the ROM.
    EXPECT_EQ(pack_replaced_count(), 1u);
    uint32_t size = 0;
    const uint8_t *texels = pack_texture(3, &size);
    ASSERT_NE(texels, nullptr);
    EXPECT_EQ(Bytes(texels, texels + size), Bytes({0xEE, 0x22}));
    Bytes buffer = {0, 0};
    pack_replace_texture(3, buffer.data(), 2);
    uint32_t scale = 0, id = 0;
    // Texture 3 was replaced from bytes alone, so there is no picture to find, even though its
    // texels are in the buffer.
    EXPECT_EQ(pack_hd_texture(buffer.data(), 0, 0, &scale, &id), nullptr);
}

Bytes png_stating(uint32_t w, uint32_t h)
{
    Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13};
    Bytes chunk = {'I', 'H', 'D', 'R', uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w),
                   uint8_t(h >> 24), uint8_t(h >> 16), uint8_t(h >> 8), uint8_t(h), 8, 6, 0, 0, 0};
    // The checksum covers the chunk's type and its 13 data bytes, but not the length in front of
    // them. It has to be right, so that the stated size is what gets refused.
    uint32_t crc = pack_crc32(chunk.data(), chunk.size());
    out.insert(out.end(), chunk.begin(), chunk.end());
    out.insert(out.end(), {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)});
    return out;
}

TEST_F(PackBuildTextures, Refusals)
{
    struct Case {
        std::map<int, std::string> entries;
        std::map<std::string, Bytes> files;
        const char *message;
        int count;
    };
    const Bytes picture = png(4, 2, std::vector<uint32_t>(8, 0xFFFFFFFF));
    // A picture must be the stated size times one whole number in both directions: 96x32 for 64x32
    // is one and a half times as wide, 8x6 for 4x2 is twice by three times, and 2x1 is smaller.
    // With more than one size listed, the pictures are numbered, as in 005.0.png. In the last case
    // the bad pad belongs to entry 003 but is reported at 005, the next one with data to place.
    const Case cases[] = {
        {{}, {}, "textures/textures.yaml: 4095 entries, want 4096", 4095},
        {{{5, "type: 7"}}, {}, "textures.yaml entry 005: type 7", 4096},
        {{{5, "type: -1"}}, {}, "textures.yaml entry 005: type -1", 4096},
        {{{5, "type: 4, png: []"}}, {}, "textures.yaml entry 005: type 4 needs a lut", 4096},
        {{{5, "type: 5, lut: 5, png: []"}}, {}, "textures.yaml entry 005: lut 0x5 isn't an earlier texture", 4096},
        {{{5, "type: 1, lut: 4, png: []"}}, {}, "textures.yaml entry 005: lut 0x4 isn't an earlier texture", 4096},
        {{{5, "slot: [1]"}}, {}, "textures.yaml entry 005: slot: [length, type]", 4096},
        {{{5, "slot: [70000, 1]"}}, {}, "textures.yaml entry 005 (line 6): 70000 is out of range (0 to 65535)", 4096},
        {{{5, "type: 1, png: [4, 2]"}}, {}, "textures.yaml entry 005: png: [[w, h], ...]", 4096},
        {{{5, "type: 1"}}, {}, "textures.yaml entry 005: png: [[w, h], ...]", 4096},
        {{{5, "type: 1, png: [[1025, 1]]"}}, {}, "textures.yaml entry 005 (line 6): 1025 is out of range (1 to 1024)", 4096},
        {{{5, "type: 0"}}, {{"textures/005.bin", Bytes(0x10000, 1)}},
         "textures.yaml entry 005: 65536 bytes, more than a texture can have", 4096},
        {{{5, "type: 1, png: [[4, 2]]"}}, {}, "textures/005.png is missing (or the zip is damaged there)", 4096},
        {{{5, "type: 1, png: [[4, 2]]"}}, {{"textures/005.png", png(6, 2, std::vector<uint32_t>(12))}},
         "textures/005.png: 6x2, textures.yaml has 4x2 (or a multiple, for a higher resolution)", 4096},
        {{{5, "type: 1, png: [[64, 32]]"}}, {{"textures/005.png", png(96, 32, std::vector<uint32_t>(96 * 32))}},
         "textures/005.png: 96x32, textures.yaml has 64x32 (or a multiple, for a higher resolution)", 4096},
        {{{5, "type: 1, png: [[4, 2]]"}}, {{"textures/005.png", png(8, 6, std::vector<uint32_t>(48))}},
         "textures/005.png: 8x6, textures.yaml has 4x2 (or a multiple, for a higher resolution)", 4096},
        {{{5, "type: 1, png: [[4, 2]]"}}, {{"textures/005.png", png(2, 1, std::vector<uint32_t>(2))}},
         "textures/005.png: 2x1, textures.yaml has 4x2 (or a multiple, for a higher resolution)", 4096},
        {{{5, "type: 1, png: [[4, 2]]"}}, {{"textures/005.png", png_stating(30000, 30000)}},
         "textures/005.png: 30000x30000, more than 4096 a side", 4096},
        {{{5, "type: 1, png: [[4, 2]]"}}, {{"textures/005.png", text_bytes("BM not a png at all")}},
         "textures/005.png: not a PNG this port reads", 4096},
        {{{5, "type: 1, png: [[4, 2], [4, 2]]"}}, {{"textures/005.0.png", picture}},
         "textures/005.1.png is missing (or the zip is damaged there)", 4096},
        {{{3, "type: 0, pad: 0g"}, {5, "type: 0"}}, {{"textures/003.bin", {1}}, {"textures/005.bin", {1}}},
         "textures.yaml entry 005: 'g' in hex", 4096},
    };
    for (const Case &c : cases) {
        // Drops the texture files of the case before but keeps pack.yaml. erase returns the next
        // element, which keeps the loop valid while it removes.
        for (auto it = files.begin(); it != files.end();) it = it->first.starts_with("textures/") ? files.erase(it) : std::next(it);
        for (const auto &[name, bytes] : c.files) files[name] = bytes;
        textures(c.entries, c.count);
        EXPECT_EQ(build(), c.message);
    }
    // An entry numbered otherwise.
    std::string yaml = textures_yaml({});
    yaml.replace(yaml.find("{i: 7,"), 6, "{i: 8,");
    files["textures/textures.yaml"] = text_bytes(yaml);
    // The layout of the last case is still in the map, so only the list has changed.
    EXPECT_EQ(build(), "textures.yaml entry 007 is numbered otherwise");
}

// Level files: the blob the level kind compresses.
class PackLevel : public PackBuild {
protected:
    // Writes a level of the given header and sections and returns the refusal, or "" with the blob
    // in *out. It follows the same steps as build(), but calls pack_level_blob directly, so the
    // bytes are seen before compression. The display file is `display` bytes of 0xDD, which makes
    // it easy to find in the blob.
    std::string blob(const std::string &header, const std::string &sections, Bytes *out, size_t display = 8)
    {
        files["lv/d.bin"] = Bytes(display, 0xDD);
        files["lv/level.yaml"] = text_bytes("display: d.bin\nheader:\n" + header + "sections:\n" + sections);
        write();
        out->clear();
        pack_set_fail_hook(pack_test_hook);
        if (setjmp(pack_test_jump)) {
            pack_build_abort();
            // The first ": " ends the prefix with the folder's name; the rest is what the cases
            // compare.
            return pack_test_failure.substr(pack_test_failure.find(": ") + 2);
        }
        size_t length = 0;
        uint8_t *bytes = pack_level_blob(folder.c_str(), "lv/level.yaml", &length);
        out->assign(bytes, bytes + length);
        std::free(bytes);
        return "";
    }
    // The blob is big-endian; at + 3 has to lie inside it.
    static uint32_t word(const Bytes &b, size_t at)
    {
        return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
    }
};

// The numbers in displayLists count from the blob's end: the blob's length is added to each. The
// last one, -244, is made for a blob of exactly 244 bytes and comes out as 0.
const char kLevelHeader[] = "  unk0: [1, 2]\n  unk4: [0, 0]\n  unk8: [0, 0]\n  unkC: [0, 0]\n  unk10: [0, 0]\n"
                            "  unk14: [0, 65535]\n  gravity: -1\n  unk1C: 0xFFFFFFFF\n  unkC4: 7\n"
                            "  displayLists: [5, 0, 0, 0, 0, 0, 0, 0, 0, -244]\n";
// The same header with 0 as the last display list, for blobs of other lengths: with -244, a blob
// shorter than 244 bytes would be refused.
const char kLevelHeaderPlain[] = "  unk0: [1, 2]\n  unk4: [0, 0]\n  unk8: [0, 0]\n  unkC: [0, 0]\n  unk10: [0, 0]\n"
                                 "  unk14: [0, 65535]\n  gravity: -1\n  unk1C: 0xFFFFFFFF\n  unkC4: 7\n"
                                 "  displayLists: [5, 0, 0, 0, 0, 0, 0, 0, 0, 0]\n";

std::string level_sections(const std::map<std::string, std::string> &given)
{
    static const char *const keys[] = {
        "ammoBoxes", "collisionFixes", "commPoint", "animTextures", "terrain", "rdus", "tntCrates", "blocks",
        "bounds40", "bounds44", "unk48", "levelBounds", "vehicles", "carrier", "unk58", "buildings", "unk60",
        "unk64", "trainStops", "collisionXZ", "playerCollisionXZ", "unk74", "unkA0_0", "unkA0_1", "unkA0_2",
        "unkA0_3", "unkA0_4", "unkA0_5", "unkA0_6", "unkA0_7", "unkA0_8"};
    std::string out;
    for (const char *key : keys) {
        auto found = given.find(key);
        out += std::string("  ") + key + ": " + (found != given.end() ? found->second : "{hex: ~}") + "\n";
    }
    return out;
}

TEST_F(PackLevel, WorkedExample)
{
    Bytes b;
    ASSERT_EQ(blob(kLevelHeader, level_sections({{"ammoBoxes", "{records: [[1, 2, 3, 4]]}"},
                                                 {"terrain", "{groups: [[[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]], []]}"}}),
                   &b),
              "");
    // 200 bytes of header, 8 of display, 8 for the ammoBoxes record of four halfwords, and 28 for
    // terrain: 4 + 20 for the first group and 4 for the empty one.
    ASSERT_EQ(b.size(), 244u);
    EXPECT_EQ(word(b, 0x20), 208u) << "ammoBoxes";
    EXPECT_EQ(word(b, 0x24), 216u);
    EXPECT_EQ(word(b, 0x30), 216u) << "terrain";
    // An empty section gets the offset where it would start, so all sections after terrain point
    // at the blob's end.
    EXPECT_EQ(word(b, 0x34), 244u) << "the rest";
    EXPECT_EQ(word(b, 0xC0), 244u);
    // Each terrain group starts with a word that tells where the group ends, counted from the
    // section's start: 24 after one triangle of 20 bytes, then 28 after a group that is only its
    // word.
    EXPECT_EQ(word(b, 216), 24u);
    EXPECT_EQ(word(b, 240), 28u);
    // The first display list is 5 + 244, the second 0 + 244, and the last -244 + 244.
    EXPECT_EQ(word(b, 0x78), 249u);
    EXPECT_EQ(word(b, 0x7C), 244u);
    EXPECT_EQ(word(b, 0x9C), 0u);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 4), Bytes({0, 1, 0, 2}));
    EXPECT_EQ(Bytes(b.begin() + 0x14, b.begin() + 0x20), Bytes({0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(word(b, 0xC4), 7u);
    EXPECT_EQ(Bytes(b.begin() + 200, b.begin() + 216), Bytes({0xDD, 0xDD, 0xDD, 0xDD, 0xDD, 0xDD, 0xDD, 0xDD, 0, 1, 0, 2, 0, 3, 0, 4}));
    // A triangle is nine halfwords and two single bytes, 20 bytes in all.
    EXPECT_EQ(Bytes(b.begin() + 220, b.begin() + 240),
              Bytes({0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8, 0, 9, 10, 11}));
}

// Section offsets are big-endian words of the whole 32 bits: a display of
// 0x18000 bytes puts the first section at 200 + 0x18000.
TEST_F(PackLevel, OffsetsPast64KBKeepEveryByte)
{
    Bytes b;
    ASSERT_EQ(blob(kLevelHeaderPlain, level_sections({}), &b, 0x18000), "");
    EXPECT_EQ(Bytes(b.begin() + 0x20, b.begin() + 0x24), Bytes({0x00, 0x01, 0x80, 0xC8})) << "ammoBoxes";
}

TEST_F(PackLevel, SectionForms)
{
    struct Case {
        const char *section;
        Bytes want;
    };
    // Hex digits may be upper or lower case with white space between them, and null or empty text
    // gives no bytes. A tail is added after the records. A record's number may be given as signed,
    // down to -32768, and is stored in two bytes.
    const Case cases[] = {
        {"{hex: ~}", {}},
        {"{hex: \"\"}", {}},
        {"{hex: 0A 0b\n}", {0x0A, 0x0B}},
        {"{records: [], tail: 00ff}", {0x00, 0xFF}},
        {"{records: ~, tail: ~}", {}},
        {"{records: [[-1, 32767, -32768, 0]]}", {0xFF, 0xFF, 0x7F, 0xFF, 0x80, 0x00, 0, 0}},
    };
    for (const Case &c : cases) {
        Bytes b;
        ASSERT_EQ(blob(kLevelHeaderPlain, level_sections({{"ammoBoxes", c.section}}), &b), "") << c.section;
        // All other sections are empty, so everything from 200 + 8 to the blob's end belongs to
        // ammoBoxes.
        EXPECT_EQ(Bytes(b.begin() + 208, b.end()), c.want) << c.section;
        EXPECT_EQ(word(b, 0x78), b.size() + 5) << c.section;
    }
}

TEST_F(PackLevel, Refusals)
{
    struct Case {
        std::string header;
        std::string sections;
        const char *message;
    };
    std::string h = kLevelHeaderPlain;
    // Changes one piece of the plain header. `from` has to occur in it, since replace throws when
    // find comes back empty-handed.
    auto header_with = [&](const char *from, const char *to) {
        std::string out = h;
        out.replace(out.find(from), std::strlen(from), to);
        return out;
    };
    const std::string ok = level_sections({});
    const Case cases[] = {
        {header_with("unk0: [1, 2]", "unk0: 5"), ok, "lv/level.yaml: header unk0 (line 3): 1 numbers, want 2"},
        {header_with("unk14: [0, 65535]", "unk14: [0, 65536]"), ok,
         "lv/level.yaml: header unk14 (line 8): 65536 is out of range (0 to 65535)"},
        {header_with("unk14: [0, 65535]", "unk14: [-1, 0]"), ok,
         "lv/level.yaml: header unk14 (line 8): -1 is out of range (0 to 65535)"},
        {header_with("gravity: -1", "gravity: 2147483648"), ok,
         "lv/level.yaml: header gravity (line 9): 2147483648 is out of range (-2147483648 to 2147483647)"},
        {header_with("unk1C: 0xFFFFFFFF", "unk1C: 0x100000000"), ok,
         "lv/level.yaml: header unk1C (line 10): 4294967296 is out of range (0 to 4294967295)"},
        {header_with("unkC4: 7", "unkC4: x"), ok, "lv/level.yaml: header unkC4: expected a number (line 11)"},
        {header_with("  unkC4: 7\n", ""), ok, "lv/level.yaml: header unkC4 is missing"},
        {header_with("[5, 0, 0, 0, 0, 0, 0, 0, 0, 0]", "[5]"), ok, "lv/level.yaml: header displayLists: 10 numbers"},
        {header_with("0, 0, 0]\n", "0, 0, -209]\n"), ok, "lv/level.yaml (line 12): -209 is out of range (-208 to 4294967087)"},
        {h, level_sections({{"buildings", "{records: [[0, 0, 0, 70000, 0, 0, 0, 0]]}"}}),
         "lv/level.yaml: buildings (line 29): 70000 is out of range (0 to 65535)"},
        {h, level_sections({{"tntCrates", "{records: [[0, 0, 0, 256, 0, 0, 0]]}"}}),
         "lv/level.yaml: tntCrates (line 20): 256 is out of range (0 to 255)"},
        {h, level_sections({{"ammoBoxes", "{records: [[1, 2, 3]]}"}}), "lv/level.yaml: ammoBoxes (line 14): 3 numbers, want 4"},
        {h, level_sections({{"animTextures", "{records: []}"}}), "lv/level.yaml: animTextures: records aren't known here (hex)"},
        {h, level_sections({{"ammoBoxes", "{groups: []}"}}), "lv/level.yaml: ammoBoxes: groups aren't known here (hex)"},
        {h, level_sections({{"ammoBoxes", "{records: 3}"}}), "lv/level.yaml: ammoBoxes: records: a list"},
        {h, level_sections({{"ammoBoxes", "{records: [], tail: [1]}"}}), "lv/level.yaml: ammoBoxes: expected a string"},
        {h, level_sections({{"terrain", "{groups: 3}"}}), "lv/level.yaml: terrain: groups: a list"},
        {h, level_sections({{"terrain", "{groups: [3]}"}}), "lv/level.yaml: terrain (line 18): a group is a list of triangles"},
        {h, level_sections({{"ammoBoxes", "{hex: [1]}"}}), "lv/level.yaml: ammoBoxes: expected a string"},
        {h, level_sections({{"ammoBoxes", "{hex: 0z}"}}), "lv/level.yaml: ammoBoxes: 'z' in hex"},
        {h, level_sections({{"ammoBoxes", "{tail: 00}"}}), "lv/level.yaml: ammoBoxes: needs hex:, records: or groups:"},
        {h, "  ammoBoxes: {hex: ~}\n", "lv/level.yaml: collisionFixes is missing"},
        {h, "", "lv/level.yaml: needs header: and sections:"},
    };
    for (const Case &c : cases) {
        Bytes b;
        EXPECT_EQ(blob(c.header, c.sections, &b), c.message);
    }
}

}  // namespace
