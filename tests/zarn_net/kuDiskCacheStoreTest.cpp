// The loader's store over the journalled disk cache: exact lengths across a
// reopening, refused damage, the limits of its sizes, and the cache
// context's hold on it.
#include "Cache/DiskCache/kuCacheContext.h"
#include "Cache/DiskCache/kuDiskCache.h"
#include "Cache/DiskCache/kuDiskCacheFile.h"
#include "Cache/Net/kuNLDiskStore.h"
#include "Cache/kuCacheId.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <unistd.h>
#include <vector>

using namespace ku::ZARN;

namespace {

constexpr int32_t kBadBuffer = static_cast<int32_t>(0xC0000001u);
// 64 MiB, far more than the entries of any test here add up to, so none should be pushed out for
// lack of room.
constexpr uint64_t kLimit = 64u << 20;

// Widens byte by byte, which is right for plain ASCII only.
std::u16string u16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

kuCacheId idNo(int n)
{
    uint8_t d[32] = {};
    // Writes n as six base-4 digits, lowest first: 100 gives 0, 1, 2, 1, 0, 0. Ids are distinct
    // for n from 0 to 4095; beyond that they repeat.
    for (int i = 0; i < 6; ++i)
        d[i] = uint8_t((n >> (2 * i)) & 3);
    return kuCacheId::make(0x0180, 1, 0, 6, d);
}

std::vector<uint8_t> bytes(size_t n, int seed)
{
    std::vector<uint8_t> v(n);
    // A xorshift generator: the same size and seed give the same bytes, so tests rebuild the
    // expected data instead of keeping it. The state must not be 0, or every byte would be 0; the
    // small seeds used here keep it clear of that.
    uint32_t x = 2463534242u + uint32_t(seed);
    for (auto& b : v) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = uint8_t(x);
    }
    return v;
}

// A folder that is emptied before use and removed afterwards. The process id in its name keeps
// parallel runs apart. Declare it before any store that uses it, so that the store is destroyed
// first and has closed its files when the folder goes.
struct Folder {
    std::filesystem::path path;
    explicit Folder(const std::string& name)
    {
        path = std::filesystem::path(::testing::TempDir()) / ("store-" + name + "-" + std::to_string(::getpid()));
        std::filesystem::remove_all(path);
    }
    ~Folder() { std::filesystem::remove_all(path); }
    std::u16string name() const { return u16(path.string()); }
};

// Writes a whole entry and returns the first failing status. The handle is closed after a failed
// write too.
int32_t store(kuNLDiskStore& s, uint16_t db, const kuCacheId& id, const std::vector<uint8_t>& data)
{
    kuNLEntry* e = nullptr;
    int32_t st = s.createEntry(db, id, data.size(), e);
    if (st != 0)
        return st;
    st = s.writeEntry(e, data.data(), data.size());
    s.closeEntry(e);
    return st;
}

// The entry's bytes as the loader reads them; its status.
int32_t fetch(kuNLDiskStore& s, uint16_t db, const kuCacheId& id, std::vector<uint8_t>& out)
{
    out.clear();
    kuNLEntry* e = nullptr;
    int32_t st = s.openEntry(db, id, e);
    if (st != 0)
        return st;
    const size_t n = s.entrySize(e);
    out.resize(n);
    // A size of 0 is how the store reports a damaged entry, so it becomes kuDISK_NO_DATA without a
    // read.
    st = n ? s.readEntry(e, out.data(), n) : kuDISK_NO_DATA;
    s.closeEntry(e);
    return st;
}

