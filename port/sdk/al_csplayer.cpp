/*
 * Plays a sequence on the synthesizer by way of one queue of timed events. The public calls mostly
 * just post an event; audio_player_handler takes the events out when due, and handle changes the
 * player, its 16 channels and its voices. A kEvRead takes one event from the sequence, and
 * post_next_read queues a further read at the time of the one after. A note moves a voice from the
 * free list to the allocated list, and later envelope and note-end events bring it through attack,
 * decay and release back to the free list. Times are in microseconds.
 */
#include "port/sdk/al_csplayer.h"

#include "port/host/port.h"

#include <algorithm>

namespace {

// kEvNoteEnd and kEvEnvelope carry a voice pointer in object, so they must not outlive the voice's
// use; kEvNoteOff carries only channel and key and finds its voice when handled.
enum : int16_t {
    kEvRead = 0,
    kEvMidi = 2,
    kEvNoteEnd = 5,
    kEvEnvelope = 6,
    kEvMeta = 7,
    kEvTick = 9,
    kEvVolume = 10,
    kEvPriority = 12,
    kEvSetSeq = 13,
    kEvSetBank = 14,
    kEvPlay = 15,
    kEvStop = 16,
    kEvStopping = 17,
    kEvNoteOff = 21,
    kEvTremolo = 22,
    kEvVibrato = 23,
};

constexpr int32_t kEndOfQueue = 0x7FFFFFFF;
constexpr int32_t kVolumeRampDefault = 1000;
constexpr uint64_t kTempoTag = 0xFF | 0x51 << 8;
constexpr int16_t kDefaultBend = 200;
constexpr uint8_t kDefaultPan = 64;
constexpr uint8_t kDefaultPriority = 5;
constexpr uint8_t kDefaultVolume = 127;
constexpr int32_t kPercussionChannel = 9;
constexpr uint8_t kPedalDown = 64;
constexpr int32_t kRetimed = 64;  // note-offs a tempo change re-posts at most

// Stops one below kEndOfQueue, the value kEvStop is posted with, so that a long time is not
// mistaken for it.
int32_t clamp_time(int64_t microseconds)
{
    return int32_t(std::clamp<int64_t>(microseconds, 0, kEndOfQueue - 1));
}

// Envelope times from a bank: negative ones count as 0.
int32_t env_time(int32_t microseconds)
{
    return microseconds < 0 ? 0 : microseconds;
}

void post(SeqPlayer *p, int16_t type, void *object, int64_t value, uint64_t extra, int32_t delta)
{
    AudioEvent e{};
    e.type = type;
    e.object = object;
    e.value.i = int32_t(value);
    e.extra = extra;
    alEvtqPostEvent(&p->queue, &e, delta);
}

// Packs the message into one value, status in the low byte, then b1, then b2; handle unpacks it in
// the same order.
void post_midi(SeqPlayer *p, int16_t type, uint8_t status, uint8_t b1, uint8_t b2, uint32_t duration, int32_t delta)
{
    post(p, type, nullptr, int64_t(status | b1 << 8 | b2 << 16), duration, delta);
}

// The products are made in 64 bits and scaled down in steps. With the player's volume at 0x7FFF
// and the other five factors at 127, a is 32005, b is 32257 and the result 31505. Any factor of 0
// silences the voice.
int16_t voice_volume(const SeqPlayer *p, const SeqVoiceState *vs)
{
    const ChannelState &c = p->channels[vs->channel];
    int64_t a = (int64_t(vs->velocity) * vs->tremolo * vs->envelope_gain) >> 6;
    int64_t b = (int64_t(p->volume) * vs->sound->sample_volume * c.volume) >> 14;
    return int16_t(std::clamp<int64_t>((a * b) >> 15, 0, 0x7FFF));
}

// Both pans are centred on 64, so 64 is taken off the sum: 64 + 64 gives 64, 30 + 20 gives 0, and
// 127 + 127 is held at 127.
uint8_t voice_pan(const SeqPlayer *p, const SeqVoiceState *vs)
{
    int32_t pan = p->channels[vs->channel].pan + vs->sound->sample_pan;
    return uint8_t(pan < 65 ? 0 : std::min(pan - 64, 127));
}

// The time left of the voice's envelope segment, or the default ramp.
int32_t segment_left(const SeqPlayer *p, const SeqVoiceState *vs)
{
    int32_t left = vs->envelope_end - p->current_time;
    return left < 0 ? kVolumeRampDefault : left;
}

// Ramps to the new volume over what is left of the current segment, so a change in mid-attack
// still arrives on time.
void set_volume(SeqPlayer *p, SeqVoiceState *vs)
{
    alSynSetVol(p->synth, &vs->voice, voice_volume(p, vs), segment_left(p, vs));
}

// Calls match with each event and its time; true removes the event. A match that returns false
// throughout serves as a plain search. The queue gets a pointer to the local match, which is good
// only during this call.
template <typename Match>
void remove_events(SeqPlayer *p, Match match)
{
    alEvtqRemoveIf(
        &p->queue,
        [](const AudioEvent *e, int32_t time, void *arg) { return (*static_cast<Match *>(arg))(e, time); }, &match);
}

void remove_voice_events(SeqPlayer *p, SeqVoiceState *vs, int16_t type)
{
    remove_events(p, [vs, type](const AudioEvent *e, int32_t) { return e->type == type && e->object == vs; });
}

// Starts the fade to silence and posts the kEvNoteEnd that frees the voice after time. The voice
// stays on the allocated list until then.
void release_voice(SeqPlayer *p, SeqVoiceState *vs, int32_t time)
{
    // In the attack, a kEvEnvelope is still queued; left there, it would bring the volume back up
    // during the fade.
    if (vs->envelope_phase == 0)
        remove_voice_events(p, vs, kEvEnvelope);
    // Velocity and gain are both cleared because channel pressure may write a new velocity during
    // the release; the gain of 0 then still keeps the voice silent.
    vs->velocity = 0;
    vs->envelope_phase = 3;
    vs->envelope_gain = 0;
    vs->envelope_end = p->current_time + time;
    alSynSetPriority(p->synth, &vs->voice, 0);
    alSynSetVol(p->synth, &vs->voice, 0, time);
    post(p, kEvNoteEnd, vs, 0, 0, time);
}

// Events that point to the voice go first, since it may soon serve another note. The list has no
// back links, so the walk keeps prev to unhook the voice and to mend the tail.
void free_voice(SeqPlayer *p, SeqVoiceState *vs)
{
    alSynStopVoice(p->synth, &vs->voice);
    alSynFreeVoice(p->synth, &vs->voice);
    remove_voice_events(p, vs, kEvTremolo);
    remove_voice_events(p, vs, kEvVibrato);
    SeqVoiceState *prev = nullptr;
    for (SeqVoiceState *v = p->allocated_head; v; prev = v, v = v->next) {
        if (v != vs)
            continue;
        (prev ? prev->next : p->allocated_head) = v->next;
        if (p->allocated_tail == v)
            p->allocated_tail = prev;
        v->next = p->free_voices;
        p->free_voices = v;
        return;
    }
}

// The values are copied, so controllers can change the channel without touching the bank. A null
// instrument keeps the old values, but note_on then plays nothing on the channel.
void take_instrument(ChannelState *c, AudioInstrument *inst)
{
    c->instrument = inst;
    if (!inst)
        return;
    c->pan = uint8_t(inst->pan);
    c->volume = inst->volume;
    c->priority = inst->priority;
    c->bend_range = inst->bend_range;
}

void reset_channels(SeqPlayer *p)
{
    // Bank slots may be null, so the first one filled is the start instrument for all channels;
    // channel 9 then takes the percussion instrument if there is one.
    AudioInstrument *first = nullptr;
    for (int32_t i = 0; p->bank && i < p->bank->instrument_count && !first; i++)
        first = p->bank->instruments[i];
    for (int32_t ch = 0; ch < AL_CSP_CHANNELS; ch++) {
        ChannelState *c = &p->channels[ch];
        *c = ChannelState{};
        c->bend_range = kDefaultBend;
        c->pan = kDefaultPan;
        c->priority = kDefaultPriority;
        c->volume = kDefaultVolume;
        c->pitch_bend = 1.0f;
        take_instrument(c, first);
    }
    if (p->bank && p->bank->percussion)
        take_instrument(&p->channels[kPercussionChannel], p->bank->percussion);
}

// A binary search with indices from 1, so r = 0 means none left. The sounds must be sorted by key
// range and, within one range, by velocity range. With keys 0-59, then 60-127 for velocities 0-63
// and 60-127 for 64-127, key 60 at velocity 100 tries the second sound, goes right and finds the
// third.
AudioSound *find_sound(const AudioInstrument *inst, uint8_t key, uint8_t velocity)
{
    int32_t l = 1, r = inst->sound_count;
    while (l <= r) {
        int32_t i = (l + r) / 2;
        AudioSound *s = inst->sounds[i - 1];
        const AudioKeyMap *km = s->key_map;
        if (km->key_min <= key && key <= km->key_max && km->velocity_min <= velocity && velocity <= km->velocity_max)
            return s;
        if (key < km->key_min || (velocity < km->velocity_min && key <= km->key_max))
            r = i - 1;
        else
            l = i + 1;
    }
    return nullptr;
}

// Starts a voice in its attack and queues what follows: the envelope's decay and, if a duration is
// known, the note-off. With no instrument, no matching sound or no free voice the note is dropped;
// no sounding voice is taken over.
void note_on(SeqPlayer *p, uint8_t ch, uint8_t key, uint8_t velocity, uint32_t duration)
{
    ChannelState *c = &p->channels[ch];
    if (!c->instrument)
        return;
    AudioSound *sound = find_sound(c->instrument, key, velocity);
    SeqVoiceState *vs = p->free_voices;
    if (!sound || !vs)
        return;
    p->free_voices = vs->next;
    vs->next = nullptr;
    (p->allocated_tail ? p->allocated_tail->next : p->allocated_head) = vs;
    p->allocated_tail = vs;
    vs->channel = ch;
    vs->key = key;
    vs->velocity = velocity;
    AudioVoiceConfig config{c->priority, 0, 0};
    alSynAllocVoice(p->synth, &vs->voice, &config);
    vs->sound = sound;
    vs->envelope_phase = 0;
    // Phase 0 is a held key, 2 a held key with the pedal down, 4 a key let go while the pedal
    // holds the note, and 3 a released note.
    vs->note_phase = c->sustain >= kPedalDown ? 2 : 0;
    // The distance from the sound's base key in cents: key 72 on base 60 without detune is 1200,
    // an octave up, ratio 2.
    vs->key_pitch = alCents2Ratio((key - sound->key_map->key_base) * 100 + sound->key_map->detune);
    vs->vibrato = 1.0f;
    vs->tremolo = 127;
    vs->osc_flags = 0;
    const AudioEnvelope *env = sound->envelope;
    int32_t attack = env_time(env->attack_time);
    vs->envelope_gain = env->attack_volume;
    vs->envelope_end = p->current_time + attack;
    alSynStartVoiceParams(p->synth, &vs->voice, sound->wave_table, vs->key_pitch * c->pitch_bend * vs->vibrato,
                          voice_volume(p, vs), voice_pan(p, vs), c->fx_mix, attack);
    // At the end of the attack this event starts the decay; its time travels in value and its
    // target volume in extra.
    post(p, kEvEnvelope, vs, env_time(env->decay_time), env->decay_volume, attack);
    // Its own event type lets set_tempo find it and move it. At 5000 us a tick, 96 ticks put it
    // 480000 us ahead.
    if (duration)
        post_midi(p, kEvNoteOff, uint8_t(0x80 | ch), key, 0, 0, clamp_time(int64_t(duration) * p->us_per_tick));
}

// Passes over phases 3 and 4, whose key is already up, so when a key is struck twice each note-off
// ends a different voice.
SeqVoiceState *sounding_voice(SeqPlayer *p, uint8_t ch, uint8_t key)
{
    for (SeqVoiceState *v = p->allocated_head; v; v = v->next)
        if (v->channel == ch && v->key == key && v->note_phase != 3 && v->note_phase != 4)
            return v;
    return nullptr;
}

void note_off(SeqPlayer *p, uint8_t ch, uint8_t key)
{
    SeqVoiceState *vs = sounding_voice(p, ch, key);
    if (!vs)
        return;
    // The pedal holds the note: it is only marked, and controller 64 releases it when the pedal
    // comes up.
    if (vs->note_phase == 2) {
        vs->note_phase = 4;
        return;
    }
    vs->note_phase = 3;
    release_voice(p, vs, env_time(vs->sound->envelope->release_time));
}

void controller(SeqPlayer *p, uint8_t ch, uint8_t number, uint8_t value)
{
    ChannelState *c = &p->channels[ch];
    switch (number) {
    case 7:
        c->volume = value;
        // Voices in release are left out, as their ramp to 0 is already running.
        for (SeqVoiceState *v = p->allocated_head; v; v = v->next)
            if (v->channel == ch && v->envelope_phase != 3)
                set_volume(p, v);
        break;
    case 10:
        c->pan = value;
        for (SeqVoiceState *v = p->allocated_head; v; v = v->next)
            if (v->channel == ch)
                alSynSetPan(p->synth, &v->voice, voice_pan(p, v));
        break;
    case 16:
        // Counts for later notes only; sounding voices keep the priority they were allocated with.
        c->priority = value;
        break;
    case 64:
        c->sustain = value;
        for (SeqVoiceState *v = p->allocated_head; v;) {
            SeqVoiceState *next = v->next;
            if (v->channel == ch && v->note_phase != 3) {
                // Pedal up releases the notes whose key is already up (4) and turns the others
                // back to plain held ones (2 to 0); pedal down marks the held ones (0 to 2).
                if (value < kPedalDown && v->note_phase == 4) {
                    v->note_phase = 3;
                    release_voice(p, v, env_time(v->sound->envelope->release_time));
                } else if (value < kPedalDown && v->note_phase == 2) {
                    v->note_phase = 0;
                } else if (value >= kPedalDown && v->note_phase == 0) {
                    v->note_phase = 2;
                }
            }
            v = next;
        }
        break;
    case 91:
        c->fx_mix = value;
        for (SeqVoiceState *v = p->allocated_head; v; v = v->next)
            if (v->channel == ch)
                alSynSetFXMix(p->synth, &v->voice, value);
        break;
    default:
        break;
    }
}

void handle_midi(SeqPlayer *p, uint8_t status, uint8_t b1, uint8_t b2, uint32_t duration)
{
    // A status below 0x80 comes from a data byte with no running status to go with it.
    if (status < 0x80 || status >= 0xF0)
        return;
    uint8_t ch = status & 0x0F;
    ChannelState *c = &p->channels[ch];
    switch (status & 0xF0) {
    case 0x90:
        // A note-on with velocity 0 is a note-off. New notes need AL_PLAYING, but note-offs work
        // while stopping too, so that notes can finish.
        if (b2 > 0) {
            if (p->state == AL_PLAYING)
                note_on(p, ch, b1, b2, duration);
            break;
        }
        note_off(p, ch, b1);
        break;
    case 0x80:
        note_off(p, ch, b1);
        break;
    case 0xA0:
        if (SeqVoiceState *vs = sounding_voice(p, ch, b1)) {
            vs->velocity = b2;
            set_volume(p, vs);
        }
        break;
    case 0xB0:
        controller(p, ch, b1, b2);
        break;
    case 0xC0:
        if (p->bank && b1 < p->bank->instrument_count)
            take_instrument(c, p->bank->instruments[b1]);
        break;
    case 0xD0:
        for (SeqVoiceState *v = p->allocated_head; v; v = v->next)
            if (v->channel == ch) {
                v->velocity = b1;
                set_volume(p, v);
            }
        break;
    case 0xE0: {
        // The 14-bit value is centred on 8192: b1 = 0, b2 = 64 gives 0 cents, and with a range of
        // 200, 0 and 0 give -200 while 127 and 127 give 199.
        int32_t cents = ((b1 + b2 * 128 - 8192) * c->bend_range) / 8192;
        c->pitch_bend = alCents2Ratio(cents);
        for (SeqVoiceState *v = p->allocated_head; v; v = v->next)
            if (v->channel == ch)
                alSynSetPitch(p->synth, &v->voice, v->key_pitch * c->pitch_bend * v->vibrato);
        break;
    }
    default:
        break;
    }
}

int32_t ticks_to_us(const SeqPlayer *p, uint32_t ticks)
{
    return clamp_time(int64_t(ticks) * p->us_per_tick);
}

// Single precision, as the tick length is: with division 100, 500000 us a
// beat gives 5000 us a tick (a double product truncates to 4999).
int32_t us_per_tick_for(const SeqPlayer *p, uint32_t us_per_beat)
{
    if (!p->target)
        return AL_CSP_START_TEMPO;
    float product = float(us_per_beat) * p->target->qn_per_tick;
    // At least 1, as set_tempo divides by it. The upper bound is the largest float below 2^31, so
    // the conversion to int32_t cannot overflow.
    return std::max(1, int32_t(std::clamp(product, 0.0f, float(kEndOfQueue - 127))));
}

// Moves the queued note-offs to the new tempo. They are first taken out, then posted again once
// the queue walk is over. With 480000 us left, going from 5000 to 2500 us a tick makes 96 ticks
// and so 240000 us. The division comes first and drops part ticks; note-offs beyond kRetimed keep
// their old time.
void set_tempo(SeqPlayer *p, uint32_t us_per_beat)
{
    int32_t old = p->us_per_tick;
    int32_t now = us_per_tick_for(p, us_per_beat);
    struct Taken {
        AudioEvent events[kRetimed];
        int32_t times[kRetimed];
        int32_t count;
    } taken{};
    remove_events(p, [&taken](const AudioEvent *e, int32_t time) {
        if (e->type != kEvNoteOff || taken.count == kRetimed)
            return false;
        taken.events[taken.count] = *e;
        taken.times[taken.count++] = time;
        return true;
    });
    for (int32_t i = 0; i < taken.count; i++)
        alEvtqPostEvent(&p->queue, &taken.events[i], clamp_time(int64_t(taken.times[i]) / old * now));
    p->us_per_tick = now;
}

// Queues nothing unless the player is playing and has a track left, which is how the chain of
// reads ends.
void post_next_read(SeqPlayer *p)
{
    uint32_t ticks = 0;
    if (p->state == AL_PLAYING && p->target && __alCSeqNextDelta(p->target, &ticks))
        post(p, kEvRead, nullptr, 0, 0, ticks_to_us(p, ticks));
}

void read_sequence(SeqPlayer *p)
{
    if (!p->target)
        return;
    SeqEvent e;
    alCSeqNextEvent(p->target, &e);
    switch (e.type) {
    case AL_SEQ_MIDI:
        handle_midi(p, e.status, e.byte1, e.byte2, e.duration);
        break;
    case AL_SEQ_TEMPO:
        set_tempo(p, e.tempo);
        break;
    case AL_SEQ_TRACK_END:
    case AL_SEQ_LOOP_START:
    case AL_SEQ_LOOP_END:
        break;
    case AL_SEQ_END:
        // No fade here: the notes still sounding run out by their own note-offs, and kEvStop goes
        // to the end of the queue to clear up after them.
        p->state = AL_STOPPING;
        post(p, kEvStop, nullptr, 0, 0, kEndOfQueue);
        return;
    default:
        return;
    }
    // Comes after the event is handled, so that a tempo change already counts for the wait to the
    // next one.
    post_next_read(p);
}

void start_stopping(SeqPlayer *p)
{
    if (p->state != AL_PLAYING)
        return;
    // Without these nothing new starts, and no late note-off meets a voice already fading.
    remove_events(p, [](const AudioEvent *e, int32_t) {
        return e->type == kEvRead || e->type == kEvNoteOff || e->type == kEvMidi;
    });
    for (SeqVoiceState *v = p->allocated_head; v;) {
        SeqVoiceState *next = v->next;
        int32_t end = -1;
        // A search only: it notes when the voice's kEvNoteEnd is due and removes nothing.
        remove_events(p, [v, &end](const AudioEvent *e, int32_t time) {
            if (e->type == kEvNoteEnd && e->object == v && end < 0)
                end = time;
            return false;
        });
        // A voice that ends within the fade time is left alone. For the others the old kEvNoteEnd
        // must go first, as release_voice posts a new one and the voice would otherwise be freed
        // twice.
        if (end < 0 || end > AL_CSP_STOP_FADE) {
            remove_voice_events(p, v, kEvNoteEnd);
            release_voice(p, v, AL_CSP_STOP_FADE);
        }
        v = next;
    }
    p->state = AL_STOPPING;
    post(p, kEvStop, nullptr, 0, 0, kEndOfQueue);
}

// A sequence whose events come without time (a loop with none) would keep
// one call going for ever: it is stopped.
void stop_runaway(SeqPlayer *p)
{
    p->event_cap_hits++;
    port_log("audio: a sequence gave %d events without time; stopping it\n", AL_CSP_EVENTS_A_CALL);
    start_stopping(p);
    // start_stopping does nothing unless playing; without a target, no read can go on in any
    // state.
    p->target = nullptr;
}

void handle(SeqPlayer *p, const AudioEvent *e)
{
    switch (e->type) {
    case kEvRead:
        read_sequence(p);
        break;
    case kEvMidi:
    case kEvNoteOff: {
        uint32_t m = uint32_t(e->value.i);
        handle_midi(p, uint8_t(m), uint8_t(m >> 8), uint8_t(m >> 16), uint32_t(e->extra));
        break;
    }
    case kEvNoteEnd:
        free_voice(p, static_cast<SeqVoiceState *>(e->object));
        break;
    case kEvEnvelope: {
        auto *vs = static_cast<SeqVoiceState *>(e->object);
        // The attack is over: the volume now ramps to the decay volume, and envelope_end moves on
        // so that segment_left fits the new segment.
        vs->envelope_phase = 1;
        vs->envelope_end = p->current_time + e->value.i;
        vs->envelope_gain = uint8_t(e->extra);
        alSynSetVol(p->synth, &vs->voice, voice_volume(p, vs), e->value.i);
        break;
    }
    case kEvMeta:
        if (e->extra == kTempoTag)
            set_tempo(p, uint32_t(e->value.i));
        break;
    case kEvTick:
        // The tick posts itself again, which keeps the handler called at least once every
        // frame_time.
        post(p, kEvTick, nullptr, 0, 0, p->frame_time);
        break;
    case kEvVolume:
        p->volume = int16_t(e->value.i);
        for (SeqVoiceState *v = p->allocated_head; v; v = v->next)
            set_volume(p, v);
        break;
    case kEvPriority:
        p->channels[e->value.i & 0x0F].priority = uint8_t(e->extra);
        break;
    case kEvSetSeq:
        p->target = static_cast<CompressedSeq *>(e->object);
        // 500000 us a quarter note, MIDI's default of 120 beats a minute, holds until the sequence
        // gives a tempo.
        p->us_per_tick = us_per_tick_for(p, 500000);
        if (p->bank)
            reset_channels(p);
        break;
    case kEvSetBank:
        p->bank = static_cast<AudioBank *>(e->object);
        reset_channels(p);
        break;
    case kEvPlay:
        if (p->state != AL_PLAYING) {
            p->state = AL_PLAYING;
            // The sequence must be set before this: without a target no read is queued, and
            // kEvSetSeq does not queue one either.
            post_next_read(p);
        }
        break;
    case kEvStop:
        // If play was asked for again while stopping, the state is AL_PLAYING and this old stop
        // has no effect.
        if (p->state == AL_STOPPING) {
            while (p->allocated_head)
                free_voice(p, p->allocated_head);
            p->state = AL_STOPPED;
        }
        break;
    case kEvStopping:
        start_stopping(p);
        break;
    default:
        break;
    }
}

} // namespace

