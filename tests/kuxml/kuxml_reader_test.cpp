/*
 * Checks how reader turns files into DOM documents and how it tells what went wrong. A test writes
 * a file, parses it and looks at two separate results: the returned document, which may be whole,
 * partial or null, and the error flag and message kept in the reader. A parse error can leave both
 * a document and an error, so a non-null result alone does not mean success. The context singleton
 * holds the XML platform and the fixture destroys it after each test; documents are local
 * variables, so they are released before that.
 */
#include "XmlTestSupport.h"

#include "kuxml/context.h"
#include "kuxml/pathFinder.h"
#include "kuxml/reader.h"
#include "kuxml/tree.h"

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>

#include <unistd.h>

#include <string>

using namespace kuxml_test;
using ku::xml::context;
using ku::xml::pathFinder;
using ku::xml::reader;
using ku::xml::tree;
using xercesc::DOMNode;

namespace {

// The first line is 38 characters and a line break. CommentBeforeRootIsKeptAsFirstChild skips
// exactly these 39, so its offset must change along with this line.
const char* const workspaceText =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<workspace>\n"
    "  <application><revision>1</revision>\n"
    "    <modules><module>/modules/libAppModule.so</module></modules>\n"
    "  </application>\n"
    "  <gui><revision>1</revision></gui>\n"
    "</workspace>\n";

// Reads one path through a temporary tree. A path that leads nowhere also gives an empty text, so
// an empty result does not prove that the element exists.
std::string value(DOMNode* doc, const char* path)
{
    return utf8(tree(doc).getValue(wide(path)));
}

// Follows the first child element at each level and counts the steps; the start node itself isn't
// counted. A document holding <a><b/><c><d/></c></a> gives 2, for a and b, so this is the full
// depth only where elements don't branch. It loops instead of recursing, so deep documents cost no
// stack.
int elementDepth(DOMNode* node)
{
    int depth = 0;
    for (DOMNode* n = node; n; ) {
        DOMNode* next = nullptr;
        for (DOMNode* c = n->getFirstChild(); c; c = c->getNextSibling())
            if (c->getNodeType() == DOMNode::ELEMENT_NODE) {
                next = c;
                break;
            }
        if (next)
            ++depth;
        n = next;
    }
    return depth;
}

}  // namespace

using ReaderTest = XmlTest;

TEST_F(ReaderTest, ReadsFileIntoDocumentThatOutlivesReader)
{
    std::string path = file("workspace.qsf", workspaceText);
    // Declared outside the block so that the checks below run after the reader is gone: the
    // document must not depend on it.
    Document doc;
    {
        reader r;
        doc = read(r, path);
        ASSERT_TRUE(doc);
        EXPECT_FALSE(r.getErrorsOccurred());
        EXPECT_TRUE(r.getErrorMessage().empty());
    }
    EXPECT_EQ(doc->getNodeType(), DOMNode::DOCUMENT_NODE);
    EXPECT_EQ(value(doc.get(), "/workspace/application/revision"), "1");
    EXPECT_EQ(value(doc.get(), "/workspace/application/modules/module"), "/modules/libAppModule.so");
    EXPECT_EQ(value(doc.get(), "/workspace/gui/revision"), "1");
}

TEST_F(ReaderTest, CommentBeforeRootIsKeptAsFirstChild)
{
    // An XML declaration may stand only at the very start of a file, so it is cut off before the
    // comment is put in front.
    std::string path = file("c.qsf", std::string("<!-- saved by hand -->\n") + (workspaceText + 39));
    reader r;
    Document doc = read(r, path);
    ASSERT_TRUE(doc);
    EXPECT_FALSE(r.getErrorsOccurred());
    ASSERT_NE(doc->getFirstChild(), nullptr);
    EXPECT_EQ(doc->getFirstChild()->getNodeType(), DOMNode::COMMENT_NODE);
    // getDocumentElement passes over the comment and finds the root, whereas a path lookup starts
    // at the first child and so misses it.
    auto* root = static_cast<xercesc::DOMDocument*>(doc.get())->getDocumentElement();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(utf8(root->getTagName()), "workspace");
    EXPECT_EQ(pathFinder().find(doc.get(), u"/workspace"), nullptr);
}

