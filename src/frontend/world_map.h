// The world map (mode 0x4000): one site per level on a small orrery, routes
// between them, the lock rule and reachability, the marker's flight and the
// stick's picking; each frame three lists: the main list (stars, the orrery,
// the site's name and vehicle icons), the routes and the marker.
#pragma once

#include "port/host/gfx_command.h"
#include "port/host/overlay.h"
#include "src/load.h"

#include <cstdint>

// One static row per level. position is filled by world_map_init.
struct MapSite {
    uint32_t mapWord;
    const char *name;
    const char *glyphName;
    uint32_t spare;
    float latitude, longitude;
    uint8_t foundRoutes[4];  // opened by bits 0-3 of the level's level bits; 255 ends
    uint8_t routes[8];       // neighbours; 255 ends
    float position[3];
};

extern MapSite mapSites[LEVEL_COUNT];

// Non-zero after a level was completed for the first time or a level bit
// was set; bit 0 also marks the current site's routes as new.
extern uint8_t newRouteFlags;

// The map's state, reset by world_map_init.
struct WorldMap {
    uint8_t currentSite;          // the selected level
    uint8_t wantedSite;           // the pointer's pick for the next stick jump, 255 none
    int32_t previousSite, labelSite;
    int32_t pointedSite;          // -1 none
    int16_t mapState;             // 0 zooming in, 1 browsing, 2 a site chosen
    float cameraDistance;
    float cameraLongitude, cameraLatitude;
    float cameraPoint[3];
    float cameraChange[2];
    int32_t globeKind;            // the current site's body, 6 none yet
    int16_t flightState;          // 0 at rest, 1 requested, 2 flying
    float flightT;
    int32_t flightSteps;
    float flightFrom[3], flightTo[3];
    float flightAngle;
    float markerPoint[3];
    int16_t labelAlpha;
    uint8_t routeAlpha;
    float routeGrowth;
    uint32_t browseStart;
    uint8_t routeSoundOn;
    uint8_t stickRearmed;
    uint8_t selectPending;
    float stickAngle;
    float glowCentre, glowWidth, glowScale;
    uint16_t perspNorm;
    // What the pointer reads: 3 while browsing the main globe, 1 while a
    // stick jump could fire, the flight's destination (255 at rest).
    int32_t pointerState;
    uint16_t inputReady;
    uint16_t flightTarget;
    uint8_t iconSlot;             // the vehicle icons' first sprite slot
    uint8_t routesCapped;         // the route buffer overflowed (logged once)
};
extern WorldMap worldMap;
// The map's front-end variable records.
extern const FrontEndVariable worldMapVariables[];

// True when the lock rule keeps the level shut (level 0 never is), for the
// current player.
bool is_site_locked(int32_t level);

// The point of latitude, longitude (degrees) on a sphere of radius r; both
// angles are normalised (latitude into [-90, 90), longitude into
// [-180, 180)) and written back.
void globe_point(float *latitude, float *longitude, float radius, float out[3]);

// The map's state for a new entry with level as the current site (every
// step of world_map_init but the pictures and lists it builds in the pool).
void world_map_start(int32_t level);

// The map's logic of one frame (choice, quit, stick, distances, camera)
// after the controller was read.
void world_map_update();
// This parity's main list (into the frame's list, its count where the frame
// loop keeps it), then its route and marker lists.
void build_world_map_list(uint8_t parity);
void draw_map_routes(uint8_t parity);
void fly_map_marker();
// The frame's logic and its three lists: what a frame does between the
// controller read and the texture transfers.
void world_map_step(uint8_t parity);
// The route and marker lists of a parity and their command counts.
GfxCommand *map_route_list(uint8_t parity);
int32_t map_route_commands(uint8_t parity);
GfxCommand *map_marker_list(uint8_t parity);
int32_t map_marker_commands(uint8_t parity);

// Tests: the map's state and the site positions back to their boot values.
void world_map_reset();
