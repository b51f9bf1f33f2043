#include "htmlhelp/HelpWindow.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QScreen>
#include <QTextBrowser>
#include <QUrl>

namespace ku::htmlhelp {

namespace {

// Closes on Escape and on the platform's close keys (Ctrl+W), as a reader
// of a help page expects.
class HelpBrowser final : public QTextBrowser {
protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Escape || event->matches(QKeySequence::Close)) {
            close();
            return;
        }
        QTextBrowser::keyPressEvent(event);
    }
};

QPointer<QTextBrowser> gWindow;

}  // namespace

QTextBrowser* displayTopic(const QString& path)
{
    const QFileInfo page(path);
    if (path.isEmpty() || !page.isFile() || !page.isReadable())
        return nullptr;
    if (!gWindow) {
        gWindow = new HelpBrowser;
        gWindow->setObjectName(QStringLiteral("HelpWindow"));
        gWindow->setAttribute(Qt::WA_DeleteOnClose);
        gWindow->setOpenExternalLinks(true);
    }
    gWindow->setSearchPaths({page.absolutePath()});
    gWindow->setSource(QUrl::fromLocalFile(page.absoluteFilePath()));
    gWindow->setWindowTitle(gWindow->documentTitle().isEmpty() ? page.completeBaseName() : gWindow->documentTitle());
    // The frame, title bar and all, at the corner of the screen's free area,
    // where the window manager leaves it reachable.
    gWindow->resize(800, 600);
    const QScreen* screen = QGuiApplication::primaryScreen();
    gWindow->move(screen ? screen->availableGeometry().topLeft() : QPoint(0, 0));
    gWindow->show();
    gWindow->raise();
    return gWindow;
}

QTextBrowser* helpWindow()
{
    return gWindow;
}

}  // namespace ku::htmlhelp
