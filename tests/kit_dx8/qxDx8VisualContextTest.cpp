#include <gtest/gtest.h>

#include "kitDx8TestSupport.h"
#include "qxDx8Classes.h"
#include "qxGfxEnums.h"
#include "qxMetaObject.h"

TEST(qxDx8VisualContext, MadeByClassNameOpensItsDeviceAndClears)
{
    setGfxSettings(nullptr);
    qxDxVisualContext* context = makeContext();
    ASSERT_NE(context, nullptr);
    EXPECT_STREQ(context->getMeta()->getName(), "qxDx8VisualContext");
    ASSERT_EQ(context->initializeDevice(), qxResult(0)) << context->getDeviceError();
    ASSERT_NE(context->getDxDevice(), nullptr);
    context->setClearColor(qxVec4f(1.0f, 0.5f, 0.25f, 1.0f));
    ASSERT_TRUE(context->beginScene());
    EXPECT_EQ(context->clear(QX_GFX_RENDER_BUFFER_BITS_COLOR | QX_GFX_RENDER_BUFFER_BITS_DEPTH), 0);
    context->endSceneAndPresent();
    EXPECT_TRUE(near(pixelAt(context, 10, 10), 255, 127, 63));
    context->unref();
}
