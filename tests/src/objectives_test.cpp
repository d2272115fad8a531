// The objectives: the time texts, the clock, the countdown, the counters'
// texts and requests, the lap boxes and the start light's pictures and
// turbo; the set-up values by level.
#include "src/objectives.h"

#include "port/host/pool.h"
#include "port/host/port.h"
#include "port/host/replay.h"
#include "src/blur.h"
#include "src/buildings.h"
#include "src/chase_camera.h"
#include "src/digger_modules.h"
#include "src/controller.h"
#include "src/drawtext.h"
#include "src/load.h"
#include "tests/src/deflate_writer.h"
#include "src/font.h"
#include "src/frontend/level_table.h"
#include "src/level_features.h"
#include "src/level_frame.h"
#include "src/driving.h"
#include "src/master_switch.h"
#include "src/models.h"
#include "src/sched.h"
#include "src/stats_perm.h"
#include "src/tazzo.h"
#include "support/rom_loads.h"
#include "support/sound_rig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Checks the objectives code by writing the game's globals directly (level, kind, level table,
// player position, retrace counts, pad), calling one update or draw function and reading back
// `objectives`, the win and fail requests or the queued text. SetUp puts that shared state back
// before each test, and at() then picks a level and its kind. Tests that look at drawn text first
// build a queue with text_with_cached_glyphs and compare vertices with what draw_text gives at the
// expected place. Many tests change globals that SetUp does not name, such as playerX or hudAlpha,
// so they put those back themselves at their end.
class Objectives : public ::testing::Test {
protected:
    void SetUp() override
    {
        objectives_reset();
        level_table_reset();
        levelStatusNew = LevelStatus{};
        levelPoints = 0;
        successRequest = 0;
        cmo_hit_request = 0;
        levelWon = levelLost = 0;
        // An end equal to the start is an empty building list. Tests that need buildings fill the
        // first entries and move the end past them.
        buildingsEnd = buildingStates;
        scheduler.retraceCount = 0;
        scheduler.unpausedRetraceCount = 0;
        levelStartTime = 0;
        padButtons = 0;
        paused = 0;
        game_mode = MODE_PLAY;
        loop_done = 0;
    }
    // The building array outlives each test, so the end goes back to the start and no later code
    // walks entries a test made up.
    void TearDown() override
    {
        buildingsEnd = buildingStates;
        padButtons = 0;
    }
    // A text queue in a fresh pool, every glyph of chars in the cache (no
    // loads).
    void text_with_cached_glyphs(const char *chars)
    {
        pool_reset();
        pool_set_top(pool_start() + PORT_POOL_WORKSPACE);
        // The tests read their glyphs from textQueue.vertices[0], so the parity is fixed at 0
        // before the queue is set up.
        frameParity = 0;
        init_text();
        int slot = 0;
        for (const char *c = chars; *c; c++) {
            // Each character takes the next slot with no check for repeats, so chars should name
            // every character the test draws, once each.
            glyphCache.codes[slot] = text_char(*c).code;
            glyphCache.ages[slot++] = 3;
        }
    }
    // The kind is copied from the table at this moment. A test that wants another kind must set
    // levelKind after this call, and level must be a valid index of levelInfo.
    void at(int32_t level)
    {
        levelno = level;
        levelKind = levelInfo[level].kind;
    }
};

TEST_F(Objectives, TimeLinesAndTheClockText)
{
    // Minutes are tenths / 600 and the leftover tenths are dropped: 1199 is 1 minute and 599
    // tenths, so 59 seconds. The singular has two spaces after it, which keeps the seconds in the
    // same column as after MINUTES; 0 takes the plural.
    const struct {
        uint32_t tenths;
        const char *line;
    } lines[] = {
        {300, "0 MINUTES 30 SECONDS"},
        {600, "1 MINUTE  0 SECONDS"},
        {800, "1 MINUTE  20 SECONDS"},
        {1199, "1 MINUTE  59 SECONDS"},
        {1200, "2 MINUTES 0 SECONDS"},
    };
    for (const auto &row : lines) {
        char out[32];
        format_time_line(out, sizeof out, row.tenths);
        EXPECT_STREQ(out, row.line) << row.tenths;
    }
    // The clock has two digits for minutes, so 59999 tenths (99 x 600 + 599) is the largest time
    // it can show. From 60000 up to 65535, the most a 16-bit time holds, the text stays at
    // 99:59.9.
    const struct {
        uint32_t tenths;
        const char *clock;
    } clocks[] = {{800, "01:20.0"}, {59999, "99:59.9"}, {60000, "99:59.9"}, {65535, "99:59.9"}, {0, "00:00.0"}};
    for (const auto &row : clocks) {
        // Seven characters and the terminator fill this buffer exactly, so a third minute digit
        // would not fit.
        char out[8];
        format_time_tenths(out, sizeof out, row.tenths, 0);
        EXPECT_STREQ(out, row.clock) << row.tenths;
    }
}

TEST_F(Objectives, TheCountdownSoundsOncePerSecondInTheLastTenSeconds)
{
    // Order matters to the reading of these rows: each one with a sound is the first in its whole
    // second, and the later ones in that second are silent. The sound is 163 less the whole
    // seconds left: 99 tenths is 9 seconds, so 154, and 9 tenths is 0 seconds, so 163. At 100 and
    // above nothing sounds.
    const struct {
        uint16_t remaining;
        int32_t sound;
    } steps[] = {
        {120, 0}, {100, 0}, {99, 154}, {98, 0}, {90, 0}, {89, 155}, {80, 0},
        {19, 162}, {10, 0}, {9, 163}, {1, 0},
    };
    for (const auto &step : steps)
        EXPECT_EQ(countdown_sound(step.remaining), step.sound) << step.remaining;
}

