/*
 * Moves setting values from a store into the engine's registered settings. readEngineSettings
 * walks every group, builds a "group/name" key and hands the source the setting's present value,
 * which the source replaces only when it finds the key. One source keeps its values in a map, the
 * other asks the kit's registry through the getter that fits the kind.
 */
#include "core/kuSettingsSource.h"

#include "bedrock/Setting.h"
#include "qxRegistry.h"

#include <cmath>
#include <limits>

namespace ku::ZARN {

namespace {

// A setting's value as the int a registry default needs, without the undefined
// conversion of an out-of-range or NaN double.
int toIntDefault(double v)
{
    // NaN has to go first: it fails both comparisons below and would reach the cast.
    if (std::isnan(v))
        return 0;
    if (v >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (v <= static_cast<double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    // Truncates toward zero, so -2.9 becomes -2.
    return static_cast<int>(v);
}

} // namespace

kuSettingsSource::~kuSettingsSource() = default;

void kuMemorySettingsSource::set(std::string_view section, std::string_view key, double value)
{
    // The newline keeps the two parts apart, so "a" + "bc" and "ab" + "c" stay different keys.
    // lookup has to build its key the same way.
    std::string k(section);
    k += '\n';
    k += key;
    _values[k] = value;
}

kuStatus kuMemorySettingsSource::lookup(std::string_view section, std::string_view key, kuSettingKind kind,
                                        double& value)
{
    std::string k(section);
    k += '\n';
    k += key;
    auto it = _values.find(k);
    if (it == _values.end())
        return kuE_NOT_FOUND;
    value = it->second;
    // Any nonzero number counts as true, so 2.5 comes back as 1.0. Int values are not rounded
    // here; the setting truncates them itself.
    if (kind == kuSettingKind::Bool)
        value = value != 0.0 ? 1.0 : 0.0;
    return kuS_OK;
}

kuStatus kuKitRegistrySource::lookup(std::string_view section, std::string_view key, kuSettingKind kind,
                                     double& value)
{
    qxRegistry* registry = qxGetCoreRegistry();
    if (!registry) {
        // The kit is not started: nothing to read from.
        return kuE_NOT_AVAILABLE;
    }
    int index = -1;
    // The "GFX" section has a fixed index; other sections are found by name, and a negative index
    // means there is none.
    if (section == "GFX") {
        index = qxRegistry::kGfx;
    } else {
        const std::string name(section);
        index = registry->getSectionIndex(name.c_str(), false);
        if (index < 0)
            return kuE_NOT_FOUND;
    }
    // A string_view need not end in a null character, so the getters get a copy that does.
    const std::string name(key);
    // The incoming value is the default the registry keeps for a missing or
    // unreadable key, as the kit's other GFX readers do.
    bool found = false;
    switch (kind) {
    case kuSettingKind::Bool: {
        bool b = false;
        found = registry->getBool(index, name.c_str(), &b, value != 0.0, true);
        if (found)
            value = b ? 1.0 : 0.0;
        break;
    }
    case kuSettingKind::Int: {
        int i = 0;
        found = registry->getInt(index, name.c_str(), &i, toIntDefault(value), true);
        if (found)
            value = i;
        break;
    }
    case kuSettingKind::Float: {
        float f = 0.0f;
        found = registry->getFloat(index, name.c_str(), &f, static_cast<float>(value), true);
        if (found)
            value = f;
        break;
    }
    }
    return found ? kuS_OK : kuE_NOT_FOUND;
}

kuStatus readEngineSettings(kuSettingsSource& source)
{
    const int groups = ku::SettingGroup::getGroupCount();
    for (int g = 0; g < groups; ++g) {
        ku::SettingGroup* group = ku::SettingGroup::getGroup(g);
        if (!group)
            continue;
        const int count = group->getSettingCount();
        for (int i = 0; i < count; ++i) {
            ku::Setting* s = group->getSetting(i);
            if (!s)
                continue;
            std::string key = group->getName();
            key += '/';
            key += s->getName();
            const int type = s->getType();
            // Types 2 and 3, float and double, share the float getter.
            const kuSettingKind kind =
                type == 0 ? kuSettingKind::Bool : type == 1 ? kuSettingKind::Int : kuSettingKind::Float;
            double v = s->getValue();
            const kuStatus st = source.lookup("GFX", key, kind, v);
            // Without a store, further lookups would be pointless, so the walk ends here. A
            // missing key only skips its own setting.
            if (st == kuE_NOT_AVAILABLE)
                return st;
            if (st == kuS_OK)
                s->setValue(v);
        }
    }
    return kuS_OK;
}

} // namespace ku::ZARN
