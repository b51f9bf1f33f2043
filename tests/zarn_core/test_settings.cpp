/*
 * Checks typed settings, from conversion and change callbacks up to the global option groups and
 * the source they are loaded from. A new value is converted to the setting's type and compared
 * with the stored one, and a real change calls back into the owning group. For the texture and
 * terrain options that leads on to calls on the data side, replaced here by a recorder that logs
 * their order. The option groups are global, so tests put changed values back, and the last test
 * relies on the one before it having done so.
 */
#include "core/kuOptions.h"
#include "core/kuSettingsSource.h"
#include "core/seams/kuDataSide.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

using namespace ku::ZARN;

namespace {

// A group that counts its callbacks, so a test can see whether a setting reported a change.
struct TestGroup : ku::SettingGroup {
    TestGroup() : SettingGroup("SettingsTest") {}
    int changes = 0;
    void changed() { ++changes; }
    // The cast turns a pointer to a member of this struct into the callback type. Calling it is
    // valid because the group given to these settings really is a TestGroup.
    ku::Setting::ChangeCallback cb() { return static_cast<ku::Setting::ChangeCallback>(&TestGroup::changed); }
};

TEST(TypedSetting, SetValueConvertsAndCallsBackOnRealChangesOnly)
{
    // Declared before the settings that refer to it, so it is destroyed after them.
    TestGroup g;
    ku::TypedSetting<bool> b(g, "b", false, g.cb());
    ku::TypedSetting<int> i(g, "i", 0, g.cb());
    ku::TypedSetting<float> f(g, "f", 0.0f, g.cb());
    ku::TypedSetting<double> d(g, "d", 0.0, g.cb());

    struct Case {
        const char* what;
        ku::Setting* s;
        double in;
        double stored;
        int calls;
    };
    // The rows build on each other: whether one counts as a change depends on the value left by
    // the row before. For example, 2.7 is stored as 2, -2.7 as -2, and -2.2 then truncates to the
    // same -2 and makes no call.
    const Case cases[] = {
        {"bool from 0.5", &b, 0.5, 1.0, 1},
        {"bool same again", &b, 2.0, 1.0, 0},
        {"int truncates 2.7", &i, 2.7, 2.0, 1},
        {"int truncates -2.7 toward zero", &i, -2.7, -2.0, 1},
        {"int same after truncation", &i, -2.2, -2.0, 0},
        {"int clamps", &i, 1e20, 2147483647.0, 1},
        {"float 0.1", &f, 0.1, static_cast<double>(0.1f), 1},
        {"float 0.1 again is no change", &f, 0.1, static_cast<double>(0.1f), 0},
        {"float given its own widened value", &f, static_cast<double>(0.1f), static_cast<double>(0.1f), 0},
        {"double", &d, 0.1, 0.1, 1},
        {"double same", &d, 0.1, 0.1, 0},
    };
    for (const Case& c : cases) {
        // The counter runs across the whole table, so each row looks at its own difference.
        const int before = g.changes;
        c.s->setValue(c.in);
        EXPECT_EQ(c.s->getValue(), c.stored) << c.what;
        EXPECT_EQ(g.changes - before, c.calls) << c.what;
    }
    EXPECT_EQ(b.getType(), 0);
    EXPECT_EQ(i.getType(), 1);
    EXPECT_EQ(f.getType(), 2);
    EXPECT_EQ(d.getType(), 3);
}

TEST(TypedSetting, TextConversions)
{
    TestGroup g;
    ku::TypedSetting<bool> b(g, "b", false);
    ku::TypedSetting<int> i(g, "i", 7);
    ku::TypedSetting<float> f(g, "f", 0.002f);
    ku::TypedSetting<double> d(g, "d", 0.0);

    EXPECT_EQ(b.toString(), u"0");
    // The float nearest to 0.002 is not exactly 0.002 once widened, so the text must be rounded to
    // a few digits to come out short.
    EXPECT_EQ(f.toString(), u"0.002");
    i.setValue(-1);
    EXPECT_EQ(i.toString(), u"-1");
    d.setValue(1234567.0);
    // Six significant digits are kept, so 1234567 is rounded to 1.23457e+06 and the text does not
    // give back the exact number.
    EXPECT_EQ(d.toString(), u"1.23457e+06");
    d.setValue(0.1);
    EXPECT_EQ(d.toString(), u"0.1");

    struct Case {
        const char* what;
        ku::Setting* s;
        const char16_t* text;
        double stored;
    };
    // Order matters here as well: "12abc" stores 12, and the two int rows after it show that junk
    // and an out-of-range number leave that 12 alone. In the same way "inf" must leave the 0.001
    // stored by the row before.
    const Case cases[] = {
        {"bool 1", &b, u"1", 1.0},
        {"bool 0", &b, u"0", 0.0},
        {"bool word is not read", &b, u"true", 0.0},
        {"bool 2 is not a bool", &b, u"2", 0.0},
        {"int", &i, u"42", 42.0},
        {"int with spaces and sign", &i, u"  +17", 17.0},
        {"int prefix", &i, u"12abc", 12.0},
        {"int junk keeps the value", &i, u"abc", 12.0},
        {"int out of range keeps the value", &i, u"99999999999", 12.0},
        {"float", &f, u"2.5", 2.5},
        {"float exponent", &f, u"1e-3", static_cast<double>(1e-3f)},
        {"float no words", &f, u"inf", static_cast<double>(1e-3f)},
        {"double", &d, u"-0.125", -0.125},
        {"double empty keeps", &d, u"", -0.125},
        {"double null keeps", &d, nullptr, -0.125},
    };
    for (const Case& c : cases) {
        c.s->fromString(c.text);
        EXPECT_EQ(c.s->getValue(), c.stored) << c.what;
    }
}

TEST(TypedSetting, ReadersOnOtherThreadsSeeWholeValues)
{
    TestGroup g;
    ku::TypedSetting<double> d(g, "d", 0.0);
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop.load()) {
            const double v = d.get();
            // These are the only values ever stored. A read that mixed halves of two writes would
            // give some other number.
            ASSERT_TRUE(v == 0.0 || v == 1.5 || v == -3.25);
        }
    });
    // Alternates two values, so each call is a real change and really writes.
    for (int k = 0; k < 20000; ++k)
        d.setValue(k % 2 ? 1.5 : -3.25);
    stop = true;
    // Joined before d and g leave scope, since the thread still reads d until it sees the stop
    // flag.
    reader.join();
}

