/*
 * Checks the layout arithmetic and format rules of the kit's image record, without reading an
 * image file. A table of sizes drives updateLayout, which turns format, width and height into row
 * bytes, total size and _pz. The other tests cover a fresh record's defaults, the free format
 * functions, and the change between padded platform rows and tightly packed portable rows. In each
 * layout test the format and sides are set before the layout is computed, because the sizes follow
 * from them.
 */
#include <gtest/gtest.h>

#include "kitGfxImageTestSupport.h"
#include "qxImageFormats.h"
#include "qxMetaObject.h"
#include <cstring>

namespace {

// Input format and sides, then the three values expected from updateLayout. For block formats
// rowBytes covers one row of 4 × 4 blocks: DXT1 at 6 × 6 has 2 blocks of 8 bytes, so 16, and two
// block rows make 32. An imageSize of -1 means the total is too large, though rowBytes is still
// given. In 32 bits, 262140 × 32769 would wrap to 131068. pz is not simply bytes per pixel: the
// 565 row takes 2 bytes a pixel but expects 3.
struct SizeCase {
    int format;
    uint32_t width, height;
    int32_t rowBytes, imageSize;
    uint32_t pz;
};

// Sizes of the platform image (rows rounded up to 4 bytes; block formats as given).
const SizeCase kSizes[] = {
    {QX_GFX_TEXTURE_FORMAT_RGB_888_24, 3, 5, 12, 60, 3},
    {QX_GFX_TEXTURE_FORMAT_RGBA_8888_32, 3, 2, 12, 24, 4},
    {QX_GFX_TEXTURE_FORMAT_L_8, 5, 3, 8, 24, 1},
    {QX_GFX_TEXTURE_FORMAT_RGB_565_16, 3, 2, 8, 16, 3},
    {QX_GFX_TEXTURE_FORMAT_X_4, 5, 2, 4, 8, 1},
    // Partial blocks at the right and bottom edges are stored whole.
    {QX_GFX_TEXTURE_FORMAT_RGB_DXT1, 6, 6, 16, 32, 4},
    {QX_GFX_TEXTURE_FORMAT_RGBA_DXT3, 5, 9, 32, 96, 4},
    {QX_GFX_TEXTURE_FORMAT_RGB_DXT1, 8, 8, 16, 32, 4},
    {QX_GFX_TEXTURE_FORMAT_RGBA_DXT5, 256, 256, 1024, 65536, 4},
    {QX_GFX_TEXTURE_FORMAT_TILED_L_8_CONSOLE_C, 16, 16, 16, 256, 1},
    {QX_GFX_TEXTURE_FORMAT_TILED_Z_32_CONSOLE_C, 8, 8, 32, 256, 1},
    {QX_GFX_TEXTURE_FORMAT_Z_24, 2, 1, 8, 8, 3},
    {QX_GFX_TEXTURE_FORMAT_XA_88_16, 3, 3, 8, 24, 2},
    {QX_GFX_TEXTURE_FORMAT_RGB_888_24, 65535, 1, 196608, 196608, 3},
    // Totals past the largest pixel block: no size (a 32-bit cut would wrap small).
    {QX_GFX_TEXTURE_FORMAT_RGBA_8888_32, 65535, 32769, 262140, -1, 4},
    {QX_GFX_TEXTURE_FORMAT_RGBA_8888_32, 65535, 65535, 262140, -1, 4},
};

}  // namespace

TEST(qxImageFormats, SizeRulesOfThePlatformImage)
{
    for (const SizeCase& c : kSizes) {
        ImageHolder image;
        image->_pfmt = c.format;
        image->setWidth(c.width);
        image->setHeight(c.height);
        image->updateLayout();
        EXPECT_EQ(image->_bytesPerRow, c.rowBytes) << c.format << " " << c.width;
        EXPECT_EQ(image->_imageSize, c.imageSize) << c.format << " " << c.width;
        EXPECT_EQ(image->_pz, c.pz) << c.format;
    }
}

