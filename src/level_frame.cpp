/*
 * Runs the level frame by frame: run_level_frame sends the display list that the previous call
 * built, flips frameParity, reads the pad, updates the world and builds the next list in the other
 * GfxFrame. A change of mode is asked for through loop_done or a fade, and a pending loop_done is
 * respected by the key handlers. Winning and losing travel as successRequest and cmo_hit_request,
 * which are raised during the frame and become levelWon or levelLost in settle_outcome at its end.
 * Texture loads are counted from begin_texture_loads on and must be settled by
 * finish_texture_loads before the list is sent.
 */
#include "src/level_effects.h"
#include "port/sdk/libc.h"
#include "src/level_frame.h"
#include "src/blur.h"
#include "src/setpiece.h"
#include "src/carrier.h"
#include "src/object254.h"

#include "src/beacons.h"
#include "port/host/window.h"
#include "src/sequences.h"
#include "port/host/engine.h"
#include "port/host/port.h"
#include "port/sdk/gu.h"
#include "port/host/port_regions.h"
#include "port/host/replay.h"
#include "src/animation.h"
#include "src/audio.h"
#include "src/boot.h"
#include "src/building_draw.h"
#include "src/buildings.h"
#include "src/controller.h"
#include "src/debug_print.h"
#include "src/digger.h"
#include "src/digger0.h"
#include "src/explosives.h"
#include "src/pickups.h"
#include "src/projectiles.h"
#include "src/ground.h"
#include "src/draw_passes.h"
#include "src/drawtext.h"
#include "src/fades.h"
#include "src/frontend/frontend.h"
#include "src/bonus_items.h"
#include "src/tazzo.h"
#include "src/outcome.h"
#include "src/ghostdigger.h"
#include "src/debris.h"
#include "src/effects.h"
#include "src/particles.h"
#include "src/hints.h"
#include "src/music.h"
#include "src/sound_player.h"
#include "src/spans.h"
#include "src/sprites.h"
#include "src/gfx_task.h"
#include "src/level_features.h"
#include "src/objectives.h"
#include "src/radar.h"
#include "src/target_markers.h"
#include "src/tokens.h"
#include "src/level_draw.h"
#include "src/level_world.h"
#include "src/load.h"
#include "src/chase_camera.h"
#include "src/collectables.h"
#include "src/stats_perm.h"
#include "src/master_switch.h"
#include "src/placeholder_data.h"
#include "src/sched.h"
#include "src/tracks.h"
#include "src/utils2.h"
#include "src/textures.h"
#include "src/texture_anims.h"
#include "src/texture_lists.h"
#include "src/water.h"
#include "src/recording.h"

#include <cstdio>
#include <cstring>

// One is built while the other is being drawn. After the flip in run_level_frame, frameParity is
// the index of the one being built.
GfxFrame gfxFrames[2];

uint8_t frameParity;
// The parity of the list sent just before the pause took effect; pause_and_unpause uses it to
// choose the frame on which play may resume.
uint8_t pausedParity;
// Equal to frameParity while running and to pausedParity while paused.
uint8_t drawParity;
uint8_t successRequest;
uint8_t cmo_hit_request;
uint8_t levelLostAtFrameEnd;
// Runs from 1.0 (near) to 1.5 (far). reset_level_frame_state leaves it alone, so the player's zoom
// outlives a mode reset; level_frame_reset puts 1.3 back.
float viewZoom = 1.3f;
// Set when C-up switches from the map view to play, so that the same held press does not go
// straight on to zoom in. Letting the button go clears it.
uint8_t zoomLatch;
// Distance along z from the carrier's present position, held by map_scroll between the two ends of
// the carrier's path.
int32_t mapScrollOffset;
int32_t mapScrollSpeed;
uint64_t frameTimeStamp;
int16_t frameJitter[3];
// Texture loads started since begin_texture_loads. finish_texture_loads waits for exactly this
// many messages, so it must match the loads really started.
int32_t nextdma;
// Those of the loads in nextdma that need no decoding afterwards.
int32_t no_palette_dmas;
int32_t modeStartTime;
// The length of each parity's list, stored when the list is closed and used when it is sent in the
// next frame.
int32_t gfxFrameCommands[2];

int32_t levelno;
uint32_t levelKind;
uint8_t currentDigger;

uint32_t shownPoints;
uint32_t levelPoints;
// 0 means that the time has not been taken yet; time_in_level fills it once.
uint32_t timeInLevel;
uint32_t levelStartTime;

ScoreNotices scoreNotices;
uint8_t carrierWarning;
uint8_t carrierWarningLast;

