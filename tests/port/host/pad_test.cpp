#include "port/host/pad.h"

#include "port/host/port.h"
#include "port/host/replay.h"
#include "port/host/thread.h"
#include "port/host/window.h"
#include "src/controller.h"
#include "src/drawtext.h"
#include "src/frontend/frontend.h"
#include "src/frontend/level_table.h"
#include "src/frontend/name_entry.h"
#include "src/frontend/world_map.h"
#include "src/tazzo.h"
#include "src/level_frame.h"
#include "src/master_switch.h"
#include "src/sched.h"
#include "src/textures.h"
#include "support/movie_folder.h"
#include "support/scoped_env.h"
#include "support/virtual_controller.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The game's side of a read: the variables the read looks at, and a small
// model of the name-entry screen that reacts to the presses as the game's
// wheel does (new presses only; the letter flies a fifth of the way a frame
// and lands within 0.15).
struct GameModel {
    int16_t &tazzo_window = currentTazzoWindow;
    int16_t &tazzo_state = tazzoState;
    uint64_t &game_mode = ::game_mode;
    uint32_t &retrace_count = scheduler.retraceCount;
    int32_t &levelno = ::levelno;

    NameEntryWheel &wheel = nameEntryWheel;
    int16_t &angle = wheel.angle;
    int16_t &target_angle = wheel.targetAngle;
    uint8_t &length = wheel.length;
    uint8_t &max_length = wheel.maxLength;
    uint16_t &flying = wheel.flying;
    float (&fly_current)[4] = wheel.flyCurrent;
    float (&fly_target)[4] = wheel.flyTarget;
    const uint8_t *&letters = wheel.letters;
    int32_t &letter_count = wheel.letterCount;
    const uint8_t *&letters2 = wheel.letters2;

    std::string name;
    char flying_letter = 0;
    uint16_t previous = 0;
    int presses = 0;

    GameModel()
    {
        tazzo_window = 0;
        tazzo_state = 1;
        game_mode = 0;
        retrace_count = 0;
        levelno = -1;
        wheel = NameEntryWheel{};
        max_length = 7;
        letters = reinterpret_cast<const uint8_t *>("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
        letter_count = 26;
        letters2 = reinterpret_cast<const uint8_t *>(".!?-\x7F\x7F\x7F");
    }
    // The game's stand-in values again.
    ~GameModel()
    {
        tazzo_window = -1;
        tazzo_state = 1;
        game_mode = 0;
        retrace_count = 0;
        levelno = 0;
        wheel = NameEntryWheel{};
    }

    void open_name_entry()
    {
        tazzo_window = 11;
        tazzo_state = 2;
    }

    uint8_t slot_char(int slot) const
    {
        return slot < letter_count ? letters[slot] : letters2[slot - letter_count];
    }

    // One game frame after a read of these buttons.
    void frame(uint16_t buttons)
    {
        uint16_t fresh = buttons & ~previous;
        previous = buttons;
        if (fresh)
            presses++;
        int slot = angle < -31777 ? 0 : (33760 - angle) / 1986;
        angle = static_cast<int16_t>(angle + (target_angle - angle) / 16);
        if (flying) {
            for (int i = 0; i < 4; i++)
                fly_current[i] += (fly_target[i] - fly_current[i]) / 5;
            if (std::fabs(fly_target[0] - fly_current[0]) < 0.15f &&
                std::fabs(fly_target[1] - fly_current[1]) < 0.15f) {
                flying = 0;
                name.push_back(flying_letter);
                length++;
            }
            return;
        }
        if (fresh & PAD_A) {
            if (slot_char(slot) == 0x7F) {
                erase();
            } else if (length < max_length) {
                flying = 1;
                flying_letter = static_cast<char>(slot_char(slot));
                for (int i = 0; i < 4; i++) {
                    fly_current[i] = 0;
                    fly_target[i] = 100.0f + i;
                }
            }
        } else if (fresh & PAD_B) {
            if (length == 0)
                tazzo_window = 0;
            else
                erase();
        }
    }

    void erase()
    {
        name.pop_back();
        length--;
    }
};

class PadRead : public testing::Test {
protected:
    void SetUp() override
    {
        threads_init();
        saved_settings_ = port_settings;
        port_settings.renderer = 0;
        port_settings.screenshot_prefix = nullptr;
        port_settings.frames = 0;
        port_settings.deterministic = 1;
        window_reset();
        pad_reset();
        env_.unset("PORT_AUTOSTART");
        env_.unset("PORT_LEVEL");
        env_.unset("PORT_TYPE");
    }
    void TearDown() override
    {
        pad_reset();
        window_reset();
        port_settings = saved_settings_;
    }

