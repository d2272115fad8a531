/*
 * Turns pad input into run-length entries and plays entry lists back into demoPad one frame per
 * call. A list comes either from the inflated demo file or from the recording made during play;
 * both pass through start_playback, so play_demo_input steps through them alike. Loading a
 * sequence checks its sizes and ranges first, then points into the inflated file without copying.
 * The vehicle block waits there until setup_demo_digger applies it, so loading has to come before
 * level set-up. Once the entries run out, each further call drives the mode's ending.
 */
#include "src/recording.h"
#include "port/sdk/libc.h"
#include "src/vehicles.h"

#include "port/host/pool.h"
#include "port/host/port.h"
#include "port/host/widen.h"
#include "src/charging_walkers.h"
#include "src/thrust_walker.h"
#include "src/gun_vehicle.h"
#include "src/controller.h"
#include "src/debug_print.h"
#include "src/digger.h"
#include "src/digger0.h"
#include "src/fades.h"
#include "src/game_modes.h"
#include "src/tazzo.h"
#include "src/level_frame.h"
#include "src/level_world.h"
#include "src/load.h"
#include "src/master_switch.h"
#include "src/placeholder_data.h"
#include "src/sprites.h"

#include <cstddef>
#include <cstring>

DemoRecording demoRecording;
DemoPlayback demoPlayback;
int32_t demoIndex;

namespace {

constexpr int32_t kMaxCount = 255;
// A vehicle's saved state with its position: what a block must hold.
constexpr int32_t kDiggerStateBytes = 178;
constexpr int32_t kLevels = 60;
constexpr int32_t kLastKind = 18;
constexpr uint16_t kButtonA = 0x8000;
constexpr uint16_t kButtonB = 0x4000;
constexpr int32_t kSwapExemptKind = 9;
// Kind 9's module states run 0-5.
constexpr int32_t kThrustKind = 9;
constexpr uint8_t kThrustLastState = 5;

// The kinds whose state the block restores, with their entering set-up.
struct RestoreRow {
    int32_t kind;
    void (*restore)(const uint8_t *block);
    void (*enter)();
};
constexpr RestoreRow kRestore[] = {
    {0, restore_digger0_state, nullptr},          {1, restore_digger1_state, enter_digger1},
    {2, restore_digger2_state, enter_digger2},    {3, restore_digger3_state, enter_digger3},
    {4, restore_digger4_state, enter_digger4},    {5, restore_digger5_state, enter_digger5},
    {9, restore_digger9_state, enter_digger9},    {10, restore_digger10_state, enter_digger10},
    {16, restore_digger16_state, enter_digger16}};

// The loader's conversion has put the head's and the block size's halfwords
// in native order; the entries stay big-endian.
uint16_t half(const uint8_t *p)
{
    // Copied rather than read through a cast pointer, because an odd-sized vehicle block can leave
    // the next sequence at an odd offset.
    uint16_t v;
    game::memcpy(&v, p, sizeof v);
    return v;
}

uint16_t entry_buttons(const DemoEntry &e)
{
    return static_cast<uint16_t>(e.buttons[0] << 8 | e.buttons[1]);
}

// Reads entries[0] at once, so the list needs at least one entry even when count is 0 or -1. Kind,
// block and running stay as they were.
void start_playback(const DemoEntry *entries, int32_t count)
{
    demoPlayback.entries = entries;
    demoPlayback.count = count;
    demoPlayback.position = 0;
    demoPlayback.framesLeft = entries[0].count;
}

// A kind whose module traps on its action or gait byte out of range: the
// block is refused instead (null when it holds nothing the module refuses).
const char *vehicle_block_fault(int32_t kind, const uint8_t *block)
{
    const uint8_t byte161 = block[offsetof(DiggerState, kindByte161)];
    const uint8_t byte162 = block[offsetof(DiggerState, kindByte162)];
    // Filled only when charging_walker_byte_limits returns nonzero, so they are read in that
    // branch alone.
    uint8_t action, gait;
    if (charging_walker_byte_limits(kind, &action, &gait)) {
        if (byte161 > action)
            return "the vehicle block's action byte (161) is out of range";
        if (byte162 > gait)
            return "the vehicle block's gait byte (162) is out of range";
    } else if (kind == kThrustKind && byte161 > kThrustLastState) {
        return "the vehicle block's state byte (161) is out of range";
    }
    return nullptr;
}

// An empty playback: over at the first frame.
void refuse_sequence(int32_t n, const char *check)
{
    port_log("demo file: sequence %d refused: %s\n", n, check);
    static const DemoEntry none[1] = {};
    // With count -1, position 0 is already past the end, so over() holds on the first call. The
    // dummy entry gives start_playback something to read. The running flag stays set, so level
    // set-up still goes through setup_demo_digger, with kind 0 and no block.
    start_playback(none, -1);
    demoPlayback.kind = 0;
    demoPlayback.opening = 0;
    demoPlayback.block = nullptr;
    demoPlayback.blockSize = 0;
    demoPlayback.blockPending = 0;
}

int over()
{
    // The entry at index count is still played, hence > and not >=. With count 1024 that index
    // would lie outside the array, so the second test stops there.
    if (demoPlayback.position > demoPlayback.count || demoPlayback.position >= DEMO_ENTRIES)
        return 1;
    return (game_mode & (MODE_REPLAY | MODE_REPLAY_END)) && level_has_carrier() && levelLost;
}

// Called again on every frame after the end. It keeps asking for a pause until the conditions for
// leaving are met, then starts one fade; the areWeFading test keeps later calls from restarting
// it.
void end_playback()
{
    if (tazzoState != 1 || ((game_mode & (MODE_REPLAY | MODE_REPLAY_END)) && !replay_window_shown())) {
        if (!paused)
            pauseRequest = 1;
        return;
    }
    if (areWeFading())
        return;
    switch (game_mode) {
    case MODE_ATTRACT_DEMO:
        fade_out_to(MODE_ATTRACT_DEMO, 0.25f);
        break;
    case MODE_REPLAY:
    case MODE_REPLAY_END:
        pauseRequest = 1;
        fade_out_to(MODE_REPLAY, game_mode == MODE_REPLAY_END ? 1.25f : 0.5f);
        break;
    case MODE_CUT_SCENE:
        debug_print("sequence playback over\n");
        fade_out_quick_to(0x200000000000ull);
        break;
    default:
        debug_print("\n\a --- ASSERTION FAULT - %s - %s, line %d\n\n", "1==0", "recording", 388);
        break;
    }
}

} // namespace

