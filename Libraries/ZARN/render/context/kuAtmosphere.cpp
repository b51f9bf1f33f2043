/*
 * Builds the geometry around the globe on the CPU and draws it in separate passes. update reads
 * view record 0, decides whether the globe's outline can be in sight, traces it with kuHorizon and
 * fills the vertex vectors; the render methods test the resulting state and pass a vector to draw,
 * which copies it into a device array. init must have supplied the context before anything is
 * drawn, and update must be finished before the render methods read its results. Lengths are in
 * globe radii, with the globe's centre at the origin.
 */
#include "render/context/kuAtmosphere.h"

#include "core/geom/kuNavGeometry.h"
#include "core/kuOptions.h"
#include "core/nav/kuViewState.h"

#include "qxGfxEnums.h"
#include "qxMathTypes.h"
#include "qxMemory.h"
#include "qxMetaObject.h"
#include "qxVertexArray.h"
#include "qxVisualContext.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace ku::ZARN {

namespace {

struct StarEntry {
    float rightAscension, declination, magnitude;
};
const StarEntry kStarTable[] = {
#include "render/context/kuStarTable.inc"
};
// The device array for the stars is sized by kStars, so a table of another length must not
// compile.
static_assert(sizeof(kStarTable) / sizeof(kStarTable[0]) == kuAtmosphere::kStars);

struct Colour {
    float r, g, b, a;
};
constexpr Colour kHaze{0.7f, 0.7f, 0.9f, 0}, kGlow{0.4f, 0.3f, 0.9f, 1}, kFade{0, 0, 0.6f, 0},
    kSpace{0, 0, 0.1f, 1}, kDusk{0.9f, 0.8f, 0.6f, 0};

// Clamps before rounding, so out-of-range channels cannot spill into their neighbours. kFade, with
// blue 0.6 and the rest 0, packs to 0x00990000.
uint32_t pack(const Colour& c)
{
    auto byte = [](float v) { return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    return byte(c.r) | byte(c.g) << 8 | byte(c.b) << 16 | byte(c.a) << 24;
}

// g is the weight of a: 1 gives a, 0 gives b. The alphas of a and b are ignored in favour of the
// separate argument.
Colour blend(float g, const Colour& a, const Colour& b, float alpha)
{
    return {g * a.r + (1 - g) * b.r, g * a.g + (1 - g) * b.g, g * a.b + (1 - g) * b.b, alpha};
}

// Scales p about the globe's centre, so k = 1.015 lifts a surface point by 1.5 % of the radius.
kuAtmosphereVertex vertex(const kuVec3d& p, double k, const Colour& c)
{
    return {static_cast<float>(p.x * k), static_cast<float>(p.y * k), static_cast<float>(p.z * k), pack(c)};
}

// These options are read at each call, so switching one off stops the next draw without waiting
// for an update.
bool atmosphereOn() { return PlanetOptions::sInstance.atmosphereState.get(); }
bool planetOn() { return PlanetOptions::sInstance.planetState.get(); }
bool remoteView() { return DebugOptions::sInstance.remoteViewState.get(); }

qxMatrix44f toKit(const kuMat4d& m)
{
    qxMatrix44f out;
    for (int k = 0; k < 16; ++k)
        out.m[k] = static_cast<float>(m.m[k]);
    return out;
}

// Saves the switches a draw changes and puts them back at its end.
struct SavedStates {
    explicit SavedStates(qxVisualContext* v)
        : vc(v), texture(v->getTextureEnabled(0)), lighting(v->getLightingEnabled()),
          depthTest(v->getDepthTestEnabled()), depthWrite(v->getDepthWriteEnabled()),
          culling(v->getCullingEnabled()), blending(v->getBlendingEnabled()), fog(v->getFogEnabled())
    {
    }
    // Runs at scope exit. Matrices are not covered, so users of this struct must still pop what
    // they push.
    ~SavedStates()
    {
        vc->setTextureEnabled(0, texture);
        vc->setLightingEnabled(lighting);
        vc->setDepthTestEnabled(depthTest);
        vc->setDepthWriteEnabled(depthWrite);
        vc->setCullingEnabled(culling);
        vc->setBlendingEnabled(blending);
        vc->setFogEnabled(fog);
    }
    qxVisualContext* vc;
    bool texture, lighting, depthTest, depthWrite, culling, blending, fog;
};

} // namespace

void kuHorizon::trace(const kuViewRecord& r)
{
    count = 0;
    anyMiss = false;
    pole = 0;
    box.min.set(DBL_MAX, DBL_MAX, DBL_MAX);
    box.max.set(-DBL_MAX, -DBL_MAX, -DBL_MAX);
    castScreenRay(0, 0, r.eye, r.forwardStep, r.upStep, r.rightStep, kuVec3d(), 1, centreRay[1]);
    centreRay[0] = r.eye;
    // With extent 1.05 and step 0.125, s is 0.13125 and sixteen steps span the side's 2.1. Each
    // side stops one step short of its far corner (t ends at 0.91875), and the next side starts on
    // that corner, so no corner is traced twice.
    const double s = extent * step;
    for (int side = 0; side < 4; ++side)
        for (int i = 0; i < 16; ++i) {
            const double t = -extent + s * i;
            double x = 0, y = 0;
            switch (side) {
            case 0: x = t, y = -extent; break;  // bottom, left to right
            case 1: x = extent, y = t; break;   // right, bottom to top
            case 2: x = -t, y = extent; break;  // top, right to left
            default: x = -extent, y = -t; break; // left, top to bottom
            }
            kuVec3d p;
            hits[count] = castScreenRay(x, y, r.eye, r.forwardStep, r.upStep, r.rightStep, kuVec3d(), 1, p);
            // A missed ray still stores a point; the matching entry in hits lets update place its
            // ring vertices differently.
            if (!hits[count])
                anyMiss = true;
            p.cartesianToSpherical();
            points[count++] = p;
        }
    // Repeating the first point closes the outline, so strips built from it have no gap. This
    // brings count to 65, within kMaxPoints.
    points[count] = points[0];
    hits[count] = hits[0];
    ++count;
    for (int i = 0; i < count; ++i) {
        kuVec3d& p = points[i];
        // Brings longitude into -1..1, where 1 is 180 degrees: 1.2 becomes -0.8. Both ends of the
        // range are left as they are.
        while (p.x > 1)
            p.x -= 2;
        while (p.x < -1)
            p.x += 2;
        box.min.set(std::min(box.min.x, p.x), std::min(box.min.y, p.y), std::min(box.min.z, p.z));
        box.max.set(std::max(box.max.x, p.x), std::max(box.max.y, p.y), std::max(box.max.z, p.z));
    }
    // From y >= 1 the pole is not hidden by the curve of the unit globe. The outline can run round
    // it without touching it, so the box is stretched to latitude 0.5, which is 90 degrees.
    if (r.eye.y >= 1) {
        pole = 1;
        box.max.y = 0.5;
    } else if (r.eye.y <= -1) {
        pole = 2;
        box.min.y = -0.5;
    }
    // Points on both sides of the 180-degree meridian look far apart: 0.95 and -0.95 measure 1.9
    // though they are 0.1 apart. Beyond 0.9 the box therefore takes in all longitudes.
    if (box.max.x - box.min.x > 0.9) {
        box.min.x = -1;
        box.max.x = 1;
    }
}

kuAtmosphere::kuAtmosphere()
{
    _stars.reserve(kStars);
    _fogRing.reserve(kRingVertices);
    _lowerRing.reserve(kRingVertices);
    _upperRing.reserve(kRingVertices);
    _outline.reserve(kOutlineVertices);
    _sky.reserve(kSkyVertices);
}

kuAtmosphere::~kuAtmosphere()
{
    for (qxVertexArray*& a : _arrays)
        if (a) {
            a->unref();
            a = nullptr;
        }
}

void kuAtmosphere::init(qxVisualContext* vc)
{
    _vc = vc;
    // The order fixes the indices passed to draw: 0 stars, 1 fog ring, 2 lower ring, 3 upper ring,
    // 5 sky. A slot that cannot be allocated stays null and draw passes over it; a repeated init
    // fills just the empty slots.
    const int sizes[6] = {kStars, kRingVertices, kRingVertices, kRingVertices, kOutlineVertices, kSkyVertices};
    for (int i = 0; i < 6; ++i) {
        if (_arrays[i])
            continue;
        qxVertexArray* a = qxVertexArray::instantiateFromPool(qxGetDefaultMemoryPool());
        if (!a)
            continue;
        a->configure(qxVertexFormat::kPosition | qxVertexFormat::kColor, static_cast<uint32_t>(sizes[i]), 2, vc);
        _arrays[i] = a;
    }
}

void kuAtmosphere::update()
{
    // Set first, so that each early return below leaves the geometry passes switched off.
    _skip = true;
    if (!atmosphereOn())
        return;
    kuViewState* vs = kuViewState::getSingleton();
    if (!vs)
        return;
    const kuViewRecord& r = vs->getRecord(0);
    const double h = r.eyeSpherical.z;
    // These three are computed before the outline test because setFog uses them without looking at
    // _skip. At h = 1 the density is 0.25 and the distance to the horizon is sqrt(3), about 1.73.
    _altitude = static_cast<float>(h);
    _density = static_cast<float>(std::pow(1.0 / (h + 1.0), 2.0));
    _horizonDistance = static_cast<float>(std::sqrt(std::max(0.0, (1 + h) * (1 + h) - 1)));
    // Screen corners and edge midpoints. If all eight rays hit the globe, it is taken to fill the
    // screen and no surroundings are built.
    const double probes[8][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}, {1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    bool allHit = true;
    for (const auto& p : probes) {
        kuVec3d out;
        if (!castScreenRay(p[0], p[1], r.eye, r.forwardStep, r.upStep, r.rightStep, kuVec3d(), 1, out)) {
            allHit = false;
            break;
        }
    }
    if (allHit)
        return;
    _skip = false;
    _horizon.trace(r);
    // Thickness follows 3h up to h = 0.01, then stays at 0.03, and never drops below 0.005. At h =
    // 0.02 this gives inner 0.015 and outer 0.024. The floor also keeps _outer above _inner, so
    // the divisions by their difference are not by zero.
    float t = static_cast<float>(3 * h);
    if (h > 0.01)
        t = 0.03f;
    t = std::max(t, 0.005f);
    _thickness = t;
    _inner = 0.5f * t;
    _outer = 0.8f * t;
    const float s = std::clamp((static_cast<float>(h) - _inner) / (_outer - _inner), 0.0f, 1.0f) * 0.015f;
    // Rises from 0 at altitude 0.02 to 1 at 0.16, moving the colours from dusk and dark blue to
    // haze.
    const float g = std::clamp(static_cast<float>((h - 0.02) * 7.142857), 0.0f, 1.0f);
    const Colour high = blend(g, kSpace, kHaze, 1), horizon = blend(g, kDusk, kHaze, 0);
    _pointCount = _horizon.count;
    _skyVisible = _horizon.anyMiss;

    const double k1 = 1 - s, k2 = 1 - (0.015 * g + 0.0015);
    _fogRing.clear();
    _lowerRing.clear();
    _upperRing.clear();
    _outline.clear();
    // Each outline point gives two vertices per ring, so 65 points make 130 vertices. Where the
    // ray hit the globe, both vertices of the lower and upper rings lie at 1.015, so those bands
    // have no width there and open only beside the globe. Alpha runs from 0 to 1 across the fog
    // ring and back to 0 across the upper ring, which gives soft edges.
    for (int i = 0; i < _pointCount; ++i) {
        kuVec3d p = _horizon.points[i];
        p.sphericalToCartesian();
        const bool hit = _horizon.hits[i];
        _fogRing.push_back(vertex(p, k1, horizon));
        _fogRing.push_back(vertex(p, 1.015, kGlow));
        _lowerRing.push_back(vertex(p, hit ? 1.015 : k2, high));
        _lowerRing.push_back(vertex(p, 1.015, kGlow));
        _upperRing.push_back(vertex(p, 1.015, kGlow));
        _upperRing.push_back(vertex(p, hit ? 1.015 : 1.06, kFade));
        _outline.push_back(vertex(p, 1, kGlow));
    }

    _sky.clear();
    // Full strength up to altitude 0.015, then fading out: at 0.02 it is 0.004 / 0.009, about
    // 0.44, and from 0.024 no grid is built.
    const float u = std::min(1.0f, (_outer - static_cast<float>(h)) / (_outer - _inner));
    _skyAlpha = u > 0 ? u : 0;
    if (u > 0) {
        const double tx = std::tan(r.horizontalFov * M_PI / 360.0), ty = std::tan(r.verticalFov * M_PI / 360.0);
        // Up in eye space: from the globe's centre towards the eye.
        const kuMat4d& v = r.viewMatrix;
        kuVec3d up(-v.m[12], -v.m[13], -v.m[14]);
        up.setNormalized(up);
        // Negating x covers the same area, since the columns are symmetric about 0, but splits the
        // cells along the other diagonal.
        const bool mirror = (up.x < 0) != (up.y < 0);
        const double dy = ty / 4, dx = tx / 4;
        auto skyVertex = [&](double x, double y) {
            if (mirror)
                x = -x;
            kuVec3d d(x, y, -1);
            d.setNormalized(d);
            // Weight of the zenith colour: 1 straight up, 0 level or below. A dot product of 0.5
            // gives about 0.62, so with the dusk horizon blue is 0.62 * 0.9 + 0.38 * 0.6, about
            // 0.78.
            const float w = std::pow(std::max(0.0f, static_cast<float>(kuVec3d::dot(d, up))), 0.7f);
            const Colour c{w * 0.2f + (1 - w) * horizon.r, w * 0.35f + (1 - w) * horizon.g,
                           w * 0.9f + (1 - w) * horizon.b, u};
            return kuAtmosphereVertex{static_cast<float>(x), static_cast<float>(y), -1.0f, pack(c)};
        };
        // Eight rows of 18 vertices plus seven joins of two make 158, within kSkyVertices. That is
        // a strip of 156 triangles, the count renderSkyGround passes; change the grid and both
        // numbers must follow.
        for (int row = 0; row < 8; ++row) {
            const double y = -ty + row * dy;
            for (int col = 0; col < 9; ++col) {
                const double x = -tx + col * dx;
                _sky.push_back(skyVertex(x, y));
                _sky.push_back(skyVertex(x, y + dy));
            }
            if (row < 7) {
                // Two degenerate vertices join this row's strip to the next.
                _sky.push_back(_sky.back());
                _sky.push_back(skyVertex(-tx, y + dy));
            }
        }
    }
    // Star positions do not depend on the view, so they are built once, when sky first comes into
    // sight.
    if (!_starsBuilt && _skyVisible)
        buildStars();
}

void kuAtmosphere::buildStars()
{
    _stars.clear();
    for (const StarEntry& e : kStarTable) {
        // Maps 0..24 hours to longitude -1..1 and degrees to latitude: 6 hours and 45 degrees
        // become -0.5 and 0.25.
        kuVec3f p(e.rightAscension / 12.0f - 1.0f, e.declination / 180.0f, 0.0f);
        p.sphericalToCartesian();
        const float len = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
        // Brightness goes into alpha. Magnitude 0 gives about 1.36, which pack clamps to 1;
        // magnitude 6 gives about 0.34. Magnitudes must stay below 10.8, as pow has no real result
        // for a negative base here.
        const float b = std::pow(1.2f - e.magnitude / 9.0f, 1.7f);
        _stars.push_back({p.x / len, p.y / len, p.z / len, pack({1, 1, 1, b})});
    }
    _starsBuilt = true;
}

// count is in primitives, not vertices: a strip of 130 vertices is 128 triangles. The copy is
// limited to the device array's size, and a missing array or empty vector draws nothing.
void kuAtmosphere::draw(int array, const std::vector<kuAtmosphereVertex>& vertices, int type, int count)
{
    qxVertexArray* a = _arrays[array];
    if (!a || !_vc || count <= 0 || vertices.empty())
        return;
    // The update may have run on the draw thread: the vertices reach the
    // device array here, on the thread that owns the device.
    const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(vertices.size()), a->getVertexCount());
    for (uint32_t i = 0; i < n; ++i) {
        a->setPosition(i, qxVec3f(vertices[i].x, vertices[i].y, vertices[i].z));
        a->setColorPacked(i, vertices[i].rgba);
    }
    _vc->setVertexStream(a);
    _vc->setIndexArray(nullptr);
    _vc->drawPrimitives(type, count, 0);
    _vc->setVertexStream(nullptr);
}

bool kuAtmosphere::starConditions() const
{
    // Given update's thickness rule, _inner < _altitude holds only above altitude 0.015; lower
    // down _inner is at least 1.5 times the altitude.
    return planetOn() && atmosphereOn() && _skyVisible && !remoteView() && _inner < _altitude;
}

void kuAtmosphere::renderStars()
{
    if (_skip || !_vc || !starConditions() || _stars.empty())
        return;
    kuViewState* vs = kuViewState::getSingleton();
    if (!vs)
        return;
    const kuViewRecord& r = vs->getRecord(0);
    SavedStates saved(_vc);
    _vc->setTextureEnabled(0, false);
    _vc->setLightingEnabled(false);
    _vc->setDepthTestEnabled(false);
    _vc->setDepthWriteEnabled(false);
    _vc->setCullingEnabled(true);
    _vc->setBlendingEnabled(true);
    kuMat4d m = r.viewMatrix;
    // Without the translation the stars turn with the view but do not shift as the eye moves.
    m.m[12] = m.m[13] = m.m[14] = 0;
    // Puts the unit star sphere midway between the clip planes: near 0.1 and far 10 give radius
    // 5.05.
    const double k = (r.nearDistance + r.farDistance) / 2;
    kuMat4d scale;
    scale.set(k, 0, 0, 0, 0, k, 0, 0, 0, 0, k, 0, 0, 0, 0, 1);
    kuMat4d both;
    both.multiply(scale, m);
    _vc->pushMatrix(QX_GFX_MATRIX_STACK_MODELVIEW);
    _vc->setMatrix(QX_GFX_MATRIX_STACK_MODELVIEW, toKit(both));
    draw(0, _stars, QX_GFX_DRAW_POINTS, static_cast<int>(_stars.size()));
    _vc->popMatrix(QX_GFX_MATRIX_STACK_MODELVIEW);
}

void kuAtmosphere::renderStratosphereRings()
{
    if (_skip || !_vc || !sDrawStratosphereRing.get() || !starConditions())
        return;
    SavedStates saved(_vc);
    _vc->setTextureEnabled(0, false);
    _vc->setLightingEnabled(false);
    _vc->setDepthWriteEnabled(false);
    _vc->setDepthTestEnabled(false);
    _vc->setCullingEnabled(true);
    _vc->setBlendingEnabled(true);
    qxMatrix44f s;
    s.makeIdentity();
    // Scaling about the eye leaves each point at the same place on screen and changes only its
    // depth.
    s.m[0] = s.m[5] = s.m[10] = 0.8f;
    // After the view transform: eye space shrinks towards the eye.
    _vc->pushAndMultiplyMatrix(QX_GFX_MATRIX_STACK_MODELVIEW, s);
    draw(2, _lowerRing, QX_GFX_DRAW_TRIANGLE_STRIP, 2 * _pointCount - 2);
    draw(3, _upperRing, QX_GFX_DRAW_TRIANGLE_STRIP, 2 * _pointCount - 2);
    _vc->popMatrix(QX_GFX_MATRIX_STACK_MODELVIEW);
}

void kuAtmosphere::setFog(float divisor)
{
    if (!_vc)
        return;
    if (sApplyFog.get() && planetOn() && atmosphereOn() && 8 * _thickness > _altitude && divisor != 0) {
        _vc->setFogEnabled(true);
        _vc->setFogColor(qxVec4f(kHaze.r, kHaze.g, kHaze.b, kHaze.a));
        _vc->setFogMode(QX_GFX_FOG_MODE_EXP2);
        // The cap of 80 applies before the divisor, and the small substitute distance avoids
        // dividing by zero at altitude 0. At h = 0.1 the density term is about 0.319 and the
        // distance 0.458, so divisor 2 gives about 0.70.
        const float d = _horizonDistance > 0 ? _horizonDistance : 1e-6f;
        _vc->setFogDensity(std::min(80.0f, 2 * std::pow(_density, 6.0f) / d) / divisor);
    } else {
        _vc->setFogEnabled(false);
    }
}

void kuAtmosphere::renderFogRing()
{
    if (_skip || !_vc || !sDrawFogRing.get() || !planetOn() || !atmosphereOn() || remoteView() ||
        !(_inner < _altitude))
        return;
    const bool lighting = _vc->getLightingEnabled();
    _vc->setLightingEnabled(false);
    _vc->setTextureEnabled(0, false);
    _vc->setCullingEnabled(false);
    _vc->setDepthTestEnabled(false);
    _vc->setFogEnabled(false);
    draw(1, _fogRing, QX_GFX_DRAW_TRIANGLE_STRIP, 2 * _pointCount - 2);
    // Fixed values, not the caller's: later drawing finds culling and texturing off, depth test
    // and fog on. Only lighting is put back as it was.
    _vc->setCullingEnabled(false);
    _vc->setDepthTestEnabled(true);
    _vc->setFogEnabled(true);
    _vc->setLightingEnabled(lighting);
}

void kuAtmosphere::renderSkyGround()
{
    if (_skip || !_vc || !sDrawSkyGround.get() || !planetOn() || !atmosphereOn() || !_skyVisible || remoteView() ||
        !(_thickness > _altitude) || _skyAlpha <= 0)
        return;
    kuViewState* vs = kuViewState::getSingleton();
    if (!vs)
        return;
    const double far = vs->getRecord(0).farDistance;
    _vc->setLightingEnabled(false);
    _vc->setTextureEnabled(0, false);
    _vc->setCullingEnabled(false);
    _vc->setFogEnabled(false);
    _vc->setDepthWriteEnabled(false);
    _vc->setDepthTestEnabled(true);
    qxMatrix44f s;
    s.makeIdentity();
    // The grid is already in eye space at z = -1, so this matrix replaces the view transform. It
    // pushes the grid just inside the far plane (far 10 gives z = -9.98), where the depth test
    // hides it behind anything nearer that has written depth.
    s.m[0] = s.m[5] = s.m[10] = static_cast<float>(0.998 * far);
    _vc->pushMatrix(QX_GFX_MATRIX_STACK_MODELVIEW);
    _vc->setMatrix(QX_GFX_MATRIX_STACK_MODELVIEW, s);
    draw(5, _sky, QX_GFX_DRAW_TRIANGLE_STRIP, 156);
    // Texturing and depth writes are left on; lighting, culling and fog stay off for whatever is
    // drawn next.
    _vc->setTextureEnabled(0, true);
    _vc->setDepthWriteEnabled(true);
    _vc->popMatrix(QX_GFX_MATRIX_STACK_MODELVIEW);
}

void kuAtmosphere::fogOff()
{
    if (_vc)
        _vc->setFogEnabled(false);
}

} // namespace ku::ZARN
