// The database manager against the local data service: opening with and
// without a login, what the settings text builds, logout and a second open,
// the settings fetches and their local copies, and the state rules.
#include "Cache/Database/kuDatabaseManager.h"
#include "Cache/Database/kuDatabaseRegistry.h"
#include "Cache/Database/kuProviderStat.h"
#include "Cache/Database/kuVectorStyleTable.h"
#include "Cache/Net/ConnectionContextImpl.h"
#include "Cache/Net/kuLoginClient.h"
#include "Cache/Net/kuNetLoader.h"
#include "Cache/kuCache.h"
#include "Cache/kuCacheId.h"
#include "Cache/kuServerOptions.h"
#include "FaultProxy.h"
#include "NetTestServer.h"
#include "NginxFront.h"
#include "NginxProcess.h"
#include "Cache/kuQuadTree.h"
#include "bedrock/Locks.h"
#include "bedrock/Timer.h"
#include "core/SystemContextImpl.h"
#include "core/seams/LandbookContextImpl.h"
#include "core/kuOptions.h"
#include "core/kuRoot.h"
#include "core/nav/kuMotionModel.h"
#include "core/nav/kuViewState.h"
#include "bedrock/System.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QSettings>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <unistd.h>

using namespace ku::ZARN;
namespace fs = std::filesystem;
namespace lb = ku::landbook;

namespace {

// Answers each credential request with the sample account and counts the requests, so a test can
// tell whether a login was asked for. confirmRetry says no, so that a failed login is not tried
// again.
struct Provider : CredentialProvider {
    int asked = 0;
    bool remember = false;
    bool provideCredentials(CredentialRequest& r) override
    {
        ++asked;
        std::snprintf(r.userName, sizeof r.userName, "demo");
        std::snprintf(r.password, sizeof r.password, "demo");
        r.remember = remember;
        return true;
    }
    bool confirmRetry(CredentialRequest&) override { return false; }
};

// Counts log lines that begin with start; rfind from position 0 can match nowhere else, so this is
// a prefix test. A shorter start counts more: "GET /svpriv" takes in any query and status.
size_t countOf(const std::vector<std::string>& log, const std::string& start)
{
    size_t n = 0;
    for (const std::string& l : log)
        n += l.rfind(start, 0) == 0;
    return n;
}

// The sample database without accounts: open to everyone.
std::string openCopy()
{
    // The old folder goes first, so that a file left by an earlier run cannot survive the copy.
    // accounts.txt is removed from the copy, which leaves the sample itself unchanged.
    const fs::path dir = fs::path(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") / "zarn_database_open";
    fs::remove_all(dir);
    fs::copy(nettest::sampleDb(), dir, fs::copy_options::recursive);
    fs::remove(dir / "accounts.txt");
    return dir.string();
}

// Starts a server on another database than the sample. The server takes its folder from the
// environment variable while it is constructed, so the variable is switched for that moment and
// then put back, leaving sampleDb() as it was for the fixture and openCopy().
struct ServerOn {
    explicit ServerOn(const std::string& db, dataserver::ServerOptions o = {})
    {
        const std::string old = nettest::sampleDb();
        setenv("SOLVANE_NET_SAMPLE_DB", db.c_str(), 1);
        server = std::make_unique<nettest::Server>(o);
        setenv("SOLVANE_NET_SAMPLE_DB", old.c_str(), 1);
    }
    std::unique_ptr<nettest::Server> server;
};

} // namespace

// Gives each test an empty cache folder, a fresh configuration, the network switched on and a
// manager that has not been opened. A test points the engine at its own server and then opens.
class kuDatabaseManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here skips the test body but not TearDown, which is why TearDown checks
        // m for null.
        ASSERT_FALSE(nettest::sampleDb().empty()) << "SOLVANE_NET_SAMPLE_DB names the sample database";
        nettest::clearStoredRecords();
        cacheDir = fs::path(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") / "zarn_database_cache";
        fs::remove_all(cacheDir);
        fs::create_directories(cacheDir);
        SystemOptions::sInstance.cachePath = cacheDir.u16string();
        kuRoot::destroySingleton();
        auto& so = StreamServerOptions::instance();
        {
            // Equal limits leave a single root version to ask for, 4, which the tests expect in
            // the log as /dbRoot.v4. The empty cookie keeps a session from an earlier test out of
            // this one.
            std::lock_guard<std::mutex> g(so.lock);
            setOptionString(so.sessionCookieValue, u"");
            so.minRootVersion = 4;
            so.maxRootVersion = 4;
        }
        ConnectionOptions::sInstance.enableNetwork.setValue(1);
        ctx = ConnectionContextImpl::getSingleton();
        // The context is handed the address of a fixture member, so TearDown has to destroy the
        // context before the fixture goes.
        ctx->addCredentialProvider(&provider);
        kuDatabaseManager::createSingleton();
        m = kuDatabaseManager::getSingleton();
    }
    void TearDown() override
    {
        // A database still open is closed first, and a test that left something blocking the close
        // fails here.
        if (m && m->isOpen()) {
            EXPECT_EQ(m->close(), 0);
        }
        kuDatabaseManager::destroySingleton();
        kuLoginClient::destroySingleton();
        ConnectionContextImpl::destroySingleton();
        ku::PumpedTimerManager::defaultManager().pump();
        SystemOptions::sInstance.cachePath.clear();
    }
    void point(int port) { nettest::pointEngineAt(port); }

