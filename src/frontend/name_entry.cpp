/*
 * Lets the player spell a name of up to seven characters by turning a wheel with the stick and
 * picking from it with A. Each frame run_name_entry turns and draws the wheel, handles the
 * buttons, moves a picked character towards the name box and draws the box. The functions share
 * one record, nameEntryWheel, which name_entry_init has to fill before the first frame, and the
 * name goes straight into the caller's buffer. A picked character joins the name only when its
 * flight ends. Text is queued along the way and flushed into display commands at the end.
 */
#include "src/frontend/name_entry.h"

#include "port/host/replay.h"
#include "port/sdk/libc.h"
#include "src/controller.h"
#include "src/drawtext.h"
#include "src/fades.h"
#include "src/fixed_math.h"
#include "src/frontend/pfs_handler.h"
#include "src/level_frame.h"
#include "src/master_switch.h"
#include "src/music.h"
#include "src/placeholder_data.h"
#include "src/sound_player.h"
#include "src/target_markers.h"
#include "src/tazzo.h"

#include <cmath>
#include <cstring>

const uint8_t nameLetters[26] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M',
                                 'N', 'O', 'P', 'Q', 'R', 'S', 'T', 'U', 'V', 'W', 'X', 'Y', 'Z'};
// These slots follow the letters on the wheel, with the delete mark last.
const uint8_t nameSecondRow[NAME_WHEEL_SLOTS - nameLetterCount] = {'1', '2', '3', '4', '/', '.', NAME_DELETE_MARK};

NameEntryWheel nameEntryWheel;

