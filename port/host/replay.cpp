/*
 * Steers a run of the game along a recorded log of controller reads. replay_load fills the tables
 * of one global, replay, from the log and the optional files beside it. At a pad read,
 * replay_pad_read looks ahead for the log read with the game's mode and frame and makes it
 * current; the pad, counter, clock and audio hooks then answer from that read's rows. The retrace
 * hooks keep the log's spacing, and checkpoints bring back a run that strays. With no log loaded
 * the hooks leave the live values alone and report them to an optional tap.
 */
#include "port/host/replay.h"

#include "port/host/digest.h"
#include "port/host/engine.h"
#include "port/host/file.h"
#include "port/host/native.h"
#include "port/host/pad.h"
#include "port/host/port.h"
#include "port/host/si.h"
#include "port/host/thread.h"
#include "port/host/vi.h"
#include "src/chase_camera.h"
#include "src/controller.h"
#include "src/fades.h"
#include "src/frontend/frontend.h"
#include "src/level_frame.h"
#include "src/master_switch.h"
#include "src/sched.h"
#include "src/utils2.h"

#include <algorithm>
#include <iterator>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <string>

// The program's link map as text, made at build time (replay_link_map.cpp).
extern const char replay_link_map[];

namespace {

// Line limits: every file but the checkpoints, the checkpoints.
constexpr size_t replay_line_limit = 255;
// A checkpoint line spells its 1404 blob bytes as 2808 hexadecimal digits, which leaves 127
// characters for the read number, the mode and the commas. A larger blob needs a larger limit, or
// replay_next_line skips its lines as too long.
constexpr size_t replay_checkpoint_line_limit = 2935;

// How many log reads past the current position replay_search examines: from position 9 it covers
// indexes 10 to 5010.
constexpr int64_t replay_search_window = 5001;
// How many different functions can have their calls counted within one read. Once such a table is
// full, replay_count_call answers 0 for a further function, so its calls get the window's first
// matching row again and again.
constexpr int replay_counter_calls = 64;
constexpr int replay_audio_calls = 32;
// Pad reads the run still makes after the log's last read has matched, before replay_finished
// reports the end.
constexpr uint32_t replay_finish_reads = 600;
// Calls of replay_has_read in a row that may find nothing before the replay moves the position on
// or forces a checkpoint. It has to stay below replay_lost_reads, or the run is given up before a
// checkpoint gets its turn.
constexpr uint32_t replay_stray_reads = 60;
// Reads without a match, or calls without a read, in a row while the log has
// reads left: the run has left the log for good.
constexpr uint32_t replay_lost_reads = 600;
// A read forced this many times without the run reaching it: the run cannot
// follow the log (another save file, image or settings than the recording's).
constexpr uint32_t replay_forces_per_read = 2;
// Gate calls for which a save command is held while the log position stands still. Polled through
// n64_wait_until, 1 ms apart, that is about a tenth of a second.
constexpr uint32_t replay_save_hold_calls = 100;
// The message in replay_give_retrace spells this number out, so the two change together.
constexpr uint32_t replay_given_report = 50;
// How often a repeating message is printed at a low log level; see replay_log_first.
constexpr int replay_first_logs = 5;
constexpr uint64_t replay_gate_counts = 46875; // 1 ms

// Modes the replay treats specially. They are compared whole with game_mode or a requested mode,
// not tested as bits.
constexpr uint64_t replay_mode_level = 4;
constexpr uint64_t replay_mode_map = 0x4000;
constexpr uint64_t replay_mode_level_start = 0x2000;
constexpr uint64_t replay_mode_enter_level = 0x800;

// The checkpoint blob.
constexpr size_t replay_blob_size = 1404;
// Offsets into the blob. A section ends where the next begins: 1024 bytes of players, 128 of level
// times (64 halfwords), 240 of best times (120 halfwords). replay_restore copies as much as the
// game's own arrays hold, so those must not outgrow their sections.
constexpr size_t replay_blob_players = 0;
constexpr size_t replay_blob_level_times = 1024;
constexpr size_t replay_blob_best_times = 1152;
constexpr size_t replay_blob_levelno = 1392;
// Just the one byte at this offset is read, though the next section starts four bytes on.
constexpr size_t replay_blob_player_number = 1396;
constexpr size_t replay_blob_random = 1400;
// Exclusive bounds for a checkpoint's level and player: 59 and 3 are the highest accepted.
constexpr uint32_t replay_level_count = 60;
constexpr uint32_t replay_player_count = 4;

// One line of the log. pad packs the buttons in its top 16 bits, the stick's x in bits 8-15 and
// its y in bits 0-7, both signed. random, x, y and z stay 0 where the line leaves them out.
struct ReplayRead {
    uint32_t retraces;
    uint32_t frame;
    uint32_t pad;
    uint32_t random;
    int32_t x, y, z;
    uint32_t zero;
    uint64_t mode;
};

// Both counts as one recorded call saw them. function is a position among the sorted names, or -1
// for an address below the first routine, so a row is matched by number and not by text.
struct ReplayCounterRow {
    uint32_t level_timer;
    uint32_t retraces;
    int32_t function;
};

// One recorded answer to the audio thread. Kind 1 is a sequence's lastTicks; the messages name any
// other kind the player's state.
struct ReplayAudioRow {
    int32_t kind;
    int32_t function;
    int32_t value;
};

// A change to mode that the recorded game made after log read number read; 0 stands for a change
// before the first read.
struct ReplaySwitch {
    uint32_t read;
    uint32_t zero;
    uint64_t mode;
};

// The row owns blob, a heap block of replay_blob_size bytes. replay_table_free releases just the
// rows, so replay_reset has to free the blobs first.
struct ReplayCheckpoint {
    uint32_t read;
    uint32_t zero;
    uint64_t mode;
    uint8_t *blob;
};

// value holds raw 32 bits whatever the kind, a float's bits included. pad_set_valid has accepted
// the pair before it is stored.
struct ReplayPadSet {
    int32_t kind;
    uint32_t value;
};

// Indexed by the clock kind, so the order has to follow the kinds' numbers: 0 count, 1 time, 2 and
// 3 the retrace counts.
constexpr const char *replay_clock_names[REPLAY_CLOCK_KINDS] = {"count", "time", "retrace count",
                                                                  "unpaused retrace count"};

// value needs more than 32 bits for REPLAY_CLOCK_TIME alone; replay_scan_clock refuses larger
// values for the other kinds.
struct ReplayClockRow {
    int32_t kind;
    uint32_t zero;
    uint64_t value;
};

// While the table is being built, name is an offset into name_text. replay_build_functions turns
// it into the sorted position once the sort is done.
struct ReplayFunction {
    uint32_t address;
    uint32_t name;      // position of the name in the sorted names
};

// A table that grows by doubling from its first size; the storage lives
// until replay_reset.
template <typename T> struct ReplayTable {
    // Growing may move the rows, so code that still pushes keeps indexes or offsets, not pointers.
    // realloc moves plain bytes, so T has to be a type that can be copied that way.
    T *rows;
    size_t count;
    size_t capacity;
};

// row must not refer to an element of the same table, because growing can free the old storage
// before row is copied. first_size must not be 0; with 256 the capacities run 256, 512, 1024 and
// so on.
template <typename T> void replay_table_push(ReplayTable<T> *table, const T &row, size_t first_size)
{
    if (table->count == table->capacity) {
        size_t capacity = table->capacity ? table->capacity * 2 : first_size;
        // A doubling that wraps comes out smaller than before, and the second test keeps capacity
        // * sizeof(T) from wrapping in the call below.
        if (capacity < table->capacity || capacity > SIZE_MAX / sizeof(T))
            port_fatal("replay: a table outgrows memory");
        void *rows = realloc(table->rows, capacity * sizeof(T));
        if (!rows)
            port_fatal("replay: out of memory for %zu rows", capacity);
        // Stored only after the call has succeeded, together with the new capacity, so the two
        // always describe the same block.
        table->rows = static_cast<T *>(rows);
        table->capacity = capacity;
    }
    table->rows[table->count++] = row;
}

// Leaves an empty table, which can be pushed to or freed again.
template <typename T> void replay_table_free(ReplayTable<T> *table)
{
    free(table->rows);
    *table = ReplayTable<T>{};
}

// How often one function has asked for one kind during the current read. replay_take_windows
// empties the tables of these at a matched read.
struct ReplayCall {
    int32_t kind;
    int32_t function;
    uint32_t calls;
};

// The whole state of a replay. Log reads are indexed from 0 but numbered from 1, so with position
// at the last match, position + 1 is both that read's number and the index of the read after it.
// Much of the code below leans on this double meaning.
struct Replay {
    // The loaded movie
    int loaded;
    ReplayTable<ReplayRead> reads;
    ReplayTable<uint32_t> read_lines;     // each read's line in the log
    ReplayTable<ReplayCounterRow> counters;
    // Entry k counts the rows of reads up to number k, for k from 0 to the number of reads, so
    // read k's rows run from entry k - 1 up to, not including, entry k. audio_start, pad_set_start
    // and clock_start work alike; save_starts does not, as it holds read numbers.
    ReplayTable<uint32_t> counts_start;
    ReplayTable<ReplayAudioRow> audio;
    ReplayTable<uint32_t> audio_start;
    ReplayTable<uint32_t> save_starts;
    ReplayTable<ReplaySwitch> switches;
    ReplayTable<uint32_t> switch_lines;   // each switch's line in its file
    ReplayTable<ReplayPadSet> pad_sets;
    ReplayTable<uint32_t> pad_set_start;
    ReplayTable<ReplayClockRow> clocks;
    ReplayTable<uint32_t> clock_start;
    ReplayTable<ReplayCheckpoint> checkpoints;
    ReplayTable<ReplayFunction> functions;
    ReplayTable<uint32_t> sorted_names;   // offsets into name_text, sorted
    ReplayTable<char> name_text;
    int functions_built;
    int counters_loaded;
    int audio_loaded;
    int pad_sets_loaded;
    int clocks_loaded;

    // Switches
    int nogate;
    int free_retraces;
    int free_counts;
    int free_audio;
    int has_random;
    int has_position;

