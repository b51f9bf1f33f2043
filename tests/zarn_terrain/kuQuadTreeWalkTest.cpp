// The level-of-detail walk over a synthetic quadtree: where it refines, what
// it requests and in which order, across the date line and at the poles.
#include "terrain/kuQuadTreeWalk.h"

#include "TerrainFixture.h"

#include "core/kuOptions.h"
#include "core/kuRoot.h"
#include "core/kuStatus.h"
#include "Cache/Database/kuGlobeSide.h"

#include "bedrock/System.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <deque>
#include <memory>

using namespace ku::ZARN;
using namespace terrain_test;

namespace {

struct World {
    std::deque<TreeNode> nodes;
    TreeNode* add()
    {
        nodes.emplace_back();
        return &nodes.back();
    }
};

// A column of nodes down to `depth` over (x, y): every node on the way has all
// four children, only the one holding (x, y) has children of its own. The
// deepest nodes end their packet and name child packets that are not loaded.
TreeNode* column(World& w, double x, double y, int depth, double x0 = -1, double y0 = -1, double side = 2, int level = 0)
{
    TreeNode* n = w.add();
    n->record.flags = 0x40;
    n->record.imageryVersion = 1;
    if (level == depth) {
        n->record.flags |= 0x10;
        n->record.childVersion = 1;
        return n;
    }
    const double h = side / 2;
    const int col = x >= x0 + h, row = y >= y0 + h;
    static const int kQuadrant[2][2] = {{0, 1}, {3, 2}};
    for (int q = 0; q < 4; ++q) {
        const int qc = (q == 1 || q == 2), qr = (q >= 2);
        if (qc == col && qr == row)
            n->children[q] = column(w, x, y, depth, x0 + qc * h, y0 + qr * h, h, level + 1);
        else {
            n->children[q] = w.add();
            n->children[q]->record.flags = 0x40 | 0x10;
            n->children[q]->record.childVersion = 1;
        }
    }
    (void)kQuadrant;
    return n;
}

struct WalkTest : ::testing::Test {
    RecordingLoader loader;
    kuViewRecord view;
    std::unique_ptr<kuCachedQuadTree> tree;

    void SetUp() override
    {
        kuCache* c = kuCache::createSingleton();
        c->setLoader(&loader);
        ku::System::setNextFrame(); // the frame the walks and the cache stamp nodes with
        setTerrainEnabled(false);
    }
    void TearDown() override
    {
        tree.reset();
        kuCache::getSingleton()->setLoader(nullptr);
        kuCache::destroySingleton();
        setTerrainEnabled(false);
    }
    void load(const TreeNode& root)
    {
        ASSERT_NE(serve(pathId(kuQUADTREE_TYPE, 1, ""), quadtreePacket(root)), nullptr);
        tree = std::make_unique<kuCachedQuadTree>("3D-Root");
        tree->setViewRecord(&view);
        tree->setDrawList(nullptr);
    }
    kuQuadTreeNode* root() { return tree->getRoot(); }
    // The node of a path in this packet.
    kuQuadTreeNode* at(const std::string& path)
    {
        kuQuadTreeNode* n = root();
        for (char c : path)
            n = n ? n->children[c - '0'] : nullptr;
        return n;
    }
};

} // namespace

