/*
 * Checks that a KML tree survives being written to disk and read again. Each document is parsed
 * with read(), written through the context singleton into tempDir(), read back from there and
 * compared with sameTree(), with the exact text expected or by searching the written text. Writing
 * the reloaded tree a second time has to give the same bytes as the first time, so one pass
 * through the writer must already settle the form. One test starts from objects built in code
 * instead of a document, which covers values a parser would never hand to the writer. The context
 * must exist before anything is written, and getSingleton() is the call that makes it.
 */
#include "KmlTestSupport.h"

#include "core/seams/LandbookContextImpl.h"

#include <fstream>
#include <sstream>

using namespace kmltest;

namespace {

// Gives these tests a suite name of their own; KmlTest starts the feature model before the first
// of them runs.
class KmlRoundTrip : public KmlTest {};

// Returns the whole file as raw bytes. Binary mode keeps line ends as the writer put them, so two
// results can be compared byte for byte. A file that cannot be opened gives an empty string, not
// an error.
std::string fileText(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Each entry exercises a different group of elements. They are raw strings, so references such as
// &#252; or &#x1F600; reach the parser undecoded and the text that comes out has to be encoded
// afresh by the writer.
const char* const documents[] = {
    // Points, a view and non-Latin text with markup in the description.
    R"(<kml xmlns="http://www.opengis.net/kml/2.2"><Placemark id="p1"><name>Z&#252;rich &amp; &#x5317;&#x4EAC; &#x1F600;</name>
       <visibility>0</visibility><description><![CDATA[<b>bold</b> & "quoted" 'single' <a href="x?a=1&b=2">l</a>]]></description>
       <LookAt><longitude>8.5</longitude><latitude>47.37</latitude><altitude>0</altitude><heading>-12.5</heading>
       <tilt>45</tilt><range>1500.25</range><altitudeMode>relativeToGround</altitudeMode></LookAt>
       <Point><extrude>1</extrude><coordinates>8.541694,47.376887,408</coordinates></Point></Placemark></kml>)",
    // Lines and polygons with holes, styles and a style map in a document.
    R"(<kml><Document id="d"><name>shapes</name><open>1</open>
       <Style id="s"><IconStyle><color>ff00ff00</color><scale>1.5</scale><Icon><href>http://x/i.png?a=1&amp;b=2</href></Icon>
       <hotSpot x="0.5" y="0" xunits="fraction" yunits="fraction"/></IconStyle><LineStyle><width>3</width></LineStyle>
       <PolyStyle><fill>0</fill></PolyStyle><BalloonStyle><text>$[name]</text></BalloonStyle></Style>
       <StyleMap id="m"><Pair><key>normal</key><styleUrl>#s</styleUrl></Pair><Pair><key>highlight</key>
       <Style><LabelStyle><scale>2</scale></LabelStyle></Style></Pair></StyleMap>
       <Placemark><styleUrl>#m</styleUrl><LineString><tessellate>1</tessellate><coordinates>
         -122.1,37.4,0 -122.2,37.5,10
         -122.3,37.6</coordinates></LineString></Placemark>
       <Placemark><Polygon><outerBoundaryIs><LinearRing><coordinates>0,0 10,0 10,10 0,10 0,0</coordinates></LinearRing></outerBoundaryIs>
       <innerBoundaryIs><LinearRing><coordinates>1,1 2,1 2,2 1,1</coordinates></LinearRing></innerBoundaryIs>
       <innerBoundaryIs><LinearRing><coordinates>5,5 6,5 6,6 5,5</coordinates></LinearRing></innerBoundaryIs>
       </Polygon></Placemark>
       <Placemark><MultiGeometry><Point><coordinates>1,2</coordinates></Point><LineString><coordinates>1,2 3,4</coordinates></LineString></MultiGeometry></Placemark>
       </Document></kml>)",
    // Folders, overlays, network links and foreign content.
    R"(<kml xmlns="http://www.opengis.net/kml/2.2" xmlns:gx="http://www.google.com/kml/ext/2.2"><Folder gx:x="1" fid="o" id="i"><name>outer</name>
       <Folder><name>inner</name><Placemark><name>deep</name><ExtendedData><Data name="k"><value>a &lt; b</value></Data></ExtendedData></Placemark></Folder>
       <GroundOverlay data-x="1"><name>g</name><color>7fffffff</color><drawOrder>2</drawOrder><Icon><href>overlay.png</href></Icon>
       <LatLonBox><north>37.91</north><south>37.46</south><east>15.35</east><west>14.6</west><rotation>-0.1</rotation></LatLonBox></GroundOverlay>
       <ScreenOverlay><name>logo</name><Icon><href>logo.png</href></Icon><overlayXY x="0" y="1" xunits="fraction" yunits="fraction"/>
       <screenXY x="10" y="10" xunits="pixels" yunits="insetPixels"/><size x="0" y="0" xunits="fraction" yunits="fraction"/><rotation>5</rotation></ScreenOverlay>
       <NetworkLink><name>live</name><refreshVisibility>1</refreshVisibility><Link><href>http://example.com/live.kml</href>
       <refreshMode>onInterval</refreshMode><refreshInterval>30</refreshInterval><viewRefreshMode>onStop</viewRefreshMode></Link></NetworkLink>
       <gx:Tour><gx:Playlist/></gx:Tour></Folder></kml>)",
};

} // namespace

