// Shared set-up for tests over a ROM image of their own: the thread layer;
// the ROM, its conversion, the loader and the pool reset; and an image of
// zeros to fill, made the ROM by install_image. TextureRomTest adds the
// texture loader, its DMA queue and the texture directory's rows.
#pragma once

#include "port/host/native.h"
#include "port/host/pool.h"
#include "port/host/rom.h"
#include "port/host/widen.h"
#include "src/level_frame.h"
#include "src/load.h"
#include "src/master_switch.h"
#include "src/effects.h"
#include "src/textures.h"
#include "tests/port/host/thread_fixture.h"

#include <cstdlib>
#include <cstring>

constexpr uint32_t kRomImageSize = 0x800000;

// No ROM, its conversion, the loader and the pool as at start, the pool's
// top past the workspace.
inline void reset_rom_and_pool()
{
    rom_reset();
    native_reset();
    widen_reset();
    load_reset();
    pool_reset();
    pool_set_top(pool_start() + PORT_POOL_WORKSPACE);
}

class RomImageTest : public ThreadTest {
protected:
    void SetUp() override
    {
        ThreadTest::SetUp();
        reset_rom_and_pool();
        image_ = static_cast<uint8_t *>(calloc(kRomImageSize, 1));
        installed_ = false;
    }
    void TearDown() override
    {
        // The ROM frees the image once installed; one never installed is ours.
        if (!installed_)
            free(image_);
        rom_reset();
        ThreadTest::TearDown();
    }

    void install_image()
    {
        rom_install_image(image_, kRomImageSize);
        installed_ = true;
    }

    uint8_t *image_ = nullptr;
    bool installed_ = false;
};

class TextureRomTest : public RomImageTest {
protected:
    void SetUp() override
    {
        RomImageTest::SetUp();
        textures_reset();
        nextdma = 0;
        no_palette_dmas = 0;
        static OSMesg messages[TEXTURE_QUEUE_MAX];
        osCreateMesgQueue(&textureDmaMessageQ, messages, TEXTURE_QUEUE_MAX);
    }

    // Directory row i, big-endian as the ROM holds it.
    void row(uint32_t i, uint32_t offset, uint16_t packed, uint16_t type = 0)
    {
        uint8_t *p = image_ + TEXTURE_DIR_ROM + 8 * i;
        const uint8_t bytes[8] = {uint8_t(offset >> 24), uint8_t(offset >> 16), uint8_t(offset >> 8), uint8_t(offset),
                                  uint8_t(packed >> 8),  uint8_t(packed),       uint8_t(type >> 8),   uint8_t(type)};
        memcpy(p, bytes, 8);
    }

    // Receives the texture loads started on the queue and decodes them.
    static void take_texture_loads()
    {
        for (uint32_t i = 0; i < texture_dma_count(); i++)
            osRecvMesg(&textureDmaMessageQ, nullptr, MESG_BLOCK);
        while (texture_decodes_waiting())
            decode_queued_texture();
    }
};

// The texture directory of the zero image loaded (every row empty) and the
// sprite effects reset: for the modules that start effects.
class EffectRomTest : public TextureRomTest {
protected:
    void SetUp() override
    {
        TextureRomTest::SetUp();
        install_image();
        drive_with_dma([] { load_texture_directory(); });
        reset_effect_caches();
    }
    void TearDown() override
    {
        reset_effect_caches();
        TextureRomTest::TearDown();
    }
};
