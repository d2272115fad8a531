// The compressed sequence reader: byte codes, loops, timing, and damaged
// images that end their tracks.
#include "port/sdk/al_cseq.h"
#include "support/seq_image.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Note {
    uint32_t tick;
    int key;
    int velocity;
    uint32_t duration;
};

// Every note-on up to the end (or 1000 events), with its absolute tick.
std::vector<Note> notes_of(std::vector<uint8_t> &image, std::vector<int16_t> *types = nullptr)
{
    CompressedSeq seq;
    alCSeqNew(&seq, image.data(), int32_t(image.size()));
    std::vector<Note> out;
    SeqEvent e;
    for (int i = 0; i < 1000; i++) {
        alCSeqNextEvent(&seq, &e);
        if (types)
            types->push_back(e.type);
        if (e.type == AL_SEQ_END)
            break;
        if (e.type == AL_SEQ_MIDI && (e.status & 0xF0) == 0x90)
            out.push_back({seq.last_ticks, e.byte1, e.byte2, e.duration});
    }
    return out;
}

// A loop start, notes 50 and 52 (10 ticks apart), then a loop end with
// count back to the first note's delta, then the end.
std::vector<uint8_t> loop_image(uint8_t count, size_t *count_at)
{
    SeqTrackBytes t;
    t.delta(0).raw({0xFF, 0x2E, 0, 0});
    size_t top = t.size();
    t.note(0, 0, 50, 100, 5).note(10, 0, 52, 100, 5).delta(10).raw({0xFF, 0x2D});
    size_t at = t.size();
    uint32_t distance = uint32_t(at + 6 - top);
    t.raw({count, count, int(distance >> 24), int(distance >> 16 & 0xFF), int(distance >> 8 & 0xFF),
           int(distance & 0xFF)});
    t.end(0);
    *count_at = 68 + at + 1;
    return seq_image({t}, 96);
}

// Opens image in seq and reads two events: the marker is the place after them.
SeqMarker marker_after_two_events(CompressedSeq &seq, std::vector<uint8_t> &image)
{
    alCSeqNew(&seq, image.data(), int32_t(image.size()));
    SeqEvent e;
    alCSeqNextEvent(&seq, &e);
    alCSeqNextEvent(&seq, &e);
    SeqMarker marker;
    alCSeqGetLoc(&seq, &marker);
    return marker;
}

TEST(CompressedSeq, LoopCountTwoPlaysThreePassesAndReloadsItsCount)
{
    size_t count_at;
    std::vector<uint8_t> image = loop_image(2, &count_at);
    std::vector<Note> notes = notes_of(image);
    std::vector<uint32_t> ticks;
    for (const Note &n : notes)
        ticks.push_back(n.tick);
    EXPECT_EQ(ticks, (std::vector<uint32_t>{0, 10, 20, 30, 40, 50}));
    EXPECT_EQ(image[count_at], 2);
    // The image plays the same again.
    EXPECT_EQ(notes_of(image).size(), 6u);
}

TEST(CompressedSeq, LoopCountFFLoopsForEver)
{
    size_t count_at;
    std::vector<uint8_t> image = loop_image(0xFF, &count_at);
    std::vector<int16_t> types;
    EXPECT_GT(notes_of(image, &types).size(), 600u);
    EXPECT_EQ(image[count_at], 0xFF);
}

TEST(CompressedSeq, ByteCodes)
{
    // A duration of 0x7E << 7 | 0x10 codes as FE 10: stored FE FE 10.
    SeqTrackBytes escaped;
    escaped.delta(0).raw({0x90, 60, 100, 0xFE, 0xFE, 0x10}).end();
    std::vector<uint8_t> image = seq_image({escaped}, 96);
    std::vector<Note> notes = notes_of(image);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].duration, (0x7Eu << 7) | 0x10);

    // Two notes, then a back-reference repeating their 10 stored bytes.
    SeqTrackBytes ref;
    ref.note(0, 0, 60, 100, 5).note(5, 0, 62, 100, 5);  // 10 bytes
    ref.raw({0xFE, 0, 10, 10}).end();
    image = seq_image({ref}, 96);
    notes = notes_of(image);
    std::vector<int> keys;
    for (const Note &n : notes)
        keys.push_back(n.key);
    EXPECT_EQ(keys, (std::vector<int>{60, 62, 60, 62}));
    EXPECT_EQ(notes[3].tick, 10u);  // the repeat starts with the first note's delta, 0
}

