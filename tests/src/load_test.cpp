// The ROM loader in pieces with the modelled DMA times, its unpacking
// passes, the level memory carving and the small helpers.
#include "src/load.h"

#include "port/host/native.h"
#include "port/host/pack_layout.h"
#include "port/host/pi.h"
#include "port/host/pool.h"
#include "port/host/rom.h"
#include "support/rom_image_fixture.h"
#include "port/host/widen.h"
#include "src/gfx_task.h"
#include "src/level_frame.h"
#include "src/level_world.h"
#include "src/master_switch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace {

// The fatal-message patterns below spell this address as 010000, so moving it means changing them
// too.
constexpr uint32_t kPlainAt = 0x10000; // inside a class-0 row of the segment table

// An LZSS stream of literals only for a ring of 2^bits bytes: flag 1 and the
// byte, then flag 0 and the end marker (offset 0), most significant bit
// first, padded to an even length.
std::vector<uint8_t> lzss_literals(const std::vector<uint8_t> &data, int bits)
{
    // Bits are packed across byte boundaries: the single literal 0x12 gives 1 0001 0010, so the
    // first byte is 0x89 and the ninth bit opens the next one.
    std::vector<uint8_t> out;
    int count = 0;
    auto put = [&](uint32_t value, int width) {
        for (int i = width - 1; i >= 0; i--) {
            // A new zero byte is opened just before its first bit is written, so only 1 bits need
            // storing and the unused tail of the last byte stays 0.
            if (count % 8 == 0)
                out.push_back(0);
            if ((value >> i) & 1)
                out.back() |= uint8_t(0x80 >> (count % 8));
            count++;
        }
    };
    for (uint8_t b : data) {
        put(1, 1);
        put(b, 8);
    }
    // The marker's width follows the ring size, so a reader using another size would misjudge
    // where the stream ends. With 10 bits, 100 literals take 100 x 9 + 11 = 911 bits, or 114
    // bytes.
    put(0, 1);
    put(0, bits);
    // The even length matters when streams are joined: the next one then starts on an even offset.
    if (out.size() % 2)
        out.push_back(0);
    return out;
}

std::vector<uint8_t> bytes(size_t n, uint8_t seed)
{
    // The step 13 is odd, so the values run through all 256 before repeating, and another seed
    // gives different bytes at the same offsets.
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = uint8_t(seed + i * 13);
    return v;
}

// Tests start from zeroed game state and a known byte pattern at kPlainAt, then overwrite parts of
// the image with put before loading.
class Load : public RomImageTest {
protected:
    void SetUp() override
    {
        RomImageTest::SetUp();
        game_mode = 0;
        modeFrameCount = 0;
        paused = 0;
        frameParity = 0;
        levelno = 0;
        levelLayerMode = 0;
        // The pattern covers 0x20000 bytes, well past the longest plain read below (0x8001 bytes).
        for (uint32_t i = 0; i < 0x20000; i++)
            image_[kPlainAt + i] = uint8_t(i * 7 + 3);
        install_image();
    }

    // Bytes after data keep their earlier contents, so a load whose size exceeds the packed length
    // reads leftover pattern behind the end marker.
    void put(uint32_t at, const std::vector<uint8_t> &data) { memcpy(image_ + at, data.data(), data.size()); }

    // The result is on the same scale as host_count(), so subtracting a count taken beforehand
    // gives the modelled time of the load.
    uint64_t drive(std::function<void()> body) { return drive_with_dma(std::move(body)); }

    // The PI reads the -v -v log shows: (ROM address, length).
    static std::vector<std::pair<uint32_t, uint32_t>> reads_in(const std::string &log)
    {
        std::vector<std::pair<uint32_t, uint32_t>> reads;
        // Both captured numbers are upper-case hex. The destination is matched but dropped, since
        // it is a host pointer that differs between runs. The lines are there to find only if
        // port_log_level was 2 during the load.
        std::regex line("pi: rom ([0-9A-F]+) -> \\S+ \\(([0-9A-F]+)\\)");
        for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it)
            reads.emplace_back(std::stoul((*it)[1], nullptr, 16), std::stoul((*it)[2], nullptr, 16));
        return reads;
    }

};

