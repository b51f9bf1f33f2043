#include "DiskCache/kuDiskCache.h"
#include "DiskCache/kuDiskCacheFile.h"

#include "DiskCacheTestUtil.h"
#include "FaultFileSystem.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace ku::ZARN::test {
namespace {

constexpr uint64_t kMB = 1024 * 1024;
const std::string kFolder = "/cache";
const std::string kPath = "/cache/cache.dat";

struct Cache {
    std::unique_ptr<FaultFileSystem> fs = std::make_unique<FaultFileSystem>();
    std::unique_ptr<kuDiskCache> c;
    uint16_t db = 0;
    explicit Cache(uint64_t limit = 64 * kMB) { open(limit); }
    void open(uint64_t limit = 64 * kMB)
    {
        c = std::make_unique<kuDiskCache>(kFolder, limit, fs.get());
        db = c->openDatabase(u"kh.example.org", 7);
    }
    // Stops as a killed process would: nothing more is written, then opens
    // what reached the file.
    void kill(uint64_t limit = 64 * kMB)
    {
        auto copy = fs->copy();
        fs->stopAfter(0);
        fs->failReads(true);
        c.reset();
        fs = std::move(copy);
        open(limit);
    }
    void reopen(uint64_t limit = 64 * kMB)
    {
        c.reset();
        open(limit);
    }
    kuDiskCacheFile& file() { return *c->fileForTests(); }
    bool holds(uint32_t key, uint32_t version, size_t size)
    {
        std::vector<uint8_t> out;
        return c->get(db, makeId(key), out) == kuDiskCache::kOk && out == content(key, version, size);
    }
};

TEST(kuDiskCacheTest, EntriesRoundTripAtEverySizeAndAcrossAReopen)
{
    // Sizes around the sector, the largest in-file entry and a large entry.
    const size_t sizes[] = {1, 495, 496, 497, 20000, 511 * 512 - 16, 511 * 512 - 15, 300000, 0};
    Cache t;
    ASSERT_TRUE(t.c->isOpen());
    ASSERT_NE(t.db, 0);
    for (uint32_t i = 0; i < std::size(sizes); ++i)
        ASSERT_EQ(t.c->put(t.db, makeId(i), content(i, 0, sizes[i]).data(), sizes[i]), 0) << sizes[i];
    for (uint32_t i = 0; i < std::size(sizes); ++i)
        EXPECT_TRUE(t.holds(i, 0, sizes[i])) << sizes[i];
    EXPECT_EQ(t.file().verify(), "");
    t.reopen();
    for (uint32_t i = 0; i < std::size(sizes); ++i)
        EXPECT_TRUE(t.holds(i, 0, sizes[i])) << sizes[i];
    // The large entry lives in a file of its own.
    EXPECT_TRUE(t.fs->exists("/cache/cache-1.dat"));
    EXPECT_EQ(t.file().verify(), "");
}

TEST(kuDiskCacheTest, ReplaceAndRemoveLeaveOnlyTheLastBytes)
{
    Cache t;
    for (uint32_t v = 0; v < 4; ++v)
        ASSERT_EQ(t.c->put(t.db, makeId(5), content(5, v, 1000 + v * 7000).data(), 1000 + v * 7000), 0);
    EXPECT_TRUE(t.holds(5, 3, 1000 + 3 * 7000));
    EXPECT_EQ(t.c->remove(t.db, makeId(5)), 0);
    std::vector<uint8_t> out;
    EXPECT_EQ(t.c->get(t.db, makeId(5), out), kuDiskCache::kNotFound);
    EXPECT_EQ(t.c->remove(t.db, makeId(5)), kuDiskCache::kNotFound);
    // A removed large entry takes its file with it.
    ASSERT_EQ(t.c->put(t.db, makeId(6), content(6, 0, 400000).data(), 400000), 0);
    ASSERT_TRUE(t.fs->exists("/cache/cache-1.dat"));
    EXPECT_EQ(t.c->remove(t.db, makeId(6)), 0);
    EXPECT_FALSE(t.fs->exists("/cache/cache-1.dat"));
    EXPECT_EQ(t.file().verify(), "");
}

TEST(kuDiskCacheTest, DatabaseNamesSlotsAndTakeover)
{
    Cache t;
    const std::u16string n119(119, u'a'), n120(120, u'a');
    EXPECT_NE(t.c->openDatabase(n119.c_str(), 1), 0);
    EXPECT_EQ(t.c->openDatabase(n120.c_str(), 1), 0);
    EXPECT_EQ(t.c->openDatabase(u"caf\u0100", 1), 0);
    EXPECT_NE(t.c->openDatabase(u"caf\u00e9", 1), 0);
    // The same name and key give the same slot; another key another one.
    EXPECT_EQ(t.c->openDatabase(u"kh.example.org", 7), t.db);
    EXPECT_NE(t.c->openDatabase(u"kh.example.org", 8), t.db);
    ASSERT_EQ(t.c->put(t.db, makeId(1), "x", 1), 0);
    // Slots: t.db, n119, café, key 8; four more fill them, the ninth takes
    // over the least recently used, which is t.db's (the first of equal times).
    std::vector<uint16_t> ids;
    for (int i = 0; i < 5; ++i)
        ids.push_back(t.c->openDatabase((u"db" + std::u16string(1, char16_t(u'0' + i))).c_str(), 0));
    for (uint16_t id : ids)
        EXPECT_NE(id, 0);
    std::vector<uint8_t> out;
    EXPECT_EQ(t.c->get(t.db, makeId(1), out), kuDiskCache::kNotFound);
    EXPECT_EQ(t.file().verify(), "");
}

TEST(kuDiskCacheTest, DuplicateCreateFailsWithoutWipingTheCache)
{
    Cache t;
    ASSERT_EQ(t.c->put(t.db, makeId(1), content(1, 0, 600).data(), 600), 0);
    ASSERT_EQ(t.c->put(t.db, makeId(2), content(2, 0, 600).data(), 600), 0);
    kuDiskCache::Handle h = 0;
    EXPECT_EQ(t.c->createEntry(t.db, makeId(1), 600, h), kuDiskCache::kExists);
    EXPECT_TRUE(t.holds(2, 0, 600));
}

TEST(kuDiskCacheTest, HandlesReadWriteAndTheirBufferChecks)
{
    Cache t;
    kuDiskCache::Handle h = 0;
    ASSERT_EQ(t.c->createEntry(t.db, makeId(3), 3 * 512, h), 0);
    EXPECT_EQ(t.c->entrySize(h), 3u * 512);
    // Created but not written: not found by others yet.
    kuDiskCache::Handle other = 0;
    EXPECT_EQ(t.c->openEntry(t.db, makeId(3), other), kuDiskCache::kNotFound);
    const auto data = content(3, 0, 3 * 512 - 100);
    EXPECT_EQ(t.c->writeEntry(h, data.data(), 4 * 512), kuDiskCache::kFailed);
    ASSERT_EQ(t.c->writeEntry(h, data.data(), data.size()), 0);
    t.c->closeEntry(h);
    ASSERT_EQ(t.c->openEntry(t.db, makeId(3), h), 0);
    std::vector<uint8_t> buf(3 * 512, 0xEE);
    uint64_t len = 0;
    EXPECT_EQ(t.c->readEntry(h, buf.data(), 2 * 512, len), kuDiskCache::kBadBuffer);
    ASSERT_EQ(t.c->readEntry(h, buf.data(), buf.size(), len), 0);
    EXPECT_EQ(len, 3u * 512);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), buf.begin()));
    // The rest of the last sector is zeros, not what was there before.
    EXPECT_TRUE(std::all_of(buf.begin() + data.size(), buf.end(), [](uint8_t b) { return b == 0; }));
    uint32_t counts[5];
    t.file().listCounts(counts);
    EXPECT_EQ(counts[0], 1u); // busy while the handle is open
    t.c->closeEntry(h);
    t.file().listCounts(counts);
    EXPECT_EQ(counts[0], 0u);
    EXPECT_EQ(counts[2], 1u);
    // A closed handle is refused.
    EXPECT_EQ(t.c->readEntry(h, buf.data(), buf.size(), len), kuDiskCache::kFailed);
    EXPECT_EQ(t.c->entrySize(h), 0u);
}

