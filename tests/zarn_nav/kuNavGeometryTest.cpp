#include "core/geom/kuGlobe.h"
#include "core/geom/kuNavGeometry.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace ku::ZARN;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRad = kPi / 180;
constexpr double kWgs84A = 6378137.0;
constexpr double kWgs84F = 1 / 298.257223563;

double angleDiff(double a, double b)
{
    return std::remainder(a - b, 2 * kPi);
}

TEST(kuRayGlobe, MissGrazeHitAndInside)
{
    kuVec3d out;
    // Straight at the globe from +z.
    EXPECT_TRUE(intersectUnitGlobe({0, 0, 5}, {0, 0, -1}, out));
    EXPECT_NEAR(out.z, 1, 1e-15);
    // Looking away: never a hit, even though the line crosses the sphere behind.
    EXPECT_FALSE(intersectUnitGlobe({0, 0, 5}, {0, 0, 1}, out));
    EXPECT_NEAR(out.length(), 1, 1e-12);
    EXPECT_NEAR(out.z, 1.0 / 5, 1e-12); // the horizon circle seen from the eye
    // A miss to the side gives the horizon point in that direction.
    EXPECT_FALSE(intersectUnitGlobe({0, 0, 5}, {0.5, 0, -0.5}, out));
    EXPECT_NEAR(out.length(), 1, 1e-12);
    EXPECT_GT(out.x, 0);
    // A grazing ray touches at one point.
    EXPECT_TRUE(intersectUnitGlobe({1, 0, 5}, {0, 0, -1}, out));
    EXPECT_NEAR(out.x, 1, 1e-12);
    EXPECT_NEAR(out.z, 0, 1e-6);
    // From inside: the crossing with the smaller parameter, behind the origin.
    EXPECT_TRUE(intersectUnitGlobe({0, 0, 0.5}, {0, 0, 1}, out));
    EXPECT_NEAR(out.z, -1, 1e-15);
    // A sphere elsewhere.
    EXPECT_TRUE(intersectSphere({10, 0, 0}, {-1, 0, 0}, {2, 0, 0}, 3, out));
    EXPECT_NEAR(out.x, 5, 1e-12);
    // A screen ray through the centre of a view looking down -z from +z.
    EXPECT_TRUE(castScreenRay(0, 0, {0, 0, 3}, {0, 0, -2}, {0, 1, 0}, {1, 0, 0}, {0, 0, 0}, 1, out));
    EXPECT_NEAR(out.z, 1, 1e-15);
}

TEST(kuViewParams, ComposeAndDecomposeRoundTrip)
{
    const kuViewParams cases[] = {
        {0, 0, 2, 0, 0, 0, 0},
        {-96.5 * kRad, 40.5 * kRad, 0.5, 0, 0, 0, 0},
        {170 * kRad, -60 * kRad, 0.01, 30 * kRad, 45 * kRad, 0, 0},
        {-179 * kRad, 85 * kRad, 1.5, 60 * kRad, -120 * kRad, 0, 0},
        {10 * kRad, 20 * kRad, 0.2, 10 * kRad, 370 * kRad, 0, 0}, // heading across 360
        {45 * kRad, 0, 3, 0, 200 * kRad, 0, 0},                   // tilt 0 with a heading
    };
    for (const auto& p : cases) {
        kuMat4d m;
        composeView(p, m);
        kuViewParams q;
        decomposeView(m, q);
        EXPECT_NEAR(angleDiff(q.longitude, p.longitude), 0, 1e-9);
        EXPECT_NEAR(q.latitude, p.latitude, 1e-9);
        EXPECT_NEAR(q.range, p.range, 1e-9);
        EXPECT_NEAR(q.tilt, p.tilt, 1e-9);
        EXPECT_NEAR(angleDiff(q.heading, p.heading), 0, 1e-9);
        EXPECT_NEAR(q.eyePitch, 0, 1e-9);
        EXPECT_NEAR(q.eyeYaw, 0, 1e-9);
    }
    // Tilted to the horizon (90 degrees) and beyond: the view decomposes about
    // the horizon point; composing the parts again gives the same matrix.
    const kuViewParams edge[] = {{0.3, 0.2, 0.05, 90 * kRad, 10 * kRad, 0, 0},
                                 {0.3, 0.2, 0.05, 80 * kRad, 10 * kRad, 20 * kRad, 0}};
    for (const auto& p : edge) {
        kuMat4d m, back;
        composeView(p, m);
        kuViewParams q;
        decomposeView(m, q);
        composeView(q, back);
        for (int i = 0; i < 16; ++i)
            EXPECT_NEAR(back.m[i], m.m[i], 1e-9) << i;
    }
}

TEST(kuViewParams, SplitIntoGlobeAndLocalParts)
{
    const kuViewParams p{0.4, -0.3, 0.25, 0.5, 1.2, 0, 0};
    kuMat4d m;
    composeView(p, m);
    kuViewParams globe, local;
    splitView(m, globe, local);
    EXPECT_NEAR(globe.longitude, p.longitude, 1e-9);
    EXPECT_NEAR(globe.latitude, p.latitude, 1e-9);
    EXPECT_EQ(globe.range, -1);
    EXPECT_EQ(globe.tilt, 0);
    EXPECT_NEAR(local.longitude, kPi, 1e-15);
    EXPECT_NEAR(local.range, p.range, 1e-9);
    EXPECT_NEAR(local.tilt, p.tilt, 1e-9);
    EXPECT_NEAR(local.heading, p.heading, 1e-9);
    // The globe part in the trackball form is the pure globe rotation.
    kuMat4d g;
    composeTrackballView(globe, g);
    EXPECT_NEAR(g.m[12], 0, 1e-15);
    EXPECT_NEAR(g.m[14], 0, 1e-15);
    EXPECT_NEAR(g.m[15], 1, 1e-15);
}

