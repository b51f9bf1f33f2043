/*
 * Checks what importing a text gives: placemarks for typed places, a View for an autopilot block,
 * null when neither is found, or a thrown text when the input is refused. Most cases go through
 * the fixture's import helper, which writes a temporary file or passes the bytes directly and
 * turns the exception into a string. Further tests cover the reader's limits on bytes and values,
 * the import without the database manager, and the same import reached through the feature context
 * by file name or with downloaded bytes.
 */
#include "KmlTestSupport.h"

#include "Cache/Database/kuDatabaseManager.h"
#include "core/kuMetaValue.h"
#include "core/seams/LandbookContextImpl.h"
#include "kml/MetaFileImport.h"

#include <algorithm>
#include <fstream>
#include <optional>

using namespace kmltest;
using ku::ZARN::importMetaFile;
using ku::ZARN::kuDatabaseManager;

namespace {

class MetaFileImport : public KmlTest {
protected:
    // Places are only read while this singleton exists, so each test gets a fresh one and leaves
    // none behind for the next.
    void SetUp() override { kuDatabaseManager::createSingleton(); }
    void TearDown() override { kuDatabaseManager::destroySingleton(); }

    static std::u16string write(const std::string& name, const std::string& text)
    {
        const auto path = tempDir() / name;
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the path is handed out. Binary mode keeps carriage returns and the exact length,
        // which some cases depend on.
        std::ofstream(path, std::ios::binary) << text;
        return path.u16string();
    }
    // The result of a file (or of its bytes in memory), or its error text in error.
    static RefPtr<SchemaObject> import(const std::string& text, std::u16string& error, uint16_t access = 3,
                                       const char* name = "places.kua", bool inMemory = false)
    {
        // Cleared first, so that a message from an earlier call cannot be taken for this one. A
        // null result with an empty error means nothing was found; a null result with a text means
        // the input was refused.
        error.clear();
        try {
            if (inMemory)
                return ku::ZARN::importMetaData(text.data(), text.size(), access);
            return importMetaFile(write(name, text), access);
        } catch (const std::u16string& e) {
            error = e;
        }
        return nullptr;
    }
};

struct ViewFields {
    // In the order of the five numbers in an autopilot block. The third is a distance in planet
    // radii, not in metres.
    double longitude, latitude, radii, heading, tilt;
};

// Only the first place has a description, and the longitudes differ in sign, so a test can tell
// the two apart.
const char* const twoPlaces = "<kuPlace> [Home] { [longitude] 10.0 [latitude] 20.0 [description] \"Here\" }\n"
                              "<kuPlace> [Away] { [longitude] -30.5 [latitude] 5.0 }\n";

} // namespace

