/*
 * Checks the navigation context as owner of the motion models and the view state, and the
 * conversion of host values into engine units. Models come from the context as interfaces and are
 * cast to their implementations where a test needs the motion object behind them. Destroying the
 * context also destroys the view state, so pointers to either must be fetched again afterwards.
 * Host angles are degrees and lengths metres; the engine works in radians and planet radii.
 */
#include "core/APIImpl.h"
#include "core/nav/NavigationContextImpl.h"
#include "core/nav/NavigationModels.h"
#include "core/nav/kuViewState.h"

#include "bedrock/System.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace ku::ZARN;

namespace {

constexpr double kPi = 3.14159265358979323846;

class NavigationContextTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ctx = NavigationContextImpl::getSingleton();
        ASSERT_NE(ctx, nullptr);
    }
    void TearDown() override
    {
        NavigationContextImpl::destroySingleton();
        // The view state lives and dies with the context, which keeps one test's view from leaking
        // into the next.
        EXPECT_EQ(kuViewState::getSingleton(), nullptr);
    }
    NavigationContextImpl* ctx = nullptr;
};

TEST_F(NavigationContextTest, ModelsAreMadeOnceAndOwned)
{
    EXPECT_EQ(NavigationContextImpl::getSingleton(), ctx);
    ku::ITrackBall* t = ctx->getTrackBallModel();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(ctx->getTrackBallModel(), t);
    EXPECT_NE(ctx->getViewpointModel(), nullptr);
    EXPECT_NE(ctx->getAutopilotModel(), nullptr);
    EXPECT_NE(ctx->getLookAtModel(), nullptr);
    EXPECT_NE(ctx->getFlyingSaucerModel(), nullptr);
    EXPECT_EQ(ctx->getModelFactory(), ctx->getModelFactory());
    // A model-view model belongs to its caller.
    ku::IModelview* mv = ctx->getModelFactory()->createModelviewModel();
    ASSERT_NE(mv, nullptr);
    ctx->getModelFactory()->destroyModel(mv);
    ctx->getModelFactory()->destroyModel(nullptr);
    // Calls each listed operation through a member pointer; they must all report false for a null
    // argument.
    for (auto op : {&ku::INavigationContext::unsupported1, &ku::INavigationContext::unsupported2,
                    &ku::INavigationContext::unsupported6})
        EXPECT_FALSE((ctx->*op)(nullptr));
    // No render context yet: no camera to observe.
    EXPECT_FALSE(ctx->addCameraObserver(nullptr));
    EXPECT_FALSE(ctx->hasCameraObserver(nullptr));
    APIImpl::destroySingleton();
}

TEST_F(NavigationContextTest, CompassFlagOutlivesTheContextAndTheViewStateIsNewEachTime)
{
    EXPECT_FALSE(ctx->isCompassVisible());
    ctx->setCompassVisible(true);
    kuViewState* first = kuViewState::getSingleton();
    ASSERT_NE(first, nullptr);
    NavigationContextImpl::destroySingleton();
    EXPECT_EQ(kuViewState::getSingleton(), nullptr);
    // The old pointer is dead after the destroy, so ctx has to be replaced before it is used
    // again.
    ctx = NavigationContextImpl::getSingleton();
    EXPECT_TRUE(ctx->isCompassVisible());
    // The flag survives the context, so it is reset here or later tests would start with the
    // compass on.
    ctx->setCompassVisible(false);
    ASSERT_NE(kuViewState::getSingleton(), nullptr);
    // The eye distance is measured from the globe's centre: a start-up range of 10 radii plus the
    // radius of 1 gives 11.
    EXPECT_NEAR(kuViewState::getSingleton()->getRecord(0).eye.z, 11, 1e-12);
}

TEST_F(NavigationContextTest, ActivationHandsTheRingToTheModel)
{
    auto* ap = static_cast<AutopilotMMImpl*>(ctx->getAutopilotModel());
    kuViewState* vs = kuViewState::getSingleton();
    EXPECT_NE(vs->getActiveModel(), ap->getMotion()); // the start-up model holds it
    // The ring index shows whether a new view record was written; an unchanged index means the
    // activation left the view alone.
    const int ring = vs->getRingIndex();
    EXPECT_FALSE(ap->activate()); // took over a level view: no step, no redraw
    EXPECT_EQ(vs->getActiveModel(), ap->getMotion());
    EXPECT_EQ(vs->getRingIndex(), ring);
    EXPECT_FALSE(ap->activate()); // already active: no step
    EXPECT_EQ(vs->getRingIndex(), ring);
    // Destroying the active model leaves no dangling active pointer.
    NavigationContextImpl::destroySingleton();
    ctx = NavigationContextImpl::getSingleton();
}

