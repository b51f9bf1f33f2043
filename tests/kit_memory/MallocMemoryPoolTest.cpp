/*
 * Drives a malloc-backed memory pool through its public calls and checks the headers it writes,
 * the statistics it keeps and the requests it refuses. The fixture's tests start from a freshly
 * activated pool, take blocks, decode the header in front of them and compare the counters before
 * and after the frees. Expected totals are exact sums of heap overhead, header and padded size, so
 * a change to the header layout shows up here at once. The last test swaps the installed system
 * memory object for a counting one, and frees the outstanding pool blocks before each swap.
 */
#include "qxMallocMemoryPool.h"

#include "ReportCapture.h"
#include "qxMemory.h"
#include "qxSystemMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr uint64_t kOverhead = 8;  // the heap's bookkeeping per block, as the statistics count it
constexpr uint64_t kMiB = 1 << 20;

// Rounds up to a multiple of 4 by adding 3 and clearing the low two bits: 3 gives 4, 10 gives 12,
// 12 stays 12.
uint64_t round4(uint64_t n) { return (n + 3) & ~uint64_t(3); }
// The mask a - 1 works only for a power of two.
bool aligned(const void* p, uintptr_t a) { return (reinterpret_cast<uintptr_t>(p) & (a - 1)) == 0; }

// A pool outside the core: its slot is 0 and it is in no pool table.
class MallocPoolTest : public ::testing::Test {
protected:
    void SetUp() override { pool.activate(); }

    // Snapshot of the four statistics. The defaulted comparison lets a test compare them in one
    // go, in the order bytes, bytes with overhead, allocations, frees.
    struct Counters {
        uint64_t bytes, withOverhead;
        int allocs, frees;
        bool operator==(const Counters&) const = default;
    };
    Counters counters()
    {
        return {pool.getAllocatedBytes(), pool.getAllocatedBytesWithOverhead(), pool.getAllocationCount(),
                pool.getFreeCount()};
    }

    qxMallocMemoryPool pool;
};

TEST_F(MallocPoolTest, HeaderKindAndExactSizeAcrossTheSizeTable)
{
    // The middle rows straddle the switch of header kind: 0xFFFFF is the last size expected under
    // a short header, 0x100000 the first under a long one. A size of 0 must still give a real
    // block.
    const struct {
        uint64_t size;
        bool isLong;
    } table[] = {{0, false}, {3, false}, {0xFFFFF, false}, {0x100000, true}, {2 * kMiB + 5, true}};
    uint64_t bytes = 0, withOverhead = 0;
    std::vector<void*> blocks;
    for (const auto& row : table) {
        SCOPED_TRACE(row.size);
        char* p = static_cast<char*>(pool.malloc(row.size));
        ASSERT_NE(nullptr, p);
        EXPECT_TRUE(aligned(p, 16));
        // Fills the block to its last byte before the header is decoded, so a block overlapping
        // its own header would be noticed below.
        std::memset(p, 0x5A, row.size);
        auto h = qxMallocMemoryPool::decodeHeader(p);
        EXPECT_EQ(row.isLong, h.isLong);
        EXPECT_EQ(row.isLong ? 12 : 4, h.headerBytes);
        EXPECT_FALSE(h.isAligned);
        EXPECT_FALSE(h.isMember);
        EXPECT_EQ(0u, h.slot);
        EXPECT_EQ(row.size, pool.getMemorySize(p));
        // The word in front of the caller's bytes: X of a long header, else H.
        uint32_t front;
        std::memcpy(&front, p - 4, 4);
        // A long header shows the top bit plus the size in whole MiB: 0x100000 gives 0x80000001,
        // and 2 MiB + 5 gives 0x80000002. A short one holds the size shifted left by 4, so 3 gives
        // 0x30.
        if (row.isLong)
            EXPECT_EQ(0x80000000u | uint32_t(row.size >> 20), front);
        else
            EXPECT_EQ(uint32_t(row.size << 4), front);
        bytes += row.size;
        // Only this figure includes padding. For 3 bytes it grows by 8 + 4 + 4 = 16, while the
        // plain byte count grows by 3.
        withOverhead += kOverhead + (row.isLong ? 12 : 4) + round4(row.size);
        // The blocks stay alive until the totals have been checked, so the sums cover all five
        // rows together.
        blocks.push_back(p);
    }
    EXPECT_EQ(bytes, pool.getAllocatedBytes());
    EXPECT_EQ(withOverhead, pool.getAllocatedBytesWithOverhead());
    EXPECT_EQ(5, pool.getAllocationCount());
    for (void* p : blocks)
        pool.free(p);
    // Bytes fall back to zero, but the two call counts are running totals and stay at 5.
    EXPECT_EQ((Counters{0, 0, 5, 5}), counters());
}

