/*
 * Parses KML held in strings, buffers and files and checks the names that come out, the error
 * texts and the limits on expansion, nesting and text length. Most tests go through the shared
 * read() and errorOf() helpers; those that need their own settings or input build a KmlHandler and
 * call parseFile or parseBuffer. A handler reports failure by throwing a UTF-16 string that starts
 * with "Parse error: ". The feature context is a singleton shared with other tests, so the one
 * test that uses it destroys it only if it was absent before.
 */
#include "KmlTestSupport.h"

#include "core/seams/LandbookContextImpl.h"
#include "landbook/Vocabulary.h"

#include <sys/stat.h>

#include <chrono>
#include <fstream>

using namespace kmltest;

namespace {

class XercesHandlerTest : public KmlTest {};

std::u16string nameOf(const SchemaObject* root)
{
    auto* kml = dynamic_cast<const Kml*>(root);
    return kml && kml->getFeature() ? kml->getFeature()->getName() : u"<none>";
}

bool startsWith(const std::u16string& s, std::u16string_view p)
{
    // compare() shortens the count to the length of s, so a text shorter than the prefix compares
    // unequal and does not throw.
    return s.compare(0, p.size(), p) == 0;
}

} // namespace

TEST_F(XercesHandlerTest, GathersTextAcrossChunksWithoutItsOuterWhiteSpace)
{
    // Only white space at the outer ends goes: the blanks inside the CDATA section stay because x
    // and z surround them, and its tags stay as text. In the last case decimal 20140 is
    // hexadecimal 4EAC, and the four UTF-8 bytes become one surrogate pair.
    struct Case {
        const char* name;
        std::u16string gathered;
    } cases[] = {
        {"a &amp; b", u"a & b"}, // split by the parser at the reference: nothing lost
        {"  \n  lead and trail \t ", u"lead and trail"},
        {"   ", u""},
        {"x<![CDATA[ <b>y</b> ]]>z", u"x <b>y</b> z"},
        {"&#x5317;&#20140; \xF0\x9F\x98\x80", u"\u5317\u4eac \xD83D\xDE00"},
    };
    for (const auto& c : cases) {
        const std::string doc = std::string("<kml><Placemark><name>") + c.name + "</name></Placemark></kml>";
        std::u16string error;
        RefPtr<SchemaObject> root = read(doc, &error);
        ASSERT_TRUE(root) << utf8(error);
        EXPECT_EQ(nameOf(root.get()), c.gathered) << c.name;
    }
}

TEST_F(XercesHandlerTest, ErrorTextsNameTheCauseAndTheLine)
{
    struct Case {
        std::string doc;
        std::u16string startsWith;
        std::u16string endsWith;
    } cases[] = {
        {"", u"Parse error: ", u" at line: 1"},
        {"<kml><Placemark></kml>", u"Parse error: ", u" at line: 1"},
        {"<kml>\n<Placemark>\n<name>x</name>\n</Placemark>\n</kmlx>", u"Parse error: ", u" at line: 5"},
        {"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR", u"Parse error: ", u""},
        {"<notkml/>", u"Parse error: File has no root element at line: 1", u""},
        {"<kml>\n<Placemark/>\n</kml>\n<kml/>", u"Parse error: ", u" at line: 4"},
    };
    for (const auto& c : cases) {
        const std::u16string e = errorOf(c.doc);
        EXPECT_TRUE(startsWith(e, c.startsWith)) << utf8(e);
        // The length is tested first because the subtraction is unsigned: for a message shorter
        // than the ending it would wrap, and compare() would throw.
        EXPECT_TRUE(e.size() >= c.endsWith.size() && e.compare(e.size() - c.endsWith.size(), c.endsWith.size(),
                                                               c.endsWith) == 0)
            << utf8(e);
    }
}

