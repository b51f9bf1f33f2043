// The locked arena's per-thread caches: statistics that stay exact while
// threads hold freed blocks, blocks freed on another thread, a thread's end,
// a second free, the ceiling, and a pool that goes while a thread still
// caches for it.
#include "qxArenaMemoryPool.h"

#include "ReportCapture.h"
#include "qxCore.h"
#include "qxMemory.h"
#include "qxSystemMemory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// A thread that runs the steps it is given one at a time and stays alive in
// between, so that its cache is read while it lives.
class Worker {
public:
    Worker() : _thread([this] { run(); }) {}
    ~Worker()
    {
        post(nullptr);
        _thread.join();
    }
    void doNow(std::function<void()> step)
    {
        post(std::move(step));
        std::unique_lock<std::mutex> lock(_mutex);
        _cv.wait(lock, [this] { return !_pending && !_busy; });
    }

private:
    void post(std::function<void()> step)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _step = std::move(step);
        _stop = !_step;
        _pending = true;
        _cv.notify_all();
    }
    void run()
    {
        for (;;) {
            std::function<void()> step;
            {
                std::unique_lock<std::mutex> lock(_mutex);
                _cv.wait(lock, [this] { return _pending; });
                _pending = false;
                if (_stop)
                    return;
                step = std::move(_step);
                _busy = true;
            }
            step();
            std::lock_guard<std::mutex> lock(_mutex);
            _busy = false;
            _cv.notify_all();
        }
    }
    std::mutex _mutex;
    std::condition_variable _cv;
    std::function<void()> _step;
    bool _pending = false, _busy = false, _stop = false;
    std::thread _thread;
};

struct Counts {
    uint64_t bytes, overhead;
    int allocs, frees;
    bool operator==(const Counts& o) const
    {
        return bytes == o.bytes && overhead == o.overhead && allocs == o.allocs && frees == o.frees;
    }
};

Counts countsOf(qxArenaMemoryPool* pool)
{
    return {pool->getAllocatedBytes(), pool->getAllocatedBytesWithOverhead(), pool->getAllocationCount(),
            pool->getFreeCount()};
}

class ArenaThreadCache : public ::testing::Test {
protected:
    void SetUp() override
    {
        qxCoreInit(kQxHeaderVersion);
        pool = qxArenaMemoryPool::instantiateFromPool(qxGetRootMemoryPool());
        ASSERT_NE(nullptr, pool);
        pool->activate();  // locked: kAutoLock by default
        ASSERT_NE(nullptr, pool->_allocationLock);
        base = countsOf(pool);
    }
    void TearDown() override
    {
        qxRelease(pool);
        EXPECT_EQ(0, qxCoreExit());
    }
    // What the pool must report with these blocks live on top of the start.
    Counts expected(const std::vector<std::pair<void*, uint64_t>>& live, int allocs, int frees)
    {
        Counts c = base;
        for (auto& [p, n] : live) {
            c.bytes += n;
            c.overhead += pool->getChunkSize(p);
        }
        c.allocs += allocs;
        c.frees += frees;
        return c;
    }
    qxArenaMemoryPool* pool = nullptr;
    Counts base{};
};

// Sizes across every cached class, and beyond the cache's largest.
uint64_t sizeFor(int i) { return uint64_t(1 + (i * 37) % 300); }

