#pragma once

#include <QString>

namespace ku::ZARN {
class Image;
}

namespace ku::client::forms {

// One e-mail of the current view: a placemark (KML) that flies the
// recipient's program to the same view, or a JPEG picture of the view. The
// attachment is a temporary file of its own, deleted with the message.
class EmailMessage {
public:
    EmailMessage() = default;
    ~EmailMessage();
    EmailMessage(const EmailMessage&) = delete;
    EmailMessage& operator=(const EmailMessage&) = delete;

    // Both false with a reason in error() when the attachment cannot be made.
    bool preparePlacemark();
    bool prepareImage(ku::ZARN::Image* image);
    // Hands the message to the mail program; false with a reason in error().
    bool send();
    void deleteTempFile();

    // Each pair of '|' that starts before the text's last two characters becomes CR LF.
    static QString expandLineBreaks(QString text);

    QString path;           // the attachment on disk
    QString attachmentName; // what the recipient sees
    QString subject;
    QString body;
    bool ready = false;
    const QString& error() const { return why; }

private:
    bool makeTempFile(const QString& prefix, const QString& extension);
    bool writePlacemarkKml();

    bool deleted = true;
    QString why;
};

}  // namespace ku::client::forms
