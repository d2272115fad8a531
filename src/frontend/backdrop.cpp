// Backdrops and story screens. Pictures are RGBA 5551, high byte first as
// stored; the treatments rewrite them in place once, at the load.
#include "src/frontend/backdrop.h"

#include "port/host/pool.h"
#include "port/host/port.h"
#include "port/host/widen.h"
#include "port/sdk/libc.h"
#include "src/frontend/player_select.h"
#include "src/level_frame.h"
#include "src/hints.h"
#include "src/load.h"
#include "src/master_switch.h"
#include "src/music.h"
#include "src/placeholder_data.h"
#include "src/sound_player.h"
#include "src/tazzo.h"
#include "src/utils2.h"

#include <algorithm>
#include <cstring>

// Shared by the loaders, the drawing and the flicker. A null picture or portraits pointer means
// not loaded, and the matching draw call then adds nothing.
Backdrop backdrop;

namespace {

enum { TREAT_NONE, TREAT_SWAP, TREAT_WARM };

// start and end bound the packed block in ROM, so their difference is its packed size, not the
// picture's. Several rows share a block and differ only in treatment.
struct BackdropRow {
    uint32_t start, end;
    int32_t treatment;
};
// Backdrops 1-9: three pictures, three treatments.
constexpr BackdropRow kBackdrops[] = {
    {0x6AD3F0, 0x6BF2F0, TREAT_NONE}, {0x6AD3F0, 0x6BF2F0, TREAT_SWAP}, {0x6AD3F0, 0x6BF2F0, TREAT_WARM},
    {0x6BF2F0, 0x6D3D30, TREAT_NONE}, {0x6D3D30, 0x6E8980, TREAT_NONE}, {0x6D3D30, 0x6E8980, TREAT_SWAP},
    {0x6BF2F0, 0x6D3D30, TREAT_WARM}, {0x6BF2F0, 0x6D3D30, TREAT_SWAP}, {0x6D3D30, 0x6E8980, TREAT_WARM},
};
constexpr int32_t kBackdropCount = static_cast<int32_t>(sizeof kBackdrops / sizeof kBackdrops[0]);

constexpr uint32_t kPortraitsRom = 0x68B550;
constexpr uint32_t kPortraitsInput = 0x17D60;
constexpr int32_t kRingBits = 13;

// The bonus summary's modes draw the backdrop darkened.
constexpr uint64_t kDarkenedModes = 0x4000000000000ull | 0x8000000000000ull;
constexpr uint32_t kDarkenAlpha = 96;

// 64 x 16 texels of 16 bits take 2048 bytes, which fits in the 4 KB texture memory. Larger tiles
// have to respect that limit.
constexpr int32_t kTileWidth = 64, kTileHeight = 16;
constexpr int32_t kPortraitTileWidth = 32, kPortraitTileHeight = 8;
constexpr int32_t kPortraitX = 80, kPortraitY = 32;

constexpr uint16_t kStoryNameEntry = 175;
constexpr int16_t kStaticSound = 105;
// Indexed by character; played once the portrait has reached full brightness.
constexpr int16_t kCharacterSounds[PORTRAIT_COUNT] = {83, 129, 97, 180};
constexpr uint32_t kCloseWindow = 0x4000;

constexpr uint32_t G_PIPESYNC = 0xE7000000;
constexpr uint32_t G_LOADSYNC = 0xE6000000;
constexpr uint32_t G_RGBA16 = 0 << 21 | 2 << 19;
constexpr uint32_t G_RGBA32 = 0 << 21 | 3 << 19;

// Quarter pixels in a 12-bit field: 319 becomes 1276. Values from 1024 up wrap, so callers must
// stay below that.
uint32_t coordinate(int32_t v)
{
    return static_cast<uint32_t>(v * 4) & 0xFFF;
}

// Loads texels (s0, t0)-(s0 + w - 1, t0 + h - 1) of a 16-bit picture `width`
// texels across into tile 0 at texture address 0.
GfxCommand *load_tile16(GfxCommand *p, const uint8_t *picture, int32_t width, int32_t s0, int32_t t0, int32_t w,
                        int32_t h)
{
    // The row length in 64-bit words, rounded up: 64 texels take 16 words and 32 take 8. The load
    // tile and the drawing tile must use the same value.
    const uint32_t line = static_cast<uint32_t>(w * 2 + 7) / 8;
    *p++ = GfxCommand{0xFD000000u | G_RGBA16 | static_cast<uint32_t>(width - 1), gfx_host_address(picture)};
    *p++ = GfxCommand{0xF5000000u | G_RGBA16 | line << 9, 0x07000000};
    *p++ = GfxCommand{G_LOADSYNC, 0};
    *p++ = GfxCommand{0xF4000000u | coordinate(s0) << 12 | coordinate(t0),
                      0x07000000u | coordinate(s0 + w - 1) << 12 | coordinate(t0 + h - 1)};
    *p++ = GfxCommand{G_PIPESYNC, 0};
    *p++ = GfxCommand{0xF5000000u | G_RGBA16 | line << 9, 0};
    *p++ = GfxCommand{0xF2000000u, coordinate(w - 1) << 12 | coordinate(h - 1)};
    return p;
}

void set_story_name(int32_t c)
{
    TazzoEntry &e = tazzoEntryBank1[kStoryNameEntry];
    e.text = storyNames[c];
    e.glyphText = storyNameGlyphs[c];
}

// The flicker by the pop-up window's state.
void step_flicker()
{
    // brightness scales the portrait and staticLevel the noise over it. flicker is 0 while fading
    // in, 1 for a clear picture, 2 while static grows and 3 while it fades. States 1 to 3 go round
    // until the window closes.
    Backdrop &b = backdrop;
    if (tazzoState == TAZZO_OFF || tazzoState == TAZZO_OPENING) {
        b.flicker = 0;
        return;
    }
    if (tazzoState == TAZZO_CLOSING) {
        // Down by 6 a call, stopping at 0, so a full picture takes 43 calls. The static follows
        // the nearer end of the range: brightness 201 gives 54 and 99 gives 99, so it peaks
        // halfway.
        b.brightness = static_cast<uint8_t>(b.brightness > 6 ? b.brightness - 6 : 0);
        b.staticLevel = b.brightness >= 128 ? static_cast<uint8_t>(255 - b.brightness) : b.brightness;
        return;
    }
    if (tazzoState != TAZZO_WAITING)
        return;
    switch (b.flicker) {
    case 0:
        // Up by 3 a call, 85 calls from 0 to 255. The static rises to the middle and falls again,
        // reaching 0 just as the picture is full.
        b.brightness = static_cast<uint8_t>(std::min(255, b.brightness + 3));
        b.staticLevel = b.brightness < 128 ? b.brightness : static_cast<uint8_t>(255 - b.brightness);
        if (b.brightness == 255) {
            b.flicker = 1;
            play_sound(effectsBank, kCharacterSounds[b.character & 3], nullptr);
        }
        break;
    case 1:
        b.staticLevel = 0;
        b.brightness = 255;
        // Left only on a draw of 0, so the length of a clear spell varies.
        if (random_range(0, 40) == 0)
            b.flicker = 2;
        break;
    case 2:
        // Tested before the step below: from 0, eleven calls bring the static to 255 and the
        // twelfth turns it round. A draw of 0 turns it earlier.
        if (random_range(0, 30) == 0 || b.staticLevel == 255)
            b.flicker = 3;
        b.staticLevel = static_cast<uint8_t>(std::min(255, b.staticLevel + 24));
        b.brightness = static_cast<uint8_t>(255 - b.staticLevel);
        break;
    default:
        // A draw of 0 lets the static grow again before it has cleared. The test for 0 further
        // down comes later and wins, so a cleared picture always goes to state 1.
        if (random_range(0, 50) == 0)
            b.flicker = 2;
        b.staticLevel = static_cast<uint8_t>(std::max(0, b.staticLevel - 32));
        b.brightness = static_cast<uint8_t>(255 - b.staticLevel);
        if (b.staticLevel == 0)
            b.flicker = 1;
        break;
    }
    // Reached only in the waiting state, since the others have returned. Once the text is at its
    // end the window closes, and the portrait fades out through the closing branch.
    if (player_info_at_end())
        set_tazzo_demand(kCloseWindow);
}

} // namespace

