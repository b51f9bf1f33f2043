// The kit's math value types: vectors, 4x4 matrices and quaternions in single
// and double precision, and byte vectors. Plain values of consecutive
// components without header or padding; row vectors (a point is (x, y, z, 1)
// times a matrix, translation in elements 12 to 14). Angles in radians.
//
// The float and double forms share one implementation (the templates below);
// what differs between them (tolerances, thresholds, factors) is in
// qxMathPrecision.
#pragma once

#include <cstdint>

#include "qxResult.h"

class qxVec2f;
class qxVec3f;
class qxVec4f;
class qxVec2d;
class qxVec3d;
class qxVec4d;
class qxMatrix44f;
class qxMatrix44d;
class qxQuaternionf;
class qxQuaterniond;
class qxPlane;
struct qxMatrix44fDecomposition;
struct qxMatrix44dDecomposition;

// The library-wide enumerations (registered as meta enums by qxMathInit.h).
enum QX_MATH_MATRIX_DECOMPOSITION {
    QX_MATH_MATRIX_DECOMPOSITION_TRANSLATE_X = 0,
    QX_MATH_MATRIX_DECOMPOSITION_TRANSLATE_Y = 1,
    QX_MATH_MATRIX_DECOMPOSITION_TRANSLATE_Z = 2,
    QX_MATH_MATRIX_DECOMPOSITION_ROTATE_X = 3,
    QX_MATH_MATRIX_DECOMPOSITION_ROTATE_Y = 4,
    QX_MATH_MATRIX_DECOMPOSITION_ROTATE_Z = 5,
    QX_MATH_MATRIX_DECOMPOSITION_SCALE_X = 6,
    QX_MATH_MATRIX_DECOMPOSITION_SCALE_Y = 7,
    QX_MATH_MATRIX_DECOMPOSITION_SCALE_Z = 8,
    QX_MATH_MATRIX_DECOMPOSITION_SHEAR_XY = 9,
    QX_MATH_MATRIX_DECOMPOSITION_SHEAR_XZ = 10,
    QX_MATH_MATRIX_DECOMPOSITION_SHEAR_YZ = 11
};
enum QX_MATH_COLORSPACE_FORMAT {
    QX_MATH_COLORSPACE_FORMAT_ABGR = 0,
    QX_MATH_COLORSPACE_FORMAT_RGBA = 1,
    QX_MATH_COLORSPACE_FORMAT_ARGB = 2,
    QX_MATH_COLORSPACE_FORMAT_BGR = 3,
    QX_MATH_COLORSPACE_FORMAT_RGB = 4,
    QX_MATH_COLORSPACE_FORMAT_HSV = 5,
    QX_MATH_COLORSPACE_FORMAT_BGRA = 6
};
enum QX_MATH_PLANAR_REGION {
    QX_MATH_PLANAR_REGION_XP_YP = 0,
    QX_MATH_PLANAR_REGION_XP_YN = 1,
    QX_MATH_PLANAR_REGION_XN_YP = 2,
    QX_MATH_PLANAR_REGION_XN_YN = 3
};
enum QX_MATH_SPATIAL_REGION {
    QX_MATH_SPATIAL_REGION_XP_YP_ZP = 0,
    QX_MATH_SPATIAL_REGION_XP_YP_ZN = 1,
    QX_MATH_SPATIAL_REGION_XP_YN_ZP = 2,
    QX_MATH_SPATIAL_REGION_XP_YN_ZN = 3,
    QX_MATH_SPATIAL_REGION_XN_YP_ZP = 4,
    QX_MATH_SPATIAL_REGION_XN_YP_ZN = 5,
    QX_MATH_SPATIAL_REGION_XN_YN_ZP = 6,
    QX_MATH_SPATIAL_REGION_XN_YN_ZN = 7
};
enum QX_MATH_CONTAINMENT_RESULTS {
    QX_MATH_CONTAINMENT_RESULTS_NONE = 0,
    QX_MATH_CONTAINMENT_RESULTS_PARTIAL = 1,
    QX_MATH_CONTAINMENT_RESULTS_ALL = 2
};
enum ISET_SIDES { FRONT_SIDE = 0, BACK_SIDE = 1, BOTH_SIDES = 2 };

