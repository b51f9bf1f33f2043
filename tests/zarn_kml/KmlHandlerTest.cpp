/*
 * Tests how KML text becomes a tree of objects: which elements and attributes turn into fields,
 * which stay as foreign markup, and which documents are refused. Most tests parse a short string
 * through readOk(), take the top feature with feature() and compare its fields or foreign content
 * with exact text. Hooks that belong to the whole process, the network link loader and the
 * deprecation translators, are put in for a single test and must not outlive it; the loader test
 * therefore runs in a child process.
 */
#include "KmlTestSupport.h"

#include "landbook/Vocabulary.h"

#include <gtest/gtest-spi.h>

#include <cstdio>
#include <cstdlib>

using namespace kmltest;

namespace {

class KmlHandlerTest : public KmlTest {
protected:
    // Reads a document that is expected to parse. A failure is reported with the parser's message
    // but does not stop the test, and the null root is returned, so callers check what they get
    // before using it. It is static so that the static loader check can call it.
    static RefPtr<SchemaObject> readOk(const std::string& doc)
    {
        std::u16string error;
        RefPtr<SchemaObject> root = read(doc, &error);
        EXPECT_TRUE(root) << utf8(error);
        return root;
    }
    // Gives the feature held by the Kml root, or null when the root is null or not a Kml. The bare
    // pointer belongs to the tree, so the root has to be kept while it is used.
    static AbstractFeature* feature(const RefPtr<SchemaObject>& root)
    {
        auto* kml = dynamic_cast<Kml*>(root.get());
        return kml ? kml->getFeature() : nullptr;
    }
    // Static and without arguments, so that it can be passed as a plain function pointer to
    // exitWithFailuresOf().
    static void checkLoadingIsOffWhileALinkIsRead();
};

// Runs a check in a death test's child, which reports nothing itself: its
// failures go out on stderr and set the exit code.
[[noreturn]] void exitWithFailuresOf(void (*check)())
{
    ::testing::TestPartResultArray results;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
        // The reporter takes the failures only while this block lasts. Its destructor puts the
        // former reporter back before the results are gone through.
        check();
    }
    int failed = 0;
    for (int i = 0; i < results.size(); ++i) {
        const ::testing::TestPartResult& r = results.GetTestPartResult(i);
        // True for fatal and non-fatal failures alike, so a failed EXPECT counts as much as a
        // failed ASSERT.
        if (r.failed()) {
            std::fprintf(stderr, "%s:%d: %s\n", r.file_name() ? r.file_name() : "?", r.line_number(), r.message());
            ++failed;
        }
    }
    // Leaves at once, without running exit handlers or static destructors, so the exit code
    // depends on nothing but the collected failures.
    std::_Exit(failed ? 1 : 0);
}

} // namespace

// Inside a text field unknown markup becomes part of the text; directly under the Placemark it is
// kept as foreign content. An empty element such as other comes back with separate start and end
// tags.
TEST_F(KmlHandlerTest, UnknownMarkupBecomesFieldTextOrForeignContent)
{
    RefPtr<SchemaObject> root = readOk(
        "<kml><Placemark><name>a <b class=\"x\">bold</b> c</name>"
        "<unknown>one <i>1</i></unknown><other/>"
        "<description><![CDATA[<p>html</p>]]></description></Placemark></kml>");
    AbstractFeature* pm = feature(root);
    ASSERT_TRUE(pm);
    EXPECT_EQ(pm->getName(), u"a <b class=\"x\">bold</b> c"); // markup keeps its attributes
    EXPECT_EQ(pm->getDescription(), u"<p>html</p>");
    ASSERT_TRUE(pm->getForeignContent());
    // Each foreign element once, in document order.
    EXPECT_EQ(pm->getForeignContent()->elements, u"<unknown>one <i>1</i></unknown><other></other>");
}