TEST_F(XercesHandlerTest, NothingOutsideTheDocumentIsReadAndExpansionIsCapped)
{
    // The word in this file serves as a marker: if a reference to the file were followed, its
    // content could turn up in the result or in the error text.
    const auto secret = tempDir() / "secret.txt";
    std::ofstream(secret) << "SECRET";
    const std::string path = secret.string();
    // Entity a is 10 characters and each later one repeats its predecessor ten times, so h stands
    // for 100 million characters from a document of under a kilobyte.
    const std::string bomb =
        "<!DOCTYPE kml [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
        "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
        "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\"><!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">"
        "<!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\"><!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\">]>"
        "<kml><Placemark><name>&h;</name></Placemark></kml>";
    // One 50,000-character entity used 9,000 times: few expansions, but
    // 450 million characters.
    std::string wide = "<!DOCTYPE kml [<!ENTITY w \"" + std::string(50000, 'w') + "\">]><kml><Folder>";
    for (int i = 0; i < 9000; ++i)
        wide += "<Placemark><name>&w;</name></Placemark>";
    wide += "</Folder></kml>";
    // The same through attribute values, which no entity event announces.
    std::string wideAttributes = "<!DOCTYPE kml [<!ENTITY w \"" + std::string(50000, 'w') + "\">]><kml><Folder>";
    for (int i = 0; i < 9000; ++i)
        wideAttributes += "<Placemark a=\"&w;\"/>";
    wideAttributes += "</Folder></kml>";
    // The first three reach for the file through a general entity, a parameter entity and an
    // external subset. The other three stay inside the document and must fail on size alone.
    const std::string refused[] = {
        "<!DOCTYPE kml [<!ENTITY x SYSTEM \"file://" + path + "\">]><kml><Placemark><name>&x;</name></Placemark></kml>",
        "<!DOCTYPE kml [<!ENTITY % p SYSTEM \"file://" + path + "\"> %p;]><kml/>",
        "<!DOCTYPE kml SYSTEM \"file://" + path + "\" [<!ENTITY x SYSTEM \"file://" + path +
            "\">]><kml><Placemark><name>&x;</name></Placemark></kml>",
        bomb,
        wide,
        wideAttributes,
    };
    for (const auto& doc : refused) {
        const auto started = std::chrono::steady_clock::now();
        std::u16string error;
        RefPtr<SchemaObject> root = read(doc, &error);
        EXPECT_FALSE(root) << utf8(nameOf(root.get()));
        EXPECT_TRUE(startsWith(error, u"Parse error: ")) << utf8(error);
        EXPECT_EQ(error.find(u"SECRET"), std::u16string::npos);
        // The time limit shows that parsing stops when the cap is passed. With a cap near four
        // million characters, the 50,000-character entity gets there within the first hundred or
        // so of its 9,000 uses.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << utf8(error);
    }
    // The loop accepts any parse error, so one document is read again to prove that the cap was
    // the cause. 4194304 is 4 * 1024 * 1024.
    EXPECT_TRUE(startsWith(errorOf(wide), u"Parse error: Entity references expand to more than 4194304 characters"))
        << utf8(errorOf(wide));
    // A DTD the document names is not loaded (not even a local one); the
    // document reads as other KML readers read it.
    const std::string named[] = {
        "<!DOCTYPE kml SYSTEM \"file://" + path + "\"><kml><Placemark><name>x</name></Placemark></kml>",
        "<!DOCTYPE kml SYSTEM \"http://127.0.0.1:9/x.dtd\"><kml><Placemark><name>x</name></Placemark></kml>",
        "<!DOCTYPE kml PUBLIC \"-//x//DTD KML 2.1//EN\" \"http://earth.google.com/kml21.dtd\">"
        "<kml><Placemark><name>x</name></Placemark></kml>",
    };
    // Success here also means that nothing was fetched, so the test needs no server.
    for (const auto& doc : named) {
        std::u16string error;
        RefPtr<SchemaObject> root = read(doc, &error);
        EXPECT_EQ(nameOf(root.get()), u"x") << utf8(error);
    }
    // Internal entities within the cap still work.
    RefPtr<SchemaObject> ok = read("<!DOCTYPE kml [<!ENTITY n \"Name\">]><kml><Placemark><name>&n;</name></Placemark></kml>");
    EXPECT_EQ(nameOf(ok.get()), u"Name");
    // The cap counts what the entities add: right at it the document reads,
    // one character more fails.
    const auto expanding = [](size_t uses) {
        // Each use writes the three characters of the reference and hands over 1000, so the text
        // delivered soon outgrows the document.
        std::string doc = "<!DOCTYPE kml [<!ENTITY t \"" + std::string(1000, 't') + "\">]><kml><Folder>";
        for (size_t i = 0; i < uses; ++i)
            doc += "<Placemark><name>&t;</name></Placemark>";
        return doc + "</Folder></kml>";
    };
    // Without entities a document hands over no more characters than it
    // has bytes; the allowance is what expansion may add to that.
    const std::string doc = expanding(10);
    const size_t delivered = 10 * 1000;
    // The allowances below are unsigned differences and would wrap to huge values if the document
    // were the longer one.
    ASSERT_GT(delivered, doc.size());
    // The document has 1449 bytes and delivers 10000 characters. An allowance of 8551 makes
    // exactly 10000 and reads; 8550 makes 9999 and fails.
    for (const auto& [allowance, reads] : {std::pair{delivered - doc.size(), true},
                                           std::pair{delivered - doc.size() - 1, false}}) {
        ku::ZARN::KmlHandler handler(u"test.kml", 2);
        // The allowance has to be set before parseFile, which does the counting.
        handler.setMaxExpansion(allowance);
        std::u16string error;
        try {
            handler.parseFile(doc.data(), doc.size());
        } catch (const std::u16string& e) {
            error = e;
        }
        EXPECT_EQ(error.empty(), reads) << allowance << ": " << utf8(error);
    }
}

