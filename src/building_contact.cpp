// The diggers' contact with the buildings (see building_contact.h).
#include "src/building_contact.h"

#include "port/host/engine.h"
#include "port/sdk/libc.h"
#include "src/animation.h"
#include "src/building_draw.h"
#include "src/buildings.h"
#include "src/collision.h"
#include "src/controller.h"
#include "src/digger.h"
#include "src/digger_modules.h"
#include "src/debris.h"
#include "src/ground.h"
#include "src/level_frame.h"
#include "src/master_switch.h"

#include <cstdlib>
#include <cstring>

namespace {

// Damage rules: digger kind, contact number, rule, argument; a rule of 250
// or less is an animation slot followed by argument values. The first
// applicable entry of the kind and contact ends the walk.
constexpr uint8_t DAMAGE_TABLE[] = {
    0, 1, 253, 0,
    0, 2, 253, 0,
    1, 1, 253, 1,
    1, 2, 253, 1,
    1, 3, 253, 1,
    1, 4, 5, 2, 210, 250,
    1, 4, 253, 1,
    1, 5, 5, 2, 210, 250,
    1, 5, 253, 1,
    2, 1, 252, 255,
    2, 1, 1, 9, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    2, 1, 5, 9, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    2, 1, 2, 9, 140, 150, 160, 170, 180, 190, 200, 210, 220,
    2, 1, 3, 7, 1, 1, 1, 200, 200, 200, 200,
    2, 1, 253, 1,
    2, 2, 252, 255,
    2, 2, 1, 9, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    2, 2, 5, 9, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    2, 2, 2, 9, 140, 150, 160, 170, 180, 190, 200, 210, 220,
    2, 2, 3, 7, 1, 1, 1, 200, 200, 200, 200,
    2, 2, 253, 24,
    2, 3, 252, 255,
    2, 3, 1, 9, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    2, 3, 5, 9, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    2, 3, 2, 9, 140, 150, 160, 170, 180, 190, 200, 210, 220,
    2, 3, 3, 7, 1, 1, 1, 200, 200, 200, 200,
    2, 3, 253, 24,
    2, 5, 252, 255,
    2, 5, 1, 9, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    2, 5, 5, 9, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    2, 5, 2, 9, 140, 150, 160, 170, 180, 190, 200, 210, 220,
    2, 5, 3, 7, 1, 1, 1, 200, 200, 200, 200,
    2, 5, 253, 24,
    2, 6, 252, 255,
    2, 6, 1, 9, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    2, 6, 5, 9, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    2, 6, 2, 9, 140, 150, 160, 170, 180, 190, 200, 210, 220,
    2, 6, 3, 7, 1, 1, 1, 200, 200, 200, 200,
    2, 6, 253, 24,
    2, 4, 252, 255,
    2, 4, 1, 9, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    2, 4, 5, 9, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    2, 4, 2, 9, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    2, 4, 3, 7, 1, 1, 1, 200, 200, 200, 200,
    2, 4, 253, 24,
    3, 1, 253, 10,
    3, 2, 253, 10,
    3, 3, 253, 10,
    3, 4, 253, 10,
    3, 5, 253, 10,
    3, 6, 253, 10,
    4, 1, 253, 50,
    4, 2, 253, 50,
    4, 3, 253, 50,
    4, 4, 253, 50,
    4, 5, 253, 50,
    4, 6, 253, 50,
    5, 1, 255, 40,
    5, 1, 254, 10,
    5, 2, 255, 40,
    5, 2, 254, 10,
    5, 3, 253, 10,
    6, 1, 253, 0,
    6, 2, 253, 0,
    7, 1, 253, 55,
    7, 2, 253, 55,
    7, 3, 253, 55,
    8, 1, 253, 7,
    8, 2, 253, 7,
    8, 3, 253, 7,
    13, 1, 253, 7,
    13, 2, 253, 7,
    13, 3, 253, 7,
    14, 1, 253, 7,
    14, 2, 253, 7,
    14, 3, 253, 7,
    15, 1, 253, 7,
    15, 2, 253, 7,
    15, 3, 253, 7,
    9, 1, 251, 200,
    9, 1, 253, 0,
    9, 2, 251, 200,
    9, 2, 253, 0,
    9, 3, 251, 200,
    9, 3, 253, 0,
    9, 4, 251, 200,
    9, 4, 253, 0,
    9, 5, 251, 200,
    9, 5, 253, 0,
    10, 1, 253, 4,
    10, 2, 253, 4,
    10, 3, 253, 4,
    10, 4, 253, 4,
    11, 1, 253, 0,
    11, 2, 253, 0,
    11, 3, 253, 0,
    17, 1, 253, 0,
    17, 2, 253, 0,
    17, 3, 253, 0,
    18, 1, 253, 0,
    18, 2, 253, 0,
    18, 3, 253, 0,
    16, 1, 252, 255,
    16, 1, 1, 9, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    16, 1, 5, 9, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    16, 1, 6, 9, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    16, 1, 2, 9, 140, 150, 160, 170, 180, 190, 200, 210, 220,
    16, 1, 3, 8, 200, 200, 200, 200, 200, 200, 200, 200,
    16, 1, 253, 1,
    16, 2, 252, 255,
    16, 2, 1, 9, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    16, 2, 5, 9, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    16, 2, 6, 9, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    16, 2, 2, 9, 140, 150, 160, 170, 180, 190, 200, 210, 220,
    16, 2, 3, 8, 200, 200, 200, 200, 200, 200, 200, 200,
    16, 2, 253, 1,
    16, 3, 252, 255,
    16, 3, 1, 9, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    16, 3, 5, 9, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    16, 3, 6, 9, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    16, 3, 2, 9, 140, 150, 160, 170, 180, 190, 200, 210, 220,
    16, 3, 3, 8, 200, 200, 200, 200, 200, 200, 200, 200,
    16, 3, 253, 1,
    16, 4, 252, 255,
    16, 4, 1, 9, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    16, 4, 5, 9, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    16, 4, 6, 9, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    16, 4, 2, 9, 140, 150, 160, 170, 180, 190, 200, 210, 220,
    16, 4, 3, 8, 200, 200, 200, 200, 200, 200, 200, 200,
    16, 4, 253, 1,
    16, 5, 252, 255,
    16, 5, 1, 9, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    16, 5, 5, 9, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    16, 5, 6, 9, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    16, 5, 2, 9, 140, 150, 160, 170, 180, 190, 200, 210, 220,
    16, 5, 3, 8, 200, 200, 200, 200, 200, 200, 200, 200,
    16, 5, 253, 1,
    16, 6, 252, 255,
    16, 6, 1, 9, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    16, 6, 5, 9, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    16, 6, 6, 9, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    16, 6, 2, 9, 140, 150, 160, 170, 180, 190, 200, 210, 220,
    16, 6, 3, 8, 200, 200, 200, 200, 200, 200, 200, 200,
    16, 6, 253, 1,
};
constexpr uint8_t RULE_FROM_ABOVE = 251, RULE_STRIKE = 252, RULE_SPEED = 253, RULE_REVERSE = 254,
                  RULE_FORWARD = 255, RULE_LAST_SLOT = 250;

// Full damage after a world hit in the frame before: level and digger kinds.
struct FullDamageRow {
    int32_t level;
    uint32_t kinds;
};
constexpr uint32_t KINDS_TRUCKS = 1u << 3 | 1u << 4 | 1u << 5 | 1u << 8 | 1u << 10 | 1u << 13 | 1u << 14 | 1u << 15;
constexpr FullDamageRow FULL_DAMAGE[] = {
    {13, 1u << 4}, {8, KINDS_TRUCKS}, {20, KINDS_TRUCKS}, {25, KINDS_TRUCKS}, {0, 0},
};

// The current kinds that never rock: a repeated contact does nothing.
constexpr uint32_t NON_ROCKING_KINDS =
    1u << 0 | 1u << 1 | 1u << 2 | 1u << 6 | 1u << 7 | 1u << 9 | 1u << 11 | 1u << 16 | 1u << 17 | 1u << 18;
constexpr uint32_t FULL_ON_FLIMSY_KINDS = 1u << 1 | 1u << 10 | 1u << 16;

constexpr int32_t FAIL_LEVEL = 45;
constexpr int32_t FAIL_KIND_FIRST = 231, FAIL_KIND_LAST = 233;
constexpr int32_t FULL = 100;
// In fine units, 32 to a whole unit. A part whose top is at 100 (3200 fine) counts as reached from
// above once collision.y is 1800 or more.
constexpr int32_t FROM_ABOVE_MARGIN = 1400;
constexpr int32_t ROCK_REVERSALS = 20;
constexpr uint8_t TOUCH_SHAKE_FRAMES = 10, DESTROY_SHAKE_FRAMES = 15;
constexpr int32_t SHAKE_LIMIT = 500, DESTROY_SHAKE = 400;
constexpr uint8_t SWITCH_DRIVER_KIND = 0;
constexpr uint8_t FLIMSY = 1;
constexpr uint8_t RAM_OFF = 1, RAM_ON = 2;
constexpr int PASS_LIST_SLOTS = 128;
constexpr uint16_t WINDOW_QUARTER = 1024;

// Building and part together identify an entry, so a building appears once for each of its parts
// that was handled.
struct PassEntry {
    BuildingState *building;
    int32_t part;
};
PassEntry passList[PASS_LIST_SLOTS];
int32_t passCount;

// A pass can touch several triangles of one part; this lookup is what keeps the part from being
// damaged once per triangle.
bool part_in_pass(int32_t part, const BuildingState *building)
{
    for (int32_t i = 0; i < passCount; i++)
        if (passList[i].building == building && passList[i].part == part)
            return true;
    return false;
}

void note_part_in_pass(int32_t part, BuildingState *building)
{
    if (passCount < PASS_LIST_SLOTS)
        passList[passCount++] = {building, part};
}

int8_t sign_of(int32_t v)
{
    return (int8_t)(v > 0 ? 1 : v < 0 ? -1 : 0);
}

// Two tests must pass. No part that still stands may list this part in its support record, and the
// digger must be high enough, within the margin, against the part's top.
bool contact_reaches_part(int32_t part, const BuildingState *building)
{
    const Model *model = building->model;
    const uint8_t *base = reinterpret_cast<const uint8_t *>(model);
    for (uint32_t r = model->supports; r < model->collisionTriangles;) {
        const uint8_t *p = base + r;
        // A record is three bytes and then count pairs, with its own part number in byte 0: a
        // count of 2 makes it 7 bytes long. The walk depends on this size to find the next record.
        const int32_t count = p[2];
        for (int32_t i = 0; i < count; i++)
            if (p[3 + 2 * i] == part && p[0] >= 1 && p[0] <= 16 && building->damage[p[0]] != PART_DESTROYED)
                return false;
        r += 3 + 2 * (uint32_t)count;
    }
    int16_t top;
    // Parts are numbered from 1 but the tops are stored from index 0, hence part - 1.
    game::memcpy(&top, base + model->partTops + 2 * (uint32_t)(part - 1), 2);
    return collision.y + FROM_ABOVE_MARGIN >= top * 32;
}

// b times the slot's value at its key and phase, while slot n plays.
bool slot_rule(int32_t n, const uint8_t *values, int32_t count, int32_t *b)
{
    if (!contactSlots || count == 0)
        return false;
    uint8_t direction, end_mode, speed, key;
    uint16_t done, loops;
    float phase;
    if (get_anim_slot(n, contactSlots, &direction, &end_mode, &speed, &done, &loops, &key, &phase) != 1)
        return false;
    // A key beyond the list keeps the last value, and since next is then the same entry, the phase
    // no longer changes it.
    const int32_t k = key < count ? key : count - 1;
    const int32_t next = k + 1 < count ? k + 1 : k;
    // Blends linearly towards the next key. With values 140 and 150, key 0 and phase 0.5 this
    // gives 145, so a base of 2 becomes 290.
    const int32_t v = values[k] + engine_round_f2i((float)(values[next] - values[k]) * phase);
    *b = v * *b;
    return true;
}

// The damage table's value for (kind, contact) from base; -1 when the
// table has no applicable entry.
int32_t table_damage(int32_t part, int32_t base, int32_t kind, const BuildingState *building, int32_t contact)
{
    const int32_t speed = collision.speed;
    // Only the size of the speed scales the damage; its sign merely selects between the forward
    // and reverse rules.
    const uint32_t magnitude = (uint32_t)std::abs(speed);
    for (size_t at = 0; at + 4 <= sizeof DAMAGE_TABLE;) {
        const uint8_t *e = DAMAGE_TABLE + at;
        const uint8_t rule = e[2], argument = e[3];
        // A slot rule's argument is the number of value bytes after the four-byte head; the other
        // rules have none.
        const int32_t values = rule <= RULE_LAST_SLOT ? argument : 0;
        // The position moves on before the tests below, so a continue from any of them lands on
        // the next entry.
        at += 4 + (size_t)values;
        if (e[0] != kind || e[1] != contact)
            continue;
        int32_t b = base;
        switch (rule) {
        case RULE_FROM_ABOVE:
            if (!contact_reaches_part(part, building))
                continue;
            return b * argument;
        case RULE_STRIKE:
            if (!buildingContact.strike)
                continue;
            return b * argument;
        case RULE_REVERSE:
            if (speed > 0)
                continue;
            return (int32_t)((uint32_t)b * magnitude * argument / 16);
        case RULE_FORWARD:
            // A speed of 0 satisfies both direction rules. The forward entry stands first in kind
            // 5's rows, so it answers, with 0 damage.
            if (speed < 0)
                continue;
            return (int32_t)((uint32_t)b * magnitude * argument / 16);
        case RULE_SPEED:
            // Base 2, speed 320 and argument 10 give 2 * 320 * 10 / 16 = 400, before
            // compute_part_damage divides by the toughness.
            return (int32_t)((uint32_t)b * magnitude * argument / 16);
        default:
            if (!slot_rule(rule, e + 4, values, &b))
                continue;
            return b;
        }
    }
    return -1;
}

bool damages(uint8_t contact, int32_t kind)
{
    // The carrier and a ramming digger damage on a held contact too; the cases below ask whether
    // this contact number was already touching.
    if (kind == CARRIER_KEY || buildingContact.ramFlag)
        return true;
    if (buildingContact.driverLeft)
        return !had_hit_kind(contact);
    // The rocking rule must advance at most once in a pass, however many parts are touched, and
    // evaluated guards that. The kind tested is the current digger's, not the kind whose pass this
    // is, and the bound of 32 keeps the shift valid.
    if (!(currentDigger < 32 && (NON_ROCKING_KINDS >> currentDigger & 1)) && !buildingContact.evaluated) {
        buildingContact.evaluated = 1;
        is_rocking_hit();
    }
    return buildingContact.armed || !had_hit_kind(contact);
}

// A part at 100 after a touch.
void destroy_part(BuildingState *building, int32_t part)
{
    // The caller has already stored the full damage. The dust, topple and collapse effects
    // therefore select the part's pictures at a damage of 90 instead of reading the stored value.
    mark_part_triangles(part, building);
    start_part_topple(part, building);
    start_part_dust(part, building);
    start_part_collapse(part, building);
    drop_bonus_on_first_part(building);
    shake_camera(DESTROY_SHAKE_FRAMES, DESTROY_SHAKE);
    switch_part_triangles(building, part);
}

} // namespace

