/*
 * Keeps widened copies of the console's 320-column colour images and decides where the software
 * renderer draws. The copies sit in two short lists in `wide`, one for the game's pass and one for
 * the in-between passes, and gfx_wide_select_target publishes the current one with its depth
 * buffer through `gfx_wide`. Pixels enter a copy from the console image when it is made, and
 * gfx_wide_copy_back returns the middle columns of the game pass's copies. All copies share the
 * width set by the margin, so a new margin drops them. Queued drawing must finish before a copy is
 * freed or its pixels are read.
 */
#include "port/host/gfx_wide.h"

#include "port/host/gfx.h"
#include "port/host/gfx_backend.h"
#include "port/host/gfx_sw.h"
#include "port/host/port.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int GAME_WIDTH = 320;
constexpr float ASPECT_4_3 = 1.3333334f;
// Slightly above 4:3, so a window that misses the ratio by a pixel or so still gets no margin:
// 1366 x 1024 is 1.33398 and reads as 4:3.
constexpr float ASPECT_4_3_LIMIT = 1.3343334f;
constexpr float ASPECT_32_9 = 3.5555556f;

// An address beyond the fourth pushes out the oldest entry of its list.
constexpr int WIDE_LIST = 4;
constexpr int WIDE_PASSES = 7;
// One console image takes 153600 bytes; gfx_wide_copy_back uses this to tell whether an address
// falls inside one.
constexpr uint64_t WIDE_IMAGE_BYTES = 320 * 240 * 2;

float main_depth[GFX_WIDE_DEPTH_SIZE];

// The wide copy of a colour image for the game's own pass.
struct WideImage {
    uint64_t address;
    // The row length the copy was made with; readers use this rather than the current margin.
    int width;
    uint16_t *pixels;
};

// The wide copies of a colour image for the in-between passes.
struct WidePassImage {
    uint64_t address;
    // Null until that pass first draws into the image. Each buffer is owned by the entry.
    uint16_t *pixels[WIDE_PASSES];
    uint32_t mask;  // passes that drew into it since it was last shown
};

// Both lists oldest first, and the in-between passes' depth buffers.
struct WideLists {
    WideImage images[WIDE_LIST];
    int image_count;
    WidePassImage pass_images[WIDE_LIST];
    int pass_image_count;
    // Allocated when a pass first needs one and kept across margin changes, because the size is
    // fixed; only gfx_wide_reset frees them.
    float *pass_depth[WIDE_PASSES];
};
WideLists wide;

// Callers use the result unchecked, so a failed allocation goes to port_fatal here. The zero fill
// is what leaves new margins at pixel value 0.
void *wide_alloc(size_t bytes)
{
    void *p = calloc(1, bytes);
    if (!p)
        port_fatal("out of memory");
    return p;
}

int wide_width() { return GAME_WIDTH + 2 * gfx_wide.margin; }

// A zero-filled wide picture with the console image byte-swapped into its
// middle columns.
uint16_t *wide_from_console(uint64_t address)
{
    int w = wide_width();
    uint16_t *pixels = (uint16_t *)wide_alloc((size_t)w * GFX_WIDE_ROWS * sizeof(uint16_t));
    const uint8_t *image = (const uint8_t *)(uintptr_t)address;
    for (int y = 0; y < GFX_WIDE_ROWS; y++) {
        const uint8_t *row = image + (size_t)y * GAME_WIDTH * 2;
        // Starts at game column 0, which lies `margin` pixels into the wide row. The console
        // stores the high byte first, so bytes 0x12, 0x34 become 0x1234.
        uint16_t *out = pixels + (size_t)y * w + gfx_wide.margin;
        for (int x = 0; x < GAME_WIDTH; x++)
            out[x] = (uint16_t)(row[2 * x] << 8 | row[2 * x + 1]);
    }
    return pixels;
}

// Leaves stale pointers beyond the counts, and gfx_wide.target may still point into a freed copy,
// so the caller has to clear or choose the target afterwards.
void wide_free_lists()
{
    for (int i = 0; i < wide.image_count; i++)
        free(wide.images[i].pixels);
    for (int i = 0; i < wide.pass_image_count; i++) {
        for (uint16_t *p : wide.pass_images[i].pixels)
            free(p);
    }
    wide.image_count = 0;
    wide.pass_image_count = 0;
}

WideImage *wide_find(uint64_t address)
{
    for (int i = 0; i < wide.image_count; i++) {
        if (wide.images[i].address == address)
            return &wide.images[i];
    }
    return nullptr;
}

WidePassImage *wide_find_pass(uint64_t address)
{
    for (int i = 0; i < wide.pass_image_count; i++) {
        if (wide.pass_images[i].address == address)
            return &wide.pass_images[i];
    }
    return nullptr;
}

