/*
 * Turns a big-endian bank file image into records with host pointers, working down from the bank
 * list through banks, instruments and sounds to wave tables. alBnkfNew sets the shared al_bank
 * state that the readers, checks and converters work on, so one file is converted at a time.
 * Records come from a pool that goes on filling from file to file, while the index of converted
 * offsets starts anew with each one. A finished file takes a slot keyed by its image address,
 * where audio_bank_get looks it up. Records point into the image, so it must outlive their use.
 */
#include "port/sdk/al_bank.h"

#include "port/host/port.h"

#include <cstring>

namespace {

constexpr int32_t bank_index_records = 2730;
constexpr uint16_t bank_revision = 0x4231;  // 'B' '1'

// Half of the index key; it also settles which type an entry's void pointer is cast back to.
enum BankRecordKind : uint8_t { KIND_BANK, KIND_INSTRUMENT, KIND_SOUND, KIND_WAVE_TABLE };

struct BankIndexEntry {
    uint32_t offset;
    BankRecordKind kind;
    void *record;
};

// A null image marks a free slot.
struct BankSlot {
    const uint8_t *image;
    AudioBankFile *file;
};

struct AlBank {
    alignas(16) uint8_t pool[AL_BANK_RECORD_BYTES];
    int32_t pool_used;
    BankSlot slots[AL_BANK_FILES];
    BankIndexEntry index[bank_index_records];
    int32_t index_count;
    // The file being converted.
    uint8_t *image;
    uint64_t size;
    int32_t sample_address;
    const char *name;
};

AlBank al_bank;

[[noreturn]] void bank_fail(uint64_t offset, const char *reason)
{
    port_fatal("libaudio: the %s bank file at offset 0x%X: %s (the file has 0x%X bytes)", al_bank.name,
               unsigned(offset), reason, unsigned(al_bank.size));
}

// Does no bounds check: callers test the range first, with bank_fits or against the file size.
uint32_t be16(uint64_t offset)
{
    return uint32_t(al_bank.image[offset]) << 8 | al_bank.image[offset + 1];
}

uint32_t be32(uint64_t offset)
{
    return be16(offset) << 16 | be16(offset + 2);
}

// Book headers already stand in host order in the image, so the bytes are copied unchanged, where
// be32 would read them as big-endian.
int32_t native32(uint64_t offset)
{
    int32_t v;
    std::memcpy(&v, al_bank.image + offset, 4);
    return v;
}

// An offset fit for a record of need bytes (aligned to align when non-zero).
bool bank_fits(uint64_t offset, uint64_t need, uint32_t align)
{
    // The offset is tested against the size before the subtraction, which could otherwise wrap. In
    // a file of 100 bytes, 12 bytes at offset 88 fit (12 <= 12) and at 92 they don't (12 > 8).
    // Alignment is checked on the offset alone, so the image itself must be aligned for the
    // structs used in place.
    return (align == 0 || offset % align == 0) && offset < al_bank.size && need <= al_bank.size - offset;
}

void *pool_take(uint64_t bytes)
{
    // Rounding to 8 keeps the next record aligned for its pointers: 20 bytes take 24, and 0 bytes
    // take none.
    uint64_t rounded = (bytes + 7) & ~uint64_t(7);
    if (rounded > uint64_t(AL_BANK_RECORD_BYTES - al_bank.pool_used))
        port_fatal("libaudio: the bank files' objects need more than the pool's 0x%X bytes (AL_BANK_RECORD_BYTES)",
                   unsigned(AL_BANK_RECORD_BYTES));
    void *out = al_bank.pool + al_bank.pool_used;
    // The converters rely on this clearing: a loop, book, percussion or instrument entry they skip
    // stays null.
    std::memset(out, 0, rounded);
    al_bank.pool_used += int32_t(rounded);
    return out;
}

// Lets records be shared: when two parents name the same offset, the second gets the first one's
// pointer and no more pool is used.
void *index_find(uint32_t offset, BankRecordKind kind)
{
    for (int32_t i = 0; i < al_bank.index_count; ++i)
        if (al_bank.index[i].offset == offset && al_bank.index[i].kind == kind)
            return al_bank.index[i].record;
    return nullptr;
}

void index_add(uint32_t offset, BankRecordKind kind, void *record)
{
    if (al_bank.index_count >= bank_index_records)
        port_fatal("libaudio: the %s bank file has more than %d records (AL_BANK_RECORD_BYTES)", al_bank.name,
                   bank_index_records);
    al_bank.index[al_bank.index_count++] = BankIndexEntry{offset, kind, record};
}

AudioWaveTable *convert_wave_table(uint32_t o)
{
    if (auto *known = static_cast<AudioWaveTable *>(index_find(o, KIND_WAVE_TABLE)))
        return known;
    // The 20 bytes reach to the end of the book offset at 16, the last field read below.
    if (o == 0 || !bank_fits(o, 20, 4))
        bank_fail(o, "a wave table out of the file");
    auto *wave = static_cast<AudioWaveTable *>(pool_take(sizeof(AudioWaveTable)));
    index_add(o, KIND_WAVE_TABLE, wave);
    // Added as unsigned, so a sum past 32 bits wraps instead of overflowing a signed integer.
    wave->base = int32_t(be32(o) + uint32_t(al_bank.sample_address));
    wave->length = int32_t(be32(uint64_t(o) + 4));
    wave->type = al_bank.image[uint64_t(o) + 8];
    wave->flags = 1;
    uint32_t loop = be32(uint64_t(o) + 12);
    // A raw wave never gets a book, and a type other than these two gets neither loop nor book.
    if (wave->type == AL_RAW16_WAVE && loop != 0) {
        if (!bank_fits(loop, 12, 4))
            bank_fail(loop, "a loop out of the file");
        wave->loop = al_bank.image + loop;
    } else if (wave->type == AL_ADPCM_WAVE) {
        uint32_t book = be32(uint64_t(o) + 16);
        if (book == 0 || !bank_fits(book, 8, 4))
            bank_fail(book, "an ADPCM book out of the file");
        int64_t order = native32(book);
        int64_t predictors = native32(uint64_t(book) + 4);
        // The coefficients take order x predictors x 16 bytes; dividing the room left avoids a
        // product that could overflow. Order 2 with 4 predictors needs 128 bytes: with 128 left,
        // 128 / 16 / 4 = 2 passes, while 100 left gives 6 / 4 = 1 and is fatal.
        if (order < 0 || predictors < 0 ||
            (predictors > 0 && int64_t((al_bank.size - book - 8) / 16) / predictors < order))
            bank_fail(book, "an ADPCM book past the file's end");
        wave->book = reinterpret_cast<AudioAdpcmBook *>(al_bank.image + book);
        if (loop != 0) {
            // Three 32-bit fields and sixteen 16-bit state values: 12 + 32 = 44 bytes.
            if (!bank_fits(loop, 44, 4))
                bank_fail(loop, "an ADPCM loop out of the file");
            wave->loop = al_bank.image + loop;
        }
    }
    return wave;
}

AudioSound *convert_sound(uint32_t o)
{
    if (auto *known = static_cast<AudioSound *>(index_find(o, KIND_SOUND)))
        return known;
    // A sound offset of 0 is fatal, unlike an instrument offset of 0, which convert_bank leaves as
    // a null entry.
    if (o == 0 || !bank_fits(o, 16, 4))
        bank_fail(o, "a sound out of the file");
    auto *sound = static_cast<AudioSound *>(pool_take(sizeof(AudioSound)));
    index_add(o, KIND_SOUND, sound);
    uint32_t envelope = be32(o);
    if (envelope == 0 || !bank_fits(envelope, 16, 4))
        bank_fail(envelope, "an envelope out of the file");
    sound->envelope = reinterpret_cast<AudioEnvelope *>(al_bank.image + envelope);
    uint32_t key_map = be32(uint64_t(o) + 4);
    // The key map is six single bytes, so it may start at any offset.
    if (key_map == 0 || !bank_fits(key_map, 6, 0))
        bank_fail(key_map, "a key map out of the file");
    sound->key_map = reinterpret_cast<AudioKeyMap *>(al_bank.image + key_map);
    sound->wave_table = convert_wave_table(be32(uint64_t(o) + 8));
    sound->sample_pan = al_bank.image[uint64_t(o) + 12];
    sound->sample_volume = al_bank.image[uint64_t(o) + 13];
    sound->flags = 1;
    return sound;
}

AudioInstrument *convert_instrument(uint32_t o)
{
    if (auto *known = static_cast<AudioInstrument *>(index_find(o, KIND_INSTRUMENT)))
        return known;
    // Needs no test for 0, since convert_bank doesn't call this for an offset of 0.
    if (!bank_fits(o, 16, 4))
        bank_fail(o, "an instrument out of the file");
    uint32_t count = be16(uint64_t(o) + 14);
    // The count is stored as int16_t, so one with the top bit set would turn negative. Three
    // sounds need 16 + 4 * 3 = 28 bytes from o.
    if ((count & 0x8000) || uint64_t(16) + 4 * uint64_t(count) > al_bank.size - o)
        bank_fail(o, "an instrument's sounds past the file's end");
    auto *instrument = static_cast<AudioInstrument *>(pool_take(sizeof(AudioInstrument)));
    index_add(o, KIND_INSTRUMENT, instrument);
    const uint8_t *p = al_bank.image + o;
    instrument->volume = p[0];
    instrument->pan = int8_t(p[1]);
    instrument->priority = p[2];
    instrument->flags = 1;
    // Fills the eight byte fields from tremolo_type to vibrato_delay in one copy, so they must
    // stay adjacent and in file order.
    std::memcpy(&instrument->tremolo_type, p + 4, 8);
    instrument->bend_range = int16_t(be16(uint64_t(o) + 12));
    instrument->sound_count = int16_t(count);
    instrument->sounds = static_cast<AudioSound **>(pool_take(sizeof(AudioSound *) * count));
    for (uint32_t k = 0; k < count; ++k)
        instrument->sounds[k] = convert_sound(be32(uint64_t(o) + 16 + 4 * k));
    return instrument;
}

AudioBank *convert_bank(uint32_t o)
{
    if (auto *known = static_cast<AudioBank *>(index_find(o, KIND_BANK)))
        return known;
    if (!bank_fits(o, 12, 4))
        bank_fail(o, "a bank out of the file");
    uint32_t count = be16(o);
    if ((count & 0x8000) || uint64_t(12) + 4 * uint64_t(count) > al_bank.size - o)
        bank_fail(o, "a bank's instruments past the file's end");
    auto *bank = static_cast<AudioBank *>(pool_take(sizeof(AudioBank)));
    index_add(o, KIND_BANK, bank);
    bank->instrument_count = int16_t(count);
    bank->flags = 1;
    bank->pad = al_bank.image[uint64_t(o) + 3];
    bank->sample_rate = int32_t(be32(uint64_t(o) + 4));
    bank->instruments = static_cast<AudioInstrument **>(pool_take(sizeof(AudioInstrument *) * count));
    uint32_t percussion = be32(uint64_t(o) + 8);
    if (percussion != 0)
        bank->percussion = convert_instrument(percussion);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t instrument = be32(uint64_t(o) + 12 + 4 * i);
        if (instrument != 0)
            bank->instruments[i] = convert_instrument(instrument);
    }
    return bank;
}

