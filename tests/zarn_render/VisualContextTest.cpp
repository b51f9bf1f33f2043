/*
 * Runs the frame loop on a clock that the tests move by hand, to check pacing, redraw requests,
 * the fetch timer, statistics and the split of work between the main and the draw thread. The
 * FrameLoop fixture connects the context to the fake clock, to waits that advance that clock
 * instead of sleeping, and to an observer that counts requests. A test moves the time, renders
 * frames and compares the counters. Two tests at the end need no fixture: they check refresh rates
 * and image file names.
 */
#include <gtest/gtest.h>

#include "bedrock/System.h"
#include "core/kuOptions.h"
#include "core/nav/kuViewState.h"
#include "render/context/VisualContextX.h"
#include "EmptyRenderParts.h"
#include "renderTestSupport.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace ku::ZARN {
namespace {

// The time in seconds. It is not reset between tests and only moves forward, so tests must compare
// differences and not absolute times.
double gNow = 1000.0;
double fakeClock() { return gNow; }

// Waiting and sleeping move the fake clock by the time asked for, so the loop sees that time pass
// at once. A yield is counted but takes no time, and a sleep is not recorded.
struct RecordedWaits : kuFrameWaits {
    std::vector<int> waits;
    int yields = 0;
    void waitMs(int ms) override
    {
        waits.push_back(ms);
        gNow += ms / 1000.0;
    }
    void yield() override { ++yields; }
    void sleepMs(int ms) override { gNow += ms / 1000.0; }
};

struct Redraws : UpdateObserver {
    int requested = 0, drawn = 0;
    void onRedrawRequested(const UpdateEvent&) override { ++requested; }
    void onFrameDrawn(const UpdateEvent&) override { ++drawn; }
};

class FrameLoop : public ::testing::Test {
protected:
    void SetUp() override
    {
        rc = test::renderContext();
        ASSERT_NE(rc, nullptr);
        test::FakeDatabase::install(true);
        test::lookAtGlobe(3);
        vc = rc->visualContext();
        vc->setWaits(&waits);
        ku::System::setClock(&fakeClock);
        rc->addUpdateObserver(&redraws);
    }
    // The context was given the addresses of waits and redraws, which are members of the fixture.
    // Both must be detached here, before the fixture is destroyed.
    void TearDown() override
    {
        rc->removeUpdateObserver(&redraws);
        vc->setWaits(nullptr);
        ku::System::setClock(nullptr);
        sForceSleep.setValue(0);
        sSleepOffset.setValue(1);
        test::FakeDatabase::uninstall();
        vc->fetchTimer().stop();
    }
    RenderContextImpl* rc = nullptr;
    VisualContextX* vc = nullptr;
    RecordedWaits waits;
    Redraws redraws;
};

TEST_F(FrameLoop, PacingWaitsForTheNextPeriodLessTheOffset)
{
    sForceSleep.setValue(1);
    sSleepOffset.setValue(1);
    vc->setFramePeriod(1.0 / 60.0);
    vc->beginScene();
    vc->swapBuffers(); // sets the reference at the present
    // The period is 16.67 ms and the offset 1 ms; the wait is cut to whole milliseconds. After 5
    // ms, 16.67 - 5 - 1 = 10.67 gives 10. After 20 ms one period is missed, so the next multiple
    // counts: 33.33 - 20 - 1 = 12.33 gives 12. After 16 ms the rest is below zero, so there is no
    // wait.
    struct Step {
        double since; // ms since the previous present
        int wait;
    } steps[] = {{5, 10}, {20, 12}, {0, 15}, {16, 0}};
    for (const Step& s : steps) {
        waits.waits.clear();
        const int yieldsBefore = waits.yields;
        gNow += s.since / 1000.0;
        vc->beginScene();
        vc->swapBuffers();
        if (s.wait > 0) {
            ASSERT_EQ(waits.waits.size(), 1u) << s.since;
            EXPECT_EQ(waits.waits[0], s.wait) << s.since;
        } else {
            EXPECT_TRUE(waits.waits.empty()) << s.since;
            // A frame that has no time left to wait still yields, exactly once.
            EXPECT_EQ(waits.yields, yieldsBefore + 1);
        }
    }
}

TEST_F(FrameLoop, RedrawsWhileChangingFetchTimerWhileLoadingNothingWhenIdle)
{
    for (bool single : {true, false}) {
        SCOPED_TRACE(single ? "single-threaded" : "threaded");
        sSingleThreadDraw.setValue(single ? 1 : 0);
        rc->renderFrame();
        rc->renderFrame(); // settles the deferred update of threaded mode
        // Requests are limited to one per frame, so a new frame is begun before counting; an
        // earlier request could otherwise swallow the one under test.
        ku::System::setNextFrame();
        redraws.requested = 0;
        vc->fetchTimer().stop();
        // Nothing changes, nothing loads: no redraw, no timer.
        rc->renderFrame();
        EXPECT_EQ(redraws.requested, 0);
        EXPECT_FALSE(vc->fetchTimer().isActive());
        // Data arriving without change arms the fetch timer instead.
        test::FakeDatabase::loadingFrames = 2;
        rc->renderFrame();
        EXPECT_EQ(redraws.requested, 0);
        EXPECT_TRUE(vc->fetchTimer().isActive());
        // The timer keeps the cache busy and then asks for exactly one redraw.
        vc->fetchTimer().stop();
        // Enough loading frames to outlast the loop, so the request must come from the time that
        // has passed and not from loading having ended.
        test::FakeDatabase::loadingFrames = 1000;
        const double start = gNow;
        vc->fetchTimer().startTime = 0;
        int rounds = 0;
        do {
            vc->fetchTimer().timeout();
            ++rounds;
            // Each round adds at least 50 ms, so half a second takes about ten rounds. The limit
            // of 100 rounds ends the loop if no request ever comes.
            gNow += 0.05;
        } while (redraws.requested == 0 && rounds < 100);
        EXPECT_EQ(redraws.requested, 1);
        EXPECT_GE(gNow - start, 0.5);
        EXPECT_LT(rounds, 100);
        // Once asked for, it does not start again.
        vc->fetchTimer().stop();
        EXPECT_EQ(vc->fetchTimer().startTime, 0);
        // The threaded pass starts with the idle check, which needs nothing left to load.
        test::FakeDatabase::loadingFrames = 0;
    }
    sSingleThreadDraw.setValue(1);
}

TEST_F(FrameLoop, OneRedrawRequestPerFrame)
{
    ku::System::setNextFrame();
    redraws.requested = 0;
    rc->requestRedraw(3);
    rc->requestRedraw(3);
    EXPECT_EQ(redraws.requested, 1);
    // Moving to the next frame is what lets a request through again; the second call above was
    // dropped because its frame had already asked.
    ku::System::setNextFrame();
    rc->requestRedraw(3);
    EXPECT_EQ(redraws.requested, 2);
}

TEST_F(FrameLoop, FrameStatisticsKeepFramesComing)
{
    // Nothing changes or loads here, so the single request counted below comes from the statistics
    // being on.
    DebugOptions::sInstance.frameStatsState.setValue(1);
    ku::System::setNextFrame();
    redraws.requested = 0;
    rc->renderFrame();
    DebugOptions::sInstance.frameStatsState.setValue(0);
    EXPECT_EQ(redraws.requested, 1);
    EXPECT_EQ(redraws.drawn > 0, true);
}

TEST_F(FrameLoop, StatisticsLinesOnceASecondAndTheRingGoesWhenOff)
{
    DebugOptions::sInstance.frameStatsState.setValue(1);
    sDrawTimingHistory.setValue(1);
    // Six frames 0.25 s apart cover 1.5 s of fake time, enough to pass the one-second mark at
    // which the lines are written.
    for (int i = 0; i < 6; ++i) {
        rc->renderFrame();
        gNow += 0.25;
    }
    EXPECT_TRUE(vc->stats().active());
    const std::u16string simple(vc->stats().line(0));
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // line begins with this text.
    EXPECT_EQ(simple.rfind(u"frame ", 0), 0u);
    EXPECT_NE(simple.find(u"ms swap "), std::u16string::npos);
    sSimpleFrameStats.setValue(0);
    for (int i = 0; i < 6; ++i) {
        rc->renderFrame();
        gNow += 0.25;
    }
    EXPECT_EQ(std::u16string(vc->stats().line(1)).rfind(u"render() ", 0), 0u);
    EXPECT_EQ(std::u16string(vc->stats().line(3)).rfind(u"swap() ", 0), 0u);
    sSimpleFrameStats.setValue(1);
    sDrawTimingHistory.setValue(0);
    DebugOptions::sInstance.frameStatsState.setValue(0);
    // Switching the option off takes effect in a frame, so one more is rendered before the check.
    rc->renderFrame();
    EXPECT_FALSE(vc->stats().active());
}

// The order of the update and render steps, and the threads they ran on.
std::vector<std::string> gSteps;
int gChangingFrames = 0;
void logUpdate() { gSteps.push_back(ku::System::isMainThread() ? "U(main)" : "U(draw)"); }
void logRender() { gSteps.push_back(ku::System::isMainThread() ? "R(main)" : "R(draw)"); }
bool fOpen() { return true; }
bool fNo() { return false; }
int fZero() { return 0; }
void fNothing() {}
ku::landbook::AbstractFeature* fPick(const float*, const kuMat4d&, float*, int*) { return nullptr; }
void tNothing() {}
void tBool(bool) {}
// True for as many calls as gChangingFrames says: with 1, the first call gives true and the next
// false. The count keeps falling below zero, so a test must set it anew.
bool changing() { return gChangingFrames-- > 0; }
double tZero() { return 0; }
double tElevation(double, double, bool*) { return 0; }
// Filled by position like kEmptyDatabase, but the third slot answers true, the seventh logs the
// update and the eleventh logs the render.
const kuDatabaseParts kLogged{fNothing, fNothing, fOpen,     fNo,       fNo,      fZero,
                              logUpdate, fNothing, fNothing, fNothing, logRender, fPick};
const kuTerrainParts kChanging{tNothing, tNothing, tNothing, tNothing, tNothing, changing, tZero, tBool, tElevation};

TEST_F(FrameLoop, TheDrawThreadUpdatesDuringTheSwapWhileTheViewChanges)
{
    installDatabaseParts(&kLogged);
    installTerrainParts(&kChanging);
    sSingleThreadDraw.setValue(0);
    gChangingFrames = 0;
    // Two frames let the threaded loop settle. Their steps are then cleared, so the log starts
    // from a known state.
    rc->renderFrame();
    rc->renderFrame();
    gSteps.clear();
    gChangingFrames = 1; // the next render step still changes something
    for (int i = 0; i < 3; ++i) {
        rc->renderFrame();
        gSteps.push_back("|");
    }
    const std::vector<std::string> expected{
        "U(draw)", "R(main)", "U(draw)", "|", // settled: update first; it changed, so the next update overlaps the swap
        "R(main)", "U(draw)", "|",            // draws what was prepared, updates during the swap
        "U(draw)", "R(main)", "|"};           // nothing changed: update first again
    EXPECT_EQ(gSteps, expected);
    // With single-threaded drawing the same two steps run in order on the main thread, with no
    // update during the swap.
    sSingleThreadDraw.setValue(1);
    gSteps.clear();
    rc->renderFrame();
    EXPECT_EQ(gSteps, (std::vector<std::string>{"U(main)", "R(main)"}));
    // TearDown does not install a terrain part, so the empty one is put back here.
    installTerrainParts(&test::kEmptyTerrain);
}

// A view record copied on another thread, as the loader copies the current
// one each round, while the host resizes the view, sets its screen bounds and
// draws: the copy waits for each change (the ThreadSanitizer build reports a
// record changed under a copy).
TEST_F(FrameLoop, AViewRecordCopiedOnAnotherThreadWaitsForTheHostsChanges)
{
    kuViewState* vs = kuViewState::getSingleton();
    ASSERT_NE(vs, nullptr);
    int x = 0, y = 0, w = 0, h = 0;
    rc->getViewport(x, y, w, h);
    std::atomic<bool> stop{false};
    std::atomic<long> copies{0};
    std::thread reader([&] {
        kuViewRecord copy;
        // Relaxed order is enough, because the flag and the counter guard no other data; join()
        // orders the end of the thread.
        while (!stop.load(std::memory_order_relaxed)) {
            vs->copyRecord(0, copy);
            copies.fetch_add(1, std::memory_order_relaxed);
        }
    });
    for (int i = 0; i < 100; ++i) {
        // The remainders vary the size from 320 x 240 to 326 x 244, and the left bound from -1.0
        // to -1.2, so successive rounds change the record.
        rc->setViewport(0, 0, 320 + i % 7, 240 + i % 5);
        rc->setScreenBounds(-1.0f - 0.1f * float(i % 3), 1, -1, 1);
        rc->renderFrame();
    }
    // The host's rounds may end before the reader has run much, so this waits until 100 copies are
    // made.
    while (copies.load() < 100)
        std::this_thread::yield();
    stop = true;
    reader.join();
    rc->setViewport(x, y, w, h);
    test::lookAtGlobe(3);
    EXPECT_GE(copies.load(), 100);
}

TEST(LinuxVisualContext, FramePeriodFromTheRefreshRate)
{
    // Rates go to fixed steps: 73.5 gives 72 and 120 gives 100. Both 500 and 0 fall back to 60,
    // but only 500 asks for pacing.
    struct Case {
        double rate, hz;
        bool pace;
    } cases[] = {{59.9, 60, false}, {73, 72, false}, {73.5, 72, false}, {120, 100, false},
                 {60, 60, false},   {500, 60, true}, {0, 60, false}};
    for (const Case& c : cases) {
        bool pace = false;
        EXPECT_DOUBLE_EQ(VisualContextX::framePeriodForRate(c.rate, &pace), 1.0 / c.hz) << c.rate;
        EXPECT_EQ(pace, c.pace) << c.rate;
    }
}

TEST(RenderContextOps, SupportedImageFiles)
{
    RenderContextImpl* rc = test::renderContext();
    ASSERT_NE(rc, nullptr);
    // Letter case is ignored and the text after the last dot decides: the dot in the folder b.c
    // does no harm, while archive.tga.gz counts as gz. A null name is answered with false.
    EXPECT_TRUE(rc->isSupportedImageFile(u"photo.JPEG"));
    EXPECT_TRUE(rc->isSupportedImageFile(u"a/b.c/d.png"));
    EXPECT_FALSE(rc->isSupportedImageFile(u"archive.tga.gz"));
    EXPECT_FALSE(rc->isSupportedImageFile(u"noextension"));
    EXPECT_FALSE(rc->isSupportedImageFile(nullptr));
}

} // namespace
} // namespace ku::ZARN
