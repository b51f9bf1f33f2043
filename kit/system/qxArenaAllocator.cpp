/*
 * Serves allocation, free, resize and aligned allocation from chunks whose header word holds the
 * size and flags for the chunk itself and the one before it. A freed chunk goes to a fast bin, or
 * is merged with its free neighbours and put into the unsorted bin or the top. An allocation tries
 * the fast bin and its small bin, then sorts the unsorted bin into the size bins, then takes a
 * larger binned chunk, and at last cuts from the top or asks the system for more. All routines
 * share one arena state, so the caller must hold the pool's lock throughout. A `maxFast` of 0
 * marks a state not yet set up, and the first allocation initialises it through `consolidate`.
 */
#include "qxArenaAllocator.h"

#include "qxMemory.h"
#include "qxSystemMemory.h"

// A free chunk leaves its bin. With checks, links that do not point back
// are reported and the bins are given up (their chunks stay free and
// unused) rather than followed.
bool qxArenaAllocator::unlink(char* c)
{
    char* f = fd(c);
    char* b = bk(c);
    if (light()) {
        if (!plausible(f) || bk(f) != c) {
            blockReport(18, c, "(E18) Corrupted free list forward link.");
            dropBins();
            return false;
        }
        if (!plausible(b) || fd(b) != c) {
            blockReport(19, c, "(E19) Corrupted free list back link.");
            dropBins();
            return false;
        }
    }
    // The index must be updated while c's list links are still intact, because `leaveSizeIndex`
    // finds the neighbours of the same size through fd and bk.
    if (csize(c) >= kSmallLimit)
        leaveSizeIndex(c);
    bk(f) = b;
    fd(b) = f;
    return true;
}

// The node of the smallest size at least s (above true) or of the
// largest size below s (above false).
char* qxArenaAllocator::nearestSize(char* t, uint64_t s, bool above)
{
    char* best = nullptr;
    // Each step notes the node if it lies on the wanted side and then moves closer to s. With
    // sizes 1024, 1088 and 1152 and s 1104, above gives 1152 and below gives 1088. Null means that
    // no size lies on that side.
    while (t) {
        bool fits = csize(t) >= s;
        if (fits == above)
            best = t;
        t = fits ? treeLeft(t) : treeRight(t);
    }
    return best;
}

// A node of a size not in the tree: split the subtree where its priority
// puts it around its size.
void qxArenaAllocator::insertSize(char** link, char* n)
{
    uint64_t s = csize(n), p = treePriority(n);
    // Nodes of equal or higher priority stay above n. The search goes on by size below them, so
    // the order by size holds.
    while (*link && treePriority(*link) >= p)
        link = s < csize(*link) ? &treeLeft(*link) : &treeRight(*link);
    char* t = *link;
    char** smaller = &treeLeft(n);
    char** larger = &treeRight(n);
    // Walks down one path and hangs each node met on the smaller or the larger side. A node below
    // s keeps its left subtree, since all of that is smaller still, and only its right child
    // remains to be judged; the other side mirrors this.
    while (t) {
        if (csize(t) < s) {
            *smaller = t;
            smaller = &treeRight(t);
        } else {
            *larger = t;
            larger = &treeLeft(t);
        }
        // The link just moved to still holds the old child, which is the next node to place. It is
        // overwritten only when a later node, or the final null, is hung there.
        t = *(csize(t) < s ? smaller : larger);
    }
    *smaller = *larger = nullptr;
    *link = n;
}

// Removes the node at link, joining its two subtrees.
void qxArenaAllocator::eraseSize(char** link)
{
    char* a = treeLeft(*link);
    char* b = treeRight(*link);
    // Every size in a is below every size in b, so the joined tree may follow a's right edge and
    // b's left edge without breaking the search order. The root with the higher priority goes on
    // top at each step.
    while (a && b) {
        if (treePriority(a) > treePriority(b)) {
            *link = a;
            link = &treeRight(a);
            a = *link;
        } else {
            *link = b;
            link = &treeLeft(b);
            b = *link;
        }
    }
    *link = a ? a : b;
}

