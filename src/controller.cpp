#include "src/controller.h"

#include "src/debug_print.h"
#include "src/frontend/frontend.h"
#include "port/host/replay.h"
#include "src/master_switch.h"

#include <cstring>

uint16_t padButtons;
uint16_t padButtonsLast;
ControllerPad padData;

namespace {

struct ControllerState {
    MessageQueue siQ;
    OSMesg siMessage;
    ControllerStatus status[4];
    uint8_t readPending;
};

ControllerState controller;

} // namespace

void controller_reset()
{
    controller = ControllerState{};
    padButtons = 0;
    padButtonsLast = 0;
    padData = ControllerPad{};
}

uint8_t init_controller()
{
    uint8_t pattern = 0;
    osCreateMesgQueue(&controller.siQ, &controller.siMessage, 1);
    osSetEventMesg(EVENT_SI, &controller.siQ, 0);
    osContInit(&controller.siQ, &pattern, controller.status);
    osContSetCh(1);
    controller.readPending = 0;
    return pattern;
}

void start_controller_read()
{
    if (!replay_has_read(!pakBusy))
        return;
    if (controller.readPending) {
        OSMesg message;
        osRecvMesg(&controller.siQ, &message, MESG_BLOCK);
    }
    osContStartReadData(&controller.siQ);
    controller.readPending = 1;
}

void finish_controller_read()
{
    if (!controller.readPending)
        return;
    OSMesg message;
    osRecvMesg(&controller.siQ, &message, MESG_BLOCK);
    controller.readPending = 0;
}

void read_controller()
{
    if (levelFrameCount == 0) {
        padData.button = 0;
        padData.stick_x = 0;
        padData.stick_y = 0;
    } else if (replay_has_read(!pakBusy) && controller.readPending) {
        OSMesg message;
        osRecvMesg(&controller.siQ, &message, MESG_BLOCK);
        osContGetReadData(&padData);
        if (padData.error != 0) {
            debug_print("pad read error - zeroing data\n");
            padData.button = 0;
            padData.stick_x = 0;
            padData.stick_y = 0;
        }
        controller.readPending = 0;
    }
    padButtonsLast = padButtons;
    padButtons = padData.button;
}

void reset_controller_state()
{
    padButtons = 0;
    padButtonsLast = 0;
    memset(&padData, 0, sizeof padData);
}

const MessageQueue *controller_si_queue()
{
    return &controller.siQ;
}
