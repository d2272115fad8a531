/*
 * Answers the controller, EEPROM and controller pak calls. Controller and EEPROM work goes to the
 * host, with a start call followed by a get call that fills the caller's records, while the pak
 * calls are answered on the spot as if no pak were there. Queue arguments are ignored throughout,
 * so nothing is posted to them from here.
 */
#include "port/sdk/os_io.h"

#include "port/host/eeprom.h"
#include "port/host/si.h"

int32_t osContInit(MessageQueue *queue, uint8_t *pattern, ControllerStatus *status)
{
    (void)queue;
    return si_cont_init(pattern, status);
}

int32_t osContSetCh(uint8_t count)
{
    return si_set_channels(count);
}

int32_t osContStartQuery(MessageQueue *queue)
{
    (void)queue;
    si_start_query();
    return 0;
}

void osContGetQuery(ControllerStatus *status)
{
    si_get_query(status);
}

int32_t osContStartReadData(MessageQueue *queue)
{
    (void)queue;
    si_start_read();
    return 0;
}

void osContGetReadData(ControllerPad *pads)
{
    si_get_read(pads);
}

int32_t osEepromProbe(MessageQueue *queue)
{
    (void)queue;
    // This 1 is the SDK's code for a 4 Kbit EEPROM, not an error.
    return 1;
}

int32_t osEepromRead(MessageQueue *queue, uint8_t block, uint8_t *buffer)
{
    (void)queue;
    // One block is 8 bytes, so the buffer must hold that many; block 3 is bytes 24 to 31.
    eeprom_file_read(block, buffer);
    return 0;
}

int32_t osEepromWrite(MessageQueue *queue, uint8_t block, uint8_t *buffer)
{
    (void)queue;
    eeprom_file_write(block, buffer);
    return 0;
}

int32_t eeprom_long_read(MessageQueue *queue, uint8_t block, uint8_t *buffer, int32_t length)
{
    (void)queue;
    si_eeprom_long_read(block, buffer, length);
    return 0;
}

int32_t eeprom_long_write(MessageQueue *queue, uint8_t block, uint8_t *buffer, int32_t length)
{
    (void)queue;
    si_eeprom_long_write(block, buffer, length);
    return 0;
}

int32_t osPfsIsPlug(MessageQueue *queue, uint8_t *pattern)
{
    (void)queue;
    *pattern = 0;
    // Unlike the other pak calls this one returns 0: the empty pattern is what tells the caller
    // that no channel holds a pak.
    return 0;
}

int32_t osPfsInit(MessageQueue *queue, PakFile *file, int32_t channel)
{
    (void)queue;
    (void)file;
    (void)channel;
    // 1 is the SDK's error for a missing pak. The file record is left as it was.
    return 1;
}

int32_t osPfsChecker(PakFile *file)
{
    (void)file;
    return 1;
}

int32_t osPfsAllocateFile(PakFile *file, uint16_t company, uint32_t game, uint8_t *name, uint8_t *extension,
                          int32_t length, int32_t *note)
{
    (void)file;
    (void)company;
    (void)game;
    (void)name;
    (void)extension;
    (void)length;
    (void)note;
    // The note number is not written on this failure, nor in osPfsFindFile, so callers must check
    // the result before using it.
    return 1;
}

int32_t osPfsDeleteFile(PakFile *file, uint16_t company, uint32_t game, uint8_t *name, uint8_t *extension)
{
    (void)file;
    (void)company;
    (void)game;
    (void)name;
    (void)extension;
    return 1;
}

int32_t osPfsFindFile(PakFile *file, uint16_t company, uint32_t game, uint8_t *name, uint8_t *extension,
                      int32_t *note)
{
    (void)file;
    (void)company;
    (void)game;
    (void)name;
    (void)extension;
    (void)note;
    return 1;
}

int32_t osPfsReadWriteFile(PakFile *file, int32_t note, uint8_t flag, int32_t offset, int32_t length,
                           uint8_t *data)
{
    (void)file;
    (void)note;
    (void)flag;
    (void)offset;
    (void)length;
    (void)data;
    return 1;
}

int32_t osPfsFileState(PakFile *file, int32_t note, void *state)
{
    (void)file;
    (void)note;
    (void)state;
    return 1;
}

int32_t osPfsFreeBlocks(PakFile *file, int32_t *bytes)
{
    (void)file;
    *bytes = 0;
    // The count is set to 0 despite the error, so a caller that looks only at the count sees no
    // free space.
    return 1;
}

int32_t pfs_num_files(PakFile *file, int32_t *max_files, int32_t *used_files)
{
    (void)file;
    *max_files = 0;
    *used_files = 0;
    return 1;
}

uint8_t __osContDataCrc(const uint8_t *data)
{
    return si_data_crc(data);
}