// Files a large chunk in bin i in descending size order: in front of the
// chunks of its size, or of the next smaller size, or at the back.
void qxArenaAllocator::fileLarge(char* c, uint64_t s, int i)
{
    char* b = bin(i);
    // The tree holds one node per size, namely the hindmost chunk of that size in the list. The
    // node's `groupFront` names the foremost chunk of the size, and the other chunks of the group
    // stay out of the tree.
    char** link = findSize(&sizeTree(i), s);
    char* before;
    // The newcomer becomes the front of its group and the tree node stays as it is, so the tree
    // needs no change. In a list of 1200, 1136, 1040 a second 1136 goes between 1200 and the first
    // 1136.
    if (*link) {
        before = groupFront(*link);
        groupFront(*link) = c;
        groupFront(c) = nullptr;
    } else {
        char* smaller = nearestSize(sizeTree(i), s, false);
        // With no smaller size in the bin, the chunk goes before the bin head, which is the back
        // of the circular list. That keeps bk of the head the smallest chunk, as the bin map
        // search in `malloc` expects.
        before = smaller ? groupFront(smaller) : b;
        groupFront(c) = c;
        insertSize(link, c);
    }
    char* p = bk(before);
    fd(c) = before;
    bk(c) = p;
    fd(p) = c;
    bk(before) = c;
    filedIn(c) = b;
}

// A chunk of a large bin leaves the index (before it leaves the list).
void qxArenaAllocator::leaveSizeIndex(char* c)
{
    uint64_t s = csize(c);
    int i = binIndex(s);
    // `filedIn` is null for a large chunk in the unsorted bin and names the bin head once filed.
    // Without this test an unsorted chunk could disturb the group of filed chunks of its size.
    if (filedIn(c) != bin(i))
        return;  // in the unsorted bin
    filedIn(c) = nullptr;
    char** link = findSize(&sizeTree(i), s);
    char* node = *link;
    if (!node)
        return;  // the bins were given up
    if (node == c) {
        char* front = groupFront(c);
        if (front == c) {
            eraseSize(link);
            return;
        }
        // The node leaves but its size remains, so the chunk before it in the list takes over the
        // place in the tree, both children and the record of the group's front.
        char* next = bk(c);  // the next chunk of the size, toward the front
        treeLeft(next) = treeLeft(c);
        treeRight(next) = treeRight(c);
        groupFront(next) = front;
        *link = next;
    } else if (groupFront(node) == c) {
        // When the front leaves, the next chunk toward the back becomes the front. A chunk in the
        // middle of a group is not referred to by the index, so nothing changes for it.
        groupFront(node) = fd(c);
    }
}

// The chunk's size must already be in its header, since it decides whether `filedIn` is cleared.
// New chunks enter at the front while `malloc` takes from the back, so the oldest is looked at
// first.
void qxArenaAllocator::pushFrontUnsorted(char* c)
{
    if (csize(c) >= kSmallLimit)
        filedIn(c) = nullptr;
    char* head = unsorted();
    char* first = fd(head);
    fd(c) = first;
    bk(c) = head;
    bk(first) = c;
    fd(head) = c;
}

// Empties the bins by pointing each head at itself and uses the unsorted bin's head as a
// placeholder top until there is real memory. The two low flag bits of `maxFast` are kept, and the
// nonzero limit above them marks the state as set up.
void qxArenaAllocator::initialise()
{
    for (int i = 0; i < kBinCount; ++i) {
        st->bins[i].size = 0;
        st->bins[i].fd = st->bins[i].bk = bin(i);
    }
    for (char*& root : st->sizeTrees)
        root = nullptr;
    st->binMap[0] = st->binMap[1] = st->binMap[2] = 0;
    st->trimThreshold = kDefaultTrimThreshold;
    st->topPad = 0;
    st->maxFast = kDefaultMaxFast | (st->maxFast & 3);
    st->properties = 1;
    st->pageSize = qxCurrentSystemMemory()->pageSize();
    st->top = unsorted();
    st->lastRemainder = nullptr;
    if (pool->_size != 0) {
        if (!pool->_rawMemory) {
            if (light() && errors())
                arenaReport(1, "qxArenaMemoryPool(E1): Raw memory size set, but no memory");
            return;
        }
        uintptr_t raw = addr(pool->_rawMemory);
        uintptr_t start = roundUp(raw, 16);
        // The bytes skipped for alignment come off the size, which is then rounded down to 16. Raw
        // memory at 0x1008 with 1000 bytes starts at 0x1010 and keeps 992. The comparison stops
        // the unsigned subtraction from wrapping when the block is smaller than the skipped part.
        uint64_t size = pool->_size > start - raw ? (pool->_size - (start - raw)) & ~uint64_t(15) : 0;
        if (size <= kMinChunk) {
            if (light() && errors())
                arenaReport(2, "qxArenaMemoryPool(E2): Raw memory pool size too small.  Must be bigger than %d bytes.",
                            int(kMinChunk));
            return;
        }
        st->rawBlock = reinterpret_cast<char*>(start);
        st->rawTrimmedSize = size;
        st->top = st->rawBlock;
        word(st->top) = size | kPrevInUse;
    }
    if (level() >= qxArenaMemoryPool::kModerateChecking)
        checkState();
}

