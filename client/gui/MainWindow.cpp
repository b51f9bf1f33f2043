#include "gui/MainWindow.h"

#include <QMenuBar>
#include <QSettings>

#include <cstdio>

namespace ku::client::gui {

namespace {
void unavailable(const char* what)
{
    std::fprintf(stderr, "Solvane: %s: not available yet\n", what);
    std::fflush(stderr);
}
}  // namespace

MainWindow::MainWindow()
{
    setObjectName(QStringLiteral("MainWindow"));
    menuBar();
    resize(1024, 768);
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
        unavailable("opening a KML file");
    }
}

void MainWindow::filePrintAction_activated()
{
    unavailable("Print");
}

void MainWindow::fileEmail_ViewAction_activated()
{
    unavailable("E-mail View");
}

void MainWindow::fileOpenAction_activated()
{
    unavailable("Open Workspace");
}

void MainWindow::fileSave_ImageAction_activated()
{
    unavailable("Save Image");
}

}  // namespace ku::client::gui
