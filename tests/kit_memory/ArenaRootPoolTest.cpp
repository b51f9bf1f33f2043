// The arena as the root pool of the started kit: start-up settings, pools in
// high slots, the block pool's descriptor list and several threads in one
// locked arena.
#include "qxArenaMemoryPool.h"

#include "ReportCapture.h"
#include "qxBlockMemoryPool.h"
#include "qxCore.h"
#include "qxMemory.h"
#include "qxMetaObject.h"
#include "qxStackMemoryPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Starts the kit, takes blocks from its root arena and from pools made in it, and checks which
// pool owns a block, what size it reports and that the counts return to zero. StartedKit puts a
// start and a stop round a test, and BlockPoolTest adds a small block pool over its own buffer.
// Pools made by a test live in the root pool, so they are released before qxCoreExit, whose result
// must be 0. The last part runs in a child process, because it needs a process that ends while the
// kit is still running.
constexpr uint64_t kMiB = 1024 * 1024;

// Compares the meta object by address, so a pool of a class derived from the arena would answer
// false, as does a null pool.
bool isArena(qxMemoryPool* pool) { return pool && pool->_meta == qxArenaMemoryPool::getMetaObject(); }

TEST(ArenaRootPool, StartUpAppliesThePoolSettings)
{
    ReportCapture capture;
    qxCoreSetRootPoolClassName(nullptr);
    // The text has to be in place before qxCoreInit, which applies it while it makes the pools.
    qxCoreSetSettingsText("[CORE]\ndefaultPoolPreSize = 1048576\nnonTrackedPoolPreSize = 65536\n"
                          "resourceTempMemoryPoolSize = 4096\n");
    qxCoreInit(kQxHeaderVersion);
    auto* root = static_cast<qxArenaMemoryPool*>(qxGetRootMemoryPool());
    ASSERT_TRUE(isArena(root));
    EXPECT_EQ(1 * kMiB, root->getPreSize());
    EXPECT_TRUE(root->_allocationLock != nullptr);  // locked allocation once started
    auto* untracked = static_cast<qxArenaMemoryPool*>(qxGetNonTrackedPool());
    ASSERT_TRUE(isArena(untracked));
    EXPECT_EQ(65536u, untracked->getPreSize());
    EXPECT_GE(untracked->querySystemAllocated(), 65536u);  // primed
    auto* temp = static_cast<qxStackMemoryPool*>(qxCore::get()->_tempResourcePool);
    ASSERT_NE(nullptr, temp);
    EXPECT_TRUE(temp->isActive());
    EXPECT_EQ(4096u, temp->getSize());
    void* t = temp->malloc(100);
    EXPECT_EQ(temp, qxFindOwnerPool(t));
    temp->free(t);
    void* block = qxMalloc(1000);
    EXPECT_EQ(root, qxFindOwnerPool(block));
    qxFree(block);
    EXPECT_EQ(0, qxCoreExit());
    // The text is set for the whole process, so it is taken away again before another test starts
    // the kit.
    qxCoreSetSettingsText(nullptr);
}

TEST(ArenaRootPool, RepeatedStartAndStopGivesItsMemoryBack)
{
    // Several rounds, because state left over from one stop would show in the next start.
    for (int i = 0; i < 3; ++i) {
        qxCoreInit(kQxHeaderVersion);
        EXPECT_TRUE(isArena(qxGetRootMemoryPool()));
        EXPECT_EQ(0, qxCoreExit());
    }
}

class StartedKit : public ::testing::Test {
protected:
    void SetUp() override { qxCoreInit(kQxHeaderVersion); }
    void TearDown() override { EXPECT_EQ(0, qxCoreExit()); }
};

