/*
 * Tests the camera's motion events and its answers about the view. Observers hear of motion
 * through setMoving(): directly when it is called on the main thread, but only after the timer
 * manager is pumped when it is called on another. The camera is a singleton, so the motion tests
 * first set it to rest and take their observers off again before these go out of scope.
 */
#include <gtest/gtest.h>

#include "bedrock/Timer.h"
#include "core/nav/kuViewState.h"
#include "render/context/kuCamera.h"

#include <string>
#include <thread>
#include <vector>

namespace ku::ZARN {
namespace {

// Keeps the event names in order of arrival, with the camera each event carried at the same index.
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
    // Done before the observer is added, so a stop left over from another test is not logged.
    camera.setMoving(false);
    Log log;
    ASSERT_TRUE(camera.addObserver(&log));
    EXPECT_FALSE(camera.addObserver(&log)) << "twice is refused";
    EXPECT_FALSE(camera.addObserver(nullptr));
    // Each step depends on the state the one before left: true after rest gives started and moved,
    // a second true only moved, false gives stopped, and a second false nothing.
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
    // Removing an observer that was not added still answers true and leaves the list alone; the
    // count reaches 0 only after log is removed.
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
    // The join ends the other thread before log is read, so an empty log means the events are
    // waiting, not that the call has yet to run.
    draw.join();
    EXPECT_TRUE(log.seen.empty()) << "nothing on the draw thread";
    ku::PumpedTimerManager::defaultManager().pump();
    EXPECT_EQ(log.seen, (std::vector<std::string>{"started", "moved"}));
    ASSERT_EQ(log.cameras.size(), 2u);
    EXPECT_EQ(log.cameras[0], &camera);
    // Taken off before the camera is set to rest, so the closing stop does not reach log.
    camera.removeObserver(&log);
    camera.setMoving(false);
}

// The record keeps the view centre in degrees and the eye normalised (a
// half-turn is 1): the camera answers degrees and metres for both.
TEST(Camera, LookAtAndEyeAnswerDegrees)
{
    kuViewState* vs = kuViewState::getSingleton() ? kuViewState::getSingleton() : kuViewState::createSingleton();
    ASSERT_NE(vs, nullptr);
    kuViewRecord& r = vs->getRecord(0);
    // The view state is shared by the whole process, so the record is copied here and put back at
    // the end.
    const kuViewRecord saved = r;
    r.centreLatitude = 40.5;
    r.centreLongitude = -96.25;
    // Longitude and latitude are divided by 180, about -0.535 and 0.225; the altitude is in planet
    // radii, so 0.5 comes back as 3189068.5 metres.
    r.eyeSpherical.set(-96.25 / 180, 40.5 / 180, 0.5);
    double lat = 0, lon = 0, range = 0, tilt = 0, heading = 0;
    ASSERT_EQ(CameraImpl::instance().getLookAt(&lat, &lon, &range, &tilt, &heading), 0);
    EXPECT_DOUBLE_EQ(lat, 40.5);
    EXPECT_DOUBLE_EQ(lon, -96.25);
    double eyeLon = 0, eyeLat = 0, alt = 0;
    ASSERT_EQ(CameraImpl::instance().getEyePosition(&eyeLon, &eyeLat, &alt), 0);
    EXPECT_DOUBLE_EQ(eyeLat, 40.5);
    EXPECT_DOUBLE_EQ(eyeLon, -96.25);
    EXPECT_DOUBLE_EQ(alt, 0.5 * 6378137.0);
    r = saved;
}

} // namespace
} // namespace ku::ZARN
