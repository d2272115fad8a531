// Entry points of modules not built yet, each a thin seam named after the
// call that replaces it. Each one goes when its module lands.
#pragma once

#include <cstdint>
#include <cstdio>

// Graphics
void hd_text_start(void);
void hd_text_step(void);

// Text queue: its two vertex areas (host addresses, 0 when none; each glyph
// four 16-byte vertices) and its glyph capacity. None until the queue lands;
// test tools set them with text_queue_vertex_areas_set.
struct TextQueueAreas {
    uint64_t area[2];
    int capacity;
};
TextQueueAreas text_queue_vertex_areas(void);
void text_queue_vertex_areas_set(const TextQueueAreas &areas);
