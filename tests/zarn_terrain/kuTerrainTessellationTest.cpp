// Tessellation of a synthetic quadtree into the terrain draw list: the grid
// patches of neighbours at different levels meet without cracks, the fan
// table gives the fans its rows name, and a neighbour out of view is matched
// as drawing nothing, whatever an earlier view left in it.
#include "terrain/kuQuadTreeWalk.h"
#include "terrain/kuTerrainDrawList.h"

#include "TerrainFixture.h"

#include "qxRecordingVisualContext.h"

#include "bedrock/System.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>

using namespace ku::ZARN;
using namespace terrain_test;

namespace {

TreeNode* column(std::deque<TreeNode>& w, double x, double y, int depth, double x0 = -1, double y0 = -1,
                 double side = 2, int level = 0)
{
    w.emplace_back();
    TreeNode* n = &w.back();
    if (level == depth)
        return n;
    const double h = side / 2;
    const int col = x >= x0 + h, row = y >= y0 + h;
    for (int q = 0; q < 4; ++q) {
        const int qc = (q == 1 || q == 2), qr = (q >= 2);
        if (qc == col && qr == row)
            n->children[q] = column(w, x, y, depth, x0 + qc * h, y0 + qr * h, h, level + 1);
        else {
            w.emplace_back();
            n->children[q] = &w.back();
        }
    }
    return n;
}

// Every node near (x, y) down to `depth` (a node has children while it lies
// within two of its sides of the point): the walk alone decides the levels.
TreeNode* around(std::deque<TreeNode>& w, double x, double y, int depth, double x0 = -1, double y0 = -1,
                 double side = 2, int level = 0)
{
    w.emplace_back();
    TreeNode* n = &w.back();
    const double dx = std::max({x0 - x, 0.0, x - (x0 + side)}), dy = std::max({y0 - y, 0.0, y - (y0 + side)});
    if (level < depth && (level < 5 || std::max(dx, dy) < 2 * side)) {
        const double h = side / 2;
        n->children[0] = around(w, x, y, depth, x0, y0, h, level + 1);
        n->children[1] = around(w, x, y, depth, x0 + h, y0, h, level + 1);
        n->children[2] = around(w, x, y, depth, x0 + h, y0 + h, h, level + 1);
        n->children[3] = around(w, x, y, depth, x0, y0 + h, h, level + 1);
    }
    return n;
}

struct TessellationTest : ::testing::Test {
    RecordingLoader loader;
    kuViewRecord view;
    std::unique_ptr<kuCachedQuadTree> tree;
    qxRecordingVisualContext* vc = nullptr;
    std::unique_ptr<kuTerrainDrawList> list;

    void SetUp() override
    {
        kuCache::createSingleton()->setLoader(&loader);
        ku::System::setNextFrame(); // the frame the walks and the cache stamp nodes with
        setTerrainEnabled(false);
        vc = qxRecordingVisualContext::instantiateFromPool(nullptr);
        ASSERT_NE(vc, nullptr);
        vc->setRecording(false);
        list = std::make_unique<kuTerrainDrawList>(vc);
        ASSERT_TRUE(list->allocateBuffers());
    }
    void TearDown() override
    {
        list.reset();
        tree.reset();
        if (vc)
            vc->unref();
        kuCache::getSingleton()->setLoader(nullptr);
        kuCache::destroySingleton();
        setTerrainEnabled(false);
    }
    // A new tree over the cache's nodes, as the database manager makes it.
    void startTree()
    {
        tree = std::make_unique<kuCachedQuadTree>("3D-Root");
        tree->setViewRecord(&view);
        tree->setDrawList(list.get());
        tree->initTessellationRoots();
    }
    void frame()
    {
        ku::System::setNextFrame(); // the frame the walks and the cache stamp nodes with
        const double centre[2] = {view.focusLongitude, view.focusLatitude};
        list->beginFrame(centre);
        EXPECT_EQ(tree->selectLevelOfDetail(), 0);
        tree->tessellateTerrain();
    }
};

} // namespace

