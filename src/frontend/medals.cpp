// Medals, stars and promotion. The regradings run on the main thread with
// the front end loaded; they read each level's times through the save
// thread and keep the pending level's times in place.
#include "src/frontend/medals.h"

#include "port/sdk/gu.h"
#include "port/sdk/libc.h"
#include "src/boot.h"
#include "src/controller.h"
#include "src/debug_print.h"
#include "src/drawtext.h"
#include "src/frontend/front_models.h"
#include "src/frontend/level_table.h"
#include "src/frontend/pfs_handler.h"
#include "src/frontend/player_select.h"
#include "src/level_frame.h"
#include "src/master_switch.h"
#include "src/music.h"
#include "src/placeholder_data.h"
#include "src/sound_player.h"
#include "src/sprites.h"
#include "src/stats_perm.h"
#include "src/tazzo.h"

#include <cstdio>
#include <cstring>

MedalBanner medalBanner;
Promotion promotion;

namespace {

// ---- Regradings ----
constexpr uint16_t kUnitsPerStar = 12;
constexpr int kMaxShownStars = 5;
constexpr int kStarY = 51;
constexpr uint16_t kEntryHidden = 0x800;
constexpr uint8_t kKindMain = 1;

// ---- Promotion ----
constexpr float kScalePeak = 2.85f;
// Held a little under the peak so that the sine's one-degree steps are sure to reach it: 2.85 *
// sin 86 degrees is 2.843, past 2.84.
constexpr float kScaleHeld = 2.84f;
constexpr int16_t kScaleHold = 145;
constexpr float kScaleShrink = 0.9f;
// Values of the screen's counter: the title rises from 50, gives way to the rank at 200, and the
// rank fades from 290.
constexpr int32_t kTitleFrom = 50, kRankFrom = 200, kFadeFrom = 290;
constexpr int16_t kAlphaRise = 16, kAlphaFall = 32, kLastAlpha = 33;
constexpr int16_t kGreenStep = 15;
constexpr uint64_t kAfterPromotion = 0x8000000;
constexpr uint16_t kButtonA = 0x8000;
// The promotion's model: its view, the share of the scale it is drawn at,
// the least scale drawn, and the spin (degrees a frame, less twice the scale).
constexpr float kFieldOfView = 45.0f, kAspect = 4.0f / 3.0f, kNear = 40.0f, kFar = 4000.0f;
constexpr float kModelEye[3] = {0.0f, 0.0f, 160.0f};
constexpr float kModelAt[3] = {0.0f, 0.0f, 0.0f};
constexpr int32_t kViewFrames = 2;
constexpr float kModelShare = 8.0f, kLeastDrawn = 0.2f, kSpinStep = 12.0f;
constexpr uint32_t G_PIPESYNC = 0xE7000000;
constexpr uint32_t G_RM_ZB_OPAQUE[2] = {0xB900031D, 0x00552078};
constexpr uint32_t G_CLEARGEOMETRY = 0xB6000000, G_ZBUFFER = 0x1;

// ---- Medal banner ----
enum { SLOT_WAITING, SLOT_FADING, SLOT_SHOWN, SLOT_HIDDEN, SLOT_DELAYED };
constexpr int32_t kResetDelay = 50, kFirstDelay = 40, kSecondDelay = 100;
constexpr int16_t kBannerOpaque = 240;
constexpr int32_t kSoundMedal = 230, kSoundNoMedal = 234;
constexpr uint8_t kNoMedal = 5;

uint8_t *record()
{
    return players[playerNumber & 3];
}

// The record is an array of bytes, so the 16-bit count is copied out and not read through a cast
// pointer, which could be misaligned.
uint16_t units_of(const uint8_t *r)
{
    uint16_t v;
    game::memcpy(&v, r + PLAYER_UNITS, sizeof v);
    return v;
}

void set_units(uint8_t *r, uint16_t v)
{
    game::memcpy(r + PLAYER_UNITS, &v, sizeof v);
}

// States 1 to 5 are grades, 5 being no medal, so a level finished without one can still gain it. 0
// and anything above 5 stay as they are.
bool regraded(int32_t level, uint8_t state)
{
    return state >= 1 && state <= 5 && level != 38 && level != 47 && level != 49;
}

// Only prints; the regrading goes on. saveIt holds the pending level's number plus one, so with 0
// here bring_times matches no level and asks the save thread for each.
void check_pending(int32_t slot)
{
    if (!saveIt[slot])
        debug_print("\n\a --- ASSERTION FAULT - %s - %s, line %d\n\n", "saveIt[playerNumber]", "medals", 0);
}

// The level's times in levelTimes[slot]: the pending level's from the copy,
// any other's through the save thread.
void bring_times(int32_t slot, int32_t level, const uint16_t *pending)
{
    // The levels share the one buffer levelTimes[slot], so by now the pending block may have been
    // overwritten and comes from the copy. The other branch has to wait, since the caller grades
    // from the buffer straight away.
    if (level == saveIt[slot] - 1)
        copy_times_block(pending, levelTimes[slot]);
    else
        pak_send_and_wait(pak_word(PAK_READ_TIMES, slot, level));
}

// A regrading's start: the pending level's times kept; the units before.
uint16_t begin_regrading(int32_t slot, uint16_t *pending)
{
    check_pending(slot);
    copy_times_block(levelTimes[slot], pending);
    return units_of(players[slot]);
}

// Its end: the pending times back, levelno 0, the units and the stars they
// make; returns the stars gained.
int32_t end_regrading(int32_t slot, const uint16_t *pending, uint16_t before, uint16_t units)
{
    copy_times_block(pending, levelTimes[slot]);
    levelno = 0;
    uint8_t *r = players[slot];
    set_units(r, units);
    // Stars are counted on the running totals, so leftover units carry over: going from 10 units
    // to 15 gives 15 / 12 - 10 / 12 = 1 star, though only 5 units were added.
    int32_t stars = units / kUnitsPerStar - before / kUnitsPerStar;
    r[PLAYER_STARS] = static_cast<uint8_t>(r[PLAYER_STARS] + stars);
    return stars;
}

// Kept outside the function because the window entries still point at these texts after it
// returns.
char bonusCountTexts[3][16];

// The bonus summary window: n new stars centred on x 200, the medal counts.
void show_bonus_summary(int32_t stars, const int32_t counts[3])
{
    int32_t n = stars < kMaxShownStars ? stars : kMaxShownStars;
    for (int32_t k = 0; k < kMaxShownStars; k++) {
        TazzoEntry &e = tazzoEntryBank1[bonusStarEntries[k]];
        if (k < n) {
            e.flags = static_cast<uint16_t>(e.flags & ~kEntryHidden);
            // The left end of n cells 32 wide: three stars stand at 152, 184 and 216, a single one
            // at 184.
            e.x = static_cast<int16_t>(200 - 16 * n + 32 * k);
            e.y = kStarY;
        } else {
            e.flags |= kEntryHidden;
        }
    }
    for (int i = 0; i < 3; i++) {
        // Padding to two places keeps the text's length, so 7 gives 11 characters just as 12 does.
        // With 60 levels no count passes two digits, and 16 bytes are enough.
        game::snprintf(bonusCountTexts[i], sizeof bonusCountTexts[i], "*******%-2d**", counts[i]);
        tazzoEntryBank1[bonusCountEntries[i]].text = bonusCountTexts[i];
    }
}

// ---- Promotion ----

void step_scale()
{
    Promotion &pr = promotion;
    switch (pr.scalePhase) {
    case 0: {
        // A full turn is 65536 and 0xF0000 / 5400 is about 182, one degree a frame. The product is
        // 64-bit because a 32-bit one would overflow from counter 2185.
        uint16_t angle = static_cast<uint16_t>(static_cast<int64_t>(pr.counter) * 0xF0000 / 5400);
        pr.scale = static_cast<float>(sins(angle)) / 32767.0f * kScalePeak;
        if (pr.scale >= kScaleHeld) {
            pr.scale = kScaleHeld;
            pr.scalePhase = 1;
            pr.hold = kScaleHold;
        }
        break;
    }
    case 1:
        if (--pr.hold <= 0)
            pr.scalePhase = 2;
        break;
    default:
        pr.scale *= kScaleShrink;
        break;
    }
}

int16_t raise(int16_t alpha)
{
    return static_cast<int16_t>(alpha + kAlphaRise > 255 ? 255 : alpha + kAlphaRise);
}

int16_t lower(int16_t alpha)
{
    return static_cast<int16_t>(alpha - kAlphaFall < 0 ? 0 : alpha - kAlphaFall);
}

// A phase's change takes effect in the frame it happens.
void step_text()
{
    Promotion &pr = promotion;
    if (pr.textPhase == 0 && pr.counter >= kTitleFrom)
        pr.textPhase = 1;
    if (pr.textPhase == 1 && pr.counter >= kRankFrom)
        pr.textPhase = 2;
    if (pr.textPhase == 2 && pr.counter >= kFadeFrom)
        pr.textPhase = 3;
    switch (pr.textPhase) {
    case 1:
        pr.titleAlpha = raise(pr.titleAlpha);
        break;
    case 2:
        // Title and rank cross-fade: from 255 the title is gone in 8 frames, while the rank needs
        // 16 to reach full alpha.
        pr.titleAlpha = lower(pr.titleAlpha);
        pr.rankAlpha = raise(pr.rankAlpha);
        break;
    case 3:
        // The end is tested on the value the next step would give: 255 goes to 223, 191, 159, 127,
        // 95, 63, and then 31 is under 33, so the seventh frame clears the rank and asks the loop
        // to leave. If A skips here before the rank has shown, its alpha is 0 and the exit comes
        // in the same frame.
        if (pr.rankAlpha - kAlphaFall < kLastAlpha) {
            pr.rankAlpha = 0;
            loop_done = kAfterPromotion;
        } else {
            pr.rankAlpha = lower(pr.rankAlpha);
        }
        break;
    default:
        break;
    }
}

// A centred line with its black shadow 4 left and 4 down at half alpha.
// The block turned by the angle and scaled by a share of the scale; both
// frames' view is written on the first two frames.
GfxCommand *draw_promotion_model(GfxCommand *p, GfxFrame *frame)
{
    const Promotion &pr = promotion;
    FrontBlock &b = frontModels.block;
    // Counters 0 and 1 are both needed to reach the two frames. This has to stay above the size
    // test below: the scale is still 0 at counter 0, and the function would return without writing
    // a view.
    if (pr.counter < kViewFrames) {
        guPerspective(reinterpret_cast<Mtx *>(gfx_frame_at(frame, GFX_FRAME_PROJECTION)), &b.perspNorm, kFieldOfView,
                      kAspect, kNear, kFar, 1.0f);
        front_look_at(frame, kModelEye, kModelAt);
        guMtxIdent(&b.tilt);
        guMtxIdent(&b.translation);
    }
    if (pr.scale <= kLeastDrawn)
        return p;
    const float s = pr.scale / kModelShare;
    guScale(&b.scale, s, s, s);
    guRotate(&b.spin[frameParity & 1], pr.angle, 0.0f, 1.0f, 0.0f);
    *p++ = GfxCommand{G_PIPESYNC, 0};
    *p++ = GfxCommand{G_RM_ZB_OPAQUE[0], G_RM_ZB_OPAQUE[1]};
    p = draw_front_model(frame, p);
    *p++ = GfxCommand{G_CLEARGEOMETRY, G_ZBUFFER};
    return p;
}

void promotion_line(const char *text, int32_t y, int32_t size, int16_t alpha)
{
    const uint8_t shadow[4] = {0, 0, 0, static_cast<uint8_t>(alpha / 2)};
    draw_text_gradient(nullptr, text, 0, 1, 156, 0, y + 4, size, size, 1, shadow, shadow);
    // Green runs opposite ways at the two ends: at 60 the top is (255, 195, 0) and the bottom
    // (255, 60, 0), so the gradient turns over as the value swings between 0 and 255.
    uint8_t g = static_cast<uint8_t>(promotion.green);
    const uint8_t top[4] = {255, static_cast<uint8_t>(255 - g), 0, static_cast<uint8_t>(alpha)};
    const uint8_t bottom[4] = {255, g, 0, static_cast<uint8_t>(alpha)};
    draw_text_gradient(nullptr, text, 0, 1, 160, 0, y, size, size, 1, top, bottom);
}

void draw_rank(int16_t alpha)
{
    // More stars than there are titles keep the last title.
    uint8_t stars = promotion.stars < RANK_TITLE_COUNT ? promotion.stars : RANK_TITLE_COUNT - 1;
    const char *title = rankTitles[stars];
    char lines[2][40] = {};
    int32_t words = rankFirstLineWords[stars];
    const char *cut = title;
    // Each turn moves cut past one more space. For "AAA BBB CCC" and 2 words it ends on "CCC", and
    // the first line gets cut - 1 - title = 7 characters, without the space. A title with too few
    // spaces leaves cut null and stays on one line.
    for (int32_t w = 0; w < words && cut; w++) {
        cut = game::strchr(cut, ' ');
        if (cut)
            cut++;
    }
    if (!cut) {
        game::snprintf(lines[0], sizeof lines[0], "%s", title);
    } else {
        game::snprintf(lines[0], sizeof lines[0], "%.*s", static_cast<int>(cut - 1 - title), title);
        game::snprintf(lines[1], sizeof lines[1], "%s", cut);
    }
    // Both lines share one size, the smaller as soon as either is longer than 13 characters.
    int32_t size = game::strlen(lines[0]) <= 13 && game::strlen(lines[1]) <= 13 ? 33 : 29;
    promotion_line(lines[0], 85, size, alpha);
    if (lines[1][0])
        promotion_line(lines[1], 115, size, alpha);
}

// ---- Medal banner ----

void step_slot(MedalBannerSlot &s)
{
    switch (s.state) {
    case SLOT_WAITING:
    case SLOT_DELAYED:
        // A countdown of 40 starts the fade on the 40th call. The sound plays once, as the state
        // has moved on by the next call.
        if (--s.countdown <= 0) {
            s.state = SLOT_FADING;
            play_sound(effectsBank, s.medal == kNoMedal ? kSoundNoMedal : kSoundMedal, nullptr);
        }
        break;
    case SLOT_FADING:
        // Alpha climbs by 16 to 240 in 15 calls, and the next call sets it to 255 and ends the
        // fade.
        if (s.alpha >= kBannerOpaque) {
            s.alpha = 255;
            s.state = SLOT_SHOWN;
        } else {
            s.alpha = static_cast<int16_t>(s.alpha + kAlphaRise);
        }
        break;
    default:
        break;
    }
}

// A closing window hides the slots at once, without changing their state.
bool slot_visible(const MedalBannerSlot &s)
{
    return (s.state == SLOT_FADING || s.state == SLOT_SHOWN) && tazzoState != TAZZO_CLOSING;
}

GfxCommand *draw_slot(GfxCommand *p, const MedalBannerSlot &s, int32_t x, int32_t y)
{
    if (!slot_visible(s))
        return p;
    uint8_t alpha = static_cast<uint8_t>(s.alpha);
    p = draw_sprite(p, medalBanner.bannerSprite, x, y, alpha, 0, 1.0f);
    // The pictures sit in consecutive sprite slots, medal 1 first. Medals 0 and 5 leave the frame
    // empty.
    if (s.medal >= 1 && s.medal <= 4 && medalBanner.medalSprites != SPRITE_NONE)
        p = draw_sprite(p, static_cast<uint8_t>(medalBanner.medalSprites + s.medal - 1), x + 16, y, alpha, 0, 1.0f);
    return p;
}

// The medal a timed result aims at next, and its limit's index.
uint8_t next_medal(uint8_t medal)
{
    if (medal == kNoMedal || medal == 0)
        return 1;
    // The top medal is an aim only from game state 12, the rule medal_for_time follows. A result
    // at the top keeps its own medal as the aim: medal 3 gives 3 at state 11 and 4 at state 12.
    uint8_t top = record()[PLAYER_GAME_STATE] >= 12 ? 4 : 3;
    return medal + 1 > top ? top : static_cast<uint8_t>(medal + 1);
}

} // namespace

