// Overlay adjusters: a ground overlay's box dragged by each kind of handle in
// both modes (also rotated and across the date line), fitted to the view,
// its handles found under a screen point; screen overlays have no handles;
// the managers find the adjuster of their overlays.
#include "overlays/kuGroundOverlayManager.h"
#include "overlays/kuOverlayAdjuster.h"
#include "overlays/kuScreenOverlayManager.h"

#include "core/nav/kuMotionModel.h"
#include "core/nav/kuViewState.h"

#include "landbook/Features.h"
#include "landbook/Vocabulary.h"

#include "qxRecordingVisualContext.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace ku::ZARN;
namespace lb = ku::landbook;

namespace {

constexpr double kPi = 3.14159265358979323846;

kuGroundOverlayGeometry boxOf(double north, double south, double east, double west, double rotation = 0)
{
    kuGroundOverlayGeometry g;
    kuComputeGroundOverlay(north, south, east, west, rotation, g);
    return g;
}
kuVec3d deg(double lon, double lat) { return kuVec3d(lon / 180, lat / 180, 0); }

// The box in degrees: west, south, east, north.
struct Degrees {
    double w, s, e, n;
};
Degrees degreesOf(const kuOverlayBox& b) { return {b.a.x * 180, b.a.y * 180, b.b.x * 180, b.b.y * 180}; }

void expectNear(const kuVec3d& got, const kuVec3d& want, double tol, const char* what)
{
    EXPECT_NEAR(got.x, want.x, tol) << what;
    EXPECT_NEAR(got.y, want.y, tol) << what;
}

} // namespace

TEST(OverlayDrag, EachHandleMovesWhatItStandsFor)
{
    // 10W to 10E, 0 to 20N, unrotated.
    const kuGroundOverlayGeometry g = boxOf(20, 0, 10, -10);
    struct Case {
        const char* what;
        int mode, handle;
        double lon, lat;
        Degrees want;
    };
    const Case cases[] = {
        {"stretch north-east corner", kAdjustStretch, kHandleNorthEast, 20, 30, {-10, 0, 20, 30}},
        {"stretch south-west corner", kAdjustStretch, kHandleSouthWest, -20, -10, {-20, -10, 10, 20}},
        {"stretch south-east corner", kAdjustStretch, kHandleSouthEast, 15, -5, {-10, -5, 15, 20}},
        {"stretch north-west corner", kAdjustStretch, kHandleNorthWest, -15, 25, {-15, 0, 10, 25}},
        {"corner past the fixed one", kAdjustStretch, kHandleSouthWest, 20, 30, {10, 20, 20, 30}},
        // An edge moves only across itself: the point's part along it is dropped.
        {"stretch north edge", kAdjustStretch, kHandleNorth, 3, 30, {-10, 0, 10, 30}},
        {"stretch south edge", kAdjustStretch, kHandleSouth, -4, -10, {-10, -10, 10, 20}},
        {"stretch east edge", kAdjustStretch, kHandleEast, 20, 5, {-10, 0, 20, 20}},
        {"stretch west edge", kAdjustStretch, kHandleWest, -30, 12, {-30, 0, 10, 20}},
        {"edge past the fixed one", kAdjustStretch, kHandleNorth, 0, -10, {-10, -10, 10, 0}},
        // Scaling about the centre (0, 10) by the point's distance.
        {"scale by a corner", kAdjustScale, kHandleNorthEast, 20, 30, {-20, -10, 20, 30}},
        {"scale by the north edge", kAdjustScale, kHandleNorth, 0, 30, {-20, -10, 20, 30}},
        {"scale by the east edge", kAdjustScale, kHandleEast, 5, 10, {-5, 5, 5, 15}},
        // The centre moves the box in both modes, keeping its size.
        {"move in stretch", kAdjustStretch, kHandleCentre, 50, 40, {40, 30, 60, 50}},
        {"move in scale", kAdjustScale, kHandleCentre, -50, -40, {-60, -50, -40, -30}},
    };
    for (const Case& c : cases) {
        kuOverlayBox out;
        ASSERT_TRUE(kuDragGroundOverlay(g, 0, c.mode, c.handle, deg(c.lon, c.lat), out)) << c.what;
        const Degrees d = degreesOf(out);
        EXPECT_NEAR(d.w, c.want.w, 1e-9) << c.what;
        EXPECT_NEAR(d.s, c.want.s, 1e-9) << c.what;
        EXPECT_NEAR(d.e, c.want.e, 1e-9) << c.what;
        EXPECT_NEAR(d.n, c.want.n, 1e-9) << c.what;
        EXPECT_EQ(out.rotation, 0) << c.what;
    }
    // Nothing to do: mode off or unknown, a handle that is not one.
    kuOverlayBox out;
    for (int mode : {int(kAdjustOff), 3})
        EXPECT_FALSE(kuDragGroundOverlay(g, 0, mode, kHandleCentre, deg(1, 1), out)) << mode;
    for (int handle : {-1, int(kHandleCount)})
        EXPECT_FALSE(kuDragGroundOverlay(g, 0, kAdjustStretch, handle, deg(1, 1), out)) << handle;
    // A box without size cannot be scaled.
    EXPECT_FALSE(kuDragGroundOverlay(boxOf(5, 5, 3, 3), 0, kAdjustScale, kHandleNorthEast, deg(9, 9), out));
}