TEST_F(StartedKit, PoolsInSlot32AndAboveWriteLongHeaders)
{
    std::vector<qxArenaMemoryPool*> pools;
    // The kit's own pools already fill some slots, so the loop goes by the table count rather than
    // by a fixed number of new pools.
    while (qxGetMemoryPoolTableCount(0) < 34) {
        auto* pool = qxArenaMemoryPool::instantiateFromPool(qxGetRootMemoryPool());
        ASSERT_NE(nullptr, pool);
        pool->activate();
        pools.push_back(pool);
    }
    qxArenaMemoryPool* high = pools.back();
    // The index is halved to get the slot number.
    ASSERT_GE(qxGetMemoryPoolIndex(high) / 2, 32);
    qxArenaMemoryPool* low = pools.front();
    char* a = static_cast<char*>(high->malloc(100));
    char* b = static_cast<char*>(low->malloc(100));
    // 100 bytes and the 32 of the header make 132, which rounds up to 144, the next multiple of
    // 16.
    EXPECT_EQ(144u, high->getChunkSize(a));  // long form: 32 header bytes
    EXPECT_EQ(128u, low->getChunkSize(b));
    EXPECT_EQ(100u, qxGetMemorySize(a));
    EXPECT_EQ(high, qxFindOwnerPool(a));
    EXPECT_EQ(low, qxFindOwnerPool(b));
    // qxFree is not told the pool, so it must find the right one for both header forms; the zero
    // count below shows that the block went back to the high pool.
    qxFree(a);
    qxFree(b);
    EXPECT_EQ(0u, high->getAllocatedBytes());
    for (auto* pool : pools)
        qxRelease(pool);
}

TEST_F(StartedKit, ThreadsShareOneLockedArena)
{
    auto* pool = qxArenaMemoryPool::instantiateFromPool(qxGetRootMemoryPool());
    ASSERT_NE(nullptr, pool);
    pool->activate();  // kAutoLock by default
    ASSERT_NE(nullptr, pool->_allocationLock);
    constexpr int kThreads = 4, kRounds = 4000;
    std::atomic<int> bad{0};
    // Fills each block with the thread's own number and checks it before a free in the loop, so a
    // block handed to two threads at once shows up as a foreign byte. Failures are counted in an
    // atomic and judged after the join.
    auto work = [&](int seed) {
        std::mt19937 random{unsigned(seed)};
        std::vector<std::pair<unsigned char*, size_t>> live;
        for (int i = 0; i < kRounds; ++i) {
            if (!live.empty() && random() % 2) {
                size_t k = random() % live.size();
                auto [p, n] = live[k];
                for (size_t j = 0; j < n; ++j)
                    if (p[j] != (unsigned char)seed)
                        ++bad;
                (random() % 2 ? pool->free(p) : qxFree(p));
                // The order of the list does not matter, so the last entry fills the gap; if k is
                // the last entry itself, this copies it onto itself.
                live[k] = live.back();
                live.pop_back();
            } else {
                // Sizes run from 0 to 699. A request for 0 bytes must give a block too, since null
                // counts as a failure.
                size_t n = random() % 700;
                auto* p = static_cast<unsigned char*>(random() % 4 ? pool->malloc(n) : qxMallocInPool(n, pool));
                if (!p) {
                    ++bad;
                    continue;
                }
                std::memset(p, seed, n);
                live.push_back({p, n});
            }
        }
        // What is still live goes back here, so that the pool's counts can be compared exactly
        // once the threads have ended.
        for (auto [p, n] : live)
            pool->free(p);
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(work, t + 1);
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(0, bad.load());
    EXPECT_EQ(0u, pool->getAllocatedBytes());
    EXPECT_EQ(pool->getAllocationCount(), pool->getFreeCount());
    EXPECT_EQ(kSuccess, pool->checkHeap());
    qxRelease(pool);
}

TEST_F(StartedKit, RootPoolServesSeveralThreads)
{
    std::atomic<int> bad{0};
    auto work = [&](int seed) {
        std::vector<void*> live;
        for (int i = 0; i < 3000; ++i) {
            // Sizes run from 16 to 315: with seed 7 and i = 100, 700 % 300 is 100, which gives 116
            // bytes.
            void* p = qxMalloc(uint64_t(16 + (i * seed) % 300));
            if (!p)
                ++bad;
            live.push_back(p);
            // Holds 64 blocks between rounds and frees the oldest first, so a block is freed 64
            // allocations after its own.
            if (live.size() > 64) {
                qxFree(live.front());
                live.erase(live.begin());
            }
        }
        for (void* p : live)
            qxFree(p);
    };
    std::thread a(work, 3), b(work, 5), c(work, 7);
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(0, bad.load());
}

// The lookup behind qxGetMemorySize, qxRealloc, the near family and qxFree
// reads no word in front of an address before a pool knows it as its own: in
// front of a foreign address lies another allocation's edge, a page that is
// not readable, or words that merely look like a header of the root pool.
TEST_F(StartedKit, AnAddressNoPoolGaveOutHasNoOwner)
{
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    auto* pages = static_cast<char*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(MAP_FAILED, static_cast<void*>(pages));
    // With the first page closed, reading even one word in front of the second page would end the
    // test with a fault.
    ASSERT_EQ(0, mprotect(pages, page, PROT_NONE));
    // A short header of slot 0 (the root pool) for an 8-byte block.
    const uint32_t rootHeader = 8u << 4;
    auto* heap = static_cast<uint32_t*>(std::malloc(64));
    ASSERT_NE(nullptr, heap);
    // Word 3 covers bytes 12 to 15, directly in front of heap + 4, which is where a short header
    // would lie.
    heap[3] = rootHeader;
    alignas(16) uint32_t onStack[8] = {};
    onStack[3] = rootHeader;
    struct Case {
        const char* what;
        void* address;
    } cases[] = {
        {"the start of a page behind one that cannot be read", pages + page},
        {"a run-time heap block behind a root pool header", heap + 4},
        {"a stack variable behind a root pool header", &onStack[4]},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nullptr, qxFindOwnerPool(c.address)) << c.what;
        EXPECT_EQ(0u, qxGetMemorySize(c.address)) << c.what;
        // A foreign block must be neither moved nor released by these calls: the run-time heap
        // block is still used below and goes back through std::free.
        EXPECT_EQ(nullptr, qxRealloc(c.address, 16)) << c.what;
        EXPECT_EQ(nullptr, qxMallocNear(c.address, 16)) << c.what;
        // Made after the lookups above and anew for each case, so the single report expected is
        // the one from qxFree.
        ReportCapture capture;
        qxFree(c.address);
        ASSERT_EQ(1u, ReportCapture::reports().size()) << c.what;
        EXPECT_NE(std::string::npos, ReportCapture::reports()[0].text.find("no memory pool owns")) << c.what;
    }
    EXPECT_EQ(rootHeader, heap[3]) << "the foreign words stay as they were";
    EXPECT_EQ(rootHeader, onStack[3]);
    std::free(heap);
    munmap(pages, 2 * page);
}

