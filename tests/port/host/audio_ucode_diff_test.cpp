// The audio command interpreter against its scalar reference: random command
// lists over random DMEM and game memory (runs that wrap, overlap, alias and
// run long among them) leave the same DMEM, memory and registers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "port/host/audio_ucode.h"
#include "port/host/gfx.h"
#include "tests/port/host/audio_ucode_reference.h"

namespace {

// Large enough for the longest runs the lists ask for: a load or save pointer reaches offset
// 0xFFFE at most, and a count of 0xFFFF from there ends at 0x1FFFD.
constexpr size_t kMemory = 0x30000;
constexpr uint32_t kOperandArea = 0x8000;  // where state pointers and segment bases point

// One input for both interpreters. The list holds host addresses into the buffer the test passes
// around, not into this memory vector; run() copies the vector into that buffer first. A list is
// therefore only good for the buffer it was built against, and that buffer must not be resized in
// between.
struct Scene {
    std::vector<AudioCommand> list;
    std::vector<uint8_t> ucode;
    std::vector<uint8_t> dmem;
    std::vector<uint8_t> memory;
};

// `bytes` made `size` random bytes.
void fill_random(std::vector<uint8_t> &bytes, size_t size, std::mt19937 &rnd)
{
    bytes.resize(size);
    for (auto &b : bytes)
        b = uint8_t(rnd());
}

// Filter row `row`'s tap `i` in the state's table, big-endian.
void put_tap(std::vector<uint8_t> &ucode, int row, int i, int16_t tap)
{
    // The table starts at byte 208 and its 64 rows of four 16-bit taps end at byte 720, well
    // inside the 2048 bytes each scene gives it. A tap of -2 is stored as FF FE.
    ucode[208 + 8 * row + 2 * i] = uint8_t(uint16_t(tap) >> 8);
    ucode[208 + 8 * row + 2 * i + 1] = uint8_t(tap);
}

// A DMEM address: anywhere, or just below a wrap of the biased address.
uint16_t dmem_address(std::mt19937 &rnd)
{
    // Once the bias is added this lies 0 to 63 bytes below AUDIO_DMEM_SIZE, so all but the
    // shortest runs from here pass the end. A draw of 0 gives the size itself, which has already
    // wrapped.
    if (rnd() % 4 == 0)
        return uint16_t((AUDIO_DMEM_SIZE - AUDIO_DMEM_BIAS - (rnd() % 64)) & 0xFFFF);
    return uint16_t(rnd() % 0x1000);
}

// Five draws in eight give an even count below 0x300, the ordinary case. The others give a run
// under 16 bytes, zero and odd ones included, one of up to 0x1FFF, or any 16-bit count.
uint16_t count(std::mt19937 &rnd)
{
    switch (rnd() % 8) {
    case 0: return uint16_t(rnd() % 16);
    case 1: return uint16_t(rnd() % 0x2000);
    case 2: return uint16_t(rnd());
    default: return uint16_t((rnd() % 0x300) & ~1u);
    }
}

// A state operand: a direct even pointer into memory, a segmented address,
// or (rarely) nothing usable.
uint64_t operand(std::mt19937 &rnd, const uint8_t *memory)
{
    // One draw in ten is null, three are segmented and six are direct. Bit 0 tells the last two
    // apart: direct pointers have it cleared, segmented ones have it set. Half the segmented draws
    // take bits 24 to 27 of the buffer's own address as their segment, the same bits that the
    // pointer in command()'s A_SEGMENT carries; the rest name any of 16, set or not. Segment 4
    // with offset 0x120 gives 0x04000121.
    switch (rnd() % 10) {
    case 0: return 0;
    case 1: case 2: case 3: {
        uint64_t segment = rnd() % 2 ? (reinterpret_cast<uintptr_t>(memory) >> 24) & 15 : rnd() % 16;
        return (segment << 24) | ((rnd() % kOperandArea) & ~1u) | 1;
    }
    default:
        return reinterpret_cast<uintptr_t>(memory) + ((rnd() % kOperandArea) & ~1u);
    }
}

// Draws one command of any of the 16 operations, with operands shaped to suit it. The first word
// packs the operation from bit 24, the flags from bit 16 and a 16-bit field below: operation 8,
// flags 1 and field 0x400 make 0x08010400. Pointers are kept within the buffer, while DMEM
// addresses and counts may run past the end.
AudioCommand command(std::mt19937 &rnd, const uint8_t *memory)
{
    uint32_t op = rnd() % 16;
    uint32_t flags = rnd() % 16;
    uint64_t field = rnd() & 0xFFFF;
    uint64_t w1 = 0;
    switch (op) {
    case A_SETBUFF:
        field = dmem_address(rnd);
        // With A_AUX the second word holds two more buffer addresses; without it, the output
        // address and the byte count that later commands work with.
        w1 = flags & A_AUX ? (uint64_t(dmem_address(rnd)) << 16 | dmem_address(rnd))
                           : (uint64_t(dmem_address(rnd)) << 16 | count(rnd));
        break;
    case A_SETVOL:
        // A third of the values are small, 0 to 0x1FF; the others run from -0x20000 to 0x1FFFF.
        // The cast to uint32_t keeps the upper half of the 64-bit word zero, so -1 is passed as
        // 0xFFFFFFFF.
        w1 = rnd() % 3 == 0 ? (rnd() % 0x200) : uint32_t(int32_t(rnd() % 0x40000) - 0x20000);
        // As a signed 16-bit number 0x8000 is -32768, the one value whose negation does not fit in
        // 16 bits; a plain random field would rarely hit it.
        if (rnd() % 8 == 0)
            field = 0x8000;
        break;
    case A_SEGMENT: {
        // The base and a segmented operand's offset are each below 0x8000, so their sum stays
        // below 0x10000 and inside the buffer.
        uintptr_t base = reinterpret_cast<uintptr_t>(memory) + ((rnd() % kOperandArea) & ~1u);
        w1 = base;
        break;
    }
    case A_CLEARBUFF:
    case A_DMEMMOVE:
        field = dmem_address(rnd);
        w1 = op == A_DMEMMOVE ? (uint64_t(dmem_address(rnd)) << 16 | count(rnd)) : count(rnd);
        break;
    case A_MIXER:
    case A_INTERLEAVE:
        // Two times in three the second address is made even; the rest keep whatever low bit they
        // drew, so odd addresses are tried as well.
        w1 = uint64_t(dmem_address(rnd)) << 16 | (rnd() % 3 == 0 ? dmem_address(rnd) : dmem_address(rnd) & ~1u);
        break;
    case A_LOADBUFF:
    case A_SAVEBUFF:
        w1 = reinterpret_cast<uintptr_t>(memory) + (rnd() % kOperandArea) * 2;
        break;
    case A_LOADADPCM:
        // Up to 0x23F bytes, a little past the 0x200 that the tests below load as a full book of
        // 256 coefficients.
        field = rnd() % 0x240;
        w1 = operand(rnd, memory);
        break;
    case A_RESAMPLE:
        field = rnd() % 4 == 0 ? rnd() % 0x10000 : rnd() % 0x1000;
        w1 = operand(rnd, memory);
        break;
    default:
        w1 = operand(rnd, memory);
        break;
    }
    return AudioCommand{uint64_t(op) << 24 | uint64_t(flags) << 16 | field, w1};
}

// The lists a game frame makes, in its order, with random buffers: load a
// book, decode, resample, mix four ways, filter, interleave and save.
std::vector<AudioCommand> voice_like(std::mt19937 &rnd, const uint8_t *memory)
{
    // Unlike command(), the steps depend on each other: each A_SETBUFF sets the runs for the
    // command after it, and each voice's output at one step is its input at the next. Moving a
    // line changes which bytes a later command reads.
    std::vector<AudioCommand> out;
    auto add = [&](uint32_t op, uint32_t flags, uint64_t field, uint64_t w1) {
        out.push_back(AudioCommand{uint64_t(op) << 24 | uint64_t(flags) << 16 | field, w1});
    };
    uintptr_t m = reinterpret_cast<uintptr_t>(memory);
    add(A_LOADADPCM, 0, 0x100, m + 0x100);
    for (int voice = 0; voice < 4; ++voice) {
        // A multiple of 32 bytes, 32 to 384, so the decoder is asked for whole frames of 16
        // samples.
        uint16_t n = uint16_t(32 * (1 + rnd() % 12));
        add(A_SETBUFF, 0, 0x000, uint64_t(0x400) << 16 | n);
        // State addresses are spaced by voice, here 64 bytes apart, so one voice's saved state
        // does not overwrite another's. The low flag bit is drawn at random, giving runs that
        // start afresh and runs that read the random bytes already there.
        add(A_ADPCM, rnd() % 2, 0, m + 0x1000 + 64 * voice);
        add(A_SETBUFF, 0, 0x400, uint64_t(0x800) << 16 | 368);
        // The pitch is at most 0x9FFF, so it fits the 16-bit field without spilling into the
        // flags.
        add(A_RESAMPLE, rnd() % 2, rnd() % 0x14000 / 2, m + 0x2000 + 32 * voice);
        add(A_SETVOL, A_VOL | A_LEFT, rnd() % 0x8000, 0);
        add(A_SETVOL, A_VOL, rnd() % 0x8000, 0);
        // The left rate is zero or positive and the right one zero or negative, so a voice's two
        // sides get rates of opposite sign.
        add(A_SETVOL, A_LEFT, rnd() % 0x8000, rnd() % 0x20000);
        add(A_SETVOL, 0, rnd() % 0x8000, uint32_t(-int32_t(rnd() % 0x20000)));
        add(A_SETVOL, A_AUX, rnd() % 0x8000, rnd() % 0x8000);
        // The mixer's four output runs are packed end to end, each 368 (0x170) bytes: 0xA00,
        // 0xB70, 0xCE0 and 0xE50, ending at 0xFC0. A write past the end of one of the first three
        // lands in the next and shows up in the DMEM comparison.
        add(A_SETBUFF, A_AUX, 0xB70, uint64_t(0xCE0) << 16 | 0xE50);
        add(A_SETBUFF, 0, 0x800, uint64_t(0xA00) << 16 | 368);
        add(A_ENVMIXER, rnd() % 2 | A_AUX, 0, m + 0x3000 + 64 * voice);
    }
    add(A_SETBUFF, 0, 0xA00, uint64_t(0x400) << 16 | 368);
    add(A_POLEF, rnd() % 2, rnd() % 0x8000, m + 0x4000);
    add(A_MIXER, 0, rnd() % 0x10000, uint64_t(0x400) << 16 | 0xB70);
    add(A_SETBUFF, 0, 0, uint64_t(0x600) << 16 | 368);
    add(A_INTERLEAVE, 0, 0, uint64_t(0xA00) << 16 | 0xB70);
    // Interleaving two runs of 368 bytes makes 736, so the count has to be set again before the
    // save.
    add(A_SETBUFF, 0, 0, uint64_t(0x600) << 16 | 736);
    add(A_SAVEBUFF, 0, 0, m + 0x5000);
    return out;
}

// Everything follows from the seed, apart from the addresses that depend on where memory lies.
// Multiples of 3 get a voice_like() list and the others 1 to 40 unrelated commands; even seeds get
// bounded filter rows. The memory argument only supplies addresses and is not written here. All
// draws come from one generator in a fixed order, so adding or moving one changes the scene of
// every seed it touches.
Scene random_scene(uint32_t seed, uint8_t *memory)
{
    std::mt19937 rnd(seed);
    Scene s;
    s.ucode.resize(2048);
    for (auto &b : s.ucode)
        b = uint8_t(rnd());
    // Half the tables are of the usual kind, whose rows weigh at most 65535
    // in all; some of those rows reach the edge exactly.
    if (seed % 2 == 0)
        for (int row = 0; row < 64; ++row) {
            // What is left of the row's total weight. With 65535 in all, four taps times samples
            // of magnitude 32768 add up to at most 2147450880, which fits a signed 32-bit sum.
            // Taps 32767, -32767 and 1 use up the room exactly; the limit is then 0 and the fourth
            // tap must be 0.
            int32_t room = 65535;
            for (int i = 0; i < 4; ++i) {
                int32_t limit = room < 32767 ? room : 32767;
                int32_t tap = rnd() % 8 == 0 ? (rnd() % 2 ? limit : -limit) : int32_t(rnd() % (2 * limit + 1)) - limit;
                room -= tap < 0 ? -tap : tap;
                put_tap(s.ucode, row, i, int16_t(tap));
            }
        }
    fill_random(s.dmem, AUDIO_DMEM_SIZE, rnd);
    fill_random(s.memory, kMemory, rnd);
    if (seed % 3 == 0) {
        s.list = voice_like(rnd, memory);
    } else {
        int n = 1 + int(rnd() % 40);
        for (int i = 0; i < n; ++i)
            s.list.push_back(command(rnd, memory));
    }
    return s;
}

// A scene with no list, a zero table, and random DMEM and memory.
Scene blank_scene(std::mt19937 &rnd)
{
    Scene s;
    s.ucode.assign(2048, 0);
    fill_random(s.dmem, AUDIO_DMEM_SIZE, rnd);
    fill_random(s.memory, kMemory, rnd);
    return s;
}

// What a run leaves behind: all of DMEM, all of the buffer and the registers, so a stray write
// anywhere in either block counts as a difference.
struct Result {
    std::vector<uint8_t> dmem, memory;
    AudioUcodeRegisters r;
};

// The lists name unset segments and null pointers on purpose: both
// interpreters skip them, as outside strict mode, whatever an earlier test
// left.
struct NotStrict {
    // These initialisers run before the constructor's body, so they hold the caller's settings and
    // the destructor can put them back.
    int strict = gfx.strict, strict_read = gfx.strict_read;
    NotStrict()
    {
        gfx.strict = 0;
        gfx.strict_read = 1;
    }
    ~NotStrict()
    {
        gfx.strict = strict;
        gfx.strict_read = strict_read;
    }
};

// Runs the scene through one interpreter from a fresh start and collects what it leaves. The
// buffer must be the one the scene's list was built against.
Result run(const Scene &s, uint8_t *memory, bool reference)
{
    NotStrict not_strict;
    // Restores the starting bytes in place, at the address the list points to. Without it the
    // second interpreter would start from what the first one saved.
    std::memcpy(memory, s.memory.data(), kMemory);
    // The interpreters take non-const pointers, so each gets its own copy of table and list; a
    // write through one cannot change the scene for the next run.
    std::vector<uint8_t> ucode = s.ucode;
    std::vector<AudioCommand> list = s.list;
    Result out;
    if (reference) {
        audio_reference_reset();
        std::memcpy(audio_reference_dmem(), s.dmem.data(), AUDIO_DMEM_SIZE);
        audio_reference_run(list.data(), uint32_t(list.size() * sizeof(AudioCommand)), ucode.data());
        out.dmem.assign(audio_reference_dmem(), audio_reference_dmem() + AUDIO_DMEM_SIZE);
        audio_reference_registers(&out.r);
    } else {
        // The reset comes before DMEM is filled, so whatever it does to DMEM is replaced by the
        // scene's bytes. The same order holds for the reference above.
        audio_ucode_reset();
        std::memcpy(audio_ucode_dmem(), s.dmem.data(), AUDIO_DMEM_SIZE);
        // The length is passed in bytes, not in commands.
        audio_ucode_run(list.data(), uint32_t(list.size() * sizeof(AudioCommand)), ucode.data());
        out.dmem.assign(audio_ucode_dmem(), audio_ucode_dmem() + AUDIO_DMEM_SIZE);
        audio_ucode_registers(&out.r);
    }
    out.memory.assign(memory, memory + kMemory);
    return out;
}

// Returns the index of the first differing byte, or the size when all match. The tests therefore
// expect the size, and a failure prints the offset where the two runs part. The second vector must
// be at least as long as the first.
size_t first_difference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return i;
    return a.size();
}

