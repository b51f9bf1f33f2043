#pragma once

#include <QString>

#include <vector>

namespace ku::mapi {

struct MailAttachment {
    QString path; // the file on disk
    QString name; // the name the recipient sees
};

struct MailMessage {
    QString subject;
    QString body;
    std::vector<MailAttachment> files;
};

enum class SendResult {
    Sent,          // the mail program took the message
    NoMailProgram, // nothing on this system composes mail
    BadAttachment, // an attachment could not be read or copied
    Refused,       // the mail program failed or refused the message
};

// Hands a message to the user's mail program, which shows it for sending.
class MailSender {
public:
    virtual ~MailSender() = default;
    virtual SendResult send(const MailMessage& message) = 0;
    // Why the last send failed, for the user; empty after success.
    virtual QString lastError() const = 0;
};

// Runs "xdg-email --subject S --body B --attach FILE..." with an argument
// list (no shell). Each attachment is copied first, under its recipient name,
// into a folder private to this process: the mail program may read it after
// send returns, and the caller may delete its own file at once. The copies
// go when the process ends.
class XdgEmailSender : public MailSender {
public:
    // program: the command to run; empty looks "xdg-email" up on PATH.
    explicit XdgEmailSender(QString program = QString());
    SendResult send(const MailMessage& message) override;
    QString lastError() const override { return error; }

    // How long the command may take before it counts as failed.
    static constexpr int kTimeoutMs = 60000;

private:
    QString program;
    QString error;
};

// The sender the program uses; tests put one of their own here (null
// restores the default, an XdgEmailSender).
MailSender& mailSender();
void setMailSender(MailSender* sender);

}  // namespace ku::mapi
