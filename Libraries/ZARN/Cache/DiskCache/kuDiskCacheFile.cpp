#include "DiskCache/kuDiskCacheFile.h"

#include "DiskCache/kuDCHandleTable.h"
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

constexpr uint32_t kNone = 0xFFFFFFFFu;

uint32_t systemSeconds()
{
    // The wall clock once, then the monotonic clock: time stamps never run
    // backwards when the wall clock is set.
    static std::once_flag once;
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

bool bitSet(const uint8_t* bits, uint32_t s) { return (get32(bits + (s / 32) * 4) >> (s % 32)) & 1u; }
void setBit(uint8_t* bits, uint32_t s, bool on)
{
    uint32_t w = get32(bits + (s / 32) * 4);
    if (on)
        w |= 1u << (s % 32);
    else
        w &= ~(1u << (s % 32));
    put32(bits + (s / 32) * 4, w);
}

// Free count and longest free run of a 512-bit group bitmap.
void countFree(const uint8_t* bits, uint16_t& freeSectors, uint16_t& largest)
{
    uint32_t f = 0, run = 0, best = 0;
    for (uint32_t w = 0; w < kSectorsPerGroup / 32; ++w) {
        const uint32_t word = get32(bits + w * 4);
        if (word == 0) {
            f += 32;
            run += 32;
            best = std::max(best, run);
            continue;
        }
        if (word == 0xFFFFFFFFu) {
            run = 0;
            continue;
        }
        for (uint32_t b = 0; b < 32; ++b) {
            if ((word >> b) & 1u) {
                run = 0;
            } else {
                ++f;
                best = std::max(best, ++run);
            }
        }
    }
    freeSectors = static_cast<uint16_t>(f);
    largest = static_cast<uint16_t>(best);
}

} // namespace

// ---------------------------------------------------------------------------
// Opening, formatting, closing

kuDiskCacheFile::kuDiskCacheFile(const std::string& folder, uint64_t limit, Options options)
    : _folder(folder), _fs(options.fs ? options.fs : &kuDCFileSystem::posix()), _clock(std::move(options.clock)),
      _report(std::move(options.report)), _handles(std::make_unique<kuDCHandleTable>())
{
    while (_folder.size() > 1 && _folder.back() == '/')
        _folder.pop_back();
    _path = _folder + "/cache.dat";
    _configuredLimit = std::clamp<uint64_t>(limit, kMinLimit, kMaxLimit);
    if (!_fs->makeDirs(_folder)) {
        std::fprintf(stderr, "DiskCache: %s is not a folder of this user's own; there is no disk cache\n",
                     _folder.c_str());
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
    if (std::sscanf(name.c_str(), "cache-%u.dat%n", &n, &used) != 1 || size_t(used) != name.size() ||
        name.compare(0, 6, "cache-") != 0 || name[6] < '0' || name[6] > '9')
        return false;
    number = n;
    return true;
}
} // namespace

void kuDiskCacheFile::removeLargeFiles()
{
    uint32_t n;
    for (const auto& e : _fs->list(_folder))
        if (largeFileName(e.name, n))
            _fs->remove(_folder + "/" + e.name);
    _largeBytes = 0;
}

void kuDiskCacheFile::countLargeFiles()
{
    uint32_t n;
    _largeBytes = 0;
    for (const auto& e : _fs->list(_folder))
        if (largeFileName(e.name, n))
            _largeBytes += e.size;
}

bool kuDiskCacheFile::fitLarge(uint64_t bytes)
{
    countLargeFiles();
    for (;;) {
        const int64_t own = _file->size();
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
            const bool open = _handles->largeOpen(number);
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
        if (removeEntry(oldest->db, oldest->id) != kOk)
            return false;
        countLargeFiles();
    }
}

void kuDiskCacheFile::roomForAGroup()
{
    // Without a data group to take back, a new one comes out of the large
    // entries' share.
    if (_largeBytes && _glists[kIdle].count == 0 && _glists[kBusy].count == 0 && _glists[kFree].tail != kNone &&
        growthOverLimit(_glists[kFree].tail))
        fitLarge(kGroupBytes);
}

bool kuDiskCacheFile::growthOverLimit(uint32_t g)
{
    if (_largeBytes == 0)
        return false;
    const int64_t own = _file->size();
    const uint64_t end = std::max<uint64_t>(own > 0 ? uint64_t(own) : 0, uint64_t(g + 1) * kGroupBytes);
    return end + _largeBytes > _configuredLimit;
}

bool kuDiskCacheFile::open(bool recreate)
{
    close();
    _ioFailure = _diskFull = false;
    _pages = std::make_unique<kuDCPageTable>(*this);
    const bool pages = _pages->create();
    _journal = std::make_unique<kuDCJournal>(*this, *_pages);
    const bool journal = _journal->create();
    if (!pages || !journal) {
        freeMemory();
        return false;
    }
    _layout = Layout::standard();

    if (recreate) {
        _fs->remove(_path);
    } else if (auto f = _fs->open(_path, kuDCFileSystem::Open::Existing)) {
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
    const uint64_t rounded = (_configuredLimit + kGroupBytes - 1) / kGroupBytes * kGroupBytes;
    if (!format(static_cast<uint32_t>(std::min<uint64_t>(rounded, kMaxLimit)))) {
        _file.reset();
        freeMemory();
        _fs->remove(_path);
        return false;
    }
    return true;
}

void kuDiskCacheFile::freeMemory()
{
    _handles->clear();
    _journal.reset();
    _pages.reset();
    _groups.clear();
    for (auto& l : _glists)
        l = GroupList{};
}

void kuDiskCacheFile::close()
{
    if (_file) {
        if (_journal->active())
            _journal->abort(_journal->active());
        _journal->checkpoint(true);
        _file.reset();
    }
    freeMemory();
}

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
            std::memset(&img[(l.bitmapPage + g / kBitmapsPerPage) * kPage + (g % kBitmapsPerPage) * 64], 0xFF, 64);
        }
        r.write(&img[(l.groupTablePage + g / kGroupRecordsPerPage) * kPage + (g % kGroupRecordsPerPage) * 16]);
    }
    for (uint32_t h = 0; h < l.dirEntries; ++h)
        put32(&img[(l.dirPage + h / kDirPerPage) * kPage + (h % kDirPerPage) * 4], l.firstBucketPage());
    uint8_t* b = &img[l.firstBucketPage() * kPage];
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
    _journal->startFresh();
    return loadGroups();
}

bool kuDiskCacheFile::load()
{
    kuDCPage* p0 = _pages->lock(0, true);
    if (!p0)
        return false;
    std::memcpy(_hdr, p0->buf, kHeaderBytes);
    _pages->unlock(p0);
    if (get32(_hdr + kHMagic) != kMagic || get32(_hdr + kHVersionA) != kVersionA ||
        get32(_hdr + kHVersionB) != kVersionB || !headerGeometryValid(_hdr))
        return false;
    if (_journal->replay() != kOk)
        return false;
    p0 = _pages->lock(0, true);
    if (!p0)
        return false;
    std::memcpy(_hdr, p0->buf, kHeaderBytes);
    _pages->unlock(p0);
    if (get32(_hdr) != headerChecksum(_hdr) || !headerGeometryValid(_hdr))
        return false;
    if (!loadGroups())
        return false;
    // Replayed changes go home and the journal starts empty, so that sectors
    // a crashed run left behind can never be read as part of a later lap.
    if (_journal->checkpoint(true) != kOk || !_journal->resetJournal())
        return false;
    return true;
}