BuildingContact buildingContact;

int32_t building_pass_count()
{
    return passCount;
}

// The entry index must be below building_pass_count; it is not checked here. Entries hold until
// the next pass or a reset sets the count back to 0.
BuildingState *building_pass_building(int32_t i)
{
    return passList[i].building;
}

void reset_building_contact()
{
    buildingContact = {};
    // Clearing the count is enough: old entries are never looked at beyond it.
    passCount = 0;
}

void collide_digger_with_buildings(int32_t kind, DiggerState *digger)
{
    buildingContact.passedDestroyed = buildingContact.touched = buildingContact.touchedUnbreakable = 0;
    buildingContact.evaluated = 0;
    // Kept before touch_building_part can overwrite lastContactFrame with this frame.
    // is_rocking_hit needs the earlier value to tell whether the contact has lasted from the frame
    // before.
    buildingContact.contactFrameBefore = buildingContact.lastContactFrame;
    // An explicit on or off from the collision state wins. Otherwise the digger counts as ramming
    // while one of its three airborne entries is 1, and a null digger does not.
    if (collision.ramFlag == RAM_OFF)
        buildingContact.ramFlag = 0;
    else if (collision.ramFlag == RAM_ON)
        buildingContact.ramFlag = 1;
    else
        buildingContact.ramFlag = digger && (digger->airborne[0] == 1 || digger->airborne[1] == 1 ||
                                             digger->airborne[2] == 1);
    passCount = 0;
    const BoundingSphere *bound = bounding_sphere_of((uint8_t)kind);
    // One sphere around the whole digger sorts out distant buildings cheaply, before the triangle
    // tests. Without a bounding sphere, or with its state at 0, no building is touched.
    if (bound && bound->state != 0) {
        for (BuildingState *b = buildingStates; b < buildingsEnd; b++) {
            if (!spheres_overlap(bound->x, bound->y, bound->z, bound->radius, b->x, b->y, b->z, b->radius))
                continue;
            // While level 50 is not done its switch building is passed over, as it is in
            // draw_buildings. For the other buildings the wall rule decides.
            if (b->kind == SWITCH_BUILDING_KIND ? level_50_check() != 0 : skips_building(b, kind) != 0)
                continue;
            collide_digger_with_building_parts(b, bound->x, bound->y, bound->z, bound->radius, kind);
        }
    }
    // The carrier's pass does not copy the hit kinds, so it leaves the record that the diggers'
    // repeated-contact test works with.
    if (kind != CARRIER_KEY)
        copy_hit_kinds();
    if (!deflection_window_open())
        collision.narrowed = 1;
    if (digger) {
        digger->passedDestroyedPart = buildingContact.passedDestroyed;
        digger->touchedBuilding = buildingContact.touched;
        digger->touchedUnbreakable = buildingContact.touchedUnbreakable;
    }
}

