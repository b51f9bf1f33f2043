/*
 * Exercises the measure context: unit conversion by table index, the length unit tied to the
 * planet radius, manager lookup, and turning a screen point into degrees. The fixture fetches the
 * singleton before each test and destroys it afterwards. The radius scale is set through a free
 * function rather than the context, so it has to be restored separately. Screen picking also needs
 * the view state that comes with the navigation context.
 */
#include "core/geom/kuGlobe.h"
#include "core/measure/GeoManagers.h"
#include "core/measure/MeasureContextImpl.h"
#include "core/nav/NavigationContextImpl.h"
#include "core/nav/kuViewState.h"

#include <gtest/gtest.h>

using namespace ku::ZARN;

namespace {

class MeasureContextTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ctx = MeasureContextImpl::getSingleton();
        ASSERT_NE(ctx, nullptr);
    }
    void TearDown() override
    {
        MeasureContextImpl::destroySingleton();
        // Puts back 6378.137 km, which the planet-radius row of the conversion table expects (1
        // radius = 6378137 m), whatever order the tests run in.
        scaleLengthUnitsToPlanetRadius(6378.137);
    }
    MeasureContext* ctx = nullptr;
};

TEST_F(MeasureContextTest, UnitConversionTable)
{
    struct Case {
        bool area;
        double value;
        int from, to;
        double expected;
    } cases[] = {
        {false, 1, 5, 1, 30.48},        // feet to centimetres
        {false, 1, 8, 2, 6378137},      // a planet radius in metres
        {false, 2.5, 3, 3, 2.5},        // the same unit
        {false, 1, 9, 2, 1852},         // nautical mile
        {false, 1, 7, 3, 1.609344},     // statute mile
        {false, 36, 4, 6, 1},           // inches to yards
        {false, 1000, 0, 2, 1},         // millimetres
        {true, 1, 7, 0, 4046.856},      // acres to square metres
        {true, 1, 2, 0, 10000},         // hectare
        {true, 1, 6, 7, 640},           // square mile in acres
        {true, 3, 1, 1, 3},
    };
    for (const Case& c : cases) {
        // The tolerance below is relative: for the acre row it is about 4e-6, so a factor of
        // 4046.8564 instead of 4046.856 would fail.
        const double got = c.area ? ctx->convertArea(c.value, c.from, c.to) : ctx->convertLength(c.value, c.from, c.to);
        EXPECT_NEAR(got, c.expected, 1e-9 * c.expected) << c.from << "->" << c.to;
    }
    // Indexes outside the tables are refused, never read past them.
    for (int bad : {-1, 10, 1 << 30})
        EXPECT_EQ(ctx->convertLength(1, bad, 2), 0);
    EXPECT_EQ(ctx->convertArea(1, 9, 0), 0);
    EXPECT_EQ(ctx->convertArea(1, 0, -1), 0);
}

TEST_F(MeasureContextTest, PlanetRadiusFollowsThePlanet)
{
    scaleLengthUnitsToPlanetRadius(6000);
    EXPECT_NEAR(ctx->convertLength(1, 8, 3), 6000, 1e-6);
    EXPECT_NEAR(ctx->convertLength(6000, 3, 8), 1, 1e-9);
    // Only the round trip from unit 9 to unit 8 and back is checked here, not the factor between
    // them.
    const double there = ctx->convertLength(1, 9, 8);
    EXPECT_NEAR(ctx->convertLength(there, 8, 9), 1, 1e-9);
    scaleLengthUnitsToPlanetRadius(6000); // twice: no compounding
    EXPECT_NEAR(ctx->convertLength(1, 8, 3), 6000, 1e-6);
}

TEST_F(MeasureContextTest, ManagersAreTheRenderContextsAndScreenPointsGiveDegrees)
{
    EXPECT_EQ(ctx->getLineManager(), nullptr);
    EXPECT_EQ(ctx->getCircleManager(), nullptr);
    GeoLineManagerImpl::createSingleton(nullptr);
    GeoCircleManagerImpl::createSingleton(nullptr);
    EXPECT_EQ(ctx->getLineManager(), GeoLineManagerImpl::getSingleton());
    EXPECT_EQ(ctx->getCircleManager(), GeoCircleManagerImpl::getSingleton());
    EXPECT_EQ(ctx->getPolygonManager(), nullptr);
    GeoLineManagerImpl::destroySingleton();
    GeoCircleManagerImpl::destroySingleton();
    // The null after destruction shows that the context looks the manager up on each call and
    // keeps no stale pointer.
    EXPECT_EQ(ctx->getLineManager(), nullptr);

    double lat = 0, lon = 0, alt = 0;
    bool refined = true;
    // refined starts as true, so this also proves that a failed call still clears it.
    EXPECT_FALSE(ctx->screenToLatLonAlt(0, 0, lat, lon, alt, refined)); // no view yet
    EXPECT_FALSE(refined);
    ASSERT_NE(NavigationContextImpl::getSingleton(), nullptr);
    kuViewState* vs = kuViewState::getSingleton();
    ASSERT_TRUE(ctx->screenToLatLonAlt(0, 0, lat, lon, alt, refined));
    kuVec3d p;
    vs->getPickPoint(p);
    // The pick point holds angles divided by 180, latitude in y and longitude in x, so 45 degrees
    // is stored as 0.25.
    EXPECT_DOUBLE_EQ(lat, 180 * p.y);
    EXPECT_DOUBLE_EQ(lon, 180 * p.x);
    EXPECT_NEAR(alt, 0, 1e-6);
    EXPECT_FALSE(refined); // no terrain
    EXPECT_FALSE(ctx->screenToLatLonAlt(0.99, 0.99, lat, lon, alt, refined)); // off the globe
    // The fixture destroys only the measure context, so this one must go here.
    NavigationContextImpl::destroySingleton();
}

} // namespace
