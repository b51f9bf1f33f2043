#pragma once

// Containers of module windows, declared by the workspace's "gui" section: the
// main window's central stack and three kinds of docked stack, each in a dock
// window of its own.
#include "gui/Dockable.h"

#include <QDockWidget>
#include <QTabWidget>

#include <string>
#include <vector>

class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace ku::client {
class IQtModuleWindow;
}

namespace ku::client::gui {

class MyDockWindow;

class WindowStack : public Dockable {
public:
    explicit WindowStack(Location location);
    WindowStack(const WindowStack&) = delete;
    WindowStack& operator=(const WindowStack&) = delete;
    virtual ~WindowStack();

    virtual bool addModuleWindow(IQtModuleWindow* window) = 0;
    virtual bool removeModuleWindow(IQtModuleWindow*) { return false; }
    virtual bool holdsModuleWindow(IQtModuleWindow*) { return false; }
    virtual void showModuleWindow(IQtModuleWindow* window) = 0;
    virtual void hideModuleWindow(IQtModuleWindow* window) = 0;
    // The dock window (null for the main window's stack).
    virtual QWidget* getWidget() { return nullptr; }
    virtual void polish(int, int);
    virtual void resize(const QSize& size);
    virtual void move(const QPoint& point);
    virtual void reserved(int, int) {}

    Location getLocation() const { return location; }

    // The stack whose dock window holds the module window's widget, or null.
    static WindowStack* findStackContaining(IQtModuleWindow* window);
    static MyDockWindow* findDockWindow(const std::wstring& name);

protected:
    Location location;

private:
    WindowStack* next = nullptr;
    WindowStack* previous = nullptr;
};

class MainWindowStack : public WindowStack {
public:
    explicit MainWindowStack(Location location = Main);
    ~MainWindowStack() override;
    bool addModuleWindow(IQtModuleWindow* window) override;
    void showModuleWindow(IQtModuleWindow* window) override;
    void hideModuleWindow(IQtModuleWindow* window) override;

private:
    QVBoxLayout* layout = nullptr;
    QWidget* centralWidget = nullptr;
};

// The arguments every docked stack is made with.
struct StackOptions {
    std::wstring name;
    std::wstring webpage;
    Dockable::Location location = Dockable::Float;
    bool hscrollable = false, vscrollable = false;
    bool removeCloseButton = false, disableMoving = false, noResize = false, noDocking = false;
};

class DockedWindowStack : public WindowStack {
public:
    ~DockedWindowStack() override;
    QWidget* getWidget() override;
    MyDockWindow* dockWindow() const { return dock; }

protected:
    explicit DockedWindowStack(const StackOptions& o);
    MyDockWindow* dock = nullptr;
    bool noResize = false;
};

class MyTabWidget : public QTabWidget {
    Q_OBJECT
public:
    explicit MyTabWidget(QWidget* parent) : QTabWidget(parent) {}
};

class TabbedWindowStack : public DockedWindowStack {
public:
    explicit TabbedWindowStack(const StackOptions& o);
    bool addModuleWindow(IQtModuleWindow* window) override;
    void showModuleWindow(IQtModuleWindow* window) override;
    void hideModuleWindow(IQtModuleWindow* window) override;
    void resize(const QSize& size) override;
    QTabWidget* tabs() const { return tabWidget; }

private:
    MyTabWidget* tabWidget = nullptr;
};

class ToolBoxWindowStack : public DockedWindowStack {
public:
    explicit ToolBoxWindowStack(const StackOptions& o);
    bool addModuleWindow(IQtModuleWindow* window) override;
    void showModuleWindow(IQtModuleWindow*) override {}
    void hideModuleWindow(IQtModuleWindow*) override {}
    void resize(const QSize& size) override;

private:
    QScrollArea* scrollView = nullptr;
    QWidget* content = nullptr;
    QVBoxLayout* contentLayout = nullptr;
};

class SingletonWindowStack : public DockedWindowStack {
public:
    explicit SingletonWindowStack(const StackOptions& o);
    bool addModuleWindow(IQtModuleWindow* window) override;
    bool holdsModuleWindow(IQtModuleWindow* window) override { return window && window == moduleWindow; }
    void showModuleWindow(IQtModuleWindow* window) override;
    void hideModuleWindow(IQtModuleWindow* window) override;
    void polish(int, int) override {}
    void resize(const QSize& size) override;

private:
    QScrollArea* scrollView = nullptr;
    IQtModuleWindow* moduleWindow = nullptr;
};

// A dock window that asks the engine for a redraw when it is shown, hidden or
// resized, hides its auto-hide partners while it is visible, and remembers the
// size of the "Tools" dock window across floating and docking.
class MyDockWindow : public QDockWidget {
    Q_OBJECT
public:
    struct AutoHideEntry {
        std::wstring name;
        MyDockWindow* dockWindow = nullptr;
        bool hiddenByThis = false;
    };
    enum CloseMode { Never = 0, Undocked = 2, Always = 3 };

    MyDockWindow(bool inDock, QWidget* parent, const QString& name);
    ~MyDockWindow() override;

    void setCloseMode(CloseMode mode);
    void setMovingEnabled(bool on);
    // Qt's dock widgets have no line breaks in a dock area: the flag is kept
    // for the window menu and the workspace, and does not change the layout.
    void setNewLine(bool on) { newLine = on; }
    bool isNewLine() const { return newLine; }

    std::vector<AutoHideEntry> autoHideList;

    static int toolsWidth;
    static int toolsHeight;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void floatingChanged(bool floating);
    void applyFeatures();
    CloseMode closeMode = Always;
    bool movable = true;
    bool newLine = false;
};

// Asks the engine to draw the 3-D view again (no effect before the engine is bound).
void requestEngineRedraw();

}  // namespace ku::client::gui
