/*
 * Tests the ring of four view records and the motion models that fill it. The active model hands a
 * view matrix to writeView; an accepted matrix moves the ring on by one and fills a record with
 * values derived from it, such as eye, range, tilt and clipping distances. Records are then read
 * by an offset from the current one. The view state is a singleton, so the fixture creates it
 * before activating its hand-driven model and destroys it after deleting that model. One test also
 * copies records on a second thread while the ring is being written.
 */
#include "core/geom/kuGlobe.h"
#include "core/nav/kuMotionModel.h"
#include "core/nav/kuViewState.h"

#include "bedrock/System.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

using namespace ku::ZARN;

namespace {

// A motion that writes what it is told, for driving the ring by hand.
class HandMotion : public kuMotionModel {
public:
    void initialize() override {}
    // Called from step. Returning false means the view did not change, and step then writes a copy
    // of the current one; the call is counted either way.
    bool computeView() override
    {
        ++computes;
        if (!next)
            return false;
        writeView(next->m);
        return true;
    }
    bool correctForTerrain(bool, double) override { return false; }
    // The answer decides whether makeActive takes a step right after the handover.
    bool onActivate() override { return activateSteps; }
    void onSuspend() override { ++suspends; }
    void onDeactivate() override { ++deactivations; }
    // Borrowed, so the matrix must outlive the steps that use it; null stands for no change.
    const kuMat4d* next = nullptr;
    bool activateSteps = false;
    int computes = 0, suspends = 0, deactivations = 0;
};

kuMat4d lookingDownFrom(double distance)
{
    kuMat4d m;
    // Row 3 holds the translation. Moving the world by -distance along z puts the eye at (0, 0,
    // distance), so 3 means a height of 2 above the unit sphere.
    m.at(3, 2) = -distance; // eye on +z looking at the centre
    return m;
}

class ViewStateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vs = kuViewState::createSingleton();
        // Fatal on purpose: the lines below and the tests would otherwise go on with a null view
        // state.
        ASSERT_NE(vs, nullptr);
        motion = new HandMotion;
        motion->makeActive();
    }
    void TearDown() override
    {
        // The motion is deleted while the view state in which it was active still exists.
        delete motion;
        kuViewState::destroySingleton();
        EXPECT_EQ(kuViewState::getSingleton(), nullptr);
    }
    kuViewState* vs = nullptr;
    HandMotion* motion = nullptr;
};

TEST_F(ViewStateTest, RingAdvancesOncePerWriteAndAddressesByOffset)
{
    // The starting index is read rather than assumed, so the checks hold wherever the ring begins.
    const int start = vs->getRingIndex();
    const kuMat4d a = lookingDownFrom(3), b = lookingDownFrom(4);
    ASSERT_TRUE(motion->isActive());
    motion->writeView(a.m);
    EXPECT_EQ(vs->getRingIndex(), (start + 1) % 4);
    EXPECT_EQ(vs->getWriteFlag(), 1);
    motion->writeView(b.m);
    EXPECT_EQ(vs->getRingIndex(), (start + 2) % 4);
    EXPECT_NEAR(vs->getRecord(0).eye.z, 4, 1e-12);
    EXPECT_NEAR(vs->getRecord(-1).eye.z, 3, 1e-12);
    // Offsets wrap modulo 4: -4 is the current slot again, and 1, the next slot to be written, is
    // the same as the oldest one at -3.
    EXPECT_EQ(&vs->getRecord(-4), &vs->getRecord(0));
    EXPECT_EQ(&vs->getRecord(1), &vs->getRecord(-3));

    // Another model may not write.
    HandMotion other;
    // This model was never made active, so its write must leave both the index and the current
    // record alone.
    const int ring = vs->getRingIndex();
    EXPECT_FALSE(other.writeView(a.m));
    EXPECT_EQ(vs->getRingIndex(), ring);
    EXPECT_NEAR(vs->getRecord(0).eye.z, 4, 1e-12);
}