int32_t kuDiskCacheFile::checkpoint(bool force) { return _file ? _journal->checkpoint(force) : kFailed; }

int32_t kuDiskCacheFile::commitDurable() { return _file ? _journal->commitDurable() : kFailed; }

uint32_t kuDiskCacheFile::journalWritePosition() const { return _journal ? _journal->writePosition() : 0; }

uint32_t kuDiskCacheFile::nextSerial() const { return _journal ? _journal->nextSerial() : 1; }

// ---------------------------------------------------------------------------
// Groups

void kuDiskCacheFile::gRemove(uint32_t g)
{
    Group& x = _groups[g];
    if (x.list < 0)
        return;
    GroupList& l = _glists[x.list];
    if (x.prev != kNone)
        _groups[x.prev].next = x.next;
    else
        l.head = x.next;
    if (x.next != kNone)
        _groups[x.next].prev = x.prev;
    else
        l.tail = x.prev;
    --l.count;
    x.prev = x.next = kNone;
    x.list = -1;
}

void kuDiskCacheFile::gPushHead(int list, uint32_t g)
{
    gRemove(g);
    GroupList& l = _glists[list];
    Group& x = _groups[g];
    x.next = l.head;
    x.prev = kNone;
    if (l.head != kNone)
        _groups[l.head].prev = g;
    else
        l.tail = g;
    l.head = g;
    x.list = list;
    ++l.count;
}

void kuDiskCacheFile::gPushTail(int list, uint32_t g)
{
    gRemove(g);
    GroupList& l = _glists[list];
    Group& x = _groups[g];
    x.prev = l.tail;
    x.next = kNone;
    if (l.tail != kNone)
        _groups[l.tail].next = g;
    else
        l.head = g;
    l.tail = g;
    x.list = list;
    ++l.count;
}

void kuDiskCacheFile::listCounts(uint32_t out[5]) const
{
    for (int i = 0; i < kListCount; ++i)
        out[i] = _glists[i].count;
}

bool kuDiskCacheFile::writeGroupRecord(kuDCXact* x, uint32_t g)
{
    kuDCPage* f = _pages->lock(_layout.groupTablePage + g / kGroupRecordsPerPage, true);
    if (!f)
        return false;
    const uint32_t off = (g % kGroupRecordsPerPage) * 16;
    _groups[g].rec.write(f->buf + off);
    _pages->markDirty(x, f, off, 16);
    _pages->unlock(f);
    return true;
}

kuDCPage* kuDiskCacheFile::lockBitmap(uint32_t g, uint8_t*& bits)
{
    kuDCPage* f = _pages->lock(_layout.bitmapPage + g / kBitmapsPerPage, true);
    bits = f ? f->buf + (g % kBitmapsPerPage) * 64 : nullptr;
    return f;
}

bool kuDiskCacheFile::loadGroups()
{
    const Layout& l = _layout;
    _groups.assign(l.groupCount, Group{});
    for (auto& gl : _glists)
        gl = GroupList{};
    for (uint32_t p = 0; p < l.groupTablePages; ++p) {
        kuDCPage* f = _pages->lock(l.groupTablePage + p, true);
        if (!f)
            return false;
        bool cleared = false;
        for (uint32_t r = 0; r < kGroupRecordsPerPage; ++r) {
            const uint32_t g = p * kGroupRecordsPerPage + r;
            if (g >= l.groupCount)
                break;
            GroupRecord& rec = _groups[g].rec;
            rec.read(f->buf + r * 16);
            if (rec.flags & kGOpenHandles) {
                rec.flags &= static_cast<uint16_t>(~kGOpenHandles);
                rec.write(f->buf + r * 16);
                cleared = true;
            }
            // The metadata groups and only they are reserved.
            const bool reserved = (rec.flags & kGReserved) != 0;
            if (reserved != (g < l.reservedGroups())) {
                _pages->unlock(f);
                return false;
            }
        }
        if (cleared) {
            _pages->markDirty(nullptr, f, 0, kPage);
            if (!_pages->writeBack(f, true)) {
                _pages->unlock(f);
                return false;
            }
        }
        _pages->unlock(f);
    }
    // The counts of a record follow from its bitmap; a shrink cut short (its
    // writes bypass the journal) can leave them apart, so the bitmap wins.
    std::vector<bool> tablePageChanged(l.groupTablePages, false);
    for (uint32_t p = 0; p < l.bitmapPages; ++p) {
        kuDCPage* f = _pages->lock(l.bitmapPage + p, true);
        if (!f)
            return false;
        for (uint32_t i = 0; i < kBitmapsPerPage; ++i) {
            const uint32_t g = p * kBitmapsPerPage + i;
            if (g < l.reservedGroups() || g >= l.groupCount)
                continue;
            GroupRecord& rec = _groups[g].rec;
            uint16_t freeSectors = 0, largest = 0;
            countFree(f->buf + i * 64, freeSectors, largest);
            if (freeSectors != rec.freeSectors || largest != rec.largestRun) {
                rec.freeSectors = freeSectors;
                rec.largestRun = largest;
                tablePageChanged[g / kGroupRecordsPerPage] = true;
            }
        }
        _pages->unlock(f);
    }
    for (uint32_t p = 0; p < l.groupTablePages; ++p) {
        if (!tablePageChanged[p])
            continue;
        kuDCPage* f = _pages->lock(l.groupTablePage + p, true);
        if (!f)
            return false;
        for (uint32_t r = 0; r < kGroupRecordsPerPage && p * kGroupRecordsPerPage + r < l.groupCount; ++r)
            _groups[p * kGroupRecordsPerPage + r].rec.write(f->buf + r * 16);
        _pages->markDirty(nullptr, f, 0, kPage);
        const bool ok = _pages->writeBack(f, true);
        _pages->unlock(f);
        if (!ok)
            return false;
    }
    const uint32_t limitGroups = appliedLimit() / kGroupBytes;
    std::vector<uint32_t> used;
    for (uint32_t g = l.reservedGroups(); g < l.groupCount; ++g) {
        // Free groups are taken from the tail, lowest first, so that the
        // file grows only as far as it is used.
        if (_groups[g].rec.flags == 0)
            g < limitGroups ? gPushHead(kFree, g) : gPushTail(kReserve, g);
        else
            used.push_back(g);
    }
    std::stable_sort(used.begin(), used.end(),
                     [&](uint32_t a, uint32_t b) { return _groups[a].rec.time < _groups[b].rec.time; });
    for (uint32_t g : used)
        gPushHead((_groups[g].rec.flags & kGKindMask) == kGKindIndex ? kIndexList : kIdle, g);
    return true;
}