TEST(kuDiskCacheTest, SectorsAreAllocatedBestFitWithinAGroup)
{
    Cache t;
    auto put = [&](uint32_t key, uint32_t sectors) {
        ASSERT_EQ(t.c->put(t.db, makeId(key), content(key, 0, sectors * 512 - 16).data(), sectors * 512 - 16), 0);
    };
    auto where = [&](uint32_t key) {
        uint32_t first = 0, gen = 0;
        bool large = false;
        EXPECT_TRUE(t.file().locate(t.db, makeId(key), first, gen, large));
        return first;
    };
    put(1, 8);
    put(2, 8);
    const uint32_t g0 = where(1);
    EXPECT_EQ(g0 % 512, 0u);
    EXPECT_EQ(where(2), g0 + 8);
    put(3, 20);
    put(4, 1);
    put(5, 10);
    put(6, 1);
    ASSERT_EQ(t.c->remove(t.db, makeId(3)), 0);
    ASSERT_EQ(t.c->remove(t.db, makeId(5)), 0);
    put(7, 9);
    EXPECT_EQ(where(7), where(4) + 1); // the run of 10, not the run of 20
    EXPECT_EQ(t.file().verify(), "");
}

TEST(kuDiskCacheTest, ManyEntriesSplitBucketsAndStayReadable)
{
    Cache t;
    const uint32_t n = 3000;
    for (uint32_t i = 0; i < n; ++i)
        ASSERT_EQ(t.c->put(t.db, makeId(i), content(i, 0, 100 + i % 900).data(), 100 + i % 900), 0) << i;
    EXPECT_EQ(t.file().verify(), "");
    t.kill();
    EXPECT_EQ(t.file().verify(), "");
    uint32_t found = 0;
    for (uint32_t i = 0; i < n; ++i)
        found += t.holds(i, 0, 100 + i % 900);
    // Killed without a commit: what was stored may be lost, never garbled;
    // all that a full journal buffer carried to the file is back.
    EXPECT_GT(found, n / 2);
    t.c->commit();
    for (uint32_t i = 0; i < n; ++i)
        ASSERT_EQ(t.c->put(t.db, makeId(i), content(i, 1, 300).data(), 300), 0);
    ASSERT_EQ(t.c->commit(), 0);
    t.kill();
    for (uint32_t i = 0; i < n; ++i)
        ASSERT_TRUE(t.holds(i, 1, 300)) << i;
}

