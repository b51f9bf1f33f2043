#pragma once

#include "MainThreadDispatch.h"
#include "workspace/Reader.h"

#include "kusystem/CommandLineOptions.h"

#include <memory>
#include <string>

class QtSingleApplication;
class QSocketNotifier;
class splashDialog;

namespace ku::client {

namespace module {
class ModuleHandlerVer1;
}
namespace gui {
class GuiHandlerVer1;
class MainWindow;
}  // namespace gui

// The program: its constructor runs the whole start-up and the event loop and
// leaves the exit code; its destructor runs the shutdown. It is also the
// process's timer manager and the receiver of calls for the main thread.
class Application : public MainThreadDispatch {
    Q_OBJECT
public:
    explicit Application(const ku::system::CommandLineOptions& options);
    ~Application() override;

    static Application* instance();

    // False when the load was refused (a second load); throws a wide string
    // when the file cannot be read as a workspace.
    bool loadWorkspace(const std::wstring& path);
    void hideSplash();

    void print();
    void emailView();
    void openWorkspace();
    void saveImage();
    gui::MainWindow* getMainWindow();

    workspace::Reader& getReader() { return reader; }
    QtSingleApplication* singleApplication() const { return app.get(); }

    int exitCode = 0;

    // The fixed identifier of the single-instance guard.
    static const char* const instanceId;
    // The default workspace, relative to the installation root.
    static const char* const defaultWorkspace;

private:
    int run(const ku::system::CommandLineOptions& options);
    void watchTermination();
    // A SIGTERM or SIGINT has come: start-up stops and the shutdown runs.
    bool terminationRequested();

    int qtArgc = 1;
    char* qtArgv[2];
    std::unique_ptr<QtSingleApplication> app;
    splashDialog* splash = nullptr;
    workspace::Reader reader;
    std::unique_ptr<module::ModuleHandlerVer1> moduleHandler;
    std::unique_ptr<gui::GuiHandlerVer1> guiHandler;
    std::unique_ptr<SplashScreenHideTimer> hideTimer;
    QSocketNotifier* termination = nullptr;
    // This start handed its arguments to a running instance: it saves nothing.
    bool handedOver = false;
    bool started = false;
    bool terminating = false;
    // This run's mark among the running programs of the settings.
    QString runningMark;
};

}  // namespace ku::client
