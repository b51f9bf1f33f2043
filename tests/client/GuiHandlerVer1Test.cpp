#include "GuiTestSupport.h"

#include "gui/GuiContext.h"
#include "gui/GuiHandlerVer1.h"
#include "gui/MainWindow.h"
#include "gui/ModuleWindowRegistry.h"
#include "gui/WindowStack.h"
#include "gui/Workspace.h"
#include "workspace/Reader.h"

#include <QAction>
#include <QDockWidget>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QTabWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ku::client::gui;
using namespace guitest;

namespace {

class GuiSectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        offerTestWindows();
        gui = GuiContext::instance();
        gui->getModuleWindowRegistry()->moduleLoaded(record.event());
        reader.addHandler(&handler);
    }
    void TearDown() override
    {
        gui->getModuleWindowRegistry()->moduleUnloading(record.event());
        GuiContext::deleteInstance();
    }
    // Reads a workspace whose "gui" section is the given text; the standard error stream's lines.
    std::string load(const char* guiSection)
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("w.qsf"));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("<workspace>") + guiSection + "</workspace>");
        f.close();
        testing::internal::CaptureStderr();
        EXPECT_TRUE(reader.read(path.toStdWString()));
        return testing::internal::GetCapturedStderr();
    }
    QDockWidget* dock(const char* name)
    {
        return gui->getMainWindow()->findChild<QDockWidget*>(QString::fromLatin1(name));
    }
    GuiContext* gui = nullptr;
    FakeRecord record{{L"RenderWindow", L"LayerWindow", L"NavigateWindow", L"aLowerWindow"}};
    GuiHandlerVer1 handler;
    ku::client::workspace::Reader reader;
};

TEST_F(GuiSectionTest, TheSampleLayoutBuildsItsStacksAndWindows)
{
    const std::string err = load(R"(<gui><revision>1</revision>
      <windowStack><name>Main</name><location>main</location><type>tabbed</type>
        <geometry><width>5</width></geometry>
        <moduleWindow><id>RenderWindow</id></moduleWindow></windowStack>
      <windowStack><name>Places</name><type>tabbed</type><location>left</location>
        <geometry><x>0</x><y>60</y><width>260</width><height>520</height></geometry>
        <disallowLocation>top</disallowLocation>
        <moduleWindow><id>LayerWindow</id></moduleWindow>
        <moduleWindow><id>NavigateWindow</id><visibility>yes</visibility></moduleWindow></windowStack>
      <windowStack><name>Loose</name><type>singleton</type>
        <moduleWindow><id>aLowerWindow</id></moduleWindow></windowStack>
      <windowStack><name>Away</name><type>Tabbed</type><location>bottom</location><visibility>false</visibility></windowStack>
      <windowStack><name>Gone</name><location>hidden</location></windowStack>
      <mainWindow><geometry><x>40</x><y>40</y><width>800</width><height>600</height></geometry></mainWindow>
    </gui>)");
    MainWindow* mw = gui->getMainWindow();
    // The main stack holds the 3-D view's window in the central widget.
    QWidget* render = gui->findModuleWindow(L"RenderWindow")->getWidget(nullptr);
    ASSERT_NE(render, nullptr);
    EXPECT_EQ(render->parentWidget(), mw->centralWidget());
    EXPECT_EQ(mw->centralWidget()->objectName(), QStringLiteral("MainWinCentralWidget"));

    // The tabbed stack on the left: the window added last is the first tab and current.
    QDockWidget* places = dock("Places");
    ASSERT_NE(places, nullptr);
    EXPECT_EQ(mw->dockWidgetArea(places), Qt::LeftDockWidgetArea);
    EXPECT_FALSE(places->isFloating());
    EXPECT_FALSE(places->allowedAreas() & Qt::TopDockWidgetArea);
    auto* tabs = places->findChild<QTabWidget*>(QStringLiteral("TabStack"));
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("NavigateWindow"));
    EXPECT_EQ(tabs->currentIndex(), 0);

    // No location floats; a capital "Tabbed" is a tool box; visibility false hides.
    QDockWidget* loose = dock("Loose");
    ASSERT_NE(loose, nullptr);
    EXPECT_TRUE(loose->isFloating());
    EXPECT_NE(loose->findChild<QWidget*>(QStringLiteral("aLowerWindow")), nullptr);
    QDockWidget* away = dock("Away");
    ASSERT_NE(away, nullptr);
    EXPECT_EQ(away->findChild<QTabWidget*>(), nullptr);
    EXPECT_TRUE(away->isHidden());
    QDockWidget* gone = dock("Gone");
    ASSERT_NE(gone, nullptr);
    EXPECT_TRUE(gone->isFloating());
    EXPECT_EQ(gui->getWorkspace()->getWindowStacks().size(), 4u); // the main stack is not made again

    // The main window's geometry, and the "&Window" menu at index 3.
    EXPECT_EQ(mw->size(), QSize(800, 600));
    const QList<QAction*> items = mw->menuBar()->actions();
    ASSERT_GE(items.size(), 5);
    EXPECT_EQ(items[3]->text(), QStringLiteral("&Window"));
    EXPECT_EQ(items[4], mw->menuBarItem(8));
    EXPECT_EQ(err.find("Couldn't"), std::string::npos) << err;

    // Show and hide through the context: the tab leaves and comes back at the front.
    gui->hideModuleWindow(L"LayerWindow", false);
    EXPECT_EQ(tabs->count(), 1);
    gui->hideModuleWindow(L"NavigateWindow", true); // docked: hidden
    EXPECT_EQ(tabs->count(), 0);
    EXPECT_TRUE(places->isHidden()); // the last page gone hides the dock window
    gui->showModuleWindow(L"LayerWindow");
    EXPECT_EQ(tabs->count(), 1);
    EXPECT_FALSE(places->isHidden());
    // A floating dock window is left alone by the docked-only hide.
    gui->hideModuleWindow(L"aLowerWindow", true);
    EXPECT_FALSE(loose->isHidden());
    gui->hideModuleWindow(L"aLowerWindow", false);
    EXPECT_TRUE(loose->isHidden());
    // A window of the main stack is not reached by show and hide.
    gui->hideModuleWindow(L"RenderWindow", false);
    EXPECT_FALSE(render->isHidden());
}

