// Crashes at every point of a workload: a fault-injecting file layer stops
// the cache after N writes (tearing that write and dropping or reordering
// what was not synced), and real child processes are killed with SIGKILL.
// After each crash the cache must open, pass its checks, serve only bytes
// that were written for a key, and still hold what a commit made durable.
#include "DiskCache/kuDiskCache.h"
#include "DiskCache/kuDiskCacheFile.h"

#include "DiskCacheTestUtil.h"
#include "FaultFileSystem.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace ku::ZARN::test {
namespace {

constexpr uint64_t kMB = 1024 * 1024;

bool longMode()
{
    const char* v = std::getenv("SOLVANE_LONG");
    return v && *v && *v != '0';
}

struct Op {
    enum Kind { Put, Remove, Commit, Flush, Grow, Shrink } kind;
    uint32_t key = 0;
    uint32_t version = 0;
    size_t size = 0;
};

// Inserts, replacements, removals, commits and checkpoints over a small key
// space, with enough bytes to fill a 32 MB cache and evict, one growth of the
// limit and a shrink back.
std::vector<Op> makeWorkload(uint32_t seed, size_t count, uint32_t keys, bool resize, uint32_t versionBase,
                             uint32_t sizeDivisor = 1)
{
    std::mt19937 rng(seed);
    std::vector<Op> ops;
    bool grown = false, shrunk = false;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t r = rng() % 100;
        Op op{Op::Put};
        op.key = rng() % keys;
        op.version = versionBase + static_cast<uint32_t>(i);
        if (r < 70) {
            const uint32_t s = rng() % 100;
            op.size = s < 4 ? 270000 + rng() % 100000 : s < 20 ? 1 + rng() % 5000 : 20000 + rng() % 180000;
            op.size = std::max<size_t>(1, op.size / sizeDivisor);
        } else if (r < 82) {
            op.kind = Op::Remove;
        } else if (r < 94) {
            op.kind = Op::Commit;
        } else if (r < 97) {
            op.kind = Op::Flush;
        } else if (resize && !grown && i > count / 3) {
            op.kind = Op::Grow;
            grown = true;
        } else if (resize && grown && !shrunk && i > 2 * count / 3) {
            op.kind = Op::Shrink;
            shrunk = true;
        } else {
            op.kind = Op::Commit;
        }
        ops.push_back(op);
    }
    return ops;
}

const char16_t* kDbName = u"kh.example.org";

struct Durable {
    uint32_t version;
    size_t size;
    uint32_t first, generation;
    bool large;
};

// What a run knows at the crash: every version written per key, and the
// entries of the last commit that returned.
struct Model {
    std::map<uint32_t, std::map<uint32_t, size_t>> written; // key -> version -> size
    std::map<uint32_t, std::pair<uint32_t, size_t>> live;   // key -> version, size
    std::map<uint32_t, Durable> committed;
    std::set<uint32_t> touchedSinceCommit;
};

// Runs ops until the file layer stops; returns how many ops ran.
size_t runWorkload(kuDCFileSystem* fs, const std::vector<Op>& ops, Model& m)
{
    kuDiskCache c(std::string("/c"), 32 * kMB, fs);
    const uint16_t db = c.openDatabase(kDbName, 3);
    auto* ffs = dynamic_cast<FaultFileSystem*>(fs);
    size_t done = 0;
    for (const Op& op : ops) {
        if (ffs && ffs->crashed())
            break;
        switch (op.kind) {
        case Op::Put: {
            m.written[op.key][op.version] = op.size;
            m.touchedSinceCommit.insert(op.key);
            const auto data = content(op.key, op.version, op.size);
            if (c.put(db, makeId(op.key), data.data(), data.size()) == 0)
                m.live[op.key] = {op.version, op.size};
            else
                m.live.erase(op.key);
            break;
        }
        case Op::Remove:
            m.touchedSinceCommit.insert(op.key);
            c.remove(db, makeId(op.key));
            m.live.erase(op.key);
            break;
        case Op::Commit:
            if (c.commit() == 0) {
                m.committed.clear();
                m.touchedSinceCommit.clear();
                for (const auto& [key, vs] : m.live) {
                    Durable d{vs.first, vs.second, 0, 0, false};
                    if (c.fileForTests()->locate(db, makeId(key), d.first, d.generation, d.large))
                        m.committed[key] = d;
                }
            }
            break;
        case Op::Flush:
            c.flush();
            break;
        case Op::Grow:
            c.setSizeLimit(40 * kMB);
            break;
        case Op::Shrink:
            c.setSizeLimit(32 * kMB);
            break;
        }
        ++done;
    }
    return done;
}

