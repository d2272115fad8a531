// Model icons in the display list: the interpreter's side. Textured quads
// and texture rectangles that show a noted picture are drawn as the model's
// list instead, run inside the task with the task's state kept around it.
#pragma once

#include <cstdint>

// Start-up: the lookup cache, the quad's box and the watched pictures cleared.
void gfx_model_icon_reset();
// Task start: in game mode 0x4000 with model icons on, notes the world map's
// three chopper picture addresses; otherwise clears them.
void gfx_model_icon_task_begin();
// A textured triangle of slots a, b, c: true when it is taken (a noted
// picture or the chopper's; the triangle is then not drawn).
bool gfx_model_icon_triangle(int a, int b, int c);
// A texture rectangle from its first command's words: true when taken.
bool gfx_model_icon_tex_rect(uint32_t w0, uint32_t w1);
// Draws noted picture `index` into the screen box (x0, y0, x1, y1).
void gfx_model_icon_draw(int index, const float box[4]);
