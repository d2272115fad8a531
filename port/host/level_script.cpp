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
#include "src/ground.h"
#include "src/level_frame.h"
#include "src/master_switch.h"
#include "src/particles.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The players' record byte whose bit 0 is kind 0's control method.
constexpr int kMethodByte = 240;

struct LevelScriptLine {
    uint32_t first, last;
    uint16_t buttons;
    int8_t stickX, stickY;
};
// The ghost trace's frame being watched: its number and mode, the level
// timer as the recording and the ghost's pose read it (-1 unread).
struct GhostFrame {
    int open;
    uint32_t frame;
    uint64_t mode;
    int64_t recordTimer;
    int64_t poseTimer;
    int32_t recordAngles[3];  // the driven model's angles at the record, -1 none
};
struct LevelScript {
    // One script a level opening, in turn; the last for later ones.
    std::vector<std::vector<LevelScriptLine>> runs;
    int openings;
    FILE *trace;
    FILE *sounds;
    FILE *ghost;
    FileOutput trace_out;
    FileOutput sounds_out;
    FileOutput ghost_out;
    GhostFrame ghostFrame;
};
LevelScript levelScript;

// The level timer's keys of the ghost's recording and of its pose.
constexpr char kRecordKey[] = "func_80294F00";
constexpr char kPoseKey[] = "func_80295394";
constexpr uint64_t kGhostTraceModes = MODE_LEVEL_START | MODE_PLAY | MODE_MAP_VIEW;
// The primitive colour command, searched for after the ghost's matrix.
constexpr uint32_t kPrimColour = 0xFA000000;
constexpr int kGhostCommandsAfterMatrix = 4;

// The matrix element (row r, column c) of an N64 matrix as a 16.16 value.
int32_t matrix_element(const uint8_t *matrix, int r, int c)
{
    const int e = 4 * r + c;
    uint32_t whole_word, fraction_word;
    memcpy(&whole_word, matrix + 4 * (e / 2), 4);
    memcpy(&fraction_word, matrix + 32 + 4 * (e / 2), 4);
    const uint32_t whole = e % 2 ? whole_word << 16 : whole_word & 0xFFFF0000u;
    const uint32_t fraction = e % 2 ? fraction_word & 0xFFFFu : fraction_word >> 16;
    return static_cast<int32_t>(whole | fraction);
}

// The watched frame's line: frame, mode, the two timer reads, the driven
// model's three angles as the recording read them, then the ghost as the
// frame's list draws it: 1, x, y, z (the translation of the matrix the list
// multiplies by, in 1/32 units), the alpha of the primitive colour set after
// it and the matrix's upper 3 x 3 by rows (16.16); 0 and nothing more when
// not drawn.
void ghost_trace_flush()
{
    GhostFrame &g = levelScript.ghostFrame;
    if (!levelScript.ghost || !g.open)
        return;
    g.open = 0;
    fprintf(levelScript.ghost, "%u,%llx,%lld,%lld,%d,%d,%d", g.frame, (unsigned long long)g.mode,
            (long long)g.recordTimer, (long long)g.poseTimer, g.recordAngles[0], g.recordAngles[1],
            g.recordAngles[2]);
    const int parity = frameParity & 1;
    GfxFrame *frame = &gfxFrames[parity];
    const uint8_t *matrix = gfx_frame_at(frame, GFX_FRAME_GHOST_MATRIX);
    const int32_t count = gfxFrameCommands[parity];
    int drawn = 0;
    for (int32_t i = 0; i < count && i < TOPLEVEL_DL_SIZE && !drawn; i++) {
        const GfxCommand &c = frame->list[i];
        if (c.w0 != 0x01000040 || c.w1 != reinterpret_cast<uintptr_t>(matrix))
            continue;
        drawn = 1;
        int64_t alpha = -1;
        for (int32_t k = i + 1; k < count && k <= i + kGhostCommandsAfterMatrix; k++) {
            if (frame->list[k].w0 == kPrimColour)
                alpha = static_cast<int64_t>(frame->list[k].w1 & 0xFF);
        }
        fprintf(levelScript.ghost, ",1,%d,%d,%d,%lld", matrix_element(matrix, 3, 0) >> 11,
                matrix_element(matrix, 3, 1) >> 11, matrix_element(matrix, 3, 2) >> 11, (long long)alpha);
        for (int r = 0; r < 3; r++) {
            for (int c = 0; c < 3; c++)
                fprintf(levelScript.ghost, ",%d", matrix_element(matrix, r, c));
        }
    }
    if (!drawn)
        fputs(",0", levelScript.ghost);
    fputc('\n', levelScript.ghost);
    file_check_output(&levelScript.ghost_out, "PORT_GHOST_TRACE");
}

