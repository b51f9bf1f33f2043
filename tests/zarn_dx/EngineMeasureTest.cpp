// The measuring tools of the engine library as the program binds it, over the
// local data service's sample database: a circle drawn over land follows the
// terrain the frames have loaded.
#include "core/API.h"
#include "core/Contexts.h"
#include "core/IMeasure.h"
#include "core/INavigation.h"
#include "scaffold/ApiLoader.h"
#include "bedrock/Timer.h"

#include "DataServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

namespace {

using namespace ku::ZARN;
namespace fs = std::filesystem;

struct Demo : CredentialProvider {
    bool provideCredentials(CredentialRequest& r) override
    {
        std::strcpy(r.userName, "demo");
        std::strcpy(r.password, "demo");
        r.remember = 0;
        return true;
    }
    bool confirmRetry(CredentialRequest&) override { return false; }
};

struct Progress : ProgressObserver {
    void onProgress(const ProgressEvent& e) override { percent = e.percent; }
    int percent = 0;
};

TEST(EngineMeasure, ACircleOverLandFollowsTheTerrain)
{
    const fs::path db = SAMPLE_DB;
    ASSERT_TRUE(fs::exists(db / "dbRoot.v4")) << db;
    const fs::path home = fs::path(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") / "zarn_dx_measure";
    fs::remove_all(home);
    for (const char* sub : {"config", "cache"})
        fs::create_directories(home / sub);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    setenv("SOLVANE_SERVICE_KEY", (db / "service.pub").c_str(), 1);
    dataserver::ServerOptions options;
    options.dbDir = db.string();
    dataserver::DataServer service(options);
    std::string error;
    ASSERT_TRUE(service.bind(error)) << error;
    service.start();

    ApiLoader loader;
    ASSERT_TRUE(loader.open()) << loader.lastError();
    API* api = nullptr;
    ASSERT_TRUE(loader.loadAPI(api));
    RenderContext* rc = api->getRenderContext();
    ASSERT_NE(rc, nullptr);
    InitInfoX info;
    info.width = 256;
    info.height = 256;
    ASSERT_EQ(rc->init(info), 0);
    ConnectionContext* cc = api->getConnectionContext();
    Demo demo;
    cc->addCredentialProvider(&demo);
    cc->setStreamServer(u"127.0.0.1", service.port());
    ASSERT_EQ(cc->openDatabase(0), 0);
    cc->removeCredentialProvider(&demo);

    // Over the Sahara, 1000 km up, until everything in view has loaded (as
    // the program's headless run waits) with terrain under the centre.
    Progress progress;
    api->getCacheContext()->addProgressObserver(&progress);
    ku::IAutopilot* autopilot = api->getNavigationContext()->getAutopilotModel();
    autopilot->activate();
    ASSERT_TRUE(autopilot->jumpTo(12, 24, 1000000, 0, 0));
    MeasureContext* measure = api->getMeasureContext();
    double lat = 0, lon = 0, alt = 0;
    bool refined = false;
    int quiet = 0;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         quiet < 20 && std::chrono::steady_clock::now() < until;) {
        // The engine's notices run on the main thread's timers, as the
        // program's event loop runs them.
        ku::PumpedTimerManager::defaultManager().pump();
        ASSERT_EQ(rc->renderFrame(), 0);
        measure->screenToLatLonAlt(0, 0, lat, lon, alt, refined);
        quiet = refined && progress.percent >= 100 ? quiet + 1 : 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    api->getCacheContext()->removeProgressObserver(&progress);
    ASSERT_EQ(quiet, 20) << "the view did not load: " << progress.percent << "%, terrain " << refined;
    EXPECT_GT(alt, 0) << lat << ", " << lon;

    // The circle's rim, 100 km about the centre, lies on the ground there.
    GeoCircleManager* circle = measure->getCircleManager();
    ASSERT_NE(circle, nullptr);
    circle->startAt(0, 0);
    circle->setShown(true);
    circle->setRadius(100000);
    ASSERT_EQ(circle->getVertexCount(), 74);
    int raised = 0;
    double low = 1e9, high = -1e9;
    for (int k = 2; k < 74; ++k) {
        circle->getVertex(k, lon, lat, alt);
        raised += alt > 0;
        low = std::min(low, alt);
        high = std::max(high, alt);
    }
    EXPECT_GT(raised, 36) << "rim vertices above sea level, of 72";
    EXPECT_GT(high - low, 1.0) << "the rim rises and falls with the ground";
    EXPECT_EQ(rc->renderFrame(), 0);

    loader.releaseAPI();
    EXPECT_TRUE(loader.close());
    service.stop();
}

} // namespace