namespace {

constexpr uint64_t kPlayModes = MODE_PLAY | MODE_MAP_VIEW;
constexpr uint64_t kReplayModes = MODE_REPLAY | MODE_REPLAY_END;

// The submission: slot 3, swap, tag 1234, last argument 1.
constexpr int32_t kLevelSlot = 3;
constexpr int32_t kTagFrame = 1234;
// The level-cell test starts from this mode frame.
constexpr uint32_t kCellTestFrom = 6;

// Zoom: steps of 0.05 between 1.0 and 1.5.
constexpr double kZoomStep = 0.05;
constexpr float kZoomNear = 1.0f;
constexpr float kZoomFar = 1.5f;

// Map scroll: speed steps and limit, the window's slide.
constexpr int32_t kScrollStep = 100;
constexpr int32_t kScrollMax = 800;
constexpr int32_t kScrollBehind = 400;
constexpr int16_t kWindowSlide = 24;
constexpr int16_t kWindowSlideLimit = -231;
constexpr int16_t kWindowOffscreen = -256;
constexpr int16_t kWindowReturn = 32;
constexpr float kWindowShrink = 0.8f;
constexpr float kWindowSmallest = 0.1f;
constexpr uint32_t kWindowInputFlag = 0x20;

// Sounds the frame plays.
constexpr int32_t kSoundZoomIn = 221;
constexpr int32_t kSoundZoomOut = 220;
constexpr int32_t kSoundView = 223;
constexpr int32_t kSoundBack = 222;
constexpr int32_t kSoundConfirm = 30;
constexpr int32_t kSoundRefuse = 208;
constexpr int32_t kSoundPage = 29;
constexpr int32_t kSoundSuccess = 43;
constexpr int32_t kSoundWarningClose = 38;
constexpr int32_t kSoundWarningOff = 104;

// Texture loads the frame may await.
constexpr int32_t kTextureDmas = 144;

// Score notices: shown for 31 frames, placed by the camera's heading.
constexpr uint8_t kNoticeTimer = 30;

// Carrier warnings: thresholds (far, near) by level, default (12000, 6000).
struct WarningRow {
    int32_t level;
    int32_t far, near;
};
// Levels 9 and 14 are not listed, because their thresholds also depend on how far the carrier has
// come; update_carrier_distance handles them first.
constexpr WarningRow kWarningRows[] = {
    {12, 26000, 20000}, {13, 55000, 35000}, {15, 24000, 18000}, {16, 33000, 23000},
    {18, 36000, 28000}, {29, 22000, 14000}, {58, 36000, 30000},
};
constexpr int32_t kFarDefault = 12000;
constexpr int32_t kNearDefault = 6000;
constexpr int32_t kTooFarFromCarrier = 20000;

// Fill colours below the sky.
constexpr uint32_t kFillStone = 0xD55FD55F;
constexpr uint32_t kFillSea = 0x10511051;
constexpr uint32_t kFillDefault = 0x00010001;

// Display-list words.
constexpr uint32_t G_PIPESYNC = 0xE7000000;
constexpr uint32_t G_FULLSYNC = 0xE9000000;
constexpr uint32_t G_ENDDL = 0xB8000000;
constexpr uint32_t G_TILESYNC = 0xE8000000;
constexpr uint32_t G_CLEARGEOMETRY = 0xB6000000;
constexpr uint32_t G_SETGEOMETRY = 0xB7000000;
constexpr uint32_t G_PERSPNORM = 0xB4000000;
constexpr uint32_t G_CALL = 0x06000000;
constexpr uint32_t G_FILLCOLOR = 0xF7000000;
constexpr uint32_t G_COMBINE = 0xFC000000;
constexpr uint32_t G_DEPTHIMAGE = 0xFE000000;
constexpr uint32_t G_COLORIMAGE_320 = 0xFF10013F;
// The cycle type sits in the command's second word (kCycleFill or 0), so this name and the next
// share one first word.
constexpr uint32_t G_CYCLE_FILL = 0xBA001402;
constexpr uint32_t G_CYCLE_ONE = 0xBA001402;
constexpr uint32_t G_PERSP_OFF = 0xBA000602;
constexpr uint32_t G_MTX_LOAD_PROJECTION = 0x01030040;
constexpr uint32_t G_MTX_MUL_PROJECTION = 0x01010040;
constexpr uint32_t G_MTX_LOAD_MODELVIEW = 0x01020040;
constexpr uint32_t G_LOOKAT_X = 0x03840010;
constexpr uint32_t G_LOOKAT_Y = 0x03820010;
constexpr uint32_t G_VTX_8 = 0x04700080;
constexpr uint32_t G_TRI1 = 0xBF000000;
constexpr uint32_t kCycleFill = 0x300000;
constexpr uint32_t kDepthClear = 0xFFFCFFFC;
constexpr uint32_t kAllGeometry = 0xFFFFFFFF;
constexpr uint32_t kGeometryZ = 0x1;
constexpr uint32_t kGeometryBuildings = 0x102205;
constexpr uint32_t kGeometryLayers = 0x2205;
constexpr uint32_t kCombineLayersHigh = 0xFCFFFFFF & 0x00FFFFFF;
constexpr uint32_t kCombineLayersLow = 0xFFFE793C;
// Clip ratio words (offsets 0x04, 0x0C, 0x14, 0x1C of the clip block).
constexpr uint32_t kClipWords[4][2] = {{0xBC000404, 3}, {0xBC000C04, 3}, {0xBC001404, 0xFFFD}, {0xBC001C04, 0xFFFD}};

// The level-cell test's box: the six faces as twelve triangles.
constexpr uint8_t kBoxTriangles[12][3] = {{0, 1, 4}, {1, 4, 5}, {0, 3, 4}, {3, 4, 7}, {2, 3, 7}, {2, 6, 7},
                                          {1, 2, 5}, {2, 5, 6}, {4, 5, 6}, {4, 6, 7}, {0, 1, 2}, {0, 2, 3}};
// Two segment words, five set-up commands, twelve triangles and two closing commands fill the
// test's list exactly. Adding a command there means raising this.
constexpr int kCellTestCommands = 21;
constexpr uint32_t kCellTestSetupOffset = 0x10;

// The level frame's own state beyond the shared variables.
struct LevelFrameState {
    uint16_t perspNorm;        // what the last guPerspective left
    uint8_t replayWindowOnce;  // the replay modes' window was demanded
    SoundState *warningSound;  // the carrier warning's sound handle
};
LevelFrameState lf;

int held(uint16_t mask)
{
    return (padButtons & mask) != 0;
}

// With several buttons in the mask, it needs one of them down now and none of them down last time.
int pressed(uint16_t mask)
{
    return (padButtons & mask) && !(padButtonsLast & mask);
}

int kind1_level_done()
{
    return levelKind == 1 && is_level_done(levelno);
}

int carrier_or_setpiece()
{
    return level_has_carrier() || level_has_setpiece();
}

// The first request wins: loop_done stays at 0 until somebody asks, and later requests are
// dropped.
void request_mode(uint64_t mode)
{
    if (loop_done == 0)
        loop_done = mode;
}

// C-right alone asks for success. With C-up held as well it asks for failure, unless this is a
// finished level of kind 1; with Z held it also marks the statistics complete.
void outcome_keys()
{
    if (!bootFlags.c || !in_game_modes(kPlayModes) || !pressed(BUTTON_C_RIGHT))
        return;
    successRequest = 1;
    cmo_hit_request = 0;
    if (held(BUTTON_C_UP) && !kind1_level_done()) {
        successRequest = 0;
        cmo_hit_request = 1;
    } else if (held(BUTTON_Z)) {
        mark_level_statistics_complete();
    }
    // A finished level of kind 1 is left directly, by a pause and a fade to the level end.
    if (kind1_level_done() && successRequest) {
        pauseRequest = 1;
        fade_out_quick_to(MODE_LEVEL_END);
    }
}

// Shares out two extra tasks by parity, so each gets every other frame, and skips the mode's first
// frame. It runs before the flip: the cell test falls on parity 0, when gfxFrames[0] is the frame
// built last and holds the newest camera matrices.
void side_tasks()
{
    if (modeFrameCount == 0)
        return;
    if (frameParity == 1)
        render_vehicle_silhouette(currentDigger);
    else if (modeFrameCount >= kCellTestFrom)
        run_level_cell_test();
}

// Carries out the pause and unpause requests and swaps between play and map view with them.
// parity_before is the parity of the list just sent, so frameParity has already moved on.
void pause_and_unpause(uint8_t parity_before)
{
    if (!paused && pauseRequest) {
        paused = 1;
        pauseRequest = 0;
        unpauseRequest = 0;
        pausedParity = parity_before;
        if (in_game_modes(kPlayModes)) {
            if (!levelAwards.savePending)
                set_category_volume(0, 0);
            ramp_music_volume(0.5f);
            if (game_mode == MODE_PLAY && carrier_or_setpiece() && tazzo_shown_window() == 0) {
                request_mode(MODE_MAP_VIEW);
                // The view is about to jump, so the visible-cell search starts over: both lists
                // hold every cell until the delay of 10 has been counted down and a new pass has
                // finished.
                reset_visible_cells(10);
                mapScrollOffset = 0;
            }
        }
    } else if (paused && unpauseRequest && frameParity != pausedParity) {
        paused = 0;
        pauseRequest = 0;
        unpauseRequest = 0;
        if (in_game_modes(kPlayModes)) {
            if (levelFrameCount != 0) {
                debug_print("LOCKING KEYS!\n");
                bHoldOffLatch = 1;
            }
            set_mode_category_volumes(game_mode);
            ramp_music_volume(1.0f);
            if (game_mode == MODE_MAP_VIEW && carrier_or_setpiece()) {
                request_mode(MODE_PLAY);
                reset_visible_cells(10);
            }
            // Nothing has run unpaused yet, so the level's frame count starts again from 0.
            if (unpausedFrameCount == 0)
                levelFrameCount = 0;
        }
    }
    drawParity = paused ? pausedParity : frameParity;
}

// In play, C-up zooms in and C-down zooms out. A fresh C-down press at the far limit changes to
// the map view, and a fresh C-up press there changes back, on levels with a carrier or setpiece.
void zoom_and_view()
{
    if (!in_game_modes(kPlayModes))
        return;
    if (held(BUTTON_C_UP)) {
        if (game_mode == MODE_PLAY && viewZoom > kZoomNear && !zoomLatch) {
            if (pressed(BUTTON_C_UP))
                play_sound(effectsBank, kSoundZoomIn, nullptr);
            // The step is taken in double and then narrowed; a float step could leave different
            // last bits in viewZoom.
            viewZoom = static_cast<float>(static_cast<double>(viewZoom) - kZoomStep);
            if (viewZoom < kZoomNear)
                viewZoom = kZoomNear;
        } else if (pressed(BUTTON_C_UP) && game_mode == MODE_MAP_VIEW) {
            zoomLatch = 1;
            if (carrier_or_setpiece()) {
                reset_visible_cells(10);
                request_mode(MODE_PLAY);
                play_sound(effectsBank, kSoundView, nullptr);
            }
        }
    } else if (held(BUTTON_C_DOWN)) {
        if (game_mode == MODE_PLAY && viewZoom < kZoomFar) {
            if (pressed(BUTTON_C_DOWN))
                play_sound(effectsBank, kSoundZoomOut, nullptr);
            viewZoom = static_cast<float>(static_cast<double>(viewZoom) + kZoomStep);
            if (viewZoom > kZoomFar)
                viewZoom = kZoomFar;
        } else if (game_mode == MODE_MAP_VIEW || !pressed(BUTTON_C_DOWN)) {
            // Reached in the map view, or when the button is merely still held at the far limit.
            // Holding it while zooming out therefore does not tip over into the map view; that
            // takes a new press.
            zoomLatch = 0;
        } else if (carrier_or_setpiece()) {
            reset_visible_cells(10);
            request_mode(MODE_MAP_VIEW);
            mapScrollOffset = 0;
            play_sound(effectsBank, kSoundView, nullptr);
        }
    } else {
        zoomLatch = 0;
    }
}

// Brings window 0 back from map scrolling, one step a call. From x = -256 it takes nine calls to
// reach 32, where it stays, and from size 0.1 eleven calls to reach 1. Input is given back only at
// full size.
void slide_window0_back()
{
    TazzoWindow &window = tazzoWindows[0];
    window.x = static_cast<int16_t>((window.x < 0 ? window.x : 0) + kWindowReturn);
    float size = tazzoWindow0Size / kWindowShrink;
    tazzoWindow0Size = size > 1.0f ? 1.0f : size;
    if (tazzoWindow0Size == 1.0f)
        window.flags |= kWindowInputFlag;
}

// Scrolls the paused map with Z and R and moves window 0 out of the way meanwhile. When the
// conditions do not hold, the speed is dropped and the window slides back, so this has to run each
// frame.
void map_scroll()
{
    int scrolling = game_mode == MODE_MAP_VIEW && paused && tazzo_state() == 2 && level_has_carrier() &&
                    tazzo_shown_window() == 0;
    if (!scrolling) {
        mapScrollSpeed = 0;
        slide_window0_back();
        return;
    }
    int z = held(BUTTON_Z), r = held(BUTTON_R);
    if (z || r) {
        // The speed builds up by 100 a frame to 800 and falls to 0 on release. With both buttons
        // held the two moves below cancel out.
        mapScrollSpeed = mapScrollSpeed + kScrollStep > kScrollMax ? kScrollMax : mapScrollSpeed + kScrollStep;
        if (z)
            mapScrollOffset += mapScrollSpeed;
        if (r)
            mapScrollOffset -= mapScrollSpeed;
    } else {
        mapScrollSpeed = 0;
    }
    // The limits are relative to the carrier's present z. With a start at 1000, a path of 20000
    // and the carrier at 5000, the offset may run from 1000 - 400 - 5000 = -4400 to 1000 + 20000 -
    // 5000 = 16000.
    int32_t low = carrier_start_z() - kScrollBehind - carrier_z();
    int32_t high = carrier_start_z() + carrier_path_length() - carrier_z();
    if (mapScrollOffset < low)
        mapScrollOffset = low;
    if (mapScrollOffset > high)
        mapScrollOffset = high;
    if (z || r) {
        TazzoWindow &window = tazzoWindows[0];
        // From 32 the window moves 24 a call: the eleventh call reaches -232, past the limit, and
        // the next sets it to -256.
        window.x = window.x >= kWindowSlideLimit ? static_cast<int16_t>(window.x - kWindowSlide) : kWindowOffscreen;
        float size = tazzoWindow0Size * kWindowShrink;
        tazzoWindow0Size = size < kWindowSmallest ? kWindowSmallest : size;
        // Taken away while the window is shrunk or shrinking; slide_window0_back returns it.
        window.flags &= ~kWindowInputFlag;
    } else {
        slide_window0_back();
    }
}

// Leaves replays, level entries and cut scenes. A fade or a mode change already under way blocks
// it.
void b_button()
{
    if (!pressed(BUTTON_B) || areWeFading() || loop_done != 0)
        return;
    if (in_game_modes(kReplayModes)) {
        play_sound(effectsBank, kSoundBack, nullptr);
        loop_done = is_level_done(levelno) ? MODE_LEVEL_END : MODE_WORLD_MAP;
    } else if (in_game_modes(MODE_LEVEL_ENTRY | MODE_INTRO_C)) {
        // Level 50's entry can be left this way only when it was reached from the world map; level
        // 38's cut scene has the same rule below.
        if (levelno == 50 && previousGameMode != MODE_WORLD_MAP)
            return;
        play_sound(effectsBank, kSoundBack, nullptr);
        loop_done = MODE_WORLD_MAP;
    } else if (game_mode == MODE_CUT_SCENE) {
        if (levelno == 47 || levelno == 49)
            return;
        if (levelno == 38 && previousGameMode != MODE_WORLD_MAP)
            return;
        play_sound(effectsBank, kSoundBack, nullptr);
        loop_done = MODE_WORLD_MAP;
    }
}

void level_object254()
{
    if (!level_has_object254())
        return;
    // In the intro modes the object moves even while paused.
    if (!paused || in_game_modes(MODE_INTROS))
        update_object254();
    if (in_game_modes(MODE_INTROS)) {
        if (!areWeFading()) {
            // Once a mode change is pending the digger is left as it is, but the goal is still
            // checked.
            if (loop_done == 0)
                update_digger0();
            check_object254_goal();
        }
    } else {
        update_bonus_items();
    }
}

void carrier_and_setpiece()
{
    // Applies to level kinds with bit 0x01 or 0x80.
    if (level_has_carrier() && (levelKind & 0x81)) {
        if (!in_game_modes(MODE_INTROS))
            update_carrier();
        // The distance warnings start sounds and demand windows, so they are held back during a
        // pause, while another window demand is waiting, and once the level is decided.
        if (in_game_modes(kPlayModes) && !tazzo_demand_pending() && !paused && !levelWon && !levelLost)
            update_carrier_distance(nearest_target_ahead_of_carrier());
    }
    if (level_has_setpiece()) {
        if (!paused)
            update_setpiece();
        // Level 50's intro ends by itself from mode frame 51 on, as soon as the window state is 1.
        if (levelno == 50 && tazzo_state() == 1 && modeFrameCount >= 51 && in_game_modes(MODE_INTROS) && !areWeFading())
            fade_out_quick_to(MODE_LEVEL_START);
    }
}

// The world's step for an unpaused frame; a pause skips the whole of it, including the win check
// and the trigger timer.
void world_updates()
{
    if (paused)
        return;
    clear_collapse_shaking();
    buildingCounters.allTargetsDown = (uint8_t)all_targets_destroyed();
    check_level_won();
    ridePass = 1;
    update_riders(currentDigger);
    ground_explosives(currentDigger);
    ground_explosives2(currentDigger);
    update_camera_spline(levelno);
    if (!in_game_modes(MODE_INTROS))
        update_beacons();
    update_trigger_objects();
    if (in_game_modes(kPlayModes))
        update_token(chaseCamera.followed[0], chaseCamera.followed[1], chaseCamera.followed[2]);
    update_texture_animations();
    if (in_game_modes(kPlayModes) && levelKind == 1)
        update_score_notices();
    // Outside kind 1, a blur that is armed to end is released once the counter is 91 or more past
    // levelStartTime.
    if (levelKind != 1 && blur_end_armed() &&
        replay_read_counter(1, "func_802475D8") - levelStartTime >= 91) {
        set_blur_hold(0);
        end_blur();
    }
}

// Takes the level's time once, when it ends. Kind 1 ends by being won or lost; level 50 ends when
// its awards are completed while it is not yet marked done.
void time_in_level()
{
    uint32_t timer = replay_read_counter(1, "func_802475D8");
    int ended = (levelWon || levelLost) && levelKind == 1;
    int level50 = levelno == 50 && levelAwards.completed && !is_level_done(50);
    if ((ended || level50) && timeInLevel == 0) {
        timeInLevel = timer - levelStartTime;
        debug_print("TIME IN LEVEL=%d\n", timeInLevel);
    }
}

void zone_and_cuts()
{
    if (levelState.header)
        update_player_zone(levelState.header);
    // Set anew on every intro frame, so the delay cannot run out and both lists keep every cell
    // while the intro lasts.
    if (in_game_modes(MODE_INTROS))
        reset_visible_cells(2);
    // Compares the view that window 88 calls for with the one the camera still has. When they
    // differ the camera is about to cut, and the cells found for the old view would leave gaps.
    int view88 = tazzo_shown_window() == 88 && tazzo_state() != 8 && !chaseCamera.objectiveArea;
    if (view88 != camera_window88_view())
        reset_visible_cells(10);
}

// Debris and queued damage go on during a pause when a carrier level is lost or a save is pending.
// Explosives, projectiles and pickups stop in any pause.
void feature_updates()
{
    if (!paused || (level_has_carrier() && levelLost) || levelAwards.savePending) {
        update_debris();
        update_damage_queue();
        if (!paused) {
            update_explosives(currentDigger);
            update_explosives2(currentDigger);
            update_projectiles();
            update_pickups(currentDigger);
        }
    }
    if (levelKind == 1) {
        if (level_end_contact()) {
            if (is_level_done(levelno)) {
                if (!areWeFading()) {
                    successRequest = 1;
                    play_sound(effectsBank, kSoundSuccess, nullptr);
                    // In a replay the fade leads back into the replay mode rather than to the
                    // level end.
                    fade_out_quick_to(game_mode == MODE_REPLAY ? MODE_REPLAY : MODE_LEVEL_END);
                }
            } else {
                // Touching the level's end before the level is done counts as a failure.
                cmo_hit_request = 1;
            }
        }
    } else {
        if (game_mode == MODE_REPLAY)
            check_replay_turbo();
        if (in_game_modes(kPlayModes | MODE_LEVEL_START | MODE_KIND_TIMED))
            check_objectives();
    }
}

// Effects and particles are updated during a pause too. This runs ahead of build_level_dl, which
// calls the effect lists of the current parity.
void effect_updates()
{
    draw_effects();
    update_particles();
    if (!paused)
        update_collectables();
    record_camera_trail();
    update_progress_history(modeFrameCount);
    update_level_spans(levelno);
    update_bending_vertices();
    if (!paused)
        check_hint_triggers();
}

int kind_window()
{
    return levelKind == 1 ? 6 : 7;
}

// Opens the windows that time brings up. A demand is 0x8000 with the window's number in the low
// bits: 0x8040 asks for window 64 and 0x803F for window 63.
void window_demands()
{
    if (in_game_modes(MODE_INTROS)) {
        if (modeFrameCount == 150 && levelno != 50)
            set_tazzo_demand(0x8040);
        if (modeFrameCount == 10 && players[playerNumber & 3][PLAYER_GAME_STATE] == 0)
            set_tazzo_demand(0x803F);
    }
    // Due 161 retraces after the mode began; the unsigned subtraction holds across a wrap.
    // replayWindowOnce is set from then on even if the test below demands no window.
    if (in_game_modes(kReplayModes) && sched_retrace_count() - static_cast<uint32_t>(modeStartTime) >= 161) {
        lf.replayWindowOnce = 1;
        // A level number outside 0 to 59 reads as state 0 instead of indexing past the level
        // states.
        uint8_t state = levelno >= 0 && levelno < 60 ? players[playerNumber & 3][PLAYER_LEVEL_STATE + levelno] : 0;
        if (tazzo_state() == 1 && (state == 0 || state >= 6 || levelKind == 1))
            set_tazzo_demand(0x8000u | static_cast<uint32_t>(kind_window()));
    }
    if (game_mode == MODE_LEVEL_DONE && !areWeFading()) {
        // While the player's state reads 1 the fade waits until 301 retraces after the tune began.
        // In any other state it starts at once.
        if (audio_replay_state(seqPlayer, "func_802475D8") == 1) {
            if (sched_retrace_count() - level_tune_start_time() >= 301)
                fade_out_quick_to(MODE_LEVEL_END);
        } else {
            fade_out_quick_to(MODE_LEVEL_END);
        }
    }
}

// Turns pages between windows 95 and 107: R still steps on from 106 and Z still steps back from
// 96. A step past either end, or in window state 1 or 8, plays the refusal sound.
void window_browser()
{
    if (game_mode != MODE_BROWSER)
        return;
    int32_t current = tazzo_shown_window();
    int refused = tazzo_state() == 1 || tazzo_state() == 8;
    if (pressed(BUTTON_R)) {
        if (current > 106 || refused) {
            play_sound(effectsBank, kSoundRefuse, nullptr);
        } else {
            set_tazzo_demand(0x8000u | static_cast<uint32_t>(current + 1));
            play_sound(effectsBank, kSoundPage, nullptr);
        }
    } else if (pressed(BUTTON_Z)) {
        if (current <= 95 || refused) {
            play_sound(effectsBank, kSoundRefuse, nullptr);
        } else {
            set_tazzo_demand(0x8000u | static_cast<uint32_t>(current - 1));
            play_sound(effectsBank, kSoundPage, nullptr);
        }
    }
}

// Sends START and A to whatever the mode lets them do. Nothing happens during a fade, with a
// window queued, with a mode change or an outcome pending, or with the pause window (0) already
// up.
void start_or_a()
{
    int start = pressed(BUTTON_START);
    if (!(start || pressed(BUTTON_A)) || areWeFading() || tazzo_window_queued() || loop_done != 0 ||
        successRequest || cmo_hit_request || tazzo_shown_window() == 0)
        return;
    if (in_game_modes(MODE_INTROS)) {
        if (levelno == 50 && previousGameMode != MODE_WORLD_MAP)
            return;
        loop_done = MODE_LEVEL_START;
        play_sound(effectsBank, kSoundConfirm, nullptr);
    } else if (in_game_modes(kReplayModes)) {
        if (is_level_done(levelno) && levelKind != 1) {
            loop_done = MODE_LEVEL_END;
            play_sound(effectsBank, kSoundConfirm, nullptr);
        } else if (tazzo_state() == 1) {
            set_tazzo_demand(0x8000u | static_cast<uint32_t>(kind_window()));
        }
    } else if (in_game_modes(kPlayModes)) {
        // A alone does not pause; it takes START.
        if (start && !paused) {
            setup_pause_window(kind1_level_done());
            set_tazzo_demand(0x8000);
        }
    } else if (game_mode == MODE_CUT_SCENE) {
        if (sequence_allows_leaving())
            loop_done = MODE_SEQUENCE_LEAVE;
    } else if (game_mode == MODE_ATTRACT_DEMO) {
        if (attract_allows_leaving() || port_no_autostart()) {
            play_sound(effectsBank, kSoundConfirm, nullptr);
            set_category_volume(0, 0);
            set_category_volume(5, 0);
            fade_out_quick_to(MODE_PAK_START);
        }
    }
}

// Moves hudAlpha by 16 a frame, up while the HUD may show and down otherwise. A full rise takes 16
// frames, the last going from 240 to 255. In the replay modes the ceiling is 180, and a higher
// value drops to it at once.
GfxCommand *hud_fade(GfxCommand *p, GfxFrame *frame)
{
    int32_t shown = tazzo_shown_window();
    // No window shown is a negative number, so that test must come before the index into
    // tazzoWindows.
    int rising = in_game_modes(MODE_PLAY | kReplayModes) && !tazzo_window_queued() && turbo_meter_state() == 0 &&
                 (shown < 0 || !(tazzoWindows[shown % TAZZO_WINDOW_COUNT].flags & 0x1000000));
    if (rising) {
        int16_t limit = in_game_modes(kReplayModes) ? 180 : 255;
        int32_t alpha = hudAlpha + 16;
        hudAlpha = static_cast<int16_t>(hudAlpha > limit || alpha > limit ? limit : alpha);
    } else {
        int32_t alpha = hudAlpha - 16;
        hudAlpha = static_cast<int16_t>(alpha < 0 ? 0 : alpha);
        // run_level_frame leaves this mode's fade out of its usual place, so it is drawn here,
        // after the windows. The mode is not among the rising ones, so it does come this way every
        // frame.
        if (game_mode == MODE_ATTRACT_DEMO)
            p = draw_fade(frame, p);
    }
    return p;
}

// Turns the frame's requests into the outcome. Success outweighs failure if both were raised, and
// a decided level ignores later requests, but the requests are cleared in any case.
void settle_outcome()
{
    // Copied before the requests are settled, so it is still 0 at the end of the frame in which
    // the level is lost.
    levelLostAtFrameEnd = levelLost;
    if (!levelWon && !levelLost) {
        if (successRequest) {
            levelWon = 1;
            if (cmo_hit_request)
                debug_print("\n\a --- ASSERTION FAULT - %s - %s, line %d\n\n", "!cmo_hit_request", "hd", 1529);
        } else if (cmo_hit_request) {
            levelLost = 1;
        }
    }
    successRequest = 0;
    cmo_hit_request = 0;
}

// Closes the list and stores its length for the next frame's send. The length includes the two
// closing commands and may be at most TOPLEVEL_DL_SIZE - 1.
GfxCommand *end_list(GfxCommand *p, GfxFrame *frame)
{
    *p++ = GfxCommand{G_FULLSYNC, 0};
    *p++ = GfxCommand{G_ENDDL, 0};
    int32_t length = static_cast<int32_t>(p - frame->list);
    if (length >= TOPLEVEL_DL_SIZE) {
        debug_print("\n\a --- ASSERTION FAULT - %s - %s, line %d\n\n", "*length<TOPLEVEL_DL_SIZE", "hd", 3665);
        port_fatal("level frame: the top-level display list of mode %016llX, level %d has %d commands, more than "
                   "its %d\n",
                   static_cast<unsigned long long>(game_mode), levelno, length, TOPLEVEL_DL_SIZE - 1);
    }
    gfxFrameCommands[frameParity] = length;
    return p;
}

// Fill mode writes two 16-bit pixels at a time, so each colour is the same 16-bit value twice.
uint32_t fill_colour(int32_t level)
{
    switch (level) {
    case 13:
    case 14:
    case 16:
    case 52:
        return kFillStone;
    case 15:
        return kFillSea;
    default:
        return kFillDefault;
    }
}

GfxCommand *call_list(GfxCommand *p, const GfxCommand *list)
{
    *p++ = GfxCommand{G_CALL, gfx_host_address(list)};
    return p;
}

// Clears all flags before setting the wanted ones, so nothing left by the previous drawer carries
// over.
GfxCommand *clear_set_geometry(GfxCommand *p, uint32_t set)
{
    *p++ = GfxCommand{G_CLEARGEOMETRY, kAllGeometry};
    *p++ = GfxCommand{G_SETGEOMETRY, set};
    return p;
}

// The building list at a segment-2 offset, drawn with the buildings' modes.
GfxCommand *buildings_call(GfxCommand *p, uint32_t offset)
{
    p = clear_set_geometry(p, kGeometryBuildings);
    *p++ = GfxCommand{G_CALL, seg2_address(offset)};
    *p++ = GfxCommand{G_PIPESYNC, 0};
    return p;
}

// A level without layer buffers (its layer mode gives none) calls only its
// static list: a call of no list would be no address.
GfxCommand *layer_pair(GfxCommand *p, int layer)
{
    if (levelLayerLists[frameParity][layer])
        p = call_list(p, levelLayerLists[frameParity][layer]);
    return call_list(p, level_static_layer_list(layer));
}

// Queues text and returns the cursor as it came. The commands appear when flush_text_3d runs.
GfxCommand *points_texts(GfxCommand *p)
{
    if (levelKind != 1 || !in_game_modes(MODE_PLAY | MODE_LEVEL_DONE | MODE_MAP_VIEW | MODE_OUTCOME | MODE_KIND_TIMED))
        return p;
    char text[16];
    game::snprintf(text, sizeof text, "$%u", shownPoints);
    draw_text(nullptr, text, 0, 1, 0, 280, 18, 20, 20, 0, 255, 255, 255, static_cast<uint8_t>(hudAlpha));
    if (scoreNotices.shownValue != 0 && !paused) {
        game::snprintf(text, sizeof text, "$%d", scoreNotices.shownValue);
        draw_text(nullptr, text, 0, 1, 0, scoreNotices.shownX, scoreNotices.shownY, 35, 35,
                  scoreNotices.shownLeftAligned, 255, 255, 255, scoreNotices.shownAlpha);
    }
    return p;
}

// A caption in white, left to right at (x, y).
void caption(const char *text, int32_t x, int32_t y, int32_t size)
{
    draw_text(nullptr, text, 0, 1, 0, x, y, size, size, 1, 255, 255, 255, 255);
}

// Blinks the captions by the retrace count: PRESS START shows for 29 of every 50 retraces, the
// others for 24 of every 40.
void caption_texts()
{
    if (loop_done != 0 || areWeFading())
        return;
    uint32_t r = sched_retrace_count();
    constexpr uint64_t kNoCaption = MODE_PLAY | MODE_LEVEL_DONE | MODE_MAP_VIEW | MODE_OUTCOME | MODE_LEVEL_START |
                                    MODE_KIND_TIMED | MODE_CUT_SCENE | MODE_BROWSER;
    if (r % 50 >= 21 && tazzo_state() == 1 && !in_game_modes(kNoCaption) && levelno != 47) {
        int allowed = 1;
        // Not in demo 0, freely in demo 1, and in later demos only in attract state 3.
        if (game_mode == MODE_ATTRACT_DEMO)
            allowed = demoIndex != 0 && (demoIndex == 1 || attract_state() == 3);
        if (in_game_modes(MODE_INTROS))
            allowed = players[playerNumber & 3][PLAYER_GAME_STATE] != 0;
        if (allowed)
            caption("PRESS START", 92, 196, 26);
    }
    if (r % 40 < 16)
        return;
    if (paused) {
        if (game_mode == MODE_BROWSER && tazzo_state() == 2)
            caption("USE Z/R TO TURN PAGES", 24, 20, 15);
        else if (game_mode == MODE_MAP_VIEW && tazzo_shown_window() == 0 && tazzo_state() == 2 &&
                 level_has_carrier() && !held(BUTTON_Z) && !held(BUTTON_R))
            caption("USE Z/R TO MOVE MAP", 24, 20, 15);
    } else if (game_mode == MODE_MAP_VIEW) {
        caption(level_has_setpiece() ? "SHUTTLE VIEW" : "MISSILE VIEW", 24, 20, 15);
    }
}

// Runs the success and failure stages, then moves on from play, map view or replay once an outcome
// is known. Requests raised this frame count as well, so the mode change need not wait for
// settle_outcome.
GfxCommand *outcome_stages(GfxCommand *p, GfxFrame *frame)
{
    if (!carrier_or_setpiece())
        return p;
    if (in_game_modes(kPlayModes | MODE_OUTCOME | MODE_CUT_SCENE)) {
        p = handle_level_success(p, frame);
        p = handle_level_failure(p, frame);
    }
    if (in_game_modes(kPlayModes | MODE_OUTCOME | MODE_CUT_SCENE | kReplayModes) &&
        (levelWon || levelLost || successRequest || cmo_hit_request) && in_game_modes(MODE_PLAY | MODE_REPLAY | MODE_MAP_VIEW)) {
        reset_visible_cells(50);
        request_mode(game_mode == MODE_REPLAY ? MODE_REPLAY_END : MODE_OUTCOME);
    }
    return p;
}

} // namespace

