/*
 * Chooses, starts, fades and stacks the background tunes on a single sequence player, and plays
 * sound effects by id. Starting a tune goes through start_tune, which loads its data into the one
 * shared buffer. Pushing and popping merely file a request in the shared music state;
 * music_after_frame, run once per frame, carries it out in steps as the player reports that it has
 * stopped or is playing. music_load_sequences must come before music_start_player, which keeps the
 * loaded table and clears everything else.
 */
#include "src/music.h"

#include "port/host/port.h"
#include "port/host/replay.h"
#include "port/host/widen.h"
#include "port/sdk/libc.h"
#include "port/sdk/os.h"
#include "src/debug_print.h"
#include "src/frontend/level_table.h"
#include "src/level_frame.h"
#include "src/master_switch.h"
#include "src/sound_player.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>

AudioBank *musicBank;
AudioBank *effectsBank;
// Null until music_start_player allocates it; start_tune and the frame step do nothing while it is
// null.
SeqPlayer *seqPlayer;

namespace {

// Each tune's volume at scale 1.0.
constexpr int16_t kTuneVolume[TUNE_COUNT] = {
    26000, 28600, 28600, 28600, 26000, 28600, 26000, 26000, 28600, 22000, 26000, 28600, 26000, 26000,
    26000, 32767, 30000, 26000, 28600, 26000, 28600, 26000, 28600, 28600, 26000, 28600, 26000, 26000,
    32767, 26000, 26000, 26000, 28600, 26000, 32767, 30000, 26000, 26000, 23400, 26000, 26000, 28600,
    32767, 28600, 28600, 30000, 32767, 26000, 28600, 28600, 26000, 26000, 30000, 30000, 26000, 26000,
    26000, 30000, 28600, 28600, 26000, 26000, 28600, 26000, 32767, 28600,
};

// Tunes by level (60 levels; the last four entries are 0).
constexpr int32_t kLevelSlots = 64;
constexpr uint8_t kModeTune[kLevelSlots] = {
    8,  1,  5,  11, 17, 2,  41, 16, 18, 8,  11, 31, 8,  6,  6,  6,  42, 5,  8,  42, 31, 31,
    16, 16, 16, 7,  11, 31, 41, 34, 18, 7,  2,  1,  35, 5,  34, 18, 38, 5,  21, 7,  31, 21,
    4,  21, 4,  21, 2,  13, 18, 7,  21, 4,  42, 11, 16, 11, 4,  34,
};
// A 0 here has no special meaning to push_level_tune, which passes it on as tune 0.
constexpr uint8_t kPushTune[kLevelSlots] = {
    20, 32, 23, 22, 27, 25, 0, 0,  0, 20, 22, 0,  20, 30, 30, 30, 28, 23, 20, 0,
    0,  0,  0,  0,  0,  0,  22, 0, 0, 28, 0,  0,  0,  32, 0,  23, 0,  0,  0,  0,
    9,  0,  0,  0,  26, 0,  26, 36, 25, 13, 32, 0,  0,  0,  0,  0,  0,  22, 26, 0,
};
constexpr uint8_t kLevelTune[kLevelSlots] = {
    43, 53, 49, 44, 56, 48, 50, 52, 53, 43, 44, 47, 43, 50, 50, 50, 46, 49, 43, 46,
    47, 47, 52, 52, 52, 54, 44, 47, 50, 46, 53, 54, 48, 53, 45, 49, 46, 53, 38, 49,
    55, 54, 47, 55, 51, 55, 51, 55, 48, 13, 53, 54, 55, 51, 46, 44, 52, 44, 51, 46,
};
constexpr uint8_t kSecondTune[kLevelSlots] = {
    65, 57, 62, 59, 61, 58, 50, 52, 53, 65, 59, 47, 65, 50, 50, 50, 64, 62, 65, 46,
    47, 47, 52, 52, 52, 54, 59, 47, 50, 64, 53, 54, 48, 57, 45, 49, 46, 53, 38, 49,
    63, 54, 47, 55, 60, 63, 51, 55, 58, 13, 57, 54, 55, 51, 46, 44, 52, 59, 60, 46,
};

// Indexed by effect id; 0 means the id is accepted but silent, as for id 21.
constexpr int16_t kEffectSound[] = {18, 17, 23, 24, 16, 10, 22, 64, 69, 67, 62, 68, 17, 17,
                                    17, 17, 17, 17, 17, 17, 17, 0,  24, 67, 67, 67, 67, 67};
constexpr int32_t kEffectCount = int32_t(std::size(kEffectSound));

constexpr int32_t kGroupSize = 6;
// The -1 ends a group; the zeros that fill the rest of a row are not reached.
constexpr int32_t kRandomGroups[][kGroupSize] = {
    {103, 217, -1}, {89, 225, 226, 227, 101, -1}, {122, 195, 194, -1}, {93, 224, -1}, {86, 219, -1},
};
constexpr int32_t kGroupCount = int32_t(std::size(kRandomGroups));
constexpr int32_t kGroupLooked = 5;  // entries counted before the first -1

// Bonus levels 40-46 and their kinds; every other level is of kind 3.
constexpr int32_t kFirstBonusLevel = 40;
// Indexed by level - 40, so level 44 is of kind 4 and level 46 of kind 1.
constexpr int32_t kBonusKind[] = {0, 3, 3, 5, 4, 2, 1};

constexpr int32_t kStackSize = 4;
// A 4-byte head and 8 bytes for each tune.
constexpr int32_t kSeqTableBytes = 4 + TUNE_COUNT * 8;
// Share of the remaining distance to the target volume that one ramp step covers.
constexpr double kRampRate = 0.075;
constexpr int32_t kRampSnap = 10;
constexpr uint64_t kModesStoppingCategories = 0xC9FD8FE7FBFFC0B0ull;
// The mode value with bit 2 set, the same mode as case 2 in tune_for_game_mode.
constexpr uint64_t kModeKeepsLoops = 4;
constexpr int32_t kLevelWithQuietMenu = 38;
constexpr float kQuietMenuScale = 0.7f;
// The level start's tune plays on main levels only (LevelInfo kind 1).
constexpr uint8_t kMainLevelKind = 1;

// What is needed to resume an interrupted tune. push_tune fills in the tune number;
// finish_tune_push adds the rest once the player can be read.
struct TuneState {
    ChannelState channels[AL_CSP_CHANNELS];
    SeqMarker marker;
    int32_t tempo;
    uint8_t tune;
};

struct Music {
    // start_tune alternates between the two, so a new sequence is not set up in the object the
    // player was last given.
    CompressedSeq sequences[2];
    // The tune last asked for. During a push or pop it already names the coming tune while the old
    // one may still sound.
    uint8_t tune;
    // The multiplier the volume is heading for, not the volume at the moment; during a ramp the
    // two differ.
    float scale;
    float default_scale;
    // Scale at which a popped tune restarts; exactly 1.0 means no ramp follows.
    float start_volume;
    int32_t slot;
    bool ramp;
    float master = 1.0f;
    uint8_t pop_state;   // 0 idle, 2 waiting for the stop, 1 waiting to restore
    uint8_t push_state;  // 0 idle, 1 waiting to save, 2 waiting for the stop
    // Turns false as soon as a push is requested, whereas top rises once the old tune has been
    // saved, so the two can disagree for some frames.
    bool stack_empty;
    int32_t top;
    TuneState stack[kStackSize];
    // Tempo to give the next playing tune; 0 means none is waiting.
    int32_t saved_tempo;
    uint32_t level_tune_start;
    AudioSeqFile *table;
    uint8_t *buffer;
    // Bytes to load for each tune, rounded up to even; 0 for tunes the ROM table lacks.
    int32_t lengths[TUNE_COUNT];
};

Music music;

// A level number outside 0 to 63 reads the last slot of the tune tables rather than memory beyond
// them.
int32_t level_slot()
{
    return levelno >= 0 && levelno < kLevelSlots ? levelno : kLevelSlots - 1;
}

int16_t tune_volume(float scale, float master)
{
    return int16_t(int32_t(float(kTuneVolume[music.tune % TUNE_COUNT]) * scale * master));
}

void empty_stack()
{
    music.top = 0;
    music.stack_empty = true;
}

void play_resetting_stack(uint8_t tune)
{
    // Pending steps are cancelled first; otherwise a later frame would finish an old push or pop
    // on top of the new tune.
    music.pop_state = 0;
    music.push_state = 0;
    empty_stack();
    start_tune(tune, music.default_scale);
}

void pop_tune(float volume)
{
    debug_print("1 pop tune");
    if (music.top == 0)
        return;
    // The popped entry stays in place at stack[top], and finish_tune_pop reads it there some
    // frames later.
    music.top--;
    if (music.top == 0)
        music.stack_empty = true;
    debug_print("2 pop tune %d\n", music.stack[music.top].tune);
    music.tune = music.stack[music.top].tune;
    // The saved tune cannot start yet: state 2 makes finish_tune_pop wait until the player reports
    // that it has stopped.
    audio_player_stop(seqPlayer);
    music.pop_state = 2;
    music.start_volume = volume;
}

CompressedSeq *current_sequence()
{
    return &music.sequences[music.slot];
}

} // namespace

