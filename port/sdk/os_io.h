// The SDK's device calls as the game's code uses them: the SI (controllers,
// EEPROM, controller pak), the VI, the SP and DP task hand-off and the AI.
// Records keep the SDK's field order in native widths.
#pragma once

#include "port/sdk/os.h"

#include <cstdint>

// SI records

struct ControllerStatus {
    uint16_t type;   // 0x0005 a standard controller
    uint8_t status;
    uint8_t error;   // 8: no response
};

struct ControllerPad {
    uint16_t button;
    int8_t stick_x;
    int8_t stick_y;
    uint8_t error;
};

// The controller pak's file record; none is ever present, so no field is read.
struct PakFile;

// VI records: only the common registers' width is read.
struct VideoModeCommon {
    uint32_t ctrl;
    uint32_t width;
    uint32_t burst;
    uint32_t vSync;
    uint32_t hSync;
    uint32_t leap;
    uint32_t hStart;
    uint32_t xScale;
    uint32_t vCurrent;
};

struct VideoModeField {
    uint32_t origin;
    uint32_t yScale;
    uint32_t vStart;
    uint32_t vBurst;
    uint32_t vIntr;
};

struct VideoMode {
    uint8_t type;
    VideoModeCommon comRegs;
    VideoModeField fldRegs[2];
};

// The RSP task record.
struct RspTask {
    uint32_t type;  // 1 graphics, 2 audio
    uint32_t flags;
    void *ucode_boot;
    uint32_t ucode_boot_size;
    void *ucode;
    uint32_t ucode_size;
    void *ucode_data;
    uint32_t ucode_data_size;
    void *dram_stack;
    uint32_t dram_stack_size;
    void *output_buff;
    void *output_buff_size;  // the buffer's end
    void *data_ptr;
    uint32_t data_size;      // bytes
    void *yield_data_ptr;
    uint32_t yield_data_size;
};

enum {
    RSP_TASK_GRAPHICS = 1,
    RSP_TASK_AUDIO = 2,
};

// DP status bits.
enum {
    DP_STATUS_FROZEN = 0x2,        // read
    DP_CLEAR_FREEZE = 0x4,         // set
    DP_SET_FREEZE = 0x8,           // set
};

// Controllers: channel 0 holds a standard controller, channels 1-3 nothing.
int32_t osContInit(MessageQueue *queue, uint8_t *pattern, ControllerStatus *status);
int32_t osContSetCh(uint8_t count);
int32_t osContStartQuery(MessageQueue *queue);
void osContGetQuery(ControllerStatus *status);
int32_t osContStartReadData(MessageQueue *queue);
void osContGetReadData(ControllerPad *pads);

// EEPROM: a 4 Kbit EEPROM of 64 blocks of 8 bytes, kept in the save file.
int32_t osEepromProbe(MessageQueue *queue);
int32_t osEepromRead(MessageQueue *queue, uint8_t block, uint8_t *buffer);
int32_t osEepromWrite(MessageQueue *queue, uint8_t block, uint8_t *buffer);
int32_t eeprom_long_read(MessageQueue *queue, uint8_t block, uint8_t *buffer, int32_t length);
int32_t eeprom_long_write(MessageQueue *queue, uint8_t block, uint8_t *buffer, int32_t length);

// Controller pak: none is present; every call reports an error (1).
int32_t osPfsIsPlug(MessageQueue *queue, uint8_t *pattern);
int32_t osPfsInit(MessageQueue *queue, PakFile *file, int32_t channel);
int32_t osPfsChecker(PakFile *file);
int32_t osPfsAllocateFile(PakFile *file, uint16_t company, uint32_t game, uint8_t *name, uint8_t *extension,
                          int32_t length, int32_t *note);
int32_t osPfsDeleteFile(PakFile *file, uint16_t company, uint32_t game, uint8_t *name, uint8_t *extension);
int32_t osPfsFindFile(PakFile *file, uint16_t company, uint32_t game, uint8_t *name, uint8_t *extension,
                      int32_t *note);
int32_t osPfsReadWriteFile(PakFile *file, int32_t note, uint8_t flag, int32_t offset, int32_t length,
                           uint8_t *data);
int32_t osPfsFileState(PakFile *file, int32_t note, void *state);
int32_t osPfsFreeBlocks(PakFile *file, int32_t *bytes);
int32_t pfs_num_files(PakFile *file, int32_t *max_files, int32_t *used_files);

// The controller pak's data CRC-8 of 32 bytes.
uint8_t __osContDataCrc(const uint8_t *data);

// Video interface
void osCreateViManager(int32_t priority);
void osViSetSpecialFeatures(uint32_t features);
void osViSetMode(const VideoMode *mode);
void osViSetEvent(MessageQueue *queue, OSMesg message, uint32_t retrace_count);
void osViSwapBuffer(void *framebuffer);
void *osViGetCurrentFramebuffer();
void *osViGetNextFramebuffer();
void osViBlack(uint8_t flag);

// SP and DP: tasks run at once inside osSpTaskStartGo.
void osSpTaskLoad(RspTask *task);
void osSpTaskStartGo(RspTask *task);
void osSpTaskYield();
uint32_t osSpTaskYielded(RspTask *task);
void osDpSetStatus(uint32_t bits);
uint32_t osDpGetStatus();

// AI: the host's audio output.
int32_t osAiSetFrequency(uint32_t rate);
int32_t osAiSetNextBuffer(void *buffer, uint32_t size);
uint32_t osAiGetLength();
uint32_t ai_get_status();
