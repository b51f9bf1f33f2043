// The built program, started as a user would, on the offscreen platform with
// folders of its own.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

namespace {

struct Outcome {
    int code = -2;
    QString err;
    bool finished = false;
};

class SolvaneProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* sub : {"config", "sysconfig/Solvane", "runtime", "cache", "files"})
            QDir(home.path()).mkpath(sub);
        QFile::setPermissions(home.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QProcessEnvironment environment(bool exitAfterStart) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", platform);
        env.insert("HOME", home.path());
        env.insert("XDG_CONFIG_HOME", home.filePath("config"));
        env.insert("XDG_CONFIG_DIRS", home.filePath("sysconfig"));
        env.insert("XDG_RUNTIME_DIR", home.filePath(runtime));
        env.insert("XDG_CACHE_HOME", home.filePath("cache"));
        if (exitAfterStart)
            env.insert("SOLVANE_EXIT_AFTER_START", "1");
        else
            env.remove("SOLVANE_EXIT_AFTER_START");
        return env;
    }

    void start(QProcess& p, const QStringList& args, bool exitAfterStart, const QString& program = SOLVANE_PROGRAM)
    {
        p.setProcessEnvironment(environment(exitAfterStart));
        p.setProcessChannelMode(QProcess::SeparateChannels);
        p.start(program, args);
        ASSERT_TRUE(p.waitForStarted(10000));
    }

    static Outcome finish(QProcess& p, int ms = 60000)
    {
        Outcome r;
        r.finished = p.waitForFinished(ms);
        r.err = QString::fromLocal8Bit(p.readAllStandardError());
        r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -3;
        return r;
    }

    Outcome run(const QStringList& args, const QString& program = SOLVANE_PROGRAM)
    {
        QProcess p;
        start(p, args, true, program);
        return finish(p);
    }

    // Reads standard error until the text shows up.
    static bool waitFor(QProcess& p, QString& seen, const QString& text, int ms = 30000)
    {
        QElapsedTimer clock;
        clock.start();
        while (!seen.contains(text) && clock.elapsed() < ms && p.state() == QProcess::Running) {
            p.waitForReadyRead(100);
            seen += QString::fromLocal8Bit(p.readAllStandardError());
        }
        return seen.contains(text);
    }

    QSettings userSettings(const QString& product)
    {
        return QSettings(home.filePath("config") + "/Solvane/" + product + ".conf", QSettings::IniFormat);
    }
    QSettings solvaneSettings() { return QSettings(home.filePath("config") + "/Solvane.conf", QSettings::IniFormat); }

    void setInstallRoot(const QString& root)
    {
        QSettings s(home.filePath("sysconfig/Solvane/Solvane.conf"), QSettings::IniFormat);
        s.setValue("InstallRoot", root);
    }

    QTemporaryDir home;
    QString platform = "offscreen";
    QString runtime = "runtime";
};

const QString kTestWorkspace = QStringLiteral(TEST_DATA "/test.qsf");

}  // namespace

