#include "port/host/port.h"

#include "port/host/engine.h"
#include "port/host/gfx_backend.h"
#include "port/host/gfx_gl.h"
#include "port/host/gfx_sw.h"
#include "port/host/hd_text.h"
#include "port/host/replay.h"
#include "port/host/perf.h"
#include "port/host/window.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The variables start-up reads, cleared for every test.
const char *const start_up_variables[] = {
    "PORT_PACED",         "PORT_HD_TEXT",   "PORT_MODEL_ICONS", "PORT_FREE_CAMERA", "PORT_CAMERA_SENS",
    "PORT_HD_TEXT_WEIGHT", "PORT_RDP_SCALE", "PORT_LOAD_WAITS",
};

class Options : public testing::Test {
protected:
    void SetUp() override
    {
        for (const char *name : start_up_variables)
            env.unset(name);
    }

    // Parses "prog ARGS..." and reads the environment; the status of both.
    int settle(std::vector<std::string> args, PortSettings *s)
    {
        args.insert(args.begin(), "prog");
        argv_storage = args;
        argv.clear();
        for (std::string &arg : argv_storage)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        port_settings_default(s);
        if (port_parse_options(s, static_cast<int>(argv_storage.size()), argv.data()) != 0)
            return -1;
        return port_read_environment(s);
    }

    ScopedEnv env;
    std::vector<std::string> argv_storage;
    std::vector<char *> argv;
};

struct Accepted {
    std::vector<std::string> args;
    std::function<void(const PortSettings &)> check;
};

