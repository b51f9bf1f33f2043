// Per-thread caches of freed small chunks of a locked arena pool.
#pragma once

#include "qxArenaInternal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// ---- Per-thread caches ------------------------------------------------------
// A thread keeps freed chunks of a locked pool and hands them out again
// without the pool's lock. Only class-sized chunks are cached: a chunk whose
// size is exactly its class's (a function of its recorded size alone),
// marked so in bit 0 of H when it is handed out from a cache, so that a free
// never reads the chunk's size word (the arena changes its low bits under the
// lock while the previous chunk is merged). Up to 256 bytes a class is one
// 16-byte step; above, up to 64 KiB, eight classes per power of two, so that
// blocks of sizes that differ a little share one. A chunk in a cache stays in
// use for the arena. Each class holds a few chunks (about 32 KiB of them,
// at least two) and the whole cache at most kCacheMaxBytes: beyond, the older
// half of every class goes back to the arena under one lock.
// The statistics stay exact: each cache counts what it handed out and took
// back, the getters add those counts to the pool's own under the pool's lock,
// and a thread that ends adds its counts to the pool's and gives its chunks
// back to the arena, as does every cache of a pool whose lock goes off or
// that goes. A block may be freed on any thread: it joins that thread's cache.
// Under AddressSanitizer the bytes of a cached chunk are poisoned, so that a
// use after free through a block resting in a cache is caught.
namespace qxArena {
constexpr uint32_t kExactBit = 1;
// H of a block resting in a cache (with its slot): member and aligned at once,
// which no handed-out block is, so a second free is caught.
constexpr uint32_t kCachedMark = kMemberBit | kAlignedBit | kExactBit;
constexpr uint64_t kCacheStepChunk = kDefaultMaxFast;  // the last class of one 16-byte step
constexpr int kCacheStepClasses = kFastBinCount;
constexpr uint64_t kCacheMaxRequest = 0x10000;
constexpr int kCacheClassesPerOctave = 8;
// Class chunks above 272 bytes, up to 65,552 (a request of 64 KiB), lie in
// the nine octaves (2^8, 2^9] .. (2^16, 2^17].
constexpr int kCacheClasses = kCacheStepClasses + 9 * kCacheClassesPerOctave;
constexpr int kCacheDepth = 32;
constexpr int kCacheRefill = 16;
constexpr uint64_t kCacheClassBytes = 32 * 1024;
constexpr uint64_t kCacheMaxBytes = 2 * 1024 * 1024;
constexpr int kThreadSlots = 4;

// The link of a cached chunk lies in its (poisoned) bytes: the cache alone reads it.
QX_NO_ASAN char* cacheLink(char* c) { return *reinterpret_cast<char**>(c + kShortHeader); }
QX_NO_ASAN void setCacheLink(char* c, char* next) { *reinterpret_cast<char**>(c + kShortHeader) = next; }
QX_HOT void poisonCached(char* c, uint64_t nb) { QX_ARENA_POISON(c + kShortHeader, nb - kShortHeader); }
QX_HOT void unpoisonCached(char* c, uint64_t nb) { QX_ARENA_UNPOISON(c + kShortHeader, nb - kShortHeader); }
// The class of a request of size bytes (at most kCacheMaxRequest) and its chunk size.
QX_HOT int cacheClass(uint64_t size, uint64_t* nb)
{
    uint64_t exact = size + kShortHeader <= kMinChunk ? kMinChunk : (size + kShortHeader + 15) & ~uint64_t(15);
    if (__builtin_expect(exact <= kCacheStepChunk, 1)) {
        *nb = exact;
        return fastIndex(exact);
    }
    int k = 63 - __builtin_clzll(exact - 1);  // 2^k < exact <= 2^(k+1)
    uint64_t step = uint64_t(1) << (k - 3);
    uint64_t over = (exact - (uint64_t(1) << k) + step - 1) >> (k - 3);  // 1 .. 8
    *nb = (uint64_t(1) << k) + over * step;
    return kCacheStepClasses + (k - 8) * kCacheClassesPerOctave + int(over) - 1;
}
QX_HOT uint64_t classChunk(int i)
{
    if (i < kCacheStepClasses)
        return uint64_t(i + 2) << 4;
    int j = i - kCacheStepClasses;
    int k = 8 + j / kCacheClassesPerOctave;
    return (uint64_t(1) << k) + uint64_t(j % kCacheClassesPerOctave + 1) * (uint64_t(1) << (k - 3));
}
// How many chunks a class keeps: 32 up to 1 KiB, fewer above (at least 2).
QX_HOT int classDepth(int i)
{
    if (i < kCacheStepClasses)
        return kCacheDepth;
    uint64_t n = kCacheClassBytes / classChunk(i);
    return n >= uint64_t(kCacheDepth) ? kCacheDepth : n < 2 ? 2 : int(n);
}
QX_HOT void bump(std::atomic<int64_t>& counter, int64_t by)
{
    // Only the owning thread writes its counters; readers load them.
    counter.store(counter.load(std::memory_order_relaxed) + by, std::memory_order_relaxed);
}
// A large block's bytes, out of line.
__attribute__((noinline)) void zeroLarge(char* data, uint64_t size);
// The caller's bytes of a fresh block, in whole 16-byte steps (the chunk has
// them): no call on the fast path for a small block.
QX_HOT void zeroCached(char* data, uint64_t size)
{
    uint64_t n = (size + 15) & ~uint64_t(15);
    if (__builtin_expect(n > kCacheStepChunk, 0))
        return zeroLarge(data, size);
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (uint64_t k = 0; k < n; k += 16) {
        _mm_store_si128(reinterpret_cast<__m128i*>(data + k), zero);
        __asm__("" : "+r"(k));  // stays a loop: the compiler's bounded memset is a slow string store
    }
#else
    std::memset(data, 0, n);
#endif
}
}  // namespace qxArena

