/*
 * Records the game's state in two forms: a text digest with one line per poll, and a binary dump
 * of named regions at fixed sizes. digest_poll opens the file named by PORT_DIGEST on its first
 * call, has keys gathered through digest_key into one of two line buffers, prints what differs
 * from the other buffer and swaps them. For the dump, dump_table builds a list of names, addresses
 * and sizes, which dump_write streams out and dump_size adds up. Both halves keep their working
 * state in statics without locks, so calls must not overlap.
 */
#include "port/host/digest.h"

#include "port/host/file.h"
#include "port/host/port.h"
#include "port/host/port_regions.h"
#include "src/carrier.h"
#include "src/digger11.h"
#include "src/object254.h"
#include "src/beacons.h"
#include "src/bonus_items.h"
#include "src/buildings.h"
#include "src/chase_camera.h"
#include "src/digger0.h"
#include "src/digger_modules.h"
#include "src/explosives.h"
#include "src/fades.h"
#include "src/font.h"
#include "src/frontend/frontend.h"
#include "src/frontend/globe.h"
#include "src/frontend/level_table.h"
#include "src/frontend/name_entry.h"
#include "src/frontend/world_map.h"
#include "src/stats_perm.h"
#include "src/vtx.h"
#include "src/gun_vehicle.h"
#include "src/gfx_task.h"
#include "src/level_frame.h"
#include "src/master_switch.h"
#include "src/models.h"
#include "src/pickups.h"
#include "src/placeholder_data.h"
#include "src/sched.h"
#include "src/tazzo.h"
#include "src/utils2.h"
#include "src/vehicles.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

constexpr int digest_max_keys = 512;
constexpr size_t digest_name_size = 16;
constexpr size_t digest_value_size = 1024;
// A mask over game_mode: if any of these bits is set, or the mode is 0, digest_poll leaves the
// level keys out.
constexpr uint64_t digest_front_end_modes = 0xC9FD8FE7FBFFC0B0ull;
constexpr int digest_level_states = 60;
constexpr int digest_units_offset = 10;
constexpr int digest_game_state_offset = 145;
constexpr int digest_building_parts = 16;
constexpr const char *digest_header = "# marrowquist gameplay digest 1: poll mode level frame [*] key=value...\n";
constexpr const char *dump_header =
    "# marrowquist game dump 1: \"name size\\n\" and size bytes, a region or a variable each\n";

// Both sizes include the terminator, so a name keeps at most 15 characters and a value 1023;
// digest_key cuts what is longer.
struct DigestKey {
    char name[digest_name_size];
    char value[digest_value_size];
};

struct DigestLine {
    DigestKey keys[digest_max_keys];
    int count;
};

// file repeats out.file and stays null while no digest is being written. opened only says that
// PORT_DIGEST has been looked at, so it is 1 even when the variable is unset.
struct Digest {
    int opened;
    FILE *file;
    FileOutput out;
    DigestLine lines[2];
    int current;        // the line being made; the other is the previous one
    int has_previous;
    uint64_t previous_mode;
    int32_t previous_level;
};

Digest digest;

// The previous line's key of that name: the same position first, else a search.
const DigestKey *digest_previous_key(const DigestLine &previous, int position, const char *name)
{
    // Consecutive lines mostly add their keys in the same order, so this test usually avoids the
    // search. Keys shift position when, for instance, the number of buildings changes.
    if (position < previous.count && strcmp(previous.keys[position].name, name) == 0)
        return &previous.keys[position];
    for (int i = 0; i < previous.count; i++) {
        if (strcmp(previous.keys[i].name, name) == 0)
            return &previous.keys[i];
    }
    return nullptr;
}

void digest_open(void)
{
    // Set before the path is checked, so that without PORT_DIGEST later polls return at once
    // instead of reading the environment each time.
    digest.opened = 1;
    const char *path = getenv("PORT_DIGEST");
    if (!path || path[0] == '\0')
        return;
    file_open_output(&digest.out, path, "w", "digest");
    digest.file = digest.out.file;
    fputs(digest_header, digest.file);
    // Outlives digest_reset, so a digest opened again doesn't register the exit handler twice.
    static int registered;
    if (!registered) {
        registered = 1;
        atexit(digest_close);
    }
}

