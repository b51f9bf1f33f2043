// Labels on an off-screen frame: texts with halos drawn from the glyph pages,
// overlapping labels hidden or moved, fades over frames with an injected
// clock, image capture, the label limit while the camera moves, the cull box.
#include "LabelScene.h"

#include "core/kuOptions.h"
#include "qxVertexArray.h"
#include "render/texture/kuTexture.h"

using namespace ku::ZARN;

namespace {

constexpr uint32_t kScreen = kLabelFixedScale | kLabelAbove | kLabelRight;  // 0x1006

class LabelManagerTest : public LabelScene {
protected:
    void SetUp() override
    {
        LabelScene::SetUp();
        manager = std::make_unique<kuLabelManager>(context, false);
        unit = 16 / glyphs->glyphHeight();  // a text is 16 pixels tall
    }
    void TearDown() override
    {
        for (kuLabel* l : labels) manager->destroyLabel(l);
        manager.reset();
        LabelScene::TearDown();
    }
    // A label whose anchor is at pixel (x, y) from the view's centre, y up.
    kuLabel* label(const char16_t* text, float x, float y)
    {
        kuLabel* l = manager->createLabel();
        l->setScreenText(kuVec3f(x / unit, y / unit, 0), text);
        labels.push_back(l);
        return l;
    }
    // One frame: glyph uploads, submissions in order, cull, draw.
    bool frame(const std::vector<std::pair<kuLabel*, uint32_t>>& submitted)
    {
        glyphs->beginFrame();
        manager->beginFrame(pixels(unit), identity(), kuVec3d(), 1, 1, false);
        for (auto& [l, style] : submitted) manager->submit(l, 1, 1, nullptr, 0xFFFFFFFF, 0xFFFFFFFF, style);
        manager->cull();
        beginScene();
        bool more = manager->draw();
        endScene();
        return more;
    }
    std::unique_ptr<kuLabelManager> manager;
    std::vector<kuLabel*> labels;
    float unit = 1;
};

} // namespace

TEST_F(LabelManagerTest, TextsAreDrawnWithHalosFromTheGlyphPages)
{
    kuLabel* l = label(u"Troms\u00f8 Hamar", -100, -8);
    for (int f = 0; f < 20; ++f) frame({{l, kScreen | kLabelNoFade}});
    ASSERT_EQ(l->string->residentCount, l->string->count);
    EXPECT_EQ(l->fade, 1.0f);
    // The anchor is 28 pixels from the left and 8 below the centre; the text
    // stands right of it and above it.
    int white = 0, black = 0;
    readBack();
    if (getenv("LABEL_SAVE"))
        save(getenv("LABEL_SAVE"));
    count(24, 48, 160, 76, white, black);
    EXPECT_GT(white, 60) << "glyph bodies";
    EXPECT_GT(black, 60) << "halos";
    count(180, 0, 256, 128, white, black);
    EXPECT_EQ(white + black, 0) << "nothing outside the text";
    count(24, 0, 160, 40, white, black);
    EXPECT_EQ(white + black, 0);
    // The text box in normalised device coordinates matches.
    EXPECT_NEAR(l->textBox.min.x, -100.0 / 128, 0.03) << "the first glyph's bearing";
    EXPECT_NEAR(l->textBox.min.y, -8.0 / 64, 0.02);
    EXPECT_NEAR(l->textBox.max.y, 8.0 / 64, 0.03);
}

TEST_F(LabelManagerTest, AnEarlierOverlappingLabelYieldsAndFadesOut)
{
    kuLabel* a = label(u"Bergen", -20, 0);
    kuLabel* b = label(u"Bodo", -10, 0);
    for (int f = 0; f < 3; ++f) frame({{a, kScreen}, {b, kScreen}});
    EXPECT_EQ(a->fade, 0.0f) << "hidden before it ever showed";
    EXPECT_GT(b->fade, 0.1f);
    EXPECT_EQ(manager->textCount(), 1) << "the hidden label left its list";

    // A shown label that a later one starts to overlap fades out in about 0.1 s.
    kuLabel* c = label(u"Voss", 60, 30);
    for (int f = 0; f < 40; ++f) frame({{c, kScreen}});
    EXPECT_EQ(c->fade, 1.0f);
    kuLabel* d = label(u"Vossevangen", 50, 30);
    int frames = 0;
    while (c->fade > 0 && frames < 20) {
        frame({{c, kScreen}, {d, kScreen}});
        ++frames;
    }
    EXPECT_EQ(frames, 6) << "10 x dt a frame at 60 frames a second";
}

