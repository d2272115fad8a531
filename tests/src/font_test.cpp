// The glyph cache over a ROM image whose texture directory holds glyphs of
// one byte value each (a sprite set loads from the same image), and the
// string routines.
#include "src/font.h"

#include "port/host/native.h"
#include "port/host/pi.h"
#include "port/host/pool.h"
#include "port/host/rom.h"
#include "support/rom_image_fixture.h"
#include "port/host/widen.h"
#include "src/level_frame.h"
#include "src/load.h"
#include "src/master_switch.h"
#include "src/placeholder_data.h"
#include "src/sched.h"
#include "src/sprites.h"
#include "src/tazzo.h"
#include "src/textures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(TextStrings, LengthsComparisonCentringAndCodes)
{
    // A '*' does not count towards the length, so "A*B" is 2 and "**" is 0, and a null text has
    // length 0.
    EXPECT_EQ(text_length("A*B"), 2);
    EXPECT_EQ(text_length("**"), 0);
    EXPECT_EQ(text_length(nullptr), 0);
    // A trailing '*' is ignored when two texts are compared, but one in the middle still makes
    // them differ.
    EXPECT_EQ(compare_text("AB*", "AB"), 0);
    EXPECT_EQ(compare_text("A*B", "AB"), 1);
    EXPECT_EQ(compare_text("ABC", "AB"), 1);
    // The width term is the size times 0.6 a character plus 0.4. One character at 16 gives 16 x
    // 1.0 = 16, and 160 - 8 = 152.
    EXPECT_EQ(centre_text_x(160, 16, "A"), 152);
    // A null text: the width term is 0.4 x 16 = 6.4; 160 - 3.2 truncates to 156.
    EXPECT_EQ(centre_text_x(160, 16, nullptr), 156);
    // Three characters at 20: 20 x 2.2 = 44, 100 - 22 = 78.
    EXPECT_EQ(centre_text_x(100, 20, "A*BC"), 78);
    // The list has no 0, so 4094 has to end the count. 4096 is passed over without being counted,
    // which leaves 65 and 66.
    const uint16_t codes[] = {65, 4096, 66, 4094};
    EXPECT_EQ(glyph_text_length(codes), 2);
    EXPECT_EQ(glyph_text_length(nullptr), 0);
}

TEST(TextStrings, CodesToCharactersStopAtTheEndCodesAndAt255)
{
    // 300 codes come before the ending 0, more than the 255 characters the conversion gives. The
    // high byte 0x01 must be dropped for each code to come out as 'A'.
    std::vector<uint16_t> long_text(301, 0x141); // low byte 'A'
    long_text.back() = 0;
    EXPECT_EQ(std::string(glyph_text_to_chars(long_text.data())), std::string(255, 'A'));
    // The 'X' after the end code would show up in the result if the conversion ran past it.
    const uint16_t window_text[] = {'H', 'I', 4094, 'X', 0};
    EXPECT_STREQ(glyph_text_to_chars(window_text), "HI");
    const uint16_t zero_ended[] = {'O', 'K', 0, 'X', 4094};
    EXPECT_STREQ(glyph_text_to_chars(zero_ended), "OK");
}

// Offset of the first glyph's bytes, counted from TEXTURE_DIR_ROM and not from the start of the
// image.
constexpr uint32_t kDataAt = 0x8000;
constexpr uint16_t kFirstGlyph = 3000;

// Glyph 3000 + k is 512 bytes of the value k + 1 (raw, type 0).
class GlyphCacheTest : public TextureRomTest {
protected:
    void SetUp() override
    {
        TextureRomTest::SetUp();
        uint32_t cursor = kDataAt;
        // Every directory row is written. Rows outside glyphs 3000-3099 get length 0 and leave the
        // cursor where it is, so the glyphs lie back to back.
        for (uint32_t i = 0; i < TEXTURE_DIR_ROWS; i++) {
            const int glyph = i >= kFirstGlyph && i < kFirstGlyph + 100u;
            row(i, cursor, glyph ? GLYPH_BYTES : 0);
            if (glyph) {
                // The values run from 1 to 100, so each fits a byte and none is 0. A loaded glyph
                // can therefore be told from a blank picture and from its neighbours.
                memset(image_ + TEXTURE_DIR_ROM + cursor, static_cast<int>(i - kFirstGlyph + 1), GLYPH_BYTES);
                cursor += GLYPH_BYTES;
            }
        }
        install_image();
        // The cache is global, so slots taken by an earlier test would upset the slot numbers
        // expected here.
        reset_glyph_cache();
    }
    // Receives the frame's loads and decodes them, as the frame's end does.
    static void finish_loads()
    {
        take_texture_loads();
        // The pending count has to return to 0 here, because the tests read texture_dma_count() as
        // the loads made since the last call.
        nextdma = 0;
        reset_texture_decode_queue();
    }
    // Only meaningful for a pointer into glyphCache.pictures. The division does not detect one
    // from elsewhere, so the blank-picture test compares addresses instead.
    static int slot_of(const uint8_t *picture) { return static_cast<int>((picture - glyphCache.pictures) / GLYPH_BYTES); }
};

