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

// Free camera (the level loader's depth patch)
int ui_free_camera_on(void);
