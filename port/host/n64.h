// The N64 OS layer: message queues, OS events, the time base, the 16 timers
// and the interrupt mask. The SDK calls (port/sdk/os.h) forward here; the
// main loop delivers events, DMA completions and timers through it.
#pragma once

#include "port/sdk/os.h"

#include <cstdint>

// Tests: clears the event table, the timers, the time base and the mask.
void n64_reset();

// Messages. Receivers wait on the queue's address, senders on address + 1.
// Send/jam: -1 on a full queue without MESG_BLOCK; receive: -1 on an empty
// queue with flag 0; else 0. Each ends with the preemption check.
void n64_create_queue(MessageQueue *queue, OSMesg *messages, int32_t count);
int32_t n64_send(MessageQueue *queue, OSMesg message, int32_t flag);
int32_t n64_jam(MessageQueue *queue, OSMesg message, int32_t flag);
int32_t n64_recv(MessageQueue *queue, OSMesg *out, int32_t flag);

// Appends the message unless the queue is full (then it is lost), wakes the
// queue's receivers and runs the preemption check. For host deliveries
// (events, timers, DMA completions); the caller ticks the thread layer.
void n64_deliver(MessageQueue *queue, OSMesg message);

// OS events 0..14; higher numbers are ignored.
void n64_set_event(uint32_t event, MessageQueue *queue, OSMesg message);

// Ticks the thread layer and delivers the event's message to its queue.
// Called by the main loop for the host event FIFO and by the SI calls.
void n64_post_event(int32_t event);

// The count since the time base, and a new time base.
uint64_t n64_get_time();
void n64_set_time(uint64_t value);

// Arms a timer (countdown 0: the interval) in its own slot or the lowest
// free one; -1 with all 16 armed. Stop frees its slot; -1 when not armed.
int32_t n64_set_timer(GameTimer *timer, uint64_t countdown, uint64_t interval, MessageQueue *queue,
                      OSMesg message);
int32_t n64_stop_timer(GameTimer *timer);

// Delivers the due DMA completions, then the due timers in slot order; a
// late periodic timer fires once and restarts from now. Returns the earliest
// pending deadline in counts, or all ones when nothing is pending.
uint64_t n64_service_timers(uint64_t now);

// Seam until PI DMA lands: the completion ring's delivery (delivers what is
// due at now, returns the oldest pending due count or all ones). Tests may
// stand in a ring here; null means an empty ring.
extern uint64_t (*n64_dma_ring_hook)(uint64_t now);

// The interrupt mask (starts at 0x3FFF01): set returns the old mask.
uint32_t n64_set_int_mask(uint32_t mask);
uint32_t n64_get_int_mask();

// Hardware registers read as 0.
uint32_t n64_io_read(uint32_t address);