void copy_times_block(const void *source, void *destination)
{
    game::bcopy(source, destination, sizeof levelTimes[0]);
}

// Grades, counts and pays in one pass between begin_regrading and end_regrading. Each new medal
// replaces the old one in the level state, but the units are added to those already held, so a
// second call would pay for the same medals again.
void tally_stars()
{
    int32_t slot = playerNumber & 3;
    uint16_t pending[LEVEL_TIMES_ENTRIES];
    uint16_t units_before = begin_regrading(slot, pending);
    uint8_t *r = players[slot];
    int32_t counts[6] = {};
    for (int32_t i = 0; i < LEVEL_COUNT; i++) {
        // A main level reading kind 128 is skipped, so the kinds have to read 1 when this runs.
        if (!regraded(i, r[PLAYER_LEVEL_STATE + i]) || level_info_kind(i) != kKindMain)
            continue;
        bring_times(slot, i, pending);
        uint8_t medal = medal_for_time(i, levelTimes[slot][0], r[PLAYER_GAME_STATE]);
        r[PLAYER_LEVEL_STATE + i] = medal;
        counts[medal]++;
    }
    // Four of medal 3, two of medal 2 and one of medal 1 pay 12 + 4 + 1 = 17 units. Medals 4 and 5
    // add nothing here.
    uint16_t units = static_cast<uint16_t>(units_before + 3 * counts[3] + 2 * counts[2] + counts[1]);
    int32_t stars = end_regrading(slot, pending, units_before, units);
    debug_print("%d stars\n", stars);
    const int32_t shown[3] = {counts[3], counts[2], counts[1]};
    show_bonus_summary(stars, shown);
}

