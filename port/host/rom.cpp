#include "port/host/rom.h"

#include "port/host/block.h"
#include "port/host/dialog.h"
#include "port/host/file.h"
#include "port/host/pack.h"
#include "port/host/pack_build.h"
#include "port/host/perf.h"
#include "port/host/port.h"
#include "port/host/sha1.h"

#include <SDL.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Build setting: the supported release's SHA-1, or "" when the build was
// given none (images are then not checked).
constexpr char rom_release_sha1_built_in[] = MQ_RELEASE_SHA1;

constexpr bool rom_is_lower_hex(const char *text, int count)
{
    for (int i = 0; i < count; i++) {
        char c = text[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return text[count] == '\0';
}
static_assert(rom_release_sha1_built_in[0] == '\0' || rom_is_lower_hex(rom_release_sha1_built_in, 40),
              "MQ_RELEASE_SHA1 must be empty or 40 lower-case hexadecimal digits");

const char rom_default_list_name[] = "rom-path.txt";
const char rom_default_save_name[] = "marrowquist.eep";
const char rom_old_save_name[] = "tolvrane.eep";
const char rom_app_name[] = "Marrowquist";
const char rom_old_app_name[] = "Tolvrane";
const char rom_header_id[4] = {'K', 'Z', 'R', 'W'};
const uint8_t rom_header_version = 1;
const uint64_t rom_max_size = 0x4000000; // 64 MB: the largest N64 cartridge

const char rom_dialog_title[] = "Choose your Tolvrane ROM (us.v11, .z64, .v64 or .n64)";
const char rom_dialog_filter_name[] = "N64 ROMs (*.z64;*.v64;*.n64)";
const char rom_dialog_patterns[] = "*.z64 *.v64 *.n64";
const char rom_how_to_give[] = "start it with your Tolvrane ROM (us.v11) or a pack as its argument";

struct RomState {
    uint8_t *image;
    uint32_t size;
    char release_sha1[41];
};

RomState rom = {nullptr, 0, MQ_RELEASE_SHA1};

enum RomReadStatus { rom_read_ok, rom_read_cannot_open, rom_read_too_large, rom_read_short };

struct RomFile {
    uint8_t *data;
    uint64_t size;
    int error;        // errno for rom_read_cannot_open
    const char *kind; // what it is when it is no regular file
    bool is_rom;      // in a known byte order (now the console's), 64 bytes or more
    char digest[41];  // its SHA-1 when is_rom
};

// A regular file opened for reading; never waits on a FIFO or a device.
FILE *rom_open_stream(const char *path, int *error, const char **kind)
{
    int fd = file_open_regular(path, kind);
    FILE *stream = fd >= 0 ? fdopen(fd, "rb") : nullptr;
    if (stream == nullptr) {
        *error = errno;
        if (fd >= 0)
            close(fd);
    }
    return stream;
}

enum RomOrder { rom_order_unknown, rom_order_z64, rom_order_v64, rom_order_n64 };

// The byte order the first word of an image of `size` bytes names; unknown
// below 64 bytes.
RomOrder rom_order_of(const uint8_t *buffer, uint64_t size)
{
    if (size < 64)
        return rom_order_unknown;
    uint32_t first = (uint32_t)buffer[0] << 24 | (uint32_t)buffer[1] << 16 | (uint32_t)buffer[2] << 8 | buffer[3];
    switch (first) {
    case 0x80371240: // z64: the console's order
        return rom_order_z64;
    case 0x37804012: // v64: each halfword byte-swapped
        return rom_order_v64;
    case 0x40123780: // n64: each word reversed
        return rom_order_n64;
    default:
        return rom_order_unknown;
    }
}

// Puts bytes [from, to) of an image into the console's order. `from` is a
// multiple of 4 and `to` one too or the image's end, so that pieces convert
// exactly as the whole: only whole halfwords or words move.
void rom_convert_range(RomOrder order, uint8_t *buffer, uint64_t from, uint64_t to)
{
    if (order == rom_order_v64) {
        for (uint64_t i = from; i + 2 <= to; i += 2) {
            uint8_t b = buffer[i];
            buffer[i] = buffer[i + 1];
            buffer[i + 1] = b;
        }
    } else if (order == rom_order_n64) {
        for (uint64_t i = from; i + 4 <= to; i += 4) {
            uint8_t b0 = buffer[i], b1 = buffer[i + 1];
            buffer[i] = buffer[i + 3];
            buffer[i + 1] = buffer[i + 2];
            buffer[i + 2] = b1;
            buffer[i + 3] = b0;
        }
    }
}

// Bytes read at a time: a piece is converted and hashed while it is still
// in the cache.
constexpr uint64_t rom_piece = 512 * 1024;

// Reads a regular file whole into a block from block_allocate (at least one byte
// allocated), its size from the file's status, a piece at a time (a read
// that returns fewer bytes is continued). Files over 64 MB are refused before
// allocating. An image in a known byte order is put in the console's order
// (is_rom) and, with `hash`, hashed as it comes in (digest; else "").
RomReadStatus rom_read_whole(const char *path, bool hash, RomFile *file)
{
    *file = {};
    int fd = file_open_regular(path, &file->kind);
    if (fd < 0) {
        file->error = errno;
        return rom_read_cannot_open;
    }
    struct stat info;
    if (fstat(fd, &info) != 0) {
        file->error = errno;
        close(fd);
        return rom_read_cannot_open;
    }
    if (info.st_size < 0 || (uint64_t)info.st_size > rom_max_size) {
        file->size = (uint64_t)info.st_size;
        close(fd);
        return rom_read_too_large;
    }
    file->size = (uint64_t)info.st_size;
    file->data = block_allocate(file->size);
    if (file->data == nullptr) {
        file->error = ENOMEM;
        close(fd);
        return rom_read_cannot_open;
    }
    uint32_t state[5];
    sha1_start(state);
    RomOrder order = rom_order_unknown;
    bool decided = false;
    uint64_t got = 0, converted = 0, hashed = 0;
    while (got < file->size) {
        uint64_t want = file->size - got < rom_piece ? file->size - got : rom_piece;
        ssize_t n = ::read(fd, file->data + got, want);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += (uint64_t)n;
        if (!decided && got >= 4) {
            decided = true;
            order = rom_order_of(file->data, file->size);
        }
        if (order != rom_order_unknown) {
            uint64_t end = got == file->size ? got : got / 4 * 4;
            rom_convert_range(order, file->data, converted, end);
            converted = end;
            uint64_t whole = hash ? converted / 64 * 64 : 0;
            sha1_blocks(state, file->data + hashed, (whole - hashed) / 64);
            hashed = whole;
        }
    }
    close(fd);
    if (got != file->size) {
        free(file->data);
        file->data = nullptr;
        return rom_read_short;
    }
    file->is_rom = order != rom_order_unknown;
    if (file->is_rom && hash)
        sha1_finish_hex(state, file->data, file->size, file->digest);
    return rom_read_ok;
}

bool rom_any_allowed()
{
    const char *value = getenv("PORT_ROM_ANY");
    return value != nullptr && atoi(value) != 0;
}

// Whether an image's SHA-1 is used: only to judge it against the release's,
// and with none to judge by the verdict needs no digest.
bool rom_needs_digest()
{
    return rom_judge("", rom.release_sha1, 0) != rom_verdict_unchecked;
}

bool rom_has_release_header(const uint8_t *image, uint64_t size)
{
    return size >= 0x40 && memcmp(image + 0x3B, rom_header_id, sizeof rom_header_id) == 0 &&
           image[0x3F] == rom_header_version;
}

// Whether something is at path to be tried: a regular file that opens, or
// anything else there (a folder, a FIFO), which the load then refuses by name.
bool rom_file_opens(const char *path)
{
    const char *kind = nullptr;
    int fd = file_open_regular(path, &kind);
    if (fd < 0)
        return kind != nullptr;
    close(fd);
    return true;
}

// The remembered path: the first line of the list file without its
// trailing CR and LF characters, or "" when there is none.
std::string rom_read_list(const std::string &list_path)
{
    int error = 0;
    FILE *stream = rom_open_stream(list_path.c_str(), &error, nullptr);
    if (stream == nullptr)
        return "";
    char line[4097];
    std::string result;
    if (fgets(line, sizeof line, stream) != nullptr) {
        result = line;
        while (!result.empty() && (result.back() == '\n' || result.back() == '\r'))
            result.pop_back();
    }
    fclose(stream);
    return result;
}

void rom_write_list(const std::string &list_path, const std::string &rom_path)
{
    FILE *stream = fopen(list_path.c_str(), "wb");
    if (stream == nullptr)
        return;
    fprintf(stream, "%s\n", rom_path.c_str());
    fclose(stream);
}

} // namespace

std::string rom_choose(const char *path, int interactive, std::string *save_path_out)
{
    if (rom_file_opens(path))
        return path;
    if (!interactive)
        return path;
    char *pref = SDL_GetPrefPath("", rom_app_name);
    if (pref == nullptr)
        return path;
    std::string list_path = std::string(pref) + rom_default_list_name;
    std::string save_path = std::string(pref) + rom_default_save_name;
    rom_migrate_file(pref, rom_default_list_name, list_path.c_str());
    rom_migrate_file(pref, rom_old_save_name, save_path.c_str());
    SDL_free(pref);
    if (save_path_out != nullptr)
        *save_path_out = save_path;

    std::string remembered = rom_read_list(list_path);
    if (!remembered.empty() && rom_is_acceptable(remembered.c_str()))
        return remembered;

    if (!dialog_available())
        rom_fatal_no_rom(path, list_path.c_str());
    for (;;) {
        std::string chosen;
        if (!dialog_open_file(rom_dialog_title, rom_dialog_filter_name, rom_dialog_patterns, &chosen))
            port_fatal("no ROM: start it with your Tolvrane ROM (us.v11) as its argument, or pick the ROM "
                       "when it asks");
        if (rom_is_acceptable(chosen.c_str())) {
            rom_write_list(list_path, chosen);
            return chosen;
        }
        std::string text = rom.release_sha1[0] == '\0'
                               ? std::string("That isn't an N64 ROM image. Choose another.")
                               : std::string("That isn't the Tolvrane ROM this port is for (us.v11, sha1 ") +
                                     rom.release_sha1 + "). Choose another.";
        dialog_error(rom_app_name, text.c_str());
    }
}

void rom_load(const char *path)
{
    if (pack_is_pack(path)) {
        double start = perf_now_ms();
        uint32_t size = 0;
        int edited = 0;
        uint8_t *image = pack_build_rom(path, &size, &edited);
        rom_install_image(image, size);
        if (port_log_level >= 1) {
            const char *judged = edited                       ? "edited"
                                 : rom.release_sha1[0] != '\0' ? "the original's, byte for byte"
                                                               : "not checked: this build has no release SHA-1";
            port_log("pack %s: the ROM image made in %.0f ms (%s)\n", path, perf_now_ms() - start, judged);
        }
        return;
    }

    RomFile file;
    switch (rom_read_whole(path, rom_needs_digest(), &file)) {
    case rom_read_ok:
        break;
    case rom_read_cannot_open:
        if (file.error == EISDIR)
            port_fatal("can't open ROM %s: it is a folder without a pack.yaml (a pack's folder holds one)", path);
        if (file.kind)
            port_fatal("can't open ROM %s: it is %s, not a file", path, file.kind);
        port_fatal("can't open ROM %s: %s", path, strerror(file.error));
    case rom_read_too_large:
        port_fatal("ROM %s: it is %llu bytes, more than the 64 MB (67108864 bytes) the largest N64 cartridge holds",
                   path, static_cast<unsigned long long>(file.size));
    case rom_read_short:
        port_fatal("short read on %s", path);
    }
    if (!file.is_rom) {
        free(file.data);
        port_fatal("%s is not an N64 ROM", path);
    }

    const char *digest = file.digest;
    const char *reason = rom_has_release_header(file.data, file.size)
                             ? "it has Tolvrane (USA) v1.1's header but other contents"
                             : "it isn't Tolvrane (USA) v1.1";
    switch (rom_judge(digest, rom.release_sha1, rom_any_allowed())) {
    case rom_verdict_release:
        break;
    case rom_verdict_unchecked:
        port_log("this build has no release SHA-1: ROM %s is not checked\n", path);
        break;
    case rom_verdict_allowed:
        port_log("warning: %s (sha1 %s): %s; this port is built for sha1 %s\n", path, digest, reason,
                 rom.release_sha1);
        break;
    case rom_verdict_refused:
        free(file.data);
        port_fatal("%s (sha1 %s): %s; this port is built for Tolvrane (USA) v1.1, sha1 %s "
                   "(PORT_ROM_ANY=1 tries it anyway)",
                   path, digest, reason, rom.release_sha1);
    }
    rom_install_image(file.data, (uint32_t)file.size);
}

int rom_is_acceptable(const char *path)
{
    if (pack_is_pack(path))
        return 1;
    RomFile file;
    if (rom_read_whole(path, rom_needs_digest(), &file) != rom_read_ok)
        return 0;
    int acceptable = 0;
    if (file.is_rom)
        acceptable = rom_judge(file.digest, rom.release_sha1, rom_any_allowed()) != rom_verdict_refused;
    free(file.data);
    return acceptable;
}

RomVerdict rom_judge(const char *digest, const char *release_sha1, int any_allowed)
{
    if (release_sha1[0] == '\0')
        return rom_verdict_unchecked;
    if (strcmp(digest, release_sha1) == 0)
        return rom_verdict_release;
    return any_allowed ? rom_verdict_allowed : rom_verdict_refused;
}

void rom_fatal_no_rom(const char *path, const char *list_path)
{
    char folder[4096];
    std::string looked = std::string("no ") + path;
    if (strchr(path, '/') == nullptr)
        looked = looked + " in " + (getcwd(folder, sizeof folder) ? folder : "the current folder");
    if (list_path == nullptr)
        port_fatal("no ROM: %s; %s", looked.c_str(), rom_how_to_give);
    port_fatal("no ROM: %s, none remembered in %s and no file chooser (zenity) to ask with; %s", looked.c_str(),
               list_path, rom_how_to_give);
}

void rom_migrate_file(const char *pref_path, const char *old_name, const char *new_path)
{
    if (rom_file_opens(new_path))
        return;
    size_t length = strlen(pref_path);
    size_t tail = strlen(rom_app_name) + 1;
    if (length < tail || strncmp(pref_path + length - tail, rom_app_name, tail - 1) != 0)
        return;
    char separator = pref_path[length - 1];
    if (separator != '/' && separator != '\\')
        return;
    std::string old_path = std::string(pref_path, length - tail) + rom_old_app_name + separator + old_name;
    int error = 0;
    FILE *source = rom_open_stream(old_path.c_str(), &error, nullptr);
    if (source == nullptr)
        return;
    FILE *target = fopen(new_path, "wb");
    if (target == nullptr) {
        fclose(source);
        return;
    }
    char piece[4096];
    bool failed = false;
    for (;;) {
        size_t got = fread(piece, 1, sizeof piece, source);
        if (got > 0 && fwrite(piece, 1, got, target) != got) {
            failed = true;
            break;
        }
        if (got < sizeof piece) {
            failed = ferror(source) != 0;
            break;
        }
    }
    fclose(source);
    if (fclose(target) != 0)
        failed = true;
    // A half-made copy would hide the old file from the next start.
    if (failed)
        remove(new_path);
}

int rom_normalise_order(uint8_t *buffer, uint64_t size)
{
    RomOrder order = rom_order_of(buffer, size);
    if (order == rom_order_unknown)
        return 0;
    rom_convert_range(order, buffer, 0, size);
    return 1;
}

const uint8_t *rom_image()
{
    return rom.image;
}

uint32_t rom_image_size()
{
    return rom.size;
}

void rom_install_image(uint8_t *image, uint32_t size)
{
    if (rom.image != image)
        free(rom.image);
    rom.image = image;
    rom.size = size;
}

void rom_set_release_sha1(const char *hex)
{
    snprintf(rom.release_sha1, sizeof rom.release_sha1, "%s", hex);
}

const char *rom_release_sha1()
{
    return rom.release_sha1;
}

void rom_reset()
{
    free(rom.image);
    rom.image = nullptr;
    rom.size = 0;
    rom_set_release_sha1(rom_release_sha1_built_in);
}