TEST_F(KmlRoundTrip, WrittenKmlIsWellFormedUtf8AndReadsBackIntoAnEqualTree)
{
    // Called for its effect: peekSingleton() on the next line only hands out a context that
    // already exists and would give null without this call.
    ku::ZARN::LandbookContextImpl::getSingleton();
    auto* context = ku::ZARN::LandbookContextImpl::peekSingleton();
    ASSERT_TRUE(context);
    // Numbers the output files round0.kml, round1.kml and round2.kml, so each document keeps its
    // own file after the run. The second pass writes round-again.kml, which is replaced in each
    // turn.
    int n = 0;
    for (const char* doc : documents) {
        std::u16string error;
        RefPtr<SchemaObject> first = read(doc, &error);
        ASSERT_TRUE(first) << utf8(error);
        const auto path = tempDir() / ("round" + std::to_string(n++) + ".kml");
        context->writeKmlFile(first.get(), path.u16string().c_str());
        const std::string bytes = fileText(path);
        // Decodes to UTF-16 and encodes again. A broken UTF-8 sequence has no UTF-16 form that
        // leads back to the same bytes, so a difference here points to the writer's encoding.
        EXPECT_EQ(toUtf8(fromUtf8(bytes)), bytes) << "not valid UTF-8";
        // The bytes are taken as unsigned because the parts of a multi-byte character lie above
        // 0x7F: the first byte of U+00FC is 0xC3, which as a signed char would be negative and
        // fail the test against 0x20. A carriage return is not accepted either, so lines must end
        // in a bare line feed.
        for (unsigned char c : bytes)
            EXPECT_TRUE(c >= 0x20 || c == '\n' || c == '\t') << int(c);
        RefPtr<IObject> again;
        // Loading reports a parse error by throwing its text. It is caught here to show the error
        // together with the file's contents; FAIL() then leaves the test, so the later documents
        // are not tried.
        try {
            again = context->loadKmlFile(path.u16string().c_str());
        } catch (const std::u16string& e) {
            FAIL() << utf8(e) << "\n" << bytes;
        }
        // If the loaded root is null or of another type, the cast gives null, and sameTree()
        // reports that as a failure because the first tree is not null.
        auto* second = dynamic_cast<SchemaObject*>(again.get());
        EXPECT_TRUE(sameTree(first.get(), second)) << bytes;
        // And once more: writing is stable.
        const auto path2 = tempDir() / "round-again.kml";
        context->writeKmlFile(second, path2.u16string().c_str());
        // Compares text where sameTree() compares values, so indentation, the order of elements
        // and the way numbers are spelled must be stable too.
        EXPECT_EQ(fileText(path2), bytes);
    }
}

