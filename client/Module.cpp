/*
 * Binds the engine for the program and passes requests from module libraries on to it. init()
 * loads the API and registers one static observer, through which engine events become message
 * boxes; shutdown() undoes this in reverse. The forwarding methods look up their target on each
 * call, either the GUI context or the Application, and do nothing or return null or false when it
 * does not exist. getApi() reaches the loader through the Module constructed last.
 */
#include "Module.h"

#include "Application.h"
#include "gui/GuiContext.h"
#include "gui/IQtModuleWindow.h"
#include "gui/MainWindow.h"

#include "Notice.h"

#include "core/API.h"
#include "core/Contexts.h"
#include "scaffold/ApiLoader.h"

#include <QWidget>

#include <cstdio>

namespace ku::client {

namespace {
Module* gModule = nullptr;

// What the engine tells the user through the program: that it has no disk
// cache (once in the program's life), and that the globe's data did not
// arrive while it asks for it again.
struct EngineNotices final : ku::ZARN::NoDiskCacheObserver, ku::ZARN::StatusObserver {
    bool toldNoDiskCache = false;
    void onNoDiskCache(const ku::ZARN::NoDiskCacheEvent&) override
    {
        if (toldNoDiskCache)
            return;
        // Set before the box opens: a modal box runs its own event loop, and a second event
        // arriving in it must not open another box.
        toldNoDiskCache = true;
        notice::notice(QStringLiteral("Solvane cannot use its disk cache: its folder cannot be written, the disk is "
                                      "full, or another Solvane is using it.\n"
                                      "What you view is not kept for offline use in this session."));
    }
    void statusNotice(const ku::ZARN::StatusEvent& e) override
    {
        // Other status codes are ignored. No flag limits this message, so it appears for each such
        // event.
        if (e.code == ku::ZARN::kStatusGlobeDataMissing)
            notice::notice(QStringLiteral("The globe's data did not arrive from the server.\n"
                                          "Solvane keeps asking for it; the globe is shown once it arrives."));
    }
    void statusChanged(const ku::ZARN::StatusEvent&) override {}
    void statusError(const ku::ZARN::StatusEvent&) override {}
    void loggedIn(const ku::ZARN::StatusEvent&) override {}
    void loggedOut(const ku::ZARN::StatusEvent&) override {}
};
// Static rather than part of Module, so the told-once flag outlasts a Module that is destroyed and
// made again.
EngineNotices gNotices;

gui::GuiContext* guiContext()
{
    // The context is asked for on each call and not kept, because it can come and go while the
    // Module lives.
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
    // A newer Module may have taken the place: with A made, then B, destroying A leaves B
    // registered.
    if (gModule == this)
        gModule = nullptr;
}

// The result tells whether the API was loaded; the outcome of open() is not looked at here, and a
// failed load is reported on the standard error stream. Observers are added after a successful
// load, since the contexts come from the API.
bool Module::init(void*)
{
    loader->open();
    ku::ZARN::API* api = nullptr;
    const bool bound = loader->loadAPI(api);
    if (!bound)
        std::fprintf(stderr, "Solvane: %s\n", loader->lastError().c_str());
    if (bound && api) {
        if (ku::ZARN::CacheContext* cc = api->getCacheContext())
            cc->addNoDiskCacheObserver(&gNotices);
        if (ku::ZARN::ConnectionContext* cc = api->getConnectionContext())
            cc->addStatusObserver(&gNotices);
    }
    return bound;
}

// The order matters: the observers are removed while the API can still hand out its contexts, then
// the API is released, and the library is closed last. The result is that of close().
bool Module::shutdown(void*)
{
    if (ku::ZARN::API* api = loader->getApi()) {
        if (ku::ZARN::CacheContext* cc = api->getCacheContext())
            cc->removeNoDiskCacheObserver(&gNotices);
        if (ku::ZARN::ConnectionContext* cc = api->getConnectionContext())
            cc->removeStatusObserver(&gNotices);
    }
    loader->releaseAPI();
    return loader->close();
}

// Callers must expect null: there may be no Module, or its loader may have no API to give.
ku::ZARN::API* Module::getApi()
{
    return gModule ? gModule->loader->getApi() : nullptr;
}

// The reader is a member of the Application, so the pointer is good for as long as that object
// lives.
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
    // False has several meanings: the widget is not visible, the id is null, or there is no GUI.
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

// This and the next three requests go to the Application instead of the GUI context, so they do
// not depend on the latter existing here.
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
