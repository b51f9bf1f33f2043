#include "gui/GuiContext.h"

#include "gui/MainWindow.h"

#include <QMenuBar>

namespace ku::client::gui {

namespace {
GuiContext* gInstance = nullptr;
}

GuiContext::GuiContext() : mainWindow(nullptr)
{
    gInstance = this; // the main window may ask for the context while it is made
    mainWindow = new MainWindow();
}

GuiContext::~GuiContext()
{
    delete mainWindow;
    gInstance = nullptr;
}

GuiContext* GuiContext::instance()
{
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

IQtModuleWindow* GuiContext::findModuleWindow(const std::wstring&) const
{
    return nullptr;
}

void GuiContext::showModuleWindow(const std::wstring&) {}

void GuiContext::hideModuleWindow(const std::wstring&, bool) {}

void GuiContext::setAllWidgetsEnabled(bool enabled)
{
    if (mainWindow)
        mainWindow->menuBar()->setEnabled(enabled);
}

}  // namespace ku::client::gui
