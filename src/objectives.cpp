/*
 * Runs a level's goal from the countdown before play to the decision, and draws its part of the
 * screen. setup_objectives must come first for a level: it clears the shared state in objectives
 * and picks the counter and start light by levelKind. check_objectives then updates the remaining
 * time, shows the opening lines, and sends play to the counter of the level's kind. Winning and
 * losing are only requested here, through successRequest and cmo_hit_request, and the outcome is
 * read back from levelWon and levelLost. draw_objectives_hud draws from the same state and also
 * advances the start light, which decides the starting turbo.
 */
#include "src/objectives.h"

#include "port/host/pool.h"
#include "port/host/port.h"
#include "port/host/replay.h"
#include "port/sdk/al_csplayer.h"
#include "port/sdk/libc.h"
#include "src/blur.h"
#include "src/buildings.h"
#include "src/chase_camera.h"
#include "src/controller.h"
#include "src/debug_print.h"
#include "src/digger_modules.h"
#include "src/driving.h"
#include "src/drawtext.h"
#include "src/fades.h"
#include "src/frontend/level_table.h"
#include "src/frontend/pfs_handler.h"
#include "src/game_modes.h"
#include "src/ground.h"
#include "src/inflate.h"
#include "src/level_features.h"
#include "src/level_frame.h"
#include "src/load.h"
#include "src/master_switch.h"
#include "src/music.h"
#include "src/outcome.h"
#include "src/placeholder_data.h"
#include "src/sound_player.h"
#include "src/sprites.h"
#include "src/stats_perm.h"
#include "src/tazzo.h"
#include "src/water.h"

#include <cstdio>
#include <cstring>

ObjectivesState objectives;
uint32_t objectiveStart;

