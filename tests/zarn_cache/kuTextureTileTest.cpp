/*
 * Checks how JPEG tiles are turned into texels, with their 16-bit and 3-byte layouts, borders and
 * debug grid, and how a tile descriptor finds its tile and addresses single texels. Tile size,
 * border width, texel format and grid state are options shared by the whole process, and both the
 * decoder and the descriptors depend on them. The fixture therefore resets them before and after
 * its tests, while the plain tests set the ones they change themselves. The conversion to 16 bits
 * is also compared with a simple formula, pixel by pixel.
 */
#include "Cache/kuCache.h"
#include "Cache/kuQuadTree.h"
#include "Cache/kuTextureTile.h"
#include "Cache/kuTextureTileDescriptor.h"

#include "core/kuOptions.h"
#include "core/kuRoot.h"

#include "PacketWriter.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

using namespace ku::ZARN;
using packets::Bytes;

namespace {

struct TileTest : ::testing::Test {
    kuCache cache;
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset()
    {
        UnitexOptions::sInstance.borderWidth.setValue(0);
        UnitexOptions::sInstance.textureFormat = kuTEXELS_RGBA_5551_16;
        DebugOptions::sInstance.isDxContext.setValue(1);
        DebugOptions::sInstance.gridifyState.setValue(0);
        kuRoot::getSingleton()->tex1.tileSize.set(256);
    }
    kuCacheNode* node = nullptr;
    uint16_t version = 0;
    // Decodes a tile whose path is the first pathLength digits of 1, 2, 3. It skips completeLoads
    // and reads the node's data directly. The node stays acquired in the member, so a caller that
    // wants it released must do so before decoding again.
    void* decode(const Bytes& jpeg, int pathLength = 1)
    {
        const uint8_t d[32] = {1, 2, 3};
        // A fresh node each time: a node with data keeps it.
        node = cache.acquireNode(kuCacheId::make(kuTEXTURE_TILE_TYPE, ++version, 0, pathLength, d));
        Bytes copy = jpeg;
        kuPacketBuffer p{copy.data(), copy.size(), copy.size()};
        return cache.decodeNode(node, &p) == 0 ? node->data : nullptr;
    }
};

} // namespace

TEST_F(TileTest, RedTexelsInBothLayouts)
{
    const Bytes red = packets::jpeg(packets::solidRgb(256, 256, 255, 0, 0), 256, 256);
    auto* t = static_cast<uint16_t*>(decode(red));
    ASSERT_NE(t, nullptr);
    // Red 255 becomes 31 in five bits: 31 << 10 is 0x7C00, and the alpha bit 0x8000 makes it
    // 0xFC00.
    EXPECT_EQ(t[0], 0xFC00);
    EXPECT_EQ(t[256 * 256 - 1], 0xFC00);
    // 256 * 256 texels of two bytes are 131072, with 64 bytes left for the heap's own use. A
    // decompressed RGB image kept on the heap would break this limit.
    EXPECT_LE(node->heap->bytesUsed(), 131072u + 64); // only the 16-bit texels stay
    DebugOptions::sInstance.isDxContext.setValue(0);
    cache.releaseNode(node);
    auto* g = static_cast<uint16_t*>(decode(red, 2));
    ASSERT_NE(g, nullptr);
    // In the other layout red moves up to bit 11 and alpha sits in bit 0: 31 << 11 is 0xF800, plus
    // 1.
    EXPECT_EQ(g[100], 0xF801);
}

TEST_F(TileTest, BorderOfOneRepeatsTheEdges)
{
    UnitexOptions::sInstance.borderWidth.setValue(1);
    Bytes rgb = packets::solidRgb(256, 256, 0, 0, 255);
    for (int x = 0; x < 256; ++x) { // a green top row
        rgb[3 * x] = 0;
        rgb[3 * x + 1] = 255;
        rgb[3 * x + 2] = 0;
    }
    auto* t = static_cast<uint16_t*>(decode(packets::jpeg(rgb, 256, 256, 100)));
    ASSERT_NE(t, nullptr);
    // A border texel on both sides makes a row 256 + 2 = 258 texels long.
    const int W = 258;
    // The limits are loose because JPEG lets the green row and the blue below it bleed into each
    // other.
    auto green = [](uint16_t v) { return ((v >> 5) & 31) > 24 && (v & 31) < 6; };
    auto blue = [](uint16_t v) { return (v & 31) > 24 && ((v >> 5) & 31) < 6; };
    EXPECT_TRUE(green(t[0]));
    // Row 1, column 1 is the first texel of the image itself; t[0] before it is the border's
    // corner and must repeat it.
    EXPECT_TRUE(green(t[W + 1]));
    EXPECT_TRUE(green(t[W - 1]));
    EXPECT_TRUE(blue(t[(W - 1) * W]));
    EXPECT_TRUE(blue(t[W * W - 1]));
    EXPECT_TRUE(blue(t[100 * W]));
}

