#include "qxSystemMemory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>
#include <sys/mman.h>

namespace {

constexpr uintptr_t kPage = 4096;
constexpr uintptr_t kChunk = uintptr_t(1) << 26;
// Far from anything the process maps: marking pages there touches no memory.
constexpr uintptr_t kFar = uintptr_t(0x5a5) << 32;

void* at(uintptr_t address) { return reinterpret_cast<void*>(address); }
uintptr_t addr(void* p) { return reinterpret_cast<uintptr_t>(p); }

// The process's mappings that overlap one of the address ranges: those of a
// heap's own growth, whatever else (a sanitizer's shadow, another test's
// threads) the process maps meanwhile. The kernel refuses new mappings past
// about 65,530.
int mappingsOver(const std::vector<std::pair<uintptr_t, uintptr_t>>& ranges)
{
    FILE* maps = std::fopen("/proc/self/maps", "r");
    if (!maps)
        return -1;
    int count = 0;
    char line[512];
    while (std::fgets(line, sizeof line, maps)) {
        unsigned long lo = 0, hi = 0;
        if (std::sscanf(line, "%lx-%lx", &lo, &hi) != 2)
            continue;
        for (const auto& [from, to] : ranges)
            if (lo < to && hi > from) {
                ++count;
                break;
            }
    }
    std::fclose(maps);
    return count;
}

bool resident(const void* p)
{
    unsigned char state = 0;
    return mincore(const_cast<void*>(p), kPage, &state) == 0 && (state & 1);
}

class SystemMemoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        memory = new qxWin32SystemMemory;
        memory->releaseAll();  // the page map is process-wide: start from an empty one
    }
    void TearDown() override { delete memory; }

    qxSystemMemory* memory = nullptr;
};

TEST_F(SystemMemoryTest, MarkPagesSetsTwoBitStatesFromTheFirstPageUpToThePageOfTheEnd)
{
    ASSERT_EQ(kSuccess, memory->markPages(qxSystemMemory::kInUse, at(kFar + 5 * kPage), 2 * kPage + 100));
    EXPECT_EQ(0, qxSystemMemory::pageState(kFar + 4 * kPage));
    EXPECT_EQ(3, qxSystemMemory::pageState(kFar + 5 * kPage));
    EXPECT_EQ(3, qxSystemMemory::pageState(kFar + 6 * kPage + 17));
    EXPECT_EQ(0, qxSystemMemory::pageState(kFar + 7 * kPage));  // partial last page stays unmarked
    ASSERT_EQ(kSuccess, memory->markPages(qxSystemMemory::kAvailable, at(kFar + 6 * kPage), kPage));
    EXPECT_EQ(3, qxSystemMemory::pageState(kFar + 5 * kPage));
    EXPECT_EQ(1, qxSystemMemory::pageState(kFar + 6 * kPage));
    EXPECT_LE(addr(memory->lowestAddressRaw()), kFar + 5 * kPage);
    EXPECT_GE(addr(memory->highestAddress()), kFar + 7 * kPage + 100);
}

TEST_F(SystemMemoryTest, RangesAcrossChunksAndAvailability)
{
    uintptr_t edge = kFar + 3 * kChunk;  // a chunk boundary
    ASSERT_EQ(kSuccess, memory->markPages(qxSystemMemory::kAvailable, at(edge - 2 * kPage), 4 * kPage));
    EXPECT_TRUE(memory->isRangeAvailable(at(edge - 2 * kPage), 4 * kPage));
    EXPECT_TRUE(memory->isRangeAvailable(at(edge - kPage + 8), 100));
    EXPECT_FALSE(memory->isRangeAvailable(at(edge - 2 * kPage), 4 * kPage + 1));
    // A chunk without a map counts as not obtained.
    EXPECT_FALSE(memory->isRangeAvailable(at(kFar + 9 * kChunk), kPage));
    // The run crosses the boundary.
    EXPECT_EQ(edge - 2 * kPage, addr(memory->findAvailableRun(4 * kPage)));
    EXPECT_EQ(memory->kNoAddress, memory->findAvailableRun(4 * kPage + 1));
}