int32_t kuDiskCacheFile::allocateSectors(kuDCXact* x, uint32_t n, uint16_t kind, uint32_t& first, uint32_t& generation)
{
    if (n == 0 || n > kMaxSmallSectors + 1)
        return kFailed;
    uint32_t g = kNone;
    int from = -1;
    auto scan = [&](int list) {
        for (uint32_t i = _glists[list].head; i != kNone; i = _groups[i].next)
            if (_groups[i].rec.largestRun >= n) {
                g = i;
                from = list;
                return;
            }
    };
    if (kind == kGKindData) {
        scan(kBusy);
        if (g == kNone)
            scan(kIdle);
    } else {
        scan(kIndexList);
    }
    bool evicted = false;
    if (g == kNone) {
        // A group used before is taken back rather than the file grown past
        // what the large entries leave of the limit.
        const bool grow = _glists[kFree].tail != kNone &&
                          !(growthOverLimit(_glists[kFree].tail) &&
                            (_glists[kIdle].tail != kNone || _glists[kBusy].tail != kNone));
        if (grow) {
            g = _glists[kFree].tail;
            from = kFree;
        } else if (_glists[kIdle].tail != kNone) {
            g = _glists[kIdle].tail;
            evicted = true;
        } else if (_glists[kBusy].tail != kNone) {
            g = _glists[kBusy].tail;
            evicted = true;
        } else {
            return kFailed;
        }
    }
    // A group's space is reserved when it is first taken, so that no later
    // write into it (entry data, or index pages at a checkpoint or a replay)
    // can fail for want of room.
    if (from == kFree && !_file->reserve(uint64_t(g) * kGroupBytes, kGroupBytes)) {
        fail(true);
        return kFailed;
    }
    gRemove(g);
    Group& grp = _groups[g];
    uint8_t* bits = nullptr;
    kuDCPage* bm = lockBitmap(g, bits);
    if (!bm) {
        gPushHead(from == kFree || from < 0 ? kFree : from, g);
        return kFailed;
    }
    if (evicted) {
        // Every record of the group goes stale at once.
        grp.rec.generation = grp.rec.generation + 1 == 0 ? 1 : grp.rec.generation + 1;
        grp.rec.flags = 0;
        grp.rec.freeSectors = grp.rec.largestRun = kSectorsPerGroup;
        grp.openHandles = 0;
        std::memset(bits, 0, 64);
        _pages->markDirty(x, bm, (g % kBitmapsPerPage) * 64, 64);
        x->freesSpace = true;
        _journal->noteFreed(g);
    }
    // Best fit: the smallest free run that holds n (the first of equals).
    uint32_t bestStart = kNone, bestLen = kNone;
    for (uint32_t s = 0; s < kSectorsPerGroup;) {
        if (bitSet(bits, s)) {
            ++s;
            continue;
        }
        uint32_t e = s;
        while (e < kSectorsPerGroup && !bitSet(bits, e))
            ++e;
        const uint32_t len = e - s;
        if (len >= n && len < bestLen) {
            bestStart = s;
            bestLen = len;
        }
        s = e;
    }
    if (bestStart == kNone) {
        // The record's run was out of date: correct it and keep the group listed.
        countFree(bits, grp.rec.freeSectors, grp.rec.largestRun);
        _pages->unlock(bm);
        gPushHead(from >= 0 && from != kFree ? from : kIdle, g);
        writeGroupRecord(x, g);
        return kFailed;
    }
    for (uint32_t s = bestStart; s < bestStart + n; ++s)
        setBit(bits, s, true);
    _pages->markDirty(x, bm, (g % kBitmapsPerPage) * 64 + (bestStart / 32) * 4,
              ((bestStart + n - 1) / 32 - bestStart / 32 + 1) * 4);
    countFree(bits, grp.rec.freeSectors, grp.rec.largestRun);
    _pages->unlock(bm);
    grp.rec.flags = static_cast<uint16_t>(kGInUse | kind | (grp.openHandles ? kGOpenHandles : 0));
    if (kind == kGKindIndex)
        gPushHead(kIndexList, g);
    else if (from == kBusy || grp.openHandles > 0)
        gPushHead(kBusy, g);
    else
        gPushHead(kIdle, g);
    if (!writeGroupRecord(x, g))
        return kFailed;
    first = g * kSectorsPerGroup + bestStart;
    generation = grp.rec.generation;
    return kOk;
}

kuDCPage* kuDiskCacheFile::allocateIndexPage(kuDCXact* x)
{
    uint32_t first = 0, gen = 0;
    if (allocateSectors(x, 8, kGKindIndex, first, gen) != kOk)
        return nullptr;
    kuDCPage* f = _pages->lock(first / 8, false);
    if (f)
        std::memset(f->buf, 0, kPage);
    return f;
}

int32_t kuDiskCacheFile::freeSectors(kuDCXact* x, uint32_t first, uint32_t count)
{
    const uint32_t g = first / kSectorsPerGroup;
    const uint32_t s0 = first % kSectorsPerGroup;
    if (g >= _groups.size() || g < _layout.reservedGroups() || s0 + count > kSectorsPerGroup)
        return kFailed;
    uint8_t* bits = nullptr;
    kuDCPage* bm = lockBitmap(g, bits);
    if (!bm)
        return kFailed;
    for (uint32_t s = s0; s < s0 + count; ++s)
        setBit(bits, s, false);
    _pages->markDirty(x, bm, (g % kBitmapsPerPage) * 64 + (s0 / 32) * 4, ((s0 + count - 1) / 32 - s0 / 32 + 1) * 4);
    countFree(bits, _groups[g].rec.freeSectors, _groups[g].rec.largestRun);
    _pages->unlock(bm);
    x->freesSpace = true;
    _journal->noteFreed(g);
    return writeGroupRecord(x, g) ? kOk : kFailed;
}

int32_t kuDiskCacheFile::emptyGroup(kuDCXact* x, uint32_t g)
{
    if (g < _layout.reservedGroups() || g >= _groups.size())
        return kFailed;
    kuDCXact* own = nullptr;
    if (!x) {
        own = x = _journal->beginTransaction(16);
        if (!x)
            return kFailed;
    }
    uint8_t* bits = nullptr;
    kuDCPage* bm = lockBitmap(g, bits);
    if (!bm) {
        if (own)
            _journal->abort(own);
        return kFailed;
    }
    Group& grp = _groups[g];
    grp.rec.flags = 0;
    grp.rec.freeSectors = grp.rec.largestRun = kSectorsPerGroup;
    grp.rec.generation = grp.rec.generation + 1 == 0 ? 1 : grp.rec.generation + 1;
    grp.openHandles = 0;
    std::memset(bits, 0, 64);
    _pages->markDirty(x, bm, (g % kBitmapsPerPage) * 64, 64);
    _pages->unlock(bm);
    x->freesSpace = true;
    _journal->noteFreed(g);
    if (!writeGroupRecord(x, g)) {
        if (own)
            _journal->abort(own);
        return kFailed;
    }
    return own ? _journal->commit(own) : kOk;
}