    fs::path cacheDir;
    ConnectionContextImpl* ctx = nullptr;
    Provider provider;
    kuDatabaseManager* m = nullptr;
};

// Takes the longest path: login, init and private settings, the root, then the layers, levels,
// places, styles and providers built from them. The numbers below are those of the sample
// database, so a change to the sample changes them too.
TEST_F(kuDatabaseManagerTest, OpeningWithALoginBuildsWhatTheSettingsDeclare)
{
    nettest::Server server;
    point(server.port());
    ASSERT_EQ(m->open(false), 0);
    EXPECT_TRUE(m->isOpen());
    EXPECT_TRUE(m->hasOpenDatabase());
    EXPECT_EQ(provider.asked, 1);
    const auto log = server.log();
    EXPECT_EQ(countOf(log, "GET /svinit 200"), 1u);
    EXPECT_EQ(countOf(log, "POST /cgi-bin/client_login 200"), 1u);
    EXPECT_EQ(countOf(log, "GET /svpriv?server=127.0.0.1 200"), 1u);
    EXPECT_EQ(countOf(log, "GET /dbRoot.v4 200 session=ok"), 1u) << "the root comes after the login";

    // Layers and channels: terrain at 1, the places at 2, one legend folder.
    EXPECT_EQ(m->channelCount(), 3);
    struct Layer {
        int index;
        const char16_t* name;
        bool visible;
    };
    for (const Layer& l : {Layer{1, u"terrain", true}, Layer{2, u"Places", true}}) {
        ASSERT_NE(m->channel(l.index), nullptr) << l.index;
        EXPECT_EQ(m->channel(l.index)->getName(), l.name);
        EXPECT_EQ(m->isChannelVisible(unsigned(l.index)), l.visible);
        ASSERT_NE(m->channel(l.index)->getParent(), nullptr);
        EXPECT_EQ(m->channel(l.index)->getParent()->getName(), u"Sample database");
    }
    EXPECT_EQ(m->channel(0), nullptr);
    EXPECT_TRUE(PlanetOptions::sInstance.terrainEnabled.load());
    // Channel levels of detail: 0 below the places' packet level 3, then
    // above any vector level, so the places stay at every zoom.
    ASSERT_TRUE(m->hasChannelLOD(2));
    EXPECT_FALSE(m->hasChannelLOD(1));
    EXPECT_EQ(m->getChannelLOD(2, 2), 0);
    EXPECT_EQ(m->getChannelLOD(2, 3), 64);
    EXPECT_EQ(m->getChannelLOD(2, 23), 64);
    // Places: one invisible folder with the two places.
    ASSERT_EQ(m->placeFeatures().size(), 3u);
    EXPECT_EQ(m->placeFeatures()[1]->getName(), u"Greenwich");
    EXPECT_EQ(m->placeFeatures()[1]->getDescription(), u"Royal Observatory");
    EXPECT_DOUBLE_EQ(m->placeFeatures()[2]->getView()->getLongitude(), 86.925);
    // Styles and their ranges.
    kuVectorStyleTable* styles = kuVectorStyleTable::getSingleton();
    ASSERT_NE(styles, nullptr);
    EXPECT_EQ(styles->findStyleId(150).text(), u"sites");
    EXPECT_EQ(styles->findStyleId(250).text(), u"lines");
    EXPECT_EQ(styles->findStyleId(99), lb::Style::getDefaultStyle()->getId());
    EXPECT_EQ(styles->findStyle(150)->info.providerId, 7);
    EXPECT_EQ(styles->findStyle(150)->info.labelColor, 0xFF00FFFFu);
    EXPECT_EQ(styles->findStyle(250)->info.labelPlacement, lb::VectorStyle::sHide);
    // Providers, with their copyright escapes resolved.
    kuProviderStat* stats = kuProviderStat::getSingleton();
    ASSERT_NE(stats, nullptr);
    ASSERT_EQ(stats->providers().size(), 2u);
    EXPECT_EQ(stats->providers()[0].id, 7);
    EXPECT_EQ(stats->providers()[0].copyright, u"\u00a9 Sample imagery");
    EXPECT_EQ(stats->providers()[1].copyright, u"Terrain\tsample");
    EXPECT_EQ(stats->reportingCount(), 1);
    // The configuration took the root's settings; the host is the stream's.
    kuRoot* root = kuRoot::getSingleton();
    EXPECT_EQ(root->authServer.port.get(), server.port());
    EXPECT_EQ(std::u16string(root->geoServer.host.get()), u"127.0.0.1");
    QSettings settings(QStringLiteral("Solvane"), QStringLiteral("Solvane"));
    EXPECT_TRUE(settings.value(QStringLiteral("YPenabled")).toBool());
    EXPECT_TRUE(settings.value(QStringLiteral("GEOenabled")).toBool());
    // The local copies of the settings, in the cache folder.
    EXPECT_TRUE(fs::exists(cacheDir / ("127.0.0.1-" + std::to_string(server.port()) + ".svinit")));
}

