// The text service over fontconfig, FreeType, HarfBuzz and FriBidi: a table
// of scripts itemised, ordered and shaped (advances and clusters against
// HarfBuzz's own shaping of the same face at the same size), font fallback,
// and outlines drawn into the raster.
#include <gtest/gtest.h>

#include <hb.h>
#include <hb-ot.h>

#include <cmath>
#include <string>
#include <vector>

#include "uniscribe/Canvas.h"
#include "uniscribe/Font.h"
#include "uniscribe/Script.h"

using namespace ku::uniscribe;

namespace {

std::unique_ptr<Font> defaultFont(int cell = 33)
{
    FontSpec spec;
    spec.cellHeight = cell;
    return Font::create(spec);
}

struct Sample {
    const char* what;
    std::u16string text;
    bool complex;
};

std::vector<Sample> samples()
{
    std::u16string longText;
    for (int i = 0; i < 10000; ++i) longText += char16_t(u'a' + i % 26);
    return {
        {"latin with accents", u"Caf\u00e9 Z\u00fcrich \u00c5lesund", false},
        {"latin decomposed", u"Cafe\u0301", true},
        {"greek", u"\u0391\u03b8\u03ae\u03bd\u03b1", false},
        {"cyrillic", u"\u041c\u043e\u0441\u043a\u0432\u0430", false},
        {"arabic with digits", u"\u0627\u0644\u0642\u0627\u0647\u0631\u0629 2024", true},
        {"hebrew with digits", u"\u05ea\u05dc \u05d0\u05d1\u05d9\u05d1 123", true},
        {"devanagari", u"\u0928\u0908 \u0926\u093f\u0932\u094d\u0932\u0940", true},
        {"cjk", u"\u6771\u4eac\u90fd", false},
        {"emoji outside the basic plane", u"Globe \U0001F30D \U0001F600", true},
        {"long", longText, false},
    };
}

// HarfBuzz's own shaping of the same run with the same face and size.
std::vector<hb_glyph_info_t> reference(const Font& font, int face, const std::u16string& text, const Item& item,
                                       std::vector<hb_glyph_position_t>& positions)
{
    hb_blob_t* blob = hb_blob_create_from_file(font.filePath(face).c_str());
    hb_face_t* hbFace = hb_face_create(blob, unsigned(font.faceIndexInFile(face)));
    hb_font_t* hbFont = hb_font_create(hbFace);
    hb_font_set_scale(hbFont, int(font.emSize26_6(face)), int(font.emSize26_6(face)));
    hb_ot_font_set_funcs(hbFont);
    hb_buffer_t* buffer = hb_buffer_create();
    hb_buffer_add_utf16(buffer, reinterpret_cast<const uint16_t*>(text.data()), int(text.size()),
                        unsigned(item.start), item.length);
    hb_buffer_guess_segment_properties(buffer);
    hb_buffer_set_direction(buffer, (item.level & 1) ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb_shape(hbFont, buffer, nullptr, 0);
    unsigned n = 0;
    hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &n);
    hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &n);
    std::vector<hb_glyph_info_t> out(info, info + n);
    positions.assign(pos, pos + n);
    hb_buffer_destroy(buffer);
    hb_font_destroy(hbFont);
    hb_face_destroy(hbFace);
    hb_blob_destroy(blob);
    return out;
}

} // namespace

TEST(Uniscribe, ScriptsAreItemisedAndShapedAsHarfBuzzShapesThem)
{
    auto font = defaultFont();
    ASSERT_NE(font, nullptr) << "no font installed";
    for (const Sample& s : samples()) {
        SCOPED_TRACE(s.what);
        const int length = int(s.text.size());
        EXPECT_EQ(isComplex(s.text.data(), length), s.complex);
        std::vector<Item> items;
        ASSERT_TRUE(itemize(s.text.data(), length, items));
        ASSERT_FALSE(items.empty());
        // Items cover the text in order, without gaps, never inside a pair.
        int next = 0;
        for (const Item& item : items) {
            EXPECT_EQ(item.start, next);
            EXPECT_GT(item.length, 0);
            next = item.start + item.length;
            if (next < length) {
                EXPECT_FALSE(s.text[size_t(next)] >= 0xDC00 && s.text[size_t(next)] <= 0xDFFF);
            }
        }
        EXPECT_EQ(next, length);
        for (const Item& item : items) {
            ShapedRun run;
            ASSERT_TRUE(shape(*font, s.text.data(), length, item, run));
            ASSERT_FALSE(run.glyphs.empty());
            std::vector<hb_glyph_position_t> pos;
            auto info = reference(*font, run.glyphs[0].face, s.text, item, pos);
            ASSERT_EQ(info.size(), run.glyphs.size());
            int32_t total = 0;
            for (size_t k = 0; k < info.size(); ++k) {
                EXPECT_EQ(run.glyphs[k].glyph, info[k].codepoint) << k;
                EXPECT_EQ(run.glyphs[k].cluster, info[k].cluster) << k;
                EXPECT_EQ(run.glyphs[k].advance, pos[k].x_advance) << k;
                EXPECT_EQ(run.glyphs[k].xOffset, pos[k].x_offset) << k;
                total += pos[k].x_advance;
                EXPECT_GE(run.glyphs[k].cluster, uint32_t(item.start));
                EXPECT_LT(run.glyphs[k].cluster, uint32_t(item.start + item.length));
            }
            EXPECT_EQ(run.width26_6, total);
            EXPECT_EQ(run.abc.a + run.abc.b + run.abc.c, int(std::lround(total / 64.0)));
        }
    }
}