// Unpacks three 5-bit channels, changes them and packs them again with the alpha bit set, so a
// treated texel is opaque even if it was clear before.
uint16_t backdrop_treat(uint16_t texel, int32_t treatment)
{
    const int32_t r = texel >> 11, g = (texel >> 6) & 31, b = (texel >> 1) & 31;
    int32_t r2 = r, g2 = g, b2 = b;
    if (treatment == TREAT_SWAP) {
        // Red gets about a third of blue, green at most 2, and blue 13/16 of red. Red 31 and blue
        // 31 become red 10, green 2 and blue 25.
        r2 = (b * 86) >> 8;
        g2 = std::min(b, 2);
        b2 = static_cast<int32_t>(static_cast<float>(r) * 0.8125f);
    } else if (treatment == TREAT_WARM) {
        // Red grows by a quarter, capped at 31 so that it cannot spill out of its five bits: 24
        // becomes 30 and 28 becomes 31. Blue 31 drops to 7.
        r2 = static_cast<int32_t>(std::min(31.0f, static_cast<float>(r) * 1.25f));
        g2 = std::min(b, 3);
        b2 = b >> 2;
    }
    return static_cast<uint16_t>(r2 << 11 | g2 << 6 | b2 << 1 | 1);
}

namespace {

// A picture block that unpacked to size bytes where its pictures take want:
// a shorter one is made up with zero (clear) texels, a longer one keeps its
// first want bytes. Fatal only when the pool cannot hold want bytes.
void fit_unpacked(const char *what, uint32_t rom, uint8_t *picture, uint32_t size, uint32_t want)
{
    if (size == want)
        return;
    if (port_log_level >= 1)
        port_log("%s: the block at ROM 0x%X unpacks to %u bytes; its pictures take %u\n", what, rom, size, want);
    // Nothing to cut here: the caller sets the pool's top from its own sizes.
    if (size > want)
        return;
    // Compared in 64 bits against the room left from picture to the pool's end, before the fill
    // below writes there.
    if ((uint64_t)want > (uint64_t)(pool_end() - picture))
        port_fatal("%s: the block at ROM 0x%X: no room in the pool for its %u bytes", what, rom, want);
    game::bzero(picture + size, want - size);
}

} // namespace