TEST(TerrainFans, PatternBytesSelectTheirFans)
{
    struct Case {
        int pattern;
        std::vector<int> fan;
    } cases[] = {
        {0x0F, {0, 1, 3, 5, 7, 1}},
        {0xFF, {0, 1, 2, 3, 4, 5, 6, 7, 8, 1}},
        {0x01, {0, 8, 1, 2}},
        {0x00, {0}},
        {0x1F, {0, 1, 2, 3, 5, 7, 1}},       // all four, south middle used
        {0x05, {0, 4, 5, 6, 0, 8, 1, 2}},    // two opposite quadrants
    };
    for (const Case& c : cases) {
        const int row = kuTerrainDrawList::kPatternRow[c.pattern];
        std::vector<int> fan(kuTerrainDrawList::kFans[row], kuTerrainDrawList::kFans[row] + kuTerrainDrawList::kFanLength[row]);
        EXPECT_EQ(fan, c.fan) << std::hex << c.pattern;
    }
    // Every fan starts at the centre and names only grid vertices.
    for (int r = 0; r < kuTerrainDrawList::kFanRows; ++r) {
        EXPECT_EQ(kuTerrainDrawList::kFans[r][0], 0);
        for (int k = 0; k < kuTerrainDrawList::kFanLength[r]; ++k)
            EXPECT_LT(kuTerrainDrawList::kFans[r][k], 9);
    }
}

TEST_F(TessellationTest, NeighboursOfDifferentLevelsShareTheirEdgeVertices)
{
    std::deque<TreeNode> w;
    ASSERT_NE(serve(pathId(kuQUADTREE_TYPE, 1, ""), quadtreePacket(*around(w, 0.3, 0.1, 10))), nullptr);
    tree = std::make_unique<kuCachedQuadTree>("3D-Root");
    tree->setViewRecord(&view);
    tree->setDrawList(list.get());
    lookDown(view, 0.3, 0.1, 1.0 / 300, -0.2, -0.4, 0.8, 0.6);
    tree->initTessellationRoots();
    frame();

    ASSERT_GT(list->entryCount(), 8);
    EXPECT_EQ(list->patchCount(), 0);
    // Hidden terrain draws no meshes.
    EXPECT_EQ((tree->getRoot()->flags >> 16) & 0xF, 0u);

    // Vertices by texture coordinate (exact binary fractions of the grid).
    struct Seen {
        float p[3];
    };
    std::map<std::pair<long long, long long>, Seen> at;
    auto key = [](double u, double v) {
        return std::make_pair((long long)std::llround(u * (1LL << 40)), (long long)std::llround(v * (1LL << 40)));
    };
    struct Segment {
        std::pair<long long, long long> a, b;
        int entry;
    };
    std::vector<Segment> outline;
    int shared = 0;
    for (int e = 0; e < list->entryCount(); ++e) {
        const auto& entry = list->entry(e);
        const int n = entry.indexCount;
        std::vector<std::pair<long long, long long>> keys;
        std::vector<int> local;
        for (int k = 0; k < n; ++k) {
            const int vi = list->entryIndex(e, k) - 9 * e;
            ASSERT_GE(vi, 0);
            ASSERT_LT(vi, 9);
            float p[3], t[2];
            list->entryVertex(e, vi, p, t);
            const auto kk = key(entry.u + t[0], entry.v + t[1]);
            keys.push_back(kk);
            local.push_back(vi);
            auto it = at.find(kk);
            if (it == at.end())
                at[kk] = {{p[0], p[1], p[2]}};
            else {
                ++shared;
                for (int c = 0; c < 3; ++c)
                    EXPECT_NEAR(it->second.p[c], p[c], 1e-6) << "entry " << e << " vertex " << vi;
            }
        }
        for (int k = 1; k + 1 < n; ++k)
            if (local[k] != 0 && local[k + 1] != 0)
                outline.push_back({keys[k], keys[k + 1], e});
    }
    EXPECT_GT(shared, 0);
    // A vertex of one patch inside another patch's outline edge (a T-junction)
    // must lie on that edge, or a crack opens between them.
    int tJunctions = 0;
    double worst = 0;
    for (const Segment& s : outline)
        for (const auto& [k, v] : at) {
            const bool sameU = s.a.first == s.b.first && k.first == s.a.first &&
                               std::min(s.a.second, s.b.second) < k.second && k.second < std::max(s.a.second, s.b.second);
            const bool sameV = s.a.second == s.b.second && k.second == s.a.second &&
                               std::min(s.a.first, s.b.first) < k.first && k.first < std::max(s.a.first, s.b.first);
            if (!sameU && !sameV)
                continue;
            const float* a = at[s.a].p;
            const float* b = at[s.b].p;
            double ab[3], av[3], len2 = 0, t = 0;
            for (int c = 0; c < 3; ++c) {
                ab[c] = double(b[c]) - a[c];
                av[c] = double(v.p[c]) - a[c];
                len2 += ab[c] * ab[c];
                t += ab[c] * av[c];
            }
            if (len2 < 1e-12)
                continue; // an edge along a pole
            t /= len2;
            double d2 = 0;
            for (int c = 0; c < 3; ++c)
                d2 += (av[c] - t * ab[c]) * (av[c] - t * ab[c]);
            worst = std::max(worst, std::sqrt(d2 / len2));
            if (std::sqrt(d2 / len2) > 1e-4)
                ++tJunctions;
        }
    EXPECT_EQ(tJunctions, 0) << "worst offset " << worst;
    std::set<int> levels;
    for (int e = 0; e < list->entryCount(); ++e)
        levels.insert(list->entry(e).level);
    EXPECT_GE(levels.size(), 4u);
}

