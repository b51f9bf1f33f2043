#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

class QImage;

namespace ku::client::forms {

// Prints the image on one page (the printer dialog first). A job that fails
// is reported; false then, and when the user cancels.
bool printBitmap(const QImage& image, QWidget* parent);

// The help file's name under the installation's "docs" folder.
extern const char* const kHelpFileName;

// Opens the help file in the help window and keeps the window in helpFile;
// "Cannot find Help files" with the file's path when there is none.
void showHelpFile(QPointer<QWidget>& helpFile);

// The installation root: the installer's "/InstallRoot", or the program's
// own folder when it holds the workspace folder; empty when neither.
QString installRoot();

}  // namespace ku::client::forms
