// Particle emitters: each visits every particle of the array, adding a fresh
// record where there is none yet, and writes randomised coefficients.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "qxGfxClasses.h"
#include "qxGfxEnums.h"

namespace {

constexpr float kTwoPi = 6.2831853071795864f;
// Offsets of the constant coefficient and the component count of the
// position, colour and size polynomials in a record.
const int kComponentOffset[3] = {0, 9, 21};
// Each polynomial stores its constant, rate and quadratic coefficients one after another, so
// position fills floats 0 to 8, colour 9 to 20 and size 21 to 26.
const int kComponentSize[3] = {3, 4, 2};

// Fifteen random bits, as the C library's rand() gives on every platform
// the records were made on: uniform in [0, 1].
float random01() { return float(std::rand() & 0x7FFF) / 32767.0f; }

struct V3 {
    float x, y, z;
    V3 operator+(const V3& o) const { return {x + o.x, y + o.y, z + o.z}; }
    V3 operator-(const V3& o) const { return {x - o.x, y - o.y, z - o.z}; }
    V3 operator*(float k) const { return {x * k, y * k, z * k}; }
    float dot(const V3& o) const { return x * o.x + y * o.y + z * o.z; }
    V3 cross(const V3& o) const { return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x}; }
    float length() const { return std::sqrt(dot(*this)); }
};

V3 v3(const qxVec3f& v) { return {v.x, v.y, v.z}; }

// The rotation that takes (0, 0, -1) to the normalised axis: by acos(-n.z)
// about (0, 0, -1) × n; none when that cross product is too short.
struct AxisRotation {
    explicit AxisRotation(const V3& axis)
    {
        float l = axis.length();
        // A zero axis becomes (0, 0, -1), which ends as no rotation instead of a division by zero.
        V3 n = l > 0 ? axis * (1 / l) : V3{0, 0, -1};
        V3 k = V3{0, 0, -1}.cross(n);
        float kl = k.length();
        identity = kl <= 5e-7f;
        if (!identity)
            about = k * (1 / kl);
        // Rounding can push n.z slightly past ±1, where acos() gives NaN, hence the clamp. For the
        // axis (1, 0, 0), about is (0, -1, 0) and the angle 90 degrees, so apply() takes (0, 0,
        // -1) to (1, 0, 0).
        float angle = std::acos(std::clamp(-n.z, -1.0f, 1.0f));
        c = std::cos(angle), s = std::sin(angle);
        // A half turn has no cross product: (0, 0, -1) turned to (0, 0, 1).
        flip = identity && n.z > 0;
    }
    V3 apply(const V3& v) const
    {
        // A flip also has identity set, so it must be tested first. It is a half turn about x.
        if (flip)
            return {v.x, -v.y, -v.z};
        if (identity)
            return v;
        // Rodrigues: v cos + (k × v) sin + k (k · v)(1 − cos).
        return v * c + about.cross(v) * s + about * (about.dot(v) * (1 - c));
    }
    bool identity = true, flip = false;
    V3 about{0, 0, 1};
    float c = 1, s = 0;
};

}  // namespace

void qxParticleArrayHelper::setParticleArray(qxParticleArray* array)
{
    if (array == _particleArray)
        return;
    // The new array is referenced before the old one is released, in case only the old one was
    // keeping it alive. Null just lets go of the current array.
    if (array)
        array->ref();
    if (_particleArray)
        _particleArray->unref();
    _particleArray = array;
}

// Calls f(record) for particles 0 .. capacity − 1, then invalidates the constants.
template <class F>
static void eachParticle(qxParticleArray* array, F f)
{
    // A return inside f ends the work for that particle only; the loop goes on to the next.
    if (!array)
        return;
    for (uint32_t i = 0; i < array->getMaxNum(); ++i) {
        float* record = array->getParticle(i);
        if (!record) {
            float fresh[kQxParticleFloats] = {};
            fresh[29] = fresh[30] = 1;
            array->addParticle(fresh);
            // The record is fetched again so that f writes through the array's own pointer, not
            // into the local buffer, which ends with this block. If there is still no record, the
            // particle is skipped.
            record = array->getParticle(i);
        }
        if (record)
            f(record);
        array->invalidateConstants(0);
    }
}

