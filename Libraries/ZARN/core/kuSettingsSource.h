#pragma once

// Where the engine's typed settings are read from: one lookup by section and
// key, so the kit's settings registry and test stores can stand behind it.
#include "core/kuStatus.h"

#include <map>
#include <string>
#include <string_view>

namespace ku::ZARN {

// The registry getter that a setting's type chooses.
enum class kuSettingKind { Bool, Int, Float };

class kuSettingsSource {
public:
    virtual ~kuSettingsSource();
    // value comes in as the setting's present value (the default a store may
    // write for a missing key). Answers kuS_OK with the value; kuE_NOT_FOUND
    // when the key is missing; kuE_NOT_AVAILABLE when the store itself is missing.
    virtual kuStatus lookup(std::string_view section, std::string_view key, kuSettingKind kind, double& value) = 0;
};

// A store in memory, for tests and for hosts that supply values themselves.
class kuMemorySettingsSource : public kuSettingsSource {
public:
    void set(std::string_view section, std::string_view key, double value);
    kuStatus lookup(std::string_view section, std::string_view key, kuSettingKind kind, double& value) override;

private:
    std::map<std::string, double, std::less<>> _values; // "section\nkey"
};

// The kit's settings registry (the core registry of a started kit). Bool and
// int settings use the registry's bool and int getters, float and double the
// float getter; a missing or unreadable key is stored with the incoming value.
// Answers kuE_NOT_AVAILABLE while the kit is not started.
class kuKitRegistrySource : public kuSettingsSource {
public:
    kuStatus lookup(std::string_view section, std::string_view key, kuSettingKind kind, double& value) override;
};

// Reads every setting of every setting group from the section "GFX" under
// "group/name" and stores what it finds; a missing key keeps the setting's
// value. Answers kuE_NOT_AVAILABLE, having changed nothing, when the source
// has no store.
kuStatus readEngineSettings(kuSettingsSource& source);

} // namespace ku::ZARN
