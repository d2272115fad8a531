// Tokens: six hidden characters, one on each of six levels. Driving near
// one collects it for good (a bit of the player's record); the token scene
// then shows a message telling how many remain and where the next may be.
#pragma once

#include "port/host/gfx_command.h"
#include "port/sdk/gu.h"

#include <cstdint>

struct GfxFrame;

constexpr int TOKEN_COUNT = 6;
constexpr int32_t TOKEN_REACH = 80;   // whole units: closer collects
constexpr int32_t TOKEN_LEAVE = 140;  // whole units: farther lets it be raised again
constexpr uint64_t MODE_TOKEN_SCENE = 0x1000000000ull;

struct TokenRow {
    int32_t level;
    int16_t x, y, z;  // whole units
};
extern const TokenRow tokenTable[TOKEN_COUNT];
// The token levels in the order the hints cycle through them.
extern const int32_t tokenHintOrder[TOKEN_COUNT];

struct Tokens {
    uint8_t bits;      // the current player's token bits (record byte 144)
    uint8_t active;    // the level's token may be collected now
    uint8_t index;     // its table row
    uint8_t inside;    // the player is within reach
    int16_t position[3];
    uint8_t sceneShown; // the token scene's window has been up
    Mtx matrices[2];    // the model's two bone matrices: identities
};
extern Tokens tokens;

// Mode reset: the player's token bits; the token is active only when the
// level was started from the vehicle select (loop_done 0x2000) and is a
// token level.
void init_tokens(int32_t level);
// Every unpaused frame of play: collects within 80 units (player's game state
// at most 4), raising the token scene; leaving past 140 allows it again.
void update_token(int32_t x, int32_t y, int32_t z);
// The token model at its place while active.
GfxCommand *draw_token(GfxCommand *p, GfxFrame *frame);
// Level end: the bits into the player's record.
void store_tokens();
// Whether the level has a token: its row, or TOKEN_COUNT when none.
int32_t find_token(int32_t level);
// The bit of the level's token (0 when it has none).
int32_t is_token_collected(int32_t level);
// Six minus the tokens held.
int32_t tokens_missing();
// The token pop-up's lines for level: the group telling where the next
// missing token is (group 6 when none would remain), its count digit, then
// the token picture; into the message window's entries.
void build_token_message(int32_t level);
// The message window's current line := its first highlighted line.
void select_kind_entry();
// Each frame of the token scene: back to play once its window has closed.
void token_scene_step();
