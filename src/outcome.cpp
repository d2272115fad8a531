/*
 * Turns the raised win and loss flags into the end of a level: a window and sounds first, then a
 * timed wait, then a fade to the next mode. It also draws the attract and front-end pictures and
 * times the attract pop-ups. The handlers are meant to be called frame after frame: latches and
 * start times in outcome carry a sequence from one call to the next, while modePictures holds the
 * picture state. load_mode_pictures chooses the starting state, and draw_mode_overlay then steps
 * and draws it. Drawing functions append commands at p and return the advanced pointer, which the
 * caller must carry on from.
 */
#include "src/outcome.h"

#include "port/host/pool.h"
#include "port/host/replay.h"
#include "port/host/widen.h"
#include "src/audio.h"
#include "src/buildings.h"
#include "src/draw_passes.h"
#include "src/fades.h"
#include "src/game_modes.h"
#include "src/tazzo.h"
#include "src/hints.h"
#include "src/hud_panel.h"
#include "src/level_features.h"
#include "src/level_frame.h"
#include "src/load.h"
#include "src/master_switch.h"
#include "src/music.h"
#include "src/sound_player.h"
#include "src/placeholder_data.h"
#include "src/recording.h"
#include "src/sequences.h"
#include "src/utils2.h"
#include "src/vtx.h"

#include <cstring>

OutcomeState outcome;
ModePictures modePictures;