int32_t regrade_medals()
{
    int32_t slot = playerNumber & 3;
    uint16_t pending[LEVEL_TIMES_ENTRIES];
    uint16_t units_before = begin_regrading(slot, pending);
    uint8_t *r = players[slot];
    uint16_t units = units_before;
    for (int32_t i = 0; i < LEVEL_COUNT; i++) {
        if (!regraded(i, r[PLAYER_LEVEL_STATE + i]))
            continue;
        bring_times(slot, i, pending);
        uint8_t vehicle = r[PLAYER_LEVEL_VEHICLE + i];
        // Asked for after bring_times, so that this level's block is the one in place.
        uint16_t time = vehicle_time(slot, vehicle);
        // Graded one game state ahead: at state 11 the check sees 12, which opens the top medal.
        // The record's own state is not changed.
        uint8_t medal = medal_for_time(i, time, static_cast<uint8_t>(r[PLAYER_GAME_STATE] + 1));
        r[PLAYER_LEVEL_STATE + i] = medal;
        if (medal == 4)
            units++;
    }
    int32_t stars = end_regrading(slot, pending, units_before, units);
    debug_print("cmo destroy %d stars\n", stars);
    return stars;
}

void promotion_screen_init()
{
    front_model_load(0);
    promotion = Promotion{};
    // The clearing leaves this at 0, which would freeze the gradient.
    promotion.greenStep = kGreenStep;
    // A copy, so the gained stars must be in the record before this runs.
    promotion.stars = record()[PLAYER_STARS];
}

