// The 4x4 matrices of both precisions: set-up, products, inverses, the
// transformation of vectors, rotations, projections, views and the
// decomposition into translation, rotation, scale and shear.
#include <cmath>
#include <cstring>

#include "qxMathTypes.h"
#include "qxVolume.h"

namespace {

// The tolerance of the precision, shared by the comparison, small-angle, small-w and near-singular
// tests below.
template <class T>
constexpr T kTol = qxMathPrecision<T>::kTolerance;

// Compares the bytes, so a value one rounding step away from 1 does not count and the caller still
// divides by it.
template <class T>
bool isExactlyOne(T v)
{
    T one = 1;
    return std::memcmp(&v, &one, sizeof v) == 0;
}

template <class T>
void sinCos(T angle, T* s, T* c)
{
    // Gives exact values for a zero angle, so that an unused Euler axis adds no rounding. Negative
    // zero compares equal to 0 as well and yields a sine of +0.
    if (angle == 0) {
        *s = 0;
        *c = 1;
        return;
    }
    *s = std::sin(angle);
    *c = std::cos(angle);
}

template <class T>
T clampedAsin(T v)
{
    // Rounding can leave a sine slightly outside [-1, 1], such as 1.0000001, for which std::asin
    // would give NaN. A NaN argument fails both tests and passes through.
    if (v > 1)
        v = 1;
    if (v < -1)
        v = -1;
    return std::asin(v);
}

// Normalises when the squared length is above the precision's threshold.
template <class V>
void normaliseIfLong(V* v)
{
    // A vector at or below the threshold is left as it is, which avoids a division by a zero
    // length; callers cannot count on unit length afterwards.
    typedef typename V::Scalar T;
    T l2 = v->lengthSquared();
    if (l2 > qxMathPrecision<T>::kNormaliseThreshold)
        v->scale(T(1) / std::sqrt(l2));
}

template <class T>
struct Rows3 {
    // Indexed as r[row][column], matching m[row * 4 + column] of the matrix.
    T r[3][3];
};

// Rows 0 to 2 of the upper 3x3 made orthonormal in place, scales and
// shears as the decomposition defines them; flipped when left-handed.
template <class T>
void orthonormalise(Rows3<T>& a, T* scale, T* shear, T* rawShear)
{
    auto dot = [](const T* u, const T* v) { return u[0] * v[0] + u[1] * v[1] + u[2] * v[2]; };
    auto len = [&](const T* u) { return T(std::sqrt(dot(u, u))); };
    auto div = [](T* u, T k) { for (int i = 0; i < 3; ++i) u[i] /= k; };
    auto sub = [](T* u, const T* v, T k) { for (int i = 0; i < 3; ++i) u[i] -= k * v[i]; };
    T* r0 = a.r[0];
    T* r1 = a.r[1];
    T* r2 = a.r[2];
    // Gram-Schmidt, row by row: each row loses its parts along the earlier rows and is then
    // divided by its remaining length. The rows must be linearly independent, as these lengths are
    // divisors. With r0 = (2,0,0) and r1 = (3,4,0), scale[0] is 2, shear[0] starts as 3, r1
    // becomes (0,4,0) and scale[1] is 4.
    scale[0] = len(r0);
    div(r0, scale[0]);
    shear[0] = dot(r0, r1);
    rawShear[0] = shear[0];
    sub(r1, r0, shear[0]);
    scale[1] = len(r1);
    div(r1, scale[1]);
    // Divided only after the undivided value has been used to clear r1. In the example 3 / 4 gives
    // 0.75, and setScaleShear multiplies it by the scale again to put 3 back in m[4].
    shear[0] /= scale[1];
    shear[1] = dot(r0, r2);
    rawShear[1] = shear[1];
    sub(r2, r0, shear[1]);
    shear[2] = dot(r1, r2);
    rawShear[2] = shear[2];
    sub(r2, r1, shear[2]);
    scale[2] = len(r2);
    div(r2, scale[2]);
    // These two wait for scale[2], which is known only once both projections have been taken out
    // of r2.
    shear[1] /= scale[2];
    shear[2] /= scale[2];
    // c is r1 x r2. For a right-handed frame it points along r0; a negative dot product means a
    // mirrored one. Negating all three rows makes it a proper rotation, and negating all three
    // scales keeps each scale times row unchanged.
    T c[3] = {r1[1] * r2[2] - r1[2] * r2[1], r1[2] * r2[0] - r1[0] * r2[2], r1[0] * r2[1] - r1[1] * r2[0]};
    if (dot(r0, c) < 0) {
        for (int i = 0; i < 3; ++i) {
            scale[i] = -scale[i];
            for (int j = 0; j < 3; ++j)
                a.r[i][j] = -a.r[i][j];
        }
    }
}

template <class T>
void eulerFromRows(const Rows3<T>& a, T* x, T* y, T* z)
{
    // Reads the elements as setEulerRotation lays them out: [0][2] is -sin y, [1][2] and [2][2]
    // are sin x and cos x times cos y, and [0][1] and [0][0] are sin z and cos z times cos y. The
    // rows must be orthonormal already, or scale would spoil the arcsine.
    T ry = clampedAsin(-a.r[0][2]);
    *y = ry;
    if (std::cos(ry) == 0) {
        *x = std::atan2(a.r[1][0], a.r[1][1]);
        *z = 0;
    } else {
        *x = std::atan2(a.r[1][2], a.r[2][2]);
        *z = std::atan2(a.r[0][1], a.r[0][0]);
    }
}

}  // namespace

float qxClampedAsinf(float v) { return clampedAsin(v); }
double qxClampedAsin(double v) { return clampedAsin(v); }

// ------------------------------------------------------------------ set-up

template <class D, class T>
D& qxMatrix44Of<D, T>::makeIdentity()
{
    // Multiples of 5 (0, 5, 10, 15) are the diagonal of a 4x4 matrix stored row after row.
    for (int k = 0; k < 16; ++k)
        m[k] = (k % 5 == 0) ? T(1) : T(0);
    return self();
}

