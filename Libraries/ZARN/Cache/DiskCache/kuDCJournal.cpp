#include "DiskCache/kuDCJournal.h"

#include "DiskCache/kuDCFile.h"
#include "DiskCache/kuDCFormat.h"
#include "DiskCache/kuDCPage.h"
#include "DiskCache/kuDCPageTable.h"
#include "DiskCache/kuDCXact.h"
#include "DiskCache/kuDiskCacheFile.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace ku::ZARN {

using namespace dc;
using namespace dcst;

kuDCJournal::kuDCJournal(kuDiskCacheFile& owner, kuDCPageTable& pages) : _owner(owner), _pages(pages) {}

kuDCFile& kuDCJournal::file() const { return *_owner._file; }

const Layout& kuDCJournal::layout() const { return _owner._layout; }

kuDCJournal::~kuDCJournal()
{
    for (kuDCXact* x : _buffer.pending)
        delete x;
    for (kuDCXact* x : _committed)
        delete x;
    delete _active;
}

bool kuDCJournal::create() { return _buffer.create(); }

void kuDCJournal::startFresh()
{
    _writePos = layout().journalSector;
    _buffer.restart(0);
    _anchor = _lastWritten = kNoSector;
}

void kuDCJournal::release(kuDCXact* x)
{
    _committed.remove(x);
    delete x;
}

bool kuDCJournal::resetJournal()
{
    const uint32_t n = layout().journalSectors;
    std::vector<uint8_t> zero(static_cast<size_t>(n) * kSector, 0);
    // The first sector alone first: with it zero the journal reads as never
    // written, whatever became of the rest.
    if (!file().write(static_cast<uint64_t>(layout().journalSector) * kSector, zero.data(), kSector) ||
        !file().sync())
        return false;
    if (!file().write(static_cast<uint64_t>(layout().journalSector + 1) * kSector, zero.data(),
                      zero.size() - kSector) ||
        !file().sync())
        return false;
    _writePos = layout().journalSector;
    _buffer.restart(0);
    _dataUnsynced = _homeUnsynced = _journalUnsynced = false;
    _freedGroups.clear();
    _anchor = _lastWritten = kNoSector;
    synced();
    return true;
}

bool kuDCJournal::inActive(const kuDCPage* f) const { return _active && f->contains(_active); }

void kuDCJournal::freeXact(kuDCXact* x)
{
    while (!x->pages.empty())
        _pages.detach(x, x->pages.back());
    _committed.remove(x);
    _buffer.pending.remove(x);
    if (_active == x)
        _active = nullptr;
    delete x;
}

bool kuDCJournal::barrier(bool beforeJournal)
{
    // Before a journal write: the home pages that let the journal's older
    // sectors be reused must be durable (the entry data its records point at
    // need not: their data records let an opening find bytes that did not
    // arrive). Before a home write: the journal that holds the page's
    // changes, and the entry data its records point at.
    const bool need = beforeJournal ? _homeUnsynced : (_journalUnsynced || _dataUnsynced);
    if (!need)
        return true;
    if (!file().sync()) {
        _owner.fail(true);
        return false;
    }
    _dataUnsynced = _homeUnsynced = _journalUnsynced = false;
    synced();
    return true;
}

uint32_t kuDCJournal::tail() const
{
    // The oldest transaction not yet home, when its sectors are on the disk;
    // else the last synced one, home or not (replaying it again is harmless).
    if (!_committed.empty() && _committed.front()->durable)
        return _committed.front()->start;
    if (_anchor != kNoSector)
        return _anchor;
    if (!_committed.empty())
        return _committed.front()->start;
    if (!_buffer.pending.empty())
        return _buffer.pending.front()->start;
    return _writePos;
}

uint32_t kuDCJournal::usedSectors() const
{
    const uint32_t n = layout().journalSectors;
    return (_writePos + n - tail()) % n;
}

kuDCXact* kuDCJournal::beginTransaction(uint32_t sectors)
{
    check(_active == nullptr, "activeXact.getCount() == 0");
    if (_active || !_owner._file)
        return nullptr;
    if (makeRoom(sectors, true) != kOk)
        return nullptr;
    auto* x = new kuDCXact;
    x->serial = _nextSerial;
    _nextSerial = kuDCXact::serialAfter(_nextSerial);
    x->expected = sectors;
    _active = x;
    return x;
}

