/*
 * Runs the strip of text and icons that scrolls along the foot of the player screens, together
 * with the 3-D view and fade around it. player_info_text composes a row's whole string and notes
 * the character index where each icon begins. From then on draw_player_screen drives it: each
 * frame it moves the scroll, pulls a new character through player_info_next_char into a short ring
 * when one has left, and draws from that ring. These functions share playerInfo, and
 * player_select_init has to run first because it loads the sprites and builds the matrices that
 * drawing refers to.
 */
#include "src/frontend/player_select.h"

#include "port/sdk/libc.h"
#include "src/debug_print.h"
#include "src/drawtext.h"
#include "src/frontend/level_table.h"
#include "src/frontend/pfs_handler.h"
#include "src/level_frame.h"
#include "src/master_switch.h"
#include "src/placeholder_data.h"
#include "src/sprites.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

alignas(8) Vtx playerScreenVertices[8];
alignas(16) GfxCommand playerScreenList[9];
alignas(8) uint8_t playerScreenBlocks[5][0xAB8];

namespace {

// Boot-time values of the variables below.
struct PlayerSelectInitial {
    Vtx vertices[8];
    GfxCommand list[9];
    uint8_t blocks[5][0xAB8];
};
PlayerSelectInitial initial;

} // namespace

// On the console the blocks lie 0xB38 bytes apart.
const FrontEndVariable playerSelectVariables[] = {
    {playerScreenVertices, sizeof playerScreenVertices, 0x80208380, 0x80, initial.vertices},
    {playerScreenList, sizeof playerScreenList, 0x80208400, 0x48, initial.list},
    {playerScreenBlocks[0], 0xAB8, 0x802084F0, 0xAB8, initial.blocks[0]},
    {playerScreenBlocks[1], 0xAB8, 0x80209028, 0xAB8, initial.blocks[1]},
    {playerScreenBlocks[2], 0xAB8, 0x80209B60, 0xAB8, initial.blocks[2]},
    {playerScreenBlocks[3], 0xAB8, 0x8020A698, 0xAB8, initial.blocks[3]},
    {playerScreenBlocks[4], 0xAB8, 0x8020B1D0, 0xAB8, initial.blocks[4]},
    {nullptr, 0, 0, 0, nullptr},
};

// ---- The player-info scroller ----

PlayerInfo playerInfo;
PlayerView playerView;

const char *const rankTitles[RANK_TITLE_COUNT] = {
    "ROOKIE WRECKER", "TRAINED CRUSHER", "EXPERIENCED RAVAGER", "DECORATED DAMAGER", "PROFESSIONAL RAZER",
    "EXPERT DESTROYER", "GIFTED RUINER", "ACCOMPLISHED CONQUEROR", "MASTER DESPOILER", "DEMOLITION FANATIC",
    "GRAND ERADICATOR", "HEAVY DUTY WASTER", "TOTAL PULVERISER", "CHAMPION RANSACKER", "MECHANICAL MAESTRO",
    "CHIEF OBLITERATOR", "COMMANDING DESOLATOR", "SUPREME DEVASTATOR", "ULTIMATE ANNIHILATOR", "LEVELING LEGEND",
    "DESTRUCTIVE PSYCHOPATH", "MINDLESS DESECRATOR", "HYSTERICAL CLAUSTROPHOBE", "UNCONTROLLABLE MADMAN",
    "WORLD CLASS MEGALOMANIAC", "CAPTAIN OF CARNAGE", "SINGLE MINDED CHAOSMONGER", "GRAND HIGH SLAUGHTERMASTER",
    "LUNATIC LORD OF HAVOC", "ARMAGEDDON ADEPT", "YOU CAN STOP NOW.",
};
// Runs parallel to rankTitles, so an inserted title needs its count at the same index: entry 11 is
// 2, which puts HEAVY DUTY on the first line and leaves WASTER for the rest.
const uint8_t rankFirstLineWords[RANK_TITLE_COUNT] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1,
                                                     1, 1, 1, 1, 1, 1, 1, 1, 2, 1, 2, 2, 2, 1, 1};

