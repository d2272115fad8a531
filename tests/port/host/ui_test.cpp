#include "port/host/ui.h"

#include "port/host/pad.h"
#include "port/host/port.h"
#include "port/host/thread.h"
#include "port/host/window.h"
#include "port/sdk/gu.h"
#include "src/frontend/level_table.h"
#include "src/frontend/frontend.h"
#include "src/frontend/name_entry.h"
#include "src/tazzo.h"
#include "src/level_frame.h"
#include "src/master_switch.h"
#include "src/placeholder_data.h"
#include "support/scoped_env.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>

namespace {

class Ui : public testing::Test {
protected:
    void SetUp() override
    {
        saved_ = port_settings;
        savedWindows_[0] = tazzoWindows[5];
        savedWindows_[1] = tazzoWindows[6];
        port_settings.renderer = 0;
        port_settings.headless = 1;
        port_settings.frames = 0;
        port_settings.screenshot_prefix = nullptr;
        port_settings.video_path = nullptr;
        port_settings.window_width = 640;
        port_settings.window_height = 480;
        port_settings.deterministic = 1;
        port_settings.free_camera = 0;
        port_settings.camera_sens = 0.2;
        env.unset("PORT_POINTER");
        env.unset("PORT_KEYS");
        window_reset();
        pad_reset();
        ui_reset();
        currentTazzoWindow = -1;
        tazzoState = 1;
        game_mode = 0x10;
        paused = 0;
        currentDigger = 0;
        memset(players, 0, sizeof players);
    }

    void TearDown() override
    {
        window_close();
        window_reset();
        currentTazzoWindow = -1;
        tazzoState = 1;
        nameEntryWheel = NameEntryWheel{};
        pad_reset();
        ui_reset();
        port_settings = saved_;
        game_mode = 0;
        paused = 0;
        tazzoWindows[5] = savedWindows_[0];
        tazzoWindows[6] = savedWindows_[1];
    }

    // One read of this layer with no direction keys held.
    uint16_t read()
    {
        static const uint8_t keyboard[SDL_NUM_SCANCODES] = {};
        uint16_t buttons = 0;
        int32_t x = 0;
        int32_t y = 0;
        ui_pad_read(window_sdl_running(), keyboard, &buttons, &x, &y);
        return buttons;
    }

    PortSettings saved_;
    TazzoWindow savedWindows_[2];
    ScopedEnv env;
};

// With SDL on its offscreen driver: events pushed through SDL's queue.
class UiSdl : public Ui {
protected:
    void SetUp() override
    {
        Ui::SetUp();
        // These tests send the window's own events: a window on the offscreen
        // driver that is not headless (a headless run makes none).
        port_settings.headless = 0;
        env.set("SDL_VIDEODRIVER", "offscreen");
        window_open();
        if (!window_sdl_running())
            GTEST_SKIP() << "SDL cannot start here";
        for (uint32_t id = 1; id < 16 && !sdl_window; id++)
            sdl_window = SDL_GetWindowFromID(id);
        ASSERT_NE(sdl_window, nullptr);
        SDL_GetWindowSize(sdl_window, &width, &height);
    }

    void pump()
    {
        SDL_Event event;
        while (SDL_PollEvent(&event))
            ui_event(&event);
    }

    void push_key(SDL_Scancode code, bool down)
    {
        SDL_Event event{};
        event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        event.key.keysym.scancode = code;
        SDL_PushEvent(&event);
    }

    // Window pixels of a game point (the picture fills the window).
    int px(float game_x) { return static_cast<int>(game_x * width / 320.0f); }
    int py(float game_y) { return static_cast<int>(game_y * height / 240.0f); }

    void push_button(bool down, float x, float y)
    {
        SDL_Event event{};
        event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        event.button.windowID = SDL_GetWindowID(sdl_window);
        event.button.button = SDL_BUTTON_LEFT;
        event.button.x = px(x);
        event.button.y = py(y);
        SDL_PushEvent(&event);
    }

    void push_motion(float x, float y)
    {
        SDL_Event event{};
        event.type = SDL_MOUSEMOTION;
        event.motion.windowID = SDL_GetWindowID(sdl_window);
        event.motion.x = px(x);
        event.motion.y = py(y);
        SDL_PushEvent(&event);
    }

    void push_wheel(int y)
    {
        SDL_Event event{};
        event.type = SDL_MOUSEWHEEL;
        event.wheel.y = y;
        SDL_PushEvent(&event);
    }

    SDL_Window *sdl_window = nullptr;
    int width = 0;
    int height = 0;
};

struct KeyRow {
    SDL_Scancode key;
    uint16_t name, menu, map, drive, other;
};

constexpr uint16_t A = PAD_A, B = PAD_B, Z = PAD_Z, S = PAD_START, R = PAD_R;
constexpr uint16_t CU = PAD_C_UP, CD = PAD_C_DOWN, CL = PAD_C_LEFT, CR = PAD_C_RIGHT;

TEST_F(Ui, KeysGiveTheirButtonsInEveryMode)
{
    const KeyRow rows[] = {
        {SDL_SCANCODE_RETURN, S, A, A, S, S},   {SDL_SCANCODE_KP_ENTER, S, A, A, S, S},
        {SDL_SCANCODE_ESCAPE, 0, B, B, S, B},   {SDL_SCANCODE_BACKSPACE, 0, B, B, 0, B},
        {SDL_SCANCODE_SPACE, 0, A, A, Z, A},    {SDL_SCANCODE_X, 0, A, A, A, A},
        {SDL_SCANCODE_C, 0, B, B, B, B},        {SDL_SCANCODE_Z, 0, Z, Z, Z, Z},
        {SDL_SCANCODE_I, 0, CU, CU, CU, CU},    {SDL_SCANCODE_J, 0, CL, CL, CL, CL},
        {SDL_SCANCODE_K, 0, CD, CD, CD, CD},    {SDL_SCANCODE_L, 0, CR, CR, CR, CR},
        {SDL_SCANCODE_E, 0, 0, 0, CR, 0},       {SDL_SCANCODE_F, 0, 0, 0, CD, 0},
        {SDL_SCANCODE_Q, 0, 0, 0, CL, 0},       {SDL_SCANCODE_R, 0, 0, 0, CU, 0},
        {SDL_SCANCODE_LSHIFT, 0, 0, 0, R, R},   {SDL_SCANCODE_RSHIFT, 0, 0, 0, R, R},
        {SDL_SCANCODE_W, 0, 0, 0, 0, 0},        {SDL_SCANCODE_TAB, 0, 0, 0, 0, 0},
    };
    for (const KeyRow &row : rows) {
        SCOPED_TRACE(SDL_GetScancodeName(row.key));
        EXPECT_EQ(key_to_pad(row.key, UI_NAME), row.name);
        EXPECT_EQ(key_to_pad(row.key, UI_MENU), row.menu);
        EXPECT_EQ(key_to_pad(row.key, UI_MAP), row.map);
        EXPECT_EQ(key_to_pad(row.key, UI_DRIVE), row.drive);
        EXPECT_EQ(key_to_pad(row.key, UI_OTHER), row.other);
    }
}

struct ModeCase {
    const char *what;
    int32_t window, state;
    uint64_t mode;
    uint8_t paused;
    int expected;
};

TEST_F(Ui, TheInputModeFollowsTheGamesSituation)
{
    tazzoWindows[5].flags = 0x20;
    tazzoWindows[6].flags = ~0x20u;
    const ModeCase cases[] = {
        {"name entry", 11, 2, 4, 0, UI_NAME},
        {"name entry idle", 11, 1, 0x4000, 0, UI_MAP},
        {"no input mode", 5, 2, 0x1000000000000ull, 0, UI_OTHER},
        {"a window takes the pad", 5, 2, 4, 0, UI_MENU},
        {"a window without the flag", 7, 2, 4, 0, UI_DRIVE},
        {"a window with every other flag", 6, 2, 4, 0, UI_DRIVE},
        {"a window not waiting", 5, 1, 4, 0, UI_DRIVE},
        {"playing", 0, 1, 4, 0, UI_DRIVE},
        {"the set piece", 0, 1, 0x100, 0, UI_DRIVE},
        {"paused", 0, 1, 4, 1, UI_MENU},
        {"the world map", 0, 1, 0x4000, 0, UI_MAP},
        {"the title", 0, 1, 0x10, 0, UI_OTHER},
    };
    for (const ModeCase &c : cases) {
        SCOPED_TRACE(c.what);
        currentTazzoWindow = c.window;
        tazzoState = c.state;
        game_mode = c.mode;
        paused = c.paused;
        EXPECT_EQ(ui_input_mode(), c.expected);
    }
}

TEST_F(UiSdl, AKeyPressedAndReleasedBetweenReadsGivesOneRead)
{
    push_key(SDL_SCANCODE_X, true);
    push_key(SDL_SCANCODE_X, false);
    pump();
    EXPECT_EQ(read(), PAD_A);
    EXPECT_EQ(read(), 0);
    // Held across reads: every read until released.
    push_key(SDL_SCANCODE_C, true);
    pump();
    EXPECT_EQ(read(), PAD_B);
    EXPECT_EQ(read(), PAD_B);
    push_key(SDL_SCANCODE_C, false);
    pump();
    EXPECT_EQ(read(), 0);
}

TEST_F(UiSdl, WheelClicksInDriveModeComeAReadApart)
{
    game_mode = 4;
    push_wheel(-1);
    push_wheel(-1);
    pump();
    EXPECT_EQ(read(), PAD_C_DOWN);
    EXPECT_EQ(read(), 0);
    EXPECT_EQ(read(), PAD_C_DOWN);
    EXPECT_EQ(read(), 0);
    push_wheel(2);
    pump();
    EXPECT_EQ(read(), PAD_C_UP);
}

// A wheel step of one notch either way is a click; no step is none.
TEST_F(UiSdl, OneNotchOfTheWheelEitherWayIsAClick)
{
    game_mode = 4;
    const struct {
        int y;
        uint16_t press;
    } cases[] = {{1, PAD_C_UP}, {-1, PAD_C_DOWN}, {0, 0}, {-3, PAD_C_DOWN}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.y);
        push_wheel(c.y);
        pump();
        EXPECT_EQ(read(), c.press);
        EXPECT_EQ(read(), 0);
    }
}

