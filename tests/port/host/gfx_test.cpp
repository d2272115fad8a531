/*
 * Exercises the display list interpreter by building small lists of 16-byte commands, running them
 * through gfx_run_task and reading back two globals: gfx, which holds the counters, and
 * gfx_machine.state, which holds what the commands set. Both outlive a test, so the fixture resets
 * them with gfx_test_start, and table tests that need a fresh start for each case call it again in
 * their loop. Strict mode ends the process, so those runs go through run_strict inside
 * EXPECT_EXIT, and strict_text builds the message the child must leave. Outside strict mode the
 * tests capture stderr and check which commands still took effect. Later tests place data against
 * the end of the pool, in globals and on the host's heap to find where reads stop being accepted.
 */
#include "port/host/gfx.h"
#include "port/host/pool.h"
#include "port/host/port.h"
#include "port/host/rdp_time.h"
#include "port/host/tmem.h"
#include "port/host/gfx_test_util.h"
#include "support/death_notes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Expected strict-mode stop, as the user sees it, naming the list the task
// started from (noted by the dying child: its addresses are its own).
testing::Matcher<const std::string &> strict_text(const char *what, uint64_t offset)
{
    // The {list} mark stays in the text as written, because the parent can't know the address the
    // child's list will have; run_strict notes the value under the same name. The command number
    // is derived from the offset: 0x20 gives 32 / 16 = command 2, the third one.
    char text[512];
    snprintf(text, sizeof text,
             "fatal: gfx (PORT_GFX_STRICT): %s, in the display list at {list}, offset %llX (command %llu, 16 bytes each)\n",
             what, (unsigned long long)offset, (unsigned long long)(offset / 16));
    return noted_message(text);
}

// Runs in the death test's child. The address is noted before the task starts, since a strict stop
// doesn't come back here. Reaching exit(0) means the list was accepted, so exit code 1 against 0
// tells a refusal from a clean run. The environment variable is set in the child alone and before
// gfx_test_start, the same order as in SetUp.
void run_strict(uint64_t list)
{
    char address[32];
    snprintf(address, sizeof address, "%016llX", (unsigned long long)list);
    death_note("list", address);
    setenv("PORT_GFX_STRICT", "1", 1);
    gfx_test_start();
    gfx_run_task(list, 0, 0, 1);
    exit(0);
}

// Fill colour, an opcode outside the set, primitive colour, full sync, end.
TestList unknown_opcode_list()
{
    // The unknown B1 is the third command, at offset 0x20. The primitive colour and the full sync
    // come after it, so their effects show whether the run went on past it.
    TestList l;
    l.add(0xF7000000, 0x12345678).add(0xE7000000).add(0xB1000000).add(0xFA000000, 0x11223344).add(0xE9000000);
    return l.end();
}

class GfxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A value inherited from the shell would turn the skips that many tests expect into
        // process exits.
        unsetenv("PORT_GFX_STRICT");
        gfx_test_start();
    }
};

TEST_F(GfxTest, StrictModeStopsAtAnOpcodeOutsideTheSet)
{
    TestList l = unknown_opcode_list();
    EXPECT_EXIT(run_strict(l.address()), ::testing::ExitedWithCode(1),
                strict_text("unknown opcode B1 (w0 B1000000)", 0x20));
}

TEST_F(GfxTest, StrictModeAcceptsTheSetsRangesToTheirEdges)
{
    struct Case {
        uint32_t w0;
        bool accepted;
    };
    // The values sit on both sides of the edges: E3 is refused where E4 is accepted, E9 is
    // accepted where EA is refused, and ED stands alone between EC and EE. A range widened or
    // narrowed by one opcode fails a case here.
    const Case cases[] = {
        {0xE3000000, false}, {0xE4000000, true}, {0xE9000000, true}, {0xEA000000, false},
        {0xEC000000, false}, {0xED000000, true}, {0xEE000000, false}, {0xEF000000, true},
        {0xF1000000, false}, {0xF2000000, true},
    };
    for (const Case &c : cases) {
        TestList l;
        l.add(c.w0);
        // The rectangle takes the next two commands as its own, so they are supplied here to keep
        // the list's end from being one of them.
        if (c.w0 == 0xE4000000)  // a texture rectangle's two further commands
            l.add(0xB4000000).add(0xB3000000);
        l.end();
        char what[64];
        snprintf(what, sizeof what, "unknown opcode %02X (w0 %08X)", (unsigned)(c.w0 >> 24), (unsigned)c.w0);
        if (c.accepted) {
            EXPECT_EXIT(run_strict(l.address()), ::testing::ExitedWithCode(0), "") << what;
        } else {
            EXPECT_EXIT(run_strict(l.address()), ::testing::ExitedWithCode(1), strict_text(what, 0)) << what;
        }
    }
}

