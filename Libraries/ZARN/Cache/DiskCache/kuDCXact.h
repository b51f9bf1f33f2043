#pragma once

// A transaction over the disk cache's metadata pages: built while active,
// laid out into the journal buffer at its commit, written to the journal at
// the buffer's flush, and freed once all its pages are home.
#include "DiskCache/kuDCPage.h"

#include <cstdint>
#include <vector>

namespace ku::ZARN {

class kuDCXact {
public:
    enum State { kActive = 0, kPending = 1, kCommitted = 2 };

    // Serials skip 0: after 0xFFFFFFFF comes 1.
    static uint32_t serialAfter(uint32_t s) { return s == 0xFFFFFFFFu ? 1 : s + 1; }
    // Links the page and the transaction both ways, once; false when they
    // were linked already.
    bool join(kuDCPage* page)
    {
        if (page->contains(this))
            return false;
        page->xacts.push_back(this);
        pages.push_back(page);
        return true;
    }
    // Undoes join.
    void leave(kuDCPage* page);

    uint32_t serial = 0;
    uint32_t expected = 0;
    // Absolute journal sector of its first sector.
    uint32_t start = 0;
    int state = kActive;
    // It freed sectors or emptied a group.
    bool freesSpace = false;
    // Its journal sectors were synced.
    bool durable = false;
    std::vector<kuDCPage*> pages;
    // Where the entry bytes of the records it places lie, and their CRCs.
    std::vector<dc::DataRecord> data;
};

} // namespace ku::ZARN
