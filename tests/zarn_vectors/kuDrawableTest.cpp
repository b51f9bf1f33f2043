// Drawables: the street ribbon's vertices at straight, gentle and sharp
// points, its label mode, the boundary's and street's draw rules, terrain
// following, and the draw entries that reach the visual context.
#include "vectors/kuDrawable.h"
#include "vectors/kuDrawableWalk.h"

#include "core/kuOptions.h"
#include "core/nav/kuViewState.h"
#include "terrain/kuQuadTreeWalk.h"

#include "landbook/Features.h"
#include "landbook/Fields.h"
#include "landbook/Layers.h"
#include "landbook/Vocabulary.h"

#include "qxRecordingVisualContext.h"
#include "qxVertexArray.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace ku::ZARN;
namespace lb = ku::landbook;

namespace {

struct Feature {
    lb::RefPtr<lb::Placemark> placemark;
    lb::RefPtr<lb::Geometry> geometry;
};

// A placemark with a line through normalised points.
Feature line(const std::vector<kuVec3d>& pts, const std::u16string& name = u"")
{
    const lb::Vocabulary* v = lb::vocabulary();
    Feature f;
    f.placemark = lb::RefPtr<lb::Placemark>(static_cast<lb::Placemark*>(v->placemark->createInstance(nullptr, lb::KmlId()).get()));
    lb::Coordinates c;
    for (const kuVec3d& p : pts)
        c.push_back({p.x * 180, p.y * 180, p.z});
    f.geometry = lb::RefPtr<lb::Geometry>(static_cast<lb::Geometry*>(v->lineString->createInstance(nullptr, lb::KmlId()).get()));
    f.geometry->setCoordinates(c);
    f.placemark->setGeometry(f.geometry.get());
    f.placemark->setVisibility(true);
    if (!name.empty())
        f.placemark->setName(name);
    return f;
}

struct DrawableTest : ::testing::Test {
    static void SetUpTestSuite() { lb::gInitialize(6378137.0); }
    kuDrawable* list = nullptr;
    kuVec3d origin;

    void SetUp() override
    {
        kuViewState* vs = kuViewState::createSingleton();
        kuViewRecord& r = vs->getRecord(0);
        r.visibleBox.min.set(-1, -0.5, 0);
        r.visibleBox.max.set(1, 0.5, 0);
        r.eyeSpherical.set(0, 0, 0.01);
        PlanetOptions::sInstance.planetState.setValue(1);
        setTerrainEnabled(false);
    }
    void TearDown() override
    {
        while (list)
            delete list;
        kuViewState::destroySingleton();
        RenderingOptions::sInstance.streetsScale.setValue(1.0f);
        sCullBoundaries.setValue(1);
    }
    static std::vector<kuVec3f> vertices(const kuDrawable& d)
    {
        std::vector<kuVec3f> out;
        for (uint32_t i = 0; i < d.vertexCount(); ++i) {
            qxVec3f p;
            d.vertices()->getPosition(i, &p);
            out.push_back({p.x, p.y, p.z});
        }
        return out;
    }
};

double dist(const kuVec3f& a, const kuVec3f& b)
{
    return std::sqrt(double(a.x - b.x) * (a.x - b.x) + double(a.y - b.y) * (a.y - b.y) + double(a.z - b.z) * (a.z - b.z));
}

} // namespace

