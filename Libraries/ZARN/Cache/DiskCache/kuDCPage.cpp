/*
 * Clears a frame's change tracking for reuse; buffer bytes, lock count and transaction links stay
 * untouched.
 */
#include "DiskCache/kuDCPage.h"

#include <cstring>

namespace ku::ZARN {

void kuDCPage::clearChunks()
{
    std::memset(chunks, 0, sizeof chunks);
    changed = 0;
}

void kuDCPage::reset(uint32_t pageNumber)
{
    loaded = dirty = false;
    clearChunks();
    page = pageNumber;
}

} // namespace ku::ZARN
