/*
 * Turns a physical voice into audio commands: decode, resample, then envelope-mix into the main
 * and aux buses. alEnvmixerPull walks the voice's queue of timed updates and cuts the chunk at
 * them; sub_pull renders a piece, asking decode for just the input it needs. Decoder position,
 * resampler fraction and volume ramp live in PhysicalVoice and carry over from piece to piece, so
 * pieces must be pulled in time order. Commands go through al_emit, which drops them and sets a
 * flag when the list is full; the caller must check it.
 */
#include "port/sdk/al_voice.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

constexpr int32_t voice_adpcm_init = 1;
constexpr int32_t voice_adpcm_loop = 2;
constexpr float voice_max_ratio = 1.99996f;

int16_t pan_gain(const AudioSynth *synth, int32_t volume, int32_t index)
{
    return int16_t((volume * synth->pan_table[index]) >> 15);
}

// Loads b bytes of ROM at the voice's address into DMEM at d; returns the
// byte offset (0-7) at which they start behind d.
uint32_t load_rom(PhysicalVoice *pv, int32_t address, int32_t b, uint32_t d, AlCommands *c)
{
    uint8_t *p = pv->dma(address, b, pv->dma_state);
    uint32_t skew = uint32_t(reinterpret_cast<uintptr_t>(p) & 7);
    al_setbuff(c, d, 0, (uint32_t(b) + skew + 8) & ~7u);
    al_emit(c, A_LOADBUFF, 0, 0, al_pointer(p) & ~uint64_t(7));
    return skew;
}

void decrement_loop_count(PhysicalVoice *pv)
{
    if (pv->loop_count != 0 && pv->loop_count != -1)
        --pv->loop_count;
}

// True when the pull would run past the loop's end. A pull that stops exactly on it plays straight
// through, and the next one jumps with nothing left to play first. Loops without length are
// refused, as their pieces would never fill the pull.
bool loop_inside(const PhysicalVoice *pv, int32_t k)
{
    return pv->loop_end > pv->loop_start && pv->loop_end < pv->sample + k && pv->loop_count != 0;
}

// Raw 16-bit samples: k samples into DMEM at *x (moved to where they start).
void raw16_pull(PhysicalVoice *pv, int32_t k, uint32_t *x, AlCommands *c)
{
    const AudioWaveTable *w = pv->wave;
    // With a loop from 100 to 150, sample 140 and k 100, the pull takes 10 samples to the loop's
    // end, then pieces of 50 and 40, and stops at sample 140 with two jumps counted.
    if (loop_inside(pv, k)) {
        int32_t h = pv->loop_end - pv->sample;
        if (h < 0)
            h = 0;
        if (h >= 1)
            *x += load_rom(pv, pv->rom_address, h * 2, *x, c);
        pv->sample = pv->loop_start;
        pv->rom_address = w->base + 2 * pv->loop_start;
        uint32_t pos = *x;
        int32_t done = h, previous = h, piece = 0;
        for (;;) {
            decrement_loop_count(pv);
            int32_t remaining = k - done;
            piece = remaining < pv->loop_end - pv->loop_start ? remaining : pv->loop_end - pv->loop_start;
            pos += uint32_t(previous * 2);
            // ROM loads land on an 8-byte boundary, so a piece is loaded at the next one and moved
            // down to join the piece before it.
            uint32_t u = (pos + 7) & ~7u;
            uint32_t skew = load_rom(pv, pv->rom_address, piece * 2, u, c);
            if ((pos & 7) || skew)
                al_emit(c, A_DMEMMOVE, 0, u + skew, uint64_t(pos) << 16 | uint32_t(piece * 2));
            done += piece;
            if (piece >= remaining)
                break;
            previous = piece;
        }
        pv->sample = pv->loop_start + piece;
        pv->rom_address = w->base + 2 * pv->sample;
        return;
    }
    int64_t want = int64_t(k) * 2;
    // Bytes wanted beyond the wave's end become silence: with 40 bytes left and 64 wanted, 40 are
    // loaded and 24 cleared behind them. Once nothing is left, only rom_address moves on.
    int64_t past = int64_t(pv->rom_address) + want - (int64_t(w->base) + w->length);
    if (past < 0)
        past = 0;
    int64_t zero = past < want ? past : want;
    bool loaded = past < want;
    if (loaded) {
        *x += load_rom(pv, pv->rom_address, int32_t(want - zero), *x, c);
        pv->sample += k;
    }
    pv->rom_address += int32_t(want);
    if (zero > 0)
        al_emit(c, A_CLEARBUFF, 0, *x + (loaded ? uint32_t(want - zero) : 0), uint64_t(zero));
}

