// A disk store in memory for the loader's tests: it outlives loaders, so a
// restart finds what the last loader wrote, and it can be told to fail.
#pragma once

#include "Cache/Net/kuNLDiskStore.h"

#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <vector>

namespace ku::ZARN {

// An open handle carries its own copy of the bytes, so a later write or removal under the same key
// does not change what it reads.
struct kuNLEntry {
    std::array<uint32_t, 5> key;
    std::vector<uint8_t> data;
};

class MemoryDiskStore final : public kuNLDiskStore {
public:
    size_t alignment() const override { return 512; }
    int32_t openDatabase(const std::u16string&, uint16_t, uint16_t& db) override
    {
        // Every server gets the same database number, which has() and spoil() below also use to
        // build their keys.
        db = 7;
        return 0;
    }
    int32_t openEntry(uint16_t db, const kuCacheId& id, kuNLEntry*& e) override
    {
        std::lock_guard<std::mutex> g(lock);
        auto it = entries.find(key(db, id));
        if (it == entries.end())
            return kuDISK_NOT_FOUND;
        e = new kuNLEntry{it->first, it->second};
        ++open;
        return 0;
    }
    size_t entrySize(kuNLEntry* e) override { return e->data.size(); }
    int32_t readEntry(kuNLEntry* e, uint8_t* buf, size_t size) override
    {
        // The buffer must have exactly the entry's size; a larger one is refused as well.
        if (size != e->data.size())
            return kuDISK_NO_DATA;
        std::copy(e->data.begin(), e->data.end(), buf);
        return 0;
    }
    int32_t createEntry(uint16_t db, const kuCacheId& id, size_t, kuNLEntry*& e) override
    {
        std::lock_guard<std::mutex> g(lock);
        // Nothing goes into the map yet: until writeEntry succeeds, openEntry still reports the id
        // as not found.
        e = new kuNLEntry{key(db, id), {}};
        ++open;
        return 0;
    }
    int32_t writeEntry(kuNLEntry* e, const uint8_t* data, size_t size) override
    {
        // A failed write leaves the map, the handle and the write count as they were.
        if (failWrites)
            return static_cast<int32_t>(0xC0000001u);
        std::lock_guard<std::mutex> g(lock);
        e->data.assign(data, data + size);
        entries[e->key] = e->data;
        ++writes;
        return 0;
    }
    void closeEntry(kuNLEntry* e) override
    {
        std::lock_guard<std::mutex> g(lock);
        --open;
        delete e;
    }
    int32_t removeEntry(uint16_t db, const kuCacheId& id) override
    {
        std::lock_guard<std::mutex> g(lock);
        // Removing an id that is not there also counts as success.
        entries.erase(key(db, id));
        return 0;
    }
    int32_t flush() override { return 0; }

    bool has(const kuCacheId& id)
    {
        std::lock_guard<std::mutex> g(lock);
        return entries.count(key(7, id)) != 0;
    }
    size_t count()
    {
        std::lock_guard<std::mutex> g(lock);
        return entries.size();
    }
    // Inverts the stored bytes from the ninth on. The first 8 stay intact, so an entry of 8 bytes
    // or fewer is unchanged.
    void spoil(const kuCacheId& id)
    {
        std::lock_guard<std::mutex> g(lock);
        auto it = entries.find(key(7, id));
        if (it != entries.end())
            for (size_t i = 8; i < it->second.size(); ++i)
                it->second[i] ^= 0xFF;
    }

    std::mutex lock;
    std::map<std::array<uint32_t, 5>, std::vector<uint8_t>> entries;
    // open rises with each handle given out and falls in closeEntry, so a value other than 0 at
    // the end shows a handle left open.
    std::atomic<int> open{0}, writes{0};
    std::atomic<bool> failWrites{false};

private:
    static std::array<uint32_t, 5> key(uint16_t db, const kuCacheId& id)
    {
        // The database number leads the key, so the same id in two databases names two entries.
        return {db, id.w[0], id.w[1], id.w[2], id.w[3]};
    }
};

} // namespace ku::ZARN
