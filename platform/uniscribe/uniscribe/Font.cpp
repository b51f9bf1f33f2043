/*
 * Turns a font request into an ordered list of opened faces and answers glyph lookups and
 * measurements from it. Font::create asks fontconfig for a sorted list, opens the first usable
 * file as face 0 and only notes the paths of later ones. loadFallbacks opens those, once, when
 * glyphFor or faceFor finds that the faces at hand do not suffice. addFace sets up FreeType and
 * HarfBuzz at the same em, so measures stay in 26.6 units until they are rounded to whole pixels.
 * Faces are appended and never removed, so a face number stays valid for the font's life.
 */
#include "uniscribe/Font.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include <hb-ft.h>
#include <hb-ot.h>
#include <hb.h>

#include <cmath>
#include <mutex>

namespace ku::uniscribe {

namespace {

// Fallback faces considered per font; fontconfig's sorted list is long and
// only its head matters.
constexpr size_t kMaxFallbacks = 48;

// A lone surrogate arrives here as U+FFFD, so it still yields valid UTF-8. U+00E9 takes the
// two-byte branch: 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
std::string toUtf8(const std::u16string& s)
{
    std::string out;
    for (int i = 0; i < int(s.size());) {
        char32_t c = nextCodePoint(s.data(), int(s.size()), i);
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The lead byte sets how many continuation bytes to expect; the loop stops early at a byte that is
// not one, which also keeps it from passing the terminating zero. A null pointer gives an empty
// string.
std::u16string fromUtf8(const char* s)
{
    std::u16string out;
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    while (p && *p) {
        char32_t c = *p;
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        c = extra == 3 ? c & 7 : extra == 2 ? c & 15 : extra == 1 ? c & 31 : c;
        ++p;
        for (int k = 0; k < extra && (*p & 0xC0) == 0x80; ++k, ++p) c = (c << 6) | (*p & 0x3F);
        if (c >= 0x10000) {
            c -= 0x10000;
            out += char16_t(0xD800 + (c >> 10));
            out += char16_t(0xDC00 + (c & 0x3FF));
        } else {
            out += char16_t(c);
        }
    }
    return out;
}

std::once_flag sFcInit;

// faceFor does not rule a face out for lacking one of these. Spacing marks are not among them, so
// a face must have those to count as covering the text.
bool ignorable(char32_t cp)
{
    hb_unicode_funcs_t* u = hb_unicode_funcs_get_default();
    hb_unicode_general_category_t gc = hb_unicode_general_category(u, cp);
    return gc == HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK || gc == HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK ||
           gc == HB_UNICODE_GENERAL_CATEGORY_FORMAT || gc == HB_UNICODE_GENERAL_CATEGORY_CONTROL ||
           (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0xE0100 && cp <= 0xE01EF);
}

} // namespace

// The caller must keep i below length, as text[i] is read before any check. A high surrogate
// without a low one after it consumes just one unit, so the character that follows is kept. D83D
// DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
char32_t nextCodePoint(const char16_t* text, int length, int& i)
{
    char16_t u = text[i++];
    if (u >= 0xD800 && u <= 0xDBFF) {
        if (i < length && text[i] >= 0xDC00 && text[i] <= 0xDFFF) {
            char32_t low = text[i++];
            return 0x10000 + ((char32_t(u) - 0xD800) << 10) + (low - 0xDC00);
        }
        return 0xFFFD;
    }
    if (u >= 0xDC00 && u <= 0xDFFF)
        return 0xFFFD;
    return u;
}

// Owns the native handles of one opened face, including an FT_Library of its own.
struct Font::Face {
    FT_Library library = nullptr;
    FT_Face ft = nullptr;
    hb_font_t* hb = nullptr;
    std::string path;
    int index = 0;
    long em = 0;  // 26.6
    int ascent = 0;
    // Releases in reverse order of creation: the FT_Face belongs to the library, which must
    // therefore go last. The null checks matter because addFace can give up with only some handles
    // made.
    ~Face()
    {
        if (hb)
            hb_font_destroy(hb);
        if (ft)
            FT_Done_Face(ft);
        if (library)
            FT_Done_FreeType(library);
    }
};

// Defined here because deleting a unique_ptr<Face> needs the complete type, which the header only
// declares.
Font::~Font() = default;

// On failure nothing is appended, and the Face destructor releases whatever was already acquired.
// The primary face has to be added first, since later ones copy its em.
bool Font::addFace(const std::string& path, int index)
{
    auto f = std::make_unique<Face>();
    if (FT_Init_FreeType(&f->library) != 0)
        return false;
    if (FT_New_Face(f->library, path.c_str(), index, &f->ft) != 0 || !FT_IS_SCALABLE(f->ft))
        return false;
    f->path = path;
    f->index = index;
    // The cell is the Windows ascent plus descent where the face has them
    // (that is what a cell height means to the callers), else the hhea values.
    long asc = f->ft->ascender;
    // FreeType counts the descender as negative below the baseline; it is negated to get a depth.
    long desc = -f->ft->descender;
    // FreeType reports version 0xFFFF when the font has no real OS/2 table, so such values are not
    // used.
    if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(f->ft, FT_SFNT_OS2));
        os2 && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0) {
        asc = os2->usWinAscent;
        desc = os2->usWinDescent;
    }
    // The sum is a divisor below, so a face without a positive height is refused.
    if (asc + desc <= 0)
        return false;
    // Scales from cell to em: for a 20 pixel cell, 2048 units per em, ascent 1900 and descent 600,
    // 1280 * 2048 / 2500 gives 1048, about 16.4 pixels. The lower bound of 64 keeps the em at one
    // pixel or more.
    long cell = long(_spec.cellHeight) * 64;
    // A fallback face takes the primary face's em: sized by its own cell
    // (the tall cells of Indic faces) its letters come out far smaller.
    f->em = _faces.empty() ? std::max<long>(64, cell * f->ft->units_per_EM / (asc + desc)) : _faces[0]->em;
    // With the same numbers, 20 * 1900 / 2500 = 15.2, which puts the baseline 15 pixels below the
    // cell top.
    f->ascent = int(std::lround(double(_spec.cellHeight) * double(asc) / double(asc + desc)));
    // At 72 dpi a point is a pixel, so the em in 26.6 pixels can be passed as a point size.
    if (FT_Set_Char_Size(f->ft, 0, f->em, 72, 72) != 0)
        return false;
    // The HarfBuzz font keeps its own reference to the HarfBuzz face, so the local one can be
    // dropped at once.
    hb_face_t* hbFace = hb_ft_face_create_referenced(f->ft);
    f->hb = hb_font_create(hbFace);
    hb_face_destroy(hbFace);
    // HarfBuzz's own metrics (unhinted), in 26.6 pixels.
    hb_font_set_scale(f->hb, int(f->em), int(f->em));
    hb_ot_font_set_funcs(f->hb);
    // Slants only a face that is not italic already; otherwise the letters would lean twice.
    if (_spec.italic && !(f->ft->style_flags & FT_STYLE_FLAG_ITALIC))
        hb_font_set_synthetic_slant(f->hb, 0.2f);
    _faces.push_back(std::move(f));
    return true;
}

std::unique_ptr<Font> Font::create(const FontSpec& spec)
{
    if (spec.cellHeight < 2 || spec.cellHeight > 4096)
        return nullptr;
    std::call_once(sFcInit, [] { FcInit(); });
    std::unique_ptr<Font> font(new Font());
    font->_spec = spec;

    FcPattern* pattern = FcPatternCreate();
    std::string family = spec.face.empty() ? std::string("sans-serif") : toUtf8(spec.face);
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    // Weight 0 leaves the property out, so the choice falls to fontconfig's defaults. Other
    // weights are converted from the OpenType scale to fontconfig's own.
    if (spec.weight > 0)
        FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(std::min(spec.weight, 1000)));
    FcPatternAddInteger(pattern, FC_SLANT, spec.italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);

