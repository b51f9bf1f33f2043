/*
 * Reading turns the path into the parser's string type, parses the file, finds the "workspace"
 * element and offers its child nodes, in document order, to the registered handlers. For each
 * child the handlers are asked in registration order until one returns true, so an earlier handler
 * has priority. The handler list outlives a read, while the error text is cleared at the start of
 * the next one.
 */
#include "workspace/Reader.h"

#include "kuxml/context.h"
#include "kuxml/pathFinder.h"
#include "kuxml/reader.h"

#include <xercesc/dom/DOMNodeList.hpp>

#include <QString>

#include <algorithm>
#include <cstdio>

namespace ku::client::workspace {

namespace {

// Going through QString gives UTF-16 whatever the width of wchar_t: U+1F600, a single unit where
// wchar_t has 32 bits, becomes the pair D83D DE00.
ku::xml::xmlString toXml(const std::wstring& text)
{
    const std::u16string u = QString::fromStdWString(text).toStdU16String();
    return ku::xml::xmlString(u.begin(), u.end());
}

// The XML context lives for one read.
struct ContextScope {
    ContextScope() { ku::xml::context::getTheSingleton(); }
    ~ContextScope() { ku::xml::context::destroySingleton(); }
};

}  // namespace

bool Reader::read(const std::wstring& path)
{
    errors.clear();
    // Declared before the reader so that it is destroyed after it: the context must outlast the
    // parser on every return path.
    ContextScope scope;
    ku::xml::reader xmlReader;
    xercesc::DOMNode* document = xmlReader.read(toXml(path));
    if (xmlReader.getErrorsOccurred()) {
        const ku::xml::xmlString& msg = xmlReader.getErrorMessage();
        errors = QString::fromUtf16(msg.data(), static_cast<qsizetype>(msg.size())).trimmed().toStdWString();
        // A message of nothing but white space trims to empty, which callers would take for no
        // error, so a fixed text stands in.
        if (errors.empty())
            errors = L"the file cannot be read";
    }
    if (!document)
        return false;
    xercesc::DOMNode* root = ku::xml::pathFinder().find(document, u"/workspace");
    if (!root) {
        document->release();
        return false;
    }
    xercesc::DOMNodeList* children = root->getChildNodes();
    for (XMLSize_t i = 0; i < children->getLength(); ++i) {
        xercesc::DOMNode* section = children->item(i);
        // A handler registered or removed meanwhile counts from the next section on.
        const std::vector<Handler*> now = handlers;
        // Walking a copy keeps the iteration valid when a handler changes the list from inside its
        // call.
        for (Handler* h : now)
            if (h->handle(section))
                break;
    }
    document->release();
    return true;
}

bool Reader::addHandler(Handler* handler)
{
    if (!handler || hasHandler(handler))
        return false;
    handlers.push_back(handler);
    return true;
}

// True means only that the pointer was not null; a handler that was never registered also gives
// true.
bool Reader::removeHandler(Handler* handler)
{
    if (!handler)
        return false;
    handlers.erase(std::remove(handlers.begin(), handlers.end(), handler), handlers.end());
    return true;
}

bool Reader::hasHandler(Handler* handler)
{
    return std::find(handlers.begin(), handlers.end(), handler) != handlers.end();
}

}  // namespace ku::client::workspace
