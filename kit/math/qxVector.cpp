// Vector arithmetic, the constant vectors, colour packing and colour-space
// conversion.
#include <cmath>

#include "qxMathTypes.h"

// Defines the constant vectors, the vector arithmetic and the conversion of colours between
// vectors, packed 32-bit words and HSV. Packing goes through Bytes: components become r, g, b, a
// bytes, packBytes places them in a word, and unpackBytes reverses that. convertColor reorders
// channels by packing in one layout and unpacking in another, so on that path float colours are
// clamped and rounded to 8 bits. HSV has no packed form and takes separate routes, chosen by the
// pair tests. Unpacking with an unknown format leaves the vector unchanged.
const qxVec2f qxVec2f::zeroVector(0, 0), qxVec2f::xAxis(1, 0), qxVec2f::yAxis(0, 1);
const qxVec2d qxVec2d::zeroVector(0, 0), qxVec2d::xAxis(1, 0), qxVec2d::yAxis(0, 1);
const qxVec3f qxVec3f::zeroVector(0, 0, 0), qxVec3f::oneVector(1, 1, 1), qxVec3f::xAxis(1, 0, 0),
    qxVec3f::yAxis(0, 1, 0), qxVec3f::zAxis(0, 0, 1);
const qxVec3d qxVec3d::zeroVector(0, 0, 0), qxVec3d::oneVector(1, 1, 1), qxVec3d::xAxis(1, 0, 0),
    qxVec3d::yAxis(0, 1, 0), qxVec3d::zAxis(0, 0, 1);
const qxVec4f qxVec4f::zeroVector(0, 0, 0, 0), qxVec4f::oneVector(1, 1, 1, 1), qxVec4f::xAxis(1, 0, 0, 0),
    qxVec4f::yAxis(0, 1, 0, 0), qxVec4f::zAxis(0, 0, 1, 0), qxVec4f::wAxis(0, 0, 0, 1);
const qxVec4d qxVec4d::zeroVector(0, 0, 0, 0), qxVec4d::oneVector(1, 1, 1, 1), qxVec4d::xAxis(1, 0, 0, 0),
    qxVec4d::yAxis(0, 1, 0, 0), qxVec4d::zAxis(0, 0, 1, 0), qxVec4d::wAxis(0, 0, 0, 1);

// ------------------------------------------------------------- arithmetic

namespace {
// De Casteljau on four control points, through the vector's own lerp.
template <class D, class T>
D& bezierOf(D& out, T t, const D& p0, const D& p1, const D& p2, const D& p3)
{
    // Every level goes into locals, so out may be one of the control points. With coordinates 0,
    // 0, 8, 8 and t = 0.5 the levels are 0, 4, 8, then 2, 6, then 4.
    D q0, q1, q2, r0, r1;
    q0.lerp(t, p0, p1);
    q1.lerp(t, p1, p2);
    q2.lerp(t, p2, p3);
    r0.lerp(t, q0, q1);
    r1.lerp(t, q1, q2);
    return out.lerp(t, r0, r1);
}
}  // namespace

// t is not clamped, so values outside [0, 1] extrapolate. The new components are computed before
// set runs, which lets a or b be this vector.
template <class D, class T>
D& qxVec2Of<D, T>::lerp(T t, const D& a, const D& b)
{
    return set(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t);
}

template <class D, class T>
T qxVec3Of<D, T>::length() const
{
    // The cast on the first factor makes each product and the sum form in Wide; only the root is
    // narrowed to T.
    return T(std::sqrt(typename qxMathPrecision<T>::Wide(x) * x + typename qxMathPrecision<T>::Wide(y) * y +
                       typename qxMathPrecision<T>::Wide(z) * z));
}

// The length must not be zero, since k divides by it. triangleNormal passes this requirement on to
// its corners.
template <class D, class T>
D& qxVec3Of<D, T>::normalize()
{
    T k = T(1) / length();
    return set(x * k, y * k, z * k);
}

