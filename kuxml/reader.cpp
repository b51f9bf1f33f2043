#include "kuxml/reader.h"

#include "kuxml/DOMReadErrorHandler.h"
#include "kuxml/context.h"
#include "kuxml/xmlText.h"

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMException.hpp>
#include <xercesc/dom/DOMImplementation.hpp>
#include <xercesc/framework/LocalFileInputSource.hpp>
#include <xercesc/internal/XMLScanner.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/EntityResolver.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLString.hpp>

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <string>

#include <memory>

namespace ku::xml {

namespace {

using namespace xercesc;

// Entity expansions allowed per document; each nested expansion holds a
// reader buffer, so this also bounds the memory a hostile file can take.
constexpr XMLSize_t entityExpansionLimit = 10000;

// The DOM parser with a limit on element nesting, reported as a fatal error
// at the offending start tag (parsing stops there, the part built so far stays).
class DepthLimitedParser : public XercesDOMParser {
public:
    using XercesDOMParser::XercesDOMParser;

    void startElement(const XMLElementDecl& elemDecl, const unsigned int urlId,
                      const XMLCh* const elemPrefix, const RefVectorOf<XMLAttr>& attrList,
                      const XMLSize_t attrCount, const bool isEmpty, const bool isRoot) override
    {
        // The scanner reports the end of empty elements as well.
        if (++depth > reader::maxDepth) {
            static_assert(reader::maxDepth == 1000, "keep the message in step");
            getScanner()->emitError(XMLErrs::XMLException_Fatal,
                                    "elements nested more than 1000 levels deep");
        }
        XercesDOMParser::startElement(elemDecl, urlId, elemPrefix, attrList, attrCount, isEmpty, isRoot);
    }

    void endElement(const XMLElementDecl& elemDecl, const unsigned int urlId, const bool isRoot,
                    const XMLCh* const elemPrefix) override
    {
        --depth;
        XercesDOMParser::endElement(elemDecl, urlId, isRoot, elemPrefix);
    }

private:
    unsigned depth = 0;
};

// A file's DOCTYPE must not decide which other files or URLs get opened: a
// DTD or external entity loads only from the document's own folder (as real
// workspace files keep their DTD beside them). A URL, or a path that leads
// out of that folder (by "..", a link or an absolute name), is refused and
// the parser reports "unable to open ..." as a fatal error. Internal subsets
// still validate.
class LocalEntitiesOnly : public EntityResolver {
public:
    explicit LocalEntitiesOnly(const XMLCh* documentPath)
    {
        char* name = XMLString::transcode(documentPath);
        if (!name)
            return;
        std::string path(name);
        XMLString::release(&name);
        const size_t slash = path.rfind('/');
        folder = canonical(slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash));
    }

    InputSource* resolveEntity(const XMLCh* const, const XMLCh* const systemId) override
    {
        if (folder.empty() || !systemId)
            return nullptr;
        char* raw = XMLString::transcode(systemId);
        if (!raw)
            return nullptr;
        std::string id(raw);
        XMLString::release(&raw);
        // "scheme:..." before any slash is a URL, never a local name.
        const size_t colon = id.find(':');
        if (id.empty() || (colon != std::string::npos && colon < id.find('/')))
            return nullptr;
        const std::string real = canonical(id[0] == '/' ? id : folder + "/" + id);
        const std::string inside = folder == "/" ? folder : folder + "/";
        if (real.empty() || real.compare(0, inside.size(), inside) != 0)
            return nullptr;
        struct stat info;
        if (::stat(real.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            return nullptr;
        XMLCh* wide = XMLString::transcode(real.c_str());
        InputSource* source = wide ? new LocalFileInputSource(wide) : nullptr;
        XMLString::release(&wide);
        return source;
    }

private:
    static std::string canonical(const std::string& path)
    {
        char buffer[PATH_MAX];
        return ::realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
    }

    std::string folder; // canonical; empty when unknown
};

// A folder given as the file: Xerces-C leaks when its first read of a folder
// fails, so a folder is reported as a file that cannot be opened.
class LocalFileSource : public LocalFileInputSource {
public:
    using LocalFileInputSource::LocalFileInputSource;

    BinInputStream* makeStream() const override
    {
        char* name = XMLString::transcode(getSystemId());
        struct stat info;
        const bool folder = name && ::stat(name, &info) == 0 && S_ISDIR(info.st_mode);
        XMLString::release(&name);
        return folder ? nullptr : LocalFileInputSource::makeStream();
    }
};

void appendLine(xmlString& out, const char* ascii)
{
    text::append(out, ascii);
    out.push_back(u'\n');
}

}  // namespace

reader::reader()
    : errorsOccurred(false), ownsHandler(true), handler(new DOMReadErrorHandler())
{
}

reader::reader(const reader& other)
    : errorsOccurred(other.errorsOccurred), ownsHandler(true), handler(new DOMReadErrorHandler())
{
}

const reader& reader::operator=(const reader& other)
{
    if (&other != this)
        errorsOccurred = other.errorsOccurred;
    return *this;
}

reader::~reader()
{
    if (ownsHandler)
        delete handler;
}

bool reader::getErrorsOccurred() const
{
    return errorsOccurred || (handler && handler->getSawErrors());
}

const xmlString& reader::getErrorMessage() const
{
    return handler->getMessages();
}

void reader::resetErrors()
{
    errorsOccurred = false;
    handler->resetErrors();
}

DOMNode* reader::read(const xmlString& path)
{
    context::getTheSingleton();
    resetErrors();

    LocalEntitiesOnly resolver(path.c_str());
    SecurityManager security;
    security.setEntityExpansionLimit(entityExpansionLimit);

    auto parser = std::make_unique<DepthLimitedParser>();
    parser->setValidationScheme(XercesDOMParser::Val_Auto);
    parser->setDoNamespaces(false);
    parser->setDoSchema(false);
    parser->setValidationSchemaFullChecking(false);
    parser->setCreateEntityReferenceNodes(false);
    parser->setErrorHandler(handler);
    parser->setEntityResolver(&resolver);
    parser->setDisableDefaultEntityResolution(true);
    parser->setSecurityManager(&security);
    errorsOccurred = false;

    try {
        // Always a local file: a path that looks like a URL is not fetched.
        LocalFileSource source(path.c_str());
        parser->parse(source);
    } catch (const XMLException& exc) {
        errorsOccurred = true;
        xmlString message;
        text::append(message, exc.getMessage());
        handler->appendMessage(message);
    } catch (const DOMException& exc) {
        errorsOccurred = true;
        xmlString message;
        text::append(message, "DOM Error during parsing: '");
        message.append(path);
        appendLine(message, "'");
        text::append(message, "DOMException code is:  ");
        text::appendNumber(message, static_cast<std::int64_t>(exc.code));
        message.push_back(u'\n');
        XMLCh buffer[2048] = {};
        if (DOMImplementation::loadDOMExceptionMsg(exc.code, buffer, 2047)) {
            text::append(message, "Message is: ");
            text::append(message, buffer);
            message.push_back(u'\n');
        }
        handler->appendMessage(message);
    } catch (...) {
        errorsOccurred = true;
        xmlString message;
        appendLine(message, "An error occurred during parsing");
        handler->appendMessage(message);
    }

    DOMNode* result = nullptr;
    if (!errorsOccurred) {
        if (DOMDocument* document = parser->getDocument()) {
            result = document->cloneNode(true);
        } else {
            xmlString message;
            appendLine(message, "An error occurred during parsing");
            handler->appendMessage(message);
            errorsOccurred = true;
        }
    }
    return result;
}

}  // namespace ku::xml
