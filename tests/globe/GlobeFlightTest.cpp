// The engine flown as the program flies it: the engine library's entry
// object, its render context drawing frames off screen over the sample
// database of the local data service, the navigation models the view's
// window and tool bar call, and what each frame leaves in the terrain draw
// list. Every run is a process of its own (the engine is one per process), so
// a view reached after another flight can be set beside the same view reached
// at once.
#include "GlobeFlight.h"

#include "WorldImage.h"

#include "Cache/kuCache.h"
#include "core/kuOptions.h"
#include "landbook/StyleBlinker.h"
#include "terrain/kuTerrainDrawList.h"

#include "qxArenaMemoryPool.h"
#include "qxMemory.h"

#include "bedrock/System.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include <sys/mman.h>
#include <unistd.h>

using namespace globeflight;

namespace {

std::set<std::string> asSet(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }

// Lines of a that b lacks.
std::vector<std::string> missingFrom(const std::set<std::string>& a, const std::set<std::string>& b)
{
    std::vector<std::string> out;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    return out;
}

std::string firstFew(const std::vector<std::string>& v)
{
    std::ostringstream s;
    for (size_t i = 0; i < v.size() && i < 6; ++i)
        s << "  " << v[i] << "\n";
    return s.str();
}

} // namespace

class GlobeFlight : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!haveSampleDatabase())
            GTEST_SKIP() << "no sample database";
    }
};

