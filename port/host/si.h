// The SI: one controller on channel 0 fed by the host's input, the EEPROM
// (the save file) and an absent controller pak. The calls keep the SDK's
// results and the SI event; with load waits "n64" they also wait as long as
// the console's hardware did.
#pragma once

#include "port/sdk/os_io.h"

#include <cstdint>

// A private wait: a one-message queue and a timer that fills it.
struct SiWait {
    MessageQueue queue;
    OSMesg message;
    GameTimer timer;
};

// Tests: four channels, no injected error.
void si_reset(void);

// Tests only: from now on (until si_reset or error 0) a read of `channel`
// reports `error` beside the values it read, as a console's SI does when a
// controller fails to answer; the game must discard that pad. Channels
// outside 0..3 are ignored.
void si_inject_channel_error(int channel, uint8_t error);

// Controllers
int32_t si_cont_init(uint8_t *pattern, ControllerStatus *status);
int32_t si_set_channels(uint8_t count);
void si_start_query(void);
void si_get_query(ControllerStatus *status);
void si_start_read(void);
void si_get_read(ControllerPad *pads);

// Posts EVENT_SI (the replay's read, when its time has come).
void n64_post_si_event(void);

// The running thread sleeps for that many counts on the record's timer.
void n64_sleep_counts(SiWait *record, uint64_t counts);

// EEPROM: length bytes block after block; with load waits "n64" each
// written block costs 12 ms of N64 time.
void si_eeprom_long_read(uint8_t block, uint8_t *buffer, int32_t length);
void si_eeprom_long_write(uint8_t block, const uint8_t *buffer, int32_t length);

// Checksums

// CRC-8 of 32 bytes: polynomial 0x85, most significant bit first, followed
// by eight zero bits.
uint8_t si_data_crc(const uint8_t *data);
