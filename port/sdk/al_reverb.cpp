/*
 * Builds a delay-line reverb and runs it as audio microcode commands. alFxNew turns a parameter
 * table into a ring of samples and its sections; alFxPull then appends one chunk's commands,
 * saving a mono mix of the aux buses into the ring and working through the sections in order. Taps
 * are measured back from the moving input pointer, and filter and resampler state carries over in
 * the sections, so each chunk must be pulled once and in order. The sum of the sections ends up on
 * both aux buses.
 */
#include "port/sdk/al_reverb.h"

#include <cmath>
#include <cstring>
#include <utility>

const int32_t alReverbParams[AL_REVERB_PARAMS] = {
    8, 6800,
    0, 160, 9830, -9830, 0, 0, 0, 0,
    160, 320, 9830, -9830, 11140, 0, 0, 9472,
    800, 2560, 16384, -16384, 4587, 0, 0, 12288,
    960, 1920, 8192, -8192, 0, 0, 0, 0,
    3200, 5600, 16384, -16384, 4587, 0, 0, 13568,
    3360, 4800, 8192, -8192, 0, 0, 0, 0,
    4800, 5440, 8192, -8192, 0, 0, 0, 0,
    0, 5920, 13000, -13000, 0, 380, 10, 17664,
};

namespace {

// The built-in set for other effect types: a short two-section room.
const int32_t reverb_default_params[] = {
    2, 1600,
    0, 320, 9830, -9830, 0, 0, 0, 0,
    320, 1280, 12000, -12000, 8000, 0, 0, 10000,
};

constexpr int reverb_section_values = 8;
constexpr uint32_t reverb_b1 = 0x000;
constexpr uint32_t reverb_b2 = 0x140;
constexpr uint32_t reverb_chorus = 0x280;
constexpr double reverb_depth_scale = 173123.404906676;

// Makes a one-pole low-pass for POLEF: the gain and the feedback add up to 0x4000, and entries 8
// to 15 hold successive powers of the feedback scaled by 16384. For fc 9472, half is 4736, the
// gain 11648 and entry 9 is 4736 * 4736 / 16384 = 1369.
LowPassFilter *new_filter(int16_t fc, AudioHeap *heap)
{
    auto *lp = static_cast<LowPassFilter *>(alHeapDBAlloc(nullptr, 0, heap, 1, int32_t(sizeof(LowPassFilter))));
    std::memset(lp, 0, sizeof *lp);
    lp->fc = fc;
    int32_t half = fc / 2;
    lp->gain = int16_t(0x4000 - half);
    lp->coefficients[8] = int16_t(half);
    double ratio = double(half) / 16384.0;
    for (int k = 1; k < 8; ++k)
        lp->coefficients[8 + k] = int16_t(std::pow(ratio, k + 1) * 16384.0);
    lp->state = static_cast<int16_t *>(alHeapDBAlloc(nullptr, 0, heap, 1, 8));
    std::memset(lp->state, 0, 8);
    lp->first = 1;
    return lp;
}

// Delay-line places are sample indices from the line's base; a tap d
// samples behind index i wraps once into the line.
int64_t line_index(const ReverbEffect *fx, const int16_t *p)
{
    return p - fx->base;
}

// One wrap is enough while no tap is longer than the line: with a length of 6800, index 100 and d
// 160 give 6740.
int64_t tap(const ReverbEffect *fx, int64_t i, int64_t d)
{
    int64_t a = i - d;
    if (a < 0)
        a += fx->length;
    return a;
}

uint64_t line_address(const ReverbEffect *fx, int64_t i)
{
    return al_pointer(fx->base) + uint64_t(2 * i);
}

// LOADBUFF or SAVEBUFF of n samples between a DMEM buffer and the line at
// index a, split in two where it passes the line's end. True when split.
bool line_io(const ReverbEffect *fx, uint32_t op, uint32_t buffer, int64_t a, int32_t n, AlCommands *c)
{
    int64_t first = a + n > fx->length ? fx->length - a : n;
    bool save = op == A_SAVEBUFF;
    al_setbuff(c, save ? 0 : buffer, save ? buffer : 0, uint32_t(first * 2));
    al_emit(c, op, 0, 0, line_address(fx, a));
    if (first < n) {
        uint32_t second = buffer + uint32_t(first * 2);
        al_setbuff(c, save ? 0 : second, save ? second : 0, uint32_t((n - first) * 2));
        al_emit(c, op, 0, 0, line_address(fx, 0));
    }
    return first < n;
}

// Reads the section's output tap through the resampler at a ratio that swings slowly about 1,
// which moves the tap back and forth. rsval climbs to 2 and wraps to -2, so |rsval| - 1 is a
// triangle between -1 and 1; at rate 380 one cycle takes about 176,600 samples.
void chorus_load(ReverbEffect *fx, DelaySection *s, int32_t n, uint32_t into, AlCommands *c)
{
    ChorusResampler *rs = s->rs;
    s->rsval += s->rsinc * float(n);
    if (s->rsval > 2.0f)
        s->rsval -= 4.0f;
    float span = float(s->output - s->input);
    // span cancels the same factor in rsgain, leaving the table's depth over reverb_depth_scale.
    // Depth 10 gives at most 1.89 / 32768, cut to 1, so the ratio stays within one 32768th of 1.
    rs->ratio = 1.0f - float(int32_t((std::fabs(s->rsval) - 1.0f) * s->rsgain / span * 32768.0f)) / 32768.0f;
    float x = rs->ratio * float(n) + rs->carry;
    int32_t count = int32_t(x);
    rs->carry = x - float(count);
    int64_t f = line_index(fx, fx->input) - (s->output - s->rsdelta);
    // The load starts on an 8-byte boundary, up to three samples early; the resampler's input
    // address skips those align samples.
    int32_t align = int32_t((line_address(fx, f) >> 1) & 3);
    int64_t start = f - align;
    while (start < 0)
        start += fx->length;
    while (start >= fx->length)
        start -= fx->length;
    line_io(fx, A_LOADBUFF, reverb_chorus, start, count + align, c);
    al_setbuff(c, 0, 0, uint32_t((count + align) * 2));
    al_setbuff(c, reverb_chorus + uint32_t(2 * align), into, uint32_t(n * 2));
    al_emit(c, A_RESAMPLE, rs->first ? uint32_t(A_INIT) : 0u, uint16_t(int32_t(rs->ratio * 32768.0f)), al_pointer(rs->state));
    rs->first = 0;
    // The input pointer moves on by n but count samples were read; adding the difference makes the
    // next read begin where this one ended.
    s->rsdelta += count - n;
}

} // namespace

