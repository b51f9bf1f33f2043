// The kit's PNG reader and writer, against files made and read back with
// plain libpng.
#include <gtest/gtest.h>

#include <png.h>
#include <zlib.h>

#include <chrono>
#include <csetjmp>
#include <fstream>
#include <string>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <vector>

#include "kitGfxImageTestSupport.h"
#include "qxClut.h"
#include "qxFileImagePng.h"
#include "qxImageLoadSettings.h"
#include "qxMetaObject.h"

namespace {

// What writePng puts into a file. Rows must already be packed as PNG stores them: 16-bit samples
// high byte first, small pixels from the high bits down. The constructor's four values go to the
// header, and the optional chunks are left out unless their vector is filled or their flag is set.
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
    // libpng reports an error by jumping back here, so this one branch frees the structures and
    // closes the file for every call that follows.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, s.width, s.height, s.depth, s.colorType,
                 s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // The optional chunks have to be set before png_write_info, which writes them out.
    if (!s.palette.empty())
        png_set_PLTE(png, info, s.palette.data(), int(s.palette.size()));
    // tRNS has two forms: one alpha for each palette entry here, or a single transparent colour
    // for grey and RGB below.
    if (!s.trans.empty())
        png_set_tRNS(png, info, s.trans.data(), int(s.trans.size()), nullptr);
    if (s.hasTransColour)
        png_set_tRNS(png, info, nullptr, 0, &s.transColour);
    if (s.hasSig)
        png_set_sBIT(png, info, &s.sig);
    png_write_info(png, info);
    // png_write_image wants an array of non-const row pointers and also runs the passes of an
    // interlaced file.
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

// Asks for no transformations, so the rows come back as stored, with two pixels a byte at depth 4.
// A file without PLTE, tRNS or sBIT leaves those fields of out as they were, which matters when
// one PngRead is used for several files.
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
    // The row size comes from libpng and is rounded up to whole bytes, so an odd 4-bit width keeps
    // its half-used last byte.
    out->rows.assign(out->height, std::vector<uint8_t>(png_get_rowbytes(png, info)));
    for (auto& r : out->rows) png_read_row(png, r.data(), nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return true;
}

// Loads through the kit's own reader (the settings route .png to it).
bool kitLoad(const std::string& path, qxImage* image)
{
    // The setting is shared by later loads, so the result is held in ok while it is put back to
    // true, true. Callers can then mix this with other loads.
    qxImageSetAlternateLoads(false, true);
    bool ok = image->loadFile(path.c_str());
    qxImageSetAlternateLoads(true, true);
    return ok;
}

}  // namespace

