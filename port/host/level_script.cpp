// A level's scripted input and trace (see level_script.h).
#include "port/host/level_script.h"

#include "port/host/port.h"
#include "port/host/replay.h"
#include "src/buildings.h"
#include "src/collision.h"
#include "src/controller.h"
#include "src/digger.h"
#include "src/digger0.h"
#include "src/digger_modules.h"
#include "src/frontend/pfs_handler.h"
#include "src/game_modes.h"
#include "src/level_frame.h"
#include "src/master_switch.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// The players' record byte whose bit 0 is kind 0's control method.
constexpr int kMethodByte = 240;

struct LevelScriptLine {
    uint32_t first, last;
    uint16_t buttons;
    int8_t stickX, stickY;
};
struct LevelScript {
    std::vector<LevelScriptLine> lines;
    FILE *trace;
};
LevelScript levelScript;

void level_script_trace()
{
    if (!levelScript.trace || game_mode != MODE_PLAY)
        return;
    const DiggerState &s = digger0.inst.state;
    fprintf(levelScript.trace, "%u,%u,%u,%d,%d,%d,%u,%u,%d,%u,%u,%u,%u,%u,%u,%llu,%u,%u,%d", levelFrameCount,
            currentDigger, enterRequest, playerX, playerY, playerZ, playerHeading, playerTravelHeading, playerSpeed,
            s.airborne[0], s.airborne[1], s.airborne[2], collision.deflectionLow, collision.deflectionHigh, levelPoints,
            (unsigned long long)loop_done, levelWon, pauseRequest, all_targets_destroyed());
    for (const BuildingState *b = buildingStates; b < buildingsEnd; b++) {
        fprintf(levelScript.trace, ",%u", b->destroyed);
        for (int32_t part = 1; part <= b->partCount; part++)
            fprintf(levelScript.trace, ",%u", b->damage[part]);
        for (int32_t part = 1; part <= b->partCount; part++)
            fprintf(levelScript.trace, ",%u", b->falling[part - 1]);
    }
    fputc('\n', levelScript.trace);
}

// With a script: the driver on foot takes control method 1, then the trace.
void level_script_read_start()
{
    if (game_mode != MODE_PLAY)
        return;
    players[playerNumber & 3][kMethodByte] |= 1;
    level_script_trace();
}

// A trace alone only watches.
void level_trace_read_start()
{
    level_script_trace();
}

// The last play frame's outcome, as mode 0x4 switches to another.
void level_script_mode_switch(uint64_t)
{
    level_script_trace();
}

void level_script_pad(uint16_t *buttons, int8_t *stick_x, int8_t *stick_y)
{
    if (game_mode != MODE_PLAY)
        return;
    for (const LevelScriptLine &line : levelScript.lines) {
        if (levelFrameCount >= line.first && levelFrameCount <= line.last) {
            *buttons = line.buttons;
            *stick_x = line.stickX;
            *stick_y = line.stickY;
            return;
        }
    }
    *buttons = 0;
    *stick_x = *stick_y = 0;
}

const ReplayTap levelTap = {level_script_read_start, nullptr, nullptr, nullptr, nullptr, level_script_mode_switch,
                            level_script_pad};
const ReplayTap traceTap = {level_trace_read_start, nullptr, nullptr, nullptr, nullptr, level_script_mode_switch,
                            nullptr};

void level_script_close()
{
    if (levelScript.trace)
        fclose(levelScript.trace);
    levelScript.trace = nullptr;
}

} // namespace

int level_script_open(void)
{
    const char *script = getenv("PORT_LEVEL_SCRIPT");
    const char *trace = getenv("PORT_LEVEL_TRACE");
    if (!(script && *script) && !(trace && *trace))
        return 0;
    const int scripted = script && *script;
    if (scripted) {
        FILE *f = fopen(script, "r");
        if (!f)
            port_fatal("level script: can't read %s", script);
        unsigned first, last, buttons;
        int x, y;
        while (fscanf(f, "%u %u %x %d %d", &first, &last, &buttons, &x, &y) == 5)
            levelScript.lines.push_back({first, last, (uint16_t)buttons, (int8_t)x, (int8_t)y});
        fclose(f);
    }
    if (trace && *trace) {
        levelScript.trace = fopen(trace, "w");
        if (!levelScript.trace)
            port_fatal("level trace: can't write %s", trace);
        atexit(level_script_close);
    }
    replay_set_tap(scripted ? &levelTap : &traceTap);
    return 1;
}
