// The module library of navigation: the module "NavigateModule", which the
// program asks to show or hide the on-screen elements, and the module window
// "NavigateWindow" with the compass and the zoom controls.
#include "INavigateContext.h"
#include "NavigatePanel.h"
#include "NorthUp.h"

#include "bedrock/System.h"
#include "core/API.h"
#include "core/Contexts.h"
#include "core/IRender.h"
#include "gui/IQtModuleWindow.h"
#include "gui/IQtToolWidget.h"
#include "modules/ModuleComponents.h"
#include "partloom/Library.h"
#include "plugrack/Module.h"
#include "scaffold/ApiLoader.h"

#include <QLayout>
#include <QPointer>

#include <cstdio>

namespace ku::navigate {

namespace {

// The elements' state lives here so the program may ask before the window exists.
struct State {
    bool visible[INavigateContext::kElementCount] = {true, true};
    QPointer<NavigatePanel> panel;
};

State& state()
{
    static State* s = new State; // outlives the widgets, which Qt deletes
    return *s;
}

// The engine, bound at the first turn of the compass; let go at shutdown.
struct Engine {
    ku::ZARN::ApiLoader loader;
    ku::ZARN::API* api = nullptr;
    bool released = false;

    ku::ZARN::API* get()
    {
        if (!api && !released && (loader.isOpen() || loader.open()))
            loader.loadAPI(api);
        return api;
    }
    void release()
    {
        if (api)
            loader.releaseAPI();
        api = nullptr;
        released = true;
    }
};

Engine& engine()
{
    static Engine* e = new Engine; // outlives the module's objects
    return *e;
}

void northUp()
{
    ku::ZARN::API* api = engine().get();
    ku::ZARN::RenderContext* rc = api ? api->getRenderContext() : nullptr;
    ku::ICamera* camera = rc ? rc->getCamera() : nullptr;
    ku::ZARN::NavigationContext* nav = api ? api->getNavigationContext() : nullptr;
    ku::IAutopilot* autopilot = nav ? nav->getAutopilotModel() : nullptr;
    if (!camera || !autopilot) {
        std::fprintf(stderr, "Solvane: NavigateWindow: no engine is bound to turn the view north up\n");
        return;
    }
    if (!turnNorthUp(*camera, *autopilot, ku::System::getPlanetRadius()))
        std::fprintf(stderr, "Solvane: NavigateWindow: the view could not be turned north up\n");
}

bool validElement(int element) { return element >= 0 && element < INavigateContext::kElementCount; }

// The program's own zoom tools, made into the panel. The program keeps the
// tool objects it makes.
void addZoomTools(NavigatePanel* panel)
{
    QLayout* row = panel->zoomControls()->layout();
    auto* registry = ku::component::ComponentContext::sGetSingleton()->getRegistry();
    for (const wchar_t* name : {L"ZoomInTool", L"ZoomOutTool"}) {
        ku::component::IComponentInfo* info = registry ? registry->find(name) : nullptr;
        auto* tool = info ? static_cast<ku::client::IQtToolWidget*>(info->create(typeid(ku::client::IQtToolWidget)))
                          : nullptr;
        QWidget* w = tool ? tool->createWidget(panel->zoomControls()) : nullptr;
        if (!w) {
            std::fprintf(stderr, "Solvane: NavigateWindow: the tool %ls is not available\n", name);
            continue;
        }
        row->addWidget(w);
    }
}

class NavigateModule final : public ku::module::IModule, public INavigateContext {
public:
    bool init(void*) override { return true; }
    bool shutdown(void*) override
    {
        engine().release();
        return true;
    }
    void setElementVisible(int element, bool visible) override
    {
        if (!validElement(element))
            return;
        state().visible[element] = visible;
        if (state().panel)
            state().panel->setElementVisible(element, visible);
    }
    bool isElementVisible(int element) override { return validElement(element) && state().visible[element]; }
};

class NavigateWindow final : public ku::client::IQtModuleWindow {
public:
    QWidget* getWidget(QWidget* parent) override
    {
        State& s = state();
        if (!s.panel) {
            s.panel = new NavigatePanel(parent);
            addZoomTools(s.panel);
            for (int e = 0; e < INavigateContext::kElementCount; ++e)
                s.panel->setElementVisible(e, s.visible[e]);
            s.panel->setNorthUpHandler(northUp);
        } else if (parent && s.panel->parentWidget() != parent) {
            s.panel->setParent(parent);
        }
        return s.panel;
    }
};

struct Names {
    static constexpr const wchar_t* module = L"NavigateModule";
    static constexpr const wchar_t* window = L"NavigateWindow";
};
const bool registered = ku::client::ModuleComponents<Names, NavigateModule, NavigateWindow>::add();

}  // namespace

}  // namespace ku::navigate

PARTLOOM_LIBRARY_EXPORTS()
