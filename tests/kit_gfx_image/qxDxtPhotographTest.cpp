// The DXT compressor on photographs that Debian ships: the blocks decode to
// the same texels through the kit's decoder and through a reference decoder
// written here from the S3TC block layout, and the error stays within a
// stated bound. A photograph that is not installed skips.
#include <gtest/gtest.h>

#include <jpeglib.h>

#include <cmath>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <vector>

#include "kitGfxImageTestSupport.h"
#include "qxDxtCompressor.h"
#include "qxImageFormats.h"

namespace {

typedef std::vector<uint8_t> V;

// Fills rgb with three bytes a pixel, top row first and without row padding, which is how the
// crops below index it. A false answer leaves w and h unset, so a caller may read them only after
// true.
bool jpegRgb(const char* path, V* rgb, int* w, int* h)
{
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    // jpeg_read_header picks a default colour space, so the choice must come after it and before
    // jpeg_start_decompress, which settles the output format. The buffer size below counts on
    // three components.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    *w = int(cinfo.output_width), *h = int(cinfo.output_height);
    rgb->resize(size_t(*w) * size_t(*h) * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
        // jpeg_read_scanlines advances output_scanline, which therefore serves as both loop
        // counter and row index.
        JSAMPROW row = rgb->data() + size_t(cinfo.output_scanline) * size_t(*w) * 3;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(f);
    return true;
}

// Reference decoder: 5:6:5 endpoints widened by bit replication; DXT1 with
// c0 <= c1 has the midpoint and transparent black, else the two thirds.
// Answers BGRA pixels of a w × h image (multiples of 4).
V referenceDecode(const V& blocks, int w, int h, bool dxt3)
{
    V out(size_t(w) * size_t(h) * 4);
    const size_t stride = dxt3 ? 16 : 8;
    for (int by = 0; by < h / 4; ++by)
        for (int bx = 0; bx < w / 4; ++bx) {
            // Blocks run row by row, w / 4 to a row: at width 128, DXT3 block (1, 2) starts at (2
            // * 32 + 1) * 16 = 1040.
            const uint8_t* b = blocks.data() + (size_t(by) * size_t(w / 4) + size_t(bx)) * stride;
            // A DXT3 block holds 8 bytes of alpha before its colour part.
            const uint8_t* c = dxt3 ? b + 8 : b;
            unsigned c0 = c[0] | c[1] << 8, c1 = c[2] | c[3] << 8;
            double rgb[4][3];
            for (int e = 0; e < 2; ++e) {
                unsigned v = e ? c1 : c0;
                unsigned r = v >> 11, g = (v >> 5) & 63, bl = v & 31;
                // Replication makes the full value reach 255: 31 gives 248 | 7 = 255, and green 32
                // gives 128 | 2 = 130.
                rgb[e][0] = (r << 3) | (r >> 2), rgb[e][1] = (g << 2) | (g >> 4), rgb[e][2] = (bl << 3) | (bl >> 2);
            }
            // DXT3 keeps its alpha apart, so it has four colours whatever the order of the
            // endpoints.
            bool threeColour = !dxt3 && c0 <= c1;
            for (int k = 0; k < 3; ++k) {
                if (threeColour) {
                    rgb[2][k] = (rgb[0][k] + rgb[1][k]) / 2, rgb[3][k] = 0;
                } else {
                    // The values stay unrounded doubles until the pixel is written, so each is
                    // rounded once. Endpoints 0 and 255 give 85 and 170.
                    rgb[2][k] = (2 * rgb[0][k] + rgb[1][k]) / 3, rgb[3][k] = (rgb[0][k] + 2 * rgb[1][k]) / 3;
                }
            }
            for (int i = 0; i < 16; ++i) {
                // Two bits a pixel, lowest first, one byte a row: pixel 6 is row 1, column 2, read
                // from c[5] shifted by 4.
                int index = (c[4 + i / 4] >> (2 * (i % 4))) & 3;
                uint8_t* p = out.data() + ((size_t(by) * 4 + size_t(i / 4)) * size_t(w) + size_t(bx) * 4 + size_t(i % 4)) * 4;
                p[0] = uint8_t(std::lround(rgb[index][2])), p[1] = uint8_t(std::lround(rgb[index][1]));
                p[2] = uint8_t(std::lround(rgb[index][0]));
                // DXT3 alpha is four bits a pixel, low half first, and times 17 spreads 0..15 over
                // 0..255.
                if (dxt3)
                    p[3] = uint8_t(((b[i / 2] >> (4 * (i % 2))) & 15) * 17);
                else
                    p[3] = threeColour && index == 3 ? 0 : 255;
            }
        }
    return out;
}

// Colour error only: the fourth byte of each pixel is passed over. Both images must have the same
// size. An error of one level everywhere gives about 48.1 dB; equal images answer 99 in place of
// infinity.
double psnr(const V& a, const V& b)
{
    double sum = 0;
    size_t n = 0;
    for (size_t i = 0; i < a.size(); i += 4)
        for (int k = 0; k < 3; ++k, ++n) {
            double d = double(a[i + size_t(k)]) - double(b[i + size_t(k)]);
            sum += d * d;
        }
    return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(n) / sum);
}

}  // namespace

