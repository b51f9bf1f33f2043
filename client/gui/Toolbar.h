#pragma once

// A toolbar of the workspace: a QToolBar of the main window holding the tools
// that modules contribute.
#include "gui/Dockable.h"

#include <string>
#include <vector>

class QToolBar;

namespace ku::client {
class IQtToolWidget;
}

namespace ku::client::gui {

class Toolbar final : public Dockable {
public:
    // The toolbar joins the main window at once, in the area of the location
    // (Left, Right, Top, Bottom; Hidden starts hidden at the top; anything else is Top).
    Toolbar(const std::wstring& name, Location location);
    Toolbar(const Toolbar&) = delete;
    Toolbar& operator=(const Toolbar&) = delete;
    // The tools belong to their modules and the QToolBar to the main window.
    ~Toolbar();

    // False for null; otherwise the tool makes its widgets in the toolbar.
    bool addTool(IQtToolWidget* tool);
    virtual QToolBar* getWidget() { return toolBar; }
    const std::vector<IQtToolWidget*>& getTools() const { return tools; }
    Location getLocation() const { return location; }

    static Qt::ToolBarArea toQtToolBarArea(Location location);

private:
    std::vector<IQtToolWidget*> tools;
    QToolBar* toolBar = nullptr;
    Location location;
};

}  // namespace ku::client::gui
