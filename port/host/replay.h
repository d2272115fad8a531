// Replay of a recorded run (the movie) read by read. replay_load reads the
// movie's controller-read log "polls.csv" and its companion files; at each
// controller read the game's mode and frame are matched to the log's next
// reads, and the matched read gives the pad, paces the retraces until the
// read completes and chooses the counter values and audio answers the game
// is served until the next read. Every hook returns the live value (or does
// nothing) without a log. One OS thread: game hooks run on game fibers, loop
// hooks on the main fiber.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Loading ----

// Reads the log and its companions from the log's folder, the function table
// and the PORT_REPLAY_ switches. Every error is fatal and names the file.
void replay_load(const char *path);

// 1 once a log is loaded.
int replay_active(void);

// Byte-wise order of two function names (the function table's order).
int compare_names(const char *a, const char *b);

// One line of a movie's mode switches, "READ,MODE" (decimal, hexadecimal)
// and nothing after: 1 with the row, 0 for a blank line, -1 for any other.
int replay_parse_switch(const char *line, uint32_t *read, uint64_t *mode);

// Tests and fuzzing: reads a mode-switch file against the loaded log (as
// the load does with "switches.csv"). 0 with its rows taken; -1 with the
// refusal, naming the file and the line, in message.
int replay_load_switch_file(const char *path, char *message, size_t size);

// ---- Game and SDK hooks ----

// osContStartReadData in a replay: starts a read and matches it to the log.
void replay_pad_read(void);

// The current read's pad (zeros without a match); the read is taken.
void replay_pad_values(uint16_t *buttons, int32_t *stick_x, int32_t *stick_y);

// The k-th (0-based) value the current read set in the game besides the pad
// (the pad module's kinds): 0 past the last or without a match.
int replay_pad_set(int k, int32_t *kind, uint32_t *value);

// Whether the game may start or finish a controller read now; fallback is
// the answer without a log (the save thread is idle).
int32_t replay_has_read(int32_t fallback);

// The game's timer reads: flag 0 the retrace count, 1 the level timer;
// key is the reading routine's "func_XXXXXXXX" name.
uint32_t replay_read_counter(int32_t flag, const char *key);

// The clocks the game reads as a source of chance or of its own timing: the
// count (osGetCount), the time (osGetTime) and the scheduler's two retrace
// counts at a controller read.
enum ReplayClock {
    REPLAY_CLOCK_COUNT = 0,
    REPLAY_CLOCK_TIME = 1,
    REPLAY_CLOCK_RETRACES = 2,
    REPLAY_CLOCK_UNPAUSED = 3,
    REPLAY_CLOCK_KINDS = 4
};

// A clock reading (kind a ReplayClock, live the reading). A replay serves
// the current read's values of that kind in the log's order (the live value
// when the log has no more of it); a recorder is told each.
uint64_t replay_read_clock(int32_t kind, uint64_t live);

// The audio thread's answers: kind 0 a player's state, 1 a marker's ticks;
// value is the port's own.
int32_t replay_audio_answer(int32_t kind, int32_t value, const char *key);

// The master switch's transition pass (loop_done is the request).
void replay_mode_switch(void);

// The save thread before each command: 1 to go on, 0 to wait; game_waits
// tells whether a thread waits for the command's reply.
int32_t replay_save_gate(int32_t game_waits);

// Blocks the calling game thread, a 1 ms timer at a time, while gate(argument)
// answers 0.
void n64_wait_until(int32_t (*gate)(int32_t), int32_t argument);

// The game reseeded its random generator.
void replay_note_reseed(void);

// ---- Main loop hooks ----

// 1 when the pending read's SI event was just posted.
int replay_retrace_due(void);

// Whether the next retrace may be delivered now.
int replay_may_retrace(void);

// The loop delivers a retrace the log does not allow (every thread waits).
void replay_give_retrace(void);

// 1 once 600 reads have passed since the log's last read was matched.
int replay_finished(void);

// The run's summary (with a log); at exit. A run that left its log (a read
// of the log passed over, the player elsewhere than the log has) then ends
// with an error naming the log's line where it first left it (exit 1).
void replay_summary(void);

// ---- Test tooling ----

// What a recorder is told of a live run: the reads with the pad handed out,
// the counter reads and audio answers served live, the save commands at the
// gate, the mode switches and the clock values the game read. Null callbacks
// are skipped.
struct ReplayTap {
    void (*read_start)(void);
    void (*read_pad)(uint16_t buttons, int8_t stick_x, int8_t stick_y);
    void (*counter)(const char *key, uint32_t level_timer, uint32_t retraces);
    void (*audio)(int32_t kind, const char *key, int32_t value);
    void (*save_start)(void);
    void (*mode_switch)(uint64_t mode);
    // May change the pad a live read hands out (null: as read).
    void (*script_pad)(uint16_t *buttons, int8_t *stick_x, int8_t *stick_y);
    // A value the live read set in the game besides the pad.
    void (*pad_set)(int32_t kind, uint32_t value) = nullptr;
    // A clock value the game read (replay_read_clock's kind and value).
    void (*clock)(int32_t kind, uint64_t value) = nullptr;
};

// Sets the tap (null: none). Only the test tools and the level script set
// one.
void replay_set_tap(const ReplayTap *tap);

// Told by the controller read: a read started, and the pad it handed out.
void replay_tap_read_start(void);
void replay_tap_read_pad(uint16_t buttons, int8_t stick_x, int8_t stick_y);
// Told by the controller read: a value it set in the game.
void replay_tap_pad_set(int32_t kind, uint32_t value);
// Lets the tap's script change a live read's pad.
void replay_tap_script_pad(uint16_t *buttons, int8_t *stick_x, int8_t *stick_y);

// Tests: frees the log and clears every state and switch.
void replay_reset(void);
