// The matrix and quaternion algebra against Eigen on random cases.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <Eigen/Geometry>

#include "kitMathTestSupport.h"
#include "qxMathTypes.h"

namespace {

typedef Eigen::Matrix<double, 4, 4, Eigen::RowMajor> Mat4;

// Copies by row and column, element k going to row k / 4 and column k % 4: k = 6 lands in row 1,
// column 2. Values are widened to double, which loses nothing.
template <class M>
Mat4 toEigen(const M& m)
{
    Mat4 e;
    for (int k = 0; k < 16; ++k)
        e(k / 4, k % 4) = double(m.m[k]);
    return e;
}

template <class M>
M randomMatrix(TestRandom& random, double diagonal)
{
    M m;
    // k % 5 == 0 picks elements 0, 5, 10 and 15, the diagonal. With 4 added, each diagonal element
    // lies between 3 and 5 while the other three in its row sum to at most 3 in size, which keeps
    // the matrix well away from singular.
    for (int k = 0; k < 16; ++k)
        m.m[k] = typename M::Scalar(random.uniform(-1, 1) + (k % 5 == 0 ? diagonal : 0));
    return m;
}

template <class M>
double maxDifference(const M& m, const Mat4& e)
{
    double d = 0;
    for (int k = 0; k < 16; ++k)
        d = std::max(d, std::fabs(double(m.m[k]) - e(k / 4, k % 4)));
    return d;
}

const int kCases = 3000;

}  // namespace

TEST(qxMathOracle, ProductsTransposesDeterminantsInverses)
{
    // A fixed seed gives the same cases on each run, so a reported case number can be reproduced.
    TestRandom random(42);
    for (int i = 0; i < kCases; ++i) {
        qxMatrix44f a = randomMatrix<qxMatrix44f>(random, 0), b = randomMatrix<qxMatrix44f>(random, 0), p, t, inv;
        p.multiply(a, b);
        ASSERT_LT(maxDifference(p, toEigen(a) * toEigen(b)), 1e-5) << "case " << i;
        t.transposeFrom(a);
        // A transpose only moves values, so no tolerance is allowed.
        ASSERT_EQ(maxDifference(t, toEigen(a).transpose()), 0);
        double det = toEigen(a).determinant();
        // The tolerance grows with determinants above 1 and stays absolute below that, where a
        // relative bound would become too strict near 0.
        ASSERT_NEAR(qxMatrix44f::determinant(a), det, 1e-5 * std::max(1.0, std::fabs(det))) << "case " << i;
        // Well conditioned: a strong diagonal.
        qxMatrix44f w = randomMatrix<qxMatrix44f>(random, 4);
        ASSERT_EQ(inv.invert(w), kSuccess);
        ASSERT_LT(maxDifference(inv, toEigen(w).inverse()), 1e-6) << "case " << i;
        qxMatrix44d wd = randomMatrix<qxMatrix44d>(random, 4), invd, pd;
        ASSERT_EQ(invd.invert(wd), kSuccess);
        ASSERT_LT(maxDifference(invd, toEigen(wd).inverse()), 1e-13);
        qxMatrix44d ad = randomMatrix<qxMatrix44d>(random, 0);
        pd.multiply(ad, wd);
        ASSERT_LT(maxDifference(pd, toEigen(ad) * toEigen(wd)), 1e-14);
        ASSERT_NEAR(qxMatrix44d::determinant(ad), toEigen(ad).determinant(), 1e-13);
    }
}

TEST(qxMathOracle, QuaternionsToMatricesAndBack)
{
    TestRandom random(43);
    for (int i = 0; i < kCases; ++i) {
        // Eigen's constructor takes w first, while the kit's takes it last. The components are
        // therefore passed on by name below, not by position.
        Eigen::Quaterniond e(random.uniform(-1, 1), random.uniform(-1, 1), random.uniform(-1, 1),
                             random.uniform(-1, 1));
        // Only unit quaternions stand for pure rotations, which the matrix comparison and the way
        // back both assume.
        e.normalize();
        // The kit's row-vector matrix equals the column-convention rotation stored row-major.
        Mat4 r = Mat4::Identity();
        r.block<3, 3>(0, 0) = e.toRotationMatrix();
        qxQuaternionf q(float(e.x()), float(e.y()), float(e.z()), float(e.w()));
        qxMatrix44f m;
        q.getMatrix(&m);
        ASSERT_LT(maxDifference(m, r), 1e-6) << "case " << i;
        qxQuaterniond qd(e.x(), e.y(), e.z(), e.w()), back;
        qxMatrix44d md;
        qd.getMatrix(&md);
        ASSERT_LT(maxDifference(md, r), 1e-14);
        back.setFromMatrix(md);
        // q and -q describe the same rotation, so the matrix cannot tell which one it came from. A
        // negative dot product means the opposite one came back, and the sign turns it round
        // before comparing.
        double sign = back.dot(qd) < 0 ? -1 : 1;
        ASSERT_NEAR(back.x * sign, qd.x, 1e-12);
        ASSERT_NEAR(back.y * sign, qd.y, 1e-12);
        ASSERT_NEAR(back.z * sign, qd.z, 1e-12);
        ASSERT_NEAR(back.w * sign, qd.w, 1e-12);
        qxQuaternionf backF;
        backF.setFromMatrix(m);
        float s = backF.dot(q) < 0 ? -1.0f : 1.0f;
        ASSERT_NEAR(backF.x * s, q.x, 1e-5);
        ASSERT_NEAR(backF.w * s, q.w, 1e-5);
        // A product of quaternions is the product of their rotations (row vectors: b first).
        Eigen::Quaterniond f(random.uniform(-1, 1), random.uniform(-1, 1), random.uniform(-1, 1),
                             random.uniform(-1, 1));
        f.normalize();
        qxQuaterniond qf(f.x(), f.y(), f.z(), f.w()), product;
        // The argument order matches e * f in Eigen, so swapping the operands would fail for
        // nearly any random pair.
        product.multiply(qd, qf);
        Eigen::Quaterniond ep = e * f;
        ASSERT_NEAR(product.x, ep.x(), 1e-12);
        ASSERT_NEAR(product.w, ep.w(), 1e-12);
    }
}
