// Runs the real start-up and main loop with a scripted boot in place of the
// game's, so the host layer can be tested end to end:
//   mq_harness SCENARIO [options] [ROM | PACK]
// The options are the program's. With no ROM or pack given none is loaded.
// At an orderly end it prints one line on standard output:
//   "harness: SCENARIO: R retraces, virtual V ns, S sleeps, J time jumps"
// A scenario is a row of the table below: a name, what it does, and the boot
// that runs where the game's would (it may create and start threads).
#include "port/host/host.h"
#include "port/host/port.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

struct Scenario {
    const char *name;
    const char *about;
    PortBootFn boot;
};

void boot_idle(void) {}

void boot_fatal(void)
{
    port_fatal("harness: fatal at boot");
}

void boot_crash(void)
{
    raise(SIGSEGV);
}

volatile int harness_depth_limit = 1 << 30;

// Recursion that no optimiser can fold: a frame of its own at every level.
int harness_recurse(int depth)
{
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    if (depth >= harness_depth_limit)
        return frame[0];
    return harness_recurse(depth + 1) + frame[0];
}

void boot_stack_overflow(void)
{
    harness_recurse(0);
}

void boot_host_events(void)
{
    // Events for the game at once, at 1 ms and after the first retrace.
    host_post_event(4);
    host_post_event_at(9, 1000000);
    host_post_event_at(14, 20000000);
}

const Scenario scenarios[] = {
    {"idle", "no game threads: the loop runs retraces only", boot_idle},
    {"fatal", "a fatal error at boot", boot_fatal},
    {"crash", "SIGSEGV at boot", boot_crash},
    {"stack-overflow", "the stack runs out at boot", boot_stack_overflow},
    {"host-events", "OS events posted at once and through host timers", boot_host_events},
};

const Scenario *find_scenario(const char *name)
{
    for (const Scenario &scenario : scenarios) {
        if (strcmp(scenario.name, name) == 0)
            return &scenario;
    }
    return nullptr;
}

} // namespace

int main(int argc, char **argv)
{
    const Scenario *scenario = argc >= 2 ? find_scenario(argv[1]) : nullptr;
    if (!scenario) {
        fprintf(stderr, "usage: %s SCENARIO [options] [ROM | PACK]\nscenarios:\n", argv[0]);
        for (const Scenario &row : scenarios)
            fprintf(stderr, "  %-16s %s\n", row.name, row.about);
        return 2;
    }
    std::vector<char *> args;
    args.push_back(argv[0]);
    for (int i = 2; i < argc; i++)
        args.push_back(argv[i]);
    args.push_back(nullptr);

    port_set_boot(scenario->boot);
    int status = port_main(static_cast<int>(args.size()) - 1, args.data());
    const HostStats *stats = host_stats();
    printf("harness: %s: %llu retraces, virtual %llu ns, %llu sleeps, %llu time jumps\n", scenario->name,
           static_cast<unsigned long long>(stats->retraces), static_cast<unsigned long long>(host_time_ns()),
           static_cast<unsigned long long>(stats->sleeps), static_cast<unsigned long long>(stats->time_jumps));
    return status;
}
