// The disk cache beside SQLite (WAL, synchronous=NORMAL, one table keyed by
// the 16-byte id with blob values) on the same disk: inserts of 20 KB
// entries, warm lookups, and the reopening of a 100 MB cache after a crash.
// The files go under $TMPDIR (default /tmp).
#include "DiskCache/kuDiskCache.h"

#include "Cache/kuCacheId.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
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

fs::path benchDir(const char* name)
{
    const char* t = std::getenv("TMPDIR");
    fs::path p = fs::path(t && *t ? t : "/tmp") / ("solvane-bench-" + std::to_string(::getpid())) / name;
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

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
    explicit Sql(const fs::path& file, const char* sync = "NORMAL")
    {
        sqlite3_open(file.c_str(), &db);
        sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
        sqlite3_exec(db, (std::string("PRAGMA synchronous=") + sync).c_str(), nullptr, nullptr, nullptr);
        sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS cache(id BLOB PRIMARY KEY, v BLOB) WITHOUT ROWID", nullptr,
                     nullptr, nullptr);
        sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO cache(id, v) VALUES(?, ?)", -1, &put, nullptr);
        sqlite3_prepare_v2(db, "SELECT v FROM cache WHERE id = ?", -1, &get, nullptr);
    }
    ~Sql()
    {
        sqlite3_finalize(put);
        sqlite3_finalize(get);
        sqlite3_close(db);
    }
    void insert(uint32_t n, const std::vector<uint8_t>& v)
    {
        uint8_t key[16];
        idOf(n).toBytes(key);
        sqlite3_bind_blob(put, 1, key, 16, SQLITE_STATIC);
        sqlite3_bind_blob(put, 2, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
        sqlite3_step(put);
        sqlite3_reset(put);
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

// Inserts: the cache's put keeps every entry that reached the file intact
// across a crash, as SQLite's WAL with synchronous=NORMAL does; neither
// waits for the disk on each insert.
void BM_DiskCache_Insert20K(benchmark::State& state)
{
    const fs::path dir = benchDir("dc-insert");
    kuDiskCache c(dir.string(), 2000u << 20);
    const uint16_t db = c.openDatabase(u"bench", 1);
    const auto v = payload(1);
    uint32_t n = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(c.put(db, idOf(n++), v.data(), v.size()));
    c.commit();
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * kEntry);
}
BENCHMARK(BM_DiskCache_Insert20K)->Iterations(3000)->UseRealTime();

void BM_SQLite_Insert20K(benchmark::State& state)
{
    const fs::path dir = benchDir("sql-insert");
    Sql s(dir / "cache.db");
    const auto v = payload(1);
    uint32_t n = 0;
    for (auto _ : state)
        s.insert(n++, v);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * kEntry);
}
BENCHMARK(BM_SQLite_Insert20K)->Iterations(3000)->UseRealTime();