// Reads the table twice: first its 4-byte head to learn the count, then the head with exactly that
// many entries.
void music_load_sequences(AudioHeap *heap)
{
    auto *head = static_cast<AudioSeqFile *>(alHeapDBAlloc(nullptr, 0, heap, 1, 4));
    game::bzero(head, 4);
    uint32_t size = 4;
    widen_load(SEQUENCE_TABLE_ROM, reinterpret_cast<uint8_t *>(head), &size, 0, 0, 0);
    int32_t count = head->count;
    if (count < 0)
        port_fatal("the sequence table at ROM 0x%X: a negative count of entries (%d)\n", SEQUENCE_TABLE_ROM, count);
    if (count > TUNE_COUNT)
        port_fatal("the sequence table at ROM 0x%X: %d entries, more than %d\n", SEQUENCE_TABLE_ROM, count,
                   TUNE_COUNT);
    music.table = static_cast<AudioSeqFile *>(alHeapDBAlloc(nullptr, 0, heap, 1, kSeqTableBytes));
    // Cleared over its full size, so entries past the ROM's count stay zero.
    game::bzero(music.table, kSeqTableBytes);
    size = uint32_t(count) * 8 + 4;
    widen_load(SEQUENCE_TABLE_ROM, reinterpret_cast<uint8_t *>(music.table), &size, 0, 0, 0);
    music.table->count = int16_t(count);
    // Turns the entries' offsets into ROM addresses by adding the table's own address, which is
    // why start_tune can load from them directly. A second call on the same table would add it
    // again.
    alSeqFileNew(music.table, int32_t(SEQUENCE_TABLE_ROM));
    music.buffer = static_cast<uint8_t *>(alHeapDBAlloc(nullptr, 0, heap, 1, SEQUENCE_BUFFER_SIZE));
    for (int32_t i = 0; i < TUNE_COUNT; i++) {
        int32_t length = i < count ? music.table->entries[i].length : 0;
        if (length < 0)
            port_fatal("the sequence table at ROM 0x%X: sequence %d has a negative length (%d bytes)\n",
                       SEQUENCE_TABLE_ROM, i, length);
        if (length > SEQUENCE_BUFFER_SIZE)
            port_fatal("the sequence table at ROM 0x%X: sequence %d is %d bytes, more than the %d-byte buffer\n",
                       SEQUENCE_TABLE_ROM, i, length, SEQUENCE_BUFFER_SIZE);
        // An odd length gains one byte: 1001 becomes 1002.
        music.lengths[i] = (length + 1) & ~1;
    }
}

