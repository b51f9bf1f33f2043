// The terrain draw list: its limits in bounded and unbounded mode, the draws
// it makes through the visual context, and the terrain questions answered
// from its mesh patches.
#include "terrain/kuTerrainDrawList.h"
#include "terrain/kuUnitex.h"

#include "TerrainFixture.h"

#include "Cache/kuTerrainMesh.h"
#include "bedrock/System.h"
#include "core/kuOptions.h"

#include "qxRecordingVisualContext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace ku::ZARN;
using namespace terrain_test;

namespace {

struct DrawListTest : ::testing::Test {
    qxRecordingVisualContext* vc = nullptr;
    std::unique_ptr<kuTerrainDrawList> list;
    kuGridVertex grid[9];
    kuBoundingBoxd box{0.1, 0.0, 0.1, 0.0, 0, 0};

    void SetUp() override
    {
        kuCache::createSingleton();
        vc = qxRecordingVisualContext::instantiateFromPool(nullptr);
        ASSERT_NE(vc, nullptr);
        vc->setRecording(false);
        list = std::make_unique<kuTerrainDrawList>(vc);
        ASSERT_TRUE(list->allocateBuffers());
        for (int k = 0; k < 9; ++k) {
            grid[k].u = 0.5 + 0.01 * k;
            grid[k].v = 0.5;
            grid[k].x = float(k);
        }
    }
    void TearDown() override
    {
        list.reset();
        if (vc)
            vc->unref();
        kuCache::destroySingleton();
    }
};

} // namespace

TEST_F(DrawListTest, BoundedModeDropsWhatDoesNotFitAndUnboundedKeepsIt)
{
    kuTerrainMesh mesh;
    for (bool unbounded : {false, true}) {
        list->setUnbounded(unbounded);
        list->beginFrame();
        for (int i = 0; i < kuTerrainDrawList::kMaxPatches + 1; ++i)
            list->addMeshPatch(&mesh, 0.5, 0.5, 0.6, 0.6, 0, 3, 1);
        EXPECT_EQ(list->patchCount(), kuTerrainDrawList::kMaxPatches + (unbounded ? 1 : 0));
        // 3000 grid patches fill 27000 vertices; the next one finds 27000 used.
        for (int i = 0; i < kuTerrainDrawList::kMaxEntries + 1; ++i)
            list->addGridPatch(0x0F, grid, 3, 1, box);
        EXPECT_EQ(list->entryCount(), kuTerrainDrawList::kMaxEntries + (unbounded ? 1 : 0));
        EXPECT_EQ(list->chunkCount(), unbounded ? 2 : 1);
        // The dropped or moved patch left the first chunk's counts at its limit.
        list->beginFrame();
        EXPECT_EQ(list->patchCount(), 0);
        EXPECT_EQ(list->entryCount(), 0);
    }
}

TEST_F(DrawListTest, GridPatchesKeepTheirVerticesAndFans)
{
    list->beginFrame();
    list->addGridPatch(0x01, grid, 4, 2, box); // the south-west quadrant: 0 8 1 2
    ASSERT_EQ(list->entryCount(), 1);
    const auto& e = list->entry(0);
    EXPECT_EQ(e.indexCount, 4);
    EXPECT_EQ(e.u, grid[1].u);
    EXPECT_EQ(e.clipLevel, 21);
    const int fan[4] = {0, 8, 1, 2};
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(list->entryIndex(0, k), fan[k]);
    float p[3], t[2];
    list->entryVertex(0, 8, p, t);
    EXPECT_EQ(p[0], 8.0f);
    EXPECT_NEAR(t[0], 0.07, 1e-7); // relative to the south-west vertex
    EXPECT_EQ(list->minAltitude(), 0.0);
}

TEST_F(DrawListTest, AFanOfFewerThanThreeIndicesIsSkippedButCounted)
{
    list->beginFrame();
    list->addGridPatch(0x00, grid, 4, 0, box); // fan "0"
    list->addGridPatch(0x01, grid, 4, 1, box);
    vc->clearCalls();
    vc->setRecording(true);
    double spent = -1;
    list->draw(&spent);
    vc->setRecording(false);
    const auto draws = vc->getCallsOf("drawIndexedPrimitives");
    ASSERT_EQ(draws.size(), 1u);
    // A triangle fan of 2 triangles from index 1, vertices 9 to 18.
    EXPECT_EQ(draws[0].rfind("drawIndexedPrimitives(5, 2, 1, 9, 18)", 0), 0u) << draws[0];
    EXPECT_EQ(list->levelList(), std::vector<int>{21});
    EXPECT_EQ(list->patchDepthFunction(), 1);
    EXPECT_GE(spent, 0.0);
}

TEST_F(DrawListTest, WithoutBuffersNothingIsKeptOrDrawn)
{
    list->freeBuffers();
    list->beginFrame();
    list->addGridPatch(0x0F, grid, 1, 0, box);
    EXPECT_EQ(list->entryCount(), 0);
    EXPECT_FALSE(list->updateClipTexture());
    vc->clearCalls();
    vc->setRecording(true);
    list->draw(nullptr);
    EXPECT_TRUE(vc->getCalls().empty());
    vc->setRecording(false);
    const float o[3] = {0, 0, 2}, t[3] = {0, 0, 0};
    float hit[3], bp[3];
    uint8_t boxHit = 7;
    EXPECT_FALSE(list->intersectRay(o, t, hit, &boxHit, bp, nullptr));
    EXPECT_EQ(boxHit, 0);
}