void load_demo_sequence(int32_t n, int32_t *level)
{
    uint8_t *file = pool_top();
    uint32_t size = DEMO_FILE_ROM_BYTES;
    widen_load(DEMO_FILE_ROM, file, &size, 12, 0, LOAD_GZIP);
    // The file stays in use after this call, since entries and block point into it, so the pool
    // cursor moves past it, rounded up to 16 bytes.
    pool_set_top(file + ((size + 15) & ~15u));
    demoIndex = n;
    demoPlayback.running = 1;

    // Every offset is checked against the inflated size in 64 bits.
    uint64_t at = 0;
    // Sequences vary in length with their blocks, so sequence n is found by stepping over the ones
    // before it. A refusal here or below leaves *level unwritten.
    for (int32_t i = 0; i < n; i++) {
        if (at + DEMO_BLOCK_AT > size)
            return refuse_sequence(n, "fewer sequences in the file than asked");
        int16_t block = static_cast<int16_t>(half(file + at + DEMO_BLOCK_SIZE_AT));
        // The sign is tested first: a size of -1 cast to 64 bits would wrap the sum to a small
        // offset and pass the range check.
        if (block < 0 || at + DEMO_BLOCK_AT + (at + DEMO_BLOCK_AT) % 2 + static_cast<uint64_t>(block) > size)
            return refuse_sequence(n, "a vehicle block size outside the file");
        at += DEMO_BLOCK_AT + static_cast<uint64_t>(block);
    }
    if (at + DEMO_BLOCK_AT > size)
        return refuse_sequence(n, "fewer sequences in the file than asked");
    const uint8_t *s = file + at;
    int16_t block = static_cast<int16_t>(half(s + DEMO_BLOCK_SIZE_AT));
    // The block starts at an even offset. From at = 0 it is 5134, with no padding; from at = 5135
    // the sum is 10269, so the block starts at 10270.
    uint64_t block_at = at + DEMO_BLOCK_AT + (at + DEMO_BLOCK_AT) % 2;
    uint16_t count = half(s + 8);
    if (block < 0 || block_at + static_cast<uint64_t>(block) > size)
        return refuse_sequence(n, "a vehicle block size outside the file");
    if (s[10] >= kLevels)
        return refuse_sequence(n, "a level number of 60 or more");
    if (s[11] > kLastKind)
        return refuse_sequence(n, "a vehicle kind above 18");
    if (count > DEMO_ENTRIES)
        return refuse_sequence(n, "more than 1024 entries");
    // A shorter block may not reach bytes 161 and 162, and setup_demo_digger will not read it, so
    // it is accepted unchecked.
    if (block >= kDiggerStateBytes) {
        const char *bad = vehicle_block_fault(s[11], file + block_at);
        if (bad)
            return refuse_sequence(n, bad);
    }

    demoPlayback.opening = static_cast<int16_t>(half(s));
    *level = s[10];
    demoPlayback.kind = s[11];
    start_playback(reinterpret_cast<const DemoEntry *>(s + DEMO_SEQUENCE_HEAD), count);
    demoPlayback.block = file + block_at;
    demoPlayback.blockSize = block;
    demoPlayback.blockPending = 1;
}