bool kuDiskCacheFile::touchGroup(uint32_t g, int openDelta, kuDCXact* x)
{
    Group& grp = _groups[g];
    const GroupRecord before = grp.rec;
    if (openDelta < 0 && grp.openHandles > 0)
        --grp.openHandles;
    else if (openDelta > 0)
        ++grp.openHandles;
    grp.rec.time = now();
    if (grp.openHandles > 0) {
        grp.rec.flags |= kGOpenHandles;
        if (grp.list == kIdle || grp.list == kBusy)
            gPushHead(kBusy, g);
    } else {
        grp.rec.flags &= static_cast<uint16_t>(~kGOpenHandles);
        if (grp.list == kIdle || grp.list == kBusy)
            gPushHead(kIdle, g);
    }
    // The record goes to the journal only when its bytes change; the open-
    // handle flag is cleared at every opening anyway.
    if (before.time == grp.rec.time && before.flags == grp.rec.flags)
        return true;
    if (x)
        return writeGroupRecord(x, g);
    kuDCXact* own = _journal->beginTransaction(8);
    if (!own)
        return false;
    if (!writeGroupRecord(own, g)) {
        _journal->abort(own);
        return false;
    }
    return _journal->commit(own) == kOk;
}

void kuDiskCacheFile::applySizeLimit(uint64_t bytes)
{
    if (!_file)
        return;
    _configuredLimit = std::clamp<uint64_t>(bytes, kMinLimit, kMaxLimit);
    const uint32_t target =
        static_cast<uint32_t>(std::min<uint64_t>((_configuredLimit + kGroupBytes - 1) / kGroupBytes * kGroupBytes, kMaxLimit));
    const uint32_t applied = appliedLimit();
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
        for (uint32_t g = oldGroups; g < newGroups; ++g)
            if (_groups[g].list == kReserve)
                gPushHead(kFree, g);
    } else if (newGroups < oldGroups || target != applied) {
        if (!shrink(target))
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

bool kuDiskCacheFile::shrink(uint32_t target)
{
    const uint32_t n = target / kGroupBytes;
    if (_journal->checkpoint(true) != kOk)
        return false;
    // The changes of the shrink go straight to the file, page by page; the
    // pending limit in the header makes the next opening do it again when it
    // was cut short.
    std::vector<uint8_t> keep(static_cast<size_t>(n) * kSectorsPerGroup, 1);
    auto direct = [&](kuDCPage* f) {
        _pages->markDirty(nullptr, f, 0, kPage);
        const bool ok = _pages->writeBack(f, true);
        _pages->unlock(f);
        return ok;
    };
    for (uint32_t g = std::max(n, _layout.reservedGroups()); g < _layout.groupCount; ++g) {
        Group& grp = _groups[g];
        if ((grp.rec.flags & kGKindMask) == kGKindIndex && (grp.rec.flags & kGInUse)) {
            uint8_t* bits = nullptr;
            kuDCPage* bm = lockBitmap(g, bits);
            if (!bm)
                return false;
            uint8_t copy[64];
            std::memcpy(copy, bits, 64);
            _pages->unlock(bm);
            for (uint32_t p = 0; p < kPagesPerGroup; ++p) {
                if (!bitSet(copy, p * 8))
                    continue;
                kuDCPage* bp = _pages->lock(g * kPagesPerGroup + p, true);
                if (!bp)
                    return false;
                const uint32_t count = std::min<uint32_t>(get16(bp->buf), kRecordsPerBucket);
                for (uint32_t i = 0; i < count; ++i) {
                    EntryRecord r;
                    r.read(bp->buf + kBucketHead + i * kRecordSize);
                    const uint32_t dg = r.first / kSectorsPerGroup;
                    if (!r.large && dg < n && dg < _groups.size() && r.generation == _groups[dg].rec.generation &&
                        (r.first % kSectorsPerGroup) + r.count <= kSectorsPerGroup)
                        for (uint32_t s = 0; s < r.count; ++s)
                            keep[r.first + s] = 0;
                }
                _pages->unlock(bp);
            }
        }
        if (grp.rec.flags != 0 || grp.list != kReserve) {
            gRemove(g);
            uint8_t* bits = nullptr;
            kuDCPage* bm = lockBitmap(g, bits);
            if (!bm)
                return false;
            std::memset(bits, 0, 64);
            if (!direct(bm))
                return false;
            grp.rec.generation = grp.rec.generation + 1 == 0 ? 1 : grp.rec.generation + 1;
            grp.rec.flags = 0;
            grp.rec.freeSectors = grp.rec.largestRun = kSectorsPerGroup;
            grp.openHandles = 0;
            kuDCPage* gt = _pages->lock(_layout.groupTablePage + g / kGroupRecordsPerPage, true);
            if (!gt)
                return false;
            grp.rec.write(gt->buf + (g % kGroupRecordsPerPage) * 16);
            if (!direct(gt))
                return false;
        }
        gPushTail(kReserve, g);
    }
    for (uint32_t g = _layout.reservedGroups(); g < n; ++g) {
        bool all = true;
        for (uint32_t s = 0; s < kSectorsPerGroup && all; ++s)
            all = keep[g * kSectorsPerGroup + s] != 0;
        if (all)
            continue;
        uint8_t* bits = nullptr;
        kuDCPage* bm = lockBitmap(g, bits);
        if (!bm)
            return false;
        for (uint32_t s = 0; s < kSectorsPerGroup; ++s)
            if (!keep[g * kSectorsPerGroup + s])
                setBit(bits, s, false);
        Group& grp = _groups[g];
        countFree(bits, grp.rec.freeSectors, grp.rec.largestRun);
        if (!direct(bm))
            return false;
        if (grp.rec.freeSectors == kSectorsPerGroup && (grp.list == kBusy || grp.list == kIdle)) {
            grp.rec.flags = 0;
            gPushHead(kFree, g);
        }
        kuDCPage* gt = _pages->lock(_layout.groupTablePage + g / kGroupRecordsPerPage, true);
        if (!gt)
            return false;
        grp.rec.write(gt->buf + (g % kGroupRecordsPerPage) * 16);
        if (!direct(gt))
            return false;
    }
    // Directory entries of dropped bucket pages move to the nearest kept page.
    const uint32_t firstDropped = target / kPage;
    std::vector<uint32_t> dir(_layout.dirEntries);
    for (uint32_t p = 0; p < _layout.dirPages; ++p) {
        kuDCPage* f = _pages->lock(_layout.dirPage + p, true);
        if (!f)
            return false;
        for (uint32_t i = 0; i < kDirPerPage && p * kDirPerPage + i < _layout.dirEntries; ++i)
            dir[p * kDirPerPage + i] = get32(f->buf + i * 4);
        _pages->unlock(f);
    }
    uint32_t keptPage = kNone;
    for (uint32_t h = 0; h < dir.size() && keptPage == kNone; ++h)
        if (dir[h] < firstDropped)
            keptPage = dir[h];
    if (keptPage == kNone)
        return false;
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> ranges; // kept page -> hashes to add
    std::vector<bool> pageChanged(_layout.dirPages, false);
    for (uint32_t h = 0; h < dir.size(); ++h) {
        if (dir[h] < firstDropped) {
            keptPage = dir[h];
            continue;
        }
        dir[h] = keptPage;
        pageChanged[h / kDirPerPage] = true;
        auto it = ranges.try_emplace(keptPage, h, h).first;
        it->second.first = std::min(it->second.first, h);
        it->second.second = std::max(it->second.second, h);
    }
    for (auto& [page, r] : ranges) {
        kuDCPage* b = _pages->lock(page, true);
        if (!b)
            return false;
        if (r.first < get16(b->buf + 2))
            put16(b->buf + 2, static_cast<uint16_t>(r.first));
        if (r.second > get16(b->buf + 4))
            put16(b->buf + 4, static_cast<uint16_t>(r.second));
        if (!direct(b))
            return false;
    }
    for (uint32_t p = 0; p < _layout.dirPages; ++p) {
        if (!pageChanged[p])
            continue;
        kuDCPage* f = _pages->lock(_layout.dirPage + p, true);
        if (!f)
            return false;
        for (uint32_t i = 0; i < kDirPerPage; ++i)
            put32(f->buf + i * 4, dir[p * kDirPerPage + i]);
        if (!direct(f))
            return false;
    }
    const int64_t size = _file->size();
    if (size > static_cast<int64_t>(target) && !_file->truncate(target))
        return false;
    // All of it is durable before the header says the shrink is done.
    if (!_file->sync())
        return false;
    return true;
}

// ---------------------------------------------------------------------------
// The index

void kuDiskCacheFile::writeHeader(kuDCXact* x, kuDCPage* page0, uint32_t offset, uint32_t length)
{
    put32(_hdr, headerChecksum(_hdr));
    std::memcpy(page0->buf, _hdr, kHeaderBytes);
    _pages->markDirty(x, page0, offset, length);
    _pages->markDirty(x, page0, 0, 4);
}

bool kuDiskCacheFile::slotInUse(uint16_t db) const
{
    if (db == 0)
        return false;
    for (uint32_t i = 0; i < kDbSlots; ++i)
        if (get16(_hdr + kHDbSlots + i * kSlotBytes) == db)
            return true;
    return false;
}

bool kuDiskCacheFile::recordValid(const EntryRecord& r) const
{
    if (!slotInUse(r.db))
        return false;
    if (r.large)
        return r.first != 0;
    const uint32_t g = r.first / kSectorsPerGroup;
    return g >= _layout.reservedGroups() && g < _groups.size() && r.count > 0 &&
           (r.first % kSectorsPerGroup) + r.count <= kSectorsPerGroup && r.generation == _groups[g].rec.generation &&
           (_groups[g].rec.flags & kGKindMask) == kGKindData;
}

kuDiskCacheFile::Lookup kuDiskCacheFile::lookup(uint16_t db, const kuCacheId& id)
{
    Lookup L;
    const uint16_t hash = hashId(id);
    kuDCPage* d = _pages->lock(_layout.dirPage + hash / kDirPerPage, true);
    if (!d) {
        L.status = kFailed;
        return L;
    }
    const uint32_t bp = get32(d->buf + (hash % kDirPerPage) * 4);
    _pages->unlock(d);
    // The directory may only point at the first bucket page or at pages of
    // index groups below the limit.
    const uint32_t g = bp / kPagesPerGroup;
    const bool pageOk = bp == _layout.firstBucketPage() ||
                        (g >= _layout.reservedGroups() && g < _groups.size() &&
                         (_groups[g].rec.flags & kGKindMask) == kGKindIndex && bp < appliedLimit() / kPage);
    if (!pageOk) {
        fail(true);
        L.status = kFailed;
        return L;
    }
    kuDCPage* b = _pages->lock(bp, true);
    if (!b) {
        L.status = kFailed;
        return L;
    }
    const uint32_t count = get16(b->buf);
    if (count > kRecordsPerBucket || hash < get16(b->buf + 2) || hash > get16(b->buf + 4)) {
        _pages->unlock(b);
        fail(true);
        L.status = kFailed;
        return L;
    }
    uint8_t key[16];
    id.toBytes(key);
    uint32_t lo = 0, hi = count;
    while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        const uint8_t* r = b->buf + kBucketHead + mid * kRecordSize;
        const int c = compareKey(r + 4, static_cast<uint16_t>(get16(r + 26) >> 1), key, db);
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    L.bucket = b;
    L.pos = lo;
    if (lo < count) {
        const uint8_t* r = b->buf + kBucketHead + lo * kRecordSize;
        if (compareKey(r + 4, static_cast<uint16_t>(get16(r + 26) >> 1), key, db) == 0) {
            L.rec.read(r);
            L.status = recordValid(L.rec) ? kOk : kStale;
            return L;
        }
    }
    L.status = kNotFound;
    return L;
}

int32_t kuDiskCacheFile::purge(kuDCPage* b)
{
    const uint32_t count = std::min<uint32_t>(get16(b->buf), kRecordsPerBucket);
    std::vector<uint32_t> dropped;
    std::map<uint32_t, std::vector<EntryRecord>> frees; // group -> records whose sectors go
    std::vector<uint32_t> largeFiles;
    for (uint32_t i = 0; i < count; ++i) {
        EntryRecord r;
        r.read(b->buf + kBucketHead + i * kRecordSize);
        if (recordValid(r))
            continue;
        dropped.push_back(i);
        if (r.large) {
            largeFiles.push_back(r.first);
            continue;
        }
        const uint32_t g = r.first / kSectorsPerGroup;
        if (g >= _layout.reservedGroups() && g < _groups.size() && r.count > 0 &&
            (r.first % kSectorsPerGroup) + r.count <= kSectorsPerGroup && r.generation == _groups[g].rec.generation)
            frees[g].push_back(r);
    }
    if (dropped.empty())
        return kOk;
    if (!frees.empty() && _journal->makeRoom(1024, true) != kOk)
        return kFailed;
    for (auto& [g, recs] : frees) {
        kuDCXact* x = _journal->beginTransaction(1024);
        if (!x)
            return kFailed;
        for (const EntryRecord& r : recs)
            if (freeSectors(x, r.first, r.count) != kOk) {
                _journal->abort(x);
                return kFailed;
            }
        if (_journal->commit(x) != kOk)
            return kFailed;
    }
    kuDCXact* x = _journal->beginTransaction(8);
    if (!x)
        return kFailed;
    uint32_t n = count;
    for (auto it = dropped.rbegin(); it != dropped.rend(); ++it) {
        std::memmove(b->buf + kBucketHead + *it * kRecordSize, b->buf + kBucketHead + (*it + 1) * kRecordSize,
                     (n - *it - 1) * kRecordSize);
        --n;
    }
    put16(b->buf, static_cast<uint16_t>(n));
    _pages->markDirty(x, b, 0, kBucketHead + kRecordSize * n);
    if (_journal->commit(x) != kOk)
        return kFailed;
    for (uint32_t number : largeFiles)
        _fs->remove(largePath(number));
    return kOk;
}

int32_t kuDiskCacheFile::split(kuDCPage*& b, uint16_t hash)
{
    const uint32_t count = get16(b->buf);
    const uint16_t low = get16(b->buf + 2), high = get16(b->buf + 4);
    std::vector<uint16_t> hashes(count);
    for (uint32_t i = 0; i < count; ++i)
        hashes[i] = get16(b->buf + kBucketHead + i * kRecordSize + 24);
    std::sort(hashes.begin(), hashes.end());
    uint32_t c = hashes.empty() ? low : hashes[0];
    int best = -1;
    for (uint32_t i = 1; i < count; ++i) {
        if (hashes[i] == hashes[i - 1])
            continue;
        const int d = std::abs(static_cast<int>(i) - static_cast<int>(count / 2));
        if (best < 0 || d <= best) {
            best = d;
            c = hashes[i - 1];
        }
    }
    if (c >= high)
        c = high - 1u;
    if (c < low)
        c = low;
    const uint32_t firstDir = (c + 1) / kDirPerPage, lastDir = high / kDirPerPage;
    std::vector<kuDCPage*> dirs;
    for (uint32_t p = firstDir; p <= lastDir; ++p) {
        kuDCPage* f = _pages->lock(_layout.dirPage + p, true);
        if (!f) {
            for (kuDCPage* d : dirs)
                _pages->unlock(d);
            return kFailed;
        }
        dirs.push_back(f);
    }
    auto unlockDirs = [&] {
        for (kuDCPage* d : dirs)
            _pages->unlock(d);
    };
    kuDCXact* x = _journal->beginTransaction(8 * static_cast<uint32_t>(dirs.size()) + 32);
    if (!x) {
        unlockDirs();
        return kFailed;
    }
    kuDCPage* nb = allocateIndexPage(x);
    if (!nb) {
        _journal->abort(x);
        unlockDirs();
        return kFailed;
    }
    std::vector<uint8_t> recs(b->buf + kBucketHead, b->buf + kBucketHead + count * kRecordSize);
    uint32_t nOld = 0, nNew = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* r = &recs[i * kRecordSize];
        if (get16(r + 24) <= c)
            std::memcpy(b->buf + kBucketHead + (nOld++) * kRecordSize, r, kRecordSize);
        else
            std::memcpy(nb->buf + kBucketHead + (nNew++) * kRecordSize, r, kRecordSize);
    }
    put16(b->buf, static_cast<uint16_t>(nOld));
    put16(b->buf + 4, static_cast<uint16_t>(c));
    put16(nb->buf, static_cast<uint16_t>(nNew));
    put16(nb->buf + 2, static_cast<uint16_t>(c + 1));
    put16(nb->buf + 4, high);
    _pages->markDirty(x, b, 0, kBucketHead + kRecordSize * std::max(count, 1u));
    _pages->markDirty(x, nb, 0, kBucketHead + kRecordSize * std::max(nNew, 1u));
    for (uint32_t h = c + 1; h <= high; ++h) {
        kuDCPage* f = dirs[h / kDirPerPage - firstDir];
        put32(f->buf + (h % kDirPerPage) * 4, nb->page);
        _pages->markDirty(x, f, (h % kDirPerPage) * 4, 4);
    }
    const int32_t st = _journal->commit(x);
    unlockDirs();
    if (st != kOk) {
        _pages->unlock(nb);
        return st;
    }
    if (hash <= c) {
        _pages->unlock(nb);
    } else {
        _pages->unlock(b);
        b = nb;
    }
    return kOk;
}

