/*
 * Checks how colour vectors turn into 32-bit words and back, how they move between channel layouts
 * and HSV, and how byte vectors interpolate. The packing tests fix the byte order of each layout
 * first, then clamping and rounding of float channels, then the error a round trip may add. The
 * colour space tests compare fixed tables in both directions before they run random colours
 * through conversion pairs. Tolerances tell the paths apart: about 1/255 where a channel may be
 * rounded to a byte, far less where the conversion is direct.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kitMathTestSupport.h"
#include "qxMathTypes.h"

TEST(qxColorPacking, WordOfEveryLayout)
{
    // Bytes R = 0x11, G = 0x22, B = 0x33, A = 0x44.
    const qxVec4uc c(0x11, 0x22, 0x33, 0x44);
    // The layout names list the channels from the lowest byte upwards. RGBA puts R = 0x11 in the
    // low byte and A = 0x44 in the high one, giving 0x44332211, while ABGR gives the reverse,
    // 0x11223344. BGR and RGB leave the top byte 0. HSV and the unknown formats -1 and 7 pack to
    // 0.
    struct Case {
        int format;
        uint32_t word;
    } cases[] = {
        {QX_MATH_COLORSPACE_FORMAT_ABGR, 0x11223344u}, {QX_MATH_COLORSPACE_FORMAT_RGBA, 0x44332211u},
        {QX_MATH_COLORSPACE_FORMAT_ARGB, 0x33221144u}, {QX_MATH_COLORSPACE_FORMAT_BGR, 0x00112233u},
        {QX_MATH_COLORSPACE_FORMAT_RGB, 0x00332211u},  {QX_MATH_COLORSPACE_FORMAT_BGRA, 0x44112233u},
        {QX_MATH_COLORSPACE_FORMAT_HSV, 0u},           {-1, 0u},
        {7, 0u},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(c.packColor(k.format), k.word) << "format " << k.format;
        qxVec4uc back(9, 9, 9, 9);
        back.unpackColor(k.format, k.word);
        // A word of 0 can stand for "no packed form" here because none of the four test bytes is
        // 0, so each real layout gives a non-zero word.
        bool packed = k.word != 0;
        bool alpha = k.format != QX_MATH_COLORSPACE_FORMAT_BGR && k.format != QX_MATH_COLORSPACE_FORMAT_RGB;
        if (packed)
            EXPECT_EQ(back, qxVec4uc(0x11, 0x22, 0x33, alpha ? 0x44 : 0)) << "format " << k.format;
        else
            EXPECT_EQ(back, qxVec4uc(9, 9, 9, 9)) << "no packed form leaves the vector as it was";
        qxVec3uc three(0x11, 0x22, 0x33);
        // 0x144 is cut to its low 8 bits, 0x44, so the result equals the four-component word;
        // layouts without alpha ignore it.
        EXPECT_EQ(three.packColorAlpha(k.format, 0x144), k.word) << "low 8 bits of the alpha";
    }
}

TEST(qxColorPacking, FloatChannelsClampAndRound)
{
    EXPECT_EQ(qxVec4f(1, 0, 0, 0).packColor(QX_MATH_COLORSPACE_FORMAT_RGBA), 0x000000FFu);
    EXPECT_EQ(qxVec4f(1, 0, 0, 0).packColor(QX_MATH_COLORSPACE_FORMAT_ABGR), 0xFF000000u);
    EXPECT_EQ(qxVec4f(0.5f, 0.5f, 0.5f, 0.5f).packColor(QX_MATH_COLORSPACE_FORMAT_ARGB), 0x80808080u);
    // 2 clamps to 255 (FF) and -1 to 0. 0.5 gives 127.5, rounded to 128 (80), and 0.25 gives
    // 63.75, rounded to 64 (40). With R lowest the word is 40 80 00 FF.
    EXPECT_EQ(qxVec4f(2, -1, 0.5f, 0.25f).packColor(QX_MATH_COLORSPACE_FORMAT_RGBA), 0x408000FFu);
    EXPECT_EQ(qxVec4d(0.5 / 255, 0, 0, 1).packColor(QX_MATH_COLORSPACE_FORMAT_RGBA), 0xFF000001u)
        << "half a step rounds up";
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(qxVec3f(nan, 1, 0).packColor(QX_MATH_COLORSPACE_FORMAT_RGB), 0x0000FF00u) << "a NaN channel is 0";
    EXPECT_EQ(qxVec3f(0, 0, 0).packColorAlpha(QX_MATH_COLORSPACE_FORMAT_RGBA, nan), 0u);
    // The alpha argument is clamped like a channel: 7.0 becomes 1, stored as FF in the low byte of
    // ABGR.
    EXPECT_EQ(qxVec3d(0, 0, 0).packColorAlpha(QX_MATH_COLORSPACE_FORMAT_ABGR, 7.0), 0xFFu);
}

TEST(qxColorPacking, RoundTripWithinHalfAStep)
{
    // Format 5 is left out because HSV has no packed form and could not make the round trip.
    const int formats[] = {0, 1, 2, 3, 4, 6};
    TestRandom random(7);
    for (int format : formats)
        for (int i = 0; i < 200; ++i) {
            qxVec4f c(float(random.uniform(0, 1)), float(random.uniform(0, 1)), float(random.uniform(0, 1)),
                      float(random.uniform(0, 1)));
            qxVec4f back;
            // The original alpha is passed in so that layouts which store none still give w back;
            // the others are held to the same bound.
            back.unpackColorAlpha(format, c.packColor(format), c.w);
            // Rounding to one of 255 steps moves a channel by at most half a step, 1/510. The
            // small extra term covers floating-point error.
            EXPECT_NEAR(back.x, c.x, 1.0 / 510 + 1e-6);
            EXPECT_NEAR(back.y, c.y, 1.0 / 510 + 1e-6);
            EXPECT_NEAR(back.z, c.z, 1.0 / 510 + 1e-6);
            EXPECT_NEAR(back.w, c.w, 1.0 / 510 + 1e-6);
            qxVec3d d(c.x, c.y, c.z), backD;
            backD.unpackColor(format, d.packColor(format));
            EXPECT_NEAR(backD.y, d.y, 1.0 / 510 + 1e-9);
        }
    qxVec4f v;
    v.unpackColor(QX_MATH_COLORSPACE_FORMAT_BGR, 0xFFFFFFFFu);
    EXPECT_EQ(v.w, 0);
    v.unpackColorAlpha(QX_MATH_COLORSPACE_FORMAT_BGR, 0xFFFFFFFFu, 1);
    EXPECT_EQ(v.w, 1);
    // The expected value is the byte times a float constant, compared exactly, so an unpack that
    // divided by 255 in another precision could fail here.
    EXPECT_EQ(v.x, 255 * 0.003921569f);
}

TEST(qxColorSpaces, RgbHsvTables)
{
    // Greys, black included, have no hue and report h = -1 with s = 0. For (1, 0, 0.5) the hue is
    // 60 * (0 - 0.5) / 1 = -30, which wraps to 330.
    struct Case {
        float r, g, b, h, s, v;
    } toHsv[] = {{0, 1, 0, 120, 1, 1}, {0, 0, 0, -1, 0, 0}, {1, 0, 0.5f, 330, 1, 1},
                 {0.5f, 0.5f, 0.5f, -1, 0, 0.5f}, {0, 0, 1, 240, 1, 1}};
    for (const Case& c : toHsv) {
        qxVec3f hsv;
        qxVec3f::rgbToHsv(qxVec3f(c.r, c.g, c.b), &hsv);
        EXPECT_TRUE(vec3Near(hsv, c.h, c.s, c.v, 1e-4)) << c.r << "," << c.g << "," << c.b;
        qxVec4d hsv4;
        qxVec4d::rgbToHsv(qxVec4d(c.r, c.g, c.b, 0.25), &hsv4);
        EXPECT_TRUE(vec3Near(hsv4, c.h, c.s, c.v, 1e-6));
        EXPECT_EQ(hsv4.w, 0.25);
    }
    // A hue of 360 wraps to red. With zero saturation the value is spread as grey when the hue is
    // -1, but a hue of 90 with zero saturation gives black.
    struct Back {
        float h, s, v, r, g, b;
    } toRgb[] = {{360, 1, 1, 1, 0, 0}, {-1, 0, 0.4f, 0.4f, 0.4f, 0.4f}, {90, 0, 0.4f, 0, 0, 0},
                 {120, 1, 1, 0, 1, 0}, {300, 1, 0.5f, 0.5f, 0, 0.5f}};
    for (const Back& c : toRgb) {
        qxVec3f rgb;
        qxVec3f::hsvToRgb(qxVec3f(c.h, c.s, c.v), &rgb);
        EXPECT_TRUE(vec3Near(rgb, c.r, c.g, c.b, 1e-5)) << c.h << "," << c.s << "," << c.v;
    }
}

TEST(qxColorSpaces, ConversionsPermuteOrRoundTrip)
{
    qxVec3f c(0.2f, 0.4f, 0.6f);
    c.convertColor(QX_MATH_COLORSPACE_FORMAT_RGB, QX_MATH_COLORSPACE_FORMAT_BGR);
    EXPECT_TRUE(vec3Near(c, 0.6, 0.4, 0.2, 1.0 / 255));
    qxVec4f a(0.2f, 0.4f, 0.6f, 0.8f);
    a.convertColor(QX_MATH_COLORSPACE_FORMAT_RGBA, QX_MATH_COLORSPACE_FORMAT_BGR);
    EXPECT_EQ(a.w, 0) << "a layout without alpha drops it";
    TestRandom random(3);
    for (int i = 0; i < 100; ++i) {
        qxVec3d rgb(random.uniform(0, 1), random.uniform(0, 1), random.uniform(0, 1)), v = rgb;
        v.convertColor(QX_MATH_COLORSPACE_FORMAT_RGB, QX_MATH_COLORSPACE_FORMAT_HSV);
        v.convertColor(QX_MATH_COLORSPACE_FORMAT_HSV, QX_MATH_COLORSPACE_FORMAT_RGB);
        // The three-component round trip is allowed one whole byte step of error, whereas the
        // four-component one below must stay within 1e-5.
        EXPECT_TRUE(vec3Near(v, rgb.x, rgb.y, rgb.z, 1.0 / 255 + 1e-9));
        qxVec4f f(float(rgb.x), float(rgb.y), float(rgb.z), 0.5f), g = f;
        g.convertColor(QX_MATH_COLORSPACE_FORMAT_RGBA, QX_MATH_COLORSPACE_FORMAT_HSV);
        g.convertColor(QX_MATH_COLORSPACE_FORMAT_HSV, QX_MATH_COLORSPACE_FORMAT_RGBA);
        EXPECT_TRUE(vec3Near(g, f.x, f.y, f.z, 1e-5)) << "the four-component HSV pairs are direct";
    }
    // HSV paired with a layout the conversions do not pair it with: kept as it was.
    qxVec3f h(120, 1, 1);
    h.convertColor(QX_MATH_COLORSPACE_FORMAT_HSV, QX_MATH_COLORSPACE_FORMAT_ARGB);
    EXPECT_EQ(h, qxVec3f(120, 1, 1));
    qxVec4uc bytes(1, 2, 3, 4);
    // Only the first and third bytes change places, so (1, 2, 3, 4) becomes (3, 2, 1, 4).
    bytes.convertColor(QX_MATH_COLORSPACE_FORMAT_RGBA, QX_MATH_COLORSPACE_FORMAT_BGRA);
    EXPECT_EQ(bytes, qxVec4uc(3, 2, 1, 4));
}

TEST(qxColorSpaces, ByteInterpolation)
{
    qxVec4uc v;
    v.lerp(0.5f, qxVec4uc(200, 100, 0, 255), qxVec4uc(100, 200, 255, 0));
    // The expected bytes fit a scaled difference that is cut toward zero before it is added to the
    // start: 0 + 127 = 127, but 255 - 127 = 128, although both exact midpoints are 127.5.
    EXPECT_EQ(v, qxVec4uc(150, 150, 127, 128));
    qxVec3uc w;
    w.lerp(0, qxVec3uc(1, 2, 3), qxVec3uc(9, 9, 9));
    EXPECT_EQ(w, qxVec3uc(1, 2, 3));
}