// Flips one byte of an entry where the file keeps it (offset from the start
// of the entry's bytes, its head included).
void damage(const Folder& f, kuDiskCacheStore& s, uint16_t db, const kuCacheId& id, uint64_t offset)
{
    uint32_t first = 0, generation = 0;
    bool large = false;
    ASSERT_TRUE(s.diskCache().fileForTests()->locate(db, id, first, generation, large));
    // A large entry starts at the beginning of its own file. A small one starts at its first
    // sector in the shared file, so sector 3 with offset 16 means byte 1552.
    const std::filesystem::path file =
        large ? f.path / ("cache-" + std::to_string(first) + ".dat") : f.path / "cache.dat";
    const uint64_t at = large ? offset : uint64_t(first) * 512 + offset;
    std::fstream io(file, std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(io.good()) << file;
    io.seekg(std::streamoff(at));
    char c = 0;
    io.read(&c, 1);
    c = char(c ^ 0x5A);
    // A file stream needs a new seek between reading and writing, and the read has moved the
    // position on by one. XOR with a value other than 0 is certain to change the byte.
    io.seekp(std::streamoff(at));
    io.write(&c, 1);
}

TEST(kuDiskCacheStoreTest, EntriesComeBackWithTheirExactLengthAfterAReopening)
{
    Folder f("exact");
    // Around the sector, the largest entry inside the cache file and the
    // first that gets a file of its own.
    const size_t sizes[] = {1, 100, 496, 497, 512, 4080, 70000, 511 * 512 - 16, 511 * 512 - 15, 1u << 20};
    uint16_t db = 0;
    {
        kuDiskCacheStore s(f.name(), kLimit);
        ASSERT_TRUE(s.isOpen());
        EXPECT_EQ(s.alignment(), 1u);
        ASSERT_EQ(s.openDatabase(u"127.0.0.1", 8080, db), 0);
        for (size_t i = 0; i < std::size(sizes); ++i)
            ASSERT_EQ(store(s, db, idNo(int(i)), bytes(sizes[i], int(i))), 0) << sizes[i];
        // The block ends right after this and destroys the store. That has to happen before the
        // reopening, because a second cache over a folder still in use stays closed.
        EXPECT_EQ(s.flush(), 0);
    }
    kuDiskCacheStore s(f.name(), kLimit);
    uint16_t again = 0;
    ASSERT_EQ(s.openDatabase(u"127.0.0.1", 8080, again), 0);
    EXPECT_EQ(again, db) << "the same server finds its database again";
    for (size_t i = 0; i < std::size(sizes); ++i) {
        std::vector<uint8_t> out;
        ASSERT_EQ(fetch(s, db, idNo(int(i)), out), 0) << sizes[i];
        EXPECT_EQ(out, bytes(sizes[i], int(i))) << sizes[i];
    }
    // Another port of the same host is another database.
    uint16_t other = 0;
    ASSERT_EQ(s.openDatabase(u"127.0.0.1", 8081, other), 0);
    EXPECT_NE(other, db);
    std::vector<uint8_t> out;
    EXPECT_EQ(fetch(s, other, idNo(0), out), kuDISK_NOT_FOUND);
    // A host name the cache cannot keep is refused, not cut short.
    uint16_t none = 7;
    EXPECT_NE(s.openDatabase(std::u16string(120, u'h'), 80, none), 0);
    EXPECT_EQ(none, 0);
}

TEST(kuDiskCacheStoreTest, ADamagedEntryIsRefused)
{
    Folder f("damage");
    kuDiskCacheStore s(f.name(), kLimit);
    uint16_t db = 0;
    ASSERT_EQ(s.openDatabase(u"h", 80, db), 0);
    struct Case {
        const char* what;
        size_t size;
        uint64_t offset;
    } cases[] = {
        {"tag", 3000, 1},          {"length", 3000, 5},           {"check", 3000, 9},
        {"first byte", 3000, 16},  {"last byte", 3000, 16 + 2999}, {"large, first byte", 300000, 16},
        {"large, length", 300000, 4}, {"large, last byte", 300000, 16 + 299999},
    };
    int n = 100;
    for (const Case& c : cases) {
        const kuCacheId id = idNo(n++);
        // n has already moved on, so the first case has id 100 and seed 101. The later calls in
        // this round use the same n and so expect the same bytes.
        ASSERT_EQ(store(s, db, id, bytes(c.size, n)), 0) << c.what;
        damage(f, s, db, id, c.offset);
        kuNLEntry* e = nullptr;
        // Damage does not make the open fail. The handle is valid but has size 0, and it must
        // still be closed.
        ASSERT_EQ(s.openEntry(db, id, e), 0) << c.what;
        EXPECT_EQ(s.entrySize(e), 0u) << c.what;
        std::vector<uint8_t> buf(c.size);
        EXPECT_EQ(s.readEntry(e, buf.data(), buf.size()), kuDISK_NO_DATA) << c.what;
        s.closeEntry(e);
        // Past the damage: the caller removes it, a fresh copy serves.
        EXPECT_EQ(s.removeEntry(db, id), 0) << c.what;
        ASSERT_EQ(store(s, db, id, bytes(c.size, n)), 0) << c.what;
        std::vector<uint8_t> out;
        EXPECT_EQ(fetch(s, db, id, out), 0) << c.what;
        EXPECT_EQ(out, bytes(c.size, n)) << c.what;
    }
    // An entry is checked against its own id: another entry's bytes moved
    // under it are refused.
    const auto a = bytes(1500, 7), b = bytes(1500, 8);
    ASSERT_EQ(store(s, db, idNo(1), a), 0);
    ASSERT_EQ(store(s, db, idNo(2), b), 0);
    uint32_t firstA = 0, firstB = 0, generation = 0;
    bool large = false;
    ASSERT_TRUE(s.diskCache().fileForTests()->locate(db, idNo(1), firstA, generation, large));
    ASSERT_TRUE(s.diskCache().fileForTests()->locate(db, idNo(2), firstB, generation, large));
    {
        std::fstream io(f.path / "cache.dat", std::ios::in | std::ios::out | std::ios::binary);
        std::vector<char> raw(1024);
        io.seekg(std::streamoff(firstA) * 512);
        io.read(raw.data(), std::streamsize(raw.size()));
        io.seekp(std::streamoff(firstB) * 512);
        io.write(raw.data(), std::streamsize(raw.size()));
    }
    std::vector<uint8_t> out;
    EXPECT_EQ(fetch(s, db, idNo(2), out), kuDISK_NO_DATA);
    // Entry 1 was only read for the copy, so it must still be served whole.
    EXPECT_EQ(fetch(s, db, idNo(1), out), 0);
    EXPECT_EQ(out, a);
}

TEST(kuDiskCacheStoreTest, SizesThatDoNotFitAreRefused)
{
    Folder f("limits");
    kuDiskCacheStore s(f.name(), kLimit);
    uint16_t db = 0;
    ASSERT_EQ(s.openDatabase(u"h", 80, db), 0);
    // Adding the 16-byte head to these sizes is the trap: the maximum less 15 wraps round to
    // exactly 0 and the maximum to 15, so a check made after the addition would let them through.
    for (size_t size : {size_t(0), size_t(0x7FFFFFFF), std::numeric_limits<size_t>::max(),
                        std::numeric_limits<size_t>::max() - 15}) {
        // A made-up pointer that is never followed. It shows that a refused createEntry sets the
        // handle to null and does not leave the caller's old value.
        kuNLEntry* e = reinterpret_cast<kuNLEntry*>(1);
        EXPECT_EQ(s.createEntry(db, idNo(1), size, e), kBadBuffer) << size;
        EXPECT_EQ(e, nullptr);
    }
    const auto data = bytes(1000, 1);
    ASSERT_EQ(store(s, db, idNo(2), data), 0);
    kuNLEntry* e = nullptr;
    ASSERT_EQ(s.openEntry(db, idNo(2), e), 0);
    ASSERT_EQ(s.entrySize(e), 1000u);
    std::vector<uint8_t> small(999);
    // The buffer must match the entry's size: one byte short is refused, as is a null buffer with
    // the right size. Neither refusal spoils the handle, as the read below shows.
    EXPECT_EQ(s.readEntry(e, small.data(), small.size()), kBadBuffer);
    EXPECT_EQ(s.readEntry(e, nullptr, 1000), kBadBuffer);
    std::vector<uint8_t> big(1000);
    EXPECT_EQ(s.readEntry(e, big.data(), big.size()), 0) << "the entry is read again after a refused read";
    EXPECT_EQ(big, data);
    s.closeEntry(e);
    // A write larger than the entry was created for does not fit in it.
    ASSERT_EQ(s.createEntry(db, idNo(3), 100, e), 0);
    const auto more = bytes(5000, 2);
    EXPECT_NE(s.writeEntry(e, more.data(), more.size()), 0);
    EXPECT_EQ(s.writeEntry(e, more.data(), 0), kBadBuffer);
    s.closeEntry(e);
    std::vector<uint8_t> out;
    // An entry that was created but never written successfully leaves nothing behind to find.
    EXPECT_EQ(fetch(s, db, idNo(3), out), kuDISK_NOT_FOUND);
}

// Counts the events. The context is given its address, so each test removes it again before it
// goes out of scope.
struct NoDisk final : NoDiskCacheObserver {
    int calls = 0;
    void onNoDiskCache(const NoDiskCacheEvent&) override { ++calls; }
};

TEST(kuDiskCacheStoreTest, TheCacheContextClearsTheStoresCacheWhileItLives)
{
    Folder f("context");
    CacheContext* ctx = kuCacheContext::getSingleton();
    const auto data = bytes(2000, 3);
    uint16_t db = 0;
    {
        std::unique_ptr<kuNLDiskStore> s(openDiskCacheStore(f.name(), kLimit));
        ASSERT_TRUE(s);
        ASSERT_EQ(s->openDatabase(u"h", 80, db), 0);
        ASSERT_EQ(store(*s, db, idNo(1), data), 0);
        kuNLEntry* open = nullptr;
        ASSERT_EQ(s->openEntry(db, idNo(1), open), 0);
        // The clear comes while a handle is open. That handle must then report size 0 and still be
        // closed in the normal way.
        EXPECT_EQ(ctx->clearDiskCache(), 0);
        // Handles from before the clear are dead, not someone else's.
        EXPECT_EQ(s->entrySize(open), 0u);
        s->closeEntry(open);
        std::vector<uint8_t> out;
        // The database is opened again after the clear, and the number it returns is the one used
        // from here on.
        ASSERT_EQ(s->openDatabase(u"h", 80, db), 0);
        EXPECT_EQ(fetch(*s, db, idNo(1), out), kuDISK_NOT_FOUND);
        // Written after the first clear, so when it is missing further down, only the second clear
        // can have removed it.
        ASSERT_EQ(store(*s, db, idNo(2), data), 0);
    }
    // Gone with its store: the context clears the file in the folder it
    // had, and never reaches the store's cache again.
    EXPECT_EQ(ctx->clearDiskCache(), 0);
    kuDiskCacheStore s(f.name(), kLimit);
    ASSERT_EQ(s.openDatabase(u"h", 80, db), 0);
    std::vector<uint8_t> out;
    EXPECT_EQ(fetch(s, db, idNo(2), out), kuDISK_NOT_FOUND);

    // A folder where no cache can be made: no store, and the event.
    NoDisk o;
    ASSERT_TRUE(ctx->addNoDiskCacheObserver(&o));
    {
        std::ofstream(f.path / "plain-file") << "x";
        // The parent of this path is a regular file, so no folder can be created below it. The
        // function then returns null, which the unique_ptr holds as empty.
        std::unique_ptr<kuNLDiskStore> none(openDiskCacheStore(u16((f.path / "plain-file" / "cache").string()), kLimit));
        EXPECT_FALSE(none);
    }
    EXPECT_EQ(o.calls, 1);
    ctx->removeNoDiskCacheObserver(&o);
}

} // namespace

