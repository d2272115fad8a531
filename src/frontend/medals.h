// Medals, stars and promotion: the two regradings that turn times into
// medals and units, the promotion screen that shows a new rank, and the
// medal banner of the results screens.
#pragma once

#include "port/host/gfx_command.h"

#include <cstdint>

struct GfxFrame;

// The medal banner: two slots (state 0 waiting, 1 fading in, 2 shown,
// 3 hidden, 4 waiting before showing), the sprite slots of the four medal
// pictures and of the banner frame, and the next medal's time text.
struct MedalBannerSlot {
    uint8_t state;
    uint8_t medal;
    int16_t alpha;
    int32_t countdown;
};
struct MedalBanner {
    MedalBannerSlot slots[2];
    uint8_t medalSprites;
    uint8_t bannerSprite;
    char timeText[16];
};
extern MedalBanner medalBanner;

// The promotion screen: scale and text phases, scale, spin angle
// (degrees), the title's and the rank's alphas, the gradient's green and
// its step, the stars shown and the screen's own frame counter.
struct Promotion {
    uint8_t scalePhase;
    uint8_t textPhase;
    float scale;
    float angle;
    int16_t titleAlpha;
    int16_t rankAlpha;
    int16_t hold;
    int16_t green;
    int16_t greenStep;
    uint8_t stars;
    int32_t counter;
};
extern Promotion promotion;

// Regrades the completed main levels (kind 1, not 38, 47, 49) from their
// completion times at the player's game state, pays 3, 2, 1 units for
// medals 3, 2, 1 and the stars they make, and shows them in the bonus
// summary window. levelTimes is left holding the pending level's times,
// levelno 0.
void tally_stars();
// Regrades every completed level from its vehicle's time at the next game
// state (the top medal allowed; one unit each); returns the stars gained.
// The same levelTimes and levelno rules.
int32_t regrade_medals();
// Copies one 32-byte LevelTimes block.
void copy_times_block(const void *source, void *destination);

// The promotion's model, phases cleared, and the current player's stars.
void promotion_screen_init();
// One frame of the promotion screen; writes loop_done 0x8000000 at its end.
GfxCommand *draw_promotion_screen(GfxCommand *p, GfxFrame *frame);

// Slot 0 medal 3, slot 1 medal; both waiting 50 frames before showing.
void medal_banner_reset(uint8_t medal);
// Loads the medal pictures and the banner; kind 1 shows slot 0 after 40
// frames and slot 1 after 100, other kinds slot 1 after 40.
void medal_banner_init(uint8_t medal);
// Both slots hidden.
void medal_banner_hide();
// Steps and draws the banner slots (and, for a timed result, the next
// medal's picture and limit).
GfxCommand *draw_medal_banner(GfxCommand *p, GfxFrame *frame);

// Tests: the three records cleared.
void medals_reset();
