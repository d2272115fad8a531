/*
 * Walks a compressed sequence image track by track and hands out its events in time order.
 * alCSeqNew finds the tracks and reads the first delta of each; alCSeqNextEvent then picks the
 * track due first, decodes one event through TrackReader and reads the delta behind it.
 * ticks_to_next holds each track's wait, and the time of the event just given is taken off later,
 * by whichever of alCSeqNextEvent and __alCSeqNextDelta runs next. Loop ends write their counts
 * into the image, so it must be writable, and alCSeqNewMarker walks a copy.
 */
#include "port/sdk/al_cseq.h"

#include <cstring>
#include <vector>

namespace {

constexpr uint8_t kCode = 0xFE;
constexpr uint8_t kMeta = 0xFF;
constexpr uint8_t kMetaTempo = 0x51;
constexpr uint8_t kMetaTrackEnd = 0x2F;
constexpr uint8_t kMetaLoopStart = 0x2E;
constexpr uint8_t kMetaLoopEnd = 0x2D;
constexpr int32_t kLoopEndBytes = 6;  // initial count, current count, distance
constexpr int32_t kDeltaBytes = 5;    // the most a 32-bit delta takes
constexpr int32_t kMarkerWalkEvents = 1 << 20;

// A track's reader: every byte read is checked; the first failure marks
// the read bad and the event's track ends.
struct TrackReader {
    CompressedSeq *seq;
    int32_t track;
    bool bad;

    // Gives one decoded byte. A pending back-reference is used up first, and its bytes are taken
    // raw, so a 0xFE among them is plain data. Otherwise the byte at position counts: 0xFE 0xFE
    // stands for one 0xFE, and 0xFE before another byte starts a four-byte back-reference.
    uint8_t byte()
    {
        CompressedSeq *s = seq;
        int32_t t = track;
        if (bad)
            return 0;
        if (s->backref_left[t] > 0) {
            // The place can also come from a marker through alCSeqSetLoc, so it is checked here as
            // well as where the code is read.
            if (s->backref[t] < 0 || s->backref[t] >= s->length)
                return fail();
            s->backref_left[t]--;
            return s->image[s->backref[t]++];
        }
        int32_t p = s->position[t];
        if (p < 0 || p >= s->length)
            return fail();
        uint8_t b = s->image[p];
        if (b != kCode) {
            s->position[t] = p + 1;
            return b;
        }
        if (p + 1 >= s->length)
            return fail();
        if (s->image[p + 1] == kCode) {
            s->position[t] = p + 2;
            return kCode;
        }
        if (int64_t(p) + 4 > s->length)
            return fail();
        // The distance is big-endian and counts back from the 0xFE itself: at p = 100, the bytes
        // FE 00 10 08 copy 8 bytes from 84 on, and position moves to 104.
        int32_t back = s->image[p + 1] << 8 | s->image[p + 2];
        int32_t start = p - back;
        uint8_t count = s->image[p + 3];
        s->position[t] = p + 4;
        if (start < 0 || int64_t(start) + count > s->length)
            return fail();
        s->backref[t] = start;
        s->backref_left[t] = count;
        // Gives the first byte of the run or, for a count of 0, the byte after the code.
        return byte();
    }

    // Reads seven bits a byte, high bits first, while the top bit is set: 0x81 0x48 gives 128 + 72
    // = 200. A failed read yields 0, which ends the loop, so the caller must look at bad.
    uint32_t delta()
    {
        uint32_t value = 0;
        for (int32_t i = 0; i < kDeltaBytes; i++) {
            uint8_t b = byte();
            value = value << 7 | (b & 0x7F);
            if (!(b & 0x80))
                return value;
        }
        return value;
    }

