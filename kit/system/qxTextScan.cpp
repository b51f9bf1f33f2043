/*
 * Number parsing against a fixed C locale object, so a decimal comma in the process locale cannot
 * change a result; the scope class switches only the calling thread and puts its previous locale
 * back.
 */
#include "qxTextScan.h"

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

namespace {

locale_t cLocale()
{
    static locale_t locale = newlocale(LC_ALL_MASK, "C", nullptr);
    return locale;
}

}  // namespace

qxCLocaleScope::qxCLocaleScope() : _previous(uselocale(cLocale())) {}

qxCLocaleScope::~qxCLocaleScope()
{
    uselocale(static_cast<locale_t>(_previous));
}

bool qxScanInt(const char* text, int* value)
{
    if (!text)
        return false;
    char* end = nullptr;
    errno = 0;
    // Base 0 takes the base from the prefix: "0x10" gives 16, "010" gives 8.
    long long v = strtoll_l(text, &end, 0, cLocale());
    if (end == text)
        return false;
    if (v > INT_MAX)
        v = INT_MAX;
    if (v < INT_MIN)
        v = INT_MIN;
    *value = int(v);
    return true;
}

bool qxScanFloat(const char* text, float* value)
{
    if (!text)
        return false;
    char* end = nullptr;
    float v = strtof_l(text, &end, cLocale());
    if (end == text)
        return false;
    *value = v;
    return true;
}

int qxScanC(const char* text, const char* format, ...)
{
    // vsscanf takes no locale argument, so the thread is switched around it.
    qxCLocaleScope scope;
    va_list args;
    va_start(args, format);
    int n = std::vsscanf(text, format, args);
    va_end(args);
    return n;
}
