/*
 * Decodes one terrain mesh and answers distance, ray and height queries on it. load runs first and
 * fills vertices (normalised longitude, latitude and altitude, in doubles) and the sorted faces;
 * buildVertices then derives float positions relative to an origin, texture coordinates, skirts
 * and cartBox. heightAt works on the normalised vertices, getDistanceSquared and intersectRay on
 * the relative positions, and hitsBox on cartBox, which ends up in absolute coordinates. The
 * arrays belong to the node's heap, so a mesh must not be used after that heap is gone.
 */
#include "Cache/kuTerrainMesh.h"

#include "Cache/kuDataPacket.h"
#include "Cache/kuNodeHeap.h"

#include "core/kuOptions.h"
#include "core/kuRoot.h"
#include "core/kuStatus.h"

#include "bedrock/System.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <vector>

namespace ku::ZARN {

namespace {
std::atomic<long> gLive{0};

// A radius that is zero, negative or not a number gives the fallback, so load can divide by the
// result.
double planetRadius()
{
    const double r = ku::System::getPlanetRadius();
    return r > 0 ? r : 6378137.0;
}

// Sign test of three values: all share the sign of the first that is not 0;
// all 0 misses.
bool sameSign(double a, double b, double c)
{
    // Zeros are skipped so that a point on an edge counts as inside: 1, 0, 2 passes, while 1, 0,
    // -2 fails.
    const double v[3] = {a, b, c};
    int s = 0;
    for (double x : v) {
        if (x == 0)
            continue;
        const int sx = x > 0 ? 1 : -1;
        if (!s)
            s = sx;
        else if (sx != s)
            return false;
    }
    return s != 0;
}

struct V3 {
    double x, y, z;
};
V3 sub(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

V3 at(const float* p, int i) { return {p[3 * i], p[3 * i + 1], p[3 * i + 2]}; }

// Each c is the signed volume spanned by D and two corners seen from O, and weights the third
// corner: when D points at v0, c1 and c2 are 0 and the hit is v0. Equal signs of either kind pass,
// so both faces of a triangle can be hit.
bool rayTriangle(V3 O, V3 D, V3 v0, V3 v1, V3 v2, double* t, V3* hit)
{
    const V3 e0 = sub(v0, O), e1 = sub(v1, O), e2 = sub(v2, O);
    const double c2 = dot(D, cross(e0, e1));
    const double c0 = dot(D, cross(e1, e2));
    const double c1 = dot(D, cross(e2, e0));
    if (!sameSign(c2, c0, c1))
        return false;
    const double s = c0 + c1 + c2;
    if (s == 0)
        return false;
    const V3 h{(c0 * v0.x + c1 * v1.x + c2 * v2.x) / s, (c0 * v0.y + c1 * v1.y + c2 * v2.y) / s,
               (c0 * v0.z + c1 * v1.z + c2 * v2.z) / s};
    // This is the distance only for a D of length 1. With D = (0, 0, 2) and a hit 3 units away it
    // is 6. Negative means the hit lies behind O, which the sign test alone lets through.
    const double tt = dot(D, sub(h, O));
    if (tt < 0)
        return false;
    *t = tt;
    *hit = h;
    return true;
}

// Squared distance from p to the triangle abc (closest point by regions).
double pointTriangle2(V3 p, V3 a, V3 b, V3 c)
{
    const V3 ab = sub(b, a), ac = sub(c, a), ap = sub(p, a);
    const double d1 = dot(ab, ap), d2 = dot(ac, ap);
    auto dist2 = [&](V3 q) {
        const V3 d = sub(p, q);
        return dot(d, d);
    };
    // Both projections point away from the triangle at a, so a itself is closest. The tests for b
    // and c follow the same pattern.
    if (d1 <= 0 && d2 <= 0)
        return dist2(a);
    const V3 bp = sub(p, b);
    const double d3 = dot(ab, bp), d4 = dot(ac, bp);
    if (d3 >= 0 && d4 <= d3)
        return dist2(b);
    // vc is the unscaled weight of c; at 0 or below, p projects onto ab or beyond it. d1 - d3 is
    // the squared length of ab: with a = (0, 0, 0), b = (4, 0, 0), c = (0, 4, 0) and p = (1, -2,
    // 0), d1 = 4 and d3 = -12, so v = 4 / 16 = 0.25 and the closest point is (1, 0, 0).
    const double vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0) {
        const double v = d1 / (d1 - d3);
        return dist2({a.x + v * ab.x, a.y + v * ab.y, a.z + v * ab.z});
    }
    const V3 cp = sub(p, c);
    const double d5 = dot(ab, cp), d6 = dot(ac, cp);
    if (d6 >= 0 && d5 <= d6)
        return dist2(c);
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) {
        const double w = d2 / (d2 - d6);
        return dist2({a.x + w * ac.x, a.y + w * ac.y, a.z + w * ac.z});
    }
    const double va = d3 * d6 - d5 * d4;
    // d4 - d3 and d5 - d6 are the projections along bc measured from b and from c; their sum is
    // its squared length.
    if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) {
        const double w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
        return dist2({b.x + w * (c.x - b.x), b.y + w * (c.y - b.y), b.z + w * (c.z - b.z)});
    }
    // No corner or edge region matched, so p projects inside and the three weights give the point.
    const double denom = 1.0 / (va + vb + vc);
    const double v = vb * denom, w = vc * denom;
    return dist2({a.x + ab.x * v + ac.x * w, a.y + ab.y * v + ac.y * w, a.z + ab.z * v + ac.z * w});
}

} // namespace

