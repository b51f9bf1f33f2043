// The client's tests run inside one single-instance application on the
// offscreen platform, with settings and runtime folders of their own.
#include "bedrock/System.h"
#include "singleinstance/QtSingleApplication.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

int main(int argc, char** argv)
{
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
