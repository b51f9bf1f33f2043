// Layers, channels, channel levels of detail, places and the vector style
// table, built from settings texts.
#include "Cache/Database/kuDatabaseManager.h"
#include "Cache/Database/kuDatabaseRegistry.h"
#include "Cache/Database/kuVectorStyleTable.h"
#include "bedrock/System.h"
#include "core/kuOptions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using namespace ku::ZARN;
namespace lb = ku::landbook;

namespace {

// Entries of this type list their values in template order: image, legend, index, state. So { NULL
// "Maps" 1 1.0 } is a layer with legend Maps and channel index 1, shown; a state of 0.0 hides it.
constexpr const char16_t* kLayerTemplate =
    u"[templates] { <kuTemplate> [<kuLayer>] { <kuString> [image] NULL <kuString> [legend] NULL "
    u"<kuInt> [index] 0 <kuFloat> [state] 1.0 } }\n";

// Parses a settings text into a registry the caller owns. The parse status is dropped, so a
// mistake in a text shows up only through a test's checks on the result.
std::unique_ptr<kuDatabaseRegistry> parsed(const std::u16string& text)
{
    auto r = std::make_unique<kuDatabaseRegistry>();
    r->parseText(text.c_str(), int64_t(text.size()));
    return r;
}

class kuDatabaseLayersTest : public ::testing::Test {
protected:
    // A new manager for each test keeps one test's layers and places out of the next; m borrows
    // the singleton and must not be used after TearDown.
    void SetUp() override
    {
        kuDatabaseManager::createSingleton();
        m = kuDatabaseManager::getSingleton();
    }
    void TearDown() override { kuDatabaseManager::destroySingleton(); }
    kuDatabaseManager* m = nullptr;
};

} // namespace

// The index in the entry, not its order, places a channel. Indexes 0, 2 and 5 give a channel count
// of 5 + 1 = 6, with gaps at 1, 3 and 4 that hold no channel.
TEST_F(kuDatabaseLayersTest, LayerIndexesMakeChannelsByIndex)
{
    auto r = parsed(std::u16string(kLayerTemplate) +
                    u"[export] { [layers] { <kuLayer> [a] { NULL NULL 0 1.0 } <kuLayer> [b] { NULL NULL 2 0.0 } "
                    u"<kuLayer> [c] { \"icon.png\" NULL 5 1.0 } } }");
    m->createLayers(*r);
    EXPECT_EQ(m->channelCount(), 6);
    EXPECT_TRUE(m->isChannelVisible(0));
    EXPECT_FALSE(m->isChannelVisible(1)) << "no channel at 1";
    EXPECT_FALSE(m->isChannelVisible(2)) << "state 0";
    EXPECT_TRUE(m->isChannelVisible(5));
    EXPECT_FALSE(m->isChannelVisible(6));
    ASSERT_NE(m->channel(5), nullptr);
    EXPECT_EQ(m->channel(5)->getName(), u"c");
    EXPECT_EQ(m->channel(5)->getLayerIndex(), 5);
    ASSERT_NE(m->channel(5)->getIcon(), nullptr);
    EXPECT_EQ(m->channel(5)->getIcon()->getHref(), u"icon.png");
    ASSERT_EQ(m->layerFeatures().size(), 4u); // the root folder and three channels
    auto* root = dynamic_cast<lb::Folder*>(m->layerFeatures()[0].get());
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->getChildCount(), 3u);
    // A second build keeps the first.
    m->createLayers(*r);
    EXPECT_EQ(m->layerFeatures().size(), 4u);
}

