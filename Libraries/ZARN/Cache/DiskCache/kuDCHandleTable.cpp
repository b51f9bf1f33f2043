/*
 * Open entries live in an ordered map under a serial number that add raises before use, so the
 * first handle is 1. pending and largeOpen search by fields of the entries, so they walk the map.
 */
#include "DiskCache/kuDCHandleTable.h"

#include <utility>

namespace ku::ZARN {

kuDCHandleTable::Handle kuDCHandleTable::add(kuDCHandleObj&& h)
{
    const Handle out = ++_serial;
    _handles.emplace(out, std::move(h));
    return out;
}

kuDCHandleObj* kuDCHandleTable::find(Handle h)
{
    auto it = _handles.find(h);
    // Map nodes do not move, so the pointer outlives adding or taking other handles, but not
    // taking this one or clear.
    return it == _handles.end() ? nullptr : &it->second;
}

bool kuDCHandleTable::take(Handle h, kuDCHandleObj& out)
{
    auto it = _handles.find(h);
    if (it == _handles.end())
        return false;
    out = std::move(it->second);
    _handles.erase(it);
    return true;
}

void kuDCHandleTable::clear()
{
    for (auto& [h, obj] : _handles)
        obj.file.reset();
    _handles.clear();
}

bool kuDCHandleTable::pending(uint16_t db, const kuCacheId& id) const
{
    for (const auto& [k, h] : _handles)
        if (h.pending && h.is(db, id))
            return true;
    return false;
}

bool kuDCHandleTable::largeOpen(uint32_t fileNumber) const
{
    for (const auto& [k, h] : _handles)
        if (h.large && h.fileNumber == fileNumber)
            return true;
    return false;
}

} // namespace ku::ZARN