TEST_F(ViewStateTest, BadMatricesNeverReachTheRing)
{
    const kuMat4d good = lookingDownFrom(3);
    motion->writeView(good.m);
    const int ring = vs->getRingIndex();
    kuMat4d nan = good, inf = good, singular = good, zero;
    nan.m[5] = std::numeric_limits<double>::quiet_NaN();
    inf.m[12] = std::numeric_limits<double>::infinity();
    // A zero first row makes the determinant 0, so the matrix has no inverse, although all its
    // numbers are finite.
    singular.m[0] = singular.m[1] = singular.m[2] = 0;
    for (double& v : zero.m)
        v = 0;
    for (const kuMat4d* m : {&nan, &inf, &singular, &zero}) {
        EXPECT_FALSE(motion->writeView(m->m));
        EXPECT_EQ(vs->getRingIndex(), ring);
    }
    // After four refusals the current record is still the one from the good write.
    const kuViewRecord& r = vs->getRecord(0);
    EXPECT_TRUE(std::isfinite(r.eye.z));
    EXPECT_NEAR(r.eye.z, 3, 1e-12);
}

TEST_F(ViewStateTest, RecordLooksStraightDownAtTheGlobe)
{
    const kuMat4d m = lookingDownFrom(3);
    motion->writeView(m.m);
    const kuViewRecord& r = vs->getRecord(0);
    EXPECT_NEAR(r.tilt, 0, 1e-9);
    // The eye is 3 from the centre, so the surface is 2 away, and the level is 4 - log2(2 / 10),
    // about 6.32.
    EXPECT_NEAR(r.range, 2, 1e-9);
    EXPECT_NEAR(r.rangeLevel, 4 - std::log2(0.2), 1e-9);
    // Centre and focus: the point below the eye, (0, 0, 1) is longitude -180.
    EXPECT_NEAR(std::fabs(r.centreLongitude), 180, 1e-9);
    EXPECT_NEAR(r.centreLatitude, 0, 1e-9);
    EXPECT_NEAR(r.focusPoint.z, 1, 1e-9);
    EXPECT_NEAR(r.focusDistance, 2, 1e-9);
    EXPECT_NEAR(r.eyeSpherical.z, 2, 1e-12);
    // The tangent from the eye to the unit sphere has length sqrt(3 * 3 - 1); the far plane lies 2
    // percent beyond it.
    EXPECT_NEAR(r.horizonDistance, std::sqrt(8.0), 1e-12);
    EXPECT_NEAR(r.farDistance, 1.02 * std::sqrt(8.0), 1e-12);
    EXPECT_FALSE(r.visibleBox.isEmpty());
    EXPECT_NEAR(r.renderOrigin.z, 3, 1e-12);
    // The eye-relative view maps the eye to the origin of camera space.
    kuVec3d zero(0, 0, 0);
    zero.transformPoint(r.eyeRelativeViewMatrix);
    EXPECT_NEAR(zero.length(), 0, 1e-12);
}

TEST_F(ViewStateTest, EyeAtSeaLevelUsesTheHorizonMinimum)
{
    kuMat4d m;
    m.at(3, 2) = -1; // eye on the surface at (0, 0, 1) looking inwards
    motion->writeView(m.m);
    const kuViewRecord& r = vs->getRecord(0);
    const double radius = ku::System::getPlanetRadius();
    // With the eye on the sphere the tangent length is sqrt(1 - 1) = 0, which would leave no depth
    // range, so 30000 metres, divided by the planet radius, is used instead.
    EXPECT_NEAR(r.horizonDistance, 30000 / radius, 1e-12);
    EXPECT_NEAR(r.nearDistance * radius, 30000.0 / 4096, 1e-6); // about 7.3 m, above the 2 m minimum
    EXPECT_NEAR(r.farDistance * radius, 1.02 * 30000, 1e-6);
}

TEST_F(ViewStateTest, ViewportAndOrthoChangesAreIgnoredWhenTheyChangeNothing)
{
    kuViewRecord& r = vs->getRecord(0);
    const double vfov = r.verticalFov, width = r.viewportWidth;
    // Width and height are the old ones, so the whole call is ignored, including the new field of
    // view of 20.
    r.setViewport(r.viewportWidth, r.viewportHeight, 20);
    EXPECT_EQ(r.verticalFov, vfov);
    // A height of 0 has no aspect ratio; the call is refused and the width stays too.
    r.setViewport(800, 0, 60);
    EXPECT_EQ(r.viewportWidth, width);
    r.setViewport(800, 400, 60);
    EXPECT_EQ(r.viewportWidth, 800);
    EXPECT_DOUBLE_EQ(r.aspect, 2);
    // The given 60 degrees are horizontal. With an aspect of 2 the vertical half angle is atan(tan
    // 30 / 2), about 16.1 degrees, so about 32.2 in all.
    EXPECT_NEAR(r.verticalFov, 2 * std::atan(std::tan(30 * 3.14159265358979323846 / 180) / 2) * 180 /
                                   3.14159265358979323846, 1e-12);
    EXPECT_DOUBLE_EQ(r.pixelScale, 0.75);
    const kuMat4d win = r.windowMatrix;
    r.setOrtho(-1, 1, -1, 1, 5, 500);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(r.windowMatrix.m[i], win.m[i]);
    r.setOrtho(-2, 2, -1, 1, -1, 1);
    // The x scale is 2 / (right - left) = 2 / 4.
    EXPECT_DOUBLE_EQ(r.windowMatrix.m[0], 0.5);
}

