// The audio library's base: the bump heap, list links, the byte copy, the
// delta-time event queue that feeds the players, and cents to pitch ratios.
#pragma once

#include <cstdint>

// The game's audio heap: one static area, zero at program start.
constexpr int32_t AUDIO_HEAP_SIZE = 223839;
extern uint8_t audioHeapArea[AUDIO_HEAP_SIZE];

struct AudioHeap {
    uint8_t *base;
    uint8_t *cur;
    int32_t len;
    int32_t count;
};

struct AudioLink {
    AudioLink *next;
    AudioLink *prev;
};

// An event: a type and up to three payload words, copied whole.
struct AudioEvent {
    int16_t type;
    void *object;
    union {
        int32_t i;
        float f;
        uint64_t u;
    } value;
    uint64_t extra;
};

struct AudioEventItem {
    AudioLink link;
    int32_t delta;  // microseconds after the item before it
    AudioEvent event;
};

struct AudioEventQueue {
    AudioLink free_list;
    AudioLink allocated_list;
    int32_t count;
};

// Base rounded up to 16 (length reduced to match); nothing allocated yet.
void alHeapInit(AudioHeap *heap, uint8_t *base, int32_t length);

// count x size bytes rounded up to 16, not cleared; fatal when the heap has
// no room. file and line are not used.
void *alHeapDBAlloc(const char *file, int32_t line, AudioHeap *heap, int32_t count, int32_t size);

// The heap's bytes still free.
int32_t alHeapFree(const AudioHeap *heap);

// Inserts element after after.
void alLink(AudioLink *element, AudioLink *after);

// Takes element out of its list (its own links stay as they were).
void alUnlink(AudioLink *element);

// Copies length bytes forward; nothing for length <= 0.
void alCopy(const void *source, void *destination, int32_t length);

// Clears the queue and puts the count items on its free list.
void alEvtqNew(AudioEventQueue *queue, AudioEventItem *items, int32_t count);

// Takes the first event into *event and returns its delta; an empty queue
// gives type -1 and delta 0.
int32_t alEvtqNextEvent(AudioEventQueue *queue, AudioEvent *event);

// Posts a copy of *event delta microseconds after the queue's start (ties
// keep their order; 0x7FFFFFFF goes after everything queued). A full queue
// drops the post.
void alEvtqPostEvent(AudioEventQueue *queue, const AudioEvent *event, int32_t delta);

// Returns every queued item to the free list.
void alEvtqFlush(AudioEventQueue *queue);

// Removes every queued event of this type; its delta passes to the item after.
void alEvtqFlushType(AudioEventQueue *queue, int16_t type);

// Walks the queued events in time order, passing each one's microseconds
// from the queue's start; those match accepts are taken out (each one's
// delta passes to the item after).
using AudioEventMatch = bool (*)(const AudioEvent *event, int32_t time, void *arg);
void alEvtqRemoveIf(AudioEventQueue *queue, AudioEventMatch match, void *arg);

// 2^(cents / 1200) in single precision.
float alCents2Ratio(int32_t cents);
