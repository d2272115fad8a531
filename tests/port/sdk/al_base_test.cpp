// The audio library's base: the event queue's time order, the heap's
// rounding and cents to ratio in single precision.
#include "port/sdk/al_base.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// One event as it came out of the queue; delta is the time since the event before it, not since
// the start.
struct Posted {
    int16_t type;
    int32_t delta;
};

// Takes events until the queue reports type -1, its sign for empty, so tests that drain must not
// post an event of that type.
std::vector<Posted> drain(AudioEventQueue *queue)
{
    std::vector<Posted> out;
    for (;;) {
        AudioEvent e{};
        int32_t delta = alEvtqNextEvent(queue, &e);
        if (e.type == -1)
            return out;
        out.push_back({e.type, delta});
    }
}

TEST(AudioEventQueue, PostsKeepTimeOrderAndTies)
{
    struct Row {
        const char *what;
        std::vector<std::pair<int16_t, int32_t>> posts;  // type, delta
        std::vector<Posted> want;
    };
    // Posted deltas all count from the same moment, as nothing is taken out in between; the wanted
    // ones count from the event before. Posts at 100, 50 and 100 thus come out as 50, 50 and 0.
    // The value 0x7FFFFFFF is no time but a request to go last, and it comes out 0 after its
    // predecessor.
    const Row rows[] = {
        {"100, 50, 100", {{1, 100}, {2, 50}, {3, 100}}, {{2, 50}, {1, 50}, {3, 0}}},
        {"last on an empty queue", {{1, 0x7FFFFFFF}}, {{1, 0}}},
        {"last after others", {{1, 30}, {2, 0x7FFFFFFF}, {3, 10}}, {{3, 10}, {1, 20}, {2, 0}}},
        {"equal times in posting order", {{1, 5}, {2, 5}, {3, 5}}, {{1, 5}, {2, 0}, {3, 0}}},
        {"negative posts as 0", {{1, 10}, {2, -40}}, {{2, 0}, {1, 10}}},
    };
    for (const Row &row : rows) {
        AudioEventItem items[8];
        AudioEventQueue queue;
        alEvtqNew(&queue, items, 8);
        for (auto [type, delta] : row.posts) {
            AudioEvent e{};
            e.type = type;
            alEvtqPostEvent(&queue, &e, delta);
        }
        std::vector<Posted> got = drain(&queue);
        ASSERT_EQ(got.size(), row.want.size()) << row.what;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].type, row.want[i].type) << row.what << " #" << i;
            EXPECT_EQ(got[i].delta, row.want[i].delta) << row.what << " #" << i;
        }
    }
}

TEST(AudioEventQueue, FullDropsEmptyGivesMinusOne)
{
    AudioEventItem items[2];
    AudioEventQueue queue;
    alEvtqNew(&queue, items, 2);
    for (int16_t t = 1; t <= 3; ++t) {
        AudioEvent e{};
        e.type = t;
        e.value.i = 100 * t;
        // The third post finds both items in use and is dropped without a report; the two queued
        // events stay as they were.
        alEvtqPostEvent(&queue, &e, t);
    }
    AudioEvent e{};
    EXPECT_EQ(alEvtqNextEvent(&queue, &e), 1);
    EXPECT_EQ(e.value.i, 100);
    EXPECT_EQ(alEvtqNextEvent(&queue, &e), 1);
    EXPECT_EQ(e.type, 2);
    // An empty queue returns delta 0 and sets the type to -1, so the type, not the delta, tells it
    // from an event that is due now.
    EXPECT_EQ(alEvtqNextEvent(&queue, &e), 0);
    EXPECT_EQ(e.type, -1);
}

TEST(AudioEventQueue, FlushTypeGivesItsDeltaToTheNext)
{
    AudioEventItem items[8];
    AudioEventQueue queue;
    alEvtqNew(&queue, items, 8);
    const std::pair<int16_t, int32_t> posts[] = {{1, 10}, {2, 25}, {1, 40}, {3, 70}};
    for (auto [type, delta] : posts) {
        AudioEvent e{};
        e.type = type;
        alEvtqPostEvent(&queue, &e, delta);
    }
    // Events are due at 10, 25, 40 and 70. Removing type 1 must not move the others, so its waits
    // are added to the next event: 10 + 15 = 25 for type 2, then 15 + 30 = 45 for type 3.
    alEvtqFlushType(&queue, 1);
    std::vector<Posted> got = drain(&queue);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].type, 2);
    EXPECT_EQ(got[0].delta, 25);
    EXPECT_EQ(got[1].type, 3);
    EXPECT_EQ(got[1].delta, 45);
    // The freed items serve again; a full flush empties the queue.
    for (int i = 0; i < 8; ++i) {
        AudioEvent e{};
        e.type = 4;
        alEvtqPostEvent(&queue, &e, i);
    }
    alEvtqFlush(&queue);
    EXPECT_TRUE(drain(&queue).empty());
}

// Gives the float's exact bit pattern; memcpy avoids reading a float through an integer pointer,
// which C++ doesn't allow.
uint32_t bits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

TEST(AudioCents, RatioBits)
{
    // Single-precision rounding is part of the expected result: 1200 cents give about 2.00006, not
    // 2, so a more exact computation would fail here.
    const std::pair<int32_t, uint32_t> rows[] = {
        {1200, 0x400000FA}, {-1200, 0x3F00007D}, {100, 0x3F879C93}, {1, 0x3F8012EF}, {-1, 0x3F7FDA28},
        {0, 0x3F800000},
    };
    for (auto [cents, want] : rows)
        EXPECT_EQ(bits(alCents2Ratio(cents)), want) << cents;
}

TEST(AudioHeap, RoundsToSixteen)
{
    alignas(16) static uint8_t area[256];
    AudioHeap heap;
    // The base moves up from area + 3 to the next multiple of 16, and the 13 bytes skipped come
    // off the length: 200 - 13 = 187.
    alHeapInit(&heap, area + 3, 200);
    EXPECT_EQ(heap.base, area + 16);
    EXPECT_EQ(heap.len, 187);
    // Each request is count times size, rounded up to 16: 3 * 5 = 15 takes 16, and 2 * 17 = 34
    // takes 48. The four take 96 bytes together.
    const std::pair<int32_t, int32_t> rows[] = {{1, 1}, {3, 5}, {1, 16}, {2, 17}};
    const int32_t moves[] = {16, 16, 16, 48};
    for (size_t i = 0; i < 4; ++i) {
        uint8_t *before = heap.cur;
        void *p = alHeapDBAlloc(nullptr, 0, &heap, rows[i].first, rows[i].second);
        EXPECT_EQ(p, before);
        EXPECT_EQ(heap.cur - before, moves[i]) << i;
    }
    EXPECT_EQ(alHeapFree(&heap), 187 - 96);
}

TEST(AudioHeapDeath, FullIsFatal)
{
    alignas(16) static uint8_t area[64];
    AudioHeap heap;
    alHeapInit(&heap, area, 64);
    // 40 bytes round up to 48 and leave 16 of the 64. The next request, 17, rounds to 32, so the
    // message gives the rounded size. EXPECT_EXIT runs that call in a child process, so the exit
    // doesn't end the test run.
    alHeapDBAlloc(nullptr, 0, &heap, 1, 40);
    EXPECT_EXIT(alHeapDBAlloc(nullptr, 0, &heap, 1, 17), testing::ExitedWithCode(1),
                "fatal: libaudio: the audio heap is full: 32 bytes asked for, 16 left");
}

} // namespace
