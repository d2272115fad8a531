#include "port/host/gfx_interp.h"

#include "port/host/gfx.h"
#include "port/host/gfx_backend.h"
#include "port/host/gfx_draw.h"
#include "port/host/gfx_geometry.h"
#include "port/host/gfx_gl.h"
#include "port/host/gfx_hud.h"
#include "port/host/gfx_sw.h"
#include "port/host/gfx_wide.h"
#include "port/host/host.h"
#include "port/host/perf.h"
#include "port/host/port.h"
#include "port/host/rdp.h"
#include "port/host/tmem.h"
#include "src/master_switch.h"

#include <cmath>
#include <cstdlib>
#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int SLOTS = 65536;
constexpr int ENTRIES = 16;
constexpr int INITIAL_LOADS = 4096;
constexpr float MOVED_TOO_FAR = 0.0625f;  // of the squared distance from the origin
constexpr float RECT_REACH = 64.0f;       // pixels
constexpr int PERF_ZONE_PASSES = 3;

enum LoadFlag { FLAG_ADDRESS = 0, FLAG_FRAME = 1, FLAG_RECT = 2 };

struct LoadRecord {
    uint64_t key;
    int32_t occurrence, flag, count;
    float entries[ENTRIES][4];
};

struct CountSlot {
    uint64_t key;
    int32_t flag;
    int32_t occurrences;  // loads so far + 1; 0 is an empty slot
};

// The loads of one game frame, found by (key, flag, occurrence).
struct VertexLoadTable {
    std::vector<LoadRecord> loads;
    int32_t load_slot[SLOTS];  // load index + 1
    CountSlot count_slot[SLOTS];
    std::vector<int32_t> used_counts;
};

enum ReplayType {
    ITEM_SNAPSHOT, ITEM_VERTICES, ITEM_VERTEX_CHANGE, ITEM_TRIANGLE, ITEM_FILL_RECT, ITEM_TEX_RECT,
    ITEM_PROJECTION, ITEM_LOAD,
};
// Words of each item, its type word included.
constexpr int item_words[] = {2, 5, 3, 2, 8, 8, 2, 3};

// The draw state a snapshot restores: GfxState from the geometry mode on,
// and segment 2's base.
constexpr size_t SNAPSHOT_FROM = offsetof(GfxState, geometry_mode);
struct Snapshot {
    int32_t gl_state;  // the OpenGL draw state its triangles used, -1 none
    uint64_t segment2;
    uint8_t state[sizeof(GfxState) - SNAPSHOT_FROM];
};

// What the main pass drew, for the in-between passes (one task).
struct ReplayRecord {
    int on;       // recording
    int usable;
    int read;     // PORT_INTERP_REPLAY read
    int enabled;
    uint32_t generation;  // draw-state and TMEM generations of the last snapshot
    int32_t tmem_generation;
    std::vector<uint64_t> items;
    std::vector<Snapshot> snapshots;
    std::vector<GfxVertex> vertices;
    std::vector<std::array<float, 16>> matrices;
    std::vector<TmemLoad> loads;
    size_t last_item;  // where the last primitive's item starts
};

struct Stats {
    uint64_t passes, loads, vertices, blended, unmatched, far_vertices;
    uint64_t replayed, full;
    uint64_t rects, rects_moved, rects_far;
};

struct GfxInterp {
    int settings_read;
    int max_passes;
    // The game frame being drawn.
    int passes = -1;   // -1 until chosen
    int last_passes;
    int length = 2;    // expected retraces
    int failed;
    // The task.
    int on;            // passes run for this task
    uint64_t list;
    int pass = -1;     // -1 in the main pass
    float t;
    size_t order_counter;
    std::vector<int32_t> order;
    GfxMachine start, after;
    uint64_t start_projection, after_projection;
    uint32_t start_noise, after_noise;
    std::unique_ptr<VertexLoadTable> tables[2];
    int current;
    int full;          // the current table took its last load
    Stats stats;
    ReplayRecord record;
    GfxInterpPresenter shown;
};
GfxInterp interp;

uint32_t hash16(uint64_t key, uint32_t salt)
{
    uint32_t h = ((uint32_t)(key >> 32) ^ (uint32_t)key) * 0x9E3779B1u;
    uint32_t g = h ^ salt;
    return (g ^ (g >> 15)) & (SLOTS - 1);
}

