/*
 * Checks how the system options get their values and how the system and statistics contexts expose
 * them. The options tests build a fresh SystemOptions over per-process XDG folders: values found
 * in QSettings win, otherwise a default cache path is worked out and written back. The context
 * test goes through the singleton's setters and getters, compares with the shared SystemOptions
 * instance, and ends by destroying the context and reloading that instance. The folders and
 * settings paths have to be in place before a SystemOptions is constructed.
 */
#include "core/StatsContextImpl.h"
#include "core/SystemContextImpl.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace ku::ZARN;

namespace {

std::u16string str(const QString& s)
{
    // QString::utf16() gives the string's UTF-16 units, so the cast changes only the element type;
    // passing size() keeps embedded nulls, and the result no longer depends on s.
    return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<size_t>(s.size()));
}

// Points the XDG folders at fresh folders for one test.
struct XdgHome {
    QString base;
    XdgHome()
    {
        const char* tmp = std::getenv("TMPDIR");
        base = QString::fromUtf8(tmp ? tmp : "/tmp") + QStringLiteral("/zarn_xdg_%1").arg(getpid());
        QDir(base).removeRecursively();
        // Config and etc are made here, but not the cache folder, so that a test can see the
        // options create it.
        QDir().mkpath(base + QStringLiteral("/config"));
        QDir().mkpath(base + QStringLiteral("/etc"));
        setenv("XDG_CONFIG_HOME", (base + QStringLiteral("/config")).toUtf8().constData(), 1);
        setenv("XDG_CACHE_HOME", (base + QStringLiteral("/cache")).toUtf8().constData(), 1);
        setenv("XDG_CONFIG_DIRS", (base + QStringLiteral("/etc")).toUtf8().constData(), 1);
        // QSettings takes its folders from the environment once per process.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, base + QStringLiteral("/config"));
        QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, base + QStringLiteral("/etc"));
    }
    ~XdgHome() { QDir(base).removeRecursively(); }
};

TEST(SystemOptions, DefaultCachePathIsStoredWhenNoneIs)
{
    XdgHome home;
    SystemOptions o;
    const std::u16string expected = str(home.base + QStringLiteral("/cache/Solvane"));
    EXPECT_EQ(o.cachePath, expected);
    EXPECT_EQ(o.startupCachePath, expected);
    EXPECT_TRUE(QDir(home.base + QStringLiteral("/cache")).exists());
    QSettings user(QSettings::UserScope, QStringLiteral("Solvane"), QString());
    EXPECT_EQ(str(user.value(QStringLiteral("CachePath")).toString()), expected);
    EXPECT_EQ(o.version, u"2.0.00");
    EXPECT_EQ(o.language, u"en");
    EXPECT_EQ(o.appName, u"Solvane");
    EXPECT_EQ(o.clientId, o.appId + u"/2.0.00");
}

TEST(SystemOptions, StoredValuesWin)
{
    XdgHome home;
    {
        // The inner scope ends before the options are built, as destroying a QSettings writes its
        // pending changes out.
        QSettings user(QSettings::UserScope, QStringLiteral("Solvane"), QString());
        user.setValue(QStringLiteral("CachePath"), QStringLiteral("/data/my cache"));
        QSettings global(QSettings::SystemScope, QStringLiteral("Solvane"), QStringLiteral("Solvane"));
        global.setValue(QStringLiteral("Version2"), QStringLiteral("2.1.7"));
    }
    SystemOptions o;
    EXPECT_EQ(o.cachePath, u"/data/my cache");
    EXPECT_EQ(o.startupCachePath, u"/data/my cache");
    EXPECT_EQ(o.version, u"2.1.7");
    QSettings user(QSettings::UserScope, QStringLiteral("Solvane"), QString());
    EXPECT_EQ(user.value(QStringLiteral("CachePath")).toString(), QStringLiteral("/data/my cache"));
}

TEST(SystemContext, SettersAndGetters)
{
    SystemContextImpl* sys = SystemContextImpl::getSingleton();
    ASSERT_NE(sys, nullptr);
    // Taken before setAppId: the client id is the app id plus the version at load time and does
    // not follow later changes.
    const std::u16string clientId = SystemOptions::sInstance.clientId;
    EXPECT_EQ(std::u16string(sys->getLanguage()), u"en");
    EXPECT_EQ(sys->setLanguage(u"de"), 0);
    EXPECT_EQ(std::u16string(sys->getLanguage()), u"de");
    EXPECT_EQ(sys->setAppId(u"other"), 0);
    EXPECT_EQ(std::u16string(sys->getAppId()), u"other");
    EXPECT_EQ(SystemOptions::sInstance.clientId, clientId); // not rebuilt
    sys->setCachePath(u"");
    EXPECT_EQ(std::u16string(sys->getCachePath()), u"");
    sys->setStartupCachePath(u"/s");
    EXPECT_EQ(std::u16string(sys->getStartupCachePath()), u"/s");
    sys->setVersion(u"9");
    EXPECT_EQ(std::u16string(sys->getVersion()), u"9");
    // A null name reads back as an empty string, not as a null pointer.
    sys->setAppName(nullptr);
    EXPECT_EQ(std::u16string(sys->getAppName()), u"");
    SystemContextImpl::destroySingleton();
    SystemOptions::sInstance.load();

    StatsContextImpl* stats = StatsContextImpl::getSingleton();
    EXPECT_NE(stats, nullptr);
    EXPECT_EQ(stats, StatsContextImpl::getSingleton());
    StatsContextImpl::destroySingleton();
}

} // namespace
