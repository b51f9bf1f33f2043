#pragma once

// A page frame of the disk cache's page cache: one 4096-byte page of
// "cache.dat", the map of its 16-byte chunks changed since they last went
// into a journal record, and the transactions not yet home that contain it.
#include "DiskCache/kuDCFormat.h"

#include <cstdint>
#include <vector>

namespace ku::ZARN {

class kuDCXact;

class kuDCPage {
public:
    static bool chunkBit(const uint64_t* map, uint32_t c) { return (map[c / 64] >> (c % 64)) & 1u; }
    bool chunkSet(uint32_t c) const { return chunkBit(chunks, c); }
    // Marks the chunks over [offset, offset + length) changed and the page
    // dirty; nothing for an empty range or one past the page.
    void markChunks(uint32_t offset, uint32_t length)
    {
        if (length == 0 || offset >= dc::kPage)
            return;
        const uint32_t end = (offset + length < dc::kPage ? offset + length : dc::kPage) - 1;
        for (uint32_t c = offset / 16; c <= end / 16; ++c) {
            if (!chunkSet(c)) {
                chunks[c / 64] |= 1ull << (c % 64);
                changed += 16;
            }
        }
        dirty = true;
    }
    // Forgets which chunks changed (the changes stay in the buffer).
    void clearChunks();
    // Takes a new page number: nothing loaded, nothing changed.
    void reset(uint32_t pageNumber);
    bool isLocked() const { return lockCount > 0; }
    bool contains(const kuDCXact* x) const
    {
        for (const kuDCXact* y : xacts)
            if (y == x)
                return true;
        return false;
    }

    // The page table's links: the frame list it is on (-1 for none).
    kuDCPage* prev = nullptr;
    kuDCPage* next = nullptr;
    int list = -1;
    uint32_t lockCount = 0;
    uint32_t page = 0xFFFFFFFFu;
    bool loaded = false;
    bool dirty = false;
    uint8_t* buf = nullptr;
    uint64_t chunks[4] = {0, 0, 0, 0};
    uint32_t changed = 0;
    std::vector<kuDCXact*> xacts;
};

} // namespace ku::ZARN