// The segment's number goes into the command's offset field times 4: segment 2 gives 0xBC000806.
GfxCommand *segment_word(GfxCommand *p, int segment, uint64_t address)
{
    *p++ = GfxCommand{0xBC000006u | static_cast<uint32_t>(segment * 4) << 8, address};
    return p;
}

// Corners are in quarter pixels and the lower right one is included: (0, 0) to (319, 239) gives
// 0xF64FC3BC and 0.
GfxCommand *fill_rectangle(GfxCommand *p, uint32_t ulx, uint32_t uly, uint32_t lrx, uint32_t lry)
{
    *p++ = GfxCommand{0xF6000000u | (lrx * 4) << 12 | lry * 4, (ulx * 4) << 12 | uly * 4};
    return p;
}

int32_t replay_window_shown()
{
    return lf.replayWindowOnce;
}

int32_t level_has_carrier()
{
    return levelState.carrierPresent;
}

int32_t level_has_setpiece()
{
    return levelState.setpiecePresent;
}

int32_t level_has_object254()
{
    return levelState.object254Present;
}

int in_game_modes(uint64_t modes)
{
    return (game_mode & modes) != 0;
}

// The list carries the program's own pointer, so what it points at must stay in place until the
// list has been drawn.
uint64_t gfx_host_address(const void *p)
{
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p));
}

