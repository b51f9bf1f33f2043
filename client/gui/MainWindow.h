#pragma once

#include <QMainWindow>

namespace ku::client {
class Application;
}

namespace ku::client::gui {

// The main window as far as the program's start-up needs it. Its layout,
// actions and commands come with the window framework; until then the
// commands report "not available yet".
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow();
    void setApplication(Application* app) { application = app; }

public slots:
    // A later start handed over: the file to open is in the settings store.
    void handleMessage(const QString& message);
    void filePrintAction_activated();
    void fileEmail_ViewAction_activated();
    void fileOpenAction_activated();
    void fileSave_ImageAction_activated();

private:
    Application* application = nullptr;
};

}  // namespace ku::client::gui
