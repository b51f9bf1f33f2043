// The disk cache beside SQLite (WAL, one table keyed by the 16-byte id with
// blob values, tuned as its users tune it) on the same disk, each pair doing
// the same work with the same promise about what survives:
// - durable single inserts of 20 KB entries (the cache's put and commit;
//   SQLite with synchronous=FULL, and NORMAL beside it, which survives a
//   killed process but not a power cut);
// - batches of 100 inserts made durable by one commit;
// - warm lookups over a 40 MB set (SQLite with a 64 MB page cache and a
//   256 MB map, so that its reads come from memory as the cache's do);
// - reopening a 100 MB store after a child that held it open was killed.
// The files go under $TMPDIR (default /tmp) and are removed at the end, also
// when a benchmark fails; a failed operation fails the run.
#include "DiskCache/kuDiskCache.h"

#include "Cache/kuCacheId.h"

#include "BenchRun.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <random>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using ku::ZARN::kuCacheId;
using ku::ZARN::kuDiskCache;
namespace fs = std::filesystem;

constexpr size_t kEntry = 20 * 1024;
constexpr uint64_t kLimit = 2000ull << 20;
bool gFailed = false;

void fail(benchmark::State& state, const char* what)
{
    gFailed = true;
    state.SkipWithError(what);
}

