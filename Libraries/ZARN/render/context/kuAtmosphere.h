#pragma once

// What surrounds the globe: the stars, the glowing ring of air along the
// globe's outline (the fog ring), two fainter rings above it, the gradient
// behind the terrain while the eye is inside the air (the sky ground), and
// distance fog. The update step builds the geometry on the CPU (it may run on
// the draw thread); the draw operations hand it to the device.
#include "core/geom/kuGeometry.h"

#include <cstdint>
#include <vector>

class qxVisualContext;
class qxVertexArray;

namespace ku::ZARN {

class kuViewRecord;

// The screen's outline traced on the globe: 64 rays through a square 5 %
// larger than the screen, the first repeated as the 65th.
class kuHorizon {
public:
    static constexpr int kMaxPoints = 76;
    void trace(const kuViewRecord& record);

    double step = 0.125;
    double extent = 1.05;
    kuBoundingBoxd box;
    int count = 0;
    kuVec3d points[kMaxPoints]; // normalised longitude, latitude, altitude
    bool hits[kMaxPoints] = {};
    kuVec3d centreRay[2];
    int pole = 0; // 0 none, 1 north, 2 south
    bool anyMiss = false;
};

struct kuAtmosphereVertex {
    float x, y, z;
    uint32_t rgba; // red in the low byte
};

class kuAtmosphere {
public:
    static constexpr int kStars = 2989;
    static constexpr int kRingVertices = 152;
    static constexpr int kOutlineVertices = 76;
    static constexpr int kSkyVertices = 160;

    kuAtmosphere();
    ~kuAtmosphere();
    kuAtmosphere(const kuAtmosphere&) = delete;
    kuAtmosphere& operator=(const kuAtmosphere&) = delete;

    void init(qxVisualContext* vc);
    void update();
    void renderStars();
    void renderStratosphereRings();
    void setFog(float divisor);
    void renderFogRing();
    void renderSkyGround();
    void fogOff();

    // The state of the last update, for tests and statistics.
    bool skip() const { return _skip; }
    bool skyVisible() const { return _skyVisible; }
    float thickness() const { return _thickness; }
    float innerRadius() const { return _inner; }
    float outerRadius() const { return _outer; }
    int pointCount() const { return _pointCount; }
    bool skyGroundBuilt() const { return _skyAlpha > 0; }
    const std::vector<kuAtmosphereVertex>& fogRing() const { return _fogRing; }
    const std::vector<kuAtmosphereVertex>& stars() const { return _stars; }
    const kuHorizon& horizon() const { return _horizon; }

private:
    void buildStars();
    void draw(int array, const std::vector<kuAtmosphereVertex>& vertices, int type, int count);
    bool starConditions() const;

    qxVisualContext* _vc = nullptr;
    qxVertexArray* _arrays[6] = {};
    std::vector<kuAtmosphereVertex> _stars, _fogRing, _lowerRing, _upperRing, _outline, _sky;
    int _pointCount = 65;
    bool _skyVisible = false;
    float _density = 1;
    float _thickness = 0.1f, _inner = 0.05f, _outer = 0.08f;
    float _altitude = 0;
    float _skyAlpha = 0;
    float _horizonDistance = 1;
    bool _starsBuilt = false;
    kuHorizon _horizon;
    bool _skip = true;
};

} // namespace ku::ZARN