// A view gives the same patches whatever was flown before it: the level of
// detail starts every frame afresh, so nothing of an earlier view (its
// refinement, its quadrants in view) stays in the draw list, and the view
// has no quadrant without a patch where the same view reached at once has one.
TEST_F(GlobeFlight, AViewDrawsTheSamePatchesWhateverWasFlownBefore)
{
    struct Case {
        const char* name;
        Target before, view;
    };
    const Case cases[] = {
        {"down to 4 km and out again", {-96.5, 40.5, 4000}, {-96.5, 40.5, 63781000}},
        {"from the start over to Africa", {-96.5, 40.5, 25513000}, {20, -5, 12000000}},
        {"from low over the Atlantic to the south pole", {-30, 30, 300000}, {0, -89, 9000000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult alone = runApart([&](Engine& e) {
            e.fly(c.view);
            e.report("drawlist", e.drawList());
        });
        const RunResult after = runApart([&](Engine& e) {
            e.fly(c.before);
            e.fly(c.view);
            e.report("drawlist", e.drawList());
        });
        ASSERT_TRUE(alone.ok) << alone.error;
        ASSERT_TRUE(after.ok) << after.error;
        const std::set<std::string> a = asSet(alone.lines("drawlist")), b = asSet(after.lines("drawlist"));
        ASSERT_GT(a.size(), 20u);
        const std::vector<std::string> extra = missingFrom(b, a), lost = missingFrom(a, b);
        EXPECT_TRUE(extra.empty()) << extra.size() << " patches kept from the flight before:\n" << firstFew(extra);
        EXPECT_TRUE(lost.empty()) << lost.size() << " patches missing after the flight before:\n" << firstFew(lost);
    }
}

namespace {

// The start view: the engine's first jump, over North America from four
// planet radii.
constexpr double kStartLatitude = 40.5, kStartLongitude = -96.5, kStartRange = 4 * 6378137.0;

void reportLookAt(Engine& e, const std::string& name)
{
    const LookAt l = e.lookAt();
    e.report(name + " latitude", l.latitude);
    e.report(name + " longitude", l.longitude);
    e.report(name + " range", l.range * 6378137.0); // planet radii
}

} // namespace

// Zooming in and out again along the view's centre, as the tool bar and the
// wheel do it, each step finished before the next: the view comes back over
// the place it left, at the range it left, not over the far side of the
// globe.
TEST_F(GlobeFlight, ZoomingInAndOutAgainComesBackOverThePlaceItLeft)
{
    struct Case {
        const char* name;
        int steps;
        double speed;
    };
    const Case cases[] = {
        {"the tool bar twice", 2, 1.0},
        {"the wheel three times", 3, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r = runApart([&](Engine& e) {
            for (bool in : {true, false})
                for (int k = 0; k < c.steps; ++k) {
                    e.zoomStep(in, 0, 0, c.speed);
                    e.settle();
                }
            reportLookAt(e, "end");
        });
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_NEAR(r.value("end latitude"), kStartLatitude, 0.2);
        EXPECT_NEAR(r.value("end longitude"), kStartLongitude, 0.2);
        EXPECT_NEAR(r.value("end range") / kStartRange, 1.0, 0.02);
    }
}

// Wheel steps in and then as many out return to the range they left, however
// fast they come: a step given while the flight of the one before runs
// starts from that flight's target.
TEST_F(GlobeFlight, WheelStepsInAndOutAreEachOthersInverseHoweverFastTheyCome)
{
    struct Case {
        int steps;
        std::chrono::milliseconds apart;
    };
    const Case cases[] = {{5, std::chrono::milliseconds(300)}, {5, std::chrono::milliseconds(1500)},
                          {3, std::chrono::milliseconds(60)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.steps) + " steps " + std::to_string(c.apart.count()) + " ms apart");
        const RunResult r = runApart([&](Engine& e) {
            for (bool in : {true, false})
                for (int k = 0; k < c.steps; ++k) {
                    e.zoomStep(in);
                    e.frames(c.apart);
                }
            e.settle();
            reportLookAt(e, "end");
        });
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_NEAR(r.value("end range") / kStartRange, 1.0, 0.02) << r.value("end range");
        EXPECT_NEAR(r.value("end latitude"), kStartLatitude, 0.2);
        EXPECT_NEAR(r.value("end longitude"), kStartLongitude, 0.2);
    }
}

// A jump of the autopilot lands where it was asked to, low down too: a range
// below the sample terrain's hills there (some 1,600 m) is lifted above them
// and stays over the place.
TEST_F(GlobeFlight, AJumpLandsWhereItWasAskedToAtEveryRange)
{
    const double ranges[] = {500, 1000, 1300, 1500, 4000, 100000};
    const RunResult r = runApart([&](Engine& e) {
        for (double range : ranges) {
            e.jump({kStartLongitude, kStartLatitude, range});
            reportLookAt(e, std::to_string(int(range)));
        }
    });
    ASSERT_TRUE(r.ok) << r.error;
    for (double range : ranges) {
        const std::string name = std::to_string(int(range));
        SCOPED_TRACE(name + " m");
        EXPECT_NEAR(r.value(name + " latitude"), kStartLatitude, 0.01);
        EXPECT_NEAR(r.value(name + " longitude"), kStartLongitude, 0.01);
        EXPECT_GT(r.value(name + " range") / range, 0.95) << r.value(name + " range");
        if (range > 3000) {
            EXPECT_NEAR(r.value(name + " range") / range, 1.0, 0.05) << r.value(name + " range");
        }
    }
}

// A blinking style asks the host for the frame that shows it: the render
// context hears the feature library's style blinker, from its start to its
// end.
TEST_F(GlobeFlight, AStyleBlinkAsksForAFrame)
{
    const RunResult r = runApart([](Engine& e) {
        const int before = e.redrawRequests();
        e.frames(std::chrono::milliseconds(100)); // quiet: no frame asks for another
        e.report("idle", e.redrawRequests() - before);
        const int idle = e.redrawRequests();
        ku::landbook::StyleBlinker::blink();
        e.report("blink", e.redrawRequests() - idle);
        e.frame();
        const int next = e.redrawRequests();
        ku::landbook::StyleBlinker::blink();
        e.report("next blink", e.redrawRequests() - next);
    });
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value("idle"), 0);
    EXPECT_EQ(r.value("blink"), 1);
    EXPECT_EQ(r.value("next blink"), 1);
}

// Each update of the memory cache takes the frame the render context draws:
// what a frame uses is stamped with that frame, so the loaded list runs from
// the most recently used, and a tour of the globe keeps the cache within its
// budget, letting go of what no frame has used for a while.
TEST_F(GlobeFlight, ATourKeepsTheMemoryCacheWithinItsBudget)
{
    constexpr int kMegabytes = 16; // the least the cache context allows
    const RunResult r = runApart([](Engine& e) {
        e.api()->getCacheContext()->setMemoryCacheSize(kMegabytes);
        const Target tour[] = {{-96.5, 40.5, 2000000}, {20, -5, 2000000}, {100, 30, 2000000},
                               {-60, -20, 2000000}, {140, -25, 2000000}, {0, 50, 2000000}};
        ku::ZARN::kuCache* cache = ku::ZARN::kuCache::getSingleton();
        if (!cache)
            return;
        for (const Target& t : tour) {
            e.jump(t);
            e.report("loaded pages", double(cache->counts().loadedPages));
        }
        std::lock_guard<std::recursive_mutex> g(cache->tableLock());
        const ku::ZARN::kuCacheNode* head = cache->loadedHead();
        e.report("frame", double(ku::System::getCurrentFrame()));
        e.report("latest use", head ? double(head->frameStamp) : -1.0);
    });
    ASSERT_TRUE(r.ok) << r.error;
    const std::vector<std::string> pages = r.lines("loaded pages");
    ASSERT_EQ(pages.size(), 6u) << "no cache";
    // Eviction starts above 1.1 times the budget; a frame's loads may come on top.
    const double budget = double(kMegabytes << (20 - ku::ZARN::kuNodeHeap::kPageShift));
    for (size_t i = 0; i < pages.size(); ++i) {
        EXPECT_GT(std::stod(pages[i]), 0) << "nothing loaded at view " << i;
        EXPECT_LE(std::stod(pages[i]), 1.2 * budget) << "at view " << i << " of a budget of " << budget << " pages";
    }
    const double frame = r.value("frame");
    ASSERT_GT(frame, 20);
    EXPECT_GE(r.value("latest use"), frame - 2) << "of frame " << frame;
}

namespace {

// The world image's mean colour over its rows within a degree of a pole.
bool poleColour(bool north, double out[3])
{
    dataserver::RgbImage world;
    std::string error;
    if (!dataserver::loadJpeg(WORLD_IMAGE, world, error))
        return false;
    const int rows = std::max(1, world.height / 180);
    double sum[3] = {0, 0, 0};
    long n = 0;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < world.width; ++x) {
            const uint8_t* p = &world.rgb[3 * (size_t(north ? y : world.height - 1 - y) * world.width + x)];
            for (int k = 0; k < 3; ++k)
                sum[k] += p[k];
            ++n;
        }
    for (int k = 0; k < 3; ++k)
        out[k] = sum[k] / double(n);
    return true;
}

} // namespace

