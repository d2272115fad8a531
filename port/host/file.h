// Opening outside files (ROM images, lists, saves) for reading without ever
// waiting: a FIFO, a device or a socket is refused before it is opened, so a
// wrong path can never hang the program.
#pragma once

#include <cstdio>
#include <sys/types.h>

// What a non-regular file is, for messages: "a folder", "a FIFO",
// "a device", "a socket", "a symbolic link"; null for a regular file.
const char *file_kind(mode_t mode);

// Opens path (symbolic links followed) for reading when it is a regular
// file. Returns the descriptor (close-on-exec, blocking), or -1 with errno
// set: EISDIR for a folder, EINVAL for any other non-regular file (then
// *kind, when given, names it), or the failing call's errno.
int file_open_regular(const char *path, const char **kind);

// An output the run writes as it goes (the WAV copy, the digest, the pace
// file, the shader keys): its stream, its path and whether a failed write
// was reported.
struct FileOutput {
    FILE *file;
    const char *path;
    int warned;
    const char *what;  // the output's name in messages
};

// Opens path with mode ("w", "wb", "a"); a path that can't be opened stops
// the program: "fatal: WHAT: can't write PATH (reason)".
void file_open_output(FileOutput *out, const char *path, const char *mode, const char *what);

// After writes: the first failed one (the stream's error flag) gives one
// warning naming the file; later ones are quiet. 0 once a write failed.
int file_check_output(FileOutput *out, const char *what);

// Flushes, checks and closes (nothing when not open).
void file_close_output(FileOutput *out, const char *what);

// Flushes and checks every output still open, so a failure still buffered
// is reported before the run's status is decided.
void file_flush_outputs(void);

// An output the user asked for lost something (a failed write, a picture
// not written, a save not kept): counted once per report. A run that lost
// one ends with status 3 after its own work is done.
void file_note_lost(void);
int file_lost_count(void);