namespace {

constexpr int16_t kWheelTop = 0x7FFF;
// A full turn of 65536 shared by 33 slots is 1985.9, rounded up.
constexpr int32_t kSlotUnits = 1986;
// The top angle 32767 plus half a slot, 993, so that the division in name_wheel_index finds the
// nearest slot.
constexpr int32_t kIndexOrigin = 33760;
constexpr int16_t kWrapAngle = -31777;
constexpr int32_t kDeadStick = 10;
constexpr int32_t kWheelPhase = 40958;
constexpr float kWheelRadiusX = 120.0f, kWheelRadiusY = 96.0f;
constexpr float kCentreX = 160.0f, kCentreY = 120.0f;
constexpr int32_t kNameWindow = 11;
constexpr int32_t kNameBytes = 8;
constexpr float kBoxRoom = 39324.0f / 65536.0f;  // a character's room: 3/5 of the glyph size
constexpr float kBoxY = 150.0f;
constexpr float kEase = 0.2f;
constexpr float kArrival = 0.15f;
constexpr int32_t kWobbleLimit = 15;
constexpr int32_t kAlphaStep = 16;
constexpr int32_t kBlinkPeriod = 20, kBlinkFull = 15;

constexpr uint16_t kButtonA = 0x8000, kButtonB = 0x4000, kButtonStart = 0x1000;
constexpr uint16_t kDpadSides = 0x0300;
constexpr uint64_t kNameAccepted = 0x1000000;
constexpr uint64_t kBackToPlayers = 0x200000;
constexpr uint64_t kBackToAttract = 0x400000000000000ull;
constexpr float kLeaveSeconds = 0.5f;
constexpr uint32_t kCloseWindow = 0x4000;

constexpr int16_t kSoundSide = 12;
constexpr int16_t kSoundTurn = 144;
constexpr int16_t kSoundRefused = 43;
constexpr int16_t kSoundLanded = 1;
constexpr int16_t kSoundDelete = 228;
constexpr int16_t kSoundLeave = 222;
constexpr int16_t kSoundChosen = 145;

// The name box's two frame quads round the name: the outer one in the
// window frame's first four colours, breathing with the wobble, the inner
// one in the next four. Screen vertices from 48 (the window's arrows end
// before them).
constexpr int32_t kBoxFirstVertex = 48;
constexpr int32_t kOuterMargin = 10, kInnerMargin = 4;
constexpr int32_t kWobbleShare = 5;  // the wobble's pixels: offset / 5
constexpr GfxCommand kBoxState[] = {
    {0xE7000000, 0},          {0xB6000000, 0xFFFFFFFF}, {0xB7000000, 0x00000204}, {0xBA001402, 0},
    {0xB900031D, 0x00504240}, {0xFCFFFFFF, 0xFFFE793C}, {0xBB000000, 0},
};

constexpr uint8_t kGrey = 200;
constexpr uint8_t kHighlightUpper[3] = {255, 255, 0};
constexpr uint8_t kHighlightLower[3] = {255, 120, 0};

NameEntryWheel &wheel = nameEntryWheel;

void sound(int16_t id)
{
    play_sound(effectsBank, id, nullptr);
}

bool takes_input()
{
    return currentTazzoWindow == kNameWindow && tazzoState == TAZZO_WAITING;
}

// Character i's offset in the name box.
float place(int32_t i)
{
    return static_cast<float>(i) * static_cast<float>(wheel.glyphSize) * kBoxRoom;
}

// The box's width for a name of that many characters (room for one at least).
float room(int32_t characters)
{
    return place(characters < 1 ? 1 : characters);
}

// A slot's place on the wheel (the cell's left and top for the small size).
void slot_place(int32_t i, float *x, float *y)
{
    // The chosen slot stands at the same place whatever its number, since the wheel's turn cancels
    // its offset. Slot 5 rests at angle 32767 - 9930 = 22837, and 40958 + 9930 + 22837 wraps to
    // 8189, just as slot 0 does with 40958 + 32767. The 16-bit type does the wrapping.
    const uint16_t a = static_cast<uint16_t>(kWheelPhase + i * kSlotUnits + wheel.angle);
    *x = kCentreX + static_cast<float>(sin12(a >> 4)) / 65536.0f * kWheelRadiusX - 7.0f;
    *y = kCentreY + static_cast<float>(cos12(a >> 4)) / 65536.0f * kWheelRadiusY - 10.0f;
}

void queue_character(uint8_t c, float x, float y, int32_t w, int32_t h, const uint8_t upper[4],
                     const uint8_t lower[4])
{
    const char text[2] = {static_cast<char>(c), '\0'};
    draw_text_colours(nullptr, text, 0, 0, 0, x, static_cast<int32_t>(y), static_cast<float>(w), h, 1, upper, upper,
                      lower, lower);
}

void turn()
{
    const int32_t s = padStickX;
    // The square of the stick with its sign kept, for fine control near the centre: 20 gives 400
    // and a step of 50, 80 gives 6400 and a step of 800, about two fifths of a slot a frame.
    const int32_t speed = s > -kDeadStick && s < kDeadStick ? 0 : s * (s < 0 ? -s : s);
    int16_t step;
    if (speed != 0) {
        // The slot at the start of a push is kept so that a tap can be told from a longer push.
        if (wheel.stickSpeed == 0)
            wheel.heldIndex = wheel.index;
        step = static_cast<int16_t>(speed >> 3);
    } else {
        // stickSpeed still holds the last frame's speed, so this is the frame of release. A push
        // too short to leave its slot moves the wheel one slot that way; after a longer one the
        // target set while turning stands.
        if (wheel.stickSpeed != 0 && wheel.index == wheel.heldIndex) {
            int32_t next = wheel.index + (wheel.stickSpeed > 0 ? 1 : -1);
            // Adding the slot count first keeps the remainder from going negative: one back from
            // slot 0 is slot 32.
            next = (next + NAME_WHEEL_SLOTS) % NAME_WHEEL_SLOTS;
            wheel.targetAngle = name_wheel_angle(next);
        }
        // A sixteenth of the way left each frame. The inner cast takes the shorter way round: from
        // slot 0 at 32767 to slot 32 at -30785 the difference 63552 becomes -1984, a step of -124
        // and not 3972.
        step = static_cast<int16_t>(static_cast<int16_t>(wheel.angle - wheel.targetAngle) >> 4);
    }
    wheel.angle = static_cast<int16_t>(wheel.angle - step);
    wheel.index = static_cast<int16_t>(name_wheel_index(wheel.angle));
    // While the stick is held the target follows the slot passing by, so letting go settles on the
    // nearest one.
    if (speed != 0)
        wheel.targetAngle = name_wheel_angle(wheel.index);
    wheel.stickSpeed = static_cast<int16_t>(speed);
}

void draw_wheel(int32_t alpha)
{
    const uint8_t shadow[4] = {0, 0, 0, static_cast<uint8_t>(alpha / 2)};
    const uint8_t grey[4] = {kGrey, kGrey, kGrey, static_cast<uint8_t>(alpha)};
    // The shadows are queued before the characters, so that they do not cover a neighbour. A
    // flying character's slot stays empty until it lands.
    for (int32_t i = 0; i < NAME_WHEEL_SLOTS; i++) {
        if (i == wheel.flyingChar)
            continue;
        float x, y;
        slot_place(i, &x, &y);
        if (i == wheel.index)
            queue_character(name_wheel_character(i), x - 11.0f, y, 48, 40, shadow, shadow);
        else
            queue_character(name_wheel_character(i), x - 4.0f, y + 3.0f, 24, 20, shadow, shadow);
    }
    for (int32_t i = 0; i < NAME_WHEEL_SLOTS; i++) {
        if (i == wheel.index || i == wheel.flyingChar)
            continue;
        float x, y;
        slot_place(i, &x, &y);
        queue_character(name_wheel_character(i), x, y, 24, 20, grey, grey);
    }
    if (wheel.flying)
        return;
    // Full for 15 counts out of 20, then a third of the alpha: 255 falls to 85.
    const bool full = replay_read_counter(0, "func_801EAA7C") % kBlinkPeriod < kBlinkFull;
    const uint8_t a = static_cast<uint8_t>(full ? alpha : alpha / 3);
    const uint8_t upper[4] = {kHighlightUpper[0], kHighlightUpper[1], kHighlightUpper[2], a};
    const uint8_t lower[4] = {kHighlightLower[0], kHighlightLower[1], kHighlightLower[2], a};
    float x, y;
    slot_place(wheel.index, &x, &y);
    queue_character(name_wheel_character(wheel.index), x - 5.0f, y - 5.0f, 48, 40, upper, lower);
}

void accept_or_refuse()
{
    if (wheel.length == 0) {
        sound(kSoundRefused);
        return;
    }
    loop_done = kNameAccepted;
    playerSlotState[playerNumber & 3] = 1;
    set_tazzo_demand(kCloseWindow);
}

void fly(int32_t alpha)
{
    // x, y, width and height each close a fifth of their gap per frame, so a distance of 100
    // pixels falls below 0.15 in 30 frames.
    for (int i = 0; i < 4; i++)
        wheel.flyCurrent[i] += (wheel.flyTarget[i] - wheel.flyCurrent[i]) * kEase;
    const uint8_t shadow[4] = {0, 0, 0, static_cast<uint8_t>(alpha / 2)};
    const uint8_t upper[4] = {kHighlightUpper[0], kHighlightUpper[1], kHighlightUpper[2], static_cast<uint8_t>(alpha)};
    const uint8_t lower[4] = {kHighlightLower[0], kHighlightLower[1], kHighlightLower[2], static_cast<uint8_t>(alpha)};
    const uint8_t c = name_wheel_character(wheel.flyingChar);
    const int32_t w = static_cast<int32_t>(wheel.flyCurrent[2]), h = static_cast<int32_t>(wheel.flyCurrent[3]);
    queue_character(c, wheel.flyCurrent[0] - 3.0f, wheel.flyCurrent[1] + 3.0f, w, h, shadow, shadow);
    queue_character(c, wheel.flyCurrent[0], wheel.flyCurrent[1], w, h, upper, lower);
    // Only the position decides the landing; the size is not tested.
    if (std::fabs(wheel.flyCurrent[0] - wheel.flyTarget[0]) >= kArrival ||
        std::fabs(wheel.flyCurrent[1] - wheel.flyTarget[1]) >= kArrival)
        return;
    sound(kSoundLanded);
    // The name grows here, not at the press. maxLength is at most 7, so the closing zero still
    // fits in the 8-byte buffer.
    if (wheel.out && wheel.length < wheel.maxLength) {
        wheel.out[wheel.length++] = c;
        wheel.out[wheel.length] = '\0';
    }
    wheel.flying = 0;
    // -1 matches no slot, so the wheel shows the character again.
    wheel.flyingChar = -1;
}

void remove_last_or_leave(bool pressed_b)
{
    if (wheel.length > 0) {
        wheel.length--;
        if (wheel.out)
            wheel.out[wheel.length] = '\0';
        wheel.boxTargetWidth = room(wheel.length);
        sound(kSoundDelete);
        return;
    }
    // With an empty name only B leaves the screen; A on the delete mark is refused.
    if (!pressed_b) {
        sound(kSoundRefused);
        return;
    }
    if (eepromMode)
        fade_out_to(kBackToAttract, kLeaveSeconds);
    else
        loop_done = kBackToPlayers;
    sound(kSoundLeave);
    set_tazzo_demand(kCloseWindow);
}

void choose()
{
    if (wheel.length >= wheel.maxLength) {
        sound(kSoundRefused);
        return;
    }
    sound(kSoundChosen);
    // The box starts to widen at once, while the character is still on its way.
    wheel.boxTargetWidth = room(wheel.length + 1);
    float x, y;
    slot_place(wheel.index, &x, &y);
    wheel.flyingChar = wheel.index;
    wheel.flying = 1;
    // The place and size of the highlighted character in draw_wheel, so the flight starts without
    // a jump.
    wheel.flyCurrent[0] = x - 5.0f;
    wheel.flyCurrent[1] = y - 5.0f;
    wheel.flyCurrent[2] = 48.0f;
    wheel.flyCurrent[3] = 40.0f;
    // Aims at the box's final width, not its present one. With glyph size 20 a character has 12
    // pixels, so the third goes to 160 - 18 + 24 = 166, where draw_name_box puts it once the box
    // has finished easing.
    wheel.flyTarget[0] = kCentreX - wheel.boxTargetWidth / 2.0f + place(wheel.length);
    wheel.flyTarget[1] = kBoxY;
    wheel.flyTarget[2] = static_cast<float>(wheel.glyphSize);
    wheel.flyTarget[3] = static_cast<float>(wheel.glyphSize);
}

// One frame quad of the box: corners from the window frame's vertex
// colours first..first + 3, their alpha times the box's.
int32_t box_quad(GfxFrame *frame, int32_t vertex, int32_t first, int32_t half_w, int32_t half_h)
{
    uint8_t colours[16];
    for (int k = 0; k < 4; k++) {
        const uint8_t *c = tazzoVertices[first + k].colour;
        colours[4 * k] = c[0];
        colours[4 * k + 1] = c[1];
        colours[4 * k + 2] = c[2];
        colours[4 * k + 3] = static_cast<uint8_t>(c[3] * wheel.boxAlpha / 255);
    }
    // kBoxY is the top of the characters, so half a glyph more gives the centre.
    const int32_t cy = static_cast<int32_t>(kBoxY) + wheel.glyphSize / 2;
    return set_quad_vertices(frame, -1, vertex, static_cast<int32_t>(kCentreX), cy, half_w, half_h, colours);
}

GfxCommand *draw_box_frame(GfxCommand *p, GfxFrame *frame)
{
    if (wheel.boxAlpha <= 0)
        return p;
    const int32_t half_w = static_cast<int32_t>(wheel.boxWidth / 2.0f);
    const int32_t half_h = wheel.glyphSize / 2;
    // The wobble runs from -15 to 15, which makes -3 to 3 pixels: the outer margin moves between 7
    // and 13 and stays clear of the inner one's 4.
    const int32_t breathe = wheel.wobble / kWobbleShare;
    int32_t v = box_quad(frame, kBoxFirstVertex, 0, half_w + kOuterMargin + breathe, half_h + kOuterMargin + breathe);
    v = box_quad(frame, v, 4, half_w + kInnerMargin, half_h + kInnerMargin);
    const uint32_t n = static_cast<uint32_t>(v - kBoxFirstVertex);
    *p++ = GfxCommand{0x01030040, gfx_host_address(gfx_frame_at(&gfxFrames[0], GFX_FRAME_ORTHO))};
    *p++ = GfxCommand{0x01020040, gfx_host_address(gfx_frame_at(&gfxFrames[0], GFX_FRAME_IDENTITY))};
    for (const GfxCommand &c : kBoxState)
        *p++ = c;
    *p++ = GfxCommand{0x04000000u | (n - 1) << 20 | n * 16,
                      seg2_address(GFX_FRAME_SCREEN_VERTICES + 16 * static_cast<uint32_t>(kBoxFirstVertex))};
    // The indices are stored times 10: 0x000A14 is vertices 0, 1, 2 and 0x00141E is 0, 2, 3, the
    // two halves of a quad. 0x282828 adds 40 to each, which is four vertices on, to the next quad.
    for (uint32_t q = 0; q < n / 4; q++) {
        *p++ = GfxCommand{0xBF000000, 0x000A14u + q * 0x282828u};
        *p++ = GfxCommand{0xBF000000, 0x00141Eu + q * 0x282828u};
    }
    return p;
}

// The name in its box: the box eases to its width, wobbles and fades in;
// its frame is drawn under the name.
GfxCommand *draw_name_box(GfxCommand *p, GfxFrame *frame, bool input)
{
    wheel.boxWidth += (wheel.boxTargetWidth - wheel.boxWidth) * kEase;
    wheel.boxX = kCentreX - wheel.boxWidth / 2.0f;
    wheel.wobble += wheel.wobbleStep;
    if (wheel.wobble >= kWobbleLimit || wheel.wobble <= -kWobbleLimit)
        wheel.wobbleStep = -wheel.wobbleStep;
    // Losing input hides the box at once; when input returns the alpha climbs back in 16 frames.
    wheel.boxAlpha = input ? (wheel.boxAlpha + kAlphaStep > 255 ? 255 : wheel.boxAlpha + kAlphaStep) : 0;
    p = draw_box_frame(p, frame);
    if (!wheel.out || wheel.length == 0)
        return p;
    const uint8_t white[4] = {255, 255, 255, static_cast<uint8_t>(wheel.boxAlpha)};
    for (int32_t i = 0; i < wheel.length; i++)
        queue_character(wheel.out[i], wheel.boxX + place(i), kBoxY, wheel.glyphSize,
                        wheel.glyphSize, white, white);
    return p;
}

} // namespace