// Checks a cache opened after a crash against the model; "" when sound.
std::string checkAfterCrash(kuDiskCache& c, const Model& m, uint32_t keys)
{
    if (!c.isOpen())
        return "not open";
    kuDiskCacheFile& f = *c.fileForTests();
    std::string v = f.verify();
    if (!v.empty())
        return "verify: " + v;
    const uint16_t db = c.openDatabase(kDbName, 3);
    for (uint32_t key = 0; key < keys; ++key) {
        // The raw bytes first, past the check the simple form adds: the
        // ordering alone must keep foreign bytes out.
        std::vector<uint8_t> raw;
        const int32_t st = f.readDirect(db, makeId(key), raw);
        if (st == 0) {
            bool match = false;
            auto it = m.written.find(key);
            if (it != m.written.end())
                for (const auto& [version, size] : it->second) {
                    const auto want = content(key, version, size);
                    if (raw.size() >= 16 + size && std::equal(want.begin(), want.end(), raw.begin() + 16)) {
                        match = true;
                        break;
                    }
                }
            if (!match)
                return "key " + std::to_string(key) + " serves bytes never written for it";
        }
        std::vector<uint8_t> out;
        const int32_t gs = c.get(db, makeId(key), out);
        auto d = m.committed.find(key);
        if (d != m.committed.end() && !m.touchedSinceCommit.count(key)) {
            // Still there unless its group was emptied durably afterwards.
            const bool groupKept = d->second.large || f.groupGeneration(d->second.first / 512) == d->second.generation;
            if (groupKept && (gs != 0 || out != content(key, d->second.version, d->second.size)))
                return "key " + std::to_string(key) + " committed as version " + std::to_string(d->second.version) +
                       " is lost (status " + std::to_string(gs) + ", raw " + std::to_string(st) + ", large " +
                       std::to_string(d->second.large) + ", first " + std::to_string(d->second.first) + ")";
        }
    }
    // And it still works as a cache.
    const auto data = content(9999, 1, 5000);
    if (c.put(db, makeId(9999), data.data(), data.size()) != 0)
        return "put after the crash failed";
    return {};
}

TEST(kuDiskCacheCrashTest, EveryCrashPointOfAWorkloadRecovers)
{
    const uint32_t keys = 120;
    const auto ops = makeWorkload(11, 700, keys, true, 0);
    // The whole run once, to count its writes.
    FaultFileSystem full;
    Model whole;
    ASSERT_EQ(runWorkload(&full, ops, whole), ops.size());
    const uint64_t writes = full.writes();
    ASSERT_GT(writes, 200u);
    const uint64_t points = longMode() ? 1200 : 24;
    std::mt19937 rng(5);
    uint64_t checked = 0;
    for (uint64_t i = 0; i < points; ++i) {
        // Spread over the whole run, each point nudged at random.
        const uint64_t n = std::min<uint64_t>(writes - 1, i * writes / points + rng() % std::max<uint64_t>(1, writes / points));
        FaultFileSystem fs;
        fs.stopAfter(static_cast<int64_t>(n));
        Model m;
        runWorkload(&fs, ops, m);
        ASSERT_TRUE(fs.crashed()) << n;
        auto image = fs.crashImage(rng);
        kuDiskCache c(std::string("/c"), 32 * kMB, image.get());
        const std::string problem = checkAfterCrash(c, m, keys);
        ASSERT_EQ(problem, "") << "crash after write " << n << " of " << writes;
        ++checked;
    }
    std::printf("crash points checked: %llu of %llu writes\n", static_cast<unsigned long long>(checked),
                static_cast<unsigned long long>(writes));
}