uint32_t count_hash(uint64_t key) { return hash16(key, 0x3BE3754Cu); }
uint32_t load_hash(uint64_t key, int32_t occurrence)
{
    return hash16(key, (uint32_t)occurrence * 0x85EBCA77u + 0xC1CF3FC3u);
}

VertexLoadTable &table(int which)
{
    std::unique_ptr<VertexLoadTable> &t = interp.tables[which];
    if (!t) {
        t.reset(new VertexLoadTable());
        std::memset(t->load_slot, 0, sizeof t->load_slot);
        std::memset(t->count_slot, 0, sizeof t->count_slot);
        t->loads.reserve(INITIAL_LOADS);
    }
    return *t;
}

// The load of (key, flag, occurrence) in a table, or null.
const LoadRecord *table_find(const VertexLoadTable &t, uint64_t key, int32_t flag, int32_t occurrence)
{
    for (uint32_t slot = load_hash(key, occurrence);; slot = (slot + 1) & (SLOTS - 1)) {
        int32_t index = t.load_slot[slot];
        if (!index)
            return nullptr;
        const LoadRecord &r = t.loads[(size_t)index - 1];
        if (r.key == key && r.flag == flag && r.occurrence == occurrence)
            return &r;
    }
}

// Adds a load to the current table; its index, or -1 when the table is full.
int32_t table_add(uint64_t key, int32_t flag, const float (*entries)[4], int count)
{
    VertexLoadTable &t = table(interp.current);
    if (t.loads.size() >= (size_t)GFX_INTERP_MAX_LOADS)
        return -1;
    uint32_t slot = count_hash(key);
    while (t.count_slot[slot].occurrences && (t.count_slot[slot].key != key || t.count_slot[slot].flag != flag))
        slot = (slot + 1) & (SLOTS - 1);
    CountSlot &c = t.count_slot[slot];
    if (!c.occurrences) {
        c = {key, flag, 1};
        t.used_counts.push_back((int32_t)slot);
    }
    LoadRecord r;
    r.key = key;
    r.flag = flag;
    r.occurrence = c.occurrences - 1;
    r.count = count;
    std::memcpy(r.entries, entries, sizeof(float) * 4 * (size_t)count);
    c.occurrences++;
    if (t.loads.size() == t.loads.capacity())
        t.loads.reserve(t.loads.capacity() * 2);
    t.loads.push_back(r);
    int32_t index = (int32_t)t.loads.size();
    uint32_t s = load_hash(key, r.occurrence);
    while (t.load_slot[s])
        s = (s + 1) & (SLOTS - 1);
    t.load_slot[s] = index;
    return index - 1;
}

// Empties a table slot by slot: each load's and each count's slot is found
// again, so the 65536 slots need not be cleared whole.
void table_empty(VertexLoadTable &t)
{
    for (const LoadRecord &r : t.loads) {
        for (uint32_t slot = load_hash(r.key, r.occurrence);; slot = (slot + 1) & (SLOTS - 1)) {
            int32_t index = t.load_slot[slot];
            if (index && &t.loads[(size_t)index - 1] == &r) {
                t.load_slot[slot] = 0;
                break;
            }
        }
    }
    for (int32_t slot : t.used_counts)
        t.count_slot[slot] = {};
    t.loads.clear();
    t.used_counts.clear();
}

// The previous frame's match of the current pass's next order entry, or null
// with the order entry counted as without a match. `used_up` reports an
// exhausted order list (nothing changes then).
const LoadRecord *next_match(uint64_t key, int32_t flag, bool *used_up)
{
    *used_up = interp.order_counter >= interp.order.size();
    if (*used_up)
        return nullptr;
    int32_t entry = interp.order[interp.order_counter++];
    if (entry < 0)
        return nullptr;
    const LoadRecord &own = table(interp.current).loads[(size_t)entry];
    if (own.key != key || own.flag != flag)
        return nullptr;
    return table_find(table(interp.current ^ 1), key, flag, own.occurrence);
}

