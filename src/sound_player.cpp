/*
 * Plays sound effects as an event-driven player of the audio synth. Game code takes a SoundState
 * from a pool and posts events; sound_player_handler, called by the synth, takes them in time
 * order and does the voice work: start, attack, decay, release. States move between a free list
 * and a play list, which are changed under the interrupt mask. A sound may chain to others,
 * forming a group whose newest state is the head, and an event on the head can reach the whole
 * group. sound_player_init must run before anything is played.
 */
#include "src/sound_player.h"

#include "port/host/level_script.h"
#include "port/sdk/libc.h"
#include "port/sdk/os.h"
#include "src/debug_print.h"
#include "src/level_frame.h"
#include "src/master_switch.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

namespace {

constexpr int32_t kFrameTime = 33000;   // microseconds between ticks
constexpr int32_t kRetryTime = 33333;   // a thirtieth of a second
constexpr int32_t kCutTime = 1000;      // a victim fades over this
constexpr int32_t kVolumeRamp = 1000;
constexpr int32_t kRetries = 2;
constexpr int16_t kPriority = 0x40;
constexpr int16_t kLoopPriority = 0x41;
// A state may lose its voice only if, of these bits, exactly SOUND_HAS_VOICE is set.
constexpr uint8_t kStealMask = SOUND_LOOPS | SOUND_HAS_VOICE | SOUND_FOLLOW_UP | SOUND_PRIVILEGED;
constexpr int32_t kLoopingDecay = -1;
constexpr int32_t kHighestEventBit = 12;
constexpr int16_t kFullCategory = 0x7FFF;
constexpr int32_t kLevelMenus[] = {38, 49};  // levels where ids 20 and 21 are quiet

// Key map bytes as this player reads them.
uint8_t follow_low(const AudioKeyMap *km) { return km->velocity_min; }
// Counted in steps of kRetryTime, so 3 means 99999 microseconds.
uint8_t delay_of(const AudioKeyMap *km) { return km->velocity_max; }
// Packs two values: the low six bits are the category, the top two are bits 8 and 9 of the next
// sound's id.
uint8_t category_byte(const AudioKeyMap *km) { return km->key_min; }
// The high nibble holds the starting state flags, the low nibble the base effects mix.
uint8_t flags_byte(const AudioKeyMap *km) { return km->key_max; }
uint8_t key_of(const AudioKeyMap *km) { return km->key_base; }
int8_t detune_of(const AudioKeyMap *km) { return km->detune; }

// next_event is always fetched ahead: the handler deals with it and then fetches its successor.
// The free list is linked through older alone, the play list through both older and newer.
struct SoundPlayer {
    AudioPlayer node;
    AudioEventQueue queue;
    AudioEvent next_event;
    int32_t next_delta;
    int32_t current_time;
    AudioSynth *synth;
    SoundState *last;
    SoundState *pool;
    int32_t pool_size;
    int32_t voice_limit;
    int32_t frame_time;
    SoundState *head, *tail;  // newest, oldest
    SoundState *free_list;
    int16_t voices;
    int16_t categories[SOUND_CATEGORIES];
};

SoundPlayer sndp;

// Ids count from 1 and only the bank's first instrument is used. Anything out of range gives null,
// which callers treat as no sound.
AudioSound *sound_of(const AudioBank *bank, int32_t id)
{
    if (!bank || bank->instrument_count < 1 || !bank->instruments[0])
        return nullptr;
    const AudioInstrument *inst = bank->instruments[0];
    if (id < 1 || id > inst->sound_count)
        return nullptr;
    return inst->sounds[id - 1];
}

int32_t category_of(const SoundState *s)
{
    return category_byte(s->sound->key_map) & 0x3F;
}

// A category without a slot plays at full volume rather than reading past the array.
int32_t category_volume(int32_t category)
{
    return category >= 0 && category < SOUND_CATEGORIES ? sndp.categories[category] : kFullCategory;
}

// Negative envelope times carry meaning, such as the -1 decay of a looping sound, and must not
// reach the scaling as a duration.
int32_t envelope_time(int32_t microseconds)
{
    return microseconds < 0 ? 0 : microseconds;
}

// The upper limit keeps the conversion inside int32_t; a value that is not finite becomes 0.
int32_t whole_microseconds(float t)
{
    return std::isfinite(t) ? int32_t(std::clamp(t, 0.0f, 2.0e9f)) : 0;
}

// The attack's time at the state's pitch: by the pitch factor first.
int32_t attack_time(const SoundState *s)
{
    return whole_microseconds(float(envelope_time(s->sound->envelope->attack_time)) / s->pitch_factor /
                              s->base_pitch);
}

// A decay or release time at the state's pitch: by the base pitch first
// (the two orders round apart by a microsecond now and then).
int32_t scaled_time(const SoundState *s, int32_t microseconds)
{
    return whole_microseconds(float(envelope_time(microseconds)) / s->base_pitch / s->pitch_factor);
}

// The product is divided by 127 * 127, so full settings give 32767 and, with a full category,
// 32767 - 1 = 32766. Products below 32767 return early, since the unsigned subtraction would
// otherwise wrap below zero.
int16_t volume_for(const SoundState *s, uint8_t level)
{
    int64_t p = int64_t(s->volume) * s->sound->sample_volume * level / 16129;
    int64_t v = int64_t(category_volume(category_of(s))) * p;
    if (v < 32767)
        return 0;
    return int16_t(std::min<uint64_t>(uint64_t(v) / 32767u - 1, 0x7FFF));
}

// Both pans are centred on 64, so one 64 is taken off the sum: 64 + 64 gives 64. The result is
// held to 0..127.
uint8_t pan_for(const SoundState *s)
{
    int32_t k = s->sound->sample_pan + s->pan;
    return uint8_t(k <= 64 ? 0 : std::min(k, 191) - 64);
}

// Eight synth steps for each unit: a nibble of 2 and an fx of 3 give 40. A sum of 16 would give
// 128 and is capped at 127.
uint8_t fx_for(const SoundState *s)
{
    return uint8_t(std::min(((flags_byte(s->sound->key_map) & 0x0F) + s->fx) * 8, 127));
}

// Pitch factors are divisors in the time calculations, so zero, negative and non-finite values are
// replaced by 1.
float sane_factor(float factor)
{
    return std::isfinite(factor) && factor > 0.0f ? factor : 1.0f;
}

// The bank travels as an integer in extra and is read back only by repeat; other events carry
// null.
void post(SoundState *s, int16_t type, int32_t value, const AudioBank *bank, int32_t delta)
{
    AudioEvent e{};
    e.type = type;
    e.object = s;
    e.value.i = value;
    e.extra = reinterpret_cast<uintptr_t>(bank);
    alEvtqPostEvent(&sndp.queue, &e, delta);
}

// Carries the float's bits unchanged in the integer value; the SOUND_PITCH case copies them back.
void post_float(SoundState *s, int16_t type, float value, int32_t delta)
{
    int32_t bits;
    game::memcpy(&bits, &value, sizeof bits);
    post(s, type, bits, nullptr, delta);
}

// At either end of the list the missing neighbour's link is replaced by head or tail, so a sole
// state leaves both null. The state must be on the play list.
void unlink_state(SoundState *s)
{
    (s->newer ? s->newer->older : sndp.head) = s->older;
    (s->older ? s->older->newer : sndp.tail) = s->newer;
    s->older = s->newer = nullptr;
}

// Out of the play list onto the free list's head.
void return_to_pool(SoundState *s)
{
    unlink_state(s);
    s->older = sndp.free_list;
    sndp.free_list = s;
    s->state = 0;
    // A null sound marks the state as free; sound_player_event turns away events that still arrive
    // for it.
    s->sound = nullptr;
}

// The new state goes on the head of the play list, so the list runs from newest to oldest. Returns
// null when the pool is used up; both ways out restore the interrupt mask.
SoundState *alloc_sound_state(AudioSound *sound)
{
    uint32_t mask = osSetIntMask(1);
    SoundState *s = sndp.free_list;
    if (!s) {
        osSetIntMask(mask);
        return nullptr;
    }
    sndp.free_list = s->older;
    s->older = sndp.head;
    s->newer = nullptr;
    (sndp.head ? sndp.head->newer : sndp.tail) = s;
    sndp.head = s;
    const AudioKeyMap *km = sound->key_map;
    bool loops = sound->envelope->decay_time == kLoopingDecay;
    s->sound = sound;
    s->priority = loops ? kLoopPriority : kPriority;
    // State values: 0 free, 5 allocated but not started, 4 waiting for another try, 1 playing, 2
    // releasing, 3 being cut to make room.
    s->state = 5;
    s->pitch_factor = 1.0f;
    s->retries = kRetries;
    s->flags = uint8_t((flags_byte(km) & 0xF0) | (loops ? SOUND_LOOPS : 0));
    s->handle = nullptr;
    // For a sliding sound the detune byte is the size of each slide step, so it is kept out of the
    // fixed pitch.
    int32_t detune = (flags_byte(km) & SOUND_SLIDE) ? 0 : detune_of(km);
    // Key 60 without detune is 0 cents, ratio 1; key 72 is 1200 cents, ratio 2.
    s->base_pitch = sane_factor(alCents2Ratio(key_of(km) * 100 - 6000 + detune));
    s->pan = 64;
    s->fx = 0;
    s->volume = 0x7FFF;
    osSetIntMask(mask);
    return s;
}

// Gives back the voice, the state and its events together. The voice goes first, while the state
// still owns it.
void release_sound_state(SoundState *s)
{
    if (s->flags & SOUND_HAS_VOICE) {
        alSynStopVoice(sndp.synth, &s->voice);
        alSynFreeVoice(sndp.synth, &s->voice);
        sndp.voices--;
        s->flags &= uint8_t(~SOUND_HAS_VOICE);
    }
    uint32_t mask = osSetIntMask(1);
    return_to_pool(s);
    // The handle may already point at a newer sound, as after a repeat, and must then be left
    // alone.
    if (s->handle && *s->handle == s)
        *s->handle = nullptr;
    osSetIntMask(mask);
    // Drops every pending event of this state, so none of them can hit the next sound that reuses
    // it.
    remove_sound_events(&sndp.queue, s, ~0);
}

// Posts the next pitch instead of setting it. The SOUND_PITCH case calls this again, so the slide
// feeds itself about 30 times a second until the state's events are removed. A detune of 100
// raises it a semitone each step.
void slide_step(SoundState *s)
{
    if (s->flags & SOUND_SLIDE)
        post_float(s, SOUND_PITCH, s->pitch_factor * alCents2Ratio(detune_of(s->sound->key_map)), kRetryTime);
}

void ramp_to_decay_level(SoundState *s, int32_t time)
{
    alSynSetVol(sndp.synth, &s->voice, volume_for(s, s->sound->envelope->decay_volume), time);
}

// Volume is set to 0 at once before the ramp begins, so the attack rises from silence. Pan,
// effects and pitch set while the state was waiting take effect here.
void start_voice(SoundState *s)
{
    s->flags |= SOUND_HAS_VOICE;
    alSynStartVoice(sndp.synth, &s->voice, s->sound->wave_table);
    s->state = 1;
    sndp.voices++;
    int32_t attack = attack_time(s);
    alSynSetVol(sndp.synth, &s->voice, 0, 0);
    alSynSetVol(sndp.synth, &s->voice, volume_for(s, s->sound->envelope->attack_volume), attack);
    alSynSetPan(sndp.synth, &s->voice, pan_for(s));
    alSynSetPitch(sndp.synth, &s->voice, s->pitch_factor * s->base_pitch);
    alSynSetFXMix(sndp.synth, &s->voice, fx_for(s));
    post(s, SOUND_ATTACK_DONE, 0, nullptr, attack);
}

// Tries to get a voice, then waits, and finally takes one from another sound. Follow-up and
// privileged sounds ignore the voice limit but still need the synth to grant a voice.
void play(SoundState *s)
{
    if (s->state != 4 && s->state != 5)
        return;
    bool may = sndp.voices < sndp.voice_limit || (s->flags & (SOUND_FOLLOW_UP | SOUND_PRIVILEGED));
    AudioVoiceConfig config{s->priority, 0, 0};
    if (may && alSynAllocVoice(sndp.synth, &s->voice, &config)) {
        start_voice(s);
        return;
    }
    // Looping, follow-up and privileged sounds keep trying without end. An ordinary one gets two
    // more tries, so it reaches the steps below 66666 microseconds after its first.
    if ((s->flags & (SOUND_LOOPS | SOUND_FOLLOW_UP | SOUND_PRIVILEGED)) || s->retries > 0) {
        s->state = 4;
        s->retries--;
        post(s, SOUND_PLAY, 0, nullptr, kRetryTime);
        return;
    }
    // Below the limit the synth itself had no voice to give, so the sound is dropped rather than
    // cutting another.
    if (sndp.voices < sndp.voice_limit) {
        release_sound_state(s);
        return;
    }
    // Searches from the oldest state, passing over those already being cut.
    SoundState *victim = sndp.tail;
    while (victim && !((victim->flags & kStealMask) == SOUND_HAS_VOICE && victim->state != 3))
        victim = victim->newer;
    if (!victim) {
        release_sound_state(s);
        return;
    }
    victim->state = 3;
    // The victim ends after 1000 microseconds and the new sound tries at 1001, so the voice is
    // counted as free by then. The retries are renewed in case another sound gets there first.
    post(victim, SOUND_END, 0, nullptr, kCutTime);
    alSynSetVol(sndp.synth, &victim->voice, 0, kCutTime);
    s->retries = kRetries;
    post(s, SOUND_PLAY, 0, nullptr, kCutTime + 1);
}

// Without a voice there is nothing to fade, so a waiting state is freed at once. States 2 and 3
// are already ending and are left to their SOUND_END.
void release(SoundState *s)
{
    if (s->state == 4 || s->state == 5) {
        release_sound_state(s);
        return;
    }
    if (s->state != 1)
        return;
    // An attack still running would otherwise finish during the release and ramp the volume up
    // again.
    remove_sound_events(&sndp.queue, s, SOUND_ATTACK_DONE);
    int32_t time = scaled_time(s, s->sound->envelope->release_time);
    alSynSetVol(sndp.synth, &s->voice, 0, time);
    if (time == 0) {
        release_sound_state(s);
        return;
    }
    post(s, SOUND_END, 0, nullptr, time);
    s->state = 2;
}

// Starts the chain again from the id in the event, under the same handle, and carries volume, pan,
// effects and pitch over to the new head. A cleared SOUND_FOLLOW_UP, as stop_state leaves it, ends
// the cycle here.
void repeat(SoundState *s, const AudioEvent *e)
{
    if (!(s->flags & SOUND_FOLLOW_UP))
        return;
    auto *bank = reinterpret_cast<AudioBank *>(static_cast<uintptr_t>(e->extra));
    SoundState *head = play_sound(bank, int16_t(e->value.i), s->handle);
    int32_t pitch;
    game::memcpy(&pitch, &s->pitch_factor, sizeof pitch);
    set_sound_param(head, SOUND_VOLUME, s->volume);
    set_sound_param(head, SOUND_PAN, s->pan);
    set_sound_param(head, SOUND_FX, s->fx);
    set_sound_param(head, SOUND_PITCH, pitch);
}

// One event for one state; a release may be rewritten to a looping release.
void sound_player_event(SoundState *s, AudioEvent *e)
{
    if (!s->sound) {
        int32_t free_count = 0, busy = 0;
        count_sound_states(&free_count, &busy);
        debug_print("Bad soundState: voices =%d, states free =%d, states busy =%d, type %d data %x\n", sndp.voices,
                    free_count, busy, e->type, e->value.i);
        return;
    }
    uint16_t type = uint16_t(e->type);
    // Accepts exactly one set bit up to bit 12: 0x30 fails because 0x30 & 0x2F is not 0. Ticks
    // belong to the handler and have no state.
    if (type == 0 || (type & (type - 1)) || type > (1u << kHighestEventBit) || type == SOUND_TICK) {
        debug_print("Nonsense sndp event\n");
        return;
    }
    switch (e->type) {
    case SOUND_PLAY:
        play(s);
        break;
    case SOUND_ATTACK_DONE:
        // A looping sound gets no decay and no timed end; it holds its level until something
        // releases it.
        if (s->flags & SOUND_LOOPS)
            break;
        {
            int32_t time = scaled_time(s, s->sound->envelope->decay_time);
            ramp_to_decay_level(s, time);
            post(s, SOUND_DECAY_DONE, 0, nullptr, time);
        }
        slide_step(s);
        break;
    case SOUND_PITCH: {
        float f;
        game::memcpy(&f, &e->value.i, sizeof f);
        s->pitch_factor = sane_factor(f);
        // The synth is touched only while playing. In other states the stored value is enough, as
        // start_voice reads it.
        if (s->state == 1)
            alSynSetPitch(sndp.synth, &s->voice, s->pitch_factor * s->base_pitch);
        slide_step(s);
        break;
    }
    case SOUND_PAN:
        s->pan = uint8_t(e->value.i);
        if (s->state == 1)
            alSynSetPan(sndp.synth, &s->voice, pan_for(s));
        break;
    case SOUND_FX:
        s->fx = uint8_t(e->value.i);
        if (s->state == 1)
            alSynSetFXMix(sndp.synth, &s->voice, fx_for(s));
        break;
    case SOUND_VOLUME:
        s->volume = int16_t(e->value.i);
        if (s->state == 1)
            ramp_to_decay_level(s, kVolumeRamp);
        break;
    case SOUND_CATEGORY:
        if (s->state == 1)
            ramp_to_decay_level(s, scaled_time(s, s->sound->envelope->release_time));
        break;
    case SOUND_END:
        release_sound_state(s);
        break;
    case SOUND_REPEAT:
        repeat(s, e);
        break;
    case SOUND_LOOP_RELEASE:
        if (s->flags & SOUND_LOOPS)
            release(s);
        break;
    case SOUND_DECAY_DONE:
    case SOUND_STOP:
        release(s);
        // Handed on to the rest of the group in this form, so the followers that loop are released
        // with this sound while the others finish by themselves.
        if (e->type == SOUND_DECAY_DONE)
            e->type = SOUND_LOOP_RELEASE;
        break;
    default:
        break;
    }
}

// The type is checked after the event has run, so a rewritten SOUND_DECAY_DONE counts as
// SOUND_LOOP_RELEASE and does spread.
bool stays_with_state(int16_t type)
{
    return type == SOUND_PLAY || type == SOUND_PITCH || type == SOUND_ATTACK_DONE || type == SOUND_END ||
           type == SOUND_REPEAT;
}

// The event for its state, then for the states of its group allocated
// before it (up to the next group's head).
void handle_event(AudioEvent *e)
{
    auto *s = static_cast<SoundState *>(e->object);
    // Read before the event, which may free the state and reuse its older link for the free list.
    // The loop does the same for each follower.
    SoundState *follower = s->older;
    sound_player_event(s, e);
    while (!stays_with_state(e->type) && follower && !(follower->flags & SOUND_HEAD)) {
        SoundState *next = follower->older;
        sound_player_event(follower, e);
        follower = next;
    }
}

// The flag is cleared first so that a SOUND_REPEAT already queued does nothing.
void stop_state(SoundState *s)
{
    s->flags &= uint8_t(~SOUND_FOLLOW_UP);
    post(s, SOUND_STOP, 0, nullptr, 0);
}

} // namespace