TEST_F(SolvaneProgram, StartsLoadsTheModulesBindsTheEngineAndEndsInOrder)
{
    // A disk cache size saved by the Preferences of an earlier run.
    userSettings("Solvane").setValue("CachePreferences/DiskCacheSize", 345);
    const Outcome r = run({kTestWorkspace});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    const QString& e = r.err;
    EXPECT_FALSE(e.contains("did not logout correctly")); // the very first start ended nothing badly
    EXPECT_TRUE(e.contains("TestModule: init; application context found; engine API bound; own cross-cast null"))
        << e.toStdString();
    // The module's own handler takes the section after "application".
    EXPECT_TRUE(e.contains("TestModule: section test"));
    // The window framework as a module library meets it: its status widget, its
    // menu item by path (chosen once at the end), the program's own tools and
    // panels, and a notice for each name that is no component.
    EXPECT_TRUE(e.contains("TestModule: status widget in the status bar")) << e.toStdString();
    EXPECT_TRUE(e.contains("TestModule: menu item in \"Test Tools\"")) << e.toStdString();
    EXPECT_TRUE(e.contains("TestModule: menu item \"Test Item\" chosen"));
    EXPECT_TRUE(e.contains("TestModule: toolbars Navigation: ZoomInTool, ZoomOutTool"));
    EXPECT_TRUE(e.contains("ERROR: Couldn't load toolbar item NoSuchTool "));
    EXPECT_TRUE(e.contains("ERROR: Couldn't load preference panel NoSuchPanel "));
    EXPECT_FALSE(e.contains("Couldn't load preference panel ViewPreferences"));
    EXPECT_TRUE(e.contains("TestModule: disk cache size 345 MB")) << e.toStdString();
    EXPECT_TRUE(e.contains("libNotThere.so\": no such file"));
    EXPECT_TRUE(e.contains("libbedrock.so\": not a module library"));
    EXPECT_TRUE(e.contains("refused: it lies outside the program's folder"));
    // Modules go while the engine is still held.
    EXPECT_TRUE(e.contains("TestModule: shutdown; engine API bound"));
    EXPECT_LT(e.indexOf("TestModule: init"), e.indexOf("TestModule: shutdown"));

    QSettings s = userSettings("Solvane");
    EXPECT_TRUE(s.value("LogoutClean").toBool());
    // The workspace asks for 1024 pixels; a smaller screen gets a window that fits.
    EXPECT_EQ(s.value("lastWidth").toInt(), std::min(1024, QGuiApplication::primaryScreen()->availableGeometry().width()));
    EXPECT_FALSE(s.value("wasMaximized").toBool());

    const Outcome again = run({kTestWorkspace});
    EXPECT_EQ(again.code, 0);
    EXPECT_FALSE(again.err.contains("did not logout correctly"));
}

TEST_F(SolvaneProgram, LoadsTheLayerAndNavigateModulesAndShowsTheirWindows)
{
    const Outcome r = run({QStringLiteral(TEST_DATA "/modules.qsf")});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    const QString& e = r.err;
    EXPECT_FALSE(e.contains("cannot load module library")) << e.toStdString();
    EXPECT_FALSE(e.contains("CRITICAL"));
    EXPECT_TRUE(e.contains("TestModule: window LayerWindow shown")) << e.toStdString();
    EXPECT_TRUE(e.contains("TestModule: window NavigateWindow shown"));
    // The program's casts reach both modules' interfaces; the seams say what is missing.
    EXPECT_TRUE(e.contains("TestModule: layer context found; may close yes"));
    // A missing file reaches the feature context and comes back with its reason.
    EXPECT_TRUE(e.contains("LayerModule: cannot open \"/tmp/none.kml\": Parse error: unable to open")) << e.toStdString();
    EXPECT_TRUE(e.contains("TestModule: navigate context found; compass 1, zoom 0, element 7 0; zoom tool present"));
}

TEST_F(SolvaneProgram, AFileHandedOverWaitsForTheLogin)
{
    QProcess first;
    start(first, {QStringLiteral(TEST_DATA "/modules.qsf")}, false);
    QString seen;
    ASSERT_TRUE(waitFor(first, seen, "no login: the login dialog needs a display")) << seen.toStdString();
    const QString kml = home.filePath("files/My Place.kml");
    EXPECT_EQ(run({kml}).code, 1);
    // Without a login (no display for its dialog here) the file waits for one.
    EXPECT_TRUE(waitFor(first, seen, "handed over: " + kml)) << seen.toStdString();
    EXPECT_TRUE(waitFor(first, seen, "will open once you log into")) << seen.toStdString();
    EXPECT_FALSE(seen.contains("cannot open \"" + kml)) << seen.toStdString();
    first.terminate();
    EXPECT_EQ(finish(first).code, 0);
}