// A queued press waits while the first press in the queue is still held
// from the previous read, even when the one behind it is not.
TEST_F(UiSdl, AQueuedPressWaitsForItsOwnRelease)
{
    game_mode = 4;
    push_wheel(-1);
    push_wheel(-1);
    push_wheel(1);
    pump();
    EXPECT_EQ(read(), PAD_C_DOWN);
    EXPECT_EQ(read(), 0);
    EXPECT_EQ(read(), PAD_C_DOWN);
    EXPECT_EQ(read(), PAD_C_UP);
    EXPECT_EQ(read(), 0);
}

struct DragCase {
    float dx, dy;
    uint16_t clicked;
};

TEST_F(UiSdl, ADragOfFourPixelsIsStillAClick)
{
    const DragCase cases[] = {{4, 0, PAD_A}, {0, -4, PAD_A}, {5, 0, 0}, {0, 5, 0}, {-5, -5, 0}};
    for (const DragCase &c : cases) {
        SCOPED_TRACE(std::to_string(c.dx) + "," + std::to_string(c.dy));
        push_button(true, 100, 100);
        push_motion(100 + c.dx, 100 + c.dy);
        push_button(false, 100 + c.dx, 100 + c.dy);
        pump();
        EXPECT_EQ(read(), c.clicked);
        read();
    }
}

TEST_F(UiSdl, LeavingDriveModeShowsTheCursor)
{
    game_mode = 4;
    read();
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
    paused = 1;
    read();
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);
}

// The offscreen driver has no relative mouse mode of its own: what shows is
// that motion turns the camera instead of moving the pointer.
TEST_F(UiSdl, AFreeCameraDragTurnsTheCameraAndPausingEndsIt)
{
    port_settings.free_camera = 1;
    game_mode = 4;
    read();
    push_button(true, 100, 100);
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.xrel = 10;
    motion.motion.yrel = -5;
    SDL_PushEvent(&motion);
    pump();
    EXPECT_EQ(read(), 0);   // no click: the drag turns the camera
    EXPECT_EQ(ui_take_yaw(), 2000);
    EXPECT_FLOAT_EQ(ui_gathered_pitch(), -1.0f);
    paused = 1;
    read();
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);
    SDL_PushEvent(&motion);
    push_button(false, 100, 100);
    pump();
    EXPECT_EQ(ui_take_yaw(), 0);   // relative mode ended: motion is the pointer's again
}

struct DirectionCase {
    const char *what;
    uint64_t mode;
    int32_t window;        // 11 with state 2: the name entry
    int digger;
    uint32_t methods;      // the player's control methods, a bit a kind
    SDL_Scancode keys[2];
    uint16_t buttons;
    int32_t x, y;
};

// The arrows always steer; W, A, S and D too except on the name screen; in
// play W and S are A and B for a kind on control method 0 (not 0, 2, 9, 16).
TEST_F(UiSdl, DirectionKeysGiveTheStickOrThrottle)
{
    constexpr SDL_Scancode none = SDL_SCANCODE_UNKNOWN;
    const DirectionCase cases[] = {
        {"title: up, left", 0x10, -1, 0, 0, {SDL_SCANCODE_UP, SDL_SCANCODE_LEFT}, 0, -80, 80},
        {"title: S, D", 0x10, -1, 0, 0, {SDL_SCANCODE_S, SDL_SCANCODE_D}, 0, 80, -80},
        {"title: W and S cancel", 0x10, -1, 0, 0, {SDL_SCANCODE_W, SDL_SCANCODE_S}, 0, 0, 0},
        {"name: W is a letter", 0x10, 11, 0, 0, {SDL_SCANCODE_W, SDL_SCANCODE_A}, 0, 0, 0},
        {"name: arrows", 0x10, 11, 0, 0, {SDL_SCANCODE_DOWN, SDL_SCANCODE_RIGHT}, 0, 80, -80},
        {"kind 0 steers by stick", 4, -1, 0, 0, {SDL_SCANCODE_W, none}, 0, 0, 80},
        {"kind 2", 4, -1, 2, 0, {SDL_SCANCODE_S, none}, 0, 0, -80},
        {"kind 9", 4, -1, 9, 0, {SDL_SCANCODE_W, none}, 0, 0, 80},
        {"kind 16", 4, -1, 16, 0, {SDL_SCANCODE_W, none}, 0, 0, 80},
        {"kind 1 on method 0", 4, -1, 1, 0, {SDL_SCANCODE_W, SDL_SCANCODE_D}, PAD_A, 80, 0},
        {"kind 15 on method 0", 4, -1, 15, 0, {SDL_SCANCODE_S, none}, PAD_B, 0, 0},
        {"kind 17 on method 0", 4, -1, 17, 0, {SDL_SCANCODE_UP, none}, PAD_A, 0, 0},
        {"kind 1 on method 1", 4, -1, 1, 1u << 1, {SDL_SCANCODE_W, none}, 0, 0, 80},
        {"kind 5 on method 1", 4, -1, 5, 1u << 5, {SDL_SCANCODE_S, none}, 0, 0, -80},
        {"kind 1, another kind on 1", 4, -1, 1, 1u << 2, {SDL_SCANCODE_W, none}, PAD_A, 0, 0},
        {"menu: W is the stick", 0x40, -1, 1, 0, {SDL_SCANCODE_W, none}, 0, 0, 80},
    };
    for (const DirectionCase &c : cases) {
        SCOPED_TRACE(c.what);
        game_mode = c.mode;
        currentTazzoWindow = c.window;
        tazzoState = c.window == 11 ? 2 : 1;
        currentDigger = c.digger;
        memset(players, 0, sizeof players);
        memcpy(&players[playerNumber & 3][240], &c.methods, sizeof c.methods);
        uint8_t keyboard[SDL_NUM_SCANCODES] = {};
        for (SDL_Scancode key : c.keys)
            keyboard[key] = key != SDL_SCANCODE_UNKNOWN;
        uint16_t buttons = 0;
        int32_t x = 7;
        int32_t y = -7;
        ui_pad_read(1, keyboard, &buttons, &x, &y);
        EXPECT_EQ(buttons, c.buttons);
        // A zero sum leaves the stick as it came.
        EXPECT_EQ(x, c.x == 0 ? 7 : c.x);
        EXPECT_EQ(y, c.y == 0 ? -7 : c.y);
    }
}