// Takes states and event items from the given heap. The synth must exist already, as alGlobals is
// copied here, and the queue has to be set up before the first post.
void sound_player_init(const SoundPlayerConfig *config)
{
    sndp = SoundPlayer{};
    sndp.synth = alGlobals;
    sndp.pool_size = config->states;
    sndp.pool = static_cast<SoundState *>(
        alHeapDBAlloc(nullptr, 0, config->heap, config->states, int32_t(sizeof(SoundState))));
    auto *items = static_cast<AudioEventItem *>(
        alHeapDBAlloc(nullptr, 0, config->heap, config->events, int32_t(sizeof(AudioEventItem))));
    alEvtqNew(&sndp.queue, items, config->events);
    // Runs backwards so the free list hands out pool[0] first.
    for (int32_t i = config->states - 1; i >= 0; i--) {
        sndp.pool[i] = SoundState{};
        sndp.pool[i].older = sndp.free_list;
        sndp.free_list = &sndp.pool[i];
    }
    for (int16_t &v : sndp.categories)
        v = kFullCategory;
    sndp.voice_limit = config->voice_limit;
    sndp.frame_time = kFrameTime;
    sndp.node.client_data = &sndp;
    sndp.node.handler = sound_player_handler;
    alSynAddPlayer(sndp.synth, &sndp.node);
    // The tick keeps the queue from running empty, and fetching it here gives the handler its
    // first event.
    post(nullptr, SOUND_TICK, 0, nullptr, kFrameTime);
    sndp.next_delta = alEvtqNextEvent(&sndp.queue, &sndp.next_event);
}