// A child process writes through the cache and reports each commit that
// returned; the parent kills it at a random moment and checks.
TEST(kuDiskCacheCrashTest, KilledProcessesLeaveASoundCache)
{
    const char* tmp = std::getenv("TMPDIR");
    const std::filesystem::path dir =
        std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / ("diskcache-kill-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    const uint32_t keys = 300;
    const int rounds = longMode() ? 200 : 12;
    std::mt19937 rng(21);
    std::map<uint32_t, std::pair<uint32_t, size_t>> state; // what the cache held after the last check
    for (int round = 0; round < rounds; ++round) {
        const auto ops = makeWorkload(1000 + round, 160, keys, false, 1000000u * (round + 1), 20);
        int pipefd[2];
        ASSERT_EQ(::pipe(pipefd), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(pipefd[0]);
            kuDiskCache c(dir.string(), 64 * kMB);
            const uint16_t db = c.openDatabase(kDbName, 3);
            for (uint32_t i = 0; i < ops.size(); ++i) {
                const Op& op = ops[i];
                if (op.kind == Op::Put) {
                    const auto data = content(op.key, op.version, op.size);
                    c.put(db, makeId(op.key), data.data(), data.size());
                } else if (op.kind == Op::Remove) {
                    c.remove(db, makeId(op.key));
                } else if (op.kind == Op::Commit && c.commit() == 0) {
                    if (::write(pipefd[1], &i, sizeof i) != sizeof i)
                        ::_exit(3);
                } else if (op.kind == Op::Flush) {
                    c.flush();
                }
            }
            ::pause();
            ::_exit(0);
        }
        ::close(pipefd[1]);
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 60000));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        int64_t lastCommit = -1;
        uint32_t idx = 0;
        while (::read(pipefd[0], &idx, sizeof idx) == sizeof idx)
            lastCommit = idx;
        ::close(pipefd[0]);

        // The state at the last reported commit, and what may differ from it.
        auto atCommit = state;
        std::set<uint32_t> touchedAfter;
        std::map<uint32_t, std::set<std::pair<uint32_t, size_t>>> allowed;
        for (const auto& [k, v] : state)
            allowed[k].insert(v);
        for (uint32_t i = 0; i < ops.size(); ++i) {
            const Op& op = ops[i];
            if (op.kind == Op::Put)
                allowed[op.key].insert({op.version, op.size});
            if (op.kind != Op::Put && op.kind != Op::Remove)
                continue;
            if (static_cast<int64_t>(i) <= lastCommit) {
                if (op.kind == Op::Put)
                    atCommit[op.key] = {op.version, op.size};
                else
                    atCommit.erase(op.key);
            } else {
                touchedAfter.insert(op.key);
            }
        }
        kuDiskCache c(dir.string(), 64 * kMB);
        ASSERT_TRUE(c.isOpen());
        ASSERT_EQ(c.fileForTests()->verify(), "") << "round " << round;
        const uint16_t db = c.openDatabase(kDbName, 3);
        state.clear();
        for (uint32_t key = 0; key < keys; ++key) {
            std::vector<uint8_t> out;
            const bool present = c.get(db, makeId(key), out) == 0;
            if (present) {
                bool match = false;
                for (const auto& [version, size] : allowed[key])
                    if (out == content(key, version, size)) {
                        state[key] = {version, size};
                        match = true;
                    }
                ASSERT_TRUE(match) << "round " << round << " key " << key << " serves foreign bytes";
            }
            auto it = atCommit.find(key);
            if (it != atCommit.end() && !touchedAfter.count(key)) {
                ASSERT_TRUE(present && state[key] == it->second)
                    << "round " << round << " key " << key << " lost its committed bytes";
            }
        }
    }
    std::filesystem::remove_all(dir);
    std::printf("killed rounds: %d\n", rounds);
}

// Durable inserts, each committed on its own: the key, version and size of
// insert i.
struct Insert {
    uint32_t key, version;
    size_t size;
};
Insert durableInsert(uint32_t i, uint32_t keys, uint32_t versionBase)
{
    return {i % keys, versionBase + i, 1 + (i * 7919u) % 40000u};
}

