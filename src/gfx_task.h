// Graphics task submission: every display list the game draws goes to the
// scheduler as a graphics task, and the main thread later waits for the
// task's done message by its tag. Four slots each hold one task record per
// frame parity, so the task being built never overwrites the one being drawn.
#pragma once

#include "port/host/gfx_command.h"
#include "port/sdk/os.h"
#include "src/sched.h"

#include <cstdint>

constexpr int32_t GFX_TASK_SLOTS = 4;
constexpr uint32_t FRAMEBUFFER_BYTES = 320 * 240 * 2; // 0x25800

// The task records by slot and parity, and the slots in flight (set by a
// submission, cleared by each done message taken).
extern SchedTask gfxTasks[GFX_TASK_SLOTS][2];
extern uint8_t gfxTaskInFlight[GFX_TASK_SLOTS];

// The task-done queue and the main thread's scheduler client (init_game
// creates the queue and adds the client with rate 1, retrace flag 1).
extern MessageQueue gfxTaskDoneQ;
extern OSMesg gfxTaskDoneMsgs[16];
extern SchedClient mainClient;

// The two framebuffers (parity p draws into frameBuffers[p]) and the RSP
// output buffer (0xA000 bytes; reset_mode_state places it at the pool start).
extern uint16_t *frameBuffers[2];
extern uint8_t *rspOutputBuffer;

// Start-up (init_game): the framebuffer pointers, the second 0x25800 bytes
// after the first, and the microcode table.
// Forgets every task record, in-flight flag and buffer pointer, as at start.
void gfx_task_reset();

void init_framebuffers();
void init_ucode_table();

// Hands one display list of `commands` 16-byte commands to the scheduler in
// task slot 0..3 (another slot is fatal); swap makes it a frame task whose
// framebuffer is shown when drawn. The done message is tag | slot << 16.
// Returns the send's result (0).
int32_t send_gfx_task(GfxCommand *list, int32_t commands, int32_t slot, int32_t swap, int32_t tag,
                      int32_t no_flush);

// Takes done messages until the one with this tag; returns its slot.
int32_t wait_gfx_task(int32_t tag);