// Runs a test body with the 16-lane paths allowed (where the machine has
// them) and with them off.
struct BothWidths {
    // The wide setting comes first, then the narrow one. In a range-for the temporary lives until
    // the loop ends, also when an ASSERT returns from the test, so the destructor switches the
    // wide paths back on for later tests.
    bool allowed[2] = {true, false};
    ~BothWidths() { audio_ucode_allow_avx2(true); }
    const bool *begin() const { return allowed; }
    const bool *end() const { return allowed + 2; }
};

TEST(AudioUcodeDiff, ThousandRandomListsMatchTheScalarReference)
{
    std::vector<uint8_t> memory(kMemory);
    for (bool wide : BothWidths{})
    for (uint32_t seed = 1; seed <= 1200; ++seed) {
        // Set before the scene is run; the same 1200 seeds are gone through twice, so a failure in
        // only one pass points at the paths of that width.
        audio_ucode_allow_avx2(wide);
        Scene s = random_scene(seed, memory.data());
        Result fast = run(s, memory.data(), false);
        Result ref = run(s, memory.data(), true);
        ASSERT_EQ(first_difference(fast.dmem, ref.dmem), fast.dmem.size())
            << "DMEM, seed " << seed << (wide ? "" : ", eight lanes");
        ASSERT_EQ(first_difference(fast.memory, ref.memory), fast.memory.size())
            << "memory, seed " << seed << (wide ? "" : ", eight lanes");
        const AudioUcodeRegisters &a = fast.r, &b = ref.r;
        // The registers are compared by name, so a new one in AudioUcodeRegisters is not checked
        // until it is added here. The later tests compare only DMEM and memory.
        ASSERT_TRUE(a.in == b.in && a.out == b.out && a.count == b.count && a.dry_right == b.dry_right &&
                    a.wet_left == b.wet_left && a.wet_right == b.wet_right && a.left_volume == b.left_volume &&
                    a.right_volume == b.right_volume && a.left_target == b.left_target &&
                    a.right_target == b.right_target && a.left_rate == b.left_rate && a.right_rate == b.right_rate &&
                    a.dry_gain == b.dry_gain && a.wet_gain == b.wet_gain && a.loop_address == b.loop_address &&
                    std::memcmp(a.book, b.book, sizeof a.book) == 0)
            << "registers, seed " << seed << (wide ? "" : ", eight lanes");
    }
}