namespace {

ObjectivesState &ob = objectives;

// Field of view: wide on the bonus bodies' levels.
constexpr int32_t kWideLevels[] = {40, 43, 44, 45, 46};
constexpr float kWideFieldOfView = 80.0f;
constexpr float kFieldOfView = 45.0f;

// Level 13's ramp for the rail vehicle (whole units).
constexpr int32_t kRampLevel = 13;
constexpr int32_t kRamp[4] = {6355, 1359, 4533, 8141};

// Levels whose chase camera stays at a fixed eye (whole units).
struct FixedCameraRow {
    int32_t level;
    int32_t point[3];
};
constexpr FixedCameraRow kFixedCameras[] = {
    {39, {2061, 180, 4118}}, {24, {1687, 200, 639}}, {51, {1793, 245, 2261}}, {41, {2250, 200, 1700}},
};
constexpr int32_t kEyePerWholeUnit = 65536;  // the camera's eye: position x 2048
constexpr int32_t kPositionPerWholeUnit = 32;

// Counter sprite descriptors and offsets by kind.
constexpr int32_t kRduDescriptor = 9;
constexpr int32_t kBuildingDescriptor = 6;
constexpr int16_t kRduOffset = -2;
constexpr int16_t kPathOffset = 2;
constexpr int16_t kBuildingOffset = 6;

// Modes.
constexpr uint64_t kReplayModes = MODE_REPLAY | MODE_REPLAY_END;
constexpr uint64_t kReplayKeepModes = 0x440;
constexpr uint64_t kFromVehicleSelect = 0x2000;
constexpr uint64_t kPlayingModes = 0x4000104;

// Times (tenths) and sounds.
constexpr uint32_t kMaxTenths = 59999;
constexpr int32_t kCountdownLast = 99;      // tenths: the last 9.9 seconds sound
constexpr int32_t kCountdownBase = 163;     // 163 at 0 down to 154 at 9
constexpr int32_t kSoundGo = 153;
constexpr int32_t kSoundTick = 150;
constexpr int32_t kSoundKind64Fail = 60;
constexpr int32_t kObjectiveWindow = 9;
constexpr uint32_t kFailWindowDemand = 0xA00E;
constexpr uint32_t kLapsWindowDemand = 0x8008;
constexpr float kLapTempo = 0.95f;

// Start light: the pictures' ROM place and the light's timing.
constexpr uint32_t kLightRom = 6959792;
constexpr uint32_t kLightRomBytes = 23280;
constexpr uint32_t kLightPictureMost = 0x8000;
constexpr int32_t kLightSlideFrom = 64;
constexpr int32_t kLightStripRows = 8;
constexpr int32_t kLightSize = 64;
constexpr int16_t kLightOffSlide = -64;
constexpr int32_t kLightTop = 16;

int32_t row_count()
{
    const LevelInfo &row = levelInfo[levelno % LEVEL_COUNT];
    return static_cast<int32_t>(row.count);
}

// The level's time limit in tenths of a second.
uint16_t row_limit()
{
    return levelInfo[levelno % LEVEL_COUNT].limits[3];
}

const LevelInfo &row()
{
    return levelInfo[(levelno >= 0 && levelno < LEVEL_COUNT) ? levelno : 0];
}

// Tenths of play: the level timer since the start of play, six a tenth.
uint32_t elapsed_tenths(const char *key)
{
    return ticks_to_time(replay_read_counter(1, key) - levelStartTime);
}

uint32_t level_ticks(const char *key)
{
    return replay_read_counter(1, key) - levelStartTime;
}

void player_whole(int32_t out[3])
{
    // The shift rounds down where a division would round towards zero: -1 >> 5 is -1, so the unit
    // below 0 is as wide as the others.
    out[0] = playerX >> 5;
    out[1] = playerY >> 5;
    out[2] = playerZ >> 5;
}

// The fall test shared by the building and path counters: the water's
// height where the level has water, else the row's (-32768: no floor to
// fall through).
void fall_test()
{
    int16_t floor = row().fallHeight;
    int32_t p[3];
    player_whole(p);
    // Over water the surface is the floor (its base height elsewhere).
    if (water.active)
        get_water_height(p[0], p[2], &floor);
    else if (floor == -32768)
        return;
    // Strictly below: standing exactly at the floor's height does not count as a fall.
    if (p[1] < floor)
        cmo_hit_request = 1;
}

// The lap course's start line, whole units.
int player_on_start_line()
{
    int32_t p[3];
    player_whole(p);
    const int16_t *line = row().startLine;
    return point_in_rect(static_cast<int16_t>(p[0]), static_cast<int16_t>(p[2]), line[0], line[1], line[2], line[3]);
}

void set_window_lines(const char *first, const char *second)
{
    const TazzoWindow &w = tazzoWindows[kObjectiveWindow];
    tazzoEntryBank0[w.firstEntry % TAZZO_BANK_ENTRIES].text = first;
    tazzoEntryBank0[(w.firstEntry + 1) % TAZZO_BANK_ENTRIES].text = second;
}

void load_counter_sprite(int32_t descriptor, float scale)
{
    // With no frames to load, counterSprite keeps the SPRITE_NONE that setup_objectives stored,
    // and the HUD then draws no icon.
    const HudSpriteSet *set = hud_sprite_set(descriptor);
    if (!set || set->frameCount == 0)
        return;
    ob.counterSprite = load_sprite_set(set->frames, nullptr, set->frameCount, 1, 0, scale);
}

// Five gzip members of up to 32 KB each, drawn as 64 x 64 16-bit pictures:
// a shorter picture is padded with zeros, a longer one drawn from its start.
void load_start_light()
{
    uint8_t *packed = pool_top();
    packed += (16 - reinterpret_cast<uintptr_t>(packed) % 16) % 16;
    // Each picture unpacks below the workspace that follows its 32 KB.
    const uint64_t need = ((kLightRomBytes + 15) & ~15u) + (START_LIGHT_PICTURES - 1) * START_LIGHT_PICTURE_BYTES +
                          kLightPictureMost + INFLATE_WORKSPACE_SIZE;
    // Pictures are kept one picture size apart, yet each may unpack to 32 KB with the workspace
    // behind that. The room needed is therefore the packed data, four kept pictures, and one full
    // 32 KB plus workspace for the fifth.
    if (packed > pool_end() || static_cast<uint64_t>(pool_end() - packed) < need)
        port_fatal("start_light: the pool has no room for the pictures");
    uint32_t size = kLightRomBytes;
    load_rom_data(kLightRom, packed, &size, 0, 0, 0);
    // Nothing else in the loop moves this pointer: each unpacking has to leave it at the start of
    // the next member.
    const uint8_t *in = packed;
    const uint8_t *end = packed + kLightRomBytes;
    uint8_t *out = packed + ((kLightRomBytes + 15) & ~15u);
    for (int i = 0; i < START_LIGHT_PICTURES; i++) {
        uint8_t *first = out;
        if (kiunzip(&in, end, &out, first + kLightPictureMost, first + kLightPictureMost) < 0)
            port_fatal("start_light: picture %d: %s", i + 1, inflate_error_text(inflate_error()));
        const uint32_t held = static_cast<uint32_t>(out - first);
        if (held != START_LIGHT_PICTURE_BYTES && port_log_level >= 1)
            port_log("start_light: picture %d holds %u bytes; drawn as 64 x 64 from its start%s\n", i + 1, held,
                     held < START_LIGHT_PICTURE_BYTES ? ", the rest zeros" : "");
        if (held < START_LIGHT_PICTURE_BYTES)
            game::bzero(out, START_LIGHT_PICTURE_BYTES - held);
        ob.lightPictures[i] = first;
        // Steps by the fixed picture size, not by what was unpacked, so the next picture
        // overwrites the tail of one that was too long.
        out = first + START_LIGHT_PICTURE_BYTES;
    }
    // Keeps the packed data and the five pictures; the unpacking room beyond them goes back to the
    // pool.
    pool_set_top(out);
}

// One 64 x 8 strip of the current picture at (x, y).
GfxCommand *light_strip(GfxCommand *p, const uint8_t *picture, int32_t strip, int32_t x, int32_t y)
{
    // A whole picture is 8192 bytes, twice the 4 KB of texture memory, so it is loaded in strips
    // of 512 texels (1024 bytes). A row is 64 x 2 / 8 = 16 words, which makes the load's line step
    // (2047 + 16) / 16 = 128.
    constexpr uint32_t texels = kLightSize * kLightStripRows;
    constexpr uint32_t words = kLightSize * 2 / 8;
    *p++ = GfxCommand{0xFD100000, gfx_host_address(picture + strip * kLightSize * kLightStripRows * 2)};
    *p++ = GfxCommand{0xF5100000, 0x07000000};
    *p++ = GfxCommand{0xE6000000, 0};
    *p++ = GfxCommand{0xF3000000, 0x07000000u | (texels - 1) << 12 | ((2047 + words) / words)};
    *p++ = GfxCommand{0xE7000000, 0};
    *p++ = GfxCommand{0xF5100000u | words << 9, 0};
    *p++ = GfxCommand{0xF2000000, (kLightSize - 1) * 4 << 12 | (kLightStripRows - 1) * 4};
    // Corners are in quarter pixels and keep 12 bits: x = 128 becomes 512. A negative value would
    // wrap to a large one, so the caller must pass only strips that start on the screen.
    const uint32_t xl = static_cast<uint32_t>(x * 4) & 0xFFF, yl = static_cast<uint32_t>(y * 4) & 0xFFF;
    const uint32_t xh = static_cast<uint32_t>((x + kLightSize) * 4) & 0xFFF;
    const uint32_t yh = static_cast<uint32_t>((y + kLightStripRows) * 4) & 0xFFF;
    *p++ = GfxCommand{0xE4000000u | xh << 12 | yh, xl << 12 | yl};
    *p++ = GfxCommand{0xB4000000u, 0};
    *p++ = GfxCommand{0xB3000000u, 0x04000400};
    return p;
}

} // namespace

