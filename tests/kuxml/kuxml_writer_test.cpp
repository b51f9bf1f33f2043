/*
 * Checks that a DOM document or a single element written to disk has the expected bytes and reads
 * back with the same content. Input trees come either from parsing a prepared file or from
 * makeDocument, which builds one in memory. A writer serializes them under dir, and a reader
 * parses the result so that tree or pathFinder can look up values. The failure tests compare what
 * a write leaves behind, its return value, error flag and message, because these do not always
 * agree. Where one writer is used twice, the order of the writes matters.
 */
#include "XmlTestSupport.h"

#include "kuxml/context.h"
#include "kuxml/pathFinder.h"
#include "kuxml/reader.h"
#include "kuxml/tree.h"
#include "kuxml/writer.h"

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMImplementation.hpp>
#include <xercesc/dom/DOMImplementationRegistry.hpp>
#include <xercesc/dom/DOMText.hpp>
#include <xercesc/dom/DOMCDATASection.hpp>
#include <xercesc/dom/DOMNodeList.hpp>

#include <string>

using namespace kuxml_test;
using ku::xml::context;
using ku::xml::pathFinder;
using ku::xml::reader;
using ku::xml::tree;
using ku::xml::writer;
using xercesc::DOMNode;

namespace {

// A document from createDocument belongs to the caller and is given back with release(), which
// also frees the nodes it owns.
struct ReleaseDocument {
    void operator()(xercesc::DOMDocument* d) const { d->release(); }
};
using OwnDocument = std::unique_ptr<xercesc::DOMDocument, ReleaseDocument>;

// A document made in memory: <root><item>text</item></root>.
OwnDocument makeDocument(const char16_t* text)
{
    // Called for its effect, before the registry lookup: Xerces has to be initialized before other
    // parts of it are used.
    context::getTheSingleton();
    auto* impl = xercesc::DOMImplementationRegistry::getDOMImplementation(u"LS");
    // createDocument makes the root element itself, here without namespace or doctype, so only
    // item is added below.
    OwnDocument doc(impl->createDocument(nullptr, u"root", nullptr));
    auto* item = doc->createElement(u"item");
    item->appendChild(doc->createTextNode(text));
    doc->getDocumentElement()->appendChild(item);
    return doc;
}

}  // namespace

using WriterTest = XmlTest;

TEST_F(WriterTest, WritesPrettyPrintedFileWithoutByteOrderMark)
{
    reader r;
    // The escaped bytes are the UTF-8 form of U+00FC, so a wrong output encoding would show in the
    // raw bytes and in the value read back.
    Document doc = read(r, file("in.qsf",
                                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                                "<workspace><application><revision>1</revision></application>"
                                "<gui><name>Z\xC3\xBCrich</name></gui></workspace>"));
    ASSERT_TRUE(doc);
    const std::string out = dir + "/out.qsf";
    writer w;
    EXPECT_TRUE(w.write(wide(out), doc.get()));
    EXPECT_FALSE(w.getErrorsOccurred());
    EXPECT_TRUE(w.getErrorMessage().empty());

    const std::string bytes = readBytes(out);
    // With a start position of 0, rfind can match only at the very beginning, which makes this a
    // prefix test.
    EXPECT_EQ(bytes.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"", 0), 0u) << bytes;  // no BOM first
    EXPECT_NE(bytes.find("\n<workspace>\n"), std::string::npos) << bytes;
    // Each level is indented by two spaces, but an element that holds only text stays on one line,
    // so its value gains no whitespace.
    EXPECT_NE(bytes.find("\n  <application>\n    <revision>1</revision>\n"), std::string::npos) << bytes;
    EXPECT_NE(bytes.find("Z\xC3\xBCrich"), std::string::npos);

    Document again = read(r, out);
    ASSERT_TRUE(again);
    EXPECT_FALSE(r.getErrorsOccurred());
    EXPECT_EQ(tree(again.get()).getValue(u"/workspace/application/revision"), u"1");
    EXPECT_EQ(tree(again.get()).getValue(u"/workspace/gui/name"), u"Z\u00FCrich");
}

// A CDATA section holding "]]>" must be split so that it reads back unchanged
// (the serializer alone drops the marker), and the caller's tree stays as it was.
TEST_F(WriterTest, SplitCdataReadsBackUnchanged)
{
    OwnDocument doc = makeDocument(u"t");
    auto* item = static_cast<xercesc::DOMElement*>(pathFinder().find(doc.get(), u"/root/item"));
    ASSERT_NE(item, nullptr);
    // The marker in the middle, alone, repeated and back to back, and with an extra bracket and
    // angle around it. No section may contain it, so "x]]>y" needs at least two, for instance
    // "x]]" and ">y".
    const std::u16string texts[] = {u"x]]>y", u"]]>", u"a]]>b]]>]]>c", u"]]]>>"};
    for (const std::u16string& text : texts) {
        SCOPED_TRACE(utf8(text));
        // removeChild hands the detached node back, and release() gives it up. The first pass
        // drops the text node "t" from makeDocument, later passes the previous section.
        while (item->getFirstChild())
            item->removeChild(item->getFirstChild())->release();
        item->appendChild(doc->createCDATASection(text.c_str()));

        const std::string out = dir + "/cdata.xml";
        writer w;
        EXPECT_TRUE(w.write(wide(out), doc.get()));
        EXPECT_FALSE(w.getErrorsOccurred()) << utf8(w.getErrorMessage());
        // The text alone would not reveal sections left split in the caller's tree, since
        // getTextContent joins them; the child count does.
        ASSERT_EQ(item->getChildNodes()->getLength(), 1u);
        EXPECT_EQ(std::u16string(item->getTextContent()), text);

        reader r;
        Document back = read(r, out);
        ASSERT_TRUE(back);
        EXPECT_FALSE(r.getErrorsOccurred()) << utf8(r.getErrorMessage());
        DOMNode* backItem = pathFinder().find(back.get(), u"/root/item");
        ASSERT_NE(backItem, nullptr);
        EXPECT_EQ(std::u16string(backItem->getTextContent()), text) << readBytes(out);
    }
}

