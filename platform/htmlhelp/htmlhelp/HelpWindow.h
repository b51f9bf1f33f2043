#pragma once

#include <QString>

class QTextBrowser;

namespace ku::htmlhelp {

// Shows the HTML page at path (links to the pages beside it work) in the
// help window, made once: at the screen's top-left corner, 800 by 600, kept
// above other windows. Null when the page is not a readable file.
QTextBrowser* displayTopic(const QString& path);

// The help window, or null while none was made.
QTextBrowser* helpWindow();

}  // namespace ku::htmlhelp
