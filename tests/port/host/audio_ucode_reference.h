// The scalar reference of the audio command interpreter: the same calls as
// port/host/audio_ucode.h, with its own state.
#pragma once

#include "port/host/audio_ucode.h"

void audio_reference_run(void *list, uint32_t size, void *ucode_data);
void audio_reference_registers(AudioUcodeRegisters *out);
uint8_t *audio_reference_dmem();
void audio_reference_reset();