// Takes the same GFX_FRAME offsets as gfx_frame_at. That one gives the place to write in a given
// frame; this one gives the address for a list whose head has set segment 2 to that frame.
uint64_t seg2_address(uint32_t offset)
{
    return gfx_host_address(port_regions.segment2 + offset);
}

uint8_t *gfx_frame_at(GfxFrame *frame, uint32_t offset)
{
    return reinterpret_cast<uint8_t *>(frame) + offset;
}

// Clears what belongs to one run of a mode and starts the mode's clock. The zoom, the level
// number, the points and the stored list lengths are kept.
void reset_level_frame_state()
{
    frameParity = 0;
    pausedParity = 0;
    drawParity = 0;
    successRequest = 0;
    cmo_hit_request = 0;
    levelLostAtFrameEnd = 0;
    zoomLatch = 0;
    mapScrollOffset = 0;
    mapScrollSpeed = 0;
    frameTimeStamp = 0;
    game::bzero(frameJitter, sizeof frameJitter);
    nextdma = 0;
    no_palette_dmas = 0;
    modeStartTime = static_cast<int32_t>(sched_retrace_count());
    shownPoints = 0;
    scoreNotices = ScoreNotices{};
    carrierWarning = 0;
    carrierWarningLast = 0;
    lf.replayWindowOnce = 0;
}

