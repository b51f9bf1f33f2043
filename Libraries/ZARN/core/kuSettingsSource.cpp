#include "core/kuSettingsSource.h"

#include "bedrock/Setting.h"

namespace ku::ZARN {

kuSettingsSource::~kuSettingsSource() = default;

void kuMemorySettingsSource::set(std::string_view section, std::string_view key, double value)
{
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
    if (kind == kuSettingKind::Bool)
        value = value != 0.0 ? 1.0 : 0.0;
    return kuS_OK;
}

kuStatus kuKitRegistrySource::lookup(std::string_view, std::string_view, kuSettingKind, double&)
{
    // Wire the kit's registry here: with qxGetCoreRegistry() (null: not
    // available), getBool / getInt / getFloat of qxRegistry::kGfx and the key,
    // the incoming value as the default and store true, as the kit's typed
    // getters do for the other GFX settings.
    reportNotAvailable("kit settings registry");
    return kuE_NOT_AVAILABLE;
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
            const kuSettingKind kind =
                type == 0 ? kuSettingKind::Bool : type == 1 ? kuSettingKind::Int : kuSettingKind::Float;
            double v = s->getValue();
            const kuStatus st = source.lookup("GFX", key, kind, v);
            if (st == kuE_NOT_AVAILABLE)
                return st;
            if (st == kuS_OK)
                s->setValue(v);
        }
    }
    return kuS_OK;
}

} // namespace ku::ZARN
