// The DXT compressor: block rules on synthetic blocks, and encode → decode
// through the image conversions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "kitGfxImageTestSupport.h"
#include "qxDxtCompressor.h"
#include "qxImageFormats.h"

namespace {

typedef std::vector<uint8_t> V;

// A 4 × 4 block of one BGRA pixel value, or a function of the position.
template <class F>
V pixels(int w, int h, F f)
{
    V out;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint32_t c = f(x, y);
            for (int k = 0; k < 4; ++k) out.push_back(uint8_t(c >> (8 * k)));
        }
    return out;
}

V compress(int mode, int w, int h, const V& source)
{
    V out(size_t(qxDxtBlocksAlong(w) * qxDxtBlocksAlong(h) * (mode == 1 ? 8 : 16)), 0xCD);
    EXPECT_EQ(qxCompressDxt(mode, w, h, source.data(), out.data()), 0);
    return out;
}

uint16_t word(const V& block, int i) { return uint16_t(block[2 * i] | block[2 * i + 1] << 8); }

}  // namespace

TEST(qxDxtCompressor, Dxt1BlockRules)
{
    // Every alpha below 128: colours 0 and 0, every index 3.
    V clear = compress(1, 4, 4, pixels(4, 4, [](int, int) { return 0x7F123456u; }));
    EXPECT_EQ(clear, (V{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
    // One opaque colour among transparent pixels: colour 0 first (three-colour mode).
    V one = compress(1, 4, 4, pixels(4, 4, [](int x, int) { return x == 0 ? 0xFFFF0000u : 0x00000000u; }));
    EXPECT_EQ(word(one, 0), 0);
    EXPECT_EQ(word(one, 1), 0xF800);
    EXPECT_EQ(word(one, 2) & 3, 1);
    EXPECT_EQ((word(one, 2) >> 2) & 3, 3);
    // Opaque black: endpoints 0 and 0, indices 0.
    V black = compress(1, 4, 4, pixels(4, 4, [](int, int) { return 0xFF000000u; }));
    EXPECT_EQ(black, V(8, 0));
    // Two opaque colours: those endpoints, index 0 for the first met.
    V two = compress(1, 4, 4, pixels(4, 4, [](int x, int) { return x < 2 ? 0xFF0000FFu : 0xFF00FF00u; }));
    EXPECT_EQ(word(two, 0), 0x001F);
    EXPECT_EQ(word(two, 1), 0x07E0);
    EXPECT_EQ(word(two, 2), 0x5050);
}

TEST(qxDxtCompressor, Dxt3AlphaAndColours)
{
    V block = compress(3, 4, 4, pixels(4, 4, [](int x, int y) { return uint32_t(x * 0x40 + y * 0x10) << 24 | 0xFF0000; }));
    ASSERT_EQ(block.size(), 16u);
    for (int y = 0; y < 4; ++y) {
        uint32_t expected = 0;
        for (int x = 0; x < 4; ++x) expected |= uint32_t((x * 0x40 + y * 0x10) >> 4) << (4 * x);
        EXPECT_EQ(word(block, y), expected) << y;
    }
    EXPECT_EQ(word(block, 4), 0xF800);
    EXPECT_EQ(word(block, 6) | word(block, 7), 0);
}

TEST(qxDxtCompressor, PrecisionReduction)
{
    V source = pixels(8, 8, [](int x, int y) { return uint32_t(x * 31 + y * 7) << 24 | uint32_t(x * 29 + y) << 16 |
                                                      uint32_t(y * 33 + x) << 8 | uint32_t(x * y * 3); });
    qxQuantImage32 image(8, 8, source.data());
    qxQuantImage32 original(8, 8, source.data());
    image.reducePrecision(8, 5, 6, 5);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            uint32_t p = image.pixel(x, y);
            EXPECT_EQ(p >> 24, original.pixel(x, y) >> 24) << "alpha kept";
            EXPECT_EQ((p >> 16) & 7, 0u);
            EXPECT_EQ((p >> 8) & 3, 0u);
            EXPECT_EQ(p & 7, 0u);
        }
    int high, low;
    qxQuantImage32 binary(4, 1, pixels(4, 1, [](int x, int) { return x & 1 ? 0xFF000000u : 0u; }).data());
    EXPECT_EQ(binary.classifyAlpha(&high, &low), 1);
    qxQuantImage32 three(3, 1, pixels(3, 1, [](int x, int) { return uint32_t(x * 0x7F + (x == 2)) << 24; }).data());
    EXPECT_EQ(three.classifyAlpha(&high, &low), 5);
}

TEST(qxDxtCompressor, EncodeThenDecodeThroughTheImage)
{
    // A ramp along each row, which the four colours of a block can follow,
    // comes back within a small error per component.
    V source = pixels(8, 8, [](int x, int y) { return 0xFF000000u | uint32_t(x * 32) << 16 | uint32_t(y * 8) << 8 | 0x40; });
    for (int target : {QX_GFX_TEXTURE_FORMAT_RGBA_DXT1, QX_GFX_TEXTURE_FORMAT_RGBA_DXT3}) {
        SCOPED_TRACE(target);
        ImageHolder image, packed, back;
        ASSERT_TRUE(image->setupPlatform(source.data(), QX_GFX_TEXTURE_FORMAT_RGBA_8888_32, 8, 8));
        ASSERT_TRUE(packed->convert(target, image.image));
        EXPECT_EQ(packed->_pfmt, target);
        EXPECT_EQ(packed->_imageSize, target == QX_GFX_TEXTURE_FORMAT_RGBA_DXT1 ? 32 : 64);
        ASSERT_TRUE(back->convert(QX_GFX_TEXTURE_FORMAT_RGBA_8888_32, packed.image));
        int worst = 0;
        for (size_t i = 0; i < source.size(); ++i)
            worst = std::max(worst, std::abs(int(back->_pImage[i]) - int(source[i])));
        EXPECT_LE(worst, 12);
        EXPECT_EQ(back->_pImage[3], 255);
    }
    // A 2 × 2 image is one block.
    ImageHolder tiny, tinyOut;
    ASSERT_TRUE(tiny->setupPlatform(source.data(), QX_GFX_TEXTURE_FORMAT_RGBA_8888_32, 2, 2));
    EXPECT_TRUE(tinyOut->convert(QX_GFX_TEXTURE_FORMAT_RGB_DXT1, tiny.image));
    EXPECT_EQ(tinyOut->_imageSize, 8);
}

TEST(qxDxtCompressor, PartialEdgeBlocksKeepTheirPixels)
{
    // Sides that are not multiples of four, compressed directly (the image
    // conversion refuses them): the edge blocks take only the pixels inside
    // the picture, and each comes back with its own colour.
    auto colour = [](int x, int y) { return 0xFF000000u | ((x + y) % 2 ? 0xFF0000u : 0x0000FFu); };
    for (auto [w, h] : {std::pair{6, 8}, {5, 5}, {7, 3}, {9, 6}}) {
        SCOPED_TRACE(testing::Message() << w << " x " << h);
        V source = pixels(w, h, colour);
        for (int target : {QX_GFX_TEXTURE_FORMAT_RGBA_DXT1, QX_GFX_TEXTURE_FORMAT_RGBA_DXT3}) {
            ImageHolder packed, back;
            ASSERT_TRUE(packed->setupPlatform(nullptr, target, uint32_t(w), uint32_t(h)));
            V blocks = compress(target == QX_GFX_TEXTURE_FORMAT_RGBA_DXT1 ? 1 : 3, w, h, source);
            ASSERT_EQ(blocks.size(), size_t(packed->_imageSize));
            std::memcpy(packed->_pImage, blocks.data(), blocks.size());
            ASSERT_TRUE(back->convert(QX_GFX_TEXTURE_FORMAT_RGBA_8888_32, packed.image));
            int worst = 0;
            for (size_t i = 0; i < source.size(); ++i)
                worst = std::max(worst, std::abs(int(back->_pImage[i]) - int(source[i])));
            EXPECT_LE(worst, 8) << target;
        }
    }
}