void music_start_player(AudioHeap *heap)
{
    seqPlayer = static_cast<SeqPlayer *>(alHeapDBAlloc(nullptr, 0, heap, 1, int32_t(sizeof(SeqPlayer))));
    SeqPlayerConfig config{AL_PHYSICAL_VOICES, 32, AL_CSP_CHANNELS, heap};
    alCSPNew(seqPlayer, &config);
    audio_player_set_bank(seqPlayer, musicBank);
    // Carries over just the table, buffer and lengths, so no stack, ramp or pending step survives
    // from before.
    Music fresh{};
    fresh.table = music.table;
    fresh.buffer = music.buffer;
    game::memcpy(fresh.lengths, music.lengths, sizeof fresh.lengths);
    music = fresh;
    music.scale = 1.0f;
    music.default_scale = 1.0f;
    music.master = 1.0f;
    // Needed even though the state is new: value initialisation leaves stack_empty false, which
    // would send music_after_frame into auto_pop_tune.
    empty_stack();
}

// A missing player counts as stopped. The state passes through the replay layer, and callers act
// on the answer it returns.
int32_t audio_replay_state(const SeqPlayer *player, const char *key)
{
    return replay_audio_answer(0, player ? audio_player_state(player) : AL_STOPPED, key);
}

void audio_replay_marker(const CompressedSeq *seq, SeqMarker *marker, const char *key)
{
    alCSeqGetLoc(seq, marker);
    // Of the marker's fields, just the tick count goes through the replay layer; the others come
    // straight from the sequence.
    marker->last_ticks = uint32_t(replay_audio_answer(1, int32_t(marker->last_ticks), key));
}

