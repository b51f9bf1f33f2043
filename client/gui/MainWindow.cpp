/*
 * Builds the main window's menus and carries out their commands. Actions are created from one
 * table and found again by object name, so a name has to agree between the table, the menus, the
 * connections and the output sizes. The constructor makes the actions first, then the menus, then
 * their texts and connections, and finally loads the stored view settings. Commands reach the
 * engine and the layer, navigate and application modules by lookup and cope with their absence.
 * The first window built serves the static entry points, and the compass and status bar states are
 * shared by all windows and kept in the settings.
 */
#include "gui/MainWindow.h"

#include "Application.h"
#include "IApplicationContext.h"
#include "Module.h"
#include "Notice.h"
#include "components/EngineAccess.h"
#include "forms/AboutDlg.h"
#include "forms/EmailMessage.h"
#include "forms/Output.h"
#include "forms/PrintDialog.h"
#include "forms/ViewImage.h"
#include "gui/GuiContext.h"
#include "gui/IQtModuleWindow.h"
#include "modules/layer/ILayerContext.h"
#include "modules/navigate/INavigateContext.h"

#include "bedrock/VersionInfo.h"
#include "core/Contexts.h"
#include "logon/LoginProcess.h"
#include "core/API.h"
#include "plugrack/Module.h"
#include "sundry/BinRes.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QDockWidget>
#include <QFileDialog>
#include <QFileInfo>
#include <QMoveEvent>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QSettings>
#include <QStatusBar>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace ku::client::gui {

namespace {

// All texts share the translation context "MainWindow"; a text without a translation comes back
// unchanged.
QString translate(const char* text)
{
    return QApplication::translate("MainWindow", text);
}

// The actions of the form in creation order: object name, text, accelerator,
// tool tip.
struct ActionRow {
    // The key under which action() finds the object. It must be unique, because a repeated name
    // would replace the earlier entry in the map.
    const char* name;
    const char* text;
    // Read by QKeySequence; an empty text means no shortcut.
    const char* accel;
    // When empty, Qt's default tool tip, derived from the action's text, stays in use.
    const char* tip;
};
constexpr ActionRow kActions[] = {
    {"fileOpenWorkspaceAction", "Open &Workspace...", "", ""},
    {"filePrintAction", "Print...", "Ctrl+P", ""},
    {"fileExitAction", "Exit", "", ""},
    {"helpContentsAction", "Contents...", "", ""},
    {"helpAboutAction", "About", "", ""},
    {"editPreferencesAction", "Preferences", "", ""},
    {"fileSave_ImageAction", "Save Image", "Ctrl+S", ""},
    {"fileEmail_ViewAction", "Email View", "Ctrl+E", ""},
    {"editCopyAction", "Copy View", "", "copies the view to the clipboard"},
    {"fileView_FullscreenAction", "Toggle Fullscreen", "", ""},
    {"fileGIS_importAction", "Data Importer...", "", "Data Importer"},
    {"editCopyViewAction", "testIt", "", ""},
    {"viewFull_ScreenAction", "Full Screen", "F11", ""},
    {"viewCompassAction", "Compass", "", ""},
    {"viewStatus_BarAction", "Status Bar", "", ""},
    {"viewVideo_OutputComputer_Playback320_x_240Action", "320 x 240 (Aspect ratio)", "", ""},
    {"viewVideo_OutputComputer_Playback640_x_480Action", "640 x 480 ", "", ""},
    {"viewVideo_OutputComputer_Playback800_x_600Action", "800 x 600", "", ""},
    {"viewVideo_OutputTV_Playback720_x_480_NTSCAction", "720 x 480 (NTSC)", "", ""},
    {"viewVideo_OutputTV_Playback720_x_586_PALAction", "720 x 586 (PAL)", "", ""},
    {"viewPlay_TourAction", "Play Tour", "F10", ""},
    {"viewVideo_OutputPrint_Output85_x_11_LandscapeAction", "8.5\" x 11\" (Landscape Aspect ratio)", "", ""},
    {"viewVideo_OutputPrint_Output11_x_17_LandscapeAction", "11\" x 17\" (Landscape Aspect ratio)", "", ""},
    {"viewVideo_OutputPrint_Output4_x_6_LandscapeAction", "4\" x 6\" (Landscape Aspect ratio)", "", ""},
    {"viewVideo_OutputPrint_Output5_x_7_LandscapeAction", "5\" x 7\" (Landscape Aspect ratio)", "", ""},
    {"helpnew_itemAction", "FAQ", "", ""},
    {"helpBeta_SupportAction", "Beta Feedback", "", ""},
    {"helpBeta_Report_a_BugAction", "Beta Report a Problem", "", ""},
    {"helpRelease_NotesAction", "Release Notes", "", ""},
    {"helpSolvane_CommunityAction", "Solvane Community", "", ""},
};

#ifndef SOLVANE_MAKER_DOMAIN
// It has to be a string literal, because the help commands join it to the literals beside it at
// compile time.
#define SOLVANE_MAKER_DOMAIN "solvane.org"
#endif

// Looked up at each use: the layer module may be missing from the workspace.
ku::layer::ILayerContext* layerContext()
{
    // The cast gives null both when the module is absent and when it does not offer this
    // interface, so callers need just one test. The two lookups below work the same way.
    return dynamic_cast<ku::layer::ILayerContext*>(ku::module::ModuleContext::sGetModule(L"LayerModule"));
}

ku::navigate::INavigateContext* navigateContext()
{
    return dynamic_cast<ku::navigate::INavigateContext*>(ku::module::ModuleContext::sGetModule(L"NavigateModule"));
}

IApplicationContext* applicationContext()
{
    return dynamic_cast<IApplicationContext*>(ku::module::ModuleContext::sGetModule(L"AppModule"));
}

// Null when the application module, the window or its widget is missing.
QWidget* findModuleWidget(const wchar_t* id)
{
    IApplicationContext* app = applicationContext();
    IQtModuleWindow* window = app ? app->findModuleWindow(id) : nullptr;
    return window ? window->getWidget(nullptr) : nullptr;
}

// The action text must equal the object name in kActions, since the output-size slots search by
// it.
struct OutputSize {
    const char* action;
    int width;
    int height;
};
// The 3-D view's size for each output-size command (320 x 240 is its shape, at 800 x 600).
constexpr OutputSize kOutputSizes[] = {
    {"viewVideo_OutputComputer_Playback320_x_240Action", 800, 600},
    {"viewVideo_OutputComputer_Playback640_x_480Action", 640, 480},
    {"viewVideo_OutputComputer_Playback800_x_600Action", 800, 600},
    {"viewVideo_OutputTV_Playback720_x_480_NTSCAction", 720, 480},
    {"viewVideo_OutputTV_Playback720_x_586_PALAction", 720, 586},
    {"viewVideo_OutputPrint_Output85_x_11_LandscapeAction", 621, 480},
    {"viewVideo_OutputPrint_Output11_x_17_LandscapeAction", 930, 600},
    {"viewVideo_OutputPrint_Output4_x_6_LandscapeAction", 720, 480},
    {"viewVideo_OutputPrint_Output5_x_7_LandscapeAction", 672, 480},
};

// openUrl returns false when the desktop could not start a program for the address, and the user
// is then told the address.
void openWebPage(const QString& address)
{
    if (!QDesktopServices::openUrl(QUrl(address)))
        notice::warning(QStringLiteral("Solvane"), QStringLiteral("No web browser could open %1").arg(address));
}

// The check mark lies in the installation folder, which is not yet the
// current folder when the window is built.
QIcon checkMark()
{
    // If the image file is missing, the pixmap is null and the icon empty: the menu entry then
    // shows no mark, but nothing fails.
    const QString root = forms::installRoot();
    return QIcon(QPixmap((root.isEmpty() ? QDir::currentPath() : root) + QStringLiteral("/res/check.png")));
}

// The start-up code and the compass and status bar commands all open this same store, so a value
// written by one is what the next one reads.
QSettings renderSettings()
{
    return QSettings(QSettings::UserScope, QStringLiteral("Solvane"),
                     QString::fromStdU16String(VersionInfo::getAppNameW()));
}

}  // namespace