TEST_F(TileTest, ThreeByteLayoutsByFormatAndPath)
{
    const Bytes rgb = packets::jpeg(packets::solidRgb(256, 256, 250, 120, 10), 256, 256, 100);
    // A path of length 0 gives three bytes per texel even when the format asks for 16 bits. Only
    // kuTEXELS_RGB_888_24 puts blue first; the other two cases keep red in byte 0.
    struct Case {
        int format;
        int pathLength;
        int first, third; // expected byte 0 and byte 2
    } cases[] = {
        {kuTEXELS_RGBA_5551_16, 0, 250, 10}, {kuTEXELS_RGB_888_24, 0, 10, 250}, {kuTEXELS_RGB_888_24, 3, 10, 250},
        {kuTEXELS_RGBA_8888_32, 2, 250, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format * 100 + c.pathLength);
        UnitexOptions::sInstance.textureFormat = c.format;
        auto* t = static_cast<uint8_t*>(decode(rgb, c.pathLength));
        ASSERT_NE(t, nullptr);
        EXPECT_NEAR(t[0], c.first, 3);
        EXPECT_NEAR(t[1], 120, 3);
        EXPECT_NEAR(t[2], c.third, 3);
        cache.releaseNode(node);
    }
    // The grid goes on in R, G, B order before the swap.
    DebugOptions::sInstance.gridifyState.setValue(1);
    UnitexOptions::sInstance.textureFormat = kuTEXELS_RGB_888_24;
    const Bytes black = packets::jpeg(packets::solidRgb(256, 256, 0, 0, 0), 256, 256, 100);
    auto* t = static_cast<uint8_t*>(decode(black, 0)); // path length 0: red
    ASSERT_NE(t, nullptr);
    // Red is drawn into byte 0 and the later swap moves it to byte 2, so byte 0 must stay black.
    EXPECT_NEAR(t[2], 127, 2);
    EXPECT_NEAR(t[0], 0, 2);
    EXPECT_NEAR(t[3 * (128 * 256 + 131) + 2], 0, 2); // between two squares of the row
}

TEST_F(TileTest, CorruptOrMisSizedStreamsFailAndLeaveNoHeap)
{
    Bytes good = packets::jpeg(packets::solidRgb(256, 256, 1, 2, 3), 256, 256);
    struct Case {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"not a JPEG", Bytes(600, 0x42)},
        {"cut short", Bytes(good.begin(), good.begin() + good.size() / 2)},
        {"another size", packets::jpeg(packets::solidRgb(128, 256, 1, 2, 3), 128, 256)},
        {"empty", Bytes()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(decode(c.bytes), nullptr);
        // A failed decode must also give up the heap it had started to fill.
        EXPECT_EQ(node->heap, nullptr);
        cache.releaseNode(node);
    }
}

TEST(kuDebugGrid, FrameAndSquares)
{
    std::vector<uint8_t> img(16 * 16 * 3, 0);
    kuDrawDebugGrid(img.data(), 16, 16, 3); // green
    // Reads the green byte, since the path length 3 passed above selects green.
    auto g = [&](int x, int y) { return img[3 * (y * 16 + x) + 1]; };
    EXPECT_EQ(g(0, 0), 127);
    // The frame is two texels wide: x = 1 still belongs to it and (2, 2) is the first texel
    // inside.
    EXPECT_EQ(g(1, 8), 127);
    EXPECT_EQ(g(2, 2), 0);
    EXPECT_EQ(g(8, 7), 191); // the row's and the column's one square meet at the centre
    EXPECT_EQ(g(4, 4), 0);
    std::vector<uint8_t> tiny(4 * 4 * 3, 0);
    kuDrawDebugGrid(tiny.data(), 4, 4, 0);
    // Texel (1, 1) of a 4 by 4 image. A frame two texels wide covers an image this small
    // completely, and the drawing must cope with having no room inside.
    EXPECT_EQ(tiny[3 * 5], 127);
}

