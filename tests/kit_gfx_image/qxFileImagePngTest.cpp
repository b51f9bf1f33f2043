// The kit's PNG reader and writer, against files made and read back with
// plain libpng.
#include <gtest/gtest.h>

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include "kitGfxImageTestSupport.h"
#include "qxClut.h"
#include "qxFileImagePng.h"
#include "qxImageLoadSettings.h"
#include "qxMetaObject.h"

namespace {

struct PngSpec {
    PngSpec(int w, int h, int d, int c) : width(w), height(h), depth(d), colorType(c) {}
    int width, height, depth, colorType;
    std::vector<std::vector<uint8_t>> rows;   // top row first, as PNG stores them
    std::vector<png_color> palette;
    std::vector<uint8_t> trans;
    png_color_16 transColour{};
    bool hasTransColour = false;
    png_color_8 sig{};
    bool hasSig = false;
    bool interlaced = false;
};

bool writePng(const std::string& path, const PngSpec& s)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, s.width, s.height, s.depth, s.colorType,
                 s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!s.palette.empty())
        png_set_PLTE(png, info, s.palette.data(), int(s.palette.size()));
    if (!s.trans.empty())
        png_set_tRNS(png, info, s.trans.data(), int(s.trans.size()), nullptr);
    if (s.hasTransColour)
        png_set_tRNS(png, info, nullptr, 0, &s.transColour);
    if (s.hasSig)
        png_set_sBIT(png, info, &s.sig);
    png_write_info(png, info);
    std::vector<png_bytep> rows;
    for (const auto& r : s.rows) rows.push_back(const_cast<png_bytep>(r.data()));
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return true;
}

// What plain libpng reads back: the header, the rows top first, PLTE and tRNS.
struct PngRead {
    png_uint_32 width = 0, height = 0;
    int depth = 0, colorType = 0;
    std::vector<std::vector<uint8_t>> rows;
    std::vector<png_color> palette;
    std::vector<uint8_t> trans;
    png_color_8 sig{};
};

bool readPng(const std::string& path, PngRead* out)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    png_get_IHDR(png, info, &out->width, &out->height, &out->depth, &out->colorType, nullptr, nullptr, nullptr);
    png_colorp plte;
    int n;
    if (png_get_PLTE(png, info, &plte, &n)) out->palette.assign(plte, plte + n);
    png_bytep trans;
    if (png_get_valid(png, info, PNG_INFO_tRNS) && png_get_tRNS(png, info, &trans, &n, nullptr))
        out->trans.assign(trans, trans + n);
    png_color_8p sig;
    if (png_get_sBIT(png, info, &sig)) out->sig = *sig;
    out->rows.assign(out->height, std::vector<uint8_t>(png_get_rowbytes(png, info)));
    for (auto& r : out->rows) png_read_row(png, r.data(), nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return true;
}

// Loads through the kit's own reader (the settings route .png to it).
bool kitLoad(const std::string& path, qxImage* image)
{
    qxImageSetAlternateLoads(false, true);
    bool ok = image->loadFile(path.c_str());
    qxImageSetAlternateLoads(true, true);
    return ok;
}

}  // namespace