// Fast chunks are unmerged until this runs. It empties each fast bin and passes its chunks through
// `mergeAndFile`, so that they can join their neighbours and serve larger requests.
void qxArenaAllocator::consolidate()
{
    if (st->maxFast == 0) {
        initialise();
        return;
    }
    st->maxFast &= ~kFastChunks;
    for (int i = 0; i < kFastBinCount; ++i) {
        char* c = st->fastBins[i];
        st->fastBins[i] = nullptr;
        while (c) {
            // The link must be read first, because merging rewrites the chunk's contents with list
            // links and a footer.
            char* nextFast = fastLink(c);
            mergeAndFile(c, csize(c));
            c = nextFast;
        }
    }
}

// Merges a chunk that is no longer used with its free neighbours and puts
// the result into the unsorted bin or the top.
uint64_t qxArenaAllocator::mergeAndFile(char* c, uint64_t s)
{
    char* n = c + s;
    if (!prevInUse(c)) {
        // The footer of the previous chunk is meaningful only while that chunk is free, which the
        // cleared previous-in-use flag of c states.
        uint64_t ps = footerBefore(c);
        char* p = reinterpret_cast<char*>(addr(c) - ps);  // ps may be damage: no pointer arithmetic on it
        bool sound = true;
        if (light()) {
            if (ps < kMinChunk || (ps & 15) || !chunkInRange(p, ps) || csize(p) != ps || (word(p) & kInUse)) {
                blockReportValue(15, c, "(E15) Footer size doesn't match, possible corruption", ps);
                sound = false;
            }
        }
        if (sound && unlink(p)) {
            s += ps;
            c = p;
        } else {
            word(c) |= kPrevInUse;  // not merged: the neighbour is left alone
        }
    }
    // The top is in no bin, so it is absorbed by moving its start back to c. The previous-in-use
    // flag is right here: a free chunk before c has been merged, or c was marked as if it were in
    // use. The returned size includes the old top.
    if (n == st->top) {
        s += csize(n);
        word(c) = s | kPrevInUse;
        st->top = c;
        // The chunk is now part of the top and no longer a binned remainder that `malloc` may
        // split.
        if (st->lastRemainder == c)
            st->lastRemainder = nullptr;
        return s;
    }
    if (isFreeNeighbour(n)) {
        uint64_t ns = csize(n);
        if (unlink(n))
            s += ns;
        else
            word(n + ns) |= kPrevInUse;
    } else {
        // Tells the next chunk that the one before it is free, so that its own free will look for
        // the footer written by `setFree`.
        word(n) &= ~kPrevInUse;
    }
    setFree(c, s);
    pushFrontUnsorted(c);
    return s;
}

// The allocator's free of a chunk handed out.
void qxArenaAllocator::freeChunk(char* c)
{
    uint64_t s = csize(c);
    if (s <= maxFast() && s >= kMinChunk) {
        // Only the chunk's own flag is cleared. The next chunk still sees its predecessor as in
        // use, which keeps neighbours from merging with a fast chunk; `walkRegion` recognises fast
        // chunks by this mismatch.
        word(c) &= ~kInUse;
        int i = fastIndex(s);
        fastLink(c) = st->fastBins[i];
        st->fastBins[i] = c;
        st->maxFast |= kAnyFree | kFastChunks;
        return;
    }
    st->maxFast |= kAnyFree;
    word(c) &= ~kInUse;
    uint64_t merged = mergeAndFile(c, s);
    // A large merged area is the occasion to fold in the fast chunks, which may enlarge the top,
    // and only then to compare the top with the trim threshold.
    if (merged >= kConsolidateThreshold) {
        if (st->maxFast & kFastChunks)
            consolidate();
        if (!isPlaceholderTop() && csize(st->top) >= st->trimThreshold)
            trimTop(st->topPad);
    }
}

