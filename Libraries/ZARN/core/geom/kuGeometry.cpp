/*
 * Implements the vector, quaternion and matrix arithmetic and the bounding volume tests used for
 * culling. Matrices are flat arrays indexed 4 * row + column, and the vector members treat a
 * vector as a row on the left, which puts translation in elements 12 to 14; the transformColumn
 * functions take the vector on the right instead. The volume tests share one result code: 0 for
 * inside or overlapping, 1 for outside and, against planes, 2 for straddling. kuFrustum turns a
 * matrix into six planes, which the boxes then test through the shared polytope helper.
 */
#include "core/geom/kuGeometry.h"

#include <cfloat>
#include <cmath>

namespace ku::ZARN {

// A zero-length v leaves this vector as it was; it is not set to zero or to v. The length is taken
// before the first write, so v may be this same vector.
void kuVec2d::setNormalized(const kuVec2d& v)
{
    const double len = std::sqrt(v.x * v.x + v.y * v.y);
    if (len != 0) {
        x = v.x / len;
        y = v.y / len;
    }
}

double kuVec3d::length() const
{
    return std::sqrt(x * x + y * y + z * z);
}

void kuVec3d::setCross(const kuVec3d& a, const kuVec3d& b)
{
    // All three products are computed before set, so a or b may be this vector.
    const double cx = a.y * b.z - a.z * b.y;
    const double cy = a.z * b.x - a.x * b.z;
    const double cz = a.x * b.y - a.y * b.x;
    set(cx, cy, cz);
}

// Returns the length v had before scaling, so a caller can detect the degenerate case: on 0 this
// vector is left unchanged.
double kuVec3d::setNormalized(const kuVec3d& v)
{
    const double len = v.length();
    if (len != 0)
        set(v.x / len, v.y / len, v.z / len);
    return len;
}

// t is not clamped, so values outside 0 to 1 extrapolate along the line through a and b.
void kuVec3d::lerp(const kuVec3d& a, const kuVec3d& b, double t)
{
    set(a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.z + t * (b.z - a.z));
}

void kuVec3d::transformPoint(const kuMat4d& M)
{
    const double* m = M.m;
    const double nx = x * m[0] + y * m[4] + z * m[8] + m[12];
    const double ny = x * m[1] + y * m[5] + z * m[9] + m[13];
    const double nz = x * m[2] + y * m[6] + z * m[10] + m[14];
    set(nx, ny, nz);
}

void kuVec3d::transformProjective(const kuMat4d& M)
{
    const double* m = M.m;
    // w has to be computed first, because transformPoint overwrites the x, y and z it depends on.
    // The division needs a nonzero w.
    const double w = x * m[3] + y * m[7] + z * m[11] + m[15];
    transformPoint(M);
    x /= w;
    y /= w;
    z /= w;
}

kuVec3d kuVec3d::operator*(const kuMat4d& m) const
{
    kuVec3d r = *this;
    r.transformPoint(m);
    return r;
}

void kuVec3f::transformProjective(const kuMat4f& M)
{
    const float* m = M.m;
    const float nx = x * m[0] + y * m[4] + z * m[8] + m[12];
    const float ny = x * m[1] + y * m[5] + z * m[9] + m[13];
    const float nz = x * m[2] + y * m[6] + z * m[10] + m[14];
    const float w = x * m[3] + y * m[7] + z * m[11] + m[15];
    set(nx / w, ny / w, nz / w);
}

void kuVec4d::transform(const kuMat4d& M)
{
    const double* m = M.m;
    const double nx = x * m[0] + y * m[4] + z * m[8] + w * m[12];
    const double ny = x * m[1] + y * m[5] + z * m[9] + w * m[13];
    const double nz = x * m[2] + y * m[6] + z * m[10] + w * m[14];
    const double nw = x * m[3] + y * m[7] + z * m[11] + w * m[15];
    set(nx, ny, nz, nw);
}

// The weight aw decides whether translation applies: with 1 elements 12 to 14 are added in full,
// with 0 they drop out and v acts as a direction. The result is not divided by w.
void kuVec4d::transformPoint(const kuVec3d& v, double aw, const kuMat4d& m)
{
    set(v.x, v.y, v.z, aw);
    transform(m);
}

void kuQuatd::setNormalized(const kuQuatd& q)
{
    const double len = std::sqrt(dot(q, q));
    if (len != 0)
        kuVec4d::set(q.x / len, q.y / len, q.z / len, q.w / len);
}

// Forms the product with this quaternion on the left and o on the right, then normalizes it so
// that rounding does not build up over long chains of rotations. The raw product is copied first
// because setNormalized writes nothing when the length is zero.
void kuQuatd::multiply(const kuQuatd& o)
{
    const double nx = w * o.x + x * o.w + y * o.z - z * o.y;
    const double ny = w * o.y - x * o.z + y * o.w + z * o.x;
    const double nz = w * o.z + x * o.y - y * o.x + z * o.w;
    const double nw = w * o.w - x * o.x - y * o.y - z * o.z;
    const kuQuatd product(nx, ny, nz, nw);
    copy(product);
    setNormalized(product);
}

void kuQuatd::fromMatrix(const kuMat4d& M)
{
    auto m = [&](int i, int j) { return M.at(i, j); };
    // The scalar branch only while it is well conditioned: near a half turn
    // trace + 1 is rounding noise and would scale noise into the result.
    const double trace = m(0, 0) + m(1, 1) + m(2, 2);
    // For the identity the trace is 3, so s is 0.5 / 2 = 0.25 and the scalar part is 0.25 / 0.25 =
    // 1.
    if (trace > 0) {
        const double s = 0.5 / std::sqrt(trace + 1);
        kuVec4d::set(s * (m(2, 1) - m(1, 2)), s * (m(0, 2) - m(2, 0)), s * (m(1, 0) - m(0, 1)), 0.25 / s);
        return;
    }
    // Picks the largest diagonal element, which keeps the square root below well away from zero. A
    // half turn about z has the diagonal -1, -1, 1: i becomes 2, s is 0.5 / sqrt(4) = 0.25 and z
    // comes out as 1.
    int i = 0;
    if (m(2, 2) > std::max(m(0, 0), m(1, 1)))
        i = 2;
    else if (m(1, 1) > m(0, 0))
        i = 1;
    if (i == 0) {
        const double s = 0.5 / std::sqrt(1 + m(0, 0) - m(1, 1) - m(2, 2));
        kuVec4d::set(0.25 / s, s * (m(1, 0) + m(0, 1)), s * (m(2, 0) + m(0, 2)), s * (m(2, 1) - m(1, 2)));
    } else if (i == 1) {
        const double s = 0.5 / std::sqrt(1 + m(1, 1) - m(0, 0) - m(2, 2));
        kuVec4d::set(s * (m(1, 0) + m(0, 1)), 0.25 / s, s * (m(2, 1) + m(1, 2)), s * (m(0, 2) - m(2, 0)));
    } else {
        const double s = 0.5 / std::sqrt(1 + m(2, 2) - m(0, 0) - m(1, 1));
        kuVec4d::set(s * (m(2, 0) + m(0, 2)), s * (m(2, 1) + m(1, 2)), 0.25 / s, s * (m(1, 0) - m(0, 1)));
    }
}

// Interpolates between two unit quaternions at constant angular speed and returns 1 minus the
// cosine between them, taken after the sign flip, so near 0 means that they are almost the same
// rotation. The result is built in a local, so it may be the same object as either input.
double kuQuatd::slerp(kuQuatd& result, const kuQuatd& q0in, const kuQuatd& q1, double t)
{
    kuQuatd q0 = q0in;
    double c = dot(q0, q1);
    // q and -q describe the same rotation, so flipping one end when the dot product is negative
    // takes the shorter way round.
    if (c < 0) {
        q0.kuVec4d::set(-q0.x, -q0.y, -q0.z, -q0.w);
        c = -c;
    }
    double k0, k1;
    // For nearly equal inputs sin(theta) approaches zero and the division would lose its
    // precision, so plain linear weights are used. This branch also catches a dot product that
    // rounding has pushed just above 1, where acos would return NaN.
    if (1 - c > 0.0001) {
        const double theta = std::acos(c);
        const double s = std::sin(theta);
        k0 = std::sin((1 - t) * theta) / s;
        k1 = std::sin(t * theta) / s;
    } else {
        k0 = 1 - t;
        k1 = t;
    }
    kuQuatd r(k0 * q0.x + k1 * q1.x, k0 * q0.y + k1 * q1.y, k0 * q0.z + k1 * q1.z, k0 * q0.w + k1 * q1.w);
    result.copy(r);
    result.setNormalized(r);
    return 1 - c;
}

void kuMat4d::set(const double v[16])
{
    for (int i = 0; i < 16; ++i)
        m[i] = v[i];
}

void kuMat4d::set(double a00, double a01, double a02, double a03, double a10, double a11, double a12, double a13,
                  double a20, double a21, double a22, double a23, double a30, double a31, double a32, double a33)
{
    const double v[16] = {a00, a01, a02, a03, a10, a11, a12, a13, a20, a21, a22, a23, a30, a31, a32, a33};
    set(v);
}

void kuMat4d::setIdentity()
{
    // The diagonal elements are 0, 5, 10 and 15, the multiples of 5.
    for (int i = 0; i < 16; ++i)
        m[i] = (i % 5 == 0) ? 1.0 : 0.0;
}

void kuMat4d::multiply(const kuMat4d& a, const kuMat4d& b)
{
    // The product is collected in a local array so that a or b may be this matrix. With row
    // vectors, a is the transform applied first and b the second.
    double r[16];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r[4 * i + j] = a.m[4 * i] * b.m[j] + a.m[4 * i + 1] * b.m[4 + j] + a.m[4 * i + 2] * b.m[8 + j] +
                           a.m[4 * i + 3] * b.m[12 + j];
    set(r);
}

// Expects a unit axis and an angle in radians. The signs follow the column form: a quarter turn
// about z takes (1, 0, 0) to (0, 1, 0) through transformColumn, but to (0, -1, 0) through
// transformPoint, which multiplies from the left.
void kuMat4d::setRotation(double x, double y, double z, double theta)
{
    const double c = std::cos(theta), s = std::sin(theta), t = 1 - c;
    set(c + x * x * t, x * y * t - z * s, x * z * t + y * s, 0,
        x * y * t + z * s, c + y * y * t, y * z * t - x * s, 0,
        x * z * t - y * s, y * z * t + x * s, c + z * z * t, 0,
        0, 0, 0, 1);
}

void kuMat4d::setTranslation(double x, double y, double z)
{
    setIdentity();
    m[12] = x;
    m[13] = y;
    m[14] = z;
}

// Returns false for a singular matrix. This matrix is written in that case too, with the partly
// reduced values, so the result must be checked before the contents are used. src may be this
// matrix, since the work is done on a copy.
bool kuMat4d::invert(const kuMat4d& src)
{
    // Gauss-Jordan elimination with full pivoting, in place on a copy.
    double a[4][4];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            a[i][j] = src.at(i, j);
    int indxc[4], indxr[4], ipiv[4] = {0, 0, 0, 0};
    bool ok = true;
    for (int i = 0; i < 4 && ok; ++i) {
        double big = 0;
        int irow = 0, icol = 0;
        for (int j = 0; j < 4; ++j) {
            if (ipiv[j] == 1)
                continue;
            for (int k = 0; k < 4; ++k) {
                // Only rows and columns that have not yet held a pivot are candidates. Accepting
                // equality lets an all-zero remainder still choose a fresh slot, which the zero
                // pivot test below then rejects.
                if (ipiv[k] == 0 && std::fabs(a[j][k]) >= big) {
                    big = std::fabs(a[j][k]);
                    irow = j;
                    icol = k;
                }
            }
        }
        // The count passes 1 when no candidate was accepted and icol stayed at a used column, as
        // happens when the remaining values are NaN.
        if (++ipiv[icol] > 1) {
            ok = false;
            break;
        }
        if (irow != icol)
            for (int l = 0; l < 4; ++l)
                std::swap(a[irow][l], a[icol][l]);
        indxr[i] = irow;
        indxc[i] = icol;
        if (a[icol][icol] == 0) {
            ok = false;
            break;
        }
        const double pivinv = 1.0 / a[icol][icol];
        // Putting 1 in the pivot's place before scaling lets the inverse grow in the same storage:
        // the slot ends up holding 1 / pivot, and no second matrix is needed.
        a[icol][icol] = 1.0;
        for (int l = 0; l < 4; ++l)
            a[icol][l] *= pivinv;
        for (int ll = 0; ll < 4; ++ll) {
            if (ll == icol)
                continue;
            const double dum = a[ll][icol];
            a[ll][icol] = 0;
            for (int l = 0; l < 4; ++l)
                a[ll][l] -= a[icol][l] * dum;
        }
    }
    if (ok) {
        // The row swaps made while pivoting left the inverse with its columns permuted. Undoing
        // them in reverse order restores the right arrangement.
        for (int l = 3; l >= 0; --l)
            if (indxr[l] != indxc[l])
                for (int k = 0; k < 4; ++k)
                    std::swap(a[k][indxr[l]], a[k][indxc[l]]);
    }
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            at(i, j) = a[i][j];
    return ok;
}

// Expects a unit quaternion, as nothing here divides by its length. The signs match setRotation,
// so the same column form applies.
void kuMat4d::setFromQuat(const kuQuatd& q)
{
    const double x = q.x, y = q.y, z = q.z, w = q.w;
    set(1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y), 0,
        2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x), 0,
        2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y), 0,
        0, 0, 0, 1);
}

