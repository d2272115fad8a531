// Pack textures: the compressed texture codec, the picture conversions, and
// the run-time replacement of decoded textures.
#include "port/host/pack_texture.h"

#include "port/host/port.h"

#include <cstdlib>
#include <cstring>

namespace {

// Per type 1..6: bytes a literal decodes to, bytes a texel takes in the
// decoded layout, and how many palette entries the encoder searches for the
// first and the second texel of a literal (0: no palette).
struct TextureKind {
    // Matches and back-references work in whole units, so a type with two texels a literal can
    // only repeat texels in pairs.
    uint32_t unit;
    uint32_t texel;
    // These limits match the index widths in the literal: 6 and 7 bits for type 4, 11 for type 5.
    // A larger index would spill into neighbouring bits.
    uint32_t search_first;
    uint32_t search_second;
};

constexpr TextureKind kKinds[] = {
    {0, 0, 0, 0},       // 0: raw bytes, not compressed
    {2, 2, 0, 0},       // 1: RGBA 5551
    {4, 4, 0, 0},       // 2: RGBA 8888
    {2, 2, 0, 0},       // 3: IA16
    {4, 2, 64, 128},    // 4: RGBA 5551 through a palette, two texels a literal
    {4, 4, 2048, 0},    // 5: RGBA 8888 through a palette
    {2, 1, 0, 0},       // 6: IA8, two texels a literal
};
constexpr int kTypeCount = int(sizeof kKinds / sizeof kKinds[0]);

constexpr uint32_t kTextureCount = 4096;
constexpr uint32_t kHashSlots = 1024;
constexpr uint32_t kHashMultiplier = 433;
constexpr uint32_t kQueueSlots = 144;
constexpr uint32_t kLongestRun = 31;     // units in one back-reference
constexpr uint32_t kFarthestUnits = 511; // the distance field's 10 bits, in units
constexpr uint16_t kBackReference = 0x8000;

struct PackTexture {
    // Both buffers are malloc'd and owned by the record; a new replacement or a reset frees them.
    uint8_t *texels;    // the pack's texture in the decoded layout
    uint32_t size;
    uint8_t *picture;   // high-resolution RGBA 8888, or null
    uint32_t scale;     // the picture's multiple, 1 when none
    uint32_t width;     // of the first picture
    uint32_t height;
    uint32_t byte_count; // of the first picture's texels
    uint8_t replaced;
};

struct PackHashSlot {
    uintptr_t address; // 0: free
    uint16_t id;
};

struct PackTextures {
    PackTexture records[kTextureCount];
    // Entries are overwritten or cleared all together, never removed singly, so a probe may stop
    // at the first free slot.
    PackHashSlot hash[kHashSlots];
    uint16_t slots[kQueueSlots]; // id + 1, 0 for none
    uint32_t replaced;
    bool size_logged;
    bool full_logged;
};

PackTextures pack_textures;

bool pack_type_known(int type)
{
    return type >= 1 && type < kTypeCount;
}

// Palette entries are big-endian words; an index past the palette's end reads as 0, so a short or
// empty palette is never overrun.
uint16_t pack_palette_entry(const uint8_t *palette, size_t palette_length, uint32_t index)
{
    if (size_t(index) * 2 + 2 > palette_length) return 0;
    return uint16_t(palette[index * 2] << 8 | palette[index * 2 + 1]);
}

// One literal word to the unit it decodes to.
void pack_literal_unit(int type, uint32_t t, const uint8_t *palette, size_t palette_length, uint8_t *u)
{
    switch (type) {
    case 1:
        // Fifteen bits cannot hold a 16-bit texel, so green's lowest bit is lost: 0xFFFF is stored
        // as 0x7FFF and comes back as 0xFFBF.
        u[0] = uint8_t(t >> 7);
        u[1] = uint8_t((t & 0x3F) | ((t >> 6) & 1) << 7);
        break;
    case 2:
        u[0] = uint8_t(((t >> 11) & 0xF) << 4);
        u[1] = uint8_t(((t >> 7) & 0xF) << 4);
        u[2] = uint8_t(((t >> 3) & 0xF) << 4);
        u[3] = uint8_t((t & 7) << 5);
        break;
    case 3:
        u[0] = uint8_t(((t >> 8) & 0x7F) << 1);
        u[1] = uint8_t((t & 0x7F) << 1);
        break;
    case 4: {
        // The colour comes from the entry's low 15 bits, moved up one; its top bit falls off and
        // the literal supplies alpha. Index and alpha for both texels take 6 + 1 + 7 + 1 = 15
        // bits.
        uint16_t first = uint16_t(pack_palette_entry(palette, palette_length, (t >> 9) & 0x3F) << 1 | ((t >> 8) & 1));
        uint16_t second = uint16_t(pack_palette_entry(palette, palette_length, (t >> 1) & 0x7F) << 1 | (t & 1));
        u[0] = uint8_t(first >> 8);
        u[1] = uint8_t(first);
        u[2] = uint8_t(second >> 8);
        u[3] = uint8_t(second);
        break;
    }
    case 5: {
        uint16_t v = pack_palette_entry(palette, palette_length, (t >> 4) & 0x7FF);
        u[0] = uint8_t(((v >> 10) & 31) << 3);
        u[1] = uint8_t(((v >> 5) & 31) << 3);
        u[2] = uint8_t((v & 31) << 3);
        u[3] = uint8_t((t & 0xF) << 4);
        break;
    }
    default: // 6
        // Intensity and alpha keep three bits each, placed at the top of their nibbles, so 0xFF
        // comes back as 0xEE.
        u[0] = uint8_t(((t >> 11) & 7) << 5 | ((t >> 8) & 7) << 1);
        u[1] = uint8_t(((t >> 3) & 7) << 5 | (t & 7) << 1);
        break;
    }
}

// The palette index nearest to a 5-bit colour among the first `limit`
// entries (at least one); the lower index wins a tie.
uint32_t pack_nearest(const uint8_t *palette, size_t palette_length, uint32_t limit, int r, int g, int b)
{
    size_t entries = palette_length / 2;
    uint32_t count = uint32_t(entries < limit ? entries : limit);
    // With an empty palette, index 0 is still tried and reads as 0, so the result is a usable
    // index.
    if (count == 0) count = 1;
    uint32_t best = 0;
    int best_distance = 1 << 30;
    // An exact match ends the search early, as no later entry could beat it.
    for (uint32_t i = 0; i < count && best_distance != 0; i++) {
        uint16_t e = pack_palette_entry(palette, palette_length, i);
        int dr = int((e >> 10) & 31) - r, dg = int((e >> 5) & 31) - g, db = int(e & 31) - b;
        int distance = dr * dr + dg * dg + db * db;
        if (distance < best_distance) {
            best_distance = distance;
            best = i;
        }
    }
    return best;
}

// One unit of texels to its literal word.
uint16_t pack_unit_literal(int type, const uint8_t *u, const uint8_t *palette, size_t palette_length)
{
    switch (type) {
    case 1: {
        uint32_t t = uint32_t(u[0] << 8 | u[1]);
        return uint16_t(((t >> 7) & 0x1FF) << 6 | (t & 0x3F));
    }
    case 2:
        return uint16_t((u[0] >> 4) << 11 | (u[1] >> 4) << 7 | (u[2] >> 4) << 3 | (u[3] >> 5));
    case 3:
        return uint16_t((u[0] >> 1) << 8 | (u[1] >> 1));
    case 4: {
        uint32_t first = uint32_t(u[0] << 8 | u[1]), second = uint32_t(u[2] << 8 | u[3]);
        uint32_t a = pack_nearest(palette, palette_length, kKinds[4].search_first, int(first >> 11),
                                  int((first >> 6) & 31), int((first >> 1) & 31));
        uint32_t b = pack_nearest(palette, palette_length, kKinds[4].search_second, int(second >> 11),
                                  int((second >> 6) & 31), int((second >> 1) & 31));
        return uint16_t(a << 9 | (first & 1) << 8 | b << 1 | (second & 1));
    }
    case 5: {
        uint32_t index = pack_nearest(palette, palette_length, kKinds[5].search_first, u[0] >> 3, u[1] >> 3, u[2] >> 3);
        return uint16_t(index << 4 | (u[3] >> 4));
    }
    default: // 6
        return uint16_t((u[0] >> 5) << 11 | ((u[0] >> 1) & 7) << 8 | (u[1] >> 5) << 3 | ((u[1] >> 1) & 7));
    }
}

// A growing malloc'd byte buffer.
struct PackBytes {
    uint8_t *data;
    size_t length;
    size_t capacity;
};

// Makes room for more bytes, counts them as used and returns where they start; the caller must
// fill them. The pointer holds only until the next call, which may move the buffer.
uint8_t *pack_bytes_grow(PackBytes &b, size_t more)
{
    if (b.length + more > b.capacity) {
        size_t capacity = (b.capacity + more) * 2 + 64;
        uint8_t *grown = static_cast<uint8_t *>(std::realloc(b.data, capacity));
        if (!grown) port_fatal("pack: out of memory (%zu bytes)", capacity);
        b.data = grown;
        b.capacity = capacity;
    }
    uint8_t *at = b.data + b.length;
    b.length += more;
    return at;
}

// Drops the low three address bits and folds in the upper half. Address 0x18 gives 3 * 433 = 1299,
// slot 275. Addresses within the same 8 bytes share a home slot and are told apart by probing.
uint32_t pack_hash_home(uintptr_t address)
{
    uint64_t a = uint64_t(address);
    return uint32_t((((a & 0xFFFFFFFFu) >> 3) ^ (a >> 32)) * kHashMultiplier % kHashSlots);
}

// The slot holding address, or the free slot where it would go; kHashSlots
// when neither turns up within a full round.
uint32_t pack_hash_find(uintptr_t address)
{
    uint32_t slot = pack_hash_home(address);
    for (uint32_t probe = 0; probe < kHashSlots; probe++) {
        const PackHashSlot &s = pack_textures.hash[slot];
        if (s.address == address || s.address == 0) return slot;
        slot = (slot + 1) % kHashSlots;
    }
    return kHashSlots;
}

} // namespace

