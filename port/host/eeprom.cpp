#include "port/host/eeprom.h"

#include "port/host/file.h"
#include "port/host/native.h"
#include "port/host/port.h"
#include "port/host/si.h"
#include "src/frontend/pfs_handler.h"
#include "src/frontend/player.h"
#include "src/load.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char *eeprom_default_path = "marrowquist.eep";

constexpr size_t eeprom_record_bytes = 4 * 256;
constexpr size_t eeprom_best_time_bytes = 128;
constexpr uint32_t eeprom_best_time_address = 256;
constexpr int eeprom_crc_bytes = 32;

constexpr size_t eeprom_player_bytes = 256;
constexpr size_t eeprom_semaphore_at = 504;

constexpr int eeprom_link_hops = 40;
// Lock files removed under this run's open before it gives up locking.
constexpr int eeprom_lock_attempts = 8;
constexpr int eeprom_copy_names = 1000;
// Damaged saves are kept as "FILE.bak.1" to "FILE.bak.8"; once all are
// taken the oldest damaged copy gives way.
constexpr int eeprom_damaged_copies = 8;

struct Eeprom {
    uint8_t image[EEPROM_SIZE];
    int read;
    const uint8_t *records;
    std::string target;  // the file the save path names, links followed
    int memory_only;     // refused at the first access: nothing is written
    int keep_old;        // the file there is no whole image: copied aside before the first write
    int keep_run_start;  // a whole image was read: kept as "FILE.bak" before the run's first write
    uint8_t loaded[EEPROM_SIZE];
    long long old_size;
    int restored;               // the file read as damaged; the image came from good_copy
    std::string good_copy;      // the copy holding the good save as read or restored
    std::string damaged_copy;   // the copy this run made of a damaged save, kept from the good one
    int lock_fd = -1;           // the save's lock, held until the run ends
    int opened;                 // eeprom_open has run
    int open_error;             // errno of a path that could not be resolved
    int held_elsewhere;         // another run holds the lock
    int write_failed;           // a failed write was reported; cleared by one that works
    int refused;                // the save path was refused: its saves are lost
    int unwritten;              // a save made while the path is refused
};

Eeprom eeprom;

