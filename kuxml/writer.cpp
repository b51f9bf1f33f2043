/*
 * Writes a DOM node to a local file through the Xerces-C serializer. The write method configures
 * the serializer, opens the file, cuts CDATA sections that hold "]]>" for the time of the output,
 * and then lets go of output, target and serializer in that order. Errors that the handler records
 * leave the result true, while a null node, or an exception caught here that the handler did not
 * record, sets errorsOccurred and makes it false.
 */
#include "kuxml/writer.h"

#include "kuxml/DOMWriteErrorHandler.h"
#include "kuxml/xmlText.h"

#include <xercesc/dom/DOMCDATASection.hpp>
#include <xercesc/dom/DOMConfiguration.hpp>
#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMImplementation.hpp>
#include <xercesc/dom/DOMImplementationRegistry.hpp>
#include <xercesc/dom/DOMLSException.hpp>
#include <xercesc/dom/DOMLSOutput.hpp>
#include <xercesc/dom/DOMLSSerializer.hpp>
#include <xercesc/framework/LocalFileFormatTarget.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLString.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <memory>
#include <vector>

namespace ku::xml {

namespace {

using namespace xercesc;

// These DOM objects are freed by their own release(), not by delete.
struct Releaser {
    template <class T> void operator()(T* object) const { object->release(); }
};

// The serializer drops the "]]>" of a CDATA section when it splits one. So
// while a node is written, every such section is cut into adjacent sections
// between "]]" and ">", which the serializer writes unchanged and which read
// back as the original text; the caller's tree is put back afterwards.
class CdataSplit {
public:
    explicit CdataSplit(DOMNode* top)
    {
        static const XMLCh end[] = {u']', u']', u'>', 0};
        for (DOMNode* node = top; node; node = next(top, node)) {
            if (node->getNodeType() != DOMNode::CDATA_SECTION_NODE)
                continue;
            auto* section = static_cast<DOMCDATASection*>(node);
            // A copy is needed, since setData below replaces the section's text while data is
            // still being cut up.
            const xmlString data = section->getData();
            std::size_t cut = data.find(end);
            if (cut == xmlString::npos)
                continue;
            Split split{section, data, {}};
            section->setData(data.substr(0, cut + 2).c_str());
            DOMNode* after = section->getNextSibling();
            // With "a]]>b]]>c" the section keeps "a]]" and the loop adds ">b]]" and ">c". Each
            // piece goes in before the same node, after, which keeps them in order.
            for (std::size_t start = cut + 2; start != xmlString::npos;) {
                std::size_t nextCut = data.find(end, start);
                const std::size_t stop = nextCut == xmlString::npos ? xmlString::npos : nextCut + 2;
                DOMCDATASection* piece = section->getOwnerDocument()->createCDATASection(
                    data.substr(start, stop == xmlString::npos ? xmlString::npos : stop - start).c_str());
                section->getParentNode()->insertBefore(piece, after);
                split.pieces.push_back(piece);
                start = stop;
            }
            // The walk resumes behind the last piece, so the new pieces are not examined.
            node = split.pieces.back();
            splits.push_back(std::move(split));
        }
    }

    ~CdataSplit()
    {
        for (Split& split : splits) {
            // Xerces-C refuses to release a node that still has a parent, so the piece is detached
            // first.
            for (DOMNode* piece : split.pieces)
                piece->getParentNode()->removeChild(piece)->release();
            split.section->setData(split.data.c_str());
        }
    }

    CdataSplit(const CdataSplit&) = delete;
    CdataSplit& operator=(const CdataSplit&) = delete;

private:
    struct Split {
        DOMCDATASection* section;
        xmlString data;
        std::vector<DOMNode*> pieces;
    };

    // Document order within top, without recursion.
    static DOMNode* next(DOMNode* top, DOMNode* node)
    {
        if (DOMNode* child = node->getFirstChild())
            return child;
        // A node without children leads to its next sibling, or to that of the nearest ancestor
        // that has one; reaching top ends the walk.
        for (; node && node != top; node = node->getParentNode())
            if (DOMNode* sibling = node->getNextSibling())
                return sibling;
        return nullptr;
    }