    // Position
    int64_t position = -1;          // the last matched log index, -1 none
    // Points into reads.rows, which stays put because the log is complete before the run begins.
    // Null after a read without a match; the hooks take that as the sign to answer with live or
    // neutral values.
    const ReplayRead *current;
    uint32_t run_reads;
    // Set from replay_pad_read until replay_pad_values hands the pad over. replay_has_read answers
    // 1 meanwhile, without searching.
    int read_started;
    // Set from replay_pad_read until replay_retrace_due completes the read.
    int retrace_pending;
    // The retrace message count at which the pending read may complete. next_target is the same
    // for the read after it and means something only while next_known is set.
    uint32_t target;
    uint32_t next_target;
    int next_known;
    // The retrace message count when the last read completed; the next target is measured from
    // here, so the log's intervals matter and not its absolute counts.
    uint32_t completed_vi;

    // The current read's windows and call tables
    uint32_t counter_first, counter_end;
    uint32_t audio_first, audio_end;
    uint32_t pad_set_first, pad_set_end;
    uint32_t clock_first, clock_end;
    uint32_t clock_taken[REPLAY_CLOCK_KINDS];   // of each kind
    ReplayCall counter_calls[replay_counter_calls];
    int counter_call_count;
    ReplayCall audio_calls[replay_audio_calls];
    int audio_call_count;

    // Set by replay_note_reseed; the next matched read then takes over the log's random state.
    int reseed;
    // Set by a read without a match, with the same effect on the next match as reseed.
    int resync;
    uint64_t last_mode;
    // Index of the first recorded switch that is neither taken nor passed yet.
    size_t next_switch;
    // Number of save commands begun, from 1; command n belongs to entry n - 1 of save_starts.
    uint32_t save_command;
    // Tells repeated gate calls for one save command apart from a new command: set when the
    // command is counted, cleared when it is let through.
    int save_counted;
    uint32_t save_hold;
    int64_t save_hold_position = -1;
    uint32_t save_pad_waits;
    uint32_t no_read_streak;
    uint32_t unmatched_streak;
    uint32_t no_read_prints;
    int64_t no_read_position = -1;
    uint32_t given_in_row;
    int64_t given_position = -1;
    uint32_t exhausted_reads;
    int finish_noted;
    uint32_t finish_read;
    uint32_t level_timer_note;
    int64_t forced_read = -1; // the log index last forced
    uint32_t forced_times;
    std::string path;

    // Switches read at run time
    int trace_read;
    uint32_t trace_first, trace_last;
    int dump_read;
    const char *dump_list;
    int free_funcs_read;
    const char *free_funcs;

    // The summary
    uint32_t matched, skipped, unmatched, given, random_set, player_elsewhere;
    uint32_t counter_misses, audio_misses, clock_misses, saves_let_go, modes_forced, random_mismatches;
    // Where the run first left the log: the log's line (0: it never did) and what happened there.
    uint32_t stray_line;
    std::string stray;

    // Borrowed, not owned: the caller of replay_set_tap keeps it alive.
    const ReplayTap *tap;
};

Replay replay;

// ---- Reading lines and numbers ----

// A file's lines with the count of those skipped for their length.
struct ReplayLines {
    FILE *file;
    const char *path;
    size_t limit;
    uint32_t number;
    uint32_t skipped;
    char text[replay_checkpoint_line_limit + 2];
};

// The next line of at most the limit (without its end); longer lines are
// skipped whole. 0 at the end of the file.
int replay_next_line(ReplayLines *lines)
{
    for (;;) {
        // The size leaves room for the limit, a line end and the terminator. With a limit of 255,
        // fgets takes up to 256 characters, so a line of 255 still arrives with its '\n', and 256
        // characters without one mean that the line is too long.
        if (!fgets(lines->text, static_cast<int>(lines->limit + 2), lines->file))
            return 0;
        // Counted before the length is judged, so skipped lines keep their number and messages
        // name the line as an editor shows it.
        lines->number++;
        size_t length = strlen(lines->text);
        if (length > 0 && lines->text[length - 1] == '\n') {
            lines->text[--length] = '\0';
            // Lets files with CRLF line ends read like those with LF. The '\r' takes up one
            // character of the limit while it is being read.
            if (length > 0 && lines->text[length - 1] == '\r')
                lines->text[--length] = '\0';
            if (length <= lines->limit)
                return 1;
        } else if (length <= lines->limit) {
            return 1; // the last line, without an end
        }
        // Too long: drop the rest of it.
        int c = 0;
        // Without this the tail of a long line would come back as a line of its own.
        while (length > lines->limit && (c = getc(lines->file)) != EOF && c != '\n') {
        }
        lines->skipped++;
    }
}

// Also closes the file, so a caller that passed its FILE to a ReplayLines must not close it again.
void replay_close_lines(ReplayLines *lines)
{
    if (lines->skipped)
        port_log("replay: %s: %u lines skipped\n", lines->path, lines->skipped);
    fclose(lines->file);
}

void replay_skip_blanks(const char **p)
{
    while (**p == ' ' || **p == '\t')
        (*p)++;
}

// Unsigned decimal of at most max; 0 when it does not scan or does not fit.
int replay_scan_decimal(const char **p, uint64_t max, uint64_t *out)
{
    // A failed scan moves *p past blanks at most and leaves *out alone, which lets callers keep
    // their defaults.
    replay_skip_blanks(p);
    const char *s = *p;
    if (*s == '+')
        s++;
    if (*s < '0' || *s > '9')
        return 0;
    uint64_t value = 0;
    while (*s >= '0' && *s <= '9') {
        value = value * 10 + static_cast<uint64_t>(*s - '0');
        // Testing after every digit, and not once at the end, keeps value small enough that the
        // next multiplication cannot wrap 64 bits; the limits passed in this code fit 32 bits.
        if (value > max)
            return 0;
        s++;
    }
    *p = s;
    *out = value;
    return 1;
}

int replay_scan_u32(const char **p, uint32_t *out)
{
    uint64_t value = 0;
    if (!replay_scan_decimal(p, UINT32_MAX, &value))
        return 0;
    *out = static_cast<uint32_t>(value);
    return 1;
}

// The negative side may reach 2147483648, the positive side one less. The sign is applied in 64
// bits because -2147483648 has no positive counterpart in int32_t.
int replay_scan_s32(const char **p, int32_t *out)
{
    replay_skip_blanks(p);
    int negative = **p == '-';
    if (negative)
        (*p)++;
    uint64_t value = 0;
    if (!replay_scan_decimal(p, negative ? 0x80000000u : 0x7FFFFFFFu, &value))
        return 0;
    *out = static_cast<int32_t>(negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value));
    return 1;
}

// Any other character gives -1, the terminating '\0' included, so the loops that use it stop at
// the end of the string and may look one character ahead.
int replay_hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Hexadecimal of at most digits significant digits (an optional 0x first).
int replay_scan_hex(const char **p, int digits, uint64_t *out)
{
    replay_skip_blanks(p);
    const char *s = *p;
    // The prefix is dropped only when a digit follows it. In "0xg" the number is the 0, and the
    // scan stops at the x.
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && replay_hex_digit(s[2]) >= 0)
        s += 2;
    if (replay_hex_digit(*s) < 0)
        return 0;
    // Leading zeros don't use up the allowed digits: with 8 allowed, "000000001F" still gives 1F.
    // The last zero stays, so "0000" scans as 0.
    while (*s == '0' && replay_hex_digit(s[1]) >= 0)
        s++;
    uint64_t value = 0;
    int count = 0;
    for (int d; (d = replay_hex_digit(*s)) >= 0; s++) {
        if (++count > digits)
            return 0;
        value = value << 4 | static_cast<uint64_t>(d);
    }
    *p = s;
    *out = value;
    return 1;
}

int replay_scan_x32(const char **p, uint32_t *out)
{
    uint64_t value = 0;
    if (!replay_scan_hex(p, 8, &value))
        return 0;
    *out = static_cast<uint32_t>(value);
    return 1;
}

// A comma before the next field.
int replay_scan_comma(const char **p)
{
    // No blanks are skipped before the comma, only after it by the next number's scan: "5, 6"
    // scans and "5 ,6" does not.
    if (**p != ',')
        return 0;
    (*p)++;
    return 1;
}

// A log line: the count of fields scanned (as a scanf would give it).
int replay_scan_read(const char *line, uint32_t *number, ReplayRead *read)
{
    const char *p = line;
    uint32_t unused = 0;
    uint64_t mode = 0;
    // The optional fields keep these zeros from the first one that is missing on.
    uint32_t values[5] = {};
    if (!replay_scan_u32(&p, number))
        return 0;
    if (!replay_scan_comma(&p) || !replay_scan_u32(&p, &unused))
        return 1;
    if (!replay_scan_comma(&p) || !replay_scan_u32(&p, &read->retraces))
        return 2;
    if (!replay_scan_comma(&p) || !replay_scan_u32(&p, &read->frame))
        return 3;
    if (!replay_scan_comma(&p) || !replay_scan_hex(&p, 16, &mode))
        return 4;
    read->mode = mode;
    if (!replay_scan_comma(&p) || !replay_scan_x32(&p, &read->pad))
        return 5;
    int fields = 6;
    for (uint32_t &value : values) {
        if (!replay_scan_comma(&p) || !replay_scan_x32(&p, &value))
            break;
        fields++;
    }
    // The fifth optional value is counted but not stored, so the count returned can reach 11.
    read->random = values[0];
    read->x = static_cast<int32_t>(values[1]);
    read->y = static_cast<int32_t>(values[2]);
    read->z = static_cast<int32_t>(values[3]);
    return fields;
}

// Opens a replay file; null when it is missing. A FIFO, a device or any
// other file that is not a regular one is refused, naming it.
FILE *replay_open(const std::string &path)
{
    const char *kind = nullptr;
    int fd = file_open_regular(path.c_str(), &kind);
    if (fd < 0) {
        if (kind)
            port_fatal("replay: %s is %s, not a file", path.c_str(), kind);
        return nullptr;
    }
    FILE *file = fdopen(fd, "rb");
    // A failed fdopen leaves the descriptor with the caller, hence the close. The null that
    // follows reads as a missing file to the callers.
    if (!file)
        close(fd);
    return file;
}

// ---- The function table ----

int replay_name_less(uint32_t a, uint32_t b)
{
    // Orders offsets into name_text by the names found there. It fits the rows' name fields only
    // until replay_build_functions replaces them with positions.
    return compare_names(&replay.name_text.rows[a], &replay.name_text.rows[b]) < 0;
}