TEST(kuLookAt, EyeLooksAtTheTarget)
{
    kuMat4d m;
    makeLookAt(m, {0, 0, 5}, {0, 0, 0}, {0, 1, 0});
    kuVec3d target(0, 0, 0);
    target.transformPoint(m);
    EXPECT_NEAR(target.x, 0, 1e-12);
    EXPECT_NEAR(target.y, 0, 1e-12);
    EXPECT_NEAR(target.z, -5, 1e-12); // in front of the camera on -z
}

TEST(kuQuatSlerp, EndPointsShortestPathAndSize)
{
    kuQuatd a(0, 0, 0, 1), b(0, std::sin(0.5), 0, std::cos(0.5));
    kuQuatd r;
    kuQuatd::slerp(r, a, b, 0);
    EXPECT_NEAR(kuQuatd::dot(r, a), 1, 1e-12);
    kuQuatd::slerp(r, a, b, 1);
    EXPECT_NEAR(kuQuatd::dot(r, b), 1, 1e-12);
    const double size = kuQuatd::slerp(r, a, b, 0.5);
    EXPECT_NEAR(size, 1 - std::cos(0.5), 1e-12);
    EXPECT_NEAR(r.y, std::sin(0.25), 1e-12);
    // A quaternion and its negation: the same rotation, -q for every t.
    const kuQuatd q(0.1, 0.2, 0.3, std::sqrt(1 - 0.14));
    const kuQuatd nq(-q.x, -q.y, -q.z, -q.w);
    for (double t : {0.0, 0.3, 1.0}) {
        kuQuatd::slerp(r, q, nq, t);
        EXPECT_NEAR(kuQuatd::dot(r, nq), 1, 1e-12);
    }
    kuQuatd m(1, 0, 0, 0);
    m.multiply(kuQuatd(0, 1, 0, 0)); // i * j = k
    EXPECT_NEAR(m.z, 1, 1e-15);
}

kuVec3d city(double latDeg, double lonDeg)
{
    return {lonDeg / 180, latDeg / 180, 0};
}

TEST(kuEllipsoid, DistancesAgainstPublishedGeodesics)
{
    const struct {
        kuVec3d a, b;
        double metres;
    } cases[] = {
        // Flinders Peak to Buninyong, the classic geodesic test line.
        {city(-(37 + 57 / 60.0 + 3.72030 / 3600), 144 + 25 / 60.0 + 29.52440 / 3600),
         city(-(37 + 39 / 60.0 + 10.15610 / 3600), 143 + 55 / 60.0 + 35.38390 / 3600), 54972.271},
        // JFK to LHR (rounded airport positions).
        {city(40.6, -73.8), city(51.6, -0.5), 5551759.4},
    };
    for (const auto& c : cases) {
        const double d = ellipsoidDistance(c.a, c.b, kWgs84A, kWgs84F);
        EXPECT_NEAR(d / c.metres, 1, 1e-4) << d;
        EXPECT_NEAR(ellipsoidDistance(c.b, c.a, kWgs84A, kWgs84F), d, 1e-6);
    }
    EXPECT_EQ(ellipsoidDistance(city(10, 20), city(10, 20), kWgs84A, kWgs84F), 0);
    // Antipodes and the same pole spelt twice are answered, not NaN.
    EXPECT_TRUE(std::isfinite(ellipsoidDistance(city(0, 0), city(0, 180), kWgs84A, kWgs84F)));
    EXPECT_NEAR(ellipsoidDistance(city(90, 0), city(90, 45), kWgs84A, kWgs84F), 0, 1e-6);
}

TEST(kuEllipsoid, PolygonAreas)
{
    // One eighth of the sphere: the equator from 0 to 90 degrees east and the pole.
    const kuVec3d octant[] = {city(0, 0), city(0, 90), city(90, 0)};
    EXPECT_NEAR(ellipsoidPolygonArea(octant, 2, true, 1, 0), kPi / 2, 1e-9);
    // On the WGS 84 ellipsoid: an eighth of its 510,065,621.7 km2.
    EXPECT_NEAR(ellipsoidPolygonArea(octant, 2, true, kWgs84A, kWgs84F) / 1e6, 510065621.7 / 8, 1);
    // Cartesian input is converted first.
    kuVec3d cart[3];
    for (int i = 0; i < 3; ++i) {
        cart[i] = octant[i];
        cart[i].sphericalToCartesian();
    }
    EXPECT_NEAR(ellipsoidPolygonArea(cart, 2, false, 1, 0), kPi / 2, 1e-9);
    // Edges along meridians only: no area.
    const kuVec3d meridians[] = {city(0, 10), city(20, 10), city(40, 10)};
    EXPECT_EQ(ellipsoidPolygonArea(meridians, 2, true, kWgs84A, kWgs84F), 0);
    EXPECT_EQ(ellipsoidPolygonArea(octant, 0, true, 1, 0), 0);
}

} // namespace
