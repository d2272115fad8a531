// A side graphics task's test set-up: the thread layer of ThreadTest, the
// scheduler's and the done queues, the framebuffers and microcode table,
// and an output buffer of the fixture's own.
#pragma once

#include "port/host/thread_fixture.h"
#include "src/gfx_task.h"
#include "src/sched.h"

class SideTaskTest : public ThreadTest {
protected:
    void SetUp() override
    {
        ThreadTest::SetUp();
        osCreateMesgQueue(&scheduler.interruptQ, scheduler.intBuf, 16);
        osCreateMesgQueue(&gfxTaskDoneQ, gfxTaskDoneMsgs, 16);
        init_framebuffers();
        init_ucode_table();
        rspOutputBuffer = output_;
    }
    void TearDown() override
    {
        gfx_task_reset();
        ThreadTest::TearDown();
    }
    alignas(16) uint8_t output_[16];
};
