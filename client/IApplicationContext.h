#pragma once

#include <QMainWindow>

namespace ku::client {

class IQtModuleWindow;
namespace workspace {
class IReader;
}

// The program's service to its module libraries, reached by a cross-cast
// from the "AppModule" module. Ids are the component names under which
// module windows are registered.
class IApplicationContext {
public:
    virtual ~IApplicationContext() = default;
    virtual workspace::IReader* getWorkspaceReader() = 0;
    virtual void showModuleWindow(const wchar_t* id) = 0;
    virtual void hideModuleWindow(const wchar_t* id, bool onlyIfDocked) = 0;
    virtual void showModuleWidget(const wchar_t* id) = 0;
    virtual void hideModuleWidget(const wchar_t* id) = 0;
    virtual bool isModuleWidgetVisible(const wchar_t* id) = 0;
    virtual IQtModuleWindow* findModuleWindow(const wchar_t* id) = 0;
    virtual void setModuleWidgetEnabled(const wchar_t* id, bool enabled) = 0;
    virtual bool isModuleWidgetEnabled(const wchar_t* id) = 0;
    virtual void setAllWidgetsEnabled(bool enabled) = 0;
    virtual void print() = 0;
    virtual void emailView() = 0;
    virtual void saveImage() = 0;
    virtual void openWorkspace() = 0;
    virtual QMainWindow* getMainWindow() = 0;
};

}  // namespace ku::client