// Set by init of the first window and cleared when that window is destroyed; no later window takes
// its place unless its init runs after that.
MainWindow* MainWindow::first = nullptr;
bool MainWindow::compassVisible = true;
bool MainWindow::statusBarVisible = true;

MainWindow::MainWindow(QWidget* parent, const char* name, Qt::WindowFlags flags) : QMainWindow(parent, flags)
{
    // The first call creates the status bar, which init then hides.
    statusBar();
    setObjectName(name ? QString::fromLatin1(name) : QStringLiteral("MainWindow"));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    policy.setHeightForWidth(sizePolicy().hasHeightForWidth());
    setSizePolicy(policy);
    setMinimumSize(21, 196);
    setMaximumSize(32767, 2000);
    setBaseSize(0, 719);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    // The actions have to exist before buildMenus, which puts them into menus by name.
    for (const ActionRow& row : kActions)
        makeAction(row.name);
    menubar = new QMenuBar(this);
    menubar->setObjectName(QStringLiteral("menubar"));
    menubar->setGeometry(0, 0, 675, 29);
    QPalette p = menubar->palette();
    p.setColor(QPalette::WindowText, Qt::black);
    menubar->setPalette(p);
    setMenuBar(menubar);
    buildMenus();
    // This needs both the actions and the four menu entries, so it follows buildMenus.
    languageChange();
    resize(QSize(675, 371).expandedTo(minimumSizeHint()));

    // A name that is not in kActions gives a null sender; Qt then only prints a warning and the
    // command does nothing. Check the spelling here when adding an action.
    auto connectTo = [this](const char* object, void (MainWindow::*slot)()) {
        connect(action(object), &QAction::triggered, this, slot);
    };
    connectTo("fileOpenWorkspaceAction", &MainWindow::fileOpenAction_activated);
    connectTo("filePrintAction", &MainWindow::filePrintAction_activated);
    connectTo("fileExitAction", &MainWindow::fileExitAction_activated);
    connectTo("helpContentsAction", &MainWindow::helpContentsAction_activated);
    connectTo("helpAboutAction", &MainWindow::helpAboutAction_activated);
    connectTo("editPreferencesAction", &MainWindow::editPreferencesAction_activated);
    connectTo("fileSave_ImageAction", &MainWindow::fileSave_ImageAction_activated);
    connectTo("fileEmail_ViewAction", &MainWindow::fileEmail_ViewAction_activated);
    connectTo("editCopyAction", &MainWindow::editCopyAction_activated);
    connectTo("fileView_FullscreenAction", &MainWindow::fileView_FullscreenAction_activated);
    connectTo("fileGIS_importAction", &MainWindow::fileGIS_importAction_activated);
    connectTo("editCopyViewAction", &MainWindow::editCopyViewAction_activated);
    connectTo("viewFull_ScreenAction", &MainWindow::viewFull_ScreenAction_activated);
    connectTo("viewCompassAction", &MainWindow::viewCompassAction_activated);
    connectTo("viewStatus_BarAction", &MainWindow::viewStatus_BarAction_activated);
    connectTo("viewVideo_OutputComputer_Playback320_x_240Action",
              &MainWindow::viewVideo_OutputComputer_Playback320_x_240Action_activated);
    connectTo("viewVideo_OutputComputer_Playback640_x_480Action",
              &MainWindow::viewVideo_OutputComputer_Playback640_x_480Action_activated);
    connectTo("viewVideo_OutputComputer_Playback800_x_600Action",
              &MainWindow::viewVideo_OutputComputer_Playback800_x_600Action_activated);
    connectTo("viewVideo_OutputTV_Playback720_x_480_NTSCAction",
              &MainWindow::viewVideo_OutputTV_Playback720_x_480_NTSCAction_activated);
    connectTo("viewVideo_OutputTV_Playback720_x_586_PALAction",
              &MainWindow::viewVideo_OutputTV_Playback720_x_586_PALAction_activated);
    connectTo("viewPlay_TourAction", &MainWindow::viewPlay_TourAction_activated);
    connectTo("viewVideo_OutputPrint_Output85_x_11_LandscapeAction",
              &MainWindow::viewVideo_OutputPrint_Output85_x_11_LandscapeAction_activated);
    connectTo("viewVideo_OutputPrint_Output11_x_17_LandscapeAction",
              &MainWindow::viewVideo_OutputPrint_Output11_x_17_LandscapeAction_activated);
    connectTo("viewVideo_OutputPrint_Output4_x_6_LandscapeAction",
              &MainWindow::viewVideo_OutputPrint_Output4_x_6_LandscapeAction_activated);
    connectTo("viewVideo_OutputPrint_Output5_x_7_LandscapeAction",
              &MainWindow::viewVideo_OutputPrint_Output5_x_7_LandscapeAction_activated);
    connectTo("helpnew_itemAction", &MainWindow::helpnew_itemAction_activated);
    connectTo("helpBeta_SupportAction", &MainWindow::helpBeta_SupportAction_activated);
    connectTo("helpBeta_Report_a_BugAction", &MainWindow::helpBeta_Report_a_BugAction_activated);
    connectTo("helpRelease_NotesAction", &MainWindow::helpRelease_NotesAction_activated);
    connectTo("helpSolvane_CommunityAction", &MainWindow::helpSolvane_CommunityAction_activated);
    // Comes last because it sets icons on the compass and status bar actions.
    init();
}

