/*
 * Checks turnNorthUp with a fake camera and a fake autopilot, so that no engine is needed. The
 * function reads the look-at from the camera, turns the range from planet radii into metres,
 * activates the autopilot and has it fly to the same place with heading 0. The camera's fields set
 * what is read, and the autopilot's record shows which calls came, in which order and with which
 * values.
 */
#include "NorthUp.h"

#include "core/INavigation.h"
#include "core/IRender.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

// Metres in one planet radius: a range of 4 becomes 25512548 m.
constexpr double kRadius = 6378137.0;

// A camera whose look-at a test sets through the fields. getLookAt returns answer, 0 for a view
// and 1 for none, but fills the outputs either way: a caller that ignored the answer would get
// plausible numbers and fly, which the tests would notice.
struct FakeCamera final : ku::ICamera {
    int32_t answer = 0;
    double lat = 40.5, lon = -96.5, range = 4, tilt = 30, heading = 75;
    int32_t getFieldOfView(float*, float*) override { return 1; }
    int32_t getViewBounds(double*, double*, double*, double*) override { return 1; }
    int32_t getEyePosition(double*, double*, double*) override { return 1; }
    int32_t getLookAt(double* la, double* lo, double* r, double* t, double* h) override
    {
        *la = lat;
        *lo = lon;
        *r = range;
        *t = tilt;
        *h = heading;
        return answer;
    }
    int32_t getFrame(double*, double*, double*, double*) override { return 1; }
    bool addObserver(IObserver*) override { return false; }
    bool removeObserver(IObserver*) override { return false; }
    bool hasObserver(IObserver*) override { return false; }
    int32_t getObserverCount() override { return 0; }
};

// The arguments of one flyTo in its order. Longitude comes first here but latitude first in
// getLookAt, so a swap would show as -96.5 where 40.5 belongs.
struct Flight {
    double lon, lat, range, tilt, heading, speed;
    bool fixed;
};

// Records the calls by name and the flights by value. A flight is recorded before accept is
// returned, so a refused one is in the lists too.
struct FakeAutopilot final : ku::IAutopilot {
    std::vector<std::string> calls;
    std::vector<Flight> flights;
    bool accept = true;
    bool activate() override
    {
        calls.push_back("activate");
        return true;
    }
    int countFlightSteps(double) override { return 0; }
    bool flyTo(double lon, double lat, double range, double tilt, double heading, double speed, bool fixed) override
    {
        calls.push_back("flyTo");
        flights.push_back({lon, lat, range, tilt, heading, speed, fixed});
        return accept;
    }
    bool jumpTo(double, double, double, double, double) override
    {
        calls.push_back("jumpTo");
        return true;
    }
    bool stop() override { return true; }
    bool suspend() override { return true; }
    bool zoomToScreenPoint(double, double, bool, double) override { return false; }
};

} // namespace

TEST(NorthUp, FliesToTheSameLookAtWithHeadingZeroAndTheRangeInMetres)
{
    FakeCamera camera;
    FakeAutopilot autopilot;
    ASSERT_TRUE(ku::navigate::turnNorthUp(camera, autopilot, kRadius));
    ASSERT_EQ(autopilot.calls, (std::vector<std::string>{"activate", "flyTo"})) << "active before it flies";
    const Flight& f = autopilot.flights.at(0);
    EXPECT_DOUBLE_EQ(f.lon, -96.5);
    EXPECT_DOUBLE_EQ(f.lat, 40.5);
    EXPECT_DOUBLE_EQ(f.range, 4 * kRadius) << "planet radii become metres";
    EXPECT_DOUBLE_EQ(f.tilt, 30);
    EXPECT_EQ(f.heading, 0);
    EXPECT_GT(f.speed, 0);
    EXPECT_FALSE(f.fixed);

    // Already north up: it still flies (the range and tilt stay as they are).
    camera.heading = 0;
    // 0.001 radii are 6378.137 m: a very close view is flown to at its own range, with no lower
    // bound applied.
    camera.range = 0.001;
    ASSERT_TRUE(ku::navigate::turnNorthUp(camera, autopilot, kRadius));
    EXPECT_DOUBLE_EQ(autopilot.flights.at(1).range, 0.001 * kRadius);
}

TEST(NorthUp, AViewThatCannotBeReadOrARefusedFlightIsReportedAndNothingFlies)
{
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        int32_t answer;
        double lat, range, radius;
    };
    // Each case spoils a single value of a view that would otherwise fly. The largest double is
    // finite, but times the radius it becomes infinite, so checking the range alone would not
    // catch it.
    for (const Case& c : {Case{"the camera has no view", 1, 40.5, 4, kRadius},
                          Case{"a latitude that is not a number", 0, nan, 4, kRadius},
                          Case{"no range", 0, 40.5, 0, kRadius},
                          Case{"a negative range", 0, 40.5, -1, kRadius},
                          Case{"an endless range", 0, 40.5, inf, kRadius},
                          Case{"a range whose metres overflow", 0, 40.5, std::numeric_limits<double>::max(), kRadius},
                          Case{"no planet radius", 0, 40.5, 4, 0},
                          Case{"a planet radius that is not a number", 0, 40.5, 4, nan}}) {
        FakeCamera camera;
        camera.answer = c.answer;
        camera.lat = c.lat;
        camera.range = c.range;
        FakeAutopilot autopilot;
        EXPECT_FALSE(ku::navigate::turnNorthUp(camera, autopilot, c.radius)) << c.what;
        // Not even activate may have been called: the view is checked before the autopilot is
        // touched.
        EXPECT_TRUE(autopilot.calls.empty()) << c.what;
    }
    FakeCamera camera;
    FakeAutopilot autopilot;
    autopilot.accept = false;
    EXPECT_FALSE(ku::navigate::turnNorthUp(camera, autopilot, kRadius)) << "the autopilot's refusal";
}