void key_of(uint64_t address, uint64_t *key, int32_t *flag)
{
    uint64_t frame = gfx_machine.state.segments[2];
    if (frame && address >= frame && address < frame + GFX_FRAME_AREA_BYTES) {
        *key = (address - frame) | 0x2000000;
        *flag = FLAG_FRAME;
    } else {
        *key = address;
        *flag = FLAG_ADDRESS;
    }
}

uint32_t rect_hash(const uint32_t *values, int count, uint32_t top)
{
    uint32_t h = (values[0] ^ 0x811C9DC5u) * 16777619u;
    for (int i = 1; i < count; i++)
        h = ((h >> 13) ^ h ^ values[i]) * 16777619u;
    return ((h & 0xFFFFFFFu) ^ (h >> 13)) | top;
}

uint32_t color_word(const uint8_t c[4]) { return (uint32_t)c[0] << 24 | c[1] << 16 | c[2] << 8 | c[3]; }

void read_settings()
{
    if (interp.settings_read)
        return;
    interp.settings_read = 1;
    const char *v = getenv("PORT_INTERP_MAX");
    if (v) {
        int n = atoi(v);
        interp.max_passes = n < 2 ? 1 : n > GFX_INTERP_MAX_PASSES ? GFX_INTERP_MAX_PASSES : n;
    } else {
        interp.max_passes = gfx_backend()->opengl ? GFX_INTERP_MAX_PASSES : 3;
    }
}

void choose_passes()
{
    if (!mode_allows_interpolation() || host_interp_limit() <= 0) {
        interp.passes = 0;
        return;
    }
    const int32_t *l = interp.shown.lengths;
    int f = l[0] < l[1] ? l[0] : l[1];
    f = f < 3 ? 2 : f > 4 ? 4 : f;
    int passes = gfx_interp_passes_for(f, port_settings.display_hz, interp.max_passes);
    int limit = host_interp_limit();
    interp.passes = passes < limit ? passes : limit;
    interp.last_passes = interp.passes;
    interp.length = f;
}

// ---- Replay record ----

void record_item(std::initializer_list<uint64_t> words)
{
    ReplayRecord &r = interp.record;
    r.last_item = r.items.size();
    r.items.insert(r.items.end(), words);
}

// A snapshot item before a recorded item when the draw state moved since the last.
void record_snapshot()
{
    ReplayRecord &r = interp.record;
    const GfxState &state = gfx_machine.state;
    if (!r.snapshots.empty() && r.generation == gfx.draw_generation && r.tmem_generation == state.tmem_generation)
        return;
    r.generation = gfx.draw_generation;
    r.tmem_generation = state.tmem_generation;
    Snapshot &s = r.snapshots.emplace_back();
    s.gl_state = -1;
    s.segment2 = gfx_machine.state.segments[2];
    std::memcpy(s.state, (const uint8_t *)&gfx_machine.state + SNAPSHOT_FROM, sizeof s.state);
    record_item({ITEM_SNAPSHOT, r.snapshots.size() - 1});
}

void record_begin()
{
    ReplayRecord &r = interp.record;
    if (!r.read) {
        r.read = 1;
        const char *v = getenv("PORT_INTERP_REPLAY");
        r.enabled = !v || atoi(v) != 0;
    }
    r.on = r.enabled && gfx_backend()->opengl;
    r.usable = 0;
    r.items.clear();
    r.snapshots.clear();
    r.vertices.clear();
    r.matrices.clear();
    r.loads.clear();
    if (r.on)
        gfx_gl_reset_record();
}

