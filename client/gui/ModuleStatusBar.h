#pragma once

// The modules' widgets in the main window's status bar: for every loaded
// module, the component named like the module that offers IQtStatusWidget.
#include "plugrack/Module.h"

#include <map>
#include <string>

class QStatusBar;

namespace ku::client {
class IQtStatusWidget;
}

namespace ku::client::gui {

class ModuleStatusBar : public ku::module::IManageObserver {
public:
    // Without a status bar the widgets are only recorded.
    explicit ModuleStatusBar(QStatusBar* statusBar);
    ModuleStatusBar(const ModuleStatusBar&) = delete;
    ModuleStatusBar& operator=(const ModuleStatusBar&) = delete;
    // Stops observing; the widgets stay where they are.
    ~ModuleStatusBar() override;

    void moduleLoaded(const ku::module::ModuleEvent& event) override;
    void moduleUnloading(const ku::module::ModuleEvent& event) override;

    bool addWidget(const std::wstring& name, IQtStatusWidget* widget);
    // Callers check hasWidget first.
    bool removeWidget(const std::wstring& name);
    bool hasWidget(const std::wstring& name) const;

private:
    void addModule(const ku::module::IModuleRecord* record);
    void scanLoadedModules();

    std::map<std::wstring, IQtStatusWidget*> widgets;
    QStatusBar* statusBar;
};

}  // namespace ku::client::gui