// The game pass's copy of `address`, made from the console image when new.
uint16_t *wide_image(uint64_t address)
{
    WideImage *found = wide_find(address);
    if (found)
        return found->pixels;
    // A full list frees its oldest copy and shifts the other three down, which keeps the order
    // oldest first.
    if (wide.image_count == WIDE_LIST) {
        free(wide.images[0].pixels);
        std::memmove(&wide.images[0], &wide.images[1], sizeof(WideImage) * (WIDE_LIST - 1));
        wide.image_count--;
    }
    WideImage &im = wide.images[wide.image_count++];
    im.address = address;
    im.width = wide_width();
    im.pixels = wide_from_console(address);
    return im.pixels;
}

// An in-between pass's copy of `address`, started from the game pass's copy
// (or the console image) the first time that pass draws into it.
uint16_t *wide_pass_image(uint64_t address, int pass)
{
    WidePassImage *e = wide_find_pass(address);
    if (!e) {
        if (wide.pass_image_count == WIDE_LIST) {
            for (uint16_t *p : wide.pass_images[0].pixels)
                free(p);
            std::memmove(&wide.pass_images[0], &wide.pass_images[1], sizeof(WidePassImage) * (WIDE_LIST - 1));
            wide.pass_image_count--;
        }
        e = &wide.pass_images[wide.pass_image_count++];
        // The slot may still hold pointers from an entry that was shifted or freed; without the
        // clearing they would pass for live buffers below.
        std::memset(e, 0, sizeof *e);
        e->address = address;
    }
    if (!e->pixels[pass]) {
        const WideImage *own = wide_find(address);
        if (own) {
            // The game copy's width equals the current one, since a margin change empties both
            // lists together.
            size_t bytes = (size_t)own->width * GFX_WIDE_ROWS * sizeof(uint16_t);
            e->pixels[pass] = (uint16_t *)wide_alloc(bytes);
            std::memcpy(e->pixels[pass], own->pixels, bytes);
        } else {
            e->pixels[pass] = wide_from_console(address);
        }
    }
    // Marked when the image is chosen as the pass's target, before a pixel is drawn.
    e->mask |= 1u << pass;
    return e->pixels[pass];
}

}  // namespace

GfxWide gfx_wide = {0, nullptr, 0, main_depth, GAME_WIDTH, 0};

void gfx_wide_reset()
{
    // The queue may still write to the buffers freed below.
    gfx_sw_finish();  // the software renderer's queued pixels land first
    wide_free_lists();
    for (float *&d : wide.pass_depth) {
        free(d);
        d = nullptr;
    }
    gfx_wide = {};
    std::memset(main_depth, 0, sizeof main_depth);
    gfx_wide.depth = main_depth;
    gfx_wide.depth_width = GAME_WIDTH;
}

float gfx_wide_aspect(int w, int h)
{
    float aspect = port_settings.aspect;
    // -1 follows the window. A height of 0 or less gives 0, which the next test turns into 4:3
    // without a division by zero.
    if (aspect == -1.0f)
        aspect = h <= 0 ? 0.0f : (float)w / (float)h;
    if (aspect <= ASPECT_4_3_LIMIT)
        return ASPECT_4_3;
    return aspect > ASPECT_32_9 ? ASPECT_32_9 : aspect;
}

int gfx_wide_margin(float aspect)
{
    // Works on a picture 240 rows high. At 32:9 the width is 853.33, so each side gets 266.67,
    // rounded to 267; the row of 854 columns fits the 1280 that the depth buffers allow.
    float m = std::round((aspect * 240.0f - 320.0f) * 0.5f);
    return m > 0.0f ? (int)m : 0;
}

void gfx_wide_set_margin(int margin)
{
    gfx_sw_finish();  // the software renderer's queued pixels land first
    if (margin == gfx_wide.margin)
        return;
    gfx_wide.margin = margin;
    wide_free_lists();
    // The old target pointed into a copy that has just been freed.
    gfx_wide.target = nullptr;
    gfx_wide.target_width = 0;
    gfx_wide_select_target();
}

