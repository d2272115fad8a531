/*
 * Keeps the one synthesizer and builds each frame's command list. alAudioFrame first calls the
 * clients due within the frame, whose voice calls queue timed updates on physical voices;
 * alEnvmixerPull applies these when the voices are pulled chunk by chunk. Voices move between the
 * free, allocated and retired lists, and updates come from a fixed pool reached through alGlobals.
 * So alSynNew must have run, and a client been added, before a frame yields commands.
 */
#include "port/sdk/al_synth.h"

#include "port/host/port.h"
#include "port/sdk/al_reverb.h"
#include "port/sdk/al_voice.h"
#include "port/sdk/os.h"

#include <cstring>

AudioSynth *alGlobals;

namespace {

constexpr int32_t synth_max_callbacks = 4096;  // a frame's most client calls
constexpr int32_t synth_close_commands = 7;    // SETBUFF, 2 MIXER, SETBUFF, INTERLEAVE, SETBUFF, SAVEBUFF
constexpr int32_t synth_open_commands = 5;     // SEGMENT, 4 CLEARBUFF
constexpr double synth_pi = 3.14159265358979323846;

// Kept outside AudioSynth, so alSynNew's clearing leaves the count alone.
struct AlSynth {
    uint32_t skipped;
};

AlSynth al_synth;

// cos(i pi / 254) x 32767 from the series to the 16th power, rounded half up.
int16_t pan_entry(int i)
{
    // Entry 0 is 32767 and entry 127 is 0. Entry 127 - i is the sine to entry i's cosine, so using
    // the two for left and right, or dry and wet, keeps the total power constant.
    double x = i * synth_pi / 254.0;
    double term = 1.0, sum = 1.0;
    for (int k = 1; k <= 8; ++k) {
        term *= -x * x / double((2 * k - 1) * (2 * k));
        sum += term;
    }
    double v = sum * 32767.0 + 0.5;
    int32_t out = int32_t(v);
    return int16_t(v < out ? out - 1 : out);
}

int32_t samples_of(const AudioSynth *synth, int32_t microseconds)
{
    return int32_t(float(double(synth->output_rate) * microseconds / 1000000.0 + 0.5));
}

PhysicalVoice *voice_of(AudioLink *link)
{
    // Valid only while link stays the first member of PhysicalVoice.
    return reinterpret_cast<PhysicalVoice *>(link);
}

// Queues an update of type at time for the voice's physical voice, or
// nothing without one or without a free update.
ParamUpdate *queue_update(AudioSynth *synth, AudioVoice *voice, int16_t type)
{
    if (!voice->pvoice)
        return nullptr;
    ParamUpdate *u = __allocParam();
    if (!u)
        return nullptr;
    std::memset(u, 0, sizeof *u);
    // A stolen voice's offset delays its new owner's updates until the old sound has faded.
    u->time = voice->pvoice->offset + synth->param_time;
    u->type = type;
    al_voice_append(voice->pvoice, u);
    return u;
}

// Calls the client with the earliest call_time again and again until none is due within the frame,
// so a handler that asks for short waits runs several times. On equal times the client nearer the
// head goes first.
void call_clients(AudioSynth *synth, int32_t samples)
{
    for (int32_t calls = 0;; ++calls) {
        AudioPlayer *due = nullptr;
        for (AudioPlayer *p = synth->clients; p; p = p->next)
            if (!due || p->call_time - synth->current_time < due->call_time - synth->current_time)
                due = p;
        synth->param_time = due->call_time;
        if (due->call_time - synth->current_time >= samples)
            return;
        // Ends the loop when handlers keep asking for no wait, which would never move call_time
        // past the frame.
        if (calls >= synth_max_callbacks) {
            if (port_log_level > 0)
                port_log("audio: a frame stopped calling its players after %d calls\n", synth_max_callbacks);
            return;
        }
        // Update times on multiples of 16 cut a chunk into multiples of 16 samples, as long as the
        // frames are such multiples too.
        synth->param_time &= ~15;
        int32_t wait = due->handler(due);
        // Added to the time the call was due, not to the current time, so a client's schedule does
        // not drift with the frame size.
        due->call_time += samples_of(synth, wait);
    }
}

} // namespace

