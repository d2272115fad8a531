// The game's modes: each is one bit of game_mode, loop_done and the mode
// after next. Named once here for the master switch, the level frame, the
// host's controller read and their tests; the names say what the mode shows.
#pragma once

#include <cstdint>

constexpr uint64_t MODE_INTRO = 0x1;
constexpr uint64_t MODE_ATTRACT_DEMO = 0x2;
constexpr uint64_t MODE_PLAY = 0x4;
constexpr uint64_t MODE_LEVEL_DONE = 0x8;
constexpr uint64_t MODE_TITLE = 0x10;
constexpr uint64_t MODE_REPLAY = 0x40;
constexpr uint64_t MODE_RESULTS = 0x80;
constexpr uint64_t MODE_MAP_VIEW = 0x100;
constexpr uint64_t MODE_OUTCOME = 0x200;
constexpr uint64_t MODE_REPLAY_END = 0x400;
constexpr uint64_t MODE_LEVEL_ENTRY = 0x800;
constexpr uint64_t MODE_INTRO_C = 0x1000;
constexpr uint64_t MODE_LEVEL_START = 0x2000;
constexpr uint64_t MODE_WORLD_MAP = 0x4000;
constexpr uint64_t MODE_NAME_ENTRY = 0x40000;
constexpr uint64_t MODE_KIND_TIMED = 0x4000000;
constexpr uint64_t MODE_LEVEL_END = 0x8000000;
constexpr uint64_t MODE_PAK_SEARCH = 0x10000000;
constexpr uint64_t MODE_VEHICLE_SELECT = 0x20000000;
constexpr uint64_t MODE_PROMOTION = 0x40000000;
constexpr uint64_t MODE_BEST_TIMES = 0x40000000000ull;
constexpr uint64_t MODE_BOOT_PAK_SEARCH = 0x80000000000ull;
constexpr uint64_t MODE_CUT_SCENE = 0x100000000000ull;
constexpr uint64_t MODE_SEQUENCE_LEAVE = 0x400000000000ull;
constexpr uint64_t MODE_STORY = 0x1000000000000ull;
constexpr uint64_t MODE_PAK_START = 0x20000000000000ull;
constexpr uint64_t MODE_ERASE = 0x40000000000000ull;
constexpr uint64_t MODE_BEST_TIMES_RETURN = 0x200000000000000ull;
constexpr uint64_t MODE_ATTRACT_RESET = 0x400000000000000ull;
constexpr uint64_t MODE_NO_CONTROLLER = 0x800000000000000ull;
constexpr uint64_t MODE_BROWSER = 0x2000000000000000ull;
// The level's opening views.
constexpr uint64_t MODE_INTROS = MODE_INTRO | MODE_LEVEL_ENTRY | MODE_INTRO_C;