TEST_F(Load, PlainReadsGoInWaitedPiecesOf0x4000)
{
    struct Row {
        uint32_t size;
        std::vector<std::pair<uint32_t, uint32_t>> pieces;
        // The division rounds down for each piece on its own: 0x8001 bytes cost 0x801 + 0x801 + (1
        // / 8 + 1), not one division of the whole size.
        uint64_t counts; // each piece waited for: size / 8 + 1 apiece
    };
    const Row rows[] = {
        {0, {}, 0},
        {1, {{kPlainAt, 1}}, 1},
        {0x3FFF, {{kPlainAt, 0x3FFF}}, 0x7FF + 1},
        {0x4000, {{kPlainAt, 0x4000}}, 0x801},
        {0x8000, {{kPlainAt, 0x4000}, {kPlainAt + 0x4000, 0x4000}}, 2 * 0x801},
        {0x8001, {{kPlainAt, 0x4000}, {kPlainAt + 0x4000, 0x4000}, {kPlainAt + 0x8000, 1}}, 2 * 0x801 + 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.size);
        pi_reset();
        uint64_t start = host_count();
        uint8_t *destination = pool_top();
        // The extra byte is a guard: it must still be 0xEE after the load, which for size 0 means
        // nothing was written at all.
        memset(destination, 0xEE, row.size + 1);
        uint32_t size = row.size;
        port_log_level = 2;
        testing::internal::CaptureStderr();
        uint64_t end = drive([&] { load_rom_data(kPlainAt, destination, &size, 0, 0, LOAD_PLAIN); });
        std::string log = testing::internal::GetCapturedStderr();
        // The level is put back before the checks, so a failing row doesn't leave logging on for
        // later tests.
        port_log_level = 0;
        EXPECT_EQ(reads_in(log), row.pieces);
        EXPECT_EQ(end - start, row.counts);
        EXPECT_EQ(size, row.size);
        EXPECT_EQ(memcmp(destination, image_ + kPlainAt, row.size), 0);
        EXPECT_EQ(destination[row.size], 0xEE);
    }
}

TEST_F(Load, LzssPassesUnpackStreamsBackToBack)
{
    // The first stream packs to 23042 bytes, more than one 0x4000 piece, so unpacking also has to
    // work on data longer than a piece.
    std::vector<uint8_t> first = bytes(0x5000, 1), second = bytes(77, 9);
    std::vector<uint8_t> packed = lzss_literals(first, 10);
    std::vector<uint8_t> more = lzss_literals(second, 13);
    packed.insert(packed.end(), more.begin(), more.end());
    put(kPlainAt, packed);
    uint8_t *destination = pool_top();
    uint32_t size = uint32_t(packed.size());
    // The two pass numbers are the ring sizes of the two streams in order; swapping them would
    // read the end markers at the wrong width.
    drive([&] { load_rom_data(kPlainAt, destination, &size, 10, 13, LOAD_LZSS); });
    // The size goes in as the packed length and comes back as the total unpacked by both passes.
    ASSERT_EQ(size, first.size() + second.size());
    EXPECT_EQ(memcmp(destination, first.data(), first.size()), 0);
    EXPECT_EQ(memcmp(destination + first.size(), second.data(), second.size()), 0);
}

TEST_F(Load, GzipPassesTakeOneMemberEach)
{
    std::vector<uint8_t> first = bytes(3000, 4), second = bytes(500, 5), packed;
    pack_gzip_member(first.data(), first.size(), "loadtest_a", 0, 9, packed);
    pack_gzip_member(second.data(), second.size(), "loadtest_b", 0, 9, packed);
    put(kPlainAt, packed);
    uint8_t *destination = pool_top();
    struct Row {
        int32_t first_pass, second_pass;
        size_t unpacked;
    };
    // A second pass of 0 leaves the second member packed, so the size is 3000 instead of 3500.
    for (const Row &row : {Row{12, 10, 3500}, Row{9, 0, 3000}}) {
        uint32_t size = uint32_t(packed.size());
        drive([&] { load_rom_data(kPlainAt, destination, &size, row.first_pass, row.second_pass, LOAD_GZIP); });
        EXPECT_EQ(size, row.unpacked);
        EXPECT_EQ(memcmp(destination, first.data(), first.size()), 0);
    }
    // Checked after the one-pass row: the 500 bytes unpacked by the first row must still be there,
    // as the later load may write only its own 3000.
    EXPECT_EQ(memcmp(destination + first.size(), second.data(), second.size()), 0);
}