TEST_F(LabelManagerTest, AnAutoPlacedLabelMovesAndShowsTheNextFrame)
{
    // b starts 12 pixels right of a's anchor: a's text, right of its anchor,
    // runs into it.
    kuLabel* a = label(u"Alta", 0, 0);
    kuLabel* b = label(u"Alta", 12, 0);
    frame({{a, kScreen | kLabelAutoPlace}, {b, kScreen}});
    // The cycle from above-right: above, above-left, left, ... ; centred
    // above still runs into b, above-left is free.
    EXPECT_EQ(a->style & 0x1F, kLabelAbove | kLabelLeft) << "moved along the placements";
    EXPECT_EQ(a->style & ~0x1Fu, (kScreen | kLabelAutoPlace) & ~0x1Fu) << "the other bits kept";
    EXPECT_EQ(a->fade, 0.0f) << "hidden for the frame it moved in";
    const uint32_t moved = a->style;
    frame({{a, moved}, {b, kScreen}});
    EXPECT_GT(a->fade, 0.0f) << "shown at the new place";
    EXPECT_GT(b->fade, 0.0f);
    EXPECT_FALSE(a->textBox.min.y <= b->textBox.max.y && b->textBox.min.y <= a->textBox.max.y &&
                 a->textBox.min.x <= b->textBox.max.x && b->textBox.min.x <= a->textBox.max.x);
}

TEST_F(LabelManagerTest, FadesFollowTheFrameClock)
{
    kuLabel* l = label(u"Narvik", -50, 0);
    bool more = frame({{l, kScreen}});
    EXPECT_TRUE(more);
    EXPECT_NEAR(l->fade, 0.1f + 2.0f / 60, 1e-5);
    ku::System::setGlobalDT(0.1);
    for (int f = 0; f < 4; ++f) frame({{l, kScreen}});
    EXPECT_NEAR(l->fade, 0.9333f, 1e-3);
    frame({{l, kScreen}});
    EXPECT_EQ(l->fade, 1.0f);
    more = frame({{l, kScreen}});
    EXPECT_EQ(l->fade, 1.0f);
    // No longer submitted: gone after 0.1 s, then it leaves its list.
    ku::System::setGlobalDT(0.05);
    EXPECT_TRUE(frame({}));
    EXPECT_NEAR(l->fade, 0.5f, 1e-5);
    EXPECT_EQ(manager->textCount(), 1);
    frame({});
    EXPECT_LE(l->fade, 0.0f);
    EXPECT_EQ(manager->textCount(), 0);
    EXPECT_FALSE(frame({}));
}

TEST_F(LabelManagerTest, ACaptureShowsEveryLabelAtFullOpacity)
{
    kuLabelManager::setCaptureRunning(true);
    kuLabel* a = label(u"Lom", 0, 0);
    kuLabel* b = label(u"Lom", 2, 0);
    frame({{a, kScreen}, {b, kScreen}});
    EXPECT_EQ(a->fade, 1.0f);
    EXPECT_EQ(b->fade, 1.0f);
}

TEST_F(LabelManagerTest, TooManyTextsHideWhileTheCameraMoves)
{
    const int saved = sMaxLabels.get();
    sMaxLabels.setValue(2);
    std::vector<kuLabel*> ls;
    for (int i = 0; i < 3; ++i) ls.push_back(label(u"Oslo", -120.0f + 80 * i, 0));
    auto all = [&] {
        std::vector<std::pair<kuLabel*, uint32_t>> s;
        for (kuLabel* l : ls) s.push_back({l, kScreen});
        return s;
    };
    frame(all());
    kuLabel::setCameraMoving(true);
    frame(all());
    EXPECT_TRUE(manager->overLimit());
    for (kuLabel* l : ls) EXPECT_FALSE(l->textShown);
    kuLabel::setCameraMoving(false);
    frame(all());
    EXPECT_FALSE(manager->overLimit());
    for (kuLabel* l : ls) EXPECT_TRUE(l->textShown);
    sMaxLabels.setValue(saved);
}

TEST_F(LabelManagerTest, AWorldLabelOnTheCullBoxEdgeIsRefused)
{
    kuLabel* l = manager->createLabel();
    labels.push_back(l);
    glyphs->beginFrame();
    manager->beginFrame(identity(), identity(), kuVec3d(), 1, 1, false);
    const kuBoundingBoxd& box = manager->cullBox();
    l->setWorldText(kuVec3d(box.max.x, 0, 0), u"Edge", kuVec3d());
    EXPECT_FALSE(manager->submit(l, 1, 1, nullptr, 0xFFFFFFFF, 0xFFFFFFFF, 6));
    l->setWorldText(kuVec3d(0, box.min.y, 0), u"Edge", kuVec3d());
    EXPECT_FALSE(manager->submit(l, 1, 1, nullptr, 0xFFFFFFFF, 0xFFFFFFFF, 6));
    // The box is the visible box grown by the bloat on each side.
    EXPECT_NEAR(box.max.x, 0.5 + 0.02, 1e-9);
    EXPECT_NEAR(box.min.y, -0.25 - 0.01, 1e-9);
}

