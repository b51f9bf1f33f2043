/*
 * Turns placemarks into things to draw: a point becomes a label, a boundary a line strip, a street
 * a ribbon of triangles with a label. The base class copies the geometry into scaled points,
 * watches feature and geometry for changes, and writes vertices relative to an origin. Style is
 * looked up again at each draw, while vertices stay until a build. Terrain fitting moves point
 * altitudes within a per-frame time budget and rebuilds what changed. Lines and ribbons leave
 * through a kuDrawEntry, which shares the vertex array by reference count; labels go straight to
 * the label manager.
 */
#include "vectors/kuDrawable.h"

#include "Cache/Database/kuProviderStat.h"
#include "Cache/Database/kuVectorStyleTable.h"
#include "core/kuOptions.h"
#include "core/nav/kuViewState.h"
#include "render/context/kuRenderHelpers.h"
#include "render/text/kuLabel.h"
#include "render/text/kuLabelManager.h"
#include "terrain/kuQuadTreeWalk.h"

#include "bedrock/System.h"
#include "landbook/Fields.h"
#include "landbook/Vocabulary.h"

#include "qxGfxEnums.h"
#include "qxMathTypes.h"
#include "qxMemory.h"
#include "qxVertexArray.h"
#include "qxVisualContext.h"

#include <algorithm>
#include <cmath>