TEST_F(DrawableTest, StreetRibbonsHaveTwoVerticesPerPointAndFourMorePerSharpTurn)
{
    struct Case {
        const char* what;
        std::vector<kuVec3d> points;
        uint32_t vertices;
        int sharp;
    };
    const Case cases[] = {
        {"two points", {{0, 0, 0}, {0.01, 0, 0}}, 4, 0},
        {"a right angle", {{0, 0, 0}, {0.01, 0, 0}, {0.01, 0.01, 0}}, 10, 1},
        {"a zig-zag of gentle turns", {{0, 0, 0}, {0.01, 0.002, 0}, {0.02, 0, 0}, {0.03, 0.002, 0}, {0.04, 0, 0}}, 10, 0},
        {"just below pi / 4", {{0, 0, 0}, {0.01, 0, 0}, {0.01 + 0.01 * std::cos(0.78), 0.01 * std::sin(0.78), 0}}, 6, 0},
        {"a turn back", {{0, 0, 0}, {0.01, 0, 0}, {0.0, 0.0001, 0}}, 10, 1},
        {"two sharp turns", {{0, 0, 0}, {0.01, 0, 0}, {0.01, 0.01, 0}, {0.0, 0.01, 0}}, 16, 2},
    };
    for (const Case& c : cases) {
        Feature f = line(c.points);
        auto* s = new Street(f.placemark.get(), f.geometry.get(), origin, 12, &list);
        EXPECT_EQ(Street::countSharpPoints(s->points()), c.sharp) << c.what;
        EXPECT_EQ(s->vertexCount(), c.vertices) << c.what;
        EXPECT_EQ(s->primitiveKind(), kuPRIM_TRIANGLE_STRIP) << c.what;
    }
}

TEST_F(DrawableTest, TheRibbonIsTwoHalfWidthsWideAndNeverZero)
{
    // Along the equator at longitude 0: the pair's normal points north and
    // south, 2 x 0.0032 x 2^-level of a half width each side.
    for (float scale : {1.0f, 0.0f}) {
        RenderingOptions::sInstance.streetsScale.setValue(scale);
        Feature f = line({{0, 0, 0}, {0.01, 0, 0}});
        Street s(f.placemark.get(), f.geometry.get(), origin, 8, &list);
        const auto v = vertices(s);
        ASSERT_EQ(v.size(), 4u);
        const double w = scale ? 2 * 0.0032 / 256 : 2e-7;
        const double across = std::sin(M_PI * w) * 2; // both sides, on the unit sphere
        EXPECT_NEAR(dist(v[0], v[1]), across, across * 1e-3) << scale;
        // Right of the direction of travel (east) is south: the first vertex.
        EXPECT_LT(v[0].y, v[1].y);
    }
}

TEST_F(DrawableTest, StreetLabelsRunAlongThePathOnlyWhenNamedWithoutIconAndDeep)
{
    struct Case {
        int level;
        std::u16string name;
        int icon;
        bool path;
    };
    const Case cases[] = {{11, u"Main", 0, true}, {10, u"Main", 0, false}, {11, u"", 0, false}, {11, u"Main", 532, false}};
    for (const Case& c : cases) {
        Feature f = line({{0, 0, 0}, {0.01, 0, 0}}, c.name);
        if (c.icon)
            f.placemark->setStyleUrlIcon(u"s", c.icon, nullptr);
        Street s(f.placemark.get(), f.geometry.get(), origin, c.level, &list);
        EXPECT_EQ(s.pathLabel(), c.path) << c.level;
    }
}