TEST_F(SolvaneProgram, OptionsAndExitCodes)
{
    const struct {
        QStringList args;
        int code;
        const char* mustShow;    // in the standard error stream
        const char* mustNotShow; // "" for nothing
    } cases[] = {
        {{}, 0, "no login: the login dialog needs a display", "cannot load module library"}, // the default workspace
        {{"-setDX"}, 1, "NOTICE: Default renderer now set to DirectX", "Plugrack"},
        {{"-setOGL"}, 1, "NOTICE: Default renderer now set to OpenGL", "Plugrack"},
        {{"-setDX", "/tmp/a.kml"}, 1, "now set to DirectX", "Plugrack"},
        {{"--dx", "--ogl", kTestWorkspace}, 0, "TestModule: init", "CRITICAL"},
        {{"-usecwd", kTestWorkspace}, 0, "TestModule: init", "CRITICAL"},
        {{"missing.qsf"}, -1, "CRITICAL: Could not load kml, path is: ", "TestModule"},
        {{TEST_DATA "/malformed.qsf"}, 0, "the workspace file " TEST_DATA "/malformed.qsf has errors (read as far as it goes)", "CRITICAL"},
    };
    QByteArray deep = "<workspace><application><revision>1</revision><modules/></application>";
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    QFile deepFile(home.filePath("files/deep.qsf"));
    ASSERT_TRUE(deepFile.open(QIODevice::WriteOnly));
    deepFile.write(deep);
    deepFile.close();
    for (const auto& c : cases) {
        const Outcome r = run(c.args);
        const std::string label = c.args.join(' ').toStdString();
        ASSERT_TRUE(r.finished) << label;
        EXPECT_EQ(static_cast<signed char>(r.code), c.code) << label << "\n" << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.mustShow)) << label << "\n" << r.err.toStdString();
        if (*c.mustNotShow) {
            EXPECT_FALSE(r.err.contains(c.mustNotShow)) << label << "\n" << r.err.toStdString();
        }
    }
    EXPECT_EQ(userSettings("Solvane").value("renderTarget").toString(), "DirectX"); // the last one stored
    // A file nested far too deep is read as far as the limit and reported.
    const Outcome deepRun = run({deepFile.fileName()});
    EXPECT_EQ(deepRun.code, 0) << deepRun.err.toStdString();
    EXPECT_TRUE(deepRun.err.contains("elements nested more than 1000 levels deep")) << deepRun.err.toStdString();
    // A relative workspace name is taken in the installation root.
    const Outcome missing = run({"missing.qsf"});
    EXPECT_TRUE(missing.err.contains(QDir(QFileInfo(SOLVANE_PROGRAM).absolutePath()).filePath("missing.qsf")));
}

TEST_F(SolvaneProgram, InstallationRootFromTheSettingOrTheProgramFolder)
{
    // The setting wins over the program's folder.
    QDir(home.path()).mkpath("root/qsf");
    QFile::copy(kTestWorkspace, home.filePath("root/qsf/workspace.qsf"));
    setInstallRoot(home.filePath("root"));
    Outcome r = run({});
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(r.err.contains("TestModule: init")) << r.err.toStdString();

    setInstallRoot(home.filePath("nowhere"));
    r = run({});
    EXPECT_EQ(static_cast<signed char>(r.code), -1);
    EXPECT_TRUE(r.err.contains("path is: " + home.filePath("nowhere") + "/qsf/workspace.qsf"));
    // "-usecwd" puts the program's folder in the setting's place.
    r = run({"-usecwd", "missing.qsf"});
    EXPECT_TRUE(r.err.contains("path is: " + QFileInfo(SOLVANE_PROGRAM).absolutePath() + "/missing.qsf"))
        << r.err.toStdString();

    // A program folder without the workspace folder is no installation.
    setInstallRoot("");
    QFile::copy(SOLVANE_PROGRAM, home.filePath("files/Solvane"));
    QProcess p;
    QProcessEnvironment env = environment(true);
    env.insert("LD_LIBRARY_PATH", QFileInfo(SOLVANE_PROGRAM).absolutePath());
    p.setProcessEnvironment(env);
    for (const QStringList& args : {QStringList{}, QStringList{"-usecwd"}}) {
        p.start(home.filePath("files/Solvane"), args);
        r = finish(p);
        EXPECT_EQ(r.code, 0);
        EXPECT_TRUE(r.err.contains("NOTICE: The Solvane installation is corrupted. Please re-install Solvane."))
            << r.err.toStdString();
    }
}

TEST_F(SolvaneProgram, DesktopSizeNotice)
{
    // A screen of 0 x 0: none described, the platform's own 800 x 600 stand-in
    // of a headless run, which has no desktop.
    const struct {
        int w, h;
        bool notice;
    } cases[] = {{1024, 768, false}, {1023, 768, true}, {1024, 767, true}, {1920, 1080, false}, {0, 0, false}};
    for (const auto& c : cases) {
        const QString file = home.filePath(QString("screen-%1x%2.json").arg(c.w).arg(c.h));
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QString(R"({"screens":[{"name":"s","x":0,"y":0,"width":%1,"height":%2,"logicalDpi":96,)"
                        R"("logicalBaseDpi":96,"dpr":1}]})").arg(c.w).arg(c.h).toUtf8());
        f.close();
        platform = c.w ? "offscreen:configfile=" + file : QString("offscreen");
        const Outcome r = run({"-setOGL"});
        EXPECT_EQ(r.err.contains("NOTICE: Your desktop resolution is set to smaller than 1024x768."), c.notice)
            << c.w << "x" << c.h << "\n" << r.err.toStdString();
    }
}

