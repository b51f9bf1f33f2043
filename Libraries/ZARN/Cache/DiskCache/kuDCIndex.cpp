/*
 * Finds, inserts and removes entry records in bucket pages reached through a directory of hashes.
 * A lookup turns the id into a hash, reads the bucket page number from the hash's directory slot
 * and searches that page. An insert repeats the lookup, making room by purging, splitting or
 * emptying a group, until a locked page with a free slot is left, and then places the record.
 * Changes are made in locked page frames and marked for a journal transaction. Only one
 * transaction can be active, so purge, split and prepareInsert must be called with none open.
 */
#include "DiskCache/kuDCIndex.h"

#include "DiskCache/kuDCGroupTable.h"
#include "DiskCache/kuDCJournal.h"
#include "DiskCache/kuDCPage.h"
#include "DiskCache/kuDCPageTable.h"
#include "DiskCache/kuDCXact.h"
#include "DiskCache/kuDiskCacheFile.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

namespace ku::ZARN {

using namespace dc;
using namespace dcst;

namespace {
// A group number that matches no group; it stands for "keep none" when a large entry is inserted.
constexpr uint32_t kNone = 0xFFFFFFFFu;
}

kuDCIndex::kuDCIndex(kuDiskCacheFile& owner, kuDCPageTable& pages, kuDCJournal& journal, kuDCGroupTable& groups)
    : _owner(owner), _pages(pages), _journal(journal), _groups(groups)
{
}

const Layout& kuDCIndex::layout() const { return _owner._layout; }

// A record goes stale without being touched: closing its database or moving its group to another
// generation is enough to make this test fail.
bool kuDCIndex::recordValid(const EntryRecord& r) const
{
    if (!_owner.slotInUse(r.db))
        return false;
    // For a large entry, first is the number of its own file and not a sector, so there is no
    // group to check.
    if (r.large)
        return r.first != 0;
    const uint32_t g = r.first / kSectorsPerGroup;
    return g >= layout().reservedGroups() && g < _groups.size() && r.count > 0 &&
           (r.first % kSectorsPerGroup) + r.count <= kSectorsPerGroup && r.generation == _groups[g].rec.generation &&
           (_groups[g].rec.flags & kGKindMask) == kGKindData;
}

kuDCIndex::Lookup kuDCIndex::lookup(uint16_t db, const kuCacheId& id)
{
    Lookup L;
    const uint16_t hash = hashId(id);
    kuDCPage* d = _pages.lock(layout().dirPage + hash / kDirPerPage, true);
    if (!d) {
        L.status = kFailed;
        return L;
    }
    const uint32_t bp = get32(d->buf + (hash % kDirPerPage) * 4);
    _pages.unlock(d);
    // The directory may only point at the first bucket page or at pages of
    // index groups below the limit.
    const uint32_t g = bp / kPagesPerGroup;
    // The number is checked before the page is locked, so a damaged directory slot cannot make
    // some other kind of page be read as a bucket.
    const bool pageOk = bp == layout().firstBucketPage() ||
                        (g >= layout().reservedGroups() && g < _groups.size() &&
                         (_groups[g].rec.flags & kGKindMask) == kGKindIndex && bp < _owner.appliedLimit() / kPage);
    if (!pageOk) {
        _owner.fail(true);
        L.status = kFailed;
        return L;
    }
    kuDCPage* b = _pages.lock(bp, true);
    if (!b) {
        L.status = kFailed;
        return L;
    }
    const uint32_t count = get16(b->buf);
    // The page starts with its record count, lowest hash and highest hash. A count beyond the
    // page's capacity would send the search past its records, and a range without this hash means
    // that directory and page disagree.
    if (count > kRecordsPerBucket || hash < get16(b->buf + 2) || hash > get16(b->buf + 4)) {
        _pages.unlock(b);
        _owner.fail(true);
        L.status = kFailed;
        return L;
    }
    uint8_t key[16];
    id.toBytes(key);
    uint32_t lo = 0, hi = count;
    while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        const uint8_t* r = b->buf + kBucketHead + mid * kRecordSize;
        // The database number sits above the lowest bit of this 16-bit field, hence the shift: a
        // field of 7 means database 3.
        const int c = compareKey(r + 4, static_cast<uint16_t>(get16(r + 26) >> 1), key, db);
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    L.bucket = b;
    // The search ends at the first record not below the key, so pos is the match if there is one
    // and otherwise the place where an insert keeps the order. An empty page gives 0.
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

// Works in three steps: sectors are freed in one transaction per group, the records leave the page
// in a last transaction, and large files are deleted at the end. The caller holds the page locked
// throughout.
int32_t kuDCIndex::purge(kuDCPage* b)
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
        // Only a record of the group's present generation still owns its sectors, for instance one
        // whose database is closed. A record of generation 4 in a group now at 5 is dropped but
        // frees nothing, as those sectors may belong to newer entries.
        if (g >= layout().reservedGroups() && g < _groups.size() && r.count > 0 &&
            (r.first % kSectorsPerGroup) + r.count <= kSectorsPerGroup && r.generation == _groups[g].rec.generation)
            frees[g].push_back(r);
    }
    if (dropped.empty())
        return kOk;
    if (!frees.empty() && _journal.makeRoom(1024, true) != kOk)
        return kFailed;
    for (auto& [g, recs] : frees) {
        kuDCXact* x = _journal.beginTransaction(1024);
        if (!x)
            return kFailed;
        for (const EntryRecord& r : recs)
            if (_groups.freeSectors(x, r.first, r.count) != kOk) {
                _journal.abort(x);
                return kFailed;
            }
        if (_journal.commit(x) != kOk)
            return kFailed;
    }
    kuDCXact* x = _journal.beginTransaction(8);
    if (!x)
        return kFailed;
    uint32_t n = count;
    // Going from the highest position down keeps the remaining positions right. Dropping 1 and 3
    // of five records first moves record 4 into slot 3, then moves two records down over slot 1,
    // which leaves three.
    for (auto it = dropped.rbegin(); it != dropped.rend(); ++it) {
        std::memmove(b->buf + kBucketHead + *it * kRecordSize, b->buf + kBucketHead + (*it + 1) * kRecordSize,
                     (n - *it - 1) * kRecordSize);
        --n;
    }
    put16(b->buf, static_cast<uint16_t>(n));
    _pages.markDirty(x, b, 0, kBucketHead + kRecordSize * n);
    if (_journal.commit(x) != kOk)
        return kFailed;
    // The files go only after the commit succeeded, so a failed one does not delete files that
    // records still name.
    for (uint32_t number : largeFiles)
        _owner._fs->remove(_owner.largePath(number));
    return kOk;
}