void kuDCJournal::abort(kuDCXact* x)
{
    if (!x)
        return;
    // The frames keep their contents; only the membership goes.
    freeXact(x);
}

int32_t kuDCJournal::commit(kuDCXact* x)
{
    if (!x || x != _active)
        return kFailed;
    // Lay the transaction out as whole journal sectors first: a transaction
    // always starts at a sector, so its layout does not depend on where the
    // buffer stands.
    std::vector<uint8_t> out;
    uint32_t pos = 0;
    const uint32_t tailNow = tail();
    auto newSector = [&](uint8_t type) {
        if (!out.empty())
            sealSector(&out[out.size() - kSector]);
        out.resize(out.size() + kSector, 0);
        SectorHead h;
        h.serial = x->serial;
        h.tail = tailNow;
        h.count = static_cast<uint16_t>(x->pages.size() + x->data.size());
        h.type = type;
        h.write(&out[out.size() - kSector]);
        pos = kSectorHead;
    };
    newSector(kJFirst);
    for (dc::DataRecord d : x->data) {
        if (pos + kPageRecordHead >= kSector)
            newSector(kJContinue);
        d.durableBefore = _durableBefore;
        d.write(&out[out.size() - kSector + pos]);
        pos += kPageRecordHead;
    }
    for (kuDCPage* f : x->pages) {
        if (f->changed == 0 || f->changed % 16 != 0 || f->changed > kPage) {
            abort(x);
            _owner.fail(true);
            return kFailed;
        }
        if (pos + kPageRecordHead >= kSector)
            newSector(kJContinue);
        uint8_t* p = &out[out.size() - kSector + pos];
        put32(p, kPageRecordMagic);
        put32(p + 4, f->page);
        put32(p + 8, f->changed);
        put32(p + 12, 0);
        for (int i = 0; i < 4; ++i)
            for (int b = 0; b < 8; ++b)
                p[16 + i * 8 + b] = static_cast<uint8_t>(f->chunks[i] >> (8 * b));
        pos += kPageRecordHead;
        for (uint32_t c = 0; c < kPage / 16; ++c) {
            if (!f->chunkSet(c))
                continue;
            if (pos + 16 > kSector)
                newSector(kJContinue);
            std::memcpy(&out[out.size() - kSector + pos], f->buf + c * 16, 16);
            pos += 16;
        }
    }
    sealSector(&out[out.size() - kSector]);
    const uint32_t n = static_cast<uint32_t>(out.size() / kSector);
    // Never overwrite a sector that recovery may still need.
    if (usedSectors() + n >= layout().journalSectors) {
        abort(x);
        _owner.fail(true);
        return kFailed;
    }
    x->start = _writePos;
    for (uint32_t i = 0; i < n; ++i) {
        if (_buffer.full() && flushJournal() != kOk) {
            abort(x);
            return kFailed;
        }
        _buffer.append(&out[i * kSector]);
        _writePos = layout().journalSector + (_buffer.start() + _buffer.used()) % layout().journalSectors;
    }
    // The changes stay in the frames; the pages they touched are no longer
    // chunk-mapped for this transaction but for the next one that uses them.
    for (kuDCPage* f : x->pages)
        f->clearChunks();
    _active = nullptr;
    x->state = 1;
    _buffer.pending.push_back(x);
    return kOk;
}

bool kuDCJournal::readJournalSectors(uint32_t offset, uint8_t* data, uint32_t sectors)
{
    const uint32_t n = layout().journalSectors;
    const uint32_t first = std::min(sectors, n - offset);
    if (!file().read(static_cast<uint64_t>(layout().journalSector + offset) * kSector, data, first * kSector))
        return false;
    if (first < sectors &&
        !file().read(static_cast<uint64_t>(layout().journalSector) * kSector, data + first * kSector,
                     (sectors - first) * kSector))
        return false;
    return true;
}

void kuDCJournal::synced()
{
    // Frees are durable once every transaction holding them is in the
    // journal on disk.
    if (_buffer.used() == 0 && !_active && _buffer.pending.empty())
        _freedGroups.clear();
    // The active transaction may write its entry bytes after the sync.
    _durableBefore = _active ? _active->serial : _nextSerial;
    // Everything written to the journal so far is on the disk.
    for (kuDCXact* x : _committed)
        x->durable = true;
    if (_lastWritten != kNoSector)
        _anchor = _lastWritten;
}

