// Vehicle switching and the per-kind dispatch: the driver on foot (kind 0)
// leaves the driven vehicle and gets into another; every vehicle kind's
// change, leave, update and parked move run through the tables of its
// module (kind 12 has none; kinds 11, 17 and 18 share one in three variants).
#pragma once

#include <cstdint>

// The kind the driver on foot asks to enter (0 none), set by the driver's
// module and by the change zone.
extern uint8_t enterRequest;
// A vehicle is driven; one was entered in this level; one was entered in
// this frame. All cleared at the level start.
extern uint8_t inVehicle;
extern uint8_t vehicleEntered;
extern uint8_t vehicleChanged;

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