TEST_F(Objectives, TheClockCountsFromTheStartOfPlayAndStopsAtZero)
{
    at(8); // limit 800 tenths
    levelStartTime = 1000;
    // Six retraces make a tenth, and a part of a tenth does not count yet: 4799 retraces are 799
    // tenths, which leaves 1 of 800. At 4800 the time is 0 and the failure is requested. At 5400
    // the elapsed 900 exceeds the limit, and the result must stay at 0 rather than wrap in its 16
    // bits.
    const struct {
        uint32_t timer;
        uint16_t remaining;
        const char *text;
        uint8_t failed;
    } rows[] = {
        {1000, 800, "01:20.0", 0},
        {1006, 799, "01:19.9", 0},
        {1000 + 6 * 800 - 1, 1, "00:00.1", 0},
        {1000 + 6 * 800, 0, "00:00.0", 1},
        {1000 + 6 * 900, 0, "00:00.0", 1},
    };
    for (const auto &row : rows) {
        // Cleared for every row, so the 1 in the last row is a request raised by that call and not
        // one left over from the row before.
        cmo_hit_request = 0;
        scheduler.unpausedRetraceCount = row.timer;
        check_objectives();
        EXPECT_EQ(objectives.remainingTime, row.remaining) << row.timer;
        EXPECT_STREQ(objectives.hudTimeText, row.text) << row.timer;
        EXPECT_EQ(cmo_hit_request, row.failed) << row.timer;
    }
    // Once the level is lost the clock holds.
    levelLost = 1;
    // 77 is a value the clock would not give here: with the timer back at the start of play a
    // fresh count would be 800. Finding 77 afterwards shows that the time was not written.
    objectives.remainingTime = 77;
    scheduler.unpausedRetraceCount = 1000;
    check_objectives();
    EXPECT_EQ(objectives.remainingTime, 77);
}

TEST_F(Objectives, CountersTextAndWin)
{
    // Kind 8 (level 6, $1000000): the damage left.
    at(6);
    // The text is the target less the points, 1000000 - 1500 = 998500. Points beyond the target
    // leave $0, where a plain unsigned subtraction would wrap, and the win holds from the target
    // upwards, not just at it.
    const struct {
        uint32_t points;
        const char *text;
        uint8_t won;
    } damage[] = {
        {1500, "$998500 LEFT", 0}, {999999, "$1 LEFT", 0}, {1000000, "$0 LEFT", 1}, {1200000, "$0 LEFT", 1},
    };
    for (const auto &row : damage) {
        successRequest = 0;
        levelPoints = row.points;
        update_damage_counter();
        EXPECT_STREQ(objectives.counterText, row.text);
        EXPECT_EQ(successRequest, row.won) << row.points;
    }
    // Kind 16 (level 8, 85 RDUs).
    at(8);
    const struct {
        uint8_t found;
        const char *text;
        uint8_t won;
    } rdus[] = {{0, "0/85", 0}, {84, "84/85", 0}, {85, "85/85", 1}};
    for (const auto &row : rdus) {
        successRequest = 0;
        levelStatusNew.rt = row.found;
        update_rdu_counter();
        EXPECT_STREQ(objectives.counterText, row.text);
        EXPECT_EQ(successRequest, row.won);
    }
}

TEST_F(Objectives, TheBuildingCounterWinsAtTheCountAndFailsBelowTheFloor)
{
    at(7); // kind 4, count 4
    // Static because buildingStates keeps pointers to it, and that array lives on after the test
    // returns.
    static Model model;
    model.toughness = 2;
    for (int i = 0; i < 5; i++) {
        buildingStates[i] = BuildingState{};
        buildingStates[i].model = &model;
    }
    buildingsEnd = buildingStates + 5;
    levelInfo[7].fallHeight = -10;
    // The text shows the destroyed buildings out of all in the list, while the win depends on the
    // level's count: with 4 needed, 4/5 already wins. The floor compares whole units taken by a
    // shift, which rounds down: -321 >> 5 is -11, below -10. Dividing by 32 would round towards
    // zero, give -10 and miss the fall.
    const struct {
        int destroyed;
        int32_t y; // fine units
        uint8_t won, lost;
        const char *text;
    } rows[] = {
        {3, 0, 0, 0, "3/5"},
        {4, 0, 1, 0, "4/5"},
        {5, -10 * 32, 1, 0, "5/5"},       // at the floor: not below it
        {0, -10 * 32 - 1, 0, 1, "0/5"},   // y >> 5 is -11
    };
    for (const auto &row : rows) {
        successRequest = cmo_hit_request = 0;
        for (int i = 0; i < 5; i++)
            buildingStates[i].destroyed = i < row.destroyed;
        playerY = row.y;
        update_building_counter();
        EXPECT_EQ(successRequest, row.won) << row.destroyed;
        EXPECT_EQ(cmo_hit_request, row.lost) << row.destroyed;
        EXPECT_STREQ(objectives.counterText, row.text);
    }
    // -32768 has no floor.
    levelInfo[7].fallHeight = -32768;
    // In whole units this is -62500, which is below -32768 too. A bare comparison with the floor
    // would therefore fail the level, so the value must be recognised as meaning no floor.
    playerY = -2000000;
    cmo_hit_request = 0;
    update_building_counter();
    EXPECT_EQ(cmo_hit_request, 0);
    // SetUp does not touch the player's height, so it is put back here for the tests that follow.
    playerY = 0;
}

