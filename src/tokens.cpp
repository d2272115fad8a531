/*
 * Keeps track of the six collectable tokens: which are found, where the current level's token
 * lies, and what the message about the remaining ones says. init_tokens loads the player's stored
 * bits and arms the level's token, and update_token then watches the distance and switches to the
 * token scene on contact. Found bits live in the shared tokens record until store_tokens writes
 * them back to the player's record. build_token_message fills the window's entries, and
 * token_scene_step returns to play once the window has been shown and closed.
 */
#include "src/tokens.h"

#include "port/sdk/libc.h"
#include "src/boot.h"
#include "src/controller.h"
#include "src/frontend/pfs_handler.h"
#include "src/level_frame.h"
#include "src/level_world.h"
#include "src/master_switch.h"
#include "src/model_points.h"
#include "src/placeholder_data.h"
#include "src/tazzo.h"
#include "src/utils2.h"

#include <bit>
#include <cstring>

// A row's index is also its bit in the stored token byte, so reordering rows would change what
// saved progress means.
const TokenRow tokenTable[TOKEN_COUNT] = {
    {10, 3972, 44, 2478}, {17, 4063, 100, 1402}, {33, 1085, 163, 2423},
    {14, 2974, 183, 5642}, {13, 2540, 160, 5973}, {4, 3213, 415, 4464},
};
// These are level numbers, not rows, and the position of each one is the number of its message
// group.
const int32_t tokenHintOrder[TOKEN_COUNT] = {4, 10, 13, 33, 14, 17};

Tokens tokens;

namespace {

constexpr uint16_t kLineStyle = 4128, kHighlightedStyle = 4129;
constexpr int16_t kLineHeight = 16;
constexpr int32_t kAllFoundGroup = 6;
constexpr int32_t kTokenWindow = 21;
constexpr int32_t kMostGameState = 4;
constexpr uint16_t kButtonZ = 0x2000;
constexpr uint8_t kAllTokens = (1u << TOKEN_COUNT) - 1;

// The message's lines as shown: the count's line is a copy with its digit
// changed.
char countLine[64];

uint8_t *record()
{
    return players[playerNumber & 3];
}

// The group to show and its count digit, before this level's own token.
void message_group(int32_t level, int32_t *group, char *digit)
{
    const uint8_t held = record()[PLAYER_TOKENS] & kAllTokens;
    const int32_t missing = TOKEN_COUNT - std::popcount(held);
    const int32_t own = find_token(level);
    // The row test must come first: a level without a token gives TOKEN_COUNT, which is not one of
    // the token bits.
    const int own_missing = own < TOKEN_COUNT && !((held >> own) & 1);
    if (missing == 0 || (missing == 1 && own_missing)) {
        *group = kAllFoundGroup;
        *digit = '0';
        return;
    }
    *group = kAllFoundGroup;
    // Starts at tokens.index and wraps around, taking the first missing token that belongs to
    // another level. With index 4 the positions tried are 4, 5, 0, 1, 2, 3. The digit below is the
    // number missing: two held gives '6' - 2 = '4'.
    for (int32_t step = 0; step < TOKEN_COUNT; step++) {
        const int32_t p = (tokens.index + step) % TOKEN_COUNT;
        const int32_t row = find_token(tokenHintOrder[p]);
        if (tokenHintOrder[p] != level && row < TOKEN_COUNT && !((held >> row) & 1)) {
            *group = p % TOKEN_COUNT;
            break;
        }
    }
    *digit = static_cast<char>('6' - (TOKEN_COUNT - missing));
}

} // namespace

int32_t find_token(int32_t level)
{
    for (int32_t i = 0; i < TOKEN_COUNT; i++) {
        if (tokenTable[i].level == level)
            return i;
    }
    // One past the last row means the level has no token; callers test for it before shifting or
    // indexing.
    return TOKEN_COUNT;
}

int32_t is_token_collected(int32_t level)
{
    const int32_t row = find_token(level);
    return row < TOKEN_COUNT ? (tokens.bits >> row) & 1 : 0;
}

int32_t tokens_missing()
{
    return TOKEN_COUNT - std::popcount(static_cast<uint8_t>(tokens.bits & kAllTokens));
}

void init_tokens(int32_t level)
{
    Tokens &t = tokens;
    // Loaded before the early return, so the found bits are valid even in a level without a token.
    t.bits = record()[PLAYER_TOKENS];
    t.active = 0;
    const int32_t row = find_token(level);
    if (loop_done != 0x2000 || row >= TOKEN_COUNT)
        return;
    t.active = 1;
    t.index = static_cast<uint8_t>(row);
    t.inside = 0;
    t.position[0] = tokenTable[row].x;
    t.position[1] = tokenTable[row].y;
    t.position[2] = tokenTable[row].z;
    guMtxIdent(&t.matrices[0]);
    guMtxIdent(&t.matrices[1]);
}