TEST_F(XercesHandlerTest, DeepNestingAndHugeTextsAreRefusedWhole)
{
    std::string deep = "<kml>";
    // The folders are all closed again, so the depth is the only thing wrong with the document.
    for (int i = 0; i < 1100; ++i)
        deep += "<Folder>";
    for (int i = 0; i < 1100; ++i)
        deep += "</Folder>";
    deep += "</kml>";
    std::u16string error;
    EXPECT_FALSE(read(deep, &error));
    EXPECT_TRUE(startsWith(error, u"Parse error: Elements nested more than 1000 levels deep")) << utf8(error);

    // A two-megabyte coordinate list reads; the same past the text limit fails.
    std::string coords;
    size_t tuples = 0;
    // A tuple with its blank is 43 characters, so the loop ends at 48,771 tuples, or 2,097,153
    // characters, the first size not below two megabytes.
    for (; coords.size() < (2u << 20); ++tuples)
        coords += "-122.0822035425683,37.42228990140251,123.5 ";
    const std::string doc =
        "<kml><Placemark><LineString><coordinates>" + coords + "</coordinates></LineString></Placemark></kml>";
    RefPtr<SchemaObject> root = read(doc, &error);
    ASSERT_TRUE(root) << utf8(error);
    // An equal count shows that no tuple was lost or split, however the parser hands over so long
    // a text.
    EXPECT_EQ(countCoordinates(root.get()), tuples);
    // The last argument lowers the text limit to 1048576 characters, about half the list, so the
    // same document now fails.
    EXPECT_FALSE(read(doc, &error, u"test.kml", 1u << 20));
    EXPECT_TRUE(startsWith(error, u"Parse error: Text of an element longer than 1048576 characters")) << utf8(error);
}

TEST_F(XercesHandlerTest, AttributeValuesAndIdsAreHeldToTheTextLimit)
{
    // Each attribute value, wherever it stands, is held to the limit element
    // text has: under it the document reads (markup kept as text counts the
    // attribute's name too), one past it fails before it is copied.
    constexpr size_t limit = 1000;
    const struct {
        const char* before; // the document up to the value
        const char* after;
        const char16_t* attribute;
    } cases[] = {
        {"<kml><Placemark id=\"", "\"/></kml>", u"id"},
        {"<kml><Placemark fid=\"", "\"/></kml>", u"fid"},
        {"<kml><Placemark targetId=\"", "\"/></kml>", u"targetId"},
        {"<kml><Placemark><name>p</name><Snippet maxLines=\"", "\">s</Snippet></Placemark></kml>", u"maxLines"},
        {"<kml><Placemark><x:data xmlns:x=\"urn:x\" v=\"", "\"/></Placemark></kml>", u"v"},
        {"<kml><Document><Schema id=\"", "\"/></Document></kml>", u"id"},
    };
    for (const auto& c : cases) {
        // Half the limit leaves room for the attribute's name and the markup around it where these
        // are kept as text. One past the limit is the shortest value that must fail on its own.
        for (const size_t length : {limit / 2, limit + 1}) {
            const std::string doc = c.before + std::string(length, 'a') + c.after;
            std::u16string error;
            RefPtr<SchemaObject> root = read(doc, &error, u"test.kml", limit);
            if (length < limit) {
                EXPECT_TRUE(root) << c.before << ": " << utf8(error);
                continue;
            }
            EXPECT_FALSE(root) << c.before;
            // The whole message is compared, so it must name the right attribute. The line is 1
            // because none of the documents has a line break.
            EXPECT_EQ(error, u"Parse error: Value of the attribute \"" + std::u16string(c.attribute) +
                                 u"\" longer than 1000 characters at line: 1")
                << utf8(error);
        }
    }
}