GfxCommand *draw_promotion_screen(GfxCommand *p, GfxFrame *frame)
{
    Promotion &pr = promotion;
    step_scale();
    // Only a new press counts; A held since the last frame is masked out. step_scale has already
    // run, so the shrinking starts next frame, while step_text below acts on its new phase at
    // once.
    if (bootFlags.c && (padButtons & ~padButtonsLast & kButtonA)) {
        pr.scalePhase = 2;
        pr.textPhase = 3;
    }
    step_text();
    if (pr.titleAlpha > 0) {
        promotion_line("CONGRATULATIONS", 20, 26, pr.titleAlpha);
        promotion_line("ON YOUR PROMOTION!", 200, 22, pr.titleAlpha);
    }
    if (pr.rankAlpha > 0)
        draw_rank(pr.rankAlpha);
    pr.green = static_cast<int16_t>(pr.green + pr.greenStep);
    // 0 to 255 is 17 steps of 15; at either end the value is clamped and the step turned round.
    if (pr.green <= 0 || pr.green >= 255) {
        pr.green = pr.green <= 0 ? 0 : 255;
        pr.greenStep = static_cast<int16_t>(-pr.greenStep);
    }
    // The bigger the model, the slower it spins: 6.32 degrees a frame at scale 2.84, nearly 12
    // when small. The step stays positive, so only the upper end needs wrapping.
    pr.angle += kSpinStep - 2.0f * pr.scale;
    while (pr.angle >= 360.0f)
        pr.angle -= 360.0f;
    p = draw_promotion_model(p, frame);
    pr.counter++;
    return p;
}