void sound_player_reset()
{
    sndp = SoundPlayer{};
}

// Handles all events that are due now and returns the microseconds until the next one, which is
// when the synth should call again.
int32_t sound_player_handler(AudioPlayer *)
{
    // Every event either has time after it or frees a queue item, so the
    // loop ends; the bound guards against a queue that lost its tick.
    for (int32_t events = 0;; events++) {
        if (sndp.next_event.type == SOUND_TICK)
            post(nullptr, SOUND_TICK, 0, nullptr, sndp.frame_time);
        else if (sndp.next_event.type != -1)
            handle_event(&sndp.next_event);
        sndp.next_delta = alEvtqNextEvent(&sndp.queue, &sndp.next_event);
        if (sndp.next_event.type == -1) {
            // With an empty queue a tick is made up, and handling it next time posts a real one
            // again.
            sndp.next_event.type = SOUND_TICK;
            sndp.next_delta = sndp.frame_time;
        }
        if (sndp.next_delta != 0 || events > 4 * sndp.pool_size * kHighestEventBit)
            break;
    }
    // Reached with 0 only when the bound ended the loop; returning at least 1 keeps time moving.
    if (sndp.next_delta == 0)
        sndp.next_delta = 1;
    sndp.current_time += sndp.next_delta;
    return sndp.next_delta;
}