namespace ku::ZARN {

namespace {

// A quarter of pi, 45 degrees: a street turning at least this much at a point gets a fan of three
// vertex pairs there instead of one pair.
constexpr double kSharpTurn = 0.785398163397448279;
constexpr double kPiValue = 3.14159265358979323846;

const kuViewRecord* viewRecord()
{
    kuViewState* vs = kuViewState::getSingleton();
    return vs ? &vs->getRecord(0) : nullptr;
}

// Gives 0 while there is no view state, so sizes derived from it fall to their lower limits.
double eyeAltitude()
{
    const kuViewRecord* r = viewRecord();
    return r ? r->eyeSpherical.z : 0;
}

kuVec3d cartesian(const kuVec3d& p)
{
    // sphericalToCartesian converts in place, so it works on a copy and the caller's point stays
    // spherical.
    kuVec3d c = p;
    c.sphericalToCartesian();
    return c;
}

// The icon of the placemark's inline style (Placemark::setStyleUrlIcon).
const landbook::Icon* inlineIcon(const landbook::Placemark* p)
{
    const landbook::Vocabulary* v = landbook::vocabulary();
    if (!p || !v)
        return nullptr;
    // The first inline style whose icon has a number or an address wins; other selectors and empty
    // icons are passed over. The pointer returned is borrowed from the icon style.
    const size_t n = v->styleSelector->getCount(p);
    for (size_t i = 0; i < n; ++i) {
        landbook::SchemaObject* style = v->styleSelector->getObject(p, static_cast<int>(i));
        if (!style || style->getSchema() != v->style)
            continue;
        landbook::SchemaObject* iconStyle = v->iconStyle->getObject(style, 0);
        if (!iconStyle)
            continue;
        const landbook::RefPtr<landbook::Icon>& icon = v->iconStyleIcon->peek(iconStyle);
        if (icon && (icon->getNumber() > 0 || !icon->getHref().empty()))
            return icon.get();
    }
    return nullptr;
}

// First child object of the named element. Null when the parent is null, the element is unknown or
// it holds no object, so calls can be chained without checks.
const landbook::SchemaObject* child(const landbook::SchemaObject* o, const char16_t* element)
{
    const auto* f = o ? dynamic_cast<const landbook::Schema::ObjField*>(o->getSchema()->getField(element)) : nullptr;
    return f ? f->getObject(o, 0) : nullptr;
}

// Leaves out untouched when the object is null or has no field of type F by that name, so the
// defaults of kuDrawStyle survive.
template <class F, class T>
void readField(const landbook::SchemaObject* o, const char16_t* name, T& out)
{
    if (!o)
        return;
    if (const auto* f = dynamic_cast<const F*>(o->getSchema()->getField(name)))
        out = static_cast<T>(f->getValue(o));
}

// Frames before a fit that found no terrain is tried again.
constexpr unsigned kRetryFrames = 16;

// Frame-thread state of the fitting budget.
unsigned gBudgetFrame = ~0u;
// What is left for terrain fitting in frame gBudgetFrame, in the units of read_clockd. It may go
// below zero, since it is charged after the work.
double gBudget = 0;

} // namespace

// Called when the geometry of a drawable outside any packet list changes, so its place can follow
// its new box; null means nobody is told.
void (*kuDrawable::sReinsert)(kuDrawable*, int) = nullptr;

// ------------------------------------------------------------ draw entries

kuDrawEntry::kuDrawEntry(const kuDrawEntry& o)
    : colour(o.colour), array(o.array), kind(o.kind), width(o.width), vertexCount(o.vertexCount)
{
    // Every entry holds its own reference, which the destructor gives back; a plain pointer copy
    // would release the array once too often.
    if (array)
        array->ref();
}

kuDrawEntry& kuDrawEntry::operator=(const kuDrawEntry& o)
{
    // Assignment goes through set, so with sSingleThreadDraw on it also draws; copy construction
    // does not.
    if (this != &o) {
        set(o.colour, o.array, o.kind, o.width, o.vertexCount);
    }
    return *this;
}

kuDrawEntry::~kuDrawEntry()
{
    if (array)
        array->unref();
}

void kuDrawEntry::set(uint32_t c, qxVertexArray* a, int k, float w, uint32_t n)
{
    // The new array is referenced before the old one is released. When both are the same array and
    // this entry holds the last reference, the other order would destroy it.
    if (a)
        a->ref();
    if (array)
        array->unref();
    colour = c;
    array = a;
    kind = k;
    width = w;
    vertexCount = n;
    // In single-thread drawing the entry is drawn as soon as it is filled, in addition to any
    // later draw call.
    if (sSingleThreadDraw.get())
        draw(getQxVisualContext());
}

void kuDrawEntry::draw(qxVisualContext* vc) const
{
    // Fewer vertices than one line or one triangle needs draw nothing, which also keeps the
    // primitive count below positive.
    const uint32_t least = kind == kuPRIM_LINE_STRIP ? 2 : 3;
    if (!vc || !array || vertexCount < least)
        return;
    // A width of 0 keeps whatever line width is currently set.
    if (width > 0)
        setLineWidth(width);
    vc->setColorPacked(colour);
    vc->setVertexStream(array);
    // Strips share vertices: 10 vertices make 9 lines or 8 triangles.
    const int count = static_cast<int>(vertexCount) - (kind == kuPRIM_LINE_STRIP ? 1 : 2);
    vc->drawNonIndexedPrimitives(kind == kuPRIM_LINE_STRIP ? QX_GFX_DRAW_LINE_STRIP : QX_GFX_DRAW_TRIANGLE_STRIP,
                                 count, 0);
}

// ------------------------------------------------------------ helpers

uint32_t kuStyleColour(const kuDrawStyle& style, uint32_t) { return style.geometryColour; }

uint32_t kuStyleColourWithAlpha(const kuDrawStyle& style, uint32_t, uint8_t alpha)
{
    // Replaces the top byte only: colour 0x80FFAA00 with alpha 0x40 gives 0x40FFAA00.
    return (style.geometryColour & 0x00FFFFFFu) | uint32_t(alpha) << 24;
}

// Grows in proportion to the eye altitude between two limits: 0.001 gives 8, anything below
// 0.0000025 gives 0.02 and anything above 0.5 gives 4000.
double kuSiteLabelScale() { return std::clamp(8000.0 * eyeAltitude(), 0.02, 4000.0); }

// Compares x and y only, so altitude plays no part. Boxes that merely touch at an edge do not
// overlap, and without a view nothing does.
bool kuOverlapsView(const kuBoundingBoxd& b)
{
    const kuViewRecord* r = viewRecord();
    if (!r)
        return false;
    const kuBoundingBoxd& v = r->visibleBox;
    return b.max.x > v.min.x && b.min.x < v.max.x && b.max.y > v.min.y && b.min.y < v.max.y;
}

// ------------------------------------------------------------ drawable

kuDrawable::kuDrawable(landbook::Placemark* feature, landbook::Geometry* geometry, const kuVec3d&, int level,
                       kuDrawable** list)
    : _feature(feature), _geometry(geometry), _level(level)
{
    // Pushed at the front of the packet's list. A non-null listHead later tells packet drawables
    // from those of the tree, which sReinsert moves.
    if (list) {
        next = *list;
        *list = this;
        listHead = list;
    }
    if (_feature) {
        _feature->addObserver(this);
        _name = _feature->getName();
    }
    if (_geometry)
        _geometry->addObserver(this);
    // Runs before the derived constructors' bodies, so they can already size their vertex arrays
    // from _points.
    readGeometry();
}

kuDrawable::~kuDrawable()
{
    // Only this drawable's reference goes; a draw entry still holding the array keeps it alive.
    if (_vertices)
        _vertices->unref();
    if (_feature)
        _feature->removeObserver(this);
    if (_geometry)
        _geometry->removeObserver(this);
    unlink();
}

void kuDrawable::unlink()
{
    // A packet's list uses only the next links, and the head is the list.
    if (prev)
        prev->next = next;
    else if (listHead && *listHead == this)
        *listHead = next;
    // The neighbour is changed only if it points back here; in a list linked by next alone it does
    // not.
    if (next && next->prev == this)
        next->prev = prev;
    prev = next = nullptr;
    listHead = nullptr;
}

// Refills _points, _altitudes and _box from the geometry. The first two run in parallel, index for
// index. Without coordinates all three stay empty and the mode is clampToGround.
void kuDrawable::readGeometry()
{
    _points.clear();
    _altitudes.clear();
    _box.setEmpty();
    _altitudeMode = kClampToGround;
    const landbook::Coordinates* c = _geometry ? _geometry->getCoordinates() : nullptr;
    if (!c)
        return;
    // KML's default is clampToGround: the altitude is then not used.
    if (const auto* f = dynamic_cast<const landbook::TextField*>(_geometry->getSchema()->getField(u"altitudeMode"))) {
        // The mode is searched for as a substring; text containing neither word leaves the
        // default.
        const std::u16string mode = f->toString(_geometry.get(), -1);
        if (mode.find(u"relativeToGround") != std::u16string::npos)
            _altitudeMode = kRelativeToGround;
        else if (mode.find(u"absolute") != std::u16string::npos)
            _altitudeMode = kAbsolute;
    }
    // Feature altitudes are metres; the engine's are planet radii.
    const double radius = landbook::Geometry::sPlanetRadius > 0 ? landbook::Geometry::sPlanetRadius : 6378137.0;
    _points.reserve(c->size());
    _altitudes.reserve(c->size());
    for (const landbook::Vec3d& p : *c) {
        // With the fallback radius, 6378.137 m becomes 0.001. The altitude is kept even when
        // clamped, because followTerrain later overwrites the point's z and needs the original
        // value.
        const double altitude = p.z / radius;
        // Both angles are divided by 180, so 90 becomes 0.5 and x and y keep the same scale.
        const kuVec3d q(p.x / 180.0, p.y / 180.0, _altitudeMode == kClampToGround ? 0.0 : altitude);
        _altitudes.push_back(altitude);
        _points.push_back(q);
        _box.extend(q);
    }
}

void kuDrawable::onAttrChanged(landbook::SchemaObject* object, const landbook::Schema::Field* field)
{
    if (quiet || !field)
        return;
    if (object == _feature.get()) {
        // Of the feature's own fields only the name is cached here; the style is read when needed
        // and wants no notice.
        if (field->getName() == std::u16string_view(u"name")) {
            _name = _feature->getName();
            nameChanged();
        }
        return;
    }
    if (object == _geometry.get()) {
        readGeometry();
        // 255 is neither of the two fitted states, 0 and 1, so the new points are due for fitting
        // again.
        terrainFit = 255;
        if (sReinsert && !listHead) // tree drawables move with their box
            sReinsert(this, _level);
    }
}

// Looks in three places. A "#id" address found in the vector style table wins outright; otherwise
// the placemark's final KML style is read over the defaults; an inline icon fills in when no icon
// came from there.
kuDrawStyle kuDrawable::style() const
{
    kuDrawStyle s;
    if (!_feature)
        return s;
    const std::u16string url = _feature->getStyleUrl();
    // A bare "#" names nothing and falls through to the KML style.
    if (url.size() > 1 && url[0] == u'#') {
        if (landbook::VectorStyle* vs =
                landbook::VectorStyle::find(kuVectorStyleTable::styleBase(), std::u16string_view(url).substr(1))) {
            s.labelColour = vs->info.labelColor;
            s.geometryColour = vs->info.geometryColor;
            s.geometryScale = vs->info.geometryScale;
            s.placement = vs->info.labelPlacement;
            s.provider = vs->info.providerId;
            s.icon = inlineIcon(_feature.get());
            return s;
        }
    }
    // A KML style: the colours and scales of its label, and of its icon for
    // a point or its line for a line (colours aabbggrr, as the device packs).
    if (const landbook::SchemaObject* k = _feature->getFinalStyle()) {
        const landbook::SchemaObject* label = child(k, u"LabelStyle");
        readField<landbook::ColorField>(label, u"color", s.labelColour);
        readField<landbook::FloatField>(label, u"scale", s.labelScale);
        // geometryScale has two meanings: the icon's scale for a point, the line's width for
        // anything else.
        const bool point = dynamic_cast<const landbook::Point*>(_geometry.get()) != nullptr;
        const landbook::SchemaObject* g = child(k, point ? u"IconStyle" : u"LineStyle");
        readField<landbook::ColorField>(g, u"color", s.geometryColour);
        readField<landbook::FloatField>(g, point ? u"scale" : u"width", s.geometryScale);
        if (const landbook::SchemaObject* iconStyle = child(k, u"IconStyle"))
            if (const auto* f = dynamic_cast<const landbook::IconField*>(iconStyle->getSchema()->getField(u"Icon"))) {
                const landbook::Icon* icon = f->peek(iconStyle).get();
                if (icon && (icon->getNumber() > 0 || !icon->getHref().empty()))
                    s.icon = icon;
            }
    }
    if (!s.icon)
        s.icon = inlineIcon(_feature.get());
    return s;
}

void kuDrawable::markSeen(int32_t provider) const
{
    if (kuProviderStat* stats = kuProviderStat::getSingleton())
        stats->markSeen(provider);
}

// Makes room for at least n vertices. Growing replaces the array and loses its contents, so the
// caller must write all vertices again. On failure _vertices is null and _capacity 0, which
// callers check.
void kuDrawable::ensureVertexCapacity(uint32_t n)
{
    if (_vertices && _capacity >= n)
        return;
    if (_vertices)
        _vertices->unref();
    _vertices = nullptr;
    _capacity = 0;
    if (n == 0)
        return;
    _vertices = qxVertexArray::instantiateFromPool(qxGetDefaultMemoryPool());
    if (!_vertices)
        return;
    _vertices->configure(qxVertexFormat::kPosition, n, 1, getQxVisualContext());
    // The array's own vertex count shows whether configure succeeded; a short one is dropped
    // rather than partly used.
    _capacity = _vertices->getVertexCount() >= n ? n : 0;
    if (!_capacity) {
        _vertices->unref();
        _vertices = nullptr;
    }
}

uint32_t kuDrawable::writeCartesian(const kuVec3d& origin)
{
    if (!_vertices)
        return 0;
    // Limited by the capacity as well as by the points, so the count returned is what was really
    // written.
    const auto n = static_cast<uint32_t>(std::min<size_t>(_points.size(), _capacity));
    for (uint32_t i = 0; i < n; ++i) {
        const kuVec3d c = cartesian(_points[i]);
        // The origin is subtracted in double before narrowing. A float cannot tell 1.00000001 from
        // 1, but it holds the difference 0.00000001 well.
        _vertices->setPosition(i, qxVec3f(float(c.x - origin.x), float(c.y - origin.y), float(c.z - origin.z)));
    }
    return n;
}

void kuDrawable::build(const kuVec3d& origin, int level)
{
    _level = level;
    _vertexCount = writeCartesian(origin);
}

// Sets each point's z for terrain on (t = 1) or off (t = 0) and rebuilds the vertices if any z
// moved. Returns true only after a rebuild.
bool kuDrawable::followTerrain(uint8_t t, const kuVec3d& origin, int level)
{
    if (terrainFit == t)
        return false;
    terrainFit = t;
    bool changed = false, unknown = false;
    for (size_t i = 0; i < _points.size(); ++i) {
        kuVec3d& p = _points[i];
        const double own = i < _altitudes.size() ? _altitudes[i] : 0;
        double ground = 0;
        if (t && _altitudeMode != kAbsolute) {
            double height = 0;
            double surface[3] = {p.x, p.y, 0};
            const double at[3] = {p.x, p.y, p.z};
            if (sElevation && sElevation(at, &height, surface)) {
                ground = surface[2];
            } else {
                unknown = true; // the point keeps what it has until then
                continue;
            }
        }
        // With ground at 0.0002 and an own altitude of 0.0001, absolute gives 0.0001,
        // relativeToGround 0.0003 and clampToGround 0.0002. With terrain off the ground counts as
        // 0.
        const double z = _altitudeMode == kAbsolute ? own : _altitudeMode == kRelativeToGround ? ground + own : ground;
        if (z != p.z) {
            p.z = z;
            changed = true;
        }
    }
    // No terrain under the place yet: fitted again once some has come.
    if (unknown) {
        // Undoes the mark set above, even if other points were fitted, so stepTerrainFollow comes
        // back after kRetryFrames frames.
        terrainFit = 255;
        _retryFrame = ku::System::getCurrentFrame() + kRetryFrames;
    }
    if (!changed)
        return false;
    // The box includes z, and getCenter takes the label's place from it, so it must be renewed
    // before the rebuild.
    _box.setEmpty();
    for (const kuVec3d& p : _points)
        _box.extend(p);
    rebuild(origin, level);
    return true;
}

bool (*kuDrawable::sElevation)(const double[3], double*, double[3]) = nullptr;

// Fits this drawable if it is due and time remains. True means the frame's budget is spent and the
// drawable is still waiting; false covers both finished and not yet due.
bool kuDrawable::stepTerrainFollow(const kuVec3d& origin, int level)
{
    const uint8_t t = terrainEnabled() ? 1 : 0;
    if (terrainFit == t)
        return false;
    const unsigned frame = ku::System::getCurrentFrame();
    // The signed difference keeps working when the frame counter wraps. In frame 100 with a retry
    // at 116 it is -16, so nothing happens yet.
    if (int(frame - _retryFrame) < 0)
        return false;
    if (frame != gBudgetFrame) {
        gBudgetFrame = frame;
        // A moving camera leaves a hundredth of the time, to keep motion smooth. The budget is
        // tested before a fit, never during one, so the first due drawable of a frame is always
        // served.
        gBudget = kuLabel::cameraMoving() ? 0.001 : 0.1;
    } else if (gBudget < 0) {
        return true;
    }
    const double start = ku::System::read_clockd();
    followTerrain(t, origin, level);
    gBudget -= ku::System::read_clockd() - start;
    return false;
}

// Shortest distance in x and y to the polyline, infinity without points. From (0.1, 0.3) to the
// segment (0, 0)-(0.2, 0), t is 0.5 and the result 0.3.
double kuDrawable::distance(double x, double y) const
{
    double best = INFINITY;
    for (size_t i = 0; i < _points.size(); ++i) {
        const kuVec3d& a = _points[i];
        // The last point is paired with itself, a segment of length 0 where t stays 0. This lets a
        // single point work too.
        const kuVec3d& b = i + 1 < _points.size() ? _points[i + 1] : a;
        const double dx = b.x - a.x, dy = b.y - a.y;
        const double len2 = dx * dx + dy * dy;
        double t = len2 > 0 ? ((x - a.x) * dx + (y - a.y) * dy) / len2 : 0;
        t = std::clamp(t, 0.0, 1.0);
        const double ex = a.x + t * dx - x, ey = a.y + t * dy - y;
        best = std::min(best, std::sqrt(ex * ex + ey * ey));
    }
    return best;
}

bool kuDrawable::hitTest(const kuPickPoint&) const { return false; }
void kuDrawable::getLabelBounds(float[2], float[2]) const {}

kuVec3d kuDrawable::getCenter() const
{
    // An empty box has no meaningful middle, so no points give the zero vector.
    if (_points.empty())
        return {};
    return {(_box.min.x + _box.max.x) / 2, (_box.min.y + _box.max.y) / 2, (_box.min.z + _box.max.z) / 2};
}

// ------------------------------------------------------------ site

Site::Site(landbook::Placemark* feature, landbook::Geometry* geometry, const kuVec3d& origin, int level,
           kuDrawable** list)
    : kuDrawable(feature, geometry, origin, level, list)
{
    if (list)
        build(origin, level);
}

// Labels are made on the frame's thread, at the first draw: packet drawables
// are made where packets are decoded, away from the label manager.
bool Site::ensureLabel()
{
    if (_label)
        return true;
    kuLabelManager* m = kuLabelManager::getInstance();
    // When no label can be had, _label stays null and the next draw tries again.
    if (!m || !(_label = m->createLabel()))
        return false;
    _label->priority = 100;
    _label->style = 6;
    _label->setWorldText(getCenter(), _name.empty() ? nullptr : _name.c_str(), _origin);
    return true;
}

Site::~Site()
{
    if (_label)
        if (kuLabelManager* m = kuLabelManager::getInstance())
            m->destroyLabel(_label);
}

void Site::build(const kuVec3d& origin, int level)
{
    _origin = origin;
    kuDrawable::build(origin, level);
    // Moves an existing label to the new origin; one not made yet picks up _origin in ensureLabel.
    if (_label) {
        _label->priority = 100;
        _label->style = 6;
        _label->setWorldText(getCenter(), _name.empty() ? nullptr : _name.c_str(), origin);
    }
}

void Site::nameChanged()
{
    if (_label)
        _label->setWorldText(getCenter(), _name.empty() ? nullptr : _name.c_str(), _origin);
}

// Hands the label to the label manager and leaves the entry alone, hence false on every path. Bit
// 0 of force draws even at alpha 0.
bool Site::draw(kuDrawEntry&, float alpha, int force)
{
    if (!isVisible() || !(alpha > 0 || (force & 1)) || !ensureLabel())
        return false;
    const kuDrawStyle s = style();
    uint32_t flags = _label->style;
    // Hiding and automatic placement add to the label's style bits; centring replaces them.
    if (s.placement == landbook::VectorStyle::sHide)
        flags |= kLabelNoText;
    else if (s.placement == landbook::VectorStyle::sCenter)
        flags = kLabelCentred;
    else if (s.placement == landbook::VectorStyle::sAuto)
        flags |= kLabelAutoPlace;
    const float size = static_cast<float>(kuSiteLabelScale());
    if (kuLabelManager* m = kuLabelManager::getInstance())
        if (m->submit(_label, size * s.labelScale, size * s.geometryScale, s.icon, s.labelColour,
                      kuStyleColour(s, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this))), flags))
            _accepted = ku::System::getCurrentFrame();
    markSeen(s.provider);
    return false;
}

