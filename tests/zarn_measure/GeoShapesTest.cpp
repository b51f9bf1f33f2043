#include "core/geom/kuNavGeometry.h"
#include "core/measure/GeoManagers.h"
#include "core/nav/NavigationContextImpl.h"
#include "core/nav/kuViewState.h"

#include "bedrock/System.h"

#include <GeographicLib/Geodesic.hpp>
#include <GeographicLib/PolygonArea.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace ku::ZARN;

namespace {

constexpr double kA = 6378137.0, kF = 0.0033528106647474805;

kuVec3d onGlobe(double lon, double lat)
{
    kuVec3d v(lon / 180, lat / 180, 0);
    v.sphericalToCartesian();
    return v;
}

const GeographicLib::Geodesic& wgs84()
{
    static const GeographicLib::Geodesic g(kA, kF);
    return g;
}

// Andoyer's first-order formula errs by about f^2 of the distance, and the
// arc points follow the great circle.
TEST(GeoSegment, LengthsAgreeWithTheGeodesicWithinTheFormulasError)
{
    struct Case {
        const char* what;
        double lon1, lat1, lon2, lat2;
    } cases[] = {
        {"a kilometre", 10, 0, 10.009, 0},
        {"across a city", 2.29, 48.85, 2.41, 48.87},
        {"continental", 2.35, 48.85, 37.62, 55.75},
        {"across the date line", 179.5, 10, -179.5, 12},
        {"over a pole", 0, 80, 180, 80},
        {"south to north", -70, -50, -60, 60},
    };
    kuEllipsoid e;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GeoSegment s;
        const kuVec3d p0 = onGlobe(c.lon1, c.lat1), p1 = onGlobe(c.lon2, c.lat2);
        const int n = s.build(p0, p1, 36, e);
        double expected = 0;
        wgs84().Inverse(c.lat1, c.lon1, c.lat2, c.lon2, expected);
        EXPECT_NEAR(s.length, expected, 1e-4 * expected + 1.0);
        // Every arc point lies on the sphere and in the plane of the great circle.
        kuVec3d normal;
        normal.setCross(p0, p1);
        normal.setNormalized(normal);
        ASSERT_EQ(static_cast<int>(s.points.size()), n);
        for (const kuVec3f& q : s.points) {
            const kuVec3d abs = kuVec3d(q.x, q.y, q.z) + p0;
            EXPECT_NEAR(abs.length(), 1, 1e-6);
            EXPECT_NEAR(kuVec3d::dot(abs, normal), 0, 1e-6);
        }
    }
    GeoSegment same;
    EXPECT_EQ(same.build(onGlobe(5, 5), onGlobe(5, 5), 36, e), 2);
    EXPECT_EQ(same.length, 0);
}

TEST(GeoSegment, PointCountsFollowTheArc)
{
    kuEllipsoid e;
    GeoSegment s;
    EXPECT_EQ(s.build(onGlobe(0, 0), onGlobe(10, 0), 36, e), 11); // 2 + floor(10 * 178 / 180)
    EXPECT_EQ(s.build(onGlobe(0, 0), onGlobe(35, 0), 36, e), 36);
    EXPECT_EQ(s.build(onGlobe(0, 0), onGlobe(90, 0), 36, e), 36);
    EXPECT_EQ(s.build(onGlobe(0, 0), onGlobe(90, 0), 2, e), 2);
    EXPECT_EQ(s.build(onGlobe(0, 0), onGlobe(90, 0), 0, e), 2); // never fewer than the two ends
    // Opposite points still give a half great circle on the sphere.
    EXPECT_EQ(s.build(onGlobe(0, 0), onGlobe(180, 0), 36, e), 36);
    for (const kuVec3f& q : s.points)
        EXPECT_NEAR((kuVec3d(q.x, q.y, q.z) + onGlobe(0, 0)).length(), 1, 1e-6);
}

