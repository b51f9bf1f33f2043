/*
 * Stores cache entries in a paged, journaled file, with small entries as runs of sectors inside
 * its groups and each large entry in a numbered file beside it. A store finds or makes room,
 * allocates, writes the bytes, then places an index record and commits; reads go from the index
 * record to the sectors or the large file. All of this shares the in-memory header copy, the
 * running total of large file bytes, and the page, journal, group and index parts that exist only
 * while the file is open. No method takes a mutex for its work, so callers must serialise the
 * calls.
 */
#include "DiskCache/kuDiskCacheFile.h"

#include "DiskCache/kuDCGroupTable.h"
#include "DiskCache/kuDCHandleTable.h"
#include "DiskCache/kuDCIndex.h"
#include "DiskCache/kuDCJournal.h"
#include "DiskCache/kuDCPage.h"
#include "DiskCache/kuDCPageTable.h"
#include "DiskCache/kuDCXact.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace ku::ZARN {

using namespace dc;
using namespace dcst;

namespace {

// Ends the group lists and stands for "no group", "no page" or "no slot" in the searches below, so
// it must never be a real index.
constexpr uint32_t kNone = 0xFFFFFFFFu;

uint32_t systemSeconds()
{
    // The wall clock once, then the monotonic clock: time stamps never run
    // backwards when the wall clock is set.
    static std::once_flag once;
    // The base and the start are taken together once per process, so every later stamp is the base
    // plus the steady time since then. With a base of 1000 and 25 seconds elapsed the answer is
    // 1025, whatever the wall clock says by then.
    static int64_t base = 0;
    static std::chrono::steady_clock::time_point start;
    std::call_once(once, [] {
        base = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
        start = std::chrono::steady_clock::now();
    });
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    return static_cast<uint32_t>(base + elapsed);
}

} // namespace

// ---------------------------------------------------------------------------
// Opening, formatting, closing

kuDiskCacheFile::kuDiskCacheFile(const std::string& folder, uint64_t limit, Options options)
    : _folder(folder), _fs(options.fs ? options.fs : &kuDCFileSystem::posix()), _clock(std::move(options.clock)),
      _report(std::move(options.report)), _handles(std::make_unique<kuDCHandleTable>())
{
    // Trailing slashes go so that the paths built below have a single separator; the size test
    // keeps the root folder "/" from becoming empty.
    while (_folder.size() > 1 && _folder.back() == '/')
        _folder.pop_back();
    _path = _folder + "/cache.dat";
    _configuredLimit = std::clamp<uint64_t>(limit, kMinLimit, kMaxLimit);
    if (!_fs->makeDirs(_folder)) {
        std::fprintf(stderr, "DiskCache: %s is not a folder of this user's own; there is no disk cache\n",
                     _folder.c_str());
        // Returning here leaves _file null. The object is still usable: the entry calls test _file
        // and fail without touching the disk.
        return;
    }
    open(false);
    if (isOpen()) {
        // A size change that a crash interrupted is finished first.
        if (get32(_hdr + kHPendingLimit) != get32(_hdr + kHSizeLimit))
            applySizeLimit(get32(_hdr + kHPendingLimit));
        applySizeLimit(_configuredLimit);
    }
}

// Closing checkpoints the journal, so a normal shutdown leaves its changes written home.
kuDiskCacheFile::~kuDiskCacheFile() { close(); }

uint32_t kuDiskCacheFile::now() { return _clock ? _clock() : systemSeconds(); }

std::string kuDiskCacheFile::largePath(uint32_t number) const
{
    char name[32];
    std::snprintf(name, sizeof name, "/cache-%u.dat", number);
    return _folder + name;
}

uint32_t kuDiskCacheFile::appliedLimit() const { return get32(_hdr + kHSizeLimit); }

namespace {
// "cache-N.dat": a large entry's file; its number.
bool largeFileName(const std::string& name, uint32_t& number)
{
    unsigned n = 0;
    int used = 0;
    // The scan alone would accept a sign or blanks before the number and text after it. The %n
    // count must therefore equal the whole length, and the character after the hyphen must be a
    // digit: "cache-12.dat" gives 12, while "cache-+12.dat" and "cache-12.dat.bak" are refused.
    // The main "cache.dat" has no hyphen and never matches.
    if (std::sscanf(name.c_str(), "cache-%u.dat%n", &n, &used) != 1 || size_t(used) != name.size() ||
        name.compare(0, 6, "cache-") != 0 || name[6] < '0' || name[6] > '9')
        return false;
    number = n;
    return true;
}
} // namespace

// Works from the folder listing and not from the index, so it also clears files whose records are
// gone. No large handle may be in use when it runs; open calls it after close has cleared the
// handles.
void kuDiskCacheFile::removeLargeFiles()
{
    uint32_t n;
    for (const auto& e : _fs->list(_folder))
        if (largeFileName(e.name, n))
            _fs->remove(_folder + "/" + e.name);
    _largeBytes = 0;
}

// Recounts from the folder, so the total includes files that no record names, and any drift in the
// running total is corrected.
void kuDiskCacheFile::countLargeFiles()
{
    uint32_t n;
    _largeBytes = 0;
    for (const auto& e : _fs->list(_folder))
        if (largeFileName(e.name, n))
            _largeBytes += e.size;
}

