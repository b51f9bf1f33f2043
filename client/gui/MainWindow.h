#pragma once

#include <QMainWindow>
#include <QPointer>

#include <map>

class QAction;
class QMenu;
class QMenuBar;
class QPixmap;

namespace ku::ZARN {
class RenderContext;
}

namespace ku::client {
class Application;
}

namespace ku::client::gui {

// The program's top-level window: the menu bar with the File, Edit, View and
// Help menus and the actions behind their items. The workspace's "gui"
// section fills its central widget and dock areas.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow(QWidget* parent = nullptr, const char* name = nullptr, Qt::WindowFlags flags = Qt::Window);
    ~MainWindow() override;

    // The menu bar's items by their fixed ids (5 File, 6 Edit, 7 View, 8 Help), or null.
    QAction* menuBarItem(int id) const;
    // The action of that object name, or null.
    QAction* action(const char* objectName) const;
    static MainWindow* instance() { return first; }
    static bool isCompassVisible() { return compassVisible; }
    // The one road of the compass state: the stored setting, the View menu's
    // mark, the navigate module's compass and the engine.
    static void showCompass(bool on);
    static bool isStatusBarVisible() { return statusBarVisible; }
    // The Print and E-mail commands of the first main window.
    static void sPrint();
    static void sEmailView();
    // The view sizes of the output-size commands, by action name; false for others.
    static bool outputSize(const char* actionName, int* width, int* height);
    bool isFullScreenMode() const { return fullScreen; }
    // Fits the window, frame included, into the screen's free area once the
    // window manager has framed it (the workspace sizes only its inside).
    void fitFrameWhenFramed();
    QWidget* helpWindow() const { return helpFile; }

    QMenu* fileMenu = nullptr;
    QMenu* editMenu = nullptr;
    QMenu* viewMenu = nullptr;
    QMenu* helpMenu = nullptr;

public slots:
    virtual void setApplication(ku::client::Application* app) { application = app; }
    virtual void init();
    virtual void fileOpenAction_activated();
    virtual void fileExitAction_activated();
    virtual void editPreferencesAction_activated();
    virtual void fileSave_ImageAction_activated();
    virtual void fileEmail_ViewAction_activated();
    virtual void filePrintAction_activated();
    virtual void helpAboutAction_activated();
    virtual void helpContentsAction_activated();
    // A later start handed over: the file to open is in the settings store.
    virtual void handleMessage(const QString& message);
    virtual void menubar_activated(int) {}
    virtual void editCopyAction_activated();
    virtual void fileView_FullscreenAction_activated();
    virtual void fileGIS_importAction_activated();
    virtual void editCopyViewAction_activated();
    virtual void viewFull_ScreenAction_activated();
    virtual void viewPlay_TourAction_activated();
    virtual void viewCompassAction_activated();
    virtual void viewStatus_BarAction_activated();
    virtual void viewVideo_OutputComputer_Playback320_x_240Action_activated();
    virtual void viewVideo_OutputComputer_Playback640_x_480Action_activated();
    virtual void viewVideo_OutputComputer_Playback800_x_600Action_activated();
    virtual void viewVideo_OutputTV_Playback720_x_480_NTSCAction_activated();
    virtual void viewVideo_OutputTV_Playback720_x_586_PALAction_activated();
    virtual void viewVideo_OutputPrint_Output85_x_11_LandscapeAction_activated();
    virtual void viewVideo_OutputPrint_Output11_x_17_LandscapeAction_activated();
    virtual void viewVideo_OutputPrint_Output4_x_6_LandscapeAction_activated();
    virtual void viewVideo_OutputPrint_Output5_x_7_LandscapeAction_activated();
    virtual void helpBeta_Report_a_BugAction_activated();
    virtual void helpBeta_SupportAction_activated();
    virtual void helpnew_itemAction_activated();
    virtual void helpRelease_NotesAction_activated();
    virtual void helpSolvane_CommunityAction_activated();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

protected slots:
    virtual void languageChange();
    virtual void loadDefaultWorkspace() {}

private:
    QAction* makeAction(const char* objectName);
    void buildMenus();
    void resizeView(const char* actionName);
    void setCheckIcon(const char* actionName, bool on);

    QMenuBar* menubar = nullptr;
    std::map<int, QAction*> menuIds;
    std::map<QString, QAction*> actions;
    QMenu* aspectMenu = nullptr;
    QMenu* computerMenu = nullptr;
    QMenu* tvMenu = nullptr;
    QMenu* printMenu = nullptr;
    QPixmap* logoPixmap = nullptr;
    bool fullScreen = false;
    // The state that leaving full screen brings back.
    bool maximizedBeforeFullScreen = false;
    // Once the window manager has framed the window, the frame is fitted
    // into the screen's free area.
    bool frameFitted = false;
    void fitFrameToScreen();

    QPointer<QWidget> helpFile;
    ku::ZARN::RenderContext* resizeContext = nullptr;
    Application* application = nullptr;

    static MainWindow* first;
    static bool compassVisible;
    static bool statusBarVisible;
};

}  // namespace ku::client::gui