int32_t point_in_rect(int16_t x, int16_t y, int16_t min_x, int16_t min_y, int16_t max_x, int16_t max_y)
{
    // The low edges belong to the rectangle and the high edges do not, so rectangles that share an
    // edge never both hold a point. Swapped corners hold nothing.
    return min_x <= x && x < max_x && min_y <= y && y < max_y;
}

void set_level_field_of_view(int32_t level)
{
    // Both values are reset first, so a level outside the list undoes what a wide one left behind.
    ob.fieldOfView = kFieldOfView;
    driving.wideViewLevel = 0;
    for (int32_t wide : kWideLevels) {
        if (level == wide) {
            ob.fieldOfView = kWideFieldOfView;
            driving.wideViewLevel = 1;
        }
    }
}

float level_field_of_view()
{
    return ob.fieldOfView > 0.0f ? ob.fieldOfView : kFieldOfView;
}

void set_object254_start(int32_t level)
{
    const LevelInfo &r = levelInfo[(level >= 0 && level < LEVEL_COUNT) ? level : 0];
    for (int k = 0; k < 3; k++)
        ob.object254Start[k] = r.object254Start[k] * 32;
}

void set_level_ramp(int32_t level)
{
    // Other levels get a cleared flag and zeros, so no ramp is carried over from level 13.
    ob.rampFlag = level == kRampLevel;
    for (int k = 0; k < 4; k++)
        ob.ramp[k] = ob.rampFlag ? kRamp[k] * 32 : 0;
}

void set_level_camera(int32_t level)
{
    ChaseCamera &c = chaseCamera;
    // Cleared before the search, so a level without a row does not inherit the fixed eye of the
    // one before.
    c.objectiveArea = 0;
    for (int k = 0; k < 3; k++)
        c.areaEye[k] = 0;
    for (const FixedCameraRow &fixed : kFixedCameras) {
        if (fixed.level != level)
            continue;
        c.objectiveArea = 1;
        for (int k = 0; k < 3; k++)
            c.areaEye[k] = fixed.point[k] * kEyePerWholeUnit;
    }
    const LevelInfo &r = levelInfo[(level >= 0 && level < LEVEL_COUNT) ? level : 0];
    c.liftEnabled = r.cameraPullBack;
    c.liftMaximum = static_cast<uint32_t>(r.cameraPullBackMax * kPositionPerWholeUnit);
    c.liftStep = static_cast<uint16_t>(r.cameraPullBackStep);
    c.liftRadius = r.cameraPullBackRadius * kPositionPerWholeUnit;
}