// Makes room for the given number of bytes under the configured limit by deleting large files
// only; groups inside cache.dat are not touched. Each pass removes unnamed files or one entry and
// then measures again. It answers false when no large entry is left to give up, or when the oldest
// is open. It locks index pages through listEntries and removeEntry, so callers hold no page at
// that point.
bool kuDiskCacheFile::fitLarge(uint64_t bytes)
{
    countLargeFiles();
    for (;;) {
        const int64_t own = _file->size();
        // A failed size query gives a negative number, which counts as zero here instead of
        // wrapping to a huge unsigned value. For example, 30 MB of cache.dat, 10 MB of large files
        // and a request of 5 MB need a limit of at least 45 MB.
        const uint64_t total = (own > 0 ? uint64_t(own) : 0) + _largeBytes + bytes;
        if (total <= _configuredLimit)
            return true;
        // The oldest large entry (the lowest file number) goes first.
        std::vector<EntryInfo> large;
        for (const EntryInfo& e : listEntries())
            if (e.large)
                large.push_back(e);
        // Files that no entry names (left by an older program) go first.
        bool removed = false;
        uint32_t number;
        for (const auto& f : _fs->list(_folder)) {
            if (!largeFileName(f.name, number))
                continue;
            const bool named = std::any_of(large.begin(), large.end(), [&](const EntryInfo& e) { return e.fileNumber == number; });
            // A large entry that is created but not yet written has a file and no record. Its open
            // handle is what tells it apart from a leftover, and without this test its file would
            // be deleted while in use.
            const bool open = _handles->largeOpen(number);
            // The remove call stands on the left of the "or" so that it runs for every leftover
            // file; the other way round, the first success would skip the rest.
            if (!named && !open)
                removed = _fs->remove(_folder + "/" + f.name) || removed;
        }
        if (removed) {
            countLargeFiles();
            continue;
        }
        if (large.empty())
            return false;
        const auto oldest = std::min_element(large.begin(), large.end(), [](const EntryInfo& a, const EntryInfo& b) {
            return a.fileNumber < b.fileNumber;
        });
        if (_handles->largeOpen(oldest->fileNumber))
            return false; // in use
        // Once its record is gone the file is unnamed, so if it is still in the folder the next
        // pass picks it up as a leftover.
        if (removeEntry(oldest->db, oldest->id) != kOk)
            return false;
        countLargeFiles();
    }
}

// Call this before allocating sectors and before locking an index bucket, since it may remove
// large entries. The result of fitLarge is not used: the caller finds out from its own allocation
// whether there is room.
void kuDiskCacheFile::roomForAGroup()
{
    // Without a data group to take back, a new one comes out of the large
    // entries' share.
    const kuDCGroupTable& groups = *_groups;
    // The tail of the free list is the group tested for growth, and an empty list gives kNone
    // there.
    const uint32_t free = groups.list(kuDCGroupTable::kFree).tail;
    if (_largeBytes && groups.list(kuDCGroupTable::kIdle).count == 0 && groups.list(kuDCGroupTable::kBusy).count == 0 &&
        free != kNone && growthOverLimit(free))
        fitLarge(kGroupBytes);
}

// Tells whether using group g would push the cache past its limit together with the large files.
// Without large files the answer is false at once. A group that lies inside the present file adds
// nothing, because the larger of the file size and the group's end is taken.
bool kuDiskCacheFile::growthOverLimit(uint32_t g)
{
    if (_largeBytes == 0)
        return false;
    const int64_t own = _file->size();
    const uint64_t end = std::max<uint64_t>(own > 0 ? uint64_t(own) : 0, uint64_t(g + 1) * kGroupBytes);
    return end + _largeBytes > _configuredLimit;
}

// Either leaves a complete, locked and loaded file behind, or leaves _file null and the parts
// freed. With recreate false it tries the existing file first, and makes a new one when that
// cannot be opened or fails its checks.
bool kuDiskCacheFile::open(bool recreate)
{
    close();
    // Both flags describe the file that was open before; load below relies on _diskFull being
    // clear, so that a set flag means this replay ran out of room.
    _ioFailure = _diskFull = false;
    // The parts of the open file, each over the ones before it.
    _pages = std::make_unique<kuDCPageTable>(*this);
    const bool pages = _pages->create();
    _journal = std::make_unique<kuDCJournal>(*this, *_pages);
    const bool journal = _journal->create();
    _groups = std::make_unique<kuDCGroupTable>(*this, *_pages, *_journal);
    _index = std::make_unique<kuDCIndex>(*this, *_pages, *_journal, *_groups);
    // Creation results are looked at only after all four parts exist, so freeMemory can take them
    // down in one way.
    if (!pages || !journal) {
        freeMemory();
        return false;
    }
    _layout = Layout::standard();

    if (recreate) {
        _fs->remove(_path);
    } else if (auto f = _fs->open(_path, kuDCFileSystem::Open::Existing)) {
        // The lock is taken before the first read, so a file that another holder is changing is
        // neither judged nor reset.
        if (!f->lockExclusive()) {
            // Another program (or another cache object) has it: this one
            // stays closed and leaves the file alone.
            std::fprintf(stderr, "DiskCache: %s is in use by another program\n", _path.c_str());
            freeMemory();
            return false;
        }
        _file = std::move(f);
        if (!load()) {
            if (_diskFull) {
                // Sound, but its replayed changes could not be written home:
                // kept as it is, for a start with room on the disk.
                std::fprintf(stderr, "DiskCache: %s cannot be brought up to date: the disk is full; it is kept\n",
                             _path.c_str());
                if (_report)
                    _report("the disk is full");
                _file.reset();
                freeMemory();
                return false;
            }
            if (_report)
                _report("cache.dat failed its checks and was reset");
            std::fprintf(stderr, "DiskCache: %s failed its checks and was reset\n", _path.c_str());
            // _file has to be dropped before the recursive call. That call starts with close,
            // which would otherwise checkpoint the rejected state into the file. The recursion
            // goes one level deep, because with recreate true this branch is skipped.
            _file.reset();
            freeMemory();
            _fs->remove(_path);
            return open(true);
        }
        countLargeFiles();
        return true;
    }
    // A new file: the large entries of any file before it go with it.
    removeLargeFiles();
    auto f = _fs->open(_path, kuDCFileSystem::Open::CreateNew);
    if (!f || !f->lockExclusive()) {
        freeMemory();
        return false;
    }
    _file = std::move(f);
    // Rounds up to whole groups: a limit of three and a half groups formats the file for four. The
    // minimum on the next line keeps the result at or under kMaxLimit.
    const uint64_t rounded = (_configuredLimit + kGroupBytes - 1) / kGroupBytes * kGroupBytes;
    if (!format(static_cast<uint32_t>(std::min<uint64_t>(rounded, kMaxLimit)))) {
        // A file that could not be formatted is removed, so the next start does not find a
        // half-made one.
        _file.reset();
        freeMemory();
        _fs->remove(_path);
        return false;
    }
    return true;
}

// The handles are cleared with the parts, so a handle from before a close is no longer found
// afterwards. The handle methods count on this when they use _groups after a successful find.
void kuDiskCacheFile::freeMemory()
{
    _handles->clear();
    // Each part goes before the parts it stands on.
    _index.reset();
    _groups.reset();
    _journal.reset();
    _pages.reset();
}

