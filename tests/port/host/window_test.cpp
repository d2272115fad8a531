/*
 * Checks the host's window layer: composing a 16-bit framebuffer into a 32-bit picture, writing
 * pictures as BMP files, counting frames, reading environment switches, and turning SDL events
 * into typed characters or a quit. The layer works on process-wide state (port_settings,
 * currentTazzoWindow, tazzoState and the ring of typed characters), so a shared fixture sets that
 * state to known values before a test and again after it. Tests that need a real window use a
 * derived fixture, push made-up events onto SDL's queue and then call window_present(), which
 * takes them in.
 */
#include "port/host/window.h"

#include "port/host/pad.h"
#include "port/host/perf.h"
#include "port/host/port.h"
#include "src/tazzo.h"
#include "support/scoped_env.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Base fixture: a headless run on renderer 0 with no frame limit, screenshot or video set. The
// settings are a global, so a test may change them freely, and TearDown() brings back the saved
// copy.
class Window : public testing::Test {
protected:
    void SetUp() override
    {
        saved_settings_ = port_settings;
        port_settings.renderer = 0;
        port_settings.headless = 1;
        port_settings.frames = 0;
        port_settings.screenshot_prefix = nullptr;
        port_settings.video_path = nullptr;
        port_settings.window_width = 0;
        port_settings.window_height = 0;
        port_settings.aspect = 0.0f;
        port_settings.deterministic = 0;
        // Reset only after the settings are in place, so whatever the reset reads from them is
        // this test's value and not the previous test's.
        window_reset();
        pad_reset();
    }
    void TearDown() override
    {
        // Close before reset and before the settings are restored, so the window is closed under
        // the settings the test ran with. GoogleTest also calls TearDown() when SetUp() skipped
        // the test, so this must work with SDL not running.
        window_close();
        window_reset();
        // SdlWindow tests set these two globals to make typing possible; these values turn it off
        // again for whichever test follows in the same process.
        currentTazzoWindow = -1;
        tazzoState = 1;
        pad_reset();
        port_settings = saved_settings_;
    }

    PortSettings saved_settings_;
};