void digest_always_keys(void)
{
    // The mask keeps the index within 0 to 3 whatever playerNumber holds.
    const uint8_t *player = players[playerNumber & 3];
    char states[digest_level_states * 2 + 1];
    // Each call writes two digits and a terminator that the next call overwrites. The last one, i
    // = 59, writes at 118 to 120 and just fills the 121-byte buffer.
    for (int i = 0; i < digest_level_states; i++)
        snprintf(states + 2 * i, 3, "%02X", player[PLAYER_LEVEL_STATE + i]);
    uint16_t units = 0;
    // Copied bytewise because the field sits at a byte offset in a raw record; the value is read
    // in the host's byte order.
    memcpy(&units, player + digest_units_offset, sizeof units);
    digest_key("rng", "%08X", randomSeed);
    digest_key("clk", "%u", scheduler.retraceCount);
    digest_key("med", "%s", states);
    digest_key("units", "%u", units);
    digest_key("gs", "%u", player[digest_game_state_offset]);
}

// The keys of the level's objects whose modules exist: each building's
// destroyed flag, position and part damage (two hex digits a part, at most
// 16 parts), after the placed vehicles', the beacons' "rdu", the two
// explosives families' "tnt" and "blk" and the pickups' "box".
void digest_world_keys(void)
{
    digger_digest_keys();
    digger11_digest_keys();
    object254_digest_key();
    bonus_items_digest_key();
    carrier_digest_key();
    int index = 0;
    for (const BuildingState *b = buildingStates; b < buildingsEnd; b++, index++) {
        char name[digest_name_size];
        // The index is in hexadecimal, so the eleventh building is "bA".
        snprintf(name, sizeof name, "b%X", index);
        char parts[2 * digest_building_parts + 1] = "";
        // Caps the parts to what the buffer holds. Damage is indexed from 1, so part 1 goes to
        // offset 0, and a building with 20 parts shows parts 1 to 16 as 32 digits. With no parts
        // the text after the last slash is empty.
        const int count = b->partCount < digest_building_parts ? b->partCount : digest_building_parts;
        for (int part = 1; part <= count; part++)
            snprintf(parts + 2 * (part - 1), 3, "%02X", b->damage[part]);
        digest_key(name, "%u/%d,%d,%d/%s", b->destroyed, b->x, b->y, b->z, parts);
    }
    beacons_digest_key();
    explosives_digest_keys();
    pickups_digest_key();
}

// These keys are added only in modes that digest_poll takes for a level. The followed point is
// read as three consecutive coordinates.
void digest_level_keys(void)
{
    const int32_t *point = chaseCamera.followed;
    digest_key("t", "%u", scheduler.unpausedRetraceCount);
    digest_key("fc", "%u", modeFrameCount);
    digest_key("pv", "%X", currentDigger);
    digest_key("p", "%d,%d,%d", point[0], point[1], point[2]);
    digest_key("won", "%u", successRequest);
    digest_key("lost", "%u", cmo_hit_request);
    const LevelStatus &s = levelStatusNew;
    digest_key("st", "%u,%u,%u,%u,%u", s.ip, s.bd, s.cr, s.rt, s.coin);
    digest_key("tc", "%u", s.tc);
    digest_key("of", "%u,%u,%u", buildingCounters.buildingTotal, buildingCounters.bonusItemTotal,
               static_cast<uint16_t>(beaconCount));
    digest_key("dmg", "%u", levelPoints);
    digest_key("ammo", "%d,%d", digger10_ammunition(), digger1_ammunition());
    digest_world_keys();
}

// ---- The dump table ----

struct DumpEntry {
    const char *name;
    const void *data;   // null: zeros
    size_t native;      // bytes of the thing itself, then zeros up to size
    size_t size;
};