TEST(OverlayDrag, ARotatedBoxKeepsTheOppositeCornerOrEdgeInPlace)
{
    const double rotation = 30, rho = rotation * kPi / 180;
    const kuGroundOverlayGeometry g = boxOf(40, 20, 15, -15, rotation);
    kuOverlayBox out;

    const kuVec3d p = deg(25, 48);
    ASSERT_TRUE(kuDragGroundOverlay(g, rho, kAdjustStretch, kHandleNorthEast, p, out));
    kuGroundOverlayGeometry after;
    kuComputeGroundOverlay(out.b.y * 180, out.a.y * 180, out.b.x * 180, out.a.x * 180, rotation, after);
    expectNear(after.sw, g.sw, 1e-12, "the opposite corner stays");
    expectNear(after.ne, p, 1e-12, "the dragged corner follows the point");

    // The north edge: the south corners stay, the north edge moves only
    // across itself. (Away from the equator the box's shape follows the
    // cosine of its moving centre's latitude, so near it only.)
    const kuGroundOverlayGeometry e = boxOf(10, -10, 15, -15, rotation);
    ASSERT_TRUE(kuDragGroundOverlay(e, rho, kAdjustStretch, kHandleNorth, deg(-3, 18), out));
    kuComputeGroundOverlay(out.b.y * 180, out.a.y * 180, out.b.x * 180, out.a.x * 180, rotation, after);
    expectNear(after.sw, e.sw, 2e-4, "south-west stays");
    expectNear(after.se, e.se, 2e-4, "south-east stays");
    EXPECT_GT(out.b.y - out.a.y, e.b.y - e.a.y);
    EXPECT_NEAR(out.b.x - out.a.x, e.b.x - e.a.x, 1e-12); // the width is kept
}

TEST(OverlayDrag, TheRotationHandleTurnsTheBoxTowardsThePoint)
{
    const kuGroundOverlayGeometry g = boxOf(20, 0, 10, -10);
    kuVec3d h[kHandleCount];
    kuGroundOverlayHandles(g, 0, h);
    // West of the centre by three eighths of the width.
    expectNear(h[kHandleRotation], deg(-7.5, 10), 1e-12, "rotation handle");
    expectNear(h[kHandleNorth], deg(0, 20), 1e-12, "north edge");
    expectNear(h[kHandleEast], deg(10, 10), 1e-12, "east edge");

    // Pulled round to the south of the centre: a quarter turn anticlockwise.
    kuOverlayBox out;
    ASSERT_TRUE(kuDragGroundOverlay(g, 0, kAdjustStretch, kHandleRotation, deg(0, 2), out));
    EXPECT_NEAR(out.rotation * 180 / kPi, 90, 1.0);
    EXPECT_EQ(degreesOf(out).w, -10); // the box itself is untouched
    // Turned back to the north-west, in scale mode too: the handle lies
    // towards the point again.
    ASSERT_TRUE(kuDragGroundOverlay(g, out.rotation, kAdjustScale, kHandleRotation, deg(-5, 15), out));
    kuGroundOverlayHandles(g, out.rotation, h);
    const double handleAngle = std::atan2(h[kHandleRotation].y - 10.0 / 180, h[kHandleRotation].x);
    EXPECT_NEAR(handleAngle * 180 / kPi, 135, 2.0);
}