TEST_F(SystemMemoryTest, FindAvailableRunTakesTheFirstRunLongEnough)
{
    memory->markPages(qxSystemMemory::kAvailable, at(kFar + 2 * kPage), kPage);
    memory->markPages(qxSystemMemory::kInUse, at(kFar + 3 * kPage), kPage);
    memory->markPages(qxSystemMemory::kAvailable, at(kFar + 10 * kPage), 3 * kPage);
    memory->markPages(qxSystemMemory::kAvailable, at(kFar + 40 * kPage), 5 * kPage);
    EXPECT_EQ(kFar + 2 * kPage, addr(memory->findAvailableRun(1)));
    EXPECT_EQ(kFar + 10 * kPage, addr(memory->findAvailableRun(kPage + 1)));
    EXPECT_EQ(kFar + 10 * kPage, addr(memory->findAvailableRun(3 * kPage)));
    EXPECT_EQ(kFar + 40 * kPage, addr(memory->findAvailableRun(3 * kPage + 1)));
    EXPECT_EQ(memory->kNoAddress, memory->findAvailableRun(6 * kPage));
}

TEST_F(SystemMemoryTest, AllocateAtZeroExtendsTheBreakAndMarksEveryPageTouched)
{
    void* top = memory->currentTop();
    void* p = memory->allocateAt(nullptr, 5000);
    ASSERT_NE(memory->kNoAddress, p);
    EXPECT_NE(top, p);  // the first growth starts a region of its own
    EXPECT_EQ(addr(p) + 5000, addr(memory->currentTop()));
    std::memset(p, 0xAB, 5000);
    EXPECT_EQ(3, qxSystemMemory::pageState(addr(p)));
    EXPECT_EQ(3, qxSystemMemory::pageState(addr(p) + kPage));
    EXPECT_EQ(0, qxSystemMemory::pageState(addr(p) + 2 * kPage));

    // The next piece continues at the break.
    void* q = memory->allocateAt(nullptr, 3000);
    EXPECT_EQ(addr(p) + 5000, addr(q));
    std::memset(q, 0xCD, 3000);
}

TEST_F(SystemMemoryTest, ReleaseAtTheBreakShrinksItAndReleaseInTheMiddleMakesPagesReusable)
{
    uintptr_t a = addr(memory->allocateAt(nullptr, 3 * kPage));
    ASSERT_NE(addr(memory->kNoAddress), a);
    uintptr_t b = addr(memory->allocateAt(nullptr, 2 * kPage));
    ASSERT_EQ(a + 3 * kPage, b);

    // In the middle: available, and handed out again.
    EXPECT_EQ(kSuccess, memory->release(at(a + kPage), kPage));
    EXPECT_EQ(1, qxSystemMemory::pageState(a + kPage));
    EXPECT_EQ(a + kPage, addr(memory->allocateAt(nullptr, 100)));
    EXPECT_EQ(3, qxSystemMemory::pageState(a + kPage));
    EXPECT_EQ(b + 2 * kPage, addr(memory->currentTop()));

    // At the break: the break moves down and the pages go back.
    EXPECT_EQ(kSuccess, memory->release(at(b), 2 * kPage));
    EXPECT_EQ(b, addr(memory->currentTop()));
    EXPECT_EQ(0, qxSystemMemory::pageState(b));
    EXPECT_EQ(0, qxSystemMemory::pageState(b + kPage));
    EXPECT_EQ(3, qxSystemMemory::pageState(b - kPage));
}

TEST_F(SystemMemoryTest, AllocateAtAFixedAddress)
{
    uintptr_t a = addr(memory->allocateAt(nullptr, 4 * kPage));
    ASSERT_NE(addr(memory->kNoAddress), a);
    uintptr_t top = addr(memory->currentTop());

    EXPECT_EQ(memory->kNoAddress, memory->allocateAt(at(top + kPage), kPage));  // above the break
    EXPECT_EQ(memory->kNoAddress, memory->allocateAt(at(a), kPage));             // in use below it
    EXPECT_EQ(top, addr(memory->allocateAt(at(top), kPage)));                    // at the break
    top += kPage;

    // Straddling the break: the part below must be available (marked so
    // without moving the break).
    ASSERT_EQ(kSuccess, memory->releaseRange(at(top - 2 * kPage), 2 * kPage));
    EXPECT_EQ(memory->kNoAddress, memory->allocateAt(at(top - 3 * kPage), 3 * kPage));
    EXPECT_EQ(top - 2 * kPage, addr(memory->allocateAt(at(top - 2 * kPage), 3 * kPage)));
    EXPECT_EQ(top + kPage, addr(memory->currentTop()));
    std::memset(at(top - 2 * kPage), 1, 3 * kPage);
    EXPECT_EQ(3, qxSystemMemory::pageState(top));
}