void collide_digger_with_building_parts(BuildingState *building, int32_t x, int32_t y, int32_t z, int32_t radius,
                                        int32_t kind)
{
    // Positions come in fine units while the triangles are kept in quarters of that, so the
    // sphere's centre and radius are both divided by 4.
    for (CollisionTriangle *t = building->triangles; t < building->trianglesEnd; t++)
        if (t->active && sphere_hits_triangle(t, x / 4, y / 4, z / 4, radius / 4))
            touch_building_part(t, kind, building);
}

int32_t skips_building(const BuildingState *building, int32_t kind)
{
    // The range test also lets the carrier through: its key of 255 is outside 0 to 31, so no
    // building is a wall to it.
    return kind >= 0 && kind < 32 && building_is_wall_to(building->kind, (uint8_t)kind);
}

void touch_building_part(CollisionTriangle *triangle, int32_t kind, BuildingState *building)
{
    // Contact 0 means that no sphere has hit yet.
    int32_t contact = 0, base = 0;
    for_each_sphere_of((uint8_t)kind, [&](const CollisionSphere &s, uint8_t n) {
        // The first sphere that hits supplies both the contact number and the base damage; later
        // ones are ignored even if they overlap the triangle too.
        if (contact == 0 && sphere_hits_triangle(triangle, s.x / 4, s.y / 4, s.z / 4, s.radius / 4)) {
            contact = n;
            base = (uint16_t)s.number;
        }
    });
    if (contact == 0)
        return;
    const Model *model = building->model;
    // The carrier leaves the contact frame and the hint fields alone, so its touches cannot keep a
    // digger's rocking count going.
    if (kind != CARRIER_KEY) {
        buildingContact.lastContactFrame = unpausedFrameCount;
        if (model->toughness != FLIMSY && !building->damage[0] && building->kind != SWITCH_BUILDING_KIND &&
            building != buildingContact.lastBuildingHit) {
            buildingContact.lastBuildingHit = building;
            buildingContact.buildingHitFlag = 1;
        }
    }
    if (levelno == FAIL_LEVEL && building->kind >= FAIL_KIND_FIRST && building->kind <= FAIL_KIND_LAST)
        ground.levelFailed = 1;
    // Tested for every touch, so once the level has failed, neither damage nor deflection follows.
    if (ground.levelFailed)
        return;
    const int32_t part = triangle->ownerIndex;
    // The number indexes the damage array, where entry 0 is no part's damage, so a triangle
    // without a part from 1 to 16 stops here.
    if (part < 1 || part > 16)
        return;
    // Noted even if the touch does no damage.
    add_hit_kind((uint8_t)contact);
    if (!part_in_pass(part, building) && damages((uint8_t)contact, kind)) {
        note_part_in_pass(part, building);
        int32_t damage = 0;
        // The switch building takes no damage: the touch shakes the camera, and only the driver's
        // kind 0 also asks for the level to be won.
        if (building->kind == SWITCH_BUILDING_KIND) {
            if (kind == SWITCH_DRIVER_KIND)
                buildingCounters.levelWonRequest = 1;
            shake_camera(TOUCH_SHAKE_FRAMES, 0);
        } else {
            damage = compute_part_damage(part, base, kind, building, model->toughness, contact);
            shake_camera(TOUCH_SHAKE_FRAMES, damage < SHAKE_LIMIT ? damage : SHAKE_LIMIT);
        }
        // Summed in 32 bits and then capped, because the stored byte would wrap: 60 plus 300 is
        // 360, which is stored as 100.
        const int32_t now = building->damage[part] + damage;
        building->damage[part] = (uint8_t)(now < PART_DESTROYED ? now : PART_DESTROYED);
        buildingContact.lastContactDamage = (uint16_t)damage;
        spawn_part_debris(building, part, building->damage[part]);
        if (now >= PART_DESTROYED)
            destroy_part(building, part);
    }
    buildingContact.touched = 1;
    // The damage is applied first, so the very touch that brings a part down already lets the
    // digger through instead of turning it away.
    if (!in_no_deflection_list((uint8_t)contact)) {
        if (building->damage[part] == PART_DESTROYED) {
            buildingContact.passedDestroyed = 1;
        } else {
            collision.touched = 1;
            deflect_from_triangle(triangle);
        }
    }
    // Supports are brought up to date before the building is judged, so that the check sees what
    // this touch caused.
    update_part_supports(building);
    if (!building->destroyed)
        check_building_destroyed(building);
}