// A legend names the folder a channel goes into. With a leading ! it still finds a folder of that
// name, so Rivers with "!Maps" joins Roads and Borders. Lakes has no legend and is in neither
// folder.
TEST_F(kuDatabaseLayersTest, LegendsGatherChannelsInFolders)
{
    auto r = parsed(std::u16string(kLayerTemplate) +
                    u"[export] { [layers] { <kuLayer> [Roads] { NULL \"Maps\" 0 1.0 } "
                    u"<kuLayer> [Borders] { NULL \"Maps\" 1 1.0 } <kuLayer> [Rivers] { NULL \"!Maps\" 2 1.0 } "
                    u"<kuLayer> [Lakes] { NULL NULL 3 1.0 } <kuLayer> [Water] { NULL NULL 4 1.0 } "
                    u"<kuLayer> [Extra] { NULL \"!Water\" 5 1.0 } } }");
    m->createLayers(*r);
    auto* root = dynamic_cast<lb::Folder*>(m->layerFeatures()[0].get());
    ASSERT_NE(root, nullptr);
    lb::Folder* maps = nullptr;
    lb::Folder* water = nullptr;
    // Whatever folder is not named Maps lands in water, which is why its name is checked
    // afterwards.
    for (size_t i = 0; i < root->getChildCount(); ++i)
        if (auto* f = dynamic_cast<lb::Folder*>(root->getChild(i)))
            (f->getName() == u"Maps" ? maps : water) = f;
    ASSERT_NE(maps, nullptr);
    EXPECT_EQ(maps->getChildCount(), 3u) << "Roads, Borders and Rivers";
    // "!Water" found no folder: the new one takes the channel named Water.
    ASSERT_NE(water, nullptr);
    EXPECT_EQ(water->getName(), u"Water");
    ASSERT_EQ(water->getChildCount(), 2u);
    EXPECT_EQ(water->getChild(0)->getName(), u"Water");
    EXPECT_EQ(water->getChild(1)->getName(), u"Extra");
    // The channel keeps its index 4 in the manager while its place in the tree moves into the new
    // folder.
    EXPECT_EQ(m->channel(4)->getParent(), water);
}

TEST_F(kuDatabaseLayersTest, TheTerrainLayerDrivesTheTerrainFlag)
{
    auto r = parsed(std::u16string(kLayerTemplate) +
                    u"[export] { [layers] { <kuLayer> [terrain] { NULL NULL 1 0.0 } } }");
    // Set to true first, so that the false after createLayers has to come from the layer's state
    // of 0.0.
    PlanetOptions::sInstance.terrainEnabled = true;
    m->createLayers(*r);
    EXPECT_FALSE(PlanetOptions::sInstance.terrainEnabled.load());
    m->channel(1)->setVisibility(true);
    EXPECT_TRUE(PlanetOptions::sInstance.terrainEnabled.load());
    m->channel(1)->setVisibility(false);
    EXPECT_FALSE(PlanetOptions::sInstance.terrainEnabled.load());
    m->clearLayers();
    EXPECT_EQ(m->channelCount() > 0 ? m->channel(1) : nullptr, nullptr);
}

