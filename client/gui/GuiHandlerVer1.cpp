#include "gui/GuiHandlerVer1.h"

#include <cstdio>
#include <string_view>

namespace ku::client::gui {

bool GuiHandlerVer1::handle(xercesc::DOMNode*& section)
{
    if (!section || section->getNodeType() != xercesc::DOMNode::ELEMENT_NODE)
        return false;
    if (std::u16string_view(section->getNodeName()) != u"gui")
        return false;
    std::fprintf(stderr, "Solvane: window layout of the workspace: not available yet\n");
    return false;
}

}  // namespace ku::client::gui