TEST_F(WalkTest, TargetLevelFollowsTheEyeDistance)
{
    // Straight down over (0.3, 0.1): L1 = 5 - log2(a).
    World w;
    load(*column(w, 0.3, 0.1, 12));
    struct Case {
        double altitude;
        double rootLevel; // levels 0-4 never below 5
        int deepest;      // the deepest level refined on the eye's column
    } cases[] = {{1.0, 5.0, 3}, {1.0 / 1024, 15.0, 11}, {1.0 / 48, 10.585, 9}, {4.0, 5.0, 3}};
    for (const Case& c : cases) {
        ku::System::setNextFrame(); // the frame the walks and the cache stamp nodes with
        lookDown(view, 0.3, 0.1, c.altitude, 0.2, 0.0, 0.4, 0.2);
        EXPECT_EQ(tree->selectLevelOfDetail(), 0);
        EXPECT_NEAR(root()->levelOfDetail, std::max(c.rootLevel, 5.0), 1e-3) << c.altitude;
        int deepest = -1;
        kuQuadTreeNode* n = root();
        double x0 = -1, y0 = -1, side = 2;
        for (int level = 0; n; ++level) {
            if (!(n->flags & 0xF0))
                break;
            deepest = level;
            const double h = side / 2;
            const int col = 0.3 >= x0 + h, row = 0.1 >= y0 + h;
            const int q = row ? (col ? 2 : 3) : (col ? 1 : 0);
            x0 += col * h;
            y0 += row * h;
            side = h;
            n = n->boundary ? nullptr : n->children[q];
        }
        EXPECT_EQ(deepest, c.deepest) << c.altitude;
    }
}

TEST_F(WalkTest, EmptyBoxOrMissingRootAsksNothing)
{
    World w;
    load(*column(w, 0.3, 0.1, 6));
    lookDown(view, 0.3, 0.1, 0.01, 0.4, 0.0, 0.2, 0.2); // min x > max x
    EXPECT_EQ(tree->selectLevelOfDetail(), 0);
    EXPECT_TRUE(loader.requests.empty());
    EXPECT_EQ(root()->frameStamp, -100);

    kuCachedQuadTree missing("3D-Root");
    missing.setRootId(pathId(kuQUADTREE_TYPE, 9, ""));
    missing.setViewRecord(&view);
    lookDown(view, 0.3, 0.1, 0.01, 0.2, 0.0, 0.4, 0.2);
    loader.requests.clear();
    EXPECT_EQ(missing.selectLevelOfDetail(), 1);
    // Only the root itself is asked for.
    ASSERT_EQ(loader.requests.size(), 1u);
    EXPECT_EQ(loader.requests[0].node->id, pathId(kuQUADTREE_TYPE, 9, ""));
}

TEST_F(WalkTest, MissingChildPacketsAreRequestedNearestTheFocusFirst)
{
    World w;
    load(*column(w, 0.3, 0.1, 7));
    lookDown(view, 0.3, 0.1, 1.0 / 2048, -0.2, -0.4, 0.8, 0.6);
    loader.requests.clear();
    EXPECT_EQ(tree->selectLevelOfDetail(), 0);
    ASSERT_GT(loader.requests.size(), 4u);
    double last = -1;
    for (const auto& r : loader.requests) {
        EXPECT_EQ(r.node->id.typeId(), kuQUADTREE_TYPE);
        double x0, y0, side;
        r.node->id.tile(x0, y0, side);
        const double dx = 0.3 - (x0 + side / 2), dy = 0.1 - (y0 + side / 2);
        const double d = dx * dx + dy * dy;
        EXPECT_GE(d, last);
        last = d;
    }
    EXPECT_TRUE(tree->requests.empty());
    EXPECT_EQ(kuQuadTree::current(), nullptr);
}

TEST_F(WalkTest, AViewAcrossTheDateLineWalksBothSides)
{
    // A box from x = 0.9 to 1.1: the second walk covers -1 .. -0.9.
    World w;
    TreeNode* r = column(w, 0.95, 0.0, 6);
    load(*r);
    lookDown(view, 0.95, 0.0, 1.0 / 256, 0.9, -0.1, 1.1, 0.1);
    loader.requests.clear();
    EXPECT_EQ(tree->selectLevelOfDetail(), 0);
    bool east = false, west = false;
    for (const auto& q : loader.requests) {
        double x0, y0, side;
        q.node->id.tile(x0, y0, side);
        east |= x0 >= 0.5;
        west |= x0 + side <= 0.0;
    }
    EXPECT_TRUE(east);
    EXPECT_TRUE(west);
    // The root was visited twice in the frame: both halves are in its mask.
    EXPECT_EQ(root()->flags & 0xF, 0xFu & (1 | 2 | 4 | 8));
}

