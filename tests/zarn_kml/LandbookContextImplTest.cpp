/*
 * Tests the context that the rest of the program uses to load, create, find and write features.
 * They cover its life as a singleton, the choice of a reader by file name, loading from files and
 * from memory, the errors it gives and the questions it passes on to the render side. Errors come
 * in two forms: loading throws its message as a std::u16string, while misuse of the other calls
 * throws an Exception with a code. The context and the installed render side are shared by the
 * whole process, so a test that changes either puts it back before it ends.
 */
#include "KmlTestSupport.h"

#include "core/seams/LandbookContextImpl.h"
#include "core/seams/kuFeatureSide.h"
#include "landbook/Vocabulary.h"

#include <fstream>

using namespace kmltest;
using ku::ZARN::LandbookContextImpl;
namespace featureSide = ku::ZARN::featureSide;

namespace {

class FeatureContext : public KmlTest {
protected:
    // Asked for anew in each place instead of being kept, because one test destroys the singleton
    // and a stored pointer would then dangle. The first call makes the context if there is none;
    // the second returns it.
    static LandbookContextImpl* context()
    {
        LandbookContextImpl::getSingleton();
        return LandbookContextImpl::peekSingleton();
    }
    static std::u16string write(const std::string& name, const std::string& text)
    {
        const auto path = tempDir() / name;
        // The stream is a temporary that is closed at the end of this statement, so the file is
        // complete before its path is returned. Binary mode keeps the CR LF pairs and the bytes
        // that are not UTF-8 just as the test gives them.
        std::ofstream(path, std::ios::binary) << text;
        return path.u16string();
    }
};

const char* const simpleKml = "<kml><Placemark><name>p</name></Placemark></kml>";

} // namespace

TEST_F(FeatureContext, IsOneSingletonMadeAgainAfterItsDestruction)
{
    LandbookContextImpl* a = context();
    EXPECT_EQ(LandbookContextImpl::getSingleton(), a);
    // One object answers through both interfaces, so after destroySingleton() both must give null
    // and not a stale pointer.
    EXPECT_EQ(ILandbookContext::get(), a);
    EXPECT_EQ(NetworkLinkLoader::getSingleton(), a);
    EXPECT_EQ(LandbookContextImpl::destroySingleton(), 0);
    EXPECT_EQ(LandbookContextImpl::peekSingleton(), nullptr);
    EXPECT_EQ(ILandbookContext::get(), nullptr);
    EXPECT_EQ(NetworkLinkLoader::getSingleton(), nullptr);
    // Makes the context again, which the following tests also benefit from, and the feature model
    // must be running with it.
    EXPECT_NE(context(), nullptr);
    EXPECT_TRUE(gIsInitialized());
}

TEST_F(FeatureContext, TheExtensionChoosesTheReader)
{
    // The comparison is not simply free of case: "kua" and "KUA" choose the other reader, while
    // the mixed "Kua" and the upper-case "INI" fall to the KML reader, as does a name without an
    // extension.
    struct Case {
        const char* name;
        bool kml;
    } cases[] = {
        {"noext", true}, {"a.kml", true}, {"b.INI", true}, {"c.Kua", true},
        // KML in a .kua file is no place file and no overlay set.
        {"d.kua", false},
        {"e.KUA", false},
    };
    for (const auto& c : cases) {
        const std::u16string path = write(c.name, simpleKml);
        // Either way out is checked: a root that comes back requires c.kml to be true, and an
        // exception requires it to be false. So a .kua file that was quietly read as KML would
        // fail as well.
        try {
            RefPtr<IObject> root = context()->loadKmlFile(path.c_str());
            EXPECT_TRUE(c.kml) << c.name;
            EXPECT_TRUE(dynamic_cast<Kml*>(root.get())) << c.name;
            EXPECT_EQ(static_cast<SchemaObject*>(root.get())->getAccess(), 2);
        } catch (const std::u16string& e) {
            EXPECT_FALSE(c.kml) << c.name << ": " << utf8(e);
        }
    }
    // The stamp tells whether a load took place. A call with neither path nor data must return
    // nothing and leave it alone; a real load raises it by exactly one.
    const uint32_t stamp = Icon::sRefreshStamp.load();
    EXPECT_FALSE(context()->loadData(nullptr, nullptr, 0, 2));
    EXPECT_EQ(Icon::sRefreshStamp.load(), stamp);
    context()->loadData(write("g.kml", simpleKml).c_str(), nullptr, 0, 2);
    EXPECT_EQ(Icon::sRefreshStamp.load(), stamp + 1);
}

