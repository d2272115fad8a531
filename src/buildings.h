// The level's buildings: the building list in load order, each part's
// damage (0-100, 100 destroyed), the delayed-damage queue area damage goes
// through, the support cascade, the level's building counts and points,
// its targets and the level-won test at the switch building. Also the two
// per-pass sets of contact numbers (the hit-kind sets) that the diggers'
// collision passes fill and read.
#pragma once

#include "src/collision.h"
#include "src/models.h"

#include <cstdint>

// A 20-byte part triangle of a building model: three points, the part it
// belongs to and whether it is gone.
struct PartTriangle {
    int16_t points[9];
    uint8_t part;
    uint8_t gone;
};
static_assert(sizeof(PartTriangle) == 20, "a part triangle is 20 bytes");

// A building's collision triangles carry the part that owns them in
// ownerIndex, the part whose fall uncovers them in tag (0 none), the deflect
// tag in triggerKey, the motion parameter in tag2, and active while they are
// switched on.
struct BuildingState {
    Model *model;
    CollisionTriangle *triangles;
    CollisionTriangle *trianglesEnd;
    int32_t radius;           // fine units, like the position
    int32_t x, y, z;
    int32_t homeX, homeY, homeZ;
    int32_t boxX, boxZ;
    int32_t kind;             // 56: the level's switch building
    int32_t motionParameter;
    uint8_t motionState[12];
    int32_t surfaceHeight;
    uint16_t falling[16];
    uint16_t fallTime[16];
    uint16_t spin[3][16];
    uint8_t cell;
    uint8_t partCount;
    uint8_t destroyed;
    uint8_t damage[17];       // [0] the target flag, [p] part p's damage (100 destroyed)
};

constexpr int BUILDING_SLOTS = 110;
constexpr uint8_t PART_DESTROYED = 100;
constexpr int32_t SWITCH_BUILDING_KIND = 56;

extern BuildingState buildingStates[BUILDING_SLOTS];
extern BuildingState *buildingsEnd;

// An empty list (level set-up, tests).
void buildings_reset();

// The part triangles of a building's model image, from its head's offsets.
PartTriangle *model_part_triangles(Model *model);
PartTriangle *model_part_triangles_end(Model *model);

// Switches off the collision triangles part owns and switches on again
// each triangle linked to part whose own part is not destroyed.
void switch_part_triangles(BuildingState *building, int32_t part);

// ---- Loading ----

// Loads every building of the level (the records between header words 23
// and 24), with its own model copy, and selects the level's target-part
// list. Fatal, naming level and model, on a record past the section or a
// model with more than 16 parts, toughness 0, a bad texture group, group
// display-list record, support record or collision-triangle record.
void load_buildings(uint8_t *header);
// Fills the next building of the list from its model and placement (whole
// units).
void setup_building(Model *model, int32_t kind, int32_t x, int32_t y, int32_t z, int32_t target,
                    int32_t motion_parameter);

// ---- Damage ----

// Requests a camera shake of frames frames at strength.
void shake_camera(uint8_t frames, int32_t strength);

// A delayed damage: applied when its delay (1-20 frames) runs out.
struct DamageQueueEntry {
    BuildingState *building;
    uint16_t amount;
    uint8_t part;
    uint8_t delay; // 0: the slot is free
};
constexpr int DAMAGE_QUEUE_SLOTS = 40;
extern DamageQueueEntry damageQueue[DAMAGE_QUEUE_SLOTS];

void clear_damage_queue();
// Adds amount to the active slot of (building, part), or takes the first
// free slot with a random delay; a full queue drops it.
void queue_part_damage(int16_t amount, int32_t part, BuildingState *building);
// Queues strength / toughness on every intact part of every building but
// the switch building whose sphere overlaps (x, y, z) / 2048 with radius
// (whole units).
void damage_buildings_in_radius(int32_t radius, uint32_t x, uint32_t y, uint32_t z, int32_t strength);
// Once a level frame: counts the delays down and applies the slots whose
// delay runs out.
void update_damage_queue();
// The support cascade: starts the fall of every part whose standing
// supporters weigh less than its threshold, until a sweep starts none.
void update_part_supports(BuildingState *building);
// Marks the building down (and adds its points) once every part but the
// unbreakable one is destroyed or falling.
void check_building_destroyed(BuildingState *building);
// Sets the gone flag of the part's part triangles.
void mark_part_triangles(int32_t part, BuildingState *building);
// Releases the building's bonus items when exactly one part is destroyed.
void drop_bonus_on_first_part(BuildingState *building);