namespace {

// Heights rising to the east and north: exact on any triangulation.
double slope(int i, int j) { return 1e-5 * (i + 2 * j); }

} // namespace

TEST_F(DrawListTest, TerrainQueriesMatchTheMesh)
{
    // One 9 x 9 mesh over the south-west quadrant of a level-12 tile, small
    // enough that its flat faces sag by nanoradii below the sphere.
    double x0, y0, side;
    pathId(kuTERRAIN_TYPE, 1, "200000000000").tile(x0, y0, side);
    const double h = side / 2, step = h / 8;
    std::vector<packets::Bytes> meshes = {gridMesh(x0, y0, h, 9, 5, slope)};
    auto* data = static_cast<kuTerrainPacketData*>(
        serve(pathId(kuTERRAIN_TYPE, 1, "200000000000"), packets::wrap(packets::terrainBody(meshes))));
    ASSERT_NE(data, nullptr);
    kuTerrainMesh* mesh = data->meshes[0];
    ASSERT_NE(mesh, nullptr);
    list->beginFrame();
    list->setPatchTexture(0, 0, 0, 1, 1, mesh->origin);
    list->addMeshPatch(mesh, 0.1, 0.1, 0.2, 0.2, 0xF, 5, 0);
    ASSERT_EQ(list->patchCount(), 1);

    struct Probe {
        double gi, gj; // grid coordinates
    } probes[] = {{0.5, 0.5}, {3.25, 1.0}, {7.9, 7.9}, {4.0, 0.1}, {0.2, 6.6}};
    for (const Probe& p : probes) {
        const double x = x0 + p.gi * step, y = y0 + p.gj * step;
        const double expected = 1e-5 * (p.gi + 2 * p.gj);
        const double pt[3] = {x, y, 0};
        EXPECT_NEAR(list->heightAboveTerrain(pt), expected, 1e-9) << p.gi << "," << p.gj;
        uint8_t found = 0;
        EXPECT_NEAR(list->getElevationMeters(y * 180, x * 180, &found), expected * ku::System::getPlanetRadius(), 0.01);
        EXPECT_EQ(found, 1);
        // A ray straight down from 0.01 planet radii up meets the surface there.
        kuVec3d from(x, y, 0.01), to(x, y, -0.5);
        from.sphericalToCartesian();
        to.sphericalToCartesian();
        const float o[3] = {float(from.x), float(from.y), float(from.z)};
        const float t[3] = {float(to.x), float(to.y), float(to.z)};
        float hit[3] = {}, bp[3] = {}, centre[2] = {};
        uint8_t boxHit = 0;
        ASSERT_TRUE(list->intersectRay(o, t, hit, &boxHit, bp, centre)) << p.gi << "," << p.gj;
        EXPECT_EQ(boxHit, 1);
        kuVec3d s(hit[0], hit[1], hit[2]);
        s.cartesianToSpherical();
        EXPECT_NEAR(s.z, expected, 2e-6);
        EXPECT_NEAR(s.x, x, 1e-6);
        EXPECT_NEAR(s.y, y, 1e-6);
        EXPECT_NEAR(centre[0], x0 + h / 2, 1e-6);
        // Kept above the terrain: a position 1e-6 above the surface with a
        // clearance of 1e-5 rises by about the difference.
        const double pos[3] = {x, y, expected + 1e-6};
        double d = 0;
        EXPECT_TRUE(list->keepAboveTerrain(pos, 1e-5, &d, nullptr));
        EXPECT_NEAR(d, -9e-6, 2e-6);
        const double high[3] = {x, y, 0.01};
        EXPECT_FALSE(list->keepAboveTerrain(high, 1e-5, &d, nullptr));
    }
    // Seen from the far side of the globe the mesh lies behind it: the ray
    // through the globe's centre towards it meets nothing on the near side.
    kuVec3d eye(x0 + h / 2 + 1, -(y0 + h / 2), 3), ground(x0 + h / 2 + 1, -(y0 + h / 2), 0);
    eye.sphericalToCartesian();
    ground.sphericalToCartesian();
    const float o[3] = {float(eye.x), float(eye.y), float(eye.z)};
    const float t[3] = {float(ground.x), float(ground.y), float(ground.z)};
    float hit[3] = {}, bp[3] = {};
    uint8_t boxHit = 7;
    EXPECT_FALSE(list->intersectRay(o, t, hit, &boxHit, bp, nullptr));
    EXPECT_EQ(boxHit, 0);
    // Beside the mesh nothing is known.
    uint8_t found = 1;
    EXPECT_EQ(list->getElevationMeters((y0 + 3 * h) * 180, (x0 + 3 * h) * 180, &found), 0.0);
    EXPECT_EQ(found, 0);
}