TEST(OverlayDrag, ABoxAcrossTheDateLineIsDraggedOnItsOwnSide)
{
    // 170E to 190E (170W): the centre lies on the date line.
    const kuGroundOverlayGeometry g = boxOf(10, -10, 190, 170);
    kuOverlayBox out;
    // Picked at 175W, which is 185E seen from the box.
    ASSERT_TRUE(kuDragGroundOverlay(g, 0, kAdjustStretch, kHandleCentre, deg(-175, 0), out));
    Degrees d = degreesOf(out);
    EXPECT_NEAR(d.w, 175, 1e-9);
    EXPECT_NEAR(d.e, 195, 1e-9);
    // Its east edge pulled to 165W stretches it eastwards, not round the globe.
    ASSERT_TRUE(kuDragGroundOverlay(g, 0, kAdjustStretch, kHandleEast, deg(-165, 0), out));
    d = degreesOf(out);
    EXPECT_NEAR(d.w, 170, 1e-9);
    EXPECT_NEAR(d.e, 195, 1e-9);
    // From the other side: a box 190W to 170W picked at 175E.
    ASSERT_TRUE(kuDragGroundOverlay(boxOf(10, -10, -170, -190), 0, kAdjustStretch, kHandleCentre, deg(175, 0), out));
    d = degreesOf(out);
    EXPECT_NEAR(d.w, -195, 1e-9);
    EXPECT_NEAR(d.e, -175, 1e-9);
}

TEST(OverlayDrag, FittingTakesTheViewsCentralPart)
{
    const Degrees d = degreesOf(kuFitGroundOverlay(30, -10, 20, -20));
    EXPECT_NEAR(d.w, -16, 1e-9);
    EXPECT_NEAR(d.e, 16, 1e-9);
    EXPECT_NEAR(d.s, -6, 1e-9);
    EXPECT_NEAR(d.n, 26, 1e-9);
}

TEST(OverlayDrag, HandleLinesStartAtTheirHandles)
{
    const kuGroundOverlayGeometry g = boxOf(20, 0, 10, -10, 20);
    const double rho = 20 * kPi / 180;
    kuVec3d h[kHandleCount], lines[kHandleLineVertices];
    kuGroundOverlayHandles(g, rho, h);
    kuGroundOverlayHandleLines(g, rho, lines);
    // Corner marks (north-west, north-east, south-east, south-west), then
    // edge marks (north, east, south, west), each segment from the handle.
    const int corners[] = {kHandleNorthWest, kHandleNorthEast, kHandleSouthEast, kHandleSouthWest};
    for (int k = 0; k < 4; ++k)
        for (int seg = 0; seg < 2; ++seg)
            expectNear(lines[4 * k + 2 * seg], h[corners[k]], 1e-12, "corner");
    const int edges[] = {kHandleNorth, kHandleEast, kHandleSouth, kHandleWest};
    for (int k = 0; k < 4; ++k)
        for (int seg = 0; seg < 3; ++seg)
            expectNear(lines[16 + 6 * k + 2 * seg], h[edges[k]], 1e-12, "edge");
    for (int seg = 0; seg < 4; ++seg)
        expectNear(lines[40 + 2 * seg], h[kHandleCentre], 1e-12, "centre");
    // The corner's two arms are equally long.
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(kuOverlayDistance(lines[4 * k], lines[4 * k + 1]),
                    kuOverlayDistance(lines[4 * k + 2], lines[4 * k + 3]), 1e-12);
    // The diamond lies around the rotation handle.
    kuVec3d mid;
    for (int i = 48; i < 56; ++i)
        mid += lines[i] * (1.0 / 8);
    expectNear(mid, h[kHandleRotation], 1e-12, "diamond");
}

// ---- through the view: picking, hit tests, the view's bounds --------------------

namespace {

class HandMotion : public kuMotionModel {
public:
    void initialize() override {}
    bool computeView() override { return false; }
    bool correctForTerrain(bool, double) override { return false; }
    bool onActivate() override { return false; }
    void onSuspend() override {}
    void onDeactivate() override {}
};

// A view from distance d above the normalised point (lon, lat), north up.
kuMat4d lookingAt(const kuVec3d& at, double distance)
{
    kuVec3d z = at;
    z.z = 0;
    z.sphericalToCartesian();
    kuVec3d x, y;
    x.setCross(kuVec3d(0, 1, 0), z);
    x.setNormalized(x);
    y.setCross(z, x);
    kuMat4d m;
    for (int i = 0; i < 3; ++i) {
        const double xi = i == 0 ? x.x : i == 1 ? x.y : x.z;
        const double yi = i == 0 ? y.x : i == 1 ? y.y : y.z;
        const double zi = i == 0 ? z.x : i == 1 ? z.y : z.z;
        m.at(i, 0) = xi, m.at(i, 1) = yi, m.at(i, 2) = zi;
    }
    m.at(3, 2) = -distance;
    return m;
}

struct AdjusterTest : ::testing::Test {
    kuViewState* vs = nullptr;
    HandMotion* motion = nullptr;
    lb::RefPtr<lb::GroundOverlay> overlay;

