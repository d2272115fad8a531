// The short full-screen sequence of modes 0x10 and 0x20: a grey background
// that brightens (first variant), the front-end model flying in and
// spinning, the logo fading in (first variant), then the fade to black and
// the next mode at frame 250. A, B or START skip to the fade.
#include "src/frontend/frontend.h"
#include "src/frontend/title_sequence.h"

#include "port/host/pool.h"
#include "port/host/widen.h"
#include "port/host/window.h"
#include "src/boot.h"
#include "src/controller.h"
#include "src/frontend/front_models.h"
#include "src/gfx_task.h"
#include "src/level_frame.h"
#include "src/load.h"
#include "src/master_switch.h"
#include "src/music.h"
#include "src/sound_player.h"

#include <cmath>

namespace {

// The logo pictures: ROM address, bytes read, texels across and down, bytes
// per texel.
struct LogoPicture {
    uint32_t rom;
    uint32_t bytes;
    uint32_t width;
    uint32_t height;
    uint32_t texelBytes;
};
constexpr LogoPicture kLogos[] = {
    {0x48F5A0, 0x3D0, 256, 32, 1},  // IA 8-bit
    {0x48F970, 0x100, 40, 24, 2},   // IA 16-bit
};
constexpr int kLogoCount = static_cast<int>(sizeof kLogos / sizeof kLogos[0]);

constexpr uint32_t kSequenceFrames = 250;
constexpr uint32_t kSkipFirst = 2;
constexpr uint32_t kFadeFirst = 221;
constexpr uint32_t kModelFirst = 20;
constexpr uint32_t kFlightEnd = 80;
constexpr uint32_t kSecondSoundFrame = 75;
constexpr uint32_t kLogoFirst = 81;
constexpr float kFarDistance = 7600.0f;
constexpr float kNearDistance = 400.0f;
constexpr float kSpinSpeed = 3.0f;
constexpr uint16_t kSkipButtons = 0xD000;
constexpr uint32_t kGreyTop = 185;
// The background reaches its top of 185 at frame 20 (20 x 9.25), the frame the model appears.
constexpr float kGreyRate = 9.25f;
constexpr uint64_t kFirstVariantMode = 0x10;
constexpr uint64_t kSecondVariantMode = 0x20;
constexpr uint64_t kAttractResetMode = 0x400000000000000ull;
constexpr int32_t kFrontSlot = 1;
constexpr int16_t kFirstSound[2] = {186, 189};
constexpr int16_t kSecondSound[2] = {187, 184};
constexpr int16_t kDebugEndSound = 104;

// The model's view: perspective, and per variant its lift and tilt.
constexpr float kFieldOfView = 45.0f, kAspect = 4.0f / 3.0f, kNear = 40.0f, kFar = 8000.0f, kPerspScale = 0.25f;
constexpr uint32_t kViewFrames = 2;
constexpr float kLift[2] = {-130.0f, 0.0f};
constexpr float kTilt[2] = {35.0f, -10.0f};
constexpr float kModelScale = 1.5f;
constexpr float kOrigin[3] = {0.0f, 0.0f, 0.0f};

// The first logo: eight 32 x 32 tiles from x 26, y 42; the second whole at
// (256, 20).
constexpr int32_t kTileTexels = 32;
// Texture memory holds 4096 bytes, less than the 8192 of the first logo, so it goes in tiles of
// 1024 bytes each; the second, 40 x 24 x 2 = 1920 bytes, fits in one load.
constexpr int32_t kLogoTiles = 8;
constexpr int32_t kFirstLogoX = 26, kFirstLogoY = 42;
constexpr int32_t kSecondLogoX = 256, kSecondLogoY = 20;

constexpr uint32_t G_PIPESYNC = 0xE7000000;
constexpr uint32_t G_LOADSYNC = 0xE6000000;
constexpr uint32_t G_CYCLE_ONE[2] = {0xBA001402, 0};
constexpr uint32_t G_RM_XLU[2] = {0xB900031D, 0x00504340};
constexpr uint32_t G_TEXEL_TIMES_PRIM[2] = {0xFC119623, 0xFF2FFFFF};
constexpr uint32_t G_TEXTURE_PERSP_ON[2] = {0xBA001301, 0x00080000};
constexpr uint32_t G_TEXTURE_PERSP_OFF[2] = {0xBA001301, 0};
constexpr uint32_t G_FORMAT_IA = 3;
constexpr uint32_t G_FILLCOLOR = 0xF7000000;
constexpr uint32_t G_CYCLE_FILL[2] = {0xBA001402, 0x300000};
constexpr uint32_t G_RM_ZB_OPAQUE[2] = {0xB900031D, 0x00552078};

TitleSequence title;

// Packs a 5-bit grey into a 5-5-5-1 pixel with alpha set, twice, as the fill colour covers two
// 16-bit pixels: 23 gives 0xBDEF and so 0xBDEFBDEF. A value above 31 would spill into the
// neighbouring channel.
uint32_t grey_fill(uint32_t v)
{
    uint32_t pixel = (v << 11) | (v << 6) | (v << 1) | 1;
    return pixel << 16 | pixel;
}

// Rectangle and tile coordinates are in quarter pixels, 12 bits wide: 31 becomes 124, and a value
// of 1024 or more would lose its top bits.
uint32_t coordinate(int32_t v)
{
    return static_cast<uint32_t>(v * 4) & 0xFFF;
}

// Loads texels (s0..s0+w-1, 0..h-1) of a picture into texture memory and
// draws them as a rectangle at (x, y), one texel a pixel.
GfxCommand *logo_piece(GfxCommand *p, const LogoPicture &logo, const uint8_t *picture, int32_t s0, int32_t w,
                       int32_t x, int32_t y)
{
    const uint32_t size = logo.texelBytes == 1 ? 1 : 2;
    const uint32_t format = G_FORMAT_IA << 21 | size << 19;
    // Row length in texture memory, in 8-byte words rounded up: 32 one-byte texels take 4, 40
    // two-byte texels take 10.
    const uint32_t line = (static_cast<uint32_t>(w) * logo.texelBytes + 7) / 8;
    // The image command gives the whole picture's width, so the load can cut out the columns from
    // s0 on. It loads through tile 7 and draws through tile 0, whose texels count from 0, so the
    // rectangle starts at texel 0 for every piece.
    const int32_t h = static_cast<int32_t>(logo.height);
    *p++ = GfxCommand{0xFD000000u | format | (logo.width - 1), gfx_host_address(picture)};
    *p++ = GfxCommand{0xF5000000u | format | line << 9, 0x07000000};
    *p++ = GfxCommand{G_LOADSYNC, 0};
    *p++ = GfxCommand{0xF4000000u | coordinate(s0) << 12, 0x07000000u | coordinate(s0 + w - 1) << 12 |
                                                               coordinate(h - 1)};
    *p++ = GfxCommand{G_PIPESYNC, 0};
    *p++ = GfxCommand{0xF5000000u | format | line << 9, 0x00080200};
    *p++ = GfxCommand{0xF2000000u, coordinate(w - 1) << 12 | coordinate(h - 1)};
    *p++ = GfxCommand{0xE4000000u | coordinate(x + w) << 12 | coordinate(y + h), coordinate(x) << 12 | coordinate(y)};
    *p++ = GfxCommand{0xB4000000u, 0};
    *p++ = GfxCommand{0xB3000000u, 0x04000400};
    return p;
}

// Only the upper end is clamped, so callers must not pass a negative value, whose high bits would
// spill into the colour. That holds because drawing starts at frame 81, where the two alphas are 6
// and 4; they are full at frames 123 and 144.
uint32_t logo_alpha(int32_t value)
{
    return static_cast<uint32_t>(value < 255 ? value : 255);
}

// Perspective correction is off while the flat rectangles are drawn and back on at the end, since
// the setting stays in force for whatever is drawn later.
GfxCommand *draw_logo(GfxCommand *p, uint32_t f)
{
    const int32_t frame = static_cast<int32_t>(f);
    *p++ = GfxCommand{G_PIPESYNC, 0};
    *p++ = GfxCommand{G_CYCLE_ONE[0], G_CYCLE_ONE[1]};
    *p++ = GfxCommand{G_TEXTURE_PERSP_OFF[0], G_TEXTURE_PERSP_OFF[1]};
    *p++ = GfxCommand{G_RM_XLU[0], G_RM_XLU[1]};
    *p++ = GfxCommand{G_TEXEL_TIMES_PRIM[0], G_TEXEL_TIMES_PRIM[1]};
    *p++ = GfxCommand{0xFA000000, 40u << 24 | 0u << 16 | 255u << 8 | logo_alpha(6 * frame - 480)};
    for (int32_t i = 0; i < kLogoTiles; i++)
        p = logo_piece(p, kLogos[0], title.logos[0], i * kTileTexels, kTileTexels, kFirstLogoX + i * kTileTexels,
                       kFirstLogoY);
    *p++ = GfxCommand{G_PIPESYNC, 0};
    *p++ = GfxCommand{0xFA000000, 255u << 24 | 0u << 16 | 40u << 8 | logo_alpha(4 * frame - 320)};
    p = logo_piece(p, kLogos[1], title.logos[1], 0, static_cast<int32_t>(kLogos[1].width), kSecondLogoX,
                   kSecondLogoY);
    *p++ = GfxCommand{G_PIPESYNC, 0};
    *p++ = GfxCommand{G_TEXTURE_PERSP_ON[0], G_TEXTURE_PERSP_ON[1]};
    return p;
}

// The fade to black: a full-screen rectangle in the primitive colour.
GfxCommand *draw_fade_rectangle(GfxCommand *p, uint32_t f)
{
    // 56100 is 220 x 255, so the alpha runs from 8 at frame 221 to 255 at frame 250. Outside those
    // frames the unsigned sum or the remainder wraps: frame 251 would give 7.
    const uint32_t alpha = (255u * f - 56100u) / 30u % 256u;
    *p++ = GfxCommand{G_PIPESYNC, 0};
    *p++ = GfxCommand{G_CYCLE_ONE[0], G_CYCLE_ONE[1]};
    *p++ = GfxCommand{G_RM_XLU[0], G_RM_XLU[1]};
    *p++ = GfxCommand{0xFA000000, alpha};
    *p++ = GfxCommand{0xFCFFFFFF, 0xFFFDF6FB};
    *p++ = GfxCommand{0xF64FC3BC, 0};
    return p;
}

// The sequence's own sounds, held so that its end stops any still playing
// (a looping effect would otherwise run on into the next mode).
SoundState *sounds[2];

void play(int16_t sound, int slot)
{
    play_sound(effectsBank, sound, &sounds[slot]);
}

void stop_sounds()
{
    for (SoundState *&s : sounds) {
        if (s)
            stop_sound(s);
        s = nullptr;
    }
}

} // namespace