TEST_F(MallocPoolTest, CeilingRefusesAndReportsOnlyAtNotificationLevel)
{
    ReportCapture capture;
    // With 60 bytes taken, another 60 would make 120 and exceed this ceiling.
    pool.setMaxSize(100);
    void* first = pool.malloc(60);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(nullptr, pool.malloc(60));
    EXPECT_TRUE(capture.reports().empty());  // errors only by default

    pool.setMessageLevel(qxMallocMemoryPool::kNotifications);
    // The same refusal as before; only the message level differs, so the notice must come from
    // that setting.
    EXPECT_EQ(nullptr, pool.malloc(60));
    ASSERT_EQ(1u, capture.reports().size());
    EXPECT_EQ(qxReportLevel::kNotice, capture.reports()[0].level);
    EXPECT_NE(std::string::npos, capture.reports()[0].text.find(
                                     " - refused request of 60 bytes\nPool has already allocated 60 bytes "
                                     "of maximum 100 bytes\n"));
    EXPECT_EQ(nullptr, pool.mallocAligned(60, 64));
    ASSERT_EQ(2u, capture.reports().size());
    EXPECT_NE(std::string::npos, capture.reports()[1].text.find(
                                     " refused allocation request of 60 bytes on 64 alignment.\nPool has "
                                     "already allocated 60 bytes of maximum 100 bytes.\n"));
    // realloc refuses silently and the block stays.
    EXPECT_EQ(nullptr, pool.realloc(first, 200));
    // Still two reports, although notifications are switched on.
    EXPECT_EQ(2u, capture.reports().size());
    EXPECT_EQ(60u, pool.getMemorySize(first));
    // Statistics pass the ceiling (headers, overhead): no free bytes, not a wrapped count.
    EXPECT_EQ(100u, pool.getMaxSize());
    EXPECT_GT(pool.getAllocatedBytesWithOverhead(), 60u);
    // The 60-byte block costs 8 + 4 + 60 = 72 with overhead, which leaves 28 free.
    EXPECT_EQ(100u - pool.getAllocatedBytesWithOverhead(), pool.getFreeBytes());
    // The ceiling is held against requested bytes: 60 + 40 is exactly 100, so this is served. With
    // overhead the total is 72 + 52 = 124, already above the maximum.
    void* second = pool.malloc(40);
    ASSERT_NE(nullptr, second);
    EXPECT_EQ(0u, pool.getFreeBytes());
    EXPECT_EQ(0u, pool.getLargestFreeBlock());
    pool.free(first);
    pool.free(second);
}

