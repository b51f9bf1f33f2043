// Screen overlays: KML's anchor and size units in the placement's form, the
// draw order, and an image drawn on the off-screen device where its anchors
// put it.
#include "overlays/kuScreenOverlayManager.h"

#include "core/nav/kuViewState.h"
#include "render/texture/kuTexture.h"

#include "bedrock/Timer.h"
#include "landbook/Vocabulary.h"

#include "kitDx8TestSupport.h"
#include "qxGfxEnums.h"
#include "qxMetaObject.h"
#include "qxMetaRegistry.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace ku::ZARN;
namespace lb = ku::landbook;
namespace fs = std::filesystem;

namespace {

// A PNG of one colour (RGBA).
std::string solidPng(int w, int h, uint32_t rgba)
{
    // PNG wants each row led by a filter byte; 0 means the bytes follow unfiltered. The colour
    // goes in from its top byte down, so 0xFF0000FF gives FF 00 00 FF, an opaque red.
    std::string raw;
    for (int y = 0; y < h; ++y) {
        raw += char(0);
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c)
                raw += char((rgba >> (24 - 8 * c)) & 0xFF);
    }
    // compress reads size as the room available and writes back the length used, so the buffer
    // starts at the worst case and is cut down afterwards; otherwise IDAT would carry trailing
    // zeros.
    uLongf size = compressBound(uLong(raw.size()));
    std::string z(size, '\0');
    compress(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()));
    z.resize(size);
    // PNG integers are big-endian whatever the host's byte order; each cast to char keeps just the
    // low byte of the shifted value.
    auto be = [](uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
    // A chunk's length counts the body alone, while its CRC covers the type and the body, hence
    // the joined string.
    auto chunk = [&](const std::string& type, const std::string& body) {
        const std::string tb = type + body;
        return be(uint32_t(body.size())) + tb +
               be(uint32_t(crc32(0, reinterpret_cast<const Bytef*>(tb.data()), uInt(tb.size()))));
    };
    // After width and height: 8 bits a channel, colour type 6 (RGBA), then the standard
    // compression, filter method and no interlacing.
    const std::string ihdr = be(uint32_t(w)) + be(uint32_t(h)) + std::string{8, 6, 0, 0, 0};
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", z) + chunk("IEND", "");
}

// Gives the overlay one of its pairs (screenXY, overlayXY, size).
void setPair(lb::SchemaObject* overlay, const char16_t* element, double x, double y, const char16_t* xunits,
             const char16_t* yunits)
{
    // getField also hands back, through its second argument, the schema of the element's value;
    // the pair is created from that, so one helper serves all three elements.
    lb::Schema* schema = nullptr;
    auto* field = dynamic_cast<const lb::Schema::ObjField*>(overlay->getSchema()->getField(element, &schema));
    // A failed assertion here leaves just this helper; the calling test runs on with the pair
    // unset.
    ASSERT_NE(field, nullptr);
    ASSERT_NE(schema, nullptr);
    lb::RefPtr<lb::SchemaObject> pair = schema->createInstance(nullptr, lb::KmlId());
    dynamic_cast<const lb::DoubleField*>(pair->getSchema()->getField(u"x"))->setValue(pair.get(), x);
    dynamic_cast<const lb::DoubleField*>(pair->getSchema()->getField(u"y"))->setValue(pair.get(), y);
    pair->getSchema()->getField(u"xunits")->fromString(pair.get(), xunits, 0);
    pair->getSchema()->getField(u"yunits")->fromString(pair.get(), yunits, 0);
    field->set(overlay, pair.get(), 0);
}

// The result takes its own reference while the local one still holds the overlay, so the object
// survives the return.
lb::RefPtr<lb::ScreenOverlay> screenOverlay(int drawOrder = 0)
{
    lb::RefPtr<lb::SchemaObject> o = lb::vocabulary()->screenOverlay->createInstance(nullptr, lb::KmlId());
    auto* s = static_cast<lb::ScreenOverlay*>(o.get());
    s->setVisibility(true);
    dynamic_cast<const lb::IntField*>(s->getSchema()->getField(u"drawOrder"))->setValue(s, drawOrder);
    return lb::RefPtr<lb::ScreenOverlay>(s);
}

} // namespace