TEST(qxFileImagePng, ReadsEachLayout)
{
    std::string path = tempPath("read.png");
    ImageHolder image;

    // 16-bit RGB: stripped to 8 bits, blue first, the top row last in memory,
    // rows padded as the platform image keeps them.
    PngSpec rgb16{2, 2, 16, PNG_COLOR_TYPE_RGB};
    rgb16.rows = {{0x11, 0, 0x22, 0, 0x33, 0, 0, 0, 0, 0, 0, 0}, {0x44, 0, 0x55, 0, 0x66, 0, 0, 0, 0, 0, 0, 0}};
    ASSERT_TRUE(writePng(path, rgb16));
    ASSERT_TRUE(kitLoad(path, image.image));
    EXPECT_EQ(image->_pfmt, QX_GFX_TEXTURE_FORMAT_RGB_888_24);
    EXPECT_EQ(image->_bytesPerRow, 8);
    EXPECT_EQ(image->_imageSize, 16);
    EXPECT_EQ(image->_order, uint32_t(QX_GFX_IMAGE_ORDER_DX));
    EXPECT_STREQ(image->getMeta()->getName(), "qxDx8Image");
    EXPECT_EQ(0, std::memcmp(image->getPixelAddress(0, 1), "\x33\x22\x11", 3)) << "top row last";
    EXPECT_EQ(0, std::memcmp(image->getPixelAddress(0, 0), "\x66\x55\x44", 3));
    EXPECT_STREQ(image->getNameString(), path.c_str());

    // Grey with a transparent colour: grey and alpha.
    PngSpec grey{2, 1, 8, PNG_COLOR_TYPE_GRAY};
    grey.rows = {{10, 20}};
    grey.hasTransColour = true;
    grey.transColour.gray = 20;
    ASSERT_TRUE(writePng(path, grey));
    ASSERT_TRUE(kitLoad(path, image.image));
    EXPECT_EQ(image->_pfmt, QX_GFX_TEXTURE_FORMAT_LA_88_16);
    EXPECT_EQ(0, std::memcmp(image->_pImage, "\x0a\xff\x14\x00", 4));

    // 2-bit palette: 4-bit indices, its entries with the transparency of tRNS.
    PngSpec small{4, 1, 2, PNG_COLOR_TYPE_PALETTE};
    for (int i = 0; i < 4; ++i) small.palette.push_back({uint8_t(i), uint8_t(i * 2), uint8_t(i * 3)});
    small.trans = {7};
    small.rows = {{0x1B}};   // indices 0, 1, 2, 3
    ASSERT_TRUE(writePng(path, small));
    ASSERT_TRUE(kitLoad(path, image.image));
    EXPECT_EQ(image->_pfmt, QX_GFX_TEXTURE_FORMAT_X_4);
    ASSERT_NE(image->getClut(), nullptr);
    EXPECT_EQ(image->getClut()->_numEntries, 4u);
    EXPECT_EQ(image->getClut()->_fmt, QX_GFX_TEXTURE_FORMAT_RGBA_8888_32);
    EXPECT_EQ(0, std::memcmp(image->getClut()->getEntry(0), "\x00\x00\x00\x07", 4));
    EXPECT_EQ(0, std::memcmp(image->getClut()->getEntry(3), "\x03\x06\x09\xff", 4));
    EXPECT_EQ(image->_pImage[0], 0x10) << "first pixel in the low half";
    EXPECT_EQ(image->_pImage[1], 0x32);

    // Significant bits 5, 6, 5: packed to 565.
    PngSpec packed{1, 1, 8, PNG_COLOR_TYPE_RGB};
    packed.rows = {{0xFF, 0x00, 0xFF}};
    packed.hasSig = true;
    packed.sig.red = 5, packed.sig.green = 6, packed.sig.blue = 5;
    ASSERT_TRUE(writePng(path, packed));
    ASSERT_TRUE(kitLoad(path, image.image));
    EXPECT_EQ(image->_pfmt, QX_GFX_TEXTURE_FORMAT_RGB_565_16);
    EXPECT_EQ(image->_pImage[0] | image->_pImage[1] << 8, 0xF81F);
    std::remove(path.c_str());
}

