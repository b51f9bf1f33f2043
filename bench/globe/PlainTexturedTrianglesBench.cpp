// A frame of plain OpenGL: clear, N textured triangles in a disc (the globe's
// terrain at the start view is about 600 triangles over a disc of 280 px in a
// 758 x 692 view), swap and finish. Its frames a second stand beside the
// program's own (SOLVANE_FRAME_LOG=1) on the same renderer.
#include <benchmark/benchmark.h>

#include <EGL/egl.h>
#include <GL/gl.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

// Times a disc cut into n pie slices, drawn in an EGL context made for that run alone.
// BM_PlainTexturedTriangles opens an Offscreen, builds the texture and vertex arrays once, then
// repeats clear, draw, swap and finish under the timer. Each GL call relies on open having left
// its context current, and the Offscreen destructor takes that context down on return, also after
// a failed open.
struct Offscreen {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLSurface surface = EGL_NO_SURFACE;
    EGLContext context = EGL_NO_CONTEXT;
    bool open(int w, int h)
    {
        // Must come before eglGetDisplay, which reads the variable; the last argument 0 keeps a
        // value already in the environment.
        setenv("EGL_PLATFORM", "surfaceless", 0); // no display needed
        display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr) || !eglBindAPI(EGL_OPENGL_API))
            return false;
        const EGLint want[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8,
                               EGL_DEPTH_SIZE, 24, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
        EGLConfig config;
        EGLint n = 0;
        if (!eglChooseConfig(display, want, &config, 1, &n) || n < 1)
            return false;
        const EGLint size[] = {EGL_WIDTH, w, EGL_HEIGHT, h, EGL_NONE};
        surface = eglCreatePbufferSurface(display, config, size);
        context = eglCreateContext(display, config, EGL_NO_CONTEXT, nullptr);
        return surface != EGL_NO_SURFACE && context != EGL_NO_CONTEXT &&
               eglMakeCurrent(display, surface, surface, context);
    }
    ~Offscreen()
    {
        if (display == EGL_NO_DISPLAY)
            return;
        // EGL puts off destroying a context that is still current, so it is released first.
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (context != EGL_NO_CONTEXT)
            eglDestroyContext(display, context);
        if (surface != EGL_NO_SURFACE)
            eglDestroySurface(display, surface);
        eglTerminate(display);
    }
};

void BM_PlainTexturedTriangles(benchmark::State& state)
{
    const int w = 758, h = 692, n = int(state.range(0));
    const double radius = 280;
    Offscreen gl;
    if (!gl.open(w, h)) {
        state.SkipWithError("no EGL off-screen surface");
        return;
    }
    std::vector<unsigned char> texels(512 * 512 * 3);
    for (size_t i = 0; i < texels.size(); ++i)
        texels[i] = static_cast<unsigned char>((i * 2654435761u) >> 13);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // The default minifying filter needs mipmaps; with only level 0 loaded the texture would be
    // incomplete and not applied.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 512, 512, 0, GL_RGB, GL_UNSIGNED_BYTE, texels.data());
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_DEPTH_TEST);
    std::vector<float> positions, coords;
    for (int i = 0; i < n; ++i) {
        // Slice i runs from i/n to (i+1)/n of a turn, 0.6 degrees for n = 600, so a larger n cuts
        // the same disc finer. Pixels are scaled to clip space: the first rim point has x = 280 /
        // 758 * 2 = 0.739.
        const double a0 = 2 * M_PI * i / n, a1 = 2 * M_PI * (i + 1) / n;
        const float p[9] = {0, 0, 0, float(radius * std::cos(a0) / w * 2), float(radius * std::sin(a0) / h * 2), 0,
                            float(radius * std::cos(a1) / w * 2), float(radius * std::sin(a1) / h * 2), 0};
        const float t[6] = {0.5f, 0.5f, float(0.5 + 0.5 * std::cos(a0)), float(0.5 + 0.5 * std::sin(a0)),
                            float(0.5 + 0.5 * std::cos(a1)), float(0.5 + 0.5 * std::sin(a1))};
        positions.insert(positions.end(), p, p + 9);
        coords.insert(coords.end(), t, t + 6);
    }
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    // GL keeps these pointers and reads the vectors at each draw, so neither may change or go away
    // before the loop ends.
    glVertexPointer(3, GL_FLOAT, 0, positions.data());
    glTexCoordPointer(2, GL_FLOAT, 0, coords.data());
    for (auto _ : state) {
        // Every slice lies at depth 0 and the default test is "less", so without the depth clear a
        // second frame would draw nothing.
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glDrawArrays(GL_TRIANGLES, 0, n * 3);
        eglSwapBuffers(gl.display, gl.surface);
        // Waits until the frame is really drawn; otherwise the loop could time little more than
        // queuing commands.
        glFinish();
    }
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    glDeleteTextures(1, &texture);
}
BENCHMARK(BM_PlainTexturedTriangles)->Arg(600)->Arg(6000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