// With min above max, isEmpty holds and the first point extended into the box sets both ends.
void kuBoxd::setEmpty()
{
    for (int i = 0; i < 3; ++i) {
        min[i] = DBL_MAX;
        max[i] = -DBL_MAX;
    }
}
bool kuBoxd::isEmpty() const { return min[0] > max[0] || min[1] > max[1] || min[2] > max[2]; }
void kuBoxf::setEmpty()
{
    for (int i = 0; i < 3; ++i) {
        min[i] = FLT_MAX;
        max[i] = -FLT_MAX;
    }
}
bool kuBoxf::isEmpty() const { return min[0] > max[0] || min[1] > max[1] || min[2] > max[2]; }
void kuBoxf::extend(const float p[3])
{
    // Both tests run on each axis, since the first point into an empty box has to set min and max
    // alike.
    for (int i = 0; i < 3; ++i) {
        if (!(p[i] >= min[i]))
            min[i] = p[i];
        if (p[i] > max[i])
            max[i] = p[i];
    }
}

// Longitude -1..1 and latitude -0.5..0.5 become angles, and altitude is in planet radii above a
// sphere of radius 1. (0, 0, 0) gives (0, 0, -1) and (0, 0.5, 0) gives the pole (0, 1, 0). Results
// are written last, so in and out may be the same array.
void kuSphericalToCartesian(const double in[3], double out[3])
{
    const double a = M_PI * (in[0] + 0.5), b = M_PI * in[1], r = 1.0 + in[2];
    const double x = r * std::cos(b) * std::cos(a), y = r * std::sin(b), z = -r * std::cos(b) * std::sin(a);
    out[0] = x;
    out[1] = y;
    out[2] = z;
}

// The empty boxes make hitsBox miss until buildVertices has run.
kuTerrainMesh::kuTerrainMesh()
{
    box.setEmpty();
    cartBox.setEmpty();
    ++gLive;
}

namespace {
std::atomic<kuTerrainMeshGoneHook> gGoneHook{nullptr};
} // namespace

void setTerrainMeshGoneHook(kuTerrainMeshGoneHook hook) { gGoneHook.store(hook, std::memory_order_release); }

// The arrays live in the node's heap and go with it.
kuTerrainMesh::~kuTerrainMesh()
{
    // Key 0 means there is nothing to report. The hook gets the key and not the mesh, and runs on
    // the thread that destroys the mesh.
    if (const uint64_t key = drawKey.load(std::memory_order_acquire))
        if (kuTerrainMeshGoneHook hook = gGoneHook.load(std::memory_order_acquire))
            hook(key);
    --gLive;
}

long kuTerrainMesh::liveCount() { return gLive.load(); }