// The file a path names, symbolic links followed one by one (a link whose
// target does not exist yet names that target). 0, or -1 with errno set.
int eeprom_resolve(const char *path, std::string *out)
{
    std::string at = path;
    for (int hop = 0; hop < eeprom_link_hops; hop++) {
        struct stat info;
        if (lstat(at.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            *out = at;
            return 0;
        }
        char link[4096];
        ssize_t length = readlink(at.c_str(), link, sizeof link);
        if (length < 0)
            return -1;
        if (static_cast<size_t>(length) >= sizeof link) {
            errno = ENAMETOOLONG;
            return -1;
        }
        std::string target(link, static_cast<size_t>(length));
        size_t slash = at.rfind('/');
        at = target[0] == '/' || slash == std::string::npos ? target : at.substr(0, slash + 1) + target;
    }
    errno = ELOOP;
    return -1;
}

// 1 when text is count digits (1 to 9 of them).
int eeprom_digits(const char *text, size_t count)
{
    return count > 0 && count <= 9 && strspn(text, "0123456789") >= count;
}

// The process id of a temporary file beside the save: "FILE.PID.tmp", or
// "FILE.bak.PID.tmp" and "FILE.bak.N.PID.tmp" for its copies; else 0.
pid_t eeprom_temporary_pid(const char *name, const std::string &base)
{
    size_t length = strlen(name);
    if (length < base.size() + 6 || strncmp(name, base.c_str(), base.size()) != 0 ||
        strcmp(name + length - 4, ".tmp") != 0)
        return 0;
    std::string rest(name + base.size(), length - base.size() - 4);
    size_t dot = rest.rfind('.');
    if (dot == std::string::npos || !eeprom_digits(rest.c_str() + dot + 1, rest.size() - dot - 1))
        return 0;
    std::string copy = rest.substr(0, dot);
    if (!copy.empty() && copy != ".bak" &&
        !(copy.compare(0, 5, ".bak.") == 0 && eeprom_digits(copy.c_str() + 5, copy.size() - 5)))
        return 0;
    return static_cast<pid_t>(strtol(rest.c_str() + dot + 1, nullptr, 10));
}

// Removes the temporary files of the save and its copies left by processes
// that no longer run (a kill while saving).
void eeprom_remove_stale(const std::string &target)
{
    size_t slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    DIR *dir = opendir(folder.c_str());
    if (!dir)
        return;
    while (const struct dirent *entry = readdir(dir)) {
        pid_t pid = eeprom_temporary_pid(entry->d_name, base);
        if (pid > 0 && pid != getpid() && kill(pid, 0) != 0 && errno == ESRCH)
            unlinkat(dirfd(dir), entry->d_name, 0);
    }
    closedir(dir);
}

// Takes the save's lock ("FILE.lock" beside it) for the rest of the run.
// 0 when another run holds it; a save that is no regular file, or a lock
// file that cannot be made (a folder that cannot be written), leaves the
// save unlocked. A lock file removed by the run that held it (between this
// run's open and its lock) is opened again, so two runs never hold two
// files of one name.
int eeprom_lock(void)
{
    struct stat info;
    if (stat(eeprom.target.c_str(), &info) == 0 ? !S_ISREG(info.st_mode) : errno != ENOENT)
        return 1;
    std::string name = eeprom.target + ".lock";
    for (int attempt = 0; attempt < eeprom_lock_attempts; attempt++) {
        int fd = open(name.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
        if (fd < 0)
            return 1;
        if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            close(fd);
            return 1;
        }
        int locked;
        while ((locked = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
        }
        if (locked != 0) {
            int busy = errno == EWOULDBLOCK;
            close(fd);
            return !busy;
        }
        struct stat named;
        if (stat(name.c_str(), &named) == 0 && named.st_dev == info.st_dev && named.st_ino == info.st_ino) {
            eeprom.lock_fd = fd;
            return 1;
        }
        close(fd);
    }
    return 1;
}

void eeprom_refuse(const char *reason)
{
    eeprom.memory_only = 1;
    eeprom.refused = 1;
    port_log("save %s: %s: the save is kept only until the program ends\n", eeprom_path(), reason);
}

// The first access of either kind reads the file; anything but a whole
// image reads as zeros. What is not a regular file is never read or
// written.
// Reads a whole 512-byte image from an open file and closes it; 0 when the
// file is of another size (*size, when given, its size).
int eeprom_read_whole(int fd, uint8_t *out, long long *size)
{
    struct stat info = {};
    ssize_t got = 0;
    if (fstat(fd, &info) == 0 && info.st_size == EEPROM_SIZE) {
        while (got < EEPROM_SIZE) {
            ssize_t done = read(fd, out + got, static_cast<size_t>(EEPROM_SIZE - got));
            if (done < 0 && errno == EINTR)
                continue;
            if (done <= 0)
                break;
            got += done;
        }
    }
    close(fd);
    if (size)
        *size = static_cast<long long>(info.st_size);
    return got == EEPROM_SIZE;
}

// The same from a path: 0 also when the file is missing or not regular.
int eeprom_read_image(const std::string &path, uint8_t *out)
{
    int fd = file_open_regular(path.c_str(), nullptr);
    return fd >= 0 && eeprom_read_whole(fd, out, nullptr);
}

// Whether the image's semaphore block holds value.
int eeprom_semaphore_is(const uint8_t *image, uint64_t value)
{
    for (int b = 0; b < 8; b++)
        if (image[eeprom_semaphore_at + b] != uint8_t(value >> (56 - 8 * b)))
            return 0;
    return 1;
}

// The player record's check bytes right: each the sum of the CRC-8s of its
// two 32-byte pieces.
int eeprom_record_checks_right(const uint8_t *image)
{
    uint8_t record[eeprom_player_bytes];
    memcpy(record, image, sizeof record);
    memset(record + eeprom_player_bytes - 4, 0, 4);
    for (int k = 0; k < 4; k++)
        if (uint8_t(si_data_crc(record + 32 * k) + si_data_crc(record + 128 + 32 * k)) !=
            image[eeprom_player_bytes - 4 + k])
            return 0;
    return 1;
}

// A finished save: the semaphore at write-complete, the player record's
// check bytes right and each best time the record keeps matching its check
// half, as the game reads it.
int eeprom_image_good(const uint8_t *image)
{
    for (int32_t level = 0; level < LEVEL_COUNT; level++) {
        const uint8_t *pair = image + eeprom_best_time_address + 4 * level;
        if (pak_keeps_best_time(image, level) &&
            ((pair[0] << 8 | pair[1]) ^ (pair[2] << 8 | pair[3])) != BEST_TIME_MASK)
            return 0;
    }
    return eeprom_semaphore_is(image, SEMAPHORE_COMPLETE) && eeprom_record_checks_right(image);
}

// An erased game as the erase leaves it: a whole new-game record (name
// "NEW GAME") with the semaphore at write-in-progress. Only an erase puts
// one in the file, so it reads as it is, never as a save cut short.
int eeprom_image_erased(const uint8_t *image)
{
    uint8_t record[eeprom_player_bytes];
    memcpy(record, image, sizeof record);
    native_swap_eeprom(record, 0, sizeof record);
    return eeprom_semaphore_is(image, SEMAPHORE_IN_PROGRESS) && eeprom_record_checks_right(image) &&
           record_is_new_game(record);
}

// The name of the n-th copy beside the save's target.
std::string eeprom_copy_name(int n)
{
    return eeprom.target + ".bak" + (n > 0 ? "." + std::to_string(n) : "");
}

// The last good save kept beside the file: "FILE.bak" when it is one, else
// the newest good one of "FILE.bak.1" to "FILE.bak.8" (where it goes while
// "FILE.bak" holds a damaged save the run found). Its name in good_copy.
int eeprom_find_good_copy(uint8_t *out)
{
    if (eeprom_read_image(eeprom_copy_name(0), out) && eeprom_image_good(out)) {
        eeprom.good_copy = eeprom_copy_name(0);
        return 1;
    }
    struct timespec newest = {};
    for (int n = 1; n <= eeprom_damaged_copies; n++) {
        std::string copy = eeprom_copy_name(n);
        struct stat info;
        uint8_t held[EEPROM_SIZE];
        if (lstat(copy.c_str(), &info) != 0 || !eeprom_read_image(copy, held) || !eeprom_image_good(held))
            continue;
        const struct timespec &at = info.st_mtim;
        if (eeprom.good_copy.empty() || at.tv_sec > newest.tv_sec ||
            (at.tv_sec == newest.tv_sec && at.tv_nsec > newest.tv_nsec)) {
            eeprom.good_copy = copy;
            newest = at;
            memcpy(out, held, sizeof held);
        }
    }
    return !eeprom.good_copy.empty();
}

void eeprom_load(void)
{
    if (eeprom.read)
        return;
    eeprom.read = 1;
    memset(eeprom.image, 0, sizeof eeprom.image);
    eeprom_open();
    if (eeprom.open_error != 0) {
        eeprom_refuse(strerror(eeprom.open_error));
        return;
    }
    if (eeprom.held_elsewhere) {
        eeprom.memory_only = 1;
        port_log("save %s: in use by another run: this run reads it but never writes it\n", eeprom_path());
    }
    const char *kind = nullptr;
    int fd = file_open_regular(eeprom.target.c_str(), &kind);
    if (fd < 0) {
        if (kind) {
            eeprom_refuse((std::string(kind) + ", not a regular file").c_str());
        } else if (errno != ENOENT) {
            eeprom_refuse((std::string("can't read (") + strerror(errno) + ")").c_str());
        }
        return;
    }
    long long size = 0;
    const int whole = eeprom_read_whole(fd, eeprom.image, &size);
    if (whole) {
        memcpy(eeprom.loaded, eeprom.image, sizeof eeprom.loaded);
        eeprom.keep_run_start = 1;
        // A save cut short (a kill, a crash): the last good save is in the copy.
        uint8_t kept[EEPROM_SIZE];
        if (!eeprom_image_good(eeprom.image) && !eeprom_image_erased(eeprom.image) && eeprom_find_good_copy(kept)) {
            memcpy(eeprom.image, kept, sizeof kept);
            eeprom.restored = 1;
            port_log("save %s: the file reads as damaged; the last good save, kept in %s, is restored\n",
                     eeprom_path(), eeprom.good_copy.c_str());
        }
    }
    if (!whole) {
        // An empty file holds nothing to keep.
        eeprom.keep_old = size != 0;
        eeprom.old_size = size;
        port_log("save %s: %lld bytes, not %d: read as an empty save\n", eeprom_path(), eeprom.old_size,
                 EEPROM_SIZE);
        memset(eeprom.image, 0, sizeof eeprom.image);
    }
}

int eeprom_write_all(int fd, const uint8_t *bytes, size_t size)
{
    while (size > 0) {
        ssize_t done = write(fd, bytes, size);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return 0;
        bytes += done;
        size -= static_cast<size_t>(done);
    }
    return 1;
}

// Copies the file at from to a new file at to (never over an existing one).
// 1, or 0 with errno set and nothing left at to.
int eeprom_copy(const char *from, const char *to)
{
    int in = file_open_regular(from, nullptr);
    if (in < 0)
        return 0;
    int out = open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        int saved = errno;
        close(in);
        errno = saved;
        return 0;
    }
    int ok = 1;
    uint8_t piece[65536];
    for (;;) {
        ssize_t got = read(in, piece, sizeof piece);
        if (got < 0 && errno == EINTR)
            continue;
        if (got == 0)
            break;
        if (got < 0 || !eeprom_write_all(out, piece, static_cast<size_t>(got))) {
            ok = 0;
            break;
        }
    }
    int saved = errno;
    close(in);
    if (close(out) != 0 && ok) {
        ok = 0;
        saved = errno;
    }
    if (!ok) {
        unlink(to);
        errno = saved;
    }
    return ok;
}

// Keeps the file that is no whole image as "FILE.bak" (or "FILE.bak.N",
// the first name not taken) before anything replaces it.
int eeprom_keep_old_file(void)
{
    const std::string &target = eeprom.target;
    for (int n = 0; n < eeprom_copy_names; n++) {
        std::string name = target + ".bak" + (n > 0 ? "." + std::to_string(n) : "");
        struct stat info;
        if (lstat(name.c_str(), &info) == 0)
            continue;
        if (link(target.c_str(), name.c_str()) != 0 && !eeprom_copy(target.c_str(), name.c_str())) {
            if (errno == EEXIST)
                continue;
            if (errno == ENOENT && lstat(target.c_str(), &info) != 0)
                break; // gone meanwhile: nothing left to keep
            return 0;
        }
        port_log("save %s: the %lld-byte file there is kept as %s\n", eeprom_path(), eeprom.old_size,
                 name.c_str());
        break;
    }
    eeprom.keep_old = 0;
    return 1;
}

// Makes a rename in target's folder durable. Only a help: the renamed file
// is whole either way, and some file systems cannot sync a folder.
void eeprom_sync_folder(const std::string &target)
{
    size_t slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    fsync(fd);
    close(fd);
}

// Writes bytes beside target, syncs them and renames them over it, so that a
// kill, a crash or a full disk leaves the old file whole until the new one
// is on the disk; the new file takes old's permission bits when given.
// Returns 0 with errno set.
int eeprom_store(const std::string &target, const uint8_t *bytes, const struct stat *old)
{
    std::string temporary = target + "." + std::to_string(getpid()) + ".tmp";
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return 0;
    int ok = (!old || fchmod(fd, old->st_mode & 07777) == 0) && eeprom_write_all(fd, bytes, EEPROM_SIZE) &&
             fsync(fd) == 0;
    int saved = errno;
    if (close(fd) != 0 && ok) {
        ok = 0;
        saved = errno;
    }
    if (ok) {
        if (rename(temporary.c_str(), target.c_str()) == 0) {
            eeprom_sync_folder(target);
            return 1;
        }
        saved = errno;
    }
    unlink(temporary.c_str());
    errno = saved;
    return 0;
}

// The name the good save is kept under: "FILE.bak" when that is free or a
// 512-byte file, else the first free "FILE.bak.N" (a file of another size
// there is the user's and stays). Empty when no name is free.
std::string eeprom_good_copy_name(void)
{
    for (int n = 0; n < eeprom_copy_names; n++) {
        std::string name = eeprom_copy_name(n);
        struct stat info;
        if (name == eeprom.damaged_copy)
            continue;
        if (lstat(name.c_str(), &info) != 0 || (n == 0 && S_ISREG(info.st_mode) && info.st_size == EEPROM_SIZE))
            return name;
    }
    return "";
}

// Keeps a damaged save as read beside the good copy: as the first free
// "FILE.bak.N" up to the limit, else over the oldest damaged copy there (a
// file of another size is the user's and stays); not again when a copy
// holds it already. Only warns when it cannot.
void eeprom_keep_damaged(void)
{
    std::string name, oldest;
    struct timespec oldest_time = {};
    for (int n = 1; n <= eeprom_damaged_copies; n++) {
        std::string copy = eeprom_copy_name(n);
        struct stat info;
        uint8_t held[EEPROM_SIZE];
        if (copy == eeprom.good_copy)
            continue;
        if (lstat(copy.c_str(), &info) != 0) {
            if (name.empty())
                name = copy;
        } else if (S_ISREG(info.st_mode) && info.st_size == EEPROM_SIZE) {
            if (eeprom_read_image(copy, held) && memcmp(held, eeprom.loaded, sizeof held) == 0)
                return;
            const struct timespec &at = info.st_mtim;
            if (oldest.empty() || at.tv_sec < oldest_time.tv_sec ||
                (at.tv_sec == oldest_time.tv_sec && at.tv_nsec < oldest_time.tv_nsec)) {
                oldest = copy;
                oldest_time = at;
            }
        }
    }
    if (name.empty())
        name = oldest;
    if (name.empty() || !eeprom_store(name, eeprom.loaded, nullptr)) {
        port_log("save %s: can't keep the damaged save as read (%s)\n", eeprom_path(),
                 name.empty() ? "no copy name is free" : strerror(errno));
        return;
    }
    port_log("save %s: the damaged save as read is kept as %s\n", eeprom_path(), name.c_str());
}

// Keeps the save as it was when the run read it before the run's first
// write: a good save as the good copy (a failure fails the write); a damaged
// one beside a good copy numbered, else as "FILE.bak" (or the first free
// "FILE.bak.N" when that is the user's file), only warning when it cannot.
int eeprom_keep_run_start(void)
{
    if (eeprom_image_good(eeprom.loaded)) {
        eeprom.good_copy = eeprom_good_copy_name();
        if (eeprom.good_copy.empty()) {
            errno = EEXIST;
            return 0;
        }
        if (!eeprom_store(eeprom.good_copy, eeprom.loaded, nullptr))
            return 0;
        if (port_log_level >= 1)
            port_log("save %s: the save as read is kept as %s\n", eeprom_path(), eeprom.good_copy.c_str());
        return 1;
    }
    if (eeprom.restored) {
        eeprom_keep_damaged();
        return 1;
    }
    for (int n = 0; n < eeprom_copy_names; n++) {
        std::string name = eeprom_copy_name(n);
        struct stat info;
        if (lstat(name.c_str(), &info) == 0 && !(S_ISREG(info.st_mode) && info.st_size == EEPROM_SIZE))
            continue;
        if (!eeprom_store(name, eeprom.loaded, nullptr)) {
            port_log("save %s: can't keep the old save as %s (%s)\n", eeprom_path(), name.c_str(), strerror(errno));
        } else {
            eeprom.damaged_copy = name;
            port_log("save %s: the damaged save as read is kept as %s\n", eeprom_path(), name.c_str());
        }
        break;
    }
    return 1;
}

// Replaces the save file with the image (a finished save or an erase), keeping first
// what the run found there. The new file keeps the old one's permission
// bits; a file the user may not write is not replaced. Returns 0 with errno
// set.
int eeprom_replace_file(void)
{
    const char *target = eeprom.target.c_str();
    struct stat old;
    int exists = stat(target, &old) == 0;
    if (exists && !S_ISREG(old.st_mode)) {
        errno = EINVAL;
        return 0;
    }
    // Root may write anything: a file without write bits is read-only still.
    if (exists && (access(target, W_OK) != 0 || (old.st_mode & 0222) == 0)) {
        errno = EACCES;
        return 0;
    }
    if (eeprom.keep_old && !eeprom_keep_old_file())
        return 0;
    // Until the save as read is kept, every save tries again to keep it.
    if (eeprom.keep_run_start && !eeprom_keep_run_start())
        return 0;
    eeprom.keep_run_start = 0;
    return eeprom_store(eeprom.target, eeprom.image, exists ? &old : nullptr);
}

} // namespace