// At log level 1 a read logs each change of input mode, and in drive mode
// each change of vehicle or of what W and S mean.
TEST_F(Ui, ReadsLogTheModeAndTheMeaningOfWAndS)
{
    const int level = port_log_level;
    port_log_level = 1;
    testing::internal::CaptureStderr();
    game_mode = 4;
    currentDigger = 1;
    read();
    read();
    currentDigger = 16;
    read();
    game_mode = 0x4000;
    read();
    currentDigger = 2;   // off the road the vehicle is not logged
    read();
    const std::string log = testing::internal::GetCapturedStderr();
    port_log_level = level;
    EXPECT_EQ(log, "ui: read 1: drive, mode 4\n"
                   "ui: read 1: vehicle 1, W/S A/B\n"
                   "ui: read 3: vehicle 16, W/S the stick\n"
                   "ui: read 4: map, mode 4000\n");
}

struct RateCase {
    float value;
    float rate;
};

TEST(UiCamera, RightStickRates)
{
    const RateCase cases[] = {{0, 0},         {8000, 0},      {-8000, 0},       {8001, 1.0f / 24767 / 24767},
                              {20383.5f, 0.25f}, {-20383.5f, -0.25f}, {32767, 1.0f}, {-32767, -1.0f}};
    for (const RateCase &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_NEAR(ui_stick_rate(c.value), c.rate, 1e-6);
    }
}

TEST_F(Ui, TheStickTurnsTheCameraOnlyWhenTheFreeCameraMayStart)
{
    game_mode = 4;
    EXPECT_EQ(ui_camera_stick(32767, 0), 0);   // the option is off
    EXPECT_EQ(ui_free_camera_on(), 0);
    port_settings.free_camera = 1;
    EXPECT_EQ(ui_free_camera_on(), 1);
    EXPECT_EQ(ui_camera_stick(32767, 0), 1);
    paused = 1;
    EXPECT_EQ(ui_camera_stick(32767, 0), 0);
}

// 90 degrees gathered, a camera 30 degrees up at 200: the elevation stops at
// 85 and 55 stays gathered.
TEST_F(Ui, GatheredPitchTiltsTheCameraWithinItsLimits)
{
    port_settings.free_camera = 1;
    game_mode = 4;
    env.set("PORT_POINTER", "1:t:0:450");
    read();
    ASSERT_FLOAT_EQ(ui_gathered_pitch(), 90.0f);
    EXPECT_NEAR(ui_camera_pitch(0, 173.205f, 100.0f), 17.431f, 0.001f);
    EXPECT_NEAR(ui_gathered_pitch(), 55.0f, 0.001f);
    EXPECT_NEAR(ui_camera_pitch(1, 173.205f, 100.0f), 199.239f, 0.001f);
    // Below a distance of 1 the offset is left alone.
    EXPECT_EQ(ui_camera_pitch(0, 0.5f, 100.0f), 0.5f);
    EXPECT_EQ(ui_camera_pitch(1, 0.5f, 100.0f), 100.0f);
}

TEST_F(Ui, YawIsTakenInThousandthsOfADegree)
{
    port_settings.free_camera = 1;
    game_mode = 4;
    env.set("PORT_POINTER", "1:t:10:0,2:t:-2.5:0");
    read();
    EXPECT_EQ(ui_take_yaw(), 2000);
    EXPECT_EQ(ui_take_yaw(), 0);
    read();
    EXPECT_EQ(ui_take_yaw(), -500);
    // Outside play the gathered turn is dropped.
    env.set("PORT_POINTER", "");
}

// A turn of 5 x 0.2 degrees across and 20 x 0.2 up gathered in play; the
// next read in another situation drops the yaw, and the pitch too outside
// play (modes 4 and 0x100).
TEST_F(Ui, LeavingPlayDropsTheYawAndOutsidePlayThePitch)
{
    const struct {
        uint64_t mode;
        uint8_t paused;
        int32_t yaw;  // thousandths of a degree
        float pitch;
    } rows[] = {
        {0x4, 0, 1000, 4.0f},  {0x4, 1, 0, 4.0f},    {0x100, 0, 0, 4.0f}, {0x100, 1, 0, 4.0f},
        {0x10, 0, 0, 0.0f},    {0x8, 0, 0, 0.0f},    {0x40, 0, 0, 0.0f},  {0x1, 0, 0, 0.0f},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.mode << " paused " << int(row.paused));
        TearDown();
        SetUp();
        port_settings.free_camera = 1;
        game_mode = 4;
        env.set("PORT_POINTER", "1:t:5:20");
        read();
        ASSERT_FLOAT_EQ(ui_gathered_pitch(), 4.0f);
        game_mode = row.mode;
        paused = row.paused;
        read();
        EXPECT_FLOAT_EQ(ui_gathered_pitch(), row.pitch);
        EXPECT_EQ(ui_take_yaw(), row.yaw);
    }
    env.set("PORT_POINTER", "");
}

TEST_F(Ui, TheScriptedPointerClicksAtItsReads)
{
    env.set("PORT_POINTER", "3:d:100:100,4:u:100:100,6:b:0:0");
    const uint16_t expected[] = {0, 0, 0, PAD_A, 0, PAD_B, 0};
    for (uint16_t buttons : expected)
        EXPECT_EQ(read(), buttons);
}

TEST_F(Ui, AScriptEntryThatDoesNotScanEndsTheScript)
{
    const char *scripts[][2] = {
        {"1:d:100:100,zz,2:u:100:100", "zz,2:u:100:100"},
        {"1:d:100:100,2:u:nan:100", "2:u:nan:100"},
    };
    for (const auto &script : scripts) {
        SCOPED_TRACE(script[0]);
        ui_reset();
        env.set("PORT_POINTER", script[0]);
        testing::internal::CaptureStderr();
        read();
        read();
        read();
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  std::string("PORT_POINTER: can't read \"") + script[1] + "\"\n");
    }
}

// One read as the controller read makes it: the scripted keys first, then
// this layer with no keyboard (a headless run).
struct KeyedRead {
    uint16_t buttons;
    int32_t stick_y;
};

KeyedRead keyed_read()
{
    KeyedRead out = {0, 0};
    int32_t x = 0;
    ui_run_key_script();
    ui_pad_read(0, nullptr, &out.buttons, &x, &out.stick_y);
    return out;
}