TEST(qxDxtCompressor, PhotographsDecodeAlikeWithinTheBound)
{
    const char* photographs[] = {"/usr/share/xplanet/images/earth.jpg", "/usr/share/xplanet/images/night.jpg"};
    constexpr int kSide = 128;
    int tried = 0;
    double lowest[2] = {99, 99};
    for (const char* path : photographs) {
        V rgb;
        int w, h;
        // A picture under 512 x 256 is passed over like a missing one.
        if (!jpegRgb(path, &rgb, &w, &h) || w < 4 * kSide || h < 2 * kSide)
            continue;
        SCOPED_TRACE(path);
        ++tried;
        // Crops across the picture: coast lines, open sea, city lights.
        for (int crop = 0; crop < 4; ++crop) {
            // Columns step through 1, 2, 3 and 4 fifths of the free width while rows take 1, 4, 3
            // and 2 fifths of the free height, so the crops scatter and stay inside the picture.
            int x0 = (w - kSide) * (crop + 1) / 5, y0 = (h - kSide) * ((crop * 3) % 4 + 1) / 5;
            V source;
            for (int y = 0; y < kSide; ++y)
                for (int x = 0; x < kSide; ++x) {
                    // The compressor takes blue first, so red and blue swap here. Alpha runs from
                    // 128 to 255, never below the 128 at which DXT1 turns a pixel transparent.
                    const uint8_t* p = rgb.data() + (size_t(y0 + y) * size_t(w) + size_t(x0 + x)) * 3;
                    // An alpha ramp for the DXT3 case; DXT1 sees it as opaque.
                    source.insert(source.end(), {p[2], p[1], p[0], uint8_t(128 + (x + y) % 128)});
                }
            for (int mode : {1, 3}) {
                SCOPED_TRACE(testing::Message() << "crop " << crop << " mode " << mode);
                int target = mode == 1 ? QX_GFX_TEXTURE_FORMAT_RGBA_DXT1 : QX_GFX_TEXTURE_FORMAT_RGBA_DXT3;
                ImageHolder packed, back;
                // No pixels are given: the image only supplies the block storage and its size,
                // 8192 bytes for DXT1 and 16384 for DXT3.
                ASSERT_TRUE(packed->setupPlatform(nullptr, target, kSide, kSide));
                V blocks(size_t(packed->_imageSize));
                ASSERT_EQ(qxCompressDxt(mode, kSide, kSide, source.data(), blocks.data()), 0);
                std::memcpy(packed->_pImage, blocks.data(), blocks.size());
                ASSERT_TRUE(back->convert(QX_GFX_TEXTURE_FORMAT_RGBA_8888_32, packed.image));
                V kit(back->_pImage, back->_pImage + source.size());
                V reference = referenceDecode(blocks, kSide, kSide, mode == 3);
                int worst = 0;
                for (size_t i = 0; i < kit.size(); ++i)
                    worst = std::max(worst, std::abs(int(kit[i]) - int(reference[i])));
                // The thirds may round either way: one level at most.
                EXPECT_LE(worst, 1);
                // Measured on the reference decode, so the bound judges the compressor without the
                // kit's decoder.
                double quality = psnr(reference, source);
                EXPECT_GE(quality, 30.0);
                lowest[mode == 3] = std::min(lowest[mode == 3], quality);
                // DXT3 keeps the top four bits of alpha: 200 becomes 12 * 17 = 204.
                for (size_t i = 3; i < source.size(); i += 4)
                    ASSERT_EQ(reference[i], mode == 1 ? 255 : (source[i] >> 4) * 17) << i;
            }
        }
    }
    if (tried)
        std::printf("lowest PSNR over the crops: DXT1 %.1f dB, DXT3 %.1f dB\n", lowest[0], lowest[1]);
    // Judged after the loop, so one usable photograph is enough for the test to count.
    if (!tried)
        GTEST_SKIP() << "no photograph installed";
}
