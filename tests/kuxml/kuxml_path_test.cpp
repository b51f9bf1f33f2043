/*
 * Checks path lookups on parsed DOM trees: pathFinder walks from a start node by names, and tree
 * reads the text at the end of such a path. Each test writes XML into the fixture's folder, parses
 * it with reader and queries the result while a Document owns it. Found nodes belong to that
 * document, so they are compared but not released here. Tables of cases drive the larger checks,
 * with describe turning a node into a text that can be compared and printed.
 */
#include "XmlTestSupport.h"

#include "kuxml/pathFinder.h"
#include "kuxml/reader.h"
#include "kuxml/tree.h"

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>

#include <string>

using namespace kuxml_test;
using ku::xml::pathFinder;
using ku::xml::reader;
using ku::xml::tree;
using xercesc::DOMNode;

namespace {

// Small fixture with the shapes the workspace readers meet: repeated names,
// comments, blank text between elements, nested elements.
const char* const sample =
    "<workspace>"
    "<gui><revision>1</revision><b>gui-b</b></gui>"
    "<a><b>first</b><b>second</b><!-- note --></a>"
    "<module>m</module>"
    "</workspace>";

// What a found node is: its name, and for text nodes their data.
std::string describe(DOMNode* node)
{
    // A failed lookup gets a text of its own, so the tables can expect it like any other result.
    if (!node)
        return "null";
    // Text and comment nodes give name=data, an element that starts with text gives name:text, and
    // others give the bare name. So <module>m</module> becomes "module:m", while gui, which starts
    // with an element, stays "gui".
    std::string s = utf8(node->getNodeName());
    if (node->getNodeType() == DOMNode::TEXT_NODE || node->getNodeType() == DOMNode::COMMENT_NODE)
        s += "=" + utf8(node->getNodeValue());
    else if (node->getFirstChild() && node->getFirstChild()->getNodeType() == DOMNode::TEXT_NODE)
        s += ":" + utf8(node->getFirstChild()->getNodeValue());
    return s;
}

}  // namespace

using PathTest = XmlTest;

