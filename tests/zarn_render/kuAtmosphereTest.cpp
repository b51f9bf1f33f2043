/*
 * Checks the air and star sky around the globe: its thickness against the eye's altitude, when it
 * is skipped, and the pixels it leaves in a frame. A few tests use the same fixture for the white
 * texture, the load budget and screen capture. Each fixture test borrows the process's one render
 * context and runs with a fake database that holds nothing, so a frame shows sky around a bare
 * globe. A test places the eye first, then calls update() for the computed values or renderFrame()
 * before reading pixels. Options and views outlive a test, so changes to them carry over unless
 * they are put back.
 */
#include <gtest/gtest.h>

#include "core/kuOptions.h"
#include "core/nav/kuViewState.h"
#include "render/context/VisualContextX.h"
#include "render/context/kuAtmosphere.h"
#include "render/context/kuCapture.h"
#include "render/context/kuRenderHelpers.h"
#include "renderTestSupport.h"

#include "qxVisualContext.h"

namespace ku::ZARN {
namespace {

class Atmosphere : public ::testing::Test {
protected:
    // A failed assertion here makes gtest skip the test body, so the tests use rc and air without
    // checking them for null.
    void SetUp() override
    {
        rc = test::renderContext();
        ASSERT_NE(rc, nullptr);
        test::FakeDatabase::install(true);
        air = rc->visualContext()->atmosphere();
        ASSERT_NE(air, nullptr);
    }
    void TearDown() override
    {
        test::FakeDatabase::uninstall();
        // The options are process-wide; OffMeansNothingAtAll sets this one to 0, and without the
        // reset later tests would find no sky.
        PlanetOptions::sInstance.atmosphereState.setValue(1);
    }
    RenderContextImpl* rc = nullptr;
    kuAtmosphere* air = nullptr;
};

TEST_F(Atmosphere, ThicknessFollowsTheEyeAltitude)
{
    // From far enough away the whole globe is in view: the sky shows.
    struct Case {
        // Measured from the globe's centre in planet radii: 3 is an altitude of 2, and three times
        // that is far over the bound, so the thickness stays at 0.03.
        double distance;
        float thickness;
    } cases[] = {{3, 0.03f}, {6, 0.03f}};
    for (const Case& c : cases) {
        test::lookAtGlobe(c.distance);
        air->update();
        ASSERT_FALSE(air->skip()) << c.distance;
        EXPECT_FLOAT_EQ(air->thickness(), c.thickness);
        EXPECT_FLOAT_EQ(air->innerRadius(), 0.5f * c.thickness);
        EXPECT_FLOAT_EQ(air->outerRadius(), 0.8f * c.thickness);
        EXPECT_EQ(air->pointCount(), 65);
        // Two ring vertices for each of the 65 points.
        EXPECT_EQ(air->fogRing().size(), 130u);
        EXPECT_FALSE(air->skyGroundBuilt()) << "the eye is above the air";
    }
}

TEST(AtmosphereThickness, ThreeTimesTheAltitudeWithinItsBounds)
{
    // Between the bounds the factor shows: 3 * 0.004 = 0.012. An altitude of 0.01 lands on the
    // upper bound, while 0.001 would give 0.003 and is raised to 0.005.
    EXPECT_FLOAT_EQ(kuAtmosphere::thicknessFor(0.004), 0.012f);
    EXPECT_FLOAT_EQ(kuAtmosphere::thicknessFor(0.01), 0.03f);
    EXPECT_FLOAT_EQ(kuAtmosphere::thicknessFor(0.5), 0.03f);
    EXPECT_FLOAT_EQ(kuAtmosphere::thicknessFor(0.001), 0.005f);
    EXPECT_FLOAT_EQ(kuAtmosphere::thicknessFor(0), 0.005f);
}

TEST_F(Atmosphere, LookingStraightDownFromLowNoSkyIsComputed)
{
    // An altitude of 0.004 with the view axis through the centre, so the ground fills the view.
    test::lookAtGlobe(1.004);
    air->update();
    EXPECT_TRUE(air->skip());
    rc->renderFrame();
    int w = 0, h = 0;
    int sky = 0;
    for (const test::Rgb& p : test::readFrame(w, h))
        sky += p.b > 60 && p.b > p.r;
    EXPECT_EQ(sky, 0);
}

TEST_F(Atmosphere, InsideTheAirTheSkyIsBlueAboveTheHorizon)
{
    // The eye a thousandth of a radius above the north-facing ground, looking
    // along the surface: the upper half of the view is sky.
    kuViewState* vs = kuViewState::getSingleton();
    vs->setActiveModel(nullptr);
    // The translation is in the last row, so a point (x, y, z) becomes (x, z - 1.001, -y): the eye
    // sits at z = 1.001 with +z up and looks along +y.
    const double m[16] = {1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, -1.001, 0, 1};
    for (int i = 0; i < 4; ++i)
        vs->getRecord(i).setViewMatrix(m);
    air->update();
    ASSERT_FALSE(air->skip());
    EXPECT_TRUE(air->skyGroundBuilt());
    // Three times 0.001 is 0.003, below the lower bound.
    EXPECT_FLOAT_EQ(air->thickness(), 0.005f);
    rc->renderFrame();
    int w = 0, h = 0;
    const std::vector<test::Rgb> px = test::readFrame(w, h);
    // Rows count from the top, so an eighth of the height down the middle column is well above the
    // horizon.
    const test::Rgb& top = px[size_t(h / 8) * w + w / 2];
    EXPECT_GT(top.b, 100) << top.r << "," << top.g << "," << top.b;
    EXPECT_GT(top.b, top.r);
}

TEST_F(Atmosphere, OffMeansNothingAtAll)
{
    test::lookAtGlobe(3);
    PlanetOptions::sInstance.atmosphereState.setValue(0);
    air->update();
    EXPECT_TRUE(air->skip());
    rc->renderFrame();
    int w = 0, h = 0;
    int lit = 0;
    for (const test::Rgb& p : test::readFrame(w, h))
        lit += p.r > 16 || p.g > 16 || p.b > 16;
    EXPECT_EQ(lit, 0) << "no stars, no rings";
    EXPECT_FALSE(rc->visualContext()->kit()->getFogEnabled());
}

TEST_F(Atmosphere, StarsOnceWithTheirBrightness)
{
    test::lookAtGlobe(3);
    air->update();
    ASSERT_EQ(air->stars().size(), size_t(kuAtmosphere::kStars));
    // Every star a unit direction; the faintest (5.54) at alpha (1.2 - 5.54 / 9)^1.7 = 0.40.
    int faint = 0;
    for (const kuAtmosphereVertex& s : air->stars()) {
        EXPECT_NEAR(s.x * s.x + s.y * s.y + s.z * s.z, 1.0f, 1e-4f);
        // The top byte is the alpha: 0.40 of 255 is 102.
        faint += (s.rgba >> 24) == 102;
    }
    EXPECT_GT(faint, 0);
}

TEST_F(Atmosphere, TheWhiteTextureIsMadeOnceAndReused)
{
    qxVisualContext* vc = getQxVisualContext();
    ASSERT_NE(vc, nullptr);
    // Starting from the option at 0 gives a known state, since the context may have been used by
    // earlier tests.
    RenderingOptions::sInstance.noTexturingWorkaround.setValue(0);
    bindWhiteTexture();
    EXPECT_FALSE(vc->getTextureEnabled(0));
    RenderingOptions::sInstance.noTexturingWorkaround.setValue(1);
    bindWhiteTexture();
    const int first = vc->getBoundTexture(0);
    EXPECT_TRUE(vc->getTextureEnabled(0));
    bindWhiteTexture();
    EXPECT_EQ(vc->getBoundTexture(0), first);
    // Binding once more with the option back at 0 leaves texture unit 0 as the first check found
    // it, for the tests that follow.
    RenderingOptions::sInstance.noTexturingWorkaround.setValue(0);
    bindWhiteTexture();
}

TEST_F(Atmosphere, LoadBudgetsLongWhileLoadingIdleNormalOtherwise)
{
    test::lookAtGlobe(3);
    rc->renderFrame();
    const float normal = UnitexOptions::sInstance.loadTimeLimit.get();
    // The fake's cache update answers true once and counts down to 0, so the next frame counts as
    // loading and the one after it as idle.
    test::FakeDatabase::loadingFrames = 1;
    rc->renderFrame();
    EXPECT_FLOAT_EQ(UnitexOptions::sInstance.loadTimeLimit.get(), sLongLoadTimeLimit.get());
    rc->renderFrame();
    EXPECT_FLOAT_EQ(UnitexOptions::sInstance.loadTimeLimit.get(), normal);
    rc->visualContext()->fetchTimer().stop();
}

TEST_F(Atmosphere, ScreenCaptureAtTheViewportsSize)
{
    test::lookAtGlobe(3);
    Image* image = nullptr;
    ASSERT_EQ(rc->captureScreen(image), 0);
    int x, y, w, h;
    rc->getViewport(x, y, w, h);
    // The width is cut to a multiple of four, which makes rows of three-byte pixels end on a
    // four-byte boundary without padding: 1002 would become 1000.
    EXPECT_EQ(image->getWidth(), w & ~3);
    EXPECT_EQ(image->getHeight(), h);
    int glow = 0;
    const uint8_t* p = image->getBits();
    // Pixels are stored blue, green, red, so this counts those with more blue than red.
    for (size_t i = 0; i + 2 < image->getDataSize(); i += 3)
        glow += p[i] > 60 && p[i] > p[i + 2];
    EXPECT_GT(glow, 20);
    rc->releaseImage(image);
}

} // namespace
} // namespace ku::ZARN