TEST_F(DrawableTest, BoundariesDrawOpaqueUnlessTheStyleSaysOtherwiseAndCullOutsideTheView)
{
    auto style = lb::VectorStyle::create(lb::SharedWString::create(u"styles-test"), u"b");
    ASSERT_TRUE(style);
    Feature f = line({{0.1, 0.1, 0}, {0.2, 0.1, 0}});
    f.placemark->setStyleUrlIcon(u"b", 0, nullptr);
    Boundary b(f.placemark.get(), f.geometry.get(), origin, 5, &list);
    // The style table's base is not this one: the drawable takes white.
    kuDrawEntry e;
    ASSERT_TRUE(b.draw(e, 1.0f, 0));
    EXPECT_EQ(e.colour, 0xFFFFFFFFu);
    EXPECT_EQ(e.kind, kuPRIM_LINE_STRIP);
    EXPECT_EQ(e.vertexCount, 2u);

    // Half faded with the planet shown: half the alpha.
    kuDrawEntry half;
    ASSERT_TRUE(b.draw(half, 0.5f, 0));
    EXPECT_EQ(half.colour >> 24, 127u);
    PlanetOptions::sInstance.planetState.setValue(0);
    kuDrawEntry opaque;
    ASSERT_TRUE(b.draw(opaque, 0.5f, 0));
    EXPECT_EQ(opaque.colour >> 24, 255u);
    PlanetOptions::sInstance.planetState.setValue(1);

    // Outside the view: culled unless culling is off.
    kuViewRecord& r = kuViewState::getSingleton()->getRecord(0);
    r.visibleBox.min.set(0.5, 0.5, 0);
    r.visibleBox.max.set(0.6, 0.6, 0);
    kuDrawEntry culled;
    EXPECT_FALSE(b.draw(culled, 1.0f, 0));
    sCullBoundaries.setValue(0);
    EXPECT_TRUE(b.draw(culled, 1.0f, 0));

    f.placemark->setVisibility(false);
    kuDrawEntry hidden;
    EXPECT_FALSE(b.draw(hidden, 1.0f, 0));
}

TEST_F(DrawableTest, SwitchingTheTerrainOffFlattensThePointsOnce)
{
    Feature f = line({{0.1, 0.1, 0}, {0.2, 0.1, 0}});
    auto* b = new Boundary(f.placemark.get(), f.geometry.get(), origin, 5, &list);
    EXPECT_EQ(b->terrainFit, 255);
    // Fitted to a terrain a little above the sphere first.
    auto* const elevation = kuDrawable::sElevation;
    kuDrawable::sElevation = [](const double p[3], double*, double surface[3]) {
        surface[0] = p[0], surface[1] = p[1], surface[2] = 0.001;
        return true;
    };
    EXPECT_TRUE(b->followTerrain(1, origin, 5));
    kuDrawable::sElevation = elevation;
    EXPECT_EQ(b->points()[1].z, 0.001);
    EXPECT_TRUE(b->followTerrain(0, origin, 5));
    EXPECT_EQ(b->points()[0].z, 0.0);
    EXPECT_EQ(b->points()[1].z, 0.0);
    EXPECT_FALSE(b->followTerrain(0, origin, 5)); // fitted already
    b->terrainFit = 255;
    EXPECT_FALSE(b->followTerrain(0, origin, 5)); // nothing left to change
    // The vertices moved with the points: onto the sphere.
    qxVec3f p;
    b->vertices()->getPosition(0, &p);
    EXPECT_NEAR(std::sqrt(double(p.x) * p.x + double(p.y) * p.y + double(p.z) * p.z), 1.0, 1e-6);
}

// A refit that finds no terrain under a point (its place left the view and
// its meshes with it) leaves the point where the last fit put it, and asks
// again a few frames later; the point it does find terrain under is moved.
TEST_F(DrawableTest, APointWithNoTerrainUnderItAtARefitKeepsItsHeight)
{
    Feature f = line({{0.1, 0.1, 0}, {0.2, 0.1, 0}});
    auto* b = new Boundary(f.placemark.get(), f.geometry.get(), origin, 5, &list);
    auto* const elevation = kuDrawable::sElevation;
    kuDrawable::sElevation = [](const double p[3], double*, double surface[3]) {
        surface[0] = p[0], surface[1] = p[1], surface[2] = 0.001;
        return true;
    };
    EXPECT_TRUE(b->followTerrain(1, origin, 5));
    // Terrain now only east of x = 0.15, and higher.
    kuDrawable::sElevation = [](const double p[3], double*, double surface[3]) {
        if (p[0] < 0.15)
            return false;
        surface[0] = p[0], surface[1] = p[1], surface[2] = 0.002;
        return true;
    };
    b->terrainFit = 255; // the terrain under it changed
    EXPECT_TRUE(b->followTerrain(1, origin, 5));
    kuDrawable::sElevation = elevation;
    EXPECT_EQ(b->points()[0].z, 0.001) << "kept";
    EXPECT_EQ(b->points()[1].z, 0.002) << "moved";
    EXPECT_EQ(b->terrainFit, 255) << "to be fitted again";
}