int32_t kuDCJournal::flushJournal()
{
    if (_buffer.used() == 0)
        return kOk;
    if (!barrier(true))
        return kFailed;
    if (!_buffer.write(file(), layout())) {
        _owner.fail(true);
        return kFailed;
    }
    _journalUnsynced = true;
    for (kuDCXact* x : _buffer.pending) {
        x->state = 2;
        _committed.push_back(x);
    }
    if (!_buffer.pending.empty())
        _lastWritten = _buffer.pending.back()->start;
    _buffer.pending.clear();
    _buffer.advance(layout().journalSectors);
    return kOk;
}

bool kuDCJournal::writeBackCommitted(bool force)
{
    while (!_committed.empty()) {
        kuDCXact* x = _committed.front();
        if (x->pages.empty()) {
            _committed.pop_front();
            delete x;
            continue;
        }
        if (!_pages.writeBack(x->pages.front(), force))
            return false;
    }
    return true;
}

int32_t kuDCJournal::makeRoom(uint32_t sectors, bool force)
{
    const uint32_t size = layout().journalSectors;
    if (size > sectors + usedSectors() + 1)
        return kOk;
    if (flushJournal() != kOk)
        return kFailed;
    // Every committed page goes home at once: each round of write-backs
    // costs a sync before the journal is written again, so one round should
    // free the whole journal, not just the sectors asked for.
    if (!writeBackCommitted(force))
        return kFailed;
    return size > sectors + usedSectors() + 1 ? kOk : kFailed;
}

int32_t kuDCJournal::checkpoint(bool force)
{
    if (!_owner._file)
        return kFailed;
    if (flushJournal() != kOk)
        return kFailed;
    if (!writeBackCommitted(force))
        return kFailed;
    // Home pages are durable before the sector that says they are home.
    if (!file().sync()) {
        _owner.fail(true);
        return kFailed;
    }
    _dataUnsynced = _homeUnsynced = _journalUnsynced = false;
    synced();
    SectorHead h;
    h.serial = _nextSerial;
    _nextSerial = kuDCXact::serialAfter(_nextSerial);
    h.tail = _writePos;
    h.count = 0;
    h.type = kJCheckpoint;
    h.write(_buffer.sector(0));
    sealSector(_buffer.sector(0));
    _buffer.grow();
    _writePos = layout().journalSector + (_buffer.start() + 1) % layout().journalSectors;
    if (flushJournal() != kOk)
        return kFailed;
    _lastWritten = h.tail;
    if (!file().sync()) {
        _owner.fail(true);
        return kFailed;
    }
    _journalUnsynced = false;
    synced();
    return kOk;
}

int32_t kuDCJournal::commitDurable()
{
    if (!_owner._file)
        return kFailed;
    if (flushJournal() != kOk)
        return kFailed;
    if (_dataUnsynced || _homeUnsynced || _journalUnsynced || !_freedGroups.empty()) {
        if (!file().sync()) {
            _owner.fail(true);
            return kFailed;
        }
        _dataUnsynced = _homeUnsynced = _journalUnsynced = false;
        synced();
    }
    return kOk;
}

