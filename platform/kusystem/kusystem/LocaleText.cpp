/*
 * Turns the system's multibyte text into wide text, one character at a time. Each run first asks
 * for the locale's character set, then decodes either with its own strict UTF-8 reader or with
 * mbrtowc.
 */
#include "kusystem/LocaleText.h"

#include <clocale>
#include <cstring>
#include <cwchar>
#include <langinfo.h>

namespace ku::system {

namespace {

bool asciiLocale()
{
    // A missing or empty name counts as ASCII; "ANSI_X3.4-1968" is what glibc reports for the C
    // locale.
    const char* set = nl_langinfo(CODESET);
    return !set || !*set || std::strcmp(set, "ANSI_X3.4-1968") == 0 || std::strcmp(set, "ASCII") == 0 ||
           std::strcmp(set, "US-ASCII") == 0;
}

// One UTF-8 sequence at p: its code point and length, or length 0 when the
// bytes are not a whole, shortest, valid sequence.
size_t utf8At(const unsigned char* p, size_t left, char32_t& c)
{
    const unsigned char b = p[0];
    size_t n;
    char32_t min;
    if (b < 0x80) {
        c = b;
        return 1;
    } else if ((b & 0xE0) == 0xC0) {
        n = 2, c = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        n = 3, c = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        n = 4, c = b & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (left < n)
        return 0;
    for (size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (p[i] & 0x3F);
    }
    // Refuses overlong forms, surrogates and values past Unicode's end: C1 81 would give 0x41,
    // below the minimum of 0x80 for two bytes.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    return n;
}

}  // namespace

std::wstring decodeLocaleText(const char* text, size_t n, bool latin1)
{
    std::wstring out;
    if (!text)
        return out;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const auto* end = p + n;
    const bool utf8 = asciiLocale();
    std::mbstate_t state{};
    while (p < end) {
        if (utf8) {
            char32_t c = 0;
            const size_t k = utf8At(p, size_t(end - p), c);
            if (k == 0) {
                out.push_back(latin1 ? wchar_t(*p) : L'\xFFFD');
                ++p;
                continue;
            }
            out.push_back(wchar_t(c));
            p += k;
            continue;
        }
        wchar_t c = 0;
        const size_t k = std::mbrtowc(&c, reinterpret_cast<const char*>(p), size_t(end - p), &state);
        // mbrtowc returns 0 for a null character, so decoding ends there even if n reaches
        // further.
        if (k == 0)
            break;
        // The state is unspecified after an error, so it is reset before decoding goes on at the
        // next byte.
        if (k == static_cast<size_t>(-1) || k == static_cast<size_t>(-2)) {
            out.push_back(latin1 ? wchar_t(*p) : L'\xFFFD');
            state = std::mbstate_t{};
            ++p;
            continue;
        }
        out.push_back(c);
        p += k;
    }
    return out;
}

}  // namespace ku::system