// Durable on return, each one: the cache's commit after every put beside
// SQLite with synchronous=FULL.
void BM_DiskCache_InsertCommit20K(benchmark::State& state)
{
    const fs::path dir = benchDir("dc-insert-commit");
    kuDiskCache c(dir.string(), 2000u << 20);
    const uint16_t db = c.openDatabase(u"bench", 1);
    const auto v = payload(1);
    uint32_t n = 0;
    for (auto _ : state) {
        c.put(db, idOf(n++), v.data(), v.size());
        benchmark::DoNotOptimize(c.commit());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DiskCache_InsertCommit20K)->Iterations(500)->UseRealTime();

void BM_SQLite_InsertFull20K(benchmark::State& state)
{
    const fs::path dir = benchDir("sql-insert-full");
    Sql s(dir / "cache.db", "FULL");
    const auto v = payload(1);
    uint32_t n = 0;
    for (auto _ : state)
        s.insert(n++, v);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SQLite_InsertFull20K)->Iterations(500)->UseRealTime();

constexpr uint32_t kWarm = 2000; // 40 MB

void BM_DiskCache_WarmLookup(benchmark::State& state)
{
    const fs::path dir = benchDir("dc-lookup");
    kuDiskCache c(dir.string(), 2000u << 20);
    const uint16_t db = c.openDatabase(u"bench", 1);
    for (uint32_t i = 0; i < kWarm; ++i) {
        const auto v = payload(i);
        c.put(db, idOf(i), v.data(), v.size());
    }
    c.commit();
    std::mt19937 rng(1);
    std::vector<uint8_t> out;
    for (uint32_t i = 0; i < kWarm; ++i)
        c.get(db, idOf(i), out);
    for (auto _ : state) {
        benchmark::DoNotOptimize(c.get(db, idOf(rng() % kWarm), out));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DiskCache_WarmLookup)->Iterations(20000)->UseRealTime();

void BM_SQLite_WarmLookup(benchmark::State& state)
{
    const fs::path dir = benchDir("sql-lookup");
    Sql s(dir / "cache.db");
    sqlite3_exec(s.db, "BEGIN", nullptr, nullptr, nullptr);
    for (uint32_t i = 0; i < kWarm; ++i)
        s.insert(i, payload(i));
    sqlite3_exec(s.db, "COMMIT", nullptr, nullptr, nullptr);
    std::mt19937 rng(1);
    std::vector<uint8_t> out;
    for (uint32_t i = 0; i < kWarm; ++i)
        s.lookup(i, out);
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.lookup(rng() % kWarm, out));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SQLite_WarmLookup)->Iterations(20000)->UseRealTime();

// A child fills a 100 MB store and is killed with SIGKILL before it closes
// anything; each iteration reopens a fresh copy of what it left and reads
// one entry.
constexpr uint32_t kCrashEntries = 5000;

template <class Fill>
fs::path crashedStore(const char* name, Fill fill)
{
    const fs::path dir = benchDir(name);
    const pid_t pid = ::fork();
    if (pid == 0) {
        fill(dir);
        ::kill(::getpid(), SIGKILL);
        ::_exit(0);
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    return dir;
}

void copyTree(const fs::path& from, const fs::path& to)
{
    fs::remove_all(to);
    fs::copy(from, to, fs::copy_options::recursive);
}

void BM_DiskCache_ReopenAfterCrash100MB(benchmark::State& state)
{
    const fs::path src = crashedStore("dc-crash", [](const fs::path& dir) {
        kuDiskCache c(dir.string(), 2000u << 20);
        const uint16_t db = c.openDatabase(u"bench", 1);
        for (uint32_t i = 0; i < kCrashEntries; ++i) {
            const auto v = payload(i);
            c.put(db, idOf(i), v.data(), v.size());
        }
    });
    const fs::path work = src.parent_path() / "dc-crash-work";
    std::vector<uint8_t> out;
    for (auto _ : state) {
        state.PauseTiming();
        copyTree(src, work);
        state.ResumeTiming();
        kuDiskCache c(work.string(), 2000u << 20);
        const uint16_t db = c.openDatabase(u"bench", 1);
        benchmark::DoNotOptimize(c.get(db, idOf(7), out));
    }
}
BENCHMARK(BM_DiskCache_ReopenAfterCrash100MB)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SQLite_ReopenAfterCrash100MB(benchmark::State& state)
{
    const fs::path src = crashedStore("sql-crash", [](const fs::path& dir) {
        Sql s(dir / "cache.db");
        for (uint32_t i = 0; i < kCrashEntries; ++i)
            s.insert(i, payload(i));
    });
    const fs::path work = src.parent_path() / "sql-crash-work";
    std::vector<uint8_t> out;
    for (auto _ : state) {
        state.PauseTiming();
        copyTree(src, work);
        state.ResumeTiming();
        Sql s(work / "cache.db");
        benchmark::DoNotOptimize(s.lookup(7, out));
    }
}
BENCHMARK(BM_SQLite_ReopenAfterCrash100MB)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