// Takes a reference and keeps its address, so pass a variable with static lifetime, never a
// temporary or a reader's return value. The size is spelled out so that a changed type fails to
// build instead of shifting the format.
template <size_t Size, typename T> DumpEntry dump_var(const char *name, const T &thing)
{
    static_assert(sizeof(T) == Size, "a dump entry is its variable's size");
    return DumpEntry{name, &thing, Size, Size};
}

// A thing smaller than its entry: written, then zeros.
template <size_t Size, typename T> DumpEntry dump_prefix(const char *name, const T &thing)
{
    static_assert(sizeof(T) <= Size, "a dump entry holds its variable");
    return DumpEntry{name, &thing, sizeof(T), Size};
}

// A record whose native layout differs from its entry's size: as much of it
// as fits, then zeros (null: all zeros, its owner is not built).
DumpEntry dump_part(const char *name, const void *data, size_t native, size_t size)
{
    // The smaller of the two sizes is used: a 200-byte record in a 168-byte entry gives its first
    // 168 bytes, while a 100-byte one is followed by 68 zeros.
    return DumpEntry{name, data, data ? (native < size ? native : size) : 0, size};
}

// Values the dump takes through their owners' readers, kept for one write.
struct DumpValues {
    uint16_t beaconTotal;
    int16_t ammo[2];
    uint64_t postFade;
    uint8_t fadeFlag;
    float scroll;
    uint16_t previousButton, nextButton;
};
// Static because the table's entries hold addresses of these fields after dump_table has returned.
// Each call of dump_table refills them.
DumpValues dumpValues;

// The vehicle records in the digest's kind order: 0-10, 13-16, 254, 255.
constexpr int32_t dump_vehicle_kinds[17] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 13, 14, 15, 16, 254, 255};
// Kinds left out of dump_vehicle_kinds because dump_table packs these three into a shared pair of
// entries.
constexpr int32_t dump_triple_kinds[3] = {11, 17, 18};

// The instance of a vehicle kind as spawned (null when it is not). The
// transport (254) and the carrier (255) keep their own records.
const DiggerInstance *dump_vehicle(int32_t kind)
{
    switch (kind) {
    case 0:
        return &digger0.inst;
    case 254:
        return object254.spawned ? &object254.inst : nullptr;
    case 255:
        return carrier.spawned ? &carrier.inst : nullptr;
    default:
        return digger_instance(kind);
    }
}

