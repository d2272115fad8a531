// The gameplay digest and the game dump: outputs that let outside tools
// compare a run with a reference run. The digest (PORT_DIGEST) is one text
// line per controller read with the game's key state; the dump is a raw
// snapshot of the game's memory regions and main variables, 3,407,120 bytes
// whatever the run, each entry named by its console address.
#pragma once

#include <cstdint>
#include <cstdio>

// One digest line for the read (the file is opened at the first call from
// PORT_DIGEST); nothing without a digest file.
void digest_poll(uint32_t read_count);

// Adds a key to the line being made (printf format; ignored beyond 512 keys,
// names cut to 15 characters, values to 1023).
void digest_key(const char *name, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Closes the digest file (registered to run at exit).
void digest_close(void);

// Writes the dump to a file opened for writing bytes.
void dump_write(FILE *file);

// Writes the dump to a new file at path and logs "dumped PATH"; 0 on
// success, -1 (logged) when the file cannot be written.
int dump_write_file(const char *path);

// How the numbers of a dump list are separated: by commas, the list ending
// at the first number not followed by one (PORT_DUMP), or by any one
// character (PORT_REPLAY_DUMP).
enum DumpListSeparator { DUMP_LIST_COMMAS, DUMP_LIST_ANY_CHARACTER };

// Writes "game_N.bin" when number N is in the list of decimal numbers.
void dump_if_listed(const char *list, uint32_t number, DumpListSeparator separator);

// The dump's size in bytes.
uint64_t dump_size(void);

// Tests: closes the digest and forgets that it was opened.
void digest_reset(void);
