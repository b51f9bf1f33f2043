// The kit's TGA reader on files built byte by byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "kitGfxImageTestSupport.h"
#include "qxClut.h"
#include "qxImageLoadSettings.h"
#include "qxTgaLoader.h"

namespace {

typedef std::vector<uint8_t> V;

struct TgaHeader {
    int imageType;
    int width, height, depth;
    int descriptor = 0;
    int mapType = 0, firstEntry = 0, mapLength = 0, entryBits = 0;
    int idLength = 0;
};

V tga(const TgaHeader& h, const V& map, const V& pixels)
{
    V out = {uint8_t(h.idLength), uint8_t(h.mapType), uint8_t(h.imageType),
             uint8_t(h.firstEntry), uint8_t(h.firstEntry >> 8), uint8_t(h.mapLength), uint8_t(h.mapLength >> 8),
             uint8_t(h.entryBits), 0, 0, 0, 0,
             uint8_t(h.width), uint8_t(h.width >> 8), uint8_t(h.height), uint8_t(h.height >> 8),
             uint8_t(h.depth), uint8_t(h.descriptor)};
    out.insert(out.end(), size_t(h.idLength), 'i');
    out.insert(out.end(), map.begin(), map.end());
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
}

bool load(const V& bytes, qxImage* image)
{
    qxTgaLoader* loader = qxTgaLoader::instantiateFromPool(nullptr);
    bool ok = loader->loadBytes(bytes.data(), bytes.size(), image, "test.tga");
    EXPECT_EQ(loader->_palette, nullptr) << "buffers freed";
    EXPECT_EQ(loader->_tempRow, nullptr);
    loader->unref();
    return ok;
}

uint16_t pixel16(const qxImage* image, int x, int y)
{
    const uint8_t* p = image->_pImage + y * image->_bytesPerRow + x * 2;
    return uint16_t(p[0] | p[1] << 8);
}

}  // namespace

TEST(qxTgaLoader, TrueColourKinds)
{
    ImageHolder image;
    // 16 bits: bit 15 inverted; a depth of 15 reads as 16.
    for (int depth : {15, 16}) {
        SCOPED_TRACE(depth);
        ASSERT_TRUE(load(tga({2, 2, 1, depth}, {}, {0x00, 0x80, 0xFF, 0x7F}), image.image));
        EXPECT_EQ(image->_pfmt, QX_GFX_TEXTURE_FORMAT_RGBA_5551_16);
        EXPECT_EQ(pixel16(image.image, 0, 0), 0x0000);
        EXPECT_EQ(pixel16(image.image, 1, 0), 0xFFFF);
    }
    // 24 bits, 2 × 2: the file's first row is first in memory unless the
    // descriptor says the rows run top to bottom.
    V rows = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    ASSERT_TRUE(load(tga({2, 2, 2, 24}, {}, rows), image.image));
    EXPECT_EQ(image->_pfmt, QX_GFX_TEXTURE_FORMAT_RGB_888_24);
    EXPECT_EQ(image->_order, uint32_t(QX_GFX_IMAGE_ORDER_DX));
    EXPECT_EQ(image->_bytesPerRow, 8);
    EXPECT_EQ(image->_pImage[0], 1);
    EXPECT_EQ(image->_pImage[8], 7);
    ASSERT_TRUE(load(tga({2, 2, 2, 24, 0x20}, {}, rows), image.image));
    EXPECT_EQ(image->_pImage[0], 7);
    EXPECT_EQ(image->_pImage[8], 1);
    // 32 bits keep blue, green, red, alpha; grey is L_8. The image ID is skipped.
    TgaHeader withId{2, 1, 1, 32};
    withId.idLength = 3;
    ASSERT_TRUE(load(tga(withId, {}, {10, 20, 30, 40}), image.image));
    EXPECT_EQ(image->_pfmt, QX_GFX_TEXTURE_FORMAT_RGBA_8888_32);
    EXPECT_EQ(0, std::memcmp(image->_pImage, "\x0a\x14\x1e\x28", 4));
    ASSERT_TRUE(load(tga({3, 1, 1, 8}, {}, {99}), image.image));
    EXPECT_EQ(image->_pfmt, QX_GFX_TEXTURE_FORMAT_L_8);
    EXPECT_EQ(image->_pImage[0], 99);
}