// The regions and variables in the format's order.
size_t dump_table(DumpEntry *out)
{
    // The readers return values rather than variables, so their results are stored here first to
    // have an address for the entries below.
    DumpValues &v = dumpValues;
    v.beaconTotal = static_cast<uint16_t>(beaconCount);
    v.ammo[0] = digger10_ammunition();
    v.ammo[1] = digger1_ammunition();
    v.postFade = fade_pending_mode();
    v.fadeFlag = fade_holding();
    v.scroll = tazzo_scroll();
    v.previousButton = tazzo_previous_button();
    v.nextButton = tazzo_next_button();
    const NameEntryWheel &wheel = nameEntryWheel;
    static_assert(sizeof(scheduler) == 464, "the host's Scheduler is 464 bytes, written then zeros");
    // The first entry reads two buffers' worth from frameBuffers[0], so both must lie back to
    // back. Before the buffers exist, it becomes zeros of the same size.
    const DumpEntry head[] = {
        {"D_80000400", frameBuffers[0], frameBuffers[0] ? 2 * FRAMEBUFFER_BYTES : 0, 2 * FRAMEBUFFER_BYTES},
        dump_var<2496768>("D_8004B400", port_pool),
        DumpEntry{"D_803FF600", nullptr, 0, 2552},
        DumpEntry{"D_803FFFF8", nullptr, 0, 4},
        DumpEntry{"D_803FFFFC", nullptr, 0, 4},
        dump_prefix<872>("D_80315440", scheduler),
        dump_var<8>("D_80364A90", game_mode),
        dump_var<4>("D_802E8BDC", levelno),
        dump_var<4>("D_80358064", levelFrameCount),
        dump_var<4>("D_80358060", modeFrameCount),
        dump_var<4>("D_8036B968", randomSeed),
        dump_var<1024>("D_80364AF0", players),
        dump_var<1>("D_80364AE8", playerNumber),
        dump_var<1>("D_80364456", currentDigger),
        dump_var<4>("D_803643E0", chaseCamera.followed[0]),
        dump_var<4>("D_803643E4", chaseCamera.followed[1]),
        dump_var<4>("D_803643E8", chaseCamera.followed[2]),
        dump_var<1>("D_803643D9", cmo_hit_request),
        dump_var<1>("D_803643DA", successRequest),
        dump_var<16>("D_8036EA70", levelStatusNew),
        dump_var<1>("D_8036EB92", buildingCounters.buildingTotal),
        dump_var<1>("D_8036EB93", buildingCounters.bonusItemTotal),
        dump_var<2>("D_8036EB90", v.beaconTotal),
        dump_var<4>("D_803649F0", levelPoints),
        dump_var<2>("D_803F8B72", v.ammo[0]),
        dump_var<2>("D_803EDC00", v.ammo[1]),
        dump_part("D_80364460", moveableGeometry, sizeof moveableGeometry, 2496),
        dump_part("D_803F4030", buildingStates, sizeof buildingStates, 14520),
        dump_part("D_8039B070", explosives.explosives, sizeof explosives.explosives, 2080),
        dump_var<4>("D_8039B610", explosives.explosiveCount),
        dump_part("D_8039C550", explosives.blocks, sizeof explosives.blocks, 512),
        dump_var<4>("D_8039C710", explosives.blockCount),
        dump_part("D_8039AF00", pickups.list, sizeof pickups.list, 600),
        dump_var<4>("D_8039B068", pickups.count),
    };
    // Indexed in step with dump_vehicle_kinds, as is position_names below, so a change of order
    // there must be made in all three tables.
    static const char *const vehicle_names[17] = {
        "D_803ED760", "D_803EDB40", "D_803EDF10", "D_803EE2E0", "D_803EE6C0", "D_803EEA90",
        "D_803EEE70", "D_803EF630", "D_803EFA20", "D_803EFDF0", "D_803F7B50", "D_803F8AA0",
        "D_803F8E80", "D_803F9250", "D_803FC500", "D_803FC8D0", "D_803FCCA0",
    };
    static const char *const position_names[17][3] = {
        {"D_803ED808", "D_803ED80C", "D_803ED810"}, {"D_803EDBE8", "D_803EDBEC", "D_803EDBF0"},
        {"D_803EDFB8", "D_803EDFBC", "D_803EDFC0"}, {"D_803EE38C", "D_803EE390", "D_803EE394"},
        {"D_803EE768", "D_803EE76C", "D_803EE770"}, {"D_803EEB38", "D_803EEB3C", "D_803EEB40"},
        {"D_803EEF18", "D_803EEF1C", "D_803EEF20"}, {"D_803EF6DC", "D_803EF6E0", "D_803EF6E4"},
        {"D_803EFAC8", "D_803EFACC", "D_803EFAD0"}, {"D_803EFE98", "D_803EFE9C", "D_803EFEA0"},
        {"D_803F7BF8", "D_803F7BFC", "D_803F7C00"}, {"D_803F8B48", "D_803F8B4C", "D_803F8B50"},
        {"D_803F8F28", "D_803F8F2C", "D_803F8F30"}, {"D_803F92F8", "D_803F92FC", "D_803F9300"},
        {"D_803FC5A8", "D_803FC5AC", "D_803FC5B0"}, {"D_803FC978", "D_803FC97C", "D_803FC980"},
        {"D_803FCD48", "D_803FCD4C", "D_803FCD50"},
    };
    const DumpEntry tail[] = {
        dump_var<128>("D_80364EF0", levelTimes),
        dump_var<240>("D_80364F70", eepromTimeBlocks),
        dump_var<8>("D_80364A98", loop_done),
        // The mode after loop_done is the switch's own, zero between its passes.
        DumpEntry{"D_80364AA0", nullptr, 0, 8},
        dump_var<8>("D_8036C778", v.postFade),
        dump_var<1>("D_8036C784", v.fadeFlag),
        dump_var<2>("D_8036BB18", currentTazzoWindow),
        dump_var<2>("D_8036BB1C", tazzoState),
        dump_var<2>("D_802154B2", wheel.angle),
        dump_var<2>("D_802154B4", wheel.targetAngle),
        dump_var<2>("D_802154BE", wheel.flying),
        dump_var<1>("D_802154BC", wheel.length),
        dump_var<1>("D_80215924", wheel.maxLength),
        // The wheel's tables have no native counterpart of these sizes.
        DumpEntry{"D_802082FC", nullptr, 0, 24},
        DumpEntry{"D_80208314", nullptr, 0, 60},
        DumpEntry{"D_80208350", nullptr, 0, 8},
        dump_var<4>("D_80215944", wheel.flyCurrent[0]),
        dump_var<4>("D_80215948", wheel.flyCurrent[1]),
        dump_var<4>("D_8021594C", wheel.flyCurrent[2]),
        dump_var<4>("D_80215950", wheel.flyCurrent[3]),
        dump_var<4>("D_80215440", wheel.flyTarget[0]),
        dump_var<4>("D_80215444", wheel.flyTarget[1]),
        dump_var<4>("D_80215448", wheel.flyTarget[2]),
        dump_var<4>("D_8021544C", wheel.flyTarget[3]),
        dump_var<40960>("D_8039CAF0", glyphCache.pictures),
        DumpEntry{"D_803653B0", nullptr, 0, 168},
        DumpEntry{"D_80365350", nullptr, 0, 4},
        dump_var<1>("D_802E8BD0", paused),
        dump_var<4>("D_8036BB30", v.scroll),
        dump_var<2>("D_8036BB3C", v.previousButton),
        dump_var<2>("D_8036BB3E", v.nextButton),
        dump_var<3024>("D_802F8BDC", tazzoWindows),
        dump_part("D_802F49F4", tazzoIcons, sizeof tazzoIcons, 3600),
        dump_var<4080>("D_802E8F94", levelInfo),
        dump_part("D_8020D810", mapSites, sizeof mapSites, 3840),
        dump_var<514592>("D_803156F8", gfxFrames),
        dump_var<1792>("D_80217B70", sceneMatrices),
        dump_prefix<4>("D_80217B6C", worldMap.mapState),
        dump_var<1>("D_8035805C", frameParity),
        dump_var<2>("D_8035807C", worldMap.perspNorm),
        dump_part("D_8021A905", &worldMap.currentSite, sizeof worldMap.currentSite, 1),
        dump_var<1>("D_8021A907", worldMap.wantedSite),
        dump_var<4>("D_8021A90C", worldMap.cameraPoint[0]),
        dump_var<4>("D_8021A910", worldMap.cameraPoint[1]),
        dump_var<4>("D_8021A914", worldMap.cameraPoint[2]),
        dump_var<4>("D_8021A91C", worldMap.cameraLongitude),
        dump_var<4>("D_8021A920", worldMap.cameraLatitude),
        dump_var<2>("D_8021A924", worldMap.inputReady),
        dump_var<2>("D_8021AB2C", worldMap.flightTarget),
    };
    // The output order is head, 17 vehicle records, the triple's two entries, 51 position
    // coordinates, then tail. Nothing here checks the room in out; the caller must provide at
    // least dump_entries elements.
    size_t n = 0;
    for (const DumpEntry &entry : head)
        out[n++] = entry;
    static_assert(sizeof(DiggerState) <= 168, "a vehicle record holds a DiggerState");
    for (int i = 0; i < 17; i++) {
        const DiggerInstance *vehicle = dump_vehicle(dump_vehicle_kinds[i]);
        // A vehicle that isn't spawned still gets its entry, as 168 zeros, so names and sizes stay
        // the same whatever the level holds.
        out[n++] = dump_part(vehicle_names[i], vehicle ? &vehicle->state : nullptr, sizeof(DiggerState), 168);
    }
    // The three-part vehicle's records and positions, one after the other,
    // staged since the instances lie apart.
    static uint8_t triple[504 + 36];
    // Clears what an earlier call staged, so a part that no longer exists reads as zeros.
    memset(triple, 0, sizeof triple);
    for (int i = 0; i < 3; i++) {
        const DiggerInstance *part = digger_instance(dump_triple_kinds[i]);
        if (!part)
            continue;
        // Records take 168 bytes each and positions 12 each after the first 504. For i = 2 they go
        // to 336 and 528, the latter ending exactly at 540. The assertion above keeps a record
        // from running into the next.
        memcpy(triple + 168 * i, &part->state, sizeof part->state);
        memcpy(triple + 504 + 12 * i, part->position, sizeof part->position);
    }
    out[n++] = DumpEntry{"D_803F8550", triple, 504, 504};
    out[n++] = DumpEntry{"D_803F8748", triple + 504, 36, 36};
    for (int i = 0; i < 17; i++) {
        const DiggerInstance *vehicle = dump_vehicle(dump_vehicle_kinds[i]);
        for (int axis = 0; axis < 3; axis++)
            out[n++] = vehicle ? dump_var<4>(position_names[i][axis], vehicle->position[axis])
                               : DumpEntry{position_names[i][axis], nullptr, 0, 4};
    }
    for (const DumpEntry &entry : tail)
        out[n++] = entry;
    return n;
}

