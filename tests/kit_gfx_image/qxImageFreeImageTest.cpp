// The FreeImage road for the common formats: what a header claims is checked
// against the file and the side limit before anything is decoded, and
// 16-bit grey keeps its values.
#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "kitGfxImageTestSupport.h"
#include "qxClut.h"
#include "qxImageLoadSettings.h"

namespace {

using V = std::vector<uint8_t>;

// Builds an 18-byte TGA header without id text or colour map, followed by pixelBytes bytes of
// filler. The sides and the filler length are independent, so a header can claim far more than the
// file holds. Sides are stored low byte first, and the final 0 means the bottom row comes first.
V tgaFile(int type, int w, int h, int depth, size_t pixelBytes)
{
    V out = {0, 0, uint8_t(type), 0, 0, 0, 0, 0, 0, 0, 0, 0, uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8),
             uint8_t(depth), 0};
    for (size_t i = 0; i < pixelBytes; ++i) out.push_back(uint8_t(i * 13));
    return out;
}

// Builds a 24-bit BMP: a 14-byte file header and a 40-byte info header, so pixels start at 54. The
// caller counts row padding in pixelBytes: 3 pixels take 9 bytes, padded to 12, and two rows need
// 24.
V bmpFile(int w, int h, size_t pixelBytes)
{
    V out = {'B', 'M'};
    auto p32 = [&out](uint32_t v) { for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i))); };
    auto p16 = [&out](uint32_t v) { out.push_back(uint8_t(v)), out.push_back(uint8_t(v >> 8)); };
    p32(uint32_t(54 + pixelBytes)), p32(0), p32(54);
    p32(40), p32(uint32_t(w)), p32(uint32_t(h)), p16(1), p16(24), p32(0), p32(0), p32(2835), p32(2835), p32(0), p32(0);
    for (size_t i = 0; i < pixelBytes; ++i) out.push_back(uint8_t(i));
    return out;
}

// Decodes from memory. The call passes just bytes and length, so the name string is the one place
// where the file extension can be found.
bool readAs(qxImage* image, const char* name, const V& bytes)
{
    image->setNameString(name);
    return image->readFreeImageBytes(bytes.data(), bytes.size());
}

// Sets the side limit, which is shared by all images, for the length of a scope. The destructor
// sends 0 instead of the previous value, so these scopes must not be nested: leaving the inner one
// would not bring back the outer limit.
struct LargestSide {
    explicit LargestSide(uint32_t side) { qxImageSetLargestSide(side); }
    ~LargestSide() { qxImageSetLargestSide(0); }
};

}  // namespace