// A 44-byte header is followed by 6 bytes per vertex (two grid steps and a float altitude) and 6
// per face (three 16-bit indices): 4 vertices and 2 faces need 44 + 24 + 12 = 80 bytes. All sizes,
// coordinates and indices are checked before anything is allocated.
bool kuTerrainMesh::load(const uint8_t* bytes, size_t length, kuNodeHeap* heap)
{
    _heap = heap;
    if (!bytes || !heap || length < 44)
        return false;
    const double x0 = kuReadF64(bytes), y0 = kuReadF64(bytes + 8);
    const double dx = kuReadF64(bytes + 16), dy = kuReadF64(bytes + 24);
    const int32_t nv = kuReadI32(bytes + 32), nf = kuReadI32(bytes + 36);
    level = kuReadI32(bytes + 40);
    if (nv < 0 || nv > kMaxVertices || nf < 0 || nf > kMaxFaces)
        return false;
    // The counts are known not to be negative by now, and the sum is done in 64 bits, so it cannot
    // overflow.
    if (44ull + 6ull * nv + 6ull * nf > length)
        return false;
    // Coordinates that are not numbers would poison every box and test.
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(dx) || !std::isfinite(dy))
        return false;
    for (int i = 0; i < nv; ++i)
        if (!std::isfinite(kuReadF32(bytes + 44 + 6 * size_t(i) + 2)))
            return false;
    // Every index must name a vertex, because the queries use them unchecked. It also means that a
    // mesh without vertices has no faces.
    const uint8_t* fp = bytes + 44 + 6 * size_t(nv);
    for (int i = 0; i < 3 * nf; ++i)
        if (kuReadU16(fp + 2 * i) >= nv)
            return false;
    // A mesh without vertices is valid. Its box is made empty by a lowest altitude above the
    // highest.
    if (nv == 0) {
        box.min[2] = 1e9;
        box.max[2] = -1e9;
        u0 = (x0 + 1) / 2;
        v0 = (y0 + 1) / 2;
        return true;
    }
    vertices = static_cast<double*>(heap->alloc(sizeof(double) * 3 * nv, 8));
    indices = nf ? static_cast<uint16_t*>(heap->alloc(sizeof(uint16_t) * 3 * nf, 2)) : nullptr;
    if (!vertices || (nf && !indices))
        return false;
    kuRoot* root = kuRoot::getSingleton();
    const double bias = root ? root->model.elevationBias.get() : 0.0;
    const double exag = PlanetOptions::sInstance.terrainExaggeration.get();
    // Altitudes are in planet radii, so the bias is divided by the radius first. A bias ratio of
    // 0.001, a stored altitude of 0.002 and an exaggeration of 2 give 0.006. The settings are read
    // only here, so a later change does not reach a mesh already loaded.
    const double base = bias / planetRadius();
    double lo = 1e9, hi = -1e9;
    for (int i = 0; i < nv; ++i) {
        const uint8_t* v = bytes + 44 + 6 * size_t(i);
        double* o = vertices + 3 * i;
        // A vertex stores its place as whole steps: x0 = 0.25, dx = 0.001 and a step count of 10
        // give 0.26.
        o[0] = x0 + dx * v[0];
        o[1] = y0 + dy * v[1];
        o[2] = (base + kuReadF32(v + 2)) * exag;
        // Finite steps can still give infinite products.
        if (!std::isfinite(o[0]) || !std::isfinite(o[1]) || !std::isfinite(o[2]))
            return false;
        lo = std::min(lo, o[2]);
        hi = std::max(hi, o[2]);
    }
    // Set once every vertex has proved finite, since buildVertices trusts the count.
    vertexCount = nv;
    // The first and last vertices are taken to be opposite corners of the tile; the box here and
    // the skirt sides in buildVertices depend on that.
    const double* first = vertices;
    const double* last = vertices + 3 * (nv - 1);
    box.min[0] = x0;
    box.min[1] = y0;
    box.min[2] = lo;
    box.max[0] = x0 + std::fabs(last[0] - first[0]);
    box.max[1] = y0 + std::fabs(last[1] - first[1]);
    box.max[2] = hi;
    if (!std::isfinite(box.max[0]) || !std::isfinite(box.max[1]))
        return false;
    u0 = (x0 + 1) / 2;
    v0 = (y0 + 1) / 2;

    // Faces rotated so their first vertex has the smallest x, then ordered
    // by that x, largest first (heightAt relies on this order).
    struct Face {
        uint16_t v[3];
    };
    std::vector<Face> faces(static_cast<size_t>(nf));
    for (int f = 0; f < nf; ++f) {
        Face& F = faces[f];
        for (int k = 0; k < 3; ++k)
            F.v[k] = kuReadU16(fp + 6 * size_t(f) + 2 * k);
        // The rotation keeps the winding: corners with x of 5, 7, 2 become 2, 5, 7.
        int m = 0;
        for (int k = 1; k < 3; ++k)
            if (vertices[3 * F.v[k]] < vertices[3 * F.v[m]])
                m = k;
        const Face r{{F.v[m], F.v[(m + 1) % 3], F.v[(m + 2) % 3]}};
        F = r;
    }
    // Stable, so faces with equal smallest x keep the packet's order and heightAt gives repeatable
    // answers.
    std::stable_sort(faces.begin(), faces.end(),
                     [this](const Face& a, const Face& b) { return vertices[3 * a.v[0]] > vertices[3 * b.v[0]]; });
    for (int f = 0; f < nf; ++f)
        for (int k = 0; k < 3; ++k)
            indices[3 * f + k] = faces[f].v[k];
    faceCount = nf;
    return true;
}