// Unpacks backdrop n at the pool's top, fits it to BACKDROP_BYTES, treats it in place and only
// then claims the memory. A number outside 1 to 9 is still recorded but leaves no picture, so
// draw_backdrop draws nothing.
uint8_t *backdrop_load(int32_t n)
{
    backdrop.number = n;
    if (n < 1 || n > kBackdropCount) {
        backdrop.picture = nullptr;
        return nullptr;
    }
    const BackdropRow &row = kBackdrops[n - 1];
    uint8_t *picture = pool_top();
    // Goes in as the packed size and comes back as the unpacked one, which fit_unpacked compares.
    uint32_t size = row.end - row.start;
    widen_load(row.start, picture, &size, kRingBits, 0, LOAD_LZSS);
    fit_unpacked("backdrop", row.start, picture, size, BACKDROP_BYTES);
    if (row.treatment != TREAT_NONE) {
        // Texels are put together byte by byte, high byte first, so the result does not depend on
        // the host's byte order.
        for (uint32_t i = 0; i < BACKDROP_BYTES; i += 2) {
            uint16_t texel = static_cast<uint16_t>(picture[i] << 8 | picture[i + 1]);
            texel = backdrop_treat(texel, row.treatment);
            picture[i] = static_cast<uint8_t>(texel >> 8);
            picture[i + 1] = static_cast<uint8_t>(texel);
        }
    }
    // Claims exactly one picture; bytes of a longer block beyond that are left for the next load
    // to overwrite.
    pool_set_top(picture + BACKDROP_BYTES);
    backdrop.picture = picture;
    return picture;
}