uint32_t pack_texel_size(int type)
{
    return pack_type_known(type) ? kKinds[type].texel : 0;
}

uint8_t *pack_unpack_image(int type, const uint8_t *data, size_t length, const uint8_t *palette,
                           size_t palette_length, size_t *out_length)
{
    *out_length = 0;
    // A null result means bad input: an unknown type, no complete word, or a back-reference
    // reaching before the start. An odd last byte is ignored.
    if (!pack_type_known(type) || length < 2) return nullptr;
    const uint32_t unit = kKinds[type].unit;
    // Distances count bytes for the 2-byte units, pairs of bytes for the 4-byte ones.
    const uint32_t distance_scale = unit / 2;
    PackBytes out = {};
    for (size_t i = 0; i + 2 <= length; i += 2) {
        uint32_t t = uint32_t(data[i] << 8 | data[i + 1]);
        if (!(t & kBackReference)) {
            pack_literal_unit(type, t, palette, palette_length, pack_bytes_grow(out, unit));
            continue;
        }
        // Bits 0 to 4 count units and bits 5 to 14 give the distance. For a 4-byte unit, 0x8043
        // means 3 units (12 bytes) from 2 * 2 = 4 bytes back, so the last unit is repeated three
        // times.
        size_t count = size_t(t & 0x1F) * unit;
        size_t distance = size_t((t >> 5) & 0x3FF) * distance_scale;
        if (count == 0) continue;
        // Checked before the buffer grows, while out.length still counts only decoded bytes.
        if (distance == 0 || distance > out.length) {
            std::free(out.data);
            return nullptr;
        }
        pack_bytes_grow(out, count);
        uint8_t *to = out.data + out.length - count;
        // The copy must run forward byte by byte: when the distance is shorter than the count, it
        // reads bytes written earlier in this same loop.
        for (size_t k = 0; k < count; k++) to[k] = to[k - distance];
    }
    // An empty result still gets a buffer, because null stands for failure.
    if (!out.data) out.data = static_cast<uint8_t *>(std::malloc(1));
    *out_length = out.length;
    return out.data;
}

