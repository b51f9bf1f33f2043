// The boundary-tag heap inside the arena pool: bins, the top chunk,
// consolidation and trimming, over one arena state.
#pragma once

#include "qxArenaInternal.h"

// The allocator's routines over one pool and its state; the pool's lock is
// held by the caller.
struct qxArenaAllocator {
    qxArenaMemoryPool* pool;
    qxArenaState* st;

    char* bin(int i) const { return reinterpret_cast<char*>(&st->bins[i]); }
    char* unsorted() const { return bin(1); }
    bool isPlaceholderTop() const { return st->top == unsorted(); }
    uint64_t maxFast() const { return st->maxFast & ~uint64_t(3); }
    uint32_t slot() const { return pool->poolIndex() / 2; }
    int level() const { return pool->_heapIntegrityCheckLevel; }
    bool light() const { return pool->_heapIntegrityCheckLevel >= qxArenaMemoryPool::kLightChecking; }
    bool errors() const { return pool->_messageLevel >= qxArenaMemoryPool::kErrorMessages; }
    void markBin(int i) { st->binMap[i >> 5] |= 1u << (i & 31); }
    void unmarkBin(int i) { st->binMap[i >> 5] &= ~(1u << (i & 31)); }
    bool binMarked(int i) const { return (st->binMap[i >> 5] >> (i & 31)) & 1; }
    uintptr_t low() const { return pool->getLowAddress(); }
    uintptr_t high() const { return pool->getHighAddress(); }

    // A link is plausible when it names a bin head or a 16-aligned address of the arena.
    bool plausible(const char* p) const
    {
        uintptr_t a = addr(p);
        if (a >= addr(&st->bins[0]) && a < addr(&st->bins[kBinCount]))
            return true;
        return (a & 15) == 0 && a >= low() && a < high();
    }
    bool chunkInRange(char* c, uint64_t s) const
    {
        uintptr_t a = addr(c);
        uintptr_t lo = low(), hi = high();
        return a >= lo && a < hi && s <= hi - a;
    }

    void blockReport(int code, const void* c, const char* text)
    {
        if (errors())
            arenaReport(code, "qxArenaMemoryPool: Invalid or corrupted block at 0x%" PRIxPTR " - %s", addr(c), text);
    }
    void blockReportValue(int code, const void* c, const char* text, uint64_t value)
    {
        if (errors())
            arenaReport(code, "qxArenaMemoryPool: Invalid or corrupted block at 0x%" PRIxPTR " - %s: 0x%" PRIx64,
                        addr(c), text, value);
    }
    void stateReport(int code, const char* text)
    {
        if (errors())
            arenaReport(code, "qxArenaMemoryPool: %s", text);
    }

    // A free chunk leaves its bin. With checks, links that do not point back
    // are reported and the bins are given up (their chunks stay free and
    // unused) rather than followed.
    bool unlink(char* c);
    void dropBins()
    {
        for (int i = 0; i < kBinCount; ++i)
            st->bins[i].fd = st->bins[i].bk = bin(i);
        for (char*& root : st->sizeTrees)
            root = nullptr;
        st->binMap[0] = st->binMap[1] = st->binMap[2] = 0;
        st->lastRemainder = nullptr;
    }

    // The size index of a large bin.
    char*& sizeTree(int i) { return st->sizeTrees[i - kFirstLargeBin]; }
    // The link that holds the node of size s, or the empty link where it would go.
    static char** findSize(char** link, uint64_t s)
    {
        while (*link && csize(*link) != s)
            link = s < csize(*link) ? &treeLeft(*link) : &treeRight(*link);
        return link;
    }
    // The node of the smallest size at least s (above true) or of the
    // largest size below s (above false).
    static char* nearestSize(char* t, uint64_t s, bool above);
    // A node of a size not in the tree: split the subtree where its priority
    // puts it around its size.
    static void insertSize(char** link, char* n);
    // Removes the node at link, joining its two subtrees.
    static void eraseSize(char** link);
    // Files a large chunk in bin i in descending size order: in front of the
    // chunks of its size, or of the next smaller size, or at the back.
    void fileLarge(char* c, uint64_t s, int i);
    // A chunk of a large bin leaves the index (before it leaves the list).
    void leaveSizeIndex(char* c);

    void pushFrontUnsorted(char* c);
    void setFree(char* c, uint64_t s)
    {
        word(c) = s | kPrevInUse;
        setFooter(c, s);
    }
    // A chunk that follows is free when the chunk after it says so; fence
    // posts end a region and are never free.
    bool isFreeNeighbour(char* n)
    {
        if (n == st->top || (word(n) & (kFence | kInUse)))
            return false;
        return !(word(n + csize(n)) & kPrevInUse);
    }

    void initialise();

    void consolidate();

    // Merges a chunk that is no longer used with its free neighbours and puts
    // the result into the unsorted bin or the top.
    uint64_t mergeAndFile(char* c, uint64_t s);

    // The allocator's free of a chunk handed out.
    void freeChunk(char* c);

    // The chunk handed out: its flags and the caller's header.
    char* finish(char* c, uint64_t n, bool fresh = true);

    // Splits nb bytes off the front of free chunk c of size s (already out of
    // its bin); the rest goes to the front of the unsorted bin.
    char* splitFront(char* c, uint64_t s, uint64_t nb, bool remember);

    char* malloc(uint64_t n);

    void fileChunk(char* c, uint64_t s);

    char* fromTop(uint64_t nb, uint64_t n);

    void checkTop(const char* where, int code)
    {
        if (isPlaceholderTop())
            return;
        char* top = st->top;
        uint64_t ts = csize(top);
        if (!chunkInRange(top, ts) && errors())
            arenaReport(code, "qxArenaMemoryPool::%s - Possibly corrupt memory block at: 0x%" PRIxPTR, where, addr(top));
    }

    uint64_t withPreSize(uint64_t r)
    {
        uint64_t pre = pool->_preSize;
        if (pre && pool->_systemAllocated + r < pre)
            r = roundUp(pre - pool->_systemAllocated, st->pageSize);
        return r;
    }

    char* systemMalloc(uint64_t nb);

    bool trimTop(uint64_t pad);

    // Gives back every region without a chunk in use.
    bool trimRegions();

    // The whole pages inside the free chunks and the top of every region
    // give their memory back to the system (the chunks stay where they are);
    // in qxArenaPurge.cpp. True when any page was given back.
    bool purgeFreePages();

    // Walks the chunks of a region; false (reported with the codes given) when
    // a chunk does not fit.
    bool walkRegion(int index, uintptr_t start, uintptr_t end, bool forTrim, bool* anyInUse);

    qxResult trimRegion(int index, uintptr_t start, uintptr_t end);

    // Resizes chunk c to hold n bytes: the same chunk, or null when it cannot
    // grow in place (the caller moves the block).
    char* resizeInPlace(char* c, uint64_t n);

    char* memalign(uint64_t al, uint64_t n);

    // Checks (light level and above), in qxArenaHeapCheck.cpp.
    bool checkChunk(char* c);

    bool checkFreeChunk(char* c);

    // A chunk that the caller holds (or a fast-bin chunk when fast is true).
    bool checkInUseChunk(char* c, bool fast, bool checkPrevious = true);

    // A fresh chunk never borders a free one; a resized or aligned one may.
    void checkAllocated(char* c, uint64_t nb, bool fresh);

    // The whole state: fast bins, bins, bin map and the top.
    bool checkState();
};
