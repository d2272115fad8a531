/*
 * Checks how the port's settings come about from defaults, command-line options and PORT_
 * variables, and what is said when a value can't be taken. The order is fixed:
 * port_settings_default, then port_parse_options, then port_read_environment, which settles what
 * the options left open; port_warn_environment and port_set_backend work on the settled result.
 * Most tests are tables whose rows go through that path, with the environment put back or cleared
 * between rows because it is shared by the whole process. Refusals are read either as a returned
 * line or, through port_main, as the output and exit status of a child process. The last tests
 * cover font file names and port_fatal.
 */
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

#include <cstdio>
#include <functional>
#include <iterator>
#include <random>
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
        // A variable set in the shell that runs the tests would otherwise change the defaults they
        // expect.
        for (const char *name : start_up_variables)
            env.unset(name);
    }

    // Parses "prog ARGS..." and reads the environment; the status of both.
    int settle(std::vector<std::string> args, PortSettings *s)
    {
        // The settings keep pointers to the argument text and not copies, so the strings live in
        // the fixture. They are good until the next settle call replaces them, which is why each
        // row is checked before the next one is settled.
        args.insert(args.begin(), "prog");
        argv_storage = args;
        argv.clear();
        for (std::string &arg : argv_storage)
            argv.push_back(arg.data());
        // As for main, a null follows the last argument; the count passed below leaves it out.
        argv.push_back(nullptr);
        port_settings_default(s);
        // The environment is read only when the options were taken, so -1 can come from either
        // step.
        if (port_parse_options(s, static_cast<int>(argv_storage.size()), argv.data()) != 0)
            return -1;
        return port_read_environment(s);
    }

    ScopedEnv env;
    std::vector<std::string> argv_storage;
    std::vector<char *> argv;
};

// One row: the arguments after the program's name, and what must hold in the settings they lead
// to.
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
    // Removes the log however the test ends, also when an ASSERT returns early. It holds only a
    // reference to the name, so it must be declared after log and go before it.
    struct Removed {
        const std::string &path;
        ~Removed() { std::remove(path.c_str()); }
    } removed{log};
    // When an option is given twice the last one wins, and a bare file name and --pack fill the
    // same rom_path. Model icons and the free camera are asked for together with --headless, which
    // leaves them off by itself, so their 1 can only come from the option.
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
             // A replay makes the run deterministic without being asked to.
             EXPECT_EQ(s.replay_path, log);
             EXPECT_EQ(s.deterministic, 1);
         }},
        {{"--save", "x.eep"},
         [](const PortSettings &s) {
             EXPECT_STREQ(s.save_path, "x.eep");
             EXPECT_EQ(s.save_path_given, 1);
         }},
        {{}, [](const PortSettings &s) {
             // Without --save there is still a name; save_path_given is what tells the default
             // from a choice.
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
             // -1 stands for auto, which no rate can be taken for, as rates start at 1.
             EXPECT_EQ(s.display_hz, -1);
             EXPECT_EQ(s.display_hz_given, 1);
         }},
        {{"--display-hz", "1000"}, [](const PortSettings &s) { EXPECT_EQ(s.display_hz, 1000); }},
        {{"--display-hz", "1"}, [](const PortSettings &s) { EXPECT_EQ(s.display_hz, 1); }},
        {{"--aspect", "16:9"},
         [](const PortSettings &s) {
             // Compared exactly: the literal is the float nearest to 16 / 9, the same one that
             // --widescreen gives.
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
             // --hd-text takes the next argument only when that is a font's file name. Here
             // font.ttf is taken and so never becomes the ROM.
             EXPECT_EQ(s.hd_text, 1);
             EXPECT_STREQ(s.hd_text_font, "font.ttf");
             EXPECT_EQ(s.rom_path, nullptr);
         }},
        {{"--hd-text", "game.z64"},
         [](const PortSettings &s) {
             // game.z64 has no font suffix, so --hd-text stands alone and the argument is read as
             // the ROM.
             EXPECT_EQ(s.hd_text, 1);
             EXPECT_EQ(s.hd_text_font, nullptr);
             EXPECT_STREQ(s.rom_path, "game.z64");
         }},
        {{"--hd-text", "--headless"},
         [](const PortSettings &s) {
             // An option after --hd-text isn't swallowed either, unlike after --save, which takes
             // whatever follows it.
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
    // The --replay row loaded its log into state shared by the process, which would otherwise
    // reach later tests.
    replay_reset();
    engine_reset();
}

// Every refusal prints one line saying why, then the usage text, whose first
// line names the program, and exits 2.
TEST_F(Options, RefusedOptionsPrintTheUsageAndExitTwo)
{
    // Among the less plain rows, 4294967297 is 2^32 + 1, which would pass as 1 if it were cut to
    // 32 bits, and -vv isn't read as -v twice.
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
        // port_main runs in a child process and has to exit before anything is started. The
        // pattern allows a single line ahead of the usage text, so a refusal that ran over two
        // lines would fail.
        EXPECT_EXIT(port_main(static_cast<int>(argv_text.size()), argv.data()), testing::ExitedWithCode(2),
                    "^[^\n]+\nusage: prog \\[options\\] \\[ROM \\| PACK\\]\n")
            << args[0];
    }
}