// Called with null, it finds the first free slot.
BankSlot *slot_of(const uint8_t *image)
{
    for (BankSlot &slot : al_bank.slots)
        if (slot.image == image)
            return &slot;
    return nullptr;
}

} // namespace

void alBnkfNew(uint8_t *image, int32_t sample_address, int32_t size, const char *name)
{
    al_bank.name = name;
    al_bank.image = image;
    al_bank.size = size < 0 ? 0 : uint64_t(size);
    al_bank.sample_address = sample_address;
    al_bank.index_count = 0;
    // Leaves the slots alone, so an image taken by an earlier call keeps its old records.
    if (al_bank.size < 4 || be16(0) != bank_revision)
        return;
    uint32_t count = be16(2);
    if ((count & 0x8000) || 4 + 4 * uint64_t(count) > al_bank.size)
        bank_fail(0, "the bank list past the file's end");
    // An image taken before reuses its slot; its new records take fresh pool space, and the old
    // ones stay where they are.
    BankSlot *slot = slot_of(image);
    if (!slot)
        slot = slot_of(nullptr);
    if (!slot)
        port_fatal("libaudio: more than %d bank files (AL_BANK_FILES)", AL_BANK_FILES);
    auto *file = static_cast<AudioBankFile *>(pool_take(sizeof(AudioBankFile)));
    file->revision = int16_t(bank_revision);
    file->bank_count = int16_t(count);
    file->banks = static_cast<AudioBank **>(pool_take(sizeof(AudioBank *) * count));
    // The slot is filled only after this loop, once every bank has been converted.
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t bank = be32(4 + 4 * uint64_t(i));
        if (bank != 0)
            file->banks[i] = convert_bank(bank);
    }
    *slot = BankSlot{image, file};
}

AudioBank *audio_bank_get(const uint8_t *image, int32_t n)
{
    // Null is refused before the search because it would match a free slot, whose file is null.
    BankSlot *slot = image ? slot_of(image) : nullptr;
    if (!slot)
        port_fatal("libaudio: a bank of a file alBnkfNew didn't take (not a bank file)");
    if (n < 0 || n >= slot->file->bank_count)
        port_fatal("libaudio: bank %d of a bank file with %d", n, int(slot->file->bank_count));
    // May be null, when the file's bank list holds 0 for this bank.
    return slot->file->banks[n];
}

const int16_t *al_book_coefficients(const AudioAdpcmBook *book)
{
    return reinterpret_cast<const int16_t *>(book + 1);
}

// Pointers handed out earlier then refer to cleared pool space that the next alBnkfNew will fill
// again.
void al_bank_reset()
{
    std::memset(&al_bank, 0, sizeof al_bank);
}