// The actions and menus are children of the window and go with it. The pixmap is no QObject and
// has to be deleted by hand.
MainWindow::~MainWindow()
{
    if (first == this)
        first = nullptr;
    delete logoPixmap;
}

// The window owns the action as its parent; the map only borrows the pointer.
QAction* MainWindow::makeAction(const char* objectName)
{
    auto* a = new QAction(this);
    a->setObjectName(QString::fromLatin1(objectName));
    actions[a->objectName()] = a;
    return a;
}

// Null for an unknown name. languageChange and setCheckIcon use the result unchecked, so they may
// be given only names from kActions.
QAction* MainWindow::action(const char* objectName) const
{
    auto it = actions.find(QString::fromLatin1(objectName));
    return it == actions.end() ? nullptr : it->second;
}

// The ids are 5 for File, 6 for Edit, 7 for View and 8 for Help, as buildMenus assigns them;
// another id gives null unless it was added to the map.
QAction* MainWindow::menuBarItem(int id) const
{
    auto it = menuIds.find(id);
    return it == menuIds.end() ? nullptr : it->second;
}

void MainWindow::buildMenus()
{
    // The four top menus are made without a title. languageChange supplies it through the entries
    // stored in menuIds.
    fileMenu = new QMenu(this);
    fileMenu->addAction(action("filePrintAction"));
    fileMenu->addAction(action("fileSave_ImageAction"));
    fileMenu->addAction(action("fileEmail_ViewAction"));
    fileMenu->addAction(action("fileGIS_importAction"));
    fileMenu->addSeparator();
    fileMenu->addAction(action("fileExitAction"));
    fileMenu->addSeparator();
    // Ids 5 to 8 must follow the order of the title array in languageChange, which subtracts 5 to
    // get its index.
    menuIds[5] = menubar->addMenu(fileMenu);

    editMenu = new QMenu(this);
    editMenu->addSeparator();
    editMenu->addAction(action("editPreferencesAction"));
    editMenu->addSeparator();
    editMenu->addAction(action("editCopyAction"));
    menuIds[6] = menubar->addMenu(editMenu);

    viewMenu = new QMenu(this);
    viewMenu->addAction(action("viewFull_ScreenAction"));
    aspectMenu = new QMenu(translate("Aspect Ratio"), this);
    computerMenu = new QMenu(translate("Computer Playback"), this);
    computerMenu->addAction(action("viewVideo_OutputComputer_Playback320_x_240Action"));
    computerMenu->addAction(action("viewVideo_OutputComputer_Playback640_x_480Action"));
    computerMenu->addAction(action("viewVideo_OutputComputer_Playback800_x_600Action"));
    tvMenu = new QMenu(translate("TV Playback"), this);
    tvMenu->addAction(action("viewVideo_OutputTV_Playback720_x_480_NTSCAction"));
    tvMenu->addAction(action("viewVideo_OutputTV_Playback720_x_586_PALAction"));
    printMenu = new QMenu(translate("Print Output"), this);
    printMenu->addAction(action("viewVideo_OutputPrint_Output85_x_11_LandscapeAction"));
    printMenu->addAction(action("viewVideo_OutputPrint_Output11_x_17_LandscapeAction"));
    printMenu->addAction(action("viewVideo_OutputPrint_Output4_x_6_LandscapeAction"));
    printMenu->addAction(action("viewVideo_OutputPrint_Output5_x_7_LandscapeAction"));
    aspectMenu->addMenu(computerMenu);
    aspectMenu->addMenu(tvMenu);
    aspectMenu->addMenu(printMenu);
    viewMenu->addMenu(aspectMenu);
    viewMenu->addSeparator();
    viewMenu->addAction(action("viewCompassAction"));
    viewMenu->addAction(action("viewStatus_BarAction"));
    viewMenu->addSeparator();
    viewMenu->addAction(action("viewPlay_TourAction"));
    menuIds[7] = menubar->addMenu(viewMenu);

    helpMenu = new QMenu(this);
    helpMenu->addAction(action("helpContentsAction"));
    helpMenu->addSeparator();
    helpMenu->addAction(action("helpnew_itemAction"));
    helpMenu->addAction(action("helpRelease_NotesAction"));
    helpMenu->addAction(action("helpSolvane_CommunityAction"));
    helpMenu->addAction(action("helpAboutAction"));
    menuIds[8] = menubar->addMenu(helpMenu);
}

