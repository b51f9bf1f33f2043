/*
 * Converts between UTF-8 bytes and UTF-16 code units. Both decoding functions step through the
 * input with decodeOne, so the length computed by one matches what the other writes when given
 * enough room. Encoding goes the other way, joining surrogate pairs before it emits bytes.
 */
#include "bedrock/UTF8.h"

#include <cstdint>

namespace ku {
namespace {

// Reads one character at p (n bytes left); answers the bytes used (at least 1)
// and the code point, U+FFFD for an invalid sequence. Invalid input is replaced
// by maximal subparts: a valid but broken prefix gives one replacement and the
// offending byte is read again.
size_t decodeOne(const unsigned char* p, size_t n, uint32_t& cp)
{
    const unsigned char b0 = p[0];
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    size_t len;
    // Allowed range of the second byte. Some lead bytes narrow it, which rejects overlong forms,
    // surrogates and values above U+10FFFF before the code point is built.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1Fu;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0Fu;
        if (b0 == 0xE0)
            lo = 0xA0; // overlong
        else if (b0 == 0xED)
            hi = 0x9F; // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07u;
        if (b0 == 0xF0)
            lo = 0x90; // overlong
        else if (b0 == 0xF4)
            hi = 0x8F; // above U+10FFFF
    } else {
        // Stray continuation bytes, C0, C1 and F5 upwards cannot start a character, so one byte is
        // consumed.
        cp = 0xFFFD;
        return 1;
    }
    for (size_t i = 1; i < len; ++i) {
        if (i >= n) {
            cp = 0xFFFD;
            // Input ended inside the sequence: the i bytes present become one replacement.
            return i;
        }
        const unsigned char b = p[i];
        const unsigned char l = (i == 1) ? lo : 0x80;
        const unsigned char h = (i == 1) ? hi : 0xBF;
        if (b < l || b > h) {
            cp = 0xFFFD;
            // The bad byte is not consumed: E2 82 41 gives U+FFFD for two bytes, then 41 is read
            // as "A".
            return i;
        }
        // Each continuation byte adds six bits: E2 82 AC goes 2, 0x82, 0x20AC.
        cp = (cp << 6) | (b & 0x3Fu);
    }
    return len;
}

} // namespace

size_t UTF8CalcDecodeLen(const char* bytes, size_t n)
{
    if (!bytes)
        return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    size_t count = 0;
    size_t i = 0;
    while (i < n) {
        uint32_t cp;
        i += decodeOne(p + i, n - i, cp);
        count += (cp > 0xFFFF) ? 2 : 1;
    }
    return count;
}

char16_t* UTF8Decode(const char* bytes, size_t n, char16_t* out, size_t outLen, size_t* outCount)
{
    size_t w = 0;
    if (bytes && out) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes);
        size_t i = 0;
        while (i < n) {
            uint32_t cp;
            const size_t used = decodeOne(p + i, n - i, cp);
            if (cp > 0xFFFF) {
                // A pair is written whole or not at all, so a full buffer does not end in half a
                // character.
                if (w + 2 > outLen)
                    break;
                // U+1F600 leaves 0xF600, whose upper bits give D83D and lower ten bits DE00.
                cp -= 0x10000;
                out[w++] = static_cast<char16_t>(0xD800 + (cp >> 10));
                out[w++] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
            } else {
                if (w + 1 > outLen)
                    break;
                out[w++] = static_cast<char16_t>(cp);
            }
            i += used;
        }
        // The terminator is written if a unit is left and is not counted in outCount. Room for it
        // takes one unit more than UTF8CalcDecodeLen answers.
        if (w < outLen)
            out[w] = 0;
    }
    if (outCount)
        *outCount = w;
    return out;
}

std::string UTF8Encode(const char16_t* s, size_t n)
{
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        uint32_t c = s[i];
        // The i + 1 test keeps the look-ahead inside the input. For D83D DE00 the sum is 0x10000 +
        // 0xF400 + 0x200 = 0x1F600, and ++i skips the second half.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            // U+1F600 becomes F0 9F 98 80: three bits in the lead byte, then six in each of the
            // others.
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

} // namespace ku