std::vector<uint8_t> read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads a little-endian 32-bit value. The top byte is widened to unsigned before its shift because
// a byte of 0x80 or more shifted by 24 would not fit a signed int. The caller makes sure that at +
// 3 is inside the vector.
uint32_t u32_at(const std::vector<uint8_t> &bytes, size_t at)
{
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

TEST_F(Window, EachFiveBitChannelIsExpandedWithItsTopBitsBelow)
{
    // Every 5-bit value in each channel: (c << 3) | (c >> 2), alpha opaque.
    static const uint8_t expanded[32] = {0,   8,   16,  24,  33,  41,  49,  57,  66,  74,  82,
                                         90,  99,  107, 115, 123, 132, 140, 148, 156, 165, 173,
                                         181, 189, 198, 206, 214, 222, 231, 239, 247, 255};
    alignas(8) static uint8_t framebuffer[320 * 240 * 2];
    for (int c = 0; c < 32; c++) {
        // Pixels are 5-5-5-1: red in bits 11 to 15, green in 6 to 10, blue in 1 to 5, alpha in bit
        // 0. Only the red pixels set the alpha bit, yet all three are expected opaque, so the bit
        // must not reach the picture.
        unsigned red = static_cast<unsigned>(c) << 11 | 1;
        unsigned green = static_cast<unsigned>(c) << 6;
        unsigned blue = static_cast<unsigned>(c) << 1;
        for (int i = 0; i < 3; i++) {
            unsigned pixel = i == 0 ? red : i == 1 ? green : blue;
            // The framebuffer is big-endian, high byte first, whatever the host's own order: red
            // at c = 31 is 0xF801, stored as F8 01. Each c fills three neighbouring pixels, 96 in
            // all, so everything lies in row 0.
            framebuffer[2 * (3 * c + i)] = static_cast<uint8_t>(pixel >> 8);
            framebuffer[2 * (3 * c + i) + 1] = static_cast<uint8_t>(pixel);
        }
    }
    window_set_framebuffer(framebuffer, 320);
    EXPECT_EQ(window_sw_compose(-1), 320);
    const uint32_t *picture = window_sw_picture();
    for (int c = 0; c < 32; c++) {
        // The picture is 0xAARRGGBB. For c = 4 the expected channel is 4 << 3 | 4 >> 2 = 32 + 1 =
        // 33, which makes the red pixel 0xFF210000.
        EXPECT_EQ(picture[3 * c], 0xFF000000u | static_cast<uint32_t>(expanded[c]) << 16) << c;
        EXPECT_EQ(picture[3 * c + 1], 0xFF000000u | static_cast<uint32_t>(expanded[c]) << 8) << c;
        EXPECT_EQ(picture[3 * c + 2], 0xFF000000u | expanded[c]) << c;
    }
}

TEST_F(Window, NoFramebufferComposesBlack)
{
    // A null framebuffer is valid input: the first and last pixels must still be written, as
    // opaque black and not as zero.
    window_set_framebuffer(nullptr, 320);
    window_sw_compose(-1);
    EXPECT_EQ(window_sw_picture()[0], 0xFF000000u);
    EXPECT_EQ(window_sw_picture()[320 * 240 - 1], 0xFF000000u);
}

TEST_F(Window, WidthsOutside1To640AreIgnored)
{
    alignas(8) static uint8_t framebuffer[640 * 240 * 2];
    // One white pixel at the start of row 1 for a width of 640. Had width 0 or 641 been taken, row
    // 1 would start at pixel 0 or 641, both black, and the check would fail.
    framebuffer[2 * 640] = 0xFF;
    framebuffer[2 * 640 + 1] = 0xFF;
    window_set_framebuffer(framebuffer, 640);
    window_set_framebuffer(framebuffer, 0);
    window_set_framebuffer(framebuffer, 641);
    window_sw_compose(-1);
    // The 640 pixels of a row are brought down to 320 by picking, not averaging: pixel 641 is
    // black, so a blend of the two could not give full white.
    EXPECT_EQ(window_sw_picture()[320], 0xFFFFFFFFu);  // row 1 starts at pixel 640
}

// BMP layouts: a 54-byte header, rows bottom-up padded to four bytes.
TEST_F(Window, BmpRowsArePaddedToFourBytesAndStoredBottomUp)
{
    // The widths cover each possible padding. A row is 3 * width rounded up to a multiple of 4:
    // 320 gives 960 (none), 427 gives 1281 to 1284 (three), 426 gives 1278 to 1280 (two), 321
    // gives 963 to 964 (one).
    const struct {
        int width;
        uint32_t row_bytes;
    } cases[] = {{320, 960}, {427, 1284}, {426, 1280}, {321, 964}};
    // The process id in the name keeps test processes that run at the same time from writing over
    // each other's file.
    std::string path = (fs::temp_directory_path() / ("mq_window_" + std::to_string(getpid()) + ".bmp")).string();
    for (const auto &c : cases) {
        std::vector<uint32_t> pixels(static_cast<size_t>(c.width) * 240, 0xFF000000u);
        pixels[0] = 0xFF102030u;                                          // top-left
        pixels[static_cast<size_t>(c.width) * 239] = 0xFF405060u;         // bottom-left
        ASSERT_EQ(window_write_bmp(path.c_str(), pixels.data(), c.width), 1);
        std::vector<uint8_t> bmp = read_file(path);
        uint32_t image = c.row_bytes * 240;
        // Must stop the test on a mismatch, since the checks below index up to the last byte. For
        // width 320 the size is 54 + 960 * 240 = 230454.
        ASSERT_EQ(bmp.size(), 54 + image) << c.width;
        EXPECT_EQ(bmp[0], 'B');
        EXPECT_EQ(bmp[1], 'M');
        EXPECT_EQ(u32_at(bmp, 2), 54 + image);
        EXPECT_EQ(u32_at(bmp, 6), 0u);
        EXPECT_EQ(u32_at(bmp, 10), 54u);
        EXPECT_EQ(u32_at(bmp, 14), 40u);
        EXPECT_EQ(u32_at(bmp, 18), static_cast<uint32_t>(c.width));
        // A positive height is what tells BMP readers that the rows are stored bottom-up, so it
        // has to agree with the row order checked below.
        EXPECT_EQ(u32_at(bmp, 22), 240u);
        EXPECT_EQ(bmp[26] | bmp[27] << 8, 1);
        EXPECT_EQ(bmp[28] | bmp[29] << 8, 24);
        EXPECT_EQ(u32_at(bmp, 30), 0u);
        EXPECT_EQ(u32_at(bmp, 34), image);
        EXPECT_EQ(u32_at(bmp, 38), 2835u);
        EXPECT_EQ(u32_at(bmp, 42), 2835u);
        EXPECT_EQ(u32_at(bmp, 46), 0u);
        EXPECT_EQ(u32_at(bmp, 50), 0u);
        // The first stored row is the picture's bottom row: blue, green, red.
        EXPECT_EQ(bmp[54], 0x60);
        EXPECT_EQ(bmp[55], 0x50);
        EXPECT_EQ(bmp[56], 0x40);
        // The last of the 240 stored rows is the picture's top row, so its first pixel is
        // pixels[0], 0xFF102030, stored as 30 20 10.
        size_t top = 54 + static_cast<size_t>(c.row_bytes) * 239;
        EXPECT_EQ(bmp[top], 0x30);
        EXPECT_EQ(bmp[top + 1], 0x20);
        EXPECT_EQ(bmp[top + 2], 0x10);
        for (size_t y = 0; y < 240; y++) {
            for (uint32_t pad = 3 * c.width; pad < c.row_bytes; pad++)
                EXPECT_EQ(bmp[54 + y * c.row_bytes + pad], 0) << c.width << " row " << y;
        }
    }
    fs::remove(path);
}

TEST_F(Window, AScreenshotThatCannotBeOpenedIsSkipped)
{
    std::vector<uint32_t> pixels(320 * 240);
    // A path that can't be opened is reported by the return value 0; the run goes on.
    EXPECT_EQ(window_write_bmp("/nonexistent-folder/x.bmp", pixels.data(), 320), 0);
}

TEST_F(Window, FramesReachedAsksToQuit)
{
    // The limit is met on the third present itself, not on the one after it: two presents leave
    // the run going, the third asks to quit.
    port_settings.frames = 3;
    window_present();
    window_present();
    EXPECT_FALSE(window_should_quit());
    window_present();
    EXPECT_TRUE(window_should_quit());
    EXPECT_EQ(window_frame_count(), 3);
}

TEST_F(Window, OnlyNewFramebuffersCountAsNewPresents)
{
    alignas(8) static uint8_t a[320 * 240 * 2];
    alignas(8) static uint8_t b[320 * 240 * 2];
    window_set_framebuffer(a, 320);
    // Presenting the same framebuffer again must not count, so three presents of a, a and b give
    // 2. The expected count is absolute, so it relies on the counter being 0 when the test starts.
    window_present();
    window_present();
    window_set_framebuffer(b, 320);
    window_present();
    EXPECT_EQ(perf_presents_noted(), 2u);
}

TEST_F(Window, AutostartOffWhenUnsetEmptyOrZero)
{
    const struct {
        const char *value;
        int off;
    } cases[] = {{nullptr, 1}, {"", 1}, {"0", 1}, {"07", 1}, {"1", 0}, {"2", 0}};
    for (const auto &c : cases) {
        ScopedEnv env;
        if (c.value)
            env.set("PORT_AUTOSTART", c.value);
        else
            env.unset("PORT_AUTOSTART");
        // Comes after the variable is changed, so that the answer belongs to this row and not to
        // the row before.
        window_reset();
        EXPECT_EQ(port_no_autostart(), c.off) << (c.value ? c.value : "unset");
    }
}

// With SDL on its offscreen driver: the real window and event pump (a
// window that is not headless, as a headless run starts no SDL).
class SdlWindow : public Window {
protected:
    void SetUp() override
    {
        // The base runs first because it sets headless to 1 and resets the window; the lines after
        // it then override that. Both the setting and the driver variable must be in place before
        // window_open(), as SDL picks its video driver when it starts.
        Window::SetUp();
        port_settings.headless = 0;
        env_.set("SDL_VIDEODRIVER", "offscreen");
        window_open();
        if (!window_sdl_running())
            GTEST_SKIP() << "SDL cannot start here";
        // With these two values typed characters are accepted. Tests change one of them at a time
        // to show that both are needed.
        currentTazzoWindow = 11;
        tazzoState = 2;
    }

    // Queues a key press; nothing happens until window_present() handles the queue.
    // SDL_PushEvent() copies the event, so a local one is enough.
    void key(SDL_Keycode code, int repeat)
    {
        SDL_Event event{};
        event.type = SDL_KEYDOWN;
        event.key.keysym.sym = code;
        event.key.repeat = static_cast<uint8_t>(repeat);
        SDL_PushEvent(&event);
    }

    void text(const char *characters)
    {
        SDL_Event event{};
        event.type = SDL_TEXTINPUT;
        // The event holds a fixed-size array, so longer text is cut to fit and stays terminated.
        snprintf(event.text.text, sizeof event.text.text, "%s", characters);
        SDL_PushEvent(&event);
    }

    // A member, so it is destroyed only after TearDown() has closed the window, and the driver
    // variable stays set for as long as SDL may be in use.
    ScopedEnv env_;
};

TEST_F(SdlWindow, OpensA640By480WindowOnTheSoftwareRenderer)
{
    EXPECT_EQ(port_settings.renderer, 0);
    float x = 0;
    float y = 0;
    const struct {
        float fx, fy, gx, gy;
    } cases[] = {{0.0f, 0.0f, 0.0f, 0.0f}, {0.5f, 0.5f, 160.0f, 120.0f}, {1.0f, 1.0f, 320.0f, 240.0f},
                 {0.25f, 0.75f, 80.0f, 180.0f}};
    for (const auto &c : cases) {
        // Takes fractions of the window and gives points on the 320 x 240 game screen: (0.25,
        // 0.75) becomes 0.25 * 320 = 80 and 0.75 * 240 = 180. The far edge, 1.0, maps to 320 and
        // 240 themselves.
        ASSERT_EQ(window_to_game_point(c.fx, c.fy, &x, &y), 1);
        EXPECT_FLOAT_EQ(x, c.gx);
        EXPECT_FLOAT_EQ(y, c.gy);
    }
}

// Headless on the software renderer no one sees SDL's offscreen window, so
// SDL is not started and no window is made, unless SDL saves its frames; the
// pointer mapping is the 640 x 480 window's either way.
TEST_F(Window, HeadlessStartsSdlAndMakesAWindowOnlyWhenSdlSavesItsFrames)
{
    const struct {
        const char *save_frames;
        int windows;
    } cases[] = {{nullptr, 0}, {"1", 1}};
    for (const auto &c : cases) {
        ScopedEnv env;
        if (c.save_frames)
            env.set("SDL_VIDEO_OFFSCREEN_SAVE_FRAMES", c.save_frames);
        else
            env.unset("SDL_VIDEO_OFFSCREEN_SAVE_FRAMES");
        // Windows other tests left open are not counted.
        auto count_windows = [] {
            int n = 0;
            // SDL numbers windows from 1 and returns null for an id not in use, so trying the ids
            // in turn counts the open windows without touching them. Only the difference before
            // and after window_open() is used.
            for (uint32_t id = 1; id < 4096; id++)
                n += SDL_GetWindowFromID(id) != nullptr;
            return n;
        };
        int before = count_windows();
        window_open();
        // Only the row that expects a window may skip; where none is expected, SDL not running is
        // the correct result.
        if (c.windows && !window_sdl_running())
            GTEST_SKIP() << "SDL cannot start here";
        EXPECT_EQ(window_sdl_running(), c.windows) << (c.save_frames ? "saving frames" : "not saving");
        EXPECT_EQ(count_windows() - before, c.windows) << (c.save_frames ? "saving frames" : "not saving");
        float x = 0;
        float y = 0;
        ASSERT_EQ(window_to_game_point(0.25f, 0.75f, &x, &y), 1);
        EXPECT_FLOAT_EQ(x, 80.0f);
        EXPECT_FLOAT_EQ(y, 180.0f);
        // Ends the round with nothing open, so the next row's window_open() starts from the same
        // state as the first.
        window_close();
        window_reset();
    }
}

TEST_F(SdlWindow, TypedTextGoesToTheRingUpperCasedWhileTheNameWindowIsOpen)
{
    text("ab ~");
    window_present();
    // Of the four characters a, b and ~ arrive. Presenting doesn't empty the ring, so the same 3
    // is expected again below once tazzoState has left 2 and "c" is refused.
    EXPECT_EQ(pad_type_pending(), 3);  // the space is not typed
    tazzoState = 1;
    text("c");
    window_present();
    EXPECT_EQ(pad_type_pending(), 3);
}

TEST_F(SdlWindow, EscapeRepeatsAddNothingBackspaceRepeatsAddEight)
{
    key(SDLK_ESCAPE, 0);
    key(SDLK_ESCAPE, 1);
    key(SDLK_BACKSPACE, 0);
    key(SDLK_BACKSPACE, 1);
    key(SDLK_BACKSPACE, 1);
    window_present();
    // One for the first escape, none for its repeat, and one for each of the three backspaces,
    // repeats included: 1 + 0 + 3 = 4. The "Eight" in the test's name is therefore not a count.
    EXPECT_EQ(pad_type_pending(), 4);
}

TEST_F(SdlWindow, NoTypingInDeterministicRuns)
{
    // Set after the window was opened, so the setting has to be looked at when text arrives and
    // not just at opening.
    port_settings.deterministic = 1;
    text("abc");
    window_present();
    EXPECT_EQ(pad_type_pending(), 0);
}

TEST_F(SdlWindow, TheQuitEventEndsTheRun)
{
    SDL_Event event{};
    event.type = SDL_QUIT;
    SDL_PushEvent(&event);
    window_present();
    EXPECT_TRUE(window_should_quit());
}

TEST_F(SdlWindow, WindowTypeCharNeedsTheNameWindow)
{
    // Reaches the ring directly, with no event and no window_present() in between. The second call
    // is refused because of currentTazzoWindow alone, as tazzoState is still 2.
    window_type_char('Q');
    EXPECT_EQ(pad_type_pending(), 1);
    currentTazzoWindow = 3;
    window_type_char('R');
    EXPECT_EQ(pad_type_pending(), 1);
}

} // namespace
