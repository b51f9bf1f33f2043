#pragma once

// The transactions over the disk cache's metadata and the circular journal
// that makes them survive a crash: commits go into the journal buffer, the
// buffer to the journal area, changed pages home at a checkpoint or when the
// journal needs room, and an opening replays what a crash left. It also keeps
// the order of writes: entry data before the records that point at it, the
// journal before the home pages it covers.
#include "DiskCache/kuDCJournalBuffer.h"

#include <cstdint>
#include <list>
#include <unordered_set>

namespace ku::ZARN {

class kuDiskCacheFile;
namespace dc {
struct Layout;
}
class kuDCFile;
class kuDCPage;
class kuDCPageTable;
class kuDCXact;

class kuDCJournal {
public:
    kuDCJournal(kuDiskCacheFile& owner, kuDCPageTable& pages);
    ~kuDCJournal();
    kuDCJournal(const kuDCJournal&) = delete;
    kuDCJournal& operator=(const kuDCJournal&) = delete;

    // The buffer; false when memory is short.
    bool create();
    // A new file: the journal is empty and starts at its first sector.
    void startFresh();
    // Zeroes the journal area (first sector first) and starts it again.
    bool resetJournal();

    kuDCXact* beginTransaction(uint32_t sectors);
    int32_t commit(kuDCXact* x);
    // The frames keep their contents; only the membership goes.
    void abort(kuDCXact* x);
    int32_t flushJournal();
    int32_t makeRoom(uint32_t sectors, bool force);
    int32_t checkpoint(bool force);
    // Makes every committed transaction and written entry durable.
    int32_t commitDurable();
    int32_t replay();

    bool inActive(const kuDCPage* f) const;
    kuDCXact* active() const { return _active; }
    // A committed transaction whose pages are all home.
    void release(kuDCXact* x);
    // The sync that must come before a journal write (true) or a home
    // page write (false); false when it failed.
    bool barrier(bool beforeJournal);
    // Entry data and home pages written since the last sync.
    void dataWritten() { _dataUnsynced = true; }
    void homeWritten() { _homeUnsynced = true; }
    // Groups where a transaction that is not durable yet freed sectors or
    // that it emptied: they take no new data until the journal holding that is.
    void noteFreed(uint32_t g) { _freedGroups.insert(g); }
    bool freedPending(uint32_t g) const { return _freedGroups.count(g) != 0; }

    uint32_t writePosition() const { return _writePos; }
    uint32_t nextSerial() const { return _nextSerial; }
    const kuDCJournalBuffer& buffer() const { return _buffer; }

private:
    uint32_t tail() const;
    uint32_t usedSectors() const;
    bool readJournalSectors(uint32_t offsetInArea, uint8_t* data, uint32_t sectors);
    void synced();
    void freeXact(kuDCXact* x);

    // The owner's open file and its layout.
    kuDCFile& file() const;
    const dc::Layout& layout() const;

    kuDiskCacheFile& _owner;
    kuDCPageTable& _pages;
    kuDCXact* _active = nullptr;
    kuDCJournalBuffer _buffer;
    std::list<kuDCXact*> _committed; // written to the journal, oldest first
    uint32_t _writePos = 0;
    uint32_t _nextSerial = 1;
    // Ordering state: what was written since the last sync.
    bool _dataUnsynced = false;
    bool _homeUnsynced = false;
    bool _journalUnsynced = false;
    std::unordered_set<uint32_t> _freedGroups;
};

} // namespace ku::ZARN
