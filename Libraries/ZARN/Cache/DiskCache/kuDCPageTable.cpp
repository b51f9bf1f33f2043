/*
 * Serves metadata pages from a fixed pool of frames. A caller locks a page, changes its buffer,
 * marks the bytes dirty and unlocks it; marking under a transaction links the two. The list a
 * frame is on follows from its state: locked while its lock count is above zero, else held while a
 * transaction contains it, else free. Writing back goes through the journal first, then sends the
 * page home and unlinks it from its transactions, which makes the frame free again if it is not
 * locked.
 */
#include "DiskCache/kuDCPageTable.h"

#include "DiskCache/kuDCFile.h"
#include "DiskCache/kuDCFormat.h"
#include "DiskCache/kuDCJournal.h"
#include "DiskCache/kuDCXact.h"
#include "DiskCache/kuDiskCacheFile.h"

#include <cstdlib>
#include <cstring>

namespace ku::ZARN {

using namespace dc;

kuDCPageTable::kuDCPageTable(kuDiskCacheFile& owner) : _owner(owner) {}

kuDCFile& kuDCPageTable::file() const { return *_owner._file; }

const Layout& kuDCPageTable::layout() const { return _owner._layout; }

kuDCPageTable::~kuDCPageTable() { std::free(_pool); }

bool kuDCPageTable::create()
{
    _frames = std::make_unique<kuDCPage[]>(kFrames);
    _pool = static_cast<uint8_t*>(std::aligned_alloc(kPage, kFrames * kPage));
    if (!_pool)
        return false;
    std::memset(_pool, 0, kFrames * kPage);
    for (uint32_t i = 0; i < kFrames; ++i) {
        _frames[i].buf = _pool + i * kPage;
        listPushHead(kFreeFrames, &_frames[i]);
    }
    return true;
}

void kuDCPageTable::listRemove(kuDCPage* f)
{
    if (f->list < 0)
        return;
    // Each list is a ring through its sentinel head, so neither neighbour of a listed frame is
    // null.
    f->prev->next = f->next;
    f->next->prev = f->prev;
    --_lists[f->list].count;
    f->list = -1;
    f->prev = f->next = nullptr;
}

void kuDCPageTable::listPushHead(int list, kuDCPage* f)
{
    listRemove(f);
    FrameList& l = _lists[list];
    f->next = l.head.next;
    f->prev = &l.head;
    l.head.next->prev = f;
    l.head.next = f;
    f->list = list;
    ++l.count;
}

kuDCPage* kuDCPageTable::claim(uint32_t page)
{
    auto it = _map.find(page);
    if (it != _map.end())
        return it->second;
    if (_lists[kFreeFrames].count == 0) {
        FrameList& held = _lists[kHeld];
        kuDCPage* victim = nullptr;
        // Walks from the tail, the least recently used end. Frames of the active transaction are
        // passed over because their changes are not in the journal and cannot go home; writing
        // back the victim moves it to the free list.
        for (kuDCPage* f = held.head.prev; f != &held.head; f = f->prev)
            if (!_owner._journal->inActive(f)) {
                victim = f;
                break;
            }
        if (!victim || !writeBack(victim, false))
            return nullptr;
        check(_lists[kFreeFrames].count > 0, "pageFreeList.getCount() > 0");
        if (_lists[kFreeFrames].count == 0)
            return nullptr;
    }
    kuDCPage* f = _lists[kFreeFrames].head.prev;
    // The old page number must leave the map before the frame is renamed, or a lookup of that page
    // would return another page's bytes.
    if (f->page != 0xFFFFFFFFu)
        _map.erase(f->page);
    f->reset(page);
    _map[page] = f;
    listPushHead(kFreeFrames, f);
    return f;
}

kuDCPage* kuDCPageTable::lock(uint32_t page, bool read)
{
    if (!_owner._file)
        return nullptr;
    kuDCPage* f = claim(page);
    check(f != nullptr, "page != NULL");
    if (!f)
        return nullptr;
    if (f->lockCount++ == 0)
        listPushHead(kLocked, f);
    if (!f->loaded) {
        if (read) {
            if (!file().read(static_cast<uint64_t>(page) * kPage, f->buf, kPage) && !readSparse(page, f->buf)) {
                // The frame stays in the map with loaded still false, so the next lock of this
                // page tries the read again.
                unlock(f);
                _owner.fail(true);
                return nullptr;
            }
        } else {
            std::memset(f->buf, 0, kPage);
        }
        f->loaded = true;
    }
    return f;
}

bool kuDCPageTable::readSparse(uint32_t page, uint8_t* buf)
{
    // The file grows as groups are first written: an index page whose
    // changes are still only in the journal lies past its end and reads as
    // zeros. The metadata before the first group never does.
    if (page < layout().reservedGroups() * kPagesPerGroup)
        return false;
    const int64_t size = file().size();
    const uint64_t at = static_cast<uint64_t>(page) * kPage;
    if (size < 0)
        return false;
    std::memset(buf, 0, kPage);
    if (static_cast<uint64_t>(size) <= at)
        return true;
    // Reads only the part the file holds. If the file ends 1000 bytes into the page, those 1000
    // are read and the other 3096 stay zero.
    return file().read(at, buf, static_cast<size_t>(static_cast<uint64_t>(size) - at));
}

void kuDCPageTable::unlock(kuDCPage* f)
{
    if (!f || f->lockCount == 0)
        return;
    if (--f->lockCount == 0)
        listPushHead(f->xacts.empty() ? kFreeFrames : kHeld, f);
}

void kuDCPageTable::markDirty(kuDCXact* x, kuDCPage* f, uint32_t offset, uint32_t length)
{
    if (length == 0 || offset >= kPage)
        return;
    f->markChunks(offset, length);
    if (x)
        join(x, f);
}

void kuDCPageTable::join(kuDCXact* x, kuDCPage* f)
{
    // A locked frame stays on the locked list; unlock moves it to the held list once the last lock
    // goes.
    if (x->join(f) && f->lockCount == 0)
        listPushHead(kHeld, f);
}

void kuDCPageTable::detach(kuDCXact* x, kuDCPage* f)
{
    x->leave(f);
    if (f->xacts.empty() && f->lockCount == 0)
        listPushHead(kFreeFrames, f);
}

bool kuDCPageTable::writeBack(kuDCPage* f, bool force)
{
    if (f->lockCount > 0 && !force) {
        check(false, "force || !page->isLocked()");
        return true;
    }
    // Changes of the transaction being built are not in the journal yet.
    if (_owner._journal->inActive(f))
        return false;
    if (f->dirty) {
        // The journal must cover a change before its home page does. A pending transaction is
        // still only in the buffer, so it is flushed first; one flush serves them all, hence the
        // break.
        for (kuDCXact* x : f->xacts)
            if (x->state == kuDCXact::kPending) {
                if (_owner._journal->flushJournal() != 0)
                    return false;
                break;
            }
        if (!_owner._journal->barrier(false))
            return false;
        if (!file().write(static_cast<uint64_t>(f->page) * kPage, f->buf, kPage)) {
            _owner.fail(true);
            return false;
        }
        _owner._journal->homeWritten();
    }
    while (!f->xacts.empty()) {
        kuDCXact* x = f->xacts.back();
        detach(x, f);
        // A committed transaction that loses its last page has nothing left to bring home and goes
        // back to the journal. It must not be touched after the release.
        if (x->state == kuDCXact::kCommitted && x->pages.empty()) {
            _owner._journal->release(x);
        }
    }
    f->clearChunks();
    f->dirty = false;
    return true;
}

} // namespace ku::ZARN
