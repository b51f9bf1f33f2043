#pragma once

// The measuring tools as the program's modules see them: one manager for each
// primitive. Screen points are in the view's normalised units (-1 to 1),
// positions in degrees and metres, lengths in metres, areas in square metres.
// The managers are deleted through their implementation, never through these.
#include <cstdint>

namespace ku::ZARN {

// What every manager offers, in this order, before its own operations.
class GeoShapeManager {
public:
    virtual int pickVertex(double x, double y) = 0;
    virtual void selectVertex(int i) = 0;
    virtual int getSelectedVertex() = 0;
    // Vertex i, or the selected one when i is not a vertex; 360 in all three when neither exists.
    virtual void getVertex(int i, double& longitude, double& latitude, double& altitude) = 0;
    virtual int getVertexCount() = 0;
    virtual void moveSelectedVertex(double x, double y) = 0;
    virtual void draw() = 0;
    virtual void startAt(double x, double y) = 0;
    virtual bool isShown() = 0;
    virtual void setShown(bool shown) = 0;
    virtual void setColor(uint32_t color) = 0;

protected:
    ~GeoShapeManager() = default;
};

class GeoLineManager : public GeoShapeManager {
public:
    virtual double getLength() = 0;

protected:
    ~GeoLineManager() = default;
};

class GeoPolyLineManager : public GeoShapeManager {
public:
    virtual int addVertex() = 0;
    virtual void deleteVertex(int i) = 0;
    virtual double getLength() = 0;

protected:
    ~GeoPolyLineManager() = default;
};

class GeoPolygonManager : public GeoShapeManager {
public:
    virtual int addVertex() = 0;
    virtual void deleteVertex(int i) = 0;
    virtual double getLength() = 0;
    virtual double getArea() = 0;

protected:
    ~GeoPolygonManager() = default;
};

class GeoCircleManager : public GeoShapeManager {
public:
    virtual void setRadius(double metres) = 0;
    virtual double getRadius() = 0;
    // Longitude, latitude (degrees) and altitude (metres); untouched without a centre.
    virtual void getCentre(double out[3]) = 0;
    virtual double getLength() = 0;
    virtual double getArea() = 0;

protected:
    ~GeoCircleManager() = default;
};

} // namespace ku::ZARN
