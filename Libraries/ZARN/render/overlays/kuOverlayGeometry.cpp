/*
 * Works out where overlays lie and how they turn, drawing nothing and keeping no state between
 * calls. Ground positions are degrees divided by 180, so a full turn of longitude is 2 wide and a
 * latitude times pi is in radians. kuComputeGroundOverlay fills the struct from which handles,
 * handle lines and drags are derived. That struct holds no rotation, so callers pass the same
 * angle again, now in radians. A drag returns a new unrotated box and angle, which must go through
 * kuComputeGroundOverlay, in degrees, before the corners match it.
 */
#include "overlays/kuOverlayGeometry.h"

#include <algorithm>
#include <cmath>

namespace ku::ZARN {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Pixels above 1, from the far edge below 0, else a fraction.
float anchor(float v, float extent) { return v > 1 ? v / extent : v < 0 ? (extent + v) / extent : v; }

kuMat4d scale(double x, double y, double z)
{
    kuMat4d m;
    m.m[0] = x;
    m.m[5] = y;
    m.m[10] = z;
    return m;
}
kuMat4d translation(double x, double y, double z)
{
    kuMat4d m;
    m.setTranslation(x, y, z);
    return m;
}
kuMat4d rotationZ(double radians)
{
    kuMat4d m;
    m.setRotation(0, 0, 1, radians);
    return m;
}
// The steps act on a point in the order listed. The product starts from a new kuMat4d, which has
// to be the identity, as scale() expects too.
kuMat4d chain(std::initializer_list<kuMat4d> steps)
{
    kuMat4d out;
    for (const kuMat4d& s : steps)
        out.multiply(out, s);
    return out;
}

// Comparing with v / 2 keeps p from overflowing. For 1000 the result is 512, as 512 exceeds 500; a
// v below 2 gives 1.
int largestPowerOfTwoNotAbove(int v)
{
    int p = 1;
    while (p <= v / 2)
        p *= 2;
    return p;
}

} // namespace

void kuPlaceScreenOverlay(const kuScreenOverlayLayout& l, float iw, float ih, int viewportWidth, int viewportHeight,
                          float out[4][2], kuBoundingBoxf* box)
{
    const float W = float(std::max(1, viewportWidth)), H = float(std::max(1, viewportHeight));
    float zx = l.sizeX, zy = l.sizeY;
    // Two zeros mean the natural size: the width is set here, and the -1 sends the height through
    // the natural-size rule below.
    if (zx == 0 && zy == 0) {
        zy = -1;
        zx = iw / W;
    } else {
        zx = zx > 1 ? zx / W : zx < 0 ? iw / W : zx;
    }
    zy = zy > 1 ? zy / H : zy < 0 ? ih / H : zy;
    // A single zero follows from the other side by the image's proportions. With a 1000 x 500
    // viewport, a 200 x 100 image and zy 0.5, the height is 250 pixels and the width 500, so zx
    // becomes 0.5.
    if (zx == 0)
        zx = ih > 0 && W > 0 ? zy * H * iw / (ih * W) : 0;
    else if (zy == 0)
        zy = iw > 0 && H > 0 ? zx * W * ih / (iw * H) : 0;
    const float sx = anchor(l.screenX, W), sy = anchor(l.screenY, H);
    const float pw = W * zx, ph = H * zy;
    // This anchor is measured against the overlay's own pixel size, so the size has to be settled
    // first. A size of 0 cannot be a divisor.
    const float ox = pw > 0 ? anchor(l.overlayX, pw) : l.overlayX, oy = ph > 0 ? anchor(l.overlayY, ph) : l.overlayY;
    // Puts the overlay's anchor point on the screen's. With W 800, sx 1, ox 1 and zx 0.25 the quad
    // runs from 600 to 800, flush with the right edge.
    const float left = W * (sx - ox * zx), right = W * (sx + (1 - ox) * zx);
    const float bottom = H * (sy - oy * zy), top = H * (sy + (1 - oy) * zy);
    const float v[4][2] = {{left, bottom}, {left, top}, {right, bottom}, {right, top}};
    if (box)
        box->setEmpty();
    for (int i = 0; i < 4; ++i) {
        out[i][0] = v[i][0];
        out[i][1] = v[i][1];
        if (box)
            box->extend(kuVec3f(v[i][0], v[i][1], 0));
    }
}