int32_t kuDCJournal::replay()
{
    const uint32_t n = layout().journalSectors;
    const uint32_t base = layout().journalSector;
    uint8_t s[kSector];
    if (!readJournalSectors(0, s, 1))
        return kFailed;
    SectorHead h0;
    h0.read(s);
    _buffer.restart(0);
    _writePos = base;
    _anchor = _lastWritten = kNoSector;
    if (h0.serial == 0 || !sectorSealed(s))
        return kOk;
    // The newest sector ends the run of rising serials that starts at the
    // first sector. The first sectors may continue a transaction that began
    // at the end of the area (same serial); the binary search starts past them.
    bool ok = true;
    auto serialAt = [&](uint32_t i, bool& sealed) -> uint32_t {
        uint8_t t[kSector];
        if (!readJournalSectors(i, t, 1)) {
            ok = false;
            sealed = false;
            return 0;
        }
        SectorHead h;
        h.read(t);
        sealed = sectorSealed(t);
        return h.serial;
    };
    bool sealed = false;
    uint32_t k = 1;
    while (k < n && serialAt(k, sealed) == h0.serial && sealed && ok)
        ++k;
    uint32_t newest;
    const uint32_t lastSerial = serialAt(n - 1, sealed);
    if (k >= n || (sealed && lastSerial > h0.serial)) {
        newest = n - 1;
    } else {
        uint32_t lo = k - 1, hi = n - 1;
        while (ok && hi - lo > 1) {
            const uint32_t mid = lo + (hi - lo) / 2;
            const uint32_t sm = serialAt(mid, sealed);
            if (sealed && sm > h0.serial)
                lo = mid;
            else
                hi = mid;
        }
        newest = lo;
    }
    if (!ok || !readJournalSectors(newest, s, 1))
        return kFailed;
    SectorHead hn;
    hn.read(s);
    _writePos = base + (newest + 1) % n;
    _nextSerial = kuDCXact::serialAfter(hn.serial);
    if (hn.tail < base || hn.tail >= base + n)
        return kOk;

    struct Copy {
        kuDCPage* frame;
        std::vector<uint8_t> data;
        uint64_t map[4];
    };
    std::vector<Copy> copies;
    std::vector<DataRecord> data;
    _replayedData.clear();
    bool collecting = false;
    uint32_t xSerial = 0, xCount = 0, xDone = 0, xStart = 0;
    bool inRecord = false;
    uint32_t remaining = 0, nextChunk = 0;
    uint32_t prevSerial = 0;
    bool stop = false;

    auto discard = [&] {
        for (Copy& c : copies)
            _pages.unlock(c.frame);
        copies.clear();
        data.clear();
        collecting = false;
        inRecord = false;
    };
    auto apply = [&](uint32_t nextSector) {
        auto* x = new kuDCXact;
        x->serial = xSerial;
        x->start = xStart;
        x->state = 2;
        // The opening synced the file before the replay.
        x->durable = true;
        _anchor = _lastWritten = xStart;
        _committed.push_back(x);
        for (Copy& c : copies) {
            std::memcpy(c.frame->buf, c.data.data(), kPage);
            for (int i = 0; i < 4; ++i)
                c.frame->chunks[i] |= c.map[i];
            c.frame->changed = 0;
            for (uint32_t k = 0; k < kPage / 16; ++k)
                if (c.frame->chunkSet(k))
                    c.frame->changed += 16;
            c.frame->dirty = true;
            _pages.join(x, c.frame);
            _pages.unlock(c.frame);
        }
        copies.clear();
        for (const DataRecord& d : data)
            _replayedData.push_back({xSerial, d});
        data.clear();
        collecting = false;
        _nextSerial = kuDCXact::serialAfter(xSerial);
        _writePos = base + nextSector % n;
    };

    // Metadata lives below the size limit; a record of any other page is not
    // one this file wrote.
    const uint32_t maxPage = std::max(get32(_owner._hdr + kHSizeLimit), get32(_owner._hdr + kHPendingLimit)) / kPage;
    const uint64_t maxSector = static_cast<uint64_t>(maxPage) * (kPage / kSector);
    std::vector<uint8_t> block(kReplayBlockSectors * kSector);
    uint32_t at = hn.tail - base;
    for (uint32_t walked = 0; walked < n && !stop;) {
        const uint32_t want = std::min<uint32_t>(kReplayBlockSectors, n - walked);
        if (!readJournalSectors(at, block.data(), want)) {
            discard();
            return kFailed;
        }
        for (uint32_t k = 0; k < want && !stop; ++k) {
            const uint8_t* sec = &block[k * kSector];
            const uint32_t idx = (at + k) % n;
            SectorHead h;
            h.read(sec);
            if (!sectorSealed(sec) || h.serial == 0 || h.serial < prevSerial) {
                stop = true;
                break;
            }
            prevSerial = h.serial;
            uint32_t pos = kSectorHead;
            if (h.type == kJFirst) {
                if (collecting) {
                    stop = true;
                    break;
                }
                collecting = true;
                xSerial = h.serial;
                xCount = h.count;
                xDone = 0;
                xStart = base + idx;
                inRecord = false;
                if (xCount == 0) {
                    collecting = false;
                    continue;
                }
            } else if (h.type == kJContinue) {
                if (!collecting || h.serial != xSerial) {
                    stop = true;
                    break;
                }
            } else if (h.type == kJCheckpoint) {
                if (collecting) {
                    stop = true;
                    break;
                }
                _nextSerial = kuDCXact::serialAfter(h.serial);
                _writePos = base + (idx + 1) % n;
                _anchor = _lastWritten = base + idx;
                continue;
            } else {
                stop = true;
                break;
            }
            while (pos < kSector && !stop) {
                if (!inRecord) {
                    if (pos + kPageRecordHead >= kSector)
                        break;
                    const uint8_t* p = sec + pos;
                    if (get32(p) == kDataRecordMagic) {
                        DataRecord d;
                        d.read(p);
                        if (d.count == 0 || d.count > kMaxSmallSectors || d.first + uint64_t(d.count) > maxSector) {
                            stop = true;
                            break;
                        }
                        data.push_back(d);
                        pos += kPageRecordHead;
                        if (++xDone == xCount) {
                            apply(idx + 1);
                            break;
                        }
                        continue;
                    }
                    const uint32_t page = get32(p + 4);
                    const uint32_t changed = get32(p + 8);
                    Copy c{};
                    uint32_t bits = 0;
                    for (int i = 0; i < 4; ++i) {
                        c.map[i] = 0;
                        for (int b = 0; b < 8; ++b)
                            c.map[i] |= static_cast<uint64_t>(p[16 + i * 8 + b]) << (8 * b);
                        bits += static_cast<uint32_t>(__builtin_popcountll(c.map[i]));
                    }
                    if (get32(p) != kPageRecordMagic || changed == 0 || changed > kPage || changed % 16 != 0 ||
                        bits * 16 != changed || page >= maxPage) {
                        stop = true;
                        break;
                    }
                    c.frame = _pages.lock(page, true);
                    if (!c.frame) {
                        stop = true;
                        break;
                    }
                    c.data.assign(c.frame->buf, c.frame->buf + kPage);
                    copies.push_back(std::move(c));
                    remaining = changed;
                    nextChunk = 0;
                    inRecord = true;
                    pos += kPageRecordHead;
                }
                Copy& c = copies.back();
                while (remaining > 0 && pos + 16 <= kSector) {
                    while (!kuDCPage::chunkBit(c.map, nextChunk))
                        ++nextChunk;
                    std::memcpy(&c.data[nextChunk * 16], sec + pos, 16);
                    ++nextChunk;
                    pos += 16;
                    remaining -= 16;
                }
                if (remaining > 0)
                    break;
                inRecord = false;
                if (++xDone == xCount) {
                    apply(idx + 1);
                    break;
                }
            }
        }
        at = (at + want) % n;
        walked += want;
    }
    discard();
    _buffer.restart(_writePos - base);
    _buffer.zero();
    return kOk;
}

