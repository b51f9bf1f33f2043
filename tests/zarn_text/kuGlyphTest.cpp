// Glyph palettes: the cubic 2:1 reduction and its edges, the halo and body
// channels of rasterised glyphs, blanks, very wide runs, the font setter.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "TextTestSupport.h"
#include "render/text/kuGlyphManager.h"

using namespace ku::ZARN;

namespace {

struct Manager {
    Manager() : context(makeTextContext()), manager(std::make_unique<kuGlyphManager>(context, 1024, 1024, 1)) {}
    // The manager was built on the context, so it is reset before the context's reference is
    // dropped. Left to member destruction, it would go only after this body, when the context may
    // be gone.
    ~Manager()
    {
        manager.reset();
        if (context)
            context->unref();
    }
    qxDxVisualContext* context;
    std::unique_ptr<kuGlyphManager> manager;
    kuGlyphFontPalette* palette() { return static_cast<kuGlyphFontPalette*>(manager->getPalette(0)); }
};

} // namespace

// Feeds a uniform image through the 2:1 reduction, so each output value is the input times the sum
// of the weights that found a sample. Any departure from 100 and 200 comes from the border alone.
TEST(kuGlyph, TheCubicReductionWeighsMissingSamplesAsZero)
{
    const float* w = kuGlyphFontPalette::filterWeights();
    EXPECT_NEAR(w[0] + w[1] + w[2] + w[3], 1.0f, 1e-6f);
    EXPECT_NEAR(w[0], -5.0f / 144, 1e-6f);
    EXPECT_NEAR(w[1], 77.0f / 144, 1e-6f);

    // Three bytes a pixel, the third left at 0; the target keeps two, body then alpha.
    std::vector<uint8_t> src(16 * 16 * 3);
    for (size_t i = 0; i < src.size(); i += 3) {
        src[i] = 100;     // body
        src[i + 1] = 200; // halo and body
    }
    kuGlyphBitmap source(nullptr, 16, 16, 2, 3, 48, src.data(), 0, 0);
    std::vector<uint8_t> out(8 * 8 * 2);
    kuGlyphBitmap target(nullptr, 8, 8, 2, 2, 16, out.data(), 0, 0);
    ASSERT_EQ(reduceGlyphBitmap(source, target, w), kGlyphOk);
    // Inside, the weights sum to 1; on the border the missing (negative)
    // outer taps count as 0, so the sum is 149/144, in corners its square.
    struct Probe {
        // Output i draws on source columns 2i-1 to 2i+2, so columns 0 and 7 each miss one tap of
        // -5/144. An edge gives 100 x 149/144 = 103.5, stored as 103, and 200 becomes 206.9,
        // stored as 207. A corner loses a tap both ways: 100 x 1.0707 = 107 and 200 x 1.0707 =
        // 214.
        int i, j, body, alpha;
    } probes[] = {{3, 3, 100, 200}, {0, 3, 103, 207}, {7, 3, 103, 207},
                  {3, 0, 103, 207}, {0, 0, 107, 214}, {7, 7, 107, 214}};
    for (const Probe& p : probes) {
        EXPECT_EQ(out[size_t(p.j * 16 + 2 * p.i)], p.body) << p.i << "," << p.j;
        EXPECT_EQ(out[size_t(p.j * 16 + 2 * p.i + 1)], p.alpha) << p.i << "," << p.j;
    }
    // Four-bit channels: high nibble body, low nibble alpha.
    std::vector<uint8_t> nibbles(8 * 8);
    kuGlyphBitmap small(nullptr, 8, 8, 1, 1, 8, nibbles.data(), 0, 0);
    ASSERT_EQ(reduceGlyphBitmap(source, small, w), kGlyphOk);
    // 100 is 0x64 and 200 is 0xC8, whose upper nibbles pack to 0x6C. Rounding to a 0 to 15 scale
    // gives the same byte, so this probe does not tell the two apart.
    EXPECT_EQ(nibbles[3 * 8 + 3], 0x6C);
    // Only a 24-bit source and targets of format 1 or 2.
    kuGlyphBitmap wrongSource(nullptr, 16, 16, 3, 3, 48, src.data(), 0, 0);
    EXPECT_EQ(reduceGlyphBitmap(wrongSource, target, w), kGlyphFailed);
    // The target describes 8 rows of 24 bytes, 192 in all, over a buffer of 128, so the format has
    // to be refused before anything is written.
    kuGlyphBitmap wrongTarget(nullptr, 8, 8, 5, 3, 24, out.data(), 0, 0);
    EXPECT_EQ(reduceGlyphBitmap(source, wrongTarget, w), kGlyphFailed);
}