// Needs a successful load before it for the vertices, the heap, the level and u0, v0. Without
// vertices it leaves cartBox empty. o is the absolute cartesian point that the float positions are
// relative to.
void kuTerrainMesh::buildVertices(const double o[3])
{
    cartBox.setEmpty();
    for (int i = 0; i < 3; ++i)
        origin[i] = o[i];
    if (!vertexCount || !_heap)
        return;
    tilePositions = static_cast<float*>(_heap->alloc(sizeof(float) * 3 * vertexCount, 4));
    tileTexcoords = static_cast<float*>(_heap->alloc(sizeof(float) * 2 * vertexCount, 4));
    if (!tilePositions || !tileTexcoords)
        return;
    // The origin is subtracted in doubles before the cast: just below 1 a float steps by about
    // 6e-8, which on a planet radius of 6378 km is some 0.4 m. Texture coordinates are relative in
    // the same way: x = 0.26 in a mesh starting at 0.25 gives 0.63 - 0.625 = 0.005. alt is
    // separate so that skirts can lower a vertex without moving it.
    auto convert = [&](const double* v, double alt, float* pos, float* tc) {
        const double s[3] = {v[0], v[1], alt};
        double c[3];
        kuSphericalToCartesian(s, c);
        for (int k = 0; k < 3; ++k)
            pos[k] = static_cast<float>(c[k] - o[k]);
        tc[0] = static_cast<float>((v[0] + 1) / 2 - u0);
        tc[1] = static_cast<float>((v[1] + 1) / 2 - v0);
    };
    for (int i = 0; i < vertexCount; ++i) {
        convert(vertices + 3 * i, vertices[3 * i + 2], tilePositions + 3 * i, tileTexcoords + 2 * i);
        cartBox.extend(tilePositions + 3 * i);
    }

    // Skirts: the edge vertices of each side in index order (no limit on
    // their number or index).
    const double* first = vertices;
    const double* last = vertices + 3 * (vertexCount - 1);
    // The rows may run either way, so south and north are sorted out here. Exact comparison works
    // because equal step counts go through the same arithmetic in load. A corner vertex belongs to
    // two sides.
    const double ySouth = std::min(first[1], last[1]), yNorth = std::max(first[1], last[1]);
    std::vector<int> sides[4];
    for (int i = 0; i < vertexCount; ++i) {
        const double* v = vertices + 3 * i;
        if (v[1] == ySouth)
            sides[0].push_back(i);
        if (v[0] == last[0])
            sides[1].push_back(i);
        if (v[1] == yNorth)
            sides[2].push_back(i);
        if (v[0] == first[0])
            sides[3].push_back(i);
    }
    int total = 0;
    // Each edge vertex gives a top and a bottom one: a 3 by 3 grid has 3 per side, so 4 * 3 * 2 =
    // 24.
    for (auto& s : sides)
        total += 2 * static_cast<int>(s.size());
    skirtVertexCount = total;
    skirtPositions = total ? static_cast<float*>(_heap->alloc(sizeof(float) * 3 * total, 4)) : nullptr;
    skirtTexcoords = total ? static_cast<float*>(_heap->alloc(sizeof(float) * 2 * total, 4)) : nullptr;
    if (total && (!skirtPositions || !skirtTexcoords)) {
        skirtVertexCount = 0;
        return;
    }
    // From level 9 on the depth halves with each level: 0.0018 at 9, 0.00045 at 11.
    const double depth = level < 9 ? 1.0 : std::ldexp(1.0, 11 - level) * 0.00045;
    int at = 0;
    for (int s = 0; s < 4; ++s) {
        double lowest = 1.0;
        for (int i : sides[s])
            lowest = std::min(lowest, vertices[3 * i + 2]);
        // At level 12 with a lowest altitude of 0.0003 the bottom is 0.0003 - 0.000225 = 0.000075.
        // At level 5 the depth of 1 would reach far into the planet, so the floor of -0.00002
        // applies.
        const double bottom = std::max(lowest - depth, -0.00002);
        // Top and bottom alternate, which makes each side a triangle strip that intersectRay can
        // walk.
        for (int i : sides[s]) {
            const double* v = vertices + 3 * i;
            convert(v, v[2], skirtPositions + 3 * at, skirtTexcoords + 2 * at);
            ++at;
            convert(v, bottom, skirtPositions + 3 * at, skirtTexcoords + 2 * at);
            ++at;
        }
        skirtCounts[s] = 2 * static_cast<int>(sides[s].size());
    }
    int start = 0;
    for (int s = 0; s < 4; ++s) {
        // The tops are tile vertices and already in the box; start + 1 is a side's first bottom
        // vertex.
        if (skirtCounts[s])
            cartBox.extend(skirtPositions + 3 * (start + 1));
        start += skirtCounts[s];
    }
    // Done last, because every extend above works in relative coordinates.
    for (int k = 0; k < 3; ++k) {
        cartBox.min[k] = static_cast<float>(cartBox.min[k] + o[k]);
        cartBox.max[k] = static_cast<float>(cartBox.max[k] + o[k]);
    }
}

