/*
 * Drives the viewpoint, look-at, flyover and modelview cameras frame by frame and compares the
 * resulting view records with geometry worked out by hand. Each test activates a model, sets rates
 * or positions through it, then steps its motion object, which writes the current record. Model
 * setters take degrees and metres, while camera objects and records measure lengths in planet
 * radii.
 */
#include "NavTestSupport.h"

#include "core/nav/kuCameras.h"

#include <cmath>

using namespace ku::ZARN;
using navtest::kPi;

namespace {

class CamerasTest : public navtest::MotionTest {
protected:
    void SetUp() override
    {
        MotionTest::SetUp();
        // Every test begins from a settled view at range 2; the autopilot that made the jump is
        // still active until the test activates its own model.
        startAt(2);
    }
};

TEST_F(CamerasTest, ViewpointTiltStopsAtItsLimitAndZoomOutAtTen)
{
    auto* model = static_cast<ViewPointMMImpl*>(ctx->getViewpointModel());
    model->activate();
    kuViewpointCamera* cam = model->getMotion();
    const double range0 = cam->range();
    EXPECT_NEAR(range0, current().range, 1e-9);

    // All rates 0: nothing applied.
    const int ring = vs->getRingIndex();
    // With no rate set, computeView must report false and write no record, or an idle camera would
    // keep causing redraws.
    EXPECT_FALSE(cam->computeView());
    EXPECT_EQ(vs->getRingIndex(), ring);

    ASSERT_TRUE(model->setTiltRate(90)); // reaches the limit within a second
    // 90 frames are 1.5 seconds, which would be 135 degrees of tilt without the limit. Reaching
    // the limit also clears the rate.
    stepFrames(cam, 90);
    EXPECT_DOUBLE_EQ(cam->tilt(), cam->maximumTilt());
    EXPECT_EQ(cam->tiltRate(), 0);
    // The record holds tilt in degrees and the camera holds it in radians.
    EXPECT_NEAR(current().tilt * kPi / 180, cam->maximumTilt(), 1e-6);

    ASSERT_TRUE(model->setZoomRate(3)); // three levels out a second
    // Two seconds at three levels a second is six levels. Each level doubles the range, so 2 would
    // grow to 128 if it did not stop at 10.
    stepFrames(cam, 120);
    EXPECT_DOUBLE_EQ(cam->range(), 10);
    EXPECT_EQ(cam->zoomRate(), 0);

    // A heading rate orbits the eye about the focus axis: the range stays.
    ASSERT_TRUE(model->setHeadingRate(45, 0));
    const double heading0 = current().heading;
    cam->step();
    // One frame turns 45 / 60 = 0.75 degrees. The remainder keeps the difference small when the
    // heading wraps at 360, and the sign is left open.
    EXPECT_NEAR(std::fabs(std::remainder(current().heading - heading0, 360.0)), 45 * navtest::kDt, 1e-6);
}

TEST_F(CamerasTest, LookAtPutsTheEyeWhereAskedAndLooksAtTheTarget)
{
    auto* model = static_cast<LookAtMMImpl*>(ctx->getLookAtModel());
    model->activate();
    kuLookAtCamera* cam = model->getMotion();
    const double R = ku::System::getPlanetRadius();
    ASSERT_TRUE(model->setEye(10, 45, 0.5 * R));
    ASSERT_TRUE(model->setTarget(12, 44, 0));
    cam->step();
    const kuVec3d wanted = LookAtMMImpl::toCartesian(10, 45, 0.5 * R);
    EXPECT_NEAR((current().eye - wanted).length(), 0, 1e-9);
    // The view direction points at the target.
    kuVec3d dir;
    dir.setNormalized(LookAtMMImpl::toCartesian(12, 44, 0) - wanted);
    const kuMat4d& w = current().inverseViewMatrix;
    // Elements 8 to 10 of the inverse view matrix are the axis pointing backwards from the eye, so
    // they are negated to get the view direction.
    EXPECT_NEAR(kuVec3d::dot(dir, kuVec3d(-w.m[8], -w.m[9], -w.m[10])), 1, 1e-9);

    // Eye and target at one place: it looks at 0.9 times the target.
    cam->setEye(kuVec3d(0, 0, 2));
    cam->setTarget(kuVec3d(0, 0, 2));
    const kuMat4d& m = cam->cameraMatrix();
    // 0.9 times the target is (0, 0, 1.8). It must land on the view axis, at x and y of 0, which a
    // zero-length direction could not give.
    kuVec3d p(0, 0, 1.8);
    p.transformPoint(m);
    EXPECT_NEAR(p.x, 0, 1e-12);
    EXPECT_NEAR(p.y, 0, 1e-12);
    EXPECT_LT(p.z, 0); // in front of the eye
}

TEST_F(CamerasTest, FlyoverMovesAlongItsViewAndLevelsItsWings)
{
    startAt(0.1, 70); // looking ahead, so a roll banks the wings
    auto* model = static_cast<FlyingSaucerMMImpl*>(ctx->getFlyingSaucerModel());
    model->activate();
    kuFlyoverCamera* cam = model->getMotion();
    const kuVec3d eye0 = current().eye;
    const kuMat4d& w0 = current().inverseViewMatrix;
    // The direction is copied out before the step, because w0 refers to a view record and not to a
    // copy.
    const kuVec3d forward(-w0.m[8], -w0.m[9], -w0.m[10]);
    ASSERT_TRUE(model->setSpeed(0.06 * ku::System::getPlanetRadius()));
    cam->step();
    const kuVec3d moved = current().eye - eye0;
    // 0.06 radii a second over one frame of 1/60 second is 0.001 radii.
    EXPECT_NEAR(moved.length(), 0.06 * navtest::kDt, 1e-9);
    EXPECT_NEAR(kuVec3d::dot(moved, forward) / moved.length(), 1, 1e-6);

    // Banked by a turn, then let go: the bank decays.
    ASSERT_TRUE(model->setSpeed(0));
    ASSERT_TRUE(model->setTurnAndPitch(0.5, 0));
    stepFrames(cam, 10);
    auto bank = [&] {
        kuVec3d up, right;
        up.setNormalized(current().eye);
        right.setNormalized(current().rightStep);
        // The bank is the angle of the right-hand direction above the local horizontal: 0 with
        // level wings, whichever way the view is heading.
        return std::fabs(std::asin(kuVec3d::dot(right, up)));
    };
    const double banked = bank();
    EXPECT_GT(banked, 0.1);
    ASSERT_TRUE(model->setTurnAndPitch(0, 0));
    stepFrames(cam, 60);
    // Only a decrease is required, not a return to level within the 60 frames.
    EXPECT_LT(bank(), banked);
}

TEST_F(CamerasTest, ModelviewAppliesItsMatrixAndReportsTheCurrentView)
{
    ku::IModelview* mv = ctx->getModelFactory()->createModelviewModel();
    auto* model = static_cast<ModelviewMMImpl*>(mv);
    model->activate();
    kuMat4d m;
    // Moving the world by -3 along z puts the eye at (0, 0, 3), hence the distances of 3 and 3.5
    // below.
    m.setTranslation(0, 0, -3);
    ASSERT_TRUE(model->setMatrix(m.m));
    model->getMotion()->step();
    double out[16];
    ASSERT_TRUE(model->getMatrix(out));
    for (int i = 0; i < 16; ++i)
        EXPECT_DOUBLE_EQ(out[i], m.m[i]);
    // A terrain correction lifts the applied view, not the stored matrix.
    ASSERT_TRUE(model->getMotion()->correctForTerrain(true, -0.5));
    EXPECT_NEAR(current().eye.length(), 3.5, 1e-12);
    // The step applies the stored matrix again, which drops the lift of 0.5.
    model->getMotion()->step();
    EXPECT_NEAR(current().eye.length(), 3, 1e-12);
    // The model came from the factory and belongs to this test, so it is destroyed here while the
    // context still exists.
    ctx->getModelFactory()->destroyModel(mv);
}

} // namespace