bool kuMat4d::isFinite() const
{
    for (double v : m)
        if (!std::isfinite(v))
            return false;
    return true;
}

kuMat4f& kuMat4f::operator=(const kuMat4d& d)
{
    for (int i = 0; i < 16; ++i)
        m[i] = static_cast<float>(d.m[i]);
    return *this;
}

void kuMat4f::set(const float v[16])
{
    for (int i = 0; i < 16; ++i)
        m[i] = v[i];
}

// Transforms -----------------------------------------------------------------

template <typename T, int N>
static void rowTimes(const T* v, const T* m, T* out)
{
    // Each result element needs the whole input, so results are held in r until the end and out
    // may be the same array as v.
    T r[N];
    for (int j = 0; j < N; ++j) {
        T s = 0;
        for (int i = 0; i < N; ++i)
            s += v[i] * m[N * i + j];
        r[j] = s;
    }
    for (int j = 0; j < N; ++j)
        out[j] = r[j];
}

// The counterpart of rowTimes: each output element is the dot product of a matrix row with v. It
// equals rowTimes with the transposed matrix.
template <typename T, int N>
static void timesColumn(const T* v, const T* m, T* out)
{
    T r[N];
    for (int i = 0; i < N; ++i) {
        T s = 0;
        for (int j = 0; j < N; ++j)
            s += m[N * i + j] * v[j];
        r[i] = s;
    }
    for (int i = 0; i < N; ++i)
        out[i] = r[i];
}

