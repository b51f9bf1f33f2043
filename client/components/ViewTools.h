#pragma once

// The program's zoom tools ("ZoomInTool", "ZoomOutTool"): a toolbar button
// each that flies the view towards, or away from, the point under the centre
// of the view, by the autopilot's zoom step.
#include "gui/IQtToolWidget.h"

#include <QAction>
#include <QPointer>

namespace ku::client::components {

class ZoomTool : public IQtToolWidget {
public:
    explicit ZoomTool(bool zoomIn) : zoomIn(zoomIn) {}
    // The button stays with its toolbar, no longer reaching this tool.
    ~ZoomTool() override;
    QWidget* createWidget(QWidget* parent) override;
    // One zoom step; false when there is no engine or the centre is off the globe.
    bool zoom();
    QAction* getAction() const { return action; }

private:
    bool zoomIn;
    QPointer<QAction> action;
    QMetaObject::Connection pressed;
};

class ZoomInTool : public ZoomTool {
public:
    ZoomInTool() : ZoomTool(true) {}
};

class ZoomOutTool : public ZoomTool {
public:
    ZoomOutTool() : ZoomTool(false) {}
};

}  // namespace ku::client::components