template <class D, class T>
D& qxVec3Of<D, T>::setCross(const D& a, const D& b)
{
    return set(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

template <class D, class T>
D& qxVec3Of<D, T>::lerp(T t, const D& a, const D& b)
{
    return set(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t);
}

template <class D, class T>
D& qxVec3Of<D, T>::bezier(T t, const D& p0, const D& p1, const D& p2, const D& p3)
{
    return bezierOf(self(), t, p0, p1, p2, p3);
}

// Normal from (c - b) x (a - b), pointing to the side from which a, b, c run counter-clockwise in
// right-handed axes. For a = (1, 0, 0), b = 0, c = (0, 1, 0) it is (0, 0, -1). The corners must
// not lie on one line, or the cross product has no length to normalise.
template <class D, class T>
D& qxVec3Of<D, T>::triangleNormal(const D& a, const D& b, const D& c)
{
    D n;
    n.setCross(c - b, a - b);
    return copy(n.normalize());
}

// n must be unit length. A velocity already leaving the surface (d > 0) is kept; otherwise its
// normal part is reversed and scaled by restitution. With n = (0, 1, 0), v = (1, -2, 0) and
// restitution 0.5, d = -2 and k = -3, so the result is (1, 1, 0).
template <class D, class T>
D& qxVec3Of<D, T>::bounce(const D& n, const D& v, T restitution)
{
    T d = n.x * v.x + n.y * v.y + n.z * v.z;
    if (d > 0)
        return copy(v);
    T k = (1 + restitution) * d;
    return set(v.x - k * n.x, v.y - k * n.y, v.z - k * n.z);
}

// The cross product uses x, y and z alone, and w is set to 1 whatever the inputs hold.
template <class D, class T>
D& qxVec4Of<D, T>::setCross(const D& a, const D& b)
{
    return set(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 1);
}

template <class D, class T>
D& qxVec4Of<D, T>::lerp(T t, const D& a, const D& b)
{
    return set(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t);
}

template <class D, class T>
D& qxVec4Of<D, T>::bezier(T t, const D& p0, const D& p1, const D& p2, const D& p3)
{
    return bezierOf(self(), t, p0, p1, p2, p3);
}

// Swapping the operands of the cross product and negating it cancel out, so the direction matches
// the three-component version.
template <class D, class T>
D& qxVec4Of<D, T>::triangleNormal(const D& a, const D& b, const D& c)
{
    // The negated (a - b) x (c - b), brought to w = 1, then normalised.
    Vec3 ab(a.x - b.x, a.y - b.y, a.z - b.z), cb(c.x - b.x, c.y - b.y, c.z - b.z), n;
    n.setCross(ab, cb);
    n.negate();
    n.normalize();
    return set(n.x, n.y, n.z, 1);
}

// d ignores w, yet w is updated with the same k, so it stays at v.w only when k * n.w is zero.
template <class D, class T>
D& qxVec4Of<D, T>::bounce(const D& n, const D& v, T restitution)
{
    T d = n.x * v.x + n.y * v.y + n.z * v.z;
    if (d > 0)
        return copy(v);
    T k = (1 + restitution) * d;
    return set(v.x - k * n.x, v.y - k * n.y, v.z - k * n.z, v.w - k * n.w);
}

// ----------------------------------------------------------------- colours

namespace {

// The member order matters: the brace initialisers in this code list r, g, b, a by position.
struct Bytes {
    uint8_t r, g, b, a;
};

bool validPackedFormat(int format) { return format >= 0 && format <= 6 && format != QX_MATH_COLORSPACE_FORMAT_HSV; }
// HSV and unknown formats also answer true, so callers ask only after unpackBytes has accepted the
// format.
bool formatHasAlpha(int format)
{
    return format != QX_MATH_COLORSPACE_FORMAT_BGR && format != QX_MATH_COLORSPACE_FORMAT_RGB;
}

// Format names list channels from the lowest byte upwards. For r, g, b, a = 0x11, 0x22, 0x33,
// 0x44, RGBA gives 0x44332211 and ABGR gives 0x11223344. A format without a packed form gives 0,
// which looks the same as a packed black with zero alpha.
uint32_t packBytes(int format, Bytes c)
{
    // Widened first, because a byte shifted left by 24 would otherwise be computed in signed int.
    uint32_t r = c.r, g = c.g, b = c.b, a = c.a;
    switch (format) {
    case QX_MATH_COLORSPACE_FORMAT_ABGR: return r << 24 | g << 16 | b << 8 | a;
    case QX_MATH_COLORSPACE_FORMAT_RGBA: return a << 24 | b << 16 | g << 8 | r;
    case QX_MATH_COLORSPACE_FORMAT_ARGB: return b << 24 | g << 16 | r << 8 | a;
    case QX_MATH_COLORSPACE_FORMAT_BGR: return r << 16 | g << 8 | b;
    case QX_MATH_COLORSPACE_FORMAT_RGB: return b << 16 | g << 8 | r;
    case QX_MATH_COLORSPACE_FORMAT_BGRA: return a << 24 | r << 16 | g << 8 | b;
    default: return 0;
    }
}

// False for a format without packed form; a stays 0 in the formats without alpha.
bool unpackBytes(int format, uint32_t word, Bytes* c)
{
    // b0 is the lowest byte, matching the shifts in packBytes. On a false return c is not written,
    // so it must not be read.
    uint8_t b0 = uint8_t(word), b1 = uint8_t(word >> 8), b2 = uint8_t(word >> 16), b3 = uint8_t(word >> 24);
    switch (format) {
    case QX_MATH_COLORSPACE_FORMAT_ABGR: *c = {b3, b2, b1, b0}; return true;
    case QX_MATH_COLORSPACE_FORMAT_RGBA: *c = {b0, b1, b2, b3}; return true;
    case QX_MATH_COLORSPACE_FORMAT_ARGB: *c = {b1, b2, b3, b0}; return true;
    case QX_MATH_COLORSPACE_FORMAT_BGR: *c = {b2, b1, b0, 0}; return true;
    case QX_MATH_COLORSPACE_FORMAT_RGB: *c = {b0, b1, b2, 0}; return true;
    case QX_MATH_COLORSPACE_FORMAT_BGRA: *c = {b2, b1, b0, b3}; return true;
    default: return false;
    }
}

// Clamped to [0, 1] (a NaN passes the clamps), then trunc(c x 255 + 0.5).
template <class T>
uint8_t channelByte(T c)
{
    if (c > 1)
        c = 1;
    if (c < 0)
        c = 0;
    if (c != c)   // no integer for a NaN: its byte is 0
        return 0;
    // The largest input gives int(255.5) = 255, so the narrowing cannot wrap; 0.5 gives 128.
    return uint8_t(int(c * T(255) + T(0.5)));
}

// The alpha argument: not greater than 0 (NaN included) is 0.
template <class T>
uint8_t alphaByte(T a)
{
    if (a > 1)
        a = 1;
    // Written as a negation because a NaN fails every ordered comparison and would slip past a <
    // 0.
    if (!(a > 0))
        a = 0;
    return uint8_t(int(a * T(255) + T(0.5)));
}

template <class T>
T unitOf(uint8_t byte)
{
    return T(byte) * qxMathPrecision<T>::kByteToUnit;
}

// Which of the HSV pairs each kind of vector converts directly.
bool hsvPairOfThree(int from, int to)
{
    bool rgbLike = [](int f) { return f == QX_MATH_COLORSPACE_FORMAT_RGB || f == QX_MATH_COLORSPACE_FORMAT_BGR; }(
        from == QX_MATH_COLORSPACE_FORMAT_HSV ? to : from);
    // The inequality of the two tests means exactly one side is HSV, so HSV to HSV is not a pair.
    return (from == QX_MATH_COLORSPACE_FORMAT_HSV) != (to == QX_MATH_COLORSPACE_FORMAT_HSV) && rgbLike;
}
bool hsvPairOfFour(int from, int to)
{
    int other = from == QX_MATH_COLORSPACE_FORMAT_HSV ? to : from;
    bool direct = other == QX_MATH_COLORSPACE_FORMAT_ABGR || other == QX_MATH_COLORSPACE_FORMAT_RGBA ||
                  other == QX_MATH_COLORSPACE_FORMAT_RGB;
    return (from == QX_MATH_COLORSPACE_FORMAT_HSV) != (to == QX_MATH_COLORSPACE_FORMAT_HSV) && direct;
}
bool involvesHsv(int from, int to) { return from == QX_MATH_COLORSPACE_FORMAT_HSV || to == QX_MATH_COLORSPACE_FORMAT_HSV; }

// RGB to HSV (Foley and van Dam) on three channels.
template <class T>
void rgbToHsvChannels(T r, T g, T b, T* h, T* s, T* v)
{
    T max = r > g ? r : g;
    max = max > b ? max : b;
    T min = r < g ? r : g;
    min = min < b ? min : b;
    *v = max;
    *s = max != 0 ? (max - min) / max : 0;
    // Grey and black both stop here, before the division by d, which would be zero. The hue of -1
    // marks that there is none, and hsvToRgbChannels looks for that sign.
    if (*s == 0) {
        *h = -1;
        return;
    }
    T d = max - min;
    // Distances of each channel from the maximum, scaled by the spread. For (1, 0.5, 0) they are
    // 0, 0.5 and 1, so hue is 1 - 0.5 = 0.5, or 30 degrees.
    T rc = (max - r) / d, gc = (max - g) / d, bc = (max - b) / d;
    T hue = 0;
    if (r == max)
        hue = bc - gc;
    else if (g == max)
        hue = 2 + rc - bc;
    else if (b == max)
        hue = 4 + gc - rc;
    hue *= 60;
    // Hues between magenta and red come out negative: (1, 0, 0.5) gives -30, stored as 330.
    if (hue < 0)
        hue += 360;
    *h = hue;
}

// HSV to RGB; a hue outside [0, 360] leaves r, g, b as they are.
template <class T>
void hsvToRgbChannels(T h, T s, T v, T* r, T* g, T* b)
{
    if (s == 0) {
        // Grey takes the value v only with a negative hue, as rgbToHsvChannels writes it; with any
        // other hue the result is black.
        T grey = h < 0 ? v : 0;
        *r = *g = *b = grey;
        return;
    }
    // 360 is the same hue as 0 but would fall just past the last sector.
    if (h == 360)
        h = 0;
    T sector = h * qxMathPrecision<T>::kHueToSector;
    // floor sends a slightly negative hue to sector -1, which matches no case; truncation would
    // treat it as sector 0.
    T i = std::floor(sector);
    T f = sector - i;
    // p is the lowest channel, q falls and t rises across the sector. At sector 1.5 with s = v =
    // 1, p = 0 and q = 0.5, so case 1 gives (0.5, 1, 0).
    T p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
    switch (int(i)) {
    case 0: *r = v, *g = t, *b = p; break;
    case 1: *r = q, *g = v, *b = p; break;
    case 2: *r = p, *g = v, *b = t; break;
    case 3: *r = p, *g = q, *b = v; break;
    case 4: *r = t, *g = p, *b = v; break;
    case 5: *r = v, *g = p, *b = q; break;
    default: break;
    }
}

}  // namespace

// Formats with alpha get a zero alpha byte here; packColorAlpha lets the caller choose it.
template <class D, class T>
uint32_t qxVec3Of<D, T>::packColor(int format) const
{
    return packBytes(format, {channelByte(x), channelByte(y), channelByte(z), 0});
}

template <class D, class T>
uint32_t qxVec3Of<D, T>::packColorAlpha(int format, T alpha) const
{
    return packBytes(format, {channelByte(x), channelByte(y), channelByte(z), alphaByte(alpha)});
}

template <class D, class T>
D& qxVec3Of<D, T>::unpackColor(int format, uint32_t word)
{
    Bytes c;
    if (unpackBytes(format, word, &c))
        set(unitOf<T>(c.r), unitOf<T>(c.g), unitOf<T>(c.b));
    return self();
}

// The channels are passed by value, so in and out may be the same vector.
template <class D, class T>
void qxVec3Of<D, T>::rgbToHsv(const D& in, D* out)
{
    rgbToHsvChannels(in.x, in.y, in.z, &out->x, &out->y, &out->z);
}

template <class D, class T>
void qxVec3Of<D, T>::hsvToRgb(const D& in, D* out)
{
    hsvToRgbChannels(in.x, in.y, in.z, &out->x, &out->y, &out->z);
}

// Components are held in the order the format name spells, so x is blue in BGR. HSV paired with
// RGB or BGR is computed in floating point, with a byte round trip on the RGB side that puts the
// channels in order.
template <class D, class T>
D& qxVec3Of<D, T>::convertColor(int from, int to)
{
    if (hsvPairOfThree(from, to)) {
        D copyOf = self();
        if (from == QX_MATH_COLORSPACE_FORMAT_HSV) {
            hsvToRgb(copyOf, &self());
            unpackColor(QX_MATH_COLORSPACE_FORMAT_RGBA, packColorAlpha(to, 1));
        } else {
            // Reordering must come before the HSV step, which expects red in x. The round trip
            // also clamps and rounds the channels.
            unpackColor(from, packColorAlpha(QX_MATH_COLORSPACE_FORMAT_RGBA, 1));
            copyOf = self();
            rgbToHsv(copyOf, &self());
        }
        return self();
    }
    // The other HSV pairs have no meaning on the byte path: the colour is kept.
    if (involvesHsv(from, to))
        return self();
    // The first step stores x, y, z and a full alpha in bytes 0 to 3 and reads them under the
    // source's names; the second does the reverse for the target. From BGR to RGB, bytes 51, 102,
    // 153 become 153, 102, 51.
    unpackColor(from, packColorAlpha(QX_MATH_COLORSPACE_FORMAT_RGBA, 1));
    return unpackColor(QX_MATH_COLORSPACE_FORMAT_RGBA, packColorAlpha(to, 1));
}

template <class D, class T>
uint32_t qxVec4Of<D, T>::packColor(int format) const
{
    return packBytes(format, {channelByte(x), channelByte(y), channelByte(z), channelByte(w)});
}

// Formats without alpha set w to 0; unpackColorAlpha puts the caller's alpha there instead.
template <class D, class T>
D& qxVec4Of<D, T>::unpackColor(int format, uint32_t word)
{
    Bytes c;
    if (unpackBytes(format, word, &c))
        set(unitOf<T>(c.r), unitOf<T>(c.g), unitOf<T>(c.b), formatHasAlpha(format) ? unitOf<T>(c.a) : T(0));
    return self();
}

template <class D, class T>
D& qxVec4Of<D, T>::unpackColorAlpha(int format, uint32_t word, T alpha)
{
    Bytes c;
    if (unpackBytes(format, word, &c))
        set(unitOf<T>(c.r), unitOf<T>(c.g), unitOf<T>(c.b), formatHasAlpha(format) ? unitOf<T>(c.a) : alpha);
    return self();
}

template <class D, class T>
void qxVec4Of<D, T>::rgbToHsv(const D& in, D* out)
{
    rgbToHsvChannels(in.x, in.y, in.z, &out->x, &out->y, &out->z);
    out->w = in.w;
}

template <class D, class T>
void qxVec4Of<D, T>::hsvToRgb(const D& in, D* out)
{
    hsvToRgbChannels(in.x, in.y, in.z, &out->x, &out->y, &out->z);
    out->w = in.w;
}

template <class D, class T>
D& qxVec4Of<D, T>::convertColor(int from, int to)
{
    // These pairs skip the byte path, so the result is not rounded to 8 bits, and w is carried
    // over.
    if (hsvPairOfFour(from, to)) {
        D copyOf = self();
        if (from == QX_MATH_COLORSPACE_FORMAT_HSV)
            hsvToRgb(copyOf, &self());
        else
            rgbToHsv(copyOf, &self());
        return self();
    }
    // Packing has no HSV case, so the remaining HSV pairs must leave before the byte path.
    if (involvesHsv(from, to))
        return self();
    unpackColor(from, packColor(QX_MATH_COLORSPACE_FORMAT_RGBA));
    return unpackColor(QX_MATH_COLORSPACE_FORMAT_RGBA, packColor(to));
}

// Each size and precision used elsewhere needs its line here, since the bodies are not in the
// header.
template class qxVec2Of<qxVec2f, float>;
template class qxVec2Of<qxVec2d, double>;
template class qxVec3Of<qxVec3f, float>;
template class qxVec3Of<qxVec3d, double>;
template class qxVec4Of<qxVec4f, float>;
template class qxVec4Of<qxVec4d, double>;

// ------------------------------------------------------------ byte colours

uint32_t qxVec3uc::packColor(int format) const { return packBytes(format, {x, y, z, 0}); }
// Only the low 8 bits of alpha are kept, with no clamping: 256 becomes 0.
uint32_t qxVec3uc::packColorAlpha(int format, int alpha) const
{
    return packBytes(format, {x, y, z, uint8_t(alpha)});
}
qxVec3uc& qxVec3uc::unpackColor(int format, uint32_t word)
{
    Bytes c;
    if (unpackBytes(format, word, &c))
        set(c.r, c.g, c.b);
    return *this;
}
namespace {
// A byte vector from one packed layout to another, through RGBA.
template <class V>
V& convertPacked(V& v, int from, int to)
{
    // Both formats are checked before anything is written, because packing to an unknown format
    // yields 0 and would blank the colour.
    if (!validPackedFormat(from) || !validPackedFormat(to))
        return v;
    // Bytes are only moved, never rescaled, so nothing is rounded. A three-component vector packs
    // with alpha 0, so converting RGB to ABGR puts 0 in x.
    v.unpackColor(from, v.packColor(QX_MATH_COLORSPACE_FORMAT_RGBA));
    return v.unpackColor(QX_MATH_COLORSPACE_FORMAT_RGBA, v.packColor(to));
}
}  // namespace

qxVec3uc& qxVec3uc::convertColor(int from, int to)
{
    return convertPacked(*this, from, to);
}

namespace {
// The difference is taken in int because it can be negative, and the step is truncated towards
// zero: at t = 0.5, 0 to 255 gives 127 but 255 to 0 gives 128. t should stay within [0, 1], since
// results outside a byte wrap.
uint8_t lerpByte(float t, uint8_t a, uint8_t b) { return uint8_t(a + int(t * float(int(b) - int(a)))); }
}  // namespace

qxVec3uc& qxVec3uc::lerp(float t, const qxVec3uc& a, const qxVec3uc& b)
{
    return set(lerpByte(t, a.x, b.x), lerpByte(t, a.y, b.y), lerpByte(t, a.z, b.z));
}

uint32_t qxVec4uc::packColor(int format) const { return packBytes(format, {x, y, z, w}); }
// w becomes 0 for RGB and BGR, because unpackBytes fills in that alpha itself.
qxVec4uc& qxVec4uc::unpackColor(int format, uint32_t word)
{
    Bytes c;
    if (unpackBytes(format, word, &c))
        set(c.r, c.g, c.b, c.a);
    return *this;
}
// The word's own alpha wins where the format has one; the argument serves only RGB and BGR.
qxVec4uc& qxVec4uc::unpackColorAlpha(int format, uint32_t word, uint8_t alpha)
{
    Bytes c;
    if (unpackBytes(format, word, &c))
        set(c.r, c.g, c.b, formatHasAlpha(format) ? c.a : alpha);
    return *this;
}
qxVec4uc& qxVec4uc::convertColor(int from, int to)
{
    return convertPacked(*this, from, to);
}
qxVec4uc& qxVec4uc::lerp(float t, const qxVec4uc& a, const qxVec4uc& b)
{
    return set(lerpByte(t, a.x, b.x), lerpByte(t, a.y, b.y), lerpByte(t, a.z, b.z), lerpByte(t, a.w, b.w));
}