void alSynNew(AudioSynth *synth, const AudioSynthConfig *config)
{
    std::memset(synth, 0, sizeof *synth);
    for (int i = 0; i < 128; ++i)
        synth->pan_table[i] = pan_entry(i);
    synth->pvoice_count = AL_PHYSICAL_VOICES;
    synth->output_rate = config->output_rate;
    synth->max_chunk = AL_MAX_CHUNK;
    synth->dma_new = config->dma_new;
    synth->heap = config->heap;
    // Needed before the pool is filled below, since __freeParam works on alGlobals.
    alGlobals = synth;
    if (config->fx_type != AL_FX_NONE)
        synth->fx = alFxNew(config, config->heap);
    auto *voices = static_cast<PhysicalVoice *>(
        alHeapDBAlloc(nullptr, 0, config->heap, AL_PHYSICAL_VOICES, int32_t(sizeof(PhysicalVoice))));
    for (int i = 0; i < AL_PHYSICAL_VOICES; ++i) {
        PhysicalVoice *pv = &voices[i];
        std::memset(pv, 0, sizeof *pv);
        alLink(&pv->link, &synth->free_list);
        al_voice_init(pv, synth);
        synth->sources[synth->source_count++] = pv;
    }
    auto *updates = static_cast<ParamUpdate *>(
        alHeapDBAlloc(nullptr, 0, config->heap, AL_UPDATES, int32_t(sizeof(ParamUpdate))));
    for (int i = 0; i < AL_UPDATES; ++i)
        __freeParam(&updates[i]);
}

void alInit(AudioSynth *synth, const AudioSynthConfig *config)
{
    if (!alGlobals)
        alSynNew(synth, config);
}

void alClose(AudioSynth *synth)
{
    if (alGlobals) {
        alSynDelete(synth);
        alGlobals = nullptr;
    }
}

void alSynDelete(AudioSynth *synth)
{
    // Returns no memory: voices, updates and reverb stay in the config's heap.
    synth->clients = nullptr;
}

void alSynAddPlayer(AudioSynth *synth, AudioPlayer *client)
{
    uint32_t mask = osSetIntMask(1);
    client->call_time = synth->current_time;
    client->next = synth->clients;
    synth->clients = client;
    osSetIntMask(mask);
}

int32_t _timeToSamples(const AudioSynth *synth, int32_t microseconds)
{
    // At 22050 Hz 5000 microseconds are 110 samples, cut to 96.
    return samples_of(synth, microseconds) & ~15;
}

