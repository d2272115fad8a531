// The graphics task: runs a display list of GfxCommands against GfxState and
// hands its primitives to the active back end (gfx_backend.h).
#pragma once

#include "port/host/gfx_command.h"
#include "port/host/gfx_state.h"

#include <cstdint>

// What the task body runs with (on the stack of gfx_run_task).
struct GfxTaskRecord {
    uint64_t list;
    int32_t size;
    int32_t normal;
    int32_t result;  // 1 when the list executed a full sync
    uint8_t spare[4];
};

// The interpreter's globals, outside GfxState (not copied around passes).
struct Gfx {
    int strict;
    int strict_read;
    uint64_t list_base;      // the list and command strict messages name
    uint64_t command;
    uint32_t opcode_counts[256];
    int task_count;
    uint64_t triangles;      // triangle and line commands that reached drawing
    uint64_t rastered, pixels_tested, pixels_inside;  // kept by the software renderer
    double covered;          // covered pixels
    double host_ms;          // host time of all tasks
    uint32_t draw_generation;
    int level_cell;          // the task is the level-cell test: no RDP work
    int coverage_wanted;
    int in_between;          // an in-between pass runs
    int pass;                // which one (0..6) while in_between
    int margins_hold_content;
    int icon_list;           // a model icon's list runs: reads stay in its arena
    uint64_t vertex_loads;   // vertex commands of the current task
    uint64_t last_vertex_source;
    uint64_t projection_source;    // address the projection was last loaded from
    uint64_t slot_source[16];      // each vertex slot's source address
    float slot_min_x[16], slot_max_x[16];  // screen x extent of the slot's load (2D)
};
extern Gfx gfx;

// Start-up: clears the interpreter's globals, GfxState and TMEM; the strict
// flag is read again on next use. Tests call it to start clean.
void gfx_reset();
// Reads PORT_GFX_STRICT (an integer other than 0 turns strict mode on) unless
// already read.
void gfx_strict_init();

// Runs one graphics task to its end: `list` is the host address of its first
// command, `size` its bytes, `reserved` 0, `normal` 0 for the level-cell test
// microcode. Returns 1 when the list executed a full sync.
int gfx_run_task(uint64_t list, int size, int reserved, int normal);

// Runs the list at `address` (already resolved) at nesting depth `depth`.
void gfx_run_list(uint64_t address, int depth);

// Resolves an address operand (host or segmented): a host address, or a
// segment's base, must lie in the game's memory, and what the command reads
// within the memory it lies in. Returns false, after a strict-mode stop or
// in place of it, when it gives no address.
bool gfx_resolve_address(uint64_t w1, uint64_t *out);
// The same for an operand the command reads `bytes` from: inside a model
// icon's list, an address outside the model-icon arena is a fault too.
bool gfx_resolve_read(uint64_t w1, uint64_t bytes, uint64_t *out);
// The same without reporting: false when it gives no address.
bool gfx_resolve_quiet(uint64_t w1, uint64_t *out);

// The end of the memory the list at `address` lies in (the running level's
// image for a list in it), 0 when no list can start there (it lies in no
// memory of the game's, or off its commands' 8-byte boundary): the
// interpreter reads no command past it.
uint64_t gfx_list_end(uint64_t address);
// False when [address, address + bytes) leaves the memory `base` lies in,
// or base lies in no memory of the game's.
bool gfx_span_reachable(uint64_t base, uint64_t address, uint64_t bytes);

// Reports a display-list fault: fatal in strict mode, else returns and the
// caller skips what it was doing.
void gfx_fault(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The pointer test: true when address lies in the game's memory (an area
// pool_area_of knows, or the model icons' arena).
bool gfx_is_game_pointer(uint64_t address);

// At exit with -v: the opcode counts, draw counters, TMEM loads and time.
void gfx_print_stats();