namespace {

constexpr int32_t kNoRow = 4;
constexpr uint16_t kTextBlank = 32, kTextEnd = 0;
constexpr uint16_t kGlyphBlank = 4098, kGlyphEnd = 4094;
constexpr int32_t kTextWidth = 12, kGlyphWidth = 19;
constexpr int16_t kHoldNoRow = 36, kHoldRow = 22;
constexpr int16_t kGlyphHoldNoRow = 22, kGlyphHoldRow = 14;
constexpr float kRestSpeed = 3.0f, kSlowSpeed = 8.0f, kFastSpeed = 12.0f;
constexpr float kEase = 0.2f;
constexpr int32_t kMaxLength = 255;
constexpr int kTopMedal = 4;
constexpr uint8_t kTopMedalState = 12;
constexpr uint64_t kCrewScreen = 0x1000000000000ull;
constexpr uint64_t kPakScreens = 0x10e18000ull;
constexpr uint64_t kHintDone = 0x40000000000ull | 0x200000000000000ull;
constexpr uint64_t kHintMode = 0x100000000000000ull;
constexpr uint64_t kBackdropIn = 0x5040008010080ull;
constexpr uint64_t kBackdropOut = 0x8000202020000ull;
constexpr int16_t kBackdropStep = 16;
constexpr int32_t kStripY = 199, kShadowDrop = 2, kShadowLeft = 3, kGlyphSize = 20;
constexpr int kVisible = INFO_RING_SLOTS - 1;
constexpr int kLevelStates = 60;

// The 3-D view; its fog and light take these shares of the backdrop's fade.
constexpr float kFieldOfView = 45.0f, kAspect = 4.0f / 3.0f, kNear = 10.0f, kFar = 10000.0f;
constexpr float kEye[3] = {0.0f, 277.0f, 480.0f}, kAt[3] = {0.0f, 189.0f, 200.0f};
constexpr float kLift = 88.0f;
constexpr int32_t kFogShare = 40, kLightShare = 180;
constexpr int8_t kLightDirection[3] = {0, 36, 114};  // towards the eye

// The icons: x 310 - offset, y 194, drawn while offset + 9 <= 350.
constexpr int32_t kIconRight = 310, kIconY = 194, kIconWidth = 9, kIconLimit = 350;

constexpr uint32_t G_PIPESYNC = 0xE7000000, G_CALL = 0x06000000, G_PERSPNORM = 0xB4000000;
constexpr uint32_t G_MTX_LOAD_PROJECTION = 0x01030040, G_MTX_MUL_PROJECTION = 0x01010040;
constexpr uint32_t G_MTX_LOAD_MODELVIEW = 0x01020040;
constexpr uint32_t G_NUMLIGHTS_1 = 0x80000040;
constexpr uint32_t G_LIGHT_0 = 0x03860010, G_LIGHT_1 = 0x03880010;
constexpr uint32_t G_SETFOGCOLOR = 0xF8000000;

PlayerInfo &info = playerInfo;

bool uncounted_level(int level)
{
    return level == 38 || level == 47 || level == 49;
}

// Appends one formatted piece; the text is cut at its buffer.
void append(const char *format, ...)
{
    // Measures the text anew on each call, so pieces simply follow one another. Once 255
    // characters are in, later pieces are dropped, and a trigger noted then equals the length, an
    // index that the wrapping position never reaches.
    size_t used = game::strlen(info.text);
    if (used + 1 >= sizeof info.text)
        return;
    va_list args;
    va_start(args, format);
    game::vsnprintf(info.text + used, sizeof info.text - used, format, args);
    va_end(args);
}

int16_t text_length()
{
    return static_cast<int16_t>(game::strlen(info.text));
}

// Reads info.medalCount, so count_player_medals has to have run for the same row. Each trigger is
// noted before its piece is appended and so points at the first of two blanks, the gap in which
// the icon travels ahead of its number.
void build_record_text(int32_t row)
{
    const uint8_t *record = players[row];
    const bool guest = row != playerNumberAtStart && !(game_mode & kPakScreens);
    const uint8_t stars = record[PLAYER_STARS];
    append(" ..... %s%.8s (%s) ... ", guest ? "GUEST: " : "", reinterpret_cast<const char *>(record + PLAYER_NAME),
           rankTitles[stars < RANK_TITLE_COUNT ? stars : RANK_TITLE_COUNT - 1]);
    const int top = record[PLAYER_GAME_STATE] >= kTopMedalState ? kTopMedal : 3;
    for (int m = top; m >= 2; m--) {
        info.triggers[m] = text_length();
        append("  %d .. ", info.medalCount[m]);
    }
    info.triggers[1] = text_length();
    append("  %d ... ", info.medalCount[1]);
    if (!eepromMode) {
        int32_t points;
        game::memcpy(&points, record + PLAYER_LEVEL_POINTS, sizeof points);
        append("$%d ... ", points);
    }
    info.triggers[INFO_ICON_STAR] = text_length();
    append("  %d", stars);
    if ((loop_done & kHintDone) || (game_mode & kHintMode))
        append(" ..... %s", "USE Z/R TO CHANGE PLAYER, THEN A TO SELECT!");
}

uint16_t blank()
{
    return info.glyphs ? kGlyphBlank : kTextBlank;
}

} // namespace