    uint8_t fail()
    {
        bad = true;
        return 0;
    }
};

// Takes the last event's ticks off the valid tracks, once per event: clearing delta_flag keeps
// __alCSeqNextDelta and a following alCSeqNextEvent from taking them twice.
void take_delta(CompressedSeq *seq)
{
    if (!seq->delta_flag)
        return;
    for (int32_t t = 0; t < AL_SEQ_TRACKS; t++)
        if (seq->valid_tracks & (1u << t))
            seq->ticks_to_next[t] -= seq->last_delta;
    seq->delta_flag = 0;
}

// The valid track due first (the lowest among equals), or -1.
int32_t first_track(const CompressedSeq *seq)
{
    int32_t best = -1;
    for (int32_t t = 0; t < AL_SEQ_TRACKS; t++)
        if ((seq->valid_tracks & (1u << t)) && (best < 0 || seq->ticks_to_next[t] < seq->ticks_to_next[best]))
            best = t;
    return best;
}

// A loop end read at the track's position: counts down in the image and
// jumps back, or reloads the count after the last pass. False when the
// bytes or the jump lie outside the image.
bool loop_end(CompressedSeq *seq, int32_t t)
{
    int32_t p = seq->position[t];
    if (p < 0 || int64_t(p) + kLoopEndBytes > seq->length)
        return false;
    // These six bytes are used straight from the image, without the 0xFE codes.
    uint8_t *at = seq->image + p;
    uint8_t count = at[1];
    // With both counts at 2, the first two arrivals leave 1 and 0 and jump; the third finds 0,
    // puts 2 back for the next time round and goes on past the six bytes.
    if (count == 0) {
        at[1] = at[0];
        seq->position[t] = p + kLoopEndBytes;
        return true;
    }
    // 0xFF is not counted down, so such a loop goes on for ever.
    if (count != 0xFF)
        at[1] = uint8_t(count - 1);
    uint32_t distance = uint32_t(at[2]) << 24 | uint32_t(at[3]) << 16 | uint32_t(at[4]) << 8 | at[5];
    // Counted from the end of the six bytes: p = 100 and distance 32 give 74. The caller reads a
    // delta there next.
    int64_t target = int64_t(p) + kLoopEndBytes - distance;
    if (target < 0 || target >= seq->length)
        return false;
    seq->position[t] = int32_t(target);
    return true;
}

void end_track(CompressedSeq *seq, int32_t t, SeqEvent *event)
{
    seq->valid_tracks &= ~(1u << t);
    event->type = seq->valid_tracks ? AL_SEQ_TRACK_END : AL_SEQ_END;
}

} // namespace

void alSeqFileNew(AudioSeqFile *file, int32_t base)
{
    int32_t count = file->count & 0x7FFF;
    if (file->count <= 0)
        return;
    for (int32_t i = 0; i < count; i++)
        file->entries[i].offset = int32_t(uint32_t(file->entries[i].offset) + uint32_t(base));
}

void alCSeqNew(CompressedSeq *seq, uint8_t *image, int32_t length)
{
    std::memset(seq, 0, sizeof *seq);
    seq->image = image;
    seq->length = length;
    // last_delta is 0 here, so the first take_delta changes no wait.
    seq->delta_flag = 1;
    if (length < AL_SEQ_HEADER)
        return;
    uint32_t header[AL_SEQ_TRACKS + 1];
    std::memcpy(header, image, sizeof header);
    uint32_t division = header[AL_SEQ_TRACKS];
    if (division == 0)
        return;
    seq->qn_per_tick = 1.0f / float(division);
    for (int32_t t = 0; t < AL_SEQ_TRACKS; t++) {
        seq->backref[t] = -1;
        // An offset of 0 leaves the track out too.
        if (header[t] == 0 || header[t] >= uint32_t(length))
            continue;
        seq->valid_tracks |= 1u << t;
        seq->position[t] = int32_t(header[t]);
        TrackReader r{seq, t, false};
        seq->ticks_to_next[t] = r.delta();
        if (r.bad)
            seq->valid_tracks &= ~(1u << t);
    }
}

// Does not move the sequence on: called again before the next event, it gives the same ticks.
bool __alCSeqNextDelta(CompressedSeq *seq, uint32_t *ticks)
{
    take_delta(seq);
    int32_t t = first_track(seq);
    if (t < 0)
        return false;
    *ticks = seq->ticks_to_next[t];
    return true;
}

