/*
 * Builds the places where module windows are shown: a layout in the main window's centre, or dock
 * windows holding tabs, a scrolled column or a single window. Each stack enters a global list when
 * made and leaves it when destroyed, and lookups by contained window or by dock name walk that
 * list. Adding a window asks the module for its widget, passing the stack's own widget as parent,
 * and then places it. The main window must exist before a stack is made. Dock windows can also
 * hide one another while shown, and they request an engine redraw when resized, shown or hidden.
 */
#include "gui/WindowStack.h"

#include "Module.h"
#include "gui/GuiContext.h"
#include "gui/IQtModuleWindow.h"
#include "gui/MainWindow.h"

#include "bedrock/VersionInfo.h"
#include "core/API.h"
#include "core/IRender.h"
#include "sundry/BinRes.h"

#include <QApplication>
#include <QResizeEvent>
#include <QScrollArea>
#include <QSettings>
#include <QVBoxLayout>

#include <cstdio>

namespace ku::client::gui {

namespace {
WindowStack* gStacks = nullptr; // most recently made first

QMainWindow* mainWindow()
{
    return GuiContext::instance()->getMainWindow();
}

bool styled()
{
    return ku::common::BinRes::useSolvaneStyle();
}

QWidget* widgetOf(IQtModuleWindow* w, QWidget* parent)
{
    return w ? w->getWidget(parent) : nullptr;
}
}  // namespace

void requestEngineRedraw()
{
    // Either the API or its render context may be absent; the request is then dropped.
    ku::ZARN::API* api = Module::getApi();
    if (ku::ZARN::RenderContext* rc = api ? api->getRenderContext() : nullptr)
        rc->requestRedraw(3);
}

// Dockable ------------------------------------------------------------------------------

Dockable::Location Dockable::fromWord(const std::wstring& w)
{
    // The match is exact and case-sensitive, so "Left" or an empty word ends up as Float.
    if (w == L"main")
        return Main;
    if (w == L"left")
        return Left;
    if (w == L"right")
        return Right;
    if (w == L"top")
        return Top;
    if (w == L"bottom")
        return Bottom;
    if (w == L"hidden")
        return Hidden;
    return Float;
}

Qt::DockWidgetArea Dockable::toQtDock(int location)
{
    switch (location) {
    case Left:
        return Qt::LeftDockWidgetArea;
    case Right:
        return Qt::RightDockWidgetArea;
    case Top:
        return Qt::TopDockWidgetArea;
    case Bottom:
        return Qt::BottomDockWidgetArea;
    // Main, Float and Hidden have no dock area. A caller that needs a real one must pick a
    // substitute, as DockedWindowStack does with the left area.
    default:
        return Qt::NoDockWidgetArea;
    }
}

// Base ----------------------------------------------------------------------------------

WindowStack::WindowStack(Location l) : location(l)
{
    next = gStacks;
    if (gStacks)
        gStacks->previous = this;
    gStacks = this;
}

WindowStack::~WindowStack()
{
    // A stack without a predecessor is the head. With A, B, C in the list, removing B joins A to
    // C, while removing A makes B the head.
    if (previous)
        previous->next = next;
    else if (gStacks == this)
        gStacks = next;
    if (next)
        next->previous = previous;
}

void WindowStack::polish(int, int)
{
    getWidget();
    if (QMainWindow* w = mainWindow())
        w->ensurePolished();
}

void WindowStack::resize(const QSize& size)
{
    if (QWidget* w = getWidget())
        w->resize(size);
    requestEngineRedraw();
    if (QMainWindow* w = mainWindow())
        w->ensurePolished();
}

void WindowStack::move(const QPoint& point)
{
    if (QWidget* w = getWidget())
        w->move(point);
}

WindowStack* WindowStack::findStackContaining(IQtModuleWindow* window)
{
    // The search climbs from the module's widget through its parents until it meets a stack's own
    // widget, so it also finds windows nested in tabs or scroll areas inside a dock.
    QWidget* widget = widgetOf(window, nullptr);
    if (!widget)
        return nullptr;
    for (WindowStack* s = gStacks; s; s = s->next) {
        QWidget* holder = s->getWidget();
        if (!holder)
            continue;
        for (QWidget* w = widget; w; w = w->parentWidget())
            if (w == holder)
                return s;
    }
    return nullptr;
}

MyDockWindow* WindowStack::findDockWindow(const std::wstring& name)
{
    const QString wanted = QString::fromStdWString(name);
    // If two docks share a name, the one made later is returned, because the list starts with the
    // newest stack.
    for (WindowStack* s = gStacks; s; s = s->next)
        if (auto* d = qobject_cast<MyDockWindow*>(s->getWidget()))
            if (d->objectName() == wanted)
                return d;
    return nullptr;
}

// Main window stack ----------------------------------------------------------------------------

MainWindowStack::MainWindowStack(Location l) : WindowStack(l)
{
    QMainWindow* mw = mainWindow();
    auto* central = new QWidget(mw);
    central->setObjectName(QStringLiteral("MainWinCentralWidget"));
    central->setAttribute(Qt::WA_NoSystemBackground);
    // The main window owns the central widget from here on, which is why the destructor leaves it
    // alone.
    mw->setCentralWidget(central);
    centralWidget = mw->centralWidget();
    layout = new QVBoxLayout(centralWidget);
    layout->setObjectName(QStringLiteral("TabStackLayout"));
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setSizeConstraint(QLayout::SetDefaultConstraint);
}

MainWindowStack::~MainWindowStack()
{
    // Deleting a layout does not delete the widgets it arranged; they remain children of the
    // central widget.
    delete layout;
}

bool MainWindowStack::addModuleWindow(IQtModuleWindow* window)
{
    QWidget* w = widgetOf(window, centralWidget);
    if (!w)
        return false;
    layout->addWidget(w, 0);
    w->show();
    centralWidget->show();
    return true;
}

void MainWindowStack::showModuleWindow(IQtModuleWindow* window)
{
    if (QWidget* w = widgetOf(window, nullptr))
        w->show();
}

void MainWindowStack::hideModuleWindow(IQtModuleWindow* window)
{
    if (QWidget* w = widgetOf(window, nullptr))
        w->hide();
}

// Docked stacks -----------------------------------------------------------------------------------

DockedWindowStack::DockedWindowStack(const StackOptions& o) : WindowStack(o.location), noResize(o.noResize)
{
    QMainWindow* mw = mainWindow();
    dock = new MyDockWindow(!o.noDocking, mw, QString::fromStdWString(o.name));
    dock->setWindowTitle(dock->objectName());
    const Qt::DockWidgetArea area = toQtDock(o.location);
    // A stack that floats or starts hidden is torn off: it sits in a dock area
    // only to exist in the window, then floats.
    mw->addDockWidget(area == Qt::NoDockWidgetArea ? Qt::LeftDockWidgetArea : area, dock);
    // noDocking wins over a real area: a stack with location Left and noDocking is registered on
    // the left and then floated.
    if (area == Qt::NoDockWidgetArea || o.noDocking)
        dock->setFloating(true);
    // Qt 6 leaves a dock widget added to a window already shown hidden; a stack starts shown.
    dock->setVisible(o.location != Hidden);
    // The page goes into the user's settings, not into the stack, so the last stack made with a
    // non-empty page decides the value.
    if (!o.webpage.empty()) {
        QSettings settings(QSettings::UserScope, QStringLiteral("Solvane"),
                           QString::fromStdU16String(VersionInfo::getAppNameW()));
        settings.setValue(QStringLiteral("DefaultWeb"), QString::fromStdWString(o.webpage));
    }
}

DockedWindowStack::~DockedWindowStack()
{
    // Module widgets still parented under the dock are destroyed with it.
    delete dock;
}

QWidget* DockedWindowStack::getWidget()
{
    return dock;
}

// The window's caption where it has one, else its object name.
static QString tabLabel(const QWidget* w)
{
    return w->windowTitle().isEmpty() ? w->objectName() : w->windowTitle();
}

static QScrollArea* makeScrollArea(QWidget* parent, bool h, bool v)
{
    auto* s = new QScrollArea(parent);
    s->setWidgetResizable(true); // the content fits the view
    s->setFrameShape(QFrame::NoFrame);
    // A direction that was not asked for never gets a bar, even when the content's minimum size
    // exceeds the view.
    s->setHorizontalScrollBarPolicy(h ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    s->setVerticalScrollBarPolicy(v ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    return s;
}

TabbedWindowStack::TabbedWindowStack(const StackOptions& o) : DockedWindowStack(o)
{
    if (styled()) {
        dock->setContentsMargins(0, 0, 0, 0);
    }
    // Undocked offers a close button only while the dock floats; applyFeatures works this out
    // again whenever it is torn off or put back.
    dock->setCloseMode(MyDockWindow::Undocked);
    if (!o.hscrollable && !o.vscrollable) {
        tabWidget = new MyTabWidget(dock);
        tabWidget->setObjectName(QStringLiteral("TabStack"));
        dock->setWidget(tabWidget);
    } else {
        QScrollArea* scroll = makeScrollArea(dock, o.hscrollable, o.vscrollable);
        tabWidget = new MyTabWidget(scroll->viewport());
        tabWidget->setObjectName(QStringLiteral("TabStack"));
        scroll->setWidget(tabWidget);
        dock->setWidget(scroll);
    }
    if (styled())
        tabWidget->setContentsMargins(0, 0, 0, 0);
}

bool TabbedWindowStack::addModuleWindow(IQtModuleWindow* window)
{
    QWidget* w = widgetOf(window, tabWidget);
    if (!w)
        return false;
    // New pages go to the front: adding A and then B leaves B current at index 0 and A at index 1.
    tabWidget->insertTab(0, w, tabLabel(w));
    tabWidget->setCurrentIndex(0);
    tabWidget->show();
    // The black background is set on adding a window, so a styled dock that has received none
    // keeps its palette.
    if (styled()) {
        QPalette p = dock->palette();
        p.setColor(QPalette::Window, Qt::black);
        dock->setPalette(p);
    }
    return true;
}

void TabbedWindowStack::showModuleWindow(IQtModuleWindow* window)
{
    QWidget* w = widgetOf(window, nullptr);
    if (!w)
        return;
    // A window hidden earlier has no page any more, because hideModuleWindow takes it out. It
    // returns as the first tab, not at its former position.
    const int page = tabWidget->indexOf(w);
    if (page >= 0) {
        tabWidget->setCurrentIndex(page);
    } else {
        tabWidget->insertTab(0, w, tabLabel(w));
        tabWidget->setCurrentIndex(0);
    }
    // The dock itself may have been hidden when its last page left.
    dock->show();
}

void TabbedWindowStack::hideModuleWindow(IQtModuleWindow* window)
{
    QWidget* w = widgetOf(window, nullptr);
    // Here -1 covers both a missing widget and one without a page, so hiding a window twice does
    // nothing the second time.
    const int page = w ? tabWidget->indexOf(w) : -1;
    if (page < 0)
        return;
    tabWidget->removeTab(page); // the page widget stays, for a later show
    w->hide();
    if (tabWidget->count() == 0)
        dock->hide();
}

// Fixed extents: the dock area is given the width; Qt 6 sizes dock widgets
// through the main window's dock layout.
static void fixExtent(MyDockWindow* dock, const QSize& size, bool height)
{
    if (QMainWindow* mw = mainWindow()) {
        // resizeDocks works on docks laid out in the main window, so a floating one is left to the
        // caller. For a size of 300 by 200, width 300 is requested in any case and height 200 only
        // when the flag is set.
        if (!dock->isFloating()) {
            mw->resizeDocks({dock}, {size.width()}, Qt::Horizontal);
            if (height)
                mw->resizeDocks({dock}, {size.height()}, Qt::Vertical);
        }
    }
}

void TabbedWindowStack::resize(const QSize& size)
{
    if (!dock)
        return;
    // Only the width counts for a tab stack. With noResize it is then pinned as both minimum and
    // maximum, while the height stays free.
    fixExtent(dock, size, false);
    if (noResize)
        dock->setFixedWidth(size.width());
}

ToolBoxWindowStack::ToolBoxWindowStack(const StackOptions& o) : DockedWindowStack(o)
{
    dock->setCloseMode(MyDockWindow::Always);
    scrollView = makeScrollArea(dock, true, true);
    scrollView->setObjectName(QStringLiteral("myname"));
    // Qt 3 stacked the windows at (0, 0) of the view; here they go one below the other.
    content = new QWidget;
    contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    // The content widget is made without a parent; the scroll area takes ownership of it here.
    scrollView->setWidget(content);
    dock->setWidget(scrollView);
}

bool ToolBoxWindowStack::addModuleWindow(IQtModuleWindow* window)
{
    QWidget* w = widgetOf(window, content);
    if (!w)
        return false;
    contentLayout->addWidget(w);
    w->show();
    // Both bars are allowed at construction, but once a window is in, only the vertical one can
    // appear, so the column scrolls up and down.
    scrollView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollView->show();
    return true;
}

void ToolBoxWindowStack::resize(const QSize& size)
{
    if (!dock)
        return;
    fixExtent(dock, size, false);
    // Takes care of the floating case, which fixExtent passes over.
    dock->resize(size);
    if (noResize)
        dock->setFixedWidth(size.width());
}

SingletonWindowStack::SingletonWindowStack(const StackOptions& o) : DockedWindowStack(o)
{
    if (styled())
        dock->setCloseMode(MyDockWindow::Always);
    // Comes after the styled case so that a request to remove the close button overrides Always.
    if (o.removeCloseButton)
        dock->setCloseMode(MyDockWindow::Never);
    if (o.disableMoving)
        dock->setMovingEnabled(false);
    if (o.hscrollable || o.vscrollable) {
        scrollView = makeScrollArea(dock, o.hscrollable, o.vscrollable);
        dock->setWidget(scrollView);
    }
}

bool SingletonWindowStack::addModuleWindow(IQtModuleWindow* window)
{
    // The stack holds a single window; once one is recorded, further ones are refused.
    if (!window || moduleWindow)
        return false;
    moduleWindow = window;
    // The parent passed must match where the widget is placed below: the viewport if the stack
    // scrolls, else the dock.
    QWidget* w = window->getWidget(scrollView ? scrollView->viewport() : static_cast<QWidget*>(dock));
    if (!w)
        return false;
    if (scrollView)
        scrollView->setWidget(w);
    else
        dock->setWidget(w);
    w->show();
    return true;
}

void SingletonWindowStack::showModuleWindow(IQtModuleWindow* window)
{
    // With one window per stack, showing or hiding it means showing or hiding the whole dock.
    // Windows the stack does not hold are ignored.
    if (holdsModuleWindow(window))
        dock->show();
}

void SingletonWindowStack::hideModuleWindow(IQtModuleWindow* window)
{
    if (holdsModuleWindow(window))
        dock->hide();
}

void SingletonWindowStack::resize(const QSize& size)
{
    if (!dock)
        return;
    // Unlike in the tabbed and tool box stacks, the height is applied to a docked window too, and
    // noResize pins both dimensions.
    fixExtent(dock, size, true);
    dock->resize(size);
    if (noResize)
        dock->setFixedSize(size);
}

// Dock windows --------------------------------------------------------------------------------------

int MyDockWindow::toolsWidth = 0;
// These statics remember the size of the dock named "Tools" from when it floated; zero means
// nothing is recorded yet.
int MyDockWindow::toolsHeight = 0;

MyDockWindow::MyDockWindow(bool inDock, QWidget* parent, const QString& name) : QDockWidget(parent)
{
    setObjectName(name);
    // Set before the signal is connected, so floatingChanged does not run during construction;
    // applyFeatures is called directly instead.
    setFloating(!inDock);
    connect(this, &QDockWidget::topLevelChanged, this, &MyDockWindow::floatingChanged);
    applyFeatures();
}

MyDockWindow::~MyDockWindow() = default;

void MyDockWindow::applyFeatures()
{
    // The features are rebuilt from nothing out of movable, closeMode and the floating state, so
    // this has to run after a change to any of them. With closeMode Undocked, for instance, the
    // same dock is closable while floating and not while docked.
    DockWidgetFeatures f = NoDockWidgetFeatures;
    if (movable)
        f |= DockWidgetMovable | DockWidgetFloatable;
    if (closeMode == Always || (closeMode == Undocked && isFloating()))
        f |= DockWidgetClosable;
    setFeatures(f);
    // Qt greys the toggle of a dock widget that cannot close; the Window
    // menu shows and hides every stack all the same.
    toggleViewAction()->setEnabled(true);
}

void MyDockWindow::setCloseMode(CloseMode mode)
{
    closeMode = mode;
    applyFeatures();
}

void MyDockWindow::setMovingEnabled(bool on)
{
    movable = on;
    applyFeatures();
}

void MyDockWindow::floatingChanged(bool floating)
{
    applyFeatures();
    // Everything past this point concerns only the "Tools" dock without the Solvane style; other
    // docks just needed their features refreshed.
    if (styled() || objectName() != QLatin1String("Tools"))
        return;
    if (floating) {
        if (toolsWidth == 0) {
            toolsWidth = width();
            setMaximumWidth(toolsWidth);
        }
        // Recorded once: if the dock first floats at height 400 and later at 500, 400 is still
        // what docking asks for.
        if (toolsHeight == 0)
            toolsHeight = height();
    } else if (toolsWidth && toolsHeight) {
        QDockWidget::resize(toolsWidth, toolsHeight);
    }
}

void MyDockWindow::resizeEvent(QResizeEvent* event)
{
    QDockWidget::resizeEvent(event);
    requestEngineRedraw();
}

void MyDockWindow::showEvent(QShowEvent* event)
{
    QDockWidget::showEvent(event);
    for (AutoHideEntry& e : autoHideList) {
        // The name is looked up on show rather than in advance, since the other dock may be made
        // later. A name that finds nothing is tried again at the next show.
        if (!e.dockWindow)
            e.dockWindow = WindowStack::findDockWindow(e.name);
        // Marking only docks that were showing keeps hideEvent from opening one that was already
        // hidden. A dock that lists itself is passed over. isHidden looks at the dock's own state,
        // so one that is invisible merely because its parent is hidden still counts as showing.
        if (e.dockWindow && e.dockWindow != this && !e.dockWindow->isHidden()) {
            e.hiddenByThis = true;
            e.dockWindow->hide();
        } else {
            e.hiddenByThis = false;
        }
    }
    requestEngineRedraw();
}

void MyDockWindow::hideEvent(QHideEvent* event)
{
    QDockWidget::hideEvent(event);
    for (AutoHideEntry& e : autoHideList) {
        // Brings back only what showEvent hid. Clearing the mark keeps a second hide event from
        // reopening a dock that was closed in the meantime.
        if (e.dockWindow && e.hiddenByThis) {
            e.dockWindow->show();
            e.hiddenByThis = false;
        }
    }
    requestEngineRedraw();
}

}  // namespace ku::client::gui
