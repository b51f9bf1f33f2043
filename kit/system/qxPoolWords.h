#pragma once

// The words of the pools' block headers, read and written where they lie
// (often unaligned). The hot paths are built from these: always inlined (the
// kit is built as position-independent code, where the compiler is shy of
// inlining).
#include <cstdint>
#include <cstring>

#define QX_HOT inline __attribute__((always_inline))

namespace qxPoolWords {

QX_HOT uint32_t load32(const void* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
QX_HOT void store32(void* p, uint32_t v) { std::memcpy(p, &v, 4); }
QX_HOT uint16_t load16(const void* p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
QX_HOT void store16(void* p, uint16_t v) { std::memcpy(p, &v, 2); }

} // namespace qxPoolWords