TEST_F(Load, AnLzssLoadThroughWidenLoadIsConvertedAndWidened)
{
    const RomSegment *row = native_find_segment_named("static_data");
    ASSERT_NE(row, nullptr);
    std::vector<uint8_t> payload(16, 0);
    payload[0] = 0x12;
    payload[1] = 0x34;
    const uint8_t list[] = {0x01, 0x00, 0x00, 0x40, 0x02, 0x00, 0x00, 0x00};
    payload.insert(payload.end(), std::begin(list), std::end(list));
    std::vector<uint8_t> packed = lzss_literals(payload, 10);
    put(row->start, packed);
    uint8_t *destination = pool_top();
    uint32_t size = uint32_t(packed.size());
    drive([&] { widen_load(row->start, destination, &size, 10, 0, LOAD_LZSS); });
    // The 16-byte head keeps its size while the list's one 8-byte command grows to 16 bytes.
    EXPECT_EQ(size, 16u + 16u);
    EXPECT_EQ(destination[0], 0x34); // the head's 16-bit fields in native order
    GfxCommand command;
    memcpy(&command, destination + 16, sizeof command);
    EXPECT_EQ(command.w0, 0x01000040u);
    // The second word went in as 02000000 and comes back with its lowest bit set, unlike the E7
    // commands of the static block test, whose words keep their values.
    EXPECT_EQ(command.w1, 0x02000001u);
}

// The static block is read whole from its row (0x787F40, 0x90 bytes) into
// the static area, which the front end's lists reach as segment 1: the head's
// fields turned native, the list's words widened to commands.
TEST_F(Load, TheStaticBlockIsReadWholeFromItsRowIntoTheStaticArea)
{
    // 120 bytes of literals and the end marker pack to 138 bytes; zeros
    // fill the row to its end.
    std::vector<uint8_t> payload(16, 0);
    payload[0] = 0x02;
    payload[1] = 0x80;  // the head's first field: 640
    // Thirteen commands are the most that fit: a fourteenth would make 128 literals, 1163 bits or
    // 146 bytes, over the row's 0x90 (144).
    for (int i = 0; i < 13; i++) {
        const uint8_t command[] = {0xE7, 0, 0, uint8_t(i), 0x12, 0x34, 0x56, uint8_t(i)};
        payload.insert(payload.end(), std::begin(command), std::end(command));
    }
    std::vector<uint8_t> packed = lzss_literals(payload, 10);
    ASSERT_LE(packed.size(), 0x90u);
    packed.resize(0x90);
    master_switch_reset();  // the static area not yet known to the loader
    // A load starting one byte early would take this 0xFF as the start of the stream instead of
    // the real first flag.
    put(0x787F40 - 1, std::vector<uint8_t>{0xFF});
    put(0x787F40, packed);
    pi_reset();
    port_log_level = 2;
    testing::internal::CaptureStderr();
    drive([] { load_static_area(); });
    std::string log = testing::internal::GetCapturedStderr();
    port_log_level = 0;
    // One read of the row's full 0x90 bytes is expected, not of the 138 the stream fills.
    const std::vector<std::pair<uint32_t, uint32_t>> reads = {{0x787F40, 0x90}};
    EXPECT_EQ(reads_in(log), reads);
    const uint8_t *area = level_data_address();
    int16_t scale = 0;
    memcpy(&scale, area, sizeof scale);
    EXPECT_EQ(scale, 640);
    for (uint32_t i = 0; i < 13; i++) {
        // Commands start right after the 16-byte head and lie 16 bytes apart. The index in the
        // last byte of both words shows up any command that is lost or out of order.
        GfxCommand command;
        memcpy(&command, area + 16 + 16 * i, sizeof command);
        EXPECT_EQ(command.w0, 0xE7000000u | i) << i;
        EXPECT_EQ(command.w1, 0x12345600u | i) << i;
    }
}

