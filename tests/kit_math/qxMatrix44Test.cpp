/*
 * Tests 4x4 matrix arithmetic in float and double: products, inverses, point transforms, builders,
 * projections and decomposition. Tests written against the typed fixture run once for each
 * precision, drawing their inputs and rounding tolerance from it, while behaviour specific to one
 * precision has its own plain tests. Most checks compute a result by two routes, such as a
 * shortcut and an explicit multiply, and compare the matrices. Elements are indexed row * 4 +
 * column with the translation in 12 to 14, and points are row vectors, so the left factor of a
 * product acts first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "kitMathTestSupport.h"
#include "qxMathTypes.h"
#include "qxVolume.h"

namespace {

// Supplies the scalar and vector types of the matrix under test, plus sample inputs, so one test
// body serves both precisions.
template <class M>
struct MatrixCase : ::testing::Test {
    typedef M Matrix;
    typedef typename M::Scalar T;
    typedef typename M::Vec3 Vec3;
    typedef typename M::Vec4 Vec4;
    // Float rounding of a few operations on values of order 1.
    static constexpr double kEps = sizeof(T) == 4 ? 2e-5 : 1e-12;

    // Takes the values in storage order, row by row. The list must hold 16 of them: fewer leaves
    // the tail unset, more writes past the array.
    static M filled(std::initializer_list<T> values)
    {
        M m;
        int k = 0;
        for (T v : values)
            m.m[k++] = v;
        return m;
    }
    // A rigid transform, so every specialised inverse applies to it. The three angles differ,
    // which exposes swapped axes or signs.
    static M rotationTranslation()
    {
        M m;
        m.makeEulerRotation(T(0.3), T(-1.1), T(2.0));
        m.setTranslation(Vec3(4, -5, 6));
        return m;
    }
    // Invertible, with determinant 89, but neither affine nor symmetric: the last column is (3, 0,
    // 1, 5). Code that assumes an affine matrix gives wrong results on it.
    static M general()
    {
        return filled({2, 1, 0, 3, -1, 4, 2, 0, 0.5, 0, 3, 1, 1, 2, -1, 5});
    }
};

typedef ::testing::Types<qxMatrix44f, qxMatrix44d> MatrixTypes;
TYPED_TEST_SUITE(MatrixCase, MatrixTypes);

}  // namespace

TYPED_TEST(MatrixCase, ProductIsSafeInPlace)
{
    typedef typename TestFixture::Matrix M;
    M a = TestFixture::general(), b = TestFixture::rotationTranslation(), fresh, r;
    fresh.multiply(a, b);
    // The receiver is in turn the left operand, the right operand and both. An implementation that
    // stored elements while still reading its inputs would differ from the product made in a
    // separate matrix.
    r = a;
    r.multiply(r, b);
    EXPECT_TRUE(matricesNear(r, fresh, 0));
    r = b;
    r.multiply(a, r);
    EXPECT_TRUE(matricesNear(r, fresh, 0));
    M square, aliased = a;
    square.multiply(a, a);
    aliased.multiply(aliased, aliased);
    EXPECT_TRUE(matricesNear(aliased, square, 0));
    // preMultiply(a) puts a on the left, so it must equal a * b and not b * a.
    M pre = b;
    pre.preMultiply(a);
    EXPECT_TRUE(matricesNear(pre, fresh, 0));
    // Row vectors: the product applies a first.
    typename TestFixture::Vec3 p(1, 2, 3), viaA, viaBoth, direct;
    viaA.transformPoint(p, a);
    viaBoth.transformPoint(viaA, b);
    // Both factors are affine here, so w stays 1 and transforming in two steps can be compared
    // with the single combined matrix.
    M affineA = TestFixture::rotationTranslation(), both;
    both.multiply(affineA, b);
    viaA.transformPoint(p, affineA);
    viaBoth.transformPoint(viaA, b);
    direct.transformPoint(p, both);
    EXPECT_TRUE(vec3Near(direct, viaBoth.x, viaBoth.y, viaBoth.z, 1e3 * TestFixture::kEps));
}

// Uses the general inverse as the reference for the faster variants, each on input that meets its
// precondition: affine, rigid, or rotation with one common scale.
TYPED_TEST(MatrixCase, InversesAgreeOnRigidTransforms)
{
    typedef typename TestFixture::Matrix M;
    M m = TestFixture::rotationTranslation(), general, affine, rigid, scaled, identity;
    ASSERT_EQ(general.invert(m), kSuccess);
    ASSERT_EQ(affine.invertAffine(m), kSuccess);
    ASSERT_EQ(rigid.invertRigid(m), kSuccess);
    EXPECT_TRUE(matricesNear(affine, general, TestFixture::kEps * 10));
    EXPECT_TRUE(matricesNear(rigid, general, TestFixture::kEps * 10));
    // Checks the reference itself, since agreement alone would not show that any of the inverses
    // is right.
    identity.multiply(m, general);
    M one;
    one.makeIdentity();
    EXPECT_TRUE(matricesNear(identity, one, TestFixture::kEps * 10));
    // A uniform scale of 2 on top of the rotation.
    M s;
    // The scale is the left factor, so it acts before the rotation and leaves the translation row
    // unscaled.
    s.makeUniformScale(2);
    M sm;
    sm.multiply(s, m);
    ASSERT_EQ(scaled.invertUniformScale(sm), kSuccess);
    ASSERT_EQ(general.invert(sm), kSuccess);
    EXPECT_TRUE(matricesNear(scaled, general, TestFixture::kEps * 10));
    M affineInPlace = m;
    ASSERT_EQ(affineInPlace.invertAffine(affineInPlace), kSuccess);
    EXPECT_TRUE(matricesNear(affineInPlace, affine, 0)) << "the affine inverse is safe in place too";
    // In place is allowed for the general inverse.
    M inPlace = TestFixture::general(), copy;
    ASSERT_EQ(copy.invert(inPlace), kSuccess);
    ASSERT_EQ(inPlace.invert(inPlace), kSuccess);
    EXPECT_TRUE(matricesNear(inPlace, copy, 0));
    // The adjugate equals the inverse times the determinant. With a determinant of 89 the rounding
    // error grows by about that factor, hence the wider tolerance.
    M adj;
    M::adjugate(TestFixture::general(), &adj);
    M scaledInverse = copy;
    for (auto& e : scaledInverse.m)
        e *= M::determinant(TestFixture::general());
    EXPECT_TRUE(matricesNear(adj, scaledInverse, TestFixture::kEps * 100));
}

// A caller may keep using its old matrix after a failed inversion, so every failure must be
// reported before anything is written to the receiver.
TYPED_TEST(MatrixCase, SingularMatricesFailAndLeaveTheReceiver)
{
    typedef typename TestFixture::Matrix M;
    typedef typename TestFixture::T T;
    // NaN makes every ordered comparison false, so a determinant check that only asks whether the
    // value is too small would let it through.
    const T nan = std::numeric_limits<T>::quiet_NaN();
    M zeroRow = TestFixture::general();
    zeroRow.m[4] = zeroRow.m[5] = zeroRow.m[6] = zeroRow.m[7] = 0;
    M duplicateRow = TestFixture::general();
    // Row 2 becomes a copy of row 0, which makes the determinant zero without any zero row.
    std::memcpy(&duplicateRow.m[8], &duplicateRow.m[0], 4 * sizeof(T));
    M withNan = TestFixture::general();
    withNan.m[6] = nan;
    M withInf = TestFixture::general();
    withInf.m[9] = std::numeric_limits<T>::infinity();
    const M cases[] = {M::zeroMatrix, zeroRow, duplicateRow, withNan, withInf};
    for (const M& c : cases) {
        M receiver = TestFixture::rotationTranslation(), before = receiver;
        EXPECT_EQ(receiver.invert(c), kFailure);
        EXPECT_TRUE(matricesNear(receiver, before, 0)) << "the receiver is untouched";
    }
    // Element 7 is already 0 in this affine matrix, so clearing the other three makes the whole
    // second row zero.
    M affineZero = TestFixture::rotationTranslation();
    affineZero.m[4] = affineZero.m[5] = affineZero.m[6] = 0;
    M receiver = TestFixture::general(), before = receiver;
    EXPECT_EQ(receiver.invertAffine(affineZero), kFailure) << "falls back to the general inverse";
    EXPECT_TRUE(matricesNear(receiver, before, 0));
    // The x axis has length zero, so there is no scale to divide by.
    M flat;
    flat.makeScale(typename TestFixture::Vec3(0, 1, 1));
    EXPECT_EQ(receiver.invertUniformScale(flat), kFailure);
}

// The two determinants, 1e-39 and 2e-38, lie on either side of the smallest normal float, about
// 1.18e-38. The accepted one inverts to 1 / 2e-38 = 5e37, still within float range.
TEST(qxMatrix44f, InversionThresholdIsTheSmallestNormalFloat)
{
    qxMatrix44f tiny, small, receiver;
    tiny.makeIdentity();
    tiny.m[0] = 1e-39f;
    small.makeIdentity();
    small.m[0] = 2e-38f;
    receiver.makeIdentity();
    EXPECT_EQ(receiver.invert(tiny), kFailure);
    EXPECT_EQ(receiver.m[0], 1);
    EXPECT_EQ(receiver.invert(small), kSuccess);
    EXPECT_FLOAT_EQ(receiver.m[0], 5e37f);
}

// The double version stops at a far larger determinant than the float version. A uniform scale
// enters cubed, so even a harmless-looking scale of 0.005 is refused.
TEST(qxMatrix44d, InversionRefusesSmallDeterminants)
{
    qxMatrix44d s, receiver;
    receiver.makeIdentity();
    s.makeUniformScale(0.005);   // determinant 1.25e-7
    EXPECT_EQ(receiver.invert(s), kFailure);
    EXPECT_EQ(receiver.m[0], 1);
    s.makeUniformScale(0.01);    // determinant 1e-6
    EXPECT_EQ(receiver.invert(s), kSuccess);
    EXPECT_DOUBLE_EQ(receiver.m[0], 100);
    // Self-assignment must return the receiver and leave its elements intact.
    EXPECT_EQ(&receiver.assign(receiver), &receiver);
    EXPECT_DOUBLE_EQ(receiver.m[0], 100);
}

// Brackets the largest element difference that still counts as alike: 4e-7 passes in both
// precisions, while 5e-7 fails for float and 6e-7 for double.
TEST(qxMatrix44Alike, ToleranceOfEachPrecision)
{
    qxMatrix44f a = qxMatrix44f::zeroMatrix, b = a;
    EXPECT_TRUE(a.isAlike(a));
    b.m[7] = 4e-7f;
    EXPECT_TRUE(a.isAlike(b));
    b.m[7] = 5e-7f;
    EXPECT_FALSE(a.isAlike(b));
    // A difference with NaN compares false against any tolerance, so the comparison has to be
    // phrased to reject it.
    b.m[7] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(a.isAlike(b));
    qxMatrix44d c = qxMatrix44d::zeroMatrix, d = c;
    d.m[3] = 4e-7;
    EXPECT_TRUE(c.isAlike(d));
    d.m[3] = 6e-7;
    EXPECT_FALSE(c.isAlike(d));
    EXPECT_EQ(qxMatrix44f::zeroMatrix.maxAbsElement(), 0);
    qxMatrix44f e = qxMatrix44f::identityMatrix;
    e.m[9] = -3;
    EXPECT_EQ(e.maxAbsElement(), 3);
}

// Covers both paths of the point transform: an affine matrix gives w = 1 and plain addition of the
// translation, while other matrices need a divide that is protected against a w near zero.
TYPED_TEST(MatrixCase, PointTransformDividesOnlyWhenWIsNotOne)
{
    typedef typename TestFixture::Matrix M;
    typedef typename TestFixture::T T;
    typedef typename TestFixture::Vec3 V;
    const T floor = qxMathPrecision<T>::kTolerance;
    M affine = TestFixture::rotationTranslation(), projection;
    V p(1, 2, 3), out, expected;
    out.transformPoint(p, affine);
    // A vector takes only the 3x3 part, so adding (4, -5, 6) to it must give the transformed
    // point.
    expected.transformVector(p, affine);
    EXPECT_TRUE(vec3Near(out, expected.x + 4, expected.y - 5, expected.z + 6, TestFixture::kEps * 10));
    // Column 3 chosen so that w of (1, 2, 3, 1) is 0, then -1e-9: both divide by +floor.
    projection.makeIdentity();
    projection.m[3] = 0, projection.m[7] = 0, projection.m[11] = 0, projection.m[15] = 0;
    out.transformPoint(p, projection);
    // The results are very large, so the allowed error is scaled with the largest of them.
    EXPECT_TRUE(vec3Near(out, 1 / floor, 2 / floor, 3 / floor, 3 / floor * 1e-6));
    projection.m[15] = T(-1e-9);
    out.transformPoint(p, projection);
    EXPECT_GT(out.x, 0) << "the sign of a tiny w is not kept";
    // In place, and the array forms.
    V q = p;
    // The source is also the destination, so x must not be overwritten before y and z have been
    // computed from it.
    q.transformPoint(q, affine);
    EXPECT_TRUE(vec3Near(q, expected.x + 4, expected.y - 5, expected.z + 6, TestFixture::kEps * 10));
    V src[3] = {V(1, 0, 0), V(0, 1, 0), p}, dst[3] = {V(9, 9, 9), V(9, 9, 9), V(9, 9, 9)};
    affine.transformPoints(src, dst, 0);
    EXPECT_EQ(dst[0], V(9, 9, 9)) << "count 0 does nothing";
    affine.transformPoints(src, dst, 3);
    EXPECT_TRUE(vec3Near(dst[2], expected.x + 4, expected.y - 5, expected.z + 6, TestFixture::kEps * 10));
    // transformVector passes w through unchanged, here 7, whereas transform with w = 1 picks up
    // the translation.
    typename TestFixture::Vec4 v4(1, 2, 3, 7), w4;
    w4.transformVector(v4, affine);
    EXPECT_EQ(w4.w, 7);
    w4.transform(typename TestFixture::Vec4(1, 2, 3, 1), affine);
    EXPECT_NEAR(w4.x, expected.x + 4, TestFixture::kEps * 10);
}

TYPED_TEST(MatrixCase, TransposesTranslationsAndScales)
{
    typedef typename TestFixture::Matrix M;
    typedef typename TestFixture::Vec3 V;
    M g = TestFixture::general(), t, self = g;
    t.transposeFrom(g);
    EXPECT_EQ(t.m[1], g.m[4]);
    EXPECT_EQ(t.m[14], g.m[11]);
    // With source and receiver the same, the result is not the transpose; transpose() below is the
    // call that works in place.
    self.transposeFrom(self);
    EXPECT_FALSE(matricesNear(self, t, 0)) << "transposeFrom must not be given its receiver";
    self = g;
    self.transpose();
    EXPECT_TRUE(matricesNear(self, t, 0));
    M pre, made;
    pre.makeIdentity();
    pre.preTranslate(V(1, 2, 3));
    made.makeTranslation(V(1, 2, 3));
    EXPECT_TRUE(matricesNear(pre, made, 0));
    // Scaling after a translation scales the offset too, so (1, 2, 3) becomes (2, 6, 12). Scaling
    // before it changes only the 3x3 part.
    M post = made, preS = made;
    post.postScale(V(2, 3, 4));
    preS.preScale(V(2, 3, 4));
    EXPECT_EQ(post.m[12], 2);
    EXPECT_EQ(post.m[14], 12) << "postScale scales the translation row";
    EXPECT_EQ(preS.m[12], 1) << "preScale does not";
    EXPECT_EQ(preS.m[10], 4);
    // Starts from a matrix with a non-trivial last column, because translating on the right adds
    // multiples of that column to the first three.
    M pt = TestFixture::general(), expected, tr;
    tr.makeTranslation(V(1, -1, 2));
    expected.multiply(pt, tr);
    pt.postTranslate(V(1, -1, 2));
    EXPECT_TRUE(matricesNear(pt, expected, TestFixture::kEps));
    M ss;
    // Each shear is multiplied by the scale of its row: 3 * 0.5 = 1.5 in element 4, 4 * 0.25 = 1
    // in element 8 and 4 * -1 = -4 in element 9.
    ss.makeScaleShear(V(2, 3, 4), V(0.5, 0.25, -1));
    EXPECT_EQ(ss.m[4], 1.5);
    EXPECT_EQ(ss.m[8], 1);
    EXPECT_EQ(ss.m[9], -4);
    M col;
    col.makeIdentity();
    // Column 3 occupies elements 3, 7, 11 and 15, so 6 goes to element 7 and 8 to element 15.
    col.setColumn(3, typename TestFixture::Vec4(5, 6, 7, 8));
    EXPECT_EQ(col.m[7], 6);
    EXPECT_EQ(col.m[15], 8);
}

TYPED_TEST(MatrixCase, RotationBuilders)
{
    typedef typename TestFixture::Matrix M;
    typedef typename TestFixture::T T;
    typedef typename TestFixture::Vec3 V;
    M r;
    r.makeRotation(T(4e-7), V(0, 0, 1));
    EXPECT_EQ(r.m[1], 0) << "below the tolerance the 3x3 is the identity";
    r.makeRotation(T(6e-7), V(0, 0, 1));
    EXPECT_NE(r.m[1], 0);
    // With an axis of length 2 and a quarter turn, the diagonal term is 2 * 2 * (1 - 0) + 0 = 4
    // and the sine term is 2 * 1 = 2. Callers who want a pure rotation must pass a unit axis.
    r.makeRotation(T(M_PI / 2), V(0, 0, 2));
    EXPECT_NEAR(r.m[10], 4, TestFixture::kEps);
    EXPECT_NEAR(r.m[1], 2, TestFixture::kEps) << "the axis is not normalised";
    V y(0, 1, 0), out;
    r.makeRotation(T(M_PI / 2), V(1, 0, 0));
    out.transformVector(y, r);
    EXPECT_TRUE(vec3Near(out, 0, 0, 1, TestFixture::kEps))
        << "a positive angle turns y towards z about x";
    // Euler order: x first, then y, then z.
    const T ax = T(0.3), ay = T(0.5), az = T(0.7);
    // Row vectors apply the leftmost factor first, so x, then y, then z is written rx * ry * rz.
    M e, rx, ry, rz, xy, xyz;
    e.makeEulerRotation(ax, ay, az);
    rx.makeRotation(ax, V(1, 0, 0));
    ry.makeRotation(ay, V(0, 1, 0));
    rz.makeRotation(az, V(0, 0, 1));
    xy.multiply(rx, ry);
    xyz.multiply(xy, rz);
    EXPECT_TRUE(matricesNear(e, xyz, TestFixture::kEps));
    T gx, gy, gz;
    e.getEulerRotation(&gx, &gy, &gz);
    EXPECT_NEAR(gx, ax, TestFixture::kEps);
    EXPECT_NEAR(gy, ay, TestFixture::kEps);
    EXPECT_NEAR(gz, az, TestFixture::kEps);
    // preRotate must equal the rotation on the left and postRotate the rotation on the right; the
    // two differ because e already turns about other axes.
    M pre = e, post = e, expectedPre, expectedPost;
    pre.preRotate(T(0.4), V(0, 1, 0));
    post.postRotate(T(0.4), V(0, 1, 0));
    ry.makeRotation(T(0.4), V(0, 1, 0));
    expectedPre.multiply(ry, e);
    expectedPost.multiply(e, ry);
    EXPECT_TRUE(matricesNear(pre, expectedPre, TestFixture::kEps));
    EXPECT_TRUE(matricesNear(post, expectedPost, TestFixture::kEps));
}

TEST(qxMatrix44f, RotationFromTo)
{
    qxMatrix44f r;
    r.makeRotationFromTo(qxVec3f(0, 1, 0), qxVec3f(0, 1, 0));
    EXPECT_TRUE(matricesNear(r, qxMatrix44f::identityMatrix, 0));
    // Opposite vectors have a zero cross product and so give no rotation axis. Only the image of
    // the input vector is checked, since any perpendicular axis is a valid choice.
    r.makeRotationFromTo(qxVec3f(1, 0, 0), qxVec3f(-1, 0, 0));
    qxVec3f out;
    out.transformVector(qxVec3f(1, 0, 0), r);
    EXPECT_TRUE(vec3Near(out, -1, 0, 0, 1e-6)) << "opposite vectors: a half turn";
    TestRandom random(11);
    for (int i = 0; i < 50; ++i) {
        qxVec3f from(float(random.uniform(-1, 1)), float(random.uniform(-1, 1)), float(random.uniform(-1, 1)));
        qxVec3f to(float(random.uniform(-1, 1)), float(random.uniform(-1, 1)), float(random.uniform(-1, 1)));
        // The result is compared with to itself, so both vectors need unit length: a rotation
        // cannot change the length of from.
        from.normalize();
        to.normalize();
        r.makeRotationFromTo(from, to);
        out.transformVector(from, r);
        EXPECT_TRUE(vec3Near(out, to.x, to.y, to.z, 1e-4));
    }
}

TYPED_TEST(MatrixCase, ProjectionsAndViews)
{
    typedef typename TestFixture::Matrix M;
    typedef typename TestFixture::T T;
    typedef typename TestFixture::Vec3 V;
    // The second frustum is off-centre in x and y, so left and right, or bottom and top, cannot be
    // recovered merely by negating one another.
    const T frusta[][6] = {{-2, 2, -1, 1, 1, 100}, {-1, 3, -0.5, 2, 0.5, 40}};
    for (const auto& f : frusta) {
        M m;
        m.makeFrustum(f[0], f[1], f[2], f[3], f[4], f[5]);
        T g[6] = {};
        m.getFrustum(&g[0], &g[1], &g[2], &g[3], &g[4], &g[5]);
        // The limit is relative, because the far distance is much larger than the others, plus a
        // small absolute part for values near zero.
        for (int i = 0; i < 6; ++i)
            EXPECT_NEAR(g[i], f[i], std::fabs(f[i]) * 1e-4 + 1e-5) << "parameter " << i;
    }
    M ortho, notFrustum;
    ortho.makeOrthographic(-1, 1, -1, 1, 1, 10);
    notFrustum.makeIdentity();
    notFrustum.m[10] = 1;
    T untouched[6] = {7, 7, 7, 7, 7, 7};
    notFrustum.getFrustum(&untouched[0], &untouched[1], &untouched[2], &untouched[3], &untouched[4], &untouched[5]);
    EXPECT_EQ(untouched[4], 7) << "not a frustum matrix: nothing written";
    // The depth offset is -(far + near) / (far - near), here -(10 + 1) / (10 - 1).
    EXPECT_NEAR(ortho.m[14], -11.0 / 9, 1e-6);
    M persp, frustum;
    const T fovY = T(0.8), aspect = T(1.5), n = 1, far = 50;
    persp.makePerspective(-1, fovY, aspect, n, far);
    // Given -1 as first argument, the horizontal extent has to follow from the vertical angle and
    // the aspect: tan(fovX / 2) = 1.5 * tan(0.4), about 0.634.
    T fovX = 2 * std::atan(aspect * std::tan(fovY / 2));
    frustum.makeFrustum(-n * std::tan(fovX / 2), n * std::tan(fovX / 2), -n * std::tan(fovY / 2),
                        n * std::tan(fovY / 2), n, far);
    EXPECT_TRUE(matricesNear(persp, frustum, TestFixture::kEps));
    M look;
    // The camera already looks down the negative z axis with y up, so no rotation remains and the
    // view only moves the eye to the origin.
    look.makeLookAt(V(0, 0, 5), V(0, 0, 0), V(0, 1, 0));
    M expected;
    expected.makeTranslation(V(0, 0, -5));
    EXPECT_TRUE(matricesNear(look, expected, TestFixture::kEps));
    M degenerate;
    degenerate.makeLookAt(V(1, 2, 3), V(1, 2, 3), V(0, 1, 0));
    EXPECT_EQ(degenerate.m[2], 0) << "eye at the centre: the forward vector stays zero, no failure";
    EXPECT_EQ(degenerate.m[10], 0);
    M along;
    // The same view given by a direction instead of a target, so both builders must agree.
    along.makeLookAlong(V(0, 0, 5), V(0, 0, -1), V(0, 1, 0));
    EXPECT_TRUE(matricesNear(along, expected, TestFixture::kEps));
}

TEST(qxMatrix44Planes, PlanarProjections)
{
    qxPlane* plane = qxPlane::instantiateFromPool(nullptr);
    ASSERT_NE(plane, nullptr);
    plane->set(qxVec3f(0, 1, 0), 2.0f);
    qxMatrix44f parallel;
    // Projecting straight down onto the plane y = 2 changes only the height: (3, 7, 1) becomes (3,
    // 2, 1).
    parallel.makePlaneParallelProjection(*plane, qxVec3f(0, -1, 0));
    qxVec3f out;
    out.transformPoint(qxVec3f(3, 7, 1), parallel);
    EXPECT_TRUE(vec3Near(out, 3, 2, 1, 1e-5));
    qxMatrix44d parallelD;
    parallelD.makePlaneParallelProjection(*plane, qxVec3d(0, -1, 0));
    qxVec3d outD;
    outD.transformPoint(qxVec3d(3, 7, 1), parallelD);
    EXPECT_TRUE(vec3Near(outD, 3, 2, 1, 1e-9));
    qxMatrix44f point;
    point.makePlaneProjection(*plane, qxVec3f(0, 10, 0));
    out.transformPoint(qxVec3f(4, 2, -3), point);
    EXPECT_TRUE(vec3Near(out, 4, 2, -3, 1e-4)) << "a point on the plane maps to itself";
    // From the light at height 10 the ray moves 1 in x while dropping 4 to the point. Reaching the
    // plane at height 2 takes a drop of 8, so it lands at x = 2.
    out.transformPoint(qxVec3f(1, 6, 0), point);
    EXPECT_TRUE(vec3Near(out, 2, 2, 0, 1e-4)) << "along the ray from the light";
    plane->unref();
}

TYPED_TEST(MatrixCase, DecompositionRoundTrips)
{
    typedef typename TestFixture::Matrix M;
    typedef typename TestFixture::T T;
    typedef typename M::Decomposition D;
    // Each record holds translation, rotation angles in radians, scale and shear, three numbers
    // each. The y angles stay within a quarter turn and the others within a half turn, so the
    // recovered angles can match the originals instead of an equivalent set.
    const D records[] = {
        {{1, 2, 3, T(0.1), T(0.2), T(0.3), 2, 3, 4, 0, 0, 0}},
        {{-4, 0, 9, T(-2.5), T(1.2), T(3.0), T(0.5), 1, 7, T(0.3), T(-0.2), T(0.1)}},
        {{0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0}},
    };
    for (const D& r : records) {
        M m;
        m.compose(r);
        D back;
        ASSERT_EQ(M::decompose(m, &back), kSuccess);
        for (int i = 0; i < 12; ++i)
            EXPECT_NEAR(back[i], r[i], TestFixture::kEps * 10) << "entry " << i;
        // Only entries 3 to 5 are angles and need converting; the translation, scale and shear
        // entries are the same in both forms.
        D degrees = r;
        for (int i = 3; i < 6; ++i)
            degrees[i] = T(r[i] * 180 / M_PI);
        M md;
        md.composeDegrees(degrees);
        EXPECT_TRUE(matricesNear(md, m, TestFixture::kEps * 10));
        // S x R equals the upper 3x3.
        M rot, ss, product;
        m.extractRotation(&rot, true);
        m.extractScaleShear(&ss, true);
        product.multiply(ss, rot);
        // The last row is left out because m also carries the translation, which neither factor
        // contains.
        for (int row = 0; row < 3; ++row)
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(product.m[row * 4 + c], m.m[row * 4 + c], TestFixture::kEps * 10);
        M tr;
        m.extractTranslation(&tr, true);
        EXPECT_EQ(tr.m[12], m.m[12]);
        EXPECT_EQ(tr.m[0], 1);
    }
    // A negative scale: all three scales come back negated, the matrix is the same.
    M mirrored;
    mirrored.compose(records[0]);
    // Negating the first row flips the handedness, which no rotation can express, so the sign has
    // to go into the scales.
    for (int c = 0; c < 3; ++c)
        mirrored.m[c] = -mirrored.m[c];
    D back;
    ASSERT_EQ(M::decompose(mirrored, &back), kSuccess);
    EXPECT_LT(back[QX_MATH_MATRIX_DECOMPOSITION_SCALE_X], 0);
    EXPECT_LT(back[QX_MATH_MATRIX_DECOMPOSITION_SCALE_Y], 0);
    EXPECT_LT(back[QX_MATH_MATRIX_DECOMPOSITION_SCALE_Z], 0);
    // The record may differ from the one composed, so the round trip is judged by the matrix it
    // rebuilds.
    M again;
    again.compose(back);
    EXPECT_TRUE(matricesNear(again, mirrored, TestFixture::kEps * 10));
    // Element 15 = 0, or a singular matrix: failure and the record as it was.
    M projective;
    projective.compose(records[0]);
    projective.m[15] = 0;
    D kept = records[1];
    EXPECT_EQ(M::decompose(projective, &kept), kFailure);
    EXPECT_EQ(kept[0], records[1][0]);
    EXPECT_EQ(M::decompose(M::zeroMatrix, &kept), kFailure);
    // Element 15 not 1 is divided out.
    M halfW;
    // Every element is doubled, including element 15. Dividing by that 2 brings the z scale back
    // to 4; without the division it would be 8.
    halfW.compose(records[0]);
    for (auto& e : halfW.m)
        e *= 2;
    ASSERT_EQ(M::decompose(halfW, &back), kSuccess);
    EXPECT_NEAR(back[QX_MATH_MATRIX_DECOMPOSITION_SCALE_Z], 4, TestFixture::kEps * 10);
}

TEST(qxMatrix44Constants, IdentityAndZero)
{
    // The diagonal elements are 0, 5, 10 and 15, the multiples of 5 in row-by-row storage.
    for (int k = 0; k < 16; ++k) {
        EXPECT_EQ(qxMatrix44f::identityMatrix.m[k], k % 5 == 0 ? 1.0f : 0.0f);
        EXPECT_EQ(qxMatrix44f::zeroMatrix.m[k], 0.0f);
        EXPECT_EQ(qxMatrix44d::zeroMatrix.m[k], 0.0);
    }
    // Arguments outside -1 to 1 are treated as the nearest limit, where a plain arcsine would
    // return NaN.
    EXPECT_FLOAT_EQ(qxClampedAsinf(2), float(M_PI / 2));
    EXPECT_DOUBLE_EQ(qxClampedAsin(-7), -M_PI / 2);
}