void alCSeqNextEvent(CompressedSeq *seq, SeqEvent *event)
{
    *event = SeqEvent{};
    take_delta(seq);
    int32_t t = first_track(seq);
    if (t < 0) {
        event->type = AL_SEQ_END;
        return;
    }
    uint32_t ticks = seq->ticks_to_next[t];
    event->ticks = ticks;
    seq->last_ticks += ticks;
    seq->last_delta = ticks;
    seq->delta_flag = 1;

    TrackReader r{seq, t, false};
    uint8_t status = r.byte();
    bool ended = false;
    if (status == kMeta) {
        uint8_t type = r.byte();
        // A meta event ends running status: a data byte straight after it is given with status 0.
        seq->last_status[t] = 0;
        if (r.bad) {
        } else if (type == kMetaLoopEnd) {
            event->type = AL_SEQ_LOOP_END;
            if (!loop_end(seq, t))
                r.bad = true;
        } else if (type == kMetaLoopStart) {
            r.byte();
            r.byte();
            event->type = AL_SEQ_LOOP_START;
        } else if (type == kMetaTrackEnd) {
            end_track(seq, t, event);
            ended = true;
        } else if (type == kMetaTempo) {
            uint32_t tempo = uint32_t(r.byte()) << 16;
            tempo |= uint32_t(r.byte()) << 8;
            tempo |= r.byte();
            event->type = AL_SEQ_TEMPO;
            event->status = kMeta;
            event->byte1 = kMetaTempo;
            event->tempo = tempo;
        }
    } else {
        uint8_t first;
        // Below 0x80 the byte is already the first data byte, and the track's last status still
        // holds.
        if (status < 0x80) {
            first = status;
            status = seq->last_status[t];
        } else {
            seq->last_status[t] = status;
            first = r.byte();
        }
        event->type = AL_SEQ_MIDI;
        event->status = status;
        event->byte1 = first;
        // Program change (0xC0) and channel pressure (0xD0) have one data byte, the others two.
        uint8_t kind = status & 0xF0;
        if (kind != 0xC0 && kind != 0xD0)
            event->byte2 = r.byte();
        if (kind == 0x90)
            event->duration = r.delta();
    }
    // The new delta is added because ticks_to_next still holds this event's ticks, which the next
    // take_delta removes: a wait of 10 and a delta of 20 make 30 now and 20 then.
    if (!ended && !r.bad)
        seq->ticks_to_next[t] += r.delta();
    // This replaces the type set above, so a half-read event is not taken for a real one.
    if (r.bad && !ended)
        end_track(seq, t, event);
}

// With division 480 and tempo 500000, 960 ticks give 1 second. Without a division, 1 tick a
// quarter note is assumed.
float alCSeqTicksToSec(const CompressedSeq *seq, int32_t ticks, uint32_t tempo)
{
    float division = seq->qn_per_tick > 0.0f ? 1.0f / seq->qn_per_tick : 1.0f;
    return float(tempo) * float(ticks) / (division * 1000000.0f);
}

uint32_t alCSeqSecToTicks(const CompressedSeq *seq, float seconds, uint32_t tempo)
{
    float division = seq->qn_per_tick > 0.0f ? 1.0f / seq->qn_per_tick : 1.0f;
    return tempo ? uint32_t(division * (seconds * 1000000.0f) / float(tempo)) : 0;
}

uint32_t alCSeqGetTicks(const CompressedSeq *seq)
{
    return seq->last_ticks;
}

void alCSeqGetLoc(const CompressedSeq *seq, SeqMarker *marker)
{
    marker->valid_tracks = seq->valid_tracks;
    marker->last_ticks = seq->last_ticks;
    marker->last_delta = seq->last_delta;
    std::memcpy(marker->position, seq->position, sizeof marker->position);
    std::memcpy(marker->backref, seq->backref, sizeof marker->backref);
    std::memcpy(marker->backref_left, seq->backref_left, sizeof marker->backref_left);
    std::memcpy(marker->last_status, seq->last_status, sizeof marker->last_status);
    std::memcpy(marker->ticks_to_next, seq->ticks_to_next, sizeof marker->ticks_to_next);
}

// delta_flag stays as seq has it and decides whether the restored last_delta is still to be taken
// off. Loop counts in the image are not restored.
void alCSeqSetLoc(CompressedSeq *seq, const SeqMarker *marker)
{
    seq->valid_tracks = marker->valid_tracks;
    seq->last_ticks = marker->last_ticks;
    seq->last_delta = marker->last_delta;
    std::memcpy(seq->position, marker->position, sizeof marker->position);
    std::memcpy(seq->backref, marker->backref, sizeof marker->backref);
    std::memcpy(seq->backref_left, marker->backref_left, sizeof marker->backref_left);
    std::memcpy(seq->last_status, marker->last_status, sizeof marker->last_status);
    std::memcpy(seq->ticks_to_next, marker->ticks_to_next, sizeof marker->ticks_to_next);
}

// Walks from the start of the image, not from seq's place, and saves the place before each event.
// With events at 0, 10 and 20, ticks = 15 stops after the one at 20 and leaves the marker in front
// of it. Positions are offsets, so the marker fits the real image although the walk used a copy.
void alCSeqNewMarker(const CompressedSeq *seq, SeqMarker *marker, uint32_t ticks)
{
    std::vector<uint8_t> image(seq->image, seq->image + seq->length);
    CompressedSeq walk;
    alCSeqNew(&walk, image.data(), seq->length);
    alCSeqGetLoc(&walk, marker);
    SeqEvent event;
    // A loop without time never reaches ticks: the walk is bounded.
    for (int32_t i = 0; i < kMarkerWalkEvents && walk.last_ticks < ticks; i++) {
        alCSeqGetLoc(&walk, marker);
        alCSeqNextEvent(&walk, &event);
        if (event.type == AL_SEQ_END)
            break;
    }
}