TEST_F(Objectives, LapBoxesAndALapInTheRowsOrder)
{
    at(11); // area (0, 0, 13000, 10600), order 1, 3, 2, 0
    // The area is halved both ways, at 6500 and 5300. The box number is 1 for the right half plus
    // 2 for the far half, and a point on the dividing line belongs to the higher box: 6499, 5299
    // is box 0 and 6500, 5300 is box 3.
    const struct {
        int32_t x, z, box;
    } boxes[] = {{1000, 1000, 0}, {7000, 1000, 1}, {1000, 6000, 2}, {7000, 6000, 3},
                 {6000, 1000, 0}, {1000, 5000, 0}, {6499, 5299, 0}, {6500, 5300, 3}};
    for (const auto &b : boxes)
        EXPECT_EQ(lap_box(b.x, b.z, levelInfo[11].lapArea), b.box);
    // Halves of one unit divide; an area without width or depth is box 0.
    const struct {
        // Two units halve to 1, so x 1 is already in the right half. One unit halves to 0 in whole
        // numbers, and then the whole area is box 0: with depth 8, z 5 would otherwise lie in the
        // far half and give box 2.
        uint16_t area[4];
        int32_t x, z, box;
    } small[] = {{{0, 0, 2, 2}, 1, 1, 3}, {{0, 0, 2, 2}, 1, 0, 1}, {{0, 0, 1, 8}, 0, 5, 0}, {{0, 0, 8, 1}, 5, 0, 0}};
    for (const auto &b : small)
        EXPECT_EQ(lap_box(b.x, b.z, b.area), b.box) << b.area[2] << "x" << b.area[3];

    // Positions are in whole units here and 32 times that in the game. Each call stands for one
    // frame, so the lap code sees only the points put, not the way between them.
    auto put = [](int32_t x, int32_t z) {
        playerX = x * 32;
        playerZ = z * 32;
        update_lap_boxes();
    };
    const int32_t line[2] = {6800, 4340}; // inside the start line
    const int32_t in_box[4][2] = {{1000, 1000}, {7000, 1000}, {1000, 6000}, {7000, 6000}};
    // Forwards: 1 -> 3 -> 2 -> 0 -> 1, then the line: one lap.
    put(line[0], line[1]);
    // The first crossing needs no boxes. The count is the number of the lap being driven, so it
    // becomes 1 when the first lap starts and 2 when that lap is finished.
    EXPECT_EQ(objectives.lapCount, 1);
    for (int b : {1, 3, 2, 0, 1})
        put(in_box[b][0], in_box[b][1]);
    // Five boxes give four crossings, because the line's point is itself in box 1 (x from 6500, z
    // below 5300) and the first put changes nothing. Only 1 to 3, 3 to 2, 2 to 0 and 0 to 1 are
    // steps in the row's order.
    EXPECT_EQ(objectives.lapCrossing, 4);
    put(line[0], line[1]);
    EXPECT_EQ(objectives.lapCount, 2);
    EXPECT_EQ(objectives.lapCrossing, 0);
    // Backwards: 1 -> 0 -> 2 -> 3 -> 1 counts no box.
    for (int b : {1, 0, 2, 3, 1})
        put(in_box[b][0], in_box[b][1]);
    EXPECT_EQ(objectives.lapCrossing, 0);
    put(line[0], line[1]);
    EXPECT_EQ(objectives.lapCount, 2);
    // A first lap that leaves the line backwards (into box 0) and then
    // runs 3 -> 2 -> 0 -> 1 has crossed three boxes only: no lap.
    objectives_reset();
    put(line[0], line[1]);
    for (int b : {0, 3, 2, 0})
        put(in_box[b][0], in_box[b][1]);
    // This point lies in box 1, so arriving from box 0 makes the third crossing after 3 to 2 and 2
    // to 0. Going from 0 to 3 skipped box 1 and counted nothing. The second call on the same spot
    // shows that three crossings still make no lap when the player stays on the line.
    put(line[0], line[1]);
    put(line[0], line[1]);
    EXPECT_EQ(objectives.lapCount, 1);

    // The start line is the rectangle min x, min z (inside) to max x, max z
    // (outside).
    const int16_t start[4] = {100, 200, 300, 400};
    memcpy(levelInfo[11].startLine, start, sizeof start);
    const struct {
        int32_t x, z;
        uint8_t inside;
    } lines[] = {{100, 200, 1}, {299, 399, 1}, {150, 350, 1}, {99, 300, 0},
                 {300, 300, 0}, {150, 199, 0}, {150, 400, 0}};
    for (const auto &row : lines) {
        // With the lap state cleared for each row, a single point inside the line raises the count
        // from 0 to 1 at once, so the count itself tells whether the point was inside.
        objectives_reset();
        put(row.x, row.z);
        EXPECT_EQ(objectives.lapCount, row.inside) << row.x << ", " << row.z;
    }
    playerX = playerZ = 0;
}

TEST_F(Objectives, ThePathCounterWinsByTargetsOrOnLevel50ByTheCount)
{
    // Three targets, all standing or all destroyed; no target record, so no
    // target's parts are down. Kind 128 wins by the all-targets-down flag,
    // on level 50 also by the count (and shows it); kind 32 by the count.
    static Model model;
    model.toughness = 2;
    for (int i = 0; i < 3; i++) {
        buildingStates[i] = BuildingState{};
        buildingStates[i].model = &model;
        buildingStates[i].damage[0] = 1;
    }
    buildingsEnd = buildingStates + 3;
    // Rows with the same buildings differ by level and kind. On level 51 three destroyed buildings
    // still read 0/3 and do not win, while the flag alone wins at 0/3. Kind 32 goes the other way:
    // the flag is set at 2/3 and there is no win.
    const struct {
        int32_t level;
        uint8_t kind, destroyed, allDown, won;
        const char *text;
    } rows[] = {
        {50, 128, 3, 0, 1, "3/3"}, {50, 128, 2, 0, 0, "2/3"}, {51, 128, 3, 0, 0, "0/3"},
        {51, 128, 0, 1, 1, "0/3"}, {20, 32, 3, 0, 1, "3/3"},  {20, 32, 2, 1, 0, "2/3"},
    };
    for (const auto &row : rows) {
        levelno = row.level;
        levelKind = row.kind;
        // Turns the floor off, so the player's height has no part in these results.
        levelInfo[row.level].fallHeight = -32768;
        buildingCounters.allTargetsDown = row.allDown;
        successRequest = 0;
        for (int i = 0; i < 3; i++)
            buildingStates[i].destroyed = i < row.destroyed;
        update_path_counter();
        EXPECT_EQ(successRequest, row.won) << row.level << " " << int(row.destroyed);
        EXPECT_STREQ(objectives.counterText, row.text) << row.level << " " << int(row.destroyed);
    }
    buildingCounters.allTargetsDown = 0;
}