TEST_F(MetaFileImport, PlaceFilesAndAutopilotBlocksGiveTheirObjects)
{
    // The expectations are looked at in order: an error ends the case, then a view is compared,
    // and only then does the placemark count matter. A case with no error, no view and a count of
    // 0 expects null.
    struct Case {
        const char* what;
        std::string text;
        const char* error;          // expected error, or null
        size_t placemarks;          // Placemarks in the result
        bool folder;                // the result is a Folder
        std::optional<ViewFields> view; // the result is a View with these fields
    } cases[] = {
        {"one place", "<kuPlace> [Home] { [longitude] 10.0 [latitude] 20.0 }", nullptr, 1, false, {}},
        {"two places", twoPlaces, nullptr, 2, true, {}},
        {"places in a struct", "<kuStruct> [trip] { <kuPlace> [a] { } <kuPlace> [b] { } }", nullptr, 2, true, {}},
        // The block's name after typed places reads as one more place.
        {"places win over an autopilot block", std::string(twoPlaces) + "[autopilot] { 1 2 3 4 5 }", nullptr, 3,
         true, {}},
        {"an untyped name first ends the list", "[autopilot] { 1 2 3 4 5 }\n" + std::string(twoPlaces), nullptr, 0,
         false, ViewFields{1, 2, 3, 4, 5}},
        {"autopilot", "[autopilot] { 1.5 -2.5 2 30 45 }", nullptr, 0, false, ViewFields{1.5, -2.5, 2, 30, 45}},
        {"the last block is read", "[autopilot] { 1 1 1 1 1 }\n[autopilot]\n{\n7 8 0.5 9 10\n}", nullptr, 0, false,
         ViewFields{7, 8, 0.5, 9, 10}},
        {"tabs, line feeds, signs and exponents", "[autopilot]{\t+1e1\n\n-0.25\t1E-1 -180 .5", nullptr, 0, false,
         ViewFields{10, -0.25, 0.1, -180, 0.5}},
        {"hexadecimal numbers", "[autopilot] { 0x10 -0X1.8p1 0x.8 0 0 }", nullptr, 0, false,
         ViewFields{16, -3, 0.5, 0, 0}},
        {"carriage returns read as line feeds", "[autopilot]\r\n{\r\n1\r\n2\r\n3\r\n4\r\n5\r\n}\r\n", nullptr, 0,
         false, ViewFields{1, 2, 3, 4, 5}},
        {"what follows the fifth number is not read", "[autopilot] { 1 2 3 4 5 junk", nullptr, 0, false,
         ViewFields{1, 2, 3, 4, 5}},
        {"a number runs up to the next blank", "[autopilot] { 1x 2 3 4 5 }", nullptr, 0, false,
         ViewFields{1, 2, 3, 4, 5}},
        {"three numbers", "[autopilot] { 1 2 3 }", "Bad [autopilot] definition", 0, false, {}},
        {"three numbers at the end", "[autopilot] { 1 2 3", "Bad [autopilot] definition", 0, false, {}},
        {"commas", "[autopilot] { 1,2,3,4,5 }", "Bad [autopilot] definition", 0, false, {}},
        {"nothing after the brace", "[autopilot] {", "Bad [autopilot] definition", 0, false, {}},
        {"a word", "[autopilot] { 1 2 far 4 5 }", "Bad [autopilot] definition", 0, false, {}},
        {"two signs", "[autopilot] { --1 2 3 4 5 }", "Bad [autopilot] definition", 0, false, {}},
        {"a letter outside ASCII", "[autopilot] { 1 2 \xC3\xA9 4 5 }", "Bad [autopilot] definition", 0, false, {}},
        {"no brace", "[autopilot] 1 2 3 4 5", nullptr, 0, false, {}},
        {"a brace only before the marker", "{ [autopilot] 1 2 3 4 5", nullptr, 0, false, {}},
        {"an empty file", "", nullptr, 0, false, {}},
        {"KML", "<kml><Placemark><name>p</name></Placemark></kml>", nullptr, 0, false, {}},
        {"settings without places", "<kuInt> [count] 3 [name] \"x\"", nullptr, 0, false, {}},
        {"settings and an autopilot block", "<kuInt> [count] 3\n[autopilot] { 1 2 3 4 5 }", nullptr, 0, false,
         ViewFields{1, 2, 3, 4, 5}},
    };
    // Each case runs twice, once from a file and once from memory, since both ways must give the
    // same result.
    for (const bool inMemory : {false, true})
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + (inMemory ? " (in memory)" : " (a file)"));
        std::u16string error;
        RefPtr<SchemaObject> result = import(c.text, error, 3, "places.kua", inMemory);
        if (c.error) {
            EXPECT_EQ(utf8(error), c.error);
            EXPECT_EQ(result, nullptr);
            continue;
        }
        EXPECT_EQ(utf8(error), "");
        if (c.view) {
            auto* view = dynamic_cast<View*>(result.get());
            ASSERT_NE(view, nullptr);
            EXPECT_DOUBLE_EQ(view->getLongitude(), c.view->longitude);
            EXPECT_DOUBLE_EQ(view->getLatitude(), c.view->latitude);
            // The third number is scaled by the planet's radius: 0.5 in the block must come out as
            // half a radius.
            EXPECT_DOUBLE_EQ(view->getRange(), c.view->radii * Geometry::sPlanetRadius);
            EXPECT_DOUBLE_EQ(view->getHeading(), c.view->heading);
            EXPECT_DOUBLE_EQ(view->getTilt(), c.view->tilt);
            EXPECT_NE(view->getAccess(), 3) << "the access value goes to places only";
        } else if (c.placemarks == 0) {
            EXPECT_EQ(result, nullptr);
        } else {
            ASSERT_NE(result, nullptr);
            EXPECT_EQ(countPlacemarks(result.get()), c.placemarks);
            // A single place comes back as itself, while two or more are wrapped in a folder; the
            // comparison checks both directions.
            EXPECT_EQ(dynamic_cast<Folder*>(result.get()) != nullptr, c.folder);
            EXPECT_EQ(result->getAccess(), 3);
            EXPECT_EQ(static_cast<AbstractFeature*>(result.get())->getParent(), nullptr);
        }
    }
}

