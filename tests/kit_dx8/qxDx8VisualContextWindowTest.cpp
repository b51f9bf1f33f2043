/*
 * Opens a 64 by 64 X11 window, gives it to a visual context as its native window, draws one frame
 * and reads the pixels back from the window itself, skipping where no X server can be reached.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "XTestWindow.h"
#include "kitDx8TestSupport.h"
#include "qxGfxEnums.h"

TEST(qxDx8VisualContextWindow, ADeviceOnANativeWindowDrawsAndPresents)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X server";
    XTestWindow window;
    if (!window.open(64, 64))
        GTEST_SKIP() << "the X server cannot be reached";
    setGfxSettings(nullptr);
    qxDxVisualContext* context = makeContext();
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->setWindow(reinterpret_cast<void*>(window.window)), 0);
    ASSERT_EQ(context->initializeDevice(), qxResult(0)) << context->getDeviceError();
    EXPECT_EQ(context->getDxPresentParameters().BackBufferWidth, 64u) << "the window's size";
    int w = 0, h = 0;
    context->getRenderDestinationSize(context->getCurrentRenderDestination(), w, h);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 64);
    context->setClearColor(qxVec4f(0.0f, 0.0f, 1.0f, 1.0f));
    ASSERT_TRUE(context->beginScene());
    context->clear(QX_GFX_RENDER_BUFFER_BITS_COLOR | QX_GFX_RENDER_BUFFER_BITS_DEPTH);
    // The top half red: the kit's y counts from the bottom edge.
    context->setViewport(0, 32, 64, 32, 0.0f, 1.0f);
    context->setClearColor(qxVec4f(1.0f, 0.0f, 0.0f, 1.0f));
    context->clear(QX_GFX_RENDER_BUFFER_BITS_COLOR);
    EXPECT_FALSE(context->endSceneAndPresent());
    window.sync();
    // The viewport covers y 32 to 63 from the bottom, which is rows 0 to 31 from the top, so row
    // 10 is red and row 50 keeps the blue.
    EXPECT_EQ(window.pixel(10, 10), 0xFF0000) << std::hex << window.pixel(10, 10);
    EXPECT_EQ(window.pixel(10, 50), 0x0000FF) << std::hex << window.pixel(10, 50);
    // The context goes first, since its device was made on this window.
    context->unref();
    window.close();
}