void format_time_line(char *out, uint32_t size, uint32_t limit)
{
    const uint32_t minutes = limit / 600;
    // One minute takes a blank in place of the S: 900 tenths gives minute 1 and 900 / 10 % 60 = 30
    // seconds. 0 minutes takes the S.
    const char plural = (limit >= 600 && limit < 1200) ? ' ' : 'S';
    game::snprintf(out, size, "%u MINUTE%c %u SECONDS", minutes, plural, limit / 10 % 60);
}

// Besides clearing the state this picks the icon, its offset and the counter's name by levelKind.
// The sprite and picture fields must be emptied before the loaders run, as the drawing code takes
// an empty field to mean that there is nothing to draw.
void setup_objectives(int32_t level)
{
    set_level_camera(level);
    objectiveStart = replay_read_counter(0, "func_80262320");
    ob.lastSecond = -1;
    ob.counterOffset = 0;
    ob.counterSprite = SPRITE_NONE;
    ob.counterName = nullptr;
    for (uint8_t *&picture : ob.lightPictures)
        picture = nullptr;
    int32_t descriptor = -1;
    float scale = 1.0f;
    switch (levelKind) {
    case 16:
    case 64:
        ob.counterOffset = kRduOffset;
        descriptor = kRduDescriptor;
        break;
    case 32: {
        const char *text = nullptr;
        uint8_t picture = 0;
        find_path_building_window(&text, &picture);
        ob.counterName = text;
        ob.counterOffset = kPathOffset;
        descriptor = kBuildingDescriptor;
        scale = 0.5f;
        break;
    }
    case 4:
    case 128:
        ob.counterName = "BUILDINGS";
        ob.counterOffset = kBuildingOffset;
        descriptor = kBuildingDescriptor;
        break;
    default:
        break;
    }
    if (levelKind == 1) {
        ob.lightState = 0;
        ob.earlyPress = 0;
        set_blur_hold(0);
        if (loop_done != MODE_REPLAY)
            ob.turbo = 0;
    } else {
        // The pictures are loaded on this one route only. On others the light still runs through
        // its states and can grant the turbo, but draws nothing.
        if (levelKind != 128 && loop_done == kFromVehicleSelect)
            load_start_light();
        // A replay shows no light and leaves turbo as it was earned, because check_replay_turbo
        // needs it to repeat the boost. A fresh start clears it.
        if (loop_done == MODE_REPLAY) {
            ob.lightState = 0;
            ob.earlyPress = 0;
            set_blur_hold(0);
        } else {
            ob.lightState = 1;
            ob.earlyPress = 0;
            set_blur_hold(0);
            ob.turbo = 0;
        }
    }
    ob.turboGranted = 0;
    if (descriptor >= 0)
        load_counter_sprite(descriptor, scale);
    // These modes keep the lap count and show the time used, not the time left: a limit of 1200
    // with 450 remaining shows 750 tenths. Capping the remaining time at the limit stops the
    // unsigned subtraction from wrapping.
    if (loop_done & kReplayKeepModes) {
        const uint32_t limit = row_limit();
        format_time_tenths(ob.hudTimeText, sizeof ob.hudTimeText, limit - (ob.remainingTime < limit ? ob.remainingTime : limit), 0);
    } else {
        ob.lapCount = 0;
    }
}

void update_objective_text()
{
    // The counter runs at 60 a second. lastSecond starts at -1, so second 0 also counts as a
    // change: it shows the two lines, seconds 1 to 3 tick and second 4 gives the go sound.
    // Comparing with the last second makes each of them happen once.
    const int32_t s = static_cast<int32_t>((replay_read_counter(0, "func_80262840") - objectiveStart) / 60);
    if (s != ob.lastSecond && s <= 4) {
        if (s == 0) {
            const int32_t count = row_count();
            switch (levelKind) {
            case 2: game::snprintf(ob.objectiveLine, sizeof ob.objectiveLine, "FINISH %d LAPS IN", count); break;
            case 8: game::snprintf(ob.objectiveLine, sizeof ob.objectiveLine, "CAUSE $%d DAMAGE", count); break;
            case 16:
            case 64: game::snprintf(ob.objectiveLine, sizeof ob.objectiveLine, "FIND %d RDUS IN", count); break;
            case 128:
                game::snprintf(ob.objectiveLine, sizeof ob.objectiveLine, "%s",
                         levelno == 50 ? "CLEAR SHUTTLE PATH" : "CLEAR CARRIER PATH");
                break;
            case 4:
            case 32:
                if (levelno == 52)
                    game::snprintf(ob.objectiveLine, sizeof ob.objectiveLine, "DESTROY TARGETS IN");
                else
                    game::snprintf(ob.objectiveLine, sizeof ob.objectiveLine, "DESTROY %s IN",
                             ob.counterName ? ob.counterName : "TARGETS");
                break;
            default: ob.objectiveLine[0] = 0; break;
            }
            format_time_line(ob.timeLine, sizeof ob.timeLine, row_limit());
            set_window_lines(ob.objectiveLine, ob.timeLine);
            set_tazzo_demand(0x8000u | kObjectiveWindow);
            play_sound(effectsBank, static_cast<int16_t>(pick_random_sound(0)), nullptr);
        } else if (s == 4) {
            play_sound(effectsBank, kSoundGo, nullptr);
        } else if (s > 0) {
            play_sound(effectsBank, kSoundTick, nullptr);
        }
    }
    ob.lastSecond = s;
    // Play begins in the fifth second, on the first frame whose parity matches pausedParity, and
    // only if no other mode change is already pending.
    const uint32_t since = replay_read_counter(0, "func_80262840") - objectiveStart;
    if (since >= 240 && since <= 299 && frameParity == pausedParity && loop_done == 0)
        loop_done = MODE_PLAY;
}