// Follows the statistics from the counters through the cookie to the server's log line. The server
// knows them only from the cookie, so a match shows that both sides agree on its layout.
TEST_F(kuDatabaseManagerTest, TheServiceReadsTheStatisticsCookieOfDataRequests)
{
    nettest::Server server;
    point(server.port());
    ASSERT_EQ(m->open(false), 0);
    kuProviderStat* stats = kuProviderStat::getSingleton();
    ASSERT_NE(stats, nullptr);
    // These calls come before the load, as the request carries the statistics as they stand at
    // that moment.
    stats->markSeen(7);
    stats->markDisplayed();
    stats->update();
    kuCache* cache = kuCache::getSingleton();
    ASSERT_NE(cache, nullptr);
    kuCacheNode* node = cache->acquireNode(kuCacheId::make(0x180, 1, 0, 0, nullptr));
    ASSERT_NE(cache->loadSync(node, 0), nullptr);
    cache->releaseNode(node);
    const auto lines = server.log("/flatfile?q2-0");
    ASSERT_FALSE(lines.empty());
    const std::string& line = lines.back();
    const size_t at = line.find(" pstats=");
    ASSERT_NE(at, std::string::npos) << line;
    // The account, then the one reporting provider: kept 0, one online hour.
    const int32_t account = ConnectionOptions::sInstance.accountNumber.load();
    // " pstats=" is 8 characters long, so the value starts at + 8. For an account number of 5 it
    // would read 5:7/0/1/0.
    EXPECT_EQ(line.substr(at + 8), std::to_string(account) + ":7/0/1/0") << line;
    // Feeds the local block, in base64, to the server's own reader, which must describe it just as
    // it described the cookie that arrived. The PStats entry is found behind another cookie as
    // well.
    EXPECT_EQ(dataserver::describeStatsCookie("SessionId=x; PStats=" +
                                              QByteArray(reinterpret_cast<const char*>(stats->cookieBlock().data()),
                                                         qsizetype(stats->cookieBlock().size()))
                                                  .toBase64()
                                                  .toStdString()),
              line.substr(at + 8));
    EXPECT_EQ(dataserver::describeStatsCookie("PStats=AAAA"), "bad");
}

TEST_F(kuDatabaseManagerTest, OpeningWithoutALogin)
{
    ServerOn s(openCopy());
    point(s.server->port());
    ASSERT_EQ(m->open(false), 0);
    EXPECT_EQ(provider.asked, 0);
    EXPECT_EQ(countOf(s.server->log(), "POST"), 0u);
    EXPECT_EQ(countOf(s.server->log(), "GET /svinit 200 session=open"), 1u);
    EXPECT_EQ(countOf(s.server->log(), "GET /dbRoot.v4 200 session=open"), 1u);
    EXPECT_EQ(m->channelCount(), 3);
    EXPECT_EQ(m->placeFeatures().size(), 3u);
}