// State 5 is a completed level without a medal, so it can raise completedMainLevels but no medal
// count. The range test on the state also keeps it inside medalCount, which has five entries. The
// slot is masked to 0-3, so 4 would count slot 0.
uint8_t *count_player_medals(int32_t slot)
{
    uint8_t *record = players[slot & 3];
    game::bzero(info.medalCount, sizeof info.medalCount);
    info.completedMainLevels = 0;
    for (int i = 0; i < kLevelStates; i++) {
        const uint8_t state = record[PLAYER_LEVEL_STATE + i];
        if (state >= 1 && state <= 4)
            info.medalCount[state]++;
        if (state >= 1 && state <= 5 && (levelInfo[i].kind & 0x81) && !uncounted_level(i))
            info.completedMainLevels++;
    }
    return record;
}

// Replaces the text, its triggers and its timing but leaves the ring, the scroll, the current
// speed and the moving icons alone, so a new text follows on behind the characters already on
// screen. player_info_reset is the call that empties the strip as well.
uint8_t player_info_text(int32_t row, int32_t fast)
{
    for (int16_t &t : info.triggers)
        t = -1;
    info.text[0] = '\0';
    info.glyphs = nullptr;
    if (row < 0 || row > 3) {
        // One blank instead of an empty text: with length 0 player_info_next_char returns early
        // and would neither count the hold down nor ease the speed.
        append(" ");
    } else {
        count_player_medals(row);
        if (loop_done == kCrewScreen)
            append("%s", crewTexts[row]);
        else if (playerSlotState[row] == 1)
            build_record_text(row);
        else
            append(" ... NEW GAME");
    }
    const bool no_row = row < 0 || row > 3;
    info.charWidth = info.glyphs ? kGlyphWidth : kTextWidth;
    // Counted in characters fetched: a row brings in 22, nearly the 26 visible places, before its
    // target speed drops to 3.
    info.hold = info.glyphs ? (no_row ? kGlyphHoldNoRow : kGlyphHoldRow) : (no_row ? kHoldNoRow : kHoldRow);
    info.length = text_length();
    if (info.length > kMaxLength)
        debug_print("\n\a --- ASSERTION FAULT - %s - %s, line %d\n\n", "infoLength <= 255", "player_select", 0);
    info.pos = -1;
    if (no_row) {
        info.targetSpeed = kFastSpeed;
        return 0;
    }
    info.targetSpeed = fast ? kFastSpeed : kSlowSpeed;
    return fast != 0;
}

// The text comes first because blank() and the end marker depend on info.glyphs, which
// player_info_text sets.
void player_info_reset(int32_t row)
{
    player_info_text(row, 0);
    for (int i = 0; i < INFO_RING_SLOTS; i++)
        info.ring[i] = blank();
    info.ring[INFO_RING_SLOTS] = info.glyphs ? kGlyphEnd : kTextEnd;
    info.scroll = 0;
    for (float &o : info.iconOffsets)
        o = INFO_ICON_IDLE;
    info.speed = kRestSpeed;
}