void medal_banner_reset(uint8_t medal)
{
    medalBanner.slots[0].medal = 3;
    medalBanner.slots[1].medal = medal;
    for (MedalBannerSlot &s : medalBanner.slots) {
        s.state = SLOT_DELAYED;
        s.countdown = kResetDelay;
        s.alpha = 0;
    }
}

void medal_banner_init(uint8_t medal)
{
    uint16_t ids[4];
    game::memcpy(ids, medalPictureTextures, sizeof ids);
    medalBanner.medalSprites = load_sprite_set(ids, nullptr, 4, 1, 0, 1.0f);
    medalBanner.bannerSprite = load_sprite_set(&medalBannerTexture, nullptr, 1, 1, 0, 1.0f);
    MedalBannerSlot &first = medalBanner.slots[0];
    MedalBannerSlot &second = medalBanner.slots[1];
    first.medal = 3;
    second.medal = medal;
    second.alpha = 0;
    // For this kind slot 0 comes 60 frames ahead of the result in slot 1. Other kinds draw slot 1
    // alone, so it takes the earlier time.
    if (current_level_kind() == kKindMain) {
        first = {SLOT_WAITING, 3, 0, kFirstDelay};
        second.state = SLOT_WAITING;
        second.countdown = kSecondDelay;
    } else {
        second.state = SLOT_WAITING;
        second.countdown = kFirstDelay;
    }
}

