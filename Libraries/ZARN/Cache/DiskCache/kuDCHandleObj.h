#pragma once

// An open entry of the disk cache, as the file object hands it to callers:
// where its data lies (sectors of "cache.dat" with the generation of their
// group, or a large entry's own file) and whether its record is written yet.
#include "Cache/kuCacheId.h"
#include "DiskCache/kuDCFile.h"

#include <cstdint>
#include <memory>

namespace ku::ZARN {

class kuDCHandleObj {
public:
    bool is(uint16_t database, const kuCacheId& entry) const { return db == database && id == entry; }

    kuCacheId id;
    uint16_t db = 0;
    uint32_t generation = 0;
    uint32_t first = 0;
    uint32_t count = 0;
    bool large = false;
    bool pending = false; // created, its record not yet in the index
    uint32_t fileNumber = 0;
    std::unique_ptr<kuDCFile> file;
};

} // namespace ku::ZARN
