// The program's own tools and preference panels, over the engine's real
// navigation and stand-ins for its caches, on the offscreen platform with
// settings of their own.
#include "bedrock/System.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The engine reads and writes the user's settings while the program
    // loads, before main: run the tests in a child that starts with the
    // private folders already in its environment.
    if (!qEnvironmentVariableIsSet("SOLVANE_COMPONENTS_CHILD")) {
        QTemporaryDir home;
        if (!home.isValid())
            return 1;
        for (const char* sub : {"config", "cache", "data", "runtime"})
            QDir(home.path()).mkpath(sub);
        QFile::setPermissions(home.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", home.filePath("runtime").toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", home.filePath("config").toLocal8Bit());
        qputenv("XDG_CACHE_HOME", home.filePath("cache").toLocal8Bit());
        qputenv("XDG_DATA_HOME", home.filePath("data").toLocal8Bit());
        qputenv("SOLVANE_COMPONENTS_CHILD", "1");
        const pid_t child = fork();
        if (child < 0)
            return 1;
        if (child == 0) {
            execv("/proc/self/exe", argv);
            _exit(127);
        }
        int status = 0;
        while (waitpid(child, &status, 0) < 0) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    }
    QTemporaryDir home;
    for (const char* sub : {"config", "cache", "data", "runtime"})
        QDir(home.path()).mkpath(sub);
    QFile::setPermissions(home.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", home.filePath("runtime").toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toLocal8Bit());
    qputenv("XDG_CACHE_HOME", home.filePath("cache").toLocal8Bit());
    qputenv("XDG_DATA_HOME", home.filePath("data").toLocal8Bit());
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    ku::System::setMainThread();
    return RUN_ALL_TESTS();
}
