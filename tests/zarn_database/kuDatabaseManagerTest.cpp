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
#include "Cache/kuServerOptions.h"
#include "NetTestServer.h"
#include "bedrock/Locks.h"
#include "bedrock/Timer.h"
#include "core/SystemContextImpl.h"
#include "core/kuOptions.h"
#include "core/kuRoot.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QSettings>

#include <cstdlib>
#include <filesystem>

using namespace ku::ZARN;
namespace fs = std::filesystem;
namespace lb = ku::landbook;

namespace {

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
    const fs::path dir = fs::path(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") / "zarn_database_open";
    fs::remove_all(dir);
    fs::copy(nettest::sampleDb(), dir, fs::copy_options::recursive);
    fs::remove(dir / "accounts.txt");
    return dir.string();
}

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

class kuDatabaseManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(nettest::sampleDb().empty()) << "SOLVANE_NET_SAMPLE_DB names the sample database";
        nettest::clearStoredRecords();
        cacheDir = fs::path(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") / "zarn_database_cache";
        fs::remove_all(cacheDir);
        fs::create_directories(cacheDir);
        SystemOptions::sInstance.cachePath = cacheDir.u16string();
        kuRoot::destroySingleton();
        auto& so = StreamServerOptions::instance();
        {
            std::lock_guard<std::mutex> g(so.lock);
            setOptionString(so.sessionCookieValue, u"");
            so.minRootVersion = 4;
            so.maxRootVersion = 4;
        }
        ConnectionOptions::sInstance.enableNetwork.setValue(1);
        ctx = ConnectionContextImpl::getSingleton();
        ctx->addCredentialProvider(&provider);
        kuDatabaseManager::createSingleton();
        m = kuDatabaseManager::getSingleton();
    }
    void TearDown() override
    {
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
    // Channel levels of detail: 0 below level 3, then twice the level.
    ASSERT_TRUE(m->hasChannelLOD(2));
    EXPECT_FALSE(m->hasChannelLOD(1));
    EXPECT_EQ(m->getChannelLOD(2, 2), 0);
    EXPECT_EQ(m->getChannelLOD(2, 5), 10);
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

    point(server.port());
    ASSERT_EQ(m->open(false), 0);
    EXPECT_EQ(m->channelCount(), 3);
    EXPECT_EQ(countOf(server.log(), "GET /svpriv"), 2u) << "close forgot the private settings";
}

TEST_F(kuDatabaseManagerTest, TheConnectionContextOpensAndLogsOut)
{
    nettest::Server server;
    point(server.port());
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
        StreamServerOptions::instance().maxRootVersion = 4;
        fs::remove_all(cacheDir);
        fs::create_directories(cacheDir);
    }
}

TEST_F(kuDatabaseManagerTest, PrivateSettingsFallBackToTheirLocalCopy)
{
    const std::string db = openCopy();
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
    EXPECT_NE(m->fetchPrivateSettings(u"127.0.0.1", port, false, u"other"), 0);
    EXPECT_FALSE(m->hasPrivateRegistry());
}

TEST_F(kuDatabaseManagerTest, WithTheServerStoppedTheLocalCopiesOpenTheDatabase)
{
    provider.remember = true;
    int port;
    {
        nettest::Server server;
        port = server.port();
        point(port);
        ASSERT_EQ(m->open(false), 0);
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
            EXPECT_EQ(path.parent_path(), fs::path("/cache")) << path;
            EXPECT_NE(path.filename(), fs::path(".."));
            EXPECT_EQ(path.lexically_normal().parent_path(), fs::path("/cache")) << path;
        }
    }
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
    p[0] = 0x94;
    p[1] = 0x64;
    p[2] = 0x87;
    p[3] = 0x4E;
    EXPECT_EQ(kuDatabaseManager::parseSettingsPacket(p.data(), 1000), nullptr) << "shorter than its key";
    EXPECT_EQ(kuDatabaseManager::parseSettingsPacket(p.data(), 1024), nullptr) << "no text";
}