// The block paths are taken, not only the sample-at-a-time ones: a gain of
// -32768 on both sides (the one gain that needs 17 bits) and runs that end
// exactly at DMEM's end still match.
TEST(AudioUcodeDiff, EdgeGainsAndRunsEndingAtTheTopMatch)
{
    std::vector<uint8_t> memory(kMemory);
    std::mt19937 rnd(7);
    for (bool wide : BothWidths{})
    for (int round = 0; round < 50; ++round) {
        audio_ucode_allow_avx2(wide);
        Scene s;
        s.ucode.assign(2048, 0);
        for (auto &b : s.ucode)
            b = uint8_t(rnd());
        fill_random(s.dmem, AUDIO_DMEM_SIZE, rnd);
        s.memory.assign(kMemory, 0);
        uintptr_t m = reinterpret_cast<uintptr_t>(memory.data());
        // A run of 0x200 bytes from here ends exactly at AUDIO_DMEM_SIZE once biased: the last
        // place where a block can be handled without wrapping.
        uint16_t top = uint16_t(AUDIO_DMEM_SIZE - AUDIO_DMEM_BIAS - 0x200);
        auto add = [&](uint32_t op, uint32_t flags, uint64_t field, uint64_t w1) {
            s.list.push_back(AudioCommand{uint64_t(op) << 24 | uint64_t(flags) << 16 | field, w1});
        };
        // Volume, target and both gains on the left are -32768, with a rate of 0. The product of
        // two such values is 2^30, and shifted down by 15 it is 32768, one more than a 16-bit
        // sample holds.
        add(A_SETVOL, A_VOL | A_LEFT, 0x8000, 0);
        add(A_SETVOL, A_VOL, uint16_t(rnd()), 0);
        add(A_SETVOL, A_LEFT, 0x8000, 0);
        add(A_SETVOL, 0, uint16_t(rnd()), 0);
        add(A_SETVOL, A_AUX, 0x8000, 0x8000);
        add(A_SETBUFF, A_AUX, 0x100, uint64_t(0x300) << 16 | 0x500);
        add(A_SETBUFF, 0, 0x700, uint64_t(top) << 16 | 0x200);
        add(A_ENVMIXER, A_INIT | A_AUX, 0, m + 0x100);
        add(A_MIXER, 0, 0x8000, uint64_t(0x700) << 16 | top);
        add(A_SETBUFF, 0, uint16_t(top - 0x208), uint64_t(0x900) << 16 | 0x100);
        add(A_RESAMPLE, A_INIT, 0x8000, m + 0x200);
        // Filling the buffer after the list is built is fine, since the list holds addresses only;
        // run() copies these bytes into place later.
        for (size_t i = 0; i < s.memory.size(); ++i)
            s.memory[i] = uint8_t(rnd());
        Result fast = run(s, memory.data(), false);
        Result ref = run(s, memory.data(), true);
        ASSERT_EQ(first_difference(fast.dmem, ref.dmem), fast.dmem.size()) << "round " << round;
        ASSERT_EQ(first_difference(fast.memory, ref.memory), fast.memory.size()) << "round " << round;
    }
}

