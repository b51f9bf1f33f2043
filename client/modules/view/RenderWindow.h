#pragma once

// The 3-D view module: the module window "RenderWindow" that the workspace
// places in the main stack. Its native surface carries the render context; it
// draws one frame for each redraw request (coalesced), on expose and resize,
// passes resizes to the viewport and the mouse to the navigation models.
#include <QWindow>

#include <memory>

class QWidget;

namespace ku::ZARN {
class API;
class RenderContext;
}

#define SCENEPANE_API __attribute__((visibility("default")))

namespace ku::render {

// The program calls it at start-up so that it binds this library.
SCENEPANE_API void LinkMeIn();

class SCENEPANE_API RenderSurface : public QWindow {
public:
    // api: the engine's entry (its owner keeps it alive while the surface lives).
    explicit RenderSurface(ku::ZARN::API* api);
    ~RenderSurface() override;

    // Stops drawing: during captures, and before the engine goes.
    void setPaused(bool paused);
    bool isPaused() const { return _paused; }
    bool isBound() const { return _bound; }
    int framesDrawn() const { return _frames; }
    // Detaches from the render context (its observers go); no frame after it.
    void release();

protected:
    void exposeEvent(QExposeEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

    // Without a display (Qt's offscreen platform) the view is drawn to an
    // off-screen surface of this size, whatever the widget's size.
    static constexpr int kHeadlessWidth = 1024;
    static constexpr int kHeadlessHeight = 768;
    static bool headless();

private:
    struct Observers;
    struct Headless;
    // The status line's position items from the camera.
    void showPosition();
    bool bind();
    // One step of the headless run: a frame, then the view written once
    // nothing is pending.
    void headlessStep();
    void drawNow();
    ku::ZARN::RenderContext* context() const;
    void normalised(const QPointF& p, double& x, double& y) const;

    ku::ZARN::API* _api = nullptr;
    std::unique_ptr<Observers> _observers;
    bool _bound = false;
    bool _paused = false;
    bool _released = false;
    int _frames = 0;
    int _buttons = 0;
    int _redraws = 0;
    std::unique_ptr<Headless> _headless;
};

// A widget holding the surface, for the window framework.
SCENEPANE_API QWidget* createRenderWidget(ku::ZARN::API* api, QWidget* parent, RenderSurface** surface);

} // namespace ku::render