// One image object takes all four loads in turn, so each load must also replace the format, pixels
// and palette left by the one before.
TEST(qxFileImagePng, ReadsEachLayout)
{
    std::string path = tempPath("read.png");
    ImageHolder image;

    // 16-bit RGB: stripped to 8 bits, blue first, the top row last in memory,
    // rows padded as the platform image keeps them.
    PngSpec rgb16{2, 2, 16, PNG_COLOR_TYPE_RGB};
    // Only the high byte of each 16-bit sample is set, so stripping to 8 bits gives 0x11, 0x22,
    // 0x33 exactly. The second pixel of each row is black.
    rgb16.rows = {{0x11, 0, 0x22, 0, 0x33, 0, 0, 0, 0, 0, 0, 0}, {0x44, 0, 0x55, 0, 0x66, 0, 0, 0, 0, 0, 0, 0}};
    ASSERT_TRUE(writePng(path, rgb16));
    ASSERT_TRUE(kitLoad(path, image.image));
    EXPECT_EQ(image->_pfmt, QX_GFX_TEXTURE_FORMAT_RGB_888_24);
    // Two pixels take 6 bytes, padded to 8, so two rows make 16.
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
    // The pixel of value 20 matches and gets alpha 0, while 10 gets alpha 255, hence the bytes 0a
    // ff 14 00.
    grey.transColour.gray = 20;
    ASSERT_TRUE(writePng(path, grey));
    ASSERT_TRUE(kitLoad(path, image.image));
    EXPECT_EQ(image->_pfmt, QX_GFX_TEXTURE_FORMAT_LA_88_16);
    EXPECT_EQ(0, std::memcmp(image->_pImage, "\x0a\xff\x14\x00", 4));

    // 2-bit palette: 4-bit indices, its entries with the transparency of tRNS.
    PngSpec small{4, 1, 2, PNG_COLOR_TYPE_PALETTE};
    for (int i = 0; i < 4; ++i) small.palette.push_back({uint8_t(i), uint8_t(i * 2), uint8_t(i * 3)});
    // Shorter than the palette on purpose: entry 0 takes alpha 7 and the entries past the end of
    // tRNS become opaque.
    small.trans = {7};
    small.rows = {{0x1B}};   // indices 0, 1, 2, 3
    ASSERT_TRUE(writePng(path, small));
    ASSERT_TRUE(kitLoad(path, image.image));
    EXPECT_EQ(image->_pfmt, QX_GFX_TEXTURE_FORMAT_X_4);
    ASSERT_NE(image->getClut(), nullptr);
    EXPECT_EQ(image->getClut()->_numEntries, 4u);
    EXPECT_EQ(image->getClut()->_fmt, QX_GFX_TEXTURE_FORMAT_RGBA_8888_32);
    EXPECT_EQ(0, std::memcmp(image->getClut()->getEntry(0), "\x00\x00\x00\x07", 4));
    // Palette entries stay red first, unlike the pixels of a colour image: entry 3 is 3, 6, 9.
    EXPECT_EQ(0, std::memcmp(image->getClut()->getEntry(3), "\x03\x06\x09\xff", 4));
    // PNG puts the first pixel in the high bits, so the halves change places on the way in:
    // indices 0 and 1 make 0x10, indices 2 and 3 make 0x32.
    EXPECT_EQ(image->_pImage[0], 0x10) << "first pixel in the low half";
    EXPECT_EQ(image->_pImage[1], 0x32);

    // Significant bits 5, 6, 5: packed to 565.
    PngSpec packed{1, 1, 8, PNG_COLOR_TYPE_RGB};
    packed.rows = {{0xFF, 0x00, 0xFF}};
    packed.hasSig = true;
    // The samples are still 8 bits wide; these counts alone make the reader choose the 16-bit
    // format.
    packed.sig.red = 5, packed.sig.green = 6, packed.sig.blue = 5;
    ASSERT_TRUE(writePng(path, packed));
    ASSERT_TRUE(kitLoad(path, image.image));
    EXPECT_EQ(image->_pfmt, QX_GFX_TEXTURE_FORMAT_RGB_565_16);
    // Red 31 and blue 31 with green 0 give 31 << 11 | 31 = 0xF81F, stored low byte first.
    EXPECT_EQ(image->_pImage[0] | image->_pImage[1] << 8, 0xF81F);
    std::remove(path.c_str());
}

namespace {

// A chunk as PNG writes it: length, type, data, and the CRC of type and data.
void putChunk(std::vector<uint8_t>& out, uint32_t length, const char* type, const std::vector<uint8_t>& data)
{
    // The length is written as passed, high byte first, and is not checked against data, so the
    // caller must give the matching size.
    for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(length >> s));
    // Kept as an index because the inserts may move the vector's storage. The CRC runs from here
    // and so leaves out the length field.
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    const uint32_t crc = uint32_t(crc32(0, out.data() + start, uInt(out.size() - start)));
    for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(crc >> s));
}

// The process's resident and peak resident kilobytes (VmRSS, VmHWM).
long statusKilobytes(const char* key)
{
    // The key includes its colon, as in "VmRSS:". std::atol skips the blanks after it and stops at
    // the unit. Without the file or the line the answer is -1, which the caller has to allow for.
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::atol(line.c_str() + std::strlen(key));
    return -1;
}

}  // namespace