// The chunk handed out: its flags and the caller's header.
char* qxArenaAllocator::finish(char* c, uint64_t n, bool fresh)
{
    uint64_t s = csize(c);
    uint32_t sl = slot();
    bool isLong = needsLong(n, sl);
    // The flags are rebuilt from scratch: only the previous-in-use bit survives, so a long-form
    // flag from an earlier use cannot remain.
    word(c) = s | (word(c) & kPrevInUse) | kInUse | (isLong ? kLongForm : 0);
    char* data = c + (isLong ? kLongHeader : kShortHeader);
    writeHeader(data, n, sl, false);
    if (light())
        checkAllocated(c, chunkFor(n, sl), fresh);
    return c;
}

// Splits nb bytes off the front of free chunk c of size s (already out of
// its bin); the rest goes to the front of the unsorted bin.
char* qxArenaAllocator::splitFront(char* c, uint64_t s, uint64_t nb, bool remember)
{
    uint64_t rest = s - nb;
    // A rest too small to be a chunk is handed out with c. The following chunk must then learn
    // that its predecessor is in use. When there is a rest, that chunk's flag stays clear, because
    // the rest borders it and is free.
    if (rest < kMinChunk) {
        word(c + s) |= kPrevInUse;
        return c;
    }
    word(c) = nb | (word(c) & kPrevInUse);
    char* r = c + nb;
    setFree(r, rest);
    pushFrontUnsorted(r);
    if (remember)
        st->lastRemainder = r;
    return c;
}

// The searches run from exact fits to larger chunks, so big chunks are split only when nothing
// closer is found. A request of `kMaxRequest` or more sets errno and returns null; zero is passed
// on to `chunkFor` like other sizes.
char* qxArenaAllocator::malloc(uint64_t n)
{
    if (level() >= qxArenaMemoryPool::kHeavyChecking)
        pool->checkHeap();
    if (n >= kMaxRequest) {
        errno = ENOMEM;
        return nullptr;
    }
    uint64_t nb = chunkFor(n, slot());
    // Until a chunk has been freed the bins hold nothing, so the search is skipped and the top
    // serves the request directly.
    if (!(st->maxFast & kAnyFree)) {
        if (st->maxFast == 0)
            consolidate();
        return fromTop(nb, n);
    }
    if (nb <= maxFast()) {
        int i = fastIndex(nb);
        char* c = st->fastBins[i];
        if (c) {
            st->fastBins[i] = fastLink(c);
            return finish(c, n, false);  // a fast chunk may follow a free one
        }
    }
    int idx = binIndex(nb);
    if (nb < kSmallLimit) {
        char* b = bin(idx);
        // The back of a small bin is its oldest chunk, since `fileChunk` adds at the front. If the
        // unlink fails the bins have been dropped, and the request goes on to the later steps.
        char* c = bk(b);
        if (c != b) {
            if (unlink(c)) {
                word(c + csize(c)) |= kPrevInUse;
                return finish(c, n);
            }
        }
    } else if (st->maxFast & kFastChunks) {
        // A large request merges the fast chunks first, so that small pieces side by side can
        // combine before new memory is taken.
        consolidate();
    }
    // The unsorted bin: each chunk gets one chance before it is filed.
    char* head = unsorted();
    for (char* c; (c = bk(head)) != head;) {
        if (light() && !plausible(c)) {
            blockReport(19, c, "(E19) Corrupted free list back link.");
            dropBins();
            break;
        }
        uint64_t s = csize(c);
        // A run of small requests is cut from the same remainder, which keeps them side by side.
        // This applies only when it is the sole unsorted chunk and a rest larger than the minimum
        // remains, so the list can be reset to empty and `splitFront` puts the new rest back.
        if (nb < kSmallLimit && bk(c) == head && c == st->lastRemainder && s > nb + kMinChunk) {
            fd(head) = bk(head) = head;
            return finish(splitFront(c, s, nb, true), n);
        }
        char* b = bk(c);
        if (light() && (!plausible(b) || fd(b) != c)) {
            blockReport(19, c, "(E19) Corrupted free list back link.");
            dropBins();
            break;
        }
        bk(head) = b;
        fd(b) = head;
        // An exact fit ends the search at once; the chunks behind it in the queue remain unsorted
        // for a later request.
        if (s == nb) {
            word(c + s) |= kPrevInUse;
            return finish(c, n);
        }
        fileChunk(c, s);
    }
    if (nb >= kSmallLimit) {
        // The smallest chunk of the bin that fits, the hindmost of its size.
        if (char* c = nearestSize(sizeTree(idx), nb, true)) {
            uint64_t s = csize(c);
            if (unlink(c))
                return finish(splitFront(c, s, nb, false), n);
        }
    }
    // The bin map: the smallest chunk of the next marked bin.
    for (int i = idx + 1; i < kBinCount; ++i) {
        if (!st->binMap[i >> 5]) {
            // An empty map word skips its whole group of 32 bins. At i 40 the value becomes 63,
            // and the loop's increment continues at 64.
            i |= 31;
            continue;
        }
        if (!binMarked(i))
            continue;
        char* b = bin(i);
        char* c = bk(b);
        if (c == b) {
            // Bits are not cleared when a bin's last chunk leaves, so a marked bin may be empty.
            // The stale mark is removed when a search meets it.
            unmarkBin(i);
            continue;
        }
        uint64_t s = csize(c);
        if (light() && s < nb) {
            stateReport(60, "(E60) Corrupted block header.");
            continue;
        }
        if (!unlink(c))
            break;
        return finish(splitFront(c, s, nb, nb < kSmallLimit), n);
    }
    return fromTop(nb, n);
}