void check_objectives()
{
    const uint32_t limit = row_limit();
    // Once the level is decided the remaining time stands still, so the display and later readers
    // see the time of the outcome.
    if (!levelWon && !levelLost) {
        const uint32_t elapsed = elapsed_tenths("func_80262BF4");
        ob.remainingTime = static_cast<uint16_t>(limit - (elapsed < limit ? elapsed : limit));
    }
    format_time_tenths(ob.hudTimeText, sizeof ob.hudTimeText, ob.remainingTime, 0);
    // The level is already decided here, so nothing is counted any more. A lost level fades out
    // once the message window reports state 1 and no other fade is running; the player's stored
    // state for the level selects the next mode.
    if (game_mode == MODE_KIND_TIMED) {
        if (levelLost && !areWeFading() && tazzo_state() == 1) {
            const uint8_t state = players[playerNumber & 3][PLAYER_LEVEL_STATE + levelno % LEVEL_COUNT];
            fade_out_to(state >= 1 && state <= 5 ? MODE_LEVEL_END : MODE_REPLAY, 0.25f);
        }
        return;
    }
    if (game_mode == MODE_LEVEL_START) {
        update_objective_text();
        return;
    }
    if (ob.remainingTime > 0) {
        if (const int32_t sound = countdown_sound(ob.remainingTime))
            play_sound(effectsBank, static_cast<int16_t>(sound), nullptr);
    } else {
        cmo_hit_request = 1;
    }
    if (level_end_contact()) {
        if (levelKind == 64)
            play_sound(effectsBank, kSoundKind64Fail, nullptr);
        cmo_hit_request = 1;
    }
    // Loss is tested before victory, so it prevails if both flags are set. The counters below run
    // only while neither is.
    if (levelLost) {
        stop_looping_sounds();
        stop_chained_sounds();
        set_tazzo_demand(kFailWindowDemand);
        empty_tazzo_queue();
        loop_done = MODE_KIND_TIMED;
    } else if (levelWon) {
        loop_done = MODE_KIND_TIMED;
    } else {
        switch (levelKind) {
        case 2: update_lap_boxes(); break;
        case 4: update_building_counter(); break;
        case 8: update_damage_counter(); break;
        case 16:
        case 64: update_rdu_counter(); break;
        case 32:
        case 128: update_path_counter(); break;
        default: break;
        }
    }
}

int32_t countdown_sound(uint16_t remaining)
{
    // Whole seconds, stored on every call, also above the last ten, so that a second sounds once.
    // Going from 100 to 99 tenths changes 10 to 9 and returns 163 - 9 = 154; the further 9
    // second's tenths return 0.
    const int16_t seconds = static_cast<int16_t>(remaining / 10);
    const int changed = seconds != ob.countdownSecond;
    ob.countdownSecond = seconds;
    return remaining <= kCountdownLast && changed ? kCountdownBase - seconds : 0;
}

void update_building_counter()
{
    count_buildings(0);
    // The goal is the level row's count, while the text shows the number of buildings counted; the
    // two need not agree.
    if (levelStatusNew.bd >= static_cast<uint32_t>(row_count()))
        successRequest = 1;
    fall_test();
    game::snprintf(ob.counterText, sizeof ob.counterText, "%d/%d", levelStatusNew.bd, buildingCounters.buildingTotal);
}

void update_path_counter()
{
    count_buildings(1);
    const uint32_t destroyed = levelStatusNew.bd, total = buildingCounters.buildingTotal;
    // Kind 128 is won when the targets are down, and level 50 also by the plain count; kind 32
    // needs the whole total. The text follows the same split, showing destroyed targets for kind
    // 128 except on level 50.
    if (levelKind == 128 ? (buildingCounters.allTargetsDown || (levelno == 50 && destroyed >= total))
                         : destroyed >= total)
        successRequest = 1;
    fall_test();
    const uint32_t shown = levelKind == 128 && levelno != 50 ? count_destroyed_targets() : destroyed;
    game::snprintf(ob.counterText, sizeof ob.counterText, "%u/%u", shown, total);
}