void setup_demo_digger()
{
    int32_t kind = demoPlayback.kind;
    // A kind without a row restores nothing but still becomes the current vehicle below. The
    // entering set-up runs after the restore, and not at all if the block was too short.
    for (const RestoreRow &row : kRestore) {
        if (row.kind != kind)
            continue;
        // A block too short for the kind's state is not read.
        if (demoPlayback.block && demoPlayback.blockSize >= kDiggerStateBytes) {
            row.restore(demoPlayback.block);
            if (row.enter)
                row.enter();
        }
    }
    currentDigger = static_cast<uint8_t>(kind);
    if (kind != 0)
        vehicleEntered = 1;
    demoPlayback.blockPending = 0;
    // Applied once: a later level (played, not a demo) must not take the
    // demo's vehicle again.
    demoPlayback.running = 0;
}

int32_t demo_running()
{
    return demoPlayback.running;
}

void start_recording()
{
    demoRecording.written = 0;
    demoRecording.firstFrame = 1;
}

// The first call only opens a run. Later calls lengthen it while the pad is unchanged, or write it
// out and open the next. Three equal frames give held = 2, stored as count 2 and played for three
// frames. A nonzero loop_done closes the run even with an unchanged pad, and so does held reaching
// 255, the most the count byte can store.
void record_demo_input(uint16_t buttons, int8_t stick_x, int8_t stick_y)
{
    DemoRecording &r = demoRecording;
    if (r.firstFrame) {
        r.firstFrame = 0;
    } else if (buttons == r.buttons && stick_x == r.stickX && stick_y == r.stickY && r.held < kMaxCount &&
               loop_done == 0) {
        r.held++;
        // Returns before the held values are reset below, which would restart the run.
        return;
    } else if (r.written < DEMO_ENTRIES) {
        DemoEntry &e = r.entries[r.written++];
        e.buttons[0] = static_cast<uint8_t>(r.buttons >> 8);
        e.buttons[1] = static_cast<uint8_t>(r.buttons);
        e.count = static_cast<uint8_t>(r.held);
        e.stickX = r.stickX;
        e.stickY = r.stickY;
    }
    // Also reached when all 1024 entries are used; the finished run is then dropped.
    r.buttons = buttons;
    r.stickX = stick_x;
    r.stickY = stick_y;
    r.held = 0;
}

void start_recorded_playback()
{
    // Plays straight from the recording's array, so starting a new recording meanwhile would
    // overwrite what is being played.
    start_playback(demoRecording.entries, demoRecording.written);
    load_replay_sprites();
}

int32_t play_demo_input()
{
    // The null test is needed besides over(): after recording_reset position and count are both 0,
    // which over() would take as one entry left.
    if (!demoPlayback.entries || over()) {
        // Clears the pad so that the last entry's buttons and stick do not stay held.
        demoPad = ControllerPad{};
        end_playback();
        return 0;
    }
    const DemoEntry &e = demoPlayback.entries[demoPlayback.position];
    uint16_t b = entry_buttons(e);
    if ((game_mode == MODE_ATTRACT_DEMO || game_mode == MODE_CUT_SCENE) && demoPlayback.kind != kSwapExemptKind) {
        // Exchanges A and B: 0x8000 becomes 0x4000 and the reverse. With both or neither pressed
        // the exchange changes nothing, so it is skipped.
        uint16_t ab = b & (kButtonA | kButtonB);
        if (ab == kButtonA || ab == kButtonB)
            b ^= kButtonA | kButtonB;
    }
    demoPad.button = b;
    demoPad.stick_x = e.stickX;
    demoPad.stick_y = e.stickY;
    // Tested after this frame's pad is set, so count 0 still plays one frame and count 2 plays
    // three.
    if (--demoPlayback.framesLeft < 0) {
        demoPlayback.position++;
        // Checked before the read, because position may now be past the last entry; the next call
        // then finds the playback over.
        if (demoPlayback.position < DEMO_ENTRIES && demoPlayback.position <= demoPlayback.count)
            demoPlayback.framesLeft = demoPlayback.entries[demoPlayback.position].count;
    }
    return 1;
}

void recording_reset()
{
    demoRecording = DemoRecording{};
    demoPlayback = DemoPlayback{};
}
