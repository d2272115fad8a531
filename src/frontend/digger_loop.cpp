// The vehicle select's row, its automatic choice and its stepping, and its
// picture: the backdrop, the pulsing title, the vehicles in a row under a
// camera that slides to the chosen one, which spins, and the arrows.
#include "src/frontend/digger_loop.h"

#include "port/host/port.h"
#include "port/host/replay.h"
#include "port/sdk/libc.h"
#include "src/controller.h"
#include "src/drawtext.h"
#include "src/debug_print.h"
#include "src/fades.h"
#include "src/frontend/backdrop.h"
#include "src/frontend/frontend.h"
#include "src/frontend/level_table.h"
#include "src/game_modes.h"
#include "src/level_frame.h"
#include "src/master_switch.h"
#include "src/music.h"
#include "src/sound_player.h"
#include "src/target_markers.h"
#include "src/tazzo.h"
#include "src/texture_anims.h"
#include "src/textures.h"

#include <cstdio>
#include <cstring>

// The arrays offered, x, spin and models run in parallel by row entry, not by vehicle kind. To get
// from an entry to its kind, as kDiggerRows needs, go through offered.
DiggerLoop diggerLoop;

namespace {

// Per kind: the model's height offset and scale, the camera's distance, the
// engine sound (0 none), and the animation the model plays: its slot, end
// mode, interpolation and tension, and speed.
struct DiggerRow {
    float height;
    float scale;
    float cameraDistance;
    int16_t engineSound;
    int8_t animSlot, endMode, interpolation;
    float tension;
    int8_t speed;
};
// A row's place in this table is the vehicle kind, so rows must not be reordered.
constexpr DiggerRow kDiggerRows[DIGGER_KINDS] = {
    {-75, 2.0f, 220, 0, 1, 0, 0, 0, 3},      {-75, 0.8f, 400, 54, 1, 1, 0, 0, 3},
    {-250, 1.4f, 800, 80, 1, 0, 1, 0.5f, 3}, {-50, 0.9f, 320, 140, 1, 0, 0, 0, 3},
    {-80, 0.6f, 400, 11, 1, 1, 0, 0, 3},     {-93, 1.2f, 460, 5, 1, 0, 0, 0, 3},
    {-75, 0.075f, 400, 0, 2, 1, 0, 0, 3},    {-75, 0.4f, 400, 32, 1, 0, 0, 0, 3},
    {-53, 0.9f, 320, 206, 1, 0, 0, 0, 3},    {-180, 1.0f, 550, 2, 6, 0, 1, 0.5f, 3},
    {-50, 0.85f, 320, 148, 1, 0, 0, 0, 12},  {-75, 1.0f, 320, 114, 1, 0, 0, 0, 3},
    {-75, 1.2f, 500, 0, 0, 0, 0, 0, 3},      {-50, 1.0f, 320, 206, 1, 0, 0, 0, 3},
    {-65, 1.0f, 320, 123, 1, 0, 0, 0, 3},    {-50, 1.0f, 320, 206, 1, 0, 0, 0, 3},
    {-65, 1.0f, 320, 80, 1, 0, 1, 0.5f, 3},  {-75, 1.0f, 320, 114, 1, 0, 0, 0, 3},
    {-75, 1.0f, 320, 114, 1, 0, 0, 0, 3},
};

constexpr float kRowSpacing = 380.0f;
constexpr uint16_t kPressAOrStart = 0x9000;
constexpr uint16_t kPressB = 0x4000;
constexpr uint16_t kDpadLeft = 0x200;
constexpr uint16_t kDpadRight = 0x100;
constexpr int32_t kStickDead = 10;
// Reaching this amount is worth one step. A stick held at 75 gathers it in 10 frames, while a
// lighter push takes longer.
constexpr uint16_t kRepeatStep = 750;
constexpr uint32_t kFirstInputFrame = 10;
constexpr int16_t kSoundStart = 30;
constexpr int16_t kSoundBack = 222;
constexpr int16_t kSoundStep = 29;
constexpr int16_t kSoundEnd = 208;
constexpr float kSpinStep = 4.0f;
constexpr float kTilt = 20.0f;
// Spin degrees to the 4096ths the vehicle-bound animations take.
constexpr float kSpinToAngle = 11.37778f;

// The view: perspective, the camera's easing, the entries drawn.
constexpr float kFieldOfView = 45.0f, kAspect = 4.0f / 3.0f, kNear = 40.0f, kFar = 4000.0f;
// One frame for each of the two frame records, as each holds its own projection.
constexpr uint32_t kViewFrames = 2;
constexpr float kEase = 0.1f;
// One and a half row spacings: with the camera at rest on an entry, the neighbours 380 away are
// drawn and those 760 away are not.
constexpr float kDrawnReach = 570.0f;

// The title: shadow then the pulsing face, shown 16 retraces in 20.
constexpr const char *kTitle = "SELECT VEHICLE!";
constexpr int32_t kTitleCentre = 160, kTitleShadowY = 24, kTitleY = 21, kTitleGlyph = 21;
constexpr uint8_t kShadowAlpha = 160;
constexpr uint32_t kTitlePeriod = 20, kTitleShownUpTo = 15;
// From 0 the pulse climbs by 30 to 240; the next step gives 270, which is turned back to 210 and
// falls from there. At the bottom -30 becomes 30. The drawn value thus stays within 0 to 240 and
// fits a byte.
constexpr int32_t kPulseRate = 30, kPulseTop = 256, kPulseTurn = 60;

// The arrows: bob range, places, sizes; the shadow 4 across and 3 down.
constexpr int32_t kBobTop = 16;
constexpr int32_t kRightArrowX = 264, kLeftArrowX = 52, kArrowY = 32, kArrowHeight = 16, kArrowWidth = 12;
constexpr int32_t kShadowDx = 4, kShadowDy = 3;
constexpr int32_t kArrowFirstVertex = 0;

constexpr uint32_t G_PIPESYNC = 0xE7000000;
constexpr uint32_t G_CYCLE_ONE[2] = {0xBA001402, 0};
constexpr uint32_t G_ENVCOLOR = 0xFB000000;
constexpr uint32_t G_RM_ZB_OPAQUE[2] = {0xB900031D, 0x00552078};
constexpr int32_t kFrontSlot = 1;
// Kinds with a best-time slot; 17 and 18 have none.
constexpr int kTimedKinds = VEHICLE_SLOTS;

uint32_t start_vehicle_mask()
{
    uint32_t mask;
    game::memcpy(&mask, players[playerNumberAtStart & 3] + PLAYER_VEHICLE_MASK, sizeof mask);
    return mask;
}

// The starting player's mask and the level's mask must both hold the vehicle. When another player
// is current, the starting player must also have a time in it here. The test against kTimedKinds
// comes before the slot lookup, which has no entry for the last two kinds.
bool kind_offered(int32_t kind, int32_t level)
{
    uint32_t bit = uint32_t(1) << kind;
    if (!(start_vehicle_mask() & bit) || !(levelInfo[level].vehicleMask & bit))
        return false;
    if (playerNumber == playerNumberAtStart)
        return true;
    return kind < kTimedKinds && levelTimes[playerNumberAtStart & 3][vehicleTimeSlot[kind]] != 0;
}

// Gives -1 when the kind is not in the row, for instance because this level does not allow it.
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
    // Every -1, whether from the world map, an unexpected mode or a kind that is not on offer,
    // makes digger_loop_init fall back to the middle of the row.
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
    // chosenDiggerKind changes at once, not when the choice is confirmed, which is why going back
    // has to restore rememberedKind. Only the camera's targets are set here; digger_loop_frame
    // eases towards them. The row must be a valid entry, as it is not checked.
    DiggerLoop &dl = diggerLoop;
    dl.selected = row;
    uint8_t kind = dl.offered[row];
    chosenDiggerKind = kind;
    // The previous vehicle's engine is silenced before the new one starts, and also when the new
    // kind has no engine sound.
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
    // The largest kind, 18, takes three characters with its space, so the whole row fits in this
    // buffer.
    char offers[4 * DIGGER_KINDS + 1] = "";
    size_t used = 0;
    for (int32_t i = 0; i < diggerLoop.count; i++)
        used += static_cast<size_t>(game::snprintf(offers + used, sizeof offers - used, i ? " %d" : "%d",
                                             diggerLoop.offered[i]));
    port_log("frontend: vehicle select: level %d offers %s, chose %d\n", levelno, offers, chosenDiggerKind);
}