// Records what the settings ask of the memory cache and the terrain list.
struct FakeDataSide {
    static inline bool netLoader = false;
    // Static because the table below takes plain functions that have no object to write to.
    // Entries are appended, so the string shows order as well as number of calls.
    static inline std::string calls;
    static bool has() { return netLoader; }
    static void loader(bool on) { calls += on ? "start;" : "stop;"; }
    static void clear() { calls += "clear;"; }
    static void buffers() { calls += "buffers;"; }
    static void patches() { calls += "patches;"; }
    // Filled by position, so the functions must stand in the order of the fields of kuDataSide.
    static constexpr kuDataSide ops{has, loader, clear, buffers, patches};
};

struct OptionsTest : ::testing::Test {
    void SetUp() override
    {
        FakeDataSide::calls.clear();
        FakeDataSide::netLoader = true;
        setDataSide(&FakeDataSide::ops);
    }
    void TearDown() override
    {
        // Detached first, so that resetting the options below does not reach the recorder.
        setDataSide(nullptr);
        UnitexOptions::sInstance.texFormat.setValue(5);
        // Lowered after the format is reset, because a changed format raises this flag again.
        UnitexOptions::sInstance.changed = false;
        PlanetOptions::sInstance.terrainExaggeration.setValue(1.0);
    }
};

TEST_F(OptionsTest, TextureFormatAndPendingChanges)
{
    UnitexOptions& u = UnitexOptions::sInstance;
    EXPECT_EQ(u.textureFormat.load(), 5); // the code of the default format
    // The setting's value is not the stored code: 8 leaves the code at 5, 16 gives 8, and 32 leads
    // back to 5. As the code does not move here, nothing becomes pending.
    u.texFormat.setValue(8);
    EXPECT_FALSE(u.changed.load());
    EXPECT_EQ(u.textureFormat.load(), 5);
    u.texFormat.setValue(16);
    EXPECT_TRUE(u.changed.load());
    EXPECT_EQ(u.textureFormat.load(), 8);
    u.texFormat.setValue(32);
    EXPECT_EQ(u.textureFormat.load(), 5);

    u.applyPendingChanges();
    // The loader is stopped before the cache and buffers are dropped and started again last, so it
    // does not run while they are being emptied.
    EXPECT_EQ(FakeDataSide::calls, "stop;clear;buffers;start;");
    EXPECT_FALSE(u.changed.load());
    u.applyPendingChanges();
    EXPECT_EQ(FakeDataSide::calls, "stop;clear;buffers;start;"); // once only

    u.mipMapEnable.setValue(0);
    EXPECT_TRUE(u.changed.load());
    u.mipMapEnable.setValue(1);
    // With no loader present the pending change is used up without a single call, so it will not
    // fire later when one appears.
    FakeDataSide::netLoader = false; // no database open
    FakeDataSide::calls.clear();
    u.applyPendingChanges();
    EXPECT_EQ(FakeDataSide::calls, "");
    EXPECT_FALSE(u.changed.load());
}