TEST_F(GfxTest, WithoutStrictModeAnUnknownOpcodeIsSkipped)
{
    TestList l = unknown_opcode_list();
    // The result is 1 because the full sync behind the unknown opcode is still reached.
    EXPECT_EQ(gfx_run_task(l.address(), 0, 0, 1), 1);
    EXPECT_EQ(gfx_machine.state.fill_color, 0x12345678u);
    // The last component is the low byte of 0x11223344.
    EXPECT_EQ(gfx_machine.state.prim_color[3], 0x44);
    // An opcode is counted even when it is then skipped as unknown.
    EXPECT_EQ(gfx.opcode_counts[0xB1], 1u);
    EXPECT_EQ(gfx.opcode_counts[0xB8], 1u);
}

TEST_F(GfxTest, StrictModeRefusesHighBitsInTheCommandWord)
{
    TestList l;
    // Bit 32 is set above an otherwise valid fill colour command. Cut to 32 bits the word would be
    // F7000000 and pass, so the check has to look at the whole 64-bit word.
    l.add(0xE7000000).add(0x1F7000000ull).end();
    EXPECT_EXIT(run_strict(l.address()), ::testing::ExitedWithCode(1),
                strict_text("w0 00000001F7000000 has bits above its 32", 0x10));
}

TEST_F(GfxTest, StrictModeNamesTheCallersListAfterACallReturns)
{
    TestList inner;
    inner.add(0xE7000000).end();
    TestList outer;
    // The call is at offset 0, so the C1 is the outer list's third command, at 0x20. An offset
    // still counted in the inner list after the return would give another number.
    outer.add(0x06000000, inner.address()).add(0xE7000000).add(0xC1000000).end();
    EXPECT_EXIT(run_strict(outer.address()), ::testing::ExitedWithCode(1),
                strict_text("unknown opcode C1 (w0 C1000000)", 0x20));
}

TEST_F(GfxTest, StrictModeStopsAtAnUnsetSegment)
{
    std::vector<uint8_t> vertices(256);
    TestList l;
    // A segmented address is marked by its low bit, which is why offset 0x100 in segment 0 is
    // reported as 00000101.
    l.add(0x04F00000, segmented(0, 0x100)).end();
    EXPECT_EXIT(run_strict(l.address()), ::testing::ExitedWithCode(1),
                strict_text("segmented address 00000101 through segment 0, which isn't set", 0));
}

TEST_F(GfxTest, StrictModeStopsAtANullAddress)
{
    TestList l;
    l.add(0xFD100000, 0).end();
    EXPECT_EXIT(run_strict(l.address()), ::testing::ExitedWithCode(1),
                strict_text("address 0000000000000000, which is no pointer of the game's", 0));
}

TEST_F(GfxTest, StrictModeRefusesAnOddTaskList)
{
    // An odd address carries the mark of a segmented one, so it can't name a host list. The offset
    // reported is the address itself, 0x1001, and the command number follows as 4097 / 16 = 256.
    EXPECT_EXIT(run_strict(0x1001), ::testing::ExitedWithCode(1),
                strict_text("a task's list at a host address a word can't hold (it would read as segmented)", 0x1001));
}

TEST_F(GfxTest, WithoutStrictModeAnUnsetSegmentSkipsTheCommand)
{
    TestList l;
    // A vertex load, a matrix and a texture image each go through segment 3, which stays unset.
    // The zero counter and the zero image address below show that no partial effect is left
    // behind.
    l.add(0x04F00000, segmented(3, 0x40)).add(0x01030000, segmented(3, 0)).add(0xFD100000, segmented(3, 0)).end();
    gfx_run_task(l.address(), 0, 0, 1);
    EXPECT_EQ(gfx.vertex_loads, 0u);
    EXPECT_EQ(gfx_machine.state.texture_image, 0u);
}

TEST_F(GfxTest, SegmentedAddressesResolveThroughTheSegmentTable)
{
    // The image is static because a global counts as the game's memory, whereas a buffer on the
    // host's heap would be refused.
    static uint8_t image[64];
    TestList l;
    GfxCommand seg = segment_command(5, host(image));
    l.add((uint32_t)seg.w0, seg.w1).add(0xFD10000F, segmented(5, 0x20)).end();
    gfx_run_task(l.address(), 0, 0, 1);
    EXPECT_EQ(gfx_machine.state.texture_image, host(image) + 0x20);
    // Both values come from the command word FD10000F: bits 19-20 hold the size, 2, and the low
    // bits hold the width less one, so 0xF means 16.
    EXPECT_EQ(gfx_machine.state.texture_size, 2);
    EXPECT_EQ(gfx_machine.state.texture_width, 16);
}

