/*
 * Shows a dialog with a translated title and a starting size, and sets the title again whenever Qt
 * reports a language change.
 */
#include "splashDialog.h"

#include <QApplication>
#include <QEvent>

splashDialog::splashDialog(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags)
    : QDialog(parent, flags)
{
    setObjectName(name ? QString::fromLatin1(name) : QStringLiteral("splashDialog"));
    setModal(modal);
    languageChange();
    // The minimum size hint wins in each dimension where it exceeds 600 by 407.
    resize(QSize(600, 407).expandedTo(minimumSizeHint()));
}

void splashDialog::languageChange()
{
    setWindowTitle(QApplication::translate("splashDialog", "Initializing"));
}

void splashDialog::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        languageChange();
    QDialog::changeEvent(event);
}