TEST(Uniscribe, RightToLeftRunsAndTheirDigitsAreOrderedVisually)
{
    // Hebrew, a space and digits, then Latin: the paragraph is right to left.
    std::u16string text = u"\u05d0\u05d1 123 abc";
    std::vector<Item> items;
    ASSERT_TRUE(itemize(text.data(), int(text.size()), items));
    std::vector<uint8_t> levels;
    for (const Item& i : items) levels.push_back(i.level);
    ASSERT_GE(items.size(), 3u);
    EXPECT_EQ(items[0].level & 1, 1) << "Hebrew runs right to left";
    EXPECT_EQ(items[0].script, uint32_t(HB_SCRIPT_HEBREW));
    bool digitsEven = false;
    for (const Item& i : items)
        if (text[size_t(i.start)] == u'1')
            digitsEven = (i.level & 1) == 0;
    EXPECT_TRUE(digitsEven) << "digits keep their left-to-right order";
    std::vector<int> order(items.size());
    layoutOrder(levels.data(), int(levels.size()), order.data());
    // In a right-to-left paragraph the first logical item is drawn last.
    EXPECT_EQ(order.back(), 0);

    // The empty text has no item; a negative length is refused.
    EXPECT_TRUE(itemize(text.data(), 0, items));
    EXPECT_TRUE(items.empty());
    EXPECT_FALSE(itemize(text.data(), -1, items));
}

TEST(Uniscribe, MissingCharactersFallBackToAnotherFaceOrTheBox)
{
    auto font = defaultFont();
    ASSERT_NE(font, nullptr);
    struct Case {
        char32_t cp;
        bool inSomeFace;
    } cases[] = {{U'A', true}, {0x6771, true}, {0x0928, true}, {0x1F30D, true}, {0x10FFFD, false}, {0xE0001, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.cp));
        GlyphRef g = font->glyphFor(c.cp);
        if (c.inSomeFace) {
            EXPECT_NE(g.glyph, 0u);
        } else {
            EXPECT_EQ(g.face, 0);
            EXPECT_EQ(g.glyph, 0u) << "the missing-glyph box of the font's own face";
        }
        Abc abc;
        EXPECT_TRUE(font->charAbc(c.cp, abc));
        EXPECT_GT(abc.a + abc.b + abc.c, 0);
    }
    // A lone surrogate reads as the replacement character.
    const char16_t lone[2] = {0xD800, u'a'};
    int i = 0;
    EXPECT_EQ(nextCodePoint(lone, 2, i), char32_t(0xFFFD));
    EXPECT_EQ(i, 1);
    EXPECT_EQ(Font::create({u"", 0}), nullptr) << "a cell of 0 pixels is refused";
}

TEST(Uniscribe, OutlinesFillAndStrokeTheRaster)
{
    auto font = defaultFont();
    ASSERT_NE(font, nullptr);
    Canvas canvas;
    EXPECT_FALSE(canvas.create(0, 10));
    EXPECT_FALSE(canvas.create(100, 20000));
    ASSERT_TRUE(canvas.create(64, 40));
    EXPECT_EQ(canvas.stride(), 192);
    Path path;
    path.glyphs.push_back({font->glyphFor(U'I'), 20, 3.0 + font->ascent()});
    canvas.strokePath(*font, path, 7, 0x00FF00);
    canvas.strokeAndFillPath(*font, path, 1, 0xFFFFFF);
    int body = 0, haloOnly = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 64; ++x) {
            const uint8_t* p = canvas.pixels() + y * canvas.stride() + 3 * x;
            EXPECT_GE(p[1], p[0]) << "green covers the body and the halo";
            if (p[0] > 200)
                ++body;
            else if (p[1] > 200)
                ++haloOnly;
        }
    EXPECT_GT(body, 20);
    EXPECT_GT(haloOnly, body / 2) << "a halo of about 3 pixels around the stem";
    // Rows are stored bottom first: the top of the I is in a high row index.
    int topRow = -1;
    for (int y = 39; y >= 0 && topRow < 0; --y)
        for (int x = 0; x < 64; ++x)
            if (canvas.pixels()[y * canvas.stride() + 3 * x] > 200)
                topRow = y;
    EXPECT_GT(topRow, 20);
}

// A face taken for characters the primary face lacks is sized to the
// primary face's em, so a Devanagari name stands beside a Latin one at a
// like size (a shaping of the two with Pango gives about 0.74 for these).
TEST(Uniscribe, FallbackFacesTakeThePrimaryFacesEm)
{
    auto font = defaultFont(20);
    ASSERT_NE(font, nullptr);
    const GlyphRef deva = font->glyphFor(0x0926);
    if (deva.face == 0 || deva.glyph == 0)
        GTEST_SKIP() << "no face for Devanagari";
    // The shaped width of a text in one of the font's faces.
    auto width = [&font](int face, const std::u16string& text) {
        hb_buffer_t* buffer = hb_buffer_create();
        hb_buffer_add_utf16(buffer, reinterpret_cast<const uint16_t*>(text.data()), int(text.size()), 0,
                            int(text.size()));
        hb_buffer_guess_segment_properties(buffer);
        hb_shape(static_cast<hb_font_t*>(font->hbFont(face)), buffer, nullptr, 0);
        unsigned n = 0;
        hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &n);
        double w = 0;
        for (unsigned i = 0; i < n; ++i)
            w += pos[i].x_advance / 64.0;
        hb_buffer_destroy(buffer);
        return w;
    };
    EXPECT_EQ(font->emSize26_6(deva.face), font->emSize26_6(0));
    const double ratio = width(deva.face, u"\u0926\u093f\u0932\u094d\u0932\u0940") / width(0, u"Delhi");
    EXPECT_GT(ratio, 0.6) << "Devanagari against Latin";
}