// The precision-dependent constants and the sibling types of each precision.
template <class T>
struct qxMathPrecision;

template <>
struct qxMathPrecision<float> {
    typedef qxVec2f Vec2;
    typedef qxVec3f Vec3;
    typedef qxVec4f Vec4;
    typedef qxMatrix44f Matrix;
    typedef qxQuaternionf Quaternion;
    typedef qxMatrix44fDecomposition Decomposition;
    // Intermediate sums the library carries wider than the type.
    typedef double Wide;
    static constexpr float kTolerance = 5e-7f;
    static constexpr float kInvertThreshold = 1.1754944e-38f;
    static constexpr float kNormaliseThreshold = 1.1754944e-38f;
    static constexpr float kDegreesToRadians = 0.017453292f;
    static constexpr float kByteToUnit = 0.003921569f;
    static constexpr float kHueToSector = 0.016666668f;
};

template <>
struct qxMathPrecision<double> {
    typedef qxVec2d Vec2;
    typedef qxVec3d Vec3;
    typedef qxVec4d Vec4;
    typedef qxMatrix44d Matrix;
    typedef qxQuaterniond Quaternion;
    typedef qxMatrix44dDecomposition Decomposition;
    typedef long double Wide;
    // The single-precision value nearest 5e-7, held as a double.
    static constexpr double kTolerance = 4.999999987376214e-07;
    static constexpr double kInvertThreshold = 4.999999987376214e-07;
    static constexpr double kNormaliseThreshold = 2.2250738585072014e-308;
    static constexpr double kDegreesToRadians = 0.017453292519943299;
    static constexpr double kByteToUnit = 0.00392156862745098;
    static constexpr double kHueToSector = 0.016666666666666666;
};

// ------------------------------------------------------------------ vectors

template <class D, class T>
class qxVec2Of {
public:
    typedef T Scalar;
    T x, y;

    D& set(T ax, T ay)
    {
        x = ax;
        y = ay;
        return self();
    }
    D& copy(const D& v) { return set(v.x, v.y); }
    T dot(const D& v) const { return x * v.x + y * v.y; }
    T lengthSquared() const { return x * x + y * y; }
    D& lerp(T t, const D& a, const D& b);
    int getPlanarRegion() const { return (x < 0 ? 2 : 0) + (y < 0 ? 1 : 0); }

    bool operator==(const D& v) const { return x == v.x && y == v.y; }
    bool operator!=(const D& v) const { return !(*this == v); }

private:
    D& self() { return static_cast<D&>(*this); }
};

template <class D, class T>
class qxVec3Of {
public:
    typedef T Scalar;
    typedef typename qxMathPrecision<T>::Matrix Matrix;
    T x, y, z;

    D& set(T ax, T ay, T az)
    {
        x = ax;
        y = ay;
        z = az;
        return self();
    }
    D& copy(const D& v) { return set(v.x, v.y, v.z); }
    // x·x + y·y + z·z, summed in that order.
    T lengthSquared() const { return x * x + y * y + z * z; }
    T length() const;
    T dot(const D& v) const { return x * v.x + y * v.y + z * v.z; }
    D& negate() { return set(-x, -y, -z); }
    D& scale(T k) { return set(x * k, y * k, z * k); }
    // Divides by the length (a zero vector gives non-finite components).
    D& normalize();
    D& add(const D& v) { return set(x + v.x, y + v.y, z + v.z); }
    D& subtract(const D& v) { return set(x - v.x, y - v.y, z - v.z); }