TEST_F(XercesHandlerTest, BufferOfUtf16TextReadsOnlyTheGivenBytes)
{
    const std::u16string doc = u"<kml><Placemark><name>\u5317\u4eac</name></Placemark></kml>TRAILING JUNK";
    ku::ZARN::KmlHandler handler(u"dbRoot.kml", 0);
    // find() counts 16-bit units while parseBuffer takes bytes: 49 units before the junk make 98
    // bytes. Text after the root element is not well-formed, so a successful read proves that the
    // parser stopped there.
    const size_t bytes = (doc.find(u"TRAILING")) * 2;
    RefPtr<SchemaObject> root = handler.parseBuffer(doc.data(), bytes);
    EXPECT_EQ(nameOf(root.get()), u"\u5317\u4eac");
    // The handler's second argument comes back as the access value of the root.
    EXPECT_EQ(root->getAccess(), 0);

    ku::ZARN::KmlHandler odd(u"dbRoot.kml", 0);
    // An odd count ends in the middle of a UTF-16 unit and is refused. A new handler is used, so
    // nothing from the first parse plays a part.
    EXPECT_THROW(odd.parseBuffer(doc.data(), bytes - 1), std::u16string);
}

TEST_F(XercesHandlerTest, MissingFileOrAFolderIsAParseError)
{
    ku::ZARN::KmlHandler folder(tempDir().u16string().c_str(), 2);
    // With no buffer given, parseFile reads the file named in the constructor, here a folder.
    EXPECT_THROW(folder.parseFile(nullptr, 0), std::u16string);
    // A named pipe is refused without being opened (an open would wait for
    // a writer for ever), read by name or through the feature context.
    const auto pipe = tempDir() / "pipe.kml";
    // A pipe left by an interrupted run would make mkfifo fail because the name exists.
    std::filesystem::remove(pipe);
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    ku::ZARN::KmlHandler fifo(pipe.u16string().c_str(), 2);
    try {
        fifo.parseFile(nullptr, 0);
        // ADD_FAILURE records the failure and goes on, unlike a fatal assertion, so the pipe and
        // the singleton are still cleaned up below.
        ADD_FAILURE() << "no error";
    } catch (const std::u16string& e) {
        EXPECT_TRUE(startsWith(e, u"Parse error: Not a regular file: ")) << utf8(e);
    }
    // This has to be asked before getSingleton() is called below, since afterwards a context made
    // here could not be told from one that was already there.
    const bool made = !ku::ZARN::LandbookContextImpl::peekSingleton();
    try {
        ku::ZARN::LandbookContextImpl::getSingleton()->loadFile(pipe.u16string().c_str(), 2);
        ADD_FAILURE() << "no error";
    } catch (const std::u16string& e) {
        EXPECT_TRUE(startsWith(e, u"Parse error: Not a regular file: ")) << utf8(e);
    }
    if (made) // the other tests find the feature context as they left it
        ku::ZARN::LandbookContextImpl::destroySingleton();
    std::filesystem::remove(pipe);
    ku::ZARN::KmlHandler handler((tempDir() / "no-such-file.kml").u16string().c_str(), 2);
    try {
        handler.parseFile(nullptr, 0);
        ADD_FAILURE() << "no error";
    } catch (const std::u16string& e) {
        // Only the prefix is checked, as the cause of a missing file is left open.
        EXPECT_TRUE(startsWith(e, u"Parse error: ")) << utf8(e);
    }
}
