#pragma once

#include "kuxml/xmlString.h"

#include <cstdint>

namespace ku::xml::text {

// Small builders for the library's messages: ASCII literals and decimal
// numbers appended to wide text, independent of any locale.
inline void append(xmlString& out, const char* ascii)
{
    for (; *ascii; ++ascii)
        out.push_back(static_cast<XMLCh>(static_cast<unsigned char>(*ascii)));
}

inline void append(xmlString& out, const XMLCh* wide)
{
    if (wide)
        out.append(wide);
}

inline void appendNumber(xmlString& out, std::uint64_t value)
{
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    while (n)
        out.push_back(static_cast<XMLCh>(digits[--n]));
}

inline void appendNumber(xmlString& out, std::int64_t value)
{
    if (value < 0) {
        out.push_back(u'-');
        appendNumber(out, static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(value));
    } else {
        appendNumber(out, static_cast<std::uint64_t>(value));
    }
}

}  // namespace ku::xml::text