// p is relative to the mesh's origin. Every face is tried, skirts are left out, and a mesh without
// faces or positions answers 1e9.
float kuTerrainMesh::getDistanceSquared(const float p[3]) const
{
    if (!faceCount || !tilePositions)
        return 1e9f;
    const V3 P{p[0], p[1], p[2]};
    double best = 1e9;
    bool any = false;
    for (int f = 0; f < faceCount; ++f) {
        const double d = pointTriangle2(P, at(tilePositions, indices[3 * f]), at(tilePositions, indices[3 * f + 1]),
                                        at(tilePositions, indices[3 * f + 2]));
        if (!any || d < best) {
            best = d;
            any = true;
        }
    }
    return static_cast<float>(best);
}

// o is absolute here, unlike in intersectRay. For the box 0..1 on each axis, o = (-2, 0.5, 0.5)
// and d = (1, 0, 0), the only candidate plane is x = 0, maxT is (2, -1, -1) and the distance is 2.
bool kuTerrainMesh::hitsBox(const float o[3], const float d[3], double* distance) const
{
    if (cartBox.isEmpty())
        return false;
    bool inside = true;
    int quadrant[3];
    double candidate[3], maxT[3], hit[3];
    for (int i = 0; i < 3; ++i) {
        if (o[i] < cartBox.min[i]) {
            quadrant[i] = 1;
            candidate[i] = cartBox.min[i];
            inside = false;
        } else if (o[i] > cartBox.max[i]) {
            quadrant[i] = 0;
            candidate[i] = cartBox.max[i];
            inside = false;
        } else {
            quadrant[i] = 2;
            candidate[i] = 0;
        }
    }
    // An origin inside the box hits at distance 0, whatever the direction.
    if (inside) {
        if (distance)
            *distance = 0;
        return true;
    }
    // The -1 marks an axis that cannot supply the entry plane: the origin is within its range or
    // the ray runs parallel to it.
    for (int i = 0; i < 3; ++i)
        maxT[i] = (quadrant[i] != 2 && d[i] != 0) ? (candidate[i] - o[i]) / d[i] : -1.0;
    // The ray is inside the box only after crossing the last of the candidate planes, so the
    // largest value is the entry. If even that is negative, the box lies behind or is never
    // reached.
    int plane = 0;
    for (int i = 1; i < 3; ++i)
        if (maxT[plane] < maxT[i])
            plane = i;
    if (maxT[plane] < 0)
        return false;
    for (int i = 0; i < 3; ++i) {
        if (i != plane) {
            hit[i] = o[i] + maxT[plane] * d[i];
            if (hit[i] < cartBox.min[i] || hit[i] > cartBox.max[i])
                return false;
        } else {
            // Taken from the plane itself, which keeps rounding out of this axis.
            hit[i] = candidate[i];
        }
    }
    if (distance) {
        // Measured between the points, so d need not have length 1.
        const double a = hit[0] - o[0], b = hit[1] - o[1], c = hit[2] - o[2];
        *distance = std::sqrt(a * a + b * b + c * c);
    }
    return true;
}