TEST_F(DrawableTest, BucketsDrawEachEntryUnderItsTranslation)
{
    auto* vc = qxRecordingVisualContext::instantiateFromPool(nullptr);
    ASSERT_NE(vc, nullptr);
    Feature a = line({{0.1, 0.1, 0}, {0.2, 0.1, 0}, {0.3, 0.15, 0}});
    Feature s = line({{0.1, 0.1, 0}, {0.11, 0.1, 0}});
    kuDrawable* packet = nullptr;
    new Boundary(a.placemark.get(), a.geometry.get(), origin, 5, &packet);
    new Street(s.placemark.get(), s.geometry.get(), origin, 12, &packet);
    sSingleThreadDraw.setValue(0); // into buckets, drawn in the render step
    std::vector<kuDrawableBucket> buckets;
    kuBucketState state;
    state.origin = kuVec3d(0, 0, 0);
    kuBuildBuckets(packet, state, 5, false, 1.0f, 0, buckets);
    ASSERT_EQ(buckets.size(), 1u);
    ASSERT_EQ(buckets[0].entries.size(), 2u);
    EXPECT_EQ(buckets[0].entries[0].kind, kuPRIM_TRIANGLE_STRIP); // the street, made last, heads the list
    EXPECT_EQ(buckets[0].entries[1].kind, kuPRIM_LINE_STRIP);
    vc->setRecording(true);
    kuDrawBuckets(vc, buckets);
    EXPECT_TRUE(buckets.empty());
    const auto draws = vc->getCallsOf("drawNonIndexedPrimitives");
    ASSERT_EQ(draws.size(), 2u) << ::testing::PrintToString(vc->getCalls());
    // The ribbon's 4 vertices as 2 triangles, the boundary's 3 as 2 lines.
    EXPECT_NE(draws[0].find("2, 0"), std::string::npos) << draws[0];
    EXPECT_NE(draws[1].find("2, 0"), std::string::npos) << draws[1];
    while (packet)
        delete packet;
    vc->unref();
    sSingleThreadDraw.setValue(1);
}

TEST_F(DrawableTest, KmlLinesDrawInTheirLineStylesColourAndWidth)
{
    const lb::Vocabulary* v = lb::vocabulary();
    Feature f = line({{0.1, 0.1, 0}, {0.2, 0.1, 0}});
    lb::RefPtr<lb::SchemaObject> style = v->style->createInstance(nullptr, lb::KmlId(u"roads"));
    lb::Schema* lineSchema = nullptr;
    auto* field = dynamic_cast<const lb::Schema::ObjField*>(v->style->getField(u"LineStyle", &lineSchema));
    ASSERT_NE(field, nullptr);
    lb::RefPtr<lb::SchemaObject> lineStyle = lineSchema->createInstance(nullptr, lb::KmlId());
    dynamic_cast<const lb::ColorField*>(lineSchema->getField(u"color"))->setValue(lineStyle.get(), 0xff00ff00u);
    dynamic_cast<const lb::FloatField*>(lineSchema->getField(u"width"))->setValue(lineStyle.get(), 3.0f);
    field->set(style.get(), lineStyle.get(), 0);
    // Named by its address, as a shared style of the document.
    f.placemark->setStyleUrl(u"#roads");
    Boundary b(f.placemark.get(), f.geometry.get(), origin, 5, &list);
    kuDrawEntry e;
    ASSERT_TRUE(b.draw(e, 1.0f, 0));
    EXPECT_EQ(e.colour, 0xff00ff00u);
    EXPECT_EQ(e.width, 3.0f);
}