// One link-map line "%x %c %199s": 1 with a row.
int replay_scan_function(const char *line, uint32_t *address, const char **name, size_t *name_length)
{
    const char *p = line;
    if (!replay_scan_x32(&p, address))
        return 0;
    replay_skip_blanks(&p);
    if (*p == '\0' || *p == '\n')
        return 0;
    p++; // the type letter
    replay_skip_blanks(&p);
    const char *start = p;
    // The name stays inside the line, without a terminator, so its length goes back with it. It is
    // cut at 199 characters.
    while (*p && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n' && p - start < 199)
        p++;
    if (p == start)
        return 0;
    *name = start;
    *name_length = static_cast<size_t>(p - start);
    return 1;
}

// Appends one map line's routine; a line that doesn't scan is left out. The row refers to its name
// by offset, because name_text can move with any character pushed.
void replay_add_function(const char *line)
{
    uint32_t address = 0;
    const char *name = nullptr;
    size_t length = 0;
    if (!replay_scan_function(line, &address, &name, &length))
        return;
    uint32_t offset = static_cast<uint32_t>(replay.name_text.count);
    for (size_t i = 0; i < length; i++)
        replay_table_push(&replay.name_text, name[i], 65536);
    replay_table_push(&replay.name_text, '\0', 65536);
    replay_table_push(&replay.functions, ReplayFunction{address, offset}, 8192);
}

// Builds the table once, for whichever of the counter and audio files comes first. PORT_N64_FUNCS
// names a map that is used instead of the built-in one. It has to run before rows are scanned, as
// the scans turn addresses into name positions.
void replay_build_functions(void)
{
    if (replay.functions_built)
        return;
    replay.functions_built = 1;
    const char *path = getenv("PORT_N64_FUNCS");
    if (path) {
        FILE *file = fopen(path, "rb");
        if (!file)
            port_fatal("replay: no function table (PORT_N64_FUNCS=%s)", path);
        ReplayLines lines = {file, path, replay_line_limit, 0, 0, {}};
        while (replay_next_line(&lines))
            replay_add_function(lines.text);
        replay_close_lines(&lines);
    } else {
        const char *text = replay_link_map;
        while (*text) {
            const char *end = strchr(text, '\n');
            size_t length = end ? static_cast<size_t>(end - text) : strlen(text);
            // The copy in line needs one more byte for its terminator, so the limit itself still
            // fits.
            if (length <= replay_line_limit) {
                char line[replay_line_limit + 1];
                memcpy(line, text, length);
                line[length] = '\0';
                replay_add_function(line);
            }
            // Steps past the line end, or onto the terminator when the last line has none, which
            // ends the loop.
            text += length + (end ? 1 : 0);
        }
    }
    // The names sorted; each row's name becomes its position there (equal
    // names share the lowest). Rows are kept in address order for bisection.
    ReplayTable<ReplayFunction> &rows = replay.functions;
    for (size_t i = 0; i < rows.count; i++)
        replay_table_push(&replay.sorted_names, rows.rows[i].name, 8192);
    uint32_t *names = replay.sorted_names.rows;
    std::sort(names, names + replay.sorted_names.count, replay_name_less);
    for (size_t i = 0; i < rows.count; i++) {
        // Takes the first of equal names. With "a", "b", "b" sorted, both rows called "b" get
        // position 1, and replay_function_named("b") gives 1 as well, so rows and callers meet at
        // one number.
        uint32_t *at = std::lower_bound(names, names + replay.sorted_names.count, rows.rows[i].name,
                                        replay_name_less);
        rows.rows[i].name = static_cast<uint32_t>(at - names);
    }
    // Rows with equal addresses keep the map's order, and replay_function_at then picks the last
    // of them.
    std::stable_sort(rows.rows, rows.rows + rows.count,
                     [](const ReplayFunction &a, const ReplayFunction &b) { return a.address < b.address; });
}

// The name index of the routine holding the address, -1 below the first.
int32_t replay_function_at(uint32_t address)
{
    const ReplayFunction *rows = replay.functions.rows;
    const ReplayFunction *end = rows + replay.functions.count;
    // Finds the first routine above the address; the one before it holds the address. With
    // routines at 0x100 and 0x200, 0x1FC falls to the first and 0x200 to the second. An address
    // beyond the last start counts as the last routine's.
    const ReplayFunction *after = std::upper_bound(
        rows, end, address, [](uint32_t a, const ReplayFunction &row) { return a < row.address; });
    if (after == rows)
        return -1;
    return static_cast<int32_t>((after - 1)->name);
}

// The position of a name among the sorted names, -1 when absent.
int32_t replay_function_named(const char *name)
{
    const uint32_t *names = replay.sorted_names.rows;
    size_t low = 0;
    size_t high = replay.sorted_names.count;
    while (low < high) {
        size_t middle = low + (high - low) / 2;
        // Uses the same comparison as the sort, which the bisection depends on, and ends at the
        // lowest position of a name that occurs more than once.
        if (compare_names(&replay.name_text.rows[names[middle]], name) < 0)
            low = middle + 1;
        else
            high = middle;
    }
    if (low < replay.sorted_names.count && compare_names(&replay.name_text.rows[names[low]], name) == 0)
        return static_cast<int32_t>(low);
    return -1;
}

// ---- The companion files ----

// Counter or audio rows: the read numbers must not fall nor pass the log;
// start gets, for each log read k, the rows with a read number of at most k.
// A scan answers 1 with a row, 0 for a line to skip, -1 for a line to refuse
// (with the refusal's text).
template <typename Row, typename Scan>
uint32_t replay_load_rows(FILE *file, const std::string &path, ReplayTable<Row> *rows, ReplayTable<uint32_t> *start,
                          size_t first_size, Scan scan, const char *refusal = "")
{
    const uint32_t reads = static_cast<uint32_t>(replay.reads.count);
    ReplayLines lines = {file, path.c_str(), replay_line_limit, 0, 0, {}};
    uint32_t previous = 0;
    uint32_t filled = 0; // entries of start set so far
    while (replay_next_line(&lines)) {
        uint32_t read = 0;
        Row row{};
        const int status = scan(lines.text, &read, &row);
        if (status < 0)
            port_fatal("%s: line %u: %s", path.c_str(), lines.number, refusal);
        // The scans for counter and audio rows answer 0 for a malformed line; those for pad sets
        // and clocks answer 0 for a blank line only and refuse the rest.
        if (status == 0) {
            lines.skipped++;
            continue;
        }
        // The windows need rows grouped by read in rising order, and start has no entry past the
        // log's last read.
        if (read < previous || read > reads)
            port_fatal("%s: line %u: read %u out of order", path.c_str(), lines.number, read);
        previous = read;
        // Closes the windows of the reads before this row's. In a log of three reads with rows for
        // reads 1, 1 and 3, start becomes 0, 2, 2, 3: read 1 has rows 0 and 1, read 2 has none and
        // read 3 has row 2.
        while (filled < read) {
            replay_table_push(start, static_cast<uint32_t>(rows->count), reads + 1);
            filled++;
        }
        replay_table_push(rows, row, first_size);
    }
    // Fills start up to the log's last read, so a read without rows at the end gets an empty
    // window and not an index past the table.
    while (filled <= reads) {
        replay_table_push(start, static_cast<uint32_t>(rows->count), reads + 1);
        filled++;
    }
    replay_close_lines(&lines);
    return static_cast<uint32_t>(rows->count);
}

// Takes "READ,ADDRESS,LEVELTIMER,RETRACES", the address in hexadecimal and the rest in decimal.
// The address becomes a function number here, so the function table has to exist already.
int replay_scan_counter(const char *line, uint32_t *read, ReplayCounterRow *row)
{
    const char *p = line;
    uint32_t address = 0;
    if (!replay_scan_u32(&p, read) || !replay_scan_comma(&p) || !replay_scan_x32(&p, &address) ||
        !replay_scan_comma(&p) || !replay_scan_u32(&p, &row->level_timer) || !replay_scan_comma(&p) ||
        !replay_scan_u32(&p, &row->retraces))
        return 0;
    replay_skip_blanks(&p);
    if (*p == ',')
        return 0; // a fifth column
    row->function = replay_function_at(address);
    return 1;
}

int replay_scan_audio(const char *line, uint32_t *read, ReplayAudioRow *row)
{
    const char *p = line;
    uint32_t address = 0;
    if (!replay_scan_u32(&p, read) || !replay_scan_comma(&p) || !replay_scan_x32(&p, &address) ||
        !replay_scan_comma(&p) || !replay_scan_s32(&p, &row->kind) || !replay_scan_comma(&p) ||
        !replay_scan_s32(&p, &row->value))
        return 0;
    replay_skip_blanks(&p);
    if (*p == ',')
        return 0;
    // A MIPS call returns to 8 bytes past itself. If a call is the last thing in its routine, the
    // return address can already lie in the next routine; 8 bytes less lands on the call.
    row->function = replay_function_at(address - 8);
    return 1;
}

// Only blanks (and a line end) left.
int replay_at_end(const char *p)
{
    p += strspn(p, " \t\r\n");
    return *p == '\0';
}

// "READ,KIND,VALUE" (decimal, decimal, hexadecimal of at most `digits`
// digits), READ from 1: 1 with its fields, 0 for a blank line, -1 for a
// line of another form.
int replay_scan_kind_row(const char *line, int digits, uint32_t *read, uint32_t *kind, uint64_t *value)
{
    const char *p = line;
    if (replay_at_end(p))
        return 0;
    // Read 0 is refused because it comes before the first window, so no pad read would ever get
    // its rows.
    if (!replay_scan_u32(&p, read) || !replay_scan_comma(&p) || !replay_scan_u32(&p, kind) ||
        !replay_scan_comma(&p) || !replay_scan_hex(&p, digits, value) || !replay_at_end(p) || *read == 0)
        return -1;
    return 1;
}

// A value the read set: a pad-set kind and a value valid for it, in 32 bits.
int replay_scan_pad_set(const char *line, uint32_t *read, ReplayPadSet *row)
{
    uint32_t kind = 0;
    uint64_t value = 0;
    const int status = replay_scan_kind_row(line, 8, read, &kind, &value);
    if (status <= 0)
        return status;
    if (kind >= PAD_SET_KINDS || !pad_set_valid(static_cast<int32_t>(kind), static_cast<uint32_t>(value)))
        return -1;
    row->kind = static_cast<int32_t>(kind);
    row->value = static_cast<uint32_t>(value);
    return 1;
}

// A clock read: a ReplayClock kind and its value, 64 bits for the time,
// else 32.
int replay_scan_clock(const char *line, uint32_t *read, ReplayClockRow *row)
{
    uint32_t kind = 0;
    const int status = replay_scan_kind_row(line, 16, read, &kind, &row->value);
    if (status <= 0)
        return status;
    if (kind >= REPLAY_CLOCK_KINDS || (kind != REPLAY_CLOCK_TIME && row->value > UINT32_MAX))
        return -1;
    row->kind = static_cast<int32_t>(kind);
    return 1;
}

// Takes the read number at the start of a line and ignores what follows it. Lines without a number
// are counted as skipped.
uint32_t replay_load_saves(FILE *file, const std::string &path)
{
    ReplayLines lines = {file, path.c_str(), replay_line_limit, 0, 0, {}};
    while (replay_next_line(&lines)) {
        const char *p = lines.text;
        uint32_t read = 0;
        if (replay_scan_u32(&p, &read))
            replay_table_push(&replay.save_starts, read, 256);
        else
            lines.skipped++;
    }
    replay_close_lines(&lines);
    return static_cast<uint32_t>(replay.save_starts.count);
}

// "%u,%llx": 2 when both scan.
int replay_scan_switch(const char **p, uint32_t *read, uint64_t *mode)
{
    if (!replay_scan_u32(p, read))
        return 0;
    if (!replay_scan_comma(p) || !replay_scan_hex(p, 16, mode))
        return 1;
    return 2;
}

int replay_refuse(char *message, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));