// Resampling whose output run overlaps its input: just below it (as the
// voices place them, the last outputs over the history), or inside it, where
// outputs feed later outputs' taps.
TEST(AudioUcodeDiff, ResamplingOverItsOwnInputMatches)
{
    std::vector<uint8_t> memory(kMemory);
    std::mt19937 rnd(23);
    // The output starts out_from_in bytes from the input. At -320 with 320 bytes it ends right
    // where the input starts, and at -316 it covers the input's first two samples. At -200 with
    // 400 bytes it begins 200 bytes before the input and ends 200 after its start. The -9 case
    // puts the output at an odd address.
    struct Case {
        int out_from_in;  // bytes from the input's first sample to the output's
        uint16_t count;
    } cases[] = {
        {-320, 320}, {-316, 320}, {-312, 320}, {-12, 64}, {-10, 64}, {-9, 64}, {-8, 64}, {-4, 64}, {-2, 64}, {0, 64},
        {2, 64},     {6, 64},     {8, 320},    {40, 200}, {-200, 400},
    };
    for (const Case &c : cases)
        for (int round = 0; round < 24; ++round) {
            Scene s;
            s.ucode.resize(2048);
            for (auto &b : s.ucode)
                b = uint8_t(rnd());
            for (int row = 0; row < 64; ++row)
                for (int i = 0; i < 4; ++i) {
                    // Taps run from -16384 to 16383, so a row weighs at most 65536 in all, and
                    // that only with four taps of -16384.
                    int16_t tap = int16_t(int32_t(rnd() % 32768) - 16384);
                    put_tap(s.ucode, row, i, int16_t(tap));
                }
            fill_random(s.dmem, AUDIO_DMEM_SIZE, rnd);
            fill_random(s.memory, kMemory, rnd);
            uintptr_t m = reinterpret_cast<uintptr_t>(memory.data());
            uint16_t in = 0x400;
            // The pitch cycles with period 3 and the flag below with period 2, so the 24 rounds
            // meet each of the six pairings four times.
            uint16_t pitch = uint16_t(round % 3 == 0 ? 0x8000 : round % 3 == 1 ? rnd() % 0x4000 : rnd() % 0x10000);
            // The distance may be negative, so the sum is cut to 16 bits before it is shifted;
            // otherwise sign bits could spill into the word. For -320 it is 0x400 - 0x140 = 0x2C0.
            s.list.push_back(AudioCommand{uint64_t(A_SETBUFF) << 24 | in,
                                          uint64_t(uint16_t(in + c.out_from_in)) << 16 | c.count});
            s.list.push_back(AudioCommand{uint64_t(A_RESAMPLE) << 24 | uint64_t(round % 2) << 16 | pitch, m + 0x200});
            Result fast = run(s, memory.data(), false);
            Result ref = run(s, memory.data(), true);
            ASSERT_EQ(first_difference(fast.dmem, ref.dmem), fast.dmem.size())
                << "output at " << c.out_from_in << ", round " << round;
            ASSERT_EQ(first_difference(fast.memory, ref.memory), fast.memory.size())
                << "output at " << c.out_from_in << ", round " << round;
        }
}