TEST(qxImageFormats, RecordDefaultsAndSixteenBitSides)
{
    ImageHolder image;
    ASSERT_NE(image.image, nullptr);
    EXPECT_STREQ(image->getMeta()->getName(), "qxDx8Image");
    EXPECT_EQ(image->_ps, 1u);
    EXPECT_EQ(image->_order, 100u);
    EXPECT_EQ(image->_pfmt, 7);
    // A fresh record holds -2 here, which differs from the -1 that updateLayout stores for an
    // oversized image.
    EXPECT_EQ(image->_imageSize, -2);
    EXPECT_EQ(image->_bytesPerRow, -1);
    EXPECT_TRUE(image->_localImage);
    // Sides keep their low 16 bits, so 65537 becomes 1 instead of being refused.
    image->setWidth(65537);
    EXPECT_EQ(image->_px, 1u);
    // With no valid format, updateLayout falls back on _pz: 3 selects the 24-bit RGB format.
    image->_pfmt = QX_GFX_TEXTURE_FORMAT_INVALID;
    image->_pz = 3;
    image->updateLayout();
    EXPECT_EQ(image->_pfmt, QX_GFX_TEXTURE_FORMAT_RGB_888_24);
    EXPECT_EQ(image->bitsPerPixel(), 24u);
    // From this order the toggle returns false and leaves _order at 0, not at its old value.
    image->_order = QX_GFX_IMAGE_ORDER_RGBA;
    EXPECT_FALSE(image->toggleOrderConvention());
    EXPECT_EQ(image->_order, 0u);
}

TEST(qxImageFormats, PredicatesAndExpandedFormats)
{
    EXPECT_EQ(qxGetExpandedFormat(QX_GFX_TEXTURE_FORMAT_RGB_565_16), QX_GFX_TEXTURE_FORMAT_RGB_888_24);
    EXPECT_EQ(qxGetExpandedFormat(QX_GFX_TEXTURE_FORMAT_RGBA_5551_16), QX_GFX_TEXTURE_FORMAT_RGBA_8888_32);
    EXPECT_EQ(qxGetExpandedFormat(QX_GFX_TEXTURE_FORMAT_X_4), QX_GFX_TEXTURE_FORMAT_X_8);
    EXPECT_EQ(qxGetExpandedFormat(QX_GFX_TEXTURE_FORMAT_RGB_DXT1), QX_GFX_TEXTURE_FORMAT_INVALID);
    EXPECT_EQ(qxGetExpandedFormat(QX_GFX_TEXTURE_FORMAT_L_8), QX_GFX_TEXTURE_FORMAT_L_8);
    EXPECT_TRUE(hasAlphaFormat(QX_GFX_TEXTURE_FORMAT_TILED_LA_44_8_CONSOLE_C));
    // The predicate is false here although DXT5 blocks carry alpha, so a false result does not
    // prove that a picture is opaque.
    EXPECT_FALSE(hasAlphaFormat(QX_GFX_TEXTURE_FORMAT_RGBA_DXT5));
    EXPECT_TRUE(isColorFormat(QX_GFX_TEXTURE_FORMAT_RGBA_5553_16));
    EXPECT_FALSE(isColorFormat(QX_GFX_TEXTURE_FORMAT_RGBA_DXT1));
    int r, g, b, a;
    qxGetComponentPositions(QX_GFX_IMAGE_ORDER_DX, &r, &g, &b, &a);
    // The four positions are packed into one decimal number, red first: 2103 means red at byte 2,
    // green at 1, blue at 0 and alpha at 3.
    EXPECT_EQ(r * 1000 + g * 100 + b * 10 + a, 2103);
    qxGetComponentPositions(QX_GFX_IMAGE_ORDER_CONSOLE_C, &r, &g, &b, &a);
    EXPECT_EQ(r * 1000 + g * 100 + b * 10 + a, 1230);
    ASSERT_NE(getMetaEnum_QX_GFX_TEXTURE_FORMAT(), nullptr);
    ASSERT_NE(getMetaEnum_QX_GFX_IMAGE_ORDER(), nullptr);
}

TEST(qxImageFormats, PortableAndPlatformLayouts)
{
    // 3 × 2 RGB, portable rows of 9 bytes red first.
    const uint8_t portable[18] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
    ImageHolder image;
    ASSERT_TRUE(image->setupPortable(portable, QX_GFX_TEXTURE_FORMAT_RGB_888_24, 3, 2));
    // Three pixels of 3 bytes make 9, padded to 12. Red and blue trade places but the row order
    // stays: byte 12 starts the second row and holds 12, the blue of the source pixel 10, 11, 12.
    EXPECT_EQ(image->_bytesPerRow, 12);
    EXPECT_EQ(image->_order, uint32_t(QX_GFX_IMAGE_ORDER_DX));
    EXPECT_EQ(image->_pImage[0], 3);
    EXPECT_EQ(image->_pImage[2], 1);
    EXPECT_EQ(image->_pImage[12], 12);
    EXPECT_EQ(image->getD3DFormat(), uint32_t(kD3dR8G8B8));
    // Drops the 3 padding bytes of each row and puts red first again, so the 18 bytes match the
    // input. That byte order has no D3D format, hence the 0 below.
    image->toPortableLayout();
    EXPECT_EQ(image->_bytesPerRow, 9);
    EXPECT_EQ(image->getD3DFormat(), 0u);
    EXPECT_EQ(0, std::memcmp(image->_pImage, portable, 18));
}
