#pragma once

class QWidget;

namespace ku::client {

// A tool that a module places into a toolbar of the workspace, created by
// component name.
class IQtToolWidget {
public:
    virtual ~IQtToolWidget() = default;
    // Makes the tool's widgets as children of the toolbar; the result is not used.
    virtual QWidget* createWidget(QWidget* parent) = 0;
};

}  // namespace ku::client