template <class D, class T>
D& qxMatrix44Of<D, T>::copy(const D& src)
{
    // Skips the self-copy, because memcpy must not be given overlapping blocks.
    if (&src != &self())
        std::memcpy(m, src.m, sizeof m);
    return self();
}

// The make functions start from the identity and then call the matching set function, which writes
// only its own elements and leaves the rest of the matrix as it was.
template <class D, class T>
D& qxMatrix44Of<D, T>::makeTranslation(const Vec3& t)
{
    makeIdentity();
    return setTranslation(t);
}

template <class D, class T>
D& qxMatrix44Of<D, T>::setTranslation(const Vec3& t)
{
    // Vectors are rows multiplied from the left, p' = p x M, so the translation lies in the last
    // row, elements 12 to 14.
    m[12] = t.x;
    m[13] = t.y;
    m[14] = t.z;
    return self();
}

template <class D, class T>
void qxMatrix44Of<D, T>::getTranslation(Vec3* out) const
{
    out->set(m[12], m[13], m[14]);
}

template <class D, class T>
D& qxMatrix44Of<D, T>::makeScale(const Vec3& s)
{
    makeIdentity();
    return setScale(s);
}

template <class D, class T>
D& qxMatrix44Of<D, T>::makeUniformScale(T k)
{
    makeIdentity();
    m[0] = m[5] = m[10] = k;
    return self();
}

template <class D, class T>
D& qxMatrix44Of<D, T>::setScale(const Vec3& s)
{
    m[0] = s.x;
    m[5] = s.y;
    m[10] = s.z;
    return self();
}

template <class D, class T>
D& qxMatrix44Of<D, T>::makeScaleShear(const Vec3& scale, const Vec3& shear)
{
    makeIdentity();
    return setScaleShear(scale, shear);
}

// Fills the lower triangle so that this matrix times a rotation restores what orthonormalise took
// apart: each shear is multiplied by the scale of its own row. Elements 1, 2 and 6 are not
// written, so they must be zero beforehand for a pure scale and shear; makeScaleShear sees to
// that.
template <class D, class T>
D& qxMatrix44Of<D, T>::setScaleShear(const Vec3& scale, const Vec3& shear)
{
    m[0] = scale.x;
    m[4] = shear.x * scale.y;
    m[5] = scale.y;
    m[8] = shear.y * scale.z;
    m[9] = shear.z * scale.z;
    m[10] = scale.z;
    return self();
}

template <class D, class T>
D& qxMatrix44Of<D, T>::setColumn(int n, const Vec4& c)
{
    // An index outside 0 to 3 leaves the matrix unchanged and is not reported.
    if (n < 0 || n > 3)
        return self();
    m[n] = c.x;
    m[n + 4] = c.y;
    m[n + 8] = c.z;
    m[n + 12] = c.w;
    return self();
}

template <class D, class T>
D& qxMatrix44Of<D, T>::transposeFrom(const D& src)
{
    // The source must not be the receiver: m[1] would be overwritten before it is read for m[4].
    // The in-place transpose goes through a temporary for this reason.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            m[r * 4 + c] = src.m[c * 4 + r];
    return self();
}

template <class D, class T>
D& qxMatrix44Of<D, T>::transpose()
{
    D t;
    t.transposeFrom(self());
    return copy(t);
}

// ------------------------------------------------------------- products

template <class D, class T>
D& qxMatrix44Of<D, T>::multiply(const D& a, const D& b)
{
    // The product is built in a temporary, so the receiver may be a, b or both. preMultiply,
    // postRotate and the matrix stack rely on this. With row vectors, a is applied first and b
    // second.
    D r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i * 4 + j] = a.m[i * 4] * b.m[j] + a.m[i * 4 + 1] * b.m[4 + j] + a.m[i * 4 + 2] * b.m[8 + j] +
                             a.m[i * 4 + 3] * b.m[12 + j];
    return copy(r);
}

template <class D, class T>
D& qxMatrix44Of<D, T>::preMultiply(const D& a)
{
    D r;
    r.multiply(a, self());
    return copy(r);
}

// The same as translation(v) x this, without a full product: only the last row changes. The offset
// passes through the matrix, so on a uniform scale of 2, v = (1,0,0) adds 2 to m[12], where
// postTranslate adds 1.
template <class D, class T>
D& qxMatrix44Of<D, T>::preTranslate(const Vec3& v)
{
    for (int c = 0; c < 4; ++c)
        m[12 + c] += v.x * m[c] + v.y * m[4 + c] + v.z * m[8 + c];
    return self();
}

template <class D, class T>
D& qxMatrix44Of<D, T>::postTranslate(const Vec3& v)
{
    // The same as this x translation(v): each row gains v times its own w element. In an affine
    // matrix w is 0 in the first three rows and 1 in the last, so just the translation moves.
    for (int r = 0; r < 4; ++r) {
        T w = m[r * 4 + 3];
        m[r * 4] += v.x * w;
        m[r * 4 + 1] += v.y * w;
        m[r * 4 + 2] += v.z * w;
    }
    return self();
}

// Scales before the matrix acts: rows 0 to 2 are multiplied, w column included, and the
// translation row stays as it is.
template <class D, class T>
D& qxMatrix44Of<D, T>::preScale(const Vec3& v)
{
    const T k[3] = {v.x, v.y, v.z};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            m[r * 4 + c] *= k[r];
    return self();
}

// Scales after the matrix acts: columns 0 to 2 are multiplied in all four rows, so the translation
// is scaled too, while the w column stays.
template <class D, class T>
D& qxMatrix44Of<D, T>::postScale(const Vec3& v)
{
    const T k[3] = {v.x, v.y, v.z};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c)
            m[r * 4 + c] *= k[c];
    return self();
}

template <class D, class T>
D& qxMatrix44Of<D, T>::add(const D& a, const D& b)
{
    for (int k = 0; k < 16; ++k)
        m[k] = a.m[k] + b.m[k];
    return self();
}