// Puts the formatted reason in message, cut to size, and returns -1 so that a caller can refuse in
// one return statement.
int replay_refuse(char *message, size_t size, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vsnprintf(message, size, format, args);
    va_end(args);
    return -1;
}

// Whether one of the log's reads at indexes first to last is in the mode.
int replay_log_has_mode(int64_t first, int64_t last, uint64_t mode)
{
    // Both ends are inclusive, and callers may name a last index beyond the log.
    last = std::min(last, static_cast<int64_t>(replay.reads.count) - 1);
    for (int64_t i = first; i <= last; i++) {
        if (replay.reads.rows[i].mode == mode)
            return 1;
    }
    return 0;
}

// The rows of a switches file. Their reads never fall nor pass the log, and
// a switch is forced only where the recorded run could be in its mode: the
// last switch after a read must be the mode of one of the log's reads from
// that read on, up to two past the next switch's read (the reads lag the
// switch; the switches before it at the same read are the game's own steps
// towards it). Switches after the log's last read are kept but never forced.
int replay_load_switches(FILE *file, const std::string &path, char *message, size_t size)
{
    ReplayLines lines = {file, path.c_str(), replay_line_limit, 0, 0, {}};
    const uint32_t reads = static_cast<uint32_t>(replay.reads.count);
    uint32_t previous = 0;
    while (replay_next_line(&lines)) {
        ReplaySwitch row{};
        const int parsed = replay_parse_switch(lines.text, &row.read, &row.mode);
        if (parsed == 0)
            continue;
        const char *refusal = nullptr;
        char text[128];
        if (parsed < 0) {
            refusal = "not a switch (\"READ,MODE\", the mode in hexadecimal)";
        } else if (!master_switch_knows_mode(row.mode)) {
            snprintf(text, sizeof text, "mode %llX is none the game runs", static_cast<unsigned long long>(row.mode));
            refusal = text;
        } else if (row.read < previous || row.read > reads) {
            snprintf(text, sizeof text, "read %u out of order", row.read);
            refusal = text;
        }
        if (refusal) {
            replay_close_lines(&lines);
            return replay_refuse(message, size, "%s: line %u: %s", path.c_str(), lines.number, refusal);
        }
        previous = row.read;
        replay_table_push(&replay.switches, row, 1024);
        replay_table_push(&replay.switch_lines, lines.number, 1024);
    }
    replay_close_lines(&lines);
    const ReplaySwitch *rows = replay.switches.rows;
    const size_t count = replay.switches.count;
    // A second pass, because the range to look at depends on the following row. For a switch after
    // read 10 with the next one after read 40, the log's indexes 10 to 42 are searched for its
    // mode.
    for (size_t i = 0; i < count; i++) {
        // Leaves out a switch that is followed by another at the same read, and one with no log
        // read after it to compare with.
        if ((i + 1 < count && rows[i + 1].read == rows[i].read) || rows[i].read >= reads)
            continue;
        const int64_t last = i + 1 < count ? static_cast<int64_t>(rows[i + 1].read) + 2 : int64_t{reads};
        if (!replay_log_has_mode(rows[i].read, last, rows[i].mode))
            return replay_refuse(message, size, "%s: line %u: the log's reads after read %u are never in mode %llX",
                                 path.c_str(), replay.switch_lines.rows[i], rows[i].read,
                                 static_cast<unsigned long long>(rows[i].mode));
    }
    return 0;
}

// Reads four bytes, highest first: 00 00 00 1E gives 30. The casts keep the shift by 24 in
// unsigned arithmetic, where a byte of 80 or more cannot overflow an int.
uint32_t replay_blob_u32(const uint8_t *blob, size_t offset)
{
    return static_cast<uint32_t>(blob[offset]) << 24 | static_cast<uint32_t>(blob[offset + 1]) << 16 |
           static_cast<uint32_t>(blob[offset + 2]) << 8 | blob[offset + 3];
}

uint32_t replay_load_checkpoints(FILE *file, const std::string &path)
{
    ReplayLines lines = {file, path.c_str(), replay_checkpoint_line_limit, 0, 0, {}};
    while (replay_next_line(&lines)) {
        const char *p = lines.text;
        ReplayCheckpoint row{};
        // The length test also guards the loop below, which reads 2808 characters without looking
        // for the end. Text after those digits is ignored.
        if (replay_scan_switch(&p, &row.read, &row.mode) != 2 || !replay_scan_comma(&p) ||
            strlen(p) < replay_blob_size * 2) {
            lines.skipped++;
            continue;
        }
        // Decoded on the stack first, so a line with a bad digit is skipped with nothing to free.
        uint8_t blob[replay_blob_size];
        size_t i = 0;
        for (; i < replay_blob_size; i++) {
            int high = replay_hex_digit(p[2 * i]);
            int low = replay_hex_digit(p[2 * i + 1]);
            if (high < 0 || low < 0)
                break;
            blob[i] = static_cast<uint8_t>(high << 4 | low);
        }
        if (i < replay_blob_size) {
            lines.skipped++;
            continue;
        }
        uint32_t level = replay_blob_u32(blob, replay_blob_levelno);
        uint32_t player = blob[replay_blob_player_number];
        // A malformed line is merely skipped, but a well-formed one with a level, player or mode
        // outside the known ones ends the replay: restoring it would put these values into the
        // game's state.
        if (level >= replay_level_count || player >= replay_player_count)
            port_fatal("%s: line %u: level %u, player %u out of range", path.c_str(), lines.number, level, player);
        if (!master_switch_knows_mode(row.mode))
            port_fatal("%s: line %u: mode %llX is none the game runs", path.c_str(), lines.number,
                       static_cast<unsigned long long>(row.mode));
        // Belongs to the checkpoint's row from here on, until replay_reset frees it.
        row.blob = static_cast<uint8_t *>(malloc(replay_blob_size));
        if (!row.blob)
            port_fatal("replay: out of memory for a checkpoint");
        memcpy(row.blob, blob, replay_blob_size);
        replay_table_push(&replay.checkpoints, row, 256);
    }
    replay_close_lines(&lines);
    return static_cast<uint32_t>(replay.checkpoints.count);
}

// Loads the log, whose reads must be numbered 1, 2, 3 and so on without a gap. That rule is what
// lets the rest of the code turn an index into a read number by adding 1.
void replay_load_log(const char *path)
{
    FILE *file = replay_open(path);
    if (!file)
        port_fatal("can't open %s", path);
    ReplayLines lines = {file, path, replay_line_limit, 0, 0, {}};
    uint32_t expected = 1;
    while (replay_next_line(&lines)) {
        uint32_t number = 0;
        ReplayRead read{};
        if (lines.text[strspn(lines.text, " \t")] == '\0')
            continue;  // a blank line
        int fields = replay_scan_read(lines.text, &number, &read);
        // A read that does not scan would put the next one out of order:
        // the line itself is named.
        if (fields < 6)
            port_fatal("%s: line %u: not a read (\"number,0,retraces,frame,mode,pad\" and more)", path, lines.number);
        // A read line that was skipped for its length is noticed here too, since the next number
        // is then one too high.
        if (number != expected)
            port_fatal("%s: line %u: read %u out of order", path, lines.number, number);
        // Targets are unsigned differences between neighbouring reads' retrace counts; a falling
        // count would wrap to a huge wait.
        if (replay.reads.count > 0 && read.retraces < replay.reads.rows[replay.reads.count - 1].retraces)
            port_fatal("%s: line %u: the retrace count falls", path, lines.number);
        // Anything past the sixth field includes the random state, so one such line turns on the
        // random checks for the whole log.
        if (fields != 6)
            replay.has_random = 1;
        // Ten fields are the six required ones, the random state and x, y and z.
        if (fields == 10)
            replay.has_position = 1;
        replay_table_push(&replay.reads, read, 65536);
        replay_table_push(&replay.read_lines, lines.number, 65536);
        expected++;
    }
    replay_close_lines(&lines);
    if (replay.reads.count == 0)
        port_fatal("%s: no reads", path);
}

// Reads the environment's settings for a replay. PORT_REPLAY_FREE comes second and, when set,
// decides all three freedoms: with PORT_REPLAY_TIMING=free and PORT_REPLAY_FREE=counts, the counts
// are free and the retraces follow the movie.
void replay_read_switches(void)
{
    replay.nogate = getenv("PORT_REPLAY_NOGATE") != nullptr;
    const char *timing = getenv("PORT_REPLAY_TIMING");
    if (timing && strcmp(timing, "free") == 0)
        replay.free_retraces = 1;
    else if (timing && timing[0] != '\0' && strcmp(timing, "movie") != 0)
        port_fatal("PORT_REPLAY_TIMING=%s: movie or free", timing);
    const char *free_words = getenv("PORT_REPLAY_FREE");
    if (free_words) {
        replay.free_retraces = strstr(free_words, "vi") != nullptr;
        replay.free_counts = strstr(free_words, "counts") != nullptr;
        replay.free_audio = strstr(free_words, "audio") != nullptr;
    }
    if (replay.free_retraces || replay.free_counts || replay.free_audio)
        port_log("replay: the port's own%s%s%s\n", replay.free_retraces ? " retraces" : "",
                 replay.free_counts ? " counts" : "", replay.free_audio ? " audio answers" : "");
}

// ---- Run time ----

