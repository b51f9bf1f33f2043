#pragma once

#include "IApplicationContext.h"

#include "plugrack/Module.h"

#include <memory>

namespace ku::ZARN {
class API;
class ApiLoader;
}  // namespace ku::ZARN

namespace ku::client {

// "AppModule": binds the engine while it is live, and is the application
// context that module libraries use.
class __attribute__((visibility("default"))) Module : public ku::module::IModule, public IApplicationContext {
public:
    Module();
    ~Module() override;

    bool init(void* framework) override;
    bool shutdown(void* framework) override;

    // The engine's API object, or null while no "AppModule" is bound.
    static ku::ZARN::API* getApi();

    workspace::IReader* getWorkspaceReader() override;
    void showModuleWindow(const wchar_t* id) override;
    void hideModuleWindow(const wchar_t* id, bool onlyIfDocked) override;
    void showModuleWidget(const wchar_t* id) override;
    void hideModuleWidget(const wchar_t* id) override;
    bool isModuleWidgetVisible(const wchar_t* id) override;
    IQtModuleWindow* findModuleWindow(const wchar_t* id) override;
    void setModuleWidgetEnabled(const wchar_t* id, bool enabled) override;
    bool isModuleWidgetEnabled(const wchar_t* id) override;
    void setAllWidgetsEnabled(bool enabled) override;
    void print() override;
    void emailView() override;
    void saveImage() override;
    void openWorkspace() override;
    QMainWindow* getMainWindow() override;

private:
    std::unique_ptr<ku::ZARN::ApiLoader> loader;
};

}  // namespace ku::client