TEST_F(Options, AcceptedOptionsSetTheirSettings)
{
    // --replay loads its log at once: a one-read log to load.
    const std::string log = testing::TempDir() + "options_polls_" + std::to_string(getpid()) + ".csv";
    FILE *file = fopen(log.c_str(), "w");
    ASSERT_NE(file, nullptr);
    fputs("1,0,1,0,10,0\n", file);
    fclose(file);
    const Accepted cases[] = {
        {{"-v", "-v"}, [](const PortSettings &s) { EXPECT_EQ(s.log_level, 2); }},
        {{"a.z64", "b.z64"}, [](const PortSettings &s) { EXPECT_STREQ(s.rom_path, "b.z64"); }},
        {{"a.z64", "--pack", "p.zip"}, [](const PortSettings &s) { EXPECT_STREQ(s.rom_path, "p.zip"); }},
        {{"--pack", "p.zip", "a.z64"}, [](const PortSettings &s) { EXPECT_STREQ(s.rom_path, "a.z64"); }},
        {{"--frames", "12"}, [](const PortSettings &s) { EXPECT_EQ(s.frames, 12); }},
        {{"--scale", "3"}, [](const PortSettings &s) { EXPECT_EQ(s.scale, 3); }},
        {{"--max-pixels", "921600"}, [](const PortSettings &s) { EXPECT_EQ(s.max_pixels, 921600); }},
        {{"--replay", log},
         [&log](const PortSettings &s) {
             EXPECT_EQ(s.replay_path, log);
             EXPECT_EQ(s.deterministic, 1);
         }},
        {{"--save", "x.eep"},
         [](const PortSettings &s) {
             EXPECT_STREQ(s.save_path, "x.eep");
             EXPECT_EQ(s.save_path_given, 1);
         }},
        {{}, [](const PortSettings &s) {
             EXPECT_STREQ(s.save_path, "marrowquist.eep");
             EXPECT_EQ(s.save_path_given, 0);
         }},
        // A value option takes the next argument whatever it begins with.
        {{"--save", "-odd.eep"}, [](const PortSettings &s) { EXPECT_STREQ(s.save_path, "-odd.eep"); }},
        {{"--screenshot", "shot", "--wav", "a.wav", "--video", "v.mp4"},
         [](const PortSettings &s) {
             EXPECT_STREQ(s.screenshot_prefix, "shot");
             EXPECT_STREQ(s.wav_path, "a.wav");
             EXPECT_STREQ(s.video_path, "v.mp4");
         }},
        {{"--window-size", "800x600"},
         [](const PortSettings &s) {
             EXPECT_EQ(s.window_width, 800);
             EXPECT_EQ(s.window_height, 600);
         }},
        {{"--window-size", "1x1"}, [](const PortSettings &s) { EXPECT_EQ(s.window_width, 1); }},
        {{"--renderer", "gl"}, [](const PortSettings &s) { EXPECT_EQ(s.renderer, 1); }},
        {{"--renderer", "sw"}, [](const PortSettings &s) { EXPECT_EQ(s.renderer, 0); }},
        {{"--filter", "n64"}, [](const PortSettings &s) { EXPECT_EQ(s.filter, 0); }},
        {{"--filter", "point"}, [](const PortSettings &s) { EXPECT_EQ(s.filter, 1); }},
        {{"--filter", "bilinear"}, [](const PortSettings &s) { EXPECT_EQ(s.filter, 2); }},
        {{"--hud", "centre"}, [](const PortSettings &s) { EXPECT_EQ(s.hud_edges, 0); }},
        {{"--hud", "center"}, [](const PortSettings &s) { EXPECT_EQ(s.hud_edges, 0); }},
        {{"--hud", "edges"}, [](const PortSettings &s) { EXPECT_EQ(s.hud_edges, 1); }},
        {{"--display-hz", "auto"},
         [](const PortSettings &s) {
             EXPECT_EQ(s.display_hz, -1);
             EXPECT_EQ(s.display_hz_given, 1);
         }},
        {{"--display-hz", "1000"}, [](const PortSettings &s) { EXPECT_EQ(s.display_hz, 1000); }},
        {{"--display-hz", "1"}, [](const PortSettings &s) { EXPECT_EQ(s.display_hz, 1); }},
        {{"--aspect", "16:9"},
         [](const PortSettings &s) {
             EXPECT_EQ(s.aspect, 1.7777778f);
             EXPECT_EQ(s.aspect_given, 1);
         }},
        {{"--aspect", "window"}, [](const PortSettings &s) { EXPECT_EQ(s.aspect, -1.0f); }},
        {{"--aspect", "2.39"}, [](const PortSettings &s) { EXPECT_EQ(s.aspect, 2.39f); }},
        {{"--widescreen"},
         [](const PortSettings &s) {
             EXPECT_EQ(s.aspect, 1.7777778f);
             EXPECT_EQ(s.aspect_given, 1);
         }},
        {{"--load-waits", "n64"}, [](const PortSettings &s) { EXPECT_EQ(s.load_waits, 1); }},
        {{"--load-waits", "off"}, [](const PortSettings &s) { EXPECT_EQ(s.load_waits, 0); }},
        {{"--no-audio"}, [](const PortSettings &s) { EXPECT_EQ(s.audio, 0); }},
        {{"--interpolate"}, [](const PortSettings &s) { EXPECT_EQ(s.interpolate, 1); }},
        {{"--interpolate", "--no-interpolate"}, [](const PortSettings &s) { EXPECT_EQ(s.interpolate, 0); }},
        {{"--headless", "--model-icons"}, [](const PortSettings &s) { EXPECT_EQ(s.model_icons, 1); }},
        {{"--no-model-icons"}, [](const PortSettings &s) { EXPECT_EQ(s.model_icons, 0); }},
        {{"--headless", "--free-camera"}, [](const PortSettings &s) { EXPECT_EQ(s.free_camera, 1); }},
        {{"--no-free-camera"}, [](const PortSettings &s) { EXPECT_EQ(s.free_camera, 0); }},
        {{"--hd-text", "font.ttf"},
         [](const PortSettings &s) {
             EXPECT_EQ(s.hd_text, 1);
             EXPECT_STREQ(s.hd_text_font, "font.ttf");
             EXPECT_EQ(s.rom_path, nullptr);
         }},
        {{"--hd-text", "game.z64"},
         [](const PortSettings &s) {
             EXPECT_EQ(s.hd_text, 1);
             EXPECT_EQ(s.hd_text_font, nullptr);
             EXPECT_STREQ(s.rom_path, "game.z64");
         }},
        {{"--hd-text", "--headless"},
         [](const PortSettings &s) {
             EXPECT_EQ(s.hd_text_font, nullptr);
             EXPECT_EQ(s.headless, 1);
         }},
        {{"--no-hd-text"}, [](const PortSettings &s) { EXPECT_EQ(s.hd_text, 0); }},
    };
    for (const Accepted &c : cases) {
        PortSettings s;
        std::string line;
        for (const std::string &arg : c.args)
            line += arg + " ";
        SCOPED_TRACE(line);
        ASSERT_EQ(settle(c.args, &s), 0);
        c.check(s);
    }
    replay_reset();
    engine_reset();
}