uint8_t *pack_pack_image(int type, const uint8_t *texels, size_t length, const uint8_t *palette,
                         size_t palette_length, size_t *out_length)
{
    *out_length = 0;
    const uint32_t unit = pack_type_known(type) ? kKinds[type].unit : 0;
    // Bytes beyond the last whole unit are dropped. An unknown type gives a count of 0 and so an
    // empty stream, not null.
    size_t count = unit ? length / unit : 0;
    // What the game will see: every unit through its literal and back.
    uint8_t *seen = static_cast<uint8_t *>(std::malloc(count * unit + 1));
    uint16_t *literal = static_cast<uint16_t *>(std::malloc(count * sizeof(uint16_t) + 2));
    if (!seen || !literal) port_fatal("pack: out of memory (%zu texels)", length);
    for (size_t v = 0; v < count; v++) {
        literal[v] = pack_unit_literal(type, texels + v * unit, palette, palette_length);
        // Runs are sought in the decoded units because the decoder copies its own output. Type 1
        // texels 0xFFFF and 0xFFBF differ in the source but decode alike, so they can share a run.
        pack_literal_unit(type, literal[v], palette, palette_length, seen + v * unit);
    }
    PackBytes out = {};
    size_t v = 0;
    while (v < count) {
        size_t best = 0, best_distance = 0;
        size_t farthest = v < kFarthestUnits ? v : kFarthestUnits;
        // Starts at the farthest distance and replaces a run only with a longer one, so the
        // farthest of equal runs wins. A run may extend past v into its own output, as the
        // decoder's forward copy allows.
        for (size_t d = farthest; d >= 1 && best < kLongestRun; d--) {
            size_t run = 0;
            while (run < kLongestRun && v + run < count &&
                   std::memcmp(seen + (v + run) * unit, seen + (v + run - d) * unit, unit) == 0)
                run++;
            if (run > best) {
                best = run;
                best_distance = d;
            }
        }
        uint16_t word;
        // A back-reference costs one word like a literal, so a run of one unit gains nothing.
        // Doubling the distance gives bytes for 2-byte units and byte pairs for 4-byte ones, at
        // most 1022 in the 10-bit field. Five equal units become a literal and 0x8044: distance 1,
        // run 4.
        if (best >= 2) {
            word = uint16_t(kBackReference | (best_distance * 2) << 5 | best);
            v += best;
        } else {
            word = literal[v];
            v++;
        }
        uint8_t *at = pack_bytes_grow(out, 2);
        at[0] = uint8_t(word >> 8);
        at[1] = uint8_t(word);
    }
    std::free(seen);
    std::free(literal);
    if (!out.data) out.data = static_cast<uint8_t *>(std::malloc(1));
    *out_length = out.length;
    return out.data;
}