TEST_F(kuDatabaseManagerTest, LogoutClosesAndASecondOpenWorks)
{
    nettest::Server server;
    EXPECT_EQ(m->close(), kuDB_NOT_OPEN);
    point(server.port());
    ASSERT_EQ(m->open(false), 0);
    EXPECT_EQ(m->open(false), kuDB_ALREADY_OPEN);
    ASSERT_NE(kuCache::getSingleton(), nullptr);
    ASSERT_EQ(m->close(), 0);
    EXPECT_FALSE(m->isOpen());
    EXPECT_EQ(m->channelCount() > 0 ? m->channel(1) : nullptr, nullptr);
    EXPECT_TRUE(m->placeFeatures().empty());
    EXPECT_EQ(kuCache::getSingleton(), nullptr);
    EXPECT_EQ(kuVectorStyleTable::getSingleton(), nullptr);
    EXPECT_EQ(kuProviderStat::getSingleton(), nullptr);
    EXPECT_EQ(kuRoot::peekSingleton(), nullptr) << "the configuration starts again from its defaults";
    EXPECT_FALSE(PlanetOptions::sInstance.terrainEnabled.load());
    EXPECT_EQ(m->updateLevelOfDetail(), 0);
    EXPECT_EQ(m->updateCache(0), 0);

    // The close dropped the configuration and with it the server's address, so the engine has to
    // be pointed there again.
    point(server.port());
    ASSERT_EQ(m->open(false), 0);
    EXPECT_EQ(m->channelCount(), 3);
    EXPECT_EQ(countOf(server.log(), "GET /svpriv"), 2u) << "close forgot the private settings";
}

TEST_F(kuDatabaseManagerTest, TheConnectionContextOpensAndLogsOut)
{
    nettest::Server server;
    point(server.port());
    // 6 is the state with no database and 5 the one with a database open. A second openDatabase
    // answers 7, and a logout with nothing open answers 8.
    EXPECT_EQ(ctx->getConnectionState(), 6);
    EXPECT_EQ(ctx->openDatabase(0), 0);
    EXPECT_EQ(ctx->getConnectionState(), 5);
    EXPECT_EQ(ctx->openDatabase(0), 7);
    EXPECT_EQ(ctx->logout(), 0);
    EXPECT_EQ(ctx->getConnectionState(), 6);
    EXPECT_EQ(ctx->logout(), 8);
}

TEST_F(kuDatabaseManagerTest, CloseWhileTheDrawSideHoldsItsLockIsRetried)
{
    nettest::Server server;
    point(server.port());
    ASSERT_EQ(m->open(false), 0);
    {
        // The lock is held by this same thread, so close() may only try it: waiting would hang
        // here. It gives up without closing, the database stays open, and the same call works once
        // the lock is free.
        std::lock_guard<std::mutex> g(ku::mainThreadBlockLock());
        EXPECT_EQ(m->close(), kuDB_BUSY);
        EXPECT_TRUE(m->isOpen());
    }
    EXPECT_EQ(m->close(), 0);
    EXPECT_FALSE(m->isOpen());
}

TEST_F(kuDatabaseManagerTest, PrivateSettingsFetchedOnceForAHostAndServer)
{
    nettest::Server server;
    point(server.port());
    // Fetched ahead of the open. The key joins host and server name, and open() for the same pair
    // uses what is already held, so the log shows a single request.
    ASSERT_EQ(m->fetchPrivateSettings(u"127.0.0.1", server.port(), false, u"127.0.0.1"), 0);
    EXPECT_TRUE(m->hasPrivateRegistry());
    EXPECT_EQ(m->privateSettingsKey(), u"127.0.0.1?server=127.0.0.1");
    ASSERT_EQ(m->open(false), 0);
    EXPECT_EQ(countOf(server.log(), "GET /svpriv"), 1u);
    EXPECT_FALSE(m->hasPrivateRegistry()) << "merged into the database's";
}