    void SetUp() override
    {
        lb::gInitialize(6378137.0);
        vs = kuViewState::createSingleton();
        motion = new HandMotion;
        motion->makeActive();
        const kuMat4d view = lookingAt(deg(0, 10), 3);
        motion->writeView(view.m);
        vs->getRecord(0).setViewport(800, 600, 60);
        const lb::Vocabulary* v = lb::vocabulary();
        overlay = lb::RefPtr<lb::GroundOverlay>(
            static_cast<lb::GroundOverlay*>(v->groundOverlay->createInstance(nullptr, lb::KmlId()).get()));
        overlay->setXform(20, 0, 10, -10, 0);
        overlay->setVisibility(true);
    }
    void TearDown() override
    {
        overlay = nullptr;
        delete motion;
        kuViewState::destroySingleton();
    }
    // Where the world point shows, in pick units.
    kuVec3d onScreen(const kuVec3d& world) const
    {
        const kuViewRecord& r = vs->getRecord(0);
        kuMat4d vp;
        vp.multiply(r.viewMatrix, r.projection);
        kuVec4d c;
        c.transformPoint(world, 1, vp);
        return kuVec3d(c.x / c.w, c.y / c.w, 0);
    }
    Degrees boxNow() const
    {
        const lb::LatLonBox* b = overlay->getLatLonBox();
        return {b->getWest(), b->getSouth(), b->getEast(), b->getNorth()};
    }
};

} // namespace

TEST_F(AdjusterTest, HitTestFindsTheHandleWithinSixPixels)
{
    kuGroundOverlayAdjuster adjuster(nullptr, overlay.get());
    kuVec3d h[kHandleCount];
    ASSERT_TRUE(adjuster.handlePositions(h));
    const double pixelX = 2.0 / 800, pixelY = 2.0 / 600;
    for (int i = 0; i < kHandleCount; ++i) {
        const kuVec3d s = onScreen(h[i]);
        EXPECT_EQ(adjuster.hitTest(s.x, s.y), i);
        EXPECT_EQ(adjuster.hitTest(s.x + 5 * pixelX, s.y), i) << "5 pixels off " << i;
        EXPECT_EQ(adjuster.hitTest(s.x, s.y - 6 * pixelY), i) << "6 pixels off " << i;
    }
    // 7 pixels from the north-east corner and far from every other handle.
    const kuVec3d ne = onScreen(h[kHandleNorthEast]);
    EXPECT_EQ(adjuster.hitTest(ne.x + 7 * pixelX, ne.y), -1);
    EXPECT_EQ(adjuster.hitTest(ne.x + 5 * pixelX, ne.y + 5 * pixelY), -1); // 7.07 pixels
    // Hidden overlays have no handles to hit.
    overlay->setVisibility(false);
    const kuVec3d c = onScreen(h[kHandleCentre]);
    EXPECT_EQ(adjuster.hitTest(c.x, c.y), -1);
}

TEST_F(AdjusterTest, DraggingThroughThePickWritesTheBoxBack)
{
    kuGroundOverlayAdjuster adjuster(nullptr, overlay.get());
    EXPECT_EQ(adjuster.getMode(), kAdjustOff);
    // Mode off: nothing moves.
    adjuster.drag(0.1, 0.1, kHandleCentre);
    EXPECT_EQ(boxNow().w, -10);

    adjuster.setMode(kAdjustStretch);
    EXPECT_EQ(adjuster.getMode(), kAdjustStretch);
    adjuster.drag(0.1, 0.1, -1); // no handle
    EXPECT_EQ(boxNow().w, -10);
    // The centre handle puts the box centre on the picked point, same size.
    const double x = 0.1, y = -0.05;
    adjuster.drag(x, y, kHandleCentre);
    kuVec3d picked;
    ASSERT_TRUE(vs->pick(x, y, nullptr));
    vs->getPickPoint(picked);
    Degrees d = boxNow();
    EXPECT_NEAR((d.w + d.e) / 2, picked.x * 180, 1e-9);
    EXPECT_NEAR((d.s + d.n) / 2, picked.y * 180, 1e-9);
    EXPECT_NEAR(d.e - d.w, 20, 1e-9);
    EXPECT_NEAR(d.n - d.s, 20, 1e-9);
    // The rotation is written in degrees.
    kuVec3d h[kHandleCount];
    ASSERT_TRUE(adjuster.handlePositions(h));
    const kuVec3d centre = onScreen(h[kHandleCentre]);
    adjuster.drag(centre.x, centre.y - 0.2, kHandleRotation);
    EXPECT_NEAR(overlay->getLatLonBox()->getRotation(), 90, 3);
    // A hidden overlay is not dragged.
    overlay->setVisibility(false);
    const Degrees before = boxNow();
    adjuster.drag(0, 0, kHandleCentre);
    EXPECT_EQ(boxNow().w, before.w);
}