void kuDiskCacheFile::close()
{
    if (_file) {
        // An unfinished transaction is dropped first, then the committed ones are written home.
        // Both need the file, so it is released only after them.
        if (_journal->active())
            _journal->abort(_journal->active());
        _journal->checkpoint(true);
        _file.reset();
    }
    freeMemory();
}

// Builds the reserved groups as one zeroed image in memory and writes it in two steps. Groups past
// the reserved ones keep the default record, and only the reserved ones are marked in use, with no
// free sectors.
bool kuDiskCacheFile::format(uint32_t limit)
{
    formatHeader(_hdr, limit);
    const Layout& l = _layout;
    const uint32_t reservedPages = l.reservedGroups() * kPagesPerGroup;
    std::vector<uint8_t> img(static_cast<size_t>(reservedPages) * kPage, 0);
    const uint32_t t = now();
    for (uint32_t g = 0; g < l.groupCount; ++g) {
        GroupRecord r;
        if (g < l.reservedGroups()) {
            r.flags = kGInUse | kGReserved | kGKindIndex;
            r.freeSectors = r.largestRun = 0;
            r.time = t;
            // Each group has a 64-byte bitmap with a set bit for an allocated sector, so filling
            // it with 0xFF marks all 512 bits and nothing can be allocated over the tables.
            std::memset(&img[(l.bitmapPage + g / kBitmapsPerPage) * kPage + (g % kBitmapsPerPage) * 64], 0xFF, 64);
        }
        r.write(&img[(l.groupTablePage + g / kGroupRecordsPerPage) * kPage + (g % kGroupRecordsPerPage) * 16]);
    }
    // Every directory entry starts out naming the same bucket, so any hash leads to it until the
    // index divides it.
    for (uint32_t h = 0; h < l.dirEntries; ++h)
        put32(&img[(l.dirPage + h / kDirPerPage) * kPage + (h % kDirPerPage) * 4], l.firstBucketPage());
    uint8_t* b = &img[l.firstBucketPage() * kPage];
    // An empty bucket: a count of 0, then the lowest and highest hash it covers, here 0 to 0x7FFF.
    // verify compares this range with the directory entries that point to the bucket.
    put16(b, 0);
    put16(b + 2, 0);
    put16(b + 4, 0x7FFF);
    // Everything but the header first, then the header, so that a file whose
    // format was cut short fails its checks.
    if (!_file->write(kPage, &img[kPage], img.size() - kPage) || !_file->sync())
        return false;
    std::memcpy(&img[0], _hdr, kHeaderBytes);
    if (!_file->write(0, &img[0], kPage) || !_file->sync())
        return false;
    // The journal starts only after the formatted pages are synced, and the group table is then
    // loaded from those pages just as for an existing file.
    _journal->startFresh();
    return _groups->loadGroups();
}

// Answers false for a failed check and for a failed read, write or sync alike. open tells the
// cases apart by _diskFull and resets the file unless that is set, so a replay that lacks disk
// space has to set it.
bool kuDiskCacheFile::load()
{
    // What a killed run left in the system's cache reaches the disk before
    // anything is read from it or built on it: the checks below are then
    // checks of what a power cut would leave.
    if (!_file->sync())
        return false;
    kuDCPage* p0 = _pages->lock(0, true);
    if (!p0)
        return false;
    std::memcpy(_hdr, p0->buf, kHeaderBytes);
    _pages->unlock(p0);
    // The checksum is deliberately not tested yet: a crash can leave a header page that the replay
    // still has to complete. Only the fields needed to trust the layout are tested here, and the
    // checksum follows after the replay.
    if (get32(_hdr + kHMagic) != kMagic || get32(_hdr + kHVersionA) != kVersionA ||
        get32(_hdr + kHVersionB) != kVersionB || !headerGeometryValid(_hdr))
        return false;
    if (_journal->replay() != kOk)
        return false;
    p0 = _pages->lock(0, true);
    if (!p0)
        return false;
    // The replay may have changed page 0, so the header is copied and its geometry tested again.
    // Everything after this point uses the new copy.
    std::memcpy(_hdr, p0->buf, kHeaderBytes);
    _pages->unlock(p0);
    if (get32(_hdr) != headerChecksum(_hdr) || !headerGeometryValid(_hdr))
        return false;
    if (!_groups->loadGroups())
        return false;
    if (!dropUnwrittenEntries())
        return false;
    // The replayed transactions stay in the journal until they go home as
    // any others do. Only when a crash left sectors past the replay that a
    // later lap could take for its own do the changes go home at once and
    // the journal start empty.
    if (_journal->straySectors() && (_journal->checkpoint(true) != kOk || !_journal->resetJournal()))
        return false;
    return true;
}

bool kuDiskCacheFile::dropUnwrittenEntries()
{
    // Entries of replayed transactions whose bytes may not have been synced:
    // each that is still in the index must hold the bytes its data record
    // names, or it goes.
    std::vector<uint8_t> bytes;
    // Each data record gives the place, length and checksum of bytes written for a small entry. An
    // unreadable run is treated like a wrong checksum, and the record is removed.
    for (const DataRecord& d : _journal->takeUncheckedData()) {
        const kuCacheId id = kuCacheId::fromBytes(d.id);
        kuDCIndex::Lookup L = _index->lookup(d.db, id);
        if (L.status == kFailed)
            return false;
        // The key may have been removed or stored again since. A different start or length means
        // that this data record speaks of older bytes, and it must not condemn the newer entry.
        // Large entries are passed over because their file was synced before their record.
        if (L.status != kOk || L.rec.large || L.rec.first != d.first || L.rec.count != d.count) {
            _pages->unlock(L.bucket);
            continue;
        }
        bytes.resize(static_cast<size_t>(d.count) * kSector);
        if (_file->read(static_cast<uint64_t>(d.first) * kSector, bytes.data(), bytes.size()) &&
            dataCrc(bytes.data(), bytes.size()) == d.crc) {
            _pages->unlock(L.bucket);
            continue;
        }
        const int32_t st = _index->removeRecordAt(L.bucket, L.pos, true);
        _pages->unlock(L.bucket);
        if (st != kOk)
            return false;
    }
    return true;
}

// The caller's array must hold kuDCGroupTable::kListCount numbers; without an open file they are
// set to zero.
void kuDiskCacheFile::listCounts(uint32_t out[5]) const
{
    if (_groups) {
        _groups->listCounts(out);
        return;
    }
    for (int i = 0; i < kuDCGroupTable::kListCount; ++i)
        out[i] = 0;
}