TEST(kuDiskCacheTest, AFullCacheEvictsTheLeastRecentlyUsedGroups)
{
    Cache t(32 * kMB);
    const size_t size = 200000;
    // 32 MB hold groups 6-127: 122 groups of one 200 KB entry each.
    for (uint32_t i = 0; i < 200; ++i) {
        ASSERT_EQ(t.c->put(t.db, makeId(i), content(i, 0, size).data(), size), 0) << i;
        if (i == 100) {
            // Key 0 read now is the most recently used group.
            std::vector<uint8_t> out;
            ASSERT_EQ(t.c->get(t.db, makeId(0), out), 0);
        }
    }
    EXPECT_EQ(t.file().verify(), "");
    uint32_t counts[5];
    t.file().listCounts(counts);
    EXPECT_EQ(counts[3], 0u);     // no free group left
    EXPECT_EQ(counts[2], 122u);   // every usable group holds data
    EXPECT_FALSE(t.holds(1, 0, size));
    EXPECT_TRUE(t.holds(199, 0, size));
    EXPECT_TRUE(t.holds(0, 0, size));
    std::vector<uint8_t> out;
    kuDiskCache::Handle h = 0;
    EXPECT_EQ(t.c->openEntry(t.db, makeId(2), h), kuDiskCache::kNotFound);
    t.reopen(32 * kMB);
    EXPECT_EQ(t.file().verify(), "");
    EXPECT_TRUE(t.holds(199, 0, size));
}

TEST(kuDiskCacheTest, GrowingAndShrinkingTheLimit)
{
    Cache t(64 * kMB);
    uint32_t counts[5];
    t.file().listCounts(counts);
    EXPECT_EQ(counts[3], 256u - 6u);
    t.c->setSizeLimit(128 * kMB);
    t.file().listCounts(counts);
    EXPECT_EQ(counts[3], 512u - 6u);
    EXPECT_EQ(counts[4], 8192u - 512u);
    EXPECT_EQ(t.file().appliedLimit(), 128 * kMB);
    // Fill 100 MB, then shrink to 32 MB.
    const size_t size = 200000;
    for (uint32_t i = 0; i < 400; ++i)
        ASSERT_EQ(t.c->put(t.db, makeId(i), content(i, 0, size).data(), size), 0);
    t.c->setSizeLimit(32 * kMB);
    EXPECT_EQ(t.file().verify(), "");
    EXPECT_EQ(t.file().appliedLimit(), 32 * kMB);
    EXPECT_LE(t.fs->bytes(kPath).size(), 32 * kMB);
    uint32_t kept = 0;
    for (uint32_t i = 0; i < 400; ++i) {
        std::vector<uint8_t> out;
        const int32_t st = t.c->get(t.db, makeId(i), out);
        if (st == 0) {
            EXPECT_EQ(out, content(i, 0, size));
            ++kept;
        }
    }
    EXPECT_GT(kept, 0u);
    EXPECT_LE(kept, 122u);
    t.reopen(32 * kMB);
    EXPECT_EQ(t.file().verify(), "");
    for (uint32_t i = 400; i < 500; ++i)
        ASSERT_EQ(t.c->put(t.db, makeId(i), content(i, 0, size).data(), size), 0);
    EXPECT_EQ(t.file().verify(), "");
    EXPECT_LE(t.fs->bytes(kPath).size(), 32 * kMB);
}

