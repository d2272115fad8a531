// A level's scripted input and trace (see level_script.h).
#include "port/host/level_script.h"

#include "port/host/file.h"
#include "port/host/port.h"
#include "port/host/replay.h"
#include "src/building_draw.h"
#include "src/buildings.h"
#include "src/collision.h"
#include "src/controller.h"
#include "src/digger.h"
#include "src/digger0.h"
#include "src/debris.h"
#include "src/digger_modules.h"
#include "src/effects.h"
#include "src/frontend/pfs_handler.h"
#include "src/game_modes.h"
#include "src/level_frame.h"
#include "src/master_switch.h"
#include "src/particles.h"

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
    FILE *sounds;
    FileOutput trace_out;
    FileOutput sounds_out;
};
LevelScript levelScript;

void level_script_trace()
{
    if (!levelScript.trace || game_mode != MODE_PLAY)
        return;
    const DiggerInstance *driven = digger_instance(currentDigger);
    const DiggerState &s = driven ? driven->state : digger0.inst.state;
    fprintf(levelScript.trace, "%u,%u,%u,%d,%d,%d,%u,%u,%d,%u,%u,%u,%u,%u,%u,%llu,%u,%u,%d,%u,%u", levelFrameCount,
            currentDigger, enterRequest, playerX, playerY, playerZ, playerHeading, playerTravelHeading, playerSpeed,
            s.airborne[0], s.airborne[1], s.airborne[2], collision.deflectionLow, collision.deflectionHigh, levelPoints,
            (unsigned long long)loop_done, levelWon, pauseRequest, all_targets_destroyed(), s.kindByte161, levelLost);
    for (const BuildingState *b = buildingStates; b < buildingsEnd; b++) {
        fprintf(levelScript.trace, ",%u", b->destroyed);
        for (int32_t part = 1; part <= b->partCount; part++)
            fprintf(levelScript.trace, ",%u", b->damage[part]);
        for (int32_t part = 1; part <= b->partCount; part++)
            fprintf(levelScript.trace, ",%u", b->falling[part - 1]);
    }
    for (const EffectSlot &e : effects.slots)
        fprintf(levelScript.trace, ",%d", e.active ? effect_row_of(e.descriptor) : -1);
    fprintf(levelScript.trace, ",%d,%d", count_busy_debris(), count_live_particles());
    for (const ToppleSlot &t : buildingEffects.topple)
        fprintf(levelScript.trace, ",%u,%u,%u,%u,%u", t.active, t.tilt, t.speed, t.overLimit, t.cooldown);
    for (const DustSlot &d : buildingEffects.dust)
        fprintf(levelScript.trace, ",%u", d.timer);
    const CollapseRecord &c = buildingEffects.collapse;
    fprintf(levelScript.trace, ",%u,%d,%u,%u", c.active, c.depth, c.cooldown, buildingEffects.collapseShaking);
    fputc('\n', levelScript.trace);
    file_check_output(&levelScript.trace_out, "PORT_LEVEL_TRACE");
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
    // The transport's introduction plays out untouched by the start-up taps.
    if ((game_mode & MODE_INTROS) && level_has_object254()) {
        *buttons = 0;
        *stick_x = *stick_y = 0;
        return;
    }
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
    file_close_output(&levelScript.trace_out, "PORT_LEVEL_TRACE");
    levelScript.trace = nullptr;
}

void sound_trace_close()
{
    file_close_output(&levelScript.sounds_out, "PORT_SOUND_TRACE");
    levelScript.sounds = nullptr;
}

// Reads "first last buttons stick_x stick_y" lines (blank lines skipped);
// a line that does not scan whole, a stick outside -128..127 or a file that
// is not a regular one is fatal, naming the file and the line.
void read_script(const char *script)
{
    const char *kind = nullptr;
    int fd = file_open_regular(script, &kind);
    if (fd < 0) {
        if (kind)
            port_fatal("level script: %s is %s, not a file", script, kind);
        port_fatal("level script: can't read %s", script);
    }
    FILE *f = fdopen(fd, "r");
    if (!f)
        port_fatal("level script: can't read %s", script);
    char text[256];
    for (int number = 1; fgets(text, sizeof text, f); number++) {
        unsigned first, last, buttons;
        int x, y, used = 0;
        char rest = 0;
        if (sscanf(text, " %c", &rest) != 1)
            continue;
        if (sscanf(text, "%u %u %x %d %d %n", &first, &last, &buttons, &x, &y, &used) != 5 || text[used] != 0 ||
            buttons > 0xFFFF)
            port_fatal("level script: %s: line %d doesn't scan as \"first last buttons stick_x stick_y\"", script,
                       number);
        if (x < -128 || x > 127 || y < -128 || y > 127)
            port_fatal("level script: %s: line %d: a stick value outside -128..127", script, number);
        levelScript.lines.push_back({first, last, (uint16_t)buttons, (int8_t)x, (int8_t)y});
    }
    fclose(f);
}

} // namespace

int level_script_open(void)
{
    const char *sounds = getenv("PORT_SOUND_TRACE");
    if (sounds && *sounds && !levelScript.sounds) {
        file_open_output(&levelScript.sounds_out, sounds, "w", "PORT_SOUND_TRACE");
        levelScript.sounds = levelScript.sounds_out.file;
        atexit(sound_trace_close);
    }
    const char *script = getenv("PORT_LEVEL_SCRIPT");
    const char *trace = getenv("PORT_LEVEL_TRACE");
    if (!(script && *script) && !(trace && *trace))
        return 0;
    const int scripted = script && *script;
    if (scripted)
        read_script(script);
    if (trace && *trace) {
        file_open_output(&levelScript.trace_out, trace, "w", "PORT_LEVEL_TRACE");
        levelScript.trace = levelScript.trace_out.file;
        atexit(level_script_close);
    }
    replay_set_tap(scripted ? &levelTap : &traceTap);
    return 1;
}

void sound_trace_note(int id)
{
    if (levelScript.sounds) {
        fprintf(levelScript.sounds, "%u,%d\n", levelFrameCount, id);
        file_check_output(&levelScript.sounds_out, "PORT_SOUND_TRACE");
    }
}