// ADPCM frames into DMEM 0; the input offset they start at.
uint32_t load_frames(PhysicalVoice *pv, int32_t bytes, AlCommands *c)
{
    return bytes >= 1 ? load_rom(pv, pv->rom_address, bytes, AL_DECODER_IN, c) : 0;
}

void adpcm_command(PhysicalVoice *pv, uint32_t in, uint32_t out, int32_t count, int32_t flags, AlCommands *c)
{
    if (flags & voice_adpcm_loop)
        al_emit(c, A_SETLOOP, 0, 0, al_pointer(pv->loop_state));
    al_setbuff(c, in, out, uint32_t(count < 0 ? 0 : count * 2));
    al_emit(c, A_ADPCM, uint32_t(flags), 0, al_pointer(pv->adpcm_state));
    // The init flag holds for one command; later ones go on from adpcm_state until a stop sets it
    // again.
    pv->dec_flags = 0;
}

// Decodes in frames of 9 bytes and 16 samples. An ADPCM command first puts out the 16 samples of
// the saved state, so the output begins with the last frame, and x skips the L samples of it
// already used, or all 16 (32 bytes) when L is 0.
void adpcm_pull(PhysicalVoice *pv, int32_t k, uint32_t *x, AlCommands *c)
{
    const AudioWaveTable *w = pv->wave;
    al_emit(c, A_LOADADPCM, 0, uint32_t(pv->book_size), al_pointer(al_book_coefficients(w->book)));
    int32_t L = pv->used;
    if (loop_inside(pv, k)) {
        int32_t h = pv->loop_end - pv->sample;
        if (h < 0)
            h = 0;
        // Samples to decode beyond the unused rest of the saved frame: with L 5 and h 20, 11 are
        // at hand and s is 9, which takes one frame.
        int32_t s = (L ? L : 16) + h - 16;
        if (s < 0)
            s = 0;
        int32_t f = (s + 15) >> 4;
        uint32_t in = f > 0 ? load_frames(pv, f * 9, c) : 0;
        adpcm_command(pv, in, *x, s, pv->dec_flags, c);
        *x += L ? uint32_t(L * 2) : 32;
        L = pv->loop_start & 15;
        // The loop state stands for the frame holding loop_start, so reading resumes one frame
        // later: start 100 lies in frame 6, giving L 4 and base + 63.
        pv->rom_address = w->base + (pv->loop_start >> 4) * 9 + 9;
        pv->sample = pv->loop_start;
        uint32_t t = *x;
        int32_t done = h, previous = h, previous_frames = f, piece = 0, frames = 0;
        for (;;) {
            decrement_loop_count(pv);
            int32_t remaining = k - done;
            int32_t span = pv->loop_end - pv->loop_start;
            piece = remaining < span ? remaining : span;
            int32_t sp = L + piece - 16;
            if (sp < 1)
                sp = 0;
            frames = (sp + 15) >> 4;
            uint32_t input = sp >= 1 ? load_frames(pv, frames * 9, c) : 0;
            // The output begins L samples before the loop start, so it goes to a 32-byte boundary
            // behind the earlier frames, and only the piece itself is moved down to t.
            uint32_t d = (t + uint32_t(previous_frames * 32) + 32) & 0xFFE0;
            adpcm_command(pv, input, d, sp, pv->dec_flags | voice_adpcm_loop, c);
            t += uint32_t(previous * 2);
            al_emit(c, A_DMEMMOVE, 0, d + uint32_t(L * 2), uint64_t(t) << 16 | uint32_t(piece * 2));
            done += piece;
            if (piece >= remaining)
                break;
            previous = piece;
            previous_frames = frames;
        }
        pv->used = (piece + L) & 15;
        pv->sample = pv->loop_start + piece;
        pv->rom_address += frames * 9;
        return;
    }
    int32_t avail = L ? 16 - L : 0;
    int32_t F = k > avail ? k - avail + 15 : 15;
    int32_t frames = F >> 4;
    int64_t g = int64_t(frames) * 9;
    int64_t past = int64_t(pv->rom_address) + g - (int64_t(w->base) + w->length);
    if (past < 0)
        past = 0;
    int64_t whole = avail + (F & ~15);
    // The last z samples of whole lie beyond the data and are cleared. With L 4 and k 160, 12
    // samples are left over and 10 frames are due, so whole is 172; if two of the frames are past
    // the end, z is 32, 128 samples are decoded and silence starts 140 samples in.
    int64_t z = (past / 9) * 16 < whole ? (past / 9) * 16 : whole;
    int64_t zf = z & ~int64_t(15);
    uint32_t start = *x;
    if (zf < k) {
        uint32_t in = load_frames(pv, int32_t(g - past), c);
        adpcm_command(pv, in, *x, int32_t((F & ~15) - z), pv->dec_flags, c);
        *x += L ? uint32_t(L * 2) : 32;
        start = *x;
        pv->used = (k + L) & 15;
        pv->sample += k;
    } else {
        pv->used = 0;
    }
    pv->rom_address += int32_t(g);
    if (z > 0) {
        pv->used = 0;
        uint32_t at = zf < k ? start + uint32_t((whole - z) * 2) : start;
        al_emit(c, A_CLEARBUFF, 0, at, uint64_t(z * 2));
    }
}