namespace {

// The keys go with the replay reads, one for each of the three timed sequences. The success key
// serves both the counter and the sequence player's state.
constexpr const char *kSuccessKey = "func_8025E2CC";
constexpr const char *kFailureKey = "func_8025E67C";
constexpr const char *kAttractKey = "func_8025C878";

// Waits after the success window: kinds with bits 0x81, the others.
constexpr uint32_t kWaitKind81 = 80;
constexpr uint32_t kWaitOther = 30;
// Counted from level_tune_start_time, not from successStart as the two waits above are.
constexpr uint32_t kTuneWait = 480;
// The failure timeline in retraces: black starts to rise at 180, is full at 270 (180 + 90), and
// the level is left from 316 (270 + 46).
constexpr uint32_t kFadeDelay = 180;
constexpr uint32_t kFadeRise = 90;
constexpr uint32_t kBlackHold = 46;
// Alpha per retrace of the rise: the last step, 89, gives 252, and from 90 on the code uses 255
// directly.
constexpr float kFadeRate = 2.8333f;
// The attract closing's black quad: rise time and alpha per retrace.
constexpr uint32_t kClosingRetraces = 120;
constexpr float kClosingRate = 2.125f;

// The attract pop-ups: demo, mode 0x2 only (1) or other modes (0) or any
// (-1), mode frame, window.
struct AttractPopup {
    int32_t demo;
    int32_t attractMode;
    uint32_t frame;
    uint32_t window;
};
// Rows match on the exact mode frame, so a row whose frame count is skipped never shows. Two rows
// with the same demo, mode and frame would both set the demand, and the later would be the last
// one set.
constexpr AttractPopup kAttractPopups[] = {
    {0, 1, 150, 62}, {0, 1, 400, 37}, {0, 1, 700, 38},
    {0, 0, 100, 39}, {0, 0, 300, 40}, {0, 0, 500, 41}, {0, 0, 700, 42},
    {1, -1, 180, 43}, {1, -1, 470, 44}, {2, -1, 180, 45}, {3, -1, 180, 46}, {4, -1, 180, 47},
    {5, -1, 180, 48}, {6, -1, 180, 49}, {6, -1, 470, 50}, {7, -1, 180, 51}, {8, -1, 180, 52},
};
constexpr uint32_t kQuitFrame = 130;

// The mode pictures: ROM offsets, bytes read, widths in texels.
constexpr uint32_t kPictureRom[2] = {0x487050, 0x489E70};
constexpr uint32_t kPictureBytes[2] = {11808, 22320};
constexpr int32_t kPictureWidth[2] = {156, 280};
// Pictures are drawn in pieces because texture memory holds 4096 bytes. A 31 x 31 tile takes 31
// lines of 64 bytes (1984), and a 56 x 31 strip takes 31 lines of 112 (3472).
constexpr int32_t kTile = 31;
constexpr int32_t kGrid = 5;
// The rising and falling sets share no bit. A mode found in neither leaves overlayAlpha where it
// is.
constexpr uint64_t kRisingModes = 0x8040E2110418002ull;
constexpr uint64_t kFallingModes = 0x188004203160000ull;
constexpr uint64_t kFrontEndModes = 0xC9FD8FE7FBFFC0B0ull;

// Display-list words.
constexpr uint32_t G_PIPESYNC = 0xE7000000;
constexpr uint32_t G_LOADSYNC = 0xE6000000;
constexpr uint32_t G_MTX_LOAD_PROJECTION = 0x01030040;
constexpr uint32_t G_MTX_LOAD_MODELVIEW = 0x01020040;
constexpr uint32_t G_MTX_MUL_PROJECTION = 0x01010040;
constexpr uint32_t G_RENDER_MODE = 0xB900031D;
constexpr uint32_t G_CLEARGEOMETRY = 0xB6000000;
constexpr uint32_t G_SETGEOMETRY = 0xB7000000;
constexpr uint32_t G_TEXTURE_OFF = 0xBB000000;
constexpr uint32_t G_VTX_4 = 0x04300040;
constexpr uint32_t G_TRI1 = 0xBF000000;
// Vertex indices are stored times 10, one per byte: 0x0A14 is 0, 10, 20 for vertices 0, 1, 2, and
// 0x141E is 0, 20, 30 for vertices 0, 2, 3.
constexpr uint32_t kTri012 = 0x00000A14;
constexpr uint32_t kTri023 = 0x0000141E;
constexpr uint32_t G_SHADE_COMBINE[2] = {0xFCFFFFFF, 0xFFFE793C};
constexpr uint32_t G_TEXEL_PRIM_COMBINE[2] = {0xFC119623, 0xFF2FFFFF};
constexpr uint32_t kFadeRender = 0x504340;
constexpr uint32_t kFadeGeometry = 0x204;
constexpr uint32_t G_PRIMCOLOR = 0xFA000000;
constexpr uint32_t G_FILLCOLOR = 0xF7000000;
constexpr uint32_t G_FILLRECT = 0xF6000000;
constexpr uint32_t G_SETTIMG_16 = 0xFD100000;
constexpr uint32_t G_SETTILE_16 = 0xF5100000;
constexpr uint32_t G_LOADTILE = 0xF4000000;
constexpr uint32_t G_SETTILESIZE = 0xF2000000;
constexpr uint32_t G_TEXRECT = 0xE4000000;
constexpr uint32_t G_FILL_CYCLE[2] = {0xBA001402, 0x00300000};
constexpr uint32_t G_ONE_CYCLE[2] = {0xBA001402, 0};
constexpr uint32_t kFillRender = 0x0F0A4000;

// Callers take unsigned differences of this value, so an elapsed time stays right when the 32-bit
// counter wraps.
uint32_t now(const char *key)
{
    return replay_read_counter(0, key);
}

int level_done()
{
    return is_level_done(levelno);
}

// The fade quad of this parity: black with this alpha.
GfxCommand *fade_quad(GfxCommand *p, int32_t parity, int32_t alpha)
{
    // Each parity has its own four vertices, so writing this frame's alpha leaves the other
    // parity's list alone. The list refers to them by address, so a second quad in the same frame
    // would also change the first one's alpha. Only the colours are written here; the positions
    // stay as they are.
    Vtx *v = &screenOverlayVertices[(parity & 1) * 4];
    for (int i = 0; i < 4; i++) {
        v[i].colour[0] = v[i].colour[1] = v[i].colour[2] = 0;
        v[i].colour[3] = static_cast<uint8_t>(alpha);
    }
    *p++ = {G_PIPESYNC, 0};
    *p++ = {G_MTX_LOAD_PROJECTION, seg2_address(GFX_FRAME_ORTHO)};
    *p++ = {G_MTX_LOAD_MODELVIEW, seg2_address(GFX_FRAME_IDENTITY)};
    *p++ = {G_RENDER_MODE, kFadeRender};
    *p++ = {G_SHADE_COMBINE[0], G_SHADE_COMBINE[1]};
    *p++ = {G_CLEARGEOMETRY, 0xFFFFFFFF};
    *p++ = {G_SETGEOMETRY, kFadeGeometry};
    *p++ = {G_TEXTURE_OFF, 0};
    *p++ = {G_VTX_4, reinterpret_cast<uintptr_t>(v)};
    *p++ = {G_TRI1, kTri012};
    *p++ = {G_TRI1, kTri023};
    return p;
}

// The attract closing: the placed models drawn here, not by the level's
// list; from the demo's blend start a black quad rises under them in 120
// retraces, then the screen is filled before them.
GfxCommand *attract_closing(GfxCommand *p, int32_t parity)
{
    if (modeFrameCount >= demo_blend_start()) {
        uint32_t t = now(kAttractKey);
        // Zero means the closing has not started; draw_mode_overlay clears it on mode frame 0.
        if (outcome.closingStart == 0)
            outcome.closingStart = t ? t : 1;
        uint32_t elapsed = t - outcome.closingStart;
        // The alpha follows the elapsed time: 60 retraces give 127 and 119 give 252. From 120 on,
        // the filled rectangle replaces the quad.
        if (elapsed < kClosingRetraces) {
            p = fade_quad(p, parity, static_cast<int32_t>(static_cast<float>(elapsed) * kClosingRate));
        } else {
            *p++ = {G_PIPESYNC, 0};
            *p++ = {G_FILL_CYCLE[0], G_FILL_CYCLE[1]};
            *p++ = {G_RENDER_MODE, kFillRender};
            *p++ = {G_FILLCOLOR, 0x00010001};
            *p++ = {G_FILLRECT | (319u << 14) | (239u << 2), 0};
            *p++ = {G_PIPESYNC, 0};
            *p++ = {G_ONE_CYCLE[0], G_ONE_CYCLE[1]};
        }
    }
    *p++ = {G_MTX_LOAD_PROJECTION, seg2_address(GFX_FRAME_PROJECTION)};
    *p++ = {G_MTX_MUL_PROJECTION, seg2_address(GFX_FRAME_CAMERA)};
    *p++ = {G_MTX_LOAD_MODELVIEW, seg2_address(GFX_FRAME_IDENTITY)};
    // Drawn after the black so that the models stay visible on it. The projection and camera are
    // loaded again first, because fade_quad leaves the ortho matrix in place.
    for (int32_t pass = 0; pass < 3; pass++)
        p = draw_placed_models(p, pass);
    return p;
}

// One texture rectangle of a 16-bit picture: texels (s, t) at (x, y).
GfxCommand *picture_rect(GfxCommand *p, int32_t s, int32_t t, int32_t w, int32_t h, int32_t x,
                         int32_t y)
{
    // Texture line length in 64-bit words, rounded up: 31 texels are 62 bytes and need 8 words, 56
    // texels are 112 bytes and need 14.
    uint32_t line = static_cast<uint32_t>((w * 2 + 7) / 8);
    *p++ = {G_SETTILE_16 | line << 9, 0x07000000};
    *p++ = {G_LOADSYNC, 0};
    *p++ = {G_LOADTILE | static_cast<uint32_t>(s << 14 | t << 2),
            0x07000000u | static_cast<uint32_t>((s + w - 1) << 14 | (t + h - 1) << 2)};
    *p++ = {G_PIPESYNC, 0};
    *p++ = {G_SETTILE_16 | line << 9, 0};
    *p++ = {G_SETTILESIZE | static_cast<uint32_t>(s << 14 | t << 2),
            static_cast<uint32_t>((s + w - 1) << 14 | (t + h - 1) << 2)};
    int32_t x1 = x + w, y1 = y + h;
    // Screen coordinates are packed as 12-bit fields with two fraction bits, so 1023 is the
    // largest whole value, and a negative one would spill into neighbouring fields. A rectangle
    // outside this range is dropped whole, not clipped.
    if (x < 0 || y < 0 || x1 > 1023 || y1 > 1023)
        return p;
    *p++ = {G_TEXRECT | static_cast<uint32_t>(x1 << 14 | y1 << 2), static_cast<uint32_t>(x << 14 | y << 2)};
    *p++ = {0xE1000000, static_cast<uint32_t>(s << 21 | t << 5)};
    *p++ = {0xF1000000, 0x04000400};
    return p;
}

// Sets the state that picture_rect relies on: the source image, the combiner and the alpha in the
// primitive colour. It must come before the first rectangle, and the callers check beforehand that
// the picture is loaded.
GfxCommand *picture_begin(GfxCommand *p, int32_t which, int32_t alpha)
{
    *p++ = {G_PIPESYNC, 0};
    *p++ = {G_ONE_CYCLE[0], G_ONE_CYCLE[1]};
    *p++ = {G_RENDER_MODE, 0x00504240};
    *p++ = {G_TEXEL_PRIM_COMBINE[0], G_TEXEL_PRIM_COMBINE[1]};
    *p++ = {G_PRIMCOLOR, 0xFFFFFF00u | static_cast<uint32_t>(alpha & 0xFF)};
    *p++ = {G_SETTIMG_16 | static_cast<uint32_t>(kPictureWidth[which] - 1),
            reinterpret_cast<uintptr_t>(modePictures.picture[which])};
    return p;
}

GfxCommand *draw_picture0(GfxCommand *p)
{
    if (!modePictures.picture[0] || modePictures.alpha0 <= 0)
        return p;
    p = picture_begin(p, 0, modePictures.alpha0);
    // The grid covers 155 x 155 texels, and a row of tiles is drawn only if it was loaded in full:
    // with 100 rows loaded, 3 x 31 = 93 fits and the fourth row of tiles is left out.
    for (int32_t row = 0; row < kGrid; row++)
        for (int32_t col = 0; col < kGrid; col++)
            if ((row + 1) * kTile <= modePictures.rows[0])
                p = picture_rect(p, col * kTile, row * kTile, kTile, kTile,
                                 modePictures.x0 + col * kTile, 16 + row * kTile);
    return p;
}

// Five strips of 56 texels make up the 280 of the width, from x 20 to 300.
GfxCommand *draw_picture1(GfxCommand *p, int32_t y, int32_t alpha)
{
    if (!modePictures.picture[1] || alpha <= 0)
        return p;
    p = picture_begin(p, 1, alpha);
    // The strips stop at the rows loaded.
    for (int32_t t = 0; t + kTile <= modePictures.rows[1]; t += kTile)
        for (int32_t s = 0; s < kPictureWidth[1]; s += 56)
            p = picture_rect(p, s, t, 56, kTile, 20 + s, y + t);
    return p;
}

// Loads straight to the top of the pool and then moves the top past the data, rounded up to 16
// bytes so that the next allocation stays aligned. The picture is not copied, so it lasts only as
// long as that pool memory.
void load_picture(int which)
{
    uint8_t *top = pool_top();
    uint32_t size = kPictureBytes[which];
    widen_load(kPictureRom[which], top, &size, 12, 0, LOAD_GZIP);
    modePictures.picture[which] = top;
    // Uses the size as the load leaves it, at two bytes per texel; a partial last row is discarded
    // by the division.
    modePictures.rows[which] = static_cast<int32_t>(size / 2 / static_cast<uint32_t>(kPictureWidth[which]));
    pool_set_top(top + ((size + 15) & ~15u));
}

// The sign of the step decides whether the limit is a ceiling or a floor, and the result lands
// exactly on it: 250 + 10 gives 255, and 7 - 8 gives 0. The state changes in draw_mode_overlay
// test for equality and depend on this.
int32_t step_towards(int32_t value, int32_t step, int32_t limit)
{
    int32_t v = value + step;
    return step > 0 ? (v > limit ? limit : v) : (v < limit ? limit : v);
}

} // namespace

