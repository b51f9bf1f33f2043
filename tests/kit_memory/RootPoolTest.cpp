// The malloc pool as the kit's root pool, and pools in high slots of pool table 0.
#include "qxMallocMemoryPool.h"

#include "ReportCapture.h"
#include "qxMemory.h"
#include "qxMetaRegistry.h"
#include "qxStringPool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// The test owns its pools and deletes them itself: through the final class,
// which is the whole object (the kit's classes have no virtual destructor).
struct OwnedMallocPool final : qxMallocMemoryPool {};

int reportsWith(const char* fragment)
{
    int n = 0;
    for (const auto& r : ReportCapture::reports())
        n += r.text.find(fragment) != std::string::npos;
    return n;
}

class MallocRootPoolTest : public ::testing::Test {
protected:
    // The root pool and the meta system stay for the rest of the process:
    // the kit core brings them up once and takes them down only at its exit.
    static void SetUpTestSuite()
    {
        ReportCapture quiet;  // the meta bootstrap reports field classes that are not linked in
        root = new OwnedMallocPool;
        qxInstallRootMemoryPool(root);
        ready = qxMetaSystemInit(root);
    }
    // The kit's exit: the meta system gives every block back to the root pool,
    // and the root pool outlives it.
    static void TearDownTestSuite()
    {
        qxMetaSystemExit();
        qxDestroyDefaultStringPool();
        qxUninstallRootMemoryPool(root);
        EXPECT_EQ(0u, root->getAllocatedBytes());
        EXPECT_EQ(0u, root->getAllocatedBytesWithOverhead());
        EXPECT_EQ(root->getAllocationCount(), root->getFreeCount());
        std::unique_ptr<OwnedMallocPool> owned(root);
        root = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(ready);
        qxMetaSystemSetRegistered(true);  // pool codes are 0 until the core is registered
    }
    void TearDown() override
    {
        for (auto& pool : pools)
            qxUnregisterMemoryPool(pool.get());
        pools.clear();
        qxMetaSystemSetRegistered(false);
    }
    // Pools registered in slots 1, 2, ... of pool table 0.
    void addPools(int n)
    {
        for (int i = 0; i < n; ++i) {
            pools.push_back(std::make_unique<OwnedMallocPool>());
            pools.back()->activate();
            ASSERT_EQ(kSuccess, qxRegisterMemoryPool(pools.back().get()));
        }
    }

    static inline OwnedMallocPool* root = nullptr;
    static inline bool ready = false;
    std::vector<std::unique_ptr<OwnedMallocPool>> pools;
};

TEST_F(MallocRootPoolTest, ServesTheFreeFunctionsOfTheKit)
{
    EXPECT_EQ(root, qxGetRootMemoryPool());
    EXPECT_EQ(0, qxGetMemoryPoolIndex(root));
    EXPECT_TRUE(root->isActive());
    EXPECT_EQ(1, root->getAlignment());  // the root pool's in-place defaults

    char* p = static_cast<char*>(qxMalloc(100));
    ASSERT_NE(nullptr, p);
    std::memcpy(p, "root block", 11);
    EXPECT_EQ(root, qxFindMemoryPoolOfBlock(p));
    EXPECT_EQ(100u, qxGetMemorySize(p));
    p = static_cast<char*>(qxRealloc(p, 3 << 20));
    ASSERT_NE(nullptr, p);
    EXPECT_STREQ("root block", p);
    EXPECT_TRUE(qxMallocMemoryPool::decodeHeader(p).isLong);
    void* q = qxMallocAligned(24, 64);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(q) & 63);
    EXPECT_EQ(root, qxFindMemoryPoolOfBlock(q));
    qxFree(q);
    qxFree(p);
}