// Draws the picture as a grid of tiles, each loaded and then drawn at its own place. count, if
// given, grows by the number of commands added, and stays as it was when no picture is loaded.
GfxCommand *draw_backdrop(GfxCommand *p, int32_t *count)
{
    GfxCommand *start = p;
    if (!backdrop.picture)
        return p;
    const bool darkened = (game_mode & kDarkenedModes) != 0;
    *p++ = GfxCommand{G_PIPESYNC, 0};
    *p++ = GfxCommand{0xBB000000, 0};         // texturing off
    *p++ = GfxCommand{0xBA001301, 0};         // no perspective correction
    // The copy cycle is faster but bypasses the colour combiner, so darkening needs the one-cycle
    // mode. An alpha of 96 leaves about three eighths of the brightness.
    if (darkened) {
        *p++ = GfxCommand{0xBA001402, 0};     // one cycle
        *p++ = GfxCommand{0xB900031D, 0x00504240};
        *p++ = GfxCommand{0xFC157E2A, 0xFFFFFDFE}; // texel x primitive alpha
        *p++ = GfxCommand{0xFA000000, kDarkenAlpha};
    } else {
        *p++ = GfxCommand{0xBA001402, 0x00200000}; // copy
        *p++ = GfxCommand{0xB900031D, 0x0F0A4000};
    }
    for (int32_t row = 0; row < BACKDROP_HEIGHT / kTileHeight; row++) {
        for (int32_t column = 0; column < BACKDROP_WIDTH / kTileWidth; column++) {
            const int32_t x = column * kTileWidth, y = row * kTileHeight;
            p = load_tile16(p, backdrop.picture, BACKDROP_WIDTH, x, y, kTileWidth, kTileHeight);
            // The two cycles take different rectangles. One cycle excludes the right and bottom
            // edge and steps 1 texel (0x400); copy includes them, hence the - 1, and moves four
            // pixels at a time, so its step is 4 (0x1000).
            if (darkened) {
                *p++ = GfxCommand{0xE4000000u | coordinate(x + kTileWidth) << 12 | coordinate(y + kTileHeight),
                                  coordinate(x) << 12 | coordinate(y)};
                *p++ = GfxCommand{0xB4000000u, 0};
                *p++ = GfxCommand{0xB3000000u, 0x04000400};
            } else {
                *p++ = GfxCommand{0xE4000000u | coordinate(x + kTileWidth - 1) << 12 |
                                      coordinate(y + kTileHeight - 1),
                                  coordinate(x) << 12 | coordinate(y)};
                *p++ = GfxCommand{0xB4000000u, 0};
                *p++ = GfxCommand{0xB3000000u, 0x10000400};
            }
        }
    }
    *p++ = GfxCommand{G_PIPESYNC, 0};
    *p++ = GfxCommand{0xBA001301, 0x00080000}; // perspective correction back
    if (count)
        *count += static_cast<int32_t>(p - start);
    return p;
}

void story_screen_load(int32_t character)
{
    uint8_t *portraits = pool_top();
    uint32_t size = kPortraitsInput;
    widen_load(kPortraitsRom, portraits, &size, kRingBits, 0, LOAD_LZSS);
    fit_unpacked("portraits", kPortraitsRom, portraits, size, PORTRAIT_COUNT * PORTRAIT_BYTES);
    // Claims the larger of the unpacked and the needed size, rounded up to 16 bytes; a total of
    // 100 would become 112.
    pool_set_top(portraits + ((std::max(size, PORTRAIT_COUNT * PORTRAIT_BYTES) + 15) & ~15u));
    backdrop.portraits = portraits;
    // Masked to 0 to 3, since it indexes the portraits, the sounds and the names.
    backdrop.character = static_cast<uint8_t>(character & 3);
    // Starts dark in state 0, so the portrait fades in once the window waits.
    backdrop.brightness = 0;
    backdrop.staticLevel = 0;
    backdrop.flicker = 0;
    backdrop.staticSound = nullptr;
    set_story_name(backdrop.character);
}