// Records with a hash up to a cut c stay and the others move to a new page. Records of one hash
// are never parted, because the directory has a single slot per hash. The page must cover at least
// two hashes, which prepareInsert checks.
int32_t kuDCIndex::split(kuDCPage*& b, uint16_t hash)
{
    const uint32_t count = get16(b->buf);
    const uint16_t low = get16(b->buf + 2), high = get16(b->buf + 4);
    // The page is ordered by id and database, so the hashes have to be sorted separately to find
    // the middle.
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
        // The cut is the change of hash nearest the middle, the later one on a tie. With hashes 2,
        // 5, 5, 8 the changes at 1 and 3 are equally near to 2, so c becomes 5: three records stay
        // and one moves.
        if (best < 0 || d <= best) {
            best = d;
            c = hashes[i - 1];
        }
    }
    // The new page must cover at least one hash. If every record has hash 20 in a page covering 10
    // to 20, c drops to 19, and the new page takes all of them and covers 20 alone.
    if (c >= high)
        c = high - 1u;
    if (c < low)
        c = low;
    // The directory pages for c + 1 to high are locked before anything is changed, so one that
    // cannot be read ends the split with the bucket as it was.
    const uint32_t firstDir = (c + 1) / kDirPerPage, lastDir = high / kDirPerPage;
    std::vector<kuDCPage*> dirs;
    for (uint32_t p = firstDir; p <= lastDir; ++p) {
        kuDCPage* f = _pages.lock(layout().dirPage + p, true);
        if (!f) {
            for (kuDCPage* d : dirs)
                _pages.unlock(d);
            return kFailed;
        }
        dirs.push_back(f);
    }
    auto unlockDirs = [&] {
        for (kuDCPage* d : dirs)
            _pages.unlock(d);
    };
    kuDCXact* x = _journal.beginTransaction(8 * static_cast<uint32_t>(dirs.size()) + 32);
    if (!x) {
        unlockDirs();
        return kFailed;
    }
    kuDCPage* nb = _groups.allocateIndexPage(x);
    if (!nb) {
        _journal.abort(x);
        unlockDirs();
        return kFailed;
    }
    // b is rewritten in place, so both pages are filled from a copy. Taking the records in their
    // old order leaves both pages sorted.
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
    _pages.markDirty(x, b, 0, kBucketHead + kRecordSize * std::max(count, 1u));
    _pages.markDirty(x, nb, 0, kBucketHead + kRecordSize * std::max(nNew, 1u));
    // Slots up to c already name b. The counter is wider than 16 bits, so the loop also ends when
    // high is 65535.
    for (uint32_t h = c + 1; h <= high; ++h) {
        kuDCPage* f = dirs[h / kDirPerPage - firstDir];
        put32(f->buf + (h % kDirPerPage) * 4, nb->page);
        _pages.markDirty(x, f, (h % kDirPerPage) * 4, 4);
    }
    const int32_t st = _journal.commit(x);
    unlockDirs();
    if (st != kOk) {
        _pages.unlock(nb);
        return st;
    }
    // Whatever the outcome, b is the one bucket page left locked, so the caller can unlock it
    // before looking at the status.
    if (hash <= c) {
        _pages.unlock(nb);
    } else {
        _pages.unlock(b);
        b = nb;
    }
    return kOk;
}