TEST_F(GlyphCacheTest, AHitReturnsTheSamePictureWithoutALoad)
{
    drive_with_dma([&] {
        load_texture_directory();
        // The picture's address is returned at once, but its bytes are only checked after
        // finish_loads().
        uint8_t *first = fetch_glyph(kFirstGlyph + 4);
        EXPECT_EQ(texture_dma_count(), 1u);
        finish_loads();
        EXPECT_EQ(first[0], 5);
        EXPECT_EQ(first[511], 5);
        age_glyph_cache();
        age_glyph_cache();
        // A fetch sets the age to 3 and each aging takes one off, so two agings leave 1. The hit
        // below puts it back to 3.
        EXPECT_EQ(glyphCache.ages[0], 1);
        EXPECT_EQ(fetch_glyph(kFirstGlyph + 4), first);
        EXPECT_EQ(glyphCache.ages[0], 3);
        EXPECT_EQ(texture_dma_count(), 0u) << "no load for a hit";
    });
}

TEST_F(GlyphCacheTest, AFullCacheReusesTheLowestSlotAgedOutAndNeverARecentOne)
{
    drive_with_dma([&] {
        load_texture_directory();
        // Frame 0: slots 0-79 take glyphs 0-79.
        for (int k = 0; k < GLYPH_SLOTS; k++) {
            EXPECT_EQ(slot_of(fetch_glyph(static_cast<uint16_t>(kFirstGlyph + k))), k);
            // Drains the loads before more than 100 are pending. With 80 slots and one load for
            // each miss, the loop ends below that.
            if (texture_dma_count() >= 100)
                finish_loads();
        }
        finish_loads();
        // Frame 1 uses glyph 0 again.
        age_glyph_cache();
        // This hit lifts slot 0 from age 2 back to 3 while the others stay at 2. After two more
        // agings slot 0 is at 1 and the rest are at 0.
        fetch_glyph(kFirstGlyph);
        age_glyph_cache();
        age_glyph_cache();
        // Slot 0 is held (age 1); slot 1 is the lowest aged out.
        uint8_t *fresh = fetch_glyph(kFirstGlyph + 90);
        EXPECT_EQ(slot_of(fresh), 1);
        finish_loads();
        EXPECT_EQ(fresh[0], 91);
        EXPECT_EQ(glyphCache.codes[0], kFirstGlyph);
        // The third aging since frame 1 frees slot 0.
        age_glyph_cache();
        // Slots 2-79 are free as well, so getting 0 shows that the lowest free slot wins.
        EXPECT_EQ(slot_of(fetch_glyph(kFirstGlyph + 91)), 0);
        finish_loads();
    });
}

