// Compressed MIDI sequences: the sequence table, and a reader that walks a
// sequence image's 16 tracks in time order, undoing the image's byte codes
// (0xFE escapes and back-references) and following its loop marks.
// Sequence images are outside data: every read is checked against the
// image's length, and a track that reads outside it ends.
#pragma once

#include <cstdint>

constexpr int32_t AL_SEQ_TRACKS = 16;
constexpr int32_t AL_SEQ_HEADER = 68;  // 16 track offsets and the division

// The table as read (native values): revision, count, then count entries.
struct AudioSeqEntry {
    int32_t offset;
    int32_t length;
};
struct AudioSeqFile {
    int16_t revision;
    int16_t count;
    AudioSeqEntry entries[1];  // count of them
};

// Positions are byte offsets into the image.
struct CompressedSeq {
    uint8_t *image;
    int32_t length;
    uint32_t valid_tracks;
    float qn_per_tick;
    uint32_t last_ticks;
    uint32_t last_delta;
    uint32_t delta_flag;
    int32_t position[AL_SEQ_TRACKS];
    int32_t backref[AL_SEQ_TRACKS];
    uint8_t backref_left[AL_SEQ_TRACKS];
    uint8_t last_status[AL_SEQ_TRACKS];
    uint32_t ticks_to_next[AL_SEQ_TRACKS];
};

struct SeqMarker {
    uint32_t valid_tracks;
    uint32_t last_ticks;
    uint32_t last_delta;
    int32_t position[AL_SEQ_TRACKS];
    int32_t backref[AL_SEQ_TRACKS];
    uint8_t backref_left[AL_SEQ_TRACKS];
    uint8_t last_status[AL_SEQ_TRACKS];
    uint32_t ticks_to_next[AL_SEQ_TRACKS];
};

enum SeqEventType : int16_t {
    AL_SEQ_NONE = 0,
    AL_SEQ_MIDI = 1,
    AL_SEQ_TEMPO = 3,
    AL_SEQ_END = 4,
    AL_SEQ_TRACK_END = 18,
    AL_SEQ_LOOP_START = 19,
    AL_SEQ_LOOP_END = 20,
};

struct SeqEvent {
    int16_t type;
    uint32_t ticks;      // since the event before
    uint8_t status;      // MIDI status, or 0xFF for a tempo
    uint8_t byte1;       // MIDI data, or 0x51 for a tempo
    uint8_t byte2;
    uint32_t duration;   // a note-on's length in ticks
    uint32_t tempo;      // microseconds per quarter note
};

// Adds base to every entry's offset (none when count is 0 or less).
void alSeqFileNew(AudioSeqFile *file, int32_t base);

// Starts seq at image (length bytes, the header already native). Track
// offsets outside the image leave their track out; division 0 gives no
// tracks.
void alCSeqNew(CompressedSeq *seq, uint8_t *image, int32_t length);

// The next event in time order; AL_SEQ_NONE for a meta event of no
// interest, AL_SEQ_END once the last track has ended.
void alCSeqNextEvent(CompressedSeq *seq, SeqEvent *event);

// The ticks to the next event; false without tracks.
bool __alCSeqNextDelta(CompressedSeq *seq, uint32_t *ticks);

float alCSeqTicksToSec(const CompressedSeq *seq, int32_t ticks, uint32_t tempo);
uint32_t alCSeqSecToTicks(const CompressedSeq *seq, float seconds, uint32_t tempo);
uint32_t alCSeqGetTicks(const CompressedSeq *seq);

// Saves or restores a place (the delta flag is not part of it).
void alCSeqGetLoc(const CompressedSeq *seq, SeqMarker *marker);
void alCSeqSetLoc(CompressedSeq *seq, const SeqMarker *marker);

// The place before the first event at or past ticks (or the end), found
// on a copy of seq. Loop counts written into the image on the way are put
// back.
void alCSeqNewMarker(const CompressedSeq *seq, SeqMarker *marker, uint32_t ticks);
