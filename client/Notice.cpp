/*
 * Delivers modal messages by the first way that applies: the installed responder, the log on a
 * headless platform, or a real Qt box. The responder comes first, so tests get their messages on
 * headless platforms too. The box functions return after the user has closed the box.
 */
#include "Notice.h"

#include <QErrorMessage>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>

#include <cstdio>

namespace ku::client::notice {

namespace {

void toLog(const char* kind, const QString& text)
{
    QString line = text;
    // Keeps a message on one line: "a\nb" of kind NOTICE is logged as "NOTICE: a b".
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    std::fprintf(stderr, "%s: %s\n", kind, line.toLocal8Bit().constData());
    std::fflush(stderr);
}

Responder& responder()
{
    static Responder r;
    return r;
}

// True when a test took the box.
bool answered(const char* kind, const QString& caption, const QString& text)
{
    if (!responder())
        return false;
    // With OK as the one button, the returned index carries no information and is dropped.
    responder()(QString::fromLatin1(kind), caption, text, {QStringLiteral("OK")});
    return true;
}

}  // namespace

void setResponder(Responder r)
{
    responder() = std::move(r);
}

int ask(const QString& caption, const QString& text, const QStringList& buttons, int defaultIndex, int escapeIndex,
        bool question)
{
    if (responder())
        return responder()(QStringLiteral("ASK"), caption, text, buttons);
    if (headless()) {
        toLog("ASK", caption + QStringLiteral(": ") + text);
        return defaultIndex;
    }
    QMessageBox box(question ? QMessageBox::Question : QMessageBox::Information, caption, text);
    QList<QPushButton*> made;
    for (int i = 0; i < buttons.size(); ++i) {
        // With the buttons Save, Discard, Cancel and escapeIndex 2, Cancel gets the reject role
        // and the others accept.
        QPushButton* b = box.addButton(buttons[i], i == escapeIndex ? QMessageBox::RejectRole : QMessageBox::AcceptRole);
        made.append(b);
        if (i == defaultIndex)
            box.setDefaultButton(b);
        if (i == escapeIndex)
            box.setEscapeButton(b);
    }
    box.exec();
    // Qt may arrange the buttons by role, so the answer is the position in the order of adding,
    // which matches the caller's list. A button not found gives -1, which counts as escape.
    const int pressed = int(made.indexOf(static_cast<QPushButton*>(box.clickedButton())));
    return pressed < 0 ? escapeIndex : pressed;
}

bool headless()
{
    const QString name = QGuiApplication::platformName();
    return name == QLatin1String("offscreen") || name == QLatin1String("minimal");
}

void notice(const QString& text)
{
    if (answered("NOTICE", QStringLiteral("NOTICE"), text))
        return;
    if (headless())
        return toLog("NOTICE", text);
    QMessageBox box(QMessageBox::Warning, QStringLiteral("NOTICE"), text, QMessageBox::Ok);
    box.exec();
}

void warning(const QString& caption, const QString& text)
{
    if (answered("WARNING", caption, text))
        return;
    // The caption is not logged here, unlike in ask(), which puts it before the text.
    if (headless())
        return toLog("WARNING", text);
    QMessageBox::warning(nullptr, caption, text, QMessageBox::Ok);
}

void critical(const QString& caption, const QString& text)
{
    if (answered("CRITICAL", caption, text))
        return;
    if (headless())
        return toLog("CRITICAL", text);
    QMessageBox::critical(nullptr, caption, text, QMessageBox::Ok);
}

void errorMessage(const QString& text)
{
    if (answered("ERROR", QString(), text))
        return;
    if (headless())
        return toLog("ERROR", text);
    QErrorMessage box;
    box.showMessage(text);
    box.exec();
}

}  // namespace ku::client::notice