TEST(CompressedSeq, RunningStatusAndTwoTracksInTimeOrder)
{
    SeqTrackBytes a, b;
    a.delta(0).raw({0x91, 60, 90, 4}).delta(8).raw({64, 90, 4}).end();
    b.note(4, 2, 70, 80, 2).end();
    std::vector<uint8_t> image = seq_image({a, b}, 96);
    std::vector<Note> notes = notes_of(image);
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[0].key, 60);
    EXPECT_EQ(notes[1].key, 70);
    EXPECT_EQ(notes[1].tick, 4u);
    EXPECT_EQ(notes[2].key, 64);
    EXPECT_EQ(notes[2].tick, 8u);
}

TEST(CompressedSeq, DamagedImagesEndTheirTracks)
{
    struct Row {
        const char *what;
        std::vector<uint8_t> track;
    };
    const Row rows[] = {
        {"back-reference before the image", {0x00, 0x90, 60, 100, 1, 0x00, 0xFE, 0x40, 0x00, 5}},
        {"back-reference running past the image", {0x00, 0x90, 60, 100, 1, 0x00, 0xFE, 0x00, 0x02, 200}},
        {"loop jump before the image", {0x00, 0x90, 60, 100, 1, 0x00, 0xFF, 0x2D, 1, 1, 0, 0, 0x10, 0x00}},
        {"loop jump far before the image", {0x00, 0x90, 60, 100, 1, 0x00, 0xFF, 0x2D, 1, 1, 0xFF, 0xFF, 0xFF, 0x00}},
        {"loop end cut short", {0x00, 0x90, 60, 100, 1, 0x00, 0xFF, 0x2D, 1, 1}},
        {"event cut short", {0x00, 0x90, 60, 100, 1, 0x00, 0x90}},
    };
    for (const Row &row : rows) {
        SeqTrackBytes t;
        t.bytes = row.track;
        std::vector<uint8_t> image = seq_image({t}, 96);
        std::vector<int16_t> types;
        std::vector<Note> notes = notes_of(image, &types);
        EXPECT_EQ(notes.size(), 1u) << row.what;
        EXPECT_EQ(types.back(), AL_SEQ_END) << row.what;
        EXPECT_LE(types.size(), 3u) << row.what;
    }
}

TEST(CompressedSeq, BadHeadersGiveNoTracks)
{
    SeqTrackBytes t;
    t.note(0, 0, 60, 100, 1).end();
    std::vector<uint8_t> image = seq_image({t}, 96);
    uint32_t past = uint32_t(image.size());
    std::memcpy(image.data(), &past, 4);  // track 0 offset at the image's end
    CompressedSeq seq;
    alCSeqNew(&seq, image.data(), int32_t(image.size()));
    EXPECT_EQ(seq.valid_tracks, 0u);

    image = seq_image({t}, 0);  // division 0
    alCSeqNew(&seq, image.data(), int32_t(image.size()));
    EXPECT_EQ(seq.valid_tracks, 0u);
    uint32_t ticks = 0;
    EXPECT_FALSE(__alCSeqNextDelta(&seq, &ticks));
}

TEST(CompressedSeq, MarkersSaveAndRestoreAPlace)
{
    SeqTrackBytes t;
    for (int i = 0; i < 6; i++)
        t.note(i ? 10 : 0, 0, 60 + i, 100, 5);
    t.end();
    std::vector<uint8_t> image = seq_image({t}, 96);
    CompressedSeq seq;
    const SeqMarker marker = marker_after_two_events(seq, image);
    SeqEvent e;
    EXPECT_EQ(marker.last_ticks, 10u);
    alCSeqNextEvent(&seq, &e);
    EXPECT_EQ(e.byte1, 62);
    alCSeqNextEvent(&seq, &e);
    alCSeqSetLoc(&seq, &marker);
    alCSeqNextEvent(&seq, &e);
    EXPECT_EQ(e.byte1, 62);
    EXPECT_EQ(alCSeqGetTicks(&seq), 20u);

    SeqMarker at30;
    alCSeqNewMarker(&seq, &at30, 30);
    EXPECT_EQ(at30.last_ticks, 20u);  // the place before the event at tick 30
}

TEST(CompressedSeq, ABackReferenceEndingTheImageIsRead)
{
    // Track 0 (68-75): a note of key 62, then its end. Track 1: a note of
    // key 60, then a back-reference of those 8 bytes whose four code bytes
    // are the image's last (81-84): key 62 plays again, then track 1 ends.
    SeqTrackBytes first, second;
    first.note(0, 0, 62, 0x50, 7).end(0);
    second.note(0, 0, 60, 100, 5).raw({0xFE, 0, 13, 8});
    std::vector<uint8_t> image = seq_image({first, second}, 96);
    ASSERT_EQ(image.size(), 85u);
    std::vector<int16_t> types;
    std::vector<Note> notes = notes_of(image, &types);
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[0].key, 62);
    EXPECT_EQ(notes[1].key, 60);
    EXPECT_EQ(notes[2].key, 62);
    EXPECT_EQ(notes[2].velocity, 0x50);
    EXPECT_EQ(notes[2].duration, 7u);
    EXPECT_EQ(types.back(), AL_SEQ_END);
}

