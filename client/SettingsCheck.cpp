#include "SettingsCheck.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryFile>

namespace ku::client {

namespace {

// One settings file: it must be readable when it is there, and its folder
// must take a new file (QSettings writes a new one and renames it).
QString reasonFor(const QString& path)
{
    const QFileInfo file(path);
    if (file.exists() && (!file.isFile() || !file.isReadable()))
        return QStringLiteral("%1 cannot be read").arg(path);
    QDir folder = file.absoluteDir();
    if (!folder.exists() && !QDir().mkpath(folder.absolutePath()))
        return QStringLiteral("the folder %1 cannot be made").arg(folder.absolutePath());
    QTemporaryFile probe(folder.filePath(QStringLiteral(".solvane-XXXXXX")));
    if (!probe.open())
        return QStringLiteral("the folder %1 cannot be written").arg(folder.absolutePath());
    return QString();
}

}  // namespace

QString unstorableSettingsReason(const QString& product)
{
    for (const QString& p : {product, QString()}) {
        QSettings settings(QSettings::UserScope, QStringLiteral("Solvane"), p);
        if (QString why = reasonFor(settings.fileName()); !why.isEmpty())
            return why;
        if (settings.status() == QSettings::FormatError)
            return QStringLiteral("%1 is not a settings file").arg(settings.fileName());
    }
    return QString();
}

}  // namespace ku::client
