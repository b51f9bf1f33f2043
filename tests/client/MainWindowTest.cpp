#include "gui/MainWindow.h"

#include "bedrock/VersionInfo.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>

#include <gtest/gtest.h>

using ku::client::gui::MainWindow;

namespace {

QSettings renderSettings()
{
    return QSettings(QSettings::UserScope, QStringLiteral("Solvane"),
                     QString::fromStdU16String(VersionInfo::getAppNameW()));
}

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
    for (int id = 5; id <= 8; ++id) {
        ASSERT_NE(w.menuBarItem(id), nullptr);
        EXPECT_EQ(w.menuBarItem(id)->text(), QString::fromLatin1(names[id - 5]));
    }
    EXPECT_EQ(w.menuBarItem(4), nullptr);
    EXPECT_EQ(texts(w.fileMenu), (QStringList{"Print...", "Save Image", "Email View", "Data Importer...", "-", "Exit", "-"}));
    EXPECT_EQ(texts(w.editMenu), (QStringList{"-", "Preferences", "-", "Copy View"}));
    EXPECT_EQ(texts(w.viewMenu), (QStringList{"Full Screen", "Aspect Ratio", "-", "Compass", "Status Bar", "-", "Play Tour"}));
    EXPECT_EQ(texts(w.helpMenu), (QStringList{"Contents...", "-", "FAQ", "Release Notes", "Solvane Community", "About"}));
    QMenu* aspect = w.viewMenu->actions()[1]->menu();
    ASSERT_NE(aspect, nullptr);
    EXPECT_EQ(texts(aspect), (QStringList{"Computer Playback", "TV Playback", "Print Output"}));
    EXPECT_EQ(texts(aspect->actions()[0]->menu()), (QStringList{"320 x 240 (Aspect ratio)", "640 x 480 ", "800 x 600"}));
    struct {
        const char* action;
        const char* keys;
    } shortcuts[] = {{"filePrintAction", "Ctrl+P"}, {"fileSave_ImageAction", "Ctrl+S"}, {"fileEmail_ViewAction", "Ctrl+E"},
                     {"viewFull_ScreenAction", "F11"}, {"viewPlay_TourAction", "F10"}, {"fileExitAction", ""}};
    for (const auto& s : shortcuts)
        EXPECT_EQ(w.action(s.action)->shortcut(), QKeySequence(QString::fromLatin1(s.keys))) << s.action;
    EXPECT_EQ(w.action("editCopyAction")->toolTip(), QStringLiteral("copies the view to the clipboard"));
    for (QAction* a : w.findChildren<QAction*>())
        EXPECT_FALSE(a->isCheckable());
}

TEST(MainWindow, CompassAndStatusBarSettings)
{
    {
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
        QSettings s = renderSettings();
        s.setValue(QStringLiteral("Render/CompassVisible"), false);
        s.setValue(QStringLiteral("Render/StatusBarVisible"), false);
    }
    MainWindow w;
    EXPECT_FALSE(MainWindow::isCompassVisible()); // kept
    EXPECT_TRUE(MainWindow::isStatusBarVisible()); // always shown after a start
    QSettings s = renderSettings();
    EXPECT_FALSE(s.value(QStringLiteral("Render/CompassVisible")).toBool());
    EXPECT_TRUE(s.value(QStringLiteral("Render/StatusBarVisible")).toBool());
}

}  // namespace
