// The disk cache and the space of its disk: on a small real file system
// (a tmpfs of a few megabytes) that is full when the cache opens or fills
// while it is in use, and the large entries' files against the size limit.
#include "DiskCache/kuDiskCache.h"
#include "DiskCache/kuDiskCacheFile.h"

#include "DiskCacheTestUtil.h"
#include "SmallFileSystem.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace ku::ZARN::test {
namespace {

constexpr uint64_t kMB = 1024 * 1024;
constexpr const char16_t* kServer = u"kh.example.org";

bool holds(kuDiskCache& c, uint16_t db, uint32_t key, size_t size)
{
    std::vector<uint8_t> out;
    return c.get(db, makeId(key), out) == kuDiskCache::kOk && out == content(key, 1, size);
}

std::string count(int held, int of) { return std::to_string(held) + " of " + std::to_string(of) + " entries kept"; }

// A run that stores entries and is killed before its index pages reach
// their homes; the disk is then filled; the next start finds the file sound
// and keeps it, with every entry.
TEST(kuDiskCacheSpaceTest, ASoundCacheIsKeptWhenTheDiskIsFullAtTheNextStart)
{
    const auto answer = onSmallFileSystem(8 * kMB, [](const std::string& dir) -> std::string {
        const std::string folder = dir + "/cache";
        constexpr int n = 400;
        constexpr size_t size = 2000;
        const pid_t pid = ::fork();
        if (pid == 0) {
            kuDiskCache c(folder, 32 * kMB, nullptr);
            const uint16_t db = c.openDatabase(kServer, 7);
            for (uint32_t i = 0; i < n; ++i) {
                const auto v = content(i, 1, size);
                if (c.put(db, makeId(i), v.data(), v.size()) != kuDiskCache::kOk)
                    ::_exit(2);
            }
            ::_exit(c.commit() == kuDiskCache::kOk ? 0 : 3); // killed: no checkpoint
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return "the first run did not store its entries";
        fillDisk(dir);
        kuDiskCache c(folder, 32 * kMB, nullptr);
        if (!c.isOpen())
            return "the cache did not open";
        const uint16_t db = c.openDatabase(kServer, 7);
        int held = 0;
        for (uint32_t i = 0; i < n; ++i)
            held += holds(c, db, i, size);
        return held == n ? "" : count(held, n);
    });
    if (!answer)
        GTEST_SKIP() << "no small file system can be made here";
    EXPECT_EQ(*answer, "");
}

// The disk fills while the cache is in use: each store that finds no room
// fails on its own, the entries stored before stay, and once entries are
// removed new ones are stored again. Both ways of storing: in one step, and
// created then written (as the network loader does, removing what it could
// not write).
TEST(kuDiskCacheSpaceTest, AStoreThatFindsNoRoomFailsAloneAndTheCacheStays)
{
    for (bool handles : {false, true}) {
        SCOPED_TRACE(handles ? "created and written" : "in one step");
        const auto answer = onSmallFileSystem(6 * kMB, [handles](const std::string& dir) -> std::string {
            kuDiskCache c(dir + "/cache", 32 * kMB, nullptr);
            const uint16_t db = c.openDatabase(kServer, 7);
            constexpr size_t size = 100000;
            auto store = [&](uint32_t key) {
                const auto v = content(key, 1, size);
                if (!handles)
                    return c.put(db, makeId(key), v.data(), v.size()) == kuDiskCache::kOk;
                kuDiskCache::Handle h = 0;
                if (c.createEntry(db, makeId(key), v.size(), h) != kuDiskCache::kOk)
                    return false;
                std::vector<uint8_t> framed(v);
                const bool ok = c.writeEntry(h, framed.data(), framed.size()) == kuDiskCache::kOk;
                c.closeEntry(h);
                if (!ok)
                    c.removeEntry(db, makeId(key));
                return ok;
            };
            auto stored = [&](uint32_t key) {
                if (!handles)
                    return holds(c, db, key, size);
                kuDiskCache::Handle h = 0;
                if (c.openEntry(db, makeId(key), h) != kuDiskCache::kOk)
                    return false;
                std::vector<uint8_t> out(size_t(c.entrySize(h)));
                uint64_t length = 0;
                const bool ok = !out.empty() && c.readEntry(h, out.data(), out.size(), length) == kuDiskCache::kOk &&
                                std::equal(out.begin(), out.begin() + size, content(key, 1, size).begin());
                c.closeEntry(h);
                return ok;
            };
            uint32_t n = 0;
            while (n < 200 && store(n))
                ++n;
            if (n < 4 || n >= 200)
                return "the disk did not fill as it should: " + std::to_string(n) + " stored";
            for (uint32_t k = 0; k < 3; ++k)
                if (store(1000 + k))
                    return std::string("a store found room on a full disk");
            int held = 0;
            for (uint32_t i = 0; i < n; ++i)
                held += stored(i);
            if (held != int(n))
                return count(held, int(n)) + " after the disk filled";
            for (uint32_t i = 0; i < 4; ++i)
                c.removeEntry(db, makeId(i));
            if (!store(2000) || !stored(2000))
                return std::string("no store succeeded after entries were removed");
            held = 0;
            for (uint32_t i = 4; i < n; ++i)
                held += stored(i);
            return held == int(n) - 4 ? "" : count(held, int(n) - 4) + " at the end";
        });
        if (!answer)
            GTEST_SKIP() << "no small file system can be made here";
        EXPECT_EQ(*answer, "");
    }
}

class kuDiskCacheLargeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* tmp = std::getenv("TMPDIR");
        folder = fs::path(tmp ? tmp : "/tmp") /
                 ("dc_large_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(folder);
    }
    void TearDown() override { fs::remove_all(folder); }
    int largeFiles() const
    {
        int n = 0;
        for (const auto& e : fs::directory_iterator(folder))
            n += e.path().filename().string().rfind("cache-", 0) == 0;
        return n;
    }
    uint64_t folderBytes() const
    {
        uint64_t n = 0;
        for (const auto& e : fs::directory_iterator(folder))
            n += fs::file_size(e.path());
        return n;
    }
    fs::path folder;
};

// A cache file made anew takes the large entries' files of the old one
// with it, however it came to be made anew.
TEST_F(kuDiskCacheLargeTest, ANewCacheFileTakesTheLargeEntriesFilesWithIt)
{
    enum How { FailedChecks, Reset, ResetAfterAFault };
    for (How how : {FailedChecks, Reset, ResetAfterAFault}) {
        SCOPED_TRACE(int(how));
        fs::remove_all(folder);
        {
            kuDiskCache c(folder.string(), 64 * kMB, nullptr);
            const uint16_t db = c.openDatabase(kServer, 7);
            for (uint32_t i = 0; i < 3; ++i) {
                const auto v = content(i, 1, 300000);
                ASSERT_EQ(c.put(db, makeId(i), v.data(), v.size()), kuDiskCache::kOk);
            }
            ASSERT_EQ(largeFiles(), 3);
            if (how == Reset) {
                ASSERT_EQ(c.reset(), kuDiskCache::kOk);
            }
        }
        if (how == FailedChecks) {
            std::fstream f(folder / "cache.dat", std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(0);
            f.write("\0\0\0\0\0\0\0\0", 8); // the header's check and magic
        }
        if (how == ResetAfterAFault) {
            // An index page that points outside the file: a fault of the
            // file, which resets it.
            std::fstream f(folder / "cache.dat", std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(161 * 4096);
            const char bad[4] = {'\xff', '\xff', '\xff', '\x0f'};
            for (int i = 0; i < 1024; ++i)
                f.write(bad, 4);
        }
        kuDiskCache c(folder.string(), 64 * kMB, nullptr);
        ASSERT_TRUE(c.isOpen());
        const uint16_t db = c.openDatabase(kServer, 7);
        std::vector<uint8_t> out;
        c.get(db, makeId(0), out);
        EXPECT_EQ(largeFiles(), 0);
    }
}

// Large entries count against the size limit: files that no entry names
// and then the oldest entries go to make room, and the folder as a whole
// stays within the limit.
TEST_F(kuDiskCacheLargeTest, TheFolderStaysWithinTheSizeLimit)
{
    const uint64_t limit = 32 * kMB;
    {
        kuDiskCache first(folder.string(), limit, nullptr);
        ASSERT_TRUE(first.isOpen());
    }
    // A large entry's file that no entry names, as an older program left it.
    std::ofstream(folder / "cache-9999.dat") << std::string(30 * kMB, 'x');
    kuDiskCache c(folder.string(), limit, nullptr);
    const uint16_t db = c.openDatabase(kServer, 7);
    constexpr size_t large = 600000, small = 100000;
    uint32_t key = 0;
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 80; ++i, ++key) {
            const auto v = content(key, 1, large);
            ASSERT_EQ(c.put(db, makeId(key), v.data(), v.size()), kuDiskCache::kOk) << key;
            ASSERT_LE(folderBytes(), limit) << "after large entry " << key;
        }
        for (int i = 0; i < 200; ++i, ++key) {
            const auto v = content(key, 1, small);
            ASSERT_EQ(c.put(db, makeId(key), v.data(), v.size()), kuDiskCache::kOk) << key;
            ASSERT_LE(folderBytes(), limit) << "after small entry " << key;
        }
    }
    // The newest of each kind are there.
    EXPECT_TRUE(holds(c, db, 80 + 200 + 79, large));
    EXPECT_TRUE(holds(c, db, key - 1, small));
    EXPECT_EQ(c.fileForTests()->verify(), "");
}

} // namespace
} // namespace ku::ZARN::test
