/*
 * Finds damage in an arena heap by reading it and reporting by code; it repairs nothing. checkHeap
 * tests the region list, walks each listed region and the raw block, then has checkState go
 * through the fast bins, the bins and the top. The free and in-use checks run checkChunk's range
 * test first, because they read words at offsets taken from the chunk's size. Faults met on the
 * walks are gathered into one result instead of ending the check at the first.
 */
#include "qxArenaAllocator.h"

// Checks (light level and above).
bool qxArenaAllocator::checkChunk(char* c)
{
    uint64_t s = csize(c);
    if (c != st->top) {
        if (addr(c) < low()) {
            blockReportValue(3, c, "(E3) Below used address range", low());
            return false;
        }
        // The size is held against the distance to the end instead of being added to the address,
        // so a damaged, huge size cannot wrap. With c 0x100 below the end, sizes up to 0x100 pass;
        // for c above the end the difference wraps, which the second test catches.
        if (s > high() - addr(c) || addr(c) > high()) {
            blockReportValue(4, c, "(E4) Above used address range", addr(st->top));
            return false;
        }
    } else {
        if (s < kMinChunk) {
            blockReportValue(5, c, "(E5) Block size less than", kMinChunk);
            return false;
        }
        if (!prevInUse(c)) {
            blockReport(6, c, "(E6) Corrupted header");
            return false;
        }
    }
    return true;
}

bool qxArenaAllocator::checkFreeChunk(char* c)
{
    if (!checkChunk(c))
        return false;
    uint64_t s = csize(c);
    bool ok = true;
    if (s & 15) {
        blockReportValue(13, c, "(E13) Chunk size not aligned", s);
        return false;
    }
    if (addr(c + kShortHeader) & 15) {
        blockReport(14, c, "(E14) Misaligned, possibly corrupted header.");
        ok = false;
    }
    if (s < kMinChunk) {
        blockReportValue(20, c, "(E20) Invalid marker size, possible corruption", s);
        return false;
    }
    char* n = c + s;
    // The next chunk must record that this one is free: its clear flag is what tells a merge that
    // a footer lies in front of it. The bound comes first so that no word is read past the end.
    if (addr(n) < high() && n != st->top && (word(n) & kPrevInUse)) {
        blockReport(11, c, "(E11) This block should be marked as free but it's not.");
        ok = false;
    }
    if (*reinterpret_cast<uint64_t*>(c + s - 8) != s) {
        blockReportValue(15, c, "(E15) Footer size doesn't match, possible corruption", s);
        ok = false;
    }
    if (!prevInUse(c)) {
        blockReport(16, c, "(E16) Block may be corrupted - not consolidated.");
        ok = false;
    }
    // A next chunk without the in-use flag is accepted only while the chunk after it still calls
    // it in use. That is the state of a fast-bin chunk: freeing it clears its own flag and leaves
    // the neighbour's alone.
    if (addr(n) < high() && n != st->top && !(word(n) & (kInUse | kFence)) &&
        !(addr(n + csize(n)) < high() && (word(n + csize(n)) & kPrevInUse))) {
        blockReport(17, c, "(E17) Subsequent block may be corrupted - not consolidated.");
        ok = false;
    }
    char* f = fd(c);
    char* b = bk(c);
    // plausible runs before the link is followed, so that a wild pointer is reported instead of
    // read.
    if (!plausible(f) || bk(f) != c) {
        blockReport(18, c, "(E18) Corrupted free list forward link.");
        ok = false;
    }
    if (!plausible(b) || fd(b) != c) {
        blockReport(19, c, "(E19) Corrupted free list back link.");
        ok = false;
    }
    return ok;
}