// Draws the main pass's record again, item by item.
void replay()
{
    const ReplayRecord &r = interp.record;
    GfxState &s = gfx_machine.state;
    const uint64_t *w = r.items.data();
    int snapshot_state = -1;
    for (size_t i = 0; i < r.items.size(); i += (size_t)item_words[w[i]]) {
        const uint64_t *item = &w[i];
        switch ((ReplayType)item[0]) {
        case ITEM_SNAPSHOT: {
            const Snapshot &snap = r.snapshots[item[1]];
            std::memcpy((uint8_t *)&s + SNAPSHOT_FROM, snap.state, sizeof snap.state);
            s.segments[2] = snap.segment2;
            gfx.draw_generation++;
            snapshot_state = snap.gl_state;
            gfx_gl_replay_state(snapshot_state);
            break;
        }
        case ITEM_VERTICES: {
            int first = (int)(item[2] & 0xFF), count = (int)(item[2] >> 8);
            std::memcpy(&s.vertices[first], &r.vertices[item[3]], sizeof(GfxVertex) * (size_t)count);
            std::memcpy(s.combined, r.matrices[item[4]].data(), sizeof s.combined);
            gfx_vertex_load_finish(item[1], first, count);
            break;
        }
        case ITEM_VERTEX_CHANGE:
            gfx_set_vertex_word((uint32_t)item[1], (uint32_t)item[2]);
            break;
        case ITEM_TRIANGLE:
            gfx_draw_triangle((int)(item[1] & 0xFF), (int)(item[1] >> 8 & 0xFF), (int)(item[1] >> 16 & 0xFF),
                              (int)(item[1] >> 24 & 0xFF));
            break;
        case ITEM_FILL_RECT:
            gfx_gl_replay_state((int32_t)(uint32_t)item[6]);
            gfx_cmd_fill_rect((uint32_t)item[1], (uint32_t)item[2]);
            gfx_gl_replay_state(snapshot_state);
            break;
        case ITEM_TEX_RECT:
            gfx_gl_replay_state((int32_t)(uint32_t)item[6]);
            gfx_cmd_tex_rect((uint32_t)item[1], (uint32_t)item[2], (uint32_t)item[3], (uint32_t)item[4],
                             (int)item[5]);
            gfx_gl_replay_state(snapshot_state);
            break;
        case ITEM_PROJECTION:
            gfx.projection_source = item[1];
            break;
        case ITEM_LOAD:
            tmem_queue_load(&r.loads[item[1]]);
            break;
        }
    }
    gfx_gl_replay_state(-1);
}

void save_machine(GfxMachine *m, uint64_t *projection, uint32_t *noise)
{
    std::memcpy(m, &gfx_machine, sizeof gfx_machine);
    *projection = gfx.projection_source;
    *noise = gfx_sw_noise();
}

void restore_machine(const GfxMachine &m, uint64_t projection, uint32_t noise)
{
    std::memcpy(&gfx_machine, &m, sizeof gfx_machine);
    gfx.projection_source = projection;
    gfx_sw_set_noise(noise);
}

}  // namespace

void gfx_interp_reset()
{
    interp.tables[0].reset();
    interp.tables[1].reset();
    interp.order.clear();
    interp.settings_read = 0;
    interp.max_passes = 0;
    interp.passes = -1;
    interp.last_passes = 0;
    interp.length = 2;
    interp.failed = 0;
    interp.on = 0;
    interp.pass = -1;
    interp.t = 0.0f;
    interp.order_counter = 0;
    interp.current = 0;
    interp.full = 0;
    interp.stats = {};
    interp.record.on = interp.record.read = interp.record.usable = 0;
    interp.shown = {};
}

int gfx_interp_passes_for(int f, int display_hz, int max)
{
    int rate = display_hz > 60 ? display_hz : 60;
    int h = (int)std::lround((double)rate * f / 60.0);
    if (h < 2)
        return 1;
    return h - 1 < max ? h - 1 : max;
}

void gfx_interp_task_begin(uint64_t list, int normal)
{
    interp.on = 0;
    interp.pass = -1;
    if (port_settings.interpolate != 1 || !normal)
        return;
    read_settings();
    table(0);
    table(1);
    if (interp.passes < 0)
        choose_passes();
    if (interp.passes <= 0)
        return;
    interp.on = 1;
    interp.list = list;
    interp.order.clear();
    record_begin();
    save_machine(&interp.start, &interp.start_projection, &interp.start_noise);
}

