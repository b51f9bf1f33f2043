// The status bar and the copyright block on an off-screen frame: item layout
// with gaps, the band and its texts in the pixels they own, the provider
// choice of the copyright lines and their place at the bottom of the view.
#include "LabelScene.h"

#include <stdexcept>

#include "core/kuOptions.h"
#include "render/text/kuCopyrightBlock.h"
#include "render/text/kuStatusBar.h"

using namespace ku::ZARN;

namespace {

class StatusBarTest : public LabelScene {
protected:
    void TearDown() override
    {
        kuCopyrightBlock::destroy();
        kuStatusBar::destroy();
        LabelScene::TearDown();
    }
    void runFrames(int n, bool bar, bool copyright)
    {
        for (int f = 0; f < n; ++f) {
            glyphs->beginFrame();
            if (copyright)
                kuCopyrightBlock::getInstance()->update();
            if (bar)
                kuStatusBar::getInstance()->update();
            beginScene();
            if (copyright)
                kuCopyrightBlock::getInstance()->draw();
            if (bar)
                kuStatusBar::getInstance()->draw();
            endScene();
        }
    }
};

struct FakeProviders : kuCopyrightProviders {
    std::vector<Visible> visible;
    int displayed = 0, updated = 0;
    std::vector<Visible> getVisibleProviders() override { return visible; }
    void markDisplayed() override { ++displayed; }
    void update() override { ++updated; }
    std::u16string copyrightText(int id) override
    {
        for (auto& v : visible)
            if (v.providerId == id)
                return v.copyright;
        return u"(c) gone";
    }
};

} // namespace

TEST_F(StatusBarTest, ItemsAndGapsShareTheWidthAndTheBandHoldsTheTexts)
{
    kuStatusBar* bar = kuStatusBar::create(context);
    bar->reset();
    bar->setItem(0, {u"Lat 59.9", 100});
    bar->setItem(1, {u"", -1});
    bar->setItem(2, {u"Alt 12 km", 50});
    EXPECT_EQ(bar->getItemCount(), 3);
    EXPECT_THROW(bar->getItem(3), std::out_of_range);
    EXPECT_EQ(bar->getItem(1)->label, nullptr) << "a gap has no label";
    runFrames(12, true, false);
    kuLabel* first = bar->getItem(0)->label;
    kuLabel* last = bar->getItem(2)->label;
    ASSERT_NE(first, nullptr);
    // 256 pixels: 100 + gap + 50, the gap takes 106, item 2 starts at 206.
    EXPECT_NEAR(first->textBox.min.x, -1.0, 0.03);
    EXPECT_NEAR(last->textBox.min.x, 206.0 / 128 - 1, 0.03);
    EXPECT_NEAR(bar->bandBox().min.y, -1.0, 0.02);
    EXPECT_NEAR(bar->bandBox().max.y, -1.0 + 16.0 / 64, 0.03) << "16-pixel texts";

    readBack();
    // The band darkens the bottom 16 rows where no text is (the clear colour
    // is red 0x40, green 0x60, blue 0x80; half black halves it).
    Rgb band = at(150, 124);
    EXPECT_NEAR(band.b, 0x40, 6);
    EXPECT_NEAR(band.g, 0x30, 6);
    Rgb above = at(150, 100);
    EXPECT_NEAR(above.b, 0x80, 4) << "above the band the view is untouched";
    int white = 0, black = 0;
    count(0, 112, 80, 128, white, black);
    EXPECT_GT(white, 30) << "the first item's text";
    count(206, 112, 256, 128, white, black);
    EXPECT_GT(white, 20) << "the last item's text";

    // An unchanged item keeps its label's geometry.
    first->state &= ~uint32_t(kLabelRebuildText);
    bar->setItem(0, {u"Lat 59.9", 100});
    EXPECT_EQ(first->state & kLabelRebuildText, 0u);
    // Hidden, neither band nor text is laid out; gaps alone draw nothing.
    bar->setVisible(false);
    EXPECT_FALSE(bar->update());
    bar->setVisible(true);
    bar->setItemCount(0);
    bar->setItem(0, {u"", -3});
    ASSERT_TRUE(bar->update());
    EXPECT_FALSE(bar->draw()) << "an empty band";
}