// May be called again after a change of language: it only replaces texts and shortcuts on existing
// objects.
void MainWindow::languageChange()
{
    setWindowTitle(translate("Solvane"));
    for (const ActionRow& row : kActions) {
        QAction* a = action(row.name);
        a->setText(translate(row.text));
        a->setShortcut(QKeySequence(QString::fromLatin1(row.accel)));
        if (*row.tip)
            a->setToolTip(translate(row.tip));
    }
    const char* menus[] = {"&File", "&Edit", "&View", "&Help"};
    // Id 5 takes menus[0], "&File", and id 8 takes menus[3], "&Help". The index operator would
    // insert a null entry for a missing id, so buildMenus must have run.
    for (int id = 5; id <= 8; ++id)
        menuIds[id]->setText(translate(menus[id - 5]));
}

void MainWindow::init()
{
    application = nullptr;
    const std::wstring logo = ku::common::BinRes::ExtractBinResource(L"PNG", 198, L"smalllogo.png");
    // Releases the pixmap of an earlier call, so init can be repeated without losing it.
    delete logoPixmap;
    logoPixmap = new QPixmap(QString::fromStdWString(logo));
    setWindowIcon(QIcon(*logoPixmap));
    fullScreen = false;
    // Qt's own status bar stays hidden; the visibility handled below is the one passed to the
    // engine's render context.
    statusBar()->hide();
    if (!first)
        first = this;

    QSettings settings = renderSettings();
    settings.beginGroup(QStringLiteral("/Render"));
    // The status bar is switched on at every start, overwriting what was stored. The compass below
    // differs: its stored value is kept, and the default is written only when there is none.
    statusBarVisible = true;
    settings.setValue(QStringLiteral("StatusBarVisible"), true);
    const bool stored = settings.contains(QStringLiteral("CompassVisible"));
    compassVisible = settings.value(QStringLiteral("CompassVisible"), true).toBool();
    if (!stored)
        settings.setValue(QStringLiteral("CompassVisible"), compassVisible);
    settings.endGroup();

    const QIcon check = checkMark();
    action("viewStatus_BarAction")->setIcon(statusBarVisible ? check : QIcon());
    action("viewCompassAction")->setIcon(compassVisible ? check : QIcon());
    // Without an engine or render context at this point, just the setting, the shared flag and the
    // icon are set.
    if (ku::ZARN::API* api = components::engineApi(); api && api->getRenderContext())
        api->getRenderContext()->setStatusBarVisible(statusBarVisible);
}

