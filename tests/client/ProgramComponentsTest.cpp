/*
 * Drives the zoom tools, the view page and the cache page as a user would and checks what reaches
 * the engine, the stored settings and the widgets. The components find the engine through a source
 * function that returns the fixture's fake API, whose navigation is the real singleton while cache
 * and system just record what they are given. Zoom clicks start motions that the tests step by
 * hand until they rest. Pages are tried both alone, through load, apply, cancel and reset, and
 * inside the preference dialog with its buttons. Settings and the navigation singleton outlive a
 * single test, so the fixture clears the first before each test and destroys the second after it.
 */
#include "components/CachePreferences.h"
#include "components/EngineAccess.h"
#include "components/ViewPreferences.h"
#include "components/ViewTools.h"
#include "forms/PreferenceWidget.h"
#include "gui/PreferencePanelContainer.h"

#include "core/API.h"
#include "core/nav/NavigationContextImpl.h"
#include "core/nav/NavigationModels.h"
#include "core/nav/kuViewState.h"

#include "bedrock/System.h"

#include <QCheckBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace ku::client::components;
using ku::client::gui::PreferencePanelContainer;

namespace {

// Records sizes and counts clears. Memory sizes are limited as the reported minimum and maximum
// say, so 8 is stored as 16, while disk sizes are stored unchecked: a wrong disk size sent by the
// page would show up in a test.
class FakeCache : public ku::ZARN::CacheContext {
public:
    bool addNoDiskCacheObserver(ku::ZARN::NoDiskCacheObserver*) override { return false; }
    bool removeNoDiskCacheObserver(ku::ZARN::NoDiskCacheObserver*) override { return false; }
    bool hasNoDiskCacheObserver(ku::ZARN::NoDiskCacheObserver*) override { return false; }
    int32_t getNoDiskCacheObserverCount() override { return 0; }
    bool addProgressObserver(ku::ZARN::ProgressObserver*) override { return false; }
    bool removeProgressObserver(ku::ZARN::ProgressObserver*) override { return false; }
    bool hasProgressObserver(ku::ZARN::ProgressObserver*) override { return false; }
    int32_t getProgressObserverCount() override { return 0; }
    void setMemoryCacheSize(int32_t mb) override { memory = std::clamp(mb, 16, 1500); }
    int32_t getMemoryCacheSize() override { return memory; }
    int32_t getMinMemoryCacheSize() override { return 16; }
    int32_t getMaxMemoryCacheSize() override { return 1500; }
    void setDiskCacheSize(int32_t mb) override { disk = mb; }
    int32_t getDiskCacheSize() override { return disk; }
    void clearMemoryCache() override { ++memoryClears; }
    // The attempt is counted whatever the result. A test sets clearResult to a nonzero code to
    // make the page report a failure.
    int32_t clearDiskCache() override
    {
        ++diskClears;
        return clearResult;
    }
    int32_t memory = 32, disk = 200, clearResult = 0;
    int memoryClears = 0, diskClears = 0;
};

// Remembers just the cache path; the other setters accept and drop their value. The pointer from
// getCachePath points into the stored string, so it must not be kept across a later setCachePath.
class FakeSystem : public ku::ZARN::SystemContext {
public:
    int32_t setCachePath(const char16_t* t) override { return set(cachePath, t); }
    const char16_t* getCachePath() override { return cachePath.c_str(); }
    int32_t setAppName(const char16_t*) override { return 0; }
    const char16_t* getAppName() override { return u""; }
    int32_t setVersion(const char16_t*) override { return 0; }
    const char16_t* getVersion() override { return u""; }
    int32_t setLanguage(const char16_t*) override { return 0; }
    const char16_t* getLanguage() override { return u""; }
    int32_t setAppId(const char16_t*) override { return 0; }
    const char16_t* getAppId() override { return u""; }
    int32_t setStartupCachePath(const char16_t*) override { return 0; }
    const char16_t* getStartupCachePath() override { return u""; }
    // Null is turned into an empty string, because assigning a null pointer to a std::u16string is
    // undefined behaviour.
    static int32_t set(std::u16string& f, const char16_t* t)
    {
        f = t ? t : u"";
        return 0;
    }
    std::u16string cachePath = u"/engine/default/Solvane";
};

// The engine as the program's components see it: the real navigation, stand-in caches.
class TestApi : public ku::ZARN::API {
public:
    ku::ZARN::SystemContext* getSystemContext() override { return &system; }
    ku::ZARN::RenderContext* getRenderContext() override { return nullptr; }
    ku::ZARN::RegistryContext* getRegistryContext() override { return nullptr; }
    ku::ZARN::ConnectionContext* getConnectionContext() override { return nullptr; }
    ku::ZARN::CacheContext* getCacheContext() override { return &cache; }
    // The navigation is a process-wide singleton that this object does not own. Whatever one test
    // does to it would be met by the next, so TearDown destroys it.
    ku::ZARN::NavigationContext* getNavigationContext() override
    {
        return ku::ZARN::NavigationContextImpl::getSingleton();
    }
    ku::ZARN::StatsContext* getStatsContext() override { return nullptr; }
    ku::ZARN::LandbookContext* getLandbookContext() override { return nullptr; }
    ku::ZARN::MeasureContext* getMeasureContext() override { return nullptr; }
    ku::ZARN::SelectionContext* getSelectionContext() override { return nullptr; }
    int32_t reservedOperation(int32_t, int32_t, int32_t, int32_t) override { return 0; }
    bool addObserver(ku::ZARN::APIObserver*) override { return false; }
    bool removeObserver(ku::ZARN::APIObserver*) override { return false; }
    bool hasObserver(ku::ZARN::APIObserver*) override { return false; }
    int32_t getObserverCount() override { return 0; }
    bool isRenderContextReady() override { return false; }
    FakeCache cache;
    FakeSystem system;
};

// Read by the source function below, which cannot capture the fixture. Setting it to null in a
// test plays a program without an engine.
TestApi* gApi = nullptr;
ku::ZARN::API* testApi()
{
    return gApi;
}

class ProgramComponentsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gApi = &api;
        setApiSource(&testApi);
        // A set time step of 1/60 lets settle() advance motions without waiting for real frames.
        // TearDown puts it back to 0.
        ku::System::setGlobalDT(1.0 / 60);
        auto settings = PreferencePanelContainer::openSettings();
        // The pages read stored values when they are created, so values left by an earlier test
        // would change what they show. Two stores are emptied, the panels' own and the one at
        // organisation level; the test program's main points both at a temporary config folder.
        settings->clear();
        QSettings(QSettings::UserScope, QStringLiteral("Solvane"), QString()).clear();
    }
    void TearDown() override
    {
        ku::ZARN::NavigationContextImpl::destroySingleton();
        ku::System::setGlobalDT(0);
        setApiSource(nullptr);
        gApi = nullptr;
    }
    ku::ZARN::AutopilotMMImpl* autopilot()
    {
        // The cast is unchecked and relies on the real navigation context behind this API. With
        // another context in its place it would no longer hold.
        return static_cast<ku::ZARN::AutopilotMMImpl*>(api.getNavigationContext()->getAutopilotModel());
    }
    // Measured in planet radii: the zoom test jumps to 10 times the planet's radius and reads 10
    // here.
    double range() { return ku::ZARN::kuViewState::getSingleton()->getRecord(0).range; }
    // Steps the view as the frame loop does until the active motion rests.
    void settle()
    {
        // The motion is fetched once at the start, so call this after the flight has been
        // requested. The limit of 3000 steps, 50 seconds at 1/60, keeps a motion that never rests
        // from hanging the test; the range check that follows then fails instead.
        auto* m = autopilot()->getMotion();
        for (int i = 0; i < 3000 && !m->isIdle(); ++i)
            m->step();
        for (int i = 0; i < 5; ++i)
            m->step();
    }
    // Runs the dialog; while it is up, does what the user does.
    static void run(PreferencePanelContainer& c, const std::function<void(PreferenceWidget*)>& user)
    {
        // Queued before exec, because exec blocks and the timer fires from the event loop it
        // starts. The callback has to close the dialog, or exec does not return. That also keeps
        // the captured references valid while it runs.
        QTimer::singleShot(0, c.getDialog(), [&] { user(c.getDialog()); });
        c.exec(false);
    }
    TestApi api;
};

