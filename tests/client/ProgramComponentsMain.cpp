// The program's own tools and preference panels, over the engine's real
// navigation and stand-ins for its caches, on the offscreen platform with
// settings of their own.
#include "bedrock/System.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    for (const char* sub : {"config", "sysconfig", "cache", "data", "runtime"})
        QDir(home.path()).mkpath(sub);
    QFile::setPermissions(home.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", home.filePath("runtime").toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toLocal8Bit());
    qputenv("XDG_CACHE_HOME", home.filePath("cache").toLocal8Bit());
    qputenv("XDG_DATA_HOME", home.filePath("data").toLocal8Bit());
    // The engine, linked in, opened its settings while the program loaded, before
    // the folders above were set: the stores are pointed at them here.
    for (QSettings::Format f : {QSettings::NativeFormat, QSettings::IniFormat}) {
        QSettings::setPath(f, QSettings::UserScope, home.filePath("config"));
        QSettings::setPath(f, QSettings::SystemScope, home.filePath("sysconfig"));
    }
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    ku::System::setMainThread();
    return RUN_ALL_TESTS();
}
