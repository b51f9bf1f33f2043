/*
 * Compares pixel conversions with expected bytes, first on small images written by hand and then
 * on whole rows passed to the converter's row routines. The image tests fill a buffer directly,
 * convert into another image or in place, and read the bytes back; palettes, DXT blocks and
 * component order have cases of their own. The row tests run once for each instruction level: the
 * fixture caps the level, and the test fetches a routine and holds its output against a scalar
 * formula. That cap outlives a test, so it is set before a routine is fetched and raised again
 * afterwards.
 */
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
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
    // Format numbers, handed unchanged to setupPlatform and convert. The vector lengths follow
    // from the pixel size: two pixels take 2 bytes in format 0 and 8 bytes in format 7.
    int from, to;
    V source, expected;
};

// The values make rounding and bit order visible. Towards formats 0 and 3, pure red gives 76,
// green 150 and blue 29, which add up to 255, so white stays white. From 2 to 3, the byte 0x3F
// splits into low nibble 15 and high nibble 3, each multiplied by 17: 255 and 51. From 5 to 10,
// blue 8, green 4 and red 248 shrink to 1, 1 and 31, packed as 0xF821 and stored low byte first.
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

// Runs a case twice, into a second image and then within the source itself. The order matters,
// because the conversion in place replaces the pixels that the first one has to read.
TEST(qxImageConvert, ConversionTableOnKnownPixels)
{
    for (const ConvertCase& c : kCases) {
        ImageHolder source, target;
        ASSERT_TRUE(source->setupPlatform(nullptr, c.from, 2, 1));
        std::memcpy(source->_pImage, c.source.data(), c.source.size());
        ASSERT_TRUE(target->convert(c.to, source.image)) << c.from << " -> " << c.to;
        EXPECT_EQ(target->_pfmt, c.to);
        // The comparison covers as many bytes as the case lists, so row padding behind the two
        // pixels would not count as a difference.
        EXPECT_EQ(V(target->_pImage, target->_pImage + c.expected.size()), c.expected) << c.from << " -> " << c.to;
        // In place gives the same bytes.
        ASSERT_TRUE(source->convert(c.to));
        EXPECT_EQ(V(source->_pImage, source->_pImage + c.expected.size()), c.expected) << "in place " << c.from;
    }
}

// Every pair of formats: a routine exists exactly where the table has one.
TEST(qxImageConvert, EveryPairHasTheTablesRoutinesOnly)
{
    // The full list of convertible pairs, as from and to. A routine added to or dropped from the
    // converter has to be matched here, since the loop below fails on a pair that is present on
    // one side alone.
    const std::set<std::pair<int, int>> routines = {
        {0, 1}, {0, 3}, {0, 7}, {1, 0}, {1, 3}, {1, 7}, {2, 3}, {3, 2}, {3, 7}, {5, 7}, {5, 8}, {5, 10}, {5, 22},
        {5, 23}, {7, 0}, {7, 3}, {7, 5}, {7, 8}, {7, 9}, {7, 10}, {7, 12}, {7, 13}, {7, 14}, {7, 15}, {7, 21}, {7, 24}, {7, 25}, {8, 7},
        {9, 7}, {10, 5}, {10, 7}, {13, 7}, {13, 14}, {14, 7}, {15, 7}, {16, 7}, {0x10000, 7}, {0x10000, 8},
        {0x10000, 9}, {0x10000, 0x10001}, {0x10001, 8}, {0x10001, 0x10000}};
    std::vector<int> formats;
    // Formats 0 to 28 and the three from 0x10000 make 31, so 31 * 30 = 930 ordered pairs are
    // checked once equal pairs are skipped.
    for (int f = 0; f <= 28; ++f) formats.push_back(f);
    for (int f : {0x10000, 0x10001, 0x10002}) formats.push_back(f);
    qxImageConvert* converter = qxCreateImageConvert();
    ASSERT_NE(converter, nullptr);
    EXPECT_STREQ(converter->getMeta()->getName(), "qxDxImageConvert");
    for (int from : formats)
        for (int to : formats) {
            if (from == to) continue;
            bool expected = routines.count({from, to}) != 0;
            // A size of 4 by 4 meets the side rule for compressed targets, so a null result here
            // speaks about the pair and not about the size.
            EXPECT_EQ(converter->getConversionRoutine(101, from, to, 4, 4) != nullptr, expected) << from << " -> " << to;
        }
    // Compression only where each side is below 4 or a multiple of 4.
    EXPECT_EQ(converter->getConversionRoutine(101, 7, 13, 6, 8), nullptr);
    // Both sides are below 4, so the pair refused at 6 by 8 is accepted at 2 by 2.
    EXPECT_NE(converter->getConversionRoutine(101, 7, 13, 2, 2), nullptr);
    // One unsuitable side is enough for a refusal: 8 is a multiple of 4, 5 is not.
    EXPECT_EQ(converter->getConversionRoutine(101, 7, 15, 8, 5), nullptr);
    converter->unref();
}

