#pragma once

// The frame: the update step (camera motion, level of detail, terrain,
// labels, culling), the render step (layers in a fixed order), the swap step
// (present and pacing), and the decision after each frame whether another one
// is needed at once, when data has arrived, or not at all. The update step
// runs on the calling thread (Render/singleThreadDraw, the default) or on the
// draw thread, which the frame hands work to through two semaphores; the
// draw thread never calls the drawing device.
#include "bedrock/Timer.h"
#include "render/context/kuFrameStats.h"

#include <atomic>
#include <memory>
#include <semaphore>
#include <thread>

class qxVisualContext;
class qxImage;
class qxVertexArray;

namespace ku::ZARN {

class kuAtmosphere;
class VisualContext;

// The waits of the frame loop, replaceable so pacing is tested without sleeping.
class kuFrameWaits {
public:
    virtual ~kuFrameWaits() = default;
    // A precise wait of the swap step's pacing.
    virtual void waitMs(int ms);
    // Gives up the processor once (Sleep(0)).
    virtual void yield();
    // The fetch timer's sleep between cache rounds.
    virtual void sleepMs(int ms);
};

// Keeps the memory cache busy while data arrives and asks for one redraw when
// it has come (or after half a second).
class FetchTimer : public ku::Timer {
public:
    explicit FetchTimer(VisualContext& owner) : _owner(owner) {}
    void timeout() override;
    double startTime = 0;

private:
    VisualContext& _owner;
};

class VisualContext {
public:
    VisualContext();
    virtual ~VisualContext();
    VisualContext(const VisualContext&) = delete;
    VisualContext& operator=(const VisualContext&) = delete;

    int frame(bool navigate, bool captureFrame);
    void update();
    void beginScene();
    bool render();
    void swapBuffers();
    int setViewport(int x, int y, int width, int height);
    void getViewport(int& x, int& y, int& width, int& height) const;
    // The kit viewport, as last given to the device.
    void setKitViewport(int x, int y, int width, int height);
    void getKitViewport(int& x, int& y, int& width, int& height) const;

    // Draws the whole view (or a tile of it) off screen into image, with the
    // region's orthographic window and focus point; true when read back.
    bool renderOffscreen(qxImage* image, const double focus[3], float left, float bottom, float right, float top);
    // The read-back test: a cleared frame read back shows the clear colour.
    bool testCaptureReadback();
    // The frame image copied from every presented frame while recording
    // off screen; 0, or 0xC0000006 when the image cannot be made.
    int createOffscreenImage();
    void releaseOffscreenImage();
    qxImage* getOffscreenImage() const { return _offscreenImage; }

    // The scene update of the update step; navigate applies camera motion.
    void sceneUpdate(bool navigate);
    // Null restores the real waits.
    void setWaits(kuFrameWaits* waits) { _waits = waits ? waits : &_defaultWaits; }
    kuFrameWaits& waits() { return *_waits; }
    FetchTimer& fetchTimer() { return *_fetchTimer; }

    // What the render context and the Linux visual context reach.
    qxVisualContext* kit() const { return _kit; }
    int renderDestination() const { return _renderDestination; }
    kuAtmosphere* atmosphere() const { return _atmosphere.get(); }
    double framePeriod() const { return _framePeriod; }
    void setFramePeriod(double seconds) { _framePeriod = seconds; }
    bool hostFlag = false;

    // The end-of-frame state (written by the update step, read by the frame
    // after the update is known to be done).
    bool isLoading() const { return _loading; }
    bool isChanged() const { return _changed; }
    const kuFrameStats& stats() const { return _stats; }

protected:
    std::unique_ptr<kuAtmosphere> _atmosphere;
    qxVisualContext* _kit = nullptr;
    int _renderDestination = -1;
    double _framePeriod = 1.0 / 60.0;

private:
    void drawThreadMain();
    void loadBudgets(bool changed, bool loading);
    void requestRedraw();
    void drawTimingHistory();

    int _viewport[4] = {0, 0, 1, 1};
    int _kitViewport[4] = {0, 0, 1, 1};
    std::counting_semaphore<2> _updateStart{0};
    std::counting_semaphore<2> _updateDone{0};
    bool _quit = false;
    bool _loading = false;
    bool _changed = false;
    bool _navigate = false;
    bool _previousChanged = false;
    std::unique_ptr<FetchTimer> _fetchTimer;
    double _lastAltitude = 0;
    qxImage* _offscreenImage = nullptr;
    kuFrameWaits _defaultWaits;
    kuFrameWaits* _waits = &_defaultWaits;
    bool _budgetsKnown = false;
    float _budgets[3] = {0, 0, 0};
    kuFrameStats _stats;
    qxVertexArray* _historyLines = nullptr;
    uint32_t _historySize = 0;
    std::thread _drawThread;
};

} // namespace ku::ZARN