void start_tune(uint8_t tune, float scale)
{
    if (!seqPlayer)
        return;
    music.slot ^= 1;
    // The player is stopped before the load below, because both sequence slots read from the same
    // buffer and the old tune's data is overwritten.
    audio_player_stop(seqPlayer);
    music.ramp = false;
    music.scale = scale;
    music.tune = tune;
    // A tune number outside the table leaves the player stopped, with music.tune already changed.
    if (!music.table || tune >= music.table->count || tune >= TUNE_COUNT)
        return;
    uint32_t size = uint32_t(music.lengths[tune]);
    widen_load(uint32_t(music.table->entries[tune].offset), music.buffer, &size, 0, 0, 0);
    // Uses the size as it stands after the load, held to the buffer's size.
    alCSeqNew(current_sequence(), music.buffer, int32_t(std::min<uint32_t>(size, SEQUENCE_BUFFER_SIZE)));
    audio_player_set_seq(seqPlayer, current_sequence());
    audio_player_play(seqPlayer);
    alCSPSetVol(seqPlayer, tune_volume(scale, music.master));
}

void play_tune(uint8_t tune)
{
    play_resetting_stack(tune);
}

void play_level_tune()
{
    music.level_tune_start = replay_read_counter(0, "func_80260E2C");
    // Read before the new tune starts, so this is the tempo of the tune being replaced.
    // restore_saved_tempo gives it to the new one once that plays.
    if (seqPlayer)
        music.saved_tempo = alCSPGetTempo(seqPlayer);
    play_resetting_stack(kLevelTune[level_slot()]);
}

void play_level_second_tune()
{
    // The reading is dropped; unlike play_level_tune, this saves neither a start time nor a tempo.
    replay_read_counter(0, "func_80260E80");
    play_resetting_stack(kSecondTune[level_slot()]);
}

// Takes its scale from the caller instead of default_scale.
void play_tune_at_volume(uint8_t tune, float scale)
{
    empty_stack();
    start_tune(tune, scale);
}