void gfx_wide_select_target()
{
    gfx_sw_finish();  // the software renderer's queued pixels land first
    const GfxState &s = gfx_machine.state;
    // Only a 320-column image of color_size 2 is widened, and only with a margin.
    bool wideable = s.color_width == GAME_WIDTH && s.color_size == 2 && gfx_wide.margin > 0;
    gfx_wide.target = nullptr;
    gfx_wide.target_width = 0;
    // An in-between pass gets its own depth buffer and its own colour copy, so it leaves the game
    // pass's copy and depth alone. The copy is made even with a margin of 0, when it is simply 320
    // wide.
    if (gfx.in_between && !gfx_backend()->opengl) {
        int pass = gfx.pass;
        if (!wide.pass_depth[pass])
            wide.pass_depth[pass] = (float *)wide_alloc(sizeof(float) * GFX_WIDE_DEPTH_SIZE);
        gfx_wide.depth = wide.pass_depth[pass];
        gfx_wide.depth_width = wide_width();
        gfx_wide.depth_offset = gfx_wide.margin;
        // An image that is also the depth image gets no colour copy; the pass's depth buffer is
        // already in place by then.
        if (s.color_width != GAME_WIDTH || s.color_size != 2 || s.color_image == s.depth_image || !s.color_image)
            return;
        gfx_wide.target = wide_pass_image(s.color_image, pass);
        gfx_wide.target_width = wide_width();
        return;
    }
    gfx_wide.depth = main_depth;
    // Without widening the depth rows follow the console image's own width, and column 0 needs no
    // offset.
    gfx_wide.depth_width = wideable ? wide_width() : s.color_width;
    gfx_wide.depth_offset = wideable ? gfx_wide.margin : 0;
    if (!wideable || gfx_backend()->opengl || s.color_image == s.depth_image || !s.color_image)
        return;
    gfx_wide.target = wide_image(s.color_image);
    gfx_wide.target_width = wide_width();
}

// The pointer still belongs to the list: eviction, a margin change or a reset frees it.
const uint16_t *gfx_wide_find_image(uint64_t address, int *width)
{
    gfx_sw_finish();  // the software renderer's queued pixels land first
    const WideImage *im = wide_find(address);
    *width = im ? im->width : 0;
    return im ? im->pixels : nullptr;
}

const uint16_t *gfx_wide_find_pass_image(uint64_t address, int pass, int *width)
{
    gfx_sw_finish();  // the software renderer's queued pixels land first
    // The range test comes before `pass` indexes the entry's buffers.
    const WidePassImage *e = pass >= 0 && pass < WIDE_PASSES ? wide_find_pass(address) : nullptr;
    const uint16_t *pixels = e ? e->pixels[pass] : nullptr;
    *width = pixels ? wide_width() : 0;
    return pixels;
}

uint32_t gfx_wide_take_pass_mask(uint64_t address)
{
    WidePassImage *e = wide_find_pass(address);
    if (!e)
        return 0;
    // Only the marks are cleared. The pixels stay, and the pass goes on from them when it next
    // draws.
    uint32_t mask = e->mask;
    e->mask = 0;
    return mask;
}

void gfx_wide_copy_back(uint64_t address)
{
    for (int i = 0; i < wide.image_count; i++) {
        const WideImage &im = wide.images[i];
        // Any address inside the image counts, not just its start: base + 153598 matches, base +
        // 153600 does not. The loop goes on after a match because the ranges of two images can
        // overlap.
        if (address < im.address || address >= im.address + WIDE_IMAGE_BYTES)
            continue;
        // Only a wide image's copy waits for the queued pixels: most
        // texture images are not pictures drawn this frame.
        gfx_sw_finish();
        uint8_t *image = (uint8_t *)(uintptr_t)im.address;
        // Recovered from the copy's own width: (854 - 320) / 2 = 267.
        int margin = (im.width - GAME_WIDTH) / 2;
        for (int y = 0; y < GFX_WIDE_ROWS; y++) {
            const uint16_t *row = im.pixels + (size_t)y * im.width + margin;
            uint8_t *out = image + (size_t)y * GAME_WIDTH * 2;
            for (int x = 0; x < GAME_WIDTH; x++) {
                out[2 * x] = (uint8_t)(row[x] >> 8);
                out[2 * x + 1] = (uint8_t)row[x];
            }
        }
    }
}

void gfx_wide_clear_margin(int x0, int y0, int x1, int y1)
{
    gfx_sw_finish();  // the software renderer's queued pixels land first
    if (!gfx_wide.target)
        return;
    // With a margin of 53 the row is 426 wide, so columns -53 to 372 exist and `hi` is 373. x1 and
    // y1 are exclusive, and a range that is empty after clipping writes nothing.
    int lo = -gfx_wide.margin, hi = gfx_wide.target_width - gfx_wide.margin;
    x0 = x0 > lo ? x0 : lo;
    x1 = x1 < hi ? x1 : hi;
    y0 = y0 > 0 ? y0 : 0;
    y1 = y1 < GFX_WIDE_ROWS ? y1 : GFX_WIDE_ROWS;
    for (int y = y0; y < y1; y++) {
        // Points at game column 0, so a negative x reaches back into the left margin.
        uint16_t *row = gfx_wide.target + (size_t)y * gfx_wide.target_width + gfx_wide.margin;
        for (int x = x0; x < x1; x++)
            row[x] = 1;  // opaque black
    }
}
