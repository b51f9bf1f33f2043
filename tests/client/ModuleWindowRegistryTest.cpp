/*
 * Checks how windows supplied by modules are made, kept in order, found by name and deleted, first
 * on a registry alone and then through the shared GUI context. A load event makes one window for
 * each name in the record that stands for a module window, and the unload event of the same record
 * deletes them. The context passes show, hide and enable requests on to the registered windows by
 * name. It is a singleton, so its test ends by deleting it.
 */
#include "GuiTestSupport.h"

#include "gui/GuiContext.h"
#include "gui/MainWindow.h"
#include "gui/ModuleWindowRegistry.h"
#include "gui/Workspace.h"

#include <QMenuBar>

#include <gtest/gtest.h>

using namespace ku::client::gui;
using namespace guitest;

TEST(ModuleWindowRegistry, RegistersTheWindowsOfAModuleAndDeletesThemWhenItUnloads)
{
    offerTestWindows();
    // Taken as a base line, so the later counts hold even if windows from elsewhere are alive.
    const int alive = gWindowsAlive;
    {
        ModuleWindowRegistry registry;
        EXPECT_EQ(registry.count(), 0);
        // Three of the five names yield nothing: an empty one, a component that is no window and
        // an unknown one. That leaves two windows here and one from the second record, three in
        // all.
        FakeRecord first({L"RenderWindow", L"", L"NotAWindow", L"NoSuchComponent", L"aLowerWindow"});
        FakeRecord second({L"LayerWindow"});
        registry.moduleLoaded(first.event());
        registry.moduleLoaded(second.event());
        // Only module windows are registered.
        ASSERT_EQ(registry.count(), 3);
        EXPECT_EQ(gWindowsAlive, alive + 3);
        // Code-unit order: upper-case initials before lower-case ones.
        EXPECT_EQ(static_cast<TestWindow*>(registry.getAt(0))->name, QStringLiteral("LayerWindow"));
        // Upper-case L is 76, R is 82 and lower-case a is 97, so aLowerWindow comes last although
        // it was registered before LayerWindow.
        EXPECT_EQ(static_cast<TestWindow*>(registry.getAt(1))->name, QStringLiteral("RenderWindow"));
        EXPECT_EQ(static_cast<TestWindow*>(registry.getAt(2))->name, QStringLiteral("aLowerWindow"));
        EXPECT_EQ(registry.getAt(3), nullptr);
        EXPECT_EQ(registry.getAt(-1), nullptr);
        EXPECT_NE(registry.find(L"RenderWindow"), nullptr);
        EXPECT_EQ(registry.find(L"renderwindow"), nullptr); // case counts

        // A second registration of a name keeps the window made last (the first is the module's to delete).
        ku::client::IQtModuleWindow* before = registry.find(L"LayerWindow");
        // The registry now points at the new window and has let go of the old one without deleting
        // it. The test deletes the old one itself; otherwise the count of living windows would
        // stay one too high.
        registry.moduleLoaded(second.event());
        EXPECT_NE(registry.find(L"LayerWindow"), before);
        delete before;

        // Unloading deletes exactly that module's windows.
        registry.moduleUnloading(first.event());
        EXPECT_EQ(registry.find(L"RenderWindow"), nullptr);
        EXPECT_EQ(registry.find(L"aLowerWindow"), nullptr);
        EXPECT_NE(registry.find(L"LayerWindow"), nullptr);
        // Four windows were made, one was deleted by hand and two by the unload, so one is left:
        // the newer LayerWindow.
        EXPECT_EQ(gWindowsAlive, alive + 1);
        registry.moduleUnloading(second.event());
        EXPECT_EQ(registry.count(), 0);
    }
    // Read after the registry has gone out of scope: no window may be left over.
    EXPECT_EQ(gWindowsAlive, alive);
}

TEST(GuiContext, MakesItsMembersOnceAndFindsWindowsByIdentifier)
{
    offerTestWindows();
    GuiContext* gui = GuiContext::instance();
    EXPECT_EQ(GuiContext::instance(), gui);
    ASSERT_NE(gui->getMainWindow(), nullptr);
    ASSERT_NE(gui->getWorkspace(), nullptr);
    ASSERT_NE(gui->getModuleWindowRegistry(), nullptr);
    // The static access and the context must give the same window, or commands would act on
    // different ones.
    EXPECT_EQ(MainWindow::instance(), gui->getMainWindow());

    FakeRecord record({L"LayerWindow", L"NavigateWindow"});
    gui->getModuleWindowRegistry()->moduleLoaded(record.event());
    // Registering a window doesn't show it. An unknown name answers false instead of failing.
    EXPECT_FALSE(gui->isModuleWidgetVisible(L"LayerWindow"));
    EXPECT_FALSE(gui->isModuleWidgetVisible(L"Nothing"));
    EXPECT_FALSE(gui->isModuleWidgetEnabled(L"Nothing"));
    gui->showModuleWidget(L"LayerWindow"); // no parent: a top-level widget
    EXPECT_TRUE(gui->isModuleWidgetVisible(L"LayerWindow"));
    gui->hideModuleWidget(L"LayerWindow");
    EXPECT_FALSE(gui->isModuleWidgetVisible(L"LayerWindow"));

    // Enabling all reaches every window and the menu bar once one is set.
    EXPECT_TRUE(gui->isModuleWidgetEnabled(L"LayerWindow"));
    // No menu bar has been set yet in this test, so the call has to manage with the windows alone.
    gui->setAllWidgetsEnabled(false);
    EXPECT_FALSE(gui->isModuleWidgetEnabled(L"LayerWindow"));
    EXPECT_FALSE(gui->isModuleWidgetEnabled(L"NavigateWindow"));
    QtMenuContext::instance()->setMenuBar(gui->getMainWindow()->menuBar());
    gui->setAllWidgetsEnabled(true);
    EXPECT_TRUE(gui->isModuleWidgetEnabled(L"LayerWindow"));
    // Now that the menu bar is set, it is disabled along with the windows.
    gui->setAllWidgetsEnabled(false);
    EXPECT_FALSE(gui->getMainWindow()->menuBar()->isEnabled());
    gui->setAllWidgetsEnabled(true);
    // The menu context is shared as well, so the bar is taken out again before the GUI context is
    // deleted.
    QtMenuContext::instance()->setMenuBar(nullptr);

    // Windows that no stack holds: show and hide find no stack and change nothing.
    gui->showModuleWindow(L"LayerWindow");
    gui->hideModuleWindow(L"NoSuchWindow", false);
    // Unloaded while the registry still exists, since it is reached through the context deleted on
    // the next line.
    gui->getModuleWindowRegistry()->moduleUnloading(record.event());
    GuiContext::deleteInstance();
    EXPECT_FALSE(GuiContext::exists());
}