int32_t compute_part_damage(int32_t part, int32_t base, int32_t kind, BuildingState *building, int32_t toughness,
                            int32_t contact)
{
    // The carrier flattens flimsy buildings and does nothing to others. Returning here also keeps
    // its key out of hitKind.
    if (kind == CARRIER_KEY)
        return toughness == FLIMSY ? FULL : 0;
    // The order of the cases below is their priority. The unbreakable part comes first, so neither
    // a rocking hit, a ram nor a full-damage row can harm it.
    buildingContact.hitFlag = 1;
    buildingContact.hitKind = (uint8_t)kind;
    if (part == building->model->unbreakablePart) {
        buildingContact.touchedUnbreakable = 1;
        buildingContact.hitFlag = 0;
        return 0;
    }
    // One touch uses up the armed hit; the next part touched in the same pass falls to the
    // ordinary rules.
    if (buildingContact.armed) {
        buildingContact.armed = 0;
        return FULL;
    }
    if (collision.deflectionFrame + 1 == unpausedFrameCount) {
        for (const FullDamageRow *row = FULL_DAMAGE; row->kinds != 0; row++)
            if (row->level == levelno && kind < 32 && (row->kinds >> kind & 1))
                return FULL;
    }
    if (toughness == FLIMSY && kind < 32 && (FULL_ON_FLIMSY_KINDS >> kind & 1))
        return FULL;
    if (buildingContact.ramFlag) {
        buildingContact.rawDamage = buildingContact.finalDamage = FULL;
        return FULL;
    }
    // The table gives -1 when no entry applies, which becomes 0 so that the unsigned division
    // below does not see a huge number.
    int32_t b = table_damage(part, base, kind, building, contact);
    if (b < 0)
        b = 0;
    buildingContact.rawDamage = (uint16_t)b;
    // A raw value of 400 against a toughness of 8 takes 50 off the part. The toughness must not be
    // 0.
    const int32_t result = (int32_t)((uint32_t)b / (uint32_t)toughness);
    buildingContact.finalDamage = (uint16_t)result;
    return result;
}