TEST_F(MallocPoolTest, SizesTheHeaderCannotHoldAreRefusedWithAReport)
{
    ReportCapture capture;
    void* keep = pool.malloc(16);
    std::memset(keep, 7, 16);
    // Taken after the first block, so the comparison further down shows that no refusal touched
    // the statistics.
    Counters before = counters();
    const uint64_t k4GiB = uint64_t(1) << 32;
    EXPECT_EQ(nullptr, pool.malloc(k4GiB));
    EXPECT_EQ(nullptr, pool.mallocAligned(k4GiB + 16, 64));
    EXPECT_EQ(nullptr, pool.calloc(0x10000, 0x10000));         // 2^32: past 32 bits
    // The true product is 2^66, whose low 64 bits are zero. A plain multiplication would make this
    // look like a request for nothing.
    EXPECT_EQ(nullptr, pool.calloc(uint64_t(1) << 33, uint64_t(1) << 33));  // past 64 bits
    EXPECT_EQ(nullptr, pool.callocAligned(0x20000, 0x8000, 32));
    // A refused realloc must leave the old block alone; its size and last byte are checked at the
    // end.
    EXPECT_EQ(nullptr, pool.realloc(keep, k4GiB * 2));
    uint64_t sizes[2] = {16, k4GiB};
    // Non-null starting values, so the nulls found afterwards must have been written by the call.
    // One size that does not fit fails the whole group, including the valid 16 bytes.
    void* blocks[2] = {&sizes, &sizes};
    EXPECT_EQ(kFailure, pool.mallocMultiple(2, sizes, blocks));
    EXPECT_EQ(nullptr, blocks[0]);
    EXPECT_EQ(nullptr, blocks[1]);
    EXPECT_EQ(kFailure, pool.setElementSize(k4GiB));
    EXPECT_EQ(before, counters());
    // One report for each of the eight refused calls above, setElementSize included.
    ASSERT_EQ(8u, capture.reports().size());
    for (const auto& r : capture.reports()) {
        EXPECT_EQ(qxReportLevel::kError, r.level);
        // The text names the largest size a header can hold, 2^32 - 1.
        EXPECT_NE(std::string::npos, r.text.find("4294967295")) << r.text;
    }
    EXPECT_EQ(16u, pool.getMemorySize(keep));
    EXPECT_EQ(7, static_cast<char*>(keep)[15]);
    pool.free(keep);

    // The largest size that fits is not refused for its size.
    ReportCapture quiet;
    // A ceiling of 0 makes the next request fail without asking the heap for 4 GiB. At the default
    // message level a ceiling refusal is silent, so an empty capture shows that the size check let
    // the request through.
    pool.setMaxSize(0);
    EXPECT_EQ(nullptr, pool.malloc(0xFFFFFFFFu));
    EXPECT_TRUE(quiet.reports().empty());
}

TEST_F(MallocPoolTest, AlignedBlocks)
{
    for (uint16_t a : {8, 16, 32, 64, 4096, 32768}) {
        SCOPED_TRACE(a);
        char* p = static_cast<char*>(pool.mallocAligned(10, a));
        ASSERT_NE(nullptr, p);
        EXPECT_TRUE(aligned(p, a));
        // Holds even for a requested alignment of 8: the result is never less aligned than 16 in
        // these rows.
        EXPECT_TRUE(aligned(p, 16));
        std::memset(p, 1, 10);
        auto h = qxMallocMemoryPool::decodeHeader(p);
        EXPECT_TRUE(h.isAligned);
        EXPECT_EQ(10u, h.size);
        // The 10 bytes are padded to 12, giving 8 + 4 + 12 = 24 for every alignment. The gap that
        // alignment costs is not part of the statistics.
        EXPECT_EQ(kOverhead + 4 + 12, pool.getAllocatedBytesWithOverhead());
        pool.free(p);  // the whole allocation goes back (the leak checker sees the rest)
        EXPECT_EQ(0u, pool.getAllocatedBytesWithOverhead());
    }
    // A long header on the aligned path.
    char* big = static_cast<char*>(pool.mallocAligned(kMiB, 256));
    ASSERT_TRUE(aligned(big, 256));
    EXPECT_TRUE(qxMallocMemoryPool::decodeHeader(big).isLong);
    std::memset(big, 2, kMiB);
    pool.free(big);
    // Up to 4 the plain path serves it.
    void* plain = pool.mallocAligned(10, 4);
    EXPECT_FALSE(qxMallocMemoryPool::decodeHeader(plain).isAligned);
    pool.free(plain);

    ReportCapture capture;
    // 24 & 23 is 16, not 0, so this is no power of two.
    EXPECT_EQ(nullptr, pool.mallocAligned(10, 24));
    ASSERT_EQ(1u, capture.reports().size());
    EXPECT_NE(std::string::npos, capture.reports()[0].text.find("not a power of two"));

    // The pool's alignment sends every request down the aligned path.
    pool.setAlignment(64);
    void* q = pool.malloc(5);
    EXPECT_TRUE(aligned(q, 64));
    EXPECT_TRUE(qxMallocMemoryPool::decodeHeader(q).isAligned);
    pool.free(q);
    // Six blocks from the loop, then big, plain and q make nine. The refused alignment of 24 adds
    // nothing.
    EXPECT_EQ((Counters{0, 0, 9, 9}), counters());
}