// Small bins need no order by size and simply take the chunk at the front. Marking the bin is what
// lets the map search in `malloc` find the chunk.
void qxArenaAllocator::fileChunk(char* c, uint64_t s)
{
    int i = binIndex(s);
    char* b = bin(i);
    if (s < kSmallLimit) {
        char* first = fd(b);
        fd(c) = first;
        bk(c) = b;
        bk(first) = c;
        fd(b) = c;
    } else {
        fileLarge(c, s, i);  // largest first
    }
    markBin(i);
}

// The top must keep at least a minimum chunk after the cut, so that it always has a valid header.
// A top of 4096 bytes serving 256 moves up by 256 and keeps 3840. A smaller or placeholder top
// goes to `systemMalloc`.
char* qxArenaAllocator::fromTop(uint64_t nb, uint64_t n)
{
    char* top = st->top;
    uint64_t ts = csize(top);
    if (!isPlaceholderTop() && ts >= nb + kMinChunk) {
        if (light())
            checkTop("qxArena_malloc (E67)", 67);
        char* rest = top + nb;
        word(rest) = (ts - nb) | kPrevInUse;
        word(top) = nb | (word(top) & kPrevInUse);
        st->top = rest;
        return finish(top, n);
    }
    char* c = systemMalloc(nb);
    return c ? finish(c, n) : nullptr;
}

// First tries to extend the region at the end of the top, then takes a new region. If both fail,
// it gives back unused regions and tries once more; after that it sets errno and returns null. The
// top is read afresh each round because `trimRegions` may enlarge or release it.
char* qxArenaAllocator::systemMalloc(uint64_t nb)
{
    uint64_t page = st->pageSize;
    for (int round = 0; round < 2; ++round) {
        char* top = st->top;
        bool placeholder = isPlaceholderTop();
        uint64_t ts = placeholder ? 0 : csize(top);
        if (light())
            checkTop("qxArenaSystemMalloc (E66)", 66);
        if (!placeholder) {
            uintptr_t topEnd = addr(top) + ts;
            // The new end of the top is rounded up to a page and only the missing part is
            // requested. With the top at 0x10000, its end at 0x11000, a need of 0x1800 and
            // 0x1000-byte pages, the end becomes 0x12000 and r is 0x1000 before any pre-size is
            // applied.
            uint64_t r = withPreSize(roundUp(addr(top) + nb + kMinChunk, page) - topEnd);
            if (pool->systemExtend(reinterpret_cast<void*>(topEnd), r) != qxSystemMemory::kNoAddress) {
                ts += r;
                pool->updateBlockList(topEnd, int64_t(r));
                char* rest = top + nb;
                word(rest) = (ts - nb) | kPrevInUse;
                word(top) = nb | (word(top) & kPrevInUse);
                st->top = rest;
                return top;
            }
        }
        uint64_t r = withPreSize(roundUp(nb + kMinChunk, page));
        void* got = pool->systemExtend(nullptr, r);
        if (got != qxSystemMemory::kNoAddress) {
            char* start = static_cast<char*>(got);
            pool->updateBlockList(addr(start), int64_t(r));
            if (!placeholder) {
                // Fence off the old top so that nothing merges across the gap.
                if (ts >= kMinChunk + 32) {
                    // The last 32 bytes of the old top become two fence posts of 16 bytes. An old
                    // top of 4096 keeps 4064 as an ordinary chunk, with posts at offsets 4064 and
                    // 4080.
                    uint64_t keep = ts - 32;
                    word(top) = keep | (word(top) & kPrevInUse) | kInUse;
                    word(top + keep) = 16 | kPrevInUse | kInUse | kFence;
                    word(top + keep + 16) = 16 | kPrevInUse | kInUse | kFence;
                    st->top = start;  // so that the free below does not merge into the old top
                    word(start) = r | kPrevInUse;
                    uint64_t threshold = st->trimThreshold;
                    // The free below may merge enough to start a trim, which would give back part
                    // of the new region before the request has been cut from it. The highest
                    // threshold holds that off, and the old value is restored afterwards.
                    st->trimThreshold = ~uint64_t(0);
                    freeChunk(top);
                    st->trimThreshold = threshold;
                } else {
                    // Too small for a chunk plus two posts, so the whole old top becomes one fence
                    // and is never reused while its region lasts.
                    word(top) = ts | (word(top) & kPrevInUse) | kInUse | kFence;
                }
            }
            char* rest = start + nb;
            word(rest) = (r - nb) | kPrevInUse;
            word(start) = nb | kPrevInUse;
            st->top = rest;
            return start;
        }
        if (round == 0 && trimRegions())
            continue;
        break;
    }
    errno = ENOMEM;
    return nullptr;
}

