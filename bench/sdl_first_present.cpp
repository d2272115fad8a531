// The first-picture benchmark's peer: the least a program does to put one
// 320 x 240 picture in a 640 x 480 SDL window the way the program's window
// does, with nothing of a game before it: the same SDL systems; for "sw" the
// same software-renderer hints and a streaming texture; for "gl" an OpenGL
// 3.3 core context, one textured quad through the smallest shaders, a swap.
// Prints "first picture presented: X ms of processor time" (the process's
// whole processor time, as the program's -v line counts it).
//   mq_sdl_first_present sw|gl
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <SDL.h>
#include <sys/resource.h>

#include "peer_gl.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int width = 320, height = 240;

const char *vertex_source = R"(#version 330 core
const vec2 corner[4] = vec2[](vec2(-1, -1), vec2(1, -1), vec2(-1, 1), vec2(1, 1));
out vec2 st;
void main() { st = corner[gl_VertexID] * vec2(0.5, -0.5) + 0.5; gl_Position = vec4(corner[gl_VertexID], 0, 1); }
)";

const char *fragment_source = R"(#version 330 core
in vec2 st;
uniform sampler2D image;
out vec4 result;
void main() { result = texture(image, st); }
)";

int fail(const char *what)
{
    std::fprintf(stderr, "mq_sdl_first_present: %s: %s\n", what, SDL_GetError());
    return 1;
}

double processor_ms()
{
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return (double)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (double)(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

int present_software(SDL_Window *window, const std::vector<uint32_t> &picture)
{
    SDL_Renderer *renderer = SDL_CreateRenderer(window, -1, 0);
    if (!renderer)
        return fail("SDL_CreateRenderer");
    SDL_Texture *texture =
        SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, width, height);
    if (!texture)
        return fail("SDL_CreateTexture");
    SDL_UpdateTexture(texture, nullptr, picture.data(), width * 4);
    SDL_RenderCopy(renderer, texture, nullptr, nullptr);
    SDL_RenderPresent(renderer);
    return 0;
}

int present_opengl(SDL_Window *window, const std::vector<uint32_t> &picture)
{
    if (!SDL_GL_CreateContext(window))
        return fail("SDL_GL_CreateContext");
    if (!peer_program(vertex_source, fragment_source)) {
        std::fprintf(stderr, "mq_sdl_first_present: the shaders do not compile or link\n");
        return 1;
    }
    GLuint array = 0, texture = 0;
    glGenVertexArrays(1, &array);
    glBindVertexArray(array);
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, picture.data());
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    SDL_GL_SwapWindow(window);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    bool opengl = argc == 2 && std::strcmp(argv[1], "gl") == 0;
    if (argc != 2 || (!opengl && std::strcmp(argv[1], "sw") != 0)) {
        std::fprintf(stderr, "usage: mq_sdl_first_present sw|gl\n");
        return 2;
    }
    if (!opengl) {
        SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    }
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS) != 0)
        return fail("SDL_Init");
    if (opengl) {
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    }
    SDL_Window *window = SDL_CreateWindow("mq_sdl_first_present", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                          2 * width, 2 * height, opengl ? SDL_WINDOW_OPENGL : 0);
    if (!window)
        return fail("SDL_CreateWindow");
    std::vector<uint32_t> picture(width * height);
    for (int i = 0; i < width * height; i++)
        picture[i] = 0xFF000000u | (uint32_t)i * 2654435761u >> 8;
    if (int status = opengl ? present_opengl(window, picture) : present_software(window, picture))
        return status;
    std::printf("first picture presented: %.1f ms of processor time\n", processor_ms());
    SDL_Quit();
    return 0;
}
