#include "gui/ModuleStatusBar.h"

#include "gui/IQtStatusWidget.h"

#include "partloom/Component.h"

#include <QStatusBar>

namespace ku::client::gui {

namespace {

std::wstring moduleName(const ku::module::IModuleRecord* record)
{
    const ku::module::IModuleDescription* d = record ? record->getDescription() : nullptr;
    const wchar_t* name = d ? d->getName() : nullptr;
    return name ? std::wstring(name) : std::wstring();
}

}  // namespace

ModuleStatusBar::ModuleStatusBar(QStatusBar* statusBar) : statusBar(statusBar)
{
    scanLoadedModules();
    ku::module::ModuleContext::sGetSingleton()->getModuleManager()->addObserver(this);
}

ModuleStatusBar::~ModuleStatusBar()
{
    ku::module::ModuleContext::sGetSingleton()->getModuleManager()->removeObserver(this);
    widgets.clear();
}

void ModuleStatusBar::addModule(const ku::module::IModuleRecord* record)
{
    const std::wstring name = moduleName(record);
    if (name.empty())
        return;
    ku::component::IComponentInfo* info =
        ku::component::ComponentContext::sGetSingleton()->getRegistry()->find(name);
    if (!info)
        return;
    if (auto* w = static_cast<IQtStatusWidget*>(info->create(typeid(IQtStatusWidget))))
        addWidget(name, w);
}

void ModuleStatusBar::scanLoadedModules()
{
    ku::module::ModuleManager* m = ku::module::ModuleContext::sGetSingleton()->getModuleManager();
    for (int i = 0; i < m->getModuleCount(); ++i)
        addModule(m->getModuleRecord(i));
}

void ModuleStatusBar::moduleLoaded(const ku::module::ModuleEvent& event)
{
    addModule(event.second);
}

void ModuleStatusBar::moduleUnloading(const ku::module::ModuleEvent& event)
{
    const std::wstring name = moduleName(event.second);
    if (!name.empty() && hasWidget(name))
        removeWidget(name);
}

bool ModuleStatusBar::addWidget(const std::wstring& name, IQtStatusWidget* widget)
{
    auto it = widgets.find(name);
    // A second module of the same name takes the place: the first one's widget
    // leaves the bar, or it would stay there with nothing to remove it.
    if (it != widgets.end() && statusBar && it->second && it->second != widget)
        if (QWidget* old = it->second->getWidget(statusBar))
            statusBar->removeWidget(old);
    widgets[name] = widget;
    if (statusBar && widget) {
        const bool permanent = widget->isPermanent();
        const int stretch = widget->getStretch();
        if (QWidget* w = widget->getWidget(statusBar)) {
            if (permanent)
                statusBar->addPermanentWidget(w, stretch);
            else
                statusBar->addWidget(w, stretch);
            // The main window starts with its bar hidden (the view draws its own
            // status line); a module's widget there is meant to be seen.
            statusBar->show();
        }
    }
    return true;
}

bool ModuleStatusBar::removeWidget(const std::wstring& name)
{
    auto it = widgets.find(name);
    if (statusBar && it != widgets.end() && it->second)
        if (QWidget* w = it->second->getWidget(statusBar))
            statusBar->removeWidget(w);
    widgets.erase(name);
    // The last module widget gone: the bar goes back out of sight.
    if (statusBar && widgets.empty())
        statusBar->hide();
    return true;
}

bool ModuleStatusBar::hasWidget(const std::wstring& name) const
{
    return widgets.count(name) != 0;
}

}  // namespace ku::client::gui