// Decodes k samples into DMEM at *x (moved to where they start).
void decode(PhysicalVoice *pv, int32_t k, uint32_t *x, AlCommands *c)
{
    if (k <= 0)
        return;
    if (!pv->wave) {
        al_emit(c, A_CLEARBUFF, 0, *x, uint64_t(k) * 2);
        return;
    }
    if (pv->wave->type == AL_RAW16_WAVE)
        raw16_pull(pv, k, x, c);
    else if (pv->wave->book)
        adpcm_pull(pv, k, x, c);
    else
        al_emit(c, A_CLEARBUFF, 0, *x, uint64_t(k) * 2);  // ADPCM without a book: silence
}

// Splits the volume change per 8 samples into a whole part and a 16-bit fraction. A falling ramp
// takes one more off first, so that the fraction counts upwards: from 160 to 0 over 512 samples
// the change is -2.5, giving -3 and 32769 / 65536. With no length the steepest rate is used.
int32_t rate_of(int32_t target, int32_t current, int32_t length, uint16_t *low_out)
{
    if (length == 0) {
        *low_out = target >= current ? 0xFFFF : 0;
        return target >= current ? 0x7FFF : int16_t(0x8000);
    }
    float r = float(target - current) / float(length) * 8.0f;
    if (r < 0)
        r -= 1.0f;
    int32_t high = int32_t(r);
    int32_t low = int32_t((r - float(high)) * 65535.0f);
    *low_out = uint16_t(low);
    return high;
}