// Draws nothing and returns p as it came. Successive calls latch the win, wait for the success
// window to appear, then wait for the tune or the time limit. The check for a running fade matters
// because the latches are cleared when the fade is requested: with levelWon still set, the
// sequence would otherwise begin again.
GfxCommand *handle_level_success(GfxCommand *p, GfxFrame *frame)
{
    (void)frame;
    if (!levelWon || areWeFading())
        return p;
    if (!outcome.successLatched) {
        outcome.successLatched = 1;
        count_buildings(levelKind == 0x80 || levelKind == 0x20);
        outcome.successStart = 0;
        outcome.waitForTune = 0;
        if (!level_done()) {
            stop_looping_sounds();
            if (levelno == 50) {
                push_tune(37);
                outcome.successWindow = 35;
            } else if (levelno == 40) {
                push_level_tune();
                outcome.successWindow = 30;
            } else {
                outcome.successWindow = 5;
                play_level_tune();
                // Set only where play_level_tune was called, since the long wait is measured from
                // that tune's start.
                outcome.waitForTune = 1;
            }
        } else {
            stop_chained_sounds();
            stop_looping_sounds();
            outcome.successWindow = 5;
            if (levelKind != 1) {
                play_level_tune();
                outcome.waitForTune = 1;
            }
        }
        // The low bits carry the window number: window 35 gives 0xA023.
        set_tazzo_demand(0xA000u | static_cast<uint32_t>(outcome.successWindow));
        empty_tazzo_queue();
        if (outcome.successWindow == 5)
            play_sound(effectsBank, static_cast<int16_t>(pick_random_sound(2)), nullptr);
    }
    // The wait is timed from the moment the window is really shown, not from the win, so a slow
    // window does not shorten it. The test for zero makes this happen once.
    if (tazzo_state() == 8 && tazzo_shown_window() == outcome.successWindow && outcome.successStart == 0) {
        outcome.successStart = now(kSuccessKey);
        clear_hint_panel();
        show_hint_panel(2, 1, 2, pick_random_sound(3));
    }
    if (outcome.successStart == 0)
        return p;
    uint32_t t = now(kSuccessKey);
    uint32_t wait = (levelKind & 0x81) ? kWaitKind81 : kWaitOther;
    int done = 0;
    // A stopped player ends the wait at once; the time limits apply only while it is still in
    // another state.
    if (audio_replay_state(seqPlayer, kSuccessKey) != AL_STOPPED) {
        if (outcome.waitForTune)
            done = t - level_tune_start_time() > kTuneWait;
        else
            done = t - outcome.successStart >= wait;
    } else {
        done = 1;
    }
    if (done) {
        fade_out_to(MODE_LEVEL_END, 0.75f);
        outcome.successLatched = 0;
        outcome.successStart = 0;
        outcome.waitForTune = 0;
    }
    return p;
}