int32_t kuDiskCacheFile::prepareInsert(uint16_t db, const kuCacheId& id, uint32_t keepGroup, Lookup& out)
{
    const uint16_t hash = hashId(id);
    for (int round = 0; round < 8; ++round) {
        Lookup L = lookup(db, id);
        if (L.status == kFailed)
            return kFailed;
        if (L.status == kOk) {
            _pages->unlock(L.bucket);
            return kExists;
        }
        kuDCPage* b = L.bucket;
        uint32_t count = get16(b->buf);
        if (L.status == kStale || count >= kRecordsPerBucket) {
            if (purge(b) != kOk) {
                _pages->unlock(b);
                return kFailed;
            }
            count = get16(b->buf);
            if (L.status == kStale || count < kRecordsPerBucket) {
                _pages->unlock(b);
                continue; // search again
            }
        }
        if (count >= kRecordsPerBucket) {
            if (get16(b->buf + 2) < get16(b->buf + 4)) {
                const int32_t st = split(b, hash);
                _pages->unlock(b);
                if (st != kOk)
                    return st;
                continue;
            }
            // One hash fills the page: empty the oldest groups its records use.
            std::vector<std::pair<uint32_t, uint32_t>> byAge; // (time, group)
            for (uint32_t i = 0; i < count; ++i) {
                EntryRecord r;
                r.read(b->buf + kBucketHead + i * kRecordSize);
                if (!r.large && r.first / kSectorsPerGroup < _groups.size())
                    byAge.emplace_back(_groups[r.first / kSectorsPerGroup].rec.time, r.first / kSectorsPerGroup);
            }
            std::sort(byAge.begin(), byAge.end());
            int32_t st = kFailed;
            for (auto& [t, g] : byAge)
                if (g != keepGroup && (st = emptyGroup(nullptr, g)) == kOk)
                    break;
            if (st == kOk)
                st = purge(b);
            const uint32_t after = get16(b->buf);
            _pages->unlock(b);
            if (st != kOk || after >= kRecordsPerBucket)
                return kFailed;
            continue;
        }
        out = L;
        return kOk;
    }
    return kFailed;
}

