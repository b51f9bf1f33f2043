#pragma once

// The space of "cache.dat" in groups: the group array built from the group
// table, its five lists (busy, index, idle, free, reserve), sector
// allocation and freeing in the groups' bitmaps, emptying groups for reuse,
// and the moves a new size limit makes.
#include "DiskCache/kuDCGroup.h"

#include <cstdint>
#include <vector>

namespace ku::ZARN {

class kuDiskCacheFile;
namespace dc {
struct Layout;
}
class kuDCFile;
class kuDCJournal;
class kuDCPage;
class kuDCPageTable;
class kuDCXact;

class kuDCGroupTable {
public:
    enum { kBusy, kIndexList, kIdle, kFree, kReserve, kListCount };
    struct GroupList {
        uint32_t head = 0xFFFFFFFFu, tail = 0xFFFFFFFFu, count = 0;
    };

    kuDCGroupTable(kuDiskCacheFile& owner, kuDCPageTable& pages, kuDCJournal& journal);
    kuDCGroupTable(const kuDCGroupTable&) = delete;
    kuDCGroupTable& operator=(const kuDCGroupTable&) = delete;

    uint32_t size() const { return static_cast<uint32_t>(_groups.size()); }
    kuDCGroup& operator[](uint32_t g) { return _groups[g]; }
    const kuDCGroup& operator[](uint32_t g) const { return _groups[g]; }
    const GroupList& list(int l) const { return _lists[l]; }
    // Counts of the lists: busy, index, idle, free, reserve.
    void listCounts(uint32_t out[5]) const;

    // Builds the array and the lists from the group table of the file.
    bool loadGroups();
    int32_t allocateSectors(kuDCXact* x, uint32_t n, uint16_t kind, uint32_t& first, uint32_t& generation);
    // A locked, zeroed bucket page in an index group.
    kuDCPage* allocateIndexPage(kuDCXact* x);
    int32_t freeSectors(kuDCXact* x, uint32_t first, uint32_t count);
    // In a transaction of its own when none is given.
    int32_t emptyGroup(kuDCXact* x, uint32_t g);
    // An entry of the group was used: its time, its open handles and list.
    bool touchGroup(uint32_t g, int openDelta, kuDCXact* x);
    // The locked page of the group's bitmap; the caller unlocks.
    kuDCPage* lockBitmap(uint32_t g, uint8_t*& bits);
    // A larger limit: the groups up to it come out of the reserve.
    void grow(uint32_t fromGroup, uint32_t toGroup);
    // A smaller limit: the groups beyond it are emptied, their sectors and
    // bucket pages given up, written straight to the file.
    bool shrink(uint32_t target);

private:
    void gRemove(uint32_t g);
    void gPushHead(int list, uint32_t g);
    void gPushTail(int list, uint32_t g);
    bool writeGroupRecord(kuDCXact* x, uint32_t g);

    // The owner's open file and its layout.
    kuDCFile& file() const;
    const dc::Layout& layout() const;

    kuDiskCacheFile& _owner;
    kuDCPageTable& _pages;
    kuDCJournal& _journal;
    std::vector<kuDCGroup> _groups;
    GroupList _lists[kListCount];
};

} // namespace ku::ZARN