// The run's own folder; removed when the program ends, however it ends
// short of a signal.
struct ScratchRoot {
    fs::path path;
    ScratchRoot()
    {
        const char* t = std::getenv("TMPDIR");
        path = fs::path(t && *t ? t : "/tmp") / ("solvane-bench-" + std::to_string(::getpid()));
    }
    ~ScratchRoot() { remove(); }
    void remove()
    {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};
ScratchRoot& scratchRoot()
{
    static ScratchRoot root;
    return root;
}

// A benchmark's folder, removed when the benchmark returns.
struct Scratch {
    fs::path path;
    explicit Scratch(const char* name) : path(scratchRoot().path / name)
    {
        std::error_code ec;
        fs::remove_all(path, ec);
        fs::create_directories(path);
    }
    ~Scratch()
    {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
};

kuCacheId idOf(uint32_t n)
{
    kuCacheId id;
    id.w[0] = 0x01820000u;
    id.w[1] = 18;
    id.w[2] = n * 2654435761u;
    id.w[3] = n;
    return id;
}

std::vector<uint8_t> payload(uint32_t n)
{
    std::vector<uint8_t> v(kEntry);
    uint32_t x = n * 0x9E3779B9u + 1;
    for (auto& b : v) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    return v;
}

struct Sql {
    sqlite3* db = nullptr;
    sqlite3_stmt* put = nullptr;
    sqlite3_stmt* get = nullptr;
    bool ok = false;
    // sync: FULL or NORMAL. warm: the page cache and map sized for a warm
    // set of 40 MB, as users tune a store read far more than written.
    Sql(const fs::path& file, const char* sync, bool warm = false)
    {
        ok = sqlite3_open(file.c_str(), &db) == SQLITE_OK && exec("PRAGMA journal_mode=WAL") &&
             exec(std::string("PRAGMA synchronous=") + sync) &&
             (!warm || (exec("PRAGMA cache_size=-65536") && exec("PRAGMA mmap_size=268435456"))) &&
             exec("CREATE TABLE IF NOT EXISTS cache(id BLOB PRIMARY KEY, v BLOB) WITHOUT ROWID") &&
             sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO cache(id, v) VALUES(?, ?)", -1, &put, nullptr) ==
                 SQLITE_OK &&
             sqlite3_prepare_v2(db, "SELECT v FROM cache WHERE id = ?", -1, &get, nullptr) == SQLITE_OK;
    }
    ~Sql()
    {
        sqlite3_finalize(put);
        sqlite3_finalize(get);
        sqlite3_close(db);
    }
    bool exec(const std::string& sql) { return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK; }
    bool insert(uint32_t n, const std::vector<uint8_t>& v)
    {
        uint8_t key[16];
        idOf(n).toBytes(key);
        sqlite3_bind_blob(put, 1, key, 16, SQLITE_STATIC);
        sqlite3_bind_blob(put, 2, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
        const bool done = sqlite3_step(put) == SQLITE_DONE;
        sqlite3_reset(put);
        return done;
    }
    size_t lookup(uint32_t n, std::vector<uint8_t>& out)
    {
        uint8_t key[16];
        idOf(n).toBytes(key);
        sqlite3_bind_blob(get, 1, key, 16, SQLITE_STATIC);
        size_t got = 0;
        if (sqlite3_step(get) == SQLITE_ROW) {
            const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(get, 0));
            got = static_cast<size_t>(sqlite3_column_bytes(get, 0));
            out.assign(p, p + got);
        }
        sqlite3_reset(get);
        return got;
    }
};

// Durable on return, each one: the cache's commit after every put beside
// SQLite's commit of each insert with synchronous=FULL (and NORMAL).
void BM_DiskCache_InsertCommit20K(benchmark::State& state)
{
    const Scratch dir("dc-insert-commit");
    kuDiskCache c(dir.path.string(), kLimit);
    const uint16_t db = c.openDatabase(u"bench", 1);
    if (!db) {
        fail(state, "no cache");
        return;
    }
    const auto v = payload(1);
    uint32_t n = 0;
    for (auto _ : state) {
        if (c.put(db, idOf(n++), v.data(), v.size()) != kuDiskCache::kOk || c.commit() != kuDiskCache::kOk) {
            fail(state, "put or commit failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DiskCache_InsertCommit20K)->Iterations(300)->UseRealTime();

void sqliteInsertEach(benchmark::State& state, const char* sync, const char* name)
{
    const Scratch dir(name);
    Sql s(dir.path / "cache.db", sync);
    if (!s.ok) {
        fail(state, "no database");
        return;
    }
    const auto v = payload(1);
    uint32_t n = 0;
    for (auto _ : state) {
        if (!s.insert(n++, v)) {
            fail(state, "insert failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
void BM_SQLite_InsertFull20K(benchmark::State& state) { sqliteInsertEach(state, "FULL", "sql-insert-full"); }
BENCHMARK(BM_SQLite_InsertFull20K)->Iterations(300)->UseRealTime();

void BM_SQLite_InsertNormal20K(benchmark::State& state) { sqliteInsertEach(state, "NORMAL", "sql-insert-normal"); }
BENCHMARK(BM_SQLite_InsertNormal20K)->Iterations(300)->UseRealTime();

// 100 inserts and one commit that makes them durable, on both sides.
constexpr uint32_t kBatch = 100;

void BM_DiskCache_InsertBatch20K(benchmark::State& state)
{
    const Scratch dir("dc-insert-batch");
    kuDiskCache c(dir.path.string(), kLimit);
    const uint16_t db = c.openDatabase(u"bench", 1);
    if (!db) {
        fail(state, "no cache");
        return;
    }
    const auto v = payload(1);
    uint32_t n = 0;
    for (auto _ : state) {
        for (uint32_t i = 0; i < kBatch; ++i)
            if (c.put(db, idOf(n++), v.data(), v.size()) != kuDiskCache::kOk) {
                fail(state, "put failed");
                return;
            }
        if (c.commit() != kuDiskCache::kOk) {
            fail(state, "commit failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.SetBytesProcessed(state.iterations() * kBatch * kEntry);
}
BENCHMARK(BM_DiskCache_InsertBatch20K)->Iterations(20)->UseRealTime();

void BM_SQLite_InsertBatch20K(benchmark::State& state)
{
    const Scratch dir("sql-insert-batch");
    Sql s(dir.path / "cache.db", "FULL");
    if (!s.ok) {
        fail(state, "no database");
        return;
    }
    const auto v = payload(1);
    uint32_t n = 0;
    for (auto _ : state) {
        bool ok = s.exec("BEGIN");
        for (uint32_t i = 0; i < kBatch && ok; ++i)
            ok = s.insert(n++, v);
        if (!ok || !s.exec("COMMIT")) {
            fail(state, "insert or commit failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.SetBytesProcessed(state.iterations() * kBatch * kEntry);
}
BENCHMARK(BM_SQLite_InsertBatch20K)->Iterations(20)->UseRealTime();

constexpr uint32_t kWarm = 2000; // 40 MB

void BM_DiskCache_WarmLookup(benchmark::State& state)
{
    const Scratch dir("dc-lookup");
    kuDiskCache c(dir.path.string(), kLimit);
    const uint16_t db = c.openDatabase(u"bench", 1);
    if (!db) {
        fail(state, "no cache");
        return;
    }
    for (uint32_t i = 0; i < kWarm; ++i) {
        const auto v = payload(i);
        if (c.put(db, idOf(i), v.data(), v.size()) != kuDiskCache::kOk) {
            fail(state, "put failed");
            return;
        }
    }
    if (c.commit() != kuDiskCache::kOk) {
        fail(state, "commit failed");
        return;
    }
    std::mt19937 rng(1);
    std::vector<uint8_t> out;
    for (uint32_t i = 0; i < kWarm; ++i)
        c.get(db, idOf(i), out);
    for (auto _ : state) {
        if (c.get(db, idOf(rng() % kWarm), out) != kuDiskCache::kOk || out.size() != kEntry) {
            fail(state, "lookup missed");
            return;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DiskCache_WarmLookup)->Iterations(20000)->UseRealTime();

void BM_SQLite_WarmLookup(benchmark::State& state)
{
    const Scratch dir("sql-lookup");
    Sql s(dir.path / "cache.db", "NORMAL", true);
    if (!s.ok || !s.exec("BEGIN")) {
        fail(state, "no database");
        return;
    }
    for (uint32_t i = 0; i < kWarm; ++i)
        if (!s.insert(i, payload(i))) {
            fail(state, "insert failed");
            return;
        }
    if (!s.exec("COMMIT")) {
        fail(state, "commit failed");
        return;
    }
    std::mt19937 rng(1);
    std::vector<uint8_t> out;
    for (uint32_t i = 0; i < kWarm; ++i)
        s.lookup(i, out);
    for (auto _ : state) {
        if (s.lookup(rng() % kWarm, out) != kEntry) {
            fail(state, "lookup missed");
            return;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SQLite_WarmLookup)->Iterations(20000)->UseRealTime();

// One child fills a 100 MB store of each kind, committing every 100 inserts,
// says so while both are still open and is killed with SIGKILL; each
// iteration reopens a fresh copy of what it left and reads one entry. The
// first copy is checked for every entry.
constexpr uint32_t kCrashEntries = 5000;

struct CrashedStores {
    fs::path cache, sql;
    bool ok = false;
};

const CrashedStores& crashedStores()
{
    static CrashedStores stores = [] {
        CrashedStores s;
        s.cache = scratchRoot().path / "dc-crash";
        s.sql = scratchRoot().path / "sql-crash";
        for (const fs::path& p : {s.cache, s.sql}) {
            fs::remove_all(p);
            fs::create_directories(p);
        }
        int ready[2];
        if (::pipe(ready) != 0)
            return s;
        const pid_t pid = ::fork();
        if (pid < 0)
            return s;
        if (pid == 0) {
            ::close(ready[0]);
            kuDiskCache c(s.cache.string(), kLimit);
            Sql q(s.sql / "cache.db", "FULL");
            const uint16_t db = c.openDatabase(u"bench", 1);
            if (!db || !q.ok)
                ::_exit(1);
            for (uint32_t i = 0; i < kCrashEntries; i += kBatch) {
                if (!q.exec("BEGIN"))
                    ::_exit(1);
                for (uint32_t k = i; k < i + kBatch; ++k) {
                    const auto v = payload(k);
                    if (c.put(db, idOf(k), v.data(), v.size()) != kuDiskCache::kOk || !q.insert(k, v))
                        ::_exit(1);
                }
                if (c.commit() != kuDiskCache::kOk || !q.exec("COMMIT"))
                    ::_exit(1);
            }
            const char byte = 1;
            if (::write(ready[1], &byte, 1) != 1)
                ::_exit(1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char byte = 0;
        const bool filled = ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        ::kill(pid, SIGKILL);
        int st = 0;
        ::waitpid(pid, &st, 0);
        s.ok = filled && WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL;
        return s;
    }();
    return stores;
}

// The copy reaches the disk before it is timed, as the killed child's
// committed writes had: a reopening then pays for its own writes only.
bool copyTree(const fs::path& from, const fs::path& to)
{
    std::error_code ec;
    fs::remove_all(to, ec);
    fs::copy(from, to, fs::copy_options::recursive, ec);
    if (ec)
        return false;
    for (const auto& e : fs::directory_iterator(to, ec)) {
        const int fd = ::open(e.path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        const bool synced = ::fsync(fd) == 0;
        ::close(fd);
        if (!synced)
            return false;
    }
    return !ec;
}

void BM_DiskCache_ReopenAfterKill100MB(benchmark::State& state)
{
    const CrashedStores& src = crashedStores();
    const Scratch work("dc-crash-work");
    if (!src.ok) {
        fail(state, "the child did not fill the stores");
        return;
    }
    std::vector<uint8_t> out;
    bool first = true;
    std::unique_ptr<kuDiskCache> opened;
    for (auto _ : state) {
        // Closing the previous copy is not part of the reopening.
        state.PauseTiming();
        opened.reset();
        if (!copyTree(src.cache, work.path)) {
            fail(state, "copy failed");
            return;
        }
        state.ResumeTiming();
        opened = std::make_unique<kuDiskCache>(work.path.string(), kLimit);
        kuDiskCache& c = *opened;
        const uint16_t db = c.openDatabase(u"bench", 1);
        if (c.get(db, idOf(7), out) != kuDiskCache::kOk) {
            fail(state, "entry lost");
            return;
        }
        if (first) {
            state.PauseTiming();
            first = false;
            for (uint32_t i = 0; i < kCrashEntries; ++i)
                if (c.get(db, idOf(i), out) != kuDiskCache::kOk || out != payload(i)) {
                    fail(state, "a committed entry did not survive the kill");
                    return;
                }
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_DiskCache_ReopenAfterKill100MB)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SQLite_ReopenAfterKill100MB(benchmark::State& state)
{
    const CrashedStores& src = crashedStores();
    const Scratch work("sql-crash-work");
    if (!src.ok) {
        fail(state, "the child did not fill the stores");
        return;
    }
    std::vector<uint8_t> out;
    bool first = true;
    std::unique_ptr<Sql> opened;
    for (auto _ : state) {
        state.PauseTiming();
        opened.reset();
        if (!copyTree(src.sql, work.path)) {
            fail(state, "copy failed");
            return;
        }
        state.ResumeTiming();
        opened = std::make_unique<Sql>(work.path / "cache.db", "FULL");
        Sql& s = *opened;
        if (!s.ok || s.lookup(7, out) != kEntry) {
            fail(state, "entry lost");
            return;
        }
        if (first) {
            state.PauseTiming();
            first = false;
            for (uint32_t i = 0; i < kCrashEntries; ++i)
                if (s.lookup(i, out) != kEntry || out != payload(i)) {
                    fail(state, "a committed entry did not survive the kill");
                    return;
                }
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_SQLite_ReopenAfterKill100MB)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    scratchRoot();
    const int code = benchrun::run(argc, argv);
    scratchRoot().remove();
    return code != 0 || gFailed ? 1 : 0;
}