TEST_F(AdjusterTest, FittingToTheViewUsesTheCamerasBounds)
{
    kuGroundOverlayAdjuster adjuster(nullptr, overlay.get());
    overlay->setXform(20, 0, 10, -10, 45);
    kuViewRecord& r = vs->getRecord(0);
    r.visibleBox.min.set(-20.0 / 180, -10.0 / 180, 0);
    r.visibleBox.max.set(20.0 / 180, 30.0 / 180, 0);
    adjuster.fitToView();
    const Degrees d = boxNow();
    EXPECT_NEAR(d.w, -16, 1e-9);
    EXPECT_NEAR(d.e, 16, 1e-9);
    EXPECT_NEAR(d.s, -6, 1e-9);
    EXPECT_NEAR(d.n, 26, 1e-9);
    EXPECT_EQ(overlay->getLatLonBox()->getRotation(), 0);
}

TEST_F(AdjusterTest, HandlesAreDrawnAsLinesOnlyWhileAdjusting)
{
    qxRecordingVisualContext* vc = qxRecordingVisualContext::instantiateFromPool(nullptr);
    ASSERT_NE(vc, nullptr);
    {
        kuGroundOverlayAdjuster adjuster(vc, overlay.get());
        vc->setRecording(true);
        adjuster.drawHandles();
        EXPECT_TRUE(vc->getCallsOf("drawNonIndexedPrimitives").empty());
        adjuster.setMode(kAdjustScale);
        adjuster.drawHandles();
        EXPECT_EQ(vc->getCallsOf("drawNonIndexedPrimitives").size(), 1u);
        EXPECT_EQ(adjuster.handleVertexCount(), kHandleLineVertices);
        vc->setRecording(false);
    }
    vc->unref();
}

TEST_F(AdjusterTest, ManagersFindTheAdjustersOfTheirOverlays)
{
    const lb::Vocabulary* v = lb::vocabulary();
    kuGroundOverlayManager ground(nullptr);
    kuScreenOverlayManager screen(nullptr);
    lb::RefPtr<lb::ScreenOverlay> logo(
        static_cast<lb::ScreenOverlay*>(v->screenOverlay->createInstance(nullptr, lb::KmlId()).get()));
    lb::RefPtr<lb::SchemaObject> place = v->placemark->createInstance(nullptr, lb::KmlId());
    ground.add(overlay.get());
    screen.add(logo.get());

    OverlayAdjuster* g = ground.findAdjuster(overlay.get());
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->getOverlay(), overlay.get());
    EXPECT_EQ(ground.findAdjuster(logo.get()), nullptr);
    EXPECT_EQ(ground.findAdjuster(place.get()), nullptr);
    EXPECT_EQ(ground.findAdjuster(nullptr), nullptr);

    OverlayAdjuster* s = screen.findAdjuster(logo.get());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->getOverlay(), logo.get());
    EXPECT_EQ(screen.findAdjuster(overlay.get()), nullptr);
    // A screen overlay has no handles: the calls leave it as it is.
    s->setMode(kAdjustStretch);
    EXPECT_EQ(s->getMode(), kAdjustStretch);
    const uint64_t changes = logo->getChangeCount();
    s->drag(0, 0, kHandleCentre);
    s->fitToView();
    EXPECT_EQ(s->hitTest(0, 0), -1);
    EXPECT_EQ(logo->getChangeCount(), changes);
    // The ground adjuster stays the same object while the list is re-sorted.
    lb::RefPtr<lb::GroundOverlay> second(
        static_cast<lb::GroundOverlay*>(v->groundOverlay->createInstance(nullptr, lb::KmlId()).get()));
    ground.add(second.get());
    ground.count();
    EXPECT_EQ(ground.findAdjuster(overlay.get()), g);
}
