#include "kusystem/CommandLineOptions.h"

#include <cwchar>

namespace ku::system {

namespace {

std::wstring widen(const char* text)
{
    std::wstring out;
    if (!text)
        return out;
    std::mbstate_t state{};
    const char* p = text;
    const char* end = text + std::char_traits<char>::length(text);
    while (p < end) {
        wchar_t c = 0;
        const size_t n = std::mbrtowc(&c, p, static_cast<size_t>(end - p), &state);
        if (n == 0)
            break;
        if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) {
            // A byte the locale cannot decode is kept as U+FFFD, never dropped silently.
            out.push_back(L'\xFFFD');
            state = std::mbstate_t{};
            ++p;
            continue;
        }
        out.push_back(c);
        p += n;
    }
    return out;
}

}  // namespace

CommandLineOptions::CommandLineOptions(int argc, const char* const* argv)
{
    for (int i = 0; i < argc && argv; ++i)
        args.push_back(widen(argv[i]));
}

const std::wstring& CommandLineOptions::argv(int index) const
{
    static const std::wstring empty;
    if (index < 0 || index >= argc())
        return empty;
    return args[static_cast<size_t>(index)];
}

}  // namespace ku::system