TEST_F(ArenaThreadCache, CountsStayExactWhileThreadsHoldFreedBlocks)
{
    Worker a, b;
    std::vector<std::pair<void*, uint64_t>> liveA, liveB;
    int allocs = 0, frees = 0;
    for (int round = 0; round < 3; ++round) {
        a.doNow([&] {
            for (int i = 0; i < 200; ++i) {
                uint64_t n = sizeFor(i + round);
                void* p = round % 2 ? qxMallocInPool(n, pool) : pool->malloc(n);
                ASSERT_NE(nullptr, p);
                std::memset(p, 0xA5, n);
                liveA.push_back({p, n});
            }
            for (int i = 0; i < 120; ++i) {
                pool->free(liveA.back().first);
                liveA.pop_back();
            }
        });
        b.doNow([&] {
            for (int i = 0; i < 50; ++i) {
                uint64_t n = sizeFor(3 * i);
                void* p = pool->malloc(n);
                ASSERT_NE(nullptr, p);
                liveB.push_back({p, n});
            }
            for (int i = 0; i < 25; ++i) {
                qxFree(liveB[i].first);
                liveB[i] = liveB.back();
                liveB.pop_back();
            }
        });
        allocs += 250;
        frees += 145;
        std::vector<std::pair<void*, uint64_t>> live = liveA;
        live.insert(live.end(), liveB.begin(), liveB.end());
        // Both threads are alive and hold freed blocks in their caches.
        EXPECT_EQ(expected(live, allocs, frees), countsOf(pool)) << "round " << round;
        EXPECT_EQ(kSuccess, pool->checkHeap());
    }
    a.doNow([&] {
        for (auto& [p, n] : liveA)
            pool->free(p);
    });
    b.doNow([&] {
        for (auto& [p, n] : liveB)
            qxFree(p);
    });
    frees += int(liveA.size() + liveB.size());
    EXPECT_EQ(expected({}, allocs, frees), countsOf(pool));
}

TEST_F(ArenaThreadCache, BlocksFreedOnAnotherThreadKeepTheirContentsAndCounts)
{
    Worker producer, consumer;
    std::vector<std::pair<unsigned char*, uint64_t>> handed;
    int allocs = 0, frees = 0;
    int bad = 0;
    for (int round = 0; round < 20; ++round) {
        producer.doNow([&] {
            for (int i = 0; i < 100; ++i) {
                uint64_t n = sizeFor(i * 7 + round);
                auto* p = static_cast<unsigned char*>(pool->malloc(n));
                ASSERT_NE(nullptr, p);
                for (uint64_t j = 0; j < n; ++j)
                    if (p[j] != 0)  // the pool zeroes new blocks, reused ones too
                        ++bad;
                std::memset(p, round + 1, n);
                handed.push_back({p, n});
            }
        });
        // The consumer frees them into its own cache and takes some back out.
        consumer.doNow([&] {
            for (auto& [p, n] : handed) {
                for (uint64_t j = 0; j < n; ++j)
                    if (p[j] != round + 1)
                        ++bad;
                qxFree(p);
            }
            handed.clear();
            for (int i = 0; i < 30; ++i) {
                uint64_t n = sizeFor(i);
                auto* p = static_cast<unsigned char*>(pool->malloc(n));
                ASSERT_NE(nullptr, p);
                std::memset(p, 0x5A, n);
                handed.push_back({p, n});
            }
        });
        producer.doNow([&] {
            for (auto& [p, n] : handed) {
                for (uint64_t j = 0; j < n; ++j)
                    if (p[j] != 0x5A)
                        ++bad;
                pool->free(p);
            }
            handed.clear();
        });
        allocs += 130;
        frees += 130;
        EXPECT_EQ(expected({}, allocs, frees), countsOf(pool)) << "round " << round;
    }
    EXPECT_EQ(0, bad);
    EXPECT_EQ(kSuccess, pool->checkHeap());
}

TEST_F(ArenaThreadCache, AnEndingThreadGivesItsBlocksBackAndItsCountsToThePool)
{
    uint64_t held = 0;
    {
        Worker w;
        w.doNow([&] {
            std::vector<void*> blocks;
            for (int i = 0; i < 2000; ++i)
                blocks.push_back(pool->malloc(sizeFor(i)));
            for (void* p : blocks)
                pool->free(p);
        });
        held = pool->querySystemAllocated();
        EXPECT_GT(held, 0u);
    }
    // The counts now live in the pool's own fields, exactly.
    Counts fields{pool->_allocedBytes, pool->_allocedBytesWithOverhead, pool->_nAllocs, pool->_nFrees};
    EXPECT_EQ(countsOf(pool), fields);
    EXPECT_EQ(base.allocs + 2000, fields.allocs);
    EXPECT_EQ(base.frees + 2000, fields.frees);
    EXPECT_EQ(base.bytes, fields.bytes);
    // Every chunk is free again: the arena gives its regions back.
    EXPECT_TRUE(pool->trim());
    EXPECT_LT(pool->querySystemAllocated(), held);
    EXPECT_EQ(0u, pool->querySystemAllocated());
    EXPECT_EQ(kSuccess, pool->checkHeap());
}