TEST_F(MallocPoolTest, ReallocMovesBetweenHeaderKindsAndKeepsTheStatisticsExact)
{
    char* p = static_cast<char*>(pool.malloc(100));
    for (int i = 0; i < 100; ++i)
        p[i] = char(i);
    // Growing past 1 MiB changes the header from 4 to 12 bytes, so the contents must end up behind
    // a header of another length.
    p = static_cast<char*>(pool.realloc(p, 2 * kMiB));
    ASSERT_NE(nullptr, p);
    EXPECT_TRUE(qxMallocMemoryPool::decodeHeader(p).isLong);
    EXPECT_EQ(2 * kMiB, pool.getMemorySize(p));
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(char(i), p[i]);
    std::memset(p + 100, 3, 2 * kMiB - 100);
    // The figure covers the new block alone; the old 100 bytes must have been taken off again.
    EXPECT_EQ(kOverhead + 12 + 2 * kMiB, pool.getAllocatedBytesWithOverhead());
    p = static_cast<char*>(pool.realloc(p, 50));
    EXPECT_FALSE(qxMallocMemoryPool::decodeHeader(p).isLong);
    EXPECT_EQ(50u, pool.getMemorySize(p));
    // The last byte that survives the cut to 50 still has its original value.
    EXPECT_EQ(49, p[49]);
    p = static_cast<char*>(pool.realloc(p, 1));
    // One byte is padded to 4, so 8 + 4 + 4 = 16 remain.
    EXPECT_EQ(kOverhead + 4 + 4, pool.getAllocatedBytesWithOverhead());
    pool.free(p);
    // Each reallocation counts one allocation and one free.
    EXPECT_EQ((Counters{0, 0, 4, 4}), counters());

    // A null block makes realloc behave like malloc.
    void* fresh = pool.realloc(nullptr, 16);
    EXPECT_EQ(16u, pool.getMemorySize(fresh));
    pool.free(fresh);
}

TEST_F(MallocPoolTest, ReallocOfAlignedOrMemberBlocksGivesPlainBlocks)
{
    char* a = static_cast<char*>(pool.mallocAligned(40, 128));
    std::memcpy(a, "aligned contents", 17);
    // The size stays at 40, so the loss of the aligned flag comes from realloc itself and not from
    // a change of size.
    char* b = static_cast<char*>(pool.realloc(a, 40));
    ASSERT_NE(nullptr, b);
    auto h = qxMallocMemoryPool::decodeHeader(b);
    EXPECT_FALSE(h.isAligned);
    EXPECT_EQ(40u, h.size);
    EXPECT_STREQ("aligned contents", b);

    uint64_t sizes[2] = {8, 8};
    void* members[2];
    ASSERT_EQ(kSuccess, pool.mallocMultiple(2, sizes, members));
    std::memcpy(members[1], "member!", 8);
    // Moving a member out also gives up its place in the group; members[1] must not be freed again
    // after this.
    char* c = static_cast<char*>(pool.realloc(members[1], 20));
    EXPECT_FALSE(qxMallocMemoryPool::decodeHeader(c).isMember);
    EXPECT_STREQ("member!", c);
    // The last member left in the group. Its free returns the shared allocation, which is why both
    // totals reach zero below.
    pool.free(members[0]);
    pool.free(b);
    pool.free(c);
    EXPECT_EQ(0u, pool.getAllocatedBytes());
    EXPECT_EQ(0u, pool.getAllocatedBytesWithOverhead());
}

