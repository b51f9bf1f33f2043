/*
 * Converts between UTF-16 and UTF-8, escapes and unescapes XML text, and turns numbers into text
 * and back independently of the process locale. toUtf8 and the UTF-16 escaping writers share
 * nextCodePoint and putUtf8, so they treat lone surrogates alike. The parseValue overloads cut out
 * an ASCII token and hand it to std::from_chars, setting the caller's variable only on success.
 * scanDouble works at a position instead, so that repeated calls can walk through a list of
 * numbers.
 */
#include "landbook/Text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace ku::landbook {

namespace {

// The lead byte tells the length and each following byte carries six bits. U+20AC takes the
// three-byte branch: its parts 2, 02 and 2C become E2 82 AC.
void putUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Next code point of UTF-16 text; lone surrogates give U+FFFD.
char32_t nextCodePoint(std::u16string_view text, size_t& i)
{
    // The caller makes sure that i is inside the text. It moves on by at least one unit, which is
    // what ends the callers' loops.
    const char16_t u = text[i++];
    if (u >= 0xD800 && u <= 0xDBFF) {
        if (i < text.size() && text[i] >= 0xDC00 && text[i] <= 0xDFFF) {
            const char16_t lo = text[i++];
            // Each half carries ten bits: D83D DE00 gives 10000 + (3D << 10) + 200 = 1F600, all in
            // hex.
            return 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(lo) - 0xDC00);
        }
        // Only the high unit is used up. Whatever follows it is decoded by the next call and not
        // lost.
        return 0xFFFD;
    }
    if (u >= 0xDC00 && u <= 0xDFFF)
        return 0xFFFD;
    return u;
}

// Null means that the character has no reference needed everywhere. Carriage return is here
// because an XML parser would turn a raw one into a line feed.
const char* entityOf(char32_t c)
{
    switch (c) {
    case U'"': return "&quot;";
    case U'&': return "&amp;";
    case U'\'': return "&apos;";
    case U'<': return "&lt;";
    case U'>': return "&gt;";
    case U'\r': return "&#13;";
    default: return nullptr;
    }
}

void escapeInto(std::string& out, char32_t c, bool attribute)
{
    // This test has to come before the control character test below, which would otherwise drop
    // the carriage return.
    if (const char* e = entityOf(c)) {
        out += e;
    } else if (attribute && c == U'\n') {
        out += "&#10;";
    } else if (attribute && c == U'\t') {
        out += "&#9;";
    } else if (c < 0x20 && c != U'\t' && c != U'\n') {
        // Not a character XML allows, not even as a reference.
    } else if (c == 0xFFFE || c == 0xFFFF) {
    } else {
        putUtf8(out, c);
    }
}

std::ostream& writeEscaped(std::ostream& out, std::u16string_view text, bool attribute)
{
    // The text is escaped in memory and goes out in one unformatted write, so a width or fill set
    // on the stream has no effect on it.
    std::string buffer;
    buffer.reserve(text.size() + 8);
    for (size_t i = 0; i < text.size();)
        escapeInto(buffer, nextCodePoint(text, i), attribute);
    return out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
}

// The ASCII prefix of the text after leading white space, as a C-locale
// extraction would see it.
std::string asciiToken(std::u16string_view text)
{
    size_t i = 0;
    while (i < text.size() && isSpace16(text[i]))
        ++i;
    std::string out;
    // Stops at the first unit outside 0x21 to 0x7E, so "12 km" gives "12". The result is empty if
    // no such character follows the white space.
    for (; i < text.size() && text[i] > 0x20 && text[i] < 0x7F; ++i)
        out.push_back(static_cast<char>(text[i]));
    return out;
}

template <class T>
bool parseInteger(std::u16string_view text, T& value)
{
    const std::string token = asciiToken(text);
    const char* b = token.data();
    // std::from_chars accepts no leading plus sign, so it is stepped over below.
    const char* e = b + token.size();
    if (b != e && *b == '+')
        ++b;
    // A minus sign before an unsigned value is refused, not wrapped.
    if constexpr (std::is_unsigned_v<T>) {
        if (b != e && *b == '-')
            return false;
    }
    T v{};
    const auto r = std::from_chars(b, e, v);
    // A number too large for T fails here, such as 40000 for int16_t. Trailing characters do not
    // matter: "12.7" reads as 12.
    if (r.ec != std::errc() || r.ptr == b)
        return false;
    value = v;
    return true;
}