void gfx_interp_run_passes()
{
    if (!interp.on)
        return;
    ReplayRecord &record = interp.record;
    record.usable = record.on && !record.items.empty();
    record.on = 0;
    save_machine(&interp.after, &interp.after_projection, &interp.after_noise);
    double covered = gfx.covered;
    uint64_t triangles = gfx.triangles, rastered = gfx.rastered;
    uint64_t tested = gfx.pixels_tested, inside = gfx.pixels_inside;
    const GfxBackend *be = gfx_backend();
    perf_enter(PERF_ZONE_PASSES);
    for (int i = 0; i < interp.passes; i++) {
        restore_machine(interp.start, interp.start_projection, interp.start_noise);
        tmem_queue_clear();
        gfx.in_between = 1;
        gfx.pass = i;
        interp.pass = i;
        interp.t = (float)(i + 1) / (float)(interp.passes + 1);
        interp.order_counter = 0;
        gfx_hud_pass_begin();
        gfx_wide_select_target();
        if (be->opengl) {
            tmem_set_deferred(true);
            gfx_gl_pass_begin(i);
            gfx_gl_task_begin();
        }
        if (record.usable) {
            gfx.margins_hold_content = 0;
            replay();
            interp.stats.replayed++;
        } else {
            gfx_run_list(interp.list, 0);
            interp.stats.full++;
        }
        interp.stats.passes++;
        if (be->opengl) {
            gfx_gl_pass_end();
            gfx_gl_pass_begin(-1);
        }
    }
    perf_leave();
    tmem_set_deferred(false);
    tmem_queue_clear();
    gfx.in_between = 0;
    gfx.pass = 0;
    interp.pass = -1;
    restore_machine(interp.after, interp.after_projection, interp.after_noise);
    gfx_wide_select_target();
    gfx.covered = covered;
    gfx.triangles = triangles;
    gfx.rastered = rastered;
    gfx.pixels_tested = tested;
    gfx.pixels_inside = inside;
}

int gfx_interp_pass_count(void) { return interp.passes >= 0 ? interp.passes : interp.last_passes; }

float gfx_interp_fraction(void) { return interp.t; }

void gfx_interp_vertex_load(uint64_t address, int first, int count)
{
    if (!interp.on)
        return;
    uint64_t key;
    int32_t flag;
    key_of(address, &key, &flag);
    GfxVertex *v = &gfx_machine.state.vertices[first];
    if (interp.pass < 0) {
        float entries[ENTRIES][4];
        for (int k = 0; k < count; k++) {
            entries[k][0] = v[k].x;
            entries[k][1] = v[k].y;
            entries[k][2] = v[k].z;
            entries[k][3] = v[k].w;
        }
        interp.order.push_back(table_add(key, flag, entries, count));
        ReplayRecord &r = interp.record;
        if (r.on) {
            record_snapshot();
            r.vertices.insert(r.vertices.end(), v, v + count);
            std::array<float, 16> &m = r.matrices.emplace_back();
            std::memcpy(m.data(), gfx_machine.state.combined, sizeof gfx_machine.state.combined);
            record_item({ITEM_VERTICES, address, (uint64_t)first | (uint64_t)count << 8,
                         r.vertices.size() - (size_t)count, r.matrices.size() - 1});
        }
        return;
    }
    bool used_up;
    const LoadRecord *prev = next_match(key, flag, &used_up);
    if (used_up)
        return;
    Stats &st = interp.stats;
    st.loads++;
    st.vertices += (uint64_t)count;
    if (!prev || prev->count < count) {
        st.unmatched++;
        return;
    }
    for (int k = 0; k < count; k++) {
        const float c[4] = {v[k].x, v[k].y, v[k].z, v[k].w};
        const float *p = prev->entries[k];
        float d = 0.0f, cc = 0.0f, pp = 0.0f;
        for (int i = 0; i < 4; i++) {
            d += (c[i] - p[i]) * (c[i] - p[i]);
            cc += c[i] * c[i];
            pp += p[i] * p[i];
        }
        if (d > (cc > pp ? cc : pp) * MOVED_TOO_FAR) {
            st.far_vertices += (uint64_t)count;
            return;
        }
    }
    float t = interp.t;
    for (int k = 0; k < count; k++) {
        const float *p = prev->entries[k];
        float *c = &v[k].x;
        for (int i = 0; i < 4; i++)
            c[i] = p[i] + (c[i] - p[i]) * t;
    }
    st.blended++;
}

