// The module library of navigation: the module "NavigateModule", which the
// program asks to show or hide the on-screen elements, and the module window
// "NavigateWindow" with the compass and the zoom controls.
#include "INavigateContext.h"
#include "NavigatePanel.h"

#include "gui/IQtModuleWindow.h"
#include "gui/IQtToolWidget.h"
#include "partloom/Library.h"
#include "plugrack/Module.h"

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
    bool shutdown(void*) override { return true; }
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
            s.panel->setNorthUpHandler([] {
                std::fprintf(stderr, "Solvane: NavigateWindow: turning the view north up is not available yet\n");
            });
        } else if (parent && s.panel->parentWidget() != parent) {
            s.panel->setParent(parent);
        }
        return s.panel;
    }
};

struct ModuleTrait {
    static const wchar_t* name() { return L"NavigateModule"; }
    static void addInterfaces(ku::component::ComponentInfoBase& info) { info.addInterface(L"IModule"); }
    static void* create(const std::type_info& wanted)
    {
        return ku::component::createAs<NavigateModule, ku::module::IModule>(wanted);
    }
};

struct WindowTrait {
    static const wchar_t* name() { return L"NavigateWindow"; }
    static void addInterfaces(ku::component::ComponentInfoBase& info) { info.addInterface(L"IQtModuleWindow"); }
    static void* create(const std::type_info& wanted)
    {
        return ku::component::createAs<NavigateWindow, ku::client::IQtModuleWindow>(wanted);
    }
};

const bool registered = [] {
    auto* lib = ku::component::library::getLibrary();
    lib->add(ku::component::ComponentInfo<ModuleTrait>::instance());
    lib->add(ku::component::ComponentInfo<WindowTrait>::instance());
    return true;
}();

}  // namespace

}  // namespace ku::navigate

PARTLOOM_LIBRARY_EXPORTS()