TEST(qxFileImagePng, RefusedFiles)
{
    std::string path = tempPath("refused.png");
    ImageHolder image;
    PngSpec rgb332{1, 1, 8, PNG_COLOR_TYPE_RGB};
    rgb332.rows = {{1, 2, 3}};
    rgb332.hasSig = true;
    rgb332.sig.red = 3, rgb332.sig.green = 3, rgb332.sig.blue = 2;
    ASSERT_TRUE(writePng(path, rgb332));
    EXPECT_FALSE(kitLoad(path, image.image)) << "no pack routine for 332";
    EXPECT_EQ(image->_pImage, nullptr);

    PngSpec interlaced{8, 8, 8, PNG_COLOR_TYPE_GRAY};
    interlaced.rows.assign(8, std::vector<uint8_t>(8, 5));
    interlaced.interlaced = true;
    ASSERT_TRUE(writePng(path, interlaced));
    EXPECT_FALSE(kitLoad(path, image.image));

    writeBytes(path, {'G', 'I', 'F', '8', '9', 'a'});
    EXPECT_FALSE(kitLoad(path, image.image));

    // A damaged file: libpng's error ends the read cleanly.
    PngSpec plain{16, 16, 8, PNG_COLOR_TYPE_RGB};
    plain.rows.assign(16, std::vector<uint8_t>(48, 9));
    ASSERT_TRUE(writePng(path, plain));
    std::vector<uint8_t> bytes = readBytes(path);
    bytes.resize(bytes.size() - 30);
    for (size_t i = 40; i < bytes.size(); i += 7) bytes[i] ^= 0x5A;
    writeBytes(path, bytes);
    EXPECT_FALSE(kitLoad(path, image.image));
    EXPECT_EQ(image->_pImage, nullptr);
    EXPECT_FALSE(kitLoad(path + ".missing", image.image));
    std::remove(path.c_str());
}

