/*
 * Prepares UTF-16 text for drawing: it cuts the text into runs that can be shaped one by one,
 * orders them for display and turns each into positioned glyphs. itemize takes levels from FriBidi
 * and scripts from HarfBuzz and cuts where either changes. layoutOrder works on the levels of such
 * items, and shape must get the same text the item was cut from, since its offsets refer to that
 * text. needsShaping decides both isComplex and an item's complex flag. Nothing is remembered
 * between calls.
 */
#include "uniscribe/Script.h"

#include <fribidi.h>
#include <hb.h>

#include <algorithm>
#include <cmath>

namespace ku::uniscribe {

namespace {

hb_unicode_funcs_t* unicode() { return hb_unicode_funcs_get_default(); }

bool isMark(char32_t cp)
{
    hb_unicode_general_category_t gc = hb_unicode_general_category(unicode(), cp);
    return gc == HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK || gc == HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK ||
           gc == HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK;
}

// Scripts that say nothing about which shaping rules apply; itemize replaces them with that of a
// neighbour.
bool neutralScript(hb_script_t s)
{
    return s == HB_SCRIPT_COMMON || s == HB_SCRIPT_INHERITED || s == HB_SCRIPT_UNKNOWN;
}

} // namespace

// The switch lists the scripts that can do without shaping, so a script not named there is shaped
// by default. The listed ones still go through the direction test at the end.
bool needsShaping(char32_t cp)
{
    if (cp >= 0x10000)
        return true;
    if (isMark(cp))
        return true;
    // Joiners, direction marks and embeddings, variation selectors.
    if ((cp >= 0x200B && cp <= 0x200F) || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) ||
        (cp >= 0xFE00 && cp <= 0xFE0F) || cp == 0x034F)
        return true;
    switch (hb_unicode_script(unicode(), cp)) {
    case HB_SCRIPT_COMMON:
    case HB_SCRIPT_INHERITED:
    case HB_SCRIPT_UNKNOWN:
    case HB_SCRIPT_LATIN:
    case HB_SCRIPT_GREEK:
    case HB_SCRIPT_CYRILLIC:
    case HB_SCRIPT_ARMENIAN:
    case HB_SCRIPT_GEORGIAN:
    case HB_SCRIPT_HAN:
    case HB_SCRIPT_HIRAGANA:
    case HB_SCRIPT_KATAKANA:
    case HB_SCRIPT_BOPOMOFO:
    case HB_SCRIPT_CHEROKEE:
        break;
    default:
        return true;
    }
    // A right-to-left character among the neutral ones (a direction mark was
    // caught above; this is for the rest).
    FriBidiCharType t = fribidi_get_bidi_type(FriBidiChar(cp));
    return FRIBIDI_IS_RTL(t);
}

bool joinsPrevious(char32_t cp)
{
    return isMark(cp) || cp == 0x200C || cp == 0x200D || cp == 0x034F || (cp >= 0xFE00 && cp <= 0xFE0F) ||
           (cp >= 0xE0100 && cp <= 0xE01EF) || (cp >= 0x1F3FB && cp <= 0x1F3FF);
}

bool isComplex(const char16_t* text, int length)
{
    for (int i = 0; i < length;)
        if (needsShaping(nextCodePoint(text, length, i)))
            return true;
    return false;
}

DigitSubstitution recordDigitSubstitution() { return DigitSubstitution::None; }

// Works on whole code points, because FriBidi expects UTF-32, and converts back to code units
// through unitOf when it writes the items. The previous contents of items are dropped even when
// the call fails.
bool itemize(const char16_t* text, int length, std::vector<Item>& items)
{
    items.clear();
    if (length < 0)
        return false;
    if (length == 0)
        return true;
    std::vector<FriBidiChar> cps;
    std::vector<int> unitOf;  // code unit index of each code point
    cps.reserve(size_t(length));
    unitOf.reserve(size_t(length) + 1);
    for (int i = 0; i < length;) {
        unitOf.push_back(i);
        cps.push_back(FriBidiChar(nextCodePoint(text, length, i)));
    }
    // The extra entry lets the last item find its end like the others. For one letter followed by
    // a surrogate pair, unitOf is 0, 1, 3, so an item over both has length 3.
    unitOf.push_back(length);
    const int n = int(cps.size());

    std::vector<FriBidiCharType> types(static_cast<size_t>(n));
    std::vector<FriBidiBracketType> brackets(static_cast<size_t>(n));
    std::vector<FriBidiLevel> levels(static_cast<size_t>(n));
    fribidi_get_bidi_types(cps.data(), n, types.data());
    fribidi_get_bracket_types(cps.data(), n, types.data(), brackets.data());
    FriBidiParType direction = FRIBIDI_PAR_ON;
    // FriBidi returns 0 on failure; the text is then treated as running left to right throughout.
    if (!fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), n, &direction, levels.data()))
        std::fill(levels.begin(), levels.end(), FriBidiLevel(0));

    // Scripts, with neutral characters taking the script before them (the one
    // after them at the start of the text).
    std::vector<hb_script_t> scripts(static_cast<size_t>(n));
    hb_script_t last = HB_SCRIPT_COMMON;
    for (int k = 0; k < n; ++k) {
        hb_script_t s = hb_unicode_script(unicode(), cps[size_t(k)]);
        if (neutralScript(s)) {
            s = last;
        } else if (neutralScript(last)) {
            // Reached only at the first character with a script of its own: from then on last is
            // never neutral. In "(a" the bracket is first stored as common and turned into Latin
            // here. Text with no such character stays common.
            for (int j = k - 1; j >= 0 && neutralScript(scripts[size_t(j)]); --j) scripts[size_t(j)] = s;
        }
        scripts[size_t(k)] = s;
        last = s;
    }
    // Going forwards makes a chain of marks inherit from one to the next, all the way from the
    // base. A mark at the very start has no base and keeps its own values.
    for (int k = 0; k < n; ++k)
        if (isMark(cps[size_t(k)]) && k > 0) {
            // A mark never leaves its base's item.
            scripts[size_t(k)] = scripts[size_t(k - 1)];
            levels[size_t(k)] = levels[size_t(k - 1)];
        }

    // The loop runs one step past the end so that the last item is closed too. Levels 0 0 1 1 give
    // a cut at k = 2 and another at k = 4.
    int begin = 0;
    for (int k = 1; k <= n; ++k) {
        if (k < n && levels[size_t(k)] == levels[size_t(begin)] && scripts[size_t(k)] == scripts[size_t(begin)])
            continue;
        Item item;
        item.start = unitOf[size_t(begin)];
        item.length = unitOf[size_t(k)] - item.start;
        item.level = uint8_t(levels[size_t(begin)] & 0x1F);
        item.script = uint32_t(scripts[size_t(begin)]);
        // An odd level alone makes the item complex, so the scan of its characters is skipped
        // then.
        item.complex = (item.level & 1) != 0;
        for (int j = begin; j < k && !item.complex; ++j) item.complex = needsShaping(cps[size_t(j)]);
        items.push_back(item);
        begin = k;
    }
    return true;
}