// A chunk that the caller holds (or a fast-bin chunk when fast is true).
bool qxArenaAllocator::checkInUseChunk(char* c, bool fast, bool checkPrevious)
{
    if (!checkChunk(c))
        return false;
    uint64_t s = csize(c);
    if (s < kMinChunk || (s & 15)) {
        blockReportValue(24, c, "(E24) Block size too small, possible corruption", s);
        return false;
    }
    // A fast-bin chunk has lost this flag, so with fast set only the next chunk's record of it,
    // tested below, is binding.
    if (!fast && !(word(c) & kInUse)) {
        blockReport(21, c, "(E21) This block should be marked as in use but it's not.");
        return false;
    }
    char* n = c + s;
    if (n == st->top) {
        if (!prevInUse(n)) {
            blockReport(23, c, "(E23) This block should be marked as in use but it's not.");
            return false;
        }
    } else if (addr(n) < high() && !(word(n) & kPrevInUse)) {
        blockReport(21, c, "(E21) This block should be marked as in use but it's not.");
        return false;
    }
    // The word just below c is the previous chunk's footer only while that chunk is free;
    // otherwise it belongs to a block's bytes and must not be taken for a size.
    if (checkPrevious && !prevInUse(c)) {
        uint64_t ps = footerBefore(c);
        char* p = reinterpret_cast<char*>(addr(c) - ps);  // ps may be damage: no pointer arithmetic on it
        if (ps < kMinChunk || (ps & 15) || !chunkInRange(p, ps) || csize(p) != ps) {
            blockReportValue(15, c, "(E15) Footer size doesn't match, possible corruption", ps);
            return false;
        }
        if (p + csize(p) != c) {
            blockReport(22, c, "(E22) Corrupted free list.");
            return false;
        }
    }
    return true;
}

// A fresh chunk never borders a free one; a resized or aligned one may.
void qxArenaAllocator::checkAllocated(char* c, uint64_t nb, bool fresh)
{
    uint64_t s = csize(c);
    if (addr(c) < low())
        blockReportValue(25, c, "(E25) Below used address range", low());
    else if (s > high() - addr(c))
        blockReportValue(26, c, "(E26) Above used address range", addr(st->top));
    if (s < kMinChunk)
        blockReportValue(33, c, "(E33) Block size too small - possible corruption", s);
    if (addr(dataOfChunk(c)) & 15)
        blockReport(34, c, "(E34) Block not aligned properly");
    // A surplus of 32 or more could have been split off as a chunk of its own. For nb 48 the sizes
    // 48 and 64 pass and 80 is reported.
    if (s < nb)
        blockReportValue(35, c, "(E35) Block size bad - possible corruption", s);
    else if (s >= nb + kMinChunk)
        blockReportValue(36, c, "(E36) Block size bad - possible corruption", s);
    if (fresh && !prevInUse(c))
        blockReport(37, c, "(E37) Corrupted header");
}

