/*
 * Checks the quaternion type in its float and double forms against rotation matrices, Euler angles
 * and hand-expanded products. Most tests build a rotation in two independent ways and compare the
 * results, as matrices where the sign of the quaternion must not matter and by component where it
 * must. The random pairs come from randomUnit, and quatNear does the component comparison. The
 * interpolation tests first fix the end points and the flip to the shorter path, then hold the
 * float slerp against the double one.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "kitMathTestSupport.h"
#include "qxMathTypes.h"

namespace {

// Compares component by component with an inclusive limit, so tolerance 0 asks for equality. It
// does not treat q and -q as equal although both are the same rotation, so callers must supply the
// expected sign. A NaN component fails, since its comparison is false.
template <class Q>
::testing::AssertionResult quatNear(const Q& a, double x, double y, double z, double w, double tolerance)
{
    if (std::fabs(a.x - x) <= tolerance && std::fabs(a.y - y) <= tolerance && std::fabs(a.z - z) <= tolerance &&
        std::fabs(a.w - w) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ", " << a.w << ")";
}

// Draws four components in -1 to 1 and divides them by their length, so the products and slerps
// that use the result get unit input.
qxQuaterniond randomUnit(TestRandom& random)
{
    qxQuaterniond q(random.uniform(-1, 1), random.uniform(-1, 1), random.uniform(-1, 1), random.uniform(-1, 1));
    double n = std::sqrt(q.dot(q));
    return q.set(q.x / n, q.y / n, q.z / n, q.w / n);
}

}  // namespace

TEST(qxQuaternion, FromMatrixBranches)
{
    qxQuaternionf q;
    q.setFromMatrix(qxMatrix44f::identityMatrix);
    EXPECT_TRUE(quatNear(q, 0, 0, 0, 1, 0));
    qxMatrix44f halfTurn = qxMatrix44f::identityMatrix;
    // The diagonal becomes (1, -1, -1), a half turn about x. Its 3x3 trace is -1, so w is 0 and
    // cannot be used as a divisor; the x component has to come from the diagonal.
    halfTurn.m[5] = halfTurn.m[10] = -1;
    q.setFromMatrix(halfTurn);
    EXPECT_TRUE(quatNear(q, 1, 0, 0, 0, 1e-6));
    // Every branch (trace >= 0, and the largest diagonal element 0, 1 or 2) round trips.
    const double axes[][3] = {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}};
    // The 3x3 trace is 1 + 2 cos(angle): about 2.84 for 0.4 and -0.98 for 3.0. The last case, 2.9
    // about (1, 1, 0), also has a negative trace and makes diagonal elements 0 and 1 equal, so it
    // covers the tie.
    const double angles[] = {0.4, 3.0, 3.0, 3.0, 2.9};
    for (int i = 0; i < 5; ++i) {
        qxMatrix44d r;
        r.makeRotation(angles[i], qxVec3d(axes[i][0], axes[i][1], axes[i][2]).normalize());
        qxQuaterniond qd;
        qd.setFromMatrix(r);
        qxMatrix44d back;
        qd.getMatrix(&back);
        // Matrices are compared because q and -q give the same one, so the test does not depend on
        // which sign setFromMatrix picks.
        EXPECT_TRUE(matricesNear(back, r, 1e-12)) << "case " << i;
    }
}

TEST(qxQuaternion, EulerAnglesBothWays)
{
    qxQuaternionf q;
    q.setEuler(0.3f, 0.5f, 0.7f);
    qxMatrix44f m, e;
    q.getMatrix(&m);
    e.makeEulerRotation(0.3f, 0.5f, 0.7f);
    // setEuler and makeEulerRotation must agree on axis order and on the sense of rotation; three
    // different angles make a swapped axis show up.
    EXPECT_TRUE(matricesNear(m, e, 1e-6));
    float x, y, z;
    q.getEuler(&x, &y, &z);
    EXPECT_NEAR(x, 0.3, 1e-5);
    EXPECT_NEAR(y, 0.5, 1e-5);
    EXPECT_NEAR(z, 0.7, 1e-5);
    qxQuaterniond qd;
    qd.setEuler(0.3, 0.5, 0.7);
    qxMatrix44d md, ed;
    qd.getMatrix(&md);
    ed.makeEulerRotation(0.3, 0.5, 0.7);
    EXPECT_TRUE(matricesNear(md, ed, 1e-14));
    double dx, dy, dz;
    qd.getEuler(&dx, &dy, &dz);
    EXPECT_NEAR(dx, 0.3, 1e-12);
    EXPECT_NEAR(dz, 0.7, 1e-12);
    // The sign convention: m1 = 2(xy - zw), m4 = 2(xy + zw).
    qxQuaternionf r(0.1f, 0.2f, 0.3f, 0.927362f);
    // Starts from all zeros so that element 15 still being 0 afterwards proves it was left alone;
    // an identity matrix would hide a write of 1.
    qxMatrix44f rm = qxMatrix44f::zeroMatrix;
    r.getMatrix3(&rm);
    EXPECT_NEAR(rm.m[1], 2 * (0.1 * 0.2 - 0.3 * 0.927362), 1e-6);
    EXPECT_NEAR(rm.m[4], 2 * (0.1 * 0.2 + 0.3 * 0.927362), 1e-6);
    EXPECT_EQ(rm.m[15], 0) << "getMatrix3 writes only the 3x3";
}

TEST(qxQuaternion, ProductsAndInverses)
{
    TestRandom random(5);
    for (int i = 0; i < 100; ++i) {
        qxQuaterniond a = randomUnit(random), b = randomUnit(random), p;
        p.multiply(a, b);
        double w = a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z;
        double x = a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y;
        double y = a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x;
        double z = a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w;
        EXPECT_TRUE(quatNear(p, x, y, z, w, 1e-12));
        // The destination is also the left operand here, so multiply must read all of a's
        // components before it overwrites any.
        qxQuaterniond inPlace = a;
        inPlace.multiply(inPlace, b);
        EXPECT_TRUE(quatNear(inPlace, x, y, z, w, 1e-12));
    }
    qxQuaternionf q(1, 2, 3, 4), id(0, 0, 0, 1), r, c;
    r.multiply(id, q);
    EXPECT_TRUE(quatNear(r, 1, 2, 3, 4, 1e-6));
    // A quaternion times its conjugate is (0, 0, 0, squared length), here 1 + 4 + 9 + 16 = 30. The
    // inverse checked next must therefore divide by 30 as well as conjugate.
    c.conjugate(q);
    r.multiply(q, c);
    EXPECT_TRUE(quatNear(r, 0, 0, 0, 30, 1e-5));
    qxQuaternionf inv = q;
    inv.invert(inv);
    r.multiply(q, inv);
    EXPECT_TRUE(quatNear(r, 0, 0, 0, 1, 1e-6));
    qxMatrix44d m;
    qxQuaterniond(0, 0, 0, 2).getMatrix(&m);
    EXPECT_TRUE(matricesNear(m, qxMatrix44d().makeIdentity(), 0));
    qxMatrix44f mf;
    qxQuaternionf(0, 0, 0, 2).getMatrix(&mf);
    EXPECT_TRUE(matricesNear(mf, qxMatrix44f::identityMatrix, 0)) << "no vector part: still the identity";
    qxQuaternionf(1, 0, 0, 1).getMatrix(&mf);
    EXPECT_FALSE(matricesNear(mf, qxMatrix44f().makeRotation(float(M_PI / 2), qxVec3f(1, 0, 0)), 1e-3))
        << "the float form assumes a unit quaternion";
    qxMatrix44d md;
    // Scaled to length 1 this is (0.7071, 0, 0, 0.7071), a half angle of 45 degrees and so a
    // quarter turn. The matching makeRotation call takes the angle with a minus sign.
    qxQuaterniond(1, 0, 0, 1).getMatrix(&md);
    EXPECT_TRUE(matricesNear(md, qxMatrix44d().makeRotation(-M_PI / 2, qxVec3d(1, 0, 0)), 1e-12))
        << "the double form normalises";
}

TEST(qxQuaternion, InterpolationEndsAndShortestPath)
{
    qxQuaternionf a, b, r;
    a.setEuler(0.1f, 0.2f, 0.3f);
    b.setEuler(1.5f, -0.7f, 2.0f);
    r.slerp(0, a, b);
    EXPECT_TRUE(quatNear(r, a.x, a.y, a.z, a.w, 1e-3));
    // When the dot product is negative, slerp goes towards -b, so at t = 1 the components are
    // those of -b. The expected values need the same flip.
    float sign = a.dot(b) < 0 ? -1.0f : 1.0f;
    r.slerp(1, a, b);
    EXPECT_TRUE(quatNear(r, sign * b.x, sign * b.y, sign * b.z, sign * b.w, 1e-3));
    // Close quaternions (dot 0.95) interpolate linearly.
    qxQuaternionf c, id(0, 0, 0, 1), lin;
    // z is sqrt(1 - 0.9025), about 0.312, which keeps c at unit length while its dot product with
    // the identity is exactly the w of 0.95.
    c.set(0, 0, std::sqrt(1 - 0.95f * 0.95f), 0.95f);
    r.slerp(0.3f, id, c);
    lin.lerp(0.3f, id, c);
    EXPECT_TRUE(quatNear(r, lin.x, lin.y, lin.z, lin.w, 1e-7));
    // q and -q are the same rotation: every flipping interpolation stays at q.
    qxQuaternionf q(0.5f, -0.5f, 0.5f, 0.5f), minus(-0.5f, 0.5f, -0.5f, -0.5f);
    qxQuaterniond qd(0.5, -0.5, 0.5, 0.5), minusD(-0.5, 0.5, -0.5, -0.5), rd;
    for (float t : {0.0f, 0.25f, 0.5f, 1.0f}) {
        r.slerp(t, q, minus);
        EXPECT_TRUE(quatNear(r, q.x, q.y, q.z, q.w, 2e-3)) << t;
        r.lerpShortest(t, q, minus);
        EXPECT_TRUE(quatNear(r, q.x, q.y, q.z, q.w, 1e-6)) << t;
        rd.slerp(t, qd, minusD);
        EXPECT_TRUE(quatNear(rd, qd.x, qd.y, qd.z, qd.w, 1e-12)) << t;
        rd.lerpShortest(t, qd, minusD);
        EXPECT_TRUE(quatNear(rd, qd.x, qd.y, qd.z, qd.w, 1e-12)) << t;
    }
    r.lerp(0.5f, q, minus);
    EXPECT_TRUE(quatNear(r, 0, 0, 0, 0, 1e-7)) << "plain lerp does not flip";
}

TEST(qxQuaternion, PolynomialSlerpFollowsTheExactOne)
{
    TestRandom random(9);
    int compared = 0;
    for (int i = 0; i < 500; ++i) {
        qxQuaterniond a = randomUnit(random), b = randomUnit(random);
        // Leaves out pairs whose absolute dot product is 0.92 or more. The 0.95 pair of the
        // previous test falls in this range, where the float slerp is linear and not the curve
        // compared here.
        if (1 - std::fabs(a.dot(b)) <= 0.08)
            continue;
        double t = random.uniform(0, 1);
        qxQuaterniond exact;
        exact.slerp(t, a, b);
        qxQuaternionf fa(float(a.x), float(a.y), float(a.z), float(a.w)),
            fb(float(b.x), float(b.y), float(b.z), float(b.w)), approx;
        approx.slerp(float(t), fa, fb);
        EXPECT_TRUE(quatNear(approx, exact.x, exact.y, exact.z, exact.w, 3e-3)) << "t " << t << " dot " << a.dot(b);
        ++compared;
    }
    // Guards against the skip above emptying the test: more than 300 of the 500 pairs must really
    // have been compared.
    EXPECT_GT(compared, 300);
}