// Each case lists the attributes of a Placemark, the id they should give and the text kept as
// foreign. In that text each attribute is followed by a space, and special characters stay escaped
// so that it can be written back as it is.
TEST_F(KmlHandlerTest, AttributesGiveTheIdAttributeFieldsAndForeignAttributes)
{
    struct Case {
        const char* attributes;
        std::u16string id;
        std::u16string foreign;
    } cases[] = {
        {"id=\"p\" a=\"1\" b=\"2\"", u"p", u"a=\"1\" b=\"2\" "},
        {"a=\"1\" id=\"p\" b=\"2\"", u"p", u"a=\"1\" b=\"2\" "},
        {"fid=\"f7\"", u"f7", u""},
        {"id=\"a\" fid=\"b\"", u"b", u""}, // a second id would clash when written
        {"xmlns:q=\"urn:q\" q:a=\"1\"", u"", u"xmlns:q=\"urn:q\" q:a=\"1\" "},
        {"q=\"&lt;&amp;&quot;\"", u"", u"q=\"&lt;&amp;&quot;\" "},
    };
    for (const auto& c : cases) {
        RefPtr<SchemaObject> root =
            readOk(std::string("<kml><Placemark ") + c.attributes + "><name>n</name></Placemark></kml>");
        AbstractFeature* pm = feature(root);
        ASSERT_TRUE(pm);
        EXPECT_EQ(pm->getId().text(), c.id) << c.attributes;
        EXPECT_EQ(pm->getId().isPresent(), !c.id.empty());
        const ForeignContent* f = pm->getForeignContent();
        // An object without foreign markup may have no ForeignContent at all, which counts as
        // empty attribute text.
        EXPECT_EQ(f ? f->attributes : u"", c.foreign) << c.attributes;
    }
    // Attribute fields are read from attributes.
    RefPtr<SchemaObject> root = readOk(
        "<kml><ScreenOverlay><overlayXY x=\"0.5\" y=\"1\" xunits=\"fraction\" yunits=\"pixels\"/></ScreenOverlay></kml>");
    SchemaObject* xy = vocabulary()->screenOverlay->getField(u"overlayXY")->getObject(feature(root), 0);
    ASSERT_TRUE(xy);
    EXPECT_EQ(xy->getSchema()->getField(u"x")->toString(xy, -1), u"0.5");
    EXPECT_EQ(xy->getSchema()->getField(u"yunits")->toString(xy, -1), u"pixels");
    // All four attributes are fields of the overlayXY schema, so none may be left over as foreign.
    EXPECT_FALSE(xy->getForeignContent());
}

// The old names azimuth and elevation have to arrive as heading and tilt. Two elements with the
// same id describe one object, so the values 45 and 30 of the first survive while the range goes
// from 9 to 10.
TEST_F(KmlHandlerTest, ViewRenamesAndSameIdObjectsAreReused)
{
    RefPtr<SchemaObject> root = readOk(
        "<kml><Placemark><LookAt id=\"v\"><azimuth>45</azimuth><elevation>30</elevation><range>9</range></LookAt>"
        "<LookAt id=\"v\"><range>10</range></LookAt></Placemark></kml>");
    View* view = feature(root)->getView();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->getHeading(), 45);
    EXPECT_EQ(view->getTilt(), 30);
    EXPECT_EQ(view->getRange(), 10); // the second element updated the first object

    root = readOk("<kml><Placemark><LookAt id=\"a\"><range>9</range></LookAt>"
                  "<LookAt id=\"b\"><tilt>5</tilt></LookAt></Placemark></kml>");
    // Assigning root released the earlier tree, so the view has to be fetched again before it is
    // used.
    view = feature(root)->getView();
    EXPECT_EQ(view->getId().text(), u"b");
    EXPECT_EQ(view->getRange(), 0); // replaced, not merged
}

// The test's loader takes the process's one loader hook from the feature
// context, and leaves none when it goes: it runs in a process of its own.
TEST_F(KmlHandlerTest, NetworkLinkLoadingIsOffWhileALinkIsRead)
{
    // In this style the child starts the test program afresh and runs just this test, so it does
    // not inherit threads or a half-used state from the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exitWithFailuresOf(checkLoadingIsOffWhileALinkIsRead), ::testing::ExitedWithCode(0), "");
}

void KmlHandlerTest::checkLoadingIsOffWhileALinkIsRead()
{
    struct Loader : NetworkLinkLoader {
        std::vector<bool> enabledAtLoad;
        std::vector<std::u16string> loaded;
        bool loadNetworkLink(NetworkLink* link) override
        {
            loaded.push_back(link->getLink() ? link->getLink()->getHref() : u"");
            return true;
        }
        // Records the switch and then passes it on, since getEnable() below has to show the state
        // that the base class keeps.
        void setEnable(bool on) override
        {
            enabledAtLoad.push_back(on);
            NetworkLinkLoader::setEnable(on);
        }
    } loader;
    RefPtr<SchemaObject> root = readOk(
        "<kml><Folder><NetworkLink><name>n</name><Link><href>http://x/a.kml</href></Link></NetworkLink>"
        "<NetworkLink><Url><href>b.kml</href></Url></NetworkLink></Folder></kml>");
    // Each link switches loading off when its element begins and on again when it ends, so two
    // links give false, true, false, true. Each is then loaded once, in document order, whether
    // its address came in a Link or a Url element.
    EXPECT_EQ(loader.enabledAtLoad, (std::vector<bool>{false, true, false, true}));
    EXPECT_EQ(loader.loaded, (std::vector<std::u16string>{u"http://x/a.kml", u"b.kml"}));
    EXPECT_TRUE(loader.getEnable());

    // A document that fails inside a link leaves loading on.
    std::u16string error;
    // The end tag does not match, so parsing stops while the link is still open and loading is
    // switched off. The switch has to be undone on this path as well.
    EXPECT_FALSE(read("<kml><Folder><NetworkLink><name>n</nam></NetworkLink></Folder></kml>", &error));
    EXPECT_TRUE(loader.getEnable());
}

