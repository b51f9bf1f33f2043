// Reads a workspace file through kuxml and prints what the program would take
// from it: the module list and the main pieces of the window layout.
#include "kuxml/context.h"
#include "kuxml/pathFinder.h"
#include "kuxml/reader.h"
#include "kuxml/tree.h"

#include <xercesc/dom/DOMNode.hpp>
#include <xercesc/dom/DOMNodeList.hpp>

#include <cstdio>
#include <string>

namespace {

using ku::xml::xmlString;
using xercesc::DOMNode;

// Turns UTF-16 into the bytes that printf writes. A surrogate without its partner becomes U+FFFD,
// so the output stays valid UTF-8.
std::string utf8(const xmlString& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // Joins a surrogate pair and steps over its second half: D83D DE00 gives 0x10000 + (0x3D
        // << 10) + 0x200 = 0x1F600. The i + 1 test keeps a high surrogate at the very end from
        // reading past the text.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        else if (c >= 0xD800 && c < 0xE000)
            c = 0xFFFD;
        // The value's size picks one to four bytes. U+00E9 takes two: 0xC0 | 3 is C3, and 0x80 |
        // 0x29 is A9.
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Each byte becomes one code unit, which is right for the ASCII paths written in this program but
// not for UTF-8 beyond ASCII; file names go through widePath().
xmlString wide(const char* text)
{
    xmlString out;
    for (; *text; ++text)
        out.push_back(static_cast<unsigned char>(*text));
    return out;
}

// UTF-8 command-line path to UTF-16.
xmlString widePath(const std::string& s)
{
    xmlString out;
    for (std::size_t i = 0; i < s.size();) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        char32_t c = b;
        // The lead byte tells how many bytes follow, and the next line strips its marker bits. For
        // E2 82 AC, two follow: 2 becomes 0x82 and then 0x20AC.
        int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
        c = extra == 3 ? b & 0x07 : extra == 2 ? b & 0x0F : extra == 1 ? b & 0x1F : b;
        ++i;
        // The size test ends a sequence that is cut off by the end of the string.
        for (int k = 0; k < extra && i < s.size(); ++k, ++i)
            c = (c << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
        // Values above 0xFFFF need two units: 0x1F600 less 0x10000 is 0xF600, which splits into
        // D83D and DE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

// The path begins with the name of the node itself, as in "/workspace/..." for the workspace
// element.
void show(DOMNode* node, const char* path)
{
    std::printf("  %-40s \"%s\"\n", path, utf8(ku::xml::tree(node).getValue(wide(path))).c_str());
}

// Every child element of the node at path, by name (tools, panels).
void showChildNames(DOMNode* start, const char* label, const char* path)
{
    // The label is printed before the lookup, so a path that is not found still gives a line, with
    // no names after it.
    std::printf("  %s:", label);
    if (DOMNode* node = ku::xml::pathFinder().find(start, wide(path))) {
        xercesc::DOMNodeList* children = node->getChildNodes();
        for (XMLSize_t i = 0; i < children->getLength(); ++i)
            if (children->item(i)->getNodeType() == DOMNode::ELEMENT_NODE)
                std::printf(" %s", utf8(children->item(i)->getNodeName()).c_str());
    }
    std::printf("\n");
}

// Visits direct children only, in document order. A null parent is accepted so that a failed
// find() can be passed straight in. The callback is a plain function pointer, so lambdas given
// here cannot capture anything.
void showChildren(DOMNode* parent, const char* name, void (*each)(DOMNode*))
{
    if (!parent)
        return;
    xercesc::DOMNodeList* children = parent->getChildNodes();
    for (XMLSize_t i = 0; i < children->getLength(); ++i) {
        DOMNode* child = children->item(i);
        if (utf8(child->getNodeName()) == name)
            each(child);
    }
}

int report(const std::string& path)
{
    // Called for its effect, before the reader is made. main() destroys the context only after
    // report() has returned, when the reader and the document are gone.
    ku::xml::context::getTheSingleton();
    ku::xml::reader reader;
    DOMNode* doc = reader.read(widePath(path));
    // Reported errors do not end the run: if a document came back anyway it is still shown, and
    // only a null one returns here.
    if (reader.getErrorsOccurred())
        std::printf("Errors while reading %s:\n%s\n", path.c_str(), utf8(reader.getErrorMessage()).c_str());
    if (!doc) {
        std::printf("No document could be read from %s\n", path.c_str());
        return 1;
    }

    int result = 0;
    ku::xml::pathFinder finder;
    if (DOMNode* workspace = finder.find(doc, u"/workspace")) {
        std::printf("Workspace %s\n", path.c_str());
        show(workspace, "/workspace/application/revision");
        std::printf("  modules:\n");
        showChildren(finder.find(workspace, u"/workspace/application/modules"), "module", [](DOMNode* m) {
            std::printf("    \"%s\"\n", utf8(ku::xml::tree(m).getValue(u"/module")).c_str());
        });
        show(workspace, "/workspace/gui/revision");
        std::printf("  window stacks:\n");
        showChildren(finder.find(workspace, u"/workspace/gui"), "windowStack", [](DOMNode* s) {
            ku::xml::tree stack(s);
            std::printf("    \"%s\" type \"%s\" location \"%s\"\n", utf8(stack.getValue(u"/windowStack/name")).c_str(),
                        utf8(stack.getValue(u"/windowStack/type")).c_str(),
                        utf8(stack.getValue(u"/windowStack/location")).c_str());
            // Runs inside the callback for one stack, so each module window is listed under the
            // stack that holds it.
            showChildren(s, "moduleWindow", [](DOMNode* w) {
                std::printf("      module window \"%s\"\n", utf8(ku::xml::tree(w).getValue(u"/moduleWindow/id")).c_str());
            });
        });
        showChildNames(workspace, "tools", "/workspace/gui/toolbar/tools");
        showChildNames(workspace, "preference panels", "/workspace/gui/preferences/panels");
        show(workspace, "/workspace/gui/mainWindow/geometry/width");
        show(workspace, "/workspace/gui/mainWindow/geometry/height");
    } else {
        std::printf("%s has no \"workspace\" root element first in the file\n", path.c_str());
        result = 1;
    }
    // The nodes belong to the document, so this comes after the last use of workspace and
    // everything found below it.
    doc->release();
    return result;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s WORKSPACE.qsf\n", argv[0]);
        return 2;
    }
    // The result is kept so that the singleton can be destroyed before the program returns it.
    const int result = report(argv[1]);
    ku::xml::context::destroySingleton();
    return result;
}