// Clicks the real toolbar buttons and reads the range once the flight is over. Each click
// multiplies the range by 1/4 or by 4, so it goes 10, 2.5, 0.625, 2.5 and back to 10.
TEST_F(ProgramComponentsTest, TheZoomToolsFlyByTheAutopilotsStep)
{
    QToolBar bar;
    ZoomInTool in;
    ZoomOutTool out;
    in.createWidget(&bar);
    out.createWidget(&bar);
    auto* inButton = bar.findChild<QToolButton*>(QStringLiteral("ZoomInTool"));
    auto* outButton = bar.findChild<QToolButton*>(QStringLiteral("ZoomOutTool"));
    // Fatal, because the clicks below would otherwise use a null button.
    ASSERT_NE(inButton, nullptr);
    ASSERT_NE(outButton, nullptr);
    EXPECT_EQ(bar.actions().size(), 2);
    bar.show();

    autopilot()->activate();
    ASSERT_TRUE(autopilot()->jumpTo(-96.5, 40.5, 10 * ku::System::getPlanetRadius(), 0, 0));
    settle();
    ASSERT_NEAR(range(), 10, 1e-9);
    // In: a quarter of the distance to the point under the centre.
    QTest::mouseClick(inButton, Qt::LeftButton);
    // Each click has to start from a view at rest. A second click in mid-flight would take its
    // quarter from some range in between, and the expected numbers would no longer follow.
    settle();
    EXPECT_NEAR(range(), 2.5, 1e-6);
    QTest::mouseClick(inButton, Qt::LeftButton);
    settle();
    EXPECT_NEAR(range(), 0.625, 1e-6);
    // Out: four times the distance again.
    QTest::mouseClick(outButton, Qt::LeftButton);
    settle();
    EXPECT_NEAR(range(), 2.5, 1e-6);

    // Another navigation was active: the tool takes the view back.
    api.getNavigationContext()->getTrackBallModel()->activate();
    // Called directly instead of through the button, so that the return value can be checked as
    // well.
    EXPECT_TRUE(out.zoom());
    settle();
    EXPECT_NEAR(range(), 10, 1e-6);

    // No engine: nothing moves, and it is said.
    gApi = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(in.zoom());
    EXPECT_NE(testing::internal::GetCapturedStderr().find("zoom: no engine is bound"), std::string::npos);
}

