#pragma once

class QWidget;

namespace ku::client {

// A module's widget in the main window's status bar: the component named
// like the module that offers this interface.
class IQtStatusWidget {
public:
    virtual ~IQtStatusWidget() = default;
    // Made with that parent on the first call; later calls give the same widget.
    virtual QWidget* getWidget(QWidget* parent) = 0;
    // In the permanent (right-hand) part of the status bar.
    virtual bool isPermanent() = 0;
    virtual int getStretch() = 0;
};

}  // namespace ku::client