void transformRow(const float in[4], const kuMat4f& m, float out[4]) { rowTimes<float, 4>(in, m.m, out); }
void transformColumn(const float in[4], const kuMat4f& m, float out[4]) { timesColumn<float, 4>(in, m.m, out); }

void transformRow(const kuVec3f& v, float w, const kuMat4f& m, float out[4])
{
    const float in[4] = {v.x, v.y, v.z, w};
    rowTimes<float, 4>(in, m.m, out);
}

void transformColumn(const kuVec3f& v, float w, const kuMat4f& m, float out[4])
{
    const float in[4] = {v.x, v.y, v.z, w};
    timesColumn<float, 4>(in, m.m, out);
}

kuVec3d transformRow(const kuVec3d& v, const kuMat3d& m)
{
    kuVec3d r;
    // The components are read and written as an array starting at x, so this relies on x, y and z
    // lying next to each other in that order.
    rowTimes<double, 3>(&v.x, m.m, &r.x);
    return r;
}

kuVec3d transformColumn(const kuVec3d& v, const kuMat3d& m)
{
    kuVec3d r;
    timesColumn<double, 3>(&v.x, m.m, &r.x);
    return r;
}

kuVec3f transformRow(const kuVec3f& v, const kuMat3f& m)
{
    kuVec3f r;
    rowTimes<float, 3>(&v.x, m.m, &r.x);
    return r;
}