// Follows one indexed row through a palette lookup, through packing to four bits and back to
// eight. The entries are given as red, green, blue, alpha, while the converted pixels come out
// blue first, so {10, 20, 30, 40} is read back as {30, 20, 10, 40}.
TEST(qxImageConvert, PaletteLookupsAndIndexPacking)
{
    ImageHolder image, out;
    qxClut* clut = qxClut::instantiateFromPool(nullptr);
    const uint8_t entries[8] = {10, 20, 30, 40, 250, 240, 230, 220};
    ASSERT_TRUE(clut->setup(QX_GFX_TEXTURE_FORMAT_RGBA_8888_32, 2, entries));
    ASSERT_TRUE(image->setupPlatform(nullptr, QX_GFX_TEXTURE_FORMAT_X_8, 3, 1));
    // The palette is still used after the test gives up its reference on the next line, so the
    // image has to hold one of its own from here on.
    image->setClut(clut);
    clut->unref();
    image->_pImage[0] = 1, image->_pImage[1] = 0, image->_pImage[2] = 9;  // 9 takes the last entry
    ASSERT_TRUE(out->convert(QX_GFX_TEXTURE_FORMAT_RGBA_8888_32, image.image));
    EXPECT_EQ(V(out->_pImage, out->_pImage + 12), (V{230, 240, 250, 220, 30, 20, 10, 40, 230, 240, 250, 220}));
    ASSERT_TRUE(out->convert(QX_GFX_TEXTURE_FORMAT_X_4, image.image));
    // Indexes 1 and 0 share the first byte with the earlier pixel in the low nibble, 0x01. The odd
    // third pixel stands alone in the high nibble, 0x90. Index 9 is stored as it is, not reduced
    // to the last palette entry as in a colour lookup.
    EXPECT_EQ(V(out->_pImage, out->_pImage + 2), (V{0x01, 0x90}));
    ASSERT_NE(out->getClut(), nullptr);
    // The packed image carries a palette object of its own, so resizing the source's palette
    // further down does not reach it.
    EXPECT_NE(out->getClut(), image->getClut());
    ImageHolder back;
    ASSERT_TRUE(back->convert(QX_GFX_TEXTURE_FORMAT_X_8, out.image));
    EXPECT_EQ(V(back->_pImage, back->_pImage + 3), (V{1, 0, 9}));
    // 17 entries are too many for X_4.
    image->getClut()->resize(17);
    // The refusal depends on the palette's size and not on the indexes in use: four bits can
    // address entries 0 to 15, and the row still holds just 1, 0 and 9.
    EXPECT_FALSE(image->canConvertTo(QX_GFX_TEXTURE_FORMAT_X_4));
}

