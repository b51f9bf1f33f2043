/*
 * Builds and edits the measuring shapes on the globe: lines, closed polygons and circles. A screen
 * point is picked to a cartesian point in planet radii, stored as a vertex, and the segments
 * touching it are rebuilt with their length in metres and their points for drawing. Edits only
 * mark length and area as dirty; the getters recompute them on demand. Vertices and segments must
 * stay in step, segment i running from vertex i to the next, and every edit keeps that pairing.
 */
#include "core/measure/GeoShapes.h"

#include "core/geom/kuNavGeometry.h"
#include "core/kuRoot.h"
#include "core/geom/kuGlobe.h"
#include "core/measure/kuMeasureUnits.h"
#include "core/nav/kuCameraMath.h"
#include "core/nav/kuViewState.h"
#include "core/seams/kuMeasureSide.h"
#include "core/seams/kuRenderSide.h"

#include "bedrock/System.h"

#include <algorithm>
#include <cmath>

namespace ku::ZARN {

using namespace cameraMath;

namespace {
constexpr int kRedrawReason = 3;
// One step every 5 degrees.
constexpr int kCircleSteps = 72;

kuVec3d spherical(const kuVec3d& c)
{
    // The conversion works in place, so it runs on a copy. In spherical form x and y are longitude
    // and latitude divided by 180 degrees, and z is the height in planet radii.
    kuVec3d s = c;
    s.cartesianToSpherical();
    return s;
}

kuVec3d cartesian(const kuVec3d& s)
{
    kuVec3d c = s;
    c.sphericalToCartesian();
    return c;
}

kuVec3f toFloat(const kuVec3d& v)
{
    // Meant for offsets from a nearby origin. Near 1.0 a float step is about 1e-7 of the planet
    // radius, over half a metre on Earth, too coarse for absolute positions.
    return {static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)};
}

// A unit axis at right angles to v (for arcs between opposite points).
kuVec3d anyPerpendicular(const kuVec3d& v)
{
    kuVec3d a;
    // Crosses with the x axis unless v nearly lies along it, then with the y axis, so the product
    // cannot vanish for a unit vector.
    a.setCross(v, std::fabs(v.x) < 0.9 ? kuVec3d(1, 0, 0) : kuVec3d(0, 1, 0));
    a.setNormalized(a);
    return a;
}
} // namespace

kuEllipsoid kuEllipsoid::fromConfiguration()
{
    kuEllipsoid e;
    if (kuRoot* root = kuRoot::peekSingleton()) {
        const double r = root->model.radius.get(), f = root->model.flattening.get();
        // A radius or flattening that has no ellipsoid keeps the reference one.
        if (r > 0 && std::isfinite(r) && f >= 0 && f < 1)
            e = kuEllipsoid{r, f};
    }
    return e;
}

// Segments ---------------------------------------------------------------------------

int GeoSegment::build(const kuVec3d& p0, const kuVec3d& p1, int n, const kuEllipsoid& e)
{
    // ellipsoidDistance answers in kilometres, hence the factor 1000. The length depends neither
    // on n nor on the terrain between the ends.
    length = ellipsoidDistance(spherical(p0), spherical(p1), e.radiusKm, e.flattening) * 1000;
    if (n <= 2) {
        // A plain chord. Points are offsets from p0, so the first one stays zero.
        points.assign(2, kuVec3f());
        points[1] = toFloat(p1 - p0);
        return 2;
    }
    kuVec3d n0, n1, axis;
    n0.setNormalized(p0);
    n1.setNormalized(p1);
    axis.setCross(p1, p0);
    // Rounding can push the dot product of two unit vectors just past 1, where acos would give
    // NaN.
    const double theta = std::acos(std::clamp(kuVec3d::dot(n0, n1), -1.0, 1.0));
    // The cross product vanishes when the ends coincide or lie opposite each other; any axis at
    // right angles to p0 then serves.
    if (axis.setNormalized(axis) == 0)
        axis = anyPerpendicular(n0);
    // About one point per degree of arc.
    const int count = std::min(n, 2 + static_cast<int>(std::floor(theta * 178 / kPi)));
    points.assign(static_cast<size_t>(count), kuVec3f());
    const kuMat4d R = axisRotation(axis, theta / (count - 1));
    kuVec3d K = n0;
    for (int k = 1; k < count - 1; ++k) {
        K = rotateDirection(K, R);
        kuVec3d S = spherical(K);
        // Inner points are laid on the terrain, while K itself keeps its direction for the next
        // step.
        S.z = measureSide::heightAboveTerrain(S);
        points[static_cast<size_t>(k)] = toFloat(cartesian(S) - p0);
    }
    // Taken from p1 itself, so accumulated rotation error leaves no gap at the end.
    points.back() = toFloat(p1 - p0);
    return count;
}