TEST_F(Ui, ScriptedKeysGoDownAndUpAtTheirReads)
{
    struct Case {
        const char *script;
        uint64_t mode;
        int vehicle;
        KeyedRead reads[4];
    };
    const Case cases[] = {
        // Return on the title is START from read 2 to its release at read 3.
        {"2:d:Return,3:u:Return", 0x10, 0, {{0, 0}, {PAD_START, 0}, {0, 0}, {0, 0}}},
        // Down and up within one read still press once.
        {"2:d:Escape,2:u:Escape", 0x10, 0, {{0, 0}, {PAD_B, 0}, {0, 0}, {0, 0}}},
        // Up held while the driver walks pushes the stick forward...
        {"2:d:Up,4:u:Up", 0x4, 0, {{0, 0}, {0, 80}, {0, 80}, {0, 0}}},
        // ...and in a kind-8 vehicle (control method 0) it is A.
        {"2:d:W,4:u:W", 0x4, 8, {{0, 0}, {PAD_A, 0}, {PAD_A, 0}, {0, 0}}},
        // Space while driving is Z; on the title, A.
        {"1:d:Space,2:u:Space", 0x4, 8, {{PAD_Z, 0}, {0, 0}, {0, 0}, {0, 0}}},
        {"3:d:Space,4:u:Space", 0x10, 0, {{0, 0}, {0, 0}, {PAD_A, 0}, {0, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script);
        ui_reset();
        game_mode = c.mode;
        currentDigger = c.vehicle;
        env.set("PORT_KEYS", c.script);
        for (const KeyedRead &expected : c.reads) {
            const KeyedRead got = keyed_read();
            EXPECT_EQ(got.buttons, expected.buttons);
            EXPECT_EQ(got.stick_y, expected.stick_y);
        }
    }
    env.unset("PORT_KEYS");
}

TEST_F(Ui, AScriptedKeyThatDoesNotReadEndsTheScript)
{
    const char *scripts[][2] = {
        {"1:d:Return,2:x:Return", "2:x:Return"},
        {"1:d:Return,2:u:Enter", "2:u:Enter"},
        {"1:d:Return,:u:Return", ":u:Return"},
        {"1:d:Return,4294967296:u:Return", "4294967296:u:Return"},
    };
    for (const auto &script : scripts) {
        SCOPED_TRACE(script[0]);
        ui_reset();
        env.set("PORT_KEYS", script[0]);
        testing::internal::CaptureStderr();
        EXPECT_EQ(keyed_read().buttons, PAD_START);
        // The key stays down: the release was never read.
        EXPECT_EQ(keyed_read().buttons, PAD_START);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  std::string("PORT_KEYS: can't read \"") + script[1] +
                      "\" (READ:d:KEY or READ:u:KEY); the keys from there on are not pressed\n");
    }
    env.unset("PORT_KEYS");
}

} // namespace

namespace {

// A pop-up window of five text entries, 20 pixels apart, that takes the pad;
// its highlight moves on each new D-down or D-up as the game's does.
class UiMenu : public Ui {
protected:
    void SetUp() override
    {
        Ui::SetUp();
        saved_window_ = tazzoWindows[kWindow];
        for (int i = 0; i < 5; i++)
            saved_entries_[i] = tazzoEntryBank0[kFirst + i];
        TazzoWindow &w = tazzoWindows[kWindow];
        w.x = 40;
        w.y = 30;
        w.width = 240;
        w.height = 160;
        w.flags = 0x20;
        w.firstEntry = kFirst;
        w.entryCount = 5;
        w.currentEntry = kFirst;
        for (int i = 0; i < 5; i++) {
            TazzoEntry &e = tazzoEntryBank0[kFirst + i];
            e = TazzoEntry{};
            e.flags = 1;
            // From the window's centre (160, 110); a text centred there.
            e.x = 10;
            e.y = static_cast<int16_t>(-64 + 20 * i);
            e.width = 8;
            e.height = 12;
            e.text = "ITEM";
        }
        currentTazzoWindow = kWindow;
        tazzoState = 2;
        game_mode = 0x40;
    }

    void TearDown() override
    {
        tazzoWindows[kWindow] = saved_window_;
        for (int i = 0; i < 5; i++)
            tazzoEntryBank0[kFirst + i] = saved_entries_[i];
        Ui::TearDown();
    }

    uint16_t game_read()
    {
        uint16_t buttons = read();
        TazzoWindow &w = tazzoWindows[kWindow];
        uint16_t fresh = buttons & ~last_;
        if (fresh & PAD_D_DOWN)
            w.currentEntry++;
        if (fresh & PAD_D_UP)
            w.currentEntry--;
        last_ = buttons;
        return buttons;
    }

    static constexpr int kWindow = 5;
    static constexpr int kFirst = 20;
    TazzoWindow saved_window_;
    TazzoEntry saved_entries_[5];
    uint16_t last_ = 0;
};

struct EntryCase {
    float x, y;
    int entry;
};

TEST_F(UiMenu, APointFindsTheNearestEntryWithinSixPixels)
{
    // Boxes: x from the window's left (40) to 280, y from 40 + 20 i to 52 + 20 i.
    const EntryCase cases[] = {
        {100, 45, 20}, {100, 65, 21}, {41, 125, 24},  // inside
        {100, 55, 20},                                 // 3 below entry 20, 5 above 21
        {100, 57, 21},                                 // 5 below entry 20, 3 above 21
        {100, 56, 20},                                 // equal gaps: the first
        {100, 133, 24},                                // 1 below the last box
        {100, 138, -1},                                // 6 below: too far
        {20, 45, -1},                                  // 20 left of the window
        {285, 45, 20},                                 // 5 right of the widened box
    };
    for (const EntryCase &c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        EXPECT_EQ(ui_window_entry_at(kWindow, c.x, c.y), c.entry);
    }
    // A window of one entry finds it; of none, nothing.
    tazzoWindows[kWindow].entryCount = 1;
    EXPECT_EQ(ui_window_entry_at(kWindow, 100, 45), 20);
    EXPECT_EQ(ui_window_entry_at(kWindow, 100, 65), -1);
    tazzoWindows[kWindow].entryCount = 0;
    EXPECT_EQ(ui_window_entry_at(kWindow, 100, 45), -1);
    tazzoWindows[kWindow].entryCount = 5;
    tazzoEntryBank0[kFirst + 1].flags = 0x801;   // not selectable
    EXPECT_EQ(ui_window_entry_at(kWindow, 100, 65), -1);
    tazzoWindows[kWindow].flags |= 0x8000;       // entries made at run time
    EXPECT_EQ(ui_window_entry_at(kWindow, 100, 45), -1);
}

TEST_F(UiMenu, AClickThreeEntriesDownWalksThereThenPressesA)
{
    env.set("PORT_POINTER", "1:d:100:105,1:u:100:105");
    const uint16_t expected[] = {PAD_D_DOWN, 0, PAD_D_DOWN, 0, PAD_D_DOWN, PAD_A, 0};
    for (size_t i = 0; i < std::size(expected); i++) {
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(game_read(), expected[i]);
    }
    EXPECT_EQ(tazzoWindows[kWindow].currentEntry, kFirst + 3);
}

TEST_F(UiMenu, AClickAwayFromEveryEntryPressesAAndARightClickB)
{
    env.set("PORT_POINTER", "1:d:160:200,1:u:160:200,3:b:0:0");
    EXPECT_EQ(game_read(), PAD_A);
    EXPECT_EQ(game_read(), 0);
    EXPECT_EQ(game_read(), PAD_B);
    tazzoWindows[kWindow].flags |= 0x10000000;   // no A by default
    env.set("PORT_POINTER", "1:d:160:200,1:u:160:200");
    ui_reset();
    EXPECT_EQ(game_read(), 0);
}

struct DefaultACase {
    uint32_t flags;
    uint16_t buttons;
};

// Only the window flag 0x10000000 keeps a click away from every entry from
// pressing A.
TEST_F(UiMenu, OnlyItsOwnFlagKeepsAClickAwayFromPressingA)
{
    const DefaultACase cases[] = {{0x21, PAD_A}, {0xEFFFFFFF, PAD_A}, {0x10000020, 0}, {0x30000021, 0}};
    for (const DefaultACase &c : cases) {
        SCOPED_TRACE(c.flags);
        ui_reset();
        tazzoWindows[kWindow].flags = c.flags;
        env.set("PORT_POINTER", "1:d:160:200,1:u:160:200");
        EXPECT_EQ(read(), c.buttons);
    }
}

// The highlight never moves: one D-down every other read while 90 reads are
// spent (45 presses), then the entry is given up without A.
TEST_F(UiMenu, AnEntryNotReachedIn90ReadsIsGivenUp)
{
    env.set("PORT_POINTER", "1:d:100:105,1:u:100:105");
    int downs = 0;
    for (int i = 0; i < 120; i++) {
        const uint16_t buttons = read();
        EXPECT_EQ(buttons & ~PAD_D_DOWN, 0) << "read " << i + 1;
        downs += (buttons & PAD_D_DOWN) != 0;
    }
    EXPECT_EQ(downs, 45);
}

struct AcrossCase {
    uint32_t flags;
    float x;
    uint16_t next;
};

// A window whose flags have 0x40 walks with D-right and keeps its entries'
// own boxes; other flags walk with D-down.
TEST_F(UiMenu, AWindowAcrossWalksWithDRight)
{
    // Entry 23's box: x from 160 + 10 - 4 = 166, 22.4 wide; y 100..112.
    const AcrossCase cases[] = {{0x21, 100, PAD_D_DOWN}, {0x60, 170, PAD_D_RIGHT}, {0x7F, 170, PAD_D_RIGHT}};
    for (const AcrossCase &c : cases) {
        SCOPED_TRACE(c.flags);
        ui_reset();
        tazzoWindows[kWindow].flags = c.flags;
        tazzoWindows[kWindow].currentEntry = kFirst;
        env.set("PORT_POINTER", (std::string("1:d:") + std::to_string(c.x) + ":105,1:u:" + std::to_string(c.x) + ":105").c_str());
        EXPECT_EQ(read(), c.next);
    }
    tazzoWindows[kWindow].flags = 0x60;
    EXPECT_EQ(ui_window_entry_at(kWindow, 100, 105), -1);   // not widened to the window
}

// A text's width counts at most 64 characters: ((64 - 1) x 0.6 + 1) x 8 =
// 310.4 from 166, so the box ends at 476.4 and a point is within reach to 482.4.
TEST_F(UiMenu, ATextEntryIsAtMost64CharactersWide)
{
    const std::string text(100, 'W');
    tazzoEntryBank0[kFirst].text = text.c_str();
    const EntryCase cases[] = {{482, 45, 20}, {483, 45, -1}, {487, 45, -1}};
    for (const EntryCase &c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(ui_window_entry_at(kWindow, c.x, c.y), c.entry);
    }
}

// The name wheel with the letters A..Z and ".!?-" then Backspace.
class UiWheel : public Ui {
protected:
    void SetUp() override
    {
        Ui::SetUp();
        nameEntryWheel = NameEntryWheel{};
        nameEntryWheel.maxLength = 7;
        nameEntryWheel.letters = letters;
        nameEntryWheel.letterCount = 26;
        nameEntryWheel.letters2 = letters2;
        currentTazzoWindow = 11;
        tazzoState = 2;
    }