TEST_F(FeatureContext, LoadsBuffersWithTheirPathAsAddress)
{
    const std::string bytes = simpleKml;
    // A path is tidied before it becomes the base address: doubled slashes are merged and "."
    // steps dropped, so "//remote//./doc.kml" turns into "/remote/doc.kml".
    RefPtr<IObject> root = context()->loadKmlData(bytes.data(), bytes.size(), u"//remote//./doc.kml");
    auto* kml = dynamic_cast<Kml*>(root.get());
    ASSERT_TRUE(kml);
    EXPECT_EQ(kml->getBaseUrl()->str(), u"/remote/doc.kml");
    // An address with a scheme must stay as it is, since merging slashes would damage the "//"
    // after "http:" and could change what the server is asked for.
    RefPtr<IObject> url = context()->loadKmlData(bytes.data(), bytes.size(), u"http://h//x.kml");
    EXPECT_EQ(static_cast<SchemaObject*>(url.get())->getBaseUrl()->str(), u"http://h//x.kml");
    // A null buffer is refused with an error even though the size claims five bytes.
    EXPECT_THROW(context()->loadKmlData(nullptr, 5, u"x.kml"), std::u16string);
    try {
        // The size is the length of the text, 5 for the kml tag and 11 for the Placemark tag. Both
        // elements are left open, so the input ends too early.
        context()->loadKmlData("<kml><Placemark>", 16, u"bad.kml");
        ADD_FAILURE() << "no error";
    } catch (const std::u16string& e) {
        // rfind() with position 0 can match only at the start, so this asks whether the message
        // begins with the prefix.
        EXPECT_EQ(e.rfind(u"Parse error: ", 0), 0u) << utf8(e);
    }
}

TEST_F(FeatureContext, FindCreateAndTheirErrors)
{
    // Runs the call and returns the code of the Exception it throws, or -1 if it returns normally.
    // Other exception types are not caught and end the test as failures.
    auto code = [](auto&& call) {
        try {
            call();
        } catch (const Exception& e) {
            return e.value();
        }
        return -1;
    };
    EXPECT_EQ(code([] { context()->findObject(nullptr); }), Exception::NullArgument);
    EXPECT_EQ(code([] { context()->createObject(u"NoSuchSchema", nullptr); }), Exception::NoSchema);
    // A null schema name is reported as a missing schema, not as a null argument, unlike
    // findObject() and createIcon().
    EXPECT_EQ(code([] { context()->createObject(nullptr, nullptr); }), Exception::NoSchema);
    EXPECT_EQ(code([] { context()->createIcon(nullptr); }), Exception::NullArgument);
    EXPECT_EQ(code([] { context()->writeKmlFile(nullptr, u"x.kml"); }), Exception::WriteFailed);
    // An icon is an IObject but cannot be the root of a KML file, so writing it fails in the same
    // way as writing null.
    RefPtr<IObject> icon = context()->createIcon(u"a.png");
    EXPECT_EQ(code([&] { context()->writeKmlFile(icon.get(), u"x.kml"); }), Exception::WriteFailed);
    EXPECT_EQ(code([&] { context()->writeKmlFile(icon.get(), nullptr); }), Exception::WriteFailed);
    // The writer does not create missing directories. The placemark itself is fine here, so the
    // code comes from the file that cannot be opened.
    EXPECT_EQ(code([] {
        RefPtr<IObject> pm = context()->createObject(u"Placemark", nullptr);
        context()->writeKmlFile(pm.get(), (tempDir() / "missing-dir" / "x.kml").u16string().c_str());
    }), Exception::WriteFailed);

    // findObject() looks up the id given to createObject(). The reference in made keeps the object
    // alive while it is searched for, and the result must be that very object.
    RefPtr<IObject> made = context()->createObject(u"Placemark", u"found-me");
    EXPECT_EQ(context()->findObject(u"found-me"), made.get());
    EXPECT_EQ(context()->findObject(u"nobody"), nullptr);
    EXPECT_EQ(static_cast<Icon*>(icon.get())->getHref(), u"a.png");
}

