// The vehicle select's row, its automatic choice and its stepping. The
// vehicles' models are not drawn yet (the front-end model loader gives
// none): each frame is the clear list.
#include "src/frontend/digger_loop.h"

#include "port/host/port.h"
#include "src/controller.h"
#include "src/debug_print.h"
#include "src/fades.h"
#include "src/frontend/frontend.h"
#include "src/frontend/level_table.h"
#include "src/game_modes.h"
#include "src/level_frame.h"
#include "src/master_switch.h"
#include "src/music.h"
#include "src/sound_player.h"
#include "src/textures.h"

#include <cstdio>
#include <cstring>

DiggerLoop diggerLoop;

namespace {

// Per kind: the model's height offset and scale, the camera's distance and
// the engine sound (0 none).
struct DiggerRow {
    float height;
    float scale;
    float cameraDistance;
    int16_t engineSound;
};
constexpr DiggerRow kDiggerRows[DIGGER_KINDS] = {
    {-75, 2.0f, 220, 0},    {-75, 0.8f, 400, 54},   {-250, 1.4f, 800, 80}, {-50, 0.9f, 320, 140},
    {-80, 0.6f, 400, 11},   {-93, 1.2f, 460, 5},    {-75, 0.075f, 400, 0}, {-75, 0.4f, 400, 32},
    {-53, 0.9f, 320, 206},  {-180, 1.0f, 550, 2},   {-50, 0.85f, 320, 148}, {-75, 1.0f, 320, 114},
    {-75, 1.2f, 500, 0},    {-50, 1.0f, 320, 206},  {-65, 1.0f, 320, 123}, {-50, 1.0f, 320, 206},
    {-65, 1.0f, 320, 80},   {-75, 1.0f, 320, 114},  {-75, 1.0f, 320, 114},
};

constexpr float kRowSpacing = 380.0f;
constexpr uint16_t kPressAOrStart = 0x9000;
constexpr uint16_t kPressB = 0x4000;
constexpr uint16_t kDpadLeft = 0x200;
constexpr uint16_t kDpadRight = 0x100;
constexpr int32_t kStickDead = 10;
constexpr uint16_t kRepeatStep = 750;
constexpr uint32_t kFirstInputFrame = 10;
constexpr int16_t kSoundStart = 30;
constexpr int16_t kSoundBack = 222;
constexpr int16_t kSoundStep = 29;
constexpr int16_t kSoundEnd = 208;
constexpr float kSpinStep = 4.0f;
constexpr int32_t kFrontSlot = 1;
// Kinds with a best-time slot; 17 and 18 have none.
constexpr int kTimedKinds = VEHICLE_SLOTS;

uint32_t start_vehicle_mask()
{
    uint32_t mask;
    memcpy(&mask, players[playerNumberAtStart & 3] + PLAYER_VEHICLE_MASK, sizeof mask);
    return mask;
}

bool kind_offered(int32_t kind, int32_t level)
{
    uint32_t bit = uint32_t(1) << kind;
    if (!(start_vehicle_mask() & bit) || !(levelInfo[level].vehicleMask & bit))
        return false;
    if (playerNumber == playerNumberAtStart)
        return true;
    return kind < kTimedKinds && levelTimes[playerNumberAtStart & 3][vehicleTimeSlot[kind]] != 0;
}

int16_t row_of_kind(int32_t kind)
{
    for (int16_t i = 0; i < diggerLoop.count; i++) {
        if (diggerLoop.offered[i] == kind)
            return i;
    }
    return -1;
}

// The mode's own choice, -1 none.
int16_t automatic_row(int32_t level)
{
    switch (game_mode) {
    case MODE_PLAY:
    case MODE_MAP_VIEW:
    case MODE_LEVEL_END:
        return row_of_kind(chosenDiggerKind);
    case MODE_RESULTS:
        return row_of_kind(players[playerNumber & 3][PLAYER_LEVEL_VEHICLE + level]);
    case MODE_WORLD_MAP:
        return -1;
    default:
        debug_print("\n\a --- ASSERTION FAULT - %s - %s, line %d\n\n", "1==0", "digger_loop", 139);
        return -1;
    }
}

// The selected row becomes the kind driven: its engine, the camera's goal.
void take_row(int16_t row)
{
    DiggerLoop &dl = diggerLoop;
    dl.selected = row;
    uint8_t kind = dl.offered[row];
    chosenDiggerKind = kind;
    stop_looping_sounds();
    if (kDiggerRows[kind].engineSound != 0)
        play_sound(effectsBank, kDiggerRows[kind].engineSound, nullptr);
    dl.cameraXTarget = dl.x[row];
    dl.cameraDistanceTarget = kDiggerRows[kind].cameraDistance;
}

void log_choice()
{
    if (port_log_level < 1)
        return;
    char offers[4 * DIGGER_KINDS + 1] = "";
    size_t used = 0;
    for (int32_t i = 0; i < diggerLoop.count; i++)
        used += static_cast<size_t>(snprintf(offers + used, sizeof offers - used, i ? " %d" : "%d",
                                             diggerLoop.offered[i]));
    port_log("frontend: vehicle select: level %d offers %s, chose %d\n", levelno, offers, chosenDiggerKind);
}

// One side's repeat: a held stick adds its deflection, a new push arms a
// step at once.
void gather_repeat(uint16_t *repeat, bool held, bool held_last, int32_t x, bool room)
{
    if (held) {
        if (held_last) {
            if (room)
                *repeat = static_cast<uint16_t>(*repeat + (x < 0 ? -x : x));
        } else {
            *repeat = kRepeatStep;
        }
    }
}

void step_row(uint16_t *repeat, bool at_end, int16_t direction)
{
    if (*repeat < kRepeatStep)
        return;
    if (at_end) {
        play_sound(effectsBank, kSoundEnd, nullptr);
    } else {
        play_sound(effectsBank, kSoundStep, nullptr);
        take_row(static_cast<int16_t>(diggerLoop.selected + direction));
    }
    *repeat = static_cast<uint16_t>(*repeat - kRepeatStep);
}

} // namespace

