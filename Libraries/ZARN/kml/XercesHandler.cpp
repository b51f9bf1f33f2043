#include "kml/XercesHandler.h"

#include <xercesc/framework/LocalFileInputSource.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/sax/EntityResolver.hpp>
#include <xercesc/sax/Locator.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/sax2/Attributes.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <limits>
#include <sys/stat.h>
#include <memory>
#include <mutex>

namespace ku::ZARN {

using namespace xercesc;

namespace {

// Entity expansions allowed per document: internal entities work, a
// "billion laughs" document stops early.
constexpr XMLSize_t entityExpansionLimit = 10000;

// A document must not decide which other files or addresses are read:
// external entities are refused, which the parser reports as a fatal error
// ("unable to open ..."). An external DTD is not loaded at all.
class NoExternalEntities : public EntityResolver {
public:
    InputSource* resolveEntity(const XMLCh* const, const XMLCh* const) override { return nullptr; }
};

std::u16string lineText(int64_t line)
{
    return u" at line: " + landbook::formatWide(line);
}

// Xerces is started once for the process and stays.
void startXerces()
{
    static std::once_flag once;
    static std::u16string failure;
    std::call_once(once, [] {
        try {
            XMLPlatformUtils::Initialize(XMLUni::fgXercescDefaultLocale);
        } catch (const XMLException& exc) {
            failure = u"Cannot initialize Xerces parser: " + std::u16string(exc.getMessage());
        }
    });
    if (!failure.empty())
        throw failure;
}

} // namespace

XercesHandler::XercesHandler(const char16_t* path, int access)
    : access(access), sourcePath(landbook::SharedWString::create(path ? path : u""))
{
}

XercesHandler::~XercesHandler() = default;

void XercesHandler::recordLine()
{
    if (locator) {
        const XMLFileLoc l = locator->getLineNumber();
        line = l > static_cast<XMLFileLoc>(std::numeric_limits<int32_t>::max())
                   ? std::numeric_limits<int32_t>::max()
                   : static_cast<int32_t>(l);
    }
}

void XercesHandler::enter()
{
    if (++depth > maxDepth)
        fail(u"Elements nested more than 1000 levels deep");
}

void XercesHandler::countDelivered(size_t characters)
{
    delivered += characters;
    if (delivered > deliveryBudget)
        fail(u"Entity references expand to more than " + landbook::formatWide(static_cast<int64_t>(maxExpansion)) +
             u" characters");
}

void XercesHandler::checkAttributes(const xercesc::Attributes& attrs)
{
    for (XMLSize_t i = 0; i < attrs.getLength(); ++i) {
        const XMLCh* value = attrs.getValue(i);
        const size_t length = value ? std::char_traits<char16_t>::length(value) : 0;
        countDelivered(length);
        if (length > maxText)
            fail(u"Value of the attribute \"" + std::u16string(attrs.getQName(i) ? attrs.getQName(i) : u"") +
                 u"\" longer than " + landbook::formatWide(static_cast<int64_t>(maxText)) + u" characters");
    }
}

void XercesHandler::characters(const XMLCh* const chars, const XMLSize_t length)
{
    recordLine();
    if (length == 0)
        return;
    countDelivered(length);
    std::u16string_view chunk(chars, length);
    // White space before a value is dropped; white space inside it, also
    // where the parser splits the value at a reference, stays.
    if (text.empty()) {
        size_t i = 0;
        while (i < chunk.size() && landbook::isSpace16(chunk[i]))
            ++i;
        chunk.remove_prefix(i);
        if (chunk.empty())
            return;
    }
    if (text.size() + chunk.size() > maxText)
        fail(u"Text of an element longer than " + landbook::formatWide(static_cast<int64_t>(maxText)) +
             u" characters");
    if (skipDepth > 0) {
        // Inside markup gathered as text: keep that markup well-formed.
        for (char16_t c : chunk) {
            switch (c) {
            case u'&': text += u"&amp;"; break;
            case u'<': text += u"&lt;"; break;
            case u'>': text += u"&gt;"; break;
            default: text.push_back(c);
            }
        }
    } else {
        text.append(chunk);
    }
}

void XercesHandler::trimTrailingSpace()
{
    size_t n = text.size();
    while (n > 0 && landbook::isSpace16(text[n - 1]))
        --n;
    text.resize(n);
}

void XercesHandler::fatalError(const SAXParseException& exc)
{
    throw FatalError{u"Parse error: " + std::u16string(exc.getMessage() ? exc.getMessage() : u"") +
                     lineText(static_cast<int64_t>(exc.getLineNumber()))};
}

void XercesHandler::raiseError(std::u16string_view message) const
{
    std::u16string out = u"Parse error: ";
    out.append(message);
    if (line >= 1)
        out += lineText(line);
    throw out;
}

RefPtr<SchemaObject> XercesHandler::parseFile(const void* data, size_t size)
{
    startXerces();
    if (data) {
        MemBufInputSource source(static_cast<const XMLByte*>(data), size, sourcePath->c_str(), false);
        return parse(source, size);
    }
    // A folder is no document (and Xerces-C loses memory on one).
    struct stat info;
    const bool known = ::stat(landbook::toUtf8(sourcePath->str()).c_str(), &info) == 0;
    if (known && S_ISDIR(info.st_mode))
        raiseError(u"Cannot read a folder as a document: " + sourcePath->str());
    // A pipe or a device would block the reader for ever.
    if (known && !S_ISREG(info.st_mode))
        raiseError(u"Not a regular file: " + sourcePath->str());
    LocalFileInputSource source(sourcePath->c_str());
    return parse(source, known && info.st_size > 0 ? static_cast<size_t>(info.st_size) : 0);
}

RefPtr<SchemaObject> XercesHandler::parseBuffer(const char16_t* chars, size_t sizeInBytes)
{
    startXerces();
    if (!chars)
        sizeInBytes = 0;
    static const char16_t empty[1] = {};
    MemBufInputSource source(reinterpret_cast<const XMLByte*>(chars ? chars : empty), sizeInBytes,
                             sourcePath->c_str(), false);
    source.setEncoding(u"UTF-16LE");
    return parse(source, sizeInBytes);
}

RefPtr<SchemaObject> XercesHandler::parse(const InputSource& source, size_t sourceSize)
{
    // A document delivers at most as many characters as it has bytes, unless
    // entities expand.
    delivered = 0;
    deliveryBudget = sourceSize > std::numeric_limits<size_t>::max() - maxExpansion ? std::numeric_limits<size_t>::max()
                                                                                    : sourceSize + maxExpansion;
    NoExternalEntities resolver;
    SecurityManager security;
    security.setEntityExpansionLimit(entityExpansionLimit);

    std::unique_ptr<SAX2XMLReader> parser(XMLReaderFactory::createXMLReader());
    // Only well-formedness counts: no validation, no schemas, nothing
    // loaded from outside the document.
    parser->setFeature(XMLUni::fgSAX2CoreValidation, false);
    parser->setFeature(XMLUni::fgSAX2CoreNameSpaces, true);
    parser->setFeature(XMLUni::fgXercesSchema, false);
    parser->setFeature(XMLUni::fgXercesSchemaFullChecking, false);
    parser->setFeature(XMLUni::fgXercesDisableDefaultEntityResolution, true);
    // Other readers ignore the DTD a KML file names; so do we.
    parser->setFeature(XMLUni::fgXercesLoadExternalDTD, false);
    parser->setProperty(XMLUni::fgXercesSecurityManager, &security);
    parser->setEntityResolver(&resolver);
    parser->setContentHandler(this);
    parser->setErrorHandler(this);

    try {
        // A file source is opened lazily: opening errors come from parse.
        parser->parse(source);
    } catch (const FatalError& e) {
        throw e.text;
    } catch (const ReaderError& e) {
        raiseError(e.text);
    } catch (const XMLException& e) {
        raiseError(e.getMessage() ? e.getMessage() : u"");
    } catch (const SAXParseException& e) {
        raiseError(e.getMessage() ? e.getMessage() : u"");
    } catch (const std::u16string& e) {
        raiseError(e);
    } catch (const std::bad_alloc&) {
        raiseError(u"Out of memory");
    } catch (...) {
        raiseError(u"Unexpected Xerces XML Parser Exception");
    }
    return root;
}

} // namespace ku::ZARN