// Allocates a state for the sound and for each sound chained to it. The last one allocated becomes
// the head, is returned and is stored in the handle. When the id is muted or unknown the handle is
// left untouched; when no state is free it is set to null.
SoundState *play_sound(AudioBank *bank, int16_t id, SoundState **handle)
{
    if (id == 0 || (id == 12 && modeFrameCount == 0))
        return nullptr;
    if ((id == 20 || id == 21) && std::count(std::begin(kLevelMenus), std::end(kLevelMenus), levelno))
        return nullptr;
    AudioSound *sound = sound_of(bank, id);
    if (!sound)
        return nullptr;
    const int16_t asked = id;
    int32_t sum = 0, chain_id = 0, chain_delay = 0;
    SoundState *last = nullptr;
    while (sound) {
        SoundState *s = alloc_sound_state(sound);
        if (!s) {
            debug_print("Sound state allocate failed - sndId %d\n", id);
            break;
        }
        sndp.last = s;
        const AudioKeyMap *km = sound->key_map;
        int32_t c = delay_of(km) * kRetryTime;
        // A flagged sound starts after the delays summed so far, and its own delay becomes the
        // time to the repeat. Example: an unflagged sound with delay 3 starts at 100000 and leaves
        // a sum of 99999; a flagged one with delay 6 then also starts at 100000 and repeats after
        // 199999.
        if (s->flags & SOUND_FOLLOW_UP) {
            s->flags &= uint8_t(~SOUND_FOLLOW_UP);
            post(s, SOUND_PLAY, 0, nullptr, sum + 1);
            chain_id = id;
            chain_delay = c + 1;
        } else {
            post(s, SOUND_PLAY, 0, nullptr, c + 1);
        }
        sum += c;
        last = s;
        // Id 0 ends the chain.
        id = int16_t(follow_low(km) | (category_byte(km) >> 6) << 8);
        sound = id ? sound_of(bank, id) : nullptr;
    }
    if (last) {
        // The flag marks where this group begins, so events for a newer group stop short of it.
        last->flags |= SOUND_HEAD;
        last->handle = handle;
    }
    if (handle)
        *handle = last;
    if (last && chain_id) {
        // The repeat is hung on the head, as that is the state the caller's handle can stop.
        last->flags |= SOUND_FOLLOW_UP;
        post(last, SOUND_REPEAT, chain_id, bank, chain_delay);
    }
    if (last)
        sound_trace_note(asked);
    return last;
}