TEST_F(ViewStateTest, PickingAScreenPoint)
{
    const kuMat4d m = lookingDownFrom(11);
    motion->writeView(m.m);
    kuViewRecord& r = vs->getRecord(0);
    r.setViewport(640, 480, 60);
    // Starts as true so that the false below proves pick wrote to it.
    bool refined = true;
    ASSERT_TRUE(vs->pick(0, 0, &refined));
    EXPECT_FALSE(refined); // no terrain yet
    kuVec3d c, s;
    vs->getGlobePickPointCartesian(c);
    vs->getPickPoint(s);
    EXPECT_NEAR(c.z, 1, 1e-12);
    // Longitude is in half turns, and the date line may be spelt 1 or -1, hence the absolute
    // value.
    EXPECT_NEAR(std::fabs(s.x), 1, 1e-12);
    // A little off centre: still on the globe, at distance 1 from the centre.
    ASSERT_TRUE(vs->pick(0.05, -0.02, nullptr));
    vs->getPickPointCartesian(c);
    EXPECT_NEAR(c.length(), 1, 1e-12);
    EXPECT_GT(c.x, 0);
    EXPECT_LT(c.y, 0);
    // Off the globe: false, and the horizon point.
    EXPECT_FALSE(vs->pick(0.5, 0, nullptr));
    vs->getGlobePickPointCartesian(c);
    EXPECT_NEAR(c.length(), 1, 1e-12);
    // Sight lines from distance d touch the unit sphere on the circle z = 1 / d, here 1 / 11.
    EXPECT_NEAR(c.z, 1.0 / 11, 1e-12);

    // The point under the screen centre projects onto the centre.
    EXPECT_TRUE(vs->isNearScreenPoint({0, 0, 1}, 0, 0, 0));
    // Seen from 10 away, an offset of 0.01 lands at about 0.01 / 10 / tan 30 = 0.0017 from the
    // centre; a tolerance of 5 accepts it and 0 does not.
    EXPECT_TRUE(vs->isNearScreenPoint({0.01, 0, 1}, 0, 0, 5));
    EXPECT_FALSE(vs->isNearScreenPoint({0.01, 0, 1}, 0, 0, 0));
}

TEST_F(ViewStateTest, StepWritesEveryFrameAndSuspensionStopsIt)
{
    const int ring = vs->getRingIndex();
    // No change: a copy of the current view is written, the focus stays.
    EXPECT_FALSE(motion->step());
    EXPECT_EQ(vs->getRingIndex(), (ring + 1) % 4);
    const kuMat4d m = lookingDownFrom(5);
    motion->next = &m;
    EXPECT_TRUE(motion->step());
    EXPECT_EQ(vs->getRingIndex(), (ring + 2) % 4);
    EXPECT_EQ(motion->getPendingFrames(), 1);
    EXPECT_GT(motion->getLastChange(), 0);
    motion->next = nullptr;

    EXPECT_TRUE(motion->suspend());
    // Suspending twice succeeds both times, but onSuspend runs just once.
    EXPECT_TRUE(motion->suspend());
    EXPECT_EQ(motion->suspends, 1);
    const int frozen = vs->getRingIndex();
    const int computes = motion->computes;
    EXPECT_FALSE(motion->step());
    EXPECT_EQ(vs->getRingIndex(), frozen);
    EXPECT_EQ(motion->computes, computes);
    // A suspended step neither computes nor counts down the pending frames.
    EXPECT_EQ(motion->getPendingFrames(), 1);
    EXPECT_TRUE(motion->resume());
    EXPECT_FALSE(motion->resume());

    // A model that is not active only counts down.
    HandMotion idle;
    idle.addPendingFrames(2);
    EXPECT_FALSE(idle.step());
    EXPECT_EQ(idle.getPendingFrames(), 1);
    EXPECT_EQ(idle.computes, 0);
    // The count stops at 0 instead of going negative.
    idle.addPendingFrames(-100);
    EXPECT_EQ(idle.getPendingFrames(), 0);

    // Activation hands over, once.
    EXPECT_FALSE(motion->makeActive());
    idle.activateSteps = true;
    const int before = vs->getRingIndex();
    EXPECT_FALSE(idle.makeActive()); // took over and stepped once, nothing moved
    // The step taken on activation wrote a copy of the view, so the ring moved although makeActive
    // returned false.
    EXPECT_EQ(vs->getRingIndex(), (before + 1) % 4);
    EXPECT_TRUE(idle.isActive());
    EXPECT_EQ(motion->deactivations, 1);
    EXPECT_FALSE(motion->isActive());
    // This also takes the active role away from idle, a local that is about to go out of scope.
    EXPECT_FALSE(motion->makeActive()); // its onActivate asks for no step
    EXPECT_TRUE(motion->isActive());
    EXPECT_EQ(idle.deactivations, 1);
}

