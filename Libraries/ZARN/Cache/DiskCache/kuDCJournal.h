#pragma once

// The transactions over the disk cache's metadata and the circular journal
// that makes them survive a crash: commits go into the journal buffer, the
// buffer to the journal area, changed pages home at a checkpoint or when the
// journal needs room, and an opening replays what a crash left. It also keeps
// the order of writes: the journal and the entry data its records point at
// before the home pages it covers, home pages before journal sectors that may
// overwrite what covered them. Entry data and the journal share one sync: a
// transaction's data records name the bytes it points at, and an opening
// checks those whose sync it cannot be sure of.
#include "DiskCache/kuDCFormat.h"
#include "DiskCache/kuDCJournalBuffer.h"

#include <cstdint>
#include <list>
#include <unordered_set>
#include <vector>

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

    // The data records of the replayed transactions whose entry bytes may
    // not have reached the disk (taken once, after the replay).
    std::vector<dc::DataRecord> takeUncheckedData();
    // Whether sectors past the write position could be read as part of the
    // journal (left by a crash that cut a run of writes short); the journal
    // must then start empty.
    bool straySectors();

    uint32_t writePosition() const { return _writePos; }
    uint32_t nextSerial() const { return _nextSerial; }
    const kuDCJournalBuffer& buffer() const { return _buffer; }

private:
    // Every committed transaction's pages home, the emptied ones dropped.
    bool writeBackCommitted(bool force);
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
    // Transactions of a lower serial had their entry bytes synced.
    uint32_t _durableBefore = 1;
    // Where recovery may start when no transaction waits to go home: the
    // journal sector of the last transaction (or checkpoint) that was
    // synced, and of the last one written. A tail on the disk always names
    // a sector that reached it, so a replay never starts in a torn write
    // on what an earlier lap left there.
    static constexpr uint32_t kNoSector = 0xFFFFFFFFu;
    uint32_t _anchor = kNoSector;
    uint32_t _lastWritten = kNoSector;
    struct ReplayedData {
        uint32_t serial;
        dc::DataRecord rec;
    };
    std::vector<ReplayedData> _replayedData;
};

} // namespace ku::ZARN
