#pragma once

// What the network loader needs of the disk cache: entries of a database,
// opened, read, written and removed by cache id. The disk cache front
// implements it; tests use a store in memory.
#include "Cache/kuCacheId.h"

#include <cstddef>
#include <cstdint>
#include <memory>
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

class kuDiskCache;

// The store over the journalled disk cache of a folder. Each entry carries a
// small head (length and a CRC over the cache id and the bytes), so a packet
// comes back with exactly the length it was stored with, and an entry whose
// bytes were damaged on disk is refused (its size reads as 0, its read
// fails) instead of being decoded. While it lives, its disk cache is the one
// the cache context clears.
class kuDiskCacheStore final : public kuNLDiskStore {
public:
    static constexpr size_t kHeadBytes = 16;

    // folder: the cache folder; empty takes the disk cache's default.
    kuDiskCacheStore(const std::u16string& folder, uint64_t bytes);
    ~kuDiskCacheStore() override;
    kuDiskCacheStore(const kuDiskCacheStore&) = delete;
    kuDiskCacheStore& operator=(const kuDiskCacheStore&) = delete;

    bool isOpen() const;
    kuDiskCache& diskCache() { return *_cache; }

    size_t alignment() const override;
    int32_t openDatabase(const std::u16string& host, uint16_t port, uint16_t& database) override;
    int32_t openEntry(uint16_t database, const kuCacheId& id, kuNLEntry*& entry) override;
    size_t entrySize(kuNLEntry* entry) override;
    int32_t readEntry(kuNLEntry* entry, uint8_t* buffer, size_t size) override;
    int32_t createEntry(uint16_t database, const kuCacheId& id, size_t size, kuNLEntry*& entry) override;
    int32_t writeEntry(kuNLEntry* entry, const uint8_t* data, size_t size) override;
    void closeEntry(kuNLEntry* entry) override;
    int32_t removeEntry(uint16_t database, const kuCacheId& id) override;
    int32_t flush() override;

private:
    std::unique_ptr<kuDiskCache> _cache;
};

// The disk cache of the cache folder for the loader, sized in bytes; null
// when the cache file can be neither opened nor created (the cache context
// has sent its NoDiskCache event): the loader then works from the network.
kuNLDiskStore* openDiskCacheStore(const std::u16string& folder, uint64_t bytes);

} // namespace ku::ZARN
