// The host's audio output in place of the console's audio interface: a
// queue of at most two sample buffers timed on the host clock, a WAV copy
// and an SDL queued playback device.
#pragma once

#include <cstdint>

// Keeps a non-zero DAC divider (2208 at load).
void audio_set_dac_rate(uint32_t divider);

// Hands over a buffer of bytes of big-endian stereo 16-bit samples: 0, or
// -1 when two buffers are pending (then it goes to the WAV copy only, which
// holds every buffer handed over, in order) or when it is longer than the
// conversion buffer (then it is written nowhere). The first call opens the
// WAV file and the device.
int32_t audio_ai_set_next_buffer(const void *samples, uint32_t bytes);

// Bytes left in the buffer now playing.
uint32_t audio_ai_get_length(void);

// Bit 30: a buffer is pending; bit 31: two are.
uint32_t audio_ai_get_status(void);

// Stereo frames handed over so far.
uint64_t audio_samples_written(void);

// Milliseconds queued in SDL (-1 without a device) and the queue resets.
void audio_queue_stats(int *ms_out, unsigned *resets_out);

// Whether a WAV copy holding data_bytes of samples takes bytes more: its
// RIFF size (36 + data bytes) must still fit in 32 bits. A copy that would
// pass it keeps what it has and takes no more.
int audio_wav_takes(uint64_t data_bytes, uint32_t bytes);

// Finishes the WAV file's header and closes it, and closes the device.
// A fatal exit calls it too.
void audio_close(void);

// Tests: forgets everything (open files are closed first).
void audio_reset(void);
