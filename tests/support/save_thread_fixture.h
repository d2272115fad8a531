// Shared set-up for tests of the save thread and its callers: the thread
// layer, a save file of the test's own, the front end and level table
// reset, the save thread ready in a mode the test names; and a main thread
// whose commands reach the save thread through retraces.
#pragma once

#include "src/controller.h"
#include "src/frontend/frontend.h"
#include "src/frontend/level_table.h"
#include "src/frontend/pfs_handler.h"
#include "src/master_switch.h"
#include "support/save_file.h"
#include "tests/port/host/thread_fixture.h"

#include <functional>
#include <utility>

class SaveThreadTest : public ThreadTest {
protected:
    explicit SaveThreadTest(uint64_t mode) : mode_(mode) {}

    TestSaveFile save_;

    void SetUp() override
    {
        ThreadTest::SetUp();
        frontend_reset();
        level_table_reset();
        save_.clear();
        game_mode = mode_;
        loop_done = 0;
        playerNumber = playerNumberAtStart = 0;
        init_controller();  // the pak queries answer on the controller's queue
        pfs_handler_init();
    }

    void TearDown() override
    {
        pfs_set_medium(nullptr);
        ThreadTest::TearDown();
    }

    // Runs body on a main thread (priority 10); a retrace reaches the save
    // thread whenever no thread can run.
    void on_main_thread(std::function<void()> body)
    {
        spawn(10, std::move(body));
        for (int idle = 0, runs = 0; idle < 3 && runs < 100000; runs++) {
            if (thread_run_one()) {
                idle = 0;
                continue;
            }
            osSendMesg(&pakRetraceQ, 0, 0);
            thread_tick();
            idle++;
        }
    }

private:
    uint64_t mode_;
};
