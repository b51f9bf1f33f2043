/*
 * Converts numbers to and from text independently of the process locale. The integer readers share
 * one path: scanDecimal parses sign and digits, scanRange applies the limits, and readInteger
 * narrows the accepted value to the destination type. The floating-point readers hand a locale
 * object straight to the library parser, while the writers go through qxFormatC, which switches
 * the calling thread's locale for one call. Both directions share a single C locale object,
 * created on first use.
 */
#include "qxNumberText.h"

#include <cinttypes>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

namespace {

// May be null when newlocale fails, so callers test it. The static is initialised once even when
// several threads call, and stays allocated for the life of the process.
locale_t cLocale()
{
    static locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return locale;
}

// Switches the calling thread to the C locale for one formatting call.
class CLocaleScope {
public:
    // uselocale changes the calling thread alone and returns the locale to put back. A null
    // _previous means nothing was switched, and the destructor then leaves the thread as it is.
    CLocaleScope() : _previous(cLocale() ? uselocale(cLocale()) : static_cast<locale_t>(0)) {}
    ~CLocaleScope()
    {
        if (_previous)
            uselocale(_previous);
    }
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    locale_t _previous;
};

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A decimal integer as scanf's %d reads it: white space, a sign, digits.
// Returns the characters consumed, 0 without digits.
int scanDecimal(const char* text, bool* negative, uint64_t* magnitude, bool* overflow)
{
    if (!text)
        return 0;
    const char* p = text;
    while (isSpace(*p))
        ++p;
    *negative = false;
    if (*p == '+' || *p == '-') {
        *negative = *p == '-';
        ++p;
    }
    // A sign without a digit right after it, as in "-" or "+ 5", reads as nothing; *magnitude and
    // *overflow are not written then.
    if (*p < '0' || *p > '9')
        return 0;
    uint64_t value = 0;
    bool over = false;
    for (; *p >= '0' && *p <= '9'; ++p) {
        unsigned digit = static_cast<unsigned>(*p - '0');
        // Tests before multiplying so that value cannot wrap. For 18446744073709551615 the value
        // before the last digit is 1844674407370955161, just equal to (UINT64_MAX - 5) / 10; a
        // last digit of 6 would set over. The loop runs on to consume the remaining digits.
        if (value > (UINT64_MAX - digit) / 10)
            over = true;
        else
            value = value * 10 + digit;
    }
    *magnitude = value;
    *overflow = over;
    return static_cast<int>(p - text);
}

// Reads a number within [lo, hi] (hi may exceed INT64_MAX for the unsigned
// forms); the result is the value modulo 2^64, for the caller to narrow.
int scanRange(const char* text, int64_t lo, uint64_t hi, uint64_t* value)
{
    bool negative = false, overflow = false;
    uint64_t magnitude = 0;
    int n = scanDecimal(text, &negative, &magnitude, &overflow);
    if (n == 0 || overflow)
        return 0;
    if (negative) {
        // -magnitude >= lo  <=>  magnitude <= -lo
        uint64_t limit = static_cast<uint64_t>(-(lo + 1)) + 1;
        // The limit is built as -(lo + 1) + 1 because INT64_MIN has no positive counterpart. For
        // INT16_MIN it is 32767 + 1 = 32768, so "-32768" passes and "-32769" does not. The result
        // is stored in two's complement: "-1" becomes 2^64 - 1.
        if (lo >= 0 ? magnitude != 0 : magnitude > limit)
            return 0;
        *value = ~magnitude + 1;
    } else {
        if (magnitude > hi)
            return 0;
        *value = magnitude;
    }
    return n;
}

int vformatC(char* buf, size_t size, const char* format, va_list args)
{
    CLocaleScope scope;
    return std::vsnprintf(buf, size, format, args);
}

// word must be in lower case, as only text is folded. A text that ends early stops at its zero
// byte, which differs from the next letter of word, so nothing past it is read.
bool prefixNoCase(const char* text, const char* word)
{
    for (; *word; ++word, ++text) {
        char c = *text;
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != *word)
            return false;
    }
    return true;
}

}  // namespace

int qxTextReadBool(const char* text, bool* value)
{
    if (!text)
        return 0;
    bool negative = false, overflow = false;
    uint64_t magnitude = 0;
    int n = scanDecimal(text, &negative, &magnitude, &overflow);
    if (n > 0) {
        // Any number that is not zero is true, however large.
        *value = overflow || magnitude != 0;
        return n;
    }
    if (prefixNoCase(text, "true")) {
        *value = true;
        return 4;
    }
    if (prefixNoCase(text, "false")) {
        *value = false;
        return 5;
    }
    return 0;
}

