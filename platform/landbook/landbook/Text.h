#pragma once

// Text helpers of KML reading and writing: UTF conversions, the XML-escaping
// UTF-8 writer, the KML value stream, indentation and C-locale numbers.
#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>

namespace ku::landbook {

// UTF-16 to UTF-8: surrogate pairs become one four-byte sequence, a lone
// surrogate becomes U+FFFD.
std::string toUtf8(std::u16string_view text);
// UTF-8 to UTF-16; malformed bytes become U+FFFD.
std::u16string fromUtf8(std::string_view text);

// Writes UTF-16 text as XML-escaped UTF-8: the five entities, surrogate pairs
// combined, tab and line feed kept, carriage return as a character reference,
// other control characters (not allowed in XML) dropped. Null writes nothing.
std::ostream& writeXmlEscapedUtf8(std::ostream& out, const char16_t* text);
std::ostream& writeXmlEscapedUtf8(std::ostream& out, std::u16string_view text);
// The same rules for 8-bit text, each byte taken as the code point of its value.
std::ostream& writeXmlEscapedLatin1(std::ostream& out, std::string_view text);
// Inside an attribute value line feeds and tabs are written as references too,
// as a reader would turn them into blanks.
std::ostream& writeXmlEscapedAttribute(std::ostream& out, std::u16string_view text);
std::u16string xmlUnescape(std::u16string_view text);

// The narrow stream in which KML values are formatted: C locale, 16 digits.
class utf8ostream_t : public std::ostringstream {
public:
    utf8ostream_t()
    {
        imbue(std::locale::classic());
        precision(16);
    }
};

// Indentation text of a level (two blanks a level, capped).
const char* gIndent(int level);

// One KML write: the document stream and the current indentation level.
struct WriteState {
    std::ostream& out;
    int level = 0;
};

// White space as the C library classes it in the C locale.
inline bool isSpace16(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// One value read by the rules of a C-locale stream extraction: leading white
// space skipped, trailing characters ignored. False when no value is there or
// it does not fit the type (the caller keeps its old value then).
bool parseValue(std::u16string_view text, bool& value);
bool parseValue(std::u16string_view text, int32_t& value);
bool parseValue(std::u16string_view text, uint32_t& value);
bool parseValue(std::u16string_view text, int16_t& value);
bool parseValue(std::u16string_view text, uint16_t& value);
bool parseValue(std::u16string_view text, float& value);
bool parseValue(std::u16string_view text, double& value);
// Reads one number from text at pos (after white space), moving pos past it.
bool scanDouble(std::u16string_view text, size_t& pos, double& value);

// Text forms of numbers: the wide default (6 significant digits) and the KML
// form (the shortest text that reads back as the same value); both in the C
// locale.
std::u16string formatWide(double value);
std::u16string formatWide(int64_t value);
std::string formatKml(double value);
std::string formatKml(float value);

std::u16string toU16(std::string_view ascii);

} // namespace ku::landbook
