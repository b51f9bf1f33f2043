/*
 * Implements the typed settings: conversion from text and from double, conversion back to text,
 * and change notice. setValue and fromString both end in store, which drops a value equal to the
 * one held, so the callback runs only on a real change. Number parsing goes through the charconv
 * functions, which ignore the locale.
 */
#include "core/kuTypedSetting.h"

#include <charconv>
#include <cfloat>
#include <climits>
#include <cmath>

namespace ku {
namespace {

// The leading ASCII part after white space and one '+', as the wide streams
// would see the number.
struct NumberText {
    char buf[128];
    // Both pointers refer to this object's own buffer, so a copy would still point into the
    // original.
    const char* begin = buf;
    const char* end = buf;
    explicit NumberText(const char16_t* text)
    {
        size_t i = 0;
        if (text) {
            const char16_t* p = text;
            while (*p == u' ' || (*p >= u'\t' && *p <= u'\r'))
                ++p;
            // Stops at the terminator, at the first character outside ASCII or after 127
            // characters, which leaves room for the closing null.
            while (p[i] && p[i] < 0x80 && i + 1 < sizeof buf) {
                buf[i] = static_cast<char>(p[i]);
                ++i;
            }
        }
        buf[i] = 0;
        end = buf + i;
        // from_chars takes no leading plus, so one is skipped. "+-5" keeps its plus and therefore
        // fails instead of reading as -5.
        if (*begin == '+' && begin[1] != '-')
            ++begin;
    }
};

template <class T>
bool readNumber(const char16_t* text, T& out)
{
    NumberText s(text);
    if constexpr (std::is_floating_point_v<T>) {
        // No words: "inf" and "nan" are not numbers to a stream.
        const char* d = s.begin + (*s.begin == '-');
        if (!((*d >= '0' && *d <= '9') || *d == '.'))
            return false;
        auto r = std::from_chars(s.begin, s.end, out, std::chars_format::general);
        return r.ec == std::errc() && r.ptr != s.begin;
    } else {
        auto r = std::from_chars(s.begin, s.end, out, 10);
        // Text after the number is ignored, so "12px" reads as 12. A number too large for the type
        // fails.
        return r.ec == std::errc() && r.ptr != s.begin;
    }
}

std::u16string widen(const char* b, const char* e)
{
    std::u16string s;
    for (; b != e; ++b)
        s.push_back(static_cast<char16_t>(*b));
    return s;
}

} // namespace

template <class T>
void TypedSetting<T>::store(T v)
{
    // The comparison and the write are separate steps, which relies on a single writing thread.
    const T old = value.load(std::memory_order_relaxed);
    if constexpr (std::is_floating_point_v<T>) {
        // NaN never equals itself, so without the second test storing NaN again would run the
        // callback each time.
        if (old == v || (std::isnan(old) && std::isnan(v)))
            return;
    } else {
        if (old == v)
            return;
    }
    // Stored before the notice, so that a callback reading the setting sees the new value.
    value.store(v, std::memory_order_relaxed);
    notifyChanged();
}

template <class T>
void TypedSetting<T>::setValue(double v)
{
    if constexpr (std::is_same_v<T, bool>) {
        store(v != 0.0);
    } else if constexpr (std::is_same_v<T, int>) {
        if (std::isnan(v))
            return;
        // Clamped before the cast, since converting an out-of-range double to int is undefined:
        // 3e9 becomes INT_MAX.
        if (v >= 2147483647.0)
            store(INT_MAX);
        else if (v <= -2147483648.0)
            store(INT_MIN);
        else
            store(static_cast<int>(v)); // toward zero
    } else if constexpr (std::is_same_v<T, float>) {
        // Compared as floats: a double that a float cannot hold exactly is
        // still the same setting value when it rounds to the float held.
        if (std::isfinite(v) && std::fabs(v) > FLT_MAX)
            store(v > 0 ? HUGE_VALF : -HUGE_VALF);
        else
            store(static_cast<float>(v));
    } else {
        store(v);
    }
}

template <class T>
void TypedSetting<T>::fromString(const char16_t* text)
{
    if constexpr (std::is_same_v<T, bool>) {
        long n = 0;
        if (readNumber(text, n) && (n == 0 || n == 1))
            store(n == 1);
    } else {
        T v{};
        // Text out of range is refused, not clamped: "3000000000" leaves an int setting alone,
        // while setValue(3e9) stores INT_MAX.
        if (readNumber(text, v))
            store(v);
    }
}

template <class T>
std::u16string TypedSetting<T>::toString() const
{
    char buf[64];
    std::to_chars_result r;
    const T v = get();
    if constexpr (std::is_same_v<T, bool>)
        r = std::to_chars(buf, buf + sizeof buf, v ? 1 : 0);
    else if constexpr (std::is_same_v<T, int>)
        r = std::to_chars(buf, buf + sizeof buf, v);
    else
        r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(v), std::chars_format::general, 6);
    // to_chars writes no terminator, so its end pointer marks the length. Six digits turn
    // 1234567.0 into "1.23457e+06", well within the buffer.
    return widen(buf, r.ptr);
}

template <class T>
int TypedSetting<T>::getType() const
{
    if constexpr (std::is_same_v<T, bool>)
        return 0;
    else if constexpr (std::is_same_v<T, int>)
        return 1;
    else if constexpr (std::is_same_v<T, float>)
        return 2;
    else
        return 3;
}

// The header declares these four as extern, so the member bodies are instantiated here for every
// user.
template class TypedSetting<bool>;
template class TypedSetting<int>;
template class TypedSetting<float>;
template class TypedSetting<double>;

} // namespace ku