TEST_F(Options, LoadWaitsVariableIsRefusedLikeTheOption)
{
    // The option --load-waits refuses the same word, but here the message must name the variable.
    env.set("PORT_LOAD_WAITS", "on");
    char prog[] = "prog";
    char *argv[] = {prog, nullptr};
    EXPECT_EXIT(port_main(1, argv), testing::ExitedWithCode(2),
                "^PORT_LOAD_WAITS: 'on' is not off or n64\nusage: prog \\[options\\] \\[ROM \\| PACK\\]\n");
}

// The line before the usage text names the option and why its value (or
// the option itself) was refused.
TEST_F(Options, RefusalsNameTheOptionAndWhy)
{
    // A number is judged by its form first and then by its bounds: -2 is a number less than 0,
    // while - and +5 are no numbers. For --aspect and --window-size any fault gives the one line
    // that states the whole rule; 101:10 is refused because 10.1 is over 10.
    const struct {
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {{"--frames", "abc"}, "--frames: 'abc' is not a whole number"},
        {{"--frames", "-1"}, "--frames: '-1' is less than 0"},
        {{"--frames", "+5"}, "--frames: '+5' is not a whole number"},
        {{"--frames", "1e3"}, "--frames: '1e3' is not a whole number"},
        {{"--frames", ""}, "--frames: '' is not a whole number"},
        {{"--frames", "2147483648"}, "--frames: '2147483648' is more than 2147483647"},
        {{"--frames"}, "--frames: a value must follow it"},
        {{"--scale", "-2"}, "--scale: '-2' is less than 0"},
        {{"--scale", "-"}, "--scale: '-' is not a whole number"},
        {{"--scale", "3x"}, "--scale: '3x' is not a whole number"},
        {{"--scale", "17"}, "--scale: '17' is more than 16"},
        {{"--max-pixels", "abc"}, "--max-pixels: 'abc' is not a whole number"},
        {{"--max-pixels", "-1"}, "--max-pixels: '-1' is less than 0"},
        {{"--renderer", "GL"}, "--renderer: 'GL' is not gl or sw"},
        {{"--filter", "nearest"}, "--filter: 'nearest' is not n64, point or bilinear"},
        {{"--hud", "left"}, "--hud: 'left' is not edges, centre or center"},
        {{"--load-waits", "on"}, "--load-waits: 'on' is not off or n64"},
        {{"--display-hz", "0"}, "--display-hz: '0' is not auto or a rate of 1 to 1000"},
        {{"--display-hz", "1001"}, "--display-hz: '1001' is not auto or a rate of 1 to 1000"},
        {{"--display-hz", "60x"}, "--display-hz: '60x' is not auto or a rate of 1 to 1000"},
        {{"--aspect", "0:1"}, "--aspect: '0:1' is not window, W:H or a number, the ratio 0.1 to 10"},
        {{"--aspect", "1e40:1"}, "--aspect: '1e40:1' is not window, W:H or a number, the ratio 0.1 to 10"},
        {{"--aspect", "16:9x"}, "--aspect: '16:9x' is not window, W:H or a number, the ratio 0.1 to 10"},
        {{"--aspect", "inf"}, "--aspect: 'inf' is not window, W:H or a number, the ratio 0.1 to 10"},
        {{"--aspect", "nan:1"}, "--aspect: 'nan:1' is not window, W:H or a number, the ratio 0.1 to 10"},
        {{"--aspect", "101:10"}, "--aspect: '101:10' is not window, W:H or a number, the ratio 0.1 to 10"},
        {{"--aspect", "0.09"}, "--aspect: '0.09' is not window, W:H or a number, the ratio 0.1 to 10"},
        {{"--aspect", "16:0"}, "--aspect: '16:0' is not window, W:H or a number, the ratio 0.1 to 10"},
        {{"--window-size", "640"}, "--window-size: '640' is not WxH with both sides whole numbers 1 to 16384"},
        {{"--window-size", "640x480garbage"},
         "--window-size: '640x480garbage' is not WxH with both sides whole numbers 1 to 16384"},
        {{"--window-size", "640x0"}, "--window-size: '640x0' is not WxH with both sides whole numbers 1 to 16384"},
        {{"--window-size", "0x480"}, "--window-size: '0x480' is not WxH with both sides whole numbers 1 to 16384"},
        {{"--window-size", "16385x480"},
         "--window-size: '16385x480' is not WxH with both sides whole numbers 1 to 16384"},
        {{"--window-size", "-640x480"},
         "--window-size: '-640x480' is not WxH with both sides whole numbers 1 to 16384"},
        {{"--screenshot", std::string(300, 's')},
         "--screenshot: '" + std::string(300, 's') + "' is too long for a file name"},
        {{"-vv"}, "-vv: no such option"},
        {{"a.z64", "--bogus"}, "--bogus: no such option"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::vector<std::string> argv_text = c.args;
        argv_text.insert(argv_text.begin(), "prog");
        std::vector<char *> argv;
        // No null is put at the end here, so the count alone bounds the list; --frames as the last
        // argument must be found to lack its value from that count.
        for (std::string &arg : argv_text)
            argv.push_back(arg.data());
        PortSettings s;
        port_settings_default(&s);
        std::string refusal;
        // Given a string, the parser hands back the line in it, so the wording can be compared
        // without a child process.
        EXPECT_EQ(port_parse_options(&s, static_cast<int>(argv.size()), argv.data(), &refusal), -1);
        EXPECT_EQ(refusal, c.line);
    }
}

// The bounds of the whole-number options: the last value taken, and 0.
TEST_F(Options, WholeNumberOptionsTakeTheirBounds)
{
    const struct {
        std::vector<std::string> args;
        // Names the field that the row's option sets, so that one loop can check different
        // members.
        int PortSettings::*field;
        int value;
    } cases[] = {
        {{"--scale", "16"}, &PortSettings::scale, 16},
        {{"--scale", "0"}, &PortSettings::scale, 0},
        {{"--max-pixels", "2147483647"}, &PortSettings::max_pixels, 2147483647},
        {{"--max-pixels", "0"}, &PortSettings::max_pixels, 0},
        {{"--frames", "2147483647"}, &PortSettings::frames, 2147483647},
        {{"--frames", "007"}, &PortSettings::frames, 7},
        {{"--display-hz", "1000"}, &PortSettings::display_hz, 1000},
        {{"--window-size", "16384x9"}, &PortSettings::window_width, 16384},
        {{"--window-size", "7x16384"}, &PortSettings::window_height, 16384},
        {{"--window-size", "1x3"}, &PortSettings::window_width, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        PortSettings s;
        ASSERT_EQ(settle(c.args, &s), 0);
        EXPECT_EQ(s.*c.field, c.value);
    }
}

// An aspect as a ratio or W:H, plain decimals, within 0.1 and 10.
TEST_F(Options, AspectsTakeRatiosWithinTheirBounds)
{
    const struct {
        const char *text;
        float aspect;
    } cases[] = {
        {"16:9", 16.0f / 9.0f}, {"10:1", 10.0f}, {"1:10", 0.1f}, {"4.5:3", 1.5f},
        {"2.35", 2.35f},        {"0.1", 0.1f},   {"window", -1.0f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        PortSettings s;
        ASSERT_EQ(settle({"--headless", "--aspect", c.text}, &s), 0);
        // Allows for the last bits, as a ratio is divided out where the row may hold a literal.
        EXPECT_FLOAT_EQ(s.aspect, c.aspect);
    }
}

// A row of a number reader: the text, its bounds, the result, the value
// read (when taken) and the refusal (empty when taken).
template <typename T>
struct ReaderRow {
    const char *text;
    T least, most;
    int result;
    T value;
    const char *refusal;
};

// Each row through the reader named name; a refused text leaves the
// value as it was.
template <typename T, size_t N>
void expect_reader_rows(const ReaderRow<T> (&rows)[N], const char *name,
                        int (*read)(const char *, const char *, T, T, T *, std::string *))
{
    for (const auto &c : rows) {
        SCOPED_TRACE(c.text);
        // A value that no row expects, so that it shows whether a refused text was stored all the
        // same.
        T value = T(-7);
        std::string refusal;
        EXPECT_EQ(read(name, c.text, c.least, c.most, &value, &refusal), c.result);
        EXPECT_EQ(refusal, c.refusal);
        EXPECT_EQ(value, c.result == 0 ? c.value : T(-7));
    }
}

// The one reader: bounds on each side, and what is no number at all.
TEST(Numbers, WholeAndDecimalReadersHoldTheirRules)
{
    // Both bounds are included. The twenty nines don't fit in 64 bits and must still be refused as
    // too large, not as something other than a number. A leading space counts as a fault in the
    // text and isn't skipped.
    const ReaderRow<long long> wholes[] = {
        {"5", 5, 9, 0, 5, ""},
        {"9", 5, 9, 0, 9, ""},
        {"4", 5, 9, -1, 0, "N: '4' is less than 5"},
        {"10", 5, 9, -1, 0, "N: '10' is more than 9"},
        {"-3", 0, 9, -1, 0, "N: '-3' is less than 0"},
        {"", 0, 9, -1, 0, "N: '' is not a whole number"},
        {"7x", 0, 9, -1, 0, "N: '7x' is not a whole number"},
        {" 7", 0, 9, -1, 0, "N: ' 7' is not a whole number"},
        {"99999999999999999999", 0, 4294967295LL, -1, 0, "N: '99999999999999999999' is more than 4294967295"},
        {"4294967295", 0, 4294967295LL, 0, 4294967295LL, ""},
    };
    expect_reader_rows(wholes, "N", port_read_whole);
    // Only plain digits with at most one point are decimals, and at least one digit is needed: 1.
    // and .5 are taken, a lone point isn't. Exponents, hexadecimal, inf and nan are refused as not
    // decimal, before any bound is looked at, and so is a number of sixteen digits.
    const ReaderRow<double> reals[] = {
        {"0.25", 0.25, 4, 0, 0.25, ""},
        {"4", 0.25, 4, 0, 4.0, ""},
        {"1.", 0.25, 4, 0, 1.0, ""},
        {".5", 0.25, 4, 0, 0.5, ""},
        {"0.2", 0.25, 4, -1, 0, "X: '0.2' is less than 0.25"},
        {"4.01", 0.25, 4, -1, 0, "X: '4.01' is more than 4"},
        {"-1", 0.25, 4, -1, 0, "X: '-1' is less than 0.25"},
        {"1e308", 0.25, 4, -1, 0, "X: '1e308' is not a decimal number"},
        {"abc", 0.25, 4, -1, 0, "X: 'abc' is not a decimal number"},
        {"inf", 0.25, 4, -1, 0, "X: 'inf' is not a decimal number"},
        {"nan", 0.25, 4, -1, 0, "X: 'nan' is not a decimal number"},
        {"0x2", 0.25, 4, -1, 0, "X: '0x2' is not a decimal number"},
        {"1.5.", 0.25, 4, -1, 0, "X: '1.5.' is not a decimal number"},
        {".", 0.25, 4, -1, 0, "X: '.' is not a decimal number"},
        {"9999999999999999", 0.25, 4, -1, 0, "X: '9999999999999999' is not a decimal number"},
    };
    expect_reader_rows(reals, "X", port_read_real);
}

// A number variable's value outside its rule stops the start as a refused
// option does, naming the variable and the rule; empty counts as unset.
TEST_F(Options, NumberVariablesAreRefusedByTheirRule)
{
    // Every variable that a row sets is listed here, so that clearing the list before each row
    // keeps one row's bad value from refusing the next.
    const char *const names[] = {"PORT_PERF",        "PORT_SHOT_EVERY",     "PORT_SHOT_FROM",   "PORT_DUMP",
                                 "PORT_MODEL_ICONS", "PORT_FREE_CAMERA",    "PORT_HD_TEXT_WEIGHT",
                                 "PORT_CAMERA_SENS", "PORT_AUDIO_SKEW",     "PORT_RDP_SCALE",   "PORT_VIDEO_WAIT"};
    const struct {
        const char *name;
        const char *value;
        const char *refusal;  // empty: taken
    } cases[] = {
        {"PORT_SHOT_EVERY", "abc", "PORT_SHOT_EVERY: 'abc' is not a whole number"},
        {"PORT_SHOT_EVERY", "0", "PORT_SHOT_EVERY: '0' is less than 1"},
        {"PORT_SHOT_EVERY", "-5", "PORT_SHOT_EVERY: '-5' is less than 1"},
        {"PORT_SHOT_EVERY", "1e308", "PORT_SHOT_EVERY: '1e308' is not a whole number"},
        {"PORT_SHOT_EVERY", "1", ""},
        {"PORT_SHOT_FROM", "-1", "PORT_SHOT_FROM: '-1' is less than 0"},
        {"PORT_SHOT_FROM", "0", ""},
        {"PORT_PERF", "abc", "PORT_PERF: 'abc' is not a whole number"},
        {"PORT_PERF", "1000001", "PORT_PERF: '1000001' is more than 1000000"},
        {"PORT_PERF", "1000000", ""},
        {"PORT_MODEL_ICONS", "x", "PORT_MODEL_ICONS: 'x' is not 0 or 1"},
        {"PORT_MODEL_ICONS", "1", ""},
        {"PORT_FREE_CAMERA", "2", "PORT_FREE_CAMERA: '2' is not 0 or 1"},
        {"PORT_FREE_CAMERA", "0", ""},
        {"PORT_HD_TEXT_WEIGHT", "abc", "PORT_HD_TEXT_WEIGHT: 'abc' is not a decimal number"},
        {"PORT_HD_TEXT_WEIGHT", "4.5", "PORT_HD_TEXT_WEIGHT: '4.5' is more than 4"},
        {"PORT_HD_TEXT_WEIGHT", "0.25", ""},
        {"PORT_CAMERA_SENS", "abc", "PORT_CAMERA_SENS: 'abc' is not a decimal number"},
        {"PORT_CAMERA_SENS", "0", "PORT_CAMERA_SENS: '0' is less than 0.01"},
        {"PORT_CAMERA_SENS", "10", ""},
        {"PORT_DUMP", "abc", "PORT_DUMP: 'abc' is not a list of whole numbers 0 to 4294967295 separated by commas"},
        {"PORT_DUMP", "3,,4", "PORT_DUMP: '3,,4' is not a list of whole numbers 0 to 4294967295 separated by commas"},
        {"PORT_DUMP", "3,", "PORT_DUMP: '3,' is not a list of whole numbers 0 to 4294967295 separated by commas"},
        {"PORT_DUMP", "4294967296",
         "PORT_DUMP: '4294967296' is not a list of whole numbers 0 to 4294967295 separated by commas"},
        {"PORT_DUMP", "3,40,4294967295", ""},
        {"PORT_AUDIO_SKEW", "abc", "PORT_AUDIO_SKEW: 'abc' is not a decimal number"},
        {"PORT_AUDIO_SKEW", "-1", "PORT_AUDIO_SKEW: '-1' is less than 0.25"},
        {"PORT_AUDIO_SKEW", "1e308", "PORT_AUDIO_SKEW: '1e308' is not a decimal number"},
        {"PORT_AUDIO_SKEW", "4.5", "PORT_AUDIO_SKEW: '4.5' is more than 4"},
        {"PORT_AUDIO_SKEW", "0.5", ""},
        {"PORT_RDP_SCALE", "-0.5", "PORT_RDP_SCALE: '-0.5' is less than 0"},
        {"PORT_RDP_SCALE", "0", ""},
        {"PORT_VIDEO_WAIT", "0", "PORT_VIDEO_WAIT: '0' is less than 1"},
        {"PORT_VIDEO_WAIT", "3600", ""},
        {"PORT_SHOT_EVERY", "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        for (const char *name : names)
            env.unset(name);
        env.set(c.name, c.value);
        PortSettings s;
        port_settings_default(&s);
        std::string refusal;
        // The expected status follows from the row's text: a refusal goes with -1, an empty text
        // with 0.
        EXPECT_EQ(port_read_environment(&s, &refusal), c.refusal[0] ? -1 : 0);
        EXPECT_EQ(refusal, c.refusal);
    }
    for (const char *name : names)
        env.unset(name);
}

// Where a variable acts it reads the value its rule takes, or the default.
TEST_F(Options, VariablesActWithTheValueTheirRuleTakes)
{
    // Set before settle, which reads the environment after the options and doesn't clear it.
    env.set("PORT_CAMERA_SENS", "0.75");
    env.set("PORT_HD_TEXT_WEIGHT", "1.5");
    env.set("PORT_RDP_SCALE", "2.5");
    PortSettings s;
    ASSERT_EQ(settle({"--headless"}, &s), 0);
    EXPECT_DOUBLE_EQ(s.camera_sens, 0.75);
    EXPECT_DOUBLE_EQ(s.hd_text_weight, 1.5);
    EXPECT_DOUBLE_EQ(s.rdp_scale, 2.5);
    env.set("PORT_SHOT_FROM", "12");
    EXPECT_EQ(port_env_whole("PORT_SHOT_FROM", 3), 12);
    // A reader called where the variable acts doesn't stop the run: text that its rule refuses
    // gives the caller's default, 3, just as an unset variable does below, and not the 12 it
    // begins with.
    env.set("PORT_SHOT_FROM", "12x");
    EXPECT_EQ(port_env_whole("PORT_SHOT_FROM", 3), 3);
    env.unset("PORT_SHOT_FROM");
    EXPECT_EQ(port_env_whole("PORT_SHOT_FROM", 3), 3);
    env.set("PORT_AUDIO_SKEW", "0.5");
    EXPECT_DOUBLE_EQ(port_env_real("PORT_AUDIO_SKEW", 1.0), 0.5);
    // A number, but above this variable's limit of 4, so the default of 1.0 is given and not the
    // nearest limit.
    env.set("PORT_AUDIO_SKEW", "5");
    EXPECT_DOUBLE_EQ(port_env_real("PORT_AUDIO_SKEW", 1.0), 1.0);
    for (const char *name : {"PORT_CAMERA_SENS", "PORT_HD_TEXT_WEIGHT", "PORT_RDP_SCALE", "PORT_AUDIO_SKEW"})
        env.unset(name);
}

// Variables read where they act: a value they can't take as written gets
// one warning naming what is used instead; good values say nothing.
TEST_F(Options, VariablesOutOfTheirRangeWarnOnce)
{
    // Cleared for each row, so that a warning can only come from the variables the row sets.
    // PORT_PACED, which some rows use, is cleared by the fixture.
    const char *const checked[] = {"PORT_QUEUE", "PORT_INTERP_MAX", "PORT_AUTOSTART", "PORT_LEVEL"};
    const struct {
        // A list of pairs and not a map, because PORT_LEVEL is tried together with PORT_AUTOSTART:
        // level entries are checked only when that is 2 or 3.
        std::vector<std::pair<const char *, const char *>> vars;
        bool deterministic;
        const char *warning;
    } cases[] = {
        {{{"PORT_INTERP_MAX", "9"}}, false, "warning: PORT_INTERP_MAX=9 is not a whole number 1-7; 7 is used\n"},
        {{{"PORT_INTERP_MAX", "8"}}, false, "warning: PORT_INTERP_MAX=8 is not a whole number 1-7; 7 is used\n"},
        {{{"PORT_INTERP_MAX", "abc"}}, false, "warning: PORT_INTERP_MAX=abc is not a whole number 1-7; 1 is used\n"},
        {{{"PORT_INTERP_MAX", "0"}}, false, "warning: PORT_INTERP_MAX=0 is not a whole number 1-7; 1 is used\n"},
        {{{"PORT_INTERP_MAX", "5x"}}, false, "warning: PORT_INTERP_MAX=5x is not a whole number 1-7; 5 is used\n"},
        {{{"PORT_INTERP_MAX", "7"}}, false, ""},
        {{{"PORT_INTERP_MAX", "1"}}, false, ""},
        {{{"PORT_QUEUE", "5"}}, false, "warning: PORT_QUEUE=5 is not 0, 1 or 2; 0 is used\n"},
        {{{"PORT_QUEUE", "abc"}}, false, "warning: PORT_QUEUE=abc is not 0, 1 or 2; 0 is used\n"},
        {{{"PORT_QUEUE", "-1"}}, false, "warning: PORT_QUEUE=-1 is not 0, 1 or 2; 0 is used\n"},
        {{{"PORT_QUEUE", "2x"}}, false, "warning: PORT_QUEUE=2x is not 0, 1 or 2; 2 is used\n"},
        {{{"PORT_QUEUE", "0"}}, false, ""},
        {{{"PORT_QUEUE", "2"}}, false, ""},
        {{{"PORT_AUTOSTART", "7"}}, false, "warning: PORT_AUTOSTART=7 is not 0, 1, 2 or 3; 1 is used\n"},
        {{{"PORT_AUTOSTART", "yes"}}, false, "warning: PORT_AUTOSTART=yes is not 0, 1, 2 or 3; 1 is used\n"},
        {{{"PORT_AUTOSTART", "00"}}, false, "warning: PORT_AUTOSTART=00 is not 0, 1, 2 or 3; 0 is used\n"},
        {{{"PORT_AUTOSTART", "23"}}, false, "warning: PORT_AUTOSTART=23 is not 0, 1, 2 or 3; 2 is used\n"},
        {{{"PORT_AUTOSTART", "3"}}, false, ""},
        {{{"PORT_AUTOSTART", "0"}}, false, ""},
        {{{"PORT_PACED", "1"}}, true,
         "warning: PORT_PACED=1 is not used with --deterministic or --replay: virtual time isn't paced\n"},
        {{{"PORT_PACED", "1"}}, false, ""},
        {{{"PORT_PACED", "0"}}, true, ""},
        {{{"PORT_AUTOSTART", "2"}, {"PORT_LEVEL", "1,,2"}}, false,
         "warning: PORT_LEVEL=1,,2: '' is not a level 0-59; level 0 is chosen for it\n"},
        {{{"PORT_AUTOSTART", "3"}, {"PORT_LEVEL", "60,x"}}, false,
         "warning: PORT_LEVEL=60,x: '60' is not a level 0-59; level 0 is chosen for it\n"
         "warning: PORT_LEVEL=60,x: 'x' is not a level 0-59; level 0 is chosen for it\n"},
        {{{"PORT_AUTOSTART", "2"}, {"PORT_LEVEL", "75"}}, false,
         "warning: PORT_LEVEL=75 is not a level 0-59; level 0 is chosen\n"},
        {{{"PORT_AUTOSTART", "2"}, {"PORT_LEVEL", "59,0"}}, false, ""},
        // The level list counts only when levels are played.
        {{{"PORT_AUTOSTART", "1"}, {"PORT_LEVEL", "1,,2"}}, false, ""},
    };
    for (const auto &c : cases) {
        ScopedEnv local;
        std::string line;
        for (const char *name : checked)
            local.unset(name);
        for (const auto &[name, value] : c.vars) {
            local.set(name, value);
            line += std::string(name) + "=" + value + " ";
        }
        SCOPED_TRACE(line);
        PortSettings s;
        // These values must pass here: unlike the variables of the tests above, they are warned
        // about and don't stop the start.
        ASSERT_EQ(settle(c.deterministic ? std::vector<std::string>{"--deterministic"} : std::vector<std::string>{},
                         &s),
                  0);
        // Capturing begins after the settling, so only what port_warn_environment prints is
        // compared.
        testing::internal::CaptureStderr();
        port_warn_environment(&s);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warning);
    }
}

// Any mix of options and variable values either starts (each warning one
// line) or is refused with one line saying why; nothing crashes.
TEST_F(Options, MixedOptionsAndVariablesEndInOneClearLine)
{
    // A pool of good and bad values for every option and variable at once, so that a word good for
    // one, such as gl, also turns up where it is wrong.
    const char *const words[] = {
        "0", "1", "2", "3", "7", "16", "17", "-2", "abc", "", "60x", "1000", "1001", "auto", "window", "16:9",
        "0:1", "-1", "gl", "sw", "GL", "n64", "off", "on", "point", "edges", "centre", "left", "640x480", "0x480",
        "2147483647", "2147483648", "99999999999999999999", "1,,2", "x.z64", "-", "--headless", "font.ttf", "1e3",
    };
    const char *const flags[] = {"-v", "-vv", "--headless", "--deterministic", "--no-audio", "--widescreen",
                                 "--interpolate", "--no-interpolate", "--hd-text", "--no-hd-text", "--model-icons",
                                 "--free-camera", "--bogus", "game.z64"};
    const char *const valued[] = {"--frames", "--scale", "--max-pixels", "--display-hz", "--aspect", "--renderer",
                                  "--filter", "--hud", "--load-waits", "--window-size", "--save", "--wav"};
    const char *const variables[] = {"PORT_QUEUE", "PORT_INTERP_MAX", "PORT_AUTOSTART", "PORT_LEVEL",
                                     "PORT_PACED", "PORT_LOAD_WAITS", "PORT_HD_TEXT", "PORT_CAMERA_SENS"};
    // A fixed seed, so each run tries the same 400 mixes and a failure can be repeated.
    std::mt19937 random(1234);
    // A plain remainder and not a library distribution, whose results may differ between standard
    // libraries; the generator's own sequence is fixed by the standard.
    auto pick = [&random](size_t count) { return static_cast<size_t>(random() % count); };
    int accepted = 0, refused = 0;
    for (int round = 0; round < 400; round++) {
        ScopedEnv local;
        std::vector<std::string> args;
        std::string line;
        for (const char *name : variables) {
            // A variable is set in about one round in three; otherwise it is cleared, so that
            // nothing carries over from the round before.
            if (pick(3) == 0) {
                local.set(name, words[pick(std::size(words))]);
                line += std::string(name) + "=" + getenv(name) + " ";
            } else {
                local.unset(name);
            }
        }
        // Between no options and four, about half of them flags and half options that need a
        // value.
        for (size_t n = pick(5); n > 0; n--) {
            if (pick(2) == 0) {
                args.push_back(flags[pick(std::size(flags))]);
            } else {
                args.push_back(valued[pick(std::size(valued))]);
                // About one time in eight the value is left out, so that the option takes the next
                // one as its value or ends the line without any.
                if (pick(8) != 0)
                    args.push_back(words[pick(std::size(words))]);
            }
        }
        for (const std::string &arg : args)
            line += "'" + arg + "' ";
        // Shows the variables and arguments of the round with any failure in it, which the round's
        // number alone wouldn't tell.
        SCOPED_TRACE(line);
        std::vector<std::string> argv_text = args;
        argv_text.insert(argv_text.begin(), "prog");
        std::vector<char *> argv;
        for (std::string &arg : argv_text)
            argv.push_back(arg.data());
        PortSettings s;
        port_settings_default(&s);
        std::string refusal;
        // The environment is read only if the options passed, so refusal holds the line of
        // whichever step stopped first.
        if (port_parse_options(&s, static_cast<int>(argv.size()), argv.data(), &refusal) != 0 ||
            port_read_environment(&s, &refusal) != 0) {
            refused++;
            EXPECT_FALSE(refusal.empty());
            // One line without its line end, with a colon after the name of the option or
            // variable.
            EXPECT_EQ(refusal.find('\n'), std::string::npos);
            EXPECT_NE(refusal.find(": "), std::string::npos);
            continue;
        }
        accepted++;
        testing::internal::CaptureStderr();
        port_warn_environment(&s);
        std::string warnings = testing::internal::GetCapturedStderr();
        size_t start = 0;
        // Walks the warnings line by line: each must begin with the nine characters of the prefix
        // and end in a line end. No output at all passes, as a mix of good values has nothing to
        // warn about.
        while (start < warnings.size()) {
            size_t end = warnings.find('\n', start);
            ASSERT_NE(end, std::string::npos) << warnings;
            EXPECT_EQ(warnings.compare(start, 9, "warning: "), 0) << warnings;
            start = end + 1;
        }
    }
    // Both ends are reached.
    EXPECT_GT(accepted, 40);
    EXPECT_GT(refused, 40);
}

// One row: the arguments, the variables set beside them, and what must hold once both are settled.
struct Settlement {
    std::vector<std::string> args;
    std::vector<std::pair<const char *, const char *>> env;
    std::function<void(const PortSettings &)> check;
};

TEST_F(Options, TriStatesSettleByTheInteractiveRuleAndPortVariables)
{
    // Rows set an option and a variable against each other, as which one wins differs.
    // PORT_HD_TEXT and PORT_MODEL_ICONS win over the options; PORT_FREE_CAMERA and PORT_LOAD_WAITS
    // count only when no option was given. With --load-waits off even the bad value on isn't
    // refused.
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
             // Nothing was asked for, so the aspect is the same -1 that --aspect window gives.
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
             // 0 means that no aspect was chosen; --aspect 4:3 isn't the same setting and gives 4
             // / 3.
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
             // The 1 turns the text on but also drops the font that the option named.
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
             // Only the 0 alone switches the text off here; a longer value is a font's name even
             // if it begins with 0, unlike PORT_PACED, where 01 is off.
             EXPECT_EQ(s.hd_text, 1);
             EXPECT_STREQ(s.hd_text_font, "0font");
         }},
        {{"--no-hd-text"}, {{"PORT_HD_TEXT", ""}}, [](const PortSettings &s) { EXPECT_EQ(s.hd_text, 0); }},
        // PORT_MODEL_ICONS (0 or 1) overrides the options.
        {{"--model-icons"}, {{"PORT_MODEL_ICONS", "0"}}, [](const PortSettings &s) { EXPECT_EQ(s.model_icons, 0); }},
        {{"--headless"}, {{"PORT_MODEL_ICONS", "1"}}, [](const PortSettings &s) { EXPECT_EQ(s.model_icons, 1); }},
        // PORT_FREE_CAMERA only when neither option was given.
        {{"--free-camera"}, {{"PORT_FREE_CAMERA", "0"}}, [](const PortSettings &s) { EXPECT_EQ(s.free_camera, 1); }},
        {{"--headless", "--no-free-camera"},
         {{"PORT_FREE_CAMERA", "1"}},
         [](const PortSettings &s) { EXPECT_EQ(s.free_camera, 0); }},
        {{}, {{"PORT_FREE_CAMERA", "0"}}, [](const PortSettings &s) { EXPECT_EQ(s.free_camera, 0); }},
        {{"--headless"}, {{"PORT_FREE_CAMERA", "1"}}, [](const PortSettings &s) { EXPECT_EQ(s.free_camera, 1); }},
        // Numbers taken when above 0.
        {{}, {{"PORT_CAMERA_SENS", "0.5"}}, [](const PortSettings &s) { EXPECT_EQ(s.camera_sens, 0.5); }},
        {{}, {{"PORT_CAMERA_SENS", ""}}, [](const PortSettings &s) { EXPECT_EQ(s.camera_sens, 0.2); }},
        {{}, {{"PORT_HD_TEXT_WEIGHT", "1.5"}}, [](const PortSettings &s) { EXPECT_EQ(s.hd_text_weight, 1.5); }},
        {{}, {{"PORT_HD_TEXT_WEIGHT", ""}}, [](const PortSettings &s) { EXPECT_EQ(s.hd_text_weight, 1.0); }},
        {{}, {{"PORT_RDP_SCALE", "2.5"}}, [](const PortSettings &s) { EXPECT_EQ(s.rdp_scale, 2.5); }},
        // PORT_LOAD_WAITS only without the option; empty leaves them off.
        {{}, {{"PORT_LOAD_WAITS", "n64"}}, [](const PortSettings &s) { EXPECT_EQ(s.load_waits, 1); }},
        {{}, {{"PORT_LOAD_WAITS", ""}}, [](const PortSettings &s) { EXPECT_EQ(s.load_waits, 0); }},
        {{"--load-waits", "off"}, {{"PORT_LOAD_WAITS", "n64"}}, [](const PortSettings &s) { EXPECT_EQ(s.load_waits, 0); }},
        {{"--load-waits", "off"}, {{"PORT_LOAD_WAITS", "on"}}, [](const PortSettings &s) { EXPECT_EQ(s.load_waits, 0); }},
    };
    for (const Settlement &c : cases) {
        // The rows never unset what they set, so the next one relies on this object's end to put
        // the environment back.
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
        // Called within the row, while the argument text that the settings point to is still in
        // the fixture.
        c.check(s);
    }
}

