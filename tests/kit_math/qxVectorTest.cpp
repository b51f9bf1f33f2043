/*
 * Checks the arithmetic of the 2, 3 and 4 component vectors on small inputs whose results can be
 * worked out by hand. The cases cover region codes, normals, bounces, Bezier points, cross
 * products and interpolation, with attention to what happens to w in the 4 component types.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kitMathTestSupport.h"
#include "qxMathTypes.h"

TEST(qxVectorRegions, SpatialAndPlanarCodes)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The two codes weigh the axes differently. In the spatial code a negative x adds 1, y 2 and z
    // 4, so (-1, 2, -3) gives 5. In the planar code x adds 2 and y adds 1, so the same vector
    // gives 2. Negative zero counts as positive.
    struct Case {
        float x, y, z;
        int spatial, planar;
    } cases[] = {
        {-1, 2, -3, 5, 2}, {-0.0f, 0, 0, 0, 0}, {1, -1, 1, 2, 1}, {-1, -1, -1, 7, 3},
        {nan, nan, nan, 0, 0},  // NaN counts as positive
        {0, -1, 0, 2, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qxVec3f(c.x, c.y, c.z).getSpatialRegion(), c.spatial) << c.x << "," << c.y << "," << c.z;
        EXPECT_EQ(qxVec3d(c.x, c.y, c.z).getSpatialRegion(), c.spatial);
        // The w of -1 must not affect the code.
        EXPECT_EQ(qxVec4f(c.x, c.y, c.z, -1).getSpatialRegion(), c.spatial);
        EXPECT_EQ(qxVec3f(c.x, c.y, c.z).getPlanarRegion(), c.planar);
        EXPECT_EQ(qxVec2f(c.x, c.y).getPlanarRegion(), c.planar);
        EXPECT_EQ(qxVec4d(c.x, c.y, c.z, -1).getPlanarRegion(), c.planar);
    }
}

TEST(qxVectorOps, TriangleNormalsAllTypes)
{
    qxVec3d n3;
    // The normal is (p3 - p2) x (p1 - p2), here (0, 1, 0) x (1, 0, 0) = (0, 0, -1). Swapping the
    // first and last points would turn it round.
    n3.triangleNormal(qxVec3d(1, 0, 0), qxVec3d(0, 0, 0), qxVec3d(0, 1, 0));
    EXPECT_TRUE(vec3Near(n3, 0, 0, -1, 1e-12));
    qxVec4d n4;
    n4.triangleNormal(qxVec4d(1, 0, 0, 7), qxVec4d(0, 0, 0, 7), qxVec4d(0, 1, 0, 7));
    EXPECT_TRUE(vec3Near(n4, 0, 0, -1, 1e-12));
    EXPECT_EQ(n4.w, 1);
    qxVec3f f;
    f.triangleNormal(qxVec3f(0, 0, 0), qxVec3f(2, 0, 0), qxVec3f(2, 0, 3));
    EXPECT_TRUE(vec3Near(f, 0, -1, 0, 1e-6)) << "unit length whatever the triangle's size";
}

TEST(qxVectorOps, BounceMirrorsOnlyApproachingVelocities)
{
    qxVec3f r;
    // The velocity's normal part is -2, and (1 + 0.5) * 2 = 3 is added along the normal, so y goes
    // from -2 to 1.
    r.bounce(qxVec3f(0, 1, 0), qxVec3f(1, -2, 0), 0.5f);
    EXPECT_TRUE(vec3Near(r, 1, 1, 0, 1e-6));
    r.bounce(qxVec3f(0, 1, 0), qxVec3f(1, 2, 0), 0.5f);
    EXPECT_TRUE(vec3Near(r, 1, 2, 0, 0));
    r.bounce(qxVec3f(0, 1, 0), qxVec3f(3, -2, 0), 0.0f);
    EXPECT_TRUE(vec3Near(r, 3, 0, 0, 1e-6)) << "restitution 0 removes the normal part";
    qxVec4d r4;
    r4.bounce(qxVec4d(0, 1, 0, 1), qxVec4d(1, -2, 0, 5), 1.0);
    EXPECT_TRUE(vec3Near(r4, 1, 2, 0, 1e-12));
    // Including w in the dot product would give -2 + 5 = 3, which would count as moving away and
    // leave the velocity unchanged.
    EXPECT_DOUBLE_EQ(r4.w, 5 + 4) << "w takes the same correction with the 3-component dot product";
}

TEST(qxVectorOps, BezierEndsAndMiddle)
{
    qxVec3f p0(0, 0, 0), p1(1, 2, 0), p2(3, 2, 1), p3(4, 0, 8), b;
    b.bezier(0, p0, p1, p2, p3);
    EXPECT_TRUE(vec3Near(b, 0, 0, 0, 0));
    b.bezier(1, p0, p1, p2, p3);
    EXPECT_TRUE(vec3Near(b, 4, 0, 8, 0));
    b.bezier(0.5f, p0, p1, p2, p3);
    // At t = 0.5 the weights are 1, 3, 3 and 1 over 8, which gives (2, 1.5, 1.375).
    EXPECT_TRUE(vec3Near(b, (0 + 3 * 1 + 3 * 3 + 4) / 8.0, (0 + 6 + 6 + 0) / 8.0, (0 + 0 + 3 + 8) / 8.0, 1e-6));
}

TEST(qxVectorOps, CrossLerpAndConstants)
{
    qxVec4f c;
    c.setCross(qxVec4f(1, 0, 0, 9), qxVec4f(0, 1, 0, -3));
    // The result's w is 1 whatever the inputs hold there.
    EXPECT_EQ(c, qxVec4f(0, 0, 1, 1));
    qxVec3f v(1, 0, 0);
    v.cross(qxVec3f(0, 1, 0));   // in place, as the graphics layer uses it
    EXPECT_EQ(v, qxVec3f::zAxis);
    qxVec2d l;
    l.lerp(2, qxVec2d(0, 1), qxVec2d(1, 3));
    EXPECT_EQ(l, qxVec2d(2, 5)) << "t is not clamped";
    EXPECT_EQ(qxVec4f::wAxis, qxVec4f(0, 0, 0, 1));
    EXPECT_EQ(qxVec3d::oneVector, qxVec3d(1, 1, 1));
    EXPECT_EQ(qxVec2f::yAxis, qxVec2f(0, 1));
    qxVec3d d(1, -2, 3);
    d.negate();
    d.scale(2);
    EXPECT_EQ(d, qxVec3d(-2, 4, -6));
    EXPECT_EQ(d.lengthSquared(), 4 + 16 + 36);
}