// Takes effect when the handler next runs, not at once. Volume, pan and effects changes on a head
// reach its whole group, a pitch change just the one state.
void set_sound_param(SoundState *state, int16_t type, int32_t value)
{
    if (!state) {
        debug_print("WARNING: Attempt to modify NULL sound aborted\n");
        return;
    }
    post(state, type, value, nullptr, 0);
}

// Null gives 0, the same as a freed state.
int32_t get_sound_state(const SoundState *state)
{
    return state ? state->state : 0;
}

void stop_sound(SoundState *state)
{
    if (!state) {
        debug_print("WARNING: Attempt to stop NULL sound aborted\n");
        return;
    }
    stop_state(state);
}

// Requires all bits of the mask. Stopping only posts events, so the list does not change during
// the walk.
void stop_sounds_with_flags(uint8_t mask)
{
    uint32_t old = osSetIntMask(1);
    for (SoundState *s = sndp.head; s; s = s->older)
        if ((s->flags & mask) == mask)
            stop_state(s);
    osSetIntMask(old);
}

void stop_all_sounds()
{
    // Heads are enough, because SOUND_STOP passes down from each head to its group.
    stop_sounds_with_flags(SOUND_HEAD);
}

void stop_chained_sounds()
{
    stop_sounds_with_flags(SOUND_HEAD | SOUND_FOLLOW_UP);
}