// One side's repeat: a held stick adds its deflection, a new push arms a
// step at once.
void gather_repeat(uint16_t *repeat, bool held, bool held_last, int32_t x, bool room)
{
    // A new push overwrites whatever was left over, so its step is always due at once. With no
    // room on that side a held stick gathers nothing, so the end sound comes once per push instead
    // of repeating.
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
    // At most one step is taken per call and the remainder is kept: 810 steps once and leaves 60.
    // At the end of the row the amount is used up all the same, with only a sound.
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

// The model of an offered kind, standing at x in the row, its animation
// started.
void place_model(FrontModel *m, int32_t kind, float x)
{
    const DiggerRow &row = kDiggerRows[kind];
    // Loading comes first because it fills in the model and bone pointers that the matrix set-up
    // reads.
    load_front_model(kind, m);
    guTranslate(&m->translation, x, row.height, 0.0f);
    guScale(&m->scale, row.scale, row.scale, row.scale);
    init_front_model_matrices(m);
    setup_anim_slot(m->slots, row.animSlot, row.endMode, row.interpolation, row.tension, row.speed, 0);
    reset_type_anim_slots(kind);
}

// The title's shadow, then (16 retraces in 20) its face, shading from
// (255, 255 - p, 0) to (255, p, 0) as the pulse p moves.
GfxCommand *draw_title(GfxCommand *p, GfxFrame *frame)
{
    DiggerLoop &dl = diggerLoop;
    draw_text(p, kTitle, 0, 1, kTitleCentre, 0, kTitleShadowY, kTitleGlyph, kTitleGlyph, 1, 0, 0, 0, kShadowAlpha);
    // Only the face blinks; the shadow above is drawn in every frame. The pulse also moves only in
    // frames that show the face, so it rests during the 4 hidden ones.
    if (replay_read_counter(1, "func_801E7598") % kTitlePeriod <= kTitleShownUpTo) {
        const uint8_t pulse = static_cast<uint8_t>(dl.titlePulse);
        const uint8_t top[4] = {255, static_cast<uint8_t>(255 - pulse), 0, 255};
        const uint8_t bottom[4] = {255, pulse, 0, 255};
        draw_text_gradient(p, kTitle, 0, 1, kTitleCentre, 0, kTitleY, kTitleGlyph, kTitleGlyph, 1, top, bottom);
        dl.titlePulse += kPulseRate * dl.titleStep;
        if (dl.titlePulse >= kPulseTop) {
            dl.titlePulse -= kPulseTurn;
            dl.titleStep = -dl.titleStep;
        } else if (dl.titlePulse < 0) {
            dl.titlePulse += kPulseTurn;
            dl.titleStep = -dl.titleStep;
        }
    }
    // Both text calls leave p where it was; it moves on here, at the flush.
    return flush_text_3d(p, frame);
}

// Every entry within reach of the camera; the selected one animates, turns
// and moves its vehicle-bound parts with the turn.
GfxCommand *draw_vehicles(GfxCommand *p, int32_t parity)
{
    DiggerLoop &dl = diggerLoop;
    *p++ = GfxCommand{G_PIPESYNC, 0};
    *p++ = GfxCommand{G_RM_ZB_OPAQUE[0], G_RM_ZB_OPAQUE[1]};
    for (int16_t i = 0; i < dl.count; i++) {
        const float dx = dl.x[i] - dl.cameraX;
        if (dx > kDrawnReach || dx < -kDrawnReach)
            continue;
        FrontModel &m = dl.models[i];
        int32_t bones = 0;
        if (i == dl.selected) {
            // Only the selected vehicle is posed again each frame, into the bone set of this
            // parity. The others draw from set 0, which is not being rewritten while they are
            // unselected.
            animate_front_model(&m, m.bones[parity], m.bones[parity ^ 1]);
            float &spin = dl.spin[i];
            // The angle is kept below 360: 356 goes to 0.
            spin = spin + kSpinStep >= 360.0f ? spin + kSpinStep - 360.0f : spin + kSpinStep;
            // The bound animations are given the opposite side of the turn: a spin of 0 becomes
            // 180 degrees, or 2048 of 4096.
            const float turned = spin + 180.0f >= 360.0f ? spin - 180.0f : spin + 180.0f;
            set_type_anim_values(dl.offered[i], static_cast<int32_t>(turned * kSpinToAngle));
            bones = parity;
        }
        // An unselected vehicle keeps the angle it stopped at, but its matrix is still written for
        // this parity. The matrix the other frame's list points at is not touched.
        guRotate(&dl.spinMatrices[parity][i], dl.spin[i], 0.0f, 1.0f, 0.0f);
        p = draw_front_model_sections(p, &m, &dl.tilt, &dl.spinMatrices[parity][i], parity, bones);
    }
    return p;
}

// One arrow and its shadow: a quad of the marker picture at (x, y).
int32_t arrow_vertices(GfxFrame *frame, int32_t v, int32_t orientation, int32_t x, int32_t half_w)
{
    static const uint8_t kShade[16] = {255, 255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 255, 255, 0, 0, 255};
    // The shadow's quad goes in first so that the arrow is painted over it. It lies to the right
    // for orientation 2 and to the left for 3. The returned v is the next free vertex, which lets
    // the two arrows follow each other.
    v = set_quad_colour(frame, orientation, v, x + (orientation == 2 ? kShadowDx : -kShadowDx), kArrowY + kShadowDy,
                        half_w, kArrowHeight, 0, 0, 0, kShadowAlpha);
    return set_quad_vertices(frame, orientation, v, x, kArrowY, half_w, kArrowHeight, kShade);
}

GfxCommand *draw_arrows(GfxCommand *p, GfxFrame *frame)
{
    DiggerLoop &dl = diggerLoop;
    // The bob goes out by 1 a frame and comes back by 3. Reaching 16 turns it to 14, then come 11,
    // 8, 5 and 2, and -1 turns it to 1. The half width follows it from 12 to 15.
    dl.arrowBob += dl.arrowStep > 0 ? dl.arrowStep : 3 * dl.arrowStep;
    if (dl.arrowBob >= kBobTop || dl.arrowBob < 0) {
        dl.arrowBob -= 2 * dl.arrowStep;
        dl.arrowStep = -dl.arrowStep;
    }
    const int32_t half_w = dl.arrowBob / 4 + kArrowWidth;
    int32_t v = kArrowFirstVertex;
    // An arrow appears only on a side that still has an entry to step to, so a row of one vehicle,
    // or none, shows neither.
    if (dl.selected < dl.count - 1)
        v = arrow_vertices(frame, v, 2, kRightArrowX + dl.arrowBob, half_w);
    if (dl.selected > 0)
        v = arrow_vertices(frame, v, 3, kLeftArrowX - dl.arrowBob, half_w);
    // Each arrow adds 8 vertices, counting its shadow. Both together make 16, the most that one
    // vertex load can hold, since its count field stores n - 1 in four bits.
    const uint32_t n = static_cast<uint32_t>(v - kArrowFirstVertex);
    if (n == 0)
        return p;
    p = begin_quad_dl(p, 0);
    *p++ = GfxCommand{0x04000000u | (n - 1) << 20 | n * 16,
                      seg2_address(GFX_FRAME_SCREEN_VERTICES + 16 * static_cast<uint32_t>(kArrowFirstVertex))};
    // Each quad becomes two triangles, of vertices 0, 1, 2 and 0, 2, 3. Indices are stored times
    // 10, so the next quad, four vertices on, adds 40 (0x28) to each of the three bytes.
    for (uint32_t q = 0; q < n / 4; q++) {
        *p++ = GfxCommand{0xBF000000, 0x000A14u + q * 0x282828u};
        *p++ = GfxCommand{0xBF000000, 0x00141Eu + q * 0x282828u};
    }
    return p;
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
    // Must be saved before take_row below overwrites chosenDiggerKind.
    dl.rememberedKind = chosenDiggerKind;
    dl.arrowStep = 1;
    dl.titleStep = 1;
    // Comes before the loop, because place_model starts animations for every vehicle it adds.
    reset_animation_lists();
    int32_t level = levelno >= 0 && levelno < LEVEL_COUNT ? levelno : 0;
    for (int32_t k = 0; k < DIGGER_KINDS; k++) {
        if (!kind_offered(k, level))
            continue;
        dl.offered[dl.count] = static_cast<uint8_t>(k);
        dl.x[dl.count] = kRowSpacing * static_cast<float>(dl.count);
        place_model(&dl.models[dl.count], k, dl.x[dl.count]);
        dl.count++;
    }
    guRotate(&dl.tilt, kTilt, 1.0f, 0.0f, 0.0f);
    // With nothing on offer take_row is never called, so chosenDiggerKind stays as it was.
    if (dl.count == 0) {
        port_log("warning: vehicle select: level %d offers no vehicle; it starts in kind %d\n", level,
                 chosenDiggerKind);
        return 0;
    }
    // The middle entry, or the left one of the middle two: 5 vehicles give entry 2 and 4 give
    // entry 1.
    int16_t fallback = static_cast<int16_t>((dl.count - 1) / 2);
    int16_t automatic = automatic_row(level);
    debug_print("default %d auto %d\n", fallback, automatic);
    take_row(automatic >= 0 ? automatic : fallback);
    dl.cameraX = dl.cameraXTarget;
    // The camera starts right in front of the chosen vehicle but four times too far away, so the
    // screen opens with a zoom in. For a target of 400 it starts at 1600 and the first frame
    // brings it to 1480.
    dl.cameraDistance = 4.0f * dl.cameraDistanceTarget;
    if (dl.count < 2)
        log_choice();
    // True only when there is something to choose between. A lone vehicle has already been taken
    // and logged above.
    return dl.count > 1;
}

void digger_loop_input()
{
    DiggerLoop &dl = diggerLoop;
    uint16_t pressed = static_cast<uint16_t>(padButtons & ~padButtonsLast);
    int32_t fading = areWeFading();
    // The fade and loop_done tests keep a second press from starting another exit once one is
    // under way.
    if (modeFrameCount >= kFirstInputFrame && !fading && loop_done == 0) {
        if (pressed & kPressAOrStart) {
            fade_out_quick_to(MODE_LEVEL_START);
            play_sound(effectsBank, kSoundStart, nullptr);
            log_choice();
        } else if (pressed & kPressB) {
            play_sound(effectsBank, kSoundBack, nullptr);
            // Undoes the changes take_row made while the player stepped along the row.
            chosenDiggerKind = dl.rememberedKind;
            // Goes back to the level end or the results if the player came from there, and to the
            // world map from anywhere else.
            loop_done = previousGameMode == MODE_LEVEL_END || previousGameMode == MODE_RESULTS ? previousGameMode
                                                                                              : MODE_WORLD_MAP;
        }
    }
    int32_t x = padStickX, x_last = padStickXLast;
    if (!fading) {
        gather_repeat(&dl.leftRepeat, x < -kStickDead, x_last < -kStickDead, x, dl.selected > 0);
        gather_repeat(&dl.rightRepeat, x > kStickDead, x_last > kStickDead, x, dl.selected < dl.count - 1);
    }
    // A D-pad press is worth exactly one step however long it is held, as only a new press sets
    // the amount.
    if (pressed & kDpadLeft)
        dl.leftRepeat = kRepeatStep;
    if (pressed & kDpadRight)
        dl.rightRepeat = kRepeatStep;
    // A push that arrives on an odd frame is not lost: its amount waits in the repeat counter for
    // the next even frame.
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
    update_texture_animations();
    read_controller();
    digger_loop_input();

    submit_frame_list(kFrontSlot, 0);
    // One parity picks the frame record, the spin matrices and the selected vehicle's bones, so
    // this list does not share them with the other frame's.
    const int32_t parity = frameParity & 1;
    GfxFrame *frame = &gfxFrames[parity];
    GfxCommand *p = begin_front_list(frame->list, frame, parity);
    // The text list is emptied before the title and the windows add to it.
    reset_text_list();
    p = draw_backdrop(p, nullptr);
    *p++ = GfxCommand{G_PIPESYNC, 0};
    *p++ = GfxCommand{G_CYCLE_ONE[0], G_CYCLE_ONE[1]};
    p = draw_title(p, frame);
    // The projection goes into the current frame's record, so it takes two frames to fill both.
    // The orthographic and identity matrices are written to the first record only.
    if (modeFrameCount < kViewFrames) {
        guPerspective(reinterpret_cast<Mtx *>(gfx_frame_at(frame, GFX_FRAME_PROJECTION)), &dl.perspNorm,
                      kFieldOfView, kAspect, kNear, kFar, 1.0f);
        guOrtho(reinterpret_cast<Mtx *>(gfx_frame_at(&gfxFrames[0], GFX_FRAME_ORTHO)), 0.0f, 319.0f, 239.0f, 0.0f,
                -20000.0f, 20000.0f, 1.0f);
        guMtxIdent(reinterpret_cast<Mtx *>(gfx_frame_at(&gfxFrames[0], GFX_FRAME_IDENTITY)));
    }
    // Each frame covers a tenth of what is left: a step of 380 moves 38 at first, then 34.2,
    // slowing as it arrives.
    dl.cameraX += (dl.cameraXTarget - dl.cameraX) * kEase;
    dl.cameraDistance += (dl.cameraDistanceTarget - dl.cameraDistance) * kEase;
    const float eye[3] = {dl.cameraX, 1.0f, dl.cameraDistance};
    const float at[3] = {dl.cameraX, 0.0f, 0.0f};
    front_look_at(frame, eye, at);
    // The projection and camera have to be in the list before the vehicles, which load only their
    // own modelview matrices.
    p = front_view(p, dl.perspNorm);
    *p++ = GfxCommand{G_ENVCOLOR, 0x000000FF};
    p = draw_vehicles(p, parity);
    p = draw_arrows(p, frame);
    int32_t length = 0;
    p = draw_tazzo_windows(p, frame, &length);
    // The fade goes in last so that it covers everything drawn before it.
    p = draw_fade(frame, p);
    close_frame_list(parity, p);
    finish_texture_loads();
}