// The first log read from the position on that matches the game's mode and
// frame, -1 when none does within the window.
int64_t replay_search(void)
{
    const int64_t count = static_cast<int64_t>(replay.reads.count);
    // At most the window's length is searched, so a run that matches nothing doesn't scan a long
    // log to its end at every call.
    const int64_t last = std::min(count - 1, replay.position + replay_search_window);
    for (int64_t i = replay.position + 1; i <= last; i++) {
        const ReplayRead &read = replay.reads.rows[i];
        // Mode and frame alone decide a match. The random state and the player's position are
        // compared afterwards, by replay_check_random and replay_check_position.
        if (read.mode == game_mode && read.frame == levelFrameCount)
            return i;
    }
    return -1;
}

// count includes the event at hand, so callers raise their counter first. A log level of 2 or more
// prints without a limit.
int replay_log_first(uint32_t count)
{
    return count <= replay_first_logs || port_log_level >= 2;
}

// The log's mode and frame at an index (zeros outside the log).
const ReplayRead *replay_read_at(int64_t index)
{
    static const ReplayRead none = {};
    if (index < 0 || index >= static_cast<int64_t>(replay.reads.count))
        return &none;
    return &replay.reads.rows[index];
}

// Prints the run's reads that PORT_REPLAY_TRACE asks for as "FIRST,LAST". The variable is read
// once, and the numbers are the run's own reads, not the log's.
void replay_trace(int64_t match)
{
    if (!replay.trace_read) {
        replay.trace_read = 1;
        const char *trace = getenv("PORT_REPLAY_TRACE");
        if (!trace || sscanf(trace, "%u,%u", &replay.trace_first, &replay.trace_last) != 2) {
            // A first read above the last makes an empty range, so without a usable setting
            // nothing is traced.
            replay.trace_first = 1;
            replay.trace_last = 0;
        }
    }
    if (replay.run_reads < replay.trace_first || replay.run_reads > replay.trace_last)
        return;
    port_log("replay: read %u: mode %016llX frame %u retraces %u, the log's read %d (pad %08X)\n", replay.run_reads,
             static_cast<unsigned long long>(game_mode), levelFrameCount, n64_vi_message_count(),
             static_cast<int>(match >= 0 ? match + 1 : 0), match >= 0 ? replay.reads.rows[match].pad : 0u);
}

// Points the windows at the rows of the matched read. read is the number, from 1, so read - 1 is a
// valid entry of the start tables even for the first read. Companion files that weren't loaded get
// empty windows.
void replay_take_windows(int64_t match)
{
    const size_t read = static_cast<size_t>(match) + 1;
    replay.counter_first = replay.counter_end = 0;
    replay.audio_first = replay.audio_end = 0;
    if (replay.counters_loaded) {
        replay.counter_first = replay.counts_start.rows[read - 1];
        replay.counter_end = replay.counts_start.rows[read];
    }
    if (replay.audio_loaded) {
        replay.audio_first = replay.audio_start.rows[read - 1];
        replay.audio_end = replay.audio_start.rows[read];
    }
    replay.pad_set_first = replay.pad_set_end = 0;
    if (replay.pad_sets_loaded) {
        replay.pad_set_first = replay.pad_set_start.rows[read - 1];
        replay.pad_set_end = replay.pad_set_start.rows[read];
    }
    replay.clock_first = replay.clock_end = 0;
    std::fill(std::begin(replay.clock_taken), std::end(replay.clock_taken), 0u);
    if (replay.clocks_loaded) {
        replay.clock_first = replay.clock_start.rows[read - 1];
        replay.clock_end = replay.clock_start.rows[read];
    }
    // Calls are counted per read, so the next call of a function takes the first of its rows in
    // the new window.
    replay.counter_call_count = 0;
    replay.audio_call_count = 0;
}

// Compares the game's random state with the log's. After a reseed, a skipped read or a read
// without a match the log's state is put in place; otherwise a difference is only counted, and
// only in the level mode, so that drift shows up in the summary.
void replay_check_random(int64_t match, int skipped)
{
    if (!replay.has_random)
        return;
    const ReplayRead &read = replay.reads.rows[match];
    if (replay.reseed || skipped || replay.resync) {
        if (randomSeed != read.random) {
            randomSeed = read.random;
            replay.random_set++;
        }
    } else if (game_mode == replay_mode_level && randomSeed != read.random) {
        replay.random_mismatches++;
        if (replay_log_first(replay.random_mismatches))
            port_log("replay: read %u (the log's %d, mode %016llX frame %u): the random state %08X, the log has "
                     "%08X\n",
                     replay.run_reads, static_cast<int>(match + 1), static_cast<unsigned long long>(game_mode),
                     levelFrameCount, randomSeed, read.random);
    }
}

// Notes the first place the run leaves the log; the replay ends there
// with an error once the run is over.
void replay_note_stray(int64_t index, const char *format, ...) __attribute__((format(printf, 2, 3)));
void replay_note_stray(int64_t index, const char *format, ...)
{
    // Later deviations usually follow from the first, so only that one is kept for the final
    // error.
    if (replay.stray_line != 0)
        return;
    char text[256];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // index has to be inside the log; callers pass a matched read or one that was passed over.
    replay.stray_line = replay.read_lines.rows[index];
    replay.stray = text;
}

void replay_check_position(int64_t match)
{
    if (!replay.has_position || (game_mode != replay_mode_map && game_mode != replay_mode_level))
        return;
    const ReplayRead &read = replay.reads.rows[match];
    const int32_t *point = chaseCamera.followed;
    // The full coordinates are compared, while the messages print them shifted right by 5.
    // Positions 33 and 40 therefore differ here although both print as 1.
    if (point[0] == read.x && point[1] == read.y && point[2] == read.z)
        return;
    replay.player_elsewhere++;
    replay_note_stray(match, "at the log's read %u (mode %016llX frame %u) the player is at %d,%d,%d, the log has "
                      "%d,%d,%d",
                      static_cast<unsigned>(match + 1), static_cast<unsigned long long>(game_mode), levelFrameCount,
                      point[0] >> 5, point[1] >> 5, point[2] >> 5, read.x >> 5, read.y >> 5, read.z >> 5);
    if (replay_log_first(replay.player_elsewhere))
        port_log("replay: read %u (the log's %d, mode %016llX frame %u): the player at %d,%d,%d, the log has "
                 "%d,%d,%d\n",
                 replay.run_reads, static_cast<int>(match + 1), static_cast<unsigned long long>(game_mode),
                 levelFrameCount, point[0] >> 5, point[1] >> 5, point[2] >> 5, read.x >> 5, read.y >> 5,
                 read.z >> 5);
}

// Puts the game back on the log at index j (the checkpoint of read j + 1,
// the last of several); 0 and nothing done without one.
int replay_restore(int64_t j)
{
    const ReplayCheckpoint *checkpoint = nullptr;
    for (size_t i = 0; i < replay.checkpoints.count; i++) {
        if (replay.checkpoints.rows[i].read == static_cast<uint64_t>(j + 1))
            checkpoint = &replay.checkpoints.rows[i];
    }
    if (!checkpoint)
        return 0;
    const uint8_t *blob = checkpoint->blob;
    // The size comes from the game's array, not the blob's layout. The records are then converted
    // one by one with native_swap_eeprom.
    memcpy(players, blob + replay_blob_players, sizeof players);
    for (uint8_t *record : players)
        native_swap_eeprom(record, 0, PLAYER_RECORD_BYTES);
    // The blob holds halfwords with the high byte first, and the shifts rebuild them in whatever
    // order the host uses: bytes 12 34 give 0x1234.
    uint16_t *times = &levelTimes[0][0];
    for (size_t i = 0; i < sizeof levelTimes / 2; i++)
        times[i] = static_cast<uint16_t>(blob[replay_blob_level_times + 2 * i] << 8 |
                                         blob[replay_blob_level_times + 2 * i + 1]);
    uint16_t *best = &eepromTimeBlocks[0][0];
    for (size_t i = 0; i < sizeof eepromTimeBlocks / 2; i++)
        best[i] = static_cast<uint16_t>(blob[replay_blob_best_times + 2 * i] << 8 |
                                        blob[replay_blob_best_times + 2 * i + 1]);
    const uint64_t port_mode = game_mode;
    levelno = static_cast<int32_t>(replay_blob_u32(blob, replay_blob_levelno));
    playerNumber = blob[replay_blob_player_number];
    randomSeed = replay_blob_u32(blob, replay_blob_random);

    // The checkpoint's mode stands unless a switch was recorded after read j. That switch then
    // gives the mode and counts as taken, so replay_mode_switch doesn't ask for it again.
    uint64_t mode = checkpoint->mode;
    for (size_t i = 0; i < replay.switches.count; i++) {
        if (replay.switches.rows[i].read == static_cast<uint64_t>(j)) {
            mode = replay.switches.rows[i].mode;
            replay.next_switch = i + 1;
            break;
        }
    }
    // Forcing the same read again restores the same state: the run came back
    // without reaching it, and would do so for ever.
    replay.forced_times = replay.forced_read == j ? replay.forced_times + 1 : 1;
    replay.forced_read = j;
    // With the limit at 2, the first forcing of a read goes on and a second in a row for the same
    // read ends the replay. Forcing another read in between starts the count at 1 again.
    if (replay.forced_times >= replay_forces_per_read)
        port_fatal("replay: %s: the run cannot follow the log: its read %u (mode %016llX) was forced %u times and "
                   "the run never reached it (the port was in %016llX, level %u); was it recorded with another "
                   "save file, image or settings?",
                   replay.path.c_str(), static_cast<unsigned>(j + 1), static_cast<unsigned long long>(mode),
                   replay.forced_times, static_cast<unsigned long long>(port_mode), static_cast<unsigned>(levelno));
    // The mode after loop_done is the switch's own, cleared at each of its passes.
    loop_done = mode;
    fade_reset();
    replay.modes_forced++;
    port_log("replay: mode %016llX forced at the log's read %u (the port was in %016llX, level %u)\n",
             static_cast<unsigned long long>(mode), static_cast<unsigned>(j + 1),
             static_cast<unsigned long long>(port_mode), static_cast<unsigned>(levelno));
    // Read j + 1 has not been matched yet, only prepared: the next search starts at index j.
    replay.position = j - 1;
    return 1;
}

// The run has left the log for good: ends the replay naming the log's line
// of the read it could not reach.
[[noreturn]] void replay_lost(const char *what, uint32_t streak)
{
    // There has to be a next read, since its line is looked up without a check. Both callers make
    // sure that position + 1 is inside the log.
    const int64_t next = replay.position + 1;
    const ReplayRead *at = replay_read_at(next);
    port_fatal("replay: %s: line %u: the run cannot follow the log: %u %s (the run in mode %016llX frame %u, the "
               "log's read %u in mode %016llX frame %u)",
               replay.path.c_str(), replay.read_lines.rows[next], streak, what,
               static_cast<unsigned long long>(game_mode), levelFrameCount, static_cast<unsigned>(next + 1),
               static_cast<unsigned long long>(at->mode), at->frame);
}