    const uint8_t *letters = reinterpret_cast<const uint8_t *>("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    const uint8_t *letters2 = reinterpret_cast<const uint8_t *>(".!?-\x7F\x7F\x7F");
};

struct WheelCase {
    const char *what;
    int16_t angle;
    uint8_t length;
    const char *script;
    uint16_t buttons;
    int typed;   // the character put in the typing ring, -1 none
};

// The wheel has 33 slots: slot 33 would lie 2 units of angle past slot 0
// (0.02 pixels away); a click 2 pixels beyond that point still types slot 0.
TEST_F(UiWheel, TheWheelHas33Slots)
{
    env.set("PORT_POINTER", "1:d:78.5853:53.3670,1:u:78.5853:53.3670");
    read();
    ASSERT_EQ(pad_type_pending(), 1);
    EXPECT_EQ(pad_type_peek(0), 'A');
}

// The click queue holds 16: of 17 right clicks in one read, 16 are Escapes.
TEST_F(UiWheel, AReadTakesAtMost16Clicks)
{
    std::string script = "1:b:0:0";
    for (int i = 1; i < 17; i++)
        script += ",1:b:0:0";
    env.set("PORT_POINTER", script.c_str());
    read();
    EXPECT_EQ(pad_type_pending(), 16);
    EXPECT_EQ(pad_type_peek(15), 27);
}

TEST_F(UiWheel, ClicksTypeTheNearestSlotOrEnterTheName)
{
    // Slot i at angle a = (wheel - 24578 + 1986 i) pi / 32768: x = 120 sin a + 165,
    // y = 96 cos a + 120. Positions from a script of that formula: at wheel 0,
    // slot 0 (A) at (80.16, 52.10), slot 32 (Backspace) at (97.74, 40.50); at
    // wheel 8194, slot 0 at (45, 120). (80.16, 37.10) is 15.0 px from slot 0 and
    // 17.9 from slot 32.
    const WheelCase cases[] = {
        {"slot 0", 0, 0, "1:d:80.16:52.10,1:u:80.16:52.10", 0, 'A'},
        {"slot 0 turned to the left", 8194, 0, "1:d:45:120,1:u:45:120", 0, 'A'},
        {"15 pixels off slot 0", 0, 0, "1:d:80.16:37.10,1:u:80.16:37.10", 0, 'A'},
        {"a Backspace slot", 0, 0, "1:d:97.74:40.50,1:u:97.74:40.50", 0, 8},
        {"the middle with a name", 0, 2, "1:d:160:120,1:u:160:120", PAD_START, -1},
        {"the middle without a name", 0, 0, "1:d:160:120,1:u:160:120", 0, -1},
        {"a right click", 0, 0, "1:b:10:10", 0, 27},
        {"far from everything", 0, 2, "1:d:10:230,1:u:10:230", 0, -1},
    };
    for (const WheelCase &c : cases) {
        SCOPED_TRACE(c.what);
        ui_reset();
        pad_reset();
        nameEntryWheel.angle = c.angle;
        nameEntryWheel.length = c.length;
        env.set("PORT_POINTER", c.script);
        EXPECT_EQ(read(), c.buttons);
        EXPECT_EQ(pad_type_pending(), c.typed < 0 ? 0 : 1);
        EXPECT_EQ(pad_type_peek(0), c.typed);
    }
}

} // namespace

namespace {

// A world map the pointer can drive: every matrix the identity but the
// camera's (z - 1000) and the projection's (x and y / 250), so that a globe
// point (x, y, z) shows at (160 + 0.64 x, 120 - 0.48 y). The camera sits at
// (0, 0, 925): a site faces it when z / 250 >= 0.3. The player is at the
// last game state, so that no stage locks a level.
class UiWorldMap : public Ui {
protected:
    void SetUp() override
    {
        Ui::SetUp();
        level_table_reset();
        game_mode = 0x4000;
        modeFrameCount = 10;
        frameParity = 1;
        saved_frame_ = gfxFrames[0];
        uint8_t *frame = reinterpret_cast<uint8_t *>(&gfxFrames[0]);
        Mtx m;
        guMtxIdent(&m);
        memcpy(frame + 0x1280, &m, sizeof m);
        memcpy(globe, &m, sizeof m);
        memcpy(globe + 64, &m, sizeof m);
        guTranslate(&m, 0, 0, -1000);
        memcpy(frame + 0x140, &m, sizeof m);
        guScale(&m, 1.0f / 250, 1.0f / 250, 1);
        memcpy(frame + 0x80, &m, sizeof m);
        memset(sites, 0xFF, sizeof sites);
        for (int level = 0; level < 60; level++)
            place(level, 0, 0, -250);   // behind the globe
        place(1, 0, 0, 250);            // (160, 120)
        place(2, 100, 0, 200);          // (224, 120)
        place(3, -100, 50, 200);        // (96, 96)
        place(4, 0, -100, 200);         // (160, 168)
        place(6, 0, 200, 50);           // faces too little: 0.2
        link(1, {2, 3});
        playerNumber = 0;               // the records below are player 0's
        players[0][24 + 1] = 1;         // level 1 done
        players[0][24 + 4] = 8;         // level 4 open on the map
        players[0][145] = 13;
        view_map.state = &state;
        view_map.selected = &selected;
        view_map.wanted = &wanted;
        view_map.input_ready = &input_ready;
        view_map.flight = &flight;
        view_map.camera = camera;
        view_map.angles = angles;
        view_map.sites = sites;
        view_map.globe_matrices = globe;
        view_map.perspective_norm = &norm;
        ui_view = UiGame{[]() -> int32_t { return 0; }, nullptr, []() -> uint64_t { return 0; }, view_map};
        ui_set_game(&ui_view);
        saved_info_ = levelInfo[3];
    }