TEST_F(GlyphCacheTest, WithEverySlotInUseAGlyphGetsABlankPictureOutsideTheCache)
{
    drive_with_dma([&] {
        load_texture_directory();
        for (int k = 0; k < GLYPH_SLOTS; k++) {
            fetch_glyph(static_cast<uint16_t>(kFirstGlyph + k));
            if (texture_dma_count() >= 100)
                finish_loads();
        }
        finish_loads();
        // No aging has run since the slots were filled, so all of them are still at age 3 and none
        // may be reused.
        uint8_t *blank = fetch_glyph(kFirstGlyph + 85);
        EXPECT_EQ(texture_dma_count(), 0u);
        EXPECT_TRUE(blank < glyphCache.pictures || blank >= glyphCache.pictures + sizeof glyphCache.pictures);
        EXPECT_EQ(std::vector<uint8_t>(blank, blank + GLYPH_BYTES), std::vector<uint8_t>(GLYPH_BYTES, 0));
        for (int k = 0; k < GLYPH_SLOTS; k++)
            EXPECT_EQ(glyphCache.codes[k], kFirstGlyph + k) << "no slot was taken";
        // Three agings later the lowest slot is free again.
        age_glyph_cache();
        age_glyph_cache();
        age_glyph_cache();
        // The glyph that got the blank picture was not remembered as such: asking again once ages
        // have dropped from 3 to 0 gives it a real slot.
        EXPECT_EQ(slot_of(fetch_glyph(kFirstGlyph + 85)), 0);
        finish_loads();
    });
}

TEST_F(GlyphCacheTest, ASpriteSetOfThreeSlotsOfTwoPiecesTakesSixIds)
{
    drive_with_dma([&] {
        reset_sprites();
        // The ids run piece by piece within a slot. Slot 2, piece 1 is the sixth id, glyph 3015,
        // whose bytes are 11 + 4 + 1 = 16.
        const uint16_t ids[6] = {kFirstGlyph + 10, kFirstGlyph + 11, kFirstGlyph + 12,
                                 kFirstGlyph + 13, kFirstGlyph + 14, kFirstGlyph + 15};
        EXPECT_EQ(load_sprite_set(ids, nullptr, 3, 2, 0, 1.0f), 0);
        EXPECT_EQ(sprites.next, 3);
        for (int slot = 0; slot < 3; slot++) {
            for (int piece = 0; piece < 2; piece++) {
                // The pieces are read without finish_loads(): a sprite set is ready when
                // load_sprite_set returns, unlike a fetched glyph.
                const uint8_t *picture = sprites.slots[slot].pieces[piece];
                EXPECT_EQ(reinterpret_cast<uintptr_t>(picture) % 16, 0u);
                EXPECT_EQ(picture[0], 11 + 2 * slot + piece) << slot << "," << piece;
            }
        }
        EXPECT_EQ(load_sprite_set(ids, nullptr, 1, 1, 0, 1.0f), 3);
        // Two slots from 63 would need slot 64, one past the last, so the set is refused.
        sprites.next = 63;
        EXPECT_EQ(load_sprite_set(ids, nullptr, 2, 1, 0, 1.0f), SPRITE_NONE) << "past 64 slots";
    });
}

TEST_F(GlyphCacheTest, ALevelsExtraSpriteLoadsFromItsRowAndOnlyThen)
{
    drive_with_dma([&] {
        const LevelExtraSprite saved = levelExtraSprites[5];
        // The 2 is the number of pieces: glyphs 3020 and 3021 fill pieces 0 and 1 of a single
        // slot, and sprites.next moves by one.
        levelExtraSprites[5] = LevelExtraSprite{kFirstGlyph + 20, 2, 0};
        reset_sprites();
        sprites.next = 7;
        load_level_extra_sprite(5);
        EXPECT_EQ(levelExtraSprite, 7);
        EXPECT_EQ(sprites.next, 8);
        EXPECT_EQ(sprites.slots[7].pieces[0][0], 21);
        EXPECT_EQ(sprites.slots[7].pieces[1][0], 22);
        levelExtraSprites[5] = saved;
        // A level without one (or out of range) loads nothing, draws nothing.
        for (int32_t level : {6, -1, 60}) {
            load_level_extra_sprite(level);
            // The index 7 from the load above must be replaced by SPRITE_NONE, or the previous
            // level's sprite would still be drawn.
            EXPECT_EQ(levelExtraSprite, SPRITE_NONE);
            EXPECT_EQ(sprites.next, 8);
            GfxCommand list[4];
            // Getting the same list pointer back means no command was written.
            EXPECT_EQ(draw_area_indicator(list, 264, 190), list);
        }
    });
}