void kuDiskCacheFile::placeRecord(kuDCXact* x, Lookup& L, const EntryRecord& rec)
{
    kuDCPage* b = L.bucket;
    const uint32_t count = get16(b->buf);
    uint8_t* base = b->buf + kBucketHead;
    std::memmove(base + (L.pos + 1) * kRecordSize, base + L.pos * kRecordSize, (count - L.pos) * kRecordSize);
    rec.write(base + L.pos * kRecordSize);
    put16(b->buf, static_cast<uint16_t>(count + 1));
    _pages->markDirty(x, b, 0, 2);
    _pages->markDirty(x, b, kBucketHead + L.pos * kRecordSize, (count + 1 - L.pos) * kRecordSize);
}

int32_t kuDiskCacheFile::insertRecord(const EntryRecord& rec)
{
    if (_journal->makeRoom(8 * _layout.dirPages + 80, false) != kOk)
        return kFailed;
    Lookup L;
    const int32_t st = prepareInsert(rec.db, kuCacheId::fromBytes(rec.id),
                                     rec.large ? kNone : rec.first / kSectorsPerGroup, L);
    if (st != kOk)
        return st;
    kuDCXact* x = _journal->beginTransaction(24);
    if (!x) {
        _pages->unlock(L.bucket);
        return kFailed;
    }
    placeRecord(x, L, rec);
    const int32_t cs = _journal->commit(x);
    _pages->unlock(L.bucket);
    return cs;
}

