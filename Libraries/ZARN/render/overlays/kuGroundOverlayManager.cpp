/*
 * Keeps an entry per ground overlay and serves them by index to the terrain's draping. Creation
 * events add entries; count() drops abandoned ones and sorts the rest, get() refreshes an entry's
 * geometry and texture and fills in the draping data, and bind() then uses the texture get()
 * fetched. An index is good only until entries are next pruned or reordered. The second half wraps
 * the manager, the polygon texture and the screen overlays in function tables, which are installed
 * during static initialisation.
 */
#include "overlays/kuGroundOverlayManager.h"
#include "overlays/kuPolygonTexture.h"
#include "overlays/kuScreenOverlayManager.h"

#include "core/kuStatus.h"
#include "core/nav/kuViewState.h"
#include "core/seams/kuFeatureSide.h"

#include "render/context/kuMessageSink.h"
#include "render/context/kuRenderHelpers.h"
#include "render/context/kuRenderParts.h"
#include "render/texture/kuTexture.h"
#include "terrain/kuTerrainDrawList.h"

#include "landbook/Fields.h"

#include <QString>

#include <utility>

namespace ku::ZARN {

namespace {
kuGroundOverlayManager* gManager = nullptr;

int drawOrderOf(const landbook::SchemaObject* o)
{
    // The field is looked up by name in the object's schema; a missing field or one of another
    // type counts as order 0.
    const auto* f = dynamic_cast<const landbook::IntField*>(o->getSchema()->getField(u"drawOrder"));
    return f ? f->getValue(o) : 0;
}
float opacityOf(const landbook::SchemaObject* o)
{
    // Alpha is the colour's top byte: 0x33 there gives 51 / 255 = 0.2. Without a colour field the
    // overlay is opaque.
    const auto* f = dynamic_cast<const landbook::ColorField*>(o->getSchema()->getField(u"color"));
    return f ? float(f->getValue(o) >> 24) / 255.0f : 1.0f;
}
} // namespace

kuGroundOverlayManager* kuGroundOverlayManager::createSingleton(qxVisualContext* vc)
{
    // Later calls return the existing manager and ignore their vc.
    if (!gManager) {
        gManager = new kuGroundOverlayManager(vc);
        // A file opened before the view was made has its features already.
        landbook::SchemaObject::replayCreated(gManager);
    }
    return gManager;
}
kuGroundOverlayManager* kuGroundOverlayManager::getSingleton() { return gManager; }
void kuGroundOverlayManager::destroySingleton()
{
    delete gManager;
    gManager = nullptr;
}

kuGroundOverlayManager::kuGroundOverlayManager(qxVisualContext* vc) : _vc(vc) { _entries.reserve(8); }

kuGroundOverlayManager::~kuGroundOverlayManager()
{
    for (Entry& e : _entries)
        release(e);
}

void kuGroundOverlayManager::release(Entry& e)
{
    // Entry holds the texture as a raw pointer and has no destructor to drop it, so each counted
    // reference must be given back here before the entry goes. Nulling the pointer makes a second
    // release harmless.
    if (e.texture)
        e.texture->unref();
    e.texture = nullptr;
}

void kuGroundOverlayManager::onCreate(landbook::SchemaObject* object, int)
{
    if (auto* g = dynamic_cast<landbook::GroundOverlay*>(object))
        add(g);
}

bool kuGroundOverlayManager::add(landbook::GroundOverlay* overlay)
{
    if (!overlay)
        return false;
    // One overlay can arrive twice, for example through a replay and its own creation event; a
    // second entry would drape it twice.
    for (const Entry& e : _entries)
        if (e.overlay.get() == overlay)
            return false;
    Entry e;
    // This counted reference keeps the overlay alive for the adjuster, which stores only a raw
    // pointer to it. It is also the one reference that count() expects to find on an abandoned
    // overlay.
    e.overlay = overlay;
    e.adjuster = std::make_unique<kuGroundOverlayAdjuster>(_vc, overlay);
    _entries.push_back(std::move(e));
    return true;
}

OverlayAdjuster* kuGroundOverlayManager::findAdjuster(const landbook::SchemaObject* object) const
{
    for (const Entry& e : _entries)
        if (object && e.overlay.get() == object)
            return e.adjuster.get();
    return nullptr;
}

void kuGroundOverlayManager::drawHandles(int index)
{
    if (index < 0 || size_t(index) >= _entries.size() || !_entries[size_t(index)].adjuster ||
        _entries[size_t(index)].adjuster->getMode() == kAdjustOff)
        return;
    // Handle lines are untextured and the adjuster sets no texture state itself. Coming after the
    // mode test, this leaves the device untouched when there is nothing to draw.
    bindWhiteTexture();
    _entries[size_t(index)].adjuster->drawHandles();
}

int kuGroundOverlayManager::count()
{
    // Walking backwards keeps the indices still to be visited valid across an erase. A reference
    // count of 1 means only this entry still holds the overlay.
    for (size_t i = _entries.size(); i-- > 0;) {
        if (_entries[i].overlay->refCount() == 1) {
            release(_entries[i]);
            _entries.erase(_entries.begin() + long(i));
        }
    }
    // The exchange sort: ascending draw order, equal ones as they were.
    for (size_t i = 0; i < _entries.size(); ++i)
        for (size_t j = i + 1; j < _entries.size(); ++j)
            if (drawOrderOf(_entries[i].overlay.get()) > drawOrderOf(_entries[j].overlay.get()))
                std::swap(_entries[i], _entries[j]);
    return static_cast<int>(_entries.size());
}

QString kuGroundOverlayManager::failureText(uint32_t status, const std::u16string& href)
{
    const QString where = QString::fromStdU16String(href);
    if (status == kuTexture::kUnsupportedFormat)
        return QStringLiteral("%1: unsupported image format").arg(where);
    return QStringLiteral("Could not load image %1").arg(where);
}

void kuGroundOverlayManager::refresh(Entry& e)
{
    landbook::GroundOverlay* o = e.overlay.get();
    landbook::LatLonBox* box = o->getLatLonBox();
    // Packs both change counts into one value, the box's in the upper half: overlay 5 and box 2
    // give 0x200000005. The initial ~0 in an entry makes the first refresh compute the geometry.
    const uint64_t changes = o->getChangeCount() + (box ? box->getChangeCount() << 32 : 0);
    if (changes != e.changes) {
        e.changes = changes;
        // When the box is gone the old geometry stays in the entry; get() and geometry() test
        // hasBox before using it.
        e.hasBox = box != nullptr;
        if (box)
            kuComputeGroundOverlay(box->getNorth(), box->getSouth(), box->getEast(), box->getWest(),
                                   box->getRotation(), e.geometry);
    }
    landbook::Icon* icon = o->getIcon();
    // The texture is looked up only when the overlay points to a different icon, which also allows
    // a new failure report.
    if (icon != e.icon.get()) {
        e.icon = icon;
        e.reported = false;
        kuIconTextureManager* m = kuIconTextureManager::getSingleton();
        kuTexture* t = icon && m ? m->getTexture(*icon, true) : nullptr;
        if (t != e.texture) {
            if (t)
                t->ref();
            // The new texture already has its reference, so the entry can give up the old one. An
            // unchanged texture skips this block and keeps the reference it has.
            release(e);
            e.texture = t;
        }
    }
    // Neither pending nor ready means the load failed. The flag is set before the message goes
    // out, so a refresh nested inside the sink's call does not report it again.
    if (e.texture && !e.reported && e.texture->status() != kuTexture::kPending &&
        e.texture->status() != kuTexture::kReady) {
        e.reported = true; // once per failure; the not-found image shows
        showMessage(QStringLiteral("groundOverlayImage"), QStringLiteral("Solvane"),
                    failureText(e.texture->status(), e.icon ? e.icon->getHref() : std::u16string()));
    }
}

bool kuGroundOverlayManager::get(int index, kuDrapedOverlay& out)
{
    if (index < 0 || size_t(index) >= _entries.size())
        return false;
    Entry& e = _entries[size_t(index)];
    refresh(e);
    // Only a pending texture is held back; a failed one passes, so that its not-found image gets
    // draped.
    if (!e.hasBox || !e.overlay->isVisible() || !e.texture || e.texture->status() == kuTexture::kPending)
        return false;
    out.box = e.geometry.bounds();
    for (int k = 0; k < 16; ++k)
        out.textureMatrix[k] = e.geometry.textureMatrix.m[k];
    out.cornerX = e.geometry.a.x;
    out.cornerY = e.geometry.a.y;
    out.alpha = opacityOf(e.overlay.get());
    return true;
}

bool kuGroundOverlayManager::bind(int index)
{
    // The texture is set only by refresh(), which get() runs, so an overlay that has not been
    // through get() yet cannot bind.
    if (index < 0 || size_t(index) >= _entries.size() || !_entries[size_t(index)].texture)
        return false;
    // A failed image binds the not-found image: the overlay shows that.
    _entries[size_t(index)].texture->bind(0);
    return true;
}

const kuGroundOverlayGeometry* kuGroundOverlayManager::geometry(int index) const
{
    // The pointer leads into _entries: adding, pruning or sorting can invalidate it or leave it on
    // another overlay's geometry.
    return index >= 0 && size_t(index) < _entries.size() && _entries[size_t(index)].hasBox
               ? &_entries[size_t(index)].geometry
               : nullptr;
}

// ---- the render context's overlay parts --------------------------------------------

namespace {

// The ground overlays in their order, then the filled polygons' texture.
int groundCount() { return gManager ? gManager->count() : 0; }
// The polygon texture takes the index after the last ground overlay: with three of them, 0 to 2
// are ground overlays, 3 is the polygons and the count is 4.
int overlayCount() { return groundCount() + (kuPolygonTexture::getSingleton() ? 1 : 0); }
bool overlayGet(int i, kuDrapedOverlay& out)
{
    // This prunes and sorts again, so the index refers to the order at this moment. For i from 0
    // up, i < n also proves that gManager exists.
    const int n = groundCount();
    if (i < n)
        return gManager->get(i, out);
    kuPolygonTexture* p = kuPolygonTexture::getSingleton();
    return i == n && p && p->asOverlay(out);
}
bool overlayBind(int i)
{
    const int n = groundCount();
    if (i < n)
        return gManager->bind(i);
    kuPolygonTexture* p = kuPolygonTexture::getSingleton();
    return i == n && p && p->bind();
}
// The polygons' texture has no handles.
void overlayHandles(int i)
{
    if (i < groundCount())
        gManager->drawHandles(i);
}
constexpr kuGroundOverlaySource kSource{overlayCount, overlayGet, overlayBind, overlayHandles};

// The feature context's questions: the ground overlays first, then the
// screen overlays.
void* findOverlayAdjuster(landbook::SchemaObject* object)
{
    // Both lookups give an OverlayAdjuster* that leaves as void*, so the receiver must cast it
    // back to exactly that type.
    if (gManager)
        if (OverlayAdjuster* a = gManager->findAdjuster(object))
            return a;
    if (kuScreenOverlayManager* s = kuScreenOverlayManager::getSingleton())
        if (OverlayAdjuster* a = s->findAdjuster(object))
            return a;
    return nullptr;
}
const void* iconPixels(landbook::Icon* icon, int32_t& width, int32_t& height, int32_t& bytesPerPixel,
                       int32_t& rowPitch)
{
    // Cleared first, so that every null return also reports zero sizes.
    width = height = bytesPerPixel = rowPitch = 0;
    kuIconTextureManager* m = kuIconTextureManager::getSingleton();
    if (!m)
        return nullptr;
    // Made when the icon has none yet, reloaded when the icon is newer.
    kuTexture* t = icon ? m->getTexture(*icon, false) : nullptr;
    // Locals keep the outputs at zero if no pixels come back. Note the argument order:
    // getIconPixels takes the pitch before the bytes per pixel, the reverse of this function.
    int w = 0, h = 0, pitch = 0, bytes = 0;
    const uint8_t* first = t ? t->getIconPixels(*icon, w, h, pitch, bytes) : nullptr;
    if (!first)
        return nullptr; // still loading, or no image
    width = w, height = h, bytesPerPixel = bytes, rowPitch = pitch;
    return first;
}
constexpr featureSide::kuFeatureRenderSide kFeatureSide{findOverlayAdjuster, iconPixels};

void create(qxVisualContext* vc)
{
    kuGroundOverlayManager::createSingleton(vc);
    kuPolygonTexture::createSingleton(vc);
    kuScreenOverlayManager::createSingleton(vc);
    featureSide::installFeatureRenderSide(&kFeatureSide);
}
void destroy()
{
    // Removed before the managers are deleted, so the feature context cannot ask for an adjuster
    // that is being destroyed.
    featureSide::installFeatureRenderSide(nullptr);
    kuPolygonTexture::destroySingleton();
    kuGroundOverlayManager::destroySingleton();
    kuScreenOverlayManager::destroySingleton();
}
void databaseStep() {}
void screenOverlays()
{
    kuScreenOverlayManager* m = kuScreenOverlayManager::getSingleton();
    kuViewState* vs = kuViewState::getSingleton();
    if (m && vs)
        m->draw(int(vs->getRecord(0).viewportWidth), int(vs->getRecord(0).viewportHeight));
}
void fillPolysUpdate()
{
    if (kuPolygonTexture* p = kuPolygonTexture::getSingleton())
        p->update();
}
// The debug view of the polygons' texture, at its size in pixels.
void fillPolysMap()
{
    kuPolygonTexture* p = kuPolygonTexture::getSingleton();
    if (p && p->textureId() >= 0 && p->visualContext())
        kuTexture::drawTexturedQuad(p->visualContext(), p->textureId(), p->textureSize(), p->textureSize());
}
// The entries are positional; databaseStep fills both beginDatabase and endDatabase, which need no
// work here.
constexpr kuOverlayParts kParts{create, destroy, databaseStep, databaseStep, screenOverlays, fillPolysUpdate, fillPolysMap};

} // namespace

void kuInstallOverlayParts()
{
    // The function-local static runs its body once however often this is called, and installs both
    // tables together.
    static const bool once = [] {
        installOverlayParts(&kParts);
        setGroundOverlaySource(&kSource);
        return true;
    }();
    (void)once;
}

namespace {
// Registers the tables during static initialisation. They are constexpr, so they are complete by
// then whatever the order of initialisers.
const bool gInstalled = (kuInstallOverlayParts(), true);
} // namespace

} // namespace ku::ZARN
