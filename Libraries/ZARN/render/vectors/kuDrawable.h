#pragma once

// The engine's renderables of vector features: a street drawn as a ribbon of
// triangles with its name along it, a boundary drawn as a line strip, a site
// drawn as a label with an icon. Vertices are single-precision Cartesian
// points relative to the origin of the node that holds the drawable (its
// south-west corner at altitude 0), so floats suffice near the viewer.
#include "core/geom/kuGeometry.h"
#include "landbook/Features.h"
#include "landbook/Layers.h"

#include <cstdint>
#include <string>
#include <vector>

class qxVertexArray;
class qxVisualContext;

namespace ku::ZARN {

class kuLabel;

// Kit primitive kinds the entries draw.
enum : int { kuPRIM_LINE_STRIP = 2, kuPRIM_TRIANGLE_STRIP = 4 };

// One draw of a bucket: a colour, a vertex array (a counted reference), a
// primitive kind and a line width.
struct kuDrawEntry {
    uint32_t colour = 0;
    qxVertexArray* array = nullptr;
    int kind = 0;
    float width = 0;
    uint32_t vertexCount = 0;

    kuDrawEntry() = default;
    kuDrawEntry(const kuDrawEntry& o);
    kuDrawEntry& operator=(const kuDrawEntry& o);
    ~kuDrawEntry();
    // Takes a reference on the array, lets go of the old one; with
    // Render/singleThreadDraw the entry draws at once.
    void set(uint32_t colour, qxVertexArray* array, int kind, float width, uint32_t vertexCount);
    void draw(qxVisualContext* vc) const;
};

struct kuDrawableBucket {
    kuVec3d origin; // Cartesian
    std::vector<kuDrawEntry> entries;
    kuDrawableBucket() { entries.reserve(64); }
};

// What a pick hands to each drawable's hit test: the screen point in the
// label manager's normalised device coordinates.
struct kuPickPoint {
    float x = 0, y = 0;
};

// The drawing attributes of a feature: its vector style's, or white.
struct kuDrawStyle {
    uint32_t labelColour = 0xFFFFFFFFu;
    uint32_t geometryColour = 0xFFFFFFFFu;
    float geometryScale = 1.0f;
    float labelScale = 1.0f;
    int placement = 0; // landbook::VectorStyle::Placement
    int32_t provider = 0;
    const landbook::Icon* icon = nullptr; // null without an icon
};

class kuDrawable : public landbook::SchemaObject::Observer {
public:
    // For a packet drawable: linked at the head of list, built at once. Tree
    // drawables pass no list and level -1: the tree's insert builds them.
    kuDrawable(landbook::Placemark* feature, landbook::Geometry* geometry, const kuVec3d& origin, int level,
               kuDrawable** list);
    virtual ~kuDrawable();
    kuDrawable(const kuDrawable&) = delete;
    kuDrawable& operator=(const kuDrawable&) = delete;

    virtual bool followTerrain(uint8_t terrain, const kuVec3d& origin, int level);
    virtual double distance(double x, double y) const;
    virtual bool hitTest(const kuPickPoint& point) const;
    virtual void build(const kuVec3d& origin, int level);
    virtual bool draw(kuDrawEntry& entry, float alpha, int force) = 0;
    virtual void getLabelBounds(float min[2], float max[2]) const;
    virtual void rebuild(const kuVec3d& origin, int level) { build(origin, level); }

    // The per-frame fitting budget of the bucket builder: true when the
    // budget is spent and the drawable stays unfitted this frame.
    bool stepTerrainFollow(const kuVec3d& origin, int level);
    void ensureVertexCapacity(uint32_t n);
    kuVec3d getCenter() const;
    const kuBoundingBoxd& box() const { return _box; }
    bool isVisible() const { return _feature && _feature->isVisible(); }
    kuDrawStyle style() const;
    void markSeen(int32_t provider) const;

    landbook::Placemark* feature() const { return _feature.get(); }
    landbook::Geometry* geometry() const { return _geometry.get(); }
    const std::vector<kuVec3d>& points() const { return _points; }
    qxVertexArray* vertices() const { return _vertices; }
    uint32_t vertexCount() const { return _vertexCount; }
    int level() const { return _level; }
    void unlink();
    // Re-reads the geometry's points (normalised) and their box.
    void readGeometry();

