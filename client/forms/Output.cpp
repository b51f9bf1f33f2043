/*
 * Prints a picture and opens the help page from the installation, telling the user by a warning
 * when either fails. The help path hangs on the installation root, which is worked out afresh at
 * each call and not kept.
 */
#include "forms/Output.h"

#include "Notice.h"

#include "bedrock/VersionInfo.h"
#include "gdiprint/PrintImage.h"
#include "htmlhelp/HelpWindow.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QSettings>
#include <QTextBrowser>

namespace ku::client::forms {

const char* const kHelpFileName = "solvane.html";

bool printBitmap(const QImage& image, QWidget* parent)
{
    QString why;
    switch (ku::print::printImage(image, QStringLiteral("Solvane : Printing"), parent, &why)) {
    case ku::print::PrintResult::Printed:
        return true;
    case ku::print::PrintResult::Cancelled:
        return false;
    case ku::print::PrintResult::Failed:
        break;
    }
    notice::warning(QStringLiteral("Solvane"), QStringLiteral("Printing failed: %1").arg(why));
    return false;
}

QString installRoot()
{
    const QString app = QString::fromStdU16String(VersionInfo::getAppNameW());
    QString root = QSettings(QSettings::SystemScope, QStringLiteral("Solvane"), app)
                       .value(QStringLiteral("/InstallRoot"))
                       .toString();
    const QString own = QCoreApplication::applicationDirPath();
    if (root.isEmpty() && QDir(own + QStringLiteral("/qsf")).exists())
        root = own;
    // The slashes go because showHelpFile adds its own: "/opt/solvane//" becomes "/opt/solvane",
    // while a lone "/" stays.
    while (root.size() > 1 && root.endsWith(QLatin1Char('/')))
        root.chop(1);
    return root;
}

void showHelpFile(QPointer<QWidget>& helpFile)
{
    const QString root = installRoot();
    QString path = QStringLiteral("docs/") + QLatin1String(kHelpFileName);
    if (!root.isEmpty())
        path = root + QLatin1Char('/') + path;
    QTextBrowser* window = root.isEmpty() ? nullptr : ku::htmlhelp::displayTopic(path);
    // Assigned even when the window is null, so after a failure helpFile no longer points to a
    // window opened earlier.
    helpFile = window;
    if (!window)
        notice::warning(QStringLiteral("Cannot find Help files"), path);
}

}  // namespace ku::client::forms
