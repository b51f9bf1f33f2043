/*
 * Brings a path's separators to one form on construction, so that cutting off the tail need only
 * search for "/".
 */
#include "kufile/path.h"

namespace ku::file {

namespace {
bool isSeparator(wchar_t c)
{
    return c == L'/' || c == L'\\';
}
}  // namespace

path::path(std::wstring t) : text(std::move(t))
{
    for (wchar_t& c : text)
        if (c == L'\\')
            c = L'/';
}

path& path::removeTail()
{
    // Trailing separators belong to the last component.
    while (text.size() > 1 && isSeparator(text.back()))
        text.pop_back();
    const size_t slash = text.find_last_of(L'/');
    if (slash == std::wstring::npos) {
        text.clear();
    } else if (slash == 0) {
        text = L"/";
    } else {
        // "/a//b" becomes "/a/" here, and the loop then takes off the separator that is left.
        text.resize(slash);
        while (text.size() > 1 && isSeparator(text.back()))
            text.pop_back();
    }
    return *this;
}

}  // namespace ku::file