void level_frame_reset()
{
    reset_level_frame_state();
    // Has to follow the call above, which sets this to the present retrace count.
    modeStartTime = 0;
    viewZoom = 1.3f;
    gfxFrameCommands[0] = 0;
    gfxFrameCommands[1] = 0;
    levelno = 0;
    levelKind = 0;
    currentDigger = 0;
    levelPoints = 0;
    timeInLevel = 0;
    levelStartTime = 0;
    lf = LevelFrameState{};
}

GfxCommand *clear_colour_image(GfxCommand *p, int parity, uint32_t fill)
{
    *p++ = {G_PIPESYNC, 0};
    *p++ = {G_CYCLE_FILL, kCycleFill};
    *p++ = {G_COLORIMAGE_320, gfx_host_address(frameBuffers[parity])};
    *p++ = {G_FILLCOLOR, fill};
    *p++ = {0xF64FC3BC, 0};
    return p;
}

// Does not check the length as end_list does, so the caller must leave room for the two closing
// commands.
void close_frame_list(int parity, GfxCommand *cursor)
{
    *cursor++ = {G_FULLSYNC, 0};
    *cursor++ = {G_ENDDL, 0};
    gfxFrameCommands[parity] = static_cast<int32_t>(cursor - gfxFrames[parity].list);
}

