/*
 * Drives the trackball model through grabs, zooms, releases and spins, and checks the view that
 * results. The model tests share one order: input calls, then a step of the camera, then a look at
 * the current view record or a pick through it. The last two tests leave the model aside and work
 * on a bare ball, reading the rotation quaternions it produces.
 */
#include "NavTestSupport.h"

#include "core/geom/kuNavGeometry.h"
#include "core/nav/kuTrackball.h"

#include <chrono>
#include <cmath>
#include <thread>

using namespace ku::ZARN;
using navtest::kPi;

namespace {

class TrackballTest : public navtest::MotionTest {
protected:
    void SetUp() override
    {
        MotionTest::SetUp();
        startAt(2);
        // The cast is unchecked and relies on the context handing out this implementation. Both
        // pointers are borrowed; the fixture deletes neither.
        model = static_cast<TrackBallMMImpl*>(ctx->getTrackBallModel());
        model->activate();
        camera = model->getMotion();
    }
    // The globe point under a screen point.
    kuVec3d under(double x, double y)
    {
        // An EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a
        // value. The pick has to run first, since the getter below reads its result.
        EXPECT_TRUE(vs->pick(x, y, nullptr)) << x << "," << y;
        kuVec3d p;
        return vs->getGlobePickPointCartesian(p);
    }
    TrackBallMMImpl* model = nullptr;
    kuEvilCamera* camera = nullptr;
};

TEST(ZoomLevelTest, LevelsHalveTheRange)
{
    // The level is 4 - log2(range / 10), so a range of 10 gives 4 and half of it gives 5.
    EXPECT_DOUBLE_EQ(zoomLevel(10), 4);
    EXPECT_DOUBLE_EQ(zoomLevel(5), 5);
    EXPECT_DOUBLE_EQ(zoomRange(4), 10);
    EXPECT_DOUBLE_EQ(zoomRange(zoomLevel(0.37)), 0.37);
    EXPECT_TRUE(std::isfinite(zoomLevel(0))); // the ground itself stays finite
    EXPECT_TRUE(std::isfinite(zoomLevel(-1)));
}

TEST_F(TrackballTest, TakingOverTheViewKeepsIt)
{
    // SetUp already activated the trackball, so another model must take over first for the
    // activation below to be a real handover.
    ctx->getAutopilotModel()->activate();
    const kuMat4d before = current().viewMatrix;
    model->activate();
    camera->step();
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(current().viewMatrix.m[i], before.m[i], 1e-9);
}

TEST_F(TrackballTest, TheGrabbedPointFollowsThePointer)
{
    // Taken before the drag starts; after each step the pick under the new pointer position must
    // find this same globe point again.
    const kuVec3d grabbed = under(0, 0);
    ASSERT_TRUE(model->grab(0, 0, true));
    camera->step();
    const double path[][2] = {{0.05, 0}, {0.1, 0.05}, {0.15, 0.08}, {0.05, -0.1}, {-0.1, -0.05}};
    for (const auto& p : path) {
        ASSERT_TRUE(model->grab(p[0], p[1], false));
        camera->step();
        const kuVec3d now = under(p[0], p[1]);
        EXPECT_NEAR((now - grabbed).length(), 0, 1e-6) << p[0] << "," << p[1];
    }
}

TEST_F(TrackballTest, ZoomDragChangesTheRangeByALevelPerScreenUnit)
{
    const double range0 = current().range;
    ASSERT_TRUE(model->zoom(0, 0, true));
    ASSERT_TRUE(model->zoom(0, -0.5, false)); // half a unit down: half a level in
    camera->step();
    EXPECT_NEAR(current().range, range0 * std::exp2(-0.5), 1e-6 * range0);
    // Back at the starting height the range is the old one again, so the drag is measured from
    // where it began and errors do not add up.
    ASSERT_TRUE(model->zoom(0, 0, false));
    camera->step();
    EXPECT_NEAR(current().range, range0, 1e-6 * range0);
    // Out past ten planet radii: the eye stops at 10.
    ASSERT_TRUE(model->zoom(0, 10, false));
    camera->step();
    // Without the limit, ten levels out would multiply the range by 1024.
    EXPECT_NEAR(current().range, 10, 1e-9);
}

TEST_F(TrackballTest, AQuickReleaseCoastsAndALateOneStaysStill)
{
    ASSERT_TRUE(model->grab(0, 0, true));
    camera->step();
    ASSERT_TRUE(model->grab(0.05, 0, false));
    camera->step();
    ASSERT_TRUE(model->release());
    const double lon0 = current().centreLongitude;
    stepFrames(camera, 10);
    const double lon1 = current().centreLongitude;
    EXPECT_GT(std::fabs(lon1 - lon0), 1e-3); // still turning
    stepFrames(camera, 10);
    EXPECT_GT(std::fabs(current().centreLongitude - lon1), 1e-3);

    // Ends the coasting of the first half, which would otherwise still turn the globe in the
    // second.
    ASSERT_TRUE(model->stop());
    ASSERT_TRUE(model->grab(0, 0, true));
    ASSERT_TRUE(model->grab(0.05, 0, false));
    camera->step();
    // Real time passes between the last drag and the release; without this pause it would be
    // another quick release and the globe would coast.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ASSERT_TRUE(model->release());
    stepFrames(camera, 2);
    const double lon2 = current().centreLongitude;
    stepFrames(camera, 10);
    EXPECT_NEAR(current().centreLongitude, lon2, 1e-12);
}

TEST_F(TrackballTest, SpinningTheHeadingTurnsByRateTimesFrameTime)
{
    const double heading0 = current().heading;
    ASSERT_TRUE(model->spinHeading(30)); // degrees per second
    camera->step();
    // The remainder brings the difference into -180 to 180, so a heading that crosses 360 does not
    // look like almost a full turn.
    const double turned = std::remainder(current().heading - heading0, 360.0);
    EXPECT_NEAR(std::fabs(turned), 30 * navtest::kDt, 1e-6);
}

TEST_F(TrackballTest, ContinuousTurningSlowsToNothingAtTheSurface)
{
    kuEarthTrackball ball;
    kuMat4d eyeInverse;
    eyeInverse.setTranslation(0, 0, 1); // the eye on the reference sphere
    ASSERT_TRUE(ball.rotateContinuous(1, 1, false, eyeInverse));
    // The w of a rotation quaternion is the cosine of half the angle, so 1 means no turn, here
    // even with both rates at 1.
    EXPECT_NEAR(ball.spinStep.w, 1, 1e-15);
    // Higher up the same rates turn.
    eyeInverse.setTranslation(0, 0, 3);
    ASSERT_TRUE(ball.rotateContinuous(1, 0, false, eyeInverse));
    EXPECT_LT(ball.spinStep.w, 1 - 1e-9);
    // A twist turns about the vertical under the eye, at the same speed at any height.
    ASSERT_TRUE(ball.rotateContinuous(1, 0, true, eyeInverse));
    // 2 * acos(w) recovers the angle: a rate of 1 gives 2 radians per second times the frame time.
    EXPECT_NEAR(2 * std::acos(ball.spinStep.w), 2 * navtest::kDt, 1e-12);
    EXPECT_FALSE(ball.rotateContinuous(0, 0, false, eyeInverse));
}

TEST_F(TrackballTest, OppositeGrabVectorsTurnNothing)
{
    kuEarthTrackball ball;
    ball.currentGrab = kuVec3d(0, 0, 1);
    ball.drag(0, 0, true);
    // Opposite vectors have a zero cross product and so give no axis to turn about; the drag still
    // succeeds but must leave the orientation alone.
    ball.currentGrab = kuVec3d(0, 0, -1);
    const kuQuatd before = ball.q;
    ASSERT_TRUE(ball.drag(0.1, 0, false));
    EXPECT_EQ(ball.q.w, before.w);
    EXPECT_EQ(ball.spinStep.w, 1);
}

} // namespace