int32_t is_rocking_hit()
{
    BuildingContact &c = buildingContact;
    const int8_t s = sign_of(collision.speed);
    // The count starts over when the contact was broken for a frame or the digger keeps moving the
    // way it did. A speed of 0 does not break the run.
    if (c.contactFrameBefore + 1 != unpausedFrameCount || (collision.speed != 0 && s == c.lastSign)) {
        c.reversals = 0;
        c.lastSign = s;
        c.armed = 0;
        return 0;
    }
    bool armed_now = false;
    if (c.reversals == 0) {
        // Records whether the stick was held sideways at the start of the run. If so, it must be
        // let go at some point before the hit can arm.
        c.steeringSeen = padStickX != 0;
        c.steeringReleased = 0;
        c.reversals = 1;
    } else {
        if (padStickX == 0 || !c.steeringSeen)
            c.steeringReleased = 1;
        // The run starts at 1, so the nineteenth further pass makes 20. The count then restarts,
        // whether or not the stick rule allowed the hit.
        if (++c.reversals == ROCK_REVERSALS) {
            c.reversals = 0;
            if (c.steeringReleased) {
                c.armed = 1;
                armed_now = true;
            }
        }
    }
    c.lastSign = s;
    // An armed hit that was not used is lost at the next evaluation.
    if (!armed_now)
        c.armed = 0;
    return c.armed;
}

