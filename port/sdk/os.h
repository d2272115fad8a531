// The SDK's OS calls as the game's code uses them: threads, message queues,
// OS events, time, timers and the calls that have nothing to do on a host.
// Records keep the SDK's field order in native widths.
#pragma once

#include <cstdint>

// A 64-bit message: a pointer or an integer.
typedef uint64_t OSMesg;

struct MessageQueue {
    void *mtqueue;    // kept 0: waiting threads are found by the queue's address
    void *fullqueue;  // kept 0
    int32_t validCount;
    int32_t first;
    int32_t msgCount;
    OSMesg *msg;
};

struct GameThread {
    GameThread *next;
    int32_t priority;
    void *queue;
    GameThread *tlnext;
    uint16_t state;  // 1 stopped, 2 runnable; the host keeps the real state
    uint16_t flags;
    int32_t id;
    int32_t fp;
};

struct GameTimer {
    GameTimer *next;
    GameTimer *prev;
    uint64_t interval;  // counts; 0 = one-shot
    uint64_t value;     // counts to the first expiry
    MessageQueue *mq;   // may be null
    OSMesg msg;
};

enum {
    MESG_BLOCK = 1,
};

// OS events this layer posts.
enum {
    EVENT_SP = 4,
    EVENT_SI = 5,
    EVENT_DP = 9,
};

// The values osInitialize sets.
extern int32_t osTvType;
extern uint32_t osRomBase;
extern int32_t osResetType;
extern uint32_t osMemSize;

void osInitialize();

// Threads. The stack given to osCreateThread is not used: each thread runs
// on a 1 MB stack of the host's.
void osCreateThread(GameThread *thread, int32_t id, void (*entry)(void *), void *argument, void *stack,
                    int32_t priority);
void osStartThread(GameThread *thread);
void stop_thread(GameThread *thread);
void osDestroyThread(GameThread *thread);
// Null means the running thread; priority 0 on it parks it for good.
void osSetThreadPri(GameThread *thread, int32_t priority);
int32_t osGetThreadPri(GameThread *thread);
int32_t get_thread_id(GameThread *thread);
void yield_thread();

// Message queues: -1 for a full queue without MESG_BLOCK, or an empty one
// with flag 0; else 0.
void osCreateMesgQueue(MessageQueue *queue, OSMesg *messages, int32_t count);
int32_t osSendMesg(MessageQueue *queue, OSMesg message, int32_t flag);
int32_t osJamMesg(MessageQueue *queue, OSMesg message, int32_t flag);
int32_t osRecvMesg(MessageQueue *queue, OSMesg *out, int32_t flag);

// OS events 0..14 (higher numbers are ignored).
void osSetEventMesg(uint32_t event, MessageQueue *queue, OSMesg message);

// Time in counts of 46.875 MHz.
uint64_t osGetTime();
void set_time(uint64_t value);
uint32_t osGetCount();

// Timers: 16 can be armed at once; -1 when all are taken.
int32_t osSetTimer(GameTimer *timer, uint64_t countdown, uint64_t interval, MessageQueue *queue, OSMesg message);
int32_t stop_timer(GameTimer *timer);

// No interrupts exist: the mask is only stored. Set returns the old mask.
uint32_t osSetIntMask(uint32_t mask);
uint32_t get_int_mask();

// Caches and address translation have nothing to do on a host.
void osWritebackDCache(void *address, int32_t size);
void osWritebackDCacheAll();
void osInvalDCache(void *address, int32_t size);
void osInvalICache(void *address, int32_t size);
void *osVirtualToPhysical(void *address);
void *physical_to_virtual(void *address);
uint32_t get_mem_size();