TEST_F(PathTest, FindFollowsNamesFromTheStartNode)
{
    reader r;
    Document doc = read(r, file("p.xml", sample));
    ASSERT_TRUE(doc);
    DOMNode* root = static_cast<xercesc::DOMDocument*>(doc.get())->getDocumentElement();
    DOMNode* module = pathFinder().find(doc.get(), u"/workspace/module");
    ASSERT_NE(module, nullptr);

    struct Case {
        DOMNode* start;
        const char16_t* path;
        const char* expected;
    };
    // Started at the document, a path begins with the name of the document's first child, here
    // workspace. Started at an element, it begins with that element's own name, so "/gui" from
    // root finds nothing while "/module" from module finds module itself.
    const Case cases[] = {
        {doc.get(), u"/workspace", "workspace"},
        {doc.get(), u"/workspace/gui/revision", "revision:1"},
        {doc.get(), u"/workspace/a/b", "b:first"},           // first of two in document order
        {doc.get(), u"/workspace//a///b/", "b:first"},       // empty names add nothing
        {doc.get(), u"Xworkspace/gui", "gui"},               // the first character is never examined
        {doc.get(), u"workspace", "null"},                   // ... so this looks for "orkspace"
        {doc.get(), u"/Workspace", "null"},                  // case matters
        {doc.get(), u"/gui", "null"},                        // the first name is the start's own
        {doc.get(), u"/workspace/b", "null"},                // children only, no descendants
        {doc.get(), u"/workspace/a/b/#text", "#text=first"}, // every node kind has its DOM name
        {doc.get(), u"/workspace/a/#comment", "#comment= note "},
        {doc.get(), u"/workspace/a/b/c", "null"},
        {root, u"/workspace/gui", "gui"},
        {root, u"/gui", "null"},
        {module, u"/module", "module:m"},
        {doc.get(), u"", "null"},
        {doc.get(), u"/", "null"},
        {nullptr, u"/workspace", "null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(utf8(c.path));
        EXPECT_EQ(describe(pathFinder().find(c.start, c.path)), c.expected);
    }
}

TEST_F(PathTest, CommentBeforeRootHidesTheRootFromPaths)
{
    reader r;
    // The comment is now the document's first child. The first name of a path is compared with
    // that child alone, and the search doesn't move on to the root element behind it.
    Document doc = read(r, file("c.xml", std::string("<!-- c -->") + sample));
    ASSERT_TRUE(doc);
    EXPECT_EQ(pathFinder().find(doc.get(), u"/workspace"), nullptr);
    EXPECT_EQ(describe(pathFinder().find(doc.get(), u"/#comment")), "#comment= c ");
    // A path that can't be followed gives an empty text, although module does hold "m".
    EXPECT_EQ(tree(doc.get()).getValue(u"/workspace/module"), u"");
}

TEST_F(PathTest, GetValueTakesOnlyFirstTextChildExactly)
{
    struct Case {
        const char* content;  // inside <v>...</v>
        std::u16string expected;
    };
    // The value comes from the first child, and only if it is a text node. A comment, an element
    // or a CDATA section in first place gives an empty text, whatever follows. Character
    // references are resolved into the same text node, so they don't cut the value short.
    const Case cases[] = {
        {"  main  ", u"  main  "},
        {"\n1\n", u"\n1\n"},
        {"", u""},
        {"<!-- c -->main", u""},
        {"<x>inner</x>after", u""},
        {"before<x>inner</x>after", u"before"},
        {"<![CDATA[data]]>", u""},
        {"a&amp;b&#x41;&lt;", u"a&bA<"},
        {"Z\xC3\xBCrich \xF0\x9F\x8C\x8D", u"Z\u00FCrich \U0001F30D"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        reader r;
        Document doc = read(r, file("v.xml", std::string("<v>") + c.content + "</v>"));
        ASSERT_TRUE(doc);
        // Several cases expect an empty value, so a parse failure must stop the test before it can
        // pass for one.
        ASSERT_FALSE(r.getErrorsOccurred()) << utf8(r.getErrorMessage());
        EXPECT_EQ(tree(doc.get()).getValue(u"/v"), c.expected);
    }
}

TEST_F(PathTest, TreeIsAReadOnlyViewOnItsRoot)
{
    reader r;
    Document doc = read(r, file("t.xml", sample));
    ASSERT_TRUE(doc);
    tree view(doc.get());
    EXPECT_EQ(view.getRootNode(), doc.get());
    EXPECT_EQ(view.getValue(u"/workspace/gui/b"), u"gui-b");
    EXPECT_EQ(view.getValue(u"/workspace/missing"), u"");
    EXPECT_EQ(view.getValue(u"/workspace"), u"");  // its first child is an element

    // setValue refuses both an existing and a missing path, and the checks below confirm that
    // neither the text nor the node tree changed.
    EXPECT_FALSE(view.setValue(u"/workspace/gui/b", u"changed"));
    EXPECT_FALSE(view.setValue(u"/workspace/new", u"x"));
    EXPECT_EQ(view.getValue(u"/workspace/gui/b"), u"gui-b");
    EXPECT_EQ(pathFinder().find(doc.get(), u"/workspace/new"), nullptr);

    DOMNode* gui = pathFinder().find(doc.get(), u"/workspace/gui");
    // A view may start at an inner node; its paths then begin with that node's name.
    tree other(gui);
    EXPECT_EQ(other.getValue(u"/gui/revision"), u"1");
    // Assignment points the view at the other root and leaves both documents' nodes alone.
    other = view;
    EXPECT_EQ(other.getRootNode(), doc.get());
    EXPECT_EQ(tree(nullptr).getValue(u"/v"), u"");
}
