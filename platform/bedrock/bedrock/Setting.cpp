/*
 * Links settings to their groups and groups to one process-wide table, by plain pointers that own
 * nothing. Constructors enter an object and destructors take it out, so lookups see what is alive
 * at that moment. The mutex guards the table of groups; a group's own list of settings has no
 * lock, so its callers must serialise access to it.
 */
#include "bedrock/Setting.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace ku {
namespace {

// Built on first use: groups are static objects of other translation units.
struct GroupTable {
    std::mutex mutex;
    std::vector<SettingGroup*> groups;
};

GroupTable& table()
{
    // A static group's constructor completes this table before the group itself is complete, so at
    // exit the table is destroyed after the group and the group can still leave it.
    static GroupTable t;
    return t;
}

} // namespace

SettingGroup::SettingGroup(const char* name) : _name(name ? name : "")
{
    GroupTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.groups.push_back(this);
}

SettingGroup::~SettingGroup()
{
    GroupTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.groups.erase(std::remove(t.groups.begin(), t.groups.end(), this), t.groups.end());
}

const char* SettingGroup::getName() const
{
    return _name.c_str();
}

int SettingGroup::getSettingCount() const
{
    return static_cast<int>(_settings.size());
}

Setting* SettingGroup::getSetting(int index) const
{
    if (index < 0 || index >= static_cast<int>(_settings.size()))
        return nullptr;
    // Indexes follow construction order, and removing a setting moves the later ones down by one.
    return _settings[static_cast<size_t>(index)];
}

Setting* SettingGroup::getSetting(const char* name) const
{
    if (!name)
        return nullptr;
    for (Setting* s : _settings)
        if (std::strcmp(s->getName(), name) == 0)
            return s;
    return nullptr;
}

int SettingGroup::getGroupCount()
{
    GroupTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    return static_cast<int>(t.groups.size());
}

SettingGroup* SettingGroup::getGroup(int index)
{
    GroupTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (index < 0 || index >= static_cast<int>(t.groups.size()))
        return nullptr;
    // The lock ends with this call, so the caller must make sure the group outlives its use of the
    // pointer.
    return t.groups[static_cast<size_t>(index)];
}

SettingGroup* SettingGroup::findGroup(const char* name)
{
    if (!name)
        return nullptr;
    GroupTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    // Among groups of equal name, the one constructed first wins.
    for (SettingGroup* g : t.groups)
        if (g->_name == name)
            return g;
    return nullptr;
}

void SettingGroup::addSetting(Setting* s)
{
    _settings.push_back(s);
}

void SettingGroup::removeSetting(Setting* s)
{
    _settings.erase(std::remove(_settings.begin(), _settings.end(), s), _settings.end());
}

Setting::Setting(SettingGroup& group, const char* name, ChangeCallback onChange)
    : _group(group), _name(name ? name : ""), _onChange(onChange)
{
    _group.addSetting(this);
}

Setting::~Setting()
{
    // The group must outlive its settings. Settings that are members of a derived group meet this,
    // since members are destroyed before the base.
    _group.removeSetting(this);
}

SettingGroup& Setting::getSettingGroup() const
{
    return _group;
}

const char* Setting::getName() const
{
    return _name.c_str();
}

void Setting::setEnabled(bool enabled)
{
    _enabled = enabled;
}

bool Setting::getEnabled() const
{
    return _enabled;
}

void Setting::notifyChanged()
{
    if (_onChange)
        (_group.*_onChange)();
}

} // namespace ku