void push_tune(int32_t tune)
{
    // A pop in progress still needs stack[top], the very entry a push would overwrite, so the push
    // is refused.
    if (music.pop_state != 0) {
        debug_print("OH DEAR - pushing tune but we're still popping!\n");
        return;
    }
    if (music.top >= kStackSize) {
        debug_print("push tune %d refused: the tune stack is full\n", tune);
        return;
    }
    debug_print("push tune %d\n", tune);
    // Files the outgoing tune's number without raising top. finish_tune_push stores position,
    // tempo and channels in the same entry and raises top then.
    music.stack[music.top].tune = music.tune;
    music.tune = uint8_t(tune);
    music.stack_empty = false;
    music.push_state = 1;
}

void push_level_tune()
{
    push_tune(kPushTune[level_slot()]);
}

// The tune below returns at volume 0 and is ramped up to full.
void pop_tune_silent()
{
    pop_tune(0.0f);
}

// The tune below returns at full volume, with no ramp.
void popTuneImmediate()
{
    pop_tune(1.0f);
}

void pop_tune_with_volume(float volume)
{
    pop_tune(volume);
}

// Sets the target alone; music_after_frame moves the volume towards it a step per frame.
void ramp_music_volume(float scale)
{
    music.scale = scale;
    music.ramp = true;
}

void set_music_master_volume(float master)
{
    music.master = master;
    // Goes straight to the target volume, even in the middle of a ramp.
    if (seqPlayer)
        alCSPSetVol(seqPlayer, tune_volume(music.scale, master));
}

float get_music_master_volume()
{
    return music.master;
}

uint32_t level_tune_start_time()
{
    return music.level_tune_start;
}

uint8_t current_tune()
{
    return music.tune;
}

// Returns the tune the caller should start, or 0 for none; it starts nothing itself. Along the way
// it stops sounds, sets category volumes and may begin fading out the current tune.
uint8_t tune_for_game_mode(uint64_t mode)
{
    uint8_t before = music.tune;
    if (mode != kModeKeepsLoops)
        stop_looping_sounds();
    stop_chained_sounds();
    set_mode_category_volumes(mode);
    // Tests the global game_mode, while the rest of the function goes by the argument.
    if (game_mode & kModesStoppingCategories) {
        stop_category_sounds(0);
        stop_category_sounds(5);
    }
    music.default_scale = 1.0f;
    // Accepts exactly one set bit. For 6, 6 & 5 = 4, so it returns 0. Zero must be kept from
    // __builtin_ctzll, whose result is undefined for it.
    if (mode == 0 || (mode & (mode - 1)))
        return 0;
    uint8_t tune = before;
    bool always = false;
    bool fade = false;
    // The cases are bit numbers: mode 0x40 is case 6.
    switch (__builtin_ctzll(mode)) {
    case 1: tune = 17; break;
    // With always set, the tune is returned even if it is the current one, so it starts afresh.
    case 2: tune = kModeTune[level_slot()]; always = true; break;
    case 6: tune = 10; break;
    case 7:
    // Level 45 is of kind 2 and gets tune 19; kind 3, which includes levels outside 40 to 46, gets
    // tune 12.
    case 14: tune = bonus_level_kind(levelno) == 3 ? 12 : 19; break;
    case 11:
    case 12: tune = 3; break;
    case 13:
        if (level_info_kind(levelno) == kMainLevelKind) {
            tune = kModeTune[level_slot()];
            always = true;
        } else {
            // Other levels fade the music out and name no new tune.
            fade = true;
        }
        break;
    case 16:
    case 17:
    case 18:
    case 32:
    case 33:
    case 54: tune = 33; break;
    case 27: tune = 14; break;
    case 29: tune = 29; break;
    case 30: tune = 15; break;
    case 31:
    case 47:
    case 50: fade = true; break;
    case 44:
        tune = kModeTune[level_slot()];
        always = true;
        if (levelno == kLevelWithQuietMenu)
            music.default_scale = kQuietMenuScale;
        break;
    case 52: tune = 40; break;
    default: break;
    }
    // If the mode wants the tune already playing, it goes on without a fade.
    if (!always && !fade && tune == before)
        return 0;
    // A scale of 0 makes the target 0 for any tune, so whatever is playing fades out.
    music.scale = 0.0f;
    music.ramp = true;
    return fade ? 0 : tune;
}