TEST_F(kuDatabaseManagerTest, FailedOpensLeaveAnOpeningStateThatCloses)
{
    struct Case {
        const char* what;
        std::vector<std::string> faults;
        bool maxBelowMin;
        int32_t result;
        bool opened;
    };
    // isOpen() and hasOpenDatabase() differ after a failure: the first is true once an open was
    // begun, the second only when it succeeded. Until close() is called a new open is refused.
    // With a maximum of 3 and a minimum of 4 there is no version to ask for. A garbled text leaves
    // the defaults and counts as success; a packet too short for its key does not.
    const Case cases[] = {
        {"no init settings and no root", {"404=/svinit", "404=/dbRoot.v4"}, false, kuDB_FAILED, false},
        {"no root version to try", {}, true, kuDB_FAILED, false},
        {"a root whose text is garbage opens with the defaults", {"corrupt=/dbRoot.v4", "corrupt=/svinit"}, false, 0,
         true},
        {"a root cut short inside its key", {"truncate=/dbRoot.v4"}, false, kuDB_FAILED, false},
    };
    const std::string db = openCopy();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dataserver::ServerOptions o;
        for (const std::string& f : c.faults) {
            dataserver::Fault fault;
            std::string error;
            ASSERT_TRUE(dataserver::parseFault(f, fault, error)) << error;
            o.faults.push_back(fault);
        }
        ServerOn s(db, o);
        // Repeated for each case, because close() discards the configuration that holds the
        // address and the login switch.
        point(s.server->port());
        kuRoot::getSingleton()->authServer.enable.set(false);
        {
            auto& so = StreamServerOptions::instance();
            so.maxRootVersion = c.maxBelowMin ? 3 : 4;
        }
        EXPECT_EQ(m->open(false), c.result);
        EXPECT_TRUE(m->isOpen());
        EXPECT_EQ(m->hasOpenDatabase(), c.opened);
        EXPECT_EQ(m->open(false), kuDB_ALREADY_OPEN);
        EXPECT_EQ(m->close(), 0);
        // The stream options outlive the case, so the limit is put back. The emptied cache folder
        // keeps a later case from opening on copies saved by this one.
        StreamServerOptions::instance().maxRootVersion = 4;
        fs::remove_all(cacheDir);
        fs::create_directories(cacheDir);
    }
}

// A database root that comes back bad once (through a proxy in front of the
// service) is asked for again after a wait, and the database opens.
TEST_F(kuDatabaseManagerTest, TheDatabaseRootIsAskedAgainAfterABadAnswer)
{
    using K = nettest::FaultProxy::Kind;
    const std::string db = openCopy();
    for (K kind : {K::NotFound, K::ServerError, K::Reset}) {
        SCOPED_TRACE(int(kind));
        ServerOn s(db);
        nettest::FaultProxy proxy(s.server->port());
        point(proxy.port());
        kuRoot::getSingleton()->authServer.enable.set(false);
        // The 1 limits the fault to the first request for the root, so the next one gets through.
        // Two or more requests counted at the proxy show that the open asked again.
        proxy.add({"/dbRoot.v4", kind, 1});
        EXPECT_EQ(m->open(false), 0);
        EXPECT_TRUE(m->hasOpenDatabase());
        EXPECT_GE(proxy.count("/dbRoot.v4"), 2);
        EXPECT_EQ(m->close(), 0);
        fs::remove_all(cacheDir);
        fs::create_directories(cacheDir);
    }
}

TEST_F(kuDatabaseManagerTest, PrivateSettingsFallBackToTheirLocalCopy)
{
    const std::string db = openCopy();
    // The port is remembered from the first server because the copy's file name contains it;
    // another port would look for another file.
    int port;
    {
        ServerOn s(db);
        port = s.server->port();
        point(port);
        ASSERT_EQ(m->open(false), 0);
        ASSERT_EQ(m->close(), 0);
    }
    // The same port again, now refusing the private settings: the copy is used.
    dataserver::ServerOptions o;
    o.port = port;
    dataserver::Fault f;
    std::string error;
    ASSERT_TRUE(dataserver::parseFault("403=/svpriv*", f, error));
    o.faults.push_back(f);
    ServerOn s(db, o);
    point(port);
    EXPECT_EQ(m->fetchPrivateSettings(u"127.0.0.1", port, false, u"127.0.0.1"), 0);
    EXPECT_TRUE(m->hasPrivateRegistry());
    EXPECT_EQ(countOf(s.server->log(), "GET /svpriv?server=127.0.0.1 403"), 1u);
    // Without a copy the refusal stands.
    fs::remove_all(cacheDir);
    // The other server name makes a new key, so the settings already held do not answer for it.
    // With the folder gone too, the refusal reaches the caller and the held settings are dropped.
    EXPECT_NE(m->fetchPrivateSettings(u"127.0.0.1", port, false, u"other"), 0);
    EXPECT_FALSE(m->hasPrivateRegistry());
}

