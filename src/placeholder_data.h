// PLACEHOLDER GAME DATA. The game's own values for these tables are not
// known here: each keeps the shape the game's code reads, with stand-in
// contents. Replace the contents, never the shapes; nothing may depend on
// what the stand-ins hold.
#pragma once

#include <array>
#include <cstdint>

// The pop-up windows' definitions (108 windows).
struct TazzoWindow {
    uint16_t width, height;
    int16_t x, y;
    uint32_t flags;
    uint16_t autoClose;
    uint16_t firstEntry, entryCount;
    uint16_t openSound, closeSound, moveSound;
    uint16_t currentEntry;
    uint8_t atEnd;
    uint8_t spare;
};
constexpr int TAZZO_WINDOW_COUNT = 108;
extern TazzoWindow tazzoWindows[TAZZO_WINDOW_COUNT];

// A line of a window (40 bytes on the console).
struct TazzoEntry {
    uint16_t flags;
    int16_t x, y;
    uint16_t width, height;
    const char *text;
    const uint16_t *glyphText;
    uint8_t icon;
    uint16_t sound;
    uint8_t colour, cursorColour;
    uint8_t iconSlot;
};
constexpr int TAZZO_BANK_ENTRIES = 256;
extern TazzoEntry tazzoEntryBank0[TAZZO_BANK_ENTRIES];
extern TazzoEntry tazzoEntryBank1[TAZZO_BANK_ENTRIES];

// The pop-up windows' text colours: upper then lower RGBA (entries 16-20
// pulse at run time).
constexpr int TAZZO_COLOUR_COUNT = 23;
extern uint8_t tazzoColours[TAZZO_COLOUR_COUNT][8];

// The window that shows a level's results, by the bit number of the level's
// kind (0..7).
extern const uint8_t levelKindWindow[8];

// The three entries of bank 0 the action replay changes: the first two
// become selectable, the third gets bit 11.
extern const uint16_t actionReplayEntries[3];

// The entry of bank 1 that EEPROM mode makes unselectable at a level end.
extern const uint16_t eepromModeEntry;

// The credit lines (48 bytes each on the console): flags (bit 0 centre at
// x 160, bit 2 at 106, bit 3 at 213; bits 5, 4, 6 add 38, 22, 17 to the
// next line's y), palette index, size, text.
struct CreditLine {
    int32_t flags;
    uint8_t palette;
    uint8_t size;
    char text[42];
};
constexpr int CREDIT_LINE_COUNT = 82;
extern const CreditLine creditLines[CREDIT_LINE_COUNT];
// The credits palette: a top and a bottom RGBA colour per entry.
constexpr int CREDIT_PALETTE_COUNT = 4;
extern const uint8_t creditPalette[CREDIT_PALETTE_COUNT][2][4];

// The VI mode table is declared in vi_mode_table.h; its rows are here.

// The 60 levels' names.
constexpr int LEVEL_NAME_COUNT = 60;
extern const char *const levelNames[LEVEL_NAME_COUNT];

// The OpenGL renderer's built-in shader keys, compiled ahead of use. Rows 0,
// 1, 2 and 7 are the game's; the other rows are stand-ins taken from keys
// the project's test scenes draw.
struct GlWarmKey {
    uint32_t combine0, combine1, othermode_l;
    uint8_t cycle_type, textured, second_texel, texture_lod, filter, kind, quantise, high_res;
};
constexpr int GL_WARM_KEY_COUNT = 110;
extern const GlWarmKey glWarmKeys[GL_WARM_KEY_COUNT];

// The audio microcode's data image (2048 bytes, big-endian). Of its contents
// only the resampling table at byte 208 is read: 64 rows of four s16 taps,
// row 63 - r the reverse of row r.
constexpr int AUDIO_UCODE_DATA_SIZE = 2048;
extern const std::array<uint8_t, AUDIO_UCODE_DATA_SIZE> audioUcodeData;
// The arctangent table: entry i is atan(i / 256) in 16-bit turn units,
// 0 to 6 units below the exact value. Only some rows are known (0, 1, 2,
// 16, 128, 256, 512, 768, 1023, 1024); the rest are floor(exact - deficit),
// the deficit interpolated between the known rows (kept within 6).
constexpr int ATAN_TABLE_SIZE = 1025;
extern const uint16_t atanTable[ATAN_TABLE_SIZE];

// ---- Results and progress ----

// The blank level save's marker (bytes 0-7 of a LevelSave never written).
constexpr uint64_t LEVEL_SAVE_BLANK_MARKER = 0x424C414E4B534156ull;