TEST_F(MallocRootPoolTest, PoolsInSlot32AndAboveUseLongHeaders)
{
    addPools(33);
    qxMallocMemoryPool* slot31 = pools[30].get();
    qxMallocMemoryPool* slot32 = pools[31].get();
    qxMallocMemoryPool* slot33 = pools[32].get();
    ASSERT_EQ(62, qxGetMemoryPoolIndex(slot31));
    ASSERT_EQ(64, qxGetMemoryPoolIndex(slot32));

    void* small31 = slot31->malloc(10);
    auto h = qxMallocMemoryPool::decodeHeader(small31);
    EXPECT_FALSE(h.isLong);
    EXPECT_EQ(31u, h.slot);

    void* small32 = slot32->malloc(10);
    h = qxMallocMemoryPool::decodeHeader(small32);
    EXPECT_TRUE(h.isLong);
    EXPECT_EQ(32u, h.slot);
    EXPECT_EQ(10u, h.size);
    EXPECT_EQ(slot32->getAllocatedBytesWithOverhead(), 8u + 12 + 12);

    void* aligned33 = slot33->mallocAligned(10, 128);
    h = qxMallocMemoryPool::decodeHeader(aligned33);
    EXPECT_TRUE(h.isLong);
    EXPECT_TRUE(h.isAligned);
    EXPECT_EQ(33u, h.slot);
    uint64_t sizes[2] = {5, 6};
    void* members[2];
    ASSERT_EQ(kSuccess, slot33->mallocMultiple(2, sizes, members));
    EXPECT_EQ(33u, qxMallocMemoryPool::decodeHeader(members[1]).slot);

    // The owner is found from the header alone.
    for (void* block : {small31, small32, aligned33, members[0], members[1]}) {
        qxMemoryPool* owner = qxFindMemoryPoolOfBlock(block);
        ASSERT_NE(nullptr, owner);
        EXPECT_TRUE(owner->ownsMemory(block));
        EXPECT_FALSE(root->ownsMemory(block));
    }
    EXPECT_EQ(slot31, qxFindMemoryPoolOfBlock(small31));
    EXPECT_EQ(slot32, qxFindMemoryPoolOfBlock(small32));
    EXPECT_EQ(slot33, qxFindMemoryPoolOfBlock(members[0]));
    EXPECT_EQ(6u, qxGetMemorySize(members[1]));

    // An inactive pool's blocks have no owner until it is active again.
    slot32->deactivate();
    EXPECT_EQ(nullptr, qxFindMemoryPoolOfBlock(small32));
    slot32->activate();

    void* grown = qxRealloc(small32, 1000);
    EXPECT_EQ(32u, qxMallocMemoryPool::decodeHeader(grown).slot);
    qxFree(grown);
    qxFree(small31);
    qxFree(aligned33);
    qxFree(members[0]);
    qxFree(members[1]);
    // Deactivating and activating again kept slot32's statistics: its frees
    // take out exactly what its allocations put in.
    for (auto* pool : {slot31, slot32, slot33}) {
        EXPECT_EQ(0u, pool->getAllocatedBytes());
        EXPECT_EQ(0u, pool->getAllocatedBytesWithOverhead());
        EXPECT_EQ(pool->getAllocationCount(), pool->getFreeCount());
    }
}

TEST_F(MallocRootPoolTest, APoolTheFullTableRefusesServesNothing)
{
    addPools(kMemoryPoolsPerTable - 1);  // slots 1 .. 127: the table is full
    OwnedMallocPool extra;
    extra.activate();
    {
        ReportCapture reports;
        EXPECT_EQ(kFailure, qxRegisterMemoryPool(&extra));
        EXPECT_EQ(1, reportsWith("is full"));
        EXPECT_EQ(-1, qxGetMemoryPoolIndex(&extra));
        // Its blocks could only record slot 0, the root pool's: none is served.
        EXPECT_EQ(nullptr, extra.malloc(16));
        EXPECT_EQ(nullptr, extra.malloc(2 << 20));
        EXPECT_EQ(nullptr, extra.mallocAligned(16, 64));
        EXPECT_EQ(nullptr, extra.calloc(4, 4));
        EXPECT_EQ(nullptr, extra.realloc(nullptr, 16));
        uint64_t sizes[2] = {4, 8};
        void* members[2] = {&extra, &extra};
        EXPECT_EQ(kFailure, extra.mallocMultiple(2, sizes, members));
        EXPECT_EQ(nullptr, members[0]);
        EXPECT_EQ(6, reportsWith("in no pool table"));
    }
    EXPECT_EQ(0, extra.getAllocationCount());
    // The last pool that did fit serves as before.
    void* p = pools.back()->malloc(16);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(uint32_t(kMemoryPoolsPerTable - 1), qxMallocMemoryPool::decodeHeader(p).slot);
    EXPECT_EQ(pools.back().get(), qxFindMemoryPoolOfBlock(p));
    qxFree(p);
}

}  // namespace