// An out-of-range group or a closed file gives 0, so callers may ask without testing first.
uint32_t kuDiskCacheFile::groupGeneration(uint32_t g) const
{
    return _groups && g < _groups->size() ? (*_groups)[g].rec.generation : 0;
}

uint16_t kuDiskCacheFile::groupFlags(uint32_t g) const
{
    return _groups && g < _groups->size() ? (*_groups)[g].rec.flags : 0;
}

// Testing _file is enough: open builds the journal before it sets _file, and _file is reset before
// the journal is freed.
int32_t kuDiskCacheFile::checkpoint(bool force) { return _file ? _journal->checkpoint(force) : kFailed; }

int32_t kuDiskCacheFile::commitDurable() { return _file ? _journal->commitDurable() : kFailed; }

uint32_t kuDiskCacheFile::journalWritePosition() const { return _journal ? _journal->writePosition() : 0; }

uint32_t kuDiskCacheFile::nextSerial() const { return _journal ? _journal->nextSerial() : 1; }

// ---------------------------------------------------------------------------
// The size limit

void kuDiskCacheFile::applySizeLimit(uint64_t bytes)
{
    if (!_file)
        return;
    _configuredLimit = std::clamp<uint64_t>(bytes, kMinLimit, kMaxLimit);
    const uint32_t target =
        static_cast<uint32_t>(std::min<uint64_t>((_configuredLimit + kGroupBytes - 1) / kGroupBytes * kGroupBytes, kMaxLimit));
    const uint32_t applied = appliedLimit();
    // Equal limits end the call only when no change is pending either; otherwise an interrupted
    // change would never be completed.
    if (target == applied && get32(_hdr + kHPendingLimit) == applied)
        return;
    kuDCPage* p0 = _pages->lock(0, true);
    if (!p0)
        return;
    kuDCXact* x = _journal->beginTransaction(8);
    if (!x) {
        _pages->unlock(p0);
        return;
    }
    put32(_hdr + kHPendingLimit, target);
    writeHeader(x, p0, kHPendingLimit, 4);
    if (_journal->commit(x) != kOk) {
        _pages->unlock(p0);
        return;
    }
    _pages->unlock(p0);
    const uint32_t oldGroups = applied / kGroupBytes, newGroups = target / kGroupBytes;
    if (newGroups > oldGroups) {
        _groups->grow(oldGroups, newGroups);
    } else if (newGroups < oldGroups || target != applied) {
        // When shrinking fails the size limit keeps its old value and the pending one stays, so
        // the difference remains in the header for the next start.
        if (!_groups->shrink(target))
            return;
    }
    p0 = _pages->lock(0, true);
    if (!p0)
        return;
    x = _journal->beginTransaction(8);
    if (!x) {
        _pages->unlock(p0);
        return;
    }
    put32(_hdr + kHSizeLimit, target);
    writeHeader(x, p0, kHSizeLimit, 8);
    _journal->commit(x);
    _pages->unlock(p0);
    _journal->commitDurable();
}

// ---------------------------------------------------------------------------
// The header, and storing an entry in one step

void kuDiskCacheFile::writeHeader(kuDCXact* x, kuDCPage* page0, uint32_t offset, uint32_t length)
{
    put32(_hdr, headerChecksum(_hdr));
    std::memcpy(page0->buf, _hdr, kHeaderBytes);
    _pages->markDirty(x, page0, offset, length);
    _pages->markDirty(x, page0, 0, 4);
}

// A slot number of 0 marks a free slot, so database 0 is refused before the search, which would
// otherwise match any free slot. A number whose slot was given to another database is refused as
// well.
bool kuDiskCacheFile::slotInUse(uint16_t db) const
{
    if (db == 0)
        return false;
    for (uint32_t i = 0; i < kDbSlots; ++i)
        if (get16(_hdr + kHDbSlots + i * kSlotBytes) == db)
            return true;
    return false;
}

