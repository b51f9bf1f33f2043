/*
 * Resets a group's record in memory; callers clear its bitmap and write the record.
 */
#include "DiskCache/kuDCGroup.h"

namespace ku::ZARN {

void kuDCGroup::empty()
{
    rec.generation = rec.generation + 1 == 0 ? 1 : rec.generation + 1;
    rec.flags = 0;
    rec.freeSectors = rec.largestRun = dc::kSectorsPerGroup;
    openHandles = 0;
}

} // namespace ku::ZARN
