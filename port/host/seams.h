// Entry points of modules not built yet, each a thin seam named after the
// call that replaces it. Each one goes when its module lands.
#pragma once

#include <cstdint>
#include <cstdio>

// Replay
void replay_load(const char *path);
int replay_active(void);
int replay_retrace_due(void);
int replay_may_retrace(void);
void replay_give_retrace(void);
void replay_summary(void);

// Digest and dumps
void digest_poll(uint32_t read_count);
void dump_write(FILE *file);

// Graphics
void hd_text_start(void);
void hd_text_step(void);
void gfx_interp_print_stats(void);
int gfx_interp_pass_count(void);

// Pack textures (the texture loader reports every decode)
void pack_replace_texture(uint32_t id, uint8_t *buffer, uint32_t length);
void pack_set_texture_slot(uint32_t slot, uint32_t id);
void pack_replace_slot(uint32_t slot, uint8_t *buffer, uint32_t length);

// Free camera (the level loader's depth patch and the chase camera's calls)
int32_t ui_take_yaw(void);
float ui_camera_pitch(int32_t which, float distance, float height);
int ui_free_camera_on(void);
