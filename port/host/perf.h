// Performance zones and the PORT_PERF report: where the host's time goes.
#pragma once

#include <cstdint>

enum PerfZone {
    PERF_LOOP,     // the main loop's own time; charged when no zone is entered
    PERF_GAME,     // game threads
    PERF_GFX,      // the display-list interpreter
    PERF_GFX2,     // its in-between passes
    PERF_AUDIO,    // the audio microcode
    PERF_PRESENT,
    PERF_IDLE,     // sleeping
    PERF_SHADERS,
    PERF_GL_DRAWS,
    PERF_ZONE_COUNT
};

// The monotonic clock in milliseconds.
double perf_now_ms(void);

// Start-up: reads PORT_PERF (unset, empty or "0...": off; N >= 2: a report
// every N retraces; else every 600) and sets every time mark to now.
void perf_init(void);

// Whether reports are on.
int perf_enabled(void);

// Charges the time since the last switch to the current zone, then enters
// (pushes) or leaves (pops) one. Nesting deeper than 16 is not supported.
void perf_enter(int zone);
void perf_leave(void);

// A sleep planned and actually taken (ms).
void perf_note_sleep(double planned_ms, double actual_ms);

// The window's present count, as the window last reported it.
void perf_note_presents(uint64_t count);
uint64_t perf_presents_noted(void);

// Once a retrace: samples work and lateness and prints the report line when
// the window is full.
void perf_frame_end(double lateness_ms, uint64_t presents, uint32_t game_frames);

// A zone's time charged since the last retrace (ms); for tests.
double perf_zone_ms(int zone);
