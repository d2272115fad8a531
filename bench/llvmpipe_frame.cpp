// The software frame's scene drawn by Mesa through EGL without a window
// (surfaceless), for the renderer benchmark's peer figure: the same 320 x 240
// target (16-bit colour, depth), the same 600 perspective triangles of a 20 x
// 15 grid, a mipmapped 32 x 32 texture sampled between two levels (trilinear,
// where the software renderer mixes two three-point samples by the level
// fraction) times the interpolated shade, depth compare and update.
// Prints "renderer NAME" and "ms_per_frame X" (the best of the timed runs,
// each ended by glFinish). Run it with LIBGL_ALWAYS_SOFTWARE=1 and
// LP_NUM_THREADS=1 for llvmpipe on one thread.
//   mq_llvmpipe_frame [FRAMES]
#define GL_GLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include "peer_gl.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

const char *vertex_source = R"(#version 330 core
layout(location = 0) in vec4 position;
layout(location = 1) in vec2 texel;
layout(location = 2) in vec4 shade;
out vec2 st;
out vec4 colour;
void main() { gl_Position = position; st = texel; colour = shade; }
)";

const char *fragment_source = R"(#version 330 core
in vec2 st;
in vec4 colour;
uniform sampler2D image;
out vec4 result;
void main() { result = texture(image, st) * colour; }
)";

int fail(const char *what)
{
    std::fprintf(stderr, "mq_llvmpipe_frame: %s\n", what);
    return 1;
}

// One vertex: clip position (x, y, z, w), texel s, t, shade r, g, b, a.
struct Vertex {
    float p[4], st[2], c[4];
};

// The grid vertex at pixel (x, y): q from 1 at the bottom to 0.5 at the top.
Vertex grid_vertex(float x, float y)
{
    float q = 0.5f + 0.5f * (y / 240.0f), z = 0.9f - 0.4f * (y / 240.0f);
    float w = 1.0f / q;
    float nx = x / 160.0f - 1.0f, ny = 1.0f - y / 120.0f, nz = 2.0f * z - 1.0f;
    return Vertex{{nx * w, ny * w, nz * w, w}, {x * 1.5f / 32.0f, y * 1.5f / 32.0f},
                  {200 / 255.0f, 180 / 255.0f, x / 320, 1.0f}};
}

}  // namespace

int main(int argc, char **argv)
{
    int frames = argc > 1 ? std::atoi(argv[1]) : 200;
    if (frames < 1)
        frames = 1;
    auto get_display = (PFNEGLGETPLATFORMDISPLAYEXTPROC)eglGetProcAddress("eglGetPlatformDisplayEXT");
    if (!get_display)
        return fail("no eglGetPlatformDisplayEXT");
    EGLDisplay display = get_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr))
        return fail("no surfaceless EGL display");
    if (!eglBindAPI(EGL_OPENGL_API))
        return fail("no OpenGL API");
    const EGLint config_attributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    EGLConfig config;
    EGLint configs = 0;
    if (!eglChooseConfig(display, config_attributes, &config, 1, &configs) || configs < 1)
        return fail("no OpenGL config");
    const EGLint context_attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                                         EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                         EGL_NONE};
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, context_attributes);
    if (context == EGL_NO_CONTEXT || !eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context))
        return fail("no OpenGL 3.3 context");

    GLuint buffers[2], target;
    glGenRenderbuffers(2, buffers);
    glBindRenderbuffer(GL_RENDERBUFFER, buffers[0]);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGB5_A1, 320, 240);
    glBindRenderbuffer(GL_RENDERBUFFER, buffers[1]);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, 320, 240);
    glGenFramebuffers(1, &target);
    glBindFramebuffer(GL_FRAMEBUFFER, target);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, buffers[0]);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, buffers[1]);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        return fail("incomplete target");
    glViewport(0, 0, 320, 240);

    if (!peer_program(vertex_source, fragment_source))
        return fail("the shaders do not compile or link");

    std::vector<uint16_t> texels(32 * 32);
    uint32_t seed = 1;
    for (uint16_t &t : texels) {
        seed = seed * 1103515245u + 12345u;
        t = (uint16_t)(seed >> 16);
    }
    GLuint texture;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB5_A1, 32, 32, 0, GL_RGBA, GL_UNSIGNED_SHORT_5_5_5_1, texels.data());
    glGenerateMipmap(GL_TEXTURE_2D);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);

    std::vector<Vertex> vertices;
    for (int gy = 0; gy < 15; gy++) {
        for (int gx = 0; gx < 20; gx++) {
            float x0 = (float)gx * 16, y0 = (float)gy * 16, x1 = x0 + 16, y1 = y0 + 16;
            Vertex a = grid_vertex(x0, y0), b = grid_vertex(x1, y0), c = grid_vertex(x0, y1), d = grid_vertex(x1, y1);
            vertices.insert(vertices.end(), {a, b, c, b, d, c});
        }
    }
    GLuint array, vbo;
    glGenVertexArrays(1, &array);
    glBindVertexArray(array);
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)(vertices.size() * sizeof(Vertex)), vertices.data(), GL_STATIC_DRAW);
    glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, sizeof(Vertex), (void *)offsetof(Vertex, p));
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex), (void *)offsetof(Vertex, st));
    glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, sizeof(Vertex), (void *)offsetof(Vertex, c));
    for (int i = 0; i < 3; i++)
        glEnableVertexAttribArray(i);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glDepthMask(GL_TRUE);

    double best = 1e30;
    for (int f = 0; f < frames + 5; f++) {
        auto start = std::chrono::steady_clock::now();
        glClear(GL_DEPTH_BUFFER_BIT);
        glDrawArrays(GL_TRIANGLES, 0, (GLsizei)vertices.size());
        glFinish();
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (f >= 5 && ms < best)
            best = ms;
    }
    if (glGetError() != GL_NO_ERROR)
        return fail("OpenGL error");
    std::printf("renderer %s\nms_per_frame %.4f\n", (const char *)glGetString(GL_RENDERER), best);
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display, context);
    eglTerminate(display);
    return 0;
}
