// Quaternions: conversions to and from rotation matrices and Euler angles,
// products, inverses and interpolation.
#include <cmath>

#include "qxMathTypes.h"

// Builds quaternions from matrices, Euler angles and other quaternions, and turns them back into
// matrices and angles. The templates serve float and double alike, while matrix output and slerp
// are written per type: float takes unit length for granted and uses polynomial weights, double
// divides by the squared length and uses sines. setFromMatrix reads the element layout that
// rotationRows writes. It also needs element 15 once the trace is negative, which getMatrix fills
// and getMatrix3 does not.
template <class D, class T>
D& qxQuaternionOf<D, T>::setFromMatrix(const Matrix& a)
{
    const T* m = a.m;
    T trace = m[0] + m[5] + m[10];
    if (trace >= 0) {
        // For a rotation s is 2w and m[9] - m[6] is 4xw, so multiplying by h = 1 / (4w) leaves x.
        // A trace of 0 or more keeps s at 1 or above.
        T s = std::sqrt(trace + 1);
        T h = T(0.5) / s;
        return set((m[9] - m[6]) * h, (m[2] - m[8]) * h, (m[4] - m[1]) * h, s / 2);
    }
    // The largest diagonal element marks the largest of x, y and z. With a negative trace that
    // component squared exceeds 1/4, so the divisor s stays above 1 for a rotation.
    int i = m[5] > m[0] ? 1 : 0;
    if (m[10] > (i == 1 ? m[5] : m[0]))
        i = 2;
    // Element 15 enters these branches, not the constant 1.
    if (i == 0) {
        // Half a turn about x has diagonal 1, -1, -1: with element 15 at 1, s = sqrt(4) = 2,
        // giving x = 1 and zeros elsewhere.
        T s = std::sqrt(m[0] - (m[5] + m[10]) + m[15]);
        T h = T(0.5) / s;
        return set(s / 2, (m[4] + m[1]) * h, (m[8] + m[2]) * h, (m[9] - m[6]) * h);
    }
    if (i == 1) {
        T s = std::sqrt(m[15] + (m[5] - (m[10] + m[0])));
        T h = T(0.5) / s;
        return set((m[4] + m[1]) * h, s / 2, (m[9] + m[6]) * h, (m[2] - m[8]) * h);
    }
    T s = std::sqrt(m[15] + (m[10] - (m[5] + m[0])));
    T h = T(0.5) / s;
    return set((m[8] + m[2]) * h, (m[9] + m[6]) * h, s / 2, (m[4] - m[1]) * h);
}

// Expands the product X * Y * Z of three single-axis quaternions, in the order multiply uses. The
// half angles are negated: ax = pi/2 alone gives x = -0.7071, w = 0.7071.
template <class D, class T>
D& qxQuaternionOf<D, T>::setEuler(T ax, T ay, T az)
{
    T hx = -ax / 2, hy = -ay / 2, hz = -az / 2;
    T sA = std::sin(hx), cA = std::cos(hx), sB = std::sin(hy), cB = std::cos(hy), sC = std::sin(hz),
      cC = std::cos(hz);
    return set(sA * cB * cC + cA * sB * sC, cA * sB * cC - sA * cB * sC, sA * sB * cC + cA * cB * sC,
               cA * cB * cC - sA * sB * sC);
}

// The middle angle comes from asin and so lies in [-pi/2, pi/2]; a triple given to setEuler with
// ay beyond that comes back as different angles.
template <class D, class T>
void qxQuaternionOf<D, T>::getEuler(T* ax, T* ay, T* az) const
{
    Matrix r;
    r.makeQuaternionRotation(static_cast<const D&>(*this));
    const T* m = r.m;
    // Rounding can push the element slightly past 1 in size, where asin would return NaN.
    T v = -m[2];
    if (v > 1)
        v = 1;
    if (v < -1)
        v = -1;
    T y = std::asin(v);
    if (std::cos(y) == 0) {
        *ax = std::atan2(m[4], m[5]);
        *az = 0;
    } else {
        *ax = std::atan2(m[6], m[10]);
        *az = std::atan2(m[1], m[0]);
    }
    *ay = y;
}

// Hamilton product a * b with eight multiplications instead of sixteen, the rest being sums and
// halvings. The products sit in locals before set runs, so a or b may be this object.
template <class D, class T>
D& qxQuaternionOf<D, T>::multiply(const D& a, const D& b)
{
    T a1 = (a.w + a.x) * (b.w + b.x), a2 = (a.z - a.y) * (b.y - b.z), a3 = (a.w - a.x) * (b.y + b.z),
      a4 = (a.y + a.z) * (b.w - b.x), a5 = (a.x + a.z) * (b.x + b.y), a6 = (a.x - a.z) * (b.x - b.y),
      a7 = (a.w + a.y) * (b.w - b.z), a8 = (a.w - a.y) * (b.w + b.z);
    return set(a1 - (a5 + a6 + a7 + a8) / 2, a3 + (a5 - a6 + a7 - a8) / 2, a4 + (a5 - a6 - a7 + a8) / 2,
               a2 + (a7 + a8 - a5 - a6) / 2);
}

template <class D, class T>
D& qxQuaternionOf<D, T>::conjugate(const D& q)
{
    return set(-q.x, -q.y, -q.z, q.w);
}