// Compares the whole mode value, so a mode with several bits set gets the default full volumes.
void set_mode_category_volumes(uint64_t mode)
{
    int32_t music_category = 0x7FFF, ambient = 0x7FFF;
    bool ambient_kept = false;
    switch (mode) {
    case 1ull << 1: music_category = ambient = 24000; break;
    case 1ull << 6: music_category = ambient = 20000; break;
    case 1ull << 11:
    case 1ull << 12: music_category = ambient = 28000; break;
    // Category 5 keeps the volume it had before this mode.
    case 1ull << 29: music_category = 25000; ambient_kept = true; break;
    default: break;
    }
    set_category_volume(0, music_category);
    if (!ambient_kept)
        set_category_volume(5, ambient);
}

void play_effect(int32_t id)
{
    // As unsigned, a negative id becomes a huge one, so a single comparison rejects both ends.
    if (uint32_t(id) >= uint32_t(kEffectCount)) {
        debug_print("effect id %d out of range!\n", id);
        return;
    }
    if (kEffectSound[id] != 0)
        play_sound(effectsBank, kEffectSound[id], nullptr);
}

int32_t pick_random_sound(int32_t group)
{
    if (group < 0 || group >= kGroupCount)
        return 0;
    const int32_t *entries = kRandomGroups[group];
    int32_t count = 0;
    while (count < kGroupLooked && entries[count] != -1)
        count++;
    if (count == 0)
        return 0;
    // The clock reading picks the entry: in group 1, with five sounds, a reading of 12 gives 12 %
    // 5 = 2, sound 226.
    return entries[static_cast<uint32_t>(replay_read_clock(REPLAY_CLOCK_COUNT, osGetCount())) % uint32_t(count)];
}

void ramp_music_step()
{
    if (!music.ramp || !seqPlayer)
        return;
    int16_t cur = alCSPGetVol(seqPlayer);
    float target = float(kTuneVolume[music.tune % TUNE_COUNT]) * music.master * music.scale;
    // From 0 towards 26000 the first step gives 1950 and the second 3753, so the steps shrink as
    // the target nears. The fraction is cut off.
    int16_t next = int16_t(int32_t(double(target - float(cur)) * kRampRate + double(cur)));
    // Close to the target the ramp ends on it exactly: falling to 0 from 10, the step gives 9,
    // which is under 10 away, so 0 is set.
    if (std::fabs(float(next) - target) < float(kRampSnap)) {
        music.ramp = false;
        next = int16_t(int32_t(target));
    }
    alCSPSetVol(seqPlayer, next);
}

// Second half of a pop, spread over frames: state 2 waits for the stop and restarts the saved
// tune, state 1 waits until it is running and puts its position back.
void finish_tune_pop()
{
    if (music.pop_state == 2) {
        if (audio_replay_state(seqPlayer, "func_80261068") == AL_STOPPED) {
            start_tune(music.tune, music.start_volume);
            music.pop_state = 1;
        }
        return;
    }
    if (music.pop_state != 1)
        return;
    SeqMarker marker;
    audio_replay_marker(current_sequence(), &marker, "func_80261068");
    int32_t state = audio_replay_state(seqPlayer, "func_80261068");
    // The restored position is held back until the new sequence is playing and has advanced past
    // tick 0.
    if (state != AL_PLAYING || marker.last_ticks == 0)
        return;
    TuneState &entry = music.stack[music.top];
    // The same tune has been loaded into the same buffer again, so the saved position fits it.
    alCSeqSetLoc(current_sequence(), &entry.marker);
    alCSPSetTempo(seqPlayer, entry.tempo);
    game::memcpy(seqPlayer->channels, entry.channels, sizeof entry.channels);
    music.pop_state = 0;
    // Any start volume other than 1.0 is followed by a ramp to full scale.
    if (music.start_volume != 1.0f) {
        music.scale = 1.0f;
        music.ramp = true;
    }
}