// Needs the length that close_frame_list stored. The flip comes after the send, so the next list
// is built in the other frame.
void submit_frame_list(int32_t slot, int32_t no_flush)
{
    send_gfx_task(gfxFrames[frameParity].list, gfxFrameCommands[frameParity], slot, 1, kTagFrame, no_flush);
    frameParity ^= 1;
}

void begin_texture_loads()
{
    nextdma = 0;
    no_palette_dmas = 0;
    reset_texture_decode_queue();
}

// Blocks until each counted load has sent its message, then decodes the textures that need it.
// Counting a load that was not started would leave it waiting for good.
void finish_texture_loads()
{
    for (int32_t i = 0; i < nextdma; i++) {
        OSMesg message;
        osRecvMesg(&textureDmaMessageQ, &message, MESG_BLOCK);
    }
    if (textureDmaMessageQ.validCount != 0)
        debug_print("\n\a --- ASSERTION FAULT - %s - %s, line %d\n\n", "MQ_IS_EMPTY(&textureDmaMessageQ)", "hd", 1509);
    // With 12 loads, 3 of them counted in no_palette_dmas, 9 textures are decoded.
    int32_t decodes = nextdma - no_palette_dmas;
    if (decodes >= kTextureDmas) {
        debug_print("\n\a --- ASSERTION FAULT - %s - %s, line %d\n\n", "nextdma-no_palette_dmas<NUM_TEXTURE_DMAS", "hd",
                    1510);
        decodes = kTextureDmas;
    }
    for (int32_t i = 0; i < decodes; i++)
        decode_queued_texture();
}

// Builds a small list that draws one cell range's box with the camera of frame 0. The list holds
// only the address of the vertices, so cull_level_cells can fill in the box afterwards.
void run_level_cell_test()
{
    alignas(16) static GfxCommand list[kCellTestCommands];
    alignas(16) static uint8_t vertices[128];
    GfxFrame *frame = &gfxFrames[0];
    game::bzero(vertices, sizeof vertices);
    GfxCommand *p = list;
    p = segment_word(p, 0, 0);
    p = segment_word(p, 1, gfx_host_address(level_data_address()));
    *p++ = GfxCommand{G_CALL, gfx_host_address(port_regions.setup10)};
    (void)kCellTestSetupOffset;
    *p++ = GfxCommand{G_MTX_LOAD_PROJECTION, gfx_host_address(gfx_frame_at(frame, GFX_FRAME_PROJECTION))};
    *p++ = GfxCommand{G_PERSPNORM, lf.perspNorm};
    *p++ = GfxCommand{G_MTX_LOAD_MODELVIEW, gfx_host_address(gfx_frame_at(frame, GFX_FRAME_VISIBILITY))};
    *p++ = GfxCommand{G_VTX_8, gfx_host_address(vertices)};
    for (const auto &t : kBoxTriangles)
        *p++ = GfxCommand{G_TRI1, static_cast<uint32_t>(t[0] * 10) << 16 | static_cast<uint32_t>(t[1] * 10) << 8 |
                                   static_cast<uint32_t>(t[2] * 10)};
    *p++ = GfxCommand{G_TILESYNC, 0};
    *p++ = GfxCommand{G_ENDDL, 0};
    // The list and both matrices were written through the data cache; the graphics task reads
    // memory, so they are written back before it can start.
    osWritebackDCache(list, sizeof list);
    osWritebackDCache(gfx_frame_at(frame, GFX_FRAME_PROJECTION), 64);
    osWritebackDCache(gfx_frame_at(frame, GFX_FRAME_VISIBILITY), 64);
    cull_level_cells(levelState.header, list, vertices, static_cast<int32_t>(sizeof list));
}

// Sorts the distance into 0 (far), 1 (warning) or 2 (close). With the default thresholds 12000 is
// 0, 11999 and 6000 are 1, and 5999 is 2. Sounds and tunes follow changes of state; windows are
// demanded for as long as the state lasts.
void update_carrier_distance(int32_t distance)
{
    int32_t far = kFarDefault, near = kNearDefault;
    int32_t z = carrier_z();
    if (levelno == 9) {
        far = z >= 100321 ? 36000 : 12000;
        near = z >= 100321 ? 18000 : 6000;
    } else if (levelno == 14) {
        far = z > 177600 ? 25000 : z >= 80001 ? 22000 : 14000;
        near = z > 177600 ? 20000 : z >= 80001 ? 17500 : 8000;
    } else {
        for (const WarningRow &row : kWarningRows) {
            if (row.level == levelno) {
                far = row.far;
                near = row.near;
            }
        }
    }
    uint8_t state = distance >= far ? 0 : distance < near ? 2 : 1;
    carrierWarningLast = carrierWarning;
    carrierWarning = state;
    uint8_t last = carrierWarningLast;
    if (state != last) {
        if (last == 0 && distance_2d(chaseCamera.followed[0], chaseCamera.followed[2], carrier_x(), carrier_z()) >
                             kTooFarFromCarrier) {
            show_hint_panel(1, 1, 7, 108);
            debug_print("TOO FAR AWAY FROM CMO\n");
        }
        if (state == 0) {
            stop_sound(lf.warningSound);
            // With a level of kind 0x80 whose targets are all destroyed, the tune is left as it is
            // instead of being popped.
            if (levelKind == 0x80 && all_targets_destroyed()) {
                debug_print("WILL THIS FIX IT!!?\n");
            } else {
                debug_print("popTuneImmediate();\n");
                popTuneImmediate();
            }
            if (last == 2)
                play_sound(effectsBank, kSoundWarningOff, nullptr);
        } else if (state == 2) {
            // The tune is pushed only on leaving state 0 and popped on coming back to it, so
            // moving between 1 and 2 does not stack it twice.
            if (last == 0)
                push_level_tune();
            play_sound(effectsBank, kSoundWarningClose, &lf.warningSound);
        } else {
            if (last == 0)
                push_level_tune();
            stop_sound(lf.warningSound);
        }
    }
    int32_t shown = tazzo_shown_window();
    if (state == 2) {
        if (shown != 2)
            set_tazzo_demand(0x8002);
    } else if (state == 1) {
        // The level's hint 73 has first claim; window 3 is demanded only when it is not taken.
        if (!demand_level_hint(73) && shown != 3)
            set_tazzo_demand(0x8003);
    } else if ((tazzo_state() == 2 || tazzo_state() == 4) && !tazzo_demand_pending() &&
               (shown == 2 || shown == 3 || shown == 73)) {
        // Sent only when a warning window or hint 73 is up, so other windows are left alone.
        set_tazzo_demand(0x4000);
    }
}

void update_score_notices()
{
    ScoreNotices &n = scoreNotices;
    if (n.pending != 0) {
        // One slot stays empty, so that read == write can mean an empty ring. The second test is
        // the same check across the end of the array. A value that finds the ring full is dropped.
        int full = n.write + 1 == n.read || (n.write == SCORE_NOTICE_RING - 1 && n.read == 0);
        if (!full) {
            ScoreNotice &e = n.ring[n.write];
            e.value = n.pending;
            e.timer = kNoticeTimer;
            // Splits the 12-bit heading into quarters centred on 0, 0x400, 0x800 and 0xC00, and
            // puts the notice in a different corner for each. The first quarter spans the wrap, so
            // 0xF00 and 0x100 both fall in it.
            uint32_t h = static_cast<uint16_t>(chaseCamera.heading) & 0xFFF;
            if (h < 0x200 || h >= 0xE00) {
                e.x = 30;
                e.y = levelKind == 8 ? 60 : 30;
                e.leftAligned = 1;
            } else if (h < 0x600) {
                e.x = 30;
                e.y = 160;
                e.leftAligned = 1;
            } else if (h < 0xA00) {
                e.x = 250;
                e.y = 160;
                e.leftAligned = 0;
            } else {
                e.x = 250;
                e.y = 37;
                e.leftAligned = 0;
            }
            n.write = static_cast<uint8_t>((n.write + 1) % SCORE_NOTICE_RING);
        }
        n.pending = 0;
    }
    if (n.read == n.write) {
        n.shownValue = 0;
    } else {
        ScoreNotice &e = n.ring[n.read];
        n.shownValue = e.value;
        n.shownX = e.x;
        n.shownY = e.y;
        n.shownLeftAligned = e.leftAligned;
        float t = static_cast<float>(e.timer);
        // Fades in and out around timer 15: 30 gives 0, 23 gives 119, 15 gives 255 and 0 gives 0.
        float alpha = e.timer >= 16 ? (t - 15.0f) / -15.0f * 255.0f + 255.0f : t / 15.0f * 255.0f;
        n.shownAlpha = static_cast<uint8_t>(engine_trunc_f2i(alpha));
        // The entry is still shown at timer 0 and released afterwards; the next one in the ring
        // follows in the next frame.
        if (e.timer == 0)
            n.read = static_cast<uint8_t>((n.read + 1) % SCORE_NOTICE_RING);
        else
            e.timer--;
    }
    // Closes a tenth of the gap plus 10 a frame: from 100 towards 1100 the next value is 210. If
    // levelPoints has dropped, the unsigned gap becomes huge and the shown value snaps to it.
    uint32_t step = shownPoints + (levelPoints - shownPoints) / 10 + 10;
    shownPoints = levelPoints < step ? levelPoints : step;
}