TEST(qxImageConvert, DxtDecodingAndItsEdges)
{
    // One DXT1 block, c0 = c1 = white: three-colour mode, index 3 is transparent black.
    ImageHolder dxt, out;
    ASSERT_TRUE(dxt->setupPlatform(nullptr, QX_GFX_TEXTURE_FORMAT_RGBA_DXT1, 2, 2));
    // A picture of 2 by 2 still takes a whole block of 8 bytes, which is why the full block can be
    // copied in below.
    EXPECT_EQ(dxt->_imageSize, 8);
    // The byte 0x0C is the second index row, two bits a pixel from the low end: pixel 0 gets 0 and
    // pixel 1 gets 3.
    const uint8_t block[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0x0C, 0, 0};  // pixel (1, 1) uses index 3
    std::memcpy(dxt->_pImage, block, 8);
    ASSERT_TRUE(out->convert(QX_GFX_TEXTURE_FORMAT_RGBA_8888_32, dxt.image));
    EXPECT_EQ(out->_px, 2u);
    EXPECT_EQ(V(out->_pImage, out->_pImage + 8), (V{255, 255, 255, 255, 255, 255, 255, 255}));
    EXPECT_EQ(V(out->_pImage + 8, out->_pImage + 16), (V{255, 255, 255, 255, 0, 0, 0, 0}));
    // DXT5 alpha: a0 = 255, a1 = 0, indices all 1 → 0.
    ImageHolder dxt5, out5;
    ASSERT_TRUE(dxt5->setupPlatform(nullptr, QX_GFX_TEXTURE_FORMAT_RGBA_DXT5, 4, 4));
    EXPECT_EQ(dxt5->_imageSize, 16);
    // The bytes 0x49, 0x92, 0x24 read little-endian are 0x249249, eight groups of the bits 001,
    // and they appear twice for 16 pixels. Both colour endpoints are 0x001F, pure blue.
    const uint8_t b5[16] = {255, 0, 0x49, 0x92, 0x24, 0x49, 0x92, 0x24, 0x1F, 0, 0x1F, 0, 0, 0, 0, 0};
    std::memcpy(dxt5->_pImage, b5, 16);
    ASSERT_TRUE(out5->convert(QX_GFX_TEXTURE_FORMAT_RGBA_8888_32, dxt5.image));
    // Blue stays at 255 although alpha is 0: alpha comes from its own half of the block and does
    // not clear the colour.
    EXPECT_EQ(V(out5->_pImage, out5->_pImage + 4), (V{255, 0, 0, 0}));
}

namespace {
// A DXT1 block of one opaque colour: endpoints c and 0, every index 0.
void solidDxt1(uint8_t* block, uint16_t colour565)
{
    const uint8_t b[8] = {uint8_t(colour565), uint8_t(colour565 >> 8), 0, 0, 0, 0, 0, 0};
    std::memcpy(block, b, 8);
}
}  // namespace

TEST(qxImageConvert, DxtSidesThatAreNotMultiplesOfFour)
{
    // Each block its own colour; every pixel of the picture, the partial
    // blocks at the right and bottom edges included, takes its block's colour
    // and nothing is written past the picture.
    const struct {
        // Block counts are the sides divided by 4 and rounded up, so 317 pixels need (317 + 3) / 4
        // = 80 blocks. They are written out here so that the size computed by the image is held
        // against independent numbers.
        uint32_t width, height, blocksAcross, blocksDown;
    } kSizes[] = {{1, 1, 1, 1}, {2, 3, 1, 1}, {4, 4, 1, 1}, {5, 4, 2, 1}, {6, 6, 2, 2},
                  {7, 9, 2, 3}, {8, 8, 2, 2}, {317, 5, 80, 2}, {13, 319, 4, 80}};
    for (const auto& size : kSizes) {
        SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
        ImageHolder dxt, out;
        ASSERT_TRUE(dxt->setupPlatform(nullptr, QX_GFX_TEXTURE_FORMAT_RGBA_DXT1, size.width, size.height));
        EXPECT_EQ(dxt->_bytesPerRow, int32_t(size.blocksAcross * 8));
        ASSERT_EQ(dxt->_imageSize, int32_t(size.blocksAcross * size.blocksDown * 8));
        // Blue holds the block column and green the block row, so a block decoded into the wrong
        // place differs from its neighbours. Block (2, 1) gets 2 | 1 << 5 | 0x8000 = 0x8022. The
        // constant sets red to 16 and keeps the first endpoint above the second. Columns 32 apart
        // share a colour.
        auto colourOf = [](uint32_t bx, uint32_t by) { return uint16_t((bx % 32) | (by % 64) << 5 | 0x8000); };
        for (uint32_t by = 0; by < size.blocksDown; ++by)
            for (uint32_t bx = 0; bx < size.blocksAcross; ++bx)
                solidDxt1(dxt->_pImage + (by * size.blocksAcross + bx) * 8, colourOf(bx, by));
        ASSERT_TRUE(out->convert(QX_GFX_TEXTURE_FORMAT_RGBA_8888_32, dxt.image));
        // The pixel loop indexes rows as width * 4 bytes without padding, so the test stops here
        // if the image is laid out differently.
        ASSERT_EQ(out->_imageSize, int32_t(size.width * size.height * 4));
        int wrong = 0;
        for (uint32_t y = 0; y < size.height; ++y)
            for (uint32_t x = 0; x < size.width; ++x) {
                uint16_t c = colourOf(x / 4, y / 4);
                const uint8_t* p = out->_pImage + (y * size.width + x) * 4;
                // Widening repeats the top bits in the freed low bits. For 0x8022, blue 2 becomes
                // 16, green 1 becomes 4 and red 16 becomes 128 | 4 = 132.
                uint8_t b = uint8_t((c & 31) << 3 | (c & 31) >> 2), g = uint8_t((c >> 5 & 63) << 2 | (c >> 5 & 63) >> 4);
                uint8_t r = uint8_t((c >> 11) << 3 | (c >> 11) >> 2);
                // Adds at most one for a pixel, however many of its bytes differ, so a bad size is
                // reported once with its pixel count.
                wrong += p[0] != b || p[1] != g || p[2] != r || p[3] != 255;
            }
        EXPECT_EQ(wrong, 0);
    }
}