// Finds the nearest slot: slot 1's own angle 30781 gives 2979 / 1986 = 1. The lowest angles belong
// to slot 0 again, as the turn closes there; -32768 would otherwise divide out to 33, one past the
// last slot.
int32_t name_wheel_index(int16_t angle)
{
    // -31777 itself would give 33, past the last slot: it wraps too.
    if (angle <= kWrapAngle)
        return 0;
    return (kIndexOrigin - angle) / kSlotUnits;
}

// Fits 16 bits for each slot on the wheel: the last, 32, is 32767 - 63552 = -30785.
int16_t name_wheel_angle(int32_t slot)
{
    return static_cast<int16_t>(kWheelTop - slot * kSlotUnits);
}

uint8_t name_wheel_character(int32_t slot)
{
    // A number off the wheel, or a wheel with no letters set, reads as the delete mark, so neither
    // row is indexed out of range.
    if (slot < 0 || slot >= NAME_WHEEL_SLOTS || !wheel.letters)
        return NAME_DELETE_MARK;
    return slot < wheel.letterCount ? wheel.letters[slot] : wheel.letters2[slot - wheel.letterCount];
}

namespace {

// Boot-time value of the wheel.
NameEntryWheel nameEntryInitial;

} // namespace

const FrontEndVariable nameEntryVariables[] = {
    {&nameEntryWheel, sizeof nameEntryWheel, 0, 0, &nameEntryInitial},
    {nullptr, 0, 0, 0, nullptr},
};