// Conjugate divided by the squared length, so q need not be unit but must not be zero. For (0, 0,
// 0, 2), k is 1/4 and w becomes 0.5.
template <class D, class T>
D& qxQuaternionOf<D, T>::invert(const D& q)
{
    T k = T(1) / (q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    conjugate(q);
    return set(x * k, y * k, z * k, w * k);
}

// The result is not renormalised: halfway between (0, 0, 0, 1) and (1, 0, 0, 0) its length is
// 0.7071.
template <class D, class T>
D& qxQuaternionOf<D, T>::lerp(T t, const D& a, const D& b)
{
    T u = 1 - t;
    return set(u * a.x + t * b.x, u * a.y + t * b.y, u * a.z + t * b.z, u * a.w + t * b.w);
}

// b and -b are the same rotation, so a negative dot flips the weight of b to take the shorter arc.
// At t = 1 the result is then -b.
template <class D, class T>
D& qxQuaternionOf<D, T>::lerpShortest(T t, const D& a, const D& b)
{
    T u = 1 - t;
    T s = a.dot(b) >= 0 ? t : -t;
    return set(u * a.x + s * b.x, u * a.y + s * b.y, u * a.z + s * b.z, u * a.w + s * b.w);
}

// The template bodies are visible only here, so other sources link against these two
// instantiations.
template class qxQuaternionOf<qxQuaternionf, float>;
template class qxQuaternionOf<qxQuaterniond, double>;

namespace {

// s must be 2 divided by the squared length of the quaternion. Only the nine rotation elements are
// written.
template <class T, class M>
void rotationRows(T x, T y, T z, T w, T s, M* out)
{
    T* m = out->m;
    m[0] = 1 - s * (y * y + z * z);
    m[1] = s * (x * y - z * w);
    m[2] = s * (x * z + y * w);
    m[4] = s * (x * y + z * w);
    m[5] = 1 - s * (x * x + z * z);
    m[6] = s * (y * z - x * w);
    m[8] = s * (x * z - y * w);
    m[9] = s * (y * z + x * w);
    m[10] = 1 - s * (x * x + y * y);
}

template <class M>
void clearFrame(M* out)
{
    auto* m = out->m;
    m[3] = m[7] = m[11] = 0;
    m[12] = m[13] = m[14] = 0;
    m[15] = 1;
}

// Weights of the polynomial slerp: rows are powers of t, columns powers of c.
const float kSlerpA[4][4] = {{0.99863404f, 0.003932726f, -0.004032632f, 0.0014658537f},
                             {0.04650554f, -1.6776977f, 0.9328559f, -0.30166376f},
                             {-1.4825481f, 2.2625163f, -1.1350006f, 0.35503235f},
                             {0.43604252f, -0.58481854f, 0.20214467f, -0.05336862f}};
// Mirror of kSlerpA, equal to its polynomial at 1 - t up to rounding, so the two tables must
// change together.
const float kSlerpB[4][4] = {{-0.0013659477f, 0.0039327317f, -0.004032634f, 0.0014658504f},
                             {1.610463f, -1.0928789f, 0.7307107f, -0.24829479f},
                             {-0.17442055f, 0.5080601f, -0.5285651f, 0.19492556f},
                             {-0.4360425f, 0.58481884f, -0.20214564f, 0.053369258f}};

// Sums p[i][j] * t^i * c^j. The fit is approximate: at t = 0, c = 0 the first table yields
// 0.99863404, not 1.
float polynomial(const float p[4][4], float t, float c)
{
    float sum = 0, ti = 1;
    for (int i = 0; i < 4; ++i, ti *= t) {
        float cj = 1;
        for (int j = 0; j < 4; ++j, cj *= c)
            sum += p[i][j] * ti * cj;
    }
    return sum;
}

}  // namespace

void qxQuaternionf::getMatrix(qxMatrix44f* out) const
{
    rotationRows(x, y, z, w, 2.0f, out);
    clearFrame(out);
}

// Leaves elements 3, 7 and 11 to 15 as the caller had them.
void qxQuaternionf::getMatrix3(qxMatrix44f* out) const { rotationRows(x, y, z, w, 2.0f, out); }

qxQuaternionf& qxQuaternionf::slerp(float t, const qxQuaternionf& a, const qxQuaternionf& b)
{
    float c = float(a.dot(b));
    float sign = 1;
    if (c < 0) {
        sign = -1;
        c = -c;
    }
    float wa, wb;
    // Above a cosine of about 0.92 the arc is short enough for plain linear weights.
    if (1 - c > 0.08f) {
        wa = polynomial(kSlerpA, t, c);
        wb = polynomial(kSlerpB, t, c);
    } else {
        wa = 1 - t;
        wb = t;
    }
    wb *= sign;
    return set(wa * a.x + wb * b.x, wa * a.y + wb * b.y, wa * a.z + wb * b.z, wa * a.w + wb * b.w);
}

// Dividing by n2 cancels any scale in the quaternion, and a zero quaternion yields the identity.
void qxQuaterniond::getMatrix(qxMatrix44d* out) const
{
    double n2 = x * x + y * y + z * z + w * w;
    rotationRows(x, y, z, w, n2 > 0 ? 2 / n2 : 0.0, out);
    clearFrame(out);
}

qxQuaterniond& qxQuaterniond::slerp(double t, const qxQuaterniond& a, const qxQuaterniond& b)
{
    double c = a.dot(b);
    double sign = 1;
    if (c < 0) {
        sign = -1;
        c = -c;
    }
    double wa, wb;
    // Near c = 1 the sine in the divisor vanishes. A dot rounded above 1 also lands in the linear
    // branch, so acos does not see it.
    if (1 - c > qxMathPrecision<double>::kTolerance) {
        double theta = std::acos(c), s = std::sin(theta);
        wa = std::sin((1 - t) * theta) / s;
        wb = std::sin(t * theta) / s;
    } else {
        wa = 1 - t;
        wb = t;
    }
    wb *= sign;
    return set(wa * a.x + wb * b.x, wa * a.y + wb * b.y, wa * a.z + wb * b.z, wa * a.w + wb * b.w);
}