ReverbEffect *alFxNew(const AudioSynthConfig *config, AudioHeap *heap)
{
    const int32_t *p = config->fx_type == AL_FX_CUSTOM && config->params ? config->params : reverb_default_params;
    auto *fx = static_cast<ReverbEffect *>(alHeapDBAlloc(nullptr, 0, heap, 1, int32_t(sizeof(ReverbEffect))));
    fx->section_count = p[0];
    fx->length = p[1];
    fx->base = static_cast<int16_t *>(alHeapDBAlloc(nullptr, 0, heap, fx->length, 2));
    std::memset(fx->base, 0, size_t(fx->length) * 2);
    fx->input = fx->base;
    fx->sections = static_cast<DelaySection *>(
        alHeapDBAlloc(nullptr, 0, heap, fx->section_count, int32_t(sizeof(DelaySection))));
    for (int32_t i = 0; i < fx->section_count; ++i) {
        const int32_t *v = p + 2 + reverb_section_values * i;
        DelaySection *s = &fx->sections[i];
        // Clearing leaves lp and rs null, which alFxPull takes as no filter and no chorus.
        std::memset(s, 0, sizeof *s);
        s->input = v[0];
        s->output = v[1];
        s->fbcoef = int16_t(v[2]);
        s->ffcoef = int16_t(v[3]);
        s->gain = int16_t(v[4]);
        s->rsinc = float(v[5]) / 16777215.0f;
        s->rsval = 1.0f;
        s->rsgain = float(s->output - s->input) * float(double(v[6]) / reverb_depth_scale);
        if (v[7] != 0)
            s->lp = new_filter(int16_t(v[7]), heap);
        if (v[5] != 0) {
            s->rs = static_cast<ChorusResampler *>(
                alHeapDBAlloc(nullptr, 0, heap, 1, int32_t(sizeof(ChorusResampler))));
            s->rs->state = static_cast<int16_t *>(alHeapDBAlloc(nullptr, 0, heap, 1, 32));
            std::memset(s->rs->state, 0, 32);
            s->rs->ratio = 1.0f;
            s->rs->first = 1;
            s->rs->carry = 0.0f;
        }
    }
    return fx;
}