// The node passed in becomes the root of the file, so the value is found at /item and not at
// /root/item.
TEST_F(WriterTest, WritesSingleElement)
{
    OwnDocument doc = makeDocument(u"AppModule");
    DOMNode* item = pathFinder().find(doc.get(), u"/root/item");
    ASSERT_NE(item, nullptr);
    const std::string out = dir + "/item.xml";
    writer w;
    EXPECT_TRUE(w.write(wide(out), item));
    reader r;
    Document back = read(r, out);
    ASSERT_TRUE(back);
    EXPECT_EQ(tree(back.get()).getValue(u"/item"), u"AppModule");
}

TEST_F(WriterTest, FileThatCannotBeOpenedIsReported)
{
    OwnDocument doc = makeDocument(u"x");
    const std::string out = dir + "/no/such/folder/out.xml";
    writer w;
    EXPECT_FALSE(w.write(wide(out), doc.get()));
    EXPECT_TRUE(w.getErrorsOccurred());
    EXPECT_EQ(utf8(w.getErrorMessage()),
              "An error occurred during creation of output transcoder. Msg is:\n"
              "unable to open file '" + out + "'\n");

    // The writer's own flag clears with the next write; the text stays.
    EXPECT_TRUE(w.write(wide(dir + "/ok.xml"), doc.get()));
    // A text left by an earlier failure can thus be present after a write that succeeded; the
    // message alone does not tell how the last write went.
    EXPECT_FALSE(w.getErrorMessage().empty());
}

// A null node is refused before the output file is created, and a false result can come with an
// empty message.
TEST_F(WriterTest, NullNodeFailsWithoutText)
{
    writer w;
    EXPECT_FALSE(w.write(wide(dir + "/null.xml"), nullptr));
    EXPECT_TRUE(w.getErrorsOccurred());
    EXPECT_TRUE(w.getErrorMessage().empty());
    EXPECT_FALSE(std::filesystem::exists(dir + "/null.xml"));
}

// A serializer error (a character XML cannot carry) is collected by the
// handler; write still answers true, and the error state stays afterwards.
TEST_F(WriterTest, SerializerErrorsStayInErrorState)
{
    // The DOM takes the control character without complaint, so the error appears only when the
    // text is serialized.
    OwnDocument bad = makeDocument(u"bell\u0007");
    OwnDocument good = makeDocument(u"fine");
    writer w;
    EXPECT_TRUE(w.write(wide(dir + "/bad.xml"), bad.get()));
    EXPECT_TRUE(w.getErrorsOccurred());
    EXPECT_EQ(utf8(w.getErrorMessage()), "invalid or illegal XML character");

    EXPECT_TRUE(w.write(wide(dir + "/good.xml"), good.get()));
    EXPECT_TRUE(w.getErrorsOccurred());
    reader r;
    Document back = read(r, dir + "/good.xml");
    // The second file is complete although the flag is still set: the flag speaks of the earlier
    // write.
    ASSERT_TRUE(back);
    EXPECT_EQ(tree(back.get()).getValue(u"/root/item"), u"fine");

    writer copy(w);
    EXPECT_FALSE(copy.getErrorsOccurred());  // only the writer's own flag travels
    EXPECT_TRUE(copy.write(wide(dir + "/copy.xml"), good.get()));
    EXPECT_FALSE(copy.getErrorsOccurred());
}

TEST_F(WriterTest, DeepestReadableDocumentWritesBack)
{
    std::string nested;
    // Builds maxDepth elements inside each other; a depth of 3 would give <e><e><e></e></e></e>.
    for (unsigned i = 0; i < reader::maxDepth; ++i)
        nested += "<e>";
    for (unsigned i = 0; i < reader::maxDepth; ++i)
        nested += "</e>";
    reader r;
    Document doc = read(r, file("deep.xml", nested));
    ASSERT_TRUE(doc);
    writer w;
    EXPECT_TRUE(w.write(wide(dir + "/deep-out.xml"), doc.get()));
    EXPECT_FALSE(w.getErrorsOccurred());
    // The output must be exactly as deep as the input. One level more would exceed the reader's
    // limit and fail here.
    Document back = read(r, dir + "/deep-out.xml");
    EXPECT_TRUE(back);
    EXPECT_FALSE(r.getErrorsOccurred());
}
