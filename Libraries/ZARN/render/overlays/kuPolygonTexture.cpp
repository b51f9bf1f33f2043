/*
 * Draws the filled polygons of all visible placemarks into one texture, which is then draped over
 * the terrain like a ground overlay. onCreate collects the polygons; update() drops dead ones,
 * tessellates those that changed, clips their common extent to the view and renders it tile by
 * tile through the current render target, copying each tile into the texture. asOverlay() and
 * bind() then hand the result to the drawing side, and the overlay is valid only after an update()
 * that ran to its end. Positions are degrees divided by 180 throughout.
 */
#include "overlays/kuPolygonTexture.h"

#include "overlays/kuOverlayGeometry.h"

#include "Cache/Database/kuVectorStyleTable.h"
#include "core/kuOptions.h"
#include "core/nav/kuViewState.h"
#include "render/context/kuMessageSink.h"
#include "terrain/kuTerrainDrawList.h"

#include "landbook/Fields.h"
#include "landbook/Layers.h"
#include "landbook/Vocabulary.h"

#include "qxGfxEnums.h"
#include "qxMathTypes.h"
#include "qxMemory.h"
#include "qxVertexArray.h"
#include "qxRegistry.h"
#include "qxVisualContext.h"

#include <QString>

#include <atomic>

#include <algorithm>
#include <limits>