int32_t kuDiskCacheFile::put(uint16_t db, const kuCacheId& id, const void* data, uint64_t size)
{
    if (!_file)
        return kFailed;
    if (!slotInUse(db) || (!data && size))
        return kFailed;
    if (size == 0 || size > kMaxLimit)
        return kBadBuffer;
    // A handle made by createEntry for the same key is still waiting for its bytes; storing here
    // too would give the key two owners.
    if (_handles->pending(db, id))
        return kExists;
    // The old entry goes before the new one is built, so a failure further down leaves the key
    // absent and not with its former bytes.
    int32_t st = removeEntry(db, id);
    if (st != kOk && st != kNotFound)
        return st;
    // Rounds up to whole sectors: 1000 bytes give (1000 + 511) / 512 = 2 sectors.
    const uint32_t sectors = static_cast<uint32_t>((size + kSector - 1) / kSector);
    if (sectors > kMaxSmallSectors) {
        Handle h = 0;
        st = createEntry(db, id, size, h);
        if (st == kOk)
            st = writeEntry(h, data, size);
        // Closing runs after a failure as well: a handle that is still pending then has its file
        // deleted, while a written one keeps it.
        closeEntry(h);
        return st;
    }
    // Journal space is asked for while no page is locked and no transaction is open; from
    // prepareInsert on, both are held.
    if (_journal->makeRoom(8 * _layout.dirPages + 80, false) != kOk)
        return kFailed;
    // When the next allocation would have to evict, the eviction is made
    // durable on its own before any new bytes land in that group.
    const kuDCGroupTable& groups = *_groups;
    bool room = groups.list(kuDCGroupTable::kFree).count > 0;
    for (int list : {kuDCGroupTable::kBusy, kuDCGroupTable::kIdle})
        for (uint32_t g = groups.list(list).head; g != kNone && !room; g = groups[g].next)
            room = groups[g].rec.largestRun >= sectors;
    if (!room) {
        const uint32_t idle = groups.list(kuDCGroupTable::kIdle).tail;
        // The victim is the tail of the idle list. A busy group is taken only when no idle one
        // exists, and handles into it then fail their generation test.
        uint32_t victim = idle != kNone ? idle : groups.list(kuDCGroupTable::kBusy).tail;
        if (victim == kNone)
            return kFailed;
        if (_groups->emptyGroup(nullptr, victim) != kOk || _journal->commitDurable() != kOk)
            return kFailed;
    }
    roomForAGroup();
    kuDCIndex::Lookup L;
    // On success the bucket stays locked in L until the record is placed, which is why each way
    // out from here on unlocks it.
    st = _index->prepareInsert(db, id, kNone, L);
    if (st != kOk)
        return st;
    kuDCXact* x = _journal->beginTransaction(24);
    if (!x) {
        _pages->unlock(L.bucket);
        return kFailed;
    }
    EntryRecord rec;
    id.toBytes(rec.id);
    rec.hash = hashId(id);
    rec.db = db;
    rec.count = sectors;
    if (_groups->allocateSectors(x, sectors, kGKindData, rec.first, rec.generation) != kOk) {
        _journal->abort(x);
        _pages->unlock(L.bucket);
        return kFailed;
    }
    const uint32_t g = rec.first / kSectorsPerGroup;
    // Sectors whose release is not yet durable could belong to their old record again after a
    // crash, and that record would then name the new bytes. The allocation is therefore committed
    // and synced first, and the record gets a transaction of its own.
    if (x->freesSpace || _journal->freedPending(g)) {
        // The allocation itself evicted, or the sectors were freed by a
        // transaction that is not durable yet: that goes first.
        if (_journal->commit(x) != kOk || _journal->commitDurable() != kOk) {
            _pages->unlock(L.bucket);
            return kFailed;
        }
        x = _journal->beginTransaction(24);
        if (!x) {
            _pages->unlock(L.bucket);
            return kFailed;
        }
    }
    // The middle argument changes the group's count of open handles: +1 when a handle is made, -1
    // when it is closed, and 0 here, since put leaves no handle behind.
    _groups->touchGroup(g, 0, x);
    const uint64_t bytes = static_cast<uint64_t>(sectors) * kSector;
    const uint8_t* src = static_cast<const uint8_t*>(data);
    std::vector<uint8_t> padded;
    // The tail is filled with zeros because whole sectors are written and the checksum covers
    // them: 1000 bytes become 1024, the last 24 of them zero. Without the copy the write would
    // read past the caller's buffer.
    if (size < bytes) {
        padded.assign(bytes, 0);
        std::memcpy(padded.data(), data, size);
        src = padded.data();
    }
    // The bytes go out before their record; the two share the commit's sync,
    // and the record's data record lets an opening drop the entry when its
    // bytes did not reach the disk.
    if (!_file->write(static_cast<uint64_t>(rec.first) * kSector, src, bytes)) {
        _journal->abort(x);
        _pages->unlock(L.bucket);
        fail(true);
        return kFailed;
    }
    _journal->dataWritten();
    _index->placeRecord(x, L, rec, dataCrc(src, bytes));
    st = _journal->commit(x);
    _pages->unlock(L.bucket);
    return st;
}

// ---------------------------------------------------------------------------
// Databases and entries

uint16_t kuDiskCacheFile::openDatabase(const char16_t* name, uint16_t key)
{
    if (!_file || !name)
        return 0;
    // The buffer is zeroed and the last byte stays zero, so comparing all kDbNameBytes bytes also
    // compares the lengths: "ab" and "abc" differ in the third byte.
    uint8_t narrow[kDbNameBytes] = {};
    size_t len = 0;
    for (; name[len]; ++len) {
        if (len >= kDbNameBytes - 1 || name[len] > 255)
            return 0;
        narrow[len] = static_cast<uint8_t>(name[len]);
    }
    kuDCPage* p0 = _pages->lock(0, true);
    if (!p0)
        return 0;
    int slot = -1;
    for (uint32_t i = 0; i < kDbSlots; ++i) {
        const uint8_t* s = _hdr + kHDbSlots + i * kSlotBytes;
        // A slot holds its number at offset 0, the key at 2, the time of last opening at 4 and the
        // name at 8. Name and key must both agree, so the same name under another key gets a slot
        // of its own.
        if (get16(s) != 0 && get16(s + 2) == key && std::memcmp(s + 8, narrow, kDbNameBytes) == 0)
            slot = static_cast<int>(i);
    }
    kuDCXact* x = _journal->beginTransaction(8);
    if (!x) {
        _pages->unlock(p0);
        return 0;
    }
    uint8_t* s = nullptr;
    if (slot >= 0) {
        s = _hdr + kHDbSlots + slot * kSlotBytes;
        put32(s + 4, now());
        writeHeader(x, p0, kHDbSlots + slot * kSlotBytes + 4, 4);
    } else {
        uint32_t oldest = kNone;
        for (uint32_t i = 0; i < kDbSlots && slot < 0; ++i)
            if (get16(_hdr + kHDbSlots + i * kSlotBytes) == 0)
                slot = static_cast<int>(i);
        // Runs only when no slot is free: the database opened longest ago loses its slot. Its
        // number is then no longer in any slot, so put and createEntry refuse it.
        for (uint32_t i = 0; slot < 0 && i < kDbSlots; ++i) {
            const uint32_t t = get32(_hdr + kHDbSlots + i * kSlotBytes + 4);
            if (oldest == kNone || t < get32(_hdr + kHDbSlots + oldest * kSlotBytes + 4))
                oldest = i;
        }
        if (slot < 0)
            slot = static_cast<int>(oldest);
        uint32_t counter = get32(_hdr + kHDbCounter);
        // Numbers run from 1 to 0x7FFF and then start at 1 again: after 0x7FFE comes 0x7FFF, and
        // after that 1. Zero is left out because it marks a free slot, and 15 bits are the limit
        // because index records keep the number shifted left by one.
        if (counter >= 0x7FFF)
            counter = 0;
        ++counter;
        put32(_hdr + kHDbCounter, counter);
        s = _hdr + kHDbSlots + slot * kSlotBytes;
        put16(s, static_cast<uint16_t>(counter));
        put16(s + 2, key);
        put32(s + 4, now());
        std::memcpy(s + 8, narrow, kDbNameBytes);
        writeHeader(x, p0, kHDbCounter, 4);
        writeHeader(x, p0, kHDbSlots + slot * kSlotBytes, kSlotBytes);
    }
    const uint16_t id = get16(s);
    const int32_t st = _journal->commit(x);
    _pages->unlock(p0);
    // The number is handed out only when the slot was committed.
    return st == kOk ? id : 0;
}