TEST_F(FeatureContext, WithoutTheRenderContextIconsAndOverlaysAnswerNothing)
{
    // Replies are read (SearchRepliesTest); a word is no geocoder reply.
    EXPECT_THROW(context()->parseGeocoderResponse(u"x", 1, 2), std::u16string);
    EXPECT_TRUE(context()->parseSearchResults(u"x", 1, 2));
    EXPECT_TRUE(context()->createPlacemark(u"n", 1, 2, u"d", 2));
    // Icons and overlay adjusters come from the render context's managers:
    // none runs here, so there is nothing, and nothing to say about it.
    int32_t w = 1, h = 1, b = 1, p = 1;
    RefPtr<Icon> icon = Icon::create(u"a.png");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(context()->getIconPixels(icon.get(), w, h, b, p), nullptr);
    // The four outputs start at 1, so the sum is 4 if they are left untouched. Zero shows that
    // they are cleared even though there are no pixels to describe.
    EXPECT_EQ(w + h + b + p, 0);
    EXPECT_EQ(context()->getOverlayAdjuster(nullptr), nullptr);
    // Having no render side is an ordinary state, so the calls must not print a notice about it.
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.find("not available yet"), std::string::npos) << said;
}

namespace {
// Stands in for the render side. It notes what it was asked about and answers with the address of
// pixel, which a test can recognize. Everything is static because the table below holds plain
// function pointers, which carry no object.
struct FakeRenderSide {
    static SchemaObject* asked;
    static Icon* icon;
    static int pixel;
    static void* adjuster(SchemaObject* o)
    {
        asked = o;
        return o ? &pixel : nullptr;
    }
    static const void* pixels(Icon* i, int32_t& w, int32_t& h, int32_t& b, int32_t& p)
    {
        icon = i;
        // Four different values, so that two outputs handed over in the wrong order are noticed.
        // They also fit together: 16 pixels of 4 bytes make a row of 64.
        w = 16, h = 8, b = 4, p = 64;
        return &pixel;
    }
};
SchemaObject* FakeRenderSide::asked = nullptr;
Icon* FakeRenderSide::icon = nullptr;
int FakeRenderSide::pixel = 0;
// The table is filled by position: the adjuster function first, then the pixel function.
const featureSide::kuFeatureRenderSide kFakeSide{FakeRenderSide::adjuster, FakeRenderSide::pixels};
} // namespace

TEST_F(FeatureContext, IconsAndAdjustersAreAskedOfTheInstalledRenderSide)
{
    // From here on the context passes its questions to the fake. The test must take it out again,
    // because the test before this one depends on there being no render side.
    featureSide::installFeatureRenderSide(&kFakeSide);
    RefPtr<Icon> icon = Icon::create(u"a.png");
    int32_t w = 0, h = 0, b = 0, p = 0;
    EXPECT_EQ(context()->getIconPixels(icon.get(), w, h, b, p), &FakeRenderSide::pixel);
    EXPECT_EQ(FakeRenderSide::icon, icon.get());
    // The outputs in the context's order: width, height, bytes per pixel, row pitch.
    EXPECT_EQ(w, 16);
    EXPECT_EQ(h, 8);
    EXPECT_EQ(b, 4);
    EXPECT_EQ(p, 64);
    RefPtr<SchemaObject> overlay = ku::landbook::vocabulary()->groundOverlay->createInstance(nullptr, KmlId());
    EXPECT_EQ(context()->getOverlayAdjuster(overlay.get()), &FakeRenderSide::pixel);
    EXPECT_EQ(FakeRenderSide::asked, overlay.get());
    // A null overlay has no adjuster, with a render side installed or without one.
    EXPECT_EQ(context()->getOverlayAdjuster(nullptr), nullptr);
    // Taken away again when the render context ends.
    featureSide::installFeatureRenderSide(nullptr);
    EXPECT_EQ(context()->getIconPixels(icon.get(), w, h, b, p), nullptr);
    // The outputs still held 16, 8, 4 and 64 from the first call, so a sum of zero shows that they
    // were cleared and not just left alone.
    EXPECT_EQ(w + h + b + p, 0);
    EXPECT_EQ(context()->getOverlayAdjuster(overlay.get()), nullptr);
}

