#pragma once

#include <xercesc/dom/DOMNode.hpp>

#include <string>
#include <vector>

namespace ku::client::workspace {

// Reads a workspace file (".qsf") and offers each child of its "workspace"
// element to the registered handlers.
class IReader {
public:
    class Handler {
    public:
        virtual ~Handler() = default;
        // True when the handler took the section. The node is valid only
        // during the call.
        virtual bool handle(xercesc::DOMNode*& section) = 0;
    };

    virtual ~IReader() = default;
    virtual bool read(const std::wstring& path) = 0;
    virtual bool addHandler(Handler* handler) = 0;
    virtual bool reserved(void* a, void* b) = 0;
    virtual bool removeHandler(Handler* handler) = 0;
    virtual bool hasHandler(Handler* handler) = 0;
};

class Reader : public IReader {
public:
    // False when the file gives no document or its first node is not the
    // "workspace" element; true otherwise, whatever the handlers did.
    bool read(const std::wstring& path) override;
    bool addHandler(Handler* handler) override;
    bool reserved(void*, void*) override { return false; }
    bool removeHandler(Handler* handler) override;
    bool hasHandler(Handler* handler) override;

    // The parser's complaint about the last file read ("" when none). A file
    // with errors that still gives a document is read as far as it goes.
    const std::wstring& lastErrors() const { return errors; }

private:
    std::vector<Handler*> handlers; // not owned
    std::wstring errors;
};

}  // namespace ku::client::workspace