// Every refusal prints the usage text, whose first line names the program, and exits 2.
TEST_F(Options, RefusedOptionsPrintTheUsageAndExitTwo)
{
    const std::vector<std::string> cases[] = {
        {"-vv"},
        {"--frames"},
        {"a.z64", "--save"},
        {"--renderer", "GL"},
        {"--renderer", "opengl"},
        {"--filter", "nearest"},
        {"--hud", "left"},
        {"--aspect", "0:1"},
        {"--aspect", "-2"},
        {"--aspect", "2:0"},
        {"--aspect", "wide"},
        {"--aspect", "0"},
        {"--display-hz", "0"},
        {"--display-hz", "1001"},
        {"--display-hz", "fast"},
        {"--window-size", "0x480"},
        {"--window-size", "640x0"},
        {"--window-size", "640"},
        {"--load-waits", "on"},
        {"--bogus"},
        {"-"},
        {"--verbose"},
        // The three cases decided here: a value option takes a following
        // "-" argument as its value; negative --frames and --display-hz are refused.
        {"--renderer", "--headless"},
        {"--frames", "-1"},
        // Numbers are read whole.
        {"--frames", "abc"},
        {"--frames", ""},
        {"--frames", "7x"},
        {"--frames", "4294967297"},
        {"--display-hz", "-5"},
    };
    for (const std::vector<std::string> &args : cases) {
        std::vector<std::string> argv_text = args;
        argv_text.insert(argv_text.begin(), "prog");
        std::vector<char *> argv;
        for (std::string &arg : argv_text)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        EXPECT_EXIT(port_main(static_cast<int>(argv_text.size()), argv.data()), testing::ExitedWithCode(2),
                    "^usage: prog \\[options\\] \\[ROM \\| PACK\\]\n")
            << args[0];
    }
}

TEST_F(Options, LoadWaitsVariableIsRefusedLikeTheOption)
{
    env.set("PORT_LOAD_WAITS", "on");
    char prog[] = "prog";
    char *argv[] = {prog, nullptr};
    EXPECT_EXIT(port_main(1, argv), testing::ExitedWithCode(2), "^usage: prog \\[options\\] \\[ROM \\| PACK\\]\n");
}

struct Settlement {
    std::vector<std::string> args;
    std::vector<std::pair<const char *, const char *>> env;
    std::function<void(const PortSettings &)> check;
};