// The box a click finds the site by: its icon's, or its text's when it
// shows no icon (a site of a style without icon is still a place to click).
const kuBoundingBoxf* Site::pickBox() const
{
    if (!_label)
        return nullptr;
    if (_label->iconShown)
        return &_label->iconBox;
    return _label->textShown ? &_label->textBox : nullptr;
}

bool Site::hitTest(const kuPickPoint& p) const
{
    const kuBoundingBoxf* b = pickBox();
    if (!b || _accepted != ku::System::getCurrentFrame())
        return false;
    return p.x >= b->min.x && p.x <= b->max.x && p.y >= b->min.y && p.y <= b->max.y;
}

// Leaves min and max as they were when the label shows neither icon nor text.
void Site::getLabelBounds(float min[2], float max[2]) const
{
    const kuBoundingBoxf* b = pickBox();
    if (!b)
        return;
    min[0] = b->min.x;
    min[1] = b->min.y;
    max[0] = b->max.x;
    max[1] = b->max.y;
}

double Site::distance(double x, double y) const
{
    // The squared distance to the centre, with no root taken: 0.01 away gives 0.0001, where
    // kuDrawable::distance would give 0.01.
    const kuVec3d c = getCenter();
    return (x - c.x) * (x - c.x) + (y - c.y) * (y - c.y);
}

