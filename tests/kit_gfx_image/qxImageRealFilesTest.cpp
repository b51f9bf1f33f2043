// Files that Debian packages ship, read through FreeImage and probed against
// the plain libpng and libjpeg decoders. A file that is not installed skips.
#include <gtest/gtest.h>

#include <png.h>
#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>
#include <sys/stat.h>
#include <vector>

#include "kitGfxImageTestSupport.h"
#include "qxClut.h"

namespace {

bool exists(const char* path)
{
    struct stat st;
    return stat(path, &st) == 0;
}

// Top-down RGBA rows from libpng's simplified reader.
bool pngRgba(const char* path, std::vector<uint8_t>* rgba, uint32_t* w, uint32_t* h)
{
    // The simplified reader wants a zeroed record with the version set before the first call.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path)) return false;
    // The format has to be chosen before the size is computed, because PNG_IMAGE_SIZE depends on
    // it. Palette and grey files are widened to 4 bytes a pixel too.
    image.format = PNG_FORMAT_RGBA;
    rgba->resize(PNG_IMAGE_SIZE(image));
    *w = image.width, *h = image.height;
    // A row stride of 0 means tightly packed rows, so pixel (x, y) sits at (y × w + x) × 4.
    return png_image_finish_read(&image, nullptr, rgba->data(), 0, nullptr) != 0;
}

// Top-down RGB rows from libjpeg.
bool jpegRgb(const char* path, std::vector<uint8_t>* rgb, uint32_t* w, uint32_t* h)
{
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    // The error handler must be in place before the decompressor is created. This standard handler
    // ends the process on a fatal error, so a false result here means that the file could not be
    // opened.
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    // Reading the header sets a default output colour space, so the choice must come after it and
    // before decompression starts, which also fixes the output size used below.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    *w = cinfo.output_width, *h = cinfo.output_height;
    rgb->resize(size_t(*w) * *h * 3);
    // Each call reads one row and advances output_scanline. All rows must be read before
    // jpeg_finish_decompress.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = rgb->data() + size_t(cinfo.output_scanline) * *w * 3;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(f);
    return true;
}

// Red, green, blue, alpha of the kit image's pixel (x, y counted from the top).
void kitPixel(const qxImage* image, uint32_t x, uint32_t yTop, int out[4])
{
    // The kit stores the bottom row first, so the row is turned round: with 48 rows, top row 0 is
    // stored row 47. Column 0 is asked for and x applied later, because the step depends on the
    // format.
    const uint8_t* p = image->getPixelAddress(0, int(image->_py - 1 - yTop));
    if (image->_pfmt == QX_GFX_TEXTURE_FORMAT_X_8) {
        // Palette entries are red first, unlike the blue-first direct pixels below, so they are
        // copied straight.
        const uint8_t* e = image->getClut()->getEntry(p[x]);
        out[0] = e[0], out[1] = e[1], out[2] = e[2], out[3] = e[3];
        return;
    }
    // Expects 3 or 4 bytes a pixel; with 3 there is no stored alpha, and 255 stands for opaque.
    int n = int(image->_pz);
    out[0] = p[x * n + 2], out[1] = p[x * n + 1], out[2] = p[x * n], out[3] = n == 4 ? p[x * n + 3] : 255;
}

}  // namespace

