#include <gtest/gtest.h>

#include "core/kuOptions.h"
#include "core/measure/GeoManagers.h"
#include "core/nav/kuViewState.h"
#include "render/context/VisualContextX.h"
#include "render/context/kuAtmosphere.h"
#include "render/context/kuAtmosphere.h"
#include "renderTestSupport.h"

#include "qxMathTypes.h"
#include "qxVisualContext.h"

#include <cmath>

namespace ku::ZARN {
namespace {

using test::Rgb;

class RenderFrame : public ::testing::Test {
protected:
    void SetUp() override
    {
        rc = test::renderContext();
        ASSERT_NE(rc, nullptr) << "no off-screen device";
        test::FakeDatabase::install(true);
        test::lookAtGlobe(3);
    }
    void TearDown() override
    {
        test::FakeDatabase::uninstall();
        sSingleThreadDraw.setValue(1);
    }
    RenderContextImpl* rc = nullptr;
};

bool isBlack(const Rgb& p) { return p.r < 16 && p.g < 16 && p.b < 16; }
// The glow of the air: blue above red above green.
bool isSky(const Rgb& p) { return p.b > 60 && p.b > p.r && p.r >= p.g; }

// The limb of a globe three radii away lies at tan(asin(1/3)) times the
// projection's vertical scale, in half heights from the centre.
double limbRadius(int height)
{
    const double scale = kuViewState::getSingleton()->getRecord(0).projection.at(1, 1);
    return std::tan(std::asin(1.0 / 3)) * scale * height / 2;
}

TEST_F(RenderFrame, AnEmptyGlobeHasSkyAtTheLimbAndSpaceInTheCorners)
{
    ASSERT_EQ(rc->renderFrame(), 0);
    int w = 0, h = 0;
    std::vector<Rgb> px = test::readFrame(w, h);
    ASSERT_EQ(px.size(), size_t(w) * h);
    // The projection and view the frame drew with are the current record's.
    qxMatrix44f projection, view;
    rc->visualContext()->kit()->getMatrix(0, projection);
    rc->visualContext()->kit()->getMatrix(1, view);
    const kuViewRecord& r = kuViewState::getSingleton()->getRecord(0);
    for (int k = 0; k < 16; ++k) {
        EXPECT_NEAR(projection.m[k], r.projection.m[k], 1e-5) << k;
        EXPECT_NEAR(view.m[k], r.viewMatrix.m[k], 1e-5) << k;
    }
    // Corners: black space (a star may light one pixel of a corner block).
    int dark = 0;
    for (int y : {0, 1, 2, h - 3, h - 2, h - 1})
        for (int x : {0, 1, 2, w - 3, w - 2, w - 1})
            dark += isBlack(px[size_t(y) * w + x]);
    EXPECT_GE(dark, 34);
    // The glow lies where the atmosphere traced the screen's outline on the
    // globe: just inside the limb while the whole globe is in view.
    const kuAtmosphere* a = rc->visualContext()->atmosphere();
    ASSERT_FALSE(a->skip());
    ASSERT_EQ(a->pointCount(), 65);
    kuMat4d vp;
    vp.multiply(r.viewMatrix, r.projection);
    const kuAtmosphereVertex& outer = a->fogRing()[1];
    kuVec3d q(outer.x, outer.y, outer.z);
    q.transformProjective(vp);
    const double ring = std::sqrt(q.x * q.x + q.y * q.y) * h / 2;
    EXPECT_LE(ring, limbRadius(h) + 2);
    // Along each axis from the centre the glow crosses the ring.
    const int cx = w / 2, cy = h / 2;
    const int dirs[4][2] = {{0, -1}, {0, 1}, {-1, 0}, {1, 0}};
    for (const auto& d : dirs) {
        bool sky = false;
        for (int s = int(ring) - 3; s <= int(ring) + 3 && !sky; ++s)
            sky = isSky(px[size_t(cy + d[1] * s) * w + cx + d[0] * s]);
        EXPECT_TRUE(sky) << "no glow at the ring towards " << d[0] << "," << d[1];
    }
    // The bare globe itself stays black: nothing lies on it yet.
    EXPECT_TRUE(isBlack(px[size_t(cy) * w + cx]));
}

TEST_F(RenderFrame, ThreadedAndSingleThreadedFramesHaveTheSamePixels)
{
    sSingleThreadDraw.setValue(1);
    rc->renderFrame();
    int w = 0, h = 0;
    const std::vector<Rgb> single = test::readFrame(w, h);
    sSingleThreadDraw.setValue(0);
    rc->renderFrame();
    rc->renderFrame();
    const std::vector<Rgb> threaded = test::readFrame(w, h);
    ASSERT_EQ(single.size(), threaded.size());
    int differ = 0;
    for (size_t i = 0; i < single.size(); ++i)
        differ += std::abs(single[i].r - threaded[i].r) > 2 || std::abs(single[i].g - threaded[i].g) > 2 ||
                  std::abs(single[i].b - threaded[i].b) > 2;
    EXPECT_EQ(differ, 0);
}

TEST_F(RenderFrame, WithoutAnOpenDatabaseOnlyStarsAreDrawn)
{
    test::FakeDatabase::open = false;
    rc->renderFrame();
    int w = 0, h = 0;
    const std::vector<Rgb> px = test::readFrame(w, h);
    int sky = 0;
    for (const Rgb& p : px)
        sky += isSky(p);
    EXPECT_EQ(sky, 0);
}

TEST_F(RenderFrame, TheRemoteViewDrawsNoSkyButOutlinesTheViewedArea)
{
    // A measured point drawn in red just before must not colour the outline.
    GeoLineManagerImpl* line = GeoLineManagerImpl::getSingleton();
    ASSERT_NE(line, nullptr) << "made by init";
    line->startAt(0, 0);
    line->setShown(true);
    DebugOptions::sInstance.remoteViewState.setValue(1);
    rc->renderFrame();
    DebugOptions::sInstance.remoteViewState.setValue(0);
    line->setShown(false);
    int w = 0, h = 0;
    const std::vector<Rgb> px = test::readFrame(w, h);
    int sky = 0, lit = 0;
    for (const Rgb& p : px) {
        sky += isSky(p);
        lit += p.r > 100 && p.g > 100 && p.b > 100;
    }
    EXPECT_EQ(sky, 0);
    EXPECT_GT(lit, 20) << "the outline";
}

TEST_F(RenderFrame, AMeasuredPointShowsItsHandle)
{
    GeoLineManagerImpl* line = GeoLineManagerImpl::getSingleton();
    ASSERT_NE(line, nullptr) << "made by init";
    line->startAt(0, 0);
    line->setShown(true);
    rc->renderFrame();
    int w = 0, h = 0;
    const std::vector<Rgb> px = test::readFrame(w, h);
    // The handle: a 4 x 4 pixel square in red at the picked point.
    int red = 0;
    for (int y = h / 2 - 4; y <= h / 2 + 4; ++y)
        for (int x = w / 2 - 4; x <= w / 2 + 4; ++x) {
            const Rgb& p = px[size_t(y) * w + x];
            red += p.r > 200 && p.g < 60 && p.b < 60;
        }
    line->setShown(false);
    EXPECT_GE(red, 9);
}

} // namespace
} // namespace ku::ZARN
