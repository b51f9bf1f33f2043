#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "kitGfxImageTestSupport.h"
#include "qxClut.h"
#include "qxImageConvert.h"
#include "qxMetaObject.h"

namespace {

using V = std::vector<uint8_t>;

// One row of two pixels in the platform layout, converted from → to.
struct ConvertCase {
    int from, to;
    V source, expected;
};

const ConvertCase kCases[] = {
    {0, 1, {7, 200}, {7, 200}},
    {0, 3, {7, 200}, {7, 255, 200, 255}},
    {0, 7, {7, 200}, {7, 7, 7, 255, 200, 200, 200, 255}},
    {1, 0, {7, 200}, {7, 200}},
    {1, 3, {7, 200}, {0, 7, 0, 200}},
    {1, 7, {7, 200}, {255, 255, 255, 7, 255, 255, 255, 200}},
    {2, 3, {0x3F, 0xA1}, {255, 51, 17, 170}},
    {3, 2, {0xF0, 0x3C, 0x12, 0xFF}, {0x3F, 0xF1}},
    {3, 7, {9, 200, 255, 0}, {9, 9, 9, 200, 255, 255, 255, 0}},
    // blue, green, red in memory
    {5, 7, {10, 20, 30, 255, 128, 0}, {10, 20, 30, 255, 255, 128, 0, 255}},
    {5, 10, {0xFF, 0xFF, 0xFF, 0x08, 0x04, 0xF8}, {0xFF, 0xFF, 0x21, 0xF8}},
    {5, 8, {0xFF, 0xFF, 0xFF, 0, 0, 0}, {0xFF, 0xFF, 0x00, 0x80}},
    {7, 0, {0, 0, 255, 9, 255, 255, 255, 0}, {76, 255}},
    {7, 3, {0, 255, 0, 9, 255, 0, 0, 200}, {150, 9, 29, 200}},
    {7, 5, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 5, 6, 7}},
    {7, 8, {0xFF, 0xFF, 0xFF, 0x80, 0xFF, 0, 0, 0x7F}, {0xFF, 0xFF, 0x1F, 0x00}},
    {7, 9, {0x10, 0x20, 0x30, 0x40, 0xFF, 0xFF, 0xFF, 0xFF}, {0x21, 0x43, 0xFF, 0xFF}},
    {7, 10, {0xFF, 0, 0, 1, 0, 0xFF, 0, 1}, {0x1F, 0x00, 0xE0, 0x07}},
    {7, 12, {0xFF, 0xFF, 0xFF, 0xE0, 0x10, 0x20, 0x30, 0x40}, {0xFF, 0xFF, 0x23, 0x21}},
    {8, 7, {0xFF, 0xFF, 0x1F, 0x00}, {255, 255, 255, 255, 255, 0, 0, 0}},
    {9, 7, {0x21, 0x43, 0xFF, 0xFF}, {0x11, 0x22, 0x33, 0x44, 255, 255, 255, 255}},
    {10, 5, {0xFF, 0xFF, 0x1F, 0x00}, {255, 255, 255, 255, 0, 0}},
    {10, 7, {0xFF, 0xFF, 0x1F, 0x00}, {248, 252, 248, 255, 248, 0, 0, 255}},
};

int formatOf(int f) { return f; }

}  // namespace

TEST(qxImageConvert, ConversionTableOnKnownPixels)
{
    for (const ConvertCase& c : kCases) {
        ImageHolder source, target;
        ASSERT_TRUE(source->setupPlatform(nullptr, c.from, 2, 1));
        std::memcpy(source->_pImage, c.source.data(), c.source.size());
        ASSERT_TRUE(target->convert(c.to, source.image)) << c.from << " -> " << c.to;
        EXPECT_EQ(target->_pfmt, c.to);
        EXPECT_EQ(V(target->_pImage, target->_pImage + c.expected.size()), c.expected) << c.from << " -> " << c.to;
        // In place gives the same bytes.
        ASSERT_TRUE(source->convert(c.to));
        EXPECT_EQ(V(source->_pImage, source->_pImage + c.expected.size()), c.expected) << "in place " << c.from;
    }
}

