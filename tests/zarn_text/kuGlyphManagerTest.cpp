// The glyph manager: texts of many scripts laid out into glyph strings, the
// upload queue of 8 glyphs a frame by priority, placement answers, the atlas
// and its eviction, tall glyphs, font changes.
#include <gtest/gtest.h>

#include <memory>

#include "TextTestSupport.h"
#include "render/text/kuGlyphManager.h"

using namespace ku::ZARN;

namespace {

class GlyphManagerTest : public ::testing::Test {
protected:
    void make(int pageWidth = 1024, int pageHeight = 1024)
    {
        context = makeTextContext();
        ASSERT_NE(context, nullptr);
        manager = std::make_unique<kuGlyphManager>(context, pageWidth, pageHeight, 1);
    }
    void TearDown() override
    {
        manager.reset();
        if (context)
            context->unref();
    }
    // Frames until nothing waits (the preload at start-up).
    void settle()
    {
        for (int i = 0; i < 40 && (i == 0 || manager->pendingCount() > 0); ++i) manager->beginFrame();
    }
    kuGlyph* glyph(char16_t c, uint16_t flags = 0)
    {
        kuGlyph* g = nullptr;
        EXPECT_EQ(manager->getGlyph(manager->getPalette(0), c, flags, g), kGlyphOk);
        return g;
    }
    qxDxVisualContext* context = nullptr;
    std::unique_ptr<kuGlyphManager> manager;
};

} // namespace

TEST_F(GlyphManagerTest, TextsOfManyScriptsBecomeResidentStrings)
{
    make();
    settle();
    for (const SampleText& t : sampleTexts()) {
        SCOPED_TRACE(t.what);
        kuGlyphString* s = nullptr;
        ASSERT_EQ(manager->layoutString(t.text.data(), int(t.text.size()), 0, s), kGlyphOk);
        ASSERT_NE(s, nullptr);
        EXPECT_GT(s->width, 0.0f);
        EXPECT_FLOAT_EQ(s->height, manager->glyphHeight());
        bool hasRun = false;
        for (int i = 0; i < s->count; ++i) hasRun = hasRun || s->cells[i].glyph->key.character == 0;
        EXPECT_EQ(hasRun, t.complex);
        if (!t.complex) {
            EXPECT_EQ(s->count, int(t.text.size()));
        }
        // Requested every frame, the string becomes resident within a few
        // frames and then answers "placed this frame" exactly once.
        uint32_t status = kGlyphNotYet;
        int frames = 0;
        while (status == kGlyphNotYet && frames < 40) {
            manager->beginFrame();
            status = manager->requestString(s, 0);
            ++frames;
        }
        if (t.text.size() < 100) {
            EXPECT_NE(status, kGlyphNotYet);
            manager->beginFrame();
            EXPECT_EQ(manager->requestString(s, 0), kGlyphOk);
        }
        manager->freeString(s);
    }
    kuGlyphString* s = nullptr;
    EXPECT_EQ(manager->layoutString(u"", 0, 0, s), kGlyphFailed);
    std::u16string tooLong(65536, u'x');
    EXPECT_EQ(manager->layoutString(tooLong.data(), int(tooLong.size()), 0, s), kGlyphFailed);
    std::u16string longest(65535, u'x');
    ASSERT_EQ(manager->layoutString(longest.data(), int(longest.size()), 0, s), kGlyphOk);
    EXPECT_EQ(s->count, 65535);
    manager->freeString(s);
}

TEST_F(GlyphManagerTest, AtMostEightGlyphsWaitAndTheMostUrgentWin)
{
    make();
    settle();
    ASSERT_EQ(manager->pendingCount(), 0);
    // Greek capitals are not preloaded.
    std::vector<kuGlyph*> glyphs;
    for (char16_t c = 0x0391; c < 0x0391 + 10; ++c) glyphs.push_back(glyph(c));
    for (int i = 0; i < 8; ++i) EXPECT_EQ(manager->requestGlyph(glyphs[size_t(i)], 5), kGlyphNotYet);
    EXPECT_EQ(manager->pendingCount(), 8);
    EXPECT_EQ(manager->requestGlyph(glyphs[8], 5), kGlyphNotYet);
    EXPECT_EQ(glyphs[8]->state(), kuGlyph::kIdle) << "an equal ninth stays idle";
    EXPECT_EQ(manager->requestGlyph(glyphs[9], 1), kGlyphNotYet);
    EXPECT_EQ(glyphs[9]->state(), kuGlyph::kPending) << "a more urgent ninth gets in";
    EXPECT_EQ(glyphs[7]->state(), kuGlyph::kIdle) << "the least urgent leaves";
    EXPECT_EQ(manager->pendingCount(), 8);
    manager->beginFrame();
    EXPECT_EQ(manager->pendingCount(), 0);
    EXPECT_EQ(glyphs[9]->state(), kuGlyph::kResident);
    EXPECT_EQ(glyphs[8]->state(), kuGlyph::kIdle);
    EXPECT_EQ(manager->requestGlyph(glyphs[9], 5), kGlyphJustPlaced);
    manager->beginFrame();
    EXPECT_EQ(manager->requestGlyph(glyphs[9], 5), kGlyphOk);
    // A resident glyph has its room and its page coordinates.
    EXPECT_NE(glyphs[9]->span, nullptr);
    EXPECT_GT(glyphs[9]->u, 0.0f);
    for (kuGlyph* g : glyphs) manager->releaseGlyph(g);
}

