/*
 * Draws screen-fixed images over the frame, and turns KML anchor, size and unit fields into the
 * single floats the layout code takes. Overlay features arrive through the creation callback and
 * become entries holding the feature, its icon, an adjuster and a texture. A draw drops entries
 * nobody else refers to, sorts the rest, then resolves the icon, places a shared quad and draws it
 * for one overlay after another. Fields are read from the feature again at draw time, so edits
 * need no notification. Texture references are counted by hand, so code that removes an entry must
 * release its texture too.
 */
#include "overlays/kuScreenOverlayManager.h"

#include "overlays/kuGroundOverlayManager.h"

#include "core/nav/kuViewState.h"
#include "render/context/kuMessageSink.h"
#include "render/texture/kuTexture.h"

#include "landbook/Fields.h"

#include "qxGfxEnums.h"
#include "qxMathTypes.h"
#include "qxVertexArray.h"
#include "qxVisualContext.h"

#include <QString>

#include <algorithm>
#include <cmath>

namespace ku::ZARN {

namespace {

kuScreenOverlayManager* gManager = nullptr;
constexpr int kModelView = QX_GFX_MATRIX_STACK_MODELVIEW;
constexpr int kProjection = QX_GFX_MATRIX_STACK_PROJECTION;
constexpr int kTexture0 = QX_GFX_MATRIX_STACK_TEXTURE_0;

// Pixels above 1: a pixel value of 1 or more must read as pixels.
float pixels(double v) { return v >= 1 ? float(std::max(v, 1.0001)) : 0.0f; }

// Gives null for a null object, a missing field or a field of another type, so callers have one
// pointer to test.
template <class F>
const F* fieldOf(const landbook::SchemaObject* o, const char16_t* name)
{
    return o ? dynamic_cast<const F*>(o->getSchema()->getField(name)) : nullptr;
}

// Members the pair lacks leave the matching part of out untouched, so callers pass a cleared
// struct. False means the element is absent and the layout keeps its defaults.
bool readPair(const landbook::SchemaObject* overlay, const char16_t* element, kuOverlayUnits& out)
{
    const auto* obj = dynamic_cast<const landbook::Schema::ObjField*>(overlay->getSchema()->getField(element));
    landbook::SchemaObject* pair = obj ? obj->getObject(overlay, 0) : nullptr;
    if (!pair)
        return false;
    if (const auto* x = fieldOf<landbook::DoubleField>(pair, u"x"))
        out.x = x->getValue(pair);
    if (const auto* y = fieldOf<landbook::DoubleField>(pair, u"y"))
        out.y = y->getValue(pair);
    if (const auto* u = fieldOf<landbook::TextField>(pair, u"xunits"))
        out.xunits = u->toString(pair, 0);
    if (const auto* u = fieldOf<landbook::TextField>(pair, u"yunits"))
        out.yunits = u->toString(pair, 0);
    return true;
}

} // namespace

// One float carries both value and unit: 0 to 1 is a fraction, above 1 is pixels, below 0 is an
// inset. So 1 pixel becomes 1.0001, 20 inset pixels become -20, and a fraction of 1.5 is held to
// 1.
float kuAnchorValue(double v, const std::u16string& units)
{
    if (units == u"pixels")
        return pixels(v);
    // A zero inset has no sign to mark it, so it becomes 1.0, the fraction that stands for the far
    // edge.
    if (units == u"insetPixels")
        return v > 0 ? float(-v) : 1.0f; // from the far edge
    return float(std::clamp(v, 0.0, 1.0));
}

// Sizes have no inset form: units other than pixels are read as a fraction, so 50 insetPixels
// gives 1.0.
float kuSizeValue(double v, const std::u16string& units)
{
    if (v < 0)
        return -1; // the image's own size
    if (v == 0)
        return 0; // keeps the image's aspect
    // A pixel size below 1 becomes 0 and so means the same as a plain zero: keep the aspect.
    if (units == u"pixels")
        return v >= 1 ? pixels(v) : 0.0f;
    return float(std::min(v, 1.0));
}

kuScreenOverlayFields kuReadScreenOverlay(const landbook::ScreenOverlay* o)
{
    kuScreenOverlayFields f;
    if (!o)
        return f;
    kuOverlayUnits u;
    if (readPair(o, u"screenXY", u)) {
        f.layout.screenX = kuAnchorValue(u.x, u.xunits);
        f.layout.screenY = kuAnchorValue(u.y, u.yunits);
    }
    // Cleared between pairs, or an x, y or unit missing from this pair would be taken over from
    // the one before.
    u = {};
    if (readPair(o, u"overlayXY", u)) {
        f.layout.overlayX = kuAnchorValue(u.x, u.xunits);
        f.layout.overlayY = kuAnchorValue(u.y, u.yunits);
    }
    u = {};
    if (readPair(o, u"size", u)) {
        f.layout.sizeX = kuSizeValue(u.x, u.xunits);
        f.layout.sizeY = kuSizeValue(u.y, u.yunits);
    }
    if (const auto* r = fieldOf<landbook::FloatField>(o, u"rotation"))
        f.rotation = r->getValue(o);
    if (const auto* d = fieldOf<landbook::IntField>(o, u"drawOrder"))
        f.drawOrder = d->getValue(o);
    // Alpha is the top byte of the colour: 0x7F there gives 127 / 255, about 0.5.
    if (const auto* c = fieldOf<landbook::ColorField>(o, u"color"))
        f.opacity = float(c->getValue(o) >> 24) / 255.0f;
    return f;
}

// A call made while a manager exists returns that one and ignores the context passed in.
kuScreenOverlayManager* kuScreenOverlayManager::createSingleton(qxVisualContext* vc)
{
    if (!gManager) {
        gManager = new kuScreenOverlayManager(vc);
        // A file opened before the view was made has its features already.
        landbook::SchemaObject::replayCreated(gManager);
    }
    return gManager;
}
kuScreenOverlayManager* kuScreenOverlayManager::getSingleton() { return gManager; }
void kuScreenOverlayManager::destroySingleton()
{
    delete gManager;
    gManager = nullptr;
}

kuScreenOverlayManager::kuScreenOverlayManager(qxVisualContext* vc) : _vc(vc)
{
    _entries.reserve(8);
    // One quad serves all entries; its positions and texture coordinates are rewritten before each
    // draw.
    _quad = kuCreateVertexArray(vc, 4, 1, 2);
}

kuScreenOverlayManager::~kuScreenOverlayManager()
{
    for (Entry& e : _entries)
        if (e.texture)
            e.texture->unref();
    if (_quad)
        _quad->unref();
}

void kuScreenOverlayManager::onCreate(landbook::SchemaObject* object, int)
{
    if (auto* s = dynamic_cast<landbook::ScreenOverlay*>(object))
        add(s);
}

bool kuScreenOverlayManager::add(landbook::ScreenOverlay* overlay)
{
    if (!overlay)
        return false;
    // An object announced again, for example by a replay, must not get a second entry and be drawn
    // twice.
    for (const Entry& e : _entries)
        if (e.overlay.get() == overlay)
            return false;
    Entry e;
    e.overlay = overlay;
    e.adjuster = std::make_unique<kuScreenOverlayAdjuster>(overlay);
    _entries.push_back(std::move(e));
    sortByDrawOrder();
    return true;
}

OverlayAdjuster* kuScreenOverlayManager::findAdjuster(const landbook::SchemaObject* object) const
{
    for (const Entry& e : _entries)
        if (object && e.overlay.get() == object)
            return e.adjuster.get();
    return nullptr;
}

// Draw orders are read afresh for each comparison, so an edited order takes effect at the next
// sort. Orders 3, 1, 2 become 1, 3, 2 in the first round and 1, 2, 3 in the second.
void kuScreenOverlayManager::sortByDrawOrder()
{
    // The exchange sort: ascending draw order.
    for (size_t i = 0; i < _entries.size(); ++i)
        for (size_t j = i + 1; j < _entries.size(); ++j)
            if (kuReadScreenOverlay(_entries[i].overlay.get()).drawOrder >
                kuReadScreenOverlay(_entries[j].overlay.get()).drawOrder)
                std::swap(_entries[i], _entries[j]);
}

std::vector<landbook::ScreenOverlay*> kuScreenOverlayManager::order()
{
    sortByDrawOrder();
    std::vector<landbook::ScreenOverlay*> out;
    for (const Entry& e : _entries)
        out.push_back(e.overlay.get());
    return out;
}

// Brings the entry's texture in line with the overlay's current icon. Icons are compared by
// pointer, so an unchanged one costs no texture lookup.
void kuScreenOverlayManager::attach(Entry& e)
{
    landbook::Icon* icon = e.overlay->getIcon();
    if (icon == e.icon.get())
        return;
    e.icon = icon;
    // A new icon may fail in its own right, so its message must be allowed again.
    e.reported = false;
    kuIconTextureManager* m = kuIconTextureManager::getSingleton();
    // The new texture is referenced before the old one is released; if both are the same object,
    // its count can't touch zero in between.
    kuTexture* t = icon && m ? m->getTexture(*icon, false) : nullptr;
    if (t)
        t->ref();
    if (e.texture)
        e.texture->unref();
    e.texture = t;
}

void kuScreenOverlayManager::draw(int width, int height)
{
    // Reset ahead of the early return, so a frame that draws nothing also reports zero.
    _drawn = 0;
    _entries.erase(std::remove_if(_entries.begin(), _entries.end(),
                                  [](Entry& e) {
                                      // A count of 1 is the entry's own reference: the feature is
                                      // gone everywhere else, so the entry goes too.
                                      if (e.overlay->refCount() != 1)
                                          return false;
                                      if (e.texture)
                                          e.texture->unref();
                                      return true;
                                  }),
                   _entries.end());
    if (_entries.empty() || !_vc || !_quad || width <= 0 || height <= 0)
        return;
    sortByDrawOrder();
    _vc->pushMatrix(kModelView);
    _vc->pushMatrix(kProjection);
    _vc->pushMatrix(kTexture0);
    qxMatrix44f ortho, identity;
    // The screen bounds (the render context's, normally the whole window)
    // choose the part of the window this frame shows.
    double l = -1, r = 1, b = -1, t = 1;
    if (kuViewState* vs = kuViewState::getSingleton()) {
        const kuViewRecord& rec = vs->getRecord(0);
        l = rec.windowLeft, r = rec.windowRight, b = rec.windowBottom, t = rec.windowTop;
    }
    // Maps the window range -1 to 1 onto pixels with y upwards. With a width of 800, a left of 0
    // and a right of 1, the projection spans pixels 400 to 800, the right half.
    ortho.makeOrthographic(float(width * (l + 1) / 2), float(width * (r + 1) / 2), float(height * (b + 1) / 2),
                           float(height * (t + 1) / 2), -1.0f, 1.0f);
    identity.makeIdentity();
    _vc->setMatrix(kProjection, ortho);
    _vc->setMatrix(kTexture0, identity);
    _vc->setDepthTestEnabled(false);
    _vc->setDepthWriteEnabled(false);
    _vc->setBlendingEnabled(true);
    _vc->setTextureEnabled(0, true);
    for (Entry& e : _entries) {
        // Done before the visibility test, so a hidden overlay's image is already requested when
        // it is switched on.
        attach(e);
        // Past this test e.icon is not null either, since attach finds a texture only for an
        // existing icon.
        if (!e.overlay->isVisible() || !e.texture || e.texture->status() == kuTexture::kPending)
            continue;
        // One message per icon, not one per frame.
        if (e.texture->status() != kuTexture::kReady && !e.reported) {
            e.reported = true;
            showMessage(QStringLiteral("screenOverlayImage"), QStringLiteral("Solvane"),
                        kuGroundOverlayManager::failureText(e.texture->status(), e.icon->getHref()));
        }
        const kuScreenOverlayFields f = kuReadScreenOverlay(e.overlay.get());
        // The size of the icon's sub-image where it gives one, else the image's.
        const float iw = float(e.icon->getW() > 0 ? e.icon->getW() : e.texture->imageWidth()),
                    ih = float(e.icon->getH() > 0 ? e.icon->getH() : e.texture->imageHeight());
        float quad[4][2];
        kuBoundingBoxf box;
        kuPlaceScreenOverlay(f.layout, iw, ih, width, height, quad, &box);
        for (uint32_t k = 0; k < 4; ++k)
            _quad->setPosition(k, qxVec3f(quad[k][0], quad[k][1], 0));
        e.texture->setStripTexCoords(*e.icon, _quad);
        qxMatrix44f m;
        m.makeIdentity();
        if (f.rotation != 0) {
            // About the box's centre: there and back again around (0, 0, 1).
            const float cx = (box.min.x + box.max.x) / 2, cy = (box.min.y + box.max.y) / 2;
            const float a = f.rotation * 0.017453292f, c = std::cos(a), s = std::sin(a);
            m.m[0] = c, m.m[1] = s, m.m[4] = -s, m.m[5] = c;
            // Translation that leaves the centre fixed. For 90 degrees about (100, 50), c is 0 and
            // s is 1, so the offsets are 150 and -50, and the centre maps to (-50 + 150, 100 -
            // 50), which is (100, 50) again.
            m.m[12] = cx - (cx * c - cy * s);
            m.m[13] = cy - (cx * s + cy * c);
        }
        _vc->setMatrix(kModelView, m);
        // A failed image binds the not-found image and is drawn with it.
        e.texture->bind(0);
        _vc->setColor(qxVec4f(1, 1, 1, f.opacity));
        _vc->setVertexStream(_quad);
        _vc->drawNonIndexedPrimitives(QX_GFX_DRAW_TRIANGLE_STRIP, 2, 0);
        ++_drawn;
    }
    _vc->setVertexStream(nullptr);
    _vc->popMatrix(kTexture0);
    _vc->popMatrix(kProjection);
    _vc->popMatrix(kModelView);
}

} // namespace ku::ZARN