TEST_F(Load, UnpackingOutsideThePoolNeedsAKnownArea)
{
    std::vector<uint8_t> payload = bytes(100, 7);
    put(kPlainAt, lzss_literals(payload, 10));
    static uint8_t area[256];
    // The stream is only 114 bytes long; the rest of the 200 is pattern that must be ignored after
    // the end marker.
    uint32_t size = 200;
    // The exit happens in a child process, so here the area is still unknown and size is still 200
    // when the same load is repeated below.
    EXPECT_EXIT(drive([&] { load_rom_data(kPlainAt, area, &size, 10, 0, LOAD_LZSS); }), testing::ExitedWithCode(1),
                "fatal: load at ROM 010000: no known room at 0x[0-9a-f]+ for the unpacked data\n");
    load_add_area(area, sizeof area);
    drive([&] { load_rom_data(kPlainAt, area, &size, 10, 0, LOAD_LZSS); });
    EXPECT_EQ(size, 100u);
    EXPECT_EQ(memcmp(area, payload.data(), payload.size()), 0);
}

// With several areas known, a destination takes the room of the area that
// holds it, and one inside none of them is still refused.
TEST_F(Load, EachDestinationTakesTheRoomOfItsOwnArea)
{
    std::vector<uint8_t> payload = bytes(150, 5);
    put(kPlainAt, lzss_literals(payload, 10));
    static uint8_t first[64], second[256], neither[256];
    load_add_area(first, sizeof first);
    load_add_area(second, sizeof second);
    uint32_t size = 200;
    // The 150 bytes fit the 240 left in second from offset 16 but not the 64 of first, so taking
    // the wrong area's room would fail.
    drive([&] { load_rom_data(kPlainAt, second + 16, &size, 10, 0, LOAD_LZSS); });
    EXPECT_EQ(size, 150u);
    EXPECT_EQ(memcmp(second + 16, payload.data(), payload.size()), 0);
    // The load above replaced size with the unpacked 150, which is less than the 172 packed bytes,
    // so it is set again.
    size = 200;
    EXPECT_EXIT(drive([&] { load_rom_data(kPlainAt, neither, &size, 10, 0, LOAD_LZSS); }),
                testing::ExitedWithCode(1), "fatal: load at ROM 010000: no known room at 0x[0-9a-f]+ for the unpacked data\n");
}

TEST_F(Load, BadPackedDataIsFatalAndNamesTheLoad)
{
    uint8_t *destination = pool_top();
    // One byte over the limit. The call is made without drive because the refusal is expected
    // before any DMA has to complete.
    uint32_t size = 0x40001;
    EXPECT_EXIT(load_rom_data(kPlainAt, destination, &size, 10, 0, LOAD_LZSS), testing::ExitedWithCode(1),
                "fatal: load of 40001 bytes at ROM 010000: more than the staging buffer's 40000 bytes\n");
    // Literal flags all the way: the stream runs past its input.
    put(kPlainAt, std::vector<uint8_t>(64, 0xFF));
    // 64 bytes are 512 bits: 56 literals of 9 bits, then 8 bits that can't complete another, with
    // no end marker met.
    size = 64;
    EXPECT_EXIT(drive([&] { load_rom_data(kPlainAt, destination, &size, 10, 0, LOAD_LZSS); }),
                testing::ExitedWithCode(1), "fatal: can't unpack the LZSS stream at ROM 010000: ");
    // A room smaller than the stream's output.
    std::vector<uint8_t> payload = bytes(300, 2);
    put(kPlainAt, lzss_literals(payload, 10));
    static uint8_t small[100];
    load_add_area(small, sizeof small);
    // The 340 packed bytes all fit in this size, so what fails is the 300-byte output in a room of
    // 100.
    size = 400;
    EXPECT_EXIT(drive([&] { load_rom_data(kPlainAt, small, &size, 10, 0, LOAD_LZSS); }), testing::ExitedWithCode(1),
                "fatal: can't unpack the LZSS stream at ROM 010000: ");
}

TEST_F(Load, LevelsOutsideTheTablesAreFatal)
{
    uint32_t size = 0;
    // 60 is the first number past the last level; -1 checks the lower side.
    for (int32_t level : {60, -1, 1000}) {
        SCOPED_TRACE(level);
        EXPECT_EXIT(load_level_file(level, pool_top(), &size), testing::ExitedWithCode(1),
                    "fatal: load_level_file: no level -?[0-9]+ \\(levels 0 to 59\\)\n");
    }
}

