// The music player beside the sound player on one synthesizer, its
// sequence file served from memory in place of the ROM: either built in
// native order (seq_image) or as the image stores it, converted by the
// ROM read's rules. The music bank is a ToneBank.
#pragma once

#include "port/host/native.h"
#include "src/load.h"
#include "src/music.h"
#include "support/sound_rig.h"

#include <cstring>
#include <vector>

struct MusicRig : SoundRig {
    ToneBank tones;

    // The sequence file from SEQUENCE_TABLE_ROM on, and whether reads of it
    // are converted as ROM reads are.
    static std::vector<uint8_t> &rom()
    {
        static std::vector<uint8_t> bytes;
        return bytes;
    }
    static bool &converted()
    {
        static bool value = false;
        return value;
    }

    static void serve(uint32_t address, uint8_t *destination, uint32_t *size, int32_t, int32_t, int32_t)
    {
        uint64_t at = uint64_t(address) - SEQUENCE_TABLE_ROM;
        if (address < SEQUENCE_TABLE_ROM || at + *size > rom().size()) {
            *size = 0;
            return;
        }
        std::memcpy(destination, rom().data() + at, *size);
        if (converted())
            native_convert_rom_read(destination, address, *size);
    }

    // A native file of these sequences, its header claiming count.
    static void set_native(const std::vector<std::vector<uint8_t>> &sequences, int16_t count)
    {
        converted() = false;
        rom().assign(4 + 8 * sequences.size(), 0);
        int16_t head[2] = {0x5331, count};
        std::memcpy(rom().data(), head, 4);
        for (size_t i = 0; i < sequences.size(); i++) {
            int32_t row[2] = {int32_t(rom().size()), int32_t(sequences[i].size())};
            std::memcpy(rom().data() + 4 + 8 * i, row, 8);
            rom().insert(rom().end(), sequences[i].begin(), sequences[i].end());
        }
    }

    // A file as the image stores it.
    static void set_stored(const std::vector<uint8_t> &file)
    {
        converted() = true;
        rom() = file;
    }

    // The synthesizer at rate, the sound player, then the music's start-up
    // on the file set before.
    void start_music(int32_t rate = kRate)
    {
        load_reset();
        load_set_stand_in(serve);
        start(8, rate);
        musicBank = tones.make();
        music_load_sequences(&heap);
        music_start_player(&heap);
    }

    void stop_music()
    {
        stop();
        seqPlayer = nullptr;
        musicBank = nullptr;
        music_reset();
        load_reset();
    }
};