// Swapping the order exchanges red and blue and updates the recorded order; a second call has to
// restore the original bytes. The 16-bit format is tested apart because its alpha bit moves as
// well.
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
    // 0x8001 holds red 16 in its top five bits and alpha in bit 0. With alpha moved to bit 15 and
    // red to bits 10 to 14, the value is 0x8000 | 16 << 10 = 0xC000.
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
    // From here the image points at the array on the test's stack without owning it. Converting to
    // the format it already has must therefore copy the pixels, not return early with the borrowed
    // pointer.
    image->setImageData(external, 4);
    EXPECT_FALSE(image->_localImage);
    ASSERT_TRUE(image->convert(QX_GFX_TEXTURE_FORMAT_L_8));
    EXPECT_TRUE(image->_localImage);
    EXPECT_NE(image->_pImage, external);
    // There is no routine for this pair, so the call fails and the image keeps its former format.
    EXPECT_FALSE(image->convert(QX_GFX_TEXTURE_FORMAT_Z_8));
    EXPECT_EQ(image->_pfmt, QX_GFX_TEXTURE_FORMAT_L_8);
    (void)formatOf;
}

namespace {

// The per-pixel formula of each tile conversion: source pixel bytes (blue,
// green, red, alpha; 16-bit values little-endian) to destination bytes.
struct TileConversion {
    // The byte counts are for one pixel and serve as the strides with which the tests step through
    // source and expected rows.
    int from, to, inBytes, outBytes;
    void (*formula)(const uint8_t* in, uint8_t* out);
};

void put16le(uint8_t* out, uint32_t v) { out[0] = uint8_t(v), out[1] = uint8_t(v >> 8); }
uint32_t get16le(const uint8_t* in) { return uint32_t(in[0] | in[1] << 8); }
// Widens five bits to eight by repeating the top three below, so 0 stays 0, 16 becomes 132 and 31
// reaches 255. A plain shift would stop at 248.
uint8_t w5(uint32_t x) { return uint8_t(x << 3 | x >> 2); }
uint8_t w6(uint32_t x) { return uint8_t(x << 2 | x >> 4); }

// The position of the second entry, 5 to 8, matters: the palette test takes it by index and
// asserts its formats first.
const TileConversion kTileConversions[] = {
    {5, 10, 3, 2, [](const uint8_t* p, uint8_t* o) { put16le(o, (p[2] >> 3) << 11 | (p[1] >> 2) << 5 | p[0] >> 3); }},
    {5, 8, 3, 2, [](const uint8_t* p, uint8_t* o) { put16le(o, 0x8000 | (p[2] >> 3) << 10 | (p[1] >> 3) << 5 | p[0] >> 3); }},
    {5, 7, 3, 4, [](const uint8_t* p, uint8_t* o) { o[0] = p[0], o[1] = p[1], o[2] = p[2], o[3] = 255; }},
    {7, 5, 4, 3, [](const uint8_t* p, uint8_t* o) { o[0] = p[0], o[1] = p[1], o[2] = p[2]; }},
    {7, 10, 4, 2, [](const uint8_t* p, uint8_t* o) { put16le(o, (p[2] >> 3) << 11 | (p[1] >> 2) << 5 | p[0] >> 3); }},
    {7, 8, 4, 2,
     [](const uint8_t* p, uint8_t* o) { put16le(o, (p[3] & 0x80 ? 0x8000 : 0) | (p[2] >> 3) << 10 | (p[1] >> 3) << 5 | p[0] >> 3); }},
    {7, 9, 4, 2, [](const uint8_t* p, uint8_t* o) { put16le(o, (p[3] >> 4) << 12 | (p[2] >> 4) << 8 | (p[1] >> 4) << 4 | p[0] >> 4); }},
    {8, 7, 2, 4,
     [](const uint8_t* p, uint8_t* o) {
         uint32_t v = get16le(p);
         o[0] = w5(v & 31), o[1] = w5(v >> 5 & 31), o[2] = w5(v >> 10 & 31), o[3] = v & 0x8000 ? 255 : 0;
     }},
    {9, 7, 2, 4,
     [](const uint8_t* p, uint8_t* o) {
         uint32_t v = get16le(p);
         // Multiplying a nibble by 17 writes it into both halves of the byte. For 0x4321 the
         // results are 0x11, 0x22, 0x33 and, for alpha, 0x44.
         o[0] = uint8_t((v & 15) * 17), o[1] = uint8_t((v >> 4 & 15) * 17), o[2] = uint8_t((v >> 8 & 15) * 17);
         o[3] = uint8_t((v >> 12) * 17);
     }},
    {10, 5, 2, 3,
     [](const uint8_t* p, uint8_t* o) {
         uint32_t v = get16le(p);
         o[0] = w5(v & 31), o[1] = w6(v >> 5 & 63), o[2] = w5(v >> 11);
     }},
    {10, 7, 2, 4,
     [](const uint8_t* p, uint8_t* o) {
         uint32_t v = get16le(p);
         // Shifts without repeating the top bits, unlike 10 to 5 above: 0xFFFF gives 248, 252, 248
         // here and 255 three times there. A routine that shared the widening between the two
         // targets would fail one of them.
         o[0] = uint8_t((v & 31) << 3), o[1] = uint8_t((v >> 5 & 63) << 2), o[2] = uint8_t((v >> 11) << 3), o[3] = 255;
     }},
};

// Pages with an inaccessible page at each end: a row placed against either
// end faults on the first byte read or written past it.
class GuardedPages {
public:
    // Maps the usable pages and two more, then bars access to the outer two. The size is rounded
    // up because protection works on whole pages: with pages of 4096 bytes, 1028 bytes become one
    // usable page between two barred ones.
    explicit GuardedPages(size_t bytes)
    {
        page_ = size_t(sysconf(_SC_PAGESIZE));
        size_ = (bytes + page_ - 1) / page_ * page_;
        void* p = mmap(nullptr, size_ + 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
        // If either end cannot be barred, the mapping is given back and base_ is cleared, so
        // callers must ask ok() before they take a pointer.
        if (base_ && (mprotect(base_, page_, PROT_NONE) || mprotect(base_ + page_ + size_, page_, PROT_NONE))) {
            munmap(base_, size_ + 2 * page_);
            base_ = nullptr;
        }
    }
    ~GuardedPages()
    {
        if (base_)
            munmap(base_, size_ + 2 * page_);
    }
    // The object owns its mapping, and a copy would unmap the same pages a second time.
    GuardedPages(const GuardedPages&) = delete;
    GuardedPages& operator=(const GuardedPages&) = delete;
    bool ok() const { return base_ != nullptr; }
    // n bytes against the inaccessible page before, or the one after.
    uint8_t* atStart() const { return base_ + page_; }
    // The returned row ends exactly where the barred page starts, so n must not exceed the usable
    // size. Its address may have any alignment, for example 3 bytes before a page boundary for n =
    // 3.
    uint8_t* atEnd(size_t n) const { return base_ + page_ + size_ - n; }

private:
    size_t page_ = 0, size_ = 0;
    uint8_t* base_ = nullptr;
};

// Indexed by level, 0 to 3. The names also become part of the test names, where GoogleTest accepts
// letters, digits and underscores.
const char* const kLevelNames[] = {"none", "ssse3", "avx2", "avx512"};

// Each instruction level the processor has, its tile routines against the
// per-pixel formula.
class TileRoutinesAtLevel : public testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        // The call returns the level really in force. A lower one than asked for means that the
        // processor cannot run this level, and testing the lower form again under this name would
        // mislead.
        if (qxImageConvertLimitSimd(GetParam()) != GetParam())
            GTEST_SKIP() << "the processor lacks " << kLevelNames[GetParam()];
        converter_ = qxCreateImageConvert();
        ASSERT_NE(converter_, nullptr);
    }
    void TearDown() override
    {
        // TearDown also runs after a skip in SetUp, when no converter has been created.
        if (converter_)
            converter_->unref();
        qxImageConvertLimitSimd(3);
    }
    // The choice is made at the time of the call from the cap then in force, so a routine must be
    // fetched after SetUp has set the level.
    qxImageRoutine routine(const TileConversion& c) const
    {
        return converter_->getConversionRoutine(QX_GFX_IMAGE_ORDER_DX, c.from, c.to, 256, 256);
    }
    qxImageConvert* converter_ = nullptr;
};

}  // namespace