TEST_F(ProgramComponentsTest, TheViewPageSetsTheCompassAndTheZoomSpeed)
{
    auto settings = PreferencePanelContainer::openSettings();
    // Stored before the page exists, because createWidget is what loads the values and passes them
    // to the engine. The speed is deliberately not a number and has to give way to the default.
    settings->setValue(QStringLiteral("/Render/CompassVisible"), false);
    settings->setValue(QStringLiteral("/ViewPreferences/ZoomSpeed"), QStringLiteral("not a number"));
    ViewPreferences view;
    QWidget page;
    view.createWidget(&page);
    // What was stored holds from the start.
    EXPECT_FALSE(api.getNavigationContext()->isCompassVisible());
    EXPECT_FALSE(view.compassBox()->isChecked());
    EXPECT_DOUBLE_EQ(view.zoomSpeedBox()->value(), ViewPreferences::kDefaultZoomSpeed);
    EXPECT_EQ(std::wstring(view.getTitle()), L"View");

    view.compassBox()->setChecked(true);
    view.zoomSpeedBox()->setValue(2.5);
    // One apply has to reach three places: the engine's compass, the speed that zoomSpeed()
    // returns, and the stored settings. The next checks look at the first two and at the stored
    // speed.
    view.apply(*settings);
    EXPECT_TRUE(api.getNavigationContext()->isCompassVisible());
    EXPECT_DOUBLE_EQ(ViewPreferences::zoomSpeed(), 2.5);
    EXPECT_DOUBLE_EQ(settings->value(QStringLiteral("/ViewPreferences/ZoomSpeed")).toDouble(), 2.5);

    // Edits then Cancel: the page shows the applied values again; Reset shows the defaults only.
    view.zoomSpeedBox()->setValue(7);
    view.cancel();
    EXPECT_DOUBLE_EQ(view.zoomSpeedBox()->value(), 2.5);
    view.compassBox()->setChecked(false);
    view.resetToDefaults();
    EXPECT_TRUE(view.compassBox()->isChecked());
    EXPECT_DOUBLE_EQ(view.zoomSpeedBox()->value(), 1.0);
    // Reset changed the widgets alone. The speed in use stays at the applied 2.5 until the next
    // apply.
    EXPECT_DOUBLE_EQ(ViewPreferences::zoomSpeed(), 2.5);
    // A stored speed out of range is not used.
    settings->setValue(QStringLiteral("/ViewPreferences/ZoomSpeed"), 1e9);
    view.load(*settings);
    EXPECT_DOUBLE_EQ(view.zoomSpeedBox()->value(), 1.0);
}

