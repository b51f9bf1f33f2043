#pragma once

// Where the render context's messages to the user go: the host installs a
// sink that shows them (the program's message windows); without one they go
// to the error output and every question is answered "No".
#include <QString>

namespace ku::ZARN {

struct kuMessageSink {
    // A message with the button "Ok"; key names it for "do not show again".
    void (*show)(const QString& key, const QString& title, const QString& text);
    // Yes or No; critical for a strong recommendation.
    bool (*ask)(const QString& title, const QString& text, bool critical);
};

// Null restores the default.
void installMessageSink(const kuMessageSink* sink);
void showMessage(const QString& key, const QString& title, const QString& text);
inline void showMessage(const char16_t* key, const char16_t* title, const char16_t* text)
{
    showMessage(QString::fromUtf16(key), QString::fromUtf16(title), QString::fromUtf16(text));
}
bool askYesNo(const QString& title, const QString& text, bool critical);

} // namespace ku::ZARN