// From the highest level down to the lowest odd one, each stretch at that level or above is
// reversed. Levels 1 2 2 give 0 2 1 after level 2 and 1 2 0 after level 1, so the two inner items
// keep their left-to-right order. Without an odd level the loop does not run and the order stays
// logical. The output array must have room for count entries.
void layoutOrder(const uint8_t* levels, int count, int* visualToLogical)
{
    if (count <= 0)
        return;
    for (int i = 0; i < count; ++i) visualToLogical[i] = i;
    int highest = 0;
    int lowestOdd = 0xFF;
    for (int i = 0; i < count; ++i) {
        highest = std::max<int>(highest, levels[i]);
        if (levels[i] & 1)
            lowestOdd = std::min<int>(lowestOdd, levels[i]);
    }
    for (int level = highest; level >= lowestOdd && level > 0; --level) {
        for (int i = 0; i < count;) {
            if (levels[visualToLogical[i]] < level) {
                ++i;
                continue;
            }
            int j = i;
            while (j < count && levels[visualToLogical[j]] >= level) ++j;
            std::reverse(visualToLogical + i, visualToLogical + j);
            i = j;
        }
    }
}

// The whole item is shaped with a single face; a character that face lacks comes out as its
// missing-glyph box. On failure out is left empty or without measures.
bool shape(Font& font, const char16_t* text, int length, const Item& item, ShapedRun& out)
{
    out = ShapedRun();
    if (item.length <= 0 || item.start < 0 || item.start + item.length > length)
        return false;
    int face = font.faceFor(text + item.start, item.length);
    auto* hbFont = static_cast<hb_font_t*>(font.hbFont(face));
    hb_buffer_t* buffer = hb_buffer_create();
    // HarfBuzz gets the whole text with the item's range, so it can see the characters around the
    // item, which matters for joining letters. It also makes the clusters count from the start of
    // the text.
    hb_buffer_add_utf16(buffer, reinterpret_cast<const uint16_t*>(text), length, unsigned(item.start),
                        item.length);
    hb_buffer_set_direction(buffer, (item.level & 1) ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb_buffer_set_script(buffer, hb_script_t(item.script));
    hb_buffer_set_language(buffer, hb_language_get_default());
    hb_shape(hbFont, buffer, nullptr, 0);
    unsigned count = 0;
    hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
    hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);
    out.glyphs.resize(count);
    int64_t pen = 0;
    // Starting with left above right marks a run without ink; the first glyph that has some
    // replaces both.
    int64_t inkLeft = INT64_MAX;
    int64_t inkRight = INT64_MIN;
    for (unsigned i = 0; i < count; ++i) {
        ShapedGlyph& g = out.glyphs[i];
        g.face = face;
        g.glyph = info[i].codepoint;
        g.advance = pos[i].x_advance;
        g.xOffset = pos[i].x_offset;
        g.yOffset = pos[i].y_offset;
        g.cluster = info[i].cluster;
        hb_glyph_extents_t ext{};
        if (hb_font_get_glyph_extents(hbFont, g.glyph, &ext) && ext.width > 0) {
            // Glyphs come in visual order, so the pen only has to add up advances to place each
            // glyph's ink within the run.
            int64_t left = pen + g.xOffset + ext.x_bearing;
            inkLeft = std::min(inkLeft, left);
            inkRight = std::max(inkRight, left + ext.width);
        }
        pen += g.advance;
    }
    hb_buffer_destroy(buffer);
    if (count == 0)
        return false;
    out.width26_6 = int32_t(std::clamp<int64_t>(pen, INT32_MIN, INT32_MAX));
    int advance = int(std::lround(double(pen) / 64.0));
    // Rounded outwards as in Font::glyphAbc: ink from -10 to 1290 with a pen of 1300 gives edges
    // -1 and 21 and an advance of 20, so the measures are -1, 22, -1.
    if (inkLeft <= inkRight) {
        int left = int(std::floor(double(inkLeft) / 64.0));
        int right = int(std::ceil(double(inkRight) / 64.0));
        out.abc = {left, right - left, advance - right};
    } else {
        out.abc = {0, 0, advance};
    }
    return true;
}

} // namespace ku::uniscribe
