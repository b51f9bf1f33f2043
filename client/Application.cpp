#include "Application.h"

#include "styles/PlainWindowsStyle.h"
#include "styles/SolvaneStyle.h"

#include "Module.h"
#include "Notice.h"
#include "SettingsCheck.h"
#include "StartOptions.h"
#include "gui/GuiContext.h"
#include "gui/GuiHandlerVer1.h"
#include "gui/MainWindow.h"
#include "module/ModuleHandlerVer1.h"
#include "splashDialog.h"

#include "core/API.h"

#include "bedrock/System.h"
#include "bedrock/VersionInfo.h"
#include "logon/LoginProcess.h"
#include "partloom/Component.h"
#include "plugrack/Module.h"
#include "scaffold/ApiLoader.h"
#include "singleinstance/QtSingleApplication.h"
#include "sundry/BinRes.h"

#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QMenuBar>
#include <QPixmap>
#include <QScreen>
#include <QSettings>
#include <QSocketNotifier>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>

#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

#ifndef SOLVANE_MAKER_DOMAIN
#define SOLVANE_MAKER_DOMAIN "solvane.org"
#endif

namespace ku::client {

const char* const Application::instanceId = "Solvane-Client-1";
const char* const Application::defaultWorkspace = "/qsf/workspace.qsf";

namespace {

Application* gInstance = nullptr;
bool gFirstWorkspaceLoad = true;
int gSignalPipe[2] = {-1, -1};

constexpr int kSplashPng = 101;
constexpr int kSplashHideMs = 20000;

QString appName()
{
    return QString::fromStdU16String(VersionInfo::getAppNameW());
}

// The settings paths of the program: (domain, product, scope).
QSettings userSettings(const QString& product)
{
    return QSettings(QSettings::UserScope, QStringLiteral("Solvane"), product);
}

// A running program, named so that another one reusing its process id is
// told apart: the id and the process's start time (in clock ticks).
QString instanceOf(pid_t pid)
{
    // /proc files tell no size: read as far as they go.
    const int fd = ::open(QStringLiteral("/proc/%1/stat").arg(pid).toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return QString();
    QByteArray text;
    char buf[512];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
        text.append(buf, n);
    ::close(fd);
    // Field 22, counted after the command's closing parenthesis (field 2).
    const int close = text.lastIndexOf(')');
    if (close < 0)
        return QString();
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    return fields.size() > 19 ? QStringLiteral("%1-%2").arg(pid).arg(QString::fromLatin1(fields[19])) : QString();
}

bool stillRunning(const QString& instance)
{
    const pid_t pid = pid_t(instance.section(QLatin1Char('-'), 0, 0).toLong());
    return pid > 0 && instanceOf(pid) == instance;
}

// The marks of the programs running on these settings ("Running/<instance>"):
// one each, removed by its own clean end. A mark whose program is gone is a
// run that did not end cleanly.
const QString kRunningGroup = QStringLiteral("Running");

QSettings globalSettings(const QString& product)
{
    return QSettings(QSettings::SystemScope, QStringLiteral("Solvane"), product);
}

void onTerminationSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(gSignalPipe[1], &byte, 1);
}

// The skinned look, or the plain one when "/GuiEnabled" is off.
QStyle* makeStyle(bool guiEnabled)
{
    if (guiEnabled)
        return new SolvaneStyle;
    return new PlainWindowsStyle;
}

// Where nobody can see a window the view is drawn off screen at its own size:
// the platform's made-up screen is no desktop to lay the windows out on. A
// screen described to the offscreen platform (its "configfile" option) is one.
bool hasDesktop()
{
    if (!notice::headless())
        return true;
    return qEnvironmentVariable("QT_QPA_PLATFORM").contains(QLatin1String("configfile="));
}

}  // namespace

Application* Application::instance()
{
    return gInstance;
}

Application::Application(const ku::system::CommandLineOptions& options)
{
    static char programName[] = "Solvane";
    qtArgv[0] = programName;
    qtArgv[1] = nullptr;
    // Must come before the Qt application exists.
    QApplication::setDesktopSettingsAware(false);
    app = std::make_unique<QtSingleApplication>(QString::fromLatin1(instanceId), qtArgc, qtArgv);
    // Before the first notice: a signal while one is up must still end the
    // program through its shutdown.
    watchTermination();

    // The render module binds itself when the workspace loads it.

    if (QScreen* screen = hasDesktop() ? QGuiApplication::primaryScreen() : nullptr) {
        const QRect desktop = screen->geometry();
        if (desktop.width() < 1024 || desktop.height() < 768)
            notice::notice(QStringLiteral(
                "Your desktop resolution is set to smaller than 1024x768.\n"
                "Solvane requires a resolution of at least 1024x768 to be viewed properly.\n"
                "The application will run, however the layout may not be optimal."));
    }

    gInstance = this;
    moduleHandler = std::make_unique<module::ModuleHandlerVer1>();
    guiHandler = std::make_unique<gui::GuiHandlerVer1>();
    reader.addHandler(moduleHandler.get());
    reader.addHandler(guiHandler.get());

    ku::System::setMainThread();

    QPixmap picture;
    const std::wstring png = ku::common::BinRes::ExtractBinResource(L"PNG", kSplashPng, L"tmp.png");
    if (!png.empty())
        picture.load(QString::fromStdWString(png));

    splash = new splashDialog(nullptr, nullptr, false, Qt::SplashScreen | Qt::FramelessWindowHint);
    if (!picture.isNull()) {
        QPalette palette = splash->palette();
        palette.setBrush(QPalette::Window, picture);
        splash->setPalette(palette);
        splash->setAutoFillBackground(true);
    }
    splash->setObjectName(QStringLiteral("Loading Solvane"));

    if (!parseStartOptions(options).firstArgumentIsFile) {
        if (!picture.isNull())
            splash->resize(picture.size());
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect desktop = screen->geometry();
            splash->move((desktop.width() - splash->width()) / 2, (desktop.height() - splash->height()) / 2);
        }
        hideTimer = std::make_unique<SplashScreenHideTimer>(kSplashHideMs);
    }

