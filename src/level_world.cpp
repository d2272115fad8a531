#include "src/level_world.h"

#include "port/host/overlay.h"
#include "src/load.h"

int32_t levelStartPosition[3];
int32_t levelLayerMode;

void setup_level(uint8_t *header, uint8_t *save)
{
    (void)save;
    levelLayerMode = level_layer_mode(header);
    frontEndPresent = 0;
}

void load_texture_directory() {}

void set_object254_start(int32_t level)
{
    (void)level;
}

void set_level_ramp(int32_t level)
{
    (void)level;
}

void set_level_field_of_view(int32_t level)
{
    (void)level;
}

void aim_object254_at_carrier() {}

int32_t set_start_view()
{
    return 0;
}