// The envelope mixer on apart, flat runs with each side held, ramping up or
// down, jumping to its target, or already past it.
TEST(AudioUcodeDiff, EnvelopeRampsOnEitherSideMatch)
{
    std::vector<uint8_t> memory(kMemory);
    std::mt19937 rnd(31);
    // Both extremes of a 32-bit rate are included, where adding the rate to a volume in 32 bits
    // would overflow. Each rate is paired with each other one, and with itself, for left and
    // right.
    const int32_t rates[] = {0, 0x3000, -0x3000, 0x7FFFFFFF, int32_t(0x80000000u), 0x180000};
    for (bool wide : BothWidths{})
    for (int32_t left_rate : rates)
        for (int32_t right_rate : rates)
            for (int round = 0; round < 4; ++round) {
                audio_ucode_allow_avx2(wide);
                Scene s = blank_scene(rnd);
                uintptr_t m = reinterpret_cast<uintptr_t>(memory.data());
                auto add = [&](uint32_t op, uint32_t flags, uint64_t field, uint64_t w1) {
                    s.list.push_back(AudioCommand{uint64_t(op) << 24 | uint64_t(flags) << 16 | field, w1});
                };
                add(A_SETVOL, A_VOL | A_LEFT, rnd() % 0x8000, 0);
                add(A_SETVOL, A_VOL, rnd() % 0x8000, 0);
                add(A_SETVOL, A_LEFT, rnd() % 0x8000, uint32_t(left_rate));
                add(A_SETVOL, 0, rnd() % 0x8000, uint32_t(right_rate));
                add(A_SETVOL, A_AUX, uint16_t(rnd()), uint16_t(rnd() % 0xFFFF));
                add(A_SETBUFF, A_AUX, 0x200, uint64_t(0x400) << 16 | 0x600);
                // Between 8 and 207 samples, so up to 414 bytes. The runs start 0x200 (512) bytes
                // apart and do not touch, while most lengths leave a remainder after whole blocks
                // of eight samples.
                add(A_SETBUFF, 0, 0x800, uint64_t(0x000) << 16 | uint16_t(2 * (8 + rnd() % 200)));
                uint32_t aux = round % 2 ? uint32_t(A_AUX) : 0u;
                // The first command starts from the volumes set above and leaves its state at m +
                // 0x100; the second, without A_INIT, picks up from there. A wrong saved ramp thus
                // shows in the output as well as in memory.
                add(A_ENVMIXER, A_INIT | aux, 0, m + 0x100);
                add(A_ENVMIXER, aux, 0, m + 0x100);
                Result fast = run(s, memory.data(), false);
                Result ref = run(s, memory.data(), true);
                ASSERT_EQ(first_difference(fast.dmem, ref.dmem), fast.dmem.size())
                    << "rates " << left_rate << ", " << right_rate << ", round " << round << ", wide " << wide;
                ASSERT_EQ(first_difference(fast.memory, ref.memory), fast.memory.size())
                    << "rates " << left_rate << ", " << right_rate << ", round " << round << ", wide " << wide;
            }
}