uint64_t gfx_interp_tex_rect_key(uint32_t w0, uint32_t w1, uint32_t w1_st, uint32_t w1_steps, int flipped)
{
    const GfxState &s = gfx_machine.state;
    const TileDescriptor &tile = s.tiles[(w1 >> 24) & 7];
    const uint32_t values[6] = {
        (uint32_t)(s.texture_image >> 32) ^ (uint32_t)s.texture_image,
        (uint32_t)tile.tmem | (uint32_t)tile.fmt << 9 | (uint32_t)tile.siz << 12 | (uint32_t)tile.palette << 14 |
            (uint32_t)(flipped != 0) << 18,
        w1_st,
        w1_steps,
        ((w0 >> 12) & 0xFFF) - ((w1 >> 12) & 0xFFF),
        (w0 & 0xFFF) - (w1 & 0xFFF),
    };
    return rect_hash(values, 6, 0x10000000u);
}

uint64_t gfx_interp_fill_rect_key(void)
{
    const GfxState &s = gfx_machine.state;
    const uint32_t values[7] = {
        (uint32_t)rdp_cycle_type(), s.fill_color, color_word(s.prim_color), color_word(s.env_color),
        s.combine_high, s.combine_low, s.othermode_l,
    };
    return rect_hash(values, 7, 0x30000000u);
}

void gfx_interp_rect(uint64_t key, float rect[4])
{
    if (!interp.on)
        return;
    if (interp.pass < 0) {
        const float entry[1][4] = {{rect[0], rect[1], rect[2], rect[3]}};
        interp.order.push_back(table_add(key, FLAG_RECT, entry, 1));
        return;
    }
    bool used_up;
    const LoadRecord *prev = next_match(key, FLAG_RECT, &used_up);
    if (used_up)
        return;
    Stats &st = interp.stats;
    st.rects++;
    if (!prev)
        return;
    const float *p = prev->entries[0];
    bool moved = false;
    for (int i = 0; i < 4; i++) {
        if (std::fabs(rect[i] - p[i]) > RECT_REACH) {
            st.rects_far++;
            return;
        }
        moved = moved || rect[i] != p[i];
    }
    for (int i = 0; i < 4; i++)
        rect[i] = p[i] + (rect[i] - p[i]) * interp.t;
    if (moved)
        st.rects_moved++;
}

void gfx_interp_record_triangle(int a, int b, int c, int flag)
{
    if (!interp.record.on)
        return;
    record_snapshot();
    record_item({ITEM_TRIANGLE, (uint64_t)(a | b << 8 | c << 16 | flag << 24)});
}

void gfx_record_rect(int type, uint32_t w0, uint32_t w1, uint32_t w1_st, uint32_t w1_steps, int flipped)
{
    if (!interp.record.on)
        return;
    record_snapshot();
    uint64_t none = 0xFFFFFFFFu;
    record_item({type == 4 ? (uint64_t)ITEM_FILL_RECT : (uint64_t)ITEM_TEX_RECT, w0, w1, w1_st, w1_steps,
                 (uint64_t)flipped, none, none});
}

void gfx_interp_record_vertex_change(uint32_t offset, uint32_t value)
{
    if (!interp.record.on)
        return;
    record_snapshot();
    record_item({ITEM_VERTEX_CHANGE, offset, value});
}

void gfx_interp_record_load(const TmemLoad *load)
{
    ReplayRecord &r = interp.record;
    if (!r.on)
        return;
    r.loads.push_back(*load);
    record_item({ITEM_LOAD, r.loads.size() - 1});
}

void gfx_interp_record_projection(uint64_t address)
{
    if (!interp.record.on)
        return;
    record_snapshot();
    record_item({ITEM_PROJECTION, address});
}

bool gfx_interp_recording(void) { return interp.record.on; }

void gfx_interp_note_gl_state(int index)
{
    ReplayRecord &r = interp.record;
    if (r.items.empty())
        return;
    uint64_t *item = &r.items[r.last_item];
    if (item[0] == ITEM_FILL_RECT || item[0] == ITEM_TEX_RECT)
        item[6] = (uint32_t)index;
    else if (!r.snapshots.empty() && r.snapshots.back().gl_state < 0)
        r.snapshots.back().gl_state = index;
}

