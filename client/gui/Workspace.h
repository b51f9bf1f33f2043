#pragma once

// What the workspace's "gui" section builds and the program keeps: the main
// window's stack, the docked window stacks, the toolbars and the pages of the
// Preferences dialog.
#include "gui/PreferencePanelContainer.h"

#include <memory>
#include <vector>

namespace ku::client::gui {

class WindowStack;
class MainWindowStack;
class Toolbar;

class Workspace {
public:
    Workspace();
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;
    // Deletes the docked stacks, then the toolbars, each in the order they
    // were added, then the Preferences dialog, then the main stack.
    virtual ~Workspace();

    MainWindowStack* getMainWindowStack() const { return mainStack.get(); }
    // Takes the stack; false for null.
    bool addWindowStack(WindowStack* stack);
    const std::vector<WindowStack*>& getWindowStacks() const { return stacks; }
    // Takes the toolbar; false for null.
    bool addToolbar(Toolbar* toolbar);
    const std::vector<Toolbar*>& getToolbars() const { return toolbars; }
    PreferencePanelContainer& preferencePanels() { return panels; }

private:
    std::unique_ptr<MainWindowStack> mainStack;
    std::vector<WindowStack*> stacks;
    std::vector<Toolbar*> toolbars;
    PreferencePanelContainer panels;
};

}  // namespace ku::client::gui
