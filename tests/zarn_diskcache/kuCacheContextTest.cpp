/*
 * Exercises the cache context through its singleton: the limits of its sizes, the progress it
 * derives from pending counts, its two observer lists, and the clearing of the disk and memory
 * caches. The fixture fetches the singleton before a test and destroys it afterwards, so sizes and
 * observers set by one test do not reach the next. The small observers record what they are told,
 * and the tests compare those records with the calls they made.
 */
#include "DiskCache/kuCacheContext.h"
#include "DiskCache/kuDiskCache.h"

#include "Cache/kuCache.h"
#include "DiskCacheTestUtil.h"
#include "core/seams/CacheContextImpl.h"
#include "core/seams/kuDataSide.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace ku::ZARN::test {
namespace {

struct Fixture : ::testing::Test {
    kuCacheContext* ctx = nullptr;
    void SetUp() override { ctx = kuCacheContext::getSingleton(); }
    void TearDown() override { kuCacheContext::destroySingleton(); }
};

using kuCacheContextTest = Fixture;

TEST_F(kuCacheContextTest, TheEnginesApiHandsOutThisContext)
{
    EXPECT_EQ(CacheContextImpl::getSingleton(), ctx);
    EXPECT_EQ(ctx->getMinMemoryCacheSize(), 16);
    EXPECT_EQ(ctx->getMaxMemoryCacheSize(), 1500);
}

TEST_F(kuCacheContextTest, SizesAreClampedOrKeptAsGiven)
{
    // Sizes below 16, negative ones included, read back as 16 and those above 1500 as 1500; the
    // bounds themselves and 256 between them stay as set.
    const struct {
        int32_t set, memory;
    } memory[] = {{8, 16}, {2000, 1500}, {256, 256}, {16, 16}, {1500, 1500}, {-5, 16}, {INT32_MAX, 1500}};
    for (const auto& c : memory) {
        ctx->setMemoryCacheSize(c.set);
        EXPECT_EQ(ctx->getMemoryCacheSize(), c.memory) << c.set;
    }
    ctx->setMemoryCacheSize(32);
    // 200 is the size before any is set, and setting the memory size has not moved it. Unlike the
    // memory size, 0 and 4000 are then kept as given.
    EXPECT_EQ(ctx->getDiskCacheSize(), 200);
    ctx->setDiskCacheSize(0);
    EXPECT_EQ(ctx->getDiskCacheSize(), 0);
    ctx->setDiskCacheSize(4000);
    EXPECT_EQ(ctx->getDiskCacheSize(), 4000);
    ctx->setDiskCacheSize(-1); // refused: the size stays
    EXPECT_EQ(ctx->getDiskCacheSize(), 4000);
    ctx->setDiskCacheSize(200);
}

// Records each percentage. With a remover set, it takes itself off the list from inside the
// callback, while the context is still emitting.
struct Progress final : ProgressObserver {
    std::vector<int32_t> seen;
    CacheContext* remover = nullptr;
    void onProgress(const ProgressEvent& e) override
    {
        seen.push_back(e.percent);
        if (remover)
            remover->removeProgressObserver(this);
    }
};

TEST_F(kuCacheContextTest, ProgressRisesAsThePendingCountFalls)
{
    Progress p;
    ASSERT_TRUE(ctx->addProgressObserver(&p));
    // The steps share state, so their order matters. The values fit the square of the finished
    // share of the highest count: 5 left of 10 gives 0.5 squared, 25, and 1 left of 4 gives 0.75
    // squared, 56. A start shows 1 rather than 0. A count of 0 or less gives 100 and forgets the
    // highest count, which is why 4 after 0 gives 1 again and not 36.
    const struct {
        int32_t pending, percent;
    } steps[] = {{10, 1}, {10, 1}, {5, 25}, {0, 100}, {4, 1}, {1, 56}, {-3, 100}, {1, 1}};
    for (const auto& s : steps)
        ctx->notifyProgress(s.pending);
    ASSERT_EQ(p.seen.size(), std::size(steps));
    for (size_t i = 0; i < std::size(steps); ++i)
        EXPECT_EQ(p.seen[i], steps[i].percent) << i;
    // Through the engine's seam too, as the frame loop calls it.
    CacheContextImpl::notifyProgress(0);
    EXPECT_EQ(p.seen.back(), 100);
}

TEST_F(kuCacheContextTest, ObserverListsRefuseDuplicatesAndSurviveRemovalDuringAnEmission)
{
    Progress a, b;
    EXPECT_FALSE(ctx->addProgressObserver(nullptr));
    EXPECT_TRUE(ctx->addProgressObserver(&a));
    EXPECT_FALSE(ctx->addProgressObserver(&a));
    EXPECT_EQ(ctx->getProgressObserverCount(), 1);
    EXPECT_TRUE(ctx->addProgressObserver(&b));
    a.remover = ctx;
    // The first emission reaches both observers although a removes itself midway; the second
    // reaches b alone. Hence one event for a and two for b.
    ctx->notifyProgress(0);
    ctx->notifyProgress(0);
    EXPECT_EQ(a.seen.size(), 1u);
    EXPECT_EQ(b.seen.size(), 2u);
    EXPECT_FALSE(ctx->hasProgressObserver(&a));
    EXPECT_TRUE(ctx->hasProgressObserver(&b));
    EXPECT_FALSE(ctx->removeProgressObserver(nullptr));
    EXPECT_TRUE(ctx->removeProgressObserver(&b));
    EXPECT_EQ(ctx->getProgressObserverCount(), 0);
}

struct NoDisk final : NoDiskCacheObserver {
    int calls = 0;
    CacheContext* from = nullptr;
    void onNoDiskCache(const NoDiskCacheEvent& e) override
    {
        ++calls;
        from = e.context;
    }
};

TEST_F(kuCacheContextTest, ADiskCacheThatCannotBeCreatedIsReported)
{
    NoDisk o;
    EXPECT_TRUE(ctx->addNoDiskCacheObserver(&o));
    EXPECT_FALSE(ctx->addNoDiskCacheObserver(&o));
    EXPECT_EQ(ctx->getNoDiskCacheObserverCount(), 1);
    // Folders cannot be made under /proc, even by root, so the constructor fails and reports it
    // before it returns. The observer therefore has to be registered first.
    kuDiskCache c(std::string("/proc/no-such-place/solvane"), 64u << 20);
    EXPECT_FALSE(c.isOpen());
    EXPECT_EQ(o.calls, 1);
    EXPECT_EQ(o.from, ctx);
    EXPECT_TRUE(ctx->removeNoDiskCacheObserver(&o));
    EXPECT_FALSE(ctx->hasNoDiskCacheObserver(&o));
}

// A folder named after the process id, so that test processes running side by side do not share
// one. It is removed before and after use but not created here: the cache makes it when it opens.
struct TempDir {
    std::filesystem::path path;
    TempDir()
    {
        const char* t = std::getenv("TMPDIR");
        path = std::filesystem::path(t && *t ? t : "/tmp") / ("cachectx-" + std::to_string(::getpid()));
        std::filesystem::remove_all(path);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
};

TEST_F(kuCacheContextTest, ClearDiskCacheEmptiesTheAttachedCacheOrTheFileInTheFolder)
{
    TempDir dir;
    const auto data = content(1, 0, 5000);
    {
        // The scope closes this cache before the second clear, which has to work with no cache
        // attached or open.
        kuDiskCache c(dir.path.string(), 64u << 20);
        const uint16_t db = c.openDatabase(u"d", 1);
        ASSERT_EQ(c.put(db, makeId(1), data.data(), data.size()), 0);
        kuCacheContext::attachDiskCache(&c);
        EXPECT_EQ(ctx->clearDiskCache(), 0);
        kuCacheContext::detachDiskCache(&c);
        std::vector<uint8_t> out;
        // The database is opened again by name after the clear rather than through the id from
        // before it.
        EXPECT_EQ(c.get(c.openDatabase(u"d", 1), makeId(1), out), kuDiskCache::kNotFound);
        // Leaves an entry in the file, so that the second clear has something to remove.
        ASSERT_EQ(c.put(c.openDatabase(u"d", 1), makeId(2), data.data(), data.size()), 0);
    }
    // No loader has a cache open: the file in the folder is cleared anyway.
    EXPECT_EQ(ctx->clearDiskCache(), 0);
    kuDiskCache c(dir.path.string(), 64u << 20);
    std::vector<uint8_t> out;
    EXPECT_EQ(c.get(c.openDatabase(u"d", 1), makeId(2), out), kuDiskCache::kNotFound);
    // Files of the cache are private to the user.
    EXPECT_EQ(std::filesystem::status(dir.path / "cache.dat").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// Global because the hook that counts captures nothing.
int gPatchResets = 0;

TEST_F(kuCacheContextTest, ClearMemoryCacheCreatesAndEmptiesItAndDropsTheGatheredPatches)
{
    // Copies the hooks in place and replaces one. The context is given the address of this local,
    // so it must be taken out again before the test returns.
    kuDataSide ops = dataSide();
    ops.resetTerrainPatchCount = [] { ++gPatchResets; };
    setDataSide(&ops);
    // Starts without a memory cache, so that the one found after the clear must have been created
    // by it.
    kuCache::destroySingleton();
    ctx->clearMemoryCache();
    EXPECT_NE(kuCache::getSingleton(), nullptr);
    EXPECT_EQ(gPatchResets, 1);
    kuCache::destroySingleton();
    setDataSide(nullptr);
}

} // namespace
} // namespace ku::ZARN::test