// Files as other producers write them, from the KML 2.2 reference.
TEST_F(FeatureContext, KmlOfOtherProducersLoadsWithAllPlacemarksAndCoordinates)
{
    // Each case has the number of placemarks and coordinate tuples that must be found. In the
    // first the sum stands for two points, a line of two, an outer ring of four and an inner ring
    // of three, 11 in all. The others vary the form: an older namespace, a prefix on each element,
    // blanks around the commas, a Latin-1 encoding and a byte order mark with CR LF line ends. In
    // v20.kml "1 , 2 , 0" is one tuple, not three, and the LookAt position is not counted.
    struct Case {
        const char* name;
        std::string text;
        size_t placemarks;
        size_t coordinates;
    } cases[] = {
        {"ns22.kml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<kml xmlns=\"http://www.opengis.net/kml/2.2\" xmlns:gx=\"http://www.google.com/kml/ext/2.2\" "
         "xmlns:atom=\"http://www.w3.org/2005/Atom\">\n<Document>\n  <name>KML Samples</name>\n"
         "  <atom:author><atom:name>Someone</atom:name></atom:author>\n"
         "  <Style id=\"a\"><IconStyle><Icon><href>http://maps.google.com/mapfiles/kml/pal3/icon19.png</href></Icon>"
         "</IconStyle></Style>\n"
         "  <StyleMap id=\"m\"><Pair><key>normal</key><styleUrl>#a</styleUrl></Pair>"
         "<Pair><key>highlight</key><styleUrl>#a</styleUrl></Pair></StyleMap>\n"
         "  <Folder><name>Placemarks</name><open>0</open>\n"
         "    <Placemark><name>Simple placemark</name><styleUrl>#m</styleUrl>"
         "<Point><coordinates>-122.0822035425683,37.42228990140251,0</coordinates></Point></Placemark>\n"
         "    <Placemark><name>Floating</name><visibility>0</visibility>"
         "<Point><altitudeMode>relativeToGround</altitudeMode><coordinates>  -122.084075,37.4220033612141,50"
         "  </coordinates></Point></Placemark>\n"
         "    <Folder><name>Nested</name><Placemark><MultiGeometry>"
         "<LineString><coordinates>\n\t-112.2,36.0\n\t-112.3,36.1\n</coordinates></LineString>"
         "<Polygon><outerBoundaryIs><LinearRing><coordinates>-77.05,38.87,100 -77.06,38.88,100 "
         "-77.05,38.89,100 -77.05,38.87,100</coordinates></LinearRing></outerBoundaryIs>"
         "<innerBoundaryIs><LinearRing><coordinates>-77.052,38.872 -77.053,38.873 -77.052,38.872"
         "</coordinates></LinearRing></innerBoundaryIs></Polygon></MultiGeometry>"
         "<gx:balloonVisibility>1</gx:balloonVisibility></Placemark></Folder>\n"
         "  </Folder>\n</Document>\n</kml>\n",
         3, 2 + 2 + 4 + 3},
        {"ns21.kml",
         "<kml xmlns=\"http://earth.google.com/kml/2.1\"><Folder><Placemark><Point><coordinates>1,2,3"
         "</coordinates></Point></Placemark><Placemark><LineString><coordinates>1,2 3,4 5,6</coordinates>"
         "</LineString></Placemark></Folder></kml>",
         2, 4},
        {"prefixed.kml",
         "<k:kml xmlns:k=\"http://www.opengis.net/kml/2.2\"><k:Document><k:Placemark><k:name>x</k:name>"
         "<k:Point><k:coordinates>10,20</k:coordinates></k:Point></k:Placemark></k:Document></k:kml>",
         1, 1},
        {"v20.kml",
         "<kml xmlns=\"http://earth.google.com/kml/2.0\"><Document><NetworkLink><Url><href>x.kml</href>"
         "</Url></NetworkLink><Placemark><LookAt><longitude>1</longitude><latitude>2</latitude>"
         "<range>100</range></LookAt><Point><coordinates>1 , 2 , 0</coordinates></Point></Placemark>"
         "</Document></kml>",
         1, 1},
        {"latin1.kml",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><kml><Placemark><name>Z\xFCrich</name>"
         "<Point><coordinates>8.5,47.4</coordinates></Point></Placemark></kml>",
         1, 1},
        {"crlf.kml",
         "\xEF\xBB\xBF<kml>\r\n<Document>\r\n<Placemark>\r\n<Point>\r\n<coordinates>\r\n1,2,3\r\n"
         "</coordinates>\r\n</Point>\r\n</Placemark>\r\n</Document>\r\n</kml>\r\n",
         1, 1},
    };
    for (const auto& c : cases) {
        RefPtr<IObject> root;
        try {
            root = context()->loadKmlFile(write(c.name, c.text).c_str());
        } catch (const std::u16string& e) {
            // A file that does not load is recorded as a failure and the loop goes on, so one bad
            // case does not hide the others.
            ADD_FAILURE() << c.name << ": " << utf8(e);
            continue;
        }
        auto* kml = dynamic_cast<SchemaObject*>(root.get());
        EXPECT_EQ(countPlacemarks(kml), c.placemarks) << c.name;
        EXPECT_EQ(countCoordinates(kml), c.coordinates) << c.name;
    }
    // Index 4 is latin1.kml, so this line depends on the order of the table above. The counts
    // cannot show a wrong decoding, therefore the name is checked: the byte 0xFC must become
    // U+00FC as the declared encoding says.
    RefPtr<IObject> latin = context()->loadKmlFile(write("latin1.kml", cases[4].text).c_str());
    auto* pm = dynamic_cast<AbstractFeature*>(static_cast<Kml*>(latin.get())->getFeature());
    EXPECT_EQ(pm->getName(), u"Z\u00fcrich");
}

