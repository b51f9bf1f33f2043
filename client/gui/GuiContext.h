#pragma once

#include <string>

namespace ku::client {
class IQtModuleWindow;
}

namespace ku::client::gui {

class MainWindow;

// The window framework's context: the main window and the module windows.
// The module window registry and the window stacks are not built yet, so no
// module window is ever registered.
class GuiContext {
public:
    static GuiContext* instance();
    static bool exists();
    static void deleteInstance();

    MainWindow* getMainWindow() const { return mainWindow; }
    IQtModuleWindow* findModuleWindow(const std::wstring& id) const;
    void showModuleWindow(const std::wstring& id);
    void hideModuleWindow(const std::wstring& id, bool onlyIfDocked);
    void setAllWidgetsEnabled(bool enabled);

private:
    GuiContext();
    ~GuiContext();
    MainWindow* mainWindow;
};

}  // namespace ku::client::gui
