/*
 * Puts the engine's 3-D view into a Qt window and passes mouse, wheel and key input to the
 * engine's navigation models. The engine is bound late, by the first draw that finds a usable
 * size; from then on its redraw requests become Qt update events, which end in drawNow(). With the
 * offscreen platform and an image file named, a timer drives the frames through headlessStep()
 * instead. release() detaches the observers and has to run while the engine is still loaded; after
 * it, drawing and input do nothing with the engine.
 */
#include "view/RenderWindow.h"

#include "core/API.h"
#include "core/Contexts.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QExposeEvent>
#include <QGuiApplication>
#include <QTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QWheelEvent>
#include <QWidget>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace ku::render {

void LinkMeIn() {}

// One object registered for three kinds of notice: bind() adds it and release() takes it off
// again. The surface owns it, so the reference back to the surface stays valid for its whole life.
struct RenderSurface::Observers : ku::ZARN::UpdateObserver, ku::ZARN::CaptureProgressObserver, ku::ICameraObserver {
    void onCameraMoved(const ku::ICameraEvent&) override { surface.showPosition(); }
    void onCameraStopped(const ku::ICameraEvent&) override { surface.showPosition(); }
    explicit Observers(RenderSurface& s) : surface(s) {}
    // Qt folds the requests of one event-loop round into one update event.
    void onRedrawRequested(const ku::ZARN::UpdateEvent&) override
    {
        // headlessStep() compares this count between ticks to see whether the engine still wants
        // to draw.
        ++surface._redraws;
        surface.requestUpdate();
    }
    void onFrameDrawn(const ku::ZARN::UpdateEvent&) override { ++surface._frames; }
    // Drawing rests while a capture runs; its end lifts the pause, which also asks for a fresh
    // frame.
    void onCaptureStarted(const ku::ZARN::CaptureProgressEvent&) override { surface.setPaused(true); }
    void onCaptureProgress(const ku::ZARN::CaptureProgressEvent& e) override
    {
        if (e.state == ku::ZARN::CaptureProgressEvent::kEnded)
            surface.setPaused(false);
    }
    void onCaptureFailed(const ku::ZARN::CaptureProgressEvent&) override {}
    RenderSurface& surface;
};

namespace {
// Seconds since this process started (its start time in /proc, against the
// clock that counts from boot).
double sinceProcessStart()
{
    // On failure the answer is 0, so the reported time then counts only from the start of the
    // headless clock.
    FILE* f = std::fopen("/proc/self/stat", "r");
    if (!f)
        return 0;
    char buffer[1024] = {};
    const size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
    std::fclose(f);
    buffer[n] = 0;
    // Field 22 (start time, in clock ticks), counted after the command's ")".
    const char* p = std::strrchr(buffer, ')');
    // The last ")" ends field 2, and a command name may itself hold spaces or brackets. Each step
    // moves to the space before the next field: the first to the one before field 3, the twentieth
    // to the one before field 22.
    for (int field = 2; p && field < 22; ++field)
        p = std::strchr(p + 1, ' ');
    if (!p)
        return 0;
    // Ticks to seconds: 250 ticks at 100 a second are 2.5 s after boot.
    const double start = std::strtod(p + 1, nullptr) / double(sysconf(_SC_CLK_TCK));
    timespec now = {};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9 - start;
}
} // namespace

// The headless run: frames on a timer until the database is open, no load is
// pending and no redraw was asked for a while; then the view goes to the file
// $SOLVANE_VIEW_IMAGE (JPEG) and the program ends.
struct RenderSurface::Headless : ku::ZARN::ProgressObserver {
    static constexpr int kTickMs = 15;
    // 20 quiet ticks of 15 ms: about 0.3 s without a redraw request or a pending load.
    static constexpr int kQuietTicks = 20;
    static constexpr int kTimeoutMs = 90000;
    // A login that failed leaves no database to wait for.
    static constexpr int kNoDatabaseMs = 8000;
    QTimer timer;
    QElapsedTimer clock;
    std::u16string path;
    // Starts at 0, so the view cannot count as complete before the engine has reported its
    // progress.
    int percent = 0;
    int quiet = 0;
    int openFrames = 0;
    int lastRedraws = 0;
    qint64 busyUntil = 0; // the last tick with something pending
    // Taken when the surface is made, just before the clock starts; the two together give the time
    // since the program started.
    double startedAt = sinceProcessStart();
    bool done = false;
    void onProgress(const ku::ZARN::ProgressEvent& e) override { percent = e.percent; }
};