// The level's layer lists and the always list at + 0x10DA0, drawn from the
// level image; a frame with no level image set up has bare ends.
void draw_level_layers(GfxFrame *frame)
{
    GfxCommand *always = reinterpret_cast<GfxCommand *>(gfx_frame_at(frame, GFX_FRAME_LEVEL_LAYERS));
    GfxCommand **lists = levelLayerLists[frameParity];
    if (levelState.header) {
        draw_level(lists[0], lists[1], lists[2], lists[3], always);
        return;
    }
    // build_level_dl calls these lists regardless, so each must at least end, or the commands of
    // an earlier frame would run.
    for (int layer = 0; layer < LEVEL_LAYERS; layer++) {
        if (lists[layer])
            *lists[layer] = GfxCommand{G_ENDDL, 0};
    }
    *always = GfxCommand{G_ENDDL, 0};
}

GfxCommand *draw_nothing(GfxCommand *cursor, GfxFrame *frame, int32_t *length)
{
    (void)frame;
    *length = 0;
    return cursor;
}

// Writes the frame's matrices and top-level list, back to front in the order the layers must cover
// each other. Matrices may be written after the commands that load them, since the list is not
// sent before the next call of run_level_frame.
GfxCommand *build_level_dl(GfxFrame *frame, int32_t *length)
{
    GfxCommand *p = frame->list;
    int parity = frameParity;

    // Head: segments, set-up lists, depth clear.
    p = segment_word(p, 0, 0);
    // Must come before the first segment-2 address in the list, as those are offsets into this
    // frame.
    p = segment_word(p, 2, gfx_host_address(frame));
    p = segment_word(p, 1, gfx_host_address(level_data_address()));
    *p++ = GfxCommand{G_CALL, gfx_host_address(port_regions.setup60)};
    *p++ = GfxCommand{G_CALL, gfx_host_address(port_regions.setup10)};
    *p++ = GfxCommand{G_PIPESYNC, 0};
    *p++ = GfxCommand{G_CYCLE_FILL, kCycleFill};
    *p++ = GfxCommand{G_CLEARGEOMETRY, kGeometryZ};
    *p++ = GfxCommand{G_DEPTHIMAGE, gfx_host_address(depthBuffer)};
    *p++ = GfxCommand{G_COLORIMAGE_320, gfx_host_address(depthBuffer)};
    *p++ = GfxCommand{G_FILLCOLOR, kDepthClear};
    // The depth buffer is bound as the colour image for this fill. The real frame buffer has to be
    // bound before anything visible is drawn.
    p = fill_rectangle(p, 0, 0, 319, 239);

    // Matrices.
    guTranslate(reinterpret_cast<Mtx *>(gfx_frame_at(frame, GFX_FRAME_IDENTITY)), 0.0f, 0.0f, 0.0f);
    // Screen orthographics: y runs down the screen (bottom 239, top 0).
    guOrtho(reinterpret_cast<Mtx *>(gfx_frame_at(frame, GFX_FRAME_ORTHO)), 0.0f, 319.0f, 239.0f, 0.0f, -20000.0f,
            20000.0f, 1.0f);
    // Four units to a screen pixel each way, for drawing placed in quarter pixels.
    guOrtho(reinterpret_cast<Mtx *>(gfx_frame_at(frame, GFX_FRAME_ORTHO_LARGE)), 0.0f, 1279.0f, 959.0f, 0.0f,
            -20000.0f, 20000.0f, 1.0f);
    // Run before the sky, which takes its yaw and pitch from chaseCamera. The visibility matrix
    // written here is what run_level_cell_test uses.
    update_chase_camera(reinterpret_cast<Mtx *>(gfx_frame_at(frame, GFX_FRAME_CAMERA)),
                        reinterpret_cast<LookAt *>(gfx_frame_at(frame, GFX_FRAME_LOOKAT)),
                        reinterpret_cast<Mtx *>(gfx_frame_at(frame, GFX_FRAME_VISIBILITY)));

    *p++ = GfxCommand{G_COLORIMAGE_320, gfx_host_address(frameBuffers[parity])};

    // Sky, and the level's colour below it.
    int32_t rows = 0;
    p = draw_sky_backdrop(p, frame, levelno, chaseCamera.skyYaw, chaseCamera.skyPitch, &rows);
    *p++ = GfxCommand{G_PIPESYNC, 0};
    *p++ = GfxCommand{G_CYCLE_FILL, kCycleFill};
    *p++ = GfxCommand{G_FILLCOLOR, fill_colour(levelno)};
    *p++ = GfxCommand{G_PIPESYNC, 0};
    // Starts on the sky's last row, so no gap can show between them: 100 rows start the fill at
    // 99, and 0 or 1 rows start it at 0.
    p = fill_rectangle(p, 0, static_cast<uint32_t>((rows > 1 ? rows : 1) - 1), 319, 239);

    // Camera.
    *p++ = GfxCommand{G_PIPESYNC, 0};
    *p++ = GfxCommand{G_LOOKAT_X, seg2_address(GFX_FRAME_LOOKAT)};
    *p++ = GfxCommand{G_LOOKAT_Y, seg2_address(GFX_FRAME_LOOKAT + 0x10)};
    *p++ = GfxCommand{G_MTX_LOAD_PROJECTION, seg2_address(GFX_FRAME_PROJECTION)};
    *p++ = GfxCommand{G_MTX_MUL_PROJECTION, seg2_address(GFX_FRAME_CAMERA)};
    *p++ = GfxCommand{G_MTX_LOAD_MODELVIEW, seg2_address(GFX_FRAME_IDENTITY)};
    *p++ = GfxCommand{G_PERSPNORM, lf.perspNorm};
    float far_plane = in_game_modes(kReplayModes) ? 20000.0f : 10000.0f;
    guPerspective(reinterpret_cast<Mtx *>(gfx_frame_at(frame, GFX_FRAME_PROJECTION)), &lf.perspNorm,
                  level_field_of_view(), 4.0f / 3.0f, 10.0f, far_plane, 1.0f);
    *p++ = GfxCommand{G_PERSP_OFF, 0};
    for (const auto &word : kClipWords)
        *p++ = GfxCommand{word[0], word[1]};

    p = draw_water(p, parity, 0);

    // Layers 1 and 2, the buildings, the level's layer lists.
    p = segment_word(p, 8, gfx_host_address(level_segment8_address()));
    *p++ = GfxCommand{G_CLEARGEOMETRY, kAllGeometry};
    // Layer 0 is drawn with every geometry flag clear, depth included; the layers after it have
    // the depth flag set.
    p = layer_pair(p, 0);
    p = clear_set_geometry(p, kGeometryZ);
    p = layer_pair(p, 1);
    // The C and D building lists are left out once the level is won or lost.
    if (!levelWon && !levelLost)
        p = buildings_call(p, GFX_FRAME_BUILDINGS_C);
    p = segment_word(p, 10, gfx_host_address(bending_floor_data(parity)));
    *p++ = GfxCommand{G_PIPESYNC, 0};
    *p++ = GfxCommand{G_SETGEOMETRY, kGeometryLayers};
    *p++ = GfxCommand{G_CYCLE_ONE, 0};
    *p++ = GfxCommand{G_COMBINE | kCombineLayersHigh, kCombineLayersLow};
    *p++ = GfxCommand{G_CALL, seg2_address(GFX_FRAME_LEVEL_LAYERS)};

    if (!in_game_modes(kReplayModes))
        p = draw_track_marks(p, parity);
    update_lost_vehicle_spin();
    p = draw_shadow_quads(p, frame, 0);
    p = draw_building_shadows(p, frame);
    if (!paused && levelKind != 0x40 && !in_game_modes(kReplayModes) && !landing_skip_flag())
        p = draw_blur(p, frame, parity);
    p = buildings_call(p, GFX_FRAME_BUILDINGS_A);
    p = draw_collectables(p, frame, parity);
    p = draw_shadow_quads(p, frame, 1);
    if (level_has_object254())
        p = draw_object254_quad(p, frame);
    p = draw_beacons(p);
    p = draw_trigger_objects(p);
    p = draw_explosives(p, frame);
    p = draw_explosives2(p, frame);
    p = draw_projectiles(p, frame);
    p = draw_pickups(p);
    p = call_list(p, effects_list(parity, 0));
    p = draw_particles(p, parity);
    // The placed models are hidden while a sequence runs in the attract demo.
    int models = !(game_mode == MODE_ATTRACT_DEMO && sequenceState.active);
    if (models)
        p = draw_placed_models(p, 0);
    p = draw_token(p, frame);
    // The drawers above leave their own geometry flags behind, so the flags are set afresh before
    // the level's layers.
    p = clear_set_geometry(p, kGeometryZ);
    p = layer_pair(p, 2);
    if (models)
        p = draw_placed_models(p, 1);
    p = clear_set_geometry(p, kGeometryZ);
    p = layer_pair(p, 3);
    p = buildings_call(p, GFX_FRAME_BUILDINGS_B);
    if (!levelWon && !levelLost)
        p = buildings_call(p, GFX_FRAME_BUILDINGS_D);
    if (models)
        p = draw_placed_models(p, 2);
    p = draw_ghost(p, frame);
    if (in_game_modes(MODE_INTROS | MODE_PLAY | MODE_MAP_VIEW | MODE_LEVEL_START | MODE_CUT_SCENE | MODE_BROWSER))
        p = draw_scatter_quads(p, parity);
    p = draw_water(p, parity, 1);
    p = draw_shadow_quads(p, frame, 2);
    if (level_has_object254())
        p = draw_bonus_items(p, frame);
    p = call_list(p, effects_list(parity, 1));
    if (level_has_carrier())
        p = draw_shock_rings(p, parity);

    // HUD.
    if (in_game_modes(kPlayModes))
        p = draw_overlay_a(p, frame, frameParity, currentDigger);
    if (in_game_modes(MODE_PLAY | MODE_LEVEL_DONE | MODE_MAP_VIEW | MODE_LEVEL_START | MODE_KIND_TIMED | MODE_BROWSER))
        p = draw_hint_panel(p, frame, parity);
    if (game_mode == MODE_MAP_VIEW && level_has_carrier())
        p = draw_offscreen_arrow(p, frame, parity, playerX, playerY, playerZ);
    // Text queued from here on is written by the flush at the end, which puts it over the scene
    // and the HUD drawn before it.
    reset_text_list();
    if (in_game_modes(kPlayModes)) {
        p = draw_overlay_b(p, frame, frameParity, currentDigger);
        p = draw_overlay_c(p, frame, frameParity, currentDigger);
        p = draw_flash_overlay(p, currentDigger);
    }
    p = points_texts(p);
    if (in_game_modes(MODE_PLAY | MODE_MAP_VIEW | MODE_BROWSER) && (!(levelKind & 0x81) || carrier_or_setpiece())) {
        int32_t shown = tazzo_shown_window();
        p = draw_target_brackets(p, frame, game_mode == MODE_MAP_VIEW || shown == 73 || shown == 77);
    }
    caption_texts();
    if ((in_game_modes(kReplayModes) || levelno == 38) && tazzo_state() == 1 && !areWeFading()) {
        int corner = in_game_modes(kReplayModes) && levelKind != 1;
        p = draw_replay_indicator(p, corner ? 264 : 24, 18);
    }
    if (in_game_modes(kPlayModes) && chaseCamera.objectiveArea)
        p = draw_area_indicator(p, 264, 190);
    if (in_game_modes(kPlayModes) && levelKind == 1 && !paused)
        check_level_awards();
    if (game_mode == MODE_PLAY && level_has_carrier())
        p = draw_target_arrow(p, frame, parity, playerX, playerZ, carrier_x(), carrier_z());
    if (game_mode == MODE_PLAY && (levelKind & 0x81) && (levelno != 50 || is_level_done(50)))
        p = draw_radar(p, frame, parity, playerX, playerZ, carrier_x(), carrier_z());
    p = outcome_stages(p, frame);
    // Text queued later has to wait for the second flush in run_level_frame.
    p = flush_text_3d(p, frame);

    *length = static_cast<int32_t>(p - frame->list);
    return p;
}