// ------------------------------------------------------------ boundary

Boundary::Boundary(landbook::Placemark* feature, landbook::Geometry* geometry, const kuVec3d& origin, int level,
                   kuDrawable** list, bool pickByStyle)
    : kuDrawable(feature, geometry, origin, level, list), _pickByStyle(pickByStyle)
{
    // Needed before build, which writes only into an array that already exists.
    ensureVertexCapacity(static_cast<uint32_t>(_points.size()));
    if (list)
        build(origin, level);
}

bool Boundary::draw(kuDrawEntry& entry, float alpha, int)
{
    // A polygon's ring: its outline while filled polygons are off.
    if (RenderingOptions::sInstance.fillPolysEnable.get() && dynamic_cast<const landbook::LinearRing*>(_geometry.get()))
        return false;
    if (!isVisible() || !_vertices)
        return false;
    const kuDrawStyle s = style();
    uint8_t a = 255;
    // The lower of the style's alpha and the fade: a style alpha of 128 with a fade of 0.25 gives
    // 63. With planetState off the line is opaque whatever the fade.
    if (PlanetOptions::sInstance.planetState.get())
        a = static_cast<uint8_t>(std::min<double>(s.geometryColour >> 24, std::clamp(alpha, 0.0f, 1.0f) * 255.0));
    if (a == 0)
        return false;
    if (sCullBoundaries.get() && !kuOverlapsView(_box))
        return false;
    const auto identity = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this));
    entry.set(kuStyleColourWithAlpha(s, _pickByStyle ? 0xFFFFFFFFu : identity, a), _vertices, kuPRIM_LINE_STRIP,
              s.geometryScale, _vertexCount);
    markSeen(s.provider);
    return true;
}