    void TearDown() override
    {
        gfxFrames[0] = saved_frame_;
        levelInfo[3] = saved_info_;
        ui_set_game(nullptr);
        modeFrameCount = 0;
        frameParity = 0;
        Ui::TearDown();
    }

    void place(int level, float x, float y, float z)
    {
        float p[3] = {x, y, z};
        memcpy(sites + level * 64 + 24, p, sizeof p);
    }

    void link(int level, std::initializer_list<uint8_t> neighbours)
    {
        int k = 0;
        for (uint8_t n : neighbours)
            sites[level * 64 + 16 + k++] = n;
    }

    // One read with the stick it hands out.
    uint16_t read_stick(int32_t *stick_x)
    {
        static const uint8_t keyboard[SDL_NUM_SCANCODES] = {};
        uint16_t buttons = 0;
        int32_t y = 0;
        *stick_x = 0;
        ui_pad_read(0, keyboard, &buttons, stick_x, &y);
        return buttons;
    }

    // The map check's tour over 5000 reads, the map flying to the wanted
    // level at a pushed stick as the game's does; returns what it logged.
    std::string run_tour()
    {
        env.set("PORT_MAPCHECK", "1");
        testing::internal::CaptureStderr();
        int32_t x = 0;
        for (int read = 0; read < 5000; read++) {
            read_stick(&x);
            if (x == 40)
                selected = wanted;
        }
        return testing::internal::GetCapturedStderr();
    }

