#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kitDx8TestSupport.h"
#include "qxGfxEnums.h"
#include "qxImage.h"

namespace {

using namespace d3d8;

constexpr D3DCOLOR kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF, kWhite = 0xFFFFFFFF;

class DestinationTest : public StartedContextTest<> {
protected:
    void SetUp() override
    {
        StartedContextTest::SetUp();
        if (HasFatalFailure())
            return;
        back = context->getCurrentRenderDestination();
        device()->SetRenderState(D3DRS_LIGHTING, 0);
        device()->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        device()->SetRenderState(D3DRS_ZENABLE, 0);
    }
    IDirect3DDevice8* device() { return context->getDxDevice(); }
    int create(int type, int width, int height, int depthBits = 16)
    {
        qxGfxRenderDestinationDesc d{type, width, height, 24, 8, depthBits, 0, 0.5f};
        return context->createRenderDestination(d);
    }
    // A screen-space quad in the current target's pixels, rows from the top.
    void quad(float x0, float y0, float x1, float y1, D3DCOLOR colour, bool textured = false)
    {
        struct V {
            float x, y, z, rhw;
            D3DCOLOR c;
            float u, v;
        };
        const V v[4] = {{x0, y0, 0.5f, 1, colour, 0, 0}, {x1, y0, 0.5f, 1, colour, 1, 0},
                        {x0, y1, 0.5f, 1, colour, 0, 1}, {x1, y1, 0.5f, 1, colour, 1, 1}};
        device()->SetVertexShader(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | (textured ? 0x100u : 0u));
        ASSERT_EQ(device()->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(V)), D3D_OK);
    }
    // The picture drawn into a texture destination: red, green over the top half.
    void drawInto()
    {
        device()->BeginScene();
        device()->Clear(0, nullptr, D3DCLEAR_TARGET, kRed, 1.0f, 0);
        quad(0, 0, 16, 8, kGreen);
        device()->EndScene();
    }
    // 0xRRGGBB of pixel (x, y) of an image filled bottom-up, y from the image's first row.
    static uint32_t imagePixel(const qxImage* image, int x, int y)
    {
        const uint8_t* p = image->getPixelAddress(x, y);
        return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
    uint32_t rgb(int x, int y)
    {
        Rgb p = pixelAt(context, x, y);
        return uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | uint32_t(p.b);
    }
    int back = -1;
};

TEST_F(DestinationTest, IdsComeFromTheTopOfTheFreeStack)
{
    EXPECT_EQ(back, 0x20003);
    const int a = create(QX_GFX_RENDERDESTINATION_SINGLE_BUFFERED_VISUAL, 16, 16);
    const int b = create(QX_GFX_RENDERDESTINATION_TEXTURE, 16, 16);
    EXPECT_EQ(a, 0x20002);
    EXPECT_EQ(b, 0x20001);
    EXPECT_EQ(context->getRenderDestinationType(b), QX_GFX_RENDERDESTINATION_TEXTURE);
    EXPECT_EQ(context->getRenderDestinationFloatParameter(b), 0.5f);
    context->destroyRenderDestination(a);
    EXPECT_EQ(create(QX_GFX_RENDERDESTINATION_SINGLE_BUFFERED_VISUAL, 8, 8), 0x20002);
    for (int i = 0; i < 6; ++i) // past the first four records the pool grows
        EXPECT_GE(create(QX_GFX_RENDERDESTINATION_SINGLE_BUFFERED_VISUAL, 8, 8), 0x20000);

    // Sizes: zero changes nothing, what the device cannot draw is refused.
    int w = 0, h = 0;
    EXPECT_TRUE(context->setRenderDestinationSize(b, 0, 100));
    context->getRenderDestinationSize(b, w, h);
    EXPECT_EQ(w, 16);
    EXPECT_FALSE(context->setRenderDestinationSize(b, 100000, 4));
    EXPECT_FALSE(context->setRenderDestinationSize(b, 4, 4097)) << "past the device's largest texture";
    context->getRenderDestinationSize(b, w, h);
    EXPECT_EQ(w, 16);
    EXPECT_TRUE(context->setRenderDestinationSize(b, 32, 8));
    context->getRenderDestinationSize(b, w, h);
    EXPECT_EQ(w, 32);
    EXPECT_EQ(h, 8);
    // A texture destination is made current by attaching, a plain one not by it.
    // (Creating one made it the current record, as far as the context knows.)
    const int current = context->getCurrentRenderDestination();
    EXPECT_FALSE(context->makeRenderDestinationCurrent(b));
    int texture = -1;
    EXPECT_FALSE(context->attachRenderDestinationTexture(0x20002, texture));
    EXPECT_EQ(context->getCurrentRenderDestination(), current);
}

TEST_F(DestinationTest, DrawnIntoReadBackBoundAsATextureAndCopied)
{
    const int t = create(QX_GFX_RENDERDESTINATION_TEXTURE, 16, 16, 0);
    int texture = -1;
    ASSERT_TRUE(context->attachRenderDestinationTexture(t, texture));
    ASSERT_GE(texture, 0x10000);
    EXPECT_EQ(context->getCurrentRenderDestination(), t);
    EXPECT_EQ(context->getRenderDestinationColorBits(t), 24);
    EXPECT_EQ(context->getRenderDestinationAlphaBits(t), 8);
    drawInto();

    // Read back: the image runs bottom-up, so its last row is the surface's top.
    qxImage* image = qxCreateImage(nullptr);
    ASSERT_TRUE(context->readPixels(t, image, 0, 0, 16, 16));
    EXPECT_EQ(image->_px, 16u);
    EXPECT_EQ(imagePixel(image, 3, 15), 0x00FF00u);
    EXPECT_EQ(imagePixel(image, 3, 0), 0xFF0000u);
    // 4 x 2 at (0, 2) of the bottom-up rows: two red rows.
    ASSERT_TRUE(context->readPixels(t, image, 0, 2, 4, 2));
    EXPECT_EQ(image->_px, 4u);
    EXPECT_EQ(image->_py, 2u);
    EXPECT_EQ(imagePixel(image, 0, 1), 0xFF0000u);
    EXPECT_FALSE(context->readPixels(t, nullptr, 0, 0, 4, 4));
    EXPECT_FALSE(context->readPixels(0x20000 | 0x0F00, image, 0, 0, 4, 4)) << "no such destination";

    // Back to the back buffer; the texture drawn over all of it.
    ASSERT_TRUE(context->makeRenderDestinationCurrent(back));
    EXPECT_EQ(context->getCurrentRenderDestination(), back);
    device()->SetTexture(0, context->getDeviceTexture(texture));
    device()->BeginScene();
    device()->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    quad(0, 0, 64, 64, kWhite, true);
    device()->EndScene();
    device()->SetTexture(0, nullptr);
    EXPECT_EQ(rgb(8, 8), 0x00FF00u);
    EXPECT_EQ(rgb(8, 56), 0xFF0000u);

    // A copy larger than both: 32 x 32 from the source's bottom-left corner to
    // the destination's top-left.
    device()->BeginScene();
    device()->Clear(0, nullptr, D3DCLEAR_TARGET, kBlue, 1.0f, 0);
    quad(0, 32, 32, 64, kRed); // the bottom-left quarter
    device()->EndScene();
    const int small = create(QX_GFX_RENDERDESTINATION_SINGLE_BUFFERED_VISUAL, 32, 32);
    ASSERT_TRUE(context->copySurfaceRect(back, small, 0, 0, 100, 100, 0, 0));
    ASSERT_TRUE(context->readPixels(small, image, 0, 0, 32, 32));
    int red = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            red += imagePixel(image, x, y) == 0xFF0000u;
    EXPECT_EQ(red, 32 * 32);
    // A sub-rectangle 8 x 4 from (2, 1) of the texture (bottom-up) to (40, 5) of the back buffer.
    ASSERT_TRUE(context->copySurfaceRect(t, back, 2, 1, 8, 4, 40, 5));
    EXPECT_EQ(rgb(40, 5), 0xFF0000u);
    EXPECT_EQ(rgb(47, 8), 0xFF0000u);
    EXPECT_EQ(rgb(48, 8), 0x0000FFu);
    EXPECT_EQ(rgb(40, 9), 0x0000FFu);
    EXPECT_FALSE(context->copySurfaceRect(t, 12345, 0, 0, 4, 4, 0, 0));

    // An image into the texture at (2, 3): what setTextureSubImage does.
    const uint8_t blue[2 * 2 * 4] = {255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255};
    qxImage* patch = qxCreateImage(nullptr);
    ASSERT_TRUE(patch->setup(blue, QX_GFX_TEXTURE_FORMAT_RGBA_8888_32, QX_GFX_IMAGE_ORDER_DX, 2, 2));
    ASSERT_TRUE(context->setTextureSubImage(texture, 2, 3, -1, -1, patch));
    ASSERT_TRUE(context->readPixels(t, image, 0, 0, 16, 16));
    EXPECT_EQ(imagePixel(image, 2, 15 - 3), 0x0000FFu);
    EXPECT_EQ(imagePixel(image, 3, 15 - 4), 0x0000FFu);
    EXPECT_EQ(imagePixel(image, 4, 15 - 3), 0x00FF00u);
    EXPECT_FALSE(context->copyImageToTexture(patch, 0, 0, 2, 2, 0x10000 | 0x7FF, 0, 0)) << "no such texture";
    // A 24-bit image (blue-green-red: cyan, red) is converted on its way into
    // the rectangle; the texels beside it stay as they were.
    const uint32_t beside = imagePixel(image, 8, 15 - 3);
    const uint8_t cyanRed[2 * 3] = {255, 255, 0, 0, 0, 255};
    qxImage* rgb24 = qxCreateImage(nullptr);
    ASSERT_TRUE(rgb24->setup(cyanRed, QX_GFX_TEXTURE_FORMAT_RGB_888_24, QX_GFX_IMAGE_ORDER_DX, 2, 1));
    ASSERT_TRUE(context->setTextureSubImage(texture, 6, 3, -1, -1, rgb24));
    ASSERT_TRUE(context->readPixels(t, image, 0, 0, 16, 16));
    EXPECT_EQ(imagePixel(image, 6, 15 - 3), 0x00FFFFu);
    EXPECT_EQ(imagePixel(image, 7, 15 - 3), 0xFF0000u);
    EXPECT_EQ(imagePixel(image, 8, 15 - 3), beside);
    EXPECT_EQ(imagePixel(image, 2, 15 - 3), 0x0000FFu) << "the patch before";
    rgb24->unref();
    patch->unref();
    image->unref();
}

// A lost device with a texture destination current: after the reset the
// destination is current again and the same drawing gives the same pixels.
TEST_F(DestinationTest, ALostDeviceComesBackToTheSameDestination)
{
    const int t = create(QX_GFX_RENDERDESTINATION_TEXTURE, 16, 16, 0);
    int texture = -1;
    ASSERT_TRUE(context->attachRenderDestinationTexture(t, texture));
    qxImage* before = qxCreateImage(nullptr);
    qxImage* after = qxCreateImage(nullptr);
    ASSERT_TRUE(context->beginScene());
    device()->EndScene();
    drawInto();
    ASSERT_TRUE(context->readPixels(t, before, 0, 0, 16, 16));
    testhooks::injectDeviceLost(device());
    device()->BeginScene();
    context->endSceneAndPresent(); // the loss shows mid-frame
    ASSERT_TRUE(context->_deviceLost);
    ASSERT_EQ(context->checkDeviceLost(), 0);
    EXPECT_EQ(context->getCurrentRenderDestination(), t);
    IDirect3DSurface8* target = nullptr;
    ASSERT_EQ(device()->GetRenderTarget(&target), D3D_OK);
    D3DSURFACE_DESC desc{};
    target->GetDesc(&desc);
    target->Release();
    EXPECT_EQ(desc.Width, 16u);
    EXPECT_NE(context->getDeviceTexture(texture), nullptr);
    device()->SetRenderState(D3DRS_LIGHTING, 0);
    device()->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    drawInto();
    ASSERT_TRUE(context->readPixels(t, after, 0, 0, 16, 16));
    ASSERT_EQ(before->_imageSize, after->_imageSize);
    EXPECT_EQ(std::memcmp(before->_pImage, after->_pImage, size_t(before->_imageSize)), 0);
    before->unref();
    after->unref();
    // Destroying the current destination puts the back buffer in its place.
    context->destroyRenderDestination(t);
    EXPECT_EQ(context->getCurrentRenderDestination(), back);
}

} // namespace