TEST_F(kuDatabaseManagerTest, WithTheServerStoppedTheLocalCopiesOpenTheDatabase)
{
    // Asks for the login to be kept, as the second open has no server to check it with.
    provider.remember = true;
    int port;
    {
        nettest::Server server;
        port = server.port();
        point(port);
        ASSERT_EQ(m->open(false), 0);
        // Read while the database is open, since closing it takes the cache down. Without a disk
        // store there is no copy of the root for the second open to use.
        const bool disk = kuNetLoader::current() && kuNetLoader::current()->diskStore();
        ASSERT_EQ(m->close(), 0);
        if (!disk)
            GTEST_SKIP() << "the database root's copy lives in the disk cache, which this build lacks";
    }
    // Nobody listens now: settings from their copies, the cached login, the
    // root from the disk cache.
    point(port);
    EXPECT_EQ(m->open(false), 0);
    EXPECT_EQ(m->channelCount(), 3);
    EXPECT_EQ(m->placeFeatures().size(), 3u);
    ConnectionOptions::sInstance.enableNetwork.setValue(1);
}

TEST(kuDatabaseManagerPaths, SettingsFileNamesStayInTheCacheFolder)
{
    SystemOptions::sInstance.cachePath = u"/cache";
    struct Case {
        std::u16string host, server;
        int port;
    };
    const Case cases[] = {
        {u"../../etc", u"../passwd", 80},
        {u"/abs/olute", u"a/b\\c", 1},
        {u"..", u"..", 0},
        {u"host\nname", u"", -5},
    };
    for (const Case& c : cases) {
        for (const std::u16string& p : {kuDatabaseManager::initSettingsPath(c.host, c.port),
                                        kuDatabaseManager::privateSettingsPath(c.host, c.port, c.server)}) {
            const fs::path path(p);
            // The literal parent shows that no separator got through. The normalised one below
            // shows that no parent step is left that would lead out of the folder, as /cache/..
            // would become /.
            EXPECT_EQ(path.parent_path(), fs::path("/cache")) << path;
            EXPECT_NE(path.filename(), fs::path(".."));
            EXPECT_EQ(path.lexically_normal().parent_path(), fs::path("/cache")) << path;
        }
    }
    // The private name starts with a dot and pads the port to seven digits, 80 becoming 0000080;
    // the init name uses the port as it is.
    EXPECT_EQ(kuDatabaseManager::privateSettingsPath(u"h", 80, u"s"), u"/cache/.h-0000080-s.sv");
    EXPECT_EQ(kuDatabaseManager::initSettingsPath(u"h", 8080), u"/cache/h-8080.svinit");
    SystemOptions::sInstance.cachePath.clear();
    EXPECT_TRUE(kuDatabaseManager::initSettingsPath(u"h", 80).empty()) << "no cache folder: no copy";
}

TEST(kuDatabaseManagerPackets, BadSettingsPacketsGiveNoRegistry)
{
    std::vector<uint8_t> p(2000, 0);
    EXPECT_EQ(kuDatabaseManager::parseSettingsPacket(nullptr, 10), nullptr);
    EXPECT_EQ(kuDatabaseManager::parseSettingsPacket(p.data(), 0), nullptr);
    EXPECT_EQ(kuDatabaseManager::parseSettingsPacket(p.data(), p.size()), nullptr) << "no magic";
    // With the first four bytes right, the length decides: 1000 bytes end inside the key, while
    // 1024 hold the key but leave 0 bytes of text.
    p[0] = 0x94;
    p[1] = 0x64;
    p[2] = 0x87;
    p[3] = 0x4E;
    EXPECT_EQ(kuDatabaseManager::parseSettingsPacket(p.data(), 1000), nullptr) << "shorter than its key";
    EXPECT_EQ(kuDatabaseManager::parseSettingsPacket(p.data(), 1024), nullptr) << "no text";
}