void alFxPull(ReverbEffect *fx, int32_t n, AlCommands *c)
{
    uint32_t bytes = uint32_t(n * 2);
    int64_t input = line_index(fx, fx->input);
    al_setbuff(c, 0, 0, bytes);
    // Scales the left bus in place and adds the right: 0xDA83 is -9597 / 32768 = -0.293, so left
    // keeps 0.707 of itself, and 0x5A82 adds 0.707 of right.
    al_emit(c, A_MIXER, 0, 0xDA83, uint64_t(AL_AUX_L) << 16 | AL_AUX_L);
    al_emit(c, A_MIXER, 0, 0x5A82, uint64_t(AL_AUX_R) << 16 | AL_AUX_L);
    if (line_io(fx, A_SAVEBUFF, AL_AUX_L, input, n, c))
        al_setbuff(c, 0, 0, bytes);
    al_emit(c, A_CLEARBUFF, 0, AL_AUX_R, bytes);
    int64_t previous = -1;  // none
    uint32_t a = reverb_b1, b = reverb_b2;
    for (int32_t i = 0; i < fx->section_count; ++i) {
        DelaySection *s = &fx->sections[i];
        int64_t in_tap = tap(fx, input, s->input);
        int64_t out_tap = tap(fx, input, s->output);
        if (in_tap != previous) {
            line_io(fx, A_LOADBUFF, a, in_tap, n, c);
            al_setbuff(c, 0, 0, bytes);
            // After the swap b holds the input tap and a is free for the output tap.
            std::swap(a, b);
        }
        if (s->rs) {
            chorus_load(fx, s, n, a, c);
        } else {
            line_io(fx, A_LOADBUFF, a, out_tap, n, c);
            // The load leaves its own DMEM address and, when split, only the second piece's count;
            // the feed-forward mix needs the whole chunk's.
            al_setbuff(c, 0, 0, bytes);
        }
        if (s->ffcoef) {
            al_emit(c, A_MIXER, 0, uint16_t(s->ffcoef), uint64_t(b) << 16 | a);
            if (!s->rs && !s->lp)
                line_io(fx, A_SAVEBUFF, a, out_tap, n, c);
        }
        if (s->fbcoef) {
            // Feedback uses a after the feed-forward mix, so the order of the two mixes matters;
            // the result goes back to where b was read.
            al_emit(c, A_MIXER, 0, uint16_t(s->fbcoef), uint64_t(a) << 16 | b);
            line_io(fx, A_SAVEBUFF, b, in_tap, n, c);
        }
        if (s->lp) {
            al_setbuff(c, a, a, bytes);
            al_emit(c, A_LOADADPCM, 0, 32, al_pointer(s->lp->coefficients));
            al_emit(c, A_POLEF, s->lp->first ? uint32_t(A_INIT) : 0u, uint16_t(s->lp->gain), al_pointer(s->lp->state));
            s->lp->first = 0;
        }
        if (!s->rs)
            line_io(fx, A_SAVEBUFF, a, out_tap, n, c);
        if (s->gain)
            al_emit(c, A_MIXER, 0, uint16_t(s->gain), uint64_t(a) << 16 | AL_AUX_R);
        // Ahead of the input, so never equal to the next section's tap.
        previous = input + s->output;
        std::swap(a, b);
    }
    input += n;
    if (input > fx->length)
        input -= fx->length;
    fx->input = fx->base + input;
    al_emit(c, A_DMEMMOVE, 0, AL_AUX_R, uint64_t(AL_AUX_L) << 16 | bytes);
}
