#pragma once

// Placemark polygons shown filled on the terrain: each frame the visible
// polygons, clipped to the view, are rendered tile by tile into the back
// buffer and copied into one texture, which is draped over the terrain like
// a ground overlay. Fill triangles come from the polygon tessellator; holes
// stay transparent.
#include "overlays/kuPolygonTessellator.h"

#include "core/geom/kuGeometry.h"
#include "landbook/Features.h"

#include <cstdint>
#include <memory>
#include <vector>

class qxVertexArray;
class qxVisualContext;

namespace ku::ZARN {

struct kuDrapedOverlay;

class kuPolygonTexture final : public landbook::SchemaObject::CreationObserver {
public:
    static kuPolygonTexture* createSingleton(qxVisualContext* vc);
    static kuPolygonTexture* getSingleton();
    static void destroySingleton();

    explicit kuPolygonTexture(qxVisualContext* vc);
    ~kuPolygonTexture() override;

    // Placemarks whose geometry is a polygon, or holds polygons.
    void onCreate(landbook::SchemaObject* object, int type) override;
    // False when filled polygons are switched off (Render/fillPolysEnable).
    bool addPolygon(landbook::Placemark* placemark, landbook::Polygon* polygon);

    // Renders the visible polygons into the texture (the frame calls it
    // before the scene); valid() tells whether it holds this frame's.
    void update();
    bool valid() const { return _valid; }
    int textureId() const { return _textureId; }
    int textureSize() const { return _size; }
    const kuBoundingBoxd& extent() const { return _clipped; }
    size_t polygonCount() const { return _polygons.size(); }
    // The texture as a ground overlay over the clipped extent.
    bool asOverlay(kuDrapedOverlay& out) const;
    bool bind() const;
    qxVisualContext* visualContext() const { return _vc; }

private:
    struct Poly {
        landbook::RefPtr<landbook::Placemark> placemark;
        landbook::RefPtr<landbook::Polygon> polygon;
        kuPolygonTessellator fill;
        bool tessellated = false, failed = false, visible = false;
        bool fillShown = true, outlineShown = true;
        qxVertexArray* fillArray = nullptr;
        qxVertexArray* outlineArray = nullptr;
        std::vector<uint32_t> ringSizes;
        kuBoundingBoxd box;
        kuVec3d centre;
        uint32_t colour = 0xFFFFFFFFu;
        uint64_t changes = ~0ull;
        ~Poly();
    };
    void prepare(Poly& p);
    void rasterise(const kuBoundingBoxd& extent, int vx, int vy);
    void drawPolygon(const Poly& p, const kuBoundingBoxd& tile, const kuVec3d& origin);

    qxVisualContext* _vc;
    std::vector<std::unique_ptr<Poly>> _polygons;
    kuBoundingBoxd _clipped;
    int _textureId = -1;
    int _size = -1;
    int _tileWidth = 0, _tileHeight = 0, _rows = 0, _columns = 0;
    bool _valid = false;
};

} // namespace ku::ZARN