template <class T>
bool parseFloating(std::u16string_view text, T& value)
{
    const std::string token = asciiToken(text);
    const char* b = token.data();
    const char* e = b + token.size();
    if (b != e && *b == '+')
        ++b;
    // Streams read neither "inf" nor "nan".
    if (b != e && !(std::isdigit(static_cast<unsigned char>(*b)) || *b == '.' || *b == '-'))
        return false;
    T v{};
    const auto r = std::from_chars(b, e, v, std::chars_format::general);
    if (r.ptr == b || (r.ec != std::errc() && r.ec != std::errc::result_out_of_range))
        return false;
    // A number outside the range of T, such as 1e999 for a double, is refused, and value stays as
    // it was.
    if (r.ec == std::errc::result_out_of_range)
        return false;
    value = v;
    return true;
}

} // namespace

std::string toUtf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();)
        putUtf8(out, nextCodePoint(text, i));
    return out;
}

std::u16string fromUtf8(std::string_view text)
{
    std::u16string out;
    // Enough for any input, as no sequence gives more UTF-16 units than it has bytes.
    out.reserve(text.size());
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        char32_t cp = 0xFFFD;
        size_t len = 1;
        if (c < 0x80) {
            // ASCII bytes stand for themselves. Bytes that fit neither branch, stray continuation
            // bytes among them, keep the U+FFFD and the length of one set above.
            cp = c;
        } else if (c >= 0xC2 && c <= 0xF4) {
            // C0 and C1 are not lead bytes, as they could only start overlong forms, and anything
            // above F4 would pass U+10FFFF.
            len = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            if (i + len <= n) {
                // Keeps the payload bits of the lead byte: five, four or three for lengths two,
                // three and four. E2 82 AC starts with 2, becomes 82 and ends as 20AC.
                cp = c & (0x3F >> (len - 1));
                bool ok = true;
                for (size_t k = 1; k < len; ++k) {
                    const unsigned char cc = static_cast<unsigned char>(text[i + k]);
                    if ((cc & 0xC0) != 0x80) { ok = false; break; }
                    cp = (cp << 6) | (cc & 0x3F);
                }
                // The smallest code point that needs this length. Anything lower is an overlong
                // form and is refused.
                const char32_t minimum = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
                if (!ok || cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
                    cp = 0xFFFD;
                    // Only the lead byte is given up, so decoding resumes at the very next byte.
                    // E2 82 41 gives U+FFFD twice and then the letter A, which would be lost if
                    // all three bytes were skipped.
                    len = 1;
                }
            } else {
                len = 1;
            }
        }
        i += len;
        if (cp >= 0x10000) {
            // Splits into a surrogate pair: 1F600 less 10000 is F600, whose upper bits 3D give
            // D83D and whose lower ten bits 200 give DE00.
            out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::ostream& writeXmlEscapedUtf8(std::ostream& out, const char16_t* text)
{
    if (!text)
        return out;
    return writeEscaped(out, std::u16string_view(text), false);
}

std::ostream& writeXmlEscapedUtf8(std::ostream& out, std::u16string_view text)
{
    return writeEscaped(out, text, false);
}

std::ostream& writeXmlEscapedAttribute(std::ostream& out, std::u16string_view text)
{
    return writeEscaped(out, text, true);
}

std::ostream& writeXmlEscapedLatin1(std::ostream& out, std::string_view text)
{
    std::string buffer;
    // The cast to unsigned char matters where char is signed: byte E9 has to become U+00E9, not a
    // huge sign-extended value.
    for (const char ch : text)
        escapeInto(buffer, static_cast<unsigned char>(ch), false);
    return out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
}

std::u16string xmlUnescape(std::u16string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != u'&') {
            out.push_back(text[i]);
            continue;
        }
        const size_t semi = text.find(u';', i);
        // The longest references needed, such as &#x10FFFF;, have their semicolon nine units after
        // the ampersand. With none within ten, the ampersand is ordinary text.
        if (semi == std::u16string_view::npos || semi - i > 10) {
            out.push_back(text[i]);
            continue;
        }
        const std::u16string_view name = text.substr(i + 1, semi - i - 1);
        char32_t c = 0;
        if (name == u"amp") c = U'&';
        else if (name == u"lt") c = U'<';
        else if (name == u"gt") c = U'>';
        else if (name == u"quot") c = U'"';
        else if (name == u"apos") c = U'\'';
        else if (name.size() > 1 && name[0] == u'#') {
            const bool hex = name[1] == u'x';
            std::string digits;
            // A non-ASCII unit becomes a question mark, which is no digit, so the check that all
            // digits were used refuses the reference.
            for (char16_t d : name.substr(hex ? 2 : 1))
                digits.push_back(d < 0x80 ? static_cast<char>(d) : '?');
            uint32_t v = 0;
            const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v, hex ? 16 : 10);
            if (r.ec == std::errc() && r.ptr == digits.data() + digits.size() && v > 0 && v <= 0x10FFFF)
                c = v;
        }
        // Zero stands for not recognised. Only the ampersand is copied here and the loop goes on
        // behind it, so "&nbsp;" comes out unchanged.
        if (!c) {
            out.push_back(text[i]);
            continue;
        }
        if (c >= 0x10000) {
            out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
        // The loop's own step then passes the semicolon. The result is not scanned again, so
        // "&amp;lt;" becomes "&lt;" and no more.
        i = semi;
    }
    return out;
}