TEST_F(Objectives, TheHudPlacesTheCounterAndColoursTheTimeByWhatIsLeft)
{
    text_with_cached_glyphs("0123456789/:.");
    hudAlpha = 255;
    snprintf(objectives.counterText, sizeof objectives.counterText, "7/9");
    // The counter text's first quad as draw_text places it at the rule's
    // point; then the time text's colour: yellow with 10 s or more left in
    // play, red below, green outside play.
    const struct {
        uint8_t kind;
        uint64_t mode;
        uint16_t remaining;
        int32_t x, y;
        uint8_t red, green;
    } rows[] = {
        {8, MODE_PLAY, 100, 28, 18, 255, 255},  {16, MODE_PLAY, 99, 56, 18, 255, 0},
        {64, MODE_PLAY, 600, 56, 18, 255, 255}, {4, MODE_PLAY, 10, 56, 20, 255, 0},
        {32, 0x8, 50, 56, 20, 0, 255},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(int(row.kind));
        levelKind = row.kind;
        game_mode = row.mode;
        objectives.remainingTime = row.remaining;
        format_time_tenths(objectives.hudTimeText, sizeof objectives.hudTimeText, row.remaining, 0);
        reset_text_list();
        draw_objectives_hud(nullptr, nullptr);
        ASSERT_EQ(textQueue.glyphCount, 3 + 7); // "7/9" and the time "00:10.0"
        // Copied by value, because the queue is reset below and the comparison text is written
        // over the same vertices. A glyph has four vertices, so the time starts at 4 x 3, after
        // the three glyphs of the counter.
        const Vtx counter = textQueue.vertices[0][0];
        const Vtx time = textQueue.vertices[0][4 * 3];
        reset_text_list();
        draw_text(nullptr, "7/9", 0, 1, 0, row.x, row.y, 20, 20, 1, 255, 255, 255, 255);
        EXPECT_EQ(counter.x, textQueue.vertices[0][0].x);
        EXPECT_EQ(counter.y, textQueue.vertices[0][0].y);
        EXPECT_EQ(time.colour[0], row.red);
        EXPECT_EQ(time.colour[1], row.green);
        EXPECT_EQ(time.colour[2], 0);
    }
    drawtext_reset();
    hudAlpha = 0;
}

TEST_F(Objectives, TheLapLinesAndTheBlinkingTime)
{
    text_with_cached_glyphs("0123456789:.");
    hudAlpha = 200;
    at(11);
    levelKind = 2;
    levelInfo[11].count = 3;
    // Laps 1 to 3 at x 24, y 18 x lap: the best (1) red, the one being
    // driven (3) white, the others grey; the time text below at y 20 + 18 x 3.
    objectives.lapCount = 3;
    objectives.bestLapIndex = 1;
    // The texts become 00:10.0, 00:20.0 and 00:30.0. They are seven glyphs each, like the time
    // below them, so line k starts at vertex 4 x 7 x k.
    for (int k = 0; k < 3; k++)
        format_time_tenths(objectives.lapTexts[k], sizeof objectives.lapTexts[k], 100 * (k + 1), 0);
    objectives.remainingTime = 600;
    format_time_tenths(objectives.hudTimeText, sizeof objectives.hudTimeText, 600, 0);
    game_mode = MODE_PLAY;
    reset_text_list();
    draw_objectives_hud(nullptr, nullptr);
    ASSERT_EQ(textQueue.glyphCount, 4 * 7);
    // Each line's first glyph: its first and opposite corners.
    const Vtx lines[4] = {textQueue.vertices[0][0], textQueue.vertices[0][4 * 7], textQueue.vertices[0][4 * 14],
                          textQueue.vertices[0][4 * 21]};
    // The opposite corner pins the size as well as the place: the laps are drawn at 20 x 20 and
    // the time at 16 x 16.
    const Vtx corners[4] = {textQueue.vertices[0][2], textQueue.vertices[0][4 * 7 + 2],
                            textQueue.vertices[0][4 * 14 + 2], textQueue.vertices[0][4 * 21 + 2]};
    const uint8_t colours[3][3] = {{255, 0, 0}, {160, 160, 160}, {255, 255, 255}};
    for (int k = 0; k < 3; k++) {
        SCOPED_TRACE(k);
        reset_text_list();
        // The same text serves for all three laps, since only the first glyph is compared and each
        // lap text begins with 0.
        draw_text(nullptr, "00:10.0", 0, 1, 0, 24, 18 * (k + 1), 20, 20, 1, 255, 255, 255, 255);
        EXPECT_EQ(lines[k].x, textQueue.vertices[0][0].x);
        EXPECT_EQ(lines[k].y, textQueue.vertices[0][0].y);
        EXPECT_EQ(corners[k].x, textQueue.vertices[0][2].x);
        EXPECT_EQ(corners[k].y, textQueue.vertices[0][2].y);
        for (int c = 0; c < 3; c++)
            EXPECT_EQ(lines[k].colour[c], colours[k][c]) << c;
        EXPECT_EQ(lines[k].colour[3], 200);
    }
    reset_text_list();
    draw_text(nullptr, "01:00.0", 0, 1, 0, 24, 20 + 18 * 3, 16, 16, 1, 255, 255, 255, 255);
    EXPECT_EQ(lines[3].x, textQueue.vertices[0][0].x);
    EXPECT_EQ(lines[3].y, textQueue.vertices[0][0].y);
    EXPECT_EQ(corners[3].x, textQueue.vertices[0][2].x);
    EXPECT_EQ(corners[3].y, textQueue.vertices[0][2].y);
    EXPECT_EQ(lines[3].colour[3], 200);

    // With 1 to 9 whole seconds left in play the time blinks: shown while
    // the retrace count mod 20 is at most 15.
    levelKind = 8;
    // 35 mod 20 is 15, still shown, and 36 gives 16, hidden. 100 tenths are 10 whole seconds and 9
    // tenths are none, so both stay visible at retrace 16, where 50 tenths are hidden.
    const struct {
        uint16_t remaining;
        uint32_t retraces;
        int shown;
    } rows[] = {{50, 15, 1}, {50, 16, 0}, {50, 19, 0}, {50, 20, 1}, {90, 35, 1}, {99, 36, 0},
                {100, 16, 1}, {9, 16, 1}};
    snprintf(objectives.counterText, sizeof objectives.counterText, "1");
    for (const auto &row : rows) {
        objectives.remainingTime = row.remaining;
        format_time_tenths(objectives.hudTimeText, sizeof objectives.hudTimeText, row.remaining, 0);
        scheduler.retraceCount = row.retraces;
        reset_text_list();
        draw_objectives_hud(nullptr, nullptr);
        EXPECT_EQ(textQueue.glyphCount, 1 + 7 * row.shown) << row.remaining << " at " << row.retraces;
    }
    level_table_reset();
    drawtext_reset();
    hudAlpha = 0;
}

