/*
 * Runs the sender against a shell script that takes the place of the mail program, then reads back
 * from files what the script was given. The script, the attachment and both record files live in
 * the fixture's temporary folder. A test builds a message, sends it and then looks at the records,
 * the sender's result and lastError(). The argument record is overwritten by each run of a script,
 * so it has to be read before the next send.
 */
#include "mapi/MailSender.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using ku::mapi::MailMessage;
using ku::mapi::SendResult;
using ku::mapi::XdgEmailSender;

namespace {

// A stand-in for xdg-email: records its arguments (NUL after each) and
// what the attachments held, then exits with the code it is given.
QString makeStandIn(const QTemporaryDir& dir, int exitCode)
{
    const QString path = dir.filePath(QStringLiteral("xdg-email-%1").arg(exitCode));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    // NUL separates the arguments because the body itself holds a line break. args is written
    // afresh on each run, while attached is appended to. prev holds the argument before the
    // current one, which is how the path after --attach is recognised.
    f.write(QStringLiteral("#!/bin/sh\n"
                           "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '%1/args'\n"
                           "prev=\n"
                           "for a in \"$@\"; do [ \"$prev\" = --attach ] && cat \"$a\" >> '%1/attached'; prev=$a; done\n"
                           "exit %2\n")
                .arg(dir.path())
                .arg(exitCode)
                .toUtf8());
    // The script must be closed before it is run: the text has to be on disk, and Linux refuses to
    // execute a file that is open for writing.
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

QStringList recordedArgs(const QTemporaryDir& dir)
{
    QFile f(dir.filePath("args"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList out;
    for (const QByteArray& a : f.readAll().split('\0'))
        out << QString::fromUtf8(a);
    // Two arguments are stored as "a\0b\0", which splits into "a", "b" and an empty piece.
    out.removeLast(); // after the last NUL
    return out;
}

class MailSender : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Leaving SetUp closes this file, so its bytes are on disk before a sender copies it.
        QFile a(dir.filePath("~ZA1234.tmp"));
        ASSERT_TRUE(a.open(QIODevice::WriteOnly));
        a.write("<kml/>");
    }
    MailMessage message() const
    {
        // A body with what a shell would take apart.
        return {"Solvane Placemark", "Look: $(rm -rf ~) `x` \"q\" 'a'\r\nbye", {{dir.filePath("~ZA1234.tmp"), "place.kml"}}};
    }
    QTemporaryDir dir;
};

TEST_F(MailSender, HandsTheExactArgumentsAndAPrivateCopyToXdgEmail)
{
    XdgEmailSender sender(makeStandIn(dir, 0));
    ASSERT_EQ(sender.send(message()), SendResult::Sent) << sender.lastError().toStdString();
    const QStringList args = recordedArgs(dir);
    ASSERT_EQ(args.size(), 7) << args.join('|').toStdString();
    // The first six are known in advance; the seventh is a path the sender chooses. The body
    // arriving unchanged shows that no shell has expanded it.
    EXPECT_EQ(args.mid(0, 6), (QStringList{"--utf8", "--subject", "Solvane Placemark", "--body",
                                           "Look: $(rm -rf ~) `x` \"q\" 'a'\r\nbye", "--attach"}));
    // The recipient sees the attachment's own name; the copy outlives the
    // caller's file and sits in a folder only we may enter.
    const QFileInfo copy(args[6]);
    EXPECT_EQ(copy.fileName(), "place.kml");
    EXPECT_NE(copy.absolutePath(), QFileInfo(dir.path()).absolutePath());
    QFile::remove(dir.filePath("~ZA1234.tmp"));
    EXPECT_TRUE(copy.exists());
    // This is the folder one level above the copy's own; canonicalFilePath() resolves the "..".
    const QFileInfo folder(copy.absoluteDir().absolutePath() + "/..");
    EXPECT_EQ(QFileInfo(folder.canonicalFilePath()).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);
    QFile attached(dir.filePath("attached"));
    ASSERT_TRUE(attached.open(QIODevice::ReadOnly));
    EXPECT_EQ(attached.readAll(), "<kml/>");

    // A second message gets a folder of its own: the first copy stays as it was.
    QFile a(dir.filePath("other.tmp"));
    ASSERT_TRUE(a.open(QIODevice::WriteOnly));
    a.write("second");
    a.close();
    // The name given here carries a path, yet the copy is called place.kml like the first one, so
    // it is the folder that tells the two apart.
    ASSERT_EQ(sender.send({"s", "b", {{dir.filePath("other.tmp"), "../place.kml"}}}), SendResult::Sent);
    const QStringList second = recordedArgs(dir);
    ASSERT_EQ(second.size(), 7);
    EXPECT_NE(second[6], args[6]);
    EXPECT_EQ(QFileInfo(second[6]).fileName(), "place.kml");
}

TEST_F(MailSender, FailuresSayWhy)
{
    const struct {
        const char* what;
        QString program;
        bool keepAttachment;
        SendResult want;
        const char* says;
    } cases[] = {
        {"not installed", dir.filePath("none/xdg-email"), true, SendResult::NoMailProgram, "not installed"},
        {"no mail program set up", makeStandIn(dir, 3), true, SendResult::NoMailProgram, "No e-mail program"},
        {"the mail program fails", makeStandIn(dir, 4), true, SendResult::Refused, "exit code 4"},
        {"attachment gone", makeStandIn(dir, 0), false, SendResult::BadAttachment, "could not be read"},
    };
    for (const auto& c : cases) {
        MailMessage m = message();
        if (!c.keepAttachment)
            m.files[0].path = dir.filePath("gone.tmp");
        XdgEmailSender sender(c.program);
        EXPECT_EQ(sender.send(m), c.want) << c.what;
        EXPECT_TRUE(sender.lastError().contains(c.says)) << c.what << ": " << sender.lastError().toStdString();
    }
    // Missing from PATH as well.
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", dir.filePath("none").toLocal8Bit());
    XdgEmailSender fromPath;
    EXPECT_EQ(fromPath.send(message()), SendResult::NoMailProgram);
    // The environment belongs to the whole process, so later tests would otherwise run with the
    // broken PATH.
    qputenv("PATH", path);
}

}  // namespace
