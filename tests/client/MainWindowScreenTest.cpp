// The main window on a screen of the program's minimum size (1024x768) under
// a window manager that frames its windows: the frame fits the screen, the
// help window's frame sits at the corner, and a floating dock window comes
// back where it was after the user drags it with the window manager.
#include "Application.h"
#include "Notice.h"
#include "gui/MainWindow.h"

#include "htmlhelp/HelpWindow.h"
#include "kusystem/CommandLineOptions.h"

#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <cstring>

namespace {

using ku::client::gui::MainWindow;

template <class F>
bool waitFor(F done, int ms = 5000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

void settle(int ms = 400)
{
    waitFor([] { return false; }, ms);
}

bool framed(const QWidget* w)
{
    return w->frameGeometry() != w->geometry();
}

std::string rect(const QRect& r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
}

QAction* windowMenuItem(const QString& text)
{
    for (QAction* menu : MainWindow::instance()->menuBar()->actions())
        if (menu->text() == "&Window" && menu->menu())
            for (QAction* item : menu->menu()->actions())
                if (item->text() == text)
                    return item;
    return nullptr;
}


// Moves a framed window as a window manager does when the user drags it: the
// frame moves, and the client hears of it by a synthetic ConfigureNotify.
void dragFrameTo(QWidget* w, const QPoint& frameTopLeft)
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const auto win = static_cast<xcb_window_t>(w->winId());
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, win), nullptr);
    const xcb_window_t frame = tree->parent;
    free(tree);
    xcb_translate_coordinates_reply_t* off =
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, win, frame, 0, 0), nullptr);
    const int dx = off->dst_x, dy = off->dst_y;
    free(off);
    const uint32_t pos[] = {uint32_t(frameTopLeft.x()), uint32_t(frameTopLeft.y())};
    xcb_configure_window(c, frame, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, pos);
    xcb_configure_notify_event_t ev;
    std::memset(&ev, 0, sizeof ev);
    ev.response_type = XCB_CONFIGURE_NOTIFY;
    ev.event = win;
    ev.window = win;
    ev.x = int16_t(frameTopLeft.x() + dx);
    ev.y = int16_t(frameTopLeft.y() + dy);
    ev.width = uint16_t(w->width());
    ev.height = uint16_t(w->height());
    xcb_send_event(c, 0, win, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&ev));
    // A round trip, so the server has taken the move and the event before
    // the connection closes: without it most drags were lost.
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
}

void runScreenChecks()
{
    MainWindow* main = MainWindow::instance();
    const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_TRUE(waitFor([&] { return framed(main); })) << "the window manager put no frame around the window";
    settle();
    {
        SCOPED_TRACE("the frame fits the screen");
        EXPECT_TRUE(avail.contains(main->frameGeometry()))
            << "frame " << rect(main->frameGeometry()) << " on " << rect(avail);
    }
    {
        SCOPED_TRACE("the help window's frame at the corner");
        main->action("helpContentsAction")->trigger();
        QPointer<QTextBrowser> help = ku::htmlhelp::helpWindow();
        ASSERT_TRUE(help);
        ASSERT_TRUE(waitFor([&] { return framed(help); }));
        settle();
        EXPECT_EQ(help->frameGeometry().topLeft(), avail.topLeft()) << "frame " << rect(help->frameGeometry());
        help->close();
        settle();
    }
    {
        SCOPED_TRACE("a floating dock window comes back where it was");
        auto* dock = main->findChild<QDockWidget*>("Places");
        ASSERT_NE(dock, nullptr);
        QAction* item = windowMenuItem("Places");
        ASSERT_NE(item, nullptr);
        dock->setFloating(true);
        ASSERT_TRUE(waitFor([&] { return framed(dock); }));
        settle();
        // The user drags it once the window manager has placed it: the
        // frame has held still for a while.
        const QPoint target = avail.topLeft() + QPoint(300, 200);
        auto near = [&] { return (dock->frameGeometry().topLeft() - target).manhattanLength() <= 8; };
        for (int tries = 0; tries < 5 && !near(); ++tries) {
            for (QPoint last; last != dock->frameGeometry().topLeft();) {
                last = dock->frameGeometry().topLeft();
                settle(500);
            }
            dragFrameTo(dock, target);
            waitFor(near, 2000);
        }
        ASSERT_TRUE(near()) << "the drag left it at " << rect(dock->frameGeometry());
        settle();
        const QPoint at = dock->frameGeometry().topLeft();
        item->trigger();
        ASSERT_TRUE(waitFor([&] { return !dock->isVisible(); }));
        settle();
        item->trigger();
        ASSERT_TRUE(waitFor([&] { return dock->isVisible() && framed(dock); }));
        settle();
        EXPECT_EQ(dock->frameGeometry().topLeft(), at) << "came back at " << rect(dock->frameGeometry());
    }
}

void startScreenScript()
{
    if (!qEnvironmentVariableIsSet("SOLVANE_COMMANDS_SCREEN"))
        return;
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, [poll] {
        MainWindow* main = MainWindow::instance();
        if (!main || !main->isVisible() || main->isMinimized() || QApplication::activeModalWidget())
            return;
        poll->stop();
        runScreenChecks();
        auto* leave = new QTimer(qApp);
        QObject::connect(leave, &QTimer::timeout, [] { MainWindow::instance()->action("fileExitAction")->trigger(); });
        leave->start(300);
    });
    poll->start(100);
    QTimer::singleShot(90000, qApp, [] {
        ADD_FAILURE() << "the program never came up";
        QCoreApplication::exit(0);
    });
}
Q_COREAPP_STARTUP_FUNCTION(startScreenScript)

}  // namespace

TEST(MainWindowScreen, FitsTheMinimumScreenUnderAWindowManager)
{
    if (!qEnvironmentVariableIsSet("DISPLAY") || !qEnvironmentVariableIsSet("SOLVANE_COMMANDS_SCREEN"))
        GTEST_SKIP() << "runs under xvfb-run with a window manager (the test client_screen_window)";
    QTemporaryDir dir;
    QFile rc(dir.filePath("twmrc"));
    ASSERT_TRUE(rc.open(QIODevice::WriteOnly));
    // Windows go where they ask to be put, without the user placing them.
    rc.write("RandomPlacement\nUsePPosition \"on\"\nNoGrabServer\n");
    rc.close();
    QProcess wm;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Its fonts come in the C locale's character set only.
    env.insert("LANG", "C");
    env.insert("LC_ALL", "C");
    wm.setProcessEnvironment(env);
    wm.start(TWM, {"-f", rc.fileName()});
    ASSERT_TRUE(wm.waitForStarted(5000));
    QThread::msleep(800);
    ASSERT_EQ(wm.state(), QProcess::Running) << wm.readAllStandardError().toStdString();
    qputenv("QT_QPA_PLATFORM", "xcb");
    // No data service here: go on without a login; OK to every other box.
    ku::client::notice::setResponder([](const QString&, const QString& caption, const QString&, const QStringList&) {
        return caption == "Not logged in" ? 1 : 0;
    });
    ku::system::CommandLineOptions options(
        std::vector<std::wstring>{L"Solvane", QStringLiteral(TEST_DATA "/commands.qsf").toStdWString()});
    int code = 0;
    {
        ku::client::Application app(options);
        code = app.exitCode;
    }
    EXPECT_EQ(code, 0);
    ku::client::notice::setResponder({});
    wm.kill();
    wm.waitForFinished(3000);
}