void kuComputeGroundOverlay(double north, double south, double east, double west, double rotationDegrees,
                            kuGroundOverlayGeometry& g)
{
    // KML writes a box across the date line with east below west.
    if (east < west)
        east += 360;
    g.a = kuVec3d(west / 180, south / 180, 0);
    g.b = kuVec3d(east / 180, north / 180, 0);
    const kuVec3d c = (g.a + g.b) * 0.5;
    const double k = std::cos(c.y * kPi);
    const double e = -rotationDegrees * kPi / 180;
    // About the centre, in a frame where a unit of longitude is shortened by
    // the cosine of the centre's latitude.
    const kuMat4d r = chain({translation(-c.x, -c.y, -c.z), scale(k, 1, 1), rotationZ(e),
                             scale(k != 0 ? 1 / k : 1, 1, 1), translation(c.x, c.y, c.z)});
    g.sw = g.a;
    g.se = kuVec3d(g.b.x, g.a.y, 0);
    g.nw = kuVec3d(g.a.x, g.b.y, 0);
    g.ne = g.b;
    for (kuVec3d* p : {&g.sw, &g.se, &g.nw, &g.ne})
        p->transformPoint(r);
    g.north = std::max({g.sw.y, g.se.y, g.nw.y, g.ne.y});
    g.south = std::min({g.sw.y, g.se.y, g.nw.y, g.ne.y});
    g.east = std::max({g.sw.x, g.se.x, g.nw.x, g.ne.x});
    g.west = std::min({g.sw.x, g.se.x, g.nw.x, g.ne.x});

    const double w = g.b.x - g.a.x, h = g.b.y - g.a.y;
    // The incoming coordinates are offsets from a at half the normalised scale, hence 2 / w: the
    // far edge arrives as w / 2 and becomes 1. An empty side gets 0 instead of a division by zero.
    kuMat4d m = scale(w != 0 ? 2 / w : 0, h != 0 ? 2 / h : 0, 1);
    // KML's rotation turns counter-clockwise: the image turns with the
    // corners above (the texture matrix maps the ground into the image, so
    // by the opposite angle of the corners' own matrix).
    if (rotationDegrees != 0) {
        // Each step is put in front of what m already does, so a point meets them in reverse: the
        // centre, at (w / 4, h / 4), moves to the origin first, and the scaling to [0, 1] comes
        // last. Stretching y by 1 / k shapes angles just as shrinking x by k does for the corners.
        for (const kuMat4d& step : {translation(w / 4, h / 4, 0), scale(1, k, 1), rotationZ(rotationDegrees * kPi / 180),
                                    scale(1, k != 0 ? 1 / k : 1, 1), translation(-w / 4, -h / 4, 0)}) {
            kuMat4d next;
            next.multiply(step, m);
            m = next;
        }
    }
    g.textureMatrix = m;
}