namespace {

// Reads an integer within [lo, hi] into *value; *value is left alone when
// nothing is read.
template <typename T>
int readInteger(const char* text, int64_t lo, uint64_t hi, T* value)
{
    // The cast below keeps the low bits: "300" read into a uint8_t gives 300 - 256 = 44.
    uint64_t v = 0;
    int n = scanRange(text, lo, hi, &v);
    if (n)
        *value = static_cast<T>(v);
    return n;
}

// Reads a floating-point number in the C locale.
template <typename T, T (*Parse)(const char*, char**, locale_t)>
int readFloating(const char* text, T* value)
{
    if (!text || !cLocale())
        return 0;
    char* end = nullptr;
    T v = Parse(text, &end, cLocale());
    if (end == text)
        return 0;
    *value = v;
    return static_cast<int>(end - text);
}

}  // namespace

// The byte readers store zero also when nothing is read.
int qxTextReadChar(const char* text, int8_t* value)
{
    *value = 0;
    return readInteger(text, INT32_MIN, INT32_MAX, value);
}

int qxTextReadUnsignedChar(const char* text, uint8_t* value)
{
    *value = 0;
    return readInteger(text, INT32_MIN, UINT32_MAX, value);
}

int qxTextReadShort(const char* text, int16_t* value) { return readInteger(text, INT16_MIN, INT16_MAX, value); }

int qxTextReadUnsignedShort(const char* text, uint16_t* value)
{
    return readInteger(text, INT16_MIN, UINT16_MAX, value);
}

int qxTextReadInt(const char* text, int32_t* value) { return readInteger(text, INT32_MIN, INT32_MAX, value); }

int qxTextReadUnsignedInt(const char* text, uint32_t* value)
{
    return readInteger(text, INT32_MIN, UINT32_MAX, value);
}

int qxTextReadLong(const char* text, int64_t* value) { return readInteger(text, INT64_MIN, INT64_MAX, value); }

int qxTextReadUnsignedLong(const char* text, uint64_t* value)
{
    return readInteger(text, INT64_MIN, UINT64_MAX, value);
}

int qxTextReadFloat(const char* text, float* value) { return readFloating<float, strtof_l>(text, value); }

int qxTextReadDouble(const char* text, double* value) { return readFloating<double, strtod_l>(text, value); }

int qxTextWriteBool(char* buf, size_t size, bool value)
{
    return qxFormatC(buf, size, "%s", value ? "true" : "false");
}

int qxTextWriteChar(char* buf, size_t size, int8_t value)
{
    return qxFormatC(buf, size, "%d", static_cast<int>(value));
}

int qxTextWriteUnsignedChar(char* buf, size_t size, uint8_t value)
{
    return qxFormatC(buf, size, "%u", static_cast<unsigned>(value));
}

int qxTextWriteShort(char* buf, size_t size, int16_t value)
{
    return qxFormatC(buf, size, "%hd", value);
}

int qxTextWriteUnsignedShort(char* buf, size_t size, uint16_t value)
{
    return qxFormatC(buf, size, "%hd", static_cast<int16_t>(value));
}

int qxTextWriteInt(char* buf, size_t size, int32_t value)
{
    return qxFormatC(buf, size, "%" PRId32, value);
}

int qxTextWriteUnsignedInt(char* buf, size_t size, uint32_t value)
{
    return qxFormatC(buf, size, "%" PRIu32, value);
}

int qxTextWriteLong(char* buf, size_t size, int64_t value)
{
    return qxFormatC(buf, size, "%" PRId64, value);
}

int qxTextWriteUnsignedLong(char* buf, size_t size, uint64_t value)
{
    // Values above INT64_MAX print as negative, and qxTextReadUnsignedLong wraps them back to the
    // same number.
    return qxFormatC(buf, size, "%" PRId64, static_cast<int64_t>(value));
}

int qxTextWriteFloat(char* buf, size_t size, float value)
{
    // %f prints large values in full, up to 39 digits before the point for a float, so the
    // returned length may exceed size.
    return qxFormatC(buf, size, "%f", static_cast<double>(value));
}

int qxTextWriteDouble(char* buf, size_t size, double value)
{
    // Six significant digits: 1234567 prints as 1.23457e+06.
    return qxFormatC(buf, size, "%g", value);
}

int qxFormatC(char* buf, size_t size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int n = vformatC(buf, size, format, args);
    va_end(args);
    return n;
}

double qxStrtodC(const char* text, char** end)
{
    // Without a C locale this falls back to the process locale, unlike the field readers, which
    // read nothing.
    if (!cLocale())
        return std::strtod(text, end);
    return strtod_l(text, end, cLocale());
}
