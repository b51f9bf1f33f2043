// Filled polygons rendered tile by tile on the off-screen device into their
// texture: the fill opaque, both holes and the texture's border transparent;
// nothing outside the view.
#include "overlays/kuPolygonTexture.h"
#include "render/context/kuMessageSink.h"
#include "core/kuOptions.h"
#include "terrain/kuTerrainDrawList.h"

#include "core/nav/kuViewState.h"

#include "landbook/Features.h"
#include "landbook/Vocabulary.h"

#include "kitDx8TestSupport.h"
#include "qxImage.h"
#include "qxMetaObject.h"
#include "qxMetaRegistry.h"

#include <gtest/gtest.h>

#include <memory>

using namespace ku::ZARN;
namespace lb = ku::landbook;

namespace {

// Corners are in normalised units (degrees / 180), so 0.1 becomes 18 degrees. The ring runs
// counter-clockwise and repeats its first point to close itself.
lb::RefPtr<lb::SchemaObject> ring(double x0, double y0, double x1, double y1)
{
    lb::RefPtr<lb::SchemaObject> r = lb::vocabulary()->linearRing->createInstance(nullptr, lb::KmlId());
    static_cast<lb::Geometry*>(r.get())->setCoordinates(
        {{x0 * 180, y0 * 180, 0}, {x1 * 180, y0 * 180, 0}, {x1 * 180, y1 * 180, 0}, {x0 * 180, y1 * 180, 0},
         {x0 * 180, y0 * 180, 0}});
    return r;
}

// Each test starts with one visible placemark holding a square from 0.1 to 0.3 with two holes, a
// 64 x 64 device and a view that covers the whole globe.
struct PolygonTextureTest : ::testing::Test {
    qxDxVisualContext* vc = nullptr;
    lb::RefPtr<lb::Placemark> placemark;
    lb::RefPtr<lb::Polygon> polygon;

    void SetUp() override
    {
        lb::gInitialize(6378137.0);
        // A back buffer with alpha, as the render context makes it.
        qxVisualContext::registerClass();
        qxMetaObject* meta = qxFindMetaObject("qxVisualContext");
        ASSERT_NE(meta, nullptr);
        vc = dynamic_cast<qxDxVisualContext*>(meta->createInstance(nullptr));
        ASSERT_NE(vc, nullptr);
        // The 64 x 64 target is smaller than the 128 texel texture the tests expect, so the
        // polygon has to be drawn in several tiles.
        qxGfxRenderDestinationDesc desc{QX_GFX_RENDERDESTINATION_DOUBLE_BUFFERED_VISUAL, 64, 64, 24, 8, 24, 8, -1.0f};
        vc->createRenderDestination(desc);
        ASSERT_EQ(vc->initializeDevice(), 0);
        kuViewState* vs = kuViewState::createSingleton();
        // No motion model runs here, so the visible box is filled in by hand: 180W to 180E and 90S
        // to 90N, which contains the polygon.
        vs->getRecord(0).visibleBox.min.set(-1, -0.5, 0);
        vs->getRecord(0).visibleBox.max.set(1, 0.5, 0);
        const lb::Vocabulary* v = lb::vocabulary();
        // The result of createInstance lives until the end of the statement, so the new RefPtr
        // holds its own reference before that one is dropped.
        placemark = lb::RefPtr<lb::Placemark>(
            static_cast<lb::Placemark*>(v->placemark->createInstance(nullptr, lb::KmlId()).get()));
        placemark->setVisibility(true);
        polygon = lb::RefPtr<lb::Polygon>(static_cast<lb::Polygon*>(v->polygon->createInstance(nullptr, lb::KmlId()).get()));
        auto outer = ring(0.1, 0.1, 0.3, 0.3);
        v->outerBoundary->set(polygon.get(), outer.get(), 0);
        auto a = ring(0.12, 0.12, 0.16, 0.16), b = ring(0.24, 0.22, 0.28, 0.28);
        // Both holes go in with index -1, which appends; the tests probe each of them, so the
        // second must not replace the first.
        v->innerBoundaries->set(polygon.get(), a.get(), -1);
        v->innerBoundaries->set(polygon.get(), b.get(), -1);
        placemark->setGeometry(polygon.get());
    }
    // Textures are locals of the test bodies and are gone by now, so the context outlives them. A
    // failed assertion in SetUp still leads here, hence the null check on vc.
    void TearDown() override
    {
        kuViewState::destroySingleton();
        if (vc)
            vc->unref();
    }
};

// Alpha of the texel under normalised (x, y) of the texture over extent e.
int alphaAt(qxImage* image, int size, const kuBoundingBoxd& e, double x, double y)
{
    // For x = 0.14 over an extent of 0.1 to 0.3 and size 128, 0.04 / 0.2 * 128 = 25.6 gives column
    // 25. A point on the far edge would give 128, one past the last column, so probes stay below
    // it.
    const int u = int((x - e.min.x) / (e.max.x - e.min.x) * size);
    const int row = int((y - e.min.y) / (e.max.y - e.min.y) * size); // texture row 0 is the south
    // The image read back runs bottom-up: its last row is the texture's first.
    const uint8_t* p = image->getPixelAddress(u, size - 1 - row);
    return p ? p[3] : -1;
}

} // namespace