// Lines ------------------------------------------------------------------------------

GeoLine::~GeoLine()
{
    clearShape();
}

void GeoLine::clearShape()
{
    // The segments are raw pointers owned by the line, so they are deleted before the list is
    // emptied. Selection and dirty flags are left to the caller.
    for (GeoSegment* s : _segments)
        delete s;
    _segments.clear();
    _vertices.clear();
}

void GeoLine::changed()
{
    renderSide::requestRedraw(kRedrawReason);
}

bool GeoLine::pointUnder(double x, double y, kuVec3d& out)
{
    kuViewState* vs = kuViewState::getSingleton();
    // On a miss, or without a view, out is not written.
    if (!vs || !vs->pick(x, y, nullptr))
        return false;
    vs->getPickPointCartesian(out);
    return true;
}

void GeoLine::rebuildSegment(int i, int n)
{
    // Out-of-range indexes are ignored on purpose: moveVertexTo asks for i - 1 and i without
    // checking for the ends.
    if (i < 0 || i >= getSegmentCount())
        return;
    const int count = getVertexCount();
    const kuVec3d& a = _vertices[static_cast<size_t>(i)];
    // The wrap matters only for rings, which have as many segments as vertices; their last segment
    // leads back to vertex 0.
    const kuVec3d& b = _vertices[static_cast<size_t>((i + 1) % count)];
    _segments[static_cast<size_t>(i)]->build(a, b, n, _ellipsoid);
}

void GeoLine::moveVertexTo(int i, const kuVec3d& p)
{
    // No check on i here; callers pass a valid index. Area is not marked dirty either, so shapes
    // that have one do it themselves.
    _vertices[static_cast<size_t>(i)] = p;
    rebuildSegment(i - 1);
    rebuildSegment(i);
    // The segment that closes a ring ends at vertex 0.
    if (i == 0)
        rebuildSegment(getSegmentCount() - 1);
    _lengthDirty = true;
}

void GeoLine::selectVertex(int i)
{
    // Ignored while the shape is hidden. An index without a vertex, such as -1, is accepted and
    // clears the selection.
    if (_shown && i != _selected) {
        _selected = i;
        changed();
    }
}

void GeoLine::getVertex(int i, double& longitude, double& latitude, double& altitude) const
{
    // A bad index falls back to the selected vertex; 360 in all three values marks that there is
    // none.
    const int which = validIndex(i) ? i : (validIndex(_selected) ? _selected : -1);
    if (which < 0) {
        longitude = latitude = altitude = 360;
        return;
    }
    const kuVec3d s = spherical(_vertices[static_cast<size_t>(which)]);
    longitude = 180 * s.x;
    latitude = 180 * s.y;
    altitude = s.z * ku::System::getPlanetRadius();
}

int GeoLine::pickVertex(double x, double y) const
{
    kuViewState* vs = kuViewState::getSingleton();
    if (!_shown || !vs)
        return -1;
    // The lowest index wins, so on a polygon the first vertex is found before its closing copy.
    for (int i = 0; i < getVertexCount(); ++i)
        if (vs->isNearScreenPoint(_vertices[static_cast<size_t>(i)], x, y, 6))
            return i;
    return -1;
}

bool GeoLine::moveSelectedVertex(double x, double y)
{
    if (!_shown || !validIndex(_selected))
        return false;
    kuVec3d p;
    // A miss leaves the vertex where the last pick put it.
    if (!pointUnder(x, y, p))
        return false;
    moveVertexTo(_selected, p);
    changed();
    return true;
}

int GeoLine::addVertex()
{
    if (_vertices.empty())
        return -1;
    const int former = getVertexCount();
    // The new vertex starts on top of the last one, so its segment has no length until the vertex
    // is moved. The result is its index, for the caller to select.
    _vertices.push_back(_vertices.back());
    _segments.push_back(new GeoSegment);
    rebuildSegment(former - 1);
    _lengthDirty = true;
    return former;
}

