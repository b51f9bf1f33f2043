#pragma once

#include <QString>
#include <QStringList>

#include <functional>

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

// A box with buttons of these texts; the answer is the index of the one
// pressed (escape: escapeIndex). Where nobody can see a box the default
// button counts as pressed.
int ask(const QString& caption, const QString& text, const QStringList& buttons, int defaultIndex, int escapeIndex,
        bool question = true);

// Tests see every box here instead of on the screen, and answer for the user:
// kind ("NOTICE", "WARNING", "CRITICAL", "ERROR", "ASK"), caption, text and
// the buttons; the result is the index of the button pressed. Empty restores
// the boxes.
using Responder =
    std::function<int(const QString& kind, const QString& caption, const QString& text, const QStringList& buttons)>;
void setResponder(Responder responder);

}  // namespace ku::client::notice