TEST_F(kuDatabaseManagerTest, TheDatabaseOpensAndStreamsThroughAnNginxFront)
{
    if (testnginx::binary().empty())
        GTEST_SKIP() << testnginx::kMissing;
    // The login service alone, and nginx on the configuration made for it.
    dataserver::ServerOptions ao;
    ao.authOnly = true;
    ao.trustedProxies = {"127.0.0.1"};
    nettest::Server auth(ao);
    const int port = testnginx::freePort();
    dataserver::FrontOptions fo;
    fo.dbDir = nettest::sampleDb();
    // The process id keeps runs side by side from writing into the same folder. The folder lies
    // outside cacheDir, so the test removes it itself at the end.
    fo.outDir = (cacheDir.parent_path() / ("zarn_database_front-" + std::to_string(::getpid()))).string();
    fo.listen = "127.0.0.1:" + std::to_string(port);
    fo.login = "127.0.0.1:" + std::to_string(auth.port());
    if (::geteuid() == 0)
        fo.user = "root"; // the workers must read the test's folders
    dataserver::FrontFiles files;
    std::string error;
    ASSERT_TRUE(dataserver::writeNginxFront(fo, files, error)) << error;
    testnginx::Process nginx;
    ASSERT_TRUE(nginx.start(files.config, files.runDir, port, error)) << error;

    // The engine knows only the front: settings, root and login through it.
    point(port);
    ASSERT_EQ(m->open(false), 0);
    EXPECT_EQ(provider.asked, 1);
    EXPECT_EQ(kuRoot::getSingleton()->authServer.port.get(), port) << "the front's root names the front";
    EXPECT_EQ(countOf(auth.log(), "POST /cgi-bin/client_login 200"), 1u);
    EXPECT_EQ(m->channelCount(), 3);
    EXPECT_EQ(m->placeFeatures().size(), 3u);

    // Tiles and the tree stream through the front after the session's check.
    kuCache* cache = kuCache::getSingleton();
    ASSERT_NE(cache, nullptr);
    std::vector<kuCacheNode*> nodes;
    // Each digit is one step down the tree and the text's length is the level: "" is level 0, "2"
    // is level 1 with d[0] = 2. The unused bytes of d stay zero.
    for (const std::string path : {"", "0", "1", "2", "3"}) { // the two levels of the sample
        uint8_t d[32] = {};
        for (size_t i = 0; i < path.size(); ++i)
            d[i] = uint8_t(path[i] - '0');
        nodes.push_back(cache->acquireNode(kuCacheId::make(kuTEXTURE_TILE_TYPE, 1, 0, int(path.size()), d)));
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool open = true;
    // open stays true while some node is neither loaded nor failed. A node that is not busy is
    // asked for again and a busy one is left to finish; the frame step and update() move the cache
    // on. The deadline makes a stalled load fail the checks below instead of hanging the run.
    while (open && std::chrono::steady_clock::now() < end) {
        open = false;
        for (kuCacheNode* n : nodes) {
            const uint8_t f = cache->flagsOf(n);
            if (f & (kuNODE_LOADED | kuNODE_FAILED))
                continue;
            open = true;
            if (!(f & kuNODE_BUSY))
                cache->getData(n, 0);
        }
        ku::System::setNextFrame();
        cache->update(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (kuCacheNode* n : nodes) {
        // The loop also ends on failed nodes, so loaded is checked on its own. The nodes are
        // released before close().
        EXPECT_TRUE(cache->flagsOf(n) & kuNODE_LOADED);
        cache->releaseNode(n);
    }
    EXPECT_GE(countOf(auth.log(), "GET /cgi-bin/session_check 204 session=ok"), 1u);
    EXPECT_EQ(countOf(auth.log(), "GET /flatfile"), 0u) << "the login service serves no packet";
    EXPECT_EQ(m->close(), 0);
    nginx.stop();
    fs::remove_all(fo.outDir);
}

// The feature context offers the open database's layers to the program's
// layer window: none before the open, the channels by index after it, a
// toggle reaching the channel, indexes the database lacks refused.
TEST_F(kuDatabaseManagerTest, TheFeatureContextListsAndTogglesTheOpenDatabasesLayers)
{
    LandbookContext* features = LandbookContextImpl::getSingleton();
    ASSERT_NE(features, nullptr);
    EXPECT_TRUE(features->getDatabaseLayers().empty());
    EXPECT_FALSE(features->setDatabaseLayerVisible(1, false));
    nettest::Server server;
    point(server.port());
    ASSERT_EQ(m->open(false), 0);
    const std::vector<DatabaseLayer> layers = features->getDatabaseLayers();
    // Two layers out of three channel slots: index 0 has no channel and is not listed, so a
    // layer's place in this list is not its index.
    ASSERT_EQ(layers.size(), 2u);
    EXPECT_EQ(layers[0].index, 1);
    EXPECT_EQ(layers[0].name, u"terrain");
    EXPECT_TRUE(layers[0].visible);
    EXPECT_EQ(layers[1].name, u"Places");
    EXPECT_TRUE(features->setDatabaseLayerVisible(1, false));
    EXPECT_FALSE(m->isChannelVisible(1));
    EXPECT_FALSE(PlanetOptions::sInstance.terrainEnabled.load()) << "the terrain layer drives the terrain";
    EXPECT_FALSE(features->getDatabaseLayers()[0].visible);
    EXPECT_TRUE(features->setDatabaseLayerVisible(1, true));
    EXPECT_TRUE(PlanetOptions::sInstance.terrainEnabled.load());
    // 0 lies inside the range but has no channel, 3 is one past the end, and the two extremes must
    // be refused like any other index out of range.
    for (int bad : {-1, 0, 3, 4096, INT32_MAX, INT32_MIN})
        EXPECT_FALSE(features->setDatabaseLayerVisible(bad, false)) << bad;
}

namespace {

// A motion that writes the view it is given.
struct FixedView : kuMotionModel {
    void initialize() override {}
    bool computeView() override { return false; }
    bool correctForTerrain(bool, double) override { return false; }
    bool onActivate() override { return false; }
};

} // namespace

// With the database's terrain layer shown, the view's interest box holds the
// ground below the eye even where the view sees no globe (so the terrain
// below is fetched); with it hidden such a view has no interest.
TEST_F(kuDatabaseManagerTest, TheTerrainLayerKeepsTheGroundBelowTheEyeOfInterest)
{
    LandbookContext* features = LandbookContextImpl::getSingleton();
    nettest::Server server;
    point(server.port());
    ASSERT_EQ(m->open(false), 0);
    ASSERT_NE(kuViewState::createSingleton(), nullptr);
    auto motion = std::make_unique<FixedView>();
    motion->makeActive();
    // The eye 2 planet radii up, looking along the horizon with a field of
    // 1 degree: every ray misses the globe.
    for (int k = 0; k < 4; ++k)
        kuViewState::getSingleton()->getRecord(k).setViewport(600, 600, 1);
    // This m hides the fixture's manager for the rest of the test. The last four values put the
    // eye 3 radii from the centre, 2 above the ground. From there the globe reaches about 19.5
    // degrees (sine 1/3) from the direction straight down, while the view looks 90 degrees away
    // from it with a field of 1 degree.
    const double m[16] = {0, 1, 0, 0, 1, 0, 0, 0, 0, 0, -1, 0, 0, -3, 0, 1};
    kuMat4d away;
    std::copy(m, m + 16, away.m);
    const struct {
        bool terrainShown;
        bool interest;
    } cases[] = {{true, true}, {false, false}, {true, true}};
    // The third case repeats the first, to show that the interest box comes back once the layer is
    // shown again.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.terrainShown);
        ASSERT_TRUE(features->setDatabaseLayerVisible(1, c.terrainShown));
        // Twice: the interest box reads the eye of the record written before.
        motion->writeView(away.m);
        motion->writeView(away.m);
        const kuViewRecord& r = kuViewState::getSingleton()->getRecord(0);
        // If the globe were in view, the interest box could come from that, and the next check
        // would say nothing about the terrain layer.
        ASSERT_TRUE(r.visibleBox.isEmpty()) << "the view sees no globe";
        ASSERT_EQ(!r.interestBox.isEmpty(), c.interest);
        if (c.interest) {
            // The box lies on the surface: its z is 0 at both ends, and its low corner has the
            // eye's own x and y.
            EXPECT_NEAR(r.interestBox.min.z, 0, 1e-12);
            EXPECT_NEAR(r.interestBox.max.z, 0, 1e-12);
            EXPECT_NEAR(r.interestBox.min.x, r.eyeSpherical.x, 1e-12);
            EXPECT_NEAR(r.interestBox.min.y, r.eyeSpherical.y, 1e-12);
        }
    }
    // The active motion goes before the view state it writes to.
    motion.reset();
    kuViewState::destroySingleton();
}
