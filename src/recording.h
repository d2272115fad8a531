// Demo input: the attract demos and end sequences played from the demo
// file, the player's run recorded run-length coded and played back as the
// action replay. read_controller takes its pad from here during playback.
#pragma once

#include <cstdint>

// One entry (5 bytes, as in the file): buttons big-endian, repeat count
// (played count + 1 frames), stick x, stick y.
struct DemoEntry {
    uint8_t buttons[2];
    uint8_t count;
    int8_t stickX;
    int8_t stickY;
};
static_assert(sizeof(DemoEntry) == 5, "a DemoEntry is 5 bytes");

constexpr int DEMO_ENTRIES = 1024;
// A sequence of the demo file: header (12 bytes), entries, block size, block.
constexpr uint32_t DEMO_SEQUENCE_HEAD = 12;
constexpr uint32_t DEMO_BLOCK_SIZE_AT = DEMO_SEQUENCE_HEAD + DEMO_ENTRIES * 5;
constexpr uint32_t DEMO_BLOCK_AT = DEMO_BLOCK_SIZE_AT + 2;
// The demo file in ROM (one gzip member).
constexpr uint32_t DEMO_FILE_ROM = 0x6A9F10;
constexpr uint32_t DEMO_FILE_ROM_BYTES = 13536;

struct DemoRecording {
    DemoEntry entries[DEMO_ENTRIES];
    int32_t written;      // 0..1024
    uint16_t buttons;     // the values held
    int8_t stickX, stickY;
    int32_t held;         // frames held beyond the first (0..255)
    uint8_t firstFrame;
};
extern DemoRecording demoRecording;

struct DemoPlayback {
    const DemoEntry *entries;
    int32_t count;        // the entry count (the last index played)
    int32_t position;
    int32_t framesLeft;
    int32_t kind;         // the demo's vehicle kind
    int32_t opening;      // the sequence's opening length in frames
    const uint8_t *block; // the vehicle block
    int32_t blockSize;
    uint8_t blockPending;
    uint8_t running;      // a demo-file sequence was loaded and its level not set up yet
};
extern DemoPlayback demoPlayback;
// The running demonstration's index (0 when none).
extern int32_t demoIndex;

// Loads the demo file at the pool cursor and takes sequence n; its level
// goes to *level. A sequence that fails a check is refused with a warning
// and its playback is over at once.
void load_demo_sequence(int32_t n, int32_t *level);
// Places the demo's vehicle from the vehicle block (level set-up).
void setup_demo_digger();
// Whether a loaded demo sequence drives the level being set up (until
// setup_demo_digger has applied it).
int32_t demo_running();

void start_recording();
void record_demo_input(uint16_t buttons, int8_t stick_x, int8_t stick_y);
void start_recorded_playback();
// One frame of playback into demoPad; 0 once the playback is over (then the
// mode's ending runs: a fade, or a pause while a window is up).
int32_t play_demo_input();

// Tests: nothing loaded or recorded.
void recording_reset();
