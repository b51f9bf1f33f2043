#pragma once

// The common base of the engine's SAX readers: open-element stack, gathered
// text, the root being built, line numbers and the three ways to run a parse.
// Every failure leaves a parse as one thrown UTF-16 text.
#include "landbook/Schema.h"

#include <xercesc/sax2/DefaultHandler.hpp>

#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace ku::ZARN {

using landbook::RefPtr;
using landbook::Schema;
using landbook::SchemaObject;

class XercesHandler : public xercesc::DefaultHandler {
public:
    struct StackEntry {
        SchemaObject* object = nullptr;
        SchemaObject* parent = nullptr;
        const Schema::Field* currentField = nullptr;
        const Schema::Field* parentField = nullptr;
        std::vector<std::pair<const Schema::Field*, unsigned>> arrayCounts;
        size_t arrayCursor = npos; // index into arrayCounts
        // The known child read last, after which foreign markup stands.
        const Schema::Field* lastField = nullptr;
        size_t lastIndex = 0;

        static constexpr size_t npos = static_cast<size_t>(-1);
    };

    // Open elements allowed at once, and characters gathered for one value.
    static constexpr int maxDepth = 1000;
    static constexpr size_t defaultMaxText = size_t(64) << 20;
    // Characters that entity references (and attribute defaults) may add to
    // what the document holds itself, over the whole parse.
    static constexpr size_t defaultMaxExpansion = size_t(4) << 20;

    XercesHandler(const char16_t* sourcePath, int access);
    ~XercesHandler() override;
    XercesHandler(const XercesHandler&) = delete;
    XercesHandler& operator=(const XercesHandler&) = delete;

    // With data: parses the bytes (encoding from the document); without:
    // the local file named by the source path.
    RefPtr<SchemaObject> parseFile(const void* data, size_t size);
    // UTF-16 text (size in bytes; no terminator needed).
    RefPtr<SchemaObject> parseBuffer(const char16_t* text, size_t sizeInBytes);

    void setMaxTextLength(size_t characters) { maxText = characters; }
    size_t maxTextLength() const { return maxText; }
    void setMaxExpansion(size_t characters) { maxExpansion = characters; }

    // SAX callbacks of both readers.
    void characters(const XMLCh* const chars, const XMLSize_t length) override;
    void ignorableWhitespace(const XMLCh* const, const XMLSize_t) override {}
    void setDocumentLocator(const xercesc::Locator* const locator) override { this->locator = locator; }
    void fatalError(const xercesc::SAXParseException& exc) override;
    void error(const xercesc::SAXParseException&) override {}
    void warning(const xercesc::SAXParseException&) override {}

protected:
    // A reader's error: "Parse error: " + text [+ " at line: " + line].
    struct ReaderError {
        std::u16string text;
    };
    [[noreturn]] static void fail(std::u16string text) { throw ReaderError{std::move(text)}; }

    void recordLine();
    void trimTrailingSpace();
    // Depth of open elements, checked against maxDepth.
    void enter();
    void leave() { --depth; }
    // Every character the parser hands over (text and attribute values);
    // past the document's own size plus the expansion allowance the parse
    // ends, so a small file cannot expand into gigabytes.
    void countDelivered(size_t characters);
    // Counts an element's attribute values and holds each (ids too) to the
    // text limit, before any is copied.
    void checkAttributes(const xercesc::Attributes& attrs);

    std::deque<StackEntry> elementStack;
    int32_t skipDepth = 0;
    std::u16string text;
    RefPtr<SchemaObject> root;
    int32_t access;
    RefPtr<landbook::SharedWString> sourcePath;
    const xercesc::Locator* locator = nullptr;
    int32_t line = -1;

private:
    struct FatalError {
        std::u16string text;
    };
    RefPtr<SchemaObject> parse(const xercesc::InputSource& source, size_t sourceSize);
    [[noreturn]] void raiseError(std::u16string_view text) const;

    size_t maxText = defaultMaxText;
    size_t maxExpansion = defaultMaxExpansion;
    size_t deliveryBudget = 0;
    size_t delivered = 0;
    int depth = 0;
};

} // namespace ku::ZARN