uint16_t level_persp_norm()
{
    return lf.perspNorm;
}

// The frame's order matters: side tasks and the send use the old parity, and everything after the
// flip uses the new one. Input comes before the updates, the updates before the list, and settling
// the outcome comes last.
void run_level_frame()
{
    outcome_keys();
    begin_texture_loads();
    clear_collision_event();
    side_tasks();
    render_blur_passes();
    frameTimeStamp = replay_read_clock(REPLAY_CLOCK_TIME, osGetTime());
    // Started early so that the read can go on during the send; read_controller collects it
    // further down.
    start_controller_read();

    uint8_t parity_before = frameParity;
    // Sends the list that the previous call built, with the length end_list stored for it.
    send_gfx_task(gfxFrames[frameParity].list, gfxFrameCommands[frameParity], kLevelSlot, 1, kTagFrame, 1);
    reset_texture_decode_queue();
    frameParity ^= 1;
    pause_and_unpause(parity_before);

    if (level_has_carrier() && in_game_modes(kPlayModes))
        update_carrier_sound();
    if (level_has_object254() && in_game_modes(MODE_INTROS | MODE_PLAY | MODE_MAP_VIEW))
        update_object254_sound();

    check_digger_change_zone();
    vehicleChanged = 0;
    if (currentDigger == 0 && !in_game_modes(MODE_INTROS))
        enter_digger();
    read_controller();
    zoom_and_view();
    map_scroll();
    // The ride lock that would also hold the driver in is never set: no
    // vehicle writes one, so it always reads clear.
    if (digger_leave_request() && !paused && currentDigger != 0 && (levelKind == 1 || levelKind == 0x80))
        leave_digger();
    move_parked_diggers();
    b_button();
    level_object254();
    if (!paused && !landing_skip_flag())
        update_digger();
    follow_driven_digger();
    if (ghost_recording() && !paused)
        record_ghost_sample();
    carrier_and_setpiece();
    flush_matrix_copies();
    world_updates();
    time_in_level();
    zone_and_cuts();

    GfxFrame *frame = &gfxFrames[frameParity];
    // The top-level list merely calls the building and layer lists, so they must be filled in
    // every frame, or the ones left from two frames ago would be drawn.
    draw_frame_buildings(frame, frameParity);
    if (game_mode == MODE_PLAY)
        check_trigger_quad(chaseCamera.followed[0], chaseCamera.followed[2]);
    draw_level_layers(frame);
    update_water(frameParity);
    feature_updates();
    effect_updates();

    int32_t length = 0;
    GfxCommand *p = build_level_dl(frame, &length);
    if (in_game_modes(MODE_PLAY | kReplayModes | MODE_KIND_TIMED) && levelKind != 1)
        p = draw_objectives_hud(p, frame);
    if (in_game_modes(MODE_ATTRACT_DEMO | MODE_CUT_SCENE) || levelno == 47)
        p = draw_attract_overlays(p, frame);
    window_demands();
    if (game_mode == MODE_TOKEN_SCENE)
        token_scene_step();
    if (levelno == 49 && tazzo_state() == 1)
        p = draw_credits(p);
    p = flush_text_3d(p, frame);
    if (game_mode != MODE_ATTRACT_DEMO)
        p = draw_fade(frame, p);
    window_browser();
    start_or_a();
    length = 0;
    p = draw_tazzo_windows(p, frame, &length);
    // A pause-window choice is ignored when the frame already has an outcome pending.
    if (tazzo_result() != 0 && !successRequest && !cmo_hit_request)
        handle_pause_selection();
    p = hud_fade(p, frame);
    // Nothing may be added after this, since commands past the end would not run.
    end_list(p, frame);
    // The drawers above may have started texture loads, so the wait comes after the last of them
    // and before the next call sends the list.
    finish_texture_loads();

    uint64_t t = frameTimeStamp;
    // Three values from -20 to 19 taken from different digits of the time stamp: 123456 gives 16 -
    // 20 = -4, 34 - 20 = 14 and 12 - 20 = -8.
    frameJitter[0] = static_cast<int16_t>(static_cast<int64_t>(t % 40) - 20);
    frameJitter[1] = static_cast<int16_t>(static_cast<int64_t>((t / 100) % 40) - 20);
    frameJitter[2] = static_cast<int16_t>(static_cast<int64_t>((t / 10000) % 40) - 20);
    settle_outcome();
}
