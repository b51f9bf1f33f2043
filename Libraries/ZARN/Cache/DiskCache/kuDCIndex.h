#pragma once

// The index of "cache.dat": the hash directory and its bucket pages of
// entry records, sorted by cache id and database. Lookups, inserting and
// removing records, purging stale ones and splitting a full page.
#include "DiskCache/kuDCFormat.h"

#include <cstdint>

namespace ku::ZARN {

class kuDiskCacheFile;
class kuDCGroupTable;
class kuDCJournal;
class kuDCPage;
class kuDCPageTable;
class kuDCXact;

class kuDCIndex {
public:
    // A lookup's result; bucket is the locked bucket page (the caller
    // unlocks it) unless the status is a failure before it was found.
    struct Lookup {
        int32_t status = 0;
        kuDCPage* bucket = nullptr;
        uint32_t pos = 0;
        dc::EntryRecord rec;
    };

    kuDCIndex(kuDiskCacheFile& owner, kuDCPageTable& pages, kuDCJournal& journal, kuDCGroupTable& groups);
    kuDCIndex(const kuDCIndex&) = delete;
    kuDCIndex& operator=(const kuDCIndex&) = delete;

    Lookup lookup(uint16_t db, const kuCacheId& id);
    // Valid: its database is open and its group still has its generation.
    bool recordValid(const dc::EntryRecord& r) const;
    // Drops the page's stale records and frees their sectors.
    int32_t purge(kuDCPage* bucket);
    // Splits a full page; bucket becomes the page that covers hash.
    int32_t split(kuDCPage*& bucket, uint16_t hash);
    // Finds room for the id's record (purging, splitting, or emptying the
    // oldest groups of a page of one hash, but not keepGroup); out holds the
    // locked bucket page and the insertion position.
    int32_t prepareInsert(uint16_t db, const kuCacheId& id, uint32_t keepGroup, Lookup& out);
    // crc: of the entry bytes of a record in "cache.dat" (written before).
    void placeRecord(kuDCXact* x, Lookup& L, const dc::EntryRecord& rec, uint32_t crc);
    int32_t insertRecord(const dc::EntryRecord& rec, uint32_t crc);
    int32_t removeRecordAt(kuDCPage* bucket, uint32_t pos, bool freeData);

private:
    // The owner's layout.
    const dc::Layout& layout() const;

    kuDiskCacheFile& _owner;
    kuDCPageTable& _pages;
    kuDCJournal& _journal;
    kuDCGroupTable& _groups;
};

} // namespace ku::ZARN
