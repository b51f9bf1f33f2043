/*
 * Checks the defaults of the stream server and connection options and that values set through one
 * object are seen through another. The options are shared singletons, so the defaults have to be
 * read before a setter runs.
 */
#include "Cache/kuServerOptions.h"

#include "core/kuRoot.h"

#include "bedrock/Setting.h"

#include <gtest/gtest.h>

#include <string>

using namespace ku::ZARN;

TEST(kuServerOptions, StreamServerDefaultsAndSetter)
{
    StreamServerOptions& s = StreamServerOptions::instance();
    EXPECT_EQ(s.port, 80);
    EXPECT_EQ(s.rootRetries, 3);
    EXPECT_EQ(s.minRootVersion, 4);
    EXPECT_EQ(s.maxRootVersion, 4);
    auto snap = s.snapshot();
    EXPECT_EQ(snap.sessionCookieName, u"SessionId");
    EXPECT_EQ(snap.sessionCookieValue, u"");
    EXPECT_EQ(snap.statsCookieName, u"PStats");
    // A null host is stored as an empty string, not as a null pointer, and the port keeps its low
    // sixteen bits: 0x12345 becomes 0x2345.
    s.setStreamServer(nullptr, 0x12345);
    ASSERT_NE(s.host, nullptr);
    EXPECT_EQ(std::u16string(s.host), u"");
    EXPECT_EQ(s.port, 0x2345);
    s.setStreamServer(u"localhost", 8080);
    EXPECT_EQ(s.snapshot().host, u"localhost");
    EXPECT_EQ(std::u16string(ProxyServerOptions::instance().host), u"");
}

TEST(kuServerOptions, ConnectionSettingsAndOtherHosts)
{
    ku::SettingGroup* g = ku::SettingGroup::findGroup("Connection");
    ASSERT_EQ(g, &ConnectionOptions::sInstance);
    // The settings are looked up by index, so the table must follow the group's own order; adding
    // or moving a setting means changing it here too.
    struct Case {
        const char* name;
        double value;
    } cases[] = {{"enableNetwork", 1},      {"persistenceOverride", 0},  {"rate", 10},
                 {"loadTimelimit", 1.0 / 120}, {"loadSetupLimit", 0.0008}, {"syncTimeLimit", 0.1},
                 {"priorityBandsLog2", 6},  {"maxQueuedDisk", 128},      {"maxQueuedNet", 16},
                 {"mpLoadTimeLimit", 1.0 / 60}, {"mpLoadSetupLimit", 1.0 / 240}, {"numNetThreads", 1}};
    ASSERT_EQ(g->getSettingCount(), 12);
    for (int i = 0; i < 12; ++i) {
        EXPECT_STREQ(g->getSetting(i)->getName(), cases[i].name);
        EXPECT_NEAR(g->getSetting(i)->getValue(), cases[i].value, 1e-6) << cases[i].name;
    }
    kuRoot::getSingleton()->geoServer.host.set(u"geo.example");
    EXPECT_EQ(GeoServerOptions::instance().getHost().toStdString(), "geo.example");
}