    FcResult result = FcResultNoMatch;
    // The trim flag drops fonts that add no characters to those before them, so the limited
    // fallback list is not spent on them.
    FcFontSet* sorted = FcFontSort(nullptr, pattern, FcTrue, nullptr, &result);
    FcPatternDestroy(pattern);
    if (!sorted)
        return nullptr;
    for (int i = 0; i < sorted->nfont; ++i) {
        FcChar8* file = nullptr;
        int index = 0;
        if (FcPatternGetString(sorted->fonts[i], FC_FILE, 0, &file) != FcResultMatch)
            continue;
        FcPatternGetInteger(sorted->fonts[i], FC_INDEX, 0, &index);
        // The string belongs to the font set, so it is copied before the set is destroyed.
        std::string path(reinterpret_cast<const char*>(file));
        if (font->_faces.empty()) {
            if (!font->addFace(path, index))
                continue;
            FcChar8* name = nullptr;
            if (FcPatternGetString(sorted->fonts[i], FC_FAMILY, 0, &name) == FcResultMatch)
                font->_faceName = fromUtf8(reinterpret_cast<const char*>(name));
        } else if (font->_fallbackFiles.size() < kMaxFallbacks) {
            font->_fallbackFiles.emplace_back(path, index);
        }
    }
    FcFontSetDestroy(sorted);
    if (font->_faces.empty())
        return nullptr;
    font->_ascent = font->_faces[0]->ascent;
    return font;
}

// Returns true at most once, on the call that opened the files, and only if there is then more
// than one face. Callers rely on that to repeat their search a single time. Files that fail to
// open are dropped silently.
bool Font::loadFallbacks()
{
    if (_fallbacksListed)
        return false;
    _fallbacksListed = true;
    for (auto& [path, index] : _fallbackFiles) {
        bool same = false;
        for (auto& f : _faces) same = same || (f->path == path && f->index == index);
        if (!same)
            addFace(path, index);
    }
    _fallbackFiles.clear();
    return _faces.size() > 1;
}

