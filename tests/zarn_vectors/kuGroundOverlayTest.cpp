// Ground overlays: draped over the terrain's patches inside their box, a
// second time past the date line with the texture moved one unit along; the
// manager's overlays with their box geometry and failure texts.
#include "overlays/kuGroundOverlayManager.h"
#include "terrain/kuTerrainDrawList.h"

#include "Cache/kuCache.h"
#include "core/nav/kuViewState.h"

#include "landbook/Features.h"
#include "landbook/Vocabulary.h"
#include "render/texture/kuTexture.h"

#include "qxRecordingVisualContext.h"

#include <gtest/gtest.h>

#include <memory>

using namespace ku::ZARN;
namespace lb = ku::landbook;

namespace {

// The overlay source is a table of plain function pointers, so the fake keeps its state in
// statics. Tests assign the list directly; SetUp zeroes the bind count and TearDown empties the
// list.
struct FakeOverlays {
    static std::vector<kuDrapedOverlay> list;
    static int binds;
    static int count() { return int(list.size()); }
    static bool get(int i, kuDrapedOverlay& out)
    {
        // There is no range check: i must be below count().
        out = list[size_t(i)];
        return true;
    }
    // Always succeeds, so an overlay is never held back for want of its texture.
    static bool bind(int)
    {
        ++binds;
        return true;
    }
};
std::vector<kuDrapedOverlay> FakeOverlays::list;
int FakeOverlays::binds = 0;
// The null last entry means that no handles are drawn. The draw list is given a pointer to this
// table, so it has static lifetime.
const kuGroundOverlaySource kFake{FakeOverlays::count, FakeOverlays::get, FakeOverlays::bind, nullptr};

// The latitudes 0 to 0.1 match those of the fixture's patches, so longitude alone decides which
// patches an overlay covers.
kuDrapedOverlay overlay(double west, double east)
{
    kuDrapedOverlay o;
    o.box.min.set(west, 0.0, -1);
    o.box.max.set(east, 0.1, 1);
    o.cornerX = west;
    return o;
}

// Two patches, x from 0.9 to 1.0 and from -1.0 to -0.9, meet at the date line. They are added once
// in SetUp, and a test can then draw the same list again and again with different overlays.
struct DrapeTest : ::testing::Test {
    qxRecordingVisualContext* vc = nullptr;
    std::unique_ptr<kuTerrainDrawList> list;

    void SetUp() override
    {
        kuCache::createSingleton();
        kuViewState* vs = kuViewState::createSingleton();
        // The whole globe is visible; an overlay outside this box is not draped.
        vs->getRecord(0).visibleBox.min.set(-1, -0.5, 0);
        vs->getRecord(0).visibleBox.max.set(1, 0.5, 0);
        vc = qxRecordingVisualContext::instantiateFromPool(nullptr);
        ASSERT_NE(vc, nullptr);
        // Recording stays off outside drawsOfAFrame, so set-up calls never enter the counts.
        vc->setRecording(false);
        list = std::make_unique<kuTerrainDrawList>(vc);
        ASSERT_TRUE(list->allocateBuffers());
        list->beginFrame();
        // One flat patch at each end of the globe.
        for (double x0 : {0.9, -1.0}) {
            kuGridVertex grid[9];
            for (int k = 0; k < 9; ++k) {
                grid[k].u = 0.5;
                grid[k].v = 0.5;
                grid[k].x = float(k);
            }
            kuBoundingBoxd box(0.1, 0.0, x0 + 0.1, x0, 0, 0);
            list->addGridPatch(0xFF, grid, 4, 0, box);
        }
        FakeOverlays::binds = 0;
    }
    void TearDown() override
    {
        // The source is global and would otherwise carry over into the next test.
        setGroundOverlaySource(nullptr);
        FakeOverlays::list.clear();
        // The list was built on the visual context and goes before the context's reference is
        // released.
        list.reset();
        vc->unref();
        kuViewState::destroySingleton();
        kuCache::destroySingleton();
    }
    size_t drawsOfAFrame()
    {
        // Clearing first makes the result the draws of this one call, not a running total.
        vc->clearCalls();
        vc->setRecording(true);
        double spent = 0;
        list->draw(&spent);
        vc->setRecording(false);
        return vc->getCallsOf("drawIndexedPrimitives").size();
    }
};

} // namespace

TEST_F(DrapeTest, OverlaysAreDrapedInsideTheirBoxAndAgainPastTheDateLine)
{
    // One draw for each patch is the baseline; every draped patch adds one more.
    const size_t terrainOnly = drawsOfAFrame();
    ASSERT_EQ(terrainOnly, 2u);
    setGroundOverlaySource(&kFake);

    FakeOverlays::list = {overlay(0.2, 0.3)}; // over neither patch
    EXPECT_EQ(drawsOfAFrame(), terrainOnly);
    // The overlay counts as draped because it is in view, even though it adds no draw.
    EXPECT_EQ(list->drapedCount(), 1);

    FakeOverlays::list = {overlay(0.92, 0.98)}; // the eastern patch only
    EXPECT_EQ(drawsOfAFrame(), terrainOnly + 1);

    // The part up to 1.0 covers the eastern patch. Shifted by -2, the box spans -1.05 to -0.95 and
    // covers the western one too.
    FakeOverlays::list = {overlay(0.95, 1.05)}; // across the date line: both patches
    EXPECT_EQ(drawsOfAFrame(), terrainOnly + 2);
    EXPECT_EQ(list->drapedCount(), 1);
    FakeOverlays::list = {overlay(-1.05, -0.95)}; // across it from the west
    EXPECT_EQ(drawsOfAFrame(), terrainOnly + 2);
    // Four frames had an overlay and each bound it once, so the second pass past the date line
    // reuses the binding.
    EXPECT_EQ(FakeOverlays::binds, 4);
}