void digger_loop_reset()
{
    diggerLoop = DiggerLoop{};
}

int32_t digger_loop_init()
{
    DiggerLoop &dl = diggerLoop;
    dl = DiggerLoop{};
    dl.rememberedKind = chosenDiggerKind;
    int32_t level = levelno >= 0 && levelno < LEVEL_COUNT ? levelno : 0;
    for (int32_t k = 0; k < DIGGER_KINDS; k++) {
        if (!kind_offered(k, level))
            continue;
        dl.offered[dl.count] = static_cast<uint8_t>(k);
        dl.x[dl.count] = kRowSpacing * static_cast<float>(dl.count);
        dl.count++;
    }
    if (dl.count == 0) {
        port_log("warning: vehicle select: level %d offers no vehicle; it starts in kind %d\n", level,
                 chosenDiggerKind);
        return 0;
    }
    int16_t fallback = static_cast<int16_t>((dl.count - 1) / 2);
    int16_t automatic = automatic_row(level);
    debug_print("default %d auto %d\n", fallback, automatic);
    take_row(automatic >= 0 ? automatic : fallback);
    dl.cameraX = dl.cameraXTarget;
    dl.cameraDistance = 4.0f * dl.cameraDistanceTarget;
    if (dl.count < 2)
        log_choice();
    return dl.count > 1;
}

void digger_loop_input()
{
    DiggerLoop &dl = diggerLoop;
    uint16_t pressed = static_cast<uint16_t>(padButtons & ~padButtonsLast);
    int32_t fading = areWeFading();
    if (modeFrameCount >= kFirstInputFrame && !fading && loop_done == 0) {
        if (pressed & kPressAOrStart) {
            fade_out_quick_to(MODE_LEVEL_START);
            play_sound(effectsBank, kSoundStart, nullptr);
            log_choice();
        } else if (pressed & kPressB) {
            play_sound(effectsBank, kSoundBack, nullptr);
            chosenDiggerKind = dl.rememberedKind;
            loop_done = previousGameMode == MODE_LEVEL_END || previousGameMode == MODE_RESULTS ? previousGameMode
                                                                                              : MODE_WORLD_MAP;
        }
    }
    int32_t x = padStickX, x_last = padStickXLast;
    if (!fading) {
        gather_repeat(&dl.leftRepeat, x < -kStickDead, x_last < -kStickDead, x, dl.selected > 0);
        gather_repeat(&dl.rightRepeat, x > kStickDead, x_last > kStickDead, x, dl.selected < dl.count - 1);
    }
    if (pressed & kDpadLeft)
        dl.leftRepeat = kRepeatStep;
    if (pressed & kDpadRight)
        dl.rightRepeat = kRepeatStep;
    if ((modeFrameCount & 1) == 0 && dl.count > 0) {
        step_row(&dl.leftRepeat, dl.selected == 0, -1);
        step_row(&dl.rightRepeat, dl.selected == dl.count - 1, 1);
    }
}

void digger_loop_frame()
{
    DiggerLoop &dl = diggerLoop;
    start_controller_read();
    begin_texture_loads();
    read_controller();
    digger_loop_input();

    submit_frame_list(kFrontSlot, 0);
    build_clear_frame_list(frameParity, 0x00010001);
    dl.cameraX += (dl.cameraXTarget - dl.cameraX) * 0.1f;
    dl.cameraDistance += (dl.cameraDistanceTarget - dl.cameraDistance) * 0.1f;
    if (dl.count > 0) {
        float &spin = dl.spin[dl.selected];
        spin = spin + kSpinStep >= 360.0f ? spin + kSpinStep - 360.0f : spin + kSpinStep;
    }
    GfxCommand *cursor = reopen_frame_list(frameParity);
    cursor = draw_backdrop(cursor, nullptr);
    cursor = draw_fade(&gfxFrames[frameParity], cursor);
    close_frame_list(frameParity, cursor);
    finish_texture_loads();
}