kuVec3f transformColumn(const kuVec3f& v, const kuMat3f& m)
{
    kuVec3f r;
    timesColumn<float, 3>(&v.x, m.m, &r.x);
    return r;
}

// The fourth output is dropped without a division, so this suits affine matrices. A w of 1
// transforms a point, while 0 leaves out the translation row.
kuVec3d transformRow(const kuVec3d& v, double w, const kuMat4d& m)
{
    const double in[4] = {v.x, v.y, v.z, w};
    double out[4];
    rowTimes<double, 4>(in, m.m, out);
    return {out[0], out[1], out[2]};
}

kuVec3d transformColumn(const kuVec3d& v, double w, const kuMat4d& m)
{
    const double in[4] = {v.x, v.y, v.z, w};
    double out[4];
    timesColumn<double, 4>(in, m.m, out);
    return {out[0], out[1], out[2]};
}

// The same idea one dimension lower: z is the homogeneous weight, and the third output is
// discarded.
kuVec2d transformRow(const kuVec2d& v, double z, const kuMat3d& m)
{
    const double in[3] = {v.x, v.y, z};
    double out[3];
    rowTimes<double, 3>(in, m.m, out);
    return {out[0], out[1]};
}

kuVec2d transformColumn(const kuVec2d& v, double z, const kuMat3d& m)
{
    const double in[3] = {v.x, v.y, z};
    double out[3];
    timesColumn<double, 3>(in, m.m, out);
    return {out[0], out[1]};
}

