/*
 * Records the followed vehicle's pose as timed samples, keeps the best run and plays it back as a
 * translucent model. The shared state is `ghost`, whose two pool buffers init_ghost sets.
 * start_ghost_recording clears the trail, record_ghost_sample extends it, and keep_ghost_run
 * copies it over the stored run if its time is good enough. start_ghost_replay then turns the
 * display on, and draw_ghost asks ghost_sample_position for the pose at the current timer.
 * Recording and replay use separate buffers, so a new run can be recorded while the best one is
 * shown.
 */
#include "src/ghostdigger.h"
#include "port/sdk/libc.h"
#include "src/ground.h"

#include "port/host/pool.h"
#include "port/host/port_regions.h"
#include "port/host/replay.h"
#include "src/chase_camera.h"
#include "src/debug_print.h"
#include "src/game_modes.h"
#include "src/digger_modules.h"
#include "src/model_points.h"
#include "src/object_collision.h"
#include "src/level_draw.h"
#include "src/level_frame.h"
#include "src/level_world.h"
#include "src/load.h"
#include "src/master_switch.h"

#include <cstring>

Ghost ghost;
uint8_t ghostOn, ghostKind;

namespace {

constexpr uint32_t kStoredAt = PORT_POOL_WORKSPACE;
// The recorded buffer starts where the stored one's 0x10000 bytes end, so changing the buffer size
// moves it too.
constexpr uint32_t kRecordedAt = PORT_POOL_WORKSPACE + GHOST_BUFFER_BYTES;
constexpr int32_t kTurn = 4095;
constexpr int32_t kHalfTurn = 2048;

// Render modes of the ghost model and their translucent forms.
constexpr uint32_t kRenderModes[][2] = {
    {0x00552078, 0x005049D8}, {0x005049D8, 0x005049D8}, {0x00553078, 0x005049D8},
    {0x0C192078, 0x0C1849D8}, {0x0C1849D8, 0x0C1849D8}, {0x0C193078, 0x0C1849D8},
};
constexpr uint64_t kGhostCombine[2] = {0xFC119623, 0xFF2FFFFF};
// An other-mode-low command is the render mode when bits 8-23 of w0 hold 3.
constexpr uint32_t kRenderModeShift = 3;

// Level 9's trigger rectangle as two triangles, and the cells it shows.
constexpr int32_t kTriggerLevel = 9;
// The rectangle x 166400..208000, z 74560..112000 as two triangles split on
// one diagonal, so together they cover all of it.
constexpr int32_t kTriangles[2][6] = {
    {166400, 74560, 166400, 112000, 208000, 74560},
    {208000, 74560, 166400, 112000, 208000, 112000},
};
constexpr int16_t kTriggerCells[] = {1, 2, 4, 5, 8, -1};

uint8_t *pool_base()
{
    uint8_t *base = pool_start();
    align_pointer(&base, 16);
    return base;
}

uint64_t address(const void *p)
{
    return reinterpret_cast<uintptr_t>(p);
}

} // namespace

// Until this has run, `recorded` is null and record_ghost_sample returns without storing anything.
// The start value of bestTime lets a first run of up to 393209 retraces be kept.
void init_ghost()
{
    uint8_t *base = pool_base();
    ghost.stored = reinterpret_cast<GhostSample *>(base + kStoredAt);
    ghost.recorded = reinterpret_cast<GhostSample *>(base + kRecordedAt);
    ghost.bestTime = GHOST_NO_TIME;
    ghost.present = 0;
    ghost.storedCount = 0;
}

void start_ghost_recording()
{
    ghost.count = 0;
    // With -1 here the next sample takes the timer as its base, so the times count from that first
    // sample and not from this call.
    ghost.recordStart = -1;
    ghost.recording = 1;
    ghost.overrun = 0;
}

void start_ghost_replay()
{
    // Without a kept run nothing changes, so draw_ghost goes on as before.
    if (!ghost.present)
        return;
    ghost.replay = 1;
    ghost.replayStart = -1;
    ghost.index = 0;
    ghost.shownKind = ghost.storedKind;
    ghostOn = 1;
    ghostKind = ghost.shownKind;
}

