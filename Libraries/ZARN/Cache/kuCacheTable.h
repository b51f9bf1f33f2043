#pragma once

// The memory cache's node table, keyed by cache id.
#include "Cache/kuCache.h"

#include "bedrock/HashTable.h"

#include <cstdint>

namespace ku::ZARN {

// The slot of an id comes from all 16 bytes. The node types' 32-bit hash
// keeps the path digits in its high bits and gives many tiles one value.
inline uint32_t kuCacheTableHash(const kuCacheId& id)
{
    const uint64_t a = (uint64_t(id.w[0]) << 32 | id.w[1]) ^ 0x9E3779B97F4A7C15ull;
    const uint64_t b = (uint64_t(id.w[2]) << 32 | id.w[3]) ^ 0xD6E8FEB86659FD93ull;
    const unsigned __int128 m = static_cast<unsigned __int128>(a) * b;
    const uint64_t h = static_cast<uint64_t>(m) ^ static_cast<uint64_t>(m >> 64);
    return static_cast<uint32_t>(h) ^ static_cast<uint32_t>(h >> 32);
}

struct kuCacheTableTraits {
    static const kuCacheId& key(const kuCacheNode& n) { return n.id; }
    static uint32_t hash(const kuCacheId& id) { return kuCacheTableHash(id); }
    static bool equal(const kuCacheId& a, const kuCacheId& b) { return a == b; }
};

class kuCacheTable : public ku::HashTable<kuCacheNode, kuCacheTableTraits> {
public:
    using HashTable::HashTable;
};

} // namespace ku::ZARN