TEST_F(SystemMemoryTest, MorecoreGrowsAcrossRegionsAndShrinksBack)
{
    void* first = memory->morecore(60000);
    ASSERT_NE(memory->kNoAddress, first);
    std::memset(first, 1, 60000);
    // Past the 64 KB reservation: contiguous when the address space behind
    // it is free, a region of its own otherwise.
    void* second = memory->morecore(200000);
    ASSERT_NE(memory->kNoAddress, second);
    std::memset(second, 2, 200000);
    EXPECT_EQ(addr(second) + 200000, addr(memory->morecore(0)));
    EXPECT_EQ(1, static_cast<unsigned char*>(first)[59999]);

    void* afterShrink = memory->morecore(-200000);
    EXPECT_EQ(second, afterShrink);
    EXPECT_EQ(0, qxSystemMemory::pageState(addr(second) + 3 * kPage));
    void* third = memory->morecore(5000);
    ASSERT_NE(memory->kNoAddress, third);
    std::memset(third, 3, 5000);
}

TEST_F(SystemMemoryTest, ShrinkingBelowEveryRegionFails)
{
    void* p = memory->sbrk(10000);
    ASSERT_NE(memory->kNoAddress, p);
    EXPECT_EQ(memory->kNoAddress, memory->sbrk(-20000));
    EXPECT_EQ(0u, addr(memory->currentTop()));  // back on the empty first region
}

TEST_F(SystemMemoryTest, DecommittedPagesAreGivenBack)
{
    char* p = static_cast<char*>(memory->sbrk(8 * kPage));
    ASSERT_NE(memory->kNoAddress, p);
    std::memset(p, 7, 8 * kPage);
    memory->sbrk(-ptrdiff_t(6 * kPage));
    unsigned char residency[8] = {};
    ASSERT_EQ(0, mincore(p, 8 * kPage, residency));
    EXPECT_TRUE(residency[0] & 1);
    EXPECT_FALSE(residency[2] & 1);
    EXPECT_FALSE(residency[7] & 1);
    // Growing again gives zeroed pages, as fresh memory from the system.
    char* q = static_cast<char*>(memory->sbrk(kPage));
    EXPECT_EQ(p + 2 * kPage, q);
    EXPECT_EQ(0, q[0]);
}

// A heap grown in many small steps (a quarter of the 64 KB granule each, so
// every growth ends inside a page) moves to a new reservation a few times, not
// once per granule, and keeps a few mappings.
TEST_F(SystemMemoryTest, GrowthInSmallStepsTakesFewReservations)
{
    constexpr int kSteps = 8000;  // 128 MB of address space, never touched
    constexpr ptrdiff_t kStep = 16000;
    char* first = static_cast<char*>(memory->sbrk(kStep));
    ASSERT_NE(memory->kNoAddress, first);
    char* expected = first + kStep;
    // The runs of the break's addresses, one more at each jump.
    std::vector<std::pair<uintptr_t, uintptr_t>> runs{{uintptr_t(first), uintptr_t(expected)}};
    int jumps = 0;
    for (int i = 1; i < kSteps; ++i) {
        char* p = static_cast<char*>(memory->sbrk(kStep));
        ASSERT_NE(memory->kNoAddress, p) << i;
        if (p != expected) {
            ++jumps;
            runs.push_back({uintptr_t(p), uintptr_t(p)});
        }
        expected = p + kStep;
        runs.back().second = uintptr_t(expected);
    }
    EXPECT_LE(jumps, 4);
    EXPECT_LT(mappingsOver(runs), 40);
    expected[-1] = 1;
    first[0] = 1;
}