// DMEMMOVE between runs that overlap behind, on and ahead of the source.
TEST(AudioUcodeDiff, MovesOverlappingTheirSourceMatch)
{
    std::vector<uint8_t> memory(kMemory);
    std::mt19937 rnd(41);
    // Distances near 8 fall on either side of an eight-byte block. Byte order matters when the
    // target is just ahead: at distance 3 a bytewise copy has overwritten the fourth source byte
    // before reading it, while a block copy has not. At 300 only the count of 333 overlaps, by 33
    // bytes.
    const int distances[] = {-300, -9, -8, -3, -2, -1, 0, 1, 2, 3, 8, 9, 300};
    const uint16_t counts[] = {1, 4, 13, 64, 333};
    for (int distance : distances)
        for (uint16_t count : counts) {
            Scene s;
            s.ucode.assign(2048, 0);
            fill_random(s.dmem, AUDIO_DMEM_SIZE, rnd);
            s.memory.assign(kMemory, 0);
            uint16_t from = 0x300;
            s.list.push_back(AudioCommand{uint64_t(A_DMEMMOVE) << 24 | from,
                                          uint64_t(uint16_t(from + distance)) << 16 | count});
            Result fast = run(s, memory.data(), false);
            Result ref = run(s, memory.data(), true);
            ASSERT_EQ(first_difference(fast.dmem, ref.dmem), fast.dmem.size())
                << "distance " << distance << ", count " << count;
        }
}

// A book whose pairs are both -32768, fed the outputs -32768: the one case
// whose pair sum needs 33 bits.
TEST(AudioUcodeDiff, TheWidestBookPairsMatch)
{
    std::vector<uint8_t> memory(kMemory);
    std::mt19937 rnd(11);
    for (int round = 0; round < 40; ++round) {
        Scene s;
        s.ucode.assign(2048, 0);
        fill_random(s.dmem, AUDIO_DMEM_SIZE, rnd);
        fill_random(s.memory, kMemory, rnd);
        int16_t *book = reinterpret_cast<int16_t *>(s.memory.data() + 0x100);
        // Two entries in three are -32768. When both coefficients and both samples of a pair are
        // -32768, the sum is 2^30 + 2^30 = 2147483648, one above the largest signed 32-bit number.
        for (int i = 0; i < 256; ++i)
            book[i] = rnd() % 3 ? int16_t(-32768) : int16_t(rnd());
        int16_t *state = reinterpret_cast<int16_t *>(s.memory.data() + 0x800);
        for (int i = 0; i < 16; ++i)
            state[i] = rnd() % 2 ? int16_t(-32768) : int16_t(32767);
        uintptr_t m = reinterpret_cast<uintptr_t>(memory.data());
        auto add = [&](uint32_t op, uint32_t flags, uint64_t field, uint64_t w1) {
            s.list.push_back(AudioCommand{uint64_t(op) << 24 | uint64_t(flags) << 16 | field, w1});
        };
        add(A_LOADADPCM, 0, 0x200, m + 0x100);
        add(A_SETBUFF, 0, 0x000, uint64_t(0x400) << 16 | 0x200);
        // No A_INIT here, so the decoder starts from the extreme samples placed at 0x800 rather
        // than from silence.
        add(A_ADPCM, 0, 0, m + 0x800);
        Result fast = run(s, memory.data(), false);
        Result ref = run(s, memory.data(), true);
        ASSERT_EQ(first_difference(fast.dmem, ref.dmem), fast.dmem.size()) << "round " << round;
        ASSERT_EQ(first_difference(fast.memory, ref.memory), fast.memory.size()) << "round " << round;
    }
}

} // namespace

