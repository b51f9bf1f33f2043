// Channels, vector styles and the creation observers.
#include "landbook/Layers.h"
#include "landbook/Vocabulary.h"

#include <gtest/gtest.h>

using namespace ku::landbook;

namespace {

// Constructing one is enough to start listening and destroying it stops that, as the tests make no
// register or unregister call. The pointers are kept for comparison only and hold no reference.
struct Recorder : SchemaObject::CreationObserver {
    std::vector<std::pair<SchemaObject*, int>> seen;
    void onCreate(SchemaObject* o, int type) override { seen.emplace_back(o, type); }
};

} // namespace

TEST(Layers, AChannelKeepsItsLayerIndexIconAndVisibility)
{
    // Each test makes this call itself, so it can run alone or after the others.
    gInitialize(6378137.0);
    RefPtr<Channel> c = Channel::create(4);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->getAccess(), 4);
    EXPECT_TRUE(c->isVisible());
    c->setLayerIndex(17);
    // The temporary reference ends with this statement, so the icon read back below exists only
    // because the channel keeps its own.
    c->setIcon(Icon::create(u"roads.png").get());
    c->setVisibility(false);
    c->setName(u"Roads");
    EXPECT_EQ(c->getLayerIndex(), 17);
    ASSERT_NE(c->getIcon(), nullptr);
    EXPECT_EQ(c->getIcon()->getHref(), u"roads.png");
    EXPECT_FALSE(c->isVisible());
    EXPECT_EQ(c->getName(), u"Roads");
}

TEST(Layers, VectorStylesAreFoundByNameUnderTheirBase)
{
    gInitialize(6378137.0);
    auto base = SharedWString::create(u"test:styles");
    auto other = SharedWString::create(u"test:other");
    RefPtr<VectorStyle> s = VectorStyle::create(base, u"roads");
    ASSERT_NE(s, nullptr);
    s->info.labelColor = 0xFF0000FFu;
    EXPECT_EQ(VectorStyle::find(base, u"roads"), s.get());
    EXPECT_EQ(VectorStyle::find(other, u"roads"), nullptr);
    EXPECT_EQ(VectorStyle::find(base, u"rivers"), nullptr);
    EXPECT_NE(dynamic_cast<Style*>(s.get()), nullptr);
    // This was the only reference. That find then returns null shows that the lookup by name does
    // not keep a style alive.
    s = nullptr;
    EXPECT_EQ(VectorStyle::find(base, u"roads"), nullptr) << "gone with its last reference";
}

TEST(Layers, CreationObserversHearPostedCreations)
{
    gInitialize(6378137.0);
    RefPtr<SchemaObject> p = vocabulary()->placemark->createInstance(nullptr, KmlId());
    {
        // Two observers at once: a single posted creation must reach both.
        Recorder a, b;
        p->notifyPostCreate(3);
        ASSERT_EQ(a.seen.size(), 1u);
        EXPECT_EQ(a.seen[0].first, p.get());
        EXPECT_EQ(a.seen[0].second, 3);
        EXPECT_EQ(b.seen.size(), 1u);
    }
    Recorder c;
    p->notifyPostCreate(0);
    EXPECT_EQ(c.seen.size(), 1u) << "observers that went are not called";
}