// On false the two results are left untouched, so the caller has to test the return value. The
// command for 11 by 17 inches, for example, gives 930 and 600.
bool MainWindow::outputSize(const char* actionName, int* width, int* height)
{
    for (const OutputSize& o : kOutputSizes) {
        // Compares the characters, not the pointers, because equal literals need not share an
        // address.
        if (std::strcmp(o.action, actionName) == 0) {
            *width = o.width;
            *height = o.height;
            return true;
        }
    }
    return false;
}

// Lets code without a window pointer print. It does nothing when no main window exists; the email
// entry below behaves alike.
void MainWindow::sPrint()
{
    if (first)
        first->filePrintAction_activated();
}

void MainWindow::sEmailView()
{
    if (first)
        first->fileEmail_ViewAction_activated();
}

void MainWindow::fileOpenAction_activated()
{
    const QString file = QFileDialog::getOpenFileName(nullptr, translate("Open Workspace"), QDir::currentPath(),
                                                      QStringLiteral("Solvane Workspace (*.qsf)"));
    // The file dialog returns a null string when it is cancelled.
    if (file.isNull())
        return;
    // The application set on this window is preferred; init clears it, and the global instance is
    // used until it is set.
    Application* app = application ? application : Application::instance();
    if (!app)
        return;
    // Load errors arrive as thrown wide strings and become a warning; exceptions of other types
    // are not caught here.
    try {
        app->loadWorkspace(file.toStdWString());
    } catch (const std::wstring& text) {
        notice::warning(QStringLiteral("Solvane"), QString::fromStdWString(text));
    }
}

void MainWindow::fileExitAction_activated()
{
    // The layer module can refuse the exit. It is asked here because QCoreApplication::exit ends
    // the event loop without sending the window a close event, so closeEvent would not ask.
    if (ku::layer::ILayerContext* layers = layerContext(); layers && !layers->mayClose())
        return;
    QCoreApplication::exit(0);
}

// Closing the window asks the same question as the Exit command. An ignored event leaves the
// window open, and without a layer module nothing holds it back.
void MainWindow::closeEvent(QCloseEvent* event)
{
    ku::layer::ILayerContext* layers = layerContext();
    if (!layers || layers->mayClose())
        event->accept();
    else
        event->ignore();
}

void MainWindow::moveEvent(QMoveEvent*)
{
    fitFrameToScreen();
}

void MainWindow::fitFrameWhenFramed()
{
    // The window manager frames the window some time after it is shown; a
    // window left without a frame (none is running) stays as it is.
    auto* watch = new QTimer(this);
    // Shared so that the count outlives this function and is carried from one timeout to the next.
    auto tries = std::make_shared<int>(0);
    connect(watch, &QTimer::timeout, this, [this, watch, tries] {
        fitFrameToScreen();
        // Stops after success or 30 tries, about three seconds at 100 ms each. deleteLater is
        // needed because this runs inside the timer's own signal.
        if (frameFitted || ++*tries >= 30)
            watch->deleteLater();
    });
    watch->start(100);
}

void MainWindow::fitFrameToScreen()
{
    // The workspace sizes the client area; its frame is known only once the
    // window manager has put one around it. Done once, in the normal state.
    if (frameFitted || !isVisible() || (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)))
        return;
    const QRect frame = frameGeometry(), inside = geometry();
    // Equal rectangles mean that there is no frame yet; the flag stays unset so that a later event
    // or timer tick tries again.
    if (frame == inside)
        return;
    // Set before the resize and move below, because both can raise events that call this method
    // again.
    frameFitted = true;
    const QScreen* where = screen();
    if (!where)
        return;
    const QRect avail = where->availableGeometry();
    const QSize extra = frame.size() - inside.size();
    // Suppose a client of 800 x 600 in a frame of 808 x 627, so the extra is 8 x 27. On an
    // available area of 1024 x 600 the client may be at most 1016 x 573, giving 800 x 573 and an
    // outer size of 808 x 600. The minimum size is applied last and wins over the screen.
    const QSize client = inside.size().boundedTo(avail.size() - extra).expandedTo(minimumSize());
    const QSize outer = client + extra;
    // The inner max keeps the bounds in order, as std::clamp requires. A window larger than the
    // screen is thus put at the left or top edge, where its title bar can be reached.
    const QPoint at(std::clamp(frame.left(), avail.left(), std::max(avail.left(), avail.right() - outer.width() + 1)),
                    std::clamp(frame.top(), avail.top(), std::max(avail.top(), avail.bottom() - outer.height() + 1)));
    if (client != inside.size())
        resize(client);
    // In Qt, move places the frame while resize sets the client area, hence the comparison with
    // the frame's corner here and with the inner size above.
    if (at != frame.topLeft())
        move(at);
}

void MainWindow::resizeEvent(QResizeEvent*)
{
    fitFrameToScreen();
    // The lookup is repeated at each resize until a render context is found; that one is then kept
    // for the life of the window. The context must therefore outlive its use here.
    if (!resizeContext) {
        ku::ZARN::API* api = components::engineApi();
        resizeContext = api ? api->getRenderContext() : nullptr;
    }
    if (resizeContext)
        resizeContext->requestRedraw(3);
}