std::vector<DataRecord> kuDCJournal::takeUncheckedData()
{
    // The newest claim of which bytes were synced covers all before it.
    uint32_t durable = 0;
    for (const ReplayedData& r : _replayedData)
        durable = std::max(durable, r.rec.durableBefore);
    std::vector<DataRecord> out;
    for (const ReplayedData& r : _replayedData)
        if (r.serial >= durable)
            out.push_back(r.rec);
    _replayedData.clear();
    return out;
}

bool kuDCJournal::straySectors()
{
    // Everything from the write position up to the tail is free journal. A
    // crash that cut a run of writes short can leave sealed sectors there
    // whose serials continue the journal; a later replay would take them
    // for the new run's. Without a synced sector to start a later replay
    // from, any sealed sector there could be taken for a torn write's.
    const uint32_t n = layout().journalSectors;
    const uint32_t free = n - usedSectors();
    std::vector<uint8_t> area(static_cast<size_t>(free) * kSector);
    if (!readJournalSectors(_writePos - layout().journalSector, area.data(), free))
        return true;
    for (uint32_t i = 0; i < free; ++i) {
        const uint8_t* sec = &area[static_cast<size_t>(i) * kSector];
        SectorHead h;
        h.read(sec);
        if (h.serial != 0 && (h.serial >= _nextSerial || _anchor == kNoSector) && sectorSealed(sec))
            return true;
    }
    return false;
}


} // namespace ku::ZARN