TEST(qxImageFreeImage, HeadersTheFileCannotHoldAreRefused)
{
    // A 4 × 4 picture at 24 bits needs 48 bytes, so 47 must fail. Run-length data has no fixed
    // size, but one packet covers at most 128 pixels: 16384 × 16384 pixels need at least 2097152
    // packets, which 18 bytes cannot hold.
    const struct {
        const char* what;
        const char* name;
        V bytes;
        bool loads;
    } kCases[] = {
        {"4 x 4 TGA, every pixel present", "a.tga", tgaFile(2, 4, 4, 24, 48), true},
        {"128 x 128 TGA header alone", "b.tga", tgaFile(2, 128, 128, 24, 0), false},
        {"4 x 4 TGA one byte short", "c.tga", tgaFile(2, 4, 4, 24, 47), false},
        {"16384 x 16384 TGA in 36 bytes", "d.tga", tgaFile(2, 16384, 16384, 32, 18), false},
        {"16384 x 16384 run-length TGA in 36 bytes", "e.tga", tgaFile(10, 16384, 16384, 32, 18), false},
        {"3 x 2 BMP, padded rows present", "f.bmp", bmpFile(3, 2, 24), true},
        {"4000 x 4000 BMP in 154 bytes", "g.bmp", bmpFile(4000, 4000, 100), false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        // A new image for each case, so that pixels from an earlier success cannot satisfy the
        // check on _pImage.
        ImageHolder image;
        EXPECT_EQ(readAs(image.image, c.name, c.bytes), c.loads);
        if (c.loads) {
            EXPECT_NE(image->_pImage, nullptr);
        }
    }
}

TEST(qxImageFreeImage, SidesPastTheLimitAreRefused)
{
    // All 384 pixel bytes are present, so the side limit is what decides the result in both scopes
    // below.
    const V wide = tgaFile(2, 64, 2, 24, 64 * 2 * 3);
    ImageHolder image;
    {
        LargestSide limit(32);
        EXPECT_EQ(qxImageLargestSide(), 32u);
        EXPECT_FALSE(readAs(image.image, "wide.tga", wide));
    }
    {
        // The limit is inclusive: a side of 64 passes a limit of 64. The image refused above is
        // used again here, so a refusal must leave it fit for another read.
        LargestSide limit(64);
        EXPECT_TRUE(readAs(image.image, "wide.tga", wide));
        EXPECT_EQ(image->_px, 64u);
    }
    // Out of range restores the default.
    qxImageSetLargestSide(0x10000);
    EXPECT_EQ(qxImageLargestSide(), 8192u);
}

TEST(qxImageFreeImage, SixteenBitGreyKeepsItsHighByte)
{
    // Values 1000 to 2020 (high bytes 3 to 7) are not stretched to the image's range.
    const int width = 256;
    std::string path = tempPath("grey16.png");
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, width, 1, 16, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    V row;
    for (int x = 0; x < width; ++x) {
        // Runs from 1000 (high byte 3) to 2020 (high byte 7). Stretching to the full range would
        // turn these into about 0 and 255, which the comparison below would catch.
        int v = 1000 + 4 * x;
        row.push_back(uint8_t(v >> 8)), row.push_back(uint8_t(v));  // PNG samples are big-endian
    }
    png_write_row(png, row.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Closing writes out the buffered bytes, so it has to come before the file is read back by
    // path.
    std::fclose(f);

    ImageHolder image;
    ASSERT_TRUE(image->readWithFreeImage(path.c_str()));
    std::remove(path.c_str());
    ASSERT_EQ(image->_pfmt, QX_GFX_TEXTURE_FORMAT_L_8);
    ASSERT_EQ(image->_px, uint32_t(width));
    int wrong = 0;
    // The shift binds tighter than the comparison, so each pixel adds 0 or 1. Counting gives one
    // failure message instead of up to 256.
    for (int x = 0; x < width; ++x) wrong += image->_pImage[x] != (1000 + 4 * x) >> 8;
    EXPECT_EQ(wrong, 0);
}

namespace {

// A TGA file with a colour map: header, map entries, then the pixels as given
// (raw, or the run-length packets already made).
V mappedTga(int type, int w, int h, int first, int entryBits, const V& map, const V& pixels)
{
    // Entry sizes round up to whole bytes: 15 bits take 2, so a 32-byte map has 16 entries. The
    // value first is the index that the first stored entry answers to; with first at 2, pixel
    // value 2 means the entry at map offset 0.
    const int entries = int(map.size()) / ((entryBits + 7) / 8);
    V out = {0, 1, uint8_t(type), uint8_t(first), uint8_t(first >> 8), uint8_t(entries), uint8_t(entries >> 8),
             uint8_t(entryBits), 0, 0, 0, 0, uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8), 8, 0};
    out.insert(out.end(), map.begin(), map.end());
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
}

// Run-length packets of single pixels: raw packets of up to 128.
V rawPackets(const V& pixels, size_t bytes)
{
    // Each packet is a count byte followed by that many plain pixels of the given byte size. The
    // count is stored less one, so 128 pixels give 127 and the top bit, which marks a repeated
    // pixel, stays clear. The 72 pixels used below fit one packet with count byte 71, which runs
    // across row ends.
    V out;
    const size_t count = pixels.size() / bytes;
    for (size_t i = 0; i < count; i += 128) {
        const size_t n = std::min<size_t>(128, count - i);
        out.push_back(uint8_t(n - 1));
        out.insert(out.end(), pixels.begin() + long(i * bytes), pixels.begin() + long((i + n) * bytes));
    }
    return out;
}

}  // namespace

// The FreeImage road for TGA files it misreads: a colour map of 15-bit
// entries is refused as the kit's reader refuses it, a map that starts past
// entry 0 gives each index its own entry, and a run-length stream that ends
// early is refused; whole files still load.
TEST(qxImageFreeImage, TgaColourMapsAndRunLengthStreamsAsTheKitReadsThem)
{
    const int w = 8, h = 9;
    V map;  // six 24-bit entries, blue, green, red
    for (int i = 0; i < 6; ++i) map.insert(map.end(), {uint8_t(10 + 40 * i), uint8_t(200 - 30 * i), uint8_t(7 * i)});
    V indices;
    // Values run from 2 to 7, and all six occur because 5 and 6 share no factor. A reader that
    // ignored the map's first index would be two entries off.
    for (int i = 0; i < w * h; ++i) indices.push_back(uint8_t(2 + (i * 5) % 6));
    V colours;  // the same picture in true colour
    for (int i = 0; i < w * h; ++i) colours.insert(colours.end(), {uint8_t(i), uint8_t(3 * i), uint8_t(255 - i)});
    V truncated = tgaFile(10, w, h, 24, 0);
    const V packets = rawPackets(colours, 3);
    // The full stream is 1 + 72 × 3 = 217 bytes. Without the last 5, the final pixel is missing
    // and the one before it is incomplete.
    truncated.insert(truncated.end(), packets.begin(), packets.end() - 5);
    V whole = tgaFile(10, w, h, 24, 0);
    whole.insert(whole.end(), packets.begin(), packets.end());
    // Sixteen entries of 2 bytes, low byte first. The high byte reaches 30 at most, so the unused
    // top bit is clear in each entry.
    V fifteen(32);
    for (int i = 0; i < 32; i += 2) fifteen[size_t(i)] = uint8_t(i * 7), fifteen[size_t(i) + 1] = uint8_t(i);
    enum Want { kRefused, kMapped, kTrueColour };
    const struct {
        const char* what;
        V bytes;
        Want want;
    } kCases[] = {
        {"15-bit colour map", mappedTga(1, 4, 4, 0, 15, fifteen, V(16, 3)), kRefused},
        {"map from entry 2", mappedTga(1, w, h, 2, 24, map, indices), kMapped},
        {"run-length, map from entry 2", mappedTga(9, w, h, 2, 24, map, rawPackets(indices, 1)), kMapped},
        {"run-length true colour, five bytes short", truncated, kRefused},
        {"run-length true colour, whole", whole, kTrueColour},
    };
    const std::string path = tempPath("freeimage.tga");
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        writeBytes(path, c.bytes);
        ImageHolder image;
        const bool loaded = image->loadFile(path.c_str());
        EXPECT_EQ(loaded, c.want != kRefused);
        // A refused file must leave no pixel block. The pixel checks are skipped as well when a
        // load fails unexpectedly, since there would be nothing to read.
        if (!loaded || c.want == kRefused) {
            EXPECT_EQ(image->_pImage, nullptr);
            continue;
        }
        ASSERT_EQ(int(image->_px), w);
        ASSERT_EQ(int(image->_py), h);
        int wrong = 0;
        for (int i = 0; i < w * h; ++i) {
            // Rows bottom first, as the file holds them.
            const uint8_t* row = image->_pImage + int64_t(i / w) * image->_bytesPerRow;
            uint8_t got[3], want[3];
            if (c.want == kMapped) {
                // Checked before the palette is used, because the bytes in the row are indices
                // only in this format.
                ASSERT_EQ(image->_pfmt, QX_GFX_TEXTURE_FORMAT_X_8);
                const uint8_t* e = image->getClut()->getEntry(row[i % w]);
                // Palette entries hold red first while the file's map holds blue first, so the
                // entry is reversed before comparing. Index 7 is the map entry at offset 15: blue
                // 210, green 50, red 35.
                got[0] = e[2], got[1] = e[1], got[2] = e[0];
                std::copy_n(map.begin() + long(3 * (indices[size_t(i)] - 2)), 3, want);
            } else {
                ASSERT_EQ(image->_pfmt, QX_GFX_TEXTURE_FORMAT_RGB_888_24);
                // The 24-bit pixels stay blue first as in the file, so they compare without
                // reordering.
                std::copy_n(row + 3 * (i % w), 3, got);
                std::copy_n(colours.begin() + long(3 * i), 3, want);
            }
            wrong += !std::equal(got, got + 3, want);
        }
        EXPECT_EQ(wrong, 0) << "of " << w * h << " pixels";
    }
    std::remove(path.c_str());
}
