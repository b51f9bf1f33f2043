#pragma once

#include <QString>

class QTextBrowser;

namespace ku::htmlhelp {

// Shows the HTML page at path (links to the pages beside it work) in the
// help window, made once: its frame at the top-left corner of the screen's
// free area, 800 by 600; Escape or Ctrl+W closes it. Null when the page is
// not a readable file.
QTextBrowser* displayTopic(const QString& path);

// The help window, or null while none was made.
QTextBrowser* helpWindow();

}  // namespace ku::htmlhelp
