/*
 * Gives the components their way to the engine and builds the zoom buttons. A click runs zoom(),
 * which looks up the engine through engineApi() and asks its autopilot for one step at the speed
 * set in the view preferences.
 */
#include "components/ViewTools.h"

#include "Module.h"
#include "components/EngineAccess.h"
#include "components/ViewPreferences.h"

#include "core/API.h"

#include <QAction>
#include <QApplication>
#include <QToolBar>
#include <QToolButton>

#include <cstdio>

namespace ku::client::components {

namespace {
ApiSource gSource = nullptr;
}

ku::ZARN::API* engineApi()
{
    // The source is called each time and its result is not kept, so null now may be an engine
    // later.
    return gSource ? gSource() : Module::getApi();
}

void setApiSource(ApiSource source)
{
    gSource = source;
}

QWidget* ZoomTool::createWidget(QWidget* parent)
{
    auto tr = [](const char* text) { return QApplication::translate("ZoomTool", text); };
    action = new QAction(zoomIn ? tr("Zoom In") : tr("Zoom Out"), parent);
    action->setObjectName(zoomIn ? QStringLiteral("zoomInAction") : QStringLiteral("zoomOutAction"));
    action->setToolTip(zoomIn ? tr("Zoom in to the centre of the view") : tr("Zoom out from the centre of the view"));
    // The connection is kept because the action belongs to the parent and can outlive this tool,
    // whose bare this the lambda holds.
    pressed = QObject::connect(action, &QAction::triggered, action, [this] { zoom(); });
    if (auto* bar = qobject_cast<QToolBar*>(parent)) {
        bar->addAction(action);
        // The toolbar makes the button itself, so it can be asked for only after addAction().
        QWidget* button = bar->widgetForAction(action);
        if (button)
            button->setObjectName(zoomIn ? QStringLiteral("ZoomInTool") : QStringLiteral("ZoomOutTool"));
        return button;
    }
    // Outside a toolbar: a button of its own.
    auto* button = new QToolButton(parent);
    button->setObjectName(zoomIn ? QStringLiteral("ZoomInTool") : QStringLiteral("ZoomOutTool"));
    button->setDefaultAction(action);
    return button;
}

ZoomTool::~ZoomTool()
{
    QObject::disconnect(pressed);
}

bool ZoomTool::zoom()
{
    ku::ZARN::API* api = engineApi();
    ku::ZARN::NavigationContext* nav = api ? api->getNavigationContext() : nullptr;
    ku::IAutopilot* autopilot = nav ? nav->getAutopilotModel() : nullptr;
    // One test covers a missing engine, navigation context or autopilot, as null is passed down
    // the chain.
    if (!autopilot) {
        std::fprintf(stderr, "Solvane: zoom: no engine is bound\n");
        return false;
    }
    // The autopilot moves the view only while it is the active navigation.
    autopilot->activate();
    return autopilot->zoomToScreenPoint(0, 0, zoomIn, ViewPreferences::zoomSpeed());
}

}  // namespace ku::client::components
