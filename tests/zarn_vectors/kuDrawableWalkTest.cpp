// The cached quadtree's queries: the elevation along the chain of meshes of
// the nodes this frame's walk visited, and the terrain-changed bit that the
// region query returns and clears.
#include "vectors/kuDrawableWalk.h"

#include "Cache/kuTerrainMesh.h"
#include "terrain/kuQuadTreeWalk.h"

#include "TerrainFixture.h"

#include "bedrock/System.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>

using namespace ku::ZARN;
using namespace terrain_test;

namespace {

double low(int, int) { return 0.001; }
double high(int, int) { return 0.002; }

struct QueryTest : ::testing::Test {
    RecordingLoader loader;
    std::deque<TreeNode> nodes;
    std::unique_ptr<kuCachedQuadTree> tree;
    kuTerrainPacketData* terrain = nullptr;

    TreeNode* add()
    {
        nodes.emplace_back();
        return &nodes.back();
    }
    void SetUp() override
    {
        kuCache::createSingleton()->setLoader(&loader);
        ku::System::setNextFrame(); // the frame the walks and the cache stamp nodes with
        // A root with terrain and four children; its south-west child has
        // four children of its own. The root's terrain packet holds the
        // meshes of both levels: 0.001 under the root's quadrants, 0.002
        // under the south-west child's.
        TreeNode* root = add();
        root->record.flags = 0x80;
        root->record.terrainVersion = 1;
        for (int q = 0; q < 4; ++q)
            root->children[q] = add();
        for (int q = 0; q < 4; ++q)
            root->children[0]->children[q] = add();
        ASSERT_NE(serve(pathId(kuQUADTREE_TYPE, 1, ""), quadtreePacket(*root)), nullptr);
        std::vector<packets::Bytes> meshes(20);
        const double x0[4] = {-1, 0, 0, -1}, y0[4] = {-1, -1, 0, 0};
        for (int q = 0; q < 4; ++q) {
            meshes[q] = gridMesh(x0[q], y0[q], 1, 3, 1, low);
            meshes[4 + q] = gridMesh(-1 + x0[q] / 2 + 0.5, -1 + y0[q] / 2 + 0.5, 0.5, 3, 2, high);
        }
        terrain = static_cast<kuTerrainPacketData*>(serve(pathId(kuTERRAIN_TYPE, 1, ""), packets::wrap(packets::terrainBody(meshes))));
        ASSERT_NE(terrain, nullptr);
        tree = std::make_unique<kuCachedQuadTree>("3D-Root");
        ASSERT_NE(tree->getRoot(), nullptr);
        stampAll(tree->getRoot());
        setTerrainEnabled(true);
    }
    void TearDown() override
    {
        tree.reset();
        kuCache::getSingleton()->setLoader(nullptr);
        kuCache::destroySingleton();
        setTerrainEnabled(false);
    }
    void stampAll(kuQuadTreeNode* n)
    {
        n->frameStamp = static_cast<int>(ku::System::getCurrentFrame());
        for (kuQuadTreeNode* c : n->children)
            if (c)
                stampAll(c);
    }
    kuQuadTreeNode* node(std::initializer_list<int> path)
    {
        kuQuadTreeNode* n = tree->getRoot();
        for (int q : path)
            n = n ? n->children[q] : nullptr;
        return n;
    }
};

} // namespace

TEST_F(QueryTest, TheElevationComesFromTheDeepestVisitedMeshOnThePath)
{
    struct Case {
        const char* what;
        double x, y, z;
        bool below;
        double surface;
    };
    const Case cases[] = {
        {"above the deeper mesh", -0.6, -0.6, 0.01, false, 0.002},
        {"below the deeper mesh", -0.6, -0.6, 0.0, true, 0.002},
        {"north-east, where the root's mesh is the deepest", 0.5, 0.5, 0.0, true, 0.001},
    };
    for (const Case& c : cases) {
        const double p[3] = {c.x, c.y, c.z};
        double height = 99, surface[3] = {0, 0, 0};
        EXPECT_EQ(kuQuadTreeDrawables::getElevation(*tree, p, &height, surface, 0), c.below) << c.what;
        EXPECT_NEAR(surface[2], c.surface, 1e-6) << c.what;
        EXPECT_NEAR(height, c.z - c.surface, 1e-6) << c.what;
        EXPECT_EQ(surface[0], c.x) << c.what;
    }
    // The deeper node not visited this frame: the root's mesh answers.
    node({0, 0})->frameStamp -= 1;
    const double p[3] = {-0.6, -0.6, 0};
    double height = 0, surface[3];
    EXPECT_TRUE(kuQuadTreeDrawables::getElevation(*tree, p, &height, surface, 0));
    EXPECT_NEAR(surface[2], 0.001, 1e-6);
}

TEST_F(QueryTest, WithoutTerrainOrAVisitedRootTheElevationIsUnknown)
{
    const double p[3] = {-0.6, -0.6, 0};
    double height = 99, surface[3] = {0, 0, 0};
    setTerrainEnabled(false);
    EXPECT_FALSE(kuQuadTreeDrawables::getElevation(*tree, p, &height, surface, 0));
    EXPECT_EQ(height, 99);
    EXPECT_EQ(surface[0], p[0]);
    EXPECT_EQ(surface[2], p[2]);
    setTerrainEnabled(true);
    // Another frame's walk: only its frame offset reaches it.
    EXPECT_FALSE(kuQuadTreeDrawables::getElevation(*tree, p, &height, surface, 1));
    EXPECT_EQ(height, 99);
    EXPECT_TRUE(kuQuadTreeDrawables::getElevation(*tree, p, &height, surface, 0));
}

TEST_F(QueryTest, TheRegionQueryReturnsAndClearsOneNodesTerrainBit)
{
    constexpr uint32_t kChanged = 1u << 21;
    node({})->flags |= kChanged;
    node({0})->flags |= kChanged;
    node({0, 2})->flags |= kChanged;
    // Depth 0 answers with the root's bit, once.
    EXPECT_TRUE(kuQuadTreeDrawables::queryRegion(*tree, -0.6, -0.6, 0));
    EXPECT_FALSE(kuQuadTreeDrawables::queryRegion(*tree, -0.6, -0.6, 0));
    // A point on the root's east-west centre line stops at the root.
    EXPECT_FALSE(kuQuadTreeDrawables::queryRegion(*tree, -0.6, 0.0, 5));
    EXPECT_NE(node({0})->flags & kChanged, 0u);
    // Down to the node the depth allows.
    EXPECT_TRUE(kuQuadTreeDrawables::queryRegion(*tree, -0.3, -0.3, 2)); // south-west, then north-east
    EXPECT_EQ(node({0, 2})->flags & kChanged, 0u);
    // A way that reaches a missing child answers false and clears nothing.
    EXPECT_FALSE(kuQuadTreeDrawables::queryRegion(*tree, 0.5, 0.5, 2));
    EXPECT_NE(node({0})->flags & kChanged, 0u);
    EXPECT_TRUE(kuQuadTreeDrawables::queryRegion(*tree, -0.6, -0.6, 1));
}