void stop_looping_sounds()
{
    stop_sounds_with_flags(SOUND_HEAD | SOUND_LOOPS);
}

// Goes through single states, not only heads, since members of one group can have different
// categories.
void stop_category_sounds(int32_t category)
{
    uint32_t old = osSetIntMask(1);
    for (SoundState *s = sndp.head; s; s = s->older)
        if (s->sound && category_of(s) == category)
            stop_state(s);
    osSetIntMask(old);
}

// Stores the volume first, then asks the sounds of that category to ramp to it over their release
// time. Sounds not yet started pick it up when they start.
void set_category_volume(int32_t category, int32_t volume)
{
    uint8_t c = uint8_t(category);
    if (c < SOUND_CATEGORIES)
        sndp.categories[c] = int16_t(volume);
    uint32_t old = osSetIntMask(1);
    for (SoundState *s = sndp.head; s; s = s->older)
        if (s->sound && uint8_t(category_of(s)) == c)
            post(s, SOUND_CATEGORY, 0, nullptr, 0);
    osSetIntMask(old);
}

int32_t get_category_volume(int32_t category)
{
    return category_volume(category & 0xFF);
}

// The stored value serves a sound still waiting for its voice; one that holds a voice is changed
// in the synth as well.
void set_sound_priority(SoundState *state, int16_t priority)
{
    if (!state)
        return;
    state->priority = priority;
    if (state->flags & SOUND_HAS_VOICE)
        alSynSetPriority(sndp.synth, &state->voice, priority);
}

