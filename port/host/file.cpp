/*
 * Opens input files only when they are regular, and follows output streams from opening to closing
 * so that failed writes get reported. Opening an output enters it in a table, which the final
 * flush walks; closing it takes it out. A failure found by a check, a flush or a close passes
 * through one warning function, which also raises the count of lost outputs.
 */
#include "port/host/file.h"

#include "port/host/port.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const char *file_kind(mode_t mode)
{
    if (S_ISREG(mode))
        return nullptr;
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISSOCK(mode))
        return "a socket";
    // Only a mode from lstat can get here; stat, used below, follows links.
    if (S_ISLNK(mode))
        return "a symbolic link";
    return "not a regular file";
}

namespace {

int file_refuse(mode_t mode, const char **kind)
{
    if (kind)
        *kind = file_kind(mode);
    errno = S_ISDIR(mode) ? EISDIR : EINVAL;
    return -1;
}

constexpr int file_outputs_max = 16;

// The outputs open now, for the flush at the run's end.
FileOutput *file_outputs[file_outputs_max];
int file_lost;

// Adds or removes one output. The table holds the caller's pointer, so the FileOutput must stay in
// place until it is closed.
void file_track(FileOutput *out, bool open)
{
    // Reopening an output already listed must not take a second slot.
    for (FileOutput *slot : file_outputs) {
        if (open && slot == out)
            return;
    }
    for (FileOutput *&slot : file_outputs) {
        if (open ? slot == nullptr : slot == out) {
            slot = open ? out : nullptr;
            return;
        }
    }
}

void file_warn_failed(FileOutput *out, const char *what, int error)
{
    // The flag keeps it to one warning and one count per opening, even if both the flush and the
    // close fail.
    if (out->warned)
        return;
    port_log("warning: %s: a write to %s failed (%s); what follows is lost\n", what, out->path, strerror(error));
    out->warned = 1;
    file_note_lost();
}

} // namespace

int file_open_regular(const char *path, const char **kind)
{
    if (kind)
        *kind = nullptr;
    // Checked before opening: opening a FIFO for reading waits for a writer.
    // O_NONBLOCK and the second check cover a file swapped in between.
    struct stat info;
    if (stat(path, &info) != 0)
        return -1;
    if (!S_ISREG(info.st_mode))
        return file_refuse(info.st_mode, kind);
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (fstat(fd, &info) != 0) {
        // close may overwrite errno, and the caller needs fstat's reason.
        int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    if (!S_ISREG(info.st_mode)) {
        close(fd);
        return file_refuse(info.st_mode, kind);
    }
    // The flag only served the open; callers expect ordinary blocking reads.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

void file_open_output(FileOutput *out, const char *path, const char *mode, const char *what)
{
    *out = FileOutput{fopen(path, mode), path, 0, what};
    if (!out->file)
        port_fatal("%s: can't write %s (%s)", what, path, strerror(errno));
    file_track(out, true);
}

int file_check_output(FileOutput *out, const char *what)
{
    // The stream's error flag stays set, so later checks also return 0, without a new warning.
    if (!out->file || !ferror(out->file))
        return 1;
    file_warn_failed(out, what, errno);
    return 0;
}

void file_close_output(FileOutput *out, const char *what)
{
    if (!out->file)
        return;
    // Flushing first lets a failure still in the buffer show up in the check.
    fflush(out->file);
    file_check_output(out, what);
    int saved = errno;
    if (fclose(out->file) != 0)
        file_warn_failed(out, what, errno ? errno : saved);
    // The stream is gone even when fclose fails; null makes a second close do nothing.
    out->file = nullptr;
    file_track(out, false);
}

void file_flush_outputs(void)
{
    for (FileOutput *out : file_outputs) {
        if (out && out->file) {
            fflush(out->file);
            file_check_output(out, out->what);
        }
    }
}

void file_note_lost(void)
{
    ++file_lost;
}

int file_lost_count(void)
{
    return file_lost;
}
