// How a pack build stops on a refusal: one message naming the pack being
// built, the build in progress abandoned, then the fatal path. The encoders
// (gzip members, LZSS) refuse through here too, inside a build or not.
#pragma once

// Stops the build: "pack PATH: MESSAGE" (1024 bytes at most; "pack:
// MESSAGE" outside a build) through port_fatal, or through the test hook
// when one is set.
[[noreturn]] void pack_fail(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The build now in progress: its pack's path, named in every refusal, and
// what frees what it holds, run on the fatal path. Null for both once it
// ends.
void pack_fail_begin(const char *path, void (*abandon)());

// Test only: called with the full message instead of stopping the program;
// it must not return (it jumps back to the caller of the build). Then
// pack_build_abort frees what the failed build held. NULL restores the
// fatal path.
void pack_set_fail_hook(void (*hook)(const char *message));
