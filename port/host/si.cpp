/*
 * Answers the game's controller and EEPROM calls from the host. A start call only makes the SI
 * event come; the values are produced when the matching get call runs, so a pad shows the input at
 * that moment. The channel count, two wait records and the injected errors live in one record
 * shared by the calls. Waits block the calling thread on a timer message, so other threads can run
 * meanwhile.
 */
#include "port/host/si.h"

#include "port/host/eeprom.h"
#include "port/host/host.h"
#include "port/host/n64.h"
#include "port/host/pad.h"
#include "port/host/port.h"
#include "port/host/replay.h"
#include "src/sched.h"

#include <cstring>

namespace {

constexpr int si_channels = 4;
constexpr ControllerStatus si_present = {0x0005, 0, 0};
constexpr ControllerStatus si_absent = {0, 0, 8};
constexpr uint8_t si_no_response = 8;
// Both waits use a scale of 46,875,000 counts a second: 0.5 s gives 23,437,500 and 0.012 s gives
// 562,500.
constexpr uint64_t si_power_on_counts = 23437500;  // 0.5 s
constexpr uint64_t si_eeprom_write_counts = 562500; // 12 ms
constexpr int si_crc_bytes = 32;
constexpr unsigned si_crc_polynomial = 0x85;

struct Si {
    uint8_t channels;
    SiWait power_on;
    SiWait eeprom;
    uint8_t injected_error[si_channels];
};

Si si = {si_channels, {}, {}, {}};

} // namespace

void si_reset(void)
{
    si = Si{si_channels, {}, {}, {}};
}

void si_inject_channel_error(int channel, uint8_t error)
{
    if (channel >= 0 && channel < si_channels)
        si.injected_error[channel] = error;
}

int32_t si_cont_init(uint8_t *pattern, ControllerStatus *status)
{
    uint64_t now = n64_get_time();
    // Only the rest of the half second is slept: at count 20,000,000 that is 3,437,500. The test
    // also keeps the unsigned subtraction from wrapping.
    if (host_load_waits() && now < si_power_on_counts)
        n64_sleep_counts(&si.power_on, si_power_on_counts - now);
    // Fills four entries whatever count was set before, so status needs room for four.
    for (int channel = 0; channel < si_channels; channel++)
        status[channel] = channel == 0 ? si_present : si_absent;
    *pattern = 1;
    si.channels = si_channels;
    return 0;
}

int32_t si_set_channels(uint8_t count)
{
    si.channels = count < si_channels ? count : si_channels;
    return 0;
}

void si_start_query(void)
{
    n64_post_si_event();
}

void si_get_query(ControllerStatus *status)
{
    for (int channel = 0; channel < si.channels; channel++)
        status[channel] = channel == 0 ? si_present : si_absent;
}

void si_start_read(void)
{
    // In a replay the SI event comes when the log's time for the read has come.
    replay_tap_read_start();
    if (replay_active())
        replay_pad_read();
    else
        n64_post_si_event();
}

void si_get_read(ControllerPad *pads)
{
    // These two calls come before the channel test, so they happen even for a read that returns no
    // pads.
    sched_follow_retrace_counts();
    host_on_controller_read();
    if (si.channels == 0)
        return;
    uint16_t buttons = 0;
    int8_t stick_x = 0;
    int8_t stick_y = 0;
    pad_read(0, &buttons, &stick_x, &stick_y);
    // Gets the values by address and so can change them; the next call is given the result, which
    // is also what the game sees.
    replay_tap_script_pad(&buttons, &stick_x, &stick_y);
    replay_tap_read_pad(buttons, stick_x, stick_y);
    if (port_log_level >= 2 && buttons != 0)
        port_log("pad: %04X\n", buttons);
    pads[0] = ControllerPad{buttons, stick_x, stick_y, si.injected_error[0]};
    for (int channel = 1; channel < si.channels; channel++) {
        uint8_t error = si.injected_error[channel] ? si.injected_error[channel] : si_no_response;
        pads[channel] = ControllerPad{0, 0, 0, error};
    }
}

void n64_post_si_event(void)
{
    n64_post_event(EVENT_SI);
}

void n64_sleep_counts(SiWait *record, uint64_t counts)
{
    // The queue is made anew for each sleep, so a record can serve only one sleeping thread at a
    // time.
    n64_create_queue(&record->queue, &record->message, 1);
    n64_set_timer(&record->timer, counts, 0, &record->queue, 0);
    OSMesg message = 0;
    n64_recv(&record->queue, &message, MESG_BLOCK);
}

void si_eeprom_long_read(uint8_t block, uint8_t *buffer, int32_t length)
{
    // A length that is not a multiple of the block size still moves a whole last block, so the
    // buffer must cover it.
    for (; length > 0; length -= EEPROM_BLOCK_SIZE, buffer += EEPROM_BLOCK_SIZE)
        eeprom_file_read(block++, buffer);
}

void si_eeprom_long_write(uint8_t block, const uint8_t *buffer, int32_t length)
{
    for (; length > 0; length -= EEPROM_BLOCK_SIZE, buffer += EEPROM_BLOCK_SIZE) {
        eeprom_file_write(block++, buffer);
        if (host_load_waits())
            n64_sleep_counts(&si.eeprom, si_eeprom_write_counts);
    }
}

uint8_t si_data_crc(const uint8_t *data)
{
    // Long division of the 256 data bits followed by eight zero bits.
    unsigned remainder = 0;
    // The 33rd pass feeds the eight zero bits. With 31 zero bytes and then 0x01, the remainder is
    // 1 after the data, 0x80 after seven more shifts, and the eighth carries out and leaves 0x85.
    for (int i = 0; i <= si_crc_bytes; i++) {
        unsigned byte = i < si_crc_bytes ? data[i] : 0;
        for (int bit = 7; bit >= 0; bit--) {
            unsigned carry = remainder & 0x80;
            remainder = ((remainder << 1) | ((byte >> bit) & 1)) & 0xFF;
            if (carry)
                remainder ^= si_crc_polynomial;
        }
    }
    return static_cast<uint8_t>(remainder);
}
