#pragma once

// Itemising, ordering, shaping and placing of text runs: the complex-script
// part of the text service. Text is UTF-16; positions and lengths count code
// units. Items never split a surrogate pair or a base from its marks.
#include <cstdint>
#include <vector>

#include "uniscribe/Font.h"

namespace ku::uniscribe {

// Whether a code point needs more than one glyph per character to be drawn
// right: right-to-left letters, scripts that join or reorder, combining
// marks, joiners and variation selectors, and everything outside the basic
// plane (a surrogate pair is one character drawn with one glyph).
bool needsShaping(char32_t cp);
// A character drawn together with the one before it: a combining mark, a
// joiner or a variation selector.
bool joinsPrevious(char32_t cp);
// True when any character of the text needs shaping.
bool isComplex(const char16_t* text, int length);

// How digits are substituted by the user's locale: this platform has no such
// setting, so digits are always kept as they are.
enum class DigitSubstitution { None = 1 };
DigitSubstitution recordDigitSubstitution();

struct Item {
    int start = 0;
    int length = 0;
    uint8_t level = 0;    // bidirectional embedding level; odd = right to left
    uint32_t script = 0;  // ISO 15924 tag as HarfBuzz spells it
    bool complex = false; // some character of the item needs shaping, or it runs right to left
};

// Splits the text into items of one script and one bidirectional level, in
// logical order, with the paragraph direction taken from the first strong
// character. False only for a length below 0.
bool itemize(const char16_t* text, int length, std::vector<Item>& items);
// The visual order of items from their levels: visualToLogical[k] is the
// item drawn k-th from the left.
void layoutOrder(const uint8_t* levels, int count, int* visualToLogical);

struct ShapedGlyph {
    int face = 0;
    uint32_t glyph = 0;
    int32_t advance = 0;  // 26.6 pixels
    int32_t xOffset = 0;  // 26.6 pixels, right positive
    int32_t yOffset = 0;  // 26.6 pixels, up positive
    uint32_t cluster = 0; // first code unit of the glyph's cluster, from the text start
};

struct ShapedRun {
    std::vector<ShapedGlyph> glyphs;  // in visual order, left to right
    Abc abc;                          // of the whole run, whole pixels
    int32_t width26_6 = 0;            // sum of the advances
};

// Shapes item of text with the face of the font that covers it; false when
// the item is empty or shaping gave no glyph.
bool shape(Font& font, const char16_t* text, int length, const Item& item, ShapedRun& out);

} // namespace ku::uniscribe