int32_t kuDiskCacheFile::openEntry(uint16_t db, const kuCacheId& id, Handle& out)
{
    out = 0;
    if (!_file)
        return kFailed;
    kuDCIndex::Lookup L = _index->lookup(db, id);
    if (L.status == kFailed)
        return kFailed;
    // A stale record still has the key but no longer owns its storage. It is cleared from the
    // bucket here and the caller sees an ordinary miss.
    if (L.status == kStale) {
        const int32_t st = _index->purge(L.bucket);
        _pages->unlock(L.bucket);
        return st == kOk ? kNotFound : kFailed;
    }
    _pages->unlock(L.bucket);
    if (L.status != kOk)
        return kNotFound;
    kuDCHandleObj h;
    h.id = id;
    h.db = db;
    // The generation ties the handle to the present contents of the group. When the group is
    // emptied and used again the numbers differ, and later calls refuse the handle instead of
    // touching another entry's sectors.
    h.generation = L.rec.generation;
    h.first = L.rec.first;
    h.count = L.rec.count;
    h.large = L.rec.large;
    if (h.large) {
        h.fileNumber = L.rec.first;
        h.file = _fs->open(largePath(h.fileNumber), kuDCFileSystem::Open::Existing);
        if (!h.file)
            return kFailed;
    } else if (!_groups->touchGroup(h.first / kSectorsPerGroup, +1, nullptr)) {
        return kFailed;
    }
    out = _handles->add(std::move(h));
    return kOk;
}

// Reserves storage and gives back a pending handle; no index record exists until writeEntry
// succeeds. Until then lookups miss the key, and a second create for it answers kExists.
int32_t kuDiskCacheFile::createEntry(uint16_t db, const kuCacheId& id, uint64_t size, Handle& out)
{
    out = 0;
    if (!_file)
        return kFailed;
    if (size == 0 || size > kMaxLimit)
        return kBadBuffer;
    if (!slotInUse(db))
        return kFailed;
    if (_handles->pending(db, id))
        return kExists;
    if (_journal->makeRoom(8 * _layout.dirPages + 80, false) != kOk)
        return kFailed;
    kuDCIndex::Lookup L = _index->lookup(db, id);
    if (L.status == kFailed)
        return kFailed;
    _pages->unlock(L.bucket);
    if (L.status == kOk)
        return kExists;
    kuDCHandleObj h;
    h.id = id;
    h.db = db;
    h.pending = true;
    const uint32_t sectors = static_cast<uint32_t>((size + kSector - 1) / kSector);
    if (sectors <= kMaxSmallSectors) {
        roomForAGroup();
        kuDCXact* x = _journal->beginTransaction(24);
        if (!x)
            return kFailed;
        if (_groups->allocateSectors(x, sectors, kGKindData, h.first, h.generation) != kOk) {
            _journal->abort(x);
            return kFailed;
        }
        h.count = sectors;
        // The group's handle count goes up in the same transaction as the allocation, and
        // closeEntry takes it down again.
        if (!_groups->touchGroup(h.first / kSectorsPerGroup, +1, x)) {
            _journal->abort(x);
            return kFailed;
        }
        if (_journal->commit(x) != kOk)
            return kFailed;
    } else {
        // Room is made before page 0 is locked, because fitLarge runs index transactions of its
        // own.
        if (!fitLarge(size))
            return kFailed;
        kuDCPage* p0 = _pages->lock(0, true);
        if (!p0)
            return kFailed;
        kuDCXact* x = _journal->beginTransaction(8);
        if (!x) {
            _pages->unlock(p0);
            return kFailed;
        }
        const uint32_t number = get32(_hdr + kHNextFileNumber);
        // The next number is committed before the file is created, so a failed creation uses up
        // its number and does not offer it again at once. After 0x3FFFFF the numbering returns to
        // 1.
        put32(_hdr + kHNextFileNumber, number >= 0x3FFFFFu ? 1 : number + 1);
        writeHeader(x, p0, kHNextFileNumber, 4);
        const int32_t st = _journal->commit(x);
        _pages->unlock(p0);
        if (st != kOk)
            return kFailed;
        h.large = true;
        h.fileNumber = h.first = number;
        // Only the low 9 bits are kept: 1000 sectors would be stored as 488. The count of a large
        // entry is therefore not its length, and entrySize asks the file instead.
        h.count = sectors & 0x1FFu;
        h.file = _fs->open(largePath(number), kuDCFileSystem::Open::CreateTruncate);
        if (!h.file)
            return kFailed;
    }
    out = _handles->add(std::move(h));
    return kOk;
}

// Removing a key that is absent or stale answers kNotFound, which put accepts as success.
int32_t kuDiskCacheFile::removeEntry(uint16_t db, const kuCacheId& id)
{
    if (!_file)
        return kFailed;
    kuDCIndex::Lookup L = _index->lookup(db, id);
    if (L.status == kFailed)
        return kFailed;
    if (L.status == kStale) {
        const int32_t st = _index->purge(L.bucket);
        _pages->unlock(L.bucket);
        return st == kOk ? kNotFound : kFailed;
    }
    if (L.status != kOk) {
        _pages->unlock(L.bucket);
        return kNotFound;
    }
    const int32_t st = _index->removeRecordAt(L.bucket, L.pos, true);
    _pages->unlock(L.bucket);
    return st;
}

// Zero means that there is nothing to read: an unknown handle, an empty or unreadable large file,
// or a group that was emptied after the handle was made.
uint64_t kuDiskCacheFile::entrySize(Handle hd)
{
    kuDCHandleObj* h = _handles->find(hd);
    if (!h)
        return 0;
    if (h->large) {
        const int64_t s = h->file ? h->file->size() : -1;
        return s > 0 ? static_cast<uint64_t>(s) : 0;
    }
    if ((*_groups)[h->first / kSectorsPerGroup].rec.generation != h->generation)
        return 0;
    return static_cast<uint64_t>(h->count) * kSector;
}

// Reads the entire entry or nothing, so the buffer must hold entrySize bytes. For small entries
// that is whole sectors: one stored with 1000 bytes needs 1024 and reports 1024.
int32_t kuDiskCacheFile::readEntry(Handle hd, void* data, uint64_t capacity, uint64_t& length)
{
    length = 0;
    kuDCHandleObj* h = _handles->find(hd);
    if (!h || !_file)
        return kFailed;
    const uint64_t size = entrySize(hd);
    if (size == 0)
        return kFailed;
    if (capacity < size || !data)
        return kBadBuffer;
    const bool ok = h->large ? h->file->read(0, data, size)
                             : _file->read(static_cast<uint64_t>(h->first) * kSector, data, size);
    if (!ok)
        return kFailed;
    length = size;
    return kOk;
}