TEST_F(kuDatabaseLayersTest, BadLayerInputGivesAUsableTree)
{
    struct Case {
        const char* what;
        std::u16string text;
        int channels;
        size_t features;
    };
    // Channel counts are the highest accepted index plus one, and features include the root
    // folder. Index -3 is skipped, leaving b at 1: 2 channels, root plus b. 4095 is the highest
    // index taken, giving 4096 channels; 4096 and 2000000000 are refused. With no layer accepted
    // there is no root folder either, hence 0 features. An entry of another type builds no
    // feature, yet its value 3 still counts: 4 channels.
    const Case cases[] = {
        {"no template", u"[export] { [layers] { <kuStruct> [a] { <kuInt> [x] 0 [y] 0 [i] 3 } } }", 4, 0},
        {"negative index", std::u16string(kLayerTemplate) +
                               u"[export] { [layers] { <kuLayer> [a] { NULL NULL -3 1.0 } <kuLayer> [b] { NULL NULL 1 1.0 } } }",
         2, 2},
        {"huge index", std::u16string(kLayerTemplate) + u"[export] { [layers] { <kuLayer> [a] { NULL NULL 2000000000 1.0 } } }",
         0, 0},
        {"index at the limit", std::u16string(kLayerTemplate) +
                                   u"[export] { [layers] { <kuLayer> [a] { NULL NULL 4095 1.0 } <kuLayer> [b] { NULL NULL 4096 1.0 } } }",
         4096, 2},
        {"no layers", std::u16string(kLayerTemplate), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = parsed(c.text);
        // createLayers keeps an existing build, so without this the layers of an earlier case
        // would answer for a later one.
        m->clearLayers();
        m->createLayers(*r);
        EXPECT_EQ(m->channelCount(), c.channels);
        EXPECT_EQ(m->layerFeatures().size(), c.features);
        // Runs two past the count. The answers are not compared; the calls only have to return for
        // gaps and for indexes out of range.
        for (int i = 0; i < c.channels + 2; ++i)
            m->isChannelVisible(unsigned(i));
    }
}

TEST_F(kuDatabaseLayersTest, ChannelLevelsOfDetail)
{
    // Builds a template of a channel index and 24 floats, level0 to level23, with defaults 0.25 to
    // 23.25. An entry such as { 2 } gives the channel index alone, so its levels are these
    // defaults.
    std::u16string lod = u"<kuTemplate> [<kuChannelLOD>] { <kuUint> [channelIndex] 0 ";
    for (int i = 0; i < 24; ++i) {
        std::string s = "<kuFloat> [level" + std::to_string(i) + "] " + std::to_string(i) + ".25 ";
        lod += std::u16string(s.begin(), s.end());
    }
    lod += u"} <kuTemplate> [<kuShortLOD>] { <kuUint> [channelIndex] 0 <kuFloat> [level0] 1 }";
    auto r = parsed(u"[templates] { <kuTemplate> [<kuLayer>] { <kuString> [image] NULL <kuString> [legend] NULL "
                    u"<kuInt> [index] 0 <kuFloat> [state] 1.0 } " + lod +
                    u" } [export] { [layers] { <kuLayer> [a] { NULL NULL 3 1.0 } } "
                    u"[channelLODs] { <kuChannelLOD> [x] { 2 } <kuChannelLOD> [y] { 9 } <kuShortLOD> [z] { 1 } } }");
    // Layers come first: the one at index 3 sets the channel count to 4, which bounds the indexes
    // createChannelLODs accepts. 2 fits although no layer sits there, 9 does not.
    m->createLayers(*r);
    m->createChannelLODs(*r);
    EXPECT_TRUE(m->hasChannelLOD(2));
    EXPECT_FALSE(m->hasChannelLOD(1)) << "another entry type";
    EXPECT_FALSE(m->hasChannelLOD(3));
    EXPECT_FALSE(m->hasChannelLOD(9)) << "beyond the channel count";
    EXPECT_EQ(m->getChannelLOD(2, 0), 1) << "0.25 rounded up";
    EXPECT_EQ(m->getChannelLOD(2, 23), 24);
    EXPECT_EQ(m->getChannelLOD(2, 24), 0);
    EXPECT_EQ(m->getChannelLOD(2, -1), 0);
}

TEST_F(kuDatabaseLayersTest, PlacesTakeTheirViewOrTheirPosition)
{
    // far gives viewLongitude 360.0 and gets a view from its own position; viewed gives 10.0 and
    // 7.5 and gets those in place of its 20.0 and 5.0.
    auto r = parsed(u"[export] { [places] { [newWorldPlaces] { "
                    u"<kuPlace> [far] { [longitude] 20.0 [latitude] -10.0 [altitude] 0.5 [viewLongitude] 360.0 } "
                    u"<kuPlace> [viewed] { [longitude] 20.0 [latitude] 5.0 [viewLongitude] 10.0 [viewLatitude] 7.5 "
                    u"[description] \"Text\" [url] \"http://example.org/\" } "
                    u"<kuStruct> [sub] { <kuPlace> [inner] { [longitude] 1.0 [iconID] 12 } } } } }");
    m->createPlaceFolders(*r);
    // The list is flat and depth first: sub comes before its child inner, so index 3 below is sub.
    ASSERT_EQ(m->placeFeatures().size(), 5u) << "folder, far, viewed, sub, inner";
    auto* folder = dynamic_cast<lb::Folder*>(m->placeFeatures()[0].get());
    ASSERT_NE(folder, nullptr);
    EXPECT_FALSE(folder->isVisible());
    auto* far = dynamic_cast<lb::Placemark*>(m->placeFeatures()[1].get());
    auto* viewed = dynamic_cast<lb::Placemark*>(m->placeFeatures()[2].get());
    ASSERT_TRUE(far && viewed);
    EXPECT_EQ(far->getName(), u"far");
    EXPECT_DOUBLE_EQ(far->getView()->getLongitude(), 20.0);
    EXPECT_DOUBLE_EQ(far->getView()->getLatitude(), -10.0);
    // An altitude in the settings is counted in planet radii but the view's range is not, so 0.5
    // becomes half the radius.
    EXPECT_DOUBLE_EQ(far->getView()->getRange(), 0.5 * ku::System::getPlanetRadius());
    const lb::Coordinates* c = far->getGeometry()->getCoordinates();
    ASSERT_TRUE(c && c->size() == 1);
    EXPECT_DOUBLE_EQ((*c)[0].x, 20.0);
    EXPECT_DOUBLE_EQ(viewed->getView()->getLongitude(), 10.0);
    EXPECT_DOUBLE_EQ(viewed->getView()->getLatitude(), 7.5);
    EXPECT_EQ(viewed->getDescription(), u"Text\nhttp://example.org/");
    EXPECT_TRUE(far->getDescription().empty());
    EXPECT_FALSE(viewed->isVisible());
    EXPECT_EQ(dynamic_cast<lb::Folder*>(m->placeFeatures()[3].get())->getName(), u"sub");
}

TEST_F(kuDatabaseLayersTest, OnePlaceIsReturnedWithoutAFolder)
{
    auto r = parsed(u"[export] { [places] { [newWorldPlaces] { <kuPlace> [only] { } } "
                    u"[newHiresPlaces] { <kuStruct> [x] { <kuInt> [notAPlace] 1 } } } }");
    // A list with one entry yields that entry itself with no folder round it, so it has no parent;
    // the third argument comes back as its access value.
    auto one = m->createPlaces(&r->exports.places.newWorldPlaces, *r, 3);
    ASSERT_NE(dynamic_cast<lb::Placemark*>(one.get()), nullptr);
    EXPECT_EQ(one->getParent(), nullptr);
    EXPECT_EQ(one->getAccess(), 3);
    auto none = m->createPlaces(&r->exports.places.newHiresPlaces, *r, 0);
    // One struct with nothing usable: an empty folder inside, returned alone.
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(m->createPlaces(&r->exports.places.recentPlaces, *r, 0), nullptr) << "an empty list";
    m->createPlaceFolders(*r);
    EXPECT_TRUE(m->placeFeatures().empty() || dynamic_cast<lb::Folder*>(m->placeFeatures()[0].get()));
}

TEST_F(kuDatabaseLayersTest, AHundredThousandPlacesAreReadAndBuilt)
{
    // PLACES overrides the size for a longer or shorter run; at 1000 or below the check on read
    // fails.
    const int kPlaces = std::getenv("PLACES") ? std::atoi(std::getenv("PLACES")) : 100000;
    std::u16string text = u"[export] { [places] { [newWorldPlaces] { ";
    for (int i = 0; i < kPlaces; ++i) {
        const std::string s = "<kuPlace> [p" + std::to_string(i) + "] { [longitude] " + std::to_string(i % 180) + " } ";
        text.append(s.begin(), s.end());
    }
    text += u"} } }";
    const auto start = std::chrono::steady_clock::now();
    kuDatabaseRegistry r;
    // The status is kept here, unlike in parsed(), because it decides which count is right: kuS_OK
    // means the whole list was read.
    const kuParseStatus st = r.parseText(text.c_str(), int64_t(text.size()));
    m->createPlaceFolders(r);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The parser's value budget may stop the list; what was read is built.
    const int read = r.exports.places.newWorldPlaces.childCount();
    EXPECT_GT(read, 1000);
    if (st.code == kuS_OK) {
        EXPECT_EQ(read, kPlaces);
    }
    EXPECT_EQ(m->placeFeatures().size(), size_t(read) + 1);
    EXPECT_LT(seconds, 20.0);
}

TEST(kuVectorStyleTable, RangesAreSortedAndTrimmed)
{
    using R = kuVectorStyleTable::Range;
    struct Case {
        const char* what;
        std::vector<R> in;
        std::vector<std::pair<int, int>> out;
    };
    // Both ends of a range are included, and the later start wins: {10, 20} ends at 14 when {15,
    // 30} follows. {5, 9} before {5, 7} would shrink to {5, 4}, which is empty, so it goes. {0,
    // 100} around {10, 20} keeps 0 to 9 and loses 21 to 100 as well, as a range is cut and not
    // split.
    const Case cases[] = {
        {"overlap", {{15, 30, nullptr}, {10, 20, nullptr}}, {{10, 14}, {15, 30}}},
        {"same start: the first is trimmed away", {{5, 9, nullptr}, {5, 7, nullptr}}, {{5, 7}}},
        {"disjoint", {{40, 50, nullptr}, {0, 3, nullptr}}, {{0, 3}, {40, 50}}},
        {"inside", {{0, 100, nullptr}, {10, 20, nullptr}}, {{0, 9}, {10, 20}}},
        {"none", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<R> r = c.in;
        kuVectorStyleTable::sortAndTrim(r);
        ASSERT_EQ(r.size(), c.out.size());
        for (size_t i = 0; i < r.size(); ++i) {
            EXPECT_EQ(r[i].start, c.out[i].first);
            EXPECT_EQ(r[i].end, c.out[i].second);
        }
    }
}

TEST_F(kuDatabaseLayersTest, StylesAndTheirCodeRanges)
{
    // Range a is written backwards, 0x14 = 20 to 0xA = 10, and is read as 10 to 20. b is 0xF = 15
    // to 0x1E = 30, so a is trimmed to 10 to 14. c names a style that does not exist.
    auto r = parsed(
        u"[templates] { <kuTemplate> [<kuProviderInfo>] { <kuInt> [id] 0 } }"
        u"[export] { [style] { [attr] { <kuStruct> [roads] { <kuUint> [labelColor] 0xFF112233 <kuFloat> [scale] 2.0 "
        u"<kuUint> [placement] 1 <kuString> [providerName] \"Maps Inc\" } "
        u"<kuStruct> [quiet] { <kuBool> [showLabels] false } } "
        u"[range] { <kuStruct> [a] { <kuString> [attrName] \"roads\" <kuUint> [start] 0x14 [end] 0xA } "
        u"<kuStruct> [b] { <kuString> [attrName] \"quiet\" <kuUint> [start] 0xF [end] 0x1E } "
        u"<kuStruct> [c] { <kuString> [attrName] \"nosuch\" <kuUint> [start] 0x64 [end] 0xC8 } } } "
        u"[provider] { [info] { <kuProviderInfo> [Maps Inc] { 42 } } } }");
    kuVectorStyleTable* t = kuVectorStyleTable::create(*r);
    ASSERT_EQ(t, kuVectorStyleTable::getSingleton());
    ASSERT_EQ(t->ranges().size(), 2u) << "the unknown style's range is dropped";
    EXPECT_EQ(t->ranges()[0].start, 10);
    EXPECT_EQ(t->ranges()[0].end, 14);
    EXPECT_EQ(t->ranges()[1].start, 15);
    EXPECT_EQ(t->findStyleId(12).text(), u"roads");
    EXPECT_EQ(t->findStyleId(30).text(), u"quiet");
    // 31 lies just past the last range, 5 before the first, and -1 is negative; each falls back to
    // the default id.
    EXPECT_EQ(t->findStyleId(31), lb::Style::getDefaultStyle()->getId());
    EXPECT_EQ(t->findStyleId(-1), lb::Style::getDefaultStyle()->getId());
    EXPECT_EQ(t->findStyleId(5), lb::Style::getDefaultStyle()->getId());
    lb::VectorStyle* roads = t->findStyle(12);
    ASSERT_NE(roads, nullptr);
    EXPECT_EQ(roads->info.labelColor, 0xFF112233u);
    // The settings declare a label color alone, and the geometry takes the same one.
    EXPECT_EQ(roads->info.geometryColor, 0xFF112233u);
    EXPECT_FLOAT_EQ(roads->info.geometryScale, 2.0f);
    EXPECT_EQ(roads->info.labelPlacement, lb::VectorStyle::sCenter);
    // The style names its provider by text; the id 42 comes from the provider entry called Maps
    // Inc. A style without a provider name gets 0.
    EXPECT_EQ(roads->info.providerId, 42);
    EXPECT_EQ(t->findStyle(20)->info.labelPlacement, lb::VectorStyle::sHide);
    EXPECT_EQ(t->findStyle(20)->info.providerId, 0);
    ASSERT_NE(t->defaultStyle(), nullptr);
    EXPECT_EQ(t->defaultStyle()->getId().text(), u"default");
    EXPECT_EQ(t->findStyle(1000), t->defaultStyle());
    kuVectorStyleTable::destroy();
    EXPECT_EQ(kuVectorStyleTable::getSingleton(), nullptr);
}