int32_t ghost_recording()
{
    return ghost.recording;
}

void record_ghost_sample()
{
    if (!(game_mode & (MODE_PLAY | MODE_MAP_VIEW)) || !ghost.recorded)
        return;
    if (ghost.recordStart == -1)
        ghost.recordStart = static_cast<int32_t>(replay_read_counter(1, "func_80294F00"));
    // 3276 samples of 20 bytes take 65520 of the buffer's 65536 bytes, so one more would run past
    // its end. The overrun flag later makes keep_ghost_run mark the run as not present, since its
    // trail is cut short.
    if (ghost.count >= GHOST_SAMPLES) {
        ghost.overrun = 1;
        debug_print("OVERRUN GHOST DIGGER ARRAY\n");
        return;
    }
    GhostSample &s = ghost.recorded[ghost.count++];
    s.x = chaseCamera.followed[0];
    s.y = chaseCamera.followed[1];
    s.z = chaseCamera.followed[2];
    // The driven vehicle's angles: its update placed its model last.
    s.angles[0] = ground.modelAngleX;
    s.angles[1] = ground.modelAngleY;
    s.angles[2] = ground.modelAngleZ;
    s.time = static_cast<uint16_t>(replay_read_counter(1, "func_80294F00") - static_cast<uint32_t>(ghost.recordStart));
}

void ghost_interpolate(const GhostSample &a, const GhostSample &b, float f, int32_t position[3], int32_t angles[3])
{
    const int32_t pa[3] = {a.x, a.y, a.z};
    const int32_t pb[3] = {b.x, b.y, b.z};
    for (int i = 0; i < 3; i++) {
        position[i] = static_cast<int32_t>(static_cast<float>(pa[i]) + static_cast<float>(pb[i] - pa[i]) * f);
        // The difference is brought to the shorter way round. From 4000 to 100 it is -3900, which
        // becomes 195; at f 0.5 the angle is 4097.5, which wraps to 2.5 and is stored as 2.
        int32_t d = static_cast<int16_t>(static_cast<uint16_t>(b.angles[i] - a.angles[i]));
        if (d < -kHalfTurn)
            d += kTurn;
        else if (d > kHalfTurn)
            d -= kTurn;
        float v = static_cast<float>(a.angles[i]) + static_cast<float>(d) * f;
        if (v < 0.0f)
            v += kTurn;
        if (v > kTurn)
            v -= kTurn;
        angles[i] = static_cast<int32_t>(v);
    }
}

void ghost_sample_position(int32_t position[3], int32_t angles[3])
{
    const GhostSample *s = ghost.stored;
    int32_t count = ghost.storedCount;
    uint32_t t = replay_read_counter(1, "func_80295394");
    if (!s || count < 1) {
        game::bzero(position, 3 * sizeof *position);
        game::bzero(angles, 3 * sizeof *angles);
        return;
    }
    // The start time is set again on each call in the level-start mode, so the ghost waits at its
    // first sample and its clock runs from the last such call.
    if (game_mode == MODE_LEVEL_START || count < 2) {
        if (game_mode == MODE_LEVEL_START)
            ghost.replayStart = static_cast<int32_t>(replay_read_counter(1, "func_80295394"));
        ghost_interpolate(s[0], s[0], 0.0f, position, angles);
        return;
    }
    int32_t c = static_cast<int32_t>(t - static_cast<uint32_t>(ghost.replayStart));
    // A reference, so the search goes on from the sample pair found last time and not from the
    // start. It walks forward only, which suits a timer that does not run back.
    int32_t &i = ghost.index;
    if (i < 0 || i >= count)
        i = 0;
    while (i < count - 2 && !(c >= static_cast<int16_t>(s[i].time) && c < static_cast<int16_t>(s[i + 1].time)))
        i++;
    int32_t j = i + 1;
    while (j < count - 2 && c > static_cast<int16_t>(s[j].time))
        j++;
    float f = 1.0f;
    int32_t span = static_cast<int16_t>(s[j].time) - static_cast<int16_t>(s[i].time);
    // Between samples timed 100 and 104, a clock of 101 gives f 0.25. When j is one of the last
    // two samples, f stays 1 and the ghost stands on sample j instead of running past the trail.
    // The span test prevents a division by zero.
    if (j < count - 2 && span != 0)
        f = static_cast<float>(c - static_cast<int16_t>(s[i].time)) / static_cast<float>(span);
    ghost_interpolate(s[i], s[j], f, position, angles);
}

