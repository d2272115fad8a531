// Thread switches: a send, a receive and a switch back, per second.
#include "port/host/n64.h"
#include "port/host/thread.h"
#include "port/sdk/os.h"

#include <benchmark/benchmark.h>

namespace {

MessageQueue ping_queue, pong_queue;
OSMesg ping_slots[1], pong_slots[1];
GameThread receiver_thread, sender_thread;
volatile bool stop_requested;

// Receives until told to stop; every receive blocks and switches to the host.
void receiver(void *)
{
    OSMesg message;
    for (;;)
        osRecvMesg(&ping_queue, &message, MESG_BLOCK);
}

void set_up()
{
    threads_init();
    thread_reset();
    n64_reset();
    osCreateMesgQueue(&ping_queue, ping_slots, 1);
    osCreateMesgQueue(&pong_queue, pong_slots, 1);
}

// The main loop sends; the woken thread runs, receives and switches back.
void BM_SendReceiveSwitchBack(benchmark::State &state)
{
    set_up();
    osCreateThread(&receiver_thread, 1, receiver, nullptr, nullptr, 10);
    osStartThread(&receiver_thread);
    thread_run_one();
    for (auto _ : state) {
        osSendMesg(&ping_queue, 1, 0);
        thread_run_one();
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["switches/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    thread_reset();
}
BENCHMARK(BM_SendReceiveSwitchBack);

void pong(void *)
{
    OSMesg message;
    for (;;) {
        osRecvMesg(&ping_queue, &message, MESG_BLOCK);
        osSendMesg(&pong_queue, message, MESG_BLOCK);
    }
}

void ping(void *)
{
    OSMesg message;
    while (!stop_requested) {
        osSendMesg(&ping_queue, 1, MESG_BLOCK);
        osRecvMesg(&pong_queue, &message, MESG_BLOCK);
    }
    osSetThreadPri(nullptr, 0);
}

// Two game threads hand a message back and forth; each hand-over is a send
// that preempts the sender, a receive, and a switch back through the host.
void BM_PingPongBetweenThreads(benchmark::State &state)
{
    set_up();
    stop_requested = false;
    osCreateThread(&receiver_thread, 1, pong, nullptr, nullptr, 11);
    osCreateThread(&sender_thread, 2, ping, nullptr, nullptr, 10);
    osStartThread(&receiver_thread);
    osStartThread(&sender_thread);
    for (auto _ : state)
        thread_run_one();
    stop_requested = true;
    while (thread_run_one()) {
    }
    state.counters["switches/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    thread_reset();
}
BENCHMARK(BM_PingPongBetweenThreads);

} // namespace
