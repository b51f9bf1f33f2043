#include "gui/MainWindow.h"

#include "Module.h"
#include "gui/GuiContext.h"
#include "modules/layer/ILayerContext.h"

#include "bedrock/VersionInfo.h"
#include "core/API.h"
#include "plugrack/Module.h"
#include "sundry/BinRes.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QSettings>
#include <QStatusBar>

#include <cstdio>

namespace ku::client::gui {

namespace {

void unavailable(const char* what)
{
    std::fprintf(stderr, "Solvane: %s: not available yet\n", what);
    std::fflush(stderr);
}

QString translate(const char* text)
{
    return QApplication::translate("MainWindow", text);
}

// The actions of the form in creation order: object name, text, accelerator,
// tool tip.
struct ActionRow {
    const char* name;
    const char* text;
    const char* accel;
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

QSettings renderSettings()
{
    return QSettings(QSettings::UserScope, QStringLiteral("Solvane"),
                     QString::fromStdU16String(VersionInfo::getAppNameW()));
}

}  // namespace

MainWindow* MainWindow::first = nullptr;
bool MainWindow::compassVisible = true;
bool MainWindow::statusBarVisible = true;

MainWindow::MainWindow(QWidget* parent, const char* name, Qt::WindowFlags flags) : QMainWindow(parent, flags)
{
    statusBar();
    setObjectName(name ? QString::fromLatin1(name) : QStringLiteral("MainWindow"));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    policy.setHeightForWidth(sizePolicy().hasHeightForWidth());
    setSizePolicy(policy);
    setMinimumSize(21, 196);
    setMaximumSize(32767, 2000);
    setBaseSize(0, 719);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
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
    languageChange();
    resize(QSize(675, 371).expandedTo(minimumSizeHint()));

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
    init();
}

MainWindow::~MainWindow()
{
    if (first == this)
        first = nullptr;
    delete logoPixmap;
}

QAction* MainWindow::makeAction(const char* objectName)
{
    auto* a = new QAction(this);
    a->setObjectName(QString::fromLatin1(objectName));
    actions[a->objectName()] = a;
    return a;
}

QAction* MainWindow::action(const char* objectName) const
{
    auto it = actions.find(QString::fromLatin1(objectName));
    return it == actions.end() ? nullptr : it->second;
}

QAction* MainWindow::menuBarItem(int id) const
{
    auto it = menuIds.find(id);
    return it == menuIds.end() ? nullptr : it->second;
}

void MainWindow::buildMenus()
{
    fileMenu = new QMenu(this);
    fileMenu->addAction(action("filePrintAction"));
    fileMenu->addAction(action("fileSave_ImageAction"));
    fileMenu->addAction(action("fileEmail_ViewAction"));
    fileMenu->addAction(action("fileGIS_importAction"));
    fileMenu->addSeparator();
    fileMenu->addAction(action("fileExitAction"));
    fileMenu->addSeparator();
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
    for (int id = 5; id <= 8; ++id)
        menuIds[id]->setText(translate(menus[id - 5]));
}

void MainWindow::init()
{
    application = nullptr;
    const std::wstring logo = ku::common::BinRes::ExtractBinResource(L"PNG", 198, L"smalllogo.png");
    delete logoPixmap;
    logoPixmap = new QPixmap(QString::fromStdWString(logo));
    setWindowIcon(QIcon(*logoPixmap));
    fullScreen = false;
    statusBar()->hide();
    if (!first)
        first = this;

    QSettings settings = renderSettings();
    settings.beginGroup(QStringLiteral("/Render"));
    statusBarVisible = true;
    settings.setValue(QStringLiteral("StatusBarVisible"), true);
    const bool stored = settings.contains(QStringLiteral("CompassVisible"));
    compassVisible = settings.value(QStringLiteral("CompassVisible"), true).toBool();
    if (!stored)
        settings.setValue(QStringLiteral("CompassVisible"), compassVisible);
    settings.endGroup();

    const QIcon check(QPixmap(QStringLiteral("res/check.png")));
    action("viewStatus_BarAction")->setIcon(statusBarVisible ? check : QIcon());
    action("viewCompassAction")->setIcon(compassVisible ? check : QIcon());
    if (ku::ZARN::API* api = Module::getApi(); api && api->getRenderContext())
        unavailable("the engine's status line");
}

void MainWindow::handleMessage(const QString&)
{
    QSettings settings(QSettings::UserScope, QStringLiteral("Solvane"), QString());
    const QString file = settings.value(QStringLiteral("/commandLineKML")).toString();
    const bool load = settings.value(QStringLiteral("/loadKML")).toBool();
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();
    if (load && !file.isEmpty()) {
        std::fprintf(stderr, "Solvane: handed over: %s\n", file.toLocal8Bit().constData());
        // Looked up at each use: the layer module may be missing from the workspace.
        if (auto* layers = dynamic_cast<ku::layer::ILayerContext*>(ku::module::ModuleContext::sGetModule(L"LayerModule")))
            layers->openFile(file);
        else
            unavailable("opening a KML file without the layer module");
    }
}

void MainWindow::fileExitAction_activated()
{
    close();
}

void MainWindow::editPreferencesAction_activated()
{
    if (GuiContext::exists())
        GuiContext::instance()->showPreferences(false);
}

// The commands behind the menus come with the main window's commands.
void MainWindow::filePrintAction_activated() { unavailable("Print"); }
void MainWindow::fileEmail_ViewAction_activated() { unavailable("E-mail View"); }
void MainWindow::fileOpenAction_activated() { unavailable("Open Workspace"); }
void MainWindow::fileSave_ImageAction_activated() { unavailable("Save Image"); }
void MainWindow::helpAboutAction_activated() { unavailable("About"); }
void MainWindow::helpContentsAction_activated() { unavailable("Help contents"); }
void MainWindow::editCopyAction_activated() { unavailable("Copy View"); }
void MainWindow::fileView_FullscreenAction_activated() { unavailable("Toggle Fullscreen"); }
void MainWindow::fileGIS_importAction_activated() { unavailable("Data Importer"); }
void MainWindow::editCopyViewAction_activated() {}
void MainWindow::viewFull_ScreenAction_activated() { unavailable("Full Screen"); }
void MainWindow::viewPlay_TourAction_activated() { unavailable("Play Tour"); }
void MainWindow::viewCompassAction_activated() { unavailable("Compass"); }
void MainWindow::viewStatus_BarAction_activated() { unavailable("Status Bar"); }
void MainWindow::viewVideo_OutputComputer_Playback320_x_240Action_activated() { unavailable("output sizes"); }
void MainWindow::viewVideo_OutputComputer_Playback640_x_480Action_activated() { unavailable("output sizes"); }
void MainWindow::viewVideo_OutputComputer_Playback800_x_600Action_activated() { unavailable("output sizes"); }
void MainWindow::viewVideo_OutputTV_Playback720_x_480_NTSCAction_activated() { unavailable("output sizes"); }
void MainWindow::viewVideo_OutputTV_Playback720_x_586_PALAction_activated() { unavailable("output sizes"); }
void MainWindow::viewVideo_OutputPrint_Output85_x_11_LandscapeAction_activated() { unavailable("output sizes"); }
void MainWindow::viewVideo_OutputPrint_Output11_x_17_LandscapeAction_activated() { unavailable("output sizes"); }
void MainWindow::viewVideo_OutputPrint_Output4_x_6_LandscapeAction_activated() { unavailable("output sizes"); }
void MainWindow::viewVideo_OutputPrint_Output5_x_7_LandscapeAction_activated() { unavailable("output sizes"); }
void MainWindow::helpBeta_Report_a_BugAction_activated() { unavailable("Beta Report a Problem"); }
void MainWindow::helpBeta_SupportAction_activated() { unavailable("Beta Feedback"); }
void MainWindow::helpnew_itemAction_activated() { unavailable("FAQ"); }
void MainWindow::helpRelease_NotesAction_activated() { unavailable("Release Notes"); }
void MainWindow::helpSolvane_CommunityAction_activated() { unavailable("Solvane Community"); }

}  // namespace ku::client::gui