TEST(kuDiskCacheTest, ClearRemovesEverythingAndTheLargeFiles)
{
    Cache t;
    ASSERT_EQ(t.c->put(t.db, makeId(1), content(1, 0, 500).data(), 500), 0);
    ASSERT_EQ(t.c->put(t.db, makeId(2), content(2, 0, 500000).data(), 500000), 0);
    ASSERT_EQ(t.c->clear(), 0);
    EXPECT_FALSE(t.fs->exists("/cache/cache-1.dat"));
    t.db = t.c->openDatabase(u"kh.example.org", 7);
    std::vector<uint8_t> out;
    EXPECT_EQ(t.c->get(t.db, makeId(1), out), kuDiskCache::kNotFound);
    EXPECT_EQ(t.fs->bytes(kPath).size(), 384u * 4096u);
}

enum class Damage { Truncated, Junk, OtherByteOrder, BadChecksum, JournalPastEnd, JournalPageOutside };

class kuDiskCacheBadFileTest : public ::testing::TestWithParam<Damage> {};

TEST_P(kuDiskCacheBadFileTest, OpensWithAReportAndNeverServesWrongBytes)
{
    Cache t;
    for (uint32_t i = 0; i < 50; ++i)
        ASSERT_EQ(t.c->put(t.db, makeId(i), content(i, 0, 3000).data(), 3000), 0);
    ASSERT_EQ(t.c->commit(), 0);
    auto fs = t.fs->copy(); // as after a kill: the journal still holds it all
    t.c.reset();
    std::vector<uint8_t> img = fs->bytes(kPath);
    std::mt19937 rng(7);
    const size_t journal = 1552 * 512;
    switch (GetParam()) {
    case Damage::Truncated:
        img.resize(100000);
        break;
    case Damage::Junk:
        for (auto& b : img)
            b = static_cast<uint8_t>(rng());
        break;
    case Damage::OtherByteOrder:
        for (size_t i = 0; i < 1108; i += 4)
            std::reverse(img.begin() + i, img.begin() + i + 4);
        break;
    case Damage::BadChecksum:
        img[200] ^= 1;
        break;
    case Damage::JournalPastEnd:
        // The newest sector's tail points past the journal's end.
        for (size_t s = 0; s < 1520; ++s) {
            uint8_t* p = &img[journal + s * 512];
            if (p[4] | p[5] | p[6] | p[7]) {
                p[8] = 0xFF, p[9] = 0xFF, p[10] = 0xFF, p[11] = 0x00;
                uint32_t sum = 0;
                for (int k = 4; k < 512; ++k)
                    sum += p[k];
                p[0] = uint8_t(sum), p[1] = uint8_t(sum >> 8), p[2] = uint8_t(sum >> 16), p[3] = uint8_t(sum >> 24);
            }
        }
        break;
    case Damage::JournalPageOutside:
        // A page record of the first transaction names a page past the end.
        {
            uint8_t* p = &img[journal];
            p[16 + 4] = 0xF0, p[16 + 5] = 0xFF, p[16 + 6] = 0x07, p[16 + 7] = 0x00;
            uint32_t sum = 0;
            for (int k = 4; k < 512; ++k)
                sum += p[k];
            p[0] = uint8_t(sum), p[1] = uint8_t(sum >> 8), p[2] = uint8_t(sum >> 16), p[3] = uint8_t(sum >> 24);
        }
        break;
    }
    fs->setBytes(kPath, img);
    t.fs = std::move(fs);
    t.open();
    ASSERT_TRUE(t.c->isOpen());
    EXPECT_EQ(t.file().verify(), "");
    for (uint32_t i = 0; i < 50; ++i) {
        std::vector<uint8_t> out;
        if (t.c->get(t.db, makeId(i), out) == 0) {
            EXPECT_EQ(out, content(i, 0, 3000)) << i;
        }
    }
    // It works as a cache again.
    ASSERT_EQ(t.c->put(t.db, makeId(99), content(99, 0, 3000).data(), 3000), 0);
    EXPECT_TRUE(t.holds(99, 0, 3000));
}

