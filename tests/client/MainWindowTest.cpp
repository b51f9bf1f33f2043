/*
 * Builds real main windows and checks them from the outside: menu texts, ids, shortcuts, stored
 * settings and the effect of triggered commands. Commands are looked up by action name and
 * triggered, and their results are read back from the window, its static getters, the clipboard or
 * the settings store. The compass and status bar flags live in that store, so they outlast a
 * single window. A test that depends on them therefore has to clear or write them before it builds
 * its window.
 */
#include "gui/MainWindow.h"

#include "bedrock/VersionInfo.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>

#include <gtest/gtest.h>

using ku::client::gui::MainWindow;

namespace {

// Each call opens the store anew under user scope, so a test reads what the window stored and not
// a copy of its own. QSettings can't be copied, so the object has to be built in the return
// statement itself.
QSettings renderSettings()
{
    return QSettings(QSettings::UserScope, QStringLiteral("Solvane"),
                     QString::fromStdU16String(VersionInfo::getAppNameW()));
}

// Separators become "-", so the expected lists fix where the dividers stand as well as the order
// of the commands.
QStringList texts(QMenu* m)
{
    QStringList out;
    for (QAction* a : m->actions())
        out << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return out;
}

TEST(MainWindow, MenusIdsAndShortcuts)
{
    MainWindow w;
    EXPECT_EQ(w.objectName(), QStringLiteral("MainWindow"));
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Solvane"));
    EXPECT_EQ(w.menuBar()->objectName(), QStringLiteral("menubar"));
    const char* names[] = {"&File", "&Edit", "&View", "&Help"};
    // The menu ids start at 5, so id - 5 indexes the names: 5 gives "&File" and 8 gives "&Help".
    // Id 4, just below the range, must give null.
    for (int id = 5; id <= 8; ++id) {
        ASSERT_NE(w.menuBarItem(id), nullptr);
        EXPECT_EQ(w.menuBarItem(id)->text(), QString::fromLatin1(names[id - 5]));
    }
    EXPECT_EQ(w.menuBarItem(4), nullptr);
    EXPECT_EQ(texts(w.fileMenu), (QStringList{"Print...", "Save Image", "Email View", "Data Importer...", "-", "Exit", "-"}));
    EXPECT_EQ(texts(w.editMenu), (QStringList{"-", "Preferences", "-", "Copy View"}));
    EXPECT_EQ(texts(w.viewMenu), (QStringList{"Full Screen", "Aspect Ratio", "-", "Compass", "Status Bar", "-", "Play Tour"}));
    EXPECT_EQ(texts(w.helpMenu), (QStringList{"Contents...", "-", "FAQ", "Release Notes", "Solvane Community", "About"}));
    // Index 1 is "Aspect Ratio" in the list checked just above; moving that entry breaks this
    // lookup too.
    QMenu* aspect = w.viewMenu->actions()[1]->menu();
    ASSERT_NE(aspect, nullptr);
    EXPECT_EQ(texts(aspect), (QStringList{"Computer Playback", "TV Playback", "Print Output"}));
    // The blank after "640 x 480 " is part of the expected text.
    EXPECT_EQ(texts(aspect->actions()[0]->menu()), (QStringList{"320 x 240 (Aspect ratio)", "640 x 480 ", "800 x 600"}));
    struct {
        const char* action;
        const char* keys;
    } shortcuts[] = {{"filePrintAction", "Ctrl+P"}, {"fileSave_ImageAction", "Ctrl+S"}, {"fileEmail_ViewAction", "Ctrl+E"},
                     {"viewFull_ScreenAction", "F11"}, {"viewPlay_TourAction", "F10"}, {"fileExitAction", ""}};
    // An empty key text makes an empty QKeySequence, so the last row demands that Exit has no
    // shortcut.
    for (const auto& s : shortcuts)
        EXPECT_EQ(w.action(s.action)->shortcut(), QKeySequence(QString::fromLatin1(s.keys))) << s.action;
    EXPECT_EQ(w.action("editCopyAction")->toolTip(), QStringLiteral("copies the view to the clipboard"));
    // The search goes through all descendants, so submenu entries count too. The toggles show
    // their state by an icon instead of a check mark.
    for (QAction* a : w.findChildren<QAction*>())
        EXPECT_FALSE(a->isCheckable());
}

TEST(MainWindow, CompassAndStatusBarSettings)
{
    {
        // Removing the group name removes the keys below it, so the next window starts as if
        // nothing had been stored.
        QSettings s = renderSettings();
        s.remove(QStringLiteral("Render"));
    }
    {
        MainWindow w; // a first start writes both as shown
        QSettings s = renderSettings();
        EXPECT_TRUE(s.value(QStringLiteral("Render/CompassVisible")).toBool());
        EXPECT_TRUE(s.value(QStringLiteral("Render/StatusBarVisible")).toBool());
        EXPECT_TRUE(MainWindow::isCompassVisible());
    }
    {
        // Both flags are stored as hidden before the next window is built, because the window
        // reads them as it starts.
        QSettings s = renderSettings();
        s.setValue(QStringLiteral("Render/CompassVisible"), false);
        s.setValue(QStringLiteral("Render/StatusBarVisible"), false);
    }
    MainWindow w;
    EXPECT_FALSE(MainWindow::isCompassVisible()); // kept
    EXPECT_TRUE(MainWindow::isStatusBarVisible()); // always shown after a start
    // The store must agree with the getters: the start leaves the compass value alone but writes
    // the status bar value back to true.
    QSettings s = renderSettings();
    EXPECT_FALSE(s.value(QStringLiteral("Render/CompassVisible")).toBool());
    EXPECT_TRUE(s.value(QStringLiteral("Render/StatusBarVisible")).toBool());
}

TEST(MainWindow, CommandsWithoutEngineOrModules)
{
    MainWindow w;
    w.resize(700, 500);
    // Nothing to capture, nothing to call: each command does nothing and says nothing.
    QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
    // The clipboard text and the window size set beforehand are the witnesses: a copy would
    // replace the text, and the output size command would change 700 by 500.
    for (const char* name : {"editCopyAction", "fileSave_ImageAction", "fileGIS_importAction", "viewPlay_TourAction",
                             "viewVideo_OutputComputer_Playback640_x_480Action"})
        w.action(name)->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));
    EXPECT_EQ(w.size(), QSize(700, 500)) << "no view to size";

    // The toggles still store and show their state.
    const bool status = MainWindow::isStatusBarVisible();
    // One trigger has to change three things together: the static flag, the stored value and the
    // icon.
    w.action("viewStatus_BarAction")->trigger();
    EXPECT_EQ(MainWindow::isStatusBarVisible(), !status);
    EXPECT_EQ(renderSettings().value(QStringLiteral("Render/StatusBarVisible")).toBool(), !status);
    // The icon is there while the bar is shown. If status was true, the trigger has hidden the
    // bar, so isNull() must be true, which equals the old status.
    EXPECT_EQ(w.action("viewStatus_BarAction")->icon().isNull(), status);
    // The second trigger restores the state, as the flag is stored and would otherwise carry over
    // into later windows.
    w.action("viewStatus_BarAction")->trigger();

    // The full-screen switch changes the window's state on its own.
    w.action("viewFull_ScreenAction")->trigger();
    // Two different actions switch the same mode: the View command turns it on and the File
    // command below turns it off again.
    EXPECT_TRUE(w.isFullScreenMode());
    w.action("fileView_FullscreenAction")->trigger();
    EXPECT_FALSE(w.isFullScreenMode());
    EXPECT_FALSE(w.isFullScreen());

    // The output sizes of the nine commands.
    const struct {
        // The expected size is what outputSize reports for the action name. For the 5 x 7
        // landscape print, a height of 480 gives 480 * 7 / 5 = 672 as width.
        const char* action;
        int w, h;
    } sizes[] = {
        {"viewVideo_OutputComputer_Playback320_x_240Action", 800, 600},
        {"viewVideo_OutputComputer_Playback640_x_480Action", 640, 480},
        {"viewVideo_OutputComputer_Playback800_x_600Action", 800, 600},
        {"viewVideo_OutputTV_Playback720_x_480_NTSCAction", 720, 480},
        {"viewVideo_OutputTV_Playback720_x_586_PALAction", 720, 586},
        {"viewVideo_OutputPrint_Output85_x_11_LandscapeAction", 621, 480},
        {"viewVideo_OutputPrint_Output11_x_17_LandscapeAction", 930, 600},
        {"viewVideo_OutputPrint_Output4_x_6_LandscapeAction", 720, 480},
        {"viewVideo_OutputPrint_Output5_x_7_LandscapeAction", 672, 480},
    };
    // Width and height start at zero for every row, so a call that fills in nothing can't pass on
    // the numbers of the row before.
    for (const auto& c : sizes) {
        int width = 0, height = 0;
        ASSERT_TRUE(MainWindow::outputSize(c.action, &width, &height)) << c.action;
        EXPECT_EQ(QSize(width, height), QSize(c.w, c.h)) << c.action;
    }
    int width = 0, height = 0;
    // An action that stands for no output size is reported by false.
    EXPECT_FALSE(MainWindow::outputSize("fileExitAction", &width, &height));
}

}  // namespace
