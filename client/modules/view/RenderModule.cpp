// The module library of the 3-D view: the module "RenderModule" binds the
// engine for its windows and lets go of it at shutdown, before the program
// releases the engine; "RenderWindow" is the view's module window.
#include "view/RenderWindow.h"

#include "gui/IQtModuleWindow.h"
#include "modules/ModuleComponents.h"
#include "partloom/Library.h"
#include "plugrack/Module.h"
#include "scaffold/ApiLoader.h"

#include <QPointer>
#include <QWidget>

#include <cstdio>
#include <vector>

namespace ku::render {

namespace {

// One engine binding for the library's windows.
struct Binding {
    ku::ZARN::ApiLoader loader;
    ku::ZARN::API* api = nullptr;
    std::vector<QPointer<RenderSurface>> surfaces;

    ku::ZARN::API* get()
    {
        if (!api && (loader.isOpen() || loader.open()))
            loader.loadAPI(api);
        if (!api)
            std::fprintf(stderr, "Solvane: the 3-D view has no engine: %s\n", loader.lastError().c_str());
        return api;
    }
    void release()
    {
        for (const QPointer<RenderSurface>& s : surfaces)
            if (s)
                s->release();
        surfaces.clear();
        if (api) {
            loader.releaseAPI();
            api = nullptr;
        }
    }
};

Binding& binding()
{
    static Binding* b = new Binding; // outlives the windows; released by shutdown
    return *b;
}

class RenderModule final : public ku::module::IModule {
public:
    bool init(void*) override { return binding().get() != nullptr; }
    bool shutdown(void*) override
    {
        binding().release();
        return true;
    }
};

class RenderWindow final : public ku::client::IQtModuleWindow {
public:
    QWidget* getWidget(QWidget* parent) override
    {
        if (!_widget) {
            RenderSurface* surface = nullptr;
            _widget = createRenderWidget(binding().get(), parent, &surface);
            binding().surfaces.push_back(surface);
        } else if (parent && _widget->parentWidget() != parent) {
            _widget->setParent(parent);
        }
        return _widget;
    }

private:
    QPointer<QWidget> _widget;
};

struct Names {
    static constexpr const wchar_t* module = L"RenderModule";
    static constexpr const wchar_t* window = L"RenderWindow";
};
const bool registered = ku::client::ModuleComponents<Names, RenderModule, RenderWindow>::add();

} // namespace

} // namespace ku::render

PARTLOOM_LIBRARY_EXPORTS()