TEST_F(Load, TheLayerModeIsTheConsolesByte28)
{
    // Console bytes 28-31 are 01 02 03 04; converted, they are one native
    // word 0x01020304.
    uint8_t header[200] = {};
    // On a little-endian host the 01 now lies in header[31] and header[28] holds 04, so the mode
    // has to come from the word's top byte, not from the byte at offset 28.
    const uint32_t word = 0x01020304;
    memcpy(header + 28, &word, sizeof word);
    EXPECT_EQ(level_layer_mode(header), 1);
}

TEST_F(Load, CarvedLayerBuffersFollowTheLevelAndLayerModeTable)
{
    struct Row {
        int32_t levelno;
        int32_t layer_mode;
        // Lengths count commands of 16 bytes. Level 10 in mode 0 has 50 + 50 + 50 + 2000 = 2150
        // per parity, 34400 bytes, and the top moves by twice that.
        uint32_t lengths[4];
    };
    const Row rows[] = {
        {10, 0, {50, 50, 50, 2000}},    {11, 0, {3000, 50, 50, 200}},   {16, 1, {50, 50, 50, 200}},
        {17, 2, {50, 50, 50, 50}},      {29, 0, {50, 50, 50, 200}},     {5, 0, {6000, 5000, 100, 2000}},
        {12, 1, {1000, 1000, 100, 2000}}, {59, 2, {0, 0, 0, 0}},        {0, 7, {0, 0, 0, 0}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "level " << row.levelno << " mode " << row.layer_mode);
        // Carving moves the pool's top, so each row starts again from a fresh pool.
        pool_reset();
        pool_set_top(pool_start() + PORT_POOL_WORKSPACE);
        levelno = row.levelno;
        levelLayerMode = row.layer_mode;
        uint8_t *top = pool_top();
        carve_level_pool();
        uint8_t *expected = top;
        // The buffers lie end to end, all four layers of parity 0 before those of parity 1. Rows
        // with zero lengths leave every list at the old top.
        for (int parity = 0; parity < 2; parity++) {
            for (int layer = 0; layer < 4; layer++) {
                EXPECT_EQ(reinterpret_cast<uint8_t *>(levelLayerLists[parity][layer]), expected)
                    << parity << " " << layer;
                expected += row.lengths[layer] * 16;
            }
        }
        EXPECT_EQ(pool_top(), expected);
        for (int layer = 0; layer < 4; layer++)
            EXPECT_EQ(levelLayerLengths[layer], row.lengths[layer]);
    }
}

TEST_F(Load, CarvingPastThePoolsEndIsFatal)
{
    // Level 5 in mode 0 needs 13100 commands x 16 bytes x 2 parities = 419200 bytes, and only 100
    // are left.
    pool_set_top(pool_end() - 100);
    levelno = 5;
    levelLayerMode = 0;
    EXPECT_EXIT(carve_level_pool(), testing::ExitedWithCode(1), "fatal: ");
}

TEST_F(Load, AlignPointerRaisesToTheNextMultiple)
{
    struct Row {
        uintptr_t in;
        uint32_t n;
        uintptr_t out;
        // The result is the incoming address divided by n, rounded down, not the raised one:
        // 0x1001 with 16 moves to 0x1010 but returns 0x100.
        uintptr_t result;
    };
    const Row rows[] = {
        {0x1000, 16, 0x1000, 0x100}, {0x1001, 16, 0x1010, 0x100}, {0x100F, 16, 0x1010, 0x100},
        {0x1010, 8, 0x1010, 0x202},  {0x7, 8, 0x8, 0},             {0x0, 4, 0x0, 0},
    };
    for (const Row &row : rows) {
        // These made-up addresses are only computed with, never read through.
        auto *p = reinterpret_cast<uint8_t *>(row.in);
        EXPECT_EQ(align_pointer(&p, row.n), row.result) << row.in;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p), row.out) << row.in;
    }
}