    D& setCross(const D& a, const D& b);
    D& cross(const D& v) { return setCross(self(), v); }
    D& lerp(T t, const D& a, const D& b);
    D& bezier(T t, const D& p0, const D& p1, const D& p2, const D& p3);
    // Unit vector along (c - b) x (a - b).
    D& triangleNormal(const D& a, const D& b, const D& c);
    D& bounce(const D& n, const D& v, T restitution);
    int getPlanarRegion() const { return (x < 0 ? 2 : 0) + (y < 0 ? 1 : 0); }
    int getSpatialRegion() const { return (x < 0 ? 4 : 0) + (y < 0 ? 2 : 0) + (z < 0 ? 1 : 0); }

    // this = v x the upper 3x3 of m.
    D& transformVector(const D& v, const Matrix& m);
    // this = (v, 1) x m, divided by w unless w is exactly 1 (|w| below the
    // tolerance divides by the positive tolerance).
    D& transformPoint(const D& v, const Matrix& m);

    // Colours: x, y, z are red, green, blue (or hue, saturation, value).
    uint32_t packColor(int format) const;
    uint32_t packColorAlpha(int format, T alpha) const;
    D& unpackColor(int format, uint32_t word);
    D& convertColor(int from, int to);
    static void rgbToHsv(const D& in, D* out);
    static void hsvToRgb(const D& in, D* out);

    D operator+(const D& v) const { return make(x + v.x, y + v.y, z + v.z); }
    D operator-(const D& v) const { return make(x - v.x, y - v.y, z - v.z); }
    D operator*(T k) const { return make(x * k, y * k, z * k); }
    bool operator==(const D& v) const { return x == v.x && y == v.y && z == v.z; }
    bool operator!=(const D& v) const { return !(*this == v); }

private:
    D& self() { return static_cast<D&>(*this); }
    static D make(T ax, T ay, T az)
    {
        D v;
        v.x = ax;
        v.y = ay;
        v.z = az;
        return v;
    }
};

template <class D, class T>
class qxVec4Of {
public:
    typedef T Scalar;
    typedef typename qxMathPrecision<T>::Matrix Matrix;
    typedef typename qxMathPrecision<T>::Vec3 Vec3;
    T x, y, z, w;

    D& set(T ax, T ay, T az, T aw)
    {
        x = ax;
        y = ay;
        z = az;
        w = aw;
        return self();
    }
    D& setXYZW(T ax, T ay, T az, T aw) { return set(ax, ay, az, aw); }
    D& copy(const D& v) { return set(v.x, v.y, v.z, v.w); }
    T dot(const D& v) const { return x * v.x + y * v.y + z * v.z + w * v.w; }
    T lengthSquared() const { return x * x + y * y + z * z + w * w; }

    // xyz = a.xyz x b.xyz, w = 1.
    D& setCross(const D& a, const D& b);
    D& cross(const D& v) { return setCross(self(), v); }
    D& lerp(T t, const D& a, const D& b);
    D& bezier(T t, const D& p0, const D& p1, const D& p2, const D& p3);
    // (unit vector along (c - b) x (a - b), 1).
    D& triangleNormal(const D& a, const D& b, const D& c);
    D& bounce(const D& n, const D& v, T restitution);
    int getPlanarRegion() const { return (x < 0 ? 2 : 0) + (y < 0 ? 1 : 0); }
    int getSpatialRegion() const { return (x < 0 ? 4 : 0) + (y < 0 ? 2 : 0) + (z < 0 ? 1 : 0); }

    // xyz through the upper 3x3, w copied.
    D& transformVector(const D& v, const Matrix& m);
    // this = v x m over all 16 elements.
    D& transform(const D& v, const Matrix& m);

    uint32_t packColor(int format) const;
    D& unpackColor(int format, uint32_t word);
    D& unpackColorAlpha(int format, uint32_t word, T alpha);
    D& convertColor(int from, int to);
    static void rgbToHsv(const D& in, D* out);
    static void hsvToRgb(const D& in, D* out);

    bool operator==(const D& v) const { return x == v.x && y == v.y && z == v.z && w == v.w; }
    bool operator!=(const D& v) const { return !(*this == v); }

private:
    D& self() { return static_cast<D&>(*this); }
};