namespace {
std::vector<int> gHandlesDrawn;
std::string gHandleColour, gDepthTestAtHandles; // the last such calls before the handles
qxRecordingVisualContext* gVc = nullptr;
// The callback carries no context pointer, hence the globals. It runs in the middle of a draw, so
// the last recorded call of each kind is the state in force when the handles are drawn.
void recordHandles(int i)
{
    gHandlesDrawn.push_back(i);
    const auto colours = gVc->getCallsOf("setColorPacked"), depth = gVc->getCallsOf("setDepthTestEnabled");
    gHandleColour = colours.empty() ? "" : colours.back();
    gDepthTestAtHandles = depth.empty() ? "" : depth.back();
}
const kuGroundOverlaySource kFakeWithHandles{FakeOverlays::count, FakeOverlays::get, FakeOverlays::bind,
                                             recordHandles};
} // namespace

TEST_F(DrapeTest, HandlesAreDrawnInGreenForTheDrapedOverlaysOnly)
{
    gVc = vc;
    gHandlesDrawn.clear();
    setGroundOverlaySource(&kFakeWithHandles);
    // The second lies outside the view (latitudes above 0.5).
    kuDrapedOverlay hidden = overlay(0.2, 0.3);
    // The view ends at y = 0.5, so this box is wholly outside it.
    hidden.box.min.y = 0.6, hidden.box.max.y = 0.7;
    FakeOverlays::list = {overlay(0.92, 0.98), hidden, overlay(-1.05, -0.95)};
    drawsOfAFrame();
    // Indices are positions in the source, so the skipped overlay leaves a gap. The last overlay
    // crosses the date line but gets its handles once.
    EXPECT_EQ(gHandlesDrawn, (std::vector<int>{0, 2}));
    EXPECT_EQ(gHandleColour, "setColorPacked(0xFF00FF00)");
    EXPECT_EQ(gDepthTestAtHandles, "setDepthTestEnabled(false)");
    // Nothing draped: no handles.
    gHandlesDrawn.clear();
    FakeOverlays::list = {hidden};
    drawsOfAFrame();
    EXPECT_TRUE(gHandlesDrawn.empty());
}

// The manager keeps one entry per overlay whichever way it is announced, ignores other kinds of
// feature, and lets go of an overlay that only it still holds.
TEST(GroundOverlayManager, OverlaysJoinOnceWithTheirBoxAndWaitForTheirImage)
{
    lb::gInitialize(6378137.0);
    kuGroundOverlayManager m(nullptr);
    const lb::Vocabulary* v = lb::vocabulary();
    lb::RefPtr<lb::GroundOverlay> g(static_cast<lb::GroundOverlay*>(v->groundOverlay->createInstance(nullptr, lb::KmlId()).get()));
    // The arguments are north, south, east, west and rotation, in degrees.
    g->setXform(20, 0, 10, -10, 0);
    g->setVisibility(true);
    EXPECT_TRUE(m.add(g.get()));
    EXPECT_FALSE(m.add(g.get()));
    m.onCreate(g.get(), 0); // made known again: still one
    lb::RefPtr<lb::SchemaObject> other = v->placemark->createInstance(nullptr, lb::KmlId());
    m.onCreate(other.get(), 0);
    EXPECT_EQ(m.count(), 1);
    kuDrapedOverlay out;
    // The missing image holds back get only; the box geometry is there already.
    EXPECT_FALSE(m.get(0, out)); // no image yet
    const kuGroundOverlayGeometry* geometry = m.geometry(0);
    ASSERT_NE(geometry, nullptr);
    // The box is 20 degrees wide, and 360 / 20 = 18 such boxes go round the globe.
    EXPECT_NEAR(geometry->textureMatrix.m[0], 18, 1e-9);
    // Moved: the box is read again.
    g->setXform(20, 0, 190, 170, 0);
    // The result is still false without an image and is ignored; the call is made because it reads
    // the changed box.
    m.get(0, out);
    // East is 190 / 180, about 1.056. It is not wrapped back to the west, so the box still reads
    // as one that crosses the date line.
    EXPECT_GT(m.geometry(0)->east, 1.0);
    // An overlay nobody else holds goes.
    g = nullptr;
    // No other call comes between, so asking for the count is enough to drop the released overlay.
    EXPECT_EQ(m.count(), 0);

    // The text depends on the kind of failure: an unsupported format puts the image's name first,
    // a failed load puts it last.
    EXPECT_EQ(kuGroundOverlayManager::failureText(kuTexture::kUnsupportedFormat, u"a.xyz"),
              QStringLiteral("a.xyz: unsupported image format"));
    EXPECT_EQ(kuGroundOverlayManager::failureText(kuTexture::kLoadFailed, u"http://x/b.png"),
              QStringLiteral("Could not load image http://x/b.png"));
}