TEST_F(GfxTest, SegmentsAreClearedAtEveryTaskStart)
{
    // Written straight into the state, so only the start of the task can have cleared it. Tests
    // that need a segment must therefore set it with a command in the list.
    gfx_machine.state.segments[4] = 0x1000;
    TestList l;
    l.end();
    gfx_run_task(l.address(), 0, 0, 1);
    EXPECT_EQ(gfx_machine.state.segments[4], 0u);
}

TEST_F(GfxTest, AListThatNeverEndsStopsAtTheLimit)
{
    // One command more than the limit, so the run stops at its own count and not at the end of the
    // array. GameVector is used because a list on the host's heap isn't run at all.
    GameVector<GfxCommand> zeros(1000001, GfxCommand{0, 0});
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(gfx_run_task(host(zeros.data()), 0, 0, 1), 0);
    std::string err = ::testing::internal::GetCapturedStderr();
    char expected[128];
    snprintf(expected, sizeof expected, "gfx: display list at %08lX doesn't end\n",
             (unsigned long)host(zeros.data()));
    EXPECT_EQ(err, expected);
    EXPECT_EQ(gfx.opcode_counts[0], 1000000u);
}

TEST_F(GfxTest, StrictModeRefusesTheFirstZeroCommand)
{
    TestList l;
    // A zero command is merely skipped outside strict mode, up to the limit; here the first one
    // stops the task, at offset 0x10.
    l.add(0xE7000000).add(0);
    EXPECT_EXIT(run_strict(l.address()), ::testing::ExitedWithCode(1),
                strict_text("unknown opcode 00 (w0 00000000)", 0x10));
}

TEST_F(GfxTest, StrictModeStopsAListWithoutEndAtTheLimit)
{
    GameVector<GfxCommand> noops(1000001, GfxCommand{0xE7000000, 0});
    // The offset is that of the first command beyond the limit: 1000000 * 16 = 16000000.
    EXPECT_EXIT(run_strict(host(noops.data())), ::testing::ExitedWithCode(1),
                strict_text("no G_ENDDL in 1000000 commands", 16000000));
}

