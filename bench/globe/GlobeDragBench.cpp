// The program's frame while the globe is dragged with 10,000 named
// placemarks loaded (as a file named on the command line is loaded), beside
// the same drag over the bare globe, in one run. The view is brought down to
// where the names show by the wheel's zoom steps, as the window test does,
// and the drag is the view window's: the navigation context's trackball
// pressed, moved to and fro by 6 pixels a frame, released. The bare globe
// runs first: the crowd, once loaded, stays for the rest of the process.
#include "GlobeBench.h"
#include "NamedPlacemarkCrowd.h"

#include "core/API.h"
#include "core/kuOptions.h"

#include "landbook/Features.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using globebench::kViewHeight;
using globebench::kViewWidth;
using namespace std::chrono_literals;

// The wheel's four zoom steps at the view's centre, then the view settled;
// the view reached is where every drag starts.
globebench::Session* nearView(globeflight::Target& view, std::string& error)
{
    globebench::Session* s = globebench::Session::at(globebench::startView(), error);
    if (!s)
        return nullptr;
    static bool zoomed = false;
    static globeflight::Target near;
    globeflight::Engine& e = s->engine();
    if (!zoomed) {
        for (int k = 0; k < 4; ++k) {
            if (!e.zoomStep(true)) {
                error = "the wheel's zoom step was refused";
                return nullptr;
            }
            e.frames(300ms);
        }
        if (!e.settle()) {
            error = "the view did not settle after the zoom steps";
            return nullptr;
        }
        // The look-at's range is in planet radii; the steps keep the start's
        // tilt and heading.
        const globeflight::LookAt l = e.lookAt();
        near = globebench::startView();
        near.longitude = l.longitude;
        near.latitude = l.latitude;
        near.range = l.range * 6378137.0;
        zoomed = true;
    } else if (!e.jump(near)) {
        error = "the jump back to the drag's start did not settle";
        return nullptr;
    }
    view = near;
    return s;
}

bool gCrowdLoaded = false;

size_t countPlacemarks(const ku::landbook::AbstractFeature* feature)
{
    if (dynamic_cast<const ku::landbook::Placemark*>(feature))
        return 1;
    size_t n = 0;
    if (const auto* folder = dynamic_cast<const ku::landbook::AbstractFolder*>(feature))
        for (size_t i = 0; i < folder->getChildCount(); ++i)
            n += countPlacemarks(folder->getChild(i));
    return n;
}

// The crowd's file, written once and kept, loaded through the feature
// context as the layer module loads a file named on the command line; the
// loaded document is held for the process, as the module holds it.
bool loadCrowd(globeflight::Engine& e, std::string& error)
{
    static std::unique_ptr<ku::ZARN::LandbookContext::ObjectRef> kept;
    if (kept)
        return true;
    // In the session's scratch home, kept as a file the program was given
    // is kept, and removed with the home when the benchmarks end.
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
        error = "no home for the crowd's file";
        return false;
    }
    const std::filesystem::path file = std::filesystem::path(home) / "crowd.kml";
    if (!globecrowd::writeNamedPlacemarkCrowd(file)) {
        error = "the crowd's KML file could not be written";
        return false;
    }
    ku::ZARN::LandbookContext::ObjectRef loaded;
    try {
        const std::u16string path = file.u16string();
        loaded = e.api()->getLandbookContext()->loadFile(path.c_str(), 0);
    } catch (const std::u16string& why) {
        loaded = nullptr;
        error = "the crowd's file was refused: " + std::string(why.begin(), why.end());
    }
    const auto* kml = dynamic_cast<const ku::landbook::Kml*>(loaded.get());
    const size_t placemarks = kml ? countPlacemarks(kml->getFeature()) : 0;
    if (placemarks != size_t(globecrowd::kCrowdPlacemarks)) {
        if (error.empty())
            error = "the crowd's placemarks were not loaded (" + std::to_string(placemarks) + " of " +
                    std::to_string(globecrowd::kCrowdPlacemarks) + ")";
        return false;
    }
    kept = std::make_unique<ku::ZARN::LandbookContext::ObjectRef>(std::move(loaded));
    gCrowdLoaded = true;
    return true;
}

