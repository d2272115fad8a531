// The scheduler's stand-in for tests that run game frames: every task sent
// to it is finished at once (its done message sent).
#pragma once

#include "port/sdk/os.h"
#include "src/sched.h"

#include <functional>

// Makes the scheduler's queue and returns the stand-in's thread body (the
// tests spawn it at the scheduler's priority, 13).
inline std::function<void()> instant_scheduler()
{
    osCreateMesgQueue(&scheduler.interruptQ, scheduler.intBuf, 16);
    return [] {
        for (;;) {
            OSMesg message = 0;
            osRecvMesg(&scheduler.interruptQ, &message, MESG_BLOCK);
            SchedTask *task = reinterpret_cast<SchedTask *>(message);
            osSendMesg(task->msgQ, task->msg, 0);
        }
    };
}