void name_entry_reset()
{
    wheel = NameEntryWheel{};
    // 0 is a real slot, and draw_wheel would leave its letter out.
    wheel.flyingChar = -1;
}

void name_entry_init(const char *title, const uint8_t *letters, int32_t maxLength, int32_t glyphSize, uint8_t *out)
{
    name_entry_reset();
    wheel.angle = kWheelTop;
    wheel.targetAngle = kWheelTop;
    wheel.letters = letters;
    wheel.letterCount = nameLetterCount;
    wheel.letters2 = nameSecondRow;
    // At most 7, since the eighth byte is for the closing zero. A negative length becomes 0, and
    // choose then refuses each character.
    wheel.maxLength = static_cast<uint8_t>(maxLength < 0 ? 0 : maxLength > kNameBytes - 1 ? kNameBytes - 1 : maxLength);
    wheel.glyphSize = glyphSize;
    // room reads glyphSize, so that has to be set first. The width starts at its target, and the
    // box opens without easing.
    wheel.boxTargetWidth = room(1);
    wheel.boxWidth = wheel.boxTargetWidth;
    wheel.boxX = kCentreX - wheel.boxWidth / 2.0f;
    wheel.wobbleStep = 1;
    wheel.firstFrame = 1;
    wheel.title = title;
    wheel.out = out;
    // Clears 8 bytes whatever maxLength is, so the caller's buffer must be at least that long.
    if (out)
        game::bzero(out, kNameBytes);
    const TazzoWindow &w = tazzoWindows[kNameWindow];
    TazzoEntry &first = tazzoEntryBank0[w.firstEntry % TAZZO_BANK_ENTRIES];
    TazzoEntry &second = tazzoEntryBank0[(w.firstEntry + 1) % TAZZO_BANK_ENTRIES];
    first.text = title;
    first.glyphText = nullptr;
    // The window entry points at the caller's buffer itself, which must therefore outlive the
    // window's use of it.
    second.text = reinterpret_cast<const char *>(out);
    second.glyphText = nullptr;
}