TEST(ScreenOverlayFields, KmlUnitsBecomeThePlacementsForm)
{
    struct Case {
        double v;
        const char16_t* units;
        float anchor, size;
    };
    // One float has to tell fractions from pixels. Anchors from 0 to 1 are fractions, larger ones
    // pixels and negative ones pixels from the far edge: 10 insetPixels becomes -10, and an inset
    // of 0 is the far edge itself, 1. One pixel becomes 1.0001 so as not to read as the whole
    // extent, and half a pixel drops to 0. A size of -1 is kept, though the same anchor becomes 0.
    const Case cases[] = {
        {0.25, u"fraction", 0.25f, 0.25f}, {10, u"pixels", 10, 10},          {1, u"pixels", 1.0001f, 1.0001f},
        {10, u"insetPixels", -10, 1},      {0, u"insetPixels", 1, 0},        {-1, u"fraction", 0, -1},
        {0, u"pixels", 0, 0},              {0.5, u"pixels", 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(kuAnchorValue(c.v, c.units), c.anchor) << c.v;
        // The size column of the insetPixels rows is not compared.
        if (std::u16string_view(c.units) != u"insetPixels")
            EXPECT_FLOAT_EQ(kuSizeValue(c.v, c.units), c.size) << c.v;
    }

    lb::gInitialize(6378137.0);
    auto o = screenOverlay(3);
    // The two axes get different units, so a mix-up of x and y would show: -10 against 0.5.
    setPair(o.get(), u"screenXY", 10, 0.5, u"insetPixels", u"fraction");
    setPair(o.get(), u"overlayXY", 1, 1, u"fraction", u"fraction");
    setPair(o.get(), u"size", -1, 0, u"fraction", u"fraction");
    const kuScreenOverlayFields f = kuReadScreenOverlay(o.get());
    EXPECT_FLOAT_EQ(f.layout.screenX, -10);
    EXPECT_FLOAT_EQ(f.layout.screenY, 0.5f);
    EXPECT_FLOAT_EQ(f.layout.overlayX, 1);
    EXPECT_FLOAT_EQ(f.layout.sizeX, -1);
    EXPECT_FLOAT_EQ(f.layout.sizeY, 0);
    EXPECT_EQ(f.drawOrder, 3);
    EXPECT_FLOAT_EQ(f.opacity, 1);
}

TEST(ScreenOverlayManager, OverlaysGoInDrawOrderAndEachOnce)
{
    lb::gInitialize(6378137.0);
    // Ordering needs no device, so the manager gets no context.
    kuScreenOverlayManager m(nullptr);
    auto a = screenOverlay(3), b = screenOverlay(1), c = screenOverlay(3);
    EXPECT_TRUE(m.add(a.get()));
    // onCreate enters the overlay just as add does, which is why adding b again below is refused.
    m.onCreate(b.get(), 0);
    EXPECT_TRUE(m.add(c.get()));
    EXPECT_FALSE(m.add(b.get()));
    const auto order = m.order();
    ASSERT_EQ(order.size(), 3u);
    // b comes first with order 1; a and c share order 3 and keep the order in which they were
    // added.
    EXPECT_EQ(order[0], b.get());
    EXPECT_EQ(order[1], a.get());
    EXPECT_EQ(order[2], c.get());
}

TEST(ScreenOverlayManager, TheImageIsDrawnWhereItsAnchorsPutIt)
{
    lb::gInitialize(6378137.0);
    qxVisualContext::registerClass();
    qxMetaObject* meta = qxFindMetaObject("qxVisualContext");
    ASSERT_NE(meta, nullptr);
    auto* vc = dynamic_cast<qxDxVisualContext*>(meta->createInstance(nullptr));
    ASSERT_NE(vc, nullptr);
    qxGfxRenderDestinationDesc desc{QX_GFX_RENDERDESTINATION_DOUBLE_BUFFERED_VISUAL, 64, 64, 24, 8, 24, 8, -1.0f};
    vc->createRenderDestination(desc);
    ASSERT_EQ(vc->initializeDevice(), 0);

    const fs::path folder = fs::temp_directory_path() / ("screen-overlays-" + std::to_string(::getpid()));
    fs::create_directories(folder / "program" / "res");
    // This image is opaque blue, so if it were drawn in place of the overlay's own, no probe for
    // red would pass.
    std::ofstream(folder / "program" / "res" / "notfound.png", std::ios::binary) << solidPng(4, 4, 0x0000FFFFu);
    std::ofstream(folder / "red.png", std::ios::binary) << solidPng(16, 8, 0xFF0000FFu);
    kuTexture::setResourceRoot((folder / "program").string());
    kuTexture::setCacheFolder(folder.string());
    kuIconTextureManager::createSingleton(vc);
    {
        // The inner scope ends the manager and the overlay before the icon texture manager and the
        // context they draw with are torn down.
        kuScreenOverlayManager m(vc);
        auto o = screenOverlay();
        const std::string path = (folder / "red.png").string();
        o->setIcon(lb::Icon::create(std::u16string(path.begin(), path.end()).c_str()).get());
        // Its top-right corner 10 pixels inside the viewport's, at its own size.
        setPair(o.get(), u"screenXY", 10, 10, u"insetPixels", u"insetPixels");
        setPair(o.get(), u"overlayXY", 1, 1, u"fraction", u"fraction");
        m.add(o.get());
        auto& timers = ku::PumpedTimerManager::defaultManager();
        // The image need not be ready at the first draw, so each pass pumps the timers and draws
        // again until something is drawn. The limit of 300 turns an image that never arrives into
        // a failed assertion rather than a hang.
        for (int i = 0; i < 300 && m.drawnCount() == 0; ++i) {
            timers.waitForPosted(0.01);
            timers.pump();
            vc->beginScene();
            vc->clear(QX_GFX_RENDER_BUFFER_BITS_COLOR);
            m.draw(64, 64);
            vc->finish();
        }
        ASSERT_EQ(m.drawnCount(), 1);
        struct Probe {
            int x, y; // from the top row
            bool red;
        };
        // In the 64 pixel frame the 16 by 8 image has its right edge at 64 - 10 = 54 and its top
        // at 10, so it covers x 38 to 54 and y 10 to 18. Three probes lie inside, two of them
        // close to opposite corners; the other four lie just beyond each edge.
        const Probe probes[] = {{45, 14, true}, {39, 11, true}, {53, 17, true}, {36, 14, false},
                                {56, 14, false}, {45, 8, false}, {45, 20, false}};
        for (const Probe& p : probes) {
            const Rgb c = pixelAt(vc, p.x, p.y);
            EXPECT_EQ(near(c, 255, 0, 0, 8), p.red) << p.x << "," << p.y << ": " << c.r << " " << c.g << " " << c.b;
        }
        // Screen bounds of the window's upper-right quarter: that quarter
        // fills the frame, the image twice its size.
        kuViewState* vs = kuViewState::createSingleton();
        // The full window spans -1 to 1, so 0 to 1 on both axes selects the upper-right quarter,
        // window pixels 32 to 64 across and 0 to 32 down.
        vs->getRecord(0).setOrtho(0, 1, 0, 1, 1, -1);
        vc->beginScene();
        vc->clear(QX_GFX_RENDER_BUFFER_BITS_COLOR);
        m.draw(64, 64);
        vc->finish();
        kuViewState::destroySingleton();
        // Window x maps to (x - 32) * 2 and y to y * 2, so the image now covers x 12 to 44 and y
        // 20 to 36; the outer probes stand about three pixels off each edge.
        const Probe quarter[] = {{28, 28, true}, {14, 22, true}, {42, 34, true}, {9, 28, false},
                                 {47, 28, false}, {28, 17, false}, {28, 39, false}};
        for (const Probe& p : quarter) {
            const Rgb c = pixelAt(vc, p.x, p.y);
            EXPECT_EQ(near(c, 255, 0, 0, 8), p.red) << p.x << "," << p.y << ": " << c.r << " " << c.g << " " << c.b;
        }
    }
    kuIconTextureManager::destroySingleton();
    // Work still posted to the timers runs here, while the context is alive.
    ku::PumpedTimerManager::defaultManager().pump();
    vc->unref();
    fs::remove_all(folder);
}