TEST_F(GfxTest, EachBranchRestartsTheCommandCount)
{
    // Both lists are exactly at the limit, with their last command being the end or the branch.
    // Run together they make 2000000 commands without a complaint, and the E7 count is 2 * 999999
    // = 1999998.
    GameVector<GfxCommand> second(1000000, GfxCommand{0xE7000000, 0});
    second.back() = {0xB8000000, 0};
    GameVector<GfxCommand> first(1000000, GfxCommand{0xE7000000, 0});
    first.back() = {0x06010000, host(second.data())};
    ::testing::internal::CaptureStderr();
    gfx_run_task(host(first.data()), 0, 0, 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(gfx.opcode_counts[0xE7], 1999998u);
}

// Lists 0..17: list i calls (or branches to) list i + 1, then runs a 0xE7.
// The last list holds a 0xE6 alone.
struct NestedLists {
    std::vector<TestList> lists = std::vector<TestList>(18);

    explicit NestedLists(bool branch)
    {
        lists[17].add(0xE6000000).end();
        // Built from the deepest list upward, because a list's address is taken only once the list
        // is complete.
        for (int i = 16; i >= 0; i--)
            lists[i].add(branch ? 0x06010000 : 0x06000000, lists[i + 1].address()).add(0xE7000000).end();
    }
};

TEST_F(GfxTest, CallsNestSixteenDeepAndTheSeventeenthIsIgnored)
{
    NestedLists n(false);
    gfx_run_task(n.lists[0].address(), 0, 0, 1);
    // Lists 0 to 16 each issue a call, which makes 17, but the one in list 16 is ignored, so list
    // 17 and its E6 never run. All 17 callers go on to their E7, the last one straight after the
    // ignored call.
    EXPECT_EQ(gfx.opcode_counts[0x06], 17u);
    EXPECT_EQ(gfx.opcode_counts[0xE7], 17u);
    EXPECT_EQ(gfx.opcode_counts[0xE6], 0u);
}

TEST_F(GfxTest, BranchesCountTowardTheDepthAndNeverReturn)
{
    NestedLists n(true);
    gfx_run_task(n.lists[0].address(), 0, 0, 1);
    // A branch leaves its list for good, so lists 0 to 15 never reach their E7. List 16 does,
    // because its branch is over the depth limit and is passed over.
    EXPECT_EQ(gfx.opcode_counts[0x06], 17u);
    EXPECT_EQ(gfx.opcode_counts[0xE7], 1u);  // only after the ignored branch
    EXPECT_EQ(gfx.opcode_counts[0xE6], 0u);
}

TEST_F(GfxTest, TheResultTellsWhetherTheListMadeAFullSync)
{
    TestList with, without;
    with.add(0xE9000000).end();
    without.add(0xE8000000).end();
    EXPECT_EQ(gfx_run_task(with.address(), 32, 0, 1), 1);
    EXPECT_EQ(gfx_run_task(without.address(), 32, 0, 1), 0);
}

TEST_F(GfxTest, ALevelCellTaskSkipsRdpCommandsAndTheTextureRectanglesFollowers)
{
    static uint8_t image[256];
    TestList l;
    l.add(0xFD100000, host(image))
        .add(0xF5100000, 0x07000000)
        .add(0xF3000000, 0x0703F800)
        .add(0xF7000000, 0xFFFFFFFF)
        .add(0xE4000000, 0)
        .add(0xB7000000, 0x00000001)  // the rectangle's second and third commands
        .add(0xB7000000, 0x00000002)
        .add(0xB7000000, 0x00000004)
        .end();
    // The last argument, 0, makes this a task whose RDP commands are skipped; the other tests pass
    // 1.
    gfx_run_task(l.address(), 0, 0, 0);
    EXPECT_EQ(gfx_machine.state.texture_image, 0u);
    EXPECT_EQ(tmem_counters().blocks, 0u);
    EXPECT_EQ(gfx_machine.state.fill_color, 0u);
    // The two B7 commands behind the rectangle are swallowed although the rectangle itself is
    // skipped. Had they run as geometry mode commands, the mode would be 1 | 2 | 4 = 7.
    EXPECT_EQ(gfx_machine.state.geometry_mode, 4u);
    // Skipped RDP commands are still counted.
    EXPECT_EQ(gfx.opcode_counts[0xF3], 1u);
    EXPECT_TRUE(gfx_record_calls().empty());
}

TEST_F(GfxTest, MoveWordSetsTheLightCountWithinZeroToSeven)
{
    struct Case {
        uint32_t w1;
        int lights;
    };
    // The count is (w1 - 0x80000000) / 32 - 1, held within 0 to 7. So 32 * 3 gives 2, 32 * 10
    // would give 9 and becomes 7, and a bare 0x80000000 would give -1 and becomes 0.
    const Case cases[] = {
        {0x80000000u + 32 * 1, 0}, {0x80000000u + 32 * 3, 2}, {0x80000000u + 32 * 8, 7},
        {0x80000000u + 32 * 10, 7}, {0x80000000u, 0},
    };
    for (const Case &c : cases) {
        TestList l;
        l.add(0xBC000002, c.w1).end();
        gfx_run_task(l.address(), 0, 0, 1);
        EXPECT_EQ(gfx_machine.state.light_count, c.lights) << std::hex << c.w1;
    }
}

TEST_F(GfxTest, SetOtherModeReplacesTheMaskedBits)
{
    struct Case {
        uint32_t w0;
        uint32_t w1;
        uint32_t before, after;
        bool high;
    };
    // The command word holds the shift in bits 8-15 and the length in bits 0-7. BA001402 has shift
    // 0x14 = 20 and length 2, so its mask is 0x00300000; B9000302 has shift 3 and length 2, so it
    // clears 0x18. Length 32 has a case of its own because shifting a 32-bit one by 32 to make the
    // mask is undefined in C++.
    const Case cases[] = {
        {0xB9000020, 0x12345678, 0xFFFFFFFF, 0x12345678, false},  // length 32: the whole word
        {0xBA001402, 0x00300000, 0x00000000, 0x00300000, true},   // cycle type, bits 20-21
        {0xBA001402, 0xFFFFFFFF, 0x00000000, 0x00300000, true},   // only the masked bits
        {0xB9000302, 0x00000000, 0xFFFFFFFF, 0xFFFFFFE7, false},  // clears bits 3-4
    };
    for (const Case &c : cases) {
        // The start of a task leaves the other mode words alone, so the value written here is what
        // the command modifies.
        gfx_machine.state.othermode_l = gfx_machine.state.othermode_h = c.before;
        TestList l;
        l.add(c.w0, c.w1).end();
        gfx_run_task(l.address(), 0, 0, 1);
        EXPECT_EQ(c.high ? gfx_machine.state.othermode_h : gfx_machine.state.othermode_l, c.after)
            << std::hex << c.w0;
    }
}

TEST_F(GfxTest, StateCommandsFillTheirFields)
{
    TestList l;
    // Scissor coordinates have two fraction bits: 10 << 14 is 10 * 4 placed at bit 12, and 20 << 2
    // is 20 * 4 at bit 0.
    l.add(0xED000000 | (10 << 14) | (20 << 2), (300u << 14) | (200u << 2))
        .add(0xBB001A01, 0x80004000)
        .add(0xFC123456, 0x89ABCDEF)
        .add(0xEFABCDEF, 0x01020304)
        .add(0xFB000000, 0x0A0B0C0D)
        .add(0xBC000008, 0xFF000100)
        .add(0xB7000000, 0x00000205)
        .add(0xB6000000, 0x00000001)
        .end();
    gfx_run_task(l.address(), 0, 0, 1);
    const GfxState &s = gfx_machine.state;
    EXPECT_EQ(s.scissor[0], 10);
    EXPECT_EQ(s.scissor[1], 20);
    EXPECT_EQ(s.scissor[2], 300);
    EXPECT_EQ(s.scissor[3], 200);
    // The scales are 16-bit fractions: 0x8000 / 0x10000 = 0.5 and 0x4000 / 0x10000 = 0.25.
    EXPECT_EQ(s.texture_scale_s, 0.5f);
    EXPECT_EQ(s.texture_scale_t, 0.25f);
    // Levels and tile share the byte 0x1A: 0x1A >> 3 = 3 and 0x1A & 7 = 2.
    EXPECT_EQ(s.texture_levels, 3);
    EXPECT_EQ(s.texture_tile, 2);
    EXPECT_EQ(s.texture_on, 1);
    EXPECT_EQ(s.combine_high, 0x123456u);
    EXPECT_EQ(s.combine_low, 0x89ABCDEFu);
    EXPECT_EQ(s.othermode_h, 0xABCDEFu);
    EXPECT_EQ(s.othermode_l, 0x01020304u);
    EXPECT_EQ(s.env_color[0], 0x0A);
    EXPECT_EQ(s.env_color[3], 0x0D);
    // Both halves of FF000100 are signed 16-bit values, so 0xFF00 reads as -256 and 0x0100 as 256.
    EXPECT_EQ(s.fog_multiplier, -256);
    EXPECT_EQ(s.fog_offset, 256);
    // B7 sets 0x205, then B6 clears bit 0, which leaves 0x204.
    EXPECT_EQ(s.geometry_mode, 0x204u);
}

TEST_F(GfxTest, AnUnsetScissorBecomesTheWholeScreen)
{
    TestList l;
    l.end();
    gfx_run_task(l.address(), 0, 0, 1);
    EXPECT_EQ(gfx_machine.state.scissor[2], 320);
    EXPECT_EQ(gfx_machine.state.scissor[3], 240);
}

TEST_F(GfxTest, TheTaskAddsItsRdpCost)
{
    rdp_time_set_scale(2.0);
    // Empties the cost gathered so far, so that the next take returns this task's alone.
    rdp_time_take();
    TestList l;
    // Fill mode, a 10 x 10 fill rectangle (9 x 9 plus one in fill mode): 25 covered pixels.
    l.add(0xBA001402, 0x00300000).add(0xF6000000 | (9 << 14) | (9 << 2), 0).end();
    gfx_run_task(l.address(), 0, 0, 1);
    // The 10 * 10 = 100 pixels count as 25 in fill mode. The cost below is then (500000 + 30 * 25)
    // * 2 = 1001500.
    EXPECT_EQ(gfx.covered, 25.0);
    EXPECT_EQ(rdp_time_take(), (500000u + 30u * 25u) * 2u);
    // Taking the cost also clears it.
    EXPECT_EQ(rdp_time_take(), 0u);
    rdp_time_set_scale(0.0);
}

TEST_F(GfxTest, TheDrawStateGenerationSkipsStateNeutralCommands)
{
    TestList l;
    l.add(0xE7000000).add(0xBD000000).add(0xF7000000, 1).add(0xB6000000, 0).end();
    gfx_run_task(l.address(), 0, 0, 1);
    // Only F7 and B6 count. The B6 clears no bits at all, yet it still moves the generation,
    // because the opcode decides and not whether a value changed.
    EXPECT_EQ(gfx.draw_generation, 2u);
}

struct GenerationCase {
    uint32_t w0;
    int operand;   // 0 none, 1 a zeroed buffer, 2 a list that ends
    uint32_t bumps;
};

// Each command alone before the end: the state-neutral ones leave the
// generation, their neighbours (and opcodes the microcode ignores) move it.
TEST_F(GfxTest, EachStateNeutralOpcodeLeavesTheGeneration)
{
    // Gives the commands that read memory a valid source, so that a refused address doesn't blur
    // what is being measured.
    GameVector<uint8_t> zeros(256);
    TestList inner;
    inner.end();
    const GenerationCase cases[] = {
        {0x01000000, 1, 0}, {0x04000000, 1, 0}, {0x06000000, 2, 0}, {0xB2000000, 0, 0}, {0xB3000000, 0, 0},
        {0xB4000000, 0, 0}, {0xBD000000, 0, 0}, {0xBE000000, 0, 0}, {0xBF000000, 0, 0}, {0xC0000000, 0, 0},
        {0xE6000000, 0, 0}, {0xE7000000, 0, 0}, {0xE8000000, 0, 0}, {0x02000000, 0, 1}, {0x03000000, 1, 1},
        {0x05000000, 0, 1}, {0x07000000, 0, 1}, {0xB6000000, 0, 1}, {0xB7000000, 0, 1}, {0xB9000000, 0, 1},
        {0xBC000000, 0, 1}, {0xC1000000, 0, 1}, {0xE9000000, 0, 1}, {0xF7000000, 0, 1},
    };
    for (const GenerationCase &c : cases) {
        SCOPED_TRACE(c.w0 >> 24);
        // The generation adds up over tasks, so each case has to start from zero.
        gfx_test_start();
        const uint64_t w1 = c.operand == 1 ? host(zeros.data()) : c.operand == 2 ? inner.address() : 0;
        TestList l;
        l.add(c.w0, w1).end();
        gfx_run_task(l.address(), 0, 0, 1);
        EXPECT_EQ(gfx.draw_generation, c.bumps);
    }
}

TEST_F(GfxTest, StatisticsListTheOpcodeCounts)
{
    TestList l;
    l.add(0xE7000000).add(0xE7000000).add(0xF7000000, 1).end();
    gfx_run_task(l.address(), 0, 0, 1);
    ::testing::internal::CaptureStderr();
    gfx_print_stats();
    std::string out = ::testing::internal::GetCapturedStderr();
    // Opcodes are listed in rising order, and those with a zero count are left out.
    EXPECT_EQ(out.substr(0, out.find('\n')), "gfx opcode counts: B8:1 E7:2 F7:1");
    EXPECT_NE(out.find("over 1 tasks\n"), std::string::npos);
    EXPECT_NE(out.find("gfx: TMEM loads: 0 blocks, 0 tiles, 0 palettes"), std::string::npos);
}

}  // namespace