void finish_tune_push()
{
    if (music.push_state == 1) {
        // The old tune must be playing for its position and tempo to be worth saving, so the push
        // waits until it is.
        if (audio_replay_state(seqPlayer, "func_80261284") != AL_PLAYING)
            return;
        TuneState &entry = music.stack[music.top];
        audio_replay_marker(current_sequence(), &entry.marker, "func_80261284");
        entry.tempo = alCSPGetTempo(seqPlayer);
        game::memcpy(entry.channels, seqPlayer->channels, sizeof entry.channels);
        // Stopped after the marker, tempo and channels are saved. The new tune starts in a later
        // call, when the stop is reported.
        audio_player_stop(seqPlayer);
        music.top++;
        music.push_state = 2;
        return;
    }
    if (music.push_state == 2 && audio_replay_state(seqPlayer, "func_80261284") == AL_STOPPED) {
        start_tune(music.tune, 1.0f);
        music.push_state = 0;
    }
}

// Returns to the tune below once a pushed tune has run out.
void auto_pop_tune()
{
    if (music.stack_empty)
        return;
    SeqMarker marker;
    // Read ahead of the pending test, so a replay answer is taken on each call that finds the
    // stack in use, even if nothing is popped.
    audio_replay_marker(current_sequence(), &marker, "func_802611F0");
    if (music.pop_state != 0 || music.push_state != 0)
        return;
    // Stopped with ticks above 0 means the tune ran and ended; at tick 0 it has not begun, and
    // popping would cut it off.
    if (audio_replay_state(seqPlayer, "func_802611F0") == AL_STOPPED && marker.last_ticks != 0) {
        debug_print("auto popping\n");
        pop_tune(0.0f);
    }
}

void restore_saved_tempo()
{
    if (music.saved_tempo == 0 || audio_player_state(seqPlayer) != AL_PLAYING)
        return;
    alCSPSetTempo(seqPlayer, music.saved_tempo);
    // Cleared so that the tempo is applied once.
    music.saved_tempo = 0;
}

// The ramp step comes first, so a ramp begun by a finished pop takes its first step in the next
// frame. Pops are finished before pushes, and the automatic pop sees the states both have left.
void music_after_frame()
{
    if (!seqPlayer)
        return;
    if (music.ramp)
        ramp_music_step();
    if (music.pop_state != 0)
        finish_tune_pop();
    if (music.push_state != 0)
        finish_tune_push();
    if (!music.stack_empty)
        auto_pop_tune();
    if (music.saved_tempo != 0)
        restore_saved_tempo();
}

// Drops the table and buffer pointers too, so start_tune plays nothing until music_load_sequences
// has run again. The player itself is left alone.
void music_reset()
{
    music = Music{};
}

float music_volume_scale()
{
    return music.scale;
}

bool music_ramp_on()
{
    return music.ramp;
}

int32_t music_stack_depth()
{
    return music.top;
}

int32_t music_pop_state()
{
    return music.pop_state;
}

int32_t music_push_state()
{
    return music.push_state;
}

CompressedSeq *music_current_sequence()
{
    return current_sequence();
}

// Level 45 gives index 5 and kind 2; level 12 gives -28, outside the table, and so kind 3.
int32_t bonus_level_kind(int32_t level)
{
    int32_t i = level - kFirstBonusLevel;
    return i >= 0 && i < int32_t(std::size(kBonusKind)) ? kBonusKind[i] : 3;
}
