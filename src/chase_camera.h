// The chase camera: follows the driven vehicle from behind at a distance and
// height, leads by its speed, turns in 45-degree steps, lifts over
// obstacles, takes fixed or orbiting views for the level's sequences, and
// places the frame's camera and visibility matrices. Positions are in the
// level's units (1/32 world units); the eye is held as position x 2048.
#pragma once

#include <cstdint>

union Mtx;
struct LookAt;

struct ChaseCamera {
    int32_t followed[3];       // the point followed (the driven vehicle)
    int32_t eye[3];            // this frame's wanted eye (position x 2048)
    int32_t smoothedEye[3];    // the eye used
    int32_t areaEye[3];        // the objective area's fixed eye
    uint8_t objectiveArea;     // the camera stays at the area eye
    uint8_t highView;          // at yaw 134..136 the eye rises to 14600
    uint8_t cut;               // this frame starts a new shot
    float yaw;                 // degrees around the followed point
    float targetYaw;           // where a 45-degree turn ends
    uint8_t turningUp;
    uint8_t turningDown;
    int32_t height;            // the eye's height above the followed point
    uint8_t liftEnabled;
    uint32_t liftMaximum;
    uint16_t liftStep;
    int32_t liftRadius;
    uint8_t lifting;
    float fieldOfView;         // degrees
    int16_t speed;             // the driven vehicle's speed
    int16_t heading;           // the driven vehicle's heading (12-bit)
    float speedLead;
    float followedHeading;     // 0..4095
    int16_t distance;          // orbit distance, set by the kind on entering
    int16_t heightOffset;      // set by the kind on entering and by the start view;
                               // the player's zone adds it to the zone's height
    int16_t baseHeight;        // eye height set by the player's zone
    int16_t skyYaw;            // the camera's direction (12-bit), for the sky
    int16_t skyPitch;
};
extern ChaseCamera chaseCamera;

// The shake level code starts: frames left and strength.
struct CameraShake {
    uint8_t frames;
    int32_t strength;
};
extern CameraShake cameraShake;

// The forward speed limit the camera keeps for subject kind (its table's
// max; 0 for a subject without bounds).
int32_t chase_speed_limit(int32_t subject);

// The level start's values: followed point 0, height 3000, speed 0, yaw and
// target yaw 135, no turn, shake, lead or followed heading, the replay blend 1.
void reset_chase_camera();

// Tests: the record and the camera's own state back to zero, then the level
// start's values.
void chase_camera_reset();

// Each level frame: the followed point, speed and heading become what the
// driven digger published.
void follow_driven_digger();

// Places the camera for this frame: the camera matrix and its look-at pair,
// and the visibility test's matrix (the frame's areas at 0x140, 0x3C00,
// 0x180); leaves the sky's yaw and pitch.
void update_chase_camera(Mtx *camera, LookAt *lookat, Mtx *visibility);

// The 45-degree turns by the C buttons and the free camera's yaw.
void turn_camera_by_c_buttons();

// Whether the followed point lies in a level's fixed-yaw zone.
int32_t camera_zone_locks_yaw();

// Tests: this frame's target before drift and shake (world units).
void chase_camera_target(float out[3]);

// The window-88 view as the camera last saw it (a change is a cut).
int32_t camera_window88_view();

// Plain forwards to the float sine and cosine (radians).
float game_sinf(float x);
float game_cosf(float x);

// The orbit offset for a distance n and a yaw in degrees: r = sqrt(2 n^2),
// x = truncate(sin(yaw) r), z = sqrt(r^2 - x^2), negative for yaws from 90
// to below 270, and 0 when within +-100.
void polar_offset(int32_t distance, float yaw, int32_t *x, int32_t *z);