TEST_F(ProgramComponentsTest, AppliedCacheValuesStayCancelledOnesDoNotAndASecondStartHasTheSaved)
{
    // Put in first so that the check below shows addPanel itself writing the stored or default
    // size to the engine, before any dialog is opened.
    api.cache.disk = 350;
    // The container is given a raw pointer and does not own the panel, so the panel has to outlive
    // it. Both are on the heap so that they can be destroyed in the middle of the test.
    auto panel = std::make_unique<CachePreferences>();
    auto container = std::make_unique<PreferencePanelContainer>();
    ASSERT_TRUE(container->addPanel(panel.get()));
    EXPECT_EQ(container->getDialog()->preferenceTab->tabText(0), QStringLiteral("Cache"));
    // Nothing stored yet: the defaults, and the engine's folder.
    EXPECT_EQ(api.cache.disk, CachePreferences::kDefaultDiskMb);
    EXPECT_EQ(panel->folderEdit()->text(), QStringLiteral("/engine/default/Solvane"));

    const QString folder = QDir(QDir::tempPath()).filePath(QStringLiteral("solvane-cache-test"));
    // Applies 500, then edits to 700 and cancels. Cancel undoes just what came after the last
    // Apply, so the engine keeps 500.
    run(*container, [&](PreferenceWidget* d) {
        panel->diskBox()->setValue(500);
        panel->memoryBox()->setValue(64);
        panel->folderEdit()->setText(folder);
        d->applyNow->click();
        panel->diskBox()->setValue(700);
        d->cancelButton->click();
    });
    EXPECT_EQ(api.cache.disk, 500);
    EXPECT_EQ(api.cache.memory, 64);
    EXPECT_EQ(QString::fromStdU16String(api.system.cachePath), folder);
    // Opened again: the applied value, not the cancelled one.
    run(*container, [&](PreferenceWidget* d) {
        EXPECT_EQ(panel->diskBox()->value(), 500);
        panel->diskBox()->setValue(900);
        d->okButton->click();
    });
    EXPECT_EQ(api.cache.disk, 900);
    EXPECT_EQ(CachePreferences::storedCacheFolder(), folder); // where the engine looks at its start

    // The next start: a new panel gives the engine the saved sizes and shows them.
    container.reset();
    panel.reset();
    // Puts the fake engine back to its starting sizes, so the 900 and 64 checked below can come
    // from nowhere but the saved settings.
    api.cache.disk = 200;
    api.cache.memory = 32;
    // Declared before the container so that it is destroyed after it.
    CachePreferences again;
    PreferencePanelContainer second;
    second.addPanel(&again);
    EXPECT_EQ(api.cache.disk, 900);
    EXPECT_EQ(api.cache.memory, 64);
    run(second, [&](PreferenceWidget* d) {
        EXPECT_EQ(again.diskBox()->value(), 900);
        EXPECT_EQ(again.folderEdit()->text(), folder);
        d->cancelButton->click();
    });
    // The folder has a fixed name in the shared temporary path, so it is removed to leave nothing
    // for a later run.
    QDir(folder).removeRecursively();
}