void deflect_from_triangle(const CollisionTriangle *triangle)
{
    if (triangle->triggerKey == 0)
        return;
    // The position's side of the plane, in the triangles' quarter units. The sum is 64-bit because
    // normal times position can outgrow 32 bits.
    const int64_t s = triangle->normal[0] * (collision.x >> 2) + triangle->normal[1] * (collision.y >> 2) +
                      triangle->normal[2] * (collision.z >> 2) + triangle->plane;
    const int64_t d = triangle->plane;
    const int32_t angle = triangle->angle;
    const bool both = triangle->sourceKind == 1;
    // At the origin the plane expression equals d, so equal signs put the digger on the origin's
    // side. solidSide says which side turns diggers away, and source kind 1 does so from both.
    if ((d > 0 && s > 0) || (d <= 0 && s < 0)) {
        // The two calls set opposite half turns of the 4096-step circle. For an angle of 1500 this
        // one runs from 476 to 2524, and the other from 2524 round to 476.
        if (both || triangle->solidSide != 0)
            set_deflection_window(angle - WINDOW_QUARTER, angle + WINDOW_QUARTER);
    } else if (both || triangle->solidSide == 0) {
        set_deflection_window(angle + WINDOW_QUARTER, angle - WINDOW_QUARTER);
    }
}