// ------------------------------------------------------------ street

Street::Street(landbook::Placemark* feature, landbook::Geometry* geometry, const kuVec3d& origin, int level,
               kuDrawable** list)
    : kuDrawable(feature, geometry, origin, level, list)
{
    if (list)
        build(origin, level);
}

bool Street::ensureLabel()
{
    if (_label)
        return true;
    kuLabelManager* m = kuLabelManager::getInstance();
    if (!m || !(_label = m->createLabel()))
        return false;
    placeLabel();
    return true;
}

Street::~Street()
{
    if (_label)
        if (kuLabelManager* m = kuLabelManager::getInstance())
            m->destroyLabel(_label);
}

namespace {

struct Dir {
    float x = 0, y = 0;
};
Dir unit(double dx, double dy)
{
    const float fx = static_cast<float>(dx), fy = static_cast<float>(dy);
    const float len = std::sqrt(fx * fx + fy * fy);
    // Repeated points have no direction and give the zero vector instead of a division by zero.
    if (!(len > 0))
        return {};
    return {fx / len, fy / len};
}
// Angle between two unit directions, 0 to pi, from the chord 2 sin(angle / 2). This stays accurate
// for small angles, where an arc cosine would not. For (1, 0) and (0, 1) the chord is 1.414 and
// the result pi / 2. A zero vector against a unit one gives pi / 3, which counts as sharp.
double turnAngle(Dir a, Dir b)
{
    const double dot = double(a.x) * b.x + double(a.y) * b.y;
    if (dot >= 0) {
        const double d = std::hypot(double(a.x) - b.x, double(a.y) - b.y);
        return 2 * std::asin(std::min(1.0, d / 2));
    }
    // Past a right angle the chord to the reversed direction is the shorter one, so its angle is
    // subtracted from pi.
    const double s = std::hypot(double(a.x) + b.x, double(a.y) + b.y);
    return kPiValue - 2 * std::asin(std::min(1.0, s / 2));
}

} // namespace