#define QX_VECTOR_CLASS_BODY(X, Base)            \
public:                                          \
    X() = default;                               \
    using Base::set;

class qxVec2f : public qxVec2Of<qxVec2f, float> {
    QX_VECTOR_CLASS_BODY(qxVec2f, qxVec2Of)
    qxVec2f(float ax, float ay) { set(ax, ay); }
    static const qxVec2f zeroVector, xAxis, yAxis;
};
class qxVec2d : public qxVec2Of<qxVec2d, double> {
    QX_VECTOR_CLASS_BODY(qxVec2d, qxVec2Of)
    qxVec2d(double ax, double ay) { set(ax, ay); }
    static const qxVec2d zeroVector, xAxis, yAxis;
};
class qxVec3f : public qxVec3Of<qxVec3f, float> {
    QX_VECTOR_CLASS_BODY(qxVec3f, qxVec3Of)
    qxVec3f(float ax, float ay, float az) { set(ax, ay, az); }
    static const qxVec3f zeroVector, oneVector, xAxis, yAxis, zAxis;
};
class qxVec3d : public qxVec3Of<qxVec3d, double> {
    QX_VECTOR_CLASS_BODY(qxVec3d, qxVec3Of)
    qxVec3d(double ax, double ay, double az) { set(ax, ay, az); }
    static const qxVec3d zeroVector, oneVector, xAxis, yAxis, zAxis;
};
class qxVec4f : public qxVec4Of<qxVec4f, float> {
    QX_VECTOR_CLASS_BODY(qxVec4f, qxVec4Of)
    qxVec4f(float ax, float ay, float az, float aw) { set(ax, ay, az, aw); }
    // this = (p, 1) x m, four components, no division.
    qxVec4f& transformPoint(const qxVec3f& p, const qxMatrix44f& m);
    static const qxVec4f zeroVector, oneVector, xAxis, yAxis, zAxis, wAxis;
};
class qxVec4d : public qxVec4Of<qxVec4d, double> {
    QX_VECTOR_CLASS_BODY(qxVec4d, qxVec4Of)
    qxVec4d(double ax, double ay, double az, double aw) { set(ax, ay, az, aw); }
    static const qxVec4d zeroVector, oneVector, xAxis, yAxis, zAxis, wAxis;
};

#undef QX_VECTOR_CLASS_BODY

// Byte vectors: colours of three or four 8-bit channels.
class qxVec3uc {
public:
    uint8_t x, y, z;
    qxVec3uc() = default;
    qxVec3uc(uint8_t ax, uint8_t ay, uint8_t az) : x(ax), y(ay), z(az) {}
    qxVec3uc& set(uint8_t ax, uint8_t ay, uint8_t az)
    {
        x = ax;
        y = ay;
        z = az;
        return *this;
    }
    uint32_t packColor(int format) const;
    // Alpha from the low 8 bits of the argument.
    uint32_t packColorAlpha(int format, int alpha) const;
    qxVec3uc& unpackColor(int format, uint32_t word);
    qxVec3uc& convertColor(int from, int to);
    qxVec3uc& lerp(float t, const qxVec3uc& a, const qxVec3uc& b);
    bool operator==(const qxVec3uc& v) const { return x == v.x && y == v.y && z == v.z; }
};

class qxVec4uc {
public:
    uint8_t x, y, z, w;
    qxVec4uc() = default;
    qxVec4uc(uint8_t ax, uint8_t ay, uint8_t az, uint8_t aw) : x(ax), y(ay), z(az), w(aw) {}
    qxVec4uc& set(uint8_t ax, uint8_t ay, uint8_t az, uint8_t aw)
    {
        x = ax;
        y = ay;
        z = az;
        w = aw;
        return *this;
    }
    uint32_t packColor(int format) const;
    qxVec4uc& unpackColor(int format, uint32_t word);
    qxVec4uc& unpackColorAlpha(int format, uint32_t word, uint8_t alpha);
    qxVec4uc& convertColor(int from, int to);
    qxVec4uc& lerp(float t, const qxVec4uc& a, const qxVec4uc& b);
    bool operator==(const qxVec4uc& v) const { return x == v.x && y == v.y && z == v.z && w == v.w; }
};