// The number of entries dump_table writes: 34 in head, 17 records, 2 for the triple, 51
// coordinates and 49 in tail. It sizes the callers' arrays, so it must be raised along with any
// added entry.
constexpr size_t dump_entries = 153;

} // namespace

// ---- The digest ----

void digest_key(const char *name, const char *format, ...)
{
    DigestLine &line = digest.lines[digest.current];
    if (line.count >= digest_max_keys)
        return;
    DigestKey &key = line.keys[line.count++];
    snprintf(key.name, sizeof key.name, "%s", name);
    va_list args;
    va_start(args, format);
    vsnprintf(key.value, sizeof key.value, format, args);
    va_end(args);
}

void digest_poll(uint32_t read_count)
{
    if (!digest.opened)
        digest_open();
    if (!digest.file)
        return;
    DigestLine &line = digest.lines[digest.current];
    // The two buffers alternate, so the other index is the line written by the last poll.
    const DigestLine &previous = digest.lines[digest.current ^ 1];
    digest_always_keys();
    if (game_mode != 0 && (game_mode & digest_front_end_modes) == 0)
        digest_level_keys();

    // A full line, marked with "*", repeats every key. It is forced at the start and on a change
    // of mode or level, so a reader can begin there without earlier lines.
    const int full = !digest.has_previous || game_mode != digest.previous_mode || levelno != digest.previous_level;
    FILE *file = digest.file;
    fprintf(file, "%u %llX %d %u%s", read_count, static_cast<unsigned long long>(game_mode), levelno, levelFrameCount,
            full ? " *" : "");
    for (int i = 0; i < line.count; i++) {
        const DigestKey &key = line.keys[i];
        const DigestKey *before = full ? nullptr : digest_previous_key(previous, i, key.name);
        // Only new or changed keys are printed on other lines: if units goes from 5 to 6 while gs
        // stays 1, the line has " units=6" and no gs.
        if (full || !before || strcmp(before->value, key.value) != 0)
            fprintf(file, " %s=%s", key.name, key.value);
    }
    // A key that was in the last line but not in this one is written as "name=~", since leaving it
    // out would mean it is unchanged. A full line needs no such marks because it replaces
    // everything before it.
    if (!full) {
        for (int i = 0; i < previous.count; i++) {
            if (!digest_previous_key(line, i, previous.keys[i].name))
                fprintf(file, " %s=~", previous.keys[i].name);
        }
    }
    fputc('\n', file);
    file_check_output(&digest.out, "digest");
    digest.has_previous = 1;
    digest.previous_mode = game_mode;
    digest.previous_level = levelno;
    // The line just written becomes the previous one. The older buffer is emptied for the next
    // poll, as digest_key only ever appends.
    digest.current ^= 1;
    digest.lines[digest.current].count = 0;
}

