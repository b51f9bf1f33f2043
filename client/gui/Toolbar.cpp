#include "gui/Toolbar.h"

#include "gui/GuiContext.h"
#include "gui/IQtToolWidget.h"
#include "gui/MainWindow.h"

#include <QToolBar>

namespace ku::client::gui {

Qt::ToolBarArea Toolbar::toQtToolBarArea(Location location)
{
    switch (location) {
    case Left:
        return Qt::LeftToolBarArea;
    case Right:
        return Qt::RightToolBarArea;
    case Bottom:
        return Qt::BottomToolBarArea;
    default:
        return Qt::TopToolBarArea;
    }
}

Toolbar::Toolbar(const std::wstring& name, Location location) : location(location)
{
    MainWindow* mw = GuiContext::instance()->getMainWindow();
    toolBar = new QToolBar(mw);
    toolBar->setObjectName(QString::fromStdWString(name));
    toolBar->setWindowTitle(toolBar->objectName());
    mw->addToolBar(toQtToolBarArea(location), toolBar);
    // Its toggle stays in the main window's dock menu (the "&Window" menu).
    toolBar->toggleViewAction()->setVisible(true);
    if (location == Hidden)
        toolBar->hide();
}

Toolbar::~Toolbar()
{
    tools.clear();
}

bool Toolbar::addTool(IQtToolWidget* tool)
{
    if (!tool)
        return false;
    tools.push_back(tool);
    const QList<QWidget*> before = toolBar->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    tool->createWidget(toolBar);
    // A tool may only make children of the toolbar, as toolbars that laid out
    // their children themselves allowed; those the toolbar was not given are
    // added in the order they were made.
    for (QWidget* w : toolBar->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (before.contains(w) || w->isWindow())
            continue;
        bool placed = false;
        for (QAction* a : toolBar->actions())
            placed = placed || toolBar->widgetForAction(a) == w;
        if (!placed)
            toolBar->addWidget(w);
    }
    return true;
}

}  // namespace ku::client::gui