template <class D, class T>
D& qxMatrix44Of<D, T>::subtract(const D& a, const D& b)
{
    for (int k = 0; k < 16; ++k)
        m[k] = a.m[k] - b.m[k];
    return self();
}

// Divides element by element, which is not a product with the inverse. There is no test for zero
// divisors; they give infinities or NaN.
template <class D, class T>
D& qxMatrix44Of<D, T>::divideElements(const D& a, const D& b)
{
    for (int k = 0; k < 16; ++k)
        m[k] = a.m[k] / b.m[k];
    return self();
}

template <class D, class T>
bool qxMatrix44Of<D, T>::isAlike(const D& other) const
{
    for (int k = 0; k < 16; ++k) {
        T d = std::fabs(T(other.m[k] - m[k]));
        // Written as a negated less-than so that a NaN difference counts as unlike. Two equal
        // infinities are unlike as well, since their difference is NaN.
        if (!(d < kTol<T>))
            return false;
    }
    return true;
}

template <class D, class T>
T qxMatrix44Of<D, T>::maxAbsElement() const
{
    T largest = 0;
    // A NaN element fails the comparison and is passed over, so the result does not show that one
    // is present.
    for (int k = 0; k < 16; ++k)
        if (std::fabs(m[k]) > largest)
            largest = std::fabs(m[k]);
    return largest;
}

// ------------------------------------------------------------- inverses

namespace {

// The cofactor matrix (cof[r][c]) with the 2x2 minors of rows 2 and 3, 1 and 3,
// 1 and 2 formed once, each rounded to the type.
template <class T>
void cofactors(const T* a, T cof[4][4])
{
    // In each of the three groups, 0 to 5 stand for the column pairs 2-3, 1-3, 1-2, 0-3, 0-2 and
    // 0-1. The signs of the cofactors are already applied below, so callers add the products
    // without alternating.
    const T c0 = a[10] * a[15] - a[11] * a[14], c1 = a[9] * a[15] - a[11] * a[13], c2 = a[9] * a[14] - a[10] * a[13],
            c3 = a[8] * a[15] - a[11] * a[12], c4 = a[8] * a[14] - a[10] * a[12], c5 = a[8] * a[13] - a[9] * a[12];
    const T d0 = a[6] * a[15] - a[7] * a[14], d1 = a[5] * a[15] - a[7] * a[13], d2 = a[5] * a[14] - a[6] * a[13],
            d3 = a[4] * a[15] - a[7] * a[12], d4 = a[4] * a[14] - a[6] * a[12], d5 = a[4] * a[13] - a[5] * a[12];
    const T e0 = a[6] * a[11] - a[7] * a[10], e1 = a[5] * a[11] - a[7] * a[9], e2 = a[5] * a[10] - a[6] * a[9],
            e3 = a[4] * a[11] - a[7] * a[8], e4 = a[4] * a[10] - a[6] * a[8], e5 = a[4] * a[9] - a[5] * a[8];
    cof[0][0] = a[5] * c0 - a[6] * c1 + a[7] * c2;
    cof[0][1] = -(a[4] * c0 - a[6] * c3 + a[7] * c4);
    cof[0][2] = a[4] * c1 - a[5] * c3 + a[7] * c5;
    cof[0][3] = -(a[4] * c2 - a[5] * c4 + a[6] * c5);
    cof[1][0] = -(a[1] * c0 - a[2] * c1 + a[3] * c2);
    cof[1][1] = a[0] * c0 - a[2] * c3 + a[3] * c4;
    cof[1][2] = -(a[0] * c1 - a[1] * c3 + a[3] * c5);
    cof[1][3] = a[0] * c2 - a[1] * c4 + a[2] * c5;
    cof[2][0] = a[1] * d0 - a[2] * d1 + a[3] * d2;
    cof[2][1] = -(a[0] * d0 - a[2] * d3 + a[3] * d4);
    cof[2][2] = a[0] * d1 - a[1] * d3 + a[3] * d5;
    cof[2][3] = -(a[0] * d2 - a[1] * d4 + a[2] * d5);
    cof[3][0] = -(a[1] * e0 - a[2] * e1 + a[3] * e2);
    cof[3][1] = a[0] * e0 - a[2] * e3 + a[3] * e4;
    cof[3][2] = -(a[0] * e1 - a[1] * e3 + a[3] * e5);
    cof[3][3] = a[0] * e2 - a[1] * e4 + a[2] * e5;
}

// The translation row of an inverse: -(t) x the receiver's new upper 3x3.
template <class T>
void inverseTranslation(const T* src, T* dst)
{
    // The upper 3x3 of dst must be final before this runs, as the new translation is computed from
    // it. For a scale of 2 with translation (3,0,0), dst[0] is 0.5 and dst[12] becomes -1.5. The
    // last column is set to 0, 0, 0, 1, which fits affine sources only.
    T tx = src[12], ty = src[13], tz = src[14];
    for (int c = 0; c < 3; ++c)
        dst[12 + c] = -(tx * dst[c] + ty * dst[4 + c] + tz * dst[8 + c]);
    dst[3] = dst[7] = dst[11] = 0;
    dst[15] = 1;
}

}  // namespace

// The transposed cofactors, equal to the determinant times the inverse. Nothing is divided, so it
// also works for singular matrices, and out may be the source because the cofactors are complete
// before the first write.
template <class D, class T>
void qxMatrix44Of<D, T>::adjugate(const D& src, D* out)
{
    T cof[4][4];
    cofactors(src.m, cof);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            out->m[i * 4 + j] = cof[j][i];
}

template <class D, class T>
T qxMatrix44Of<D, T>::determinant(const D& src)
{
    T cof[4][4];
    cofactors(src.m, cof);
    // Expansion along row 0, using the cofactors of that row.
    return src.m[0] * cof[0][0] + src.m[1] * cof[0][1] + src.m[2] * cof[0][2] + src.m[3] * cof[0][3];
}