TEST_F(MetaFileImport, PlacesCarryTheirNamesPositionsAndTexts)
{
    std::u16string error;
    // The access value 1 differs from the helper's default of 3, so the check at the end shows
    // that the argument reaches the children of the folder and not just the folder.
    RefPtr<SchemaObject> result = import(twoPlaces, error, 1, "places.ini");
    auto* folder = dynamic_cast<Folder*>(result.get());
    ASSERT_NE(folder, nullptr) << utf8(error);
    ASSERT_EQ(folder->getChildCount(), 2u);
    auto* home = dynamic_cast<Placemark*>(folder->getChild(0));
    auto* away = dynamic_cast<Placemark*>(folder->getChild(1));
    ASSERT_TRUE(home && away);
    EXPECT_EQ(home->getName(), u"Home");
    EXPECT_EQ(home->getDescription(), u"Here");
    EXPECT_DOUBLE_EQ(home->getView()->getLongitude(), 10.0);
    EXPECT_DOUBLE_EQ(home->getView()->getLatitude(), 20.0);
    EXPECT_EQ(away->getName(), u"Away");
    EXPECT_DOUBLE_EQ(away->getView()->getLongitude(), -30.5);
    EXPECT_EQ(away->getAccess(), 1);
}

TEST_F(MetaFileImport, UnreadableFilesAndTextsOverTheLimitsAreErrors)
{
    // The try block below would also pass if nothing were thrown, so the throw itself is checked
    // here and only the wording there.
    EXPECT_THROW(importMetaFile((tempDir() / "no-such.kua").u16string(), 2), std::u16string);
    try {
        importMetaFile((tempDir() / "no-such.kua").u16string(), 2);
    } catch (const std::u16string& e) {
        EXPECT_EQ(e, u"Could not open kua file");
    }
    // A folder exists under its name but has no bytes to read, and must be reported with the same
    // text as a missing file.
    const auto dir = tempDir() / "a-folder.kua";
    std::filesystem::create_directories(dir);
    try {
        importMetaFile(dir.u16string(), 2);
        ADD_FAILURE() << "a folder read";
    } catch (const std::u16string& e) {
        EXPECT_EQ(e, u"Could not open kua file");
    }

    // The largest text the reader takes, and one byte more.
    const int64_t limit = ku::ZARN::kuMetaStruct::kMaxTextBytes;
    // The block is 25 characters long, so after limit - 32 blanks the resize adds 7 more to land
    // exactly on the limit. With the block this close to the end, a reader that cut the text short
    // would miss it.
    std::string big(size_t(limit) - 32, ' ');
    big += "[autopilot] { 1 2 3 4 5 }";
    big.resize(size_t(limit), ' ');
    std::u16string error;
    EXPECT_NE(dynamic_cast<View*>(import(big, error).get()), nullptr) << utf8(error);
    EXPECT_NE(dynamic_cast<View*>(import(big, error, 3, "", true).get()), nullptr) << utf8(error);
    big.push_back(' ');
    for (const bool inMemory : {false, true}) {
        EXPECT_EQ(import(big, error, 3, "places.kua", inMemory), nullptr);
        // rfind with position 0 can only match at the start, so this tests the prefix and leaves
        // the rest of the message open.
        EXPECT_EQ(error.rfind(u"Could not read kua file: ", 0), 0u) << utf8(error);
    }
}

// A place list of the given number of values (a struct, a place and an int
// are one value each, a place's members ten more), in structs of places and
// then of ints so that no struct grows long.
std::string placeList(int64_t values, size_t& places)
{
    // A full struct of places uses 1 + 92 * 11 = 1013 values: one for the struct and eleven for
    // each place.
    constexpr int64_t perStruct = 92, placeCost = 11;
    std::string text;
    // An estimate of 20 bytes for each value, which spares the string repeated regrowth; the
    // result does not depend on it.
    text.reserve(size_t(values) * 20);
    places = 0;
    int64_t remaining = values, n = 0;
    // Takes whole structs of places as long as they fit. For 2500 values that is two, with 184
    // places, and 474 values remain for the ints below.
    while (remaining >= 1 + perStruct * placeCost) {
        text += "<kuStruct> [s" + std::to_string(n++) + "] {\n";
        for (int64_t i = 0; i < perStruct; ++i)
            text += "<kuPlace> [p" + std::to_string(i) + "] { }\n";
        text += "}\n";
        places += perStruct;
        remaining -= 1 + perStruct * placeCost;
    }
    while (remaining >= 2) {
        // One value is kept back for the struct itself. From 474, four structs of 100 ints use
        // 404, and the last 70 become a struct with 69 ints.
        const int64_t k = std::min<int64_t>(100, remaining - 1);
        text += "<kuStruct> [s" + std::to_string(n++) + "] {\n";
        for (int64_t i = 0; i < k; ++i)
            text += "<kuInt> [v" + std::to_string(i) + "] 1\n";
        text += "}\n";
        remaining -= 1 + k;
    }
    // A struct needs at least one int beside it to be worth writing, so a single leftover value
    // becomes a bare int: 102 gives a struct of 100 ints and this line.
    if (remaining == 1)
        text += "<kuInt> [last] 1\n";
    return text;
}

