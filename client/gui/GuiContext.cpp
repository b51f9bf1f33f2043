/*
 * Owns the main window, the workspace, the registry of module windows and the module status bar,
 * and offers them through a single instance made on first use. Calls that name a window look its
 * id up in the registry and then act either on the stack that holds it or on its widget alone. An
 * unknown id does nothing, and the queries answer false.
 */
#include "gui/GuiContext.h"

#include "gui/IQtModuleWindow.h"
#include "gui/MainWindow.h"
#include "gui/ModuleStatusBar.h"
#include "gui/ModuleWindowRegistry.h"
#include "gui/WindowStack.h"
#include "gui/Workspace.h"

#include <QMenuBar>
#include <QStatusBar>

namespace ku::client::gui {

namespace {
GuiContext* gInstance = nullptr;

QWidget* widgetOf(IQtModuleWindow* w)
{
    return w ? w->getWidget(nullptr) : nullptr;
}
}  // namespace

GuiContext::GuiContext()
{
    gInstance = this; // the members may ask for the context while they are made
    mainWindow = new MainWindow();
    workspace = new Workspace();
    moduleWindowRegistry = new ModuleWindowRegistry();
    moduleStatusBar = new ModuleStatusBar(mainWindow->statusBar());
}

GuiContext::~GuiContext()
{
    // Cleared first, so exists() is false while the members go. Their destructors must not call
    // instance(), which would then build a second context. The main window is deleted last because
    // the status bar object was made on its status bar.
    gInstance = nullptr;
    delete moduleStatusBar;
    delete moduleWindowRegistry;
    delete workspace;
    delete mainWindow;
}

GuiContext* GuiContext::instance()
{
    // The result is not stored here because the constructor sets gInstance itself.
    if (!gInstance)
        new GuiContext();
    return gInstance;
}

bool GuiContext::exists()
{
    return gInstance != nullptr;
}

void GuiContext::deleteInstance()
{
    delete gInstance;
}

IQtModuleWindow* GuiContext::findModuleWindow(const std::wstring& id)
{
    return moduleWindowRegistry ? moduleWindowRegistry->find(id) : nullptr;
}

void GuiContext::showModuleWindow(const std::wstring& id)
{
    IQtModuleWindow* w = findModuleWindow(id);
    if (WindowStack* s = w ? WindowStack::findStackContaining(w) : nullptr)
        s->showModuleWindow(w);
}

void GuiContext::hideModuleWindow(const std::wstring& id, bool onlyIfDocked)
{
    IQtModuleWindow* w = findModuleWindow(id);
    WindowStack* s = w ? WindowStack::findStackContaining(w) : nullptr;
    if (!s)
        return;
    // With this flag a stack is hidden only if its widget is a dock widget attached to the main
    // window; a floating one, or a stack of another kind, stays.
    if (onlyIfDocked) {
        auto* dock = qobject_cast<QDockWidget*>(s->getWidget());
        if (!dock || dock->isFloating())
            return;
    }
    s->hideModuleWindow(w);
}

void GuiContext::showModuleWidget(const std::wstring& id)
{
    if (QWidget* w = widgetOf(findModuleWindow(id)))
        w->show();
}

void GuiContext::hideModuleWidget(const std::wstring& id)
{
    if (QWidget* w = widgetOf(findModuleWindow(id)))
        w->hide();
}

bool GuiContext::isModuleWidgetVisible(const std::wstring& id)
{
    QWidget* w = widgetOf(findModuleWindow(id));
    // isVisible() is also false when a parent is hidden, even if the widget itself was shown.
    return w && w->isVisible();
}

void GuiContext::setModuleWidgetEnabled(const std::wstring& id, bool enabled)
{
    if (QWidget* w = widgetOf(findModuleWindow(id)))
        w->setEnabled(enabled);
}

bool GuiContext::isModuleWidgetEnabled(const std::wstring& id)
{
    QWidget* w = widgetOf(findModuleWindow(id));
    return w && !w->testAttribute(Qt::WA_Disabled);
}

void GuiContext::setAllWidgetsEnabled(bool enabled)
{
    if (moduleWindowRegistry)
        for (int i = 0; i < moduleWindowRegistry->count(); ++i)
            if (QWidget* w = widgetOf(moduleWindowRegistry->getAt(i)))
                w->setEnabled(enabled);
    if (QMenuBar* bar = QtMenuContext::instance()->getMenuBar())
        bar->setEnabled(enabled);
}

void GuiContext::showPreferences(bool unused)
{
    if (workspace)
        workspace->preferencePanels().exec(unused);
}

QtMenuContext* QtMenuContext::instance()
{
    // Made at the first call and kept until the program ends, independent of the life of
    // GuiContext.
    static QtMenuContext context;
    return &context;
}

}  // namespace ku::client::gui
