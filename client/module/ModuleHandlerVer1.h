#pragma once

#include "workspace/Reader.h"

namespace ku::client::module {

// Takes the "application" section of revision 1 and loads the module
// libraries that its "modules" element lists, in order.
class ModuleHandlerVer1 : public workspace::IReader::Handler {
public:
    bool handle(xercesc::DOMNode*& section) override;

    // The library a "module" text names: the program's folder followed
    // directly by the text. Empty (refused, with the reason) when the result
    // leaves the program's folder.
    static std::wstring modulePath(const std::wstring& programFolder, const std::wstring& text,
                                   std::string* refusal = nullptr);
};

}  // namespace ku::client::module