    // The list links: a tree node's (both links) or a packet's (next only).
    kuDrawable* prev = nullptr;
    kuDrawable* next = nullptr;
    kuDrawable** listHead = nullptr;
    // The terrain switch the vertices were fitted for; 255 not fitted.
    uint8_t terrainFit = 255;
    // Set while the drawable itself changes the geometry.
    bool quiet = false;
    // Told when the tree's drawable geometry changed (re-inserts it).
    static void (*sReinsert)(kuDrawable* drawable, int level);
    // The terrain's surface under a normalised point (the database manager's
    // elevation query); null: the bare globe.
    static bool (*sElevation)(const double point[3], double* height, double surface[3]);

protected:
    void onAttrChanged(landbook::SchemaObject* object, const landbook::Schema::Field* field) override;
    virtual void nameChanged() {}
    uint32_t writeCartesian(const kuVec3d& origin);

    landbook::RefPtr<landbook::Placemark> _feature;
    landbook::RefPtr<landbook::Geometry> _geometry;
    std::vector<kuVec3d> _points; // normalised x, y, z
    // The geometry's own altitudes in planet radii, and how they stand to
    // the ground.
    std::vector<double> _altitudes;
    enum AltitudeMode : uint8_t { kClampToGround, kRelativeToGround, kAbsolute };
    AltitudeMode _altitudeMode = kClampToGround;
    // A fit that found no terrain under a point is tried again from this frame.
    unsigned _retryFrame = 0;
    kuBoundingBoxd _box;
    qxVertexArray* _vertices = nullptr;
    uint32_t _capacity = 0;
    uint32_t _vertexCount = 0;
    int _level = -1;
    std::u16string _name;
};

class Site : public kuDrawable {
public:
    Site(landbook::Placemark* feature, landbook::Geometry* geometry, const kuVec3d& origin, int level,
         kuDrawable** list);
    ~Site() override;
    void build(const kuVec3d& origin, int level) override;
    bool draw(kuDrawEntry& entry, float alpha, int force) override;
    bool hitTest(const kuPickPoint& point) const override;
    void getLabelBounds(float min[2], float max[2]) const override;
    double distance(double x, double y) const override;
    kuLabel* label() const { return _label; }
    unsigned acceptedFrame() const { return _accepted; }

protected:
    void nameChanged() override;

private:
    bool ensureLabel();
    const kuBoundingBoxf* pickBox() const;
    kuLabel* _label = nullptr;
    unsigned _accepted = ~0u;
    kuVec3d _origin;
};

class Boundary : public kuDrawable {
public:
    Boundary(landbook::Placemark* feature, landbook::Geometry* geometry, const kuVec3d& origin, int level,
             kuDrawable** list, bool pickByStyle = false);
    bool draw(kuDrawEntry& entry, float alpha, int force) override;

private:
    bool _pickByStyle;
};

class Street : public kuDrawable {
public:
    Street(landbook::Placemark* feature, landbook::Geometry* geometry, const kuVec3d& origin, int level,
           kuDrawable** list);
    ~Street() override;
    void build(const kuVec3d& origin, int level) override;
    bool draw(kuDrawEntry& entry, float alpha, int force) override;
    void rebuild(const kuVec3d& origin, int level) override;
    kuLabel* label() const { return _label; }
    bool pathLabel() const { return _pathLabel; }
    int primitiveKind() const { return _kind; }
    // The number of sharp interior points (turns of pi / 4 or more).
    static int countSharpPoints(const std::vector<kuVec3d>& points);

protected:
    void nameChanged() override;

private:
    bool ensureLabel();
    void placeLabel();
    kuLabel* _label = nullptr;
    int _kind = 0;
    bool _pathLabel = false;
    kuVec3d _origin;
};

// The colour of a style's geometry, with the identity blended in in false
// colour mode (not offered by this feature model: the geometry colour).
uint32_t kuStyleColour(const kuDrawStyle& style, uint32_t identity);
uint32_t kuStyleColourWithAlpha(const kuDrawStyle& style, uint32_t identity, uint8_t alpha);
// 8000 x the eye altitude, clamped to [0.02, 4000].
double kuSiteLabelScale();
// The view's visible box (normalised) overlaps the drawable's box, strictly.
bool kuOverlapsView(const kuBoundingBoxd& box);

} // namespace ku::ZARN