namespace {

kuVec3d midpoint(const kuVec3d& p, const kuVec3d& q) { return (p + q) * 0.5; }

// A corner mark at p: two arms towards n1 and n2, the longer one shortened
// to the shorter's length.
void cornerMark(const kuVec3d& p, const kuVec3d& n1, const kuVec3d& n2, kuVec3d*& out)
{
    // Each arm starts as a tenth of its side, so comparing the sides tells which arm is longer.
    // Sides of 4 and 2 give 0.4 and 0.2, and the first is cut to 0.2.
    kuVec3d a1 = (n1 - p) * 0.1, a2 = (n2 - p) * 0.1;
    const double d1 = kuOverlayDistance(p, n1), d2 = kuOverlayDistance(p, n2);
    if (d2 < d1 && d1 > 0)
        a1 = a1 * (d2 / d1);
    else if (d2 > 0)
        a2 = a2 * (d1 / d2);
    *out++ = p, *out++ = p + a1;
    *out++ = p, *out++ = p + a2;
}

// An edge mark at the middle of p1-p2: along the edge both ways and inwards
// towards the centre c, the longer of the two shortened to the other.
void edgeMark(const kuVec3d& p1, const kuVec3d& p2, const kuVec3d& c, kuVec3d*& out)
{
    const kuVec3d m = midpoint(p1, p2);
    // A tenth of the edge is a fifth of the way from m to its end, the same share b has of the way
    // to the centre, so comparing those distances compares the arms.
    kuVec3d a = (p2 - p1) * 0.1, b = (c - m) * 0.2;
    const double toEnd = kuOverlayDistance(m, p1), toCentre = kuOverlayDistance(m, c);
    if (toEnd > toCentre && toEnd > 0)
        a = a * (toCentre / toEnd);
    else if (toCentre > 0)
        b = b * (toEnd / toCentre);
    *out++ = m, *out++ = m + a;
    *out++ = m, *out++ = m - a;
    *out++ = m, *out++ = m + b;
}

} // namespace

// Not symmetric: the cosine is taken at p alone. Longitudes are not wrapped, so both points must
// already be on the same turn.
double kuOverlayDistance(const kuVec3d& p, const kuVec3d& q)
{
    const double dx = std::cos(p.y * kPi) * (q.x - p.x), dy = q.y - p.y;
    return std::sqrt(dy * dy + dx * dx);
}

kuVec3d kuRotateAboutCentre(const kuVec3d& p, const kuVec3d& c, double rotationRadians, bool flip)
{
    const double k = std::cos(c.y * kPi);
    const kuMat4d r = chain({translation(-c.x, -c.y, -c.z), scale(k, 1, 1),
                             rotationZ(flip ? rotationRadians : -rotationRadians), scale(k != 0 ? 1 / k : 1, 1, 1),
                             translation(c.x, c.y, c.z)});
    kuVec3d out = p;
    out.transformPoint(r);
    return out;
}

void kuGroundOverlayHandles(const kuGroundOverlayGeometry& g, double rho, kuVec3d out[kHandleCount])
{
    const kuVec3d c = midpoint(g.a, g.b);
    out[kHandleSouthWest] = g.sw;
    out[kHandleSouth] = midpoint(g.se, g.sw);
    out[kHandleSouthEast] = g.se;
    out[kHandleNorthWest] = g.nw;
    out[kHandleNorth] = midpoint(g.nw, g.ne);
    out[kHandleNorthEast] = g.ne;
    out[kHandleWest] = midpoint(g.sw, g.nw);
    out[kHandleEast] = midpoint(g.ne, g.se);
    out[kHandleCentre] = c;
    // A plain turn about the centre: the handle keeps its distance in
    // normalised units whatever the latitude.
    kuVec3d h(g.a.x + (g.b.x - g.a.x) / 8 - c.x, 0, 0);
    // Before the turn h lies three quarters of the way from the centre to the west edge: -0.3 for
    // a box 0.8 wide.
    h.transformPoint(rotationZ(-rho));
    out[kHandleRotation] = kuVec3d(c.x + h.x, c.y + h.y, 0);
    for (int i = 0; i < kHandleCount; ++i)
        out[i].z = 0;
}

