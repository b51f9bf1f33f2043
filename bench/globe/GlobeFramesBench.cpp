// The program's frame at the start view beside plain OpenGL drawing the same
// terrain: the render context's renderFrame over the sample database, into a
// window of the start window's view, and a frame of plain OpenGL (clear, as
// many textured patches of as many triangles as that frame's terrain draw
// list held, swap) through a window of the same size, both on one renderer
// in one run. Under xvfb-run both draw through a window; without a display
// both draw off screen.
#include "GlobeBench.h"

#include "core/API.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <X11/Xlib.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using globebench::kViewHeight;
using globebench::kViewWidth;

void BM_ProgramFrame(benchmark::State& state)
{
    std::string error;
    globebench::Session* s = globebench::Session::at(globebench::startView(), error);
    if (!s) {
        globebench::fail(state, error);
        return;
    }
    ku::ZARN::RenderContext* rc = s->engine().renderContext();
    rc->renderFrame();
    const globebench::TerrainCount t = globebench::Session::terrain();
    if (t.meshPatches == 0) {
        globebench::fail(state, "no mesh patches in the frame's terrain draw list");
        return;
    }
    for (auto _ : state)
        rc->renderFrame();
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["mesh patches"] = t.meshPatches;
    state.counters["grid patches"] = t.gridPatches;
    state.counters["triangles"] = double(t.meshTriangles + t.gridTriangles);
    state.counters["window"] = s->windowed() ? 1 : 0;
}

// A surface of the view's size with its own context: an X window when the
// program drew into one, else a pixel buffer. The context current before is
// current again afterwards.
struct Surface {
    Display* x = nullptr;
    Window window = 0;
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLSurface surface = EGL_NO_SURFACE;
    EGLContext context = EGL_NO_CONTEXT;
    EGLDisplay previousDisplay = eglGetCurrentDisplay();
    EGLSurface previousDraw = eglGetCurrentSurface(EGL_DRAW), previousRead = eglGetCurrentSurface(EGL_READ);
    EGLContext previousContext = eglGetCurrentContext();

    bool open(bool windowed)
    {
        if (windowed) {
            // One connection for the process: its EGL display outlives a run.
            static Display* connection = XOpenDisplay(nullptr);
            x = connection;
            if (!x)
                return false;
            window = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, kViewWidth, kViewHeight, 0, 0, 0);
            XSelectInput(x, window, StructureNotifyMask);
            XMapWindow(x, window);
            for (XEvent e;;) {
                XNextEvent(x, &e);
                if (e.type == MapNotify && e.xmap.window == window)
                    break;
            }
            display = eglGetPlatformDisplay(EGL_PLATFORM_X11_KHR, x, nullptr);
        } else {
            display = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        }
        if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr) || !eglBindAPI(EGL_OPENGL_API))
            return false;
        const EGLint want[] = {EGL_SURFACE_TYPE, windowed ? EGL_WINDOW_BIT : EGL_PBUFFER_BIT, EGL_RED_SIZE, 8,
                               EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_DEPTH_SIZE, 24, EGL_RENDERABLE_TYPE,
                               EGL_OPENGL_BIT, EGL_NONE};
        // In a window, a configuration of the window's own visual.
        EGLConfig configs[64], config = nullptr;
        EGLint n = 0;
        if (!eglChooseConfig(display, want, configs, 64, &n) || n < 1)
            return false;
        const EGLint visual = x ? EGLint(XVisualIDFromVisual(DefaultVisual(x, DefaultScreen(x)))) : 0;
        for (int i = 0; i < n && !config; ++i) {
            EGLint id = 0;
            eglGetConfigAttrib(display, configs[i], EGL_NATIVE_VISUAL_ID, &id);
            if (!x || id == visual)
                config = configs[i];
        }
        if (!config)
            return false;
        if (windowed) {
            surface = eglCreatePlatformWindowSurface(display, config, &window, nullptr);
        } else {
            const EGLint size[] = {EGL_WIDTH, kViewWidth, EGL_HEIGHT, kViewHeight, EGL_NONE};
            surface = eglCreatePbufferSurface(display, config, size);
        }
        context = eglCreateContext(display, config, EGL_NO_CONTEXT, nullptr);
        return surface != EGL_NO_SURFACE && context != EGL_NO_CONTEXT &&
               eglMakeCurrent(display, surface, surface, context);
    }
    ~Surface()
    {
        if (display != EGL_NO_DISPLAY) {
            eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            if (context != EGL_NO_CONTEXT)
                eglDestroyContext(display, context);
            if (surface != EGL_NO_SURFACE)
                eglDestroySurface(display, surface);
        }
        if (previousContext != EGL_NO_CONTEXT)
            eglMakeCurrent(previousDisplay, previousDraw, previousRead, previousContext);
        if (x) {
            XDestroyWindow(x, window);
            XSync(x, False);
        }
    }
};