namespace {

// The path of the node of `level` holding (x, y), and its rectangle.
std::string pathOf(double x, double y, int level, double* x0, double* y0, double* side)
{
    std::string path;
    *x0 = -1;
    *y0 = -1;
    *side = 2;
    for (int l = 0; l < level; ++l) {
        const double h = *side / 2;
        const int col = x >= *x0 + h, row = y >= *y0 + h;
        path += char('0' + (row ? (col ? 2 : 3) : (col ? 1 : 0)));
        *x0 += col * h;
        *y0 += row * h;
        *side = h;
    }
    return path;
}

double bumps(int i, int j) { return 1e-6 * ((i * 7 + j * 3) % 5); }

} // namespace

TEST_F(TessellationTest, MeshEdgesCloseOnlyAgainstEqualDrawnEdges)
{
    // The level-6 node P over (0.3, 0.1) draws its four quadrants with meshes:
    // three 9 x 9 grids and a 5 x 5 one in the north-east.
    setTerrainEnabled(true);
    std::deque<TreeNode> w;
    TreeNode* root = column(w, 0.3, 0.1, 7);
    double x0, y0, side;
    const std::string p = pathOf(0.3, 0.1, 6, &x0, &y0, &side);
    TreeNode* node = root;
    for (char c : p)
        node = node->children[c - '0'];
    node->record.flags |= 0x80;
    node->record.terrainVersion = 5;
    ASSERT_NE(serve(pathId(kuQUADTREE_TYPE, 1, ""), quadtreePacket(*root)), nullptr);
    const double h = side / 2;
    std::vector<packets::Bytes> meshes = {gridMesh(x0, y0, h, 9, 7, bumps), gridMesh(x0 + h, y0, h, 9, 7, bumps),
                                          gridMesh(x0 + h, y0 + h, h, 5, 7, bumps),
                                          gridMesh(x0, y0 + h, h, 9, 7, bumps)};
    ASSERT_NE(serve(pathId(kuTERRAIN_TYPE, 5, p), packets::wrap(packets::terrainBody(meshes))), nullptr);

    tree = std::make_unique<kuCachedQuadTree>("3D-Root");
    tree->setViewRecord(&view);
    tree->setDrawList(list.get());
    // Target level 7 over P: P refines, its children are drawn as P's quadrants.
    lookDown(view, x0 + h, y0 + h, 1.0 / 5.5, x0, y0, x0 + side, y0 + side);
    tree->initTessellationRoots();
    frame();

    ASSERT_EQ(list->patchCount(), 4);
    // Bits: 1 south, 2 east, 4 north, 8 west; the neighbours of P have no
    // meshes, so P's outer edges stay open.
    const int expected[4] = {0x1 | 0x8, 0x1 | 0x2 | 0x4, 0xF, 0x2 | 0x4 | 0x8};
    for (int q = 0; q < 4; ++q) {
        EXPECT_EQ(list->patch(q).openEdges, expected[q]) << "quadrant " << q;
        EXPECT_EQ(list->patch(q).level, 6);
    }
    // The quadrants drawn with meshes are recorded, with the change bit.
    kuQuadTreeNode* pn = tree->getRoot();
    for (char c : p)
        pn = pn->children[c - '0'];
    EXPECT_EQ((pn->flags >> 16) & 0xF, 0xFu);
    EXPECT_TRUE(pn->flags & 0x100000u);
    EXPECT_NEAR(list->maxAltitude(), 4e-6, 1e-9);
}

