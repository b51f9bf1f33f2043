/*
 * Allocates and frees runs of 512-byte sectors in the cache file, and keeps its 256-KB groups on
 * lists that decide which group is filled, taken or evicted next. loadGroups must come first, as
 * it fills the group array and the lists from the group table and bitmap pages. A normal change
 * marks the bitmap, recounts the free sectors into the group's record and writes that record, all
 * under one transaction. Evicting a group renews its generation, so the entry records pointing
 * into it need not be visited. Shrinking is the exception: it writes its pages straight to the
 * file after a checkpoint.
 */
#include "DiskCache/kuDCGroupTable.h"

#include "DiskCache/kuDCFile.h"
#include "DiskCache/kuDCJournal.h"
#include "DiskCache/kuDCPage.h"
#include "DiskCache/kuDCPageTable.h"
#include "DiskCache/kuDCXact.h"
#include "DiskCache/kuDiskCacheFile.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

namespace ku::ZARN {

using namespace dc;
using namespace dcst;

namespace {
// Ends a list and stands for "no group" or "no run" in a search. Group, sector and page numbers
// stay far below it, and as a starting best length it loses to any real run.
constexpr uint32_t kNone = 0xFFFFFFFFu;
}

kuDCGroupTable::kuDCGroupTable(kuDiskCacheFile& owner, kuDCPageTable& pages, kuDCJournal& journal)
    : _owner(owner), _pages(pages), _journal(journal)
{
}

// The owner's file pointer must be set before anything here reaches the file.
kuDCFile& kuDCGroupTable::file() const { return *_owner._file; }

const Layout& kuDCGroupTable::layout() const { return _owner._layout; }

// Only groups still on the reserve list move, so groups already in use in that range keep their
// place. Pushing in rising order at the head leaves the lower numbers nearer the tail, where
// allocation takes them.
void kuDCGroupTable::grow(uint32_t fromGroup, uint32_t toGroup)
{
    for (uint32_t g = fromGroup; g < toGroup; ++g)
        if (_groups[g].list == kReserve)
            gPushHead(kFree, g);
}

// Does nothing for a group on no list, so the push methods can call it without asking first. A
// missing neighbour means the group was the head or the tail, and that end of the list moves
// instead.
void kuDCGroupTable::gRemove(uint32_t g)
{
    kuDCGroup& x = _groups[g];
    if (x.list < 0)
        return;
    GroupList& l = _lists[x.list];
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

// Unlinking first keeps a group on at most one list; pushing one onto the list it is already on
// just moves it to the front, which makes it the most recently used.
void kuDCGroupTable::gPushHead(int list, uint32_t g)
{
    gRemove(g);
    GroupList& l = _lists[list];
    kuDCGroup& x = _groups[g];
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

// Loading and shrinking use this for reserve groups in rising order, so the lowest number stays at
// the head.
void kuDCGroupTable::gPushTail(int list, uint32_t g)
{
    gRemove(g);
    GroupList& l = _lists[list];
    kuDCGroup& x = _groups[g];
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

void kuDCGroupTable::listCounts(uint32_t out[5]) const
{
    for (int i = 0; i < kListCount; ++i)
        out[i] = _lists[i].count;
}

// Copies the record in memory into its group table page and logs just those 16 bytes under x. With
// the standard layout, group 300 lies on page 1 + 300 / 256 = 2, at offset 44 * 16 = 704.
bool kuDCGroupTable::writeGroupRecord(kuDCXact* x, uint32_t g)
{
    kuDCPage* f = _pages.lock(layout().groupTablePage + g / kGroupRecordsPerPage, true);
    if (!f)
        return false;
    const uint32_t off = (g % kGroupRecordsPerPage) * 16;
    _groups[g].rec.write(f->buf + off);
    _pages.markDirty(x, f, off, 16);
    _pages.unlock(f);
    return true;
}

// Each group has 64 bytes, one bit per sector, where a set bit means in use. Group 100 is on the
// second bitmap page at offset 36 * 64 = 2304. The page comes back locked and the caller must
// unlock it; bits is valid only until then, and null on failure.
kuDCPage* kuDCGroupTable::lockBitmap(uint32_t g, uint8_t*& bits)
{
    kuDCPage* f = _pages.lock(layout().bitmapPage + g / kBitmapsPerPage, true);
    bits = f ? f->buf + (g % kBitmapsPerPage) * 64 : nullptr;
    return f;
}

// Rebuilds everything in memory in three passes: read the records, correct their counts from the
// bitmaps, then sort the groups onto lists. A false return leaves the table partly filled.
bool kuDCGroupTable::loadGroups()
{
    const Layout& l = layout();
    _groups.assign(l.groupCount, kuDCGroup{});
    for (auto& gl : _lists)
        gl = GroupList{};
    for (uint32_t p = 0; p < l.groupTablePages; ++p) {
        kuDCPage* f = _pages.lock(l.groupTablePage + p, true);
        if (!f)
            return false;
        bool cleared = false;
        for (uint32_t r = 0; r < kGroupRecordsPerPage; ++r) {
            const uint32_t g = p * kGroupRecordsPerPage + r;
            if (g >= l.groupCount)
                break;
            GroupRecord& rec = _groups[g].rec;
            rec.read(f->buf + r * 16);
            // Handles are counted in memory only and none is open at loading, so a flag left in
            // the file is out of date.
            if (rec.flags & kGOpenHandles) {
                rec.flags &= static_cast<uint16_t>(~kGOpenHandles);
                rec.write(f->buf + r * 16);
                cleared = true;
            }
            // The metadata groups and only they are reserved.
            const bool reserved = (rec.flags & kGReserved) != 0;
            // With the standard layout (1552 + 1520 + 511) / 512 gives 6, so groups 0 to 5 must
            // carry the reserved flag and group 6 onwards must not; otherwise the load fails.
            if (reserved != (g < l.reservedGroups())) {
                _pages.unlock(f);
                return false;
            }
        }
        if (cleared) {
            _pages.markDirty(nullptr, f, 0, kPage);
            if (!_pages.writeBack(f, true)) {
                _pages.unlock(f);
                return false;
            }
        }
        _pages.unlock(f);
    }
    // The counts of a record follow from its bitmap; a shrink cut short (its
    // writes bypass the journal) can leave them apart, so the bitmap wins.
    std::vector<bool> tablePageChanged(l.groupTablePages, false);
    for (uint32_t p = 0; p < l.bitmapPages; ++p) {
        kuDCPage* f = _pages.lock(l.bitmapPage + p, true);
        if (!f)
            return false;
        for (uint32_t i = 0; i < kBitmapsPerPage; ++i) {
            const uint32_t g = p * kBitmapsPerPage + i;
            // Reserved groups are never allocated from, so their counts are not compared.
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
        _pages.unlock(f);
    }
    // Just the table pages with a corrected record are written again, each one whole.
    for (uint32_t p = 0; p < l.groupTablePages; ++p) {
        if (!tablePageChanged[p])
            continue;
        kuDCPage* f = _pages.lock(l.groupTablePage + p, true);
        if (!f)
            return false;
        for (uint32_t r = 0; r < kGroupRecordsPerPage && p * kGroupRecordsPerPage + r < l.groupCount; ++r)
            _groups[p * kGroupRecordsPerPage + r].rec.write(f->buf + r * 16);
        _pages.markDirty(nullptr, f, 0, kPage);
        const bool ok = _pages.writeBack(f, true);
        _pages.unlock(f);
        if (!ok)
            return false;
    }
    // A limit of 0x2000000 bytes gives 128 groups: unused groups below 128 become free, and those
    // from 128 up wait on the reserve list until grow moves them.
    const uint32_t limitGroups = _owner.appliedLimit() / kGroupBytes;
    std::vector<uint32_t> used;
    for (uint32_t g = l.reservedGroups(); g < l.groupCount; ++g) {
        // Free groups are taken from the tail, lowest first, so that the
        // file grows only as far as it is used.
        if (_groups[g].rec.flags == 0)
            g < limitGroups ? gPushHead(kFree, g) : gPushTail(kReserve, g);
        else
            used.push_back(g);
    }
    // Pushing in order of rising time leaves the newest group at the head and the oldest at the
    // tail, where eviction looks first.
    std::stable_sort(used.begin(), used.end(),
                     [&](uint32_t a, uint32_t b) { return _groups[a].rec.time < _groups[b].rec.time; });
    for (uint32_t g : used)
        gPushHead((_groups[g].rec.flags & kGKindMask) == kGKindIndex ? kIndexList : kIdle, g);
    return true;
}

// Picks a group, finds a run in its bitmap, marks it and writes the record, all under x. first and
// generation are set only when kOk is returned; an entry record needs both, as the generation
// tells later whether the group was emptied since.
int32_t kuDCGroupTable::allocateSectors(kuDCXact* x, uint32_t n, uint16_t kind, uint32_t& first, uint32_t& generation)
{
    // A run never crosses a group boundary, so a whole group of 512 sectors is the most one call
    // can give.
    if (n == 0 || n > kMaxSmallSectors + 1)
        return kFailed;
    uint32_t g = kNone;
    int from = -1;
    // Takes the first group from the head whose recorded longest run is enough. The total of free
    // sectors would not do: 100 free sectors in runs of 10 cannot hold 20.
    auto scan = [&](int list) {
        for (uint32_t i = _lists[list].head; i != kNone; i = _groups[i].next)
            if (_groups[i].rec.largestRun >= n) {
                g = i;
                from = list;
                return;
            }
    };
    // Data and index pages never share a group: data looks at groups with open handles first, then
    // at idle ones, and index pages look only at index groups.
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
        const bool grow = _lists[kFree].tail != kNone &&
                          !(_owner.growthOverLimit(_lists[kFree].tail) &&
                            (_lists[kIdle].tail != kNone || _lists[kBusy].tail != kNone));
        if (grow) {
            g = _lists[kFree].tail;
            from = kFree;
        } else if (_lists[kIdle].tail != kNone) {
            // Touching or filling a group moves it to the head, so the tail is the one left alone
            // the longest.
            g = _lists[kIdle].tail;
            evicted = true;
        } else if (_lists[kBusy].tail != kNone) {
            // Groups with open handles are evicted only when there is no idle one. Index groups
            // are not candidates at all, which keeps the bucket pages in place.
            g = _lists[kBusy].tail;
            evicted = true;
        } else {
            return kFailed;
        }
    }
    // A group's space is reserved when it is first taken, so that no later
    // write into it (entry data, or index pages at a checkpoint or a replay)
    // can fail for want of room.
    if (from == kFree && !file().reserve(uint64_t(g) * kGroupBytes, kGroupBytes)) {
        // The group has not left the free list yet, so the lists stay as they were.
        _owner.fail(true);
        return kFailed;
    }
    // From here the group is on no list, so each way out below has to push it back onto one.
    gRemove(g);
    kuDCGroup& grp = _groups[g];
    uint8_t* bits = nullptr;
    kuDCPage* bm = lockBitmap(g, bits);
    if (!bm) {
        gPushHead(from == kFree || from < 0 ? kFree : from, g);
        return kFailed;
    }
    if (evicted) {
        // Every record of the group goes stale at once.
        grp.empty();
        std::memset(bits, 0, 64);
        _pages.markDirty(x, bm, (g % kBitmapsPerPage) * 64, 64);
        x->freesSpace = true;
        _journal.noteFreed(g);
    }
    // Best fit: the smallest free run that holds n (the first of equals).
    uint32_t bestStart = kNone, bestLen = kNone;
    // With n = 8 and free runs of 20 at sector 0 and 8 at sector 100, the run at 100 wins and the
    // longer one stays whole. Only a strictly shorter run replaces the best so far.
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
        _pages.unlock(bm);
        gPushHead(from >= 0 && from != kFree ? from : kIdle, g);
        writeGroupRecord(x, g);
        return kFailed;
    }
    for (uint32_t s = bestStart; s < bestStart + n; ++s)
        setBit(bits, s, true);
    // Only the 32-bit words touched are logged: for a run at sector 30 of 8 sectors, 37 / 32 - 30
    // / 32 + 1 = 2 words, so 8 bytes.
    _pages.markDirty(x, bm, (g % kBitmapsPerPage) * 64 + (bestStart / 32) * 4,
              ((bestStart + n - 1) / 32 - bestStart / 32 + 1) * 4);
    countFree(bits, grp.rec.freeSectors, grp.rec.largestRun);
    _pages.unlock(bm);
    // A data group gets 0x12, or 0x52 with handles open; an index group without handles gets 0x11.
    // The nonzero value is also what tells a group in use from a free one at the next loading.
    grp.rec.flags = static_cast<uint16_t>(kGInUse | kind | (grp.openHandles ? kGOpenHandles : 0));
    if (kind == kGKindIndex)
        gPushHead(kIndexList, g);
    else if (from == kBusy || grp.openHandles > 0)
        gPushHead(kBusy, g);
    else
        gPushHead(kIdle, g);
    if (!writeGroupRecord(x, g))
        return kFailed;
    // The sector number counts from the start of the file: group 7 with a run at 16 gives 7 * 512
    // + 16 = 3600.
    first = g * kSectorsPerGroup + bestStart;
    generation = grp.rec.generation;
    return kOk;
}

// Returns the new page zeroed and still locked, but not marked dirty; the caller logs what it
// writes there and unlocks it.
kuDCPage* kuDCGroupTable::allocateIndexPage(kuDCXact* x)
{
    uint32_t first = 0, gen = 0;
    if (allocateSectors(x, 8, kGKindIndex, first, gen) != kOk)
        return nullptr;
    // Index groups are filled here in pieces of 8 sectors, one page each, so a run starts on a
    // page boundary and the division is exact: sector 3600 is page 450.
    kuDCPage* f = _pages.lock(first / 8, false);
    if (f)
        std::memset(f->buf, 0, kPage);
    return f;
}

// Gives back one run while the group keeps its generation, so records of other entries in it stay
// valid. The group also stays on its list, even when nothing in it is in use any more.
int32_t kuDCGroupTable::freeSectors(kuDCXact* x, uint32_t first, uint32_t count)
{
    const uint32_t g = first / kSectorsPerGroup;
    const uint32_t s0 = first % kSectorsPerGroup;
    // The position may come from a stored record, so a run in the reserved groups, past the last
    // group or across a group's end is refused before any bit changes.
    if (g >= _groups.size() || g < layout().reservedGroups() || s0 + count > kSectorsPerGroup)
        return kFailed;
    uint8_t* bits = nullptr;
    kuDCPage* bm = lockBitmap(g, bits);
    if (!bm)
        return kFailed;
    for (uint32_t s = s0; s < s0 + count; ++s)
        setBit(bits, s, false);
    // Freeing 20 sectors from 3600 means group 7, sectors 16 to 35: two words, logged as 8 bytes
    // at offset 7 * 64 = 448.
    _pages.markDirty(x, bm, (g % kBitmapsPerPage) * 64 + (s0 / 32) * 4, ((s0 + count - 1) / 32 - s0 / 32 + 1) * 4);
    countFree(bits, _groups[g].rec.freeSectors, _groups[g].rec.largestRun);
    _pages.unlock(bm);
    x->freesSpace = true;
    _journal.noteFreed(g);
    return writeGroupRecord(x, g) ? kOk : kFailed;
}

// Drops all entries of a group at once. With a transaction given, the caller commits or aborts it;
// with null, one is begun here and ended before the return.
int32_t kuDCGroupTable::emptyGroup(kuDCXact* x, uint32_t g)
{
    if (g < layout().reservedGroups() || g >= _groups.size())
        return kFailed;
    kuDCXact* own = nullptr;
    if (!x) {
        own = x = _journal.beginTransaction(16);
        if (!x)
            return kFailed;
    }
    uint8_t* bits = nullptr;
    kuDCPage* bm = lockBitmap(g, bits);
    if (!bm) {
        if (own)
            _journal.abort(own);
        return kFailed;
    }
    kuDCGroup& grp = _groups[g];
    grp.empty();
    std::memset(bits, 0, 64);
    _pages.markDirty(x, bm, (g % kBitmapsPerPage) * 64, 64);
    _pages.unlock(bm);
    x->freesSpace = true;
    _journal.noteFreed(g);
    if (!writeGroupRecord(x, g)) {
        if (own)
            _journal.abort(own);
        return kFailed;
    }
    return own ? _journal.commit(own) : kOk;
}

// Notes a use of the group and, by the sign of openDelta alone, one handle opened or closed; zero
// changes only the time and the place on the list. A close with no handle counted leaves the count
// at 0.
bool kuDCGroupTable::touchGroup(uint32_t g, int openDelta, kuDCXact* x)
{
    kuDCGroup& grp = _groups[g];
    const GroupRecord before = grp.rec;
    if (openDelta < 0 && grp.openHandles > 0)
        --grp.openHandles;
    else if (openDelta > 0)
        ++grp.openHandles;
    grp.rec.time = _owner.now();
    // Just the idle and busy lists follow the handle count. An index group gets its time and flag
    // updated but stays where it is.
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
    // Without a caller's transaction the record gets one of its own, committed at once.
    kuDCXact* own = _journal.beginTransaction(8);
    if (!own)
        return false;
    if (!writeGroupRecord(own, g)) {
        _journal.abort(own);
        return false;
    }
    return _journal.commit(own) == kOk;
}

// Cuts the cache down to target bytes in a fixed order: empty the groups beyond it, free kept
// sectors whose entries were listed there, redirect the directory, then cut the file. The journal
// is brought to a checkpoint first because the later writes go around it.
bool kuDCGroupTable::shrink(uint32_t target)
{
    const uint32_t n = target / kGroupBytes;
    if (_journal.checkpoint(true) != kOk)
        return false;
    // The changes of the shrink go straight to the file, page by page; the
    // pending limit in the header makes the next opening do it again when it
    // was cut short.
    std::vector<uint8_t> keep(static_cast<size_t>(n) * kSectorsPerGroup, 1);
    // Writes one whole page and unlocks it whether or not the write succeeded, so the page must
    // not be used after this call.
    auto direct = [&](kuDCPage* f) {
        _pages.markDirty(nullptr, f, 0, kPage);
        const bool ok = _pages.writeBack(f, true);
        _pages.unlock(f);
        return ok;
    };
    // keep has one byte per sector of the kept groups; this pass sets to 0 those whose entry
    // record is about to be lost with its bucket page.
    for (uint32_t g = std::max(n, layout().reservedGroups()); g < layout().groupCount; ++g) {
        kuDCGroup& grp = _groups[g];
        if ((grp.rec.flags & kGKindMask) == kGKindIndex && (grp.rec.flags & kGInUse)) {
            uint8_t* bits = nullptr;
            kuDCPage* bm = lockBitmap(g, bits);
            if (!bm)
                return false;
            // With a copy of the bits the bitmap page can be unlocked before the bucket pages are
            // locked one by one.
            uint8_t copy[64];
            std::memcpy(copy, bits, 64);
            _pages.unlock(bm);
            // A page is allocated as 8 sectors together, so the bit of its first sector speaks for
            // all of it.
            for (uint32_t p = 0; p < kPagesPerGroup; ++p) {
                if (!bitSet(copy, p * 8))
                    continue;
                kuDCPage* bp = _pages.lock(g * kPagesPerGroup + p, true);
                if (!bp)
                    return false;
                // The bound keeps a bad stored count inside the page: 8 + 146 * 28 is exactly 4096
                // bytes.
                const uint32_t count = std::min<uint32_t>(get16(bp->buf), kRecordsPerBucket);
                for (uint32_t i = 0; i < count; ++i) {
                    EntryRecord r;
                    r.read(bp->buf + kBucketHead + i * kRecordSize);
                    const uint32_t dg = r.first / kSectorsPerGroup;
                    // A large entry holds a file number here, not a sector. A record of an older
                    // generation is stale, and its sectors may belong to another entry by now, so
                    // they must not be freed.
                    if (!r.large && dg < n && dg < _groups.size() && r.generation == _groups[dg].rec.generation &&
                        (r.first % kSectorsPerGroup) + r.count <= kSectorsPerGroup)
                        for (uint32_t s = 0; s < r.count; ++s)
                            keep[r.first + s] = 0;
                }
                _pages.unlock(bp);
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
            // The new generation also makes stale those records in kept bucket pages that point
            // into this dropped group.
            grp.empty();
            kuDCPage* gt = _pages.lock(layout().groupTablePage + g / kGroupRecordsPerPage, true);
            if (!gt)
                return false;
            grp.rec.write(gt->buf + (g % kGroupRecordsPerPage) * 16);
            if (!direct(gt))
                return false;
        }
        gPushTail(kReserve, g);
    }
    // Kept groups that lost no entry are skipped without a write; the others get the collected
    // bits cleared and their counts taken anew.
    for (uint32_t g = layout().reservedGroups(); g < n; ++g) {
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
        kuDCGroup& grp = _groups[g];
        countFree(bits, grp.rec.freeSectors, grp.rec.largestRun);
        if (!direct(bm))
            return false;
        // A data group left with nothing in use becomes free, and flags of 0 make the next loading
        // see it so too. Index groups keep their kind.
        if (grp.rec.freeSectors == kSectorsPerGroup && (grp.list == kBusy || grp.list == kIdle)) {
            grp.rec.flags = 0;
            gPushHead(kFree, g);
        }
        kuDCPage* gt = _pages.lock(layout().groupTablePage + g / kGroupRecordsPerPage, true);
        if (!gt)
            return false;
        grp.rec.write(gt->buf + (g % kGroupRecordsPerPage) * 16);
        if (!direct(gt))
            return false;
    }
    // Directory entries of dropped bucket pages move to the nearest kept page.
    const uint32_t firstDropped = target / kPage;
    // The whole directory is read first, since the new value of one entry depends on its
    // neighbours, which may be on another page.
    std::vector<uint32_t> dir(layout().dirEntries);
    for (uint32_t p = 0; p < layout().dirPages; ++p) {
        kuDCPage* f = _pages.lock(layout().dirPage + p, true);
        if (!f)
            return false;
        for (uint32_t i = 0; i < kDirPerPage && p * kDirPerPage + i < layout().dirEntries; ++i)
            dir[p * kDirPerPage + i] = get32(f->buf + i * 4);
        _pages.unlock(f);
    }
    // Dropped entries at the very start have no kept page before them, so they take the first one
    // found further on. With no kept bucket page at all there is nowhere to point, and the shrink
    // fails.
    uint32_t keptPage = kNone;
    for (uint32_t h = 0; h < dir.size() && keptPage == kNone; ++h)
        if (dir[h] < firstDropped)
            keptPage = dir[h];
    if (keptPage == kNone)
        return false;
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> ranges; // kept page -> hashes to add
    std::vector<bool> pageChanged(layout().dirPages, false);
    // With 8192 as the first dropped page, entries 9000, 5000, 9001, 6000 become 5000, 5000, 5000,
    // 6000, and page 5000 has to cover hashes 0 to 2. The records of the dropped pages are not
    // moved; their entries are gone from the cache.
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
    // The 16-bit values at offsets 2 and 4 are the first and last hash of the bucket, and they are
    // only ever widened here. The buckets are written before the directory pages, so no hash is
    // directed to a page whose range leaves it out.
    for (auto& [page, r] : ranges) {
        kuDCPage* b = _pages.lock(page, true);
        if (!b)
            return false;
        if (r.first < get16(b->buf + 2))
            put16(b->buf + 2, static_cast<uint16_t>(r.first));
        if (r.second > get16(b->buf + 4))
            put16(b->buf + 4, static_cast<uint16_t>(r.second));
        if (!direct(b))
            return false;
    }
    for (uint32_t p = 0; p < layout().dirPages; ++p) {
        if (!pageChanged[p])
            continue;
        kuDCPage* f = _pages.lock(layout().dirPage + p, true);
        if (!f)
            return false;
        for (uint32_t i = 0; i < kDirPerPage; ++i)
            put32(f->buf + i * 4, dir[p * kDirPerPage + i]);
        if (!direct(f))
            return false;
    }
    // Groups get their space only when taken, so the file can already be shorter than the target
    // and then needs no cut.
    const int64_t size = file().size();
    if (size > static_cast<int64_t>(target) && !file().truncate(target))
        return false;
    // All of it is durable before the header says the shrink is done.
    if (!file().sync())
        return false;
    return true;
}

} // namespace ku::ZARN