TEST_F(SolvaneProgram, ASecondStartHandsItsFileToTheFirst)
{
    QProcess first;
    start(first, {kTestWorkspace}, false);
    QString seen;
    ASSERT_TRUE(waitFor(first, seen, "no login: the login dialog needs a display")) << seen.toStdString();

    const QString kml = home.filePath("files/My Place.kml");
    const Outcome second = run({kml});
    EXPECT_EQ(second.code, 1) << second.err.toStdString();
    EXPECT_FALSE(second.err.contains("TestModule")); // it loaded nothing
    EXPECT_TRUE(second.err.contains("Solvane already runs: " + kml + " was handed to it")) << second.err.toStdString();
    EXPECT_TRUE(waitFor(first, seen, "handed over: " + kml)) << seen.toStdString();
    QSettings s = solvaneSettings();
    EXPECT_EQ(s.value("commandLineKML").toString(), kml);
    EXPECT_TRUE(s.value("loadKML").toBool());

    // A meta-value file goes the same way and clears the old entries.
    s.setValue("commandLineKUA", "old");
    s.setValue("loadKUA", true);
    s.sync();
    const Outcome kua = run({home.filePath("files/view.kua")});
    EXPECT_EQ(kua.code, 1);
    s.sync();
    EXPECT_EQ(s.value("commandLineKML").toString(), home.filePath("files/view.kua"));
    EXPECT_FALSE(s.contains("commandLineKUA"));
    EXPECT_FALSE(s.contains("loadKUA"));

    // The second start saved nothing; the first one ends normally on SIGTERM.
    first.terminate();
    const Outcome end = finish(first);
    EXPECT_EQ(end.code, 0) << end.err.toStdString();
    EXPECT_TRUE((seen + end.err).contains("TestModule: shutdown; engine API bound"));
    EXPECT_TRUE(userSettings("Solvane").value("LogoutClean").toBool());
}

TEST_F(SolvaneProgram, TwoStartsAtTheSameInstantRunOnce)
{
    for (int round = 0; round < 3; ++round) {
        QProcess a;
        QProcess b;
        start(a, {kTestWorkspace}, false);
        start(b, {kTestWorkspace}, false);
        // The one that yields ends with 1; the other keeps running.
        QElapsedTimer clock;
        clock.start();
        while (a.state() == QProcess::Running && b.state() == QProcess::Running && clock.elapsed() < 30000) {
            a.waitForFinished(50);
            b.waitForFinished(50);
        }
        QProcess& ended = a.state() == QProcess::Running ? b : a;
        QProcess& running = &ended == &a ? b : a;
        ASSERT_NE(ended.state(), QProcess::Running);
        EXPECT_EQ(ended.exitCode(), 1) << ended.readAllStandardError().toStdString();
        EXPECT_EQ(running.state(), QProcess::Running);
        QString seen;
        waitFor(running, seen, "no login: the login dialog needs a display");
        running.terminate();
        EXPECT_EQ(finish(running).code, 0);
    }
}

TEST_F(SolvaneProgram, AStartAfterACrashRuns)
{
    QProcess first;
    start(first, {kTestWorkspace}, false);
    QString seen;
    ASSERT_TRUE(waitFor(first, seen, "no login: the login dialog needs a display"));
    first.kill(); // no shutdown: the guard file stays behind
    first.waitForFinished();
    const Outcome next = run({kTestWorkspace});
    EXPECT_EQ(next.code, 0) << next.err.toStdString();
    // The crashed run never logged out.
    EXPECT_TRUE(next.err.contains("did not logout correctly"));
}