TEST_F(MallocPoolTest, MultipleAllocationMembersFreedOneByOne)
{
    // An unrelated block keeps the starting figures above zero, so the checks compare against a
    // real baseline.
    void* keep = pool.malloc(24);
    Counters before = counters();
    const uint64_t sizes[3] = {10, kMiB, 3};
    void* blocks[3] = {};
    ASSERT_EQ(kSuccess, pool.mallocMultiple(3, sizes, blocks));
    // Each member takes its header and size rounded up to 4, plus 8 bytes. For 10 that is 4 + 10 =
    // 14, rounded to 16, plus 8; for 3 it is 7, rounded to 8, plus 8. Headers and padding of a
    // group count as allocated bytes, unlike those of a single block.
    uint64_t total = (16 + 8) + ((12 + kMiB + 3) / 4 * 4 + 8) + (8 + 8);
    EXPECT_EQ(before.bytes + total, pool.getAllocatedBytes());
    // The group is one heap block, so the heap's overhead is added once and not three times.
    EXPECT_EQ(before.withOverhead + kOverhead + total, pool.getAllocatedBytesWithOverhead());
    // Calls are counted by member, so that each member's own free balances one allocation.
    EXPECT_EQ(before.allocs + 3, pool.getAllocationCount());
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_NE(nullptr, blocks[i]);
        EXPECT_TRUE(aligned(blocks[i], 16));
        auto h = qxMallocMemoryPool::decodeHeader(blocks[i]);
        EXPECT_TRUE(h.isMember);
        EXPECT_FALSE(h.isAligned);
        // Members choose their header kind separately: the 1 MiB one in the middle is long between
        // two short ones.
        EXPECT_EQ(i == 1, h.isLong);
        EXPECT_EQ(sizes[i], pool.getMemorySize(blocks[i]));
        std::memset(blocks[i], 0x40 + i, sizes[i]);
    }
    // Read after all three fills, so a member running into its neighbour would have changed one of
    // these bytes.
    EXPECT_EQ(0x41, static_cast<unsigned char*>(blocks[1])[kMiB - 1]);
    EXPECT_EQ(0x42, static_cast<unsigned char*>(blocks[2])[0]);
    // Freed out of order, with the largest member last, since release must depend on the number
    // alive and not on position.
    pool.free(blocks[2]);
    pool.free(blocks[0]);
    EXPECT_EQ(before.bytes + total, pool.getAllocatedBytes());  // still one member alive
    pool.free(blocks[1]);
    Counters after = counters();
    EXPECT_EQ(before.bytes, after.bytes);
    EXPECT_EQ(before.withOverhead, after.withOverhead);
    // Compares the balance of frees and allocations, not the totals, which have both grown by
    // three. One block is still out, so both sides are -1.
    EXPECT_EQ(before.frees - before.allocs, after.frees - after.allocs);
    pool.free(keep);
}

TEST_F(MallocPoolTest, MembersFarFromTheStartOfTheAllocation)
{
    // Members lie more than 64 KB past the count word: the link must reach back.
    const uint64_t sizes[4] = {100000, 200000, 10, 70000};
    void* blocks[4];
    // The last member starts more than 300000 bytes into the allocation, because the three before
    // it already fill that much.
    ASSERT_EQ(kSuccess, pool.mallocMultiple(4, sizes, blocks));
    for (int i = 0; i < 4; ++i)
        std::memset(blocks[i], i, sizes[i]);
    pool.free(blocks[3]);
    pool.free(blocks[2]);
    pool.free(blocks[1]);
    // Three of the four are gone, yet the bytes of the whole group stay counted until the last
    // free.
    EXPECT_NE(0u, pool.getAllocatedBytes());
    pool.free(blocks[0]);
    EXPECT_EQ(0u, pool.getAllocatedBytes());
    EXPECT_EQ(0u, pool.getAllocatedBytesWithOverhead());
}

TEST_F(MallocPoolTest, FreeMultipleCountsTheLiveMembers)
{
    const uint64_t sizes[3] = {1, 2, 3};
    void* blocks[3];
    ASSERT_EQ(kSuccess, pool.mallocMultiple(3, sizes, blocks));
    // The pointer stays in the array handed to freeMultiple. The expected count is 1 + 2 = 3
    // frees, so this member must not be counted twice.
    pool.free(blocks[1]);
    pool.freeMultiple(3, blocks);
    EXPECT_EQ((Counters{0, 0, 3, 3}), counters());
}

