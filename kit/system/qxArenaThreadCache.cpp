#include "qxArenaThreadCache.h"

#include "qxArenaAllocator.h"

#include <mutex>

namespace qxArena {
__thread qxArenaThreadCache* tLast;

void zeroLarge(char* data, uint64_t size) { std::memset(data, 0, size); }
}  // namespace qxArena

namespace {
std::atomic<qxArenaThreadCache*> gCaches{nullptr};
// Orders a thread's end against the retirement of the caches it kept.
std::mutex gCacheMutex;
pthread_key_t gCacheKey;
pthread_once_t gCacheOnce = PTHREAD_ONCE_INIT;
thread_local qxArenaThreadCache* tSlots[kThreadSlots];

QX_HOT qxArenaThreadCache* cacheOf(qxArenaState* st)
{
    for (qxArenaThreadCache* c : tSlots)
        if (c && c->state.load(std::memory_order_relaxed) == st)
            return c;
    return nullptr;
}

void endThreadCaches(void*);
void makeCacheKey() { pthread_key_create(&gCacheKey, endThreadCaches); }
}  // namespace

// Hands every chunk of the cache back to the arena; the arena's lock is held.
void qxArenaCacheOps::drain(qxArenaThreadCache* c, qxArenaMemoryPool* pool, qxArenaState* st)
{
    qxArenaAllocator a{pool, st};
    for (int i = 0; i < kCacheClasses; ++i) {
        char* chunk = c->lists[i];
        while (chunk) {
            char* next = cacheLink(chunk);
            unpoisonCached(chunk, csize(chunk));
            a.freeChunk(chunk);
            chunk = next;
        }
        c->lists[i] = nullptr;
        c->counts[i] = 0;
    }
    c->held = 0;
}

// The cache's chunks go back and its counts join the pool's: it serves
// the arena no more. The cache mutex and the arena's lock are held.
void qxArenaCacheOps::retire(qxArenaThreadCache* c, qxArenaMemoryPool* pool, qxArenaState* st)
{
    drain(c, pool, st);
    pool->_allocedBytes += uint64_t(c->bytes.load(std::memory_order_relaxed));
    pool->_allocedBytesWithOverhead += uint64_t(c->overhead.load(std::memory_order_relaxed));
    pool->_nAllocs += int32_t(c->allocs.load(std::memory_order_relaxed));
    pool->_nFrees += int32_t(c->frees.load(std::memory_order_relaxed));
    c->bytes.store(0, std::memory_order_relaxed);
    c->overhead.store(0, std::memory_order_relaxed);
    c->allocs.store(0, std::memory_order_relaxed);
    c->frees.store(0, std::memory_order_relaxed);
    c->state.store(nullptr, std::memory_order_release);
}

// A thread's end.
void qxArenaCacheOps::end(qxArenaThreadCache* c)
{
    std::lock_guard<std::mutex> guard(gCacheMutex);
    qxArenaState* st = c->state.load(std::memory_order_relaxed);
    if (st) {
        st->lock.lock();
        retire(c, c->pool, st);
        st->lock.unlock();
    }
    c->owned.store(false, std::memory_order_release);
}

// Every cache of the pool, on every thread, is retired: the pool goes or
// is no longer locked, and no other thread may be using it meanwhile.
void qxArenaCacheOps::retireAll(qxArenaMemoryPool* pool)
{
    qxArenaState* st = pool->_arenaState;
    if (!st)
        return;
    std::lock_guard<std::mutex> guard(gCacheMutex);
    st->lock.lock();
    for (qxArenaThreadCache* c = gCaches.load(std::memory_order_acquire); c; c = c->next)
        if (c->state.load(std::memory_order_acquire) == st)
            retire(c, pool, st);
    st->lock.unlock();
}