    std::vector<Split> splits;
};

// setParameter throws for a setting it does not support, so a refused one is skipped and the write
// goes on without it.
void setIfAccepted(DOMConfiguration* config, const XMLCh* feature, bool value)
{
    if (config->canSetParameter(feature, value))
        config->setParameter(feature, value);
}

}  // namespace

writer::writer()
    : errorsOccurred(false), ownsHandler(true), handler(new DOMWriteErrorHandler())
{
}

// Sharing the handler would make both destructors delete it.
writer::writer(const writer& other)
    : errorsOccurred(other.errorsOccurred), ownsHandler(true), handler(new DOMWriteErrorHandler())
{
}

const writer& writer::operator=(const writer& other)
{
    if (&other != this)
        errorsOccurred = other.errorsOccurred;
    return *this;
}

writer::~writer()
{
    if (ownsHandler)
        delete handler;
}

// Can be true after write returned true: errors known only to the handler count here but not in
// the result of write.
bool writer::getErrorsOccurred() const
{
    return errorsOccurred || (handler && handler->getSawErrors());
}

const xmlString& writer::getErrorMessage() const
{
    return handler->getMessages();
}

void writer::resetErrors()
{
    errorsOccurred = false;
    handler->resetErrors();
}

bool writer::write(const xmlString& path, DOMNode* node)
{
    // The handler's own flag and text are kept, so they add up over several writes.
    errorsOccurred = false;
    if (!node) {
        errorsOccurred = true;
        return false;
    }

    std::unique_ptr<DOMLSSerializer, Releaser> serializer;
    std::unique_ptr<DOMLSOutput, Releaser> output;
    std::unique_ptr<LocalFileFormatTarget> target;
    try {
        XMLCh features[100];
        XMLString::transcode("LS", features, 99);
        DOMImplementation* implementation = DOMImplementationRegistry::getDOMImplementation(features);

        serializer.reset(implementation->createLSSerializer());
        DOMConfiguration* config = serializer->getDomConfig();
        // The parameter is passed as an untyped pointer, so the cast to the DOMErrorHandler base
        // has to happen here.
        config->setParameter(XMLUni::fgDOMErrorHandler, static_cast<DOMErrorHandler*>(handler));
        setIfAccepted(config, XMLUni::fgDOMWRTSplitCdataSections, true);
        setIfAccepted(config, XMLUni::fgDOMWRTDiscardDefaultContent, true);
        setIfAccepted(config, XMLUni::fgDOMWRTFormatPrettyPrint, true);
        setIfAccepted(config, XMLUni::fgDOMWRTBOM, false);

        // Opening the file empties an existing one before anything is serialised.
        target = std::make_unique<LocalFileFormatTarget>(path.c_str());
        output.reset(implementation->createLSOutput());
        // The output does not own the target, which must outlive it; the resets below keep that
        // order.
        output->setByteStream(target.get());
        // The text may hold errors from earlier writes, so only growth past this size shows that
        // the handler recorded something in this one.
        const std::size_t recorded = handler->getMessages().size();
        // Lives to the end of the try block, so the tree is also put back when an exception leaves
        // the block.
        CdataSplit cdataSplit(node);
        try {
            serializer->write(node, output.get());
        } catch (const DOMLSException& exc) {
            // A fatal serializer error has already been given to the handler,
            // which records it; the serializer's own result is not used. Only
            // an error the handler never saw fails the write.
            if (handler->getMessages().size() == recorded) {
                xmlString message;
                text::append(message, exc.getMessage());
                handler->appendMessage(message);
                errorsOccurred = true;
            }
        }

        // Closing the target flushes the file.
        output.reset();
        target.reset();
        serializer.reset();
    } catch (const XMLException& exc) {
        output.reset();
        target.reset();
        serializer.reset();
        xmlString message;
        text::append(message, "An error occurred during creation of output transcoder. Msg is:");
        message.push_back(u'\n');
        text::append(message, exc.getMessage());
        message.push_back(u'\n');
        handler->appendMessage(message);
        errorsOccurred = true;
    }
    return !errorsOccurred;
}

}  // namespace ku::xml