TEST_F(ArenaThreadCache, ASecondFreeOfACachedBlockIsReportedAndChangesNothing)
{
    ReportCapture capture;
    void* p = pool->malloc(48);
    ASSERT_NE(nullptr, p);
    pool->free(p);
    Counts after = countsOf(pool);
    pool->free(p);
    qxFree(p);
    int reported = 0;
    for (const auto& r : ReportCapture::reports())
        reported += r.text.find("(E21)") != std::string::npos;
    EXPECT_EQ(2, reported);
    EXPECT_EQ(after, countsOf(pool));
    // The block is handed out once only.
    void* x = pool->malloc(48);
    void* y = pool->malloc(48);
    EXPECT_NE(x, y);
    pool->free(x);
    pool->free(y);
}

TEST_F(ArenaThreadCache, TheCeilingCountsWhatOtherThreadsHold)
{
    Worker w;
    std::vector<void*> blocks;
    w.doNow([&] {
        for (int i = 0; i < 10; ++i)
            blocks.push_back(pool->malloc(100));  // 1,000 bytes live, counted in the thread's cache
    });
    ASSERT_EQ(base.bytes + 1000, pool->getAllocatedBytes());
    ReportCapture capture;
    ASSERT_EQ(kSuccess, pool->setMaxSize(base.bytes + 1100));
    void* refused = pool->malloc(200);
    EXPECT_EQ(nullptr, refused);
    void* fits = pool->malloc(100);
    EXPECT_NE(nullptr, fits);
    pool->free(fits);
    w.doNow([&] {
        EXPECT_EQ(nullptr, pool->malloc(200));
        for (void* p : blocks)
            pool->free(p);
    });
    void* now = pool->malloc(1000);
    EXPECT_NE(nullptr, now);
    pool->free(now);
    pool->setMaxSize(~uint64_t(0));
}

TEST_F(ArenaThreadCache, APoolThatGoesLeavesNoCacheBehindInALivingThread)
{
    Worker w;
    w.doNow([&] {
        for (int i = 0; i < 100; ++i)
            pool->free(pool->malloc(sizeFor(i)));
    });
    // The living thread's cached chunks come back, so their regions go back too.
    std::vector<uintptr_t> regions;
    for (int i = 0; i < pool->getRegionCount(); ++i) {
        uintptr_t start, end;
        pool->getRegion(i, &start, &end);
        regions.push_back(start);
    }
    ASSERT_FALSE(regions.empty());
    qxRelease(pool);
    for (uintptr_t start : regions)
        EXPECT_NE(int(qxSystemMemory::kInUse), qxSystemMemory::pageState(start)) << std::hex << start;
    // A new pool, perhaps at the same address, starts with empty caches.
    pool = qxArenaMemoryPool::instantiateFromPool(qxGetRootMemoryPool());
    ASSERT_NE(nullptr, pool);
    pool->activate();
    base = countsOf(pool);
    w.doNow([&] {
        std::vector<void*> blocks;
        for (int i = 0; i < 100; ++i)
            blocks.push_back(pool->malloc(sizeFor(i)));
        for (void* p : blocks) {
            EXPECT_EQ(pool, qxFindOwnerPool(p));
            pool->free(p);
        }
    });
    EXPECT_EQ(expected({}, 100, 100), countsOf(pool));
    EXPECT_EQ(kSuccess, pool->checkHeap());
}

