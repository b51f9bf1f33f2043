// The working images around the DXT compressor: median cut, halving and
// resampling, alpha classes, errors and canvas operations.
#include <gtest/gtest.h>

#include <set>

#include "qxQuantImage.h"

namespace {

// Colours fill row by row, so in a 2 × 2 image index 2 lands at (0, 1). The vector must hold at
// least w * h values, because it is indexed without a check.
qxQuantImage32 imageOf(int w, int h, const std::vector<uint32_t>& colours)
{
    qxQuantImage32 image;
    EXPECT_TRUE(image.allocate(w, h));
    for (int i = 0; i < w * h; ++i) image.setPixel(i % w, i / w, colours[size_t(i)]);
    return image;
}

int blueOf(uint32_t c) { return int(c & 0xFF); }

}  // namespace

// Quantizing is checked on clusters whose answer can be worked out by hand, then at the limits of
// the colour count, and last with a given palette or an extra colour.
TEST(qxQuantImage, MedianCutFindsTheClusters)
{
    // Four clusters of two shades each, far apart in different bytes.
    const uint32_t base[4] = {0xFF100000u, 0xFF00F000u, 0xFF0000E0u, 0x20808080u};
    std::vector<uint32_t> colours;
    // The shade changes every four pixels: 0 to 3 add 0, 4 to 7 add 1. Each of the 8 colours thus
    // occurs 8 times, so a cluster's mean is its base plus a half and rounds down to the base.
    for (int i = 0; i < 64; ++i) colours.push_back(base[i % 4] + uint32_t((i / 4) % 2));
    qxQuantImage32 image = imageOf(8, 8, colours);
    EXPECT_EQ(image.countUniqueColors(), 8);

    qxQuantImage8 quantized;
    ASSERT_TRUE(quantized.quantizeFrom(image, 4));
    ASSERT_EQ(quantized.palette().size(), 4u);
    // A set, since the order of the palette entries is not part of what is checked.
    std::set<uint32_t> palette(quantized.palette().begin(), quantized.palette().end());
    for (uint32_t b : base) EXPECT_EQ(palette.count(b), 1u) << std::hex << b << ": the floor of each cluster's mean";
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(quantized.colourAt(i % 8, i / 8), base[i % 4]) << i;
    // Half of the 64 pixels are off by one in one byte, so the error is 32 / (64 * 4) = 0.125,
    // within the bound.
    EXPECT_LE(quantized.meanSquaredError(image), 0.25);

    // Fewer colours than asked: splitting stops when a box holds one colour.
    qxQuantImage8 all;
    ASSERT_TRUE(all.quantizeFrom(image, 256));
    EXPECT_EQ(all.palette().size(), 8u);
    EXPECT_EQ(all.squaredError(image), 0.0);
    // The copy of a 32-bit image quantizes to 256 colours; a copy back expands it.
    qxQuantImage8 copied;
    ASSERT_TRUE(copied.copyFrom(image));
    qxQuantImage32 expanded;
    expanded.copyFrom(copied);
    EXPECT_EQ(expanded.pixels(), image.pixels());

    // Colour counts outside 2..256 are refused and change nothing.
    EXPECT_FALSE(quantized.quantizeFrom(image, 1));
    EXPECT_FALSE(quantized.quantizeFrom(image, 257));
    EXPECT_EQ(quantized.palette().size(), 4u);

    // A given palette is used as it stands; an extra colour weighs as much as the image.
    qxQuantImage8 mapped;
    ASSERT_TRUE(mapped.quantizeFrom(image, &quantized, nullptr));
    EXPECT_EQ(mapped.palette(), quantized.palette());
    uint32_t extra = 0xFFFFFFFFu;
    // Without a given palette one is built from the image and the extra colour. White is far from
    // all the clusters, so it must appear exactly, and only once.
    ASSERT_TRUE(mapped.quantizeFrom(image, nullptr, &extra));
    EXPECT_EQ(std::count(mapped.palette().begin(), mapped.palette().end(), extra), 1);
}