TEST_F(MetaFileImport, PlaceListsAtTheReadersLimit)
{
    // The reader takes one value fewer than its count.
    const int64_t limit = ku::ZARN::kuMetaStruct::kMaxParseNodes;
    size_t places = 0;
    std::u16string error;
    // One value below the limit must be read whole, and the same list with one value more must be
    // refused. The count from placeList shows that no place was dropped on the way.
    RefPtr<SchemaObject> atLimit = import(placeList(limit - 1, places), error);
    EXPECT_EQ(error, u"") << utf8(error);
    ASSERT_NE(atLimit, nullptr);
    EXPECT_EQ(countPlacemarks(atLimit.get()), places);
    // Drops the large tree before the next text is parsed, so that the two are not held at the
    // same time.
    atLimit = nullptr;
    EXPECT_EQ(import(placeList(limit, places), error), nullptr);
    EXPECT_EQ(error.rfind(u"Could not read kua file: too many values", 0), 0u) << utf8(error);
}

TEST_F(MetaFileImport, WithoutTheDatabaseManagerOnlyAutopilotBlocksAreRead)
{
    // TearDown destroys the singleton again after this, so destroySingleton has to accept a call
    // when there is none.
    kuDatabaseManager::destroySingleton();
    std::u16string error;
    EXPECT_EQ(import(twoPlaces, error), nullptr);
    EXPECT_EQ(error, u"");
    // With the manager present this same text gives three places and the block loses. Without it
    // the places are passed over and the block is what remains.
    EXPECT_NE(dynamic_cast<View*>(import(std::string(twoPlaces) + "[autopilot] { 1 2 3 4 5 }", error).get()),
              nullptr);
}

TEST_F(MetaFileImport, TheFeatureContextImportsIniAndKuaFiles)
{
    using ku::ZARN::LandbookContextImpl;
    // The result is not needed; the call comes first so that peekSingleton has an instance to
    // give.
    LandbookContextImpl::getSingleton();
    LandbookContextImpl* context = LandbookContextImpl::peekSingleton();
    const std::string kml = "<kml><Placemark><name>p</name></Placemark></kml>";
    EXPECT_NE(dynamic_cast<View*>(context->loadFile(write("v.ini", "[autopilot] { 1 2 3 4 5 }").c_str(), 2).get()),
              nullptr);
    EXPECT_EQ(context->loadFile(write("k.ini", kml).c_str(), 2), nullptr) << "an .ini file is never KML";
    // KML in a .kua file is no overlay set either.
    EXPECT_THROW(context->loadFile(write("k.kua", kml).c_str(), 2), std::u16string);
    // The extension is in capitals to check that it is matched without regard to case.
    RefPtr<SchemaObject> places = context->loadFile(write("p.KUA", twoPlaces).c_str(), 2);
    EXPECT_NE(dynamic_cast<Folder*>(places.get()), nullptr);
    EXPECT_EQ(places->getAccess(), 2);
    EXPECT_THROW(context->loadFile(write("b.kua", "[autopilot] { 1 }").c_str(), 2), std::u16string);

    // Downloaded bytes are read, never a local file of the same name.
    const std::u16string local = write("local.ini", "[autopilot] { 1 2 3 4 5 }");
    // The local file starts with longitude 1 and the download with 9, so the longitude alone tells
    // which of the two was read.
    const std::string download = "[autopilot] { 9 8 1 0 0 }";
    RefPtr<SchemaObject> read = context->loadData(local.c_str(), download.data(), download.size(), 2);
    auto* view = dynamic_cast<View*>(read.get());
    ASSERT_NE(view, nullptr);
    EXPECT_DOUBLE_EQ(view->getLongitude(), 9.0);
    // Five is the whole length of this text. It holds neither places nor an autopilot block, so
    // the result is null without an exception; null data with a length, in the next line, must
    // throw.
    EXPECT_EQ(context->loadData(local.c_str(), "[a] 1", 5, 2), nullptr);
    EXPECT_THROW(context->loadData(local.c_str(), nullptr, 5, 2), std::u16string);
}