namespace {

// A matrix of the game's (the identity), held in a global of its own, and a
// global too small for one.
uint32_t global_matrix[16] = {0x00010000, 0, 0x00000001, 0, 0, 0x00010000, 0, 0x00000001};
// 32 bytes, half of the 64 a matrix load reads.
uint32_t global_half_matrix[8];

}  // namespace

// Every address a command reads lies in the game's memory, the whole read
// within the object or area holding it, whatever the segment's base.
TEST_F(GfxTest, EveryReadStaysInTheMemoryItsAddressLiesIn)
{
    uint8_t *pool_end = pool_start() + PORT_POOL_SIZE;
    // Two matrices fill the pool's last 128 bytes. The one at -64 ends exactly at the pool's end,
    // and the one at -128 serves as a segment base from which offset 64 still fits.
    std::memcpy(pool_end - 64, global_matrix, 64);
    std::memcpy(pool_end - 128, global_matrix, 64);
    std::vector<uint32_t> heap_matrix(global_matrix, global_matrix + 16);
    struct Case {
        const char *what;
        uint64_t base;  // segment 6's base (0: the address is a host one)
        uint64_t w1;
        const char *fault;  // null: the matrix is loaded
    };
    // Accepted reads end exactly at their memory's end, and the refused ones run a little over:
    // from pool_end - 62 only 62 of the 64 bytes remain, and offset 72 from a base at -128 runs 8
    // bytes past. Offsets stay even, since an odd host address would read as segmented.
    const Case cases[] = {
        {"a global's matrix", 0, host(global_matrix), nullptr},
        {"the pool's last matrix", 0, host(pool_end - 64), nullptr},
        {"one byte into the pool's last matrix", 0, host(pool_end - 62), "its 0x40 bytes lie past the memory"},
        {"a global too small", 0, host(global_half_matrix), "its 0x40 bytes lie past the memory"},
        {"a wild word", 0, 0x00007FFF12345670, "which is no pointer of the game's"},
        {"the host's heap", 0, host(heap_matrix.data()), "which is no pointer of the game's"},
        {"through a base in the pool", host(pool_end - 128), segmented(6, 64), nullptr},
        {"through a base in the pool, past it", host(pool_end - 128), segmented(6, 72), "lie past the memory of its base"},
        {"through a global's base", host(global_matrix), segmented(6, 0), nullptr},
        {"through a global's base, past it", host(global_matrix), segmented(6, 8), "lie past the memory of its base"},
        {"through a wild base", 0x00007FFF12340000, segmented(6, 0), "whose base 00007FFF12340000 is no pointer"},
        {"through the heap", host(heap_matrix.data()), segmented(6, 0), "is no pointer of the game's"},
    };
    // The log level is a global shared with the other tests, so it is put back to 0 after the
    // loop. The expectations in between are non-fatal, so that line is reached even when a case
    // fails.
    port_log_level = 2;
    for (const Case &c : cases) {
        gfx_test_start();
        // A marker that is neither the reset state nor the identity's 1.0, so an untouched
        // projection can be told from a loaded one.
        gfx_machine.state.projection[0] = 5.0f;
        TestList l;
        // The base is set by a command in the list, because a value stored in the state beforehand
        // would be cleared when the task starts.
        if (c.base)
            l.add((uint32_t)segment_command(6, c.base).w0, c.base);
        l.add(0x01030040, c.w1).end();
        ::testing::internal::CaptureStderr();
        gfx_run_task(l.address(), 0, 0, 1);
        std::string err = ::testing::internal::GetCapturedStderr();
        if (c.fault) {
            EXPECT_EQ(gfx_machine.state.projection[0], 5.0f) << c.what;
            EXPECT_NE(err.find(c.fault), std::string::npos) << c.what << ": " << err;
            EXPECT_NE(err.find("(skipped)"), std::string::npos) << c.what;
        } else {
            EXPECT_EQ(gfx_machine.state.projection[0], 1.0f) << c.what << ": " << err;
        }
    }
    port_log_level = 0;
}