const char *eeprom_path(void)
{
    return port_settings.save_path ? port_settings.save_path : eeprom_default_path;
}

int eeprom_open(void)
{
    if (!eeprom.opened) {
        eeprom.opened = 1;
        if (eeprom_resolve(eeprom_path(), &eeprom.target) != 0) {
            eeprom.open_error = errno;
        } else {
            eeprom_remove_stale(eeprom.target);
            eeprom.held_elsewhere = !eeprom_lock();
        }
    }
    return !eeprom.held_elsewhere;
}

void eeprom_close(void)
{
    if (eeprom.lock_fd < 0)
        return;
    // Removed while still held: a run waiting on this file opens it again.
    unlink((eeprom.target + ".lock").c_str());
    close(eeprom.lock_fd);
    eeprom.lock_fd = -1;
}

void eeprom_reset(void)
{
    if (eeprom.lock_fd >= 0)
        close(eeprom.lock_fd);
    eeprom = Eeprom{};
}

void eeprom_set_save_records(const uint8_t *records)
{
    eeprom.records = records;
}

uint8_t n64_save_block_crc(const uint8_t *block)
{
    uint8_t copy[eeprom_crc_bytes];
    memcpy(copy, block, sizeof copy);
    uintptr_t start = reinterpret_cast<uintptr_t>(eeprom.records);
    uintptr_t at = reinterpret_cast<uintptr_t>(block);
    if (eeprom.records && at >= start) {
        uintptr_t offset = at - start;
        if (offset < eeprom_record_bytes)
            native_swap_eeprom(copy, offset & 0xFF, sizeof copy);
        else if (offset < eeprom_record_bytes + eeprom_best_time_bytes)
            native_swap_eeprom(copy, eeprom_best_time_address, sizeof copy);
    }
    return si_data_crc(copy);
}

