/*
 * Exercises the dockable window stacks against a live GuiContext: which module windows a stack
 * accepts, how it is found again, and how showing one dock window hides another. The fixture
 * creates the context and shows the main window before each test and deletes the context
 * afterwards. Stacks are locals of the test bodies, so they are gone before that deletion. One
 * test also goes through the program's stored settings, which a stack with a web page changes when
 * it is constructed.
 */
#include "GuiTestSupport.h"

#include "gui/GuiContext.h"
#include "gui/MainWindow.h"
#include "gui/WindowStack.h"
#include "gui/Workspace.h"

#include "bedrock/VersionInfo.h"

#include <QSettings>

#include <gtest/gtest.h>

#include <memory>

using namespace ku::client::gui;
using namespace guitest;

namespace {

class WindowStackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gui = GuiContext::instance();
        gui->getMainWindow()->show();
    }
    void TearDown() override { GuiContext::deleteInstance(); }
    // The fields not set here keep the defaults of StackOptions; the web page test relies on the
    // page being empty.
    static StackOptions options(const wchar_t* name, Dockable::Location where)
    {
        StackOptions o;
        o.name = name;
        o.location = where;
        return o;
    }
    GuiContext* gui = nullptr;
};

TEST_F(WindowStackTest, SingletonAndToolBoxStacks)
{
    SingletonWindowStack single(options(L"One", Dockable::Right));
    TestWindow a(L"A"), b(L"B");
    EXPECT_FALSE(single.addModuleWindow(nullptr));
    EXPECT_TRUE(single.addModuleWindow(&a));
    EXPECT_FALSE(single.addModuleWindow(&b)); // one window only
    EXPECT_EQ(WindowStack::findStackContaining(&a), &single);
    EXPECT_EQ(WindowStack::findStackContaining(&b), nullptr);
    single.hideModuleWindow(&b); // not held: nothing
    EXPECT_FALSE(single.getWidget()->isHidden());
    // Hiding the only window hides the stack's own dock widget as well, and showing it again
    // brings the dock widget back.
    single.hideModuleWindow(&a);
    EXPECT_TRUE(single.getWidget()->isHidden());
    single.showModuleWindow(&a);
    EXPECT_FALSE(single.getWidget()->isHidden());

    ToolBoxWindowStack box(options(L"Box", Dockable::Left));
    TestWindow c(L"C"), d(L"D");
    EXPECT_TRUE(box.addModuleWindow(&c));
    EXPECT_TRUE(box.addModuleWindow(&d));
    box.hideModuleWindow(&c); // a tool box ignores show and hide
    EXPECT_FALSE(c.widget->isHidden());
    EXPECT_EQ(WindowStack::findStackContaining(&d), &box);
    EXPECT_EQ(WindowStack::findDockWindow(L"Box"), box.getWidget());
    // The lookup compares names with regard to case.
    EXPECT_EQ(WindowStack::findDockWindow(L"box"), nullptr);
}

TEST_F(WindowStackTest, AutoHidePartnersGiveTheirPlaceBack)
{
    auto a = std::make_unique<TabbedWindowStack>(options(L"A", Dockable::Left));
    auto* dockA = static_cast<MyDockWindow*>(a->getWidget());
    // The partner is entered by name with a null pointer, since no stack B exists at this point.
    dockA->autoHideList.push_back({L"B", nullptr, false});
    dockA->hide();
    // The partner does not exist yet: showing hides nothing; it is found at a later show.
    dockA->show();
    dockA->hide();
    auto b = std::make_unique<TabbedWindowStack>(options(L"B", Dockable::Left));
    QWidget* dockB = b->getWidget();
    EXPECT_FALSE(dockB->isHidden());
    dockA->show();
    EXPECT_TRUE(dockB->isHidden());
    dockA->hide();
    EXPECT_FALSE(dockB->isHidden());
    // A partner hidden before stays hidden.
    dockB->hide();
    dockA->show();
    dockA->hide();
    EXPECT_TRUE(dockB->isHidden());
}

TEST_F(WindowStackTest, HiddenStacksFloatAndTheWebPageIsKept)
{
    QSettings settings(QSettings::UserScope, QStringLiteral("Solvane"),
                       QString::fromStdU16String(VersionInfo::getAppNameW()));
    // A marker value: the first stack has no web page and must leave it, the second one must
    // overwrite it.
    settings.setValue(QStringLiteral("DefaultWeb"), QStringLiteral("kept"));
    StackOptions o = options(L"H", Dockable::Hidden);
    TabbedWindowStack hidden(o);
    auto* dock = static_cast<QDockWidget*>(hidden.getWidget());
    EXPECT_TRUE(dock->isFloating());
    EXPECT_TRUE(dock->isHidden());
    // sync() writes pending changes and loads those made through other QSettings objects, so the
    // value read next is current.
    settings.sync();
    EXPECT_EQ(settings.value(QStringLiteral("DefaultWeb")).toString(), QStringLiteral("kept")); // empty page: untouched
    o.name = L"W";
    o.webpage = L"https://example.org/";
    TabbedWindowStack withPage(o);
    settings.sync();
    EXPECT_EQ(settings.value(QStringLiteral("DefaultWeb")).toString(), QStringLiteral("https://example.org/"));
}

}  // namespace