// General inverse: the transposed cofactors divided by the determinant. On failure the receiver
// keeps its old contents, and it may be the source, because src is not read again once writing
// starts.
template <class D, class T>
qxResult qxMatrix44Of<D, T>::invert(const D& src)
{
    T cof[4][4];
    cofactors(src.m, cof);
    T det = src.m[0] * cof[0][0] + src.m[1] * cof[0][1] + src.m[2] * cof[0][2] + src.m[3] * cof[0][3];
    // A non-finite determinant is a failure too: it would fill the receiver with NaN.
    if (!(std::fabs(det) >= qxMathPrecision<T>::kInvertThreshold) || !std::isfinite(det))
        return kFailure;
    T k = T(1) / det;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            m[i * 4 + j] = k * cof[j][i];
    return kSuccess;
}

template <class D, class T>
qxResult qxMatrix44Of<D, T>::invertAffine(const D& src)
{
    // A copy, so that the receiver may be the source.
    D s;
    s.copy(src);
    const T* a = s.m;
    // The six terms of the upper 3x3 determinant, kept apart so that positive and negative ones
    // can be summed separately and their cancellation measured.
    const T products[6] = {a[0] * a[5] * a[10], a[1] * a[6] * a[8], a[2] * a[4] * a[9],
                           -a[2] * a[5] * a[8], -a[1] * a[4] * a[10], -a[0] * a[6] * a[9]};
    T positive = 0, negative = 0;
    for (T p : products) {
        if (p >= 0)
            positive += p;
        else
            negative += p;
    }
    T det = positive + negative;
    // Compares the determinant with the sum of the terms' magnitudes, so a small but well-formed
    // matrix passes: a scale of 0.001 has a determinant of about 1e-9 yet a significance of 1.
    // Terms of 1 and -1 cancel to 0 and go to the general inverse, as does 0 / 0 when every term
    // is zero, because the negated test catches NaN.
    T significance = std::fabs(T(det / (positive - negative)));
    if (!(significance >= kTol<T>))
        return invert(s);
    // The inverse of the upper 3x3 by its cofactors. The source's last column is taken to be 0, 0,
    // 0, 1 and is not checked on this path.
    m[0] = (a[5] * a[10] - a[6] * a[9]) / det;
    m[1] = -(a[1] * a[10] - a[2] * a[9]) / det;
    m[2] = (a[1] * a[6] - a[2] * a[5]) / det;
    m[4] = -(a[4] * a[10] - a[6] * a[8]) / det;
    m[5] = (a[0] * a[10] - a[2] * a[8]) / det;
    m[6] = -(a[0] * a[6] - a[2] * a[4]) / det;
    m[8] = (a[4] * a[9] - a[5] * a[8]) / det;
    m[9] = -(a[0] * a[9] - a[1] * a[8]) / det;
    m[10] = (a[0] * a[5] - a[1] * a[4]) / det;
    inverseTranslation(a, m);
    return kSuccess;
}

// The transpose of a pure rotation is its inverse. Nothing checks that the upper 3x3 is one, and
// the answer is always success, so a scaled or sheared source gives a matrix that is not its
// inverse.
template <class D, class T>
qxResult qxMatrix44Of<D, T>::invertRigid(const D& src)
{
    D s;
    s.copy(src);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m[r * 4 + c] = s.m[c * 4 + r];
    inverseTranslation(s.m, m);
    return kSuccess;
}

template <class D, class T>
qxResult qxMatrix44Of<D, T>::invertUniformScale(const D& src)
{
    // The squared length of row 0 is the square of the uniform scale, and the transpose divided by
    // it is the inverse. For a scale of 2, d is 4 and the diagonal becomes 2 x 0.25 = 0.5. Rows 1
    // and 2 are assumed to have the same length and are not checked.
    T d = src.m[0] * src.m[0] + src.m[1] * src.m[1] + src.m[2] * src.m[2];
    if (std::fabs(d) < kTol<T>)
        return invert(src);
    D s;
    s.copy(src);
    T k = T(1) / d;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m[r * 4 + c] = s.m[c * 4 + r] * k;
    inverseTranslation(s.m, m);
    return kSuccess;
}

// ------------------------------------------------------------- vectors

template <class D, class T>
D& qxVec3Of<D, T>::transformVector(const D& v, const Matrix& a)
{
    const T* e = a.m;
    return set(v.x * e[0] + v.y * e[4] + v.z * e[8], v.x * e[1] + v.y * e[5] + v.z * e[9],
               v.x * e[2] + v.y * e[6] + v.z * e[10]);
}

template <class D, class T>
D& qxVec3Of<D, T>::transformPoint(const D& v, const Matrix& a)
{
    const T* e = a.m;
    T px = v.x * e[0] + v.y * e[4] + v.z * e[8] + e[12];
    T py = v.x * e[1] + v.y * e[5] + v.z * e[9] + e[13];
    T pz = v.x * e[2] + v.y * e[6] + v.z * e[10] + e[14];
    T pw = v.x * e[3] + v.y * e[7] + v.z * e[11] + e[15];
    // An affine matrix gives exactly 1 here and skips the division. Otherwise the point is brought
    // back to w = 1; a pw of 2 halves the coordinates. A pw close to zero, of either sign, is
    // replaced by the positive tolerance so that the division stays defined.
    if (pw != 1) {
        if (std::fabs(pw) < kTol<T>)
            pw = kTol<T>;
        T k = T(1) / pw;
        px *= k;
        py *= k;
        pz *= k;
    }
    return set(px, py, pz);
}

template <class D, class T>
D& qxVec4Of<D, T>::transformVector(const D& v, const Matrix& a)
{
    const T* e = a.m;
    // w is passed through unchanged and takes no part in the sum, so the translation has no effect
    // even when w is 1.
    return set(v.x * e[0] + v.y * e[4] + v.z * e[8], v.x * e[1] + v.y * e[5] + v.z * e[9],
               v.x * e[2] + v.y * e[6] + v.z * e[10], v.w);
}