// Sets up an idle player and hands it to the synthesizer. alGlobals must already be set, and the
// voices and queue items come from config's heap, which must last as long as the player.
void alCSPNew(SeqPlayer *player, const SeqPlayerConfig *config)
{
    *player = SeqPlayer{};
    player->synth = alGlobals;
    player->us_per_tick = AL_CSP_START_TEMPO;
    player->channel_mask = 0x00FF;
    player->volume = 0x7FFF;
    player->channel_count = uint8_t(config->channels);
    player->frame_time = AL_CSP_FRAME_TIME;
    auto *voices = static_cast<SeqVoiceState *>(
        alHeapDBAlloc(nullptr, 0, config->heap, config->voices, int32_t(sizeof(SeqVoiceState))));
    // Counts down so that the free list gives out voices[0] first.
    for (int32_t i = config->voices - 1; i >= 0; i--) {
        voices[i] = SeqVoiceState{};
        voices[i].next = player->free_voices;
        player->free_voices = &voices[i];
    }
    auto *items = static_cast<AudioEventItem *>(
        alHeapDBAlloc(nullptr, 0, config->heap, config->events, int32_t(sizeof(AudioEventItem))));
    alEvtqNew(&player->queue, items, config->events);
    reset_channels(player);
    player->node.client_data = player;
    player->node.handler = audio_player_handler;
    alSynAddPlayer(player->synth, &player->node);
    player->next_event = AudioEvent{};
    // The first handler call handles this tick, which starts the chain of ticks.
    player->next_event.type = kEvTick;
    player->next_delta = 0;
}

