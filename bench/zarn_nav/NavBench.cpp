/*
 * Times two kinds of navigation work: measuring a large ring on the ellipsoid, beside
 * GeographicLib on the same points, and advancing a camera motion by one frame. The ring is built
 * once and shared by both measuring benchmarks. The camera benchmarks each set up a fresh
 * navigation context, bring a motion into the wanted state outside the timed part, and then time
 * only its step.
 */
#include "core/geom/kuNavGeometry.h"
#include "core/nav/NavigationContextImpl.h"
#include "core/nav/NavigationModels.h"
#include "core/nav/kuViewState.h"

#include "bedrock/System.h"

#include <GeographicLib/Geodesic.hpp>
#include <GeographicLib/PolygonArea.hpp>
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

using namespace ku::ZARN;

namespace {

// Equatorial radius in metres and flattening. GeographicLib takes the radius as it is, the
// program's own functions get it in kilometres.
constexpr double kA = 6378137.0, kF = 0.0033528106647474805;
constexpr int kRing = 10000;

// A wobbly ring of 10,000 points around (10 E, 45 N), about 1,000 km across.
struct Ring {
    std::vector<double> lon, lat;
    // The same points with degrees divided by 180, so 45 N is stored as 0.25.
    std::vector<kuVec3d> spherical;
    Ring()
    {
        for (int i = 0; i < kRing; ++i) {
            const double a = 2 * 3.14159265358979 * i / kRing;
            // The radius swings between 4.5 and 5.5 degrees in seven waves.
            const double r = 5 + 0.5 * std::sin(7 * a);
            // Dividing by the cosine of the latitude makes up for the shorter degrees of longitude
            // at 45 N, so the ring stays roughly round on the ground.
            lon.push_back(10 + r * std::cos(a) / std::cos(45 * 3.14159265358979 / 180));
            lat.push_back(45 + r * std::sin(a));
            spherical.emplace_back(lon.back() / 180, lat.back() / 180, 0);
        }
    }
};
const Ring& ring()
{
    static const Ring r;
    return r;
}

void BM_RingLengthAndArea(benchmark::State& state)
{
    const Ring& r = ring();
    for (auto _ : state) {
        double length = 0;
        // The first point is not repeated at the end of the ring; the modulo adds the closing edge
        // from point 9999 back to point 0.
        for (int i = 0; i < kRing; ++i)
            length += ellipsoidDistance(r.spherical[i], r.spherical[(i + 1) % kRing], kA / 1000, kF);
        const double area = ellipsoidPolygonArea(r.spherical.data(), kRing - 1, true, kA / 1000, kF);
        benchmark::DoNotOptimize(length);
        benchmark::DoNotOptimize(area);
    }
}
BENCHMARK(BM_RingLengthAndArea)->Unit(benchmark::kMicrosecond);

void BM_RingLengthAndArea_GeographicLib(benchmark::State& state)
{
    const Ring& r = ring();
    const GeographicLib::Geodesic g(kA, kF);
    for (auto _ : state) {
        // Made anew in each iteration, as points add up in the object. It closes the ring itself.
        GeographicLib::PolygonArea poly(g);
        for (int i = 0; i < kRing; ++i)
            poly.AddPoint(r.lat[i], r.lon[i]);
        double perimeter = 0, area = 0;
        poly.Compute(false, true, perimeter, area);
        benchmark::DoNotOptimize(perimeter);
        benchmark::DoNotOptimize(area);
    }
}
BENCHMARK(BM_RingLengthAndArea_GeographicLib)->Unit(benchmark::kMicrosecond);

// The active motion's step of one frame, as the frame loop calls it.
class Cameras {
public:
    Cameras()
    {
        ku::System::setGlobalDT(1.0 / 60);
        ctx = NavigationContextImpl::getSingleton();
        autopilot = static_cast<AutopilotMMImpl*>(ctx->getAutopilotModel());
        trackball = static_cast<TrackBallMMImpl*>(ctx->getTrackBallModel());
    }
    // Destroys the shared singleton, so the pointers below die with this object and two of these
    // must not be alive at once.
    ~Cameras() { NavigationContextImpl::destroySingleton(); }
    NavigationContextImpl* ctx;
    AutopilotMMImpl* autopilot;
    TrackBallMMImpl* trackball;
};

void BM_AutopilotFlightFrame(benchmark::State& state)
{
    Cameras c;
    c.autopilot->activate();
    kuAviAutopilot* m = c.autopilot->getMotion();
    int frame = 0;
    for (auto _ : state) {
        // A flight is ordered before the first step and again after every 50 steps, with the clock
        // stopped so that the order itself is not counted.
        if (frame++ % 50 == 0) {
            state.PauseTiming();
            c.autopilot->flyTo(frame % 2 ? 2.35 : -96.5, frame % 2 ? 48.85 : 40.5, 1e6, 30, 45, 1, false);
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(m->step());
    }
}
BENCHMARK(BM_AutopilotFlightFrame);

void BM_TrackballCoastingFrame(benchmark::State& state)
{
    Cameras c;
    c.autopilot->activate();
    c.autopilot->jumpTo(-96.5, 40.5, 2 * ku::System::getPlanetRadius(), 0, 0);
    // The autopilot places the view and takes one step before the trackball takes over.
    c.autopilot->getMotion()->step();
    c.trackball->activate();
    kuEvilCamera* m = c.trackball->getMotion();
    c.trackball->grab(0, 0, true);
    c.trackball->grab(0.02, 0, false);
    c.trackball->release(); // now spinning every frame
    for (auto _ : state)
        benchmark::DoNotOptimize(m->step());
}
BENCHMARK(BM_TrackballCoastingFrame);

} // namespace