void GeoLine::deleteVertex(int i)
{
    const int count = getVertexCount();
    // At least one segment has to remain, so a line of two vertices cannot shrink.
    if (getSegmentCount() < 2 || !validIndex(i))
        return;
    if (i == _selected)
        _selected = -1;
    else if (_selected > i)
        --_selected; // the selection stays on its vertex
    _vertices.erase(_vertices.begin() + i);
    // Removes the segment that starts at the vertex, or the one leading to it if it is the last.
    // With A B C D, deleting B drops B-C and the rebuild below stretches A-B to A-C.
    const int seg = i == count - 1 ? i - 1 : i;
    delete _segments[static_cast<size_t>(seg)];
    _segments.erase(_segments.begin() + seg);
    if (i > 0 && i < count - 1)
        rebuildSegment(i - 1);
    _lengthDirty = true;
    changed();
}

bool GeoLine::startAt(double x, double y)
{
    kuVec3d p;
    // Picked before anything is cleared, so a miss keeps the present shape.
    if (!pointUnder(x, y, p))
        return false;
    clearShape();
    // Both ends start on the picked point. The shape is hidden and has no selection, so it must be
    // shown and a vertex selected before moveSelectedVertex has any effect.
    _vertices = {p, p};
    _shown = false;
    _lineColor = 0xFF00FFFFu;
    _selected = -1;
    _segments.push_back(new GeoSegment);
    rebuildSegment(0);
    _lengthDirty = true;
    changed();
    return true;
}

void GeoLine::setColor(uint32_t color)
{
    _lineColor = color;
    changed();
}

double GeoLine::getLength()
{
    if (_lengthDirty) {
        _length = 0;
        for (const GeoSegment* s : _segments)
            _length += s->length;
        _lengthDirty = false;
    }
    return _length;
}

void GeoLine::draw()
{
    if (!_shown || _vertices.empty() || _segments.empty())
        return;
    measureSide::drawShape(*this);
}

// Polygons -----------------------------------------------------------------------------

bool GeoPolygon::startAt(double x, double y)
{
    if (!GeoLine::startAt(x, y))
        return false;
    // The second segment closes the ring from vertex 1 to vertex 0. From here on the polygon has
    // as many segments as vertices, and its last vertex is a copy of the first.
    _segments.push_back(new GeoSegment);
    rebuildSegment(1);
    _area = 0;
    _areaDirty = true;
    return true;
}

bool GeoPolygon::moveSelectedVertex(double x, double y)
{
    if (!_shown || !validIndex(_selected))
        return false;
    kuVec3d p;
    if (!pointUnder(x, y, p))
        return false;
    const int last = getVertexCount() - 1;
    moveVertexTo(_selected, p);
    // The ring stays closed: the first vertex and its closing copy move together.
    if (_selected == 0)
        moveVertexTo(last, p);
    else if (_selected == last)
        moveVertexTo(0, p);
    _areaDirty = true;
    changed();
    return true;
}

int GeoPolygon::addVertex()
{
    if (_vertices.size() < 2)
        return -1;
    const int closing = getVertexCount() - 1;
    // The new vertex goes in just before the closing copy and at the same place: A A' becomes A A
    // A', with the new one at index 1, which is the value returned. The new segment likewise goes
    // before the closing one.
    _vertices.insert(_vertices.begin() + closing, _vertices.back());
    _segments.insert(_segments.end() - 1, new GeoSegment);
    rebuildSegment(closing - 1);
    rebuildSegment(closing);
    _lengthDirty = true;
    _areaDirty = true;
    return getVertexCount() - 2;
}

void GeoPolygon::deleteVertex(int i)
{
    // The first vertex and its closing copy cannot be deleted, which keeps the ring closed.
    if (i <= 0 || i >= getVertexCount() - 1)
        return;
    GeoLine::deleteVertex(i);
    _areaDirty = true;
}

double GeoPolygon::getArea()
{
    if (_areaDirty) {
        _area = _vertices.size() < 2 ? 0
                                     : ellipsoidPolygonArea(_vertices.data(), getVertexCount() - 1, false,
                                                            _ellipsoid.radiusKm, _ellipsoid.flattening) *
                                           1e6;
        _areaDirty = false;
    }
    return _area;
}

// Circles ---------------------------------------------------------------------------------