// The credits image's 18 commands (one texture rectangle of the image); the
// image's address goes into command CREDITS_IMAGE_ADDRESS, the fade into
// the primitive alpha of CREDITS_IMAGE_ALPHA. The stand-in image is 64 x 32
// RGBA16 drawn four times its size.
#include "port/host/gfx_command.h"
constexpr int CREDITS_IMAGE_COMMANDS = 18;
constexpr int CREDITS_IMAGE_ALPHA = 4;
constexpr int CREDITS_IMAGE_ADDRESS = 6;
extern const GfxCommand creditsImageCommands[CREDITS_IMAGE_COMMANDS];

// The camera spline's points (90) and the landing approach's points (49):
// every field but x and z is the game's; x and z are stand-ins.
struct CameraSplinePoint {
    int32_t level;
    uint8_t index;
    uint8_t spare;
    int16_t x, y, z;
    uint8_t speed;
    uint8_t spare2[3];
};
static_assert(sizeof(CameraSplinePoint) == 16, "a camera spline point is 16 bytes");
constexpr int CAMERA_SPLINE_POINTS = 90;
extern const CameraSplinePoint cameraSplinePoints[CAMERA_SPLINE_POINTS];

struct LandingPoint {
    int32_t level;
    uint8_t path;
    uint8_t index;
    int16_t x, y, z;
    int16_t angles[3];
    uint8_t speed;
    uint8_t stage;
    uint8_t callout;
    uint8_t spare[3];
};
static_assert(sizeof(LandingPoint) == 24, "a landing point is 24 bytes");
constexpr int LANDING_POINTS = 49;
extern const LandingPoint landingPoints[LANDING_POINTS];

// The built-in texture-animation records (12, in the game's shape): model
// kind, key count K, textures per key e (0 binds nothing), blend flag, then
// K u16 key rates and K x e u16 texture indices. The game's records animate
// kinds 1, 2, 3, 4 (three), 5 (two), 13 (two), 16 and 255; one of kind 2 with
// two keys blends. The rates and indices here are stand-ins.
constexpr int TEXTURE_ANIMATION_RECORDS = 12;
constexpr int TEXTURE_ANIMATION_VALUES = 24;
struct TextureAnimationRecord {
    uint8_t kind;
    uint8_t keyCount;
    uint8_t texturesPerKey;
    uint8_t blend;
    uint16_t values[TEXTURE_ANIMATION_VALUES]; // K rates, then K x e texture indices
};
extern const TextureAnimationRecord textureAnimationRecords[TEXTURE_ANIMATION_RECORDS];

// The N64 addresses of the collision's two division traps (a zero wall cell
// size, a zero sphere divisor). Stand-ins: the real addresses are not known.
extern const uint32_t wallCellTrapAddress;
extern const uint32_t sphereDivisorTrapAddress;

// The built-in target-part lists' records of the levels that have one, in
// level order (160 in all; the buildings module takes each level's record
// count and the records the game's data gives from its own table). Each
// lists its part indices (index i stands for part i + 1). Stand-ins: every
// record lists index 0 alone.
constexpr int PLACEHOLDER_TARGET_PART_RECORDS = 160;
struct PlaceholderTargetParts {
    int32_t count;
    uint8_t parts[16];
};
extern const PlaceholderTargetParts (&placeholderTargetParts)[PLACEHOLDER_TARGET_PART_RECORDS];

// The level's extra sprite, loaded at its set-up and drawn as the objective
// area's indicator: per level a texture id (0 none), its pieces (1 or 2)
// and slot flags. Stand-ins: no level of the synthetic world has one.
struct LevelExtraSprite {
    uint16_t texture;
    uint8_t pieces;
    uint8_t flags;
};
constexpr int LEVEL_EXTRA_SPRITE_ROWS = 60;
extern LevelExtraSprite levelExtraSprites[LEVEL_EXTRA_SPRITE_ROWS];
// The action replay's indicator sprite, in the same form. Stand-in: the
// game's texture ids are not known; the row names the synthetic image's
// replay picture.
extern LevelExtraSprite replaySpriteSet;