// Straight down onto a pole the view shows the world image's pole there, not
// a grey smudge at the pole itself.
TEST_F(GlobeFlight, APoleLooksAsTheWorldImageThere)
{
    struct Case {
        const char* name;
        double latitude, range;
    };
    const Case cases[] = {
        {"south pole from 6,592 km", -90, 6592000},
        {"south pole from 1,453 km", -90, 1453000},
        {"north pole from 1,453 km", 90, 1453000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double want[3];
        ASSERT_TRUE(poleColour(c.latitude > 0, want));
        const RunResult r = runApart([&](Engine& e) {
            e.fly({0, c.latitude, c.range});
            ku::ZARN::Image* image = nullptr;
            if (e.renderContext()->captureScreen(image) != 0 || !image)
                return;
            // Pixels within 40 of the centre (bottom-up rows of blue, green,
            // red) far from the pole's colour.
            const int w = image->getWidth(), h = image->getHeight(), reach = 40;
            int off = 0, all = 0;
            for (int y = h / 2 - reach; y <= h / 2 + reach; ++y)
                for (int x = w / 2 - reach; x <= w / 2 + reach; ++x) {
                    const uint8_t* p = image->getBits() + 3 * (size_t(y) * w + x);
                    const double d = std::sqrt((p[2] - want[0]) * (p[2] - want[0]) +
                                               (p[1] - want[1]) * (p[1] - want[1]) +
                                               (p[0] - want[2]) * (p[0] - want[2]));
                    off += d > 40;
                    ++all;
                }
            e.report("off", off);
            e.report("all", all);
            e.renderContext()->releaseImage(image);
        });
        ASSERT_TRUE(r.ok) << r.error;
        ASSERT_GT(r.value("all"), 1000);
        EXPECT_LE(r.value("off"), 8) << "pixels of " << r.value("all") << " unlike the pole (" << want[0] << ","
                                     << want[1] << "," << want[2] << ")";
    }
}

namespace {

struct CaptureSize {
    int width, height; // height 0: the view's aspect, as the print dialog asks
    int cancelAt = 0;  // the percent at which the capture is cancelled, 0 never
};

// Cancels the capture once its progress reaches a percent, as the progress
// dialog's button does.
struct CancelAt : ku::ZARN::CaptureProgressObserver {
    ku::ZARN::RenderContext* rc = nullptr;
    int percent = 0;
    void onCaptureProgress(const ku::ZARN::CaptureProgressEvent& e) override
    {
        if (percent > 0 && e.state == ku::ZARN::CaptureProgressEvent::kRunning && e.progress >= percent)
            rc->cancelCapture();
    }
};

// A capture of the whole view as the print dialog asks for it (one level
// more than the size needs), saved as the dialog saves it.
bool captureTo(Engine& e, const CaptureSize& s, const std::string& path)
{
    ku::ZARN::CaptureOptions o;
    o.outputWidth = s.width;
    o.outputHeight = s.height;
    o.extraLevels = 1;
    CancelAt cancel;
    cancel.rc = e.renderContext();
    cancel.percent = s.cancelAt;
    e.renderContext()->addCaptureProgressObserver(&cancel);
    ku::ZARN::Image* image = nullptr;
    const int32_t result = e.renderContext()->captureImage(o, image);
    e.renderContext()->removeCaptureProgressObserver(&cancel);
    if (result != 0 || !image)
        return false;
    const std::u16string u(path.begin(), path.end());
    const bool saved = path.empty() || image->saveBmp(u.c_str()) == 0;
    e.renderContext()->releaseImage(image);
    return saved;
}

struct Bmp {
    int width = 0, height = 0;
    std::string pixels;
};

Bmp readBmp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string d((std::istreambuf_iterator<char>(in)), {});
    Bmp b;
    if (d.size() < 54)
        return b;
    auto at = [&](size_t i) {
        return int(uint8_t(d[i])) | int(uint8_t(d[i + 1])) << 8 | int(uint8_t(d[i + 2])) << 16 |
               int(uint8_t(d[i + 3])) << 24;
    };
    b.width = at(18);
    b.height = at(22);
    b.pixels = d.substr(54);
    return b;
}

} // namespace