    struct Values {
        uint16_t buttons;
        int stick_x;
        int stick_y;
    };

    Values read(int channel = 0)
    {
        Values v{};
        int8_t x = 0;
        int8_t y = 0;
        pad_read(channel, &v.buttons, &x, &y);
        v.stick_x = x;
        v.stick_y = y;
        return v;
    }

    // Reads and lets the model's game react, until the name screen has had
    // its reads; returns the buttons of every read.
    std::vector<uint16_t> type_reads(int reads)
    {
        std::vector<uint16_t> seen;
        for (int i = 0; i < reads; i++) {
            uint16_t buttons = read().buttons;
            seen.push_back(buttons);
            game_.frame(buttons);
        }
        return seen;
    }

    GameModel game_;
    ScopedEnv env_;
    PortSettings saved_settings_;
};

// The counter pattern: nothing below 30; START for the first four of every
// 120; A at 60 to 63 of every 120.
uint16_t expected_tap(uint32_t n)
{
    static const struct {
        uint32_t first, last;
        uint16_t buttons;
    } taps[] = {
        {60, 63, PAD_A},     {120, 123, PAD_START}, {180, 183, PAD_A},
        {240, 243, PAD_START}, {300, 303, PAD_A},   {360, 363, PAD_START},
    };
    for (const auto &tap : taps) {
        if (n >= tap.first && n <= tap.last)
            return tap.buttons;
    }
    return 0;
}

TEST_F(PadRead, AutostartOneTapsByTheEventPumpsFrames)
{
    env_.set("PORT_AUTOSTART", "1");
    for (uint32_t n = 0; n <= 365; n++) {
        ASSERT_EQ(window_frame_count(), static_cast<int>(n));
        Values v = read();
        EXPECT_EQ(v.buttons, expected_tap(n)) << "frame " << n;
        EXPECT_EQ(v.stick_y, 0);
        window_present();
    }
}

TEST_F(PadRead, AutostartTwoTapsByRetracesUntilALevelPlaysThenHoldsTheStickForward)
{
    env_.set("PORT_AUTOSTART", "2");
    for (uint32_t n = 0; n <= 250; n++) {
        game_.retrace_count = n;
        EXPECT_EQ(read().buttons, expected_tap(n)) << "retrace " << n;
    }
    game_.game_mode = 4;
    game_.retrace_count = 120;
    Values v = read();
    EXPECT_EQ(v.buttons, 0);
    EXPECT_EQ(v.stick_y, 80);
    // The latch holds while the level ends.
    game_.game_mode = 0x8;
    v = read();
    EXPECT_EQ(v.buttons, 0);
    EXPECT_EQ(v.stick_y, 80);
}

TEST_F(PadRead, AutostartLeavesTheResultsWithBAfterFourSecondsThenTapsForTheNextLevel)
{
    env_.set("PORT_AUTOSTART", "3");
    env_.set("PORT_LEVEL", "1,2");
    game_.game_mode = 4;
    game_.retrace_count = 1000;
    read();
    // The results from retrace 1010: no stick; B only from 240 retraces on,
    // in the first four of every 120.
    game_.game_mode = 0x8000000;
    const struct {
        uint32_t retrace;
        uint16_t buttons;
    } rows[] = {{1010, 0}, {1200, 0}, {1249, 0}, {1250, 0}, {1320, PAD_B}, {1323, PAD_B}, {1324, 0}, {1440, PAD_B}};
    for (const auto &row : rows) {
        game_.retrace_count = row.retrace;
        Values v = read();
        EXPECT_EQ(v.buttons, row.buttons) << row.retrace;
        EXPECT_EQ(v.stick_y, 0) << row.retrace;
    }
    // Back on the map: the taps again, level 2 chosen.
    game_.game_mode = 0x4000;
    game_.retrace_count = 1441;
    Values v = read();
    EXPECT_EQ(v.buttons, PAD_START);
    EXPECT_EQ(v.stick_y, 0);
    EXPECT_EQ(game_.levelno, 2);
    // After the list's last level the map gets no presses.
    game_.game_mode = 4;
    game_.retrace_count = 1500;
    read();
    game_.game_mode = 0x4000;
    game_.retrace_count = 1561;
    v = read();
    EXPECT_EQ(v.buttons, 0);
    EXPECT_EQ(v.stick_y, 0);
}

// PORT_RESULTS "again": after the results' 4 seconds the highlight is
// walked, a press every other read, down to the window's last entry while
// the window has not been at its end, then to the entry third from the end
// (play again), where A is pressed; the vehicle select is then tapped as on
// the level's first entry. The next item, "map", leaves the next results
// with B.
TEST_F(PadRead, PortResultsAgainWalksToPlayAgainThenTapsTheVehicleSelect)
{
    env_.set("PORT_AUTOSTART", "2");
    env_.set("PORT_LEVEL", "42");
    env_.set("PORT_RESULTS", "again,map");
    constexpr int kWindow = 6;
    const TazzoWindow saved = tazzoWindows[kWindow];
    const struct {
        uint16_t current;
        uint8_t at_end;
        std::vector<uint16_t> presses;
    } cases[] = {
        {23, 1, {PAD_D_UP, 0, PAD_D_UP, 0, PAD_A}},
        {21, 0, {PAD_D_DOWN, 0, PAD_D_DOWN, 0, PAD_D_UP, 0, PAD_D_UP, 0, PAD_A}},
        {20, 1, {PAD_D_DOWN, 0, PAD_A}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.current);
        pad_reset();
        TazzoWindow &w = tazzoWindows[kWindow];
        w.firstEntry = 20;
        w.entryCount = 4;
        w.currentEntry = c.current;
        w.atEnd = c.at_end;
        game_.tazzo_window = kWindow;
        game_.tazzo_state = 2;
        game_.game_mode = 4;
        game_.retrace_count = 1000;
        read();
        game_.game_mode = 0x8000000;
        game_.retrace_count = 1010;
        EXPECT_EQ(read().buttons, 0);
        game_.retrace_count = 1249;
        EXPECT_EQ(read().buttons, 0);
        int chosen = -1;
        for (size_t k = 0; k < c.presses.size(); k++) {
            game_.retrace_count = 1250 + static_cast<uint32_t>(k);
            const uint16_t b = read().buttons;
            EXPECT_EQ(b, c.presses[k]) << "read " << k;
            if (b == PAD_D_UP)
                w.currentEntry--;
            if (b == PAD_D_DOWN && ++w.currentEntry == 23)
                w.atEnd = 1;
            if (b == PAD_A)
                chosen = w.currentEntry;
        }
        EXPECT_EQ(chosen, 21);
        game_.tazzo_state = 1;
        game_.game_mode = 0x20000000;
        game_.retrace_count = 1440;
        EXPECT_EQ(read().buttons, PAD_START);
        game_.retrace_count = 1500;
        EXPECT_EQ(read().buttons, PAD_A);
        // Played again; its results are left with B.
        game_.game_mode = 4;
        game_.retrace_count = 2000;
        read();
        game_.game_mode = 0x8000000;
        game_.retrace_count = 2010;
        read();
        game_.tazzo_state = 2;
        game_.retrace_count = 2280;
        EXPECT_EQ(read().buttons, PAD_B);
    }
    tazzoWindows[kWindow] = saved;
}

TEST_F(PadRead, AutostartThreePressesAInTheFirstFourRetracesOfEvery120WhileALevelPlays)
{
    env_.set("PORT_AUTOSTART", "3");
    game_.game_mode = 4;
    for (uint32_t n : {0u, 3u, 120u, 243u}) {
        game_.retrace_count = n;
        Values v = read();
        EXPECT_EQ(v.buttons, PAD_A) << n;
        EXPECT_EQ(v.stick_y, 80);
    }
    for (uint32_t n : {4u, 60u, 124u}) {
        game_.retrace_count = n;
        EXPECT_EQ(read().buttons, 0) << n;
    }
}

TEST_F(PadRead, PortLevelChoosesTheLevelOnTheWorldMapOrTheLevelEntry)
{
    env_.set("PORT_AUTOSTART", "2");
    env_.set("PORT_LEVEL", "17");
    const struct {
        uint64_t mode;
        int32_t levelno;
    } cases[] = {
        {0x1, -1},
        {0x4000, 17},
        {0x800, 17},
        {0x100004000ull, -1},  // does not fit in 32 bits
    };
    for (const auto &c : cases) {
        game_.levelno = -1;
        game_.game_mode = c.mode;
        read();
        EXPECT_EQ(game_.levelno, c.levelno) << std::hex << c.mode;
    }
}

// A PORT_LEVEL that is no level 0-59 chooses level 0.
TEST_F(PadRead, PortLevelOutsideTheLevelsChoosesLevelZero)
{
    env_.set("PORT_AUTOSTART", "2");
    const struct {
        const char *level;
        int32_t levelno;
    } cases[] = {{"59", 59}, {"1", 1}, {"0", 0}, {"60", 0}, {"-1", 0}, {"x", 0}, {"3x", 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.level);
        pad_reset();   // the level is read at a run's first read
        env_.set("PORT_LEVEL", c.level);
        game_.levelno = -7;
        game_.game_mode = 0x4000;
        read();
        EXPECT_EQ(game_.levelno, c.levelno);
    }
}

// What a read sets in the game besides the pad reaches the recorder as it
// is set: the scripted level, the wheel's angle for a typed letter (slot i
// at 0x7FFF - 1986 i) and the four values of a hurried flight.
std::vector<std::pair<int32_t, uint32_t>> padSetsTold;

void tell_pad_set(int32_t kind, uint32_t value)
{
    padSetsTold.emplace_back(kind, value);
}

TEST_F(PadRead, EveryValueTheReadSetsIsToldToTheRecorder)
{
    ReplayTap tap{};
    tap.pad_set = tell_pad_set;
    replay_set_tap(&tap);
    padSetsTold.clear();
    env_.set("PORT_AUTOSTART", "2");
    env_.set("PORT_LEVEL", "17");
    game_.game_mode = 0x4000;
    read();
    EXPECT_EQ(padSetsTold, (std::vector<std::pair<int32_t, uint32_t>>{{PAD_SET_LEVEL, 17}}));
    EXPECT_EQ(game_.levelno, 17);

    // "CB": C on slot 2, then the flight hurried with two pending, then B.
    padSetsTold.clear();
    game_.game_mode = 0x40000;
    game_.open_name_entry();
    pad_type_push('C');
    pad_type_push('B');
    EXPECT_EQ(read().buttons, PAD_A);
    game_.frame(PAD_A);
    read();
    replay_set_tap(nullptr);
    ASSERT_EQ(padSetsTold.size(), 5u);
    EXPECT_EQ(padSetsTold[0], std::make_pair(int32_t{PAD_SET_WHEEL}, uint32_t{0x7FFF - 2 * 1986}));
    for (int k = 0; k < 4; k++) {
        EXPECT_EQ(padSetsTold[1 + k].first, PAD_SET_FLIGHT + k);
        EXPECT_EQ(padSetsTold[1 + k].second, std::bit_cast<uint32_t>(100.0f + k)) << k;
    }
    EXPECT_EQ(game_.angle, 0x7FFF - 2 * 1986);
    EXPECT_EQ(game_.target_angle, 0x7FFF - 2 * 1986);
}

// A value from a replay's log is set only where a read could have set it.
TEST_F(PadRead, ALoggedValueIsSetOnlyWhenAReadCouldSetIt)
{
    struct Case {
        int32_t kind;
        uint32_t value;
        int set;
    };
    const Case cases[] = {
        {PAD_SET_LEVEL, 59, 1},          {PAD_SET_LEVEL, 60, 0},          {PAD_SET_LEVEL, 0xFFFFFFFF, 0},
        {PAD_SET_WHEEL, 0x8001, 1},      {PAD_SET_WHEEL, 0x10000, 0},     {PAD_SET_FLIGHT, 0x3FC00000, 1},
        {PAD_SET_FLIGHT + 3, 0xC0000000, 1}, {PAD_SET_FLIGHT + 1, 0x7FC00000, 0}, {PAD_SET_FLIGHT + 2, 0xFF800000, 0},
        {PAD_SET_FLIGHT + 4, 0, 0},      {-1, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.kind << " " << std::hex << c.value);
        game_.levelno = 5;
        game_.wheel = NameEntryWheel{};
        EXPECT_EQ(pad_apply_set(c.kind, c.value), c.set);
        EXPECT_EQ(pad_set_valid(c.kind, c.value), c.set);
        EXPECT_EQ(game_.levelno, c.set && c.kind == PAD_SET_LEVEL ? static_cast<int32_t>(c.value) : 5);
        const int16_t angle = c.set && c.kind == PAD_SET_WHEEL ? static_cast<int16_t>(c.value) : 0;
        EXPECT_EQ(game_.angle, angle);
        EXPECT_EQ(game_.target_angle, angle);
        for (int k = 0; k < 4; k++) {
            const float expected = c.set && c.kind == PAD_SET_FLIGHT + k ? std::bit_cast<float>(c.value) : 0.0f;
            EXPECT_EQ(game_.fly_current[k], expected) << k;
        }
    }
    // The values named: 1.5 and -2.0.
    EXPECT_EQ(std::bit_cast<float>(0x3FC00000u), 1.5f);
    EXPECT_EQ(std::bit_cast<float>(0xC0000000u), -2.0f);
}

TEST_F(PadRead, NoAutostartWhenUnsetEmptyOrZero)
{
    for (const char *value : {"", "0", "0abc"}) {
        env_.set("PORT_AUTOSTART", value);
        for (int i = 0; i < 130; i++)
            window_present();
        EXPECT_EQ(read().buttons, 0) << value;
    }
}

TEST_F(PadRead, OtherChannelsReadZeros)
{
    env_.set("PORT_AUTOSTART", "1");
    for (int i = 0; i < 60; i++)
        window_present();
    EXPECT_EQ(read(0).buttons, PAD_A);
    Values v = read(1);
    EXPECT_EQ(v.buttons, 0);
    EXPECT_EQ(v.stick_x, 0);
    EXPECT_EQ(v.stick_y, 0);
}

TEST_F(PadRead, TypedTextIsEnteredOnTheWheelWithBackspace)
{
    env_.set("PORT_TYPE", "ab<c");
    game_.open_name_entry();
    type_reads(200);
    EXPECT_EQ(game_.name, "AC");
    EXPECT_EQ(pad_type_pending(), 0);
    EXPECT_EQ(game_.presses, 4);  // A, A, B, A
}

TEST_F(PadRead, CharactersNotOnTheWheelAreDroppedWithoutAPress)
{
    env_.set("PORT_TYPE", "a ,b");
    game_.open_name_entry();
    type_reads(200);
    EXPECT_EQ(game_.name, "AB");
    EXPECT_EQ(game_.presses, 2);
}

TEST_F(PadRead, ALetterBeyondTheMaximumLengthIsDropped)
{
    env_.set("PORT_TYPE", "abc?");
    game_.max_length = 2;
    game_.open_name_entry();
    type_reads(200);
    EXPECT_EQ(game_.name, "AB");
    EXPECT_EQ(game_.presses, 2);
    EXPECT_EQ(pad_type_pending(), 0);
}

TEST_F(PadRead, TheSecondTableFollowsTheLetters)
{
    env_.set("PORT_TYPE", "z?!");
    game_.open_name_entry();
    type_reads(200);
    EXPECT_EQ(game_.name, "Z?!");
}

TEST_F(PadRead, TheRingHolds64Characters)
{
    env_.set("PORT_TYPE", std::string(70, 'a').c_str());
    game_.open_name_entry();
    read();
    EXPECT_EQ(pad_type_pending(), 64);
    EXPECT_EQ(pad_type_push('B'), 0);
    // The k-th pending character, upper-cased; none outside 0..63.
    const struct {
        int k, expected;
    } peeks[] = {{0, 'A'}, {63, 'A'}, {64, -1}, {-1, -1}};
    for (const auto &p : peeks)
        EXPECT_EQ(pad_type_peek(p.k), p.expected) << p.k;
}

TEST_F(PadRead, PendingCharactersAreDroppedWhenTheNameWindowCloses)
{
    game_.open_name_entry();
    read();
    for (char c : std::string("XYZ"))
        pad_type_push(c);
    game_.tazzo_state = 1;  // idle: not open
    read();
    EXPECT_EQ(pad_type_pending(), 0);
}

TEST_F(PadRead, BackspaceOnAnEmptyNameIsDroppedAndEscapeLeaves)
{
    game_.open_name_entry();
    pad_type_push(8);
    pad_type_push(27);
    std::vector<uint16_t> seen = type_reads(3);
    EXPECT_EQ(seen[0], 0);      // Backspace with no name: dropped
    EXPECT_EQ(seen[1], PAD_B);  // Escape: B, which leaves the screen
    EXPECT_EQ(game_.tazzo_window, 0);
}

// After a press the machine waits one read, then watches for the game's
// answer: the next character comes only at the read after that.
TEST_F(PadRead, EachPressIsFollowedByAReadWithoutButtons)
{
    env_.set("PORT_TYPE", "a<c");
    game_.open_name_entry();
    const std::vector<uint16_t> seen = type_reads(5);
    EXPECT_EQ(seen, (std::vector<uint16_t>{PAD_A, 0, PAD_B, 0, PAD_A}));
}

// The read after a typed press hands out nothing, even while the live pad
// is pressed; a window closed in the middle of a letter forgets it, and on
// the window's return the live pad counts again.
TEST_F(PadRead, TheReadAfterAPressHidesTheLivePadUntilTheWindowCloses)
{
    env_.set("PORT_AUTOSTART", "1");
    for (int i = 0; i < 120; i++)
        window_present();   // START at frames 120 to 123
    game_.open_name_entry();
    pad_type_push('C');
    pad_type_push('D');
    EXPECT_EQ(read().buttons, PAD_A);
    EXPECT_EQ(read().buttons, 0);
    game_.tazzo_state = 1;
    EXPECT_EQ(read().buttons, PAD_START);
    EXPECT_EQ(pad_type_pending(), 0);
    game_.open_name_entry();
    EXPECT_EQ(read().buttons, PAD_START);
    EXPECT_EQ(read().buttons, PAD_START);
}

// A replayed read sets in the game every value its recording set, the
// first one included.
TEST_F(PadRead, AReplayedReadSetsTheValuesItsRecordingSet)
{
    unset_replay_variables(env_);
    MovieFolder movie{"pad_replay"};
    movie.write("polls.csv", "1,0,1,0,4,80000000\n2,0,2,1,4,0\n");
    movie.write("pad_sets.csv", "1,0,11\n1,1,7ffe\n");
    testing::internal::CaptureStderr();
    replay_load(movie.file("polls.csv").c_str());
    testing::internal::GetCapturedStderr();
    game_.game_mode = 4;
    levelFrameCount = 0;
    replay_pad_read();
    EXPECT_EQ(read().buttons, PAD_A);
    EXPECT_EQ(game_.levelno, 0x11);
    EXPECT_EQ(game_.angle, 0x7FFE);
    EXPECT_EQ(game_.target_angle, 0x7FFE);
    replay_reset();
}

TEST_F(PadRead, TypingHurriesTheFlyingLetter)
{
    // The read after A starts a flight: with two characters pending the
    // letter is at its target at once, with one it is half-way there.
    struct Case {
        const char *typed;
        float share;
    };
    const Case cases[] = {{"AB", 1.0f}, {"A", 0.5f}};
    for (const Case &c : cases) {
        pad_reset();
        game_.wheel = NameEntryWheel{};
        game_.max_length = 7;
        game_.letters = reinterpret_cast<const uint8_t *>("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
        game_.letter_count = 26;
        game_.letters2 = reinterpret_cast<const uint8_t *>(".!?-\x7F\x7F\x7F");
        game_.open_name_entry();
        for (const char *p = c.typed; *p; p++)
            pad_type_push(*p);
        bool checked = false;
        for (int i = 0; i < 5 && !checked; i++) {
            bool flying = game_.flying != 0;
            uint16_t buttons = read().buttons;
            if (flying) {
                for (int k = 0; k < 4; k++)
                    EXPECT_FLOAT_EQ(game_.fly_current[k], (100.0f + k) * c.share) << c.typed << " " << k;
                checked = true;
            }
            game_.frame(buttons);
        }
        EXPECT_TRUE(checked) << c.typed;
    }
}

TEST_F(PadRead, AnUnansweredPressIsMadeAgainAfterTenReads)
{
    game_.open_name_entry();
    pad_type_push('A');
    std::vector<uint16_t> seen;
    for (int i = 0; i < 14; i++)
        seen.push_back(read().buttons);  // the game never reacts
    std::vector<int> a_reads;
    for (int i = 0; i < static_cast<int>(seen.size()); i++) {
        if (seen[i] == PAD_A)
            a_reads.push_back(i);
    }
    // Read 0 presses, read 1 moves on, reads 2-12 wait (the 11th without
    // effect goes back), read 13 presses again.
    EXPECT_EQ(a_reads, (std::vector<int>{0, 13}));
}

TEST_F(PadRead, ScriptedTextKeepsTheLivePadOffAAndB)
{
    env_.set("PORT_AUTOSTART", "1");
    for (int i = 0; i < 60; i++)
        window_present();  // autostart presses A at frame 60
    game_.open_name_entry();
    EXPECT_EQ(read().buttons, PAD_A);  // no PORT_TYPE: the live A reaches the game

    pad_reset();
    env_.set("PORT_TYPE", "q");
    game_.max_length = 0;  // q is dropped at once; the live state is kept
    EXPECT_EQ(read().buttons, 0);
    EXPECT_EQ(read().buttons, 0);
}

} // namespace

namespace {

// The first game controller, as SDL's virtual joystick on the offscreen
// driver: every SDL input set by hand and read back through the read.
class ControllerPadRead : public PadRead {
protected:
    void SetUp() override
    {
        PadRead::SetUp();
        // A window on SDL's offscreen driver (a headless run starts no SDL);
        // the offscreen window never has the focus.
        port_settings.headless = 0;
        port_settings.deterministic = 0;
        env_.set("SDL_VIDEODRIVER", "offscreen");
        env_.set("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1");
        std::string reason;
        if (!pad_.open(&reason))
            GTEST_SKIP() << reason;
        joystick_ = pad_.joystick;
    }
    void TearDown() override
    {
        window_close();
        PadRead::TearDown();
    }

