#include "DiskCache/kuDCPage.h"

#include "DiskCache/kuDCFormat.h"

#include <algorithm>
#include <cstring>

namespace ku::ZARN {

void kuDCPage::markChunks(uint32_t offset, uint32_t length)
{
    if (length == 0 || offset >= dc::kPage)
        return;
    const uint32_t end = std::min(offset + length, dc::kPage) - 1;
    for (uint32_t c = offset / 16; c <= end / 16; ++c) {
        if (!chunkSet(c)) {
            chunks[c / 64] |= 1ull << (c % 64);
            changed += 16;
        }
    }
    dirty = true;
}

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

bool kuDCPage::contains(const kuDCXact* x) const { return std::find(xacts.begin(), xacts.end(), x) != xacts.end(); }

} // namespace ku::ZARN
