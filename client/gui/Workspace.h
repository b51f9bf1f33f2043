#pragma once

// What the workspace's "gui" section builds and the program keeps: the main
// window's stack and the docked window stacks. Toolbars and preference panels
// join it with the toolbar framework.
#include <memory>
#include <vector>

namespace ku::client::gui {

class WindowStack;
class MainWindowStack;

class Workspace {
public:
    Workspace();
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;
    // Deletes the docked stacks in the order they were added, then the main stack.
    virtual ~Workspace();

    MainWindowStack* getMainWindowStack() const { return mainStack.get(); }
    // Takes the stack; false for null.
    bool addWindowStack(WindowStack* stack);
    const std::vector<WindowStack*>& getWindowStacks() const { return stacks; }

private:
    std::unique_ptr<MainWindowStack> mainStack;
    std::vector<WindowStack*> stacks;
};

}  // namespace ku::client::gui