void MainWindow::editPreferencesAction_activated()
{
    // instance() would create the context when there is none, so exists() is asked first.
    if (GuiContext::exists())
        GuiContext::instance()->showPreferences(false);
}

void MainWindow::fileSave_ImageAction_activated()
{
    // Saving needs the engine and is silently dropped without it, whereas the print command below
    // still opens its dialog.
    if (!components::engineApi())
        return;
    PrintDialog dialog;
    dialog.setSaveImageMode();
    dialog.setMaxResolution(PrintDialog::premiumMaxResolution());
    dialog.exec();
}

void MainWindow::filePrintAction_activated()
{
    PrintDialog dialog;
    if (components::engineApi())
        dialog.setMaxResolution(PrintDialog::premiumMaxResolution());
    dialog.exec();
}

void MainWindow::helpAboutAction_activated()
{
    AboutDlg dialog;
    dialog.exec();
}

void MainWindow::helpContentsAction_activated()
{
    forms::showHelpFile(helpFile);
}

void MainWindow::fileEmail_ViewAction_activated()
{
    const int choice = notice::ask(QStringLiteral("Email"), QStringLiteral("Choose how you would like the message sent.\n"),
                                   {QStringLiteral("Email Placemark"), QStringLiteral("Email Image"),
                                    QStringLiteral("Cancel")},
                                   0, 2, false);
    // 0 is the placemark and 1 the image; Cancel and every other answer send nothing.
    if (choice != 0 && choice != 1)
        return;
    forms::EmailMessage message;
    if (choice == 0) {
        message.preparePlacemark();
    } else {
        ku::ZARN::API* api = components::engineApi();
        ku::ZARN::RenderContext* rc = api ? api->getRenderContext() : nullptr;
        ku::ZARN::Image* image = nullptr;
        // captureScreen returns 0 on success. After a failure the pointer is dropped, so it is
        // neither used nor released below.
        if (rc && rc->captureScreen(image) != 0)
            image = nullptr;
        // Called even with a null image; the ready flag tested below then tells whether there is a
        // message to send.
        message.prepareImage(image);
        // Given back only after the message has been prepared from it, and to the same context
        // that captured it. A non-null image implies a non-null context.
        if (image)
            rc->releaseImage(image);
    }
    if (!message.ready) {
        notice::warning(QStringLiteral("Email"), QStringLiteral("The message was not sent. %1").arg(message.error()));
        return;
    }
    if (!message.send())
        notice::warning(QStringLiteral("Email"), QStringLiteral("The message was not sent. %1").arg(message.error()));
}

// The argument is not used: what to open is read from the settings.
void MainWindow::handleMessage(const QString&)
{
    // Opened without an application name, so this is a different store from the one renderSettings
    // opens.
    QSettings settings(QSettings::UserScope, QStringLiteral("Solvane"), QString());
    if (settings.value(QStringLiteral("/loadKML")).toBool())
        std::fprintf(stderr, "Solvane: handed over: %s\n",
                     settings.value(QStringLiteral("/commandLineKML")).toString().toLocal8Bit().constData());
    QWidget* top = window();
    // Read before the files are opened, because the window is put back into this state at the end.
    const bool maximized = isMaximized();
    ku::ZARN::API* api = components::engineApi();
    bool open = api != nullptr;
    if (api) {
        ku::ZARN::ConnectionContext* connection = api->getConnectionContext();
        // Without a login module no login can come: the file opens now
        // rather than wait for ever.
        if (connection && connection->getConnectionState() == 6 && ku::auth::Module::sGetSingleton()) {
            notice::warning(QStringLiteral("Notice"), QStringLiteral(" Your kml file will open once you log into the solvane server"));
            // The flags and paths stay in the settings, so the request is still there for a later
            // call.
            open = false;
        }
    }
    if (open) {
        ku::layer::ILayerContext* layers = layerContext();
        if (!layers) {
            // Returning before the loop likewise leaves the request in the settings.
            std::fprintf(stderr, "Solvane: a handed-over file waits: the workspace has no layer module\n");
            return;
        }
        // Each flag is paired with the key that holds its path. Both can be set, and then both
        // files are opened in this order.
        const std::pair<const char*, const char*> pairs[] = {{"/loadKML", "/commandLineKML"},
                                                             {"/loadKUA", "/commandLineKUA"}};
        for (const auto& [flag, key] : pairs) {
            if (!settings.value(QLatin1String(flag), false).toBool())
                continue;
            const QString path = settings.value(QLatin1String(key), QString()).toString();
            // The request is erased and written to disk before the file is opened, so it is taken
            // once: neither a failed opening nor another call during it will find it again.
            settings.remove(QLatin1String(flag));
            settings.remove(QLatin1String(key));
            settings.sync();
            layers->openFile(path);
        }
    }
    // Showing the window again in its own state keeps full screen and maximized windows as they
    // are, while showNormal also brings back a minimized one.
    if (top->isFullScreen())
        top->showFullScreen();
    else if (maximized)
        top->showMaximized();
    else
        top->showNormal();
    top->raise();
    top->activateWindow();
    // Handles the pending events, such as those of showing and raising, before returning. Other
    // slots may run during this call.
    QCoreApplication::processEvents();
}

