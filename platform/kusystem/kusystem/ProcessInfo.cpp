#include "kusystem/ProcessInfo.h"

#include <cwchar>
#include <limits.h>
#include <unistd.h>

namespace ku::system {

std::wstring ProcessInfo::getExecutablePath()
{
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return {};
    buffer[n] = '\0';
    std::wstring out;
    std::mbstate_t state{};
    const char* p = buffer;
    const char* end = buffer + n;
    while (p < end) {
        wchar_t c = 0;
        const size_t k = std::mbrtowc(&c, p, static_cast<size_t>(end - p), &state);
        if (k == 0 || k == static_cast<size_t>(-1) || k == static_cast<size_t>(-2)) {
            // Outside the locale: take the byte as Latin-1 rather than lose it.
            out.push_back(static_cast<unsigned char>(*p));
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