// The whole state: fast bins, bins, bin map and the top.
bool qxArenaAllocator::checkState()
{
    bool ok = true;
    // A limit of 0 marks a state not yet set up, so there is nothing to test.
    if (st->maxFast == 0)
        return true;
    // A power of two shares no bit with its predecessor: 4096 passes, while 6144 leaves 4096 and
    // fails.
    if (st->pageSize & (st->pageSize - 1)) {
        stateReport(38, "(E38) Corrupted control structure - page size bad.");
        ok = false;
    }
    if (maxFast() > kDefaultMaxFast) {
        stateReport(39, "(E39) Corrupted control structure - bad _maxFastBinSize.");
        ok = false;
    }
    bool anyFast = false;
    for (int i = 0; i < kFastBinCount; ++i) {
        int guard = 0;
        for (char* c = st->fastBins[i]; c; c = fastLink(c)) {
            anyFast = true;
            // Bin i holds the single size (i + 2) * 16, so bin 0 holds 32 and bin 15 holds 272.
            // With a limit of 64, bin 3 and those above it must be empty.
            if (uint64_t(i + 2) * 16 > maxFast()) {
                stateReport(40, "(E40) Corrupted control structure - all bins past _maxFastBinSize are not empty.");
                ok = false;
            }
            if (!plausible(c) || addr(c) < low() || addr(c) >= high()) {
                if (errors())
                    arenaReport(95, "qxArenaMemoryPool::%s - Possibly corrupt memory block at: 0x%" PRIxPTR,
                                "qxArenaDoCheckMallocState(E95)", addr(c));
                ok = false;
                break;
            }
            if (!checkInUseChunk(c, true))
                ok = false;
            if (fastIndex(csize(c)) != i) {
                stateReport(41, "(E41) Corrupted control structure - chunk doesn't belong in this bin.");
                ok = false;
            }
            char* l = fastLink(c);
            if (l && !plausible(l)) {
                blockReport(96, c, "(E96) Corrupted free block link in block.");
                ok = false;
                break;
            }
            if (++guard > 1 << 24)
                break;
        }
    }
    if (anyFast && !(st->maxFast & kFastChunks)) {
        stateReport(42, "(E42) Corrupted control structure - expected some fast chunks.");
        ok = false;
    }
    // The fast-chunk flag outlives the last chunk taken from a fast bin
    // (clearing it would mean a look at every bin on each request), so a
    // set flag over empty bins is no fault and E43 is not reported.
    for (int i = 1; i < kBinCount; ++i) {
        char* b = bin(i);
        bool empty = fd(b) == b;
        // Bin 1 takes chunks of mixed sizes and is left out of the bin map and size tests.
        if (i > 1 && !binMarked(i) && !empty) {
            stateReport(44, "(E44) Corrupted control structure - bin should have been empty.");
            ok = false;
        }
        (void)45;
        // Starts at the largest value so that the first chunk passes. From bin 32 on, sizes may
        // not grow along the forward links: 608, 576, 576 is in order, 576, 608 is not.
        uint64_t previous = ~uint64_t(0);
        int guard = 0;
        for (char* c = fd(b); c != b; c = fd(c)) {
            if (!plausible(c) || c < reinterpret_cast<char*>(low())) {
                blockReport(18, c, "(E18) Corrupted free list forward link.");
                ok = false;
                break;
            }
            if (!checkFreeChunk(c)) {
                ok = false;
                break;
            }
            uint64_t s = csize(c);
            if (i > 1 && binIndex(s) != i) {
                stateReport(46, "(E46) Corrupted block or free block list - bin block wrong size.");
                ok = false;
            }
            if (i >= 32 && s > previous) {
                stateReport(47, "(E47) Corrupted block or free block list - bad links or block size.");
                ok = false;
            }
            previous = s;
            if (++guard > 1 << 24)
                break;
        }
    }
    // Before the first region arrives the top is a placeholder inside the state, not a chunk in
    // the address range.
    if (!isPlaceholderTop() && !checkChunk(st->top))
        ok = false;
    return ok;
}

// Takes no lock: freeBlock calls it with the pool's lock held, and that lock does not nest.
qxResult qxArenaMemoryPool::checkHeap()
{
    qxArenaState* st = _arenaState;
    if (!st)
        return kFailure;
    qxArenaAllocator a{this, st};
    bool ok = true;
    if (st->blockCount > 0 && (!st->blockList || st->blockCapacity <= 0)) {
        if (_messageLevel >= kErrorMessages)
            arenaReport(69, "qxArenaMemoryPool::checkHeap(E69): No arena block list.");
        return kFailure;
    }
    if (st->blockCount < 0 || st->blockCapacity < 0 || st->blockCount > st->blockCapacity) {
        if (_messageLevel >= kNotifications)
            arenaReport(70, "qxArenaMemoryPool::checkHeap(E70): Arena block list data corrupted.");
        return kFailure;
    }
    // Each region takes two entries, start and end: a count of 4 means regions 0 and 1.
    for (int i = 0; i < st->blockCount / 2; ++i) {
        bool inUse = false;
        if (!a.walkRegion(i, st->blockList[2 * i], st->blockList[2 * i + 1], false, &inUse))
            ok = false;
    }
    if (st->rawBlock && st->maxFast) {
        bool inUse = false;
        if (!a.walkRegion(0, addr(st->rawBlock), addr(st->rawBlock) + st->rawTrimmedSize, false, &inUse))
            ok = false;
    }
    if (!a.checkState())
        ok = false;
    return ok ? kSuccess : kFailure;
}
