// The engine's settings read from the kit's registry of a started kit.
#include "core/kuOptions.h"
#include "core/kuSettingsSource.h"

#include "qxCore.h"
#include "qxRegistry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ku::ZARN;

namespace {

// Every setting of every group, so a test can put the process-wide values back.
class SettingsSnapshot {
public:
    // Stores the values in walking order without names. The destructor takes the same walk and
    // matches them by position, so no setting may be added or removed while a snapshot is alive.
    SettingsSnapshot()
    {
        forEach([this](ku::Setting* s) { _values.push_back(s->getValue()); });
    }
    ~SettingsSnapshot()
    {
        size_t n = 0;
        forEach([&](ku::Setting* s) { s->setValue(_values[n++]); });
    }

private:
    // Skips null groups and null settings. Both walks skip the same ones, which keeps the
    // positions in step.
    template <class F> static void forEach(F f)
    {
        for (int g = 0; g < ku::SettingGroup::getGroupCount(); ++g)
            if (ku::SettingGroup* group = ku::SettingGroup::getGroup(g))
                for (int i = 0; i < group->getSettingCount(); ++i)
                    if (ku::Setting* s = group->getSetting(i))
                        f(s);
    }
    std::vector<double> _values;
};

// Each entry stands for one reading case: good values, words where numbers belong, an empty value,
// and a key that exists only in another section. The expected results are in the table of the
// first test.
const char kSettings[] = "[GFX]\n"
                         "Debug/wireframeState = true\n"
                         "Debug/texturingState = False\n"
                         "Render/forceSleep = 1\n"  // the kit's bools are words
                         "Render/maxLabels = 50\n"
                         "Render/frameTileLOD = -3\n"
                         "Render/fillPolysMaxTex = lots\n"
                         "Glyph/labelLayerOffset = 0.25\n"
                         "Render/sitesScale = 2.5e0\n"
                         "Render/streetsScale = wide\n"
                         "Debug/fetchTimeLimit = 0.5\n"
                         "Render/labelCullBoxBloat = 0.04\n"
                         "Render/copyrightPosX =\n"
                         "[DISPLAY]\n"
                         "Render/frameTileSize = 7\n";

class KitSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The text is handed over before the kit starts, so the registry has it from the
        // beginning. A test that wants other text has to stop the kit and start it again.
        qxCoreSetSettingsText(kSettings);
        qxCoreInit(kQxHeaderVersion);
        ASSERT_NE(qxGetCoreRegistry(), nullptr);
    }
    void TearDown() override
    {
        EXPECT_EQ(qxCoreExit(), 0);
        qxCoreSetSettingsText(nullptr);
    }
    // As a member it is built before SetUp and destroyed after TearDown, so it saves the values
    // before the kit's text is read and restores them once the kit has stopped.
    SettingsSnapshot _restore;
};

