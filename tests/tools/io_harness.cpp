// Runs the real start-up and main loop with a scripted game in place of the
// game's boot: one thread draws a known framebuffer and has the VI show it.
// Every corner of the picture has its own colour:
//   top-left (1, 2, 3), top-right (31, 16, 5), bottom-left (10, 20, 30),
//   bottom-right (17, 9, 28), as 5-bit red, green, blue; the rest (0, 0, 31).
#include "port/host/port.h"
#include "port/sdk/os.h"
#include "port/sdk/os_io.h"

#include <cstdint>

namespace {

constexpr int width = 320;
constexpr int height = 240;
constexpr int corner = 8;

alignas(8) uint8_t framebuffer[width * height * 2];
GameThread draw_thread;

void put(int x, int y, unsigned r, unsigned g, unsigned b)
{
    unsigned pixel = r << 11 | g << 6 | b << 1 | 1;
    framebuffer[2 * (y * width + x)] = static_cast<uint8_t>(pixel >> 8);
    framebuffer[2 * (y * width + x) + 1] = static_cast<uint8_t>(pixel);
}

void draw(void *)
{
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            int left = x < corner;
            int right = x >= width - corner;
            int top = y < corner;
            int bottom = y >= height - corner;
            if (top && left)
                put(x, y, 1, 2, 3);
            else if (top && right)
                put(x, y, 31, 16, 5);
            else if (bottom && left)
                put(x, y, 10, 20, 30);
            else if (bottom && right)
                put(x, y, 17, 9, 28);
            else
                put(x, y, 0, 0, 31);
        }
    }
    osViSwapBuffer(framebuffer);
}

void boot()
{
    osCreateThread(&draw_thread, 1, draw, nullptr, nullptr, 10);
    osStartThread(&draw_thread);
}

} // namespace

int main(int argc, char **argv)
{
    port_set_boot(boot);
    return port_main(argc, argv);
}