// A 45-byte file whose text chunk claims 2^31 - 1 bytes: the signature, a 1x1
// header and the chunk's length and type with four bytes of it. Both readers
// refuse it at once, without asking for the claimed bytes.
TEST(qxFileImagePng, ChunksClaimingMoreThanAnImageNeedsAreRefusedQuickly)
{
    std::string path = tempPath("hugechunk.png");
    struct Case {
        const char* type;
        bool alternate;
    };
    const Case cases[] = {{"tEXt", false}, {"zTXt", false}, {"iTXt", false},
                          {"tEXt", true},  {"zTXt", true},  {"iTXt", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << (c.alternate ? " through FreeImage" : " through the kit"));
        std::vector<uint8_t> bytes = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        putChunk(bytes, 13, "IHDR", {0, 0, 0, 1, 0, 0, 0, 1, 8, 2, 0, 0, 0});
        // Written by hand because putChunk would add a CRC and so finish the chunk. The file is to
        // end inside the data: 8 bytes of signature, 25 of header, 8 of length and type, and 4 of
        // text make 45.
        for (int s = 24; s >= 0; s -= 8) bytes.push_back(uint8_t(0x7FFFFFFFu >> s));
        bytes.insert(bytes.end(), c.type, c.type + 4);
        bytes.insert(bytes.end(), {'k', 0, 'a', 'b'});
        ASSERT_EQ(bytes.size(), 45u);
        writeBytes(path, bytes);
        // The peak is measured from here (the kernel resets it on "5").
        const bool peakReset = bool(std::ofstream("/proc/self/clear_refs") << "5");
        // After the reset the peak starts again from the current resident size, so the later
        // difference is what the load itself added.
        const long before = statusKilobytes("VmRSS:");
        ImageHolder image;
        // The flag selects the reader for this case and is put back right after the timed load,
        // before any expectation is checked.
        qxImageSetAlternateLoads(c.alternate, true);
        const auto start = std::chrono::steady_clock::now();
        const bool loaded = image->loadFile(path.c_str());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        qxImageSetAlternateLoads(true, true);
        EXPECT_FALSE(loaded);
        EXPECT_EQ(image->_pImage, nullptr);
        EXPECT_LT(seconds, 0.25);
        // Checked only where the reset worked, since otherwise the peak could belong to earlier
        // work in the process. The limit is 64 MB, against a claim of nearly 2 GB.
        if (peakReset && before > 0)
            EXPECT_LT(statusKilobytes("VmHWM:") - before, 64 * 1024) << "kilobytes above the start";
    }
    std::remove(path.c_str());
}