// A vertex load reads 16 bytes a vertex, all of them within the memory.
TEST_F(GfxTest, AVertexLoadIsRefusedWhenItsLastVertexLiesPastTheMemory)
{
    uint8_t *pool_end = pool_start() + PORT_POOL_SIZE;
    struct Case {
        int count;
        int bytes_left;  // from the source to the pool's end
        bool loaded;
    };
    // The bytes needed are count * 16. Sixteen vertices with 240 bytes left lack only the last
    // one, yet the whole load is refused and not shortened to fifteen.
    const Case cases[] = {
        {1, 16, true}, {4, 64, true}, {4, 48, false}, {15, 240, true}, {16, 256, true}, {16, 240, false},
    };
    port_log_level = 2;
    for (const Case &c : cases) {
        gfx_test_start();
        // Covers the largest load, 16 * 16 = 256 bytes, so that each case reads zeroed vertices.
        std::memset(pool_end - 256, 0, 256);
        TestList l;
        l.cmds.push_back(vertex_command(pool_end - c.bytes_left, 0, c.count));
        l.end();
        ::testing::internal::CaptureStderr();
        gfx_run_task(l.address(), 0, 0, 1);
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(gfx.vertex_loads, c.loaded ? 1u : 0u)
            << c.count << " vertices, " << c.bytes_left << " bytes: " << err;
        if (!c.loaded) {
            EXPECT_NE(err.find("lie past the memory"), std::string::npos) << c.count << ": " << err;
        }
    }
    port_log_level = 0;
}

