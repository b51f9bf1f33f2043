// Per-thread caches of freed small chunks of a locked arena pool.
#pragma once

#include "qxArenaInternal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// ---- Per-thread caches ------------------------------------------------------
// A thread keeps a few freed small chunks of a locked pool and hands them out
// again without the pool's lock. Only exact-counted chunks are cached: a chunk
// whose size is exactly the one its recorded size needs, marked so in bit 0 of
// H when it is handed out from a cache, so that a free never reads the
// chunk's size word (the arena changes its low bits under the lock while the
// previous chunk is merged). A chunk in a cache stays in use for the arena.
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
constexpr uint64_t kCacheMaxChunk = kDefaultMaxFast;
constexpr uint64_t kCacheMaxRequest = kCacheMaxChunk - kShortHeader;
constexpr int kCacheClasses = kFastBinCount;
constexpr int kCacheDepth = 32;
constexpr int kCacheRefill = 16;
constexpr int kThreadSlots = 4;

// The link of a cached chunk lies in its (poisoned) bytes: the cache alone reads it.
QX_NO_ASAN char* cacheLink(char* c) { return *reinterpret_cast<char**>(c + kShortHeader); }
QX_NO_ASAN void setCacheLink(char* c, char* next) { *reinterpret_cast<char**>(c + kShortHeader) = next; }
QX_HOT void poisonCached(char* c, uint64_t nb) { QX_ARENA_POISON(c + kShortHeader, nb - kShortHeader); }
QX_HOT void unpoisonCached(char* c, uint64_t nb) { QX_ARENA_UNPOISON(c + kShortHeader, nb - kShortHeader); }
QX_HOT uint64_t cachedChunk(uint64_t size)
{
    return size + kShortHeader <= kMinChunk ? kMinChunk : (size + kShortHeader + 15) & ~uint64_t(15);
}
QX_HOT void bump(std::atomic<int64_t>& counter, int64_t by)
{
    // Only the owning thread writes its counters; readers load them.
    counter.store(counter.load(std::memory_order_relaxed) + by, std::memory_order_relaxed);
}
// The caller's bytes of a fresh block, in whole 16-byte steps (the chunk has
// them): no call on the fast path.
QX_HOT void zeroCached(char* data, uint64_t size)
{
    uint64_t n = (size + 15) & ~uint64_t(15);
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (uint64_t k = 0; k < n; k += 16)
        _mm_store_si128(reinterpret_cast<__m128i*>(data + k), zero);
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
        uint64_t nb = cachedChunk(size);
        int i = fastIndex(nb);
        char* chunk = c->lists[i];
        if (!chunk)
            return nullptr;
        c->lists[i] = cacheLink(chunk);
        --c->counts[i];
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
        poisonCached(chunk, nb);
        bump(c->bytes, -int64_t(size));
        bump(c->overhead, -int64_t(nb));
        bump(c->frees, 1);
    }

    // The fast half of a free of an exact-counted block (h is its H): into
    // the cache this thread used last while its class has room; false otherwise.
    QX_HOT static bool giveFast(qxArenaMemoryPool* pool, char* data, uint32_t h)
    {
        qxArenaThreadCache* c = tLast;
        qxArenaState* st = pool->_arenaState;
        uint64_t size = (h >> 4) & 0xFFFFF;
        if (!c || !st || c->state.load(std::memory_order_relaxed) != st || size > kCacheMaxRequest)
            return false;
        uint64_t nb = cachedChunk(size);
        int i = fastIndex(nb);
        if (c->counts[i] >= kCacheDepth)
            return false;
        keep(c, data, h, size, nb, i);
        return true;
    }

    // The slow half: the thread's record found or made, a full class spilled.
    static bool give(qxArenaMemoryPool* pool, char* data, uint32_t h);

    // The calling thread's chunks of the pool go back to the arena (its counts stay).
    static void drainMine(qxArenaMemoryPool* pool);
};