// ... while every kind of block an arena hands out keeps it as its owner.
TEST_F(StartedKit, EveryKindOfArenaBlockIsFoundInItsPool)
{
    qxMemoryPool* root = qxGetRootMemoryPool();
    auto* guarded = qxArenaMemoryPool::instantiateFromPool(root);
    ASSERT_NE(nullptr, guarded);
    // Adds to the flags already set, so the pool's defaults stay on.
    guarded->setPoolOptionFlags(guarded->getPoolOptionFlags() | qxArenaMemoryPool::kSentinels);
    guarded->activate();
    auto* carved = qxArenaMemoryPool::instantiateFromPool(root);
    ASSERT_NE(nullptr, carved);
    void* region = qxMalloc(64 * 1024);
    // The region is itself a block of the root pool, so an address in it lies within the memory of
    // both pools; the lookup must name the inner one.
    ASSERT_EQ(kSuccess, carved->setRawMemory(region, 64 * 1024, true));
    carved->activate();
    uint64_t sizes[] = {10, 300};
    void* members[2];
    ASSERT_EQ(kSuccess, root->mallocMultiple(2, sizes, members));
    struct Case {
        const char* what;
        qxMemoryPool* pool;
        void* block;
        uint64_t size;
    } cases[] = {
        {"a small block", root, root->malloc(24), 24},
        {"a block of 2 MiB (long header)", root, root->malloc(2 * 1024 * 1024), 2 * 1024 * 1024},
        {"a block aligned to a page", root, root->mallocAligned(100, 4096), 100},
        {"an external block", root, root->mallocExternal(1000), 1000},
        {"the first member of a multiple allocation", root, members[0], 10},
        {"a later member", root, members[1], 300},
        {"a block with guard words", guarded, guarded->malloc(40), 40},
        {"an external block with guard words", guarded, guarded->mallocExternal(40), 40},
        {"a block of an arena in a raw block", carved, carved->malloc(40), 40},
    };
    for (const Case& c : cases) {
        ASSERT_NE(nullptr, c.block) << c.what;
        EXPECT_EQ(c.pool, qxFindOwnerPool(c.block)) << c.what;
        // The size reported is the one asked for, without header, guard words or rounding.
        EXPECT_EQ(c.size, qxGetMemorySize(c.block)) << c.what;
    }
    // The two members go back together here, and the loop below skips them, as it would free them
    // a second time.
    root->freeMultiple(2, members);
    for (const Case& c : cases)
        if (c.block != members[0] && c.block != members[1])
            qxFree(c.block);
    EXPECT_EQ(0u, guarded->getAllocatedBytes());
    EXPECT_EQ(0u, carved->getAllocatedBytes());
    qxRelease(guarded);
    qxRelease(carved);
    // The region must outlive the arena that was carved out of it, so it goes last.
    qxFree(region);
}