void player_select_init(int32_t slot)
{
    playerNumber = static_cast<uint8_t>(slot);
    info.starSprite = load_sprite_set(&playerInfoStarTexture, nullptr, 1, 1, 0, 1.0f);
    info.medalSprites = load_sprite_set(playerInfoMedalTextures, nullptr, 5, 1, 0, 1.0f);
    // Each frame has its own projection and camera matrices, so both are filled once here;
    // set_player_view only points the display list at them.
    for (GfxFrame &frame : gfxFrames) {
        guPerspective(reinterpret_cast<Mtx *>(gfx_frame_at(&frame, GFX_FRAME_PROJECTION)), &playerView.perspNorm,
                      kFieldOfView, kAspect, kNear, kFar, 1.0f);
        guLookAt(reinterpret_cast<Mtx *>(gfx_frame_at(&frame, GFX_FRAME_CAMERA)), kEye[0], kEye[1], kEye[2], kAt[0],
                 kAt[1], kAt[2], 0.0f, 1.0f, 0.0f);
    }
    guTranslate(&playerView.translation, 0.0f, kLift, 0.0f);
    info.backdropAlpha = 0;
    player_info_reset(slot);
}

uint16_t player_info_next_char()
{
    if (info.length <= 0)
        return blank();
    info.pos = static_cast<int16_t>((info.pos + 1) % info.length);
    if (info.pos == info.triggers[INFO_ICON_STAR])
        info.iconOffsets[INFO_ICON_STAR] = 0;
    for (int m = 1; m <= kTopMedal; m++) {
        if (info.pos != info.triggers[m])
            continue;
        // playerNumber is tested before it indexes players, since a value above 3 has no record.
        if (m == kTopMedal && (playerNumber > 3 || players[playerNumber][PLAYER_GAME_STATE] <= 11))
            continue;
        info.iconOffsets[m] = 0;
    }
    if (info.hold != 0) {
        info.hold--;
        if (info.hold == 0)
            info.targetSpeed = kRestSpeed;
    }
    // Runs once a character, not once a frame: from 3 towards 8 the speed goes 4, 4.8, 5.44 and so
    // on, closing a fifth of the gap each time without passing the target.
    info.speed += (info.targetSpeed - info.speed) * kEase;
    return info.glyphs ? info.glyphs[info.pos] : static_cast<uint8_t>(info.text[info.pos]);
}

// Holds for a single position: with length 40 it is true only while pos is 32, so a caller has to
// ask after every character fetched.
uint8_t player_info_at_end()
{
    return info.length == info.pos + 8;
}

namespace {

// The segments, the camera and the view's fog and light, this parity's.
GfxCommand *set_player_view(GfxCommand *p, GfxFrame *frame)
{
    const int parity = frame == &gfxFrames[1] ? 1 : 0;
    // Full fade gives fog 40 and light 180; half way, at 128, they are 20 and 90. The product is
    // taken before the division so that the integer result keeps its steps.
    const uint8_t fog = static_cast<uint8_t>(info.backdropAlpha * kFogShare / 255);
    const uint8_t light = static_cast<uint8_t>(info.backdropAlpha * kLightShare / 255);
    LookAt &lights = playerView.lights[parity];
    lights = LookAt{};
    for (int k = 0; k < 3; k++) {
        // Entry 0 has the direction; entry 1 has none and serves as the ambient light, which the
        // microcode expects after the directional ones.
        lights.l[0].l.col[k] = lights.l[0].l.colc[k] = light;
        lights.l[0].l.dir[k] = kLightDirection[k];
        lights.l[1].l.col[k] = lights.l[1].l.colc[k] = fog;
    }
    *p++ = GfxCommand{G_PIPESYNC, 0};
    p = segment_word(p, 0, 0);
    p = segment_word(p, 1, gfx_host_address(level_data_address()));
    p = segment_word(p, 2, gfx_host_address(frame));
    *p++ = GfxCommand{G_PERSPNORM, playerView.perspNorm};
    *p++ = GfxCommand{G_MTX_LOAD_PROJECTION, seg2_address(GFX_FRAME_PROJECTION)};
    *p++ = GfxCommand{G_MTX_MUL_PROJECTION, seg2_address(GFX_FRAME_CAMERA)};
    *p++ = GfxCommand{G_MTX_LOAD_MODELVIEW, gfx_host_address(&playerView.translation)};
    *p++ = GfxCommand{0xBC000002, G_NUMLIGHTS_1};
    *p++ = GfxCommand{G_LIGHT_0, gfx_host_address(&lights.l[0])};
    *p++ = GfxCommand{G_LIGHT_1, gfx_host_address(&lights.l[1])};
    *p++ = GfxCommand{G_SETFOGCOLOR, static_cast<uint32_t>(fog) << 24 | static_cast<uint32_t>(fog) << 16 |
                                         static_cast<uint32_t>(fog) << 8 | 0xFF};
    return p;
}

// The icons that have started and not yet left the strip.
GfxCommand *draw_info_icons(GfxCommand *p)
{
    const uint8_t alpha = static_cast<uint8_t>(info.backdropAlpha);
    p = begin_sprite_dl(p);
    for (int i = 0; i < INFO_ICONS; i++) {
        const float offset = info.iconOffsets[i];
        // One test drops both an icon that has not started, idle at 9999, and one that has left on
        // the left: at offset 342 the sum is 351.
        if (offset + kIconWidth > kIconLimit)
            continue;
        const uint8_t base = i == INFO_ICON_STAR ? info.starSprite : info.medalSprites;
        if (base == SPRITE_NONE)
            continue;
        const uint8_t slot = static_cast<uint8_t>(i == INFO_ICON_STAR ? base : base + i);
        p = draw_sprite(p, slot, kIconRight - static_cast<int32_t>(offset), kIconY, alpha, 0, 1.0f);
    }
    return end_sprite_dl(p);
}

} // namespace