// The n-th of the window's rows that match, else the last that does; null
// when none does.
template <typename Row, typename Match>
const Row *replay_window_row(const Row *rows, uint32_t first, uint32_t end, uint32_t n, Match match)
{
    // Keeps the latest match as it goes, which becomes the answer when there are too few. With
    // three matching rows, n = 1 gives the second and n = 5 the third, so a function that asks
    // more often than in the recording keeps getting its last value.
    const Row *found = nullptr;
    uint32_t seen = 0;
    for (uint32_t i = first; i < end; i++) {
        if (!match(rows[i]))
            continue;
        found = &rows[i];
        if (seen++ == n)
            break;
    }
    return found;
}

// The calls so far of a (kind, function) in a call table, counting this one;
// the count before it in *before.
uint32_t replay_count_call(ReplayCall *table, int *count, int size, int32_t kind, int32_t function)
{
    for (int i = 0; i < *count; i++) {
        if (table[i].kind == kind && table[i].function == function)
            return table[i].calls++;
    }
    if (*count < size)
        table[(*count)++] = ReplayCall{kind, function, 1};
    return 0;
}

// The key counts as listed when it occurs anywhere in PORT_REPLAY_FREE_FUNCS. A key that is part
// of a longer listed name is therefore free as well.
int replay_free_function(const char *key)
{
    if (!replay.free_funcs_read) {
        replay.free_funcs_read = 1;
        replay.free_funcs = getenv("PORT_REPLAY_FREE_FUNCS");
    }
    return replay.free_funcs && strstr(replay.free_funcs, key) != nullptr;
}

// Flag 0 selects the running retrace count, anything else the one that leaves out paused time,
// which the messages call the level timer.
uint32_t replay_live_counter(int32_t flag)
{
    return flag == 0 ? scheduler.retraceCount : scheduler.unpausedRetraceCount;
}

} // namespace

// ---- Loading ----

int compare_names(const char *a, const char *b)
{
    // The function table is sorted and searched with this one order, so a change here affects both
    // alike.
    return strcmp(a, b);
}

int replay_parse_switch(const char *line, uint32_t *read, uint64_t *mode)
{
    // Stricter than replay_scan_switch: the line may hold nothing after the mode. 0 is a blank
    // line, -1 a line of another form and 1 a switch.
    const char *p = line;
    if (replay_at_end(p))
        return 0;
    if (replay_scan_switch(&p, read, mode) != 2 || !replay_at_end(p))
        return -1;
    return 1;
}

void replay_load(const char *path)
{
    // The log comes first, because the companion files are checked against its number of reads and
    // their start tables are sized by it.
    replay_load_log(path);
    replay.path = path;
    replay.loaded = 1;
    replay_read_switches();

    // Keeps the slash, so "movies/a/log.csv" looks for its companions in "movies/a/". A path
    // without one gives an empty folder, which means the current directory.
    const char *slash = strrchr(path, '/');
    const std::string folder = slash ? std::string(path, static_cast<size_t>(slash - path + 1)) : std::string();
    const uint32_t reads = static_cast<uint32_t>(replay.reads.count);

    std::string name = folder + "counter_reads.csv";
    // A missing companion file is no error; its loaded flag stays 0 and the matching hook keeps
    // giving live values.
    if (FILE *file = replay_open(name)) {
        replay_build_functions();
        replay_load_rows(file, name, &replay.counters, &replay.counts_start, 1048576, replay_scan_counter);
        replay.counters_loaded = 1;
        port_log("replay: %u reads of the counts from %s\n", static_cast<unsigned>(replay.counters.count),
                 name.c_str());
    }
    name = folder + "audio_reads.csv";
    if (FILE *file = replay_open(name)) {
        replay_build_functions();
        replay_load_rows(file, name, &replay.audio, &replay.audio_start, 4096, replay_scan_audio);
        replay.audio_loaded = 1;
        port_log("replay: %u of the audio thread's answers from %s\n", static_cast<unsigned>(replay.audio.count),
                 name.c_str());
    }
    name = folder + "save_starts.csv";
    if (FILE *file = replay_open(name))
        port_log("replay: %u of the save thread's commands from %s\n", replay_load_saves(file, name), name.c_str());
    name = folder + "switches.csv";
    if (FILE *file = replay_open(name)) {
        char refusal[512];
        // The rows are checked in a function that reports and doesn't end the program, so that
        // replay_load_switch_file can share it. Here a refusal is final.
        if (replay_load_switches(file, name, refusal, sizeof refusal) < 0)
            port_fatal("%s", refusal);
        port_log("replay: %u of the game's mode switches from %s\n", static_cast<unsigned>(replay.switches.count),
                 name.c_str());
    }
    name = folder + "pad_sets.csv";
    if (FILE *file = replay_open(name)) {
        replay_load_rows(file, name, &replay.pad_sets, &replay.pad_set_start, 4096, replay_scan_pad_set,
                         "not a value a read sets (\"READ,KIND,VALUE\": kind 0 a level 0-59, 1 a 16-bit angle, "
                         "2-5 a finite float's bits)");
        replay.pad_sets_loaded = 1;
        port_log("replay: %u values the reads set from %s\n", static_cast<unsigned>(replay.pad_sets.count),
                 name.c_str());
    }
    name = folder + "clock_reads.csv";
    if (FILE *file = replay_open(name)) {
        replay_load_rows(file, name, &replay.clocks, &replay.clock_start, 4096, replay_scan_clock,
                         "not a clock read (\"READ,KIND,VALUE\": kind 0 a 32-bit count, 1 a 64-bit time, 2 and 3 "
                         "32-bit retrace counts, in hexadecimal)");
        replay.clocks_loaded = 1;
        port_log("replay: %u clock reads from %s\n", static_cast<unsigned>(replay.clocks.count), name.c_str());
    }
    name = folder + "checkpoints.csv";
    if (FILE *file = replay_open(name))
        port_log("replay: %u checkpoints from %s\n", replay_load_checkpoints(file, name), name.c_str());

    // Setting the variable, to whatever value, keeps the replay from turning this rounding on.
    if (!getenv("PORT_REPLAY_VR4300_ROUNDING"))
        engine_set_vr4300_rounding(1);
    port_log("replay: %u reads from %s\n", reads, path);
}

int replay_active(void)
{
    return replay.loaded;
}

// ---- Game and SDK hooks ----

void replay_pad_read(void)
{
    // Both flags are set before the search, so a read without a match is also handed over and
    // completed.
    replay.read_started = 1;
    replay.retrace_pending = 1;
    replay.run_reads++;
    const int64_t match = replay_search();
    replay_trace(match);
    if (game_mode != replay.last_mode && (match < 0 || port_log_level > 0))
        port_log("replay: mode %016llX at read %u: the log's read %d%s\n", static_cast<unsigned long long>(game_mode),
                 replay.run_reads, static_cast<int>(match + 1), match < 0 ? " (no match)" : "");
    replay.last_mode = game_mode;

    if (match < 0) {
        replay.unmatched++;
        if (replay_log_first(replay.unmatched)) {
            const ReplayRead *at = replay_read_at(replay.position);
            port_log("replay: read %u (mode %016llX frame %u): no match after the log's read %d (mode %016llX frame "
                     "%u)\n",
                     replay.run_reads, static_cast<unsigned long long>(game_mode), levelFrameCount,
                     static_cast<int>(replay.position + 1), static_cast<unsigned long long>(at->mode), at->frame);
        }
        // Once the log is used up, reads are expected to find nothing; they count here and not
        // towards the streak that ends the replay.
        if (replay.position + 1 >= static_cast<int64_t>(replay.reads.count))
            replay.exhausted_reads++;
        replay.resync = 1;
        // With no current read and empty windows, the pad is neutral and the counters, clocks and
        // audio answers are the port's own until a read matches again.
        replay.current = nullptr;
        replay.counter_first = replay.counter_end = 0;
        replay.audio_first = replay.audio_end = 0;
        replay.pad_set_first = replay.pad_set_end = 0;
        replay.clock_first = replay.clock_end = 0;
        // The present count as target lets replay_retrace_due complete this read at once, as the
        // log has no timing for it.
        replay.target = n64_vi_message_count();
        if (replay.position + 1 < static_cast<int64_t>(replay.reads.count) &&
            ++replay.unmatched_streak >= replay_lost_reads)
            replay_lost("reads in a row match none of the log's reads from this one on", replay.unmatched_streak);
        return;
    }
    replay.unmatched_streak = 0;

    // The search may land further on than the next read. Each read it jumps over is counted as
    // skipped, and the first one is noted as the place where the run left the log.
    const int skipped = match - replay.position - 1 > 0;
    if (skipped)
        replay_note_stray(replay.position + 1, "the log's read %u (mode %016llX frame %u) was passed over: the run "
                          "went on at its read %u",
                          static_cast<unsigned>(replay.position + 2),
                          static_cast<unsigned long long>(replay.reads.rows[replay.position + 1].mode),
                          replay.reads.rows[replay.position + 1].frame, static_cast<unsigned>(match + 1));
    replay.skipped += static_cast<uint32_t>(match - replay.position - 1);
    replay.matched++;
    replay.position = match;
    replay.current = &replay.reads.rows[match];
    replay_take_windows(match);
    replay_check_random(match, skipped);
    // Cleared only after replay_check_random has seen them.
    replay.reseed = 0;
    replay.resync = 0;
    if (!replay.dump_read) {
        replay.dump_read = 1;
        replay.dump_list = getenv("PORT_REPLAY_DUMP");
    }
    dump_if_listed(replay.dump_list, static_cast<uint32_t>(match + 1), DUMP_LIST_ANY_CHARACTER);
    replay_check_position(match);
    // Adds the log's interval to the count at which the last read completed. If that was 500 and
    // the log's counts go from 120 to 122, the target is 502. After skipped reads only the
    // interval just before the match counts. The first read has no predecessor and takes the log's
    // count as it stands.
    replay.target = match == 0 ? replay.reads.rows[0].retraces
                               : replay.completed_vi + (replay.reads.rows[match].retraces -
                                                        replay.reads.rows[match - 1].retraces);
    if (replay.run_reads % 10000 == 0 && port_log_level > 0)
        port_log("replay: read %u, the log's %d, mode %016llX\n", replay.run_reads, static_cast<int>(match + 1),
                 static_cast<unsigned long long>(game_mode));
}