TEST_F(KmlRoundTrip, ObjectsMadeInCodeWriteAndReadBack)
{
    auto* context = static_cast<ku::ZARN::LandbookContextImpl*>(ku::ZARN::LandbookContextImpl::getSingleton());
    RefPtr<IObject> folderObject = context->createObject(u"Folder", u"made");
    auto* folder = dynamic_cast<Folder*>(folderObject.get());
    ASSERT_TRUE(folder);
    // Tab and line feed are legal characters in XML 1.0 and must survive, while U+0001 is not and
    // has to be dropped by the writer. The name expected below is therefore the same text with
    // only that character missing.
    folder->setName(u"tab\tand\nline, control\x01 gone");
    // Makes the placemark straight from its schema, with no parent and a default id. It gets its
    // place in the tree only when addChild() is called below.
    RefPtr<SchemaObject> pm = Schema::sSchemaHash.find(u"Placemark")->createInstance(nullptr, KmlId());
    auto* placemark = static_cast<Placemark*>(pm.get());
    // Longitude and latitude are given here as fractions of 180 degrees and the altitude as it is:
    // 0.25 * 180 = 45 and -0.5 * 180 = -90, so the point read back at the end must be 45, -90,
    // 12.5.
    Point::create(0.25, -0.5, 12.5, placemark);
    // The first two code units are a surrogate pair for the single character U+1F600, which takes
    // four bytes in UTF-8; writing each half by itself would make the file invalid. The characters
    // <&> must be escaped or they would be taken for markup.
    placemark->setDescription(u"\xD83D\xDE00 \u00e9 <&>");
    // The first argument names the style. After the round trip the placemark refers to it as
    // "#st", which the last check looks for.
    placemark->setStyleUrlIcon(u"st", 4, u"root://icons/palette-4.png");
    folder->addChild(placemark);
    const auto path = tempDir() / "made.kml";
    context->writeKmlFile(folder, path.u16string().c_str());
    RefPtr<IObject> back = context->loadKmlFile(path.u16string().c_str());
    // A bare folder was written, yet the loaded root is a Kml object that holds the folder as its
    // feature. The folder must be fetched from there and not by casting the root.
    auto* kml = dynamic_cast<Kml*>(back.get());
    ASSERT_TRUE(kml);
    auto* readFolder = dynamic_cast<Folder*>(kml->getFeature());
    ASSERT_TRUE(readFolder);
    EXPECT_EQ(readFolder->getName(), u"tab\tand\nline, control gone");
    auto* readPm = static_cast<Placemark*>(readFolder->getChild(0));
    EXPECT_EQ(readPm->getDescription(), u"\xD83D\xDE00 \u00e9 <&>");
    EXPECT_EQ((*readPm->getGeometry()->getCoordinates())[0], (Vec3d{45, -90, 12.5}));
    EXPECT_EQ(readPm->getStyleUrl(), u"#st");
}

