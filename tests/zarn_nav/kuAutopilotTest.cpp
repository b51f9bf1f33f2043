#include "NavTestSupport.h"

#include "core/nav/kuAutopilot.h"

#include <algorithm>
#include <cmath>

using namespace ku::ZARN;
using navtest::kPi;

namespace {

double angleGap(double a, double b)
{
    const double d = std::fmod(std::fabs(a - b), 360.0);
    return std::min(d, 360 - d);
}

class AutopilotTest : public navtest::MotionTest {
protected:
    void SetUp() override
    {
        MotionTest::SetUp();
        model = static_cast<AutopilotMMImpl*>(ctx->getAutopilotModel());
        motion = model->getMotion();
        startAt(2);
    }
    // Flies until idle; the largest eye step of a frame and the lowest eye altitude seen.
    int fly(double& largestStep, double& lowestAltitude)
    {
        largestStep = 0;
        lowestAltitude = 1e9;
        int frames = 0;
        kuVec3d previous = current().eye;
        while (!motion->isIdle() && frames < 5000) {
            motion->step();
            ++frames;
            largestStep = std::max(largestStep, (current().eye - previous).length());
            lowestAltitude = std::min(lowestAltitude, current().eye.length() - 1);
            previous = current().eye;
        }
        return frames;
    }
    AutopilotMMImpl* model = nullptr;
    kuAviAutopilot* motion = nullptr;
};

TEST_F(AutopilotTest, FlightsEndExactlyAtTheirTargetsWithoutJumpsOrGoingUnderground)
{
    const double R = ku::System::getPlanetRadius();
    struct Case {
        double lon, lat, range, tilt, heading;
    } cases[] = {
        {2.35, 48.85, 0.05, 30, 45},    // a city, tilted
        {179.5, -16.0, 0.5, 0, 0},      // the far side of the globe
        {-179.5, -16.0, 0.5, 10, 300},  // across the date line from there
        {20, 88.5, 1.5, 0, 180},        // near the pole, heading south
        {20, 88.5, 0.001, 45, 180},     // straight down at the same place: a linear zoom
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lon);
        ASSERT_TRUE(model->flyTo(c.lon, c.lat, c.range * R, c.tilt, c.heading, 1.0, false));
        double largest, lowest;
        const int frames = fly(largest, lowest);
        ASSERT_LT(frames, 5000);
        EXPECT_GT(frames, 10);
        EXPECT_NEAR(current().centreLatitude, c.lat, 1e-6);
        EXPECT_LT(angleGap(current().centreLongitude, c.lon), 1e-6);
        EXPECT_NEAR(current().range, c.range, 1e-6 * std::max(1.0, c.range));
        EXPECT_NEAR(current().tilt, c.tilt, 1e-6);
        EXPECT_LT(angleGap(current().heading, c.heading), 1e-6);
        // One frame of a one-second flight moves the eye a small part of the way.
        EXPECT_LT(largest, 0.3);
        EXPECT_GT(lowest, 0);
    }
}

TEST_F(AutopilotTest, TargetsThatMoveNothingOrJump)
{
    // Every field kept: nothing to fly.
    kuAutopilotTarget keep;
    EXPECT_FALSE(motion->flyTo(keep, 1));
    EXPECT_FALSE(motion->flyTo(keep, 0));
    EXPECT_TRUE(motion->isIdle());

    // A jump reaches the target on the first frame; a level below 4 lands at 4 (range 10).
    kuAutopilotTarget t;
    t.setLongitude(0.5);
    t.setLatitude(0.2);
    t.setRange(40);
    t.setFlags(false, true, false);
    EXPECT_EQ(t.level, 2);
    ASSERT_TRUE(motion->flyTo(t, 1));
    motion->step();
    EXPECT_NEAR(current().centreLongitude, 0.5 * 180 / kPi, 1e-9);
    EXPECT_NEAR(current().centreLatitude, 0.2 * 180 / kPi, 1e-9);
    EXPECT_NEAR(current().range, 10, 1e-9);

    // A tilt setter keeps to the vertical and the horizontal.
    t.setTilt(3);
    EXPECT_DOUBLE_EQ(t.tilt, kPi / 2);
}

TEST_F(AutopilotTest, CountStepsFollowsTheSlowDown)
{
    // A constant rate to 0.88 (53 frames at 60 a second), then each step covers
    // the rest over 0.12 of a normal step until 1e-6 is left: about 78 more.
    const int counted = motion->countSteps(1);
    EXPECT_GE(counted, 125);
    EXPECT_LE(counted, 140);
    EXPECT_EQ(model->countFlightSteps(1), counted);
    EXPECT_EQ(motion->countSteps(0), 0);
    EXPECT_EQ(motion->countSteps(-1), 0);
    ku::System::setGlobalDT(0);
    EXPECT_EQ(motion->countSteps(1), 0); // no frame time: no count, no endless loop
    ku::System::setGlobalDT(navtest::kDt);
    EXPECT_EQ(motion->progress(), 1); // counting leaves the flight alone

    // A fixed-speed flight runs at a constant rate to its end, and the
    // autopilot no longer slows down afterwards.
    ASSERT_TRUE(model->flyTo(30, 10, ku::System::getPlanetRadius(), 0, 0, 1, true));
    int frames = 0;
    while (motion->progress() < 1 && frames < 1000) {
        motion->step();
        ++frames;
    }
    EXPECT_EQ(frames, 60);
    EXPECT_FALSE(motion->isAdaptive());
    EXPECT_EQ(motion->countSteps(1), 60);
}

TEST_F(AutopilotTest, StopEndsTheFlightWhereItStands)
{
    ASSERT_TRUE(model->flyTo(100, -30, ku::System::getPlanetRadius(), 0, 0, 1, false));
    stepFrames(motion, 20);
    const kuMat4d here = current().viewMatrix;
    EXPECT_TRUE(model->stop());
    EXPECT_TRUE(motion->isIdle() || motion->getPendingFrames() > 0);
    stepFrames(motion, 5);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(current().viewMatrix.m[i], here.m[i], 1e-9);
}

} // namespace
