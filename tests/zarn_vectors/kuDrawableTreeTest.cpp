// The drawable tree: the quadrant masks at the centre lines, how deep an
// insert goes, the cull across the date line, and picks and selections that
// see only what this frame's cull reached.
#include "vectors/kuDrawableTree.h"

#include "bedrock/System.h"
#include "core/kuOptions.h"
#include "core/nav/kuViewState.h"
#include "core/select/kuBoundingHitInfo.h"

#include "landbook/Features.h"
#include "landbook/Vocabulary.h"

#include <gtest/gtest.h>

using namespace ku::ZARN;
namespace lb = ku::landbook;

namespace {

// The temporary reference returned by createInstance lives until the end of the statement, so p
// takes its own reference before that one goes.
lb::RefPtr<lb::Placemark> placemark()
{
    const lb::Vocabulary* v = lb::vocabulary();
    lb::RefPtr<lb::Placemark> p(static_cast<lb::Placemark*>(v->placemark->createInstance(nullptr, lb::KmlId()).get()));
    p->setVisibility(true);
    return p;
}

// A boundary over the box (x0, y0)-(x1, y1), its feature held by the caller.
kuDrawable* boxLine(lb::RefPtr<lb::Placemark>& p, double x0, double y0, double x1, double y1)
{
    // The caller's RefPtr has to outlive the culls of a test, since a cull drops a drawable whose
    // feature nobody else holds.
    p = placemark();
    lb::RefPtr<lb::SchemaObject> o = lb::vocabulary()->lineString->createInstance(nullptr, lb::KmlId());
    auto* g = static_cast<lb::Geometry*>(o.get());
    // Tree units are degrees divided by 180 on both axes: x = 0.95 becomes longitude 171, and the
    // poles lie at y = -0.5 and 0.5.
    g->setCoordinates({{x0 * 180, y0 * 180, 0}, {x1 * 180, y1 * 180, 0}});
    p->setGeometry(g);
    return new Boundary(p.get(), g, kuVec3d(), -1, nullptr);
}

// Each test gets a fresh view state. The two options are process-wide, so TearDown sets them to 1
// for whatever runs next in the same process.
struct TreeTest : ::testing::Test {
    static void SetUpTestSuite() { lb::gInitialize(6378137.0); }
    void SetUp() override
    {
        kuViewState::createSingleton();
        sSingleThreadDraw.setValue(0);
        sCullBoundaries.setValue(0);
    }
    void TearDown() override
    {
        kuViewState::destroySingleton();
        sSingleThreadDraw.setValue(1);
        sCullBoundaries.setValue(1);
    }
};

} // namespace

