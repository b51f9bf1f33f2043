/*
 * Writes small image files byte by byte, loads them and checks the resulting format, row layout
 * and pixels, or that loading fails. Builder functions produce raw, old raw and DDS files whose
 * header fields are independent of the data that follows, so the same builders serve for valid and
 * for contradictory files. DDS pictures are stored top row first and must arrive bottom row first,
 * which the tests check for blocks and for decoded pixels. The last test loads an image through an
 * external entry that combines a folder with a name.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kitGfxImageTestSupport.h"
#include "qxExternalImage.h"
#include "qxMetaObject.h"
#include <cstdlib>

namespace {

using V = std::vector<uint8_t>;

// Writes nine 32-bit words, 36 bytes, and then the pixel bytes. The size word and the number of
// bytes that really follow are separate arguments, so a file can promise more than it holds.
V rawFile(uint32_t magic, uint32_t size, uint32_t w, uint32_t h, uint32_t pz, size_t pixels)
{
    V out;
    put32(out, magic);
    put32(out, size);
    put32(out, w);
    put32(out, h);
    put32(out, pz);
    put32(out, 1);
    put32(out, 0x08080808);
    put32(out, 0);
    put32(out, 0);
    for (size_t i = 0; i < pixels; ++i) out.push_back(uint8_t(i * 7));
    return out;
}

// This older header has five words, 20 bytes, and puts pz before the width and height, not after
// them.
V oldRawFile(uint32_t size, uint32_t pz, uint32_t w, uint32_t h, size_t pixels)
{
    V out;
    put32(out, 0x1F295FF4);
    put32(out, size);
    put32(out, pz);
    put32(out, w);
    put32(out, h);
    for (size_t i = 0; i < pixels; ++i) out.push_back(uint8_t(i));
    return out;
}

V ddsFile(uint32_t w, uint32_t h, const char* fourCC, uint32_t linear, size_t dataBytes, uint32_t caps2 = 0,
          uint32_t flags = 0x81007, uint32_t depth = 0)
{
    V out;
    put32(out, 0x20534444);
    V header(124, 0);
    // Offsets count from the end of the magic word, so a field at o lies at byte o + 4 of the file
    // and the pixel data starts at 4 + 124 = 128.
    auto at = [&header](int o, uint32_t v) { for (int i = 0; i < 4; ++i) header[size_t(o + i)] = uint8_t(v >> (8 * i)); };
    at(0, 124), at(4, flags), at(8, h), at(12, w), at(16, linear), at(20, depth), at(24, 1), at(72, 32);
    if (fourCC) {
        at(76, 4);
        // The casts to uint8_t keep a negative char from spreading its sign over the higher bytes.
        // "DXT1" becomes 0x31545844, which is the four letters in file order when stored low byte
        // first.
        at(80, uint32_t(uint8_t(fourCC[0])) | uint32_t(uint8_t(fourCC[1])) << 8 | uint32_t(uint8_t(fourCC[2])) << 16 |
                   uint32_t(uint8_t(fourCC[3])) << 24);
    } else {
        // Without a code the file describes uncompressed pixels of 24 bits.
        at(76, 0x40), at(84, 24);
    }
    at(108, caps2);
    out.insert(out.end(), header.begin(), header.end());
    for (size_t i = 0; i < dataBytes; ++i) out.push_back(uint8_t(i));
    return out;
}

V cut(V bytes, size_t n)
{
    // The vector is the function's own copy. A length above the current size would append zeros,
    // so callers pass a smaller one.
    bytes.resize(n);
    return bytes;
}

bool loads(const V& bytes, const char* name)
{
    std::string path = tempPath(name);
    writeBytes(path, bytes);
    ImageHolder image;
    bool ok = image->loadFile(path.c_str());
    // The file is removed before the result is returned, so a refused file leaves nothing behind
    // either.
    std::remove(path.c_str());
    return ok;
}

}  // namespace

TEST(qxImageFile, RawFileRoundTripsByteForByte)
{
    // The size word, 8 * 3 = 24, agrees with 3 * 2 pixels of 4 bytes. Saving must reproduce the
    // whole header as well, because the files are compared in full.
    V bytes = rawFile(0x312A57F2, 8 * 3, 3, 2, 4, 24);
    std::string in = tempPath("in.gbi"), out = tempPath("out.gbi");
    writeBytes(in, bytes);
    ImageHolder image;
    ASSERT_TRUE(image->loadFile(in.c_str()));
    EXPECT_EQ(image->_pfmt, QX_GFX_TEXTURE_FORMAT_RGBA_8888_32);
    EXPECT_EQ(image->_order, uint32_t(QX_GFX_IMAGE_ORDER_OGL));
    EXPECT_EQ(image->_bytesPerRow, 12);
    ASSERT_TRUE(image->saveRawImage(out.c_str()));
    EXPECT_EQ(readBytes(out), bytes);
    // ".GBI" keeps its name, ".Gbi" gets ".gbi" appended.
    std::string upper = tempPath("x.GBI"), mixed = tempPath("x.Gbi");
    ASSERT_TRUE(image->saveRawImage(upper.c_str()));
    ASSERT_TRUE(image->saveRawImage(mixed.c_str()));
    EXPECT_FALSE(readBytes(upper).empty());
    EXPECT_FALSE(readBytes(mixed + ".gbi").empty());
    for (const std::string& p : {in, out, upper, mixed + ".gbi"}) std::remove(p.c_str());
}

TEST(qxImageFile, RawFormatFollowsTheComponentCount)
{
    V two = rawFile(0x312A57F2, 8, 2, 2, 2, 8);
    std::string path = tempPath("two.gbi");
    writeBytes(path, two);
    ImageHolder image;
    ASSERT_TRUE(image->loadFile(path.c_str()));
    EXPECT_EQ(image->_pfmt, QX_GFX_TEXTURE_FORMAT_LA_88_16);
    EXPECT_EQ(image->_bitsAlpha, 8u);
    // The 24 bytes cover 4 by 2 pixels, which makes 3 bytes a pixel. The 7 in the header is not
    // taken over as the component count: the image must report 3.
    V old = oldRawFile(12 * 2, 7, 4, 2, 24);
    writeBytes(path, old);
    // The same image object is loaded again, so the format and counts of the first file must be
    // replaced.
    ASSERT_TRUE(image->loadFile(path.c_str()));
    EXPECT_EQ(image->_pfmt, QX_GFX_TEXTURE_FORMAT_RGB_888_24);
    EXPECT_EQ(image->_pz, 3u);
    EXPECT_EQ(image->_ps, 1u);
    std::remove(path.c_str());
}

TEST(qxImageFile, CorruptFilesFailCleanly)
{
    struct Case {
        const char* what;
        V bytes;
        const char* name;
    };
    // Most entries contradict themselves in one point. A DXT1 picture of 16 by 16 has 16 blocks
    // and needs 128 bytes, but 100 follow; 4 by 4 RGB pixels need 48, but 47 follow. With sides of
    // 0x10000 and 4 components the product is 2 to the power of 34, which is 0 in 32 bits, so the
    // check has to be made in a wider type. The swapped magic comes with a swapped size, but its
    // sides stay unswapped and read as 0x02000000.
    const Case cases[] = {
        {"raw truncated header", cut(rawFile(0x312A57F2, 16, 2, 2, 4, 0), 20), "a.gbi"},
        {"raw pixels past the end", rawFile(0x312A57F2, 16, 2, 2, 4, 10), "b.gbi"},
        {"raw size below its rows", rawFile(0x312A57F2, 4, 2, 2, 4, 16), "c.gbi"},
        {"raw zero width", rawFile(0x312A57F2, 0, 0, 2, 4, 0), "d.gbi"},
        {"raw huge sides", rawFile(0x312A57F2, 0xFFFFFFF0u, 0x10000, 0x10000, 4, 16), "e.gbi"},
        {"raw five components", rawFile(0x312A57F2, 16, 2, 2, 5, 16), "f.gbi"},
        {"swapped magic, unswapped words", rawFile(0xF2572A31, 0x10000000, 2, 2, 4, 16), "g.gbi"},
        {"old raw past the end", oldRawFile(100, 4, 5, 5, 10), "h.raw"},
        {"old raw truncated", V{0xF4, 0x5F, 0x29, 0x1F, 1, 0}, "i.raw"},
        {"dds truncated header", cut(ddsFile(4, 4, "DXT1", 8, 8), 60), "j.dds"},
        {"dds data short", ddsFile(16, 16, "DXT1", 0, 100), "k.dds"},
        {"dds linear size past the end", ddsFile(4, 4, "DXT5", 4096, 16), "l.dds"},
        {"dds linear size below the rows", ddsFile(16, 16, "DXT1", 8, 128), "m.dds"},
        {"dds zero height", ddsFile(4, 0, "DXT1", 8, 8), "n.dds"},
        {"dds huge sides", ddsFile(0x7FFFFFFF, 0x7FFFFFFF, "DXT1", 0, 8), "o.dds"},
        {"dds cube map", ddsFile(4, 4, "DXT1", 8, 8, 0x200), "p.dds"},
        {"dds volume", ddsFile(4, 4, "DXT1", 8, 8, 0, 0x881007, 4), "q.dds"},
        {"dds rgb short", ddsFile(4, 4, nullptr, 0, 47), "r.dds"},
        {"not an image", V{'h', 'e', 'l', 'l', 'o'}, "s.bin"},
        {"empty file", V{}, "t.png"},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(loads(c.bytes, c.name)) << c.what;
}

TEST(qxImageFile, DdsReadingFlipsBlockRows)
{
    // DXT1 256 × 256 with linear size 0.
    V big = ddsFile(256, 256, "DXT1", 0, 32768);
    std::string path = tempPath("big.dds");
    writeBytes(path, big);
    ImageHolder image;
    ASSERT_TRUE(image->loadFile(path.c_str()));
    EXPECT_EQ(image->_imageSize, 32768);
    EXPECT_EQ(image->_bytesPerRow, 512);
    EXPECT_EQ(image->_pfmt, QX_GFX_TEXTURE_FORMAT_RGBA_DXT1);
    EXPECT_TRUE(image->_compressed);
    // The last row of blocks comes first, each block's index rows reversed.
    const uint8_t* first = big.data() + 128 + 63 * 512;
    EXPECT_EQ(image->_pImage[0], first[0]);
    EXPECT_EQ(image->_pImage[4], first[7]);
    EXPECT_EQ(image->_pImage[7], first[4]);
    // An RGB DDS of 3 × 2: unpadded rows in the file, padded and flipped here.
    V rgb = ddsFile(3, 2, nullptr, 0, 18);
    writeBytes(path, rgb);
    ASSERT_TRUE(image->loadFile(path.c_str()));
    EXPECT_EQ(image->_pfmt, QX_GFX_TEXTURE_FORMAT_RGB_888_24);
    EXPECT_EQ(image->_bytesPerRow, 12);
    // The file's rows are 9 bytes long and its data counts up from 0, so its second row starts
    // with the value 9. That row comes first in the image, and the first one follows at the padded
    // offset 12.
    EXPECT_EQ(image->_pImage[0], 9);
    EXPECT_EQ(image->_pImage[12], 0);
    std::remove(path.c_str());
}

namespace {

// A DXT1 DDS file whose block rows (top row of the picture first) each take
// one colour as their first endpoint; with marked indices every block's index
// rows differ so their order shows, else every pixel takes that colour.
V solidRowsDds(uint32_t w, uint32_t h, const std::vector<uint16_t>& rowColours, bool marked = true)
{
    uint32_t across = (w + 3) / 4;
    V file = ddsFile(w, h, "DXT1", 0, 0);
    for (uint16_t c : rowColours)
        for (uint32_t b = 0; b < across; ++b)
            file.insert(file.end(), {uint8_t(c), uint8_t(c >> 8), 0, 0, 0x00, uint8_t(marked ? 0x55 : 0),
                                     uint8_t(marked ? 0xAA : 0), uint8_t(marked ? 0xFF : 0)});
    return file;
}

}  // namespace

TEST(qxImageFile, DdsBlockRowsOfEveryCount)
{
    // Rows of blocks are exchanged end for end and each block's index rows
    // reversed, the middle row of an odd count included.
    const struct {
        // The last size is 6 wide, which is no multiple of 4. The picture stays compressed even
        // so, because turning it over depends on its height.
        uint32_t w, h;
        std::vector<uint16_t> rows;
    } kCases[] = {{8, 4, {0x001F}}, {4, 8, {0x001F, 0xF800}}, {8, 12, {0x001F, 0x07E0, 0xF800}},
                  {6, 20, {1, 2, 3, 4, 5}}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        std::string path = tempPath("rows.dds");
        writeBytes(path, solidRowsDds(c.w, c.h, c.rows));
        ImageHolder image;
        ASSERT_TRUE(image->loadFile(path.c_str()));
        std::remove(path.c_str());
        EXPECT_TRUE(image->_compressed);
        uint32_t across = (c.w + 3) / 4;
        ASSERT_EQ(image->_bytesPerRow, int32_t(across * 8));
        for (size_t r = 0; r < c.rows.size(); ++r) {
            // Looks at the last block of the row, so an exchange that stops short of the full row
            // width is noticed.
            const uint8_t* block = image->_pImage + r * size_t(image->_bytesPerRow) + (across - 1) * 8;
            // With five rows, image row 0 holds colour 5 and image row 4 holds colour 1. Row 2
            // keeps colour 3, yet its index rows must still be reversed.
            uint16_t colour = c.rows[c.rows.size() - 1 - r];
            EXPECT_EQ(block[0] | block[1] << 8, colour) << "block row " << r;
            EXPECT_EQ(V(block + 4, block + 8), (V{0xFF, 0xAA, 0x55, 0x00})) << "block row " << r;
        }
    }
}

TEST(qxImageFile, DdsHeightsThatAreNotMultiplesOfFour)
{
    // Turning whole blocks over would move the picture by the padding rows:
    // such a file is kept decoded, bottom row first, every row in its place.
    for (uint32_t h : {1u, 2u, 6u, 7u}) {
        SCOPED_TRACE(h);
        std::vector<uint16_t> rows;
        for (uint32_t r = 0; r < (h + 3) / 4; ++r) rows.push_back(r % 2 ? 0xF800 : 0x001F);  // blue, red, ...
        std::string path = tempPath("short.dds");
        // Unmarked blocks use index 0 throughout, so a decoded pixel shows its block row's colour
        // directly.
        writeBytes(path, solidRowsDds(5, h, rows, false));
        ImageHolder image;
        ASSERT_TRUE(image->loadFile(path.c_str()));
        std::remove(path.c_str());
        ASSERT_EQ(image->_pfmt, QX_GFX_TEXTURE_FORMAT_RGBA_8888_32);
        ASSERT_EQ(image->_py, h);
        EXPECT_EQ(image->_px, 5u);
        for (uint32_t y = 0; y < h; ++y) {
            // For a height of 6, image row 0 is file row 5 in the second block row and is red,
            // while image row 2 is file row 3 and is blue. Turning over whole blocks would put the
            // two padding rows first.
            uint32_t fileRow = h - 1 - y;  // the file's rows run from the top
            bool red = (fileRow / 4) % 2 == 1;
            // The extra 4 * 4 bytes lead to the fifth pixel, which lies in the partial block at
            // the right edge. Bytes 0 and 2 of a pixel are blue and red.
            const uint8_t* p = image->_pImage + int64_t(y) * image->_bytesPerRow + 4 * 4;
            EXPECT_EQ(p[2], red ? 255 : 0) << "row " << y;
            EXPECT_EQ(p[0], red ? 0 : 255) << "row " << y;
        }
    }
}

TEST(qxExternalImage, LoadsByNameThenFromTheFolder)
{
    std::string folder = tempPath("images");
    // mkdir -p also succeeds when the folder is left from an earlier run.
    ASSERT_EQ(::system(("mkdir -p " + folder).c_str()), 0);
    V bytes = rawFile(0x312A57F2, 4, 2, 2, 1, 4);
    writeBytes(folder + "/tile.gbi", bytes);

    qxExternalImageEntry* entry = qxExternalImageEntry::instantiateFromPool(nullptr);
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->_directoryName.c_str(), "qxImageDirectory");
    EXPECT_EQ(entry->_resolveMethod, 2);
    EXPECT_EQ(entry->_refType, 0);
    // The name alone does not load; the folder, a slash and the name do.
    entry->setEntryName("tile.gbi");
    entry->_externalFilePath.assign(folder.c_str());
    ASSERT_TRUE(entry->load(nullptr));
    auto* image = static_cast<qxImage*>(entry->_ref);
    ASSERT_NE(image, nullptr);
    EXPECT_STREQ(image->getMeta()->getName(), "qxDx8Image");
    EXPECT_EQ(image->_pfmt, QX_GFX_TEXTURE_FORMAT_L_8);
    EXPECT_EQ(image->getRefCount(), 2u) << "the entry and the directory's copy";
    // An entry that holds its object loads nothing more.
    entry->setEntryName("missing.gbi");
    EXPECT_TRUE(entry->loadFile(nullptr));
    EXPECT_EQ(entry->_ref, image);
    entry->unref();

    qxExternalImageEntry* missing = qxExternalImageEntry::instantiateFromPool(nullptr);
    ASSERT_NE(missing, nullptr);
    missing->setEntryName("missing.gbi");
    missing->_externalFilePath.assign(folder.c_str());
    // A failed load must leave the reference null, so that the entry does not pass for a loaded
    // one.
    EXPECT_FALSE(missing->loadFile(nullptr));
    EXPECT_EQ(missing->_ref, nullptr);
    missing->unref();
    // The file goes first, because the folder can be removed only when it is empty.
    std::remove((folder + "/tile.gbi").c_str());
    std::remove(folder.c_str());
}