TEST(qxFileImagePng, SavesWhatPlainLibpngReads)
{
    std::string path = tempPath("saved.png");
    // 2 × 2 RGBA in the portable layout (rows bottom first), saved in DX order.
    const uint8_t portable[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    ImageHolder image;
    ASSERT_TRUE(image->setupPortable(portable, QX_GFX_TEXTURE_FORMAT_RGBA_8888_32, 2, 2));
    ASSERT_TRUE(image->saveAsPng(path.c_str()));
    PngRead back;
    ASSERT_TRUE(readPng(path, &back));
    EXPECT_EQ(back.colorType, PNG_COLOR_TYPE_RGB_ALPHA);
    ASSERT_EQ(back.rows.size(), 2u);
    EXPECT_EQ(0, std::memcmp(back.rows[0].data(), portable + 8, 8)) << "the top row is the last one in memory";
    EXPECT_EQ(0, std::memcmp(back.rows[1].data(), portable, 8));
    EXPECT_EQ(back.sig.red, 8);

    // 565 is widened to 24 bits and says so in its significant bits; the kit reads it back as 565.
    ImageHolder packed;
    const uint8_t pixel565[4] = {0x1F, 0xF8, 0xE0, 0x07};
    ASSERT_TRUE(packed->setupPlatform(pixel565, QX_GFX_TEXTURE_FORMAT_RGB_565_16, 2, 1));
    ASSERT_TRUE(packed->saveAsPng(path.c_str()));
    ASSERT_TRUE(readPng(path, &back));
    EXPECT_EQ(back.colorType, PNG_COLOR_TYPE_RGB);
    EXPECT_EQ(back.sig.green, 6);
    EXPECT_EQ(0, std::memcmp(back.rows[0].data(), "\xff\x00\xff\x00\xff\x00", 6));
    ImageHolder again;
    ASSERT_TRUE(kitLoad(path, again.image));
    EXPECT_EQ(again->_pfmt, QX_GFX_TEXTURE_FORMAT_RGB_565_16);
    EXPECT_EQ(0, std::memcmp(again->_pImage, pixel565, 4));

    // A palette with alpha 128 at index 3: a tRNS chunk of 4 entries.
    ImageHolder indexed;
    const uint8_t indices[4] = {3, 1, 0, 0};  // one padded row
    ASSERT_TRUE(indexed->setupPlatform(indices, QX_GFX_TEXTURE_FORMAT_X_8, 2, 1));
    qxClut* clut = qxClut::instantiateFromPool(nullptr);
    std::vector<uint8_t> entries(8 * 4, 255);
    entries[3 * 4 + 3] = 128;
    ASSERT_TRUE(clut->setup(QX_GFX_TEXTURE_FORMAT_RGBA_8888_32, 8, entries.data()));
    clut->_clutDirty = false;
    indexed->setClut(clut);
    ASSERT_TRUE(indexed->saveAsPng(path.c_str()));
    ASSERT_TRUE(readPng(path, &back));
    EXPECT_EQ(back.colorType, PNG_COLOR_TYPE_PALETTE);
    EXPECT_EQ(back.palette.size(), 8u);
    EXPECT_EQ(back.trans, (std::vector<uint8_t>{255, 255, 255, 128}));
    EXPECT_EQ(back.rows[0], (std::vector<uint8_t>{3, 1}));
    clut->unref();

    // Refused: block formats and palettes that are not RGBA.
    ImageHolder dxt;
    ASSERT_TRUE(dxt->setupPlatform(nullptr, QX_GFX_TEXTURE_FORMAT_RGBA_DXT1, 4, 4));
    EXPECT_FALSE(dxt->saveAsPng(path.c_str()));
    qxClut* rgbClut = qxClut::instantiateFromPool(nullptr);
    ASSERT_TRUE(rgbClut->setup(QX_GFX_TEXTURE_FORMAT_RGB_888_24, 4, nullptr));
    indexed->setClut(rgbClut);
    rgbClut->unref();
    EXPECT_FALSE(indexed->saveAsPng(path.c_str()));
    std::remove(path.c_str());
}

TEST(qxFileImagePng, FourBitPalettesOfEveryWidth)
{
    // Indices 0, 1, 2, ... across each row (row y starts at y): written at
    // four bits, libpng reads every index back, the last of an odd row too,
    // and so does the kit's own reader.
    std::string path = tempPath("index4.png");
    qxClut* clut = qxClut::instantiateFromPool(nullptr);
    std::vector<uint8_t> entries(16 * 4, 255);
    for (int i = 0; i < 16; ++i) entries[size_t(4 * i)] = uint8_t(i * 16);
    ASSERT_TRUE(clut->setup(QX_GFX_TEXTURE_FORMAT_RGBA_8888_32, 16, entries.data()));
    for (uint32_t width : {1u, 2u, 3u, 5u, 8u, 15u}) {
        SCOPED_TRACE(width);
        const uint32_t height = 2;
        ImageHolder wide, image;
        ASSERT_TRUE(wide->setupPlatform(nullptr, QX_GFX_TEXTURE_FORMAT_X_8, width, height));
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x) wide->_pImage[y * uint32_t(wide->_bytesPerRow) + x] = uint8_t((x + y) % 16);
        wide->setClut(clut);
        ASSERT_TRUE(image->convert(QX_GFX_TEXTURE_FORMAT_X_4, wide.image));
        ASSERT_TRUE(image->saveAsPng(path.c_str()));
        PngRead back;
        ASSERT_TRUE(readPng(path, &back));
        ASSERT_EQ(back.depth, 4);
        ASSERT_EQ(back.rows.size(), size_t(height));
        for (uint32_t r = 0; r < height; ++r) {
            uint32_t y = height - 1 - r;  // PNG rows run from the top
            std::vector<int> indices, expected;
            for (uint32_t x = 0; x < width; ++x) {
                indices.push_back(back.rows[r][x / 2] >> (x % 2 ? 0 : 4) & 15);
                expected.push_back(int((x + y) % 16));
            }
            EXPECT_EQ(indices, expected) << "row " << r;
        }
        ImageHolder again, unpacked;
        ASSERT_TRUE(kitLoad(path, again.image));
        ASSERT_TRUE(unpacked->convert(QX_GFX_TEXTURE_FORMAT_X_8, again.image));
        for (uint32_t y = 0; y < height; ++y)
            EXPECT_EQ(0, std::memcmp(unpacked->_pImage + y * uint32_t(unpacked->_bytesPerRow),
                                     wide->_pImage + y * uint32_t(wide->_bytesPerRow), width))
                << "row " << y;
    }
    clut->unref();
    std::remove(path.c_str());
}