// The pop-up windows' icons (48 bytes each): offset from the entry's place,
// the first texture id (0 none) and the sprite slots loaded from it (one a
// picture of the animation), the animation's frame count and retraces a
// frame, its frame list (picture by frame), the sprite flags and the first
// sprite slot (255 while not loaded). Stand-ins: the game's table is not
// known, so no icon names a texture.
struct TazzoIcon {
    int16_t x, y;
    uint16_t texture;
    uint16_t slots;
    uint16_t frames;
    uint16_t rate;
    uint8_t frameList[32];
    uint8_t flags;
    uint8_t slot;
    uint8_t spare[2];
};
static_assert(sizeof(TazzoIcon) == 48, "an icon record is 48 bytes");
constexpr int TAZZO_ICON_COUNT = 32;
extern TazzoIcon tazzoIcons[TAZZO_ICON_COUNT];

// ---- Pop-up windows of the carrier path and of the mode starts ----
// Stand-ins throughout: the game's rows are not known, so no building kind
// is listed, no entry is marked and every window slot is WINDOW_NONE.
constexpr uint8_t WINDOW_NONE = 0xFF;

// The seven buildings whose presence on the carrier's path picks the path
// window: row i (a building kind, -1 none) picks window 26 + i.
constexpr int PATH_BUILDING_COUNT = 7;
extern int32_t pathBuildingKinds[PATH_BUILDING_COUNT];

// The four windows whose entry shows the path building: window and entry
// index inside it (WINDOW_NONE: no mark).
struct PathMarkedEntry {
    uint8_t window;
    uint8_t entry;
};
constexpr int PATH_MARKED_ENTRY_COUNT = 4;
extern PathMarkedEntry pathMarkedEntries[PATH_MARKED_ENTRY_COUNT];

// Per bit of the level kind (0..7): the kind window's entry (an index
// inside it) that shows the kind's picture in the replay, and the picture
// (an icon number). WINDOW_NONE: none.
struct KindWindowPicture {
    uint8_t entry;
    uint8_t icon;
};
extern KindWindowPicture kindWindowPictures[8];

// The kind window's entries the results adjust: the two entries (indices
// inside the window) whose flag clearedFlag kind 0x20 clears, and the entry
// whose colour shows the level's token on kind 1.
struct KindWindowAdjustments {
    uint8_t pathEntries[2];
    uint16_t clearedFlag;
    uint8_t tokenEntry;
};
extern KindWindowAdjustments kindWindowAdjustments;

// The window a done kind-1 level's start sets up, and the cut scenes'
// windows by level (levels 7..55; WINDOW_NONE where none is listed).
extern uint8_t doneKind1Window;
constexpr int CUT_SCENE_FIRST_LEVEL = 7, CUT_SCENE_LAST_LEVEL = 55;
extern uint8_t cutSceneWindows[CUT_SCENE_LAST_LEVEL - CUT_SCENE_FIRST_LEVEL + 1];

// The per-level chains of windows (34 bytes each on the console): level
// (WINDOW_NONE: unused record), then up to 16 window links ended by -1.
struct TazzoChain {
    uint8_t level;
    uint8_t spare;
    int16_t links[16];
};
static_assert(sizeof(TazzoChain) == 34, "a chain record is 34 bytes");
constexpr int TAZZO_CHAIN_COUNT = 8;
extern TazzoChain tazzoChains[TAZZO_CHAIN_COUNT];

// The model-icon table: each model that has pictures, its two picture ids,
// its "model_table" entry (or -1 and the name of a pair of segments), and
// the turn and tilt it is shown at (degrees).
struct ModelIconRow {
    uint16_t pictureA, pictureB;
    int16_t modelIndex;
    const char *name;
    int16_t turn, tilt;
};
constexpr int MODEL_ICON_ROW_COUNT = 19;
extern const ModelIconRow modelIconRows[MODEL_ICON_ROW_COUNT];

// ---- World map ----
// The 60 sites' names as the map shows them (plain text, and the same in
// the font's glyph codes). Stand-ins: the game's own names are not known.
extern const char *const mapSiteNames[60];
// The texture ids of the nine site-icon classes' pictures and of the token
// marker (32 x 32, 16-bit). Stand-ins.
extern const uint16_t mapIconClassTextures[9];
extern const uint16_t mapTokenTexture;

// ---- Player-info scroller ----

// The crew texts of the story screens (slot rows 0-3), each starting with
// 20 dots so that it enters the strip from the right.
extern const char *const crewTexts[4];
// The strip's icons: the star (one picture) and the medals (five
// pictures, medal m at m; picture 0 is not shown). Stand-ins: the
// synthetic image's pictures.
extern const uint16_t playerInfoStarTexture;
extern const uint16_t playerInfoMedalTextures[5];