void MainWindow::editCopyAction_activated()
{
    ku::ZARN::API* api = components::engineApi();
    ku::ZARN::RenderContext* rc = api ? api->getRenderContext() : nullptr;
    if (!rc)
        return;
    ku::ZARN::Image* image = nullptr;
    // Success needs both a zero result and an image.
    const bool captured = rc->captureScreen(image) == 0 && image;
    // The picture is made before the image is released, as the engine's image must not be read
    // after that.
    const QImage picture = captured ? forms::toQImage(image) : QImage();
    if (image)
        rc->releaseImage(image);
    if (picture.isNull()) {
        notice::warning(QStringLiteral("Solvane"), QStringLiteral("The view could not be copied: its capture failed."));
        return;
    }
    QGuiApplication::clipboard()->setImage(picture);
}

void MainWindow::editCopyViewAction_activated()
{
    editCopyAction_activated();
}

void MainWindow::fileView_FullscreenAction_activated()
{
    // The window is asked for its real state instead of trusting the member, so the toggle stays
    // right if full screen was left by other means.
    fullScreen = !isFullScreen();
    QWidget* view = findModuleWidget(L"RenderWindow");
    IApplicationContext* app = applicationContext();
    // Finds the dock windows attached to one side, leaving out floating ones. A hidden one keeps
    // its area, so the left ones hidden on entering full screen are found again on leaving it.
    auto docksIn = [this](Qt::DockWidgetArea area) {
        QList<QDockWidget*> out;
        for (QDockWidget* d : findChildren<QDockWidget*>(QString(), Qt::FindDirectChildrenOnly))
            if (!d->isFloating() && dockWidgetArea(d) == area)
                out.append(d);
        return out;
    };
    if (fullScreen) {
        // Must be read before showFullScreen; on the way back it decides between maximized and
        // normal.
        maximizedBeforeFullScreen = isMaximized();
        showFullScreen();
        if (app) {
            app->hideModuleWidget(L"NavigateWindow");
            for (QDockWidget* d : docksIn(Qt::LeftDockWidgetArea))
                d->hide();
            for (QDockWidget* d : docksIn(Qt::BottomDockWidgetArea))
                d->hide();
        }
    } else {
        if (maximizedBeforeFullScreen)
            showMaximized();
        else
            showNormal();
        if (app) {
            app->showModuleWidget(L"NavigateWindow");
            for (QDockWidget* d : docksIn(Qt::LeftDockWidgetArea))
                d->show();
        }
    }
    if (logoPixmap)
        setWindowIcon(QIcon(*logoPixmap));
    // Gives the keyboard back to the view after the switch.
    if (view)
        view->setFocus();
}

void MainWindow::viewFull_ScreenAction_activated()
{
    fileView_FullscreenAction_activated();
}

void MainWindow::fileGIS_importAction_activated()
{
    if (ku::layer::ILayerContext* layers = layerContext())
        layers->openDataImporter();
}

void MainWindow::viewPlay_TourAction_activated()
{
    // The tour is a second interface of the layer module, and a module without it makes the
    // command do nothing.
    auto* tour = dynamic_cast<ku::layer::ITourContext*>(ku::module::ModuleContext::sGetModule(L"LayerModule"));
    if (!tour)
        return;
    int32_t a = 0, b = 0, c = 0;
    tour->readTourState(&a, &b, &c);
    // The state just read is applied before playing begins, so the tour starts with the current
    // values.
    tour->applyTourState(a, b, c);
    tour->playTour();
}

void MainWindow::setCheckIcon(const char* actionName, bool on)
{
    // An empty icon stands for off. The name must be one from kActions, because the result of
    // action() is not tested.
    action(actionName)->setIcon(on ? checkMark() : QIcon());
}

void MainWindow::viewCompassAction_activated()
{
    QSettings settings = renderSettings();
    // Toggles the stored value, not the shared flag. An absent value counts as on, so the first
    // use switches the compass off. The full path names the same key that showCompass writes
    // inside its group.
    showCompass(!settings.value(QStringLiteral("/Render/CompassVisible"), true).toBool());
}

// The setting, the flag and the check mark are updated even without an engine. The navigate
// module's compass element and the engine follow only when a navigation context exists.
void MainWindow::showCompass(bool on)
{
    QSettings settings = renderSettings();
    settings.beginGroup(QStringLiteral("/Render"));
    compassVisible = on;
    settings.setValue(QStringLiteral("CompassVisible"), compassVisible);
    settings.endGroup();
    // The check mark is set on the first window, not necessarily on the one whose command was
    // used.
    if (first)
        first->setCheckIcon("viewCompassAction", compassVisible);
    ku::ZARN::API* api = components::engineApi();
    if (ku::ZARN::NavigationContext* nav = api ? api->getNavigationContext() : nullptr) {
        if (ku::navigate::INavigateContext* module = navigateContext())
            module->setElementVisible(ku::navigate::INavigateContext::kCompass, compassVisible);
        nav->setCompassVisible(compassVisible);
    }
}