TEST_F(GlyphCacheTest, TheReplayIndicatorLoadsFromItsRowAndAModeStartForgetsIt)
{
    drive_with_dma([&] {
        const LevelExtraSprite saved = replaySpriteSet;
        replaySpriteSet = LevelExtraSprite{kFirstGlyph + 40, 1, 0};
        reset_sprites();
        sprites.next = 3;
        load_replay_sprites();
        EXPECT_EQ(replaySprite, 3);
        EXPECT_EQ(sprites.next, 4);
        EXPECT_EQ(sprites.slots[3].pieces[0][0], 41);
        // Shown on retrace 1000 (1000 % 40 = 0 is within the 28 of 40).
        scheduler.retraceCount = 1000;
        GfxCommand list[64];
        EXPECT_NE(draw_replay_indicator(list, 24, 18), list);
        // The next mode's slots are new: neither indicator is kept.
        levelExtraSprite = 2;
        reset_sprites();
        EXPECT_EQ(replaySprite, SPRITE_NONE);
        EXPECT_EQ(levelExtraSprite, SPRITE_NONE);
        // The retrace count is still 1000, inside the shown part of the blink, so nothing is drawn
        // because the sprite is gone and not because of the timing.
        EXPECT_EQ(draw_replay_indicator(list, 24, 18), list);
        // Without a set nothing is loaded.
        replaySpriteSet = LevelExtraSprite{};
        load_replay_sprites();
        EXPECT_EQ(replaySprite, SPRITE_NONE);
        EXPECT_EQ(sprites.next, 0);
        replaySpriteSet = saved;
    });
}

TEST_F(GlyphCacheTest, AWindowsIconsLoadOnceAsQuadsUnlessPlacedOnTheScreen)
{
    drive_with_dma([&] {
        const TazzoWindow saved = tazzoWindows[51];
        const TazzoIcon saved_icon = tazzoIcons[2];
        tazzoIcons[2] = TazzoIcon{};
        tazzoIcons[2].texture = kFirstGlyph + 30;
        tazzoIcons[2].slots = 2;
        tazzoIcons[2].flags = SPRITE_T_OFFSET;
        // SPRITE_NONE marks the icon as not yet loaded. Setup loads it at the first entry that
        // uses it and stores the slot here for later entries.
        tazzoIcons[2].slot = SPRITE_NONE;
        TazzoWindow &w = tazzoWindows[51];
        w.flags = 0;
        w.firstEntry = 220;
        w.entryCount = 3;
        tazzoEntryBank0[220].flags = 0x400;
        tazzoEntryBank0[220].icon = 2;
        tazzoEntryBank0[221].flags = 0;     // no icon entry
        tazzoEntryBank0[221].icon = 2;
        tazzoEntryBank0[222].flags = 0x400; // the same icon: loaded once
        tazzoEntryBank0[222].icon = 2;
        // A marker value: it must survive the setup, since an entry without flag 0x400 gets no
        // icon slot.
        tazzoEntryBank0[221].iconSlot = 77;
        reset_sprites();
        sprites.next = 9;
        setup_tazzo_window_items(51);
        EXPECT_EQ(tazzoIcons[2].slot, 9);
        // 9 + 2 slots = 11. Loading the icon again for entry 222 would have given 13.
        EXPECT_EQ(sprites.next, 11);
        EXPECT_EQ(tazzoEntryBank0[220].iconSlot, 9);
        EXPECT_EQ(tazzoEntryBank0[222].iconSlot, 9);
        EXPECT_EQ(tazzoEntryBank0[221].iconSlot, 77);
        EXPECT_EQ(sprites.slots[9].flags, SPRITE_T_OFFSET | SPRITE_QUAD);
        // Slot 10 holds the icon's second texture, glyph 3031, whose bytes are 32.
        EXPECT_EQ(sprites.slots[10].pieces[0][0], 32);
        // Placed on the screen: rectangles.
        tazzoIcons[2].slot = SPRITE_NONE;
        // With this window flag the icon keeps only its own flags and SPRITE_QUAD is not added.
        // Its slot was cleared first, as a loaded icon would not be loaded again.
        w.flags = 0x20000;
        setup_tazzo_window_items(51);
        EXPECT_EQ(tazzoIcons[2].slot, 11);
        EXPECT_EQ(sprites.slots[11].flags, SPRITE_T_OFFSET);
        for (int k = 220; k < 223; k++)
            tazzoEntryBank0[k] = TazzoEntry{};
        tazzoIcons[2] = saved_icon;
        tazzoWindows[51] = saved;
    });
}

} // namespace