// Pulls m samples of the voice into the buses at byte offset out; inp is
// the resampler's output position.
void sub_pull(PhysicalVoice *pv, int32_t m, uint32_t out, uint32_t *inp, AlCommands *c)
{
    if (m <= 0)
        return;
    const AudioSynth *synth = alGlobals;
    uint32_t x = AL_DECODER_OUT;
    if (pv->unity) {
        decode(pv, m, &x, c);
        al_emit(c, A_DMEMMOVE, 0, x, uint64_t(*inp) << 16 | uint32_t(m * 2));
    } else {
        if (!(pv->ratio > 0.0f) || !std::isfinite(pv->ratio))
            pv->ratio = 1.0f;  // damaged pitch: play at the sample's own rate
        // Cut to steps of 1/32768, the form the command takes, so that the input count below
        // matches what the resampler uses. Above the limit 65534 is sent, which still fits the
        // 16-bit field.
        pv->ratio = pv->ratio > voice_max_ratio ? 65534.0f / 32768.0f : float(int32_t(pv->ratio * 32768.0f)) / 32768.0f;
        float v = float(m) * pv->ratio + pv->carry;
        int32_t count = int32_t(v);
        pv->carry = v - float(count);
        decode(pv, count, &x, c);
        al_setbuff(c, x, *inp, uint32_t(m * 2));
        al_emit(c, A_RESAMPLE, pv->rs_first ? uint32_t(A_INIT) : 0u, uint16_t(int32_t(32768.0f * pv->ratio)),
                al_pointer(pv->rs_state));
        pv->rs_first = 0;
    }
    al_setbuff(c, *inp, AL_MAIN_L + out, uint32_t(m * 2));
    al_emit(c, A_SETBUFF, A_AUX, AL_MAIN_R + out, uint64_t(AL_AUX_L + out) << 16 | (AL_AUX_R + out));
    // Set when a start, stop, volume, pan or mix update has changed the envelope: start volumes,
    // targets and rates are sent and the mixer begins afresh. Otherwise it goes on from em_state.
    if (pv->em_first) {
        pv->em_first = 0;
        pv->ltgt = pan_gain(synth, pv->volume, pv->pan);
        pv->rtgt = pan_gain(synth, pv->volume, 127 - pv->pan);
        pv->lrath = int16_t(rate_of(pv->ltgt, pv->cvol_l, pv->segment_length, &pv->lratl));
        pv->rrath = int16_t(rate_of(pv->rtgt, pv->cvol_r, pv->segment_length, &pv->rratl));
        al_emit(c, A_SETVOL, A_VOL | A_LEFT, uint16_t(pv->cvol_l), 0);
        al_emit(c, A_SETVOL, A_VOL, uint16_t(pv->cvol_r), 0);
        al_emit(c, A_SETVOL, A_LEFT, uint16_t(pv->ltgt), uint32_t(uint16_t(pv->lrath)) << 16 | pv->lratl);
        al_emit(c, A_SETVOL, 0, uint16_t(pv->rtgt), uint32_t(uint16_t(pv->rrath)) << 16 | pv->rratl);
        al_emit(c, A_SETVOL, A_AUX, uint16_t(pv->dry), uint16_t(pv->wet));
        al_emit(c, A_ENVMIXER, A_INIT | A_AUX, 0, al_pointer(pv->em_state));
    } else {
        al_emit(c, A_ENVMIXER, A_AUX, 0, al_pointer(pv->em_state));
    }
    *inp += uint32_t(m * 2);
}

// Works out where the mixer's ramp stands by undoing rate_of; the rate is per 8 samples, hence
// 0.125. At -2.5 from 160, 256 samples in, the volume is 80.
int16_t ramped_volume(int32_t high, uint16_t low, int32_t elapsed, int16_t current)
{
    int32_t rate = int32_t(uint32_t(high) << 16 | low);
    float step = float(rate) / 65536.0f * float(elapsed);
    float v = float(double(step) * 0.125 + current);
    // Saturated before the conversion; in range it is the plain truncation.
    int32_t whole = v >= 2147483648.0f ? INT32_MAX : v <= -2147483648.0f ? INT32_MIN : int32_t(v);
    return int16_t(whole);
}