// Pages given back in the middle of the break (another user of the system
// memory holds the pages above) leave the process at once.
TEST_F(SystemMemoryTest, ReleasedPagesBelowTheBreakAreNoLongerResident)
{
    constexpr size_t kSize = 64 * kPage;
    char* a = static_cast<char*>(memory->allocateAt(nullptr, kSize));
    ASSERT_NE(memory->kNoAddress, a);
    char* b = static_cast<char*>(memory->allocateAt(nullptr, kPage));
    ASSERT_NE(memory->kNoAddress, b);
    std::memset(a, 5, kSize);
    b[0] = 1;
    ASSERT_TRUE(resident(a + kPage));
    // A range that starts and ends inside pages: the pages wholly inside go.
    EXPECT_EQ(kSuccess, memory->release(a + 100, kSize - 200));
    EXPECT_TRUE(resident(a));
    EXPECT_EQ(5, a[99]);
    for (size_t page = 1; page + 1 < kSize / kPage; ++page)
        ASSERT_FALSE(resident(a + page * kPage)) << page;
    EXPECT_EQ(5, a[kSize - 1]);
    EXPECT_EQ(1, b[0]);
    // Handed out again they read as zero, as fresh memory.
    char* again = static_cast<char*>(memory->allocateAt(nullptr, 8 * kPage));
    ASSERT_EQ(a + kPage, again);
    EXPECT_EQ(0, again[0]);
    EXPECT_EQ(0, again[8 * kPage - 1]);
}

TEST_F(SystemMemoryTest, ReleaseRangeGivesBackARegionWhoseCommittedPagesAreAllAvailable)
{
    uintptr_t a = addr(memory->allocateAt(nullptr, 16 * kPage));
    ASSERT_NE(addr(memory->kNoAddress), a);
    uintptr_t b = addr(memory->allocateAt(nullptr, 70000));  // a second region or its extension
    ASSERT_NE(addr(memory->kNoAddress), b);
    // Only part of the first region: it stays.
    EXPECT_EQ(kSuccess, memory->releaseRange(at(a), 8 * kPage));
    EXPECT_EQ(1, qxSystemMemory::pageState(a));
    // A range no region covers.
    EXPECT_EQ(kFailure, memory->releaseRange(at(kFar), kPage));
}

TEST_F(SystemMemoryTest, StatisticsOfARealReservation)
{
    qxSystemMemoryStatistics before;
    memory->getStatistics(&before);
    EXPECT_EQ(0, before.allocatedAndInUse);
    uintptr_t p = addr(memory->allocateAt(nullptr, 5000));
    ASSERT_NE(addr(memory->kNoAddress), p);
    ASSERT_NE(memory->kNoAddress, memory->allocateAt(nullptr, 3 * kPage));
    qxSystemMemoryStatistics s;
    memory->getStatistics(&s);
    EXPECT_EQ(qxWin32SystemMemory::totalVirtualMemory(), s.totalSystemMemorySize);
    EXPECT_EQ(2 * 4096 + 3 * 4096, s.allocatedAndInUse);  // 5000 bytes touch two pages; the next starts inside the second
    EXPECT_EQ(0, s.allocatedAndAvailable);
    uintptr_t top = addr(memory->currentTop());
    EXPECT_EQ(int64_t(top - addr(memory->lowestAddress())), s.allocationSpan);
    EXPECT_EQ(qxWin32SystemMemory::totalVirtualMemory() - int64_t(top), s.freeFromTop);

    memory->release(at(p), kPage);
    memory->getStatistics(&s);
    EXPECT_EQ(4096, s.allocatedAndAvailable);

    qxSystemMemory plain;
    plain.getStatistics(&s);
    EXPECT_EQ(-1, s.totalSystemMemorySize);
    EXPECT_EQ(-1, s.freeFromTop);
}

