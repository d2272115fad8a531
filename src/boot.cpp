/*
 * Takes the program from its first call to its main thread. boot_game sets up the OS and the save
 * records, reads the argument string and has parse_boot_args turn it into bootFlags, then starts
 * the idle thread; that one starts the PI manager and the main thread and drops its own priority.
 * Parsing must come before the idle thread starts, because idle_thread reads bootFlags.d. The
 * thread objects, stacks and message queue have static storage because they are still in use after
 * boot_game returns.
 */
#include "src/boot.h"

#include "port/host/eeprom.h"
#include "port/sdk/os.h"
#include "port/sdk/os_io.h"
#include "port/sdk/os_pi.h"
#include "src/frontend/pfs_handler.h"
#include "src/master_switch.h"

#include <cstring>
#include <iterator>

BootFlags bootFlags;

namespace {

constexpr uint32_t kBootArgsAddress = 0xFFB000;
constexpr int kBootArgsWords = 16;
constexpr int kMaxBootArgs = 32;

constexpr int32_t kIdleThreadId = 1;
constexpr int32_t kMainThreadId = 3;
constexpr int32_t kIdlePriority = 10;
constexpr int32_t kMainPriority = 10;
constexpr int32_t kPiManagerPriority = 150;

GameThread idleThread;
GameThread mainThread;
uint8_t idleStack[0x400];
uint8_t mainStack[0x4000];

MessageQueue piCommandQ;
OSMesg piCommandMessages[194];

// The boot-argument string and its terminator.
char bootArgs[kBootArgsWords * 4 + 1];

} // namespace

void boot_reset()
{
    bootFlags = BootFlags{};
}

int32_t parse_boot_args(char *string)
{
    char *args[kMaxBootArgs];
    int32_t count = 0;
    char *cursor = string;
    while (*cursor && count < kMaxBootArgs) {
        // A second space in a row gives an empty argument here. It counts towards the result and,
        // having no dash, ends the flag scan below: "-v  -d" sets v but not d.
        args[count++] = cursor;
        while (*cursor && *cursor != ' ')
            cursor++;
        if (*cursor == ' ')
            *cursor++ = '\0';
    }
    for (int32_t i = 0; i < count; i++) {
        if (args[i][0] != '-')
            break;
        switch (args[i][1]) {
        case 'C':
            bootFlags.C = 1;
            bootFlags.c = 1;
            break;
        case 'c':
            bootFlags.c = 1;
            break;
        case 'd':
            bootFlags.d = 1;
            break;
        case 'j':
            bootFlags.j = 1;
            break;
        case 'l':
            bootFlags.l = 1;
            break;
        case 'm':
            bootFlags.m = 1;
            break;
        case 's':
            bootFlags.s = 1;
            break;
        case 'v':
            bootFlags.v = 1;
            break;
        default:
            break;
        }
    }
    return count;
}

void boot_game()
{
    osInitialize();
    eeprom_set_save_records(players[0]);
    // Each word keeps the ROM's byte order in the string, as on the console.
    for (int i = 0; i < kBootArgsWords; i++) {
        uint32_t word = 0;
        osPiRawReadIo(kBootArgsAddress + 4 * static_cast<uint32_t>(i), &word);
        for (int b = 0; b < 4; b++)
            bootArgs[4 * i + b] = static_cast<char>(word >> (24 - 8 * b));
    }
    // The sixteen words fill 64 characters and need not contain a zero, so index 64 stops the
    // parser.
    bootArgs[kBootArgsWords * 4] = '\0';
    parse_boot_args(bootArgs);
    // Stacks grow downwards, so the thread is given the end of its array.
    osCreateThread(&idleThread, kIdleThreadId, idle_thread, nullptr, idleStack + sizeof idleStack, kIdlePriority);
    osStartThread(&idleThread);
}

void idle_thread(void *argument)
{
    osDpSetStatus(DP_CLEAR_FREEZE);
    osCreatePiManager(kPiManagerPriority, &piCommandQ, piCommandMessages,
                      static_cast<int32_t>(std::size(piCommandMessages)));
    osCreateThread(&mainThread, kMainThreadId, master_switch, argument, mainStack + sizeof mainStack, kMainPriority);
    osStartThread(&mainThread);
    if (!bootFlags.d)
        osStartThread(&mainThread);
    // A null thread means the caller.
    osSetThreadPri(nullptr, 0);
}