namespace {

// v + r ∘ random vector, four components.
void randomise(const qxParticleArrayHelper* h, const float* v, float* out)
{
    const float rv[4] = {h->_randomVector.x, h->_randomVector.y, h->_randomVector.z, h->_randomVector.w};
    // In shared mode one draw moves all four components together; otherwise four draws are made,
    // even if the caller uses fewer. Offsets run from 0 to rv rather than around v: 2 with rv 0.5
    // gives 2 to 2.5.
    float shared = h->_globalRandomNumber ? random01() : 0;
    for (int k = 0; k < 4; ++k)
        out[k] = v[k] + (h->_globalRandomNumber ? shared : random01()) * rv[k];
}

void addRandomised(qxParticleArrayHelper* h, int component, const qxVec4f& value, int coefficient)
{
    if (component < 0 || component > 2)
        return;
    // The colour rate, for example, starts at 9 + 1 * 4 = 13.
    const int offset = kComponentOffset[component] + coefficient * kComponentSize[component];
    const float v[4] = {value.x, value.y, value.z, value.w};
    eachParticle(h->_particleArray, [&](float* f) {
        float r[4];
        randomise(h, v, r);
        // Values are added to what the record holds, so repeated calls accumulate. Position
        // ignores w, and size uses x and y alone.
        for (int k = 0; k < kComponentSize[component]; ++k) f[offset + k] += r[k];
    });
}

}  // namespace

// The random vector scales the spread, so where it is zero only base is added. With base.x 1,
// spread.x 4, _randomVector.x 0.5 and a draw of 0.5, x grows by 1 + 4 * 0.25 = 2.
void qxParticleArrayHelper::offsetPositions(const qxVec3f& base, const qxVec3f& spread)
{
    const float zero[4] = {0, 0, 0, 0};
    eachParticle(_particleArray, [&](float* f) {
        float r[4];
        randomise(this, zero, r);
        f[0] += base.x + spread.x * r[0];
        f[1] += base.y + spread.y * r[1];
        f[2] += base.z + spread.z * r[2];
    });
}

void qxParticleArrayHelper::addToComponent(int component, const qxVec4f& value) { addRandomised(this, component, value, 0); }
void qxParticleArrayHelper::addToComponentRate(int component, const qxVec4f& value) { addRandomised(this, component, value, 1); }
void qxParticleArrayHelper::addToComponentQuadratic(int component, const qxVec4f& value)
{
    addRandomised(this, component, value, 2);
}

void qxParticleArrayHelper::placeOnSphere(const qxVec3f& centre, float radius)
{
    const qxVec4f& rv = _randomVector;
    eachParticle(_particleArray, [&](float* f) {
        float phi = random01() * rv.y * kTwoPi;
        float theta = random01() * rv.z * kTwoPi;
        if (rv.z <= 0 && rv.y > 0)
            theta = phi;
        float rho = radius * (rv.x > 0 ? rv.x * random01() : 1);
        float z = rho * std::cos(theta);
        // Rounding can leave the difference just below zero, which would make the square root NaN.
        float flat = std::sqrt(std::max(0.0f, rho * rho - z * z));
        f[0] = centre.x + flat * std::cos(phi);
        f[1] = centre.y + flat * std::sin(phi);
        f[2] = centre.z + z;
    });
}

// Here the random vector's x scales the radius, y is the greatest height in position units, and z
// is the share of the full circle covered.
void qxParticleArrayHelper::placeOnDisc(const qxVec3f& centre, const qxVec3f& axis, float radius)
{
    const qxVec4f& rv = _randomVector;
    const AxisRotation turn(v3(axis));
    eachParticle(_particleArray, [&](float* f) {
        float scaled = radius * rv.x * random01();
        // With no radial randomness every particle goes to the rim.
        float rho = scaled > 0 ? scaled : radius;
        float angle = random01() * rv.z * kTwoPi;
        float height = random01() * rv.y;
        // The disc lies across the axis; its height runs along it.
        V3 p = v3(centre) + turn.apply({rho * std::cos(angle), rho * std::sin(angle), -height});
        f[0] = p.x, f[1] = p.y, f[2] = p.z;
    });
}