// Meant for one call a frame, as each call advances the fade, the scroll and the icons. A fade of
// 16 a step takes 16 calls from 0 to 255, the last one clamped from 256.
GfxCommand *draw_player_screen(GfxCommand *p, GfxFrame *frame)
{
    if (game_mode & kBackdropIn)
        info.backdropAlpha = static_cast<int16_t>(info.backdropAlpha + kBackdropStep > 255 ? 255 : info.backdropAlpha + kBackdropStep);
    if (game_mode & kBackdropOut)
        info.backdropAlpha = static_cast<int16_t>(info.backdropAlpha - kBackdropStep < 0 ? 0 : info.backdropAlpha - kBackdropStep);
    p = set_player_view(p, frame);
    info.scroll += static_cast<int32_t>(info.speed);
    // One fetch a frame is enough because the fastest speed, 12, equals the text's character
    // width, so the scroll is back below one width after a single subtraction.
    if (info.scroll >= info.charWidth) {
        info.scroll -= info.charWidth;
        // Source and target overlap, which bcopy allows. The end marker behind the last slot is
        // not moved.
        game::bcopy(info.ring + 1, info.ring, (INFO_RING_SLOTS - 1) * sizeof info.ring[0]);
        info.ring[INFO_RING_SLOTS - 1] = player_info_next_char();
    }
    // An icon started by the fetch above moves in this same frame: its trigger's character is then
    // drawn near x 300 and the icon near 310, inside the two blanks before the number.
    for (float &o : info.iconOffsets) {
        if (o != INFO_ICON_IDLE)
            o += info.speed;
    }
    p = draw_info_icons(p);
    if (info.glyphs)
        return p;
    const int32_t alpha = info.backdropAlpha;
    // The shadow reaches 100 at full fade. Below 54 the formula would go negative and wrap in the
    // 8-bit result, so it is held at 0.
    const uint8_t shadow = static_cast<uint8_t>(alpha < 54 ? 0 : alpha / 2 - 27);
    for (int k = 0; k < kVisible; k++) {
        const char c[2] = {static_cast<char>(info.ring[k + 1]), '\0'};
        const int32_t x = k * info.charWidth - info.scroll;
        draw_text(nullptr, c, 0, 0, 0, x - kShadowLeft, kStripY + kShadowDrop, kGlyphSize, kGlyphSize, 1, 0, 0, 0,
                  shadow);
        draw_text(nullptr, c, 0, 0, 0, x, kStripY, kGlyphSize, kGlyphSize, 1, 255, 255, 255,
                  static_cast<uint8_t>(alpha));
    }
    return flush_text_3d(p, frame);
}

void player_info_clear()
{
    info = PlayerInfo{};
    info.starSprite = info.medalSprites = SPRITE_NONE;
    playerView = PlayerView{};
}
