// The arena pool outside the kit core: its allocator, statistics, guard words,
// growth over the system memory and its heap checks.
#include "qxArenaMemoryPool.h"

#include "ReportCapture.h"
#include "qxMemory.h"
#include "qxSystemMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>
#include <sys/mman.h>

namespace {

constexpr uint64_t kKiB = 1024, kMiB = 1024 * 1024;

// The mask test holds only when a is a power of two: 64 - 1 is 0x3F, so an address passes when its
// low six bits are clear.
bool aligned(const void* p, uintptr_t a) { return (reinterpret_cast<uintptr_t>(p) & (a - 1)) == 0; }
uintptr_t at(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// Counts the reports that contain the needle, not its occurrences, so a text holding it twice
// still adds one. The tests rely on this for their exact counts.
int countReports(const char* needle)
{
    int n = 0;
    for (const auto& r : ReportCapture::reports())
        if (r.text.find(needle) != std::string::npos)
            ++n;
    return n;
}
// Joins the captured texts into one string. With no reports it is empty, so comparing it with ""
// checks for silence and prints every stray report when the check fails.
std::string allReports()
{
    std::string all;
    for (const auto& r : ReportCapture::reports())
        all += r.text + "\n";
    return all;
}

// A system memory that never extends a region in place: growth must take a
// new region, one page apart from the others.
class NoExtendSystemMemory : public qxWin32SystemMemory {
public:
    // A non-null address is a request to continue an existing region at that place, and it is
    // refused, so a pool running on this object can grow only by opening another region. A null
    // address is served from the real system memory.
    void* allocateAt(void* address, size_t size) override
    {
        if (address)
            return kNoAddress;
        // Asks for one page more than needed, so that the lowest page can be handed back and the
        // range returned still has the full size.
        char* p = static_cast<char*>(qxWin32SystemMemory::allocateAt(nullptr, size + 4096));
        if (p == kNoAddress)
            return p;
        // Handing the first page back leaves a gap in front of the returned range. Without it two
        // mappings could lie side by side and pass for one region.
        release(p, 4096);
        return p + 4096;
    }
};

class ArenaTest : public ::testing::Test {
protected:
    // Option flags of 0 switch off the guard words and fill patterns, so chunk sizes and block
    // addresses in the tests come from the allocator alone. Tests that need a pattern or guard
    // words turn the flag on themselves.
    void SetUp() override { pool.setPoolOptionFlags(0); pool.activate(); }

    // A snapshot of the four statistics. The defaulted comparison covers every member, so one
    // EXPECT_EQ catches a change in any of them.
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

    // Declared before the pool, so it is built first and destroyed last: it is still there while
    // the pool's destructor runs.
    ReportCapture capture;
    qxArenaMemoryPool pool;
};

TEST_F(ArenaTest, ChunkSizesAndStatisticsAfterEachStep)
{
    // Below 1 MiB the chunk is the size plus 16, rounded up to 16 and at least 32: 17 + 16 = 33
    // gives 48, and 0xFFFFF + 16 gives 0x100010. From 1 MiB on the rows carry 32 bytes of
    // overhead: 0x100000 gives 0x100020, and 3 MiB + 5 + 32 rounds up to 3 MiB + 48. The two rows
    // around 0x100000 pin that step.
    const struct {
        uint64_t size, chunk;
    } table[] = {{0, 32}, {9, 32}, {13, 32}, {16, 32}, {17, 48}, {100, 128}, {0xFFFFF, 0x100010}, {0x100000, 0x100020},
                 {3 * kMiB + 5, 3 * kMiB + 48}};
    Counters expected{0, 0, 0, 0};
    std::vector<char*> blocks;
    for (const auto& row : table) {
        SCOPED_TRACE(row.size);
        char* p = static_cast<char*>(pool.malloc(row.size));
        ASSERT_NE(nullptr, p);
        EXPECT_TRUE(aligned(p, 16));
        std::memset(p, 0x5A, row.size);
        // The pool must return the size asked for, not the rounded capacity: 17 stays 17 although
        // its chunk is 48 bytes.
        EXPECT_EQ(row.size, pool.getMemorySize(p));
        EXPECT_EQ(row.chunk, pool.getChunkSize(p));
        expected.bytes += row.size;
        expected.withOverhead += row.chunk;
        ++expected.allocs;
        EXPECT_EQ(expected, counters());
        blocks.push_back(p);
    }
    // Freeing in allocation order takes exactly the row's share off both byte totals, while the
    // allocation count stays as it was; only the free count rises.
    for (size_t i = 0; i < blocks.size(); ++i) {
        expected.bytes -= table[i].size;
        expected.withOverhead -= table[i].chunk;
        ++expected.frees;
        pool.free(blocks[i]);
        EXPECT_EQ(expected, counters());
    }
    EXPECT_EQ(kSuccess, pool.checkHeap());
    EXPECT_EQ("", allReports());
}

TEST_F(ArenaTest, SplitRemainderServesTheNextSmallRequest)
{
    // Chunks of 416 bytes: too large for the fast bins, small-bin sized.
    char* a = static_cast<char*>(pool.malloc(400));
    // Keeps a's chunk from bordering on the free space above. Without it the freed chunk could
    // merge with that space, and the test would no longer show a split.
    char* b = static_cast<char*>(pool.malloc(400));
    ASSERT_TRUE(a && b);
    pool.free(a);
    char* first = static_cast<char*>(pool.malloc(50));
    char* second = static_cast<char*>(pool.malloc(50));
    EXPECT_EQ(a, first);                 // the freed chunk is split ...
    // A request of 50 needs 50 + 16 = 66 bytes, rounded up to a chunk of 80, so the remainder of
    // the 416-byte chunk starts 80 bytes further on.
    EXPECT_EQ(at(a) + 80, at(second));   // ... and its rest serves the next request
    pool.free(first);
    pool.free(second);
    pool.free(b);
    EXPECT_EQ(0u, pool.getAllocatedBytes());
}

TEST_F(ArenaTest, FreedNeighboursCoalesceInAnyOrder)
{
    // The orders cover merging with the chunk behind, with the chunk in front, and, in {0, 2, 1},
    // with both at once when the middle one is freed last.
    const int orders[][3] = {{0, 1, 2}, {2, 1, 0}, {0, 2, 1}, {1, 0, 2}};
    for (const auto& order : orders) {
        char* p[3];
        for (char*& q : p)
            q = static_cast<char*>(pool.malloc(1000));
        // Stays allocated above the three chunks, so they can merge only with each other and not
        // with the free space beyond.
        char* guard = static_cast<char*>(pool.malloc(10));
        for (int i : order)
            pool.free(p[i]);
        // The three chunks are one again: a request of their whole size fits where the first was.
        uint64_t whole = 3 * 1024 - 16;  // three chunks of 1024
        char* merged = static_cast<char*>(pool.malloc(whole));
        EXPECT_EQ(p[0], merged);
        pool.free(merged);
        pool.free(guard);
    }
    EXPECT_EQ(kSuccess, pool.checkHeap());
    EXPECT_EQ(0u, pool.getAllocatedBytes());
}

TEST_F(ArenaTest, FastChunksAreConsolidatedForALargeRequest)
{
    // A request of 24 takes a chunk of 48 bytes, so none of these can serve 4000 bytes alone; only
    // neighbours merged into a larger chunk can.
    std::vector<void*> small;
    for (int i = 0; i < 1000; ++i)
        small.push_back(pool.malloc(24));
    void* guard = pool.malloc(10);
    uint64_t system = pool.querySystemAllocated();
    for (void* p : small)
        pool.free(p);
    void* big = pool.malloc(4000);
    // The address must lie within the run of small chunks, below the guard. Together with the
    // unchanged system total this shows that the freed chunks were reused and the heap was not
    // grown.
    EXPECT_GE(at(big), at(small.front()));
    EXPECT_LT(at(big), at(guard));
    EXPECT_EQ(system, pool.querySystemAllocated());
    pool.free(big);
    pool.free(guard);
}

TEST_F(ArenaTest, AlignmentOfEveryBlock)
{
    // The rows include alignments below the natural one, zero, and 48, which is not a power of
    // two.
    const struct {
        uint64_t size;
        uint16_t alignment;
    } table[] = {{100, 4096}, {1, 32}, {17, 64}, {1000, 256}, {0, 128}, {50, 48}, {3, 8}, {3, 0}};
    std::vector<void*> blocks;
    for (const auto& row : table) {
        SCOPED_TRACE(row.alignment);
        void* p = pool.mallocAligned(row.size, row.alignment);
        ASSERT_NE(nullptr, p);
        // Up to 16 the ordinary 16-byte alignment is enough, and 48 is expected to be rounded up
        // to 64. Mapping it here also gives the mask test the power of two it needs.
        uintptr_t expect = row.alignment <= 16 ? 16 : row.alignment == 48 ? 64 : row.alignment;
        EXPECT_TRUE(aligned(p, expect));
        EXPECT_EQ(row.size, pool.getMemorySize(p));
        std::memset(p, 1, row.size);
        blocks.push_back(p);
    }
    for (void* p : blocks)
        pool.free(p);
    EXPECT_EQ(0u, pool.getAllocatedBytes());
    // The total with overhead must also return to zero, so any padding counted for an aligned
    // block has to come off again when it is freed.
    EXPECT_EQ(0u, pool.getAllocatedBytesWithOverhead());
    EXPECT_EQ(kSuccess, pool.checkHeap());
}

TEST_F(ArenaTest, ReallocGrowsInPlaceMovesAndKeepsTheData)
{
    char* p = static_cast<char*>(pool.malloc(100));
    for (int i = 0; i < 100; ++i)
        p[i] = char(i);
    char* grown = static_cast<char*>(pool.realloc(p, 2000));  // next to the top: in place
    EXPECT_EQ(p, grown);
    // Takes the space directly behind the grown block, so the next resize can't extend in place
    // and has to move and copy.
    char* blocker = static_cast<char*>(pool.malloc(10));
    char* moved = static_cast<char*>(pool.realloc(grown, 20000));
    ASSERT_NE(nullptr, moved);
    EXPECT_NE(grown, moved);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(char(i), moved[i]);
    // Shrinking must keep the address. The 10 + 10 bytes counted afterwards are this block's new
    // size and the blocker's.
    char* shrunk = static_cast<char*>(pool.realloc(moved, 10));
    EXPECT_EQ(moved, shrunk);
    EXPECT_EQ(10u + 10u, pool.getAllocatedBytes());
    pool.free(shrunk);
    pool.free(blocker);
    EXPECT_EQ(0u, pool.getAllocatedBytes());
    // In-place growth, the move and the shrink must all leave the counts balanced: a move that
    // counted its new block but not the release of the old one would show here.
    EXPECT_EQ(pool.getAllocationCount(), pool.getFreeCount());
}

TEST_F(ArenaTest, GrowthIntoANewRegionAndItsRelease)
{
    NoExtendSystemMemory refusing;
    // The system memory is set for the whole process, so the previous one has to be put back at
    // the end. The inner scope destroys the arena first, while the object that supplied its
    // regions is still installed.
    qxSystemMemory* previous = qxSetSystemMemory(&refusing);
    {
        qxArenaMemoryPool arena;
        arena.setPoolOptionFlags(0);
        arena.setHeapIntegrityCheckLevel(qxArenaMemoryPool::kLightChecking);
        arena.activate();
        void* first = arena.malloc(100);
        ASSERT_NE(nullptr, first);
        EXPECT_EQ(1, arena.getRegionCount());
        void* big = arena.malloc(300 * kKiB);  // the first region cannot grow
        ASSERT_NE(nullptr, big);
        EXPECT_EQ(2, arena.getRegionCount());
        std::memset(big, 7, 300 * kKiB);
        EXPECT_EQ(kSuccess, arena.checkHeap());
        uint64_t before = arena.querySystemAllocated();
        // The second region holds nothing but this block, so after the free, trim can give the
        // whole region back. The first region stays because it still holds a live block.
        arena.free(big);
        arena.trim();
        EXPECT_EQ(1, arena.getRegionCount());
        EXPECT_LT(arena.querySystemAllocated(), before);
        arena.free(first);
        // With the last block gone trim must report success and leave neither regions nor system
        // bytes behind. The arena then has to be able to start over from that state.
        EXPECT_TRUE(arena.trim());
        EXPECT_EQ(0, arena.getRegionCount());
        EXPECT_EQ(0u, arena.querySystemAllocated());
        // And it grows again from nothing.
        void* again = arena.malloc(64);
        EXPECT_NE(nullptr, again);
        arena.free(again);
        EXPECT_EQ(kSuccess, arena.checkHeap());
    }
    qxSetSystemMemory(previous);
    EXPECT_EQ("", allReports());
}

// A large heap grown block by block stays one region: the system memory
// extends it in place rather than opening a mapping per growth.
TEST_F(ArenaTest, ALargeHeapGrowsAsOneRegion)
{
    qxArenaMemoryPool arena;
    arena.setPoolOptionFlags(0);
    arena.activate();
    std::vector<void*> blocks;
    for (int i = 0; i < 3000; ++i) {
        void* p = arena.malloc(100 * kKiB);  // 300 MB of address space, never touched
        ASSERT_NE(nullptr, p) << i;
        blocks.push_back(p);
    }
    // 3000 blocks of 100 KiB come to about 293 MiB. If each growth opened its own mapping, the
    // count would go far past 6.
    EXPECT_LE(arena.getRegionCount(), 6);  // the reservations grow geometrically
    EXPECT_GE(arena.querySystemAllocated(), 3000 * 100 * kKiB);
    for (void* p : blocks)
        arena.free(p);
    EXPECT_EQ(0u, arena.getAllocatedBytes());
    arena.trim();
    EXPECT_EQ(0, arena.getRegionCount());
    EXPECT_EQ("", allReports());
}

namespace {
// A system memory that has nothing more to give.
class ExhaustedSystemMemory : public qxWin32SystemMemory {
public:
    // Refuses both ways to grow: extending at a given address and opening a region at a free one.
    // An arena that starts on this object never gets its first region.
    void* allocateAt(void*, size_t) override { return kNoAddress; }
};
}  // namespace

// Running out of memory is reported at the pool's default message level.
TEST_F(ArenaTest, AnExhaustedHeapIsReportedAtTheDefaultLevel)
{
    ExhaustedSystemMemory exhausted;
    qxSystemMemory* previous = qxSetSystemMemory(&exhausted);
    {
        qxArenaMemoryPool arena;
        arena.setPoolOptionFlags(0);
        arena.activate();
        // Nothing above has set a message level, so this pins the default that the reports below
        // depend on.
        ASSERT_EQ(int(qxArenaMemoryPool::kErrorMessages), arena.getMessageLevel());
        EXPECT_EQ(nullptr, arena.malloc(100));
        EXPECT_EQ(nullptr, arena.malloc(1 << 20));
        EXPECT_EQ(nullptr, arena.calloc(10, 10));
        // Each of the three refused calls, calloc included, must leave exactly one report.
        EXPECT_EQ(3, countReports("(E94)"));
        for (const auto& r : ReportCapture::reports())
            EXPECT_LE(r.level, int(qxReportLevel::kError)) << r.text;
        // Silencing the messages must not change the result: the fourth request still returns
        // null, but the count of reports stays at 3.
        arena.setMessageLevel(qxArenaMemoryPool::kNoMessages);
        EXPECT_EQ(nullptr, arena.malloc(100));
        EXPECT_EQ(3, countReports("(E94)"));
    }
    qxSetSystemMemory(previous);
}

// Two heaps that grew in turns: the one that gives its memory back leaves
// none of it resident, though the other still holds pages above it.
TEST_F(ArenaTest, MemoryGivenBackIsNoLongerResident)
{
    qxArenaMemoryPool first, second;
    for (qxArenaMemoryPool* arena : {&first, &second}) {
        arena->setPoolOptionFlags(0);
        arena->activate();
    }
    constexpr uint64_t kBlock = kMiB;
    std::vector<char*> mine, theirs;
    // Taking blocks from the two heaps in turns makes their memory interleave. Writing each block
    // in full makes its pages resident, without which the later residency check would prove
    // nothing.
    for (int i = 0; i < 24; ++i) {
        mine.push_back(static_cast<char*>(first.malloc(kBlock)));
        theirs.push_back(static_cast<char*>(second.malloc(kBlock)));
        ASSERT_NE(nullptr, mine.back());
        ASSERT_NE(nullptr, theirs.back());
        std::memset(mine.back(), 1, kBlock);
        std::memset(theirs.back(), 2, kBlock);
    }
    for (char* p : mine)
        first.free(p);
    first.trim();
    EXPECT_EQ(0, first.getRegionCount());
    size_t pages = 0, stillResident = 0;
    for (char* p : mine) {
        // Checks only pages that lie wholly inside the block. Starting at 4096 and rounding down
        // can't reach in front of p, and the upper bound keeps the end of the page below p +
        // kBlock. That makes 254 pages for each 1 MiB block.
        for (uint64_t off = 4096; off + 4096 < kBlock; off += 4096) {
            unsigned char state = 0;
            char* page = reinterpret_cast<char*>(at(p + off) & ~uintptr_t(4095));
            ++pages;
            // mincore fails for a page that is no longer mapped, and such a page counts as given
            // back. Only a mapped page with the low state bit set is still resident. The freed
            // addresses are just queried here, not read.
            if (mincore(page, 4096, &state) == 0 && (state & 1))
                ++stillResident;
        }
    }
    EXPECT_EQ(0u, stillResident) << "of " << pages << " pages";
    // The other heap must not lose pages to the first one's trim, so the first and last byte of
    // each of its blocks are checked before it is freed.
    for (char* p : theirs) {
        EXPECT_EQ(2, p[0]);
        EXPECT_EQ(2, p[kBlock - 1]);
        second.free(p);
    }
}

// Resident bytes of the pool's regions.
uint64_t residentBytes(qxArenaMemoryPool& arena)
{
    uint64_t bytes = 0;
    for (int i = 0; i < arena.getRegionCount(); ++i) {
        uintptr_t start = 0, end = 0;
        arena.getRegion(i, &start, &end);
        // mincore wants a page-aligned start and fills one byte per page, so the region is widened
        // to whole pages on both sides before the vector is sized.
        start &= ~uintptr_t(4095);
        end = (end + 4095) & ~uintptr_t(4095);
        std::vector<unsigned char> states((end - start) / 4096);
        if (mincore(reinterpret_cast<void*>(start), end - start, states.data()) == 0)
            for (unsigned char state : states)
                bytes += (state & 1) ? 4096 : 0;
    }
    return bytes;
}

// A heap that keeps a block here and there after most of it was freed cannot
// give its regions back; trimming still gives back the pages of its free
// chunks, and the blocks kept and the chunks freed stay sound.
TEST_F(ArenaTest, TrimGivesBackTheFreePagesOfARegionStillInUse)
{
    // The rule for keeping a block depends only on its index and the number of blocks, so the
    // loops below can ask it again and get the same answer without storing a flag.
    struct Case {
        const char* name;
        uint64_t smallest, largest;
        bool (*kept)(size_t index, size_t count);
    };
    const Case cases[] = {
        {"blocks of 4 to 64 KB, one in 16 kept", 4 * kKiB, 64 * kKiB, [](size_t i, size_t) { return i % 16 == 0; }},
        {"blocks of 200 bytes to 8 KB, the first quarter kept", 200, 8 * kKiB,
         [](size_t i, size_t n) { return i < n / 4; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qxArenaMemoryPool arena;
        arena.setPoolOptionFlags(0);
        arena.setHeapIntegrityCheckLevel(qxArenaMemoryPool::kLightChecking);
        arena.activate();
        std::mt19937 random(7);
        std::uniform_int_distribution<uint64_t> size(c.smallest, c.largest);
        std::vector<std::pair<char*, uint64_t>> blocks;
        for (uint64_t total = 0; total < 48 * kMiB;) {
            uint64_t n = size(random);
            char* p = static_cast<char*>(arena.malloc(n));
            ASSERT_NE(nullptr, p);
            // The size of the vector before the push is the block's own index, which is what the
            // check further down compares with. Masking to seven bits keeps the value non-negative
            // even where char is signed.
            std::memset(p, int(blocks.size() & 0x7f), n);
            blocks.push_back({p, n});
            total += n;
        }
        uint64_t live = 0;
        for (size_t i = 0; i < blocks.size(); ++i) {
            if (c.kept(i, blocks.size()))
                live += blocks[i].second;
            else
                arena.free(blocks[i].first);
        }
        ASSERT_GE(arena.getRegionCount(), 1);
        EXPECT_TRUE(arena.trim());
        const uint64_t resident = residentBytes(arena);
        // The live total counts requested bytes only. The 20 percent margin leaves room for chunk
        // overhead and for pages that a kept block shares with free space.
        EXPECT_LE(double(resident), 1.2 * double(live)) << resident / kKiB << " KB resident for " << live / kKiB
                                                        << " KB in use";
        EXPECT_EQ(kSuccess, arena.checkHeap());
        // The kept blocks hold their bytes; the freed space serves again.
        for (size_t i = 0; i < blocks.size(); ++i) {
            if (!c.kept(i, blocks.size()))
                continue;
            ASSERT_EQ(int(i & 0x7f), blocks[i].first[0]) << i;
            ASSERT_EQ(int(i & 0x7f), blocks[i].first[blocks[i].second - 1]) << i;
        }
        std::vector<char*> again;
        // Requests of the largest size, written in full, make the heap use freed space after
        // trimming. A page given back but wrongly handled would show as a crash or as damage in
        // the heap check that follows.
        for (int i = 0; i < 2000; ++i) {
            again.push_back(static_cast<char*>(arena.malloc(c.largest)));
            ASSERT_NE(nullptr, again.back());
            std::memset(again.back(), 0x5a, c.largest);
        }
        EXPECT_EQ(kSuccess, arena.checkHeap());
        for (char* p : again)
            arena.free(p);
        // With the kept blocks freed as well, nothing pins a region any more, so this time trim
        // has to bring the count to zero.
        for (size_t i = 0; i < blocks.size(); ++i)
            if (c.kept(i, blocks.size()))
                arena.free(blocks[i].first);
        EXPECT_TRUE(arena.trim());
        EXPECT_EQ(0, arena.getRegionCount());
    }
}

TEST_F(ArenaTest, TopIsTrimmedAfterALargeFreeButNotBelowThePreSize)
{
    void* a = pool.malloc(10);
    void* big = pool.malloc(512 * kKiB);
    uint64_t grown = pool.querySystemAllocated();
    // No trim is called here: the free itself must give memory back, at least 256 KiB of the 512
    // KiB block. The 10-byte block stays live below it.
    pool.free(big);
    EXPECT_LT(pool.querySystemAllocated(), grown - 256 * kKiB);
    pool.free(a);

    qxArenaMemoryPool pre;
    pre.setPoolOptionFlags(0);
    // The pre-size is a lower bound on the memory held: a 4-byte request already brings in 1 MiB,
    // and neither the large free nor the explicit trim may go below it.
    pre.setPreSize(uint32_t(kMiB));
    pre.activate();
    void* b = pre.malloc(4);
    EXPECT_GE(pre.querySystemAllocated(), kMiB);
    void* c = pre.malloc(600 * kKiB);
    pre.free(c);
    pre.free(b);
    pre.trim();
    EXPECT_GE(pre.querySystemAllocated(), kMiB);
}

TEST_F(ArenaTest, ShutdownWithABlockOutstandingReportsAndKeepsIt)
{
    qxArenaMemoryPool arena;
    arena.setMessageLevel(qxArenaMemoryPool::kNotifications);
    arena.activate();
    char* p = static_cast<char*>(arena.malloc(100));
    ASSERT_NE(nullptr, p);
    arena.shutdown();
    // The text gives the size asked for, 100 bytes, without chunk overhead.
    EXPECT_EQ(1, countReports("(E84) being reset with outstanding memory blocks of 100 bytes."));
    std::memset(p, 0x11, 100);  // still mapped
}

TEST_F(ArenaTest, SentinelsGuardEveryBlock)
{
    pool.setPoolOptionFlags(qxArenaMemoryPool::kSentinels);
    pool.setMessageLevel(qxArenaMemoryPool::kNotifications);
    char* p = static_cast<char*>(pool.malloc(24));
    ASSERT_NE(nullptr, p);
    uint32_t head, pad;
    std::memcpy(&head, p - 4, 4);
    // With guard words on, two 32-bit words lie directly in front of the block: the head sentinel
    // at p - 4 and, at p - 8, a word that reads 16 here.
    std::memcpy(&pad, p - 8, 4);
    EXPECT_EQ(0xAAAAAAAFu, head);
    EXPECT_EQ(16u, pad);
    EXPECT_EQ(24u, pool.getMemorySize(p));
    EXPECT_TRUE(aligned(p, 16));
    // The tail sentinel begins right after the requested 24 bytes, so an overrun by a single byte
    // is already detected.
    p[24] = 0;  // one byte past the end
    pool.free(p);
    EXPECT_EQ(1, countReports("qxArenaMemoryPool::free(E88): Bad tail sentinel."));
    EXPECT_EQ(0u, pool.getAllocatedBytes());  // freed anyway

    char* q = static_cast<char*>(pool.malloc(8));
    // Changes one byte of the head sentinel. Unlike a bad tail, this makes the pool refuse the
    // block: it reports twice, E89 and E90, and the 8 bytes stay counted as allocated.
    q[-1] = 0;
    pool.free(q);
    EXPECT_EQ(1, countReports("qxArenaMemoryPool::free(E89): Bad head sentinel."));
    EXPECT_EQ(1, countReports("(E90) - Invalid memory block"));
    EXPECT_EQ(8u, pool.getAllocatedBytes());  // not freed
}

TEST_F(ArenaTest, FillAndZeroPatterns)
{
    pool.setPoolOptionFlags(qxArenaMemoryPool::kFillMemory);
    unsigned char* p = static_cast<unsigned char*>(pool.malloc(10));
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(0xCD, p[i]);
    pool.free(p);
    // Looks into a freed block on purpose: it is small enough to be kept by the pool, so the fill
    // pattern can still be read behind the link.
    EXPECT_EQ(0xFD, p[8]);  // the first 8 bytes hold the fast-bin link
    EXPECT_EQ(0xFD, p[9]);
    pool.setPoolOptionFlags(qxArenaMemoryPool::kZeroMemory);
    std::memset(pool.malloc(40), 0x77, 40);
    unsigned char* z = static_cast<unsigned char*>(pool.malloc(40));
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(0, z[i]);
}

TEST_F(ArenaTest, SizesThatDoNotFitAreRefusedWithAReport)
{
    pool.setMessageLevel(qxArenaMemoryPool::kNotifications);
    void* keep = pool.malloc(64);
    int allocs = pool.getAllocationCount();
    // The sizes run from just under 4 GiB to the largest 64-bit value. Adding 16 bytes of overhead
    // to the last one would wrap to 15, so a limit tested only after the addition would let it
    // through.
    const uint64_t sizes[] = {0xFFFFFFE0u, 0xFFFFFFFFu, uint64_t(1) << 32, ~uint64_t(0)};
    for (uint64_t size : sizes) {
        SCOPED_TRACE(size);
        // Cleared in every round, since an ENOMEM left by an earlier refusal would otherwise
        // satisfy the check below.
        errno = 0;
        EXPECT_EQ(nullptr, pool.malloc(size));
        EXPECT_EQ(ENOMEM, errno);
        EXPECT_EQ(nullptr, pool.mallocAligned(size, 64));
        EXPECT_EQ(nullptr, pool.realloc(keep, size));
        EXPECT_EQ(nullptr, pool.mallocExternal(size));
    }
    // 2^33 times 2^33 is 2^66, which is 0 in 64 bits. Without an overflow check this would look
    // like a valid request for zero bytes.
    EXPECT_EQ(nullptr, pool.calloc(uint64_t(1) << 33, uint64_t(1) << 33));  // the product wraps
    EXPECT_EQ(nullptr, pool.calloc(0x10000, 0x10000));                       // 4 GiB
    EXPECT_EQ(allocs, pool.getAllocationCount());
    // The loop makes 16 refused calls and calloc two more, 18 in all, but only 14 reports with
    // this word are demanded: three for each size and one for each calloc.
    EXPECT_GE(countReports("refused"), 4 * 3 + 2);
    EXPECT_EQ(64u, pool.getMemorySize(keep));  // a refused resize leaves the block
    pool.free(keep);
}

TEST_F(ArenaTest, CeilingRefusesWithE91)
{
    pool.setMessageLevel(qxArenaMemoryPool::kNotifications);
    pool.setMaxSize(1000);
    void* a = pool.malloc(600);
    EXPECT_NE(nullptr, a);
    // A second 600 bytes would bring the total to 1200, over the ceiling of 1000, while the first
    // request fits even with its overhead.
    EXPECT_EQ(nullptr, pool.malloc(600));
    EXPECT_EQ(1, countReports("(E91) - Operation refused request of 600 bytes"));
    pool.free(a);
}

TEST_F(ArenaTest, ExternalAndMultipleBlocks)
{
    void* e = pool.mallocExternal(1000);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(1000u, pool.getMemorySize(e));
    std::memset(e, 3, 1000);
    pool.free(e);
    // The zero-sized entry must still get a block of its own, aligned and with a memory size of 0.
    uint64_t sizes[] = {10, 0, 300, 17};
    void* blocks[4];
    ASSERT_EQ(kSuccess, pool.mallocMultiple(4, sizes, blocks));
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(aligned(blocks[i], 16));
        EXPECT_EQ(sizes[i], pool.getMemorySize(blocks[i]));
        std::memset(blocks[i], i, sizes[i]);
    }
    // The external block counts as one allocation and each of the four as one more. They are
    // ordinary blocks, which the loop below shows by freeing them one at a time in reverse order.
    EXPECT_EQ(5, pool.getAllocationCount());
    for (int i = 3; i >= 0; --i)
        pool.free(blocks[i]);
    EXPECT_EQ(0u, pool.getAllocatedBytes());
    EXPECT_EQ(pool.getAllocationCount(), pool.getFreeCount());
    ASSERT_EQ(kSuccess, pool.mallocMultiple(4, sizes, blocks));
    pool.freeMultiple(4, blocks);
    EXPECT_EQ(0u, pool.getAllocatedBytes());
    EXPECT_EQ(pool.getAllocationCount(), pool.getFreeCount());
}

// The heap checks: a thousand mixed operations leave no report; damage is
// reported with the texts the checks exist for, and never crashes.
class ArenaCheckTest : public ArenaTest {
protected:
    // Overriding SetUp replaces the fixture's own, so it has to be called explicitly; it sets the
    // flags and activates the pool before the check level is raised.
    void SetUp() override
    {
        ArenaTest::SetUp();
        pool.setHeapIntegrityCheckLevel(qxArenaMemoryPool::kLightChecking);
    }
};

TEST_F(ArenaCheckTest, AnUntouchedHeapReportsNothing)
{
    for (int level : {qxArenaMemoryPool::kLightChecking, qxArenaMemoryPool::kHeavyChecking}) {
        pool.setHeapIntegrityCheckLevel(level);
        std::mt19937 random(7);
        std::vector<void*> live;
        // The heavy level gets 300 steps and the light one 1000. Both start from the same seed,
        // and every block is freed between them, so the second level also begins without live
        // blocks.
        for (int i = 0; i < (level == qxArenaMemoryPool::kHeavyChecking ? 300 : 1000); ++i) {
            if (!live.empty() && random() % 3 == 0) {
                size_t k = random() % live.size();
                pool.free(live[k]);
                live.erase(live.begin() + long(k));
            } else if (!live.empty() && random() % 5 == 0) {
                size_t k = random() % live.size();
                live[k] = pool.realloc(live[k], random() % 3000);
            } else {
                live.push_back(random() % 7 ? pool.malloc(random() % 600) : pool.mallocAligned(random() % 9000, 64));
            }
        }
        EXPECT_EQ(kSuccess, pool.checkHeap());
        for (void* p : live)
            pool.free(p);
        EXPECT_EQ(kSuccess, pool.checkHeap());
    }
    EXPECT_EQ("", allReports());
    EXPECT_EQ(0u, pool.getAllocatedBytes());
}

TEST_F(ArenaCheckTest, AnOverwrittenHeaderIsReportedAndTheFreeRefused)
{
    char* p = static_cast<char*>(pool.malloc(100));
    void* after = pool.malloc(100);
    // The chunk starts 16 bytes in front of the block with its size word. Filled with 0x43 that
    // word gives a size whose end lies far above the heap, which is the E4 case.
    std::memset(p - 16, 0x43, 16);
    pool.free(p);
    EXPECT_EQ(1, countReports("(E4) Above used address range")) << allReports();
    // Both blocks still count, 100 + 100: the damaged one was refused and not half released. The
    // intact neighbour can be freed as usual.
    EXPECT_EQ(200u, pool.getAllocatedBytes());
    pool.free(after);
}

TEST_F(ArenaCheckTest, AnOverwrittenFooterIsReportedWhenTheNeighbourIsFreed)
{
    char* a = static_cast<char*>(pool.malloc(600));
    char* b = static_cast<char*>(pool.malloc(600));
    void* guard = pool.malloc(10);
    pool.free(a);
    // a's footer is the last word of its chunk, just in front of b's chunk.
    std::memset(b - 16 - 8, 0x5C, 8);
    pool.free(b);
    EXPECT_EQ(1, countReports("(E15) Footer size doesn't match, possible corruption")) << allReports();
    pool.free(guard);
    // The free of b still goes through despite the report, so nothing remains counted.
    EXPECT_EQ(0u, pool.getAllocatedBytes());
}

TEST_F(ArenaCheckTest, AnOverwrittenFreeListLinkIsReported)
{
    char* a = static_cast<char*>(pool.malloc(600));
    // The small blocks keep a and b from merging with each other or with the free space above, so
    // two separate free chunks stay linked in the lists.
    void* g1 = pool.malloc(10);
    char* b = static_cast<char*>(pool.malloc(600));
    void* g2 = pool.malloc(10);
    pool.free(a);
    pool.free(b);
    // The forward link of a's free chunk: the first word after its size word.
    std::memset(a - 8, 0x99, 8);
    EXPECT_EQ(kFailure, pool.checkHeap());
    EXPECT_GE(countReports("(E18) Corrupted free list forward link."), 1) << allReports();
    // Allocation goes on without following the bad link.
    for (int i = 0; i < 4; ++i)
        EXPECT_NE(nullptr, pool.malloc(600));
    pool.free(g1);
    pool.free(g2);
}

TEST_F(ArenaCheckTest, ABlockFreedTwiceIsReportedOnce)
{
    // A chunk of 48 bytes and one of 624, so that both a fast-bin size and a larger one are
    // covered.
    for (uint64_t size : {24, 600}) {
        SCOPED_TRACE(size);
        // Both rounds run in one test, and the exact count of 1 below holds only if the first
        // round's report is gone.
        ReportCapture::reports().clear();
        void* p = pool.malloc(size);
        void* guard = pool.malloc(10);
        pool.free(p);
        // The second free must leave every statistic alone, the free count included, so the
        // snapshot is taken between the two calls.
        Counters afterFirst = counters();
        pool.free(p);
        EXPECT_EQ(afterFirst, counters());
        EXPECT_EQ(1, countReports("(E21) This block should be marked as in use but it's not.")) << allReports();
        pool.free(guard);
    }
}

TEST_F(ArenaCheckTest, ADoubleFreeIsRefusedWithoutChecksToo)
{
    pool.setHeapIntegrityCheckLevel(qxArenaMemoryPool::kNoChecking);
    void* p = pool.malloc(600);
    // Lies above p, so the freed chunk stays a chunk of its own instead of joining the free space
    // at the top.
    void* q = pool.malloc(600);
    pool.free(p);
    pool.free(p);
    // Were it taken twice, two requests would get the same block.
    void* r = pool.malloc(600);
    void* s = pool.malloc(600);
    EXPECT_NE(r, s);
    EXPECT_EQ(1, countReports("(E21)"));
    pool.free(q);
    pool.free(r);
    pool.free(s);
}

TEST_F(ArenaCheckTest, CheckHeapWalksEveryRegion)
{
    NoExtendSystemMemory refusing;
    qxSystemMemory* previous = qxSetSystemMemory(&refusing);
    {
        qxArenaMemoryPool arena;
        arena.setPoolOptionFlags(0);
        arena.activate();
        void* a = arena.malloc(100);
        void* b = arena.malloc(300 * kKiB);
        ASSERT_EQ(2, arena.getRegionCount());
        EXPECT_EQ(kSuccess, arena.checkHeap());
        uintptr_t start, end;
        arena.getRegion(0, &start, &end);
        *reinterpret_cast<uint64_t*>(start) &= ~uint64_t(1);  // the first chunk's previous-in-use flag
        EXPECT_EQ(kFailure, arena.checkHeap());
        EXPECT_EQ(1, countReports("(E74)")) << allReports();
        *reinterpret_cast<uint64_t*>(start) |= 1;
        arena.free(a);
        arena.free(b);
    }
    qxSetSystemMemory(previous);
}

TEST_F(ArenaCheckTest, LargeBinsStaySortedAfterAnyFrees)
{
    std::mt19937 random(11);
    std::vector<void*> blocks;
    for (int i = 0; i < 200; ++i) {
        blocks.push_back(pool.malloc(512 + random() % 20000));
        pool.malloc(10);  // keeps the chunks apart
    }
    // Frees half of the blocks in random order, so the chunks arrive unsorted and the order within
    // the bins has to come from the filing itself.
    std::shuffle(blocks.begin(), blocks.end(), random);
    for (size_t i = 0; i < blocks.size(); i += 2)
        pool.free(blocks[i]);
    // The largest freed chunk is 20511 + 16 bytes rounded up to 20528, so none can serve this
    // request and the search has to pass over them all.
    pool.free(pool.malloc(100000));  // files the unsorted chunks into their bins
    EXPECT_EQ(kSuccess, pool.checkHeap()) << allReports();
}

TEST_F(ArenaCheckTest, RawBlockArena)
{
    alignas(16) static char raw[64 * 1024];
    qxArenaMemoryPool arena;
    arena.setPoolOptionFlags(0);
    arena.setHeapIntegrityCheckLevel(qxArenaMemoryPool::kLightChecking);
    // The start is off by 4 on purpose: the arena must align its first chunk itself and stay
    // within the shortened length.
    ASSERT_EQ(kSuccess, arena.setRawMemory(raw + 4, sizeof raw - 4, false));
    arena.activate();
    // Once the arena is active its block can't be replaced, and the size limit can't be set beyond
    // the 64 KiB it was given.
    EXPECT_EQ(kFailure, arena.setRawMemory(raw, sizeof raw, false));
    EXPECT_EQ(kFailure, arena.setMaxSize(sizeof raw * 2));
    std::vector<void*> blocks;
    // Runs until the block is full. Each request takes 1024 bytes, so at most 64 could fit; more
    // than 50 must.
    for (void* p; (p = arena.malloc(1000));)
        blocks.push_back(p);
    EXPECT_GT(blocks.size(), 50u);
    for (void* p : blocks) {
        EXPECT_GE(at(p), at(raw));
        EXPECT_LT(at(p), at(raw) + sizeof raw);
    }
    EXPECT_EQ(0u, arena.querySystemAllocated());
    for (void* p : blocks)
        arena.free(p);
    // 60000 bytes fit into the 64 KiB block only if all the freed chunks have merged into one
    // again.
    EXPECT_NE(nullptr, arena.malloc(60000));
    EXPECT_EQ(kSuccess, arena.checkHeap());
    // The one request the full block refused, reported.
    EXPECT_EQ(1, countReports("(E94)")) << allReports();
    // The total of one also shows that the two refused setup calls above leave no report at the
    // default message level.
    EXPECT_EQ(1u, ReportCapture::reports().size()) << allReports();
}

}  // namespace

namespace {

// Frees a run of chunks kept apart by small blocks, then files them into
// their bins with a request none of them serves.
std::vector<char*> freedApart(qxArenaMemoryPool& pool, const std::vector<uint64_t>& sizes)
{
    std::vector<char*> blocks;
    for (uint64_t size : sizes) {
        blocks.push_back(static_cast<char*>(pool.malloc(size)));
        // These small blocks are left allocated on purpose: freeing them would let the chunks
        // merge and change their sizes.
        pool.malloc(10);
    }
    for (char* p : blocks)
        pool.free(p);
    pool.free(pool.malloc(200000));
    return blocks;
}

}  // namespace

// A large request takes the smallest free chunk that fits, and of chunks of
// one size the one filed first.
TEST_F(ArenaCheckTest, ALargeRequestTakesTheSmallestChunkThatFits)
{
    const struct {
        std::vector<uint64_t> freed;
        uint64_t request;
        int expected;  // index into freed
    } table[] = {
        {{1100, 1200, 1300, 1150}, 1140, 3},
        {{1100, 1200, 1300, 1150}, 1101, 0},  // chunks of 1120, 1216, 1328 and 1168 bytes
        {{1100, 1200, 1300, 1150}, 1105, 3},
        {{1100, 1200, 1300, 1150}, 1153, 1},
        {{1100, 1200, 1300, 1150}, 1201, 2},
        {{1200, 1200, 1200}, 1200, 0},
        {{5000, 3000, 7000, 3000}, 2990, 1},
        {{600, 40000, 90000, 20000}, 30000, 1},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.request);
        // A fresh arena for each row, so that no chunk left over from an earlier row can be a
        // better fit.
        qxArenaMemoryPool arena;
        arena.setPoolOptionFlags(0);
        arena.setHeapIntegrityCheckLevel(qxArenaMemoryPool::kModerateChecking);
        arena.activate();
        std::vector<char*> blocks = freedApart(arena, row.freed);
        EXPECT_EQ(blocks[size_t(row.expected)], arena.malloc(row.request));
        EXPECT_EQ(kSuccess, arena.checkHeap());
    }
    EXPECT_EQ("", allReports());
}

// Many large chunks of few sizes freed, merged and taken again in random
// order: every block keeps its bytes and the heap stays sound.
TEST_F(ArenaCheckTest, LargeChunksOfRepeatedSizesStaySound)
{
    pool.setHeapIntegrityCheckLevel(qxArenaMemoryPool::kLightChecking);
    std::mt19937 random(5);
    struct Block {
        unsigned char* p;
        uint64_t n;
        unsigned char fill;
    };
    std::vector<Block> live;
    // Repeated entries make some sizes more likely, 4000 three times as much as 520, so several
    // free chunks of equal size come up often. The 9 in the index below must match the number of
    // entries.
    const uint64_t sizes[] = {520, 1000, 1000, 2048, 4000, 4000, 4000, 12000, 70000};
    for (int step = 0; step < 20000; ++step) {
        // Frees in about two steps of five and allocates in the others, so the number of live
        // blocks grows over the run while chunks keep being split and merged.
        if (!live.empty() && random() % 5 < 2) {
            size_t k = random() % live.size();
            Block b = live[k];
            ASSERT_EQ(b.fill, b.p[0]);
            ASSERT_EQ(b.fill, b.p[b.n - 1]);
            pool.free(b.p);
            // Fills the gap with the last entry, as order doesn't matter here. Block b is a copy,
            // so it remains valid after the slot is overwritten.
            live[k] = live.back();
            live.pop_back();
        } else {
            uint64_t n = sizes[random() % 9] + (random() % 3) * 16;
            auto* p = static_cast<unsigned char*>(pool.malloc(n));
            ASSERT_NE(nullptr, p);
            unsigned char fill = static_cast<unsigned char>(step);
            std::memset(p, fill, n);
            live.push_back({p, n, fill});
        }
        if (step % 4000 == 0)
            ASSERT_EQ(kSuccess, pool.checkHeap()) << allReports();
    }
    for (const Block& b : live) {
        // The middle byte is checked here, while the frees during the run looked at the two ends.
        ASSERT_EQ(b.fill, b.p[b.n / 2]);
        pool.free(b.p);
    }
    EXPECT_EQ(0u, pool.getAllocatedBytes());
    EXPECT_EQ(kSuccess, pool.checkHeap());
    EXPECT_EQ("", allReports());
}
