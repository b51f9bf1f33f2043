// The pools over one raw block: stack, fast-stack and fixed-size pools, with
// the layouts their callers rely on.
#include "qxArenaMemoryPool.h"
#include "qxFixedSizeMemoryPool.h"
#include "qxMemory.h"
#include "qxStackMemoryPool.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

uintptr_t at(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// Gives each test an active stack pool over 64 bytes. Blocks grow up from the low end while 4-byte
// size records grow down from the high end, and the pool is full when the two meet.
class StackPoolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The memory is handed over before activation. Later calls to setRawMemory are refused, as
        // the first test checks.
        ASSERT_EQ(kSuccess, pool.setRawMemory(raw, 64, false));
        pool.activate();
    }
    // The fixed alignment makes the offsets in the tests exact, whatever address the fixture gets.
    alignas(16) char raw[64];
    qxStackMemoryPool pool;
};

TEST_F(StackPoolTest, PushesBlocksAndRecordsFromBothEnds)
{
    char* a = static_cast<char*>(pool.malloc(10));
    EXPECT_EQ(raw, a);
    EXPECT_EQ(at(raw) + 10, pool._stackPtr);
    // The first record went to offset 60, so the next one belongs at 56.
    EXPECT_EQ(at(raw) + 56, pool._nextInt);
    uint32_t record;
    std::memcpy(&record, raw + 60, 4);
    EXPECT_EQ(10u, record);
    char* b = static_cast<char*>(pool.malloc(4));
    // The stack pointer stood at 10 and is aligned to 4, which skips two bytes.
    EXPECT_EQ(raw + 12, b);
    std::memcpy(&record, raw + 56, 4);
    // The record holds the 2 skipped bytes plus the 4 requested, so a pop can return to exactly
    // 10. getMemorySize reports 4, without the gap.
    EXPECT_EQ(6u, record);
    EXPECT_EQ(10u, pool.getMemorySize(a));
    EXPECT_EQ(4u, pool.getMemorySize(b));
    EXPECT_EQ(16u, pool.getAllocatedBytes());
    EXPECT_EQ(nullptr, pool.malloc(0));
    EXPECT_TRUE(pool.ownsMemory(raw + 63));
    EXPECT_FALSE(pool.ownsMemory(raw + 64));
    EXPECT_EQ(kFailure, pool.setRawMemory(raw, 32, false));
    EXPECT_EQ(raw, pool.getRawMemory());
}

TEST_F(StackPoolTest, FreeOrderTable)
{
    const struct {
        bool newestFirst;
    } table[] = {{true}, {false}};
    for (const auto& row : table) {
        pool.reset();
        void* a = pool.malloc(10);
        void* b = pool.malloc(4);
        if (row.newestFirst) {
            pool.free(b);
            EXPECT_EQ(at(raw) + 10, pool._stackPtr);  // popped at once
            pool.free(a);
        } else {
            pool.free(a);
            // The newer block still lies on top, so the pointer cannot move yet. Freeing b then
            // pops both blocks.
            EXPECT_EQ(at(raw) + 16, pool._stackPtr);  // only marked
            pool.free(b);
        }
        EXPECT_EQ(at(raw), pool._stackPtr);
        EXPECT_EQ(at(raw) + 60, pool._nextInt);
    }
}

TEST_F(StackPoolTest, FullStackRefusesAndTheGapNeverWraps)
{
    int n = 0;
    while (pool.malloc(1))
        ++n;
    // Eight blocks of 1 byte (padded to 4) and eight records: the slot for the
    // next record then lies below the stack pointer, and nothing more fits.
    EXPECT_EQ(8, n);
    // The next record slot is at offset 28 and the stack pointer at 29. An unsigned difference
    // would wrap here, so the free bytes must come out as 0.
    EXPECT_LT(pool._nextInt, pool._stackPtr);
    EXPECT_EQ(nullptr, pool.malloc(1));
    EXPECT_EQ(0u, pool.getFreeBytes());
    uint64_t sizes[] = {4, 4};
    void* blocks[2];
    pool.reset();
    ASSERT_EQ(kSuccess, pool.mallocMultiple(2, sizes, blocks));
    pool.freeMultiple(2, blocks);
    EXPECT_EQ(at(raw), pool._stackPtr);
    // Together 60 bytes and two records of 4 make 68, more than 64. The first would fit alone, but
    // the group is refused as a whole and the stack pointer stays put.
    uint64_t big[] = {20, 40};
    uintptr_t before = pool._stackPtr;
    EXPECT_EQ(kFailure, pool.mallocMultiple(2, big, blocks));
    EXPECT_EQ(nullptr, blocks[0]);
    EXPECT_EQ(before, pool._stackPtr);
    EXPECT_EQ(nullptr, pool.calloc(uint64_t(1) << 32, 2));
}

TEST_F(StackPoolTest, ReallocCopiesIntoANewBlock)
{
    char* a = static_cast<char*>(pool.malloc(4));
    std::memcpy(a, "abc", 4);
    char* b = static_cast<char*>(pool.realloc(a, 8));
    ASSERT_NE(nullptr, b);
    EXPECT_STREQ("abc", b);
    EXPECT_EQ(8u, pool.getMemorySize(b));
}