void MainWindow::viewStatus_BarAction_activated()
{
    QSettings settings = renderSettings();
    settings.beginGroup(QStringLiteral("/Render"));
    // Toggles the stored value, with absent counting as on. init sets it to true at each start, so
    // switching it off lasts for the session.
    statusBarVisible = !settings.value(QStringLiteral("StatusBarVisible"), true).toBool();
    settings.setValue(QStringLiteral("StatusBarVisible"), statusBarVisible);
    settings.endGroup();
    setCheckIcon("viewStatus_BarAction", statusBarVisible);
    ku::ZARN::API* api = components::engineApi();
    if (ku::ZARN::RenderContext* rc = api ? api->getRenderContext() : nullptr) {
        rc->setStatusBarVisible(statusBarVisible);
        // Seen now, not at whatever redraw comes next.
        rc->requestRedraw(3);
    }
}

// Gives the 3-D view a fixed size by resizing the window around it. A maximized or full-screen
// window has no free size, so the command is refused with a notice.
void MainWindow::resizeView(const char* actionName)
{
    if (isFullScreen() || isMaximized()) {
        notice::warning(QStringLiteral("Notice"),
                        QStringLiteral("Aspect Ratio cannot be adjusted while in fullscreen mode or when the window is maximized."));
        return;
    }
    QWidget* view = findModuleWidget(L"RenderWindow");
    int w = 0, h = 0;
    if (!view || !outputSize(actionName, &w, &h))
        return;
    // Changes the window by the difference between the wanted and the present view size, so
    // everything around the view keeps its room. For a window of 1000 x 700 with a view of 780 x
    // 560, asking for 640 x 480 gives 860 x 620.
    resize(width() - view->width() + w, height() - view->height() + h);
}

// This slot and the eight after it differ only in the object name they pass, which selects the row
// in kOutputSizes. A new size needs a row there, an action in kActions, a menu entry and a
// connection.
void MainWindow::viewVideo_OutputComputer_Playback320_x_240Action_activated()
{
    resizeView("viewVideo_OutputComputer_Playback320_x_240Action");
}
void MainWindow::viewVideo_OutputComputer_Playback640_x_480Action_activated()
{
    resizeView("viewVideo_OutputComputer_Playback640_x_480Action");
}
void MainWindow::viewVideo_OutputComputer_Playback800_x_600Action_activated()
{
    resizeView("viewVideo_OutputComputer_Playback800_x_600Action");
}
void MainWindow::viewVideo_OutputTV_Playback720_x_480_NTSCAction_activated()
{
    resizeView("viewVideo_OutputTV_Playback720_x_480_NTSCAction");
}
void MainWindow::viewVideo_OutputTV_Playback720_x_586_PALAction_activated()
{
    resizeView("viewVideo_OutputTV_Playback720_x_586_PALAction");
}
void MainWindow::viewVideo_OutputPrint_Output85_x_11_LandscapeAction_activated()
{
    resizeView("viewVideo_OutputPrint_Output85_x_11_LandscapeAction");
}
void MainWindow::viewVideo_OutputPrint_Output11_x_17_LandscapeAction_activated()
{
    resizeView("viewVideo_OutputPrint_Output11_x_17_LandscapeAction");
}
void MainWindow::viewVideo_OutputPrint_Output4_x_6_LandscapeAction_activated()
{
    resizeView("viewVideo_OutputPrint_Output4_x_6_LandscapeAction");
}
void MainWindow::viewVideo_OutputPrint_Output5_x_7_LandscapeAction_activated()
{
    resizeView("viewVideo_OutputPrint_Output5_x_7_LandscapeAction");
}

void MainWindow::helpnew_itemAction_activated()
{
    openWebPage(QStringLiteral("https://www." SOLVANE_MAKER_DOMAIN "/faq"));
}
void MainWindow::helpBeta_SupportAction_activated()
{
    openWebPage(QStringLiteral("https://support." SOLVANE_MAKER_DOMAIN "/feedback"));
}
void MainWindow::helpBeta_Report_a_BugAction_activated()
{
    openWebPage(QStringLiteral("https://support." SOLVANE_MAKER_DOMAIN "/report"));
}
void MainWindow::helpSolvane_CommunityAction_activated()
{
    openWebPage(QStringLiteral("https://community." SOLVANE_MAKER_DOMAIN "/"));
}

void MainWindow::helpRelease_NotesAction_activated()
{
    // In the installation folder, wherever the current folder is now.
    const QString root = forms::installRoot();
    const QString notes = (root.isEmpty() ? QDir::currentPath() : root) + QStringLiteral("/releasenotes.txt");
    // Tested first so that a missing file is named as such and not reported as a failing browser.
    if (!QFileInfo::exists(notes)) {
        notice::warning(QStringLiteral("Solvane"), QStringLiteral("The release notes are missing: %1").arg(notes));
        return;
    }
    // Made into a file URL because openWebPage parses its argument as a URL, where the drive
    // letter of a plain Windows path would be taken for a scheme.
    openWebPage(QUrl::fromLocalFile(notes).toString());
}

}  // namespace ku::client::gui