void gfx_interp_print_stats(void)
{
    if (port_settings.interpolate != 1)
        return;
    const Stats &s = interp.stats;
    const GfxInterpPresenter &p = interp.shown;
    port_log("interpolate: %llu in-between passes for %llu frames; of %llu vertex loads, %llu blended with the "
             "previous frame's, %llu without a match there, %llu vertices (of %llu) in loads that moved too far\n",
             (unsigned long long)s.passes, (unsigned long long)p.frames, (unsigned long long)s.loads,
             (unsigned long long)s.blended, (unsigned long long)s.unmatched, (unsigned long long)s.far_vertices,
             (unsigned long long)s.vertices);
    port_log("interpolate: %llu in-between passes replayed from the first pass's record, %llu run in full%s\n",
             (unsigned long long)s.replayed, (unsigned long long)s.full, "");
    port_log("interpolate: %llu rectangles in in-between passes, %llu moved, %llu moved too far\n",
             (unsigned long long)s.rects, (unsigned long long)s.rects_moved, (unsigned long long)s.rects_far);
    port_log("interpolate: %llu frames held longer than expected, %llu shorter; frames by in-between pictures:",
             (unsigned long long)p.held_longer, (unsigned long long)p.held_shorter);
    for (int i = 1; i <= GFX_INTERP_MAX_PASSES; i++)
        port_log(" %d:%llu", i, (unsigned long long)p.histogram[i]);
    port_log("\ninterpolate: %llu retraces (%llu new pictures, %llu in-between), %llu presents between retraces "
             "(%llu in-between)\n",
             (unsigned long long)p.retraces, (unsigned long long)p.new_addresses,
             (unsigned long long)p.retrace_pictures, (unsigned long long)p.between,
             (unsigned long long)p.between_pictures);
}

// ---- Presenter ---------------------------------------------------------------

void gfx_interp_frame_shown(uint64_t address)
{
    if (port_settings.interpolate != 1 || !interp.tables[0])
        return;
    GfxInterpPresenter &p = interp.shown;
    uint32_t mask = gfx_backend()->opengl ? gfx_gl_take_pass_mask(address) : gfx_wide_take_pass_mask(address);
    int64_t length = (int64_t)(p.retrace - p.start);
    if (p.pictures > 0) {
        if (length > p.expected)
            p.held_longer++;
        else if (length < p.expected)
            p.held_shorter++;
    }
    if (p.address) {
        p.lengths[0] = p.lengths[1];
        p.lengths[1] = (int32_t)length;
    }
    int passes = interp.passes;
    uint32_t want = passes > 0 ? (1u << passes) - 1 : 0;
    bool accepted = passes > 0 && !interp.failed && (mask & want) == want;
    p.start = p.retrace;
    p.pictures = accepted ? passes : 0;
    p.expected = interp.length;
    p.address = address;
    if (accepted) {
        p.frames++;
        p.histogram[passes]++;
    }
    interp.failed = 0;
    interp.passes = -1;
    interp.current ^= 1;
    table_empty(table(interp.current));
}

namespace {

// The picture `t` retraces after the shown frame appeared: in-between
// picture k while k is below the frame's count, else -1 (the game's own),
// and -1 for another address or before the frame's first retrace.
int picture_at(uint64_t address, double t)
{
    const GfxInterpPresenter &p = interp.shown;
    if (port_settings.interpolate != 1 || t < 0.0 || address != p.address || p.pictures <= 0 || p.expected <= 0)
        return -1;
    int64_t k = (int64_t)std::floor(t * (p.pictures + 1) / p.expected + 0.000001);
    return k < p.pictures ? (int)k : -1;
}

}  // namespace

int gfx_interp_image_for_retrace(uint64_t address)
{
    GfxInterpPresenter &p = interp.shown;
    uint64_t n = p.retrace++;
    int result = picture_at(address, (double)(int64_t)(n - p.start));
    p.retraces++;
    if (address != p.last_address)
        p.new_addresses++;
    p.last_address = address;
    if (result >= 0)
        p.retrace_pictures++;
    return result;
}

int gfx_interp_image_for_time(uint64_t address, double fraction)
{
    GfxInterpPresenter &p = interp.shown;
    int result = picture_at(address, fraction + (double)(int64_t)(p.retrace - 1 - p.start));
    p.between++;
    if (result >= 0)
        p.between_pictures++;
    return result;
}

const GfxInterpPresenter &gfx_interp_presenter(void) { return interp.shown; }

void gfx_interp_set_frame(int passes, int length, int failed)
{
    table(0);
    table(1);
    interp.passes = passes;
    interp.length = length;
    interp.failed = failed;
}