TEST(qxFileImagePng, RefusedFiles)
{
    std::string path = tempPath("refused.png");
    ImageHolder image;
    PngSpec rgb332{1, 1, 8, PNG_COLOR_TYPE_RGB};
    rgb332.rows = {{1, 2, 3}};
    rgb332.hasSig = true;
    // Ordinary 8-bit RGB but for these counts, so they are what the refusal rests on.
    rgb332.sig.red = 3, rgb332.sig.green = 3, rgb332.sig.blue = 2;
    ASSERT_TRUE(writePng(path, rgb332));
    EXPECT_FALSE(kitLoad(path, image.image)) << "no pack routine for 332";
    EXPECT_EQ(image->_pImage, nullptr);

    // 8-bit grey is a layout the reader accepts, which leaves the interlacing as the reason for
    // the refusal.
    PngSpec interlaced{8, 8, 8, PNG_COLOR_TYPE_GRAY};
    interlaced.rows.assign(8, std::vector<uint8_t>(8, 5));
    interlaced.interlaced = true;
    ASSERT_TRUE(writePng(path, interlaced));
    EXPECT_FALSE(kitLoad(path, image.image));

    // The name still ends in .png and goes to the PNG reader, so it is the content that must be
    // turned down.
    writeBytes(path, {'G', 'I', 'F', '8', '9', 'a'});
    EXPECT_FALSE(kitLoad(path, image.image));

    // A damaged file: libpng's error ends the read cleanly.
    PngSpec plain{16, 16, 8, PNG_COLOR_TYPE_RGB};
    plain.rows.assign(16, std::vector<uint8_t>(48, 9));
    ASSERT_TRUE(writePng(path, plain));
    std::vector<uint8_t> bytes = readBytes(path);
    // The cut removes the 12-byte IEND chunk and some bytes before it. The flips start at byte 40,
    // past the 33 bytes of signature and header, so the header stays valid and the failure comes
    // after it.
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
    // The image keeps blue first in memory and the save turns it back, so the file can be compared
    // with the portable bytes. Pixels of 4 bytes need no row padding.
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
    // Low byte first these are 0xF81F and 0x07E0, magenta and green. Widening by bit replication
    // makes the full 5-bit and 6-bit values 255.
    const uint8_t pixel565[4] = {0x1F, 0xF8, 0xE0, 0x07};
    ASSERT_TRUE(packed->setupPlatform(pixel565, QX_GFX_TEXTURE_FORMAT_RGB_565_16, 2, 1));
    ASSERT_TRUE(packed->saveAsPng(path.c_str()));
    ASSERT_TRUE(readPng(path, &back));
    EXPECT_EQ(back.colorType, PNG_COLOR_TYPE_RGB);
    // Green's 6 bits are what lets the load below choose 565 again instead of 24-bit RGB.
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
    // Entry 3 starts at byte 12, so its alpha is byte 15. The other entries are opaque white.
    entries[3 * 4 + 3] = 128;
    ASSERT_TRUE(clut->setup(QX_GFX_TEXTURE_FORMAT_RGBA_8888_32, 8, entries.data()));
    clut->_clutDirty = false;
    indexed->setClut(clut);
    ASSERT_TRUE(indexed->saveAsPng(path.c_str()));
    ASSERT_TRUE(readPng(path, &back));
    EXPECT_EQ(back.colorType, PNG_COLOR_TYPE_PALETTE);
    EXPECT_EQ(back.palette.size(), 8u);
    // The chunk stops at the last entry that is not opaque, since a PNG reader takes missing
    // entries as 255. Four of the eight are written.
    EXPECT_EQ(back.trans, (std::vector<uint8_t>{255, 255, 255, 128}));
    // Only the two real pixels reach the file; the padding of the row in memory does not.
    EXPECT_EQ(back.rows[0], (std::vector<uint8_t>{3, 1}));
    clut->unref();

    // Refused: block formats and palettes that are not RGBA.
    ImageHolder dxt;
    // The pixels are left unset, as the format alone decides the refusal.
    ASSERT_TRUE(dxt->setupPlatform(nullptr, QX_GFX_TEXTURE_FORMAT_RGBA_DXT1, 4, 4));
    EXPECT_FALSE(dxt->saveAsPng(path.c_str()));
    qxClut* rgbClut = qxClut::instantiateFromPool(nullptr);
    ASSERT_TRUE(rgbClut->setup(QX_GFX_TEXTURE_FORMAT_RGB_888_24, 4, nullptr));
    indexed->setClut(rgbClut);
    // The save below still needs this palette, so it relies on the image keeping its own reference
    // after the test gives up this one.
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
    // One palette serves all widths, so its reference is dropped only after the loop.
    qxClut* clut = qxClut::instantiateFromPool(nullptr);
    std::vector<uint8_t> entries(16 * 4, 255);
    for (int i = 0; i < 16; ++i) entries[size_t(4 * i)] = uint8_t(i * 16);
    ASSERT_TRUE(clut->setup(QX_GFX_TEXTURE_FORMAT_RGBA_8888_32, 16, entries.data()));
    // The odd widths end in a half-used byte, where a last index is easily lost. Width 1 has
    // nothing but such a byte.
    for (uint32_t width : {1u, 2u, 3u, 5u, 8u, 15u}) {
        SCOPED_TRACE(width);
        const uint32_t height = 2;
        ImageHolder wide, image;
        ASSERT_TRUE(wide->setupPlatform(nullptr, QX_GFX_TEXTURE_FORMAT_X_8, width, height));
        // Rows are stepped by _bytesPerRow because they are padded: width 5 takes 8 bytes. With x
        // + y at most 15, each index fits in four bits.
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x) wide->_pImage[y * uint32_t(wide->_bytesPerRow) + x] = uint8_t((x + y) % 16);
        // Set before the conversion, because image is never given a palette directly.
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
                // Even columns sit in the high half in PNG: a byte 0x12 gives index 1, then 2. The
                // shift binds tighter than the mask.
                indices.push_back(back.rows[r][x / 2] >> (x % 2 ? 0 : 4) & 15);
                expected.push_back(int((x + y) % 16));
            }
            EXPECT_EQ(indices, expected) << "row " << r;
        }
        ImageHolder again, unpacked;
        ASSERT_TRUE(kitLoad(path, again.image));
        // Comparing at one byte a pixel, and only over width bytes, keeps the unused half byte and
        // the row padding out of the result.
        ASSERT_TRUE(unpacked->convert(QX_GFX_TEXTURE_FORMAT_X_8, again.image));
        for (uint32_t y = 0; y < height; ++y)
            EXPECT_EQ(0, std::memcmp(unpacked->_pImage + y * uint32_t(unpacked->_bytesPerRow),
                                     wide->_pImage + y * uint32_t(wide->_bytesPerRow), width))
                << "row " << y;
    }
    clut->unref();
    std::remove(path.c_str());
}