// Handles the waiting event, then fetches the next, and goes on while they are due at once. It
// returns the microseconds until it must be called again.
int32_t audio_player_handler(AudioPlayer *client)
{
    auto *p = static_cast<SeqPlayer *>(client->client_data);
    for (int32_t events = 1;; events++) {
        handle(p, &p->next_event);
        p->next_delta = alEvtqNextEvent(&p->queue, &p->next_event);
        if (p->next_event.type == -1) {
            p->next_event.type = kEvTick;
            p->next_delta = p->frame_time;
        }
        if (p->next_delta != 0)
            break;
        if (events == AL_CSP_EVENTS_A_CALL)
            stop_runaway(p);
        // If events without time still come after the sequence was stopped, the waiting one is put
        // off by a frame so that the call ends.
        if (events >= 2 * AL_CSP_EVENTS_A_CALL) {
            p->next_delta = p->frame_time;
            break;
        }
    }
    // Moved on ahead of time: when next_event is handled in the next call, current_time is already
    // the time it was due.
    p->current_time += p->next_delta;
    return p->next_delta;
}

void audio_player_play(SeqPlayer *player)
{
    post(player, kEvPlay, nullptr, 0, 0, 0);
}

void audio_player_stop(SeqPlayer *player)
{
    post(player, kEvStopping, nullptr, 0, 0, 0);
}