TEST_F(ProgramComponentsTest, TheCachePageRefusesARelativeFolderAndClearsTheCaches)
{
    CachePreferences cache;
    QWidget page;
    cache.createWidget(&page);
    auto settings = PreferencePanelContainer::openSettings();
    cache.folderEdit()->setText(QStringLiteral("relative/cache"));
    testing::internal::CaptureStderr();
    // A refused folder gives a warning on stderr, and the field goes back to the folder the engine
    // is using. The engine's path is not touched.
    cache.apply(*settings);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("WARNING: The cache folder \"relative/cache\" cannot be used"), std::string::npos) << err;
    EXPECT_EQ(cache.folderEdit()->text(), QStringLiteral("/engine/default/Solvane"));
    EXPECT_EQ(QString::fromStdU16String(api.system.cachePath), QStringLiteral("/engine/default/Solvane"));
    // An emptied field keeps the folder too.
    cache.folderEdit()->clear();
    cache.apply(*settings);
    EXPECT_EQ(cache.folderEdit()->text(), QStringLiteral("/engine/default/Solvane"));
    // Sizes past their limits cannot be typed.
    cache.diskBox()->setValue(-5);
    EXPECT_EQ(cache.diskBox()->value(), 0);
    cache.diskBox()->setValue(CachePreferences::kMaxDiskMb + 1);
    EXPECT_EQ(cache.diskBox()->value(), CachePreferences::kMaxDiskMb);
    cache.memoryBox()->setValue(8);
    EXPECT_EQ(cache.memoryBox()->value(), 16);
    // A stored size that does not fit is not used.
    settings->setValue(QStringLiteral("/CachePreferences/DiskCacheSize"), -1);
    settings->setValue(QStringLiteral("/CachePreferences/MemoryCacheSize"), QStringLiteral("lots"));
    cache.load(*settings);
    EXPECT_EQ(cache.diskBox()->value(), CachePreferences::kDefaultDiskMb);
    EXPECT_EQ(cache.memoryBox()->value(), CachePreferences::kDefaultMemoryMb);

    page.findChild<QPushButton*>(QStringLiteral("clearDiskCacheButton"))->click();
    EXPECT_EQ(api.cache.diskClears, 1);
    EXPECT_EQ(cache.statusLabel()->text(), QStringLiteral("The disk cache was cleared."));
    // The literal does not fit a signed 32-bit integer, so it is cast and arrives as a negative
    // number. The page has to treat such a result as a failure, not just a positive one.
    api.cache.clearResult = static_cast<int32_t>(0xC0000009u);
    EXPECT_FALSE(cache.clearDiskCache());
    EXPECT_EQ(cache.statusLabel()->text(), QStringLiteral("The disk cache could not be cleared."));
    page.findChild<QPushButton*>(QStringLiteral("clearMemoryCacheButton"))->click();
    EXPECT_EQ(api.cache.memoryClears, 1);
    // Reset shows the defaults without applying them.
    cache.resetToDefaults();
    EXPECT_EQ(cache.diskBox()->value(), CachePreferences::kDefaultDiskMb);
    EXPECT_EQ(cache.folderEdit()->text(), CachePreferences::defaultCacheFolder());
    EXPECT_EQ(api.cache.disk, CachePreferences::kDefaultDiskMb);
}

}  // namespace