INSTANTIATE_TEST_SUITE_P(Files, kuDiskCacheBadFileTest,
                         ::testing::Values(Damage::Truncated, Damage::Junk, Damage::OtherByteOrder,
                                           Damage::BadChecksum, Damage::JournalPastEnd,
                                           Damage::JournalPageOutside));

TEST(kuDiskCacheTest, AFolderThatCannotBeCreatedLeavesTheCacheClosed)
{
    static int told = 0;
    const auto before = kuDiskCache::setNoDiskCacheHandler([] { ++told; });
    kuDiskCache c(std::string("/proc/no-such-place/solvane"), 64 * kMB);
    kuDiskCache::setNoDiskCacheHandler(before);
    EXPECT_FALSE(c.isOpen());
    EXPECT_EQ(told, 1);
    EXPECT_EQ(c.openDatabase(u"x", 1), 0);
    std::vector<uint8_t> out;
    EXPECT_EQ(c.put(1, makeId(1), "x", 1), kuDiskCache::kFailed);
    EXPECT_EQ(c.get(1, makeId(1), out), kuDiskCache::kFailed);
    EXPECT_EQ(c.reset(), kuDiskCache::kFailed);
}

// On a file system that cannot reserve space the index pages' homes stay
// holes until they are written; a run killed before that meets a full disk
// at the next start: the sound file is kept (not deleted and made anew),
// and opens with every entry once there is room.
TEST(kuDiskCacheTest, ASoundFileThatMeetsAFullDiskAtItsStartIsKept)
{
    Cache t;
    t.fs->reserveTakesNoSpace(true);
    constexpr uint32_t n = 400;
    for (uint32_t i = 0; i < n; ++i) {
        const auto v = content(i, 1, 2000);
        ASSERT_EQ(t.c->put(t.db, makeId(i), v.data(), v.size()), kuDiskCache::kOk);
    }
    ASSERT_EQ(t.c->commit(), kuDiskCache::kOk);
    auto image = t.fs->copy(); // what reached the disk when the run was killed
    t.fs->stopAfter(0);
    t.fs->failReads(true);
    t.c.reset();
    t.fs = std::move(image);
    t.fs->fullDisk(true);
    t.open();
    // An opening writes nothing home, so it opens on the full disk; what it
    // holds is served.
    ASSERT_TRUE(t.c->isOpen());
    for (uint32_t i = 0; i < n; ++i)
        ASSERT_TRUE(t.holds(i, 1, 2000)) << i;
    ASSERT_TRUE(t.fs->exists(kPath)) << "the sound file is kept";
    t.fs->fullDisk(false);
    t.reopen();
    ASSERT_TRUE(t.c->isOpen());
    uint32_t held = 0;
    for (uint32_t i = 0; i < n; ++i)
        held += t.holds(i, 1, 2000);
    EXPECT_EQ(held, n);
    EXPECT_EQ(t.file().verify(), "");
}

// A durable insert costs one sync: the entry's bytes and the journal that
// points at them go out together and are synced once.
TEST(kuDiskCacheTest, ADurableInsertSyncsOnce)
{
    Cache t;
    for (uint32_t i = 0; i < 40; ++i) {
        const auto v = content(i, 1, 20000);
        const uint64_t before = t.fs->syncs();
        ASSERT_EQ(t.c->put(t.db, makeId(i), v.data(), v.size()), kuDiskCache::kOk);
        ASSERT_EQ(t.c->commit(), kuDiskCache::kOk);
        EXPECT_EQ(t.fs->syncs() - before, 1u) << "insert " << i;
    }
}