// Areas are the ring's share of the unit sphere applied to the ellipsoid's
// surface: within a few tenths of a percent of the ellipsoidal area.
TEST(PolygonArea, AreasAgreeWithTheEllipsoidWithinTheModelsError)
{
    struct Case {
        const char* what;
        std::vector<std::pair<double, double>> ring; // lon, lat
        double tolerance;                           // relative
    } cases[] = {
        {"a degree square at 45N", {{10, 45}, {11, 45}, {11, 46}, {10, 46}}, 0.005},
        {"a continental quad", {{-10, 35}, {30, 35}, {30, 60}, {-10, 60}}, 0.005},
        {"across the date line", {{179, -20}, {-179, -20}, {-179, -18}, {179, -18}}, 0.005},
        {"a tropical triangle", {{-60, -5}, {-40, -5}, {-50, 10}}, 0.005},
        {"a triangle with two edges across the date line", {{179, 0}, {-178, 1}, {179.5, 3}}, 0.005},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<kuVec3d> pts;
        GeographicLib::PolygonArea poly(wgs84());
        for (auto [lon, lat] : c.ring) {
            pts.push_back(onGlobe(lon, lat));
            poly.AddPoint(lat, lon);
        }
        double perimeter = 0, area = 0;
        poly.Compute(false, true, perimeter, area);
        const double ours =
            ellipsoidPolygonArea(pts.data(), static_cast<int>(pts.size()) - 1, false, kA / 1000, kF) * 1e6;
        EXPECT_NEAR(ours, std::fabs(area), c.tolerance * std::fabs(area));
    }
    // Degenerate rings: a meridian walked up and down, a single point.
    const kuVec3d meridian[] = {onGlobe(20, 0), onGlobe(20, 10), onGlobe(20, 30)};
    EXPECT_EQ(ellipsoidPolygonArea(meridian, 2, false, kA / 1000, kF), 0);
    EXPECT_EQ(ellipsoidPolygonArea(meridian, 0, false, kA / 1000, kF), 0);
}

// The primitives, driven through screen points of the start view as the tools do.
class GeoShapesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        nav = NavigationContextImpl::getSingleton();
        ASSERT_NE(nav, nullptr);
        vs = kuViewState::getSingleton();
    }
    void TearDown() override
    {
        GeoLineManagerImpl::destroySingleton();
        GeoPolyLineManagerImpl::destroySingleton();
        GeoPolygonManagerImpl::destroySingleton();
        GeoCircleManagerImpl::destroySingleton();
        NavigationContextImpl::destroySingleton();
    }
    kuVec3d under(double x, double y)
    {
        EXPECT_TRUE(vs->pick(x, y, nullptr));
        kuVec3d p;
        return vs->getPickPointCartesian(p);
    }
    NavigationContextImpl* nav = nullptr;
    kuViewState* vs = nullptr;
};

TEST_F(GeoShapesTest, PathsGrowShrinkAndMeasureTheirSegments)
{
    GeoPolyLineManagerImpl* m = GeoPolyLineManagerImpl::createSingleton(nullptr);
    EXPECT_EQ(GeoPolyLineManagerImpl::createSingleton(nullptr), m); // made once
    double lon, lat, alt;
    m->getVertex(0, lon, lat, alt);
    EXPECT_EQ(lon, 360); // nothing yet
    EXPECT_EQ(m->addVertex(), -1);

    m->startAt(0.9, 0.9); // off the globe: nothing starts
    EXPECT_EQ(m->getVertexCount(), 0);
    m->startAt(0, 0);
    ASSERT_EQ(m->getVertexCount(), 2);
    EXPECT_FALSE(m->isShown());
    EXPECT_EQ(m->pickVertex(0, 0), -1); // hidden primitives answer no picks
    m->setShown(true);
    EXPECT_EQ(m->pickVertex(0, 0), 0);
    m->deleteVertex(1); // two vertices: refused
    EXPECT_EQ(m->getVertexCount(), 2);

    m->selectVertex(1);
    m->moveSelectedVertex(0.05, 0);
    EXPECT_EQ(m->addVertex(), 2);
    m->selectVertex(2);
    m->moveSelectedVertex(0.05, 0.05);
    ASSERT_EQ(m->getVertexCount(), 3);
    auto* shape = &static_cast<GeoPolyLineManagerImpl*>(m)->shape();
    double sum = 0;
    for (int i = 0; i < shape->getSegmentCount(); ++i)
        sum += shape->segment(i).length;
    EXPECT_DOUBLE_EQ(m->getLength(), sum);
    EXPECT_GT(m->getLength(), 0);

    // Removing the middle vertex joins its neighbours with one segment.
    m->selectVertex(2);
    m->deleteVertex(1);
    ASSERT_EQ(m->getVertexCount(), 2);
    EXPECT_EQ(m->getSelectedVertex(), 1); // the selection stays on its vertex
    const double direct =
        ellipsoidDistance([&] { kuVec3d s = shape->vertex(0); s.cartesianToSpherical(); return s; }(),
                          [&] { kuVec3d s = shape->vertex(1); s.cartesianToSpherical(); return s; }(), kA / 1000,
                          kF) *
        1000;
    EXPECT_NEAR(m->getLength(), direct, 1e-6);
    m->deleteVertex(7); // not a vertex: nothing
    m->getVertex(-3, lon, lat, alt); // not a vertex: the selected one
    double lon1, lat1, alt1;
    m->getVertex(1, lon1, lat1, alt1);
    EXPECT_EQ(lon, lon1);
    EXPECT_EQ(lat, lat1);
}