const char* gIndent(int level)
{
    // Built once and never changed, so the pointers handed out stay valid. Each points into the
    // tail of this one string: level 3 starts six blanks before its end. Levels are held to 0 to
    // 64 to stay inside it.
    static const std::string blanks(128, ' ');
    if (level < 0)
        level = 0;
    if (level > 64)
        level = 64;
    return blanks.c_str() + blanks.size() - 2 * static_cast<size_t>(level);
}

bool parseValue(std::u16string_view text, bool& value)
{
    // The words of xsd:boolean as well as the numbers 0 and 1.
    const std::string token = asciiToken(text);
    if (token == "true" || token == "false") {
        value = token == "true";
        return true;
    }
    // Reading by number also accepts forms such as "01". A 2 is refused and does not count as
    // true.
    int32_t i = 0;
    if (!parseInteger(text, i))
        return false;
    if (i != 0 && i != 1)
        return false;
    value = i == 1;
    return true;
}
bool parseValue(std::u16string_view text, int32_t& value) { return parseInteger(text, value); }
bool parseValue(std::u16string_view text, uint32_t& value) { return parseInteger(text, value); }
bool parseValue(std::u16string_view text, int16_t& value) { return parseInteger(text, value); }
bool parseValue(std::u16string_view text, uint16_t& value) { return parseInteger(text, value); }
bool parseValue(std::u16string_view text, float& value) { return parseFloating(text, value); }
bool parseValue(std::u16string_view text, double& value) { return parseFloating(text, value); }

bool scanDouble(std::u16string_view text, size_t& pos, double& value)
{
    // Moves the caller's pos itself, so after a failed read pos may stand behind the white space,
    // while value is unchanged.
    while (pos < text.size() && isSpace16(text[pos]))
        ++pos;
    size_t start = pos;
    if (start < text.size() && text[start] == u'+')
        ++start;
    // Gathers every character that could belong to a number, even a run such as "1.5-2".
    // from_chars then stops after 1.5, and the next call reads -2.
    size_t end = start;
    while (end < text.size()) {
        const char16_t c = text[end];
        if ((c >= u'0' && c <= u'9') || c == u'.' || c == u'-' || c == u'+' || c == u'e' || c == u'E')
            ++end;
        else
            break;
    }
    if (end == start)
        return false;
    // However long the number, all of it is read: a cut-off token would
    // leave digits behind that read as another number.
    char small[64];
    std::string large;
    char* token = small;
    // No terminator is needed, as from_chars gets both ends, so a number of exactly 64 characters
    // still fits the small buffer.
    if (end - start > sizeof small) {
        large.resize(end - start);
        token = large.data();
    }
    for (size_t i = start; i < end; ++i)
        token[i - start] = static_cast<char>(text[i]);
    const auto r = std::from_chars(token, token + (end - start), value, std::chars_format::general);
    if (r.ec != std::errc() || r.ptr == token)
        return false;
    // Counts only what was converted. A comma or other separator is left for the caller to step
    // over.
    pos = start + static_cast<size_t>(r.ptr - token);
    return true;
}

std::u16string toU16(std::string_view ascii)
{
    // Widens character by character without decoding, so the input has to be plain ASCII.
    return std::u16string(ascii.begin(), ascii.end());
}

std::u16string formatWide(double value)
{
    char buffer[64];
    // Same form as printf's %g: 1234567 gives "1.23457e+06" and 0.5 gives "0.5".
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
    std::string_view s(buffer, static_cast<size_t>(r.ptr - buffer));
    return toU16(s);
}

std::u16string formatWide(int64_t value)
{
    // The longest value, the lowest int64_t, takes 20 characters with its sign.
    char buffer[32];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    return toU16(std::string_view(buffer, static_cast<size_t>(r.ptr - buffer)));
}

std::string formatKml(double value)
{
    // The shortest text that reads back as the same double.
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, static_cast<size_t>(r.ptr - buffer));
}

std::string formatKml(float value)
{
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, static_cast<size_t>(r.ptr - buffer));
}

} // namespace ku::landbook