TEST(qxQuantImage, HalvingAndResampling)
{
    // Row 0 holds 1 and 2, row 1 holds 2 and 255. The expected values below follow from this
    // layout.
    qxQuantImage32 image = imageOf(2, 2, {0x00000001u, 0x00000002u, 0x00000002u, 0x000000FFu});
    qxQuantImage32 half;
    ASSERT_TRUE(image.halve(&half));
    EXPECT_EQ(half.width(), 1);
    // 260 + 3 = 263, and shifted right by two that is 65.
    EXPECT_EQ(blueOf(half.pixel(0, 0)), (1 + 2 + 2 + 255 + 3) >> 2);
    ASSERT_TRUE(image.halveWidth(&half));
    EXPECT_EQ(half.height(), 2);
    EXPECT_EQ(blueOf(half.pixel(0, 0)), 2);   // (1 + 2 + 1) >> 1
    // Row 1 gives (2 + 255 + 1) >> 1 = 129. Halving the height further down pairs the same two
    // values in column 1.
    EXPECT_EQ(blueOf(half.pixel(0, 1)), 129);
    ASSERT_TRUE(image.halveHeight(&half));
    EXPECT_EQ(blueOf(half.pixel(1, 0)), 129);

    // Odd sides: false, the target untouched.
    qxQuantImage32 odd = imageOf(3, 1, {1, 2, 3});
    qxQuantImage32 target = imageOf(1, 1, {77});
    EXPECT_FALSE(odd.halveWidth(&target));
    EXPECT_FALSE(odd.halve(&target));
    EXPECT_EQ(target.width(), 1);
    EXPECT_EQ(target.pixel(0, 0), 77u);
    EXPECT_TRUE(odd.halveHeight(&target) == false);

    // Shrinking weighs the partly covered pixels; growing interpolates.
    struct Case { std::vector<uint32_t> row; int size; std::vector<int> expected; };
    // From 3 to 2, each output covers one and a half pixels: (0 + 90 / 2) / 1.5 = 30 and (90 / 2 +
    // 180) / 1.5 = 150. From 2 to 4, the samples sit at 0, 0.5, 1 and 1.5, and the one past the
    // last pixel repeats it.
    const Case cases[] = {
        {{0, 90, 180}, 2, {30, 150}},
        {{10, 20, 30, 40}, 2, {15, 35}},
        {{0, 100}, 4, {0, 50, 100, 100}},
        {{5, 6, 7}, 3, {5, 6, 7}},
    };
    for (const Case& c : cases) {
        qxQuantImage32 row = imageOf(int(c.row.size()), 1, c.row);
        qxQuantImage32 out;
        ASSERT_TRUE(row.resampleWidth(&out, c.size));
        ASSERT_EQ(out.width(), c.size);
        for (int i = 0; i < c.size; ++i) EXPECT_EQ(blueOf(out.pixel(i, 0)), c.expected[size_t(i)]) << i;
        // The same values stood on end must give the same results, so both axes share one table.
        qxQuantImage32 column = imageOf(1, int(c.row.size()), c.row);
        ASSERT_TRUE(column.resampleHeight(&out, c.size));
        for (int i = 0; i < c.size; ++i) EXPECT_EQ(blueOf(out.pixel(0, i)), c.expected[size_t(i)]) << i;
    }
    qxQuantImage32 out;
    EXPECT_FALSE(image.resampleWidth(&out, 0));
    EXPECT_FALSE(image.resampleHeight(&out, -3));
    EXPECT_FALSE(image.resampleWidth(&out, 0x7FFFFFFF)) << "too many pixels";
}

