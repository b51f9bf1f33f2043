/*
 * Checks the render context's operations around drawing: fitting options to the card, asking
 * whether to switch the graphics interface, and recording at a fixed frame rate. The tests work on
 * shared state, such as the option singletons, the core registry, the message sink and the system
 * clock. Each one therefore sets what it needs first and puts values back at its end, so that the
 * order of the tests does not matter to the next one.
 */
#include <gtest/gtest.h>

#include "bedrock/System.h"
#include "core/kuOptions.h"
#include "render/context/VisualContextX.h"
#include "render/context/kuCapture.h"
#include "render/context/kuMessageSink.h"
#include "renderTestSupport.h"

#include "qxRegistry.h"

namespace ku::ZARN {
namespace {

TEST(CardLimits, FillPolygonsNeedAlphaAndTextureSizesStayWithinTheCard)
{
    RenderingOptions& o = RenderingOptions::sInstance;
    // Zero asks for the card's most, so 0 becomes 2048. A larger wish is cut, 4096 to 2048, and a
    // smaller one such as 512 is kept.
    struct Case {
        int asked, most, expected;
    } cases[] = {{0, 2048, 2048}, {4096, 2048, 2048}, {2048, 2048, 2048}, {512, 2048, 512}};
    for (const Case& c : cases) {
        o.maxTextureSize.setValue(c.asked);
        RenderContextImpl::applyCardLimits(8, c.most);
        EXPECT_EQ(o.maxTextureSize.get(), c.expected) << c.asked;
    }
    // Starts from enabled, so that the call with 8 shows the option left alone and the call with 0
    // shows it switched off and the reason recorded in fillPolysAlphaDisabled.
    o.fillPolysEnable.setValue(1);
    o.fillPolysAlphaDisabled.setValue(0);
    RenderContextImpl::applyCardLimits(8, 2048);
    EXPECT_TRUE(o.fillPolysEnable.get());
    RenderContextImpl::applyCardLimits(0, 2048);
    EXPECT_FALSE(o.fillPolysEnable.get());
    EXPECT_TRUE(o.fillPolysAlphaDisabled.get());
    o.fillPolysEnable.setValue(1);
    o.fillPolysAlphaDisabled.setValue(0);
    o.maxTextureSize.setValue(0);
}

QString gTitle, gText;
int gAsked = 0;
void recordShow(const QString&, const QString&, const QString&) {}
// Answers yes to every question, so in the test below an accepted recommendation means the same as
// a question asked.
bool recordAsk(const QString& title, const QString& text, bool)
{
    ++gAsked;
    gTitle = title;
    gText = text;
    return true;
}
const kuMessageSink kRecorder{recordShow, recordAsk};

TEST(RendererRecommendation, AsksToSwitchOnlyWhenTheCardWantsTheOtherInterface)
{
    RenderContextImpl* rc = test::renderContext();
    ASSERT_NE(rc, nullptr);
    installMessageSink(&kRecorder);
    qxRegistry* reg = qxGetCoreRegistry();
    ASSERT_NE(reg, nullptr);
    struct Case {
        const char* value;
        bool dx;
        const char* title; // null: nothing asked
    } cases[] = {
        {nullptr, true, nullptr},
        {"forceOGL", true, "Solvane: Strongly recommend OpenGL mode"},
        {"forceOGL", false, nullptr},
        {"recommendDX", false, "Solvane: Recommend DirectX mode"},
        {"recommendOGL", true, "Solvane: Recommend OpenGL mode"},
    };
    for (const Case& c : cases) {
        // Clears all four flags first; otherwise the flag of an earlier row would still be set and
        // could decide this one.
        for (const char* n : {"forceOGL", "forceDX", "recommendOGL", "recommendDX"})
            reg->setBool(4, n, false);
        if (c.value)
            reg->setBool(4, c.value, true);
        // A flag for the interface already in use asks nothing: forceOGL asks with isDxContext 1
        // but stays silent with 0.
        DebugOptions::sInstance.isDxContext.setValue(c.dx ? 1 : 0);
        gAsked = 0;
        const bool accepted = rc->checkRendererRecommendation();
        EXPECT_EQ(accepted, c.title != nullptr) << (c.value ? c.value : "none");
        EXPECT_EQ(gAsked, c.title ? 1 : 0);
        if (c.title) {
            EXPECT_EQ(gTitle.toStdString(), c.title);
        }
    }
    // gText holds the text of the last question, so this looks at the recommendOGL row alone.
    EXPECT_TRUE(gText.startsWith("To improve the compatibility"));
    for (const char* n : {"forceOGL", "forceDX", "recommendOGL", "recommendDX"})
        reg->setBool(4, n, false);
    DebugOptions::sInstance.isDxContext.setValue(1);
    installMessageSink(nullptr);
}

TEST(FixedFrameRate, RecordingOnAndOffAndTheOffscreenFrameImage)
{
    RenderContextImpl* rc = test::renderContext();
    ASSERT_NE(rc, nullptr);
    FixedFrameRate rate{false, 30};
    EXPECT_EQ(rc->setFixedFrameRate(true, rate), 0);
    EXPECT_TRUE(rc->isFixedFrameRate());
    EXPECT_TRUE(ku::System::isFixedFrameRate());
    // Asks for 60 while 30 is running. The call succeeds, but the step of 1/30 s below shows that
    // the first rate stays.
    EXPECT_EQ(rc->setFixedFrameRate(true, FixedFrameRate{false, 60}), 0) << "a second on changes nothing";
    ku::System::updateGlobalDT(true);
    EXPECT_DOUBLE_EQ(ku::System::getGlobalDT(), 1.0 / 30);
    EXPECT_EQ(rc->setFixedFrameRate(false, rate), 0);
    EXPECT_FALSE(ku::System::isFixedFrameRate());

    // Off screen: every presented frame lands in the frame image.
    EXPECT_EQ(rc->setFixedFrameRate(true, FixedFrameRate{true, 30}), 0);
    EXPECT_TRUE(rc->isOffscreenFixedFrameRate());
    EXPECT_FALSE(ku::System::isFixedFrameRate()) << "the clock is not fixed for an off-screen recording";
    // A frame has to be presented before the image is fetched, since presenting is what fills it.
    rc->renderFrame();
    Image* image = nullptr;
    ASSERT_EQ(rc->createImage(&image), 0);
    ASSERT_EQ(rc->getOffscreenFrameImage(image), 0);
    int x, y, w, h;
    rc->getViewport(x, y, w, h);
    // Clearing the two low bits rounds the width down to a multiple of four: 323 would give 320.
    // The height is not rounded.
    EXPECT_EQ(image->getWidth(), w & ~3);
    EXPECT_EQ(image->getHeight(), h);
    EXPECT_NE(image->getBits(), nullptr);
    EXPECT_EQ(image->saveJpeg(u"/nonexistent-never-written.jpg"), 1) << "it has no bitmap of its own";
    rc->releaseImage(image);
    EXPECT_EQ(rc->setFixedFrameRate(false, rate), 0);
    EXPECT_EQ(rc->visualContext()->getOffscreenImage(), nullptr);
}

} // namespace
} // namespace ku::ZARN
