/*
 * Sends a message by running an external mail command and waiting for it to end. send finds the
 * command, copies the attachments into a numbered sub-folder of one process-wide temporary folder,
 * passes subject, body and copies as arguments, and turns the outcome into a SendResult with a
 * text in error. Callers reach a sender through mailSender, which returns the one set by
 * setMailSender or else a built-in default.
 */
#include "mapi/MailSender.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <memory>

namespace ku::mapi {

namespace {

MailSender* gSender = nullptr;

// One private folder per process (mode 0700), removed at exit.
QTemporaryDir* privateFolder()
{
    // Made on the first call only, so a folder that could not be created stays unavailable for the
    // rest of the process.
    static std::unique_ptr<QTemporaryDir> folder = [] {
        auto d = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/solvane-mail-XXXXXX"));
        return d;
    }();
    return folder->isValid() ? folder.get() : nullptr;
}

// A recipient name is a plain file name: no folders, nothing hidden.
QString safeName(const QString& name)
{
    // fileName drops the folders, then the loop strips leading dots: "../.place.kml" becomes
    // ".place.kml", then "place.kml"; ".." ends empty and becomes "attachment".
    QString n = QFileInfo(name).fileName();
    n.replace(QLatin1Char('/'), QLatin1Char('_'));
    while (n.startsWith(QLatin1Char('.')))
        n.remove(0, 1);
    return n.isEmpty() ? QStringLiteral("attachment") : n;
}

}  // namespace

XdgEmailSender::XdgEmailSender(QString program) : program(std::move(program)) {}

SendResult XdgEmailSender::send(const MailMessage& message)
{
    error.clear();
    const QString command =
        program.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("xdg-email")) : program;
    if (command.isEmpty() || !QFileInfo(command).isExecutable()) {
        error = QStringLiteral("No e-mail program was found: \"xdg-email\" is not installed.");
        return SendResult::NoMailProgram;
    }

    QStringList args{QStringLiteral("--utf8"), QStringLiteral("--subject"), message.subject,
                     QStringLiteral("--body"), message.body};
    if (!message.files.empty()) {
        QTemporaryDir* folder = privateFolder();
        if (!folder) {
            error = QStringLiteral("The attachment could not be prepared: no private temporary folder.");
            return SendResult::BadAttachment;
        }
        // One sub-folder per message, so two messages' "place.kml" never meet.
        static int serial = 0;
        const QString dir = folder->filePath(QString::number(++serial));
        if (!QDir().mkpath(dir)) {
            error = QStringLiteral("The attachment could not be prepared in %1.").arg(dir);
            return SendResult::BadAttachment;
        }
        for (const MailAttachment& a : message.files) {
            const QString copy = dir + QLatin1Char('/') + safeName(a.name);
            // QFile::copy does not overwrite, so a file already at the target must go first.
            QFile::remove(copy);
            if (!QFile::copy(a.path, copy)) {
                error = QStringLiteral("The attachment %1 could not be read.").arg(a.path);
                return SendResult::BadAttachment;
            }
            args << QStringLiteral("--attach") << copy;
        }
    }

    QProcess p;
    p.setProgram(command);
    p.setArguments(args);
    // With the null device as input, a command that reads standard input gets end of file instead
    // of waiting.
    p.setStandardInputFile(QProcess::nullDevice());
    p.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    p.start();
    if (!p.waitForStarted(10000)) {
        error = QStringLiteral("The e-mail program could not be started: %1").arg(p.errorString());
        return SendResult::NoMailProgram;
    }
    if (!p.waitForFinished(kTimeoutMs)) {
        p.kill();
        // A short wait lets the killed process end before p is destroyed.
        p.waitForFinished(2000);
        error = QStringLiteral("The e-mail program did not answer.");
        return SendResult::Refused;
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        // xdg-email: 3 no mail program found, 4 it failed, 2 a file is missing.
        const int code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        // After a crash the exit code has no meaning, so code is -1 and the result is Refused;
        // only a normal exit with 3 counts as NoMailProgram.
        if (code == 3) {
            error = QStringLiteral("No e-mail program is set up on this desktop.");
            return SendResult::NoMailProgram;
        }
        error = QStringLiteral("The e-mail program failed (exit code %1).").arg(code);
        return SendResult::Refused;
    }
    return SendResult::Sent;
}

MailSender& mailSender()
{
    static XdgEmailSender standard;
    // The set sender is not owned here: it must stay alive until setMailSender replaces or clears
    // it.
    return gSender ? *gSender : standard;
}

void setMailSender(MailSender* sender)
{
    gSender = sender;
}

}  // namespace ku::mapi