TEST_F(Objectives, TheIntroductionNamesTheObjectiveCountsDownAndStartsPlay)
{
    // Second 0: the objective line by the level's kind.
    const struct {
        int32_t level;
        uint32_t kind, count;
        const char *line;
    } lines[] = {
        {11, 2, 3, "FINISH 3 LAPS IN"},    {12, 8, 5000, "CAUSE $5000 DAMAGE"}, {13, 16, 4, "FIND 4 RDUS IN"},
        {14, 64, 2, "FIND 2 RDUS IN"},     {50, 128, 1, "CLEAR SHUTTLE PATH"},  {51, 128, 1, "CLEAR CARRIER PATH"},
        {52, 4, 9, "DESTROY TARGETS IN"},  {20, 4, 9, "DESTROY BUILDINGS IN"},  {21, 1, 0, ""},
    };
    objectiveStart = 1000;
    for (const auto &row : lines) {
        levelno = row.level;
        levelKind = row.kind;
        levelInfo[row.level].count = row.count;
        objectives.counterName = "BUILDINGS";
        // -1 stands for no second handled yet. Retrace 59 after the start is still second 0, so
        // the call sees a new second and writes the line.
        objectives.lastSecond = -1;
        // The mark shows whether the line was written at all: kind 1 must replace it with an empty
        // text, not leave it alone.
        snprintf(objectives.objectiveLine, sizeof objectives.objectiveLine, "?");
        scheduler.retraceCount = 1000 + 59;
        update_objective_text();
        EXPECT_STREQ(objectives.objectiveLine, row.line) << row.level;
        EXPECT_EQ(objectives.lastSecond, 0);
    }
    level_table_reset();

    // Seconds 1 to 3 tick (150), second 4 sounds 153, each once.
    SoundRig rig;
    rig.start();
    levelno = 11;
    levelKind = 2;
    // With second 0 taken as handled, second 1 is the next new one and the lines are not set up
    // again.
    objectives.lastSecond = 0;
    // Divided by 60, these are seconds 1, 1, 1, 2, 3, 3, 4, 4, 5 and 6. Repeats within a second
    // must stay silent, and so must 5 and 6, hence four sounds in all.
    for (uint32_t t : {60u, 61u, 119u, 120u, 180u, 239u, 240u, 299u, 300u, 360u}) {
        scheduler.retraceCount = 1000 + t;
        update_objective_text();
    }
    EXPECT_EQ(rig.playing(150), 3);
    EXPECT_EQ(rig.playing(153), 1);
    EXPECT_EQ(rig.busy(), 4);
    rig.stop();

    // Play begins 240 to 299 retraces after set-up, on the frame parity
    // of the last pause.
    const struct {
        uint32_t since;
        uint8_t parity;
        uint64_t loop;
    } starts[] = {{239, 0, 0}, {240, 0, 4}, {299, 0, 4}, {300, 0, 0}, {250, 1, 0}};
    pausedParity = 0;
    for (const auto &row : starts) {
        loop_done = 0;
        frameParity = row.parity;
        // The row's own second counts as handled already, so no sound is due now that the rig has
        // stopped. It also shows that play starts on any frame of second 4 with the right parity,
        // not just on the one where the second changes.
        objectives.lastSecond = static_cast<int32_t>(row.since / 60);
        scheduler.retraceCount = 1000 + row.since;
        update_objective_text();
        EXPECT_EQ(loop_done, row.loop) << row.since << " parity " << int(row.parity);
    }
    loop_done = 0;
    frameParity = 0;
    objectiveStart = 0;
}

TEST_F(Objectives, TheLapLinesShowFullyWhileTheOutcomeShowsUnlessWindow30Is)
{
    text_with_cached_glyphs("0123456789:.");
    hudAlpha = 200;
    at(11);
    levelKind = 2;
    objectives.lapCount = 1;
    format_time_tenths(objectives.lapTexts[0], sizeof objectives.lapTexts[0], 100, 0);
    // Full alpha needs both an outcome or timed mode and a window other than 30. Windows 29 and 31
    // show that 30 alone is the exception, and in play window 4 leaves the HUD's own 200.
    const struct {
        uint64_t mode;
        int16_t window;
        uint8_t alpha;
    } rows[] = {{MODE_OUTCOME, 30, 200}, {MODE_OUTCOME, 29, 255}, {MODE_OUTCOME, 31, 255},
                {MODE_KIND_TIMED, 30, 200}, {MODE_KIND_TIMED, 4, 255}, {MODE_PLAY, 4, 200}};
    for (const auto &row : rows) {
        game_mode = row.mode;
        currentTazzoWindow = row.window;
        reset_text_list();
        draw_objectives_hud(nullptr, nullptr);
        ASSERT_GE(textQueue.glyphCount, 7);
        EXPECT_EQ(textQueue.vertices[0][0].colour[3], row.alpha) << row.mode << " window " << row.window;
    }
    currentTazzoWindow = NO_TAZZO_WINDOW;
    drawtext_reset();
    hudAlpha = 0;
}

TEST_F(Objectives, TheStartLightIsNotDrawnOnKind128)
{
    static uint8_t picture[64 * 64 * 2];
    for (uint8_t *&q : objectives.lightPictures)
        q = picture;
    paused = 1; // the light holds at state 3
    // The kind is compared as a whole number, not tested as a bit: 129 contains 128 and is still
    // drawn.
    const struct {
        uint32_t kind;
        bool drawn;
    } rows[] = {{128, false}, {2, true}, {129, true}, {127, true}};
    GfxCommand list[512];
    for (const auto &row : rows) {
        levelKind = row.kind;
        objectives.lightState = 3;
        objectives.lightSlide = 10;
        objectives.lightPicture = 1;
        // The function returns the place after its last command, so getting the list's start back
        // means nothing was drawn.
        EXPECT_EQ(draw_start_light(list) != list, row.drawn) << row.kind;
        EXPECT_EQ(objectives.lightState, 3);
    }
    for (uint8_t *&q : objectives.lightPictures)
        q = nullptr;
}

