// Thin stand-ins for entry points that later modules provide. Each carries
// the name of the call that replaces it and is deleted when that call lands.
#include "port/host/seams.h"

#include "port/host/port.h"

#include <cerrno>
#include <cstring>

// Seam: replaced by replay_load.
void replay_load(const char *path)
{
    (void)path;
}

// Seam: replaced by replay_active.
int replay_active(void)
{
    return 0;
}

// Seam: replaced by replay_retrace_due.
int replay_retrace_due(void)
{
    return 0;
}

// Seam: replaced by replay_may_retrace.
int replay_may_retrace(void)
{
    return 1;
}

// Seam: replaced by replay_give_retrace.
void replay_give_retrace(void) {}

// Seam: replaced by replay_summary.
void replay_summary(void) {}

// Seam: replaced by digest_poll.
void digest_poll(uint32_t read_count)
{
    (void)read_count;
}

// Seam: replaced by dump_write.
void dump_write(FILE *file)
{
    (void)file;
}

// Seam: replaced by hd_text_start.
void hd_text_start(void) {}

// Seam: replaced by hd_text_step.
void hd_text_step(void) {}

// Seam: replaced by gfx_interp_print_stats.
void gfx_interp_print_stats(void) {}

// Seam: replaced by gfx_interp_pass_count.
int gfx_interp_pass_count(void)
{
    return 0;
}

// Seam: replaced by the host UI's ui_free_camera_on; the free-camera
// setting as start-up settled it.
int ui_free_camera_on(void)
{
    return port_settings.free_camera > 0;
}
