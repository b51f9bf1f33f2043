/*
 * Checks the conversion between normalized spherical coordinates and Cartesian points, the clamped
 * trigonometric helpers, the distance from a point to a 2D polyline, and the table of length
 * units. Spherical values count half turns: x is longitude and y latitude, both divided by 180
 * degrees, while z is the height above a sphere of radius 1. The unit table is shared state that
 * the last test rescales, so that test ends by setting the first radius again.
 */
#include "core/geom/kuGlobe.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace ku::ZARN;

namespace {

constexpr double kPi = 3.14159265358979323846;

TEST(kuGlobe, SphericalAndCartesianAtPolesDateLineAndOrigin)
{
    // In the last row 0.25 is 45 degrees and the radius is 1 + 0.5 = 1.5. So y = 1.5 * sin 45 =
    // 1.06, the horizontal part is also 1.06, and splitting that at 45 degrees of longitude gives
    // 0.75 for x and z, both negative.
    const struct {
        kuVec3d spherical, cartesian;
    } cases[] = {
        {{0, 0, 0}, {0, 0, -1}},
        {{0.5, 0, 0}, {-1, 0, 0}},
        {{-0.5, 0, 0}, {1, 0, 0}},
        {{0, 0.5, 0}, {0, 1, 0}},
        {{0, -0.5, 0}, {0, -1, 0}},
        {{1, 0, 1}, {0, 0, 2}},
        {{0.25, 0.25, 0.5}, {-0.75, 1.5 * std::sqrt(0.5), -0.75}},
    };
    for (const auto& c : cases) {
        kuVec3d v = c.spherical;
        v.sphericalToCartesian();
        EXPECT_NEAR(v.x, c.cartesian.x, 1e-12);
        EXPECT_NEAR(v.y, c.cartesian.y, 1e-12);
        EXPECT_NEAR(v.z, c.cartesian.z, 1e-12);
        kuVec3f f(static_cast<float>(c.spherical.x), static_cast<float>(c.spherical.y),
                  static_cast<float>(c.spherical.z));
        f.sphericalToCartesian();
        EXPECT_NEAR(f.x, c.cartesian.x, 1e-6);
        EXPECT_NEAR(f.y, c.cartesian.y, 1e-6);
        EXPECT_NEAR(f.z, c.cartesian.z, 1e-6);
    }
    // The date line comes back as -180 exactly, and round-trips.
    kuVec3d d(0, 0, 1);
    d.cartesianToSpherical();
    EXPECT_EQ(d.x, -1.0);
    EXPECT_EQ(d.y, 0);
    EXPECT_EQ(d.z, 0);
    d.sphericalToCartesian();
    EXPECT_NEAR(d.z, 1, 1e-15);
    // The north pole: atan2(0, 0) is 0, so longitude -90.
    kuVec3d n(0, 1, 0);
    n.cartesianToSpherical();
    EXPECT_EQ(n.x, -0.5);
    EXPECT_EQ(n.y, 0.5);
    // Round trips over a grid.
    for (double lon = -0.95; lon < 1; lon += 0.1)
        for (double lat = -0.45; lat < 0.5; lat += 0.1) {
            // The grid stays 0.05 short of the poles and the date line, where a point has many
            // longitudes or two spellings and could not return the same numbers.
            kuVec3d p(lon, lat, 0.3);
            p.sphericalToCartesian();
            p.cartesianToSpherical();
            EXPECT_NEAR(p.x, lon, 1e-12);
            EXPECT_NEAR(p.y, lat, 1e-12);
            EXPECT_NEAR(p.z, 0.3, 1e-12);
        }
}

TEST(kuGlobe, ClampedArcFunctions)
{
    // An argument just past 1, as rounding can produce, would make std::acos return NaN; here it
    // is pulled back to 1 first.
    EXPECT_EQ(safeAcos(1.0000001), 0);
    EXPECT_DOUBLE_EQ(safeAsin(-1.5), -kPi / 2);
    EXPECT_DOUBLE_EQ(safeAcos(-3), kPi);
    EXPECT_FLOAT_EQ(safeAcosf(2.0f), 0.0f);
    // The argument is clamped to [-1, 1] radians, not the result.
    EXPECT_DOUBLE_EQ(clampedCos(5), std::cos(1.0));
    EXPECT_DOUBLE_EQ(clampedSin(-5), std::sin(-1.0));
    EXPECT_EQ(isPositive(0), 0);
    EXPECT_EQ(isPositive(1e-300), 1);
}

TEST(kuGlobe, PolylineDistance)
{
    // Points are packed as x, y, z triples: an L from (0, 0) over (1, 0) to (1, 1).
    const double line[] = {0, 0, 0, 1, 0, 0, 1, 1, 0};
    double t = -1;
    int side = 0;
    // One point only: no segment.
    EXPECT_EQ(polylineDistance2d(line, 1, 0.5, 0.5, &t, &side), 2);
    EXPECT_EQ(t, 0);
    EXPECT_EQ(side, -1);
    // On the first segment: distance 0, left.
    EXPECT_EQ(polylineDistance2d(line, 3, 0.25, 0, &t, &side), 0);
    EXPECT_DOUBLE_EQ(t, 0.25);
    EXPECT_EQ(side, 1);
    // Below the first segment (to its right).
    EXPECT_DOUBLE_EQ(polylineDistance2d(line, 3, 0.5, -0.1, &t, &side), 0.01 + 0 * t);
    EXPECT_EQ(side, -1);
    // Beyond the end of the last segment: the end point.
    EXPECT_NEAR(polylineDistance2d(line, 3, 1, 1.5, &t, &side), 0.25, 1e-15);
    EXPECT_EQ(t, 1);
    // Far away: never taken.
    EXPECT_EQ(polylineDistance2d(line, 3, 10, 10, &t, &side), 2);
    // A repeated point adds no segment and no NaN.
    const double repeated[] = {0, 0, 0, 0, 0, 0, 1, 0, 0};
    EXPECT_NEAR(polylineDistance2d(repeated, 3, 0.5, 0.5, &t, &side), 0.25, 1e-15);
}

TEST(kuGlobe, LengthUnitsFollowThePlanetRadius)
{
    auto& table = kuLengthUnitTable();
    const double metresPerRadius = table[2][8];
    EXPECT_EQ(metresPerRadius, 6378137);
    scaleLengthUnitsToPlanetRadius(6378.137);
    EXPECT_EQ(table[2][8], 6378137);
    // The argument is in kilometres and the factor in metres; halving the radius halves [2][8] and
    // doubles its reciprocal [8][2].
    scaleLengthUnitsToPlanetRadius(3189.0685); // half the radius
    EXPECT_DOUBLE_EQ(table[2][8], 6378137 / 2.0);
    EXPECT_DOUBLE_EQ(table[8][2], 1.56785594289e-07 * 2);
    EXPECT_EQ(table[8][8], 1);
    scaleLengthUnitsToPlanetRadius(0); // refused
    EXPECT_DOUBLE_EQ(table[2][8], 6378137 / 2.0);
    scaleLengthUnitsToPlanetRadius(6378.137);
    EXPECT_EQ(table[2][8], 6378137);
}

} // namespace