namespace ku::ZARN {

namespace {

kuPolygonTexture* gTexture = nullptr;

constexpr int kProjection = QX_GFX_MATRIX_STACK_PROJECTION;
constexpr int kModelView = QX_GFX_MATRIX_STACK_MODELVIEW;

// Gives the ring in normalised units without its altitudes. A null ring or one without coordinates
// gives an empty list, which prepare() takes as nothing to draw.
std::vector<kuPolygonTessellator::Point> ringPoints(const landbook::LinearRing* ring)
{
    std::vector<kuPolygonTessellator::Point> out;
    const landbook::Coordinates* c = ring ? ring->getCoordinates() : nullptr;
    if (!c)
        return out;
    out.reserve(c->size());
    for (const landbook::Vec3d& p : *c)
        out.push_back({p.x / 180.0, p.y / 180.0});
    // A closed ring repeats its first point: once is enough.
    if (out.size() > 1 && out.front().x == out.back().x && out.front().y == out.back().y)
        out.pop_back();
    return out;
}

// The caller owns the reference returned and gives it up through releaseArray(). A count of 0
// gives null, so callers test the pointer alone.
qxVertexArray* positions(qxVisualContext* vc, uint32_t n)
{
    if (n == 0)
        return nullptr;
    qxVertexArray* a = qxVertexArray::instantiateFromPool(qxGetDefaultMemoryPool());
    if (a && a->configure(qxVertexFormat::kPosition, n, 2, vc) == 0 && a->getVertexCount() < n) {
        a->unref();
        return nullptr;
    }
    return a;
}

void releaseArray(qxVertexArray*& a)
{
    if (a)
        a->unref();
    a = nullptr;
}

// Looks the element up by name in the object's schema. Null comes back for a null object, an
// unknown name or a field that holds no object, so lookups can be chained without checks between
// them.
const landbook::SchemaObject* child(const landbook::SchemaObject* o, const char16_t* element)
{
    const auto* f = o ? dynamic_cast<const landbook::Schema::ObjField*>(o->getSchema()->getField(element)) : nullptr;
    return f ? f->getObject(o, 0) : nullptr;
}

struct PolygonLook {
    uint32_t colour = 0xFFFFFFFFu;
    bool fill = true, outline = true;
};

// A vector style's geometry colour; else the KML style's PolyStyle (fill,
// outline, colour) and LineStyle (a width of 0 draws no outline).
PolygonLook lookOf(const landbook::Placemark* p)
{
    PolygonLook look;
    const std::u16string url = p->getStyleUrl();
    if (url.size() > 1 && url[0] == u'#')
        if (landbook::VectorStyle* s =
                landbook::VectorStyle::find(kuVectorStyleTable::styleBase(), std::u16string_view(url).substr(1))) {
            // A vector style decides alone: the KML style is not consulted, and fill and outline
            // both stay on.
            look.colour = s->info.geometryColor;
            return look;
        }
    const landbook::SchemaObject* style = p->getFinalStyle();
    if (const landbook::SchemaObject* poly = child(style, u"PolyStyle")) {
        if (const auto* f = dynamic_cast<const landbook::BoolField*>(poly->getSchema()->getField(u"fill")))
            look.fill = f->getValue(poly);
        if (const auto* f = dynamic_cast<const landbook::BoolField*>(poly->getSchema()->getField(u"outline")))
            look.outline = f->getValue(poly);
        if (const auto* f = dynamic_cast<const landbook::ColorField*>(poly->getSchema()->getField(u"color")))
            look.colour = f->getValue(poly); // aabbggrr, as the device packs colours
    }
    if (const landbook::SchemaObject* line = child(style, u"LineStyle"))
        if (const auto* f = dynamic_cast<const landbook::FloatField*>(line->getSchema()->getField(u"width")))
            look.outline = look.outline && f->getValue(line) > 0;
    return look;
}

// Boxes that merely touch do not count as overlapping, so a polygon ending on a tile's edge is not
// drawn for the tile beyond it. z is ignored.
bool overlaps(const kuBoundingBoxd& a, const kuBoundingBoxd& b)
{
    return !(a.min.x >= b.max.x || a.max.x <= b.min.x || a.min.y >= b.max.y || a.max.y <= b.min.y);
}

} // namespace

kuPolygonTexture::Poly::~Poly()
{
    releaseArray(fillArray);
    releaseArray(outlineArray);
}

// The context of the first call is the one kept; later calls return the existing object whatever
// they pass.
kuPolygonTexture* kuPolygonTexture::createSingleton(qxVisualContext* vc)
{
    if (!gTexture) {
        gTexture = new kuPolygonTexture(vc);
        // A file opened before the view was made has its features already.
        landbook::SchemaObject::replayCreated(gTexture);
    }
    return gTexture;
}
kuPolygonTexture* kuPolygonTexture::getSingleton() { return gTexture; }
void kuPolygonTexture::destroySingleton()
{
    delete gTexture;
    gTexture = nullptr;
}

kuPolygonTexture::kuPolygonTexture(qxVisualContext* vc) : _vc(vc) {}

// The context must still be alive here, as the texture is deleted through it. An id below 0 means
// there is no texture.
kuPolygonTexture::~kuPolygonTexture()
{
    _polygons.clear();
    if (_vc && _textureId >= 0)
        _vc->deleteTexture(_textureId);
}

// Takes placemarks only. Polygons directly inside a MultiGeometry are added one by one, each with
// its own entry that shares the placemark and so its style and visibility.
void kuPolygonTexture::onCreate(landbook::SchemaObject* object, int)
{
    auto* pm = dynamic_cast<landbook::Placemark*>(object);
    if (!pm)
        return;
    landbook::Geometry* g = pm->getGeometry();
    if (auto* polygon = dynamic_cast<landbook::Polygon*>(g)) {
        addPolygon(pm, polygon);
    } else if (auto* multi = dynamic_cast<landbook::MultiGeometry*>(g)) {
        for (size_t i = 0; i < multi->getGeometryCount(); ++i)
            if (auto* member = dynamic_cast<landbook::Polygon*>(multi->getGeometry(i)))
                addPolygon(pm, member);
    }
}

bool kuPolygonTexture::addPolygon(landbook::Placemark* placemark, landbook::Polygon* polygon)
{
    if (!placemark || !polygon)
        return false;
    // With filling switched off nothing is collected at all, so update() finds no polygons and
    // asOverlay() reports no overlay.
    if (!RenderingOptions::sInstance.fillPolysEnable.get()) {
        // The user is told once in the life of the program.
        static std::atomic<bool> told{false};
        // exchange() returns the earlier value, so exactly one caller sees false and shows the
        // message, even if several threads arrive together.
        if (!told.exchange(true)) {
            bool stored = true;
            qxRegistry* reg = qxGetCoreRegistry();
            // Counts as unsupported only when the setting could be read and says no. The initial
            // true, like the 32 bits assumed below, keeps an unknown state from naming the wrong
            // cause.
            const bool unsupported = reg && reg->getBool(4, "Render/fillPolysEnable", &stored, false, false) && !stored;
            int bits = 32;
            if (_vc) {
                const int d = _vc->getCurrentRenderDestination();
                bits = _vc->getRenderDestinationColorBits(d);
            }
            if (unsupported)
                showMessage(QStringLiteral("fillPolysDisabled"), QStringLiteral("Filled Polygons Not Supported"),
                            QStringLiteral("Filled polygons will only be shown in outline on your machine,\n"
                                           "as your graphics card is not capable of supporting this feature."));
            else if (RenderingOptions::sInstance.fillPolysAlphaDisabled.get() && bits < 32)
                showMessage(QStringLiteral("fillPolysDisabled"), QStringLiteral("Filled Polygons Not Supported"),
                            QStringLiteral("Filled polygons will only be shown in outline on your machine.\n"
                                           "It may be possible to see them by changing your display settings\n"
                                           "to \"True Color (32 bit)\". To do do this go to:\n\n"
                                           "Start Menu->Settings->Control Panel->Display->Settings Tab."));
            else
                showMessage(QStringLiteral("fillPolysDisabled"), QStringLiteral("Filled Polygons Deactivated"),
                            QStringLiteral("Filled polygons will only be shown in outline on your machine.\n"
                                           "This is probably due to checking \"Disable Advanced Features\".\n"
                                           "To change this go to: Edit->Preferences."));
        }
        return false;
    }
    // Matched by identity, not by shape. A polygon held twice would be blended over itself, and a
    // fill of alpha 0.5 would come out at 0.75.
    for (const auto& p : _polygons)
        if (p->polygon.get() == polygon)
            return false;
    auto p = std::make_unique<Poly>();
    p->placemark = placemark;
    p->polygon = polygon;
    _polygons.push_back(std::move(p));
    return true;
}

// Rebuilds the fill and outline arrays when the polygon's change count has moved since the last
// time, and otherwise returns at once.
void kuPolygonTexture::prepare(Poly& p)
{
    const uint64_t changes = p.polygon->getChangeCount();
    if (p.tessellated && changes == p.changes)
        return;
    // Count and flag are set before the work, so a polygon that cannot be tessellated is not tried
    // again, nor reported again, until it changes.
    p.changes = changes;
    p.tessellated = true;
    p.failed = false;
    releaseArray(p.fillArray);
    releaseArray(p.outlineArray);
    p.ringSizes.clear();
    p.box.setEmpty();
    std::vector<std::vector<kuPolygonTessellator::Point>> rings;
    // The outer ring goes in even when empty, so that rings[0] is the outer one in every case.
    rings.push_back(ringPoints(p.polygon->getOuterBoundary()));
    for (size_t i = 0; i < p.polygon->getInnerBoundaryCount(); ++i)
        rings.push_back(ringPoints(p.polygon->getInnerBoundary(i)));
    if (rings[0].empty())
        return;
    for (const auto& q : rings[0])
        p.box.extend(kuVec3d(q.x, q.y, 0));
    p.centre = kuVec3d((p.box.min.x + p.box.max.x) / 2, (p.box.min.y + p.box.max.y) / 2, 0);
    const std::vector<std::vector<kuPolygonTessellator::Point>> inner(rings.begin() + 1, rings.end());
    if (!p.fill.tessellate(rings[0], inner)) {
        // Shown in outline only; the user hears of it once per polygon.
        p.failed = true;
        showMessage(QStringLiteral("tessellation"), QStringLiteral("Solvane"),
                    QString::fromStdString(p.fill.error()));
    } else if ((p.fillArray = positions(_vc, p.fill.vertexCount()))) {
        // The fill's vertices are relative to the tessellator's centre, the outline's to p.centre.
        // This shift puts both on p.centre, so that one model matrix in drawPolygon() serves them
        // both.
        const float dx = float(p.fill.centre().x - p.centre.x), dy = float(p.fill.centre().y - p.centre.y);
        const std::vector<float>& v = p.fill.vertices();
        for (uint32_t i = 0; i < p.fill.vertexCount(); ++i)
            p.fillArray->setPosition(i, qxVec3f(v[2 * i] + dx, v[2 * i + 1] + dy, 0));
    }
    // Each ring's outline ends where it began.
    size_t total = 0;
    for (const auto& r : rings)
        total += r.empty() ? 0 : r.size() + 1;
    if ((p.outlineArray = positions(_vc, uint32_t(total)))) {
        uint32_t k = 0;
        for (const auto& r : rings) {
            if (r.empty())
                continue;
            // Kept in the order the vertices are written, because drawPolygon() finds each ring by
            // adding up these sizes.
            p.ringSizes.push_back(uint32_t(r.size() + 1));
            // Running to r.size() inclusive, with the modulo, repeats the first point: a triangle
            // gives points 0, 1, 2, 0, four vertices for three segments.
            for (size_t i = 0; i <= r.size(); ++i) {
                const auto& q = r[i % r.size()];
                p.outlineArray->setPosition(k++, qxVec3f(float(q.x - p.centre.x), float(q.y - p.centre.y), 0));
            }
        }
    }
}

// Renders through the current render target and overwrites the area of its viewport, so it has to
// run before the scene is drawn there. Matrices, viewport, blending, depth and texture state are
// put back at the end.
void kuPolygonTexture::update()
{
    // Cleared first so that each early return below leaves asOverlay() answering false instead of
    // offering an outdated texture.
    _valid = false;
    if (!_vc)
        return;
    // Polygons whose placemark only this texture still holds are gone.
    _polygons.erase(std::remove_if(_polygons.begin(), _polygons.end(),
                                   [](const std::unique_ptr<Poly>& p) { return p->placemark->refCount() == 1; }),
                    _polygons.end());
    kuBoundingBoxd extent;
    for (auto& p : _polygons) {
        p->visible = p->placemark->isVisible();
        if (!p->visible)
            continue;
        // Hidden polygons are not tessellated until they are shown. The look is read on every
        // update, so a change of style needs no new tessellation.
        prepare(*p);
        const PolygonLook look = lookOf(p->placemark.get());
        p->colour = look.colour;
        p->fillShown = look.fill;
        p->outlineShown = look.outline;
        if (!p->box.isEmpty()) {
            extent.extend(p->box.min);
            extent.extend(p->box.max);
        }
    }
    if (extent.isEmpty())
        return;
    kuViewState* vs = kuViewState::getSingleton();
    // Without a view state the whole globe is taken: 90 degrees north and south are 0.5 and -0.5,
    // 180 east and west are 1 and -1.
    const kuBoundingBoxd view = vs ? vs->getRecord(0).visibleBox : kuBoundingBoxd(0.5, -0.5, 1, -1, 0, 0);
    if (!overlaps(extent, view))
        return;
    // Clipping to the view spends the texels on what can be seen. The overlap test above keeps min
    // from passing max here.
    extent.min.x = std::max(extent.min.x, view.min.x);
    extent.min.y = std::max(extent.min.y, view.min.y);
    extent.max.x = std::min(extent.max.x, view.max.x);
    extent.max.y = std::min(extent.max.y, view.max.y);

    int vx = 0, vy = 0, vw = 0, vh = 0;
    float nearZ = 0, farZ = 1;
    _vc->getViewport(vx, vy, vw, vh, nearZ, farZ);
    int limit = RenderingOptions::sInstance.fillPolysMaxTex.get();
    const int maxTexture = RenderingOptions::sInstance.maxTextureSize.get();
    if (maxTexture > 0)
        limit = std::min(limit, maxTexture);
    const kuPolygonTextureSize s = kuChoosePolygonTextureSize(vw, vh, limit);
    // The texture is kept from update to update and made anew only for another size. After a
    // failure _size is -1, which no chosen size equals, so the next update tries again.
    if (s.size != _size) {
        if (_textureId >= 0)
            _vc->deleteTexture(_textureId);
        _textureId = _vc->createTexture(s.size, s.size, QX_GFX_TEXTURE_FORMAT_RGBA_8888_32, 3, 0);
        _size = _textureId >= 0 ? s.size : -1;
        if (_textureId >= 0) {
            _vc->setTextureMinFilter(_textureId, QX_GFX_TEXTURE_FILTER_LINEAR);
            _vc->setTextureMagFilter(_textureId, QX_GFX_TEXTURE_FILTER_LINEAR);
            _vc->setTextureWrap(_textureId, QX_GFX_TEXTURE_WRAP_CLAMP, QX_GFX_TEXTURE_WRAP_CLAMP);
        }
    }
    if (_textureId < 0)
        return;
    _tileWidth = s.tileWidth, _tileHeight = s.tileHeight, _rows = s.rows, _columns = s.columns;
    // Has to be the same extent that rasterise() gets: asOverlay() places the texture by it, and a
    // difference would shift the fills against the ground.
    _clipped = extent;
    _valid = true;

    _vc->pushMatrix(kProjection);
    _vc->pushMatrix(kModelView);
    const bool depthTest = _vc->getDepthTestEnabled(), depthWrite = _vc->getDepthWriteEnabled();
    const bool blending = _vc->getBlendingEnabled(), texturing = _vc->getTextureEnabled(0);
    const int bound = _vc->getBoundTexture(0);
    _vc->setDepthTestEnabled(false);
    _vc->setDepthWriteEnabled(false);
    _vc->setBlendingEnabled(true);
    // Composited "over" with the colours multiplied by their alpha, so each
    // texel keeps the alpha of what lies on it once, not squared.
    const int source = _vc->getBlendSourceFactor(), destination = _vc->getBlendDestinationFactor();
    // A half-transparent red goes in as (128, 0, 0) with alpha 128 and lands on the cleared texel
    // unchanged. Weighting the source by its alpha would store an alpha of about 64.
    _vc->setBlendFunction(QX_GFX_BLENDING_FUNCTION_ONE, QX_GFX_BLENDING_FUNCTION_ONE_MINUS_SOURCE_ALPHA);
    rasterise(extent, vx, vy);
    _vc->setBlendFunction(source, destination);
    _vc->setDepthTestEnabled(depthTest);
    _vc->setDepthWriteEnabled(depthWrite);
    _vc->setBlendingEnabled(blending);
    _vc->setTextureEnabled(0, texturing);
    if (bound >= 0)
        _vc->bindTexture(bound, 0);
    _vc->popMatrix(kModelView);
    _vc->popMatrix(kProjection);
    _vc->setViewport(vx, vy, vw, vh, nearZ, farZ);
}

void kuPolygonTexture::rasterise(const kuBoundingBoxd& e, int vx, int vy)
{
    // The ground size of one tile; columns run from west to east and rows from south to north.
    const double dx = (e.max.x - e.min.x) / _columns, dy = (e.max.y - e.min.y) / _rows;
    for (int j = 0; j < _rows; ++j) {
        for (int i = 0; i < _columns; ++i) {
            kuBoundingBoxd tile;
            tile.min.set(e.min.x + i * dx, e.min.y + j * dy, 0);
            tile.max.set(tile.min.x + dx, tile.min.y + dy, 0);
            // Geometry is placed relative to the tile's middle, which keeps the numbers small
            // enough for float matrices.
            const kuVec3d origin((tile.min.x + tile.max.x) / 2, (tile.min.y + tile.max.y) / 2, 0);
            // The texture's outermost texel ring stays transparent (clamped,
            // it would spread over every patch beyond): the tile is drawn
            // inside it, and the extent's own edges half a texel further in,
            // so an outline along them stays inside too.
            const int left = i == 0, right = i == _columns - 1, bottom = j == 0, top = j == _rows - 1;
            // Half the ground width of one drawn texel. In the first of two 1024-wide columns left
            // is 1 and right is 0, so dx is spread over 1023 texels. Inner tile sides get no
            // margin and meet exactly.
            const double px = dx / std::max(1, _tileWidth - left - right) / 2,
                         py = dy / std::max(1, _tileHeight - bottom - top) / 2;
            qxMatrix44f ortho, flip, projection;
            ortho.makeOrthographic(float(tile.min.x - origin.x - left * px), float(tile.max.x - origin.x + right * px),
                                   float(tile.min.y - origin.y - bottom * py), float(tile.max.y - origin.y + top * py),
                                   -1.0f, 1.0f);
            flip.makeIdentity();
            flip.m[5] = -1; // north at the bottom: texture row 0 is the southern edge
            projection.multiply(ortho, flip);
            _vc->setMatrix(kProjection, projection);
            // The clear comes while the viewport still covers the whole tile, so the border texels
            // become transparent as well; the smaller viewport for drawing is set after it.
            _vc->setViewport(vx, vy, _tileWidth, _tileHeight, 0, 1);
            _vc->setClearColor(qxVec4f(0, 0, 0, 0));
            _vc->clear(QX_GFX_RENDER_BUFFER_BITS_COLOR);
            // The flip puts north at the lower end, so the northern border is skipped by adding
            // top, not bottom, to vy.
            _vc->setViewport(vx + left, vy + top, _tileWidth - left - right, _tileHeight - bottom - top, 0, 1);
            _vc->setTextureEnabled(0, false);
            for (const auto& p : _polygons)
                drawPolygon(*p, tile, origin);
            // All tiles are drawn in the same screen area, so each is copied out before the next
            // clears it. With 1024 x 512 tiles, column 1 of row 2 lands at (1024, 1024).
            _vc->copySurfaceRect(_vc->getCurrentRenderDestination(), _textureId, vx, vy, _tileWidth, _tileHeight,
                                 i * _tileWidth, j * _tileHeight);
        }
    }
    // Leaves the context without a stream, since the arrays belong to the polygons and may be
    // released before the next draw.
    _vc->setVertexStream(nullptr);
}

void kuPolygonTexture::drawPolygon(const Poly& p, const kuBoundingBoxd& tile, const kuVec3d& origin)
{
    if (!p.visible || p.box.isEmpty() || !overlaps(p.box, tile))
        return;
    qxMatrix44f m;
    m.makeIdentity();
    // The difference is taken in double and only then narrowed, so the offset stays exact enough
    // deep in a zoomed view.
    m.m[12] = float(p.centre.x - origin.x);
    m.m[13] = float(p.centre.y - origin.y);
    _vc->setMatrix(kModelView, m);
    if (p.fillArray && p.fillShown) {
        const uint32_t a = p.colour >> 24;
        // Multiplies one channel by alpha in place, rounding to the nearest step: 200 at alpha 128
        // gives 25727 / 255, so 100. The blend function set in update() expects colours in this
        // form.
        auto times = [a](uint32_t c, int shift) { return ((c >> shift & 0xFF) * a + 127) / 255 << shift; };
        _vc->setColorPacked(times(p.colour, 0) | times(p.colour, 8) | times(p.colour, 16) | a << 24);
        _vc->setVertexStream(p.fillArray);
        uint32_t at = 0;
        for (const kuPolygonTessellator::Run& r : p.fill.runs()) {
            // The draw call counts primitives, not vertices: a strip or fan of 6 vertices is 4
            // triangles, a plain list of 6 is 2.
            if (r.type == 4) // GL_TRIANGLES
                _vc->drawNonIndexedPrimitives(QX_GFX_DRAW_TRIANGLES, int(r.count / 3), int(at));
            else if (r.type == 5) // GL_TRIANGLE_STRIP
                _vc->drawNonIndexedPrimitives(QX_GFX_DRAW_TRIANGLE_STRIP, int(r.count) - 2, int(at));
            else if (r.type == 6) // GL_TRIANGLE_FAN
                _vc->drawNonIndexedPrimitives(QX_GFX_DRAW_TRIANGLE_FAN, int(r.count) - 2, int(at));
            at += r.count;
        }
    }
    if (p.outlineArray && p.outlineShown) {
        // Outlines are opaque white whatever the polygon's colour. At full alpha the multiplied
        // colour is the same, so no conversion is needed.
        _vc->setColorPacked(0xFFFFFFFFu);
        _vc->setVertexStream(p.outlineArray);
        uint32_t at = 0;
        for (uint32_t n : p.ringSizes) {
            if (n >= 2)
                _vc->drawNonIndexedPrimitives(QX_GFX_DRAW_LINE_STRIP, int(n) - 1, int(at));
            at += n;
        }
    }
}

bool kuPolygonTexture::asOverlay(kuDrapedOverlay& out) const
{
    if (!_valid)
        return false;
    // Goes back to degrees because kuComputeGroundOverlay divides by 180 itself. With no rotation
    // its bounds are the clipped extent, and the matrix only scales that onto the texture.
    kuGroundOverlayGeometry g;
    kuComputeGroundOverlay(_clipped.max.y * 180, _clipped.min.y * 180, _clipped.max.x * 180, _clipped.min.x * 180, 0,
                           g);
    out.box = g.bounds();
    for (int k = 0; k < 16; ++k)
        out.textureMatrix[k] = g.textureMatrix.m[k];
    // The texture matrix expects coordinates measured from this south-west corner.
    out.cornerX = g.a.x;
    out.cornerY = g.a.y;
    out.alpha = 1;
    // Tells the drawing side that the alpha is already in the colours; applying it once more would
    // darken the fills.
    out.premultiplied = true;
    return true;
}

// Checks only that there is a texture, not that its content is current; asOverlay() answers that.
bool kuPolygonTexture::bind() const { return _vc && _textureId >= 0 && _vc->bindTexture(_textureId, 0); }

} // namespace ku::ZARN