// Points the decoder at a wave's start. The used samples, init flags and resampler fraction are
// reset not here but by the stop update, which also clears unity. A null wave leaves playing as it
// was.
void set_wave(PhysicalVoice *pv, const ParamUpdate *u)
{
    if (u->unity)
        pv->unity = 1;
    AudioWaveTable *w = u->wave;
    pv->wave = w;
    pv->rom_address = w ? w->base : 0;
    pv->sample = 0;
    pv->loop_start = pv->loop_end = pv->loop_count = 0;
    if (!w)
        return;
    if (w->type == AL_RAW16_WAVE) {
        if (auto *loop = static_cast<const AudioRawLoop *>(w->loop)) {
            pv->loop_start = loop->start;
            pv->loop_end = loop->end;
            pv->loop_count = loop->count;
        }
    } else {
        // Cuts the wave table's own length to whole 9-byte frames, which adpcm_pull's count of
        // frames beyond the end relies on; repeating it changes nothing.
        w->length -= w->length % 9;
        pv->book_size = w->book ? w->book->order * w->book->predictors * 16 : 0;
        if (auto *loop = static_cast<const AudioAdpcmLoop *>(w->loop)) {
            pv->loop_start = loop->start;
            pv->loop_end = loop->end;
            pv->loop_count = loop->count;
            std::memcpy(pv->loop_state, loop->state, sizeof loop->state);
        }
    }
    pv->playing = 1;
}

} // namespace

void al_emit(AlCommands *c, uint32_t op, uint32_t flags, uint32_t field, uint64_t w1)
{
    if (c->cursor >= c->limit) {
        c->overflow = 1;
        return;
    }
    c->cursor->w0 = uint64_t(op) << 24 | uint64_t(flags & 0xFF) << 16 | (field & 0xFFFF);
    c->cursor->w1 = w1;
    ++c->cursor;
}

uint64_t al_pointer(const void *p)
{
    return uint64_t(reinterpret_cast<uintptr_t>(p));
}

void al_setbuff(AlCommands *c, uint32_t in, uint32_t out, uint32_t count)
{
    al_emit(c, A_SETBUFF, 0, in, uint64_t(out & 0xFFFF) << 16 | (count & 0xFFFF));
}

void al_voice_init(PhysicalVoice *pv, AudioSynth *synth)
{
    AudioHeap *heap = synth->heap;
    pv->adpcm_state = static_cast<int16_t *>(alHeapDBAlloc(nullptr, 0, heap, 1, 32));
    pv->loop_state = static_cast<int16_t *>(alHeapDBAlloc(nullptr, 0, heap, 1, 32));
    pv->rs_state = static_cast<int16_t *>(alHeapDBAlloc(nullptr, 0, heap, 1, 32));
    pv->em_state = static_cast<uint8_t *>(alHeapDBAlloc(nullptr, 0, heap, 1, 80));
    pv->dma = synth->dma_new(&pv->dma_state);
    pv->dec_flags = voice_adpcm_init;
    pv->ratio = 1.0f;
    pv->rs_first = 1;
    pv->volume = 1;
    pv->cvol_l = pv->cvol_r = 1;
    pv->lrath = 1;
    pv->ltgt = pv->rtgt = 1;
    pv->em_first = 1;
}

// Keeps the order of the calls, not of the times: alEnvmixerPull looks only at the head, so an
// update behind a later one waits for it.
void al_voice_append(PhysicalVoice *pv, ParamUpdate *update)
{
    update->next = nullptr;
    if (pv->tail)
        pv->tail->next = update;
    else
        pv->head = update;
    pv->tail = update;
}