TEST_F(GfxTest, ATaskListOutsideTheGamesMemoryIsNotRun)
{
    // The list itself is valid and would set the fill colour; only its place on the host's heap
    // keeps it from running.
    std::vector<GfxCommand> heap_list = {{0xF7000000, 0x12345678}, {0xB8000000, 0}};
    port_log_level = 2;
    ::testing::internal::CaptureStderr();
    gfx_run_task(host(heap_list.data()), 0, 0, 1);
    std::string err = ::testing::internal::GetCapturedStderr();
    port_log_level = 0;
    EXPECT_EQ(gfx_machine.state.fill_color, 0u);
    EXPECT_NE(err.find("the list lies in no memory of the game's (skipped)"), std::string::npos) << err;
}

// A list reads whole commands within its memory: its last command may end at
// the memory's end, and one cut there by the end is not run.
TEST_F(GfxTest, AListRunsToItsMemorysEndAndNoFurther)
{
    uint8_t *pool_end = pool_start() + PORT_POOL_SIZE;
    const GfxCommand list[] = {{0xF7000000, 0x1234}, {0xB8000000, 0}};
    struct Case {
        const char *what;
        int bytes;  // of the list, from its start to the pool's end
        uint32_t fill;
        bool past;
    };
    // With 24 bytes the fill command is whole and takes effect before the run stops at the half
    // end command. With 8 bytes only the fill's first word fits, so its colour stays 0.
    const Case cases[] = {
        {"the end command ends at the pool's end", 32, 0x1234, false},
        {"the end command cut in half", 24, 0x1234, true},
        {"the fill command cut in half", 8, 0, true},
    };
    port_log_level = 2;
    for (const Case &c : cases) {
        gfx_test_start();
        // Clears what the previous case left at the pool's end.
        std::memset(pool_end - 64, 0, 64);
        std::memcpy(pool_end - c.bytes, list, (size_t)c.bytes);
        ::testing::internal::CaptureStderr();
        gfx_run_task(host(pool_end - c.bytes), 0, 0, 1);
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(gfx_machine.state.fill_color, c.fill) << c.what << ": " << err;
        EXPECT_EQ(err.find("the list runs past the memory it lies in (skipped)") != std::string::npos, c.past)
            << c.what << ": " << err;
    }
    port_log_level = 0;
}