template <class D, class T>
D& qxVec4Of<D, T>::transform(const D& v, const Matrix& a)
{
    const T* e = a.m;
    return set(v.x * e[0] + v.y * e[4] + v.z * e[8] + v.w * e[12], v.x * e[1] + v.y * e[5] + v.z * e[9] + v.w * e[13],
               v.x * e[2] + v.y * e[6] + v.z * e[10] + v.w * e[14], v.x * e[3] + v.y * e[7] + v.z * e[11] + v.w * e[15]);
}

// Takes the point with w = 1 and keeps the resulting w without dividing, unlike the
// three-component transformPoint.
qxVec4f& qxVec4f::transformPoint(const qxVec3f& p, const qxMatrix44f& a)
{
    const float* e = a.m;
    return set(p.x * e[0] + p.y * e[4] + p.z * e[8] + e[12], p.x * e[1] + p.y * e[5] + p.z * e[9] + e[13],
               p.x * e[2] + p.y * e[6] + p.z * e[10] + e[14], p.x * e[3] + p.y * e[7] + p.z * e[11] + e[15]);
}

// In the array functions src and dst may be the same array, since each element is read in full
// before it is written. If dst began one element after src, each step would overwrite the next
// input.
template <class D, class T>
void qxMatrix44Of<D, T>::transformVectors(const Vec3* src, Vec3* dst, unsigned count) const
{
    for (unsigned i = 0; i < count; ++i)
        dst[i].transformVector(src[i], self());
}

template <class D, class T>
void qxMatrix44Of<D, T>::transformPoints(const Vec3* src, Vec3* dst, unsigned count) const
{
    for (unsigned i = 0; i < count; ++i)
        dst[i].transformPoint(src[i], self());
}

template <class D, class T>
void qxMatrix44Of<D, T>::transformVectorsKeepW(const Vec4* src, Vec4* dst, unsigned count) const
{
    for (unsigned i = 0; i < count; ++i)
        dst[i].transformVector(src[i], self());
}

template <class D, class T>
void qxMatrix44Of<D, T>::transformVectors4(const Vec4* src, Vec4* dst, unsigned count) const
{
    for (unsigned i = 0; i < count; ++i)
        dst[i].transform(src[i], self());
}

// ------------------------------------------------------------- rotations

template <class D, class T>
D& qxMatrix44Of<D, T>::setRotation(T angle, const Vec3& axis)
{
    if (std::fabs(angle) < kTol<T>) {
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                m[r * 4 + c] = r == c ? T(1) : T(0);
        return self();
    }
    T x = axis.x, y = axis.y, z = axis.z;
    T c = std::cos(angle), s = std::sin(angle), t = 1 - c;
    T tz = t * z;
    m[0] = t * x * x + c;
    m[1] = t * x * y + s * z;
    m[2] = x * tz - s * y;
    m[4] = t * x * y - s * z;
    m[5] = t * y * y + c;
    m[6] = y * tz + s * x;
    m[8] = x * tz + s * y;
    m[9] = y * tz - s * x;
    m[10] = z * tz + c;
    return self();
}

namespace {
// Resets everything outside the upper 3x3 to its identity value, for results that must not carry
// over an old translation or w column.
template <class T>
void clearAffineFrame(T* m)
{
    m[3] = m[7] = m[11] = 0;
    m[12] = m[13] = m[14] = 0;
    m[15] = 1;
}
}  // namespace

template <class D, class T>
D& qxMatrix44Of<D, T>::makeRotation(T angle, const Vec3& axis)
{
    makeIdentity();
    return setRotation(angle, axis);
}

// The product X x Y x Z written out: with row vectors the turn about x comes first and the one
// about z last. Angles are in radians. eulerFromRows reads this same layout, so a change of order
// or sign must be made in both.
template <class D, class T>
D& qxMatrix44Of<D, T>::setEulerRotation(T x, T y, T z)
{
    T sx, cx, sy, cy, sz, cz;
    sinCos(x, &sx, &cx);
    sinCos(y, &sy, &cy);
    sinCos(z, &sz, &cz);
    m[0] = cy * cz;
    m[1] = cy * sz;
    m[2] = -sy;
    m[4] = sx * sy * cz - cx * sz;
    m[5] = sx * sy * sz + cx * cz;
    m[6] = sx * cy;
    m[8] = cx * sy * cz + sx * sz;
    m[9] = cx * sy * sz - sx * cz;
    m[10] = cx * cy;
    return self();
}

template <class D, class T>
D& qxMatrix44Of<D, T>::makeEulerRotation(T x, T y, T z)
{
    makeIdentity();
    return setEulerRotation(x, y, z);
}

template <class D, class T>
void qxMatrix44Of<D, T>::getEulerRotation(T* x, T* y, T* z) const
{
    Rows3<T> a;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            a.r[r][c] = m[r * 4 + c];
    // Brings the matrix to m[15] = 1 first; m[15] must not be zero.
    if (!isExactlyOne(m[15])) {
        T k = T(1) / m[15];
        for (auto& row : a.r)
            for (T& v : row)
                v *= k;
    }
    T scale[3], shear[3], raw[3];
    // Takes out scale, shear and mirroring, so that the angles come from a proper rotation. The
    // scale and shear results are not needed here.
    orthonormalise(a, scale, shear, raw);
    eulerFromRows(a, x, y, z);
}

template <class D, class T>
D& qxMatrix44Of<D, T>::preRotate(T angle, const Vec3& axis)
{
    D r;
    r.makeRotation(angle, axis);
    return preMultiply(r);
}

template <class D, class T>
D& qxMatrix44Of<D, T>::postRotate(T angle, const Vec3& axis)
{
    D r;
    r.makeRotation(angle, axis);
    return multiply(self(), r);
}

