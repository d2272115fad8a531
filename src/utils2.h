// The game's shared utilities: its two random generators and its integer
// distances.
#pragma once

#include <cstdint>

// The first generator's state: the game's random state (the digest and the
// replay read and set it).
extern uint32_t randomSeed;
// The second generator's state.
extern uint32_t randomSeed2;

// At every mode reset, in this order: the first state from the count
// register (the replay may then replace it), the second to 637453.
void seed_random();
void seed_random2();

// One step of the generator, then an integer in a..b (the upper end is
// reached only when the step's low 31 bits round up to 1.0).
int32_t random_range(int32_t a, int32_t b);
int32_t random_range2(int32_t a, int32_t b);

// Integer distances: differences in 32 bits, squares summed in 64 bits, the
// sum's single-precision square root truncated.
int32_t distance_3d(int32_t x1, int32_t y1, int32_t z1, int32_t x2, int32_t y2, int32_t z2);
int32_t distance_2d(int32_t x1, int32_t z1, int32_t x2, int32_t z2);

// The decimal digits of value (0..999999999) and a zero byte; buffer holds 10.
void int_to_decimal(int32_t value, char *buffer);

// Translate by (-x, -y, -z), turn by a about z and b about y (4095 a turn),
// translate back; into out as a fixed-point matrix.
union Mtx;
void build_pose_matrix(int16_t x, int16_t y, int16_t z, int16_t a, int16_t b, Mtx *out);

// Copies the whole 8-byte words of n bytes (the rest is dropped).
void copy_words(void *destination, const void *source, int32_t n);

// One step of unwrapping: angle - 360 when more than 180 above reference,
// angle + 360 when more than 180 below.
void wrap_angle_near(float reference, float *angle);

// A cardinal spline's coefficient rows (c3, c2, c1, c0 by control point).
struct SplineBasis {
    float m[4][4];
};
void spline_basis(SplineBasis *basis, float tension);
// One coordinate from four control values at t (t2 = t squared, t3 cubed):
// each coefficient truncated before it meets its power, the sum truncated.
int32_t camera_spline_value(const float p[4], float t, float t2, float t3);
int32_t landing_spline_value(const float p[4], float t, float t2, float t3);

// The camera spline of levels 38, 47 and 49 (the chase camera reads the
// point while it runs).
void init_camera_spline(int32_t level);
void update_camera_spline(int32_t level);
int32_t camera_spline_running();
void camera_spline_point(int32_t out[3]);

// The set piece's landing approach on levels 50 and 38.
struct LandingState {
    int32_t row;
    uint8_t path;
    uint8_t stage;
    int32_t accumulator;
    int32_t segment;
    uint8_t fadeAtEnd;
    uint8_t view;        // the chase camera's landing view
    uint8_t failed;      // read by the set piece
    uint8_t eventType;   // valid for one frame
    uint8_t skip;        // the driven vehicle is not updated
    int32_t position[3];
    int16_t angles[3];
};
extern LandingState landing;
int32_t has_landing_path(int32_t level);
void init_landing_path();
void update_landing();
int32_t landing_skip_flag();
// Level start: the landing sequence's skip flag (set at its decision point)
// is cleared, so the next level's vehicle, blur and vehicle passes run.
void reset_landing_skip();

// The level hints' per-frame triggers.
struct HintTriggers {
    uint8_t nearLatch;
    uint8_t previousKind;
    uint8_t lastKind;
};
extern HintTriggers hintTriggers;
void reset_hint_triggers();
void check_hint_triggers();

// Tests: the paths and the triggers cleared.
void utils2_reset();