namespace {

// Writes the tree under the given name and returns the bytes of the file. The file stays in
// tempDir(), so a caller can load it again by that name until a later call with the same name
// replaces it; the returned string is a copy and is not affected.
std::string written(const SchemaObject* root, const char* name)
{
    const auto path = tempDir() / name;
    // The cast is needed because writeKmlFile() takes a pointer to a non-const object, while the
    // callers hold their trees as const.
    ku::ZARN::LandbookContextImpl::getSingleton()->writeKmlFile(const_cast<SchemaObject*>(root),
                                                                 path.u16string().c_str());
    return fileText(path);
}

// An export of a GIS program: its attribute data lives in attributes of
// elements the reader does not know, and its schema stands before the
// placemarks that use it.
const char* const gisExport =
    R"(<?xml version="1.0" encoding="UTF-8"?>
<kml xmlns="http://www.opengis.net/kml/2.2" xmlns:atom="http://www.w3.org/2005/Atom">
<Document id="root_doc">
<name>export</name>
<atom:link href="http://example.com/a?x=1&amp;y=2"/>
<Schema name="parcels" id="parcels"><SimpleField name="owner" type="string"></SimpleField><SimpleField name="area" type="double"/></Schema>
<Folder><name>parcels</name>
  <Placemark>
    <name>p1</name>
    <visibility>false</visibility>
    <Snippet maxLines="2">short &lt;text&gt;</Snippet>
    <ExtendedData><SchemaData schemaUrl="#parcels"><SimpleData name="owner">A &amp; B "quoted"</SimpleData><SimpleData name="area">12.5</SimpleData></SchemaData></ExtendedData>
    <Point><coordinates>0.30000000000000004,1,2</coordinates></Point>
  </Placemark>
  <Placemark><name>p2</name><visibility>true</visibility><Snippet maxLines="0"></Snippet></Placemark>
</Folder>
</Document>
</kml>
)";

} // namespace

TEST_F(KmlRoundTrip, AGisExportKeepsItsAttributeDataAndWhereEachPartStood)
{
    std::u16string error;
    RefPtr<SchemaObject> first = read(gisExport, &error);
    ASSERT_TRUE(first) << utf8(error);
    const std::string bytes = written(first.get(), "gis.kml");
    // The exact text fixes how known and unknown content differ. Known elements are indented
    // afresh and normalized: "false" becomes 0 and "true" becomes 1. Unknown ones such as
    // atom:link, Schema and ExtendedData are kept in one piece at their place, with empty elements
    // written as a start and an end tag. The atom namespace moves from the root to the element
    // that uses it. The coordinate 0.30000000000000004 needs 17 significant digits, so a writer
    // that rounded to fewer would show here.
    EXPECT_EQ(bytes,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n"
              "  <Document id=\"root_doc\">\n"
              "    <name>export</name>\n"
              "    <atom:link xmlns:atom=\"http://www.w3.org/2005/Atom\" href=\"http://example.com/a?x=1&amp;y=2\">"
              "</atom:link><Schema name=\"parcels\" id=\"parcels\"><SimpleField name=\"owner\" type=\"string\">"
              "</SimpleField><SimpleField name=\"area\" type=\"double\"></SimpleField></Schema>\n"
              "    <Folder>\n"
              "      <name>parcels</name>\n"
              "      <Placemark>\n"
              "        <name>p1</name>\n"
              "        <visibility>0</visibility>\n"
              "        <Snippet maxLines=\"2\">short &lt;text&gt;</Snippet>\n"
              "        <ExtendedData><SchemaData schemaUrl=\"#parcels\"><SimpleData name=\"owner\">A &amp; B \"quoted\""
              "</SimpleData><SimpleData name=\"area\">12.5</SimpleData></SchemaData></ExtendedData>\n"
              "        <Point>\n"
              "          <coordinates>0.30000000000000004,1,2</coordinates>\n"
              "        </Point>\n"
              "      </Placemark>\n"
              "      <Placemark>\n"
              "        <name>p2</name>\n"
              "        <visibility>1</visibility>\n"
              "        <Snippet maxLines=\"0\"></Snippet>\n"
              "      </Placemark>\n"
              "    </Folder>\n"
              "  </Document>\n"
              "</kml>\n");
    // What was written reads back into the same tree and writes the same text.
    RefPtr<IObject> again = ku::ZARN::LandbookContextImpl::getSingleton()->loadKmlFile(
        (tempDir() / "gis.kml").u16string().c_str());
    // The file loaded is the one written() left behind as gis.kml a few lines above, so it must
    // not be overwritten in between.
    auto* second = dynamic_cast<SchemaObject*>(again.get());
    EXPECT_TRUE(sameTree(first.get(), second));
    EXPECT_EQ(written(second, "gis-again.kml"), bytes);
}