TEST(QuadrantMask, BoxesAgainstTheCentreLines)
{
    // The order here is both x limits, then both y limits, unlike the corner pairs that boxLine
    // takes.
    struct Case {
        const char* what;
        double xmin, xmax, ymin, ymax;
        int mask;
    };
    // Each quadrant has one bit: south-west 1, south-east 2, north-east 4, north-west 8. A
    // straddling box gets the sum, such as 4 + 8 = 12 across x in the north. The centre line
    // itself is not symmetric: a box ending on it belongs to one side, a box starting on it
    // straddles, unless it reaches no more than about 1e-9 across. An inverted box touches no
    // quadrant and gives 0.
    const Case cases[] = {
        {"south-west", -0.5, -0.1, -0.5, -0.1, 1},
        {"south-east", 0.1, 0.5, -0.5, -0.1, 2},
        {"north-east", 0.1, 0.5, 0.1, 0.5, 4},
        {"north-west", -0.5, -0.1, 0.1, 0.5, 8},
        {"straddling both", -0.1, 0.1, -0.1, 0.1, 15},
        {"straddling x in the south", -0.1, 0.1, -0.5, -0.1, 3},
        {"east edge on cx counts west", -0.5, 0.0, 0.1, 0.5, 8},
        {"west edge on cx straddles", 0.0, 0.5, 0.1, 0.5, 12},
        {"north edge 1e-9 above cy is still south", 0.1, 0.5, -0.5, 1e-9, 2},
        {"south edge just under 1e-9 below cy is still north", 0.1, 0.5, -0.9e-9, 0.5, 4},
        {"south edge 2e-9 below cy straddles", 0.1, 0.5, -2e-9, 0.5, 6},
        {"minimum above maximum", 0.5, -0.5, 0.5, -0.5, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kuQuadrantMask(0, 0, c.xmin, c.xmax, c.ymin, c.ymax), c.mask) << c.what;
}

TEST_F(TreeTest, InsertGoesAsDeepAsTheBoxFitsOneQuadrant)
{
    struct Case {
        const char* what;
        double x0, y0, x1, y1;
        int maxDepth, depth;
    };
    // A box goes down while it touches a single quadrant and maxDepth allows. The last one enters
    // the north-east quadrant, whose centre is (0.5, 0.5); its west edge lies on that centre line
    // and so straddles, which leaves it at depth 1. The small box would still fit below depth 8,
    // where a cell is 2 / 256 wide, so there the limit stops it.
    const Case cases[] = {
        {"straddles x = 0", -0.1, 0.2, 0.1, 0.3, 8, 0},
        {"straddles y = 0", 0.2, -0.1, 0.3, 0.1, 8, 0},
        {"small, inside one quadrant at every level", 0.3001, 0.3001, 0.3002, 0.3002, 8, 8},
        {"with maxDepth 0", 0.3001, 0.3001, 0.3002, 0.3002, 0, 0},
        {"on the line x = 0.5 at depth 2", 0.5, 0.6, 0.7, 0.7, 8, 1},
    };
    kuDrawableTree tree;
    for (const Case& c : cases) {
        lb::RefPtr<lb::Placemark> p;
        kuDrawable* d = boxLine(p, c.x0, c.y0, c.x1, c.y1);
        EXPECT_EQ(tree.insert(d, c.maxDepth), c.depth) << c.what;
        EXPECT_EQ(d->level(), c.depth) << c.what;
        EXPECT_EQ(d->terrainFit, 255) << c.what;
    }
    // Each placemark's RefPtr ended with its pass of the loop, yet all five count: unheld features
    // go at a cull, not at an insert.
    EXPECT_EQ(tree.size(), 5u);
}

// Passing the drawable's own level as maxDepth is what caps the second insert.
TEST_F(TreeTest, AReinsertedDrawableNeverGoesDeeperThanBefore)
{
    kuDrawableTree tree;
    lb::RefPtr<lb::Placemark> p;
    kuDrawable* d = boxLine(p, -0.1, 0.2, 0.1, 0.3);
    ASSERT_EQ(tree.insert(d, 8), 0);
    // Moved into one small quadrant: still at its old level 0.
    EXPECT_EQ(tree.insert(d, d->level()), 0);
    // The second insert must unlink the drawable first. It is the only entry in the root's list,
    // and linking it twice would leave a next pointer.
    EXPECT_EQ(tree.root()->head, d);
    EXPECT_EQ(d->next, nullptr);
}

TEST_F(TreeTest, AViewAcrossTheDateLineIsCulledTwice)
{
    kuDrawableTree tree;
    lb::RefPtr<lb::Placemark> east, west, middle;
    tree.insert(boxLine(east, 0.95, 0.1, 0.96, 0.11), 8);
    tree.insert(boxLine(west, -0.95, 0.1, -0.94, 0.11), 8);
    tree.insert(boxLine(middle, 0.2, 0.1, 0.21, 0.11), 8);
    kuBoundingBoxd view;
    view.min.set(0.9, 0.0, 0);
    // The view runs 0.2 past the date line at x = 1. Shifted by 2, the west box spans 1.05 to 1.06
    // and falls inside; the middle box is in neither pass.
    view.max.set(1.2, 0.2, 0);
    tree.cull(view);
    // One bucket for the east box, one for the west one shifted by 2.
    ASSERT_EQ(tree.buckets().size(), 2u);
    EXPECT_EQ(tree.buckets()[0].entries.size(), 1u);
    EXPECT_EQ(tree.buckets()[1].entries.size(), 1u);

    view.min.set(0.1, 0.0, 0);
    view.max.set(0.3, 0.2, 0);
    // A view within the globe needs one pass, and the buckets of the previous cull are replaced,
    // not added to.
    tree.cull(view);
    ASSERT_EQ(tree.buckets().size(), 1u);
}

TEST_F(TreeTest, AFeatureOnlyItsDrawableHoldsIsDroppedAtTheCull)
{
    kuDrawableTree tree;
    lb::RefPtr<lb::Placemark> kept, dropped;
    tree.insert(boxLine(kept, 0.2, 0.1, 0.21, 0.11), 8);
    tree.insert(boxLine(dropped, 0.3, 0.1, 0.31, 0.11), 8);
    lb::Placemark* gone = dropped.get();
    // This extra reference makes the feature count as held during the first cull and keeps the raw
    // pointer valid for reading its count.
    gone->ref();
    dropped = nullptr; // the drawable's reference is the last but ours
    kuBoundingBoxd view;
    view.min.set(-1, -0.5, 0);
    view.max.set(1, 0.5, 0);
    tree.cull(view);
    EXPECT_EQ(gone->refCount(), 2); // still held by its drawable
    // From here the drawable's reference is the only one, so gone must not be used after the next
    // cull.
    gone->unref();
    tree.cull(view);
    EXPECT_EQ(tree.size(), 1u);
    ASSERT_EQ(tree.buckets().size(), 1u);
}

TEST_F(TreeTest, SelectionsSeeOnlyWhatTheCullReachedThisFrame)
{
    kuDrawableTree tree;
    lb::RefPtr<lb::Placemark> a, b;
    tree.insert(boxLine(a, 0.2, 0.1, 0.21, 0.11), 8);
    tree.insert(boxLine(b, -0.6, -0.3, -0.59, -0.29), 8);
    kuBoundingBoxd region;
    region.min.set(0.0, 0.0, -1);
    region.max.set(0.5, 0.5, 1);
    kuLatLonBoundingHitInfo hits(&region);
    // The box of a lies inside the region, so only the absent cull can make this false.
    EXPECT_FALSE(tree.selectInRegion(hits)); // not culled yet

    kuBoundingBoxd view;
    view.min.set(-1, -0.5, 0);
    view.max.set(1, 0.5, 0);
    tree.cull(view);
    EXPECT_TRUE(tree.selectInRegion(hits));
    ASSERT_EQ(hits.hits.size(), 1u);
    EXPECT_EQ(static_cast<kuDrawable*>(hits.hits[0])->feature(), a.get());

    // A later frame without a cull sees nothing.
    ku::System::setNextFrame();
    // A fresh hit list is needed, as the first one already contains a.
    kuLatLonBoundingHitInfo later(&region);
    EXPECT_FALSE(tree.selectInRegion(later));
    std::vector<kuDrawable*> picked;
    // The point is the middle of a's box, so the pick fails because of the frame, not the
    // position.
    EXPECT_FALSE(tree.pick(kuPickPoint{0, 0}, 0.205, 0.105, picked));
}