// A record of this thread for the pool's arena, or null when the thread
// already caches for as many other pools as it can.
qxArenaThreadCache* qxArenaCacheOps::attach(qxArenaMemoryPool* pool)
{
    int free = -1;
    for (int i = 0; i < kThreadSlots; ++i)
        if (!tSlots[i] || !tSlots[i]->state.load(std::memory_order_relaxed)) {
            free = i;
            break;
        }
    if (free < 0)
        return nullptr;
    qxArenaThreadCache* c = tSlots[free];
    if (!c) {
        for (c = gCaches.load(std::memory_order_acquire); c; c = c->next) {
            bool expected = false;
            if (!c->owned.load(std::memory_order_relaxed) &&
                c->owned.compare_exchange_strong(expected, true, std::memory_order_acquire))
                break;
        }
        if (!c) {
            // Outside every pool: the records outlive the pools they served.
            c = static_cast<qxArenaThreadCache*>(std::calloc(1, sizeof(qxArenaThreadCache)));
            if (!c)
                return nullptr;
            c->owned.store(true, std::memory_order_relaxed);
            qxArenaThreadCache* head = gCaches.load(std::memory_order_relaxed);
            do
                c->next = head;
            while (!gCaches.compare_exchange_weak(head, c, std::memory_order_release, std::memory_order_relaxed));
        }
        pthread_once(&gCacheOnce, makeCacheKey);
        pthread_setspecific(gCacheKey, c);
        tSlots[free] = c;
    }
    for (int i = 0; i < kCacheClasses; ++i) {
        c->lists[i] = nullptr;
        c->counts[i] = 0;
    }
    c->held = 0;
    c->bytes.store(0, std::memory_order_relaxed);
    c->overhead.store(0, std::memory_order_relaxed);
    c->allocs.store(0, std::memory_order_relaxed);
    c->frees.store(0, std::memory_order_relaxed);
    c->pool = pool;
    c->state.store(pool->_arenaState, std::memory_order_release);
    return c;
}

qxArenaThreadCache* qxArenaCacheOps::mine(qxArenaMemoryPool* pool)
{
    qxArenaThreadCache* c = cacheOf(pool->_arenaState);
    if (!c)
        c = attach(pool);
    if (c)
        tLast = c;
    return c;
}

// The counts of every cache of the arena; its lock is held.
void qxArenaCacheOps::sum(qxArenaState* st, int64_t* bytes, int64_t* overhead, int64_t* allocs, int64_t* frees)
{
    for (qxArenaThreadCache* c = gCaches.load(std::memory_order_acquire); c; c = c->next) {
        if (c->state.load(std::memory_order_acquire) != st)
            continue;
        *bytes += c->bytes.load(std::memory_order_relaxed);
        *overhead += c->overhead.load(std::memory_order_relaxed);
        *allocs += c->allocs.load(std::memory_order_relaxed);
        *frees += c->frees.load(std::memory_order_relaxed);
    }
}

void qxArenaCacheOps::zero(qxArenaState* st)
{
    for (qxArenaThreadCache* c = gCaches.load(std::memory_order_acquire); c; c = c->next)
        if (c->state.load(std::memory_order_relaxed) == st) {
            c->bytes.store(0, std::memory_order_relaxed);
            c->overhead.store(0, std::memory_order_relaxed);
            c->allocs.store(0, std::memory_order_relaxed);
            c->frees.store(0, std::memory_order_relaxed);
        }
}

// Fills an empty class from the arena under one lock; answers one chunk.
inline char* qxArenaCacheOps::refill(qxArenaMemoryPool* pool, qxArenaThreadCache* c, int i, uint64_t nb)
{
    const int want = i < kCacheStepClasses ? kCacheRefill : (classDepth(i) + 1) / 2;
    pool->lock();
    qxArenaState* st = pool->_arenaState;
    qxArenaAllocator a{pool, st};
    if (st->maxFast == 0)
        a.consolidate();
    char* got[kCacheRefill];
    int n = 0;
    while (n < want) {
        char* chunk = a.malloc(nb - kShortHeader);
        if (!chunk)
            break;
        if (csize(chunk) != nb) {
            a.freeChunk(chunk);
            break;
        }
        got[n++] = chunk;
    }
    pool->unlock();
    // Handed out in the order the arena gave them (mostly rising addresses,
    // as without the cache).
    for (int k = n - 1; k >= 1; --k) {
        store32(got[k] + kShortHeader - 4, kCachedMark);
        setCacheLink(got[k], c->lists[i]);
        poisonCached(got[k], nb);
        c->lists[i] = got[k];
        ++c->counts[i];
        c->held += nb;
    }
    return n ? got[0] : nullptr;
}