int32_t kuDiskCacheFile::put(uint16_t db, const kuCacheId& id, const void* data, uint64_t size)
{
    if (!_file)
        return kFailed;
    if (!slotInUse(db) || (!data && size))
        return kFailed;
    if (size == 0 || size > kMaxLimit)
        return kBadBuffer;
    if (_handles->pending(db, id))
        return kExists;
    int32_t st = removeEntry(db, id);
    if (st != kOk && st != kNotFound)
        return st;
    const uint32_t sectors = static_cast<uint32_t>((size + kSector - 1) / kSector);
    if (sectors > kMaxSmallSectors) {
        Handle h = 0;
        st = createEntry(db, id, size, h);
        if (st == kOk)
            st = writeEntry(h, data, size);
        closeEntry(h);
        return st;
    }
    if (_journal->makeRoom(8 * _layout.dirPages + 80, false) != kOk)
        return kFailed;
    // When the next allocation would have to evict, the eviction is made
    // durable on its own before any new bytes land in that group.
    bool room = _glists[kFree].count > 0;
    for (int list : {kBusy, kIdle})
        for (uint32_t g = _glists[list].head; g != kNone && !room; g = _groups[g].next)
            room = _groups[g].rec.largestRun >= sectors;
    if (!room) {
        uint32_t victim = _glists[kIdle].tail != kNone ? _glists[kIdle].tail : _glists[kBusy].tail;
        if (victim == kNone)
            return kFailed;
        if (emptyGroup(nullptr, victim) != kOk || _journal->commitDurable() != kOk)
            return kFailed;
    }
    roomForAGroup();
    Lookup L;
    st = prepareInsert(db, id, kNone, L);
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
    if (allocateSectors(x, sectors, kGKindData, rec.first, rec.generation) != kOk) {
        _journal->abort(x);
        _pages->unlock(L.bucket);
        return kFailed;
    }
    const uint32_t g = rec.first / kSectorsPerGroup;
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
    touchGroup(g, 0, x);
    const uint64_t bytes = static_cast<uint64_t>(sectors) * kSector;
    const uint8_t* src = static_cast<const uint8_t*>(data);
    std::vector<uint8_t> padded;
    if (size < bytes) {
        padded.assign(bytes, 0);
        std::memcpy(padded.data(), data, size);
        src = padded.data();
    }
    // The transaction is still open, so its record cannot reach the journal
    // before these bytes are written (and synced, at the journal's flush).
    if (!_file->write(static_cast<uint64_t>(rec.first) * kSector, src, bytes)) {
        _journal->abort(x);
        _pages->unlock(L.bucket);
        fail(true);
        return kFailed;
    }
    _journal->dataWritten();
    placeRecord(x, L, rec);
    st = _journal->commit(x);
    _pages->unlock(L.bucket);
    return st;
}

int32_t kuDiskCacheFile::removeRecordAt(kuDCPage* b, uint32_t pos, bool freeData)
{
    EntryRecord r;
    r.read(b->buf + kBucketHead + pos * kRecordSize);
    kuDCXact* x = _journal->beginTransaction(24);
    if (!x)
        return kFailed;
    if (freeData && !r.large && freeSectors(x, r.first, r.count) != kOk) {
        _journal->abort(x);
        return kFailed;
    }
    const uint32_t count = get16(b->buf);
    uint8_t* base = b->buf + kBucketHead;
    std::memmove(base + pos * kRecordSize, base + (pos + 1) * kRecordSize, (count - pos - 1) * kRecordSize);
    std::memset(base + (count - 1) * kRecordSize, 0, kRecordSize);
    put16(b->buf, static_cast<uint16_t>(count - 1));
    _pages->markDirty(x, b, 0, 2);
    _pages->markDirty(x, b, kBucketHead + pos * kRecordSize, (count - pos) * kRecordSize);
    const int32_t st = _journal->commit(x);
    if (st == kOk && freeData && r.large) {
        _fs->remove(largePath(r.first));
        countLargeFiles();
    }
    return st;
}

// ---------------------------------------------------------------------------
// Databases and entries

uint16_t kuDiskCacheFile::openDatabase(const char16_t* name, uint16_t key)
{
    if (!_file || !name)
        return 0;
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
        for (uint32_t i = 0; slot < 0 && i < kDbSlots; ++i) {
            const uint32_t t = get32(_hdr + kHDbSlots + i * kSlotBytes + 4);
            if (oldest == kNone || t < get32(_hdr + kHDbSlots + oldest * kSlotBytes + 4))
                oldest = i;
        }
        if (slot < 0)
            slot = static_cast<int>(oldest);
        uint32_t counter = get32(_hdr + kHDbCounter);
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
    return st == kOk ? id : 0;
}

int32_t kuDiskCacheFile::openEntry(uint16_t db, const kuCacheId& id, Handle& out)
{
    out = 0;
    if (!_file)
        return kFailed;
    Lookup L = lookup(db, id);
    if (L.status == kFailed)
        return kFailed;
    if (L.status == kStale) {
        const int32_t st = purge(L.bucket);
        _pages->unlock(L.bucket);
        return st == kOk ? kNotFound : kFailed;
    }
    _pages->unlock(L.bucket);
    if (L.status != kOk)
        return kNotFound;
    kuDCHandleObj h;
    h.id = id;
    h.db = db;
    h.generation = L.rec.generation;
    h.first = L.rec.first;
    h.count = L.rec.count;
    h.large = L.rec.large;
    if (h.large) {
        h.fileNumber = L.rec.first;
        h.file = _fs->open(largePath(h.fileNumber), kuDCFileSystem::Open::Existing);
        if (!h.file)
            return kFailed;
    } else if (!touchGroup(h.first / kSectorsPerGroup, +1, nullptr)) {
        return kFailed;
    }
    out = _handles->add(std::move(h));
    return kOk;
}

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
    Lookup L = lookup(db, id);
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
        if (allocateSectors(x, sectors, kGKindData, h.first, h.generation) != kOk) {
            _journal->abort(x);
            return kFailed;
        }
        h.count = sectors;
        if (!touchGroup(h.first / kSectorsPerGroup, +1, x)) {
            _journal->abort(x);
            return kFailed;
        }
        if (_journal->commit(x) != kOk)
            return kFailed;
    } else {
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
        put32(_hdr + kHNextFileNumber, number >= 0x3FFFFFu ? 1 : number + 1);
        writeHeader(x, p0, kHNextFileNumber, 4);
        const int32_t st = _journal->commit(x);
        _pages->unlock(p0);
        if (st != kOk)
            return kFailed;
        h.large = true;
        h.fileNumber = h.first = number;
        h.count = sectors & 0x1FFu;
        h.file = _fs->open(largePath(number), kuDCFileSystem::Open::CreateTruncate);
        if (!h.file)
            return kFailed;
    }
    out = _handles->add(std::move(h));
    return kOk;
}

