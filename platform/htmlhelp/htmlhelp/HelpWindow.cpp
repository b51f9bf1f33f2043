#include "htmlhelp/HelpWindow.h"

#include <QFileInfo>
#include <QPointer>
#include <QTextBrowser>
#include <QUrl>

namespace ku::htmlhelp {

namespace {
QPointer<QTextBrowser> gWindow;
}

QTextBrowser* displayTopic(const QString& path)
{
    const QFileInfo page(path);
    if (path.isEmpty() || !page.isFile() || !page.isReadable())
        return nullptr;
    if (!gWindow) {
        gWindow = new QTextBrowser;
        gWindow->setObjectName(QStringLiteral("HelpWindow"));
        gWindow->setAttribute(Qt::WA_DeleteOnClose);
        gWindow->setWindowFlag(Qt::WindowStaysOnTopHint);
        gWindow->setOpenExternalLinks(true);
    }
    gWindow->setSearchPaths({page.absolutePath()});
    gWindow->setSource(QUrl::fromLocalFile(page.absoluteFilePath()));
    gWindow->setWindowTitle(gWindow->documentTitle().isEmpty() ? page.completeBaseName() : gWindow->documentTitle());
    gWindow->setGeometry(0, 0, 800, 600);
    gWindow->show();
    gWindow->raise();
    return gWindow;
}

QTextBrowser* helpWindow()
{
    return gWindow;
}

}  // namespace ku::htmlhelp
