/*
 * Drives the status bar's module observer by hand with made-up load and unload events and looks at
 * a real QStatusBar. An event carries a record, the record's description gives a name, and a
 * status component found under that name supplies the widget. The fixture offers the test
 * components and shows the window before each test, since visibility and positions mean something
 * only in a shown window.
 */
#include "ComponentTestSupport.h"

#include "gui/ModuleStatusBar.h"

#include <QCoreApplication>
#include <QMainWindow>
#include <QStatusBar>

#include <gtest/gtest.h>

#include <algorithm>

using namespace ku::client::gui;

namespace {

// Describes a module with one component that has the module's own name. It keeps the pointer and
// doesn't copy the text, so the string must outlive it; the names used here are constants.
class NamedDescription : public ku::module::IModuleDescription {
public:
    explicit NamedDescription(const wchar_t* name) : name(name) {}
    const wchar_t* getComponentName(int i) const override { return i == 0 ? name : nullptr; }
    int getComponentCount() const override { return 1; }
    const wchar_t* getName() const override { return name; }
    const wchar_t* name;
};

// Stands for a loaded module without a library behind it. getModule gives null, so code under test
// has to get by with the description.
class NamedRecord : public ku::module::IModuleRecord {
public:
    explicit NamedRecord(const wchar_t* name) : description(name) {}
    ku::module::IModule* getModule() const override { return nullptr; }
    const ku::module::IModuleDescription* getDescription() const override { return &description; }
    // The event points back at this record, so the record must live as long as the event is in
    // use.
    ku::module::ModuleEvent event() { return {nullptr, this}; }
    NamedDescription description;
};

class ModuleStatusBarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The components have to be on offer before the first load event, as the widget is made
        // while that event is handled.
        comptest::offerTestComponents();
        window.show();
    }
    // The bar's widgets from left to right.
    QStringList order()
    {
        // Hidden and unnamed children are left out, so the list holds just the named widgets in
        // view. They are sorted by x because the order of children says nothing about their place
        // on screen.
        QList<QWidget*> shown;
        for (QWidget* w : bar->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            if (w->isVisible() && !w->objectName().isEmpty())
                shown << w;
        std::sort(shown.begin(), shown.end(), [](QWidget* a, QWidget* b) { return a->x() < b->x(); });
        QStringList names;
        for (QWidget* w : shown)
            names << w->objectName();
        return names;
    }
    QMainWindow window;
    // Uses window, so it must stay declared after it: members are initialised in the order of
    // declaration.
    QStatusBar* bar = window.statusBar();
    NamedRecord left{comptest::kStatusLeft}, right{comptest::kStatusRight}, plain{L"NoStatusModule"};
};

TEST_F(ModuleStatusBarTest, WidgetsOfLoadedModulesGoLeftOrRightAndLeaveWithTheirModule)
{
    window.resize(600, 200);
    bar->hide(); // as the main window starts
    ModuleStatusBar status(bar);
    // The right-hand module is loaded first on purpose, so the order found later can't come from
    // the order of loading.
    status.moduleLoaded(right.event());
    status.moduleLoaded(plain.event()); // no status component: nothing
    status.moduleLoaded(left.event());
    EXPECT_TRUE(status.hasWidget(comptest::kStatusLeft));
    EXPECT_TRUE(status.hasWidget(comptest::kStatusRight));
    EXPECT_FALSE(status.hasWidget(L"NoStatusModule"));
    // Lets the pending layout run; before that the x positions compared by order() would not be
    // settled.
    QCoreApplication::processEvents();
    // The permanent one sits right of the other though it came first.
    EXPECT_EQ(order(), (QStringList{"StatusModuleLeft", "StatusModuleRight"}));
    // Fetched while the module is loaded, as the pointer is read again after the unload to see
    // that the widget was hidden.
    QWidget* leftWidget = bar->findChild<QWidget*>(QStringLiteral("StatusModuleLeft"));
    ASSERT_NE(leftWidget, nullptr);
    EXPECT_TRUE(bar->isVisible()); // a module's widget is meant to be seen

    status.moduleUnloading(left.event());
    EXPECT_FALSE(status.hasWidget(comptest::kStatusLeft));
    EXPECT_TRUE(leftWidget->isHidden());
    status.moduleUnloading(left.event()); // no entry any more: nothing
    status.moduleUnloading(plain.event());
    EXPECT_EQ(order(), (QStringList{"StatusModuleRight"}));
    status.moduleUnloading(right.event());
    // With the last widget gone the bar hides itself again, the state it had before the first
    // load.
    EXPECT_TRUE(bar->isHidden());
}

TEST_F(ModuleStatusBarTest, GoingAwayLeavesTheWidgetsAndAReplacedModuleTakesItsOut)
{
    // Made on the heap so that the test can delete it while the bar lives on.
    auto* status = new ModuleStatusBar(bar);
    status->moduleLoaded(left.event());
    // lastMade gives the newest object, so it has to be read right after each load; after the
    // second load the first one could not be reached this way.
    auto* first = static_cast<comptest::TestStatus*>(comptest::lastMade<ku::client::IQtStatusWidget>());
    status->moduleLoaded(left.event()); // a second module of the name takes the place
    auto* second = static_cast<comptest::TestStatus*>(comptest::lastMade<ku::client::IQtStatusWidget>());
    ASSERT_NE(first, second);
    EXPECT_TRUE(first->widget->isHidden());
    EXPECT_FALSE(second->widget->isHidden());
    EXPECT_EQ(second->made, 1);
    delete status;
    // Gone without touching the bar: the widget stays where it is.
    ASSERT_TRUE(second->widget);
    // The widget still belongs to the bar, so it is the bar that deletes it in the end.
    EXPECT_EQ(second->widget->parentWidget(), bar);
    EXPECT_FALSE(second->widget->isHidden());
}

TEST_F(ModuleStatusBarTest, WithoutABarWidgetsAreOnlyRecorded)
{
    ModuleStatusBar status(nullptr);
    // A null widget is accepted when there is no bar; the entry is kept by name and can be found
    // and removed like any other.
    EXPECT_TRUE(status.addWidget(L"x", nullptr));
    EXPECT_TRUE(status.hasWidget(L"x"));
    EXPECT_TRUE(status.removeWidget(L"x"));
    EXPECT_FALSE(status.hasWidget(L"x"));

}

}  // namespace