TEST_F(GlyphManagerTest, AGlyphTallerThanItsRowIsNeverPlaced)
{
    make();
    settle();
    kuGlyph* g = glyph(0x0416);
    g->pageHeight = float(manager->fontSize() + 5) / float(manager->pageHeight());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(manager->requestGlyph(g, 0), kGlyphNotYet);
        manager->beginFrame();
        EXPECT_NE(g->state(), kuGlyph::kResident);
    }
    manager->releaseGlyph(g);
}

TEST_F(GlyphManagerTest, AFullPageEvictsGlyphsNotAskedForInTenFrames)
{
    // One page of 2 rows of 16 quanta.
    make(64, 48);
    ASSERT_EQ(manager->atlas()->rowsPerPage(), 2);
    settle();
    std::vector<kuGlyph*> set;
    for (char16_t c = 0x0430; c < 0x0430 + 12; ++c) set.push_back(glyph(c));  // Cyrillic а to л
    for (int f = 0; f < 30; ++f) {
        for (kuGlyph* g : set) manager->requestGlyph(g, 0);
        manager->beginFrame();
    }
    int resident = 0;
    for (kuGlyph* g : set) resident += g->state() == kuGlyph::kResident;
    EXPECT_GT(resident, 2);
    EXPECT_LT(resident, 12) << "the page is full";
    // Everything placed is referenced and was asked for this frame: no room.
    kuGlyph* late = glyph(0x043E);  // о, as wide as the digits of the preload
    for (int f = 0; f < 3; ++f) {
        for (kuGlyph* g : set) manager->requestGlyph(g, 0);
        EXPECT_EQ(manager->requestGlyph(late, 0), kGlyphNotYet);
        manager->beginFrame();
        EXPECT_NE(late->state(), kuGlyph::kResident);
    }
    // Once the set has not been asked for in more than ten frames, its glyphs
    // make room, and an evicted glyph keeps its bitmap.
    for (int f = 0; f < 12 && late->state() != kuGlyph::kResident; ++f) {
        manager->requestGlyph(late, 0);
        manager->beginFrame();
    }
    EXPECT_EQ(late->state(), kuGlyph::kResident);
    int evicted = 0;
    for (kuGlyph* g : set) evicted += g->state() == kuGlyph::kIdle && g->bitmap != nullptr;
    EXPECT_GT(evicted, 0);
    for (kuGlyph* g : set) manager->releaseGlyph(g);
    manager->releaseGlyph(late);
}

TEST_F(GlyphManagerTest, ANewFontMakesStringsStaleAndGlyphsFresh)
{
    make();
    settle();
    kuGlyphString* s = nullptr;
    ASSERT_EQ(manager->layoutString(u"Oslo", 4, 0, s), kGlyphOk);
    EXPECT_FALSE(s->stale);
    EXPECT_FALSE(manager->setFont(2, u"", 24, 0, 0));
    EXPECT_FALSE(manager->setFont(0, nullptr, 20, 0, 0)) << "unchanged";
    ASSERT_TRUE(manager->setFont(0, nullptr, 24, 0, 0));
    EXPECT_TRUE(s->stale);
    EXPECT_EQ(s->residentCount, 0);
    EXPECT_EQ(s->cells[0].glyph, nullptr) << "the old glyphs are gone";
    EXPECT_EQ(manager->fontSize(), 24);
    EXPECT_EQ(manager->atlas()->rowHeight(), 28);
    std::u16string face;
    int size = 0, attr = 0, weight = 0;
    ASSERT_TRUE(manager->getFont(1, face, size, attr, weight));
    EXPECT_EQ(size, 24) << "both palettes follow the size";
    EXPECT_FALSE(manager->getFont(2, face, size, attr, weight));
    manager->freeString(s);
    // Runs go with their last string; bitmaps go back to the manager's heap.
    ASSERT_EQ(manager->layoutString(u"\u05d0\u05d1\u05d2", 3, 0, s), kGlyphOk);
    settle();
    long before = manager->idleCount() + manager->residentCount();
    manager->freeString(s);
    EXPECT_EQ(manager->idleCount() + manager->residentCount(), before - 1);
}
