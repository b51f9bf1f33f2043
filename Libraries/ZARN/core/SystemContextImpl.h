#pragma once

#include "core/Contexts.h"
#include "core/kuAllocator.h"

#include <string>

namespace ku::ZARN {

// What the host and the session code know about the running application and
// where it keeps its cache. Filled when the library loads.
class SystemOptions {
public:
    SystemOptions();
    virtual ~SystemOptions();

    // Fills the fields from the settings store, the version information and
    // the user's cache folder.
    void load();

    static SystemOptions sInstance;

    std::u16string appName;
    std::u16string version;
    std::u16string language;
    std::u16string cachePath;
    std::u16string startupCachePath;
    std::u16string appId;
    // appId "/" version, built once when loaded.
    std::u16string clientId;
};

class SystemContextImpl final : public SystemContext, public kuAllocated {
public:
    static SystemContextImpl* getSingleton();
    static int32_t destroySingleton();

    int32_t setCachePath(const char16_t* text) override;
    const char16_t* getCachePath() override;
    int32_t setAppName(const char16_t* text) override;
    const char16_t* getAppName() override;
    int32_t setVersion(const char16_t* text) override;
    const char16_t* getVersion() override;
    int32_t setLanguage(const char16_t* text) override;
    const char16_t* getLanguage() override;
    int32_t setAppId(const char16_t* text) override;
    const char16_t* getAppId() override;
    int32_t setStartupCachePath(const char16_t* text) override;
    const char16_t* getStartupCachePath() override;

private:
    SystemContextImpl() = default;
    ~SystemContextImpl() = default;
    static SystemContextImpl* sSingleton;
};

} // namespace ku::ZARN