// Every pair of formats: a routine exists exactly where the table has one.
TEST(qxImageConvert, EveryPairHasTheTablesRoutinesOnly)
{
    const std::set<std::pair<int, int>> routines = {
        {0, 1}, {0, 3}, {0, 7}, {1, 0}, {1, 3}, {1, 7}, {2, 3}, {3, 2}, {3, 7}, {5, 7}, {5, 8}, {5, 10}, {5, 22},
        {5, 23}, {7, 0}, {7, 3}, {7, 5}, {7, 8}, {7, 9}, {7, 10}, {7, 12}, {7, 13}, {7, 14}, {7, 15}, {7, 21}, {7, 24}, {7, 25}, {8, 7},
        {9, 7}, {10, 5}, {10, 7}, {13, 7}, {13, 14}, {14, 7}, {15, 7}, {16, 7}, {0x10000, 7}, {0x10000, 8},
        {0x10000, 9}, {0x10000, 0x10001}, {0x10001, 8}, {0x10001, 0x10000}};
    std::vector<int> formats;
    for (int f = 0; f <= 28; ++f) formats.push_back(f);
    for (int f : {0x10000, 0x10001, 0x10002}) formats.push_back(f);
    qxImageConvert* converter = qxCreateImageConvert();
    ASSERT_NE(converter, nullptr);
    EXPECT_STREQ(converter->getMeta()->getName(), "qxDxImageConvert");
    for (int from : formats)
        for (int to : formats) {
            if (from == to) continue;
            bool expected = routines.count({from, to}) != 0;
            EXPECT_EQ(converter->getConversionRoutine(101, from, to, 4, 4) != nullptr, expected) << from << " -> " << to;
        }
    // Compression only where each side is below 4 or a multiple of 4.
    EXPECT_EQ(converter->getConversionRoutine(101, 7, 13, 6, 8), nullptr);
    EXPECT_NE(converter->getConversionRoutine(101, 7, 13, 2, 2), nullptr);
    EXPECT_EQ(converter->getConversionRoutine(101, 7, 15, 8, 5), nullptr);
    converter->unref();
}

TEST(qxImageConvert, PaletteLookupsAndIndexPacking)
{
    ImageHolder image, out;
    qxClut* clut = qxClut::instantiateFromPool(nullptr);
    const uint8_t entries[8] = {10, 20, 30, 40, 250, 240, 230, 220};
    ASSERT_TRUE(clut->setup(QX_GFX_TEXTURE_FORMAT_RGBA_8888_32, 2, entries));
    ASSERT_TRUE(image->setupPlatform(nullptr, QX_GFX_TEXTURE_FORMAT_X_8, 3, 1));
    image->setClut(clut);
    clut->unref();
    image->_pImage[0] = 1, image->_pImage[1] = 0, image->_pImage[2] = 9;  // 9 takes the last entry
    ASSERT_TRUE(out->convert(QX_GFX_TEXTURE_FORMAT_RGBA_8888_32, image.image));
    EXPECT_EQ(V(out->_pImage, out->_pImage + 12), (V{230, 240, 250, 220, 30, 20, 10, 40, 230, 240, 250, 220}));
    ASSERT_TRUE(out->convert(QX_GFX_TEXTURE_FORMAT_X_4, image.image));
    EXPECT_EQ(V(out->_pImage, out->_pImage + 2), (V{0x01, 0x90}));
    ASSERT_NE(out->getClut(), nullptr);
    EXPECT_NE(out->getClut(), image->getClut());
    ImageHolder back;
    ASSERT_TRUE(back->convert(QX_GFX_TEXTURE_FORMAT_X_8, out.image));
    EXPECT_EQ(V(back->_pImage, back->_pImage + 3), (V{1, 0, 9}));
    // 17 entries are too many for X_4.
    image->getClut()->resize(17);
    EXPECT_FALSE(image->canConvertTo(QX_GFX_TEXTURE_FORMAT_X_4));
}

