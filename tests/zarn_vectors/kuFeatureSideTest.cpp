// The feature context's questions to the renderer, answered while a render
// context runs: the adjusters of the overlays its managers made, and the
// pixels of an icon's image (made on first ask, reloaded when the icon is
// newer); before the render context and after its teardown, nothing.
#include "overlays/kuOverlayAdjuster.h"

#include "core/nav/kuViewState.h"
#include "core/seams/LandbookContextImpl.h"
#include "render/context/RenderContextImpl.h"
#include "render/texture/kuTexture.h"

#include "bedrock/Timer.h"
#include "landbook/Icon.h"

#include "qxCore.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

using namespace ku::ZARN;
namespace lb = ku::landbook;
namespace fs = std::filesystem;

namespace {

// A PNG of one colour (RGBA).
std::string solidPng(int w, int h, uint32_t rgba)
{
    std::string raw;
    for (int y = 0; y < h; ++y) {
        raw += char(0);
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c)
                raw += char((rgba >> (24 - 8 * c)) & 0xFF);
    }
    uLongf size = compressBound(uLong(raw.size()));
    std::string z(size, '\0');
    compress(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()));
    z.resize(size);
    auto be = [](uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
    auto chunk = [&](const std::string& type, const std::string& body) {
        const std::string tb = type + body;
        return be(uint32_t(body.size())) + tb +
               be(uint32_t(crc32(0, reinterpret_cast<const Bytef*>(tb.data()), uInt(tb.size()))));
    };
    const std::string ihdr = be(uint32_t(w)) + be(uint32_t(h)) + std::string{8, 6, 0, 0, 0};
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", z) + chunk("IEND", "");
}

std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

lb::SchemaObject* byId(LandbookContext* lc, const char16_t* id)
{
    return dynamic_cast<lb::SchemaObject*>(lc->findObject(id));
}

// Asks until the image has loaded (the texture loads on timer ticks).
const uint8_t* pixelsOf(LandbookContext* lc, lb::Icon* icon, int32_t& w, int32_t& h, int32_t& b, int32_t& p,
                        uint32_t wantRgba)
{
    auto& timers = ku::PumpedTimerManager::defaultManager();
    for (int i = 0; i < 300; ++i) {
        const auto* first = static_cast<const uint8_t*>(lc->getIconPixels(icon, w, h, b, p));
        if (first && b == 4 && uint32_t(first[0]) << 24 == (wantRgba & 0xFF000000u) &&
            uint32_t(first[1]) << 16 == (wantRgba & 0x00FF0000u))
            return first;
        timers.waitForPosted(0.01);
        timers.pump();
    }
    return static_cast<const uint8_t*>(lc->getIconPixels(icon, w, h, b, p));
}

} // namespace

TEST(FeatureRenderSide, TheRunningRenderContextAnswersForOverlaysAndIcons)
{
    const fs::path folder = fs::temp_directory_path() / ("feature-side-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path image = folder / "legend.png";
    std::ofstream(image, std::ios::binary) << solidPng(16, 8, 0xFF0000FFu);
    kuTexture::setCacheFolder(folder.string());

    LandbookContext* lc = LandbookContextImpl::getSingleton();
    ASSERT_NE(lc, nullptr);
    const std::string kml = R"(<kml xmlns="http://www.opengis.net/kml/2.2"><Document>
  <GroundOverlay id="ground"><LatLonBox><north>20</north><south>0</south><east>10</east><west>-10</west></LatLonBox></GroundOverlay>
  <ScreenOverlay id="legend"><Icon><href>)" + image.string() + R"(</href></Icon></ScreenOverlay>
  <Placemark id="place"><Point><coordinates>1,2</coordinates></Point></Placemark>
</Document></kml>)";
    int32_t w = 0, h = 0, b = 0, p = 0;
    {
        // Before the render context: not there yet.
        LandbookContext::ObjectRef early = lc->loadData(u"early.kml", kml.data(), kml.size(), 2);
        ASSERT_TRUE(early);
        EXPECT_EQ(lc->getOverlayAdjuster(byId(lc, u"ground")), nullptr);
    }

    qxCoreSetSettingsText("");
    kuViewState::createSingleton();
    RenderContextImpl* rc = RenderContextImpl::getSingleton();
    InitInfoX info;
    info.width = 64;
    info.height = 64;
    ASSERT_EQ(rc->init(info), 0);
    {
        // Overlays read now join the managers as they are made.
        LandbookContext::ObjectRef root = lc->loadData(u"overlays.kml", kml.data(), kml.size(), 2);
        ASSERT_TRUE(root);
        lb::SchemaObject* ground = byId(lc, u"ground");
        lb::SchemaObject* legend = byId(lc, u"legend");
        ASSERT_NE(ground, nullptr);
        ASSERT_NE(legend, nullptr);

        auto* g = static_cast<OverlayAdjuster*>(lc->getOverlayAdjuster(ground));
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->getOverlay(), ground);
        g->setMode(kAdjustScale);
        EXPECT_EQ(g->getMode(), kAdjustScale);
        auto* s = static_cast<OverlayAdjuster*>(lc->getOverlayAdjuster(legend));
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->getOverlay(), legend);
        EXPECT_EQ(s->hitTest(0, 0), -1); // screen overlays have no handles
        EXPECT_EQ(lc->getOverlayAdjuster(byId(lc, u"place")), nullptr);
        EXPECT_EQ(lc->getOverlayAdjuster(nullptr), nullptr);
        EXPECT_EQ(rc->renderFrame(), 0); // the handles drawn with the frame

        // The icon's pixels, once its image has loaded: 16 x 8 red RGBA.
        lb::RefPtr<lb::Icon> icon = lb::Icon::create(wide(image.string()).c_str());
        const uint8_t* first = pixelsOf(lc, icon.get(), w, h, b, p, 0xFF0000FFu);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(w, 16);
        EXPECT_EQ(h, 8);
        EXPECT_EQ(b, 4);
        EXPECT_EQ(p, 64);
        EXPECT_EQ(first[0], 255);
        EXPECT_EQ(first[1], 0);
        // A newer icon of a changed file: the texture is reloaded.
        std::ofstream(image, std::ios::binary | std::ios::trunc) << solidPng(16, 8, 0x00FF00FFu);
        fs::last_write_time(image, fs::last_write_time(image) + std::chrono::seconds(10));
        ++lb::Icon::sRefreshStamp;
        lb::RefPtr<lb::Icon> newer = lb::Icon::create(wide(image.string()).c_str());
        first = pixelsOf(lc, newer.get(), w, h, b, p, 0x00FF00FFu);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first[0], 0);
        EXPECT_EQ(first[1], 255);

        // After the render context's teardown nothing answers.
        RenderContextImpl::destroySingleton();
        EXPECT_EQ(lc->getOverlayAdjuster(ground), nullptr);
        EXPECT_EQ(lc->getIconPixels(icon.get(), w, h, b, p), nullptr);
        EXPECT_EQ(w + h + b + p, 0);
    }
    kuViewState::destroySingleton();
    LandbookContextImpl::destroySingleton();
    ku::PumpedTimerManager::defaultManager().pump();
    fs::remove_all(folder);
}