// Writes the bytes and then publishes the record, for a new handle or for one whose entry is
// already live. The handle stays pending until the record is in the index, so closing it after a
// failure gives the storage back.
int32_t kuDiskCacheFile::writeEntry(Handle hd, const void* data, uint64_t capacity)
{
    kuDCHandleObj* h = _handles->find(hd);
    if (!h || !_file || (!data && capacity))
        return kFailed;
    if (!h->large && (*_groups)[h->first / kSectorsPerGroup].rec.generation != h->generation)
        return kFailed;
    const uint64_t size = h->large ? capacity : static_cast<uint64_t>(h->count) * kSector;
    // A small entry cannot outgrow the sectors reserved for it. A large handle refuses an amount
    // that would fit a small entry, so the two forms stay apart by size.
    if (capacity > size || (h->large && capacity <= kMaxSmallSectors * kSector))
        return kFailed;
    if (!h->pending) {
        // Data under a live record is never overwritten in place: the record
        // goes (durably) first and comes back once the new bytes are written.
        kuDCIndex::Lookup L = _index->lookup(h->db, h->id);
        if (L.status != kOk) {
            if (L.bucket)
                _pages->unlock(L.bucket);
            return kFailed;
        }
        // The last argument is false because the handle keeps the storage and writes it again
        // below; removeEntry passes true.
        int32_t st = _index->removeRecordAt(L.bucket, L.pos, false);
        _pages->unlock(L.bucket);
        if (st == kOk)
            st = _journal->commitDurable();
        if (st != kOk)
            return st;
        h->pending = true;
    }
    EntryRecord rec;
    h->id.toBytes(rec.id);
    rec.hash = hashId(h->id);
    rec.db = h->db;
    uint32_t crc = 0;
    if (h->large) {
        // A large entry's file is durable before its record can be.
        if (!h->file->write(0, data, capacity) || !h->file->truncate(capacity) || !h->file->sync()) {
            if (h->file->lastFailureWasFull())
                _diskFull = true;
            return kFailed;
        }
        _largeBytes += capacity;
        rec.large = true;
        rec.generation = 0;
        rec.first = h->fileNumber;
        rec.count = h->count;
    } else {
        // Sectors freed or evicted by a transaction that is not durable yet
        // may still belong to a record after a crash.
        if (_journal->freedPending(h->first / kSectorsPerGroup) && _journal->commitDurable() != kOk)
            return kFailed;
        const uint8_t* src = static_cast<const uint8_t*>(data);
        std::vector<uint8_t> padded;
        // A shorter write zeroes the rest of the reserved sectors, so nothing of their former
        // contents remains and the checksum covers a full run.
        if (capacity < size) {
            padded.assign(size, 0);
            std::memcpy(padded.data(), data, capacity);
            src = padded.data();
        }
        if (!_file->write(static_cast<uint64_t>(h->first) * kSector, src, size)) {
            fail(true);
            return kFailed;
        }
        _journal->dataWritten();
        crc = dataCrc(src, size);
        rec.generation = h->generation;
        rec.first = h->first;
        rec.count = h->count;
    }
    const int32_t st = _index->insertRecord(rec, crc);
    // Another record has taken the key since the handle was made. The caller gets kFailed and the
    // handle stays pending.
    if (st != kOk)
        return st == kExists ? kFailed : st;
    h->pending = false;
    return kOk;
}

// Ends the handle in any case and undoes whatever was never published. An unknown or already
// closed handle is ignored.
void kuDiskCacheFile::closeEntry(Handle hd)
{
    kuDCHandleObj h;
    if (!_handles->take(hd, h))
        return;
    if (h.large) {
        // The file is closed before a pending one is deleted by its path.
        h.file.reset();
        if (h.pending)
            _fs->remove(largePath(h.fileNumber));
        return;
    }
    const uint32_t g = h.first / kSectorsPerGroup;
    // With another generation the group was emptied in the meantime, so neither its sectors nor
    // its handle count belong to this handle any more.
    if (!_file || (*_groups)[g].rec.generation != h.generation)
        return;
    if (h.pending) {
        // Created but never written: its sectors go back.
        if (kuDCXact* x = _journal->beginTransaction(24)) {
            if (_groups->freeSectors(x, h.first, h.count) == kOk)
                _journal->commit(x);
            else
                _journal->abort(x);
        }
    }
    _groups->touchGroup(g, -1, nullptr);
}

// Reads by key without making a handle. For a small entry the result is a whole number of sectors,
// including the zeros added when it was stored.
int32_t kuDiskCacheFile::readDirect(uint16_t db, const kuCacheId& id, std::vector<uint8_t>& out)
{
    out.clear();
    if (!_file)
        return kFailed;
    kuDCIndex::Lookup L = _index->lookup(db, id);
    if (L.status == kFailed)
        return kFailed;
    if (L.status == kStale) {
        const int32_t st = _index->purge(L.bucket);
        _pages->unlock(L.bucket);
        return st == kOk ? kNotFound : kFailed;
    }
    _pages->unlock(L.bucket);
    if (L.status != kOk)
        return kNotFound;
    if (L.rec.large) {
        auto f = _fs->open(largePath(L.rec.first), kuDCFileSystem::Open::Existing);
        const int64_t size = f ? f->size() : -1;
        if (size <= 0)
            return kFailed;
        // The length comes from the file, since the count in a large entry's record holds only
        // part of the number.
        out.resize(static_cast<size_t>(size));
        return f->read(0, out.data(), out.size()) ? kOk : kFailed;
    }
    out.resize(static_cast<size_t>(L.rec.count) * kSector);
    if (!_file->read(static_cast<uint64_t>(L.rec.first) * kSector, out.data(), out.size())) {
        out.clear();
        return kFailed;
    }
    _groups->touchGroup(L.rec.first / kSectorsPerGroup, 0, nullptr);
    return kOk;
}

// ---------------------------------------------------------------------------
// Checks

