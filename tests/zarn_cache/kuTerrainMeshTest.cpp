/*
 * Checks terrain meshes from their packed bytes through to height, distance and ray queries. A
 * mesh is loaded first, with its arrays on a node heap, and buildVertices then turns it into
 * Cartesian positions relative to an origin and adds the skirts. Skirts, rays and distances to a
 * loaded mesh are tested only after that step, while heights need just the load. Altitudes are
 * measured from a sphere of radius 1.
 */
#include "Cache/kuNodeHeap.h"
#include "Cache/kuTerrainMesh.h"

#include "PacketWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

using namespace ku::ZARN;
using packets::Bytes;
using packets::MeshVertex;

namespace {

// A 3 x 2 grid: v0 v1 v2 along the south edge, v3 v4 v5 along the north.
Bytes grid(int level, float h = 0.001f)
{
    // Vertex x and y count steps from the corner: with corner 0.1 and step 0.01, v2 lies at x =
    // 0.1 + 2 * 0.01 = 0.12.
    return packets::meshBytes(0.1, 0.2, 0.01, 0.01,
                              {{0, 0, h}, {1, 0, h}, {2, 0, h}, {0, 1, h}, {1, 1, h}, {2, 1, h}},
                              {0, 1, 4, 1, 2, 5, 5, 4, 1}, level);
}

// Positions are stored relative to the mesh's origin, so it is added back before the distance from
// the globe's centre is taken.
double altitudeOf(const kuTerrainMesh& m, const float* p)
{
    const double x = p[0] + m.origin[0], y = p[1] + m.origin[1], z = p[2] + m.origin[2];
    return std::sqrt(x * x + y * y + z * z) - 1.0;
}

} // namespace

TEST(kuTerrainMesh, LoadSortsFacesByTheirSmallestXLargestFirst)
{
    kuNodeHeap heap;
    kuTerrainMesh m;
    Bytes b = grid(10);
    ASSERT_TRUE(m.load(b.data(), b.size(), &heap));
    EXPECT_EQ(m.vertexCount, 6);
    EXPECT_EQ(m.faceCount, 3);
    // The smallest x is 0.11 for the faces 1 2 5 and 5 4 1 and 0.1 for 0 1 4, which therefore
    // comes last. Face 5 4 1 is turned to 4 1 5 so that it starts at its smallest x; turning keeps
    // the winding.
    const uint16_t expect[9] = {1, 2, 5, 4, 1, 5, 0, 1, 4};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(m.indices[i], expect[i]) << i;
    EXPECT_DOUBLE_EQ(m.box.min[0], 0.1);
    EXPECT_DOUBLE_EQ(m.box.max[0], 0.12);
    EXPECT_DOUBLE_EQ(m.box.max[1], 0.21);
    EXPECT_NEAR(m.box.max[2], 0.001, 1e-9);
    // Texture coordinates map -1..1 to 0..1: (0.1 + 1) / 2 = 0.55 and (0.2 + 1) / 2 = 0.6.
    EXPECT_DOUBLE_EQ(m.u0, 0.55);
    EXPECT_DOUBLE_EQ(m.v0, 0.6);
}

TEST(kuTerrainMesh, CountsThatDoNotFitLeaveItEmpty)
{
    kuNodeHeap heap;
    Bytes ok = grid(10);
    // Indices and their count have to fit in 16 bits: 21845 faces use 65535 indices, while 21846,
    // written as the bytes 0x56 0x55, would need 65538. The last two cases start from finite
    // numbers and overflow a double only when the vertex is computed, as in 255 * 1e307.
    struct Case {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"65536 vertices", packets::meshBytes(0, 0, 1, 1, {}, {}, 0, 65536)},
        {"negative vertex count", [&] { Bytes b = ok; b[32] = b[33] = b[34] = b[35] = 0xFF; return b; }()},
        {"21846 faces", [&] { Bytes b = ok; b[36] = 0x56; b[37] = 0x55; return b; }()},
        {"vertices past the bytes", packets::meshBytes(0, 0, 1, 1, {{0, 0, 0}}, {}, 0, 1000)},
        {"faces cut off", Bytes(ok.begin(), ok.end() - 1)},
        {"face names a missing vertex", packets::meshBytes(0, 0, 1, 1, {{0, 0, 0}, {1, 0, 0}}, {0, 1, 2}, 0)},
        {"header cut off", Bytes(ok.begin(), ok.begin() + 40)},
        {"height not a number", packets::meshBytes(0, 0, 1, 1, {{0, 0, NAN}}, {}, 0)},
        {"step not a number", packets::meshBytes(0, 0, INFINITY, 1, {{0, 0, 0}}, {}, 0)},
        {"finite steps, infinite vertices", packets::meshBytes(0, 0, 1e307, 1, {{0, 0, 0}, {255, 0, 0}}, {}, 0)},
        {"finite origin and step, infinite sum", packets::meshBytes(0, 1.7e308, 1, 1e306, {{0, 200, 0}}, {}, 0)},
    };
    for (const Case& c : cases) {
        kuTerrainMesh m;
        EXPECT_FALSE(m.load(c.bytes.data(), c.bytes.size(), &heap)) << c.what;
        EXPECT_EQ(m.vertexCount, 0) << c.what;
        EXPECT_EQ(m.faceCount, 0) << c.what;
        float p[3] = {0, 0, 0};
        // A mesh that failed to load reports a very large distance, so it never counts as near.
        EXPECT_EQ(m.getDistanceSquared(p), 1e9f);
    }
}