// The first call after a loss latches it, stops the sounds and notes the time; later calls work
// from the elapsed time. Levels 49 and 50 each leave this path early.
GfxCommand *handle_level_failure(GfxCommand *p, GfxFrame *frame)
{
    if (!levelLost)
        return p;
    uint32_t t = now(kFailureKey);
    if (!outcome.failureLatched) {
        outcome.failureLatched = 1;
        stop_all_sounds();
        count_buildings(levelKind == 0x80 || levelKind == 0x20);
        if (levelno == 50) {
            empty_tazzo_queue();
            set_tazzo_demand(0xA00E);
        } else {
            play_sound(effectsBank, 49, nullptr);
            // Level 49 gets the sound but neither the pause nor the window demand.
            if (levelno != 49) {
                pauseRequest = 1;
                set_tazzo_demand(0x4000);
                empty_tazzo_queue();
            }
        }
        ramp_music_volume(0.0f);
        outcome.failureStart = t;
        outcome.sound50Played = 0;
    }
    // Level 50 leaves once its failure window has gone: no sound 50, no wait.
    if (levelno == 50) {
        // A level already done goes on to the level end; otherwise the replay follows.
        if (tazzo_state() == 1 && !areWeFading())
            fade_out_quick_to(level_done() ? MODE_LEVEL_END : MODE_REPLAY);
        return p;
    }
    uint32_t elapsed = t - outcome.failureStart;
    if (elapsed < kFadeDelay)
        return p;
    if (!outcome.sound50Played) {
        play_sound(effectsBank, 50, nullptr);
        outcome.sound50Played = 1;
    }
    // Level 49 stops here: no black quad is drawn and no mode change is requested.
    if (levelno == 49)
        return p;
    int32_t parity = frame == &gfxFrames[1];
    uint32_t beyond = elapsed - kFadeDelay;
    int32_t alpha = beyond < kFadeRise ? static_cast<int32_t>(static_cast<float>(beyond) * kFadeRate) : 255;
    if (alpha > 255)
        alpha = 255;
    p = fade_quad(p, parity, alpha);
    // The fade check keeps the mode change from being requested again on the calls that follow. A
    // cut scene sets the next mode directly, without a fade.
    if (!areWeFading() && beyond >= kFadeRise + kBlackHold) {
        if (game_mode == MODE_CUT_SCENE)
            loop_done = 0x200000000000ull;
        else
            fade_out_quick_to(level_done() ? MODE_LEVEL_END : MODE_REPLAY);
    }
    return p;
}