void transformRow(const float in[2], float z, const kuMat3f& m, float out[2])
{
    const float v[3] = {in[0], in[1], z};
    float r[3];
    rowTimes<float, 3>(v, m.m, r);
    out[0] = r[0];
    out[1] = r[1];
}

void transformColumn(const float in[2], float z, const kuMat3f& m, float out[2])
{
    const float v[3] = {in[0], in[1], z};
    float r[3];
    timesColumn<float, 3>(v, m.m, r);
    out[0] = r[0];
    out[1] = r[1];
}

kuVec2d transformRow(const kuVec2d& v, const kuMat2d& m)
{
    kuVec2d r;
    rowTimes<double, 2>(&v.x, m.m, &r.x);
    return r;
}

kuVec2d transformColumn(const kuVec2d& v, const kuMat2d& m)
{
    kuVec2d r;
    timesColumn<double, 2>(&v.x, m.m, &r.x);
    return r;
}

kuVec3d getRow(const kuMat3d& m, int i) { return {m.m[3 * i], m.m[3 * i + 1], m.m[3 * i + 2]}; }
kuVec3d getColumn(const kuMat3d& m, int j) { return {m.m[j], m.m[j + 3], m.m[j + 6]}; }
kuVec2d getRow(const kuMat2d& m, int i) { return {m.m[2 * i], m.m[2 * i + 1]}; }
kuVec2d getColumn(const kuMat2d& m, int j) { return {m.m[j], m.m[j + 2]}; }