// The offscreen platform has no real window to draw on, so bind() gives the engine a fixed size
// there and no window handle.
bool RenderSurface::headless()
{
    return QGuiApplication::platformName() == QLatin1String("offscreen");
}

RenderSurface::RenderSurface(ku::ZARN::API* api) : _api(api), _observers(std::make_unique<Observers>(*this))
{
    // The engine draws through its own EGL surface on this window; Qt paints
    // nothing (no backing store), so the window keeps the default visual.
    const QByteArray file = qgetenv("SOLVANE_VIEW_IMAGE");
    // Headless is made only with an API at hand, which is why headlessStep() uses _api without a
    // check.
    if (headless() && !file.isEmpty() && api) {
        _headless = std::make_unique<Headless>();
        _headless->path = QString::fromLocal8Bit(file).toStdU16String();
        _headless->clock.start();
        if (ku::ZARN::CacheContext* cc = api->getCacheContext())
            cc->addProgressObserver(_headless.get());
        QObject::connect(&_headless->timer, &QTimer::timeout, this, [this] { headlessStep(); });
        _headless->timer.start(Headless::kTickMs);
    }
}

RenderSurface::~RenderSurface()
{
    release();
    if (_headless && _api)
        if (ku::ZARN::CacheContext* cc = _api->getCacheContext())
            cc->removeProgressObserver(_headless.get());
}

// One tick: draw a frame, see whether anything is still pending, and finish once the view has been
// quiet long enough or the time is up.
void RenderSurface::headlessStep()
{
    Headless& h = *_headless;
    if (h.done || _released)
        return;
    ku::ZARN::RenderContext* rc = bind() ? context() : nullptr;
    if (rc && !_paused)
        rc->renderFrame();
    ku::ZARN::ConnectionContext* cc = _api->getConnectionContext();
    const bool open = cc && cc->getConnectionState() == 5;
    if (open)
        ++h.openFrames;
    // A changed count means a redraw was requested since the last tick.
    const bool asked = _redraws != h.lastRedraws;
    h.lastRedraws = _redraws;
    // One busy tick sets the count back to 0, so the quiet ticks must follow each other without a
    // break.
    h.quiet = open && !asked && h.percent >= 100 ? h.quiet + 1 : 0;
    if (h.quiet == 0)
        h.busyUntil = h.clock.elapsed();
    // Once the database has been open the long limit holds, even if the connection is lost later.
    const bool timedOut = h.clock.elapsed() > (open || h.openFrames ? Headless::kTimeoutMs : Headless::kNoDatabaseMs);
    if (!rc && !timedOut)
        return;
    if (!timedOut && (h.openFrames < Headless::kQuietTicks || h.quiet < Headless::kQuietTicks))
        return;
    h.done = true;
    h.timer.stop();
    // The exit code stays 1 unless the image was really written.
    int code = 1;
    if (timedOut)
        std::fprintf(stderr, "Solvane: the view was not complete after %d s (%s)\n", Headless::kTimeoutMs / 1000,
                     open ? "tiles still pending" : "no database open");
    ku::ZARN::Image* image = nullptr;
    // busyUntil is the last busy tick, so the quiet wait is not counted: with 0.8 s at the start
    // and the last work at 4200 ms, the message says 5.00 s.
    if (!timedOut && rc && rc->captureScreen(image) == 0 && image) {
        std::fprintf(stderr, "Solvane: the view was complete %.2f s after the program started\n",
                     h.startedAt + double(h.busyUntil) / 1000.0);
        if (image->saveJpeg(h.path.c_str()) == 0) {
            // Only the path goes to standard output; the messages go to stderr, so a script can
            // read the path alone.
            std::printf("%s\n", QString::fromStdU16String(h.path).toLocal8Bit().constData());
            std::fflush(stdout);
            code = 0;
        } else {
            std::fprintf(stderr, "Solvane: the view could not be written to %s\n",
                         QString::fromStdU16String(h.path).toLocal8Bit().constData());
        }
        rc->releaseImage(image);
    }
    QCoreApplication::exit(code);
}