// ----------------------------------------------------------------- matrices

// The decomposition record, indexed by QX_MATH_MATRIX_DECOMPOSITION.
struct qxMatrix44fDecomposition {
    float v[12];
    float& operator[](int i) { return v[i]; }
    float operator[](int i) const { return v[i]; }
};
struct qxMatrix44dDecomposition {
    double v[12];
    double& operator[](int i) { return v[i]; }
    double operator[](int i) const { return v[i]; }
};

// 16 elements, row-major: element k is row k / 4, column k % 4. Unless an
// operation says it is safe in place, the receiver must not be an input.
template <class D, class T>
class qxMatrix44Of {
public:
    typedef T Scalar;
    typedef typename qxMathPrecision<T>::Vec3 Vec3;
    typedef typename qxMathPrecision<T>::Vec4 Vec4;
    typedef typename qxMathPrecision<T>::Quaternion Quaternion;
    typedef typename qxMathPrecision<T>::Decomposition Decomposition;

    T m[16];

    T& operator[](int k) { return m[k]; }
    T operator[](int k) const { return m[k]; }
    T at(int row, int column) const { return m[row * 4 + column]; }

    // Set-up and copy.
    D& makeIdentity();
    D& copy(const D& src);
    D& makeTranslation(const Vec3& t);
    D& setTranslation(const Vec3& t);
    void getTranslation(Vec3* out) const;
    D& makeScale(const Vec3& s);
    D& makeUniformScale(T k);
    D& setScale(const Vec3& s);
    D& makeScaleShear(const Vec3& scale, const Vec3& shear);
    D& setScaleShear(const Vec3& scale, const Vec3& shear);
    D& setColumn(int n, const Vec4& c);
    // src must not be this.
    D& transposeFrom(const D& src);
    D& transpose();

    // Products and element-wise arithmetic.
    D& multiply(const D& a, const D& b);   // safe in place
    D& preMultiply(const D& a);            // this = a x this
    D& preTranslate(const Vec3& v);
    D& postTranslate(const Vec3& v);
    D& preScale(const Vec3& v);
    D& postScale(const Vec3& v);
    D& add(const D& a, const D& b);
    D& subtract(const D& a, const D& b);
    D& divideElements(const D& a, const D& b);
    bool isAlike(const D& other) const;
    T maxAbsElement() const;

    // Inverses: the receiver receives the inverse of src.
    qxResult invert(const D& src);           // safe in place
    qxResult invertAffine(const D& src);     // safe in place
    qxResult invertRigid(const D& src);
    qxResult invertUniformScale(const D& src);
    static void adjugate(const D& src, D* out);
    static T determinant(const D& src);

    // Arrays of vectors (count 0 does nothing).
    void transformVectors(const Vec3* src, Vec3* dst, unsigned count) const;
    void transformPoints(const Vec3* src, Vec3* dst, unsigned count) const;
    void transformVectorsKeepW(const Vec4* src, Vec4* dst, unsigned count) const;
    void transformVectors4(const Vec4* src, Vec4* dst, unsigned count) const;

    // Rotations.
    D& setRotation(T angle, const Vec3& axis);
    D& makeRotation(T angle, const Vec3& axis);
    D& setEulerRotation(T x, T y, T z);
    D& makeEulerRotation(T x, T y, T z);
    void getEulerRotation(T* x, T* y, T* z) const;
    D& preRotate(T angle, const Vec3& axis);
    D& postRotate(T angle, const Vec3& axis);
    D& setQuaternionRotation(const Quaternion& q);
    D& makeQuaternionRotation(const Quaternion& q);