void getRow(const kuMat4f& m, int i, float out[4])
{
    for (int k = 0; k < 4; ++k)
        out[k] = m.m[4 * i + k];
}

void getColumn(const kuMat4f& m, int j, float out[4])
{
    for (int k = 0; k < 4; ++k)
        out[k] = m.m[4 * k + j];
}

// Bounding volumes -------------------------------------------------------------

void kuBoundingBoxd::setEmpty()
{
    // The bounds are inverted as far as they go, so the first extend sets both min and max to that
    // point without a special case.
    min.set(DBL_MAX, DBL_MAX, DBL_MAX);
    max.set(-DBL_MAX, -DBL_MAX, -DBL_MAX);
}

void kuBoundingBoxd::intersect(const kuBoundingBoxd& o)
{
    min.set(std::max(min.x, o.min.x), std::max(min.y, o.min.y), std::max(min.z, o.min.z));
    max.set(std::min(max.x, o.max.x), std::min(max.y, o.max.y), std::min(max.z, o.max.z));
}

void kuBoundingBoxd::extend(const kuVec3d& p)
{
    min.set(std::min(min.x, p.x), std::min(min.y, p.y), std::min(min.z, p.z));
    max.set(std::max(max.x, p.x), std::max(max.y, p.y), std::max(max.z, p.z));
}

void kuBoundingBoxd::clampX()
{
    if (min.x < -1)
        min.x = -1;
    if (max.x > 1)
        max.x = 1;
}

int kuBoundingBoxd::testPoint(const kuVec3d& p) const
{
    // An inverted x range marks the empty box, which contains no point. Points on the boundary
    // count as inside.
    if (max.x < min.x)
        return 1;
    const bool in = min.x <= p.x && p.x <= max.x && min.y <= p.y && p.y <= max.y && min.z <= p.z && p.z <= max.z;
    return in ? 0 : 1;
}

// Tests just two corners: the one farthest along the plane normal and the one farthest against it.
// If the first is behind the plane the whole box is outside; if the second is in front the whole
// box is inside; otherwise it straddles. For a box from 0 to 1 and the plane x - 0.5, the values
// are 0.5 and -0.5, which gives 2.
template <typename V>
static int boxAgainstPlane(const V& mn, const V& mx, const kuPlanef& pl)
{
    if (mx.x < mn.x)
        return 1;
    const double a = pl.x, b = pl.y, c = pl.z, d = pl.w;
    const double px = a > 0 ? mx.x : mn.x, py = b > 0 ? mx.y : mn.y, pz = c > 0 ? mx.z : mn.z;
    const double nx = a > 0 ? mn.x : mx.x, ny = b > 0 ? mn.y : mx.y, nz = c > 0 ? mn.z : mx.z;
    if (a * px + b * py + c * pz + d < 0)
        return 1;
    return (a * nx + b * ny + c * nz + d >= 0) ? 0 : 2;
}

// On entry mask selects the planes to test, and on return it holds those the box straddles, so
// boxes nested inside this one can skip the planes already cleared. With mask binary 101, plane 0
// passed and plane 2 straddled, it becomes 100 and the result is 2. An outside box also leaves
// mask 0, so only the return value tells it from a fully inside one.
template <typename Box>
static int boxAgainstPolytope(const Box& box, const kuPolytope& t, int* mask)
{
    int bits = 0;
    for (int i = 0; i < t.count && i < kuPolytope::kMaxPlanes; ++i) {
        if (mask && !(*mask & (1 << i)))
            continue;
        const int r = box.testPlane(t.planes[i]);
        if (r == 1) {
            if (mask)
                *mask = 0;
            return 1;
        }
        if (r == 2)
            bits |= 1 << i;
    }
    if (mask)
        *mask = bits;
    return bits ? 2 : 0;
}