// Elements of KML 2.2 that the reader does not know (no schema declares
// them) come back where they stood, with their attributes.
TEST_F(KmlRoundTrip, ElementsTheReaderDoesNotKnowComeBackIntact)
{
    // The unknown text is searched for as one piece, so it has to be spelled just as the writer
    // puts it out: no white space between its elements, and a namespace declared on the element
    // that uses it, as in the x:y case.
    const struct {
        const char* inside;  // the element that holds the unknown one
        const char* before;  // a known sibling before it ("" for none)
        const char* unknown; // as written back
        const char* after;   // a known sibling after it
    } cases[] = {
        {"Placemark", "<name>n</name>", "<Camera id=\"c\"><longitude>1</longitude><tilt>2</tilt></Camera>",
         "<styleUrl>#s</styleUrl>"},
        {"Placemark", "<name>n</name>",
         "<Region><LatLonAltBox><north>1</north></LatLonAltBox><Lod><minLodPixels>128</minLodPixels></Lod></Region>",
         "<styleUrl>#s</styleUrl>"},
        {"Placemark", "<name>n</name>", "<TimeStamp><when>2007-01-14T21:05:02Z</when></TimeStamp>",
         "<styleUrl>#s</styleUrl>"},
        {"Folder", "<name>n</name>", "<TimeSpan><begin>1997</begin><end>1998</end></TimeSpan>",
         "<Placemark></Placemark>"},
        {"Folder", "<name>n</name>", "<PhotoOverlay><name>ph</name><shape>rectangle</shape></PhotoOverlay>",
         "<Placemark></Placemark>"},
        {"Placemark", "<name>n</name>", "<Model><Link><href>m.dae</href></Link></Model>", ""},
        {"Style", "<LabelStyle></LabelStyle>", "<ListStyle><listItemType>check</listItemType></ListStyle>", ""},
        {"Folder", "", "<Metadata><x:y xmlns:x=\"urn:x\" x:a=\"1\">z</x:y></Metadata>", "<name>n</name>"},
    };
    for (const auto& c : cases) {
        // The first case, for example, gives a Placemark that holds name, Camera and styleUrl in
        // this order, inside a Document.
        const std::string doc = std::string("<kml><Document><") + c.inside + ">" + c.before + c.unknown + c.after +
                                "</" + c.inside + "></Document></kml>";
        std::u16string error;
        RefPtr<SchemaObject> root = read(doc, &error);
        ASSERT_TRUE(root) << doc << "\n" << utf8(error);
        const std::string bytes = written(root.get(), "unknown.kml");
        const size_t at = bytes.find(c.unknown);
        EXPECT_NE(at, std::string::npos) << c.unknown << "\n" << bytes;
        // Takes the start tag of the sibling, up to and including its '>': "<name>n</name>" gives
        // "<name>". A tag that is absent is found at npos, which is not below the position of the
        // unknown element, so the check fails then as well.
        if (*c.before) {
            const std::string open(c.before, std::string_view(c.before).find('>') + 1);
            EXPECT_LT(bytes.find(open), at) << bytes;
        }
        if (*c.after) {
            // Here the '>' is left off, so "<Placemark></Placemark>" gives "<Placemark". That
            // matches whether the writer closes an empty element with an end tag or within the
            // start tag.
            const std::string open(c.after, std::string_view(c.after).find('>'));
            EXPECT_GT(bytes.find(open), at) << bytes;
        }
    }
    // A control element after the document stays after it.
    RefPtr<SchemaObject> root =
        read("<kml><Document><name>d</name></Document><NetworkLinkControl><minRefreshPeriod>5</minRefreshPeriod>"
             "</NetworkLinkControl></kml>");
    // Document and NetworkLinkControl are both children of kml. The position is compared with the
    // end tag of the Document, because a control element written inside the Document would also
    // come after its start tag.
    const std::string bytes = written(root.get(), "control.kml");
    EXPECT_GT(bytes.find("<NetworkLinkControl><minRefreshPeriod>5</minRefreshPeriod></NetworkLinkControl>"),
              bytes.find("</Document>"))
        << bytes;
}
