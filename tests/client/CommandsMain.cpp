// The program's commands, run inside this test program against the real
// engine, the 3-D view module and the layer and navigate modules, on an X
// server. The tests run in a child that starts with private settings,
// runtime and temporary folders already in its environment (the engine
// reads settings before main).
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("SOLVANE_COMMANDS_CHILD")) {
        QTemporaryDir home;
        if (!home.isValid())
            return 1;
        for (const char* sub : {"config", "sysconfig", "cache", "data", "runtime", "tmp"})
            QDir(home.path()).mkpath(sub);
        QFile::setPermissions(home.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("HOME", home.path().toLocal8Bit());
        qputenv("XDG_RUNTIME_DIR", home.filePath("runtime").toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", home.filePath("config").toLocal8Bit());
        qputenv("XDG_CONFIG_DIRS", home.filePath("sysconfig").toLocal8Bit());
        qputenv("XDG_CACHE_HOME", home.filePath("cache").toLocal8Bit());
        qputenv("XDG_DATA_HOME", home.filePath("data").toLocal8Bit());
        qputenv("TMPDIR", home.filePath("tmp").toLocal8Bit());
        // No data service for the commands: a login file that does not exist
        // skips the login dialog. The login's own test meets the dialog.
        if (qEnvironmentVariableIsSet("SOLVANE_COMMANDS_LOGIN"))
            qunsetenv("SOLVANE_LOGIN_FILE");
        else
            qputenv("SOLVANE_LOGIN_FILE", home.filePath("no-login").toLocal8Bit());
        qputenv("SOLVANE_COMMANDS_CHILD", "1");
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
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