// At a read's start: the frame before is written, this one watched.
void ghost_trace_read_start()
{
    ghost_trace_flush();
    if (!levelScript.ghost || !(game_mode & kGhostTraceModes))
        return;
    levelScript.ghostFrame = GhostFrame{1, levelFrameCount, game_mode, -1, -1, {-1, -1, -1}};
}

void ghost_trace_counter(const char *key, uint32_t level_timer, uint32_t)
{
    GhostFrame &g = levelScript.ghostFrame;
    if (!g.open)
        return;
    if (strcmp(key, kRecordKey) == 0) {
        g.recordTimer = level_timer;
        g.recordAngles[0] = ground.modelAngleX;
        g.recordAngles[1] = ground.modelAngleY;
        g.recordAngles[2] = ground.modelAngleZ;
    }
    else if (strcmp(key, kPoseKey) == 0)
        g.poseTimer = level_timer;
}

// The lines of the script of the level being played (none without one).
const std::vector<LevelScriptLine> &current_script()
{
    static const std::vector<LevelScriptLine> none;
    const auto &runs = levelScript.runs;
    if (runs.empty())
        return none;
    size_t k = levelScript.openings > 0 ? static_cast<size_t>(levelScript.openings - 1) : 0;
    return runs[k < runs.size() ? k : runs.size() - 1];
}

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
    ghost_trace_read_start();
    if (game_mode != MODE_PLAY)
        return;
    players[playerNumber & 3][kMethodByte] |= 1;
    level_script_trace();
}

// A trace alone only watches.
void level_trace_read_start()
{
    ghost_trace_read_start();
    level_script_trace();
}

// The last play frame's outcome, as mode 0x4 switches to another; a level's
// opening asked for takes the next script.
void level_script_mode_switch(uint64_t request)
{
    level_script_trace();
    ghost_trace_flush();
    if (request == MODE_LEVEL_START)
        levelScript.openings++;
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
    for (const LevelScriptLine &line : current_script()) {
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

const ReplayTap levelTap = {level_script_read_start, nullptr, ghost_trace_counter, nullptr, nullptr,
                            level_script_mode_switch, level_script_pad};
const ReplayTap traceTap = {level_trace_read_start, nullptr, ghost_trace_counter, nullptr, nullptr,
                            level_script_mode_switch, nullptr};

void level_script_close()
{
    file_close_output(&levelScript.trace_out, "PORT_LEVEL_TRACE");
    levelScript.trace = nullptr;
}

void ghost_trace_close()
{
    ghost_trace_flush();
    file_close_output(&levelScript.ghost_out, "PORT_GHOST_TRACE");
    levelScript.ghost = nullptr;
}

void sound_trace_close()
{
    file_close_output(&levelScript.sounds_out, "PORT_SOUND_TRACE");
    levelScript.sounds = nullptr;
}

// Reads "first last buttons stick_x stick_y" lines (blank lines skipped);
// a line that does not scan whole, a stick outside -128..127 or a file that
// is not a regular one is fatal, naming the file and the line.
std::vector<LevelScriptLine> read_script(const char *script)
{
    std::vector<LevelScriptLine> lines;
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
        lines.push_back({first, last, (uint16_t)buttons, (int8_t)x, (int8_t)y});
    }
    fclose(f);
    return lines;
}

// The scripts of a comma-separated list of files, in order.
void read_scripts(const char *list)
{
    std::string text(list);
    size_t from = 0;
    for (;;) {
        const size_t comma = text.find(',', from);
        const std::string name = text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        levelScript.runs.push_back(read_script(name.c_str()));
        if (comma == std::string::npos)
            break;
        from = comma + 1;
    }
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
    const char *ghost = getenv("PORT_GHOST_TRACE");
    if (!(script && *script) && !(trace && *trace) && !(ghost && *ghost))
        return 0;
    const int scripted = script && *script;
    if (scripted)
        read_scripts(script);
    if (trace && *trace) {
        file_open_output(&levelScript.trace_out, trace, "w", "PORT_LEVEL_TRACE");
        levelScript.trace = levelScript.trace_out.file;
        atexit(level_script_close);
    }
    if (ghost && *ghost) {
        file_open_output(&levelScript.ghost_out, ghost, "w", "PORT_GHOST_TRACE");
        levelScript.ghost = levelScript.ghost_out.file;
        atexit(ghost_trace_close);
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