// Each call also advances the flicker by one step, so it must be called once a frame to keep its
// speed. Without loaded portraits neither happens.
GfxCommand *draw_story_screen(GfxCommand *p)
{
    Backdrop &b = backdrop;
    if (!b.portraits)
        return p;
    step_flicker();
    // The handle keeps the static sound from starting again on each frame while the level stays
    // above 60.
    if (b.staticLevel > 60 && !b.staticSound)
        play_sound(effectsBank, kStaticSound, &b.staticSound);
    const uint8_t *portrait = b.portraits + static_cast<size_t>(b.character) * PORTRAIT_BYTES;
    *p++ = GfxCommand{G_PIPESYNC, 0};
    *p++ = GfxCommand{0xBA001301, 0};
    *p++ = GfxCommand{0xBA001402, 0x00100000}; // two cycles
    *p++ = GfxCommand{0xB900031D, 0x0C584240};
    // texel x environment alpha, then + noise x primitive alpha; alpha the
    // environment's.
    *p++ = GfxCommand{0xFC000000u | 1u << 20 | 12u << 15 | 7u << 12 | 7u << 9 | 7u << 5 | 10u,
                      15u << 28 | 15u << 24 | 7u << 21 | 7u << 18 | 7u << 15 | 7u << 12 | 5u << 9 | 0u << 6 |
                          7u << 3 | 0u};
    *p++ = GfxCommand{0xFA000000, b.staticLevel};
    *p++ = GfxCommand{0xFB000000, b.brightness};
    for (int32_t row = 0; row < PORTRAIT_HEIGHT / kPortraitTileHeight; row++) {
        for (int32_t column = 0; column < PORTRAIT_WIDTH / kPortraitTileWidth; column++) {
            const int32_t s = column * kPortraitTileWidth, t = row * kPortraitTileHeight;
            p = load_tile16(p, portrait, PORTRAIT_WIDTH, s, t, kPortraitTileWidth, kPortraitTileHeight);
            const int32_t x = kPortraitX + s, y = kPortraitY + t;
            *p++ = GfxCommand{0xE4000000u | coordinate(x + kPortraitTileWidth) << 12 |
                                  coordinate(y + kPortraitTileHeight),
                              coordinate(x) << 12 | coordinate(y)};
            *p++ = GfxCommand{0xB4000000u, 0};
            *p++ = GfxCommand{0xB3000000u, 0x04000400};
        }
    }
    // The frame: 32 x 32 texels stretched over (64, 8)-(264, 176).
    *p++ = GfxCommand{G_PIPESYNC, 0};
    *p++ = GfxCommand{0xBA001402, 0};
    *p++ = GfxCommand{0xB900031D, 0x00504240};
    *p++ = GfxCommand{0xFC119623, 0xFF2FFFFF}; // texel x primitive colour and alpha
    *p++ = GfxCommand{0xFA000000, 0xC8C8C8FFu};
    *p++ = GfxCommand{0xFD000000u | G_RGBA32 | 31u, gfx_host_address(hintPanelPicture)};
    *p++ = GfxCommand{0xF5000000u | G_RGBA32, 0x07000000};
    *p++ = GfxCommand{G_LOADSYNC, 0};
    *p++ = GfxCommand{0xF3000000u, 0x073FF080};
    *p++ = GfxCommand{G_PIPESYNC, 0};
    *p++ = GfxCommand{0xF5000000u | G_RGBA32 | 8u << 9, 0};
    *p++ = GfxCommand{0xF2000000u, coordinate(31) << 12 | coordinate(31)};
    *p++ = GfxCommand{0xE4000000u | coordinate(264) << 12 | coordinate(176), coordinate(64) << 12 | coordinate(8)};
    *p++ = GfxCommand{0xB4000000u, 0};
    // 32 texels over 200 pixels across, 168 down (5.10 steps).
    *p++ = GfxCommand{0xB3000000u, static_cast<uint32_t>(32 * 1024 / 200) << 16 | static_cast<uint32_t>(32 * 1024 / 168)};
    *p++ = GfxCommand{G_PIPESYNC, 0};
    *p++ = GfxCommand{0xBA001301, 0x00080000};
    return p;
}

// Forgets the pointers and the flicker state; the pool memory behind them is not given back here.
void backdrop_reset()
{
    backdrop = Backdrop{};
}