// Counts inner points only, as the ends cannot turn. The test must match the one in build, which
// sizes its array by this count.
int Street::countSharpPoints(const std::vector<kuVec3d>& p)
{
    int s = 0;
    for (size_t i = 1; i + 1 < p.size(); ++i) {
        const Dir a = unit(p[i].x - p[i - 1].x, p[i].y - p[i - 1].y);
        const Dir b = unit(p[i + 1].x - p[i].x, p[i + 1].y - p[i].y);
        if (turnAngle(a, b) >= kSharpTurn)
            ++s;
    }
    return s;
}

void Street::build(const kuVec3d& origin, int level)
{
    _level = level;
    _origin = origin;
    // The offset to each side of the centre line, halving with every level: 0.00000625 at level 10
    // with a streetsScale of 1. The ribbon is twice as wide.
    float w = static_cast<float>(2 * 0.0032 * std::ldexp(1.0, -level) * RenderingOptions::sInstance.streetsScale.get());
    if (w == 0)
        w = 2e-7f;
    const kuDrawStyle s = style();
    _pathLabel = !_name.empty() && !s.icon && level > 10;
    const size_t n = _points.size();
    // Cleared before the early returns, so that draw sends no stale ribbon.
    _vertexCount = 0;
    _kind = kuPRIM_TRIANGLE_STRIP;
    if (n < 2)
        return;
    const int sharp = countSharpPoints(_points);
    // An ordinary point makes 2 vertices and a sharp one 6, hence 4 extra: 5 points with one sharp
    // turn need 14.
    ensureVertexCapacity(static_cast<uint32_t>(2 * n + 4 * size_t(sharp)));
    if (!_vertices)
        return;
    uint32_t v = 0;
    auto put = [&](const kuVec3d& p, double ox, double oy) {
        if (v >= _capacity)
            return;
        const kuVec3d c = cartesian(kuVec3d(p.x + ox, p.y + oy, p.z));
        _vertices->setPosition(v++, qxVec3f(float(c.x - origin.x), float(c.y - origin.y), float(c.z - origin.z)));
    };
    // n(d) = (d.y, -d.x): the right-hand normal.
    auto pair = [&](const kuVec3d& p, Dir d, float len) {
        // The right-hand vertex comes first, then the left. Every pair must keep this order or the
        // strip twists.
        const double nx = double(d.y) * len, ny = -double(d.x) * len;
        put(p, nx, ny);
        put(p, -nx, -ny);
    };
    for (size_t i = 0; i < n; ++i) {
        const kuVec3d& p = _points[i];
        if (i == 0) {
            pair(p, unit(_points[1].x - p.x, _points[1].y - p.y), w);
            continue;
        }
        if (i == n - 1) {
            pair(p, unit(p.x - _points[i - 1].x, p.y - _points[i - 1].y), w);
            continue;
        }
        const Dir in = unit(p.x - _points[i - 1].x, p.y - _points[i - 1].y);
        const Dir out = unit(_points[i + 1].x - p.x, _points[i + 1].y - p.y);
        // The sum of both directions points along the bisector. The offset is not lengthened for
        // the corner, which below 45 degrees narrows the ribbon by less than 8 percent.
        const Dir j = unit(double(in.x) + out.x, double(in.y) + out.y);
        if (turnAngle(in, out) < kSharpTurn) {
            pair(p, j, w);
            continue;
        }
        const double cross = double(in.x) * out.y - double(in.y) * out.x;
        // The sign of the cross product tells a left turn (c = -1, inner side left) from a right
        // turn (c = 1).
        const double c = cross >= 0 ? -1 : 1;
        // The inner side stays at A while the outer side fans out.
        const double ax = p.x + c * double(j.y) * w, ay = p.y - c * double(j.x) * w;
        for (Dir u : {in, j, out}) {
            // B lies a full width, 2w, from A, square to each direction in turn. For a left turn
            // from (1, 0) to (0, 1) at the origin with w = 1, A is (-0.71, 0.71) and B swings from
            // (-0.71, -1.29) to (1.29, 0.71).
            const double bx = ax - 2 * c * w * double(u.y), by = ay + 2 * c * w * double(u.x);
            const kuVec3d a(ax, ay, p.z), b(bx, by, p.z);
            // Swaps the two so that the right-hand vertex still comes first, as in pair.
            const kuVec3d& first = c > 0 ? a : b;
            const kuVec3d& second = c > 0 ? b : a;
            put(first, 0, 0);
            put(second, 0, 0);
        }
    }
    _vertexCount = v;
    // Comes last because the path text takes the vertex array, which may have just been replaced
    // and rewritten.
    placeLabel();
}

