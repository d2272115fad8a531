// The diggers' contact with the buildings: which parts a digger's contact
// spheres touch in its collision pass, the damage each new touch does (by
// digger kind, contact sphere, speed and the building's toughness), applied
// at once, what a destroyed part sets off, the deflection off intact parts,
// and the level-won request when the driver on foot touches the switch
// building. The carrier (key 255) runs the same pass.
#pragma once

#include <cstdint>

struct BuildingState;
struct CollisionTriangle;
struct DiggerState;

// The carrier's key.
constexpr int32_t CARRIER_KEY = 255;

// The pass of kind's digger against every building; writes the three result
// bytes (passedDestroyedPart, touchedBuilding, touchedUnbreakable) into
// digger at the end. The damage rules read the driving digger's slots
// through contactSlots (its module sets it first); a level-45 failure
// building raises the level's failure signal (level_end_contact), after
// which no touch does anything.
void collide_digger_with_buildings(int32_t kind, DiggerState *digger);
// The digger's bounding sphere (fine units) against each switched-on
// triangle of one building.
void collide_digger_with_building_parts(BuildingState *building, int32_t x, int32_t y, int32_t z, int32_t radius,
                                        int32_t kind);
// The contact handler of one touched triangle.
void touch_building_part(CollisionTriangle *triangle, int32_t kind, BuildingState *building);
// The damage of one touch of part (base: the contact sphere's value).
int32_t compute_part_damage(int32_t part, int32_t base, int32_t kind, BuildingState *building, int32_t toughness,
                            int32_t contact);
// Narrows the deflection window away from a deflecting triangle.
void deflect_from_triangle(const CollisionTriangle *triangle);
// Whether the building is a wall to kind (no damage from it).
int32_t skips_building(const BuildingState *building, int32_t kind);
// The rocking rule, once a pass: whether the next damaging touch does 100.
int32_t is_rocking_hit();

// The pass's state, module-wide.
struct BuildingContact {
    // Set by the vehicle modules.
    uint8_t driverLeft;          // the driver left a digger (cleared at level load)
    uint8_t strike;              // kinds 2 and 16 run their strike
    // The pass.
    uint8_t passedDestroyed, touched, touchedUnbreakable;
    uint8_t ramFlag;
    uint32_t lastContactFrame, contactFrameBefore;
    // The rocking rule.
    uint8_t evaluated;
    int8_t lastSign;
    uint8_t reversals;
    uint8_t steeringSeen;
    uint8_t steeringReleased;
    uint8_t armed;
    // What the hints, the debris and the messages read.
    uint8_t hitFlag;
    uint8_t hitKind;
    uint16_t rawDamage;
    uint16_t finalDamage;
    uint16_t lastContactDamage;
    // A building (not flimsy, not a target, not the switch building) touched
    // other than the one noted last: the hints read and clear the flag.
    BuildingState *lastBuildingHit;
    uint8_t buildingHitFlag;
};
extern BuildingContact buildingContact;

// The parts the last pass handled (at most 128): their count and the
// building of entry i (in pass order).
int32_t building_pass_count();
BuildingState *building_pass_building(int32_t i);

// At level load: the pass's state back to its start (driver-left included).
void reset_building_contact();