class BlockPoolTest : public StartedKit {
protected:
    // The kit has to run first, since the pool is made in its root pool; TearDown goes the other
    // way round.
    void SetUp() override
    {
        StartedKit::SetUp();
        pool = qxBlockMemoryPool::instantiateFromPool(qxGetRootMemoryPool());
        ASSERT_NE(nullptr, pool);
        // The buffer is aligned to 16, so the pool's 100 bytes start at an address that 8 does not
        // divide, and the aligned request has something to adjust.
        pool->setRawMemory(raw + 4, 100, false);  // 4 modulo 8
        pool->activate();
    }
    void TearDown() override
    {
        qxRelease(pool);
        StartedKit::TearDown();
    }
    // Reads the descriptor list in order, one word per run: the length in the low bits, and kUsed
    // set while the run is handed out. The lengths add up to the pool's 100 bytes.
    std::vector<uint32_t> runs()
    {
        std::vector<uint32_t> d;
        for (int i = 0; i < pool->getDescriptorCount(); ++i)
            d.push_back(pool->getDescriptor(i));
        return d;
    }
    static constexpr uint32_t kUsed = 0x80000000u;
    alignas(16) char raw[128];
    qxBlockMemoryPool* pool = nullptr;
};

TEST_F(BlockPoolTest, SplitsFitsAndMerges)
{
    char* a = static_cast<char*>(pool->malloc(12));
    EXPECT_EQ(raw + 4, a);
    EXPECT_EQ((std::vector<uint32_t>{12 | kUsed, 88}), runs());
    char* b = static_cast<char*>(pool->malloc(88));
    EXPECT_EQ(raw + 16, b);
    EXPECT_EQ((std::vector<uint32_t>{12 | kUsed, 88 | kUsed}), runs());
    EXPECT_EQ(nullptr, pool->malloc(4));
    pool->free(b);
    // The 88 bytes that b gave back are split again, into 20 used and 68 free.
    char* c = static_cast<char*>(pool->malloc(20));
    EXPECT_EQ((std::vector<uint32_t>{12 | kUsed, 20 | kUsed, 68}), runs());
    // The run behind a is still in use, so nothing merges yet.
    pool->free(a);
    EXPECT_EQ((std::vector<uint32_t>{12, 20 | kUsed, 68}), runs());
    // Free runs now lie on both sides, and all three become one: 12 + 20 + 68 = 100.
    pool->free(c);
    EXPECT_EQ((std::vector<uint32_t>{100}), runs());
    EXPECT_EQ(100u, pool->getFreeBytes());
    EXPECT_EQ(100u, pool->getLargestFreeBlock());
}