    QCoreApplication::processEvents();
    gui::QtMenuContext::instance()->setMenuBar(gui::GuiContext::instance()->getMainWindow()->menuBar());
    exitCode = run(options);
}

int Application::run(const ku::system::CommandLineOptions& commandLine)
{
    {
        QSettings maker(QSettings::UserScope, QStringLiteral(SOLVANE_MAKER_DOMAIN), QStringLiteral("solvaneclient"));
        maker.remove(QStringLiteral("SolvaneClient"));
    }
    QApplication::setFont(QFont(QStringLiteral("Arial"), 8));

    const StartOptions options = parseStartOptions(commandLine);
    // Ended before anything started: nothing to save.
    if (terminationRequested()) {
        handedOver = true;
        return 0;
    }

    if (options.setDX || options.setOGL) {
        hideSplash();
        const bool dx = options.setDX;
        ku::ZARN::ApiLoader::setRenderTarget(dx ? ku::ZARN::ApiLoader::DirectX : ku::ZARN::ApiLoader::OpenGL, true);
        notice::notice(dx ? QStringLiteral("Default renderer now set to DirectX")
                          : QStringLiteral("Default renderer now set to OpenGL"));
        return 1;
    }
    if (options.dx)
        ku::ZARN::ApiLoader::setRenderTarget(ku::ZARN::ApiLoader::DirectX, false);
    if (options.ogl)
        ku::ZARN::ApiLoader::setRenderTarget(ku::ZARN::ApiLoader::OpenGL, false);

    QString fileToOpen;
    if (!options.kmlFile.isEmpty() || !options.kuaFile.isEmpty()) {
        const bool kml = !options.kmlFile.isEmpty();
        fileToOpen = (kml ? options.kmlFile : options.kuaFile).trimmed();
        // Relative to where the user started us: the running instance has
        // another current folder.
        fileToOpen = QFileInfo(fileToOpen).absoluteFilePath();
        QSettings settings = userSettings(QString());
        settings.setValue(QStringLiteral("/commandLineKML"), fileToOpen);
        settings.setValue(QStringLiteral("/loadKML"), true);
        if (!kml) {
            settings.remove(QStringLiteral("/commandLineKUA"));
            settings.remove(QStringLiteral("/loadKUA"));
        }
        // The running instance reads these as soon as our message arrives.
        settings.sync();
    }

    if (app->sendMessage(fileToOpen, 5000) || app->isRunning()) {
        handedOver = true;
        if (fileToOpen.isEmpty())
            std::fprintf(stderr, "Solvane: Solvane already runs: its window was brought to the front\n");
        else
            std::fprintf(stderr, "Solvane: Solvane already runs: %s was handed to it\n",
                         fileToOpen.toLocal8Bit().constData());
        return 1;
    }
    if (terminationRequested()) {
        handedOver = true;
        return 0;
    }

    if (splash)
        splash->show();
    app->initialize(true);
    started = true;

    {
        // No entry at all is a first start, not a bad end. While we run our
        // own mark says so, and a crash leaves it behind; another program
        // running on the same settings is no bad end.
        QSettings settings = userSettings(appName());
        const QVariant clean = settings.value(QStringLiteral("LogoutClean"));
        settings.beginGroup(kRunningGroup);
        const QStringList marks = settings.childKeys();
        bool endedBadly = clean.isValid() && !clean.toBool() && marks.isEmpty();
        for (const QString& mark : marks)
            if (!stillRunning(mark)) {
                endedBadly = true;
                settings.remove(mark);
            }
        runningMark = instanceOf(::getpid());
        if (!runningMark.isEmpty())
            settings.setValue(runningMark, true);
        settings.endGroup();
        if (endedBadly) {
            if (splash)
                splash->hide();
            notice::notice(QStringLiteral("Solvane did not logout correctly previously.\n"
                                          "If you encounter problems consider deleting your\n"
                                          "Solvane cache file."));
            if (splash)
                splash->show();
        }
        settings.setValue(QStringLiteral("LogoutClean"), false);
        settings.sync();
    }
    if (terminationRequested())
        return 0;
    if (const QString why = unstorableSettingsReason(appName()); !why.isEmpty()) {
        if (splash)
            splash->hide();
        notice::warning(appName(), QStringLiteral("Your settings cannot be saved: %1.\nWhat you change in this run "
                                                  "is lost when the program ends.").arg(why));
        if (splash)
            splash->show();
    }

    // The installer names the installation root; without it, the program's
    // own folder is the root when it holds the workspace folder.
    const QString own = QCoreApplication::applicationDirPath();
    QString root = globalSettings(appName()).value(QStringLiteral("/InstallRoot")).toString();
    if (root.isEmpty() && QDir(own + QStringLiteral("/qsf")).exists())
        root = own;
    if (root.isEmpty()) {
        hideSplash();
        notice::notice(QStringLiteral("The Solvane installation is corrupted. Please re-install Solvane.\n"
                                      "The application will now exit."));
        return 0;
    }
    if (options.useCwd)
        root = own;
    while (root.size() > 1 && root.endsWith(QLatin1Char('/')))
        root.chop(1);
    QString workspacePath;
    if (options.workspace.isEmpty())
        workspacePath = root + QLatin1String(defaultWorkspace);
    else if (QDir::isAbsolutePath(options.workspace))
        workspacePath = options.workspace;
    else
        workspacePath = root + QLatin1Char('/') + options.workspace;
    QDir::setCurrent(root);

    const bool guiEnabled = globalSettings(QString()).value(QStringLiteral("/GuiEnabled"), true).toBool();
    if (QStyle* style = makeStyle(guiEnabled))
        QApplication::setStyle(style);

    workspacePath = workspacePath.trimmed();

    gui::MainWindow* mainWindow = getMainWindow();
    mainWindow->setApplication(this);
    connect(app.get(), &QtSingleApplication::messageReceived, mainWindow, &gui::MainWindow::handleMessage);

    const std::wstring path = workspacePath.toStdWString();
    try {
        if (terminationRequested())
            return 0;
        if (!path.empty() && !loadWorkspace(path))
            return 0;
        // The signal may have come during the login.
        if (terminationRequested())
            return 0;
        mainWindow->ensurePolished();
        mainWindow->show();
        mainWindow->showNormal();
        mainWindow->fitFrameWhenFramed();
        // A file named on the command line opens as one a second start hands over.
        if (!fileToOpen.isEmpty())
            mainWindow->handleMessage(fileToOpen);
        delete splash;
        splash = nullptr;
        // For scripted checks: start completely, then leave the event loop.
        if (qEnvironmentVariableIntValue("SOLVANE_EXIT_AFTER_START") == 1)
            QTimer::singleShot(0, app.get(), &QCoreApplication::quit);
        return app->exec();
    } catch (const std::wstring& text) {
        notice::critical(appName(), QString::fromStdWString(text));
        return -1;
    } catch (...) {
        notice::critical(appName(), QStringLiteral("Apologies - internal error"));
        return -1;
    }
}