void eeprom_file_read(uint32_t block, uint8_t *out)
{
    eeprom_load();
    if (block >= EEPROM_BLOCKS)
        return;
    memcpy(out, eeprom.image + block * EEPROM_BLOCK_SIZE, EEPROM_BLOCK_SIZE);
    native_swap_eeprom(out, block * EEPROM_BLOCK_SIZE, EEPROM_BLOCK_SIZE);
}

void eeprom_file_write(uint32_t block, const uint8_t *data)
{
    eeprom_load();
    if (block >= EEPROM_BLOCKS)
        return;
    uint8_t *stored = eeprom.image + block * EEPROM_BLOCK_SIZE;
    memcpy(stored, data, EEPROM_BLOCK_SIZE);
    native_swap_eeprom(stored, block * EEPROM_BLOCK_SIZE, EEPROM_BLOCK_SIZE);
    // A save is many writes: until the one that finishes it the file keeps
    // the last finished save, so a kill in between loses nothing saved.
    if (eeprom_image_good(eeprom.image))
        eeprom_file_commit();
}

void eeprom_file_commit(void)
{
    eeprom_load();
    if (eeprom.memory_only) {
        eeprom.unwritten = eeprom.refused;
        return;
    }
    // A cause that stays is reported once.
    if (eeprom_replace_file()) {
        eeprom.write_failed = 0;
    } else if (!eeprom.write_failed) {
        eeprom.write_failed = 1;
        port_log("save %s: can't write (%s): the save is kept only until the program ends\n", eeprom_path(),
                 strerror(errno));
    }
}

int eeprom_save_lost(void)
{
    return eeprom.write_failed || eeprom.unwritten;
}

const uint8_t *eeprom_image(void)
{
    return eeprom.image;
}