const TitleSequence &title_sequence()
{
    return title;
}

void title_sequence_init(int32_t variant)
{
    title = TitleSequence{};
    sounds[0] = sounds[1] = nullptr;
    title.variant = static_cast<int16_t>(variant);
    front_model_load(variant);
    title.countdown = variant == 2 ? 90 : 0;
    title.spinAngle = variant == 1 ? 0 : 90;
    title.spinSpeed = kSpinSpeed;
    for (int i = 0; i < kLogoCount; i++) {
        uint8_t *top = pool_top();
        // Passed by address and used again after the load, so the pool moves on by what the load
        // left in it, rounded up to 16 bytes (1921 would become 1936).
        uint32_t size = kLogos[i].bytes;
        widen_load(kLogos[i].rom, top, &size, 12, 0, LOAD_GZIP);
        title.logos[i] = top;
        pool_set_top(top + ((size + 15) & ~15u));
    }
}

// Draws back to front into one list: background, model, logo, fade. modeFrameCount decides which
// of them are active, so a skip works by moving that counter.
void title_sequence_frame()
{
    read_controller();
    const uint16_t pressed = static_cast<uint16_t>(padButtons & ~padButtonsLast);
    // Frames 0 and 1 cannot be skipped because the view matrices are set up in them, and from 221
    // the fade is already running. The jump lands on the fade's first frame, so the fade still
    // runs its full length.
    if (modeFrameCount >= kSkipFirst && modeFrameCount < kFadeFirst && (pressed & kSkipButtons) &&
        port_no_autostart()) {
        modeFrameCount = kFadeFirst;
        // The distance is otherwise set only during the flight, so a skip before or within it has
        // to put the model at its near place here.
        title.distance = kNearDistance;
    }
    const uint32_t f = modeFrameCount;
    const bool first = title.variant == 1;
    submit_frame_list(kFrontSlot, 0);
    const int32_t parity = frameParity & 1;
    GfxFrame *frame = &gfxFrames[parity];
    GfxCommand *p = begin_front_list(gfxFrames[parity].list, frame, parity);
    *p++ = GfxCommand{G_PIPESYNC, 0};
    uint32_t grey = 0;
    if (first) {
        uint32_t level = static_cast<uint32_t>(kGreyRate * static_cast<float>(f));
        grey = (level < kGreyTop ? level : kGreyTop) >> 3;
    }
    *p++ = GfxCommand{G_CYCLE_FILL[0], G_CYCLE_FILL[1]};
    *p++ = GfxCommand{G_FILLCOLOR, grey_fill(grey)};
    p = fill_rectangle(p, 0, 0, 319, 239);
    *p++ = GfxCommand{G_PIPESYNC, 0};
    *p++ = GfxCommand{G_CYCLE_ONE[0], G_CYCLE_ONE[1]};
    start_controller_read();
    // Waits for loop_done 0 so that a change of mode already asked for is not overwritten.
    if (f == kSequenceFrames && loop_done == 0) {
        loop_done = game_mode == kFirstVariantMode ? kSecondVariantMode : kAttractResetMode;
        // Stopped before the debug sound, whose handle is not kept and which this module therefore
        // cannot stop later.
        stop_sounds();
        if (game_mode != kFirstVariantMode && bootFlags.c)
            play_sound(effectsBank, kDebugEndSound, nullptr);
    }
    FrontBlock &model = frontModels.block;
    const int v = first ? 0 : 1;
    // The projection lies in the GfxFrame, so it is written on the first two frames, one for each
    // parity; the lift and tilt are shared and simply written twice.
    if (f < kViewFrames) {
        guPerspective(reinterpret_cast<Mtx *>(gfx_frame_at(frame, GFX_FRAME_PROJECTION)), &model.perspNorm,
                      kFieldOfView, kAspect, kNear, kFar, kPerspScale);
        guTranslate(&model.translation, 0.0f, kLift[v], 0.0f);
        guRotate(&model.tilt, kTilt[v], 1.0f, 0.0f, 0.0f);
    }
    if (f >= kModelFirst) {
        if (f == kModelFirst)
            play(kFirstSound[v], 0);
        // From 8000 at frame 20, which is the far plane, to 4200 at frame 50 and about 527 at
        // frame 79, the value it then keeps.
        if (f < kFlightEnd)
            title.distance = static_cast<float>(kFlightEnd - f) * kFarDistance / 60.0f + kNearDistance;
        if (f == kSecondSoundFrame)
            play(kSecondSound[v], 1);
        const float eye[3] = {1.0f, 0.0f, title.distance};
        front_look_at(frame, eye, kOrigin);
        title.spinAngle += title.spinSpeed;
        // spinAngle itself keeps growing by 3 a frame, a turn in 120 frames; only the angle handed
        // on is reduced. There is one matrix a parity because it changes every frame and the other
        // frame's list refers to its own.
        guRotate(&model.spin[parity], std::fmod(title.spinAngle, 360.0f), 0.0f, 1.0f, 0.0f);
        guScale(&model.scale, kModelScale, kModelScale, kModelScale);
        *p++ = GfxCommand{G_PIPESYNC, 0};
        *p++ = GfxCommand{G_RM_ZB_OPAQUE[0], G_RM_ZB_OPAQUE[1]};
        p = draw_front_model(frame, p);
    }
    if (first && f >= kLogoFirst)
        p = draw_logo(p, f);
    if (f >= kFadeFirst)
        p = draw_fade_rectangle(p, f);
    close_frame_list(frameParity, p);
}
