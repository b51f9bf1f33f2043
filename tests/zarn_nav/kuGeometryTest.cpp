/*
 * Checks the geometry used for culling and navigation: boxes, spheres, matrices, quaternions and
 * frustums. Box and sphere tests share one code: 0 for inside or touching, 1 for outside and,
 * against planes, 2 for straddling. Matrices are stored row by row with the translation in
 * elements 12 to 14, and points are multiplied as rows from the left. Frustums are sets of planes
 * handed to the box tests, so the plane and mask rules carry over to them.
 */
#include "core/geom/kuGeometry.h"
#include "core/geom/kuNavGeometry.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

using namespace ku::ZARN;

namespace {

// Takes minimum before maximum with x first and reorders for the constructor, which wants maximum
// before minimum and y first. The y and z defaults overlap between boxes, so that longitude alone
// decides unless a case says otherwise.
kuBoundingBoxd box(double x0, double x1, double y0 = 0, double y1 = 0.1, double z0 = 0, double z1 = 0.1)
{
    return kuBoundingBoxd(y1, y0, x1, x0, z1, z0);
}

TEST(kuBoundingBox, EmptyBoxAnswersOutsideToEveryTestAndBecomesItsFirstPoint)
{
    kuBoundingBoxd b;
    EXPECT_TRUE(b.isEmpty());
    // The inverted limits let the first extend set both corners by plain minimum and maximum, with
    // no special case for an empty box.
    EXPECT_EQ(b.min.x, DBL_MAX);
    EXPECT_EQ(b.max.x, -DBL_MAX);
    EXPECT_EQ(b.testPoint({0, 0, 0}), 1);
    EXPECT_EQ(b.testPlane(kuPlanef(1, 0, 0, 0)), 1);
    kuPolytope one;
    // This plane has any ordinary small box in front of it, so the answer 1 comes from the box
    // being empty.
    one.planes[0] = kuPlanef(1, 0, 0, 100);
    one.count = 1;
    EXPECT_EQ(b.testPolytope(one, nullptr), 1);
    EXPECT_EQ(b.testBox(box(-0.5, 0.5)), 1);

    b.extend({0.25, -0.1, 0.5});
    EXPECT_EQ(b.min, kuVec3d(0.25, -0.1, 0.5));
    EXPECT_EQ(b.max, kuVec3d(0.25, -0.1, 0.5));
    EXPECT_EQ(b.testPoint({0.25, -0.1, 0.5}), 0);

    kuBoundingBoxf f;
    EXPECT_EQ(f.min.x, FLT_MAX);
    EXPECT_EQ(f.testPointf({0, 0, 0}), 1);
    f.extend({1, 2, 3});
    EXPECT_EQ(f.testPointf({1, 2, 3}), 0);
    // The float box does not answer the double point test.
    EXPECT_EQ(f.testPoint({1, 2, 3}), 1);
}

TEST(kuBoundingBox, PlaneTestsTouchingStraddlingAndBehind)
{
    const kuBoundingBoxd b(1, 0, 1, 0, 1, 0); // unit cube
    // A corner's side is the sign of normal * corner + w. The box is in front when its lowest
    // value is at least 0 and behind when its highest is below 0. For (1, 0, 0, -1) the values run
    // from -1 to 0, so it straddles.
    const struct {
        kuPlanef plane;
        int expected;
    } cases[] = {
        {kuPlanef(1, 0, 0, 0), 0},     // touches with its min face: in front
        {kuPlanef(1, 0, 0, -0.5f), 2}, // through the interior
        {kuPlanef(1, 0, 0, -1), 2},    // touches with its max face only: straddles
        {kuPlanef(1, 0, 0, -1.5f), 1}, // wholly behind
        {kuPlanef(-1, 0, 0, 2), 0},
        {kuPlanef(0, 0, -1, -0.01f), 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(b.testPlane(c.plane), c.expected) << c.plane.x << " " << c.plane.w;
        kuBoundingBoxf f;
        f.extend({0, 0, 0});
        f.extend({1, 1, 1});
        EXPECT_EQ(f.testPlane(c.plane), c.expected);
    }
}

TEST(kuBoundingBox, PolytopeMaskNarrowsTheTestedPlanes)
{
    const kuBoundingBoxd b(1, 0, 1, 0, 1, 0);
    kuPolytope p;
    p.planes[0] = kuPlanef(1, 0, 0, -0.5f); // straddles
    p.planes[1] = kuPlanef(0, 1, 0, 5);      // in front
    p.planes[2] = kuPlanef(0, 0, 1, -3);     // behind
    p.count = 2;
    // On input the mask picks the planes to test; on output it keeps only those the box straddles.
    // Plane 1 has the box wholly in front, so 0x3 becomes 0x1 and boxes nested inside this one
    // need not test it again.
    int mask = 0x3;
    EXPECT_EQ(b.testPolytope(p, &mask), 2);
    EXPECT_EQ(mask, 0x1);
    mask = 0;
    EXPECT_EQ(b.testPolytope(p, &mask), 0); // nothing tested
    EXPECT_EQ(mask, 0);
    p.count = 3;
    EXPECT_EQ(b.testPolytope(p, nullptr), 1);
    mask = 0x3; // the plane that rejects is masked out
    EXPECT_EQ(b.testPolytope(p, &mask), 2);
    mask = 0x7;
    EXPECT_EQ(b.testPolytope(p, &mask), 1);
    // A rejected box leaves the mask at 0, even though plane 0 was straddled.
    EXPECT_EQ(mask, 0);
    kuPolytope none;
    EXPECT_EQ(b.testPolytope(none, nullptr), 0);
}

TEST(kuBoundingBox, BoxTestsAcrossTheDateLine)
{
    // Longitude is divided by 180, so the date line is at 1 and -1 and a full turn is 2. Shifting
    // 0.9..1.1 by -2 gives -1.1..-0.9, which meets -1.0..-0.8 but misses -0.8..-0.7.
    const struct {
        kuBoundingBoxd a, b;
        int expected;
    } cases[] = {
        {box(0.9, 1.1), box(-1.0, -0.8), 0},  // A's shifted copy meets B
        {box(-1.0, -0.8), box(0.9, 1.1), 0},  // and the other way round
        {box(0.9, 1.1), box(-0.8, -0.7), 1},
        {box(0.5, 1.5), box(-1, 1), 0},       // whole-longitude box: only y and z count
        {box(0.5, 1.5), box(-1, 1, 0.5, 0.6), 1},
        {box(0.1, 0.2), box(0.15, 0.3), 0},
        {box(0.1, 0.2), box(0.25, 0.3), 1},
        {box(0.1, 0.2), kuBoundingBoxd(), 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.a.testBox(c.b), c.expected) << c.a.min.x << ".." << c.a.max.x << " vs " << c.b.min.x;
}

TEST(kuBoundingSphere, RadiusSignsAndBoxes)
{
    // A negative radius stands for an unbounded sphere that accepts even far points, while a
    // radius of 0 rejects its own centre.
    kuBoundingSphered s({0, 0, 0}, -1);
    EXPECT_EQ(s.testPoint({1e9, 0, 0}), 0);
    s.radius = 0;
    EXPECT_EQ(s.testPoint({0, 0, 0}), 1);
    s.radius = 1;
    // The surface belongs to the sphere: distance 1 is inside, 1.0001 is not.
    EXPECT_EQ(s.testPoint({1, 0, 0}), 0);
    EXPECT_EQ(s.testPoint({1.0001, 0, 0}), 1);
    EXPECT_EQ(s.testBox(kuBoundingBoxd(0.5, -0.5, 3, 1, 0.5, -0.5)), 0); // nearest face at distance 1
    EXPECT_EQ(s.testBox(kuBoundingBoxd(0.5, -0.5, 3, 1.01, 0.5, -0.5)), 1);
    s.setEmpty();
    EXPECT_EQ(s.radius, 0);
}

TEST(kuMat4d, MultiplyIntoItsOwnOperandAndInvert)
{
    kuMat4d a, b, fresh;
    a.setRotation(0, 0.6, 0.8, 0.7);
    a.m[12] = 3;
    a.m[13] = -2;
    b.setRotation(1, 0, 0, -0.3);
    b.m[14] = 5;
    fresh.multiply(a, b);
    kuMat4d alias = a;
    // The product must not overwrite elements of an operand it has yet to read. The result in a
    // separate matrix is the reference, and both operand positions are tried.
    alias.multiply(alias, b);
    for (int i = 0; i < 16; ++i)
        EXPECT_DOUBLE_EQ(alias.m[i], fresh.m[i]);
    alias = b;
    alias.multiply(a, alias);
    for (int i = 0; i < 16; ++i)
        EXPECT_DOUBLE_EQ(alias.m[i], fresh.m[i]);

    kuMat4d inv, id;
    ASSERT_TRUE(inv.invert(fresh));
    id.multiply(fresh, inv);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(id.m[i], (i % 5 == 0) ? 1 : 0, 1e-12);

    kuMat4d singular;
    singular.m[10] = 0; // z axis collapsed
    EXPECT_FALSE(inv.invert(singular));
    kuMat4d zero;
    for (double& v : zero.m)
        v = 0;
    EXPECT_FALSE(inv.invert(zero));
}

TEST(kuQuatd, MatrixRoundTripsThroughEveryBranch)
{
    // Angles near 3 radians bring the trace close to -1, where w is almost 0 and the x, y or z
    // component has to carry the conversion. The smaller angles have a positive trace, and the
    // last row is the identity.
    const double axes[][4] = {{0, 1, 0, 0.5}, {1, 0, 0, 3.0}, {0, 1, 0, 3.1}, {0, 0, 1, 3.0},
                              {0.48, 0.6, 0.64, 2.0}, {0, 0, 1, 0}};
    for (const auto& a : axes) {
        kuMat4d m;
        m.setRotation(a[0], a[1], a[2], a[3]);
        kuQuatd q;
        q.fromMatrix(m);
        kuMat4d back;
        back.setFromQuat(q);
        for (int i = 0; i < 16; ++i)
            EXPECT_NEAR(back.m[i], m.m[i], 1e-12) << "angle " << a[3];
        EXPECT_NEAR(kuQuatd::dot(q, q), 1, 1e-12);
    }
}

TEST(kuQuatd, HalfTurnsBuiltFromProductsKeepTheirRotation)
{
    // Rotations of trace -1 (half turns) as products carry rounding noise in
    // their trace; the quaternion must still be the rotation, never zero.
    const double tilts[] = {0.25, 0.785398163397448, 1.2};
    for (double tilt : tilts) {
        kuMat4d m, r;
        // The full turn changes nothing but rounding, which is the noise wanted here. The half
        // turn followed by a tilt about axis 0 is again a half turn, so w is close to 0 for each
        // tilt.
        makeAxisRotation(m, 1, 2 * 3.14159265358979323846);
        makeAxisRotation(r, 2, 3.14159265358979323846);
        m.multiply(m, r);
        makeAxisRotation(r, 0, -tilt);
        m.multiply(m, r);
        kuQuatd q;
        q.fromMatrix(m);
        EXPECT_NEAR(kuQuatd::dot(q, q), 1, 1e-12) << tilt;
        kuMat4d back;
        back.setFromQuat(q);
        for (int i = 0; i < 16; ++i)
            EXPECT_NEAR(back.m[i], m.m[i], 1e-12) << "tilt " << tilt;
    }
}

TEST(kuFrustum, BuiltFromAnInverseProjectionAndRefusedAtWZero)
{
    // Inverse of a simple symmetric perspective (n = 1, f = 10, 90 degrees).
    const double n = 1, f = 10;
    kuMat4d proj;
    proj.set(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -(f + n) / (f - n), -1, 0, 0, -2 * f * n / (f - n), 0);
    kuMat4d inv;
    ASSERT_TRUE(inv.invert(proj));
    kuFrustum fr;
    ASSERT_TRUE(fr.setFromMatrix(inv));
    EXPECT_EQ(fr.count, 6);
    // The view looks along negative z and sees -1 to -10. This box spans -5 to -4, the second lies
    // behind the eye, and the third, from -2 to -0.5, crosses the near plane.
    const kuBoundingBoxd inside(0.1, -0.1, 0.1, -0.1, -4, -5);
    const kuBoundingBoxd behind(0.1, -0.1, 0.1, -0.1, 5, 4);
    const kuBoundingBoxd across(0.1, -0.1, 0.1, -0.1, -0.5, -2);
    EXPECT_EQ(inside.testPolytope(fr, nullptr), 0);
    EXPECT_EQ(behind.testPolytope(fr, nullptr), 1);
    EXPECT_EQ(across.testPolytope(fr, nullptr), 2);
    kuFrustum ff;
    EXPECT_TRUE(ff.setFromMatrixf(kuMat4f(inv)));
    EXPECT_EQ(inside.testPolytope(ff, nullptr), 0);

    kuMat4d bad; // maps every corner to w = 0
    for (double& v : bad.m)
        v = 0;
    bad.m[0] = 1;
    EXPECT_FALSE(fr.setFromMatrix(bad));
    EXPECT_EQ(fr.count, 0);
    // A refused frustum has no planes and therefore culls nothing, so the return value is the only
    // sign of failure.
    EXPECT_EQ(behind.testPolytope(fr, nullptr), 0); // no planes contain everything
}

TEST(kuTransforms, RowAndColumnConventions)
{
    kuMat4f m;
    for (int i = 0; i < 16; ++i)
        m.m[i] = static_cast<float>(i + 1);
    const float v[4] = {1, 0, 0, 0};
    float r[4], c[4];
    transformRow(v, m, r);
    transformColumn(v, m, c);
    // With elements numbered from 1, row 0 is 1, 2, 3, 4 and column 0 is 1, 5, 9, 13. The unit
    // vector picks out one or the other, which shows the side it is multiplied from.
    EXPECT_EQ(r[1], 2); // row 0
    EXPECT_EQ(c[1], 5); // column 0
    kuVec3d p(1, 2, 3);
    kuMat4d t;
    t.setTranslation(10, 20, 30);
    p.transformPoint(t);
    EXPECT_EQ(p, kuVec3d(11, 22, 33));
    kuMat3d m3;
    // Only this off-diagonal element is changed from the default, so a mix-up of rows and columns
    // would read 0 instead of 2.
    m3.m[1] = 2; // row 0, column 1
    EXPECT_EQ(transformRow(kuVec3d(1, 0, 0), m3).y, 2);
    EXPECT_EQ(transformColumn(kuVec3d(0, 1, 0), m3).x, 2);
    EXPECT_EQ(getRow(m3, 0).y, 2);
    EXPECT_EQ(getColumn(m3, 1).x, 2);
}

} // namespace
