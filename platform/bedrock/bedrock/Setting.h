#pragma once

#include "bedrock/Export.h"

#include <string>
#include <vector>

namespace ku {

class Setting;

// A named group of settings. Every group enters a process-wide table on
// construction and leaves it on destruction.
class BEDROCK_API SettingGroup {
public:
    explicit SettingGroup(const char* name);
    virtual ~SettingGroup();
    SettingGroup(const SettingGroup&) = delete;
    SettingGroup& operator=(const SettingGroup&) = delete;

    virtual const char* getName() const;
    virtual int getSettingCount() const;
    virtual Setting* getSetting(int index) const;
    virtual Setting* getSetting(const char* name) const;

    static int getGroupCount();
    static SettingGroup* getGroup(int index);
    static SettingGroup* findGroup(const char* name);

private:
    friend class Setting;
    void addSetting(Setting* s);
    void removeSetting(Setting* s);

    std::string _name;
    std::vector<Setting*> _settings;
};

// The base of every typed setting: its group, name, change callback and an
// enabled flag.
class BEDROCK_API Setting {
public:
    using ChangeCallback = void (SettingGroup::*)();

    Setting(SettingGroup& group, const char* name, ChangeCallback onChange);
    virtual ~Setting();
    Setting(const Setting&) = delete;
    Setting& operator=(const Setting&) = delete;

    virtual SettingGroup& getSettingGroup() const;
    virtual const char* getName() const;
    // The value operations of the typed settings.
    virtual void fromString(const char16_t* text) = 0;
    virtual std::u16string toString() const = 0;
    virtual double getValue() const = 0;
    virtual void setValue(double value) = 0;
    // 0 bool, 1 int, 2 float, 3 double.
    virtual int getType() const = 0;
    virtual void setEnabled(bool enabled);
    virtual bool getEnabled() const;

protected:
    // Runs the change callback on the owning group, when there is one.
    void notifyChanged();

private:
    SettingGroup& _group;
    std::string _name;
    ChangeCallback _onChange;
    bool _enabled = true;
};

} // namespace ku
