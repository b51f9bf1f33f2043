// The network loader: its bands and queues, and loads from the local data
// service through the memory cache, under the service's fault switches, with
// and without the disk store, and shut down with requests in flight.
#include "FaultProxy.h"
#include "MemoryDiskStore.h"
#include "NetTestServer.h"
#include "NginxFront.h"
#include "NginxProcess.h"

#include "Cache/Net/ConnectionContextImpl.h"
#include "Cache/DiskCache/kuDiskCache.h"
#include "Cache/DiskCache/kuDiskCacheFile.h"
#include "Cache/Net/kuLoginClient.h"
#include "Cache/Net/kuNetLoader.h"
#include "Cache/kuCrypt.h"
#include "Cache/kuDbaseRoot.h"
#include "Cache/kuQuadTree.h"
#include "Cache/kuServerOptions.h"
#include "bedrock/Timer.h"
#include "core/kuRoot.h"
#include "bedrock/System.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace ku::ZARN;

namespace {

kuCacheId idOf(uint16_t type, uint16_t version, const std::string& path)
{
    uint8_t d[32] = {};
    for (size_t i = 0; i < path.size() && i < 32; ++i)
        d[i] = uint8_t(path[i] - '0');
    return kuCacheId::make(type, version, 0, int(path.size()), d);
}

kuCacheId tileId(const std::string& path) { return idOf(kuTEXTURE_TILE_TYPE, 1, path); }
kuCacheId quadId() { return idOf(kuQUADTREE_TYPE, 1, ""); }

struct FakeProvider : CredentialProvider {
    bool provideCredentials(CredentialRequest& r) override
    {
        std::snprintf(r.userName, sizeof r.userName, "demo");
        std::snprintf(r.password, sizeof r.password, "demo");
        return true;
    }
    bool confirmRetry(CredentialRequest&) override { return false; }
};

void clearCookie()
{
    auto& so = StreamServerOptions::instance();
    std::lock_guard<std::mutex> g(so.lock);
    setOptionString(so.sessionCookieName, u"");
    setOptionString(so.sessionCookieValue, u"");
}

} // namespace

TEST(kuNetLoaderBandsTest, BandsFollowTheirLogarithm)
{
    struct Case {
        int log2, count, shift, last;
    } cases[] = {{6, 64, 2, 124}, {0, 1, 8, -128}, {3, 8, 5, 96}, {9, 64, 2, 124}, {-2, 1, 8, -128}};
    for (const Case& c : cases) {
        kuNLBands b(c.log2);
        EXPECT_EQ(b.count, c.count) << c.log2;
        EXPECT_EQ(b.shift, c.shift) << c.log2;
        EXPECT_EQ(b.lastPriority, c.last) << c.log2;
        EXPECT_EQ(b.bandOf(-128), 0);
        EXPECT_EQ(b.bandOf(127), c.count - 1);
    }
    kuNLBands b(6);
    for (int p : {-128, -127, -126, -125})
        EXPECT_EQ(b.bandOf(int8_t(p)), 0);
    for (int p : {124, 125, 126, 127})
        EXPECT_EQ(b.bandOf(int8_t(p)), 63);
}

class kuNetLoaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(nettest::sampleDb().empty());
        nettest::clearStoredRecords();
        clearCookie();
        kuPacketKey::uninstall();
        kuLoginClient::destroySingleton();
        ConnectionOptions& c = ConnectionOptions::sInstance;
        c.enableNetwork.setValue(1);
        c.numNetThreads.setValue(4);
        c.maxQueuedNet.setValue(64);
        c.maxQueuedDisk.setValue(64);
        c.priorityBandsLog2.setValue(6);
        c.loadTimelimit.setValue(0.05);
        c.loadSetupLimit.setValue(0.01);
        c.mpLoadTimeLimit.setValue(0.05);
        c.mpLoadSetupLimit.setValue(0.01);
    }
    void TearDown() override
    {
        loader.reset();
        cache.reset();
        kuPacketKey::uninstall();
        kuLoginClient::destroySingleton();
        ConnectionContextImpl::destroySingleton();
        ku::PumpedTimerManager::defaultManager().pump();
        clearCookie();
    }

    void makeLoader(int port, kuNLDiskStore* disk, double timeout = 15)
    {
        loader.reset();
        cache.reset();
        cache = std::make_unique<kuCache>();
        kuNetLoader::Options o;
        o.host = u"127.0.0.1";
        o.port = uint16_t(port);
        o.disk = disk;
        o.timeoutSeconds = timeout;
        loader = std::make_unique<kuNetLoader>(o);
        cache->setLoader(loader.get());
    }

    void logIn(int port)
    {
        nettest::pointEngineAt(port);
        ConnectionContextImpl::getSingleton()->addCredentialProvider(&provider);
        ASSERT_EQ(kuLoginClient::getSingleton()->login(0), 0);
    }

    // Loads the root synchronously; its key descrambles the rest.
    bool loadRoot()
    {
        kuDbaseRootType::sRootVersion = 4; // the database manager's choice
        kuCacheNode* n = cache->acquireNode(kuDbaseRootType::rootId());
        loader->loadNow(cache.get(), n);
        const bool ok = cache->flagsOf(n) & kuNODE_LOADED;
        nodes.push_back(n);
        return ok;
    }

    kuCacheNode* node(const kuCacheId& id)
    {
        kuCacheNode* n = cache->acquireNode(id);
        nodes.push_back(n);
        return n;
    }

    // Requests each node until the loader has taken it, then runs frames
    // until none is queued or in flight (or the time is up). A request is
    // seen taken by its queue bit right after the call: on a loaded machine a
    // quick failure can come and go within one sleep of this loop.
    bool settle(const std::vector<kuCacheNode*>& ns, int8_t priority = 0, double seconds = 20)
    {
        std::vector<bool> taken(ns.size(), false);
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            bool busy = false;
            for (size_t i = 0; i < ns.size(); ++i) {
                uint8_t f = cache->flagsOf(ns[i]);
                if (f & kuNODE_BUSY)
                    taken[i] = true;
                if (f & (kuNODE_LOADED | kuNODE_FAILED))
                    continue;
                if (f & kuNODE_BUSY) {
                    busy = true;
                } else if (!taken[i]) {
                    cache->getData(ns[i], priority);
                    f = cache->flagsOf(ns[i]);
                    taken[i] = f & (kuNODE_BUSY | kuNODE_LOADED | kuNODE_FAILED);
                    busy = true;
                }
            }
            if (!busy)
                return true;
            ku::System::setNextFrame();
            cache->update(false);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    // Asks for every node not loaded, failed or under way, frame after
    // frame, until all are loaded or failed: a load that failed for a while
    // is asked for again, as the frame loop does.
    bool settleAll(const std::vector<kuCacheNode*>& ns, double seconds = 20)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            bool open = false;
            for (kuCacheNode* n : ns) {
                const uint8_t f = cache->flagsOf(n);
                if (f & (kuNODE_LOADED | kuNODE_FAILED))
                    continue;
                open = true;
                if (!(f & kuNODE_BUSY))
                    cache->getData(n, 0);
            }
            if (!open)
                return true;
            ku::System::setNextFrame();
            cache->update(false);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    void releaseAll()
    {
        for (kuCacheNode* n : nodes)
            cache->releaseNode(n);
        nodes.clear();
    }

    // A disk store outlives every loader that uses it.
    MemoryDiskStore& newStore()
    {
        stores.push_back(std::make_unique<MemoryDiskStore>());
        return *stores.back();
    }

    std::vector<std::unique_ptr<MemoryDiskStore>> stores;
    std::unique_ptr<kuCache> cache;
    std::unique_ptr<kuNetLoader> loader;
    std::vector<kuCacheNode*> nodes;
    FakeProvider provider;
};

TEST_F(kuNetLoaderTest, AFullQueueDisplacesTheNewestOfTheLeastUrgentBand)
{
    makeLoader(nettest::closedPort(), nullptr);
    struct Case {
        int log2;
        std::vector<int> queued;
        int incoming;
        bool made;
        int displacedPriority; // of the request that went, -1000 for none
    } cases[] = {
        {6, {120, -100, 0}, 0, true, 120},
        {6, {120, 121, -100}, -50, true, 121}, // the newest of the least urgent band
        {6, {120, -100, 0}, 125, false, -1000},
        {6, {0, 0, 0}, 1, false, -1000}, // its own band is the least urgent one
        {0, {120, -100, 0}, -128, false, -1000},
    };
    for (const Case& c : cases) {
        kuNLBands bands(c.log2);
        kuNLQueue q(loader.get(), 1, 3, bands);
        std::vector<kuCacheNode> fake(4);
        std::vector<std::pair<kuCache*, kuCacheNode*>> displaced;
        for (size_t i = 0; i < c.queued.size(); ++i) {
            kuNLRequest* r = q.create(nullptr, &fake[i], int8_t(c.queued[i]), 0, displaced);
            ASSERT_NE(r, nullptr);
            q.enqueue(r);
        }
        ASSERT_TRUE(displaced.empty());
        kuNLRequest* r = q.create(nullptr, &fake[3], int8_t(c.incoming), 0, displaced);
        EXPECT_EQ(r != nullptr, c.made) << "incoming " << c.incoming;
        if (r) {
            q.enqueue(r);
            ASSERT_EQ(displaced.size(), 1u);
            const size_t gone = size_t(displaced[0].second - fake.data());
            EXPECT_EQ(c.queued[gone], c.displacedPriority);
        }
        EXPECT_EQ(q.count(), 3);
        // Iteration goes band by band, oldest first.
        int last = -1000;
        for (kuNLRequest* it = q.first(); it; it = q.next(it)) {
            EXPECT_GE(bands.bandOf(it->priority), bands.bandOf(int8_t(std::max(last, -128))));
            last = it->priority;
        }
    }
    // A deferred request goes to priority 124 in the last band.
    kuNLBands bands(6);
    kuNLQueue q(loader.get(), 1, 3, bands);
    kuCacheNode a, b;
    std::vector<std::pair<kuCache*, kuCacheNode*>> d;
    kuNLRequest* ra = q.create(nullptr, &a, 0, 0, d);
    q.enqueue(ra);
    kuNLRequest* rb = q.create(nullptr, &b, 5, 0, d);
    q.enqueue(rb);
    EXPECT_FALSE(q.isLast(ra));
    EXPECT_TRUE(q.demote(ra));
    EXPECT_EQ(ra->priority, 124);
    EXPECT_FALSE(q.demote(ra));
    EXPECT_EQ(q.first(), rb);
    EXPECT_TRUE(q.isLast(ra));
}

