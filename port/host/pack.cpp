/*
 * Opens a resource pack, either a folder or a zip archive held whole in memory, and reads its
 * members by name through one handle. pack_open picks the form; afterwards a set folder pointer
 * sends pack_has and pack_read to the file system, a null one to the sorted entry table built from
 * the zip's central directory. Member names are checked when a zip is listed and again at each
 * request. Zip contents are unpacked and checked at read time, so pack_has can report a member
 * that pack_read then refuses as damaged. Asset names are also matched to ROM segment rows here,
 * without a pack.
 */
#include "port/host/pack.h"

#include "port/host/deflate.h"
#include "port/host/file.h"
#include "port/host/native.h"
#include "port/host/port.h"

#include <stb_image.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Copying an entry copies the name pointer and not the string, so exactly one copy may free it:
// free_entries while an open fails, pack_close once the entries belong to a Pack.
struct PackEntry {
    char *name;                 // relative to the root, '/' separators
    int32_t method;
    uint32_t compressed_size;
    uint32_t size;
    uint32_t crc32;
    uint32_t offset;            // of the member's local header
};

// Comes from calloc, so the fields of the form not in use stay null or 0. The readers tell the two
// forms apart by folder alone, and pack_close can free both sets without asking.
struct Pack {
    char *folder;               // with a trailing '/' (folder packs)
    uint8_t *zip;               // the whole archive (zip packs)
    size_t zip_size;
    PackEntry *entries;         // sorted by name (zip packs)
    int32_t count;
};