// A second program on the same settings (a runtime folder of its own, so
// not a second start of the first) finds the first one's mark of a running
// program: no bad end is reported, neither then nor after both ended.
TEST_F(SolvaneProgram, AnotherProgramRunningOnTheSameSettingsIsNoBadEnd)
{
    QProcess first;
    start(first, {kTestWorkspace}, false);
    QString seen;
    ASSERT_TRUE(waitFor(first, seen, "no login: the login dialog needs a display")) << seen.toStdString();
    runtime = "runtime2";
    QDir(home.path()).mkpath(runtime);
    QFile::setPermissions(home.filePath(runtime), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const Outcome second = run({kTestWorkspace});
    EXPECT_EQ(second.code, 0) << second.err.toStdString();
    EXPECT_FALSE(second.err.contains("did not logout correctly")) << second.err.toStdString();
    first.terminate();
    EXPECT_EQ(finish(first).code, 0);
    runtime = "runtime";
    const Outcome third = run({kTestWorkspace});
    EXPECT_EQ(third.code, 0);
    EXPECT_FALSE(third.err.contains("did not logout correctly")) << third.err.toStdString();
}

TEST_F(SolvaneProgram, ASecondWorkspaceLoadIsRefused)
{
    setInstallRoot(home.path());
    QProcess p;
    start(p, {"--run-application", kTestWorkspace}, true, QCoreApplication::applicationFilePath());
    const Outcome r = finish(p);
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("ERROR: Work in progress. Can't load another workspace yet. Restart the app instead."))
        << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("second load: refused"));
}

TEST_F(SolvaneProgram, ASignalWhileANoticeIsUpEndsThroughTheShutdown)
{
    // A small screen gives the first notice of the start-up; a crashed run
    // gives the logout notice.
    const QString screen = home.filePath("small-screen.json");
    QFile f(screen);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(R"({"screens":[{"name":"s","x":0,"y":0,"width":800,"height":600,"logicalDpi":96,)"
            R"("logicalBaseDpi":96,"dpr":1}]})");
    f.close();
    const struct {
        const char* notice;
        bool crashedBefore;
    } cases[] = {
        {"NOTICE: Your desktop resolution is set to smaller than 1024x768.", false},
        {"NOTICE: Solvane did not logout correctly previously.", true},
    };
    for (const auto& c : cases) {
        {
            QSettings s = userSettings("Solvane");
            s.clear();
            if (c.crashedBefore)
                s.setValue("LogoutClean", false);
        }
        platform = c.crashedBefore ? "offscreen" : "offscreen:configfile=" + screen;
        QProcess p;
        start(p, {kTestWorkspace}, false);
        QString seen;
        ASSERT_TRUE(waitFor(p, seen, c.notice)) << seen.toStdString();
        // Held still, so the signal lands while the notice is up.
        const pid_t pid = static_cast<pid_t>(p.processId());
        ASSERT_EQ(::kill(pid, SIGSTOP), 0);
        ::kill(pid, SIGTERM);
        ::kill(pid, SIGCONT);
        const Outcome end = finish(p);
        ASSERT_TRUE(end.finished);
        EXPECT_EQ(end.code, 0) << c.notice << "\n" << (seen + end.err).toStdString(); // not killed
        // Once the run had begun, its shutdown stored a clean logout (a
        // signal before that ends a start that had nothing to save).
        if (c.crashedBefore)
            EXPECT_TRUE(userSettings("Solvane").value("LogoutClean").toBool()) << c.notice;
        platform = "offscreen";
        const Outcome next = run({kTestWorkspace});
        EXPECT_EQ(next.code, 0);
        EXPECT_FALSE(next.err.contains("did not logout correctly")) << c.notice << "\n" << next.err.toStdString();
    }
}

TEST_F(SolvaneProgram, SettingsThatCannotBeStoredAreToldOnce)
{
    const QString config = home.filePath("config");
    const struct {
        const char* what;
        std::function<void()> spoil;
        const char* reason;
    } cases[] = {
        {"the settings folder is a file",
         [&] {
             QFile f(config + "/Solvane");
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         },
         "cannot be made"},
        {"the settings file is a folder", [&] { QDir().mkpath(config + "/Solvane/Solvane.conf"); }, "cannot be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(config).removeRecursively();
        QDir().mkpath(config);
        c.spoil();
        const Outcome r = run({kTestWorkspace});
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.err.count("WARNING: Your settings cannot be saved"), 1) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.reason)) << r.err.toStdString();
    }
    // Settings that can be stored say nothing.
    QDir(config).removeRecursively();
    QDir().mkpath(config);
    EXPECT_FALSE(run({kTestWorkspace}).err.contains("cannot be saved"));
}
