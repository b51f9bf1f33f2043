#pragma once

// What the network loader needs of the disk cache: entries of a database,
// opened, read, written and removed by cache id. The disk cache front
// implements it; tests use a store in memory.
#include "Cache/kuCacheId.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace ku::ZARN {

struct kuNLEntry; // an open entry, owned by the store

constexpr int32_t kuDISK_NOT_FOUND = static_cast<int32_t>(0xC0000007u);
constexpr int32_t kuDISK_NO_DATA = static_cast<int32_t>(0xC0000009u);

class kuNLDiskStore {
public:
    virtual ~kuNLDiskStore() = default;
    // Buffers for reads and writes are aligned to this (0: any).
    virtual size_t alignment() const = 0;
    virtual int32_t openDatabase(const std::u16string& host, uint16_t port, uint16_t& database) = 0;
    virtual int32_t openEntry(uint16_t database, const kuCacheId& id, kuNLEntry*& entry) = 0;
    virtual size_t entrySize(kuNLEntry* entry) = 0;
    virtual int32_t readEntry(kuNLEntry* entry, uint8_t* buffer, size_t size) = 0;
    virtual int32_t createEntry(uint16_t database, const kuCacheId& id, size_t size, kuNLEntry*& entry) = 0;
    virtual int32_t writeEntry(kuNLEntry* entry, const uint8_t* data, size_t size) = 0;
    virtual void closeEntry(kuNLEntry* entry) = 0;
    virtual int32_t removeEntry(uint16_t database, const kuCacheId& id) = 0;
    virtual int32_t flush() = 0;
};

// The disk cache of the cache folder. Until the disk cache front is part of
// this library this reports "not available yet" and answers null: the loader
// then fetches everything from the network.
kuNLDiskStore* openDiskCacheStore(const std::u16string& folder, uint64_t bytes);

} // namespace ku::ZARN