AudioCommand *alAudioFrame(AudioCommand *list, int32_t *count, int16_t *output, int32_t samples)
{
    AudioSynth *synth = alGlobals;
    // Without clients the output buffer is not written and current_time stands still.
    if (!synth || !synth->clients) {
        *count = 0;
        return list;
    }
    call_clients(synth, samples);
    AlCommands c{list, list + AL_MAX_RSP_CMDS, 0};
    int32_t left = samples;
    bool skipped = false;
    while (left > 0) {
        int32_t m = left < synth->max_chunk ? left : synth->max_chunk;
        // Chunks still to come after this one, rounded up. In a 400-sample frame the first chunk
        // leaves 2, so 7 + 2 * 12 = 31 commands are held back and sources may fill the list up to
        // 2719.
        int32_t later = (left - m + synth->max_chunk - 1) / synth->max_chunk;
        AudioCommand *room = list + AL_MAX_RSP_CMDS - synth_close_commands -
                             later * (synth_open_commands + synth_close_commands);
        synth->output = output;
        al_emit(&c, A_SEGMENT, 0, 0, 0);
        const uint32_t buses[] = {AL_MAIN_L, AL_MAIN_R, AL_AUX_L, AL_AUX_R};
        for (uint32_t bus : buses)
            al_emit(&c, A_CLEARBUFF, 0, bus, uint32_t(m * 2));
        AudioCommand *full = c.limit;
        c.limit = room;
        for (int32_t i = 0; i < synth->source_count; ++i) {
            AudioCommand *before = c.cursor;
            alEnvmixerPull(synth->sources[i], m, synth->current_time, &c);
            // A source's commands go in whole or not at all, since a chain cut short would lack
            // its later steps: the cursor returns to where the source began and the next source is
            // tried.
            if (c.overflow) {
                c.cursor = before;
                c.overflow = 0;
                skipped = true;
            }
        }
        if (synth->fx) {
            AudioCommand *before = c.cursor;
            alFxPull(synth->fx, m, &c);
            if (c.overflow) {
                c.cursor = before;
                c.overflow = 0;
                skipped = true;
            }
        }
        c.limit = full;
        uint32_t bytes = uint32_t(m * 2) & ~1u;
        al_setbuff(&c, 0, 0, bytes);
        // Adds the aux buses, which hold the reverb's output by now if there is one, to the main
        // buses.
        al_emit(&c, A_MIXER, 0, 0x7FFF, uint64_t(AL_AUX_L) << 16 | AL_MAIN_L);
        al_emit(&c, A_MIXER, 0, 0x7FFF, uint64_t(AL_AUX_R) << 16 | AL_MAIN_R);
        al_setbuff(&c, 0, 0, bytes);
        al_emit(&c, A_INTERLEAVE, 0, 0, uint64_t(AL_MAIN_L) << 16 | AL_MAIN_R);
        al_setbuff(&c, 0, 0, uint32_t(m * 4));
        al_emit(&c, A_SAVEBUFF, 0, 0, al_pointer(output));
        synth->current_time += m;
        left -= m;
        output += 2 * m;
    }
    if (skipped) {
        ++al_synth.skipped;
        if (port_log_level > 0)
            port_log("audio: the frame's list is full: sources skipped for a chunk\n");
    }
    *count = int32_t(c.cursor - list);
    // Voices retired by now, through alSynFreeVoice or a free update in this frame, become free
    // again.
    while (AudioLink *link = synth->retired_list.next) {
        alUnlink(link);
        alLink(link, &synth->free_list);
    }
    return c.cursor;
}

int32_t alSynAllocVoice(AudioSynth *synth, AudioVoice *voice, const AudioVoiceConfig *config)
{
    voice->priority = config->priority;
    voice->fx_bus = config->fx_bus;
    voice->unity_pitch = config->unity_pitch;
    voice->wave = nullptr;
    voice->state = 0;
    voice->pvoice = nullptr;
    AudioLink *link = synth->retired_list.next ? synth->retired_list.next : synth->free_list.next;
    if (link) {
        alUnlink(link);
        alLink(link, &synth->allocated_list);
        PhysicalVoice *pv = voice_of(link);
        pv->offset = 0;
        pv->vvoice = voice;
        voice->pvoice = pv;
        return 1;
    }
    PhysicalVoice *steal = nullptr;
    int16_t bound = config->priority;
    // Looks for the lowest priority not above the request's, taking the last one among equals: a
    // request of 5 against 5, 3, 3 and 7 takes the second 3. A voice with an offset has already
    // been taken over and keeps it until freed, so it is passed by.
    for (AudioLink *l = synth->allocated_list.next; l; l = l->next) {
        PhysicalVoice *pv = voice_of(l);
        if (pv->vvoice && pv->vvoice->priority <= bound && pv->offset == 0) {
            steal = pv;
            bound = pv->vvoice->priority;
        }
    }
    if (!steal)
        return 0;
    // From here the new owner's updates fall 512 samples later, behind the fade and the stop
    // queued below. The old owner loses its physical voice, so its later calls do nothing.
    steal->offset = AL_STEAL_DELAY;
    steal->vvoice->pvoice = nullptr;
    steal->vvoice = voice;
    voice->pvoice = steal;
    if (ParamUpdate *u = __allocParam()) {
        std::memset(u, 0, sizeof *u);
        u->time = synth->param_time;
        u->type = AL_SET_VOLUME;
        u->volume = 0;
        u->ramp = AL_STEAL_RAMP;
        al_voice_append(steal, u);
    }
    if (ParamUpdate *u = __allocParam()) {
        std::memset(u, 0, sizeof *u);
        u->time = synth->param_time + AL_STEAL_DELAY;
        u->type = AL_STOP_VOICE;
        al_voice_append(steal, u);
    }
    return 1;
}