TEST(kuTerrainMesh, SkirtDepthByLevel)
{
    // The bottom is an altitude, not a depth: at level 13 the skirt reaches 0.001 - 0.0001125 =
    // 0.0008875, while the other two cases end just below the sphere.
    struct Case {
        int level;
        float height;
        double bottom;
    } cases[] = {{8, 0.001f, -0.00002}, {13, 0.001f, 0.001 - 0.0001125}, {11, 0.0f, -0.00002}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        kuNodeHeap heap;
        kuTerrainMesh m;
        Bytes b = grid(c.level, c.height);
        ASSERT_TRUE(m.load(b.data(), b.size(), &heap));
        const double o[3] = {0.5, 0.5, 0.0};
        m.buildVertices(o);
        // South v0 v1 v2, east v2 v5, north v3 v4 v5, west v0 v3.
        EXPECT_EQ(m.skirtCounts[0], 6);
        EXPECT_EQ(m.skirtCounts[1], 4);
        EXPECT_EQ(m.skirtCounts[2], 6);
        EXPECT_EQ(m.skirtCounts[3], 4);
        ASSERT_EQ(m.skirtVertexCount, 20);
        // Skirt vertices come in pairs, the surface point first and the point below it second.
        for (int k = 0; k < 20; k += 2) {
            EXPECT_NEAR(altitudeOf(m, m.skirtPositions + 3 * k), c.height, 1e-6);
            EXPECT_NEAR(altitudeOf(m, m.skirtPositions + 3 * (k + 1)), c.bottom, 1e-6);
        }
        EXPECT_FALSE(m.cartBox.isEmpty());
    }
}

TEST(kuTerrainMesh, HeightDistanceAndRays)
{
    kuNodeHeap heap;
    kuTerrainMesh m;
    Bytes b = packets::meshBytes(0.0, 0.0, 0.01, 0.01, {{0, 0, 0.0f}, {1, 0, 0.002f}, {0, 1, 0.004f}, {1, 1, 0.006f}},
                                 {0, 1, 3, 0, 3, 2}, 12);
    ASSERT_TRUE(m.load(b.data(), b.size(), &heap));
    double out[3];
    ASSERT_TRUE(m.heightAt(0.005, 0.0025, out));
    // The heights rise by 0.002 along x and 0.004 along y, so half a step in x and a quarter in y
    // give 0.001 + 0.001.
    EXPECT_NEAR(out[2], 0.001 + 0.001, 1e-9);
    ASSERT_TRUE(m.heightAt(0.005, 0.005, out)); // on the shared edge
    EXPECT_NEAR(out[2], 0.003, 1e-9);
    EXPECT_FALSE(m.heightAt(0.5, 0.5, out));

    const double sph[3] = {0.005, 0.005, 0.0};
    double o[3];
    kuSphericalToCartesian(sph, o);
    m.buildVertices(o);
    // Straight down onto the tile's centre from above it.
    const double above[3] = {0.005, 0.005, 0.1};
    double a[3];
    kuSphericalToCartesian(above, a);
    float ro[3], rd[3];
    for (int k = 0; k < 3; ++k) {
        ro[k] = float(a[k] - o[k]);
        // The ray points from its start at the globe's centre. Its length is about 1.1, so the
        // direction is not a unit vector.
        rd[k] = float(-a[k]);
    }
    double t = 0;
    float hit[3];
    ASSERT_TRUE(m.intersectRay(ro, rd, &t, hit));
    EXPECT_GT(t, 0);
    EXPECT_NEAR(altitudeOf(m, hit), 0.003, 5e-4); // a flat face sags below the sphere
    // Reversed, the ray leads away from the globe, and a mesh behind its start must not count as
    // hit.
    for (int k = 0; k < 3; ++k)
        rd[k] = -rd[k];
    EXPECT_FALSE(m.intersectRay(ro, rd, &t, hit));

    const float onTile[3] = {hit[0], hit[1], hit[2]};
    EXPECT_LT(m.getDistanceSquared(onTile), 1e-10f);
    // The ray starts at altitude 0.1 and the surface below it is at 0.003, which leaves 0.097.
    EXPECT_NEAR(m.getDistanceSquared(ro), 0.097 * 0.097, 5e-4);

    // hitsBox takes the ray in globe coordinates, so here the origin is not subtracted.
    float wo[3], wd[3];
    for (int k = 0; k < 3; ++k) {
        wo[k] = float(a[k]);
        wd[k] = float(-a[k]);
    }
    double dist = 0;
    EXPECT_TRUE(m.hitsBox(wo, wd, &dist));
    // The highest vertex is at altitude 0.006 and the ray starts at 0.1, so the box is entered
    // after about 0.094.
    EXPECT_GT(dist, 0.09);
    for (int k = 0; k < 3; ++k)
        wd[k] = -wd[k];
    EXPECT_FALSE(m.hitsBox(wo, wd, &dist));
}