// Writes count times pack_texel_size(type) bytes to out, and nothing for an unknown type. This is
// the decoded layout at its full precision; the loss from literals comes only in pack_pack_image.
void pack_convert_pixels(int type, const uint8_t *rgba, size_t count, uint8_t *out)
{
    for (size_t i = 0; i < count; i++, rgba += 4) {
        uint8_t r = rgba[0], g = rgba[1], b = rgba[2], a = rgba[3];
        uint8_t intensity = (r == g && g == b) ? r : uint8_t((r + g + b) / 3);
        switch (type) {
        case 1:
        // Green straddles the two bytes: its top three bits end the first, and the cast keeps its
        // low two in the second. Alpha becomes 1 from 128 up. Red 255, green 128, blue 0, alpha
        // 255 give FC 01.
        case 4:
            *out++ = uint8_t((r & 0xF8) | g >> 5);
            *out++ = uint8_t((g >> 3) << 6 | (b >> 3) << 1 | a >> 7);
            break;
        case 2:
        case 5:
            std::memcpy(out, rgba, 4);
            out += 4;
            break;
        case 3:
            *out++ = intensity;
            *out++ = a;
            break;
        case 6:
            *out++ = uint8_t((intensity & 0xF0) | a >> 4);
            break;
        default:
            break;
        }
    }
}