void update_token(int32_t x, int32_t y, int32_t z)
{
    Tokens &t = tokens;
    if (!t.active || record()[PLAYER_GAME_STATE] > kMostGameState)
        return;
    // Positions come in at 32 times the table's units and are scaled down first.
    const int64_t d = distance3(x / 32, y / 32, z / 32, t.position[0], t.position[1], t.position[2]);
    // Once touched, the token stays quiet until the player is beyond TOKEN_LEAVE; otherwise it
    // would start the scene again on every frame spent near it.
    if (t.inside) {
        if (d > TOKEN_LEAVE)
            t.inside = 0;
        return;
    }
    if (d < TOKEN_REACH) {
        t.bits = static_cast<uint8_t>(t.bits | 1u << t.index);
        t.inside = 1;
        loop_done = MODE_TOKEN_SCENE;
    }
}

GfxCommand *draw_token(GfxCommand *p, GfxFrame *frame)
{
    (void)frame;
    // With nothing to draw the command pointer goes back unchanged; otherwise it returns five
    // commands further on.
    if (!tokens.active || !levelState.tokenList)
        return p;
    *p++ = GfxCommand{0xBC001806, gfx_host_address(levelState.tokenVertices)};
    *p++ = GfxCommand{0xBC001C06, gfx_host_address(tokens.matrices)};
    *p++ = GfxCommand{0xB6000000, 0xFFFFFFFF};
    *p++ = GfxCommand{0x06000000, gfx_host_address(levelState.tokenList)};
    *p++ = GfxCommand{0xE7000000, 0};
    return p;
}

void store_tokens()
{
    // With bootFlags.c set, holding Z here counts the level's token as found without touching it.
    if (bootFlags.c && tokens.active && (padData.button & kButtonZ))
        tokens.bits = static_cast<uint8_t>(tokens.bits | 1u << tokens.index);
    record()[PLAYER_TOKENS] = tokens.bits;
}

void build_token_message(int32_t level)
{
    int32_t group;
    char digit;
    message_group(level, &group, &digit);
    const TokenMessageGroup &g = tokenMessages[group];
    const int32_t own = find_token(level);
    // The count once this level's token is found; when that one is the
    // last, the all-found message's '0' stays '0'.
    if ((own >= TOKEN_COUNT || !((record()[PLAYER_TOKENS] >> own) & 1)) && digit > '0')
        digit = static_cast<char>(digit - 1);
    int32_t lines = 0;
    int counted = 0;
    for (; lines < TOKEN_MESSAGE_LINES && g.lines[lines]; lines++) {
        TazzoEntry &e = runtimeEntries[lines];
        e = TazzoEntry{};
        e.flags = kLineStyle;
        for (int8_t h : g.highlighted) {
            if (h == lines)
                e.flags = kHighlightedStyle;
        }
        e.y = static_cast<int16_t>(kLineHeight * lines);
        e.text = g.lines[lines];
        // Just the first line holding a digit from 0 to 5 is changed, and in a copy, so the
        // message table keeps its text. The length must be below 64 to leave room for the
        // terminator.
        const char *at = counted ? nullptr : strpbrk(g.lines[lines], "012345");
        if (at && game::strlen(g.lines[lines]) < sizeof countLine) {
            game::bcopy(g.lines[lines], countLine, game::strlen(g.lines[lines]) + 1);
            countLine[at - g.lines[lines]] = digit;
            e.text = countLine;
            counted = 1;
        }
    }
    // The token's picture closes the message.
    TazzoEntry &picture = runtimeEntries[lines];
    picture = TazzoEntry{};
    picture.flags = kLineStyle;
    picture.y = static_cast<int16_t>(kLineHeight * lines);
    TazzoWindow &w = tazzoWindows[kTokenWindow];
    // One more than the text lines, for the picture entry after them.
    w.entryCount = static_cast<uint16_t>(lines + 1);
    select_kind_entry();
}

void select_kind_entry()
{
    TazzoWindow &w = tazzoWindows[kTokenWindow];
    w.currentEntry = 0;
    // The first highlighted line becomes the current entry, or entry 0 if there is none. The index
    // wraps because the entries are a shared ring.
    for (int32_t k = 0; k < w.entryCount; k++) {
        if (runtimeEntries[(w.firstEntry + k) % TAZZO_BANK_ENTRIES].flags == kHighlightedStyle) {
            w.currentEntry = static_cast<uint16_t>(k);
            break;
        }
    }
    tokens.sceneShown = 0;
}

void token_scene_step()
{
    // sceneShown separates a window that has not opened yet from one that has closed; without it
    // the scene could end before it appeared.
    if (tazzo_shown_window() == kTokenWindow)
        tokens.sceneShown = 1;
    else if (tokens.sceneShown && tazzo_state() == TAZZO_OFF && loop_done == 0)
        loop_done = MODE_PLAY;
}