// Errors reported by the parser keep the document built so far and are told
// only through the error state, in the exact message form.
TEST_F(ReaderTest, ParseErrorsGiveExactMessagesAndPartialDocument)
{
    struct Case {
        const char* name;
        const char* content;
        std::string expected;  // "@" stands for the file's path
        const char* presentPath;
    };
    // Lines and columns count from 1 and point just behind what was read. In "<a><c/></a>" the
    // unknown element is reported behind "<c", at column 6, and the content error behind "</a>",
    // at column 12. Validation problems are plain errors and parsing goes on, so two can add up; a
    // wrong end tag is fatal and ends it.
    const Case cases[] = {
        {"tag.xml", "<workspace>\n<gui>\n</app></workspace>",
         "Fatal Error at file \"@\", line 3, column 3\n   Message: expected end of tag 'gui'\n",
         "/workspace/gui"},
        // Validation against the internal subset: two errors, separated by an empty line.
        {"valid.xml", "<!DOCTYPE a [<!ELEMENT a (b)>]>\n<a><c/></a>",
         "Error at file \"@\", line 2, column 6\n   Message: no declaration found for element 'c'\n"
         "\n"
         "Error at file \"@\", line 2, column 12\n   Message: element 'c' is not allowed for content model '(b)'\n",
         nullptr},
        {"empty.xml", "", "Fatal Error at file \"@\", line 1, column 1\n   Message: invalid document structure\n",
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = file(c.name, c.content);
        std::string expected;
        // The folder's name is made at run time, so the full path can only be put in here.
        for (char ch : c.expected)
            expected += ch == '@' ? path : std::string(1, ch);
        reader r;
        Document doc = read(r, path);
        ASSERT_TRUE(doc);
        EXPECT_TRUE(r.getErrorsOccurred());
        EXPECT_EQ(utf8(r.getErrorMessage()), expected);
        // A null presentPath means that the case promises nothing about the content, only that a
        // document comes back.
        if (c.presentPath) {
            EXPECT_NE(pathFinder().find(doc.get(), wide(c.presentPath)), nullptr);
        }
    }
}

TEST_F(ReaderTest, MissingOrUnreadableFileGivesNullAndErrorState)
{
    const std::string missing = dir + "/missing.qsf";
    // A file that isn't there, a folder in place of a file, and an empty name.
    const std::string cases[] = {missing, dir, ""};
    for (const std::string& path : cases) {
        SCOPED_TRACE(path);
        reader r;
        EXPECT_EQ(r.read(wide(path)), nullptr);
        EXPECT_TRUE(r.getErrorsOccurred());
        const std::string text = utf8(r.getErrorMessage());
        const std::string tail = "\n\nAn error occurred during parsing\n";
        // Without this check a shorter text would make the subtraction wrap round, and substr
        // would throw instead of giving a readable failure.
        ASSERT_GE(text.size(), tail.size());
        EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    }
    reader r;
    EXPECT_EQ(r.read(wide(missing)), nullptr);
    // Nothing has been read when opening fails, so the location is empty and zero and the name
    // appears in the message part instead. The closing sentence is added to the parser's message
    // when read returns null.
    EXPECT_EQ(utf8(r.getErrorMessage()),
              "Fatal Error at file \"\", line 0, column 0\n"
              "   Message: unable to open primary document entity '" + missing + "'\n"
              "\n"
              "An error occurred during parsing\n");

    if (geteuid() != 0) {  // root reads whatever the mode says
        std::string locked = file("locked.qsf", workspaceText);
        // The mode bars reading only. Deleting a file needs rights on its folder, so TearDown can
        // still remove it.
        ASSERT_EQ(chmod(locked.c_str(), 0), 0);
        reader lockedReader;
        EXPECT_EQ(lockedReader.read(wide(locked)), nullptr);
        EXPECT_TRUE(lockedReader.getErrorsOccurred());
    }
}

TEST_F(ReaderTest, EachReadStartsWithCleanErrorState)
{
    std::string bad = file("bad.xml", "<a><b></a>");
    std::string good = file("good.xml", workspaceText);
    reader r;
    // The three reads share one reader and go from no document, through a partial one, to a clean
    // one, so anything left over from an earlier read would show in a later check.
    EXPECT_EQ(r.read(wide(dir + "/none.xml")), nullptr);
    EXPECT_TRUE(r.getErrorsOccurred());
    Document partial = read(r, bad);
    EXPECT_TRUE(partial);
    EXPECT_TRUE(r.getErrorsOccurred());
    // This sentence ended the message of the failed open. Its absence shows that the message was
    // started anew, and that a read which returns a document doesn't add it.
    EXPECT_EQ(utf8(r.getErrorMessage()).find("An error occurred during parsing"), std::string::npos);
    Document doc = read(r, good);
    ASSERT_TRUE(doc);
    EXPECT_FALSE(r.getErrorsOccurred());
    EXPECT_TRUE(r.getErrorMessage().empty());
}

TEST_F(ReaderTest, CopiedReaderHasErrorStateOfItsOwn)
{
    std::string good = file("good.xml", workspaceText);
    reader original;
    EXPECT_EQ(original.read(wide(dir + "/none.xml")), nullptr);
    reader copy(original);
    EXPECT_TRUE(copy.getErrorsOccurred());  // the flag travels, the texts stay
    // The good read clears the copy's flag. The original must keep both its flag and its text,
    // which state shared between the two would have lost.
    Document doc = read(copy, good);
    ASSERT_TRUE(doc);
    EXPECT_FALSE(copy.getErrorsOccurred());
    EXPECT_TRUE(original.getErrorsOccurred());
    EXPECT_FALSE(original.getErrorMessage().empty());
}

// The program destroys the XML context after every workspace read; later reads
// must bring the platform back, and singleton copies must never double-free it.
TEST_F(ReaderTest, ContextSurvivesDestroyAndCopies)
{
    std::string path = file("w.qsf", workspaceText);
    context* first = context::getTheSingleton();
    // Until it is destroyed, the singleton is one object and each call gives the same pointer.
    EXPECT_EQ(context::getTheSingleton(), first);
    for (int round = 0; round < 3; ++round) {
        reader r;
        Document doc = read(r, path);
        ASSERT_TRUE(doc) << round;
        EXPECT_EQ(value(doc.get(), "/workspace/gui/revision"), "1");
        // The document has to go before the context: its nodes belong to the XML platform, which
        // must still be up when they are released.
        doc.reset();
        context::destroySingleton();
        EXPECT_EQ(context::theContext, nullptr);
        context::destroySingleton();  // nothing left: no effect
    }

    // A copy takes the platform over: destroying the singleton leaves it up.
    context copy(*context::getTheSingleton());
    // copy is now the one that keeps the platform up. The document in the block below is released
    // at the block's end, before the next destroySingleton.
    context::destroySingleton();
    {
        reader r;
        Document doc = read(r, path);
        ASSERT_TRUE(doc);
        EXPECT_EQ(value(doc.get(), "/workspace/application/revision"), "1");
    }
    // Two owners of the same guard collapse into one.
    copy = *context::getTheSingleton();
    // Self-assignment must not drop the guard before taking it again, or the platform would go
    // down while copy still counts as its owner.
    copy = copy;
    // Again only copy is left as owner, and the read below has to work with that.
    context::destroySingleton();
    {
        reader r;
        Document doc = read(r, path);
        EXPECT_TRUE(doc);
    }
}

// Outside files must not decide what else gets opened: a DTD or external
// entity named by URL or by a path outside the document's folder is refused
// with a clear fatal error, and its content never reaches the document.
TEST_F(ReaderTest, ExternalDtdAndEntitiesOutsideTheFolderAreNotLoaded)
{
    // Documents go into doc, while the secret and the outside DTD lie beside that folder, within
    // reach of a "../" path but not below it.
    std::filesystem::create_directories(dir + "/doc");
    std::filesystem::create_directories(dir + "/other");
    file("secret.txt", "TOP-SECRET");
    // If this DTD were loaded it would define leak, and &leak; in doc/dtd.qsf would then lead on
    // to a second file outside the folder.
    file("other/outside.dtd", "<!ENTITY leak SYSTEM \"../secret.txt\"><!ELEMENT workspace ANY>");
    // By its name the link lies in the document's folder, by its target it doesn't. The refusal
    // expected below shows that the target decides.
    std::filesystem::create_symlink(dir + "/secret.txt", dir + "/doc/link.txt");
    struct Case {
        const char* name;
        const char* content;
        const char* message;
    };
    // The table keeps plain pointers, so the texts built at run time need named strings that live
    // until the loop is done.
    const std::string abs = "<!DOCTYPE workspace SYSTEM \"" + dir + "/other/outside.dtd\">\n<workspace/>";
    const std::string absMessage = "unable to open DTD document '" + dir + "/other/outside.dtd'";
    // The messages quote the name as the document writes it, such as "../secret.txt", and not the
    // path it resolves to.
    const Case cases[] = {
        {"doc/entity.qsf", "<!DOCTYPE workspace [<!ENTITY leak SYSTEM \"../secret.txt\">]>\n<workspace>&leak;</workspace>",
         "unable to open external entity '../secret.txt'"},
        {"doc/link.qsf", "<!DOCTYPE workspace [<!ENTITY leak SYSTEM \"link.txt\">]>\n<workspace>&leak;</workspace>",
         "unable to open external entity 'link.txt'"},
        {"doc/dtd.qsf", "<!DOCTYPE workspace SYSTEM \"../other/outside.dtd\">\n<workspace>&leak;</workspace>",
         "unable to open DTD document '../other/outside.dtd'"},
        {"doc/absolute.qsf", abs.c_str(), absMessage.c_str()},
        {"doc/url.qsf", "<!DOCTYPE workspace PUBLIC \"-//x//y\" \"file:///etc/passwd\">\n<workspace/>",
         "unable to open DTD document 'file:///etc/passwd'"},
        {"doc/http.qsf", "<!DOCTYPE workspace SYSTEM \"http://127.0.0.1:9/w.dtd\">\n<workspace/>",
         "unable to open DTD document 'http://127.0.0.1:9/w.dtd'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reader r;
        Document doc = read(r, file(c.name, c.content));
        ASSERT_TRUE(doc);
        EXPECT_TRUE(r.getErrorsOccurred());
        const std::string text = utf8(r.getErrorMessage());
        // The message is searched for instead of compared whole, since a refused DTD can bring
        // further errors, for example about an entity that is then undeclared. The line break at
        // the end makes sure that nothing follows the quoted name.
        EXPECT_NE(text.find(std::string("   Message: ") + c.message + "\n"), std::string::npos) << text;
        EXPECT_EQ(value(doc.get(), "/workspace").find("TOP-SECRET"), std::string::npos);
    }
    // Internal entities still expand in place. (The document type node comes
    // first, so paths start from the root element here.)
    reader r;
    Document doc = read(r, file("internal.qsf", "<!DOCTYPE w [<!ENTITY name \"App\">]><w>&name;Module</w>"));
    ASSERT_TRUE(doc);
    DOMNode* root = static_cast<xercesc::DOMDocument*>(doc.get())->getDocumentElement();
    // getValue reads the first text child only, so the whole word shows that the entity's text and
    // the text after it ended up in one node.
    EXPECT_EQ(value(root, "/w"), "AppModule");
}

// Real workspace files declare a DTD that sits beside them: it loads, its
// entities expand and the document validates against it.
TEST_F(ReaderTest, DtdBesideTheDocumentLoads)
{
    std::filesystem::create_directories(dir + "/qsf/sub");
    file("qsf/workspace.dtd", "<!ENTITY app \"AppModule\"><!ELEMENT workspace (#PCDATA)>");
    file("qsf/sub/inner.dtd", "<!ELEMENT workspace (#PCDATA)>");
    // Two spellings of the same neighbouring file; the check on the folder must accept both.
    for (const char* doctype : {"workspace.dtd", "./workspace.dtd"}) {
        SCOPED_TRACE(doctype);
        reader r;
        Document doc = read(r, file("qsf/w.qsf", std::string("<!DOCTYPE workspace SYSTEM \"") + doctype +
                                                     "\">\n<workspace>&app;</workspace>"));
        ASSERT_TRUE(doc);
        EXPECT_FALSE(r.getErrorsOccurred()) << utf8(r.getErrorMessage());
        DOMNode* root = static_cast<xercesc::DOMDocument*>(doc.get())->getDocumentElement();
        // The text comes from an entity that only the DTD defines, so it proves that the DTD was
        // loaded and not merely tolerated.
        EXPECT_EQ(value(root, "/workspace"), "AppModule");
    }
    // Validation errors against that DTD are reported, the document still comes back.
    reader r;
    // inner.dtd lies in a folder below the document's, which is allowed too. It permits only text
    // in workspace, so the x element breaks it.
    Document doc = read(r, file("qsf/bad.qsf", "<!DOCTYPE workspace SYSTEM \"sub/inner.dtd\">\n<workspace><x/></workspace>"));
    ASSERT_TRUE(doc);
    EXPECT_TRUE(r.getErrorsOccurred());
}

TEST_F(ReaderTest, NestingIsLimitedWithClearError)
{
    // Builds depth opening tags followed by as many closing ones, all on one line, so a column can
    // be worked out from the depth.
    auto nested = [](unsigned depth) {
        std::string s;
        for (unsigned i = 0; i < depth; ++i)
            s += "<e>";
        for (unsigned i = 0; i < depth; ++i)
            s += "</e>";
        return s;
    };
    {
        reader r;
        Document doc = read(r, file("limit.xml", nested(reader::maxDepth)));
        ASSERT_TRUE(doc);
        EXPECT_FALSE(r.getErrorsOccurred()) << utf8(r.getErrorMessage());
        EXPECT_EQ(elementDepth(doc.get()), static_cast<int>(reader::maxDepth));
    }
    // One level too many and a vast excess must end alike, because the reader stops at the first
    // element beyond the limit and never gets to the rest.
    for (unsigned depth : {reader::maxDepth + 1, 300000u}) {
        SCOPED_TRACE(depth);
        std::string path = file("deep.xml", nested(depth));
        reader r;
        Document doc = read(r, path);
        ASSERT_TRUE(doc);
        EXPECT_TRUE(r.getErrorsOccurred());
        // Each <e> takes 3 columns, so 1000 of them fill columns 1 to 3000. The next one ends at
        // 3003 and the error is placed just behind it, at 3004. The message spells out 1000, so
        // this text must change together with maxDepth.
        EXPECT_EQ(utf8(r.getErrorMessage()),
                  "Fatal Error at file \"" + path + "\", line 1, column " + std::to_string(3 * reader::maxDepth + 4) +
                      "\n   Message: elements nested more than 1000 levels deep\n");
        // The levels within the limit are kept; the element that broke it is not added.
        EXPECT_EQ(elementDepth(doc.get()), static_cast<int>(reader::maxDepth));
    }
}

// Hostile or broken files end in an error, never a crash.
TEST_F(ReaderTest, BadInputGivesErrorsNotCrashes)
{
    // Each entity names the one before it ten times, so l9 stands for a billion copies of l0. The
    // file is tiny, and the reader has to stop by counting expansions before the text fills the
    // memory.
    std::string laughs = "<!DOCTYPE a [<!ENTITY l0 \"lollollollollollol\">";
    for (int i = 1; i < 10; ++i) {
        laughs += "<!ENTITY l" + std::to_string(i) + " \"";
        for (int j = 0; j < 10; ++j)
            laughs += "&l" + std::to_string(i - 1) + ";";
        laughs += "\">";
    }
    laughs += "]><a>&l9;</a>";

    // A long chain of entities each naming the next, used inside an attribute.
    std::string chain = "<!DOCTYPE a [";
    // The chain adds depth but no size, as each entity yields just one other. The number must stay
    // above the reader's limit on expansions, or this case would no longer give the expected
    // error.
    const int links = 12000;
    for (int i = 0; i < links; ++i)
        chain += "<!ENTITY e" + std::to_string(i) + " \"&e" + std::to_string(i + 1) + ";\">";
    chain += "<!ENTITY e" + std::to_string(links) + " \"end\">]><a x=\"&e0;\"/>";

    std::string binary;
    // 7919 is odd, so each run of 256 bytes holds every byte value exactly once, and the content
    // is the same on each run of the test.
    for (int i = 0; i < 4096; ++i)
        binary += static_cast<char>((i * 7919) & 0xFF);

    // The content model is valid but nested 20000 groups deep. The error expected is the ordinary
    // one for an empty a that lacks its b, so the model must be read and checked to the end.
    std::string contentModel = "<!DOCTYPE a [<!ELEMENT a ";
    contentModel += std::string(20000, '(') + "b" + std::string(20000, ')') + ">]><a/>";

    struct Case {
        const char* name;
        // A std::string, because the nul case holds a zero byte. Its length is given as 8 (3 + 1 +
        // 4), since a plain literal would end at that byte.
        std::string content;
        const char* fragment;
    };
    const Case cases[] = {
        {"binary.xml", binary, "Fatal Error at file"},
        {"nul.xml", std::string("<a>\0</a>", 8), "Fatal Error at file"},
        {"truncated.xml", "<workspace><gui><revision>1</rev", "Fatal Error at file"},
        {"encoding.xml", "<?xml version=\"1.0\" encoding=\"NO-SUCH\"?><a/>",
         "unable to create converter for 'NO-SUCH' encoding"},
        {"laughs.xml", laughs, "entity expansions in the document"},
        {"chain.xml", chain, "entity expansions in the document"},
        {"recursive.xml", "<!DOCTYPE a [<!ENTITY x \"&y;\"><!ENTITY y \"&x;\">]><a>&x;</a>", "recursive entity expansion"},
        {"model.xml", contentModel, "is not allowed for content model"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reader r;
        // Whether a document comes back is left open here; only the error state is checked.
        Document doc = read(r, file(c.name, c.content));
        EXPECT_TRUE(r.getErrorsOccurred());
        EXPECT_NE(utf8(r.getErrorMessage()).find(c.fragment), std::string::npos) << utf8(r.getErrorMessage());
    }
}

TEST_F(ReaderTest, LargeFilesRead)
{
    // Breadth in place of depth: 200000 children under one element, which the nesting limit must
    // not touch.
    std::string siblings = "<list>";
    for (int i = 0; i < 200000; ++i)
        siblings += "<item>" + std::to_string(i) + "</item>";
    siblings += "</list>";
    // 20 << 20 is 20971520 characters.
    const std::string big(20 << 20, 'x');
    {
        reader r;
        Document doc = read(r, file("siblings.xml", siblings));
        ASSERT_TRUE(doc);
        EXPECT_FALSE(r.getErrorsOccurred());
        EXPECT_EQ(value(doc.get(), "/list/item"), "0");
    }
    {
        reader r;
        Document doc = read(r, file("big.xml", "<v>" + big + "</v>"));
        ASSERT_TRUE(doc);
        EXPECT_FALSE(r.getErrorsOccurred());
        // Only the first text child is read, so the full size shows that the parser kept this long
        // text in a single node and didn't split it.
        EXPECT_EQ(tree(doc.get()).getValue(u"/v").size(), big.size());
    }
}
