#include "sundry/BinRes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>
#include <mutex>

namespace ku::common {

namespace {

std::mutex gMutex;
std::unique_ptr<QTemporaryDir> gFolder;
int gCount = 0;

}  // namespace

std::wstring BinRes::resourcePath(const std::wstring& type, int number)
{
    const QString t = QString::fromStdWString(type);
    return QStringLiteral(":/%1/%2.%3").arg(t).arg(number).arg(t.toLower()).toStdWString();
}

std::wstring BinRes::ExtractBinResource(const std::wstring& type, int number, const std::wstring& name)
{
    QFile source(QString::fromStdWString(resourcePath(type, number)));
    if (!source.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = source.readAll();

    std::lock_guard<std::mutex> lock(gMutex);
    if (!gFolder) {
        // Private (0700) and unique: no other process or user can plant or read the file.
        gFolder = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/solvane-XXXXXX"));
        if (!gFolder->isValid()) {
            gFolder.reset();
            return {};
        }
    }
    // Only the name's last component, so a name cannot leave the folder.
    QString base = QFileInfo(QString::fromStdWString(name)).fileName();
    if (base.isEmpty() || base == QLatin1String("..") || base == QLatin1String("."))
        base = QStringLiteral("resource");
    const QString path = gFolder->filePath(QString::number(++gCount) + QLatin1Char('-') + base);
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size()) {
        out.remove();
        return {};
    }
    out.close();
    return path.toStdWString();
}

void BinRes::cleanup()
{
    std::lock_guard<std::mutex> lock(gMutex);
    gFolder.reset(); // removes the folder and what is in it
}

namespace {
bool gSolvaneStyle = false;
}

bool BinRes::useSolvaneStyle()
{
    return gSolvaneStyle;
}

void BinRes::setUseSolvaneStyle(bool on)
{
    gSolvaneStyle = on;
}

}  // namespace ku::common