TEST_F(BlockPoolTest, AlignedRequestTakesTheBackOfTheRun)
{
    // The run ends at raw + 104, a multiple of 8, so the block starts 8 bytes before that, at raw
    // + 96, and 92 bytes stay free in front.
    char* p = static_cast<char*>(pool->mallocAligned(8, 8));
    EXPECT_EQ(raw + 4 + 92, p);
    EXPECT_EQ((std::vector<uint32_t>{92, 8 | kUsed}), runs());
    // A block is known by its exact start; an address inside it has no size and no owner.
    EXPECT_EQ(0u, pool->getMemorySize(p + 1));
    EXPECT_FALSE(pool->ownsMemory(p + 1));
    EXPECT_TRUE(pool->ownsMemory(p));
}

TEST_F(BlockPoolTest, ReallocGrowsInPlaceOrFailsKeepingTheBlock)
{
    char* a = static_cast<char*>(pool->malloc(12));
    std::memcpy(a, "hello", 6);
    // Grows into the free run behind it: 20 of its 88 bytes are taken and 68 are left.
    char* grown = static_cast<char*>(pool->realloc(a, 32));
    EXPECT_EQ(a, grown);
    EXPECT_STREQ("hello", grown);
    EXPECT_EQ(nullptr, pool->realloc(grown, 200));
    EXPECT_EQ(32u, pool->getMemorySize(grown));
    // The product is 2 to the power of 66, which wraps to 0 in 64 bits, so the overflow must be
    // noticed before the size is used.
    EXPECT_EQ(nullptr, pool->calloc(uint64_t(1) << 33, uint64_t(1) << 33));
    uint64_t sizes[] = {40, 40, 40};
    void* blocks[3];
    // The first 40 bytes fit into the free 68, but the 28 left cannot hold the second block. The
    // whole call fails, and the list below shows that no run stays taken.
    EXPECT_EQ(kFailure, pool->mallocMultiple(3, sizes, blocks));
    EXPECT_EQ((std::vector<uint32_t>{32 | kUsed, 68}), runs());
}

}  // namespace

namespace {

// A plain pointer without a destructor, so the exit handler can still read it after static objects
// are gone.
void* gExitBlock = nullptr;
constexpr const char* kExitCheck = "KIT_MEMORY_TEST_EXIT_CHECK";

// Runs last at exit, after every static object is destroyed, where the leak
// checker runs.
void checkBlockAtExit()
{
    // 11 bytes are the ten characters and the terminating zero.
    const bool intact = gExitBlock && std::memcmp(gExitBlock, "still here", 11) == 0;
    // Ends the process at once with this status, which replaces the one given to std::exit.
    std::_Exit(intact ? 0 : 3);
}

// Before any static object of the program is made, in the test's own process.
__attribute__((constructor(101))) void registerExitCheck()
{
    // Handlers run in reverse order of registration, so one registered this early runs after those
    // of static objects made later. Without the variable, the process ends as usual.
    if (std::getenv(kExitCheck))
        std::atexit(checkBlockAtExit);
}

}  // namespace

// A program that ends without stopping the kit (as every fuzz run does) keeps
// the kit's memory until the process is gone: what is destroyed during exit
// may still use it, and the leak checker, which looks last, must still find
// the run-time heap blocks that only pool memory points at.
TEST(ArenaRootPoolFreshProcess, MemoryOfTheRunningKitLastsUntilTheProcessEnds)
{
    // This style runs the test program afresh for the child, so the constructor above runs there
    // and finds the variable, which must therefore be set before EXPECT_EXIT.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    setenv(kExitCheck, "1", 1);
    EXPECT_EXIT(
        {
            qxCoreSetRootPoolClassName(nullptr);
            qxCoreInit(kQxHeaderVersion);
            // A block of a pool made in the root arena, as the kit's own
            // pools are.
            gExitBlock = qxGetNonTrackedPool()->malloc(64);
            if (gExitBlock)
                std::memcpy(gExitBlock, "still here", 11);
            std::exit(isArena(qxGetRootMemoryPool()) && gExitBlock ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
    // Keeps child processes started later from registering the handler as well.
    unsetenv(kExitCheck);
}