TEST_F(LabelManagerTest, SettingTheSameTextKeepsTheGlyphString)
{
    kuLabel* l = label(u"Molde", 0, 0);
    frame({{l, kScreen}});
    kuGlyphString* s = l->string;
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(l->setText(l->text), 0);
    EXPECT_EQ(l->string, s);
    static const char16_t other[] = u"Molde";
    EXPECT_EQ(l->setText(other), 1) << "another pointer is another text";
    EXPECT_EQ(l->string, nullptr);
    // Black text is laid out without halo.
    kuLabel* black = label(u"Skien", 0, -40);
    glyphs->beginFrame();
    manager->beginFrame(pixels(unit), identity(), kuVec3d(), 1, 1, false);
    manager->submit(black, 1, 1, nullptr, 0xFF000000, 0xFFFFFFFF, kScreen);
    ASSERT_NE(black->string, nullptr);
    EXPECT_EQ(black->string->cells[0].glyph->key.flags & 1, 1);
}

namespace {

// A street of pairs of vertices across its width w, along x from x0 to x1;
// flipped, each pair lists its upper vertex first (a street drawn the other way).
qxVertexArray* street(qxVisualContext* vc, float x0, float x1, float w, bool flipped, int pairs = 9)
{
    qxVertexArray* a = kuCreateVertexArray(vc, uint32_t(2 * pairs), 1, 0);
    for (int k = 0; k < pairs; ++k) {
        float x = x0 + (x1 - x0) * float(k) / float(pairs - 1);
        float lo = flipped ? w / 2 : -w / 2;
        a->setPosition(uint32_t(2 * k), qxVec3f(x, lo, 0));
        a->setPosition(uint32_t(2 * k + 1), qxVec3f(x, -lo, 0));
    }
    return a;
}

} // namespace

TEST_F(LabelManagerTest, StreetNamesFollowTheirPathAndReadUpright)
{
    const uint32_t style = kLabelOnPath | kLabelNeverHidden;
    kuLabel* l = manager->createLabel();
    labels.push_back(l);
    qxVertexArray* path = street(context, -0.9f, 0.9f, 0.1f, false);
    l->setPathText(path, u"Storgata");
    auto run = [&] {
        glyphs->beginFrame();
        manager->beginFrame(identity(), identity(), kuVec3d(), 1, 1, false);
        bool in = manager->submit(l, 1, 1, nullptr, 0xFFFFFFFF, 0xFFFFFFFF, style);
        manager->cull();
        return in;
    };
    EXPECT_TRUE(run());
    ASSERT_NE(l->textArray, nullptr);
    EXPECT_EQ(l->state & kLabelReversed, 0u);
    EXPECT_TRUE(l->textShown);
    // The glyphs' quads stand across the path, h = 1.25 x its width tall.
    qxVec3f bottom, top;
    l->textArray->getPosition(0, &bottom);
    l->textArray->getPosition(1, &top);
    EXPECT_NEAR(top.y - bottom.y, 0.125f, 1e-4);
    EXPECT_NEAR(bottom.y, -0.05f - 0.0625f, 1e-4) << "along the line of the first vertices";

    // Drawn the other way, the text would stand on its head: it is rebuilt
    // reversed, its glyphs laid last to first and their pictures turned, so
    // it reads upright.
    qxVertexArray* back = street(context, 0.9f, -0.9f, 0.1f, true);
    l->setPathText(back, u"Storgata");
    EXPECT_TRUE(run());
    EXPECT_EQ(l->state & kLabelReversed, uint32_t(kLabelReversed));
    ASSERT_NE(l->textArray, nullptr);
    for (int f = 0; f < 20 && l->string->residentCount < l->string->count; ++f) run();
    run();
    qxVec2f t0, t1;
    l->textArray->getTextureCoord(0, 0, &t0);
    l->textArray->getTextureCoord(0, 1, &t1);
    EXPECT_GT(t0.y, t1.y) << "the quad's lower edge shows the glyph's top";
    kuGlyph* last = l->string->cells[size_t(l->string->count - 1)].glyph;
    EXPECT_NEAR(t0.x, last->u + last->pageB, 1e-6) << "the path's start shows the last glyph";

    // A path shorter than 0.75 times its text has no room for it.
    qxVertexArray* stub = street(context, -0.05f, 0.05f, 0.1f, false, 3);
    l->setPathText(stub, u"Storgata");
    EXPECT_FALSE(run());
    EXPECT_EQ(l->textArray, nullptr);
    path->unref();
    back->unref();
    stub->unref();
}