void Application::watchTermination()
{
    // SIGTERM (the session ends) and SIGINT (Ctrl+C) end the event loop, so the
    // shutdown runs as on a normal end.
    if (gSignalPipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalPipe) != 0)
        return;
    termination = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, this);
    connect(termination, &QSocketNotifier::activated, app.get(), [this] {
        char byte;
        [[maybe_unused]] ssize_t n = ::read(gSignalPipe[0], &byte, 1);
        terminating = true;
        // Also ends a notice's own event loop.
        app->quit();
    });
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

bool Application::terminationRequested()
{
    // Start-up runs outside the event loop (and a notice where nobody can see
    // one returns at once): look at the signal socket directly.
    char byte;
    if (!terminating && gSignalPipe[0] >= 0 && ::recv(gSignalPipe[0], &byte, 1, MSG_DONTWAIT) == 1)
        terminating = true;
    return terminating;
}

bool Application::loadWorkspace(const std::wstring& path)
{
    gui::MainWindow* mainWindow = getMainWindow();
    if (!gFirstWorkspaceLoad) {
        notice::errorMessage(QStringLiteral("Work in progress. Can't load another workspace yet. Restart the app instead."));
        return false;
    }
    const bool read = reader.read(path);
    if (!reader.lastErrors().empty())
        std::fprintf(stderr, "Solvane: the workspace file %ls has errors%s: %ls\n", path.c_str(),
                     read ? " (read as far as it goes)" : "", reader.lastErrors().c_str());
    if (!read)
        throw std::wstring(L"Could not load kml, path is: ") + path;
    mainWindow->showMinimized();

    if (ku::auth::Module* logon = ku::auth::Module::sGetSingleton()) {
        ku::auth::LoginProcess* login = logon->getLoginProcess();
        login->setSplashScreen(splash);
        // Whether the user may name a server of his own is the engine
        // registry's answer; without an engine he may not.
        ku::ZARN::API* api = Module::getApi();
        ku::ZARN::RegistryContext* registry = api ? api->getRegistryContext() : nullptr;
        const bool userServers = registry && registry->isUserDefServerAllowed();
        login->allowUserDefServer(userServers);
        if (!userServers && registry) {
            std::vector<ku::auth::ServerInfo> servers;
            for (const ku::ZARN::ServerInfo& s : registry->getServerList())
                servers.push_back({s.host, s.port, s.name});
            if (!servers.empty()) {
                login->setServerList(servers);
                login->setDefaultServer(servers.front());
            }
        }
        // Without a login the globe stays empty: the user hears why and may
        // try again.
        for (;;) {
            login->login();
            if (login->isLoggedIn() || terminationRequested())
                break;
            const QString why = QString::fromStdU16String(login->lastError());
            if (splash)
                splash->hide();
            const int again = notice::ask(
                QStringLiteral("Not logged in"),
                (why.isEmpty() ? QStringLiteral("You are not logged in to the data service.") : why) +
                    QStringLiteral("\nWithout a login the globe shows only what the disk cache holds."),
                {QStringLiteral("Log In Again"), QStringLiteral("Go On")}, 1, 1, false);
            if (splash)
                splash->show();
            if (again != 0)
                break;
        }
        login->setSplashScreen(nullptr);
    } else {
        mainWindow->show();
    }

    mainWindow->setWindowTitle(appName());
    gFirstWorkspaceLoad = false;
    return true;
}