int replay_pad_set(int k, int32_t *kind, uint32_t *value)
{
    // A caller can count k up from 0 until this answers 0. The test for a negative k comes before
    // the cast, which would turn it into a huge number.
    if (!replay.current || k < 0 || static_cast<uint64_t>(k) >= replay.pad_set_end - replay.pad_set_first)
        return 0;
    const ReplayPadSet &row = replay.pad_sets.rows[replay.pad_set_first + static_cast<uint32_t>(k)];
    *kind = row.kind;
    *value = row.value;
    return 1;
}

void replay_pad_values(uint16_t *buttons, int32_t *stick_x, int32_t *stick_y)
{
    // A pad word of 0x800005F6 gives buttons 0x8000, x 5 and y -10: the casts to int8_t keep the
    // low byte and its sign. Without a current read all three are 0.
    uint32_t pad = replay.current ? replay.current->pad : 0;
    *buttons = static_cast<uint16_t>(pad >> 16);
    *stick_x = static_cast<int8_t>(pad >> 8);
    *stick_y = static_cast<int8_t>(pad);
    // The read is over for replay_has_read, which goes back to searching the log.
    replay.read_started = 0;
}

int32_t replay_has_read(int32_t fallback)
{
    // fallback is the caller's own answer. It stands when there is nothing to follow: no log, the
    // gate switched off or, further down, a log that is used up.
    if (!replay.loaded || replay.nogate)
        return fallback;
    if (replay.read_started)
        return 1;
    if (replay_search() >= 0) {
        replay.no_read_streak = 0;
        return 1;
    }
    const int64_t count = static_cast<int64_t>(replay.reads.count);
    if (replay.position + 1 >= count)
        return fallback;
    ++replay.no_read_streak;
    int moved = 0;
    // After more than 60 calls without a match the position is moved by force. As long as the next
    // read is in the same mode it is passed over, one per call because the streak is not reset. At
    // the first read in another mode its checkpoint is restored, if there is one.
    if (replay.checkpoints.count > 0 && replay.no_read_streak > replay_stray_reads && replay.position + 2 < count) {
        const ReplayRead &next = replay.reads.rows[replay.position + 1];
        // Before the first match there is no mode to compare with, so the first read is passed
        // over as well.
        if (replay.position < 0 || next.mode == replay.reads.rows[replay.position].mode) {
            replay_note_stray(replay.position + 1, "the log's read %u (mode %016llX frame %u) was passed over: no "
                              "read of the run came for it",
                              static_cast<unsigned>(replay.position + 2), static_cast<unsigned long long>(next.mode),
                              next.frame);
            replay.position++;
            moved = 1;
        } else if (replay_restore(replay.position + 1)) {
            replay.no_read_streak = 0;
            moved = 1;
        }
    }
    // Nothing moved the run towards the log: without a checkpoint to go
    // back to, the game waits for a read that never comes.
    if (!moved && replay.no_read_streak >= replay_lost_reads)
        replay_lost("calls in a row find no read the log has next", replay.no_read_streak);
    // At most three messages per log position, unless the log level asks for more.
    if (replay.no_read_position != replay.position) {
        replay.no_read_position = replay.position;
        replay.no_read_prints = 0;
    }
    if (replay.no_read_prints < 3 || port_log_level >= 2) {
        replay.no_read_prints++;
        const ReplayRead *next = replay_read_at(replay.position + 1);
        port_log("replay: no read in mode %016llX frame %u (the log's next: mode %016llX frame %u)\n",
                 static_cast<unsigned long long>(game_mode), levelFrameCount,
                 static_cast<unsigned long long>(next->mode), next->frame);
    }
    return 0;
}

// Gives a game function the count it saw in the recording. A row holds both counts, so calls are
// numbered by function alone, whichever count they ask for. With no log loaded the live value is
// returned and the tap gets both counts.
uint32_t replay_read_counter(int32_t flag, const char *key)
{
    const uint32_t live = replay_live_counter(flag);
    if (!replay.loaded) {
        if (replay.tap && replay.tap->counter)
            replay.tap->counter(key, replay_live_counter(1), replay_live_counter(0));
        return live;
    }
    // Live values also serve after an unmatched read and for functions listed as free.
    if (!replay.counters_loaded || !replay.current || replay.free_counts || replay_free_function(key))
        return live;
    const int32_t function = replay_function_named(key);
    const uint32_t n = replay_count_call(replay.counter_calls, &replay.counter_call_count, replay_counter_calls, 0,
                                         function);
    const ReplayCounterRow *row =
        replay_window_row(replay.counters.rows, replay.counter_first, replay.counter_end, n,
                          [function](const ReplayCounterRow &r) { return r.function == function; });
    if (row)
        return flag == 1 ? row->level_timer : row->retraces;
    replay.counter_misses++;
    if (replay_log_first(replay.counter_misses))
        port_log("replay: the log's read %d: %s reads the %s, which the log's frame doesn't\n",
                 static_cast<int>(replay.position + 1), key, flag == 1 ? "level timer" : "retrace count");
    return live;
}

// Hands out the current read's clock values of one kind in recorded order, each once. Unlike the
// counters, the last value is not repeated when they run out: the live clock is used and the miss
// counted.
uint64_t replay_read_clock(int32_t kind, uint64_t live)
{
    if (!replay.loaded) {
        if (replay.tap && replay.tap->clock)
            replay.tap->clock(kind, live);
        return live;
    }
    if (!replay.clocks_loaded || !replay.current || kind < 0 || kind >= REPLAY_CLOCK_KINDS)
        return live;
    uint32_t seen = 0;
    for (uint32_t at = replay.clock_first; at < replay.clock_end; at++) {
        const ReplayClockRow &row = replay.clocks.rows[at];
        // seen numbers the rows of this kind within the window. With two values taken already, the
        // first two matching rows are passed and the third is returned.
        if (row.kind == kind && seen++ == replay.clock_taken[kind]) {
            replay.clock_taken[kind]++;
            return row.value;
        }
    }
    // A recording ends within its last read: what that read went on to
    // read is not missing.
    if (replay.position + 1 >= static_cast<int64_t>(replay.reads.count))
        return live;
    replay.clock_misses++;
    if (replay_log_first(replay.clock_misses))
        port_log("replay: the log's read %d: the game reads the %s, which the log's read doesn't have next\n",
                 static_cast<int>(replay.position + 1), replay_clock_names[kind]);
    return live;
}

// Replaces the port's answer to an audio question with the recorded one, found by kind, function
// and the call's number within the read. Once the recorded answers run out, the last is repeated;
// value comes back when there is none.
int32_t replay_audio_answer(int32_t kind, int32_t value, const char *key)
{
    if (!replay.loaded) {
        if (replay.tap && replay.tap->audio)
            replay.tap->audio(kind, key, value);
        return value;
    }
    if (!replay.audio_loaded || !replay.current || replay.free_audio)
        return value;
    const int32_t function = replay_function_named(key);
    const uint32_t n =
        replay_count_call(replay.audio_calls, &replay.audio_call_count, replay_audio_calls, kind, function);
    const ReplayAudioRow *row =
        replay_window_row(replay.audio.rows, replay.audio_first, replay.audio_end, n,
                          [kind, function](const ReplayAudioRow &r) { return r.kind == kind && r.function == function; });
    if (row) {
        if (row->value != value && port_log_level >= 2)
            port_log("replay: the log's read %d: %s's %s is %d, the port's %d\n", static_cast<int>(replay.position + 1),
                     key, kind == 1 ? "lastTicks" : "player state", row->value, value);
        return row->value;
    }
    replay.audio_misses++;
    if (replay_log_first(replay.audio_misses))
        port_log("replay: the log's read %d: %s asks for the %s, which the log's frame doesn't\n",
                 static_cast<int>(replay.position + 1), key, kind == 1 ? "sequence's lastTicks" : "player's state");
    return value;
}

void replay_mode_switch(void)
{
    // loop_done holds the mode the game asks to switch to, 0 when it asks for none.
    const uint64_t request = loop_done;
    if (!replay.loaded) {
        if (request != 0 && replay.tap && replay.tap->mode_switch)
            replay.tap->mode_switch(request);
        return;
    }
    // The note marks where the level's time starts, in unpaused retraces, for the message below.
    if (request == replay_mode_level_start || request == replay_mode_enter_level)
        replay.level_timer_note = scheduler.unpausedRetraceCount;
    if (game_mode == replay_mode_level && request != replay_mode_level) {
        // At 60 retraces a second, 754 retraces print as 12.5 s: 754 / 60 is 12, and the remaining
        // 34 divided by 6 gives 5 tenths.
        uint32_t retraces = scheduler.unpausedRetraceCount - replay.level_timer_note;
        port_log("replay: level %u ends at the log's read %d: %u frames, %u retraces, time %u.%u s\n",
                 static_cast<unsigned>(levelno), static_cast<int>(replay.position + 1), levelFrameCount, retraces,
                 retraces / 60, retraces % 60 / 6);
    }
    // Without checkpoints there is no state to go back to, so the port's own switches stand.
    if (replay.position < 0 || replay.switches.count == 0 || replay.checkpoints.count == 0)
        return;
    // position + 1 is the number of the last matched read. Switches recorded after earlier reads
    // are passed; one recorded right after this read is still to come.
    while (replay.next_switch < replay.switches.count &&
           replay.switches.rows[replay.next_switch].read <= static_cast<uint64_t>(replay.position))
        replay.next_switch++;
    if (replay.next_switch >= replay.switches.count || request == 0)
        return;
    const ReplaySwitch &next = replay.switches.rows[replay.next_switch];
    // No read of the log follows: nothing tells the movie's mode apart.
    if (next.read >= replay.reads.count)
        return;
    // The port and the movie agree, so the switch is used up and the game goes on undisturbed.
    if (request == next.mode) {
        replay.next_switch++;
        return;
    }
    port_log("replay: the port would switch to %016llX, the movie to %016llX; ", static_cast<unsigned long long>(request),
             static_cast<unsigned long long>(next.mode));
    // A switch after read 0 has no read before it: the look starts at index 1.
    const int64_t count = static_cast<int64_t>(replay.reads.count);
    // The reads lag the switch, so the change of mode is looked for at up to three places. For a
    // switch after read 10, index 10 is compared with 9, then 11 with 10 and 12 with 11.
    const int64_t r = next.read;
    for (int64_t j = std::max<int64_t>(r, 1); j <= r + 2 && j < count; j++) {
        if (replay.reads.rows[j].mode != replay.reads.rows[j - 1].mode) {
            replay_restore(j);
            return;
        }
    }
    replay.next_switch++;
    // The log shows no change of mode nearby, so just the requested mode is replaced and the rest
    // of the game's state is kept.
    loop_done = next.mode;
    port_log("(no change at the reads)\n");
}