// Switch variables: on when set, not empty and not starting with "0"; the
// same rule wherever a switch is read.
TEST_F(Options, SwitchVariablesFollowOneRule)
{
    // Only the first character decides, so 0x1 is off though its number isn't zero, and a 0 after
    // a space is on because the value begins with the space.
    const struct {
        const char *value;  // null: unset
        bool on;
    } cases[] = {
        {nullptr, false}, {"", false}, {"0", false}, {"00", false}, {"0x1", false}, {"1", true},
        {"2", true},      {"yes", true}, {" 0", true}, {"-1", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        // The same value goes into three variables that are read in different places: pacing by
        // the settings, autostart by the window code and the last directly by port_env_on.
        for (const char *name : {"PORT_PACED", "PORT_AUTOSTART", "PORT_ADAPT"}) {
            if (c.value)
                env.set(name, c.value);
            else
                env.unset(name);
        }
        EXPECT_EQ(port_env_on("PORT_ADAPT") != 0, c.on);
        PortSettings s;
        // Headless but not deterministic, as a deterministic run would keep pacing off whatever
        // the variable says.
        ASSERT_EQ(settle({"--headless"}, &s), 0);
        EXPECT_EQ(s.paced != 0, c.on);
        // Clears the window code's state after the variable has changed, so that the answer below
        // belongs to this row and not to the last.
        window_reset();
        // Asks the opposite question, so it must be true exactly when the switch is off.
        EXPECT_EQ(port_no_autostart() != 0, !c.on);
    }
    window_reset();
}

// The software renderer draws only when something can see its pictures;
// otherwise it counts what -v prints, or does nothing. One row an observer.
TEST_F(Options, PicturesNoOneCanSeeAreNotDrawn)
{
    // Each of these, set in the shell that runs the tests, could turn up as an observer that the
    // row didn't name, so all are cleared first.
    const char *const observers[] = {"SDL_VIDEO_OFFSCREEN_SAVE_FRAMES", "PORT_DUMP", "PORT_REPLAY_DUMP", "PORT_DRAW",
                                     "PORT_SHOT_EVERY", "PORT_PACE", "PORT_DIGEST"};
    for (const char *name : observers)
        env.unset(name);
    // The three outcomes for --renderer sw: draw the pictures, only count, or do nothing.
    const GfxBackend *draw = &gfx_sw_backend, *count = &gfx_sw_count_backend, *none = &gfx_null_backend;
    const struct {
        const char *name;
        std::vector<std::string> args;  // after --deterministic --renderer sw
        std::vector<std::pair<const char *, const char *>> vars;
        // Backends are compared by address, as each is a single global object.
        const GfxBackend *expected;
        // False unless the row says otherwise, and then the run is made headless, since an open
        // window is itself an observer.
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
        // Counting isn't seeing: with -v alone the count backend is chosen, yet the answer must be
        // no. The OpenGL renderer is always taken as seen here.
        EXPECT_EQ(port_pictures_seen(&s) != 0, c.expected == draw || c.expected == &gfx_gl_backend);
        // Undone by hand, as the variables were set in the fixture's environment, which lasts for
        // the whole test.
        for (const auto &[name, value] : c.vars)
            env.unset(name);
    }
    // Drops the last row's choice, which is global and would reach later tests.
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
    // Run in a child process, as the call never returns. The pattern is anchored at both ends, so
    // the message must be the whole output.
    EXPECT_EXIT(port_fatal("bad %s %d", "thing", 7), testing::ExitedWithCode(1), "^fatal: bad thing 7\n$");
}

TEST(PortFatal, CutsLongMessagesAt1023Characters)
{
    std::string long_text(3000, 'x');
    // The limit counts the message alone: the prefix and the line end come on top of the 1023
    // characters, and the line end must survive the cut.
    std::string expected = "^fatal: " + std::string(1023, 'x') + "\n$";
    EXPECT_EXIT(port_fatal("%s", long_text.c_str()), testing::ExitedWithCode(1), expected);
}

} // namespace