void Application::hideSplash()
{
    if (splash)
        splash->hide();
}

gui::MainWindow* Application::getMainWindow()
{
    return gui::GuiContext::instance()->getMainWindow();
}

void Application::print()
{
    getMainWindow()->filePrintAction_activated();
}

void Application::emailView()
{
    getMainWindow()->fileEmail_ViewAction_activated();
}

void Application::openWorkspace()
{
    getMainWindow()->fileOpenAction_activated();
}

void Application::saveImage()
{
    getMainWindow()->fileSave_ImageAction_activated();
}

Application::~Application()
{
    if (termination) {
        signal(SIGTERM, SIG_DFL);
        signal(SIGINT, SIG_DFL);
    }
    if (!handedOver) {
        gui::MainWindow* mainWindow = getMainWindow();
        const QRect geometry = mainWindow->geometry();
        QSettings settings = userSettings(appName());
        settings.setValue(QStringLiteral("LogoutClean"), true);
        if (!runningMark.isEmpty())
            settings.remove(kRunningGroup + QLatin1Char('/') + runningMark);
        settings.setValue(QStringLiteral("lastWidth"), geometry.width());
        settings.setValue(QStringLiteral("lastHeight"), geometry.height());
        settings.setValue(QStringLiteral("wasMaximized"), mainWindow->isMaximized());
        settings.sync();
    }
    ku::common::BinRes::cleanup();
    reader.removeHandler(moduleHandler.get());
    reader.removeHandler(guiHandler.get());

    // Hold the engine while the modules go, so it outlives their libraries.
    // A run that never got to its workspace has no modules and no engine.
    ku::ZARN::ApiLoader hold;
    ku::ZARN::API* api = nullptr;
    if (started && hold.open())
        hold.loadAPI(api);
    ku::module::ModuleContext::sDeleteSingleton();
    gui::GuiContext::deleteInstance();
    gInstance = nullptr;
    hold.releaseAPI();
    hold.close();

    delete splash;
    splash = nullptr;
    hideTimer.reset();
    guiHandler.reset();
    moduleHandler.reset();
    ku::component::ComponentContext::sDeleteSingleton();
    closeDispatch();
    delete termination;
    termination = nullptr;
    app.reset();
}

}  // namespace ku::client
