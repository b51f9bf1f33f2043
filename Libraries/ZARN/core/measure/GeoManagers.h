/*
 * Adapts the measure shapes to the abstract manager interfaces. Each concrete manager combines a
 * base that holds one shape and forwards calls to it with a singleton slot of its own type. The
 * slot must be filled by createSingleton before getSingleton gives anything but null, and
 * destroySingleton empties it again. The concrete classes add only what their shape supports
 * beyond the shared operations.
 */
#pragma once

// The four measure managers, one process-wide each, holding one primitive. The
// render context makes them with its visual context and destroys them at its
// shut-down; until then the measure context answers null for them.
#include "core/IMeasure.h"
#include "core/measure/GeoShapes.h"

namespace ku::ZARN {

// Forwards the operations every manager shares to its primitive.
template <typename Interface, typename Shape>
class GeoManagerBase : public Interface {
public:
    explicit GeoManagerBase(qxVisualContext* vc) : _shape(vc) {}
    int pickVertex(double x, double y) override { return _shape.pickVertex(x, y); }
    void selectVertex(int i) override { _shape.selectVertex(i); }
    int getSelectedVertex() override { return _shape.getSelectedVertex(); }
    // With a bad index the shape answers for the selected vertex instead, or with 360 in all three
    // values when none is selected.
    void getVertex(int i, double& lon, double& lat, double& alt) override { _shape.getVertex(i, lon, lat, alt); }
    int getVertexCount() override { return _shape.getVertexCount(); }
    void moveSelectedVertex(double x, double y) override { _shape.moveSelectedVertex(x, y); }
    void draw() override { _shape.draw(); }
    // The shape's success flag is not passed on; when nothing is under the point, the former shape
    // simply stays.
    void startAt(double x, double y) override { _shape.startAt(x, y); }
    bool isShown() override { return _shape.isShown(); }
    void setShown(bool shown) override { _shape.setShown(shown); }
    void setColor(uint32_t color) override { _shape.setColor(color); }
    double getLength() override { return _shape.getLength(); }
    Shape& shape() { return _shape; }

protected:
    Shape _shape;
};

// One singleton slot per manager class.
template <typename Impl>
class GeoManagerSingleton {
public:
    static Impl* createSingleton(qxVisualContext* vc)
    {
        // Only the first call uses vc. Later calls return the existing manager, still bound to the
        // context it was made with.
        if (!_instance)
            _instance = new Impl(vc);
        return _instance;
    }
    static void destroySingleton()
    {
        delete _instance;
        // Cleared so that a later createSingleton builds a new manager; deleting an empty slot
        // does nothing.
        _instance = nullptr;
    }
    static Impl* getSingleton() { return _instance; }

private:
    // Each Impl instantiates its own template and so gets its own slot.
    static inline Impl* _instance = nullptr;
};

class GeoLineManagerImpl final : public GeoManagerBase<GeoLineManager, GeoLine>,
                           public GeoManagerSingleton<GeoLineManagerImpl> {
public:
    using GeoManagerBase::GeoManagerBase;
};

// Uses the same shape class as the single line, but opens up adding and deleting vertices.
class GeoPolyLineManagerImpl final : public GeoManagerBase<GeoPolyLineManager, GeoLine>,
                               public GeoManagerSingleton<GeoPolyLineManagerImpl> {
public:
    using GeoManagerBase::GeoManagerBase;
    int addVertex() override { return _shape.addVertex(); }
    void deleteVertex(int i) override { _shape.deleteVertex(i); }
};

class GeoPolygonManagerImpl final : public GeoManagerBase<GeoPolygonManager, GeoPolygon>,
                              public GeoManagerSingleton<GeoPolygonManagerImpl> {
public:
    using GeoManagerBase::GeoManagerBase;
    int addVertex() override { return _shape.addVertex(); }
    void deleteVertex(int i) override { _shape.deleteVertex(i); }
    double getArea() override { return _shape.getArea(); }
};

class GeoCircleManagerImpl final : public GeoManagerBase<GeoCircleManager, GeoCircle>,
                             public GeoManagerSingleton<GeoCircleManagerImpl> {
public:
    using GeoManagerBase::GeoManagerBase;
    void setRadius(double metres) override { _shape.setRadius(metres); }
    double getRadius() override { return _shape.getRadius(); }
    // The array stays untouched while the circle has no vertices, so callers should fill it
    // beforehand.
    void getCentre(double out[3]) override { _shape.getCentre(out); }
    double getArea() override { return _shape.getArea(); }
};

} // namespace ku::ZARN