// o is relative to the mesh's origin. The nearest hit is returned; t is a distance only if d has
// length 1. On a miss neither output is written.
bool kuTerrainMesh::intersectRay(const float o[3], const float d[3], double* t, float hitOut[3]) const
{
    if (!faceCount || !tilePositions)
        return false;
    const V3 O{o[0], o[1], o[2]}, D{d[0], d[1], d[2]};
    bool found = false;
    double best = 0;
    V3 bestHit{0, 0, 0};
    auto test = [&](V3 a, V3 b, V3 c) {
        double tt;
        V3 h;
        if (rayTriangle(O, D, a, b, c, &tt, &h) && (!found || tt < best)) {
            found = true;
            best = tt;
            bestHit = h;
        }
    };
    for (int f = 0; f < faceCount; ++f)
        test(at(tilePositions, indices[3 * f]), at(tilePositions, indices[3 * f + 1]),
             at(tilePositions, indices[3 * f + 2]));
    // Skirts count only when the surface was missed, so they never hide a surface hit.
    if (!found && skirtPositions) {
        // Every side's strip is tested: choosing sides by the ray would need
        // the absolute origin.
        int start = 0;
        for (int s = 0; s < 4; ++s) {
            // Triangles overlap by two vertices, so 6 skirt vertices give 4. The bound keeps a
            // triangle from spanning two sides, and the alternating winding does not matter to
            // rayTriangle.
            for (int k = start; k + 2 < start + skirtCounts[s]; ++k)
                test(at(skirtPositions, k), at(skirtPositions, k + 1), at(skirtPositions, k + 2));
            start += skirtCounts[s];
        }
    }
    if (!found)
        return false;
    if (t)
        *t = best;
    if (hitOut) {
        hitOut[0] = static_cast<float>(bestHit.x);
        hitOut[1] = static_cast<float>(bestHit.y);
        hitOut[2] = static_cast<float>(bestHit.z);
    }
    return true;
}

// Uses only what load fills, so it does not need buildVertices. The first face in the sorted order
// that contains the point wins, edges included. out may be null when only coverage matters, and
// stays untouched on a miss.
bool kuTerrainMesh::heightAt(double x, double y, double out[3]) const
{
    for (int f = 0; f < faceCount; ++f) {
        const double* a = vertices + 3 * indices[3 * f];
        const double* b = vertices + 3 * indices[3 * f + 1];
        const double* c = vertices + 3 * indices[3 * f + 2];
        // Twice the signed areas between the point and each edge. For corners (0, 0), (1, 0), (0,
        // 1) and the point (0.25, 0.25) they are 0.25, 0.5 and 0.25; altitudes 10, 20 and 40 then
        // give 5 + 5 + 10 = 20.
        const double ab = (a[0] - x) * (b[1] - y) - (a[1] - y) * (b[0] - x);
        const double bc = (b[0] - x) * (c[1] - y) - (b[1] - y) * (c[0] - x);
        const double ca = (c[0] - x) * (a[1] - y) - (c[1] - y) * (a[0] - x);
        if (!sameSign(ab, bc, ca))
            continue;
        const double area = ab + bc + ca;
        if (area == 0)
            continue;
        // Barycentric weights: each vertex gets the sub-area opposite it.
        const double h = (bc * a[2] + ca * b[2] + ab * c[2]) / area;
        if (out) {
            out[0] = x;
            out[1] = y;
            out[2] = h;
        }
        return true;
    }
    return false;
}

} // namespace ku::ZARN