TEST_F(KitSettingsTest, ReadsTypedValuesFromTheGfxSection)
{
    kuKitRegistrySource kit;
    ASSERT_EQ(readEngineSettings(kit), kuS_OK);

    struct Case {
        const char* what;
        ku::Setting& s;
        double expected;
    };
    RenderingOptions& render = RenderingOptions::sInstance;
    // Values are compared exactly. That works for 0.25, 0.5 and 2.5, which binary floats hold
    // without error. The label cull value passes through a float, so 0.04 arrives as about
    // 0.0399999991, and the expected number is widened from 0.04f because a plain 0.04 would not
    // match.
    const Case cases[] = {
        {"bool true", DebugOptions::sInstance.wireframeState, 1.0},
        {"bool False (first letter, any case)", DebugOptions::sInstance.texturingState, 0.0},
        {"bool 1 is not a kit bool: default", sForceSleep, 0.0},
        {"int", sMaxLabels, 50.0},
        {"negative int", render.frameTileLOD, -3.0},
        {"unreadable int: default", render.fillPolysMaxTex, 1024.0},
        {"float", GlyphOptions::sInstance.labelLayerOffset, 0.25},
        {"float with exponent", render.sitesScale, 2.5},
        {"unreadable float: default", render.streetsScale, 1.0},
        {"empty value: default", render.copyrightPosX, 0.0},
        {"double", sFetchTimeLimit, 0.5},
        {"double through the float getter", sLabelCullBoxBloat, static_cast<double>(0.04f)},
        {"other section only: default", render.frameTileSize, 100.0},
        {"missing key: default", render.copyrightPosY, -1.0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.s.getValue(), c.expected) << c.what;

    // Other sections by name; an unknown one has no keys.
    double v = 0.0;
    EXPECT_EQ(kit.lookup("DISPLAY", "Render/frameTileSize", kuSettingKind::Int, v), kuS_OK);
    EXPECT_EQ(v, 7.0);
    // Set to a value the registry does not hold for this key, so the check below shows that a
    // failed lookup leaves the output alone.
    v = 4.0;
    EXPECT_EQ(kit.lookup("NoSuchSection", "Render/frameTileSize", kuSettingKind::Int, v), kuE_NOT_FOUND);
    EXPECT_EQ(v, 4.0);
}

TEST_F(KitSettingsTest, DefaultsAreStoredForMissingKeysOnly)
{
    kuKitRegistrySource kit;
    ASSERT_EQ(readEngineSettings(kit), kuS_OK);
    qxRegistry* registry = qxGetCoreRegistry();

    int i = 0;
    // The key is missing from the GFX section of the text, so 100 can only be the default that
    // readEngineSettings stored. The -9 passed here differs from it and would show up if nothing
    // had been stored.
    EXPECT_TRUE(registry->getInt(qxRegistry::kGfx, "Render/frameTileSize", &i, -9, false));
    EXPECT_EQ(i, 100);
    auto textOf = [registry](const char* name) {
        qxStringRef s;
        registry->getString(qxRegistry::kGfx, name, &s, "", false);
        std::string t = s.c_str();
        // The text is copied into t before the reference to it is let go.
        s.release();
        return t;
    };
    // An unreadable value keeps the user's text.
    EXPECT_EQ(textOf("Render/fillPolysMaxTex"), "lots");
    float f = 0.0f;
    EXPECT_TRUE(registry->getFloat(qxRegistry::kGfx, "Render/copyrightPosY", &f, 9.0f, false));
    EXPECT_EQ(f, -1.0f);
    EXPECT_EQ(textOf("Render/forceSleep"), "1");
    // What was there stays.
    EXPECT_TRUE(registry->getInt(qxRegistry::kGfx, "Render/maxLabels", &i, -9, false));
    EXPECT_EQ(i, 50);
    EXPECT_TRUE(registry->getInt(qxRegistry::kDisplay, "Render/frameTileSize", &i, -9, false));
    EXPECT_EQ(i, 7);

    // A second read finds the same values, the stored defaults included.
    ASSERT_EQ(readEngineSettings(kit), kuS_OK);
    EXPECT_EQ(sMaxLabels.get(), 50);
    EXPECT_EQ(RenderingOptions::sInstance.frameTileSize.get(), 100);
    // The stored text is still the unreadable "1", so the second read falls back to the default
    // again.
    EXPECT_FALSE(sForceSleep.get());
}

TEST_F(KitSettingsTest, ChangeCallbacksRunForValuesRead)
{
    static const char text[] = "[GFX]\nUnitex/texFormat = 16\nUnitex/detailAreaSize = 512\n";
    // SetUp has already started the kit with the common text, so it is stopped and started with
    // this one. TearDown then ends the second start.
    EXPECT_EQ(qxCoreExit(), 0);
    qxCoreSetSettingsText(text);
    qxCoreInit(kQxHeaderVersion);
    UnitexOptions& u = UnitexOptions::sInstance;
    // These two are plain members, not settings, so the snapshot does not cover them and the test
    // saves them itself.
    const bool changed = u.changed;
    const int32_t format = u.textureFormat;
    // Lowered first, so a raised flag afterwards must come from this read.
    u.changed = false;

    kuKitRegistrySource kit;
    ASSERT_EQ(readEngineSettings(kit), kuS_OK);
    EXPECT_EQ(u.texFormat.get(), 16);
    // The callback turns the setting into a separate value: 16 in texFormat becomes 8 in
    // textureFormat.
    EXPECT_EQ(u.textureFormat, 8);
    EXPECT_TRUE(u.changed) << "texFormat 16 raises the change flag";

    // The setting is changed before the two members are put back, since its callback may write to
    // them.
    u.texFormat.setValue(5);
    u.changed = changed;
    u.textureFormat = format;
}

// Does without the fixture, whose TearDown expects a running kit, and so keeps its own snapshot.
TEST(KitSettings, NotAvailableOnceTheKitIsStopped)
{
    SettingsSnapshot restore;
    qxCoreSetSettingsText(kSettings);
    qxCoreInit(kQxHeaderVersion);
    EXPECT_EQ(qxCoreExit(), 0);
    qxCoreSetSettingsText(nullptr);
    ASSERT_EQ(qxGetCoreRegistry(), nullptr);

    kuKitRegistrySource kit;
    double v = 3.0;
    EXPECT_EQ(kit.lookup("GFX", "Render/maxLabels", kuSettingKind::Int, v), kuE_NOT_AVAILABLE);
    EXPECT_EQ(v, 3.0);
    EXPECT_EQ(readEngineSettings(kit), kuE_NOT_AVAILABLE);
    // Still the default of 200 and not the 50 in the text: a source that is not available changes
    // no setting. This relies on earlier tests having restored the shared value.
    EXPECT_EQ(sMaxLabels.get(), 200);
}

} // namespace