TEST_F(WalkTest, NodesNearAPoleLoseLevels)
{
    World w;
    load(*column(w, 0.0, 0.45, 10));
    lookDown(view, 0.0, 0.45, 1.0 / 1024, -0.05, 0.4, 0.05, 0.5);
    tree->selectLevelOfDetail();
    // A node centred at |y| = 0.4375 (level 4 of the column) loses
    // (0.4375 - 0.33) * 2 / 0.17 levels.
    kuQuadTreeNode* c = root();
    double x0 = -1, y0 = -1, side = 2;
    for (int level = 0; level < 6; ++level) {
        const double h = side / 2;
        const int col = 0.0 >= x0 + h, row = 0.45 >= y0 + h;
        const int q = row ? (col ? 2 : 3) : (col ? 1 : 0);
        x0 += col * h;
        y0 += row * h;
        side = h;
        c = c->children[q];
        ASSERT_NE(c, nullptr);
    }
    const double cy = y0 + side / 2;
    EXPECT_NEAR(cy, 0.453125, 1e-12);
    const double expected = 15.0 - (cy - 0.33) * 2.0 / (0.5 - 0.33);
    // The eye sits over the node, so the nearest point is straight below.
    EXPECT_NEAR(c->levelOfDetail, expected, 1e-3);

}

TEST_F(WalkTest, HiddenTerrainRequestsNoTerrainPackets)
{
    World w;
    TreeNode* r = column(w, 0.3, 0.1, 6);
    std::function<void(TreeNode*)> mark = [&](TreeNode* n) {
        n->record.flags |= 0x80;
        n->record.terrainVersion = 3;
        for (TreeNode* c : n->children)
            if (c)
                mark(c);
    };
    mark(r);
    load(*r);
    lookDown(view, 0.3, 0.1, 1.0 / 512, 0.2, 0.0, 0.4, 0.2);
    for (bool shown : {false, true}) {
        setTerrainEnabled(shown);
        ku::System::setNextFrame(); // the frame the walks and the cache stamp nodes with
        loader.requests.clear();
        tree->selectLevelOfDetail();
        int terrain = 0;
        for (const auto& q : loader.requests)
            terrain += q.node->id.typeId() == kuTERRAIN_TYPE;
        if (shown)
            EXPECT_GT(terrain, 0);
        else
            EXPECT_EQ(terrain, 0);
    }
}

TEST_F(WalkTest, TheDatabaseManagersSeamsReachTheWalksAndTheDrawList)
{
    kuInstallTerrainSides();
    World w;
    ASSERT_NE(serve(pathId(kuQUADTREE_TYPE, 1, ""), quadtreePacket(*column(w, 0.3, 0.1, 6))), nullptr);
    kuCacheNode* root = kuCache::getSingleton()->acquireNode(pathId(kuQUADTREE_TYPE, 1, ""));
    ASSERT_TRUE(globeSide().createQuadTree(root));
    ASSERT_NE(kuTerrainQuadTree(), nullptr);
    EXPECT_EQ(kuTerrainQuadTree()->rootNode(), root);
    kuTerrainQuadTree()->setViewRecord(&view);
    lookDown(view, 0.3, 0.1, 1.0 / 256, 0.2, 0.0, 0.4, 0.2);
    EXPECT_EQ(globeSide().updateLevelOfDetail(), 0);
    EXPECT_GT(kuTerrainQuadTree()->getRoot()->levelOfDetail, 5.0f);
    EXPECT_EQ(globeSide().tessellateTerrain(), 0);
    // Without the render context's draw list there is nothing to draw.
    double seconds = -1;
    EXPECT_EQ(globeSide().drawTerrain(&seconds), kuE_NOT_AVAILABLE);
    EXPECT_EQ(seconds, 0.0);
    globeSide().destroyQuadTree();
    EXPECT_EQ(kuTerrainQuadTree(), nullptr);
}
