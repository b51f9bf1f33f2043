/*
 * Feeds small workspace files through the real reader and GUI handler and checks the toolbars and
 * preference pages that come out. Test components registered by name stand behind the elements and
 * log their calls in a shared list, which shows what was created and in which order. Messages
 * about names that can't be used are caught from standard error while the file is read. The GUI
 * context is a singleton, so each test takes it in SetUp and deletes it in TearDown.
 */
#include "ComponentTestSupport.h"
#include "GuiTestSupport.h"

#include "forms/PreferenceWidget.h"
#include "gui/GuiContext.h"
#include "gui/GuiHandlerVer1.h"
#include "gui/MainWindow.h"
#include "gui/Toolbar.h"
#include "gui/Workspace.h"
#include "workspace/Reader.h"

#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QTabWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace ku::client::gui;

namespace {

class ToolbarSectionTest : public ::testing::Test {
protected:
    // The components are registered before any file is read, since the elements are looked up by
    // name. The call log is global and would otherwise still hold the entries of the previous
    // test.
    void SetUp() override
    {
        guitest::offerTestWindows();
        comptest::offerTestComponents();
        comptest::gCalls.clear();
        gui = GuiContext::instance();
        reader.addHandler(&handler);
    }
    // Without this the next test would find the toolbars and panels of this one, and exact counts
    // such as three toolbars would fail.
    void TearDown() override { GuiContext::deleteInstance(); }
    // Wraps the fragment in a workspace with a gui section of revision 1, reads it from a
    // temporary file and returns what the read wrote to standard error. The folder goes away on
    // return, so nothing may need the file later.
    std::string load(const char* guiSection)
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("w.qsf"));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("<workspace><gui><revision>1</revision>") + guiSection + "</gui></workspace>");
        // Closing flushes the buffered text, so the reader sees the complete file.
        f.close();
        // A failed EXPECT doesn't leave the function, so the capture started here is ended even
        // when the read fails.
        testing::internal::CaptureStderr();
        EXPECT_TRUE(reader.read(path.toStdWString()));
        return testing::internal::GetCapturedStderr();
    }
    // Searches by object name, which the toolbar takes from its <name> element; null when there is
    // no such bar.
    QToolBar* toolBar(const char* name)
    {
        return gui->getMainWindow()->findChild<QToolBar*>(QString::fromLatin1(name));
    }
    // The object names of the widgets the toolbar lays out, in order.
    static QStringList placed(QToolBar* bar)
    {
        QStringList names;
        for (QAction* a : bar->actions())
            if (QWidget* w = bar->widgetForAction(a))
                names << w->objectName();
        return names;
    }
    // Borrowed from the singleton; TearDown ends its life, not the fixture.
    GuiContext* gui = nullptr;
    GuiHandlerVer1 handler;
    // Declared after the handler it refers to, so it is destroyed first.
    ku::client::workspace::Reader reader;
};

TEST_F(ToolbarSectionTest, ToolsAreMadeByNameInOrderAndUnknownOnesAreTold)
{
    // Four names and an XML comment stand in the first list; two of the names are usable tools.
    // The third bar has neither location nor tools.
    const std::string err = load(R"(
      <toolbar><name>Navigation</name><location>top</location>
        <tools><TestToolA/><!-- a comment --><NoSuchTool/><NotAWindow/><TestToolB/></tools></toolbar>
      <toolbar><name>Side</name><location>left</location><disallowLocation>top</disallowLocation>
        <disallowLocation>main</disallowLocation><tools><TestToolB/></tools></toolbar>
      <toolbar><name>Plain</name></toolbar>)");
    MainWindow* mw = gui->getMainWindow();
    QToolBar* nav = toolBar("Navigation");
    ASSERT_NE(nav, nullptr);
    EXPECT_EQ(nav->windowTitle(), QStringLiteral("Navigation"));
    EXPECT_EQ(mw->toolBarArea(nav), Qt::TopToolBarArea);
    // Children the tools made are laid out in the order they came.
    EXPECT_EQ(placed(nav), (QStringList{"TestToolA", "TestToolB"}));
    // TestToolB appears twice because two bars name it and each gets a widget of its own. The two
    // refused names leave no entry.
    EXPECT_EQ(comptest::gCalls, (std::vector<std::string>{"TestToolA.createWidget", "TestToolB.createWidget",
                                                          "TestToolB.createWidget"}));
    // A name without component, and a component that is no tool: one message each, the rest built.
    EXPECT_NE(err.find("ERROR: Couldn't load toolbar item NoSuchTool \n"), std::string::npos) << err;
    EXPECT_NE(err.find("ERROR: Couldn't load toolbar item NotAWindow \n"), std::string::npos) << err;
    EXPECT_EQ(err.find("a comment"), std::string::npos);

    QToolBar* side = toolBar("Side");
    ASSERT_NE(side, nullptr);
    EXPECT_EQ(mw->toolBarArea(side), Qt::LeftToolBarArea);
    // Just the top was ruled out by a name that is a toolbar edge; "main" is none, and the bottom
    // stays allowed.
    EXPECT_FALSE(side->isAreaAllowed(Qt::TopToolBarArea));
    EXPECT_TRUE(side->isAreaAllowed(Qt::BottomToolBarArea));
    QToolBar* plain = toolBar("Plain");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(mw->toolBarArea(plain), Qt::TopToolBarArea); // no location: the top
    EXPECT_TRUE(placed(plain).isEmpty());

    const std::vector<Toolbar*>& bars = gui->getWorkspace()->getToolbars();
    ASSERT_EQ(bars.size(), 3u);
    EXPECT_EQ(bars[0]->getWidget(), nav);
    // Refused names leave no empty slot: four were listed, two tools are kept.
    EXPECT_EQ(bars[0]->getTools().size(), 2u);
    // Each toolbar can be shown and hidden from the "&Window" menu.
    QAction* windowMenu = mw->menuBar()->actions().value(3);
    // value(3) gives null when the bar has fewer than four menus, so that case stops here instead
    // of at the dereference below.
    ASSERT_NE(windowMenu, nullptr);
    ASSERT_NE(windowMenu->menu(), nullptr);
    EXPECT_TRUE(windowMenu->menu()->actions().contains(nav->toggleViewAction()));
}

