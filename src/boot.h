// The game's first routines: the boot thread's work, the boot arguments and
// the idle thread, which starts the main thread and parks for good.
#pragma once

#include <cstdint>

// The boot arguments' debug flags, each set to 1 by its argument.
struct BootFlags {
    int32_t v, d, s, j, m, l, c, C;
};
extern BootFlags bootFlags;

// The boot thread's work: osInitialize, read and parse the boot-argument
// string from PI 0xFFB000, create and start the idle thread (id 1, priority
// 10). Returns, which ends the boot thread.
void boot_game();

// Splits the string in place at spaces and sets a flag for each leading
// "-X" argument up to the first one that does not begin with "-"; "-C" also
// sets -c. Returns the number of arguments.
int32_t parse_boot_args(char *string);

// The idle thread's entry: clears a DP freeze, starts the PI manager and the
// main thread (id 3, priority 10, master_switch), then parks.
void idle_thread(void *argument);

// Tests: every flag cleared.
void boot_reset();