// The trackball's normalised point for a pixel of the view, as the view
// window gives it.
double normalisedX(int px) { return 2.0 * px / kViewWidth - 1.0; }
double normalisedY(int py) { return 1.0 - 2.0 * py / kViewHeight; }

// Paced (range 1): the frames as the program draws them, presented on the
// refresh period it measured. Unpaced (range 0): the stored Render/forceSleep
// turned off, as a user may set it, so a frame costs what its work costs.
void dragFrames(benchmark::State& state, bool crowd)
{
    const bool paced = state.range(0) != 0;
    std::string error;
    globeflight::Target view;
    globebench::Session* s = nearView(view, error);
    if (!s) {
        globebench::fail(state, error);
        return;
    }
    globeflight::Engine& e = s->engine();
    if (!crowd && gCrowdLoaded) {
        globebench::fail(state, "the bare globe runs before the crowd is loaded");
        return;
    }
    if (crowd) {
        if (!loadCrowd(e, error)) {
            globebench::fail(state, error);
            return;
        }
        // The names placed and faded in before the drag, as in a still view.
        if (!e.settle()) {
            globebench::fail(state, "the view with the crowd did not settle");
            return;
        }
    }
    ku::ITrackBall* ball = e.api()->getNavigationContext()->getTrackBallModel();
    const int cx = kViewWidth / 2, cy = kViewHeight / 2;
    const double pressed = e.lookAt().longitude;
    ku::ZARN::TypedSetting<bool>& pacing = ku::ZARN::sForceSleep;
    const bool pacedBefore = pacing.get();
    if (!paced)
        pacing.setValue(0);
    ball->activate();
    if (!ball->grab(normalisedX(cx), normalisedY(cy), true)) {
        pacing.setValue(pacedBefore ? 1 : 0);
        globebench::fail(state, "the trackball refused the press");
        return;
    }
    long step = 0;
    auto move = [&] {
        const int k = int(step++ % 20);
        ball->grab(normalisedX(cx + (k < 10 ? k : 20 - k) * 6), normalisedY(cy), false);
        e.frame();
    };
    for (int k = 0; k < 6; ++k)
        move();
    const bool moved = std::abs(e.lookAt().longitude - pressed) > 1e-6;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        move();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    pacing.setValue(pacedBefore ? 1 : 0);
    // Back to the press's point, held there, then let go: the globe stays
    // still instead of coasting.
    while (step % 20 != 0)
        move();
    e.frames(200ms);
    ball->release();
    if (!e.settle()) {
        globebench::fail(state, "the view did not settle after the drag");
        return;
    }
    if (!moved) {
        globebench::fail(state, "the drag did not move the view");
        return;
    }
    if (globebench::Session::terrain().meshPatches == 0 || state.iterations() == 0 || seconds <= 0) {
        globebench::fail(state, "no frames of the globe drawn while dragged");
        return;
    }
    const double rate = double(state.iterations()) / seconds;
    static std::vector<double> bareRates[2];
    if (!crowd) {
        bareRates[paced].push_back(rate);
    } else if (!bareRates[paced].empty()) {
        std::vector<double> sorted = bareRates[paced];
        std::sort(sorted.begin(), sorted.end());
        // Against the bare globe's median run.
        state.counters["x bare"] = rate / sorted[sorted.size() / 2];
    }
    state.counters["frames/s"] = rate;
    state.counters["range km"] = view.range / 1000;
    state.counters["window"] = s->windowed() ? 1 : 0;
    state.counters["paced"] = pacedBefore && paced ? 1 : 0;
}

void BM_DragBareGlobe(benchmark::State& state)
{
    dragFrames(state, false);
}

void BM_DragNamedPlacemarkCrowd(benchmark::State& state)
{
    dragFrames(state, true);
}

} // namespace

BENCHMARK(BM_DragBareGlobe)->ArgName("paced")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DragNamedPlacemarkCrowd)->ArgName("paced")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) { return globebench::run(argc, argv); }