TEST_F(kuNetLoaderTest, RequestPathsAndTheHostsSeparator)
{
    makeLoader(nettest::closedPort(), nullptr);
    kuCacheNode* n = node(quadId());
    EXPECT_EQ(loader->requestPath(n), "/flatfile?q2-0");
    kuCacheNode* t = node(tileId("03"));
    EXPECT_EQ(loader->requestPath(t), "/flatfile?f1-003-i.1");
    kuNetLoader::Options o;
    o.host = u"127.0.0.1/";
    o.port = 1;
    kuNetLoader slash(o);
    EXPECT_EQ(slash.requestPath(n), "flatfile?q2-0");
    releaseAll();
}

TEST_F(kuNetLoaderTest, TheSessionCookieGoesOutOnlyOnceThereIsOne)
{
    nettest::Server server;
    makeLoader(server.port(), nullptr);
    loader->startThread();
    ASSERT_TRUE(loadRoot());
    kuCacheNode* q = node(quadId());
    ASSERT_TRUE(settle({q}));
    EXPECT_FALSE(cache->flagsOf(q) & kuNODE_LOADED);
    EXPECT_FALSE(cache->flagsOf(q) & kuNODE_FAILED) << "403 leaves the node loadable";
    auto before = server.log("/flatfile");
    ASSERT_FALSE(before.empty());
    for (const auto& l : before)
        EXPECT_NE(l.find("403 session=none"), std::string::npos) << l;

    // After the login the same node loads, with the cookie.
    logIn(server.port());
    ASSERT_TRUE(settle({q}));
    EXPECT_TRUE(cache->flagsOf(q) & kuNODE_LOADED);
    auto after = server.log("/flatfile");
    EXPECT_NE(after.back().find("200 session=ok"), std::string::npos) << after.back();
    loader->stopThread();
    releaseAll();
}

