// Level 8's HUD, a frame at a time, the camera turning 3 degrees a frame:
// the objectives (their state as a level start leaves it, no pictures
// loaded: no ROM here), the controller panel, the target brackets around a
// building, the radar and 85 beacons (their quads rebuilt for each new
// heading).
#include "src/beacons.h"

#include "port/host/pool.h"
#include "port/sdk/gu.h"
#include "src/buildings.h"
#include "src/chase_camera.h"
#include "src/hud_panel.h"
#include "src/level_draw.h"
#include "src/level_features.h"
#include "src/level_frame.h"
#include "src/level_world.h"
#include "src/master_switch.h"
#include "src/objectives.h"
#include "src/radar.h"
#include "src/target_markers.h"
#include "tests/support/building_fixture.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

static void BM_Level8Hud(benchmark::State &state)
{
    using namespace building_fixture;
    reset_level();
    levelno = 8;
    levelKind = 16;
    game_mode = 0x4;
    hudAlpha = 255;
    levelState.objectGrid = LevelGrid{4, 4, 1024 * 32, 1024 * 32};
    // 85 beacons up x 2048 from z 1100, 20 apart; every cell visible.
    std::vector<uint8_t> placements;
    for (int i = 0; i < 85; i++) {
        const int16_t at[3] = {2048, 0, static_cast<int16_t>(1100 + 20 * i)};
        const uint8_t *bytes = reinterpret_cast<const uint8_t *>(at);
        placements.insert(placements.end(), bytes, bytes + sizeof at);
    }
    init_beacons(placements.data(), placements.data() + placements.size());
    for (int i = 0; i < 16; i++)
        levelDraw.sorted[i] = static_cast<int16_t>(i);
    levelDraw.sorted[16] = -1;
    // Model 10's place as a target; the player 800 units before it.
    ModelDesc s;
    Image image = make_model(s);
    place(image.model, 10, 2400, 0, 1800, 1);
    chaseCamera.followed[0] = 2048 * 32;
    chaseCamera.followed[2] = 1000 * 32;
    static uint8_t panelPicture[HUD_PANEL_BYTES];
    hudPanel.images[0] = panelPicture;
    hudPanel.images[1] = panelPicture + HUD_PANEL_KNOB_AT;
    hudPanel.images[2] = panelPicture + HUD_PANEL_SHOULDER_AT;
    hudPanel.images[3] = panelPicture + HUD_PANEL_Z_AT;
    hudPanel.loaded = 1;
    uint16_t norm = 0;
    float yaw = 0.0f;
    int parity = 0;
    for (auto _ : state) {
        GfxFrame &frame = gfxFrames[parity];
        yaw += 3.0f;
        chaseCamera.yaw = yaw;
        const float r = yaw * 3.14159265f / 180.0f;
        guLookAt(reinterpret_cast<Mtx *>(gfx_frame_at(&frame, GFX_FRAME_CAMERA)), 2048.0f - 300.0f * std::sin(r), 150.0f,
                 1000.0f - 300.0f * std::cos(r), 2048.0f, 0.0f, 1000.0f, 0.0f, 1.0f, 0.0f);
        guPerspective(reinterpret_cast<Mtx *>(gfx_frame_at(&frame, GFX_FRAME_PROJECTION)), &norm, 45.0f,
                      4.0f / 3.0f, 10.0f, 10000.0f, 1.0f);
        GfxCommand *p = frame.list;
        p = draw_beacons(p);
        p = draw_target_brackets(p, &frame, 0);
        p = draw_radar(p, &frame, parity, 2048 * 32, 1000 * 32, 0, 0);
        p = draw_objectives_hud(p, &frame);
        p = draw_hud_panel(p, 24, 85, 255);
        benchmark::DoNotOptimize(p);
        benchmark::ClobberMemory();
        parity ^= 1;
    }
    state.SetItemsProcessed(state.iterations());
    buildings_reset();
    beacons_reset();
}
BENCHMARK(BM_Level8Hud)->Unit(benchmark::kMicrosecond);