TEST_F(ArenaThreadCache, TheLockGoingOffBringsBackTheChunksOfEveryThread)
{
    Worker w;
    w.doNow([&] {
        std::vector<void*> blocks;
        for (int i = 0; i < 500; ++i)
            blocks.push_back(pool->malloc(sizeFor(i)));
        for (void* p : blocks)
            pool->free(p);
    });
    const Counts held = countsOf(pool);
    ASSERT_EQ(expected({}, 500, 500), held);
    ASSERT_EQ(kSuccess, pool->setLocking(false));
    // The counts now live in the pool's own fields, and every chunk is free.
    Counts fields{pool->_allocedBytes, pool->_allocedBytesWithOverhead, pool->_nAllocs, pool->_nFrees};
    EXPECT_EQ(held, fields);
    EXPECT_EQ(held, countsOf(pool));
    EXPECT_TRUE(pool->trim());
    EXPECT_EQ(0u, pool->querySystemAllocated());
    EXPECT_EQ(kSuccess, pool->checkHeap());
    // Unlocked, the pool serves one thread at a time without caches.
    w.doNow([&] {
        void* p = pool->malloc(40);
        ASSERT_NE(nullptr, p);
        uint32_t h;
        std::memcpy(&h, static_cast<char*>(p) - 4, 4);
        EXPECT_EQ(0u, h & 1) << "handed out of a cache";
        pool->free(p);
    });
    EXPECT_EQ(expected({}, 501, 501), countsOf(pool));
    EXPECT_EQ(kSuccess, pool->setLocking(true));
}

// qxFree's one call: the pool frees what it owns while active and answers
// false for everything else, changing nothing.
TEST_F(ArenaThreadCache, FreeIfOwnedFreesOnlyTheBlocksOfAnActivePool)
{
    qxArenaMemoryPool* other = qxArenaMemoryPool::instantiateFromPool(qxGetRootMemoryPool());
    ASSERT_NE(nullptr, other);
    other->activate();
    ASSERT_NE(pool->_tableCode, other->_tableCode);
    void* mine = pool->malloc(64);
    void* theirs = other->malloc(64);
    void* large = pool->malloc(5000);  // no cached block: the slow half
    ASSERT_TRUE(mine && theirs && large);
    Counts ours = countsOf(pool), others = countsOf(other);
    EXPECT_FALSE(pool->freeIfOwned(nullptr));
    EXPECT_FALSE(pool->freeIfOwned(theirs)) << "another pool's block";
    EXPECT_FALSE(other->freeIfOwned(mine));
    pool->deactivate();
    EXPECT_FALSE(pool->freeIfOwned(mine)) << "an inactive pool";
    {
        ReportCapture capture;
        qxFree(mine);  // no active pool owns it now
        ASSERT_EQ(1u, ReportCapture::reports().size());
        EXPECT_NE(std::string::npos, ReportCapture::reports()[0].text.find("no memory pool owns"));
    }
    pool->_isActive = true;  // back without activate(), which would clear the counts
    EXPECT_EQ(ours, countsOf(pool));
    EXPECT_EQ(others, countsOf(other));
    EXPECT_TRUE(pool->freeIfOwned(mine));
    EXPECT_TRUE(pool->freeIfOwned(large));
    EXPECT_TRUE(other->freeIfOwned(theirs));
    EXPECT_EQ(ours.allocs, countsOf(pool).allocs);
    EXPECT_EQ(ours.frees + 2, countsOf(pool).frees);
    EXPECT_EQ(base.bytes, countsOf(pool).bytes);
    EXPECT_EQ(others.frees + 1, countsOf(other).frees);
    EXPECT_EQ(0u, other->getAllocatedBytes());
    qxRelease(other);
}