TEST_F(FeatureContext, KmzFilesAreNamedAsSuchNotReadAsText)
{
    // A zip archive as it starts: local file header, then deflated bytes.
    const std::string zip = std::string("PK\x03\x04\x14\x00\x00\x00\x08\x00", 10) + "\x9c\xfe\xff\x80garbage";
    // Either sign is enough for a refusal: a kmz extension in any of the two spellings, even
    // though PLACES.KMZ holds plain KML, or the zip signature at the start of a file named .kml.
    // The signature text is built with an explicit length of 10 because it contains zero bytes
    // that would otherwise end it.
    const struct {
        const char* name;
        std::string text;
    } cases[] = {{"places.kmz", zip}, {"PLACES.KMZ", simpleKml}, {"zipped.kml", zip}};
    for (const auto& c : cases) {
        const std::u16string path = write(c.name, c.text);
        // Both ways of loading must give the same message, so the test does not depend on whether
        // the bytes come from disk or from memory.
        for (const bool inMemory : {false, true}) {
            std::u16string error;
            try {
                if (inMemory)
                    context()->loadKmlData(c.text.data(), c.text.size(), path.c_str());
                else
                    context()->loadKmlFile(path.c_str());
            } catch (const std::u16string& e) {
                error = e;
            }
            // If nothing was thrown the error is empty and this check fails, so a missing refusal
            // is caught too.
            EXPECT_EQ(error.rfind(u"Parse error: KMZ files (zipped KML) are not read: ", 0), 0u)
                << c.name << ": " << utf8(error);
            // U+FFFD is what undecodable bytes turn into. Its absence shows that the zip data was
            // not decoded as text and copied into the message.
            EXPECT_EQ(error.find(u"\uFFFD"), std::u16string::npos);
        }
    }
    // Text that merely starts with "PK" is still read as KML (and is none).
    try {
        // The two letters alone are not the signature; the zip above goes on with the bytes 3 and
        // 4. This input must therefore fail as malformed KML, with a message that does not speak
        // of KMZ.
        context()->loadKmlData("PK<kml/>", 8, u"pk.kml");
        ADD_FAILURE() << "no error";
    } catch (const std::u16string& e) {
        EXPECT_EQ(e.find(u"KMZ"), std::u16string::npos) << utf8(e);
    }
}
