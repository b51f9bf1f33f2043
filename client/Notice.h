#pragma once

#include <QString>

// The program's modal messages. Where nobody can see a window (the offscreen
// and minimal platforms) a box would wait for ever: the text goes to the
// standard error stream instead, one line "<kind>: <text>".
namespace ku::client::notice {

bool headless();
// "NOTICE" box with the warning icon and one OK button.
void notice(const QString& text);
void warning(const QString& caption, const QString& text);
void critical(const QString& caption, const QString& text);
// A QErrorMessage without parent, waited for.
void errorMessage(const QString& text);

}  // namespace ku::client::notice
