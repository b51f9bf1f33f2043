#pragma once

// The window framework's owner: the main window, the workspace (stacks,
// toolbars, preference pages), the module window registry, the module status
// bar; and the module windows' show, hide and enable
// operations by identifier. The menu context keeps the menu bar that modules
// add items to.
#include <string>

class QMenuBar;

namespace ku::client {
class IQtModuleWindow;
}

namespace ku::client::gui {

class MainWindow;
class Workspace;
class ModuleWindowRegistry;
class ModuleStatusBar;

class GuiContext {
public:
    // Made on the first call; members made later already find it.
    static GuiContext* instance();
    static bool exists();
    static void deleteInstance();

    virtual ~GuiContext();
    virtual MainWindow* getMainWindow() { return mainWindow; }
    virtual Workspace* getWorkspace() { return workspace; }
    virtual ModuleWindowRegistry* getModuleWindowRegistry() { return moduleWindowRegistry; }

    IQtModuleWindow* findModuleWindow(const std::wstring& id);
    void showModuleWindow(const std::wstring& id);
    // With onlyIfDocked, only a window in a docked (not floating) dock window is hidden.
    void hideModuleWindow(const std::wstring& id, bool onlyIfDocked);
    void showModuleWidget(const std::wstring& id);
    void hideModuleWidget(const std::wstring& id);
    bool isModuleWidgetVisible(const std::wstring& id);
    void setModuleWidgetEnabled(const std::wstring& id, bool enabled);
    bool isModuleWidgetEnabled(const std::wstring& id);
    void setAllWidgetsEnabled(bool enabled);
    // Runs the Preferences dialog of the workspace.
    void showPreferences(bool);

private:
    GuiContext();
    MainWindow* mainWindow = nullptr;
    Workspace* workspace = nullptr;
    ModuleWindowRegistry* moduleWindowRegistry = nullptr;
    ModuleStatusBar* moduleStatusBar = nullptr;
};

class IMenuContext {
public:
    virtual ~IMenuContext() = default;
};

class QtMenuContext : public IMenuContext {
public:
    static QtMenuContext* instance();
    void setMenuBar(QMenuBar* bar) { menuBar = bar; }
    QMenuBar* getMenuBar() const { return menuBar; }

private:
    QMenuBar* menuBar = nullptr;
};

}  // namespace ku::client::gui