TEST(kuTextureTileDescriptor, TileKeysFromTexelPositions)
{
    kuRoot::getSingleton()->tex1.tileSize.set(256);
    // A digit numbers the quadrants in a circle: 0 for (0, 0), 1 for (1, 0), 2 for (1, 1) and 3
    // for (0, 1). A single tile across covers the whole area, so its path is empty.
    struct Case {
        int x, y, across, version;
        int pathLength;
        int digit0;
    } cases[] = {{256, 0, 2, 1, 1, 1}, {256, 256, 2, 1, 1, 2}, {0, 256, 2, 1, 1, 3}, {0, 0, 1, 1, 0, 0}, {0, 0, 1, 0, 0, 0},
                 {768, 256, 4, 5, 2, 1}};
    for (const Case& c : cases) {
        kuTextureTileDescriptor tmpl(kuTEXELS_RGBA_5551_16);
        tmpl.width = tmpl.height = 256;
        tmpl.tilesAcross = tmpl.tilesDown = c.across;
        // clone returns an object that the caller owns.
        std::unique_ptr<kuTextureTileDescriptor> d(kuTextureTileDescriptor::clone(tmpl, c.x, c.y, c.version));
        kuCacheId id;
        ASSERT_TRUE(d->tileKey(&id));
        EXPECT_EQ(id.typeId(), kuTEXTURE_TILE_TYPE);
        EXPECT_EQ(id.version(), c.version);
        EXPECT_EQ(id.pathLength(), c.pathLength) << c.x << "," << c.y;
        if (c.pathLength) {
            EXPECT_EQ(id.digit(0), c.digit0) << c.x << "," << c.y;
        }
        EXPECT_EQ(d->bytesPerTexel, 2);
    }
    // (768, 256) at side 1024: digits from bit 9 (x 1, y 0 -> 1) then bit 8 (x 1, y 1 -> 2).
    kuTextureTileDescriptor tmpl(kuTEXELS_RGB_888_24);
    tmpl.width = tmpl.height = 256;
    tmpl.tilesAcross = tmpl.tilesDown = 4;
    std::unique_ptr<kuTextureTileDescriptor> d(kuTextureTileDescriptor::clone(tmpl, 768, 256, 1));
    kuCacheId id;
    ASSERT_TRUE(d->tileKey(&id));
    EXPECT_EQ(id.digit(1), 2);
    // Four tiles of 256 texels make a side of 1024, which is 2 to the power of 10.
    EXPECT_EQ(d->levelBits, 10);
    // dataSize includes the border, so this number holds only while the border width is 0.
    EXPECT_EQ(d->dataSize(), 256 * 256 * 3);
    EXPECT_EQ(kuTextureTileDescriptor::bytesPerTexelOf(kuTEXELS_RGB_332_8), 1);
    EXPECT_EQ(kuTextureTileDescriptor::bytesPerTexelOf(kuTEXELS_RGBA_8888_32), 4);
}

TEST(kuTextureTileDescriptor, TexelsOfALoadedTileAndTheStopFlag)
{
    kuRoot::getSingleton()->tex1.tileSize.set(256);
    // The descriptor is given no cache and finds its nodes through the singleton, which must
    // therefore exist first.
    kuCache* cache = kuCache::createSingleton();
    UnitexOptions::sInstance.borderWidth.setValue(1);
    UnitexOptions::sInstance.textureFormat = kuTEXELS_RGBA_5551_16;
    kuTextureTileDescriptor tmpl(kuTEXELS_RGBA_5551_16);
    tmpl.width = tmpl.height = 256;
    tmpl.tilesAcross = tmpl.tilesDown = 2;
    std::unique_ptr<kuTextureTileDescriptor> d(kuTextureTileDescriptor::clone(tmpl, 256, 0, 1));
    int stop = -1;
    EXPECT_FALSE(d->isTileReady(3, true, &stop)); // no loader: still coming
    // stop starts at -1, so a 1 here shows that the call wrote to it.
    EXPECT_EQ(stop, 1);
    ASSERT_NE(d->node, nullptr);
    Bytes rgb = packets::solidRgb(256, 256, 0, 0, 0);
    rgb[3 * (10 * 256 + 20)] = 255; // one red-ish texel at (20, 10) of the image
    Bytes jpeg = packets::jpeg(rgb, 256, 256, 100);
    kuPacketBuffer p{jpeg.data(), jpeg.size(), jpeg.size()};
    ASSERT_EQ(cache->decodeNode(d->node, &p), 0);
    kuLoadResult r{d->node, 0, false};
    cache->completeLoads(&r, 1);
    EXPECT_TRUE(d->isTileReady(3, true, &stop));
    // Positions are counted over the whole area and not within the tile: this tile starts at x =
    // 256, so its column 20 is 276.
    auto* t = static_cast<uint16_t*>(d->texelAddress(256 + 20, 10, false));
    ASSERT_NE(t, nullptr);
    EXPECT_GT((*t >> 10) & 31, 20);
    EXPECT_EQ(d->texelAddress(256 + 20, 10, true), nullptr);
    // With a border of 1 the tile's texels run from x = 255 to 512, so 254 and 513 are refused.
    EXPECT_NE(d->texelAddress(255, 0, false), nullptr); // the border
    EXPECT_EQ(d->texelAddress(254, 0, false), nullptr);
    EXPECT_EQ(d->texelAddress(256 + 257, 0, false), nullptr);
    EXPECT_EQ(d->dataSize(), 258 * 258 * 2);
    // The descriptor uses a node of the singleton cache, so it has to go before the cache is
    // destroyed.
    d.reset();
    UnitexOptions::sInstance.borderWidth.setValue(0);
    kuCache::destroySingleton();
}

