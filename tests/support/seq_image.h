// Builds compressed sequence images for tests: the 68-byte header in native
// order (as the ROM read leaves it) and tracks written byte by byte.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

struct SeqTrackBytes {
    std::vector<uint8_t> bytes;

    SeqTrackBytes &raw(std::initializer_list<int> values)
    {
        for (int v : values)
            bytes.push_back(uint8_t(v));
        return *this;
    }
    SeqTrackBytes &delta(uint32_t n)
    {
        uint8_t groups[5];
        int count = 0;
        do {
            groups[count++] = uint8_t(n & 0x7F);
            n >>= 7;
        } while (n);
        for (int i = count - 1; i >= 0; i--)
            bytes.push_back(uint8_t(groups[i] | (i ? 0x80 : 0)));
        return *this;
    }
    // A note-on with its duration in ticks.
    SeqTrackBytes &note(uint32_t at, int channel, int key, int velocity, uint32_t duration)
    {
        delta(at).raw({0x90 | channel, key, velocity});
        return delta(duration);
    }
    SeqTrackBytes &tempo(uint32_t at, uint32_t us_per_beat)
    {
        return delta(at).raw({0xFF, 0x51, int(us_per_beat >> 16 & 0xFF), int(us_per_beat >> 8 & 0xFF),
                              int(us_per_beat & 0xFF)});
    }
    SeqTrackBytes &end(uint32_t at = 0) { return delta(at).raw({0xFF, 0x2F}); }
    size_t size() const { return bytes.size(); }
};

// The image of tracks (empty ones left out) at division.
inline std::vector<uint8_t> seq_image(const std::vector<SeqTrackBytes> &tracks, uint32_t division)
{
    std::vector<uint8_t> image(68);
    uint32_t header[17] = {};
    for (size_t t = 0; t < tracks.size() && t < 16; t++) {
        if (tracks[t].bytes.empty())
            continue;
        size_t at = image.size();
        header[t] = uint32_t(at);
        image.resize(at + tracks[t].bytes.size());
        std::memcpy(image.data() + at, tracks[t].bytes.data(), tracks[t].bytes.size());
    }
    header[16] = division;
    std::memcpy(image.data(), header, sizeof header);
    return image;
}

// A tune of key 60 for 90 ticks every 100 ticks, looping for ever
// (division 96).
inline std::vector<uint8_t> endless_tune_image()
{
    SeqTrackBytes endless;
    endless.delta(0).raw({0xFF, 0x2E, 0, 0});
    size_t top = endless.size();
    endless.note(0, 0, 60, 100, 90).delta(100).raw({0xFF, 0x2D});
    uint32_t distance = uint32_t(endless.size() + 6 - top);
    endless.raw({0xFF, 0xFF, 0, 0, 0, int(distance)}).end();
    return seq_image({endless}, 96);
}