// A capture draws the same picture whatever was captured before it: each
// capture puts back what it changed. Neither the labels it kept shown from
// tile to tile at its own image's scale (giant letters round the globe in a
// wide strip after a tall one) nor the terrain of its last tile (which the
// next capture's tiles take their focus from) outlive it.
TEST_F(GlobeFlight, ACaptureLooksTheSameWhateverWasCapturedBefore)
{
    struct Case {
        const char* name;
        CaptureSize before, capture;
    };
    const Case cases[] = {
        {"a wide strip after a tall one", {4, 65536}, {65536, 4}},
        {"a short wide image after a narrow tall one", {4, 4096}, {4096, 4}},
        {"a print after a tall strip", {4, 65536}, {2048, 0}},
        {"a print after a print", {2048, 0}, {2048, 0}},
        {"a wide strip after a tall one cancelled half way", {4, 65536, 50}, {65536, 4}},
    };
    const char* tmp = std::getenv("TMPDIR");
    const std::string dir = std::string(tmp ? tmp : "/tmp") + "/globe_capture_" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    struct Remove {
        std::string dir;
        ~Remove() { std::filesystem::remove_all(dir); }
    } remove{dir};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string alonePath = dir + "/alone.bmp", afterPath = dir + "/after.bmp";
        const RunResult alone = runApart([&](Engine& e) { e.report("captured", captureTo(e, c.capture, alonePath)); });
        const RunResult after = runApart([&](Engine& e) {
            e.report("before", captureTo(e, c.before, ""));
            e.report("captured", captureTo(e, c.capture, afterPath));
        });
        ASSERT_TRUE(alone.ok) << alone.error;
        ASSERT_TRUE(after.ok) << after.error;
        ASSERT_EQ(alone.value("captured"), 1);
        ASSERT_EQ(after.value("before"), c.before.cancelAt == 0) << "a cancelled capture gives no image";
        ASSERT_EQ(after.value("captured"), 1);
        const Bmp a = readBmp(alonePath), b = readBmp(afterPath);
        ASSERT_GT(a.width, 0);
        ASSERT_EQ(a.width, b.width);
        ASSERT_EQ(a.height, b.height);
        ASSERT_EQ(a.pixels.size(), b.pixels.size());
        // Pixels of the capture that the capture before it changed.
        int changed = 0, lit = 0;
        for (size_t i = 0; i + 2 < a.pixels.size(); i += 3) {
            changed += a.pixels.compare(i, 3, b.pixels, i, 3) != 0;
            lit += uint8_t(a.pixels[i]) > 40;
        }
        ASSERT_GT(lit, 0) << "the globe is in the picture";
        EXPECT_EQ(changed, 0) << "of " << a.pixels.size() / 3 << " pixels";
    }
}