// Returns whole pages from the end of the top and keeps pad plus a minimum chunk. With 20480
// bytes, 1000 to keep and pages of 4096, four pages go and 4096 bytes stay. A caller-supplied raw
// block is not trimmed.
bool qxArenaAllocator::trimTop(uint64_t pad)
{
    if (isPlaceholderTop() || st->rawBlock)
        return false;
    char* top = st->top;
    uint64_t t = csize(top);
    uint64_t page = st->pageSize;
    uint64_t keep = pad + kMinChunk;
    if (t <= keep + page)
        return false;
    uint64_t extra = ((t - keep) / page) * page;
    uint64_t pre = pool->_preSize;
    // The total taken from the system must not fall below the pre-size, so the amount is cut to
    // the whole pages above it, possibly to none.
    if (pre && pool->_systemAllocated - extra < pre)
        extra = pool->_systemAllocated > pre ? ((pool->_systemAllocated - pre) / page) * page : 0;
    if (extra == 0)
        return false;
    uintptr_t topEnd = addr(top) + t;
    if (pool->systemRelease(reinterpret_cast<void*>(topEnd - extra), extra) != kSuccess)
        return false;
    word(top) = (t - extra) | (word(top) & kPrevInUse);
    pool->updateBlockList(topEnd - extra, -int64_t(extra));
    if (level() >= qxArenaMemoryPool::kModerateChecking)
        checkState();
    return true;
}

// Gives back every region without a chunk in use.
bool qxArenaAllocator::trimRegions()
{
    if (st->maxFast == 0)
        return false;
    // Fast chunks count as in use in `walkRegion`, so they must be merged first or they would hold
    // their regions back.
    consolidate();
    if (st->blockCount < 0 || st->blockCapacity < 0 || st->blockCount > st->blockCapacity) {
        if (pool->_messageLevel >= qxArenaMemoryPool::kNotifications)
            arenaReport(76, "qxArenaMemoryPool::trim(E76): Arena block list data corrupted.");
        return false;
    }
    bool any = false;
    // The list holds a start and an end per region, hence half the count. Going from the last to
    // the first, a removal shifts only entries already visited.
    for (int i = st->blockCount / 2 - 1; i >= 0; --i) {
        uintptr_t start = st->blockList[2 * i], end = st->blockList[2 * i + 1];
        if (trimRegion(i, start, end) == kSuccess) {
            std::memmove(&st->blockList[2 * i], &st->blockList[2 * i + 2],
                         sizeof(uintptr_t) * size_t(st->blockCount - 2 * i - 2));
            st->blockCount -= 2;
            any = true;
        }
    }
    return any;
}