namespace {

// libpng's own reader of the stored values with the kit's transformations:
// 8 bits, grey widened, small palette indices one a byte, tRNS as alpha,
// blue first. Rows top first.
bool readTransformed(const std::string& path, std::vector<std::vector<uint8_t>>* rows, int* colorType)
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
    // Taken before any transformation is asked for, so the choices below go by the stored layout.
    int depth = png_get_bit_depth(png, info), type = png_get_color_type(png, info);
    png_set_strip_16(png);
    if (depth < 8) {
        // Packing spreads indices one to a byte without changing them, whereas grey is scaled to
        // the full range: a 2-bit grey of 2 becomes 170.
        if (type == PNG_COLOR_TYPE_PALETTE) png_set_packing(png);
        else png_set_expand_gray_1_2_4_to_8(png);
    }
    // Palette files are left out because the kit keeps their indices and puts the transparency
    // into the palette, which the caller checks separately.
    if (png_get_valid(png, info, PNG_INFO_tRNS) && (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_RGB))
        png_set_tRNS_to_alpha(png);
    png_set_bgr(png);
    // All transformations must be requested before this call. It recomputes the colour type and
    // row size that are read next, and the raw row size would be too small for widened pixels.
    png_read_update_info(png, info);
    *colorType = png_get_color_type(png, info);
    rows->assign(png_get_image_height(png, info), std::vector<uint8_t>(png_get_rowbytes(png, info)));
    for (auto& r : *rows) png_read_row(png, r.data(), nullptr);
    // Reads on through the closing chunk, so an error behind the pixel data also makes the answer
    // false.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return true;
}

}  // namespace