TEST_F(GuiSectionTest, MissingWindowsAndOtherRevisionsAreToldAndSkipped)
{
    std::string err = load(R"(<gui><revision>1</revision>
      <windowStack><name>S</name><type>tabbed</type><location>right</location>
        <moduleWindow><id>NoSuchWindow</id></moduleWindow>
        <moduleWindow><id>LayerWindow</id><visibility>no</visibility></moduleWindow></windowStack>
      <mainWindow><geometry><width>abc</width><height>99999999999</height></geometry></mainWindow>
    </gui>)");
    EXPECT_NE(err.find("Couldn't load module NoSuchWindow "), std::string::npos) << err;
    QDockWidget* s = dock("S");
    ASSERT_NE(s, nullptr);
    // Added, then hidden in its stack by visibility "no".
    EXPECT_EQ(s->findChild<QTabWidget*>()->count(), 0);
    // Geometry that is no number keeps the window's size.
    EXPECT_GT(gui->getMainWindow()->width(), 21);

    const QSize before = gui->getMainWindow()->size();
    err = load("<gui><revision>2</revision><mainWindow><geometry><width>300</width></geometry></mainWindow></gui>");
    EXPECT_EQ(gui->getMainWindow()->size(), before);
}

TEST(GuiHandlerVer1Words, FlagsAndNumbers)
{
    for (const char16_t* t : {u"true", u"1", u"yes"})
        EXPECT_TRUE(GuiHandlerVer1::flag(t));
    for (const char16_t* t : {u"True", u"on", u"", u"no", u"0"})
        EXPECT_FALSE(GuiHandlerVer1::flag(t));
    struct {
        const char16_t* text;
        int expected;
    } numbers[] = {{u"42", 42}, {u"  -7x", -7}, {u"+3", 3}, {u"", 9}, {u"x1", 9}, {u"-", 9}, {u"99999999999", 9}};
    for (const auto& n : numbers)
        EXPECT_EQ(GuiHandlerVer1::number(n.text, 9), n.expected);
    EXPECT_EQ(Dockable::fromWord(L"left"), Dockable::Left);
    EXPECT_EQ(Dockable::fromWord(L"Left"), Dockable::Float);
    EXPECT_EQ(Dockable::toQtDock(Dockable::Hidden), Qt::NoDockWidgetArea);
    EXPECT_EQ(Dockable::toQtDock(Dockable::Bottom), Qt::BottomDockWidgetArea);
}

}  // namespace