TEST_F(GeoShapesTest, PolygonsStayClosed)
{
    GeoPolygonManagerImpl* m = GeoPolygonManagerImpl::createSingleton(nullptr);
    m->startAt(0, 0);
    m->setShown(true);
    EXPECT_EQ(m->addVertex(), 1);
    m->selectVertex(1);
    m->moveSelectedVertex(0.06, 0);
    EXPECT_EQ(m->addVertex(), 2);
    m->selectVertex(2);
    m->moveSelectedVertex(0.06, 0.06);
    // Moving the first vertex moves its closing copy.
    m->selectVertex(0);
    m->moveSelectedVertex(0, 0.02);
    auto& shape = static_cast<GeoPolygonManagerImpl*>(m)->shape();
    const int last = m->getVertexCount() - 1;
    ASSERT_EQ(last, 3);
    EXPECT_EQ(shape.vertex(0), shape.vertex(last));
    EXPECT_EQ(shape.segment(shape.getSegmentCount() - 1).length, 0);
    EXPECT_GT(m->getArea(), 0);
    // The first and the closing vertex cannot be deleted.
    m->deleteVertex(0);
    m->deleteVertex(last);
    EXPECT_EQ(m->getVertexCount(), 4);
    m->deleteVertex(1);
    EXPECT_EQ(m->getVertexCount(), 3);
    EXPECT_NEAR(m->getArea(), 0, 1e-3); // two distinct points enclose nothing
}

TEST_F(GeoShapesTest, CirclesKeepTheirRadiusAndArea)
{
    GeoCircleManagerImpl* m = GeoCircleManagerImpl::createSingleton(nullptr);
    double centre[3] = {7, 7, 7};
    m->getCentre(centre);
    EXPECT_EQ(centre[0], 7); // untouched without a centre
    m->startAt(0, 0);
    m->setShown(true);
    m->setRadius(100000); // 100 km
    ASSERT_EQ(m->getVertexCount(), 74);
    EXPECT_DOUBLE_EQ(m->getRadius(), 100000);
    auto& shape = static_cast<GeoCircleManagerImpl*>(m)->shape();
    EXPECT_EQ(shape.vertex(1), shape.vertex(73)); // the rim closes on itself
    // The rim is a circle on the globe of that radius (within the formula's error).
    kuVec3d c = shape.vertex(0);
    c.cartesianToSpherical();
    for (int i = 1; i < 74; ++i) {
        kuVec3d r = shape.vertex(i);
        r.cartesianToSpherical();
        EXPECT_NEAR(ellipsoidDistance(c, r, kA / 1000, kF) * 1000, 100000, 700);
    }
    // Area within the model's error of pi r^2, and the length includes the radius line.
    const double area = m->getArea();
    EXPECT_NEAR(area, 3.14159265358979 * 1e10, 0.01 * 3.14159265358979 * 1e10);
    EXPECT_NEAR(m->getLength() - shape.segment(0).length, 2 * 3.14159265358979 * 1e5, 0.01 * 2 * 3.14159265358979 * 1e5);
    EXPECT_GT(shape.segment(0).length, 99000);
    m->getCentre(centre);
    EXPECT_NEAR(centre[2], 0, 1e-6);
    // Dragging a rim vertex sets the radius from the centre.
    m->selectVertex(5);
    m->moveSelectedVertex(0.05, 0);
    const kuVec3d rim = under(0.05, 0);
    kuVec3d rs = rim;
    rs.cartesianToSpherical();
    EXPECT_NEAR(m->getRadius(), ellipsoidDistance(c, rs, kA / 1000, kF) * 1000, 1e-6);
    // Bad radii change nothing.
    const double r = m->getRadius();
    m->setRadius(-5);
    m->setRadius(std::nan(""));
    EXPECT_EQ(m->getRadius(), r);
}

} // namespace