TEST_F(Objectives, LapTimesTheBestLapAndTheirTexts)
{
    at(11);
    const int32_t line[2] = {6800, 4340};
    const int32_t in_box[4][2] = {{1000, 1000}, {7000, 1000}, {1000, 6000}, {7000, 6000}};
    uint32_t ticks = 600; // six ticks a tenth, from the start of play
    levelStartTime = 600;
    // The tick count is held by reference and grows with each call, so step is the time since the
    // previous point and not a time from the start.
    auto put = [&ticks](int32_t x, int32_t z, uint32_t step) {
        ticks += step;
        scheduler.unpausedRetraceCount = ticks;
        playerX = x * 32;
        playerZ = z * 32;
        update_lap_boxes();
    };
    // A made-up value in every slot makes the clearing visible; slots already at 0 would pass
    // without it.
    for (uint16_t &t : objectives.lapTimes)
        t = 77;
    put(line[0], line[1], 0);
    for (uint16_t t : objectives.lapTimes)
        EXPECT_EQ(t, 0) << "the first crossing clears the lap times";
    // Lap 1: 60 tenths (the time before the first crossing counts too).
    for (int b : {1, 3, 2, 0, 1})
        put(in_box[b][0], in_box[b][1], 60);
    // Six steps of 60 ticks are 360, at six ticks a tenth 60 tenths. The times are indexed from 0
    // but bestLapIndex counts laps from 1, so lapTimes[0] goes with index 1.
    put(line[0], line[1], 60);
    EXPECT_EQ(objectives.lapTimes[0], 60);
    EXPECT_EQ(objectives.bestLap, 60);
    EXPECT_EQ(objectives.bestLapIndex, 1);
    // Lap 2: 30 tenths, the new best.
    for (int b : {1, 3, 2, 0, 1})
        put(in_box[b][0], in_box[b][1], 30);
    put(line[0], line[1], 30);
    EXPECT_EQ(objectives.lapTimes[1], 30);
    EXPECT_EQ(objectives.bestLapIndex, 2);
    EXPECT_EQ(objectives.lapCount, 3);
    EXPECT_STREQ(objectives.lapTexts[0], "00:06.0");
    EXPECT_STREQ(objectives.lapTexts[1], "00:03.0");
    // Lap 3 runs: its time so far.
    put(in_box[1][0], in_box[1][1], 12);
    EXPECT_EQ(objectives.lapTimes[2], 2);
    EXPECT_STREQ(objectives.lapTexts[2], "00:00.2");
    // The level's end: the limit (1800) less the finished laps.
    EXPECT_EQ(compute_remaining_time(), 1800u - 90u);
}

TEST_F(Objectives, TheStartLightsPicturesAndTheTurbo)
{
    at(8);
    objectives.lightState = 1;
    objectiveStart = 100;
    // This part is timed by retraceCount from objectiveStart. From state 3 on the test moves
    // unpausedRetraceCount from levelStartTime instead, so the two stretches need different clocks
    // set.
    const struct {
        uint32_t t;
        uint8_t picture;
        uint8_t state;
    } slide[] = {{0, 3, 2}, {58, 3, 2}, {68, 3, 2}, {69, 2, 2}, {73, 2, 2}, {74, 1, 3}};
    for (const auto &row : slide) {
        scheduler.retraceCount = objectiveStart + row.t;
        draw_start_light(nullptr);
        EXPECT_EQ(objectives.lightPicture, row.picture) << row.t;
        EXPECT_EQ(objectives.lightState, row.state) << row.t;
    }

    // From state 3: A at each step; the turbo as decided at state 5.
    const struct {
        const char *name;
        int early;       // A held in state 3
        int first;       // A held on the first state-4 frame
        int at_change;   // A held through the change 4 -> 5
        uint8_t granted;
    } turbo[] = {
        {"no early A, A up at first, held at the change", 0, 0, 1, 1},
        {"an early A", 1, 0, 1, 0},
        {"A held on the first state-4 frame", 0, 1, 1, 0},
        {"A up at the change", 0, 0, 0, 0},
    };
    for (const auto &row : turbo) {
        SCOPED_TRACE(row.name);
        objectives.lightState = 3;
        objectives.lightPicture = 1;
        objectives.earlyPress = 0;
        objectives.turbo = 0;
        objectives.turboGranted = 0;
        levelStartTime = 5000;
        scheduler.unpausedRetraceCount = 5000;
        padButtons = row.early ? BUTTON_A : 0;
        draw_start_light(nullptr); // state 3 -> 4
        ASSERT_EQ(objectives.lightState, 4);
        padButtons = row.first ? BUTTON_A : 0;
        draw_start_light(nullptr); // first state-4 frame: picture 4
        EXPECT_EQ(objectives.lightPicture, 4);
        for (uint32_t tick = 1; tick <= 21; tick++) {
            scheduler.unpausedRetraceCount = 5000 + tick;
            // The press begins at tick 7, together with picture 5, and lasts through the change to
            // state 5. That keeps it apart from the first state-4 frame, which was drawn before
            // the loop.
            padButtons = (tick >= 7 ? row.at_change : 0) ? BUTTON_A : 0;
            draw_start_light(nullptr);
            EXPECT_EQ(objectives.lightPicture, tick > 6 ? 5 : 4) << tick;
        }
        EXPECT_EQ(objectives.lightState, 5);
        EXPECT_EQ(start_turbo_granted(), row.granted);
        EXPECT_EQ(turbo_meter_state(), 5);
    }
    // State 5 slides out and ends at -64.
    scheduler.unpausedRetraceCount = 5000 + 20 + 37;
    draw_start_light(nullptr);
    EXPECT_EQ(objectives.lightSlide, 10 - (57 * 120 - 2400) / 60);
    EXPECT_EQ(objectives.lightState, 0);
}