// ---- Targets, counts and the won test ----

// 1 when the level has no building, else whether every target building has
// a record in the level's target-part list with all its listed parts down.
int32_t all_targets_destroyed();
// Target buildings whose listed parts are all down.
uint8_t count_destroyed_targets();
// Whether the building's listed parts are all down (0 without a record).
int32_t target_parts_down(const BuildingState *building);
// The nearest target to the player (a building, a required slot or a path
// blocker; null for none; distances rounded to the nearest unit, ties keep
// the earlier); its kind and corner points are kept.
const void *find_nearest_target();
// The nearest target still ahead on the carrier's path; its distance.
int32_t nearest_target_ahead_of_carrier();
// Recounts the buildings (the target ones only when the flag is set): the
// total, the destroyed count and their points go to the level status.
void count_buildings(int32_t only_targets);
// Carries out a pending level-won request.
void check_level_won();
// The two halves of the won test: no active path blocker ahead of the
// carrier, every required slot filled.
int32_t no_blocker_ahead();
int32_t all_explosives2_set();

// The level's building counters.
struct BuildingCounters {
    int32_t lastPoints;          // the points of the building that went down last
    uint8_t levelWonRequest;     // the driver on foot touched the switch building
    uint8_t allTargetsDown;      // refreshed every frame by the level frame
    uint8_t bonusItemTotal;      // the level's bonus items (the cr total)
    uint8_t buildingTotal;       // the counted buildings (the bd total), as last counted
    uint8_t countEveryBuilding;  // one-shot: count_buildings counts every building down
    uint8_t levelFinishedMark;   // set with the request for game mode 8
    int16_t switchPosition[3];   // the kind-56 building, whole units
    uint8_t nearestTargetKind;   // 0 none, 1 building, 2 required slot, 3 path blocker
    const int16_t *nearestTargetCorners;
    int32_t lastCountedKind;
    int32_t aheadX, aheadY, aheadZ, aheadDistance;
};
extern BuildingCounters buildingCounters;

// One record of a level's target-part list: building number + 1 (0 while
// unmatched) and the listed part indices (index i stands for part i + 1).
constexpr int TARGET_PART_RECORDS_MAX = 16;
struct TargetPartRecord {
    int32_t building;
    int32_t count;
    uint8_t parts[16];
};
static_assert(sizeof(TargetPartRecord) == 24, "a target-part record is 24 bytes");
// The level's list as selected at load (count 0 and no list on other levels).
struct TargetPartList {
    int32_t present;
    int32_t count;
    int32_t cursor; // the next record a target building takes
    TargetPartRecord records[TARGET_PART_RECORDS_MAX];
};
extern TargetPartList targetPartList;
// Selects level's list (none for a level without one).
void select_target_part_list(int32_t level);

// A set of contact numbers (the collision spheres' numbers, from 1) with its
// end cursor. Each holds 8; numbers past the eighth are dropped.
constexpr int HIT_KIND_SLOTS = 8;
struct HitKindSet {
    uint8_t kinds[HIT_KIND_SLOTS];
    uint8_t count;
};
// The running pass's set and the last pass's.
extern HitKindSet hitKinds, hitKinds2;

// Empty the current, the previous set.
void reset_hit_kinds();
void reset_hit_kinds2();
// Appends n to the current set unless it is there (or the set is full).
void add_hit_kind(uint8_t n);
// Whether n is in the current set; whether the current set holds a number
// other than n; whether n is in the previous set.
int32_t has_hit_kind(uint8_t n);
int32_t has_other_hit_kind(uint8_t n);
int32_t had_hit_kind(uint8_t n);
// The previous set becomes the current set, or empty when the mode's frame
// counter is 0 or the current set is empty.
void copy_hit_kinds();