TEST(CompressedSeq, ALoopEndJumpsBackByAllFourDistanceBytes)
{
    // The track starts at 70000 with a loop end (count 1) whose distance,
    // 0x00010D91, leads from 70009 back to 1000: a note of key 70 and the
    // end. 32768 bytes later lies a note of key 71 that a short reading
    // would reach.
    std::vector<uint8_t> image(70009);
    uint32_t header[17] = {};
    header[0] = 70000;
    header[16] = 96;
    std::memcpy(image.data(), header, sizeof header);
    const uint8_t loop_end[9] = {0, 0xFF, 0x2D, 1, 1, 0x00, 0x01, 0x0D, 0x91};
    std::memcpy(image.data() + 70000, loop_end, sizeof loop_end);
    const uint8_t near[8] = {0, 0x90, 70, 100, 0, 0, 0xFF, 0x2F};
    const uint8_t far[8] = {0, 0x90, 71, 100, 0, 0, 0xFF, 0x2F};
    std::memcpy(image.data() + 1000, near, sizeof near);
    std::memcpy(image.data() + 1000 + 32768, far, sizeof far);
    std::vector<Note> notes = notes_of(image);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].key, 70);
    EXPECT_EQ(image[70004], 0);  // the count, down by one in the image
}

TEST(CompressedSeq, ANoteOffOnChannelZeroIsAStatusNotRunningData)
{
    // 0x80 is a status byte (note-off, channel 0); 0x7F after it is data
    // under the running status 0x80.
    SeqTrackBytes t;
    t.note(0, 0, 60, 100, 0).delta(5).raw({0x80, 60, 0x40}).delta(3).raw({0x7F, 0x41}).end();
    std::vector<uint8_t> image = seq_image({t}, 96);
    CompressedSeq seq;
    alCSeqNew(&seq, image.data(), int32_t(image.size()));
    SeqEvent e;
    alCSeqNextEvent(&seq, &e);
    EXPECT_EQ(e.status, 0x90);
    const struct {
        uint8_t status, byte1, byte2;
        uint32_t ticks;
    } rows[] = {{0x80, 60, 0x40, 5}, {0x80, 0x7F, 0x41, 8}};
    for (const auto &row : rows) {
        alCSeqNextEvent(&seq, &e);
        EXPECT_EQ(e.type, AL_SEQ_MIDI);
        EXPECT_EQ(e.status, row.status);
        EXPECT_EQ(e.byte1, row.byte1);
        EXPECT_EQ(e.byte2, row.byte2);
        EXPECT_EQ(seq.last_ticks, row.ticks);
    }
    alCSeqNextEvent(&seq, &e);
    EXPECT_EQ(e.type, AL_SEQ_END);
}

TEST(CompressedSeq, AMarkerInsideABackReferenceKeepsItAndTheRunningStatus)
{
    // 68: note 60 on channel 1 (status 0x91); 73: delta 5, note 62 under
    // running status; 77: a back-reference of the 4 bytes at 73; 81: delta
    // 5, note 64 on channel 2 (0x92); 86: note 65 under 0x92; then the end.
    // The marker is taken inside the back-reference, 3 bytes left.
    SeqTrackBytes t;
    t.raw({0, 0x91, 60, 100, 5, 5, 62, 100, 5, 0xFE, 0, 4, 4, 5, 0x92, 64, 100, 5, 5, 65, 100, 5, 0, 0xFF, 0x2F});
    std::vector<uint8_t> image = seq_image({t}, 96);
    CompressedSeq seq;
    const SeqMarker marker = marker_after_two_events(seq, image);
    SeqEvent e;
    const struct {
        uint8_t status, key;
        uint32_t ticks;
    } rows[] = {{0x91, 62, 10}, {0x92, 64, 15}, {0x92, 65, 20}};
    for (int pass = 0; pass < 2; pass++) {
        SCOPED_TRACE(pass);
        for (const auto &row : rows) {
            alCSeqNextEvent(&seq, &e);
            EXPECT_EQ(e.status, row.status);
            EXPECT_EQ(e.byte1, row.key);
            EXPECT_EQ(e.byte2, 100);
            EXPECT_EQ(alCSeqGetTicks(&seq), row.ticks);
        }
        alCSeqSetLoc(&seq, &marker);
    }
}

} // namespace