qxMatrix44f& qxMatrix44f::makeRotationFromTo(const qxVec3f& from, const qxVec3f& to)
{
    // Both vectors must have unit length: the dot product is then the cosine of the angle between
    // them, and the two tests pick out equal and opposite directions, where the cross product
    // below is too short to give an axis.
    float d = from.dot(to);
    if (d >= 0.999999f && d <= 1.000001f)
        return makeIdentity();
    // For opposite directions any axis at right angles to the vector will do for the half turn.
    // The cross product with x is used unless the vector lies along x, where it vanishes and y
    // takes its place.
    if (d >= -1.000001f && d <= -0.999999f) {
        qxVec3f axis;
        axis.setCross(to, qxVec3f::xAxis);
        float l2 = axis.lengthSquared();
        if (l2 >= -1e-6f && l2 <= 1e-6f)
            axis.setCross(to, qxVec3f::yAxis);
        axis.normalize();
        return makeRotation(3.1415927f, axis);
    }
    // from, u and n form an orthonormal frame with n as the turning axis. The result is rt x z x
    // r: rt takes a vector into the frame, z turns it there, and r brings it back.
    qxVec3f n, u;
    n.setCross(from, to);
    n.normalize();
    u.setCross(n, from);
    qxMatrix44f r, rt, z;
    r.makeIdentity();
    const qxVec3f* rows[3] = {&from, &u, &n};
    for (int i = 0; i < 3; ++i) {
        r.m[i * 4] = rows[i]->x;
        r.m[i * 4 + 1] = rows[i]->y;
        r.m[i * 4 + 2] = rows[i]->z;
    }
    rt.transposeFrom(r);
    qxVec3f t;
    t.transformVector(to, rt);
    z.makeIdentity();
    // t is the target seen in the frame, so t.x and t.y are the cosine and sine of the angle. The
    // first row sends from, which is (1,0,0) in the frame, to t.
    z.m[0] = t.x;
    z.m[1] = t.y;
    z.m[2] = t.z;
    z.m[3] = 0;
    z.m[4] = -t.y;
    z.m[5] = t.x;
    z.m[6] = t.z;
    z.m[7] = 0;
    qxMatrix44f rz;
    rz.multiply(rt, z);
    return multiply(rz, r);
}

template <class D, class T>
D& qxMatrix44Of<D, T>::setQuaternionRotation(const Quaternion& q)
{
    // Normalises the quaternion, so any length but zero is accepted: (0,0,0,2) gives k = 0.5 and w
    // = 1, which is the identity. A zero quaternion would divide by zero.
    T k = T(1) / T(std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w));
    T x = q.x * k, y = q.y * k, z = q.z * k, w = q.w * k;
    m[0] = 1 - 2 * (y * y + z * z);
    m[1] = 2 * (x * y - z * w);
    m[2] = 2 * (x * z + y * w);
    m[4] = 2 * (x * y + z * w);
    m[5] = 1 - 2 * (x * x + z * z);
    m[6] = 2 * (y * z - x * w);
    m[8] = 2 * (x * z - y * w);
    m[9] = 2 * (y * z + x * w);
    m[10] = 1 - 2 * (x * x + y * y);
    return self();
}

template <class D, class T>
D& qxMatrix44Of<D, T>::makeQuaternionRotation(const Quaternion& q)
{
    makeIdentity();
    return setQuaternionRotation(q);
}

// ------------------------------------------------------------ projections

template <class D, class T>
D& qxMatrix44Of<D, T>::makeOrthographic(T l, T r, T b, T t, T n, T f)
{
    for (T& e : m)
        e = 0;
    m[0] = 2 / (r - l);
    m[5] = 2 / (t - b);
    m[10] = -2 / (f - n);
    m[12] = -(r + l) / (r - l);
    m[13] = -(t + b) / (t - b);
    m[14] = -(f + n) / (f - n);
    m[15] = 1;
    return self();
}

template <class D, class T>
D& qxMatrix44Of<D, T>::makeFrustum(T l, T r, T b, T t, T n, T f)
{
    for (T& e : m)
        e = 0;
    m[0] = 2 * n / (r - l);
    m[5] = 2 * n / (t - b);
    m[8] = (r + l) / (r - l);
    m[9] = (t + b) / (t - b);
    m[10] = -(f + n) / (f - n);
    // Makes w equal to -z, so the later division by w gives the perspective. At z = -n the clip z
    // is -n and w is n, which gives -1; at z = -f the quotient is 1.
    m[11] = -1;
    m[14] = -2 * f * n / (f - n);
    return self();
}

template <class D, class T>
D& qxMatrix44Of<D, T>::makePerspective(T fovX, T fovY, T aspect, T n, T f)
{
    // A negative fovX asks for it to be derived from fovY; otherwise fovX counts and the fovY
    // passed in is replaced. With fovX a right angle, aspect 2 and n = 1, left is -1, tan(fovY /
    // 2) is 0.5 and bottom is -0.5. Angles are in radians.
    if (fovX < 0)
        fovX = 2 * std::atan(aspect * std::tan(fovY / 2));
    else
        fovY = 2 * std::atan(std::tan(fovX / 2) / aspect);
    T left = -n * std::tan(fovX / 2);
    T bottom = -n * std::tan(fovY / 2);
    return makeFrustum(left, -left, bottom, -bottom, n, f);
}

template <class D, class T>
void qxMatrix44Of<D, T>::getFrustum(T* left, T* right, T* bottom, T* top, T* nearPlane, T* farPlane) const
{
    // A matrix that would make one of these divisors zero leaves all six outputs unwritten,
    // without any report, so callers should set them beforehand. An orthographic m[10] of -1 ends
    // here.
    if (1 - m[10] == 0 || m[10] + 1 == 0 || m[0] == 0)
        return;
    // Solves the makeFrustum equations backwards. With n = 1 and f = 3, m[10] is -2 and m[14] is
    // -3, so n = 1.5 x (-1/3 + 1) = 1 and f = -1.5 x (-3 + 1) = 3. e and e2 are half the width and
    // half the height.
    T n = -(m[14] / 2) * ((m[10] + 1) / (1 - m[10]) + 1);
    T f = (m[14] / 2) * ((1 - m[10]) / (m[10] + 1) + 1);
    T e = n / m[0];
    T l = -e * (1 - m[8]);
    T e2 = n / m[5];
    T b = -e2 * (1 - m[9]);
    *nearPlane = n;
    *farPlane = f;
    *left = l;
    *right = l + 2 * e;
    *bottom = b;
    *top = b + 2 * e2;
}

