#pragma once

// The measuring primitives: a line or path, a closed polygon and a circle on the
// globe, kept as cartesian vertices (planet radii) with one great-circle segment,
// draped on the terrain, between each pair of neighbours.
#include "core/geom/kuGeometry.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class qxVisualContext;

namespace ku::ZARN {

// The ellipsoid the lengths and areas are measured on.
struct kuEllipsoid {
    double radiusKm = 6378.137;
    double flattening = 0.0033528106647474805;
    // The configuration's "model" radius and flattening.
    static kuEllipsoid fromConfiguration();
};

class GeoSegment {
public:
    // The arc from p0 to p1 with at most n points, stored relative to p0;
    // answers the point count.
    int build(const kuVec3d& p0, const kuVec3d& p1, int n, const kuEllipsoid& e);

    std::vector<kuVec3f> points;
    double length = 0; // metres
};

class GeoLine {
public:
    explicit GeoLine(qxVisualContext* vc) : _vc(vc) {}
    GeoLine(const GeoLine&) = delete;
    GeoLine& operator=(const GeoLine&) = delete;
    virtual ~GeoLine();

    virtual void selectVertex(int i);
    virtual int getSelectedVertex() const { return _selected; }
    virtual void getVertex(int i, double& longitude, double& latitude, double& altitude) const;
    virtual int getVertexCount() const { return static_cast<int>(_vertices.size()); }
    virtual bool moveSelectedVertex(double x, double y);
    virtual int addVertex();
    virtual void deleteVertex(int i);
    virtual bool startAt(double x, double y);
    virtual void setColor(uint32_t color);
    virtual void draw();

    int pickVertex(double x, double y) const;
    bool isShown() const { return _shown; }
    void setShown(bool shown) { _shown = shown; }
    double getLength();
    uint32_t getColor() const { return _lineColor; }
    int getSegmentCount() const { return static_cast<int>(_segments.size()); }
    const GeoSegment& segment(int i) const { return *_segments[static_cast<size_t>(i)]; }
    const kuVec3d& vertex(int i) const { return _vertices[static_cast<size_t>(i)]; }
    void setHandleColor(uint32_t c) { _handleColor = c; }
    uint32_t getHandleColor() const { return _handleColor; }
    float getLineWidth() const { return _lineWidth; }

protected:
    bool validIndex(int i) const { return i >= 0 && i < getVertexCount(); }
    // The terrain-refined point under a screen point; false on a miss.
    static bool pointUnder(double x, double y, kuVec3d& out);
    void clearShape();
    void rebuildSegment(int i, int n = 36);
    void moveVertexTo(int i, const kuVec3d& p);
    void changed();

    qxVisualContext* _vc = nullptr;
    int _selected = -1;
    std::vector<GeoSegment*> _segments;
    std::vector<kuVec3d> _vertices;
    bool _shown = false;
    uint32_t _lineColor = 0xFFFFFFFFu;
    double _length = 0;
    bool _lengthDirty = false;
    float _lineWidth = 4.0f;
    uint32_t _handleColor = 0xFF0000FFu;
    kuEllipsoid _ellipsoid = kuEllipsoid::fromConfiguration();
};

class GeoPolygon : public GeoLine {
public:
    using GeoLine::GeoLine;
    bool moveSelectedVertex(double x, double y) override;
    int addVertex() override;
    void deleteVertex(int i) override;
    bool startAt(double x, double y) override;
    virtual double getArea();

protected:
    double _area = 0;
    bool _areaDirty = false;
};

class GeoCircle : public GeoPolygon {
public:
    explicit GeoCircle(qxVisualContext* vc) : GeoPolygon(vc) { _handleColor = 0; }
    bool moveSelectedVertex(double x, double y) override;
    double getArea() override;

    void setRadius(double metres);
    double getRadius() const { return _radius; }
    bool getCentre(double out[3]) const;

private:
    void rebuildCircle(kuVec3d centre, kuVec3d rim);
    kuVec3d rimPointAt(const kuVec3d& centre, double angle) const;
    double _radius = 0; // metres
};

// The handle colour of the selected vertex.
constexpr uint32_t kSelectedHandleColor = 0xFF00FF00u;

} // namespace ku::ZARN
