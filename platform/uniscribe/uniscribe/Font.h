#pragma once

// A font of the text service: a face found by family name through fontconfig,
// sized so that its cell (ascent plus descent) is a given number of pixels,
// with a chain of fallback faces for characters the face lacks. Measures are
// in raster pixels; the raster's y axis points down.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ku::uniscribe {

struct FontSpec {
    std::u16string face;  // family name; empty picks the system's default sans face
    int cellHeight = 20;  // pixels from the top of the cell to its bottom
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    int weight = 0;  // 100 (thin) .. 900 (heavy); 0 = regular
};

// Left bearing, ink width and right bearing of a character, in pixels;
// a + b + c is the advance.
struct Abc {
    int a = 0;
    int b = 0;
    int c = 0;
};

// A glyph of one of the font's faces: face 0 is the font's own face, higher
// numbers its fallbacks.
struct GlyphRef {
    int face = 0;
    uint32_t glyph = 0;  // 0 is the face's missing-glyph box
};

class Font {
public:
    // Null when fontconfig finds no usable face at all (no fonts installed).
    static std::unique_ptr<Font> create(const FontSpec& spec);
    ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    const FontSpec& spec() const { return _spec; }
    // The family name of face 0 as the face file gives it.
    const std::u16string& faceName() const { return _faceName; }
    const std::string& filePath(int face = 0) const;
    int faceIndexInFile(int face = 0) const;
    // Character size of a face in 26.6 pixels (the em square), as given to FreeType.
    long emSize26_6(int face = 0) const;

    int cellHeight() const { return _spec.cellHeight; }
    // Pixels from the cell top to the baseline of face 0.
    int ascent() const { return _ascent; }

    // The glyph of a code point in face 0; 0 when the face lacks it.
    uint32_t primaryGlyph(char32_t cp) const;
    // The glyph in face 0 or, failing that, in the first fallback face that has
    // it; face 0's missing-glyph box when none has.
    GlyphRef glyphFor(char32_t cp);
    // The face that covers every code point of the text (ignoring marks and
    // default-ignorable characters it lacks), face 0 preferred; the face that
    // covers most when none covers all.
    int faceFor(const char16_t* text, int length);

    // Measures of one code point: false when no face has it.
    bool charAbc(char32_t cp, Abc& out);
    // Measures of a glyph.
    void glyphAbc(const GlyphRef& g, Abc& out);

    int faceCount() const { return int(_faces.size()); }
    // The FreeType face (FT_Face) and HarfBuzz font (hb_font_t*) of a face.
    void* ftFace(int face) const;
    void* hbFont(int face) const;
    // Underline and strike-out bars: top offset from the baseline (down is
    // positive) and thickness, in pixels.
    void underlineBar(int& offset, int& thickness) const;
    void strikeOutBar(int& offset, int& thickness) const;

private:
    struct Face;
    Font() = default;
    bool addFace(const std::string& path, int index);
    bool loadFallbacks();

    FontSpec _spec;
    std::u16string _faceName;
    std::vector<std::unique_ptr<Face>> _faces;
    std::vector<std::pair<std::string, int>> _fallbackFiles;  // not yet opened
    bool _fallbacksListed = false;
    int _ascent = 0;
};

// Decodes one code point at text[i] (a surrogate pair counts as one, a lone
// surrogate as U+FFFD); advances i.
char32_t nextCodePoint(const char16_t* text, int length, int& i);

} // namespace ku::uniscribe
