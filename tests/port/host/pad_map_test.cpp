// A live controller on the world map: SDL's virtual game controller on the
// offscreen driver, read through pad_read, its stick handed to the map as
// the game's controller read hands it on. Up-right on the stick points at
// site 19 from site 0 (up-right on screen), and the push jumps there.
#include "port/host/pad.h"

#include "port/host/port.h"
#include "port/host/thread.h"
#include "port/host/window.h"
#include "src/controller.h"
#include "src/frontend/frontend.h"
#include "src/frontend/level_table.h"
#include "src/frontend/world_map.h"
#include "src/master_switch.h"
#include "src/tazzo.h"
#include "support/scoped_env.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>

namespace {

class LivePadOnTheMap : public testing::Test {
protected:
    void SetUp() override
    {
        threads_init();
        saved_ = port_settings;
        port_settings.renderer = 0;
        port_settings.screenshot_prefix = nullptr;
        port_settings.frames = 0;
        port_settings.headless = 1;
        port_settings.deterministic = 0;
        window_reset();
        pad_reset();
        env_.unset("PORT_AUTOSTART");
        env_.unset("PORT_LEVEL");
        env_.unset("PORT_TYPE");
        env_.set("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1");
        master_switch_reset();
        frontend_reset();
        level_table_reset();
        controller_reset();
        currentTazzoWindow = -1;
        window_open();
        if (!window_sdl_running())
            GTEST_SKIP() << "SDL cannot start here";
        SDL_VirtualJoystickDesc desc;
        SDL_zero(desc);
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        desc.name = "virtual pad";
        ASSERT_GE(SDL_JoystickAttachVirtualEx(&desc), 0) << SDL_GetError();
        window_present();
        ASSERT_NE(window_game_controller(), nullptr);
        joystick_ = SDL_GameControllerGetJoystick(window_game_controller());
    }
    void TearDown() override
    {
        window_close();
        pad_reset();
        window_reset();
        port_settings = saved_;
        frontend_reset();
    }

    // One map frame on the controller's stick (SDL's y axis grows downward).
    void frame(int16_t x, int16_t y)
    {
        SDL_JoystickSetVirtualAxis(joystick_, SDL_CONTROLLER_AXIS_LEFTX, x);
        SDL_JoystickSetVirtualAxis(joystick_, SDL_CONTROLLER_AXIS_LEFTY, y);
        window_present();
        uint16_t buttons = 0;
        int8_t sx = 0, sy = 0;
        pad_read(0, &buttons, &sx, &sy);
        padButtonsLast = padButtons;
        padButtons = buttons;
        padStickX = sx;
        padStickY = sy;
        world_map_update();
        draw_scene_camera(0);
        draw_map_routes(0);
        fly_map_marker();
    }

    PortSettings saved_;
    ScopedEnv env_;
    SDL_Joystick *joystick_ = nullptr;
};

TEST_F(LivePadOnTheMap, TheStickJumpsAlongTheRouteItPointsAt)
{
    players[0][PLAYER_LEVEL_STATE + 0] = 1;
    players[0][PLAYER_GAME_STATE] = 1;
    game_mode = 0x4000;
    world_map_init(0);
    for (int i = 0; i < 300; i++)
        frame(0, 0);
    frame(8000, -8000);  // a gentle push up and right: pointed, no jump
    EXPECT_EQ(worldMap.pointedSite, 19);
    EXPECT_EQ(worldMap.currentSite, 0);
    frame(20000, -20000);
    EXPECT_EQ(worldMap.currentSite, 19);
}

} // namespace