TEST_F(MallocPoolTest, MultipleAllocationRefusals)
{
    const uint64_t sizes[3] = {10, 20, 30};
    void* sentinel = &pool;
    void* blocks[3] = {sentinel, sentinel, sentinel};
    pool.setAlignment(8);
    // Refused because of the pool's alignment of 8, before the output array is touched. The
    // ceiling refusal below differs: it sets the entries to null.
    EXPECT_EQ(kFailure, pool.mallocMultiple(3, sizes, blocks));
    for (void* b : blocks)
        EXPECT_EQ(sentinel, b);  // left as they were
    EXPECT_EQ(kFailure, pool.mallocMultipleAligned(3, sizes, blocks, nullptr));

    // Back to the alignment of a new pool, so the next failure can only come from the ceiling. The
    // sizes alone add up to 60, above 50.
    pool.setAlignment(4);
    pool.setMaxSize(50);
    EXPECT_EQ(kFailure, pool.mallocMultiple(3, sizes, blocks));
    for (void* b : blocks)
        EXPECT_EQ(nullptr, b);
    EXPECT_EQ(0u, pool.getAllocatedBytes());
}

TEST_F(MallocPoolTest, SmallOperations)
{
    // Freeing null is accepted and does not count as a free.
    pool.free(nullptr);
    EXPECT_EQ(0, pool.getFreeCount());

    char* z = static_cast<char*>(pool.calloc(7, 9));
    ASSERT_NE(nullptr, z);
    EXPECT_EQ(63u, pool.getMemorySize(z));
    for (int i = 0; i < 63; ++i)
        ASSERT_EQ(0, z[i]);
    pool.free(z);
    char* za = static_cast<char*>(pool.callocAligned(3, 5, 64));
    EXPECT_TRUE(aligned(za, 64));
    // Index 14 is the last of the 3 * 5 = 15 zeroed bytes.
    EXPECT_EQ(0, za[14]);
    pool.free(za);

    pool.setElementSize(48);
    void* e = pool.mallocElement();
    EXPECT_EQ(48u, pool.getMemorySize(e));
    pool.free(e);

    char* s = pool.strdup("pool text");
    EXPECT_STREQ("pool text", s);
    pool.free(s);

    EXPECT_EQ(kFailure, pool.setRawMemory(nullptr, 10, false));
    EXPECT_FALSE(pool.isAddressRangePool());
    EXPECT_FALSE(pool.isKestrinMemory());
    EXPECT_EQ(nullptr, pool.getRawMemory());
    EXPECT_TRUE(pool.canFree());
    EXPECT_FALSE(pool.trim());

    // Standard output is captured from here until GetCapturedStdout, which must follow to restore
    // it.
    testing::internal::CaptureStdout();
    pool.dump(4, 4, 8, nullptr);
    EXPECT_EQ("The method dump() has no meaning for an qxMallocMemoryPool\n", testing::internal::GetCapturedStdout());
}

// Blocks from before a deactivate stay valid; activating again must not
// forget them, or their frees wrap the byte counters and every later request
// is refused.
TEST_F(MallocPoolTest, ReactivationKeepsTheStatisticsOfOutstandingBlocks)
{
    void* p = pool.malloc(100);
    void* q = pool.malloc(2 * kMiB);
    ASSERT_TRUE(p && q);
    Counters held = counters();
    pool.deactivate();
    pool.activate();
    EXPECT_EQ(held, counters());
    pool.free(p);
    pool.free(q);
    // The running counts cover both sides of the reactivation, two allocations and two frees.
    EXPECT_EQ((Counters{0, 0, 2, 2}), counters());
    pool.setMaxSize(1000);
    void* r = pool.malloc(500);
    EXPECT_NE(nullptr, r) << "a request within the ceiling is served";
    pool.free(r);
    // With nothing outstanding the statistics start again.
    pool.deactivate();
    pool.activate();
    EXPECT_EQ((Counters{0, 0, 0, 0}), counters());
}