TEST_F(Options, TriStatesSettleByTheInteractiveRuleAndPortVariables)
{
    const Settlement cases[] = {
        // Interactive: everything on, auto display rate, the aspect follows the window.
        {{},
         {},
         [](const PortSettings &s) {
             EXPECT_EQ(s.interactive, 1);
             EXPECT_EQ(s.interpolate, 1);
             EXPECT_EQ(s.display_hz, -1);
             EXPECT_EQ(s.hd_text, 1);
             EXPECT_EQ(s.model_icons, 1);
             EXPECT_EQ(s.free_camera, 1);
             EXPECT_EQ(s.audio, 1);
             EXPECT_EQ(s.aspect, -1.0f);
         }},
        // Headless: all off, 60 Hz, 4:3, no audio.
        {{"--headless"},
         {},
         [](const PortSettings &s) {
             EXPECT_EQ(s.interactive, 0);
             EXPECT_EQ(s.interpolate, 0);
             EXPECT_EQ(s.display_hz, 60);
             EXPECT_EQ(s.hd_text, 0);
             EXPECT_EQ(s.model_icons, 0);
             EXPECT_EQ(s.free_camera, 0);
             EXPECT_EQ(s.audio, 0);
             EXPECT_EQ(s.aspect, 0.0f);
         }},
        {{"--deterministic"}, {}, [](const PortSettings &s) { EXPECT_EQ(s.audio, 0); }},
        {{"--headless", "--widescreen"}, {}, [](const PortSettings &s) { EXPECT_EQ(s.aspect, 1.7777778f); }},
        {{"--aspect", "4:3"}, {}, [](const PortSettings &s) { EXPECT_EQ(s.aspect, 4.0f / 3.0f); }},
        {{"--display-hz", "144"}, {}, [](const PortSettings &s) { EXPECT_EQ(s.display_hz, 144); }},
        {{"--no-interpolate"}, {}, [](const PortSettings &s) { EXPECT_EQ(s.interpolate, 0); }},
        // PORT_PACED: on when set, not empty and not "0..."; never with deterministic.
        {{}, {{"PORT_PACED", "1"}}, [](const PortSettings &s) { EXPECT_EQ(s.paced, 1); }},
        {{}, {{"PORT_PACED", "yes"}}, [](const PortSettings &s) { EXPECT_EQ(s.paced, 1); }},
        {{}, {{"PORT_PACED", "0"}}, [](const PortSettings &s) { EXPECT_EQ(s.paced, 0); }},
        {{}, {{"PORT_PACED", "01"}}, [](const PortSettings &s) { EXPECT_EQ(s.paced, 0); }},
        {{}, {{"PORT_PACED", ""}}, [](const PortSettings &s) { EXPECT_EQ(s.paced, 0); }},
        {{"--deterministic"}, {{"PORT_PACED", "1"}}, [](const PortSettings &s) { EXPECT_EQ(s.paced, 0); }},
        // PORT_HD_TEXT overrides the options.
        {{"--hd-text"}, {{"PORT_HD_TEXT", "0"}}, [](const PortSettings &s) { EXPECT_EQ(s.hd_text, 0); }},
        {{"--headless", "--hd-text", "a.ttf"},
         {{"PORT_HD_TEXT", "1"}},
         [](const PortSettings &s) {
             EXPECT_EQ(s.hd_text, 1);
             EXPECT_EQ(s.hd_text_font, nullptr);
         }},
        {{"--no-hd-text"},
         {{"PORT_HD_TEXT", "my.otf"}},
         [](const PortSettings &s) {
             EXPECT_EQ(s.hd_text, 1);
             EXPECT_STREQ(s.hd_text_font, "my.otf");
         }},
        {{"--headless"},
         {{"PORT_HD_TEXT", "0font"}},
         [](const PortSettings &s) {
             EXPECT_EQ(s.hd_text, 1);
             EXPECT_STREQ(s.hd_text_font, "0font");
         }},
        {{"--no-hd-text"}, {{"PORT_HD_TEXT", ""}}, [](const PortSettings &s) { EXPECT_EQ(s.hd_text, 0); }},
        // PORT_MODEL_ICONS overrides the options: on unless exactly "0".
        {{"--model-icons"}, {{"PORT_MODEL_ICONS", "0"}}, [](const PortSettings &s) { EXPECT_EQ(s.model_icons, 0); }},
        {{"--headless"}, {{"PORT_MODEL_ICONS", "00"}}, [](const PortSettings &s) { EXPECT_EQ(s.model_icons, 1); }},
        // PORT_FREE_CAMERA only when neither option was given.
        {{"--free-camera"}, {{"PORT_FREE_CAMERA", "0"}}, [](const PortSettings &s) { EXPECT_EQ(s.free_camera, 1); }},
        {{"--headless", "--no-free-camera"},
         {{"PORT_FREE_CAMERA", "1"}},
         [](const PortSettings &s) { EXPECT_EQ(s.free_camera, 0); }},
        {{}, {{"PORT_FREE_CAMERA", "0"}}, [](const PortSettings &s) { EXPECT_EQ(s.free_camera, 0); }},
        {{"--headless"}, {{"PORT_FREE_CAMERA", "1"}}, [](const PortSettings &s) { EXPECT_EQ(s.free_camera, 1); }},
        // Numbers taken when above 0.
        {{}, {{"PORT_CAMERA_SENS", "0.5"}}, [](const PortSettings &s) { EXPECT_EQ(s.camera_sens, 0.5); }},
        {{}, {{"PORT_CAMERA_SENS", "-1"}}, [](const PortSettings &s) { EXPECT_EQ(s.camera_sens, 0.2); }},
        {{}, {{"PORT_HD_TEXT_WEIGHT", "1.5"}}, [](const PortSettings &s) { EXPECT_EQ(s.hd_text_weight, 1.5); }},
        {{}, {{"PORT_HD_TEXT_WEIGHT", "0"}}, [](const PortSettings &s) { EXPECT_EQ(s.hd_text_weight, 1.0); }},
        {{}, {{"PORT_RDP_SCALE", "-2.5"}}, [](const PortSettings &s) { EXPECT_EQ(s.rdp_scale, -2.5); }},
        // PORT_LOAD_WAITS only without the option; empty leaves them off.
        {{}, {{"PORT_LOAD_WAITS", "n64"}}, [](const PortSettings &s) { EXPECT_EQ(s.load_waits, 1); }},
        {{}, {{"PORT_LOAD_WAITS", ""}}, [](const PortSettings &s) { EXPECT_EQ(s.load_waits, 0); }},
        {{"--load-waits", "off"}, {{"PORT_LOAD_WAITS", "n64"}}, [](const PortSettings &s) { EXPECT_EQ(s.load_waits, 0); }},
        {{"--load-waits", "off"}, {{"PORT_LOAD_WAITS", "on"}}, [](const PortSettings &s) { EXPECT_EQ(s.load_waits, 0); }},
    };
    for (const Settlement &c : cases) {
        ScopedEnv local;
        std::string line;
        for (const std::string &arg : c.args)
            line += arg + " ";
        for (const auto &[name, value] : c.env) {
            local.set(name, value);
            line += std::string(name) + "=" + value + " ";
        }
        SCOPED_TRACE(line);
        PortSettings s;
        ASSERT_EQ(settle(c.args, &s), 0);
        c.check(s);
    }
}

