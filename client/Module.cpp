#include "Module.h"

#include "Application.h"
#include "gui/GuiContext.h"
#include "gui/IQtModuleWindow.h"
#include "gui/MainWindow.h"

#include "scaffold/ApiLoader.h"

#include <QWidget>

#include <cstdio>

namespace ku::client {

namespace {
Module* gModule = nullptr;

gui::GuiContext* guiContext()
{
    return gui::GuiContext::exists() ? gui::GuiContext::instance() : nullptr;
}
}  // namespace

Module::Module() : loader(std::make_unique<ku::ZARN::ApiLoader>())
{
    gModule = this;
}

Module::~Module()
{
    loader.reset();
    if (gModule == this)
        gModule = nullptr;
}

bool Module::init(void*)
{
    loader->open();
    ku::ZARN::API* api = nullptr;
    const bool bound = loader->loadAPI(api);
    if (!bound)
        std::fprintf(stderr, "Solvane: %s\n", loader->lastError().c_str());
    return bound;
}

bool Module::shutdown(void*)
{
    loader->releaseAPI();
    return loader->close();
}

ku::ZARN::API* Module::getApi()
{
    return gModule ? gModule->loader->getApi() : nullptr;
}

workspace::IReader* Module::getWorkspaceReader()
{
    Application* app = Application::instance();
    return app ? &app->getReader() : nullptr;
}

void Module::showModuleWindow(const wchar_t* id)
{
    if (auto* gui = guiContext(); gui && id)
        gui->showModuleWindow(id);
}

void Module::hideModuleWindow(const wchar_t* id, bool onlyIfDocked)
{
    if (auto* gui = guiContext(); gui && id)
        gui->hideModuleWindow(id, onlyIfDocked);
}

void Module::showModuleWidget(const wchar_t* id)
{
    if (auto* gui = guiContext(); gui && id)
        gui->showModuleWidget(id);
}

void Module::hideModuleWidget(const wchar_t* id)
{
    if (auto* gui = guiContext(); gui && id)
        gui->hideModuleWidget(id);
}

bool Module::isModuleWidgetVisible(const wchar_t* id)
{
    auto* gui = guiContext();
    return gui && id && gui->isModuleWidgetVisible(id);
}

IQtModuleWindow* Module::findModuleWindow(const wchar_t* id)
{
    auto* gui = guiContext();
    return gui && id ? gui->findModuleWindow(id) : nullptr;
}

void Module::setModuleWidgetEnabled(const wchar_t* id, bool enabled)
{
    if (auto* gui = guiContext(); gui && id)
        gui->setModuleWidgetEnabled(id, enabled);
}

bool Module::isModuleWidgetEnabled(const wchar_t* id)
{
    auto* gui = guiContext();
    return gui && id && gui->isModuleWidgetEnabled(id);
}

void Module::setAllWidgetsEnabled(bool enabled)
{
    if (auto* gui = guiContext())
        gui->setAllWidgetsEnabled(enabled);
}

void Module::print()
{
    if (Application* app = Application::instance())
        app->print();
}

void Module::emailView()
{
    if (Application* app = Application::instance())
        app->emailView();
}

void Module::saveImage()
{
    if (Application* app = Application::instance())
        app->saveImage();
}

void Module::openWorkspace()
{
    if (Application* app = Application::instance())
        app->openWorkspace();
}

QMainWindow* Module::getMainWindow()
{
    auto* gui = guiContext();
    return gui ? gui->getMainWindow() : nullptr;
}

}  // namespace ku::client