TEST_F(NavigationContextTest, FlightTargetsInEngineUnits)
{
    const double radius = ku::System::getPlanetRadius();
    kuAutopilotTarget t;
    // Arguments are longitude, latitude, range, tilt and heading. The heading is converted but not
    // wrapped: 370 degrees becomes about 6.458 radians, not 0.175.
    ASSERT_TRUE(AutopilotMMImpl::makeTarget(90, -45, 2 * radius, 30, 370, t));
    EXPECT_DOUBLE_EQ(t.longitude, kPi / 2);
    EXPECT_DOUBLE_EQ(t.latitude, -kPi / 4);
    EXPECT_DOUBLE_EQ(t.range, 2);
    EXPECT_EQ(t.altitude, 0);
    EXPECT_DOUBLE_EQ(t.heading, 370 * kPi / 180);
    ASSERT_TRUE(AutopilotMMImpl::makeTarget(0, 0, 0, 0, 0, t));
    EXPECT_EQ(t.range, kuAutopilotTarget::kKeep); // keeps the current range
    // A negative range is treated like 0: the call succeeds and the range field is marked as kept.
    ASSERT_TRUE(AutopilotMMImpl::makeTarget(0, 0, -5, 0, 0, t));
    EXPECT_EQ(t.range, kuAutopilotTarget::kKeep);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(AutopilotMMImpl::makeTarget(nan, 0, 1, 0, 0, t));
    EXPECT_FALSE(AutopilotMMImpl::makeTarget(0, 0, std::numeric_limits<double>::infinity(), 0, 0, t));

    // Host input that is not finite moves nothing.
    ku::IAutopilot* ap = ctx->getAutopilotModel();
    // The finite call must succeed first, so that the refusals below can be put down to the NaN in
    // each.
    EXPECT_TRUE(ap->flyTo(10, 20, 1000, 0, 0, 1, false));
    EXPECT_FALSE(ap->flyTo(nan, 20, 1000, 0, 0, 1, false));
    EXPECT_FALSE(ap->flyTo(10, 20, 1000, 0, 0, nan, false));
    EXPECT_FALSE(ctx->getTrackBallModel()->grab(nan, 0, true));
    EXPECT_FALSE(ctx->getViewpointModel()->setHeadingRate(nan, 0));

    // Look-at positions in degrees and metres.
    const kuVec3d origin = LookAtMMImpl::toCartesian(0, 0, 0);
    EXPECT_NEAR(origin.x, 0, 1e-15);
    // Longitude 0 at the equator lies on the negative z axis and 90 degrees east on negative x.
    // Altitude adds to the radius of 1, so one planet radius up gives a length of 2.
    EXPECT_NEAR(origin.z, -1, 1e-15);
    const kuVec3d high = LookAtMMImpl::toCartesian(90, 0, radius);
    EXPECT_NEAR(high.x, -2, 1e-12);
}

TEST_F(NavigationContextTest, ZoomTargetUnderAScreenPoint)
{
    auto* ap = static_cast<AutopilotMMImpl*>(ctx->getAutopilotModel());
    // The autopilot takes over the current view here, before targets are derived from it.
    ap->activate();
    kuAutopilotTarget in, out;
    ASSERT_TRUE(ap->makeZoomTarget(0, 0, true, in));
    ASSERT_TRUE(ap->makeZoomTarget(0, 0, false, out));
    // The start-up eye is 10 planet radii above the point under the centre.
    EXPECT_NEAR(in.range, 10.0 / 4, 1e-9);
    EXPECT_NEAR(out.range, 4 * 10.0, 1e-9);
    // The start-up eye is on positive z, opposite longitude 0, so the centre is at 180 degrees;
    // either sign names the same meridian.
    EXPECT_NEAR(std::fabs(in.longitude), kPi, 1e-9);
    EXPECT_FALSE(in.jump);
    EXPECT_FALSE(ap->makeZoomTarget(0.9, 0.9, true, in)); // off the globe
    EXPECT_FALSE(ap->zoomToScreenPoint(0.9, 0.9, true, 1));
}

} // namespace
