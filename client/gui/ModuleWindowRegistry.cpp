/*
 * Makes module windows through the component registry and keeps them in a map by component name.
 * The constructor's scan and later load events both end in registerModuleWindows, so modules
 * loaded before or after this object get the same treatment. An unload event deletes the windows,
 * so a pointer from find or getAt must not be kept beyond it.
 */
#include "gui/ModuleWindowRegistry.h"

#include "gui/IQtModuleWindow.h"

#include "partloom/Component.h"

namespace ku::client::gui {

ModuleWindowRegistry::ModuleWindowRegistry()
{
    scanLoadedModules();
    ku::module::ModuleContext::sGetSingleton()->getModuleManager()->addObserver(this);
}

ModuleWindowRegistry::~ModuleWindowRegistry()
{
    ku::module::ModuleContext::sGetSingleton()->getModuleManager()->removeObserver(this);
    windows.clear();
}

void ModuleWindowRegistry::registerModuleWindows(ku::module::IModuleRecord* record)
{
    const ku::module::IModuleDescription* d = record ? record->getDescription() : nullptr;
    if (!d)
        return;
    ku::component::ComponentRegistry* components = ku::component::ComponentContext::sGetSingleton()->getRegistry();
    const int n = d->getComponentCount();
    for (int i = 0; i < n; ++i) {
        const wchar_t* name = d->getComponentName(i);
        if (!name || !*name)
            continue;
        ku::component::IComponentInfo* info = components->find(name);
        if (!info)
            continue;
        // The component is asked for this one interface; a null answer leaves it out of the map.
        auto* w = static_cast<IQtModuleWindow*>(info->create(typeid(IQtModuleWindow)));
        if (!w)
            continue;
        // A name registered again keeps the window made last.
        windows[name] = w;
    }
}

void ModuleWindowRegistry::scanLoadedModules()
{
    ku::module::ModuleManager* m = ku::module::ModuleContext::sGetSingleton()->getModuleManager();
    for (int i = 0; i < m->getModuleCount(); ++i)
        registerModuleWindows(m->getModuleRecord(i));
}

void ModuleWindowRegistry::moduleLoaded(const ku::module::ModuleEvent& event)
{
    registerModuleWindows(event.second);
}

void ModuleWindowRegistry::moduleUnloading(const ku::module::ModuleEvent& event)
{
    const ku::module::IModuleDescription* d = event.second ? event.second->getDescription() : nullptr;
    if (!d)
        return;
    for (int i = 0; i < d->getComponentCount(); ++i) {
        const wchar_t* name = d->getComponentName(i);
        if (!name || !*name)
            continue;
        auto it = windows.find(name);
        if (it == windows.end())
            continue;
        IQtModuleWindow* w = it->second;
        // The entry goes before the window does, so a lookup made while the window is being
        // destroyed cannot return it.
        windows.erase(it);
        delete w;
    }
}

IQtModuleWindow* ModuleWindowRegistry::find(const std::wstring& id) const
{
    auto it = windows.find(id);
    return it == windows.end() ? nullptr : it->second;
}

// With three windows, 0 to 2 give a window and 3 gives null. Loading or unloading a module can
// shift the positions.
IQtModuleWindow* ModuleWindowRegistry::getAt(int index) const
{
    if (index < 0 || index >= count())
        return nullptr;
    // Map iterators cannot jump, so this walks index steps from the start.
    auto it = windows.begin();
    std::advance(it, index);
    return it->second;
}

}  // namespace ku::client::gui