namespace {
// Unlinks all but the newest half of a class; answers the older chunks.
char* olderHalf(qxArenaThreadCache* c, int i)
{
    int keepCount = c->counts[i] / 2;
    if (keepCount == c->counts[i])
        return nullptr;
    char* chunk;
    if (keepCount == 0) {
        chunk = c->lists[i];
        c->lists[i] = nullptr;
    } else {
        char* last = c->lists[i];
        for (int k = 1; k < keepCount; ++k)
            last = cacheLink(last);
        chunk = cacheLink(last);
        setCacheLink(last, nullptr);
    }
    c->held -= uint64_t(c->counts[i] - keepCount) * classChunk(i);
    c->counts[i] = keepCount;
    return chunk;
}

void freeChain(qxArenaAllocator& a, char* chunk)
{
    while (chunk) {
        char* next = cacheLink(chunk);
        unpoisonCached(chunk, csize(chunk));
        a.freeChunk(chunk);
        chunk = next;
    }
}
}  // namespace

// Gives the older half of a full class back to the arena.
inline void qxArenaCacheOps::spill(qxArenaMemoryPool* pool, qxArenaThreadCache* c, int i)
{
    char* chunk = olderHalf(c, i);
    pool->lock();
    qxArenaAllocator a{pool, pool->_arenaState};
    freeChain(a, chunk);
    pool->unlock();
}

// Gives the older half of every class back to the arena: the cache is full.
inline void qxArenaCacheOps::spillAll(qxArenaMemoryPool* pool, qxArenaThreadCache* c)
{
    char* chains[kCacheClasses];
    for (int i = 0; i < kCacheClasses; ++i)
        chains[i] = olderHalf(c, i);
    pool->lock();
    qxArenaAllocator a{pool, pool->_arenaState};
    for (char* chunk : chains)
        freeChain(a, chunk);
    pool->unlock();
}

// The slow half: the thread's record found or made, an empty class filled.
void* qxArenaCacheOps::take(qxArenaMemoryPool* pool, uint64_t size)
{
    pool->refreshPoolIndex();
    uint32_t sl = pool->poolIndex() / 2;
    if (sl >= 32)
        return nullptr;
    qxArenaThreadCache* c = mine(pool);
    if (!c)
        return nullptr;
    // Short headers only: the size is below the cache's limit and the slot below 32.
    uint64_t nb;
    int i = cacheClass(size, &nb);
    char* chunk = c->lists[i];
    if (chunk) {
        c->lists[i] = cacheLink(chunk);
        --c->counts[i];
        c->held -= nb;
        unpoisonCached(chunk, nb);
    } else {
        chunk = refill(pool, c, i, nb);
        if (!chunk)
            return nullptr;
    }
    return handOut(pool, c, chunk, size, nb, sl);
}

// The slow half: the thread's record found or made, a full class or a full
// cache spilled.
bool qxArenaCacheOps::give(qxArenaMemoryPool* pool, char* data, uint32_t h)
{
    uint64_t size = (h >> 4) & 0xFFFFF;
    if (size > kCacheMaxRequest)
        return false;
    qxArenaThreadCache* c = mine(pool);
    if (!c)
        return false;
    uint64_t nb;
    int i = cacheClass(size, &nb);
    if (c->counts[i] >= classDepth(i))
        spill(pool, c, i);
    if (c->held + nb > kCacheMaxBytes)
        spillAll(pool, c);
    if (c->held + nb > kCacheMaxBytes)
        return false;
    keep(c, data, h, size, nb, i);
    return true;
}

// The calling thread's chunks of the pool go back to the arena (its counts stay).
void qxArenaCacheOps::drainMine(qxArenaMemoryPool* pool)
{
    if (!pool->_arenaState)
        return;
    qxArenaThreadCache* c = cacheOf(pool->_arenaState);
    if (!c)
        return;
    pool->_arenaState->lock.lock();
    drain(c, pool, pool->_arenaState);
    pool->_arenaState->lock.unlock();
}

namespace {
void endThreadCaches(void*)
{
    tLast = nullptr;
    for (qxArenaThreadCache*& c : tSlots)
        if (c) {
            qxArenaCacheOps::end(c);
            c = nullptr;
        }
}
}  // namespace
