/*
 * Runs the preferences dialog as a user would and compares the calls the panels receive, in exact
 * order. The container makes the dialog, gives each added panel a tab page, and passes load,
 * apply, accept, save, cancel and reset on to the panels. The test panels write each call into the
 * shared list gCalls, which the tests clear before the step they want to look at. Running the
 * dialog blocks, so the user's clicks are queued on a timer beforehand.
 */
#include "ComponentTestSupport.h"

#include "forms/PreferenceWidget.h"
#include "gui/GuiContext.h"
#include "gui/MainWindow.h"
#include "gui/PreferencePanelContainer.h"
#include "gui/Workspace.h"

#include <QAction>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

using namespace ku::client::gui;
using comptest::gCalls;
using comptest::TestPanel;
using Calls = std::vector<std::string>;

namespace {

class PreferencesDialogTest : public ::testing::Test {
protected:
    // The list is global, so calls from an earlier test would otherwise show up in this one.
    void SetUp() override { gCalls.clear(); }
    // Runs the dialog; while it is up, does what the user does.
    static void run(PreferencePanelContainer& c, std::function<void(PreferenceWidget*)> user)
    {
        PreferenceWidget* d = c.getDialog();
        bool ran = false;
        // A zero timer fires once the dialog's own event loop runs, so the clicks arrive while it
        // is open. The function passed in must close the dialog, or exec won't return. Capturing
        // locals by reference works because exec returns before they go out of scope.
        QTimer::singleShot(0, d, [&] {
            ran = true;
            EXPECT_TRUE(d->isVisible());
            EXPECT_TRUE(d->isModal());
            user(d);
        });
        c.exec(false);
        // Without this, a dialog that returned at once would pass with none of the inner checks
        // having run.
        EXPECT_TRUE(ran);
        EXPECT_FALSE(d->isVisible());
    }
    // Containers keep pointers to these panels. As members of the fixture they outlive the
    // containers made inside the test bodies.
    TestPanel one{L"One", false}, two{L"Two", false}, three{L"Three", false};
};

TEST_F(PreferencesDialogTest, WithoutPanelsThePlaceholderShowsAndTheButtonsDoNothing)
{
    PreferencePanelContainer c;
    PreferenceWidget* d = c.getDialog();
    EXPECT_EQ(d->objectName(), QStringLiteral("PreferenceWidget"));
    EXPECT_EQ(d->windowTitle(), QStringLiteral("Solvane Preferences"));
    EXPECT_EQ(d->container, &c);
    ASSERT_EQ(d->preferenceTab->count(), 1);
    EXPECT_EQ(d->preferenceTab->tabText(0), QStringLiteral("No Preferences"));
    EXPECT_EQ(d->textLabel1->text(), QStringLiteral("Preferences not available."));
    // The mask leaves the vertical flags out of the comparison.
    EXPECT_EQ(d->textLabel1->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
    EXPECT_GE(d->width(), 383);
    EXPECT_GE(d->height(), 318);
    EXPECT_TRUE(d->okButton->isDefault());
    EXPECT_EQ(d->resetButton->text(), QStringLiteral("&Reset to Default"));
    EXPECT_EQ(d->applyNow->text(), QStringLiteral("Apply Settings"));
    // With no panels the first two clicks must pass without effect; the OK click then closes the
    // dialog, so exec returns.
    run(c, [](PreferenceWidget* w) {
        w->resetButton->click();
        w->applyNow->click();
        w->okButton->click();
    });
    EXPECT_FALSE(c.addPanel(nullptr));
    EXPECT_EQ(d->preferenceTab->count(), 1); // a null panel neither replaces the placeholder nor joins
}

TEST_F(PreferencesDialogTest, PagesFollowTheOrderOfAdditionAndResetReachesOnlyTheCurrentPanel)
{
    PreferencePanelContainer c;
    ASSERT_TRUE(c.addPanel(&one));
    ASSERT_TRUE(c.addPanel(&two));
    ASSERT_TRUE(c.addPanel(&three));
    // addPanel builds the page at once, first the widget and then the title; nothing is loaded
    // until the dialog runs.
    EXPECT_EQ(gCalls, (Calls{"One.createWidget", "One.getTitle", "Two.createWidget", "Two.getTitle",
                             "Three.createWidget", "Three.getTitle"}));
    QTabWidget* tabs = c.getDialog()->preferenceTab;
    ASSERT_EQ(tabs->count(), 3);
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("One"));
    EXPECT_EQ(tabs->tabText(2), QStringLiteral("Three"));
    EXPECT_EQ(tabs->currentIndex(), 0);
    // The first real panel removes the placeholder page and clears its pointer, which is why there
    // are three tabs and not four.
    EXPECT_EQ(c.getDialog()->NoPrefs, nullptr);
    EXPECT_EQ(one.widget->parentWidget(), tabs->widget(0));
    EXPECT_EQ(tabs->widget(0)->layout()->objectName(), QStringLiteral("PanelLayout"));

    gCalls.clear();
    // The tab is changed without opening the dialog: Reset goes by the current index, so 1 reaches
    // Two alone.
    tabs->setCurrentIndex(1);
    c.getDialog()->resetButton->click();
    EXPECT_EQ(gCalls, (Calls{"Two.resetToDefaults"}));
    // Alt+R is Reset to Default.
    gCalls.clear();
    tabs->setCurrentIndex(2);
    run(c, [](PreferenceWidget* w) {
        // Shortcuts reach only the active window, so the key press has to wait for activation.
        w->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(w));
        // The loop after this waits at most 50 times 20 ms, about one second. gCalls.back() needs
        // a list that isn't empty, and the load calls made as the dialog opened see to that.
        QTest::keyClick(w, Qt::Key_R, Qt::AltModifier);
        // A shortcut presses the button as a click seen on screen: a moment later.
        for (int i = 0; i < 50 && gCalls.back() != "Three.resetToDefaults"; ++i)
            QTest::qWait(20);
        w->cancelButton->click();
    });
    EXPECT_EQ(gCalls, (Calls{"One.load", "Two.load", "Three.load", "Three.resetToDefaults", "One.cancel",
                             "Two.cancel", "Three.cancel"}));
}