void kuGroundOverlayHandleLines(const kuGroundOverlayGeometry& g, double rho, kuVec3d out[kHandleLineVertices])
{
    kuVec3d h[kHandleCount];
    kuGroundOverlayHandles(g, rho, h);
    const kuVec3d c = h[kHandleCentre];
    // Nothing checks the writes through o, so a mark added or dropped here has to be matched in
    // kHandleLineVertices.
    kuVec3d* o = out;
    cornerMark(g.nw, g.sw, g.ne, o);
    cornerMark(g.ne, g.nw, g.se, o);
    cornerMark(g.se, g.ne, g.sw, o);
    cornerMark(g.sw, g.se, g.nw, o);
    edgeMark(g.nw, g.ne, c, o);
    edgeMark(g.ne, g.se, c, o);
    edgeMark(g.se, g.sw, c, o);
    edgeMark(g.sw, g.nw, c, o);
    // The centre's cross: arms towards the centre's mirror images in the
    // edges' midpoints.
    const auto mirror = [&](int edge) { return h[edge] * 2 - c; };
    cornerMark(c, mirror(kHandleNorth), mirror(kHandleEast), o);
    cornerMark(c, mirror(kHandleSouth), mirror(kHandleWest), o);
    const double s = 0.025 * std::min(std::fabs(g.b.x - g.a.x), std::fabs(g.b.y - g.a.y));
    const kuVec3d r = h[kHandleRotation];
    const kuVec3d up(r.x, r.y + s, 0), left(r.x - s, r.y, 0), down(r.x, r.y - s, 0), right(r.x + s, r.y, 0);
    for (const kuVec3d& p : {up, left, left, down, down, right, right, up})
        *o++ = p;
    for (int i = 0; i < kHandleLineVertices; ++i)
        out[i].z = 0;
}

bool kuDragGroundOverlay(const kuGroundOverlayGeometry& g, double rho, int mode, int handle, kuVec3d p,
                         kuOverlayBox& out)
{
    if (handle < 0 || handle >= kHandleCount || (mode != kAdjustStretch && mode != kAdjustScale))
        return false;
    out.a = g.a, out.b = g.b, out.rotation = rho;
    const kuVec3d c = midpoint(g.a, g.b);
    p.z = 0;
    // The box may run past 1 while p does not. With the centre at 1.0, a p.x of -0.97 is 1.97 away
    // and moves to 1.03, beside the box.
    if (p.x - c.x > 1)
        p.x -= 2;
    else if (p.x - c.x < -1)
        p.x += 2;
    if (handle == kHandleCentre) {
        const kuVec3d shift(p.x - c.x, p.y - c.y, 0);
        out.a += shift, out.b += shift;
        return true;
    }
    if (handle == kHandleRotation) {
        kuVec3d h[kHandleCount];
        kuGroundOverlayHandles(g, rho, h);
        kuVec3d cw = c, hw = h[kHandleRotation], pw = p;
        cw.z = 0;
        cw.sphericalToCartesian();
        hw.sphericalToCartesian();
        pw.sphericalToCartesian();
        kuVec3d n;
        if (n.setNormalized(cw) == 0)
            return false;
        kuVec3d u = hw - cw, v = pw - cw;
        u -= n * kuVec3d::dot(u, n);
        v -= n * kuVec3d::dot(v, n);
        kuVec3d cross;
        cross.setCross(u, v);
        // The signed angle from u to v about n, both already flattened into the plane touching the
        // globe at the centre. Their lengths scale both arguments alike, so neither needs
        // normalising, and a zero vector gives no turn.
        out.rotation = rho + std::atan2(kuVec3d::dot(cross, n), kuVec3d::dot(u, v));
        return true;
    }
    const bool corner = handle == kHandleSouthWest || handle == kHandleSouthEast || handle == kHandleNorthWest ||
                        handle == kHandleNorthEast;
    if (mode == kAdjustScale) {
        const kuVec3d reference = corner ? g.ne
                                  : handle == kHandleSouth || handle == kHandleNorth ? midpoint(g.nw, g.ne)
                                                                                     : midpoint(g.ne, g.se);
        const double d = kuOverlayDistance(c, reference);
        if (!(d > 0))
            return false;
        // A pointer at 0.3 against a reference of 0.2 gives 1.5. Width and height take the same
        // factor, even for an edge handle.
        const double k = kuOverlayDistance(c, p) / d;
        out.a = c + (g.a - c) * k;
        out.b = c + (g.b - c) * k;
        return true;
    }
    if (corner) {
        // The opposite corner stays where it is.
        const kuVec3d fixed = handle == kHandleSouthWest   ? g.ne
                              : handle == kHandleNorthEast ? g.sw
                              : handle == kHandleSouthEast ? g.nw
                                                           : g.se;
        // Turning both points back about the new centre gives the unrotated corners; turning the
        // finished box about that same centre puts the pointer's corner and the kept one where
        // they are now.
        const kuVec3d centre = midpoint(p, fixed);
        const kuVec3d pu = kuRotateAboutCentre(p, centre, rho, true);
        const kuVec3d fu = kuRotateAboutCentre(fixed, centre, rho, true);
        // Dragged past the fixed corner the box turns inside out: it keeps
        // its south-west and north-east corners in their places.
        out.a = kuVec3d(std::min(pu.x, fu.x), std::min(pu.y, fu.y), 0);
        out.b = kuVec3d(std::max(pu.x, fu.x), std::max(pu.y, fu.y), 0);
        return true;
    }
    // An edge: the opposite edge stays where it is.
    kuVec3d h[kHandleCount];
    kuGroundOverlayHandles(g, rho, h);
    // The drag is measured from where the handle was and turned back into the box's own axes, so x
    // changes the width and y the height.
    const kuVec3d offset = kuRotateAboutCentre(c + (p - h[handle]), c, rho, true) - c;
    double w = g.b.x - g.a.x, ht = g.b.y - g.a.y;
    kuVec3d kept;
    switch (handle) {
    case kHandleNorth: ht += offset.y, kept.y = offset.y; break;
    case kHandleSouth: ht -= offset.y, kept.y = offset.y; break;
    case kHandleEast: w += offset.x, kept.x = offset.x; break;
    default: w -= offset.x, kept.x = offset.x; break; // west
    }
    // The centre moves by half of the part across the edge. A height of 0.4 with the north edge
    // pulled up 0.1 becomes 0.5 with the centre 0.05 higher, which leaves the south edge in place.
    const kuVec3d centre = kuRotateAboutCentre(c + kept * 0.5, c, rho, false);
    // An edge dragged past its opposite makes the size negative; the absolute value lays the box
    // on the other side of the kept edge.
    w = std::fabs(w), ht = std::fabs(ht);
    out.a = kuVec3d(centre.x - w / 2, centre.y - ht / 2, 0);
    out.b = kuVec3d(centre.x + w / 2, centre.y + ht / 2, 0);
    return true;
}