TEST_F(SystemMemoryTest, DumpsPrintFixedLines)
{
    uintptr_t base = kFar + 7 * kChunk;
    memory->markPages(qxSystemMemory::kInUse, at(base), 2 * kPage);
    memory->markPages(qxSystemMemory::kAvailable, at(base + 2 * kPage), kPage);
    memory->markPages(qxSystemMemory::kInUse, at(base + 2 * kChunk), kPage);

    testing::internal::CaptureStdout();
    memory->dumpRange(at(base), 66 * kPage);
    memory->dumpRange(at(base), 0);
    std::string range = testing::internal::GetCapturedStdout();
    char expected[256];
    std::snprintf(expected, sizeof expected, "%08lx:  3310%s\n%08lx:  00\n", (unsigned long)base,
                  std::string(60, '0').c_str(), (unsigned long)(base + 64 * kPage));
    EXPECT_EQ(expected, range);

    testing::internal::CaptureStdout();
    memory->dumpPageMap();
    std::string map = testing::internal::GetCapturedStdout();
    std::snprintf(expected, sizeof expected, "%08lx:  (null)\n%08lx:  3310", 0ul, (unsigned long)base);
    EXPECT_EQ(0u, map.find(expected));
    std::snprintf(expected, sizeof expected, "\n%08lx:  (null)\n%08lx:  3000", (unsigned long)(base + kChunk),
                  (unsigned long)(base + 2 * kChunk));
    EXPECT_NE(std::string::npos, map.find(expected));
    EXPECT_NE(std::string::npos,
              map.find("System memory statistics:\n  totalSystemMemorySize     140737488355328 (0x800000000000)\n"));
    EXPECT_NE(std::string::npos, map.find("\n  allocatedAndInUse         12288 (0x3000)\n"));
    EXPECT_NE(std::string::npos, map.find("\n  allocatedAndAvailable     4096 (0x1000)\n"));
}

TEST_F(SystemMemoryTest, HeapOperationsAndMappings)
{
    char* copy = memory->strdup(nullptr);
    ASSERT_NE(nullptr, copy);
    EXPECT_STREQ("", copy);
    memory->free(copy);
    copy = memory->strdup("abc");
    EXPECT_STREQ("abc", copy);
    memory->free(copy);
    EXPECT_EQ(8u, memory->getBlockOverhead(nullptr));
    EXPECT_EQ(4096u, memory->pageSize());
    EXPECT_EQ(65536u, memory->regionSize());

    void* m = memory->mapMemory(nullptr, 1 << 20);
    ASSERT_NE(memory->kNoAddress, m);
    std::memset(m, 9, 1 << 20);
    EXPECT_EQ(memory->kNoAddress, memory->mapMemory(m, kPage));  // taken
    EXPECT_EQ(0, memory->unmapMemory(m));
    EXPECT_EQ(-1, memory->unmapMemory(m));

    int64_t freeBytes = 0, reserved = 0, committed = 0;
    memory->getVirtualMemoryInfo(&freeBytes, &reserved, &committed);
    EXPECT_GT(committed, 0);
    EXPECT_GE(reserved, 0);
    EXPECT_EQ(qxWin32SystemMemory::totalVirtualMemory(), freeBytes + reserved + committed);

    int64_t kernel = -5, user = -5;
    EXPECT_EQ(1, memory->getCpuTimes(true, &kernel, &user));
    EXPECT_GE(kernel, 0);
    EXPECT_GE(user, 0);
    EXPECT_EQ(1, memory->getCpuTimes(false, &kernel, &user));

    qxSystemMemory plain;
    EXPECT_EQ(plain.kNoAddress, plain.mapMemory(nullptr, kPage));
    EXPECT_EQ(plain.kNoAddress, plain.currentTop());
    EXPECT_EQ(plain.kNoAddress, plain.morecore(100));  // no break, nothing available
    EXPECT_EQ(1, plain.getCpuTimes(true, &kernel, &user));
    EXPECT_EQ(-1, kernel);
}

// The page map's lowest and highest addresses live for the process, so the
// state before anything is marked is seen in a fresh process.
TEST(SystemMemoryFreshProcess, NothingMarkedYet)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            qxSystemMemory* memory = qxGetSystemMemory();
            bool ok = memory == qxGetSystemMemory() && memory->lowestAddress() == nullptr &&
                      memory->lowestAddressRaw() == memory->kNoAddress && memory->highestAddress() == nullptr &&
                      qxSystemMemoryLowest() == nullptr && qxSystemMemoryPageSize() == 4096;
            void* p = memory->allocateAt(nullptr, 5000);
            qxSystemMemoryStatistics s;
            memory->getStatistics(&s);
            ok = ok && s.allocatedAndInUse == 8192 && s.allocationSpan == 5000 && s.maximumSpan == 8192 &&
                 qxSystemMemoryLowest() == p && qxSystemMemoryHighest() == static_cast<char*>(p) + 8192;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