// Takes ownership of both buffers, even when the id is refused, so the caller must not free them.
// They must not be the buffers the record already holds, since those are freed first.
void pack_set_replacement(uint32_t id, uint8_t *texels, uint32_t size, uint8_t *picture, uint32_t scale,
                          uint32_t width, uint32_t height, uint32_t byte_count)
{
    if (id >= kTextureCount) {
        std::free(texels);
        std::free(picture);
        return;
    }
    PackTexture &t = pack_textures.records[id];
    std::free(t.texels);
    std::free(t.picture);
    // Replacing the same id again does not raise the count, which is of distinct textures.
    if (!t.replaced) pack_textures.replaced++;
    t = {texels, size, picture, picture ? scale : 1, width, height, byte_count, 1};
}

uint32_t pack_replaced_count()
{
    return pack_textures.replaced;
}

// The returned texels still belong to the record: they last until the id is replaced again or the
// textures are reset.
const uint8_t *pack_texture(uint32_t id, uint32_t *size)
{
    if (id >= kTextureCount || !pack_textures.records[id].replaced) return nullptr;
    if (size) *size = pack_textures.records[id].size;
    return pack_textures.records[id].texels;
}

void pack_replace_texture(uint32_t id, uint8_t *buffer, uint32_t length)
{
    if (id >= kTextureCount || !buffer) return;
    const PackTexture &t = pack_textures.records[id];
    if (!t.replaced) return;
    if (t.size != length) {
        // One flag serves all textures, so only the first size mismatch is logged until a reset.
        if (!pack_textures.size_logged)
            port_log("pack: texture %03X decoded to %u bytes, the pack's has %u: not replaced\n", id, length, t.size);
        pack_textures.size_logged = true;
        return;
    }
    if (length) std::memcpy(buffer, t.texels, length);
    if (!t.picture) return;
    uintptr_t address = reinterpret_cast<uintptr_t>(buffer);
    uint32_t slot = pack_hash_find(address);
    // The texels are already copied by now, so a full table costs only the high-resolution
    // picture.
    if (slot == kHashSlots) {
        if (!pack_textures.full_logged) port_log("pack: the high-resolution table is full (texture %03X)\n", id);
        pack_textures.full_logged = true;
        return;
    }
    // A buffer used again for another texture with a picture finds its old slot and takes the new
    // id.
    pack_textures.hash[slot] = {address, uint16_t(id)};
}

void pack_set_texture_slot(uint32_t slot, uint32_t id)
{
    if (slot >= kQueueSlots) return;
    // Ids are stored plus one so that a zeroed table means no texture; an id out of range clears
    // the slot.
    pack_textures.slots[slot] = id < kTextureCount ? uint16_t(id + 1) : 0;
}

void pack_replace_slot(uint32_t slot, uint8_t *buffer, uint32_t length)
{
    if (slot >= kQueueSlots) return;
    uint32_t record = pack_textures.slots[slot];
    if (record >= 1 && record <= kTextureCount) pack_replace_texture(record - 1, buffer, length);
}

const uint8_t *pack_hd_texture(const uint8_t *buffer, uint32_t width, uint32_t height, uint32_t *scale, uint32_t *id)
{
    if (!buffer || pack_textures.replaced == 0) return nullptr;
    uintptr_t address = reinterpret_cast<uintptr_t>(buffer);
    uint32_t slot = pack_hash_find(address);
    // The probe also returns a free slot for an unknown address, so the address must be compared
    // again.
    if (slot == kHashSlots || pack_textures.hash[slot].address != address) return nullptr;
    uint32_t found = pack_textures.hash[slot].id;
    const PackTexture &t = pack_textures.records[found];
    if (!t.picture || t.width != width || t.height != height) return nullptr;
    // The buffer may have been reused since it was recorded, and the table is not told. Comparing
    // the first picture's bytes shows whether it still holds this texture; byte_count must not
    // exceed either buffer.
    if (std::memcmp(buffer, t.texels, t.byte_count) != 0) return nullptr;
    if (scale) *scale = t.scale;
    if (id) *id = found;
    return t.picture;
}

void pack_textures_reset()
{
    for (PackTexture &t : pack_textures.records) {
        std::free(t.texels);
        std::free(t.picture);
    }
    // Zero is the empty state of each table, so this also clears the counts, hash, slots and log
    // flags. It must follow the frees, which need the pointers. Texels and pictures handed out
    // earlier are no longer valid.
    std::memset(&pack_textures, 0, sizeof pack_textures);
}
