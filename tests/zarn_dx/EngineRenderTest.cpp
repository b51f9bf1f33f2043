// The render context of the engine library as the program binds it: the
// render layer's parts are wired in, a frame is drawn off screen, the status
// line reaches the status bar, and the engine goes with its last use.
#include "core/API.h"
#include "scaffold/ApiLoader.h"

#include <gtest/gtest.h>

namespace {

using namespace ku::ZARN;

TEST(EngineRender, AnOffscreenFrameWithTheBuiltPartsWiredIn)
{
    ApiLoader loader;
    ASSERT_TRUE(loader.open()) << loader.lastError();
    API* api = nullptr;
    ASSERT_TRUE(loader.loadAPI(api));
    RenderContext* rc = api->getRenderContext();
    ASSERT_NE(rc, nullptr);
    InitInfoX info;
    info.width = 128;
    info.height = 96;
    ASSERT_EQ(rc->init(info), 0);
    EXPECT_TRUE(api->isRenderContextReady());
    int x, y, w, h;
    rc->getViewport(x, y, w, h);
    EXPECT_EQ(w, 128);
    EXPECT_EQ(h, 96);
    EXPECT_GT(rc->getMaxTextureSize(), 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(rc->renderFrame(), 0);
    // The status operations reach the status bar.
    StatusItem item;
    item.text = u"Ready";
    item.width = 40;
    EXPECT_EQ(rc->setStatusItemCount(2), 0);
    EXPECT_EQ(rc->getStatusItemCount(), 2);
    EXPECT_EQ(rc->setStatusItem(1, item), 0);
    const StatusItem* back = rc->getStatusItem(1);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->text, u"Ready");
    EXPECT_TRUE(rc->isStatusBarVisible());
    rc->setStatusBarVisible(false);
    EXPECT_FALSE(rc->isStatusBarVisible());
    rc->setStatusBarVisible(true);
    EXPECT_EQ(rc->renderFrame(), 0);
    // Fonts reach the glyph manager.
    std::u16string face;
    int size = 0, attributes = 0, flags = 0;
    EXPECT_TRUE(rc->getFont(0, face, size, attributes, flags));
    Image* image = nullptr;
    ASSERT_EQ(rc->captureScreen(image), 0);
    EXPECT_EQ(image->getWidth(), 128);
    rc->releaseImage(image);
    loader.releaseAPI();
    EXPECT_TRUE(loader.close());
}

} // namespace