// What a cache opened after a crash must hold: every key at the version of
// its last insert whose commit returned, except that the insert in flight
// may have landed; no bytes that were not written for a key, read raw past
// the check the simple form adds. "" when it does.
std::string checkDurable(kuDiskCache& c, const std::map<uint32_t, Insert>& committed, const Insert* inFlight,
                         uint32_t keys)
{
    if (!c.isOpen())
        return "not open";
    kuDiskCacheFile& f = *c.fileForTests();
    const std::string v = f.verify();
    if (!v.empty())
        return "verify: " + v;
    const uint16_t db = c.openDatabase(kDbName, 3);
    for (uint32_t key = 0; key < keys; ++key) {
        std::vector<Insert> allowed;
        auto it = committed.find(key);
        if (it != committed.end())
            allowed.push_back(it->second);
        if (inFlight && inFlight->key == key)
            allowed.push_back(*inFlight);
        std::vector<uint8_t> raw;
        const int32_t st = f.readDirect(db, makeId(key), raw);
        if (st == 0) {
            bool match = false;
            for (const Insert& a : allowed) {
                const auto want = content(a.key, a.version, a.size);
                match = match || (raw.size() >= 16 + a.size && std::equal(want.begin(), want.end(), raw.begin() + 16));
            }
            if (!match)
                return "key " + std::to_string(key) + " serves bytes not written for it";
        } else if (it != committed.end() && !(inFlight && inFlight->key == key)) {
            return "key " + std::to_string(key) + " lost its committed version " + std::to_string(it->second.version);
        }
        std::vector<uint8_t> out;
        if (st == 0 && c.get(db, makeId(key), out) != 0)
            return "key " + std::to_string(key) + " is found raw but not served";
    }
    return {};
}

// On a disk that loses or reorders every write since the last sync and tears
// the write in flight, a crash at any point of a run of durable inserts
// leaves every insert whose commit returned and nothing else but the one in
// flight: the entry bytes and the journal that points at them share one sync,
// so the opening must find the entries whose bytes did not arrive.
TEST(kuDiskCacheCrashTest, DurableInsertsSurviveAPowerCutAtEveryWrite)
{
    const uint32_t keys = 40, count = 160;
    auto run = [&](FaultFileSystem& fs, std::map<uint32_t, Insert>& committed, int64_t& inFlight) {
        kuDiskCache c(std::string("/c"), 32 * kMB, &fs);
        const uint16_t db = c.openDatabase(kDbName, 3);
        inFlight = -1;
        for (uint32_t i = 0; i < count && !fs.crashed(); ++i) {
            const Insert in = durableInsert(i, keys, 1);
            const auto data = content(in.key, in.version, in.size);
            inFlight = i;
            if (c.put(db, makeId(in.key), data.data(), data.size()) == 0 && c.commit() == 0) {
                committed[in.key] = in;
                inFlight = -1;
            }
        }
    };
    FaultFileSystem whole;
    std::map<uint32_t, Insert> all;
    int64_t none = -1;
    run(whole, all, none);
    ASSERT_EQ(all.size(), keys);
    const uint64_t writes = whole.writes();
    const uint64_t points = longMode() ? writes : 40;
    std::mt19937 rng(17);
    for (uint64_t p = 0; p < points; ++p) {
        const uint64_t n = longMode() ? p : p * writes / points + rng() % std::max<uint64_t>(1, writes / points);
        FaultFileSystem fs;
        fs.stopAfter(static_cast<int64_t>(n));
        std::map<uint32_t, Insert> committed;
        int64_t inFlight = -1;
        run(fs, committed, inFlight);
        ASSERT_TRUE(fs.crashed()) << n;
        const Insert flying = inFlight >= 0 ? durableInsert(static_cast<uint32_t>(inFlight), keys, 1) : Insert{};
        for (int image = 0; image < 3; ++image) {
            auto disk = fs.crashImage(rng);
            kuDiskCache c(std::string("/c"), 32 * kMB, disk.get());
            ASSERT_EQ(checkDurable(c, committed, inFlight >= 0 ? &flying : nullptr, keys), "")
                << "crash at write " << n << " of " << writes << ", image " << image;
        }
    }
}