TEST_F(MallocPoolTest, InitializeAndActivate)
{
    void* p = pool.malloc(10);
    // These settings give initialize something to undo; the defaults are checked after it.
    pool.setMaxSize(1000);
    pool.setSize(77);
    pool.deactivate();
    EXPECT_FALSE(pool.isActive());
    EXPECT_EQ(10u, pool.getMemorySize(p));  // blocks stay valid
    pool.free(p);
    pool.initialize();
    EXPECT_EQ(1u, pool.getCountWord());
    EXPECT_EQ(nullptr, pool.getMeta());
    // initialize leaves an alignment of 1, whereas a newly constructed pool has 4, as checked at
    // the end.
    EXPECT_EQ(1, pool.getAlignment());
    EXPECT_EQ(~uint64_t(0), pool.getMaxSize());
    EXPECT_EQ(qxMallocMemoryPool::kErrorMessages, pool.getMessageLevel());
    EXPECT_EQ(nullptr, pool.getEventTracker());
    EXPECT_FALSE(pool.isActive());
    pool.activate();
    EXPECT_TRUE(pool.isActive());
    EXPECT_EQ((Counters{0, 0, 0, 0}), counters());
    EXPECT_EQ(0u, pool.getSize());

    qxMallocMemoryPool fresh;
    EXPECT_EQ(4, fresh.getAlignment());
    EXPECT_EQ(~uint64_t(0), fresh.getMaxSize());
    // Without a ceiling the free bytes are reported as the largest 64-bit value.
    EXPECT_EQ(~uint64_t(0), fresh.getFreeBytes());
}

}  // namespace

namespace {

// A system memory object of its own: the pool must call it (not the run-time
// heap directly) and count the overhead it reports.
class CountingSystemMemory : public qxWin32SystemMemory {
public:
    // The overrides count the call and pass it on to the base class, so blocks remain real heap
    // memory.
    void* malloc(size_t size) override
    {
        ++mallocs;
        return qxWin32SystemMemory::malloc(size);
    }
    void* realloc(void* block, size_t size) override
    {
        ++reallocs;
        return qxWin32SystemMemory::realloc(block, size);
    }
    void free(void* block) override
    {
        ++frees;
        qxWin32SystemMemory::free(block);
    }
    // Differs from the usual 8, so the totals reveal whether the pool asked this object or used
    // its own figure.
    size_t getBlockOverhead(void*) override { return 32; }
    int mallocs = 0, reallocs = 0, frees = 0;
};

TEST(MallocPoolOverSystemMemory, AnotherSystemMemoryObjectIsCalledForEveryBlock)
{
    qxMallocMemoryPool pool;
    pool.activate();
    void* before = pool.malloc(8);  // over the static instance
    ASSERT_NE(nullptr, before);
    EXPECT_EQ(kOverhead + 4 + 8, pool.getAllocatedBytesWithOverhead());
    // Released before the swap, so the object that served the block also takes it back and the
    // counts below start at zero.
    pool.free(before);

    CountingSystemMemory counting;
    // The previous object is kept for restoring, since the counting one is a local and must not
    // stay installed after this test.
    qxSystemMemory* previous = qxSetSystemMemory(&counting);
    void* small = pool.malloc(20);
    void* large = pool.malloc(kMiB);
    ASSERT_TRUE(small && large);
    EXPECT_EQ(2, counting.mallocs);
    EXPECT_EQ(20 + kMiB, pool.getAllocatedBytes());
    // The small block costs 32 + 4 + 20 = 56 and the large one 32 + 12 + 1 MiB, its size needing a
    // long header.
    EXPECT_EQ((32 + 4 + 20) + (32 + 12 + kMiB), pool.getAllocatedBytesWithOverhead());
    small = pool.realloc(small, 40);
    ASSERT_NE(nullptr, small);
    // Growing goes through the object's realloc and not a malloc and free pair; the two frees
    // counted later confirm it.
    EXPECT_EQ(1, counting.reallocs);
    pool.free(small);
    pool.free(large);
    EXPECT_EQ(2, counting.frees);
    EXPECT_EQ(0u, pool.getAllocatedBytes());
    EXPECT_EQ(0u, pool.getAllocatedBytesWithOverhead());
    EXPECT_EQ(pool.getAllocationCount(), pool.getFreeCount());
    qxSetSystemMemory(previous);

    // Back over the static instance: the heap directly again.
    void* after = pool.malloc(8);
    pool.free(after);
    // Unchanged by the last malloc and free, so the counting object is no longer called.
    EXPECT_EQ(2, counting.frees);
}

}  // namespace