TEST_F(Load, AnAddressBelongsToTheLevelByItsFileOrItsLayerLists)
{
    static uint8_t file[64];
    // Each list has room for three commands but a length of 2 is set below, so the third is real
    // memory that must not count as the level's.
    static GfxCommand lists[2][4][3];
    // The last pointer is an exclusive end: file + 63 belongs to the level, file + 64 does not.
    levelFile = {file, file + 32, file + sizeof file};
    levelState.header = file;
    levelno = 21;
    for (int p = 0; p < 2; p++)
        for (int l = 0; l < 4; l++)
            levelLayerLists[p][l] = lists[p][l];
    for (int l = 0; l < 4; l++)
        levelLayerLengths[l] = 2;
    auto address = [](const void *p) { return (uint64_t)reinterpret_cast<uintptr_t>(p); };
    const struct {
        uint64_t at;
        int32_t level;
    } rows[] = {
        {address(file), 21},           {address(file + 63), 21},        {address(file + 64), -1},
        {address(file) - 1, -1},       {address(lists[0][0]), 21},      {address(&lists[1][3][1]), 21},
        {address(&lists[1][3][2]), -1}, {address(&lists[0][2][1]) + 15, 21},
    };
    for (const auto &r : rows)
        EXPECT_EQ(load_level_of_list(r.at), r.level) << std::hex << r.at - address(file);
    // Another header than the loaded file's, or none: no level.
    levelState.header = file + 8;
    EXPECT_EQ(load_level_of_list(address(file)), -1);
    levelState.header = nullptr;
    EXPECT_EQ(load_level_of_list(address(file)), -1);
    // The globals are cleared so that later tests don't find them pointing at this test's arrays.
    levelFile = {};
    for (int p = 0; p < 2; p++)
        for (int l = 0; l < 4; l++)
            levelLayerLists[p][l] = nullptr;
}

TEST_F(Load, TheScreenClearIsSixCommandsOnTheParitysFramebuffer)
{
    // The expected third command holds the address in frameBuffers[1], so the framebuffers must be
    // set up before the list is built.
    init_framebuffers();
    frameParity = 1;
    GfxCommand list[8] = {};
    // Starting at the second slot with a count of 1 shows that the commands are appended and the
    // count is added to, not set.
    GfxCommand *cursor = list + 1;
    int32_t count = 1;
    append_clear_screen(&cursor, &count);
    EXPECT_EQ(cursor, list + 7);
    EXPECT_EQ(count, 7);
    const uint64_t expected[6][2] = {
        {0xE7000000, 0},
        {0xBA001402, 0x300000},
        {0xFF10013F, reinterpret_cast<uintptr_t>(frameBuffers[1])},
        {0xF7000000, 0x00010001},
        {0xE7000000, 0},
        {0xF64FC3BC, 0},
    };
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(list[1 + i].w0, expected[i][0]) << i;
        EXPECT_EQ(list[1 + i].w1, expected[i][1]) << i;
    }
}

// A level at the pool's top moves the top past it, raised to 16 bytes: the
// level's two members (a header of the row's size, an empty list) at the
// level's place in the ROM.
TEST_F(Load, ALevelAtThePoolTopMovesTheTopToTheNext16Bytes)
{
    const struct {
        // The advance follows the unpacked size, not the packed one: 113 becomes 128, while 112
        // and 0 are already multiples of 16 and stay.
        uint32_t size, advance;
    } rows[] = {{100, 112}, {112, 112}, {113, 128}, {1, 16}, {0, 0}, {4095, 4096}};
    const uint32_t at = native_level_rom_start(3);
    ASSERT_NE(at, 0u);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.size);
        std::vector<uint8_t> header = bytes(row.size, 0x21), packed;
        pack_gzip_member(header.data(), header.size(), "loadtest_head", 0, 9, packed);
        // The empty list unpacks to nothing, so the header's size alone decides the advance.
        pack_gzip_member(nullptr, 0, "loadtest_list", 0, 9, packed);
        // Clears what the previous row packed here, which may be longer than this row's members.
        std::fill(image_ + at, image_ + at + native_level_rom_length(3), 0);
        put(at, packed);
        pool_reset();
        pool_set_top(pool_start() + PORT_POOL_WORKSPACE);
        uint8_t *const start = pool_top();
        // With an aligned start, the distance moved is just the size rounded up; otherwise the
        // expected values would shift.
        ASSERT_EQ(reinterpret_cast<uintptr_t>(start) % 16, 0u);
        uint8_t *header_at = nullptr;
        drive([&] { header_at = load_level_at_pool_top(3); });
        EXPECT_EQ(header_at, start);
        EXPECT_EQ(pool_top() - start, static_cast<ptrdiff_t>(row.advance));
    }
}

} // namespace
