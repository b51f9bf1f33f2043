/*
 * Gives the benchmarks a running engine at the view they ask for. The first call of Session::at
 * sets up scratch folders and a window, then starts the engine; later calls reuse it and fly only
 * when the view changes. Failures passed to fail are remembered and joined with the benchmark
 * library's own result when run ends the process.
 */
#include "GlobeBench.h"

#include "BenchRun.h"

#include "Cache/kuTerrainMesh.h"
#include "terrain/kuTerrainDrawList.h"

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include <unistd.h>

namespace fs = std::filesystem;

namespace globebench {

namespace {

bool gFailed = false;

// The run's own runtime, config and cache folders (the program is one a
// user), removed when the benchmarks end.
const fs::path& scratch()
{
    static const fs::path dir = [] {
        const char* tmp = std::getenv("TMPDIR");
        fs::path d = fs::path(tmp && *tmp ? tmp : "/tmp") / ("solvane-bench-" + std::to_string(::getpid()));
        fs::remove_all(d);
        for (const char* sub : {"config", "cache", "runtime"})
            fs::create_directories(d / sub);
        // The runtime folder must be open to its owner alone, as the XDG rules ask.
        fs::permissions(d / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        setenv("XDG_RUNTIME_DIR", (d / "runtime").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (d / "config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (d / "cache").c_str(), 1);
        setenv("HOME", d.c_str(), 1);
        return d;
    }();
    return dir;
}

// A mapped top-level window of the view's size, as the program's view is.
unsigned long openWindow(std::string& error)
{
    // Without DISPLAY, 0 comes back with no error and the caller goes on without a window; a
    // display that is named but cannot be opened is an error.
    if (!std::getenv("DISPLAY"))
        return 0;
    static Display* display = XOpenDisplay(nullptr);
    if (!display) {
        error = "no X display";
        return 0;
    }
    const Window w = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, kViewWidth, kViewHeight, 0, 0, 0);
    // Selected before mapping, or the MapNotify awaited below could be missed and the loop would
    // never end.
    XSelectInput(display, w, StructureNotifyMask);
    XMapWindow(display, w);
    for (XEvent e;;) {
        XNextEvent(display, &e);
        if (e.type == MapNotify && e.xmap.window == w)
            break;
    }
    return w;
}

} // namespace

Session* Session::at(const globeflight::Target& view, std::string& error)
{
    static std::unique_ptr<Session> session;
    static std::string startError;
    // A failed start is not tried again: its reason is kept and given to every later caller.
    if (!session && startError.empty()) {
        scratch();
        auto s = std::make_unique<Session>();
        if (!globeflight::haveSampleDatabase()) {
            startError = "no sample database (build the globe_sampledb target)";
        } else {
            s->_window = openWindow(startError);
            // The second test of startError keeps a reason the engine gave itself; the general one
            // is used only when start fails silently.
            if (startError.empty() && !s->_engine.start(startError, kViewWidth, kViewHeight, s->_window) &&
                startError.empty())
                startError = "the view did not settle after the login";
            if (startError.empty()) {
                s->_view = startView();
                session = std::move(s);
            }
        }
    }
    if (!session) {
        error = startError;
        return nullptr;
    }
    const globeflight::Target& v = session->_view;
    // Compared exactly, so asking for the same view again costs no flight.
    if (v.longitude != view.longitude || v.latitude != view.latitude || v.range != view.range ||
        v.tilt != view.tilt || v.heading != view.heading) {
        if (!session->_engine.fly(view)) {
            error = "the flight to the view did not settle";
            return nullptr;
        }
        session->_view = view;
    }
    return session.get();
}

TerrainCount Session::terrain()
{
    TerrainCount c;
    const ku::ZARN::kuTerrainDrawList* list = ku::ZARN::kuTerrainDrawList::getSingleton();
    if (!list)
        return c;
    c.meshPatches = list->patchCount();
    for (int i = 0; i < c.meshPatches; ++i)
        if (const ku::ZARN::kuTerrainMesh* m = list->patch(i).mesh)
            c.meshTriangles += m->faceCount;
    c.gridPatches = list->entryCount();
    // Counted as strips, where n indices make n - 2 triangles: 10 give 8, and 2 or fewer give
    // none.
    for (int i = 0; i < c.gridPatches; ++i)
        if (list->entry(i).indexCount > 2)
            c.gridTriangles += list->entry(i).indexCount - 2;
    return c;
}

void fail(benchmark::State& state, const std::string& why)
{
    gFailed = true;
    state.SkipWithError(why.c_str());
}

int run(int argc, char** argv)
{
    const int code = benchrun::run(argc, argv);
    // The engine goes with the process, as in the flight tests: it is never
    // taken down piece by piece by the static destructors.
    std::fflush(nullptr);
    // _exit runs no destructors, so the folders are removed by hand; with ec, a failed removal
    // neither throws nor changes the exit status.
    std::error_code ec;
    fs::remove_all(scratch(), ec);
    ::_exit(code != 0 || gFailed ? 1 : 0);
}

} // namespace globebench