// A list must start on its commands' 8-byte boundary: a task, a call or a
// branch to one between is skipped with its reason, and a call's list goes on.
TEST_F(GfxTest, AListOffItsEightByteBoundaryIsNotRun)
{
    struct Case {
        const char *name;
        uint32_t w0;    // 0: the task itself starts at the inner list + offset
        int offset;     // bytes past the inner list's start
        uint32_t fill;  // the fill colour the task leaves
        bool skipped;
    };
    // After a call the outer list's 0x2222 is left either way, so only the message tells whether
    // the inner list ran. A skipped branch leaves 0: it ends the outer list without going on to
    // 0x2222. The offsets are even because an odd target would read as segmented.
    const Case cases[] = {
        {"task on the boundary", 0, 0, 0x1111, false},
        {"task 2 bytes past", 0, 2, 0, true},
        {"task 4 bytes past", 0, 4, 0, true},
        {"task 6 bytes past", 0, 6, 0, true},
        {"call on the boundary", 0x06000000, 0, 0x2222, false},
        {"call 4 bytes past", 0x06000000, 4, 0x2222, true},
        {"branch on the boundary", 0x06010000, 0, 0x1111, false},
        {"branch 4 bytes past", 0x06010000, 4, 0, true},
    };
    port_log_level = 2;
    for (const Case &c : cases) {
        gfx_test_start();
        TestList inner;
        inner.add(0xF7000000, 0x1111).end();
        uint64_t target = inner.address() + (uint64_t)c.offset;
        TestList outer;
        outer.add(c.w0, target).add(0xF7000000, 0x2222).end();
        ::testing::internal::CaptureStderr();
        // For a task case the outer list is built but not run, and the task starts directly at the
        // target.
        gfx_run_task(c.w0 ? outer.address() : target, 0, 0, 1);
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(gfx_machine.state.fill_color, c.fill) << c.name << ": " << err;
        EXPECT_EQ(err.find("is not on an 8-byte boundary (skipped)") != std::string::npos, c.skipped)
            << c.name << ": " << err;
    }
    port_log_level = 0;
}

// A list calling itself k times runs k^16 lists at the nesting limit: the
// task stops after four lists' worth of commands.
TEST_F(GfxTest, AListCallingItselfEnds)
{
    struct Case {
        int calls;
        bool cut;
    };
    // A list of k calls holds k + 2 commands. For k = 2 the depths 0 to 16 add up to 2^17 - 1 =
    // 131071 runs of 4 commands, about 524000, which is under the limit. For k = 3 there would be
    // (3^17 - 1) / 2, over 64 million runs, so the task is cut.
    const Case cases[] = {{1, false}, {2, false}, {3, true}, {8, true}};
    port_log_level = 2;
    for (const Case &c : cases) {
        gfx_test_start();
        TestList l;
        for (int i = 0; i < c.calls; i++)
            l.add(0x06000000, 0);
        l.add(0xE9000000).end();
        // The calls are filled in only now, as adding commands may move the list and change its
        // address.
        for (int i = 0; i < c.calls; i++)
            l.cmds[(size_t)i].w1 = l.address();
        ::testing::internal::CaptureStderr();
        gfx_run_task(l.address(), 0, 0, 1);
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.find("the task runs more than 4000000 commands") != std::string::npos, c.cut) << c.calls;
        // Each list that ran to its end counted its call commands and one full sync.
        uint64_t runs = gfx.opcode_counts[0xE9];
        if (!c.cut) {
            uint64_t expected = 0, level = 1;
            // Sums k^0 to k^16, the number of lists run at each depth. The calls made at depth 16
            // are ignored and so add no further level.
            for (int depth = 0; depth <= 16; depth++, level *= (uint64_t)c.calls)
                expected += level;
            EXPECT_EQ(runs, expected) << c.calls;
        } else {
            // These three opcodes are all the list contains, so their sum is the number of
            // commands counted. The slack of 17 equals the lists that can be open at once: the
            // first and sixteen nested ones.
            EXPECT_LE(gfx.opcode_counts[0x06] + runs + gfx.opcode_counts[0xB8], 4000000u + 17) << c.calls;
        }
    }
    port_log_level = 0;
}
