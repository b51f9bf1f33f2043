/*
 * Checks that a setting group is in the global table from construction to destruction, and that
 * settings join it in construction order. Changes reach the group through a member function passed
 * to the setting. Group counts are compared with an earlier value, since other groups may exist.
 */
#include "bedrock/Setting.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct Plain : ku::Setting {
    using Setting::Setting;
    void fromString(const char16_t*) override {}
    std::u16string toString() const override { return {}; }
    double getValue() const override { return 0; }
    void setValue(double) override { notifyChanged(); }
    int getType() const override { return 1; }
};

struct Group : ku::SettingGroup {
    Group() : SettingGroup("TestGroup") {}
    int changes = 0;
    void changed() { ++changes; }
};

TEST(SettingGroups, RegisterEnumerateAndLeave)
{
    const int before = ku::SettingGroup::getGroupCount();
    {
        Group g;
        // The cast to the base class's member pointer type holds only because g really is a Group.
        Plain first(g, "first", static_cast<ku::Setting::ChangeCallback>(&Group::changed));
        Plain second(g, "second", nullptr);
        EXPECT_EQ(ku::SettingGroup::getGroupCount(), before + 1);
        EXPECT_EQ(ku::SettingGroup::findGroup("TestGroup"), &g);
        EXPECT_EQ(g.getSettingCount(), 2);
        EXPECT_EQ(g.getSetting(0), &first);
        EXPECT_EQ(g.getSetting("second"), &second);
        // Two settings have indexes 0 and 1, so 2 is the first one out of range.
        EXPECT_EQ(g.getSetting(2), nullptr);
        EXPECT_EQ(&first.getSettingGroup(), &g);
        EXPECT_STREQ(first.getName(), "first");
        first.setValue(1);
        second.setValue(1); // no callback
        EXPECT_EQ(g.changes, 1);
        EXPECT_TRUE(first.getEnabled());
        first.setEnabled(false);
        EXPECT_FALSE(first.getEnabled());
    }
    EXPECT_EQ(ku::SettingGroup::getGroupCount(), before);
    EXPECT_EQ(ku::SettingGroup::findGroup("TestGroup"), nullptr);
}

} // namespace
