/*
 * Provides the audio library's bump allocator, linked lists, event queue and pitch ratios. A queue
 * moves a fixed set of items between a free list and an allocated list, both starting at a head
 * link inside the queue and ending in null. Each queued item holds its delay after the one before
 * it, so posting and removing must keep the deltas of later items in step. The queue functions
 * other than alEvtqNew change the lists between two osSetIntMask calls, the second putting back
 * what the first returned. alEvtqNew must run before them.
 */
#include "port/sdk/al_base.h"

#include "port/host/port.h"
#include "port/sdk/os.h"

#include <algorithm>
#include <cstring>

alignas(16) uint8_t audioHeapArea[AUDIO_HEAP_SIZE];

namespace {

constexpr uint32_t al_delta_last = 0x7FFFFFFF;

// Works because link is the first member of AudioEventItem; a null link gives a null item.
AudioEventItem *al_item(AudioLink *link)
{
    return reinterpret_cast<AudioEventItem *>(link);
}

} // namespace

void alHeapInit(AudioHeap *heap, uint8_t *base, int32_t length)
{
    // A base ending in 0x8 moves up 8 bytes, and the length shrinks by the same 8.
    uintptr_t rounded = (reinterpret_cast<uintptr_t>(base) + 15) & ~uintptr_t(15);
    int32_t lost = static_cast<int32_t>(rounded - reinterpret_cast<uintptr_t>(base));
    heap->base = reinterpret_cast<uint8_t *>(rounded);
    heap->cur = heap->base;
    heap->len = length - lost;
    heap->count = 0;
}

void *alHeapDBAlloc(const char *file, int32_t line, AudioHeap *heap, int32_t count, int32_t size)
{
    (void)file;
    (void)line;
    // Computed in 64 bits so that count * size can't overflow: 3 items of 10 bytes give 30,
    // rounded up to 32.
    int64_t bytes = (int64_t(count) * size + 15) & ~int64_t(15);
    int64_t left = int64_t(heap->len) - (heap->cur - heap->base);
    if (bytes < 0 || bytes > left)
        port_fatal("libaudio: the audio heap is full: %lld bytes asked for, %lld left", (long long)bytes,
                   (long long)left);
    void *out = heap->cur;
    heap->cur += bytes;
    return out;
}

int32_t alHeapFree(const AudioHeap *heap)
{
    return heap->len - static_cast<int32_t>(heap->cur - heap->base);
}

void alLink(AudioLink *element, AudioLink *after)
{
    element->next = after->next;
    element->prev = after;
    if (after->next)
        after->next->prev = element;
    after->next = element;
}

void alUnlink(AudioLink *element)
{
    if (element->next)
        element->next->prev = element->prev;
    // For the first item prev is the queue's head link, so unlinking needs no pointer to the
    // queue.
    if (element->prev)
        element->prev->next = element->next;
}

void alCopy(const void *source, void *destination, int32_t length)
{
    if (length > 0)
        std::memmove(destination, source, static_cast<size_t>(length));
}

void alEvtqNew(AudioEventQueue *queue, AudioEventItem *items, int32_t count)
{
    queue->free_list = AudioLink{nullptr, nullptr};
    queue->allocated_list = AudioLink{nullptr, nullptr};
    queue->count = 0;
    // Each item goes in right behind the head, so the last one of the array is handed out first.
    for (int32_t i = 0; i < count; ++i)
        alLink(&items[i].link, &queue->free_list);
}

int32_t alEvtqNextEvent(AudioEventQueue *queue, AudioEvent *event)
{
    uint32_t mask = osSetIntMask(1);
    AudioEventItem *item = al_item(queue->allocated_list.next);
    int32_t delta = 0;
    if (item) {
        alUnlink(&item->link);
        *event = item->event;
        // The next item's delta already counts from this one, so nothing else needs adjusting.
        delta = item->delta;
        alLink(&item->link, &queue->free_list);
    } else {
        event->type = -1;
    }
    osSetIntMask(mask);
    return delta;
}

void alEvtqPostEvent(AudioEventQueue *queue, const AudioEvent *event, int32_t delta)
{
    uint32_t mask = osSetIntMask(1);
    AudioEventItem *item = al_item(queue->free_list.next);
    if (!item) {
        osSetIntMask(mask);
        return;
    }
    alUnlink(&item->link);
    item->event = *event;
    if (delta < 0)
        delta = 0;  // only damaged data asks for the past
    // Remembered now because the walk below reduces delta; at the tail such an event gets delta 0
    // and comes due together with the item before it.
    bool last = static_cast<uint32_t>(delta) == al_delta_last;
    AudioLink *after = &queue->allocated_list;
    for (;;) {
        AudioEventItem *next = al_item(after->next);
        if (!next) {
            item->delta = last ? 0 : delta;
            alLink(&item->link, after);
            break;
        }
        // With deltas 100 and 200 queued, a post at 250 passes the first (150 left) and stops at
        // the second: it gets 150 and the second drops to 50, still due at 300. The strict
        // comparison puts a tie after the items already there.
        if (next->delta > delta) {
            item->delta = delta;
            next->delta -= delta;
            alLink(&item->link, after);
            break;
        }
        delta -= next->delta;
        after = &next->link;
    }
    osSetIntMask(mask);
}

void alEvtqFlush(AudioEventQueue *queue)
{
    uint32_t mask = osSetIntMask(1);
    while (AudioLink *link = queue->allocated_list.next) {
        alUnlink(link);
        alLink(link, &queue->free_list);
    }
    osSetIntMask(mask);
}

void alEvtqFlushType(AudioEventQueue *queue, int16_t type)
{
    alEvtqRemoveIf(
        queue, [](const AudioEvent *event, int32_t, void *arg) { return event->type == *static_cast<int16_t *>(arg); },
        &type);
}

void alEvtqRemoveIf(AudioEventQueue *queue, AudioEventMatch match, void *arg)
{
    uint32_t mask = osSetIntMask(1);
    AudioLink *link = queue->allocated_list.next;
    int64_t time = 0;
    while (link) {
        // Read before the match, since linking the item into the free list overwrites its next.
        AudioLink *next = link->next;
        AudioEventItem *item = al_item(link);
        time += item->delta;
        if (match(&item->event, int32_t(std::min<int64_t>(time, INT32_MAX)), arg)) {
            if (next)
                al_item(next)->delta += item->delta;
            alUnlink(link);
            alLink(link, &queue->free_list);
        }
        link = next;
    }
    osSetIntMask(mask);
}

float alCents2Ratio(int32_t cents)
{
    if (cents == 0)
        return 1.0f;
    float x = cents > 0 ? 1.0005778f : 0.99942255f;
    // Negating as unsigned also holds for INT32_MIN, which has no positive int32_t counterpart.
    uint32_t m = cents > 0 ? uint32_t(cents) : 0u - uint32_t(cents);
    float r = 1.0f;
    for (;;) {
        // Raises the one-cent ratio to the power m by repeated squaring: for 5 cents (binary 101),
        // r takes x and then x^4, giving x^5.
        if (m & 1)
            r *= x;
        m >>= 1;
        if (m == 0)
            break;
        x *= x;
    }
    return r;
}
