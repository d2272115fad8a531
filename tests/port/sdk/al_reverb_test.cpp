// The reverb's records and its delay-line saves.
#include "port/sdk/al_reverb.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Each test gets a new heap and a reverb built from alReverbParams, so a moved write position or a
// changed section does not carry over into the next test.
struct ReverbFixture : testing::Test {
    AudioHeap heap;
    ReverbEffect *fx = nullptr;
    std::vector<AudioCommand> list = std::vector<AudioCommand>(1000);

    void SetUp() override
    {
        alHeapInit(&heap, audioHeapArea, AUDIO_HEAP_SIZE);
        AudioSynthConfig config{};
        config.fx_type = AL_FX_CUSTOM;
        config.params = alReverbParams;
        fx = alFxNew(&config, &heap);
    }

    // Returns a copy of the commands between the start of the list and the cursor that alFxPull
    // leaves, because the next pull overwrites the same list. Each pull also advances fx->input,
    // so tests that depend on the position set it first.
    std::vector<AudioCommand> pull(int32_t n)
    {
        AlCommands c{list.data(), list.data() + list.size(), 0};
        alFxPull(fx, n, &c);
        return std::vector<AudioCommand>(list.data(), c.cursor);
    }
};

// The opcode is bits 24 to 31 of the first word; the mask drops anything above them.
uint32_t op_of(const AudioCommand &c)
{
    return uint32_t(c.w0 >> 24) & 0xFF;
}

TEST_F(ReverbFixture, SectionsFromTheTable)
{
    ASSERT_EQ(fx->section_count, 8);
    EXPECT_EQ(fx->length, 6800);
    struct Row {
        int section;
        int16_t fc, gain;
        int16_t coefficients[8];
    };
    // The series starts at fc / 2 and shrinks by fc / 32768 each step. For 9472 that is 4736,
    // 1369, 395.7, 114.4, 33.07: the fraction is carried along and cut only on storing, since 114
    // x 0.289 would give 32. The gain is 16384 - fc / 2, here 11648.
    const Row rows[] = {
        {1, 9472, 11648, {4736, 1369, 395, 114, 33, 9, 2, 0}},
        {2, 12288, 10240, {6144, 2304, 864, 324, 121, 45, 17, 6}},
    };
    for (const Row &row : rows) {
        const LowPassFilter *lp = fx->sections[row.section].lp;
        ASSERT_NE(lp, nullptr) << row.section;
        EXPECT_EQ(lp->fc, row.fc);
        EXPECT_EQ(lp->gain, row.gain);
        for (int k = 0; k < 8; ++k) {
            EXPECT_EQ(lp->coefficients[k], 0);
            EXPECT_EQ(lp->coefficients[8 + k], row.coefficients[k]) << row.section << " " << k;
        }
    }
    // Section 0 has zero chorus and low-pass entries in the table, so it gets neither record.
    EXPECT_EQ(fx->sections[0].lp, nullptr);
    EXPECT_EQ(fx->sections[0].rs, nullptr);
    ASSERT_NE(fx->sections[7].rs, nullptr);
    // 380 is the section's chorus rate, 5920 its output delay and 10 its chorus depth.
    EXPECT_FLOAT_EQ(fx->sections[7].rsinc, 380.0f / 16777215.0f);
    EXPECT_FLOAT_EQ(fx->sections[7].rsgain, 5920.0f * float(10 / 173123.404906676));
    EXPECT_EQ(fx->sections[1].ffcoef, -9830);
    EXPECT_EQ(fx->sections[1].fbcoef, 9830);
    EXPECT_EQ(fx->sections[1].gain, 11140);
}

TEST_F(ReverbFixture, SavesAcrossTheLineEndSplit)
{
    struct Row {
        int32_t input;
        int32_t n;
        int saves;        // the input save's SAVEBUFFs
        uint32_t first;   // bytes of its first part
    };
    // From 6700 only 100 samples fit before the line's end at 6800, so the first part is 200
    // bytes. At 6800 that part is empty but still issued, and 6640 + 160 ends exactly on the
    // line's end and needs no split.
    const Row rows[] = {{0, 160, 1, 320}, {6700, 160, 2, 200}, {6800, 160, 2, 0}, {6640, 160, 1, 320}};
    for (const Row &row : rows) {
        fx->input = fx->base + row.input;
        std::vector<AudioCommand> c = pull(row.n);
        // SETBUFF, MIXER, MIXER, then the save up to the CLEARBUFF of aux right.
        size_t i = 3;
        int saves = 0;
        std::vector<uint32_t> counts;
        for (; i < c.size() && op_of(c[i]) != A_CLEARBUFF; ++i) {
            if (op_of(c[i]) == A_SAVEBUFF) {
                ++saves;
                // A save carries only an address; its byte count is in the SETBUFF just before it.
                counts.push_back(uint32_t(c[i - 1].w1 & 0xFFFF));
            }
        }
        EXPECT_EQ(saves, row.saves) << row.input;
        ASSERT_FALSE(counts.empty());
        EXPECT_EQ(counts[0], row.first) << row.input;
        if (row.saves == 2) {
            EXPECT_EQ(c[i - 1].w1 & 0xFFFF, uint64_t(row.n * 2)) << "count restored";
            EXPECT_EQ(c[i - 2].w1, al_pointer(fx->base));
        }
        // The position wraps only when it goes past 6800, so it may rest on 6800 itself.
        int32_t next = row.input + row.n;
        EXPECT_EQ(fx->input - fx->base, next > 6800 ? next - 6800 : next) << row.input;
    }
}

// Two sections read in at the delay where the section before them writes out (160 and 4800), and
// each still issues its own load.
TEST_F(ReverbFixture, EverySectionLoadsItsOwnInputTap)
{
    fx->input = fx->base + 1000;
    std::vector<AudioCommand> c = pull(160);
    int loads = 0;
    for (const AudioCommand &command : c)
        loads += op_of(command) == A_LOADBUFF;
    // Eight input taps, seven plain output taps and the chorus load (none split here).
    EXPECT_EQ(loads, 16);
    EXPECT_EQ(op_of(c.back()), A_DMEMMOVE);
}

} // namespace

namespace {

// Every delay is a multiple of 160 samples but the line length is not (6800 is 42.5 x 160), which
// is why transfers can straddle its end.
TEST(ReverbParams, TheGamesTableHoldsEightSectionsInTheStoredOrder)
{
    // Section count, delay length, then per section: input, output,
    // feedback, feed-forward, gain, chorus rate, chorus depth, low-pass.
    const int32_t expected[AL_REVERB_PARAMS] = {
        8,    6800,                                            //
        0,    160,  9830,  -9830,  0,     0,   0,  0,          // 1
        160,  320,  9830,  -9830,  11140, 0,   0,  9472,       // 2
        800,  2560, 16384, -16384, 4587,  0,   0,  12288,      // 3
        960,  1920, 8192,  -8192,  0,     0,   0,  0,          // 4
        3200, 5600, 16384, -16384, 4587,  0,   0,  13568,      // 5
        3360, 4800, 8192,  -8192,  0,     0,   0,  0,          // 6
        4800, 5440, 8192,  -8192,  0,     0,   0,  0,          // 7
        0,    5920, 13000, -13000, 0,     380, 10, 17664,      // 8
    };
    for (int i = 0; i < AL_REVERB_PARAMS; i++)
        EXPECT_EQ(alReverbParams[i], expected[i]) << i;
}

} // namespace
