/*
 * Holds the application's name, version, language, identifiers and cache paths in one static
 * SystemOptions object and exposes most of them through SystemContextImpl. The options are loaded
 * by their constructor during static initialisation, from Qt settings, VersionInfo and the user's
 * cache folder. SystemContextImpl has no state beyond its singleton pointer: its setters and
 * getters work straight on the static options, so values outlast the context object.
 */
#include "core/SystemContextImpl.h"

#include "bedrock/VersionInfo.h"
#include "core/kuTrace.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QString>

namespace ku::ZARN {
namespace {

QString toQt(const std::u16string& s)
{
    return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}

std::u16string fromQt(const QString& s)
{
    return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<size_t>(s.size()));
}

// The user's folder for the cache, created when missing: on Linux the XDG
// cache folder stands where Windows has the application-data folder.
QString userCacheFolder()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    // mkpath also succeeds when the folder already exists, so an empty result means that there is
    // no usable location.
    if (base.isEmpty() || !QDir().mkpath(base))
        return {};
    return base;
}

void store(std::u16string& field, const char16_t* text)
{
    // Null clears the field, so the matching getter then returns an empty string and not null.
    if (text)
        field = text;
    else
        field.clear();
}

} // namespace

SystemOptions SystemOptions::sInstance;

SystemOptions::SystemOptions()
{
    load();
}

SystemOptions::~SystemOptions() = default;

void SystemOptions::load()
{
    appName.clear();
    version.clear();
    language.clear();
    cachePath.clear();
    startupCachePath.clear();
    appId.clear();
    clientId.clear();

    appId = VersionInfo::getAppIDW();
    {
        QSettings user(QSettings::UserScope, QStringLiteral("Solvane"), QString());
        const QString stored = user.value(QStringLiteral("CachePath")).toString();
        QString dflt;
        const QString folder = userCacheFolder();
        if (!folder.isEmpty())
            dflt = folder + QStringLiteral("/Solvane");
        // A stored path wins; otherwise the default is used and written back, so that later runs
        // find the same path. When no cache folder could be had, dflt is empty, and an empty
        // stored value counts as missing on the next load, which then tries again.
        if (!stored.isEmpty()) {
            cachePath = startupCachePath = fromQt(stored);
        } else {
            cachePath = startupCachePath = fromQt(dflt);
            user.setValue(QStringLiteral("CachePath"), dflt);
            user.sync();
        }
    }
    {
        QSettings global(QSettings::SystemScope, QStringLiteral("Solvane"), toQt(VersionInfo::getAppNameW()));
        QString v = global.value(QStringLiteral("Version2")).toString();
        if (v.isEmpty())
            v = QStringLiteral("2.0.00");
        version = fromQt(v);
    }
    appName = VersionInfo::getAppNameW();
    language = u"en";
    // Must come after appId and version are filled. With the fallback version it ends in
    // "/2.0.00". The setters for the application id and version do not rebuild it.
    clientId = appId + u"/" + version;
}

SystemContextImpl* SystemContextImpl::sSingleton = nullptr;

SystemContextImpl* SystemContextImpl::getSingleton()
{
    if (!sSingleton) {
        sSingleton = new SystemContextImpl;
        if (sSingleton)
            traceContext("create System");
    }
    return sSingleton;
}

int32_t SystemContextImpl::destroySingleton()
{
    if (sSingleton) {
        traceContext("free System");
        delete sSingleton;
        sSingleton = nullptr;
    }
    return 0;
}

int32_t SystemContextImpl::setCachePath(const char16_t* t) { store(SystemOptions::sInstance.cachePath, t); return 0; }
// The pointer leads into the option string itself, so it holds only until that field is next set
// or reloaded. The other getters work the same way.
const char16_t* SystemContextImpl::getCachePath() { return SystemOptions::sInstance.cachePath.c_str(); }
int32_t SystemContextImpl::setAppName(const char16_t* t) { store(SystemOptions::sInstance.appName, t); return 0; }
const char16_t* SystemContextImpl::getAppName() { return SystemOptions::sInstance.appName.c_str(); }
int32_t SystemContextImpl::setVersion(const char16_t* t) { store(SystemOptions::sInstance.version, t); return 0; }
const char16_t* SystemContextImpl::getVersion() { return SystemOptions::sInstance.version.c_str(); }
int32_t SystemContextImpl::setLanguage(const char16_t* t) { store(SystemOptions::sInstance.language, t); return 0; }
const char16_t* SystemContextImpl::getLanguage() { return SystemOptions::sInstance.language.c_str(); }
int32_t SystemContextImpl::setAppId(const char16_t* t) { store(SystemOptions::sInstance.appId, t); return 0; }
const char16_t* SystemContextImpl::getAppId() { return SystemOptions::sInstance.appId.c_str(); }
int32_t SystemContextImpl::setStartupCachePath(const char16_t* t) { store(SystemOptions::sInstance.startupCachePath, t); return 0; }
const char16_t* SystemContextImpl::getStartupCachePath() { return SystemOptions::sInstance.startupCachePath.c_str(); }

} // namespace ku::ZARN
