#pragma once

// The render context as the host sees it: the window binding, the frame,
// redraw and capture observers, images of the view, the camera, the status
// line and the fonts. The engine gives one render context per process
// (API::getRenderContext).
#include <QtCore/qcontainerfwd.h> // QStringList, declared only

#include <cstdint>
#include <string>

namespace ku {

class ICamera;

struct ICameraEvent {
    ICamera* camera = nullptr;
};

// Called on the main thread when the view starts moving, moves, and stops.
class ICameraObserver {
public:
    virtual ~ICameraObserver() = default;
    virtual void onCameraStarted(const ICameraEvent&) {}
    virtual void onCameraStopped(const ICameraEvent&) {}
    virtual void onCameraMoved(const ICameraEvent&) {}
};

// Where the eye is and what is visible. Angles in degrees, distances in metres.
class ICamera {
public:
    using Event = ICameraEvent;
    using IObserver = ICameraObserver;

    virtual int32_t getFieldOfView(float* horizontal, float* vertical) = 0;
    virtual int32_t getViewBounds(double* north, double* south, double* east, double* west) = 0;
    virtual int32_t getEyePosition(double* longitude, double* latitude, double* altitude) = 0;
    virtual int32_t getLookAt(double* latitude, double* longitude, double* range, double* tilt, double* heading) = 0;
    // The camera position and its three axis vectors.
    virtual int32_t getFrame(double position[3], double x[3], double y[3], double z[3]) = 0;
    virtual bool addObserver(IObserver* o) = 0;
    virtual bool removeObserver(IObserver* o) = 0;
    virtual bool hasObserver(IObserver* o) = 0;
    virtual int32_t getObserverCount() = 0;

protected:
    ~ICamera() = default;
};

} // namespace ku

namespace ku::landbook {
class AbstractFeature;
}