TEST_F(ToolbarSectionTest, ANullToolIsRefusedAndLocationsChooseTheArea)
{
    // Made directly instead of from a file; its widget still has to end up in the main window, or
    // no area could be read for it.
    Toolbar bottom(L"Low", Dockable::Bottom);
    EXPECT_FALSE(bottom.addTool(nullptr));
    EXPECT_TRUE(bottom.getTools().empty());
    MainWindow* mw = gui->getMainWindow();
    EXPECT_EQ(mw->toolBarArea(bottom.getWidget()), Qt::BottomToolBarArea);
    EXPECT_EQ(bottom.getWidget()->objectName(), QStringLiteral("Low"));
    Toolbar hidden(L"Tucked", Dockable::Hidden);
    EXPECT_TRUE(hidden.getWidget()->isHidden());
    // Float and Main name no edge of the window, so both fall back to the top area.
    for (auto [location, area] : {std::pair{Dockable::Right, Qt::RightToolBarArea}, {Dockable::Float, Qt::TopToolBarArea},
                                  {Dockable::Main, Qt::TopToolBarArea}, {Dockable::Left, Qt::LeftToolBarArea}})
        EXPECT_EQ(Toolbar::toQtToolBarArea(location), area);
}

TEST_F(ToolbarSectionTest, PanelsOfTheWorkspaceBecomePagesAndAMissingOneIsTold)
{
    // Five names give three pages. TestToolA is a registered component, but a tool and no panel,
    // so it is reported just like the unknown name.
    const std::string err = load(R"(
      <preferences><panels><PanelOne/><NoSuchPanel/><TestToolA/><BlankPanel/><PanelTwo/></panels></preferences>)");
    EXPECT_NE(err.find("ERROR: Couldn't load preference panel NoSuchPanel \n"), std::string::npos) << err;
    EXPECT_NE(err.find("ERROR: Couldn't load preference panel TestToolA \n"), std::string::npos) << err;
    PreferencePanelContainer& panels = gui->getWorkspace()->preferencePanels();
    ASSERT_EQ(panels.getPanels().size(), 3u);
    QTabWidget* tabs = panels.getDialog()->preferenceTab;
    ASSERT_EQ(tabs->count(), 3);
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("PanelOne"));
    // A panel without content or title still has its page.
    EXPECT_EQ(tabs->tabText(1), QString());
    EXPECT_EQ(tabs->widget(1)->objectName(), QStringLiteral("shim"));
    // Pages are numbered without gaps: PanelTwo is fifth in the file but has index 2, after the
    // two refused names dropped out.
    EXPECT_EQ(tabs->tabText(2), QStringLiteral("PanelTwo"));
    EXPECT_EQ(tabs->currentIndex(), 0);
    // The panel's label has to be a direct child of its page, not nested deeper.
    EXPECT_EQ(tabs->widget(0)->findChild<QLabel*>(QStringLiteral("PanelOne"))->parentWidget(), tabs->widget(0));

    // The dialog still opens, with the pages that could be made.
    comptest::gCalls.clear();
    // The timer has to be set before the action is triggered, because trigger() returns only once
    // the dialog has closed. The callback runs in the dialog's own event loop, notes that it is
    // visible and clicks Cancel; without that click the test would hang.
    bool shown = false;
    QTimer::singleShot(0, panels.getDialog(), [&] {
        shown = panels.getDialog()->isVisible();
        panels.getDialog()->cancelButton->click();
    });
    gui->getMainWindow()->action("editPreferencesAction")->trigger();
    EXPECT_TRUE(shown);
    // All pages load before the first one is cancelled, both in page order, and cancelling calls
    // nothing else on them.
    EXPECT_EQ(comptest::gCalls, (std::vector<std::string>{"PanelOne.load", "BlankPanel.load", "PanelTwo.load",
                                                          "PanelOne.cancel", "BlankPanel.cancel", "PanelTwo.cancel"}));
}

}  // namespace
