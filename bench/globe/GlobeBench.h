// The program's engine for the benchmarks, on the program's road: the sample
// database served by the in-process data service, the login, the render
// context drawing into an X window of the start window's view (off screen
// when there is no display) and frames drawn by its renderFrame, at a view
// the autopilot flew to. One engine a process, started by the first caller.
#pragma once

#include "GlobeFlight.h"

#include <benchmark/benchmark.h>

#include <string>

namespace globebench {

// The 3-D view of the program's start window.
constexpr int kViewWidth = 758, kViewHeight = 692;

// The start view: four planet radii over North America.
inline globeflight::Target startView() { return {-96.5, 40.5, 4 * 6378137.0}; }

struct TerrainCount {
    int meshPatches = 0, gridPatches = 0;
    long meshTriangles = 0, gridTriangles = 0;
};

class Session {
public:
    // The engine at the view (flown to once per view asked); null with the
    // reason when the engine, the window or the flight failed.
    static Session* at(const globeflight::Target& view, std::string& error);

    globeflight::Engine& engine() { return _engine; }
    bool windowed() const { return _window != 0; }
    // What the last frame's terrain draw list holds.
    static TerrainCount terrain();

private:
    globeflight::Engine _engine;
    unsigned long _window = 0;
    globeflight::Target _view{};
};

// Stops the benchmark with the reason and marks the run failed.
void fail(benchmark::State& state, const std::string& why);
// The benchmarks' main: ends the process, non-zero when one failed.
int run(int argc, char** argv);

} // namespace globebench