// Threads running at once hand their blocks round a ring, so most blocks are
// freed into another thread's cache while their maker goes on taking from its
// own; a block handed out twice would show as a foreign pattern.
TEST_F(ArenaThreadCache, BlocksHandedRoundRunningThreadsKeepTheirContentsAndCounts)
{
    constexpr int kThreads = 4, kBlocks = 3000;
    struct Inbox {
        std::mutex mutex;
        std::vector<std::pair<unsigned char*, uint64_t>> blocks;
    };
    Inbox inboxes[kThreads];
    std::atomic<int> bad{0}, done{0};
    auto drain = [&](int me, int pattern) {
        std::vector<std::pair<unsigned char*, uint64_t>> got;
        {
            std::lock_guard<std::mutex> hold(inboxes[me].mutex);
            got.swap(inboxes[me].blocks);
        }
        for (auto [p, n] : got) {
            for (uint64_t j = 0; j < n; ++j)
                bad += p[j] != pattern;
            (n % 2 ? qxFree(p) : pool->free(p));
        }
    };
    auto work = [&](int me) {
        const int next = (me + 1) % kThreads, pattern = 1 + (me + kThreads - 1) % kThreads;
        for (int i = 0; i < kBlocks; ++i) {
            uint64_t n = sizeFor(i * (me + 1));
            auto* p = static_cast<unsigned char*>(pool->malloc(n));
            if (!p) {
                ++bad;
                continue;
            }
            for (uint64_t j = 0; j < n; ++j)
                bad += p[j] != 0;  // zeroed, fresh or out of a cache
            std::memset(p, me + 1, n);
            {
                std::lock_guard<std::mutex> hold(inboxes[next].mutex);
                inboxes[next].blocks.push_back({p, n});
            }
            if (i % 64 == 0)
                drain(me, pattern);
        }
        ++done;
        while (done.load() < kThreads)
            drain(me, pattern);
        drain(me, pattern);
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(work, t);
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(0, bad.load());
    EXPECT_EQ(expected({}, kThreads * kBlocks, kThreads * kBlocks), countsOf(pool));
    EXPECT_EQ(kSuccess, pool->checkHeap());
}

// A calloc at the pool's alignment is served like a malloc, out of the
// thread's cache too, and comes back zeroed whether or not the pool zeroes.
TEST_F(ArenaThreadCache, CallocOutOfTheCacheIsZeroedWithOrWithoutThePoolsZeroing)
{
    for (int flags : {int(qxArenaMemoryPool::kZeroMemory | qxArenaMemoryPool::kAutoLock),
                      int(qxArenaMemoryPool::kAutoLock)}) {
        SCOPED_TRACE(flags);
        pool->setPoolOptionFlags(flags);
        const Counts before = countsOf(pool);
        for (uint64_t n : {1u, 16u, 17u, 100u, 256u}) {
            void* dirty = pool->malloc(n);
            ASSERT_NE(nullptr, dirty);
            std::memset(dirty, 0xEE, n);
            pool->free(dirty);
            auto* z = static_cast<unsigned char*>(pool->calloc(1, n));
            ASSERT_NE(nullptr, z);
            EXPECT_EQ(static_cast<void*>(z), dirty) << "the freed block, out of the cache";
            for (uint64_t j = 0; j < n; ++j)
                ASSERT_EQ(0, z[j]) << n << " bytes, byte " << j;
            pool->free(z);
        }
        Counts after = before;
        after.allocs += 10;
        after.frees += 10;
        EXPECT_EQ(after, countsOf(pool));
    }
}

// Requests beside the edges of the size classes: one 16-byte step each up to
// 256 bytes, eight classes per power of two above, none beyond 64 KiB.
const uint64_t kClassEdges[] = {1,    255,  256,  257,  272,   300,   511,   512,   513,   1000,  1024,  2049,  4000,
                                4096, 4097, 8191, 12000, 16384, 30000, 40000, 65520, 65536, 65537, 70000, 200000};
uint32_t headerOf(const void* p)
{
    uint32_t h;
    std::memcpy(&h, static_cast<const char*>(p) - 4, 4);
    return h;
}

// A block freed and asked for again on one thread comes back out of the
// thread's cache, without the pool's lock, up to 64 KiB; a request of another
// size in the same class (the smallest of it) takes the same chunk, zeroed
// over its whole length. Beyond 64 KiB the arena serves.
TEST_F(ArenaThreadCache, BlocksUpTo64KiBComeBackOutOfTheThreadsCacheZeroed)
{
    const std::pair<uint64_t, uint64_t> kSameClass[] = {
        {1, 0},         {255, 241},     {256, 241},     {257, 257},     {272, 257},       {300, 273},
        {511, 497},     {512, 497},     {513, 497},     {1000, 945},    {1024, 1009},     {2049, 2033},
        {4000, 3825},   {4096, 4081},   {4097, 4081},   {8191, 8177},   {12000, 11249},   {16384, 16369},
        {30000, 28657}, {40000, 36849}, {65520, 61425}, {65536, 65521}, {65537, 65537},   {70000, 70000},
        {200000, 200000}};
    for (auto [n, other] : kSameClass) {
        SCOPED_TRACE(n);
        const Counts before = countsOf(pool);
        void* first = pool->malloc(n);
        ASSERT_NE(nullptr, first);
        void* warm = pool->malloc(n);  // the class now holds chunks of the thread's
        ASSERT_NE(nullptr, warm);
        pool->free(warm);
        std::memset(first, 0xEE, n);
        uint64_t chunk = pool->getChunkSize(first);
        pool->free(first);
        auto* again = static_cast<unsigned char*>(pool->malloc(other));
        ASSERT_NE(nullptr, again);
        bool cached = n <= 0x10000;
        EXPECT_EQ(cached, (headerOf(again) & 1) != 0) << "handed out of a cache";
        if (cached) {
            EXPECT_EQ(first, static_cast<void*>(again)) << "the chunk freed last";
            EXPECT_EQ(chunk, pool->getChunkSize(again));
        }
        EXPECT_EQ(other, pool->getMemorySize(again));
        uint64_t dirty = 0;
        for (uint64_t j = 0; j < other; ++j)
            dirty += again[j] != 0;
        EXPECT_EQ(0u, dirty);
        Counts live = before;
        live.bytes += other;
        live.overhead += pool->getChunkSize(again);
        live.allocs += 3;
        live.frees += 2;
        EXPECT_EQ(live, countsOf(pool));
        pool->free(again);
        EXPECT_EQ(expected({}, before.allocs - base.allocs + 3, before.frees - base.frees + 3), countsOf(pool));
    }
    EXPECT_EQ(kSuccess, pool->checkHeap());
}

// Blocks of every class made on one thread and freed on another join the
// second thread's cache; handed out again there and freed back on the first,
// they keep their contents, come out zeroed and leave the counts exact.
TEST_F(ArenaThreadCache, BlocksOfEveryClassFreedOnAnotherThreadKeepContentsAndCounts)
{
    Worker maker, taker;
    std::vector<std::pair<unsigned char*, uint64_t>> handed;
    int allocs = 0, frees = 0, bad = 0;
    auto check = [&](unsigned char* p, uint64_t n, int pattern) {
        for (uint64_t j = 0; j < n; ++j)
            bad += p[j] != pattern;
    };
    for (int round = 0; round < 4; ++round) {
        maker.doNow([&] {
            for (int copy = 0; copy < 3; ++copy)
                for (uint64_t n : kClassEdges) {
                    auto* p = static_cast<unsigned char*>(pool->malloc(n));
                    ASSERT_NE(nullptr, p);
                    check(p, n, 0);
                    std::memset(p, 1 + round, n);
                    handed.push_back({p, n});
                }
        });
        taker.doNow([&] {
            for (auto& [p, n] : handed) {
                check(p, n, 1 + round);
                qxFree(p);
            }
            std::vector<std::pair<unsigned char*, uint64_t>> mine;
            for (auto& [p, n] : handed) {
                auto* q = static_cast<unsigned char*>(pool->malloc(n));
                ASSERT_NE(nullptr, q);
                check(q, n, 0);
                std::memset(q, 0x77, n);
                mine.push_back({q, n});
            }
            handed.swap(mine);
        });
        allocs += 2 * int(handed.size());
        frees += int(handed.size());
        std::vector<std::pair<void*, uint64_t>> live(handed.begin(), handed.end());
        EXPECT_EQ(expected(live, allocs, frees), countsOf(pool)) << "round " << round;
        maker.doNow([&] {
            for (auto& [p, n] : handed) {
                check(p, n, 0x77);
                pool->free(p);
            }
        });
        frees += int(handed.size());
        handed.clear();
        EXPECT_EQ(expected({}, allocs, frees), countsOf(pool)) << "round " << round;
    }
    EXPECT_EQ(0, bad);
    EXPECT_EQ(kSuccess, pool->checkHeap());
}

// A thread that ends gives back the large chunks it cached: the counts are
// the pool's own again and every region can go back to the system.
TEST_F(ArenaThreadCache, AnEndingThreadGivesBackItsLargeCachedBlocks)
{
    int made = 0;
    {
        Worker w;
        w.doNow([&] {
            std::vector<void*> blocks;
            for (int copy = 0; copy < 4; ++copy)
                for (uint64_t n : kClassEdges) {
                    blocks.push_back(pool->malloc(n));
                    ASSERT_NE(nullptr, blocks.back());
                }
            made = int(blocks.size());
            for (void* p : blocks)
                pool->free(p);
        });
        EXPECT_EQ(expected({}, made, made), countsOf(pool));
    }
    Counts fields{pool->_allocedBytes, pool->_allocedBytesWithOverhead, pool->_nAllocs, pool->_nFrees};
    EXPECT_EQ(expected({}, made, made), fields);
    EXPECT_TRUE(pool->trim());
    EXPECT_EQ(0u, pool->querySystemAllocated());
    EXPECT_EQ(kSuccess, pool->checkHeap());
}

// A class keeps a few chunks only: the rest of what a thread frees goes back
// to the arena, where another thread takes it without growing the pool.
TEST_F(ArenaThreadCache, WhatAThreadFreesBeyondItsCachesBoundServesOtherThreads)
{
    Worker w;
    std::vector<void*> blocks;
    w.doNow([&] {
        for (int i = 0; i < 400; ++i) {
            blocks.push_back(pool->malloc(20000 + uint64_t(i % 8) * 6000));
            ASSERT_NE(nullptr, blocks.back());
        }
    });
    const uint64_t grown = pool->querySystemAllocated();
    w.doNow([&] {
        for (void* p : blocks)
            pool->free(p);
    });
    blocks.clear();
    // The thread still lives and caches at most 2 MiB of what it freed (of about 20 MiB).
    for (int i = 0; i < 300; ++i) {
        blocks.push_back(pool->malloc(20000 + uint64_t(i % 8) * 6000));
        ASSERT_NE(nullptr, blocks.back());
    }
    EXPECT_LE(pool->querySystemAllocated(), grown);
    for (void* p : blocks)
        pool->free(p);
    EXPECT_EQ(expected({}, 700, 700), countsOf(pool));
}

// A use after free through a block resting in a cache hits poisoned bytes.
using ArenaThreadCacheDeathTest = ArenaThreadCache;
TEST_F(ArenaThreadCacheDeathTest, AWriteToACachedBlockIsCaughtByAddressSanitizer)
{
#if defined(__SANITIZE_ADDRESS__)
    auto* p = static_cast<volatile char*>(pool->malloc(48));
    ASSERT_NE(nullptr, p);
    pool->free(const_cast<char*>(p));
    EXPECT_DEATH(p[40] = 1, "use-after-poison");
    // Handed out again, the block is the caller's once more.
    void* q = pool->malloc(48);
    EXPECT_EQ(const_cast<char*>(p), q);
    std::memset(q, 1, 48);
    pool->free(q);
#else
    GTEST_SKIP() << "needs AddressSanitizer";
#endif
}

}  // namespace