void alSynFreeVoice(AudioSynth *synth, AudioVoice *voice)
{
    PhysicalVoice *pv = voice->pvoice;
    if (!pv)
        return;
    // A taken-over voice may still have its fade ahead, so its release is queued behind it; others
    // are released at once.
    if (pv->offset != 0) {
        if (ParamUpdate *u = queue_update(synth, voice, AL_FREE_VOICE))
            u->pvoice = pv;
    } else {
        alUnlink(&pv->link);
        alLink(&pv->link, &synth->retired_list);
    }
    voice->pvoice = nullptr;
}

void alSynStartVoice(AudioSynth *synth, AudioVoice *voice, AudioWaveTable *wave)
{
    if (ParamUpdate *u = queue_update(synth, voice, AL_START_VOICE)) {
        u->wave = wave;
        u->unity = voice->unity_pitch;
    }
}

void alSynStartVoiceParams(AudioSynth *synth, AudioVoice *voice, AudioWaveTable *wave, float pitch, int16_t volume,
                           uint8_t pan, uint8_t fx_mix, int32_t microseconds)
{
    // One pool entry carries wave, pitch, volume, pan and mix, so all take effect at the same
    // sample.
    if (ParamUpdate *u = queue_update(synth, voice, AL_START_VOICE_ALT)) {
        u->wave = wave;
        u->pitch = pitch;
        u->volume = volume;
        u->pan = pan;
        u->fx_mix = fx_mix;
        u->ramp = _timeToSamples(synth, microseconds);
        u->unity = voice->unity_pitch;
    }
}

void alSynStopVoice(AudioSynth *synth, AudioVoice *voice)
{
    queue_update(synth, voice, AL_STOP_VOICE);
}

void alSynSetVol(AudioSynth *synth, AudioVoice *voice, int16_t volume, int32_t microseconds)
{
    if (ParamUpdate *u = queue_update(synth, voice, AL_SET_VOLUME)) {
        u->volume = volume;
        u->ramp = _timeToSamples(synth, microseconds);
    }
}

void alSynSetPan(AudioSynth *synth, AudioVoice *voice, uint8_t pan)
{
    if (ParamUpdate *u = queue_update(synth, voice, AL_SET_PAN))
        u->pan = pan;
}

void alSynSetFXMix(AudioSynth *synth, AudioVoice *voice, uint8_t fx_mix)
{
    if (ParamUpdate *u = queue_update(synth, voice, AL_SET_FXMIX))
        u->fx_mix = fx_mix;
}

void alSynSetPitch(AudioSynth *synth, AudioVoice *voice, float ratio)
{
    if (ParamUpdate *u = queue_update(synth, voice, AL_SET_PITCH))
        u->pitch = ratio;
}

void alSynSetPriority(AudioSynth *synth, AudioVoice *voice, int16_t priority)
{
    (void)synth;
    voice->priority = priority;
}

// Null when the pool is empty; queue_update then drops the change.
ParamUpdate *__allocParam()
{
    AudioSynth *synth = alGlobals;
    ParamUpdate *u = synth->free_updates;
    if (u) {
        synth->free_updates = u->next;
        u->next = nullptr;
    }
    return u;
}

void __freeParam(ParamUpdate *update)
{
    AudioSynth *synth = alGlobals;
    update->next = synth->free_updates;
    synth->free_updates = update;
}

uint32_t al_synth_skipped_sources()
{
    return al_synth.skipped;
}