struct qxArenaThreadCache {
    std::atomic<qxArenaState*> state;  // the arena served; null: detached
    std::atomic<bool> owned;           // a thread holds the record
    qxArenaMemoryPool* pool;
    qxArenaThreadCache* next;  // every record ever made, never freed
    std::atomic<int64_t> bytes, overhead, allocs, frees;
    uint64_t held;  // bytes of the chunks in the lists
    char* lists[kCacheClasses];
    int counts[kCacheClasses];
};

namespace qxArena {
// The record this thread used last: the only one the fast paths look at.
extern __thread qxArenaThreadCache* tLast;
}  // namespace qxArena

struct qxArenaCacheOps {
    // Hands every chunk of the cache back to the arena; the arena's lock is held.
    static void drain(qxArenaThreadCache* c, qxArenaMemoryPool* pool, qxArenaState* st);

    // The cache's chunks go back and its counts join the pool's: it serves
    // the arena no more. The cache mutex and the arena's lock are held.
    static void retire(qxArenaThreadCache* c, qxArenaMemoryPool* pool, qxArenaState* st);

    // A thread's end.
    static void end(qxArenaThreadCache* c);

    // Every cache of the pool, on every thread, is retired: the pool goes or
    // is no longer locked, and no other thread may be using it meanwhile.
    static void retireAll(qxArenaMemoryPool* pool);

    // A record of this thread for the pool's arena, or null when the thread
    // already caches for as many other pools as it can.
    static qxArenaThreadCache* attach(qxArenaMemoryPool* pool);

    static qxArenaThreadCache* mine(qxArenaMemoryPool* pool);

    // The counts of every cache of the arena; its lock is held.
    static void sum(qxArenaState* st, int64_t* bytes, int64_t* overhead, int64_t* allocs, int64_t* frees);

    static void zero(qxArenaState* st);

    // Fills an empty class from the arena under one lock; answers one chunk.
    static char* refill(qxArenaMemoryPool* pool, qxArenaThreadCache* c, int i, uint64_t nb);

    // Gives the older half of a full class back to the arena.
    static void spill(qxArenaMemoryPool* pool, qxArenaThreadCache* c, int i);

    // Gives the older half of every class back to the arena: the cache is full.
    static void spillAll(qxArenaMemoryPool* pool, qxArenaThreadCache* c);