// Patches of k x k quads (two triangles each), as the terrain's meshes are,
// laid side by side over a square of the globe's disc area (radius 280 px).
struct Patches {
    std::vector<float> positions, coords;
    std::vector<uint16_t> indices; // one patch's; every patch has its own vertices
    int count = 0, vertices = 0;

    Patches(int patches, int trianglesEach)
    {
        const int k = std::max(1, int(std::lround(std::sqrt(trianglesEach / 2.0))));
        const int across = int(std::ceil(std::sqrt(double(patches))));
        const double side = 280 * std::sqrt(M_PI), cell = side / across;
        count = patches;
        vertices = (k + 1) * (k + 1);
        for (int p = 0; p < patches; ++p) {
            const double x0 = -side / 2 + cell * (p % across), y0 = -side / 2 + cell * (p / across);
            for (int j = 0; j <= k; ++j)
                for (int i = 0; i <= k; ++i) {
                    const double x = x0 + cell * i / k, y = y0 + cell * j / k;
                    positions.push_back(float(2 * x / kViewWidth));
                    positions.push_back(float(2 * y / kViewHeight));
                    positions.push_back(0.5f * float(p) / float(patches));
                    coords.push_back(float(x / side + 0.5));
                    coords.push_back(float(y / side + 0.5));
                }
        }
        for (int j = 0; j < k; ++j)
            for (int i = 0; i < k; ++i) {
                const uint16_t a = uint16_t(j * (k + 1) + i), b = uint16_t(a + 1), c = uint16_t(a + k + 1),
                               d = uint16_t(c + 1);
                indices.insert(indices.end(), {a, b, d, a, d, c});
            }
    }
    long triangles() const { return long(count) * long(indices.size() / 3); }
};

void BM_PlainGLFrameOfTheSameTerrain(benchmark::State& state)
{
    std::string error;
    globebench::Session* s = globebench::Session::at(globebench::startView(), error);
    if (!s) {
        globebench::fail(state, error);
        return;
    }
    // What the program's frame at this view holds, in this run.
    s->engine().renderContext()->renderFrame();
    const globebench::TerrainCount t = globebench::Session::terrain();
    if (t.meshPatches == 0) {
        globebench::fail(state, "no mesh patches in the program's terrain draw list");
        return;
    }
    const Patches patches(t.meshPatches + t.gridPatches,
                          int(std::lround(double(t.meshTriangles + t.gridTriangles) / (t.meshPatches + t.gridPatches))));
    Surface gl;
    if (!gl.open(s->windowed())) {
        globebench::fail(state, "no EGL surface of the program's kind");
        return;
    }
    std::vector<unsigned char> texels(512 * 512 * 3);
    for (size_t i = 0; i < texels.size(); ++i)
        texels[i] = static_cast<unsigned char>((i * 2654435761u) >> 13);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 512, 512, 0, GL_RGB, GL_UNSIGNED_BYTE, texels.data());
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_DEPTH_TEST);
    glViewport(0, 0, kViewWidth, kViewHeight);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        for (int p = 0; p < patches.count; ++p) {
            glVertexPointer(3, GL_FLOAT, 0, patches.positions.data() + size_t(p) * patches.vertices * 3);
            glTexCoordPointer(2, GL_FLOAT, 0, patches.coords.data() + size_t(p) * patches.vertices * 2);
            glDrawElements(GL_TRIANGLES, GLsizei(patches.indices.size()), GL_UNSIGNED_SHORT, patches.indices.data());
        }
        eglSwapBuffers(gl.display, gl.surface);
        glFinish();
    }
    glDeleteTextures(1, &texture);
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["patches"] = patches.count;
    state.counters["triangles"] = double(patches.triangles());
    state.counters["window"] = s->windowed() ? 1 : 0;
}

BENCHMARK(BM_ProgramFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainGLFrameOfTheSameTerrain)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) { return globebench::run(argc, argv); }