TEST(qxTgaLoader, RunLengthPackets)
{
    ImageHolder image;
    // A run of 4 and a raw packet of 3 across one row of 7.
    V packets = {0x83, 1, 2, 3, 0x02, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    ASSERT_TRUE(load(tga({10, 7, 1, 24}, {}, packets), image.image));
    const uint8_t expected[21] = {1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    EXPECT_EQ(0, std::memcmp(image->_pImage, expected, 21));
    // A packet crosses the row boundary; 16-bit runs get bit 15 inverted.
    ASSERT_TRUE(load(tga({10, 2, 2, 16}, {}, {0x83, 0x34, 0x92}), image.image));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            EXPECT_EQ(pixel16(image.image, x, y), 0x1234);
    ASSERT_TRUE(load(tga({11, 3, 1, 8}, {}, {0x82, 7}), image.image));
    EXPECT_EQ(0, std::memcmp(image->_pImage, "\x07\x07\x07", 3));
    // Data that ends inside a packet is refused.
    EXPECT_FALSE(load(tga({10, 7, 1, 24}, {}, {0x83, 1, 2, 3}), image.image));
    EXPECT_EQ(image->_pImage, nullptr);
}

TEST(qxTgaLoader, ColourMaps)
{
    ImageHolder image;
    // 256 entries of 24 bits (blue, green, red).
    V map;
    for (int i = 0; i < 256; ++i)
        map.insert(map.end(), {uint8_t(i), uint8_t(255 - i), 7});
    TgaHeader mapped{1, 2, 1, 8};
    mapped.mapType = 1, mapped.mapLength = 256, mapped.entryBits = 24;
    ASSERT_TRUE(load(tga(mapped, map, {5, 200}), image.image));
    EXPECT_EQ(image->_pfmt, QX_GFX_TEXTURE_FORMAT_X_8);
    ASSERT_NE(image->getClut(), nullptr);
    EXPECT_EQ(image->getClut()->_numEntries, 256u);
    EXPECT_EQ(image->getClut()->_fmt, QX_GFX_TEXTURE_FORMAT_RGBA_8888_32);
    EXPECT_EQ(0, std::memcmp(image->getClut()->getEntry(5), "\x07\xfa\x05\xff", 4));
    EXPECT_EQ(image->_pImage[1], 200);

    // 16-bit entries widen each 5-bit component to 8 bits; a map that starts
    // at entry 2 leaves entries 0 and 1 black.
    TgaHeader late{1, 1, 1, 8};
    late.mapType = 1, late.firstEntry = 2, late.mapLength = 1, late.entryBits = 16;
    ASSERT_TRUE(load(tga(late, {0xE0, 0x03}, {2}), image.image));  // green 31
    ASSERT_EQ(image->getClut()->_numEntries, 3u);
    EXPECT_EQ(0, std::memcmp(image->getClut()->getEntry(0), "\x00\x00\x00\xff", 4));
    EXPECT_EQ(0, std::memcmp(image->getClut()->getEntry(2), "\x00\xff\x00\xff", 4));

    // Refused: 15-bit entries (one byte each), indices past the map, 16-bit
    // indices past 255, a colour-mapped image without a map.
    TgaHeader fifteen = mapped;
    fifteen.entryBits = 15;
    EXPECT_FALSE(load(tga(fifteen, V(256), {0, 0}), image.image));
    TgaHeader small = mapped;
    small.mapLength = 4;
    EXPECT_FALSE(load(tga(small, V(12), {1, 4}), image.image));
    TgaHeader wide = mapped;
    wide.depth = 16;
    EXPECT_TRUE(load(tga(wide, map, {1, 0, 255, 0}), image.image));
    EXPECT_EQ(image->_pImage[1], 255);
    EXPECT_FALSE(load(tga(wide, map, {1, 0, 0, 1}), image.image));
    EXPECT_FALSE(load(tga({1, 1, 1, 8}, {}, {0}), image.image));
}

TEST(qxTgaLoader, RefusedFiles)
{
    ImageHolder image;
    const struct {
        const char* what;
        V bytes;
    } kCases[] = {
        {"grey of 16 bits", tga({3, 1, 1, 16}, {}, {0, 0})},
        {"unknown image type", tga({32, 1, 1, 8}, {}, {0})},
        {"no pixels", tga({2, 0, 4, 24}, {}, {})},
        {"short header", V(17)},
        {"short rows", tga({2, 2, 2, 24}, {}, V(11))},
        {"short colour map", [] { TgaHeader h{1, 1, 1, 8}; h.mapType = 1, h.mapLength = 4, h.entryBits = 24; return tga(h, V(5), {}); }()},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(load(c.bytes, image.image));
    }
    // The largest sides a header can name, and sides whose byte count cut to
    // 32 bits would look small: refused before anything is read.
    EXPECT_FALSE(load(tga({2, 0xFFFF, 0xFFFF, 32}, {}, {1, 2, 3, 4}), image.image));
    EXPECT_FALSE(load(tga({2, 0xFFFF, 0x8001, 32}, {}, {1, 2, 3, 4}), image.image));
    EXPECT_EQ(image->_pImage, nullptr);
}

TEST(qxTgaLoader, FilesByExtension)
{
    std::string path = tempPath("picture.tga");
    writeBytes(path, tga({2, 1, 1, 24}, {}, {1, 2, 3}));
    ImageHolder image;
    qxImageSetAlternateLoads(true, false);
    EXPECT_TRUE(image->loadFile(path.c_str()));
    qxImageSetAlternateLoads(true, true);
    EXPECT_EQ(image->_pfmt, QX_GFX_TEXTURE_FORMAT_RGB_888_24);
    EXPECT_EQ(0, std::memcmp(image->_pImage, "\x01\x02\x03", 3));
    EXPECT_STREQ(image->getNameString(), path.c_str());
    EXPECT_FALSE(qxLoadTgaFile((path + ".missing").c_str(), image.image));
    std::remove(path.c_str());
}

TEST(qxTgaLoader, EveryOriginTheHeaderCanGive)
{
    // Stored pixels A B / C D, first stored row first. Memory holds the
    // picture's bottom row first, its left pixel first.
    const V a = {1, 1, 1}, b = {2, 2, 2}, c = {3, 3, 3}, d = {4, 4, 4};
    auto cat = [](std::initializer_list<V> parts) {
        V out;
        for (const V& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const V stored = cat({a, b, c, d});
    // Run-length form of the same pixels: one raw packet of four.
    const V packets = cat({V{0x03}, a, b, c, d});
    const struct {
        int descriptor;
        V bottomRow, topRow;
    } kOrigins[] = {
        {0x00, cat({a, b}), cat({c, d})},  // bottom left
        {0x10, cat({b, a}), cat({d, c})},  // bottom right
        {0x20, cat({c, d}), cat({a, b})},  // top left
        {0x30, cat({d, c}), cat({b, a})},  // top right
    };
    for (const auto& o : kOrigins)
        for (bool runLength : {false, true}) {
            SCOPED_TRACE(testing::Message() << "descriptor " << o.descriptor << (runLength ? " run-length" : " raw"));
            TgaHeader h{runLength ? 10 : 2, 2, 2, 24};
            h.descriptor = o.descriptor;
            ImageHolder image;
            ASSERT_TRUE(load(tga(h, {}, runLength ? packets : stored), image.image));
            EXPECT_EQ(V(image->_pImage, image->_pImage + 6), o.bottomRow);
            EXPECT_EQ(V(image->_pImage + image->_bytesPerRow, image->_pImage + image->_bytesPerRow + 6), o.topRow);
        }
}

TEST(qxTgaLoader, ColourMapsOfTrueColourImagesAreSkippedWhole)
{
    // A true-colour image may carry a colour map it does not use: the pixels
    // start after all of it, whatever the entry size.
    for (int bits : {15, 16, 24, 32}) {
        SCOPED_TRACE(bits);
        TgaHeader h{2, 1, 1, 24};
        h.mapType = 1, h.mapLength = 3, h.entryBits = bits;
        ImageHolder image;
        ASSERT_TRUE(load(tga(h, V(size_t(3 * ((bits + 7) / 8)), 0xEE), {10, 20, 30}), image.image));
        EXPECT_EQ(V(image->_pImage, image->_pImage + 3), (V{10, 20, 30}));
    }
}

TEST(qxTgaLoader, ShortFilesRefusedBeforeTheImageIsTouched)
{
    // Sides the file cannot hold are refused before anything is allocated;
    // the image keeps what it had.
    const struct {
        const char* what;
        V bytes;
    } kCases[] = {
        {"16384 x 16384 raw in 36 bytes", tga({2, 16384, 16384, 32}, {}, V(18))},
        {"16384 x 16384 run-length in 36 bytes", tga({10, 16384, 16384, 32}, {}, V(18, 0xFF))},
        {"128 x 128 header only", tga({2, 128, 128, 24}, {}, {})},
        {"one pixel short", tga({2, 4, 4, 8}, {}, V(15))},
        {"run-length below one packet per 128 pixels", tga({11, 256, 1, 8}, {}, {0xFF, 7})},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        ImageHolder image;
        ASSERT_TRUE(image->setupPlatform(nullptr, QX_GFX_TEXTURE_FORMAT_L_8, 3, 3));
        uint8_t* before = image->_pImage;
        image->_pImage[0] = 42;
        EXPECT_FALSE(load(c.bytes, image.image));
        ASSERT_EQ(image->_pImage, before);
        EXPECT_EQ(image->_px, 3u);
        EXPECT_EQ(image->_pImage[0], 42);
    }
    // The exact length loads: 256 pixels in two run packets.
    ImageHolder image;
    EXPECT_TRUE(load(tga({11, 256, 1, 8}, {}, {0xFF, 7, 0xFF, 9}), image.image));
    EXPECT_EQ(image->_pImage[255], 9);
}