TEST(qxImageConvert, SimdLimitIsClampedAndFollowsTheProcessor)
{
    const int top = qxImageConvertLimitSimd(3);
    EXPECT_GE(top, 0);
    EXPECT_LE(top, 3);
    // Requests outside 0 to 3 are clamped first and then held to the processor's top. With a top
    // of 2, INT_MIN gives 0 and INT_MAX gives 2.
    for (int asked : {INT_MIN, -1, 0, 1, 2, 3, 4, INT_MAX})
        EXPECT_EQ(qxImageConvertLimitSimd(asked), std::min(std::clamp(asked, 0, 3), top)) << asked;
    // The capped levels hand out other forms, so that the tests of every level
    // reach each one.
    qxImageConvert* converter = qxCreateImageConvert();
    // A set of function pointers counts distinct routines: with a top of 2, the three levels must
    // yield three different ones. The converter is created once, before the levels change, so the
    // cap has to act at lookup.
    std::set<qxImageRoutine> forms;
    for (int level = 0; level <= top; ++level) {
        qxImageConvertLimitSimd(level);
        forms.insert(converter->getConversionRoutine(QX_GFX_IMAGE_ORDER_DX, 7, 10, 256, 256));
    }
    EXPECT_EQ(forms.size(), size_t(top + 1));
    converter->unref();
    qxImageConvertLimitSimd(3);
}