TEST(qxImageConvert, DxtDecodingAndItsEdges)
{
    // One DXT1 block, c0 = c1 = white: three-colour mode, index 3 is transparent black.
    ImageHolder dxt, out;
    ASSERT_TRUE(dxt->setupPlatform(nullptr, QX_GFX_TEXTURE_FORMAT_RGBA_DXT1, 2, 2));
    EXPECT_EQ(dxt->_imageSize, 8);
    const uint8_t block[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0x0C, 0, 0};  // pixel (1, 1) uses index 3
    std::memcpy(dxt->_pImage, block, 8);
    ASSERT_TRUE(out->convert(QX_GFX_TEXTURE_FORMAT_RGBA_8888_32, dxt.image));
    EXPECT_EQ(out->_px, 2u);
    EXPECT_EQ(V(out->_pImage, out->_pImage + 8), (V{255, 255, 255, 255, 255, 255, 255, 255}));
    EXPECT_EQ(V(out->_pImage + 8, out->_pImage + 16), (V{255, 255, 255, 255, 0, 0, 0, 0}));
    // DXT5 alpha: a0 = 255, a1 = 0, indices all 1 → 0; a 6 × 6 image cut at its edge.
    ImageHolder dxt5, out5;
    ASSERT_TRUE(dxt5->setupPlatform(nullptr, QX_GFX_TEXTURE_FORMAT_RGBA_DXT5, 6, 6));
    EXPECT_EQ(dxt5->_imageSize, 16);
    const uint8_t b5[16] = {255, 0, 0x49, 0x92, 0x24, 0x49, 0x92, 0x24, 0x1F, 0, 0x1F, 0, 0, 0, 0, 0};
    std::memcpy(dxt5->_pImage, b5, 16);
    ASSERT_TRUE(out5->convert(QX_GFX_TEXTURE_FORMAT_RGBA_8888_32, dxt5.image));
    EXPECT_EQ(V(out5->_pImage, out5->_pImage + 4), (V{255, 0, 0, 0}));
}

TEST(qxImageConvert, ReorderComponentsTogglesOrder)
{
    ImageHolder image;
    const uint8_t rgba[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_TRUE(image->setup(rgba, QX_GFX_TEXTURE_FORMAT_RGBA_8888_32, QX_GFX_IMAGE_ORDER_OGL, 2, 1));
    ASSERT_TRUE(image->reorderComponents());
    EXPECT_EQ(image->_order, uint32_t(QX_GFX_IMAGE_ORDER_DX));
    EXPECT_EQ(V(image->_pImage, image->_pImage + 8), (V{3, 2, 1, 4, 7, 6, 5, 8}));
    ASSERT_TRUE(image->reorderComponents());
    EXPECT_EQ(V(image->_pImage, image->_pImage + 8), V(rgba, rgba + 8));
    ImageHolder x5551;
    const uint8_t v[4] = {0x01, 0x80, 0, 0};  // one row, padded to 4 bytes
    ASSERT_TRUE(x5551->setup(v, QX_GFX_TEXTURE_FORMAT_RGBA_5551_16, QX_GFX_IMAGE_ORDER_OGL, 1, 1));
    ASSERT_TRUE(x5551->reorderComponents());
    EXPECT_EQ(x5551->_pImage[0] | x5551->_pImage[1] << 8, 0xC000);
    ASSERT_TRUE(x5551->reorderComponents());
    EXPECT_EQ(x5551->_pImage[0] | x5551->_pImage[1] << 8, 0x8001);
}

TEST(qxImageConvert, SameFormatOwnsTheDataAndRefusalsChangeNothing)
{
    uint8_t external[4] = {1, 2, 3, 4};
    ImageHolder image;
    image->setFormat(QX_GFX_TEXTURE_FORMAT_L_8);
    image->setWidth(4);
    image->setHeight(1);
    image->setImageData(external, 4);
    EXPECT_FALSE(image->_localImage);
    ASSERT_TRUE(image->convert(QX_GFX_TEXTURE_FORMAT_L_8));
    EXPECT_TRUE(image->_localImage);
    EXPECT_NE(image->_pImage, external);
    EXPECT_FALSE(image->convert(QX_GFX_TEXTURE_FORMAT_Z_8));
    EXPECT_EQ(image->_pfmt, QX_GFX_TEXTURE_FORMAT_L_8);
    (void)formatOf;
}