// Null without an API and after release(), so callers must check the answer each time.
ku::ZARN::RenderContext* RenderSurface::context() const
{
    return _api && !_released ? _api->getRenderContext() : nullptr;
}

void RenderSurface::release()
{
    if (_released)
        return;
    // The observers come off before _released is set, because context() answers null from then on.
    // A surface that was never bound has none to remove. A second call returns at once, so both
    // the module's shutdown and the destructor may call this.
    if (ku::ZARN::RenderContext* rc = _bound ? context() : nullptr) {
        rc->removeUpdateObserver(_observers.get());
        rc->removeCaptureProgressObserver(_observers.get());
        if (ku::ICamera* camera = rc->getCamera())
            camera->removeObserver(_observers.get());
    }
    _paused = true;
    _released = true;
}

void RenderSurface::setPaused(bool paused)
{
    _paused = paused;
    // Requests made during the pause drew nothing, so one frame is asked for to catch up.
    if (!paused)
        requestUpdate();
}

// Binds the engine to the window once; later calls just answer true. False with an empty size is
// not final: the next draw tries again.
bool RenderSurface::bind()
{
    if (_bound)
        return true;
    ku::ZARN::RenderContext* rc = context();
    // The engine is given device pixels: 800 x 600 at a ratio of 2 becomes 1600 x 1200.
    const QSize size = this->size() * devicePixelRatio();
    if (!rc || (size.isEmpty() && !headless()))
        return false;
    ku::ZARN::InitInfoX info;
    if (headless()) {
        info.width = kHeadlessWidth;
        info.height = kHeadlessHeight;
    } else {
        info.window = static_cast<unsigned long>(winId());
        info.width = size.width();
        info.height = size.height();
    }
    if (rc->init(info) != 0) {
        std::fprintf(stderr, "Solvane: the 3-D view could not be bound to its window\n");
        // This also stops later draws from trying the failed init again.
        _released = true; // nothing to draw with
        return false;
    }
    rc->addUpdateObserver(_observers.get());
    rc->addCaptureProgressObserver(_observers.get());
    if (ku::ICamera* camera = rc->getCamera())
        camera->addObserver(_observers.get());
    // Must be set before showPosition(), which does nothing on an unbound surface.
    _bound = true;
    showPosition();
    return true;
}

// Writes the position into the engine's status items. It runs after binding and whenever the
// camera moves or stops; if either reading fails, the old texts stay.
void RenderSurface::showPosition()
{
    ku::ZARN::RenderContext* rc = _bound ? context() : nullptr;
    ku::ICamera* camera = rc ? rc->getCamera() : nullptr;
    if (!camera)
        return;
    double lat = 0, lon = 0, range = 0, tilt = 0, heading = 0;
    double eyeLon = 0, eyeLat = 0, eyeAlt = 0;
    if (camera->getLookAt(&lat, &lon, &range, &tilt, &heading) != 0 ||
        camera->getEyePosition(&eyeLon, &eyeLat, &eyeAlt) != 0)
        return;
    // The point under the view's centre, a gap, and the eye's altitude.
    if (rc->getStatusItemCount() != 3)
        rc->setStatusItemCount(3);
    // The sign becomes a letter: -33.8568 with N and S gives 33.8568°S.
    auto degrees = [](double v, char positive, char negative) {
        return QStringLiteral("%1\u00b0%2").arg(std::abs(v), 0, 'f', 4).arg(QChar(v < 0 ? negative : positive));
    };
    // A text item takes the pixels its width names and the gap the rest, so
    // each text gets room for its characters (16-pixel text, under 8 pixels
    // a character) and the eye's altitude ends at the right-hand edge.
    auto room = [](const std::u16string& text) { return 8 * int(text.size()) + 12; };
    ku::ZARN::StatusItem where;
    where.text = (degrees(lat, 'N', 'S') + QLatin1String("  ") + degrees(lon, 'E', 'W')).toStdU16String();
    where.width = room(where.text);
    rc->setStatusItem(0, where);
    // The width -1 marks the item that takes the space left over between the two texts.
    ku::ZARN::StatusItem gap;
    gap.width = -1;
    rc->setStatusItem(1, gap);
    ku::ZARN::StatusItem eye;
    // Metres to whole kilometres: 12345 gives "Eye alt 12 km", 13 characters, so room() answers
    // 116 pixels.
    eye.text = QStringLiteral("Eye alt %1 km").arg(eyeAlt / 1000.0, 0, 'f', 0).toStdU16String();
    eye.width = room(eye.text);
    rc->setStatusItem(2, eye);
}