TEST_P(TileRoutinesAtLevel, RowsEqualThePerPixelFormula)
{
    // Lengths around the steps of every form (8, 16, 32 pixels) and a tile's,
    // each source and destination against an inaccessible page on either side,
    // and in place (a widened row grows over its own bytes).
    std::vector<uint32_t> lengths;
    for (uint32_t n = 1; n <= 140; ++n) lengths.push_back(n);
    for (uint32_t n : {191u, 192u, 193u, 255u, 256u, 257u}) lengths.push_back(n);
    uint32_t seed = 12345;
    // A fixed seed gives the same bytes on each run, so a failure can be repeated. The result is
    // taken from bit 16 upwards because the low bits of such a generator repeat after short
    // periods.
    auto next = [&seed] { return uint8_t((seed = seed * 1103515245u + 12345u) >> 16); };
    // 257 is the longest row and 4 the widest pixel on either side. The input pages need room for
    // the widest output too, because rows are also converted in place there.
    GuardedPages in(257 * 4), out(257 * 4);
    ASSERT_TRUE(in.ok() && out.ok());
    for (const TileConversion& c : kTileConversions) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
        qxImageRoutine convert = routine(c);
        ASSERT_NE(convert, nullptr);
        for (uint32_t n : lengths) {
            const size_t inBytes = size_t(n) * c.inBytes, outBytes = size_t(n) * c.outBytes;
            V source(inBytes);
            for (uint8_t& b : source) b = next();
            V expected(outBytes);
            for (uint32_t i = 0; i < n; ++i) c.formula(&source[size_t(i) * c.inBytes], &expected[size_t(i) * c.outBytes]);
            // The two passes swap the ends, since a row can touch just one barred page at a time:
            // reads and writes before the row show in one pass, those behind it in the other.
            for (bool sourceFirst : {true, false}) {
                uint8_t* s = sourceFirst ? in.atStart() : in.atEnd(inBytes);
                uint8_t* d = sourceFirst ? out.atEnd(outBytes) : out.atStart();
                std::copy(source.begin(), source.end(), s);
                // The fill replaces the correct result left by an earlier pass, so bytes that the
                // routine fails to write show up as 0xA5.
                std::fill(d, d + outBytes, 0xA5);
                convert(d, s, n, nullptr);
                EXPECT_EQ(V(d, d + outBytes), expected) << n << " pixels";
                EXPECT_EQ(V(s, s + inBytes), source) << n << " pixels: the source changed";
                // In place, the row against either end of its buffer.
                const size_t rowBytes = std::max(inBytes, outBytes);
                // The row is placed by the larger of its two sizes. Five pixels going from 2 to 4
                // bytes start as 10 bytes but end as 20, so the 20 must fit before the barred
                // page.
                uint8_t* row = sourceFirst ? in.atStart() : in.atEnd(rowBytes);
                std::copy(source.begin(), source.end(), row);
                // A widening routine must not overwrite source pixels it has yet to read: from 2
                // to 4 bytes, output pixel 1 covers the bytes of source pixels 2 and 3.
                convert(row, row, n, nullptr);
                EXPECT_EQ(V(row, row + outBytes), expected) << n << " pixels in place";
            }
        }
    }
}