TEST_F(KmlHandlerTest, ElementsOfOtherNamespacesStayForeignAndKeepTheirDeclaration)
{
    RefPtr<SchemaObject> root = readOk(
        "<kml xmlns=\"http://www.opengis.net/kml/2.2\" xmlns:gx=\"http://www.google.com/kml/ext/2.2\""
        " xmlns:x=\"urn:x\"><Placemark><name>p</name><gx:Track><gx:coord>1 2 3</gx:coord></gx:Track>"
        "<x:name>not the name</x:name></Placemark></kml>");
    AbstractFeature* pm = feature(root);
    EXPECT_EQ(pm->getName(), u"p");
    // The prefixes are declared on the root, which is not part of the kept text. Each kept element
    // therefore carries its own declaration, even the nested gx:coord, so that the fragment can be
    // understood alone.
    EXPECT_EQ(pm->getForeignContent()->elements,
              u"<gx:Track xmlns:gx=\"http://www.google.com/kml/ext/2.2\"><gx:coord xmlns:gx=\"http://www.google.com/"
              u"kml/ext/2.2\">1 2 3</gx:coord></gx:Track><x:name xmlns:x=\"urn:x\">not the name</x:name>");
}

// A translator registered for a schema name receives the finished old object, and what it returns
// takes that object's place in the parent. The added #new shows that the replacement was stored
// and not the original.
TEST_F(KmlHandlerTest, DeprecatedSchemasAreTranslated)
{
    struct UrlToLink : DeprecationManager::Translator {
        RefPtr<SchemaObject> translate(SchemaObject* old) override
        {
            // The replacement takes over the base address and the id, so relative links and
            // references to the object keep working.
            RefPtr<SchemaObject> link = vocabulary()->linkSchema->createInstance(old->getBaseUrl(), old->getId());
            static_cast<Link*>(link.get())->setHref(static_cast<Link*>(old)->getHref() + u"#new");
            return link;
        }
    };
    DeprecationManager::getSingleton()->addTranslator(u"Url", std::make_unique<UrlToLink>());
    RefPtr<SchemaObject> root = readOk("<kml><NetworkLink><Url><href>a.kml</href></Url></NetworkLink></kml>");
    // Removed right after the read and before the ASSERT, whose early return would leave the
    // translator in the singleton for later tests.
    DeprecationManager::getSingleton()->removeTranslator(u"Url");
    auto* link = static_cast<NetworkLink*>(feature(root))->getLink();
    ASSERT_TRUE(link);
    EXPECT_EQ(link->getSchema(), vocabulary()->linkSchema);
    EXPECT_EQ(link->getHref(), u"a.kml#new");
}

// Uses the handler directly, because the address and the access value are given to its
// constructor. Both have to reach nested objects too, not just the root.
TEST_F(KmlHandlerTest, ObjectsCarryTheAccessValueAndTheDocumentAddress)
{
    ku::ZARN::KmlHandler handler(u"/data/places.kml", 7);
    const std::string doc = "<kml><Folder><Placemark/></Folder></kml>";
    RefPtr<SchemaObject> root = handler.parseFile(doc.data(), doc.size());
    auto* folder = static_cast<Folder*>(feature(root));
    EXPECT_EQ(folder->getAccess(), 7);
    EXPECT_EQ(folder->getChild(0)->getAccess(), 7);
    EXPECT_EQ(folder->getChild(0)->getBaseUrl()->str(), u"/data/places.kml");
    // Compares the pointers and not the text: objects of one document share a single base address
    // object.
    EXPECT_EQ(folder->getChild(0)->getBaseUrl().get(), root->getBaseUrl().get());
    EXPECT_EQ(folder->getChild(0)->getParent(), folder);
}