TEST_F(PolygonTextureTest, TheFillIsOpaqueAndBothHolesStayOpen)
{
    kuPolygonTexture texture(vc);
    // onCreate finds the polygon through the placemark's geometry; addPolygon is not called here.
    texture.onCreate(placemark.get(), 0);
    ASSERT_EQ(texture.polygonCount(), 1u);
    vc->setViewport(0, 0, 64, 64, 0, 1);
    vc->beginScene();
    texture.update();
    vc->finish();
    ASSERT_TRUE(texture.valid());
    EXPECT_EQ(texture.textureSize(), 128); // in 2 x 2 tiles of the 64 x 64 viewport
    const kuBoundingBoxd e = texture.extent();
    // The extent is the polygon's own bounds, not the view's, so all 128 texels are spent on the
    // polygon.
    EXPECT_NEAR(e.min.x, 0.1, 1e-12);
    EXPECT_NEAR(e.max.y, 0.3, 1e-12);

    qxImage* image = qxCreateImage(nullptr);
    ASSERT_TRUE(vc->readPixels(texture.textureId(), image, 0, 0, 128, 128));
    struct Probe {
        const char* what;
        double x, y;
        bool filled;
    };
    // The middle probe falls at about texel 64 both ways, where the four tiles meet, so a seam
    // between tiles would show up there.
    const Probe probes[] = {
        {"fill, south-east", 0.25, 0.15, true},   {"fill, north-west", 0.13, 0.27, true},
        {"fill, middle", 0.2, 0.2, true},         {"first hole", 0.14, 0.14, false},
        {"second hole", 0.26, 0.25, false},       {"border texel", 0.1, 0.1, false},
    };
    for (const Probe& p : probes) {
        const int a = alphaAt(image, 128, e, p.x, p.y);
        if (p.filled)
            EXPECT_GT(a, 200) << p.what;
        else
            EXPECT_LT(a, 50) << p.what;
    }
    image->unref();

    kuDrapedOverlay o;
    ASSERT_TRUE(texture.asOverlay(o));
    EXPECT_NEAR(o.cornerX, 0.1, 1e-12);
    // Terrain texture coordinates are (x + 1) / 2, so a width of 0.2 spans 0.1 of them and the
    // scale onto [0, 1] is 1 / 0.1 = 10.
    EXPECT_NEAR(o.textureMatrix[0], 2 / 0.2, 1e-9);
}

TEST_F(PolygonTextureTest, PolygonsOutsideTheViewOrHiddenLeaveTheTextureInvalid)
{
    kuPolygonTexture texture(vc);
    ASSERT_TRUE(texture.addPolygon(placemark.get(), polygon.get()));
    // The same placemark and polygon pair is taken only once; a repeat returns false.
    EXPECT_FALSE(texture.addPolygon(placemark.get(), polygon.get()));
    vc->setViewport(0, 0, 64, 64, 0, 1);
    vc->beginScene(); // the texture is brought up to date inside the frame
    kuViewRecord& r = kuViewState::getSingleton()->getRecord(0);
    r.visibleBox.min.set(-0.9, -0.4, 0);
    r.visibleBox.max.set(-0.5, 0.0, 0);
    texture.update();
    EXPECT_FALSE(texture.valid());
    kuDrapedOverlay o;
    EXPECT_FALSE(texture.asOverlay(o));
    // The full view comes back before the placemark is hidden, so only its visibility can make the
    // texture invalid this time.
    r.visibleBox.min.set(-1, -0.5, 0);
    r.visibleBox.max.set(1, 0.5, 0);
    placemark->setVisibility(false);
    texture.update();
    EXPECT_FALSE(texture.valid());
    placemark->setVisibility(true);
    texture.update();
    EXPECT_TRUE(texture.valid());
    vc->finish();
}