TEST_P(TileRoutinesAtLevel, RgbTo5551IsOpaqueWithoutAPaletteOnly)
{
    const TileConversion& c = kTileConversions[1];
    ASSERT_EQ(c.from * 100 + c.to, 508);
    qxImageRoutine convert = routine(c);
    // The palette is left without any setup, because its mere presence as the last argument is
    // what changes the alpha bit.
    qxClut* clut = qxClut::instantiateFromPool(nullptr);
    for (uint32_t n : {7u, 8u, 31u, 32u, 33u, 256u}) {
        V source(size_t(n) * 3);
        for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(i * 29 + 3);
        V opaque(size_t(n) * 2), clear(size_t(n) * 2), out(size_t(n) * 2);
        for (uint32_t i = 0; i < n; ++i) c.formula(&source[size_t(i) * 3], &opaque[size_t(i) * 2]);
        clear = opaque;
        // Alpha is bit 15 of a little-endian value, so it is the top bit of the second byte; the
        // colour bits stay as they were.
        for (uint32_t i = 0; i < n; ++i) clear[size_t(i) * 2 + 1] &= 0x7F;
        convert(out.data(), source.data(), n, nullptr);
        EXPECT_EQ(out, opaque) << n << " pixels";
        convert(out.data(), source.data(), n, clut);
        EXPECT_EQ(out, clear) << n << " pixels with a palette";
    }
    clut->unref();
}

// Every 16-bit value, and every colour of 24 bits (with an alpha that runs
// through all its values beside them), in rows of 4096 pixels.
TEST_P(TileRoutinesAtLevel, EveryValueEqualsTheFormula)
{
    for (const TileConversion& c : kTileConversions) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
        qxImageRoutine convert = routine(c);
        ASSERT_NE(convert, nullptr);
        // Two-byte sources have 65536 values, which fill 16 rows. The others run through 16777216
        // colours in 4096 rows.
        const uint32_t values = c.inBytes == 2 ? 1u << 16 : 1u << 24;
        constexpr uint32_t kRow = 4096;
        V source(size_t(kRow) * c.inBytes), out(size_t(kRow) * c.outBytes), expected(out.size());
        uint32_t wrong = 0, firstWrong = 0;
        for (uint32_t start = 0; start < values; start += kRow) {
            for (uint32_t i = 0; i < kRow; ++i) {
                uint32_t v = start + i;
                uint8_t* p = &source[size_t(i) * c.inBytes];
                p[0] = uint8_t(v), p[1] = uint8_t(v >> 8);
                if (c.inBytes >= 3)
                    p[2] = uint8_t(v >> 16);
                // The xor keeps alpha tied to the colour yet varying within a row: with the upper
                // two bytes fixed, the low byte takes it through all 256 values.
                if (c.inBytes == 4)
                    p[3] = uint8_t(v ^ v >> 8 ^ v >> 16);
                c.formula(p, &expected[size_t(i) * c.outBytes]);
            }
            convert(out.data(), source.data(), kRow, nullptr);
            // Counts differing rows, and searches for the pixel just in the first of them, so a
            // routine that is wrong throughout gives one short message.
            if (out != expected && wrong++ == 0)
                for (uint32_t i = 0; i < kRow; ++i)
                    if (std::memcmp(&out[size_t(i) * c.outBytes], &expected[size_t(i) * c.outBytes], size_t(c.outBytes))) {
                        firstWrong = start + i;
                        break;
                    }
        }
        EXPECT_EQ(wrong, 0u) << "rows differ; the first differing value " << firstWrong;
    }
}

INSTANTIATE_TEST_SUITE_P(qxImageConvert, TileRoutinesAtLevel, testing::Range(0, 4),
                         [](const testing::TestParamInfo<int>& info) { return std::string(kLevelNames[info.param]); });
