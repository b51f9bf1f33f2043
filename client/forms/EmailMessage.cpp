/*
 * Prepares a mail with one attachment, either a placemark of the present view or a picture of it,
 * and passes it to the mail sender. A prepare call sets the texts, makes a temporary file, fills
 * it and only then sets ready, without which send() does nothing. Methods that fail while making
 * or sending leave their reason in why. The temporary file belongs to this object and is removed
 * with it at the latest.
 */
#include "forms/EmailMessage.h"

#include "components/EngineAccess.h"

#include "bedrock/System.h"

#include "core/API.h"
#include "core/IRender.h"
#include "mapi/MailSender.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryFile>
#include <QXmlStreamWriter>

namespace ku::client::forms {

namespace {

#ifndef SOLVANE_MAKER_DOMAIN
// Used only when the build does not define a domain of its own.
#define SOLVANE_MAKER_DOMAIN "solvane.org"
#endif

// Each "||" stands for a line break, so "||||" leaves an empty line between the paragraphs.
// expandLineBreaks() puts the breaks in.
const char* const kPlacemarkText =
    "The attached file is a Solvane placemark. Open it with Solvane and the globe flies to the place "
    "and the view that I saw.||||Solvane is a 3-D globe of the whole Earth: imagery, terrain, roads and "
    "places, streamed as you fly. Get it at the web site below.";
const char* const kImageText =
    "The attached picture is a view of the Earth made with Solvane, the 3-D globe of imagery, terrain, "
    "roads and places.";

QString number(double v)
{
    // The usual 6 digits would turn 48.8583701 into 48.8584 and shift the place by metres.
    // QString::number() writes a dot as decimal point in any locale, as KML needs.
    return QString::number(v, 'g', 15);
}

}  // namespace

EmailMessage::~EmailMessage()
{
    deleteTempFile();
}

void EmailMessage::deleteTempFile()
{
    // The flag makes a second call harmless; makeTempFile() clears it when there is a new file to
    // look after.
    if (!deleted && !path.isEmpty())
        QFile::remove(path);
    deleted = true;
}

QString EmailMessage::expandLineBreaks(QString text)
{
    for (qsizetype i = 0; i + 2 < text.size(); ++i) {
        if (text[i] == QLatin1Char('|') && text[i + 1] == QLatin1Char('|')) {
            text[i] = QLatin1Char('\r');
            text[i + 1] = QLatin1Char('\n');
            // Steps over the line feed just written. Two characters replace two, so the length
            // stays the same, and "a|||b" becomes a line break followed by a single "|".
            ++i;
        }
    }
    return text;
}

bool EmailMessage::makeTempFile(const QString& prefix, const QString& extension)
{
    // Created empty and private (0600) under a unique name, so nothing
    // else can be planted there; kept until the message goes.
    QTemporaryFile file(QDir::tempPath() + QLatin1Char('/') + prefix + QStringLiteral("XXXXXX.") + extension);
    file.setAutoRemove(false);
    if (!file.open()) {
        why = QStringLiteral("No temporary file could be made in %1.").arg(QDir::tempPath());
        return false;
    }
    // The name is final only after open(), which replaces the XXXXXX and creates the file.
    path = file.fileName();
    deleted = false;
    return true;
}

bool EmailMessage::preparePlacemark()
{
    // Cleared first, so that a failure further down cannot leave an earlier success standing for
    // send().
    ready = false;
    subject = QStringLiteral("Solvane Placemark");
    body = expandLineBreaks(QString::fromLatin1(kPlacemarkText) + QStringLiteral("\r\n\r\nwww.") +
                            QStringLiteral(SOLVANE_MAKER_DOMAIN) + QStringLiteral("\r\n"));
    attachmentName = QStringLiteral("place.kml");
    if (!makeTempFile(QStringLiteral("~ZA"), QStringLiteral("kml")))
        return false;
    ready = writePlacemarkKml();
    return ready;
}

bool EmailMessage::writePlacemarkKml()
{
    ku::ZARN::API* api = components::engineApi();
    ku::ZARN::RenderContext* render = api ? api->getRenderContext() : nullptr;
    ku::ICamera* camera = render ? render->getCamera() : nullptr;
    double latitude = 0, longitude = 0, range = 0, tilt = 0, heading = 0;
    // getLookAt() reports success as 0. The test for a null camera comes first and keeps the call
    // from being made without one.
    if (!camera || camera->getLookAt(&latitude, &longitude, &range, &tilt, &heading) != 0) {
        why = QStringLiteral("There is no view to send yet: the globe is not shown.");
        return false;
    }
    // The camera gives the range in planet radii.
    range *= ku::System::getPlanetRadius();
    // QSaveFile writes to a file beside the target and puts it in place at commit(), so path never
    // holds half a placemark.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly)) {
        why = QStringLiteral("The placemark could not be written to %1.").arg(path);
        return false;
    }
    QXmlStreamWriter xml(&out);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("kml"));
    xml.writeDefaultNamespace(QStringLiteral("http://www.opengis.net/kml/2.2"));
    xml.writeStartElement(QStringLiteral("Placemark"));
    xml.writeTextElement(QStringLiteral("name"), QStringLiteral("Here is a kml file for you"));
    xml.writeStartElement(QStringLiteral("LookAt"));
    xml.writeTextElement(QStringLiteral("longitude"), number(longitude));
    xml.writeTextElement(QStringLiteral("latitude"), number(latitude));
    xml.writeTextElement(QStringLiteral("range"), number(range));
    xml.writeTextElement(QStringLiteral("tilt"), number(tilt));
    xml.writeTextElement(QStringLiteral("heading"), number(heading));
    // Closes LookAt, so that styleUrl is written as a child of Placemark. The two ends after it
    // close Placemark and kml.
    xml.writeEndElement();
    xml.writeTextElement(QStringLiteral("styleUrl"), QStringLiteral("root://styles#default"));
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    // Errors of the writer are looked at before commit(). If there are any, commit() is skipped
    // and the unfinished output is dropped.
    if (xml.hasError() || !out.commit()) {
        why = QStringLiteral("The placemark could not be written to %1.").arg(path);
        return false;
    }
    return true;
}

bool EmailMessage::prepareImage(ku::ZARN::Image* image)
{
    ready = false;
    subject = QStringLiteral("Solvane Image");
    body = QString::fromLatin1(kImageText);
    attachmentName = QStringLiteral("place.jpg");
    if (!makeTempFile(QStringLiteral("~ZA"), QStringLiteral("jpg")))
        return false;
    // The empty temporary file exists already at this point; it is left for deleteTempFile() to
    // remove.
    if (!image) {
        why = QStringLiteral("There is no view to send yet: the globe is not shown.");
        return false;
    }
    // An empty or partial picture is never mailed.
    if (image->saveJpeg(path.toStdU16String().c_str()) != 0) {
        why = QStringLiteral("The picture of the view could not be written to %1.").arg(path);
        return false;
    }
    ready = true;
    return true;
}

bool EmailMessage::send()
{
    if (!ready)
        return false;
    ku::mapi::MailMessage m;
    m.subject = subject;
    m.body = body;
    // Pairs the file under its random temporary name with the plain name, place.kml or place.jpg.
    m.files.push_back({path, attachmentName});
    ku::mapi::MailSender& sender = ku::mapi::mailSender();
    // ready stays set after a failure, so send() can be tried again without preparing anew. The
    // file is kept after a success too.
    if (sender.send(m) != ku::mapi::SendResult::Sent) {
        why = sender.lastError();
        return false;
    }
    return true;
}

}  // namespace ku::client::forms