TEST_F(kuNetLoaderTest, EveryRequestEndsInItsStateUnderFaults)
{
    struct Case {
        const char* fault;
        bool loaded, failed;
    } cases[] = {
        {"404=/flatfile?f1-0*", false, true},
        {"403=/flatfile?f1-0*", false, false},
        {"drop=/flatfile?f1-0*", false, false},
        {"delay:1500=/flatfile?f1-0*", false, false}, // beyond the loader's time-out
        {"corrupt=/flatfile?f1-0*", false, true},
        {"truncate=/flatfile?f1-0*", false, true},
        {"wrongkey=/flatfile?f1-0*", false, true},
        {"delay:50=/flatfile?f1-0*", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        dataserver::ServerOptions o;
        dataserver::Fault f;
        std::string error;
        ASSERT_TRUE(dataserver::parseFault(c.fault, f, error)) << error;
        o.faults.push_back(f);
        nettest::Server server(o);
        MemoryDiskStore& disk = newStore();
        makeLoader(server.port(), &disk, 1.0);
        loader->startThread();
        logIn(server.port());
        ASSERT_TRUE(loadRoot());
        std::vector<kuCacheNode*> tiles;
        for (const char* p : {"", "0", "1", "2", "3", "03", "12"})
            tiles.push_back(node(tileId(p)));
        ASSERT_TRUE(settle(tiles)) << "nothing hangs";
        for (kuCacheNode* t : tiles) {
            const uint8_t fl = cache->flagsOf(t);
            EXPECT_EQ(bool(fl & kuNODE_LOADED), c.loaded);
            EXPECT_EQ(bool(fl & kuNODE_FAILED), c.failed);
            EXPECT_FALSE(fl & kuNODE_IN_FLIGHT);
            if (!c.loaded) {
                EXPECT_FALSE(disk.has(t->id)) << "a bad reply does not stay on disk";
            }
        }
        loader->stopThread();
        releaseAll();
        loader.reset();
        kuLoginClient::destroySingleton();
        clearCookie();
        kuPacketKey::uninstall();
    }
}

TEST_F(kuNetLoaderTest, ARestartIsServedFromTheDiskWithTheServerStopped)
{
    MemoryDiskStore& disk = newStore();
    // Tiles the sample database holds (the root tile reaches past the poles).
    std::vector<std::string> paths = {"", "0", "1", "2", "3", "02", "13", "21", "30"};
    {
        nettest::Server server;
        makeLoader(server.port(), &disk);
        loader->startThread();
        logIn(server.port());
        ASSERT_TRUE(loadRoot());
        std::vector<kuCacheNode*> tiles;
        for (const auto& p : paths)
            tiles.push_back(node(tileId(p)));
        tiles.push_back(node(quadId()));
        ASSERT_TRUE(settle(tiles));
        for (kuCacheNode* t : tiles)
            EXPECT_TRUE(cache->flagsOf(t) & kuNODE_LOADED);
        loader->stopThread();
        releaseAll();
        EXPECT_EQ(disk.count(), paths.size() + 2) << "the tiles, the tree and the root";
    }
    kuPacketKey::uninstall();
    kuLoginClient::destroySingleton();
    // The server is gone: the root's fetch fails and its disk copy serves.
    makeLoader(nettest::closedPort(), &disk, 1.0);
    loader->startThread();
    ASSERT_TRUE(loadRoot());
    std::vector<kuCacheNode*> tiles;
    for (const auto& p : paths)
        tiles.push_back(node(tileId(p)));
    ASSERT_TRUE(settle(tiles));
    for (kuCacheNode* t : tiles)
        EXPECT_TRUE(cache->flagsOf(t) & kuNODE_LOADED);
    EXPECT_EQ(loader->stats().fetched.load(), 0u);
    EXPECT_GE(loader->stats().diskReads.load(), paths.size());

    // A spoilt disk copy is dropped, and the node goes to the network next.
    kuCacheNode* q = node(quadId());
    disk.spoil(q->id);
    ASSERT_TRUE(settle({q}));
    EXPECT_FALSE(cache->flagsOf(q) & kuNODE_LOADED);
    EXPECT_FALSE(disk.has(q->id));
    loader->stopThread();
    releaseAll();
}

TEST_F(kuNetLoaderTest, SynchronousLoadsAndTheCachesEvictionTakeTheLocksInOneOrder)
{
    // A synchronous load (a database's open, a capture) meets the cache's
    // eviction, which closes the disk entries the loader holds under the
    // cache's table lock. Both take the table lock and the loader's state
    // lock; in opposite orders they deadlock when they meet, which
    // ThreadSanitizer sees from one run of each.
    nettest::Server server;
    MemoryDiskStore& disk = newStore();
    makeLoader(server.port(), &disk);
    cache->enableLoaderThread(true);
    logIn(server.port());
    ASSERT_TRUE(loadRoot());
    std::vector<kuCacheNode*> tiles;
    for (const char* p : {"", "0", "12", "31"})
        tiles.push_back(node(tileId(p)));
    for (int round = 0; round < 2; ++round) {
        for (kuCacheNode* t : tiles)
            EXPECT_TRUE(cache->loadSync(t, 0)) << round;
        EXPECT_EQ(disk.count(), tiles.size() + 1) << "the tiles and the root";
        cache->clear(); // the entries the loader kept for the tiles close
        for (kuCacheNode* t : tiles)
            EXPECT_FALSE(cache->flagsOf(t) & kuNODE_LOADED) << round;
    }
    EXPECT_EQ(loader->stats().fetched.load(), tiles.size() + 1) << "the second round read the disk";
    cache->enableLoaderThread(false);
    releaseAll();
    loader.reset();
    EXPECT_EQ(disk.open.load(), 0);
}

TEST_F(kuNetLoaderTest, WithTheNetworkOffOnlyTheDiskServes)
{
    nettest::Server server;
    MemoryDiskStore& disk = newStore();
    makeLoader(server.port(), &disk);
    logIn(server.port());
    ASSERT_TRUE(loadRoot());
    kuCacheNode* a = node(tileId("0"));
    ASSERT_TRUE(settle({a})); // inline steps, no thread
    ASSERT_TRUE(cache->flagsOf(a) & kuNODE_LOADED);
    releaseAll();
    makeLoader(server.port(), &disk);
    ConnectionOptions::sInstance.enableNetwork.setValue(0);
    ASSERT_TRUE(loadRoot()) << "from its disk copy";
    kuCacheNode* onDisk = node(tileId("0"));
    kuCacheNode* notOnDisk = node(tileId("1"));
    ASSERT_TRUE(settle({onDisk, notOnDisk}));
    EXPECT_TRUE(cache->flagsOf(onDisk) & kuNODE_LOADED);
    EXPECT_TRUE(cache->flagsOf(notOnDisk) & kuNODE_FAILED);
    kuCacheNode* sync = node(tileId("2"));
    loader->loadNow(cache.get(), sync);
    EXPECT_EQ(loader->loadNowStatus(), int32_t(0xC0000009u));
    EXPECT_TRUE(cache->flagsOf(sync) & kuNODE_FAILED);
    ConnectionOptions::sInstance.enableNetwork.setValue(1);

    // loadNow of a loaded node returns at once; of an unreferenced one fails.
    loader->loadNow(cache.get(), onDisk);
    EXPECT_EQ(loader->loadNowStatus(), 0);
    kuCacheNode* gone = cache->acquireNode(tileId("3"));
    cache->releaseNode(gone);
    kuCacheNode* again = cache->acquireNode(tileId("3")); // may be the same node, unreferenced in between
    cache->releaseNode(again);
    if (cache->refsOf(again) == 0) {
        loader->loadNow(cache.get(), again);
        EXPECT_EQ(loader->loadNowStatus(), int32_t(0xC0000001u));
    }
    releaseAll();
}

TEST_F(kuNetLoaderTest, ShutDownWithRequestsInFlight)
{
    dataserver::ServerOptions o;
    dataserver::Fault f;
    std::string error;
    ASSERT_TRUE(dataserver::parseFault("delay:3000=/flatfile?f1-0*", f, error));
    o.faults.push_back(f);
    nettest::Server server(o);
    MemoryDiskStore& disk = newStore();
    makeLoader(server.port(), &disk);
    loader->startThread();
    logIn(server.port());
    ASSERT_TRUE(loadRoot());
    std::vector<kuCacheNode*> tiles;
    for (const char* p : {"0", "1", "2", "3", "02", "03"})
        tiles.push_back(node(tileId(p)));
    for (int frame = 0; frame < 20; ++frame) {
        for (kuCacheNode* t : tiles)
            cache->getData(t, 0);
        ku::System::setNextFrame();
        cache->update(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GT(loader->progress().inFlight, 0);
    const auto start = std::chrono::steady_clock::now();
    cache->setLoader(nullptr);
    loader.reset(); // joins its thread, cancels what is under way
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << "no wait for the server";
    for (kuCacheNode* t : tiles) {
        const uint8_t fl = cache->flagsOf(t);
        EXPECT_FALSE(fl & kuNODE_IN_FLIGHT);
        EXPECT_FALSE(fl & kuNODE_FAILED) << "cancelled loads stay loadable";
    }
    releaseAll();
}

TEST_F(kuNetLoaderTest, AFailedDiskWriteIsUndoneAndTheDataKept)
{
    nettest::Server server;
    MemoryDiskStore& disk = newStore();
    makeLoader(server.port(), &disk);
    loader->startThread();
    logIn(server.port());
    ASSERT_TRUE(loadRoot());
    disk.failWrites = true;
    std::vector<kuCacheNode*> tiles = {node(tileId("1")), node(tileId("2"))};
    ASSERT_TRUE(settle(tiles));
    for (kuCacheNode* t : tiles) {
        EXPECT_TRUE(cache->flagsOf(t) & kuNODE_LOADED);
        EXPECT_FALSE(disk.has(t->id));
    }
    loader->stopThread();
    releaseAll();
    loader.reset();
    EXPECT_EQ(disk.open.load(), 0) << "every entry the loader opened was closed";
}

TEST_F(kuNetLoaderTest, TheDiskCacheKeepsWhatWasFetchedForTheNextRunOffline)
{
    const std::filesystem::path folder =
        std::filesystem::path(::testing::TempDir()) / ("loader-disk-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    const std::string f8 = folder.string();
    const std::u16string where(f8.begin(), f8.end());
    const int port = nettest::closedPort(); // one port for every run: it names the disk database
    dataserver::ServerOptions so;
    so.port = port;
    const std::vector<std::string> paths = {"", "0", "1", "2", "3", "02", "13", "21", "30"};
    auto nodesOf = [&] {
        std::vector<kuCacheNode*> ns;
        for (const auto& p : paths)
            ns.push_back(node(tileId(p)));
        ns.push_back(node(quadId()));
        return ns;
    };
    auto endRun = [&](std::unique_ptr<kuDiskCacheStore>& disk) {
        loader->stopThread();
        releaseAll();
        loader.reset();
        disk.reset();
        kuPacketKey::uninstall();
        kuLoginClient::destroySingleton();
        clearCookie();
    };

    // First run: everything comes from the service and goes to the disk.
    {
        nettest::Server server(so);
        ASSERT_EQ(server.port(), port);
        auto disk = std::make_unique<kuDiskCacheStore>(where, 64u << 20);
        ASSERT_TRUE(disk->isOpen());
        makeLoader(port, disk.get());
        loader->startThread();
        logIn(port);
        ASSERT_TRUE(loadRoot());
        const auto ns = nodesOf();
        ASSERT_TRUE(settle(ns));
        for (kuCacheNode* n : ns)
            EXPECT_TRUE(cache->flagsOf(n) & kuNODE_LOADED);
        EXPECT_EQ(loader->stats().diskWrites.load(), paths.size() + 2) << "the tiles, the tree and the root";
        EXPECT_EQ(loader->flushDiskCache(), 0);
        endRun(disk);
    }
    ASSERT_TRUE(std::filesystem::exists(folder / "cache.dat"));

    // Second run, the service gone: the root falls back to its disk copy and
    // every packet is read from the disk.
    {
        auto disk = std::make_unique<kuDiskCacheStore>(where, 64u << 20);
        makeLoader(port, disk.get(), 1.0);
        loader->startThread();
        ASSERT_TRUE(loadRoot());
        const auto ns = nodesOf();
        ASSERT_TRUE(settle(ns));
        for (kuCacheNode* n : ns)
            EXPECT_TRUE(cache->flagsOf(n) & kuNODE_LOADED);
        EXPECT_EQ(loader->stats().fetched.load(), 0u);
        EXPECT_EQ(loader->stats().diskReads.load(), paths.size() + 2);
        endRun(disk);
    }

    // Damage one tile and the tree where the file keeps them.
    const std::vector<kuCacheId> spoilt = {tileId("13"), quadId()};
    {
        kuDiskCacheStore disk(where, 64u << 20);
        uint16_t db = 0;
        ASSERT_EQ(disk.openDatabase(u"127.0.0.1", uint16_t(port), db), 0);
        for (const kuCacheId& id : spoilt) {
            uint32_t first = 0, generation = 0;
            bool large = false;
            ASSERT_TRUE(disk.diskCache().fileForTests()->locate(db, id, first, generation, large));
            ASSERT_FALSE(large);
            std::fstream io(folder / "cache.dat", std::ios::in | std::ios::out | std::ios::binary);
            io.seekp(std::streamoff(first) * 512 + 100);
            io.write("\xde\xad\xbe\xef", 4);
        }
    }

    // Third run, the service back: the damaged copies are refused and
    // fetched again, the rest still comes from the disk, and the fresh
    // copies are the service's bytes.
    {
        nettest::Server server(so);
        ASSERT_EQ(server.port(), port);
        auto disk = std::make_unique<kuDiskCacheStore>(where, 64u << 20);
        makeLoader(port, disk.get());
        loader->startThread();
        logIn(port);
        ASSERT_TRUE(loadRoot());
        const auto ns = nodesOf();
        ASSERT_TRUE(settleAll(ns));
        for (kuCacheNode* n : ns)
            EXPECT_TRUE(cache->flagsOf(n) & kuNODE_LOADED);
        const auto fetched = server.log("/flatfile?");
        EXPECT_EQ(fetched.size(), spoilt.size());
        for (const auto& l : fetched)
            EXPECT_TRUE(l.find("f1-013-i") != std::string::npos || l.find("q2-0 ") != std::string::npos) << l;
        // The root is always fetched while the service answers.
        EXPECT_EQ(loader->stats().diskReads.load(), paths.size() - 1);
        endRun(disk);
    }
    {
        kuDiskCacheStore disk(where, 64u << 20);
        uint16_t db = 0;
        ASSERT_EQ(disk.openDatabase(u"127.0.0.1", uint16_t(port), db), 0);
        std::ifstream served(nettest::sampleDb() + "/flatfile/f1-013-i.1", std::ios::binary);
        const std::vector<uint8_t> want((std::istreambuf_iterator<char>(served)), {});
        ASSERT_FALSE(want.empty());
        kuNLEntry* e = nullptr;
        ASSERT_EQ(disk.openEntry(db, tileId("13"), e), 0);
        std::vector<uint8_t> got(disk.entrySize(e));
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(disk.readEntry(e, got.data(), got.size()), 0);
        disk.closeEntry(e);
        EXPECT_EQ(got, want);
    }
    std::filesystem::remove_all(folder);
}

TEST_F(kuNetLoaderTest, TheEngineStreamsTheDatabaseThroughAnNginxFront)
{
    if (testnginx::binary().empty())
        GTEST_SKIP() << testnginx::kMissing;
    dataserver::ServerOptions ao;
    ao.authOnly = true;
    ao.trustedProxies = {"127.0.0.1"};
    nettest::Server auth(ao);
    const int port = testnginx::freePort();
    dataserver::FrontOptions fo;
    fo.dbDir = nettest::sampleDb();
    fo.outDir = ::testing::TempDir() + "/engine-front-" + std::to_string(::getpid());
    fo.listen = "127.0.0.1:" + std::to_string(port);
    fo.login = "127.0.0.1:" + std::to_string(auth.port());
    if (::geteuid() == 0)
        fo.user = "root"; // the workers must read the test's folders
    dataserver::FrontFiles files;
    std::string error;
    ASSERT_TRUE(dataserver::writeNginxFront(fo, files, error)) << error;
    testnginx::Process nginx;
    ASSERT_TRUE(nginx.start(files.config, files.runDir, port, error)) << error;

    // Nothing without a session, as from the service.
    httplib::Client raw("127.0.0.1", port);
    auto bare = raw.Get("/flatfile?f1-00-i.1");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->status, 403);

    // The engine logs in through the front and streams from it.
    MemoryDiskStore& disk = newStore();
    makeLoader(port, &disk);
    loader->startThread();
    logIn(port);
    ASSERT_TRUE(loadRoot()) << "the front's root, with its key";
    std::vector<kuCacheNode*> ns;
    for (const char* p : {"", "0", "1", "2", "3", "02", "13", "21", "30"})
        ns.push_back(node(tileId(p)));
    ns.push_back(node(quadId()));
    ASSERT_TRUE(settle(ns));
    for (kuCacheNode* n : ns)
        EXPECT_TRUE(cache->flagsOf(n) & kuNODE_LOADED);
    EXPECT_EQ(loader->stats().fetched.load(), ns.size() + 1);
    const size_t checks = auth.log("GET /cgi-bin/session_check 204").size();
    EXPECT_GE(checks, 1u) << "the session was checked";
    EXPECT_LT(checks, ns.size()) << "and the check kept for the next packets";
    EXPECT_TRUE(auth.log("GET /flatfile").empty()) << "the login service serves no packet";
    loader->stopThread();
    releaseAll();
    nginx.stop();
    std::filesystem::remove_all(fo.outDir);
}

// Requests asked for frame after frame while the worker turns its queues over
// and every fetch fails at once: when the asking stops, no node is left marked
// queued or in flight.
TEST_F(kuNetLoaderTest, NoNodeStaysQueuedAfterManyQuickFailures)
{
    makeLoader(nettest::closedPort(), nullptr, 1.0);
    loader->startThread();
    std::vector<kuCacheNode*> tiles;
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b)
            for (int c = 0; c < 4; ++c)
                tiles.push_back(node(tileId(std::to_string(a) + std::to_string(b) + std::to_string(c))));
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (std::chrono::steady_clock::now() < until) {
        for (size_t i = 0; i < tiles.size(); ++i)
            if (!(cache->flagsOf(tiles[i]) & kuNODE_BUSY))
                cache->getData(tiles[i], int8_t(int(i * 37 % 256) - 128));
        ku::System::setNextFrame();
        cache->update(false);
        std::this_thread::yield();
    }
    bool idle = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!idle && std::chrono::steady_clock::now() < end) {
        ku::System::setNextFrame();
        cache->update(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        idle = std::none_of(tiles.begin(), tiles.end(), [&](kuCacheNode* t) { return cache->flagsOf(t) & kuNODE_BUSY; });
    }
    EXPECT_TRUE(idle);
    for (kuCacheNode* t : tiles)
        EXPECT_FALSE(cache->flagsOf(t) & (kuNODE_LOADED | kuNODE_FAILED));
    loader->stopThread();
    releaseAll();
}

// ---- through a fault proxy in front of the service ---------------------------

class kuNetLoaderFaultTest : public kuNetLoaderTest {
protected:
    // The service, the proxy in front of it for the data requests, the
    // loader on the proxy and a login on the service itself.
    void start(MemoryDiskStore* disk = nullptr)
    {
        server = std::make_unique<nettest::Server>();
        proxy = std::make_unique<nettest::FaultProxy>(server->port());
        ASSERT_NE(proxy->port(), 0);
        makeLoader(proxy->port(), disk, 2.0);
        loader->startThread();
        logIn(server->port());
        ASSERT_TRUE(loadRoot());
    }
    void TearDown() override
    {
        if (loader)
            loader->stopThread();
        releaseAll();
        kuNetLoaderTest::TearDown();
        proxy.reset();
        server.reset();
    }
    // Frames for the given time, asking for every node that is not loaded.
    void frames(const std::vector<kuCacheNode*>& ns, double seconds, bool untilLoaded)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            bool open = false;
            for (kuCacheNode* n : ns)
                if (!(cache->flagsOf(n) & kuNODE_LOADED)) {
                    open = true;
                    if (!(cache->flagsOf(n) & kuNODE_BUSY))
                        cache->getData(n, 0);
                }
            if (untilLoaded && !open)
                return;
            ku::System::setNextFrame();
            cache->update(false);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    std::unique_ptr<nettest::Server> server;
    std::unique_ptr<nettest::FaultProxy> proxy;
};

// The root quadtree packet is what every other node hangs from: one bad
// answer must not blank the globe. It is asked for again after a wait and
// used once it arrives.
TEST_F(kuNetLoaderFaultTest, TheRootPacketIsAskedAgainUntilItArrives)
{
    using K = nettest::FaultProxy::Kind;
    struct Case {
        const char* name;
        K kind;
        int times;
    } cases[] = {
        {"404", K::NotFound, 1}, {"500", K::ServerError, 2}, {"damaged", K::Damage, 1},
        {"cut short", K::Truncate, 1}, {"reset", K::Reset, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        proxy->add({"/flatfile?q2-0", c.kind, c.times});
        kuCacheNode* q = node(quadId());
        frames({q}, 10, true);
        const uint8_t f = cache->flagsOf(q);
        EXPECT_TRUE(f & kuNODE_LOADED);
        EXPECT_FALSE(f & kuNODE_FAILED);
        EXPECT_NE(cache->getData(q, 0), nullptr);
        EXPECT_EQ(proxy->count("/flatfile?q2-0"), c.times + 1) << "asked again once per failure";
        TearDown();
    }
}

// A node whose load failed for good and that a later load brings in cleanly
// (a synchronous load, as a capture makes) is usable from then on.
TEST_F(kuNetLoaderFaultTest, ANodeThatLoadsCleanlyAfterAFailureIsNoLongerFailed)
{
    start();
    proxy->add({"/flatfile?f1-003-i.*", nettest::FaultProxy::Kind::NotFound, 1});
    kuCacheNode* t = node(tileId("03"));
    ASSERT_TRUE(settle({t}));
    ASSERT_TRUE(cache->flagsOf(t) & kuNODE_FAILED) << "a 404 fails a tile for good";
    loader->loadNow(cache.get(), t);
    EXPECT_EQ(cache->flagsOf(t) & (kuNODE_LOADED | kuNODE_FAILED), kuNODE_LOADED);
    EXPECT_NE(cache->getData(t, 0), nullptr);
}

// A connection that is always dropped is asked again later each time, not
// every frame; once the service answers again the tile comes.
TEST_F(kuNetLoaderFaultTest, DroppedConnectionsAreAskedAgainWithAGrowingWait)
{
    using K = nettest::FaultProxy::Kind;
    for (K kind : {K::Reset, K::Drop}) {
        SCOPED_TRACE(kind == K::Reset ? "reset" : "dropped");
        start();
        proxy->add({"/flatfile?f1-012-i.*", kind, -1});
        kuCacheNode* t = node(tileId("12"));
        frames({t}, 3, false);
        const int asked = proxy->count("/flatfile?f1-012-i.*");
        // Waits of 0.25, 0.5, 1 and 2 s fit five requests into 3 s.
        EXPECT_GE(asked, 2);
        EXPECT_LE(asked, 6);
        EXPECT_FALSE(cache->flagsOf(t) & (kuNODE_LOADED | kuNODE_FAILED));
        proxy->clear();
        frames({t}, 10, true);
        EXPECT_TRUE(cache->flagsOf(t) & kuNODE_LOADED);
        TearDown();
    }
}

// A reply is written to the disk cache only once it has decoded: a damaged
// one never reaches it, the good ones do, as they came.
TEST_F(kuNetLoaderFaultTest, OnlyRepliesThatDecodedAreStoredOnDisk)
{
    MemoryDiskStore& disk = newStore();
    start(&disk);
    const int before = disk.writes;
    proxy->add({"/flatfile?f1-003-i.*", nettest::FaultProxy::Kind::Damage, -1});
    std::vector<kuCacheNode*> tiles;
    for (const char* p : {"0", "03", "1", "2"})
        tiles.push_back(node(tileId(p)));
    ASSERT_TRUE(settle(tiles));
    ASSERT_TRUE(cache->flagsOf(tiles[1]) & kuNODE_FAILED) << "the damaged tile does not decode";
    EXPECT_FALSE(disk.has(tiles[1]->id));
    EXPECT_EQ(disk.writes - before, 3) << "one write for each tile that decoded, none for the damaged one";
    for (kuCacheNode* t : {tiles[0], tiles[2], tiles[3]})
        EXPECT_TRUE(disk.has(t->id));
}
