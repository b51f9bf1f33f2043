// Picking a site: its label, submitted and accepted this frame, is hit at its
// screen box and nowhere else, and not in a frame in which it was not shown;
// the drawable tree finds it at its place; its style decides whether an
// overlapped label moves or hides.
#include "vectors/kuDrawable.h"
#include "vectors/kuDrawableTree.h"

#include "Cache/Database/kuVectorStyleTable.h"
#include "bedrock/System.h"
#include "core/kuOptions.h"
#include "core/nav/kuViewState.h"
#include "render/text/kuGlyphManager.h"
#include "render/text/kuLabelManager.h"

#include "landbook/Features.h"
#include "landbook/Vocabulary.h"

#include "TextTestSupport.h"

#include <gtest/gtest.h>

using namespace ku::ZARN;
namespace lb = ku::landbook;

namespace {

struct SitePickTest : ::testing::Test {
    qxDxVisualContext* context = nullptr;
    kuViewState* view = nullptr;

    void SetUp() override
    {
        lb::gInitialize(6378137.0);
        context = makeTextContext(256, 128);
        ASSERT_NE(context, nullptr);
        ASSERT_NE(kuGlyphManager::create(context, 1024, 1024, 0, 1, 0), nullptr);
        ASSERT_NE(kuLabelManager::create(context), nullptr);
        view = kuViewState::createSingleton();
        for (int r = 0; r < 4; ++r) {
            kuViewRecord& rec = view->getRecord(r);
            rec.setViewport(256, 128, 60);
            rec.visibleBox.min.set(-0.5, -0.25, 0);
            rec.visibleBox.max.set(0.5, 0.25, 0);
            rec.eyeSpherical.set(0, 0, 0.5); // site labels at their largest scale
        }
        ku::System::setGlobalDT(1.0 / 60);
        context->setViewport(0, 0, 256, 128, 0, 1);
        sSingleThreadDraw.setValue(0);
    }
    void TearDown() override
    {
        kuLabelManager::destroy();
        kuGlyphManager::destroy();
        kuViewState::destroySingleton();
        sSingleThreadDraw.setValue(1);
        if (context) {
            context->clearBindings();
            context->unref();
        }
    }
    // One frame: the tree culled into buckets (its sites submit their
    // labels) or not at all, then the labels culled.
    void frame(kuDrawableTree& tree, bool cull)
    {
        ku::System::setNextFrame();
        kuGlyphManager::getInstance()->beginFrame();
        // Ten times closer than the globe's own units: texts of readable size.
        qxMatrix44f closer, id;
        closer.makeIdentity();
        closer.m[0] = closer.m[5] = closer.m[10] = 10;
        id.makeIdentity();
        kuLabelManager::getInstance()->beginFrame(closer, id, kuVec3d(), 1, 1, false);
        kuBoundingBoxd everything;
        everything.min.set(-1, -0.5, 0);
        everything.max.set(1, 0.5, 0);
        if (cull)
            tree.cull(everything);
        kuLabelManager::getInstance()->cull();
    }
};

} // namespace

TEST_F(SitePickTest, ASiteIsHitAtItsLabelOnlyInAFrameThatShowedIt)
{
    const lb::Vocabulary* v = lb::vocabulary();
    lb::RefPtr<lb::Placemark> pm(static_cast<lb::Placemark*>(v->placemark->createInstance(nullptr, lb::KmlId()).get()));
    pm->setVisibility(true);
    pm->setName(u"Paris");
    // Near longitude 0 and the equator the Cartesian x and y are near 0:
    // with these matrices the label stands near the middle of the screen.
    lb::RefPtr<lb::Point> point = lb::Point::create(0.001, 0.005, 0, pm.get());
    kuDrawableTree tree;
    auto* site = new Site(pm.get(), point.get(), kuVec3d(), -1, nullptr);
    tree.insert(site, 8);
    EXPECT_EQ(site->label(), nullptr); // made at its first draw, on the frame's thread

    bool shown = false;
    for (int i = 0; i < 30 && !shown; ++i) {
        frame(tree, true);
        shown = site->label() && site->label()->textShown && site->acceptedFrame() == ku::System::getCurrentFrame();
    }
    ASSERT_TRUE(shown);
    const kuBoundingBoxf& b = site->label()->textBox;
    const kuPickPoint inside{(b.min.x + b.max.x) / 2, (b.min.y + b.max.y) / 2};
    const kuPickPoint outside{b.max.x + 0.05f, b.max.y + 0.05f};
    EXPECT_TRUE(site->hitTest(inside));
    EXPECT_FALSE(site->hitTest(outside));
    float lo[2] = {0, 0}, hi[2] = {0, 0};
    site->getLabelBounds(lo, hi);
    EXPECT_EQ(lo[0], b.min.x);
    EXPECT_EQ(hi[1], b.max.y);

    // The tree finds it under the point, by the quadrant of its place.
    std::vector<kuDrawable*> hits;
    EXPECT_TRUE(tree.pick(inside, 0.001, 0.005, hits));
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0]->feature(), pm.get());
    EXPECT_FALSE(tree.pick(outside, 0.001, 0.005, hits));

    // A frame that did not show it: no hit.
    frame(tree, false);
    EXPECT_FALSE(site->hitTest(inside));
    EXPECT_FALSE(tree.pick(inside, 0.001, 0.005, hits));
}

// Two sites whose names cover each other: with a style of automatic
// placement one label moves to a free place and both are shown; with the
// default placement one gives way and hides.
TEST_F(SitePickTest, AnAutoPlacedStyleMovesAnOverlappedLabelWhereTheDefaultHidesIt)
{
    struct Case {
        int placement;
        bool bothShown;
    };
    const Case cases[] = {{lb::VectorStyle::sAuto, true}, {lb::VectorStyle::sDefault, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.placement);
        auto style = lb::VectorStyle::create(kuVectorStyleTable::styleBase(), u"crowd");
        ASSERT_TRUE(style);
        style->info.labelPlacement = c.placement;
        const lb::Vocabulary* v = lb::vocabulary();
        kuDrawableTree tree;
        std::vector<lb::RefPtr<lb::Placemark>> marks;
        std::vector<lb::RefPtr<lb::Point>> points;
        Site* sites[2];
        for (int i = 0; i < 2; ++i) {
            marks.emplace_back(static_cast<lb::Placemark*>(v->placemark->createInstance(nullptr, lb::KmlId()).get()));
            marks.back()->setVisibility(true);
            marks.back()->setName(u"Lyon");
            marks.back()->setStyleUrl(u"#crowd");
            points.push_back(lb::Point::create(0.001, 0.005, 0, marks.back().get()));
            sites[i] = new Site(marks.back().get(), points.back().get(), kuVec3d(), -1, nullptr);
            tree.insert(sites[i], 8);
        }
        for (int i = 0; i < 60; ++i)
            frame(tree, true);
        int shown = 0, moved = 0;
        for (Site* s : sites) {
            ASSERT_NE(s->label(), nullptr);
            shown += s->label()->fade > 0;
            moved += (s->label()->style & 0x1F) != 6;
        }
        EXPECT_EQ(shown, c.bothShown ? 2 : 1);
        EXPECT_EQ(moved, c.bothShown ? 1 : 0) << "one label left the default place above and right";
    }
}