// Switch variables: on when set, not empty and not starting with "0"; the
// same rule wherever a switch is read.
TEST_F(Options, SwitchVariablesFollowOneRule)
{
    const struct {
        const char *value;  // null: unset
        bool on;
    } cases[] = {
        {nullptr, false}, {"", false}, {"0", false}, {"00", false}, {"0x1", false}, {"1", true},
        {"2", true},      {"yes", true}, {" 0", true}, {"-1", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        for (const char *name : {"PORT_PACED", "PORT_AUTOSTART", "PORT_ADAPT", "PORT_PERF"}) {
            if (c.value)
                env.set(name, c.value);
            else
                env.unset(name);
        }
        EXPECT_EQ(port_env_on("PORT_ADAPT") != 0, c.on);
        perf_init();
        EXPECT_EQ(perf_enabled() != 0, c.on);
        PortSettings s;
        ASSERT_EQ(settle({"--headless"}, &s), 0);
        EXPECT_EQ(s.paced != 0, c.on);
        window_reset();
        EXPECT_EQ(port_no_autostart() != 0, !c.on);
    }
    env.unset("PORT_PERF");
    perf_init();
    window_reset();
}

// The software renderer draws only when something can see its pictures;
// otherwise it counts what -v prints, or does nothing. One row an observer.
TEST_F(Options, PicturesNoOneCanSeeAreNotDrawn)
{
    const char *const observers[] = {"SDL_VIDEO_OFFSCREEN_SAVE_FRAMES", "PORT_DUMP", "PORT_REPLAY_DUMP", "PORT_DRAW",
                                     "PORT_SHOT_EVERY", "PORT_PACE", "PORT_DIGEST"};
    for (const char *name : observers)
        env.unset(name);
    const GfxBackend *draw = &gfx_sw_backend, *count = &gfx_sw_count_backend, *none = &gfx_null_backend;
    const struct {
        const char *name;
        std::vector<std::string> args;  // after --deterministic --renderer sw
        std::vector<std::pair<const char *, const char *>> vars;
        const GfxBackend *expected;
        bool window = false;
    } cases[] = {
        {"nothing sees", {}, {}, none},
        {"-v prints the counts", {"-v"}, {}, count},
        {"-v -v too", {"-v", "-v"}, {}, count},
        {"a sound copy, pace and digest see no picture", {"--wav", "x.wav"},
         {{"PORT_PACE", "p.csv"}, {"PORT_DIGEST", "d.txt"}}, none},
        {"PORT_SHOT_EVERY takes no screenshot alone", {}, {{"PORT_SHOT_EVERY", "10"}}, none},
        {"PORT_DRAW=0 is off", {}, {{"PORT_DRAW", "0"}}, none},
        {"a window", {}, {}, draw, true},
        {"a screenshot", {"--screenshot", "s"}, {}, draw},
        {"screenshots every N", {"--screenshot", "s"}, {{"PORT_SHOT_EVERY", "10"}}, draw},
        {"SDL's saved frames", {}, {{"SDL_VIDEO_OFFSCREEN_SAVE_FRAMES", "1"}}, draw},
        {"a video", {"--video", "v.mp4"}, {}, draw},
        {"game dumps", {}, {{"PORT_DUMP", "100"}}, draw},
        {"a crash dump", {}, {{"PORT_DUMP", ""}}, draw},
        {"a replay's game dumps", {}, {{"PORT_REPLAY_DUMP", "100"}}, draw},
        {"PORT_DRAW", {}, {{"PORT_DRAW", "1"}}, draw},
        {"the OpenGL renderer", {"--renderer", "gl"}, {}, &gfx_gl_backend},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"--deterministic", "--renderer", "sw"};
        if (!c.window)
            args.insert(args.begin(), "--headless");
        args.insert(args.end(), c.args.begin(), c.args.end());
        for (const auto &[name, value] : c.vars)
            env.set(name, value);
        PortSettings s;
        ASSERT_EQ(settle(args, &s), 0);
        port_set_backend(&s);
        EXPECT_EQ(gfx_backend(), c.expected);
        EXPECT_EQ(port_pictures_seen(&s) != 0, c.expected == draw || c.expected == &gfx_gl_backend);
        for (const auto &[name, value] : c.vars)
            env.unset(name);
    }
    gfx_backend_set(nullptr);
}

TEST(HdText, FontPathsEndInAFontSuffixAfterAName)
{
    const struct {
        const char *text;
        int font;
    } cases[] = {
        {"a.ttf", 1}, {"a.otf", 1}, {"a.TTF", 1}, {"a.OTF", 1}, {"a.ttc", 1}, {"a.TTC", 1},
        {".ttf", 0},  {"a.Ttf", 0}, {"a.ttf.z64", 0}, {"game.z64", 0}, {"", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(hd_text_is_font_path(c.text), c.font) << c.text;
}

TEST(PortFatal, PrintsPrefixedMessageAndExitsWithStatusOne)
{
    EXPECT_EXIT(port_fatal("bad %s %d", "thing", 7), testing::ExitedWithCode(1), "^fatal: bad thing 7\n$");
}

TEST(PortFatal, CutsLongMessagesAt1023Characters)
{
    std::string long_text(3000, 'x');
    std::string expected = "^fatal: " + std::string(1023, 'x') + "\n$";
    EXPECT_EXIT(port_fatal("%s", long_text.c_str()), testing::ExitedWithCode(1), expected);
}

} // namespace
