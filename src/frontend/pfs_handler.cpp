// The save thread: one PakCommand word at a time from pakCommandQ, a reply
// on pakToGameMessageQ when the word asks for one. It lives while the front
// end is loaded. The commands' work on the EEPROM and the players' records
// comes with the save thread's full module; here each command gives the
// answer of a console with an EEPROM, no controller pak and no saved game.
#include "src/frontend/frontend.h"

#include "port/host/replay.h"
#include "port/host/thread.h"
#include "port/host/vi.h"
#include "src/controller.h"
#include "src/debug_print.h"

#include <iterator>

MessageQueue pakCommandQ;
MessageQueue pakToGameMessageQ;
uint8_t pakBusy;
GameThread pakThread;
SchedClient pakClient;

namespace {

constexpr int32_t kPakThreadId = 2;
constexpr int32_t kPakThreadPriority = 11;

// The answers: 0 success; the probes' answers are the stand-in's
// (frontEndStandIn: 1 no pak, and for command 16 an EEPROM present).
constexpr int32_t kResultOk = 0;

OSMesg pakCommandMessages[8];
OSMesg pakToGameMessages[8];
MessageQueue pakRetraceQ;
OSMesg pakRetraceMessage;
uint8_t pakThreadStack[0x1000];

int32_t run_command(uint32_t command)
{
    switch (command) {
    case PAK_PROBE:
    case PAK_PRESENT:
        return frontEndStandIn.pakAnswer;
    case PAK_EEPROM_PROBE:
        return osEepromProbe(&pakRetraceQ) && frontEndStandIn.eepromAnswer;
    default:
        return kResultOk;
    }
}

void pak_thread(void *argument)
{
    (void)argument;
    for (;;) {
        pakBusy = 0;
        OSMesg word = 0;
        osRecvMesg(&pakCommandQ, &word, MESG_BLOCK);
        n64_wait_until(replay_save_gate, thread_is_waiting_on(&pakToGameMessageQ));
        pakBusy = 1;
        finish_controller_read();
        uint32_t command = static_cast<uint32_t>(word) & 0xFF;
        uint32_t reply = static_cast<uint32_t>(word) >> 24 & 0xFF;
        int32_t result = run_command(command);
        OSMesg retrace;
        osRecvMesg(&pakRetraceQ, &retrace, n64_load_waits_on() ? MESG_BLOCK : 0);
        if (reply)
            osSendMesg(&pakToGameMessageQ, static_cast<uint32_t>(result), MESG_BLOCK);
    }
}

} // namespace

void pfs_handler_init()
{
    osCreateThread(&pakThread, kPakThreadId, pak_thread, nullptr, pakThreadStack + sizeof pakThreadStack,
                   kPakThreadPriority);
    osCreateMesgQueue(&pakCommandQ, pakCommandMessages, static_cast<int32_t>(std::size(pakCommandMessages)));
    osCreateMesgQueue(&pakRetraceQ, &pakRetraceMessage, 1);
    osCreateMesgQueue(&pakToGameMessageQ, pakToGameMessages, static_cast<int32_t>(std::size(pakToGameMessages)));
    debug_print("current pak file size is %d bytes\n", 3584);
    debug_print("current playerInfo size is %d bytes\n", PLAYER_RECORD_BYTES);
    osScAddClient(&scheduler, &pakClient, &pakRetraceQ, 1, 3);
    osStartThread(&pakThread);
}
