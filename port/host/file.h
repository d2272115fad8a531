// Opening outside files (ROM images, lists, saves) for reading without ever
// waiting: a FIFO, a device or a socket is refused before it is opened, so a
// wrong path can never hang the program.
#pragma once

#include <sys/types.h>

// What a non-regular file is, for messages: "a folder", "a FIFO",
// "a device", "a socket", "a symbolic link"; null for a regular file.
const char *file_kind(mode_t mode);

// Opens path (symbolic links followed) for reading when it is a regular
// file. Returns the descriptor (close-on-exec, blocking), or -1 with errno
// set: EISDIR for a folder, EINVAL for any other non-regular file (then
// *kind, when given, names it), or the failing call's errno.
int file_open_regular(const char *path, const char **kind);
