/*
 * Checks the operations that build one image from another: cutting, pasting, scaling, turning, mip
 * levels, and moving or comparing single components. Most inputs are small numbered pictures,
 * where a pixel's value tells its position, so an expected row shows directly which source pixels
 * were picked. Results go to the image the method is called on, and the source is passed as an
 * argument; the mip, paste and mask tests also change an image in place. Rows are counted in
 * storage order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "kitGfxImageTestSupport.h"

namespace {
using V = std::vector<uint8_t>;

// An L_8 image whose pixel (x, y) is 10 × y + x.
void numbered(qxImage* image, uint32_t w, uint32_t h)
{
    ASSERT_TRUE(image->setupPlatform(nullptr, QX_GFX_TEXTURE_FORMAT_L_8, w, h));
    // The null source leaves the pixels to the caller. The fill covers the row padding too, which
    // the loop below does not reach.
    std::fill(image->_pImage, image->_pImage + image->_imageSize, 0);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) image->getPixelAddress(int(x), int(y))[0] = uint8_t(10 * y + x);
}
// Copies the pixels of one row without its padding. It takes one byte per pixel, so it suits 8-bit
// formats.
V rowOf(const qxImage* image, int y)
{
    const uint8_t* p = image->getPixelAddress(0, y);
    return V(p, p + image->_px);
}
}  // namespace

TEST(qxImageOps, SubImagesScalingAndTurns)
{
    ImageHolder src, out;
    numbered(src.image, 4, 3);
    ASSERT_TRUE(out->copySubImage(src.image, 1, 1, 2, 2));
    EXPECT_EQ(rowOf(out.image, 0), (V{11, 12}));
    EXPECT_EQ(rowOf(out.image, 1), (V{21, 22}));
    // Column 3 plus width 2 ends at 5, past the 4 columns, and is refused instead of clipped.
    EXPECT_FALSE(out->copySubImage(src.image, 3, 0, 2, 1));
    // Expects pixels 0 and 2 of row 0, with nothing blended in from the rows holding 10 and 20.
    ASSERT_TRUE(out->scale(2, 1, src.image));
    EXPECT_EQ(rowOf(out.image, 0), (V{0, 2}));
    ImageHolder two;
    numbered(two.image, 2, 1);
    // Widening 0, 1 expects 1 in the second place; simply repeating each pixel would give 0, 0, 1,
    // 1.
    ASSERT_TRUE(out->scale(4, 1, two.image));
    EXPECT_EQ(rowOf(out.image, 0), (V{0, 1, 1, 1}));
    // The sides swap to 3 × 4, and the first row is source column 0 read from the last row back.
    // For -90 it is column 3 read forward.
    ASSERT_TRUE(out->rotate(src.image, 90));
    EXPECT_EQ(out->_px, 3u);
    EXPECT_EQ(rowOf(out.image, 0), (V{20, 10, 0}));
    ASSERT_TRUE(out->rotate(src.image, -90));
    EXPECT_EQ(rowOf(out.image, 0), (V{3, 13, 23}));
    ASSERT_TRUE(out->rotate(src.image, 180));
    EXPECT_EQ(rowOf(out.image, 0), (V{23, 22, 21, 20}));
    // An angle that is not a quarter turn still succeeds, and the first row arrives unturned.
    ASSERT_TRUE(out->rotate(src.image, 45));
    EXPECT_EQ(rowOf(out.image, 0), (V{0, 1, 2, 3}));
    ASSERT_TRUE(out->flipVertical(src.image));
    EXPECT_EQ(rowOf(out.image, 0), (V{20, 21, 22, 23}));
    ASSERT_TRUE(out->mirrorHorizontal(src.image));
    EXPECT_EQ(rowOf(out.image, 0), (V{3, 2, 1, 0}));
    ImageHolder paste;
    numbered(paste.image, 4, 3);
    ASSERT_TRUE(paste->pasteSubImage(two.image, 2, 2));
    EXPECT_EQ(rowOf(paste.image, 2), (V{20, 21, 0, 1}));
    EXPECT_FALSE(paste->pasteSubImage(two.image, 3, 2));
}

TEST(qxImageOps, MipChains)
{
    ImageHolder image;
    ASSERT_TRUE(image->setupPlatform(nullptr, QX_GFX_TEXTURE_FORMAT_RGBA_8888_32, 5, 3));
    for (int i = 0; i < image->_imageSize; ++i) image->_pImage[i] = uint8_t(i);
    // A null source means the image reduces itself. Sides halve rounding down, 5 × 3 to 2 × 1. The
    // first byte averages the 2 × 2 neighbours at offsets 0, 4, 20 and 24: 48 / 4 = 12.
    ASSERT_TRUE(image->makeNextMipLevel(nullptr));
    EXPECT_EQ(image->_px, 2u);
    EXPECT_EQ(image->_py, 1u);
    EXPECT_EQ(image->_pImage[0], (0 + 4 + 20 + 24) >> 2);
    ASSERT_TRUE(image->makeNextMipLevel(nullptr));
    EXPECT_EQ(image->_px, 1u);
    // A 1 × 1 image still succeeds and stays 1 × 1, so a loop over levels cannot wait for a
    // failure to stop.
    ASSERT_TRUE(image->makeNextMipLevel(nullptr));
    EXPECT_EQ(image->_px, 1u);
    EXPECT_EQ(image->_py, 1u);
    // 565 averages the widened pixels and packs them again.
    ImageHolder packed, mip;
    ASSERT_TRUE(packed->setupPlatform(nullptr, QX_GFX_TEXTURE_FORMAT_RGB_565_16, 2, 2));
    // Two rows, each a white and a black pixel. Bytes 4 to 7 and 12 to 15 are filler that is not
    // copied.
    const uint8_t pixels[] = {0xFF, 0xFF, 0x00, 0x00, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) packed->_pImage[i] = pixels[i];
    for (int i = 0; i < 4; ++i) packed->_pImage[packed->_bytesPerRow + i] = pixels[8 + i];
    ASSERT_TRUE(mip->makeNextMipLevel(packed.image));
    EXPECT_EQ(mip->_pfmt, QX_GFX_TEXTURE_FORMAT_RGB_565_16);
    // Each component averages to (255 + 0 + 255 + 0) / 4 = 127, which packs as 15, 31, 15: 0x7800
    // + 0x3E0 + 0xF.
    EXPECT_EQ(mip->_pImage[0] | mip->_pImage[1] << 8, 0x7BEF);  // 127 in each widened component
}

TEST(qxImageOps, ComponentsAndMasks)
{
    ImageHolder rgb, plane;
    ASSERT_TRUE(rgb->setupPlatform(nullptr, QX_GFX_TEXTURE_FORMAT_RGB_888_24, 2, 1));
    numbered(plane.image, 2, 1);
    EXPECT_FALSE(rgb->setComponentFromImage(plane.image, QX_GFX_IMAGE_CMPNT_A));
    ImageHolder la;
    ASSERT_TRUE(la->setupPlatform(nullptr, QX_GFX_TEXTURE_FORMAT_LA_88_16, 2, 1));
    ASSERT_TRUE(la->setComponentFromImage(plane.image, QX_GFX_IMAGE_CMPNT_L));
    EXPECT_EQ(la->_pImage[2], 1);
    ImageHolder alpha;
    // Byte 3 is the alpha of the second pixel, since each pixel stores grey and then alpha.
    la->_pImage[3] = 99;
    ASSERT_TRUE(alpha->extractComponent(la.image, QX_GFX_IMAGE_CMPNT_A));
    EXPECT_EQ(alpha->_pfmt, QX_GFX_TEXTURE_FORMAT_A_8);
    EXPECT_EQ(alpha->_pImage[1], 99);
    ImageHolder a, b;
    numbered(a.image, 2, 1);
    numbered(b.image, 2, 1);
    a->_pImage[0] = 200, b->_pImage[0] = 10;
    // The mask replaces the pixels of a: 200 against 10 differs by more than 10 and becomes 255,
    // while the equal second pixels become 0.
    EXPECT_EQ(a->differenceMask(b.image, 10), 1);
    EXPECT_EQ(a->_pImage[0], 255);
    EXPECT_EQ(a->_pImage[1], 0);
}