// The random vector's y is the greatest distance from the apex, so 0 puts every particle on the
// apex; z scales the angle and x the turn about the axis. The half angle should stay below 90
// degrees, where tan() has no bound.
void qxParticleArrayHelper::placeInCone(const qxVec3f& apex, const qxVec3f& axis, float halfAngleDegrees)
{
    const qxVec4f& rv = _randomVector;
    const AxisRotation turn(v3(axis));
    const float half = halfAngleDegrees * kTwoPi / 360;
    eachParticle(_particleArray, [&](float* f) {
        float h = random01() * rv.y;
        float scaled = half * rv.z * random01();
        float angle = scaled > 0 ? scaled : half;
        float radius = h * std::tan(angle);
        float azimuth = rv.x > 0 ? random01() * rv.x * kTwoPi : 0;
        V3 p = v3(apex) + turn.apply({radius * std::cos(azimuth), radius * std::sin(azimuth), -h});
        f[0] = p.x, f[1] = p.y, f[2] = p.z;
    });
}

// Overwrites the rate coefficients of the position; the length of direction is the speed. A length
// of 10 at 30 degrees gives 5 across the direction and 8.66 along it.
void qxParticleArrayHelper::setConeVelocity(const qxVec3f& direction, float halfAngleDegrees)
{
    const qxVec4f& rv = _randomVector;
    const V3 d = v3(direction);
    const float length = d.length();
    const AxisRotation turn(d);
    const float half = halfAngleDegrees * kTwoPi / 360;
    eachParticle(_particleArray, [&](float* f) {
        float r = random01();
        float scaled = half * rv.z * r;
        float angle = scaled > 0 ? scaled : half;
        // In shared mode the angle and the azimuth come from the same draw, so they grow together.
        float r2 = _globalRandomNumber ? r : random01();
        float azimuth = rv.x > 0 ? r2 * rv.x * kTwoPi : 0;
        // Spread about the direction, the length kept.
        float radius = length * std::sin(angle), h = length * std::cos(angle);
        V3 v = turn.apply({radius * std::cos(azimuth), radius * std::sin(azimuth), -h});
        f[3] = v.x, f[4] = v.y, f[5] = v.z;
    });
}

// Directions come from the constant positions, so the particles must be placed before this call.
// The random vector's w serves as the overall scale, with 1 standing in when it is not positive.
void qxParticleArrayHelper::addRadialVelocity(const qxVec3f& centre)
{
    const float scale = _randomVector.w > 0 ? _randomVector.w : 1;
    eachParticle(_particleArray, [&](float* f) {
        V3 out = V3{f[0], f[1], f[2]} - v3(centre);
        float l = out.length();
        // A particle exactly on the centre has no outward direction and keeps its velocity.
        if (l <= 0)
            return;
        const float unit[4] = {out.x / l, out.y / l, out.z / l, 0};
        float r[4];
        randomise(this, unit, r);
        f[3] += r[0] * scale, f[4] += r[1] * scale, f[5] += r[2] * scale;
    });
}

void qxParticleArrayHelper::repelWithin(const qxVec3f& centre, float radius)
{
    eachParticle(_particleArray, [&](float* f) {
        V3 out = V3{f[0], f[1], f[2]} - v3(centre);
        float l = out.length();
        if (l >= radius || l <= 0)
            return;
        const float unit[4] = {out.x / l, out.y / l, out.z / l, 0};
        float r[4];
        randomise(this, unit, r);
        // The push fades linearly to zero at the radius: with radius 5, a particle at distance 3
        // gets 2.
        const float push = radius - l;
        f[3] += r[0] * push, f[4] += r[1] * push, f[5] += r[2] * push;
    });
}