TEST_F(Objectives, SetUpValuesByLevel)
{
    // Levels 41 and 42 lie between wide ones but keep 45 degrees, so the wide view goes by single
    // levels and not by a range.
    const struct {
        int32_t level;
        float fov;
        uint8_t wide, ramp;
    } rows[] = {{40, 80.0f, 1, 0}, {43, 80.0f, 1, 0}, {44, 80.0f, 1, 0}, {45, 80.0f, 1, 0},
                {46, 80.0f, 1, 0}, {41, 45.0f, 0, 0}, {42, 45.0f, 0, 0}, {13, 45.0f, 0, 1},
                {0, 45.0f, 0, 0},  {47, 45.0f, 0, 0}};
    for (const auto &row : rows) {
        set_level_field_of_view(row.level);
        set_level_ramp(row.level);
        EXPECT_EQ(level_field_of_view(), row.fov) << row.level;
        EXPECT_EQ(driving.wideViewLevel, row.wide) << row.level;
        EXPECT_EQ(objectives.rampFlag, row.ramp) << row.level;
    }
    // The last row of the loop was a level without a ramp, so the ramp is set again before its
    // corners are read, in units of 1/32.
    set_level_ramp(13);
    EXPECT_EQ(objectives.ramp[0], 6355 * 32);
    EXPECT_EQ(objectives.ramp[3], 8141 * 32);
    // The fixed eyes, whole units x 65536.
    const struct {
        int32_t level;
        uint8_t fixed;
        int32_t eye[3];
    } eyes[] = {{39, 1, {2061, 180, 4118}}, {24, 1, {1687, 200, 639}}, {51, 1, {1793, 245, 2261}},
                {41, 1, {2250, 200, 1700}}, {40, 0, {0, 0, 0}},           {13, 0, {0, 0, 0}}};
    for (const auto &row : eyes) {
        chaseCamera = ChaseCamera{};
        // A leftover value in the eye: levels without a fixed camera must write zeros over it, not
        // just leave the eye alone.
        chaseCamera.areaEye[1] = 5;
        set_level_camera(row.level);
        EXPECT_EQ(chaseCamera.objectiveArea, row.fixed) << row.level;
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(chaseCamera.areaEye[k], row.eye[k] * 65536) << row.level << " axis " << k;
    }
    chaseCamera = ChaseCamera{};
    // The rectangle from 10, 20 to 11, 21 holds just one point, since its low edges are inside and
    // its high edges outside.
    EXPECT_EQ(point_in_rect(10, 20, 10, 20, 11, 21), 1);
    EXPECT_EQ(point_in_rect(11, 20, 10, 20, 11, 21), 0);
    EXPECT_EQ(point_in_rect(10, 21, 10, 20, 11, 21), 0);
    EXPECT_EQ(point_in_rect(9, 20, 10, 20, 11, 21), 0);
}

TEST_F(Objectives, SetUpLightsTheStartAndKeepsTheTurboOnlyInTheReplay)
{
    // Kind 1 has no start light; other kinds start it unless the run is
    // replayed (64), where the turbo flag and the lap count stay. Every
    // start lets go of the start boost's hold on the blur.
    const struct {
        // 1800 - 300 = 1500 tenths gives 02:30.0, and a dash left in place means the time text was
        // not written. Mode 0x400 differs from the replay: it keeps the laps and the time but
        // starts the light and drops the turbo.
        uint8_t kind;
        uint64_t loop;
        uint8_t light, turbo, laps;
        const char *time; // the limit (1800 tenths) less the 300 left in the replay modes
    } rows[] = {{1, 0, 0, 0, 0, "-"},
                {1, MODE_REPLAY, 0, 1, 3, "02:30.0"},
                {2, 0, 1, 0, 0, "-"},
                {2, MODE_REPLAY, 0, 1, 3, "02:30.0"},
                {2, 0x400, 1, 0, 3, "02:30.0"}};
    for (const auto &row : rows) {
        // Called by hand so that each row starts fresh. It must come first, because it resets the
        // level table and would undo the limit set below.
        SetUp();
        at(11);
        levelInfo[11].limits[3] = 1800;
        levelKind = row.kind;
        loop_done = row.loop;
        objectives.turbo = 1;
        objectives.turboGranted = 1;
        objectives.earlyPress = 1;
        objectives.lapCount = 3;
        objectives.remainingTime = 300;
        snprintf(objectives.hudTimeText, sizeof objectives.hudTimeText, "-");
        set_blur_hold(1);
        setup_objectives(11);
        EXPECT_EQ(blur_end_armed(), 0) << int(row.kind) << " " << row.loop;
        EXPECT_STREQ(objectives.hudTimeText, row.time) << int(row.kind) << " " << row.loop;
        EXPECT_EQ(objectives.lightState, row.light) << int(row.kind) << " " << row.loop;
        EXPECT_EQ(objectives.turbo, row.turbo) << int(row.kind) << " " << row.loop;
        EXPECT_EQ(objectives.lapCount, row.laps) << int(row.kind) << " " << row.loop;
        EXPECT_EQ(objectives.earlyPress, 0) << int(row.kind) << " " << row.loop;
        EXPECT_EQ(objectives.turboGranted, 0) << int(row.kind) << " " << row.loop;
        EXPECT_EQ(objectives.lastSecond, -1) << int(row.kind) << " " << row.loop;
    }
    loop_done = 0;
}

// A gzip member of n bytes of v: one literal, then copies at distance 1
// (length codes from RFC 1951's table).
// Where the start lights' members lie in the ROM.
constexpr uint32_t kStartLightRom = 0x6A32B0;