TEST(kuConvertTo5551, WideFormMatchesThePerPixelFormula)
{
    std::vector<uint8_t> bgr(3 * 1003);
    // A fixed starting value gives the same bytes on every run, so a failure can be repeated.
    uint32_t s = 3;
    for (auto& v : bgr) {
        s = s * 1103515245u + 12345u;
        v = uint8_t(s >> 16);
    }
    for (bool dx : {true, false}) {
        // The counts lie on both sides of eight, and 1003 = 125 * 8 + 3 leaves a remainder, so
        // pixels left over after whole groups are covered too.
        for (size_t n : {size_t(0), size_t(1), size_t(7), size_t(8), size_t(9), size_t(1003)}) {
            // One element more than needed keeps a marker value that shows a write past the end,
            // even for n = 0.
            std::vector<uint16_t> out(n + 1, 0xABCD);
            kuConvertTo5551(bgr.data(), n, out.data(), dx);
            for (size_t i = 0; i < n; ++i) {
                const uint8_t* p = &bgr[3 * i];
                // Input bytes are in B, G, R order, so p[2] is red. The first form has alpha in
                // bit 15 and blue lowest; the second moves the colours up by one bit and puts
                // alpha in bit 0.
                const uint16_t expect = dx ? uint16_t(0x8000 | (p[2] >> 3) << 10 | (p[1] >> 3) << 5 | (p[0] >> 3))
                                           : uint16_t((p[2] >> 3) << 11 | (p[1] >> 3) << 6 | (p[0] >> 3) << 1 | 1);
                ASSERT_EQ(out[i], expect) << "dx=" << dx << " n=" << n << " i=" << i;
            }
            EXPECT_EQ(out[n], 0xABCD); // nothing written past the end
        }
    }
}

// The imagery fuzzer's seeds decode as the harness reads them: the first
// byte picks border, texel format, grid and path; the rest is the tile.
TEST_F(TileTest, FuzzSeedsDecodeAsTheHarnessReadsThem)
{
    int seeds = 0;
    for (const auto& e : std::filesystem::directory_iterator(SOLVANE_FUZZ_SEEDS "/zarn_imagery")) {
        std::ifstream f(e.path(), std::ios::binary);
        const Bytes bytes((std::istreambuf_iterator<char>(f)), {});
        ASSERT_GT(bytes.size(), 1u) << e.path();
        // A first byte of 21 = 16 + 4 + 1, for example, means border 1, the 24-bit format, no grid
        // and a path of length 0.
        const uint8_t pick = bytes[0];
        kuRoot::getSingleton()->tex1.tileSize.set(16);
        UnitexOptions::sInstance.borderWidth.setValue(pick & 3);
        UnitexOptions::sInstance.textureFormat = (pick & 4) ? kuTEXELS_RGB_888_24 : kuTEXELS_RGBA_5551_16;
        DebugOptions::sInstance.gridifyState.setValue((pick & 8) ? 1 : 0);
        EXPECT_NE(decode(Bytes(bytes.begin() + 1, bytes.end()), (pick & 16) ? 0 : 3), nullptr) << e.path();
        ++seeds;
    }
    // An empty seed directory would pass the loop without testing anything, so a minimum number is
    // required.
    EXPECT_GE(seeds, 4);
}