// Reopening after a kill replays the journal and writes nothing: the replayed
// changes go home later, as any others do, and the journal goes on from
// where the replay ended, through a second kill.
TEST(kuDiskCacheTest, ReopeningAfterAKillWritesNothing)
{
    Cache t;
    constexpr uint32_t n = 300;
    auto fill = [&](uint32_t from, uint32_t version) {
        for (uint32_t i = from; i < from + n; ++i) {
            const auto v = content(i, version, 2000);
            ASSERT_EQ(t.c->put(t.db, makeId(i), v.data(), v.size()), kuDiskCache::kOk);
            if (i % 10 == 9) {
                ASSERT_EQ(t.c->commit(), kuDiskCache::kOk);
            }
        }
    };
    fill(0, 1);
    t.kill();
    ASSERT_TRUE(t.c->isOpen());
    EXPECT_EQ(t.fs->writes(), 0u);
    EXPECT_LE(t.fs->syncs(), 1u);
    fill(n, 2);
    t.kill();
    ASSERT_TRUE(t.c->isOpen());
    EXPECT_EQ(t.fs->writes(), 0u);
    for (uint32_t i = 0; i < 2 * n; ++i)
        ASSERT_TRUE(t.holds(i, i < n ? 1 : 2, 2000)) << i;
    EXPECT_EQ(t.file().verify(), "");
}

// The cache folder comes from the user's own home (the password database's
// when HOME is not set), and a folder or cache file of another user's is
// never used: the cache stays closed and the user is told.
TEST(kuDiskCacheTest, OnlyTheUsersOwnFoldersAndFilesAreUsed)
{
    {
        const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
        const std::string xdg = std::getenv("XDG_CACHE_HOME") ? std::getenv("XDG_CACHE_HOME") : "";
        ::unsetenv("HOME");
        ::unsetenv("XDG_CACHE_HOME");
        const passwd* pw = ::getpwuid(::geteuid());
        ASSERT_NE(pw, nullptr);
        EXPECT_EQ(kuDiskCache::defaultFolder(), std::string(pw->pw_dir) + "/.cache/Solvane");
        if (!home.empty())
            ::setenv("HOME", home.c_str(), 1);
        if (!xdg.empty())
            ::setenv("XDG_CACHE_HOME", xdg.c_str(), 1);
    }
    namespace fs = std::filesystem;
    const char* tmp = std::getenv("TMPDIR");
    const fs::path base = fs::path(tmp ? tmp : "/tmp") / "dc_owners";
    constexpr uid_t kOther = 12345;
    enum Whose { ParentOfAnother, FolderOfAnother, FileOfAnother };
    for (Whose whose : {ParentOfAnother, FolderOfAnother, FileOfAnother}) {
        SCOPED_TRACE(int(whose));
        fs::remove_all(base);
        fs::create_directories(base);
        fs::path folder = base / "cache" / "Solvane";
        if (whose == ParentOfAnother) {
            // Like a /tmp/.cache that another user made, open to everyone.
            fs::create_directories(base / "cache");
            fs::permissions(base / "cache", fs::perms::all);
            if (::chown((base / "cache").c_str(), kOther, kOther) != 0)
                GTEST_SKIP() << "files of another user cannot be made here";
        } else {
            {
                kuDiskCache c(folder.string(), 64 * kMB);
                ASSERT_TRUE(c.isOpen());
                const uint16_t db = c.openDatabase(u"kh.example.org", 7);
                ASSERT_EQ(c.put(db, makeId(1), "abc", 3), kuDiskCache::kOk);
            }
            const fs::path owned = whose == FolderOfAnother ? folder : folder / "cache.dat";
            if (whose == FolderOfAnother)
                fs::permissions(folder, fs::perms::all);
            if (::chown(owned.c_str(), kOther, kOther) != 0)
                GTEST_SKIP() << "files of another user cannot be made here";
        }
        std::vector<uint8_t> before;
        if (fs::exists(folder / "cache.dat")) {
            std::ifstream f(folder / "cache.dat", std::ios::binary);
            before.assign(std::istreambuf_iterator<char>(f), {});
        }
        static int told = 0;
        told = 0;
        const auto previous = kuDiskCache::setNoDiskCacheHandler([] { ++told; });
        {
            kuDiskCache c(folder.string(), 64 * kMB);
            EXPECT_FALSE(c.isOpen());
        }
        kuDiskCache::setNoDiskCacheHandler(previous);
        EXPECT_EQ(told, 1);
        if (whose == ParentOfAnother) {
            EXPECT_FALSE(fs::exists(folder)) << "nothing is made inside another user's folder";
        } else {
            std::ifstream f(folder / "cache.dat", std::ios::binary);
            const std::vector<uint8_t> after(std::istreambuf_iterator<char>(f), {});
            EXPECT_EQ(after, before) << "another user's cache file is left as it was";
        }
    }
    fs::remove_all(base);
}

} // namespace
} // namespace ku::ZARN::test