int32_t kuDCIndex::prepareInsert(uint16_t db, const kuCacheId& id, uint32_t keepGroup, Lookup& out)
{
    const uint16_t hash = hashId(id);
    // Each round either returns or changes the index and searches again, because a purge or split
    // makes the found page and position outdated. A split may leave the wanted half still full, so
    // several rounds can be needed.
    for (int round = 0; round < 8; ++round) {
        Lookup L = lookup(db, id);
        if (L.status == kFailed)
            return kFailed;
        if (L.status == kOk) {
            _pages.unlock(L.bucket);
            return kExists;
        }
        kuDCPage* b = L.bucket;
        uint32_t count = get16(b->buf);
        // A stale record of the same id is purged even when the page has room; otherwise the
        // insert would put a second record with that key beside it.
        if (L.status == kStale || count >= kRecordsPerBucket) {
            if (purge(b) != kOk) {
                _pages.unlock(b);
                return kFailed;
            }
            count = get16(b->buf);
            if (L.status == kStale || count < kRecordsPerBucket) {
                _pages.unlock(b);
                continue; // search again
            }
        }
        if (count >= kRecordsPerBucket) {
            if (get16(b->buf + 2) < get16(b->buf + 4)) {
                const int32_t st = split(b, hash);
                _pages.unlock(b);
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
            // keepGroup holds the sectors already given to the record being inserted, so emptying
            // it would take away that record's own data. A group may be listed several times, but
            // the first one emptied ends the loop.
            for (auto& [t, g] : byAge)
                if (g != keepGroup && (st = _groups.emptyGroup(nullptr, g)) == kOk)
                    break;
            // Emptying the group does not shorten this page; the purge has to take the outdated
            // records out. If no slot comes free, the insert fails here.
            if (st == kOk)
                st = purge(b);
            const uint32_t after = get16(b->buf);
            _pages.unlock(b);
            if (st != kOk || after >= kRecordsPerBucket)
                return kFailed;
            continue;
        }
        out = L;
        return kOk;
    }
    return kFailed;
}

// L must come from prepareInsert with its page locked ever since, so that pos is still right and a
// slot is free.
void kuDCIndex::placeRecord(kuDCXact* x, Lookup& L, const EntryRecord& rec, uint32_t crc)
{
    // The sectors, checksum and id travel in the same transaction as the index change, so a replay
    // can tell which entry bytes need checking. Large entries have no sectors here and get no such
    // record.
    if (!rec.large) {
        DataRecord d;
        d.first = rec.first;
        d.count = rec.count;
        d.crc = crc;
        std::memcpy(d.id, rec.id, 16);
        d.db = rec.db;
        x->data.push_back(d);
    }
    kuDCPage* b = L.bucket;
    const uint32_t count = get16(b->buf);
    uint8_t* base = b->buf + kBucketHead;
    // With five records and pos 2, slots 2 to 4 move to 3 to 5 and the new record takes slot 2;
    // the four slots from 2 on are then marked.
    std::memmove(base + (L.pos + 1) * kRecordSize, base + L.pos * kRecordSize, (count - L.pos) * kRecordSize);
    rec.write(base + L.pos * kRecordSize);
    put16(b->buf, static_cast<uint16_t>(count + 1));
    _pages.markDirty(x, b, 0, 2);
    _pages.markDirty(x, b, kBucketHead + L.pos * kRecordSize, (count + 1 - L.pos) * kRecordSize);
}

int32_t kuDCIndex::insertRecord(const EntryRecord& rec, uint32_t crc)
{
    // Enough for a split that touches every directory page, which asks for 8 sectors each plus 32,
    // and for the 24 of the insert itself.
    if (_journal.makeRoom(8 * layout().dirPages + 80, false) != kOk)
        return kFailed;
    Lookup L;
    const int32_t st = prepareInsert(rec.db, kuCacheId::fromBytes(rec.id),
                                     rec.large ? kNone : rec.first / kSectorsPerGroup, L);
    if (st != kOk)
        return st;
    kuDCXact* x = _journal.beginTransaction(24);
    if (!x) {
        _pages.unlock(L.bucket);
        return kFailed;
    }
    placeRecord(x, L, rec, crc);
    const int32_t cs = _journal.commit(x);
    _pages.unlock(L.bucket);
    return cs;
}

// The caller holds the page locked and gives the position of an existing record. Without freeData
// only the record goes, and its sectors or file stay.
int32_t kuDCIndex::removeRecordAt(kuDCPage* b, uint32_t pos, bool freeData)
{
    EntryRecord r;
    r.read(b->buf + kBucketHead + pos * kRecordSize);
    kuDCXact* x = _journal.beginTransaction(24);
    if (!x)
        return kFailed;
    // Freeing the sectors in the transaction that removes the record makes a replay apply both or
    // neither.
    if (freeData && !r.large && _groups.freeSectors(x, r.first, r.count) != kOk) {
        _journal.abort(x);
        return kFailed;
    }
    const uint32_t count = get16(b->buf);
    uint8_t* base = b->buf + kBucketHead;
    std::memmove(base + pos * kRecordSize, base + (pos + 1) * kRecordSize, (count - pos - 1) * kRecordSize);
    // The last slot is cleared and lies within the marked range: removing slot 1 of five moves
    // three records, clears slot 4 and marks slots 1 to 4.
    std::memset(base + (count - 1) * kRecordSize, 0, kRecordSize);
    put16(b->buf, static_cast<uint16_t>(count - 1));
    _pages.markDirty(x, b, 0, 2);
    _pages.markDirty(x, b, kBucketHead + pos * kRecordSize, (count - pos) * kRecordSize);
    const int32_t st = _journal.commit(x);
    if (st == kOk && freeData && r.large) {
        _owner._fs->remove(_owner.largePath(r.first));
        _owner.countLargeFiles();
    }
    return st;
}

} // namespace ku::ZARN