kuVec3d GeoCircle::rimPointAt(const kuVec3d& centre, double angle) const
{
    kuVec3d axis;
    // Turning the centre about an axis at right angles to it gives a point at that arc distance.
    // The fixed vector (1, 1, 1) only serves to find such an axis and fails just for a centre
    // along it, where the fallback steps in.
    axis.setCross(centre, kuVec3d(1, 1, 1));
    if (axis.setNormalized(axis) == 0)
        axis = anyPerpendicular(centre);
    return rotateDirection(centre, axisRotation(axis, angle));
}

bool GeoCircle::moveSelectedVertex(double x, double y)
{
    if (!_shown || !validIndex(_selected))
        return false;
    kuVec3d p;
    if (!pointUnder(x, y, p))
        return false;
    const kuVec3d centre = _vertices[0];
    // Vertex 0 is the centre and the others lie on the rim. Dragging a rim vertex changes the
    // radius; dragging the centre moves the circle and keeps it.
    if (_selected >= 1) {
        _radius = ellipsoidDistance(spherical(centre), spherical(p), _ellipsoid.radiusKm, _ellipsoid.flattening) *
                  1000;
        rebuildCircle(centre, p);
    } else {
        // Metres over the planet radius in metres give the angle in radians: 1000 m on 6371 km is
        // about 0.000157.
        rebuildCircle(p, rimPointAt(p, _radius / (_ellipsoid.radiusKm * 1000)));
    }
    return true;
}

void GeoCircle::setRadius(double metres)
{
    if (metres == _radius || !std::isfinite(metres) || metres < 0)
        return;
    // Kept even when no circle has been placed yet; there is just nothing to rebuild.
    _radius = metres;
    if (_vertices.empty())
        return;
    double perMetre = 0;
    // A length in planet radii is also the arc angle in radians, which is what rimPointAt takes.
    lengthFactor(kuLengthUnitPlanetRadius, kuLengthUnitMetre, perMetre);
    rebuildCircle(_vertices[0], rimPointAt(_vertices[0], metres * perMetre));
}

// By value: the centre may be a vertex this rebuild replaces.
void GeoCircle::rebuildCircle(kuVec3d centre, kuVec3d rim)
{
    // One segment from centre to rim plus 72 around it, and 74 vertices: the centre, 72 rim points
    // and a closing copy of the first. A circle already in this form is refilled without new
    // allocations.
    if (getSegmentCount() != kCircleSteps + 1) {
        clearShape();
        for (int i = 0; i <= kCircleSteps; ++i)
            _segments.push_back(new GeoSegment);
        _vertices.assign(kCircleSteps + 2, kuVec3d());
    }
    _vertices[0] = centre;
    _vertices[1] = rim;
    _segments[0]->build(_vertices[0], _vertices[1], 36, _ellipsoid);
    kuVec3d axis;
    axis.setNormalized(centre);
    const kuMat4d M = axisRotation(axis, 2 * kPi / kCircleSteps);
    for (int k = 1; k <= kCircleSteps; ++k) {
        // The turn accumulates in rim, while the terrain height goes only into the copy S, so it
        // does not feed into later steps.
        rim = rotateDirection(rim, M);
        kuVec3d S = spherical(rim);
        S.z = measureSide::heightAboveTerrain(S);
        // The last point copies the first rim vertex exactly, since 72 rounded turns would not
        // quite meet it.
        _vertices[static_cast<size_t>(k + 1)] = k == kCircleSteps ? _vertices[1] : cartesian(S);
        _segments[static_cast<size_t>(k)]->build(_vertices[static_cast<size_t>(k)],
                                                 _vertices[static_cast<size_t>(k + 1)], 2, _ellipsoid);
    }
    _lengthDirty = true;
    _areaDirty = true;
    changed();
}

double GeoCircle::getArea()
{
    if (_areaDirty) {
        _area = _vertices.size() < 3 ? 0
                                     : ellipsoidPolygonArea(_vertices.data() + 1, getVertexCount() - 2, false,
                                                            _ellipsoid.radiusKm, _ellipsoid.flattening) *
                                           1e6;
        _areaDirty = false;
    }
    return _area;
}

bool GeoCircle::getCentre(double out[3]) const
{
    if (_vertices.empty() || !out)
        return false;
    const kuVec3d s = spherical(_vertices[0]);
    out[0] = 180 * s.x;
    out[1] = 180 * s.y;
    out[2] = s.z * ku::System::getPlanetRadius();
    return true;
}

} // namespace ku::ZARN