void update_damage_counter()
{
    count_buildings(0);
    // Signed and 64 bits wide, so that damage past the goal goes below zero and is shown as $0: a
    // goal of 1000 with 1200 points leaves -200.
    const int64_t left = static_cast<int64_t>(row_count()) - levelPoints;
    if (levelPoints >= static_cast<uint32_t>(row_count()))
        successRequest = 1;
    game::snprintf(ob.counterText, sizeof ob.counterText, "$%lld LEFT", static_cast<long long>(left > 0 ? left : 0));
}

void update_rdu_counter()
{
    if (levelStatusNew.rt >= static_cast<uint32_t>(row_count()))
        successRequest = 1;
    game::snprintf(ob.counterText, sizeof ob.counterText, "%d/%d", levelStatusNew.rt, row_count());
}

int32_t lap_box(int32_t x, int32_t z, const uint16_t area[4])
{
    // Splits the area into quarters numbered 0 to 3, x first. In an area from (0, 0) to (1000,
    // 600) the halves are 500 and 300, so (700, 100) lies in box 1 and (100, 400) in box 2. An
    // area without width or depth gives 0 and avoids the division.
    const int32_t half_x = (area[2] - area[0]) / 2, half_z = (area[3] - area[1]) / 2;
    if (half_x == 0 || half_z == 0)
        return 0;
    return 2 * ((z - area[1]) / half_z) + (x - area[0]) / half_x;
}

// A lap counts when the four boxes have been passed in the row's order and the start line is then
// reached. With the order 0, 1, 3, 2 the crossings are 0 to 1, 1 to 3, 3 to 2 and 2 to 0. A
// crossing out of order adds nothing, but does not lose those already made, so a shortcut leaves
// the lap open. The first contact with the line begins lap 1.
void update_lap_boxes()
{
    const LevelInfo &r = row();
    const int32_t count = row_count() < OBJECTIVE_LAPS ? row_count() : OBJECTIVE_LAPS;
    if (ob.lapCount == 0) {
        if (player_on_start_line()) {
            ob.lapCount = 1;
            ob.lapCrossing = 0;
            ob.previousBox = r.boxOrder[0];
            ob.bestLapIndex = 1;
            ob.bestLap = 0xFFFF;
            game::bzero(ob.lapTimes, sizeof ob.lapTimes);
        }
    } else {
        int32_t p[3];
        player_whole(p);
        ob.currentBox = static_cast<uint8_t>(lap_box(p[0], p[2], r.lapArea));
        const int32_t lap = (ob.lapCount - 1) % OBJECTIVE_LAPS;
        uint32_t earlier = 0;
        for (int32_t k = 0; k < lap; k++)
            earlier += ob.lapTimes[k];
        const uint32_t elapsed = elapsed_tenths("func_802633E0");
        // A lap's time is the play time minus the laps before it: with 400 tenths for lap 1 and
        // 750 elapsed, lap 2 stands at 350. Lap 1 therefore includes the drive up to the line.
        ob.lapTimes[lap] = static_cast<uint16_t>(elapsed > earlier ? elapsed - earlier : 0);
        if (ob.lapCrossing == 4) {
            if (player_on_start_line()) {
                // Only a strictly shorter time replaces the best lap, so a tie keeps the earlier
                // one.
                if (ob.lapTimes[lap] < ob.bestLap) {
                    ob.bestLap = ob.lapTimes[lap];
                    ob.bestLapIndex = ob.lapCount;
                    debug_print("new best lap %d %d\n", ob.lapCount, ob.bestLap);
                }
                if (ob.lapCount >= row_count()) {
                    successRequest = 1;
                } else {
                    const int32_t left = row_count() - ob.lapCount;
                    if (left == 1)
                        game::snprintf(ob.lapsLeftText, sizeof ob.lapsLeftText, "1 LAP LEFT!");
                    else
                        game::snprintf(ob.lapsLeftText, sizeof ob.lapsLeftText, "%d LAPS LEFT!", left);
                    if (!paused)
                        set_tazzo_demand(kLapsWindowDemand);
                    // The tempo is in microseconds per beat, so 0.95 speeds the music up: 500000
                    // becomes 475000. It builds up with each completed lap but the last.
                    if (seqPlayer)
                        alCSPSetTempo(seqPlayer, static_cast<int32_t>(static_cast<float>(alCSPGetTempo(seqPlayer)) *
                                                                      kLapTempo));
                }
                ob.lapCount++;
                ob.lapCrossing = 0;
            }
        } else if (ob.previousBox == r.boxOrder[ob.lapCrossing] &&
                   ob.currentBox == r.boxOrder[(ob.lapCrossing + 1) % 4]) {
            debug_print("box cross: %d to %d\n", ob.previousBox, ob.currentBox);
            ob.lapCrossing++;
        }
        // Must come after the crossing test, which needs the box of the frame before.
        ob.previousBox = ob.currentBox;
    }
    for (int32_t k = 0; k < count && k < ob.lapCount; k++)
        format_time_tenths(ob.lapTexts[k], sizeof ob.lapTexts[k], ob.lapTimes[k], 0);
}