    // Projections and views.
    D& makeOrthographic(T left, T right, T bottom, T top, T nearPlane, T farPlane);
    D& makeFrustum(T left, T right, T bottom, T top, T nearPlane, T farPlane);
    D& makePerspective(T fovX, T fovY, T aspect, T nearPlane, T farPlane);
    // Writes nothing when the matrix is not a frustum matrix.
    void getFrustum(T* left, T* right, T* bottom, T* top, T* nearPlane, T* farPlane) const;
    D& makeLookAt(const Vec3& eye, const Vec3& centre, const Vec3& up);
    D& makeLookAlong(const Vec3& eye, const Vec3& direction, const Vec3& up);
    D& makePlaneProjection(const qxPlane& plane, const Vec3& source);
    D& makePlaneParallelProjection(const qxPlane& plane, const Vec3& direction);

    // Decomposition into translation, rotation, scale and shear.
    D& compose(const Decomposition& record);
    D& composeDegrees(const Decomposition& record);
    void extractTranslation(D* out, bool reset) const;
    void extractRotation(D* out, bool reset) const;
    void extractScaleShear(D* out, bool reset) const;
    static qxResult decomposeMatrix(const D& matrix, Decomposition* record);

private:
    D& self() { return static_cast<D&>(*this); }
    const D& self() const { return static_cast<const D&>(*this); }
};

typedef void (*qxMatrixMultiplyRoutine)(qxMatrix44f* destination, const qxMatrix44f* a, const qxMatrix44f* b);

class qxMatrix44f : public qxMatrix44Of<qxMatrix44f, float> {
public:
    static const qxMatrix44f identityMatrix;
    static const qxMatrix44f zeroMatrix;

    // The record is filled on success.
    static qxResult decompose(const qxMatrix44f& matrix, qxMatrix44fDecomposition* record)
    {
        return decomposeMatrix(matrix, record);
    }
    // Rotation taking the unit vector from onto the unit vector to.
    qxMatrix44f& makeRotationFromTo(const qxVec3f& from, const qxVec3f& to);

    // destination = a x b; interchangeable up to the rounding of the sums.
    // The SSE form is safe in place; the 3DNow! name stands for the SSE form
    // (no current processor or compiler offers 3DNow!). None needs alignment.
    static void multiplyAlignedPlain(qxMatrix44f* destination, const qxMatrix44f* a, const qxMatrix44f* b);
    static void multiplyAlignedSse(qxMatrix44f* destination, const qxMatrix44f* a, const qxMatrix44f* b);
    static void multiplyAligned3DNow(qxMatrix44f* destination, const qxMatrix44f* a, const qxMatrix44f* b);
};

class qxMatrix44d : public qxMatrix44Of<qxMatrix44d, double> {
public:
    static const qxMatrix44d zeroMatrix;

    // Copies src unless it is this; answers this.
    qxMatrix44d& assign(const qxMatrix44d& src)
    {
        if (&src != this)
            copy(src);
        return *this;
    }
    // The first three elements of row n.
    qxMatrix44d& setRow(int n, const qxVec3d& v);
    static qxResult decompose(const qxMatrix44d& matrix, qxMatrix44dDecomposition* record)
    {
        return decomposeMatrix(matrix, record);
    }
};

#if defined(__SSE__)
#include <xmmintrin.h>