namespace {

TEST(kuDiskCacheStoreTest, ASecondCacheOverTheSameFolderStaysClosedWhileTheFirstLives)
{
    Folder f("shared");
    NoDisk o;
    CacheContext* ctx = kuCacheContext::getSingleton();
    ASSERT_TRUE(ctx->addNoDiskCacheObserver(&o));
    const auto data = bytes(3000, 9);
    uint16_t db = 0;
    {
        // The block limits the life of the first store; the reopening after it works only because
        // the store has gone by then.
        kuDiskCacheStore first(f.name(), kLimit);
        ASSERT_TRUE(first.isOpen());
        ASSERT_EQ(first.openDatabase(u"h", 80, db), 0);
        ASSERT_EQ(store(first, db, idNo(1), data), 0);
        {
            // Another program on the same cache folder: no cache for it, the
            // event, and the file is left as it is.
            kuDiskCacheStore second(f.name(), kLimit);
            EXPECT_FALSE(second.isOpen());
            EXPECT_EQ(o.calls, 1);
            uint16_t none = 0;
            EXPECT_NE(second.openDatabase(u"h", 80, none), 0);
            // A reset through the closed cache must fail. If it went ahead, it would wipe the
            // entry that the first store is still serving, which the fetch below would show.
            EXPECT_EQ(second.diskCache().reset(), kuDiskCache::kFailed);
        }
        std::vector<uint8_t> out;
        EXPECT_EQ(fetch(first, db, idNo(1), out), 0);
        EXPECT_EQ(out, data);
    }
    kuDiskCacheStore after(f.name(), kLimit);
    ASSERT_TRUE(after.isOpen()) << "the folder is free once the first has gone";
    ASSERT_EQ(after.openDatabase(u"h", 80, db), 0);
    std::vector<uint8_t> out;
    // The entry has outlived both the refused second cache and the closing of the first.
    EXPECT_EQ(fetch(after, db, idNo(1), out), 0);
    EXPECT_EQ(out, data);
    ctx->removeNoDiskCacheObserver(&o);
}

} // namespace