uint32_t compute_remaining_time()
{
    if (levelKind == 2 && ob.lapCount > 1) {
        uint32_t sum = 0;
        for (int32_t k = 0; k < ob.lapCount - 1 && k < OBJECTIVE_LAPS; k++)
            sum += ob.lapTimes[k];
        // Uses completed laps only, so the time is that of the last line crossing. If their sum
        // exceeds the limit the unsigned difference wraps, as 3000 - 3100 does, lands above
        // kMaxTenths and is stored as 0.
        const uint32_t left = row_limit() - sum;
        ob.remainingTime = static_cast<uint16_t>(left > kMaxTenths ? 0 : left);
    }
    return ob.remainingTime;
}

GfxCommand *draw_objectives_hud(GfxCommand *p, GfxFrame *frame)
{
    const uint8_t alpha = static_cast<uint8_t>(
        (in_game_modes(MODE_KIND_TIMED | MODE_OUTCOME) && tazzo_shown_window() != 30) ? 255 : hudAlpha);
    int32_t time_x = 28, time_y = 42 + ob.counterOffset;
    if (levelKind == 2) {
        // Finishing the last lap still raises lapCount, so a replay takes one off to keep the
        // unfinished lap out of the table. The time line goes below the last row: three laps put
        // it at 20 + 54 = 74.
        int32_t n = ob.lapCount - (in_game_modes(kReplayModes) ? 1 : 0);
        const int32_t count = row_count() < OBJECTIVE_LAPS ? row_count() : OBJECTIVE_LAPS;
        time_x = 24;
        time_y = 20;
        if (n >= 1) {
            for (int32_t lap = 1; lap <= n && lap <= count; lap++) {
                uint8_t c[3] = {160, 160, 160};
                // The current lap is white even if its number is also the best lap's; the best is
                // red and the rest grey.
                if (lap == ob.lapCount)
                    c[0] = c[1] = c[2] = 255;
                else if (lap == ob.bestLapIndex)
                    c[0] = 255, c[1] = c[2] = 0;
                draw_text(p, ob.lapTexts[lap - 1], 0, 1, 0, 24, 18 * lap, 20, 20, 1, c[0], c[1], c[2], alpha);
            }
            time_y = 20 + 18 * n;
        }
    } else if (levelKind != 1) {
        const int32_t x = levelKind == 8 ? 28 : 56;
        const int32_t y = (levelKind == 8 || levelKind == 16 || levelKind == 64) ? 18 : 20;
        draw_text(p, ob.counterText, 0, 1, 0, x, y, 20, 20, 1, 255, 255, 255, alpha);
    }
    const int32_t seconds = ob.remainingTime / 10;
    uint8_t r = 0, g = 255;
    int shown = 1;
    // In play the time is yellow, and red below ten seconds. From 9 down to 1 it blinks, shown for
    // 16 of every 20 counts; in the last second it stays on. Outside play it is green.
    if (in_game_modes(kPlayingModes)) {
        r = 255;
        g = seconds >= 10 ? 255 : 0;
        if (seconds >= 1 && seconds <= 9)
            shown = replay_read_counter(0, "func_802639B4") % 20 <= 15;
    }
    if (shown)
        draw_text(p, ob.hudTimeText, 0, 1, 0, time_x, time_y, 16, 16, 1, r, g, 0, levelKind == 2 ? alpha : 255);
    if (game_mode == MODE_KIND_TIMED && levelWon)
        p = handle_level_success(p, frame);
    if (ob.lightState != 0)
        p = draw_start_light(p);
    if (ob.counterSprite != SPRITE_NONE) {
        // Must pick the same descriptor that setup_objectives loaded, because the frame index is
        // added to the first loaded sprite's number.
        const HudSpriteSet *set = hud_sprite_set(levelKind == 16 || levelKind == 64 ? kRduDescriptor
                                                                                    : kBuildingDescriptor);
        int32_t frame_index = 0;
        if (set && set->frameCount > 0 && set->frameTime > 0)
            frame_index = static_cast<int32_t>(replay_read_counter(0, "func_802639B4") / set->frameTime %
                                               set->frameCount);
        p = begin_sprite_dl(p);
        p = draw_sprite(p, static_cast<uint8_t>(ob.counterSprite + frame_index), 24, 12 + ob.counterOffset, alpha, 0,
                        1.0f);
        p = end_sprite_dl(p);
    }
    return p;
}

