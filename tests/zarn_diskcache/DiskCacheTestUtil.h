#pragma once

// Keys and contents the disk cache tests share.
#include "Cache/kuCacheId.h"

#include <cstdint>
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
    uint32_t x = key * 0x9E3779B9u ^ (version + 1) * 0x85EBCA6Bu;
    for (size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v[i] = static_cast<uint8_t>(x);
    }
    return v;
}

} // namespace ku::ZARN::test