kuOverlayBox kuFitGroundOverlay(double north, double south, double east, double west)
{
    const double midLat = (north + south) / 2, midLon = (east + west) / 2;
    // Four tenths each way keeps the middle 80 percent: 40 to 50 degrees becomes 41 to 49. East
    // must already be above west, as no 360 is added here.
    const double halfHeight = 0.4 * (north - south), halfWidth = 0.4 * (east - west);
    kuOverlayBox box;
    box.a = kuVec3d((midLon - halfWidth) / 180, (midLat - halfHeight) / 180, 1.0);
    box.b = kuVec3d((midLon + halfWidth) / 180, (midLat + halfHeight) / 180, 1.0);
    return box;
}

kuPolygonTextureSize kuChoosePolygonTextureSize(int w, int h, int limit)
{
    kuPolygonTextureSize s;
    w = std::max(1, w);
    h = std::max(1, h);
    const int larger = std::max(w, h);
    long long size = 1;
    while (size <= larger)
        size *= 2;
    s.size = static_cast<int>(std::min<long long>(size, std::max(1, limit)));
    // The side fits within the viewport only when limit has cut it, and one tile is then enough.
    // Otherwise a 1280 x 720 view with side 2048 takes tiles of 1024 x 512 in 2 columns and 4
    // rows. The divisions are exact when limit is a power of two.
    if (s.size <= std::min(w, h)) {
        s.tileWidth = s.tileHeight = s.size;
        s.rows = s.columns = 1;
    } else {
        s.tileWidth = std::min(largestPowerOfTwoNotAbove(w), s.size);
        s.tileHeight = std::min(largestPowerOfTwoNotAbove(h), s.size);
        s.columns = s.size / s.tileWidth;
        s.rows = s.size / s.tileHeight;
    }
    return s;
}

} // namespace ku::ZARN
