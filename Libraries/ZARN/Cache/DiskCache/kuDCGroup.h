#pragma once

// One 256-KB allocation group of "cache.dat" in memory: its record as the
// group table holds it, the handles open on its entries, and its place on
// one of the group table's lists.
#include "DiskCache/kuDCFormat.h"

#include <cstdint>

namespace ku::ZARN {

class kuDCGroup {
public:
    // Emptied for reuse: a new generation (never 0), so that every record
    // that points into the group is stale; no sector in use, no handle.
    void empty();

    uint32_t prev = 0xFFFFFFFFu, next = 0xFFFFFFFFu;
    int list = -1;
    uint32_t openHandles = 0;
    dc::GroupRecord rec;
};

} // namespace ku::ZARN