int32_t kuDiskCacheFile::removeEntry(uint16_t db, const kuCacheId& id)
{
    if (!_file)
        return kFailed;
    Lookup L = lookup(db, id);
    if (L.status == kFailed)
        return kFailed;
    if (L.status == kStale) {
        const int32_t st = purge(L.bucket);
        _pages->unlock(L.bucket);
        return st == kOk ? kNotFound : kFailed;
    }
    if (L.status != kOk) {
        _pages->unlock(L.bucket);
        return kNotFound;
    }
    const int32_t st = removeRecordAt(L.bucket, L.pos, true);
    _pages->unlock(L.bucket);
    return st;
}

uint64_t kuDiskCacheFile::entrySize(Handle hd)
{
    kuDCHandleObj* h = _handles->find(hd);
    if (!h)
        return 0;
    if (h->large) {
        const int64_t s = h->file ? h->file->size() : -1;
        return s > 0 ? static_cast<uint64_t>(s) : 0;
    }
    if (_groups[h->first / kSectorsPerGroup].rec.generation != h->generation)
        return 0;
    return static_cast<uint64_t>(h->count) * kSector;
}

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

int32_t kuDiskCacheFile::writeEntry(Handle hd, const void* data, uint64_t capacity)
{
    kuDCHandleObj* h = _handles->find(hd);
    if (!h || !_file || (!data && capacity))
        return kFailed;
    if (!h->large && _groups[h->first / kSectorsPerGroup].rec.generation != h->generation)
        return kFailed;
    const uint64_t size = h->large ? capacity : static_cast<uint64_t>(h->count) * kSector;
    if (capacity > size || (h->large && capacity <= kMaxSmallSectors * kSector))
        return kFailed;
    if (!h->pending) {
        // Data under a live record is never overwritten in place: the record
        // goes (durably) first and comes back once the new bytes are written.
        Lookup L = lookup(h->db, h->id);
        if (L.status != kOk) {
            if (L.bucket)
                _pages->unlock(L.bucket);
            return kFailed;
        }
        int32_t st = removeRecordAt(L.bucket, L.pos, false);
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
        rec.generation = h->generation;
        rec.first = h->first;
        rec.count = h->count;
    }
    const int32_t st = insertRecord(rec);
    if (st != kOk)
        return st == kExists ? kFailed : st;
    h->pending = false;
    return kOk;
}

void kuDiskCacheFile::closeEntry(Handle hd)
{
    kuDCHandleObj h;
    if (!_handles->take(hd, h))
        return;
    if (h.large) {
        h.file.reset();
        if (h.pending)
            _fs->remove(largePath(h.fileNumber));
        return;
    }
    const uint32_t g = h.first / kSectorsPerGroup;
    if (!_file || _groups[g].rec.generation != h.generation)
        return;
    if (h.pending) {
        // Created but never written: its sectors go back.
        if (kuDCXact* x = _journal->beginTransaction(24)) {
            if (freeSectors(x, h.first, h.count) == kOk)
                _journal->commit(x);
            else
                _journal->abort(x);
        }
    }
    touchGroup(g, -1, nullptr);
}

int32_t kuDiskCacheFile::readDirect(uint16_t db, const kuCacheId& id, std::vector<uint8_t>& out)
{
    out.clear();
    if (!_file)
        return kFailed;
    Lookup L = lookup(db, id);
    if (L.status == kFailed)
        return kFailed;
    if (L.status == kStale) {
        const int32_t st = purge(L.bucket);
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
        out.resize(static_cast<size_t>(size));
        return f->read(0, out.data(), out.size()) ? kOk : kFailed;
    }
    out.resize(static_cast<size_t>(L.rec.count) * kSector);
    if (!_file->read(static_cast<uint64_t>(L.rec.first) * kSector, out.data(), out.size())) {
        out.clear();
        return kFailed;
    }
    touchGroup(L.rec.first / kSectorsPerGroup, 0, nullptr);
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
        if (bp == last)
            continue;
        last = bp;
        kuDCPage* b = _pages->lock(bp, true);
        if (!b)
            continue;
        const uint32_t count = std::min<uint32_t>(get16(b->buf), kRecordsPerBucket);
        for (uint32_t i = 0; i < count; ++i) {
            EntryRecord r;
            r.read(b->buf + kBucketHead + i * kRecordSize);
            if (recordValid(r))
                out.push_back({r.db, kuCacheId::fromBytes(r.id), r.large, r.large ? r.first : 0});
        }
        _pages->unlock(b);
    }
    return out;
}

bool kuDiskCacheFile::locate(uint16_t db, const kuCacheId& id, uint32_t& first, uint32_t& generation, bool& large)
{
    if (!_file)
        return false;
    Lookup L = lookup(db, id);
    if (L.bucket)
        _pages->unlock(L.bucket);
    if (L.status != kOk)
        return false;
    first = L.rec.first;
    generation = L.rec.generation;
    large = L.rec.large;
    return true;
}

std::string kuDiskCacheFile::verify()
{
    if (!_file)
        return "not open";
    char msg[160];
    if (get32(_hdr) != headerChecksum(_hdr) || get32(_hdr + kHMagic) != kMagic || !headerGeometryValid(_hdr))
        return "header";
    // Group records against their bitmaps.
    for (uint32_t g = _layout.reservedGroups(); g < _groups.size(); ++g) {
        uint8_t* bits = nullptr;
        kuDCPage* bm = lockBitmap(g, bits);
        if (!bm)
            return "bitmap read";
        uint16_t f = 0, l = 0;
        countFree(bits, f, l);
        _pages->unlock(bm);
        if (f != _groups[g].rec.freeSectors || l != _groups[g].rec.largestRun) {
            std::snprintf(msg, sizeof msg, "group %u counts %u/%u, bitmap %u/%u", g, _groups[g].rec.freeSectors,
                          _groups[g].rec.largestRun, f, l);
            return msg;
        }
    }
    // Directory and buckets.
    std::vector<uint8_t> owner(static_cast<size_t>(_groups.size()) * kSectorsPerGroup, 0);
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
                if (i > 0 && compareKey(b->buf + kBucketHead + (i - 1) * kRecordSize + 4,
                                        static_cast<uint16_t>(get16(b->buf + kBucketHead + (i - 1) * kRecordSize + 26) >> 1),
                                        r.id, r.db) >= 0) {
                    _pages->unlock(b);
                    return "record order";
                }
                if (!recordValid(r) || r.large)
                    continue;
                uint8_t* bits = nullptr;
                kuDCPage* bm = lockBitmap(r.first / kSectorsPerGroup, bits);
                if (!bm) {
                    _pages->unlock(b);
                    return "bitmap read";
                }
                for (uint32_t s = r.first; s < r.first + r.count; ++s) {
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