int kuBoundingBoxd::testPlane(const kuPlanef& plane) const { return boxAgainstPlane(min, max, plane); }
int kuBoundingBoxd::testPolytope(const kuPolytope& p, int* mask) const { return boxAgainstPolytope(*this, p, mask); }

// Intersects boxes whose x axis is cyclic with period 2, where W may reach past -1 or 1. B is
// tried against W as it stands and against W moved by one period. With W from 0.8 to 1.2 and B
// from -1 to -0.7, the direct try is empty, but W shifted by -2 meets B from -1 to -0.8.
static kuBoundingBoxd wrappedIntersection(const kuBoundingBoxd& W, const kuBoundingBoxd& B)
{
    // B spans the full circle in x, so it cannot restrict W there and only y and z are cut.
    if (B.min.x == -1.0 && B.max.x == 1.0) {
        kuBoundingBoxd r = W;
        r.min.y = std::max(W.min.y, B.min.y);
        r.max.y = std::min(W.max.y, B.max.y);
        r.min.z = std::max(W.min.z, B.min.z);
        r.max.z = std::min(W.max.z, B.max.z);
        return r;
    }
    kuBoundingBoxd t1 = W;
    t1.intersect(B);
    kuBoundingBoxd t2 = W;
    const double shift = W.min.x < -1 ? 2.0 : (W.max.x > 1 ? -2.0 : 0.0);
    t2.min.x += shift;
    t2.max.x += shift;
    t2.intersect(B);
    if (t1.isEmpty())
        return t2;
    if (t2.isEmpty())
        return t1;
    // Both tries overlap, so the true result would be two separate pieces. The narrower box is
    // returned whole, which is enough for testBox, as it only asks whether the result is empty.
    return (B.max.x - B.min.x <= W.max.x - W.min.x) ? B : W;
}

int kuBoundingBoxd::testBox(const kuBoundingBoxd& B) const
{
    const kuBoundingBoxd& A = *this;
    kuBoundingBoxd q = A;
    // The box that reaches past the -1 to 1 range takes the role of W. Empty boxes are kept out of
    // this choice, since their inverted bounds say nothing about wrapping.
    if ((A.min.x < -1 || A.max.x > 1) && !A.isEmpty())
        q = wrappedIntersection(A, B);
    else if ((B.min.x >= -1 && B.max.x <= 1) || B.isEmpty())
        q.intersect(B);
    else
        q = wrappedIntersection(B, A);
    return q.isEmpty() ? 1 : 0;
}

void kuBoundingBoxf::setEmpty()
{
    min.set(FLT_MAX, FLT_MAX, FLT_MAX);
    max.set(-FLT_MAX, -FLT_MAX, -FLT_MAX);
}

void kuBoundingBoxf::extend(const kuVec3f& p)
{
    min.set(std::min(min.x, p.x), std::min(min.y, p.y), std::min(min.z, p.z));
    max.set(std::max(max.x, p.x), std::max(max.y, p.y), std::max(max.z, p.z));
}

int kuBoundingBoxf::testPointf(const kuVec3f& p) const
{
    if (max.x < min.x)
        return 1;
    const bool in = min.x <= p.x && p.x <= max.x && min.y <= p.y && p.y <= max.y && min.z <= p.z && p.z <= max.z;
    return in ? 0 : 1;
}

int kuBoundingBoxf::testPlane(const kuPlanef& plane) const { return boxAgainstPlane(min, max, plane); }
int kuBoundingBoxf::testPolytope(const kuPolytope& p, int* mask) const { return boxAgainstPolytope(*this, p, mask); }