// ---- Particles ----
// The emitter fields rows 1 to 4 leave unknown (size, speed jitter,
// gravity, emit frames, bounce divisor, colour, image format, texel size;
// the spread of rows 2 and 3): stand-ins copied from row 0.
struct PlaceholderEmitterFields {
    int32_t size;
    int16_t speedJitter;
    int8_t gravity;
    uint8_t emitFrames;
    uint8_t spread;
    uint8_t bounceDivisor;
    uint8_t colour[4];
    uint8_t format, texelSize;
};
constexpr PlaceholderEmitterFields placeholderEmitterFields = {5, 60, -25, 1, 160, 19, {255, 255, 255, 255}, 0, 3};

// ---- Objectives HUD ----
// The HUD's counter sprite sets by descriptor (6 the buildings', 9 the
// RDUs'): frame count, retraces a frame, the frames' texture ids. Stand-ins.
struct HudSpriteSet {
    uint8_t frameCount;
    uint8_t frameTime;
    uint16_t frames[4];
};
// The set of a descriptor; null for one without a set.
const HudSpriteSet *hud_sprite_set(int32_t descriptor);

// The vehicles of kinds 1, 3, 4 and 5: the collision-sphere numbers that do
// not narrow their deflection window (ended by -1). Stand-in: the list is
// empty.
extern const int8_t vehicleNoDeflection[1];

// ---- Object motion ----
// The corridor runners' waypoints: level, x, z (whole units), open
// directions (1 +z, 2 -z, 4 +x, 8 -x). Entries 0-71 are level 23's, 72-101
// level 24's. Entries 0-3 and 72-74 are the game's; the other 95 are
// stand-ins on the two corridor grids.
struct MotionWaypoint {
    uint8_t level;
    int16_t x, z;
    uint8_t open;
};
constexpr int MOTION_WAYPOINT_COUNT = 102;
extern const std::array<MotionWaypoint, MOTION_WAYPOINT_COUNT> motionWaypoints;

// ---- Level effects ----
// The trigger table's one row: its level (255, which no level has) and
// position (whole units). The position is a stand-in.
constexpr uint8_t TRIGGER_TABLE_LEVEL = 255;
extern const int16_t triggerTablePosition[3];

// ---- Token messages ----
// Seven groups of up to 20 lines (a null line ends a group): groups 0-5 each
// name the level of one token and end with a hint where to look; group 6
// says all are found. The first line holding a digit 0-5 carries the count
// still missing. Stand-in wording; the highlighted line numbers (-1 ends)
// are the game's.
constexpr int TOKEN_MESSAGE_GROUPS = 7;
constexpr int TOKEN_MESSAGE_LINES = 20;
constexpr int TOKEN_MESSAGE_HIGHLIGHTS = 5;
struct TokenMessageGroup {
    const char *lines[TOKEN_MESSAGE_LINES];
    int8_t highlighted[TOKEN_MESSAGE_HIGHLIGHTS];
};
extern const TokenMessageGroup tokenMessages[TOKEN_MESSAGE_GROUPS];

// ---- Level results ----
// The results window's level-name and time lines (bank 1 entries).
constexpr uint16_t RESULTS_NAME_ENTRY = 176;
constexpr uint16_t RESULTS_TIME_ENTRY = 177;
// The medal banner's pictures: the four medals' and the banner frame's
// texture ids (each a 32 x 32 16-bit picture).
extern const uint16_t medalPictureTextures[4];
extern const uint16_t medalBannerTexture;
// The bonus summary window's five star entries and three medal-count lines
// (bank 1 entries).
extern const uint16_t bonusStarEntries[5];
extern const uint16_t bonusCountEntries[3];
// The story screens' character names: plain text and the font's glyph
// codes (both 18 entries, ended by 0).
constexpr int STORY_NAME_COUNT = 4;
constexpr int STORY_NAME_BYTES = 18;
extern const char storyNames[STORY_NAME_COUNT][STORY_NAME_BYTES];
extern const uint16_t storyNameGlyphs[STORY_NAME_COUNT][STORY_NAME_BYTES];

// ---- Level world ----
// The 32 x 32 8-bit intensity shadow the driven vehicle casts on the
// spinning ground (surface 101): stand-in, a soft disc.
constexpr int LEVEL_SPIN_SHADOW_SIDE = 32;
extern const std::array<uint8_t, LEVEL_SPIN_SHADOW_SIDE * LEVEL_SPIN_SHADOW_SIDE> levelSpinShadow;
