/*
 * Keeps the stacks and toolbars it is given and deletes them in its destructor, so each pointer
 * must come from new, be added once only and not be deleted by its caller afterwards.
 */
#include "gui/Workspace.h"

#include "gui/Toolbar.h"
#include "gui/WindowStack.h"

namespace ku::client::gui {

Workspace::Workspace() : mainStack(std::make_unique<MainWindowStack>(Dockable::Main)) {}

Workspace::~Workspace()
{
    for (WindowStack* s : stacks)
        delete s;
    stacks.clear();
    for (Toolbar* t : toolbars)
        delete t;
    toolbars.clear();
}

bool Workspace::addWindowStack(WindowStack* stack)
{
    if (!stack)
        return false;
    stacks.push_back(stack);
    return true;
}

bool Workspace::addToolbar(Toolbar* toolbar)
{
    if (!toolbar)
        return false;
    toolbars.push_back(toolbar);
    return true;
}

}  // namespace ku::client::gui