// Walks the chunks of a region; false (reported with the codes given) when
// a chunk does not fit.
bool qxArenaAllocator::walkRegion(int index, uintptr_t start, uintptr_t end, bool forTrim, bool* anyInUse)
{
    uintptr_t lo = low(), hi = high();
    bool report = errors();
    const char* where = forTrim ? "trimArenaBlock" : "checkHeap";
    int base = forTrim ? 77 : 71;
    if (start < lo || start > hi) {
        if (report)
            arenaReport(base, "qxArenaMemoryPool::%s(E%d): At index %d, block (0x%" PRIxPTR
                              ") is not in a valid range (0x%" PRIxPTR "-0x%" PRIxPTR ").",
                        where, base, index, start, lo, hi);
        return false;
    }
    if (end < lo || end > hi) {
        if (report)
            arenaReport(base + 1, "qxArenaMemoryPool::%s(E%d): At index %d, block end (0x%" PRIxPTR
                                  ") is not in a valid range (0x%" PRIxPTR "-0x%" PRIxPTR ").",
                        where, base + 1, index, end, lo, hi);
        return false;
    }
    if (end < start) {
        if (report)
            arenaReport(base + 2, "qxArenaMemoryPool::%s(E%d): At index %d, the end block (0x%" PRIxPTR
                                  ") is less than the start block (0x%" PRIxPTR ").",
                        where, base + 2, index, end, start);
        return false;
    }
    char* c = reinterpret_cast<char*>(start);
    if (start < end && !prevInUse(c)) {
        if (report)
            arenaReport(base + 3, "qxArenaMemoryPool::%s(E%d): Arena (0x%" PRIxPTR
                                  ") corrupted.  First block should have had previous in use bit set.",
                        where, base + 3, start);
        return false;
    }
    int chunkIndex = 0;
    while (addr(c) < end) {
        // The top is the last chunk of its region and is not in use, so the walk can end here.
        if (c == st->top)
            return true;
        uint64_t s = csize(c);
        bool fence = (word(c) & kFence) != 0;
        // Fence posts may be as small as 16 bytes, other chunks not. A size of zero must be
        // refused, since the walk would never advance, and so must one that runs past the region's
        // end.
        bool bad = s < 16 || (s & 15) || s > end - addr(c) || (!fence && s < kMinChunk);
        if (bad) {
            if (report) {
                if (forTrim)
                    arenaReport(81, "qxArenaMemoryPool::trimArenaBlock(E81): The block at 0x%" PRIxPTR
                                    " at block index %d chunk index %d has an invalid chunk size 0x%" PRIx64
                                    ".  Arena start is 0x%" PRIxPTR ", end is 0x%" PRIxPTR,
                                addr(c), index, chunkIndex, s, start, end);
                else
                    arenaReport(75, "qxArenaMemoryPool::checkHeap(E75): The block at 0x%" PRIxPTR
                                    " at block index %d chunk index %d has an invalid chunk size 0x%" PRIx64 ".",
                                addr(c), index, chunkIndex, s);
            }
            return false;
        }
        if (!fence && (word(c) & kInUse))
            *anyInUse = true;
        if (!fence && !(word(c) & kInUse) && addr(c) + s < end && (word(c + s) & kPrevInUse)) {
            // A fast-bin chunk: counts as in use until consolidated.
            *anyInUse = true;
        }
        c += s;
        ++chunkIndex;
    }
    return addr(c) == end;
}

// The walk checks every size first, so the loop that empties the bins can step by them. Chunks
// must leave their bins before the release, because their links lie inside the memory given back.
qxResult qxArenaAllocator::trimRegion(int index, uintptr_t start, uintptr_t end)
{
    bool inUse = false;
    if (!walkRegion(index, start, end, true, &inUse) || inUse)
        return kFailure;
    uint64_t pre = pool->_preSize;
    if (pre && pool->_systemAllocated - (end - start) < pre)
        return kFailure;  // never below the pre-size
    // Every free chunk of the region leaves its bin.
    for (char* c = reinterpret_cast<char*>(start); addr(c) < end && c != st->top; c += csize(c)) {
        if (!(word(c) & (kInUse | kFence)))
            if (!unlink(c))
                return kFailure;
        if (st->lastRemainder == c)
            st->lastRemainder = nullptr;
    }
    // With its region gone the top returns to the placeholder, and the next request that needs it
    // goes to the system.
    if (addr(st->top) >= start && addr(st->top) < end)
        st->top = unsorted();
    pool->systemRelease(reinterpret_cast<void*>(start), end - start);
    return kSuccess;
}

