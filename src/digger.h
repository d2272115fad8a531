// Vehicle switching and the per-kind dispatch: the driver on foot (kind 0)
// leaves the driven vehicle and gets into another; every vehicle kind's
// change, leave, update and parked move run through the tables of its
// module (kind 12 has none; kinds 11, 17 and 18 share one in three variants).
#pragma once

#include <cstddef>
#include <cstdint>

// A digger's physics record: 166 bytes, packed. The same bytes are a demo's
// vehicle block, so every field, offset and reserved byte is a stored format.
struct __attribute__((packed)) DiggerState {
    int32_t reserved0;
    int32_t pointHeight[3][3];  // per contact point: this frame, the one before, the one before that
    int32_t takeoffSpeed[3];
    int32_t takeoffHeight[3];
    int32_t airFrames[3];
    uint16_t heading;           // 12-bit
    uint16_t travelHeading;
    uint8_t surfaceAverage;
    uint8_t reserved81;
    int16_t contactOffset[3][2]; // x, z in the digger's own frame
    int16_t mountOffset[3][2];
    int16_t mountMeasure[5];
    uint16_t trailHeading;
    int16_t speed;              // 1/32 units a frame along travelHeading
    int16_t gearRow[5][3];      // min, max, step
    uint8_t airborne[3];
    uint8_t sliding;
    uint8_t spawning;
    uint8_t onFloorTriangle;
    uint8_t passedDestroyedPart;
    uint8_t touchedBuilding;
    uint8_t touchedUnbreakable;
    uint8_t surfaceMax;
    uint8_t sphereDivisor;      // collision-sphere radii are divided by it
    uint8_t kindByte161;
    uint8_t kindByte162;
    uint8_t kindByte163;
    uint8_t kindByte164;
    int8_t directionSign;
};
static_assert(sizeof(DiggerState) == 166, "a DiggerState is 166 packed bytes");
static_assert(offsetof(DiggerState, reserved0) == 0);
static_assert(offsetof(DiggerState, pointHeight) == 4);
static_assert(offsetof(DiggerState, takeoffSpeed) == 40);
static_assert(offsetof(DiggerState, takeoffHeight) == 52);
static_assert(offsetof(DiggerState, airFrames) == 64);
static_assert(offsetof(DiggerState, heading) == 76);
static_assert(offsetof(DiggerState, travelHeading) == 78);
static_assert(offsetof(DiggerState, surfaceAverage) == 80);
static_assert(offsetof(DiggerState, reserved81) == 81);
static_assert(offsetof(DiggerState, contactOffset) == 82);
static_assert(offsetof(DiggerState, mountOffset) == 94);
static_assert(offsetof(DiggerState, mountMeasure) == 106);
static_assert(offsetof(DiggerState, trailHeading) == 116);
static_assert(offsetof(DiggerState, speed) == 118);
static_assert(offsetof(DiggerState, gearRow) == 120);
static_assert(offsetof(DiggerState, airborne) == 150);
static_assert(offsetof(DiggerState, sliding) == 153);
static_assert(offsetof(DiggerState, spawning) == 154);
static_assert(offsetof(DiggerState, onFloorTriangle) == 155);
static_assert(offsetof(DiggerState, passedDestroyedPart) == 156);
static_assert(offsetof(DiggerState, touchedBuilding) == 157);
static_assert(offsetof(DiggerState, touchedUnbreakable) == 158);
static_assert(offsetof(DiggerState, surfaceMax) == 159);
static_assert(offsetof(DiggerState, sphereDivisor) == 160);
static_assert(offsetof(DiggerState, kindByte161) == 161);
static_assert(offsetof(DiggerState, kindByte162) == 162);
static_assert(offsetof(DiggerState, kindByte163) == 163);
static_assert(offsetof(DiggerState, kindByte164) == 164);
static_assert(offsetof(DiggerState, directionSign) == 165);

// The kind the driver on foot asks to enter (0 none), set by the driver's
// module and by the change zone.
extern uint8_t enterRequest;
// A vehicle is driven; one was entered in this level; one was entered in
// this frame. All cleared at the level start.
extern uint8_t inVehicle;
extern uint8_t vehicleEntered;
extern uint8_t vehicleChanged;
// The ride pass runs (riders moved after their mount): set by the level
// frame before it, cleared at the start of each update_digger.
extern uint8_t ridePass;

// Clears the flags, the request and the refusal sounds (level start).
void clear_vehicle_flags();

// On foot with an enter request: enter that kind unless something rides on
// it (refused with sound 43).
void enter_digger();

// Leaves the driven vehicle when its kind allows and a spot outside is found.
void leave_digger();

// Runs the driven kind's update.
void update_digger();

// Moves every parked, self-moving vehicle but the driven kind.
void move_parked_diggers();

// Runs kind k's change routine and records the method marker; 1 when it
// ran, 0 for kind 0, 12 and above 18.
int32_t change_digger(int32_t kind);

// The driven kind's leave permission: 0 refuse with a sound, 1 allow, 2
// refuse silently.
int32_t can_leave_digger();

// Level 10's change zone: the kind-7 vehicle parked inside it is entered.
void check_digger_change_zone();

// The distance from the vehicle the driver is placed at on leaving kind k.
int32_t digger_exit_distance(int32_t kind);