// Leaves opened set, so later polls write nothing and don't open the file again until digest_reset
// is called. It also runs at exit.
void digest_close(void)
{
    file_close_output(&digest.out, "digest");
    digest.file = nullptr;
}

// Returns to the state before the first poll: the next one reads PORT_DIGEST again and starts with
// a full line.
void digest_reset(void)
{
    digest_close();
    digest.opened = 0;
    digest.has_previous = 0;
    digest.lines[0].count = 0;
    digest.lines[1].count = 0;
    digest.current = 0;
}

// ---- The dump ----

void dump_write(FILE *file)
{
    static const uint8_t zeros[4096] = {};
    DumpEntry entries[dump_entries + 1];
    const size_t count = dump_table(entries);
    fputs(dump_header, file);
    for (size_t i = 0; i < count; i++) {
        const DumpEntry &entry = entries[i];
        // The size line is the only framing: the raw bytes follow it directly with no separator
        // after them, so a reader finds the next name by counting.
        fprintf(file, "%s %zu\n", entry.name, entry.size);
        if (entry.data)
            fwrite(entry.data, 1, entry.native, file);
        // Fills the entry up to its stated size in blocks of at most 4096 bytes. The scheduler's
        // 464 bytes in an entry of 872 are followed by 408 zeros; an entry without data is all
        // zeros.
        for (size_t left = entry.size - (entry.data ? entry.native : 0); left > 0;) {
            size_t part = left < sizeof zeros ? left : sizeof zeros;
            fwrite(zeros, 1, part, file);
            left -= part;
        }
    }
}