GfxCommand *run_name_entry(GfxCommand *p, GfxFrame *frame, int32_t *count)
{
    GfxCommand *start = p;
    // Buttons down now but not last frame, so holding one acts only once.
    const uint16_t pressed = static_cast<uint16_t>(padButtons & ~padButtonsLast);
    if (pressed & kDpadSides)
        sound(kSoundSide);
    turn();
    if (wheel.index != wheel.lastIndex && !wheel.firstFrame)
        sound(kSoundTurn);
    wheel.lastIndex = wheel.index;
    wheel.firstFrame = 0;

    const bool input = takes_input();
    const int32_t alpha = input ? 255 : 128;
    draw_wheel(alpha);
    if ((pressed & kButtonStart) && input && !areWeFading())
        accept_or_refuse();
    if (wheel.flying)
        fly(alpha);
    else if (input && !areWeFading() && (pressed & (kButtonA | kButtonB))) {
        const bool on_delete = name_wheel_character(wheel.index) == NAME_DELETE_MARK;
        // B deletes wherever the wheel stands; A does so only on the delete mark.
        if ((pressed & kButtonB) || on_delete)
            remove_last_or_leave((pressed & kButtonB) != 0);
        else
            choose();
    }
    p = draw_name_box(p, frame, input);
    // Has to come after the last queued text of the frame and before the count is taken, which
    // includes the commands made here.
    p = flush_text_3d(p, frame);
    *count += static_cast<int32_t>(p - start);
    return p;
}