// Inline, so that a direct call costs no more than the product itself.
inline void qxMatrix44f::multiplyAlignedSse(qxMatrix44f* destination, const qxMatrix44f* a, const qxMatrix44f* b)
{
    const float* bm = b->m;
    const float* am = a->m;
    __m128 b0 = _mm_loadu_ps(bm), b1 = _mm_loadu_ps(bm + 4), b2 = _mm_loadu_ps(bm + 8), b3 = _mm_loadu_ps(bm + 12);
    // Row i: a[i][0] b0 + a[i][1] b1 + a[i][2] b2 + a[i][3] b3.
    auto row = [&](const float* r) {
        __m128 v = _mm_loadu_ps(r);
        __m128 s = _mm_add_ps(_mm_mul_ps(_mm_shuffle_ps(v, v, 0x00), b0), _mm_mul_ps(_mm_shuffle_ps(v, v, 0x55), b1));
        __m128 t = _mm_add_ps(_mm_mul_ps(_mm_shuffle_ps(v, v, 0xAA), b2), _mm_mul_ps(_mm_shuffle_ps(v, v, 0xFF), b3));
        return _mm_add_ps(s, t);
    };
    __m128 r0 = row(am), r1 = row(am + 4), r2 = row(am + 8), r3 = row(am + 12);
    // All four rows are formed before any is stored: safe in place.
    float* dm = destination->m;
    _mm_storeu_ps(dm, r0);
    _mm_storeu_ps(dm + 4, r1);
    _mm_storeu_ps(dm + 8, r2);
    _mm_storeu_ps(dm + 12, r3);
}
#endif

// asin of v clamped to [-1, 1].
float qxClampedAsinf(float v);
double qxClampedAsin(double v);

// -------------------------------------------------------------- quaternions

// x, y, z, w: vector part first, scalar last.
template <class D, class T>
class qxQuaternionOf {
public:
    typedef T Scalar;
    typedef typename qxMathPrecision<T>::Matrix Matrix;
    T x, y, z, w;

    D& set(T ax, T ay, T az, T aw)
    {
        x = ax;
        y = ay;
        z = az;
        w = aw;
        return self();
    }
    D& copy(const D& q) { return set(q.x, q.y, q.z, q.w); }
    T dot(const D& q) const { return x * q.x + y * q.y + z * q.z + w * q.w; }

    D& setFromMatrix(const Matrix& m);
    // The quaternion of Rx(x) x Ry(y) x Rz(z).
    D& setEuler(T ax, T ay, T az);
    void getEuler(T* ax, T* ay, T* az) const;
    D& multiply(const D& a, const D& b);   // Hamilton product a b; safe in place
    D& conjugate(const D& q);
    D& invert(const D& q);
    D& lerp(T t, const D& a, const D& b);
    D& lerpShortest(T t, const D& a, const D& b);

    bool operator==(const D& q) const { return x == q.x && y == q.y && z == q.z && w == q.w; }

private:
    D& self() { return static_cast<D&>(*this); }
};

class qxQuaternionf : public qxQuaternionOf<qxQuaternionf, float> {
public:
    qxQuaternionf() = default;
    qxQuaternionf(float ax, float ay, float az, float aw) { set(ax, ay, az, aw); }
    // Assumes a unit quaternion.
    void getMatrix(qxMatrix44f* out) const;
    void getMatrix3(qxMatrix44f* out) const;
    // Shorter-arc interpolation with polynomial weights (linear when the
    // quaternions are within about 23 degrees); not normalised.
    qxQuaternionf& slerp(float t, const qxQuaternionf& a, const qxQuaternionf& b);
};

class qxQuaterniond : public qxQuaternionOf<qxQuaterniond, double> {
public:
    qxQuaterniond() = default;
    qxQuaterniond(double ax, double ay, double az, double aw) { set(ax, ay, az, aw); }
    // Normalises: a non-unit quaternion gives the rotation of its unit form.
    void getMatrix(qxMatrix44d* out) const;
    // Exact shorter-arc interpolation.
    qxQuaterniond& slerp(double t, const qxQuaterniond& a, const qxQuaterniond& b);
};

static_assert(sizeof(qxVec2f) == 8 && sizeof(qxVec3f) == 12 && sizeof(qxVec4f) == 16);
static_assert(sizeof(qxVec2d) == 16 && sizeof(qxVec3d) == 24 && sizeof(qxVec4d) == 32);
static_assert(sizeof(qxVec3uc) == 3 && sizeof(qxVec4uc) == 4);
static_assert(sizeof(qxMatrix44f) == 64 && sizeof(qxMatrix44d) == 128);
static_assert(sizeof(qxQuaternionf) == 16 && sizeof(qxQuaterniond) == 32);
