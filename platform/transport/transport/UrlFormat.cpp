/*
 * Encodes text for URLs and checks hosts, paths and cookies byte by byte with plain range
 * comparisons, so results do not depend on the locale. The functions keep no state.
 */
#include "transport/UrlFormat.h"

namespace ku::Network {

std::string FormatUrlString(const std::string& text, bool keepSlash)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (unsigned char c : text) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~' || (keepSlash && c == '/');
        if (plain) {
            out += char(c);
        } else {
            // High half first: a space (0x20) becomes %20, and the UTF-8 bytes C3 A9 become
            // %C3%A9.
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

bool validHost(const std::string& h)
{
    // 253 characters is the longest a DNS name can be in text form.
    if (h.empty() || h.size() > 253)
        return false;
    for (unsigned char c : h)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'))
            return false;
    return true;
}

bool validPath(const std::string& p)
{
    if (p.empty() || p[0] != '/')
        return false;
    for (unsigned char c : p)
        if (c <= 0x20 || c >= 0x7F)
            return false;
    return true;
}

bool cookieSafe(const std::string& s, bool name)
{
    // The unsigned type makes bytes from 0x80 up compare as large, not negative, so they are
    // refused.
    for (unsigned char c : s)
        if (c < 0x21 || c >= 0x7F || c == ';' || c == ',' || c == '"' || c == '\\' || (name && c == '='))
            return false;
    return !name || !s.empty();
}

} // namespace ku::Network