// Resizes chunk c to hold n bytes: the same chunk, or null when it cannot
// grow in place (the caller moves the block).
char* qxArenaAllocator::resizeInPlace(char* c, uint64_t n)
{
    uint32_t sl = slot();
    uint64_t nb = chunkFor(n, sl);
    uint64_t s = csize(c);
    bool longNew = needsLong(n, sl);
    bool longOld = (word(c) & kLongForm) != 0;
    // The long and the short header differ in length, so the caller's data would start at another
    // offset and the block could not stay in place.
    if (longNew != longOld)
        return nullptr;
    if (nb > s) {
        char* nx = c + s;
        if (nx == st->top && !isPlaceholderTop() && s + csize(nx) >= nb + kMinChunk) {
            uint64_t total = s + csize(nx);
            char* rest = c + nb;
            word(rest) = (total - nb) | kPrevInUse;
            st->top = rest;
            word(c) = nb | (word(c) & (kPrevInUse | kInUse | kLongForm));
            return finish(c, n, false);
        }
        // The whole neighbour is taken in first; what exceeds nb is split off again below.
        if (nx != st->top && isFreeNeighbour(nx) && s + csize(nx) >= nb) {
            uint64_t ns = csize(nx);
            if (!unlink(nx))
                return nullptr;
            s += ns;
            word(c) = s | (word(c) & (kPrevInUse | kInUse | kLongForm));
            word(c + s) |= kPrevInUse;
        } else {
            return nullptr;
        }
    }
    if (light() && s < nb)
        stateReport(-1, "(qxUnsignedInt)(newsize) >= (qxUnsignedInt)(nb)");
    if (s - nb >= kMinChunk) {
        char* rest = c + nb;
        word(c) = nb | (word(c) & (kPrevInUse | kInUse | kLongForm));
        // The tail is dressed as a chunk in use so that `freeChunk` can treat it like any other,
        // including merging it with what follows.
        word(rest) = (s - nb) | kPrevInUse | kInUse;
        freeChunk(rest);
    }
    return finish(c, n, false);
}

// Allocates enough extra to find an aligned place inside the chunk, then frees the part before it
// and the part after it. Alignments up to 16 need no more than `malloc`; one that is not a power
// of two is rounded up, as 24 becomes 32.
char* qxArenaAllocator::memalign(uint64_t al, uint64_t n)
{
    if (al <= 16)
        return malloc(n);
    if (al & (al - 1))
        al = uint64_t(1) << (64 - __builtin_clzll(al));
    if (n >= kMaxRequest || n + al + 2 * kMinChunk >= kMaxRequest) {
        errno = ENOMEM;
        return nullptr;
    }
    uint32_t sl = slot();
    uint64_t nb = chunkFor(n, sl);
    uint64_t hdr = needsLong(n, sl) ? kLongHeader : kShortHeader;
    char* c = malloc(n + al + 2 * kMinChunk);
    if (!c)
        return nullptr;
    uint64_t s = csize(c);
    // It is the data that must be aligned, not the chunk, so the header length is added before
    // rounding and taken off after. If c's data would start at 0x1010 and al is 64, the data moves
    // to 0x1040 and lead is 48.
    uintptr_t data = roundUp(addr(c) + hdr, al);
    char* nc = reinterpret_cast<char*>(data - hdr);
    uint64_t lead = addr(nc) - addr(c);
    // A lead too short to form a chunk could not be freed, so the place moves on by one alignment
    // step, which leaves the data aligned.
    if (lead > 0 && lead < kMinChunk) {
        nc += al;
        lead += al;
    }
    if (lead > 0) {
        // Both headers must be complete before the lead is freed, since `freeChunk` reads and may
        // change the header that follows it.
        word(nc) = (s - lead) | kPrevInUse | kInUse;
        word(c) = lead | (word(c) & kPrevInUse) | kInUse;
        s -= lead;
        freeChunk(c);
    }
    if (s - nb >= kMinChunk) {
        char* rest = nc + nb;
        word(nc) = nb | (word(nc) & kPrevInUse) | kInUse;
        word(rest) = (s - nb) | kPrevInUse | kInUse;
        freeChunk(rest);
    }
    finish(nc, n, false);
    if (light() && (csize(nc) < nb || (addr(dataOfChunk(nc)) & (al - 1))))
        blockReport(64, nc, "(E64) Corrupted block.");
    return nc;
}