    int32_t state = 3;
    uint8_t selected = 1;
    uint8_t wanted = 0;
    uint16_t input_ready = 1;
    uint16_t flight = 0xFF;
    float camera[3] = {0, 0, 925};
    float angles[2] = {0, 0};
    uint8_t sites[60 * 64];
    alignas(8) uint8_t globe[1792] = {};
    uint16_t norm = 65535;
    UiMap view_map{};
    UiGame ui_view{};
    GfxFrame saved_frame_;
    LevelInfo saved_info_;
};

TEST_F(UiWorldMap, PointsProjectThroughTheMapsMatrices)
{
    float x = 0;
    float y = 0;
    ASSERT_EQ(ui_project_point(100, 50, 0, &x, &y), 1);
    EXPECT_NEAR(x, 224.0f, 0.05f);
    EXPECT_NEAR(y, 96.0f, 0.05f);
    EXPECT_EQ(ui_project_point(0, 0, 1000, &x, &y), 0);   // at the camera: not in front
    norm = 0;
    EXPECT_EQ(ui_project_point(0, 0, 0, &x, &y), 0);
    float p[4] = {1, 2, 3, 1};
    Mtx m;
    guTranslate(&m, 10, 20, 30);
    ui_transform_point(&m, p);
    EXPECT_FLOAT_EQ(p[0], 11);
    EXPECT_FLOAT_EQ(p[1], 22);
    EXPECT_FLOAT_EQ(p[2], 33);
    EXPECT_FLOAT_EQ(p[3], 1);
}

struct OpenCase {
    const char *what;
    int level;
    int open;
};

TEST_F(UiWorldMap, LevelsOpenByTheirStateTheirNeighboursAndTheirLinks)
{
    players[0][24 + 40] = 1;
    sites[1 * 64 + 12] = 7;        // level 1's first extra link: level 7
    sites[1 * 64 + 13] = 9;        // its second: level 9, flag bit 1
    players[0][84 + 1] = 0x2;
    link(1, {2, 3, 61, 10});       // a link past the table is not read
    players[0][24 + 55] = 0;       // level 10 needs level 55 done
    const OpenCase cases[] = {
        {"never", 40, 0},          {"selected", 1, 1},          {"done", 1, 1},
        {"state 8", 4, 1},         {"state 6", 5, 0},           {"a neighbour", 2, 1},
        {"not linked", 11, 0},     {"an extra link without its flag", 7, 0},
        {"an extra link with its flag", 9, 1}, {"a neighbour that needs level 55", 10, 0},
    };
    players[0][24 + 5] = 6;
    for (const OpenCase &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ui_map_level_open(c.level), c.open);
    }
    players[0][24 + 55] = 2;
    EXPECT_EQ(ui_map_level_open(10), 1);
    // A stage beyond the player's game state locks a level of kind 0x81.
    levelInfo[3].stage = 14;
    levelInfo[3].kind = 0x01;
    EXPECT_EQ(ui_map_level_open(3), 0);
    levelInfo[3].kind = 0x02;
    EXPECT_EQ(ui_map_level_open(3), 1);
    levelInfo[3].kind = 0x80;
    players[0][145] = 14;
    EXPECT_EQ(ui_map_level_open(3), 1);
}

struct NeedCase {
    int level, needs;
};

// Five levels open only once another is done (state 1 to 5), even as a done
// level's neighbour.
TEST_F(UiWorldMap, ALevelThatNeedsAnotherOpensOnceThatOneIsDone)
{
    const NeedCase cases[] = {{5, 7}, {10, 55}, {15, 28}, {16, 19}, {58, 53}};
    for (const NeedCase &c : cases) {
        SCOPED_TRACE(c.level);
        link(1, {static_cast<uint8_t>(c.level)});
        const uint8_t states[][2] = {{0, 0}, {6, 0}, {8, 0}, {1, 1}, {5, 1}};
        for (const auto &st : states) {
            players[0][24 + c.needs] = st[0];
            EXPECT_EQ(ui_map_level_open(c.level), st[1]) << "needed level in state " << int(st[0]);
        }
        players[0][24 + c.needs] = 0;
        // Needing a level is not needed by it: the needed level opens on its own.
        link(1, {static_cast<uint8_t>(c.needs)});
        EXPECT_EQ(ui_map_level_open(c.needs), 1);
    }
    link(1, {6});   // a level that needs none
    EXPECT_EQ(ui_map_level_open(6), 1);
}

struct PickCase {
    float x, y;
    int level;
};

TEST_F(UiWorldMap, AClickPicksTheNearestOpenFacingMarkerWithin14Pixels)
{
    const PickCase cases[] = {
        {160, 120, 1}, {170, 120, 1}, {174, 120, 1},   // up to 14 px off
        {175, 120, -1},                                // 15 px from every marker
        {224, 133.5f, 2}, {96, 96, 3},
        {160, 168, 4},                                 // state 8: open
        {160, 24, -1},                                 // level 6 faces too little
        {40, 200, -1},
    };
    for (const PickCase &c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        EXPECT_EQ(ui_map_level_at(c.x, c.y), c.level);
    }
    players[0][24 + 4] = 6;                            // not open any more
    EXPECT_EQ(ui_map_level_at(160, 168), -1);
}

TEST_F(UiWorldMap, AClickOnAnotherLevelFliesThereAndOnTheSelectedPressesA)
{
    // 15 px from every marker: nothing.
    env.set("PORT_POINTER", "1:d:175:120,1:u:175:120,3:d:224:120,3:u:224:120");
    int32_t x = 0;
    EXPECT_EQ(read_stick(&x), 0);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(read_stick(&x), 0);
    // Level 2: the map is asked to fly there with a push of the stick.
    EXPECT_EQ(read_stick(&x), 0);
    EXPECT_EQ(wanted, 2);
    EXPECT_EQ(x, 40);
    selected = 2;   // the map arrives
    EXPECT_EQ(read_stick(&x), 0);
    EXPECT_EQ(x, 0);
    // The selected level: A once the map is idle.
    input_ready = 0;
    env.set("PORT_POINTER", "1:d:224:120,1:u:224:120");
    ui_reset();
    EXPECT_EQ(read_stick(&x), 0);
    EXPECT_EQ(read_stick(&x), 0);
    input_ready = 1;
    EXPECT_EQ(read_stick(&x), PAD_A);
}

// A read whose stick is pushed (x^2 + y^2 above 1499, along either axis)
// holds back the next read's push towards a picked level.
TEST_F(UiWorldMap, AStickPushedAtTheReadBeforeHoldsTheFlightBack)
{
    const struct {
        int32_t x, y;
        int32_t first_push;   // the push at the click's read
    } cases[] = {{0, 39, 0}, {0, -39, 0}, {39, 0, 0}, {0, 38, 40}, {28, 27, 0}, {27, 27, 40}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        ui_reset();
        wanted = 0;
        env.set("PORT_POINTER", "2:d:224:120,2:u:224:120");
        static const uint8_t keyboard[SDL_NUM_SCANCODES] = {};
        uint16_t buttons = 0;
        int32_t stick_x = c.x;
        int32_t stick_y = c.y;
        ui_pad_read(0, keyboard, &buttons, &stick_x, &stick_y);
        int32_t x = 0;
        EXPECT_EQ(read_stick(&x), 0);
        EXPECT_EQ(x, c.first_push);
        if (c.first_push == 0) {
            EXPECT_EQ(read_stick(&x), 0);
            EXPECT_EQ(x, 40);
        }
        EXPECT_EQ(wanted, 2);
    }
}

TEST_F(UiWorldMap, AFlickKeepsTheGlobeTurningSlowingBy088)
{
    // At longitude 90 the globe point is (0, 0, -250); a degree further it is
    // (250 cos -91, 0, 250 sin -91): -4.363 units, -2.792 pixels a degree.
    angles[0] = 90;
    const double rate = 250 * std::cos(-91 * M_PI / 180) * 0.64;
    env.set("PORT_POINTER", "1:d:100:100,2:m:110:100,3:m:130:100,4:u:130:100");
    int32_t x = 0;
    read_stick(&x);
    read_stick(&x);
    EXPECT_EQ(ui_globe_drag(0), 1);
    EXPECT_NEAR(ui_globe_drag(1) / 1000.0, 90 - 10 / rate, 0.01);
    EXPECT_EQ(ui_globe_drag(3), 6000);
    read_stick(&x);
    EXPECT_NEAR(ui_globe_drag(1) / 1000.0, 90 - 30 / rate, 0.01);
    // Released: the last step (20 px) spins on, 0.88 of it a read.
    double previous = ui_globe_drag(1) / 1000.0;
    double step = 0;
    for (int read = 4; read < 10; read++) {
        read_stick(&x);
        const double now = ui_globe_drag(1) / 1000.0;
        SCOPED_TRACE(read);
        if (read == 4)
            EXPECT_NEAR(now - previous, -20 / rate, 0.02);
        else
            EXPECT_NEAR((now - previous) / step, 0.88, 0.001);
        step = now - previous;
        previous = now;
    }
    // Leaving the map drops the grab.
    game_mode = 0x10;
    read_stick(&x);
    EXPECT_EQ(ui_globe_drag(0), 0);
}

// A grab starts from the map camera's own longitude and latitude: a level
// drag keeps the camera's latitude.
TEST_F(UiWorldMap, AGrabStartsAtTheCamerasLatitude)
{
    angles[0] = 90;
    angles[1] = 20;
    env.set("PORT_POINTER", "1:d:100:100,2:m:130:100");
    int32_t x = 0;
    read_stick(&x);
    read_stick(&x);
    EXPECT_EQ(ui_globe_drag(0), 1);
    EXPECT_NEAR(ui_globe_drag(2) / 1000.0, 20.0, 0.001);
    EXPECT_GT(ui_globe_drag(1) / 1000.0, 90.0);   // at longitude 90 a pixel right is a step east
}

// An upward flick spins the latitude on in the drag's own direction.
TEST_F(UiWorldMap, AnUpwardFlickKeepsTheLatitudeTurningTheSameWay)
{
    angles[0] = 90;
    env.set("PORT_POINTER", "1:d:100:130,2:m:100:120,3:m:100:110,4:u:100:110");
    int32_t x = 0;
    double previous = ui_globe_drag(2) / 1000.0;
    double step = 0;
    for (int read = 0; read < 8; read++) {
        read_stick(&x);
        const double now = ui_globe_drag(2) / 1000.0;
        SCOPED_TRACE(read);
        if (read == 3) {
            EXPECT_GT(step, 0.0);   // the drag's last step moved the latitude up
        }
        if (read > 3) {
            EXPECT_GT(now - previous, 0.0);
        }
        if (read > 4) {
            EXPECT_NEAR((now - previous) / step, 0.88, 0.001);
        }
        step = now - previous;
        previous = now;
    }
}

// A level the map never reaches is given up after 150 reads: no more pushes.
TEST_F(UiWorldMap, ALevelNeverReachedIsGivenUpAfter150Reads)
{
    env.set("PORT_POINTER", "1:d:224:120,1:u:224:120");
    int32_t x = 0;
    int last_push = -1;
    for (int read = 0; read < 400; read++) {
        read_stick(&x);
        if (x == 40)
            last_push = read;
    }
    EXPECT_GT(last_push, 100);
    EXPECT_LT(last_push, 152);
}

} // namespace

namespace {

// The tour on the map fixture: the map flies to the wanted level at a pushed
// stick, as the game's does.
TEST_F(UiWorldMap, TheTourClicksFromLevelToLevelUntilEveryChoiceIsMade)
{
    const std::string err = run_tour();
    EXPECT_NE(err.find("mapcheck: from 1: click 2 at 224, 120\n"), std::string::npos) << err.substr(0, 2000);
    EXPECT_NE(err.find("mapcheck: 2 reached\n"), std::string::npos);
    EXPECT_NE(err.find("mapcheck: from 2: click 3 at 96, 96\n"), std::string::npos);
    EXPECT_NE(err.find("mapcheck: 4 reached\n"), std::string::npos);
    EXPECT_NE(err.find(" failed\n"), std::string::npos);
    EXPECT_NE(err.find(", 0 failed\n"), std::string::npos) << err.substr(err.size() > 2000 ? err.size() - 2000 : 0);
    EXPECT_EQ(err.find("NOT"), std::string::npos);
    // Each look lists the levels on the screen with their click zones.
    EXPECT_NE(err.find("mapcheck: from 1: level 4 at 160, 168: zone "), std::string::npos);
}

TEST_F(UiWorldMap, TheTourReportsALevelItNeverReaches)
{
    // The line names the level clicked from and the one selected at the end.
    const struct {
        const char *what;
        int landing;  // where the map flies at the tour's push, -1 nowhere
        const char *line;
    } rows[] = {
        {"the map never flies", -1, "mapcheck: 2 NOT reached from 1 (selected 1)\n"},
        {"the map flies to another level", 4, "mapcheck: 2 NOT reached from 1 (selected 4)\n"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        ui_reset();
        selected = 1;
        env.set("PORT_MAPCHECK", "on");
        testing::internal::CaptureStderr();
        int32_t x = 0;
        for (int read = 0; read < 400; read++) {
            read_stick(&x);
            if (x == 40 && row.landing >= 0)
                selected = static_cast<uint8_t>(row.landing);
        }
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(row.line), std::string::npos) << err.substr(0, 2000);
    }
}

// The current player's record decides, whichever player is current; an
// extra link at each of its four places opens its level with the flag bit
// of that place.
TEST_F(UiWorldMap, TheCurrentPlayersRecordAndEachExtraLinkPlaceOpenLevels)
{
    for (const uint8_t player : {1, 3}) {
        SCOPED_TRACE(int(player));
        playerNumber = player;
        memset(players[player] + 24, 0, 60);
        players[player][24 + 12] = 2;  // level 12 done by this player only
        players[player][145] = 13;
        EXPECT_EQ(ui_map_level_open(12), 1);
        EXPECT_EQ(ui_map_level_open(2), 0);  // level 1 is player 0's
    }
    playerNumber = 0;
    const struct {
        int place;
        uint8_t flags;
        int open;
    } rows[] = {{0, 0x1, 1}, {1, 0x2, 1}, {2, 0x4, 1}, {3, 0x8, 1}, {3, 0x7, 0}, {2, 0x8, 0}};
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << row.place << " " << int(row.flags));
        memset(sites + 1 * 64 + 12, 0xFF, 4);
        for (int k = 0; k < row.place; k++)
            sites[1 * 64 + 12 + k] = static_cast<uint8_t>(20 + k);
        sites[1 * 64 + 12 + row.place] = 30;
        players[0][84 + 1] = row.flags;
        EXPECT_EQ(ui_map_level_open(30), row.open);
    }
}

