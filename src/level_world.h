// The level world as the framework meets it: the level's set-up from its
// header and the texture directory. Until the level world is built the
// set-up only marks the front end as unloaded.
#pragma once

#include <cstdint>

// Sets up the level from its header; the save may be null. Clears
// frontEndPresent, so the next front-end mode loads the front end again.
void setup_level(uint8_t *header, uint8_t *save);

// Loads the ROM texture directory into the pool once per mode.
void load_texture_directory();

// The level set-ups initlevel and mode 11 call.
void set_object254_start(int32_t level);
void set_level_ramp(int32_t level);
void set_level_field_of_view(int32_t level);
void aim_object254_at_carrier();
// The start view's distance for the spawn point.
int32_t set_start_view();

// The level header's layer mode, as the set-up read it.
extern int32_t levelLayerMode;

// The three positions the set-up fills for the chase camera's followed
// point.
extern int32_t levelStartPosition[3];
