#include "src/audio.h"

void init_audio() {}

uint8_t tune_for_game_mode(uint64_t mode)
{
    (void)mode;
    return 0;
}

void play_tune(uint8_t tune)
{
    (void)tune;
}

void play_level_second_tune() {}

void pop_tune_silent() {}

void push_tune(int32_t tune)
{
    (void)tune;
}

void set_mode_category_volumes(uint64_t mode)
{
    (void)mode;
}

void set_category_volume(int32_t category, int32_t volume)
{
    (void)category;
    (void)volume;
}

void stop_all_sounds() {}

int32_t audio_player_state(int32_t player)
{
    (void)player;
    return 0;
}