TEST(FastStackPoolTest, PushesWithoutRecords)
{
    alignas(16) char raw[100];
    qxFastStackMemoryPool pool;
    pool.setRawMemory(raw, sizeof raw, false);
    pool.activate();
    void* a = pool.malloc(0);  // a valid 1-byte block
    EXPECT_EQ(raw, a);
    // One byte is in use, so aligning to 16 skips to offset 16 and the block ends at 26.
    void* b = pool.mallocAligned(10, 16);
    EXPECT_EQ(raw + 16, b);
    // This pool keeps no size records, so a free gives nothing back and 26 bytes remain counted.
    pool.free(b);
    EXPECT_FALSE(pool.canFree());
    EXPECT_EQ(26u, pool.getAllocatedBytes());
    EXPECT_EQ(nullptr, pool.realloc(b, 4));
    EXPECT_EQ(nullptr, pool.malloc(73));  // 72 bytes are left after aligning to 4
    EXPECT_NE(nullptr, pool.malloc(72));
    EXPECT_EQ(kFailure, pool.setSize(10));
    pool.reset();
    EXPECT_EQ(0u, pool.getAllocatedBytes());
}

// The bit array comes from the default pool: a root pool for these suites.
class WithRootPool : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The order matters: the root is prepared and active before it is installed as the default
        // pool.
        root.initialize();  // a fresh arena each time: the uninstall shuts it down
        root.activate();
        qxInstallRootMemoryPool(&root);
    }
    static void TearDownTestSuite() { qxUninstallRootMemoryPool(&root); }
    static inline qxArenaMemoryPool root;
};

// Sets up a fixed-size pool on a deliberately misaligned address, with a root pool in place to
// supply its bit array. Alignment and element size are set before activation, which computes the
// layout from them.
class FixedPoolTest : public WithRootPool {
protected:
    void SetUp() override
    {
        pool.setRawMemory(raw + 2, 100, false);  // an address that is 2 modulo 4
        pool.setAlignment(4);
        pool.setElementSize(10);
        pool.activate();
    }
    alignas(16) char raw[128];
    qxFixedSizeMemoryPool pool;
};

TEST_F(FixedPoolTest, ActivationLaysOutAlignedElements)
{
    EXPECT_EQ(12u, pool.getElementSize());
    EXPECT_EQ(2u, pool._offset);
    // Element size 10 is rounded up to 12. Skipping 2 of the 100 bytes leaves 98, and 98 / 12
    // gives 8 whole elements.
    EXPECT_EQ(8u, pool._numBits);
    char* e[8];
    for (int i = 0; i < 8; ++i) {
        e[i] = static_cast<char*>(pool.mallocElement());
        EXPECT_EQ(raw + 4 + 12 * i, e[i]);
    }
    EXPECT_EQ(nullptr, pool.mallocElement());
    pool.free(e[2]);
    // All the others are taken, so the freed slot is the only one that can be returned.
    EXPECT_EQ(e[2], pool.mallocElement());
    EXPECT_EQ(nullptr, pool.malloc(13));
    // A pointer into an element gives the bytes left up to its end: 12 - 4 = 8.
    EXPECT_EQ(8u, pool.getMemorySize(e[0] + 4));
    EXPECT_EQ(e[0], pool.realloc(e[0], 12));
    EXPECT_EQ(kFailure, pool.setElementSize(20));  // active
}

TEST_F(FixedPoolTest, MultipleTakesTheFirstFreeRun)
{
    pool.reset();
    void* first = pool.mallocElement();   // element 0
    void* one = pool.mallocElement();     // element 1
    pool.free(first);
    // Moves the search position, so the next request takes element 5 and leaves 2 to 4 free.
    pool._lastAlloced = 4;
    void* five = pool.mallocElement();    // element 5
    pool.free(pool.mallocElement());
    EXPECT_EQ(raw + 4 + 12, one);
    EXPECT_EQ(raw + 4 + 60, five);
    // The search resumes after element 1. Elements 2, 3 and 4 form the first free run of three:
    // element 0 is free as well, but 1 next to it is taken.
    pool._lastAlloced = 1;
    uint64_t sizes[] = {12, 12, 12};
    void* blocks[3];
    ASSERT_EQ(kSuccess, pool.mallocMultiple(3, sizes, blocks));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(raw + 4 + 12 * (2 + i), blocks[i]);
    uint64_t tooBig[] = {13};
    EXPECT_EQ(kFailure, pool.mallocMultiple(1, tooBig, blocks));
    EXPECT_EQ(kFailure, pool.mallocMultiple(0, sizes, blocks));
}

using FixedPoolEdgeTest = WithRootPool;

TEST_F(FixedPoolEdgeTest, ZeroElementSizeAndOverflowingCounts)
{
    alignas(16) char raw[64];
    qxFixedSizeMemoryPool pool;
    pool.setRawMemory(raw, sizeof raw, false);
    pool.setAlignment(4);
    pool.activate();
    // No element size was set, so activation falls back to the alignment of 4, and 64 / 4 gives 16
    // elements.
    EXPECT_EQ(4u, pool.getElementSize());
    EXPECT_EQ(16u, pool._numBits);
    // The product 2^66 wraps to 0 in 64 bits; the next one is exactly 2^32. Neither may pass as a
    // small request.
    EXPECT_EQ(nullptr, pool.calloc(uint64_t(1) << 33, uint64_t(1) << 33));
    EXPECT_EQ(nullptr, pool.callocAligned(0x10000, 0x10000, 4));
    void* z = pool.calloc(1, 4);
    ASSERT_NE(nullptr, z);
    pool.deactivate();
    EXPECT_FALSE(pool.isActive());
}

}  // namespace
