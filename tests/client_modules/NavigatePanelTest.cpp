/*
 * Checks that a NavigatePanel keeps separate visibility for its compass and its zoom controls,
 * addressed by the numbers in INavigateContext, and that its north button runs the handler once
 * one is set. The state is the one last asked for, whether or not the panel is on screen, and
 * numbers that name no element change nothing.
 */
#include "INavigateContext.h"
#include "NavigatePanel.h"

#include <QToolButton>

#include <gtest/gtest.h>

#include <climits>

using ku::navigate::INavigateContext;
using ku::navigate::NavigatePanel;

TEST(NavigatePanel, EachElementIsShownAndHiddenOnItsOwn)
{
    NavigatePanel w;
    w.show();
    EXPECT_TRUE(w.isElementVisible(INavigateContext::kCompass));
    EXPECT_TRUE(w.isElementVisible(INavigateContext::kZoomControls));
    w.setElementVisible(INavigateContext::kCompass, false);
    EXPECT_FALSE(w.isElementVisible(INavigateContext::kCompass));
    EXPECT_TRUE(w.isElementVisible(INavigateContext::kZoomControls));
    EXPECT_TRUE(w.compass()->isHidden());
    w.setElementVisible(INavigateContext::kZoomControls, false);
    w.setElementVisible(INavigateContext::kCompass, true);
    EXPECT_TRUE(w.isElementVisible(INavigateContext::kCompass));
    EXPECT_FALSE(w.isElementVisible(INavigateContext::kZoomControls));
    EXPECT_TRUE(w.zoomControls()->isHidden());
}

TEST(NavigatePanel, NumbersOutsideTheElementsAreIgnored)
{
    NavigatePanel w;
    // The extreme values would expose a table indexed before its range check. A number that names
    // no element reads as not visible.
    for (int bad : {-1, 2, INT_MAX, INT_MIN}) {
        w.setElementVisible(bad, false);
        EXPECT_FALSE(w.isElementVisible(bad)) << bad;
    }
    EXPECT_TRUE(w.isElementVisible(INavigateContext::kCompass));
    EXPECT_TRUE(w.isElementVisible(INavigateContext::kZoomControls));
}

TEST(NavigatePanel, TheStateHoldsWhileThePanelIsNotOnScreen)
{
    NavigatePanel w; // never shown: the program may ask before its window opens
    w.setElementVisible(INavigateContext::kZoomControls, false);
    // Qt's isVisible is false for a child whose window is not shown, so the answer cannot come
    // from there.
    EXPECT_TRUE(w.isElementVisible(INavigateContext::kCompass));
    EXPECT_FALSE(w.isElementVisible(INavigateContext::kZoomControls));
}

TEST(NavigatePanel, TheCompassButtonCallsItsHandler)
{
    NavigatePanel w;
    w.northButton()->click(); // no handler: nothing happens
    int calls = 0;
    w.setNorthUpHandler([&] { ++calls; });
    w.northButton()->click();
    EXPECT_EQ(calls, 1);
}
