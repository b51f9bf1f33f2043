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
#include <thread>
#include <vector>

namespace {

constexpr uint64_t kMiB = 1024 * 1024;

bool isArena(qxMemoryPool* pool) { return pool && pool->_meta == qxArenaMemoryPool::getMetaObject(); }

TEST(ArenaRootPool, StartUpAppliesThePoolSettings)
{
    ReportCapture capture;
    qxCoreSetRootPoolClassName(nullptr);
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
    qxCoreSetSettingsText(nullptr);
}

TEST(ArenaRootPool, RepeatedStartAndStopGivesItsMemoryBack)
{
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
    while (qxGetMemoryPoolTableCount(0) < 34) {
        auto* pool = qxArenaMemoryPool::instantiateFromPool(qxGetRootMemoryPool());
        ASSERT_NE(nullptr, pool);
        pool->activate();
        pools.push_back(pool);
    }
    qxArenaMemoryPool* high = pools.back();
    ASSERT_GE(qxGetMemoryPoolIndex(high) / 2, 32);
    qxArenaMemoryPool* low = pools.front();
    char* a = static_cast<char*>(high->malloc(100));
    char* b = static_cast<char*>(low->malloc(100));
    EXPECT_EQ(144u, high->getChunkSize(a));  // long form: 32 header bytes
    EXPECT_EQ(128u, low->getChunkSize(b));
    EXPECT_EQ(100u, qxGetMemorySize(a));
    EXPECT_EQ(high, qxFindOwnerPool(a));
    EXPECT_EQ(low, qxFindOwnerPool(b));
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
                live[k] = live.back();
                live.pop_back();
            } else {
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
            void* p = qxMalloc(uint64_t(16 + (i * seed) % 300));
            if (!p)
                ++bad;
            live.push_back(p);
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

class BlockPoolTest : public StartedKit {
protected:
    void SetUp() override
    {
        StartedKit::SetUp();
        pool = qxBlockMemoryPool::instantiateFromPool(qxGetRootMemoryPool());
        ASSERT_NE(nullptr, pool);
        pool->setRawMemory(raw + 4, 100, false);  // 4 modulo 8
        pool->activate();
    }
    void TearDown() override
    {
        qxRelease(pool);
        StartedKit::TearDown();
    }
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
    char* c = static_cast<char*>(pool->malloc(20));
    EXPECT_EQ((std::vector<uint32_t>{12 | kUsed, 20 | kUsed, 68}), runs());
    pool->free(a);
    EXPECT_EQ((std::vector<uint32_t>{12, 20 | kUsed, 68}), runs());
    pool->free(c);
    EXPECT_EQ((std::vector<uint32_t>{100}), runs());
    EXPECT_EQ(100u, pool->getFreeBytes());
    EXPECT_EQ(100u, pool->getLargestFreeBlock());
}

TEST_F(BlockPoolTest, AlignedRequestTakesTheBackOfTheRun)
{
    char* p = static_cast<char*>(pool->mallocAligned(8, 8));
    EXPECT_EQ(raw + 4 + 92, p);
    EXPECT_EQ((std::vector<uint32_t>{92, 8 | kUsed}), runs());
    EXPECT_EQ(0u, pool->getMemorySize(p + 1));
    EXPECT_FALSE(pool->ownsMemory(p + 1));
    EXPECT_TRUE(pool->ownsMemory(p));
}

TEST_F(BlockPoolTest, ReallocGrowsInPlaceOrFailsKeepingTheBlock)
{
    char* a = static_cast<char*>(pool->malloc(12));
    std::memcpy(a, "hello", 6);
    char* grown = static_cast<char*>(pool->realloc(a, 32));
    EXPECT_EQ(a, grown);
    EXPECT_STREQ("hello", grown);
    EXPECT_EQ(nullptr, pool->realloc(grown, 200));
    EXPECT_EQ(32u, pool->getMemorySize(grown));
    EXPECT_EQ(nullptr, pool->calloc(uint64_t(1) << 33, uint64_t(1) << 33));
    uint64_t sizes[] = {40, 40, 40};
    void* blocks[3];
    EXPECT_EQ(kFailure, pool->mallocMultiple(3, sizes, blocks));
    EXPECT_EQ((std::vector<uint32_t>{32 | kUsed, 68}), runs());
}

}  // namespace

namespace {

void* gExitBlock = nullptr;
constexpr const char* kExitCheck = "KIT_MEMORY_TEST_EXIT_CHECK";

// Runs last at exit, after every static object is destroyed, where the leak
// checker runs.
void checkBlockAtExit()
{
    const bool intact = gExitBlock && std::memcmp(gExitBlock, "still here", 11) == 0;
    std::_Exit(intact ? 0 : 3);
}

// Before any static object of the program is made, in the test's own process.
__attribute__((constructor(101))) void registerExitCheck()
{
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
    unsetenv(kExitCheck);
}