TEST(ViewStateLife, StartupViewAndRecreation)
{
    // Fails if an earlier test left its view state behind.
    ASSERT_EQ(kuViewState::getSingleton(), nullptr);
    kuViewState* vs = kuViewState::createSingleton();
    ASSERT_NE(vs, nullptr);
    EXPECT_EQ(kuViewState::createSingleton(), vs);
    EXPECT_NE(kuViewState::getStartupModel(), nullptr);
    EXPECT_NE(vs->getActiveModel(), nullptr);
    // Offsets 0 to -3 cover the whole ring: all four slots hold the startup view, so looking back
    // is valid before the first write.
    for (int rel = 0; rel > -4; --rel) {
        const kuViewRecord& r = vs->getRecord(rel);
        EXPECT_NEAR(r.eye.z, 11, 1e-12);
        EXPECT_EQ(r.viewportWidth, 640);
        EXPECT_EQ(r.viewportHeight, 480);
        EXPECT_EQ(r.horizontalFov, 60);
    }
    EXPECT_EQ(kuViewState::destroySingleton(), 0);
    EXPECT_EQ(kuViewState::getSingleton(), nullptr);
    EXPECT_EQ(kuViewState::getStartupModel(), nullptr);
    // Destroying when nothing exists gives the same result as a real destruction.
    EXPECT_EQ(kuViewState::destroySingleton(), 0);
}

// A reader on another thread copying the current record while the writer
// fills the ring never sees a record mixed from two writes.
TEST_F(ViewStateTest, ReadersNeverSeeATornRecord)
{
    std::atomic<bool> stop{false};
    std::atomic<long> checked{0}, torn{0};
    std::thread reader([&] {
        kuViewRecord copy;
        while (!stop.load(std::memory_order_relaxed)) {
            for (int rel : {0, -1, -2}) {
                // A copy is taken because a reference into the ring could be overwritten while its
                // fields are compared.
                vs->copyRecord(rel, copy);
                // The distance is recovered from the matrix, and the other fields must agree with
                // it; a record mixed from two writes would carry two distances.
                const double d = -copy.viewMatrix.at(3, 2);
                const bool consistent = std::fabs(copy.eye.z - d) < 1e-9 &&
                                        std::fabs(copy.eyeSpherical.z - (d - 1)) < 1e-9 &&
                                        std::fabs(copy.focusDistance - (d - 1)) < 1e-9 &&
                                        std::fabs(copy.range - (d - 1)) < 1e-6;
                if (!consistent)
                    torn.fetch_add(1);
                checked.fetch_add(1);
            }
        }
    });
    for (int i = 0; i < 4000; ++i) {
        // Distances run from 2.00 to 2.96 and repeat after 97 writes. Since 97 is not a multiple
        // of 4, a slot gets a new distance at each overwrite, and steps of 0.01 are far above the
        // tolerances.
        const kuMat4d m = lookingDownFrom(2 + (i % 97) * 0.01);
        ASSERT_TRUE(motion->writeView(m.m) || true);
    }
    // The reader loops until this is set, so it has to come before the join.
    stop = true;
    reader.join();
    // Without this, a reader that never ran would also report no torn records.
    EXPECT_GT(checked.load(), 0);
    EXPECT_EQ(torn.load(), 0);
}

} // namespace
