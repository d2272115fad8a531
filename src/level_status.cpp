/*
 * Turns building damage and beacon pickups into a compact bit string and back again. Recording and
 * making up a status both push bits through BitWriter; applying one pulls them through BitReader
 * in the same order. The bits carry no labels, so each side must walk the same building list, part
 * range and beacon count, which means the level's buildings and beacons must be set up first.
 * Buildings and beacons form two sections, the second starting on a fresh byte.
 */
#include "src/level_status.h"

#include "port/host/port.h"
#include "src/beacons.h"
#include "src/buildings.h"

int32_t restoredBonusItems;

namespace {

// The share in percent of the candidates and beacons a medal makes up, by
// coin - 1.
constexpr int32_t kCoinShare[] = {70, 90, 100, 10, 0};
constexpr int32_t kStatusBytes = LEVEL_SAVE_SIZE - 4;
constexpr uint8_t kFlimsy = 1;

// Packs bits most significant first; bytes past the status area are
// counted but not stored.
struct BitWriter {
    uint8_t *buffer;
    int32_t length;
    uint8_t byte;
    int32_t bits;

    void put(int bit)
    {
        byte = static_cast<uint8_t>(byte << 1 | (bit ? 1 : 0));
        if (++bits == 8)
            store();
    }
    void store()
    {
        if (length < kStatusBytes)
            buffer[length] = byte;
        // Counts even when the byte was dropped, so finish can report the full length.
        length++;
        byte = 0;
        bits = 0;
    }
    // Ends a section: a partly filled byte goes out with its bits high.
    void flush()
    {
        if (bits == 0)
            return;
        // Moves the pending bits to the top, where the reader's mask starts: bits 1, 0, 1 go out
        // as 0xA0.
        byte = static_cast<uint8_t>(byte << (8 - bits));
        store();
    }
    int32_t finish()
    {
        if (length > kStatusBytes && port_log_level >= 1)
            port_log("level status: %d bytes, cut to %d\n", length, kStatusBytes);
        return length;
    }
};

// Takes bits most significant first, a fresh byte when the mask runs out;
// past the status area every bit reads 0.
struct BitReader {
    const uint8_t *buffer;
    int32_t at;
    uint8_t mask;

    int take()
    {
        if (mask == 0) {
            at++;
            mask = 0x80;
        }
        // The range test comes first, so the buffer is not read past the status area.
        int bit = at < kStatusBytes && (buffer[at] & mask) != 0;
        mask >>= 1;
        return bit;
    }
    // The next section starts on a fresh byte.
    void next_section()
    {
        // The mask is 0x80 only before the first bit is taken; clearing it then would skip byte 0.
        if (mask != 0x80)
            mask = 0;
    }
};

bool is_candidate(const BuildingState &b)
{
    return b.kind != SWITCH_BUILDING_KIND && b.model->toughness != kFlimsy;
}

void apply_building(BuildingState &b, BitReader &reader, int32_t *bonus_sum)
{
    if (b.partCount == 0) {
        b.destroyed = 1;
        return;
    }
    Model &model = *b.model;
    bool standing = false;
    bool any_down = false;
    // Parts count from 1 and stop at 16; the writers use the same bounds, or later bits would
    // shift.
    for (int32_t part = 1; part <= b.partCount && part < 17; part++) {
        if (reader.take()) {
            for (PartTriangle *t = model_part_triangles(&model); t < model_part_triangles_end(&model); t++)
                if (t->part == part)
                    t->gone = 1;
            b.damage[part] = PART_DESTROYED;
            any_down = true;
        } else {
            b.damage[part] = 0;
            // An unbreakable part left intact does not keep the building from counting as
            // destroyed.
            if (part != model.unbreakablePart)
                standing = true;
        }
    }
    b.destroyed = standing ? 0 : 1;
    // Added once per building, however many of its parts are down.
    if (any_down)
        *bonus_sum += model.bonusItems;
}

void switch_triangles(BuildingState &b)
{
    for (int32_t part = 1; part <= b.partCount && part < 17; part++)
        if (b.damage[part] == PART_DESTROYED)
            switch_part_triangles(&b, part);
}

} // namespace

int32_t record_status(uint8_t *buffer)
{
    BitWriter out{buffer, 0, 0, 0};
    for (BuildingState *b = buildingStates; b < buildingsEnd; b++)
        for (int32_t part = 1; part <= b->partCount && part < 17; part++)
            out.put(b->damage[part] == PART_DESTROYED);
    out.flush();
    for (int32_t i = 0; i < beaconCount; i++)
        out.put(is_beacon_collected(i));
    out.flush();
    return out.finish();
}

uint16_t apply_status(const uint8_t *buffer)
{
    BitReader in{buffer, 0, 0x80};
    int32_t bonus_sum = 0;
    for (BuildingState *b = buildingStates; b < buildingsEnd; b++)
        apply_building(*b, in, &bonus_sum);
    restoredBonusItems = bonus_sum;
    for (BuildingState *b = buildingStates; b < buildingsEnd; b++)
        switch_triangles(*b);
    in.next_section();
    for (int32_t i = 0; i < beaconCount; i++)
        if (in.take())
            collect_beacon(i);
    return static_cast<uint16_t>(beaconCount);
}

int32_t create_status(uint8_t *buffer, int32_t coin)
{
    int32_t share = coin >= 1 && coin <= 5 ? kCoinShare[coin - 1] : 0;
    int32_t candidates = 0;
    int32_t targets = 0;
    for (BuildingState *b = buildingStates; b < buildingsEnd; b++) {
        candidates += is_candidate(*b);
        targets += b->damage[0] != 0;
    }
    // With 20 candidates, coin 1 and 5 targets this gives 14 - 5 + 1 = 10 further buildings. Coin
    // 5 needs its own case, since the + 1 would fell a building even at share 0.
    int32_t extra = coin == 5 ? 0 : candidates * share / 100 - targets + 1;
    if (extra < 0)
        extra = 0;
    BitWriter out{buffer, 0, 0, 0};
    for (BuildingState *b = buildingStates; b < buildingsEnd; b++) {
        bool down = false;
        if (!is_candidate(*b)) {
            down = false;
        } else if (b->damage[0] != 0) {
            down = true;
        } else if (extra > 0) {
            // Spent in list order, so the earliest candidates that are not targets fall first.
            down = true;
            extra--;
        }
        for (int32_t part = 1; part <= b->partCount && part < 17; part++)
            out.put(down);
    }
    out.flush();
    // Rounds down: 7 beacons at 70 percent give 4, taken from the lowest indices.
    int32_t collected = beaconCount * share / 100;
    for (int32_t i = 0; i < beaconCount; i++)
        out.put(i < collected);
    out.flush();
    return out.finish();
}
