/*
 * Exercises the memory pool tables, the lookup of the pool that owns an address, the global
 * allocation functions and the hex dump. Pools a test needs for its own duration go through
 * PoolSet, which activates and registers them on the way in and takes them out of the tables at
 * the end, so the next test finds the slots free again. A pool's code is twice its slot plus its
 * table number, with address-range pools in table 1 and the others in table 0. Reports are
 * collected globally, so a test that inspects them calls clearReports first.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "kitObjectEnvironment.h"
#include "qxMemory.h"
#include "qxMemoryPool.h"
#include "qxMetaRegistry.h"

namespace {

// Registers pools for one test and unregisters them at its end.
class PoolSet {
public:
    // The set keeps ownership; the returned pointer is good until the set is destroyed. True puts
    // the pool in table 1 (odd codes), false in table 0 (even codes). A failed registration marks
    // the test as failed, but the pool is still kept and returned.
    TestPool* add(bool addressRange)
    {
        auto pool = std::make_unique<TestPool>(addressRange);
        pool->activate();
        EXPECT_EQ(qxRegisterMemoryPool(pool.get()), kSuccess);
        _pools.push_back(std::move(pool));
        return _pools.back().get();
    }
    // The body runs before the vector frees the pools, so the tables never point to a destroyed
    // pool. A pool that a test has already unregistered may be passed again: that call answers -1.
    ~PoolSet()
    {
        for (auto& p : _pools)
            qxUnregisterMemoryPool(p.get());
    }
    // In order of registration, so back() is the newest pool. The tables hold raw addresses, and
    // the unique_ptr keeps each pool in place while the vector grows.
    std::vector<std::unique_ptr<TestPool>> _pools;
};

TEST(MemoryPoolTables, CodesEncodeTableAndSlot)
{
    PoolSet set;
    // Table 0 holds the root pool in slot 0; table 1 starts empty.
    EXPECT_EQ(qxGetMemoryPoolIndex(rootPool()), 0);
    EXPECT_EQ(qxGetMemoryPoolFromIndex(0), rootPool());
    std::vector<TestPool*> pools;
    for (int i = 0; i < 5; ++i) {
        // The two kinds are added in turn to show that each table counts its own slots: the five
        // range pools get codes 1, 3, 5, 7 and 9 although plain pools are registered between them.
        pools.push_back(set.add(false));
        pools.push_back(set.add(true));
    }
    for (TestPool* p : pools) {
        int code = qxGetMemoryPoolIndex(p);
        ASSERT_GE(code, 0);
        EXPECT_EQ(code & 1, p->isAddressRangePool() ? 1 : 0);
        EXPECT_EQ(qxGetMemoryPoolFromIndex(code), p);
        // Decodes by hand: the low bit names the table and the rest is the slot, so code 7 is
        // table 1, slot 3.
        EXPECT_EQ(qxGetMemoryPoolTableEntry(code & 1, code / 2), p);
    }
    // The pool in table 1 slot 3 has code 7.
    qxMemoryPool* slot3 = qxGetMemoryPoolTableEntry(1, 3);
    ASSERT_NE(slot3, nullptr);
    EXPECT_EQ(qxGetMemoryPoolIndex(slot3), 7);
    EXPECT_EQ(qxGetMemoryPoolFromIndex(7), slot3);
    // Past the used slots, past a byte, negative: no pool.
    EXPECT_EQ(qxGetMemoryPoolFromIndex(2 * qxGetMemoryPoolTableCount(1) + 1), nullptr);
    // 256 would decode to table 0, slot 128, one slot beyond what a byte-sized code can express.
    EXPECT_EQ(qxGetMemoryPoolFromIndex(256), nullptr);
    EXPECT_EQ(qxGetMemoryPoolFromIndex(-1), nullptr);
    // Tables grow by 4 entries.
    for (int t = 0; t < 2; ++t) {
        EXPECT_EQ(qxGetMemoryPoolTableCapacity(t) % 4, 0);
        EXPECT_GE(qxGetMemoryPoolTableCapacity(t), qxGetMemoryPoolTableCount(t));
    }
}

// With only the root in table 0, a gets slot 1 (code 2) and b slot 2 (code 4). When a leaves, c
// takes slot 1 and b keeps code 4. Slots must not shift down, because objects store the code of
// their pool.
TEST(MemoryPoolTables, FreedSlotIsTakenByTheNextPool)
{
    PoolSet set;
    TestPool* a = set.add(false);
    TestPool* b = set.add(false);
    int slotA = qxGetMemoryPoolIndex(a) / 2;
    // The result is the slot, not the code.
    EXPECT_EQ(qxUnregisterMemoryPool(a), slotA);
    EXPECT_EQ(qxGetMemoryPoolFromIndex(slotA * 2), nullptr);
    EXPECT_EQ(qxGetMemoryPoolIndex(a), -1);
    TestPool* c = set.add(false);
    EXPECT_EQ(qxGetMemoryPoolIndex(c), slotA * 2);
    EXPECT_EQ(qxGetMemoryPoolIndex(b), (slotA + 1) * 2);
    // Slot 1 belongs to c by now, so a second removal of a must find nothing instead of emptying
    // the slot.
    EXPECT_EQ(qxUnregisterMemoryPool(a), -1);
}

TEST(MemoryPoolTables, CodeIsZeroWhileTheCoreIsNotRegistered)
{
    PoolSet set;
    TestPool* p = set.add(true);
    // This switch is global to the process. It has to be on again before the test ends, or later
    // tests would read code 0 for their pools.
    qxMetaSystemSetRegistered(false);
    EXPECT_EQ(qxGetMemoryPoolIndex(p), 0);
    qxMetaSystemSetRegistered(true);
    EXPECT_EQ(qxGetMemoryPoolIndex(p), 1);
}

TEST(MemoryPoolTables, PoolPastTheCodeRangeIsRefused)
{
    clearReports();
    PoolSet set;
    for (int i = 0; i < kMemoryPoolsPerTable; ++i)
        set.add(true);
    // The last slot is 127, and 2 * 127 + 1 = 255 is the largest code that fits a byte; one more
    // pool would need 257.
    EXPECT_EQ(qxGetMemoryPoolIndex(set._pools.back().get()), 255);
    // Kept out of the PoolSet because add() expects success. It never enters a table, so it needs
    // no unregistering.
    TestPool extra(true);
    extra.activate();
    EXPECT_EQ(qxRegisterMemoryPool(&extra), kFailure);
    EXPECT_TRUE(reportsContain("is full"));
    EXPECT_EQ(qxGetMemoryPoolIndex(&extra), -1);
}

TEST(MemoryOwnerLookup, SkipsInactivePoolsAndAsksRangePoolsFirst)
{
    PoolSet set;
    TestPool* a = set.add(false);
    void* block = qxMallocInPool(32, a);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(qxFindMemoryPoolOfBlock(block), a);
    // Offset 31 is the last byte of the 32, so an address inside a block finds the owner too, not
    // just its start.
    EXPECT_EQ(qxFindMemoryPoolOfBlock(static_cast<char*>(block) + 31), a);
    a->deactivate();
    // The block still exists in a, but an inactive pool is not asked, so its size is reported as 0
    // as well.
    EXPECT_EQ(qxFindMemoryPoolOfBlock(block), nullptr);
    EXPECT_EQ(qxGetMemorySize(block), 0u);
    // Another active pool that claims the address answers instead.
    TestPool* claimer = set.add(true);
    claimer->_claimAll = true;
    EXPECT_EQ(qxFindMemoryPoolOfBlock(block), claimer);
    // The false claim must end before the block is freed, so that the lookup names its real owner
    // again.
    claimer->_claimAll = false;
    a->activate();
    EXPECT_EQ(qxFindOwnerPool(block), a);
    qxFree(block);
    EXPECT_EQ(a->liveBlocks(), 0u);
}

TEST(MemoryFunctions, BlocksGoBackToTheirOwner)
{
    PoolSet set;
    TestPool* other = set.add(false);
    void* a = qxMalloc(16);
    void* b = qxMallocInPool(24, other);
    EXPECT_EQ(qxGetMemorySize(a), 16u);
    EXPECT_EQ(qxGetMemorySize(b), 24u);
    void* grown = qxRealloc(b, 100);
    ASSERT_NE(grown, nullptr);
    // The grown block stays in the pool it came from rather than moving to the default pool. From
    // here on b is no longer valid.
    EXPECT_EQ(qxFindMemoryPoolOfBlock(grown), other);
    void* near = qxMallocNear(grown, 8);
    EXPECT_EQ(qxFindMemoryPoolOfBlock(near), other);
    qxFree(a);
    qxFree(grown);
    qxFreeNear(grown, nullptr);
    qxFree(near);
    EXPECT_EQ(other->liveBlocks(), 0u);
    qxFree(nullptr);
}

TEST(MemoryFunctions, ReallocOfNullAllocatesAndOfAForeignBlockFails)
{
    // The root pool may already hold blocks of the kit, so the test compares with this count and
    // not with zero.
    size_t before = rootPool()->liveBlocks();
    void* p = qxRealloc(nullptr, 16);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(qxFindMemoryPoolOfBlock(p), rootPool());
    EXPECT_EQ(qxGetMemorySize(p), 16u);
    // A stack variable belongs to no pool. Reallocation then returns null and leaves the bytes
    // untouched.
    int foreign = 5;
    EXPECT_EQ(qxRealloc(&foreign, 64), nullptr);
    EXPECT_EQ(qxReallocAligned(&foreign, 64, 16), nullptr);
    EXPECT_EQ(foreign, 5);
    EXPECT_EQ(qxGetMemorySize(&foreign), 0u);
    qxFree(p);
    EXPECT_EQ(rootPool()->liveBlocks(), before);
}

TEST(MemoryFunctions, StrdupAndMemDupCopyIntoTheDefaultPool)
{
    char* s = qxStrdup("pool");
    EXPECT_STREQ(s, "pool");
    // Four characters and the terminator.
    EXPECT_EQ(qxGetMemorySize(s), 5u);
    // No length is passed, so the size has to come from the block itself.
    char* d = static_cast<char*>(qxMemDup(s));
    EXPECT_STREQ(d, "pool");
    EXPECT_NE(d, s);
    EXPECT_EQ(qxStrdup(nullptr), nullptr);
    qxFree(s);
    qxFree(d);
}

TEST(MemoryFunctions, SizesThatDoNotFitAreRefused)
{
    clearReports();
    // 2^33 * 2^32 is 2^65, which wraps to 0 in 64 bits. Without the check this would look like a
    // tiny request.
    EXPECT_EQ(qxCalloc(uint64_t(1) << 33, uint64_t(1) << 32), nullptr);
    EXPECT_TRUE(reportsContain("do not fit"));
    clearReports();
    EXPECT_EQ(qxCallocInPool(~uint64_t(0), 2, rootPool()), nullptr);
    // (2^63 - 1) * 3 wraps to 2^63 - 3, so the product alone does not reveal the overflow.
    EXPECT_EQ(rootPool()->callocTracked(~uint64_t(0) / 2, 3, 0, "g", "a", __FILE__, __LINE__, 0), nullptr);
    // One report for each of the two refused calls since the last clearReports.
    EXPECT_EQ(capturedReports().size(), 2u);
    EXPECT_EQ(qxAllocateFromHeap(~uint64_t(0), 2), nullptr);
}

TEST(MemoryFunctions, TrackedFormsWorkWithoutATracker)
{
    size_t before = rootPool()->liveBlocks();
    clearReports();
    void* a = qxMallocTracked(10, 0, "group", "note", __FILE__, __LINE__, 0);
    void* b = qxCallocTracked(2, 8, 0, "group", "note", __FILE__, __LINE__, 0);
    char* s = qxStrdupTracked("text", 0, "group", "note", __FILE__, __LINE__, 0);
    // Starts from null, so the first call allocates and the second grows 4 bytes to 40.
    void* r = qxReallocTracked(nullptr, 4, 0, "group", "note", __FILE__, __LINE__, 0);
    r = qxReallocTracked(r, 40, 0, "group", "note", __FILE__, __LINE__, 0);
    ASSERT_TRUE(a && b && s && r);
    EXPECT_STREQ(s, "text");
    EXPECT_EQ(qxGetMemorySize(r), 40u);
    qxFreeTracked(a, 0, "group", "note", __FILE__, __LINE__, 0);
    qxFreeTracked(b, 0, "group", "note", __FILE__, __LINE__, 0);
    qxFreeTracked(s, 0, "group", "note", __FILE__, __LINE__, 0);
    qxFreeTracked(r, 0, "group", "note", __FILE__, __LINE__, 0);
    EXPECT_EQ(rootPool()->liveBlocks(), before);
    // No tracker is attached, so nothing is recorded and nothing is reported.
    EXPECT_TRUE(capturedReports().empty());
}

TEST(MemoryFunctions, TotalsAndTrimVisitEveryPool)
{
    PoolSet set;
    TestPool* a = set.add(true);
    uint64_t before = qxGetTotalAllocatedBytes();
    void* block = qxMallocInPool(1000, a);
    EXPECT_EQ(qxGetTotalAllocatedBytes(), before + 1000);
    // Compared with the base without overhead, which matches only because the registered test
    // pools add none.
    EXPECT_EQ(qxGetTotalAllocatedBytesWithOverhead(), before + 1000);
    EXPECT_FALSE(qxTrimAllPools());
    qxFree(block);
}

TEST(MemoryHexDump, LinesOfUnits)
{
    alignas(16) unsigned char bytes[32];
    for (int i = 0; i < 32; ++i)
        bytes[i] = static_cast<unsigned char>(i);
    // One dump and its expected result. With digits 0 no address is printed; firstUnits is the
    // first line after the address, with its newline.
    struct Case {
        int unit, perLine, digits;
        uint64_t length;
        int lines;
        const char* firstUnits;
    };
    const Case cases[] = {
        {4, 4, 8, 32, 2, "03020100 07060504 0b0a0908 0f0e0d0c \n"},
        {0, 8, 0, 8, 1, "00 01 02 03 04 05 06 07 \n"},  // unit 0 dumps bytes
        {2, 4, 0, 0, 1, "0100 \n"},                      // length 0 still prints one unit
        {8, 1, 0, 16, 2, "0706050403020100\n"},         // units of 5-8 bytes have no blank
        {3, 2, 0, 6, 1, "020100 050403 \n"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        qxHexDump(c.unit, c.perLine, c.digits, bytes, c.length, nullptr);
        std::string out = testing::internal::GetCapturedStdout();
        int lines = 0;
        for (char ch : out)
            lines += ch == '\n';
        EXPECT_EQ(lines, c.lines) << out;
        std::string first = out.substr(0, out.find('\n') + 1);
        // The address differs from run to run, so only its 0x prefix is checked before the text up
        // to the colon and blank is cut off.
        if (c.digits > 0) {
            ASSERT_EQ(first.compare(0, 2, "0x"), 0) << first;
            first = first.substr(first.find(": ") + 2);
        }
        EXPECT_EQ(first, c.firstUnits);
    }
}

TEST(MemoryHexDump, ShortAddressesAreMasked)
{
    unsigned char bytes[4] = {1, 2, 3, 4};
    testing::internal::CaptureStdout();
    qxHexDump(1, 4, 4, bytes, 4, nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    char expected[16];
    // Four digits keep the low 16 bits: an address ending in 7ffe1a2b is printed as 0x1a2b.
    std::snprintf(expected, sizeof expected, "0x%04x: ", unsigned(reinterpret_cast<uintptr_t>(bytes) & 0xFFFF));
    EXPECT_EQ(out, std::string(expected) + "01 02 03 04 \n");
}

}  // namespace
