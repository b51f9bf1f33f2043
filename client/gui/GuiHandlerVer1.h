#pragma once

#include "workspace/Reader.h"

#include <string>

namespace ku::client::gui {

// The handler of the workspace's "gui" section: the window stacks with their
// module windows, the toolbars with their tools, the preference pages, the
// main window's geometry and the "&Window" menu.
class GuiHandlerVer1 : public workspace::IReader::Handler {
public:
    bool handle(xercesc::DOMNode*& section) override;

    // "true", "1" and "yes" only.
    static bool flag(const std::u16string& text);
    // Leading blanks, an optional sign and digits; the fallback when there are none.
    static int number(const std::u16string& text, int fallback);

private:
    void buildWindowStack(xercesc::DOMNode* node);
    void buildToolbar(xercesc::DOMNode* node);
    void buildPreferences(xercesc::DOMNode* node);
    void buildMainWindow(xercesc::DOMNode* node);
};

}  // namespace ku::client::gui