// Each file is decoded twice, by readTransformed for the expected rows and by kitLoad for the
// kit's, then saved by the kit and decoded by libpng again. The pixels are arbitrary, so libpng's
// answer is the only measure of what is right.
TEST(qxFileImagePng, ConformanceSetMatchesLibpng)
{
    struct Layout { int colorType, depth; };
    // These are all fifteen pairs of colour type and depth that PNG allows.
    const Layout layouts[] = {
        {PNG_COLOR_TYPE_GRAY, 1}, {PNG_COLOR_TYPE_GRAY, 2}, {PNG_COLOR_TYPE_GRAY, 4}, {PNG_COLOR_TYPE_GRAY, 8},
        {PNG_COLOR_TYPE_GRAY, 16}, {PNG_COLOR_TYPE_RGB, 8}, {PNG_COLOR_TYPE_RGB, 16},
        {PNG_COLOR_TYPE_PALETTE, 1}, {PNG_COLOR_TYPE_PALETTE, 2}, {PNG_COLOR_TYPE_PALETTE, 4},
        {PNG_COLOR_TYPE_PALETTE, 8}, {PNG_COLOR_TYPE_GRAY_ALPHA, 8}, {PNG_COLOR_TYPE_GRAY_ALPHA, 16},
        {PNG_COLOR_TYPE_RGB_ALPHA, 8}, {PNG_COLOR_TYPE_RGB_ALPHA, 16},
    };
    std::string path = tempPath("conformance.png");
    // A fixed seed gives the same files on each run, so a failure can be repeated from its trace.
    uint32_t seed = 99;
    auto next = [&seed] { seed = seed * 1664525u + 1013904223u; return uint8_t(seed >> 24); };
    int compared = 0;
    for (const Layout& l : layouts)
        for (int width : {1, 2, 3, 5, 7, 13})
            for (int chunks = 0; chunks < 4; ++chunks) {   // bit 0 tRNS, bit 1 gAMA
                const bool palette = l.colorType == PNG_COLOR_TYPE_PALETTE;
                const bool alpha = (l.colorType & PNG_COLOR_MASK_ALPHA) != 0;
                // Without this the palette, grey and RGB layouts would still get all four chunk
                // combinations, while those with alpha get two.
                if ((chunks & 1) && alpha) continue;   // tRNS is not allowed with an alpha channel
                SCOPED_TRACE(testing::Message() << "type " << l.colorType << " depth " << l.depth << " width " << width
                                                << " chunks " << chunks);
                const int channels = palette || l.colorType == PNG_COLOR_TYPE_GRAY ? 1
                                     : l.colorType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                     : l.colorType == PNG_COLOR_TYPE_RGB ? 3 : 4;
                const int height = 3;
                PngSpec spec{width, height, l.depth, l.colorType};
                // Depths 1, 2 and 4 fill their whole index range with 2, 4 and 16 entries. Depth 8
                // stops at 20, which also tests a palette shorter than its range.
                const int entries = palette ? std::min(1 << l.depth, 20) : 0;
                for (int i = 0; i < entries; ++i) spec.palette.push_back({next(), next(), next()});
                // Rounded up to whole bytes: 13 grey pixels of 1 bit take (13 + 7) / 8 = 2 bytes.
                const size_t rowBytes = (size_t(width) * size_t(channels) * size_t(l.depth) + 7) / 8;
                for (int y = 0; y < height; ++y) {
                    std::vector<uint8_t> row(rowBytes);
                    for (auto& b : row) b = next();
                    // Random bytes would run past the 20 entries. Smaller depths need no limit, as
                    // their palettes cover each possible index.
                    if (palette && l.depth == 8)
                        for (auto& b : row) b = uint8_t(b % entries);
                    spec.rows.push_back(row);
                }
                if (chunks & 1) {
                    // A 1-bit palette has two entries, so tRNS is cut to two there; it may not be
                    // longer than the palette. For grey, the value 1 fits even a depth of 1 bit.
                    if (palette) spec.trans.assign({0, 128, 255}), spec.trans.resize(size_t(std::min(3, entries)));
                    else spec.hasTransColour = true, spec.transColour.gray = 1, spec.transColour.red = 1,
                         spec.transColour.green = 2, spec.transColour.blue = 3;
                }
                ASSERT_TRUE(writePng(path, spec));
                if (chunks & 2) {
                    // A gAMA chunk changes no stored value: written by hand after IHDR.
                    std::vector<uint8_t> bytes = readBytes(path);
                    const uint8_t gama[] = {0, 0, 0, 4, 'g', 'A', 'M', 'A', 0, 0, 0xB1, 0x8F};
                    std::vector<uint8_t> chunk(gama, gama + sizeof gama);
                    // The CRC covers the type and data, 8 bytes, and not the 4 bytes of length
                    // before them.
                    uint32_t crc = uint32_t(crc32(0, chunk.data() + 4, 8));
                    for (int s = 24; s >= 0; s -= 8) chunk.push_back(uint8_t(crc >> s));
                    // Offset 33 is the end of the signature (8) and the IHDR chunk (4 + 4 + 13 +
                    // 4). PNG wants gAMA ahead of both PLTE and IDAT, so this place suits every
                    // layout.
                    bytes.insert(bytes.begin() + 33, chunk.begin(), chunk.end());
                    writeBytes(path, bytes);
                }
                std::vector<std::vector<uint8_t>> expected;
                int outType;
                ASSERT_TRUE(readTransformed(path, &expected, &outType));
                ImageHolder image;
                ASSERT_TRUE(kitLoad(path, image.image));
                ASSERT_EQ(int(image->_px), width);
                ASSERT_EQ(int(image->_py), height);
                // 4-bit indices compared through the kit's own widening to 8 bits.
                ImageHolder wide;
                const bool small = image->_pfmt == QX_GFX_TEXTURE_FORMAT_X_4;
                if (small)
                    ASSERT_TRUE(wide->convert(QX_GFX_TEXTURE_FORMAT_X_8, image.image));
                const qxImage* pixels = small ? wide.image : image.image;
                for (int y = 0; y < height; ++y) {
                    // The kit's rows run bottom first: with height 3, row 0 of the file is row 2
                    // in memory. The length compared is libpng's, so the padding is not looked at.
                    const uint8_t* kitRow = pixels->_pImage + int64_t(height - 1 - y) * pixels->_bytesPerRow;
                    ASSERT_EQ(0, std::memcmp(kitRow, expected[size_t(y)].data(), expected[size_t(y)].size()))
                        << "row " << y;
                }
                if (palette) {
                    ASSERT_NE(image->getClut(), nullptr);
                    int count = l.depth <= 4 ? std::min(entries, 16) : entries;
                    EXPECT_EQ(int(image->getClut()->_numEntries), count);
                    for (int i = 0; i < count; ++i) {
                        const uint8_t* e = image->getClut()->getEntry(uint32_t(i));
                        EXPECT_EQ(e[0], spec.palette[size_t(i)].red);
                        // An index without a tRNS entry must come out opaque, also when the file
                        // has no such chunk at all.
                        EXPECT_EQ(e[3], size_t(i) < spec.trans.size() ? spec.trans[size_t(i)] : 255);
                    }
                }
                // Written back by the kit, read back equal by libpng.
                std::string again = path + ".again.png";
                ASSERT_TRUE(static_cast<qxImage*>(image.image)->saveAsPng(again.c_str()));
                std::vector<std::vector<uint8_t>> written;
                int writtenType;
                ASSERT_TRUE(readTransformed(again, &written, &writtenType));
                // Compared after the transformations, because the stored depth may differ between
                // the two files: a 2-bit palette is held as 4-bit indices once loaded.
                EXPECT_EQ(written, expected);
                std::remove(again.c_str());
                ++compared;
            }
    // A full run gives 312: eleven layouts without alpha in 6 widths and 4 combinations, and four
    // with alpha in 6 widths and 2.
    EXPECT_GE(compared, 60);

    // Every truncation of a small file is refused, the image left without pixels.
    PngSpec small{5, 4, 8, PNG_COLOR_TYPE_RGB};
    for (int y = 0; y < 4; ++y) {
        std::vector<uint8_t> row(15);
        for (auto& b : row) b = next();
        small.rows.push_back(row);
    }
    ASSERT_TRUE(writePng(path, small));
    const std::vector<uint8_t> whole = readBytes(path);
    // Steps by three from the empty file and never reaches the whole one. The longest cuts lose
    // only part of the closing IEND chunk, so the load must fail even when all pixel data is
    // present.
    for (size_t cut = 0; cut + 1 < whole.size(); cut += 3) {
        writeBytes(path, std::vector<uint8_t>(whole.begin(), whole.begin() + ptrdiff_t(cut)));
        ImageHolder image;
        EXPECT_FALSE(kitLoad(path, image.image)) << cut;
        EXPECT_EQ(image->_pImage, nullptr);
    }
    // A header with a depth its colour type does not allow, and a zero width.
    for (auto [offset, value] : {std::pair{24, 3}, {19, 0}}) {
        std::vector<uint8_t> bad = whole;
        bad[size_t(offset)] = uint8_t(value);
        // Byte 24 is the bit depth and byte 19 the low byte of the width, which turns 5 into 0.
        // The CRC over the 17 bytes of type and header data is renewed, so the refusal comes from
        // the bad value and not from a checksum mismatch.
        uint32_t crc = uint32_t(crc32(0, bad.data() + 12, 17));
        for (int s = 0; s < 4; ++s) bad[size_t(29 + s)] = uint8_t(crc >> (24 - 8 * s));
        writeBytes(path, bad);
        ImageHolder image;
        EXPECT_FALSE(kitLoad(path, image.image)) << offset;
    }
    std::remove(path.c_str());
}