namespace ku::ZARN {

struct kuVec3d;
class RenderContext;

// What init binds the render context to.
struct InitInfo {
    virtual ~InitInfo() = default;
};

// The Linux form: an X11 window (its id; the drawing layer opens the display
// named by DISPLAY) and its size in pixels, or no window (0) for an
// off-screen surface of that size.
struct InitInfoX : InitInfo {
    unsigned long window = 0;
    int width = 0;
    int height = 0;
};

// An image of the view: 24-bit pixels, rows from the bottom up, blue, green,
// red in each pixel (the layout of a BMP file), width a multiple of 4.
class Image {
public:
    virtual ~Image() = default;
    virtual int getWidth() const = 0;
    virtual int getHeight() const = 0;
    virtual const uint8_t* getBits() const = 0;
    virtual size_t getDataSize() const = 0;
    virtual int getBitsPerPixel() const = 0;
    // 0 written, 1 failed (nothing is left at the path on failure).
    virtual int saveBmp(const char16_t* path) = 0;
    virtual int saveJpeg(const char16_t* path) = 0;
};

// The region capture's request: the region in normalised device coordinates,
// the window rectangle tiles are drawn in (-1: the viewport's), the output
// size and extra levels of detail.
struct CaptureOptions {
    float bottom = -1, left = -1, top = 1, right = 1;
    int x = -1, y = -1, width = -1, height = -1;
    // Output width, or the longer side's size when outputHeight is 0 or less.
    int outputWidth = 0;
    int outputHeight = 0;
    int16_t extraLevels = 0;
};

struct UpdateEvent {
    RenderContext* context = nullptr;
};

// Called on the main thread: a redraw was asked for (answer with one
// renderFrame), or a frame was drawn.
class UpdateObserver {
public:
    virtual ~UpdateObserver() = default;
    virtual void onRedrawRequested(const UpdateEvent&) {}
    virtual void onFrameDrawn(const UpdateEvent&) {}
};

struct CaptureProgressEvent {
    RenderContext* context = nullptr;
    int progress = 0; // percent
    int state = 0;    // kStarted, kRunning, kEnded
    enum { kStarted = 0, kRunning = 1, kEnded = 3 };
};

class CaptureProgressObserver {
public:
    virtual ~CaptureProgressObserver() = default;
    virtual void onCaptureStarted(const CaptureProgressEvent&) {}
    virtual void onCaptureProgress(const CaptureProgressEvent&) {}
    // The capture ended without an image: no memory, or cancelled.
    virtual void onCaptureFailed(const CaptureProgressEvent&) {}
    virtual void onCaptureFinished(const CaptureProgressEvent&) {}
};

struct FixedFrameRate {
    bool offscreen = false;
    int framesPerSecond = 0;
};

// One entry of the status line: text, width in pixels (0 or more) or a
// flexible gap (negative: its weight), colour (alpha in the top byte).
struct StatusItem {
    std::u16string text;
    int width = 0;
    uint32_t color = 0xFFFFFFFFu;
};

class RenderContext {
public:
    // 0 ready; 1 the drawing device could not be made for the window.
    virtual int32_t init(const InitInfo& info) = 0;
    virtual int32_t renderFrame() = 0;
    virtual int32_t requestRedraw(int reason) = 0;
    virtual QStringList getCopyrightStrings() = 0;
    virtual int32_t setViewport(int x, int y, int width, int height) = 0;
    virtual int32_t getViewport(int& x, int& y, int& width, int& height) = 0;
    virtual int32_t setVisualContextFlag(bool flag) = 0;
    virtual bool getVisualContextFlag() = 0;
    virtual int32_t setScreenBounds(float left, float right, float bottom, float top) = 0;
    virtual bool testCaptureReadback() = 0;
    virtual int32_t captureScreen(Image*& image) = 0;
    virtual int32_t captureImage(const CaptureOptions& options, Image*& image) = 0;
    virtual int32_t cancelCapture() = 0;
    virtual int32_t setFixedFrameRate(bool on, const FixedFrameRate& rate) = 0;
    virtual bool isFixedFrameRate() = 0;
    virtual int32_t createImage(Image** out) = 0;
    virtual int32_t releaseImage(Image* image) = 0;
    virtual int32_t getOffscreenFrameImage(Image* image) = 0;
    virtual bool addUpdateObserver(UpdateObserver* o) = 0;
    virtual bool removeUpdateObserver(UpdateObserver* o) = 0;
    virtual bool hasUpdateObserver(UpdateObserver* o) = 0;
    virtual int32_t getUpdateObserverCount() = 0;
    virtual bool addCaptureProgressObserver(CaptureProgressObserver* o) = 0;
    virtual bool removeCaptureProgressObserver(CaptureProgressObserver* o) = 0;
    virtual bool hasCaptureProgressObserver(CaptureProgressObserver* o) = 0;
    virtual int32_t getCaptureProgressObserverCount() = 0;
    virtual ku::ICamera* getCamera() = 0;
    // The feature of the topmost drawable in the pick region, or null.
    virtual ku::landbook::AbstractFeature* pickFeature(const float region[4], float* labelBounds, int* labelCount) = 0;
    virtual double getElevation(double latitude, double longitude, bool* found) = 0;
    virtual int32_t projectToScreen(float out[2], const kuVec3d& spherical) = 0;
    virtual int32_t applyTextureSettings() = 0;
    virtual bool isSupportedImageFile(const char16_t* path) = 0;
    virtual int32_t getMaxTextureSize() = 0;
    virtual int32_t setStatusItem(int index, const StatusItem& item) = 0;
    virtual const StatusItem* getStatusItem(int index) = 0;
    virtual int32_t getStatusItemCount() = 0;
    virtual int32_t setStatusItemCount(int n) = 0;
    virtual bool isStatusBarVisible() = 0;
    virtual int32_t setStatusBarVisible(bool visible) = 0;
    virtual bool setFont(int palette, const char16_t* face, int size, int attributes, int flags) = 0;
    virtual bool getFont(int palette, std::u16string& face, int& size, int& attributes, int& flags) = 0;
    virtual bool checkRendererRecommendation() = 0;
    virtual ~RenderContext() = default;
};

} // namespace ku::ZARN