// step_slot has no way out of this state; a slot starts again only through medal_banner_reset or
// medal_banner_init.
void medal_banner_hide()
{
    for (MedalBannerSlot &s : medalBanner.slots)
        s.state = SLOT_HIDDEN;
}

GfxCommand *draw_medal_banner(GfxCommand *p, GfxFrame *frame)
{
    (void)frame;
    for (MedalBannerSlot &s : medalBanner.slots)
        step_slot(s);
    p = begin_sprite_dl(p);
    const MedalBannerSlot &second = medalBanner.slots[1];
    if (current_level_kind() == kKindMain) {
        p = draw_slot(p, medalBanner.slots[0], 92, 104);
        if (second.medal != 0)
            p = draw_slot(p, second, 168, 104);
        return end_sprite_dl(p);
    }
    p = draw_slot(p, second, 130, 104);
    if (slot_visible(second)) {
        uint8_t next = next_medal(second.medal);
        uint8_t alpha = static_cast<uint8_t>(second.alpha * 3 / 4);
        if (medalBanner.medalSprites != SPRITE_NONE)
            p = draw_sprite(p, static_cast<uint8_t>(medalBanner.medalSprites + next - 1), 46, 108, alpha, 0, 0.75f);
        // An out-of-range levelno falls back to row 0, which keeps the read inside the table.
        int32_t level = levelno >= 0 && levelno < LEVEL_COUNT ? levelno : 0;
        // The limits run from the top medal down: medal 4 reads limits[0] and medal 1 reads
        // limits[3], the level's own time limit.
        format_time_tenths(medalBanner.timeText, sizeof medalBanner.timeText, levelInfo[level].limits[4 - next], 0);
        const uint8_t top[4] = {255, 180, 0, static_cast<uint8_t>(second.alpha)};
        const uint8_t bottom[4] = {255, 120, 0, static_cast<uint8_t>(second.alpha)};
        draw_text_gradient(nullptr, medalBanner.timeText, 0, 1, 0, 41, 125, 16, 16, 1, top, bottom);
    }
    return end_sprite_dl(p);
}

void medals_reset()
{
    medalBanner = MedalBanner{};
    // The drawing code tests for SPRITE_NONE, so both marks have to be written after the clearing.
    medalBanner.medalSprites = SPRITE_NONE;
    medalBanner.bannerSprite = SPRITE_NONE;
    promotion = Promotion{};
    game::bzero(bonusCountTexts, sizeof bonusCountTexts);
}
