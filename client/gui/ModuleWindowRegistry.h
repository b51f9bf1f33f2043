#pragma once

// The module windows of the loaded module libraries, by component name: one
// window is made for every component that offers IQtModuleWindow when its
// library loads, and deleted when the library unloads.
#include "plugrack/Module.h"

#include <map>
#include <string>

namespace ku::client {
class IQtModuleWindow;
}

namespace ku::client::gui {

class ModuleWindowRegistry : public ku::module::IManageObserver {
public:
    ModuleWindowRegistry();
    ModuleWindowRegistry(const ModuleWindowRegistry&) = delete;
    ModuleWindowRegistry& operator=(const ModuleWindowRegistry&) = delete;
    // Leaves the windows to their modules' unloading.
    ~ModuleWindowRegistry() override;

    void moduleLoaded(const ku::module::ModuleEvent& event) override;
    void moduleUnloading(const ku::module::ModuleEvent& event) override;

    IQtModuleWindow* find(const std::wstring& id) const;
    int count() const { return static_cast<int>(windows.size()); }
    // In code-unit order of the identifiers; null past the end.
    IQtModuleWindow* getAt(int index) const;

private:
    void registerModuleWindows(ku::module::IModuleRecord* record);
    void scanLoadedModules();
    std::map<std::wstring, IQtModuleWindow*> windows;
};

}  // namespace ku::client::gui