// At log level 2 the map logs its state and each open, facing level's
// marker on every 30th read, only while it can be driven (state 3).
TEST_F(UiWorldMap, EveryThirtiethReadLogsTheMapWhileItCanBeDriven)
{
    const int kept = port_log_level;
    port_log_level = 2;
    const struct {
        int32_t state;
        size_t logs;  // in 60 reads
    } rows[] = {{3, 2}, {2, 0}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.state);
        ui_reset();
        state = row.state;
        testing::internal::CaptureStderr();
        int32_t x = 0;
        for (int read = 0; read < 60; read++)
            read_stick(&x);
        const std::string err = testing::internal::GetCapturedStderr();
        size_t selected_lines = 0, level_lines = 0;
        for (size_t at = err.find("ui: map: selected 1, camera 0.0 0.0, globe 0\n"); at != std::string::npos;
             at = err.find("ui: map: selected", at + 1))
            selected_lines++;
        for (size_t at = err.find("ui: map: level 2 at 224, 120\n"); at != std::string::npos;
             at = err.find("ui: map: level 2 at", at + 1))
            level_lines++;
        EXPECT_EQ(selected_lines, row.logs) << err.substr(0, 2000);
        EXPECT_EQ(level_lines, row.logs);
    }
    port_log_level = kept;
}

// A click on level 0 makes the map fly there like any other level.
TEST_F(UiWorldMap, AClickOnLevelZeroFliesThere)
{
    place(0, 0, 100, 200);  // (160, 72)
    players[0][24 + 0] = 1;
    env.set("PORT_POINTER", "1:d:160:72,1:u:160:72");
    wanted = 9;
    int32_t x = 0;
    int pushes = 0;
    for (int read = 0; read < 10; read++) {
        read_stick(&x);
        pushes += x == 40;
        if (x == 40)
            selected = wanted;  // the map flies there
    }
    EXPECT_EQ(pushes, 1);
    EXPECT_EQ(selected, 0);
}

// The player's own buttons or stick while a level is to be reached give it
// up: no push follows, whichever level is selected.
TEST_F(UiWorldMap, ThePlayersOwnButtonsGiveUpTheLevelToReach)
{
    selected = 3;
    env.set("PORT_POINTER", "1:d:224:120,1:u:224:120");
    static const uint8_t keyboard[SDL_NUM_SCANCODES] = {};
    int pushes = 0;
    for (int read = 0; read < 20; read++) {
        uint16_t buttons = read == 1 ? PAD_D_LEFT : 0;
        int32_t x = 0, y = 0;
        // The click's read is read 1: its own button comes with it; the map
        // flies nowhere.
        input_ready = read >= 1 ? 1 : 0;
        ui_pad_read(0, keyboard, &buttons, &x, &y);
        pushes += x == 40;
    }
    EXPECT_EQ(pushes, 0);
    EXPECT_EQ(wanted, 0);
}

// "all" opens every level whose state is not 1 to 5 (state 3), but the
// levels never opened; "fresh" closes the levels open on the map (8 to 0)
// at its first read.
TEST_F(UiWorldMap, TheTourOpensEveryLevelOrClosesTheOpenedOnes)
{
    const struct {
        int level;
        uint8_t before, all, fresh;
    } rows[] = {
        {2, 0, 3, 0},  {5, 6, 3, 6},  {7, 4, 4, 4},  {8, 5, 5, 5},  {9, 1, 1, 1},
        {11, 8, 3, 0}, {40, 0, 0, 0}, {43, 7, 7, 7}, {49, 0, 0, 0}, {47, 8, 8, 0},
    };
    for (const char *mode : {"all", "fresh"}) {
        SCOPED_TRACE(mode);
        ui_reset();
        for (const auto &row : rows)
            players[0][24 + row.level] = row.before;
        env.set("PORT_MAPCHECK", mode);
        testing::internal::CaptureStderr();
        int32_t x = 0;
        read_stick(&x);
        testing::internal::GetCapturedStderr();
        for (const auto &row : rows)
            EXPECT_EQ(players[0][24 + row.level], mode[0] == 'a' ? row.all : row.fresh) << row.level;
    }
}

// A level under test that is never reached is reported on the 300th read
// after its click.
TEST_F(UiWorldMap, TheTourGivesALevelThreeHundredReads)
{
    env.set("PORT_MAPCHECK", "on");
    int click = -1, report = -1;
    int32_t x = 0;
    for (int read = 0; read < 400 && report < 0; read++) {
        testing::internal::CaptureStderr();
        read_stick(&x);
        const std::string err = testing::internal::GetCapturedStderr();
        if (click < 0 && err.find("mapcheck: from 1: click 2 at") != std::string::npos)
            click = read;
        if (err.find("mapcheck: 2 NOT reached from 1") != std::string::npos)
            report = read;
    }
    ASSERT_GE(click, 0);
    EXPECT_EQ(report - click, 300);
}

// The tour prefers a level not yet visited, then one never clicked from
// here, then the least clicked (priority 2 + its clicks, tried while below
// 6): no level is clicked without end, and the tour ends well before its
// 400 choices.
TEST_F(UiWorldMap, TheTourClicksTheLeastClickedLevelAndEnds)
{
    const std::string err = run_tour();
    std::map<int, int> clicks;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);) {
        int from = 0, level = 0;
        if (sscanf(line.c_str(), "mapcheck: from %d: click %d at", &from, &level) == 2)
            clicks[level]++;
    }
    int total = 0;
    for (const auto &[level, count] : clicks) {
        EXPECT_LE(count, 8) << level;
        total += count;
    }
    EXPECT_GE(clicks.size(), 3u);
    EXPECT_NE(err.find("mapcheck: done, " + std::to_string(total) + " clicks from one level to another, 0 failed\n"),
              std::string::npos)
        << err.substr(err.size() > 2000 ? err.size() - 2000 : 0);
}

TEST_F(UiWorldMap, TheTourIsOffUnlessAsked)
{
    const char *values[] = {"", "0", "0ff"};
    for (const char *value : values) {
        ui_reset();
        env.set("PORT_MAPCHECK", value);
        testing::internal::CaptureStderr();
        int32_t x = 0;
        for (int read = 0; read < 50; read++)
            read_stick(&x);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << value;
    }
}

} // namespace