// Advances the light by one step and then draws it. State 2 slides it in, 3 waits for play, 4
// shows the go pictures and judges the A button, 5 slides it out, and 0 is off. The steps run
// before the test for a missing picture, so the turbo is judged even where no light is drawn.
GfxCommand *draw_start_light(GfxCommand *p)
{
    const uint32_t counter = replay_read_counter(0, "func_80264264");
    const int held_a = (padButtons & BUTTON_A) != 0;
    switch (ob.lightState) {
    case 1:
        ob.lightPicture = 3;
        ob.lightState = 2;
        [[fallthrough]];
    case 2: {
        // Starts at -64 and moves one pixel a count until it rests at 10. Picture 3 stays up to a
        // slide of 4, picture 2 covers 5 to 9 (7 gives 3 - 1 = 2), and picture 1 comes with 10.
        const int32_t slide = static_cast<int32_t>(counter - objectiveStart) - kLightSlideFrom;
        ob.lightSlide = static_cast<int16_t>(slide);
        if (slide >= 10) {
            ob.lightPicture = 1;
            ob.lightSlide = 10;
            ob.lightState = 3;
        } else if (slide > -5) {
            ob.lightPicture = static_cast<uint8_t>(3 - slide / 5);
        } else {
            ob.lightPicture = 3;
        }
        break;
    }
    case 3:
        if (!paused)
            ob.lightState = 4;
        // Holding A before play starts is remembered and rules out the turbo in state 4.
        if (held_a)
            ob.earlyPress = 1;
        break;
    case 4: {
        ob.lightPrevious = ob.lightPicture;
        const uint32_t ticks = level_ticks("func_80264264");
        ob.lightPicture = ticks > 6 ? 5 : 4;
        // The turbo needs A to be up on the first go frame, with no early press, and down on the
        // frame where picture 4 turns to 5, after six ticks. With A held from the beginning, turbo
        // is never set.
        if (!held_a) {
            if (ob.lightPrevious == 1)
                ob.turbo = !ob.earlyPress;
            if (ob.lightPrevious == 4 && ob.lightPicture == 5)
                ob.turbo = 0;
        }
        if (ticks > 20) {
            ob.lightState = 5;
            // The frame is kept along with the grant so that a replay can give the boost at the
            // same point.
            ob.turboGranted = ob.turbo;
            ob.turboFrame = levelFrameCount;
        }
        break;
    }
    case 5: {
        const int32_t ticks = static_cast<int32_t>(level_ticks("func_80264264"));
        // Moves up two pixels a tick: tick 21 gives 8, and tick 57 gives -64, which ends the
        // light.
        ob.lightSlide = static_cast<int16_t>(10 - (ticks * 120 - 2400) / 60);
        if (ob.lightSlide <= kLightOffSlide) {
            ob.lightState = 0;
            debug_print("turbo %d\n", ob.turbo);
        }
        break;
    }
    default:
        break;
    }
    // lightPicture counts from 1, so picture 1 is entry 0; adding the size less one keeps the
    // index from going negative.
    const uint8_t *picture = ob.lightPictures[(ob.lightPicture + START_LIGHT_PICTURES - 1) % START_LIGHT_PICTURES];
    if (levelKind == 128 || !picture || ob.lightState == 0)
        return p;
    p = begin_sprite_dl(p);
    *p++ = GfxCommand{0xFA000000, 0xFFFFFFFF};
    *p++ = GfxCommand{0xFC15162A, 0xFF2FFFFF};
    const int32_t x = 160 - kLightSize / 2;
    const int32_t y = kLightTop + ob.lightSlide;
    // Strips above the screen's top are left out (a rectangle has no
    // negative corner).
    for (int32_t strip = 0; strip < kLightSize / kLightStripRows; strip++) {
        // At a slide of -64 the top is -48, so strips 0 to 5 are skipped and strip 6 starts at row
        // 0.
        if (y + strip * kLightStripRows >= 0)
            p = light_strip(p, picture, strip, x, y + strip * kLightStripRows);
    }
    return end_sprite_dl(p);
}

void check_replay_turbo()
{
    // Tests for the exact frame, so this has to be called on every frame of a replay for the boost
    // not to be missed.
    if (ob.turbo && levelFrameCount == ob.turboFrame) {
        ob.turboGranted = 1;
        debug_print("Replay turbo ....\n");
    }
}

int32_t turbo_meter_state()
{
    return ob.lightState;
}

int32_t start_turbo_granted()
{
    // Stays set after the light has gone, until the next setup_objectives or objectives_reset.
    return ob.turboGranted;
}

void objectives_reset()
{
    ob = ObjectivesState{};
    // The HUD draws an icon for any value but SPRITE_NONE, and the best lap has to start above
    // real lap times, so these two are set after the clearing.
    ob.counterSprite = SPRITE_NONE;
    ob.bestLap = 0xFFFF;
    objectiveStart = 0;
}
