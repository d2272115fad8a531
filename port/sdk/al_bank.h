// Bank files: the checked conversion of an N64 bank file (banks,
// instruments, sounds, wave tables) into native records with host pointers.
// Envelopes, key maps, loops and books stay in the file image (already in
// native order) and are used in place.
#pragma once

#include <cstdint>

struct AudioEnvelope {
    int32_t attack_time;  // microseconds
    int32_t decay_time;
    int32_t release_time;
    uint8_t attack_volume;
    uint8_t decay_volume;
};

struct AudioKeyMap {
    uint8_t velocity_min, velocity_max;
    uint8_t key_min, key_max;
    uint8_t key_base;
    int8_t detune;
};

struct AudioRawLoop {
    int32_t start, end, count;  // count -1: forever
};

struct AudioAdpcmLoop {
    int32_t start, end, count;
    int16_t state[16];
};

// Followed by order x predictors x 8 s16 coefficients.
struct AudioAdpcmBook {
    int32_t order;
    int32_t predictors;
};

enum : uint8_t {
    AL_ADPCM_WAVE = 0,
    AL_RAW16_WAVE = 1,
};

struct AudioWaveTable {
    int32_t base;    // ROM address of the samples
    int32_t length;  // bytes
    uint8_t type;
    uint8_t flags;
    void *loop;  // AudioRawLoop or AudioAdpcmLoop by type; null = none
    AudioAdpcmBook *book;
};

struct AudioSound {
    AudioEnvelope *envelope;
    AudioKeyMap *key_map;
    AudioWaveTable *wave_table;
    uint8_t sample_pan;
    uint8_t sample_volume;
    uint8_t flags;
};

struct AudioInstrument {
    uint8_t volume;
    int8_t pan;
    uint8_t priority;
    uint8_t flags;
    uint8_t tremolo_type, tremolo_rate, tremolo_depth, tremolo_delay;
    uint8_t vibrato_type, vibrato_rate, vibrato_depth, vibrato_delay;
    int16_t bend_range;
    int16_t sound_count;
    AudioSound **sounds;
};

struct AudioBank {
    int16_t instrument_count;
    uint8_t flags;
    uint8_t pad;
    int32_t sample_rate;
    AudioInstrument *percussion;
    AudioInstrument **instruments;  // null entries for offsets of 0
};

struct AudioBankFile {
    int16_t revision;
    int16_t bank_count;
    AudioBank **banks;
};

// Bytes of the record pool and the most files registered.
constexpr int32_t AL_BANK_RECORD_BYTES = 0x18040;
constexpr int32_t AL_BANK_FILES = 4;

// Checks and converts the bank file image of size bytes; sample_address is
// the ROM address of its sample data; name ("music", "effects") tells the
// file in fatal lines. A file without the 'B1' revision is not registered;
// any malformed record is fatal, naming the file and the record's offset.
void alBnkfNew(uint8_t *image, int32_t sample_address, int32_t size, const char *name);

// Bank n of a file alBnkfNew took; fatal for any other file or bank.
AudioBank *audio_bank_get(const uint8_t *image, int32_t n);

// The coefficients that follow a book's header.
const int16_t *al_book_coefficients(const AudioAdpcmBook *book);

// Tests: forgets every file and empties the pool.
void al_bank_reset();