void time_attract_popups()
{
    // The flag stays set after this frame, until load_mode_pictures clears it for the next demo.
    if (modeFrameCount == kQuitFrame)
        outcome.quitAllowed = 1;
    int attract = game_mode == MODE_ATTRACT_DEMO;
    for (const AttractPopup &row : kAttractPopups) {
        if (row.demo != demoIndex || row.frame != modeFrameCount)
            continue;
        if (row.attractMode >= 0 && row.attractMode != attract)
            continue;
        set_tazzo_demand(0x8000u | row.window);
    }
}

int32_t attract_allows_leaving()
{
    return outcome.quitAllowed;
}

// Shares its flag with attract_allows_leaving, so both change together.
int32_t sequence_allows_leaving()
{
    return outcome.quitAllowed;
}

int32_t attract_state()
{
    return modePictures.state;
}

uint32_t demo_blend_start()
{
    return static_cast<uint32_t>(demoPlayback.opening);
}

GfxCommand *draw_attract_overlays(GfxCommand *p, GfxFrame *frame)
{
    int32_t length = 0;
    if (game_mode == MODE_ATTRACT_DEMO)
        p = draw_mode_overlay(p, frame, frame == &gfxFrames[1], &length);
    p = hud_panel_frame(p);
    if (credits.image && demoIndex == 0)
        p = draw_credits_image(p);
    // Level 47 is timed outside the attract mode too, which is where the rows with attractMode 0
    // can match.
    if (game_mode == MODE_ATTRACT_DEMO || levelno == 47)
        time_attract_popups();
    return p;
}