namespace {

constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr uint32_t kLocalSignature = 0x04034B50;
constexpr size_t kEndSize = 22;
constexpr size_t kCentralSize = 46;
constexpr size_t kLocalSize = 30;
constexpr size_t kLongestComment = 65535;
// A member's stated size is outside input: anything above this is refused,
// which also keeps size + 1 and the inflate's int lengths in range.
constexpr uint32_t kMaxMember = 64u << 20;
constexpr uint64_t kMaxArchive = 0x7FFFFFFF;  // a zip's offsets are 32-bit
constexpr char kRootFile[] = "pack.yaml";
constexpr size_t kInflatePadding = 4;

// The zip format stores its numbers little-endian and unaligned, so they are put together byte by
// byte: 0x4B50 lies in the file as 50 4B.
uint16_t get16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t get32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// The null result has the type Pack * so that an opening function can write the message and fail
// in one return statement. A capacity of 0 leaves message untouched.
__attribute__((format(printf, 3, 4))) Pack *say(char *message, size_t capacity, const char *format, ...)
{
    if (capacity) {
        va_list args;
        va_start(args, format);
        vsnprintf(message, capacity, format, args);
        va_end(args);
    }
    return nullptr;
}

// An empty name gives the folder with its trailing '/', which open_folder and inside_folder use to
// make a prefix.
std::string join(const char *folder, const char *name)
{
    std::string path = folder;
    if (path.empty() || path.back() != '/') path += '/';
    return path + name;
}

// A regular file opened for reading; null for anything else, a FIFO or a
// device refused before it is opened (nothing waits on it).
FILE *open_regular(const char *path)
{
    int fd = file_open_regular(path, nullptr);
    if (fd < 0) return nullptr;
    FILE *f = fdopen(fd, "rb");
    // After a successful fdopen the descriptor belongs to the FILE and fclose ends it; on failure
    // it has to be closed here.
    if (!f) close(fd);
    return f;
}

// A folder pack's member path, links followed, must stay inside the folder:
// a link leading elsewhere (a system file) is refused with a message.
bool inside_folder(const char *folder, const char *name, const std::string &path)
{
    char *root = realpath(folder, nullptr), *real = realpath(path.c_str(), nullptr);
    bool inside = !root || !real;  // a missing file is no escape: the open fails
    if (root && real) {
        // The prefix ends in '/', so a sibling with a longer name doesn't match: /a/pack2/x fails
        // against /a/pack/.
        std::string prefix = join(root, "");
        inside = strncmp(real, prefix.c_str(), prefix.size()) == 0;
        if (!inside) port_log("pack: %s leads outside the pack's folder (to %s): refused\n", name, real);
    }
    free(root);
    free(real);
    return inside;
}

// The whole file and a NUL after it; NULL on an open failure, a short read
// or a size beyond limit (told, with what names the file, before a byte is
// read).
uint8_t *read_whole(const char *path, uint64_t limit, const char *what, size_t *size)
{
    FILE *f = open_regular(path);
    if (!f) return nullptr;
    uint8_t *bytes = nullptr;
    struct stat st;
    if (fstat(fileno(f), &st) != 0) {
        fclose(f);
        return nullptr;
    }
    const uint64_t length = uint64_t(st.st_size);
    if (length > limit) {
        port_log("pack: %s is larger than %llu MB: refused\n", what, static_cast<unsigned long long>(limit >> 20));
        fclose(f);
        return nullptr;
    }
    bytes = static_cast<uint8_t *>(malloc(size_t(length) + 1));
    if (!bytes) port_fatal("pack: out of memory (%llu bytes)", static_cast<unsigned long long>(length + 1));
    // The extra fgetc catches a file that grew after fstat measured it; such a read counts as
    // failed, like a short one.
    if (fread(bytes, 1, size_t(length), f) != size_t(length) || fgetc(f) != EOF) {
        free(bytes);
        bytes = nullptr;
    } else {
        bytes[length] = 0;
        *size = size_t(length);
    }
    fclose(f);
    return bytes;
}

// A member name must stay below the pack's root: no absolute path, no drive,
// no ".." part (with either separator).
bool name_is_inside(const char *name)
{
    if (name[0] == '/' || name[0] == '\\') return false;
    if (name[0] && name[1] == ':') return false;
    for (const char *part = name;;) {
        size_t len = strcspn(part, "/\\");
        // The whole part has to be "..", so "a/../b" is refused while "a/..b" passes.
        if (len == 2 && part[0] == '.' && part[1] == '.') return false;
        if (!part[len]) return true;
        part += len + 1;
    }
}

bool refuse_name(const char *name)
{
    if (name_is_inside(name)) return false;
    port_log("pack: the member name %s leaves the pack's folder\n", name);
    return true;
}

void free_entries(std::vector<PackEntry> &entries)
{
    for (PackEntry &e : entries) free(e.name);
    entries.clear();
}

// Binary search over hi-exclusive bounds. It relies on open_zip having sorted the entries with the
// same strcmp order; with duplicate names whichever one the search meets first is returned.
const PackEntry *find_entry(const Pack *pack, const char *name)
{
    int32_t lo = 0, hi = pack->count;
    while (lo < hi) {
        int32_t mid = lo + (hi - lo) / 2;
        int order = strcmp(pack->entries[mid].name, name);
        if (order == 0) return &pack->entries[mid];
        if (order < 0) lo = mid + 1;
        else hi = mid;
    }
    return nullptr;
}

Pack *open_folder(const char *path, char *message, size_t capacity)
{
    Pack *pack = static_cast<Pack *>(calloc(1, sizeof(Pack)));
    if (!pack) port_fatal("pack: out of memory");
    std::string folder = join(path, "");
    pack->folder = strdup(folder.c_str());
    if (!pack->folder) port_fatal("pack: out of memory");
    struct stat st;
    // Asked before pack_has, which would also fail for a pack.yaml that is a folder or a device
    // but couldn't say what it is.
    if (stat(join(path, kRootFile).c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        pack_close(pack);
        return say(message, capacity, "%s's pack.yaml is %s, not a file", path, file_kind(st.st_mode));
    }
    if (!pack_has(pack, kRootFile)) {
        pack_close(pack);
        return say(message, capacity, "%s has no pack.yaml", path);
    }
    return pack;
}

// Lists the central directory into `entries`; returns false with the message
// written on a refusal.
bool list_zip(const char *path, const uint8_t *zip, size_t size, std::vector<PackEntry> &entries, char *message,
              size_t capacity)
{
    // The end record may be followed by a comment of up to 65535 bytes, so its signature is
    // searched for from the last possible place backwards. For 100000 bytes that is from 99978
    // down to 34442. The caller has already made sure that size is at least kEndSize, or end would
    // wrap.
    size_t lowest = size >= kEndSize + kLongestComment + 1 ? size - kEndSize - kLongestComment - 1 : 0;
    size_t end = size - kEndSize;
    while (get32(zip + end) != kEndSignature) {
        if (end == lowest) {
            say(message, capacity, "%s isn't a zip file", path);
            return false;
        }
        end--;
    }
    uint32_t count = get16(zip + end + 10);
    uint32_t directory = get32(zip + end + 16);
    // These all-ones values are the format's sign that the real numbers stand in a zip64 record.
    if (count == 0xFFFF || directory == 0xFFFFFFFF) {
        say(message, capacity, "%s: zip64 isn't supported", path);
        return false;
    }
    if (count == 0) {
        say(message, capacity, "%s has no pack.yaml", path);
        return false;
    }
    // 64 bits wide, so that adding lengths to an offset near the 32-bit limit can't wrap past the
    // bounds checks.
    uint64_t at = directory;
    for (uint32_t i = 0; i < count; i++) {
        if (at + kCentralSize > size || get32(zip + at) != kCentralSignature) {
            say(message, capacity, "%s: a broken central directory", path);
            return false;
        }
        const uint8_t *record = zip + at;
        uint32_t name_length = get16(record + 28);
        if (at + kCentralSize + name_length > size) break;
        std::string name(reinterpret_cast<const char *>(record + kCentralSize), name_length);
        // Done before the folder test and the name check, so that both, and later lookups, see a
        // single separator.
        std::replace(name.begin(), name.end(), '\\', '/');
        // Moved on before the tests below, so that a skipped folder entry still leads to the next
        // record. The extra field and the comment follow the name and are passed over.
        at += kCentralSize + name_length + get16(record + 30) + get16(record + 32);
        if (name.empty() || name.back() == '/') continue;
        // Bit 0 of the general flags marks an encrypted member.
        if (get16(record + 8) & 1) {
            say(message, capacity, "%s: %s is encrypted", path, name.c_str());
            return false;
        }
        PackEntry entry{};
        entry.method = get16(record + 10);
        entry.crc32 = get32(record + 16);
        entry.compressed_size = get32(record + 20);
        entry.size = get32(record + 24);
        entry.offset = get32(record + 42);
        if (entry.compressed_size == 0xFFFFFFFF || entry.size == 0xFFFFFFFF || entry.offset == 0xFFFFFFFF) {
            say(message, capacity, "%s: zip64 isn't supported", path);
            return false;
        }
        if (!name_is_inside(name.c_str())) {
            say(message, capacity, "%s: the member name %s leaves the archive's folder", path, name.c_str());
            return false;
        }
        if (entry.size > kMaxMember) {
            say(message, capacity, "%s: %s is larger than 64 MB", path, name.c_str());
            return false;
        }
        entry.name = strdup(name.c_str());
        if (!entry.name) port_fatal("pack: out of memory");
        entries.push_back(entry);
    }
    return true;
}

Pack *open_zip(const char *path, char *message, size_t capacity)
{
    size_t size = 0;
    uint8_t *zip = read_whole(path, kMaxArchive, path, &size);
    if (!zip) return say(message, capacity, "can't read %s", path);
    if (size < kEndSize) {
        free(zip);
        return say(message, capacity, "%s isn't a zip file", path);
    }
    std::vector<PackEntry> entries;
    if (!list_zip(path, zip, size, entries, message, capacity)) {
        free_entries(entries);
        free(zip);
        return nullptr;
    }

    // The root: the shortest folder holding pack.yaml (the first on a tie).
    const size_t root_file = sizeof kRootFile - 1;
    size_t root = SIZE_MAX;
    const char *root_name = nullptr;
    for (const PackEntry &e : entries) {
        size_t len = strlen(e.name);
        if (len < root_file || strcmp(e.name + len - root_file, kRootFile) != 0) continue;
        size_t prefix = len - root_file;
        // The match has to begin a path part: "mods/pack.yaml" gives the prefix length 5, while
        // "mypack.yaml" is no root file.
        if (prefix > 0 && e.name[prefix - 1] != '/') continue;
        if (prefix < root) root = prefix, root_name = e.name;
    }
    if (!root_name) {
        free_entries(entries);
        free(zip);
        return say(message, capacity, "%s has no pack.yaml", path);
    }
    // A copy, because the loop below shifts the very string root_name points into.
    std::string prefix(root_name, root);
    std::vector<PackEntry> kept;
    for (PackEntry &e : entries) {
        if (strncmp(e.name, prefix.c_str(), root) == 0) {
            // Shifting the text within its buffer keeps the pointer that malloc gave, which
            // pack_close later frees. Entries outside the root are dropped and their names freed
            // at once.
            memmove(e.name, e.name + root, strlen(e.name + root) + 1);
            kept.push_back(e);
        } else {
            free(e.name);
        }
    }
    std::sort(kept.begin(), kept.end(), [](const PackEntry &a, const PackEntry &b) { return strcmp(a.name, b.name) < 0; });

    Pack *pack = static_cast<Pack *>(calloc(1, sizeof(Pack)));
    if (!pack) port_fatal("pack: out of memory");
    pack->zip = zip;
    pack->zip_size = size;
    pack->count = int32_t(kept.size());
    pack->entries = static_cast<PackEntry *>(malloc(kept.size() * sizeof(PackEntry)));
    if (!pack->entries) port_fatal("pack: out of memory");
    std::copy(kept.begin(), kept.end(), pack->entries);
    return pack;
}

uint8_t *read_zip_member(const Pack *pack, const PackEntry &e, size_t *size)
{
    const uint8_t *zip = pack->zip;
    uint64_t at = e.offset;
    if (at + kLocalSize > pack->zip_size || get32(zip + at) != kLocalSignature) return nullptr;
    // The local header has its own name and extra lengths, which may differ from the central
    // directory's, so the data's place must be worked out from these.
    uint64_t data = at + kLocalSize + get16(zip + at + 26) + get16(zip + at + 28);
    if (data + e.compressed_size > pack->zip_size) return nullptr;
    if (e.method != 0 && e.method != 8) return nullptr;
    // A stored member is copied by its full size, so unequal sizes would read beyond the range
    // checked above.
    if (e.method == 0 && e.compressed_size != e.size) return nullptr;

    uint8_t *out = static_cast<uint8_t *>(malloc(size_t(e.size) + 1));
    if (!out) port_fatal("pack: out of memory (%u bytes)", e.size + 1);
    bool ok;
    if (e.method == 8) {
        // stb_image's decoder gives up when fewer than 16 bits remain before
        // a code even if they hold it (it expects zlib's checksum behind the
        // stream), so the raw stream gets zero bytes after it.
        std::vector<char> padded(size_t(e.compressed_size) + kInflatePadding, 0);
        memcpy(padded.data(), zip + data, e.compressed_size);
        // The decoder is offered one byte more than the stated size: a stream one byte too long
        // then returns size + 1 and fails the comparison, and a longer one returns -1.
        int got = stbi_zlib_decode_noheader_buffer(reinterpret_cast<char *>(out), int(e.size + 1), padded.data(),
                                                   int(padded.size()));
        ok = got >= 0 && uint32_t(got) == e.size;
    } else {
        memcpy(out, zip + data, e.size);
        ok = true;
    }
    if (!ok || pack_crc32(out, e.size) != e.crc32) {
        free(out);
        return nullptr;
    }
    out[e.size] = 0;
    *size = e.size;
    return out;
}

}  // namespace

int pack_is_pack(const char *path)
{
    struct stat st;
    if (stat(path, &st) != 0) return 0;
    if (S_ISDIR(st.st_mode))
        return stat(join(path, kRootFile).c_str(), &st) == 0;
    if (!S_ISREG(st.st_mode)) return 0;  // a FIFO or a device: never opened here
    // Four bytes, read unbuffered: a ROM image is read whole only once.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return 0;
    uint8_t head[4];
    // "PK" 5 begins the end record of an archive without members. It counts as a zip here and is
    // refused by list_zip with a message. A file shorter than four bytes gives 0.
    bool zip = read(fd, head, 4) == 4 && head[0] == 'P' && head[1] == 'K' && (head[2] == 3 || head[2] == 5);
    close(fd);
    return zip;
}

Pack *pack_open(const char *path, char *message, size_t capacity)
{
    if (capacity) message[0] = 0;
    struct stat st;
    // A folder without pack.yaml goes on to open_zip, whose reader takes regular files only, and
    // so ends with the "can't read" message.
    if (stat(path, &st) == 0 && S_ISDIR(st.st_mode) && stat(join(path, kRootFile).c_str(), &st) == 0)
        return open_folder(path, message, capacity);
    return open_zip(path, message, capacity);
}

// A folder member is actually opened, so one that exists but can't be read counts as absent; for a
// zip the entry table alone decides.
int pack_has(const Pack *pack, const char *name)
{
    if (refuse_name(name)) return 0;
    if (!pack->folder) return find_entry(pack, name) != nullptr;
    const std::string path = join(pack->folder, name);
    if (!inside_folder(pack->folder, name, path)) return 0;
    FILE *f = open_regular(path.c_str());
    if (!f) return 0;
    fclose(f);
    return 1;
}

uint8_t *pack_read(const Pack *pack, const char *name, size_t *size)
{
    if (refuse_name(name)) return nullptr;
    if (pack->folder) {
        const std::string path = join(pack->folder, name);
        // A member of a folder has the same limit as one of a zip.
        return inside_folder(pack->folder, name, path) ? read_whole(path.c_str(), kMaxMember, name, size) : nullptr;
    }
    const PackEntry *e = find_entry(pack, name);
    return e ? read_zip_member(pack, *e, size) : nullptr;
}

void pack_close(Pack *pack)
{
    if (!pack) return;
    for (int32_t i = 0; i < pack->count; i++) free(pack->entries[i].name);
    free(pack->entries);
    free(pack->zip);
    free(pack->folder);
    free(pack);
}

uint32_t pack_crc32(const void *bytes, size_t length)
{
    return deflate_crc32(0, static_cast<const uint8_t *>(bytes), length);
}

// "1A2.png" becomes "_1A2_png". Names differing just in punctuation therefore reach the same row.
// On 0, start and end are left unwritten.
int pack_find_segment(const char *name, uint32_t *start, uint32_t *end)
{
    char normal[128];
    size_t n = 0;
    if (name[0] >= '0' && name[0] <= '9')
        normal[n++] = '_';
    // Stops one short of the buffer to leave room for the NUL, which cuts a longer name without a
    // message.
    for (const char *c = name; *c != '\0' && n < sizeof normal - 1; c++) {
        bool plain = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9');
        normal[n++] = plain ? *c : '_';
    }
    normal[n] = '\0';
    const RomSegment *row = native_find_segment_named(normal);
    if (!row)
        return 0;
    *start = row->start;
    *end = row->end;
    return 1;
}
