// The client's tests run inside one single-instance application on the
// offscreen platform, with settings and runtime folders of their own.
#include "Application.h"

#include "bedrock/System.h"
#include "kusystem/CommandLineOptions.h"
#include "singleinstance/QtSingleApplication.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// "--run-application ARGS...": the program's start-up inside this test
// program (with SOLVANE_EXIT_AFTER_START), then a second load of the same
// workspace, whose answer goes to the standard error stream.
int runApplication(int argc, char** argv)
{
    std::vector<std::wstring> args{L"Solvane"};
    for (int i = 2; i < argc; ++i)
        args.push_back(QString::fromLocal8Bit(argv[i]).toStdWString());
    ku::system::CommandLineOptions options(args);
    ku::client::Application app(options);
    if (app.exitCode == 0 && argc > 2) {
        const bool again = app.loadWorkspace(args[1]);
        std::fprintf(stderr, "second load: %s\n", again ? "done" : "refused");
    }
    return app.exitCode;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::string(argv[1]) == "--run-application")
        return runApplication(argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    for (const char* sub : {"config", "sysconfig", "runtime", "cache"})
        QDir(home.path()).mkpath(sub);
    QFile::setPermissions(home.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toLocal8Bit());
    qputenv("XDG_CONFIG_DIRS", home.filePath("sysconfig").toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", home.filePath("runtime").toLocal8Bit());
    qputenv("XDG_CACHE_HOME", home.filePath("cache").toLocal8Bit());
    ::testing::InitGoogleTest(&argc, argv);
    QtSingleApplication app(QStringLiteral("SolvaneTest-%1").arg(getpid()), argc, argv);
    ku::System::setMainThread();
    return RUN_ALL_TESTS();
}