int dump_write_file(const char *path)
{
    FILE *file = fopen(path, "wb");
    if (!file) {
        port_log("dump: can't write %s\n", path);
        file_note_lost();
        return -1;
    }
    dump_write(file);
    // Read before fclose, after which the stream may no longer be used. fclose is checked as well
    // because it flushes the last buffered bytes and can fail on them.
    const int failed = ferror(file) != 0;
    if (fclose(file) != 0 || failed) {
        // A cut dump would read as a whole one.
        remove(path);
        port_log("dump: can't write %s; the cut file is removed\n", path);
        file_note_lost();
        return -1;
    }
    port_log("dumped %s\n", path);
    return 0;
}

// Walks a list of decimal numbers and writes "game_<number>.bin" in the current directory when
// number is among them. A null or empty list does nothing, and the walk ends at the first place
// where a digit is expected but not found, so "5,,7" yields only 5.
void dump_if_listed(const char *list, uint32_t number, DumpListSeparator separator)
{
    for (const char *p = list; p && *p >= '0' && *p <= '9';) {
        uint64_t value = 0;
        while (*p >= '0' && *p <= '9') {
            value = value * 10 + static_cast<uint64_t>(*p - '0');
            // Clamps numbers too large for 32 bits to a value no uint32_t can equal, and small
            // enough that another multiplication by 10 still fits in 64 bits. "4294967296"
            // therefore matches nothing instead of wrapping to 0.
            if (value > UINT32_MAX)
                value = UINT64_MAX / 16;
            p++;
        }
        if (value == number) {
            char name[32];
            snprintf(name, sizeof name, "game_%u.bin", number);
            dump_write_file(name);
        }
        // With DUMP_LIST_COMMAS, anything but a comma after a number ends the list; otherwise any
        // single character is skipped as a separator.
        if (*p == '\0' || (separator == DUMP_LIST_COMMAS && *p != ','))
            break;
        p++;
    }
}

// Gives the byte count dump_write would produce, without writing it. The format string must match
// the one there: a 4-byte "D_802E8BDC" counts 13 for its line and 4 for its data, 17 in all. It
// builds the whole table, so it also refills the staged values.
uint64_t dump_size(void)
{
    DumpEntry entries[dump_entries + 1];
    const size_t count = dump_table(entries);
    uint64_t total = strlen(dump_header);
    for (size_t i = 0; i < count; i++) {
        char line[64];
        total += static_cast<uint64_t>(snprintf(line, sizeof line, "%s %zu\n", entries[i].name, entries[i].size));
        total += entries[i].size;
    }
    return total;
}
