/*
 * Drives a LayerList through the QListWidget it exposes, changing check states as clicks would. A
 * changed box runs the toggle handler with the layer's name and the wanted state, and the
 * handler's answer decides whether the box keeps that state or goes back. Refilling the list must
 * not reach the handler, and an unavailable list gives way to a notice until layers are set again.
 * Each test builds its own widget, so they share no state.
 */
#include "LayerList.h"

#include <QLabel>
#include <QListWidget>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using ku::layer::Layer;
using ku::layer::LayerList;

TEST(LayerList, ShowsTheLayersWithTheirStateAndPassesTogglesOn)
{
    LayerList w;
    w.setLayers({{"Borders", true}, {"Roads", false}, {"Places", true}});
    ASSERT_EQ(w.list()->count(), 3);
    EXPECT_TRUE(w.notice()->isHidden());
    const Qt::CheckState expected[] = {Qt::Checked, Qt::Unchecked, Qt::Checked};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(w.list()->item(i)->checkState(), expected[i]) << i;

    std::vector<std::pair<QString, bool>> asked;
    w.setToggleHandler([&](const QString& name, bool on) {
        asked.emplace_back(name, on);
        return true;
    });
    // Row 1 is changed before row 0, so the order in asked shows that a call carries the name of
    // its own row.
    w.list()->item(1)->setCheckState(Qt::Checked);
    w.list()->item(0)->setCheckState(Qt::Unchecked);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0], std::make_pair(QString("Roads"), true));
    EXPECT_EQ(asked[1], std::make_pair(QString("Borders"), false));
    EXPECT_EQ(w.list()->item(1)->checkState(), Qt::Checked);

    // Filling the list again asks nobody.
    w.setLayers({{"Roads", true}});
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_EQ(w.list()->count(), 1);
}

TEST(LayerList, ARefusedToggleOrNoHandlerPutsTheBoxBack)
{
    LayerList w;
    w.setLayers({{"Borders", true}});
    w.list()->item(0)->setCheckState(Qt::Unchecked); // nobody to ask
    EXPECT_EQ(w.list()->item(0)->checkState(), Qt::Checked);

    int calls = 0;
    w.setToggleHandler([&](const QString&, bool) {
        ++calls;
        return false;
    });
    w.list()->item(0)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(calls, 1); // the box going back is no second toggle
    EXPECT_EQ(w.list()->item(0)->checkState(), Qt::Checked);
}

TEST(LayerList, UnavailableShowsTheReasonInsteadOfLayers)
{
    LayerList w;
    w.setLayers({{"Borders", true}});
    w.setUnavailable("The database's layers are not available yet.");
    EXPECT_EQ(w.list()->count(), 0);
    EXPECT_FALSE(w.list()->isEnabled());
    EXPECT_FALSE(w.notice()->isHidden());
    EXPECT_EQ(w.notice()->text(), "The database's layers are not available yet.");
    // Being unavailable is not final: new layers hide the notice and enable the list again.
    w.setLayers({{"Roads", false}});
    EXPECT_TRUE(w.notice()->isHidden());
    EXPECT_TRUE(w.list()->isEnabled());
}
