#pragma once

// The engine's one render context: init binds it to the host's window (or an
// off-screen surface) and builds the render layer; the host then calls
// renderFrame once per frame and is told through update observers when
// another frame is wanted.
#include "core/IRender.h"

#include "kuestd/Emitter.h"
#include "landbook/StyleBlinker.h"

#include <QStringList>

#include <atomic>
#include <memory>

class qxVisualContext;

namespace ku::ZARN {

class VisualContextX;
class ImageImpl;

class RenderContextImpl final : public RenderContext, public ku::landbook::StyleBlinker::BlinkObserver {
public:
    static RenderContextImpl* getSingleton();
    // Null when none has been made (engine code that must not make one).
    static RenderContextImpl* peekSingleton();
    static int32_t destroySingleton();

    int32_t init(const InitInfo& info) override;
    int32_t renderFrame() override;
    int32_t requestRedraw(int reason) override;
    // A style blinked: the view is drawn again.
    void onBlink() override { requestRedraw(3); }
    QStringList getCopyrightStrings() override;
    int32_t setViewport(int x, int y, int width, int height) override;
    int32_t getViewport(int& x, int& y, int& width, int& height) override;
    int32_t setVisualContextFlag(bool flag) override;
    bool getVisualContextFlag() override;
    int32_t setScreenBounds(float left, float right, float bottom, float top) override;
    bool testCaptureReadback() override;
    int32_t captureScreen(Image*& image) override;
    int32_t captureImage(const CaptureOptions& options, Image*& image) override;
    int32_t cancelCapture() override;
    int32_t setFixedFrameRate(bool on, const FixedFrameRate& rate) override;
    bool isFixedFrameRate() override { return _fixedFrameRate; }
    int32_t createImage(Image** out) override;
    int32_t releaseImage(Image* image) override;
    int32_t getOffscreenFrameImage(Image* image) override;
    bool addUpdateObserver(UpdateObserver* o) override { return _updates.add(o); }
    bool removeUpdateObserver(UpdateObserver* o) override { return _updates.remove(o); }
    bool hasUpdateObserver(UpdateObserver* o) override { return o && _updates.contains(o); }
    int32_t getUpdateObserverCount() override { return _updates.size(); }
    bool addCaptureProgressObserver(CaptureProgressObserver* o) override { return _captures.add(o); }
    bool removeCaptureProgressObserver(CaptureProgressObserver* o) override { return _captures.remove(o); }
    bool hasCaptureProgressObserver(CaptureProgressObserver* o) override { return o && _captures.contains(o); }
    int32_t getCaptureProgressObserverCount() override { return _captures.size(); }
    ku::ICamera* getCamera() override;
    ku::landbook::AbstractFeature* pickFeature(const float region[4], float* labelBounds, int* labelCount) override;
    double getElevation(double latitude, double longitude, bool* found) override;
    int32_t projectToScreen(float out[2], const kuVec3d& spherical) override;
    int32_t applyTextureSettings() override;
    bool isSupportedImageFile(const char16_t* path) override;
    int32_t getMaxTextureSize() override;
    int32_t setStatusItem(int index, const StatusItem& item) override;
    const StatusItem* getStatusItem(int index) override;
    int32_t getStatusItemCount() override;
    int32_t setStatusItemCount(int n) override;
    bool isStatusBarVisible() override;
    int32_t setStatusBarVisible(bool visible) override;
    bool setFont(int palette, const char16_t* face, int size, int attributes, int flags) override;
    bool getFont(int palette, std::u16string& face, int& size, int& attributes, int& flags) override;
    bool checkRendererRecommendation() override;
    ~RenderContextImpl() override;

    bool isOffscreenFixedFrameRate() const { return _fixedFrameRate && _fixedRate.offscreen; }
    // Called by the database manager when a database opens and closes.
    void databaseStarted();
    void databaseEnded();
    VisualContextX* visualContext() const { return _visual.get(); }
    // Frames drawn since start (or the frame of the last redraw request).
    unsigned framesCounted() const { return _framesCounted; }
    bool captureRunning() const;
    // The card limits applied at init: fill polygons need alpha bits, the
    // texture size setting stays below the card's largest side.
    static void applyCardLimits(int alphaBits, int maxTextureSize);

private:
    RenderContextImpl();
    void minimumSpecificationCheck();
    void loadSettings();
    void createManagers();
    void destroyManagers();
    void emitProgress(void (CaptureProgressObserver::*fn)(const CaptureProgressEvent&), int progress, int state);
    int32_t regionCapture(const CaptureOptions& options, ImageImpl& image);
    int32_t screenCapture(ImageImpl& image);

    // The frame of the last redraw request; none yet at the start.
    std::atomic<unsigned> _lastRequestedFrame{~0u};
    bool _kitStarted = false;
    ku::estd::Emitter<UpdateObserver, UpdateEvent> _updates;
    ku::estd::Emitter<CaptureProgressObserver, CaptureProgressEvent> _captures;
    std::unique_ptr<VisualContextX> _visual;
    bool _fixedFrameRate = false;
    std::atomic<bool> _cancelRequested{false};
    std::atomic<unsigned> _framesCounted{0};
    FixedFrameRate _fixedRate;
    QStringList _copyrights;
    bool _managersMade = false;
};

} // namespace ku::ZARN
