#include "Notice.h"

#include <QErrorMessage>
#include <QGuiApplication>
#include <QMessageBox>

#include <cstdio>

namespace ku::client::notice {

namespace {

void toLog(const char* kind, const QString& text)
{
    QString line = text;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    std::fprintf(stderr, "%s: %s\n", kind, line.toLocal8Bit().constData());
    std::fflush(stderr);
}

}  // namespace

bool headless()
{
    const QString name = QGuiApplication::platformName();
    return name == QLatin1String("offscreen") || name == QLatin1String("minimal");
}

void notice(const QString& text)
{
    if (headless())
        return toLog("NOTICE", text);
    QMessageBox box(QMessageBox::Warning, QStringLiteral("NOTICE"), text, QMessageBox::Ok);
    box.exec();
}

void warning(const QString& caption, const QString& text)
{
    if (headless())
        return toLog("WARNING", text);
    QMessageBox::warning(nullptr, caption, text, QMessageBox::Ok);
}

void critical(const QString& caption, const QString& text)
{
    if (headless())
        return toLog("CRITICAL", text);
    QMessageBox::critical(nullptr, caption, text, QMessageBox::Ok);
}

void errorMessage(const QString& text)
{
    if (headless())
        return toLog("ERROR", text);
    QErrorMessage box;
    box.showMessage(text);
    box.exec();
}

}  // namespace ku::client::notice