GfxCommand *draw_ghost(GfxCommand *p, GfxFrame *frame)
{
    if (!ghost.replay || !levelState.ghostModel)
        return p;
    int32_t position[3], angles[3];
    ghost_sample_position(position, angles);
    // The matrix lives in the frame's own block because the commands below hold its address and
    // read it after this call has returned.
    uint8_t *matrix = reinterpret_cast<uint8_t *>(frame) + GFX_FRAME_GHOST_MATRIX;
    place_model(position[0], position[1], position[2], static_cast<uint16_t>(angles[0]),
                static_cast<uint16_t>(angles[1]), static_cast<uint16_t>(angles[2]),
                vehicle_model_scale(ghost.shownKind), matrix);
    const GfxCommand list[] = {
        {0xBC001806, address(levelState.ghostVertices)},
        {0xBC001C06, address(levelState.ghostBones)},
        {0x01000040, address(matrix)},
        {0xE7000000, 0},
        {0xFB000000, 0x000000FF},
        {0xFA000000, 0xFFFFFF64},
        {0xB6000000, 0xFFFFFFFF},
        {0x06000000, address(levelState.ghostList)},
        {0x01020040, address(reinterpret_cast<uint8_t *>(frame) + GFX_FRAME_IDENTITY)},
        {0xE7000000, 0},
    };
    for (const GfxCommand &c : list)
        *p++ = c;
    return p;
}

void keep_ghost_run(uint32_t time)
{
    // An equal time replaces the stored run as well.
    if (time > ghost.bestTime)
        return;
    ghost.present = !ghost.overrun;
    if (ghost.stored && ghost.recorded)
        game::memcpy(ghost.stored, ghost.recorded, GHOST_BUFFER_BYTES);
    ghost.storedKind = chosenDiggerKind;
    ghost.storedCount = ghost.count;
    ghost.bestTime = time;
}

// Rewrites the commands in place. The replacement modes are in the table too and map to
// themselves, so patching a model twice gives the same result.
void patch_ghost_model(uint8_t *start, uint8_t *end)
{
    auto *c = reinterpret_cast<GfxCommand *>(start);
    auto *last = reinterpret_cast<GfxCommand *>(end);
    for (; c < last; c++) {
        uint32_t w0 = static_cast<uint32_t>(c->w0);
        uint32_t op = w0 >> 24;
        // For example, w0 0xB900031D has 0x0003 in bits 8-23 and so matches.
        if (op == 0xB9 && ((w0 >> 8) & 0xFFFF) == kRenderModeShift) {
            int found = 0;
            for (const auto &row : kRenderModes) {
                if (static_cast<uint32_t>(c->w1) == row[0]) {
                    c->w1 = row[1];
                    found = 1;
                    break;
                }
            }
            // A mode outside the table is left as it is.
            if (!found)
                debug_print("\n\a --- ASSERTION FAULT - %s - %s, line %d\n\n", "found", "ghostdigger", 338);
        } else if (op == 0xFC) {
            c->w0 = kGhostCombine[0];
            c->w1 = kGhostCombine[1];
        }
    }
}

void check_trigger_quad(int32_t x, int32_t z)
{
    if (levelno != kTriggerLevel)
        return;
    int inside = 0;
    for (const auto &t : kTriangles)
        inside |= point_in_triangle_xz(x, z, t[0], t[1], t[2], t[3], t[4], t[5]);
    // Overwrites the head of the sorted list with the five cells and the closing -1.
    if (inside)
        game::memcpy(levelDraw.sorted, kTriggerCells, sizeof kTriggerCells);
}

void ghost_reset()
{
    ghost = Ghost{};
    // A zero would count as a start time already taken, so both starts go back to -1 after the
    // wipe.
    ghost.recordStart = -1;
    ghost.replayStart = -1;
    ghost.bestTime = GHOST_NO_TIME;
    ghostOn = ghostKind = 0;
}
