#include "kusystem/ProcessInfo.h"

#include "kusystem/LocaleText.h"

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
    // Outside the locale a byte is taken as Latin-1 rather than lost.
    return decodeLocaleText(buffer, size_t(n), true);
}

}  // namespace ku::system