    // The settings under which the caches serve a pool: locked, no guard
    // words, fill patterns or checks (and for handing out, no larger
    // alignment and no ceiling).
    QX_HOT static bool servesFree(const qxArenaMemoryPool* pool)
    {
        return !(pool->_poolOptionFlags & (qxArenaMemoryPool::kSentinels | qxArenaMemoryPool::kFillMemory)) &&
               pool->_heapIntegrityCheckLevel == qxArenaMemoryPool::kNoChecking && pool->_allocationLock;
    }
    QX_HOT static bool servesMalloc(const qxArenaMemoryPool* pool)
    {
        return servesFree(pool) && pool->_alignment <= 16 && pool->_maxSize == ~uint64_t(0);
    }

    // The block of a chunk out of a cache.
    QX_HOT static void* handOut(qxArenaMemoryPool* pool, qxArenaThreadCache* c, char* chunk, uint64_t size,
                                uint64_t nb, uint32_t sl)
    {
        char* data = chunk + kShortHeader;
        store32(data - 4, (sl << 24) | (uint32_t(size) << 4) | kExactBit);
        bump(c->bytes, int64_t(size));
        bump(c->overhead, int64_t(nb));
        bump(c->allocs, 1);
        if (pool->_poolOptionFlags & qxArenaMemoryPool::kZeroMemory)
            zeroCached(data, size);
        return data;
    }

    // The fast half: a chunk of the cache this thread used last, or null.
    // Once the caller checked servesMalloc and a size within the cache.
    QX_HOT static void* takeFast(qxArenaMemoryPool* pool, uint64_t size)
    {
        qxArenaThreadCache* c = tLast;
        qxArenaState* st = pool->_arenaState;
        if (!c || !st || c->state.load(std::memory_order_relaxed) != st)
            return nullptr;
        // The pool's index as refreshPoolIndex finds it, without a call: a
        // code to look up or to take in is the slow half's.
        int code = pool->_tableCode;
        if (!qxIsCoreRegistered() || code < 0 || uint32_t(code) != pool->poolIndex() || code >= 64)
            return nullptr;
        uint32_t sl = uint32_t(code) / 2;
        uint64_t nb;
        int i = cacheClass(size, &nb);
        char* chunk = c->lists[i];
        if (!chunk)
            return nullptr;
        c->lists[i] = cacheLink(chunk);
        --c->counts[i];
        c->held -= nb;
        unpoisonCached(chunk, nb);
        return handOut(pool, c, chunk, size, nb, sl);
    }

    // The slow half: the thread's record found or made, an empty class filled.
    static void* take(qxArenaMemoryPool* pool, uint64_t size);

    QX_HOT static void keep(qxArenaThreadCache* c, char* data, uint32_t h, uint64_t size, uint64_t nb, int i)
    {
        char* chunk = data - kShortHeader;
        store32(data - 4, kCachedMark | (h & (31u << 24)));
        setCacheLink(chunk, c->lists[i]);
        c->lists[i] = chunk;
        ++c->counts[i];
        c->held += nb;
        poisonCached(chunk, nb);
        bump(c->bytes, -int64_t(size));
        bump(c->overhead, -int64_t(nb));
        bump(c->frees, 1);
    }

    // The fast half of a free of a class-sized block (h is its H): into the
    // cache this thread used last while its class and the cache have room;
    // false otherwise.
    QX_HOT static bool giveFast(qxArenaMemoryPool* pool, char* data, uint32_t h)
    {
        qxArenaThreadCache* c = tLast;
        qxArenaState* st = pool->_arenaState;
        uint64_t size = (h >> 4) & 0xFFFFF;
        if (!c || !st || c->state.load(std::memory_order_relaxed) != st || size > kCacheMaxRequest)
            return false;
        uint64_t nb;
        int i = cacheClass(size, &nb);
        if (c->counts[i] >= classDepth(i) || c->held + nb > kCacheMaxBytes)
            return false;
        keep(c, data, h, size, nb, i);
        return true;
    }

    // The slow half: the thread's record found or made, a full class spilled.
    static bool give(qxArenaMemoryPool* pool, char* data, uint32_t h);

    // The calling thread's chunks of the pool go back to the arena (its counts stay).
    static void drainMine(qxArenaMemoryPool* pool);
};
