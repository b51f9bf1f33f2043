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
kuMat4d chain(std::initializer_list<kuMat4d> steps)
{
    kuMat4d out;
    for (const kuMat4d& s : steps)
        out.multiply(out, s);
    return out;
}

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
    if (zx == 0 && zy == 0) {
        zy = -1;
        zx = iw / W;
    } else {
        zx = zx > 1 ? zx / W : zx < 0 ? iw / W : zx;
    }
    zy = zy > 1 ? zy / H : zy < 0 ? ih / H : zy;
    if (zx == 0)
        zx = ih > 0 && W > 0 ? zy * H * iw / (ih * W) : 0;
    else if (zy == 0)
        zy = iw > 0 && H > 0 ? zx * W * ih / (iw * H) : 0;
    const float sx = anchor(l.screenX, W), sy = anchor(l.screenY, H);
    const float pw = W * zx, ph = H * zy;
    const float ox = pw > 0 ? anchor(l.overlayX, pw) : l.overlayX, oy = ph > 0 ? anchor(l.overlayY, ph) : l.overlayY;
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
    kuMat4d m = scale(w != 0 ? 2 / w : 0, h != 0 ? 2 / h : 0, 1);
    if (rotationDegrees != 0) {
        for (const kuMat4d& step : {translation(w / 4, h / 4, 0), scale(1, k, 1), rotationZ(-rotationDegrees * kPi / 180),
                                    scale(1, k != 0 ? 1 / k : 1, 1), translation(-w / 4, -h / 4, 0)}) {
            kuMat4d next;
            next.multiply(step, m);
            m = next;
        }
    }
    g.textureMatrix = m;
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
