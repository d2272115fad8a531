#include "port/host/eeprom.h"

#include "port/host/native.h"
#include "port/host/port.h"
#include "port/host/si.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

constexpr const char *eeprom_default_path = "marrowquist.eep";

constexpr size_t eeprom_record_bytes = 4 * 256;
constexpr size_t eeprom_best_time_bytes = 128;
constexpr uint32_t eeprom_best_time_address = 256;
constexpr int eeprom_crc_bytes = 32;

struct Eeprom {
    uint8_t image[EEPROM_SIZE];
    int read;
    const uint8_t *records;
};

Eeprom eeprom;

const char *eeprom_path(void)
{
    return port_settings.save_path ? port_settings.save_path : eeprom_default_path;
}

// The first access of either kind reads the file; anything but a whole
// image reads as zeros.
void eeprom_load(void)
{
    if (eeprom.read)
        return;
    eeprom.read = 1;
    memset(eeprom.image, 0, sizeof eeprom.image);
    FILE *file = fopen(eeprom_path(), "rb");
    if (!file)
        return;
    size_t got = fread(eeprom.image, 1, sizeof eeprom.image, file);
    fclose(file);
    if (got < sizeof eeprom.image) {
        port_log("save %s: %zu bytes, not %d: read as an empty save\n", eeprom_path(), got, EEPROM_SIZE);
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

// Writes the image beside the save and renames it over the save, so that a
// crash or a full disk leaves the old file whole. Returns 0 with errno set.
int eeprom_replace_file(const char *path)
{
    std::string temporary = std::string(path) + "." + std::to_string(getpid()) + ".tmp";
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return 0;
    int ok = eeprom_write_all(fd, eeprom.image, sizeof eeprom.image) && fsync(fd) == 0;
    int saved = errno;
    if (close(fd) != 0 && ok) {
        ok = 0;
        saved = errno;
    }
    if (ok) {
        if (rename(temporary.c_str(), path) == 0)
            return 1;
        saved = errno;
    }
    unlink(temporary.c_str());
    errno = saved;
    return 0;
}

} // namespace

void eeprom_reset(void)
{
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
    if (!eeprom_replace_file(eeprom_path()))
        port_log("save %s: can't write (%s): the save is kept only until the program ends\n", eeprom_path(),
                 strerror(errno));
}

const uint8_t *eeprom_image(void)
{
    return eeprom.image;
}