std::vector<kuDiskCacheFile::EntryInfo> kuDiskCacheFile::listEntries()
{
    std::vector<EntryInfo> out;
    if (!_file)
        return out;
    uint32_t last = kNone;
    for (uint32_t h = 0; h < _layout.dirEntries; ++h) {
        kuDCPage* d = _pages->lock(_layout.dirPage + h / kDirPerPage, true);
        if (!d)
            return out;
        const uint32_t bp = get32(d->buf + (h % kDirPerPage) * 4);
        _pages->unlock(d);
        // Neighbouring directory entries may share a bucket. Comparing with the previous one is
        // enough to list each bucket once, because the entries of a bucket lie side by side.
        if (bp == last)
            continue;
        last = bp;
        kuDCPage* b = _pages->lock(bp, true);
        if (!b)
            continue;
        // The stored count is capped so that a damaged one cannot lead the loop past the bucket's
        // records.
        const uint32_t count = std::min<uint32_t>(get16(b->buf), kRecordsPerBucket);
        for (uint32_t i = 0; i < count; ++i) {
            EntryRecord r;
            r.read(b->buf + kBucketHead + i * kRecordSize);
            if (_index->recordValid(r))
                out.push_back({r.db, kuCacheId::fromBytes(r.id), r.large, r.large ? r.first : 0});
        }
        _pages->unlock(b);
    }
    return out;
}

// Looks without side effects: a stale record is not purged and no group is touched, so a check
// does not alter what it inspects.
bool kuDiskCacheFile::locate(uint16_t db, const kuCacheId& id, uint32_t& first, uint32_t& generation, bool& large)
{
    if (!_file)
        return false;
    kuDCIndex::Lookup L = _index->lookup(db, id);
    if (L.bucket)
        _pages->unlock(L.bucket);
    if (L.status != kOk)
        return false;
    first = L.rec.first;
    generation = L.rec.generation;
    large = L.rec.large;
    return true;
}

// Gives an empty string when all agrees, or else a short text on the first mismatch. It recounts
// what the other methods maintain step by step: the header checksum, the free counts, the bucket
// ranges, the record order and the ownership of sectors.
std::string kuDiskCacheFile::verify()
{
    if (!_file)
        return "not open";
    char msg[160];
    if (get32(_hdr) != headerChecksum(_hdr) || get32(_hdr + kHMagic) != kMagic || !headerGeometryValid(_hdr))
        return "header";
    // Group records against their bitmaps.
    for (uint32_t g = _layout.reservedGroups(); g < _groups->size(); ++g) {
        uint8_t* bits = nullptr;
        kuDCPage* bm = _groups->lockBitmap(g, bits);
        if (!bm)
            return "bitmap read";
        uint16_t f = 0, l = 0;
        countFree(bits, f, l);
        _pages->unlock(bm);
        if (f != (*_groups)[g].rec.freeSectors || l != (*_groups)[g].rec.largestRun) {
            std::snprintf(msg, sizeof msg, "group %u counts %u/%u, bitmap %u/%u", g, (*_groups)[g].rec.freeSectors,
                          (*_groups)[g].rec.largestRun, f, l);
            return msg;
        }
    }
    // Directory and buckets.
    std::vector<uint8_t> owner(static_cast<size_t>(_groups->size()) * kSectorsPerGroup, 0);
    // A run of equal directory entries is checked when it ends. If entries 0 to 3 name one bucket
    // and entry 4 another, the first is examined at h = 4 and must cover 0 to 3. The loop goes one
    // step past the last entry, with kNone as the page, so that the final run is checked too.
    uint32_t expectLow = 0, current = kNone;
    for (uint32_t h = 0; h <= _layout.dirEntries; ++h) {
        uint32_t bp = kNone;
        if (h < _layout.dirEntries) {
            kuDCPage* d = _pages->lock(_layout.dirPage + h / kDirPerPage, true);
            if (!d)
                return "directory read";
            bp = get32(d->buf + (h % kDirPerPage) * 4);
            _pages->unlock(d);
        }
        if (bp == current)
            continue;
        if (current != kNone) {
            kuDCPage* b = _pages->lock(current, true);
            if (!b)
                return "bucket read";
            const uint32_t count = get16(b->buf), low = get16(b->buf + 2), high = get16(b->buf + 4);
            if (count > kRecordsPerBucket || low != expectLow || high != h - 1) {
                _pages->unlock(b);
                std::snprintf(msg, sizeof msg, "bucket %u range %u-%u count %u, directory %u-%u", current, low, high,
                              count, expectLow, h - 1);
                return msg;
            }
            for (uint32_t i = 0; i < count; ++i) {
                EntryRecord r;
                r.read(b->buf + kBucketHead + i * kRecordSize);
                if (r.hash != hashId(kuCacheId::fromBytes(r.id)) || r.hash < low || r.hash > high) {
                    _pages->unlock(b);
                    return "record hash";
                }
                // Keys must rise strictly, so an equal neighbour, meaning a duplicate key, is
                // reported as well. The id lies at offset 4 of a record, and the database number
                // at 26, above one extra bit that the shift drops.
                if (i > 0 && compareKey(b->buf + kBucketHead + (i - 1) * kRecordSize + 4,
                                        static_cast<uint16_t>(get16(b->buf + kBucketHead + (i - 1) * kRecordSize + 26) >> 1),
                                        r.id, r.db) >= 0) {
                    _pages->unlock(b);
                    return "record order";
                }
                // Stale records and large entries own no sectors in this file, so they take no
                // part in the ownership check.
                if (!_index->recordValid(r) || r.large)
                    continue;
                uint8_t* bits = nullptr;
                kuDCPage* bm = _groups->lockBitmap(r.first / kSectorsPerGroup, bits);
                if (!bm) {
                    _pages->unlock(b);
                    return "bitmap read";
                }
                for (uint32_t s = r.first; s < r.first + r.count; ++s) {
                    // Each sector of a live entry must be set in its group's bitmap and must not
                    // have been claimed by an earlier record. One bitmap serves the whole run
                    // because a run stays within one group.
                    if (!bitSet(bits, s % kSectorsPerGroup) || owner[s]) {
                        _pages->unlock(bm);
                        _pages->unlock(b);
                        std::snprintf(msg, sizeof msg, "sector %u %s", s, owner[s] ? "shared" : "not allocated");
                        return msg;
                    }
                    owner[s] = 1;
                }
                _pages->unlock(bm);
            }
            _pages->unlock(b);
        }
        current = bp;
        expectLow = h;
    }
    return {};
}

} // namespace ku::ZARN