    Values read_with(int button, int axis, int16_t value)
    {
        pad_.hold(button, axis, value);
        return read();
    }

    VirtualController pad_;
    SDL_Joystick *joystick_ = nullptr;
};

TEST_F(ControllerPadRead, ButtonsMapToTheN64Buttons)
{
    const struct {
        int button;
        uint16_t n64;
    } cases[] = {
        {SDL_CONTROLLER_BUTTON_A, PAD_A},
        {SDL_CONTROLLER_BUTTON_B, PAD_B},
        {SDL_CONTROLLER_BUTTON_X, PAD_C_LEFT},
        {SDL_CONTROLLER_BUTTON_Y, PAD_C_UP},
        {SDL_CONTROLLER_BUTTON_BACK, 0},
        {SDL_CONTROLLER_BUTTON_GUIDE, 0},
        {SDL_CONTROLLER_BUTTON_START, PAD_START},
        {SDL_CONTROLLER_BUTTON_LEFTSTICK, 0},
        {SDL_CONTROLLER_BUTTON_RIGHTSTICK, 0},  // the free camera has not taken the stick
        {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, PAD_L},
        {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, PAD_R},
        {SDL_CONTROLLER_BUTTON_DPAD_UP, PAD_D_UP},
        {SDL_CONTROLLER_BUTTON_DPAD_DOWN, PAD_D_DOWN},
        {SDL_CONTROLLER_BUTTON_DPAD_LEFT, PAD_D_LEFT},
        {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, PAD_D_RIGHT},
    };
    for (const auto &c : cases)
        EXPECT_EQ(read_with(c.button, -1, 0).buttons, c.n64) << c.button;
}

TEST_F(ControllerPadRead, AxesGiveTheStickTheTriggerAndTheCButtons)
{
    const struct {
        int axis;
        int16_t value;
        uint16_t buttons;
        int stick_x;
        int stick_y;
    } cases[] = {
        {SDL_CONTROLLER_AXIS_LEFTX, 4000, 0, 0, 0},       // inside the dead zone
        {SDL_CONTROLLER_AXIS_LEFTX, -4000, 0, 0, 0},
        {SDL_CONTROLLER_AXIS_LEFTX, 4001, 0, 9, 0},       // 320080 / 32767 = 9.77
        {SDL_CONTROLLER_AXIS_LEFTX, 32767, 0, 80, 0},
        {SDL_CONTROLLER_AXIS_LEFTX, -32768, 0, -80, 0},
        {SDL_CONTROLLER_AXIS_LEFTY, -32768, 0, 0, 80},    // up is forward
        {SDL_CONTROLLER_AXIS_LEFTY, 32767, 0, 0, -80},
        {SDL_CONTROLLER_AXIS_LEFTY, 16384, 0, 0, -40},    // 1310720 / 32767 = 40.001
        // Raw trigger axes: -32768 released, 32767 fully pulled, the
        // controller's 0..32767 in between; Z above 16000.
        {SDL_CONTROLLER_AXIS_TRIGGERLEFT, -2000, 0, 0, 0},
        {SDL_CONTROLLER_AXIS_TRIGGERLEFT, 2000, PAD_Z, 0, 0},
        {SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767, PAD_Z, 0, 0},
        {SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767, 0, 0, 0},
        {SDL_CONTROLLER_AXIS_RIGHTX, 16001, PAD_C_RIGHT, 0, 0},
        {SDL_CONTROLLER_AXIS_RIGHTX, 16000, 0, 0, 0},
        {SDL_CONTROLLER_AXIS_RIGHTX, -16001, PAD_C_LEFT, 0, 0},
        {SDL_CONTROLLER_AXIS_RIGHTY, 16001, PAD_C_DOWN, 0, 0},
        {SDL_CONTROLLER_AXIS_RIGHTY, -16001, PAD_C_UP, 0, 0},
    };
    for (const auto &c : cases) {
        Values v = read_with(-1, c.axis, c.value);
        EXPECT_EQ(v.buttons, c.buttons) << c.axis << " " << c.value;
        EXPECT_EQ(v.stick_x, c.stick_x) << c.axis << " " << c.value;
        EXPECT_EQ(v.stick_y, c.stick_y) << c.axis << " " << c.value;
    }
}

TEST_F(ControllerPadRead, TheDeadZoneKeepsTheAutostartsForwardStick)
{
    env_.set("PORT_AUTOSTART", "2");
    game_.game_mode = 4;
    Values v = read_with(-1, SDL_CONTROLLER_AXIS_LEFTY, 3000);
    EXPECT_EQ(v.stick_y, 80);
    v = read_with(-1, SDL_CONTROLLER_AXIS_LEFTY, 32767);
    EXPECT_EQ(v.stick_y, -80);
}

// The live stick on the world map: up and right on the controller points at
// site 19 from site 0 (up and right on the screen); a gentle push points
// without jumping, a full one jumps.
TEST_F(ControllerPadRead, TheStickJumpsOnTheWorldMap)
{
    frontend_reset();
    level_table_reset();
    controller_reset();
    playerNumber = 0;  // the map reads the current player's record
    // No text queue or glyphs left by another test: the site's label queues
    // nothing, so no glyph load reads a texture directory no ROM here backs.
    drawtext_reset();
    textures_reset();
    players[0][PLAYER_LEVEL_STATE + 0] = 1;
    players[0][PLAYER_GAME_STATE] = 1;
    game_.tazzo_window = -1;
    game_.game_mode = 0x4000;
    world_map_start(0);
    auto frame = [this](int16_t x, int16_t y) {
        SDL_JoystickSetVirtualAxis(joystick_, SDL_CONTROLLER_AXIS_LEFTX, x);
        SDL_JoystickSetVirtualAxis(joystick_, SDL_CONTROLLER_AXIS_LEFTY, y);
        window_present();
        Values v = read();
        padStickX = static_cast<int8_t>(v.stick_x);
        padStickY = static_cast<int8_t>(v.stick_y);
        world_map_step(0);
    };
    for (int i = 0; i < 300; i++)
        frame(0, 0);
    frame(8000, -8000);
    EXPECT_EQ(worldMap.pointedSite, 19);
    EXPECT_EQ(worldMap.currentSite, 0);
    frame(20000, -20000);
    EXPECT_EQ(worldMap.currentSite, 19);
    frontend_reset();
}

} // namespace
