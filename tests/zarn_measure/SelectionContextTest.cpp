/*
 * Checks how selection turns a sphere or a region into a longitude-latitude box for pruning nodes,
 * and what the selection context answers when no database exists. Angles are stored divided by 180
 * and lengths in planet radii. A box test gives 0 for contact and 1 for a miss.
 */
#include "core/select/SelectionContextImpl.h"
#include "core/select/kuBoundingHitInfo.h"

#include "bedrock/System.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace ku::ZARN;

namespace {

TEST(SelectionContext, PickBoxesAroundThePoint)
{
    const double planet = ku::System::getPlanetRadius();
    kuVec3d c(30.0 / 180, 45.0 / 180, 0);
    c.sphericalToCartesian();
    const kuBoundingSphered sphere(c, 10000 / planet);
    kuCartesianSphereHitInfo info(&sphere);
    EXPECT_FALSE(info.latLon);
    EXPECT_EQ(info.volume, &sphere);
    const double g = 2 * sphere.radius, h = g / std::cos(45.0 / 180);
    EXPECT_NEAR(info.box.min.x, 30.0 / 180 - h, 1e-12);
    EXPECT_NEAR(info.box.max.x, 30.0 / 180 + h, 1e-12);
    EXPECT_NEAR(info.box.min.y, 45.0 / 180 - g, 1e-12);
    EXPECT_NEAR(info.box.max.y, 45.0 / 180 + g, 1e-12);
    // The box spans z from -1 to 1, so altitude hardly narrows the choice of nodes.
    EXPECT_EQ(info.box.min.z, -1);
    EXPECT_EQ(info.box.max.z, 1);
    // Node boxes are pruned against that box.
    EXPECT_EQ(info.test(kuBoundingBoxd(0.5, 0.0, 0.5, 0.0, 1, -1)), 0);
    // The constructor takes each maximum before its minimum, y first: this node covers -0.6 to
    // -0.5 on both axes, far from the pick near (0.167, 0.25).
    EXPECT_EQ(info.test(kuBoundingBoxd(-0.5, -0.6, -0.5, -0.6, 1, -1)), 1);

    kuBoundingBoxd region(0.3, 0.2, 0.3, 0.1, 1, -1);
    kuLatLonBoundingHitInfo ll(&region);
    EXPECT_TRUE(ll.latLon);
    // A region hit passes the node box straight to the region's own box test, so both answers must
    // agree.
    EXPECT_EQ(ll.test(kuBoundingBoxd(0.25, 0.21, 0.2, 0.15, 0.5, -0.5)), region.testBox(kuBoundingBoxd(0.25, 0.21, 0.2, 0.15, 0.5, -0.5)));
}

TEST(SelectionContext, WithoutADatabaseNothingIsFound)
{
    SelectionContext* ctx = SelectionContextImpl::getSingleton();
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(SelectionContextImpl::getSingleton(), ctx);
    EXPECT_TRUE(ctx->pickAtPoint(10, 20, 500).empty());
    EXPECT_TRUE(ctx->pickAtPoint(10, 20, 0).empty());
    // A NaN longitude must give an empty result like the others.
    EXPECT_TRUE(ctx->pickAtPoint(std::nan(""), 20, 500).empty());
    kuBoundingBoxd region(0.3, 0.2, 0.3, 0.1, 1, -1);
    EXPECT_TRUE(ctx->selectInRegion(region).empty());
    SelectionContextImpl::destroySingleton();
}

} // namespace
