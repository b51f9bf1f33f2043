#pragma once

// Keys and contents the disk cache tests share.
#include "Cache/kuCacheId.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace ku::ZARN::test {

inline kuCacheId makeId(uint32_t n, uint32_t salt = 0)
{
    kuCacheId id;
    id.w[0] = 0x01820000u | (salt & 0xFFFFu);
    id.w[1] = 18;
    id.w[2] = n * 2654435761u;
    id.w[3] = n;
    return id;
}

// Bytes that differ for every (key, version) and every position.
inline std::vector<uint8_t> content(uint32_t key, uint32_t version, size_t size)
{
    std::vector<uint8_t> v(size);
    uint64_t x = (uint64_t(key) << 32 | version) * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull;
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(&v[i], &x, 8);
    }
    for (; i < size; ++i)
        v[i] = static_cast<uint8_t>(x >> (8 * (i & 7)));
    return v;
}

} // namespace ku::ZARN::test