// n must be 1 or at least 4, since the bytes after the literal have to be made of copies of 3 or
// more. For 0x1000 bytes, 4095 remain after the literal: fifteen copies of 258, then one of 225.
std::vector<uint8_t> solid_member(uint8_t v, uint32_t n)
{
    // Entry k belongs to symbol 257 + k: the shortest length it stands for and the number of extra
    // bits that add to it.
    static const uint16_t base[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static const uint8_t extra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    DeflateWriter w;
    w.block_header(true, 1);
    w.fixed_symbol(v);
    uint32_t left = n - 1;
    while (left > 0) {
        // Never leave 1 or 2 bytes, which no copy can take.
        uint32_t take = left > 258 ? (left - 258 < 3 ? left - 3 : 258) : left;
        // Finds the largest base that does not exceed the length. For 225 that is 195 at k 26, so
        // symbol 283 with 30 in its five extra bits; 258 has a symbol of its own with no extra
        // bits.
        int k = 28;
        while (base[k] > take)
            k--;
        w.fixed_symbol(257 + unsigned(k));
        w.bits(take - base[k], extra[k]);
        // Distance code 0 means one byte back, so the copy overlaps its own output and repeats the
        // literal.
        w.fixed_distance(0);
        left -= take;
    }
    // Symbol 256 ends the block, which the header marked as the last.
    w.fixed_symbol(256);
    return w.member();
}

TEST_F(Objectives, StartLightPicturesOfOtherSizesAreDrawnFromTheirStart)
{
    // Pictures of 4, 8, 16, 32 and 8 KB (bytes 1 to 5): the short one padded
    // with zeros, the long ones kept to their first 8 KB, each 8 KB apart.
    static std::vector<uint8_t> members;
    members.clear();
    const uint32_t sizes[] = {0x1000, 0x2000, 0x4000, 0x8000, 0x2000};
    for (uint8_t k = 0; k < 5; k++) {
        const std::vector<uint8_t> m = solid_member(uint8_t(k + 1), sizes[k]);
        members.insert(members.end(), m.begin(), m.end());
    }
    // The five members lie end to end and must fit the 23280 packed bytes that the loader reads.
    ASSERT_LE(members.size(), 23280u);
    uint8_t *image = rom_loads_start();
    memcpy(image + kStartLightRom, members.data(), members.size());
    pool_reset();
    pool_set_top(pool_start() + 0x10000);
    // Filled with a byte that is not zero, so the zeros after the short picture must have been
    // written by the loader and cannot be what the memory held before.
    memset(pool_top(), 0xEE, 0x40000);
    at(11);
    levelKind = 2;
    loop_done = 0x2000;
    testing::internal::CaptureStderr();
    // The log level is raised only around the call and put back inside the same function, so other
    // tests stay quiet.
    EXPECT_TRUE(rom_loads_run([] {
        const int level = port_log_level;
        port_log_level = 1;
        setup_objectives(11);
        port_log_level = level;
    }));
    const std::string log = testing::internal::GetCapturedStderr();
    rom_loads_stop();
    loop_done = 0;
    // At -v each picture of another size says so; an 8 KB one says nothing.
    EXPECT_EQ(log, "start_light: picture 1 holds 4096 bytes; drawn as 64 x 64 from its start, the rest zeros\n"
                   "start_light: picture 3 holds 16384 bytes; drawn as 64 x 64 from its start\n"
                   "start_light: picture 4 holds 32768 bytes; drawn as 64 x 64 from its start\n");
    for (int k = 0; k < 5; k++) {
        SCOPED_TRACE(k);
        const uint8_t *picture = objectives.lightPictures[k];
        ASSERT_NE(picture, nullptr);
        if (k > 0) {
            EXPECT_EQ(picture - objectives.lightPictures[k - 1], 0x2000);
        }
        const uint32_t held = std::min<uint32_t>(sizes[k], 0x2000);
        for (uint32_t i = 0; i < 0x2000; i++)
            ASSERT_EQ(picture[i], i < held ? k + 1 : 0) << i;
    }
    // Picture 5 ends the used part of the pool: the packed bytes and the room for unpacking are
    // not kept once the pictures are in place.
    EXPECT_EQ(pool_top(), objectives.lightPictures[4] + 0x2000);
}

TEST_F(Objectives, StartLightNeedsRoomForTheLargestLastPictureAndRefusesMoreThan32KB)
{
    // The room: the packed bytes (23280), four 8 KB pictures, the last one's
    // 32 KB and the unpacking workspace (0xA000), from a 16-byte edge.
    constexpr uint64_t kNeed = 23280 + 4 * 0x2000 + 0x8000 + 0xA000;
    static std::vector<uint8_t> members;
    members.clear();
    for (uint8_t k = 0; k < 5; k++) {
        // Only picture 2 is too large, by a single byte over 32 KB, so the refusal must name that
        // one.
        const std::vector<uint8_t> m = solid_member(uint8_t(k + 1), k == 1 ? 0x8001 : 0x2000);
        members.insert(members.end(), m.begin(), m.end());
    }
    uint8_t *image = rom_loads_start();
    memcpy(image + kStartLightRom, members.data(), members.size());
    at(11);
    levelKind = 2;
    loop_done = 0x2000;
    pool_reset();
    // One byte short of the need. EXPECT_EXIT runs its statement in a child process, so the exit
    // does not end the test, and the pool top here can simply be set again for the second case.
    pool_set_top(pool_end() - kNeed + 1);
    EXPECT_EXIT(rom_loads_run([] { setup_objectives(11); }), testing::ExitedWithCode(1),
                "start_light: the pool has no room for the pictures");
    // With exactly the needed room the run gets past the pool check and stops at picture 2
    // instead, which shows that the limit is kNeed itself.
    pool_set_top(pool_end() - kNeed);
    EXPECT_EXIT(rom_loads_run([] { setup_objectives(11); }), testing::ExitedWithCode(1), "start_light: picture 2: ");
    rom_loads_stop();
    loop_done = 0;
}

} // namespace

namespace {

TEST_F(Objectives, TheCountdownTicksOnSecondsOneToThreeAndSoundsGoOnTheFourth)
{
    // Second 0 puts the lines into window 9 and demands it; then each
    // second's own sound, checked second by second.
    SoundRig rig;
    rig.start();
    levelno = 11;
    levelKind = 2;
    levelInfo[11].count = 3;
    objectiveStart = 1000;
    objectives.lastSecond = -1;
    set_tazzo_demand(TAZZO_DEMAND_OFF);
    scheduler.retraceCount = 1000 + 30;
    update_objective_text();
    EXPECT_EQ(get_tazzo_demand(), 0x8009u);
    const TazzoWindow &w = tazzoWindows[9];
    // The pointers are compared, not the letters: the window's two consecutive entries must refer
    // to the buffers in objectives. The index is reduced to stay within the bank.
    EXPECT_EQ(tazzoEntryBank0[w.firstEntry % TAZZO_BANK_ENTRIES].text, objectives.objectiveLine);
    EXPECT_EQ(tazzoEntryBank0[(w.firstEntry + 1) % TAZZO_BANK_ENTRIES].text, objectives.timeLine);
    set_tazzo_demand(TAZZO_DEMAND_OFF);
    const struct {
        uint32_t second;
        int ticks, go;
    } rows[] = {{1, 1, 0}, {2, 2, 0}, {3, 3, 0}, {4, 3, 1}, {5, 3, 1}};
    for (const auto &row : rows) {
        // Seven retraces into each second, off its first frame, the sound must still come. The
        // expected numbers are running totals, so second 5 repeats those of second 4.
        scheduler.retraceCount = 1000 + 60 * row.second + 7;
        update_objective_text();
        EXPECT_EQ(rig.playing(150), row.ticks) << row.second;
        EXPECT_EQ(rig.playing(153), row.go) << row.second;
    }
    rig.stop();
    objectiveStart = 0;
    level_table_reset();
}

} // namespace
