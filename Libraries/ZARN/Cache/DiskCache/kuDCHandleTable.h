#pragma once

// The open entries of the disk cache by handle number; numbers are never
// reused within the file object's life, so a handle from before a reset is
// simply no longer found.
#include "DiskCache/kuDCHandleObj.h"

#include <cstdint>
#include <map>

namespace ku::ZARN {

class kuDCHandleTable {
public:
    using Handle = uint64_t;

    Handle add(kuDCHandleObj&& h);
    kuDCHandleObj* find(Handle h);
    // Unregisters the handle into out; false when it is not registered.
    bool take(Handle h, kuDCHandleObj& out);
    // Forgets every handle (their large entries' files are closed).
    void clear();
    // A created entry of that id whose record is not written yet.
    bool pending(uint16_t db, const kuCacheId& id) const;
    // A handle on the large entry's file.
    bool largeOpen(uint32_t fileNumber) const;

private:
    std::map<Handle, kuDCHandleObj> _handles;
    Handle _serial = 0;
};

} // namespace ku::ZARN