TEST_F(TessellationTest, EdgesTowardsANeighbourOutOfViewStayOpenWhateverTheViewBefore)
{
    // The level-6 node P over (0.28, 0.1) and its east sibling Q draw their
    // quadrants with 9 x 9 meshes. Seen together, the edges they share are
    // closed; with Q out of view P's edges towards it are open, as a view
    // that never showed Q draws them.
    setTerrainEnabled(true);
    std::deque<TreeNode> w;
    TreeNode* root = column(w, 0.28, 0.1, 7);
    double x0, y0, side;
    const std::string p = pathOf(0.28, 0.1, 6, &x0, &y0, &side);
    ASSERT_EQ(p.back(), '3');
    const std::string q = p.substr(0, p.size() - 1) + '2';
    const double h = side / 2;
    for (const auto& [path, nx0] : {std::make_pair(p, x0), std::make_pair(q, x0 + side)}) {
        TreeNode* node = root;
        for (char c : path)
            node = node->children[c - '0'];
        ASSERT_NE(node, nullptr);
        node->record.flags |= 0x80;
        node->record.terrainVersion = 5;
    }
    ASSERT_NE(serve(pathId(kuQUADTREE_TYPE, 1, ""), quadtreePacket(*root)), nullptr);
    for (const auto& [path, nx0] : {std::make_pair(p, x0), std::make_pair(q, x0 + side)}) {
        std::vector<packets::Bytes> meshes = {gridMesh(nx0, y0, h, 9, 7, bumps), gridMesh(nx0 + h, y0, h, 9, 7, bumps),
                                              gridMesh(nx0 + h, y0 + h, h, 9, 7, bumps),
                                              gridMesh(nx0, y0 + h, h, 9, 7, bumps)};
        ASSERT_NE(serve(pathId(kuTERRAIN_TYPE, 5, path), packets::wrap(packets::terrainBody(meshes))), nullptr);
    }
    // P's patches (P is child 3, Q child 2), by quadrant; the patches of Q.
    auto patchesOf = [&](int child) {
        std::vector<int> open;
        for (int i = 0; i < list->patchCount(); ++i)
            if (list->patch(i).child == child && list->patch(i).level == 6)
                open.push_back(list->patch(i).openEdges);
        return open;
    };
    const auto both = [&] { lookDown(view, x0 + side, y0 + h, 1.0 / 5.5, x0, y0, x0 + 2 * side, y0 + side); };
    const auto onlyP = [&] { lookDown(view, x0 + h, y0 + h, 1.0 / 5.5, x0, y0, x0 + 1.5 * h, y0 + side); };

    // A view that never showed Q: P's east quadrants keep their east edges open.
    startTree();
    onlyP();
    frame();
    const std::vector<int> fresh = patchesOf(3);
    ASSERT_EQ(fresh.size(), 4u);
    EXPECT_EQ(patchesOf(2).size(), 0u);
    EXPECT_TRUE(fresh[1] & 0x2);
    EXPECT_TRUE(fresh[2] & 0x2);

    // Both seen: the shared edges close (bit 2 east, bit 8 west).
    startTree();
    both();
    frame();
    const std::vector<int> together = patchesOf(3), ofQ = patchesOf(2);
    ASSERT_EQ(together.size(), 4u);
    ASSERT_EQ(ofQ.size(), 4u);
    EXPECT_FALSE(together[1] & 0x2);
    EXPECT_FALSE(together[2] & 0x2);
    EXPECT_FALSE(ofQ[0] & 0x8);
    EXPECT_FALSE(ofQ[3] & 0x8);

    // Then Q goes out of view: P is drawn as the view that never showed Q drew it.
    onlyP();
    frame();
    EXPECT_EQ(patchesOf(2).size(), 0u);
    EXPECT_EQ(patchesOf(3), fresh);
}

TEST_F(TessellationTest, GridPatchesBesideANeighbourOutOfViewDoNotFollowTheViewBefore)
{
    // Terrain hidden, every node near (0.28, 0.1) down to level 10. Once the
    // level-6 node P's east neighbour Q is out of view, P's patches along it
    // are those of a view that never showed Q (Q's refinement is not theirs
    // to match).
    std::deque<TreeNode> w;
    ASSERT_NE(serve(pathId(kuQUADTREE_TYPE, 1, ""), quadtreePacket(*around(w, 0.28, 0.1, 10))), nullptr);
    double x0, y0, side;
    pathOf(0.28, 0.1, 6, &x0, &y0, &side);
    const double h = side / 2;
    auto entries = [&] {
        std::vector<std::string> out;
        char line[160];
        for (int e = 0; e < list->entryCount(); ++e) {
            const auto& en = list->entry(e);
            std::snprintf(line, sizeof line, "level %d child %d box %.9f %.9f fan %d", en.level, en.child, en.box.min.x,
                          en.box.min.y, en.indexCount);
            out.push_back(line);
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    // Close over Q by the shared edge Q refines deeper than P does from
    // further off; the second view reaches just short of Q.
    const auto both = [&] { lookDown(view, x0 + side + 0.001, 0.1, 1.0 / 300, x0, y0, x0 + 2 * side, y0 + side); };
    const auto onlyP = [&] { lookDown(view, x0 + 0.01, 0.1, 1.0 / 50, x0, y0, x0 + side - 1e-5, y0 + side); };

    startTree();
    onlyP();
    frame();
    const std::vector<std::string> fresh = entries();
    ASSERT_GT(fresh.size(), 8u);

    startTree();
    both();
    frame();
    onlyP();
    frame();
    EXPECT_EQ(entries(), fresh);
}