namespace {

// One ADPCM run over a book whose predictors all hold c1 = first and c2 =
// second in every entry (random within their magnitude when random), with
// frames of every scale and nibbles often at their extremes, from a state of
// extreme samples.
struct BookCase {
    const char *name;
    int32_t first, second;
    bool random;
};

// The lowest pairs of 32-bit sums: 11733 and 32758 keep the largest sum
// exactly 8192 below 2^31; one more in c1 passes it.
const BookCase book_cases[] = {
    {"small", 2000, -1500, true},
    {"largest within 32 bits", 32758, 11733, false},
    {"largest within 32 bits, negative", -32758, -11733, false},
    {"one past 32 bits", 32759, 11733, false},
    {"one past 32 bits, negative", -32759, -11733, false},
    {"full range", 32767, 32767, true},
    {"all -32768", -32768, -32768, false},
};

TEST(AudioUcodeDiff, AdpcmBooksAtTheirExtremesMatch)
{
    std::vector<uint8_t> memory(kMemory);
    std::mt19937 rnd(53);
    for (bool wide : BothWidths{})
    for (const BookCase &b : book_cases)
        for (int round = 0; round < 30; ++round) {
            audio_ucode_allow_avx2(wide);
            Scene s = blank_scene(rnd);
            // For a random case any value from -magnitude to +magnitude, so 2000 gives rnd() %
            // 4001 - 2000; otherwise the magnitude itself, sign included.
            auto entry = [&](int32_t magnitude) {
                return int16_t(b.random ? int32_t(rnd() % (2 * uint32_t(std::abs(magnitude)) + 1)) - std::abs(magnitude)
                                        : magnitude);
            };
            int16_t *book = reinterpret_cast<int16_t *>(s.memory.data() + 0x100);
            // A full book is 16 predictors of 16 coefficients, c1's eight before c2's, 512 bytes
            // in all: the 0x200 that A_LOADADPCM loads below.
            for (int p = 0; p < 16; ++p)
                for (int i = 0; i < 8; ++i) {
                    book[16 * p + i] = entry(b.first);
                    book[16 * p + 8 + i] = entry(b.second);
                }
            int16_t *state = reinterpret_cast<int16_t *>(s.memory.data() + 0x800);
            // About a third of the samples are 32767, a third -32768 and the rest random.
            for (int i = 0; i < 16; ++i)
                state[i] = int16_t(rnd() % 3 == 0 ? 32767 : rnd() % 2 ? -32768 : int32_t(rnd()));
            // Frames at DMEM 0x200 on (biased): every scale, nibbles mostly at -8 or 7.
            for (int f = 0; f < 40; ++f) {
                uint8_t *frame = s.dmem.data() + ((0x200 + AUDIO_DMEM_BIAS + 9 * f) & 0xFFF);
                // The high nibble is the scale, so 40 frames go through all 16 at least twice; the
                // low nibble picks one of the 16 predictors at random.
                frame[0] = uint8_t((f % 16) << 4 | (rnd() % 16));
                // 0x88 makes both nibbles -8 and 0x77 makes both 7; 0 is a marker that asks for
                // random bytes instead.
                uint8_t fill = rnd() % 3 == 0 ? 0x88 : rnd() % 2 ? 0x77 : 0;
                for (int j = 1; j < 9; ++j)
                    frame[j] = fill ? fill : uint8_t(rnd());
            }
            uintptr_t m = reinterpret_cast<uintptr_t>(memory.data());
            auto add = [&](uint32_t op, uint32_t flags, uint64_t field, uint64_t w1) {
                s.list.push_back(AudioCommand{uint64_t(op) << 24 | uint64_t(flags) << 16 | field, w1});
            };
            add(A_LOADADPCM, 0, 0x200, m + 0x100);
            // A frame of 9 bytes decodes to 16 samples, or 32 bytes, so up to 40 frames are asked
            // for, as many as were written. They take 360 bytes from 0x200 and the output starts
            // at 0x600, clear of them.
            add(A_SETBUFF, 0, 0x200, uint64_t(0x600) << 16 | 32 * (1 + rnd() % 40));
            add(A_ADPCM, 0, 0, m + 0x800);
            Result fast = run(s, memory.data(), false);
            Result ref = run(s, memory.data(), true);
            ASSERT_EQ(first_difference(fast.dmem, ref.dmem), fast.dmem.size())
                << b.name << ", round " << round << ", wide " << wide;
            ASSERT_EQ(first_difference(fast.memory, ref.memory), fast.memory.size())
                << b.name << ", round " << round << ", wide " << wide;
        }
}

// The pole filter over a book of h1 = first, h2 = second in every entry (or
// a low-pass book when low_pass is its coefficient), with a gain, in place
// or into another run, over inputs and a state at their extremes. Gains of
// 16384 and over, and books past the 32-bit sums (5462 with gain 16383), go
// one output at a time.
struct PoleCase {
    // A non-zero low_pass replaces the values of first and second.
    const char *name;
    int32_t first, second;
    int32_t low_pass;
    int32_t gain;
};

// In the first two rows the gain is 16384 less half the coefficient, so that half and the gain add
// up to 16384: for 9472, 4736 + 11648.
const PoleCase pole_cases[] = {
    {"low-pass 9472", 0, 0, 9472, 0x4000 - 9472 / 2},
    {"low-pass 17664", 0, 0, 17664, 0x4000 - 17664 / 2},
    {"low-pass 32767, largest gain", 0, 0, 32767, 16383},
    {"low-pass 17664, gain 16384", 0, 0, 17664, 16384},
    {"low-pass 17664, gain -16384", 0, 0, 17664, -16384},
    {"low-pass 17664, gain -32768", 0, 0, 17664, -32768},
    {"largest within 32 bits", 5461, 5461, 0, 16383},
    {"one past 32 bits", 5462, 5462, 0, 16383},
    {"one past 32 bits, negative gain", 5462, 5462, 0, -16383},
    {"full range", -32768, -32768, 0, 12000},
};

TEST(AudioUcodeDiff, PoleFilterBooksAndGainsMatch)
{
    std::vector<uint8_t> memory(kMemory);
    std::mt19937 rnd(61);
    for (const PoleCase &c : pole_cases)
        for (int round = 0; round < 24; ++round) {
            Scene s = blank_scene(rnd);
            int16_t *book = reinterpret_cast<int16_t *>(s.memory.data() + 0x100);
            for (int i = 0; i < 8; ++i) {
                book[i] = int16_t(c.first);
                book[8 + i] = int16_t(c.second);
            }
            if (c.low_pass) {
                double half = c.low_pass / 2;
                for (int i = 0; i < 8; ++i)
                    book[i] = 0;
                book[8] = int16_t(c.low_pass / 2);
                // Successive powers of half / 16384, scaled back by 16384 and cut towards zero.
                // For 9472 the half is 4736, and the row begins 4736, 1369, 395.
                for (int k = 1; k < 8; ++k)
                    book[8 + k] = int16_t(std::pow(half / 16384, k + 1) * 16384);
            }
            int16_t *state = reinterpret_cast<int16_t *>(s.memory.data() + 0x800);
            state[2] = int16_t(rnd() % 2 ? -32768 : 32767);
            state[3] = int16_t(rnd() % 2 ? -32768 : 32767);
            // Inputs at 0x400 (biased) on: all -32768, all 32767 or random.
            int fill = int(rnd() % 3);
            // 400 samples cover the longest run asked for below, 320. DMEM samples are big-endian,
            // so 0x80 0x00 is -32768 and 0x7F 0xFF is 32767, while the book and state above are
            // written in host order.
            for (int i = 0; i < 400; ++i) {
                uint8_t *sample = s.dmem.data() + ((0x400 + AUDIO_DMEM_BIAS + 2 * i) & 0xFFF);
                sample[0] = fill == 0 ? 0x80 : fill == 1 ? 0x7F : uint8_t(rnd());
                sample[1] = fill == 0 ? 0x00 : fill == 1 ? 0xFF : uint8_t(rnd());
            }
            uintptr_t m = reinterpret_cast<uintptr_t>(memory.data());
            auto add = [&](uint32_t op, uint32_t flags, uint64_t field, uint64_t w1) {
                s.list.push_back(AudioCommand{uint64_t(op) << 24 | uint64_t(flags) << 16 | field, w1});
            };
            // In place, well apart, or 16 bytes ahead of the input, where each block of eight
            // outputs lands on the next eight inputs.
            uint16_t out = round % 3 == 0 ? 0x400 : round % 3 == 1 ? 0xA00 : 0x410;
            add(A_LOADADPCM, 0, 0x20, m + 0x100);
            add(A_SETBUFF, 0, 0x400, uint64_t(out) << 16 | uint16_t(2 * (1 + rnd() % 320)));
            // Every fourth round starts afresh and the others from the extreme state. The second
            // filter, without A_INIT, continues from the state the first one stored. The cast
            // keeps a negative gain inside the field: -16384 becomes 0xC000.
            add(A_POLEF, round % 4 == 0 ? uint32_t(A_INIT) : 0u, uint16_t(c.gain), m + 0x800);
            add(A_POLEF, 0, uint16_t(c.gain), m + 0x800);
            // Six more filters in turn, twice: more than are kept at once.
            // As the low-pass filters, they differ in h2 alone.
            int16_t *others = reinterpret_cast<int16_t *>(s.memory.data() + 0x200);
            // Six books of 32 bytes from 0x200, ending at 0x2C0 and so clear of the state at
            // 0x800. Each has h1 zero and h2 between -2000 and 2000.
            for (int i = 0; i < 6 * 16; ++i)
                others[i] = i % 16 < 8 ? 0 : int16_t(int32_t(rnd() % 4001) - 2000);
            // The second pass asks for filters that the later ones of the first pass may have
            // displaced; one mistaken for another would give different output.
            for (int pass = 0; pass < 2; ++pass)
                for (int b = 0; b < 6; ++b) {
                    add(A_LOADADPCM, 0, 0x20, m + 0x200 + 32 * b);
                    add(A_POLEF, 0, 0x1800, m + 0x800);
                }
            // Back to the first book after the six others, so its filter has to come out the same
            // when it is no longer the latest one used.
            add(A_LOADADPCM, 0, 0x20, m + 0x100);
            add(A_POLEF, 0, uint16_t(c.gain), m + 0x800);
            Result fast = run(s, memory.data(), false);
            Result ref = run(s, memory.data(), true);
            ASSERT_EQ(first_difference(fast.dmem, ref.dmem), fast.dmem.size()) << c.name << ", round " << round;
            ASSERT_EQ(first_difference(fast.memory, ref.memory), fast.memory.size()) << c.name << ", round " << round;
        }
}

} // namespace