TEST_F(OptionsTest, TerrainExaggerationResetsTheTerrainOncePerChange)
{
    PlanetOptions& p = PlanetOptions::sInstance;
    p.terrainExaggeration.setValue(1.0);
    EXPECT_EQ(FakeDataSide::calls, "");
    // Unlike the texture options, this takes effect at once, without applyPendingChanges, and it
    // resets the patches where the other resets buffers.
    p.terrainExaggeration.setValue(2.0);
    EXPECT_EQ(FakeDataSide::calls, "stop;clear;patches;start;");
    // The text converts to the 2.0 already stored, so the log must not grow.
    p.terrainExaggeration.fromString(u"2");
    EXPECT_EQ(FakeDataSide::calls, "stop;clear;patches;start;");
}

TEST(EngineSettings, GroupsHoldTheirSettingsInOrder)
{
    EXPECT_STREQ(DebugOptions::sInstance.getName(), "Debug");
    EXPECT_STREQ(DebugOptions::sInstance.getSetting(0)->getName(), "textBboxesState");
    EXPECT_STREQ(DebugOptions::sInstance.getSetting(9)->getName(), "drawStatusBar"); // single statics follow
    EXPECT_EQ(UnitexOptions::sInstance.getSettingCount(), 9);
    EXPECT_EQ(PlanetOptions::sInstance.getSettingCount(), 3 + 4);
    EXPECT_EQ(GlyphOptions::sInstance.getSettingCount(), 4);
    // Counts the settings that joined the group, so a new one in the Render group changes this
    // number.
    EXPECT_EQ(RenderingOptions::sInstance.getSettingCount(), 22 + 12);
    EXPECT_STREQ(RenderingOptions::sInstance.getName(), "Render");
    EXPECT_TRUE(sSingleThreadDraw.get());
    EXPECT_EQ(sNoisy.get(), -1);
    EXPECT_FLOAT_EQ(RenderingOptions::sInstance.copyrightPosY.get(), -1.0f);
}

TEST(EngineSettings, ReadFromTheGfxSectionUnderGroupAndName)
{
    kuMemorySettingsSource src;
    // Keys are made of the group name, a slash and the setting name.
    src.set("GFX", "Render/maxLabels", 50);
    src.set("GFX", "Debug/wireframeState", 1);
    src.set("GFX", "Glyph/labelLayerOffset", 0.25);
    src.set("Other", "Render/frameTileSize", 7); // another section
    ASSERT_EQ(readEngineSettings(src), kuS_OK);
    EXPECT_EQ(sMaxLabels.get(), 50);
    EXPECT_TRUE(DebugOptions::sInstance.wireframeState.get());
    EXPECT_FLOAT_EQ(GlyphOptions::sInstance.labelLayerOffset.get(), 0.25f);
    // The 7 stored under another section must not leak in, so this stays at 100.
    EXPECT_EQ(RenderingOptions::sInstance.frameTileSize.get(), 100); // missing key keeps the default
    // Puts the three globals back by hand; the next test expects to find 200 here.
    sMaxLabels.setValue(200);
    DebugOptions::sInstance.wireframeState.setValue(0);
    GlyphOptions::sInstance.labelLayerOffset.setValue(0.03);
}

TEST(EngineSettings, KitRegistryIsNotAvailableWithoutTheKit)
{
    kuKitRegistrySource kit;
    EXPECT_EQ(readEngineSettings(kit), kuE_NOT_AVAILABLE);
    // A source that is not available must leave the settings as they were.
    EXPECT_EQ(sMaxLabels.get(), 200);
}

} // namespace