// Steps the alphas and positions once per call, so a second call in a frame would double their
// speed. The number of commands written is added to *length, so the caller must set a starting
// value.
GfxCommand *draw_mode_overlay(GfxCommand *p, GfxFrame *frame, int32_t parity, int32_t *length)
{
    (void)frame;
    GfxCommand *start = p;
    if (modeFrameCount == 0)
        outcome.closingStart = 0;
    if (game_mode & kRisingModes)
        modePictures.overlayAlpha = step_towards(modePictures.overlayAlpha, 10, 255);
    if (game_mode & kFallingModes)
        modePictures.overlayAlpha = step_towards(modePictures.overlayAlpha, -10, 0);
    // States 0 to 3 run in order: hold until frame 60, fade picture 0 out (255 to 0 in 32 calls),
    // slide picture 1 up (165 to 16 in 15 calls), then rest. State 4 stands apart and is entered
    // only through load_mode_pictures.
    switch (modePictures.state) {
    case 0:
        if (modeFrameCount == 60)
            modePictures.state = 1;
        break;
    case 1:
        modePictures.alpha0 = step_towards(modePictures.alpha0, -8, 0);
        if (modePictures.alpha0 == 0)
            modePictures.state = 2;
        break;
    case 2:
        modePictures.y1 = step_towards(modePictures.y1, -10, 16);
        if (modePictures.y1 == 16)
            modePictures.state = 3;
        break;
    case 4:
        // Both steps can apply in one call, and the fall then wins by 2.
        if (tazzo_state() == 2)
            modePictures.alpha0 = step_towards(modePictures.alpha0, 4, 128);
        if (game_mode == 0x200000)
            modePictures.alpha0 = step_towards(modePictures.alpha0, -6, 0);
        break;
    default:
        break;
    }
    if (game_mode == MODE_ATTRACT_DEMO && sequenceState.active) {
        p = attract_closing(p, parity);
    } else {
        int32_t y1 = modePictures.y1;
        // Lifts the picture by up to 63 lines as hudAlpha falls from 255 to 0. Only the local copy
        // moves, so the slide's own position is kept. Strips that would start above the screen are
        // dropped by picture_rect.
        if (game_mode == MODE_ATTRACT_DEMO && tazzo_shown_window() >= 0)
            y1 -= (255 - hudAlpha) / 4;
        if (modePictures.state == 0 || modePictures.state == 1 || modePictures.state == 4)
            p = draw_picture0(p);
        if (modePictures.state != 4) {
            // The first pass reaches at most alpha 127; front-end modes add an opaque pass once
            // overlayAlpha is full.
            p = draw_picture1(p, y1, modePictures.overlayAlpha / 2);
            if ((game_mode & kFrontEndModes) && modePictures.overlayAlpha == 255)
                p = draw_picture1(p, y1, 255);
        }
    }
    *length += static_cast<int32_t>(p - start);
    return p;
}