// These accessors throw std::out_of_range for a face number that has not been loaded.
const std::string& Font::filePath(int face) const { return _faces.at(size_t(face))->path; }
int Font::faceIndexInFile(int face) const { return _faces.at(size_t(face))->index; }
long Font::emSize26_6(int face) const { return _faces.at(size_t(face))->em; }
void* Font::ftFace(int face) const { return _faces.at(size_t(face))->ft; }
void* Font::hbFont(int face) const { return _faces.at(size_t(face))->hb; }

uint32_t Font::primaryGlyph(char32_t cp) const
{
    hb_codepoint_t g = 0;
    return hb_font_get_nominal_glyph(_faces[0]->hb, cp, &g) ? g : 0;
}

// The first pass searches the faces already open, the second runs only if loadFallbacks has just
// opened the rest. A glyph number means nothing without the face returned beside it.
GlyphRef Font::glyphFor(char32_t cp)
{
    hb_codepoint_t g = 0;
    for (int pass = 0; pass < 2; ++pass) {
        for (int f = 0; f < int(_faces.size()); ++f)
            if (hb_font_get_nominal_glyph(_faces[size_t(f)]->hb, cp, &g))
                return {f, g};
        if (!loadFallbacks())
            break;
    }
    return {0, 0};
}

// The first face with full coverage wins, so an empty text gives face 0. Otherwise the strict
// comparison keeps the earlier face on a tie: with 3, 4 and 4 characters covered by faces 0, 1 and
// 2, the result is 1.
int Font::faceFor(const char16_t* text, int length)
{
    int best = 0;
    int bestCount = -1;
    for (int pass = 0; pass < 2; ++pass) {
        for (int f = 0; f < int(_faces.size()); ++f) {
            int covered = 0;
            bool all = true;
            for (int i = 0; i < length;) {
                char32_t cp = nextCodePoint(text, length, i);
                hb_codepoint_t g = 0;
                if (hb_font_get_nominal_glyph(_faces[size_t(f)]->hb, cp, &g))
                    ++covered;
                else if (!ignorable(cp))
                    all = false;
            }
            if (all)
                return f;
            if (covered > bestCount) {
                best = f;
                bestCount = covered;
            }
        }
        if (!loadFallbacks())
            break;
    }
    return best;
}

// Ink edges are rounded outwards so that the box holds all the ink, and c takes up the difference
// to the rounded advance. Advance 640, bearing -20 and width 500 give edges -1 and 8, hence a =
// -1, b = 9, c = 2, which add up to 10. A glyph without ink, such as a space, has only c.
void Font::glyphAbc(const GlyphRef& g, Abc& out)
{
    hb_font_t* hb = _faces.at(size_t(g.face))->hb;
    hb_position_t advance = hb_font_get_glyph_h_advance(hb, g.glyph);
    hb_glyph_extents_t ext{};
    int adv = int(std::lround(advance / 64.0));
    if (hb_font_get_glyph_extents(hb, g.glyph, &ext) && ext.width > 0) {
        int left = int(std::floor(ext.x_bearing / 64.0));
        int right = int(std::ceil((ext.x_bearing + ext.width) / 64.0));
        out.a = left;
        out.b = right - left;
        out.c = adv - right;
    } else {
        out.a = 0;
        out.b = 0;
        out.c = adv;
    }
}

bool Font::charAbc(char32_t cp, Abc& out)
{
    GlyphRef g = glyphFor(cp);
    glyphAbc(g, out);
    return true;
}

// The scale is pixels per font unit: an em of 1024 (16 pixels) over 2048 units is 1/128. Font
// units count upwards, so the position is negated: -200 becomes 1.56, rounded to 2. The thickness
// never falls below one pixel.
void Font::underlineBar(int& offset, int& thickness) const
{
    FT_Face ft = _faces[0]->ft;
    double scale = double(_faces[0]->em) / 64.0 / ft->units_per_EM;
    offset = int(std::lround(-ft->underline_position * scale));
    thickness = std::max(1, int(std::lround(ft->underline_thickness * scale)));
}

// Without usable OS/2 values the bar sits a quarter em above the baseline and is as thick as the
// underline. The offset comes out negative for a bar above the baseline.
void Font::strikeOutBar(int& offset, int& thickness) const
{
    FT_Face ft = _faces[0]->ft;
    double scale = double(_faces[0]->em) / 64.0 / ft->units_per_EM;
    long position = ft->units_per_EM / 4;
    long size = ft->underline_thickness;
    if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(ft, FT_SFNT_OS2)); os2 && os2->version != 0xFFFF) {
        position = os2->yStrikeoutPosition;
        size = os2->yStrikeoutSize;
    }
    offset = -int(std::lround(position * scale));
    thickness = std::max(1, int(std::lround(size * scale)));
}

} // namespace ku::uniscribe
