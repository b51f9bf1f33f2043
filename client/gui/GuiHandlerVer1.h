#pragma once

#include "workspace/Reader.h"

namespace ku::client::gui {

// The handler of the "gui" section. The window layout it builds comes with
// the window framework: until then it reports that and declines the section.
class GuiHandlerVer1 : public workspace::IReader::Handler {
public:
    bool handle(xercesc::DOMNode*& section) override;
};

}  // namespace ku::client::gui