// Applies the updates due within the n samples from time t. Volume, pan, mix, pitch and stop
// updates first pull the diff samples before them with the old settings; free and start updates
// pull nothing for that stretch.
void alEnvmixerPull(PhysicalVoice *pv, int32_t n, int32_t t, AlCommands *c)
{
    AudioSynth *synth = alGlobals;
    uint32_t out = 0, inp = AL_RESAMPLER_OUT;
    int32_t left = n;
    while (ParamUpdate *u = pv->head) {
        if (u->time - t > left)
            break;
        int32_t diff = u->time - t;
        if (diff < 0)
            diff = 0;  // due before the chunk: taken at its start
        switch (u->type) {
        case AL_FREE_VOICE:
            if (!u->pvoice)
                break;
            u->pvoice->offset = 0;
            alUnlink(&u->pvoice->link);
            alLink(&u->pvoice->link, &synth->retired_list);
            break;
        case AL_SET_VOLUME:
        case AL_SET_PAN:
        case AL_SET_FXMIX:
            sub_pull(pv, diff, out, &inp, c);
            pv->elapsed += diff;
            // A ramp under way is caught at its present volume, so that the next one starts from
            // there without a jump; a finished one stands at its target.
            if (pv->elapsed < pv->segment_length) {
                pv->cvol_l = ramped_volume(pv->lrath, pv->lratl, pv->elapsed, pv->cvol_l);
                pv->cvol_r = ramped_volume(pv->rrath, pv->rratl, pv->elapsed, pv->cvol_r);
            } else {
                pv->cvol_l = pan_gain(synth, pv->volume, pv->pan);
                pv->cvol_r = pan_gain(synth, pv->volume, 127 - pv->pan);
                pv->elapsed = pv->segment_length;
            }
            if (pv->cvol_l == 0)
                pv->cvol_l = 1;
            if (pv->cvol_r == 0)
                pv->cvol_r = 1;
            if (u->type == AL_SET_PAN) {
                pv->pan = u->pan & 0x7F;
            } else if (u->type == AL_SET_VOLUME) {
                pv->elapsed = 0;
                // The volume is squared: 16384 gives 8192, a quarter of full scale.
                pv->volume = int16_t((u->volume * u->volume) >> 15);
                pv->segment_length = u->ramp;
            } else {
                pv->dry = synth->pan_table[u->fx_mix & 0x7F];
                pv->wet = synth->pan_table[127 - (u->fx_mix & 0x7F)];
            }
            pv->em_first = 1;
            break;
        case AL_START_VOICE_ALT:
            set_wave(pv, u);
            pv->em_first = 1;
            pv->elapsed = 0;
            pv->segment_length = u->ramp;
            pv->volume = int16_t((u->volume * u->volume) >> 15);
            pv->pan = u->pan & 0x7F;
            pv->dry = synth->pan_table[u->fx_mix & 0x7F];
            pv->wet = synth->pan_table[127 - (u->fx_mix & 0x7F)];
            if (u->ramp) {
                pv->cvol_l = pv->cvol_r = 1;
            } else {
                pv->cvol_l = pan_gain(synth, pv->volume, pv->pan);
                pv->cvol_r = pan_gain(synth, pv->volume, 127 - pv->pan);
            }
            pv->ratio = u->pitch;
            break;
        case AL_START_VOICE:
            set_wave(pv, u);
            break;
        case AL_STOP_VOICE:
            sub_pull(pv, diff, out, &inp, c);
            pv->em_first = 1;
            pv->playing = 0;
            pv->volume = 1;
            pv->rs_first = 1;
            pv->unity = 0;
            pv->carry = 0;
            pv->dec_flags = voice_adpcm_init;
            pv->sample = 0;
            pv->used = 0;
            if (pv->wave) {
                pv->rom_address = pv->wave->base;
                if (pv->wave->loop)
                    pv->loop_count = static_cast<const AudioRawLoop *>(pv->wave->loop)->count;
            }
            break;
        default:
            sub_pull(pv, diff, out, &inp, c);
            pv->elapsed += diff;
            pv->ratio = u->pitch;
            break;
        }
        // Must come before __freeParam, which overwrites next; time can still be read below, as
        // freeing leaves it alone.
        pv->head = u->next;
        if (!pv->head)
            pv->tail = nullptr;
        __freeParam(u);
        left -= diff;
        out += uint32_t(diff * 2);
        t = u->time > t ? u->time : t;
    }
    if (pv->playing) {
        sub_pull(pv, left, out, &inp, c);
        pv->elapsed += left;
    }
    // Held at the segment's length, so that it does not keep growing while a note sounds on.
    if (pv->elapsed > pv->segment_length)
        pv->elapsed = pv->segment_length;
}