// Draws one frame, if the surface is exposed and not paused. This is also where the engine gets
// bound, since the window has a size to give it by then.
void RenderSurface::drawNow()
{
    if (_headless)
        return; // its own timer draws
    if (_paused || !isExposed() || !bind())
        return;
    ku::ZARN::RenderContext* rc = context();
    if (!rc)
        return;
    // Read once, at the first draw; a later change of the variable has no effect.
    static const bool log = qEnvironmentVariableIntValue("SOLVANE_FRAME_LOG") == 1;
    if (!log) {
        rc->renderFrame();
        return;
    }
    // Measuring runs: frames a second and the host's time in renderFrame.
    static QElapsedTimer since;
    static int frames = 0;
    static double total = 0, longest = 0;
    if (!since.isValid())
        since.start();
    // Times just the renderFrame call, while since covers the whole interval, idle time included.
    QElapsedTimer one;
    one.start();
    rc->renderFrame();
    const double ms = double(one.nsecsElapsed()) / 1e6;
    ++frames;
    total += ms;
    longest = std::max(longest, ms);
    // The rate uses the time really passed: 45 frames in 1500 ms are 30.0 a second. Then the
    // figures start anew.
    if (since.elapsed() >= 1000) {
        std::fprintf(stderr, "Solvane: frames %.1f/s renderFrame mean %.2f ms longest %.2f ms\n",
                     frames * 1000.0 / double(since.elapsed()), total / frames, longest);
        since.restart();
        frames = 0;
        total = longest = 0;
    }
}

void RenderSurface::exposeEvent(QExposeEvent*)
{
    // Qt sends this event also when the window stops being exposed, and then there is nothing to
    // draw.
    if (isExposed())
        drawNow();
}

void RenderSurface::resizeEvent(QResizeEvent* event)
{
    const QSize size = event->size() * devicePixelRatio();
    // Before binding there is no viewport to change, as bind() reads the size itself; headless
    // runs keep their fixed size.
    if (_bound && !size.isEmpty() && !headless())
        if (ku::ZARN::RenderContext* rc = context())
            rc->setViewport(0, 0, size.width(), size.height());
    if (isExposed())
        requestUpdate();
}

bool RenderSurface::event(QEvent* event)
{
    // This is where requestUpdate() arrives. It is handled here and not passed on.
    if (event->type() == QEvent::UpdateRequest) {
        drawNow();
        return true;
    }
    return QWindow::event(event);
}

// Turns window pixels into -1 to 1 with y upwards. In an 800 x 600 window the top left corner
// gives (-1, 1) and the centre (0, 0). The lower bound of 1 keeps an empty window from dividing by
// zero.
void RenderSurface::normalised(const QPointF& p, double& x, double& y) const
{
    const double w = std::max(1, width()), h = std::max(1, height());
    x = 2.0 * p.x() / w - 1.0;
    y = 1.0 - 2.0 * p.y() / h;
}

void RenderSurface::mousePressEvent(QMouseEvent* event)
{
    ku::ZARN::NavigationContext* nav = _api && !_released ? _api->getNavigationContext() : nullptr;
    ku::ITrackBall* ball = nav ? nav->getTrackBallModel() : nullptr;
    if (!ball)
        return;
    double x = 0, y = 0;
    normalised(event->position(), x, y);
    // The model is made active before it gets the drag. The true below marks the start of a drag;
    // mouseMoveEvent() passes false to carry it on.
    ball->activate();
    if (event->button() == Qt::LeftButton)
        ball->grab(x, y, true); // drag to pan
    else if (event->button() == Qt::RightButton)
        ball->zoom(x, y, true); // drag to zoom
    _buttons = int(event->buttons());
    requestActivate();
}