// Decides whether the save thread may start its command now: 1 lets it go, 0 means ask again. A
// command waits for a pending pad read and, unless game_waits is set, for the log position at
// which the movie started it.
int32_t replay_save_gate(int32_t game_waits)
{
    if (!replay.loaded) {
        if (replay.tap && replay.tap->save_start && !replay.save_counted) {
            replay.save_counted = 1;
            replay.tap->save_start();
        }
        replay.save_counted = 0;
        return 1;
    }
    if (replay.nogate || replay.save_starts.count == 0)
        return 1;
    // Runs once per command, however often the gate is polled. A command beyond the recorded ones
    // has no movie read and is not held for a position.
    if (!replay.save_counted) {
        replay.save_counted = 1;
        replay.save_command++;
        replay.save_hold = 0;
        uint32_t movie = replay.save_command <= replay.save_starts.count
                             ? replay.save_starts.rows[replay.save_command - 1]
                             : 0;
        if (port_log_level >= 2 || getenv("PORT_REPLAY_SAVES"))
            port_log("replay: save command %u at the log's read %d (sync %d), the movie's after read %u\n",
                     replay.save_command, static_cast<int>(replay.position + 1), !replay.resync, movie);
    }
    // The pad read in progress is completed first, by replay_retrace_due.
    if (replay.retrace_pending)
        return 0;
    if (thread_is_waiting_on(controller_si_queue())) {
        if (++replay.save_pad_waits <= replay_first_logs || port_log_level > 0)
            port_log("replay: the save thread's command %u waits for the game's pad read (the log's read %d)\n",
                     replay.save_command, static_cast<int>(replay.position + 1));
        return 0;
    }
    if (!game_waits && replay.save_command <= replay.save_starts.count) {
        const uint32_t movie = replay.save_starts.rows[replay.save_command - 1];
        // If the movie's command came after read 50, the gate stays shut while the last match is
        // read 49 or earlier and opens at read 50. It also opens when the log has no reads left.
        if (replay.position + 1 < static_cast<int64_t>(movie) &&
            replay.position + 1 < static_cast<int64_t>(replay.reads.count)) {
            // Each new log position starts the hold afresh, so a command is let go early only when
            // the run stands still, not just because it has waited long.
            if (replay.save_hold_position != replay.position) {
                replay.save_hold_position = replay.position;
                replay.save_hold = 0;
            }
            if (++replay.save_hold <= replay_save_hold_calls)
                return 0;
            replay.saves_let_go++;
            if (replay_log_first(replay.saves_let_go) || port_log_level > 0)
                port_log("replay: the save thread's command %u goes on at the log's read %d, the movie's took it "
                         "after read %u\n",
                         replay.save_command, static_cast<int>(replay.position + 1), movie);
        }
    }
    // The next call belongs to a new command.
    replay.save_counted = 0;
    return 1;
}

void n64_wait_until(int32_t (*gate)(int32_t), int32_t argument)
{
    // Asks the gate before sleeping, so an open gate costs no delay, and then again after each
    // sleep. There is no limit here: the gate itself has to open at some point.
    SiWait wait = {};
    while (!gate(argument))
        n64_sleep_counts(&wait, replay_gate_counts);
}

void replay_note_reseed(void)
{
    replay.reseed = 1;
}

// ---- Main loop hooks ----

int replay_retrace_due(void)
{
    // Called to see whether the pending pad read may complete. Answers 1 once per read, when the
    // retrace count has reached the target, and then posts the SI event.
    if (!replay.retrace_pending)
        return 0;
    const uint32_t vi = n64_vi_message_count();
    if (!replay.nogate && !replay.free_retraces && vi < replay.target)
        return 0;
    replay.retrace_pending = 0;
    // The actual count, not the target, becomes the base for the next read, so a read that
    // completes late delays the following ones by as much.
    replay.completed_vi = vi;
    replay.next_known = 0;
    if (replay.current && replay.position + 1 < static_cast<int64_t>(replay.reads.count)) {
        // The target replay_pad_read will compute if the next read follows directly in the log. It
        // limits the retraces until that read starts.
        replay.next_target = vi + (replay.reads.rows[replay.position + 1].retraces - replay.current->retraces);
        replay.next_known = 1;
    }
    n64_post_si_event();
    return 1;
}

// Whether one more retrace still fits the log. With a read completed at 502 and the log's next one
// 2 retraces later, retraces may come at 502 and 503; at 504 they are held until that read has
// started.
int replay_may_retrace(void)
{
    if (replay.nogate || replay.free_retraces)
        return 1;
    const uint32_t vi = n64_vi_message_count();
    if (replay.retrace_pending)
        return vi < replay.target;
    if (replay.next_known)
        return vi < replay.next_target;
    // The log says nothing about what comes next, after an unmatched read or at its end, so
    // retraces run freely.
    return 1;
}

// Records a retrace that is given although replay_may_retrace would hold it.
void replay_give_retrace(void)
{
    if (replay.given_position != replay.position) {
        replay.given_position = replay.position;
        replay.given_in_row = 0;
    }
    // Equality, not at least, so the thread dump appears once for each position the run is stuck
    // at.
    if (++replay.given_in_row == replay_given_report) {
        port_log("replay: 50 retraces given at the log's read %d; threads (save thread %s):\n",
                 static_cast<int>(replay.position + 1), replay.save_counted ? "held" : "not held");
        thread_dump();
    }
    replay.given++;
    if (replay.given <= 10 || port_log_level > 0) {
        const int pending = replay.retrace_pending;
        // Names the read being waited for: the one in progress while it is pending, else the one
        // after it.
        port_log("replay: read %u (the log's %d) waits for a retrace the log doesn't have\n",
                 replay.run_reads + (pending ? 0 : 1), static_cast<int>(replay.position + 1 + (pending ? 0 : 1)));
    }
}

int replay_finished(void)
{
    if (!replay.loaded)
        return 0;
    // Noted once, when the log's last read has been matched or passed over. The end is then
    // counted in the run's own reads, which go on after the log.
    if (!replay.finish_noted && replay.position + 1 == static_cast<int64_t>(replay.reads.count)) {
        replay.finish_noted = 1;
        replay.finish_read = replay.run_reads;
    }
    return replay.finish_noted && replay.run_reads >= replay.finish_read + replay_finish_reads;
}

void replay_summary(void)
{
    if (!replay.loaded)
        return;
    port_log("replay: %u reads, %d of the log's %u matched (%u skipped), %u without a match, %u retraces given "
             "anyway, %u random states set, the player elsewhere at %u, %u reads of the counts, %u audio answers and "
             "%u clock reads the log doesn't have, %u save commands let go early, %u modes forced\n",
             replay.run_reads, static_cast<int>(replay.matched), static_cast<unsigned>(replay.reads.count),
             replay.skipped, replay.unmatched, replay.given, replay.random_set, replay.player_elsewhere,
             replay.counter_misses, replay.audio_misses, replay.clock_misses, replay.saves_let_go,
             replay.modes_forced);
    port_log("replay: the random state not the log's at %u matched reads\n", replay.random_mismatches);
    // Comes after the counts because port_fatal does not return. A run that strayed ends with an
    // error even if it found its way back to the log.
    if (replay.stray_line != 0)
        port_fatal("replay: %s: line %u: the run cannot follow the log: %s", replay.path.c_str(), replay.stray_line,
                   replay.stray.c_str());
}

// ---- Test tooling ----

void replay_set_tap(const ReplayTap *tap)
{
    // Keeps only the pointer, so the tap must outlive its use. Null turns the reports off, and
    // replay_reset clears it as well.
    replay.tap = tap;
}

void replay_tap_read_start(void)
{
    // The taps are quiet while a log is loaded, so a replay is not itself reported as a new
    // recording. Each callback is optional.
    if (!replay.loaded && replay.tap && replay.tap->read_start)
        replay.tap->read_start();
}

void replay_tap_read_pad(uint16_t buttons, int8_t stick_x, int8_t stick_y)
{
    if (!replay.loaded && replay.tap && replay.tap->read_pad)
        replay.tap->read_pad(buttons, stick_x, stick_y);
}

void replay_tap_pad_set(int32_t kind, uint32_t value)
{
    if (!replay.loaded && replay.tap && replay.tap->pad_set)
        replay.tap->pad_set(kind, value);
}

void replay_tap_script_pad(uint16_t *buttons, int8_t *stick_x, int8_t *stick_y)
{
    // Passes pointers, so the tap may change the buttons and the stick and not just look at them.
    if (!replay.loaded && replay.tap && replay.tap->script_pad)
        replay.tap->script_pad(buttons, stick_x, stick_y);
}

void replay_reset(void)
{
    // The blobs are reachable only through the checkpoint rows, so they go before the table does.
    for (size_t i = 0; i < replay.checkpoints.count; i++)
        free(replay.checkpoints.rows[i].blob);
    replay_table_free(&replay.reads);
    replay_table_free(&replay.read_lines);
    replay_table_free(&replay.switch_lines);
    replay_table_free(&replay.pad_sets);
    replay_table_free(&replay.pad_set_start);
    replay_table_free(&replay.clocks);
    replay_table_free(&replay.clock_start);
    replay_table_free(&replay.counters);
    replay_table_free(&replay.counts_start);
    replay_table_free(&replay.audio);
    replay_table_free(&replay.audio_start);
    replay_table_free(&replay.save_starts);
    replay_table_free(&replay.switches);
    replay_table_free(&replay.checkpoints);
    replay_table_free(&replay.functions);
    replay_table_free(&replay.sorted_names);
    replay_table_free(&replay.name_text);
    // Comes after the frees, as it drops the remaining pointers. It also puts the positions back
    // to -1, clears the tap and forgets the settings read during the run, so the next replay reads
    // the environment anew.
    replay = Replay{};
}

int replay_load_switch_file(const char *path, char *message, size_t size)
{
    // Checks against the log that is loaded at the time. With none loaded, the only switches
    // accepted are those after read 0 with a known mode. Accepted rows stay in the replay's
    // tables, those before a refused line included, until replay_reset.
    FILE *file = replay_open(path);
    if (!file)
        return replay_refuse(message, size, "can't open %s", path);
    return replay_load_switches(file, path, message, size);
}