namespace {
template <class D, class V>
D& lookFrom(D& self, const V& eye, V f, const V& upIn)
{
    // f points from the scene back to the eye, because the view looks down -z. The up vector need
    // not be at right angles to it: s is taken across both, and u is then rebuilt from f and s. If
    // up is parallel to f, s comes out zero and is left so.
    normaliseIfLong(&f);
    V up = upIn;
    normaliseIfLong(&up);
    V s, u;
    s.setCross(up, f);
    normaliseIfLong(&s);
    u.setCross(f, s);
    auto* m = self.m;
    // The axes go into the columns, which makes this part the inverse of the camera's own
    // rotation. The last row then moves the eye to the origin.
    m[0] = s.x, m[1] = u.x, m[2] = f.x, m[3] = 0;
    m[4] = s.y, m[5] = u.y, m[6] = f.y, m[7] = 0;
    m[8] = s.z, m[9] = u.z, m[10] = f.z, m[11] = 0;
    m[12] = -eye.dot(s);
    m[13] = -eye.dot(u);
    m[14] = -eye.dot(f);
    m[15] = 1;
    return self;
}
}  // namespace

template <class D, class T>
D& qxMatrix44Of<D, T>::makeLookAt(const Vec3& eye, const Vec3& centre, const Vec3& up)
{
    return lookFrom(self(), eye, eye - centre, up);
}

template <class D, class T>
D& qxMatrix44Of<D, T>::makeLookAlong(const Vec3& eye, const Vec3& direction, const Vec3& up)
{
    Vec3 f = direction;
    // lookFrom expects the backward direction, so the viewing direction is reversed; makeLookAt
    // gets the same by subtracting centre from eye.
    f.negate();
    return lookFrom(self(), eye, f, up);
}

template <class D, class T>
D& qxMatrix44Of<D, T>::makePlaneProjection(const qxPlane& plane, const Vec3& v)
{
    // Projects from the point v onto the plane n.p = d. For a point already on the plane, the d *
    // v row cancels the -(n.p) * v part, leaving c * p with w = c, so the point stays put after
    // the division by w.
    T nx = plane._norm.x, ny = plane._norm.y, nz = plane._norm.z, d = plane._offset;
    T nv = nx * v.x + ny * v.y + nz * v.z;
    T c = nv - d;
    m[0] = c - nx * v.x, m[1] = -nx * v.y, m[2] = -nx * v.z, m[3] = -nx;
    m[4] = -ny * v.x, m[5] = c - ny * v.y, m[6] = -ny * v.z, m[7] = -ny;
    m[8] = -nz * v.x, m[9] = -nz * v.y, m[10] = c - nz * v.z, m[11] = -nz;
    m[12] = d * v.x, m[13] = d * v.y, m[14] = d * v.z, m[15] = nv;
    return self();
}

template <class D, class T>
D& qxMatrix44Of<D, T>::makePlaneParallelProjection(const qxPlane& plane, const Vec3& v)
{
    T nx = plane._norm.x, ny = plane._norm.y, nz = plane._norm.z, d = plane._offset;
    // Projects along the direction v instead of from a point, so w is the constant c. If v runs
    // parallel to the plane, c is 0 and so is w.
    T c = nx * v.x + ny * v.y + nz * v.z;
    m[0] = c - nx * v.x, m[1] = -nx * v.y, m[2] = -nx * v.z, m[3] = 0;
    m[4] = -ny * v.x, m[5] = c - ny * v.y, m[6] = -ny * v.z, m[7] = 0;
    m[8] = -nz * v.x, m[9] = -nz * v.y, m[10] = c - nz * v.z, m[11] = 0;
    m[12] = d * v.x, m[13] = d * v.y, m[14] = d * v.z, m[15] = c;
    return self();
}

// ---------------------------------------------------------- decomposition

template <class D, class T>
qxResult qxMatrix44Of<D, T>::decomposeMatrix(const D& matrix, Decomposition* record)
{
    D a;
    a.copy(matrix);
    if (a.m[15] == 0)
        return kFailure;
    if (a.m[15] != 1) {
        T k = a.m[15];
        for (T& e : a.m)
            e /= k;
    }
    // Any perspective part is dropped before the determinant is taken, so the test depends on the
    // upper 3x3 alone. A zero determinant must be refused, since orthonormalise divides by the row
    // lengths.
    a.m[3] = a.m[7] = a.m[11] = 0;
    a.m[15] = 1;
    if (determinant(a) == 0)
        return kFailure;
    Rows3<T> rows;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            rows.r[r][c] = a.m[r * 4 + c];
    T scale[3], shear[3], raw[3];
    orthonormalise(rows, scale, shear, raw);
    Decomposition out;
    out[QX_MATH_MATRIX_DECOMPOSITION_TRANSLATE_X] = a.m[12];
    out[QX_MATH_MATRIX_DECOMPOSITION_TRANSLATE_Y] = a.m[13];
    out[QX_MATH_MATRIX_DECOMPOSITION_TRANSLATE_Z] = a.m[14];
    eulerFromRows(rows, &out[QX_MATH_MATRIX_DECOMPOSITION_ROTATE_X], &out[QX_MATH_MATRIX_DECOMPOSITION_ROTATE_Y],
                  &out[QX_MATH_MATRIX_DECOMPOSITION_ROTATE_Z]);
    for (int i = 0; i < 3; ++i) {
        // The three scale entries, and likewise the three shear entries, must have consecutive
        // indices for this loop.
        out[QX_MATH_MATRIX_DECOMPOSITION_SCALE_X + i] = scale[i];
        out[QX_MATH_MATRIX_DECOMPOSITION_SHEAR_XY + i] = shear[i];
    }
    *record = out;
    return kSuccess;
}

