// What the benchmarks' OpenGL peer programs share. Include after the GL
// headers, with GL_GLEXT_PROTOTYPES defined.
#pragma once

// A program of the two shaders, in use; 0 when either does not compile or
// the program does not link.
inline GLuint peer_program(const char *vertex_source, const char *fragment_source)
{
    GLuint program = glCreateProgram();
    GLenum kinds[2] = {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER};
    const char *sources[2] = {vertex_source, fragment_source};
    for (int k = 0; k < 2; k++) {
        GLuint shader = glCreateShader(kinds[k]);
        glShaderSource(shader, 1, &sources[k], nullptr);
        glCompileShader(shader);
        GLint ok = 0;
        glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
        if (!ok)
            return 0;
        glAttachShader(program, shader);
    }
    glLinkProgram(program);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked)
        return 0;
    glUseProgram(program);
    return program;
}