// Once a capture has ended and the view has settled, the view draws as it
// did before the capture: into the whole window, not into the corner its
// last tile was drawn in.
TEST_F(GlobeFlight, TheViewDrawsAsBeforeAfterACapture)
{
    struct Case {
        const char* name;
        CaptureSize capture;
        bool centred; // tiles drawn centred in the window, not at the viewport's corner
    };
    const Case cases[] = {
        {"a tall strip", {4, 65536}, false},
        {"a print", {2048, 0}, false},
        {"a print at the view's own width", {1024, 0}, false},
        {"a print at the view's own width centred in the window", {1024, 0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto screen = [&](Engine& e, bool captureFirst) {
            ku::ZARN::DebugOptions::sInstance.isDxContext.setValue(!c.centred);
            if (captureFirst) {
                e.report("captured", captureTo(e, c.capture, ""));
                e.settle();
            }
            ku::ZARN::Image* image = nullptr;
            if (e.renderContext()->captureScreen(image) != 0 || !image)
                return;
            const uint8_t* p = image->getBits();
            std::vector<std::string> rows;
            for (int y = 0; y < image->getHeight(); ++y) {
                std::ostringstream row;
                for (int x = 0; x < image->getWidth(); ++x, p += 3)
                    row << char('a' + p[0] / 16) << char('a' + p[1] / 16) << char('a' + p[2] / 16);
                rows.push_back(row.str());
            }
            e.report("screen", rows);
            e.renderContext()->releaseImage(image);
        };
        const RunResult alone = runApart([&](Engine& e) { screen(e, false); });
        const RunResult after = runApart([&](Engine& e) { screen(e, true); });
        ASSERT_TRUE(alone.ok) << alone.error;
        ASSERT_TRUE(after.ok) << after.error;
        ASSERT_EQ(after.value("captured"), 1);
        const std::vector<std::string> a = alone.lines("screen"), b = after.lines("screen");
        ASSERT_GT(a.size(), 100u);
        ASSERT_EQ(a.size(), b.size());
        int changed = 0;
        for (size_t y = 0; y < a.size(); ++y)
            for (size_t i = 0; i + 2 < a[y].size() && i + 2 < b[y].size(); i += 3)
                changed += a[y].compare(i, 3, b[y], i, 3) != 0;
        // What the capture loaded may sharpen a few pixels; a view drawn
        // into a tile's corner changes tens of thousands.
        EXPECT_LT(changed, 200) << "pixels of the screen changed by the capture";
    }
}

// A capture suspends the view's motion model while it draws its tiles and
// resumes it afterwards, but a model the host had suspended stays suspended:
// a flight asked of it after the capture does not move the view.
TEST_F(GlobeFlight, ACaptureLeavesAModelTheHostSuspendedSuspended)
{
    const RunResult r = runApart([&](Engine& e) {
        ku::IAutopilot* pilot = e.api()->getNavigationContext()->getAutopilotModel();
        pilot->activate();
        e.report("suspended", pilot->suspend());
        reportLookAt(e, "before");
        e.report("captured", captureTo(e, {408, 0}, ""));
        pilot->flyTo(20, -5, 12000000, 0, 0, 2.0, false);
        e.frames(std::chrono::milliseconds(1500));
        reportLookAt(e, "after");
    });
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.value("suspended"), 1);
    ASSERT_EQ(r.value("captured"), 1);
    EXPECT_NEAR(r.value("after latitude"), r.value("before latitude"), 1e-6);
    EXPECT_NEAR(r.value("after longitude"), r.value("before longitude"), 1e-6);
}

namespace {

// The screen as the host captures it: rows bottom-up of blue, green, red.
std::string screenBytes(Engine& e)
{
    ku::ZARN::Image* image = nullptr;
    if (e.renderContext()->captureScreen(image) != 0 || !image)
        return {};
    const std::string bytes(reinterpret_cast<const char*>(image->getBits()),
                            size_t(image->getWidth()) * size_t(image->getHeight()) * 3);
    e.renderContext()->releaseImage(image);
    return bytes;
}

} // namespace

// The terrain's meshes stay on the device from the frame they arrive in: a
// frame whose meshes did not change sends no vertices, the meshes that come
// again after the memory cache was emptied go over once more, and the
// picture drawn from the kept copies is the one drawn when they were made.
TEST_F(GlobeFlight, AFrameWhoseMeshesDidNotChangeSendsNoVertices)
{
    struct Case {
        const char* name;
        Target view;
    };
    const Case cases[] = {
        {"the Rockies from 300 km, tilted", {-105, 39.5, 300000, 45}},
        {"North America from 3,000 km", {-100, 40, 3000000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r = runApart([&](Engine& e) {
            e.fly(c.view);
            const ku::ZARN::kuTerrainDrawList* list = ku::ZARN::kuTerrainDrawList::getSingleton();
            e.report("meshes", list ? list->patchCount() : 0);
            const unsigned long long settled = e.terrainVertexUploadsSoFar();
            e.frames(std::chrono::milliseconds(150));
            e.report("still", double(e.terrainVertexUploadsSoFar() - settled));
            const std::string before = screenBytes(e);
            // The meshes go with the memory cache and are loaded again.
            e.api()->getCacheContext()->clearMemoryCache();
            const unsigned long long cleared = e.terrainVertexUploadsSoFar();
            e.settle();
            e.report("again", double(e.terrainVertexUploadsSoFar() - cleared));
            e.report("meshes again", list ? list->patchCount() : 0);
            const unsigned long long resettled = e.terrainVertexUploadsSoFar();
            e.frames(std::chrono::milliseconds(150));
            e.report("still again", double(e.terrainVertexUploadsSoFar() - resettled));
            const std::string after = screenBytes(e);
            int changed = 0, lit = 0;
            for (size_t i = 0; i + 2 < before.size() && before.size() == after.size(); i += 3) {
                changed += before.compare(i, 3, after, i, 3) != 0;
                lit += uint8_t(before[i + 1]) > 40;
            }
            e.report("pixels", double(before.size() / 3));
            e.report("changed", changed);
            e.report("lit", lit);
        });
        ASSERT_TRUE(r.ok) << r.error;
        ASSERT_GT(r.value("meshes"), 0) << "terrain meshes in view";
        EXPECT_EQ(r.value("still"), 0) << "vertex uploads in frames over " << r.value("meshes") << " unchanged meshes";
        EXPECT_EQ(r.value("meshes again"), r.value("meshes"));
        EXPECT_GE(r.value("again"), r.value("meshes")) << "the meshes loaded again go over to the device";
        EXPECT_EQ(r.value("still again"), 0);
        ASSERT_GT(r.value("pixels"), 100000);
        ASSERT_GT(r.value("lit"), 1000) << "the globe is in the picture";
        EXPECT_EQ(r.value("changed"), 0) << "pixels differ between the picture drawn before the meshes went and after";
    }
}

namespace {

// Pixels of a label colour (pure red) in an image of the view.
int redPixels(const ku::ZARN::Image* image)
{
    const uint8_t* p = image->getBits();
    const int stride = image->getWidth() * 3;
    int n = 0;
    for (int y = 0; y < image->getHeight(); ++y)
        for (int x = 0; x < image->getWidth(); ++x) {
            const uint8_t* q = p + size_t(y) * size_t(stride) + size_t(x) * 3;
            n += q[2] > 200 && q[1] < 50 && q[0] < 50;
        }
    return n;
}

} // namespace

// Every label of a capture is drawn whole in every tile, however many
// letters its tiles need that the screen had not drawn yet: a row of names
// the screen declutters to one, in letters no other name has, takes as many
// red pixels in the first capture as in a second one made once every letter
// was at hand.
TEST_F(GlobeFlight, ACaptureDrawsEveryLetterOfItsLabels)
{
    const char* tmp = std::getenv("TMPDIR");
    const std::string dir = std::string(tmp ? tmp : "/tmp") + "/globe_labels_" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    struct Remove {
        std::string dir;
        ~Remove() { std::filesystem::remove_all(dir); }
    } remove{dir};
    const std::string path = dir + "/names.kml";
    {
        std::ofstream kml(path);
        kml << "<?xml version=\"1.0\"?><kml xmlns=\"http://earth.google.com/kml/2.1\"><Document>"
               "<Style id=\"red\"><LabelStyle><color>ff0000ff</color><scale>1.2</scale></LabelStyle></Style>";
        // Cyrillic and Greek capitals and small letters, six to a name.
        std::vector<char16_t> letters;
        for (char16_t c = 0x0410; c <= 0x044F; ++c)
            letters.push_back(c);
        for (char16_t c = 0x0391; c <= 0x03A9; ++c)
            if (c != 0x03A2)
                letters.push_back(c);
        for (size_t k = 0; k < 20; ++k) {
            std::u16string name;
            for (size_t c = 0; c < 6; ++c)
                name += letters[(k * 6 + c) % letters.size()];
            std::string utf8;
            for (char16_t c : name) {
                utf8 += char(0xC0 | (c >> 6));
                utf8 += char(0x80 | (c & 0x3F));
            }
            kml << "<Placemark><name>" << utf8 << "</name><styleUrl>#red</styleUrl><Point><coordinates>"
                << -108 + 0.6 * double(k) << ",34.5,0</coordinates></Point></Placemark>";
        }
        kml << "</Document></kml>";
    }
    for (int width : {1300, 4500}) {
        SCOPED_TRACE(width);
        const RunResult r = runApart([&](Engine& e) {
            ku::ZARN::LandbookContext::ObjectRef features =
                e.api()->getLandbookContext()->loadFile(std::u16string(path.begin(), path.end()).c_str(), 0);
            e.report("loaded", features ? 1 : 0);
            e.fly({-96.5, 40.5, 1500000});
            e.settle();
            for (const char* pass : {"first", "second"}) {
                ku::ZARN::CaptureOptions o;
                o.outputWidth = width;
                o.extraLevels = 1;
                ku::ZARN::Image* image = nullptr;
                if (e.renderContext()->captureImage(o, image) == 0 && image) {
                    e.report(pass, redPixels(image));
                    e.renderContext()->releaseImage(image);
                }
            }
        });
        ASSERT_TRUE(r.ok) << r.error;
        ASSERT_EQ(r.value("loaded"), 1);
        const double second = r.value("second");
        ASSERT_GT(second, 500) << "the names are in the capture";
        EXPECT_NEAR(r.value("first") / second, 1.0, 0.03)
            << r.value("first") << " red pixels in the first capture, " << second << " in the second";
    }
}

namespace {

// Kilobytes of a line of /proc/self/status ("VmRSS:" and the like).
double statusKilobytes(const char* key)
{
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key, 0) == 0)
            return std::atof(line.c_str() + std::strlen(key));
    return -1;
}

// Kilobytes of the kit's root pool that are resident, and those it holds in
// blocks.
void reportRootPool(Engine& e, const std::string& name)
{
    auto* arena = dynamic_cast<qxArenaMemoryPool*>(qxGetRootMemoryPool());
    if (!arena)
        return;
    uint64_t resident = 0;
    for (int i = 0; i < arena->getRegionCount(); ++i) {
        uintptr_t start = 0, end = 0;
        arena->getRegion(i, &start, &end);
        start &= ~uintptr_t(4095);
        end = (end + 4095) & ~uintptr_t(4095);
        std::vector<unsigned char> states((end - start) / 4096);
        if (mincore(reinterpret_cast<void*>(start), end - start, states.data()) == 0)
            for (unsigned char state : states)
                resident += (state & 1) ? 4 : 0;
    }
    e.report(name + " pool resident", double(resident));
    e.report(name + " pool in use", double(arena->getAllocatedBytes()) / 1024);
    e.report(name + " VmRSS", statusKilobytes("VmRSS:"));
}

} // namespace

// Closing the database frees the kit's memory of the view (the draw lists'
// vertex and index arrays) while the kit keeps blocks of its own in the same
// region: the pages freed go back to the system, so what stays resident of
// the kit's pool is within a fifth of what it still holds.
TEST_F(GlobeFlight, ClosingTheDatabaseGivesTheKitsFreedMemoryBack)
{
    const RunResult r = runApart([&](Engine& e) {
        const Target places[] = {{-96.5, 40.5, 40000}, {20, -5, 40000}, {100, 30, 40000}, {10, 50, 20000}};
        for (const Target& t : places)
            e.fly(t);
        reportRootPool(e, "flown");
        ku::ZARN::ConnectionContext* cc = e.api()->getConnectionContext();
        cc->logout();
        for (int i = 0; i < 200 && cc->getConnectionState() == 5; ++i)
            e.frame();
        e.report("closed", cc->getConnectionState() != 5 ? 1 : 0);
        reportRootPool(e, "closed");
    }, std::chrono::seconds(300));
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.value("closed"), 1);
    const double flown = r.value("flown pool in use"), inUse = r.value("closed pool in use");
    const double resident = r.value("closed pool resident");
    std::printf("kit pool: %.0f KB in use when flown; closed %.0f KB in use, %.0f KB resident; "
                "VmRSS %.0f KB flown, %.0f KB closed\n",
                flown, inUse, resident, r.value("flown VmRSS"), r.value("closed VmRSS"));
    ASSERT_GT(flown - inUse, 256) << "the close freed too little of the kit's memory to tell";
    EXPECT_LE(resident, 1.2 * inUse);
}