TEST(qxImageRealFiles, PngFilesThroughFreeImage)
{
    struct Case {
        const char* path;
        int format;
    };
    const Case cases[] = {
        {"/usr/share/pixmaps/debian-logo.png", QX_GFX_TEXTURE_FORMAT_RGBA_8888_32},
        {"/usr/share/icons/locolor/16x16/apps/gvim.png", QX_GFX_TEXTURE_FORMAT_X_8},
    };
    // Counts the files found, so that a machine with none reports a skip instead of an empty pass.
    int tried = 0;
    for (const Case& c : cases) {
        if (!exists(c.path)) continue;
        ++tried;
        std::vector<uint8_t> ref;
        uint32_t w, h;
        ASSERT_TRUE(pngRgba(c.path, &ref, &w, &h)) << c.path;
        ImageHolder image;
        ASSERT_TRUE(image->loadFile(c.path)) << c.path;
        EXPECT_EQ(image->_px, w);
        EXPECT_EQ(image->_py, h);
        EXPECT_EQ(image->_pfmt, c.format) << c.path;
        for (uint32_t probe = 0; probe < 3; ++probe) {
            // Probes step right and up from the centre: (8, 8), (9, 7) and (10, 6) in a 16 × 16
            // icon. A listed picture must be at least 5 wide and 4 high, or the unsigned
            // coordinates leave it.
            uint32_t x = w / 2 + probe, y = h / 2 - probe;
            int kit[4];
            kitPixel(image.image, x, y, kit);
            const uint8_t* r = &ref[(size_t(y) * w + x) * 4];
            if (r[3] == 0) continue;  // a transparent pixel's colour is free
            for (int k = 0; k < 3; ++k) EXPECT_EQ(kit[k], r[k]) << c.path << " " << x << "," << y;
            if (c.format != QX_GFX_TEXTURE_FORMAT_X_8) {
                EXPECT_EQ(kit[3], r[3]);
            }
        }
    }
    if (!tried) GTEST_SKIP() << "no PNG files installed";
}

TEST(qxImageRealFiles, JpegAndBmpFilesThroughFreeImage)
{
    const char* jpeg = "/usr/share/xplanet/images/sun.jpg";
    const char* bmp = "/usr/share/doc/fp-compiler/3.2.2/palmos/pilrc.bmp";
    if (exists(jpeg)) {
        std::vector<uint8_t> ref;
        uint32_t w, h;
        ASSERT_TRUE(jpegRgb(jpeg, &ref, &w, &h));
        ImageHolder image;
        ASSERT_TRUE(image->loadFile(jpeg));
        EXPECT_EQ(image->_pfmt, QX_GFX_TEXTURE_FORMAT_RGB_888_24);
        EXPECT_EQ(image->_px, w);
        EXPECT_EQ(image->_py, h);
        int kit[4];
        // Row h / 3 is well away from its mirror row, so an upside-down picture would be probed at
        // a different place.
        kitPixel(image.image, w / 2, h / 3, kit);
        const uint8_t* r = &ref[(size_t(h / 3) * w + w / 2) * 3];
        // JPEG decoders may round differently, so a difference of up to 2 per component is
        // accepted.
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(kit[k], r[k], 2);
    }
    if (exists(bmp)) {
        // 48 × 48 at 1 bit a pixel, black and white: converted to 8-bit grey.
        ImageHolder image;
        ASSERT_TRUE(image->loadFile(bmp));
        EXPECT_EQ(image->_px, 48u);
        EXPECT_EQ(image->_py, 48u);
        EXPECT_EQ(image->_pfmt, QX_GFX_TEXTURE_FORMAT_L_8);
        // The file's first stored row (the bottom one), by hand: bit → palette entry (blue, green, red).
        std::vector<uint8_t> bytes = readBytes(bmp);
        // The offset of the pixel data is stored at byte 10, low byte first. Its low two bytes are
        // enough for a file this small.
        uint32_t offset = bytes[10] | bytes[11] << 8;
        for (int x = 0; x < 8; ++x) {
            // The highest bit is the leftmost pixel.
            int bit = (bytes[offset] >> (7 - x)) & 1;
            // The palette follows the 54 header bytes with 4 bytes an entry, so bit 1 reads byte
            // 58. Blue alone will do, since black and white have equal components. The kit also
            // stores the bottom row first, so _pImage needs no row offset.
            EXPECT_EQ(image->_pImage[x], bytes[54 + 4 * bit]) << x;
        }
    }
    // One of the two files is enough for the test to count as run.
    if (!exists(jpeg) && !exists(bmp)) GTEST_SKIP() << "no JPEG or BMP files installed";
}