// Sums the squared distance from the centre to the nearest point of the box; an axis on which the
// centre lies within the box adds nothing. A centre at x = 3 against a box ending at x = 1, level
// on the other axes, gives 4, so a radius of 2 just touches and counts as overlapping.
int kuBoundingSphered::testBox(const kuBoundingBoxd& B) const
{
    double d2 = 0;
    const double c[3] = {centre.x, centre.y, centre.z};
    const double lo[3] = {B.min.x, B.min.y, B.min.z};
    const double hi[3] = {B.max.x, B.max.y, B.max.z};
    for (int i = 0; i < 3; ++i) {
        if (c[i] > hi[i])
            d2 += (c[i] - hi[i]) * (c[i] - hi[i]);
        else if (c[i] < lo[i])
            d2 += (lo[i] - c[i]) * (lo[i] - c[i]);
    }
    return d2 > radius * radius ? 1 : 0;
}

int kuBoundingSphered::testPoint(const kuVec3d& p) const
{
    // A negative radius accepts every point, while a zero radius accepts none, not even the
    // centre.
    if (radius < 0)
        return 0;
    if (radius == 0)
        return 1;
    const kuVec3d d = p - centre;
    return (kuVec3d::dot(d, d) - radius * radius > 0) ? 1 : 0;
}

// Frustum ----------------------------------------------------------------------

template <typename Mat>
static bool frustumFrom(kuPolytope& poly, const Mat& M)
{
    // Three corners of the clip cube for each face, and their order decides which way the normal
    // points. Under the identity the first face gets (-1, 0, 0), pointing outward; a matrix that
    // mirrors one axis, as the inverse of an OpenGL-style projection does, turns the normals
    // inward, the side boxAgainstPlane treats as inside.
    static const int kCorners[6][3][3] = {
        {{-1, 1, 1}, {-1, -1, 1}, {-1, -1, -1}},
        {{-1, 1, 1}, {-1, 1, -1}, {1, 1, -1}},
        {{1, 1, -1}, {1, -1, -1}, {1, -1, 1}},
        {{-1, -1, -1}, {-1, -1, 1}, {1, -1, 1}},
        {{-1, 1, -1}, {-1, -1, -1}, {1, -1, -1}},
        {{1, 1, 1}, {1, -1, 1}, {-1, -1, 1}},
    };
    // Stays 0 on either failure below. A polytope without planes reports each box as inside, so
    // callers need to heed the returned false.
    poly.count = 0;
    kuPlanef planes[6];
    for (int f = 0; f < 6; ++f) {
        kuVec3d p[3];
        for (int k = 0; k < 3; ++k) {
            const double x = kCorners[f][k][0], y = kCorners[f][k][1], z = kCorners[f][k][2];
            const auto* m = M.m;
            const double X = x * m[0] + y * m[4] + z * m[8] + m[12];
            const double Y = x * m[1] + y * m[5] + z * m[9] + m[13];
            const double Z = x * m[2] + y * m[6] + z * m[10] + m[14];
            const double W = x * m[3] + y * m[7] + z * m[11] + m[15];
            if (W == 0)
                return false;
            p[k].set(static_cast<float>(X / W), static_cast<float>(Y / W), static_cast<float>(Z / W));
        }
        kuVec3d n;
        n.setCross(p[0] - p[1], p[2] - p[1]);
        const double len = n.length();
        // The three corners fell on one line or point, as with a singular matrix, and define no
        // plane.
        if (len == 0)
            return false;
        n = n * (1.0 / len);
        const double d = -kuVec3d::dot(n, p[1]);
        planes[f] = kuPlanef(static_cast<float>(n.x), static_cast<float>(n.y), static_cast<float>(n.z),
                             static_cast<float>(d));
    }
    for (int f = 0; f < 6; ++f)
        poly.planes[f] = planes[f];
    poly.count = 6;
    return true;
}

// The matrix must lead from clip space to the space of the boxes, the inverse of the usual view
// and projection product, because the cube's corners are sent through it.
bool kuFrustum::setFromMatrix(const kuMat4d& m) { return frustumFrom(*this, m); }
bool kuFrustum::setFromMatrixf(const kuMat4f& m) { return frustumFrom(*this, m); }

} // namespace ku::ZARN
