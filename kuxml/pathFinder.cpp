/*
 * Splits a path into names and follows them down a DOM tree: the first must match the root that
 * findRoot picks, each later one a child of the node found before.
 */
#include "kuxml/pathFinder.h"

#include <xercesc/dom/DOMNodeList.hpp>

#include <vector>

namespace ku::xml {

using xercesc::DOMNode;

namespace {

bool hasName(const DOMNode* node, const xmlString& name)
{
    const XMLCh* nodeName = node->getNodeName();
    return nodeName && name == nodeName;
}

}  // namespace

pathFinder& pathFinder::operator=(const pathFinder&)
{
    return *this;
}

DOMNode* pathFinder::find(DOMNode* start, const xmlString& path) const
{
    std::vector<xmlString> names;
    xmlString current;
    // For "/a//b" the second slash finds current empty and adds nothing, and b is stored after the
    // loop, as no slash follows it.
    for (std::size_t i = 1; i < path.size(); ++i) {
        if (path[i] == u'/') {
            if (!current.empty())
                names.push_back(std::move(current));
            // After the move the content of current is unspecified, so it must be cleared.
            current.clear();
        } else {
            current.push_back(path[i]);
        }
    }
    if (!current.empty())
        names.push_back(std::move(current));

    // Callers always give a start and at least one name; answer null otherwise.
    if (!start || names.empty())
        return nullptr;

    DOMNode* node = findRoot(start);
    if (!node || !hasName(node, names.front()))
        return nullptr;
    for (std::size_t i = 1; i < names.size() && node; ++i)
        node = findChild(node, names[i]);
    return node;
}

DOMNode* pathFinder::findChild(DOMNode* node, const xmlString& name) const
{
    if (!node->hasChildNodes())
        return nullptr;
    xercesc::DOMNodeList* children = node->getChildNodes();
    if (!children || children->getLength() == 0)
        return nullptr;
    // The first match in document order wins; find does not try a later sibling of that name when
    // the rest of the path fails.
    for (XMLSize_t i = 0; i < children->getLength(); ++i) {
        DOMNode* child = children->item(i);
        if (child && hasName(child, name))
            return child;
    }
    return nullptr;
}

DOMNode* pathFinder::findRoot(DOMNode* node) const
{
    if (node->getNodeType() == DOMNode::DOCUMENT_NODE)
        return node->getFirstChild();
    return node;
}

}  // namespace ku::xml