template <class D, class T>
D& qxMatrix44Of<D, T>::compose(const Decomposition& rec)
{
    D s;
    s.makeScaleShear(Vec3(rec[QX_MATH_MATRIX_DECOMPOSITION_SCALE_X], rec[QX_MATH_MATRIX_DECOMPOSITION_SCALE_Y],
                          rec[QX_MATH_MATRIX_DECOMPOSITION_SCALE_Z]),
                     Vec3(rec[QX_MATH_MATRIX_DECOMPOSITION_SHEAR_XY], rec[QX_MATH_MATRIX_DECOMPOSITION_SHEAR_XZ],
                          rec[QX_MATH_MATRIX_DECOMPOSITION_SHEAR_YZ]));
    // Clears the receiver and sets the rotation, then the scale and shear go in front of it. This
    // S x R order mirrors decomposeMatrix; the other order would apply the scale along the rotated
    // axes.
    makeEulerRotation(rec[QX_MATH_MATRIX_DECOMPOSITION_ROTATE_X], rec[QX_MATH_MATRIX_DECOMPOSITION_ROTATE_Y],
                      rec[QX_MATH_MATRIX_DECOMPOSITION_ROTATE_Z]);
    preMultiply(s);
    return setTranslation(Vec3(rec[QX_MATH_MATRIX_DECOMPOSITION_TRANSLATE_X],
                               rec[QX_MATH_MATRIX_DECOMPOSITION_TRANSLATE_Y],
                               rec[QX_MATH_MATRIX_DECOMPOSITION_TRANSLATE_Z]));
}

template <class D, class T>
D& qxMatrix44Of<D, T>::composeDegrees(const Decomposition& rec)
{
    // Works on a copy, so the caller's record keeps its degrees. The loop needs the three rotation
    // indices to be consecutive.
    Decomposition r = rec;
    for (int i = QX_MATH_MATRIX_DECOMPOSITION_ROTATE_X; i <= QX_MATH_MATRIX_DECOMPOSITION_ROTATE_Z; ++i)
        r[i] *= qxMathPrecision<T>::kDegreesToRadians;
    return compose(r);
}

template <class D, class T>
void qxMatrix44Of<D, T>::extractTranslation(D* out, bool reset) const
{
    // Read out before out is written, so out may be this matrix. With reset the rest of out
    // becomes the identity; without it just the translation row changes.
    Vec3 t(m[12], m[13], m[14]);
    if (reset)
        out->makeTranslation(t);
    else
        out->setTranslation(t);
}

namespace {
template <class T>
Rows3<T> scaledRows(const T* m)
{
    Rows3<T> a;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            a.r[r][c] = m[r * 4 + c];
    // Divides by m[15] so that a homogeneous scale does not show up as a scale of the rows.
    if (!isExactlyOne(m[15])) {
        T k = T(1) / m[15];
        for (auto& row : a.r)
            for (T& v : row)
                v *= k;
    }
    return a;
}
}  // namespace

template <class D, class T>
void qxMatrix44Of<D, T>::extractRotation(D* out, bool reset) const
{
    // The rows are worked out in a local before out is touched, so out may be this matrix. Without
    // reset, the translation and last column of out are kept.
    Rows3<T> a = scaledRows(m);
    T scale[3], shear[3], raw[3];
    orthonormalise(a, scale, shear, raw);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out->m[r * 4 + c] = a.r[r][c];
    if (reset)
        clearAffineFrame(out->m);
}

template <class D, class T>
void qxMatrix44Of<D, T>::extractScaleShear(D* out, bool reset) const
{
    Rows3<T> a = scaledRows(m);
    T scale[3], shear[3], raw[3];
    orthonormalise(a, scale, shear, raw);
    // Has to come before the writes, as it would wipe them. Without reset, elements 1, 2 and 6 of
    // out keep their values.
    if (reset)
        out->makeIdentity();
    out->m[0] = scale[0];
    out->m[4] = raw[0];
    out->m[5] = scale[1];
    out->m[8] = raw[1];
    out->m[9] = raw[2];
    out->m[10] = scale[2];
}

qxMatrix44d& qxMatrix44d::setRow(int n, const qxVec3d& v)
{
    // An index outside 0 to 3 is ignored, and the row's w element keeps its value.
    if (n >= 0 && n < 4) {
        m[n * 4] = v.x;
        m[n * 4 + 1] = v.y;
        m[n * 4 + 2] = v.z;
    }
    return *this;
}

// The member definitions are visible here only, so these instantiations provide them for both
// precisions.
template class qxMatrix44Of<qxMatrix44f, float>;
template class qxMatrix44Of<qxMatrix44d, double>;

// The vector transforms are instantiated one member at a time; a new one defined above needs its
// own line here for each precision, or its callers elsewhere will not link.
template qxVec3f& qxVec3Of<qxVec3f, float>::transformVector(const qxVec3f&, const qxMatrix44f&);
template qxVec3f& qxVec3Of<qxVec3f, float>::transformPoint(const qxVec3f&, const qxMatrix44f&);
template qxVec3d& qxVec3Of<qxVec3d, double>::transformVector(const qxVec3d&, const qxMatrix44d&);
template qxVec3d& qxVec3Of<qxVec3d, double>::transformPoint(const qxVec3d&, const qxMatrix44d&);
template qxVec4f& qxVec4Of<qxVec4f, float>::transformVector(const qxVec4f&, const qxMatrix44f&);
template qxVec4f& qxVec4Of<qxVec4f, float>::transform(const qxVec4f&, const qxMatrix44f&);
template qxVec4d& qxVec4Of<qxVec4d, double>::transformVector(const qxVec4d&, const qxMatrix44d&);
template qxVec4d& qxVec4Of<qxVec4d, double>::transform(const qxVec4d&, const qxMatrix44d&);

// Constant-initialised, so that code running before main sees them set.
const qxMatrix44f qxMatrix44f::identityMatrix = {{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}};
// Empty braces zero all the elements, m[15] included, so decomposeMatrix and invert refuse these
// matrices.
const qxMatrix44f qxMatrix44f::zeroMatrix = {};
const qxMatrix44d qxMatrix44d::zeroMatrix = {};
