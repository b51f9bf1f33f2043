#pragma once

class QWidget;

namespace ku::client {

// A module's window, created by component name. The window framework that
// places these is not built yet.
class IQtModuleWindow {
public:
    virtual ~IQtModuleWindow() = default;
    virtual QWidget* getWidget(QWidget* parent) = 0;
};

}  // namespace ku::client