// A commit right after a checkpoint tears its journal write. The sectors it
// was writing still hold what an earlier lap of the journal left there, sealed
// and well formed: the replay must start at the checkpoint that reached the
// disk, not at the torn write's first sector, or it applies those old
// transactions over newer pages.
TEST(kuDiskCacheCrashTest, AReplayNeverStartsInsideATornWrite)
{
    // Few keys, so that most transactions fill one sector and most sectors
    // of an earlier lap start a transaction of their own.
    const uint32_t keys = 8;
    FaultFileSystem fs;
    std::map<uint32_t, Insert> committed;
    std::vector<Insert> uncommitted;
    {
        kuDiskCache c(std::string("/c"), 32 * kMB, &fs);
        const uint16_t db = c.openDatabase(kDbName, 3);
        // Round the journal more than once.
        for (uint32_t i = 0; i < 1200; ++i) {
            const Insert in{i % keys, i + 1, 1500};
            const auto data = content(in.key, in.version, in.size);
            ASSERT_EQ(c.put(db, makeId(in.key), data.data(), data.size()), 0);
            committed[in.key] = in;
            if (i % 10 == 9) {
                ASSERT_EQ(c.commit(), 0);
            }
        }
        ASSERT_EQ(c.flush(), 0);
        for (uint32_t i = 0; i < 30; ++i) {
            const Insert in{keys + i, 1, 1500};
            const auto data = content(in.key, in.version, in.size);
            ASSERT_EQ(c.put(db, makeId(in.key), data.data(), data.size()), 0);
            uncommitted.push_back(in);
        }
        fs.stopAfter(0);
        EXPECT_NE(c.commit(), 0);
        ASSERT_TRUE(fs.crashed());
    }
    std::mt19937 rng(3);
    for (int image = 0; image < 100; ++image) {
        auto disk = fs.crashImage(rng);
        kuDiskCache c(std::string("/c"), 32 * kMB, disk.get());
        ASSERT_EQ(checkDurable(c, committed, nullptr, keys), "") << "image " << image;
        // The uncommitted inserts are there whole or not at all.
        const uint16_t db = c.openDatabase(kDbName, 3);
        for (const Insert& in : uncommitted) {
            std::vector<uint8_t> out;
            if (c.get(db, makeId(in.key), out) == 0) {
                ASSERT_EQ(out, content(in.key, in.version, in.size)) << "image " << image << " key " << in.key;
            }
        }
    }
}

// A child stores entries by durable inserts and reports each commit that
// returned; killed at a random moment, it leaves every reported insert, and
// nothing else but the one in flight.
TEST(kuDiskCacheCrashTest, KilledDurableInsertsKeepEveryCommittedEntry)
{
    const char* tmp = std::getenv("TMPDIR");
    const std::filesystem::path dir =
        std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / ("diskcache-kill-durable-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    const uint32_t keys = 200;
    const int rounds = longMode() ? 100 : 8;
    std::mt19937 rng(33);
    std::map<uint32_t, Insert> state; // what the cache held after the last round
    for (int round = 0; round < rounds; ++round) {
        const uint32_t base = 1000000u * (round + 1);
        int pipefd[2];
        ASSERT_EQ(::pipe(pipefd), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(pipefd[0]);
            kuDiskCache c(dir.string(), 64 * kMB);
            const uint16_t db = c.openDatabase(kDbName, 3);
            for (uint32_t i = 0; i < 100000; ++i) {
                const Insert in = durableInsert(i, keys, base);
                const auto data = content(in.key, in.version, in.size);
                if (c.put(db, makeId(in.key), data.data(), data.size()) == 0 && c.commit() == 0 &&
                    ::write(pipefd[1], &i, sizeof i) != sizeof i)
                    ::_exit(3);
            }
            ::pause();
            ::_exit(0);
        }
        ::close(pipefd[1]);
        std::this_thread::sleep_for(std::chrono::microseconds(5000 + rng() % 60000));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself";
        int64_t last = -1;
        uint32_t idx = 0;
        while (::read(pipefd[0], &idx, sizeof idx) == sizeof idx)
            last = idx;
        ::close(pipefd[0]);
        std::map<uint32_t, Insert> committed = state;
        for (int64_t i = 0; i <= last; ++i) {
            const Insert in = durableInsert(static_cast<uint32_t>(i), keys, base);
            committed[in.key] = in;
        }
        const Insert flying = durableInsert(static_cast<uint32_t>(last + 1), keys, base);
        kuDiskCache c(dir.string(), 64 * kMB);
        ASSERT_EQ(checkDurable(c, committed, &flying, keys), "") << "round " << round << ", last commit " << last;
        // What the next round starts from: the key in flight holds either
        // version, or none when only the removal of the old one landed.
        state = committed;
        const uint16_t db = c.openDatabase(kDbName, 3);
        std::vector<uint8_t> out;
        if (c.get(db, makeId(flying.key), out) != 0)
            state.erase(flying.key);
        else if (out == content(flying.key, flying.version, flying.size))
            state[flying.key] = flying;
    }
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace ku::ZARN::test