// Counts both lists under the mask so the two numbers belong together, and returns the oldest busy
// state, or null.
SoundState *count_sound_states(int32_t *free_count, int32_t *busy_count)
{
    uint32_t old = osSetIntMask(1);
    *free_count = *busy_count = 0;
    for (SoundState *s = sndp.free_list; s; s = s->older)
        ++*free_count;
    for (SoundState *s = sndp.tail; s; s = s->newer)
        ++*busy_count;
    osSetIntMask(old);
    return sndp.tail;
}

void post_pitch_slide_step(SoundState *state)
{
    if (state && state->sound)
        slide_step(state);
}

// Matches a state's events whose type shares a bit with the mask; ~0 takes them all. The callback
// has no captures, so the two values travel through its argument.
void remove_sound_events(AudioEventQueue *queue, SoundState *state, int32_t mask)
{
    struct Match {
        SoundState *state;
        int32_t mask;
    } match{state, mask};
    alEvtqRemoveIf(
        queue,
        [](const AudioEvent *e, int32_t, void *arg) {
            auto *m = static_cast<Match *>(arg);
            return e->object == m->state && (e->type & m->mask) != 0;
        },
        &match);
}

// Only moves the state to the free list. Unlike release_sound_state it leaves the voice, the
// queued events and the caller's pointer as they are, and returns the handle so the caller can
// deal with it.
SoundState **free_sound_state_quiet(SoundState *state)
{
    uint32_t old = osSetIntMask(1);
    return_to_pool(state);
    osSetIntMask(old);
    return state->handle;
}

// The sum of the delays the handler has returned, in microseconds, so it already includes the wait
// in progress.
int32_t sound_player_time()
{
    return sndp.current_time;
}

int32_t sound_player_voices()
{
    return sndp.voices;
}