TEST_F(PolygonTextureTest, TheKmlPolyStyleGivesTheFillItsColourOrLeavesOnlyTheOutline)
{
    const lb::Vocabulary* v = lb::vocabulary();
    lb::RefPtr<lb::SchemaObject> style = v->style->createInstance(nullptr, lb::KmlId());
    lb::Schema* polySchema = nullptr;
    // getField also hands back the schema of the field's objects through polySchema, which is then
    // used to create the PolyStyle.
    auto* field = dynamic_cast<const lb::Schema::ObjField*>(v->style->getField(u"PolyStyle", &polySchema));
    ASSERT_NE(field, nullptr);
    lb::RefPtr<lb::SchemaObject> poly = polySchema->createInstance(nullptr, lb::KmlId());
    auto* colour = dynamic_cast<const lb::ColorField*>(poly->getSchema()->getField(u"color"));
    auto* fill = dynamic_cast<const lb::BoolField*>(poly->getSchema()->getField(u"fill"));
    ASSERT_NE(colour, nullptr);
    ASSERT_NE(fill, nullptr);
    colour->setValue(poly.get(), 0xff0000ffu); // KML's aabbggrr: opaque red
    field->set(style.get(), poly.get(), 0);
    v->styleSelector->set(placemark.get(), style.get(), -1);

    kuPolygonTexture texture(vc);
    texture.addPolygon(placemark.get(), polygon.get());
    vc->setViewport(0, 0, 64, 64, 0, 1);
    // Redraws the texture and returns its middle texel with alpha in the top byte, then red, green
    // and blue; opaque red reads as 0xffff0000.
    auto centre = [&] {
        vc->beginScene();
        texture.update();
        vc->finish();
        qxImage* image = qxCreateImage(nullptr);
        EXPECT_TRUE(vc->readPixels(texture.textureId(), image, 0, 0, 128, 128));
        const kuBoundingBoxd e = texture.extent();
        const int u = int((0.2 - e.min.x) / (e.max.x - e.min.x) * 128), row = int((0.2 - e.min.y) / (e.max.y - e.min.y) * 128);
        const uint8_t* p = image->getPixelAddress(u, 127 - row);
        const uint32_t bgra = p ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24 : 0;
        image->unref();
        return bgra;
    };
    const uint32_t red = centre();
    EXPECT_EQ(red >> 24, 255u);
    EXPECT_GT((red >> 16) & 0xFF, 200u); // red
    EXPECT_LT(red & 0xFF, 50u);          // no blue
    // The polygon was added before this change, so the next update has to pick up the new style
    // without the polygon being added again.
    fill->setValue(poly.get(), false);
    EXPECT_LT(centre() >> 24, 50u); // the outline only: the middle stays open
}

namespace {
// The sink is built from plain functions, which cannot capture a local, so the titles are
// collected in a global.
std::vector<QString> gShown;
void keepMessage(const QString&, const QString& title, const QString&) { gShown.push_back(title); }
bool answerNo(const QString&, const QString&, bool) { return false; }
} // namespace

TEST_F(PolygonTextureTest, SwitchedOffFillsAreRefusedAndTheUserIsToldOnce)
{
    // The sink is installed by address; being static, it stays alive for as long as it is
    // installed.
    static const kuMessageSink sink{keepMessage, answerNo};
    installMessageSink(&sink);
    RenderingOptions::sInstance.fillPolysEnable.setValue(0);
    kuPolygonTexture texture(vc);
    EXPECT_FALSE(texture.addPolygon(placemark.get(), polygon.get()));
    EXPECT_FALSE(texture.addPolygon(placemark.get(), polygon.get()));
    kuPolygonTexture other(vc);
    // A second texture is refused too, yet one message is expected in total, so having told the
    // user is not remembered per texture.
    EXPECT_FALSE(other.addPolygon(placemark.get(), polygon.get()));
    // The option and the sink are shared by the whole process. They are put back before the ASSERT
    // below, which would leave the test early on failure and keep fills off for later tests.
    RenderingOptions::sInstance.fillPolysEnable.setValue(1);
    installMessageSink(nullptr);
    ASSERT_EQ(gShown.size(), 1u);
    EXPECT_EQ(gShown[0], QStringLiteral("Filled Polygons Deactivated"));
    // The refused calls must not have recorded the polygon, or this one would be turned down as a
    // repeat.
    EXPECT_TRUE(texture.addPolygon(placemark.get(), polygon.get()));
}