TEST_F(StatusBarTest, TheCopyrightLinesShowTheFirstFourProvidersAtTheBottom)
{
    kuCopyrightBlock* block = kuCopyrightBlock::create(context);
    block->reset();
    FakeProviders stats;
    // Priorities 2, 0, 1, 0, 3 seen 5, 1, 9, 7, 4 times; id 0 never counts.
    stats.visible = {{5, 11, u"(c) Two", 2},  {1, 12, u"(c) ZeroA", 0}, {9, 13, u"(c) One", 1},
                     {7, 14, u"(c) ZeroB", 0}, {4, 15, u"(c) Three", 3}, {50, 0, u"(c) None", 0}};
    block->setProviderStat(&stats);
    runFrames(12, false, true);
    EXPECT_EQ(block->line(0).providerId, 14);
    EXPECT_EQ(block->line(1).providerId, 12);
    EXPECT_EQ(block->line(2).providerId, 13);
    EXPECT_EQ(block->line(3).providerId, 11);
    EXPECT_GT(stats.displayed, 0);
    QStringList strings = kuCopyrightBlock::getCopyrightStrings();
    ASSERT_EQ(strings.size(), 4);
    EXPECT_EQ(strings[0].toStdString(), "(c) ZeroB");
    EXPECT_EQ(strings[3].toStdString(), "(c) Two");

    // A provider that stays keeps its line as others come and go.
    stats.visible = {{1, 13, u"(c) One", 1}, {3, 16, u"(c) New", 0}};
    runFrames(1, false, true);
    EXPECT_EQ(block->line(2).providerId, 13);
    EXPECT_EQ(block->line(0).providerId, 16);
    EXPECT_EQ(block->line(1).providerId, -1);

    // Centred at the bottom: the lowest line's text would touch the bottom
    // edge; the provider kept line 2, one line (15 pixels) above it.
    stats.visible = {{1, 13, u"(c) One", 1}};
    runFrames(12, false, true);
    readBack();

    int white = 0, black = 0;
    count(96, 97, 160, 113, white, black);
    EXPECT_GT(white, 20);
    count(0, 97, 80, 128, white, black);
    EXPECT_EQ(white, 0) << "nothing far left";
    count(96, 114, 160, 128, white, black);
    EXPECT_EQ(white, 0) << "the bottom line is empty";
    kuLabel* lowest = block->line(2).label;
    ASSERT_NE(lowest, nullptr);
    EXPECT_NEAR(lowest->textBox.min.y, -1.0 + 15.0 / 64, 0.01);
    EXPECT_NEAR((lowest->textBox.min.x + lowest->textBox.max.x) / 2, 0.0, 0.03);
    block->clearProviderStat();
}

TEST_F(StatusBarTest, AStatusBarLiftsTheCopyrightByALineAndFourPixels)
{
    kuStatusBar* bar = kuStatusBar::create(context);
    bar->reset();
    bar->setVisible(false);
    kuCopyrightBlock* block = kuCopyrightBlock::create(context);
    block->reset();
    block->setLineText(3, u"(c) Lines");
    runFrames(3, false, true);
    kuLabel* l = block->line(3).label;
    ASSERT_NE(l, nullptr);
    const float low = l->textBox.min.y;
    bar->setVisible(true);
    bar->setItem(0, {u"x", 10});
    runFrames(1, true, true);
    EXPECT_NEAR(l->textBox.min.y - low, (15.0 + 4.0) / 64, 0.01);
    // A scale below 0.5 counts as 0.5.
    RenderingOptions::sInstance.copyrightScale.setValue(0.2);
    runFrames(1, true, true);
    const float small = l->textBox.max.y - l->textBox.min.y;
    RenderingOptions::sInstance.copyrightScale.setValue(0.5);
    runFrames(1, true, true);
    EXPECT_NEAR(l->textBox.max.y - l->textBox.min.y, small, 1e-4);
    RenderingOptions::sInstance.copyrightScale.setValue(1.0);
}
