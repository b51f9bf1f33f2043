/*
 * Runs the render widget in a real X11 window and follows it from its first exposure to its
 * release. A redraw request to the render context leads to a frame drawn from the Qt event loop,
 * and the surface's frame counter shows how many came. The steps build on each other: the surface
 * must be bound before a redraw is asked for, and a frame drawn before the window's pixels are
 * read.
 */
#include <gtest/gtest.h>

#include "core/APIImpl.h"
#include "core/nav/kuViewState.h"
#include "render/context/RenderContextImpl.h"
#include "render/context/kuRenderParts.h"
#include "EmptyRenderParts.h"
#include "view/RenderWindow.h"

#include "qxCore.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include <cstdlib>

namespace ku::render {
namespace {

using namespace ku::ZARN;

bool yes() { return true; }
bool no() { return false; }
int zero() { return 0; }
void nothing() {}
ku::landbook::AbstractFeature* noPick(const float*, const kuMat4d&, float*, int*) { return nullptr; }
// An open database with nothing in it: the view shows the air around a bare globe.
const kuDatabaseParts kOpenEmpty{nothing, nothing, yes, no, no, zero, nothing, nothing, nothing, nothing, nothing, noPick};

void lookAtGlobe(double distance)
{
    // All four records get the same matrix, so the view does not depend on which of them is in
    // use.
    kuViewState* vs = kuViewState::createSingleton();
    vs->setActiveModel(nullptr);
    kuMat4d m;
    m.at(3, 2) = -distance;
    for (int i = 0; i < 4; ++i)
        vs->getRecord(i).setViewMatrix(m.m);
}

// Runs the Qt event loop until done() holds or ms milliseconds have passed, then returns what
// done() says. Exposure, resizes and frames arrive as events, so a plain sleep would never see
// them. With a condition that is never true it just runs the loop for that time.
template <class F>
bool waitFor(F done, int ms = 5000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

TEST(RenderWindow, ShowsTheEnginesFrameFollowsResizesAndLetsGo)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X server";
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    // QApplication picks its platform plugin when it is built, so this has to come first.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    qxCoreSetSettingsText("");
    installDatabaseParts(&kOpenEmpty);
    API* api = APIImpl::getSingleton();
    ASSERT_NE(api, nullptr);

    RenderSurface* surface = nullptr;
    QWidget* widget = createRenderWidget(api, nullptr, &surface);
    widget->resize(256, 256);
    widget->show();
    ASSERT_TRUE(waitFor([&] { return surface->isBound(); })) << "never exposed and bound";
    lookAtGlobe(3);
    RenderContext* rc = api->getRenderContext();
    ASSERT_NE(rc, nullptr);
    rc->requestRedraw(3);
    const int before = surface->framesDrawn();
    ASSERT_TRUE(waitFor([&] { return surface->framesDrawn() > before; })) << "no frame for a redraw request";
    // Several requests before the loop runs give one frame.
    const int drawn = surface->framesDrawn();
    ku::System::setNextFrame();
    rc->requestRedraw(3);
    ku::System::setNextFrame();
    rc->requestRedraw(3);
    // The full 200 ms pass here, time enough for an unwanted second frame to show up in the count.
    waitFor([&] { return false; }, 200);
    EXPECT_EQ(surface->framesDrawn(), drawn + 1);

    // What the window shows: not all one colour, the glow of the air in it.
    const QImage shot = widget->screen()->grabWindow(surface->winId()).toImage();
    ASSERT_FALSE(shot.isNull());
    int sky = 0, black = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QRgb p = shot.pixel(x, y);
            // Each test adds 0 or 1 to its count. A pixel of (40, 30, 90) is sky: blue is above 60
            // and above red, and red is not below green.
            black += qRed(p) < 16 && qGreen(p) < 16 && qBlue(p) < 16;
            sky += qBlue(p) > 60 && qBlue(p) > qRed(p) && qRed(p) >= qGreen(p);
        }
    EXPECT_GT(black, shot.width() * shot.height() / 2) << "space around the globe";
    EXPECT_GT(sky, 50) << "the air's glow";

    // A resize reaches the viewport.
    widget->resize(320, 200);
    ASSERT_TRUE(waitFor([&] {
        int x, y, w, h;
        rc->getViewport(x, y, w, h);
        return w == 320 && h == 200;
    }));

    // Paused, redraw requests draw nothing; released, the observers are gone.
    surface->setPaused(true);
    // Read after the pause, so that frames drawn earlier do not count.
    const int paused = surface->framesDrawn();
    ku::System::setNextFrame();
    rc->requestRedraw(3);
    waitFor([&] { return false; }, 200);
    EXPECT_EQ(surface->framesDrawn(), paused);
    surface->release();
    EXPECT_EQ(rc->getUpdateObserverCount(), 0);
    EXPECT_EQ(rc->getCaptureProgressObserverCount(), 0);
    delete widget;
    // The shared empty database goes back in, so that nothing running later in this process meets
    // the open one.
    installDatabaseParts(&ku::ZARN::test::kEmptyDatabase);
    RenderContextImpl::destroySingleton();
}

} // namespace
} // namespace ku::render