void audio_player_set_seq(SeqPlayer *player, CompressedSeq *seq)
{
    post(player, kEvSetSeq, seq, 0, 0, 0);
}

void audio_player_set_bank(SeqPlayer *player, AudioBank *bank)
{
    post(player, kEvSetBank, bank, 0, 0, 0);
}

// Takes effect when the handler reaches the event; until then alCSPGetVol gives the old volume.
void alCSPSetVol(SeqPlayer *player, int16_t volume)
{
    post(player, kEvVolume, nullptr, volume, 0, 0);
}

void alCSPSetTempo(SeqPlayer *player, int32_t us_per_beat)
{
    // The tag in extra is what makes handle treat the kEvMeta as a tempo; other values are
    // ignored.
    post(player, kEvMeta, nullptr, us_per_beat, kTempoTag, 0);
}

int16_t alCSPGetVol(const SeqPlayer *player)
{
    return player->volume;
}

// Works back from the tick length, so a tempo cut to whole microseconds a tick may come out
// slightly lower than it was set. It is 0 without a sequence or a division.
int32_t alCSPGetTempo(const SeqPlayer *player)
{
    if (!player->target || player->target->qn_per_tick <= 0.0f)
        return 0;
    return int32_t(float(player->us_per_tick) / player->target->qn_per_tick);
}

int32_t audio_player_state(const SeqPlayer *player)
{
    return player->state;
}