TEST(qxQuantImage, AlphaClasses)
{
    // In these rows high is the largest alpha. Low is non-zero only in class 4, where two
    // different alphas occur and neither is 0; three different values make class 5.
    struct Case { std::vector<uint32_t> alphas; int cls, high, low; };
    const Case cases[] = {
        {{255, 255}, 0, 255, 0},
        {{0, 255, 0}, 1, 255, 0},
        {{77, 77}, 2, 77, 0},
        {{0, 128}, 3, 128, 0},
        {{40, 200}, 4, 200, 40},
        {{0, 128, 255}, 5, 255, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> colours;
        for (uint32_t a : c.alphas) colours.push_back(a << 24 | 0x123456);
        qxQuantImage32 image = imageOf(int(colours.size()), 1, colours);
        // Starting at -1 shows that the call writes both results, even when low is 0.
        int high = -1, low = -1;
        EXPECT_EQ(image.classifyAlpha(&high, &low), c.cls);
        EXPECT_EQ(high, c.high);
        EXPECT_EQ(low, c.low);
    }
    qxQuantImage32 empty;
    int high, low;
    EXPECT_EQ(empty.classifyAlpha(&high, &low), 0);

    qxQuantImage32 image = imageOf(3, 1, {0x7F000000u, 0x80000000u, 0x01112233u});
    // The limit itself counts as opaque: 0x7F becomes 0 and 0x80 becomes 255, while the colour
    // bytes stay.
    image.thresholdAlpha(128);
    EXPECT_EQ(image.pixels(), (std::vector<uint32_t>{0x00000000u, 0xFF000000u, 0x00112233u}));
}

TEST(qxQuantImage, ErrorsCanvasesAndDifferences)
{
    qxQuantImage32 a = imageOf(2, 1, {0x00000000u, 0x01020304u});
    qxQuantImage32 b = imageOf(2, 1, {0x00000003u, 0x01020304u});
    EXPECT_EQ(a.squaredError(b), 9.0);
    // The sum 9 is divided by bytes, not pixels: 2 pixels of 4 bytes make 8.
    EXPECT_EQ(a.meanSquaredError(b), 9.0 / 8);
    qxQuantImage32 other = imageOf(1, 2, {0, 0});
    // Both images have two pixels, but 2 × 1 against 1 × 2 is a mismatch and yields this fixed
    // large value.
    EXPECT_EQ(a.squaredError(other), 1e15);
    qxQuantImage8 palettised;
    ASSERT_TRUE(palettised.allocate(2, 1));
    palettised.setPalette({0x00000003u, 0x01020304u});
    palettised.indices() = {0, 1};
    EXPECT_EQ(palettised.squaredError(b), 0.0);

    // Crops keep both bounds; bad bounds change nothing.
    qxQuantImage32 grid = imageOf(3, 3, {0, 1, 2, 3, 4, 5, 6, 7, 8});
    // The arguments are left, top, right, bottom. Here right is 3 while the last column is 2; the
    // next call has left beyond right.
    EXPECT_FALSE(grid.crop(1, 1, 3, 2));
    EXPECT_FALSE(grid.crop(2, 0, 1, 2));
    EXPECT_FALSE(grid.crop(-1, 0, 1, 1));
    ASSERT_TRUE(grid.crop(1, 1, 2, 2));
    EXPECT_EQ(grid.pixels(), (std::vector<uint32_t>{4, 5, 7, 8}));
    // The canvas gains a column filled with 0 and loses the row 7, 8.
    ASSERT_TRUE(grid.resizeCanvas(3, 1));
    EXPECT_EQ(grid.pixels(), (std::vector<uint32_t>{4, 5, 0}));
    EXPECT_FALSE(grid.resizeCanvas(-1, 4));
    // 65536 * 65536 is 2^32 pixels, which does not fit in 32 bits. The refused call leaves the
    // width at 3.
    EXPECT_FALSE(grid.allocate(1 << 16, 1 << 16));
    EXPECT_EQ(grid.width(), 3);
    ASSERT_TRUE(palettised.crop(1, 0, 1, 0));
    EXPECT_EQ(palettised.colourAt(0, 0), 0x01020304u);

    // Differences of the colour bytes (not alpha) with the lower-right
    // neighbour; the zero ones do not count.
    qxQuantImage32 diag = imageOf(3, 2, {0x00000000u, 0xFF000000u, 9, 0xAA000000u, 0x00010203u, 0});
    // Only two pixels have a lower-right neighbour. The first pair differs by 1 + 2 + 3 = 6, the
    // second only in alpha, so the average is 6 / 1.
    EXPECT_EQ(diag.averageDiagonalDifference(), 6.0);

    EXPECT_EQ(qxIntegerSqrt(0), 0u);
    EXPECT_EQ(qxIntegerSqrt(15), 3u);
    EXPECT_EQ(qxIntegerSqrt(16), 4u);
    EXPECT_EQ(qxIntegerSqrt(0xFFFFFFFFFFFFFFFFull), 0xFFFFFFFFu);
    // As a signed number the colour is -1, which gives bucket 2047; unsigned arithmetic would give
    // 1411.
    EXPECT_EQ(qxColorCodebook::bucketOf(0xFFFFFFFFu), (-1 % 49157) & 2047) << "signed arithmetic";
    qxColorList list;
    list.add(5), list.add(6), list.add(5);
    ASSERT_EQ(list.count(), 2);
    EXPECT_EQ(list.colourCount(0), 2u);
}