TEST_F(PreferencesDialogTest, OkAppliesThenAcceptsThenSavesAndCancelOnlyCancels)
{
    PreferencePanelContainer c;
    c.addPanel(&one);
    c.addPanel(&two);
    gCalls.clear();
    run(c, [](PreferenceWidget* w) { w->okButton->click(); });
    // Each phase goes through all panels before the next begins, so no panel is saved before every
    // panel has applied and accepted.
    EXPECT_EQ(gCalls, (Calls{"One.load", "Two.load", "One.apply", "Two.apply", "One.accept", "Two.accept",
                             "One.save", "Two.save"}));
    // Compares addresses: the panel is handed the container's own settings object and not a copy.
    EXPECT_EQ(one.lastSettings, &c.getSettings());
    EXPECT_FALSE(c.getDialog()->okButton->isDown());

    // Opened again: loaded again; Apply, then Cancel: no save, no further apply.
    gCalls.clear();
    // Settings already applied are not taken back by the container itself; the panels just get
    // cancel, and undoing is up to them.
    run(c, [](PreferenceWidget* w) {
        w->applyNow->click();
        w->cancelButton->click();
    });
    EXPECT_EQ(gCalls, (Calls{"One.load", "Two.load", "One.apply", "Two.apply", "One.cancel", "Two.cancel"}));
    // Closing the window is Cancel.
    gCalls.clear();
    // reject is also the path Qt takes when the user closes a dialog window, so this stands for
    // the title bar's close button.
    run(c, [](PreferenceWidget* w) { w->reject(); });
    EXPECT_EQ(gCalls, (Calls{"One.load", "Two.load", "One.cancel", "Two.cancel"}));
    // The pages stay between runs.
    EXPECT_EQ(c.getDialog()->preferenceTab->count(), 2);
}

TEST_F(PreferencesDialogTest, ThePreferencesCommandRunsTheWorkspacesDialog)
{
    GuiContext* gui = GuiContext::instance();
    PreferencePanelContainer& c = gui->getWorkspace()->preferencePanels();
    c.addPanel(&one);
    gCalls.clear();
    // Queued before the trigger, as the command doesn't return until the dialog is closed.
    QTimer::singleShot(0, c.getDialog(), [&] { c.getDialog()->cancelButton->click(); });
    gui->getMainWindow()->action("editPreferencesAction")->trigger();
    EXPECT_EQ(gCalls, (Calls{"One.load", "One.cancel"}));
    // Deleted at the end of the body, while the panel from the fixture is still alive.
    GuiContext::deleteInstance();
}

}  // namespace