void load_mode_pictures()
{
    // Reads loop_done, the variable that handle_level_failure sets to choose the next mode, and
    // not game_mode.
    uint64_t mode = loop_done;
    if (mode == MODE_ATTRACT_DEMO) {
        // Each demo may be left only from its own frame 130 on.
        outcome.quitAllowed = 0;
        load_picture(0);
        load_picture(1);
        modePictures.alpha0 = 255;
        modePictures.state = 0;
        modePictures.y1 = 165;
        modePictures.x0 = 13;
    } else if (mode == MODE_NAME_ENTRY) {
        // This case and the next load nothing and keep the picture pointers as they are; a null
        // picture is simply not drawn.
        modePictures.alpha0 = 0;
        modePictures.state = 4;
        modePictures.x0 = 42;
    } else if (mode == 0x10000) {
        modePictures.alpha0 = 0;
        modePictures.state = 3;
    } else {
        load_picture(0);
        load_picture(1);
        modePictures.state = 3;
        modePictures.overlayAlpha = 0;
        // Starts at the slide's end position, since state 3 has no movement; only the alpha rises
        // from 0.
        modePictures.y1 = 16;
    }
}

// Forgets the pictures without giving back their pool memory. The draw functions skip null
// pictures, so drawing before the next load adds none.
void outcome_reset()
{
    outcome = OutcomeState{};
    modePictures = ModePictures{};
}
