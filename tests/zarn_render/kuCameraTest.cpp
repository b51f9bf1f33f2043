#include <gtest/gtest.h>

#include "bedrock/Timer.h"
#include "render/context/kuCamera.h"

#include <string>
#include <thread>
#include <vector>

namespace ku::ZARN {
namespace {

struct Log : ku::ICameraObserver {
    std::vector<std::string> seen;
    std::vector<ku::ICamera*> cameras;
    void onCameraStarted(const ku::ICameraEvent& e) override { note("started", e); }
    void onCameraMoved(const ku::ICameraEvent& e) override { note("moved", e); }
    void onCameraStopped(const ku::ICameraEvent& e) override { note("stopped", e); }
    void note(const char* what, const ku::ICameraEvent& e)
    {
        seen.push_back(what);
        cameras.push_back(e.camera);
    }
};

TEST(Camera, StartedThenMovedWhenMotionBeginsOnlyStoppedWhenItEnds)
{
    CameraImpl& camera = CameraImpl::instance();
    camera.setMoving(false);
    Log log;
    ASSERT_TRUE(camera.addObserver(&log));
    EXPECT_FALSE(camera.addObserver(&log)) << "twice is refused";
    EXPECT_FALSE(camera.addObserver(nullptr));
    struct Step {
        bool moving;
        std::vector<std::string> then;
    } steps[] = {{false, {}}, {true, {"started", "moved"}}, {true, {"moved"}}, {false, {"stopped"}}, {false, {}}};
    for (const Step& s : steps) {
        log.seen.clear();
        camera.setMoving(s.moving);
        EXPECT_EQ(log.seen, s.then) << s.moving;
    }
    Log other;
    EXPECT_TRUE(camera.removeObserver(&other)) << "an unknown observer";
    EXPECT_TRUE(camera.removeObserver(&log));
    EXPECT_EQ(camera.getObserverCount(), 0);
}

TEST(Camera, MotionOnTheDrawThreadIsToldLaterOnTheMainThread)
{
    CameraImpl& camera = CameraImpl::instance();
    camera.setMoving(false);
    Log log;
    camera.addObserver(&log);
    std::thread draw([&] { camera.setMoving(true); });
    draw.join();
    EXPECT_TRUE(log.seen.empty()) << "nothing on the draw thread";
    ku::PumpedTimerManager::defaultManager().pump();
    EXPECT_EQ(log.seen, (std::vector<std::string>{"started", "moved"}));
    ASSERT_EQ(log.cameras.size(), 2u);
    EXPECT_EQ(log.cameras[0], &camera);
    camera.removeObserver(&log);
    camera.setMoving(false);
}

} // namespace
} // namespace ku::ZARN