TEST(kuGlyph, GlyphsCarryABodyInsideAHalo)
{
    Manager m;
    ASSERT_NE(m.context, nullptr);
    kuGlyphFontPalette* p = m.palette();
    ASSERT_TRUE(p->ready());
    EXPECT_FALSE(p->setFont(nullptr, 20, 0, 0)) << "the same font again changes nothing";

    // Bit 0 of the flags asks for a glyph without halo: the shape is then in alpha alone and the
    // body channel stays 0.
    for (uint16_t flags : {uint16_t(0), uint16_t(1)}) {
        SCOPED_TRACE(flags);
        kuGlyph* g = nullptr;
        ASSERT_EQ(m.manager->getGlyph(p, u'W', flags, g), kGlyphOk);
        kuGlyphBitmap* b = nullptr;
        ASSERT_EQ(p->rasterize(m.manager.get(), g, b), kGlyphOk);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->format, 2);
        EXPECT_EQ(b->height, 20);
        EXPECT_EQ(b->width % 4, 0);
        int bodyMax = 0, alphaMax = 0, haloOnly = 0;
        for (int y = 0; y < b->height; ++y)
            for (int x = 0; x < b->width; ++x) {
                // Rows are stepped by the stride, pixels by two bytes: px[0] is the body, px[1]
                // the alpha.
                const uint8_t* px = b->data + y * b->stride + 2 * x;
                bodyMax = std::max<int>(bodyMax, px[0]);
                alphaMax = std::max<int>(alphaMax, px[1]);
                EXPECT_LE(int(px[0]), int(px[1]) + 2) << "the body lies inside the halo";
                // Counts pixels more than half opaque yet nearly black, which is the rim that the
                // halo adds around the body.
                haloOnly += px[1] > 128 && px[0] < 32;
            }
        EXPECT_GT(alphaMax, 200);
        if (flags == 0) {
            EXPECT_GT(bodyMax, 200);
            EXPECT_GT(haloOnly, 20);
        } else {
            EXPECT_EQ(bodyMax, 0) << "without halo the intensity is 0";
        }
        // The bitmap from rasterize belongs to the caller until it is handed back to the palette,
        // separately from the glyph's own reference.
        p->releaseBitmap(b);
        m.manager->releaseGlyph(g);
    }

    // A blank takes no room.
    kuGlyph* space = nullptr;
    ASSERT_EQ(m.manager->getGlyph(p, u' ', 0, space), kGlyphOk);
    EXPECT_EQ(space->abcB, 0);
    // A non-null start value, never dereferenced, shows that rasterize itself writes null for a
    // blank while still returning kGlyphOk.
    kuGlyphBitmap* none = reinterpret_cast<kuGlyphBitmap*>(1);
    EXPECT_EQ(p->rasterize(m.manager.get(), space, none), kGlyphOk);
    EXPECT_EQ(none, nullptr);
    EXPECT_GT(space->pageA + space->pageB + space->pageC, 0.0f) << "but it advances the pen";
    m.manager->releaseGlyph(space);
}

TEST(kuGlyph, AVeryWideRunIsCutAtTheRaster)
{
    Manager m;
    ASSERT_NE(m.context, nullptr);
    std::u16string arabic;
    // 320 characters, spaces included, stay together as one run and so fill a single cell.
    for (int i = 0; i < 80; ++i) arabic += u"\u0627\u0644\u0642 ";
    kuGlyphString* s = nullptr;
    ASSERT_EQ(m.manager->layoutString(arabic.data(), int(arabic.size()), 0, s), kGlyphOk);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->count, 1) << "one right-to-left run";
    kuGlyph* run = s->cells[0].glyph;
    EXPECT_EQ(run->key.character, 0);
    kuGlyphBitmap* b = nullptr;
    ASSERT_EQ(m.palette()->rasterize(m.manager.get(), run, b), kGlyphOk);
    ASSERT_NE(b, nullptr);
    // Exactly 512, not merely at most: the run is wider than the raster, and the excess is cut off
    // while the call still succeeds.
    EXPECT_EQ(b->width, 512);
    m.palette()->releaseBitmap(b);
    // The run came with the string rather than from getGlyph, so freeing the string releases it
    // and no releaseGlyph call is due.
    m.manager->freeString(s);
}

TEST(kuGlyph, SupportedCharactersAreCountedInTheFontsOwnFace)
{
    Manager m;
    ASSERT_NE(m.context, nullptr);
    kuGlyphFontPalette* p = m.palette();
    std::u16string latin = u"Zurich";
    EXPECT_EQ(p->countSupported(latin.data(), int(latin.size())), int(latin.size()));
    std::u16string mixed = u"ab\u6771\u4eac";
    // Of the four characters the two Latin ones must count and at least one CJK one must not, so 2
    // and 3 both pass.
    int n = p->countSupported(mixed.data(), int(mixed.size()));
    EXPECT_GE(n, 2);
    EXPECT_LT(n, int(mixed.size())) << "the default face has no CJK";
    EXPECT_EQ(p->countSupported(mixed.data(), 0), 0);
}