// Misplaced elements are treated by where they stand: at the root they fail the read, under a
// feature they become foreign content, and inside a text value they become text.
TEST_F(KmlHandlerTest, RootAndPlacementErrors)
{
    EXPECT_EQ(errorOf("<kmlx><Placemark/></kmlx>"), u"Parse error: File has no root element at line: 1");
    EXPECT_EQ(errorOf("<Feature/>"), u"Parse error: File has no root element at line: 1");
    // A known schema where its parent takes no such child stays foreign.
    RefPtr<SchemaObject> root = readOk("<kml><Placemark><Folder><name>x</name></Folder></Placemark></kml>");
    EXPECT_EQ(feature(root)->getForeignContent()->elements, u"<Folder><name>x</name></Folder>");
    // A schema element inside a value is text of the value.
    root = readOk("<kml><Placemark><Polygon><innerBoundaryIs><Point/><LinearRing/></innerBoundaryIs>"
                  "<innerBoundaryIs><LinearRing/></innerBoundaryIs></Polygon></Placemark></kml>");
    // Three elements stand in the two boundaries, but only the two LinearRings count. Had the
    // refused Point taken a place, the count would be 3.
    auto* polygon = static_cast<Polygon*>(static_cast<Placemark*>(feature(root))->getGeometry());
    EXPECT_EQ(polygon->getInnerBoundaryCount(), 2u); // the refused Point takes no place
    root = readOk("<kml><Placemark><description>see <Placemark/></description></Placemark></kml>");
    EXPECT_EQ(feature(root)->getDescription(), u"see <Placemark></Placemark>");
}

// A single feature stays the top feature itself, while several are gathered as children of a
// Document that the reader supplies. An id shared by a Placemark and a Folder does not merge them,
// so the last case has to give four children.
TEST_F(KmlHandlerTest, EveryFeatureDirectlyUnderKmlIsKeptInOneDocument)
{
    struct Case {
        const char* doc;
        std::vector<std::u16string> names; // of the features, in order
    } cases[] = {
        {"<kml><Placemark><name>only</name></Placemark></kml>", {u"only"}},
        // Both without an id: the second is another feature, not an update.
        {"<kml><Placemark><name>a</name></Placemark><Placemark><name>b</name></Placemark></kml>", {u"a", u"b"}},
        {"<kml><Placemark id=\"x\"><name>a</name></Placemark><Folder id=\"x\"><name>b</name></Folder>"
         "<NetworkLink><name>c</name></NetworkLink><Document><name>d</name></Document></kml>",
         {u"a", u"b", u"c", u"d"}},
    };
    for (const auto& c : cases) {
        RefPtr<SchemaObject> root = readOk(c.doc);
        AbstractFeature* top = feature(root);
        ASSERT_TRUE(top) << c.doc;
        std::vector<std::u16string> names;
        if (c.names.size() == 1) {
            names.push_back(top->getName());
        } else {
            auto* document = dynamic_cast<Document*>(top);
            ASSERT_TRUE(document) << c.doc;
            // The supplied Document has no name. This tells it from the one called d in the last
            // case, which must be a child and not the holder of the others.
            EXPECT_EQ(document->getName(), u"");
            for (size_t i = 0; i < document->getChildCount(); ++i) {
                names.push_back(document->getChild(i)->getName());
                EXPECT_EQ(document->getChild(i)->getParent(), document);
            }
        }
        EXPECT_EQ(names, c.names) << c.doc;
    }
}

TEST_F(KmlHandlerTest, ValuesOfOtherWritersRead)
{
    RefPtr<SchemaObject> root = readOk("<kml><Folder><visibility>false</visibility><open>true</open>"
                                       "<Placemark><visibility> 0 </visibility></Placemark></Folder></kml>");
    auto* folder = static_cast<Folder*>(feature(root));
    EXPECT_FALSE(folder->isVisible());
    EXPECT_EQ(vocabulary()->open->getValue(folder), true);
    // Visibility could also be read from a default, so this checks that the element really set the
    // field.
    EXPECT_TRUE(folder->isFieldSet(vocabulary()->visibility));
    EXPECT_FALSE(folder->getChild(0)->isVisible());

    // A number longer than 64 characters costs no coordinate.
    const std::string longNumber = "1." + std::string(90, '0') + "1";
    root = readOk("<kml><Placemark><LineString><coordinates>" + longNumber + ",2,3 4," + longNumber +
                  " 7,8</coordinates></LineString></Placemark></kml>");
    const Coordinates* c = static_cast<Placemark*>(feature(root))->getGeometry()->getCoordinates();
    ASSERT_TRUE(c);
    // The long number stands once as a longitude and once as a latitude, and the values after it
    // must not shift. Points given without an altitude get 0.
    EXPECT_EQ(*c, (Coordinates{{1, 2, 3}, {4, 1, 0}, {7, 8, 0}}));
}