void RenderSurface::mouseMoveEvent(QMouseEvent* event)
{
    ku::ZARN::NavigationContext* nav = _api && !_released ? _api->getNavigationContext() : nullptr;
    ku::ITrackBall* ball = nav ? nav->getTrackBallModel() : nullptr;
    if (!ball || !(event->buttons() & (Qt::LeftButton | Qt::RightButton)))
        return;
    double x = 0, y = 0;
    normalised(event->position(), x, y);
    // With both buttons held, panning wins over zooming.
    if (event->buttons() & Qt::LeftButton)
        ball->grab(x, y, false);
    else
        ball->zoom(x, y, false);
}

void RenderSurface::mouseReleaseEvent(QMouseEvent*)
{
    ku::ZARN::NavigationContext* nav = _api && !_released ? _api->getNavigationContext() : nullptr;
    if (ku::ITrackBall* ball = nav ? nav->getTrackBallModel() : nullptr)
        ball->release();
    _buttons = 0;
}

void RenderSurface::wheelEvent(QWheelEvent* event)
{
    ku::ZARN::NavigationContext* nav = _api && !_released ? _api->getNavigationContext() : nullptr;
    ku::IAutopilot* pilot = nav ? nav->getAutopilotModel() : nullptr;
    // A purely sideways scroll has no vertical part and must not zoom.
    if (!pilot || event->angleDelta().y() == 0)
        return;
    double x = 0, y = 0;
    normalised(event->position(), x, y);
    pilot->activate();
    // Just the direction of the wheel counts, not how far it turned; the zoom is aimed at the
    // point under the pointer.
    pilot->zoomToScreenPoint(x, y, event->angleDelta().y() > 0, 1.0);
}

// A key press sets a rate, not a step, so the motion runs on until keyReleaseEvent() sets that
// rate to 0. Other keys go to Qt's own handling.
void RenderSurface::keyPressEvent(QKeyEvent* event)
{
    ku::ZARN::NavigationContext* nav = _api && !_released ? _api->getNavigationContext() : nullptr;
    ku::IViewpoint* view = nav ? nav->getViewpointModel() : nullptr;
    if (!view)
        return QWindow::keyPressEvent(event);
    // Arrows turn (left, right) and tilt (up, down) while held.
    switch (event->key()) {
    case Qt::Key_Left: view->activate(); view->setHeadingRate(-30, 0); break;
    case Qt::Key_Right: view->activate(); view->setHeadingRate(30, 0); break;
    case Qt::Key_Up: view->activate(); view->setTiltRate(15); break;
    case Qt::Key_Down: view->activate(); view->setTiltRate(-15); break;
    default: QWindow::keyPressEvent(event); return;
    }
}

void RenderSurface::keyReleaseEvent(QKeyEvent* event)
{
    ku::ZARN::NavigationContext* nav = _api && !_released ? _api->getNavigationContext() : nullptr;
    ku::IViewpoint* view = nav ? nav->getViewpointModel() : nullptr;
    // A held key may send repeated releases; acting on them would make the motion stutter.
    if (!view || event->isAutoRepeat())
        return QWindow::keyReleaseEvent(event);
    if (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right)
        view->setHeadingRate(0, 0);
    else if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down)
        view->setTiltRate(0);
    else
        QWindow::keyReleaseEvent(event);
}

// Wraps the surface in a widget that can sit in ordinary layouts. The container owns the window
// from here on, so the pointer handed back through surface is for watching, not for deleting.
QWidget* createRenderWidget(ku::ZARN::API* api, QWidget* parent, RenderSurface** surface)
{
    auto* s = new RenderSurface(api);
    QWidget* w = QWidget::createWindowContainer(s, parent);
    // Lets the view take the keyboard focus by click or Tab, which the arrow keys need.
    w->setFocusPolicy(Qt::StrongFocus);
    w->setMinimumSize(64, 64);
    if (surface)
        *surface = s;
    return w;
}

} // namespace ku::render