void Street::placeLabel()
{
    if (!_label)
        return;
    // Falls as the level rises: level 14 gives 10.
    _label->priority = static_cast<float>(24 - _level);
    _label->state |= kLabelUnique;
    const char16_t* text = _name.empty() ? nullptr : _name.c_str();
    if (_pathLabel && _vertices)
        _label->setPathText(_vertices, text);
    else if (!_points.empty())
        _label->setWorldText(_points[_points.size() / 2], text, _origin);
}

// A full build, because having a name or not decides whether the label follows the path.
void Street::nameChanged() { build(_origin, _level); }

void Street::rebuild(const kuVec3d& origin, int level)
{
    ensureVertexCapacity(static_cast<uint32_t>(2 * _points.size()));
    build(origin, level);
}

bool Street::draw(kuDrawEntry& entry, float alpha, int force)
{
    if (!isVisible() || !kuOverlapsView(_box))
        return false;
    const kuDrawStyle s = style();
    if (PlanetOptions::sInstance.planetState.get())
        alpha = std::min(alpha, float(s.geometryColour >> 24) / 255.0f);
    bool drew = false;
    if (_vertices && _vertexCount >= 3 && alpha > 0) {
        const auto a = static_cast<uint8_t>(std::min(255.0f, alpha * 255.0f));
        entry.set(kuStyleColourWithAlpha(s, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this)), a), _vertices,
                  _kind, 4.0f, _vertexCount);
        drew = true;
    }
    // Unless forced, the label needs an alpha of 0.33, and a street without icon a level above 10,
    // the same limit build uses for path labels.
    if (s.placement != landbook::VectorStyle::sHide && ((force & 1) || alpha >= 0.33f) && (s.icon || _level > 10) &&
        ensureLabel()) {
        double u = eyeAltitude() * 23000;
        if (!s.icon) {
            if (_level < 15)
                u /= (15 - _level) * 2;
        } else {
            u = std::min(u, 4000.0);
        }
        u = std::max(u, 0.5);
        uint32_t textColour = s.labelColour;
        uint32_t flags = kLabelOnPath;
        if (s.icon) {
            // Applied after the lower limit of 0.5, so a street with an icon can go down to 0.175.
            u *= 0.35;
            // With an icon the style's label colour is not used: the text is black on these two
            // icon numbers and white on the others.
            textColour = (s.icon->getNumber() == 529 || s.icon->getNumber() == 530) ? 0xFF000000u : 0xFFFFFFFFu;
            flags = kLabelCentred | kLabelIconUnit;
        }
        if (kuLabelManager* m = kuLabelManager::getInstance())
            m->submit(_label, float(u * s.labelScale), float(u * s.geometryScale), s.icon, textColour, 0xFFFFFFFFu,
                      flags);
        markSeen(s.provider);
    }
    // Tells only whether the entry was filled; a street that submitted just its label returns
    // false.
    return drew;
}

} // namespace ku::ZARN
